// The conservatory's furnishing and weather builders: props from the study
// library and the room's folder, candles and the lantern, plates, plants and
// cloches, the floor contact map, the rain curtains and the airborne motes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "engine/core/file_io.h"
#include "engine/math/color_codes.h"
#include "engine/math/rng.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/study_furnishings.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"

namespace orv::shell {

namespace {

// The lambda takes each byte as unsigned char because std::tolower is undefined for negative
// values, which a plain char can hold for bytes above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test has to come first: the subtraction is unsigned, so a tail longer than s would
  // wrap round to a huge offset and substr would throw.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "*" stands for any run of characters; everything else matches itself.
bool wildcard(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    // Tries each length the star could swallow, from nothing (k = 0) to the whole rest of the
    // name, so "*beaker_med" matches both "beaker_med" and "set_beaker_med" but not
    // "beaker_med_2".
    for (std::size_t k = 0; k <= name.size(); ++k)
      if (wildcard(pattern.substr(1), name.substr(k))) return true;
    return false;
  }
  // The emptiness test guards name[0] when the pattern is longer than the name. The match is
  // case-sensitive and must use up both strings.
  return !name.empty() && pattern[0] == name[0] && wildcard(pattern.substr(1), name.substr(1));
}

// Footprint of a potted prop at scale 1. The id keeps its ".glb" ending because _prop compares it
// with the full id it was called with.
struct Pot {
  const char* id;
  float radius;
};
constexpr Pot kPots[] = {{"fern_terracotta.glb", 0.09f}, {"potted_plant_02.glb", 0.128f}, {"potted_plant_04.glb", 0.055f}};

}  // namespace

// ---- Props ----------------------------------------------------------------------------------

Node3D* ConservatoryRoom::_prop(const std::string& id, const Vec3& at, float yaw, const Vec3& size,
                                const std::string& only, float pitch, float roll) {
  // The ending decides where the model comes from: "x.glb" is read from the room's asset folder
  // under that very name, any other id from the study library as models/id/id_1k.gltf.
  const bool own = ends_with(id, ".glb");
  // Each id is loaded once and then served from _models. A load that came back empty is stored as
  // well, so it isn't tried again and later calls return null straight away.
  if (!_models.contains(id)) {
    char rel[512];
    std::snprintf(rel, sizeof rel, "models/%s/%s_1k.gltf", id.c_str(), id.c_str());
    _models[id] = Geometry::load_model(own ? fs::join(_asset_dir, id) : fs::join(folders.study_library, rel));
  }
  const ModelParts& model = _models[id];
  if (model.empty()) return nullptr;
  const std::string base = own ? id.substr(0, id.size() - 4) : id;
  auto* group = add_child(std::make_unique<Node3D>(base), true);
  // Read from the right: the scale acts first, along the model's own axes, then roll, pitch and
  // yaw. Were the scale on the left, an uneven size such as the bench's would shear a turned
  // model.
  const Basis frame = Basis::from_axis_angle(Vec3(0, 1, 0), yaw) * Basis::from_axis_angle(Vec3(1, 0, 0), pitch) *
                      Basis::from_axis_angle(Vec3(0, 0, 1), roll) * Basis::from_scale(size);
  std::optional<Aabb> bounds;
  for (const ModelPart& part : model.parts) {
    // The filter sees the part name with its original case, while the exclusions below use the
    // lowered copy. An empty filter lets every part through to them.
    if (!only.empty() && !wildcard(only, part.name)) continue;
    const std::string name = lower(part.name);
    if (contains(name, "bunsen") || contains(name, "clamp") || !part.mesh) continue;
    auto* piece = group->make_child<MeshInstance>(part.name);
    piece->set_mesh(part.mesh);
    // Rotation and scale go into each piece and the group gets only a position. That is why the
    // floor feet further down carry yaw separately and multiply their offsets by frame.
    const Transform3D pose = Transform3D(frame, Vec3(0.0f)) * part.pose;
    piece->set_transform(pose);
    piece->set_gi_mode(GiMode::Disabled);
    const Aabb box = part.mesh->aabb().transformed(pose);
    bounds = bounds ? bounds->merge(box) : box;
    for (int s = 0; s < part.mesh->surface_count(); ++s)
      _finish_prop_surface(id, *piece, s, part.mesh->surface_material(s));
  }
  const Vec3 centre = bounds ? bounds->position + bounds->size * 0.5f : Vec3(0.0f);
  const float bottom = bounds ? bounds->position.y : 0.0f;
  // Shifts the group so that the kept parts are centred on at.x and at.z with their lowest point
  // on at.y: if the bounds start at -0.02 and at.y is 0.832, the group goes to 0.852. When no part
  // was kept, the bounds are unset and an empty group is returned at the given point.
  group->set_position(Vec3(at.x - centre.x, at.y - bottom, at.z - centre.z));
  // An exact comparison with zero: only a prop set down at height 0.0 leaves feet for
  // _ground_floor to stamp. One placed at 0.01 leaves none.
  if (at.y == 0.0f) {
    for (const Pot& pot : kPots)
      if (id == pot.id) _floor_feet.push_back({group, Vec3(0.0f), Vec2(pot.radius * size.x), yaw, false});
    if (id == "wooden_table_02") {
      for (const float sx : {-1.0f, 1.0f})
        for (const float sz : {-1.0f, 1.0f})
          _floor_feet.push_back({group, frame * Vec3(0.486f * sx, 0.0f, 0.271f * sz),
                                 Vec2(0.023f * size.x, 0.023f * size.z), yaw, true});
    }
  }
  return group;
}

void ConservatoryRoom::_finish_prop_surface(const std::string& id, MeshInstance& piece, int i,
                                            const std::shared_ptr<Material>& material) {
  // A cast of a null pointer gives null, so testing material afterwards is sound. A null standard
  // with a non-null material means some other kind of material, which the branches below must
  // allow for.
  auto* standard = dynamic_cast<StandardMaterial*>(material.get());
  if (!material) return;
  const std::string mname = material->resource_name();
  const std::string pname = lower(piece.name());
  // The first matching branch wins, so order matters: flames and lantern glass have to be tested
  // before the general test for transparent surfaces, which could otherwise claim them. A surface
  // that matches nothing keeps the material of its mesh.
  if (mname == "brass_candleholders_candles" && standard) {
    // Works on a duplicate because the material belongs to the mesh in _models, which later props
    // with the same id share; editing it in place would change them too.
    auto tallow = std::static_pointer_cast<StandardMaterial>(standard->duplicate());
    tallow->metallic = 0.0f;
    tallow->roughness_texture.reset();
    tallow->roughness = 0.57f;
    tallow->specular = 0.22f;
    tallow->subsurface_scattering_enabled = true;
    tallow->subsurface_scattering_strength = 0.39f;
    piece.set_surface_override_material(i, tallow);
  } else if (contains(lower(mname), "flame")) {
    // The modelled flame is hidden with zero alpha instead of being cut out, which leaves the
    // shared mesh and its surface numbering as they are. The visible flames are added by
    // _practical and _dangle.
    auto hidden = std::make_shared<StandardMaterial>();
    hidden->transparency = Transparency::Alpha;
    hidden->albedo_color = Color(1, 1, 1, 0);
    piece.set_surface_override_material(i, hidden);
  } else if (mname == "Lantern_01_brass" && standard) {
    auto brass = module_material(ConservatoryTableV4::kBrassShader);
    if (standard->albedo_texture) brass->set_parameter("patina", standard->albedo_texture);
    if (standard->normal_texture) brass->set_parameter("tool_marks", standard->normal_texture);
    if (standard->roughness_texture) brass->set_parameter("finish", standard->roughness_texture);
    brass->set_parameter("mapped_relief", 0.65f);
    brass->set_parameter("roughness", 0.7f);
    piece.set_surface_override_material(i, brass);
  } else if (mname == "Lantern_01_glass") {
    auto glass = module_material(ConservatoryTableV4::kGlassShader);
    glass->set_parameter("chimney", true);
    glass->set_parameter("optical_depth", 0.18f);
    glass->set_parameter("absorption", 0.09f);
    glass->set_parameter("distortion", 0.0012f);
    glass->set_parameter("tint", color_from_hex_or("#e7e9dc"));
    glass->set_render_priority(2);
    piece.set_surface_override_material(i, glass);
    // Records which surface holds the lens, so that other code can find it on the piece without
    // matching material names again.
    piece.set_meta("lens_slot", i);
    piece.set_cast_shadow(ShadowCasting::Off);
  } else if (standard && standard->transparency != Transparency::Disabled && !ends_with(id, ".glb")) {
    piece.set_surface_override_material(i, contains(pname, "bottle_dark") ? _amber_glass : _cloche_glass);
  } else if (standard && contains(pname, "pot") && ends_with(id, ".glb")) {
    auto ceramic = std::static_pointer_cast<StandardMaterial>(standard->duplicate());
    ceramic->metallic = 0.0f;
    ceramic->roughness_texture.reset();
    ceramic->roughness = 0.84f;
    ceramic->specular = 0.2f;
    piece.set_surface_override_material(i, ceramic);
  } else if (id == "wooden_table_02") {
    const std::string planks = fs::join(folders.study_library, "textures/brown_planks_03");
    auto bench = module_material(BenchShader);
    if (standard && standard->albedo_texture) bench->set_parameter("joinery", standard->albedo_texture);
    bench->set_parameter("timber", std::shared_ptr<Texture>(load_texture_cached(fs::join(planks, "diffuse.jpg"))));
    bench->set_parameter("grain", std::shared_ptr<Texture>(load_texture_cached(fs::join(planks, "nor_gl.jpg"))));
    bench->set_parameter("arm", std::shared_ptr<Texture>(load_texture_cached(fs::join(planks, "arm.jpg"))));
    // The inverse of the bench frame takes world positions into the bench's own space, so the
    // value goes stale if the bench frame changes after this point.
    bench->set_parameter("world_to_bench", _bench_frame().affine_inverse());
    _animated_materials.push_back(bench);
    piece.set_material_override(bench);
    // Undoes the Disabled mode that _prop gave the piece just before. It works only because _prop
    // sets its mode before it calls this method.
    piece.set_gi_mode(GiMode::Static);
    auto proxy = standard ? std::static_pointer_cast<StandardMaterial>(standard->duplicate())
                          : std::make_shared<StandardMaterial>();
    proxy->albedo_texture = load_texture_cached(fs::join(planks, "diffuse.jpg"));
    proxy->albedo_color = color_from_hex_or("#bcac8d");
    // A plain standard material stands beside the shader one, with the same planks and a flat
    // tint. The map is keyed by the piece's address, so an entry means something only while that
    // piece exists.
    _voxel_surfaces[&piece] = proxy;
  }
}

// ---- Flames ---------------------------------------------------------------------------------

void ConservatoryRoom::_practical(const Vec3& wick, float energy, float reach) {
  // The call below may or may not add a light. Comparing the count before and after keeps the
  // settings that follow from landing on the light of an earlier candle.
  const std::size_t before = _candle_lights.size();
  _attach_flame_and_light(*this, wick, 1.0f, energy, reach, true, 4.5f * wick.x + wick.z);
  if (_candle_lights.size() == before) return;
  Light* light = _candle_lights.back().light.get();
  if (light == nullptr) return;
  light->color = color_from_hex_or(energy < 1.0f ? "#ffb36e" : "#ffa35a");
  // Wicks more than 2 units off the room's middle get at most 1.74 of range, whatever the caller
  // asked for: a candle near x = -2.29 with a reach of 3.5 ends up at 1.74.
  if (std::abs(wick.x) > 2.0f) light->range = std::min(reach, 1.74f);
  light->size = 0.0f;
  light->shadow_opacity = 0.95f;
  light->specular = 0.36f;
  light->volumetric_fog_energy = 0.22f;
  light->omni_shadow_mode = LightSettings::OmniShadowMode::DualParaboloid;
  light->attenuation = 1.6f;
  light->shadow_blur = 1.45f;
  light->shadow_bias = 0.012f;
  light->shadow_normal_bias = 0.24f;
  // Recorded only for wicks that got a light, in call order. _table_dressing picks entries from
  // this list by index.
  _practical_positions.push_back(wick);
}

void ConservatoryRoom::_candles(const Vec3& at, float yaw, float scale_by, const std::string& variety, float energy) {
  Node3D* holder = _dressing(StudyFurnishings::CANDLES, at, yaw, scale_by, variety);
  if (holder == nullptr || holder->children().empty()) return;
  // The wick positions are in the space of the holder's first child, not of the holder, so they
  // pass through that child to global space and back into the room's.
  auto* first = dynamic_cast<Node3D*>(holder->children().front());
  std::vector<Vec3> wicks;
  const auto& table = StudyFurnishings::WICKS();
  if (auto found = table.find(variety); found != table.end()) wicks = found->second;
  // These four are added behind whatever WICKS() lists for this variety, so the index k in the
  // loop below counts both sets.
  if (variety == "brass_candleholder_03") {
    for (const Vec3& w : {Vec3(0.172f, 0.733f, 0.0f), Vec3(-0.171f, 0.733f, 0.0f), Vec3(-0.088f, 0.739f, -0.149f),
                          Vec3(0.087f, 0.739f, -0.151f)})
      wicks.push_back(w);
  }
  // Only the wick with k == 1 gets the full energy; the others pass 0. Reordering the list
  // therefore moves the bright light to another arm, and shifts the entries of
  // _practical_positions.
  for (std::size_t k = 0; k < wicks.size(); ++k)
    _practical(to_local(first->to_global(wicks[k])), k == 1 ? energy : 0.0f, 3.5f);
}

// Sweeps a ten-sided tube along a smooth curve through the points, which are x and y in the room
// at the fixed depth LANTERN_BAY. It gives null for fewer than two points, and the two ends stay
// open.
std::shared_ptr<Mesh> ConservatoryRoom::_forged_bar(const std::vector<Vec2>& points, float radius) {
  constexpr int kSides = 10;
  constexpr float kStep = 0.008f;
  const int n = int(points.size());
  if (n < 2) return nullptr;
  // Each point's handles run along its neighbours' chord, a sixth of it
  // either way, so the bar passes smoothly through every point.
  const auto point = [&](int i) { return points[std::size_t(std::clamp(i, 0, n - 1))]; };
  const auto bezier = [&](int seg, float u) {
    const Vec2 p0 = point(seg), p3 = point(seg + 1);
    // With a sixth of the chord this is a Catmull-Rom curve written as Béziers. The clamp in
    // point() repeats the first and last points, so the end handles use the chord of a single
    // segment.
    const Vec2 p1 = p0 + (p3 - point(seg - 1)) / 6.0f;
    const Vec2 p2 = p3 - (point(seg + 2) - p0) / 6.0f;
    const float v = 1.0f - u;
    return v * v * v * p0 + 3.0f * v * v * u * p1 + 3.0f * v * u * u * p2 + u * u * u * p3;
  };
  // A fine polyline first, then samples every 8 mm along it, the end last.
  std::vector<Vec2> fine;
  // Segments after the first start at k = 1, because their k = 0 is the point the previous one
  // ended on. A doubled point would make a step of zero length. Seven points give 65 + 5 * 64 =
  // 385 fine points.
  for (int seg = 0; seg + 1 < n; ++seg)
    for (int k = seg == 0 ? 0 : 1; k <= 64; ++k) fine.push_back(bezier(seg, float(k) / 64.0f));
  std::vector<Vec2> samples{fine.front()};
  float carried = 0.0f;
  for (std::size_t k = 1; k < fine.size(); ++k) {
    const Vec2 a = fine[k - 1], b = fine[k];
    const float len = glm::length(b - a);
    // carried is the distance already walked since the last sample, so the spacing holds across
    // the joints. With two steps of 5 mm, the first places nothing and carries 5 mm; the second
    // places a sample after 3 mm and carries 2 mm.
    float along = kStep - carried;
    while (along <= len) {
      samples.push_back(glm::mix(a, b, along / len));
      along += kStep;
    }
    carried = len - (along - kStep);
  }
  // The end is added unless a sample already lies on it, which avoids a ring of zero length. The
  // last gap can therefore be shorter than the others.
  if (glm::length(samples.back() - fine.back()) > 1e-5f) samples.push_back(fine.back());
  SurfaceArrays tube;
  const int count = int(samples.size());
  for (int i = 0; i < count; ++i) {
    // The direction comes from the neighbours on both sides, and from one side at the ends, where
    // the index is clamped.
    const Vec2 span = samples[std::size_t(std::min(i + 1, count - 1))] - samples[std::size_t(std::max(i - 1, 0))];
    const Vec2 d = glm::length(span) > 0.0f ? glm::normalize(span) : Vec2(1.0f, 0.0f);
    const Vec3 centre(samples[std::size_t(i)].x, samples[std::size_t(i)].y, LANTERN_BAY);
    for (int j = 0; j < kSides; ++j) {
      const float a = 2.0f * kPiF * float(j) / float(kSides);
      // Spans the plane at right angles to the bar: for a bar along x, a = 0 points up and a
      // quarter turn points along z. The offset is also the normal, being of unit length.
      const Vec3 normal(-d.y * std::cos(a), d.x * std::cos(a), std::sin(a));
      tube.positions.push_back(centre + radius * normal);
      tube.normals.push_back(normal);
    }
  }
  for (int i = 0; i + 1 < count; ++i)
    for (int j = 0; j < kSides; ++j) {
      // The modulo joins the last side to the first vertex of the ring. Sharing that vertex is
      // fine here because the tube has no texture coordinates that would need a seam.
      const std::uint32_t a = std::uint32_t(i * kSides + j), b = std::uint32_t(i * kSides + (j + 1) % kSides);
      for (const std::uint32_t v : {a, a + kSides, b, b, a + kSides, b + kSides}) tube.indices.push_back(v);
    }
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(tube));
  return mesh;
}

// Gathers plate, bolts, bars and chain into one mesh with one iron material. All vertices are
// already in room coordinates, so the node stays at the room's origin and must not be moved to
// hang.
MeshInstance* ConservatoryRoom::_lantern_bracket(const Vec3& hang) {
  auto iron = _pbr("iron", color_from_hex_or("#b4baad"), 2.7f, 0.53f);
  // Triplanar mapping is needed because the forged bars carry no texture coordinates.
  iron->uv1_triplanar = true;
  iron->normal_scale = 0.32f;
  iron->clearcoat_enabled = true;
  iron->clearcoat = 0.27f;
  iron->clearcoat_roughness = 0.23f;
  MeshBuilder bracket;
  const Transform3D plate(Basis::from_axis_angle(Vec3(0, 0, 1), 0.14f), Vec3(EAST_POST - 0.059f, 2.11f, LANTERN_BAY));
  (void)bracket.append_from(primitives::box_arrays({Vec3(0.035f, 0.261f, 0.068f)}), PrimitiveType::Triangles, plate);
  const SurfaceArrays bolt = primitives::cylinder_arrays(
      {.top_radius = 0.011f, .bottom_radius = 0.012f, .height = 0.013f, .radial_segments = 6, .rings = 0});
  // Turns the cylinder's axis from y to -x, through the plate's thin side, with the narrower end
  // outward. The plate's face is at -0.0175 and a bolt reaches from -0.0145 to -0.0275, so it sits
  // 3 mm deep and stands out 10 mm.
  const Basis along_normal = Basis::from_axis_angle(Vec3(0, 0, 1), kPiF / 2.0f);
  for (const float y : {0.108f, -0.107f})
    for (const float z : {-0.018f, 0.018f})
      (void)bracket.append_from(bolt, PrimitiveType::Triangles, plate * Transform3D(along_normal, Vec3(-0.021f, y, z)));
  struct Bar {
    float radius;
    std::vector<Vec2> points;
  };
  // The first bar ends at x = 2.26, right above the hang point set in _dangle. Moving the lantern
  // means moving these points as well.
  const Bar bars[] = {
      {0.014f, {{2.8f, 2.175f}, {2.7f, 2.175f}, {2.53f, 2.219f}, {2.38f, 2.283f}, {2.29f, 2.274f}, {2.26f, 2.231f}, {2.26f, 2.2f}}},
      {0.01f, {{2.8f, 2.036f}, {2.73f, 2.043f}, {2.64f, 2.083f}, {2.55f, 2.156f}, {2.48f, 2.229f}}},
      {0.006f, {{2.66f, 2.072f}, {2.68f, 2.115f}, {2.715f, 2.128f}, {2.735f, 2.11f}, {2.73f, 2.093f}, {2.712f, 2.093f}}},
  };
  for (const Bar& bar : bars)
    if (auto mesh = _forged_bar(bar.points, bar.radius)) (void)bracket.append_from(*mesh, 0, Transform3D());
  // The chain from the lantern's bail up to the arm's hook: upright links,
  // each crossing its neighbour, the top one heavier.
  constexpr float kBailTop = 1.46f + 0.294f * 1.36f + 0.017f;
  // The ring is first stood up and then stretched along y. The other order would stretch its
  // thickness instead of its height.
  const Basis upright = Basis::from_scale(Vec3(1.0f, 1.44f, 1.0f)) * Basis::from_axis_angle(Vec3(1, 0, 0), kPiF / 2.0f);
  for (int i = 0; i < 8; ++i) {
    const bool top = i == 7;
    const SurfaceArrays link = primitives::torus_arrays({.inner_radius = top ? 0.0105f : 0.012f,
                                                         .outer_radius = top ? 0.0195f : 0.018f,
                                                         .rings = 16,
                                                         .ring_segments = 8});
    // 0.52 is the lantern's own yaw, and even links get a further quarter turn. The centres lie
    // (2.184 - 1.877) / 7, about 0.044, apart while a link is about 0.052 tall, so neighbours
    // overlap.
    const float turn = i % 2 == 0 ? 0.52f + kPiF / 2.0f : 0.52f;
    const Vec3 centre(hang.x, kBailTop + (2.184f - kBailTop) * float(i) / 7.0f, hang.z);
    (void)bracket.append_from(link, PrimitiveType::Triangles,
                              Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), turn) * upright, centre));
  }
  bracket.set_material(iron);
  auto* node = make_child<MeshInstance>("LanternColumnBracket");
  node->set_mesh(bracket.commit());
  return node;
}

void ConservatoryRoom::_dangle() {
  const Vec3 hang(2.26f, 1.46f, LANTERN_BAY);
  _dressing("Lantern_01", hang, 0.52f, 1.36f);
  _lantern_bracket(hang);
  // The wick's height within the model is multiplied by the same 1.36 as the lantern, which puts
  // it about 0.101 above the hang point. The flame and both lights are placed from it.
  const Vec3 wick = hang + Vec3(0.0f, 0.0745f * 1.36f, 0.0f);
  // A sheltered oil flame of its own without a light: the spot and omni
  // below light the bay, the hood keeps the draught off the flame.
  MeshInstance* flame = ConservatoryTableV4::_wick(*this, to_global(wick), 0.038f, 0.013f, 1.64f, true, 0.0f);
  // Named like the bench lamp's, but never taken for it.
  flame->set_meta(kLanternFlameKey, true);
  auto* light = make_child<Light>(Light::Kind::Spot, "HoodedLanternLight");
  light->set_position(wick + Vec3(0.0f, 0.019f, 0.0f));
  light->color = color_from_hex_or("#ffad6c");
  light->energy = LANTERN_ENERGY;
  light->size = 0.0f;
  light->specular = 0.51f;
  light->volumetric_fog_energy = 0.18f;
  light->range = 2.28f;
  light->spot_angle = 78.0f;
  light->attenuation = 1.43f;
  light->spot_angle_attenuation = 0.27f;
  light->shadow_enabled = true;
  light->shadow_bias = 0.009f;
  light->shadow_normal_bias = 0.2f;
  light->shadow_blur = 1.36f;
  // The aim runs from the light's position to the target, so the position has to be set first. The
  // target is in global space and lies 0.91 below the hang point, slightly towards the room's
  // middle.
  light->look_at(to_global(hang + Vec3(-0.25f, -0.91f, 0.14f)));
  set_meta("lantern_emitter", point_record(light->global_position()));
  lantern_ = light;
  // A second, weak light just above the spot stands in for what the hood throws back, in
  // directions the downward cone leaves dark. Its fog energy is zero, so it adds no glow to the
  // mist.
  auto* hood = make_child<Light>(Light::Kind::Omni, "LightOffLanternHood");
  hood->set_position(wick + Vec3(0.0f, 0.068f, 0.0f));
  hood->color = color_from_hex_or("#ffbc7d");
  hood->energy = 0.29f;
  hood->specular = 0.32f;
  hood->volumetric_fog_energy = 0.0f;
  hood->range = 1.22f;
  hood->attenuation = 0.86f;
}

void ConservatoryRoom::_table_dressing() {
  _dressing("ClassicConsole_01", Vec3(-1.86f, 0.0f, -1.43f), 0.48f, 1.1f);
  _candles(Vec3(-2.29f, 1.044f, -1.27f), -0.52f, 0.64f, "brass_candleholder_03", 1.48f);
  _dressing("antique_ceramic_vase_01", Vec3(-1.94f, 1.044f, -1.51f), 0.31f, 0.61f);
  _dressing("wicker_basket_01", Vec3(-2.24f, 0.01f, -1.23f), 0.5f, 1.13f);
  // The heights of 0.832 below, and those of 0.832 and 0.833 in _botany, are written out by hand
  // for things set on this bench. A change to its vertical scale of 1.04 has to be followed in all
  // of them.
  _prop("wooden_table_02", Vec3(2.51f, 0.0f, -0.3f), kPiF / 2.0f, Vec3(1.81f, 1.04f, 0.84f));
  _dressing("CheeseBox_01", Vec3(2.42f, 0.832f, 0.3f), -1.14f, 1.25f);
  _reagent(Vec3(2.47f, 0.832f, -0.5f), "e", 1, -1.45f, 1.12f);
  _reagent(Vec3(2.51f, 0.832f, -0.61f), "a", 0, -1.53f, 1.04f);
  _dressing("chemistry_set", Vec3(2.53f, 0.832f, -0.74f), 1.78f, 1.0f, "*beaker_med");
  _dangle();
  // Runs after the candles because they fill _practical_positions. The shader gets the first,
  // third and fourth entries, with strengths paired by index; with fewer than four recorded, its
  // parameters are left alone.
  if (_rain_glass && _practical_positions.size() >= 4) {
    _rain_glass->set_parameter("practical_positions",
                                     std::vector<Vec3>{_practical_positions[0], _practical_positions[2], _practical_positions[3]});
    _rain_glass->set_parameter("practical_strengths", std::vector<float>{0.6f, 0.42f, 0.65f});
  }
}

// ---- Paper and glass ------------------------------------------------------------------------

void ConservatoryRoom::_plate(const Vec3& at, float yaw, float width, const std::string& illustration) {
  auto paper = std::make_shared<StandardMaterial>();
  paper->albedo_texture = _map("", illustration);
  paper->albedo_color = color_from_hex_or("#f5e9cd");
  paper->texture_filter = TextureFilter::LinearMipmapAnisotropic;
  paper->roughness = 0.91f;
  auto* plate = make_child<MeshInstance>("HerbariumPlate");
  // The sheet keeps a fixed proportion: a width of 0.3 gives a length of 0.444.
  plate->set_mesh(primitives::plane({Vec2(width, 1.48f * width)}, paper));
  plate->set_position(at);
  plate->set_rotation(Vec3(0.0f, yaw, 0.0f));
}

// Sets out one dark bottle picked by its kind letter and wraps a curved paper label round it. It
// returns the label, not the bottle, and null when no bottle mesh was found, in which case no
// label is made.
MeshInstance* ConservatoryRoom::_reagent(const Vec3& at, const std::string& kind, int number, float yaw, float size) {
  Node3D* bottle = _dressing("chemistry_set", at, yaw, size, "*bottle_dark_" + kind + "*");
  if (bottle == nullptr || bottle->children().empty()) return nullptr;
  auto* first = dynamic_cast<MeshInstance*>(bottle->children().front());
  if (first == nullptr || !first->mesh()) return nullptr;
  // The bounds are taken after placement and in room space, so the label follows the bottle's real
  // centre and height.
  const Aabb box = first->mesh()->aabb().transformed(pose_in_room(*first));
  const float h = box.size.y;
  const Vec3 c = box.position + box.size * 0.5f;
  const float r = 0.0254f * size;
  SurfaceArrays strip;
  for (int i = 0; i <= 16; ++i) {
    const float u = float(i) / 16.0f;
    // The label covers 2.4 radians, about 137 degrees, centred on the direction yaw faces.
    // Vertices are laid in pairs, the lower at an even index and the upper at the next odd one,
    // which the index loop below relies on.
    const float a = 2.4f * (u - 0.5f) + yaw;
    const Vec3 n(std::sin(a), 0.0f, std::cos(a));
    for (const float side : {-1.0f, 1.0f}) {
      strip.positions.push_back(n * r + Vec3(0.0f, side * 0.013f * size, 0.0f));
      strip.normals.push_back(n);
      strip.uvs.push_back(Vec2(u, side < 0.0f ? 1.0f : 0.0f));
    }
  }
  for (int i = 0; i < 16; ++i) {
    const int a = 2 * i, b = a + 2;
    for (const int v : {a, b, a + 1, a + 1, b, b + 1}) strip.indices.push_back(v);
  }
  auto label = std::make_shared<StandardMaterial>();
  char file[64];
  std::snprintf(file, sizeof file, "herbarium_label_%d.jpg", number);
  label->albedo_texture = _map("", file);
  label->roughness = 0.86f;
  label->cull = CullMode::Disabled;
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(strip), label);
  auto* node = make_child<MeshInstance>("HerbariumLabel");
  node->set_mesh(mesh);
  node->set_position(Vec3(c.x, at.y + 0.4f * h, c.z));
  return node;
}

Transform3D ConservatoryRoom::pose_in_room(const Node3D& node) const {
  // Cancels the room's own transform, so the result stays the same wherever the room stands in the
  // world.
  return global_transform().affine_inverse() * node.global_transform();
}

// Spins a profile of (radius, height) points round the y axis. The profile has to run from the
// bottom up along the outside, since its direction decides which way the normals point.
MeshInstance* ConservatoryRoom::_turned(const std::vector<Vec2>& profile, std::shared_ptr<Material> material,
                                        const Vec3& at, float scale_by) {
  SurfaceArrays lathe;
  const int n = int(profile.size());
  for (int j = 0; j < n; ++j) {
    const Vec2 d = profile[std::size_t(std::min(j + 1, n - 1))] - profile[std::size_t(std::max(j - 1, 0))];
    const Vec2 t = glm::length(d) > 0.0f ? glm::normalize(d) : Vec2(0.0f, 1.0f);
    // 65 columns for 64 sides: the last lies on the first but has u = 1 instead of 0. Without it
    // the final strip would run the whole texture backwards.
    for (int i = 0; i <= 64; ++i) {
      const float a = 2.0f * kPiF * float(i) / 64.0f;
      const Vec3 radial(std::cos(a), 0.0f, std::sin(a));
      lathe.positions.push_back(radial * profile[std::size_t(j)].x + Vec3(0.0f, profile[std::size_t(j)].y, 0.0f));
      // The profile's direction turned by a right angle: a wall going straight up gives a normal
      // pointing outward, and a base running outward from the axis gives one pointing down.
      lathe.normals.push_back(radial * t.y - Vec3(0.0f, 1.0f, 0.0f) * t.x);
      lathe.uvs.push_back(Vec2(float(i) / 64.0f, float(j) / float(n)));
    }
  }
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i < 64; ++i) {
      // The stride of 65 has to match the number of columns written above, not the number of
      // sides.
      const int k = 65 * j + i;
      for (const int v : {k, k + 1, k + 65, k + 1, k + 66, k + 65}) lathe.indices.push_back(v);
    }
  // Tangents for the glass and brass finishes' normal maps.
  MeshBuilder builder;
  (void)builder.append_from(lathe, PrimitiveType::Triangles, Transform3D());
  (void)builder.generate_tangents();
  builder.set_material(std::move(material));
  std::shared_ptr<Mesh> mesh = builder.commit();
  auto* node = make_child<MeshInstance>("Turned");
  node->set_mesh(mesh);
  node->set_position(at);
  node->set_scale(Vec3(scale_by));
  // The finish is read back from the mesh because the material argument has been moved from by
  // now.
  const Material* finish = mesh ? mesh->surface_material(0).get() : nullptr;
  const auto* standard = dynamic_cast<const StandardMaterial*>(finish);
  if (dynamic_cast<const ShaderMaterial*>(finish) || (standard && standard->transparency != Transparency::Disabled))
    node->set_gi_mode(GiMode::Disabled);
  return node;
}

// Builds a brass base, a glass dome, a piece of moss and a plant under it. Every offset is
// multiplied by size, so the parts stay together at any scale: for size 1.26 at height 1.045 the
// moss sits at about 1.083 and the plant at about 1.19.
void ConservatoryRoom::_cloche(const Vec3& at, float size, const std::string& species) {
  auto brass = std::make_shared<StandardMaterial>();
  brass->albedo_color = color_from_hex_or("#78603d");
  brass->metallic = 0.68f;
  brass->roughness = 0.36f;
  _turned({{0.001f, 0.0f}, {0.138f, 0.0f}, {0.148f, 0.005f}, {0.148f, 0.011f}, {0.14f, 0.014f}, {0.143f, 0.021f},
           {0.143f, 0.025f}, {0.125f, 0.03f}, {0.001f, 0.03f}},
          brass, at, size)
      ->set_name("ClocheBase");
  std::vector<Vec2> dome{{0.132f, 0.029f}, {0.138f, 0.03f}, {0.14f, 0.034f}, {0.138f, 0.038f},
                         {0.134f, 0.038f}, {0.132f, 0.056f}, {0.13f, 0.195f}};
  // Starts at k = 1 because the wall's last point, (0.13, 0.195), is already the arc's start. It
  // stops at 21/44 of a half turn, about 86 degrees, at radius 0.0093 and height 0.3147, where the
  // knob's first point (0.008, 0.316) takes over.
  for (int k = 1; k <= 21; ++k) {
    const float a = float(k) * kPiF / 44.0f;
    dome.emplace_back(0.13f * std::cos(a), 0.195f + 0.12f * std::sin(a));
  }
  for (const Vec2& p : {Vec2(0.008f, 0.316f), Vec2(0.008f, 0.323f), Vec2(0.016f, 0.33f), Vec2(0.019f, 0.34f),
                        Vec2(0.017f, 0.348f), Vec2(0.009f, 0.355f), Vec2(0.0005f, 0.357f)})
    dome.push_back(p);
  MeshInstance* glass = _turned(dome, _cloche_glass, at, size);
  glass->set_name("ClocheDome");
  glass->set_cast_shadow(ShadowCasting::Off);
  glass->set_gi_mode(GiMode::Disabled);
  _dressing("rock_moss_specimen.glb", at + Vec3(0.0f, 0.03f * size, 0.0f), 1.22f, 0.89f * size);
  _plant(species, at + Vec3(0.0f, 0.115f * size, 0.0f), -0.42f, 0.4f * size);
}

// ---- Plants ---------------------------------------------------------------------------------

Node3D* ConservatoryRoom::_plant(const std::string& id, const Vec3& at, float yaw, float size) {
  Node3D* plant = _dressing(id + ".glb", at, yaw, size);
  if (plant == nullptr) return nullptr;
  for (Node* child : plant->children()) {
    auto* piece = dynamic_cast<MeshInstance*>(child);
    if (piece == nullptr || !piece->mesh()) continue;
    piece->set_gi_mode(GiMode::Disabled);
    if (id == "tree") piece->set_cast_shadow(ShadowCasting::Off);
    const std::string name = lower(piece->name());
    // Only foliage gets the leaf shader; pots and other pieces keep the finish they have. A new
    // plant model needs one of these words in its piece names for its leaves to move.
    if (!contains(name, "fern") && !contains(name, "leaves") && !ends_with(name, "_plant")) continue;
    for (int s = 0; s < piece->mesh()->surface_count(); ++s) {
      // Taken from the mesh and not from an override set earlier, so the leaf shader gets the
      // model's own maps even where the piece was given another finish.
      const std::shared_ptr<Material> source = piece->mesh()->surface_material(s);
      if (!source) continue;
      // One leaf material per source material, so repeated plants share it and it joins
      // _animated_materials once. It is a reference into the map, so the assignments below fill
      // the stored entry.
      std::shared_ptr<ShaderMaterial>& leaf = _leaf_materials[source.get()];
      if (!leaf) {
        leaf = module_material(LeafShader);
        // The tree gets its own shader variant. The choice is made when the entry is created and
        // holds for each later piece with the same source material.
        if (id == "tree") leaf = std::make_shared<ShaderMaterial>(distant_canopy_shader(leaf->shader()));
        if (const auto* st = dynamic_cast<const StandardMaterial*>(source.get())) {
          if (st->albedo_texture) leaf->set_parameter("albedo_map", st->albedo_texture);
          if (st->normal_texture) leaf->set_parameter("normal_map", st->normal_texture);
          if (st->roughness_texture) leaf->set_parameter("roughness_map", st->roughness_texture);
        }
        leaf->set_parameter("wind_strength", 0.018f);
        leaf->set_parameter("alpha_cutoff", 0.46f);
        leaf->set_parameter("backlight_strength", 0.67f);
        leaf->set_parameter("distant_canopy", id == "tree");
        _animated_materials.push_back(leaf);
      }
      piece->set_surface_override_material(s, leaf);
    }
  }
  return plant;
}

std::shared_ptr<Shader> ConservatoryRoom::distant_canopy_shader(const std::shared_ptr<Shader>& leaf) {
  if (!distant_leaf_shader_ && leaf) {
    // The define goes in front of the source so that the conditionals after it can see it. The
    // variant is built once and kept; later calls return it whatever shader they pass.
    distant_leaf_shader_ = Shader::from_code("#define DISTANT_CANOPY\n" + leaf->code(), leaf->include_root());
    distant_leaf_shader_->set_resource_name("conservatory_leaf DISTANT_CANOPY");
  }
  return distant_leaf_shader_;
}

void ConservatoryRoom::_botany() {
  _cloche(Vec3(-1.36f, 1.045f, -1.6f), 1.26f, "fern_02_a");
  _cloche(Vec3(2.51f, 0.832f, 0.38f), 0.86f, "fern_02_d");
  // This local Pot is a placement and hides the footprint type of the same name above. Its ids
  // have no ".glb", since _plant adds it.
  struct Pot {
    const char* id;
    Vec3 at;
    float yaw, size;
  };
  for (const Pot& p : {Pot{"fern_terracotta", {2.49f, 0.833f, -0.04f}, -0.76f, 0.83f},
                       Pot{"potted_plant_04", {2.47f, 0.833f, -0.87f}, 0.13f, 0.84f},
                       Pot{"fern_terracotta", {-2.01f, 0.0f, -0.91f}, 1.6f, 1.38f},
                       Pot{"potted_plant_02", {-1.4f, 0.0f, -2.14f}, -0.7f, 1.39f},
                       Pot{"fern_terracotta", {1.26f, 0.0f, -2.23f}, -1.7f, 2.15f},
                       Pot{"potted_plant_02", {2.03f, 0.0f, -1.98f}, 1.0f, 1.52f},
                       Pot{"potted_plant_04", {1.72f, 0.0f, -1.48f}, 1.7f, 1.68f},
                       Pot{"potted_plant_02", {-2.47f, 0.0f, 1.35f}, 1.21f, 1.48f},
                       Pot{"fern_terracotta", {2.41f, 0.0f, 1.36f}, -0.55f, 1.28f}})
    _plant(p.id, p.at, p.yaw, p.size);
}

// Paints the contact map from the feet that _prop gathered, hands it to the floor shader and then
// empties the list. It has to run after the props are in place, and feet gathered later need
// another call. If the floor or its shader material isn't found, it returns with the list kept.
void ConservatoryRoom::_ground_floor() {
  auto* slate = dynamic_cast<MeshInstance*>(find_descendant("WetSlate"));
  auto* floor = slate ? dynamic_cast<ShaderMaterial*>(slate->material_override().get()) : nullptr;
  if (floor == nullptr) return;
  Image contact(1024, 1280, ImageFormat::L8);
  std::fill(contact.base_data(), contact.base_data() + 1024 * 1280, std::uint8_t(255));
  // The map covers x from -3.25 to 3.25 and z from -4 to 4, at about 158 pixels per unit across
  // and 160 along.
  const Vec2 origin(-3.25f, -4.0f), span(6.5f, 8.0f);
  for (const FloorFoot& foot : _floor_feet) {
    const Node3D* root = foot.root.get();
    // A prop may have been removed since its foot was recorded, so its root can be null here.
    if (root == nullptr) continue;
    const Vec3 at = to_local(root->to_global(foot.at));
    const Transform3D pose = pose_in_room(*root);
    // The heading of the group's z axis in the room. _prop leaves its own yaw out of the group, so
    // the two are added, which also covers a group that was turned later on.
    const float yaw = std::atan2(pose.basis[2].x, pose.basis[2].z);
    ConservatoryTableV4::_stamp(contact, Vec2(at.x, at.z), foot.r, yaw + foot.yaw, foot.square, origin, span, 4.0f);
  }
  ConservatoryTableV4::_stamp(contact, Vec2(MUSE_AT.x, MUSE_AT.z), Vec2(0.14f, 0.19f), 0.7f, false, origin, span, 3.4f);
  (void)contact.generate_mipmaps();
  floor->set_parameter("floor_contact", std::shared_ptr<Texture>(Texture2D::from_image(std::move(contact))));
  floor->set_parameter("mesh_to_floor", pose_in_room(*slate));
  _floor_feet.clear();
}

// ---- Weather --------------------------------------------------------------------------------

void ConservatoryRoom::_rain() {
  // The fixed seed gives the same rain on each run. That holds only while the order of the draws
  // below stays the same: one more draw shifts all the values after it.
  Rng rng(1702);
  auto streak = module_material(ConservatoryWeatherV4::kRainCurtainShader);
  streak->set_render_priority(-2);
  auto quad = primitives::quad({Vec2(0.0032f, 0.082f)});
  const Vec3 warm_at(-2.4f, 1.42f, -3.9f);
  for (int w = 0; w < 4; ++w) {
    const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), float(w) * kPiF / 2.0f);
    const Vec3 across = turn * Vec3(1, 0, 0), outside = turn * Vec3(0, 0, -1);
    const bool even = w % 2 == 0;
    // The curtains on the even sides hang further out, at 3.7 along z, and the odd ones at 2.9
    // along x, with spans to match the longer and shorter walls.
    const Vec3 rest = outside * (even ? 3.7f : 2.9f);
    const float half_span = even ? 4.7f : 5.5f;
    auto mm = std::make_shared<MultiMesh>();
    mm->set_use_colors(true);
    mm->set_mesh(quad);
    mm->set_instance_count(560);
    const Vec3 side = glm::normalize(glm::cross(across, RAIN_PATH));
    for (int i = 0; i < 280; ++i) {
      const float along = float(rng.randf_range(-half_span, half_span));
      const float out = float(rng.randf_range(0.5, 2.8));
      const float height = float(rng.randf_range(0.0, RAIN_PERIOD));
      const float width = float(rng.randf_range(0.56, 1.22));
      const float length = float(rng.randf_range(0.66, 1.28));
      const float opacity = float(rng.randf_range(0.29, 0.59));
      const Vec3 point = across * along + outside * out + Vec3(0.0f, height, 0.0f);
      // The basis columns set the streak's width along the wall and its length along the path of
      // the fall. side is at right angles to both, so the quad leans with the rain.
      const Basis axes(across * width, RAIN_PATH * length, side);
      const Vec3 d = rest + point - warm_at;
      // Warm light fades with the square of the distance from warm_at: the share of the warm
      // colour is 0.54 at the point itself and about 0.28 one unit away.
      const float warm = 0.54f * std::exp(-0.64f * glm::dot(d, d));
      // The blend is done on the sRGB values and converted to linear afterwards. Alpha is set
      // last, so that it stays exactly the opacity drawn above.
      Color colour = color_from_hex_or("#b6d6eb").lerp(color_from_hex_or("#f6c598"), warm).srgb_to_linear();
      colour.a = opacity;
      mm->set_instance_transform(i, Transform3D(axes, point));
      // Each streak has a twin one full period along the fall, with the same shape and colour. A
      // curtain slid along the path can thus jump back by a period without a visible break.
      mm->set_instance_transform(i + 280, Transform3D(axes, point + RAIN_PATH * RAIN_PERIOD));
      mm->set_instance_color(i, colour);
      mm->set_instance_color(i + 280, colour);
    }
    auto* curtain = make_child<MultiMeshInstance>("SilverRainCurtain");
    curtain->set_multimesh(mm);
    curtain->set_material_override(streak);
    curtain->set_position(rest);
    curtain->set_meta("rest", point_record(rest));
    curtain->set_cast_shadow(ShadowCasting::Off);
    curtain->set_gi_mode(GiMode::Disabled);
    _showers.push_back(curtain);
  }
}

// Adds one thread as a flat ribbon of eight straight pieces, without indices, so each piece writes
// six vertices of its own. The ribbon is widened in the y-z plane and faces along x; a thread
// running purely along x would get no width.
void ConservatoryRoom::_web_arc(SurfaceArrays& silk, const Vec3& a, const Vec3& b, float sag, float half_width) {
  const Vec3 across(0.0f, b.z - a.z, a.y - b.y);
  const Vec3 side = glm::length(across) > 0.0f ? glm::normalize(across) * half_width : Vec3(0.0f);
  // The factor 4u(1 - u) is 0 at both ends and 1 in the middle, so the ends stay where they were
  // given and the middle drops by exactly sag.
  const auto at = [&](float u) { return glm::mix(a, b, u) - Vec3(0.0f, 4.0f * u * (1.0f - u) * sag, 0.0f); };
  Vec3 previous = at(0.0f);
  for (int j = 1; j <= 8; ++j) {
    const Vec3 current = at(float(j) / 8.0f);
    for (const Vec3& v : {previous - side, current + side, previous + side, previous - side, current - side, current + side}) {
      silk.positions.push_back(v);
      silk.normals.push_back(Vec3(-1.0f, 0.0f, 0.0f));
    }
    previous = current;
  }
}

void ConservatoryRoom::_silk() {
  const Vec3 c(2.853f, 2.13f, -0.83f);
  const std::array<Vec3, 7> anchors{Vec3(2.87f, 2.04f, -0.75f), Vec3(2.85f, 2.23f, -0.66f), Vec3(2.86f, 2.3f, -0.81f),
                                    Vec3(2.85f, 2.3f, -0.94f),  Vec3(2.84f, 2.3f, -1.19f),  Vec3(2.87f, 2.13f, -1.16f),
                                    Vec3(2.86f, 2.02f, -0.98f)};
  SurfaceArrays silk;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    _web_arc(silk, c, anchors[i], 0.002f, 0.00048f);
    const Vec3& next = anchors[(i + 1) % anchors.size()];
    for (int j = 1; j <= 7; ++j) {
      // Leaves out j = 5, 6 and 7 in one sector and j = 3 and 6 in another, so 44 of the 49 cross
      // threads remain.
      if ((i == 4 && j > 4) || (i == 1 && j % 3 == 0)) continue;  // torn threads
      const Vec3 from = glm::mix(c, anchors[i], float(j) / 8.0f);
      // Each cross thread ends 0.24 of a step further out than it began, for instance from 0.5 to
      // 0.53 for j = 4, so the turns drift outward like a spiral and don't close into rings.
      const Vec3 to = glm::mix(c, next, (float(j) + 0.24f) / 8.0f);
      _web_arc(silk, from, to, 0.092f * glm::length(to - from), 0.00027f);
    }
  }
  auto material = std::make_shared<StandardMaterial>();
  material->albedo_color = Color(0.64f, 0.74f, 0.77f, 0.47f);
  material->transparency = Transparency::Alpha;
  material->cull = CullMode::Disabled;
  material->roughness = 0.17f;
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(silk), material);
  auto* web = make_child<MeshInstance>("Cobweb");
  web->set_mesh(mesh);
  web->set_cast_shadow(ShadowCasting::Off);
  web->set_gi_mode(GiMode::Disabled);
}

void ConservatoryRoom::_specimen_board() {
  auto* board = make_child<Node3D>("PressedVoucher17");
  board->set_position(Vec3(2.861f, 1.218f, -0.35f));
  // Turns the board's front, its local +z, to face -x, into the room.
  board->set_rotation(Vec3(0.0f, -kPiF / 2.0f, 0.0f));
  auto* back = board->make_child<MeshInstance>("Board");
  back->set_mesh(primitives::box({Vec3(0.22f, 0.306f, 0.012f)}, _pbr("iron", color_from_hex_or("#4c3824"), 0.46f)));
  back->set_position(Vec3(0.0f, 0.153f, 0.0f));
  auto paper = std::make_shared<StandardMaterial>();
  paper->albedo_texture = _map("", "herbarium_mount.jpg");
  paper->roughness = 0.94f;
  auto* mount = board->make_child<MeshInstance>("Mount");
  mount->set_mesh(primitives::quad({Vec2(0.21f, 0.294f)}, paper));
  // The board is 0.012 thick, so its front is at 0.006. The paper lies at 0.0065 and the frond at
  // 0.007, thin steps that keep the layers from flickering through each other.
  mount->set_position(Vec3(0.0f, 0.153f, 0.0065f));
  if (Node3D* frond = _dressing("pressed_frond.glb", Vec3(0.0f), 1.2f, 0.79f)) {
    const Transform3D local = frond->transform();
    // The frond was created under the room, so it is taken out and handed to the board. Removal
    // gives up ownership as a unique_ptr, which must reach add_child or the node is destroyed.
    std::unique_ptr<Node> owned = remove_child(frond);
    auto* moved = static_cast<Node3D*>(board->add_child(std::move(owned)));
    // The quarter turn about x is on the left, so it acts after the frond's own yaw and scale and
    // stands the flat frond up against the paper. The position that came with it is replaced on
    // the next line.
    moved->set_transform(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), kPiF / 2.0f), Vec3(0.0f)) * local);
    moved->set_position(Vec3(0.0f, 0.149f, 0.007f));
  }
  auto pin = std::make_shared<StandardMaterial>();
  pin->albedo_color = color_from_hex_or("#a58a53");
  pin->metallic = 0.72f;
  pin->roughness = 0.31f;
  auto head = primitives::sphere({.radius = 0.0031f, .height = 0.0062f, .radial_segments = 10, .rings = 5}, pin);
  for (const Vec3& at : {Vec3(-0.09f, 0.287f, 0.009f), Vec3(0.089f, 0.286f, 0.009f), Vec3(0.0f, 0.15f, 0.009f)}) {
    auto* p = board->add_child(std::make_unique<MeshInstance>(head, "Pin"), true);
    p->set_position(at);
  }
  auto clip = primitives::box({Vec3(0.012f, 0.029f, 0.036f)}, pin);
  for (const float side : {-1.0f, 1.0f}) {
    auto* c = board->add_child(std::make_unique<MeshInstance>(clip, "Clip"), true);
    // A clip reaches from -0.028 to 0.008 in depth, behind the board and just past its front, so
    // it seems to grip the top edge.
    c->set_position(Vec3(side * 0.072f, 0.292f, -0.01f));
  }
}

void ConservatoryRoom::_weather() {
  _rain();
  _specimen_board();
  _silk();
  _plant("trailing_ivy", Vec3(2.79f, 1.2f, -1.48f), -0.47f * kPiF, 0.9f);
  _plant("trailing_ivy", Vec3(-2.71f, 0.89f, -1.26f), 0.52f * kPiF, 1.23f);
  _plant("trailing_ivy", Vec3(1.66f, 1.36f, -3.56f), -0.16f, 0.86f);
  struct Tree {
    float x, z, yaw, size;
  };
  for (const Tree& t : {Tree{-4.7f, -5.9f, 0.45f, 1.3f}, Tree{4.3f, -8.2f, 0.82f, 1.65f}, Tree{6.7f, 1.8f, -1.6f, 1.37f},
                        Tree{-5.95f, 2.0f, -0.7f, 1.18f}})
    if (Node3D* tree = _plant("tree", Vec3(t.x, -0.52f, t.z), t.yaw, t.size)) {
      // Marks the tree as a placeholder, so that other code can tell it from the rest of the
      // planting.
      tree->set_meta(ConservatoryWeatherV4::kPlaceholderTreeKey, true);
    }
  auto mist = module_material(MistShader);
  _animated_materials.push_back(mist);
  for (int side = 0; side < 4; ++side) {
    const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), float(side) * kPiF / 2.0f);
    auto* bank = add_child(std::make_unique<FogVolume>("GroundMist"), true);
    bank->shape = FogVolumeShape::Ellipsoid;
    bank->size = Vec3(14.0f, 2.65f, 5.0f);
    bank->material = mist;
    // The centre is pushed out 6 units in the side's own direction. With a depth of 5, a bank runs
    // from 3.5 to 8.5 units from the room's middle, and in height from about -1.08 to 1.58.
    bank->set_transform(Transform3D(turn, turn * Vec3(0.0f, 0.0f, -6.0f) + Vec3(0.0f, 0.25f, 0.0f)));
  }
}

void ConservatoryRoom::_airborne() {
  Rng rng(74251);
  // Bounds set by hand for the batches: x from -3.1 to 3.1, y from 0 to 4.6, z from -3.9 to 3.9.
  // They apply in the space of the batch's parent, so a mote that leaves them can vanish when the
  // box is out of view.
  const Aabb cull(Vec3(-3.1f, 0.0f, -3.9f), Vec3(6.2f, 4.6f, 7.8f));
  auto quad = primitives::quad({Vec2(1.0f)});
  struct Drawn {
    Vec3 at;
    float width, height;
    Vec4 custom;  // seed phase, rate, warmth, fall
  };
  // Picks a point on the line of the light shaft along with size, warmth, phase and rate. Spores
  // and drops both start from it and then overwrite parts, but the random numbers are used up
  // either way, so the sequence doesn't depend on what is kept.
  const auto draw = [&] {
    Drawn d;
    d.at = glm::mix(SHAFT_ENTRY, SHAFT_FOOT, float(rng.randf_range(0.0, 1.0)));
    d.width = float(rng.randf_range(0.001, 0.0038));
    d.height = d.width * float(rng.randf_range(0.72, 1.26));
    const float warmth = float(rng.randf_range(0.0, 0.37));
    const float phase = float(rng.randf());
    const float rate = float(rng.randf());
    d.custom = Vec4(phase, rate, warmth, 0.0f);
    return d;
  };
  const auto batch = [&](const char* name, int kind, const std::vector<Drawn>& items, Node3D& parent) {
    auto mm = std::make_shared<MultiMesh>();
    mm->set_use_custom_data(true);
    mm->set_mesh(quad);
    mm->set_instance_count(int(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Drawn& d = items[i];
      mm->set_instance_transform(int(i), Transform3D(Basis::from_scale(Vec3(d.width, d.height, 1.0f)), d.at));
      mm->set_instance_custom_data(int(i), d.custom);
    }
    mm->set_custom_aabb(cull);
    auto material = module_material(AirShader);
    material->set_parameter("kind", kind);
    material->set_render_priority(4);
    _animated_materials.push_back(material);
    auto* node = parent.make_child<MultiMeshInstance>(name);
    node->set_multimesh(mm);
    node->set_material_override(material);
    node->set_cast_shadow(ShadowCasting::Off);
    node->set_gi_mode(GiMode::Disabled);
  };
  std::vector<Drawn> spores;
  for (int i = 0; i < 310; ++i) {
    Drawn d = draw();
    d.at += Vec3(float(rng.randfn(0.0, 0.24)), float(rng.randfn(0.0, 0.16)), float(rng.randfn(0.0, 0.3)));
    // Every third spore, 104 of the 310, is moved to a cloud around SCOPE and made warmer than the
    // 0.37 at most that draw() gives.
    if (i % 3 == 0) {
      d.at = SCOPE + Vec3(float(rng.randfn(0.21, 0.28)), float(rng.randfn(0.52, 0.19)), float(rng.randfn(0.03, 0.25)));
      d.custom.z = float(rng.randf_range(0.62, 1.0));
    }
    spores.push_back(d);
  }
  batch("AirborneSpores", 0, spores, *this);
  std::vector<Drawn> drops;
  for (int i = 0; i < 84; ++i) {
    Drawn d = draw();
    const float side = i % 2 == 1 ? 1.0f : -1.0f;
    d.at = Vec3(side * float(rng.randf_range(2.83, 2.91)), 2.285f, float(rng.randf_range(-3.68, 3.68)));
    if (i % 4 == 0) {
      const float a = float(rng.randf_range(0.22, 1.28));
      // The roof's section is half an ellipse, 2.88 to either side and 2.07 high, standing at 2.3.
      // At a = 1.28 the drop starts about 0.83 from the middle at a height of about 4.28.
      d.at = Vec3(side * 2.88f * std::cos(a), 2.3f + 2.07f * std::sin(a), -3.7f + float(i % 6) * 1.48f);
    }
    if (i < 2) {
      const Vec2 leak = ROOF_LEAKS[std::size_t(i)];
      const float r = leak.x / 2.88f;
      // The same roof curve solved for height from a known x. The max keeps the root real if a
      // leak were placed beyond 2.88. ROOF_LEAKS needs at least two entries for this branch.
      d.at = Vec3(leak.x, 2.3f + 2.07f * std::sqrt(std::max(0.0f, 1.0f - r * r)), leak.y);
      d.custom.x = 0.19f + 0.31f * float(i);
      d.custom.y = 0.42f;
    }
    // The distance to fall: drops beyond 2.83 land at 0.76, the others at 0.02, so one from the
    // eaves at 2.285 falls 1.525. It has to come after the last change to d.at.
    d.custom.w = d.at.y - (std::abs(d.at.x) > 2.83f ? 0.76f : 0.02f);
    d.width = float(rng.randf_range(0.0034, 0.006));
    d.height = 1.32f * d.width;
    drops.push_back(d);
  }
  batch("EaveDrops", 1, drops, *this);
  // The vapour hangs from the bench lamp's flame when there is one, and its position, 0.136 up, is
  // relative to that flame. The lamp therefore has to exist before this runs; otherwise the room
  // itself is the parent.
  Node3D* flame = find_bench_oil_flame(*this);
  batch("RisingVapour", 2, {Drawn{Vec3(0.0f, 0.136f, 0.0f), 0.118f, 0.18f, Vec4(0.0f, 0.0f, 0.63f, 0.0f)}},
        flame != nullptr ? *flame : *this);
}

}  // namespace orv::shell
