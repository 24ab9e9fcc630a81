#pragma once

// Internal to the backend: the shadow maps of one view's shadowed lights,
// drawn from the list's casters before the view itself.

#include <epoxy/gl.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/gl/detail/gl_context.h"
#include "engine/gl/detail/gl_frame_block.h"
#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_resources.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

// Layers the maps of these lights would take at most (the first
// kMaxShadowMaps that cast, kMaxShadowLayers in all).
int shadow_layers_for(const std::vector<DrawLight>& lights);

// Lights of one view that get a shadow map: directional ones first, then
// spots, area lights and omni lights, in the list's order. An area light's
// map is a spot's, from the rectangle's centre over 85 degrees about its
// facing.
inline constexpr int kMaxShadowMaps = 4;
// An omni light's map is a cube: six layers, +x, -x, +y, -y, +z, -z, each a
// 90 degree view from the light (the lighting model picks the face).
inline constexpr int kOmniFaces = 6;
// Layers of all maps together, which bounds their memory (a light whose map
// would pass it casts no shadow).
inline constexpr int kMaxShadowLayers = 10;
// Caster draws a drawing spends on maps that were not in use the drawing
// before (lights coming into view): a room of many shadowed lights shown at
// once would otherwise draw every caster into every one of their layers in
// one frame. Layers past it follow over the next drawings (one at least each
// time); a map lights with its shadow once all its layers are drawn, and
// unshadowed until then.
inline constexpr int kNewCasterDrawsPerDrawing = 256;

// Where one light's map lies in the world.
struct ShadowProjection {
  // World to the map: x and y across it and the depth, each 0..1 inside.
  glm::mat4 world_to_map{1.0f};
  // Metres one texel spans: `texel` everywhere (directional), plus
  // `texel_per_metre` for each metre from the light (spot).
  float texel = 0.0f;
  float texel_per_metre = 0.0f;
  // Omni: world to the light's place (a translation); each face adds its view.
  int faces = 1;
  float near = 0.0f, far = 0.0f;
};

// World to a spot light's cone (an area light's: see kMaxShadowMaps): x
// and y across it and the depth, 0..1 inside (the map of its shadow, and
// where a spot's picture lies).
glm::mat4 spot_cone_map(const DrawLight& l);

// The view from `eye` through face `face` of a cube (+x, -x, +y, -y, +z,
// -z), each with its up as cube lookups address the faces.
glm::mat4 cube_face_view(int face, const Vec3& eye);

// Clip space of face `face` of an omni light's cube, from the light's place.
glm::mat4 omni_face_clip(int face, float near, float far);

// The map of light `light` of the list at `size` texels square, or none
// when nothing it lights casts a shadow that the view could show. A
// directional map covers the casters' shadows within the light's
// `max_distance` of the camera; a spot map is the cone itself.
std::optional<ShadowProjection> shadow_projection(const DrawList& list, int light, int size);

struct ShadowMap {
  int light = -1;  // index into DrawList::lights
  int layer = 0;   // of the maps' array texture
  ShadowProjection projection;
};

// What a shader material's own caster program reads besides the list: the
// values of global uniforms, TIME, and other views' drawings it samples.
struct CasterSources {
  ProgramCache& programs;
  const ShaderParams& globals;
  const Targets& targets;
  FrameBlock& frame;  // the light's view, for casters' own code
  GlState& state;     // what the maps' drawing sets goes through it
  float time = 0.0f;  // seconds, as the colour pass has it
};

// The depth maps, one layer of a 2D array texture each, compared on lookup
// (a sampler2DArrayShadow). Every call expects the backend's context to be
// current.
class ShadowMaps {
 public:
  ShadowMaps() = default;
  ~ShadowMaps();
  ShadowMaps(const ShadowMaps&) = delete;
  ShadowMaps& operator=(const ShadowMaps&) = delete;

  // Draws the maps the list's lights need, at `size` texels square (0: none).
  // A caster with a shader material is drawn by that shader's caster
  // program, from the light as its camera; others by one plain program.
  // Leaves the framebuffer unbound.
  void draw(const DrawList& list, Resources& res, int size, const CasterSources& sources);
  // Starts making, on a thread of its own with a context from `shared`
  // (sharing the backend's objects), a texture of `layers` layers at `size`
  // texels square, when the one held is smaller: the drawing that first
  // needs them takes it instead of making one while the frame waits (the
  // software driver clears some 16 MB a layer). Nothing when `shared` makes
  // no context; a drawing that comes first waits for the texture.
  void reserve(int layers, int size, const std::function<std::unique_ptr<GlContext>()>& shared);
  // Textures of the maps made by the drawing itself, and made ahead.
  int textures_made_drawing() const { return made_drawing_; }
  int textures_made_ahead() const { return made_ahead_; }
  // The layers the texture held now (or being made ahead) has.
  int layers_held() const { return ahead_ ? std::max(layers_, ahead_->layers) : layers_; }
  // The map of that light in the last drawing; null without one (a map
  // still being drawn over drawings has none yet).
  const ShadowMap* map_of(int light) const;
  int count() const { return int(maps_.size()); }
  // Maps the last drawing left for later drawings to finish.
  int maps_coming() const { return coming_; }
  // Layers whose casters the last call drew again; the others kept what an
  // earlier call drew, since nothing they show had changed.
  int layers_drawn() const { return layers_drawn_; }
  // Triangles those layers' casters made (every instance's, at the level
  // of detail each caster asked for).
  int triangles_drawn() const { return triangles_drawn_; }
  int size() const { return size_; }
  // The bytes of the maps' texture (4 a texel), every layer.
  long long bytes() const { return depth_ ? 4LL * size_ * size_ * layers_ : 0; }
  // The maps' texture, always one that a shadow sampler can read.
  GLuint texture(GlState& state);
  void release();

 private:
  bool ensure(int layers, int size, GlState& state);
  // Everything a layer's drawing depends on, byte for byte; empty when it
  // depends on more than the list says (a shader's own code may read the
  // time or other views, a material's values may change in place).
  std::vector<std::byte> layer_key(const DrawList& list, const ShadowMap& map, int layer, const glm::mat4& clip,
                                   Resources& res, ProgramCache& programs) const;
  // `view` is the light's (world to its camera), `clip` world to clip space.
  // Draws the layer unless it holds that drawing already, or, without
  // `may_draw`, leaves it as it is; whether it holds the drawing now.
  bool draw_casters(const DrawList& list, const ShadowMap& map, int layer, const glm::mat4& view,
                    const glm::mat4& clip, Resources& res, const CasterSources& sources, bool may_draw = true);
  // Draws a layer of a light with `mask` makes, one a caster.
  static int caster_draws(const DrawList& list, std::uint32_t mask, Resources& res);
  // Face `face` of map `m` (its layer m.layer + face).
  bool draw_face(const DrawList& list, const ShadowMap& m, int face, Resources& res, const CasterSources& sources,
                 bool may_draw);
  // Draws one caster with its shader's caster program; false when it has
  // none that works (the plain program draws it then).
  // The plain caster program's blend shapes for one caster (units 1 and 2).
  void bind_caster_blend(const GpuSurface& s, Resources& res, const DrawItemBlend& blend, GlState& state) const;
  bool draw_own(const DrawList& list, const ShadowCaster& c, const GpuSurface& s, const glm::mat4& model,
                const glm::mat4& view, const glm::mat4& clip, Resources& res, const CasterSources& sources);

  // A texture being made ahead (see reserve).
  struct Ahead {
    int layers = 0, size = 0;
    GLuint texture = 0;
    std::thread worker;
  };
  // The texture made ahead, its maker done; null when none was reserved.
  std::unique_ptr<Ahead> take_ahead();

  std::unique_ptr<Ahead> ahead_;
  int made_drawing_ = 0, made_ahead_ = 0;
  std::vector<ShadowMap> maps_;
  GLuint fbo_ = 0, depth_ = 0, empty_ = 0;
  GLuint program_ = 0;
  GLint loc_model_ = -1, loc_light_ = -1, loc_bone_base_ = -1, loc_bone_count_ = -1, loc_blend_ = -1;
  int layers_ = 0, size_ = 0;
  int layers_drawn_ = 0;
  int triangles_drawn_ = 0;
  // What each layer of the texture holds now (see layer_key).
  std::vector<std::vector<std::byte>> held_;
  // Which map last drew each layer, as its light's node, first layer and
  // faces: a map not in use the drawing before is used once all its layers
  // are its.
  struct Owner {
    ObjectId light = kNoObject;
    int layer = -1, faces = 0;
    bool operator==(const Owner&) const = default;
  };
  static Owner owner_of(const DrawList& list, const ShadowMap& m) {
    return {list.lights[std::size_t(m.light)].source, m.layer, m.projection.faces};
  }
  // Layers for `maps` (their projections chosen): a map in use (in `used`)
  // keeps the layers it had, so a light coming into view before it in the
  // list does not move it; the others take the first free ones. The layers
  // needed.
  static int place(std::vector<ShadowMap>& maps, const DrawList& list, const std::vector<Owner>& used);
  std::vector<Owner> owners_;
  std::vector<Owner> used_;  // the maps the last drawing used
  int coming_ = 0;
  // Frame values of caster programs are set once per light and face.
  std::uint64_t stamp_ = 0;
};

}  // namespace orv::gl
