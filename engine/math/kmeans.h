#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/math/vector.h"

namespace orv {

// Clustering of point clouds, as light proxies of dense meshes are built:
// seeds spread by farthest-point sampling, then Lloyd's rounds. Every tie
// is broken toward the lower index, so the same cloud always gives the same
// clusters. Sums are kept in 64 bits.

// `count` seeds: the first point, then again and again the point whose
// smallest squared distance to the seeds chosen so far is largest (the
// first such point on a tie). A cloud with fewer distinct points than
// `count` repeats seeds: once every point is a seed, every distance is 0
// and the first point comes again. Empty for an empty cloud.
std::vector<Vec3> farthest_point_seeds(std::span<const Vec3> points, std::size_t count);

struct KMeansClusters {
  std::vector<Vec3> centres;
  // Of the last round, per centre: how many points joined it, and the mean
  // squared distance from its members to where the centre stood when they
  // joined (before it moved to their mean); 0 for a centre without members.
  std::vector<std::size_t> counts;
  std::vector<double> mean_square_distance;
  // Of the last round, per point: the index of the centre it joined.
  std::vector<std::size_t> assignment;
};

// `rounds` rounds from the given centres. In each, every point joins its
// nearest centre (the lowest index on a tie); then every centre with
// members moves to their mean, and one without members stays where it is.
// Zero rounds or no points leave the centres as given, with no members.
KMeansClusters kmeans(std::span<const Vec3> points, std::vector<Vec3> centres, int rounds);

}  // namespace orv
