// The glyph skin's per-vertex inputs baked from an arm mesh's bind pose:
// finger and pad weights by bone name, the kept normal and UV, the arm
// coordinates and the shoulder fade; models that cannot be baked say why.
#include "shell/showcase/reach/arm_bake.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/render/mesh.h"
#include "engine/render/skin.h"

namespace orv::shell {
namespace {

// The order of the names matters: arm_arrays() refers to these binds by position, 0 for
// LeftUpperArm to 5 for LeftThumbMetacarpal. The bone index is -1 throughout, so the bake has just
// the names to go by.
std::shared_ptr<Skin> arm_skin() {
  auto skin = std::make_shared<Skin>();
  for (const char* name : {"LeftUpperArm", "LeftIndexProximal", "LeftIndexDistal", "LeftIndexTip",
                           "LeftMiddleIntermediate", "LeftThumbMetacarpal"})
    skin->add_bind(-1, name, Transform3D());
  return skin;
}

// Three vertices of one triangle: on the upper arm, across a finger and
// its pad, on the tip.
SurfaceArrays arm_arrays() {
  SurfaceArrays a;
  a.positions = {Vec3(-0.25f, 1.40f, 0.02f), Vec3(-0.62f, 1.38f, -0.01f), Vec3(0.70f, 1.35f, 0.03f)};
  // None of the normals has unit length, so the bake must normalise them. The zero one has no
  // direction and is expected to become straight up.
  a.normals = {Vec3(0, 2, 0), Vec3(0, 0, 0), Vec3(3, 0, 4)};
  // Blue and alpha start at 0.9, a value the bake should give no vertex, so a channel left
  // unwritten shows up.
  a.colors = {Color(0.1f, 0.2f, 0.9f, 0.9f), Color(0.3f, 0.4f, 0.9f, 0.9f), Color(0.5f, 0.6f, 0.9f, 0.9f)};
  a.uvs = {Vec2(0.1f, 0.2f), Vec2(0.3f, 0.4f), Vec2(0.5f, 0.6f)};
  // Four influences per vertex, matched by position with the weights below. Slots with zero weight
  // point at bind 0 and add nothing.
  a.bones = {0, 0, 0, 0, 1, 2, 5, 0, 3, 4, 0, 0};
  a.weights = {1, 0, 0, 0, 0.5f, 0.3f, 0.2f, 0, 0.6f, 0.4f, 0, 0};
  return a;
}

// The ending alone decides; side and finger do not matter. A distal bone counts partly as finger
// and partly as pad, and names with any other ending, such as the metacarpal or the hand, give
// zero for both.
TEST(ArmBake, WeightsFollowTheBoneNamesEnding) {
  struct Case {
    const char* bone;
    float finger, pad;
  };
  const Case cases[] = {{"LeftIndexProximal", 1.0f, 0.0f}, {"RightRingIntermediate", 1.0f, 0.0f},
                        {"LeftThumbDistal", 0.5f, 0.7f},   {"RightLittleTip", 0.0f, 1.0f},
                        {"LeftThumbMetacarpal", 0.0f, 0.0f}, {"LeftHand", 0.0f, 0.0f}};
  for (const Case& k : cases) {
    EXPECT_FLOAT_EQ(finger_weight(k.bone), k.finger) << k.bone;
    EXPECT_FLOAT_EQ(pad_weight(k.bone), k.pad) << k.bone;
  }
}

TEST(ArmBake, VertexInputsComeFromTheBindPoseAndInfluences) {
  Mesh source;
  ASSERT_EQ(source.try_add_surface(PrimitiveType::Triangles, arm_arrays(), nullptr, "Arm"), Error::Ok);
  const ArmBake bake = bake_arm_attributes(source, *arm_skin());
  ASSERT_TRUE(bake.mesh) << bake.why;
  ASSERT_EQ(bake.mesh->surface_count(), 1);
  const SurfaceArrays& a = bake.mesh->surface(0)->arrays;
  const SurfaceArrays before = arm_arrays();
  struct Want {
    float blue, alpha;
    Vec3 normal;
    Vec2 uv, uv2;
  };
  // Blue is the sum of influence weight times finger weight, and alpha the same with pad weight.
  // The second vertex has 0.5 proximal, 0.3 distal and 0.2 metacarpal: blue 0.5 + 0.15 = 0.65,
  // alpha 0.21. UV holds |x| and z, so both arms share one range. UV2 holds the height above 1.38
  // and the shoulder fade.
  const Want want[] = {
      {0.0f, 0.0f, Vec3(0, 1, 0), Vec2(0.25f, 0.02f), Vec2(0.02f, 0.0f)},
      {0.5f * 1.0f + 0.3f * 0.5f, 0.3f * 0.7f, Vec3(0, 1, 0), Vec2(0.62f, -0.01f), Vec2(0.0f, 1.0f)},
      {0.4f * 1.0f, 0.6f * 1.0f, Vec3(0.6f, 0, 0.8f), Vec2(0.70f, 0.03f), Vec2(-0.03f, 1.0f)},
  };
  for (int v = 0; v < 3; ++v) {
    SCOPED_TRACE(v);
    EXPECT_NEAR(a.colors[v].b, want[v].blue, 1e-6f);
    EXPECT_NEAR(a.colors[v].a, want[v].alpha, 1e-6f);
    EXPECT_EQ(a.colors[v].r, before.colors[v].r);
    EXPECT_EQ(a.colors[v].g, before.colors[v].g);
    // The normalised bind-pose normal travels in the first custom channel, three floats per
    // vertex.
    EXPECT_TRUE(is_equal_approx(Vec3(a.custom[0].data[v * 3], a.custom[0].data[v * 3 + 1], a.custom[0].data[v * 3 + 2]),
                                want[v].normal));
    // The arm coordinates take over the UV slot, so the model's own texture UV moves to the second
    // custom channel, two floats per vertex.
    EXPECT_EQ(Vec2(a.custom[1].data[v * 2], a.custom[1].data[v * 2 + 1]), before.uvs[v]);
    EXPECT_NEAR(a.uvs[v].x, want[v].uv.x, 1e-6f);
    EXPECT_NEAR(a.uvs[v].y, want[v].uv.y, 1e-6f);
    EXPECT_NEAR(a.uv2s[v].x, want[v].uv2.x, 1e-5f);
    // The first vertex lies inside the fade, so its 0.0 in the table is not the expected value; it
    // is checked after the loop.
    if (v > 0) {
      EXPECT_NEAR(a.uv2s[v].y, want[v].uv2.y, 1e-6f);
    }
  }
  // |x| 0.25 of the fade 0.2 .. 0.38: t = 0.2778, smoothstep 0.1886.
  EXPECT_NEAR(a.uv2s[0].y, 0.1886f, 1e-4f);
  EXPECT_EQ(a.custom[0].components, 3);
  EXPECT_EQ(a.custom[1].components, 2);
  // What skinning needs passes through untouched, including the normals at their original length.
  EXPECT_EQ(a.positions, before.positions);
  EXPECT_EQ(a.normals, before.normals);
  EXPECT_EQ(a.bones, before.bones);
  EXPECT_EQ(a.weights, before.weights);
}

TEST(ArmBake, ModelsThatCannotBeBakedSayWhy) {
  struct Case {
    const char* name;
    // Spoils one thing in a fresh copy of the good arrays and skin, so each message has a single
    // cause.
    void (*spoil)(SurfaceArrays&, Skin&);
    const char* why;
  };
  const Case cases[] = {
      {"no vertex colours", [](SurfaceArrays& a, Skin&) { a.colors.clear(); }, "surface 0: no vertex colours"},
      {"no UVs", [](SurfaceArrays& a, Skin&) { a.uvs.clear(); }, "surface 0: no texture UV"},
      {"not skinned", [](SurfaceArrays& a, Skin&) { a.bones.clear(); a.weights.clear(); }, "surface 0: no bone influences"},
      {"unnamed bind", [](SurfaceArrays&, Skin& s) { s.add_bind(0, "", Transform3D()); },
       "skin: a bind has no bone name"},
      {"influence beyond the binds", [](SurfaceArrays& a, Skin&) { a.bones[0] = 40; },
       "surface 0: an influence names no bind"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SurfaceArrays arrays = arm_arrays();
    std::shared_ptr<Skin> skin = arm_skin();
    k.spoil(arrays, *skin);
    Mesh source;
    // The mesh must still accept the spoiled surface, so that the refusal comes from the bake and
    // not from here.
    ASSERT_EQ(source.try_add_surface(PrimitiveType::Triangles, arrays), Error::Ok);
    const ArmBake bake = bake_arm_attributes(source, *skin);
    // On failure there is no partial result: the mesh stays null and the reason is in why.
    EXPECT_FALSE(bake.mesh);
    EXPECT_EQ(bake.why, k.why);
  }
}

}  // namespace
}  // namespace orv::shell
