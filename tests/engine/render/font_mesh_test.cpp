/*
 * Checks the path from a glyph's outline loops to an extruded text mesh, using the package's
 * regular font. The first test nests the loops into regions and checks their winding; the second
 * predicts an O's triangle and vertex counts from such regions; the last compares the horizontal
 * extents of lines with different spacing and alignment. Meshes are measured through faces_of,
 * which sorts triangles by normal and also checks their winding. The 0.01 pixel size set in
 * options turns font pixels into mesh units.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/file_io.h"
#include "engine/math/polygon.h"
#include "engine/render/font_mesh.h"

using namespace orv;

namespace {

// A failed load is recorded here without stopping the test, as ASSERT cannot be used in a function
// that returns a value; callers assert the pointer before using it.
std::shared_ptr<Font> regular() {
  std::shared_ptr<Font> f;
  EXPECT_EQ(Font::load(fs::join(ORVANE_PACKAGE_DIR, FontLibrary::kRegularPath), f), Error::Ok);
  return f;
}

TextMeshOptions options(float size, float curve_step, float depth, TextAlign align = TextAlign::Center) {
  TextMeshOptions o;
  o.font_size = size;
  o.pixel_size = 0.01f;
  o.curve_step = curve_step;
  o.depth = depth;
  o.align = align;
  return o;
}

struct Faces {
  int front = 0, back = 0, walls = 0;
  float front_area = 0.0f;
  // The limits start inverted, so a mesh without vertices keeps min_x above max_x.
  float min_x = 1e9f, max_x = -1e9f;
};

Faces faces_of(const SurfaceArrays& a) {
  Faces f;
  for (std::size_t t = 0; t + 2 < a.indices.size(); t += 3) {
    const Vec3 &p0 = a.positions[a.indices[t]], &p1 = a.positions[a.indices[t + 1]], &p2 = a.positions[a.indices[t + 2]];
    const Vec3 n = a.normals[a.indices[t]];
    // With p0 (0,0), p1 (0,1), p2 (1,0), clockwise seen from +z, this gives (0,0,1); half its
    // length is the area, 0.5. A degenerate triangle gives zero and passes.
    const Vec3 wound = glm::cross(p2 - p0, p1 - p0);  // clockwise fronts
    EXPECT_GE(glm::dot(wound, n), -1e-9f) << "triangle " << t / 3 << " faces away from its normal";
    if (n.z > 0.99f) ++f.front, f.front_area += 0.5f * glm::length(wound);
    else if (n.z < -0.99f) ++f.back;
    else ++f.walls;
  }
  for (const Vec3& p : a.positions) f.min_x = std::min(f.min_x, p.x), f.max_x = std::max(f.max_x, p.x);
  return f;
}

}  // namespace

TEST(FontOutlines, LoopsNestIntoRegionsWithHoles) {
  auto font = regular();
  ASSERT_TRUE(font);
  struct Case {
    char32_t c;
    int regions;
    int holes;
  };
  // The dot of an i is a region of its own, and a space has no regions at all.
  const Case cases[] = {{U'O', 1, 1}, {U'B', 1, 2}, {U'i', 2, 0}, {U'l', 1, 0}, {U'8', 1, 2}, {U' ', 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, char(c.c)));
    const auto loops = font->glyph_outline(font->glyph_index(c.c), 112, 1.75f);
    const auto regions = glyph_regions(loops);
    EXPECT_EQ(int(regions.size()), c.regions);
    int holes = 0;
    for (const GlyphRegion& r : regions) {
      holes += int(r.holes.size());
      EXPECT_FALSE(is_polygon_clockwise(r.outer));
      for (const auto& h : r.holes) {
        EXPECT_TRUE(is_polygon_clockwise(h));
        EXPECT_TRUE(point_in_polygon(h[0], r.outer));
      }
    }
    EXPECT_EQ(holes, c.holes);
  }
  // A finer curve step cuts the curves into more pieces; the outline stays in the em box.
  const std::uint32_t o = font->glyph_index(U'O');
  const auto coarse = font->glyph_outline(o, 112, 8.0f), fine = font->glyph_outline(o, 112, 0.5f);
  ASSERT_EQ(coarse.size(), 2u);
  ASSERT_EQ(fine.size(), 2u);
  EXPECT_GT(fine[0].size(), 2 * coarse[0].size());
  for (const Vec2& p : fine[0]) EXPECT_TRUE(p.x > -5 && p.x < 112 && p.y > -30 && p.y < 112) << p.x << " " << p.y;
}

TEST(TextMesh, GlyphsAreExtrudedWithTheirHolesOpen) {
  auto font = regular();
  ASSERT_TRUE(font);
  const TextMeshOptions opt = options(112, 1.75f, 0.04f);
  SurfaceArrays mesh;
  ASSERT_EQ(text_mesh_arrays(*font, "O", opt, mesh), Error::Ok);
  // Asserted before faces_of, which indexes the arrays with no bounds checks of its own.
  ASSERT_EQ(mesh.validate(PrimitiveType::Triangles), Error::Ok);
  const Faces f = faces_of(mesh);

  // Size and curve step must equal those in opt, or the point counts below would not match the
  // mesh.
  const auto regions = glyph_regions(font->glyph_outline(font->glyph_index(U'O'), 112, 1.75f));
  ASSERT_EQ(regions.size(), 1u);
  ASSERT_EQ(regions[0].holes.size(), 1u);
  const std::vector<Vec2>& outer = regions[0].outer;
  const std::vector<Vec2>& hole = regions[0].holes[0];
  const int points = int(outer.size() + hole.size());
  // The bridge repeats two points, and n corners make n - 2 triangles: 20 outer and 12 hole points
  // give 34 corners and 32 triangles.
  EXPECT_EQ(f.front, points + 2 - 2);  // bridged ear clipping of a ring
  EXPECT_EQ(f.back, f.front);
  // A closed loop has as many edges as points, and each edge becomes a wall of two triangles.
  EXPECT_EQ(f.walls, 2 * points);
  // The front face covers the ring, not its counter.
  const float ring = (std::abs(polygon_signed_area2(outer)) - std::abs(polygon_signed_area2(hole))) / 2.0f;
  // Areas scale by the pixel size squared, 0.01 * 0.01 = 1e-4; the tolerance is a thousandth of
  // the area.
  EXPECT_NEAR(f.front_area, ring * 1e-4f, 1e-3f * ring * 1e-4f);
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    const Vec3& n = mesh.normals[i];
    if (std::abs(n.z) > 0.99f) {
      // Half the 0.04 depth lies either side of z = 0.
      EXPECT_FLOAT_EQ(mesh.positions[i].z, 0.02f * n.z);
    }
  }
  // The counter's walls face into it: toward the middle of the glyph.
  Vec2 centre(0.0f);
  for (const Vec3& p : mesh.positions) centre += Vec2(p) / float(mesh.positions.size());
  int inward = 0, outward = 0;
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    if (std::abs(mesh.normals[i].z) > 0.01f) continue;
    const float facing = glm::dot(Vec2(mesh.normals[i]), Vec2(mesh.positions[i]) - centre);
    (facing < 0 ? inward : outward)++;
  }
  // Each wall has four vertices of its own, so a hole of 12 points gives 48.
  EXPECT_EQ(inward, 4 * int(hole.size()));
  EXPECT_EQ(outward, 4 * int(outer.size()));
}

TEST(TextMesh, LinesAreAlignedAndSpaced) {
  auto font = regular();
  ASSERT_TRUE(font);
  TextMeshOptions opt = options(50, 0.5f, 0.0f, TextAlign::Left);  // front faces only
  SurfaceArrays plain, spaced, centred;
  ASSERT_EQ(text_mesh_arrays(*font, "HIH", opt, plain), Error::Ok);
  opt.glyph_spacing = 13;
  ASSERT_EQ(text_mesh_arrays(*font, "HIH", opt, spaced), Error::Ok);
  // The spacing of 13 stays set, so the centred line is compared with spaced, not plain.
  opt.align = TextAlign::Center;
  ASSERT_EQ(text_mesh_arrays(*font, "HIH", opt, centred), Error::Ok);
  const Faces p = faces_of(plain), s = faces_of(spaced), c = faces_of(centred);
  EXPECT_EQ(p.back + p.walls, 0);
  EXPECT_EQ(p.front, s.front);
  // Two gaps of 13 px between three glyphs.
  EXPECT_NEAR(s.max_x - p.max_x, 2 * 13 * 0.01f, 1e-4f);
  EXPECT_NEAR(s.min_x, p.min_x, 1e-5f);
  // Centred: the same line moved left by half its run of advances and gaps.
  const float run = 2 * font->advance(font->glyph_index(U'H'), 50) + font->advance(font->glyph_index(U'I'), 50) + 2 * 13;
  // A run of 112 px, say, would move both ends left by 56 px, or 0.56 units.
  EXPECT_NEAR(c.min_x - s.min_x, -run / 2 * 0.01f, 1e-4f);
  EXPECT_NEAR(c.max_x - s.max_x, -run / 2 * 0.01f, 1e-4f);

  SurfaceArrays blank;
  // Blank text succeeds with an empty mesh, while a zero font size is an error.
  ASSERT_EQ(text_mesh_arrays(*font, "   ", opt, blank), Error::Ok);
  EXPECT_EQ(blank.vertex_count(), 0);
  opt.font_size = 0;
  EXPECT_EQ(text_mesh_arrays(*font, "H", opt, blank), Error::InvalidParameter);
}
