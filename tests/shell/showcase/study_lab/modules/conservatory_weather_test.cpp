// The conservatory's night outside: finalize's moon, fog, fanlight, spores
// and garden with its estate and deferred layers; enhance's rain glass,
// wet floor, curtains and sill spray; tick's eave drops, puddle probe,
// practicals, storm light and cloud drift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/cpu_particles.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "shell/showcase/study_lab/study_room_base.h"
#include "tests/shell/showcase/study_lab/modules/conservatory_weather_stand_in.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/support/node_digest.h"
#include "scripts/sample_assets/gltf_fixture.h"

namespace orv::shell {
namespace {

using W = ConservatoryWeatherV4;

// Gives (-99, -99, -99) when the value holds another type, which no unit direction comes near, so
// an unset or mistyped parameter fails the comparison that follows instead of throwing.
Vec3 vec3_of(const ShaderValue& v) {
  const auto* p = std::get_if<Vec3>(&v);
  return p ? *p : Vec3(-99.0f);
}

// Checks each axis on its own with non-fatal expectations, so a wrong vector reports all its bad
// components and the test goes on.
void expect_near(const Vec3& a, const Vec3& b, float eps, const char* what) {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

// A one-triangle model whose material carries that name and transparency.
std::string write_model(const std::string& path, const char* material, bool blended = false) {
  test::GltfFixture g;
  const int pos = g.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const int idx = g.add_indices16({0, 1, 2});
  Record m{{"name", material}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.8, 0.7, 0.6, 1.0}}}}};
  // The key is written for blended models only; glTF reads a material without alphaMode as opaque.
  if (blended) m["alphaMode"] = "BLEND";
  const int mat = g.add_material(m);
  const int mesh = g.add_mesh(pos, idx, mat);
  // The node name comes back as a suffix: the estate test finds its instances as
  // EstateLantern_Cage and EstateRailing_Cage, so a rename here must be carried there.
  g.set_scene({g.add_node(Record{{"name", "Cage"}, {"mesh", mesh}})});
  (void)fs::make_dirs(fs::parent_dir(path));
  (void)fs::write_file(path, g.glb());
  return path;
}

class Weather : public ::testing::Test {
 protected:
  test::ShowcaseTree t;
  // Owned by the tree in t, so it stays valid as long as the fixture does.
  test::WeatherStandIn* room = nullptr;

  void SetUp() override {
    room = t.tree().root()->make_child<test::WeatherStandIn>(fs::join(t.user_dir(), "assets/conservatory"));
    room->furnish();
  }
  // The order matters: finalize reads the model table that enhance and the stocking fill. The
  // estate test spells the three steps out itself, because it has to put its own models back into
  // the table before finalize runs.
  void build() {
    W::enhance(*room);
    room->stock_garden_models();
    W::finalize(*room);
  }
  // Looks the garden up by name at every call, so after the garden is freed and replaced it gives
  // the new node, and null while there is none.
  Node3D* garden() { return dynamic_cast<Node3D*>(room->find_child("MoonlitGarden")); }
};

TEST_F(Weather, TheMoonIsAimedThroughTheFanlightAtTheTeacher) {
  build();
  // The same two points finalize is expected to use, so the fanlight and mist below can be checked
  // against this foot as well as against fixed numbers.
  const Vec3 foot = W::shaft_foot_for(W::FANLIGHT_ENTRY, WeatherRoom::MUSE_AT);
  expect_near(foot, Vec3(-1.425f, 0.07f, 3.624f), 2e-3f, "shaft foot");
  const std::optional<Vec3> moon = W::record_point(room->get_meta("v5_moon_dir"));
  ASSERT_TRUE(moon.has_value());
  // A unit vector from the room towards the moon: z is -0.911, while the shaft itself runs the
  // other way, towards +z, down to the foot.
  expect_near(*moon, Vec3(0.224f, 0.347f, -0.911f), 1e-3f, "moon");
  auto* fan = dynamic_cast<Light*>(room->find_child("MoonThroughWesternFanlight"));
  EXPECT_NEAR(fan->range, 9.36f, 0.01f);
  EXPECT_FLOAT_EQ(fan->spot_angle, 12.8f);
  // The lamp stands 0.42 outside the fanlight, back along the direction to the moon, so its cone
  // passes through the opening on its way in.
  expect_near(fan->position(), W::FANLIGHT_ENTRY + *moon * 0.42f, 1e-5f, "fanlight");
  // A light shines along its own -z axis, so that axis must equal the moon direction reversed.
  expect_near(-fan->basis()[2], -*moon, 1e-4f, "fanlight aims along the shaft");
  auto* mist = dynamic_cast<FogVolume*>(room->find_child("MistInTheFanlight"));
  // The mist's z length is the distance from fanlight to foot and its centre is the midpoint, so
  // along its axis it reaches from one end of the shaft to the other and no further.
  EXPECT_NEAR(mist->size.z, glm::length(foot - W::FANLIGHT_ENTRY), 1e-4f);
  expect_near(mist->position(), (foot + W::FANLIGHT_ENTRY) * 0.5f, 1e-5f, "mist");
  // Depth fog over the distance, the sky left clear.
  EXPECT_TRUE(room->env->fog_enabled);
  EXPECT_EQ(room->env->fog_mode, FogMode::Depth);
  EXPECT_FLOAT_EQ(room->env->fog_depth_begin, 6.0f);
  EXPECT_FLOAT_EQ(room->env->fog_depth_end, 37.0f);
  EXPECT_FLOAT_EQ(room->env->fog_sky_affect, 0.0f);
  EXPECT_NEAR(room->env->fog_light_color.r, 0.123f, 2e-3f);
  EXPECT_EQ(room->env->sky->process_mode, Sky::ProcessMode::Incremental);
  expect_near(vec3_of(room->sky->get_parameter("moon_direction")), *moon, 1e-5f, "sky");
  expect_near(vec3_of(room->glass->get_parameter("moon_direction")), *moon, 1e-5f, "glass");
  EXPECT_EQ(std::get<float>(room->glass->get_parameter("moon_radius")), 0.031f);
}

// The stored direction belongs to the room's own frame, while the sky and glass shaders take it in
// world space. Mixing the two would go unseen in an unturned room, where both are equal.
TEST_F(Weather, ATurnedRoomTurnsTheSkyAndGlassButNotTheStoredKey) {
  // The turn must come before build, because the world direction is worked out from the room's
  // basis while the room is being built.
  room->set_basis(Basis::from_axis_angle(Vec3(0, 1, 0), 0.9f));
  build();
  const Vec3 moon = *W::record_point(room->get_meta("v5_moon_dir"));
  expect_near(moon, Vec3(0.224f, 0.347f, -0.911f), 1e-3f, "stored room-local");
  // A turn about y keeps the height at 0.347 and changes x and z, so a shader that was handed the
  // stored vector unturned fails on those two axes.
  const Vec3 turned = Basis::from_axis_angle(Vec3(0, 1, 0), 0.9f) * moon;
  expect_near(vec3_of(room->sky->get_parameter("moon_direction")), turned, 1e-4f, "sky");
  expect_near(vec3_of(room->glass->get_parameter("moon_direction")), turned, 1e-4f, "glass");
  auto* spray = dynamic_cast<MultiMeshInstance*>(room->find_child("SillSplash"));
  auto* spray_material = dynamic_cast<ShaderMaterial*>(spray->material_override().get());
  expect_near(vec3_of(spray_material->get_parameter("moon_direction")), turned, 1e-4f, "spray");
}

TEST_F(Weather, CoolMotesMoveOntoTheNewShaftAndWarmOnesStay) {
  std::vector<Transform3D> before;
  // Taken before build, since build moves the cool motes and the warm ones are compared with where
  // they stood.
  for (int i = 0; i < 30; ++i) before.push_back(room->spores->multimesh()->instance_transform(i));
  build();
  const Vec3 foot = W::shaft_foot_for(W::FANLIGHT_ENTRY, WeatherRoom::MUSE_AT);
  for (int i = 0; i < 30; ++i) {
    const Vec3 now = room->spores->multimesh()->instance_transform(i).origin;
    // Every third mote, from 0 to 27, is warm and must keep its exact position, hence EXPECT_EQ
    // without a tolerance.
    if (i % 3 == 0) {
      EXPECT_EQ(now, before[i].origin) << "warm mote " << i;
    } else {
      // The last digit of the index sets the place along the shaft: mote 10 sits at the fanlight
      // (0/9), mote 14 at 4/9 of the way and mote 19 at the foot (9/9).
      const float along = static_cast<float>(i % 10) / 9.0f;
      expect_near(now, W::FANLIGHT_ENTRY + (foot - W::FANLIGHT_ENTRY) * along, 1e-4f, "cool mote");
    }
  }
}

// finalize leaves the garden hidden and defers its layer pass to the next frame. If it set the
// layers at once, the room's own build would overwrite them afterwards.
TEST_F(Weather, TheGardenShowsOnlyAfterItsLayersAreSet) {
  build();
  Node3D* g = garden();
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->is_visible());
  // The room's build puts every visual on the study layer before the frame ends.
  put_on_studio_layer(*room);
  // The frame in which the deferred pass runs: it sets masks and layers on the garden's children
  // and then shows it.
  t.tree().step(16);
  EXPECT_TRUE(g->is_visible());
  int geometry = 0, lights = 0;
  for (Node* c : g->children()) {
    if (auto* light = dynamic_cast<Light*>(c)) {
      // Garden lights reach the exterior layer alone, so they leave room geometry that lacks that
      // layer unlit.
      EXPECT_EQ(light->cull_mask(), W::EXTERIOR_LAYER) << c->name();
      ++lights;
    } else if (auto* v = dynamic_cast<GeometryInstance*>(c)) {
      // The studio layer is kept beside the two added ones; losing it would take the garden out of
      // what the room's other visuals are drawn with.
      EXPECT_EQ(v->layers(), kStudioLayer | W::EXTERIOR_LAYER | W::CAPTURE_LAYER) << c->name();
      ++geometry;
    }
  }
  EXPECT_EQ(lights, 3) << "no lantern model: moon, approach and storm";
  EXPECT_GT(geometry, 20);
}

// Its parts run a frame apart, as a room built a stage a frame runs them,
// finalize leaves the room it leaves at once: the same nodes, posed, lit and
// drawing the same geometry. The woodland floor, made meanwhile on a worker,
// rises over the root banks the woodland raised in the part before.
TEST(WeatherParts, RunAFrameApartTheyLeaveTheRoomFinalizeLeavesAtOnce) {
  // Each instance owns a whole tree, so the two rooms exist side by side and neither build can
  // touch the other's nodes.
  struct Built {
    test::ShowcaseTree t;
    test::WeatherStandIn* room = nullptr;
    explicit Built(bool a_part_a_frame) {
      room = t.tree().root()->make_child<test::WeatherStandIn>(fs::join(t.user_dir(), "assets/conservatory"));
      room->furnish();
      W::enhance(*room);
      room->stock_garden_models();
      if (!a_part_a_frame) {
        W::finalize(*room);
      } else {
        // Each part is run and then given a frame, so work it defers is carried out before the
        // next part starts. The parts must run in the order of the vector, as the floor needs the
        // banks raised by the woodland.
        std::vector<std::function<void()>> parts = W::finalize_stages(*room);
        EXPECT_EQ(parts.size(), 3u);
        for (const std::function<void()>& part : parts) {
          part();
          t.tree().step(16);
        }
      }
      // Lets the deferred garden pass run for the room built at once, so both rooms are compared
      // after it.
      t.tree().step(16);
    }
  };
  Built once(false), stepped(true);
  const std::vector<std::string> a = test::node_digest(*once.room), b = test::node_digest(*stepped.room);
  // The counts are asserted first so that indexing b below stays in range; the loop then stops at
  // the first node that differs.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "node " << i;

  for (Built* built : {&once, &stepped}) {
    auto* floor = dynamic_cast<MeshInstance*>(built->room->find_descendant("WoodlandFloor"));
    ASSERT_NE(floor, nullptr);
    ASSERT_NE(floor->mesh(), nullptr);
    const SurfaceArrays& ground = floor->mesh()->surface(0)->arrays;
    // A square grid of 133 vertices a side, 17689 in all, which the index below relies on.
    ASSERT_EQ(ground.vertex_count(), 133 * 133);
    // The vertex nearest the first avenue oak's bank, at (-4.7, -8.5).
    const Vec3 p = ground.positions[std::size_t(54 * 133 + 59)];
    // The index is 54 full rows of 133 plus 59, that is 7241. The two checks pin the place, about
    // 0.37 from the bank's centre, so a changed grid fails here and not in the height test.
    EXPECT_NEAR(p.x, -5.04f, 1e-4f);
    EXPECT_NEAR(p.z, -8.64f, 1e-4f);
    // _garden_height takes no banks, so it gives the ground without roots; a floor made without
    // the woodland's banks would lie level with it and fail the 0.1 margin.
    EXPECT_GT(p.y, W::_garden_height(Vec2(p.x, p.z)) + 0.1f) << "the floor rises over the oak's roots";
    EXPECT_NE(floor->mesh()->surface(0)->material, nullptr);
  }
}

// The deferred pass must hold on to the garden it was made for and notice that it is gone. Finding
// the garden again by name would make it work on the replacement.
TEST_F(Weather, AGardenFreedBeforeTheMaskPassLeavesItNothingToDo) {
  build();
  garden()->free_now();
  // A fresh garden of the same name in its place, and what else the room
  // holds: the pass meant for the freed garden touches none of it.
  auto* fresh = room->add_child(std::make_unique<Node3D>("MoonlitGarden"));
  // Hidden, and its bed given layer 1 alone, so the pass would leave a visible mark on either if
  // it ran here.
  fresh->set_visible(false);
  auto* bed = fresh->add_child(std::make_unique<MeshInstance>("Bed"));
  bed->set_layers(1);
  auto* lamp = fresh->add_child(std::make_unique<Light>(Light::Kind::Omni, "Lamp"));
  const std::uint32_t lamp_mask = lamp->cull_mask();
  std::vector<std::pair<Node*, std::uint32_t>> before;
  // A std::function, because the walk calls itself and a plain lambda has no name to do that by.
  // It records layers for geometry and cull masks for lights.
  std::function<void(Node&)> walk = [&](Node& n) {
    if (auto* g = dynamic_cast<GeometryInstance*>(&n)) before.emplace_back(g, g->layers());
    if (auto* l = dynamic_cast<Light*>(&n)) before.emplace_back(l, l->cull_mask());
    for (Node* c : n.children()) walk(*c);
  };
  // Runs after the garden was freed and before the frame, so the node pointers it collects are all
  // live and still valid in the loop below.
  walk(*room);
  t.tree().step(16);
  EXPECT_EQ(room->find_child("MoonlitGarden"), fresh);
  EXPECT_FALSE(fresh->is_visible());
  EXPECT_EQ(bed->layers(), 1u);
  EXPECT_EQ(lamp->cull_mask(), lamp_mask);
  for (const auto& [node, mask] : before) {
    if (auto* g = dynamic_cast<GeometryInstance*>(node)) {
      EXPECT_EQ(g->layers(), mask) << node->name();
    } else {
      // The cast needs no check: the walk stored geometry and lights and nothing else, and
      // geometry was handled in the branch above.
      EXPECT_EQ(static_cast<Light*>(node)->cull_mask(), mask) << node->name();
    }
  }
}

TEST_F(Weather, TheEstateStandsOnTheSoilWithItsGaslightAndRain) {
  // The estate's models lie in a sibling of the room's asset folder,
  // assets/conservatory_v6/exterior, and so have to be written before enhance looks there.
  const std::string beside = fs::join(t.user_dir(), "assets/conservatory_v6/exterior");
  write_model(fs::join(beside, "garden_lantern.glb"), "Estate | damp sandstone");
  write_model(fs::join(beside, "estate_wall.glb"), "Estate | damp sandstone");
  W::enhance(*room);
  ASSERT_FALSE(room->table.at("garden_lantern.glb").empty()) << "enhance loads the estate beside the asset folder";
  // A model with no file still has an entry, an empty one; at() would throw if the key were
  // missing.
  EXPECT_TRUE(room->table.at("veteran_oak.glb").empty());
  // Copies of what enhance loaded, put back after stock_garden_models so that finalize sees these
  // two models and not what the stocking left under their names.
  const ModelParts lantern = room->table.at("garden_lantern.glb");
  const ModelParts wall = room->table.at("estate_wall.glb");
  room->stock_garden_models();
  room->table["garden_lantern.glb"] = lantern;
  room->table["estate_wall.glb"] = wall;
  W::finalize(*room);
  Node3D* g = garden();
  auto* gas = dynamic_cast<Light*>(g->find_child("GardenGaslight"));
  ASSERT_NE(gas, nullptr);
  // The soil at the lamp, root mounds included: rebuild the banks the woodland made.
  Node3D scratch("Scratch");
  W::Banks banks;
  // Runs the woodland again into a node outside the tree, for the sake of the banks it fills in;
  // it needs the moon direction that finalize has stored by now.
  W::_woodland(*room, scratch, W::FANLIGHT_ENTRY, *W::record_point(room->get_meta("v5_moon_dir")), banks);
  // Measured from the soil with the banks, not from the bare garden height, so the lamp keeps its
  // 2.2 above ground wherever roots raise it.
  EXPECT_NEAR(gas->position().y - W::_soil_height(W::LAMP_AT, banks), 2.2f, 1e-5f);
  EXPECT_FLOAT_EQ(gas->range, 5.45f);
  auto* rain = dynamic_cast<CpuParticles*>(g->find_child("RainInTheLamplight"));
  ASSERT_NE(rain, nullptr);
  EXPECT_EQ(rain->amount(), 168);
  EXPECT_FLOAT_EQ(rain->lifetime(), 0.75f);
  // As long as the lifetime, so the emitter has already run one full cycle and the rain is falling
  // from the first frame.
  EXPECT_FLOAT_EQ(rain->preprocess, 0.75f);
  expect_near(rain->position(), gas->position() + Vec3(0, 1.52f, 0), 1e-5f, "rain");
  auto* lanterns = dynamic_cast<MultiMeshInstance*>(g->find_child("EstateLantern_Cage"));
  ASSERT_NE(lanterns, nullptr);
  // Three lanterns stand in the garden, drawn as instances of one mesh.
  EXPECT_EQ(lanterns->multimesh()->instance_count(), 3);
  auto* rails = dynamic_cast<MultiMeshInstance*>(g->find_child("EstateRailing_Cage"));
  ASSERT_NE(rails, nullptr);
  ASSERT_EQ(rails->multimesh()->instance_count(), 4);
  const Transform3D first = rails->multimesh()->instance_transform(0);
  // The length on plan, leaving out the height, so a rail that follows a slope still counts as a
  // full segment.
  EXPECT_NEAR(glm::length(Vec2(first.basis[0].x, first.basis[0].z)), 1.0f, 1e-4f) << "half of a 2 m segment";
  EXPECT_NEAR(glm::length(first.basis[1]), 1.0f, 1e-4f);
  EXPECT_NEAR(glm::length(first.basis[2]), 1.0f, 1e-4f);
  // The origin is the middle of the segment and basis[0] reaches half its length, so taking one
  // from the other gives the end where the run starts, (6.11, -9.89).
  EXPECT_NEAR(first.origin.x - first.basis[0].x, 6.11f, 1e-4f);
  EXPECT_NEAR(first.origin.z - first.basis[0].z, -9.89f, 1e-4f);
  // tick's test reaches the storm light through this entry, not by name, so it has to point at the
  // light in the garden.
  EXPECT_EQ(room->get_meta_node("exterior_storm"), g->find_child("ExteriorStorm"));
}

// The counterpart of the estate test: the gaslight and its rain depend on the lantern model, not
// on the garden, which is built without it.
TEST_F(Weather, WithoutTheLanternThereIsNoGaslightOrLampRain) {
  build();
  EXPECT_EQ(garden()->find_child("GardenGaslight"), nullptr);
  EXPECT_EQ(garden()->find_child("RainInTheLamplight"), nullptr);
  EXPECT_EQ(garden()->find_child("EstateLantern_Cage"), nullptr);
}

TEST_F(Weather, EnhanceWetsTheRoomAndMovesTheCurtainsOut) {
  W::enhance(*room);
  EXPECT_EQ(std::get<float>(room->glass->get_parameter("refraction_strength")), 0.79f);
  EXPECT_EQ(std::get<float>(room->glass->get_parameter("condensation")), 0.52f);
  EXPECT_EQ(std::get<float>(room->glass->get_parameter("rain_intensity")), 1.06f);
  EXPECT_EQ(room->get_meta_node("rain_glass_pane"), room->pane);
  EXPECT_EQ(std::get<float>(room->slate_material->get_parameter("wetness")), 0.78f);
  EXPECT_EQ(std::get<float>(room->slate_material->get_parameter("normal_strength")), 0.89f);
  EXPECT_FALSE(room->slate_material->has_parameter_value("height_map")) << "no height picture, no height map";
  for (const Ref<MultiMeshInstance>& c : room->curtains) {
    const Vec3 rest = *W::record_point(c.get()->get_meta("rest"));
    // Curtains set off along z began 3.7 from the centre and the others 2.9. Both move out by
    // 0.42, to 4.12 and 3.32; the length covers all three axes, so it also fails if a curtain
    // shifts sideways or in height.
    const float was = std::abs(rest.z) > 0.0f ? 3.7f : 2.9f;
    EXPECT_NEAR(glm::length(rest), was + 0.42f, 1e-5f);
  }
  ASSERT_GE(room->animated.size(), 2u);
  EXPECT_EQ(room->animated[0], room->curtains[0].get()->material_override());
  auto* spray = dynamic_cast<MultiMeshInstance*>(room->find_child("SillSplash"));
  ASSERT_NE(spray, nullptr);
  // 64 clusters of three jets; instance i belongs to cluster i / 3.
  ASSERT_EQ(spray->multimesh()->instance_count(), 192);
  auto* spray_material = dynamic_cast<ShaderMaterial*>(spray->material_override().get());
  ASSERT_NE(spray_material->shader(), nullptr);
  EXPECT_EQ(std::get<std::int32_t>(spray_material->get_parameter("kind")), 2);
  // Looks the names up in the shader itself, so a parameter set under a name its source does not
  // declare is noticed.
  for (const char* uniform : {"kind", "moon_direction", "time_override"})
    EXPECT_NE(spray_material->shader()->find_uniform(uniform), nullptr) << uniform;
  for (int i = 0; i < 192; ++i) {
    const Transform3D at = spray->multimesh()->instance_transform(i);
    // The sills are at x = 3.085 on either side, and a jet may stray 0.106 from that line.
    EXPECT_NEAR(std::abs(at.origin.x), 3.085f, 0.106f);
    EXPECT_EQ(at.origin.y, 0.783f);
    // Clusters alternate between the sides: jets 0 to 2 stand at +x, 3 to 5 at -x, which makes 96
    // on each.
    EXPECT_EQ(at.origin.x > 0.0f, (i / 3) % 2 == 0);
    // Each jet is 1.24 times as tall as it is wide: a width scale of 0.5 goes with a height of
    // 0.62.
    EXPECT_NEAR(at.basis[1].y, 1.24f * at.basis[0].x, 1e-6f);
  }
  // The jets of one cluster share its place and phase.
  EXPECT_EQ(spray->multimesh()->instance_transform(4).origin, spray->multimesh()->instance_transform(5).origin);
  EXPECT_EQ(spray->multimesh()->instance_custom_data(3).x, spray->multimesh()->instance_custom_data(5).x);
  // The same spray on every build.
  test::WeatherStandIn other;
  // This room is neither furnished nor in a tree, so equal buffers show that the placing depends
  // on nothing in the room and on no random seed that changes between runs.
  W::_add_sill_spray(other);
  auto* again = dynamic_cast<MultiMeshInstance*>(other.find_child("SillSplash"));
  EXPECT_EQ(again->multimesh()->buffer(), spray->multimesh()->buffer());
}

TEST_F(Weather, TheFirstTickConvertsTheEavesAndStartsTheCloudClock) {
  build();
  // The arguments after the room are the frame's length and the running time; these tests pass a
  // length of 0 and steer by the time.
  W::tick(*room, 0.0, 0.0);
  EXPECT_EQ(room->get_meta("cloud_second"), Record(0));
  EXPECT_EQ(std::get<float>(room->sky->get_parameter("storm_drift")), 0.0f);
  EXPECT_TRUE(room->get_meta("eave_weather_ready", false).get<bool>());
  EXPECT_TRUE(StudyRoomBase::uses_shader(room->eave_material.get(), W::kRainCurtainShader));
  EXPECT_EQ(std::get<std::int32_t>(room->eave_material->get_parameter("kind")), 1);
  auto* puddles = dynamic_cast<ReflectionProbe*>(room->find_child("PuddleReflections"));
  ASSERT_NE(puddles, nullptr);
  // The capture point is the probe's position plus its offset, so the probe's box may be centred
  // elsewhere as long as the sum stays here.
  expect_near(puddles->position() + puddles->origin_offset, Vec3(-1.31f, 0.14f, 0.74f), 1e-5f, "capture point");
  // Bit 14 marks the surfaces that receive this probe's reflection, and the slate has to carry the
  // same bit, checked below. The cull mask is a separate matter: it picks the layers drawn into
  // the capture.
  EXPECT_EQ(puddles->reflection_mask(), 1u << 14);
  EXPECT_EQ(puddles->cull_mask(), (1u << 17) | (1u << 18));
  EXPECT_NE(room->slate->layers() & (1u << 14), 0u);
  // Drift moves once per whole second.
  W::tick(*room, 0.0, 2.6);
  // Second 2.6 counts as whole second 2, and at 0.00009 a second the drift is 0.00018. At 2.9 the
  // whole second is still 2.
  EXPECT_EQ(room->get_meta("cloud_second"), Record(2));
  EXPECT_NEAR(std::get<float>(room->sky->get_parameter("storm_drift")), 0.00018f, 1e-9f);
  W::tick(*room, 0.0, 2.9);
  EXPECT_EQ(room->get_meta("cloud_second"), Record(2));
  EXPECT_EQ(room->child_count(), static_cast<int>(room->children().size()));
}

TEST_F(Weather, WithoutTheMainProbeTheEavesStillTurnToRain) {
  // Freed before the first tick, with neither enhance nor finalize run: the puddle probe is left
  // out without its model, but the eaves are converted all the same and the tick gets by without a
  // storm light.
  room->find_child("GlasshouseReflections")->free_now();
  W::tick(*room, 0.0, 0.0);
  EXPECT_TRUE(room->get_meta("eave_weather_ready", false).get<bool>());
  EXPECT_EQ(room->find_child("PuddleReflections"), nullptr);
  EXPECT_TRUE(StudyRoomBase::uses_shader(room->eave_material.get(), W::kRainCurtainShader));
}

TEST_F(Weather, TheStormLightRestsAtTheSkyBounceAndFollowsTheFlash) {
  build();
  auto* storm = dynamic_cast<Light*>(room->get_meta_node("exterior_storm"));
  ASSERT_NE(storm, nullptr);
  W::tick(*room, 0.0, 1.0);
  EXPECT_EQ(storm->energy, W::SKY_BOUNCE);
  room->flash = 1.0f;
  W::tick(*room, 0.0, 8.3);
  // A full flash adds 3.35 to the resting 0.086.
  EXPECT_NEAR(storm->energy, 3.436f, 1e-5f);
  room->flash = 0.0f;
  W::tick(*room, 0.0, 9.0);
  EXPECT_EQ(storm->energy, 0.086f);
  // A level that has not changed is not written again.
  storm->energy = 0.086f + 1e-7f;
  // The nudge of 1e-7 is large enough to change the float, so a tick that wrote the resting level
  // again would put back exactly 0.086 and fail the comparison.
  W::tick(*room, 0.0, 9.1);
  EXPECT_EQ(storm->energy, 0.086f + 1e-7f);
}

TEST_F(Weather, PracticalsLightTheGlassOnlyForFlamesThatBurn) {
  room->wicks["oil_emitter"] = Vec3(-0.4f, 1.0f, 0.1f);
  room->wicks["lantern_emitter"] = Vec3(2.1f, 2.2f, 0.4f);
  W::enhance(*room);
  const auto strengths = std::get<std::vector<float>>(room->glass->get_parameter("practical_strengths"));
  // The slots are oil, taper and lantern in that order. A flame without a wick keeps its slot at
  // strength 0, so the array stays three long and the lantern does not move up.
  EXPECT_EQ(strengths, (std::vector<float>{0.54f, 0.0f, 0.45f}));
  const auto positions = std::get<std::vector<Vec3>>(room->glass->get_parameter("practical_positions"));
  ASSERT_EQ(positions.size(), 3u);
  // In the pane's frame: the pane stands 1.5 m up.
  expect_near(positions[0], Vec3(-0.4f, -0.5f, 0.1f), 1e-5f, "oil");
  // The unlit taper's position is plain zero, with no shift into the pane's frame.
  EXPECT_EQ(positions[1], Vec3(0.0f));
  // The taper lights later: the next tick writes it.
  room->wicks["taper_emitter"] = Vec3(0.0f, 1.5f, 0.0f);
  // No second enhance is needed: tick gathers the wicks again and writes the strengths with the
  // taper's 0.28 in the middle slot.
  W::tick(*room, 0.0, 0.5);
  EXPECT_EQ(std::get<std::vector<float>>(room->glass->get_parameter("practical_strengths")),
            (std::vector<float>{0.54f, 0.28f, 0.45f}));
}

}  // namespace
}  // namespace orv::shell
