// The microscope transition before the dive: attaching to the room, the
// head-pose gate, lining up with the eyepiece, the focus wheels and the two
// triggers, all on a viewer camera placed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_nodes.h"
#include "shell/showcase/creative_studio/cobalt_hands.h"
#include "tests/shell/showcase/microscope_fixture.h"
#include "tests/support/focused_headset.h"
#include "tests/support/webp_file.h"

namespace orv::shell {
namespace {

using Phase = MicroscopeTransition::Phase;
using Scene = test::DiveScene;

// Counts how often the foley bank was asked for one cue, for the tests below, which drive a
// DiveScene through the stages that lead up to a dive. A test puts the eye at a distance along the
// eyepiece axis and some degrees off it, sets finger gaps if hands matter, then ticks. Phase,
// alignment, focus and drag are read only after a tick, since moving the eye or a hand by itself
// is just input. State carries over from tick to tick within a scene, so the order of the steps is
// part of each case.
int cues(const Foley& bank, const char* key) {
  return static_cast<int>(std::count(bank.asked().begin(), bank.asked().end(), key));
}

TEST(MicroscopeApproach, AttachingBuildsTheInvitationOnTheEyepieceSeat) {
  Scene s;
  Node3D* anchor = s.dive->eyepiece_anchor();
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->name(), "MicroscopeEyepieceAnchor");
  EXPECT_EQ(anchor->parent()->name(), "OcularSeat");
  ASSERT_NE(s.dive->eyepiece_glass(), nullptr);
  EXPECT_EQ(s.dive->eyepiece_glass()->name(), "OcularCrownGlass");
  EXPECT_EQ(s.dive->eyepiece_glass()->layers(), MicroscopeTransition::STUDIO_LAYER);
  EXPECT_EQ(s.dive->glass_material()->render_priority(), 25);
  Light* light = s.dive->rim_light();
  ASSERT_NE(light, nullptr);
  EXPECT_FLOAT_EQ(light->range, 0.16f);
  EXPECT_EQ(light->cull_mask(), MicroscopeTransition::STUDIO_LAYER);
  ASSERT_NE(s.dive->train(), nullptr);
  EXPECT_EQ(s.dive->train()->name(), "OcularTrain");
  // The axis is a unit vector that leans about 35.5 degrees above the horizontal toward +z, with
  // no sideways part.
  EXPECT_NEAR(glm::length(s.axis() - Vec3(0.0f, 0.5809544f, 0.8139361f)), 0.0f, 1e-5f);
  // The invitation: a pulse glows and fades at 0.45 a second.
  s.dive->pulse_invitation(1.0f);
  // Two metres is far outside the range for lining up, so the half second only fades the pulse: 1
  // - 0.45 * 0.5 = 0.775. The light then has 0.009 + 0.017 * 0.775 = 0.022 energy, and the glass
  // gets the same boost.
  s.place_eye(2.0f, 0.0f);
  s.tick(0.5f);
  EXPECT_NEAR(s.dive->invitation_boost(), 0.775f, 1e-5f);
  EXPECT_NEAR(light->energy, 0.009f + 0.017f * 0.775f, 1e-6f);
  EXPECT_EQ(std::get<float>(s.dive->glass_material()->get_parameter("invitation")), s.dive->invitation_boost());
}

TEST(MicroscopeApproach, RefusesARoomWithoutMicroscopeOrSeat) {
  Scene s(test::DiveScene::Options{false, 19, false});
  EXPECT_FALSE(s.dive->attach_room(nullptr, nullptr));
  test::DiveRoomStandIn bare;
  EXPECT_FALSE(s.dive->attach_room(&bare, &bare));  // no microscope
  // On the axis at 0.5 m an attached microscope would line up. With both attachments refused, the
  // tick must still run and leave the phase alone.
  s.place_eye(0.5f, 0.0f);
  s.tick(0.1f);
  EXPECT_EQ(s.dive->phase(), Phase::Idle);
}

TEST(MicroscopeApproach, LinesUpWithHysteresis) {
  struct Step {
    float distance, degrees;
    Phase expected;
  };
  // 10 degrees and 0.64 m to become APPROACHING, 15 and 0.73 m to stay.
  const Step steps[] = {{0.70f, 14.0f, Phase::Idle},        {0.62f, 9.0f, Phase::Approaching},
                        {0.70f, 14.0f, Phase::Approaching}, {0.74f, 14.0f, Phase::Idle},
                        {0.62f, 11.0f, Phase::Idle},        {0.04f, 0.0f, Phase::Idle}};
  // One scene runs through all the steps, because the answer depends on the phase before. 0.70 m
  // at 14 degrees is Idle when coming from Idle but stays Approaching after the second step. 0.74
  // m is past the outer limit and drops out, and 11 degrees is then too wide to get back in. The
  // last step is on the axis but only 0.04 m away, which is too close to line up.
  Scene s;
  for (const Step& step : steps) {
    s.place_eye(step.distance, step.degrees);
    s.tick(1.0f / 90);
    EXPECT_EQ(s.dive->phase(), step.expected) << step.distance << " m, " << step.degrees << " deg";
  }
  // Looking away from the eyepiece never lines up.
  s.place_eye(0.5f, 0.0f);
  // Position alone would pass here, so only the gaze, turned about 29 degrees aside, can keep the
  // phase Idle.
  s.camera->rotate_object_local(Vec3(0, 1, 0), 0.5f);
  s.tick(1.0f / 90);
  EXPECT_EQ(s.dive->phase(), Phase::Idle);
  // Outside the study the approach rests and the room hears full gain.
  s.place_eye(0.45f, 0.0f);
  s.run(0.3f);
  EXPECT_GT(s.dive->alignment(), 0.9f);
  // A single tick has to bring alignment to exactly zero; easing it down would leave a remainder.
  s.tick(1.0f / 90, nullptr, false);
  EXPECT_EQ(s.dive->phase(), Phase::Idle);
  EXPECT_EQ(s.dive->alignment(), 0.0f);
  EXPECT_EQ(s.room->gains.back(), 1.0f);
}

TEST(MicroscopeApproach, TheHeadPoseGateOfThePrimaryRuntime) {
  Scene s;
  SimulatedXR* sim = test::start_focused_headset(s.t.tree());
  auto* origin = s.t.tree().root()->make_child<XROrigin>();
  auto* head = origin->add_child(std::make_unique<XRCamera>());
  s.dive->bind_viewer(head);
  sim->set_head_pose(Transform3D::looking_at_from(s.eyepiece() + s.axis() * 0.5f, s.eyepiece()));
  // The tree step carries the simulated pose to the XR camera, so it has to come before the dive
  // reads the viewer.
  s.t.tree().step(16);
  EXPECT_TRUE(s.dive->has_head_pose());
  s.tick(1.0f / 90);
  EXPECT_EQ(s.dive->phase(), Phase::Approaching);
  // A session that is visible but not focused gives no head pose. The head has not moved, so the
  // return to Idle comes from the gate and not from the distance.
  sim->request_session_state(SessionState::Visible);
  s.t.tree().step(16);
  EXPECT_FALSE(s.dive->has_head_pose());
  s.tick(1.0f / 90);
  EXPECT_EQ(s.dive->phase(), Phase::Idle);
  s.dive->bind_viewer(nullptr);
  EXPECT_FALSE(s.dive->has_head_pose());
}

TEST(MicroscopeApproach, ASteadyLookTurnsTheWheelsIntoFocusAndSteppingBackUnwinds) {
  Scene s;
  s.place_eye(0.5f, 0.0f);
  s.run(1.2f);
  EXPECT_FLOAT_EQ(s.dive->focus_cycle(), 1.0f);
  EXPECT_FLOAT_EQ(s.dive->focus(), 1.0f);
  // At 1.3 m the cycle runs backward at about one unit a second, so half a second leaves half of
  // it.
  s.place_eye(1.3f, 0.0f);
  s.run(0.5f);
  EXPECT_NEAR(s.dive->focus_cycle(), 0.5f, 0.02f);
}

TEST(MicroscopeApproach, APinchAtAWheelDragsItWithClicksAndNeverDives) {
  Scene s;
  auto* hands = s.t.tree().root()->make_child<CobaltHands>();
  s.place_eye(0.45f, 0.0f);
  s.run(1.2f);  // aligned and in focus
  ASSERT_GT(s.dive->alignment(), 0.25f);
  Node3D* wheel = dynamic_cast<Node3D*>(s.room->scope->find_descendant("FocusRight"));
  ASSERT_NE(wheel, nullptr);
  // The frame comes from the wheel's parent, so the wheel's own turning does not shift the grasp
  // points, which lie on a 0.05 m circle around its centre.
  const Basis stand = wheel->parent_3d()->global_basis();
  auto grasp_at = [&](float angle) {
    return wheel->global_position() + stand * Vec3(0.0f, 0.05f * std::cos(angle), 0.05f * std::sin(angle));
  };
  const Vec3 up(0, 1, 0);
  // The hand is first seen open, so that closing to 0.01 m counts as a new pinch on the wheel.
  s.set_gap(1, 0.05f);
  s.tick(1.0f / 90, hands);
  hands->set_fixture_pose(1, grasp_at(0.0f) + Vec3(0.1f, 0.0f, 0.0f), grasp_at(0.0f), up, true);
  s.set_gap(1, 0.01f);
  s.tick(1.0f / 90, hands);
  EXPECT_EQ(s.dive->drag_side(), 1);
  // The hand travels 40 * 0.05 = 2 rad, well past the stop. A wheel that followed all the way
  // would pass twelve marks of 0.16 rad; six cues show that the clicks end where the wheel does.
  for (int k = 1; k <= 40; ++k) {
    hands->set_fixture_pose(1, grasp_at(0.05f * k) + Vec3(0.1f, 0.0f, 0.0f), grasp_at(0.05f * k), up, true);
    s.tick(1.0f / 90, hands);
  }
  EXPECT_EQ(s.dive->phase(), Phase::Approaching);  // never a dive
  EXPECT_NEAR(std::abs(s.dive->wheel_offset()), MicroscopeTransition::WHEEL_LIMIT, 1e-5f);
  EXPECT_EQ(cues(*s.bank, "wheel"), 6);  // every 0.16 rad up to the stop
  EXPECT_EQ(s.dive->focus(), 0.0f);      // 0.85 rad off its mark blurs the view
  // Releasing ends the drag; the offset stays.
  s.set_gap(1, 0.05f);
  hands->set_fixture_pose(1, grasp_at(0.0f) + Vec3(0.1f, 0.0f, 0.0f), grasp_at(0.0f), up, false);
  s.tick(1.0f / 90, hands);
  EXPECT_EQ(s.dive->drag_side(), -1);
}

TEST(MicroscopeApproach, AFreshPinchWhileAlignedDivesButAHandArrivingPinchedDoesNot) {
  Scene s;
  s.place_eye(0.45f, 0.0f);
  s.run(0.2f);
  ASSERT_GE(s.dive->alignment(), 0.25f);
  s.set_gap(0, 0.01f);  // tracked for the first time already pinched
  s.run(0.1f);
  EXPECT_EQ(s.dive->phase(), Phase::Approaching);
  // Arming takes a gap wider than 0.03 m, while 0.04 m is enough. Without this band, a jittering
  // pinch could count as released and start a dive.
  s.set_gap(0, 0.03f);  // between the thresholds: still not armed
  s.tick(1.0f / 90);
  s.set_gap(0, 0.01f);
  s.tick(1.0f / 90);
  EXPECT_EQ(s.dive->phase(), Phase::Approaching);
  int started = 0;
  s.dive->dive_started.connect(s.dive, [&] { ++started; });
  s.set_gap(0, 0.04f);
  s.tick(1.0f / 90);
  s.set_gap(0, 0.01f);
  s.tick(1.0f / 90);
  EXPECT_EQ(s.dive->phase(), Phase::PlungingIn);
  EXPECT_EQ(started, 1);
}

TEST(MicroscopeApproach, LeaningInOnceSharpTriggersButNotWhilePinching) {
  for (const bool pinching : {true, false}) {
    Scene s;
    s.place_eye(0.5f, 0.0f);
    s.run(1.2f);
    ASSERT_GT(s.dive->focus(), 0.8f);
    // This hand is first tracked already closed, so it cannot start a dive by pinching, and while
    // it stays closed it also holds back the lean.
    if (pinching) s.set_gap(1, 0.01f);
    s.place_eye(0.37f, 0.0f);
    // 21 ticks make 0.233 s and the two after the check make 0.256 s, so the required dwell ends
    // between them.
    for (int k = 0; k < 21; ++k) s.tick(1.0f / 90);
    EXPECT_EQ(s.dive->phase(), Phase::Approaching) << "0.233 s";
    s.tick(1.0f / 90);
    s.tick(1.0f / 90);
    EXPECT_EQ(s.dive->phase(), pinching ? Phase::Approaching : Phase::PlungingIn) << pinching;
  }
}


TEST(MicroscopeApproach, TheStandRisesOrSinksToTheEyeWithinItsTravel) {
  struct Case {
    float eye_height;
    float lift;  // from the rest height
  };
  // The eyepiece aims 0.516 m down its axis; it moves 0.16 m down and 0.1 m up at most.
  const float axis_y = 0.5809544f * MicroscopeDiveLink::VIEWING_DISTANCE;
  // At 1.0 m the lift is 1.0 - 0.300 - 0.695 = 0.005 m, while 1.3 m asks for 0.305 m and stops at
  // 0.1 m. An eye at 0.9 m would ask for -0.095 m, which the travel allows, yet the stand stays at
  // rest: heights that low, or as high as 2.3 m, are not followed at all.
  for (const Case& c : {Case{1.0f, 1.0f - axis_y - 0.695f}, Case{1.3f, 0.1f}, Case{0.96f, 0.96f - axis_y - 0.695f},
                        Case{0.9f, 0.0f}, Case{2.3f, 0.0f}}) {
    test::DiveScene s;
    Node3D* stand = dynamic_cast<Node3D*>(s.room->scope->find_child("DrawStand"));
    ASSERT_NE(stand, nullptr);
    const float rest = stand->position().y;
    s.dive->fit_to_eye(Vec3(0.0f, c.eye_height, 0.6f));
    EXPECT_NEAR(stand->position().y - rest, std::clamp(c.lift, -0.16f, 0.1f), 1e-5f) << c.eye_height;
    s.dive->fit_to_eye(Vec3(0.0f, c.eye_height, 0.6f));  // a second fit holds
    EXPECT_NEAR(stand->position().y - rest, std::clamp(c.lift, -0.16f, 0.1f), 1e-5f) << c.eye_height;
    // A height that is not a number must leave the stand where the last fit put it, not send it
    // back to rest.
    s.dive->fit_to_eye(Vec3(0.0f, std::nanf(""), 0.6f));
    EXPECT_NEAR(stand->position().y - rest, std::clamp(c.lift, -0.16f, 0.1f), 1e-5f) << c.eye_height;
  }
}

TEST(MicroscopeApproach, TheOpeningPictureIsReadOnceAndAMissTriesAgain) {
  test::ShowcaseTree t;
  const std::string package = t.user("package");
  t.tree().paths().set_package_dir(package);
  // The file does not exist yet, and this null must not be remembered, or the picture written next
  // would never be found.
  EXPECT_EQ(MicroscopeTransition::opening_texture(t.tree()), nullptr);
  ASSERT_TRUE(test::webp_file(package + "/" + MicroscopeTransition::OPENING, 16, 8, 0x40a0c0));
  const auto texture = MicroscopeTransition::opening_texture(t.tree());
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width(), 16);
  EXPECT_TRUE(texture->image().has_mipmaps());
  // The same pointer shows that a successful read is kept and shared by later calls.
  EXPECT_EQ(MicroscopeTransition::opening_texture(t.tree()), texture);
}

}  // namespace
}  // namespace orv::shell
