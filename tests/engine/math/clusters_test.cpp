#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/math/kmeans.h"
#include "engine/math/rng.h"

using namespace orv;

namespace {

bool near(const Vec3& a, const Vec3& b, float eps = 1e-5f) { return is_equal_approx(a, b, eps); }

}  // namespace

TEST(KMeans, FarthestPointSeedsSpreadOutAndRepeatOnceEveryPointIsTaken) {
  const std::vector<Vec3> cloud{{0, 0, 0}, {1, 0, 0}, {10, 0, 0}, {5, 0, 0}, {10, 0, 0}, {0, 7, 0}};
  const std::vector<Vec3> seeds = farthest_point_seeds(cloud, 4);
  ASSERT_EQ(seeds.size(), 4u);
  EXPECT_TRUE(near(seeds[0], cloud[0]));        // the first point starts
  EXPECT_TRUE(near(seeds[1], Vec3(10, 0, 0)));  // farthest from it, the first of the two copies
  EXPECT_TRUE(near(seeds[2], Vec3(0, 7, 0)));   // 7 from (0,0,0) beats (5,0,0) at 5
  EXPECT_TRUE(near(seeds[3], Vec3(5, 0, 0)));

  // Two distinct points and four seeds: once both are taken every distance
  // is 0 and the first point comes again.
  const std::vector<Vec3> two{{1, 1, 1}, {1, 1, 1}, {2, 2, 2}};
  const std::vector<Vec3> repeated = farthest_point_seeds(two, 4);
  ASSERT_EQ(repeated.size(), 4u);
  EXPECT_TRUE(near(repeated[0], two[0]));
  EXPECT_TRUE(near(repeated[1], two[2]));
  EXPECT_TRUE(near(repeated[2], two[0]));
  EXPECT_TRUE(near(repeated[3], two[0]));
  EXPECT_TRUE(farthest_point_seeds(std::vector<Vec3>{}, 3).empty());
}

TEST(KMeans, RoundsFindSeparateBlobsAndReportTheirSpread) {
  // Three tight blobs of known centre and radius.
  const Vec3 centres[3] = {{0, 0, 0}, {5, 1, 0}, {-2, 6, 3}};
  const int sizes[3] = {40, 25, 60};
  std::vector<Vec3> cloud;
  Rng rng(11);
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < sizes[b]; ++i)
      cloud.push_back(centres[b] + Vec3(float(rng.randfn(0, 0.1)), float(rng.randfn(0, 0.1)), float(rng.randfn(0, 0.1))));

  const KMeansClusters k = kmeans(cloud, farthest_point_seeds(cloud, 3), 4);
  ASSERT_EQ(k.centres.size(), 3u);
  ASSERT_EQ(k.assignment.size(), cloud.size());
  for (int b = 0; b < 3; ++b) {
    // Each blob's points all joined one centre, which sits on the blob's mean.
    const std::size_t c = k.assignment[std::size_t(b == 0 ? 0 : b == 1 ? 40 : 65)];
    Vec3d mean(0.0);
    double spread = 0.0;
    const std::size_t first = b == 0 ? 0 : b == 1 ? 40 : 65;
    for (std::size_t i = first; i < first + std::size_t(sizes[b]); ++i) {
      EXPECT_EQ(k.assignment[i], c) << "point " << i;
      mean += Vec3d(cloud[i]);
    }
    mean /= double(sizes[b]);
    for (std::size_t i = first; i < first + std::size_t(sizes[b]); ++i) spread += glm::dot(Vec3d(cloud[i]) - mean, Vec3d(cloud[i]) - mean);
    EXPECT_EQ(k.counts[c], std::size_t(sizes[b]));
    EXPECT_TRUE(near(k.centres[c], Vec3(mean), 1e-5f));
    // Converged: the last round measured the spread about the centre it then
    // kept, which is the blob's mean.
    EXPECT_NEAR(k.mean_square_distance[c], spread / sizes[b], 1e-6);
  }
}

TEST(KMeans, TiesGoToTheLowerIndexAndAnEmptyCentreStaysWithSpreadZero) {
  // (1,0,0) is equally far from both centres: it joins centre 0. The third
  // centre is a repeat of centre 0 and loses every tie, so it keeps its
  // place with no members.
  const std::vector<Vec3> cloud{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const std::vector<Vec3> start{{0, 0, 0}, {2, 0, 0}, {0, 0, 0}};
  const KMeansClusters k = kmeans(cloud, start, 1);
  EXPECT_EQ(k.assignment, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(k.counts, (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_TRUE(near(k.centres[0], Vec3(0.5f, 0, 0)));
  EXPECT_TRUE(near(k.centres[1], Vec3(2, 0, 0)));
  EXPECT_TRUE(near(k.centres[2], Vec3(0, 0, 0)));
  // Measured to the centre before it moved: (0 + 1) / 2.
  EXPECT_DOUBLE_EQ(k.mean_square_distance[0], 0.5);
  EXPECT_DOUBLE_EQ(k.mean_square_distance[2], 0.0);

  const KMeansClusters none = kmeans(cloud, start, 0);
  EXPECT_EQ(none.centres, start);
  EXPECT_EQ(none.counts, (std::vector<std::size_t>{0, 0, 0}));
}
