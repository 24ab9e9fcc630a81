/*
 * Runs the noise sampler over a shared table of settings and checks properties rather than stored
 * values: range, repeatability, dependence on the seed, smoothness, tiling and layered warping.
 * The table is rebuilt by each test that loops over it, and a test changes only its own copy of an
 * entry's settings. A grid scan reduces a sampling function to its extremes, which is how the
 * tests tell real noise from a nearly constant output. Trace labels name the failing kind, since
 * the assertions inside the loops are shared by all of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/math/noise.h"

using namespace orv;

namespace {

// The extremes start far outside the noise range and the wrong way round, so the first sample
// replaces both.
struct Spread {
  float lo = 1e9f, hi = -1e9f, mean = 0.0f;
};

// Takes any callable of two floats, so the same scan serves 2D, 3D and tiled sampling. With n = 64
// it makes 4096 calls.
template <typename F>
Spread spread_of(F f, int n = 64) {
  Spread s;
  double sum = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The steps are fractions of a unit and differ per axis, so samples fall at many positions
      // within a unit square instead of at one repeated phase. For n = 64, x runs from 0.11 to
      // 23.42 and y from 0.05 to 18.32.
      const float v = f(float(i) * 0.37f + 0.11f, float(j) * 0.29f + 0.05f);
      s.lo = std::min(s.lo, v), s.hi = std::max(s.hi, v);
      sum += v;
    }
  s.mean = float(sum / (n * n));
  return s;
}

struct Kind {
  const char* name;
  NoiseSettings settings;
};

std::vector<Kind> kinds() {
  auto with = [](NoiseType t, NoiseFractal f, CellularReturn r = CellularReturn::Distance) {
    NoiseSettings s;
    s.type = t;
    s.fractal = f;
    s.cellular_return = r;
    s.seed = 7;
    return s;
  };
  // Warped entries are built apart because the helper leaves the warp fields at their defaults.
  NoiseSettings warped = with(NoiseType::Simplex, NoiseFractal::Fbm);
  warped.warp_amplitude = 0.8f;
  NoiseSettings layered = with(NoiseType::Cellular, NoiseFractal::None, CellularReturn::Distance2Sub);
  layered.warp_amplitude = 0.8f;
  layered.warp_octaves = 3;
  return {
      {"gradient", with(NoiseType::Gradient, NoiseFractal::None)},
      {"simplex", with(NoiseType::Simplex, NoiseFractal::None)},
      {"cellular distance", with(NoiseType::Cellular, NoiseFractal::None)},
      {"cellular walls", with(NoiseType::Cellular, NoiseFractal::None, CellularReturn::Distance2Sub)},
      {"cellular values", with(NoiseType::Cellular, NoiseFractal::None, CellularReturn::CellValue)},
      {"gradient fbm", with(NoiseType::Gradient, NoiseFractal::Fbm)},
      {"simplex ridged", with(NoiseType::Simplex, NoiseFractal::Ridged)},
      {"simplex warped", warped},
      {"cellular walls warped in three layers", layered},
  };
}

}  // namespace

TEST(Noise, EveryKindIsSeededAndSpansItsRange) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    const Noise a(k.settings), again(k.settings);
    NoiseSettings other = k.settings;
    other.seed = k.settings.seed + 1;
    const Noise b(other);
    int differ = 0;
    for (int d = 2; d <= 3; ++d) {
      auto at = [&](const Noise& n, float x, float y) {
        // The 3D points lie on a tilted plane, so a walk over x and y moves z as well: x = 2, y =
        // 1 gives z = 0.87.
        return d == 2 ? n.sample(Vec2(x, y)) : n.sample(Vec3(x, y, 0.5f * x - 0.3f * y + 0.17f));
      };
      const Spread s = spread_of([&](float x, float y) { return at(a, x, y); });
      EXPECT_GE(s.lo, -1.0f);
      EXPECT_LE(s.hi, 1.0f);
      // Real variation, not a constant or a sliver of the range.
      EXPECT_GT(s.hi - s.lo, 0.6f) << d << "D";
      for (int i = 0; i < 50; ++i) {
        // y runs negative here, which covers coordinates on both sides of zero.
        const float x = float(i) * 1.13f, y = float(i) * -0.71f;
        ASSERT_EQ(at(a, x, y), at(again, x, y));  // the same settings, the same values
        differ += at(a, x, y) != at(b, x, y);
      }
    }
    // The count spans both dimensions, 50 points each, so more than 80 of 100 must differ. A few
    // equal values are tolerated.
    EXPECT_GT(differ, 80) << "another seed gives other noise";
  }
}

TEST(Noise, SmoothKindsChangeLittleBetweenNearPoints) {
  for (NoiseType t : {NoiseType::Gradient, NoiseType::Simplex}) {
    NoiseSettings s;
    s.type = t;
    s.fractal = NoiseFractal::None;
    const Noise n(s);
    float worst = 0.0f;
    for (int i = 0; i < 500; ++i) {
      const Vec3 p(float(i) * 0.173f, float(i) * 0.071f, float(i) * -0.113f);
      // Moving 0.001 along x may change the value by less than 0.02, which bounds the average
      // slope over that step to about 20 per unit.
      worst = std::max(worst, std::abs(n.sample(p) - n.sample(p + Vec3(1e-3f, 0, 0))));
    }
    EXPECT_LT(worst, 0.02f) << int(t);
  }
}

TEST(Noise, TiledNoiseMatchesAcrossItsEdges) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    NoiseSettings s = k.settings;
    s.frequency = 1.0f / 8.0f;
    const Noise n(s);
    // At a frequency of 1/8 this period spans 6 by 4 noise units, whole numbers on both axes.
    const Vec2 period(48, 32);
    float worst_seam = 0.0f, worst_repeat = 0.0f;
    for (int i = 0; i < 64; ++i) {
      // The 64 steps run along the full edges: y reaches 31.5 of 32 and x reaches 47.25 of 48.
      const float y = float(i) * 0.5f, x = float(i) * 0.75f;
      // The left edge against the right one, the top against the bottom.
      worst_seam = std::max(worst_seam, std::abs(n.sample_tiled(Vec2(0, y), period) - n.sample_tiled(Vec2(period.x - 1e-3f, y), period)));
      worst_seam = std::max(worst_seam, std::abs(n.sample_tiled(Vec2(x, 0), period) - n.sample_tiled(Vec2(x, period.y - 1e-3f), period)));
      // Anywhere, a period on.
      worst_repeat = std::max(worst_repeat, std::abs(n.sample_tiled(Vec2(x, y), period) - n.sample_tiled(Vec2(x + period.x, y - period.y), period)));
    }
    // The seam pairs are 0.001 apart across the wrap, so a small real change is allowed. The
    // repeat pairs are exactly one period apart, so their limit leaves room for rounding only.
    EXPECT_LT(worst_seam, 0.02f);
    EXPECT_LT(worst_repeat, 1e-4f);
    // Away from the edges it is still noise of the same spread.
    const Spread inside = spread_of([&](float x, float y) { return n.sample_tiled(Vec2(x * 2, y * 2), period); });
    EXPECT_GT(inside.hi - inside.lo, 0.6f);

    // Volumes tile along all three axes.
    const Vec3 box(16, 16, 24);
    for (int i = 0; i < 16; ++i) {
      const float u = float(i), v = float(i) * 0.7f;
      EXPECT_NEAR(n.sample_tiled(Vec3(u, v, 0), box), n.sample_tiled(Vec3(u, v, box.z - 1e-3f), box), 0.02f);
      EXPECT_NEAR(n.sample_tiled(Vec3(0, u, v), box), n.sample_tiled(Vec3(box.x - 1e-3f, u, v), box), 0.02f);
    }
  }
}

// Compares three samplers that differ only in warp: one with the default layer count, one with
// three layers and one with zero amplitude as the unwarped baseline. Each comparison must differ
// at more than 150 of 200 points.
TEST(Noise, LayeredWarpAddsFinerMovesToTheFirstLayer) {
  NoiseSettings one;
  one.type = NoiseType::Cellular;
  one.cellular_return = CellularReturn::Distance2Sub;
  one.fractal = NoiseFractal::None;
  one.seed = 72013;
  one.frequency = 0.5f;
  one.warp_amplitude = 1.5f;
  one.warp_frequency = 0.3f;
  NoiseSettings three = one;
  three.warp_octaves = 3;
  NoiseSettings plain = one;
  plain.warp_amplitude = 0.0f;
  const Noise a(one), b(three), none(plain);
  int differ = 0, moved = 0;
  for (int i = 0; i < 200; ++i) {
    const Vec2 p(float(i) * 0.61f, float(i) * -0.37f);
    differ += a.sample(p) != b.sample(p);
    moved += b.sample(p) != none.sample(p);
  }
  EXPECT_GT(differ, 150);
  EXPECT_GT(moved, 150);
  // A count outside 1..16 is taken as the nearest end.
  NoiseSettings zero = one;
  zero.warp_octaves = 0;
  // Exact equality, because a count of 0 has to behave just as the default count in the first
  // sampler does.
  EXPECT_EQ(Noise(zero).sample(Vec2(3.1f, -2.2f)), a.sample(Vec2(3.1f, -2.2f)));
}
