// The rips the bouncy ball tears in Fun Mode's rain: their sizes and lives,
// the damping inside a live rip, the list of 16 and the trail marks.
#include <gtest/gtest.h>

#include "shell/showcase/matrix_rips.h"

namespace orv::shell {
namespace {

TEST(MatrixRips, AnImpactsSizeAndLifeFollowItsStrength) {
  struct Case {
    float strength, radius, duration, kept;
  };
  const Case cases[] = {
      {1.0f, 0.79f, 1.65f, 1.0f},
      {0.22f, 0.28f, 0.68f, 0.22f},
      // Below the floor and above the top the strength is held.
      {0.05f, 0.28f, 0.68f, 0.22f},
      {3.0f, 0.79f, 1.65f, 1.0f},
      {0.61f, 0.28f + 0.51f * std::pow(0.5f, 1.12f), 0.68f + 0.97f * std::pow(0.5f, 0.8f), 0.61f},
  };
  for (const Case& c : cases) {
    MatrixRips r;
    r.impact(Vec3(1.0f, 2.0f, 3.0f), c.strength);
    ASSERT_EQ(r.count(), 1);
    EXPECT_EQ(r.impacts()[0], Vec4(1.0f, 2.0f, 3.0f, 0.0f));
    EXPECT_NEAR(r.profiles()[0].x, c.kept, 1e-5f) << c.strength;
    EXPECT_NEAR(r.profiles()[0].y, c.radius, 1e-4f) << c.strength;
    EXPECT_NEAR(r.profiles()[0].z, c.duration, 1e-4f) << c.strength;
    EXPECT_EQ(r.profiles()[0].w, 0.0f);
  }
}

TEST(MatrixRips, AnImpactInsideALiveRipIsDampedOnce) {
  MatrixRips r;
  r.impact(Vec3(0.0f), 1.0f);
  r.impact(Vec3(0.5f, 0.0f, 0.0f), 1.0f);  // inside the first's 0.79 m
  EXPECT_NEAR(r.profiles()[0].y, 0.79f * 0.55f, 1e-5f);
  EXPECT_NEAR(r.profiles()[0].z, 1.65f * 0.44f, 1e-5f);
  EXPECT_NEAR(r.profiles()[0].x, 0.54f, 1e-5f);
  // Inside both live rips: still damped only once.
  r.impact(Vec3(0.2f, 0.0f, 0.0f), 1.0f);
  EXPECT_NEAR(r.profiles()[0].y, 0.79f * 0.55f, 1e-5f);
  // Far away: whole.
  r.impact(Vec3(5.0f, 0.0f, 0.0f), 1.0f);
  EXPECT_NEAR(r.profiles()[0].y, 0.79f, 1e-5f);
}

TEST(MatrixRips, TheSeventeenthDropsTheOldestAndAgedRipsGo) {
  MatrixRips r;
  for (int i = 0; i < 17; ++i) r.impact(Vec3(float(i) * 3.0f, 0.0f, 0.0f), 1.0f);
  EXPECT_EQ(r.count(), 16);
  EXPECT_EQ(r.impacts()[0].x, 48.0f);
  EXPECT_EQ(r.impacts()[15].x, 3.0f) << "the first impact fell off the end";
  // Ageing keeps the order and drops the ones past their life.
  MatrixRips a;
  a.impact(Vec3(0.0f), 1.0f);    // 1.65 s
  a.impact(Vec3(9.0f), 0.22f);   // 0.68 s
  a.age(0.5);
  EXPECT_EQ(a.count(), 2);
  EXPECT_NEAR(a.impacts()[0].w, 0.5f, 1e-6f);
  a.age(0.2);
  ASSERT_EQ(a.count(), 1);
  EXPECT_EQ(a.impacts()[0].x, 0.0f);
  a.age(1.0);
  EXPECT_EQ(a.count(), 0);
  // Fading: every rip ends within the time given.
  MatrixRips f;
  f.impact(Vec3(0.0f), 1.0f);
  f.fade_within(0.3);
  f.age(0.29);
  EXPECT_EQ(f.count(), 1);
  f.age(0.02);
  EXPECT_EQ(f.count(), 0);
}

TEST(MatrixRips, AtMostFiveTrailMarksAndNoneIntoAFullList) {
  MatrixRips r;
  struct Case {
    float speed, strength, radius, duration;
  };
  const Case cases[] = {{0.1f, 0.23f, 0.066f, 0.32f}, {0.22f, 0.23f, 0.066f, 0.32f}, {2.8f, 0.42f, 0.12f, 0.55f},
                        {9.0f, 0.42f, 0.12f, 0.55f}};
  for (const Case& c : cases) {
    MatrixRips one;
    one.roll(Vec3(0.0f), c.speed);
    EXPECT_NEAR(one.profiles()[0].x, c.strength, 1e-5f) << c.speed;
    EXPECT_NEAR(one.profiles()[0].y, c.radius, 1e-5f) << c.speed;
    EXPECT_NEAR(one.profiles()[0].z, c.duration, 1e-5f) << c.speed;
    EXPECT_EQ(one.profiles()[0].w, 1.0f);
  }
  r.impact(Vec3(100.0f), 1.0f);
  for (int i = 0; i < 8; ++i) r.roll(Vec3(float(i), 0.0f, 0.0f), 1.0f);
  EXPECT_EQ(r.trail_marks(), 5);
  EXPECT_EQ(r.count(), 6);
  // Newest first: marks 7..3, then the impact.
  EXPECT_EQ(r.impacts()[0].x, 7.0f);
  EXPECT_EQ(r.impacts()[4].x, 3.0f);
  EXPECT_EQ(r.impacts()[5].x, 100.0f);

  MatrixRips full;
  for (int i = 0; i < 16; ++i) full.impact(Vec3(float(i) * 3.0f, 0.0f, 0.0f), 1.0f);
  full.roll(Vec3(0.0f), 1.0f);
  EXPECT_EQ(full.count(), 16);
  EXPECT_EQ(full.trail_marks(), 0);
}

TEST(MatrixRips, TheStyleComesFromItsName) {
  struct Case {
    const char* value;
    int style;
  };
  const Case cases[] = {{"voronoi", 0}, {" Hex ", 2}, {"HEX", 2}, {"", 1}, {"cells", 1}};
  for (const Case& c : cases) EXPECT_EQ(MatrixRips::style_for(c.value), c.style) << c.value;
}

}  // namespace
}  // namespace orv::shell
