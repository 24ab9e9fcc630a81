// The glyph arms' torso, head and elbow targets: the torso's lag behind
// the head, the wrists' chord pulling it, the reach quality, the elbow
// pole with its measured-elbow correction and turn limit, arm presence.
#include "shell/showcase/reach/arm_solve.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/scalar.h"

namespace orv::shell {
namespace {

// Feeds the arm solver hand-placed heads, wrists and elbows and compares the results with values
// worked out from the geometry. TorsoYaw and ArmPole carry state from one step to the next, so a
// test either starts with a fresh one or writes its fields before stepping. The free functions for
// reach quality, body targets, head choice and pole marker depend on their arguments alone here.
// Yaw 0 faces +Z with +Y up, which puts the left side, index 0, at +X, while a camera with an
// identity basis looks along -Z and so counts as yaw pi.
constexpr float kDeg = kPiF / 180.0f;
const Vec3 kUp(0, 1, 0);

Basis yawed(float radians) { return Basis::from_axis_angle(kUp, radians); }

void expect_vec(const Vec3& got, const Vec3& want, float eps = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

TEST(TorsoYaw, HeadTurnBeyondTheDeadZoneLeavesTheTargetTwentyEightDegreesBehind) {
  TorsoYaw torso;
  // A fresh torso takes the head's yaw whole, whatever the step, so the smoothing checked below
  // starts from a known 0.
  torso.update(yawed(0.0f), {}, {true, false}, 0.1);  // first drive snaps
  ASSERT_TRUE(torso.initialised);
  ASSERT_FLOAT_EQ(torso.yaw, 0.0f);
  const float head = 40.0f * kDeg;
  const float target = torso.target(head, {}, {true, false});
  EXPECT_NEAR(head - target, 28.0f * kDeg, 1e-5f);
  torso.update(yawed(head), {}, {true, false}, 0.1);
  // The target is 40 - 28 = 12 degrees. One 0.1 s step at rate 8 covers 1 - exp(-0.8), about 0.55
  // of the way, so the torso stands near 6.6 degrees.
  EXPECT_NEAR(torso.yaw, target * (1.0 - std::exp(-8.0 * 0.1)), 1e-5);
}

TEST(TorsoYaw, SnapsToTheHeadOnAZeroStepOrBeforeItIsInitialised) {
  for (double delta : {0.0, -1.0}) {
    // Built already initialised at yaw 0, so only the zero or negative step can cause the snap.
    // Both hands count as tracked, but the wrists coincide at the origin and their chord has no
    // width to pull with.
    TorsoYaw torso{0.0f, true};
    torso.update(yawed(1.0f), {}, {true, true}, delta);
    EXPECT_FLOAT_EQ(torso.yaw, 1.0f);
  }
  TorsoYaw fresh;
  fresh.update(yawed(-0.7f), {}, {true, false}, 0.5);
  EXPECT_NEAR(fresh.yaw, -0.7f, 1e-6f);
}

TEST(TorsoYaw, WristChordPullsTheTargetOnlyWhenWideAndFacingTheHead) {
  // The torso and head face yaw 0; the chord between the wrists points at
  // `chord_deg`.
  struct Case {
    const char* name;
    float width;
    float chord_deg;
    std::array<bool, 2> tracked;
    float target_deg;
  };
  const Case cases[] = {
      {"hands 0.1 m apart give no hint", 0.1f, 20.0f, {true, true}, 0.0f},
      {"half way up the width ramp", 0.26f, 20.0f, {true, true}, 0.35f * 0.5f * 20.0f},
      {"0.4 m pulls with weight 0.35", 0.4f, 20.0f, {true, true}, 0.35f * 20.0f},
      {"wider pulls no harder", 0.7f, 20.0f, {true, true}, 0.35f * 20.0f},
      {"a chord beyond 90 degrees is ignored", 0.5f, 100.0f, {true, true}, 0.0f},
      {"one hand gives no chord", 0.5f, 20.0f, {true, false}, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const TorsoYaw torso{0.0f, true};
    const float phi = k.chord_deg * kDeg;
    // This is +X turned by phi about +Y, the line from right wrist to left wrist of someone facing
    // yaw phi. At phi 0 it is plain +X, square to the facing direction +Z.
    const Vec3 chord = k.width * Vec3(std::cos(phi), 0.0f, -std::sin(phi));
    // The left wrist, index 0, gets the plus half; swapping the halves would turn the chord's
    // facing by 180 degrees. The 0.1 m height difference must not count as width: in the 0.26 m
    // row a width measured in 3D would be about 0.279 m and pull more than half.
    const std::array<Vec3, 2> wrists = {Vec3(0, 1, -0.3f) + chord * 0.5f, Vec3(0, 1.1f, -0.3f) - chord * 0.5f};
    // With the head at yaw 0 the dead zone adds nothing, so the target is the chord's pull alone:
    // 0.35 * 20 = 7 degrees at full width and 3.5 half way up the ramp.
    EXPECT_NEAR(torso.target(0.0f, wrists, k.tracked) / kDeg, k.target_deg, 1e-3f);
  }
}

TEST(TorsoYaw, HeadLookingStraightUpKeepsTheTorsoYaw) {
  const Basis up_look = Basis::from_axis_angle(Vec3(1, 0, 0), -kPiF / 2);  // +Z turned onto +Y
  // Looking straight up leaves no horizontal direction to take a yaw from, so the second argument
  // comes back. The next check passes an absurd 9.0 to show that it is ignored when the head does
  // have a heading.
  EXPECT_FLOAT_EQ(head_yaw_of(up_look, 0.3f), 0.3f);
  EXPECT_NEAR(head_yaw_of(yawed(0.3f), 9.0f), 0.3f, 1e-6f);
}

TEST(ArmSolve, ReachQualityFallsToNothingAtTheShoulderAndAtFullStretch) {
  struct Case {
    float r;
    float quality;
  };
  // The quality rises between 0.06 and 0.16 m and falls between 0.48 and 0.56 m. The rows at 0.11
  // and 0.52 are the midpoints of those ramps, hence 0.5.
  const Case cases[] = {{0.05f, 0.0f}, {0.06f, 0.0f}, {0.11f, 0.5f}, {0.16f, 1.0f}, {0.3f, 1.0f},
                        {0.48f, 1.0f}, {0.52f, 0.5f}, {0.56f, 0.0f}, {0.7f, 0.0f}};
  for (const Case& k : cases) EXPECT_NEAR(reach_quality(k.r), k.quality, 1e-5f) << "r " << k.r;
}

TEST(ArmSolve, HeadAndHipSitBehindTheEyesAlongTheTorso) {
  // The camera at 1.6 m looks along -Z; a torso facing the same way has yaw
  // pi, and its +Z runs the way the wearer faces.
  const BodyTargets body = body_targets(Transform3D(Basis(), Vec3(0, 1.6f, 0)), kPiF);
  // Behind means +Z here, because the wearer faces -Z. The head lies 0.045 m below and 0.035 m
  // behind the camera, and the hip 0.62 m below the head and 0.02 m farther back.
  expect_vec(body.head.origin, Vec3(0, 1.555f, 0.035f));
  expect_vec(body.hip.origin, Vec3(0, 1.555f - 0.62f, 0.055f));
  expect_vec(body.head.basis[2], Vec3(0, 0, -1));
  expect_vec(body.hip.basis[2], Vec3(0, 0, -1));
}

TEST(ArmSolve, HeadTurnsPartOfTheWayFromTheTorso) {
  const Transform3D camera(yawed(1.0f), Vec3(0, 1.6f, 0));
  const BodyTargets body = body_targets(camera, kPiF);  // torso faces -Z, camera turned 1 rad
  const Vec3 z = body.head.basis[2];
  // The camera's facing yaw is pi + 1, and the head takes 0.45 of that 1 rad from the torso's pi.
  // The sum of about 3.59 is past the range of atan2, so a full turn is taken off to compare with
  // about -2.69.
  EXPECT_NEAR(std::atan2(z.x, z.z), kPiF + 0.45f * 1.0f - 2 * kPiF, 1e-4f);
  EXPECT_TRUE(body.head.basis.is_orthonormal());
}

TEST(ArmSolve, HeadComesFromTheFirstUsableSource) {
  const Vec3 centre(0.1f, 1.0f, -0.4f);
  const Transform3D fixture(yawed(0.5f), Vec3(1, 2, 3));
  const Transform3D camera(yawed(-0.5f), Vec3(0, 1.7f, 0));
  const Transform3D tracker(yawed(0.2f), Vec3(0, 1.5f, 0));
  // The zero Y column makes this basis singular, while its origin is finite, so the rejection has
  // to come from the basis. The next transform is the reverse case: a good basis with a NaN
  // origin.
  const Transform3D flat(Basis(Vec3(1, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 1)), Vec3(0, 1, 0));
  const Transform3D lost(Basis(), Vec3(NAN));
  struct Case {
    const char* name;
    std::optional<Transform3D> fixture, camera, tracker;
    Transform3D want;
  };
  const Case cases[] = {
      {"fixture head first", fixture, camera, tracker, fixture},
      {"then the camera", std::nullopt, camera, tracker, camera},
      {"a flat camera basis is not usable", std::nullopt, flat, tracker, tracker},
      {"a non-finite fixture head is not usable", lost, std::nullopt, tracker, tracker},
      {"nothing: ahead of and above the wrists", std::nullopt, std::nullopt, std::nullopt,
       Transform3D(Basis(), centre + Vec3(0, 0.24f, 0.4f))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(choose_head(k.fixture, k.camera, k.tracker, centre).is_equal_approx(k.want, 1e-5f));
  }
}

// A left arm reaching forward and down from a shoulder at the origin, the
// hips facing +Z.
PoleInput reaching_left(float r) {
  PoleInput in;
  in.side = 0;
  in.shoulder = Vec3(0.0f);
  // Dividing by the vector's own length puts the wrist exactly r metres from the shoulder, so a
  // test picks its reach quality through r alone.
  in.wrist = Vec3(0.0f, -0.3f, 0.9f) * (r / glm::length(Vec3(0.0f, -0.3f, 0.9f)));
  in.delta = 1.0 / 60.0;
  return in;
}

TEST(ElbowPole, NaturalPoleHangsOutwardAndDownPerpendicularToTheReach) {
  for (int side : {0, 1}) {
    ArmPole state;
    PoleInput in = reaching_left(0.4f);
    in.side = side;
    const PoleResult out = step_pole(state, in);
    const Vec3 reach = normalized(in.wrist - in.shoulder);
    EXPECT_NEAR(glm::dot(out.pole, reach), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(out.pole), 1.0f, 1e-5f);
    EXPECT_LT(out.pole.y, 0.0f);
    // Outward is +X for the left arm and -X for the right, so the factor lets one comparison serve
    // both sides.
    EXPECT_GT(out.pole.x * (side == 0 ? 1.0f : -1.0f), 0.0f);
    expect_vec(state.last_pole, out.pole);
  }
}

TEST(ElbowPole, MeasuredElbowTurnsThePoleOnlyWhenPlausibleAndBent) {
  const PoleInput base = reaching_left(0.4f);
  const Vec3 reach = normalized(base.wrist);
  const Vec3 mid = base.wrist * 0.5f;
  // This points to -X, while the natural pole of the left arm leans to +X, so a measured elbow
  // placed here cannot be mistaken for the natural answer.
  const Vec3 side_off = normalized(glm::cross(reach, kUp));  // perpendicular to the reach
  ArmPole free_state;
  const Vec3 natural = step_pole(free_state, base).pole;
  struct Case {
    const char* name;
    Vec3 elbow;
    float quality;
  };
  // The last elbow is well bent, about 0.22 m off the line, so only its distance from the shoulder
  // can rule it out. The first one is about 0.22 m from the shoulder and 0.1 m off the line, which
  // passes both tests.
  const Case cases[] = {
      {"bent 10 cm off the line", mid + side_off * 0.1f, 1.0f},
      {"on the shoulder-wrist line", mid, 0.0f},
      {"bent only 1 cm", mid + side_off * 0.01f, 0.0f},
      {"0.5 m from the shoulder", normalized(mid + side_off * 0.1f) * 0.5f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The state must be new for each row. A fresh pole takes its target at once, whereas a used
    // one could turn only 4 / 60, about 0.067 rad, in this step and would miss the expected
    // direction.
    ArmPole state;
    PoleInput in = base;
    in.measured_elbow = k.elbow;
    const PoleResult out = step_pole(state, in);
    EXPECT_NEAR(out.measured_quality, k.quality, 1e-5f);
    if (k.quality >= 1.0f) {
      // Sliding removes the part of the elbow's offset that runs along the reach; what remains is
      // the direction in which the elbow bends away from the line.
      expect_vec(out.pole, normalized(slide(k.elbow, reach)));
    } else {
      expect_vec(out.pole, natural);
    }
  }
}

TEST(ElbowPole, PoleTurnsAtMostFourRadiansPerSecond) {
  ArmPole state;
  PoleInput in = reaching_left(0.4f);
  const Vec3 reach = normalized(in.wrist);
  const Vec3 natural = step_pole(state, in).pole;
  // The pole is perpendicular to the reach, so turning it about the reach by 2.5 rad separates the
  // two by exactly that angle, far more than one step can cover.
  const Vec3 opposite = Basis::from_axis_angle(reach, 2.5f) * natural;
  for (double delta : {0.05, 0.2}) {
    // step_pole writes the pole it returns back into the state, so the start is restored before
    // each step.
    state.last_pole = opposite;
    in.delta = delta;
    const Vec3 pole = step_pole(state, in).pole;
    // Long steps count as 0.05 s at most, so the 0.2 s step also turns the pole 4 * 0.05 = 0.2
    // rad, not 0.8.
    const float step = std::min(float(delta), 0.05f);
    EXPECT_NEAR(angle_between(opposite, pole), 4.0f * step, 1e-4f) << delta;
  }
}

TEST(ElbowPole, ZeroStepSmoothsOutsideFixturesAndJumpsInThem) {
  ArmPole probe;
  PoleInput in = reaching_left(0.3f);
  const Vec3 reach = normalized(in.wrist);
  const Vec3 natural = step_pole(probe, in).pole;
  const Vec3 previous = Basis::from_axis_angle(reach, 1.0f) * natural;
  in.delta = 0.0;

  ArmPole tracked{previous, 0.0f};
  in.fixture = false;
  const Vec3 smoothed = step_pole(tracked, in).pole;
  // Outside fixtures a step of zero is treated as 1/90 s, so the pole still moves about 0.044 rad
  // of the 1 rad it has to go.
  EXPECT_NEAR(angle_between(previous, smoothed), 4.0f / 90.0f, 1e-4f);
  EXPECT_GT(tracked.arm_presence, 0.0f);
  EXPECT_LT(tracked.arm_presence, 0.5f);

  ArmPole fixture{previous, 0.0f};
  in.fixture = true;
  const PoleResult out = step_pole(fixture, in);
  expect_vec(out.pole, natural);
  // In a fixture the presence is set to the reach quality itself, with neither smoothing nor the
  // factor for how the wrist is known.
  EXPECT_FLOAT_EQ(fixture.arm_presence, out.reach_quality);
  EXPECT_FLOAT_EQ(fixture.arm_presence, 1.0f);
}

TEST(ElbowPole, ArmPresenceFadesOutWhenTheReachTellsNothing) {
  // Both lengths have reach quality 0, one too near the shoulder and the other overstretched.
  for (float r : {0.05f, 0.6f}) {
    SCOPED_TRACE(r);
    ArmPole state{Vec3(0.0f), 1.0f};
    PoleInput in = reaching_left(r);
    // The start lies 1 rad away from the pole the solver would give, so even one frame of
    // following, about 0.067 rad, would show. The state is then rebuilt because this call has
    // already changed it.
    const Vec3 start_pole = Basis::from_axis_angle(normalized(in.wrist), 1.0f) * step_pole(state, in).pole;
    state = ArmPole{start_pole, 1.0f};
    float last = state.arm_presence;
    for (int i = 0; i < 120; ++i) {
      (void)step_pole(state, in);
      // Each of the 120 frames has to lower the presence, so the fade must approach zero without
      // reaching it within these 2 seconds.
      EXPECT_LT(state.arm_presence, last);
      last = state.arm_presence;
      expect_vec(state.last_pole, start_pole);  // a pole that tells nothing does not follow
    }
    EXPECT_LT(state.arm_presence, 0.001f);
  }
}

TEST(ElbowPole, ArmPresenceSettlesByHowTheWristIsKnown) {
  struct Case {
    bool wrist_orientation_tracked;
    float factor;
  };
  for (const Case& k : {Case{true, 0.82f}, Case{false, 0.48f}}) {
    ArmPole state;
    PoleInput in = reaching_left(0.35f);
    in.wrist_orientation_tracked = k.wrist_orientation_tracked;
    in.delta = 0.05;
    // 200 steps of 0.05 s make 10 seconds, long enough for the smoothing to leave no visible
    // remainder.
    for (int i = 0; i < 200; ++i) (void)step_pole(state, in);
    // The natural pole is long here (its quality 1), the reach quality 1.
    EXPECT_NEAR(state.arm_presence, k.factor, 1e-4f);
  }
}

TEST(ElbowPole, MarkerPutsThePolePointAlongThePoleFromTheWrist) {
  const Vec3 wrist(0.2f, 1.1f, -0.4f);
  const Vec3 pole = normalized(Vec3(0.3f, -0.8f, 0.1f));
  for (float mirror : {1.0f, -1.0f}) {
    // The sign of the turn follows the mirror, so both values are needed to show that the marker's
    // extra turn and the one undone below cancel on either side.
    const float offset = -kPiF / 2;
    const Transform3D marker = pole_marker(wrist, pole, mirror, offset);
    // How the limb solver reads a visible pole marker.
    const Vec3 point = marker * (Basis::from_axis_angle(kUp, -(mirror * offset)) * Vec3(0, 0, 1000));
    // The point lies 1000 m out, so a tolerance of 0.02 m still allows only about 0.00002 rad of
    // error in direction.
    expect_vec(point, wrist + pole * 1000.0f, 2e-2f);
  }
}

}  // namespace
}  // namespace orv::shell
