// The workbench's practical flames: a shader tip per wick, a light for the
// two that burn brightly, the places the glass and the sound follow, and
// the flicker that runs from the room clock alone.
#include <cmath>
#include <string>

#include "engine/core/scene_tree.h"
#include "engine/math/color_codes.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/render_backend.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "shell/showcase/study_lab/modules/conservatory_host.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"

namespace orv::shell {

namespace {

// The list is stored as a whole, so adding one object means reading it, appending and writing it
// back. Earlier entries keep their order.
void append_object(Node& room, const char* key, std::shared_ptr<Object> object) {
  std::vector<std::shared_ptr<Object>> list;
  for (auto& o : room.get_meta_objects<Object>(key)) list.push_back(std::move(o));
  list.push_back(std::move(object));
  room.set_meta_objects(key, std::move(list));
}

// A room that is not yet in a scene tree answers false, and its lights then get an explicit
// colour.
bool physical_units(const Node& room) {
  SceneTree* tree = room.tree();
  return tree != nullptr && RenderServer::of(*tree).backend().identity().physical_light_units;
}

// The new light belongs to `under`, and the returned pointer is borrowed. Oil gets an omni light
// and a taper a spot.
Light* wick_light(ConservatoryHost& room, Node3D& under, const Vec3& centre, bool oil) {
  const Vec3 up = normalized(room.global_basis()[1]);
  Light* light = nullptr;
  if (oil) {
    light = under.add_child(std::make_unique<Light>(Light::Kind::Omni, "OilWickLight"));
    light->omni_shadow_mode = LightSettings::OmniShadowMode::DualParaboloid;
    light->range = 1.04f;
    light->attenuation = 1.93f;
  } else {
    light = under.add_child(std::make_unique<Light>(Light::Kind::Spot, "CandelabrumWickLight"));
    light->range = 0.97f;
    light->attenuation = 1.78f;
    light->spot_angle = 85.0f;
    light->spot_angle_attenuation = 0.75f;
  }
  light->set_global_position(centre);
  // Aimed after it is placed, since the target is counted from the centre. The small sideways
  // parts keep the aim from running parallel to the up axis, which would leave the turn undefined.
  if (!oil) light->look_at(centre + room.global_basis() * Vec3(-0.14f, -0.55f, 0.035f), up);
  light->temperature = oil ? 2425.0f : 2250.0f;
  if (!physical_units(room)) light->color = color_from_hex_or(oil ? "#ffa143" : "#ff9833");
  light->size = 0.0f;
  light->specular = oil ? 0.39f : 0.34f;
  light->volumetric_fog_energy = 0.0f;
  light->shadow_enabled = true;
  light->shadow_bias = 0.006f;
  light->shadow_normal_bias = 0.16f;
  light->shadow_blur = oil ? 6.0f : 1.65f;
  light->shadow_opacity = oil ? 0.76f : 1.0f;
  return light;
}

}  // namespace

MeshInstance* ConservatoryTableV4::_wick(ConservatoryHost& room, const Vec3& world, float height, float width,
                                         float phase, bool oil, float energy, Node3D* parent) {
  auto flame = room.module_material(kFlameShader);
  flame->set_parameter("height", height);
  flame->set_parameter("width", width);
  flame->set_parameter("phase", phase);
  flame->set_parameter("shelter", oil ? 1.0f : 0.0f);
  flame->set_render_priority(1);

  primitives::SphereShape tip_shape;
  tip_shape.radius = 0.5f;
  tip_shape.height = 1.0f;
  tip_shape.radial_segments = 24;
  tip_shape.rings = 16;
  Node3D& under = parent != nullptr ? *parent : static_cast<Node3D&>(room);
  // Taken before the push below, so it is the slot this flame will fill: with two places present
  // the third taper is TaperFlame2 in slot 2. _sync_oil later writes through this number, so
  // nothing may be added in between.
  const int index = int(room._practical_positions.size());
  const std::string name = oil ? std::string("OilFlame") : "TaperFlame" + std::to_string(index);
  auto* tip = under.add_child(std::make_unique<MeshInstance>(primitives::sphere(tip_shape), name));
  tip->set_material_override(flame);
  tip->set_global_position(world);
  // The bounds come from the flame's own height and width, not from the unit sphere it is drawn
  // with, so culling follows the shape the shader is told to make.
  tip->set_custom_aabb(Aabb(Vec3(-width, -0.001f, -width), Vec3(2.0f * width, 1.15f * height, 2.0f * width)));
  tip->set_cast_shadow(ShadowCasting::Off);
  tip->set_gi_mode(GiMode::Disabled);
  tip->set_meta("lens_slot", 0);
  append_object(room, kFlameMaterialsKey, flame);
  room._practical_positions.push_back(room.to_local(world));
  tip->set_meta("practical_index", index);
  // Without energy the flame has no light, but it is already in the list that tick animates and
  // has its place among the practicals.
  if (energy <= 0.0f) return tip;

  const Vec3 centre = world + normalized(room.global_basis()[1]) * (0.5f * height);
  room.set_meta(oil ? "oil_emitter" : "taper_emitter", ConservatoryHost::point_record(centre));
  Light* light = wick_light(room, under, centre, oil);
  light->energy = energy;
  if (oil && parent != nullptr) room.set_meta_node("oil_emitter_node", light);
  // Keeps the steady energy, because the light's own value is overwritten on each tick.
  auto record = std::make_shared<WickLight>();
  record->light = light;
  record->energy = energy;
  record->phase = phase;
  record->oil = oil;
  append_object(room, kWickLightsKey, record);
  return tip;
}

// The weights 0.57, 0.26 and 0.17 add up to 1, so the result stays between -1 and 1. The same time
// and phase give the same sway.
float ConservatoryTableV4::sway(double elapsed, float phase) {
  const double t = elapsed, p = phase;
  return float(0.57 * std::sin(4.7 * t + p) + 0.26 * std::sin(9.4 * t + 2.1 * p) + 0.17 * std::sin(17.1 * t - p));
}

// The delta is ignored and nothing accumulates, so a jump or pause of the clock leaves no drift.
// The oil emitter's place is read anew, so it follows a lamp that was moved.
void ConservatoryTableV4::tick(ConservatoryHost& room, double /*delta*/, double elapsed) {
  if (auto* oil = room.get_meta_node_as<Node3D>("oil_emitter_node"))
    room.set_meta("oil_emitter", ConservatoryHost::point_record(oil->global_position()));
  for (const auto& flame : room.get_meta_objects<ShaderMaterial>(kFlameMaterialsKey))
    flame->set_parameter("time_override", float(elapsed));
  for (const auto& wick : room.get_meta_objects<WickLight>(kWickLightsKey)) {
    Light* light = wick->light.get();
    // A record whose light pointer is empty is skipped.
    if (light == nullptr) continue;
    const float depth = wick->oil ? 0.045f : 0.071f;
    // Scaled from the stored energy rather than the light's last one. An oil light of energy 2
    // moves between 1.91 and 2.09; a taper varies by up to 7.1 percent.
    light->energy = wick->energy * (1.0f + depth * sway(elapsed, wick->phase));
  }
}

}  // namespace orv::shell
