#include "engine/gl/detail/gl_passes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/gl/detail/gl_draw_items.h"
#include "engine/gl/detail/gl_draw_order.h"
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
FrameUniforms frame_uniforms(const DrawList& list, const DrawCamera& cam, const PassContext& ctx, bool hdr,
                             Vec2i drawn) {
  const DrawView& v = list.view;
  FrameUniforms f;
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
  f.agx_contrast = env->tonemap_agx_contrast;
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
                                  const Projectors& projectors, bool with_shadows) {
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
    if (const ShadowMap* map = with_shadows ? shadows.map_of(int(i)) : nullptr)
      set_shadow(g, l, *map, shadows.size(), inv_view);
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

// A linear target starts from the background's light, which its resolve
// encodes again.
void clear_target(const DrawView& view, bool hdr, GlState& state) {
  Color bg = view.background;
  if (hdr) {
    bg = bg.srgb_to_linear();
    bg.a = view.background.a;
  }
  state.enable(GL_SCISSOR_TEST, false);
  state.depth_mask(true);
  state.color_mask(true);
  state.stencil_mask(0xFF);
  glClearColor(bg.r, bg.g, bg.b, bg.a);
  glClearDepth(1.0);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

}  // namespace

void SharedGeometry::create(GlState& state) {
  glGenBuffers(1, &run_rows);
  glGenVertexArrays(1, &empty_vao);
  glGenVertexArrays(1, &text_vao);
  glGenBuffers(1, &text_vbo);
  glGenBuffers(1, &text_ebo);
  state.bind_vertex_array(text_vao);
  glBindBuffer(GL_ARRAY_BUFFER, text_vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, text_ebo);
  const GLsizei stride = 8 * sizeof(float);
  glEnableVertexAttribArray(kAttribPosition);
  glVertexAttribPointer(kAttribPosition, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(kAttribNormal);
  glVertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(kAttribUv);
  glVertexAttribPointer(kAttribUv, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(6 * sizeof(float)));
  state.bind_vertex_array(0);
}

void SharedGeometry::release() {
  GLuint vaos[] = {empty_vao, text_vao};
  glDeleteVertexArrays(2, vaos);
  GLuint bufs[] = {text_vbo, text_ebo, run_rows};
  glDeleteBuffers(3, bufs);
  *this = SharedGeometry();
}

namespace {

// The nodes an item drawn stands for: its own, or those its batch holds.
void note_drawn(const DrawList& list, const DrawItem& item, std::vector<ObjectId>& drawn) {
  drawn.push_back(item.source);
  const auto batched = list.batched.begin() + item.first_batched;
  drawn.insert(drawn.end(), batched, batched + item.batched_count);
}

// The opaque items in the order the camera draws them, alike neighbours in
// one instanced draw each.
void draw_opaque(CameraDraw& d, std::uint32_t cull_mask, std::vector<ObjectId>& drawn) {
  const std::span<const DrawItem> opaque(d.list.items.data(), d.list.opaque_count);
  DrawScratch own;
  DrawScratch& scratch = d.ctx.scratch ? *d.ctx.scratch : own;
  DrawOrder& order = scratch.order;
  // Items mostly share a few materials: one look-up of each one's program
  // (of each for rigid and for deformed meshes).
  std::map<std::pair<const Material*, VertexDeform>, Program*> by_material;
  plan_opaque(opaque, cull_mask,
              [&d, &by_material](const DrawItem& item) {
                auto [it, fresh] = by_material.try_emplace({item.material, deform_of(item)}, nullptr);
                if (fresh) it->second = program_for(item, d.ctx.programs);
                return it->second;
              },
              order);
  std::vector<const DrawItem*>& run = scratch.run;
  for (const DrawOrder::Run& r : order.runs) {
    const PlannedItem& lead = order.items[r.first];
    run.clear();
    for (std::uint32_t k = 0; k < r.count; ++k) run.push_back(order.items[r.first + k].item);
    if (!draw_item(*lead.item, lead.program, d, Phase::Normal, {}, run)) continue;
    for (const DrawItem* one : run) note_drawn(d.list, *one, drawn);
  }
}

// Transparent items in list order, alike labels that follow each other in one draw.
void draw_transparent(CameraDraw& d, std::uint32_t cull_mask, std::vector<ObjectId>& drawn) {
  const DrawList& list = d.list;
  std::vector<const DrawItem*> labels;
  for (std::size_t i = list.opaque_count, next = i; i < list.items.size(); i = next) {
    const DrawItem& item = list.items[i];
    labels.assign(1, &item);
    for (next = i + 1; next < list.items.size() && joins_text(item, list.items[next]); ++next)
      labels.push_back(&list.items[next]);
    if ((item.layers & cull_mask) == 0 ||
        !draw_item(item, program_for(item, d.ctx.programs), d, Phase::Normal, labels))
      continue;
    for (const DrawItem* one : labels) note_drawn(list, *one, drawn);
  }
}

// The depth of transparent items' opaque parts, among the opaque items. The
// item's colour draw is the one that counts; a pre-pass that cannot draw
// has its cause reported as any failed draw has.
void draw_depth_prepasses(const CameraDraw& colour, std::uint32_t cull_mask) {
  const DrawList& list = colour.list;
  PassContext& ctx = colour.ctx;
  DrawStats uncounted;
  CameraDraw d{list, colour.lights, colour.target, ctx, uncounted, colour.shadow_maps, colour.projector_maps};
  for (std::size_t i = list.opaque_count; i < list.items.size(); ++i) {
    const DrawItem& item = list.items[i];
    if (!item.state.depth_prepass || (item.layers & cull_mask) == 0) continue;
    // A pre-pass that cannot draw has its cause reported inside.
    [[maybe_unused]] const bool drew = draw_item(item, program_for(item, ctx.programs), d, Phase::DepthPrepass);
  }
}

// One camera's drawing of the list (the view's, or one eye's) into the
// part of the target the viewport is set to.
void draw_camera(const DrawList& list, const DrawCamera& cam, const std::optional<Vec3>& ambient, Target& target,
                 PassContext& ctx, DrawStats& st, std::vector<ObjectId>& drawn, bool with_sky = true) {
  FrameUniforms f = frame_uniforms(list, cam, ctx, target.hdr, target.size);
  if (ambient) f.ambient = *ambient;
  f.eye_offset = cam.eye_offset;
  f.view_index = cam.view_index;
  ctx.frame.bind(f, ctx.state);
  const Environment* env = list.view.environment.get();
  if (with_sky && env && env->background == BackgroundMode::Sky && !list.view.transparent_background) {
    if (!draw_sky(list, f, &target, ctx)) ++st.draws_failed;  // its program's build warned why
  }
  const std::vector<GpuLight> lights =
      view_lights(list, f.view, ctx.shadows, ctx.projectors, !ctx.capturing || ctx.capture_shadows);
  CameraDraw d{list, lights, target, ctx, st, ctx.shadows.texture(ctx.state), ctx.projectors.texture(ctx.state)};
  draw_opaque(d, cam.cull_mask, drawn);
  // Probe captures leave fog out: their cube is read for reflections.
  if (!ctx.capturing) draw_fog_volumes(list, f, target, ctx, st, drawn);
  if (!ctx.capturing && ctx.volumetric_fog) ctx.volumetric_fog->draw(list, f, target, ctx, st);
  ctx.frame.bind(f, ctx.state);
  draw_depth_prepasses(d, cam.cull_mask);
  const bool wants_screen = std::any_of(list.items.begin() + std::ptrdiff_t(list.opaque_count), list.items.end(),
                                        [](const DrawItem& i) { return i.state.reads_screen; });
  if (wants_screen) copy_screen(target, ctx.state);
  draw_transparent(d, cam.cull_mask, drawn);
}

}  // namespace

void draw_probe_face(const DrawList& list, const DrawCamera& cam, bool with_sky, bool with_shadows, Target& face,
                     PassContext& ctx) {
  const bool was = ctx.capturing;
  ctx.capturing = true;
  ctx.capture_shadows = with_shadows;
  clear_target(list.view, true, ctx.state);
  DrawStats st;
  std::vector<ObjectId> drawn;
  draw_camera(list, cam, std::nullopt, face, ctx, st, drawn, with_sky);
  ctx.capturing = was;
}

DrawStats draw_passes(const DrawList& list, Target& target, PassContext& ctx) {
  DrawStats st;
  clear_target(list.view, target.hdr, ctx.state);
  if (!list.view.camera) return st;
  st.lights = int(list.lights.size());
  st.culled = list.culled;
  st.shadow_maps = ctx.shadows.count();
  st.shadow_maps_coming = ctx.shadows.maps_coming();
  st.shadow_layers_drawn = ctx.shadows.layers_drawn();
  st.shadow_triangles = ctx.shadows.triangles_drawn();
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
    ctx.state.bind_framebuffer(GL_FRAMEBUFFER, target.draw_fbo());
  }
  std::vector<ObjectId> drawn;
  drawn.reserve(list.items.size() + list.batched.size());
  if (list.view.eyes.empty()) {
    ctx.state.viewport(0, 0, target.size.x, target.size.y);
    draw_camera(list, *list.view.camera, ambient, target, ctx, st, drawn);
  } else {
    // Side by side, left eye first.
    const int half = target.size.x / 2;
    for (std::size_t i = 0; i < list.view.eyes.size(); ++i) {
      ctx.state.viewport(int(i) * half, 0, half, target.size.y);
      draw_camera(list, list.view.eyes[i], ambient, target, ctx, st, drawn);
    }
    ctx.state.viewport(0, 0, target.size.x, target.size.y);
  }
  std::sort(drawn.begin(), drawn.end());
  st.objects = int(std::unique(drawn.begin(), drawn.end()) - drawn.begin());
  return st;
}

}  // namespace orv::gl
