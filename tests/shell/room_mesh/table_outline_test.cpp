// The tabletop outline: the patch walk across tiles, the boundary loops,
// thinning and chamfering, and the ribbon laid on the table's faces.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/polygon.h"
#include "shell/room/mesh/fixture_room.h"
#include "shell/room/mesh/room_mesh_tiles.h"
#include "shell/room/mesh/table_outline.h"
#include "tests/shell/room_mesh/driver_support.h"
#include "tests/shell/room_mesh/tile_support.h"

using namespace orv;
using namespace orv::shell;

namespace {

using Loop = std::vector<Vec2>;
using test::rectangle;
using test::table_hit;
using test::tile_of;

// The cells of a grid (lines along x and z) as level rectangles, all but
// the cells listed as [column, row].
std::vector<Vec3> grid(const std::vector<float>& xs, const std::vector<float>& zs, float y,
                       const std::set<std::pair<int, int>>& skip) {
  std::vector<Vec3> out;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i)
    for (std::size_t j = 0; j + 1 < zs.size(); ++j)
      if (!skip.count({int(i), int(j)})) rectangle(out, xs[i], xs[i + 1], zs[j], zs[j + 1], y);
  return out;
}

float distance_to_outline(const Vec2& p, const Loop& loop) {
  float best = INFINITY;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const Vec2 a = loop[i], b = loop[(i + 1) % loop.size()];
    const Vec2 ab = b - a;
    const float t = std::clamp(glm::dot(p - a, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
    best = std::min(best, glm::length(p - (a + ab * t)));
  }
  return best;
}

bool has_point(const Loop& loop, const Vec2& p, float eps = 1e-4f) {
  return std::any_of(loop.begin(), loop.end(), [&](const Vec2& q) { return glm::length(q - p) < eps; });
}

// The resident tiles of the captured fixture room (the floor's faces left out).
const TileMap& fixture_tiles() {
  static const TileMap tiles = [] {
    test::MeshRig rig;
    rig.capture_room();
    return rig.mesh->tiles();
  }();
  return tiles;
}

}  // namespace

TEST(TableOutline, TheNotchedFixtureTableGivesOneLoopAlongTheNotchAcrossItsTiles) {
  const float top = FixtureRoom::TABLE_Y;
  TableOutline job(fixture_tiles(), table_hit(Vec3(-0.6f, top, -1.4f)));
  job.run();
  EXPECT_GE(job.faces.size(), 4u) << "the table spans several tiles";
  for (const auto& [key, faces] : job.faces)
    for (const OutlineFace& f : faces)
      for (const Vec3& p : f.points) EXPECT_NEAR(p.y, top, 1e-5f) << "only the table's own faces";
  for (const auto& [key, faces] : job.faces) EXPECT_TRUE(job.watched.count(key));

  const Loop& outline = job.outline;
  ASSERT_GE(outline.size(), 8u);
  // The notch is outside, the table on both sides of it inside; the shelf
  // beside it is a patch of its own and stays out.
  EXPECT_FALSE(point_in_polygon(Vec2(-0.175f, -0.8f), outline)) << "in the notch";
  EXPECT_TRUE(point_in_polygon(Vec2(-0.6f, -0.8f), outline));
  EXPECT_TRUE(point_in_polygon(Vec2(0.3f, -0.8f), outline));
  EXPECT_TRUE(point_in_polygon(Vec2(-0.175f, -1.3f), outline));
  EXPECT_FALSE(point_in_polygon(Vec2(1.0f, -1.7f), outline)) << "the shelf";
  // Inner corners of the notch are never cut (their cut would leave the
  // table); the outer corners are chamfered.
  EXPECT_TRUE(has_point(outline, Vec2(-0.39f, -1.02f)));
  EXPECT_TRUE(has_point(outline, Vec2(0.04f, -1.02f)));
  EXPECT_FALSE(has_point(outline, Vec2(-0.78f, -1.63f), 0.01f));
  const float table_area = 1.33f * 1.0f - 0.43f * 0.39f;
  EXPECT_NEAR(std::abs(polygon_signed_area2(outline)) / 2.0f, table_area, 0.01f);

  // The ribbon lies 4 mm above the faces, along the outline, no wider than its halo.
  ASSERT_FALSE(job.arrays.empty());
  ASSERT_EQ(job.arrays.positions.size() % 3, 0u);
  ASSERT_EQ(job.arrays.uvs.size(), job.arrays.positions.size());
  ASSERT_EQ(job.arrays.uv2s.size(), job.arrays.positions.size());
  for (std::size_t i = 0; i < job.arrays.positions.size(); ++i) {
    const Vec3& p = job.arrays.positions[i];
    EXPECT_NEAR(p.y, top + TableOutline::LIFT, 1e-5f);
    EXPECT_LE(distance_to_outline(Vec2(p.x, p.z), outline), TableOutline::HALO * std::sqrt(2.0f) + 1e-4f);
    const Vec2 uv = job.arrays.uvs[i], uv2 = job.arrays.uv2s[i];
    EXPECT_GE(uv.x, -TableOutline::HALO - 1e-4f);
    EXPECT_LE(uv.x, uv2.x + TableOutline::HALO + 1e-4f);
    EXPECT_LE(std::abs(uv.y), TableOutline::HALO + 1e-4f);
    EXPECT_EQ(uv2.y, 0.0f);
  }
}

TEST(TableOutline, APatchWithAHoleDrawsOnlyItsOuterOutline) {
  // A 0.4 m square with a 0.16 m hole in its middle, all inside one cell.
  const float y = 0.8f, lo = 0.05f, hi = 0.45f, hole_lo = 0.17f, hole_hi = 0.33f;
  const std::vector<float> lines{lo, hole_lo, hole_hi, hi};
  const std::vector<Vec3> tris = grid(lines, lines, y, {{1, 1}});
  const CellKey cell{0, 1, 0};
  TableOutline job(TileMap{{cell, tile_of(cell, tris)}}, table_hit(Vec3(0.1f, y, 0.1f)));
  job.run();
  ASSERT_FALSE(job.outline.empty());
  const Loop outer{Vec2(lo, lo), Vec2(hi, lo), Vec2(hi, hi), Vec2(lo, hi)};
  const Loop hole{Vec2(hole_lo, hole_lo), Vec2(hole_hi, hole_lo), Vec2(hole_hi, hole_hi), Vec2(hole_lo, hole_hi)};
  for (const Vec2& p : job.outline) EXPECT_LT(distance_to_outline(p, outer), 0.031f);
  for (std::size_t i = 0; i < job.outline.size(); ++i) {
    const Vec2 a = job.outline[i], b = job.outline[(i + 1) % job.outline.size()];
    EXPECT_FALSE(point_in_polygon((a + b) * 0.5f, hole)) << "no shortcut through the hole";
  }
  for (const Vec3& p : job.arrays.positions)
    EXPECT_GT(distance_to_outline(Vec2(p.x, p.z), hole), 0.05f) << "nothing drawn along the hole";
}

TEST(TableOutline, OnlyLevelFacesNearTheHitsPlaneJoinThePatch) {
  const float y = 0.8f;
  const CellKey cell{0, 1, 0};
  const auto quad = [](std::vector<Vec3>& out, Vec3 a, Vec3 b, Vec3 c, Vec3 d) { out.insert(out.end(), {a, b, c, a, c, d}); };
  std::vector<Vec3> tris;
  rectangle(tris, 0.1f, 0.2f, 0.1f, 0.2f, y);
  // Left: rising 2 cm over 10 cm (level enough, within the relief): joins.
  quad(tris, Vec3(0.0f, y + 0.02f, 0.1f), Vec3(0.0f, y + 0.02f, 0.2f), Vec3(0.1f, y, 0.2f), Vec3(0.1f, y, 0.1f));
  // Right: as level, but its far corners 4 cm off the hit's plane: stays out.
  quad(tris, Vec3(0.2f, y, 0.1f), Vec3(0.2f, y, 0.2f), Vec3(0.4f, y + 0.04f, 0.2f), Vec3(0.4f, y + 0.04f, 0.1f));
  // Front: rising 5 cm over 10 cm, beyond the 0.95 limit: stays out.
  quad(tris, Vec3(0.1f, y, 0.2f), Vec3(0.1f, y + 0.05f, 0.3f), Vec3(0.2f, y + 0.05f, 0.3f), Vec3(0.2f, y, 0.2f));
  TableOutline job(TileMap{{cell, tile_of(cell, tris)}}, table_hit(Vec3(0.15f, y, 0.15f)));
  job.run();
  std::vector<float> xs;
  for (const auto& [key, list] : job.faces)
    for (const OutlineFace& f : list) xs.push_back((f.points[0].x + f.points[1].x + f.points[2].x) / 3.0f);
  ASSERT_EQ(xs.size(), 4u);
  EXPECT_EQ(std::count_if(xs.begin(), xs.end(), [](float x) { return x < 0.1f; }), 2);
  // The edges shared with the right and front faces are boundary: the
  // outline runs along x = 0.2 and z = 0.2.
  ASSERT_FALSE(job.outline.empty());
  EXPECT_TRUE(std::any_of(job.outline.begin(), job.outline.end(), [](Vec2 p) { return std::abs(p.x - 0.2f) < 1e-4f; }));
  EXPECT_TRUE(std::any_of(job.outline.begin(), job.outline.end(), [](Vec2 p) { return std::abs(p.y - 0.2f) < 1e-4f; }));

  // A hit whose normal differs from every face's by more than the 0.98 dot: no outline.
  const float tilt = std::acos(0.97f);
  TableOutline tilted(TileMap{{cell, tile_of(cell, tris)}},
                      table_hit(Vec3(0.15f, y, 0.15f), Vec3(std::sin(tilt), std::cos(tilt), 0)));
  tilted.run();
  EXPECT_TRUE(tilted.faces.empty());
  EXPECT_TRUE(tilted.arrays.empty());
  EXPECT_EQ(tilted.watched, std::set<CellKey>{cell}) << "a tile arriving there still makes it stale";
}

TEST(TableOutline, EdgesThatCloseNoLoopAreDrawnStraight) {
  // A 3 x 3 grid without its middle and one corner cell: the hole and the
  // missing corner meet at one point, which has four boundary neighbours.
  const float y = 0.8f;
  const std::vector<float> lines{0.05f, 0.15f, 0.25f, 0.35f};
  const std::vector<Vec3> tris = grid(lines, lines, y, {{1, 1}, {2, 2}});
  const CellKey cell{0, 1, 0};
  TableOutline job(TileMap{{cell, tile_of(cell, tris)}}, table_hit(Vec3(0.1f, y, 0.1f)));
  job.run();
  EXPECT_TRUE(job.outline.empty());
  ASSERT_FALSE(job.arrays.empty());

  // Unsmoothed, the ribbon reaches the squares' very corners.
  const auto near_corner = [&](Vec2 corner) {
    return std::any_of(job.arrays.positions.begin(), job.arrays.positions.end(),
                       [&](const Vec3& p) { return glm::length(Vec2(p.x, p.z) - corner) < 1e-4f; });
  };
  EXPECT_TRUE(near_corner(Vec2(0.05f, 0.05f)));
  EXPECT_TRUE(near_corner(Vec2(0.35f, 0.05f)));
  EXPECT_TRUE(near_corner(Vec2(0.05f, 0.35f)));
}

TEST(TableOutlineSmoothing, ThinningAndChamferFollowTheirRules) {
  const Loop square{Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)};
  struct Thin {
    const char* name;
    Loop loop;
    bool first_pass;
    Loop expected;
  };
  const Thin thinning[] = {
      {"collinear points go in any pass",
       {Vec2(0, 0), Vec2(0.5f, 0), Vec2(1, 0), Vec2(1, 0.5f), Vec2(1, 1), Vec2(0, 1)},
       false,
       square},
      {"a point within 0.018 m of its chord goes in the first pass",
       {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0.5f, 1.01f), Vec2(0, 1)},
       true,
       square},
      {"but not in a later one",
       {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0.5f, 1.01f), Vec2(0, 1)},
       false,
       {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0.5f, 1.01f), Vec2(0, 1)}},
      {"never two neighbours at once",
       {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0.66f, 1.01f), Vec2(0.33f, 1.01f), Vec2(0, 1)},
       true,
       {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0.33f, 1.01f), Vec2(0, 1)}},
      {"nor one farther than 0.018 m",
       {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0.5f, 1.03f), Vec2(0, 1)},
       true,
       {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0.5f, 1.03f), Vec2(0, 1)}},
  };
  for (const Thin& c : thinning) {
    Loop outline = c.loop;
    TableOutline::thin(outline, c.first_pass, {c.loop});
    ASSERT_EQ(outline.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < outline.size(); ++i)
      EXPECT_TRUE(glm::length(outline[i] - c.expected[i]) < 1e-6f) << c.name << " point " << i;
  }
  // A point whose chord would leave the patch stays even when it is close.
  const Loop dent{Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0.5f, 0.99f), Vec2(0, 1)};
  Loop kept = dent;
  TableOutline::thin(kept, true, {dent});
  EXPECT_EQ(kept.size(), dent.size());

  struct Cut {
    const char* name;
    float edge;
    float cut;  // 0: the corner stays
  };
  const Cut cuts[] = {
      {"edges of 5 cm are cut back 0.24 of their length", 0.05f, 0.012f},
      {"edges of 20 cm are cut back 3 cm", 0.2f, 0.03f},
      {"a cut of 8 mm or less is not made", 0.02f, 0.0f},
  };
  for (const Cut& c : cuts) {
    const Loop s{Vec2(0, 0), Vec2(c.edge, 0), Vec2(c.edge, c.edge), Vec2(0, c.edge)};
    const Loop out = TableOutline::chamfer(s, {s});
    if (c.cut == 0.0f) {
      EXPECT_EQ(out, s) << c.name;
      continue;
    }
    ASSERT_EQ(out.size(), 8u) << c.name;
    EXPECT_TRUE(has_point(out, Vec2(0, c.cut), 1e-6f)) << c.name;
    EXPECT_TRUE(has_point(out, Vec2(c.cut, 0), 1e-6f)) << c.name;
    EXPECT_TRUE(has_point(out, Vec2(c.edge - c.cut, c.edge), 1e-6f)) << c.name;
  }
  // The inner corner of an L is not cut: the cut would leave the patch.
  const Loop ell{Vec2(0, 0), Vec2(0.4f, 0), Vec2(0.4f, 0.2f), Vec2(0.2f, 0.2f), Vec2(0.2f, 0.4f), Vec2(0, 0.4f)};
  EXPECT_TRUE(has_point(TableOutline::chamfer(ell, {ell}), Vec2(0.2f, 0.2f), 1e-6f));
}
