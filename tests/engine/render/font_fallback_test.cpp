// Characters the package's fonts lack (a line of Japanese) drawn from the
// system's CJK font instead of the missing-glyph box.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/font.h"

using namespace orv;

namespace {

const std::string kCjk = FontLibrary::kFallbackRegular[0];
const char* const kJapanese = "日本語のテキスト、カタカナ";

// The bytes of a glyph's bitmap in its font's atlas (one a texel).
std::vector<std::uint8_t> bitmap(const Font& font, const GlyphInfo& g) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < g.size.y; ++y)
    for (int x = 0; x < g.size.x; ++x)
      out.push_back(font.page(g.page).data()[std::size_t(g.atlas_position.y + y) * Font::kPageSize +
                                             std::size_t(g.atlas_position.x + x)]);
  return out;
}

// Texels inside the outline (the field's bright half).
int inside(const std::vector<std::uint8_t>& texels) {
  return int(std::count_if(texels.begin(), texels.end(), [](std::uint8_t t) { return t > 128; }));
}

class FontFallbacks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(kCjk)) << kCjk << ": fonts-noto-cjk (scripts/setup) is needed"; }
};

}  // namespace

// Every character of the line is a glyph the CJK font lends, a full-width
// advance and a bitmap with an outline in it, none of them the box the
// package font draws for a character it lacks.
TEST_F(FontFallbacks, AJapaneseLineLaysOutInGlyphsLentByTheSystemsCjkFont) {
  FontLibrary lib(ORVANE_PACKAGE_DIR);
  const std::shared_ptr<Font> font = lib.regular();
  ASSERT_TRUE(font);
  log::Capture lines(true);
  const TextLayout layout = layout_text(*font, kJapanese, 32.0f);
  ASSERT_EQ(layout.lines.size(), 1u);
  const std::vector<LayoutGlyph>& glyphs = layout.lines[0].glyphs;
  ASSERT_EQ(glyphs.size(), decode_utf8(kJapanese).size());
  const std::vector<std::uint8_t> box = bitmap(*font, font->glyph(0));
  float pen = 0.0f;
  for (const LayoutGlyph& g : glyphs) {
    SCOPED_TRACE(int(g.character));
    ASSERT_NE(g.glyph, 0u);
    EXPECT_EQ(g.glyph >> Font::kFallbackShift, 1u) << "lent by the first fallback";
    EXPECT_FLOAT_EQ(g.x, pen);
    const float advance = font->advance(g.glyph, 32.0f);
    EXPECT_GT(advance, 0.8f * 32.0f);
    EXPECT_LT(advance, 1.1f * 32.0f);
    pen += advance;
    const GlyphInfo& info = font->glyph(g.glyph);
    ASSERT_TRUE(info.has_bitmap);
    const std::vector<std::uint8_t> texels = bitmap(*font, info);
    EXPECT_GT(inside(texels), 20);
    EXPECT_NE(texels, box);
  }
  EXPECT_EQ(lines.matching("ORVANE_FONTS fallback"), std::vector<std::string>{"ORVANE_FONTS fallback " + kCjk});
  // A 3D text mesh outlines lent glyphs too.
  EXPECT_FALSE(font->glyph_outline(glyphs[0].glyph, 32.0f, 1.0f).empty());

  FontLibrary bare(ORVANE_PACKAGE_DIR, std::vector<std::string>{});
  EXPECT_EQ(bare.regular()->glyph_index(U'\u65e5'), 0u) << "without a fallback the package font lacks it";
}

// The fallback files are tried in order, each loaded only when the ones
// before it lack a character; text the package font shows (line breaks
// included) loads none, and when none loads one warning says so, once.
TEST_F(FontFallbacks, FallbackFontsAreTriedInOrderAndOnlyWhenACharacterNeedsThem) {
  FontLibrary lib(ORVANE_PACKAGE_DIR, std::vector<std::string>{"/nonexistent/first.ttf", kCjk});
  const std::shared_ptr<Font> font = lib.regular();
  ASSERT_TRUE(font);
  log::Capture lines(true);
  (void)layout_text(*font, "Hello\nworld\t\u00e9\r\n", 20.0f);
  EXPECT_TRUE(lines.lines().empty()) << lines.lines().front();
  const std::uint32_t g = font->glyph_index(U'\u65e5');
  EXPECT_EQ(g >> Font::kFallbackShift, 2u) << "the second path, the first that loads";
  EXPECT_EQ(font->glyph_index(U'\u672c') >> Font::kFallbackShift, 2u);
  EXPECT_EQ(lines.matching("ORVANE_FONTS fallback"), std::vector<std::string>{"ORVANE_FONTS fallback " + kCjk});
  EXPECT_TRUE(lines.matching("WARNING").empty());

  FontLibrary none(ORVANE_PACKAGE_DIR, std::vector<std::string>{"/nonexistent/a.ttf", "/nonexistent/b.ttc"});
  lines.clear();
  EXPECT_EQ(none.regular()->glyph_index(U'\u65e5'), 0u);
  EXPECT_EQ(none.regular()->glyph_index(U'\u672c'), 0u);
  const auto warned = lines.matching("WARNING: fonts:");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find(FontLibrary::kFallbackVariable), std::string::npos) << warned[0];
}

// A bold label borrows from the bold CJK font; the environment names other
// files, or none at all.
TEST_F(FontFallbacks, ABoldFontBorrowsBoldGlyphsAndTheEnvironmentNamesOtherFiles) {
  ASSERT_TRUE(fs::exists(FontLibrary::kFallbackBold));
  FontLibrary lib(ORVANE_PACKAGE_DIR);
  const std::shared_ptr<Font> bold = lib.bold();
  ASSERT_TRUE(bold && bold->is_bold());
  const std::uint32_t g = bold->glyph_index(U'\u65e5');
  ASSERT_NE(g >> Font::kFallbackShift, 0u);
  const Font* lender = bold->fallback()->font(int(g >> Font::kFallbackShift));
  ASSERT_NE(lender, nullptr);
  EXPECT_TRUE(lender->is_bold());

  struct Case {
    const char* value;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"/a.ttf:/b.ttc", {"/a.ttf", "/b.ttc"}},
      {":/a.ttf::", {"/a.ttf"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SceneTree tree{std::make_unique<ManualClock>()};
    tree.paths().set_package_dir(ORVANE_PACKAGE_DIR);
    tree.os().set_env(FontLibrary::kFallbackVariable, c.value);
    FontLibrary& named = FontLibrary::of(tree);
    EXPECT_EQ(named.fallback(false)->paths(), c.paths) << c.value;
    EXPECT_EQ(named.fallback(true)->paths(), c.paths) << c.value;
  }
}

// Lent glyphs prepared ahead on threads are the ones a first draw makes.
TEST_F(FontFallbacks, LentGlyphsPreparedAheadMatchThoseRenderedOnFirstUse) {
  FontLibrary lazy_lib(ORVANE_PACKAGE_DIR), ready_lib(ORVANE_PACKAGE_DIR);
  const std::shared_ptr<Font> lazy = lazy_lib.regular(), ready = ready_lib.regular();
  ASSERT_TRUE(lazy && ready);
  const std::u32string text = U"\u65e5\u672c\u8a9eab";
  EXPECT_EQ(ready->prepare_glyphs(text, 4), int(text.size()));
  for (char32_t c : text) {
    SCOPED_TRACE(int(c));
    const std::uint32_t g = ready->glyph_index(c);
    ASSERT_EQ(g, lazy->glyph_index(c));
    const GlyphInfo& a = lazy->glyph(g);
    const GlyphInfo& b = ready->glyph(g);
    ASSERT_TRUE(a.has_bitmap && b.has_bitmap);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(bitmap(*lazy, a), bitmap(*ready, b));
  }
}
