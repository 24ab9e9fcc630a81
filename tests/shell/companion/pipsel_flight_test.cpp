// The hovering avatar's flight in a real physics world: the slot search, a
// body pushed into its space, a blocked path, the speaking drift.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/node3d.h"
#include "shell/companion/pipsel_flight.h"

using namespace orv;
using orv::shell::AimRay;
using orv::shell::PipselFlight;

namespace {

// Steps the flight by hand at a fixed 60 Hz against real collision bodies, with no frame loop and
// no companion around it. Each test sets up a room with the rig, moves the camera as the wearer's
// head, and then reads the chosen target, the base position, the velocity and the actor's
// visibility. The base leaves out the small bob and sway, so exact places are checked on it, and
// the actor's own position is given more room.
constexpr double kStep = 1.0 / 60.0;
const Vec3 kEye(0.0f, 1.6f, 0.0f);

// The point below the eye turned `degrees` off the heading (-z) to the
// right (positive) or the left, `distance` out.
Vec3 slot_at(const Vec3& eye, float degrees, float distance) {
  const float a = degrees * kPiF / 180.0f;
  // For 35 degrees and 0.9 m from an eye at 1.6 m this gives about (0.516, 1.45, -0.737).
  return eye - Vec3(0, 0.15f, 0) + Vec3(std::sin(a), 0.0f, -std::cos(a)) * distance;
}

struct FlightRig {
  FlightRig() {
    actor = tree.root()->make_child<Node3D>("Actor");
    actor->hide();  // spawned hidden
    camera = tree.root()->make_child<Node3D>("Camera");
    camera->set_position(kEye);
    // A small figure hanging below its origin: the probe sphere is 0.174 m.
    flight.fit(Aabb(Vec3(-0.08f, -0.30f, -0.08f), Vec3(0.16f, 0.16f, 0.16f)));
  }
  // The tree owns the body, and the returned pointer only borrows it. As a child of the root, the
  // body's position is its world position.
  StaticBody* block(const Shape& shape, const Vec3& at, std::uint32_t layer = 1) {
    auto* body = tree.root()->make_child<StaticBody>("Block");
    body->set_collision_layer(layer);
    body->add_shape(shape);
    body->set_position(at);
    return body;
  }
  // A blocker that fills the probe sphere at a slot.
  StaticBody* block_slot(const Vec3& slot) { return block(Shape::sphere(0.05f), slot + Vec3(0, flight.center_y(), 0)); }
  void step(int n = 1, const AimRay& gaze = AimRay(), bool speaking = false) {
    for (int i = 0; i < n; ++i) flight.step(*actor, *camera, gaze, speaking, kStep);
  }
  PhysicsWorld& world() { return PhysicsWorld::of(tree); }

  SceneTree tree{std::make_unique<ManualClock>()};
  // Both nodes belong to the tree, so these pointers are good for as long as the rig lives.
  Node3D* actor = nullptr;
  Node3D* camera = nullptr;
  PipselFlight flight;
};

TEST(PipselFlight, TheProbeSphereHoldsTheFittedBoxAboutItsMidHeight) {
  PipselFlight f;
  f.fit(Aabb(Vec3(-0.2f, -0.9f, -0.1f), Vec3(0.3f, 0.8f, 0.4f)));
  EXPECT_FLOAT_EQ(f.center_y(), -0.5f);
  // Across, the sphere is measured from the origin and not from the box's middle: x reaches 0.2
  // and z 0.3, with 0.4 for half the height. The root of 0.29 is about 0.539, and the 0.035 margin
  // makes 0.574.
  EXPECT_NEAR(f.radius(), std::sqrt(0.2f * 0.2f + 0.4f * 0.4f + 0.3f * 0.3f) + 0.035f, 1e-6f);
}

TEST(PipselFlight, SlotsAreTriedAroundThePointBelowTheEyeInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(FlightRig&)> room;
    AimRay gaze;
    Vec3 expected;
  };
  // This gaze points about 27 degrees to the right, close to the right slot, so the left one is
  // expected first.
  const AimRay right_gaze = AimRay::of(kEye, normalized(Vec3(0.5f, 0.0f, -1.0f)));
  const Case cases[] = {
      {"an empty room", [](FlightRig&) {}, AimRay(), slot_at(kEye, 35, 0.9f)},
      {"the gaze to the right", [](FlightRig&) {}, right_gaze, slot_at(kEye, -35, 0.9f)},
      {"both 35 degree slots blocked",
       [](FlightRig& r) {
         // The slot at 58.44 degrees is about 0.37 m from this blocker. Probe and blocker touch
         // within 0.174 + 0.05 = 0.224 m, so that slot stays clear.
         r.block_slot(slot_at(kEye, 35, 0.9f));
         r.block_slot(slot_at(kEye, -35, 0.9f));
       },
       AimRay(), slot_at(kEye, 58.44f, 0.9f)},
      {"the path to the right slot blocked",
       [](FlightRig& r) { r.block(Shape::sphere(0.05f), slot_at(kEye, 35, 0.45f) + Vec3(0, r.flight.center_y(), 0)); },
       AimRay(), slot_at(kEye, -35, 0.9f)},
      {"the point below the eye blocked: paths are not tested",
       [](FlightRig& r) {
         r.block(Shape::sphere(0.05f), kEye - Vec3(0, 0.15f, 0) + Vec3(0, r.flight.center_y(), 0));
         // This one stands halfway, 0.45 m from both ends, and so blocks only the path. The right
         // slot can win here only if the path is not looked at.
         r.block(Shape::sphere(0.05f), slot_at(kEye, 35, 0.45f) + Vec3(0, r.flight.center_y(), 0));
       },
       AimRay(), slot_at(kEye, 35, 0.9f)},
      {"placed things (layer 2) block too",
       [](FlightRig& r) {
         r.block(Shape::sphere(0.05f), slot_at(kEye, 35, 0.9f) + Vec3(0, r.flight.center_y(), 0), 2);
         r.block(Shape::sphere(0.05f), slot_at(kEye, -35, 0.9f) + Vec3(0, r.flight.center_y(), 0), 2);
       },
       AimRay(), slot_at(kEye, 58.44f, 0.9f)},
      {"other layers do not",
       [](FlightRig& r) { r.block(Shape::sphere(0.05f), slot_at(kEye, 35, 0.9f) + Vec3(0, r.flight.center_y(), 0), 4); },
       AimRay(), slot_at(kEye, 35, 0.9f)},
  };
  for (const Case& c : cases) {
    FlightRig r;
    c.room(r);
    r.step(1, c.gaze);
    // The target is empty when no slot was found, so this must stop the test before it is
    // dereferenced below.
    ASSERT_TRUE(r.flight.target()) << c.name;
    EXPECT_TRUE(is_equal_approx(*r.flight.target(), c.expected, 2e-3f))
        << c.name << ": " << r.flight.target()->x << ", " << r.flight.target()->y << ", " << r.flight.target()->z;
    EXPECT_TRUE(r.actor->is_visible()) << c.name << ": shown once a slot is found";
    EXPECT_LT(glm::length(r.actor->global_position() - c.expected), 0.005f) << c.name << ": teleported, then a bob";
    // Turned to face the wearer: its +z points at the eye, up kept.
    const Vec3 front = r.actor->global_transform().basis[2];
    // The height is left out because the avatar turns only about the vertical and does not tilt up
    // to the eye. A dot product above 0.999 allows about 2.6 degrees.
    const Vec3 to_eye = normalized(Vec3(kEye.x - c.expected.x, 0.0f, kEye.z - c.expected.z));
    EXPECT_GT(glm::dot(normalized(front), to_eye), 0.999f) << c.name;
  }
}

TEST(PipselFlight, WithNoClearSlotAndNoFlankTheAvatarStaysHidden) {
  FlightRig r;
  // The wearer's head inside a box: every candidate overlaps it.
  r.block(Shape::box(Vec3(6.0f, 6.0f, 6.0f)), kEye);
  // Several steps are run because a later search must not show it either.
  r.step(3);
  EXPECT_FALSE(r.flight.target());
  EXPECT_FALSE(r.actor->is_visible());
}

TEST(PipselFlight, ABodyPushedIntoItsSphereMovesItInTheSameStep) {
  FlightRig r;
  r.step(60);
  const Vec3 before = r.actor->global_position();
  ASSERT_LT(glm::length(before - slot_at(kEye, 35, 0.9f)), 0.05f);
  // The origin lies above the figure's middle, so center_y lowers the blocker into the centre of
  // the probe sphere.
  r.block(Shape::sphere(0.1f), before + Vec3(0, r.flight.center_y(), 0));
  r.step(1);
  EXPECT_TRUE(r.actor->is_visible());
  EXPECT_TRUE(is_equal_approx(r.flight.base(), slot_at(kEye, -35, 0.9f), 1e-4f))
      << "teleported to the next clear slot (bob and sway aside), not flown";
  EXPECT_TRUE(r.flight.clear(r.world(), r.actor->global_position()));
  // A teleport must leave no speed behind, or the next step would carry it off the slot.
  EXPECT_EQ(r.flight.velocity(), Vec3(0.0f));
}

TEST(PipselFlight, ABlockedPathStopsIt8MillimetresShortAndKillsItsSpeed) {
  FlightRig r;
  r.step(60);
  ASSERT_LT(glm::length(r.actor->global_position() - slot_at(kEye, 35, 0.9f)), 0.05f);
  // A wall on its left, then the wearer walks left past it.
  const float wall_face = -0.225f;
  r.block(Shape::box(Vec3(0.05f, 3.0f, 2.7f)), Vec3(wall_face - 0.025f, 1.5f, -1.65f));
  // The goal moves with the eye to about x = -0.68, beyond the wall face at -0.225, so the
  // straight way there runs into the wall.
  r.camera->set_position(kEye + Vec3(-1.2f, 0.0f, 0.0f));
  const auto gap = [&] { return (r.actor->global_position().x - r.flight.radius()) - wall_face; };
  int blocked_at = -1;
  for (int i = 0; i < 240 && blocked_at < 0; ++i) {
    r.step(1);
    // The first step is not counted, as the speed may still be zero from hovering in place.
    if (i > 0 && r.flight.velocity() == Vec3(0.0f)) blocked_at = i;
  }
  ASSERT_GE(blocked_at, 0) << "the wall stops it";
  EXPECT_NEAR(gap(), 0.008f, 0.0015f) << "the blocked step ends 8 mm short of the wall";
  // Later steps only creep by what stays clear: it never passes the wall.
  for (int i = 0; i < 120; ++i) {
    r.step(1);
    ASSERT_GE(gap(), 0.0f) << i;
  }
  EXPECT_TRUE(r.actor->is_visible());
}

TEST(PipselFlight, WhileItSpeaksItsGoalSwingsAtMost11DegreesTowardTheMiddle) {
  FlightRig r;
  r.step(60);
  r.step(600, AimRay(), true);
  const Vec3 from_eye = r.flight.base() - kEye;
  // Zero is straight ahead along -z and the right is positive, as in slot_at.
  const float azimuth = std::atan2(from_eye.x, -from_eye.z) * 180.0f / kPiF;
  EXPECT_NEAR(azimuth, 35.0f - 11.0f, 0.5f);
  EXPECT_NEAR(r.flight.speaking(), 1.0, 1e-6);
  // Ten seconds each way let the swing settle, so the end position is compared and not a point on
  // the way.
  r.step(600, AimRay(), false);
  const Vec3 back = r.flight.base() - kEye;
  EXPECT_NEAR(std::atan2(back.x, -back.z) * 180.0f / kPiF, 35.0f, 0.5f) << "and back when the audio ends";
}

TEST(PipselFlight, LookingStraightDownKeepsTheLastHeading) {
  FlightRig r;
  r.camera->rotate_y(kPiF / 2.0f);  // looking along -x
  r.step(1);
  const Vec3 heading = r.flight.forward();
  EXPECT_TRUE(is_equal_approx(heading, Vec3(-1, 0, 0), 1e-5f));
  // The look is 0.05 rad short of straight down, so its level part is only about 0.05 long, too
  // little to take a heading from.
  r.camera->rotate_object_local(Vec3(1, 0, 0), -kPiF / 2.0f + 0.05f);  // nearly straight down
  r.step(1);
  EXPECT_TRUE(is_equal_approx(r.flight.forward(), heading, 1e-5f));
}

}  // namespace
