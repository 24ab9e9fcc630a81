// The lathed eyepiece of the dive: its profiles and meshes, its swell and
// flight toward and past the eye, and how it carries the microscope and
// slides the room only when the dive goes down the real eyepiece.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/optics/ocular_train.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

void expect_near(const Vec3& a, const Vec3& b, float eps, const char* what) {
  EXPECT_NEAR(glm::length(a - b), 0.0f, eps) << what << " (" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x
                                             << ", " << b.y << ", " << b.z << ")";
}

struct TrainScene {
  test::ShowcaseTree t;
  Node3D* room = nullptr;
  Node3D* scope = nullptr;
  OcularTrain* train = nullptr;
  Transform3D seat;
  Vec3 eye;
  Vec3 axis{0.0f, 0.5809543969f, 0.8139361085f};

  TrainScene() {
    room = t.tree().root()->make_child<Node3D>("Room");
    room->set_position(Vec3(0.2f, 0.0f, -0.1f));
    scope = room->make_child<Node3D>("Microscope");
    scope->set_position(Vec3(-0.3f, 0.8f, 0.19f));
    train = t.tree().root()->make_child<OcularTrain>();
    train->build(nullptr, 1u << 17 | 1u << 19);
    const Vec3 seat_at = scope->global_position() + Vec3(0.0f, 0.695f, 0.255f);
    seat = Transform3D(OcularTrain::dive_frame(-axis), seat_at);
    eye = seat_at + axis * 0.516f;
  }
  void begin(bool through) { train->begin(room, scope, seat, eye, -axis, through); }
};

TEST(OcularTrain, ProfilesAndTheLathedMeshes) {
  EXPECT_EQ(OcularTrain::body_profile().size(), 25u);
  const auto lens0 = OcularTrain::lens_profile(0), lens1 = OcularTrain::lens_profile(1);
  ASSERT_EQ(lens0.size(), 33u);
  EXPECT_NEAR(lens0.front().y, -0.0076f, 1e-7f);  // the rim first
  EXPECT_NEAR(lens0.front().radius, 0.024f, 1e-7f);
  EXPECT_NEAR(lens0.back().y, -0.0051f, 1e-7f);  // the centre, nearer the eye
  EXPECT_NEAR(lens1.front().y, -0.0267f, 1e-7f);
  EXPECT_FLOAT_EQ(lens1.back().radius, 0.0f);

  TrainScene s;
  ASSERT_TRUE(s.train->sleeve() && s.train->lenses());
  EXPECT_FALSE(s.train->is_visible());
  // 25 rings of 193 and the band's 4 rings of 505 (84 flutes of 6).
  EXPECT_EQ(s.train->sleeve()->mesh()->surfaces()[0].arrays.vertex_count(), 25 * 193 + 4 * 505);
  EXPECT_EQ(s.train->lenses()->mesh()->surfaces()[0].arrays.vertex_count(), 2 * 33 * 161);
  EXPECT_EQ(s.train->lenses()->layers(), 1u << 17 | 1u << 19);
  EXPECT_EQ(s.train->glass()->render_priority(), 24);
  EXPECT_EQ(s.train->sleeve()->cast_shadow(), ShadowCasting::Off);
}

TEST(OcularTrain, SwellsTowardTheEyeAndPassesBehindIt) {
  struct Case {
    float t;
    float distance;
    float magnification;
    float offset;
  };
  for (const Case& c : {Case{0.0f, 0.516f, 1.0f, 0.21f}, Case{1.0f, 0.083f, 17.0f, 0.21f},
                        Case{1.75f, -0.547f, 17.0f, 0.0f}}) {
    EXPECT_NEAR(OcularTrain::distance(c.t, 0.516f), c.distance, 1e-5f) << c.t;
    EXPECT_NEAR(OcularTrain::magnification(c.t), c.magnification, 1e-4f) << c.t;
    EXPECT_NEAR(OcularTrain::specimen_offset(c.t), c.offset, 1e-6f) << c.t;
  }
  // The overshoot holds it back at most 0.0886 m; it passes the eye near 1.099 s.
  EXPECT_GT(OcularTrain::distance(1.09f, 0.516f), 0.0f);
  EXPECT_LT(OcularTrain::distance(1.11f, 0.516f), 0.0f);
}

TEST(OcularTrain, ThroughTheScopeItCarriesTheMicroscopeAndSlidesTheRoom) {
  TrainScene s;
  const Transform3D room_before = s.room->global_transform();
  const Transform3D scope_before = s.scope->global_transform();
  s.begin(true);
  EXPECT_TRUE(s.train->is_visible());
  // At 0 nothing has moved and the train sits on the mouth.
  expect_near(s.room->global_position(), room_before.origin, 1e-5f, "room at 0");
  expect_near(s.scope->global_position(), scope_before.origin, 1e-5f, "scope at 0");
  expect_near(s.train->global_position(), s.seat.origin, 1e-5f, "train at 0");
  struct Slide {
    float t, nearer;
  };
  for (const Slide& c : {Slide{0.25f, 0.231f}, Slide{0.5f, 0.438f}, Slide{1.0f, 0.511f}}) {
    s.train->advance(c.t, -s.axis);
    EXPECT_NEAR(glm::dot(s.room->global_position() - room_before.origin, s.axis), c.nearer, 0.0015f) << c.t;
  }
  // The microscope rides on the train: its eyepiece stays in the train's mouth.
  s.train->advance(0.6f, -s.axis);
  const Transform3D carried = s.train->global_transform() * s.train->mouth().affine_inverse() * scope_before;
  expect_near(s.scope->global_position(), carried.origin, 1e-5f, "scope carried");
  s.train->restore_scope();
  expect_near(s.room->global_position(), room_before.origin, 1e-6f, "room restored");
  expect_near(s.scope->global_position(), scope_before.origin, 1e-6f, "scope restored");
  EXPECT_FALSE(s.train->on_scope());
}

TEST(OcularTrain, AwayFromTheEyepieceItFliesAloneAlongTheGaze) {
  TrainScene s;
  const Vec3 gaze = glm::normalize(Vec3(1.0f, 0.0f, -1.0f));
  const Transform3D room_before = s.room->global_transform();
  s.train->begin(s.room, s.scope, s.seat, s.eye, gaze, false);
  expect_near(s.train->global_position(), s.eye + gaze * 0.516f, 1e-5f, "shown ahead");
  s.train->advance(0.5f, gaze);
  s.train->restore_scope();
  expect_near(s.room->global_position(), room_before.origin, 1e-7f, "room untouched");
  // The glass carries the dive time and the specimen's depth.
  EXPECT_EQ(std::get<float>(s.train->glass()->get_parameter("travel")), 0.5f);
  EXPECT_NEAR(std::get<float>(s.train->glass()->get_parameter("specimen_depth")), 0.996f + 0.21f, 1e-6f);
}

TEST(OcularTrain, DiveFramesPointTheirYAxisBackAtTheEye) {
  for (const Vec3& d : {Vec3(0, 0, -1), glm::normalize(Vec3(0.3f, -0.5f, -0.8f)), Vec3(0, -1, 0)}) {
    const Basis f = OcularTrain::dive_frame(d);
    expect_near(f[1], -d, 1e-5f, "y back");
    EXPECT_TRUE(f.is_orthonormal());
  }
  // The frame's z axis is minus the up vector used: world up, or world
  // back for a vertical dive.
  expect_near(OcularTrain::dive_frame(Vec3(0, 0, -1))[2], Vec3(0, -1, 0), 1e-5f, "level");
  expect_near(OcularTrain::dive_frame(Vec3(0, -1, 0))[2], Vec3(0, 0, -1), 1e-5f, "vertical");
  expect_near(OcularTrain::dive_frame(glm::normalize(Vec3(0.0f, -0.995f, 0.0998f)))[2][2] * Vec3(1), Vec3(-1), 0.01f,
              "nearly vertical");
}

}  // namespace
}  // namespace orv::shell
