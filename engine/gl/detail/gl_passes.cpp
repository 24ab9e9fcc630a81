#include "engine/gl/detail/gl_passes.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "engine/gl/detail/builtin_shaders.h"
#include "engine/gl/detail/gl_fog.h"
#include "engine/gl/detail/gl_light_values.h"
#include "engine/gl/detail/gl_material_block.h"
#include "engine/gl/detail/gl_probes.h"
#include "engine/gl/detail/gl_projectors.h"
#include "engine/gl/detail/gl_sky.h"
#include "engine/gl/detail/gl_uniforms.h"
#include "engine/gl/detail/gl_volumetric_fog.h"
#include "engine/math/basis.h"

namespace orv::gl {

namespace {

glm::mat4 to_mat4(const Transform3D& t) {
  glm::mat4 m(1.0f);
  for (int c = 0; c < 3; ++c) m[c] = Vec4(t.basis[c], 0.0f);
  m[3] = Vec4(t.origin, 1.0f);
  return m;
}

glm::mat3 cofactor(const glm::mat3& m) {
  return glm::mat3(glm::cross(m[1], m[2]), glm::cross(m[2], m[0]), glm::cross(m[0], m[1]));
}

// ---- State -----------------------------------------------------------------

void apply_blend(BlendMode blend) {
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  switch (blend) {
    case BlendMode::Mix:
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case BlendMode::Add:
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
      break;
    case BlendMode::Subtract:
      glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
      break;
    case BlendMode::Multiply:
      glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
      break;
    case BlendMode::PremultipliedAlpha:
      glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
  }
}

void apply_state(const DrawState& s, bool mirrored) {
  if (s.cull == CullMode::Disabled) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(s.cull == CullMode::Back ? GL_BACK : GL_FRONT);
  }
  // Front faces wind clockwise; a mirroring transform turns the winding over.
  glFrontFace(mirrored ? GL_CCW : GL_CW);
  if (s.depth_test) glEnable(GL_DEPTH_TEST);
  else glDisable(GL_DEPTH_TEST);
  // Equal depth passes: next passes and overlays draw over their own surface.
  glDepthFunc(GL_LEQUAL);
  glDepthMask(s.depth_write ? GL_TRUE : GL_FALSE);
  if (s.transparent) apply_blend(s.blend);
  else glDisable(GL_BLEND);
}

// ---- Per view values -------------------------------------------------------

Vec3 ambient_of(const Environment* env, const Color& clear) {
  if (!env) return linear_rgb(clear);
  switch (env->ambient_source) {
    case AmbientSource::Disabled:
      return Vec3(0.0f);
    case AmbientSource::Color:
    case AmbientSource::Sky:
      return linear_rgb(env->ambient_color) * env->ambient_energy;
    case AmbientSource::Background:
      break;
  }
  switch (env->background) {
    case BackgroundMode::Color:
      return linear_rgb(env->background_color) * env->background_energy;
    case BackgroundMode::ClearColor:
      return linear_rgb(clear);
    case BackgroundMode::Sky:
      break;
  }
  return linear_rgb(env->ambient_color) * env->ambient_energy;
}

// `drawn` is the target's size: the pixels FRAGCOORD counts, which are fewer
// than the view's when the view was too large to draw at its own size.
FrameUniforms frame_uniforms(const DrawList& list, const DrawCamera& cam, PassContext& ctx, bool hdr, Vec2i drawn) {
  const DrawView& v = list.view;
  FrameUniforms f;
  // Each camera of the drawing sets its own frame values.
  f.pass = (ctx.pass << 16) + ++ctx.cameras;
  f.size = Vec2(float(drawn.x), float(drawn.y));
  f.view = cam.view;
  f.inv_view = glm::inverse(f.view);
  f.projection = cam.projection;
  f.inv_projection = glm::inverse(f.projection);
  f.camera_layers = cam.cull_mask;
  f.orthogonal = cam.orthogonal;
  f.time = ctx.time;
  const Environment* env = v.environment.get();
  f.ambient = ambient_of(env, v.clear_color);
  f.tonemap.w = hdr ? 1.0f : 0.0f;
  f.tonemap.y = v.exposure_multiplier;
  if (!env) return f;
  if (env->fog_enabled) {
    f.fog_color = Vec4(linear_rgb(env->fog_light_color) * env->fog_light_energy, 1.0f);
    f.fog_params = Vec4(env->fog_density, env->fog_mode == FogMode::Depth ? 1.0f : 0.0f, env->fog_depth_begin,
                        env->fog_depth_end);
    f.fog_params2 = Vec4(env->fog_depth_curve, env->fog_height, env->fog_height_density, env->fog_sky_affect);
    auto sun = std::find_if(list.lights.begin(), list.lights.end(),
                            [](const DrawLight& l) { return l.kind == LightKind::Directional; });
    if (sun != list.lights.end()) {
      const Vec3 toward = normalized(Vec3(cam.view * Vec4(-sun->direction, 0.0f)));
      f.fog_sun = Vec4(toward, std::max(env->fog_sun_scatter, 0.0f));
      f.fog_sun_color = Vec4(sun->radiance, 1.0f);
    }
  }
  f.tonemap = Vec4(float(int(env->tonemap)), env->tonemap_exposure * v.exposure_multiplier, env->tonemap_white,
                   f.tonemap.w);
  return f;
}

// Whether the view's ambient light comes from its sky.
bool ambient_from_sky(const Environment& env) {
  return env.ambient_source == AmbientSource::Sky ||
         (env.ambient_source == AmbientSource::Background && env.background == BackgroundMode::Sky);
}

// Whether surfaces without a probe reflect the view's sky rather than the
// flat ambient light.
bool reflections_from_sky(const Environment& env) {
  return env.reflection_source == ReflectionSource::Sky ||
         (env.reflection_source == ReflectionSource::Background && env.background == BackgroundMode::Sky);
}

// The sky's average light, and for a Sky source how much of it replaces
// the ambient colour.
Vec3 sky_ambient(const Environment& env, const Vec3& sky) {
  if (env.ambient_source != AmbientSource::Sky) return sky * env.ambient_energy;
  const float k = std::clamp(env.ambient_sky_contribution, 0.0f, 1.0f);
  return (linear_rgb(env.ambient_color) * (1.0f - k) + sky * k) * env.ambient_energy;
}

// The light's shadow as the lighting model reads it, from view space.
void set_shadow(GpuLight& g, const DrawLight& l, const ShadowMap& map, int size, const glm::mat4& inv_view) {
  g.shadow_matrix = map.projection.world_to_map * inv_view;
  g.shadow = Vec4(float(map.layer), l.shadow.opacity, l.shadow.bias, l.shadow.normal_bias);
  g.shadow_texel = Vec4(map.projection.texel, map.projection.texel_per_metre, l.shadow.blur, 1.0f / float(size));
}

std::vector<GpuLight> view_lights(const DrawList& list, const glm::mat4& view, const ShadowMaps& shadows,
                                  const Projectors& projectors) {
  std::vector<GpuLight> out;
  out.reserve(list.lights.size());
  const glm::mat4 inv_view = glm::inverse(view);
  for (std::size_t i = 0; i < list.lights.size(); ++i) {
    const DrawLight& l = list.lights[i];
    GpuLight g;
    g.color = Vec4(l.radiance, l.specular);
    g.position = Vec4(Vec3(view * Vec4(l.position, 1.0f)), light_kind_number(l.kind));
    g.direction = Vec4(normalized(Vec3(view * Vec4(l.direction, 0.0f))), l.range);
    // An area light's shadow, drawn from its centre, is as soft as a light
    // as large as the rectangle's half diagonal would cast.
    const float size = l.kind == LightKind::Area ? std::max(l.size, glm::length(l.area_right + l.area_up)) : l.size;
    g.params = Vec4(l.attenuation, std::cos(l.spot_angle * kPiF / 180.0f), l.spot_attenuation, size);
    g.area_right = view * Vec4(l.area_right, 0.0f);
    g.area_up = view * Vec4(l.area_up, 0.0f);
    if (const ShadowMap* map = shadows.map_of(int(i))) set_shadow(g, l, *map, shadows.size(), inv_view);
    if (const int layer = projectors.layer_of(int(i)); layer >= 0) {
      g.projector.x = float(layer);
      // An omni light's panorama turns with the light: its up rides where an
      // area light's rectangle would.
      if (l.kind == LightKind::Omni) g.area_up = view * Vec4(l.up, 0.0f);
      else if (g.shadow.x < 0.0f) g.shadow_matrix = spot_cone_map(l) * inv_view;
    }
    out.push_back(g);
  }
  return out;
}

// ---- Programs and their values ---------------------------------------------

// The program an item draws with and the material values it reads.
struct ItemProgram {
  Program* program = nullptr;
  const ShaderMaterial* shader_material = nullptr;
  const StandardMaterial* standard = nullptr;
  ShaderParams values;  // the built-in programs' material values
  const ShaderParams* kept_values = nullptr;  // in their place: those a material block keeps
};

bool choose_program(const DrawItem& item, ProgramCache& programs, ItemProgram& out) {
  if (item.kind == DrawKind::Text) {
    const TextStyle& ts = item.text_style;
    out.program = programs.builtin_variant(text_variant(ts.billboard, ts.shaded, ts.filter),
                                           [&ts] { return text_code(ts.billboard, ts.shaded, ts.filter); });
    const Color lin = ts.color.srgb_to_linear();
    out.values["text_color"] = Vec4(lin.r, lin.g, lin.b, lin.a);
    out.values["edge"] = ts.edge;
  } else if (const auto* sm = dynamic_cast<const StandardMaterial*>(item.material)) {
    out.program = programs.builtin_variant(standard_material_variant(*sm), [sm] { return standard_material_code(*sm); });
    out.standard = sm;
  } else if (const auto* shm = dynamic_cast<const ShaderMaterial*>(item.material)) {
    if (!shm->shader()) return false;
    out.program = programs.user(*shm->shader(), shm->shader());
    out.shader_material = shm;
  }
  return out.program && out.program->ok;
}

ValueLookup lookup_for(const ItemProgram& chosen, const ShaderParams* instance, const ShaderParams& globals) {
  return [&chosen, instance, &globals](const ShaderUniform& u) -> ShaderValue {
    auto find = [&u](const ShaderParams& params) {
      auto it = params.find(u.name);
      return it == params.end() ? ShaderValue() : it->second;
    };
    switch (u.scope) {
      case UniformScope::Material:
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
    if (chosen.standard) standard_material_values(*chosen.standard, chosen.values);
    return false;
  }
  if (chosen.standard) chosen.kept_values = &ctx.blocks->bind(p, *chosen.standard);
  else if (chosen.shader_material) ctx.blocks->bind(p, *chosen.shader_material);
  else ctx.blocks->bind(p, chosen.values);
  return true;
}

// ---- Items -----------------------------------------------------------------

// Labels that follow each other in the list and look alike are drawn in one
// go: their glyphs reach the driver already in world space, in list order,
// so they blend over each other as when drawn one by one.
bool joins_text(const DrawItem& a, const DrawItem& b) {
  auto plain = [](const DrawItem& i) {
    return i.kind == DrawKind::Text && i.text && i.text_style.billboard == BillboardMode::Disabled &&
           !i.state.depth_prepass && (!i.instance_params || i.instance_params->empty());
  };
  return plain(a) && plain(b) && a.text->font == b.text->font && a.text->page == b.text->page &&
         a.text_style == b.text_style && a.state == b.state && a.layers == b.layers && a.probe == b.probe &&
         a.material == b.material && a.light_count == b.light_count &&
         std::equal(a.lights.begin(), a.lights.begin() + a.light_count, b.lights.begin()) &&
         (a.transform.basis.determinant() < 0.0f) == (b.transform.basis.determinant() < 0.0f);
}

// The glyphs of `labels`, each quad's corners through its label's
// transform when `world` (the draw's model is then the identity).
void draw_text(const Program& p, std::span<const DrawItem* const> labels, bool world, GLuint page,
               const SharedGeometry& geo) {
  // The atlas is the text program's only sampler.
  if (const Program::Slot* atlas = p.slot("glyph_atlas")) {
    glActiveTexture(GLenum(GL_TEXTURE0 + atlas->unit));
    glBindTexture(GL_TEXTURE_2D, page);
  }
  std::size_t quads = 0;
  for (const DrawItem* label : labels) quads += label->text->quads.size();
  std::vector<float> vertices;
  std::vector<std::uint32_t> indices;
  vertices.reserve(quads * 32);
  indices.reserve(quads * 6);
  for (const DrawItem* label : labels) {
    const Transform3D to = world ? label->transform : Transform3D();
    const Vec3 n = world ? cofactor(glm::mat3(to_mat4(to))) * Vec3(0.0f, 0.0f, 1.0f) : Vec3(0.0f, 0.0f, 1.0f);
    for (const TextRun::Quad& q : label->text->quads) {
      const float x0 = q.position.x, y0 = q.position.y, x1 = x0 + q.size.x, y1 = y0 + q.size.y;
      // Lower left, upper left, upper right, lower right; uv v runs down the atlas.
      const Vec2 corners[] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
      const Vec2 uvs[] = {{q.uv0.x, q.uv1.y}, {q.uv0.x, q.uv0.y}, {q.uv1.x, q.uv0.y}, {q.uv1.x, q.uv1.y}};
      const std::uint32_t b = std::uint32_t(vertices.size() / 8);
      for (int k = 0; k < 4; ++k) {
        const Vec3 v = to.xform(Vec3(corners[k].x, corners[k].y, 0.0f));
        vertices.insert(vertices.end(), {v.x, v.y, v.z, n.x, n.y, n.z, uvs[k].x, uvs[k].y});
      }
      indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
  }
  glBindVertexArray(geo.text_vao);
  glBindBuffer(GL_ARRAY_BUFFER, geo.text_vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STREAM_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(std::uint32_t)), indices.data(),
               GL_STREAM_DRAW);
  glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
}

void draw_surface(const GpuSurface& s, const DrawItem& item, PassContext& ctx, DrawStats& stats) {
  stats.instances += draw_geometry(s, item.multimesh, ctx.res, item.lod);
}

// The geometry an item draws, uploaded on first use; false when there is
// none to draw (an empty surface, a page the font has not got).
struct ItemGeometry {
  const GpuSurface* surface = nullptr;
  GLuint page = 0;
};

bool item_geometry(const DrawItem& item, Resources& res, ItemGeometry& out) {
  if (item.kind == DrawKind::Text) {
    out.page = item.text ? res.font_page(item.text->font, item.text->page) : 0;
    return out.page != 0;
  }
  const GpuMesh* gm = res.mesh(item.mesh);
  if (!gm || item.surface < 0 || std::size_t(item.surface) >= gm->surfaces.size()) return false;
  out.surface = &gm->surfaces[std::size_t(item.surface)];
  return out.surface->vao != 0;
}

// How a transparent item with a depth pre-pass is drawn: its depth among
// the opaque items, then its colour without touching the depth again.
enum class Phase { Normal, DepthPrepass };

DrawState state_for(const DrawState& s, Phase phase) {
  DrawState out = s;
  if (phase == Phase::DepthPrepass) {
    out.transparent = false;
    out.depth_write = true;
  } else if (s.depth_prepass) {
    out.depth_write = false;
  }
  return out;
}

// The probe the item reflects, else the sky when the view reflects it, else
// none (while a probe captures, always none).
void bind_probe(const Program& p, const DrawItem& item, const DrawList& list, PassContext& ctx) {
  if (p.probe < 0) return;
  const DrawProbe* probe = nullptr;
  GLuint cube = 0;
  if (!ctx.capturing && ctx.probes && item.probe >= 0 && std::size_t(item.probe) < list.probes.size()) {
    probe = &list.probes[std::size_t(item.probe)];
    cube = ctx.probes->cube_of(*probe);
  }
  const GLuint sky = ctx.capturing ? 0 : ctx.sky_reflection;
  if (p.reflection_unit >= 0) {
    glActiveTexture(GLenum(GL_TEXTURE0 + p.reflection_unit));
    const GLuint shown = cube ? cube : sky;
    glBindTexture(GL_TEXTURE_CUBE_MAP, shown ? shown : ctx.res.fallback(SamplerDefault::Black, ShaderType::SamplerCube).name);
    glBindSampler(GLuint(p.reflection_unit), 0);  // the cube's own mipmapped filter
  }
  if (!cube && sky) {
    // Everywhere at full weight: a box that holds the world, no projection.
    const float big = 1e20f;
    glUniform4f(p.probe, 1.0f, 0.0f, 1.0f, std::log2(float(std::max(ctx.sky.cube_size(), 1))));
    glUniform4f(p.probe_position, 0.0f, 0.0f, 0.0f, 1.0f);
    glUniform3f(p.probe_min, -big, -big, -big);
    glUniform3f(p.probe_max, big, big, big);
    return;
  }
  if (!cube) {
    glUniform4f(p.probe, 0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  const float lods = std::log2(float(ProbeCubes::kProbeSize));
  glUniform4f(p.probe, probe->intensity, probe->box_projection ? 1.0f : 0.0f, 1.0f, lods);
  glUniform4f(p.probe_position, probe->position.x, probe->position.y, probe->position.z, probe->blend_distance);
  const Vec3 lo = probe->box.position, hi = probe->box.end();
  glUniform3f(p.probe_min, lo.x, lo.y, lo.z);
  glUniform3f(p.probe_max, hi.x, hi.y, hi.z);
}

// One item; false when it had nothing to draw or no program to draw with.
// One item, or a run of labels that join it (`labels`, the item first).
bool draw_item(const DrawItem& item, const DrawList& list, const FrameUniforms& f, const std::vector<GpuLight>& lights,
               Target& target, PassContext& ctx, DrawStats& stats, Phase phase = Phase::Normal,
               std::span<const DrawItem* const> labels = {}) {
  ItemGeometry geo;
  if (!item_geometry(item, ctx.res, geo)) return false;
  ItemProgram chosen;
  if (!choose_program(item, ctx.programs, chosen)) return false;
  Program& p = *chosen.program;
  glUseProgram(p.id);
  set_frame_uniforms(p, f);
  const bool joined = labels.size() > 1;
  const glm::mat4 model = joined ? glm::mat4(1.0f) : to_mat4(item.transform);
  glUniformMatrix4fv(p.model, 1, GL_FALSE, &model[0][0]);
  const glm::mat3 normal = cofactor(glm::mat3(model));
  glUniformMatrix3fv(p.model_normal, 1, GL_FALSE, &normal[0][0]);
  const DrawState state = state_for(item.state, phase);
  glUniform1i(p.opaque_pass, state.transparent ? 0 : 1);
  glUniform1i(p.depth_prepass, phase == Phase::DepthPrepass ? 1 : 0);
  GpuLight picked[kMaxLightsPerDraw];
  for (int i = 0; i < item.light_count; ++i) picked[i] = lights[item.lights[std::size_t(i)]];
  set_lights(p, picked, item.light_count);
  if (p.shadow_unit >= 0) {
    glActiveTexture(GLenum(GL_TEXTURE0 + p.shadow_unit));
    glBindTexture(GL_TEXTURE_2D_ARRAY, ctx.shadows.texture());
    glBindSampler(GLuint(p.shadow_unit), 0);  // the texture's own compare state
  }
  if (p.projectors_unit >= 0) {
    glActiveTexture(GLenum(GL_TEXTURE0 + p.projectors_unit));
    glBindTexture(GL_TEXTURE_2D_ARRAY, ctx.projectors.texture());
    glBindSampler(GLuint(p.projectors_unit), 0);
  }
  bind_probe(p, item, list, ctx);
  bind_bones(ctx.res.bone_texture(), p.bones_unit, p.bone_base, p.bone_count, {item.first_bone, item.bone_count});
  const bool block_bound = bind_material_block(chosen, ctx);
  set_declared_uniforms(p, lookup_for(chosen, item.instance_params, ctx.globals),
                        SamplerSources{ctx.res, ctx.targets, list.view.viewport, &target, list.view.anisotropy}, block_bound);
  apply_state(state, item.transform.basis.determinant() < 0.0f);
  if (phase == Phase::DepthPrepass) glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  const DrawItem* const alone[] = {&item};
  if (item.kind == DrawKind::Text) draw_text(p, joined ? labels : alone, joined, geo.page, ctx.geometry);
  else draw_surface(*geo.surface, item, ctx, stats);
  if (phase == Phase::DepthPrepass) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  ++stats.draw_calls;
  return true;
}

// A linear target starts from the background's light, which its resolve
// encodes again.
void clear_target(const DrawView& view, bool hdr) {
  Color bg = view.background;
  if (hdr) {
    bg = bg.srgb_to_linear();
    bg.a = view.background.a;
  }
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(bg.r, bg.g, bg.b, bg.a);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

}  // namespace

void SharedGeometry::create() {
  glGenVertexArrays(1, &empty_vao);
  glGenVertexArrays(1, &text_vao);
  glGenBuffers(1, &text_vbo);
  glGenBuffers(1, &text_ebo);
  glBindVertexArray(text_vao);
  glBindBuffer(GL_ARRAY_BUFFER, text_vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, text_ebo);
  const GLsizei stride = 8 * sizeof(float);
  glEnableVertexAttribArray(kAttribPosition);
  glVertexAttribPointer(kAttribPosition, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(kAttribNormal);
  glVertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(kAttribUv);
  glVertexAttribPointer(kAttribUv, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(6 * sizeof(float)));
  glBindVertexArray(0);
}

void SharedGeometry::release() {
  GLuint vaos[] = {empty_vao, text_vao};
  glDeleteVertexArrays(2, vaos);
  GLuint bufs[] = {text_vbo, text_ebo};
  glDeleteBuffers(2, bufs);
  *this = SharedGeometry();
}

namespace {

// One camera's drawing of the list (the view's, or one eye's) into the
// part of the target the viewport is set to.
void draw_camera(const DrawList& list, const DrawCamera& cam, const std::optional<Vec3>& ambient, Target& target,
                 PassContext& ctx, DrawStats& st, std::vector<ObjectId>& drawn, bool with_sky = true) {
  FrameUniforms f = frame_uniforms(list, cam, ctx, target.hdr, target.size);
  if (ambient) f.ambient = *ambient;
  f.eye_offset = cam.eye_offset;
  f.view_index = cam.view_index;
  const Environment* env = list.view.environment.get();
  if (with_sky && env && env->background == BackgroundMode::Sky && !list.view.transparent_background)
    (void)draw_sky(list, f, &target, ctx);
  const std::vector<GpuLight> lights = view_lights(list, f.view, ctx.shadows, ctx.projectors);
  std::vector<const DrawItem*> labels;
  auto draw_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin, next = begin; i < end; i = next) {
      const DrawItem& item = list.items[i];
      labels.assign(1, &item);
      for (next = i + 1; next < end && joins_text(item, list.items[next]); ++next) labels.push_back(&list.items[next]);
      if ((item.layers & cam.cull_mask) == 0 ||
          !draw_item(item, list, f, lights, target, ctx, st, Phase::Normal, labels))
        continue;
      for (const DrawItem* one : labels) {
        drawn.push_back(one->source);
        const auto batched = list.batched.begin() + one->first_batched;
        drawn.insert(drawn.end(), batched, batched + one->batched_count);
      }
    }
  };
  draw_range(0, list.opaque_count);
  // Probe captures leave fog out: their cube is read for reflections.
  if (!ctx.capturing) draw_fog_volumes(list, f, target, ctx, st, drawn);
  if (!ctx.capturing && ctx.volumetric_fog) ctx.volumetric_fog->draw(list, f, target, ctx, st);
  DrawStats prepass_stats;  // the item's colour draw is the one that counts
  for (std::size_t i = list.opaque_count; i < list.items.size(); ++i)
    if (list.items[i].state.depth_prepass)
      (void)draw_item(list.items[i], list, f, lights, target, ctx, prepass_stats, Phase::DepthPrepass);
  const bool wants_screen = std::any_of(list.items.begin() + std::ptrdiff_t(list.opaque_count), list.items.end(),
                                        [](const DrawItem& i) { return i.state.reads_screen; });
  if (wants_screen) copy_screen(target);
  draw_range(list.opaque_count, list.items.size());
}

}  // namespace

void draw_probe_face(const DrawList& list, const DrawCamera& cam, bool with_sky, Target& face, PassContext& ctx) {
  const bool was = ctx.capturing;
  ctx.capturing = true;
  clear_target(list.view, true);
  DrawStats st;
  std::vector<ObjectId> drawn;
  draw_camera(list, cam, std::nullopt, face, ctx, st, drawn, with_sky);
  ctx.capturing = was;
}

DrawStats draw_passes(const DrawList& list, Target& target, PassContext& ctx) {
  DrawStats st;
  clear_target(list.view, target.hdr);
  if (!list.view.camera) return st;
  st.lights = int(list.lights.size());
  st.culled = list.culled;
  st.shadow_maps = ctx.shadows.count();
  st.shadow_layers_drawn = ctx.shadows.layers_drawn();
  // The sky's light is the same for every eye.
  std::optional<Vec3> ambient;
  const Environment* env = list.view.environment.get();
  ctx.sky_reflection = 0;
  const bool sky_light = env && ambient_from_sky(*env);
  const bool sky_reflection = env && reflections_from_sky(*env);
  if (sky_light || sky_reflection) {
    const FrameUniforms f = frame_uniforms(list, *list.view.camera, ctx, target.hdr, target.size);
    const Vec3 average = ctx.sky.capture(list, f, ctx);
    st.sky_faces_drawn = ctx.sky.faces_drawn();
    st.sky_radiance_size = ctx.sky.cube_size();
    if (sky_light) ambient = sky_ambient(*env, average);
    if (sky_reflection) ctx.sky_reflection = ctx.sky.captured_cube();
    glBindFramebuffer(GL_FRAMEBUFFER, target.draw_fbo());
  }
  std::vector<ObjectId> drawn;
  if (list.view.eyes.empty()) {
    glViewport(0, 0, target.size.x, target.size.y);
    draw_camera(list, *list.view.camera, ambient, target, ctx, st, drawn);
  } else {
    // Side by side, left eye first.
    const int half = target.size.x / 2;
    for (std::size_t i = 0; i < list.view.eyes.size(); ++i) {
      glViewport(int(i) * half, 0, half, target.size.y);
      draw_camera(list, list.view.eyes[i], ambient, target, ctx, st, drawn);
    }
    glViewport(0, 0, target.size.x, target.size.y);
  }
  std::sort(drawn.begin(), drawn.end());
  st.objects = int(std::unique(drawn.begin(), drawn.end()) - drawn.begin());
  return st;
}

}  // namespace orv::gl
