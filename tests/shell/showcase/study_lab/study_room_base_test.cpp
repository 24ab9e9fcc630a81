#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "engine/core/node.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "engine/scene/reflection_probe.h"
#include "shell/showcase/study_lab/study_room_base.h"

namespace orv::shell {
namespace {

void expect_pose(const CameraPreset& got, const CameraPreset& want) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got.pos[i], want.pos[i], 1e-5f);
    EXPECT_NEAR(got.target[i], want.target[i], 1e-5f);
  }
  EXPECT_NEAR(got.fov, want.fov, 1e-4f);
  EXPECT_NEAR(got.dof_dist, length(want.target - want.pos), 1e-5f);
}

TEST(StudyRoomBase, TheBaseOffersItsFourPresets) {
  const CameraPresets& table = base_camera_presets();
  ASSERT_EQ(table.size(), 4u);
  for (const char* id : {"cam_hero", "cam_wide", "cam_optics", "cam_vr_eye"}) EXPECT_TRUE(table.contains(id)) << id;
  EXPECT_FLOAT_EQ(table.at("cam_hero").fov, 44.0f);
  EXPECT_FLOAT_EQ(table.at("cam_vr_eye").dof_dist, 0.0f);
}

TEST(StudyRoomBase, TheFlythroughPassesThroughWideHeroAndOpticsAndHoldsItsEnds) {
  const CameraPresets& table = base_camera_presets();
  const struct {
    float t;
    const char* at;
  } cases[] = {{0.0f, "cam_wide"}, {0.58f, "cam_hero"}, {1.0f, "cam_optics"}, {-0.7f, "cam_wide"}, {1.9f, "cam_optics"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const auto pose = flythrough_pose(table, c.t);
    ASSERT_TRUE(pose.has_value());
    expect_pose(*pose, table.at(c.at));
  }
  // Half way in time through the first leg is half way in the eased blend.
  const auto mid = flythrough_pose(table, 0.29f);
  ASSERT_TRUE(mid.has_value());
  EXPECT_NEAR(mid->fov, 0.5f * (56.0f + 44.0f), 1e-4f);
}

TEST(StudyRoomBase, AFlythroughFollowsARoomsOwnPresetsAndNeedsAllThree) {
  CameraPresets own = base_camera_presets();
  own["cam_hero"] = {{1.0f, 2.0f, 3.0f}, {0.0f, 2.0f, 0.0f}, 50.0f, 0.0f};
  expect_pose(*flythrough_pose(own, 0.58f), own.at("cam_hero"));
  own.erase("cam_optics");
  EXPECT_FALSE(flythrough_pose(own, 0.2f).has_value());
}

TEST(StudyRoomBase, SmoothstepEasesBetweenItsEdges) {
  const std::map<float, float> cases{{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.15625f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {2.0f, 1.0f}};
  for (const auto& [x, want] : cases) EXPECT_NEAR(smoothstep(0.0f, 1.0f, x), want, 1e-6f) << x;
}

TEST(StudyRoomBase, CandleFlickerStaysWithinItsBandAndVaries) {
  float low = 2.0f;
  float high = 0.0f;
  for (int step = 0; step < 20000; ++step) {
    const float tau = step * 0.0013f;
    const float phase = step * 0.37f;
    const float f = candle_flicker(tau, phase);
    low = std::min(low, f);
    high = std::max(high, f);
  }
  EXPECT_GE(low, 0.83f - 1e-5f);
  EXPECT_LE(high, 1.03f + 1e-5f);
  EXPECT_LT(low, 0.86f);
  EXPECT_GT(high, 1.0f);
  EXPECT_NEAR(candle_flicker(0.0f, 0.0f), 0.93f, 1e-6f);
}

TEST(StudyRoomBase, TheRoomMakesItsOwnGateUnlessOneIsHandedInAndItIsNotAsked) {
  const struct {
    bool internal;
    bool has_gate;
    bool own;
  } cases[] = {{false, true, false}, {false, false, true}, {true, true, true}, {true, false, true}};
  for (const auto& c : cases) EXPECT_EQ(builds_own_gate(c.internal, c.has_gate), c.own) << c.internal << c.has_gate;
}

TEST(StudyRoomBase, EveryVisualEndsOnExactlyTheStudioLayer) {
  Node3D room("Room");
  auto* mesh = room.make_child<MeshInstance>("Mesh");
  mesh->set_layers(1u | (1u << 3) | kStudioLayer);
  auto* holder = room.make_child<Node3D>("Holder");
  auto* deep = holder->make_child<MeshInstance>("Deep");
  deep->set_layers(1u << 19);
  auto* light = holder->make_child<Light>(Light::Kind::Omni, "Candle");
  light->set_cull_mask(0xffffffffu);
  auto* probe = room.make_child<ReflectionProbe>("Probe");
  probe->set_cull_mask(1u);

  put_on_studio_layer(room);

  for (const VisualInstance* v : {static_cast<VisualInstance*>(mesh), static_cast<VisualInstance*>(deep),
                                  static_cast<VisualInstance*>(light), static_cast<VisualInstance*>(probe)})
    EXPECT_EQ(v->layers(), kStudioLayer) << v->name();
  EXPECT_EQ(light->cull_mask(), kStudioLayer);
  EXPECT_EQ(probe->cull_mask(), kStudioLayer);
}

TEST(StudyRoomBase, FoldersComeFromTheVariableThenBesideTheProjectThenHome) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(::testing::TempDir()) / "study_folders";
  fs::remove_all(base);
  fs::create_directories(base / "app");
  fs::create_directories(base / ".work/ad-assets/study");
  std::map<std::string, std::string> vars{{"HOME", "/home/someone"},
                                          {"ORVANE_STUDY_SHARED_ASSETS", " /given/shared "},
                                          {"ORVANE_STUDY_LIBRARY_ASSETS", ""}};
  const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  const StudyFolders got = resolve_study_folders(env, (base / "app").string());
  EXPECT_EQ(got.shared_assets, " /given/shared ");  // verbatim, not trimmed
  EXPECT_EQ(got.study_library, (base / ".work/ad-assets/study").lexically_normal().string());

  vars.erase("ORVANE_STUDY_SHARED_ASSETS");
  const StudyFolders fallback = resolve_study_folders(env, (base / "app").string());
  EXPECT_EQ(fallback.shared_assets, "/home/someone/orvane-reality/.work/ad-assets/study_lab/shared");
  fs::remove_all(base);
}

TEST(StudyRoomBase, AVariableChangedAfterTheFirstLoadIsNotSeen) {
  ::setenv("ORVANE_STUDY_LIBRARY_ASSETS", "/first/library", 1);
  const std::string first = study_folders().study_library;
  ::setenv("ORVANE_STUDY_LIBRARY_ASSETS", "/second/library", 1);
  EXPECT_EQ(study_folders().study_library, first);
  EXPECT_NE(study_folders().study_library, "/second/library");
  ::unsetenv("ORVANE_STUDY_LIBRARY_ASSETS");
}

}  // namespace
}  // namespace orv::shell
