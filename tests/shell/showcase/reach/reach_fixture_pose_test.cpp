// Scripted fixture hands: the wrist frame and its fallbacks, the bends of
// the sculpted hand with the right side mirrored, and the hand they build.
#include "shell/showcase/reach/fixture_pose.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/quat.h"

namespace orv::shell {
namespace {

constexpr float kDeg = 3.14159265f / 180.0f;

void expect_vec(const Vec3& got, const Vec3& want, float eps = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

float rotation_angle(const Basis& b) {
  const Quat q = b.get_rotation_quat();
  return 2.0f * std::acos(std::min(1.0f, std::abs(q.w)));
}

TEST(FixturePose, GraspAtTheWristPointsTheHandAlongMinusZ) {
  const Vec3 wrist(0.1f, 1.0f, -0.3f);
  expect_vec(fixture_toward(wrist, wrist), Vec3(0, 0, -1));
  expect_vec(fixture_toward(wrist, wrist + Vec3(0, 0.5f, 0)), Vec3(0, 1, 0));
  const Transform3D frame = fixture_wrist_frame(wrist, fixture_toward(wrist, wrist), Vec3(0, 1, 0));
  expect_vec(frame.basis[1], Vec3(0, 0, -1));
  expect_vec(frame.origin, wrist);
}

TEST(FixturePose, WristFrameFallsBackWhenThePalmLiesAlongTheFingers) {
  struct Case {
    const char* name;
    Vec3 forward, palm_up, want_z;
  };
  const Case cases[] = {
      {"palm given across the fingers", Vec3(0, 0, -1), Vec3(0, 1, 0.4f), Vec3(0, 1, 0)},
      {"palm along the fingers", Vec3(0, 0, -1), Vec3(0, 0, -2), Vec3(0, 1, 0)},
      {"no palm direction", Vec3(0, 0, -1), Vec3(0), Vec3(0, 1, 0)},
      {"fingers straight up, palm along them", Vec3(0, 1, 0), Vec3(0, 3, 0), Vec3(1, 0, 0)},
      {"no forward: fingers along -z", Vec3(0), Vec3(0, 0, 1), Vec3(0, 1, 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Transform3D frame = fixture_wrist_frame(Vec3(0), k.forward, k.palm_up);
    expect_vec(frame.basis[2], k.want_z);
    EXPECT_TRUE(frame.basis.is_orthonormal());
    EXPECT_NEAR(frame.basis.determinant(), 1.0f, 1e-5f);
    expect_vec(frame.basis[0], glm::cross(frame.basis[1], frame.basis[2]));
  }
}

TEST(FixturePose, BendsFollowTheCurlAndThumbTables) {
  struct Case {
    const char* name;
    int joint;
    bool closed;
    Basis want;
  };
  auto rx = [](float d) { return Basis::from_axis_angle(Vec3(1, 0, 0), d * kDeg); };
  auto ry = [](float d) { return Basis::from_axis_angle(Vec3(0, 1, 0), d * kDeg); };
  auto rz = [](float d) { return Basis::from_axis_angle(Vec3(0, 0, 1), d * kDeg); };
  const Case cases[] = {
      {"open thumb metacarpal", 2, false, ry(6) * rx(4) * rz(-4)},
      {"closed thumb metacarpal", 2, true, ry(18) * rx(24) * rz(-14)},
      {"closed thumb distal", 4, true, rx(32)},
      {"thumb tip at rest", 5, true, Basis()},
      {"index metacarpal at rest", 6, true, Basis()},
      {"closed index proximal with its splay", 7, true, rx(44) * rz(1.2f * 1.2f)},
      {"open index proximal with its splay", 7, false, rx(10) * rz(1.2f * 2.5f)},
      {"closed middle intermediate", 13, true, rx(74)},
      {"closed ring distal", 19, true, rx(48)},
      {"open little proximal splays the other way", 22, false, rx(18) * rz(-1.8f * 2.5f)},
      {"closed little distal", 24, true, rx(52)},
      {"little tip at rest", 25, true, Basis()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(fixture_bend(0, k.joint, k.closed).is_equal_approx(k.want, 1e-5f));
  }
}

TEST(FixturePose, RightHandMirrorsThumbTurnsAndSplayButNotCurls) {
  // Mirroring across the hand's YZ plane flips turns about Y and Z and
  // keeps turns about X: exactly the sign changes of the right hand.
  const Basis mirror(Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1));
  for (bool closed : {false, true}) {
    for (int joint = 2; joint < 26; ++joint) {
      SCOPED_TRACE(joint);
      const Basis left = fixture_bend(0, joint, closed);
      const Basis right = fixture_bend(1, joint, closed);
      EXPECT_TRUE(right.is_equal_approx(mirror * left * mirror, 1e-5f));
      EXPECT_NEAR(rotation_angle(right), rotation_angle(left), 1e-5f);
    }
  }
  // The curls themselves carry no sign: a closed intermediate joint bends
  // the same way on both hands.
  EXPECT_TRUE(fixture_bend(1, 8, true).is_equal_approx(fixture_bend(0, 8, true), 1e-6f));
}

// A model-like rest pose: metacarpals fanned across the palm, every later
// bone 3 cm along its parent's +Y.
std::array<Transform3D, 26> rest_hand() {
  std::array<Transform3D, 26> rest;
  for (int j = 2; j < 26; ++j) rest[j] = Transform3D::from_origin(Vec3(0, 0.03f, 0));
  rest[2] = Transform3D::from_origin(Vec3(0.02f, 0.02f, 0.01f));
  for (int f = 0; f < 4; ++f) rest[6 + 5 * f] = Transform3D::from_origin(Vec3(0.02f - 0.015f * f, 0.04f, 0));
  return rest;
}

TEST(FixturePose, SculptedHandKeepsBoneLengthsAndCurlsTowardThePalm) {
  const std::array<Transform3D, 26> rest = rest_hand();
  const Transform3D wrist = fixture_wrist_frame(Vec3(0, 1, 0), Vec3(0, 0, -1), Vec3(0, 1, 0));
  const HandJointPoses open = sculpt_hand(0, wrist, false, rest);
  const HandJointPoses closed = sculpt_hand(0, wrist, true, rest);
  constexpr int kParents[26] = {-1, -1, 1, 2, 3, 4, 1, 6, 7, 8, 9, 1, 11, 12, 13, 14, 1, 16, 17, 18, 19, 1, 21, 22, 23, 24};
  for (const HandJointPoses* hand : {&open, &closed}) {
    EXPECT_TRUE(hand->at(1).is_equal_approx(wrist));
    expect_vec(hand->at(0).origin, wrist.origin + wrist.basis[1] * 0.075f);
    for (int j = 2; j < 26; ++j) {
      EXPECT_NEAR(glm::length(hand->at(j).origin - hand->at(kParents[j]).origin), glm::length(rest[j].origin), 1e-5f)
          << j;
    }
  }
  for (int tip : {10, 15, 20, 25}) {
    SCOPED_TRACE(tip);
    const float open_reach = glm::length(open[tip].origin - wrist.origin);
    const float closed_reach = glm::length(closed[tip].origin - wrist.origin);
    EXPECT_LT(closed_reach, open_reach - 0.01f);
    // The first curled bone leans toward the palm side (the wrist frame's
    // +Z), more so in the closed hand.
    const Vec3 palm_side = wrist.basis[2];
    auto lean = [&](const HandJointPoses& h) { return glm::dot(h[tip - 2].origin - h[tip - 3].origin, palm_side); };
    EXPECT_GT(lean(open), 0.0f);
    EXPECT_GT(lean(closed), lean(open) + 0.01f);
  }
  // The thumb tip keeps its rest offset from the distal joint.
  expect_vec(closed[5].origin, closed[4] * rest[5].origin);
}

}  // namespace
}  // namespace orv::shell
