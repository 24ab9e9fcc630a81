// The nuclear pore the gallery builds at rest: the collar band welded to
// the rim, the spokes' domains and filaments, the FG gel on the channel's
// hooks and the cargo of the eight lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/math/basis.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"

namespace orv::shell {
namespace {

using Gallery = NanomachineGallery;

constexpr float kPi = 3.14159265358979323846f;

const Transform3D kPore(Basis::from_axis_angle(Vec3(1, 0, 0), kPi / 2).scaled_local(Vec3(Gallery::PORE_UNIT)),
                        Vec3(0, 0, 0.341f));

std::vector<Vec3> rim_of(int count) {
  std::vector<Vec3> rim;
  for (int i = 0; i < count; ++i) {
    const float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(count);
    rim.emplace_back(0.000528f * std::cos(a), 0.000528f * std::sin(a), 0.341f);
  }
  return rim;
}

// Vertices and triangles of a `_domain` of `steps`: an open 9-sided sweep.
int domain_vertices(int steps) { return (steps + 1) * 9 + 2; }
int domain_triangles(int steps) { return 2 * 9 * steps + 18; }

// The steps of every domain of one spoke, in the order they are built.
std::vector<int> spoke_domain_steps() {
  std::vector<int> steps;
  for (int coat = 0; coat < 4; ++coat) steps.insert(steps.end(), {18, 12, 12, 12, 10});
  steps.insert(steps.end(), {12, 7, 7, 7});       // shoulder and three end domains
  steps.insert(steps.end(), {14, 18, 16, 14});    // bridge
  steps.push_back(21);                            // strut
  for (int hook = 0; hook < 6; ++hook) steps.insert(steps.end(), {18, 16, 11});
  return steps;
}

TEST(PoreCollar, TheBandIsWeldedToTheRimAndTheSpokesHoldTheirDomains) {
  for (int R : {96, 40}) {
    SCOPED_TRACE(R);
    const auto rim = rim_of(R);
    std::vector<Vec3> sockets;
    const auto mesh = Gallery::_collar(kPore, rim, &sockets);
    const SurfaceArrays& a = mesh->surface(0)->arrays;
    // Band: 6 R vertices, 10 R triangles, all of its own.
    int band = 0;
    for (const Vec2& uv : a.uvs) band += uv.x == static_cast<float>(Gallery::COLLAR);
    EXPECT_EQ(band, 6 * R);
    for (int i = 0; i < 30 * R; ++i) EXPECT_LT(a.indices[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(6 * R));
    EXPECT_GE(a.indices[static_cast<std::size_t>(30 * R)], static_cast<std::uint32_t>(6 * R));
    // Row 0 is the rim itself, carried into pore units.
    for (int i = 0; i < R; ++i)
      EXPECT_LT(glm::length(kPore.xform(a.positions[static_cast<std::size_t>(i)]) - rim[static_cast<std::size_t>(i)]),
                1e-8f);
    // 47 domains and three filament sweeps of 23 seven-sided rings per spoke.
    const auto steps = spoke_domain_steps();
    ASSERT_EQ(steps.size(), 47u);
    int vertices = 6 * R, triangles = 10 * R;
    for (int s : steps) {
      vertices += 8 * domain_vertices(s);
      triangles += 8 * domain_triangles(s);
    }
    const int filament_vertices = 23 * 7 + 2;
    vertices += 24 * filament_vertices;
    triangles += 24 * (2 * 7 * 22 + 14);
    EXPECT_EQ(a.vertex_count(), vertices);
    EXPECT_EQ(static_cast<int>(a.indices.size()), 3 * triangles);
    int fibril = 0;
    for (const Vec2& uv : a.uvs) fibril += uv.x == static_cast<float>(Gallery::FIBRIL);
    EXPECT_EQ(fibril, 24 * filament_vertices);
    EXPECT_EQ(sockets.size(), 8u);
    // Every rest vertex lies in the collar's culling box.
    for (const Vec3& p : a.positions) {
      ASSERT_LE(std::abs(p.x), 2.6f);
      ASSERT_LE(std::abs(p.z), 2.6f);
      ASSERT_GE(p.y, -1.55f);
      ASSERT_LE(p.y, 1.95f);
    }
  }
}

TEST(PoreCollar, SocketsHangBelowEachSpokeInOrder) {
  std::vector<Vec3> sockets;
  (void)Gallery::_collar(kPore, rim_of(96), &sockets);
  ASSERT_EQ(sockets.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const float a = 2 * kPi * static_cast<float>(i) / 8;
    const Vec3& s = sockets[static_cast<std::size_t>(i)];
    EXPECT_NEAR(std::hypot(s.x, s.y), 0.0004028f, 1e-9f);
    EXPECT_NEAR(s.z, 0.340696f, 1e-7f);
    EXPECT_NEAR(s.x / 0.0004028f, std::cos(a), 1e-4f);
    EXPECT_NEAR(-s.y / 0.0004028f, std::sin(a), 1e-4f);
  }
}

TEST(PoreGel, FibresAndBrushesStartOnTheHooks) {
  const auto mesh = Gallery::_hydrogel();
  const SurfaceArrays& a = mesh->surface(0)->arrays;
  EXPECT_EQ(a.vertex_count(), 27984);
  EXPECT_EQ(static_cast<int>(a.indices.size()), 3 * 55584);
  constexpr int kFibre = 266, kBrush = 317;
  int base = 0;
  for (int tier = 0; tier < 3; ++tier)
    for (int i = 0; i < 16; ++i) {
      SCOPED_TRACE(testing::Message() << "tier " << tier << " fibre " << i);
      const float azimuth = 2 * kPi * (static_cast<float>(i) + 0.5f * static_cast<float>(tier % 2)) / 16;
      const int sweeps = tier == 0 ? 4 : 1;
      for (int k = 0; k < sweeps; ++k) {
        const int size = k == 0 ? kFibre : kBrush, rings = k == 0 ? 33 * 8 : 45 * 7;
        // The start cap's centre is the sweep's first point.
        const Vec3 first = a.positions[static_cast<std::size_t>(base + rings)];
        EXPECT_NEAR(std::hypot(first.x, first.z), 0.88f, 1e-5f);
        EXPECT_NEAR(first.y, Gallery::CHANNEL_TIERS[static_cast<std::size_t>(tier)], 1e-6f);
        for (int v = base; v < base + size; v += 37) {
          ASSERT_EQ(a.uvs[static_cast<std::size_t>(v)], Vec2(Gallery::HYDROGEL, azimuth));
        }
        base += size;
      }
    }
  EXPECT_EQ(base, a.vertex_count());
}

TEST(PoreTraffic, EachLaneCarriesOneExportAndOneImport) {
  const auto mesh = Gallery::_traffic();
  const SurfaceArrays& a = mesh->surface(0)->arrays;
  EXPECT_EQ(a.vertex_count(), 1872);
  EXPECT_EQ(static_cast<int>(a.indices.size()), 3 * 3552);
  int pinned = 0;
  for (int v = 0; v < a.vertex_count(); ++v) {
    const Vec2& uv = a.uvs[static_cast<std::size_t>(v)];
    const int lane = v / 234, within = v % 234;
    ASSERT_EQ(uv.y, static_cast<float>(lane));
    // 132 export vertices (tail and two pearls), then 102 import ones.
    ASSERT_EQ(uv.x, within < 132 ? 0.0f : 1.0f) << v;
    if (a.uv2s[static_cast<std::size_t>(v)].y == 1.0f) {
      ++pinned;
      EXPECT_GE(within, 208);  // the import pearl, last in its lane
    }
  }
  EXPECT_EQ(pinned, 8 * 26);
}

TEST(PoreMeshes, TwoBuildsGiveTheSameArrays) {
  const auto rim = rim_of(96);
  EXPECT_EQ(Gallery::_collar(kPore, rim)->surface(0)->arrays, Gallery::_collar(kPore, rim)->surface(0)->arrays);
  EXPECT_EQ(Gallery::_hydrogel()->surface(0)->arrays, Gallery::_hydrogel()->surface(0)->arrays);
  EXPECT_EQ(Gallery::_traffic()->surface(0)->arrays, Gallery::_traffic()->surface(0)->arrays);
  EXPECT_EQ(Gallery::cycle_mesh(1)->surface(0)->arrays, Gallery::cycle_mesh(1)->surface(0)->arrays);
}

}  // namespace
}  // namespace orv::shell
