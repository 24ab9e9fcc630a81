#pragma once

namespace orv::gl {

// GL calls of the draw path that reached the driver, by kind. A call that
// would set what is already set is skipped and not counted.
struct GlCallCounts {
  int programs = 0;       // programs made current
  int cull = 0;           // face culling switched, its face or the front winding set
  int depth = 0;          // depth test switched, its function or the depth write set
  int blend = 0;          // blending switched, its equation or functions set
  int color_masks = 0;    // colour writes switched
  int stencil = 0;        // stencil test switched, its function, operations or write mask set
  int textures = 0;       // textures bound, active texture units chosen
  int samplers = 0;       // sampler objects bound
  int vertex_arrays = 0;  // vertex arrays bound
  int buffers = 0;        // uniform buffers bound or filled
  int uniforms = 0;       // uniform values set
  int draws = 0;          // draw calls

  int total() const {
    return programs + cull + depth + blend + color_masks + stencil + textures + samplers + vertex_arrays + buffers +
           uniforms + draws;
  }
  GlCallCounts& operator+=(const GlCallCounts& o) {
    programs += o.programs, cull += o.cull, depth += o.depth, blend += o.blend, color_masks += o.color_masks;
    stencil += o.stencil, textures += o.textures, samplers += o.samplers, vertex_arrays += o.vertex_arrays;
    buffers += o.buffers, uniforms += o.uniforms, draws += o.draws;
    return *this;
  }
};

// The storage the backend has asked the driver for and holds now, in bytes
// as the formats ask (a driver may pad a texel: Mesa's software one keeps
// 24-bit depth in 4 bytes, as counted here).
struct HeldMemory {
  // Every view's target: its 8-bit image and depth, the linear image and
  // its depth (a view drawn in linear light), the multisampled images it
  // draws into, and the screen copies its alpha pass reads.
  long long view_targets = 0;
  int views = 0;
  long long shadow_maps = 0;  // the lights' depth maps, every layer
  long long glow_levels = 0;  // the glow's ever halving images, two each
  long long projector_pictures = 0;  // the spot lights' pictures
  int shader_programs = 0;  // linked programs of shaders and of their shadow casters

  long long total() const { return view_targets + shadow_maps + glow_levels + projector_pictures; }
};

// What the last drawing of one viewport did.
struct DrawStats {
  // Draws issued for the view's items: an item drawn once counts one, and
  // alike items drawn together in one instanced draw count one between them.
  int draw_calls = 0;
  // Triangles those draws made (every instance's; strips and fans as the
  // triangles they make, lines none).
  int triangles = 0;
  int objects = 0;    // geometry nodes with at least one draw
  int culled = 0;     // geometry nodes left out because they were outside the view or its range
  int instances = 0;  // multimesh instances drawn
  int lights = 0;     // lights the world offered the viewport
  int shadow_maps = 0;  // lights whose shadow map was drawn for it
  // Lights come into view whose maps are still being drawn, a few layers a
  // drawing: they light without their shadow until then.
  int shadow_maps_coming = 0;
  // Layers of those maps whose casters were drawn again (an omni light's
  // map has six); the others kept an earlier drawing that nothing changed.
  int shadow_layers_drawn = 0;
  // Triangles drawn into those layers, each caster at its level of detail
  // (none when every layer was kept).
  int shadow_triangles = 0;
  int textures_created = 0;  // textures given new GPU storage while drawing it
  int textures_compressed = 0;  // of those, kept block-compressed (BC7) because the driver samples it
  int textures_updated = 0;  // textures rewritten in the storage they had
  // Mipmap chains made from a texture's new base level because a sampler
  // filtered between levels (a texture only ever sampled at its base level
  // gets none).
  int mipmap_chains_made = 0;
  // Faces of the sky's radiance cube drawn for it, and that cube's texels a
  // face (0: its light and reflections came from no sky).
  int sky_faces_drawn = 0;
  int sky_radiance_size = 0;
  int gl_errors = 0;  // errors GL reported while drawing it (a backend fault when not 0)
  int material_blocks_written = 0;  // materials' uniform buffers (re)written while drawing it
  // Meshes whose vertices went to the GPU while drawing it (new, or changed).
  int meshes_uploaded = 0;
  // Programs it translated and linked (its items' first drawing, or a
  // material's changed code); shadow maps' and probe captures' included.
  int programs_linked = 0;
  // Items that had nothing to draw or nothing to draw with; each cause is
  // also warned about once (see the backend).
  int draws_failed = 0;
  // The GL calls of its passes (shadow maps and probe captures not counted).
  GlCallCounts gl_calls;
};

}  // namespace orv::gl
