// The brass instruments' mesh builder, recomputed from its vertex buffers:
// winding decided by the normals, turned, swept and cast pieces, lettering
// and screw heads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/core/node.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/study_lab/modules/brasswork.h"
#include "shell/showcase/study_lab/modules/conservatory_instrument.h"

namespace orv::shell {
namespace {

using Instrument = ConservatoryInstrument;
using Row = Brasswork::Row;

Vec3 face_of(const Brasswork& b, int t) {
  const Vec3& a = b.points[b.indices[3 * t]];
  return glm::cross(b.points[b.indices[3 * t + 1]] - a, b.points[b.indices[3 * t + 2]] - a);
}
Vec3 normal_sum(const Brasswork& b, int t) {
  return b.normals[b.indices[3 * t]] + b.normals[b.indices[3 * t + 1]] + b.normals[b.indices[3 * t + 2]];
}
// Every stored triangle winds clockwise seen from the side its normals face.
void expect_fronts_follow_normals(const Brasswork& b) {
  for (int t = 0; t < b.triangle_count(); ++t) {
    EXPECT_LE(glm::dot(face_of(b, t), normal_sum(b, t)), 0.0f) << "triangle " << t;
    EXPECT_GE(length_squared(face_of(b, t)), Brasswork::kDegenerate) << "triangle " << t;
  }
}

TEST(Brasswork, AFacetStoresOneIndexOrderWhicheverWayItsCornersRun) {
  struct Case {
    const char* what;
    Vec3 a, b, c, normal;
  };
  const Vec3 p(0, 0, 0), q(1, 0, 0), r(0, 1, 0);
  const Case cases[] = {
      {"counter-clockwise about +z", p, q, r, Vec3(0, 0, 1)},
      {"clockwise about +z", p, r, q, Vec3(0, 0, 1)},
      {"counter-clockwise about -z", p, r, q, Vec3(0, 0, -1)},
      {"clockwise about -z", p, q, r, Vec3(0, 0, -1)},
  };
  for (const Case& c : cases) {
    Brasswork b;
    b.facet(c.a, c.b, c.c, c.normal, 3, 0.5f);
    ASSERT_EQ(b.indices.size(), 3u) << c.what;
    // Seen from the normal's side the stored corners run clockwise.
    const Vec3 f = face_of(b, 0);
    EXPECT_LT(glm::dot(f, c.normal), 0.0f) << c.what;
    EXPECT_EQ(b.indices[0], 0u) << c.what;
  }
  // Given either way round about the same normal, the order stored is the same.
  Brasswork one, other;
  one.facet(p, q, r, Vec3(0, 0, 1), 0, 0.0f);
  other.facet(p, r, q, Vec3(0, 0, 1), 0, 0.0f);
  std::vector<Vec3> a, b;
  for (std::uint32_t i : one.indices) a.push_back(one.points[i]);
  for (std::uint32_t i : other.indices) b.push_back(other.points[i]);
  EXPECT_EQ(a, b);
}

TEST(Brasswork, DegenerateTrianglesAreDroppedAndTheRestKept) {
  Brasswork b;
  b.facet(Vec3(0), Vec3(1e-12f, 0, 0), Vec3(0, 1e-12f, 0), Vec3(0, 0, 1), 0, 0.0f);
  EXPECT_TRUE(b.indices.empty());
  EXPECT_EQ(b.vertex_count(), 3);  // its vertices are still appended
  b.facet(Vec3(0), Vec3(1e-5f, 0, 0), Vec3(0, 1e-5f, 0), Vec3(0, 0, 1), 0, 0.0f);
  EXPECT_EQ(b.indices.size(), 3u);
}

TEST(Brasswork, ALatheEndingAtTheAxisClosesWithNoZeroAreaTriangle) {
  const std::vector<Row> dome = {{0.0f, 0.02f, 0.3f}, {0.01f, 0.02f, 0.5f}, {0.016f, 0.012f, 0.6f}, {0.018f, 0.0f, 0.2f}};
  Brasswork b;
  b.lathe(Transform3D(), dome, Instrument::BRASS, 32);
  // The row at the axis loses one half of each of its 32 quads.
  EXPECT_EQ(b.triangle_count(), 3 * 32 * 2 - 32);
  expect_fronts_follow_normals(b);
  // Outward: every normal of the side rows points away from the axis.
  for (int v = 0; v < b.vertex_count(); ++v) {
    const Vec2 radial(b.points[v].x, b.points[v].z);
    if (glm::length(radial) > 0.005f) {
      EXPECT_GT(glm::dot(radial, Vec2(b.normals[v].x, b.normals[v].z)), 0.0f) << v;
    }
  }
  // The closed top faces up.
  EXPECT_GT(b.normals.back().y, 0.95f);

  // The same profile listed in reverse shows its inside.
  Brasswork inside;
  inside.lathe(Transform3D(), std::vector<Row>(dome.rbegin(), dome.rend()), Instrument::BRASS, 32);
  ASSERT_EQ(inside.vertex_count(), b.vertex_count());
  expect_fronts_follow_normals(inside);
  for (int v = 0; v < inside.vertex_count(); ++v) {
    const Vec2 radial(inside.points[v].x, inside.points[v].z);
    if (glm::length(radial) > 0.005f) {
      EXPECT_LT(glm::dot(radial, Vec2(inside.normals[v].x, inside.normals[v].z)), 0.0f) << v;
    }
  }
}

TEST(Brasswork, FlutesFixTheColumnsAndLeaveTheEndRowsPlain) {
  const std::vector<Row> collar = {{0.0f, 0.02f, 0.5f}, {0.01f, 0.023f, 0.9f}, {0.02f, 0.023f, 0.9f}, {0.03f, 0.02f, 0.5f}};
  for (const int resolution : {8, 72, 500}) {
    Brasswork b;
    b.lathe(Transform3D(), collar, Instrument::BRONZE, resolution, 48, 0.0013f);
    ASSERT_EQ(b.vertex_count(), 4 * 289) << resolution;
    for (const int row : {0, 3})
      for (int i = 0; i < 289; ++i) {
        const Vec3& p = b.points[row * 289 + i];
        EXPECT_NEAR(std::hypot(p.x, p.z), 0.02f, 1e-6f) << "row " << row << " column " << i;
      }
    // Column 0 is a groove bottom, column 3 a crest; the seam column repeats.
    const auto radius = [&](int i) { return std::hypot(b.points[289 + i].x, b.points[289 + i].z); };
    EXPECT_NEAR(radius(0), 0.023f - 0.0013f, 1e-6f);
    EXPECT_NEAR(radius(3), 0.023f, 1e-6f);
    EXPECT_NEAR(radius(288), radius(0), 1e-6f);
    expect_fronts_follow_normals(b);
  }
}

TEST(Brasswork, StoredWearStaysWithinZeroAndOne) {
  Brasswork b;
  b.lathe(Transform3D(), {{0.0f, 0.02f, 0.0f}, {0.01f, 0.023f, 1.0f}, {0.02f, 0.023f, 0.93f}, {0.03f, 0.02f, -0.2f}},
          Instrument::BRASS, 72, 12, 0.001f);
  float highest = 0.0f;
  for (const Color& c : b.colors) {
    EXPECT_GE(c.r, 0.0f);
    EXPECT_LE(c.r, 1.0f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(c.a, 1.0f);
    highest = std::max(highest, c.r);
  }
  // A crest of wear 1 (times 1.07) is stored as 1; the row of 0.93 crests at 0.9951.
  EXPECT_EQ(highest, 1.0f);
  EXPECT_NEAR(b.colors[2 * 73 + 3].r, 0.93f * 1.07f, 1e-6f);
  EXPECT_NEAR(b.colors[2 * 73 + 0].r, 0.93f * 0.22f, 1e-6f);
  EXPECT_EQ(b.colors[3 * 73].r, 0.0f);
}

TEST(Brasswork, AFinishValueReachesTheSecondCoordinatesUnchanged) {
  for (const int finish : {0, 6, 9, 42, -3}) {
    Brasswork b;
    b.lathe(Transform3D(), {{0.0f, 0.01f, 0.2f}, {0.01f, 0.01f, 0.2f}}, finish, 8);
    const int turned = b.vertex_count();
    b.sweep(Transform3D(), {Vec3(0), Vec3(0.1f, 0, 0)}, {Vec2(0.01f), Vec2(0.01f)}, Vec3(0, 1, 0), finish, 1.0f, true);
    b.facet(Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), finish, 0.5f);
    b.mark(Vec3(0), Vec3(1, 0, 0), Vec3(0, 0, 1), 0.1f, finish);
    for (int v = 0; v < b.vertex_count(); ++v) {
      EXPECT_EQ(b.finish_uv[v].x, float(finish)) << v;
      EXPECT_EQ(b.finish_uv[v].y, v < turned ? 1.0f : 0.0f) << v;
    }
  }
  // The web is enamel whatever else is built.
  Brasswork web;
  web.cast_web({{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{0.4f, 0.4f}, {0.4f, 0.6f}, {0.6f, 0.6f}, {0.6f, 0.4f}});
  for (const Vec2& f : web.finish_uv) EXPECT_EQ(f, Vec2(float(Instrument::ENAMEL), 0.0f));
}

TEST(Brasswork, TheSuperellipseOutlineSquaresOnlyTheWiderRadii) {
  // The stage plate: a closed ring section out to 0.101 with a 0.018 aperture.
  const std::vector<Row> plate = {{-0.03f, 0.032f, 0.3f}, {-0.03f, 0.071f, 0.4f}, {-0.012f, 0.101f, 0.8f},
                                  {-0.004f, 0.095f, 0.6f}, {-0.004f, 0.022f, 0.2f}, {-0.025f, 0.018f, 0.3f},
                                  {-0.03f, 0.032f, 0.3f}};
  Brasswork b;
  b.lathe(Transform3D(), plate, Instrument::BLUE_STEEL, 96, 0, 0.0f, Vec2(0.71f, 5.0f));
  float width = 0.0f, depth = 0.0f;
  for (const Vec3& p : b.points) {
    width = std::max(width, 2.0f * std::abs(p.x));
    depth = std::max(depth, 2.0f * std::abs(p.z));
  }
  EXPECT_NEAR(width, 0.202f, 1e-5f);
  EXPECT_NEAR(depth, 0.1434f, 1e-4f);
  // The aperture rows stay circular all the way round.
  for (int i = 0; i <= 96; ++i) {
    const Vec3& p = b.points[5 * 97 + i];
    EXPECT_NEAR(std::hypot(p.x, p.z), 0.018f, 1e-6f) << i;
  }
  // A corner of the rim stands beyond the circle of 0.101 (the square-ish corner).
  const Vec3& corner = b.points[2 * 97 + 12];  // 45 degrees
  EXPECT_GT(std::hypot(corner.x, corner.z / 0.71f), 0.101f * 1.1f);
  // (1, 1) is a plain circle.
  Brasswork round;
  round.lathe(Transform3D(), plate, Instrument::BLUE_STEEL, 96);
  for (const Vec3& p : std::vector<Vec3>(round.points.begin() + 2 * 97, round.points.begin() + 3 * 97))
    EXPECT_NEAR(std::hypot(p.x, p.z), 0.101f, 1e-6f);
}

TEST(Brasswork, ASweepOverTwoKnotsMakesNineRingsAndFlatCaps) {
  Brasswork b;
  const Vec3 a(0, 0, 0), c(0.2f, 0, 0);
  b.sweep(Transform3D(), {a, c}, {Vec2(0.01f, 0.02f), Vec2(0.01f, 0.02f)}, Vec3(0, 1, 0), Instrument::BRONZE, 1.0f,
          true);
  ASSERT_EQ(b.vertex_count(), 9 * 24 + 2 * 25);
  EXPECT_EQ(b.triangle_count(), 8 * 24 * 2 + 2 * 24);
  // Along x with upright y: A is +z (half-size 0.01) and B is +y (0.02).
  float zmax = 0, ymax = 0;
  for (int v = 0; v < 9 * 24; ++v) {
    zmax = std::max(zmax, b.points[v].z);
    ymax = std::max(ymax, b.points[v].y);
    EXPECT_NEAR(b.uv[v].x, float(v % 24) / 24.0f, 1e-6f);
    EXPECT_NEAR(b.uv[v].y, float(v / 24) / 8.0f, 1e-6f);
  }
  EXPECT_NEAR(zmax, 0.01f, 1e-6f);
  EXPECT_NEAR(ymax, 0.02f, 1e-6f);
  // Each cap: a centre on the end knot and 24 copies of the end ring, all
  // facing along the outward chord, fanned into 24 triangles.
  struct Cap {
    int first;
    Vec3 knot, normal;
  };
  for (const Cap& cap : {Cap{9 * 24, a, Vec3(-1, 0, 0)}, Cap{9 * 24 + 25, c, Vec3(1, 0, 0)}}) {
    EXPECT_TRUE(is_equal_approx(b.points[cap.first], cap.knot, 1e-7f));
    for (int k = 0; k < 25; ++k) {
      EXPECT_TRUE(is_equal_approx(b.normals[cap.first + k], cap.normal, 1e-6f));
      EXPECT_NEAR(b.colors[cap.first + k].r, 0.17f, 1e-6f);
      EXPECT_NEAR(b.points[cap.first + k].x, cap.knot.x, 1e-6f);
    }
  }
  expect_fronts_follow_normals(b);
}

TEST(Brasswork, ASectionOfOneMillimetreTapersTheTubeToAPoint) {
  Brasswork b;
  b.sweep(Transform3D(), {Vec3(0), Vec3(0.05f, 0.01f, 0), Vec3(0.1f, 0, 0)},
          {Vec2(0.001f), Vec2(0.02f), Vec2(0.001f)}, Vec3(0, 1, 0), Instrument::ENAMEL, 0.63f);
  const int rings = 17;
  ASSERT_EQ(b.vertex_count(), rings * 24);
  for (const int ring : {0, rings - 1}) {
    const Vec3 centre = ring == 0 ? Vec3(0) : Vec3(0.1f, 0, 0);
    // A section of 0.001 reaches at most 0.001 * 2^(1/2) out (the squarish corner).
    for (int i = 0; i < 24; ++i) EXPECT_LE(length(b.points[ring * 24 + i] - centre), 0.00142f);
  }
  // The middle swells to its full section, and normals stay unit.
  EXPECT_GT(length(b.points[8 * 24] - Vec3(0.05f, 0.01f, 0)), 0.015f);
  for (const Vec3& n : b.normals) EXPECT_NEAR(length(n), 1.0f, 1e-5f);
}

TEST(Brasswork, TheCastWebJoinsItsLastRowAndSampleToTheFirst) {
  Brasswork b;
  b.cast_web({{0.604f, 0.105f}, {0.541f, 0.173f}, {0.409f, 0.142f}, {0.329f, 0.056f}, {0.416f, 0.025f}, {0.548f, 0.07f}},
             {{0.553f, 0.11f}, {0.502f, 0.148f}, {0.443f, 0.096f}, {0.448f, 0.06f}, {0.501f, 0.078f}});
  ASSERT_EQ(b.vertex_count(), 16 * 96);
  EXPECT_EQ(b.triangle_count(), 16 * 96 * 2);
  // Every edge of the closed surface is shared by exactly two triangles: no seam.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  for (int t = 0; t < b.triangle_count(); ++t)
    for (int k = 0; k < 3; ++k) {
      std::uint32_t u = b.indices[3 * t + k], v = b.indices[3 * t + (k + 1) % 3];
      ++edges[{std::min(u, v), std::max(u, v)}];
    }
  for (const auto& [edge, count] : edges) EXPECT_EQ(count, 2) << edge.first << "-" << edge.second;
  // 0.06 m thick along x, with the flat faces facing out along x.
  float xmin = 1, xmax = -1;
  for (const Vec3& p : b.points) xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
  EXPECT_NEAR(xmax - xmin, 0.06f, 1e-6f);
  EXPECT_GT(b.normals[6 * 96 + 10].x, 0.9f);
  EXPECT_LT(b.normals[14 * 96 + 10].x, -0.9f);
  expect_fronts_follow_normals(b);
  // Outlines listed the other way round give the same outward faces.
  Brasswork reversed;
  reversed.cast_web({{0.548f, 0.07f}, {0.416f, 0.025f}, {0.329f, 0.056f}, {0.409f, 0.142f}, {0.541f, 0.173f}, {0.604f, 0.105f}},
                    {{0.501f, 0.078f}, {0.448f, 0.06f}, {0.443f, 0.096f}, {0.502f, 0.148f}, {0.553f, 0.11f}});
  EXPECT_GT(reversed.normals[6 * 96 + 10].x, 0.9f);
  EXPECT_LT(reversed.normals[14 * 96 + 10].x, -0.9f);
  // The outer rim faces away from the hole.
  const Vec2 hole(0.49f, 0.1f);
  for (const Brasswork* w : {&b, &reversed})
    for (int i = 0; i < 96; i += 8) {
      const int outer = 2 * 96 + i;
      const Vec2 out_dir(w->points[outer].y - hole.x, w->points[outer].z - hole.y);
      EXPECT_GT(glm::dot(Vec2(w->normals[outer].y, w->normals[outer].z), out_dir), 0.0f) << i;
    }
}

TEST(Brasswork, AMarkSpansItsEndsAndItsWidthOnly) {
  Brasswork b;
  b.mark(Vec3(0, 0, 0), Vec3(0.01f, 0, 0), Vec3(0, 1, 0), 0.002f, Instrument::INCISED);
  ASSERT_EQ(b.vertex_count(), 4);
  float xmin = 1, xmax = -1, zmin = 1, zmax = -1;
  for (const Vec3& p : b.points) {
    xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x), zmin = std::min(zmin, p.z), zmax = std::max(zmax, p.z);
    EXPECT_EQ(p.y, 0.0f);
  }
  EXPECT_FLOAT_EQ(xmin, 0.0f);
  EXPECT_FLOAT_EQ(xmax, 0.01f);
  EXPECT_FLOAT_EQ(zmax - zmin, 0.002f);
  for (const Color& c : b.colors) EXPECT_FLOAT_EQ(c.r, 0.25f);
  EXPECT_EQ(b.triangle_count(), 2);
  expect_fronts_follow_normals(b);
}

TEST(Brasswork, InstallAddsOneMeshAsTheLastChildAndKeepsTheBuffers) {
  Node3D parent;
  parent.make_child<Node3D>("Before");
  Brasswork b;
  b.lathe(Transform3D(), {{0.0f, 0.01f, 0.2f}, {0.01f, 0.01f, 0.4f}}, Instrument::BRASS, 8);
  const auto before = b.points;
  auto material = std::make_shared<StandardMaterial>();
  MeshInstance* m = b.install(parent, "Piece", material, 1u << 17);
  ASSERT_EQ(parent.child_count(), 2);
  EXPECT_EQ(parent.child(1), m);
  EXPECT_EQ(m->name(), "Piece");
  EXPECT_EQ(m->layers(), 1u << 17);
  EXPECT_EQ(m->gi_mode(), GiMode::Disabled);
  EXPECT_EQ(m->cast_shadow(), ShadowCasting::On);
  EXPECT_EQ(b.points, before);
  ASSERT_EQ(m->mesh()->surface_count(), 1);
  const Surface* s = m->mesh()->surface(0);
  EXPECT_EQ(s->material, material);
  EXPECT_EQ(s->arrays.positions, b.points);
  EXPECT_EQ(s->arrays.normals, b.normals);
  EXPECT_EQ(s->arrays.uvs, b.uv);
  EXPECT_EQ(s->arrays.uv2s, b.finish_uv);
  EXPECT_EQ(s->arrays.colors, b.colors);
  EXPECT_EQ(s->arrays.indices, b.indices);
  EXPECT_TRUE(s->arrays.tangents.empty());
}

// ---- Lettering and screw heads -------------------------------------------

TEST(InstrumentLettering, TheFontHoldsItsTwentyThreeGlyphs) {
  std::string keys;
  for (const auto& [glyph, strokes] : Instrument::CUTS()) keys += glyph;
  EXPECT_EQ(Instrument::CUTS().size(), 23u);
  for (const char* g : {"A", "B", "D", "E", "I", "L", "N", "O", "R", "V", "X", ".", "\u00b7", "0", "1", "2", "3", "4",
                        "5", "6", "7", "8", "9"})
    EXPECT_TRUE(Instrument::CUTS().count(g)) << g;
}

TEST(InstrumentLettering, ALineSpansItsCellsAndFacesRightCrossUp) {
  struct Case {
    const char* line;
    float height;
    float span;
  };
  const Case cases[] = {{"LONDON", 0.0044f, 0.028914f}, {"E. DORN", 0.0064f, 54.0f * 0.0064f / 7.0f}};
  for (const Case& c : cases) {
    Brasswork b;
    const Vec3 centre(0.1f, 0.2f, 0.3f);
    Instrument::_engrave(b, c.line, centre, Vec3(1, 0, 0), Vec3(0, 1, 0), c.height, Instrument::INCISED);
    // The strokes' ends reach the line's two ends (glyphs start at x 0 and
    // the last ends at x 6 of its cell), half a stroke wide beyond at most.
    float xmin = 1, xmax = -1, ymin = 1, ymax = -1;
    for (const Vec3& p : b.points) {
      xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x), ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
      EXPECT_FLOAT_EQ(p.z, 0.3f);
    }
    const float w = 0.108f * c.height;
    EXPECT_NEAR((xmax - xmin) - w, c.span, w * 0.5f + 1e-6f) << c.line;
    EXPECT_NEAR(0.5f * (xmin + xmax), 0.1f, w) << c.line;
    EXPECT_NEAR(0.5f * (ymin + ymax), 0.2f, w) << c.line;
    for (const Vec3& n : b.normals) EXPECT_EQ(n, Vec3(0, 0, 1)) << c.line;
  }
  // The span of "LONDON" exactly: from the L's left stroke to the N's right one.
  Brasswork b;
  Instrument::_engrave(b, "LONDON", Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0), 0.0044f, Instrument::INCISED);
  // The first mark of L runs up x = 0; the last of N up x = 6 of the sixth cell.
  const float left = 0.5f * (b.points[0].x + b.points[2].x);
  const float right = 0.5f * (b.points[b.vertex_count() - 4].x + b.points[b.vertex_count() - 2].x);
  EXPECT_NEAR(right - left, 0.028914f, 1e-6f);
}

TEST(InstrumentLettering, RepeatedPointsAndSpacesCutNothing) {
  const auto marks = [](const std::string& line) {
    Brasswork b;
    Instrument::_engrave(b, line, Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0), 0.007f, Instrument::INCISED);
    return b;
  };
  EXPECT_EQ(marks("14").vertex_count(), 7 * 4);
  EXPECT_EQ(marks(" ").vertex_count(), 0);
  // "I I": the same glyph one cell further than in "II", and nothing between.
  const Brasswork tight = marks("II"), spaced = marks("I I");
  ASSERT_EQ(tight.vertex_count(), spaced.vertex_count());
  const float step = 0.001f;  // 0.007 / 7
  const int half = tight.vertex_count() / 2;
  for (int v = 0; v < half; ++v) {
    // Centred lines: "II" is 14 units long, "I I" 22.
    EXPECT_NEAR(spaced.points[v].x - tight.points[v].x, -4.0f * step, 1e-6f);
    EXPECT_NEAR(spaced.points[half + v].x - tight.points[half + v].x, 4.0f * step, 1e-6f);
  }
}

TEST(InstrumentScrew, TheSlotFollowsTheTwistAndIsCutIntoTheHead) {
  struct Case {
    float twist;
    Vec3 along;
  };
  const float R = 0.01f;
  const Transform3D pose(Basis(), Vec3(0.1f, 0.2f, 0.3f));
  for (const Case& c : {Case{0.0f, Vec3(1, 0, 0)}, Case{kPiF / 2.0f, Vec3(0, 0, 1)}}) {
    for (const int finish : {Instrument::BRASS, Instrument::BLUE_STEEL, Instrument::SPRING}) {
      Brasswork b;
      Instrument::_screw(b, pose, R, c.twist, finish);
      // The floor is the last mark: four incised vertices 0.105 R below the top.
      const int n = b.vertex_count();
      std::vector<Vec3> floor(b.points.end() - 4, b.points.end());
      for (int v = n - 4; v < n; ++v) {
        EXPECT_EQ(b.finish_uv[v].x, float(Instrument::INCISED));
        EXPECT_NEAR(b.points[v].y, 0.2f + 0.3f * R - 0.105f * R, 1e-7f);
      }
      int incised = 0;
      for (const Vec2& f : b.finish_uv) incised += f.x == float(Instrument::INCISED);
      EXPECT_EQ(incised, 4);
      const Vec3 run = floor[1] - floor[0];
      const Vec3 across = floor[2] - floor[1];
      EXPECT_NEAR(std::abs(glm::dot(normalized(run), c.along)), 1.0f, 1e-5f);
      EXPECT_NEAR(length(across), 0.184f * R, 1e-7f);
      // The head's own finish is on everything else; its top is 0.3 R up.
      float top = -1;
      for (int v = 0; v < n - 4; ++v) {
        EXPECT_EQ(b.finish_uv[v].x, float(finish));
        top = std::max(top, b.points[v].y);
      }
      EXPECT_NEAR(top, 0.2f + 0.3f * R, 1e-7f);
      expect_fronts_follow_normals(b);
    }
  }
}

TEST(InstrumentScrew, TheAxisTransformPicksItsSideAxis) {
  const Transform3D up = Instrument::_axis_transform(Vec3(1, 2, 3), Vec3(0, 1, 0));
  EXPECT_EQ(up.origin, Vec3(1, 2, 3));
  EXPECT_EQ(up.basis.cols[0], Vec3(1, 0, 0));
  EXPECT_EQ(up.basis.cols[2], Vec3(0, 0, 1));
  const Transform3D side = Instrument::_axis_transform(Vec3(0), Vec3(-1, 0, 0));
  EXPECT_EQ(side.basis.cols[0], Vec3(0, 1, 0));
  EXPECT_TRUE(is_equal_approx(side.basis.cols[2], Vec3(0, 0, 1)));
}

}  // namespace
}  // namespace orv::shell
