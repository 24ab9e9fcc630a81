// The harness room: what stands without any shared prop, and what the full
// set of props registers.
#include "shell/showcase/study_lab/smoke_room.h"

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::StudyRoomScene<SmokeRoom>;

// Counts direct children whose name begins with the prefix, without going deeper. `rfind(prefix,
// 0)` can match at position 0 alone, so "BrassCandlestick" also counts a node with something
// appended to that name.
int count_named(const Node& root, std::string_view prefix) {
  int n = 0;
  for (const Node* child : root.children()) n += child->name().rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(SmokeRoom, WithAnEmptySharedFolderTheFloorDeskMuseWindowShaftAndProbeStillStand) {
  Scene s;
  // The capture has to exist before the build, because the missing-model warnings counted below
  // are logged during `build_room`.
  log::Capture capture(true);
  s.room->build_room();
  EXPECT_EQ(s.room->get_room_id(), "smoke");
  EXPECT_EQ(s.room->get_room_title(), "Study Lab Harness Smoke");
  for (const char* name : {"Floor", "Desk", "AlabasterMuse", "AreaWindowMoonlight", "MoonbeamShaft"})
    EXPECT_NE(s.room->find_child(name), nullptr) << name;
  EXPECT_EQ(count_named(*s.room, "ReflectionProbe"), 1);
  EXPECT_NE(s.room->muse.get(), nullptr);
  // Only an armillary that stands is counted.
  EXPECT_EQ(s.room->armillary_count, 0);
  EXPECT_TRUE(s.room->_candle_lights.empty());
  EXPECT_TRUE(s.room->_rotating_nodes.empty());
  // Each of the six spawners' files is missing (the candlestick's twice).
  EXPECT_EQ(capture.matching("WARNING: StudyRoomBase: missing GLB ").size(), 7u);
  auto* desk = dynamic_cast<MeshInstance*>(s.room->find_child("Desk"));
  ASSERT_NE(desk, nullptr);
  // The node stands at half the mesh height: 0.78 / 2 = 0.39. A box centred on its node then
  // reaches from the floor at y = 0 up to 0.78.
  EXPECT_NEAR(desk->position().y, 0.39f, 1e-6f);
  EXPECT_NEAR(desk->mesh()->aabb().size.y, 0.78f, 1e-5f);
}

TEST(SmokeRoom, WithEveryPropItHoldsTwoCandleRecordsOneSpinAndOneArmillary) {
  Scene s;
  // The models and the floor's pictures go to disk before `build_room`, which looks for them while
  // it builds.
  test::write_shared_props(s.shared);
  const std::string floor = fs::join(s.library, "textures/old_wood_floor");
  for (const char* f : {"diffuse.jpg", "nor_gl.jpg", "arm.jpg"}) test::write_picture(fs::join(floor, f));
  s.room->build_room();
  // This is an ASSERT because the next lines index both records; going on with fewer would read
  // past the end.
  ASSERT_EQ(s.room->_candle_lights.size(), 2u);
  EXPECT_FLOAT_EQ(s.room->_candle_lights[0].base_energy, 1.6f);
  EXPECT_FLOAT_EQ(s.room->_candle_lights[1].phase, 1.2f);
  // The two candles differ on purpose: the first casts shadows and the second does not, so a swap
  // of the two records would fail here.
  EXPECT_TRUE(s.room->_candle_lights[0].light->shadow_enabled);
  EXPECT_FALSE(s.room->_candle_lights[1].light->shadow_enabled);
  ASSERT_EQ(s.room->_rotating_nodes.size(), 1u);
  EXPECT_FLOAT_EQ(s.room->_rotating_nodes[0].speed, 0.06f);
  EXPECT_EQ(s.room->armillary_count, 1);
  for (const char* prop : {"TessickMicroscope", "CondenserGlobe", "OrlemundPaddle", "OpenFolio", "OrvaneArmillary"})
    EXPECT_EQ(count_named(*s.room, prop), 1) << prop;
  EXPECT_EQ(count_named(*s.room, "BrassCandlestick"), 2);
  EXPECT_NE(s.room->find_child("CondenserCausticBeam"), nullptr);

  auto* ground = dynamic_cast<MeshInstance*>(s.room->find_child("Floor"));
  ASSERT_NE(ground, nullptr);
  // The cast gives null for a missing override as well as for a material of another class, so the
  // assert below covers both.
  auto* wood = dynamic_cast<ShaderMaterial*>(ground->material_override().get());
  ASSERT_NE(wood, nullptr);
  EXPECT_EQ(value_as_vec2(wood->get_parameter("uv_scale")), Vec2(3.0f, 3.0f));
  EXPECT_EQ(value_as_float(wood->get_parameter("clearcoat_amount")), 0.2f);
  EXPECT_EQ(value_as_float(wood->get_parameter("normal_depth")), 0.85f);
  // The desk's planks are missing: it is made all the same, flat.
  auto* desk = dynamic_cast<MeshInstance*>(s.room->find_child("Desk"));
  auto* planks = dynamic_cast<ShaderMaterial*>(desk->material_override().get());
  ASSERT_NE(planks, nullptr);
  EXPECT_EQ(value_as_float(planks->get_parameter("normal_depth")), 0.0f);
  // The three decodes are the floor's diffuse, normal and arm pictures. The desk's absent files
  // add nothing to the count.
  EXPECT_EQ(s.room->texture_decodes(), 3);
}

}  // namespace
}  // namespace orv::shell
