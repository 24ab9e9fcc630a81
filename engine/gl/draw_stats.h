#pragma once

namespace orv::gl {

// What the last drawing of one viewport did.
struct DrawStats {
  int draw_calls = 0;
  int objects = 0;    // geometry nodes with at least one draw
  int culled = 0;     // geometry nodes left out because they were outside the view or its range
  int instances = 0;  // multimesh instances drawn
  int lights = 0;     // lights the world offered the viewport
  int shadow_maps = 0;  // lights whose shadow map was drawn for it
  // Layers of those maps whose casters were drawn again (an omni light's
  // map has six); the others kept an earlier drawing that nothing changed.
  int shadow_layers_drawn = 0;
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
};

}  // namespace orv::gl
