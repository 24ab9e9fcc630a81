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
