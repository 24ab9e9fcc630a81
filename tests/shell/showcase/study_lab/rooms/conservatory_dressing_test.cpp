// The conservatory's furnishing and weather builders on fixture models:
// props and their footprints, candles and their one light, reagent labels,
// the rain curtains and the motes in the air.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"

namespace orv::shell {
namespace {

// Each test builds its own scene and calls one private builder of the room directly, then inspects
// the nodes and records that builder left. Models are small fixture files, so part names and boxes
// are known exactly.
struct DressingScene : test::StudyRoomScene<ConservatoryRoom> {
  std::string assets = fs::join(fs::parent_dir(shared), "conservatory_v2");
  DressingScene() : StudyRoomScene(true) {
    // The variable is given no value and the directory is set by hand, so the room looks for its
    // models where the tests write them, whatever the environment of the test run holds.
    t.tree().os().set_env("ORVANE_CONSERVATORY_ASSETS", std::nullopt);
    room->_asset_dir = assets;
  }
  // A library model "models/<id>/<id>_1k.gltf".
  void library(const std::string& id, const std::vector<test::PropPart>& parts) {
    // Call this before the builder that needs the model. A request that fails is remembered, as
    // the missing potted plant below shows, so a file written afterwards is not picked up.
    test::PropModel::write(fs::join(library_dir(), "models/" + id), id + "_1k.gltf", parts);
  }
  std::string library_dir() const { return room->folders.study_library; }
  // Nodes named `name`, also as the tree renames siblings of one name.
  int count(std::string_view name) const {
    int n = 0;
    room->walk_descendants([&](Node* node) {
      const std::string& own = node->name();
      // rfind from position 0 tests for a prefix only. "@CandleFlame@12" counts as "CandleFlame",
      // while the closing "@" keeps out a longer name such as "@CandleFlameGlow@3".
      n += own == name || own.rfind("@" + std::string(name) + "@", 0) == 0;
      return true;
    });
    return n;
  }
};

TEST(ConservatoryDressing, TheConsoleCandelabrumBurnsSevenFlamesWithOneLightOfShortReach) {
  DressingScene s;
  // The second part belongs to another variety and is there to be left out; the single child
  // checked at the end proves it was.
  s.library("brass_candleholders", {{.name = "brass_candleholder_03", .lo = {-0.2f, 0.0f, -0.2f}, .hi = {0.2f, 0.8f, 0.2f}},
                                    {.name = "brass_candleholder_01"}});
  s.room->_candles(Vec3(-2.29f, 1.044f, -1.27f), -0.52f, 0.64f, "brass_candleholder_03", 1.48f);
  EXPECT_EQ(s.count("CandleFlame"), 7);
  ASSERT_EQ(s.room->_candle_lights.size(), 1u);
  Light* light = s.room->_candle_lights[0].light.get();
  ASSERT_NE(light, nullptr);
  // The shortened reach goes with a light standing beyond x = -2, which the practical position
  // below confirms. The next test's practical at x = 1.5 keeps the full reach it was given.
  EXPECT_FLOAT_EQ(light->range, 1.74f);
  EXPECT_EQ(light->omni_shadow_mode, LightSettings::OmniShadowMode::DualParaboloid);
  ASSERT_EQ(s.room->_practical_positions.size(), 1u);
  EXPECT_LT(s.room->_practical_positions[0].x, -2.0f);
  // Only the parts of the variety were placed.
  auto* holder = s.room->find_child("brass_candleholders");
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->children().size(), 1u);
}

TEST(ConservatoryDressing, APracticalWithinTwoMetresOfTheAxisKeepsItsReach) {
  DressingScene s;
  s.room->_practical(Vec3(1.5f, 1.0f, 0.0f), 0.8f, 3.5f);
  // A strength of zero must add neither a light nor a recorded position, so both counts below stay
  // at the one left by the first call.
  s.room->_practical(Vec3(0.5f, 1.0f, 0.0f), 0.0f, 3.5f);
  ASSERT_EQ(s.room->_candle_lights.size(), 1u);
  EXPECT_FLOAT_EQ(s.room->_candle_lights[0].light->range, 3.5f);
  EXPECT_EQ(s.room->_practical_positions.size(), 1u) << "an unlit flame is no practical light";
}

TEST(ConservatoryDressing, PotsOnTheFloorLeaveFootprintsAndASecondPropOfAnIdIsNumbered) {
  DressingScene s;
  test::PropModel::write(s.assets, "fern_terracotta.glb", {{.name = "terracotta_pot"}, {.name = "fern_fronds"}});
  // Height decides the footprint: this pot stands at y = 0 and leaves one, the next at y = 0.833
  // on a table and leaves none. Both come from the same model, so the difference lies in the
  // placement alone.
  Node3D* floor_pot = s.room->_plant("fern_terracotta", Vec3(-2.01f, 0.0f, -0.91f), 1.6f, 1.38f);
  Node3D* table_pot = s.room->_plant("fern_terracotta", Vec3(2.49f, 0.833f, -0.04f), -0.76f, 0.83f);
  ASSERT_TRUE(floor_pot && table_pot);
  EXPECT_EQ(floor_pot->name(), "fern_terracotta");
  EXPECT_EQ(table_pot->name(), "fern_terracotta2");
  EXPECT_EQ(s.room->_models.size(), 1u) << "one load for both";
  ASSERT_EQ(s.room->_floor_feet.size(), 1u);
  EXPECT_EQ(s.room->_floor_feet[0].root.get(), floor_pot);
  // The foot grows with the pot's scale: 0.09 x 1.38 gives a radius of 0.1242 m.
  EXPECT_NEAR(s.room->_floor_feet[0].r.x, 0.09f * 1.38f, 1e-6);
  // The fronds wear the shared leaf material; the pot is glazed ceramic.
  auto* fronds = dynamic_cast<MeshInstance*>(floor_pot->find_child("fern_fronds"));
  auto* again = dynamic_cast<MeshInstance*>(table_pot->find_child("fern_fronds"));
  ASSERT_TRUE(fronds && again);
  EXPECT_TRUE(StudyRoomBase::uses_shader(fronds->surface_override_material(0).get(), ConservatoryRoom::LeafShader));
  // Compares the pointers, not the contents: both plants hold one material object, so a parameter
  // changed through either shows on both.
  EXPECT_EQ(fronds->surface_override_material(0), again->surface_override_material(0));
  auto* pot = dynamic_cast<MeshInstance*>(floor_pot->find_child("terracotta_pot"));
  auto ceramic = std::dynamic_pointer_cast<StandardMaterial>(pot->surface_override_material(0));
  ASSERT_NE(ceramic, nullptr);
  EXPECT_FLOAT_EQ(ceramic->roughness, 0.84f);
  // The group stands on its point.
  EXPECT_NEAR(floor_pot->position().y, 0.0f, 1e-6);
  // A missing model is asked for once and answers none.
  EXPECT_EQ(s.room->_plant("potted_plant_02", Vec3(0.0f), 0.0f, 1.0f), nullptr);
  // The file now exists, yet the second request still answers null, which shows that the failed
  // load was cached rather than tried again.
  test::PropModel::write(s.assets, "potted_plant_02.glb", {{.name = "pot"}});
  EXPECT_EQ(s.room->_plant("potted_plant_02", Vec3(0.0f), 0.0f, 1.0f), nullptr);
}

TEST(ConservatoryDressing, AReagentLabelIsCentredOnItsBottleNotOnThePointGiven) {
  DressingScene s;
  // The bottle's box is centred at x 0.33, z 0.13 in the model, well away from the model's origin.
  // A label put at the given point would therefore float beside the glass.
  s.library("chemistry_set", {{.name = "bottle_dark_e_01", .lo = {0.3f, 0.0f, 0.1f}, .hi = {0.36f, 0.12f, 0.16f}},
                              {.name = "beaker_med", .lo = {-0.1f, 0.0f, -0.1f}, .hi = {0.0f, 0.1f, 0.0f}}});
  const Vec3 at(2.47f, 0.832f, -0.5f);
  MeshInstance* label = s.room->_reagent(at, "e", 1, -1.45f, 1.12f);
  ASSERT_NE(label, nullptr);
  auto* bottle = dynamic_cast<Node3D*>(s.room->find_child("chemistry_set"));
  auto* piece = dynamic_cast<MeshInstance*>(bottle->children().front());
  // Both transforms are composed to bring the piece's box into the room's frame, where the label's
  // position is given. Turning a box about the upright axis widens its bounds but leaves their
  // centre and height alone, so the comparison holds at this yaw.
  const Aabb box = piece->mesh()->aabb().transformed(bottle->transform() * piece->transform());
  const Vec3 c = box.position + box.size * 0.5f;
  EXPECT_NEAR(label->position().x, c.x, 1e-5);
  EXPECT_NEAR(label->position().z, c.z, 1e-5);
  // The label sits at 0.4 of the bottle's placed height, measured up from the given point: on a
  // bottle 0.1 m tall, 0.04 m above it.
  EXPECT_NEAR(label->position().y, at.y + 0.4f * box.size.y, 1e-5);
  EXPECT_EQ(bottle->children().size(), 1u) << "only the dark bottle of that kind";
}

TEST(ConservatoryDressing, EachRainCurtainRepeatsOneRainPeriodAlongTheFall) {
  DressingScene s;
  s.room->_rain();
  ASSERT_EQ(s.room->_showers.size(), 4u);
  for (std::size_t w = 0; w < 4; ++w) {
    auto* curtain = dynamic_cast<MultiMeshInstance*>(s.room->_showers[w].get());
    ASSERT_NE(curtain, nullptr);
    const MultiMesh& mm = *curtain->multimesh();
    ASSERT_EQ(mm.instance_count(), 560);
    // The first, middle and last streak of the lower half are sampled; their partners are 280, 419
    // and 559, the last being the final instance of the 560.
    for (const int i : {0, 139, 279}) {
      // The second half is the first moved on by one period. When the slide wraps from a full
      // period back to zero, each streak lands where its partner was, so the jump cannot be seen.
      // Colours must match for the same reason.
      const Vec3 gap = mm.instance_transform(i + 280).origin - mm.instance_transform(i).origin;
      EXPECT_NEAR(glm::length(gap - ConservatoryRoom::RAIN_PATH * ConservatoryRoom::RAIN_PERIOD), 0.0f, 1e-5);
      EXPECT_EQ(mm.instance_color(i), mm.instance_color(i + 280));
    }
    // The curtain's starting point is kept as metadata because ticking moves the position itself;
    // the slide is measured from that point and does not pile up from frame to frame.
    EXPECT_EQ(ConservatoryHost::record_point(curtain->get_meta("rest")), curtain->position());
  }
  // Wall 0 stands 3.7 m out along -z, wall 1 2.9 m out along -x.
  EXPECT_NEAR(glm::length(s.room->_showers[0]->position() - Vec3(0.0f, 0.0f, -3.7f)), 0.0f, 1e-5);
  EXPECT_NEAR(glm::length(s.room->_showers[1]->position() - Vec3(-2.9f, 0.0f, 0.0f)), 0.0f, 1e-5);
  // The tick slides curtain 1 back along the fall, wrapping each period.
  s.room->_time = 2.0;
  // A step of zero leaves the clock at the 2.0 just set, so the expected slide can be worked out
  // exactly.
  s.room->tick(0.0);
  // Curtain 1 runs at 4.1 + 0.36 = 4.46 a second, so two seconds carry it 8.92 along the path;
  // fmod drops the whole periods and keeps the remainder.
  const float slide = std::fmod(2.0f * (4.1f + 0.36f), ConservatoryRoom::RAIN_PERIOD);
  EXPECT_NEAR(glm::length(s.room->_showers[1]->position() -
                          (Vec3(-2.9f, 0.0f, 0.0f) - ConservatoryRoom::RAIN_PATH * slide)),
              0.0f, 1e-4);
}

TEST(ConservatoryDressing, TheLeaksDripOnTheirOwnBeatAndTheVapourWaitsUnderTheRoomWithoutALamp) {
  DressingScene s;
  s.room->_airborne();
  auto* spores = dynamic_cast<MultiMeshInstance*>(s.room->find_child("AirborneSpores"));
  auto* drops = dynamic_cast<MultiMeshInstance*>(s.room->find_child("EaveDrops"));
  auto* vapour = dynamic_cast<MultiMeshInstance*>(s.room->find_child("RisingVapour"));
  ASSERT_TRUE(spores && drops && vapour);
  EXPECT_EQ(spores->multimesh()->instance_count(), 310);
  EXPECT_EQ(drops->multimesh()->instance_count(), 84);
  // The first two of the 84 drops belong to the roof leaks, in the order of ROOF_LEAKS. Their x
  // values are 0.19 and 0.50, which keeps them out of step, while y is the same for both.
  for (int i = 0; i < 2; ++i) {
    const Vec4 custom = drops->multimesh()->instance_custom_data(i);
    EXPECT_NEAR(custom.x, 0.19f + 0.31f * float(i), 1e-6);
    EXPECT_NEAR(custom.y, 0.42f, 1e-6);
    const Vec3 at = drops->multimesh()->instance_transform(i).origin;
    EXPECT_NEAR(at.x, ConservatoryRoom::ROOF_LEAKS[std::size_t(i)].x, 1e-6);
    // The last component is the length of the fall. It stops 2 cm short of the full height, so a
    // drop starting at y = 3 would fall 2.98 and end at 0.02.
    EXPECT_NEAR(custom.w, at.y - 0.02f, 1e-5) << "a leak lands on the floor";
  }
  // The spores near the microscope are warm, those in the shaft cool.
  for (int i = 0; i < 6; ++i) {
    const float warmth = spores->multimesh()->instance_custom_data(i).z;
    // Every third spore is a warm one, so indices 0 and 3 are checked against the warm floor and
    // 1, 2, 4 and 5 against the cool ceiling. The gap from 0.37 to 0.62 keeps the two groups
    // distinct.
    if (i % 3 == 0) {
      EXPECT_GE(warmth, 0.62f);
    } else {
      EXPECT_LE(warmth, 0.37f);
    }
  }
  EXPECT_EQ(vapour->multimesh()->instance_transform(0).origin, Vec3(0.0f, 0.136f, 0.0f));
  // The same seed lays out the same air.
  DressingScene again;
  again.room->_airborne();
  auto* spores2 = dynamic_cast<MultiMeshInstance*>(again.room->find_child("AirborneSpores"));
  // The whole instance buffers are compared, so the layout may not depend on the clock or on
  // random state shared between rooms.
  EXPECT_EQ(spores2->multimesh()->buffer(), spores->multimesh()->buffer());
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

TEST(ConservatoryWeather, TheBoardWebAndMistStandWhereTheGlasshouseExpectsThem) {
  DressingScene s;
  s.room->_weather();
  auto* board = dynamic_cast<Node3D*>(s.room->find_child("PressedVoucher17"));
  ASSERT_NE(board, nullptr);
  // Without the pressed frond: board, mount, three pins and two clips.
  EXPECT_EQ(board->children().size(), 7u);
  auto* web = dynamic_cast<MeshInstance*>(s.room->find_child("Cobweb"));
  ASSERT_NE(web, nullptr);
  // Seven radials and 7 x 7 spiral threads less the torn ones (three of
  // anchor 4, two of anchor 1), eight segments of two triangles each.
  EXPECT_EQ(web->mesh()->surface(0)->arrays.positions.size(), std::size_t((7 + 49 - 3 - 2) * 8 * 6));
  std::vector<Vec3> banks;
  // Only direct children are searched, and a name in the tree's "@GroundMist@" form would not
  // match this prefix. The banks therefore need names of their own that begin with GroundMist.
  for (Node* child : s.room->children())
    if (child->name().rfind("GroundMist", 0) == 0) banks.push_back(dynamic_cast<Node3D*>(child)->position());
  ASSERT_EQ(banks.size(), 4u);
  // Banks are matched by index, so the order in which they are added matters: a quarter turn apart
  // at 6 m, starting from -z and going by way of -x.
  const Vec3 expected[] = {{0.0f, 0.25f, -6.0f}, {-6.0f, 0.25f, 0.0f}, {0.0f, 0.25f, 6.0f}, {6.0f, 0.25f, 0.0f}};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(glm::length(banks[std::size_t(k)] - expected[k]), 0.0f, 1e-5) << k;
}

TEST(ConservatoryWeather, TheFourStandInTreesAreTaggedForTheWoodlandToClear) {
  DressingScene s;
  test::PropModel::write(s.assets, "tree.glb", {{.name = "trunk"}, {.name = "crown"}});
  // A second foliage model is on hand so that a tag given to plants in general, rather than to the
  // trees, would be caught by the name check.
  test::PropModel::write(s.assets, "trailing_ivy.glb", {{.name = "ivy_leaves"}});
  s.room->_weather();
  int tagged = 0, trees = 0;
  for (Node* child : s.room->children()) {
    // A prefix is enough because repeated props of one id are numbered, as with fern_terracotta2
    // above.
    if (child->name().rfind("tree", 0) == 0) ++trees;
    if (child->has_meta(ConservatoryWeatherV4::kPlaceholderTreeKey)) {
      ++tagged;
      EXPECT_EQ(child->name().rfind("tree", 0), 0u) << child->name();
    }
  }
  EXPECT_EQ(trees, 4);
  EXPECT_EQ(tagged, 4) << "every stand-in tree, and nothing else";
}

TEST(ConservatoryWeather, AThreadSagsMidwayAndLiesInThePlaneOfItsX) {
  SurfaceArrays silk;
  // The ends are level and 0.4 m apart along z, so any drop in y comes from the sag or the
  // thread's own thickness.
  ConservatoryRoom::_web_arc(silk, Vec3(2.85f, 2.0f, -1.0f), Vec3(2.85f, 2.0f, -0.6f), 0.04f, 0.001f);
  ASSERT_EQ(silk.positions.size(), 48u);
  float lowest = 10.0f;
  for (const Vec3& p : silk.positions) {
    EXPECT_FLOAT_EQ(p.x, 2.85f);
    lowest = std::min(lowest, p.y);
  }
  // Eight segments put a joint exactly at u = 0.5, where 4 x 0.5 x 0.5 = 1 and the full 0.04
  // applies. Less the 0.001 half thickness, the lowest point is 1.959.
  EXPECT_NEAR(lowest, 2.0f - 0.04f - 0.001f, 1e-4) << "4u(1-u) sag is full at the middle";
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

TEST(ConservatoryDressing, SurfacesAreFinishedByTheirMaterialNames) {
  DressingScene s;
  // Each part's material name ends in a different word (brass, glass, flame), and the finish
  // follows that name rather than the model's own material.
  s.library("Lantern_01", {{.name = "Lantern_01_body", .material = "Lantern_01_brass"},
                           {.name = "Lantern_01_chimney", .material = "Lantern_01_glass"},
                           {.name = "Lantern_01_wick", .material = "Lantern_01_flame"}});
  s.library("wooden_table_02", {{.name = "wooden_table_02", .lo = {-0.5f, 0.0f, -0.3f}, .hi = {0.5f, 0.8f, 0.3f}}});
  Node3D* lantern = s.room->_dressing("Lantern_01", Vec3(2.26f, 1.46f, -0.74f), 0.52f, 1.36f);
  ASSERT_NE(lantern, nullptr);
  const auto finish = [&](const char* part) {
    return dynamic_cast<MeshInstance*>(lantern->find_child(part))->surface_override_material(0);
  };
  EXPECT_TRUE(StudyRoomBase::uses_shader(finish("Lantern_01_body").get(), ConservatoryTableV4::kBrassShader));
  EXPECT_TRUE(StudyRoomBase::uses_shader(finish("Lantern_01_chimney").get(), ConservatoryTableV4::kGlassShader));
  EXPECT_TRUE(lantern->find_child("Lantern_01_chimney")->has_meta("lens_slot"));
  auto flame = std::dynamic_pointer_cast<StandardMaterial>(finish("Lantern_01_wick"));
  ASSERT_NE(flame, nullptr);
  EXPECT_EQ(flame->albedo_color.a, 0.0f) << "the model's flame cards vanish";
  // The side table wears the bench finish and bakes with its plain proxy.
  Node3D* table = s.room->_prop("wooden_table_02", Vec3(2.51f, 0.0f, -0.3f), 1.5708f, Vec3(1.81f, 1.04f, 0.84f));
  ASSERT_NE(table, nullptr);
  auto* top = dynamic_cast<MeshInstance*>(table->children().front());
  // The table's finish is an override for the whole mesh, unlike the lantern's, which is set
  // surface by surface; reading the surface override here would miss it.
  EXPECT_TRUE(StudyRoomBase::uses_shader(top->material_override().get(), ConservatoryRoom::BenchShader));
  ASSERT_TRUE(s.room->_voxel_surfaces.contains(top));
  EXPECT_EQ(s.room->_floor_feet.size(), 4u) << "four square feet on the floor";
  EXPECT_TRUE(s.room->_floor_feet[0].square);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// The centre of each ten-vertex ring of a forged bar.
std::vector<Vec3> ring_centres(const SurfaceArrays& tube) {
  std::vector<Vec3> centres;
  // Relies on the vertices being written ring by ring, ten in a row. Evenly spaced points around a
  // circle average to its centre, so the sum over ten gives the bar's axis.
  for (std::size_t r = 0; r + 10 <= tube.positions.size(); r += 10) {
    Vec3 sum(0.0f);
    for (std::size_t j = 0; j < 10; ++j) sum += tube.positions[r + j];
    centres.push_back(sum / 10.0f);
  }
  return centres;
}

TEST(ConservatoryDressing, AForgedBarIsAnOpenTenSidedTubeThroughItsPointsSampledEveryEightMillimetres) {
  const float z = ConservatoryRoom::LANTERN_BAY;
  // A straight bar 0.1 m long: rings at 0, 8, ..., 96 mm and its end.
  auto straight = ConservatoryRoom::_forged_bar({{2.0f, 2.0f}, {2.1f, 2.0f}}, 0.01f);
  ASSERT_NE(straight, nullptr);
  const SurfaceArrays& bar = straight->surface(0)->arrays;
  // 0.1 m holds 12.5 steps of 8 mm: thirteen rings from 0 to 96 mm, plus one at the end, make 14.
  ASSERT_EQ(bar.positions.size(), 14u * 10u);
  EXPECT_EQ(bar.indices.size(), 13u * 10u * 6u) << "two triangles a side between rings, ends left open";
  const std::vector<Vec3> centres = ring_centres(bar);
  // The end ring is left out because it follows the one before it by 4 mm, not 8; it is checked
  // separately below.
  for (std::size_t i = 0; i + 1 < centres.size(); ++i) {
    EXPECT_NEAR(centres[i].x, 2.0f + 0.008f * float(i), 1e-4) << i;
  }
  EXPECT_NEAR(centres.back().x, 2.1f, 1e-5);
  for (std::size_t v = 0; v < bar.positions.size(); ++v) {
    const Vec3 off = bar.positions[v] - centres[v / 10];
    EXPECT_NEAR(glm::length(off), 0.01f, 1e-5) << v;
    EXPECT_NEAR(off.x, 0.0f, 1e-5) << "rings stand across the bar";
  }
  // The bracket's arm passes through every point it is given, in the bay.
  const std::vector<Vec2> arm{{2.8f, 2.175f}, {2.7f, 2.175f}, {2.53f, 2.219f}, {2.38f, 2.283f},
                              {2.29f, 2.274f}, {2.26f, 2.231f}, {2.26f, 2.2f}};
  // The temporary mesh lasts until the end of this statement, which is long enough because
  // ring_centres returns a vector of its own.
  const std::vector<Vec3> along = ring_centres(ConservatoryRoom::_forged_bar(arm, 0.014f)->surface(0)->arrays);
  for (const Vec2& p : arm) {
    float nearest = 1.0f;
    for (const Vec3& c : along) {
      EXPECT_NEAR(c.z, z, 1e-5);
      nearest = std::min(nearest, glm::length(Vec2(c.x, c.y) - p));
    }
    // With rings 8 mm apart, a point on the curve lies at most about 4 mm from a ring centre; the
    // remaining half millimetre is slack. A curve that merely passed near its points would exceed
    // it.
    EXPECT_LT(nearest, 0.0045f) << p.x << "," << p.y;
  }
}

TEST(ConservatoryDressing, TheLanternHangsOnAChainFromAnIronBracketOnTheEastPost) {
  DressingScene s;
  s.room->_dangle();
  auto* bracket = dynamic_cast<MeshInstance*>(s.room->find_child("LanternColumnBracket"));
  ASSERT_NE(bracket, nullptr) << "the bracket stands without the lantern model";
  ASSERT_NE(bracket->mesh(), nullptr);
  auto iron = std::dynamic_pointer_cast<StandardMaterial>(bracket->mesh()->surface_material(0));
  ASSERT_NE(iron, nullptr);
  EXPECT_TRUE(iron->uv1_triplanar);
  EXPECT_TRUE(iron->clearcoat_enabled);
  EXPECT_FLOAT_EQ(iron->clearcoat, 0.27f);
  EXPECT_FLOAT_EQ(iron->clearcoat_roughness, 0.23f);
  EXPECT_FLOAT_EQ(iron->normal_scale, 0.32f);
  EXPECT_FLOAT_EQ(iron->metallic, 0.53f);
  const Aabb box = bracket->mesh()->aabb();
  // Lowest: the bottom link, 1.8768 m up, its ring stretched 1.44 times.
  EXPECT_NEAR(box.position.y, 1.46f + 0.294f * 1.36f + 0.017f - 1.44f * 0.018f, 1e-3);
  // Outermost: the wall plate's corner against the post, tilted 0.14 rad.
  EXPECT_NEAR(box.position.x + box.size.x,
              ConservatoryRoom::EAST_POST - 0.059f + 0.0175f * std::cos(0.14f) + 0.1305f * std::sin(0.14f), 1e-3);
  // Below the wall plate only the chain hangs, straight above the lantern.
  const SurfaceArrays& all = bracket->mesh()->surface(0)->arrays;
  int below_arm = 0;
  for (const Vec3& p : all.positions) {
    if (p.y < 1.97f) {
      ++below_arm;
      EXPECT_NEAR(p.x, 2.26f, 0.03f);
      EXPECT_NEAR(p.z, ConservatoryRoom::LANTERN_BAY, 0.03f);
    }
  }
  // Without this the loop above would pass even if no chain had been built.
  EXPECT_GT(below_arm, 0);
  // The lantern's own lights hang under the hood.
  auto* light = dynamic_cast<Light*>(s.room->find_child("HoodedLanternLight"));
  ASSERT_NE(light, nullptr);
  // The flame stands at 1.46 + 0.0745 x 1.36 = 1.5613, and the light 19 mm above it at 1.5803.
  EXPECT_NEAR(light->position().y, 1.46f + 0.0745f * 1.36f + 0.019f, 1e-5);
  EXPECT_NE(s.room->find_child("LightOffLanternHood"), nullptr);
  // Its flame is an oil flame sheltered by the hood, straight under the room,
  // lit by those two lights rather than a wick light of its own.
  auto* flame = dynamic_cast<MeshInstance*>(s.room->find_child("OilFlame"));
  ASSERT_NE(flame, nullptr);
  // Compared in world space, so the check holds whatever node the flame hangs from; only the
  // height matters here.
  EXPECT_NEAR(flame->global_position().y, s.room->to_global(Vec3(2.26f, 1.46f + 0.0745f * 1.36f, 0.0f)).y, 1e-5);
  auto shader = std::dynamic_pointer_cast<ShaderMaterial>(flame->material_override());
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(value_as_float(shader->get_parameter("shelter")), 1.0f);
  // The flame builder must register no wick light, or the flame would be lit once more on top of
  // the hooded pair.
  EXPECT_EQ(s.room->get_meta_objects<ConservatoryTableV4::WickLight>(ConservatoryTableV4::kWickLightsKey).size(), 0u);
  EXPECT_FALSE(s.room->has_meta("oil_emitter"));
}

TEST(ConservatoryDressing, TreesWearTheDistantCanopyLeavesCompiledOnceAndPotsTheNearOnes) {
  DressingScene s;
  test::PropModel::write(s.assets, "tree.glb", {{.name = "tree_leaves"}, {.name = "trunk"}});
  test::PropModel::write(s.assets, "potted_plant_04.glb", {{.name = "plant_leaves"}});
  Node3D* first = s.room->_plant("tree", Vec3(-4.7f, -0.52f, -5.9f), 0.45f, 1.3f);
  Node3D* second = s.room->_plant("tree", Vec3(4.3f, -0.52f, -8.2f), 0.82f, 1.65f);
  Node3D* pot = s.room->_plant("potted_plant_04", Vec3(1.72f, 0.0f, -1.48f), 1.7f, 1.68f);
  ASSERT_TRUE(first && second && pot);
  const auto leaf = [](Node3D* plant, const char* part) {
    auto* piece = dynamic_cast<MeshInstance*>(plant->find_child(part));
    return piece ? std::dynamic_pointer_cast<ShaderMaterial>(piece->surface_override_material(0)) : nullptr;
  };
  auto far = leaf(first, "tree_leaves");
  auto near = leaf(pot, "plant_leaves");
  ASSERT_TRUE(far && near);
  const std::shared_ptr<Shader>& canopy = s.room->distant_leaf_shader();
  ASSERT_NE(canopy, nullptr);
  EXPECT_EQ(far->shader(), canopy);
  // Comparing shader pointers shows that the second tree reuses the first one's compiled variant
  // instead of building an equal copy.
  EXPECT_EQ(leaf(second, "tree_leaves")->shader(), canopy) << "compiled once per room";
  EXPECT_EQ(canopy->code().rfind("#define DISTANT_CANOPY\n", 0), 0u);
  EXPECT_TRUE(canopy->ok());
  EXPECT_TRUE(canopy->defines().contains("DISTANT_CANOPY"));
  // 23 is the length of the define line with its newline: 22 characters and the break. Changing
  // that line means changing this number too.
  EXPECT_EQ(canopy->code().substr(23), near->shader()->code()) << "the same source below the line";
  EXPECT_TRUE(StudyRoomBase::uses_shader(near.get(), ConservatoryRoom::LeafShader));
  EXPECT_EQ(far->get_parameter("distant_canopy"), ShaderValue(true));
  // The parameter is set on near leaves as well, explicitly to false, so it agrees with the shader
  // variant each material uses.
  EXPECT_EQ(near->get_parameter("distant_canopy"), ShaderValue(false));
  EXPECT_EQ(dynamic_cast<MeshInstance*>(first->find_child("trunk"))->cast_shadow(), ShadowCasting::Off);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

TEST(ConservatoryDressing, ALatheSweepsItsProfileInSixtyFourSegmentsWithTangentsAndGlassStaysOutOfTheBake) {
  DressingScene s;
  // A straight wall from radius 0.1 at the floor to 0.1 at 0.2 m.
  auto brass = std::make_shared<StandardMaterial>();
  MeshInstance* wall = s.room->_turned({{0.1f, 0.0f}, {0.1f, 0.1f}, {0.1f, 0.2f}}, brass, Vec3(1.0f, 0.8f, 0.0f), 2.0f);
  ASSERT_NE(wall, nullptr);
  const SurfaceArrays& a = wall->mesh()->surface(0)->arrays;
  // The last column repeats the first in place but carries the other end of the texture's u, so
  // the image does not run backwards across the final segment.
  ASSERT_EQ(a.positions.size(), 3u * 65u) << "65 columns, the seam doubled";
  // Three profile points make two bands, each of 64 quads with two triangles: 768 indices.
  EXPECT_EQ(a.indices.size(), 2u * 64u * 6u);
  ASSERT_EQ(a.tangents.size(), a.positions.size());
  for (std::size_t v = 0; v < a.positions.size(); ++v) {
    const Vec3 radial = glm::normalize(Vec3(a.positions[v].x, 0.0f, a.positions[v].z));
    EXPECT_NEAR(glm::length(a.normals[v] - radial), 0.0f, 1e-5) << "an upright wall faces straight out";
    EXPECT_NEAR(glm::length(Vec3(a.tangents[v])), 1.0f, 1e-3);
  }
  // Vertices run a full turn per profile point, so index 65 opens the second row. The height reads
  // 0.1 despite the scale of 2, because scale and place stay on the node and the mesh keeps the
  // profile's own size.
  EXPECT_NEAR(a.positions[65].y, 0.1f, 1e-6);
  EXPECT_NEAR(a.uvs[65 + 32].x, 0.5f, 1e-6);
  // v is the row's index over the number of profile points, 1/3 for the middle row, and not its
  // share of the height, which would be a half.
  EXPECT_NEAR(a.uvs[65].y, 1.0f / 3.0f, 1e-6);
  EXPECT_EQ(wall->position(), Vec3(1.0f, 0.8f, 0.0f));
  EXPECT_EQ(wall->scale(), Vec3(2.0f));
  EXPECT_NE(wall->gi_mode(), GiMode::Disabled) << "opaque brass bakes";
  MeshInstance* dome =
      s.room->_turned({{0.1f, 0.0f}, {0.05f, 0.1f}}, std::make_shared<ShaderMaterial>(), Vec3(0.0f), 1.0f);
  // This ShaderMaterial has no shader set, so the kind of material alone decides that the piece is
  // kept out of the bake.
  EXPECT_EQ(dome->gi_mode(), GiMode::Disabled) << "shader glass stays out";
}

}  // namespace
}  // namespace orv::shell
