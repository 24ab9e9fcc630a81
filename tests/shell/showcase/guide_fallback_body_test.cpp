// The guide's fallback body: the lofted humanoid and the animation shared by
// it and a rigged model: breathing, the speech mouth, head and eye aim with
// its clamps and smoothing, blinks.
#include "shell/showcase/guide_fallback_body.h"

#include <gtest/gtest.h>

#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/rig_frames.h"
#include "shell/showcase/guide_rig.h"
#include "shell/showcase/waterfall/figure.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

constexpr float kDeg = float(kPi / 180.0);

TEST(GuideFallbackBody, LoftRingsAreEllipsesJoinedByTwoTrianglesPerStep) {
  const auto mesh = GuideFallbackBody::loft({Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 2, 0)},
                                            {Vec2(0.3f, 0.1f), Vec2(0.2f, 0.2f), Vec2(0.1f, 0.05f)});
  ASSERT_TRUE(mesh);
  const SurfaceArrays& a = mesh->surface(0)->arrays;
  ASSERT_EQ(a.vertex_count(), 3 * 24);
  EXPECT_EQ(a.indices.size(), std::size_t(2 * 24 * 2 * 3));  // no end caps
  // A vertical tube: a is the half-width along x, b the half-depth along z.
  EXPECT_TRUE(is_equal_approx(a.positions[0], Vec3(0.3f, 0, 0), 1e-6f));
  EXPECT_TRUE(is_equal_approx(a.positions[6], Vec3(0, 0, 0.1f), 1e-6f));
  EXPECT_TRUE(is_equal_approx(a.positions[24 + 12], Vec3(-0.2f, 1, 0), 1e-6f));
  EXPECT_EQ(a.normals.size(), a.positions.size());
  // Normals point out of the tube.
  EXPECT_GT(dot(a.normals[24], Vec3(1, 0, 0)), 0.9f);

  const auto limb = GuideFallbackBody::segment(Vec3(0, 0, 0), Vec3(0, 0, 1), 0.1f, 0.05f);
  const SurfaceArrays& l = limb->surface(0)->arrays;
  ASSERT_EQ(l.vertex_count(), 5 * 24);
  const float radii[] = {0.066f, 0.1f, 0.0825f, 0.054f, 0.038f};
  const float along[] = {0.0f, 0.22f, 0.53f, 0.86f, 1.0f};
  for (int r = 0; r < 5; ++r) {
    EXPECT_NEAR(l.positions[std::size_t(r * 24)].z, along[r], 1e-6f);
    EXPECT_NEAR(length(Vec2(l.positions[std::size_t(r * 24)].x, l.positions[std::size_t(r * 24)].y)), radii[r], 1e-6f);
  }
}

TEST(GuideFallbackBody, TheMouthFollowsTheLinesTiming) {
  struct Case {
    double elapsed, left;
    float envelope, mouth;
  };
  for (const Case& c : {Case{0.1, 1.0, 0.989f, 0.979f}, Case{0.0, 1.0, 0.0f, 0.0f}, Case{0.5, 0.0, 0.0f, 0.0f},
                        Case{1.0, 0.075, 0.5f * 1.0f, -1.0f}, Case{0.3, 0.15, 1.0f, -1.0f}}) {
    EXPECT_NEAR(GuideFallbackBody::envelope(c.elapsed, c.left), c.envelope, 0.001f) << c.elapsed << " " << c.left;
    if (c.mouth >= 0.0f) { EXPECT_NEAR(GuideFallbackBody::mouth(c.elapsed, c.left), c.mouth, 0.001f); }
  }
}

struct BodyScene {
  test::ShowcaseTree t;
  Node3D* guide = nullptr;
  Node3D* body = nullptr;
  Camera* camera = nullptr;
  std::shared_ptr<ShaderMaterial> hologram;
  GuideFallbackBody fallback;
  BodyScene() {
    guide = t.tree().root()->make_child<Node3D>("VerithHologram");
    body = guide->make_child<Node3D>("Body");
    camera = t.tree().root()->make_child<Camera>("Camera");
    hologram = Geometry::material(Geometry::package_shader(t.tree(), "showcase/matrix_code_avatar"));
  }
  void frame(double delta, double time, GuideRig* rig = nullptr, double length = 0.0, double left = 0.0) {
    fallback.animate({delta, time, length, left, 0.0f}, *body, *hologram, rig, *guide, camera);
  }
  // The camera where look_angles from `centre` are exactly (yaw, pitch).
  void look_from(const Vec3& centre, float yaw, float pitch, float distance = 2.0f) {
    const Vec3 d(std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch));
    camera->set_position(centre + d * distance);
  }
};

TEST(GuideFallbackBody, WithoutSpeechOnlyTheBreathMovesTheBody) {
  BodyScene s;
  s.fallback.build_humanoid(*s.body, s.hologram);
  const double quarter = 1.0 / (4 * 0.28);  // breath at its peak
  s.frame(0.016, quarter);
  EXPECT_NEAR(s.body->scale().y, 1.006f, 1e-5f);
  EXPECT_NEAR(s.body->position().y, 0.002f, 1e-6f);
  EXPECT_NEAR(*value_as_float(s.hologram->get_parameter("voice_level")), 0.0f, 1e-6f);
  EXPECT_NEAR(*value_as_float(s.hologram->get_parameter("gesture")), 0.14f, 1e-5f);
  EXPECT_NEAR(s.fallback.jaw()->rotation().x, 0.0f, 1e-6f);
  // The glyph clock runs at 1 without speech, 1.45 x at a full mouth.
  EXPECT_NEAR(s.fallback.cascade_time(), 0.016, 1e-9);
  // While speaking the jaw opens with the mouth.
  s.frame(0.016, 2.0, nullptr, 1.0, 0.9);
  const float mouth = GuideFallbackBody::mouth(0.1, 0.9);
  EXPECT_NEAR(s.fallback.jaw()->rotation().x, 0.2f * mouth, 1e-5f);
  EXPECT_NEAR(s.fallback.cascade_time(), 0.016 + 0.016 * (1 + 0.45 * mouth), 1e-6);
}

TEST(GuideFallbackBody, TheLookClampsAndSnapsOrEases) {
  BodyScene s;
  s.fallback.build_humanoid(*s.body, s.hologram);
  const Vec3 centre(0.0f, 0.81f, 0.04f);
  struct Case {
    float yaw, pitch;  // toward the wearer, degrees
    float looked_yaw, looked_pitch;
  };
  for (const Case& c : {Case{70, 0, 55, 0}, Case{-70, 0, -55, 0}, Case{20, -60, 20, -25}, Case{0, 80, 0, 24},
                        Case{10, 5, 10, 5}}) {
    s.fallback.reset_look();
    s.look_from(centre, c.yaw * kDeg, c.pitch * kDeg);
    s.frame(0.016, 0.0);  // breath 0: the body frame is the guide's
    EXPECT_NEAR(s.fallback.look_yaw(), c.looked_yaw * kDeg, 1e-4f) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(s.fallback.look_pitch(), c.looked_pitch * kDeg, 1e-4f) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(s.fallback.head()->rotation().y, c.looked_yaw * kDeg, 1e-4f);
  }
  // After the first aim the look eases at 6.5 per second ...
  s.fallback.reset_look();
  s.look_from(centre, 0.0f, 0.0f);
  const double still = 1.0 / 0.56;  // breath 0 again
  s.frame(0.016, 0.0);
  s.look_from(centre, 0.4f, 0.0f);
  s.frame(0.1, still);
  EXPECT_NEAR(s.fallback.look_yaw(), 0.4f * float(1.0 - std::exp(-0.65)), 1e-4f);
  // ... and a frame longer than 0.25 s snaps it.
  s.look_from(centre, -0.3f, 0.0f);
  s.frame(0.26, 2.0 * still);
  EXPECT_NEAR(s.fallback.look_yaw(), -0.3f, 1e-4f);
}

TEST(GuideFallbackBody, ABlinkHidesEachEyeAndTheLeftOne13msLater) {
  BodyScene s;
  s.fallback.build_humanoid(*s.body, s.hologram);
  s.look_from(Vec3(0, 0.81f, 0.04f), 0.0f, 0.0f);
  // The blink clock is (T + 1.84) mod 3.8: a blink begins at T = 1.96.
  struct Case {
    double time;
    bool right, left;
  };
  for (const Case& c : {Case{1.9, true, true}, Case{1.96 + 0.058, false, true}, Case{1.96 + 0.1, false, false},
                        Case{1.96 + 0.3, true, true}})  {
    s.frame(0.016, c.time);
    EXPECT_EQ(s.fallback.eyes()[0]->is_visible(), c.right) << c.time;
    EXPECT_EQ(s.fallback.eyes()[1]->is_visible(), c.left) << c.time;
  }
  // The eyes fade with the body through their own material copies.
  for (MeshInstance* eye : s.fallback.eyes()) {
    auto m = std::dynamic_pointer_cast<ShaderMaterial>(eye->material_override());
    ASSERT_TRUE(m);
    EXPECT_NE(m, s.hologram);
    EXPECT_EQ(m->render_priority(), 2);
    EXPECT_EQ(value_as_bool(m->get_parameter("is_eye")), true);
  }
}

// A rigged model with chest, neck, head and two eye bones, at rest facing +z.
GuideRig rigged(Node3D& body, bool neck) {
  GuideRig r;
  r.rig = body.make_child<Skeleton3D>("Skeleton3D");
  const int hips = r.rig->add_bone("Hips");
  r.rig->set_bone_rest(hips, Transform3D::from_origin(Vec3(0, 0.19f, 0)));
  const int chest = r.rig->add_bone("Chest");
  (void)r.rig->set_bone_parent(chest, hips);
  r.rig->set_bone_rest(chest, Transform3D::from_origin(Vec3(0, 0.3f, 0)));
  int parent = chest;
  if (neck) {
    r.neck_bone = r.rig->add_bone("Neck");
    (void)r.rig->set_bone_parent(r.neck_bone, chest);
    r.rig->set_bone_rest(r.neck_bone, Transform3D::from_origin(Vec3(0, 0.15f, 0)));
    parent = r.neck_bone;
  }
  r.head_bone = r.rig->add_bone("Head");
  (void)r.rig->set_bone_parent(r.head_bone, parent);
  r.rig->set_bone_rest(r.head_bone, Transform3D::from_origin(Vec3(0, 0.1f, 0)));
  for (float x : {0.03f, -0.03f}) {
    const int eye = r.rig->add_bone(x > 0 ? "LeftEye" : "RightEye");
    (void)r.rig->set_bone_parent(eye, r.head_bone);
    r.rig->set_bone_rest(eye, Transform3D::from_origin(Vec3(x, 0.07f, 0.08f)));
    r.eye_bones[eye] = Quat();
  }
  r.rig->reset_bone_poses();
  r.chest_bone = chest;
  return r;
}

TEST(GuideFallbackBody, ARigSharesTheYawOverChestNeckAndHead) {
  struct Case {
    bool neck;
    float chest, neck_share, head;
  };
  for (const Case& c : {Case{true, 0.075f, 0.175f, 0.25f}, Case{false, 0.075f, 0.0f, 0.425f}}) {
    BodyScene s;
    GuideRig rig = rigged(*s.body, c.neck);
    const Vec3 centre = rig_frames::bone_position(*rig.rig, rig.head_bone, *s.body) + Vec3(0.0f, 0.07f, 0.07f);
    s.look_from(centre, 0.5f, 0.0f);
    s.frame(0.016, 1.0, &rig);
    ASSERT_NEAR(s.fallback.look_yaw(), 0.5f, 1e-4f);
    EXPECT_NEAR(rig.rig->bone_pose_rotation(rig.chest_bone).get_euler().y, c.chest, 1e-4f);
    if (c.neck) { EXPECT_NEAR(rig.rig->bone_pose_rotation(rig.neck_bone).get_euler().y, c.neck_share, 1e-4f); }
    EXPECT_NEAR(rig.rig->bone_pose_rotation(rig.head_bone).get_euler().y, c.head, 1e-4f);
    // The next frame starts from the rests again: the turns do not pile up.
    s.frame(0.016, 1.016, &rig);
    EXPECT_NEAR(rig.rig->bone_pose_rotation(rig.head_bone).get_euler().y, c.head, 1e-4f);
  }
}

TEST(GuideFallbackBody, EyeBonesNeverTurnFurtherThanTheirLimits) {
  BodyScene s;
  GuideRig rig = rigged(*s.body, true);
  // A wearer far to the side and below: the head takes 55 degrees, the eyes
  // what is left, held to 0.24 rad sideways and 0.2 rad down.
  s.camera->set_position(Vec3(3.0f, -2.0f, 0.3f));
  s.frame(0.016, 0.0, &rig);  // breath 0: the body is the guide's frame
  for (const auto& [eye, rest] : rig.eye_bones) {
    // The turn as seen in the guide's frame: the local rotation carried
    // through the head's pose (the guide and skeleton sit at the origin).
    const Basis head = rig.rig->bone_global_pose(rig.rig->bone_parent(eye)).basis.orthonormalized();
    const Vec3 e = (head * Basis::from_quat(rig.rig->bone_pose_rotation(eye)) * head.inverse()).get_euler();
    EXPECT_LE(std::abs(e.y), 0.24f + 1e-4f);
    EXPECT_LE(std::abs(e.x), 0.2f + 1e-4f);
    EXPECT_NEAR(std::abs(e.y), 0.24f, 1e-4f);  // it does turn, up to the limit
  }
}

}  // namespace
}  // namespace orv::shell
