/*
 * Draws one item of a draw list, or several that share a single call, for a given phase.
 * program_for picks the program beforehand and joins_text tells whether two labels may share a
 * draw; draw_item then finds the geometry, loads matrices, lights, probe, bones and material
 * values, sets the raster state and issues the call. Text buffers and streamed instance rows live
 * in SharedGeometry and outlast the call, so unchanged labels are drawn again without an upload.
 * An item that cannot be drawn goes to DrawFailures, which counts each case but warns once per
 * cause and resource.
 */
#include "engine/gl/detail/gl_draw_items.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/log.h"
#include "engine/gl/detail/builtin_shaders.h"
#include "engine/gl/detail/gl_material_block.h"
#include "engine/gl/detail/gl_passes.h"
#include "engine/gl/detail/gl_probes.h"
#include "engine/gl/detail/gl_projectors.h"
#include "engine/gl/detail/gl_sky.h"

namespace orv::gl {

namespace {

glm::mat4 to_mat4(const Transform3D& t) {
  glm::mat4 m(1.0f);
  // basis[c] is column c, as glm stores matrices by column. Its w of 0 keeps translation off
  // directions, while the origin's w of 1 applies it to points.
  for (int c = 0; c < 3; ++c) m[c] = Vec4(t.basis[c], 0.0f);
  m[3] = Vec4(t.origin, 1.0f);
  return m;
}

// The cofactor matrix is the inverse transpose times the determinant, so it turns normals
// correctly without a division and stays finite for a flattened transform. A scale of (2, 1, 1)
// gives the diagonal (1, 2, 2), which has the direction of (1/2, 1, 1). The results are not unit
// length, and a mirroring transform flips their sign against the plain inverse transpose.
glm::mat3 cofactor(const glm::mat3& m) {
  return glm::mat3(glm::cross(m[1], m[2]), glm::cross(m[2], m[0]), glm::cross(m[0], m[1]));
}

// ---- Programs and their values ---------------------------------------------

// The program an item draws with and the material values it reads.
struct ItemProgram {
  Program* program = nullptr;
  // At most one of this and `standard` is set; both stay null for text.
  const ShaderMaterial* shader_material = nullptr;
  const StandardMaterial* standard = nullptr;
  ShaderParams values;  // the built-in programs' material values
  // Null until bind_material_block binds a standard material's block; lookup_for then reads from
  // here and ignores `values`.
  const ShaderParams* kept_values = nullptr;  // in their place: those a material block keeps
};

ItemProgram item_program(const DrawItem& item, Program* program) {
  ItemProgram out;
  out.program = program;
  // Text is tested first, so a label's material plays no part in its values.
  if (item.kind == DrawKind::Text) {
    const Color lin = item.text_style.color.srgb_to_linear();
    out.values["text_color"] = Vec4(lin.r, lin.g, lin.b, lin.a);
    out.values["edge"] = item.text_style.edge;
  } else if (const auto* sm = dynamic_cast<const StandardMaterial*>(item.material)) {
    out.standard = sm;
  } else {
    out.shader_material = dynamic_cast<const ShaderMaterial*>(item.material);
  }
  return out;
}

// The returned function holds `chosen` and `globals` by reference and `instance` as a pointer, so
// it must not outlive them. It reads `chosen` when called, which lets it see kept_values set after
// it was made. A name that is not found gives a default ShaderValue.
ValueLookup lookup_for(const ItemProgram& chosen, const ShaderParams* instance, const ShaderParams& globals) {
  return [&chosen, instance, &globals](const ShaderUniform& u) -> ShaderValue {
    auto find = [&u](const ShaderParams& params) {
      auto it = params.find(u.name);
      return it == params.end() ? ShaderValue() : it->second;
    };
    switch (u.scope) {
      case UniformScope::Material:
        // A shader material answers for itself, whether or not its block was bound.
        if (chosen.shader_material) return chosen.shader_material->get_parameter(u.name);
        return find(chosen.kept_values ? *chosen.kept_values : chosen.values);
      case UniformScope::Instance:
        return instance ? find(*instance) : ShaderValue();
      case UniformScope::Global:
        return find(globals);
    }
    return ShaderValue();
  };
}

// Binds the material block the item's values are kept in; false when there
// is none to bind, and the values are then set with the other uniforms.
bool bind_material_block(ItemProgram& chosen, PassContext& ctx) {
  const Program& p = *chosen.program;
  if (p.material_block_size <= 0 || !ctx.blocks) {
    // Only a standard material has values left to work out here: item_program has already filled
    // in those of text, and a shader material is asked by name in lookup_for.
    if (chosen.standard) standard_material_values(*chosen.standard, chosen.values);
    return false;
  }
  if (chosen.standard) chosen.kept_values = &ctx.blocks->bind(p, *chosen.standard);
  else if (chosen.shader_material) ctx.blocks->bind(p, *chosen.shader_material);
  else ctx.blocks->bind(p, chosen.values);
  return true;
}

// ---- Geometry --------------------------------------------------------------

// The geometry an item draws, uploaded on first use.
struct ItemGeometry {
  // Set for meshes only, as `page` is for text only; draw_item takes a null surface to mean there
  // are no vertex channels to bind.
  const GpuSurface* surface = nullptr;
  GLuint page = 0;
};

// An empty result means success. `out` is complete only then: for an empty surface it has already
// been pointed at a surface that cannot be drawn.
std::optional<DrawFailure> item_geometry(const DrawItem& item, Resources& res, ItemGeometry& out) {
  if (item.kind == DrawKind::Text) {
    out.page = item.text ? res.font_page(item.text->font, item.text->page) : 0;
    if (!out.page) return DrawFailure::NoFontPage;
    return std::nullopt;
  }
  const GpuMesh* gm = res.mesh(item.mesh);
  // The negative test comes before the cast, which would turn -1 into a huge index.
  if (!gm || item.surface < 0 || std::size_t(item.surface) >= gm->surfaces.size()) return DrawFailure::NoSurface;
  out.surface = &gm->surfaces[std::size_t(item.surface)];
  if (out.surface->vao == 0) return DrawFailure::EmptySurface;
  return std::nullopt;
}

namespace {

// Whether the text buffers hold these labels' glyphs as `world` builds them.
bool text_held(const SharedGeometry& geo, std::span<const DrawItem* const> labels, bool world) {
  // The transform count tells the two layouts apart: labels built in their own space leave
  // text_transforms empty, so they are never mistaken for the same labels built in world space.
  // Zero indices means there is nothing to reuse.
  if (geo.text_indices == 0 || geo.text_runs.size() != labels.size() ||
      geo.text_transforms.size() != (world ? labels.size() : 0))
    return false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (geo.text_runs[i] != labels[i]->text) return false;
    // The transforms are baked into the vertices, so a label that moved needs the buffers built
    // again. Labels drawn in their own space move through the model matrix and can keep them.
    if (world && !(geo.text_transforms[i] == labels[i]->transform)) return false;
  }
  return true;
}

}  // namespace

// The glyphs of `labels`, each quad's corners through its label's
// transform when `world` (the draw's model is then the identity). The
// triangles they make.
int draw_text(const Program& p, std::span<const DrawItem* const> labels, bool world, GLuint page,
              SharedGeometry& geo, GlState& state) {
  // The atlas is the text program's only sampler.
  if (const Program::Slot* atlas = p.slot("glyph_atlas")) state.bind_texture(atlas->unit, GL_TEXTURE_2D, page);
  // Counted before the reuse test because both paths return triangles, two to a quad.
  std::size_t quads = 0;
  for (const DrawItem* label : labels) quads += label->text->quads.size();
  // The element buffer binding belongs to the vertex array. Binding it here is what gives both the
  // indexed draws and the index upload below the right buffer.
  state.bind_vertex_array(geo.text_vao);
  if (text_held(geo, labels, world)) {
    glDrawElements(GL_TRIANGLES, geo.text_indices, GL_UNSIGNED_INT, nullptr);
    state.draw_queued();
    ++state.counts().draws;
    return int(quads * 2);
  }
  std::vector<float> vertices;
  std::vector<std::uint32_t> indices;
  // A quad has 4 corners of 8 floats (position, normal, uv), hence 32, and two triangles of 3
  // indices, hence 6.
  vertices.reserve(quads * 32);
  indices.reserve(quads * 6);
  for (const DrawItem* label : labels) {
    const Transform3D to = world ? label->transform : Transform3D();
    // In world space the model matrix is the identity and cannot turn the normal, so it is turned
    // here. Otherwise the label's +Z is left for the model's normal matrix.
    const Vec3 n = world ? cofactor(glm::mat3(to_mat4(to))) * Vec3(0.0f, 0.0f, 1.0f) : Vec3(0.0f, 0.0f, 1.0f);
    for (const TextRun::Quad& q : label->text->quads) {
      const float x0 = q.position.x, y0 = q.position.y, x1 = x0 + q.size.x, y1 = y0 + q.size.y;
      // Lower left, upper left, upper right, lower right; uv v runs down the atlas.
      const Vec2 corners[] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
      // The label's y runs up while v runs down, so the lower corners take uv1.y and the upper
      // ones uv0.y.
      const Vec2 uvs[] = {{q.uv0.x, q.uv1.y}, {q.uv0.x, q.uv0.y}, {q.uv1.x, q.uv0.y}, {q.uv1.x, q.uv1.y}};
      // The quad's first vertex, at 8 floats each: after one quad there are 32 floats, so the
      // second starts at vertex 4.
      const std::uint32_t b = std::uint32_t(vertices.size() / 8);
      for (int k = 0; k < 4; ++k) {
        const Vec3 v = to.xform(Vec3(corners[k].x, corners[k].y, 0.0f));
        vertices.insert(vertices.end(), {v.x, v.y, v.z, n.x, n.y, n.z, uvs[k].x, uvs[k].y});
      }
      // Both triangles wind clockwise seen from +Z, which is the front that raster_of sets for an
      // unmirrored transform.
      indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
  }
  glBindBuffer(GL_ARRAY_BUFFER, geo.text_vbo);
  send_buffer(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STREAM_DRAW);
  send_buffer(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(std::uint32_t)), indices.data(),
              GL_STREAM_DRAW);
  // Records what the buffers now hold, for text_held to compare next time. It must change together
  // with the uploads, or a later draw would reuse the wrong glyphs.
  geo.text_runs.clear();
  geo.text_transforms.clear();
  for (const DrawItem* label : labels) {
    geo.text_runs.push_back(label->text);
    if (world) geo.text_transforms.push_back(label->transform);
  }
  geo.text_indices = GLsizei(indices.size());
  glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
  state.draw_queued();
  ++state.counts().draws;
  return int(quads * 2);
}

// The rows of each instance's 3 x 4 transform, as the instance attributes
// take them, into the backend's streamed buffer, through `data`. The first
// of the rows there.
int upload_rows(std::span<const DrawItem* const> instances, SharedGeometry& geo, std::vector<float>& data) {
  // Twelve floats per instance, three rows of four. Resizing keeps the vector's storage, so a
  // caller that passes the same one again saves the allocation.
  data.resize(instances.size() * 12);
  float* at = data.data();
  for (const DrawItem* one : instances) {
    const Transform3D& t = one->transform;
    for (int r = 0; r < 3; ++r, at += 4) {
      // Row r takes component r of each basis column and then of the origin: an unrotated
      // transform at (5, 0, 0) gives 1, 0, 0, 5 as its first row.
      at[0] = t.basis[0][r], at[1] = t.basis[1][r], at[2] = t.basis[2][r], at[3] = t.origin[r];
    }
  }
  constexpr GLsizeiptr kRow = 12 * sizeof(float);
  const GLsizeiptr bytes = GLsizeiptr(data.size() * sizeof(float));
  glBindBuffer(GL_ARRAY_BUFFER, geo.run_rows);
  // Rows are appended after those of earlier draws, which may still be waiting to be read. When
  // they do not fit, glBufferData gives the buffer new storage and writing restarts at 0, while
  // draws already issued keep the old contents. With room for 1024 rows (49152 bytes) and 1020
  // used, 10 more do not fit, so the capacity doubles to 98304 bytes.
  if (geo.run_rows_used + bytes > geo.run_rows_capacity) {
    geo.run_rows_capacity = std::max({bytes, 2 * geo.run_rows_capacity, 1024 * kRow});
    glBufferData(GL_ARRAY_BUFFER, geo.run_rows_capacity, nullptr, GL_STREAM_DRAW);
    geo.run_rows_used = 0;
  }
  const GLsizeiptr from = geo.run_rows_used;
  send_buffer_range(GL_ARRAY_BUFFER, from, bytes, data.data());
  geo.run_rows_used += bytes;
  // In rows, not bytes: an offset of 480 bytes is row 10. The division is exact because whole rows
  // of 48 bytes are appended.
  return int(from / kRow);
}

// ---- State and the draw's own values ---------------------------------------

DrawState state_for(const DrawState& s, Phase phase) {
  // The prepass draws even a transparent item as opaque and depth writing. The later phase of such
  // an item leaves depth alone, since the prepass has already written it.
  DrawState out = s;
  if (phase == Phase::DepthPrepass) {
    out.transparent = false;
    out.depth_write = true;
  } else if (s.depth_prepass) {
    out.depth_write = false;
  }
  return out;
}

RasterState raster_of(const DrawState& s, bool mirrored, Phase phase) {
  RasterState r;
  r.cull = s.cull;
  // Front faces wind clockwise; a mirroring transform turns the winding over.
  r.front_clockwise = !mirrored;
  r.depth_test = s.depth_test;
  r.depth_write = s.depth_write;
  // The prepass lays down depth only; otherwise the stencil settings may still turn colour off.
  r.color_write = phase != Phase::DepthPrepass && s.stencil.color_write;
  r.blend = s.transparent;
  r.blend_mode = s.blend;
  r.stencil = s.stencil;
  return r;
}

// The probe the item reflects, else the sky when the view reflects it, else
// none (while a probe captures, always none).
void bind_probe(Program& p, const DrawItem& item, const DrawList& list, PassContext& ctx) {
  if (p.probe < 0) return;
  GlState* st = &ctx.state;
  const DrawProbe* probe = nullptr;
  GLuint cube = 0;
  // The item's probe index may be negative for none. A probe whose cube_of gives 0 falls through
  // to the sky, as if the item had no probe.
  if (!ctx.capturing && ctx.probes && item.probe >= 0 && std::size_t(item.probe) < list.probes.size()) {
    probe = &list.probes[std::size_t(item.probe)];
    cube = ctx.probes->cube_of(*probe);
  }
  const GLuint sky = ctx.capturing ? 0 : ctx.sky_reflection;
  if (p.reflection_unit >= 0) {
    const GLuint shown = cube ? cube : sky;
    // The unit gets a cube in every case, black when nothing is reflected, so that the program's
    // sampler does not read one left by an earlier draw.
    ctx.state.bind_texture(p.reflection_unit, GL_TEXTURE_CUBE_MAP,
                           shown ? shown : ctx.res.fallback(SamplerDefault::Black, ShaderType::SamplerCube).name);
    ctx.state.bind_sampler(p.reflection_unit, 0);  // the cube's own mipmapped filter
  }
  Vec4 params(0.0f), position(0.0f, 0.0f, 0.0f, 1.0f);
  Vec3 lo(0.0f), hi(0.0f);
  if (!cube && sky) {
    // Everywhere at full weight: a box that holds the world, no projection.
    const float big = 1e20f;
    // The last component is the cube's smallest mip level: a 256 texel cube gives log2(256) = 8.
    // The floor of 1 keeps the logarithm finite when the size is 0.
    params = Vec4(1.0f, 0.0f, 1.0f, std::log2(float(std::max(ctx.sky.cube_size(), 1))));
    lo = Vec3(-big), hi = Vec3(big);
  } else if (cube) {
    const float lods = std::log2(float(ProbeCubes::kProbeSize));
    params = Vec4(probe->intensity, probe->box_projection ? 1.0f : 0.0f, 1.0f, lods);
    position = Vec4(probe->position, probe->blend_distance);
    lo = probe->box.position, hi = probe->box.end();
  }
  (void)put_uniform(p, p.probe, UniformCall::F4, 1, &params.x, st);  // false: already held
  // Sent even when it is zero, so a probe's ambient does not carry over to the next item drawn
  // with this program.
  const Vec4 ambient = probe && cube && probe->own_ambient ? Vec4(probe->ambient, 1.0f) : Vec4(0.0f);
  (void)put_uniform(p, p.probe_ambient, UniformCall::F4, 1, &ambient.x, st);
  // With nothing to reflect, the zero params are already sent and the remaining uniforms keep
  // their old values.
  if (!cube && !sky) return;
  (void)put_uniform(p, p.probe_position, UniformCall::F4, 1, &position.x, st);
  (void)put_uniform(p, p.probe_min, UniformCall::F3, 1, &lo.x, st);
  (void)put_uniform(p, p.probe_max, UniformCall::F3, 1, &hi.x, st);
}

// The bone texture and the item's run of bones (none: drawn unskinned).
void bind_item_bones(Program& p, const DrawItem& item, PassContext& ctx) {
  if (p.bones_unit < 0) return;
  const GLuint texture = ctx.res.bone_texture();
  ctx.state.bind_texture(p.bones_unit, GL_TEXTURE_2D, texture);
  ctx.state.bind_sampler(p.bones_unit, 0);  // fetched, never filtered
  // An item without bones, or a frame without a bone texture, must send a count of 0, or the
  // program would keep the previous item's run.
  const bool skinned = texture != 0 && item.bone_count > 0;
  const GLint base = skinned ? item.first_bone : 0, count = skinned ? item.bone_count : 0;
  (void)put_uniform(p, p.bone_base, UniformCall::I1, 1, &base, &ctx.state);  // false: already held
  (void)put_uniform(p, p.bone_count, UniformCall::I1, 1, &count, &ctx.state);
}

void bind_light_maps(const Program& p, const CameraDraw& d) {
  GlState& st = d.ctx.state;
  if (p.shadow_unit >= 0) {
    st.bind_texture(p.shadow_unit, GL_TEXTURE_2D_ARRAY, d.shadow_maps);
    st.bind_sampler(p.shadow_unit, 0);  // the texture's own compare state
  }
  if (p.projectors_unit >= 0) {
    st.bind_texture(p.projectors_unit, GL_TEXTURE_2D_ARRAY, d.projector_maps);
    st.bind_sampler(p.projectors_unit, 0);
  }
}

void set_item_matrices(Program& p, const glm::mat4& model, GlState& st) {
  (void)put_uniform(p, p.model, UniformCall::Mat4, 1, &model[0][0], &st);  // false: already held
  const glm::mat3 normal = cofactor(glm::mat3(model));
  (void)put_uniform(p, p.model_normal, UniformCall::Mat3, 1, &normal[0][0], &st);
}

}  // namespace

// Bones and blend weights share one kind, so an item with either uses the same program variant as
// one with both.
VertexDeform deform_of(const DrawItem& item) {
  return item.bone_count > 0 || item.blend_weight_count > 0 ? VertexDeform::Any : VertexDeform::Rigid;
}

// Null when a shader material has no shader or the material is of another kind; draw_item reports
// which. Text is tested before the material, as in item_program, so the program and its values
// agree.
Program* program_for(const DrawItem& item, ProgramCache& programs) {
  const VertexDeform deform = deform_of(item);
  if (item.kind == DrawKind::Text) {
    const TextStyle& ts = item.text_style;
    return programs.builtin_variant(text_variant(ts.billboard, ts.shaded, ts.filter),
                                    [&ts] { return text_code(ts.billboard, ts.shaded, ts.filter); }, deform);
  }
  if (const auto* sm = dynamic_cast<const StandardMaterial*>(item.material))
    return programs.builtin_variant(standard_material_variant(*sm), [sm] { return standard_material_code(*sm); },
                                    deform);
  if (const auto* shm = dynamic_cast<const ShaderMaterial*>(item.material))
    return shm->shader() ? programs.user(*shm->shader(), shm->shader(), deform) : nullptr;
  return nullptr;
}

// Joined labels are drawn with everything but glyphs and transform taken from one item, so all the
// rest must match. Billboards are left out because joining bakes each label's transform into its
// vertices, and instance parameters because a draw has one set of them.
bool joins_text(const DrawItem& a, const DrawItem& b) {
  auto plain = [](const DrawItem& i) {
    return i.kind == DrawKind::Text && i.text && i.text_style.billboard == BillboardMode::Disabled &&
           !i.state.depth_prepass && (!i.instance_params || i.instance_params->empty());
  };
  // The counts are compared before the lights, so the ranges have equal length. Order matters too:
  // lights 1, 2 and 2, 1 do not join. The determinants' signs must agree because a draw has a
  // single front winding.
  return plain(a) && plain(b) && a.text->font == b.text->font && a.text->page == b.text->page &&
         a.text_style == b.text_style && a.state == b.state && a.layers == b.layers && a.probe == b.probe &&
         a.material == b.material && a.light_count == b.light_count &&
         std::equal(a.lights.begin(), a.lights.begin() + a.light_count, b.lights.begin()) &&
         (a.transform.basis.determinant() < 0.0f) == (b.transform.basis.determinant() < 0.0f);
}

// More than one entry in `labels` or `instances` replaces the item's own geometry or transform, so
// the item must be among them to be drawn. Its material, lights, probe and state serve them all.
// Returns false, with the failure reported, before the program or any uniform is set.
bool draw_item(const DrawItem& item, Program* program, CameraDraw& d, Phase phase,
               std::span<const DrawItem* const> labels, std::span<const DrawItem* const> instances) {
  PassContext& ctx = d.ctx;
  ItemGeometry geo;
  // Geometry is checked before the program, so an item with both at fault is reported for its
  // geometry alone.
  if (const auto failed = item_geometry(item, ctx.res, geo)) {
    ctx.failures.report(*failed, item);
    return false;
  }
  if (!program || !program->ok) {
    // Tells the two null cases of program_for apart: a shader material without a shader, or a kind
    // of material with no program.
    const bool shader = dynamic_cast<const ShaderMaterial*>(item.material) != nullptr;
    ctx.failures.report(program ? DrawFailure::ShaderNotBuilt
                        : shader ? DrawFailure::NoShader
                                 : DrawFailure::UnknownMaterial,
                        item);
    return false;
  }
  ItemProgram chosen = item_program(item, program);
  Program& p = *program;
  GlState& st = ctx.state;
  // GL 3.3 sets uniforms on the program in use, so this comes before all the values below.
  st.use_program(p.id);
  const bool joined = labels.size() > 1;
  const bool run = instances.size() > 1;
  // Joined labels carry their transforms in the vertices and a run carries them in its instance
  // rows; the item's own matrix would apply a second time.
  set_item_matrices(p, joined || run ? glm::mat4(1.0f) : to_mat4(item.transform), st);
  const DrawState state = state_for(item.state, phase);
  // Taken from the phase's state, not the item's: a transparent item with a prepass is opaque
  // there and transparent again in the main phase.
  const GLint opaque = state.transparent ? 0 : 1, prepass = phase == Phase::DepthPrepass ? 1 : 0;
  (void)put_uniform(p, p.opaque_pass, UniformCall::I1, 1, &opaque, &st);  // false: already held
  (void)put_uniform(p, p.depth_prepass, UniformCall::I1, 1, &prepass, &st);
  GpuLight picked[kMaxLightsPerDraw];
  // The item holds indices into the camera's lights. Its light_count must not exceed
  // kMaxLightsPerDraw, the size of `picked`.
  for (int i = 0; i < item.light_count; ++i) picked[i] = d.lights[item.lights[std::size_t(i)]];
  set_lights(p, picked, item.light_count, &st);
  bind_light_maps(p, d);
  bind_probe(p, item, d.list, ctx);
  bind_item_bones(p, item, ctx);
  // Comes before the declared uniforms, since it fills in the values or kept_values that
  // lookup_for reads.
  const bool block_bound = bind_material_block(chosen, ctx);
  set_declared_uniforms(
      p, lookup_for(chosen, item.instance_params, ctx.globals),
      SamplerSources{ctx.res, ctx.targets, d.list.view.viewport, &d.target, d.list.view.anisotropy, st}, block_bound);
  if (geo.surface)
    bind_vertex_channels(p, *geo.surface, ctx.res, {item.first_blend_weight, item.blend_weight_count}, st);
  // The winding follows the item's transform even when the model matrix is the identity, as the
  // mirroring is then in the vertices or rows. Everything drawn together must therefore share the
  // determinant's sign.
  st.set_raster(raster_of(state, item.transform.basis.determinant() < 0.0f, phase));
  if (item.kind == DrawKind::Text) {
    const DrawItem* const alone[] = {&item};
    d.stats.triangles += draw_text(p, joined ? labels : alone, joined, geo.page, ctx.geometry, st);
  } else if (run) {
    std::vector<float> own;
    // The scratch vector, when there is one, keeps its storage from draw to draw; `own` only
    // stands in without it.
    const int first = upload_rows(instances, ctx.geometry, ctx.scratch ? ctx.scratch->rows : own);
    draw_rows(*geo.surface, ctx.geometry.run_rows, first, int(instances.size()), item.lod, st);
    d.stats.triangles += triangles_of(*geo.surface, item.lod) * int(instances.size());
  } else {
    const int drawn = draw_geometry(*geo.surface, item.multimesh, ctx.res, item.lod, st);
    d.stats.instances += drawn;
    // A draw that reports 0 instances still counts the surface once: 12 triangles give 12 for 0 or
    // 1 instances and 60 for 5.
    d.stats.triangles += triangles_of(*geo.surface, item.lod) * std::max(drawn, 1);
  }
  ++d.stats.draw_calls;
  return true;
}

// ---- Failures --------------------------------------------------------------

namespace {

// Each text completes the warning "node N not drawn: ...".
const char* failure_text(DrawFailure f) {
  switch (f) {
    case DrawFailure::NoSurface:
      return "its mesh has no such surface";
    case DrawFailure::EmptySurface:
      return "its surface has no vertices";
    case DrawFailure::NoFontPage:
      return "its font has no such glyph page";
    case DrawFailure::NoShader:
      return "its shader material has no shader";
    case DrawFailure::ShaderNotBuilt:
      return "its shader was not built";
    case DrawFailure::UnknownMaterial:
      return "its material is of a kind this renderer does not draw";
  }
  return "?";
}

// The resource a cause is about, so that one broken resource warns once.
ObjectId resource_of(DrawFailure f, const DrawItem& item) {
  switch (f) {
    case DrawFailure::NoSurface:
    case DrawFailure::EmptySurface:
      // Surface failures are keyed by mesh, so a mesh with several bad surfaces warns once per
      // cause, not once per surface.
      return item.mesh ? item.mesh->id() : kNoObject;
    case DrawFailure::NoFontPage:
      return item.text && item.text->font ? item.text->font->id() : kNoObject;
    case DrawFailure::ShaderNotBuilt:
    case DrawFailure::NoShader:
    case DrawFailure::UnknownMaterial:
      return failed_resource(f, item.material);
  }
  return kNoObject;
}

}  // namespace

ObjectId failed_resource(DrawFailure cause, const Material* material) {
  // Materials that share a broken shader warn once between them. A built-in program that failed
  // has no shader object, so all such failures share kNoObject and a single warning.
  if (cause == DrawFailure::ShaderNotBuilt) {
    const auto* shm = dynamic_cast<const ShaderMaterial*>(material);
    return shm && shm->shader() ? shm->shader()->id() : kNoObject;
  }
  return material ? material->id() : kNoObject;
}

// The node is only named in the message; it is no part of what makes a warning new.
void DrawFailures::report(DrawFailure cause, const DrawItem& item) { report(cause, item.source, resource_of(cause, item)); }

void DrawFailures::report(DrawFailure cause, ObjectId node, ObjectId resource) {
  // Counted before the check for repeats: 100 items with the same missing surface add 100 to the
  // count and log one line, naming the first node.
  ++count_;
  if (!warned_.insert({cause, resource}).second) return;
  log::warn("GL backend: node %llu not drawn: %s", static_cast<unsigned long long>(node), failure_text(cause));
}

// Resets the count but not the set of warnings given, so a failure that persists is counted again
// without another line.
int DrawFailures::take_count() {
  const int n = count_;
  count_ = 0;
  return n;
}

}  // namespace orv::gl
