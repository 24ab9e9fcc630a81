// SVG documents drawn into images: sizes, colours and straight alpha, and
// refusals of what is not a drawable document.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/render/svg.h"

using namespace orv;

namespace {

// Left half opaque red, right half green at half opacity, on a 20 x 10 canvas.
const char* kHalves =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10">)"
    R"(<rect x="0" y="0" width="10" height="10" fill="#ff0000"/>)"
    R"(<rect x="10" y="0" width="10" height="10" fill="#00ff00" fill-opacity="0.5"/></svg>)";

}  // namespace

TEST(Svg, TheDeclaredSizeComesFromWidthAndHeightElseTheViewBox) {
  struct Case {
    const char* what;
    std::string doc;
    Vec2 size;
  };
  const Case cases[] = {
      {"absolute width and height", kHalves, Vec2(20, 10)},
      {"percentages fall back to the view box",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="100%" height="100%" viewBox="0 0 24 12"/>)", Vec2(24, 12)},
      {"no width or height: the view box", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"/>)",
       Vec2(24, 24)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vec2 size;
    ASSERT_EQ(svg::declared_size(c.doc, size), Error::Ok);
    EXPECT_FLOAT_EQ(size.x, c.size.x);
    EXPECT_FLOAT_EQ(size.y, c.size.y);
  }
}

TEST(Svg, ADocumentIsDrawnAtItsSizeTimesTheScaleWithStraightAlpha) {
  Image img;
  ASSERT_EQ(svg::rasterize(kHalves, 2.0f, true, img), Error::Ok);
  EXPECT_EQ(img.size(), Vec2i(40, 20));
  EXPECT_EQ(img.format(), ImageFormat::RGBA8);
  EXPECT_TRUE(img.has_mipmaps());
  const Color red = img.get_pixel(5, 10);
  EXPECT_NEAR(red.r, 1.0f, 0.01f);
  EXPECT_NEAR(red.g, 0.0f, 0.01f);
  EXPECT_NEAR(red.a, 1.0f, 0.01f);
  // Half-covered green keeps its full colour; only its alpha is halved.
  const Color green = img.get_pixel(30, 10);
  EXPECT_NEAR(green.g, 1.0f, 0.02f);
  EXPECT_NEAR(green.r, 0.0f, 0.02f);
  EXPECT_NEAR(green.a, 0.5f, 0.01f);
  // Top row first: the red half stays on the left in every row.
  EXPECT_NEAR(img.get_pixel(5, 0).r, 1.0f, 0.01f);
  EXPECT_NEAR(img.get_pixel(5, 19).r, 1.0f, 0.01f);
}

TEST(Svg, AnExplicitSizeFitsTheViewportAndLeavesTheRestTransparent) {
  Image img;
  ASSERT_EQ(svg::rasterize_at(kHalves, Vec2i(40, 40), false, img), Error::Ok);
  EXPECT_EQ(img.size(), Vec2i(40, 40));
  EXPECT_FALSE(img.has_mipmaps());
  // 20 x 10 fitted into 40 x 40 is centred: rows 10 to 30 are drawn.
  EXPECT_NEAR(img.get_pixel(5, 20).r, 1.0f, 0.01f);
  EXPECT_EQ(img.get_pixel(5, 2).a, 0.0f);
  EXPECT_EQ(img.get_pixel(5, 37).a, 0.0f);
}

TEST(Svg, WhatIsNotADrawableDocumentIsRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    float scale;
    Error error;
  };
  const Case cases[] = {
      {"no bytes", "", 1.0f, Error::ParseError},
      {"text that is not XML", "not an svg at all", 1.0f, Error::ParseError},
      {"an unclosed element", R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect)", 1.0f,
       Error::ParseError},
      {"no size at all", R"(<svg xmlns="http://www.w3.org/2000/svg" width="100%" height="100%"/>)", 1.0f,
       Error::ParseError},
      {"a scale of zero", kHalves, 0.0f, Error::InvalidParameter},
      {"a scale that is not a number", kHalves, std::nanf(""), Error::InvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image img;
    std::string why;
    EXPECT_EQ(svg::rasterize(c.bytes, c.scale, false, img, &why), c.error);
    EXPECT_TRUE(img.is_empty());
    EXPECT_EQ(why.rfind("svg: ", 0), 0u) << why;
  }
  Image img;
  EXPECT_EQ(svg::rasterize_at(kHalves, Vec2i(0, 4), false, img), Error::InvalidParameter);
}

// A declared size is a double that librsvg hands over; it is checked before
// it becomes a float, and the scaled size before it becomes int pixels.
// librsvg itself refuses "inf", "nan", negative widths and numbers past the
// float range as lengths, so neither an infinity nor a NaN arrives; a length
// in a large unit still passes the float range once it is in pixels.
TEST(Svg, SizesAreCheckedBeforeTheyBecomeFloatsOrPixels) {
  auto doc = [](const std::string& size) { return R"(<svg xmlns="http://www.w3.org/2000/svg" )" + size + "/>"; };
  struct Case {
    const char* what;
    std::string doc;
    float scale;
    Error declared;   // of declared_size
    Error drawn;      // of rasterize
    Vec2i pixels;     // when drawn
  };
  const Case cases[] = {
      {"a normal size", kHalves, 2.0f, Error::Ok, Error::Ok, Vec2i(40, 20)},
      {"8192 pixels wide, the largest side", doc(R"(width="8192" height="1")"), 1.0f, Error::Ok, Error::Ok,
       Vec2i(8192, 1)},
      {"8193 pixels wide", doc(R"(width="8193" height="1")"), 1.0f, Error::Ok, Error::InvalidParameter, {}},
      {"a width of 1e30", doc(R"(width="1e30" height="10")"), 1.0f, Error::Ok, Error::InvalidParameter, {}},
      {"a view box of 1e30", doc(R"(viewBox="0 0 1e30 10")"), 1.0f, Error::Ok, Error::InvalidParameter, {}},
      {"a normal size scaled by 1e30", kHalves, 1e30f, Error::Ok, Error::InvalidParameter, {}},
      {"3e38 inches, beyond the float range", doc(R"(width="3e38in" height="10")"), 1.0f, Error::ParseError,
       Error::ParseError, {}},
      {"a width of 1e39, no length to librsvg", doc(R"(width="1e39" height="10")"), 1.0f, Error::ParseError,
       Error::ParseError, {}},
      {"a width of inf", doc(R"(width="inf" height="10")"), 1.0f, Error::ParseError, Error::ParseError, {}},
      {"a negative width and no view box", doc(R"(width="-5" height="10")"), 1.0f, Error::ParseError,
       Error::ParseError, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vec2 size;
    std::string why;
    EXPECT_EQ(svg::declared_size(c.doc, size, &why), c.declared) << why;
    if (c.declared == Error::Ok) {
      EXPECT_TRUE(std::isfinite(size.x) && std::isfinite(size.y));
    }
    Image img;
    EXPECT_EQ(svg::rasterize(c.doc, c.scale, false, img, &why), c.drawn) << why;
    EXPECT_EQ(img.size(), c.pixels);
    if (c.drawn != Error::Ok) {
      EXPECT_EQ(why.rfind("svg: ", 0), 0u) << why;
    }
  }
}

namespace {

// A document whose level i draws level i-1 twice through <use>, so its last
// level stands for 2^levels rectangles; `link` is "href" or "xlink:href".
std::string doubling(int levels, const char* link = "href", int copies = 2) {
  std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")"
                  R"( xmlns:xl="http://www.w3.org/1999/xlink" width="8" height="8"><defs><rect id="g0" width="1" height="1" fill="#ff0000"/>)";
  for (int i = 1; i <= levels; ++i) {
    s += "<g id=\"g" + std::to_string(i) + "\">";
    for (int c = 0; c < copies; ++c) s += std::string("<g><use ") + link + "=\"#g" + std::to_string(i - 1) + "\"/></g>";
    s += "</g>";
  }
  return s + "</defs><use " + link + "=\"#g" + std::to_string(levels) + "\" transform=\"scale(8)\"/></svg>";
}

// A red square inside `depth` nested groups, each with an id.
std::string nested(int depth) {
  std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)";
  for (int i = 0; i < depth; ++i) s += "<g id=\"n" + std::to_string(i) + "\">";
  s += R"(<rect width="8" height="8" fill="#ff0000"/>)";
  for (int i = 0; i < depth; ++i) s += "</g>";
  return s + "</svg>";
}

}  // namespace

// Copies of copies multiply: past a bound on the drawn elements, or on how
// deep references chain, a document is refused before it is drawn, with a
// warning; a document of reasonable reuse draws as before.
TEST(Svg, UseCopiesThatMultiplyPastTheBoundAreRefusedWithALine) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string why;  // "" when it draws
  };
  const Case cases[] = {
      {"39 levels of doubling", doubling(39), "svg: <use> copies expand past 20000 elements"},
      {"39 levels through xlink:href", doubling(39, "xlink:href"), "svg: <use> copies expand past 20000 elements"},
      {"15 levels of doubling", doubling(15), "svg: <use> copies expand past 20000 elements"},
      {"39 levels through another prefix of the link's namespace", doubling(39, "xl:href"),
       "svg: <use> copies expand past 20000 elements"},
      {"copies an entity brings in",
       R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY two "<use href='#a'/><use href='#a'/>">]>)"
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><defs><rect id="a" width="8" height="8"/></defs>)"
       R"(&two;</svg>)",
       "svg: an entity of the document holds markup"},
      {"an entity of plain text draws",
       R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY red "#ff0000">]>)"
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="&red;"/></svg>)",
       ""},
      {"10 levels through another prefix draw", doubling(10, "xl:href"), ""},
      {"a copy of its own group", R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)"
                                  R"(<g id="a"><rect width="8" height="8" fill="#ff0000"/><use href="#a"/></g></svg>)",
       "svg: groups and <use> references nest deeper than 256"},
      {"300 nested groups", nested(300), "svg: groups and <use> references nest deeper than 256"},
      {"10 levels of doubling draw", doubling(10), ""},
      {"a chain of 100 single copies draws", doubling(100, "href", 1), ""},
      {"100 nested groups draw", nested(100), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log::Capture lines;
    Image img;
    std::string why;
    const Error e = svg::rasterize(c.bytes, 1.0f, false, img, &why);
    if (c.why.empty()) {
      ASSERT_EQ(e, Error::Ok) << why;
      EXPECT_EQ(img.get_pixel(4, 4).to_hex(false), "ff0000");
      EXPECT_TRUE(lines.matching("WARNING: svg").empty());
    } else {
      EXPECT_EQ(e, Error::ParseError);
      EXPECT_EQ(why, c.why);
      EXPECT_TRUE(img.is_empty());
      EXPECT_EQ(lines.matching("WARNING: svg"), (std::vector<std::string>{"WARNING: " + c.why + "; the picture is not drawn"}));
    }
  }
}
