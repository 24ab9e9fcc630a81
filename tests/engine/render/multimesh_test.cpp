/*
 * Checks that a MultiMesh keeps its instances in one flat float buffer whose layout depends on the
 * channels switched on. An instance is 12 floats of transform, then 4 of colour and 4 of custom
 * data where those are in use, so switching a channel changes the stride and has to move the data
 * already there. The tests write the buffer whole or one instance at a time, read it back through
 * the accessors, and follow what depends on it: the part that is drawn, the bounds, and the
 * refusals that must leave it unchanged.
 */
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"

using namespace orv;

namespace {

// The order in which C++ evaluates the arguments is not fixed, so the same seed may give other
// axes with another compiler. Callers should compare with the transform they were given, not with
// written constants.
Transform3D random_transform(Rng& rng) {
  Quat q = Quat::from_euler(Vec3(float(rng.randf_range(-3, 3)), float(rng.randf_range(-3, 3)), float(rng.randf_range(-3, 3))));
  Basis b = Basis::from_quat(q).scaled_local(Vec3(float(rng.randf_range(0.1, 2.0))));
  return Transform3D(b, Vec3(float(rng.randf_range(-50, 50)), float(rng.randf_range(0, 3)), float(rng.randf_range(-50, 50))));
}

}  // namespace

TEST(MultiMesh, FiftyThousandInstancesFromAFlatBufferReadBackExactly) {
  constexpr int kCount = 50000;
  MultiMesh mm;
  mm.set_mesh(primitives::quad({}));
  mm.set_use_colors(true);
  mm.set_use_custom_data(true);
  ASSERT_EQ(mm.stride(), 20);
  // The count fixes the length set_buffer accepts, 50000 * 20 = 1000000 floats, so it is set after
  // the channels and before the buffer.
  ASSERT_EQ(mm.try_set_instance_count(kCount), Error::Ok);

  // The layout written by hand: three rows of (basis x, basis y, basis z,
  // origin) components, then the colour, then the custom numbers.
  Rng rng(7);
  std::vector<Transform3D> xforms;
  std::vector<float> buffer;
  buffer.reserve(std::size_t(kCount) * 20);
  for (int i = 0; i < kCount; ++i) {
    Transform3D t = random_transform(rng);
    xforms.push_back(t);
    // The basis is indexed by axis first, so taking component r of each axis and then of the
    // origin writes one row of the 3x4 matrix.
    for (int r = 0; r < 3; ++r)
      for (float v : {t.basis[0][r], t.basis[1][r], t.basis[2][r], t.origin[r]}) buffer.push_back(v);
    for (int c = 0; c < 4; ++c) buffer.push_back(float(rng.randf()));
    // The index goes in as a float to show any shift between instances; whole numbers up to 49999
    // are exact in a float.
    buffer.insert(buffer.end(), {float(i), float(rng.randf()), -1.5f, float(i % 7)});
  }
  ASSERT_EQ(mm.set_buffer(buffer), Error::Ok);
  EXPECT_EQ(mm.buffer(), buffer);
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(mm.instance_transform(i) == xforms[std::size_t(i)]) << i;
    // In a stride of 20, the colour sits at 12 to 15 and the custom data at 16 to 19.
    const float* p = &buffer[std::size_t(i) * 20];
    ASSERT_EQ(mm.instance_color(i), Color(p[12], p[13], p[14], p[15]));
    ASSERT_EQ(mm.instance_custom_data(i), Vec4(float(i), p[17], -1.5f, float(i % 7)));
  }

  // The visible count limits what a draw takes: the front of the buffer.
  struct Case {
    int visible;
    int drawn;
  };
  // -1 stands for all instances, and a number above the count is accepted but draws just the
  // instances there are.
  for (Case c : {Case{1234, 1234}, Case{0, 0}, Case{-1, kCount}, Case{kCount + 10, kCount}}) {
    ASSERT_EQ(mm.try_set_visible_instance_count(c.visible), Error::Ok);
    EXPECT_EQ(mm.draw_count(), c.drawn);
    EXPECT_EQ(mm.draw_buffer().size(), std::size_t(c.drawn) * 20);
    // The draw buffer starts at the same address as the full one: it is a view of its front, not a
    // copy.
    EXPECT_EQ(mm.draw_buffer().data(), mm.buffer().data());
  }
  EXPECT_EQ(mm.try_set_visible_instance_count(-2), Error::InvalidParameter);
  // The refused -2 leaves the last accepted value, which is held as it was given and not cut down
  // to the count.
  EXPECT_EQ(mm.visible_instance_count(), kCount + 10);

  // A buffer of the wrong size is refused whole.
  buffer.pop_back();
  EXPECT_EQ(mm.set_buffer(buffer), Error::InvalidParameter);
  EXPECT_EQ(mm.buffer().size(), std::size_t(kCount) * 20);
  // The last float of the old buffer, 49999 % 7 = 5, is still there, so no part of the short
  // buffer was taken.
  EXPECT_EQ(mm.instance_custom_data(kCount - 1).w, float((kCount - 1) % 7));
}

TEST(MultiMesh, SwitchingChannelsKeepsTheOtherData) {
  MultiMesh mm;
  mm.set_use_custom_data(true);
  ASSERT_EQ(mm.try_set_instance_count(3), Error::Ok);
  EXPECT_TRUE(mm.instance_transform(2) == Transform3D());  // new instances start at the identity
  const Transform3D t(Basis::from_scale(Vec3(2, 3, 4)), Vec3(1, 2, 3));
  // Instance 1 lies in the middle, where a change of stride that moved the data wrongly would
  // show.
  EXPECT_EQ(mm.try_set_instance_transform(1, t), Error::Ok);
  EXPECT_EQ(mm.try_set_instance_custom_data(1, Vec4(9, 8, 7, 6)), Error::Ok);
  EXPECT_EQ(mm.try_set_instance_color(1, Color(1, 0, 0, 1)), Error::InvalidParameter);  // colours are off

  // The colour goes in ahead of the custom data, so the stride grows from 16 to 20 and the custom
  // numbers move from offset 12 to 16. Colours that were not set before start as opaque white.
  mm.set_use_colors(true);
  EXPECT_EQ(mm.stride(), 20);
  EXPECT_TRUE(mm.instance_transform(1) == t);
  EXPECT_EQ(mm.instance_custom_data(1), Vec4(9, 8, 7, 6));
  EXPECT_EQ(mm.instance_color(1), Color(1, 1, 1, 1));
  EXPECT_EQ(mm.try_set_instance_color(1, Color(0, 0.5f, 1, 0.25f)), Error::Ok);

  // Now the last four floats of each instance go, and the colours have to close up to the new
  // stride of 16.
  mm.set_use_custom_data(false);
  EXPECT_EQ(mm.stride(), 16);
  EXPECT_TRUE(mm.instance_transform(1) == t);
  EXPECT_EQ(mm.instance_color(1), Color(0, 0.5f, 1, 0.25f));
}

TEST(MultiMesh, BoundsFollowTheInstancesUnlessFixed) {
  MultiMesh mm;
  mm.set_mesh(primitives::box({}));
  EXPECT_EQ(mm.try_set_instance_count(2), Error::Ok);
  EXPECT_EQ(mm.try_set_instance_transform(1, Transform3D::from_origin(Vec3(10, 0, 0))), Error::Ok);
  // The box reaches 0.5 from its centre and instance 0 is at the origin, so x runs from -0.5 to
  // 10.5, a size of 11.
  EXPECT_TRUE(mm.aabb().is_equal_approx(Aabb(Vec3(-0.5f), Vec3(11, 1, 1))));
  // Moving an instance after the bounds were read must show.
  EXPECT_EQ(mm.try_set_instance_transform(1, Transform3D::from_origin(Vec3(0, -20, 0))), Error::Ok);
  // Instance 1 has left x = 10, so the box must shrink there as well as grow down to -20.5;
  // merging the new place into the old bounds would fail here.
  EXPECT_TRUE(mm.aabb().is_equal_approx(Aabb(Vec3(-0.5f, -20.5f, -0.5f), Vec3(1, 21, 1))));
  mm.set_custom_aabb(Aabb(Vec3(-100), Vec3(200)));
  EXPECT_TRUE(mm.aabb().is_equal_approx(Aabb(Vec3(-100), Vec3(200))));
}

// The plain setters drop the Error for callers with nothing to do about it,
// so a refusal must still be heard: one warning naming what was refused, and
// the instances as they were.
TEST(MultiMesh, APlainSetterRefusedLogsItAndChangesNothing) {
  struct Case {
    const char* name;
    void (*set)(MultiMesh&);
    const char* line;
  };
  const Case cases[] = {
      {"count below zero", [](MultiMesh& m) { m.set_instance_count(-1); }, "instance count -1 refused"},
      {"visible below -1", [](MultiMesh& m) { m.set_visible_instance_count(-2); }, "visible instance count -2 refused"},
      {"transform past the end",
       [](MultiMesh& m) { m.set_instance_transform(3, Transform3D::from_origin(Vec3(9, 9, 9))); },
       "transform of instance 3 refused (3 instances"},
      {"colour with colours off", [](MultiMesh& m) { m.set_instance_color(0, Color(1, 0, 0, 1)); },
       "colour of instance 0 refused"},
      {"custom data of a negative index", [](MultiMesh& m) { m.set_instance_custom_data(-1, Vec4(1)); },
       "custom data of instance -1 refused"},
  };
  for (const Case& c : cases) {
    MultiMesh mm;
    mm.set_use_custom_data(true);
    mm.set_instance_count(3);
    // A copy of the floats, to compare with after the refused call.
    const std::vector<float> before = mm.buffer();
    // Starts after the setup, so that the count of one warning covers the setter under test alone.
    log::Capture capture(true);
    c.set(mm);
    EXPECT_EQ(capture.matching("WARNING").size(), 1u) << c.name;
    EXPECT_TRUE(capture.contains(c.line)) << c.name;
    EXPECT_EQ(mm.instance_count(), 3) << c.name;
    EXPECT_EQ(mm.visible_instance_count(), -1) << c.name;
    EXPECT_EQ(mm.buffer(), before) << c.name;
  }
  // The other side of the rule: accepted calls through the same setters log nothing.
  MultiMesh fine;
  log::Capture capture(true);
  fine.set_instance_count(2);
  fine.set_instance_transform(1, Transform3D::from_origin(Vec3(1, 2, 3)));
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(fine.instance_transform(1).origin, Vec3(1, 2, 3));
}
