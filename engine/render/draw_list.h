#pragma once

// The flat list a renderer draws one view from. The scene builds one per
// viewport and frame (culled, lit and sorted on the CPU); a backend draws its
// items in order and never sees a node.
//
// A list borrows: materials and instance values point into the scene's
// objects and stay valid only until the backend's draw returns. Meshes,
// multimeshes and fonts are shared, so a backend may key its GPU copies on
// them. Data of varying size that a later kind of draw needs (bone matrices,
// blend-shape weights, canvas commands) goes into arrays of the list that
// items index, so an item stays one flat record; a second eye adds a camera
// to the view, not items.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/core/object.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/canvas_geometry.h"
#include "engine/render/draw_state.h"
#include "engine/render/environment.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_value.h"

namespace orv {

// Lights one draw takes into account: directional ones first, then the
// nearest of the others.
inline constexpr int kMaxLightsPerDraw = 8;

using ShaderParams = std::map<std::string, ShaderValue, std::less<>>;

enum class LightKind { Directional, Omni, Spot, Area };

// How a light's shadow is made and read. Every kind casts one; an area
// light's is seen from its rectangle's centre, its edge softened by the
// rectangle's size. Lengths in texels are of the light's shadow
// map where the surface is, so they follow the map's sharpness.
struct DrawShadow {
  bool enabled = false;
  // Texels the compared depth moves toward the light, against acne on
  // surfaces that face it.
  float bias = 0.1f;
  // Texels the looked-up point moves out along the surface normal, more the
  // more the surface turns from the light.
  float normal_bias = 1.0f;
  // How much of the light a full shadow takes away, 0..1.
  float opacity = 1.0f;
  // Radius of the soft edge in texels (0: the hardware's own 2 x 2 filter).
  float blur = 1.0f;
  // Directional: metres from the camera beyond which nothing is shadowed.
  float max_distance = 100.0f;
};

// A light that lights surfaces of the view, in world space.
struct DrawLight {
  // The light node it comes from: its shadow map follows it from one
  // drawing to the next.
  ObjectId source = kNoObject;
  LightKind kind = LightKind::Directional;
  Vec3 position{0.0f};
  // The way the light travels (its -z), unit length.
  Vec3 direction{0.0f, 0.0f, -1.0f};
  // Linear rgb times energy; negative for a light that darkens.
  Vec3 radiance{1.0f};
  float specular = 0.5f;
  float range = 5.0f;  // metres, at least 1e-4
  float attenuation = 1.0f;
  float spot_angle = 45.0f;  // degrees from the axis to the cone's edge
  float spot_attenuation = 1.0f;
  // Metres, the emitter's radius (0 a point): a larger light casts a softer
  // shadow edge.
  float size = 0.0f;
  // Area: from the rectangle's centre to the middle of its right (+x) and
  // top (+y) side, world; it faces `direction`. Zero for the other kinds.
  Vec3 area_right{0.0f};
  Vec3 area_up{0.0f};
  std::uint32_t cull_mask = 0xFFFFFFFFu;  // render layers it lights
  // What its radiance is multiplied by where it lights fog volumes.
  float fog_energy = 1.0f;
  DrawShadow shadow;
  // Spot: the picture it projects across its cone (its top toward world
  // up, or +x for a light pointing straight up or down). Omni: a panorama
  // wrapped around it, as a sky's is around the eye: its middle along the
  // light's -z, its left edge behind it, its top row toward the light's
  // `up`. Null for none.
  std::shared_ptr<Texture> projector;
  // The light's +y, world, unit length (which way an omni light's panorama
  // stands).
  Vec3 up{0.0f, 1.0f, 0.0f};
};

// One surface that casts shadows, drawn depth-only into the map of every
// shadowed light whose cull mask meets its layers. Casters are not culled by
// the view: a thing out of sight still darkens what is in it.
struct ShadowCaster {
  ObjectId source = kNoObject;
  std::shared_ptr<Mesh> mesh;
  int surface = 0;
  // Instanced when set, as a surface item is.
  std::shared_ptr<MultiMesh> multimesh;
  Transform3D transform;  // model to world
  std::uint32_t layers = 1;
  Aabb bounds;  // world
  // Skinned and blended on the GPU, as a surface item is.
  int first_bone = 0;
  int bone_count = 0;
  int first_blend_weight = 0;
  int blend_weight_count = 0;
  // The level of detail drawn into the maps, an index into the surface's
  // lods; -1 for all of it.
  int lod = -1;
  // The material that draws the surface: a shader material's own code shapes
  // the shadow (its vertices and what it discards). Null: the plain shape.
  const Material* material = nullptr;
  // The node's `instance uniform` values that code reads; null for none.
  const ShaderParams* instance_params = nullptr;
};

// A reflection probe: captured into a cube map from `position`, it gives
// the specular reflections of surface items that name it.
struct DrawProbe {
  ObjectId source = kNoObject;
  Vec3 position{0.0f};  // where it captures from, world
  Aabb box;             // world, axis-aligned
  bool box_projection = false;
  bool interior = false;
  float intensity = 1.0f;
  float blend_distance = 1.0f;
  std::uint32_t cull_mask = 0xFFFFFFFFu;  // layers it captures
  // Captured again when this changes, or every drawing when `always`.
  std::uint64_t serial = 0;
  bool always = false;
  // Faces captured a drawing while a capture runs (see ReflectionProbe).
  int faces_per_frame = 6;
  // What it captures is drawn with its lights' shadows.
  bool shadows = true;
  // Surfaces that reflect it take `ambient` (linear light) in place of the
  // view's ambient light when `own_ambient`.
  bool own_ambient = false;
  Vec3 ambient{0.0f};
};

enum class FogShape { Box, Ellipsoid };

// A fog volume of the view: drawn after the opaque items over what lies
// behind it, up to the first opaque surface along each pixel's ray.
struct DrawFogVolume {
  ObjectId source = kNoObject;
  FogShape shape = FogShape::Box;
  // Its space to world; the volume spans `size` about its origin there.
  Transform3D transform;
  Vec3 size{2.0f};  // metres, in its space
  // A FogMaterial, or a shader material whose shader is of the fog dialect.
  const Material* material = nullptr;
  std::uint32_t layers = 1;
  // Indices into DrawList::lights of the lights that light it, picked as
  // an item's are (directional ones first, then the nearest), leaving out
  // those with no fog energy.
  int light_count = 0;
  std::array<std::uint16_t, kMaxLightsPerDraw> lights{};
};

// A directional light as the sky shows it.
struct SkyLight {
  Vec3 toward{0.0f, 0.0f, 1.0f};  // world direction toward the light, unit length
  Vec3 color{1.0f};               // linear rgb
  float energy = 1.0f;
};

// Glyph quads of one label on one atlas page, in the label's plane (x right,
// y up, metres).
struct TextRun {
  struct Quad {
    Vec2 position{0.0f};  // lower left corner
    Vec2 size{0.0f};
    Vec2 uv0{0.0f};  // atlas corner at the quad's upper left (0..1, v down)
    Vec2 uv1{0.0f};  // atlas corner at the lower right
  };
  std::shared_ptr<Font> font;
  int page = 0;
  std::vector<Quad> quads;
};

// How a text item draws its run.
struct TextStyle {
  BillboardMode billboard = BillboardMode::Disabled;
  bool shaded = false;
  TextureFilter filter = TextureFilter::Linear;
  Color color{1, 1, 1, 1};  // sRGB
  // The distance-field value where the glyph's coverage ends (0.5: the outline).
  float edge = 0.5f;

  bool operator==(const TextStyle&) const = default;
};

enum class DrawKind {
  Surface,  // one surface of a mesh, once or once per instance of a multimesh
  Text,     // a label's glyphs of one atlas page
};

struct DrawItem {
  DrawKind kind = DrawKind::Surface;
  // The node drawn; one node may give several items (surfaces, passes).
  ObjectId source = kNoObject;

  // Surface: the mesh and its surface index; instanced when a multimesh is set
  // (its mesh is `mesh`, drawn `multimesh->draw_count()` times).
  std::shared_ptr<Mesh> mesh;
  int surface = 0;
  // Surface: the level of detail drawn, an index into the surface's lods;
  // -1 for the full surface.
  int lod = -1;
  std::shared_ptr<MultiMesh> multimesh;
  // Surface: the material of this pass (a next pass is an item of its own).
  const Material* material = nullptr;
  // Surface: skinned in the backend's vertex stage when `bone_count` > 0, by
  // the `bone_count` entries of DrawList::bones from `first_bone` (one per
  // bind of the skin, indexed by the surface's bone indices). The mesh then
  // holds the vertices before skinning.
  int first_bone = 0;
  int bone_count = 0;
  // Surface: blended in the backend's vertex stage when `blend_weight_count`
  // > 0, by that many entries of DrawList::blend_weights from
  // `first_blend_weight` (one per blend shape of the mesh, in its order).
  // The mesh then holds the vertices before blending.
  int first_blend_weight = 0;
  int blend_weight_count = 0;

  // Text: the glyphs and how they look.
  std::shared_ptr<const TextRun> text;
  TextStyle text_style;

  // The node's `instance uniform` values; null when it has none.
  const ShaderParams* instance_params = nullptr;
  // Model to world.
  Transform3D transform;
  DrawState state;
  std::uint32_t layers = 1;
  // Higher draws later (on top), -128..127: among transparent items, and
  // among opaque ones for a backend that does not draw them in list order.
  int priority = 0;
  // The material pass over its surface: 0 for the surface's material, one
  // more for each next pass and overlay pass after it. A later pass draws
  // over an earlier one at the same depth, so it is drawn after it.
  int pass = 0;
  // Metres from the camera plane to the centre of the bounds (positive in front).
  float depth = 0.0f;
  // The list is in ascending key order; the scene makes the key.
  std::uint64_t sort_key = 0;
  // Building order, which settles equal keys.
  int order = 0;
  // Indices into DrawList::lights.
  int light_count = 0;
  std::array<std::uint16_t, kMaxLightsPerDraw> lights{};
  // Index into DrawList::probes of the probe it reflects; -1 for none.
  int probe = -1;
  // Items of several nodes drawn as one: their ids are the run of
  // DrawList::batched from `first_batched`. Zero for an item of one node.
  int first_batched = 0;
  int batched_count = 0;
};

// What the view is seen from.
struct DrawCamera {
  glm::mat4 view{1.0f};  // world to camera
  glm::mat4 projection{1.0f};
  Vec3 position{0.0f};  // world
  bool orthogonal = false;
  std::uint32_t cull_mask = 0xFFFFFFFFu;
  // An eye of a stereo view: where it sits from the view's centre, in the
  // centre's camera space (what EYE_OFFSET reads), and its index (VIEW_INDEX).
  Vec3 eye_offset{0.0f};
  int view_index = 0;
};

// Where a view blurs, in metres from its camera along the view: farther
// than `far_distance`, and nearer than `near_distance`, reaching the full
// blur over their transitions. `amount` scales the widest blur.
struct DrawDepthOfField {
  bool far_enabled = false;
  float far_distance = 10.0f;
  float far_transition = 5.0f;
  bool near_enabled = false;
  float near_distance = 2.0f;
  float near_transition = 1.0f;
  float amount = 0.0f;

  bool blurs() const { return (far_enabled || near_enabled) && amount > 0.0f; }
};

struct DrawView {
  ObjectId viewport = kNoObject;
  std::string name;  // the viewport's, for log lines
  bool main = false;
  Vec2i size{0, 0};
  int msaa = 0;  // samples: 0, 2, 4 or 8
  // Samples a mipmapped texture asking for anisotropic filtering takes
  // along the direction it shrinks most: 1 (none), 2, 4, 8 or 16.
  int anisotropy = 1;
  // Whether the drawing's CPU and GPU times are wanted.
  bool measure_time = false;
  // The viewport's clear colour, and what the target is cleared to: the
  // environment's colour background when it has one, alpha 0 when the
  // background is transparent.
  Color clear_color{0, 0, 0, 1};
  Color background{0, 0, 0, 1};
  bool transparent_background = false;
  std::shared_ptr<Environment> environment;  // null: none
  // The camera attributes' factor on the environment's exposure.
  float exposure_multiplier = 1.0f;
  // The camera attributes' depth of field.
  DrawDepthOfField depth_of_field;
  // None: the view has no camera and is only cleared.
  std::optional<DrawCamera> camera;
  // A stereo view's eyes, left first, each drawn into its own side-by-side
  // half of the target from the same items; empty for one view. `camera`
  // is then the centre, which culls and sorts.
  std::vector<DrawCamera> eyes;
};

struct DrawList {
  DrawView view;
  // Lights of surfaces, in the world's order (items index them).
  std::vector<DrawLight> lights;
  // Reflection probes of the world, in its order.
  std::vector<DrawProbe> probes;
  // Directional lights the sky shows, in the world's order.
  std::vector<SkyLight> sky_lights;
  // In drawing order: the first `opaque_count` are opaque, the rest transparent.
  std::vector<DrawItem> items;
  std::size_t opaque_count = 0;
  // Fog volumes in the view, in the world's order.
  std::vector<DrawFogVolume> fog_volumes;
  // What casts shadows, in building order; empty when no light casts one.
  std::vector<ShadowCaster> casters;
  // Bind transforms of skinned items and casters (joint's global pose times
  // its inverse bind, in the mesh's space), each skin's run in bind order.
  std::vector<Transform3D> bones;
  // Blend-shape weights of blended items and casters, each mesh's run in
  // the order of its blend shapes.
  std::vector<float> blend_weights;
  // The nodes of batched items (see DrawItem::first_batched).
  std::vector<ObjectId> batched;
  // Geometry nodes left out because they were outside the view or its range.
  int culled = 0;
  // A 2D view's controls, drawn over the 3D passes in their order.
  CanvasGeometry canvas;

  // Empties the list, keeping its storage.
  void clear();
};

}  // namespace orv
