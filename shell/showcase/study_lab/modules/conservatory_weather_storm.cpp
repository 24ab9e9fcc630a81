// The storm beyond what the room builds itself: clouds, rain on the glass
// lit by the practical flames, wet floor and sills, the sill spray, the
// puddle probe and the storm light that follows the lightning.
#include <cmath>
#include <functional>

#include "engine/core/record.h"
#include "engine/math/rng.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "shell/showcase/study_lab/modules/conservatory_weather_v4.h"

namespace orv::shell {

namespace {

// Ties the puddle probe to the slate: _floor_reflections sets this bit on the mesh and uses it as
// the probe's reflection mask.
constexpr std::uint32_t kFloorLayer = 1u << 14;
// Parallel to kBaseStrengths: entry i here takes strength i there, and _sync_practicals loops over
// three of them.
constexpr const char* kEmitters[] = {"oil_emitter", "taper_emitter", "lantern_emitter"};
constexpr float kBaseStrengths[] = {0.54f, 0.28f, 0.45f};

std::string parent_of(std::string dir) {
  while (!dir.empty() && dir.back() == '/') {
    dir.pop_back();
  }
  const auto slash = dir.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

// Null when the room has no environment, no sky or a sky without a shader material, so callers
// skip their sky settings.
ShaderMaterial* sky_of(WeatherRoom& room) {
  Environment* env = room.environment();
  return env != nullptr && env->sky ? dynamic_cast<ShaderMaterial*>(env->sky->material.get()) : nullptr;
}

// The material a mesh node draws with: its override, else its first surface's.
std::shared_ptr<Material> material_of(MeshInstance& mesh) {
  if (mesh.material_override()) {
    return mesh.material_override();
  }
  return mesh.mesh() && mesh.mesh()->surface_count() > 0 ? mesh.mesh()->surface_material(0) : nullptr;
}

// Depth first: a match deep under an earlier child wins over a later direct child. The root itself
// isn't tested.
Node* find_below(Node& root, std::string_view name) {
  for (Node* child : root.children()) {
    if (child->name() == name) {
      return child;
    }
    if (Node* found = find_below(*child, name)) {
      return found;
    }
  }
  return nullptr;
}

// Calls visit while walking the child list, so visit must not add or remove nodes.
void each_below(Node& root, const std::function<void(Node&)>& visit) {
  for (Node* child : root.children()) {
    visit(*child);
    each_below(*child, visit);
  }
}

// Models are keyed by file name alone, which is how model_of looks them up, so this has to run
// before the planting. tree.glb and fern_02_a.glb aren't in the list and must already be in
// room.models().
void load_exterior_models(WeatherRoom& room) {
  const std::string dir = room.asset_dir();
  const std::string beside = parent_of(dir);
  const std::pair<const char*, std::string> kModels[] = {
      {"rock_moss_03.glb", dir},
      {"rock_moss_01.glb", dir},
      {"fir_sapling_medium.glb", beside + "/conservatory_v5/exterior"},
      {"estate_shrub.glb", beside + "/conservatory_v6/exterior"},
      {"veteran_oak.glb", beside + "/conservatory_v6/exterior"},
      {"estate_wall.glb", beside + "/conservatory_v6/exterior"},
      {"garden_lantern.glb", beside + "/conservatory_v6/exterior"}};
  for (const auto& [file, folder] : kModels) {
    room.models()[file] = Geometry::load_model(folder + "/" + file);
  }
}

// Without WetSlate nothing is changed, sills included. If the slate lacks a shader material, the
// sills still get the height map.
void wet_the_floor(WeatherRoom& room) {
  auto* slate = dynamic_cast<MeshInstance*>(find_below(room.room_node(), "WetSlate"));
  if (slate == nullptr) {
    return;
  }
  auto floor = std::dynamic_pointer_cast<ShaderMaterial>(material_of(*slate));
  if (floor) {
    floor->set_parameter("wetness", 0.78f);
  }
  if (std::shared_ptr<Texture2D> height = room.map("paving", "height.png")) {
    const auto texture = std::static_pointer_cast<Texture>(height);
    if (floor) {
      floor->set_parameter("height_map", texture);
    }
    each_below(room.room_node(), [&](Node& n) {
      auto* sill = dynamic_cast<MeshInstance*>(&n);
      if (sill != nullptr && n.name().rfind("DrippingSill", 0) == 0) {
        if (auto m = std::dynamic_pointer_cast<ShaderMaterial>(material_of(*sill))) {
          m->set_parameter("height_map", texture);
        }
      }
    });
  }
  if (floor) {
    floor->set_parameter("normal_strength", 0.89f);
  }
}

// Pushes the curtains 0.42 further from the origin by rewriting their "rest" entry, not their
// transforms: (3, 0, 4) becomes (3.252, 0, 4.336). A rest at the origin has no direction and is
// left alone. A second call would push them again.
void move_curtains_out(WeatherRoom& room) {
  const std::vector<MultiMeshInstance*> curtains = room.showers();
  if (curtains.empty()) {
    return;
  }
  // Registers the first curtain's material, which covers the others as long as they share it.
  if (auto shared = std::dynamic_pointer_cast<ShaderMaterial>(curtains.front()->material_override())) {
    room.animate(shared);
  }
  for (MultiMeshInstance* curtain : curtains) {
    const std::optional<Vec3> rest = ConservatoryWeatherV4::record_point(curtain->get_meta("rest"));
    if (rest && glm::length(*rest) > 0.0f) {
      const Vec3 moved = *rest + glm::normalize(*rest) * 0.42f;
      curtain->set_meta("rest", Record::array({moved.x, moved.y, moved.z}));
    }
  }
}

}  // namespace

// Accepts an array of exactly three numbers; anything else gives nullopt, so callers can pass
// metadata straight in.
std::optional<Vec3> ConservatoryWeatherV4::record_point(const Record& r) {
  if (!r.is_array() || r.size() != 3) {
    return std::nullopt;
  }
  for (const Record& c : r) {
    if (!c.is_number()) {
      return std::nullopt;
    }
  }
  return Vec3(r[0].get<float>(), r[1].get<float>(), r[2].get<float>());
}

// Call it once per room: a second call adds another spray and moves the curtains again. A missing
// texture, node or material skips its own settings and the later steps still run.
void ConservatoryWeatherV4::enhance(WeatherRoom& room) {
  load_exterior_models(room);
  if (std::shared_ptr<Texture2D> clouds =
          room.texture(parent_of(room.asset_dir()) + "/conservatory_v4/rain/approaching_storm_luminance.jpg")) {
    if (ShaderMaterial* sky = sky_of(room)) {
      sky->set_parameter("storm_clouds", std::static_pointer_cast<Texture>(clouds));
      sky->set_parameter("cloud_cover", 1.0f);
    }
  }
  if (std::shared_ptr<ShaderMaterial> glass = room.rain_glass()) {
    if (Node* pane = find_below(room.room_node(), "ConservatoryGlass")) {
      // Stored before the call below, because _sync_practicals finds the pane through this entry
      // and quits without it. It also spares tick a tree search.
      room.room_node().set_meta_node("rain_glass_pane", pane);
      _sync_practicals(room);
    }
    glass->set_parameter("refraction_strength", 0.79f);
    glass->set_parameter("condensation", 0.52f);
    glass->set_parameter("rain_intensity", 1.06f);
  }
  wet_the_floor(room);
  if (auto* mist = dynamic_cast<FogVolume*>(room.room_node().find_child("GroundMist"))) {
    if (auto m = std::dynamic_pointer_cast<ShaderMaterial>(mist->material)) {
      m->set_parameter("bank_density", 0.083f);
    }
  }
  move_curtains_out(room);
  _add_sill_spray(room);
}

// Places 192 small quads as 64 splash points of three jets, alternating between positive and
// negative x. Phase and rate are drawn once per point so its jets share them, while width, a and b
// are drawn per jet.
void ConservatoryWeatherV4::_add_sill_spray(WeatherRoom& room) {
  auto spray = std::make_shared<MultiMesh>();
  spray->set_use_custom_data(true);
  spray->set_mesh(primitives::quad());
  spray->set_instance_count(192);
  Rng rng(7713);
  auto U = [&](double a, double b) { return static_cast<float>(rng.randf_range(a, b)); };
  auto U01 = [&] { return static_cast<float>(rng.randf()); };
  for (int c = 0; c < 64; ++c) {
    const float side = c % 2 == 0 ? 1.0f : -1.0f;
    const float x = side * U(2.98, 3.19);
    const Vec3 at(x, 0.783f, U(-3.63, 3.63));
    const float phase = U01();
    const float rate = U(0.68, 1.26);
    for (int jet = 0; jet < 3; ++jet) {
      const int i = 3 * c + jet;
      const float width = U(0.0014, 0.0036);
      spray->set_instance_transform(i, Transform3D(Basis::from_scale(Vec3(width, 1.24f * width, 1.0f)), at));
      // Drawn into variables first, because C++ leaves the order of argument evaluation open and
      // two draws inside the Vec4 could swap.
      const float a = U01();
      const float b = U01();
      spray->set_instance_custom_data(i, Vec4(phase, rate, a, b));
    }
  }
  auto node = std::make_unique<MultiMeshInstance>(spray, "SillSplash");
  // Encloses the splash points, which reach 3.19 in x and 3.63 in z at height 0.783. Spreading
  // them further means enlarging this box.
  node->set_custom_aabb(Aabb(Vec3(-3.32f, 0.76f, -3.78f), Vec3(6.64f, 0.11f, 7.56f)));
  node->set_gi_mode(GiMode::Disabled);
  node->set_cast_shadow(ShadowCasting::Off);
  if (std::shared_ptr<ShaderMaterial> m = room.module_material(kRainCurtainShader)) {
    if (m->shader()) m->set_parameter("kind", 2);
    node->set_material_override(m);
    room.animate(m);
  }
  room.room_node().add_child(std::move(node));
}

// Gives the glass shader the flame positions in the pane's frame. tick calls it again and again,
// so it compares with the held values before writing.
void ConservatoryWeatherV4::_sync_practicals(WeatherRoom& room) {
  auto* pane = room.room_node().get_meta_node_as<Node3D>("rain_glass_pane");
  std::shared_ptr<ShaderMaterial> glass = room.rain_glass();
  if (pane == nullptr || !glass) {
    return;
  }
  // Room coordinates into the pane's own frame.
  const Transform3D to_pane = (room.room_node().global_transform().affine_inverse() * pane->global_transform()).affine_inverse();
  std::vector<Vec3> positions;
  std::vector<float> strengths(std::begin(kBaseStrengths), std::end(kBaseStrengths));
  for (int i = 0; i < 3; ++i) {
    const Vec3 w = room.wick_position(kEmitters[i]);
    if (std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.z)) {
      positions.push_back(to_pane * w);
    } else {
      // A non-finite wick position becomes the origin with strength 0, which keeps the three
      // entries in step with kEmitters. A stored NaN would also never compare equal, and the
      // positions would be rewritten on every call.
      positions.push_back(Vec3(0.0f));
      strengths[i] = 0.0f;
    }
  }
  const ShaderValue now_positions = glass->get_parameter("practical_positions");
  const auto* held = std::get_if<std::vector<Vec3>>(&now_positions);
  if (held == nullptr || *held != positions) {
    glass->set_parameter("practical_positions", positions);
  }
  const ShaderValue now_strengths = glass->get_parameter("practical_strengths");
  const auto* weights = std::get_if<std::vector<float>>(&now_strengths);
  if (weights == nullptr || *weights != strengths) {
    glass->set_parameter("practical_strengths", strengths);
  }
}

// Gives the slate a probe of its own, with layers and cull mask copied from the main one. A
// repeated call would add another probe, so tick guards it with eave_weather_ready.
void ConservatoryWeatherV4::_floor_reflections(WeatherRoom& room) {
  auto* slate = dynamic_cast<MeshInstance*>(find_below(room.room_node(), "WetSlate"));
  auto* main_probe = dynamic_cast<ReflectionProbe*>(room.room_node().find_child("GlasshouseReflections"));
  if (slate == nullptr || main_probe == nullptr) {
    return;
  }
  slate->set_layers(slate->layers() | kFloorLayer);
  auto probe = std::make_unique<ReflectionProbe>("PuddleReflections");
  probe->set_layers(main_probe->layers());
  probe->set_cull_mask(main_probe->cull_mask());
  probe->set_position(Vec3(0.0f, 1.92f, 0.0f));
  // Captures from 0.14 above the room's zero (1.92 - 1.78), close to the floor.
  probe->origin_offset = Vec3(-1.31f, -1.78f, 0.74f);
  probe->size = Vec3(6.55f, 4.3f, 7.93f);
  probe->blend_distance = 0.12f;
  probe->box_projection = true;
  probe->set_reflection_mask(kFloorLayer);
  probe->enable_shadows = true;
  probe->ambient_mode = ProbeAmbientMode::Disabled;
  room.room_node().add_child(std::move(probe));
}

void ConservatoryWeatherV4::tick(WeatherRoom& room, double /*delta*/, double elapsed) {
  Node3D& node = room.room_node();
  // One-time setup that waits for EaveDrops and is retried on each tick until it appears. The flag
  // is then set even if the slate or main probe was missing, so that part isn't tried again.
  if (!node.get_meta("eave_weather_ready", false).get<bool>()) {
    if (auto* eaves = dynamic_cast<GeometryInstance*>(node.find_child("EaveDrops"))) {
      std::shared_ptr<ShaderMaterial> drops = std::dynamic_pointer_cast<ShaderMaterial>(eaves->material_override());
      std::shared_ptr<ShaderMaterial> rain = room.module_material(kRainCurtainShader);
      // An existing shader material stays in place and takes the rain shader; otherwise the
      // module's own material becomes the override.
      if (drops && rain && rain->shader()) {
        drops->set_shader(rain->shader());
      } else if (rain) {
        eaves->set_material_override(rain);
        drops = rain;
      }
      if (drops && drops->shader()) {
        drops->set_parameter("kind", 1);
        if (ShaderMaterial* sky = sky_of(room)) {
          drops->set_parameter("moon_direction", sky->get_parameter("moon_direction"));
        }
        drops->set_parameter("time_override", static_cast<float>(elapsed));
      }
      _floor_reflections(room);
      node.set_meta("eave_weather_ready", true);
    }
  }
  _sync_practicals(room);
  if (auto* storm = dynamic_cast<Light*>(node.get_meta_node("exterior_storm"))) {
    // SKY_BOUNCE is the level between flashes, and a flash of 1 adds 3.35. The light is written
    // just when the value really changes.
    const float energy = SKY_BOUNCE + 3.35f * room.last_flash();
    if (std::abs(energy - storm->energy) > 1e-5f) {
      storm->energy = energy;
    }
  }
  // Whole seconds limit the drift to one write a second, and the default of -1 makes second 0
  // count as a change. After an hour the drift is 0.324.
  const auto second = static_cast<std::int64_t>(std::floor(elapsed));
  if (second != node.get_meta("cloud_second", -1).get<std::int64_t>()) {
    node.set_meta("cloud_second", second);
    if (ShaderMaterial* sky = sky_of(room)) {
      sky->set_parameter("storm_drift", 0.00009f * static_cast<float>(second));
    }
  }
}

}  // namespace orv::shell
