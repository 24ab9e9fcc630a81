// The code-rain figure's contract toward the guide: what it accepts as an
// avatar, its seated library, its face weights and the shared look angles.
#include "shell/showcase/waterfall/figure.h"

#include <gtest/gtest.h>

#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/waterfall/loom.h"
#include "tests/shell/showcase/guide_fixture.h"

namespace orv::shell {
namespace {

// Multiplying degrees by this gives radians, the unit look_angles answers in: 55 * kDeg is about
// 0.96.
constexpr float kDeg = float(kPi / 180.0);

// One figure under a body node in a test tree of its own, with the face material it is to wear.
// Members are initialised in the order they are declared, so t must stay first: body and face both
// use its tree, and figure is made under body.
struct FigureScene {
  test::ShowcaseTree t;
  Node3D* body = t.tree().root()->make_child<Node3D>("Body");
  std::shared_ptr<ShaderMaterial> face =
      Geometry::material(Geometry::package_shader(t.tree(), WaterfallFigure::CORE_SHADER));
  WaterfallFigure* figure = body->make_child<WaterfallFigure>();

  // Writes the avatar into the test's home as a model file, because the figure loads it by path,
  // and returns the figure's own verdict.
  bool build(const test::HumanoidBody& humanoid, const std::string& track = "", const std::string& library = "") {
    return figure->build(test::write_model(t.home(), "figure.glb", test::humanoid_gltf(humanoid)), track, face, library);
  }
};

TEST(WaterfallFigure, AnAvatarNeedsItsClipsAHeadAndAtMost64Bones) {
  struct Case {
    const char* what;
    test::HumanoidBody humanoid;
    bool ok;
  };
  test::HumanoidBody no_talk = test::figure_avatar();
  no_talk.clips.pop_back();
  test::HumanoidBody no_head = test::figure_avatar();
  // Only the name changes. The bone stays in place, so the count is the same and a refusal can
  // only come from the search for the head.
  no_head.bones[5].name = "Skull";
  test::HumanoidBody crowded = test::figure_avatar();
  // Twenty bones take the avatar from 49 to the 69 of the case's label, past the limit of 64. Its
  // clips and its head stay, so the count alone decides.
  for (int i = 0; i < 20; ++i) crowded.bones.push_back({"Extra" + std::to_string(i), 0, {0, 0.01f, 0}});
  for (const Case& c : {Case{"the figure's avatar", test::figure_avatar(), true}, Case{"no talking_04", no_talk, false},
                        Case{"no Head", no_head, false}, Case{"69 bones", crowded, false}}) {
    // A new scene for each case, so that no figure is built twice.
    FigureScene s;
    EXPECT_EQ(s.build(c.humanoid), c.ok) << c.what;
  }
}

TEST(WaterfallFigure, ItIsScaledDressedAndSitsOnlyWithASeatedLibrary) {
  FigureScene s;
  const std::string lib = test::write_model(s.t.home(), "seated.glb", test::humanoid_gltf(test::seated_library(0.5)));
  test::HumanoidBody humanoid = test::figure_avatar();
  ASSERT_TRUE(s.build(humanoid, "", lib));
  EXPECT_TRUE(s.figure->has_seated_clips);
  // The library's seat height shrinks with the figure: 0.5 * 0.878 = 0.439.
  EXPECT_NEAR(s.figure->seat_height, 0.5f * 0.878f, 1e-6f);
  auto* mesh = s.figure->find_descendant_of_type<MeshInstance>();
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->material_override(), s.face);  // "Head_Mesh" wears the guide's material
  EXPECT_NEAR(mesh->parent_3d()->global_basis().get_scale().x, 0.878f, 1e-5f);
  ASSERT_TRUE(s.figure->loom && s.figure->loom->ink());
  EXPECT_EQ(value_as_int(s.figure->loom->ink()->get_parameter("shell_count")), 0);
  s.figure->set_seated(true);
  EXPECT_TRUE(s.figure->seated);
  const Skeleton3D& rig = *s.figure->rig;
  // A bone's global pose is relative to the skeleton, so the skeleton's own transform has to be
  // applied to get the fingertip in the world.
  const Vec3 tip = rig.global_transform() * rig.bone_global_pose(rig.find_bone("LeftHandIndex3")).origin;
  EXPECT_TRUE(is_equal_approx(s.figure->stream_origin(), tip, 1e-5f));
  s.figure->set_seated(false);
  // Standing, the stream leaves from a fixed point instead of the hand: 0.82 up and 0.12 forward.
  EXPECT_TRUE(is_equal_approx(s.figure->stream_origin(), Vec3(0.0f, 0.82f, 0.12f), 1e-5f));

  FigureScene plain;
  ASSERT_TRUE(plain.build(humanoid));
  EXPECT_FALSE(plain.figure->has_seated_clips);
  // Without seated clips the request is ignored and the figure keeps standing.
  plain.figure->set_seated(true);
  EXPECT_FALSE(plain.figure->seated);
}

TEST(WaterfallFigure, OutsideItsTrackOrWithoutOneTheJawTakesTheFallback) {
  FigureScene s;
  // At 10 frames a second the two frames lie at 0 s and 0.1 s, so the track covers only the first
  // tenth of a second.
  const std::string track = test::touch(fs::join(s.t.home(), "track.json"),
                                        R"({"fps": 10, "channels": ["jawOpen", "mouthSmileLeft"], "frames": [[0.2, 0.4], [0.4, 0.6]]})");
  ASSERT_TRUE(s.build(test::figure_avatar(), track));
  ASSERT_TRUE(s.figure->default_track());
  // 0.05 s is halfway between the frames, so each weight is the mean of its two values: jaw (0.2 +
  // 0.4) / 2 = 0.3, smile (0.4 + 0.6) / 2 = 0.5. The fallback of 0.7 is passed too but must not
  // show.
  s.figure->tick(0.0, 0.05, nullptr, 0.0f, Vec3(0), 0.7f, true, true);
  EXPECT_NEAR(s.figure->face_weights().at("jawOpen"), 0.3f, 1e-6f);
  EXPECT_NEAR(s.figure->face_weights().at("mouthSmileLeft"), 0.5f, 1e-6f);
  // Past the end, live: every shape 0 and the jaw at the fallback.
  s.figure->tick(0.1, 0.3, nullptr, 0.0f, Vec3(0), 0.7f, true, true);
  EXPECT_NEAR(s.figure->face_weights().at("jawOpen"), 0.7f, 1e-6f);
  EXPECT_EQ(s.figure->face_weights().at("mouthSmileLeft"), 0.0f);
  auto* mesh = s.figure->find_descendant_of_type<MeshInstance>();
  // The weight has to reach the mesh's blend shape as well as the figure's own table.
  EXPECT_NEAR(mesh->blend_shape_value(mesh->find_blend_shape_by_name("jawOpen")), 0.7f, 1e-6f);
  // Uniforms of the travel.
  s.figure->melt = 0.3f;
  s.figure->tick(0.2, -1.0, nullptr, 0.5f, Vec3(0), 0.0f, false, true);
  // The figure writes its uniforms into the material it was given, so they can be read from
  // s.face. The expected dissolve is about 0.541, while melt arrives unchanged.
  EXPECT_NEAR(*value_as_float(s.face->get_parameter("dissolve")), 0.46f / 0.85f, 1e-6f);
  EXPECT_NEAR(*value_as_float(s.face->get_parameter("melt")), 0.3f, 1e-6f);
  EXPECT_NEAR(*value_as_float(s.face->get_parameter("handoff")), 0.0f, 1e-6f);  // standing
  // reset restores the default track and clears melt, glance and nod.
  ArkitTrack line;
  // The frame rate serves as a mark to tell the tracks apart: 30 for this one, 10 for the default.
  line.fps = 30.0;
  s.figure->set_arkit_track(line);
  EXPECT_EQ(s.figure->current_track()->fps, 30.0);
  s.figure->glance_toward(Vec3(1, 1, 1));
  s.figure->trigger_nod(4.0f);
  // A strength of 4 is cut to the ceiling of 1.5.
  EXPECT_FLOAT_EQ(s.figure->nod_strength(), 1.5f);
  s.figure->reset();
  EXPECT_EQ(s.figure->melt, 0.0f);
  EXPECT_FALSE(s.figure->glancing());
  EXPECT_FALSE(s.figure->nodding());
  ASSERT_TRUE(s.figure->current_track());
  EXPECT_EQ(s.figure->current_track()->fps, 10.0);
}

TEST(WaterfallFigure, LookAnglesClampTo55DegreesOfYawAndPlus25Minus24OfPitch) {
  struct Case {
    Vec3 direction;
    float yaw_deg, pitch_deg;
  };
  // Yaw is measured from +Z toward +X, and looking up gives a negative pitch. Straight to the side
  // is 90 degrees and stops at 55; behind to the left is -135 and stops at -55. The last case
  // stays within the limits: atan(0.2) is 11.31 degrees of yaw, and 0.1 of rise over a level
  // length of 1.02 is 5.6 degrees of pitch.
  for (const Case& c : {Case{Vec3(0, 0, 1), 0, 0}, Case{Vec3(1, 0, 0), 55, 0}, Case{Vec3(-1, 0, -1), -55, 0},
                        Case{Vec3(0, 10, 1), 0, -25}, Case{Vec3(0, -10, 1), 0, 24}, Case{Vec3(0.2f, 0.1f, 1), 11.31f, -5.6f}}) {
    const Vec2 a = WaterfallFigure::look_angles(c.direction);
    EXPECT_NEAR(a.x, c.yaw_deg * kDeg, 1e-3f);
    EXPECT_NEAR(a.y, c.pitch_deg * kDeg, 1e-3f);
  }
}

}  // namespace
}  // namespace orv::shell
