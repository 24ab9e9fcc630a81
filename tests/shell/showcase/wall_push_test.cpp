// The advert palm push: strokes of an open hand toward a hovered tile.
#include <gtest/gtest.h>

#include <functional>

#include "shell/showcase/wall_push.h"

using namespace orv;
using namespace orv::shell;

namespace {

constexpr double kDt = 1.0 / 60.0;

// A hand 0.3 m ahead of a head at the origin, pushing toward a tile 1 m
// ahead; `palm(t)` gives the palm's offset from its start after t seconds.
struct Push {
  std::function<Vec3(double)> palm;
  double seconds;
};

// An open right palm 0.3 m ahead of the eye facing away from it, toward the
// hovered, focused tile `tile` 1 m ahead.
WallPalmPush::Frame toward_tile(int tile) {
  WallPalmPush::Frame f;
  f.open_hand = true;
  f.palm = Vec3(0, 0, -0.3f);
  f.palm_normal = Vec3(0, 0, -1);
  f.view = Vec3(0, 0, 1);
  f.tile = tile;
  f.focused = true;
  f.hover = 1.0f;
  f.tile_position = Vec3(0, 0, -1);
  return f;
}

// The time of the pull, or none.
std::optional<double> run(const Push& p) {
  WallPalmPush push;
  for (int i = 0; i * kDt <= p.seconds + 1e-9; ++i) {
    const double t = i * kDt;
    WallPalmPush::Frame f;
    f.open_hand = true;
    f.palm = Vec3(0, 0, -0.3f) + p.palm(t);
    f.palm_normal = Vec3(0, 0, -1);
    f.head = Vec3(0.0f);
    f.view = Vec3(0, 0, 1);
    f.tile = 3;
    f.focused = true;
    f.hover = 1.0f;
    f.tile_position = Vec3(0, 0, -1);
    if (const auto pulled = push.step(Hand::Right, f, kDt)) {
      EXPECT_EQ(*pulled, 3);
      return t;
    }
  }
  return std::nullopt;
}

Vec3 ahead(double metres) { return Vec3(0, 0, -static_cast<float>(metres)); }

}  // namespace

TEST(WallPalmPush, AQuickStraightPushPullsAndDriftBackingOrSlownessDoNot) {
  struct Case {
    const char* name;
    Push push;
    bool pulls;
  };
  // Each starts with the palm held still for a frame, which starts the stroke.
  auto after = [](double t0, std::function<Vec3(double)> f) {
    return [t0, f](double t) { return t < t0 ? Vec3(0.0f) : f(t - t0); };
  };
  const Case cases[] = {
      {"0.12 m in 0.2 s", {after(kDt, [](double t) { return ahead(std::min(0.6 * t, 0.12)); }), 0.4}, true},
      {"the same drifting 8 cm sideways",
       {after(kDt, [](double t) { return ahead(std::min(0.6 * t, 0.12)) + Vec3(float(std::min(0.4 * t, 0.08)), 0, 0); }), 0.4},
       false},
      {"2 cm back first, then 10 cm on",
       {after(kDt, [](double t) { return ahead(t < 0.1 ? -0.2 * t : std::min(-0.02 + (t - 0.1), 0.08)); }), 0.5},
       false},
      {"0.12 m over 0.7 s", {after(kDt, [](double t) { return ahead(std::min(0.12 / 0.7 * t, 0.12)); }), 0.9}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.push).has_value(), c.pulls) << c.name;
}

TEST(WallPalmPush, APushFasterThanTheShortestStrokeWaitsForIt) {
  // 0.11 m in three frames (0.05 s), then held.
  const auto when = run({[](double t) { return t < kDt ? Vec3(0.0f) : ahead(std::min(0.11, 0.11 * (t - kDt) / (3 * kDt))); }, 0.3});
  ASSERT_TRUE(when);
  EXPECT_GE(*when - kDt, WallPalmPush::MIN_AGE - 1e-9) << "not before the stroke is 0.075 s old";
  EXPECT_LT(*when - kDt, WallPalmPush::MIN_AGE + 2 * kDt);
}

TEST(WallPalmPush, AHandThatIsNotOpenOrAPalmAwayFromTheTileDropsTheStroke) {
  WallPalmPush push;
  WallPalmPush::Frame f = toward_tile(1);
  EXPECT_FALSE(push.step(Hand::Left, f, kDt));
  EXPECT_TRUE(push.has_stroke(Hand::Left));
  WallPalmPush::Frame sideways = f;
  sideways.palm_normal = Vec3(1, 0, 0);
  EXPECT_FALSE(push.step(Hand::Left, sideways, kDt));
  EXPECT_FALSE(push.has_stroke(Hand::Left));
  EXPECT_FALSE(push.step(Hand::Left, f, kDt));
  WallPalmPush::Frame faint = f;
  faint.hover = 0.5f;
  EXPECT_FALSE(push.step(Hand::Left, faint, kDt));
  EXPECT_FALSE(push.has_stroke(Hand::Left));
  WallPalmPush::Frame near = f;
  near.palm = Vec3(0, 0, -0.1f);
  EXPECT_FALSE(push.step(Hand::Left, near, kDt));
  EXPECT_FALSE(push.has_stroke(Hand::Left)) << "a palm closer than 0.16 m to the head";
}

TEST(WallPalmPush, PullingBackOrDriftingEndsTheStrokeAtItsLimit) {
  struct Case {
    const char* name;
    Vec3 step;  // the palm's move each frame
    float limit;
  };
  const Case cases[] = {
      {"pulling back", Vec3(0, 0, 0.004f), WallPalmPush::BACK_LIMIT},
      {"drifting sideways", Vec3(0.01f, 0, 0), WallPalmPush::DRIFT_LIMIT},
  };
  for (const Case& c : cases) {
    WallPalmPush push;
    WallPalmPush::Frame f = toward_tile(0);
    (void)push.step(Hand::Right, f, kDt);
    float moved = 0.0f;
    while (push.has_stroke(Hand::Right) && moved < 0.2f) {
      f.palm += c.step;
      moved += length(c.step);
      EXPECT_FALSE(push.step(Hand::Right, f, kDt)) << c.name;
    }
    EXPECT_GT(moved, c.limit) << c.name;
    EXPECT_LE(moved, c.limit + length(c.step) + 1e-5f) << c.name << ": the stroke ends once past its limit";
  }
}
