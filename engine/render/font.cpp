/*
 * Loads scalable fonts with FreeType, renders their glyphs as distance fields into atlas pages,
 * and lays out UTF-8 text in lines. Layout turns characters into glyph ids and needs just advances
 * and kerning; the bitmap is made when glyph() is first asked for an id, or ahead of time by
 * prepare_glyphs and glyph_work. Those two render with a separate FreeType per worker, and place()
 * then copies the results into the atlas on the font's own thread. A glyph id carries a fallback
 * slot in its bits from kFallbackShift up, slot 0 being the font itself, so measuring, rendering
 * and outlines can all find the font that holds the glyph. FontLibrary caches files and fonts per
 * package path and gives each font its fallback chain.
 */
#include "engine/render/font.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/detail/msdf.h"

namespace orv {

namespace {

// One glyph's distance field, rows top first: one byte a texel, or three
// for a multichannel field.
struct RenderedGlyph {
  // Stays false for a glyph with nothing to draw, such as a space, as well as for a failed render;
  // add() records both without a bitmap.
  bool ok = false;
  int w = 0, h = 0;
  // Pixels from the pen origin right to the bitmap's left column and up to its top row.
  int left = 0, top = 0;
  int channels = 1;
  std::vector<std::uint8_t> pixels;
};

// The single-channel field as FreeType renders it.
RenderedGlyph render_single(FT_Face face, std::uint32_t index) {
  RenderedGlyph r;
  // The face must already have its pixel size and its library the spread, as both shape this
  // field. The point count is tested before rendering because a space loads well but has an empty
  // outline.
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
      face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points <= 0 ||
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) != 0)
    return r;
  const FT_Bitmap& bm = face->glyph->bitmap;
  r.w = int(bm.width);
  r.h = int(bm.rows);
  if (r.w <= 0 || r.h <= 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) return r;
  r.pixels.resize(std::size_t(r.w) * std::size_t(r.h));
  for (int y = 0; y < r.h; ++y) {
    // A negative pitch means the rows are stored bottom first. With 3 rows and a pitch of -8, the
    // top row is read from offset 16. Rows are copied one by one because the pitch may be larger
    // than the width.
    const unsigned char* row = bm.pitch >= 0 ? bm.buffer + std::ptrdiff_t(y) * bm.pitch
                                             : bm.buffer + std::ptrdiff_t(r.h - 1 - y) * -bm.pitch;
    std::copy(row, row + r.w, r.pixels.begin() + std::ptrdiff_t(y) * r.w);
  }
  r.left = face->glyph->bitmap_left;
  r.top = face->glyph->bitmap_top;
  r.ok = true;
  return r;
}

// Collects a decomposed outline as the font's own lines and curves, in
// pixels at the base size; edges of no length are left out.
struct EdgeSink {
  double scale;
  detail::EdgeShape shape;
  detail::DVec2 pen{0.0};

  detail::DVec2 to_px(const FT_Vector* v) const { return detail::DVec2(double(v->x), double(v->y)) * scale; }
  void add(const detail::EdgeSegment& e) {
    // An edge that arrives before a contour was opened is dropped. The pen below moves even for a
    // skipped edge, so the next one starts where the font says.
    if (!shape.empty() && !e.degenerate()) shape.back().push_back(e);
    pen = e.end();
  }

  // FreeType calls these with the sink as `user`; returning 0 lets the decomposition go on, and
  // any other value would stop it.
  static int move_to(const FT_Vector* to, void* user) {
    auto* s = static_cast<EdgeSink*>(user);
    s->shape.emplace_back();
    s->pen = s->to_px(to);
    return 0;
  }
  static int line_to(const FT_Vector* to, void* user) {
    auto* s = static_cast<EdgeSink*>(user);
    s->add(detail::EdgeSegment::line(s->pen, s->to_px(to)));
    return 0;
  }
  static int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* s = static_cast<EdgeSink*>(user);
    s->add(detail::EdgeSegment::quadratic(s->pen, s->to_px(control), s->to_px(to)));
    return 0;
  }
  static int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* s = static_cast<EdgeSink*>(user);
    s->add(detail::EdgeSegment::cubic(s->pen, s->to_px(c1), s->to_px(c2), s->to_px(to)));
    return 0;
  }
};

// The multichannel field of the glyph's outline, unhinted. Its bitmap is
// the outline's control box in whole pixels with the spread on every side.
RenderedGlyph render_multichannel(FT_Face face, std::uint32_t index, const FontOptions& options) {
  RenderedGlyph r;
  // FT_LOAD_NO_SCALE gives points in design units, so this path does not depend on the face's
  // pixel size; the sink does the scaling in double precision.
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
      face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points <= 0)
    return r;
  const double units = face->units_per_EM > 0 ? double(face->units_per_EM) : 1000.0;
  // With a base size of 50 and 1000 units per em the scale is 0.05, so a point at 500 units lands
  // at 25 pixels.
  EdgeSink sink{double(options.base_size) / units, {}, detail::DVec2(0.0)};
  FT_Outline_Funcs funcs{};
  funcs.move_to = &EdgeSink::move_to;
  funcs.line_to = &EdgeSink::line_to;
  funcs.conic_to = &EdgeSink::conic_to;
  funcs.cubic_to = &EdgeSink::cubic_to;
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink) != 0) return r;
  detail::EdgeShape& shape = sink.shape;
  // A contour whose edges were all degenerate is left empty by the sink; it has to go before the
  // edges are coloured and measured.
  std::erase_if(shape, [](const detail::EdgeContour& c) { return c.empty(); });
  if (shape.empty()) return r;
  detail::colour_edges(shape);
  // The box starts inside out, so the first edge sets both corners.
  detail::DVec2 lo(std::numeric_limits<double>::max()), hi(-std::numeric_limits<double>::max());
  for (const detail::EdgeContour& contour : shape)
    for (const detail::EdgeSegment& e : contour) {
      detail::DVec2 a, b;
      e.bounds(a, b);
      lo = glm::min(lo, a);
      hi = glm::max(hi, b);
    }
  const int spread = options.spread;
  detail::FieldBox box;
  // The box is rounded outward before the spread is added. For x from 0.4 to 20.2, y from -3.5 to
  // 14.1 and a spread of 4: left is -4, top is 19, width is 21 + 4 + 4 = 29 and height is 19 + 8 =
  // 27.
  box.left = int(std::floor(lo.x)) - spread;
  box.top = int(std::ceil(hi.y)) + spread;
  box.width = int(std::ceil(hi.x)) + spread - box.left;
  box.height = box.top - (int(std::floor(lo.y)) - spread);
  r.pixels = detail::multichannel_field(shape, box, double(spread));
  r.w = box.width;
  r.h = box.height;
  r.left = box.left;
  r.top = box.top;
  r.channels = 3;
  r.ok = !r.pixels.empty();
  return r;
}

RenderedGlyph render_glyph(FT_Face face, std::uint32_t index, const FontOptions& options) {
  return options.multichannel ? render_multichannel(face, index, options) : render_single(face, index);
}

// A FreeType of its own with the face at the font's size: FreeType is not
// shared between threads.
struct OwnFace {
  // `face` is null when either FreeType step failed, which is what a caller has to test. The bytes
  // given to the constructor are read in place, so they must outlive this object.
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  OwnFace(const std::string& bytes, const FontOptions& options) {
    if (FT_Init_FreeType(&library) != 0) return;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &face) != 0) {
      face = nullptr;
      return;
    }
    FT_Int spread = options.spread;
    // The spread belongs to the library's sdf module rather than to the face, so each FreeType
    // instance has to be told it.
    FT_Property_Set(library, "sdf", "spread", &spread);
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(options.base_size));
  }
  ~OwnFace() {
    // The face goes first, because closing the library also destroys the faces it still holds.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  OwnFace(const OwnFace&) = delete;
  OwnFace& operator=(const OwnFace&) = delete;
};

}  // namespace

// What a Font owns: the FreeType face, the glyph cache and the atlas. Loading a glyph writes to
// the face's one glyph slot, so work on this face has to stay on one thread.
struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The file's bytes, which FreeType reads the face from for its whole
  // life; shared by the fonts made from one file at different options.
  std::shared_ptr<const std::string> bytes;
  FontOptions options;
  std::shared_ptr<FontFallback> fallback;
  std::string family, style;
  bool bold = false;
  float units_per_em = 1000.0f;
  // In design units, both positive for a usual font: the descender is stored as a distance below
  // the baseline.
  float ascender = 0, descender = 0;
  // Keyed by the full id, slot bits included, so a lent glyph and an own glyph with the same local
  // index stay apart. Growing the map does not move its elements, so a reference returned by
  // glyph() survives later additions.
  std::unordered_map<std::uint32_t, GlyphInfo> glyphs;
  // Filled by const calls, so even measuring text writes to the font.
  mutable std::unordered_map<std::uint32_t, float> advances;  // design units
  std::vector<Image> pages;
  // Runs parallel to `pages`. A page's number grows with each bitmap copied into it, so a holder
  // of a copy can tell that it is out of date.
  std::vector<std::uint64_t> page_versions;
  // The shelf being filled on the last page.
  int shelf_x = 0, shelf_y = 0, shelf_h = 0;

  // The members are still alive while this body runs, so the face is closed before the bytes it
  // reads from are released.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  float design_advance(std::uint32_t glyph) const {
    auto it = advances.find(glyph);
    if (it != advances.end()) return it->second;
    FT_Fixed adv = 0;
    // A failed query counts as a width of 0 and is cached like any other.
    float v = FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &adv) == 0 ? float(adv) : 0.0f;
    advances.emplace(glyph, v);
    return v;
  }

  // The font that holds glyph `id` and the glyph's index there: a fallback
  // font, or null for this one.
  const Font* lender(std::uint32_t id, std::uint32_t& local) const {
    // Slot 0, no fallback chain or an unloaded slot all return null, and `local` then keeps the
    // whole id.
    local = id;
    const int slot = int(id >> kFallbackShift);
    if (slot == 0 || !fallback) return nullptr;
    const Font* f = fallback->font(slot);
    if (f) local = id & ((1u << kFallbackShift) - 1);
    return f;
  }

  // The glyph's field, drawn with this font's options whichever font holds it.
  RenderedGlyph render(std::uint32_t id) const {
    std::uint32_t local = id;
    const Font* other = lender(id, local);
    if (!other) return render_glyph(face, id, options);
    const Impl& o = *other->impl_;
    // The lender was set up with options of its own. Its spread and size are changed to this
    // font's so that the lent glyph has the same scale and falloff as its neighbours in the atlas.
    FT_Int spread = options.spread;
    FT_Property_Set(o.library, "sdf", "spread", &spread);
    FT_Set_Pixel_Sizes(o.face, 0, FT_UInt(options.base_size));
    return render_glyph(o.face, local, options);
  }

  // The glyph in the atlas; false when it has no bitmap there.
  bool add(std::uint32_t index, const RenderedGlyph& r) {
    GlyphInfo info;
    int page = 0;
    Vec2i pos;
    // The test of `ok` comes first, so a glyph with no picture takes no atlas space.
    const bool placed = r.ok && place(r.w, r.h, page, pos);
    if (placed) {
      std::uint8_t* dst = pages[std::size_t(page)].base_data();
      // Sizes here are in bytes. A three-channel glyph 10 texels wide has rows of 30 bytes, and
      // placed at (5, 2) its first row starts at (2 * kPageSize + 5) * 3.
      const std::size_t texel = std::size_t(r.channels), row = std::size_t(r.w) * texel;
      for (int y = 0; y < r.h; ++y)
        std::copy_n(r.pixels.begin() + std::ptrdiff_t(std::size_t(y) * row), row,
                    dst + (std::size_t(pos.y + y) * kPageSize + std::size_t(pos.x)) * texel);
      ++page_versions[std::size_t(page)];
      info.has_bitmap = true;
      info.page = page;
      info.atlas_position = pos;
      info.size = Vec2i(r.w, r.h);
      // FreeType measures `top` upward from the baseline; the offset is stored with y down, hence
      // the sign.
      info.offset = Vec2(float(r.left), float(-r.top));
    }
    // Recorded even without a bitmap, so a space or a glyph too large for a page is not rendered
    // again at each use.
    glyphs.emplace(index, info);
    return placed;
  }

  // A place for a w x h bitmap, with one pixel of gap around it.
  bool place(int w, int h, int& page, Vec2i& pos) {
    // The extra column and row separate neighbours, so that filtering at a glyph's edge does not
    // pick up the next one.
    const int pw = w + 1, ph = h + 1;
    // Refused before the shelf is touched. Past this point the bitmap is known to fit an empty
    // page, so placing it cannot fail.
    if (pw > kPageSize || ph > kPageSize) return false;
    // Bitmaps go left to right on a shelf, and the next shelf starts below the tallest of this
    // one. After bitmaps 9 and 14 texels high the shelf is 15 high with the gap. Space left on
    // earlier shelves and pages is not searched again.
    if (pages.empty() || shelf_x + pw > kPageSize) {
      shelf_y += shelf_h;
      shelf_x = 0;
      shelf_h = 0;
    }
    if (pages.empty() || shelf_y + ph > kPageSize) {
      pages.emplace_back(kPageSize, kPageSize, options.multichannel ? ImageFormat::RGB8 : ImageFormat::L8);
      // Starts at 1, since page_version() gives 0 for a page that does not exist.
      page_versions.push_back(1);
      shelf_x = shelf_y = shelf_h = 0;
    }
    page = int(pages.size()) - 1;
    pos = Vec2i(shelf_x, shelf_y);
    shelf_x += pw;
    shelf_h = std::max(shelf_h, ph);
    return true;
  }
};

Font::Font() : impl_(std::make_unique<Impl>()) {}
Font::~Font() = default;

const std::shared_ptr<const std::string>& Font::file_bytes() const { return impl_->bytes; }

Error Font::load(const std::string& path, std::shared_ptr<Font>& out, FontOptions options) {
  out.reset();
  std::string bytes;
  // `out` was reset first, so a failed read leaves the caller with a null font and not the
  // previous one.
  if (Error e = fs::read_file(path, bytes); e != Error::Ok) return e;
  Error e = from_memory(std::move(bytes), out, options);
  if (out) out->set_path(path);
  return e;
}

Error Font::from_memory(std::string bytes, std::shared_ptr<Font>& out, FontOptions options) {
  return from_bytes(std::make_shared<const std::string>(std::move(bytes)), out, options);
}

Error Font::from_bytes(std::shared_ptr<const std::string> bytes, std::shared_ptr<Font>& out, FontOptions options) {
  out.reset();
  if (!bytes) return Error::InvalidParameter;
  auto font = std::make_shared<Font>();
  Impl& m = *font->impl_;
  // The bytes move into the font before the face is opened on them, since FreeType keeps pointing
  // at this memory.
  m.bytes = std::move(bytes);
  m.options = options;
  // Options are brought into range here and the font keeps the corrected values: a base size of 4
  // becomes 8, a spread of 40 becomes 32, and an embolden that is negative or not finite becomes
  // 0.
  m.options.base_size = std::max(8, options.base_size);
  m.options.spread = std::clamp(options.spread, 2, 32);
  m.options.embolden = std::isfinite(options.embolden) ? std::max(0.0f, options.embolden) : 0.0f;
  if (FT_Init_FreeType(&m.library) != 0) return Error::Unavailable;
  if (FT_New_Memory_Face(m.library, reinterpret_cast<const FT_Byte*>(m.bytes->data()), FT_Long(m.bytes->size()), 0,
                         &m.face) != 0 ||
      !FT_IS_SCALABLE(m.face))
    return Error::ParseError;
  FT_Int spread = m.options.spread;
  FT_Property_Set(m.library, "sdf", "spread", &spread);
  FT_Set_Pixel_Sizes(m.face, 0, FT_UInt(m.options.base_size));
  m.family = m.face->family_name ? m.face->family_name : "";
  m.style = m.face->style_name ? m.face->style_name : "";
  m.bold = (m.face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  m.units_per_em = m.face->units_per_EM > 0 ? float(m.face->units_per_EM) : 1000.0f;
  m.ascender = float(m.face->ascender);
  // FreeType gives a descender below the baseline as a negative number: -200 is stored as 200.
  m.descender = float(-m.face->descender);
  // Handed over as the last step, so each error return above leaves `out` null and the half-built
  // font frees its FreeType objects.
  out = std::move(font);
  return Error::Ok;
}

const std::string& Font::family_name() const { return impl_->family; }
const std::string& Font::style_name() const { return impl_->style; }
bool Font::is_bold() const { return impl_->bold; }
const FontOptions& Font::options() const { return impl_->options; }
void Font::set_fallback(std::shared_ptr<FontFallback> fallback) { impl_->fallback = std::move(fallback); }
const std::shared_ptr<FontFallback>& Font::fallback() const { return impl_->fallback; }

// An ascender of 800 in a font of 1000 units per em gives 16 at size 20.
float Font::ascent(float size) const { return impl_->ascender * size / impl_->units_per_em; }
float Font::descent(float size) const { return impl_->descender * size / impl_->units_per_em; }

std::uint32_t Font::glyph_index(char32_t c) const {
  const Impl& m = *impl_;
  // Index 0 is the font's missing-glyph box, so it also serves as the sign that the character is
  // absent.
  const std::uint32_t own = FT_Get_Char_Index(m.face, FT_ULong(c));
  // Controls never draw: a line break must not send for the fallback fonts.
  if (own != 0 || !m.fallback || c < 0x20 || (c >= 0x7F && c < 0xA0)) return own;
  const FontFallback::Found found = m.fallback->find(c);
  // The slot has 8 bits of the id and the glyph the bits below kFallbackShift. A larger value
  // would run into the other part and name a wrong glyph, so it becomes the missing glyph.
  if (found.slot == 0 || found.slot > 255 || found.glyph >= (1u << kFallbackShift)) return 0;
  return std::uint32_t(found.slot) << kFallbackShift | found.glyph;
}

float Font::advance(std::uint32_t glyph, float size) const {
  std::uint32_t local = glyph;
  const Font* other = impl_->lender(glyph, local);
  const Impl& m = other ? *other->impl_ : *impl_;
  // The width is scaled by the units of the font that holds the glyph, while the emboldening is
  // this font's. 500 of 1000 units at size 16 give 8, and an embolden of 0.5 adds another 0.5.
  return m.design_advance(local) * size / m.units_per_em + impl_->options.embolden * size / 16.0f;
}

float Font::kerning(std::uint32_t left, std::uint32_t right, float size) const {
  // Two fonts have no kerning between them; a lent glyph kerns with nothing.
  if ((left >> kFallbackShift) != 0 || (right >> kFallbackShift) != 0) return 0.0f;
  if (!FT_HAS_KERNING(impl_->face) || left == 0 || right == 0) return 0.0f;
  FT_Vector delta{0, 0};
  // Unscaled kerning is in design units, so it takes the same conversion as an advance: -50 of
  // 1000 units at size 20 moves the glyph 1 to the left.
  if (FT_Get_Kerning(impl_->face, left, right, FT_KERNING_UNSCALED, &delta) != 0) return 0.0f;
  return float(delta.x) * size / impl_->units_per_em;
}

float Font::string_width(std::string_view utf8, float size) const { return layout_text(*this, utf8, size).width; }

const GlyphInfo& Font::glyph(std::uint32_t index) {
  Impl& m = *impl_;
  auto it = m.glyphs.find(index);
  if (it != m.glyphs.end()) return it->second;
  // add() returns true when a page received texels, so an empty glyph does not announce a change.
  // It stores an entry in either case, which the lookup below relies on.
  if (m.add(index, m.render(index))) changed();
  return m.glyphs.find(index)->second;
}

// Three parallel arrays with one entry per glyph. `tried` holds chars and not a std::vector<bool>,
// whose packed bits could not be written by several threads at once.
struct RenderedGlyphs {
  std::vector<std::uint32_t> indices;
  std::vector<RenderedGlyph> rendered;
  std::vector<char> tried;  // 0: left to the font's thread (lent, or no face)
};

namespace {

// Renders the glyphs first, first + step, ... with a FreeType face of its
// own made from the font's bytes; a lent glyph (another font's) is left to
// the font's thread.
void render_apart(const std::string& bytes, const FontOptions& options, std::size_t first, std::size_t step,
                  RenderedGlyphs& glyphs) {
  OwnFace own(bytes, options);
  // The `tried` flags of this worker's share stay 0, which tells place() to render those glyphs
  // itself.
  if (!own.face) return;
  // The stride shares out the glyphs without a lock. With 7 glyphs and 3 workers, the first takes
  // 0, 3 and 6, the second 1 and 4, the third 2 and 5, so no element has two writers.
  for (std::size_t i = first; i < glyphs.indices.size(); i += step) {
    if ((glyphs.indices[i] >> Font::kFallbackShift) != 0) continue;
    glyphs.rendered[i] = render_glyph(own.face, glyphs.indices[i], options);
    // Set even if the render produced nothing, because a second attempt with the same bytes and
    // options would end the same way.
    glyphs.tried[i] = 1;
  }
}

}  // namespace

std::vector<std::uint32_t> Font::missing_glyphs(std::u32string_view chars) const {
  std::vector<std::uint32_t> wanted;
  std::unordered_set<std::uint32_t> seen;
  for (char32_t c : chars) {
    // This lookup may load a fallback file and uses the font's own face, so it has to run on the
    // font's thread, before work is handed to others.
    const std::uint32_t index = glyph_index(c);
    // Characters that share a glyph are asked for once; all those no font has collapse into the
    // single index 0.
    if (!impl_->glyphs.count(index) && seen.insert(index).second) wanted.push_back(index);
  }
  return wanted;
}

int Font::prepare_glyphs(std::u32string_view chars, int threads) {
  Impl& m = *impl_;
  RenderedGlyphs glyphs;
  glyphs.indices = missing_glyphs(chars);
  if (glyphs.indices.empty()) return 0;
  glyphs.rendered.resize(glyphs.indices.size());
  glyphs.tried.assign(glyphs.indices.size(), 0);
  // There are never more workers than glyphs. The list is not empty here, so the upper bound of
  // the clamp is at least 1.
  const std::size_t workers = std::clamp<std::size_t>(std::size_t(std::max(threads, 1)), 1, glyphs.indices.size());
  auto work = [&](std::size_t first) { render_apart(*m.bytes, m.options, first, workers, glyphs); };
  std::vector<std::thread> pool;
  // The calling thread does share 0 itself, so one worker starts no thread at all.
  for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(work, t);
  work(0);
  // All workers write into the local `glyphs`, so they must have finished before it is read or
  // goes out of scope.
  for (std::thread& t : pool) t.join();
  // A thread whose FreeType did not start left its glyphs to this one.
  return place(glyphs);
}

std::function<std::shared_ptr<const RenderedGlyphs>()> Font::glyph_work(std::u32string_view chars) {
  Impl& m = *impl_;
  std::vector<std::uint32_t> wanted = missing_glyphs(chars);
  // An empty function means there is nothing to render; the caller has to test for it before
  // calling.
  if (wanted.empty()) return {};
  // The work captures the shared bytes and copies of the options and indices, but not the font. It
  // can therefore run on another thread and even outlive the font; its result goes to place() on
  // the font's thread.
  return [bytes = m.bytes, options = m.options, wanted = std::move(wanted)] {
    auto out = std::make_shared<RenderedGlyphs>();
    out->indices = wanted;
    out->rendered.resize(wanted.size());
    out->tried.assign(wanted.size(), 0);
    if (bytes) render_apart(*bytes, options, 0, 1, *out);
    return std::shared_ptr<const RenderedGlyphs>(out);
  };
}

int Font::place(const RenderedGlyphs& glyphs) {
  Impl& m = *impl_;
  bool placed = false;
  int count = 0;
  for (std::size_t i = 0; i < glyphs.indices.size(); ++i) {
    const std::uint32_t index = glyphs.indices[i];
    if (m.glyphs.count(index)) continue;  // a drawing needed it first
    // add() stands left of the `||` so that it runs for each glyph; the other way round, the first
    // placed bitmap would skip all the rest.
    placed = m.add(index, glyphs.tried[i] ? glyphs.rendered[i] : m.render(index)) || placed;
    ++count;
  }
  // One notice for the whole batch. The returned count also includes glyphs recorded without a
  // bitmap.
  if (placed) changed();
  return count;
}

int Font::page_count() const { return int(impl_->pages.size()); }
const Image& Font::page(int index) const {
  // Static, because the function returns a reference that has to stay valid for a bad index.
  static const Image kNone;
  return index >= 0 && index < page_count() ? impl_->pages[std::size_t(index)] : kNone;
}

std::uint64_t Font::page_version(int index) const {
  return index >= 0 && index < page_count() ? impl_->page_versions[std::size_t(index)] : 0;
}

namespace {

// Collects a decomposed outline as flattened loops, scaled from design units.
struct OutlineSink {
  float scale;
  float step;
  std::vector<std::vector<Vec2>> loops;
  Vec2 pen{0.0f};

  Vec2 to_px(const FT_Vector* v) const { return Vec2(float(v->x), float(v->y)) * scale; }
  void add(const Vec2& p) {
    // Repeated points are left out, so a loop has no edges of zero length. The pen is updated
    // regardless, as the next curve starts from it.
    if (!loops.empty() && (loops.back().empty() || loops.back().back() != p)) loops.back().push_back(p);
    pen = p;
  }
  // A control length of 10 with a step of 4 gives 3 pieces. At least one piece is made, so a tiny
  // curve still reaches its end point.
  int pieces(float control_length) const { return std::max(1, int(std::ceil(control_length / step))); }

  static int move_to(const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    s->loops.emplace_back();
    s->add(s->to_px(to));
    return 0;
  }
  static int line_to(const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    s->add(s->to_px(to));
    return 0;
  }
  static int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    const Vec2 p0 = s->pen, c = s->to_px(control), p1 = s->to_px(to);
    // The control polygon is never shorter than the curve, so the pieces are on average no longer
    // than the step.
    const int n = s->pieces(glm::length(c - p0) + glm::length(p1 - c));
    // Starts at 1 because the curve's first point is already in the loop as the end of the
    // previous segment.
    for (int i = 1; i <= n; ++i) {
      const float t = float(i) / float(n), u = 1.0f - t;
      s->add(u * u * p0 + 2.0f * u * t * c + t * t * p1);
    }
    return 0;
  }
  static int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    const Vec2 p0 = s->pen, a = s->to_px(c1), b = s->to_px(c2), p1 = s->to_px(to);
    const int n = s->pieces(glm::length(a - p0) + glm::length(b - a) + glm::length(p1 - b));
    for (int i = 1; i <= n; ++i) {
      const float t = float(i) / float(n), u = 1.0f - t;
      s->add(u * u * u * p0 + 3.0f * u * u * t * a + 3.0f * u * t * t * b + t * t * t * p1);
    }
    return 0;
  }
};

}  // namespace

std::vector<std::vector<Vec2>> Font::glyph_outline(std::uint32_t index, float size, float curve_step) const {
  const Impl& m = *impl_;
  std::uint32_t local = index;
  // The lender is asked with its local index, which has no slot bits, so it answers from its own
  // face.
  if (const Font* other = m.lender(index, local)) return other->glyph_outline(local, size, curve_step);
  if (index == 0 || size <= 0.0f ||
      FT_Load_Glyph(m.face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
      m.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    return {};
  // The lower limit on the step keeps pieces() from dividing by zero.
  OutlineSink sink{size / m.units_per_em, std::max(curve_step, 1e-3f), {}, Vec2(0.0f)};
  FT_Outline_Funcs funcs{};
  funcs.move_to = &OutlineSink::move_to;
  funcs.line_to = &OutlineSink::line_to;
  funcs.conic_to = &OutlineSink::conic_to;
  funcs.cubic_to = &OutlineSink::cubic_to;
  if (FT_Outline_Decompose(&m.face->glyph->outline, &funcs, &sink) != 0) return {};
  std::vector<std::vector<Vec2>> out;
  for (auto& loop : sink.loops) {
    // Loops close implicitly, so an end point that repeats the start is removed. What is left
    // needs three points to enclose an area.
    if (loop.size() > 1 && loop.front() == loop.back()) loop.pop_back();
    if (loop.size() >= 3) out.push_back(std::move(loop));
  }
  return out;
}

// ---- Text ------------------------------------------------------------------

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // A sequence yields no more code points than it has bytes, so this reservation is enough.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length. 0 marks a byte that cannot start a sequence: a
    // stray continuation byte, or 0xF8 and above.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len > 0 && i + std::size_t(len) <= s.size();
    // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and then 0x20AC,
    // the euro sign.
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + std::size_t(k)]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are malformed too.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      ok = false;
    // Just one byte is skipped, so decoding picks up at the next valid lead byte. E2 82 41 gives
    // two replacement characters and then 'A', which is not swallowed.
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += std::size_t(len);
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    // Surrogates and values beyond Unicode have no valid encoding, so they are replaced before the
    // length is chosen.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = U'\uFFFD';
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      // U+00E9 becomes C3 A9: its upper bits, 3, go into the lead byte and its low six, 0x29, into
      // the continuation byte.
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {

// Line feeds are not listed because the text is cut into paragraphs at them before words are
// looked for.
bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u00A0' || c == U'\u3000'; }

// One entry per code point, so the same index serves the text and its measurements.
struct Shaped {
  std::uint32_t glyph;
  float advance;
  float kern_before;  // with the character before, applied only inside a line
};

}  // namespace

TextLayout layout_text(const Font& font, std::string_view utf8, float size, const LayoutOptions& options) {
  TextLayout out;
  out.ascent = font.ascent(size);
  out.line_height = font.line_height(size);
  out.line_spacing = options.line_spacing;
  const std::u32string text = decode_utf8(utf8);
  // Empty text has no lines at all, while a single line feed gives two empty ones.
  if (text.empty()) return out;
  const bool wrap = options.wrap != WrapMode::Off && options.width > 0.0f;
  const float limit = options.width;

  std::vector<Shaped> shaped(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t g = font.glyph_index(text[i]);
    // Uses the glyph stored one step earlier, so the characters have to be shaped from left to
    // right.
    float kern = i > 0 ? font.kerning(shaped[i - 1].glyph, g, size) : 0.0f;
    shaped[i] = {g, font.advance(g, size), kern};
  }

  auto emit = [&](int begin, int end) {
    LayoutLine line;
    line.char_begin = begin;
    line.char_end = end;
    float pen = 0.0f;
    for (int i = begin; i < end; ++i) {
      // A carriage return stays in the line's character range but gets no glyph and no width. Each
      // glyph carries its character index, since glyph and character positions can differ from
      // there on.
      if (text[std::size_t(i)] == U'\r') continue;
      // The first glyph of a line does not kern with what ended the line before.
      if (i > begin) pen += shaped[std::size_t(i)].kern_before;
      line.glyphs.push_back({shaped[std::size_t(i)].glyph, text[std::size_t(i)], i, pen});
      pen += shaped[std::size_t(i)].advance;
    }
    line.width = pen;
    out.lines.push_back(std::move(line));
  };
  // Width of [a, b) as one line.
  auto span_width = [&](int a, int b) {
    // Has to add up widths by the same rules as emit(), or a line judged to fit could come out
    // wider than the limit.
    float w = 0.0f;
    for (int i = a; i < b; ++i) {
      if (text[std::size_t(i)] == U'\r') continue;
      w += shaped[std::size_t(i)].advance + (i > a ? shaped[std::size_t(i)].kern_before : 0.0f);
    }
    return w;
  };

  int para = 0;
  const int n = int(text.size());
  // The `<=` gives text that ends in a line feed its last, empty line: for "a\n" the second pass
  // starts at 2, which equals n.
  while (para <= n) {
    int para_end = para;
    while (para_end < n && text[std::size_t(para_end)] != U'\n') ++para_end;
    if (!wrap) {
      emit(para, para_end);
    } else if (options.wrap == WrapMode::Arbitrary) {
      int start = para;
      // An empty paragraph still takes up a line; the loop below would emit nothing for it.
      if (start == para_end) emit(start, start);
      while (start < para_end) {
        // Taking one character even when it is wider than the limit guarantees that the loop moves
        // forward.
        int end = start + 1;  // at least one character per line
        while (end < para_end && span_width(start, end + 1) <= limit) ++end;
        emit(start, end);
        start = end;
      }
    } else {
      // Words and the spaces before them; a wrapped break eats the spaces.
      int line_start = para, line_end = para;  // characters placed on the current line
      int i = para;
      bool line_open = false;
      auto close_line = [&] {
        emit(line_start, line_end);
        line_open = false;
      };
      while (i < para_end) {
        // Each pass looks at one unit: the spaces from i and the word after them. At the
        // paragraph's end the word may be empty.
        int space_end = i;
        while (space_end < para_end && is_space(text[std::size_t(space_end)])) ++space_end;
        int word_end = space_end;
        while (word_end < para_end && !is_space(text[std::size_t(word_end)])) ++word_end;
        if (!line_open) {
          // A new line starts at the word (leading spaces of the paragraph stay).
          int from = (i == para) ? i : space_end;
          line_start = from;
          line_end = from;
          line_open = true;
          if (options.wrap == WrapMode::WordSmart) {
            // A word too long for any line is cut where it overflows.
            while (line_end < word_end) {
              // Full pieces are emitted at once and the last stays open for the words that follow.
              // A word of 10 characters where 4 fit gives two lines of 4 and leaves 2 on the open
              // line.
              int end = line_end + 1;
              while (end < word_end && span_width(line_start, end + 1) <= limit) ++end;
              if (end < word_end) {
                emit(line_start, end);
                line_start = line_end = end;
              } else {
                line_end = end;
              }
            }
          } else {
            // Without smart wrapping a word wider than the limit stays whole and overflows its
            // line.
            line_end = word_end;
          }
          i = word_end;
          continue;
        }
        // The spaces before the word are part of the measured span, so they count toward the
        // limit.
        if (span_width(line_start, word_end) <= limit) {
          line_end = word_end;
          i = word_end;
          continue;
        }
        // After this, i still points at the spaces, so the next pass reads the same word again and
        // opens a line at its first letter. For "aa bb" with room for two letters the lines are
        // "aa" and "bb", and the space is in neither. If just spaces were left, i moves past them
        // and no line is opened.
        close_line();
        // The spaces before this word are consumed by the break.
        i = space_end == word_end ? word_end : i;
      }
      if (line_open) close_line();
      else if (para == para_end) emit(para, para);
    }
    para = para_end + 1;
  }

  for (const auto& l : out.lines) out.width = std::max(out.width, l.width);
  const float count = float(out.lines.size());
  // Spacing lies between lines and not after the last: three lines of 20 with a spacing of 2 are
  // 64 high.
  out.height = count * out.line_height + (count - 1.0f) * out.line_spacing;
  return out;
}

// ---- Fallback --------------------------------------------------------------

FontFallback::FontFallback(std::vector<std::string> paths) : paths_(std::move(paths)), fonts_(paths_.size()) {}

FontFallback::Found FontFallback::find(char32_t c) {
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    // `tried_` counts the files already attempted, so each is opened at most once. One that fails
    // leaves its slot null, and the slots keep matching the paths.
    if (i == tried_) {
      // The next file, loaded the first time no font before it had a character.
      ++tried_;
      if (fs::exists(paths_[i]) && Font::load(paths_[i], fonts_[i]) == Error::Ok)
        log::line("ORVANE_FONTS", "fallback %s", log::escape(paths_[i]).c_str());
      else if (tried_ == paths_.size() && std::none_of(fonts_.begin(), fonts_.end(), [](const auto& f) { return f; }))
        log::warn("fonts: no fallback font could be loaded (set %s); characters the package's fonts lack draw as boxes",
                  FontLibrary::kFallbackVariable);
    }
    if (!fonts_[i]) continue;
    // Slots count from 1 because 0 in a glyph id means the font itself. The order of the paths
    // decides when several fonts have the character.
    if (const std::uint32_t g = fonts_[i]->glyph_index(c); g != 0) return Found{int(i) + 1, g};
  }
  return Found{};
}

Font* FontFallback::font(int slot) const {
  return slot >= 1 && std::size_t(slot) <= fonts_.size() ? fonts_[std::size_t(slot) - 1].get() : nullptr;
}

// ---- Library ---------------------------------------------------------------

FontLibrary::FontLibrary(std::string package_dir, std::optional<std::vector<std::string>> fallback_paths)
    : package_dir_(std::move(package_dir)) {
  std::vector<std::string> regular, bold;
  if (fallback_paths) {
    // A given list serves both weights; `bold` takes it and `regular` gets a copy.
    regular = bold = std::move(*fallback_paths);
  } else {
    regular.assign(std::begin(kFallbackRegular), std::end(kFallbackRegular));
    bold.push_back(kFallbackBold);
    // The regular fonts follow the bold one, so a character the bold fallback lacks is still
    // found.
    bold.insert(bold.end(), regular.begin(), regular.end());
  }
  regular_fallback_ = std::make_shared<FontFallback>(std::move(regular));
  bold_fallback_ = std::make_shared<FontFallback>(std::move(bold));
}

FontLibrary& FontLibrary::of(SceneTree& tree) {
  if (auto* lib = tree.service<FontLibrary>()) return *lib;
  std::optional<std::vector<std::string>> fallback;
  if (const std::optional<std::string> named = tree.os().env(kFallbackVariable)) {
    // A variable that is set replaces the built-in list instead of adding to it.
    fallback.emplace();
    std::size_t from = 0;
    while (from <= named->size()) {
      // Without a further colon, find() gives npos, which is cut to the string's end so that the
      // last path is taken too. Empty parts are skipped: "a.ttf::b.ttf" gives two paths.
      const std::size_t colon = std::min(named->find(':', from), named->size());
      if (colon > from) fallback->push_back(named->substr(from, colon - from));
      from = colon + 1;
    }
  }
  return *tree.add_service(std::make_unique<FontLibrary>(tree.paths().package_dir(), std::move(fallback)));
}

std::shared_ptr<const std::string> FontLibrary::file(std::string_view package_path, Error* why) {
  if (auto it = files_.find(package_path); it != files_.end()) return it->second;
  std::string bytes;
  // A failure is not cached, so a file that appears later can still be loaded; `why` is written
  // just in this case.
  if (Error e = fs::read_file(fs::join(package_dir_, package_path), bytes); e != Error::Ok) {
    if (why) *why = e;
    return nullptr;
  }
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  files_.emplace(std::string(package_path), shared);
  return shared;
}

std::shared_ptr<Font> FontLibrary::load(std::string_view package_path) {
  if (auto it = fonts_.find(package_path); it != fonts_.end()) return it->second;
  std::shared_ptr<Font> font;
  Error e = Error::Ok;
  // `e` holds the read error if the file could not be read, else the outcome of opening it as a
  // font, so one warning covers both.
  if (auto bytes = file(package_path, &e)) e = Font::from_bytes(std::move(bytes), font);
  if (font) font->set_path(fs::join(package_dir_, package_path));
  if (e != Error::Ok) {
    log::warn("FontLibrary: cannot load %s: %s", log::escape(package_path).c_str(), error_name(e));
    return nullptr;
  }
  font->set_fallback(fallback(font->is_bold()));
  // Stored after the fallback is set, and just on success, so a path that failed is tried and
  // reported again at the next call.
  fonts_.emplace(std::string(package_path), font);
  return font;
}

}  // namespace orv
