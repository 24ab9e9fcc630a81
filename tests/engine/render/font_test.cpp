/*
 * Checks fonts from the file down to laid-out lines: glyph bitmaps in atlas pages, text measuring,
 * wrapping, UTF-8 conversion and the library that shares loaded files. Most tests load a packaged
 * font through package_font, look a character up with glyph_index, then inspect the GlyphInfo and
 * the atlas page it points into. A font fills its atlas as glyphs are asked for or prepared, so
 * the order of calls within a test decides placements and version numbers. Expected widths are
 * measured from the font itself, so wrapping cases do not depend on exact pixel values.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/font.h"

using namespace orv;

namespace {

// A failed load is reported here but does not stop the test, because ASSERT macros cannot be used
// in a function that returns a value. Callers therefore check the pointer before using it.
std::shared_ptr<Font> package_font(const char* rel, FontOptions options = {}) {
  std::shared_ptr<Font> f;
  EXPECT_EQ(Font::load(fs::join(ORVANE_PACKAGE_DIR, rel), f, options), Error::Ok);
  return f;
}

// The characters a layout line shows.
std::string line_text(const std::u32string& text, const LayoutLine& line) {
  std::string out;
  // The cast keeps one byte per code point, so this suits ASCII text only.
  for (int i = line.char_begin; i < line.char_end; ++i) out.push_back(char(text[std::size_t(i)]));
  return out;
}

// The text is decoded here as well because char_begin and char_end count code points, not bytes.
// Indexing the UTF-8 string directly would go wrong after the first multi-byte character.
std::vector<std::string> lines_of(const Font& font, const std::string& text, float size, LayoutOptions opts) {
  std::u32string decoded = decode_utf8(text);
  std::vector<std::string> out;
  for (const auto& l : layout_text(font, text, size, opts).lines) out.push_back(line_text(decoded, l));
  return out;
}

}  // namespace

TEST(Font, GlyphsAreDistanceFieldsInASharedAtlas) {
  auto font = package_font(FontLibrary::kRegularPath);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->family_name(), "DejaVu Sans");
  const std::uint32_t g = font->glyph_index(U'o');
  // Index 0 is the font's missing-glyph entry, so a real 'o' must have another one.
  ASSERT_NE(g, 0u);
  const GlyphInfo& info = font->glyph(g);
  ASSERT_TRUE(info.has_bitmap);
  ASSERT_EQ(font->page_count(), 1);
  // Read after 'o' is placed and before anything else is asked for, so the later comparisons tell
  // reuse from a new placement.
  const std::uint64_t version = font->page_version(0);
  const Image& page = font->page(0);
  EXPECT_EQ(page.format(), ImageFormat::L8);
  // L8 holds one byte a texel, so a row of the page is kPageSize bytes and the glyph's own x and y
  // are added to its corner in the atlas.
  auto at = [&](int x, int y) { return page.data()[std::size_t(info.atlas_position.y + y) * Font::kPageSize + std::size_t(info.atlas_position.x + x)]; };
  // The spread pads the glyph: its border is far outside the outline (dark),
  // the ring of the 'o' is inside (above the edge value 128) and its hole outside.
  const int spread = font->options().spread;
  // The spread is added on both sides, so a width of only twice the spread would leave no room for
  // the outline.
  EXPECT_GT(info.size.x, 2 * spread);
  EXPECT_LT(at(0, 0), 40);
  EXPECT_LT(at(info.size.x - 1, info.size.y - 1), 40);
  int inside = 0;
  // The middle row crosses the ring twice, left and right of the hole; texels above 128 are
  // counted over both crossings.
  for (int x = 0; x < info.size.x; ++x) inside += at(x, info.size.y / 2) > 128 ? 1 : 0;
  EXPECT_GT(inside, 4);
  EXPECT_LT(at(info.size.x / 2, info.size.y / 2), 128);
  // Asking again reuses the placement; a blank has no bitmap.
  EXPECT_EQ(font->glyph(g).atlas_position, info.atlas_position);
  // A repeated request must not touch the page: the version rises only when a new glyph such as
  // 'x' below is added.
  EXPECT_EQ(font->page_version(0), version);
  EXPECT_FALSE(font->glyph(font->glyph_index(U' ')).has_bitmap);
  font->glyph(font->glyph_index(U'x'));
  EXPECT_GT(font->page_version(0), version);
}

// Glyphs rendered ahead on several threads are the ones a draw would have
// rendered: the same bitmap, size and offset, in the order given; a blank
// stays a blank, and glyphs already there are left alone. A size and spread
// of their own, which each thread's FreeType must take from the font.
TEST(Font, GlyphsPreparedOnThreadsMatchThoseRenderedOnFirstUse) {
  const FontOptions options{40, 5};
  auto lazy = package_font(FontLibrary::kRegularPath, options);
  auto ready = package_font(FontLibrary::kRegularPath, options);
  ASSERT_TRUE(lazy && ready);
  const std::u32string text = U"Label 0123456789 \u00e9xyz";
  (void)ready->glyph(ready->glyph_index(U'x'));
  // The text has 21 characters. The second space repeats the first and 'x' was drawn just above,
  // which leaves the 19 expected below; the three extra L's add nothing.
  const std::uint64_t before = ready->version();
  // Repeats, the blank and the glyph already there are not rendered again.
  EXPECT_EQ(ready->prepare_glyphs(text + U"LLL", 4), int(text.size()) - 2);
  EXPECT_GT(ready->version(), before);
  // The space counts as prepared too, although it has no bitmap; otherwise this second call would
  // not return 0.
  EXPECT_EQ(ready->prepare_glyphs(text, 4), 0);
  for (char32_t c : text) {
    SCOPED_TRACE(int(c));
    const GlyphInfo& a = lazy->glyph(lazy->glyph_index(c));
    const GlyphInfo& b = ready->glyph(ready->glyph_index(c));
    ASSERT_EQ(a.has_bitmap, b.has_bitmap);
    if (!a.has_bitmap) continue;
    // Must stop on a mismatch, since the loops below use one size to index both glyphs.
    ASSERT_EQ(a.size, b.size);
    EXPECT_EQ(a.offset, b.offset);
    // Counting first gives one failure a glyph instead of one for each texel.
    int differing = 0;
    for (int y = 0; y < a.size.y; ++y)
      for (int x = 0; x < a.size.x; ++x) {
        // The two atlases were filled in different orders, 'x' coming first in one of them, so
        // texels are compared relative to each glyph's own corner and page.
        auto texel = [&](const Font& f, const GlyphInfo& g) {
          return f.page(g.page).data()[std::size_t(g.atlas_position.y + y) * Font::kPageSize + std::size_t(g.atlas_position.x + x)];
        };
        differing += texel(*lazy, a) != texel(*ready, b);
      }
    EXPECT_EQ(differing, 0);
  }
  // Placed in the order given: 'L' first, then 'a'.
  const GlyphInfo& l = ready->glyph(ready->glyph_index(U'L'));
  const GlyphInfo& a = ready->glyph(ready->glyph_index(U'a'));
  EXPECT_LT(l.atlas_position.x, a.atlas_position.x);
}

// The two halves a frame uses to prepare glyphs without waiting: rendered
// on another thread, placed on the font's. The atlas is the one a single
// call makes; a glyph a drawing needed in between is left where it went.
TEST(Font, GlyphsRenderedOnAnotherThreadArePlacedAsOneCallPlacesThem) {
  const FontOptions options{40, 5};
  auto once = package_font(FontLibrary::kRegularPath, options);
  auto apart = package_font(FontLibrary::kRegularPath, options);
  ASSERT_TRUE(once && apart);
  const std::u32string text = U"Label 0123456789 xyz";
  const int rendered_once = once->prepare_glyphs(text, 4);
  // Yields a callable that does the rendering, or an empty one when no glyph of the text is
  // missing, as checked further down.
  auto work = apart->glyph_work(text);
  ASSERT_TRUE(work);
  std::shared_ptr<const RenderedGlyphs> rendered;
  // The lambda writes to a local by reference; joining at once ends the thread before that local
  // is read.
  std::thread([&] { rendered = work(); }).join();
  ASSERT_NE(rendered, nullptr);
  const std::uint64_t before = apart->version();
  EXPECT_EQ(apart->place(*rendered), rendered_once);
  EXPECT_GT(apart->version(), before);
  ASSERT_EQ(apart->page_count(), once->page_count());
  // Whole pages are compared, so both the bitmaps and their placement must agree.
  for (int p = 0; p < once->page_count(); ++p) EXPECT_TRUE(apart->page(p) == once->page(p)) << "page " << p;
  EXPECT_FALSE(apart->glyph_work(text)) << "nothing left to render";

  auto late = package_font(FontLibrary::kRegularPath, options);
  ASSERT_TRUE(late);
  // The work is taken while both 'a' and 'b' are missing, so its result holds both even though 'b'
  // is drawn before it is placed.
  auto later = late->glyph_work(U"ab");
  ASSERT_TRUE(later);
  const std::shared_ptr<const RenderedGlyphs> two = later();
  // A copy, not a reference, so the position seen now can be compared with the one after place().
  const GlyphInfo drawn = late->glyph(late->glyph_index(U'b'));
  EXPECT_EQ(late->place(*two), 1) << "only 'a' was still missing";
  const GlyphInfo& b = late->glyph(late->glyph_index(U'b'));
  EXPECT_EQ(b.atlas_position, drawn.atlas_position);
}

TEST(Font, MetricsScaleExactlyWithTheSize) {
  auto regular = package_font(FontLibrary::kRegularPath);
  auto bold = package_font(FontLibrary::kBoldPath);
  ASSERT_TRUE(regular && bold);
  EXPECT_TRUE(bold->is_bold());
  EXPECT_FALSE(regular->is_bold());
  const float w48 = regular->string_width("Hello, world", 48);
  EXPECT_GT(w48, 100.0f);
  // Holds only if advances are scaled without rounding to whole pixels at each size.
  EXPECT_FLOAT_EQ(regular->string_width("Hello, world", 96), 2 * w48);
  EXPECT_FLOAT_EQ(regular->line_height(30), regular->ascent(30) + regular->descent(30));
  EXPECT_GT(bold->string_width("Hello, world", 48), w48);
  // Several lines: the widest counts.
  EXPECT_FLOAT_EQ(regular->string_width("Hi\nHello, world\nok", 48), w48);
}

TEST(Font, ASyntheticBoldCopyMeasuresWiderByItsStrengthAndWrapsSooner) {
  std::shared_ptr<Font> plain = package_font(FontLibrary::kRegularPath);
  std::shared_ptr<Font> bolder;
  ASSERT_EQ(Font::load(fs::join(ORVANE_PACKAGE_DIR, FontLibrary::kRegularPath), bolder, FontOptions{.embolden = 0.35f}),
            Error::Ok);
  ASSERT_TRUE(plain && bolder);
  const std::string text = "Hello, world";  // 12 characters, no kerning pair changes
  // Each character gains strength times size over 16: 0.35 * 48 / 16 = 1.05 pixels, or 12.6 for
  // the twelve.
  EXPECT_NEAR(bolder->string_width(text, 48) - plain->string_width(text, 48), 12 * 0.35f * 48 / 16, 1e-3f);
  // The strength widens the measured advance but leaves the atlas bitmap the same size.
  EXPECT_EQ(bolder->glyph(bolder->glyph_index(U'H')).size, plain->glyph(plain->glyph_index(U'H')).size);
  // A width the plain text just fits no longer holds the bolder one.
  LayoutOptions fit{.width = plain->string_width(text, 48) + 0.5f, .wrap = WrapMode::Word};
  EXPECT_EQ(layout_text(*plain, text, 48, fit).lines.size(), 1u);
  // The bolder text is 12.6 pixels wider and the slack is half a pixel, so it breaks at its one
  // space.
  EXPECT_EQ(layout_text(*bolder, text, 48, fit).lines.size(), 2u);
  std::shared_ptr<Font> odd;
  ASSERT_EQ(Font::load(fs::join(ORVANE_PACKAGE_DIR, FontLibrary::kRegularPath), odd, FontOptions{.embolden = -2.0f}),
            Error::Ok);
  // A negative strength still loads and measures as if none were given.
  EXPECT_FLOAT_EQ(odd->string_width(text, 48), plain->string_width(text, 48));
}

TEST(Font, LayoutWrapsAsAsked) {
  auto font = package_font(FontLibrary::kRegularPath);
  ASSERT_TRUE(font);
  const float size = 48;
  auto width = [&](const char* s) { return font->string_width(s, size); };
  struct Case {
    const char* name;
    std::string text;
    WrapMode wrap;
    float limit;
    std::vector<std::string> lines;
  };
  // Limits are the measured width of some text plus one pixel, so that text just fits. With room
  // for "abcd", smart wrapping first moves the ten-letter word to its own line, then cuts it into
  // "abcd", "efgh" and "ij".
  const Case cases[] = {
      {"no wrap ignores the width", "alpha beta gamma", WrapMode::Off, width("alpha"), {"alpha beta gamma"}},
      {"words", "alpha beta gamma", WrapMode::Word, width("alpha beta") + 1, {"alpha beta", "gamma"}},
      {"the break eats the spaces", "alpha    beta", WrapMode::Word, width("alpha") + 1, {"alpha", "beta"}},
      {"a long word sticks out", "ab abcdefghij cd", WrapMode::Word, width("abcd") + 1, {"ab", "abcdefghij", "cd"}},
      {"smart cuts a long word", "ab abcdefghij", WrapMode::WordSmart, width("abcd") + 1, {"ab", "abcd", "efgh", "ij"}},
      {"line breaks always break", "one\n\ntwo three", WrapMode::Word, width("two three") + 1, {"one", "", "two three"}},
      {"arbitrary", "abcdefg", WrapMode::Arbitrary, width("abc") + 1, {"abc", "def", "g"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutOptions opts{c.limit, c.wrap, 0.0f};
    EXPECT_EQ(lines_of(*font, c.text, size, opts), c.lines);
    // Word wrapping may let a long word stick out and Off ignores the limit, so only the other
    // modes are held to it.
    if (c.wrap != WrapMode::Word && c.wrap != WrapMode::Off) {
      for (const auto& l : layout_text(*font, c.text, size, opts).lines) EXPECT_LE(l.width, c.limit);
    }
  }

  // The third value is added between lines. Three lines have two gaps, so -6 takes 12 pixels off
  // the total height and 6 off each baseline step.
  LayoutOptions spaced{0.0f, WrapMode::Off, -6.0f};
  TextLayout three = layout_text(*font, "a\nb\nc", size, spaced);
  ASSERT_EQ(three.lines.size(), 3u);
  EXPECT_FLOAT_EQ(three.height, 3 * font->line_height(size) - 2 * 6.0f);
  EXPECT_FLOAT_EQ(three.baseline(2) - three.baseline(1), font->line_height(size) - 6.0f);
  // Empty text has no lines at all, unlike the blank line between two line breaks, which is kept
  // as an empty one.
  EXPECT_TRUE(layout_text(*font, "", size).lines.empty());
}

// When decoding, each bad byte becomes its own U+FFFD: one after 'a', two after 'b' and five after
// 'c'. The literals are split because a hex escape would otherwise swallow a following 'b' or 'c'
// as another digit.
TEST(Font, MalformedTextAndFontsAreHandled) {
  // Stray continuation bytes, a cut sequence, an overlong form and a surrogate.
  EXPECT_EQ(decode_utf8("a\x80" "b\xE2\x82" "c\xC0\xAF\xED\xA0\x80"), U"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(decode_utf8("\xE2\x82\xAC \xF0\x9F\x99\x82"), U"\u20AC \U0001F642");
  // Every length of encoding goes back to the bytes it came from; what cannot be encoded becomes U+FFFD.
  EXPECT_EQ(encode_utf8(U"a\u00E9\u20AC\U0001F642"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82");
  // Built from numbers because a literal cannot name a surrogate or a value past U+10FFFF.
  EXPECT_EQ(encode_utf8(std::u32string{U'x', char32_t(0xD800), char32_t(0x110000)}), "x\xEF\xBF\xBD\xEF\xBF\xBD");
  std::shared_ptr<Font> f;
  EXPECT_EQ(Font::from_memory("not a font at all", f), Error::ParseError);
  EXPECT_EQ(f, nullptr);
}

TEST(FontLibrary, AFileIsReadOnceAndFontsAtOtherOptionsShareItsBytes) {
  FontLibrary lib(ORVANE_PACKAGE_DIR);
  const std::shared_ptr<const std::string> bytes = lib.file(FontLibrary::kRegularPath);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), fs::read_file(fs::join(ORVANE_PACKAGE_DIR, FontLibrary::kRegularPath)).value_or("").size());
  // Compares pointers, not contents: the second request must return the same buffer.
  EXPECT_EQ(lib.file(FontLibrary::kRegularPath), bytes);
  std::shared_ptr<Font> field;
  ASSERT_EQ(Font::from_bytes(bytes, field, FontOptions{.base_size = 64, .spread = 8, .multichannel = true}), Error::Ok);
  EXPECT_EQ(field->file_bytes(), bytes);
  EXPECT_EQ(lib.regular()->file_bytes(), bytes);
  EXPECT_TRUE(field->glyph(field->glyph_index(U'o')).has_bitmap) << "the shared face draws";
  // A multichannel field needs three channels, so its page is RGB8 where the plain one is L8.
  EXPECT_EQ(field->page(0).format(), ImageFormat::RGB8);
  Error why = Error::Ok;
  EXPECT_EQ(lib.file("fonts/Missing.ttf", &why), nullptr);
  EXPECT_EQ(why, Error::FileNotFound);
  // The output held a working font until now; a failed load must clear it rather than leave the
  // old one.
  EXPECT_EQ(Font::from_bytes(nullptr, field), Error::InvalidParameter);
  EXPECT_EQ(field, nullptr);
}

TEST(FontLibrary, SharesEachFontAndRetriesAfterAFailure) {
  std::string dir = fs::make_temp_dir("orvane-fonts");
  FontLibrary lib(dir);
  {
    log::Capture quiet(true);
    // The directory is still empty, so this first request fails. The same library must succeed
    // once the file exists, which shows that a failure is not remembered.
    EXPECT_EQ(lib.regular(), nullptr);
    EXPECT_TRUE(quiet.contains("cannot load fonts/DejaVuSans.ttf"));
  }
  EXPECT_EQ(fs::make_dirs(fs::join(dir, "fonts")), Error::Ok);
  std::string bytes = fs::read_file(fs::join(ORVANE_PACKAGE_DIR, FontLibrary::kRegularPath)).value_or("");
  ASSERT_EQ(fs::write_file(fs::join(dir, FontLibrary::kRegularPath), bytes), Error::Ok);
  auto first = lib.regular();
  ASSERT_TRUE(first);
  // The same pointer again: once loaded, the font is kept and shared.
  EXPECT_EQ(lib.regular(), first);
  (void)fs::remove_all(dir);
}
