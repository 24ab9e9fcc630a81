/*
 * Turns a label's string into glyph quads on demand and groups them by atlas page for drawing.
 * Setters that affect placement only mark the cached layout dirty; getters call rebuild() first,
 * which lays the text out, converts its glyphs to quads in metres and marks the page runs stale.
 * The caches are mutable, so const getters write to them, and a later rebuild changes what their
 * returned references show.
 */
#include "engine/scene/text_label.h"

#include <algorithm>
#include <map>

namespace orv {

void TextLabel::set_text(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  invalidate();
}

void TextLabel::set_font(std::shared_ptr<Font> font) {
  font_ = std::move(font);
  invalidate();
}

std::shared_ptr<Font> TextLabel::used_font() const {
  if (font_) return font_;
  if (tree()) return FontLibrary::of(*tree()).regular();
  return nullptr;
}

void TextLabel::set_font_size(int pixels) {
  font_size_ = std::max(1, pixels);
  invalidate();
}

// Quads are stored in metres, so a new scale means building them again. Zero or a negative value
// keeps the old scale.
void TextLabel::set_pixel_size(float metres) {
  if (metres > 0.0f) pixel_size_ = metres;
  invalidate();
}

// Priorities don't move any glyph, so the layout is kept and only the draw state is marked.
void TextLabel::set_render_priority(int priority) {
  render_priority_ = std::clamp(priority, kRenderPriorityMin, kRenderPriorityMax);
  mark_draw_changed();
}

void TextLabel::set_outline_render_priority(int priority) {
  outline_render_priority_ = std::clamp(priority, kRenderPriorityMin, kRenderPriorityMax);
  mark_draw_changed();
}

void TextLabel::set_width(float pixels) {
  width_ = std::max(0.0f, pixels);
  invalidate();
}

void TextLabel::set_autowrap(WrapMode mode) {
  autowrap_ = mode;
  invalidate();
}

void TextLabel::set_line_spacing(float pixels) {
  line_spacing_ = pixels;
  invalidate();
}

void TextLabel::set_horizontal_alignment(HAlign a) {
  h_align_ = a;
  invalidate();
}

void TextLabel::set_vertical_alignment(VAlign a) {
  v_align_ = a;
  invalidate();
}

void TextLabel::set_offset(const Vec2& pixels) {
  offset_ = pixels;
  invalidate();
}

void TextLabel::_enter_tree() {
  // The tree's default font may differ from the last tree's.
  if (!font_) invalidate();
  GeometryInstance::_enter_tree();
}

const TextLayout& TextLabel::layout() const {
  rebuild();
  return layout_;
}

const std::vector<GlyphQuad>& TextLabel::glyph_quads() const {
  rebuild();
  return quads_;
}

// A wrapped block reports its set width, not that of its longest line: 500 pixels at 0.005 metres
// per pixel give 2.5 metres.
Vec2 TextLabel::size() const {
  rebuild();
  const bool wrapped = autowrap_ != WrapMode::Off && width_ > 0.0f;
  return Vec2(wrapped ? width_ : layout_.width, layout_.height) * pixel_size_;
}

// The block's upper left corner relative to the node, pixels, y up.
Vec2 TextLabel::block_origin_px() const {
  // Reads layout_ directly, so the layout must already be current; rebuild() calls this only after
  // filling it.
  const bool wrapped = autowrap_ != WrapMode::Off && width_ > 0.0f;
  const float w = wrapped ? width_ : layout_.width, h = layout_.height;
  // A centred block of 200 by 40 pixels starts at (-100, 20), as y points up here.
  float left = h_align_ == HAlign::Left ? 0.0f : h_align_ == HAlign::Center ? -w * 0.5f : -w;
  float top = v_align_ == VAlign::Top ? 0.0f : v_align_ == VAlign::Center ? h * 0.5f : h;
  return Vec2(left, top) + offset_;
}

void TextLabel::rebuild() const {
  std::shared_ptr<Font> font = used_font();
  // Comparing fonts as well catches a changed default font that no setter reported.
  if (!dirty_ && font == laid_out_with_) return;
  dirty_ = false;
  laid_out_with_ = font;
  layout_ = TextLayout();
  quads_.clear();
  runs_stale_ = true;
  // Without a font the label stays empty until used_font() returns one, which the comparison above
  // notices.
  if (!font) return;
  const bool wrapped = autowrap_ != WrapMode::Off && width_ > 0.0f;
  LayoutOptions opts;
  opts.width = wrapped ? width_ : 0.0f;
  opts.wrap = wrapped ? autowrap_ : WrapMode::Off;
  opts.line_spacing = line_spacing_;
  layout_ = layout_text(*font, text_, float(font_size_), opts);

  const Vec2 origin = block_origin_px();
  const float block_w = wrapped ? width_ : layout_.width;
  // Glyph metrics are in pixels at the font's base size; with a base of 64, a font size of 32
  // gives a factor of 0.5.
  const float k = float(font_size_) / float(font->options().base_size);
  const float page = float(Font::kPageSize);
  for (std::size_t li = 0; li < layout_.lines.size(); ++li) {
    const LayoutLine& line = layout_.lines[li];
    float line_x = h_align_ == HAlign::Left ? 0.0f
                   : h_align_ == HAlign::Center ? (block_w - line.width) * 0.5f
                                                : block_w - line.width;
    const float baseline = layout_.baseline(int(li));
    for (const LayoutGlyph& g : line.glyphs) {
      const GlyphInfo& info = font->glyph(g.glyph);
      // Glyphs without a bitmap get no quad, so quads can be fewer than glyphs; char_index leads
      // back to the text.
      if (!info.has_bitmap) continue;
      // Pixels from the block's upper left, y down.
      const float x = line_x + g.x + info.offset.x * k;
      const float y = baseline + info.offset.y * k;
      GlyphQuad q;
      q.size = Vec2(float(info.size.x), float(info.size.y)) * k * pixel_size_;
      // Flips y: with origin.y 20 and y 5 the top edge is at 15 pixels, and taking off the height
      // gives the lower left corner.
      q.position = Vec2(origin.x + x, origin.y - y) * pixel_size_ - Vec2(0.0f, q.size.y);
      q.uv0 = Vec2(float(info.atlas_position.x), float(info.atlas_position.y)) / page;
      q.uv1 = Vec2(float(info.atlas_position.x + info.size.x), float(info.atlas_position.y + info.size.y)) / page;
      q.page = info.page;
      q.line = int(li);
      q.char_index = g.char_index;
      quads_.push_back(q);
    }
  }
}

const std::vector<std::shared_ptr<const TextRun>>& TextLabel::text_runs() const {
  rebuild();
  if (!runs_stale_) return runs_;
  runs_stale_ = false;
  runs_.clear();
  // The map's ordering puts the lowest page first.
  std::map<int, std::shared_ptr<TextRun>> pages;
  for (const GlyphQuad& q : quads_) {
    std::shared_ptr<TextRun>& run = pages[q.page];
    if (!run) {
      // Runs are made new instead of refilled, so a holder of an earlier run keeps its quads
      // unchanged.
      run = std::make_shared<TextRun>();
      run->font = laid_out_with_;
      run->page = q.page;
    }
    run->quads.push_back({q.position, q.size, q.uv0, q.uv1});
  }
  for (auto& entry : pages) runs_.push_back(std::move(entry.second));
  return runs_;
}

Aabb TextLabel::geometry_aabb() const {
  rebuild();
  if (quads_.empty()) return Aabb();
  Vec2 lo = quads_[0].position, hi = lo + quads_[0].size;
  for (const GlyphQuad& q : quads_) {
    lo = glm::min(lo, q.position);
    hi = glm::max(hi, q.position + q.size);
  }
  return Aabb(Vec3(lo, 0.0f), Vec3(hi - lo, 0.0f));
}

}  // namespace orv
