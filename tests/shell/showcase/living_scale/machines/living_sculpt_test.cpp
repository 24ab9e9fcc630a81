// The cell machines' two sculpting builders: the canyon's smoothed shapes
// (grids, ovals, tubes, membrane sheets) and the gallery's swept tubes,
// crystals and pearls with their own normals and motion roles.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/render/mesh.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

using Gallery = NanomachineGallery;

// The mesh must hold a surface. One whose only ring drew no triangles has none, so surface(0) has
// nothing to give for it.
SurfaceArrays arrays_of(const std::shared_ptr<Mesh>& mesh) { return mesh->surface(0)->arrays; }

// Gives points from + step * i, so the last one stands at from + step * (points - 1), not at from
// + step * points. Zero points give an empty path.
std::vector<Vec3> line(const Vec3& from, const Vec3& step, int points) {
  std::vector<Vec3> out;
  for (int i = 0; i < points; ++i) out.push_back(from + step * static_cast<float>(i));
  return out;
}

// A quarter circle in the xz plane, closed back onto its start when asked.
std::vector<Vec3> ring_path(int points, bool closed) {
  std::vector<Vec3> out;
  // A closed path spends its last point on repeating the first. With 9 points n is 8, and i % n
  // takes point 8 back to angle 0, so both ends are computed from the same numbers and match
  // exactly.
  const int n = closed ? points - 1 : points;
  for (int i = 0; i < points; ++i) {
    // The open arc stops one step short of 90 degrees: with 7 points the last stands at 6/7 of it,
    // about 77 degrees. The closed path goes all the way round, in steps of 45 degrees for 9
    // points.
    const float a = 6.2831853f * static_cast<float>(i % n) / static_cast<float>(n) * (closed ? 1.0f : 0.25f);
    // Only the open path climbs, 0.2 per point. A closed one has to stay level, or its last point
    // would miss its first.
    out.emplace_back(std::cos(a), 0.2f * static_cast<float>(closed ? 0 : i), std::sin(a));
  }
  return out;
}

TEST(SculptShapes, VertexAndTriangleCountsOfEveryShape) {
  for (int level = 0; level <= 5; ++level) {
    SCOPED_TRACE(level);
    const auto ico = FrameMath::_icosphere(level);
    // Shifting by 2 * level gives 4^level, because each subdivision splits every triangle into
    // four. Level 3 has 10 * 64 + 2 = 642 vertices and 20 * 64 = 1280 triangles, the numbers the
    // oval case below relies on.
    const int expected = 10 * (1 << (2 * level)) + 2;
    EXPECT_EQ(static_cast<int>(ico.directions.size()), expected);
    EXPECT_EQ(static_cast<int>(ico.triangles.size()) / 3, 20 * (1 << (2 * level)));
  }
  // The order is binding: callers draw numbers per face and edge in it.
  const auto one = FrameMath::_icosphere(1);
  // Corners keep indices 0 to 11 and midpoints are numbered from 12 as edges are met. Face 0-11-5
  // makes 12 on 0-11, 13 on 11-5 and 14 on 5-0, then lists its three corner triangles and the
  // middle one last.
  EXPECT_EQ(std::vector<int>(one.triangles.begin(), one.triangles.begin() + 12),
            (std::vector<int>{0, 12, 14, 11, 13, 12, 5, 14, 13, 12, 13, 14}));
  EXPECT_TRUE(is_equal_approx(one.directions[12], glm::normalize(one.directions[0] + one.directions[11])));
  // Each original face yields four triangles, 12 indices, so 12 * 3 is where face 3 begins and + 1
  // is the midpoint on its first edge.
  EXPECT_EQ(one.triangles[12 * 3 + 1], 18);  // face 3 reuses the midpoint face 2 made on edge 0-7
  const Color clay = pigment(0x884422);
  struct Case {
    const char* what;
    std::function<void(Sculpt&)> build;
    int vertices, triangles;
  };
  // A grid has (5 + 1) * (3 + 1) = 24 vertices and 5 * 3 * 2 = 30 triangles. A tube has 7 * 5 = 35
  // vertices and 6 * 5 * 2 = 60 triangles: no caps, and no repeated seam vertex.
  const Case cases[] = {
      {"grid 5 x 3",
       [&](Sculpt& s) {
         s.grid(
             5, 3, [](float u, float v) { return Vec3(u, v, 0); }, clay);
       },
       24, 30},
      {"oval level 3", [&](Sculpt& s) { s.oval(Vec3(0), Vec3(1), 3, clay); }, 642, 1280},
      {"tube of 7 points, 5 sides", [&](Sculpt& s) { s.tube(ring_path(7, false), 0.1f, 5, clay); }, 35, 60},
      {"one-point tube", [&](Sculpt& s) { s.tube({Vec3(1, 2, 3)}, 0.1f, 6, clay); }, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sculpt s;
    c.build(s);
    // The builder counts what it emitted, so the lone ring still reports 6 here although its mesh
    // ends up with no vertices.
    EXPECT_EQ(s.count, c.vertices);
    const auto mesh = s.mesh();
    ASSERT_TRUE(mesh);
    // A lone ring has nothing to draw: its mesh holds no surface.
    EXPECT_EQ(mesh->vertex_count(), c.triangles > 0 ? c.vertices : 0);
    EXPECT_EQ(mesh->triangle_count(), c.triangles);
  }
  struct GalleryCase {
    const char* what;
    std::function<void(Gallery::Sculpt&)> build;
    int vertices, triangles;
  };
  // The open sweep adds two cap centres: 6 * 10 + 2 = 62 vertices, 5 * 10 * 2 + 2 * 10 = 120
  // triangles. The closed one drops the repeated point and has no caps: 8 * 7 = 56 and 8 * 7 * 2 =
  // 112. The crystal shares no vertices, hence 12 * 3 = 36.
  const GalleryCase gallery[] = {
      {"open sweep of 6 points, 10 sides",
       [&](Gallery::Sculpt& g) { g.sweep(ring_path(6, false), Vec3(0, 1, 0), 0.1f, 0.1f, clay); }, 62, 120},
      {"closed sweep of 9 points, 7 sides",
       [&](Gallery::Sculpt& g) { g.sweep(ring_path(9, true), Vec3(0, 1, 0), 0.1f, 0.1f, clay, 7); }, 56, 112},
      {"crystal", [&](Gallery::Sculpt& g) { g.crystal(Vec3(0), Vec3(1, 2, 1), clay, clay); }, 36, 12},
      {"pearl", [&](Gallery::Sculpt& g) { Gallery::_cargo_pearl(g, Vec3(0), Vec3(1, 2, 3), clay); }, 14, 24},
  };
  for (const GalleryCase& c : gallery) {
    SCOPED_TRACE(c.what);
    Gallery::Sculpt g;
    c.build(g);
    EXPECT_EQ(g.count, c.vertices);
    const auto mesh = g.mesh();
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertex_count(), c.vertices);
    EXPECT_EQ(mesh->triangle_count(), c.triangles);
  }
}

TEST(SculptShapes, GridRunsRowsOuterWithUvFromCornerToCorner) {
  Sculpt s;
  s.grid(
      4, 2, [](float u, float v) { return Vec3(u * 4, v * 2, 0); }, pigment(0xffffff));
  const auto mesh = s.mesh();
  const SurfaceArrays a = arrays_of(mesh);
  EXPECT_EQ(a.uvs.front(), Vec2(0, 0));
  EXPECT_EQ(a.uvs.back(), Vec2(1, 1));
  EXPECT_EQ(a.positions[5], Vec3(0, 1, 0));  // row 1 starts after the five of row 0
  // quad(k, k + 1, k + cols + 1, k + cols + 2) of the first cell.
  const std::vector<std::uint32_t> first(a.indices.begin(), a.indices.begin() + 6);
  // With k = 0 and 4 columns the cell's corners are 0, 1, 5 and 6, and its two triangles share the
  // diagonal from 1 to 5.
  EXPECT_EQ(first, (std::vector<std::uint32_t>{0, 1, 5, 5, 1, 6}));
  // Clockwise seen from -z: the sheet's normals face -z.
  for (const Vec3& n : a.normals) EXPECT_NEAR(n.z, -1.0f, 1e-6f);
}

TEST(SculptShapes, PlainOvalLiesOnItsEllipsoidAndFacesOut) {
  Sculpt s;
  const Vec3 centre(1, -2, 0.5f), size(0.3f, 0.2f, 0.5f);
  const Color teal = pigment(0x336699);
  s.oval(centre, size, 3, teal);
  const auto mesh = s.mesh();
  const SurfaceArrays a = arrays_of(mesh);
  ASSERT_EQ(a.vertex_count(), 642);
  for (int i = 0; i < a.vertex_count(); ++i) {
    // Undoing the centre and dividing by the size maps the ellipsoid onto the unit sphere, so one
    // length check serves all three radii.
    const Vec3 unit = (a.positions[i] - centre) / size;
    ASSERT_NEAR(glm::length(unit), 1.0f, 1e-5f) << i;
    ASSERT_GT(glm::dot(a.normals[i], unit), 0.5f) << i;
    ASSERT_EQ(a.uvs[i], Vec2(0.0f));
    ASSERT_TRUE(a.colors[i].is_equal_approx(teal.srgb_to_linear()));
  }
  EXPECT_TRUE(a.custom[0].data.empty());
  EXPECT_TRUE(a.uv2s.empty());
  // A positive cut swells where x and y share a sign.
  Sculpt cut;
  cut.oval(Vec3(0), Vec3(1), 2, teal, 0.5f);
  const SurfaceArrays c = arrays_of(cut.mesh());
  const auto ico = FrameMath::_icosphere(2);
  // The oval emits its vertices in the icosphere's order, which is what lets vertex i be compared
  // with direction i.
  for (std::size_t i = 0; i < ico.directions.size(); ++i) {
    const Vec3 n = ico.directions[i];
    // With cut 0.5 a point on the z axis shrinks to 1 - 0.35 = 0.65, while one midway between +x
    // and +y grows to 1.25.
    ASSERT_NEAR(glm::length(c.positions[i]), 1 + 0.5f * (n.x * n.y - 0.7f * n.z * n.z), 1e-5f) << i;
  }
}

TEST(SculptShapes, StoredColoursAreLinearLight) {
  Sculpt s;
  s.vertex(Vec3(0), Vec2(0), pigment(0xffd78d));
  s.vertex(Vec3(1, 0, 0), Vec2(0), pigment(0xffd78d).darkened(0.5f));
  s.vertex(Vec3(0, 1, 0), Vec2(0), pigment(0xffd78d));
  // Adding vertices makes no triangle by itself; the indices are given by hand so that the mesh
  // has a surface to read.
  s.st.add_index(0);
  s.st.add_index(1);
  s.st.add_index(2);
  const SurfaceArrays a = arrays_of(s.mesh());
  EXPECT_NEAR(a.colors[0].r, 1.0f, 1e-5f);
  // 0xd7 is 215 / 255 = 0.843 in sRGB, which is about 0.68 in linear light.
  EXPECT_NEAR(a.colors[0].g, 0.68f, 0.005f);
  EXPECT_NEAR(a.colors[0].b, 0.27f, 0.005f);
  EXPECT_FLOAT_EQ(a.colors[0].a, 1.0f);
  // Darkening acts on the sRGB value before the conversion.
  EXPECT_NEAR(a.colors[1].r, srgb_to_linear(0.5f), 1e-5f);
}

TEST(SculptShapes, AlongAZeroAxisIsTheBasisForUp) {
  const Basis up = FrameMath::along(Vec3(0.0f));
  EXPECT_TRUE(is_equal_approx(up[0], Vec3(0, 0, -1)));
  EXPECT_TRUE(is_equal_approx(up[1], Vec3(0, 1, 0)));
  EXPECT_TRUE(is_equal_approx(up[2], Vec3(1, 0, 0)));
  for (const Vec3& axis : {Vec3(0.3f, -2, 0.1f), Vec3(1, 0.1f, 0), Vec3(0, 0, -4)}) {
    const Basis b = FrameMath::along(axis);
    EXPECT_TRUE(b.is_orthonormal());
    // A positive determinant rules out a mirrored frame, which would turn the winding of anything
    // built on it.
    EXPECT_GT(b.determinant(), 0.0f);
    EXPECT_TRUE(is_equal_approx(b[1], glm::normalize(axis)));
  }
}

TEST(SculptShapes, TubeRingsFaceOutCarryTheirUvAndDoNotTwist) {
  const auto path = ring_path(9, false);
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip);
    Sculpt s;
    s.tube(path, 0.05f, 8, pigment(0xffffff), flip);
    const SurfaceArrays a = arrays_of(s.mesh());
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 8; ++j) {
        const int k = i * 8 + j;
        const float outward = glm::dot(a.normals[k], glm::normalize(a.positions[k] - path[i]));
        ASSERT_GT(flip ? -outward : outward, 0.9f) << k;
        ASSERT_EQ(a.uvs[k], Vec2(0.5f, 0.45f));
      }
  }
  // A straight tube along +z starts its ring on along(z)'s x column.
  Sculpt straight;
  // The uv runs from the first pair to the second along the rings. Ring 1 of three, starting at
  // vertex 4, is halfway and gets (0.5, 0.25); ring 2 ends at vertex 11 with the full (1, 0.5).
  straight.tube(line(Vec3(0), Vec3(0, 0, 1), 3), 2.0f, 4, pigment(0xffffff), false, Vec2(0, 0), Vec2(1, 0.5f));
  const SurfaceArrays a = arrays_of(straight.mesh());
  EXPECT_TRUE(is_equal_approx(a.positions[0], Vec3(-2, 0, 0)));
  EXPECT_TRUE(is_equal_approx(a.positions[8], Vec3(-2, 0, 2)));
  EXPECT_EQ(a.uvs[4], Vec2(0.5f, 0.25f));
  EXPECT_EQ(a.uvs[11], Vec2(1, 0.5f));
  // Carried along a bend, a ring turns no more than the path does, even
  // where a fresh frame would flip its reference axis.
  std::vector<Vec3> climb;
  for (int i = 0; i < 9; ++i) {
    // The path turns from +y at its start to -z at its end, in steps of 11.25 degrees, so it
    // passes from vertical to horizontal.
    const float a = 1.5707963f * static_cast<float>(i) / 8;
    climb.emplace_back(0, std::sin(a), std::cos(a));
  }
  Sculpt bent;
  bent.tube(climb, 1.0f, 4, pigment(0xffffff));
  const auto side = [&](int i) { return bent.st.vertices()[static_cast<std::size_t>(i * 4)].position - climb[i]; };
  // The tangent is taken between both neighbours, clamped at the ends. The first and last axis
  // steps are therefore only about 5.6 degrees, half of the inner ones, and the limit below is
  // tighter there.
  const auto axis = [&](int i) { return glm::normalize(climb[std::min(i + 1, 8)] - climb[std::max(i - 1, 0)]); };
  for (int i = 1; i < 9; ++i) {
    ASSERT_NEAR(glm::dot(side(i), axis(i)), 0.0f, 1e-5f) << i;
    ASSERT_LE(angle_between(side(i), side(i - 1)), angle_between(axis(i), axis(i - 1)) + 1e-4f) << i;
  }
}

TEST(ERSurfaceChannels, PlainVerticesCarryTheEmptyMembrane) {
  ERSurface s;
  s.tube(line(Vec3(0), Vec3(0, 0.1f, 0), 3), 0.01f, 4, pigment(0x808080));
  s.oval(Vec3(1, 0, 0), Vec3(0.1f), 0, pigment(0x808080));
  // The tube gives 3 * 4 = 12 vertices and the level 0 oval another 12, so the sheet starts at 24.
  // Vertices 24 and 25 are membrane, 26 is plain.
  const int sheet = s.count;
  s.membrane(Vec3(2, 0, 0), Vec2(0.25f, 0.75f), pigment(0x808080), Vec3(0, 0, 1), 0.6f, Vec2(0.3f, 0.4f));
  s.membrane(Vec3(2, 1, 0), Vec2(0), pigment(0x808080), Vec3(0, 0, 1), 0.6f, Vec2(0.3f, 0.4f));
  s.vertex(Vec3(3, 0, 0), Vec2(0), pigment(0x808080));
  s.tri(sheet, sheet + 1, sheet + 2, false);
  // The flip swaps the last two corners. Passing them already swapped brings back the same order,
  // so both calls must store 24, 25, 26.
  s.tri(sheet, sheet + 2, sheet + 1, true);
  const std::vector<std::uint32_t> tail(s.st.indices().end() - 6, s.st.indices().end());
  EXPECT_EQ(tail, (std::vector<std::uint32_t>{24, 25, 26, 24, 25, 26}));
  const SurfaceArrays a = arrays_of(s.mesh());
  ASSERT_EQ(a.custom[0].components, 4);
  const auto custom = [&](int v) {
    // The channel is a flat float array with four values per vertex: vertex 24 begins at float 96.
    const float* c = &a.custom[0].data[static_cast<std::size_t>(v) * 4];
    return Vec4(c[0], c[1], c[2], c[3]);
  };
  for (int v = 0; v < a.vertex_count(); ++v) {
    const bool membrane = v == sheet || v == sheet + 1;
    ASSERT_EQ(custom(v), membrane ? Vec4(0, 0, 1, 0.6f) : Vec4(0.0f)) << v;
    ASSERT_EQ(a.uv2s[v], membrane ? Vec2(0.3f, 0.4f) : Vec2(0, 1)) << v;
  }
  EXPECT_EQ(a.uvs[sheet], Vec2(0.25f, 0.75f));
}

// Holds only for rings of exactly `sides` vertices with no repeated seam, stored from vertex 0. By
// default it measures the ring's first vertex, the one on the guide.
float ring_radius(const SurfaceArrays& a, const std::vector<Vec3>& path, int ring, int sides, int j = 0) {
  return glm::length(a.positions[static_cast<std::size_t>(ring * sides + j)] - path[ring]);
}

TEST(GallerySweep, StraightSweepStartsOnItsGuideWithOutwardNormals) {
  Gallery::Sculpt g;
  // The motion must be set before sweeping, since the sweep writes it into the uv of its vertices.
  g.motion = Vec2(Gallery::FEED, 3);
  const auto path = line(Vec3(0.5f, 0, 0), Vec3(0, 0.25f, 0), 5);
  g.sweep(path, Vec3(1, 0, 0), 0.2f, 0.1f, pigment(0xffffff), 8);
  const SurfaceArrays a = arrays_of(g.mesh());
  EXPECT_TRUE(is_equal_approx(a.positions[0], path[0] + Vec3(0.2f, 0, 0)));
  EXPECT_TRUE(is_equal_approx(a.normals[0], Vec3(1, 0, 0)));
  for (int v = 0; v < 40; ++v) {
    // The path runs straight up at x = 0.5, so taking away the axis point at the vertex's own
    // height leaves the pure outward spoke.
    const Vec3 out = a.positions[v] - Vec3(0.5f, a.positions[v].y, 0);
    ASSERT_GT(glm::dot(a.normals[v], out), 0.0f) << v;
    ASSERT_EQ(a.uvs[v], Vec2(Gallery::FEED, 3));
    // Integer division turns a vertex into its ring: vertex 17 is in ring 2 of 0 to 4, so its x is
    // 0.5.
    ASSERT_FLOAT_EQ(a.uv2s[v].x, static_cast<float>(v / 8) / 4) << v;
    ASSERT_FLOAT_EQ(a.uv2s[v].y, path[v / 8].y) << v;  // the default pin
  }
  // Caps: centre vertices after the rings, facing away from the path.
  EXPECT_EQ(a.positions[40], path[0]);
  EXPECT_TRUE(is_equal_approx(a.normals[40], Vec3(0, -1, 0)));
  EXPECT_EQ(a.positions[41], path[4]);
  EXPECT_TRUE(is_equal_approx(a.normals[41], Vec3(0, 1, 0)));
  EXPECT_FLOAT_EQ(a.uv2s[41].x, 1.0f);
  // Every triangle's front face (clockwise) faces its vertices' normals.
  for (std::size_t t = 0; t < a.indices.size(); t += 3) {
    const Vec3 &p0 = a.positions[a.indices[t]], &p1 = a.positions[a.indices[t + 1]],
               &p2 = a.positions[a.indices[t + 2]];
    // The second edge comes first in the cross product, so a clockwise triangle gives a vector
    // toward the viewer.
    const Vec3 front = glm::cross(p2 - p0, p1 - p0);
    const Vec3 normals = a.normals[a.indices[t]] + a.normals[a.indices[t + 1]] + a.normals[a.indices[t + 2]];
    ASSERT_GT(glm::dot(front, normals), 0.0f) << t / 3;
  }
}

TEST(GallerySweep, ClosedPathJoinsItsLastRingToItsFirst) {
  Gallery::Sculpt g;
  const auto path = ring_path(9, true);
  g.sweep(path, Vec3(0, 1, 0), 0.1f, 0.1f, pigment(0xffffff), 6, 1.0f, 0.0f, 0.0f);
  const SurfaceArrays a = arrays_of(g.mesh());
  ASSERT_EQ(a.vertex_count(), 48);
  // Ring 7's strip closes onto ring 0.
  const std::vector<std::uint32_t> last_strip(a.indices.end() - 36, a.indices.end() - 30);
  // Ring 7 starts at 7 * 6 = 42. Its partner vertices are 0 and 1 rather than 48 and 49, which do
  // not exist.
  EXPECT_EQ(last_strip, (std::vector<std::uint32_t>{42, 0, 43, 43, 0, 1}));
  for (const Vec2& row_pin : a.uv2s) EXPECT_EQ(row_pin.y, 0.0f);
}

TEST(GallerySweep, AGuideAlongThePathFallsBackToUpOrRight) {
  struct Case {
    // The expected offset is the fallback with its part along the path removed. Step (0.5, 1, 0)
    // has t.y = 0.89, so right becomes (0.8, -0.4, 0), parallel to (1, -0.5, 0). Step (1, 0.7, 0)
    // has t.y = 0.57, so up leans to (-0.7, 1, 0).
    Vec3 step, guide, first_offset;
  };
  // Near vertical (|t.y| >= 0.8) the fallback is right, else up.
  for (const Case& c :
       {Case{Vec3(0, 1, 0), Vec3(0, 1, 0), Vec3(1, 0, 0)}, Case{Vec3(0.5f, 1, 0), Vec3(0.5f, 1, 0), Vec3(1, -0.5f, 0)},
        Case{Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)},
        Case{Vec3(1, 0.7f, 0), Vec3(1, 0.7f, 0), Vec3(-0.7f, 1, 0)}}) {
    SCOPED_TRACE(testing::Message() << c.step.x << "," << c.step.y);
    Gallery::Sculpt g;
    const auto path = line(Vec3(0), c.step, 3);
    g.sweep(path, c.guide, 1.0f, 1.0f, pigment(0xffffff), 4);
    // The path starts at the origin and the radius is 1, so the first vertex is itself the unit
    // offset.
    EXPECT_TRUE(is_equal_approx(g.st.vertices()[0].position, glm::normalize(c.first_offset), 1e-5f));
  }
}

TEST(GallerySweep, RoleShapesTheRadii) {
  const auto path = line(Vec3(0.1f, 0.2f, 0.3f), Vec3(0, 0, 0.05f), 33);
  // The phase comes from the path's first point, here 3.53 + 4.74 + 17.73 = 26. A start at the
  // origin would give 0 and hide the sine terms.
  const float phase = glm::dot(path[0], Vec3(35.3f, 23.7f, 59.1f));
  Gallery::Sculpt gel;
  gel.motion = Vec2(Gallery::HYDROGEL, 0);
  gel.sweep(path, Vec3(1, 0, 0), 0.01f, 0.01f, pigment(0xffffff), 10, 0.3f, 0.7f);
  const SurfaceArrays a = arrays_of(gel.mesh());
  // Factors for rings 29 to 32, the last four of 33: the gel swells to 1.64 and then closes to
  // 0.23. The phase scales them all by about 1.04.
  const float expected[] = {1.25f, 1.64f, 1.32f, 0.23f};
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 10; j += 3)
      EXPECT_NEAR(ring_radius(a, path, 29 + k, 10, j), 0.01f * expected[k] * (0.91f + 0.17f * std::sin(phase)), 1e-6f)
          << k << " " << j;
  Gallery::Sculpt scaffold;
  scaffold.motion = Vec2(Gallery::SCAFFOLD, 0);
  scaffold.sweep(path, Vec3(1, 0, 0), 0.01f, 0.01f, pigment(0xffffff), 10);
  const SurfaceArrays s = arrays_of(scaffold.mesh());
  const float lumps = 1 + 0.13f * std::sin(phase) + 0.11f * std::cos(phase);
  // The scaffold's first ring is nearly shut: sqrt(0.015) is about 0.12 of the radius, and the
  // lumps raise that by some 17 percent.
  EXPECT_NEAR(ring_radius(s, path, 0, 10), 0.01f * std::sqrt(0.015f) * lumps, 1e-6f);
  Gallery::Sculpt still;
  still.sweep(path, Vec3(1, 0, 0), 0.01f, 0.01f, pigment(0xffffff), 10, 0.5f);
  const SurfaceArrays t = arrays_of(still.mesh());
  // With no role set, the radius just runs linearly down to the 0.5 taper: ring 16 of 32 is
  // halfway, at 0.75.
  EXPECT_NEAR(ring_radius(t, path, 16, 10), 0.01f * 0.75f, 1e-6f);
  EXPECT_NEAR(ring_radius(t, path, 32, 10), 0.005f, 1e-6f);
}

TEST(GallerySweep, CrystalFacetsAndPearlNormals) {
  Gallery::Sculpt g;
  const Color tint = pigment(0x224466), gold = pigment(0xffd78d);
  g.crystal(Vec3(1, 0, 0), Vec3(0.5f, 1, 0.5f), tint, gold, 7.0f);
  const SurfaceArrays a = arrays_of(g.mesh());
  for (int v = 0; v < 36; ++v) {
    // Each of the six sectors owns 6 consecutive vertices, two triangles, so the second colour
    // falls on vertices 6 to 11 alone.
    const bool sector_one = v / 6 == 1;
    ASSERT_TRUE(a.colors[v].is_equal_approx((sector_one ? gold : tint).srgb_to_linear())) << v;
    ASSERT_EQ(a.uv2s[v], Vec2(0.5f, 7.0f));
    ASSERT_GT(glm::dot(a.normals[v], a.positions[v] - Vec3(1, 0, 0)), 0.0f) << v;
    // v / 3 * 3 is the first vertex of v's triangle, for example 6 for v = 7. Exact equality can
    // hold because no corner is shared between facets.
    ASSERT_EQ(a.normals[v], a.normals[v / 3 * 3]) << v;  // flat facets
  }
  Gallery::Sculpt p;
  const Vec3 radii(1, 2, 3);
  Gallery::_cargo_pearl(p, Vec3(0), radii, tint, 2.5f);
  const SurfaceArrays b = arrays_of(p.mesh());
  EXPECT_EQ(b.positions.front(), Vec3(0, 2, 0));
  EXPECT_EQ(b.positions.back(), Vec3(0, -2, 0));
  for (int v = 0; v < b.vertex_count(); ++v) {
    const Vec3 m = b.positions[v] / radii;
    ASSERT_NEAR(glm::length(m), 1.0f, 1e-5f);
    // An ellipsoid's normal divides by the radii a second time. Where m is (0.71, 0.71, 0) it
    // points along (0.71, 0.35, 0), toward the short x axis, and not along the position (0.71,
    // 1.41, 0).
    ASSERT_TRUE(is_equal_approx(b.normals[v], glm::normalize(m / radii), 1e-5f)) << v;
    ASSERT_EQ(b.uv2s[v], Vec2(0.0f, 2.5f));
  }
}

TEST(GallerySweep, DomainBowsTowardItsBend) {
  Gallery::Sculpt g;
  const Vec3 tail(0, 0, 0), bend(0.5f, 1, 0), head(1, 0, 0);
  Gallery::_domain(g, tail, bend, head, 0.05f, pigment(0xffffff));
  // 13 rings of 9 sides and two caps.
  ASSERT_EQ(g.count, 13 * 9 + 2);
  // Both handles go 78 percent of the way to the bend, and 12 segments make 13 points, so path[6]
  // is the middle. The bow reaches 0.585 there, well short of the bend's height of 1.
  const auto path = Gallery::curve(tail, tail + (bend - tail) * 0.78f, head + (bend - head) * 0.78f, head, 12);
  EXPECT_NEAR(path[6].y, 0.585f, 1e-5f);  // (3 * 0.78 + 3 * 0.78) / 8 at the middle
  // Vertex 117 is the first one after the rings, the centre of the starting cap, and it lies on
  // the tail itself.
  EXPECT_EQ(g.st.vertices()[13 * 9].position, tail);
  EXPECT_TRUE(is_equal_approx(Gallery::polar(0.5f, 2, 3), Vec3(2 * std::cos(0.5f), 3, 2 * std::sin(0.5f))));
}

}  // namespace
}  // namespace orv::shell
