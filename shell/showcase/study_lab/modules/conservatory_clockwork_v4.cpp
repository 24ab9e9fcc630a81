/*
 * Builds a regulator clock with its perimeter equipment and lights, and poses the moving parts
 * from the room's elapsed time. build loads the model, dresses its meshes, looks up the moving
 * nodes by name and stores them on the room under kTrainKey; tick fetches them from there and does
 * nothing until that has happened. Each pose is computed afresh from `elapsed`, so skipped or
 * repeated frames cause no drift. The roof linkage is solved last because it depends on the
 * shaft's new angle.
 */
#include "shell/showcase/study_lab/modules/conservatory_clockwork_v4.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/os.h"
#include "engine/core/scene_tree.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/modules/conservatory_host.h"

namespace orv::shell {

namespace {

// Half a tooth of the escape wheel, radians.
constexpr double kHalfTooth = kPi / ConservatoryClockworkV4::ESCAPE_TEETH;

void each_mesh(Node& root, const std::function<void(MeshInstance&)>& visit) {
  if (auto* mesh = dynamic_cast<MeshInstance*>(&root)) visit(*mesh);
  for (Node* child : root.children()) each_mesh(*child, visit);
}

// Searches depth first in child order, not testing root itself. A match that is no Node3D is
// passed over, but its children are still searched.
Node3D* first_named(Node& root, std::string_view name) {
  for (Node* child : root.children()) {
    if (child->name() == name) {
      if (auto* n = dynamic_cast<Node3D*>(child)) return n;
    }
    if (Node3D* deeper = first_named(*child, name)) return deeper;
  }
  return nullptr;
}

// Imported colours are stored linear: the surface takes them as they are.
void take_vertex_colours(const std::shared_ptr<Material>& material) {
  if (auto* m = dynamic_cast<StandardMaterial*>(material.get())) {
    m->vertex_color_use_as_albedo = true;
    m->vertex_color_is_srgb = false;
  }
}

void set_turn(Node3D* node, float angle) {
  if (node == nullptr) return;
  const Vec3 r = node->rotation();
  node->set_rotation(Vec3(r.x, r.y, angle));
}

Vec3 turned_z(const Vec3& v, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return Vec3(v.x * c - v.y * s, v.x * s + v.y * c, v.z);
}

void dress_regulator(ConservatoryHost& room, Node3D& regulator) {
  auto metal = room.module_material(ConservatoryClockworkV4::kMetalShader);
  each_mesh(regulator, [&metal](MeshInstance& part) {
    for (int s = 0; s < part.surface_count(); ++s) {
      const std::shared_ptr<Material> own = part.mesh()->surface_material(s);
      // The imported material's name decides: RegulatorAlloy surfaces share the one metal through
      // an override on the instance, the rest keep their own material.
      if (own && own->resource_name() == "RegulatorAlloy") {
        part.set_surface_override_material(s, metal);
      } else {
        take_vertex_colours(own);
      }
    }
    // Only the three large wheels throw shadows.
    const std::string& n = part.name();
    if (n != "GreatWheel" && n != "CentreWheel" && n != "VentWheel") part.set_cast_shadow(ShadowCasting::Off);
  });
}

void dress_perimeter(ConservatoryHost& room, Node3D& perimeter) {
  each_mesh(perimeter, [&room](MeshInstance& part) {
    const std::shared_ptr<Material> first = part.surface_count() > 0 ? part.mesh()->surface_material(0) : nullptr;
    take_vertex_colours(first);
    if (part.name() == "Perimeter_Glass") {
      auto glass = room.module_material(ConservatoryClockworkV4::kClocheShader);
      glass->set_parameter("smoked_reservoir", true);
      glass->set_parameter("glass_color", color_from_hex_or("#1b403e"));
      if (auto stone = room._map("stone_trim", "arm.jpg"))
        glass->set_parameter("mineral_map", std::shared_ptr<Texture>(stone));
      glass->set_render_priority(2);
      part.set_material_override(glass);
      room._curved_glass.push_back(glass);
    } else if (part.name() == "Perimeter_OpaqueEquipment") {
      auto fittings = room.module_material(ConservatoryClockworkV4::kMetalShader);
      fittings->set_parameter("perimeter", true);
      if (auto* standard = dynamic_cast<StandardMaterial*>(first.get()); standard && standard->roughness_texture)
        fittings->set_parameter("finish_atlas", standard->roughness_texture);
      part.set_material_override(fittings);
    }
    part.set_cast_shadow(ShadowCasting::Off);
  });
  (void)room._plant("fern_02_a", Vec3(-2.385f, 1.795f, -0.74f), 0.23f, 0.97f);
  (void)room._plant("fern_02_d", Vec3(2.385f, 1.884f, -2.22f), -0.69f, 1.03f);
  auto steam = room.module_material(ConservatoryClockworkV4::kSteamShader);
  room._animated_materials.push_back(steam);
  auto* breath = room.add_child(std::make_unique<FogVolume>("BreathOfTheSteamUnion"));
  breath->shape = FogVolumeShape::Box;
  breath->size = Vec3(0.23f, 0.4f, 0.19f);
  breath->material = steam;
  breath->set_position(Vec3(2.6f, 0.724f, 0.98f));
}

void add_lights(ConservatoryHost& room) {
  auto* lamp = room.add_child(std::make_unique<Light>(Light::Kind::Spot, "RegulatorInspectionLamp"));
  lamp->set_position(Vec3(2.01f, 2.67f, -2.99f));
  // The target is converted to global space while the position above is room-local. That position
  // has to be set first, as the aim is taken from it.
  lamp->look_at(room.to_global(Vec3(1.8f, 1.91f, -3.34f)), Vec3(0.0f, 1.0f, 0.0f));
  lamp->color = color_from_hex_or("#ffb579");
  lamp->energy = 0.94f;
  lamp->specular = 0.72f;
  lamp->range = 2.35f;
  lamp->spot_angle = 72.0f;
  lamp->spot_angle_attenuation = 1.35f;
  lamp->attenuation = 0.81f;
  lamp->size = 0.012f;
  lamp->volumetric_fog_energy = 0.21f;

  auto* glazing = room.add_child(std::make_unique<Light>(Light::Kind::Omni, "CoolGlazingReturn"));
  glazing->set_position(Vec3(2.47f, 1.67f, -2.45f));
  glazing->color = color_from_hex_or("#c4d6e3");
  glazing->energy = 0.38f;
  glazing->specular = 0.51f;
  glazing->size = 0.008f;
  glazing->range = 1.85f;
  glazing->attenuation = 0.6f;
  glazing->volumetric_fog_energy = 0.0f;
}

// The four-bar linkage of crank, rod and sash lever, in the frame the
// three share: the sash turns so its lever tip lies one rod length from the
// crank pin, and the rod spans the two.
void close_linkage(Node3D& shaft, Node3D& sash, Node3D& rod) {
  const float crank = shaft.rotation().z;
  // The crank pin circles the shaft at about 0.033 m, so the shaft must already have its angle for
  // this tick.
  const Vec3 pin = shaft.position() + turned_z(Vec3(0.017f, 0.028f, 0.319f), crank);
  const Vec3 hinge = sash.position() + Vec3(0.0f, 0.0f, 0.319f);
  const Vec2 lever(0.211f, -0.183f);
  const Vec2 d(pin.x - hinge.x, pin.y - hinge.y);
  const float reach = std::max(length(d), 1e-6f);
  const float rod_len = ConservatoryClockworkV4::ROD_LENGTH;
  // Law of cosines for the angle at the hinge between the lever and the pin's direction. When the
  // rod can't close the triangle, the clamp lays the lever straight along that line, cosine 1
  // towards the pin and -1 away from it; unclamped, acos would give NaN.
  const float cosine =
      std::clamp((dot(d, d) + dot(lever, lever) - rod_len * rod_len) / (2.0f * reach * length(lever)), -1.0f, 1.0f);
  // Two poses fit the rod; subtracting the acos always picks the one with the lever clockwise of
  // the pin's direction, so the sash doesn't jump between them. Taking off the lever's own angle,
  // about -0.71 rad, turns a direction into a rotation of the sash.
  const float sigma = std::atan2(d.y, d.x) - std::acos(cosine) - std::atan2(lever.y, lever.x);
  set_turn(&sash, sigma);
  const Vec3 wrist = hinge + turned_z(Vec3(lever.x, lever.y, 0.0f), sigma);
  const Vec3 v = wrist - pin;
  rod.set_position(pin);
  // The rod points along its local +y: v = (0, 1) gives 0, v = (-1, 0) gives a quarter turn.
  set_turn(&rod, std::atan2(-v.x, v.y));
  const Vec3 s = rod.scale();
  // Scaling y by the distance itself fits a rod one unit long, and still makes both ends meet
  // where the clamp above took effect.
  rod.set_scale(Vec3(s.x, length(v), s.z));
}

}  // namespace

const std::array<const char*, 10>& ConservatoryClockworkV4::ARBORS() {
  static const std::array<const char*, 10> names{
      "GreatWheel",  "CentreWheel",         "VentWheel",     "LanternArbor", "EscapeWheel",
      "AnchorPallets", "CompensatedPendulum", "RoofLineShaft", "RoofVentSash", "LouverConnectingRod"};
  return names;
}

std::string ConservatoryClockworkV4::folder(const ConservatoryHost& room) {
  std::optional<std::string> set;
  if (const SceneTree* tree = room.tree()) set = tree->os().env("ORVANE_CONSERVATORY_ASSETS");
  // A non-empty environment value wins over the room's own folder. The last path part is then
  // swapped for ASSET_SUBDIR: "/data/shared" leads to "/data" joined with it.
  const std::string from = set && !set->empty() ? *set : room.folders.shared_assets;
  const std::size_t cut = from.find_last_of('/');
  const std::string holder = cut == std::string::npos ? std::string() : from.substr(0, cut);
  return fs::join(holder, ASSET_SUBDIR);
}

float ConservatoryClockworkV4::input_angle(double elapsed) { return float(elapsed / BEAT * kHalfTooth); }

float ConservatoryClockworkV4::escape_angle(double elapsed) {
  const double beats = elapsed / BEAT;
  const double into = elapsed - std::floor(elapsed / BEAT) * BEAT;
  const double step = smoothstep_edges(0.0, 0.04, into);
  // The -1 makes beats join without a jump: beat 0 runs from 0.18 minus half a tooth to 0.18, and
  // beat 1 starts at 0.18. A whole tooth thus takes two beats. The sums stay in double until the
  // end so that long runs keep their precision.
  return float(0.18 + (std::floor(beats) + step - 1.0) * kHalfTooth);
}

void ConservatoryClockworkV4::build(ConservatoryHost& room) {
  const std::string dir = folder(room);
  Node3D* regulator = room.load_glb(fs::join(dir, "conservatory_regulator.glb"), room, Vec3(0.0f), Vec3(0.0f), 1.0f,
                                    "VentilatingRegulator");
  // Without the regulator nothing else is built either, neither perimeter nor lights, and tick
  // stays idle.
  if (regulator == nullptr) return;
  dress_regulator(room, *regulator);

  auto train = std::make_shared<Train>();
  std::string missing;
  for (const char* name : ARBORS()) {
    if (Node3D* arbor = first_named(*regulator, name)) {
      train->arbors[name] = arbor;
    } else {
      missing += missing.empty() ? name : std::string(", ") + name;
    }
  }
  // The model is meant to hold all ten: the others still move, once.
  if (!missing.empty()) log::warn("ConservatoryClockworkV4: the regulator lacks %s", log::escape(missing).c_str());
  // Has to come before the tick at the end, which reads the train back to set the opening pose.
  room.set_meta_object(kTrainKey, train);

  const std::string perimeter_path = fs::join(dir, "conservatory_perimeter.glb");
  if (fs::exists(perimeter_path)) {
    if (Node3D* perimeter = room.load_glb(perimeter_path, room, Vec3(0.0f), Vec3(0.0f), 1.0f, "PerimeterEquipment"))
      dress_perimeter(room, *perimeter);
  }
  add_lights(room);
  tick(room, 0.0, 0.0);
}

void ConservatoryClockworkV4::tick(ConservatoryHost& room, double /*delta*/, double elapsed) {
  const auto train = room.get_meta_object<Train>(kTrainKey);
  if (!train) return;
  auto arbor = [&train](std::string_view name) -> Node3D* {
    const auto hit = train->arbors.find(name);
    return hit == train->arbors.end() ? nullptr : hit->second.get();
  };
  const float theta = input_angle(elapsed);
  // Opposite in sign to theta, as is the great wheel: at theta 1 rad the vent wheel stands at
  // about -0.35, the great wheel at -0.27 and the centre wheel at 0.5.
  const float vent = -theta * 12.0f / 34.0f;
  // One full swing lasts two beats and reaches 0.14 rad, about 8 degrees, to each side; pallets
  // and pendulum share the angle.
  const auto swing = float(0.14 * std::sin(kPi * elapsed / BEAT + 0.46));
  set_turn(arbor("LanternArbor"), theta);
  set_turn(arbor("GreatWheel"), -theta * 12.0f / 44.0f);
  set_turn(arbor("CentreWheel"), theta * 12.0f / 24.0f);
  set_turn(arbor("VentWheel"), vent);
  set_turn(arbor("EscapeWheel"), escape_angle(elapsed));
  set_turn(arbor("AnchorPallets"), swing);
  set_turn(arbor("CompensatedPendulum"), swing);
  Node3D* shaft = arbor("RoofLineShaft");
  set_turn(shaft, vent);
  Node3D* sash = arbor("RoofVentSash");
  Node3D* rod = arbor("LouverConnectingRod");
  // With one of the three missing, sash and rod stay as they were while the other parts go on
  // moving.
  if (shaft != nullptr && sash != nullptr && rod != nullptr) close_linkage(*shaft, *sash, *rod);
}

}  // namespace orv::shell
