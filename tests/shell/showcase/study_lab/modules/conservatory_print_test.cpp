// The workbench's contact stamps on small images: the footprint's profile,
// clipping, darkening only, and the spirit jars' coloured shadows.
#include <gtest/gtest.h>

#include "engine/render/image.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"

namespace orv::shell {
namespace {

using Table = ConservatoryTableV4;

// A 1 m square at 100 px per metre, from (0, 0).
const Vec2 kOrigin(0.0f), kSpan(1.0f);

Image white(ImageFormat format = ImageFormat::RGB8) {
  Image img(100, 100, format);
  img.fill(Color(1.0f, 1.0f, 1.0f));
  return img;
}

// The pixel whose centre lies at (x, z) metres.
Color at(const Image& img, float x, float z) { return img.get_pixel(int(x * 100.0f), int(z * 100.0f)); }

TEST(ConservatoryPrint, AFootprintIsDarkestInsideAndWhiteOneFringeOut) {
  const struct {
    bool box;
    ImageFormat format;
  } cases[] = {{true, ImageFormat::RGB8}, {false, ImageFormat::RGB8}, {true, ImageFormat::L8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    Image img = white(c.format);
    // Radii (0.1, 0.05): |r| 0.1118, fringe 0.17 |r| = 0.019 m.
    Table::_stamp(img, Vec2(0.5f, 0.5f), Vec2(0.1f, 0.05f), 0.0f, c.box, kOrigin, kSpan);
    EXPECT_NEAR(at(img, 0.505f, 0.505f).r, 0.16f, 0.005f);
    EXPECT_NEAR(at(img, 0.585f, 0.505f).r, 0.16f, 0.005f);
    // Just outside the edge it eases up; a fringe and more out it is white.
    const float edge = at(img, 0.605f, 0.505f).r;
    EXPECT_GT(edge, 0.16f);
    EXPECT_LT(edge, 1.0f);
    EXPECT_FLOAT_EQ(at(img, 0.625f, 0.505f).r, 1.0f);
    if (c.format == ImageFormat::RGB8) {
      EXPECT_FLOAT_EQ(at(img, 0.505f, 0.505f).g, 1.0f);
      EXPECT_FLOAT_EQ(at(img, 0.505f, 0.505f).b, 1.0f);
    }
  }
  // A rectangle fills its corners; an ellipse does not.
  Image box = white(), round = white();
  Table::_stamp(box, Vec2(0.5f, 0.5f), Vec2(0.1f, 0.05f), 0.0f, true, kOrigin, kSpan);
  Table::_stamp(round, Vec2(0.5f, 0.5f), Vec2(0.1f, 0.05f), 0.0f, false, kOrigin, kSpan);
  EXPECT_NEAR(at(box, 0.595f, 0.545f).r, 0.16f, 0.005f);
  EXPECT_GT(at(round, 0.595f, 0.545f).r, 0.5f);
  // Turned a quarter, the long side runs along z.
  Image turned = white();
  Table::_stamp(turned, Vec2(0.5f, 0.5f), Vec2(0.1f, 0.05f), 1.5707963f, true, kOrigin, kSpan);
  EXPECT_NEAR(at(turned, 0.505f, 0.585f).r, 0.16f, 0.005f);
  EXPECT_FLOAT_EQ(at(turned, 0.585f, 0.505f).r, 1.0f);
}

TEST(ConservatoryPrint, StampsOnlyDarkenOverlapsKeepTheDarkerAndTheEdgeClips) {
  Image ab = white(), ba = white();
  const auto a = [](Image& i) { Table::_stamp(i, Vec2(0.4f, 0.5f), Vec2(0.08f, 0.08f), 0.0f, false, kOrigin, kSpan); };
  const auto b = [](Image& i) { Table::_stamp(i, Vec2(0.5f, 0.5f), Vec2(0.06f, 0.03f), 0.3f, true, kOrigin, kSpan); };
  a(ab);
  b(ab);
  b(ba);
  a(ba);
  EXPECT_EQ(ab, ba);
  // A grey floor stays as dark as it was under a stamp's light fringe.
  Image grey(100, 100, ImageFormat::RGB8);
  grey.fill(Color(0.3f, 0.8f, 1.0f));
  Table::_stamp(grey, Vec2(0.5f, 0.5f), Vec2(0.1f, 0.1f), 0.0f, false, kOrigin, kSpan);
  EXPECT_NEAR(at(grey, 0.605f, 0.505f).r, 0.3f, 0.005f);
  EXPECT_NEAR(at(grey, 0.505f, 0.505f).r, 0.16f, 0.005f);
  EXPECT_NEAR(at(grey, 0.505f, 0.505f).g, 0.8f, 0.005f);

  // Partly outside: clipped, the inside part stamped.
  Image corner = white();
  Table::_stamp(corner, Vec2(0.0f, 0.0f), Vec2(0.05f, 0.05f), 0.0f, true, kOrigin, kSpan);
  EXPECT_NEAR(at(corner, 0.005f, 0.005f).r, 0.16f, 0.005f);
  // Wholly outside: nothing changes.
  Image outside = white();
  Table::_stamp(outside, Vec2(-0.5f, 1.7f), Vec2(0.05f, 0.05f), 0.0f, true, kOrigin, kSpan);
  EXPECT_EQ(outside, white());
}

TEST(ConservatoryPrint, ASpiritJarShadowsTheGreenAwayFromItsFlame) {
  // The print's own frame: 1536 x 896 over (-1.12, -0.65) + (2.24, 1.3).
  Image print(1536, 896, ImageFormat::RGB8);
  print.fill(Color(1.0f, 1.0f, 1.0f));
  const Vec2 sole(0.0f, 0.0f), radii(0.04f, 0.04f), wick(-0.3f, 0.0f);
  Table::_spirit_shadow(print, sole, radii, 0.11f, 0.0f, wick, 0.47f);
  auto pixel = [&print](float x, float z) {
    return print.get_pixel(int((x + 1.12f) / 2.24f * 1536.0f), int((z + 0.65f) / 1.3f * 896.0f));
  };
  // Up to 36 % darker at the foot, the cast running away from the wick
  // ((sole - wick) * 0.11 / 0.36, about 0.092 m).
  EXPECT_NEAR(pixel(0.0f, 0.0f).g, 0.64f, 0.01f);
  EXPECT_LT(pixel(0.08f, 0.0f).g, 0.9f);
  EXPECT_FLOAT_EQ(pixel(-0.08f, 0.0f).g, 1.0f);
  EXPECT_FLOAT_EQ(pixel(0.0f, 0.0f).r, 1.0f);
  EXPECT_FLOAT_EQ(pixel(0.0f, 0.0f).b, 1.0f);
  // A jar as tall as the flame casts across a 0.01 m difference, clipped to the print.
  Image tall(1536, 896, ImageFormat::RGB8);
  tall.fill(Color(1.0f, 1.0f, 1.0f));
  Table::_spirit_shadow(tall, sole, radii, 0.5f, 0.0f, wick, 0.47f);
  EXPECT_LT(tall.get_pixel(1535, 448).g, 1.0f);
}

}  // namespace
}  // namespace orv::shell
