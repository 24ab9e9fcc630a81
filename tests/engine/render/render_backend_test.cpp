// The size a view takes when the renderer cannot draw it at its own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/render/render_backend.h"

using namespace orv;

TEST(FitSide, APictureTooLargeForTheRendererShrinksWholeAndKeepsItsShape) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double width, height;
    int max_side, min_side;
    Vec2i fitted;
  };
  const Case cases[] = {
      {"fits: rounded, unchanged", 1471.6, 1000.2, 4096, 1, {1472, 1000}},
      {"exactly the limit", 4096, 10, 4096, 1, {4096, 10}},
      {"wider: both sides by the same factor", 8192, 2000, 4096, 1, {4096, 1000}},
      {"taller", 300, 12288, 4096, 1, {100, 4096}},
      {"a sliver keeps its least side", 33.6e6, 640, 16384, 2, {16384, 2}},
      {"beyond int's range", 3e38 * 1600.0, 3e38 * 1600.0, 16384, 1, {16384, 16384}},
      {"infinite", inf, 50, 8, 1, {8, 1}},
      {"not a number counts as nothing", std::nan(""), 50, 8, 2, {2, 8}},
      {"no limit", 100000, 3, 0, 1, {100000, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_side(c.width, c.height, c.max_side, c.min_side), c.fitted) << c.what;
}

// A view past the renderer's pixel bound shrinks whole, by one factor for
// both sides, to at most that many pixels: a side within the renderer's
// limit can still make a view of gigabytes.
TEST(FitPixels, AViewPastThePixelBoundShrinksWholeToIt) {
  const std::int64_t bound = RenderBackend::kViewPixelBudget;
  struct Case {
    const char* what;
    Vec2i size;
    std::int64_t max_pixels;
    int min_side;
    Vec2i fitted;
  };
  const Case cases[] = {
      {"within: unchanged", {1472, 672}, bound, 1, {1472, 672}},
      {"exactly the bound", {4096, 4096}, bound, 1, {4096, 4096}},
      {"a square side at the renderer's limit", {16384, 16384}, bound, 1, {4096, 4096}},
      {"an 11 m window at 1600 a metre, side-fitted", {16384, 10426}, bound, 1, {5134, 3267}},
      {"a sliver keeps its least side", {16384, 2}, 1000, 2, {500, 2}},
      {"no bound", {20000, 20000}, 0, 1, {20000, 20000}},
      {"below the least side grows to it", {1, 0}, bound, 2, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vec2i got = fit_pixels(c.size, c.max_pixels, c.min_side);
    EXPECT_EQ(got, c.fitted);
    if (c.max_pixels > 0) EXPECT_LE(std::int64_t(got.x) * got.y, c.max_pixels);
  }
}

// The bound is the renderer's: the square of its longest side where that is
// less than the budget.
TEST(FitPixels, TheBoundFollowsTheRenderersSide) {
  struct SmallSide final : RenderBackend {
    int side = 0;
    const char* name() const override { return "small"; }
    bool is_headless() const override { return true; }
    Vec2i main_view_size() const override { return Vec2i(64, 64); }
    std::optional<double> draw(const DrawList&) override { return std::nullopt; }
    Image read_back(ObjectId) override { return Image(); }
    int max_view_side() const override { return side; }
  };
  SmallSide backend;
  backend.side = 16384;
  EXPECT_EQ(backend.max_view_pixels(), RenderBackend::kViewPixelBudget);
  backend.side = 2048;
  EXPECT_EQ(backend.max_view_pixels(), std::int64_t(2048) * 2048);
  NullRenderBackend null;
  EXPECT_EQ(null.max_view_pixels(), std::int64_t(4096) * 4096);
}
