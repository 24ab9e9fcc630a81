/*
 * Picks well-spread starting points from a cloud and refines centres by alternating assignment and
 * averaging. The seeds from farthest_point_seeds can be passed to kmeans as its centres. Both
 * measure with distance2, which widens to double before subtracting, and neither uses random
 * numbers.
 */
#include "engine/math/kmeans.h"

#include <limits>

namespace orv {

namespace {

double distance2(const Vec3& a, const Vec3& b) {
  const Vec3d d = Vec3d(a) - Vec3d(b);
  return glm::dot(d, d);
}

}  // namespace

std::vector<Vec3> farthest_point_seeds(std::span<const Vec3> points, std::size_t count) {
  std::vector<Vec3> seeds;
  if (points.empty() || count == 0) return seeds;
  seeds.reserve(count);
  // Holds each point's squared distance to its closest seed so far, so a new seed costs one pass
  // over the points instead of a comparison with every earlier seed.
  std::vector<double> nearest(points.size(), std::numeric_limits<double>::infinity());
  seeds.push_back(points[0]);
  while (seeds.size() < count) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      nearest[i] = std::min(nearest[i], distance2(points[i], seeds.back()));
      if (nearest[i] > nearest[best]) best = i;
    }
    seeds.push_back(points[best]);
  }
  return seeds;
}

KMeansClusters kmeans(std::span<const Vec3> points, std::vector<Vec3> centres, int rounds) {
  KMeansClusters out;
  const std::size_t k = centres.size();
  out.centres = std::move(centres);
  out.counts.assign(k, 0);
  out.mean_square_distance.assign(k, 0.0);
  // On this path assignment stays empty, while counts and mean_square_distance still have one zero
  // per centre.
  if (k == 0 || points.empty() || rounds <= 0) return out;
  out.assignment.assign(points.size(), 0);
  std::vector<Vec3d> sums(k);
  std::vector<double> spread(k);
  for (int round = 0; round < rounds; ++round) {
    std::fill(sums.begin(), sums.end(), Vec3d(0.0));
    std::fill(spread.begin(), spread.end(), 0.0);
    std::fill(out.counts.begin(), out.counts.end(), 0);
    for (std::size_t p = 0; p < points.size(); ++p) {
      std::size_t best = 0;
      double best_d = distance2(points[p], out.centres[0]);
      for (std::size_t c = 1; c < k; ++c) {
        const double d = distance2(points[p], out.centres[c]);
        if (d < best_d) best_d = d, best = c;
      }
      // The centres stay fixed until every point has joined, so the order of the points does not
      // change who joins which centre.
      out.assignment[p] = best;
      sums[best] += Vec3d(points[p]);
      spread[best] += best_d;
      ++out.counts[best];
    }
    for (std::size_t c = 0; c < k; ++c) {
      const std::size_t n = out.counts[c];
      // Must use the spread gathered around the old centre: members at x = 0 and 2 that joined a
      // centre at 0 give (0 + 4) / 2 = 2, and the centre then moves to 1.
      out.mean_square_distance[c] = n ? spread[c] / double(n) : 0.0;
      if (n) out.centres[c] = Vec3(sums[c] / double(n));
    }
  }
  return out;
}

}  // namespace orv
