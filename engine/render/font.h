#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/scene_tree.h"
#include "engine/render/image.h"
#include "engine/render/resource.h"

namespace orv {

struct FontOptions {
  int base_size = 64;  // pixels the distance-field glyphs are rendered at
  int spread = 8;      // pixels of distance range around each outline
  // Synthetic bold for laying text out: every advance grows by
  // `embolden` x size / 16 pixels, as strokes thickened by that much would
  // need. The glyph bitmaps stay those of the plain outline, so such a copy
  // measures text for a bolder look; it is not meant to be drawn. 0: off.
  float embolden = 0.0f;
  // Glyphs as multichannel fields: RGB8 pages, one distance per channel to
  // the edges of that channel's colour, the edge at half of full scale
  // (between the bytes 127 and 128), inside brighter. The median of the
  // three is the glyph's field and keeps corners sharp however far the
  // glyph is magnified, where a single field (L8 pages) rounds them. Made
  // from the font's own lines and curves, the same bytes every time.
  bool multichannel = false;
};

// A glyph's place in the atlas. Sizes and offsets are pixels at the base
// size; a label at font size s scales them by s / base_size.
struct GlyphInfo {
  bool has_bitmap = false;  // false for blanks
  int page = 0;
  Vec2i atlas_position{0, 0};  // top left in the page
  Vec2i size{0, 0};            // includes the spread on every side
  // From the pen on the baseline to the bitmap's top left, y down.
  Vec2 offset{0.0f, 0.0f};
};

class Font;
// Glyph pictures rendered away from their font (see Font::glyph_work).
struct RenderedGlyphs;

// Fonts that lend their glyphs to fonts lacking them, tried in order: font
// files (the first face of a collection), each loaded only when no font
// before it has a character asked for, and tried only once. Shared by the
// fonts it serves; main thread only.
class FontFallback {
 public:
  explicit FontFallback(std::vector<std::string> paths);
  const std::vector<std::string>& paths() const { return paths_; }
  struct Found {
    int slot = 0;  // 1 + the index of the path; 0: no font has the character
    std::uint32_t glyph = 0;
  };
  Found find(char32_t c);
  // The font of a slot `find` gave, else null.
  Font* font(int slot) const;

 private:
  std::vector<std::string> paths_;
  std::vector<std::shared_ptr<Font>> fonts_;  // one a path, null until loaded (or when it failed)
  std::size_t tried_ = 0;
};

// An outline font (TrueType/OpenType through FreeType) drawn from signed
// distance fields: every glyph is rendered once at the base size into atlas
// pages (L8, or RGB8 for a multichannel font; edge in the middle of the
// byte range, inside brighter) and scaled for any font size, so one cache
// serves every size. Metrics are exact in any size: they come from the
// font's design units, unhinted.
//
// A printable character the font lacks is taken from its fallback, when it
// has one: that glyph's id is (n << kFallbackShift) | its index in the n-th
// fallback font (from 1), and every call below that takes a glyph id takes
// such ids too. The glyph is drawn into this font's atlas with this font's
// options; line metrics stay this font's.
class Font : public Resource {
 public:
  static constexpr int kPageSize = 1024;
  static constexpr int kFallbackShift = 24;

  static Error load(const std::string& path, std::shared_ptr<Font>& out, FontOptions options = {});
  // ParseError when the bytes are not a scalable font.
  static Error from_memory(std::string bytes, std::shared_ptr<Font>& out, FontOptions options = {});
  // The same from bytes that stay shared, not copied: fonts of one file at
  // other options hold it once. InvalidParameter for null bytes.
  static Error from_bytes(std::shared_ptr<const std::string> bytes, std::shared_ptr<Font>& out,
                          FontOptions options = {});
  // The bytes the face is read from.
  const std::shared_ptr<const std::string>& file_bytes() const;
  Font();
  ~Font() override;

  const std::string& family_name() const;
  const std::string& style_name() const;
  bool is_bold() const;
  const FontOptions& options() const;
  // Where characters the font lacks come from; null: nowhere (they draw
  // the missing-glyph box).
  void set_fallback(std::shared_ptr<FontFallback> fallback);
  const std::shared_ptr<FontFallback>& fallback() const;

  float ascent(float size) const;
  float descent(float size) const;  // positive, below the baseline
  float line_height(float size) const { return ascent(size) + descent(size); }
  // 0 when neither the font nor its fallback has the character (it then
  // draws the font's missing-glyph box).
  std::uint32_t glyph_index(char32_t c) const;
  float advance(std::uint32_t glyph, float size) const;
  float kerning(std::uint32_t left, std::uint32_t right, float size) const;
  // The widest line of the text, unwrapped, in pixels at `size`.
  float string_width(std::string_view utf8, float size) const;

  // Renders the glyph into the atlas the first time it is asked for.
  const GlyphInfo& glyph(std::uint32_t index);
  // Renders the glyphs of `chars` that the atlas lacks, spread over up to
  // `threads` threads (a distance field takes milliseconds a glyph), and
  // places them in the order given: what the first draw of text in them
  // would do, done before it is needed. The number rendered.
  int prepare_glyphs(std::u32string_view chars, int threads);
  // The same in two halves, for a thread that must not wait for it: the
  // rendering of the glyphs of `chars` the atlas lacks, to run on any
  // thread (it renders with a FreeType face of its own and copies of what
  // it reads, never touching the font), and `place`, on the font's thread,
  // which puts what it rendered into the atlas in the order given. Empty
  // when the atlas has them all.
  std::function<std::shared_ptr<const RenderedGlyphs>()> glyph_work(std::u32string_view chars);
  // Glyphs the atlas got meanwhile are left as they are, and those another
  // font lends are rendered here; the number placed.
  int place(const RenderedGlyphs& glyphs);
  // The glyph's outline as closed loops of points in pixels at `size`, from
  // the pen on the baseline (x right, y up), the first point not repeated.
  // Curves are cut into straight pieces about `curve_step` pixels long (at
  // least one per curve). Fonts wind filled loops one way and holes the
  // other; which way depends on the font, so tell them apart by nesting.
  // Empty for a blank or a glyph the font lacks.
  std::vector<std::vector<Vec2>> glyph_outline(std::uint32_t index, float size, float curve_step) const;
  int page_count() const;
  // An empty image for a page that does not exist.
  const Image& page(int index) const;
  // Grows whenever a glyph is added to that page (the backend re-uploads it).
  std::uint64_t page_version(int index) const;

 private:
  // The glyphs of `chars` the atlas lacks, each once, in order.
  std::vector<std::uint32_t> missing_glyphs(std::u32string_view chars) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// UTF-8 to code points; malformed bytes become U+FFFD, never an error.
std::u32string decode_utf8(std::string_view text);
// Code points to UTF-8; surrogates and values past U+10FFFF become U+FFFD.
std::string encode_utf8(std::u32string_view text);

enum class WrapMode {
  Off,        // only line breaks in the text break lines
  Arbitrary,  // at any character
  Word,       // at spaces; a word longer than the width sticks out
  WordSmart,  // at spaces, and inside a word that is longer than the width
};

struct LayoutOptions {
  float width = 0.0f;  // pixels; 0 or less: no limit (no wrapping)
  WrapMode wrap = WrapMode::Off;
  float line_spacing = 0.0f;  // extra pixels between lines (may be negative)
};

struct LayoutGlyph {
  std::uint32_t glyph = 0;
  char32_t character = 0;
  int char_index = 0;  // into the decoded text
  float x = 0.0f;      // pen position from the line's start, pixels
};

struct LayoutLine {
  int char_begin = 0;  // characters shown on the line: [begin, end)
  int char_end = 0;
  float width = 0.0f;  // pixels; spaces where a wrapped line broke do not count
  std::vector<LayoutGlyph> glyphs;
};

struct TextLayout {
  std::vector<LayoutLine> lines;
  float width = 0.0f;   // the widest line
  float height = 0.0f;  // lines * line height + (lines - 1) * spacing
  float ascent = 0.0f;
  float line_height = 0.0f;
  float line_spacing = 0.0f;
  // The baseline of line i, from the layout's top, pixels (y down).
  float baseline(int line) const { return ascent + float(line) * (line_height + line_spacing); }
};

// Lays text out in lines at a font size. The wrapped breaks consume the
// spaces they happen at; line breaks in the text always break. An empty
// text has no lines.
TextLayout layout_text(const Font& font, std::string_view utf8, float size, const LayoutOptions& options = {});

// The tree's fonts, one cache shared by every label: the regular and bold
// interface fonts of the package's "fonts" folder and any other font file
// of the package, each loaded once. A font that fails to load is tried again
// on the next request.
//
// Characters the package's fonts lack (Japanese, Chinese, Korean ...) come
// from system fonts: the files named in ORVANE_FALLBACK_FONTS (paths
// separated by ":"), else Debian's CJK fonts where they are installed
// (fonts-noto-cjk, then a few others), the bold ones first for a bold font.
class FontLibrary : public TreeService {
 public:
  static constexpr const char* kRegularPath = "fonts/DejaVuSans.ttf";
  static constexpr const char* kBoldPath = "fonts/DejaVuSans-Bold.ttf";
  static constexpr const char* kFallbackVariable = "ORVANE_FALLBACK_FONTS";
  static constexpr const char* kFallbackRegular[] = {
      "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
      "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
      "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
  };
  static constexpr const char* kFallbackBold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

  // The tree's library, made on first use with the tree's package folder
  // and the fallback its environment names.
  static FontLibrary& of(SceneTree& tree);
  // Without `fallback_paths` the Debian ones; an empty list: no fallback.
  explicit FontLibrary(std::string package_dir, std::optional<std::vector<std::string>> fallback_paths = std::nullopt);

  std::shared_ptr<Font> regular() { return load(kRegularPath); }
  std::shared_ptr<Font> bold() { return load(kBoldPath); }
  // A font file by its package path, lent the fallback of its weight; null
  // (with a warning) when it cannot be loaded.
  std::shared_ptr<Font> load(std::string_view package_path);
  // The bytes of a font file by its package path, read once and lent to
  // every font made from it; null (and the reason in `why`) when it cannot
  // be read.
  std::shared_ptr<const std::string> file(std::string_view package_path, Error* why = nullptr);
  // The fallback for a font of that weight, shared by all of them.
  const std::shared_ptr<FontFallback>& fallback(bool bold) const { return bold ? bold_fallback_ : regular_fallback_; }

 private:
  std::string package_dir_;
  std::shared_ptr<FontFallback> regular_fallback_, bold_fallback_;
  std::map<std::string, std::shared_ptr<Font>, std::less<>> fonts_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> files_;
};

}  // namespace orv
