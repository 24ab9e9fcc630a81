// The advert ending's coda: the passage's progress trip, how a run of
// staged frames shows, places and clears the coda, which palm the bloom
// follows, the procedural hydrangea, and the glasshouse picture.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/living_scale/bloom/hydrangea.h"
#include "shell/showcase/living_scale/bloom/quantum_passage.h"
#include "shell/showcase/living_scale/bloom/return_to_study.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/support/webp_file.h"

namespace orv::shell {
namespace {

// A coda built under a world in a tree of its own. The tree owns the nodes, so world and coda are
// plain pointers that last as long as t. The flag picks whether the glasshouse picture can be
// found.
struct CodaScene {
  test::ShowcaseTree t;
  Node3D* world = nullptr;
  ReturnToStudy* coda = nullptr;
  std::vector<std::string> warnings;

  explicit CodaScene(bool with_picture = false) {
    if (with_picture) {
      // A package of the coda's own shaders and its picture.
      const std::string package = t.user("package");
      const std::string bloom = "showcase/living_scale/bloom";
      std::filesystem::create_directories(package + "/" + bloom);
      for (const char* name : {"glasshouse", "florets", "passage", "palm"})
        std::filesystem::copy_file(t.tree().paths().package(bloom + "/" + name + ".shader"),
                                   package + "/" + bloom + "/" + name + ".shader");
      EXPECT_TRUE(test::webp_file(package + "/" + ReturnToStudy::GLASSHOUSE_IMAGE, 8, 4, 0x203040));
      // The package is switched only after the shaders are copied, because paths().package() names
      // the files to copy from, and before the coda is built, because the picture is looked for in
      // the build.
      t.tree().paths().set_package_dir(package);
    }
    world = t.tree().root()->make_child<Node3D>("LivingScaleWorld");
    // The world stands away from the origin so that a mix-up of local and world positions shows in
    // the tests.
    world->set_position(Vec3(1.0f, 0.0f, 2.0f));
    // The capture begins just before the coda is made and keeps the lines that name the
    // glasshouse, so other log output does not reach the warning count.
    log::Capture lines(true);
    coda = world->make_child<ReturnToStudy>();
    coda->build();
    for (const std::string& l : lines.lines())
      if (l.find("glasshouse") != std::string::npos) warnings.push_back(l);
  }
  // Stages one frame with the atom fixed at (0, -0.2, -1) in the world's own space, and passes on
  // the coda's result.
  bool stage(double frame, const Vec3& head = Vec3(0.0f), Node3D* origin = nullptr) {
    return coda->stage(frame, Basis(), head, origin, world->to_global(Vec3(0.0f, -0.2f, -1.0f)));
  }
};

TEST(ReturnToStudy, ThePassageTripRisesHoldsAndFalls) {
  struct Case {
    double frame, trip;
  };
  // The trip rises over the 16 frames from 823 to 839 and falls over those from 879 to 895. Frame
  // 827 is 4 of 16, which gives 0.25; on the way down 887 is 8 of 16, which gives 0.5.
  for (const Case& c : {Case{800, 0}, Case{823, 0}, Case{827, 0.25}, Case{831, 0.5}, Case{839, 1}, Case{860, 1},
                        Case{879, 1}, Case{887, 0.5}, Case{895, 0}, Case{900, 0}})
    EXPECT_DOUBLE_EQ(ReturnToStudy::passage_phase(c.frame), c.trip) << c.frame;
}

TEST(ReturnToStudy, BuildsItsRoomBloomPassageAndHandsHidden) {
  CodaScene s;
  EXPECT_EQ(s.coda->name(), "ReturnToStudy");
  EXPECT_FALSE(s.coda->is_visible());
  ASSERT_NE(s.coda->room(), nullptr);
  EXPECT_EQ(s.coda->room()->name(), "MoonlitGlasshouse");
  EXPECT_EQ(s.coda->room_material()->render_priority(), 5);
  EXPECT_EQ(s.coda->bloom()->name(), "Hydrangea");
  ASSERT_NE(s.coda->passage(), nullptr);
  EXPECT_EQ(s.coda->passage()->lines()->multimesh()->instance_count(), QuantumPassage::FILAMENTS);
  EXPECT_EQ(s.coda->passage()->quanta()->multimesh()->instance_count(), QuantumPassage::PARTICLES);
  ASSERT_NE(s.coda->hands(), nullptr);
  EXPECT_EQ(s.coda->hands()->variant(), MatrixHands::Variant::PalmShadedLesson);
  // Without the glasshouse picture: one warning, no `study`, the rest built.
  EXPECT_EQ(s.warnings.size(), 1u);
  EXPECT_FALSE(s.coda->room_material()->has_parameter_value("study"));
  CodaScene pictured(true);
  EXPECT_TRUE(pictured.warnings.empty());
  EXPECT_TRUE(pictured.coda->room_material()->has_parameter_value("study"));
}

TEST(ReturnToStudy, ARunShowsWithTheTripAndClearsOutsideIt) {
  CodaScene s;
  EXPECT_FALSE(s.stage(807.9));
  EXPECT_FALSE(s.coda->is_visible());
  // Showing the coda and the result of stage are separate: at 820 the coda is visible, yet the
  // result stays false until the trip reaches 0.5 at 831.
  EXPECT_FALSE(s.stage(820));
  EXPECT_TRUE(s.coda->is_visible());
  EXPECT_FALSE(s.coda->room()->is_visible());  // trip 0
  EXPECT_FALSE(s.stage(828));
  // The bloom is still hidden at (828 - 823) / 16 = 0.31 and shows by 0.49, before the result
  // turns true.
  EXPECT_FALSE(s.coda->bloom()->is_visible());  // trip 0.31
  EXPECT_FALSE(s.stage(830.9));
  EXPECT_TRUE(s.coda->room()->is_visible());
  EXPECT_TRUE(s.coda->bloom()->is_visible());  // trip 0.49
  EXPECT_TRUE(s.coda->passage()->is_visible());
  EXPECT_TRUE(s.stage(831));
  EXPECT_TRUE(s.coda->bloom()->is_visible());
  EXPECT_TRUE(s.stage(860));
  EXPECT_FALSE(s.coda->passage()->is_visible());  // trip 1
  EXPECT_NEAR(s.coda->bloom()->global_basis().get_scale().x, 1.0f, 1e-4f);
  EXPECT_FALSE(s.stage(895));
  EXPECT_FALSE(s.coda->is_visible());
  // Clearing resets the last frame to -1, so the next staged frame begins a new run.
  EXPECT_EQ(s.coda->last_frame(), -1.0);
}

TEST(ReturnToStudy, GoingBackClearsAndPlacesTheRunAnewAtTheHead) {
  CodaScene s;
  EXPECT_TRUE(s.stage(850, Vec3(0.1f, 1.6f, 0.0f)));
  EXPECT_NEAR(glm::length(s.coda->position() - Vec3(0.1f, 1.6f, 0.0f)), 0.0f, 1e-6f);
  EXPECT_TRUE(s.stage(851, Vec3(0.5f, 1.6f, 0.0f)));  // placed once per run
  EXPECT_NEAR(s.coda->position().x, 0.1f, 1e-6f);
  // Frame 849 is earlier than the 851 before it, which ends the run; the new one takes the head
  // given now.
  EXPECT_TRUE(s.stage(849, Vec3(0.5f, 1.7f, 0.0f)));
  EXPECT_NEAR(glm::length(s.coda->position() - Vec3(0.5f, 1.7f, 0.0f)), 0.0f, 1e-6f);
}

TEST(ReturnToStudy, WithoutAPalmTheBloomGoesToTheFallbackInFrontOfTheViewer) {
  CodaScene s;
  // On this first frame there is no earlier centre to ease from, so the centre can be compared
  // with the fallback directly. The trip is 3 / 16, about 0.19.
  EXPECT_FALSE(s.stage(826));  // the first frame with trip > 0 sits on the target
  const Vec3 fallback = s.coda->to_global(ReturnToStudy::FALLBACK);
  ASSERT_TRUE(s.coda->centre().has_value());
  EXPECT_NEAR(glm::length(*s.coda->centre() - fallback), 0.0f, 1e-6f);
  // A side of -1 means that no hand is followed.
  EXPECT_EQ(s.coda->followed_side(), -1);
  // Before trip 0.46 the bloom is still at the atom.
  EXPECT_NEAR(glm::length(s.coda->bloom()->global_position() - s.world->to_global(Vec3(0.0f, -0.2f, -1.0f))), 0.0f,
              1e-5f);
}

// A tracked hand whose palm faces up at `palm` (world), the fingers along -z.
void pose_hand(ReturnToStudy& coda, SceneTree& tree, int side, const Vec3& palm, bool palm_oriented,
               float pinch = 0.06f) {
  XRServer* server = XRServer::of(tree);
  // Each call registers a new tracker under the same name, so a test poses a hand again by calling
  // this once more.
  auto* tracker = server->add_tracker(std::make_unique<XRHandTracker>(
      CobaltHands::TRACKERS[side], side == 0 ? TrackerHand::Left : TrackerHand::Right));
  tracker->set_has_tracking_data(true);
  const Basis up_z(Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0));  // local +z up
  // Without the orientation flag the palm joint cannot give a palm normal, which sends the search
  // to the wrist.
  tracker->set_joint(HandJoint(CobaltHands::PALM),
                     XRJoint{Transform3D(up_z, palm), 0.01f, palm_oriented ? kJointOrientationValid : 0u});
  tracker->set_joint(HandJoint(CobaltHands::WRIST), XRJoint{Transform3D(up_z, palm), 0.01f, kJointOrientationValid});
  // The coda's hands keep their points apart from the tracker's joints, so both have to be posed
  // for the palm to be found.
  std::vector<Vec3>& points = coda.hands()->hands()[std::size_t(side)].points;
  points.assign(CobaltHands::COUNT, palm);
  points[CobaltHands::WRIST] = palm + Vec3(0, 0, 0.05f);
  points[12] = palm + Vec3(0, 0, -0.05f);
  for (int tip : {10, 15, 20, 25}) points[std::size_t(tip)] = palm + Vec3(0, 0, -0.09f);
  // The thumb is placed from the index tip and so must come after the fingertips. The default gap
  // of 6 cm is an open hand; the tests pass 2 cm for a pinch.
  points[CobaltHands::THUMB_TIP] = points[CobaltHands::INDEX_TIP] + Vec3(pinch, 0, 0);
}

TEST(ReturnToStudy, APalmIsTakenFromThePalmJointOrSixtyTwoPercentUpTheWristAndNeverWhilePinching) {
  CodaScene s;
  s.coda->set_global_transform(Transform3D(Basis(), Vec3(0.0f, 1.6f, 0.0f)));
  const Vec3 eye(0.0f, 1.6f, 0.0f), palm(0.0f, 1.1f, -0.45f);
  pose_hand(*s.coda, s.t.tree(), 0, palm, true);
  auto target = s.coda->_palm(0, Basis(), eye, 1.0f);
  ASSERT_TRUE(target.has_value());
  // The bloom's target lies 0.049 + 0.079 = 0.128 m from the palm along its normal, which points
  // straight up here.
  EXPECT_NEAR(glm::length(*target - (palm + Vec3(0, 0.049f + 0.079f, 0))), 0.0f, 1e-5f);
  pose_hand(*s.coda, s.t.tree(), 0, palm, false);
  target = s.coda->_palm(0, Basis(), eye, 1.0f);
  ASSERT_TRUE(target.has_value());
  // From the wrist at +0.05 to point 12 at -0.05 is 0.1 m, and 62% of that is 0.062 m, so the palm
  // is taken 0.012 m beyond the posed one.
  const Vec3 from_wrist = palm + Vec3(0, 0, 0.05f) + 0.62f * Vec3(0, 0, -0.1f);
  EXPECT_NEAR(glm::length(*target - (from_wrist + Vec3(0, 0.128f, 0))), 0.0f, 1e-5f);
  pose_hand(*s.coda, s.t.tree(), 0, palm, true, 0.02f);  // thumb on the index tip
  EXPECT_FALSE(s.coda->_palm(0, Basis(), eye, 1.0f).has_value());
  // This palm is about 0.14 m from the eye, against about 0.67 m for the one accepted above.
  pose_hand(*s.coda, s.t.tree(), 0, Vec3(0.0f, 1.5f, -0.1f), true);  // too close to the eye
  EXPECT_FALSE(s.coda->_palm(0, Basis(), eye, 1.0f).has_value());
}

TEST(Hydrangea, CountsFollowTheDewAndTwoBuildersAgree) {
  Hydrangea first, second;
  const auto a = first.mesh(), b = second.mesh();
  ASSERT_TRUE(a && b);
  const SurfaceArrays& s = a->surfaces()[0].arrays;
  EXPECT_GT(first.sepal_dew, 250);
  EXPECT_LT(first.sepal_dew, 370);
  // Each dewdrop adds 54 vertices and 80 triangles. The fixed 122321 is the sum of the kinds
  // counted below: 84240 for petals, 2117 for leaves, 34992 for hearts and 972 for the 18 drops
  // that are always there.
  EXPECT_EQ(s.vertex_count(), 122321 + 54 * first.sepal_dew);
  EXPECT_EQ(static_cast<int>(s.indices.size()) / 3, 202464 + 80 * first.sepal_dew);
  EXPECT_EQ(first.sepal_dew, second.sepal_dew);
  // The arrays are compared exactly: the scattered dew has to come out the same from every
  // builder, not merely in the same number.
  EXPECT_EQ(s.positions, b->surfaces()[0].arrays.positions);
  EXPECT_EQ(s.normals, b->surfaces()[0].arrays.normals);
  EXPECT_EQ(s.uv2s, b->surfaces()[0].arrays.uv2s);
  EXPECT_EQ(s.indices, b->surfaces()[0].arrays.indices);
  // About 10 cm across; every kind is there.
  Aabb box(s.positions[0], Vec3(0.0f));
  int kinds[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < s.positions.size(); ++i) {
    box = box.expand(s.positions[i]);
    // The kind of each vertex travels as a float in the x of its second UV and is cut back to an
    // index here.
    ++kinds[static_cast<int>(s.uv2s[i].x)];
  }
  EXPECT_GT(box.size.x, 0.09f);
  EXPECT_LT(box.size.x, 0.16f);
  EXPECT_EQ(kinds[Hydrangea::PETAL], 432 * 195);
  EXPECT_EQ(kinds[Hydrangea::LEAF], 73 * 29);
  EXPECT_EQ(kinds[Hydrangea::HEART], 648 * 54);
  EXPECT_EQ(kinds[Hydrangea::DEW], (18 + first.sepal_dew) * 54);
}


TEST(ReturnToStudy, EqualPalmsFollowTheLeftAndALostPalmIsHeldBrieflyBeforeTheOther) {
  CodaScene s;
  auto* origin = s.t.tree().root()->make_child<Node3D>("TrackingOrigin");
  const Vec3 head(0.0f, 1.6f, 0.0f);
  const Vec3 eye = s.world->to_global(head);
  pose_hand(*s.coda, s.t.tree(), 0, eye + Vec3(-0.1f, -0.5f, -0.45f), true);
  pose_hand(*s.coda, s.t.tree(), 1, eye + Vec3(0.1f, -0.5f, -0.45f), true);
  EXPECT_TRUE(s.stage(850, head, origin));
  EXPECT_EQ(s.coda->followed_side(), 0);
  // The left hand pinches: it is held for 0.145 s of flight time, then the
  // right hand takes the bloom.
  pose_hand(*s.coda, s.t.tree(), 0, eye + Vec3(-0.1f, -0.5f, -0.45f), true, 0.02f);
  // The left palm was last good at 850. At 24 frames a second 853 is 0.125 s later, within the
  // hold, and 854 is 0.167 s later, past it.
  for (double frame : {851.0, 852.0, 853.0}) {
    EXPECT_TRUE(s.stage(frame, head, origin));
    EXPECT_EQ(s.coda->followed_side(), 0) << frame;
  }
  EXPECT_TRUE(s.stage(854, head, origin));
  EXPECT_EQ(s.coda->followed_side(), 1);
}

}  // namespace
}  // namespace orv::shell
