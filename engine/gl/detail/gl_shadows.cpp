/*
 * Picks the lights that cast shadows, fits a projection to each and draws the casters' depth into
 * layers of one depth array texture. ShadowMaps::draw() runs the whole path: shadow_projection()
 * gives the matrices, place() the layers, ensure() the program and texture, and draw_face() fills
 * each layer. A layer whose byte key equals the one it was drawn with is kept. Maps new to the
 * view are spread over several drawings by a budget, and only whole ones reach maps_, where
 * map_of() finds them. reserve() may make the texture earlier on a worker thread.
 */
#include "engine/gl/detail/gl_shadows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/log.h"
#include "engine/gl/detail/builtin_shaders.h"
#include "engine/gl/detail/gl_storage.h"
#include "engine/gl/detail/gl_uniforms.h"

namespace orv::gl {

namespace {

// Clip space (-1..1) to the map's 0..1.
const glm::mat4 kToMap = glm::translate(glm::mat4(1.0f), Vec3(0.5f)) * glm::scale(glm::mat4(1.0f), Vec3(0.5f));

// A light's view: looking along `direction` from `eye`.
glm::mat4 light_view(const Vec3& eye, const Vec3& direction) {
  // lookAt() needs an up vector that is not parallel to the direction. For a unit direction, a y
  // beyond 0.99 is within about 8 degrees of vertical, so x serves as up there.
  const Vec3 up = std::abs(direction.y) > 0.99f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  return glm::lookAt(eye, eye + direction, up);
}

// Starts inside out, so the first point added sets both ends. A flat box, with lo equal to hi on
// an axis, does not count as empty.
struct Box {
  Vec3 lo{1e30f}, hi{-1e30f};
  void add(const Vec3& p) { lo = glm::min(lo, p), hi = glm::max(hi, p); }
  bool empty() const { return lo.x > hi.x || lo.y > hi.y || lo.z > hi.z; }
};

// Bounds in the light's view of the eight turned corners. The result holds the whole world box but
// may be larger than it.
Box light_box(const glm::mat4& view, const Aabb& world) {
  Box b;
  for (int i = 0; i < 8; ++i) b.add(Vec3(view * Vec4(world.corner(i), 1.0f)));
  return b;
}

// The part of the camera's view volume within `max_distance` of it, in the
// light's view; empty when none is.
Box view_slice(const DrawCamera& cam, float max_distance, const glm::mat4& light) {
  // The inverse takes clip space corners back to the world; the division by w in unproject undoes
  // the perspective.
  const glm::mat4 inv = glm::inverse(cam.projection * cam.view);
  auto unproject = [&inv](float x, float y, float z) {
    const Vec4 p = inv * Vec4(x, y, z, 1.0f);
    return Vec3(p) / p.w;
  };
  // The camera looks along its -z, so the sign is turned to make depth grow away from it.
  auto depth = [&cam](const Vec3& p) { return -(cam.view * Vec4(p, 1.0f)).z; };
  Box b;
  for (float x : {-1.0f, 1.0f})
    for (float y : {-1.0f, 1.0f}) {
      const Vec3 n = unproject(x, y, -1.0f), f = unproject(x, y, 1.0f);
      const float dn = depth(n), df = depth(f);
      // Written as a negation so that a NaN depth also ends here. The second test is for a near
      // plane that already lies beyond max_distance.
      if (!(df > dn) || max_distance <= dn) return Box();
      // Corners of a slice lie on the same edge of the volume.
      const float t = std::min(1.0f, (max_distance - dn) / (df - dn));
      b.add(Vec3(light * Vec4(n, 1.0f)));
      // The far corner is pulled in along its edge. With near at 0.1, far at 100.1 and
      // max_distance 50.1, t is 0.5 and the slice ends halfway; a max_distance past the far plane
      // is held to t = 1.
      b.add(Vec3(light * Vec4(n + (f - n) * t, 1.0f)));
    }
  return b;
}

std::optional<ShadowProjection> directional(const DrawList& list, const DrawLight& l, int size) {
  // The eye is at the origin because only the direction of this light counts; the box found below
  // places the map.
  const glm::mat4 view = light_view(Vec3(0.0f), l.direction);
  const Box seen = view_slice(*list.view.camera, l.shadow.max_distance, view);
  if (seen.empty()) return std::nullopt;
  Box casting;
  // Casters the camera cannot see are gathered too, since their shadows may still fall into view.
  for (const ShadowCaster& c : list.casters) {
    if (!(c.layers & l.cull_mask)) continue;
    const Box b = light_box(view, c.bounds);
    casting.add(b.lo);
    casting.add(b.hi);
  }
  if (casting.empty()) return std::nullopt;
  // Across the light: where casters are and the view can see their shadow.
  // Along it (toward the light is +z): from the nearest caster to the
  // farthest point that can be in shadow.
  Box b;
  // With casters at z from -10 to 5 and the visible slice from -30 to 20, the map runs from -30 to
  // 5. The part of the slice above 5 has no caster between it and the light, so it needs no depth
  // range.
  b.lo = Vec3(std::max(casting.lo.x, seen.lo.x), std::max(casting.lo.y, seen.lo.y), std::min(casting.lo.z, seen.lo.z));
  b.hi = Vec3(std::min(casting.hi.x, seen.hi.x), std::min(casting.hi.y, seen.hi.y), casting.hi.z);
  // Only x and y can come out empty: casters and view lie apart as the light sees them, so no
  // shadow can be visible.
  if (b.empty()) return std::nullopt;
  // The lower limit keeps the border above zero, so that a single flat or point-like caster still
  // gives the projection some width.
  const float across = std::max({b.hi.x - b.lo.x, b.hi.y - b.lo.y, 1e-3f});
  // A border of a few texels keeps the edge of a caster inside the map.
  const float border = across * 4.0f / float(size);
  // For 20 units across and a 2048 map the border is 20 * 4 / 2048, about 0.039. It widens the
  // depth range as well, which keeps a flat caster from making near equal far.
  b.lo -= Vec3(border);
  b.hi += Vec3(border);
  ShadowProjection p;
  // ortho() takes near and far as distances along -z, so the box's z ends swap and change sign: z
  // from -30 to 5 becomes near -5 and far 30.
  p.world_to_map = kToMap * glm::ortho(b.lo.x, b.hi.x, b.lo.y, b.hi.y, -b.hi.z, -b.lo.z) * view;
  // World size of a texel on the longer side of the box; on the shorter side texels are finer.
  p.texel = (across + 2.0f * border) / float(size);
  return p;
}

// Radians from the axis to the edge of a spot's cone, or of the one an area
// light's map covers: most of the half space it faces, from its centre.
float cone_half_angle(const DrawLight& l) {
  // The limit of 85 degrees keeps the tangent finite, at about 11.4, and the full opening of the
  // projection under 180 degrees.
  return (l.kind == LightKind::Area ? 85.0f : std::clamp(l.spot_angle, 0.5f, 85.0f)) * kPiF / 180.0f;
}

// Casters are tested by layer alone, not against the cone, so a light may get a map in which
// nothing shows.
std::optional<ShadowProjection> spot(const DrawList& list, const DrawLight& l, int size) {
  const bool casting = std::any_of(list.casters.begin(), list.casters.end(),
                                   [&l](const ShadowCaster& c) { return (c.layers & l.cull_mask) != 0; });
  if (!casting) return std::nullopt;
  const float half = cone_half_angle(l);
  ShadowProjection p;
  p.world_to_map = spot_cone_map(l);
  // The map spans 2 * tan(half) at a distance of one metre, and a texel grows in step with
  // distance. A half angle of 45 degrees at 1024 texels gives 2 / 1024, about 0.002.
  p.texel_per_metre = 2.0f * std::tan(half) / float(size);
  return p;
}

// A caster must also touch the box around the light's range. A box test is looser than a sphere,
// so it can accept a caster in a corner that is out of range but never drops one within it.
std::optional<ShadowProjection> omni(const DrawList& list, const DrawLight& l, int size) {
  const Aabb reach = Aabb::from_center(l.position, Vec3(l.range));
  const bool casting = std::any_of(list.casters.begin(), list.casters.end(), [&](const ShadowCaster& c) {
    return (c.layers & l.cull_mask) != 0 && c.bounds.intersects(reach);
  });
  if (!casting) return std::nullopt;
  ShadowProjection p;
  // Only moves the light to the origin. The turn and projection for each face come from
  // omni_face_clip() when the face is drawn.
  p.world_to_map = glm::translate(glm::mat4(1.0f), -l.position);
  // A face opens 90 degrees, so it spans 2 * tan(45) = 2 metres at a distance of one metre.
  p.texel_per_metre = 2.0f / float(size);
  p.faces = kOmniFaces;
  // The near plane follows the range to spend depth precision well: a range of 10 gives 0.02,
  // while ranges under 5 stay at 0.01.
  p.near = std::max(0.01f, l.range * 0.002f);
  p.far = l.range;
  return p;
}

// The lights that get maps, in the order they get them.
std::vector<int> shadowed_lights(const DrawList& list) {
  // Kinds are taken in turn, so when kMaxShadowMaps is reached the omni lights, which need the
  // most layers each, are the first to go without. Within a kind the list's order decides.
  std::vector<int> out;
  for (LightKind kind : {LightKind::Directional, LightKind::Spot, LightKind::Area, LightKind::Omni})
    for (std::size_t i = 0; i < list.lights.size(); ++i) {
      const DrawLight& l = list.lights[i];
      if (l.kind == kind && l.shadow.enabled && l.shadow.opacity > 0.0f && int(out.size()) < kMaxShadowMaps)
        out.push_back(int(i));
    }
  return out;
}

// At the slots of AttributeSlot (shader_translator.h).
const char* kCasterInputs = R"(#version 330 core
layout(location = 0) in vec3 orv_a_position;
layout(location = 6) in uvec4 orv_a_skin;
layout(location = 7) in vec4 orv_i_row0;
layout(location = 8) in vec4 orv_i_row1;
layout(location = 9) in vec4 orv_i_row2;
uniform mat4 orv_model;
uniform mat4 orv_light;
)";
// The GLSL above spells its locations as numbers. If the slots change, this stops the build until
// the shader text follows.
static_assert(kAttribSkin == 6 && kAttribInstanceRow0 == 7, "the plain caster's input slots");

// Casters blend and skin as their surfaces do, so a shadow follows the pose.
const char* kCasterMain = R"(void main() {
  mat4 instance = transpose(mat4(orv_i_row0, orv_i_row1, orv_i_row2, vec4(0.0, 0.0, 0.0, 1.0)));
  vec3 p = orv_a_position;
  vec3 unused_normal = vec3(0.0);
  orv_blend_shapes(p, unused_normal);
  mat4 s;
  if (orv_bone_count > 0 && orv_skin_matrix(orv_a_skin, s)) p = (s * vec4(p, 1.0)).xyz;
  gl_Position = orv_light * orv_model * instance * vec4(p, 1.0);
}
)";

// No colour is written; the depth that rasterisation produces is all the map needs.
const char* kCasterFragment = R"(#version 330 core
void main() {}
)";

// A depth array texture that compares on lookup.
GLuint depth_array(int size, int layers, GlState& state) {
  hand_over();
  GLuint t = 0;
  glGenTextures(1, &t);
  state.edit_texture(GL_TEXTURE_2D_ARRAY, t);
  texture_storage_3d(GL_TEXTURE_2D_ARRAY, GL_DEPTH_COMPONENT24, size, size, layers, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
  // With comparison on, linear filtering blends the results of the comparisons rather than the
  // depths, which softens the edge by about a texel.
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  // A lookup gives 1, lit, where the reference depth is not beyond the stored one.
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  state.edit_texture(GL_TEXTURE_2D_ARRAY, 0);
  return t;
}

}  // namespace

// The matrix gives map coordinates only after a division by w. Its near plane is computed as in
// omni(), and its angle comes from cone_half_angle(), which spot() also uses for the texel size,
// so the two agree.
glm::mat4 spot_cone_map(const DrawLight& l) {
  const float half = cone_half_angle(l);
  const float near = std::max(0.01f, l.range * 0.002f);
  return kToMap * glm::perspective(2.0f * half, 1.0f, near, l.range) * light_view(l.position, l.direction);
}

glm::mat4 cube_face_view(int face, const Vec3& eye) {
  // The lighting model's table of the omni light's faces is the same.
  static const Vec3 kDir[kOmniFaces] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  // The up vectors follow GL's cube map faces. The y faces need a z up, as y would be parallel to
  // their direction.
  static const Vec3 kUp[kOmniFaces] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
  return glm::lookAt(eye, eye + kDir[face], kUp[face]);
}

// Expects points relative to the light, hence the eye at the origin. Four 90 degree views around
// and one at each end meet edge to edge, with no gap between faces.
glm::mat4 omni_face_clip(int face, float near, float far) {
  return glm::perspective(kPiF * 0.5f, 1.0f, near, far) * cube_face_view(face, Vec3(0.0f));
}

// Counts as if every light had something to cast, since no casters are known here. One directional
// and one omni light need 1 + kOmniFaces layers. A light that does not fit is passed over and a
// later, smaller one may still get in, as in draw().
int shadow_layers_for(const std::vector<DrawLight>& lights) {
  DrawList list;
  list.lights = lights;
  int layers = 0;
  for (int light : shadowed_lights(list)) {
    const int faces = list.lights[std::size_t(light)].kind == LightKind::Omni ? kOmniFaces : 1;
    if (layers + faces <= kMaxShadowLayers) layers += faces;
  }
  return layers;
}

// A std::thread that is still joinable ends the program when destroyed, and the worker writes into
// the Ahead it was given, so it has to finish first.
ShadowMaps::~ShadowMaps() {
  // The texture goes with the context the backend releases first.
  if (ahead_ && ahead_->worker.joinable()) ahead_->worker.join();
}

// Starts the depth texture on a worker thread with a context of its own, so that ensure() can
// adopt it instead of making one in the middle of a drawing. Does nothing when the present
// texture, or one already being made, is large enough.
void ShadowMaps::reserve(int layers, int size, const std::function<std::unique_ptr<GlContext>()>& shared) {
  layers = std::min(layers, kMaxShadowLayers);
  if (size <= 0 || layers <= 0 || (depth_ && size == size_ && layers <= layers_)) return;
  // Reading these two fields needs no join: they are set before the worker starts and it only
  // reads them.
  if (ahead_ && ahead_->size == size && ahead_->layers >= layers) return;
  if (ahead_) {
    // This waits for the worker, since its texture name cannot be read or deleted before it is
    // done.
    std::unique_ptr<Ahead> stale = take_ahead();
    if (stale->texture) glDeleteTextures(1, &stale->texture);
  }
  if (!shared) return;
  auto ahead = std::make_unique<Ahead>();
  // Never fewer layers than the present texture has: ensure() does not shrink the count and would
  // throw a smaller one away.
  ahead->layers = std::max(layers, layers_);
  ahead->size = size;
  // The Ahead lives on the heap, so this pointer stays good when the unique_ptr moves into ahead_
  // below.
  Ahead* a = ahead.get();
  // Even the context is made there: making one costs the driver a while.
  a->worker = std::thread([a, shared] {
    std::unique_ptr<GlContext> context = shared();
    if (context && context->make_current()) {
      // Bindings belong to a context, so the worker tracks its own and leaves the backend's
      // GlState alone.
      GlState own;
      a->texture = depth_array(a->size, a->layers, own);
      // Made whole before the backend's context first binds it.
      glFinish();
      context->release_current();
    }
    // The context also ends on this thread. The texture lives on, as it is shared with the
    // contexts that remain.
    context.reset();
  });
  ahead_ = std::move(ahead);
}

// Hands over the texture made ahead, or null if none was begun, and leaves ahead_ empty. The join
// may wait, but after it the worker's writes can be read without a lock.
std::unique_ptr<ShadowMaps::Ahead> ShadowMaps::take_ahead() {
  if (ahead_ && ahead_->worker.joinable()) ahead_->worker.join();
  return std::move(ahead_);
}

// Gives nullopt when the light gets no map: a bad index or size, no camera, shadows off, or
// nothing that casts for it. Callers then skip the light and spend no layer on it.
std::optional<ShadowProjection> shadow_projection(const DrawList& list, int light, int size) {
  if (light < 0 || std::size_t(light) >= list.lights.size() || size <= 0 || !list.view.camera) return std::nullopt;
  const DrawLight& l = list.lights[std::size_t(light)];
  if (!l.shadow.enabled) return std::nullopt;
  switch (l.kind) {
    case LightKind::Directional:
      return directional(list, l, size);
    case LightKind::Spot:
    case LightKind::Area:
      // Area lights share the spot's path; cone_half_angle() gives them their fixed wide cone.
      return spot(list, l, size);
    case LightKind::Omni:
      return omni(list, l, size);
  }
  return std::nullopt;
}

// Draws or keeps the maps for one drawing. maps_ is emptied first, so after any early return
// map_of() finds nothing and texture() gives the empty map.
void ShadowMaps::draw(const DrawList& list, Resources& res, int size, const CasterSources& sources) {
  maps_.clear();
  layers_drawn_ = 0;
  triangles_drawn_ = 0;
  coming_ = 0;
  // The maps shown in the last drawing. Taking them out here means that a drawing which returns
  // early leaves none in use, and the next one treats its maps as coming into view.
  const std::vector<Owner> used = std::exchange(used_, {});
  if (size <= 0 || list.casters.empty() || !list.view.camera) return;
  std::vector<ShadowMap> planned;
  int layers = 0;
  for (int light : shadowed_lights(list))
    if (auto p = shadow_projection(list, light, size); p && layers + p->faces <= kMaxShadowLayers) {
      // The layer set here is provisional. place() may change it, but the check above already
      // ensures that all the maps fit together.
      planned.push_back({light, layers, *p});
      layers += p->faces;
    }
  if (planned.empty()) return;
  layers = place(planned, list, used);
  GlState& state = sources.state;
  // This comes before the framebuffer is bound and owners_ is sized, because ensure() may replace
  // the texture, clear owners_ and leave framebuffer 0 bound.
  if (!ensure(layers, size, state)) return;
  if (owners_.size() < std::size_t(layers_)) owners_.resize(std::size_t(layers_));
  state.bind_framebuffer(GL_FRAMEBUFFER, fbo_);
  state.viewport(0, 0, size, size);
  state.enable(GL_BLEND, false);
  state.enable(GL_CULL_FACE, false);  // open meshes (quads, pictures) cast from both sides
  state.enable(GL_DEPTH_TEST, true);
  state.depth_func(GL_LESS);
  // glClear obeys the depth mask, so with writes off the layers would not be cleared either.
  state.depth_mask(true);
  state.color_mask(false);
  state.enable(GL_POLYGON_OFFSET_FILL, true);
  // Pushes the stored depth away from the light, more on slopes, so that a surface does not shadow
  // itself through rounding.
  state.polygon_offset(1.5f, 2.0f);
  int budget = kNewCasterDrawsPerDrawing;
  // One layer of a new map may be drawn whatever it costs, or a map above the budget would wait
  // for ever. With a budget of 200 and a cost of 500, an omni light gets one face in each drawing
  // and shows its shadow once the last is done.
  bool drew_coming = false;
  for (const ShadowMap& m : planned) {
    const Owner me = owner_of(list, m);
    // A map in use is drawn again wherever something it shows changed, as
    // every frame: it must not lag behind what casts into it.
    const bool in_use = std::find(used.begin(), used.end(), me) != used.end();
    // The cost of one layer in caster draws. Maps in use are drawn regardless of the budget, so
    // theirs is not counted.
    const int cost = in_use ? 0 : caster_draws(list, list.lights[std::size_t(m.light)].cull_mask, res);
    bool whole = true;
    for (int face = 0; face < m.projection.faces; ++face) {
      Owner& owner = owners_[std::size_t(m.layer + face)];
      const int drawn_before = layers_drawn_;
      // A map coming into view draws each layer once; what changes there
      // meanwhile waits until the map is in use.
      const bool may_draw = in_use || (owner != me && (!drew_coming || cost <= budget));
      const bool holds = draw_face(list, m, face, res, sources, may_draw);
      // Only a layer that was really drawn is charged; one whose key still matches costs nothing.
      if (!in_use && layers_drawn_ > drawn_before) {
        budget -= cost;
        drew_coming = true;
      }
      // A layer this map already owns counts as filled even if it is out of date. Otherwise a
      // caster that keeps moving would hold the map back without end.
      if (holds) owner = me;
      else if (owner != me) whole = false;
    }
    // A map with some faces undone is held back whole, so its light casts no shadow yet; what has
    // been drawn stays owned for the next drawing.
    if (!whole) {
      ++coming_;
      continue;
    }
    maps_.push_back(m);
    used_.push_back(me);
  }
  // A map that leaves owns nothing: back in view, its layers are drawn anew.
  for (Owner& owner : owners_)
    if (std::none_of(planned.begin(), planned.end(), [&](const ShadowMap& m) { return owner_of(list, m) == owner; }))
      owner = Owner{};
  // The viewport, depth test, culling and blending are not put back here, so whatever draws next
  // has to set them.
  state.enable(GL_POLYGON_OFFSET_FILL, false);
  state.color_mask(true);
  state.bind_vertex_array(0);
  state.bind_framebuffer(GL_FRAMEBUFFER, 0);
}

// Gives each map a run of layers, first the ones its light had in the last drawing, so that their
// contents can be kept. The rest take the first gap that is wide enough. Returns how many layers
// the texture needs.
int ShadowMaps::place(std::vector<ShadowMap>& maps, const DrawList& list, const std::vector<Owner>& used) {
  std::vector<bool> taken(std::size_t(kMaxShadowLayers), false);
  std::vector<bool> placed(maps.size(), false);
  const auto free_at = [&taken](int at, int faces) {
    if (at + faces > kMaxShadowLayers) return false;
    for (int f = 0; f < faces; ++f)
      if (taken[std::size_t(at + f)]) return false;
    return true;
  };
  const auto take = [&](std::size_t i, int at) {
    maps[i].layer = at;
    placed[i] = true;
    for (int f = 0; f < maps[i].projection.faces; ++f) taken[std::size_t(at + f)] = true;
  };
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const ObjectId light = list.lights[std::size_t(maps[i].light)].source;
    // A light with no source cannot be recognised from one drawing to the next. The face count
    // must match too, as a light that changed kind needs another run.
    for (const Owner& u : used)
      if (light != kNoObject && u.light == light && u.faces == maps[i].projection.faces) {
        if (free_at(u.layer, u.faces)) take(i, u.layer);
        break;
      }
  }
  for (std::size_t i = 0; i < maps.size(); ++i) {
    if (placed[i]) continue;
    const int faces = maps[i].projection.faces;
    for (int at = 0; at + faces <= kMaxShadowLayers && !placed[i]; ++at)
      if (free_at(at, faces)) take(i, at);
    // If the limit were 8 and a spot kept layer 3, an omni would find only runs of 3 and 4 free.
    // Packing from 0 puts the spot at 0 and the omni at 1 to 6, at the price of drawing moved maps
    // again.
    if (!placed[i]) {
      // Kept layers split what is free: every map takes the list's order.
      int at = 0;
      for (ShadowMap& m : maps) {
        m.layer = at;
        at += m.projection.faces;
      }
      return at;
    }
  }
  int layers = 0;
  // The end of the highest run, not the sum of faces, since kept layers can leave gaps below.
  for (const ShadowMap& m : maps) layers = std::max(layers, m.layer + m.projection.faces);
  return layers;
}

bool ShadowMaps::draw_face(const DrawList& list, const ShadowMap& m, int face, Resources& res,
                           const CasterSources& sources, bool may_draw) {
  const DrawLight& l = list.lights[std::size_t(m.light)];
  // The view goes along with the clip matrix for the casters that run their own shader; the plain
  // program needs only the clip matrix.
  if (m.projection.faces == 1) {
    // The map's matrix goes back to clip space for drawing.
    const glm::mat4 view = l.kind == LightKind::Directional ? light_view(Vec3(0.0f), l.direction)
                                                            : light_view(l.position, l.direction);
    return draw_casters(list, m, m.layer, view, glm::inverse(kToMap) * m.projection.world_to_map, res, sources,
                        may_draw);
  }
  // world_to_map has already moved the light to the origin, and the face's matrix turns and
  // projects from there.
  return draw_casters(list, m, m.layer + face, cube_face_view(face, l.position),
                      omni_face_clip(face, m.projection.near, m.projection.far) * m.projection.world_to_map, res,
                      sources, may_draw);
}

namespace {

// Copies the value's raw bytes, padding included. A type with padding could give different keys
// for equal values, so pass only types without it.
template <typename T>
void put_bytes(std::vector<std::byte>& key, const T& value) {
  const auto* b = reinterpret_cast<const std::byte*>(&value);
  key.insert(key.end(), b, b + sizeof(T));
}

void put_floats(std::vector<std::byte>& key, std::span<const float> values) {
  const auto* b = reinterpret_cast<const std::byte*>(values.data());
  key.insert(key.end(), b, b + values.size_bytes());
}

void put_transform(std::vector<std::byte>& key, const Transform3D& t) {
  for (int col = 0; col < 3; ++col) put_bytes(key, t.basis[col]);
  put_bytes(key, t.origin);
}

// Whether the caster's material draws its shadow with code of its own (see
// draw_own); such a drawing is never kept.
bool draws_own_shadow(const ShadowCaster& c, ProgramCache& programs) {
  // These tests have to agree with draw_own(). The key holds nothing of a material or the time, so
  // a caster missed here would leave its layer unchanged while its shader moves on.
  if (const auto* shm = dynamic_cast<const ShaderMaterial*>(c.material))
    return shm->shader() && shm->shader()->mode() == ShaderMode::Spatial &&
           programs.caster(*shm->shader(), shm->shader())->ok;
  const auto* sm = dynamic_cast<const StandardMaterial*>(c.material);
  return sm && (sm->transparency == Transparency::AlphaScissor || sm->transparency == Transparency::AlphaHash);
}

// The surface a caster draws into a map of the light with `mask`, uploaded
// on first use; null when it draws nothing there.
const GpuSurface* caster_surface(const ShadowCaster& c, std::uint32_t mask, Resources& res) {
  if (!(c.layers & mask)) return nullptr;
  const GpuMesh* gm = res.mesh(c.mesh);
  if (!gm || c.surface < 0 || std::size_t(c.surface) >= gm->surfaces.size()) return nullptr;
  const GpuSurface& s = gm->surfaces[std::size_t(c.surface)];
  // Lines and points cast nothing; only triangle surfaces are drawn into a map.
  return s.vao && s.mode == GL_TRIANGLES ? &s : nullptr;
}

}  // namespace

// Uses the same test as the drawing itself, so the cost matches the number of draws for one layer.
int ShadowMaps::caster_draws(const DrawList& list, std::uint32_t mask, Resources& res) {
  int n = 0;
  for (const ShadowCaster& c : list.casters)
    if (caster_surface(c, mask, res)) ++n;
  return n;
}

// Lists everything that decides what a layer looks like: its matrix and each caster's mesh, pose
// and instances. The bytes are compared whole, not hashed, so two different scenes cannot be
// mistaken for each other. An empty key means the layer must not be kept.
std::vector<std::byte> ShadowMaps::layer_key(const DrawList& list, const ShadowMap& map, int layer,
                                             const glm::mat4& clip, Resources& res, ProgramCache& programs) const {
  std::vector<std::byte> key;
  key.reserve(64 + list.casters.size() * 96);
  put_bytes(key, size_);
  put_bytes(key, layer);
  put_bytes(key, clip);
  const std::uint32_t mask = list.lights[std::size_t(map.light)].cull_mask;
  for (const ShadowCaster& c : list.casters) {
    if (!caster_surface(c, mask, res)) continue;
    if (draws_own_shadow(c, programs)) return {};
    put_bytes(key, c.mesh->id());
    // The version goes in beside the id so that an edit to the same mesh also changes the key.
    put_bytes(key, c.mesh->version());
    put_bytes(key, c.surface);
    put_bytes(key, c.lod);
    put_transform(key, c.transform);
    if (c.bone_count > 0) {
      // Bones outside the list cannot be recorded, so the layer gets no key and is drawn whenever
      // it may be.
      if (c.first_bone < 0 || std::size_t(c.first_bone) + std::size_t(c.bone_count) > list.bones.size()) return {};
      for (int b = 0; b < c.bone_count; ++b) put_transform(key, list.bones[std::size_t(c.first_bone + b)]);
    }
    if (c.blend_weight_count > 0) {
      // A negative start wraps round in this sum; the sign test on the next line rejects it before
      // the span is taken.
      const std::size_t end = std::size_t(c.first_blend_weight) + std::size_t(c.blend_weight_count);
      if (c.first_blend_weight < 0 || end > list.blend_weights.size()) return {};
      put_floats(key, std::span(list.blend_weights).subspan(std::size_t(c.first_blend_weight),
                                                            std::size_t(c.blend_weight_count)));
    }
    if (c.multimesh) {
      put_bytes(key, c.multimesh->stride());
      put_floats(key, c.multimesh->draw_buffer());
    }
    // Marks the caster's end, so that two lists never run together alike.
    put_bytes(key, std::uint32_t(0xCA57E4D5u));
  }
  return key;
}

// Brings one layer up to date. True means the layer holds the current drawing, kept or new; false
// means it is out of date and may_draw forbade drawing it.
bool ShadowMaps::draw_casters(const DrawList& list, const ShadowMap& map, int layer, const glm::mat4& view,
                              const glm::mat4& clip, Resources& res, const CasterSources& sources, bool may_draw) {
  // A layer that would be drawn as it is keeps its drawing: most frames
  // move nothing that casts, and the casters are a full second pass over
  // the scene's geometry.
  std::vector<std::byte> key = layer_key(list, map, layer, clip, res, sources.programs);
  if (held_.size() < std::size_t(layers_)) held_.resize(std::size_t(layers_));
  std::vector<std::byte>& held = held_[std::size_t(layer)];
  // An empty key must be ruled out first, as it would equal the empty entry of a layer never
  // drawn.
  if (!key.empty() && key == held) return true;
  if (!may_draw) return false;
  // An empty key is stored as well, so a layer with casters that draw themselves finds no match
  // next time.
  held = std::move(key);
  ++layers_drawn_;
  // With this one layer attached, the clear and the draws leave the others untouched.
  glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depth_, 0, layer);
  glClear(GL_DEPTH_BUFFER_BIT);
  GlState& state = sources.state;
  state.use_program(program_);
  glUniformMatrix4fv(loc_light_, 1, GL_FALSE, &clip[0][0]);
  ++stamp_;
  bool plain = true;  // the plain program is bound
  const std::uint32_t mask = list.lights[std::size_t(map.light)].cull_mask;
  for (const ShadowCaster& c : list.casters) {
    const GpuSurface* surface = caster_surface(c, mask, res);
    if (!surface) continue;
    const GpuSurface& s = *surface;
    glm::mat4 model(1.0f);
    // The basis columns get w = 0 and the origin w = 1, so translation acts on points only.
    for (int col = 0; col < 3; ++col) model[col] = Vec4(c.transform.basis[col], 0.0f);
    model[3] = Vec4(c.transform.origin, 1.0f);
    if (draw_own(list, c, s, model, view, clip, res, sources)) {
      plain = false;
      continue;
    }
    // Switches back only after a caster has used its own program. The light's matrix need not be
    // set again, because uniforms stay with their program.
    if (!plain) state.use_program(program_);
    plain = true;
    glUniformMatrix4fv(loc_model_, 1, GL_FALSE, &model[0][0]);
    bind_bones(res.bone_texture(), 0, loc_bone_base_, loc_bone_count_, {c.first_bone, c.bone_count}, state);
    bind_caster_blend(s, res, {c.first_blend_weight, c.blend_weight_count}, state);
    triangles_drawn_ += triangles_of(s, c.lod) * std::max(draw_geometry(s, c.multimesh, res, c.lod, state), 1);
  }
  return true;
}

// Needs the plain program bound, as loc_blend_ belongs to it. The units 1 and 2 are the ones
// ensure() gave its samplers.
void ShadowMaps::bind_caster_blend(const GpuSurface& s, Resources& res, const DrawItemBlend& blend,
                                   GlState& state) const {
  const GLuint weights = res.blend_weight_texture();
  // Without weights or deltas the count is 0 and the shape stays as it is. Ten weights on a
  // surface with four shapes give 4, so the shader never reads past the deltas.
  const GLint count = weights && s.blend_texture ? std::min(blend.count, s.blend_shapes) : 0;
  state.bind_texture(1, GL_TEXTURE_BUFFER, s.blend_texture);
  state.bind_texture(2, GL_TEXTURE_BUFFER, weights);
  // The vector form: Mesa's GL thread waits on glUniform3i, carrying out
  // on this thread every draw queued before it.
  const GLint values[3] = {count > 0 ? blend.first : 0, count, s.vertices};
  glUniform3iv(loc_blend_, 1, values);
}

// Draws a caster whose material changes its outline, with a shader of its own. False means nothing
// was drawn and the plain program has to do it, which also covers a shader that failed to build.
bool ShadowMaps::draw_own(const DrawList& list, const ShadowCaster& c, const GpuSurface& s, const glm::mat4& model,
                          const glm::mat4& view, const glm::mat4& clip, Resources& res, const CasterSources& sources) {
  const auto* shm = dynamic_cast<const ShaderMaterial*>(c.material);
  const auto* sm = dynamic_cast<const StandardMaterial*>(c.material);
  Program* p = nullptr;
  ShaderParams values;  // a standard material's
  if (shm && shm->shader() && shm->shader()->mode() == ShaderMode::Spatial) {
    p = sources.programs.caster(*shm->shader(), shm->shader());
  } else if (sm && (sm->transparency == Transparency::AlphaScissor || sm->transparency == Transparency::AlphaHash)) {
    // Only a cut-out changes the plain shape's shadow.
    p = sources.programs.builtin_caster(standard_material_variant(*sm), [sm] { return standard_material_code(*sm); });
    standard_material_values(*sm, values);
  }
  if (!p || !p->ok) return false;
  GlState& state = sources.state;
  state.use_program(p->id);
  FrameUniforms f;
  // The light is the camera: the shader's view built-ins are its.
  f.view = view;
  f.inv_view = glm::inverse(view);
  // clip is projection * view, so multiplying by the inverse view leaves the projection alone.
  f.projection = clip * f.inv_view;
  f.inv_projection = glm::inverse(f.projection);
  f.size = Vec2(float(size_));
  f.time = sources.time;
  // An orthographic matrix has 1 in this corner, a perspective one has 0.
  f.orthogonal = f.projection[3][3] == 1.0f;
  sources.frame.bind(f, sources.state);
  glUniformMatrix4fv(p->model, 1, GL_FALSE, &model[0][0]);
  const glm::mat3 m3(model);
  // These cross products are the inverse transpose times the determinant, found without a
  // division, so a scale of zero does no harm. A scale of (2, 1, 1) gives (1, 2, 2): the right
  // direction, but not unit length.
  const glm::mat3 normal(glm::cross(m3[1], m3[2]), glm::cross(m3[2], m3[0]), glm::cross(m3[0], m3[1]));
  glUniformMatrix3fv(p->model_normal, 1, GL_FALSE, &normal[0][0]);
  // The maps being drawn cannot be read while they are: the program sees none.
  if (p->shadow_unit >= 0) {
    if (!empty_) empty_ = depth_array(1, 1, state);
    state.bind_texture(p->shadow_unit, GL_TEXTURE_2D_ARRAY, empty_);
    // A sampler object would override the texture's own compare settings, so none may stay bound
    // on this unit.
    state.bind_sampler(p->shadow_unit, 0);
  }
  bind_bones(res.bone_texture(), p->bones_unit, p->bone_base, p->bone_count, {c.first_bone, c.bone_count}, state);
  const ShaderParams* instance = c.instance_params;
  const ShaderParams& globals = sources.globals;
  set_declared_uniforms(
      *p,
      [shm, &values, instance, &globals](const ShaderUniform& u) -> ShaderValue {
        // A material's values come from the ShaderMaterial if there is one, otherwise from the
        // standard material's table. A name found nowhere, or an instance without parameters,
        // yields an empty ShaderValue.
        if (u.scope == UniformScope::Material && shm) return shm->get_parameter(u.name);
        const ShaderParams* from = u.scope == UniformScope::Instance ? instance
                                   : u.scope == UniformScope::Global ? &globals
                                                                     : &values;
        if (!from) return ShaderValue();
        auto it = from->find(u.name);
        return it == from->end() ? ShaderValue() : it->second;
      },
      SamplerSources{res, sources.targets, list.view.viewport, nullptr, list.view.anisotropy, state});
  bind_vertex_channels(*p, s, res, {c.first_blend_weight, c.blend_weight_count}, state);
  triangles_drawn_ += triangles_of(s, c.lod) * std::max(draw_geometry(s, c.multimesh, res, c.lod, state), 1);
  return true;
}

// Builds the plain program on first use and replaces the texture when it has too few layers or
// another size. False makes draw() leave every light without a map.
bool ShadowMaps::ensure(int layers, int size, GlState& state) {
  if (!program_) {
    std::string why;
    const std::string vertex = std::string(kCasterInputs) + skinning_glsl() + blend_shapes_glsl() + kCasterMain;
    program_ = link_glsl(vertex.c_str(), kCasterFragment, why);
    if (!program_) {
      log::error("GL backend: the shadow caster shader failed: %s", log::escape(why).c_str());
      return false;
    }
    loc_model_ = glGetUniformLocation(program_, "orv_model");
    loc_light_ = glGetUniformLocation(program_, "orv_light");
    loc_bone_base_ = glGetUniformLocation(program_, "orv_bone_base");
    loc_bone_count_ = glGetUniformLocation(program_, "orv_bone_count");
    loc_blend_ = glGetUniformLocation(program_, "orv_blend");
    // glUniform1i acts on the program in use, so this must come before the sampler units are set.
    // They hold for the program's life and need no setting per draw.
    state.use_program(program_);
    glUniform1i(glGetUniformLocation(program_, "orv_bones"), 0);
    glUniform1i(glGetUniformLocation(program_, "orv_blend_deltas"), 1);
    glUniform1i(glGetUniformLocation(program_, "orv_blend_weights"), 2);
  }
  if (!fbo_) state.make_names(glGenFramebuffers, 1, &fbo_);
  if (depth_ && layers <= layers_ && size == size_) return true;
  std::unique_ptr<Ahead> ahead = take_ahead();
  if (depth_) state.delete_textures(1, &depth_);
  held_.clear();  // a new texture holds no drawing yet
  owners_.clear();
  // The count only grows: after 7 layers, a drawing that needs 2 keeps 7, so lights coming and
  // going do not remake the texture.
  layers_ = std::max(layers, layers_);
  size_ = size;
  // Compared with the count as just raised. A texture made ahead for another size or too few
  // layers is deleted below and a new one made here.
  if (ahead && ahead->texture && ahead->size == size && ahead->layers >= layers_) {
    depth_ = ahead->texture;
    layers_ = ahead->layers;
    ++made_ahead_;
  } else {
    if (ahead && ahead->texture) glDeleteTextures(1, &ahead->texture);
    depth_ = depth_array(size_, layers_, state);
    ++made_drawing_;
  }
  state.bind_framebuffer(GL_FRAMEBUFFER, fbo_);
  // There is no colour attachment, and in GL 3.3 a draw or read buffer that names a missing one
  // makes the framebuffer incomplete.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  // Layer 0 is attached only for the completeness check; draw_casters() attaches the layer it
  // needs.
  glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depth_, 0, 0);
  hand_over();
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  state.bind_framebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) log::warn("GL backend: shadow maps of %d texels are not available; nothing casts a shadow", size_);
  return complete;
}

// Null for a light without a map and for one whose map is still being filled. The pointer holds
// until the next draw() or release() changes maps_.
const ShadowMap* ShadowMaps::map_of(int light) const {
  for (const ShadowMap& m : maps_)
    if (m.light == light) return &m;
  return nullptr;
}

// Gives a one-texel array when there are no maps, so a shader that declares the sampler always has
// a texture of the right kind bound.
GLuint ShadowMaps::texture(GlState& state) {
  if (depth_ && !maps_.empty()) return depth_;
  if (!empty_) empty_ = depth_array(1, 1, state);
  return empty_;
}

// Needs the context current. The texture made ahead goes first, which also waits for the worker.
void ShadowMaps::release() {
  if (std::unique_ptr<Ahead> ahead = take_ahead(); ahead && ahead->texture) glDeleteTextures(1, &ahead->texture);
  if (program_) glDeleteProgram(program_);
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  GLuint texs[] = {depth_, empty_};
  // GL ignores the name 0, so textures that were never made need no test.
  glDeleteTextures(2, texs);
  maps_.clear();
  fbo_ = depth_ = empty_ = program_ = 0;
  loc_model_ = loc_light_ = loc_bone_base_ = loc_bone_count_ = -1;
  // With the counts at zero, a later ensure() sizes the texture by what it needs then, not by the
  // old layer count.
  layers_ = size_ = 0;
  held_.clear();
  owners_.clear();
  used_.clear();
  coming_ = 0;
}

}  // namespace orv::gl
