#pragma once

// Point sets the geometry tests share.
#include <cmath>
#include <vector>

#include "engine/math/vector.h"

namespace orv::test {

// `n` points spread evenly over a sphere about the origin (a golden-angle
// spiral from the top down).
inline std::vector<Vec3> sphere_points(int n, float radius) {
  std::vector<Vec3> out;
  const float golden = kPiF * (3.0f - std::sqrt(5.0f));
  for (int i = 0; i < n; ++i) {
    const float y = 1.0f - 2.0f * (float(i) + 0.5f) / float(n);
    const float r = std::sqrt(1.0f - y * y);
    out.push_back(Vec3(std::cos(golden * float(i)) * r, y, std::sin(golden * float(i)) * r) * radius);
  }
  return out;
}

}  // namespace orv::test
