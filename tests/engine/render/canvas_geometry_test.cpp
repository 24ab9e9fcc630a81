/*
 * Painter commands become triangles on the CPU here, and the tests ask what colour those triangles
 * leave at chosen points. A test records shapes in a Painter, tessellate() turns them into
 * batches, vertices and indices, and sample() blends the triangles covering one point, in batch
 * order. looks() then compares that colour within a tolerance. sample() reads vertex colours and
 * batch clips but no texture or distance field, so the text and image test inspects batches and
 * vertices directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/render/canvas_geometry.h"
#include "engine/render/painter.h"

using namespace orv;

namespace {

// What the triangles leave at one point, as a backend would blend them over
// a transparent target (premultiplied result). Sample points sit off whole
// and half pixels so they never fall on a shared edge of two triangles.
Color sample(const CanvasGeometry& g, Vec2 p) {
  Color acc(0, 0, 0, 0);
  for (const CanvasBatch& b : g.batches) {
    // A clip belongs to the batch, not to its triangles, so one check rejects the whole batch for
    // this point.
    if (b.clipped && !b.clip.has_point(p)) continue;
    for (std::uint32_t i = b.first_index; i < b.first_index + b.index_count; i += 3) {
      const CanvasVertex& a = g.vertices[g.indices[i]];
      const CanvasVertex& v1 = g.vertices[g.indices[i + 1]];
      const CanvasVertex& v2 = g.vertices[g.indices[i + 2]];
      const Vec2 e0 = v1.position - a.position, e1 = v2.position - a.position, d = p - a.position;
      const float den = e0.x * e1.y - e0.y * e1.x;
      // A triangle of almost no area covers nothing, and its determinant would make the divisions
      // below blow up.
      if (std::abs(den) < 1e-9f) continue;
      // Solves d = s * e0 + t * e1. Reversing the winding flips the sign of both numerators and of
      // den, so triangles facing either way count.
      const float s = (d.x * e1.y - d.y * e1.x) / den, t = (e0.x * d.y - e0.y * d.x) / den;
      if (s < 0 || t < 0 || s + t > 1) continue;
      const Color c = a.color * (1 - s - t) + v1.color * s + v2.color * t;
      // Vertex colours carry straight alpha, so the colour is multiplied by its alpha here, while
      // acc is already premultiplied. White at alpha 0.5 over opaque red gives (0.5, 0.5, 0.5,
      // 0.5) + (0.5, 0, 0, 0.5) = (1, 0.5, 0.5, 1).
      acc = Color(c.r * c.a, c.g * c.a, c.b * c.a, c.a) + acc * (1.0f - c.a);
    }
  }
  return acc;
}

CanvasGeometry tessellate(const Painter& p, Vec2 offset = Vec2(0.0f), const Rect2* clip = nullptr) {
  CanvasGeometry g;
  tessellate_canvas(p.commands(), offset, clip, g);
  return g;
}

// These are opaque, so their straight and premultiplied forms are equal and they compare directly
// with what sample() returns.
const Color kRed(1, 0, 0, 1);
const Color kBlue(0, 0, 1, 1);
const Color kWhite(1, 1, 1, 1);

::testing::AssertionResult looks(const Color& got, const Color& want, float eps = 0.02f) {
  if (got.is_equal_approx(want, eps)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << ")";
}

}  // namespace

TEST(CanvasGeometry, ARoundedBoxCoversItsInsideButNotItsCorners) {
  Painter p;
  // The box spans 16 to 240 across and 16 to 112 down, and its top left arc is centred on (40,
  // 40).
  p.rounded_rect(Rect2(16, 16, 224, 96), kRed, 24);
  const CanvasGeometry g = tessellate(p);
  ASSERT_EQ(g.batches.size(), 1u);
  EXPECT_EQ(g.batches[0].fill, CanvasFill::Solid);
  struct Case {
    const char* what;
    Vec2 at;
    float alpha;
  };
  // On the diagonal, an offset of 15.5 both ways lies about 21.9 from the arc's centre, inside the
  // radius of 24, and 18.5 lies about 26.2 away, outside it.
  const Case cases[] = {
      {"the middle", Vec2(128.3f, 64.3f), 1},
      {"inside the straight top edge", Vec2(128.3f, 17.3f), 1},
      {"just inside the arc at 45 degrees", Vec2(40 - 15.5f, 40 - 15.5f), 1},
      {"the rectangle's own corner", Vec2(17.3f, 17.3f), 0},
      {"the bottom right corner", Vec2(238.7f, 110.7f), 0},
      {"just outside the arc at 45 degrees", Vec2(40 - 18.5f, 40 - 18.5f), 0},
      {"outside the box", Vec2(10.3f, 64.3f), 0},
  };
  for (const Case& c : cases) EXPECT_TRUE(looks(sample(g, c.at), kRed * c.alpha)) << c.what;
  // The soft edge: half covered on the outline itself.
  const float edge = sample(g, Vec2(16.0f, 64.3f)).a;
  // The band only asks for partial coverage: a hard edge would give 0 or 1 and fail, while the
  // exact ramp stays free.
  EXPECT_GT(edge, 0.3f);
  EXPECT_LT(edge, 0.7f);
}

TEST(CanvasGeometry, BordersSitInsideTheBoxAroundTheFill) {
  Painter p;
  // The border is 6 wide, so at mid height x = 3.3 falls in it and x = 8.3 falls past it in the
  // fill. The radii differ per corner, which lets one box show both a square and a round corner.
  p.box(BoxShape{Rect2(0, 0, 100, 60), kBlue, kWhite, 6, CornerRadii{0, 10, 30, 0}, false});
  p.box(BoxShape{Rect2(200, 0, 100, 60), Color(0, 0, 0, 0), kWhite, 6, {}, false});
  const CanvasGeometry g = tessellate(p);
  EXPECT_TRUE(looks(sample(g, Vec2(3.3f, 30.3f)), kWhite)) << "in the border";
  EXPECT_TRUE(looks(sample(g, Vec2(8.3f, 30.3f)), kBlue)) << "in the fill";
  EXPECT_TRUE(looks(sample(g, Vec2(0.3f, 0.3f)), kWhite)) << "a square corner";
  EXPECT_TRUE(looks(sample(g, Vec2(99.7f, 59.7f)), Color(0, 0, 0, 0))) << "a round corner";
  // A border with no fill is a frame: its middle stays empty.
  EXPECT_TRUE(looks(sample(g, Vec2(203.3f, 30.3f)), kWhite));
  EXPECT_TRUE(looks(sample(g, Vec2(250.3f, 30.3f)), Color(0, 0, 0, 0)));
}

TEST(CanvasGeometry, CirclesLinesAndPolygonsCoverWhatTheyOutline) {
  Painter p;
  p.circle(Vec2(50, 50), 20, kRed);
  p.ring(Vec2(150, 50), 20, kBlue, 4);
  // A width of 4 reaches 2 to each side: the first segment covers y from 8 to 12, the second x
  // from 258 to 262. The corner sample (261.3, 9.3) lies past the end of both segments, so only
  // the join can cover it.
  p.polyline({Vec2(200, 10), Vec2(260, 10), Vec2(260, 70)}, kWhite, 4);
  // An L with its notch at the top right.
  p.polygon({Vec2(300, 0), Vec2(340, 0), Vec2(340, 20), Vec2(320, 20), Vec2(320, 40), Vec2(300, 40)}, kRed);
  const CanvasGeometry g = tessellate(p);
  struct Case {
    const char* what;
    Vec2 at;
    Color want;
  };
  const Color none(0, 0, 0, 0);
  // Samples come in pairs on either side of an outline: the disc of radius 20 is tried about 18.1
  // and 22.1 from its centre. The notch sample lies within the L's bounding box, so filling that
  // box would fail.
  const Case cases[] = {
      {"disc centre", Vec2(50.3f, 50.3f), kRed},
      {"disc inside its radius", Vec2(50.3f, 68.1f), kRed},
      {"disc outside its radius", Vec2(50.3f, 72.1f), none},
      {"ring on its radius", Vec2(150.3f, 70.1f), kBlue},
      {"ring centre", Vec2(150.3f, 50.3f), none},
      {"line along its first segment", Vec2(230.3f, 11.1f), kWhite},
      {"line beyond its width", Vec2(230.3f, 13.1f), none},
      {"line at its mitred corner", Vec2(261.3f, 9.3f), kWhite},
      {"line down its second segment", Vec2(259.3f, 40.3f), kWhite},
      {"polygon arm", Vec2(310.3f, 30.3f), kRed},
      {"polygon notch", Vec2(330.3f, 30.3f), none},
  };
  for (const Case& c : cases) EXPECT_TRUE(looks(sample(g, c.at), c.want)) << c.what;
}

TEST(CanvasGeometry, OffsetsAndClipsPlaceAndLimitEveryCommand) {
  Painter p;
  p.rect(Rect2(0, 0, 50, 50), kRed);
  // Clips are given in the painter's own coordinates and move with the offset: this one becomes
  // (10, 10, 20, 100), which lies wholly inside the view clip.
  p.push_clip(Rect2(0, 0, 20, 100));
  p.rect(Rect2(0, 60, 50, 30), kBlue);
  p.push_clip(Rect2(100, 0, 10, 10));  // nothing of it lies inside the first clip
  p.rect(Rect2(100, 0, 10, 10), kWhite);
  p.pop_clip();
  p.pop_clip();
  // The view clip is already in target coordinates, so the offset does not move it; the first
  // batch carries it unchanged.
  const Rect2 view_clip(10, 10, 100, 200);
  const CanvasGeometry g = tessellate(p, Vec2(10, 10), &view_clip);
  // The clipped-away command leaves nothing; the others keep their order.
  ASSERT_EQ(g.batches.size(), 2u);
  EXPECT_EQ(g.batches[0].clip, view_clip);
  EXPECT_EQ(g.batches[1].clip, Rect2(10, 10, 20, 100));
  EXPECT_TRUE(looks(sample(g, Vec2(40.3f, 40.3f)), kRed)) << "moved by the offset";
  EXPECT_TRUE(looks(sample(g, Vec2(5.3f, 5.3f)), Color(0, 0, 0, 0)));
  // The blue box moves to x 10 to 60 and y 70 to 100, but its clip ends at x = 30. So x = 20.3
  // shows it and x = 40.3, still within the box, does not.
  EXPECT_TRUE(looks(sample(g, Vec2(20.3f, 80.3f)), kBlue));
  EXPECT_TRUE(looks(sample(g, Vec2(40.3f, 80.3f)), Color(0, 0, 0, 0))) << "cut by its clip";
}

TEST(CanvasGeometry, TextAndImagesGetBatchesOfTheirOwnInDrawingOrder) {
  std::shared_ptr<Font> font;
  // The font has to load before anything else runs, since its options are read through the pointer
  // further down.
  ASSERT_EQ(Font::load(fs::join(ORVANE_PACKAGE_DIR, FontLibrary::kRegularPath), font), Error::Ok);
  auto texture = Texture2D::from_image(Image(4, 4, ImageFormat::RGBA8));
  ASSERT_TRUE(texture);
  Painter p;
  p.rect(Rect2(0, 0, 10, 10), kRed);
  p.rect(Rect2(20, 0, 10, 10), kBlue);
  p.text(Vec2(5, 40), "Hi there", font, 32, kWhite, 3, kRed);
  // The last rectangle picks the part of the texture to show, in 0 to 1 units: here its right
  // half.
  p.image(Rect2(100, 0, 64, 32), texture, kWhite, Rect2(0.5f, 0, 0.5f, 1));
  const CanvasGeometry g = tessellate(p);
  ASSERT_EQ(g.batches.size(), 4u);
  EXPECT_EQ(g.batches[0].fill, CanvasFill::Solid) << "the two boxes share one batch";
  // Two boxes of two triangles each make 12 indices, so plain rectangles add no extra triangles
  // for a soft edge.
  EXPECT_EQ(g.batches[0].index_count, 12u);

  // The outline draws first, further out in the field than the glyph's edge.
  const CanvasBatch& outline = g.batches[1];
  const CanvasBatch& glyphs = g.batches[2];
  ASSERT_EQ(outline.fill, CanvasFill::DistanceField);
  ASSERT_EQ(glyphs.fill, CanvasFill::DistanceField);
  EXPECT_EQ(glyphs.font, font);
  EXPECT_FLOAT_EQ(glyphs.edge, 0.5f);
  // A lower threshold in the field reaches further from the glyph, which is how a 3 pixel outline
  // shows around text drawn with the edge at 0.5.
  EXPECT_FLOAT_EQ(outline.edge, distance_field_edge(3, 32, font->options().base_size, font->options().spread));
  EXPECT_LT(outline.edge, 0.5f);
  // Seven glyphs (the blank draws nothing), two triangles each.
  EXPECT_EQ(glyphs.index_count, 7u * 6u);
  const CanvasVertex& first = g.vertices[g.indices[glyphs.first_index]];
  EXPECT_EQ(first.color, kWhite);
  EXPECT_NEAR(first.position.x, 5.0f, 4.0f) << "the first glyph starts near the origin";
  EXPECT_LT(first.position.y, 40.0f) << "and rises above the baseline";
  for (std::uint32_t i = glyphs.first_index; i < glyphs.first_index + glyphs.index_count; ++i) {
    const Vec2 uv = g.vertices[g.indices[i]].uv;
    EXPECT_TRUE(uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1);
  }

  const CanvasBatch& img = g.batches[3];
  EXPECT_EQ(img.fill, CanvasFill::Image);
  EXPECT_EQ(img.texture, texture);
  // The first and third indices of the quad are opposite corners, so they give the start of the
  // source rectangle, (0.5, 0), and its end, (0.5 + 0.5, 0 + 1).
  EXPECT_EQ(g.vertices[g.indices[img.first_index]].uv, Vec2(0.5f, 0));
  EXPECT_EQ(g.vertices[g.indices[img.first_index + 2]].uv, Vec2(1, 1));
}
