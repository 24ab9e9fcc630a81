#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/render/draw_list.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/scene/visual_instance.h"

namespace orv {

// One glyph's quad of a label, in the label's plane (x right, y up, metres).
struct GlyphQuad {
  Vec2 position{0.0f};  // lower left corner
  Vec2 size{0.0f};
  Vec2 uv0{0.0f};  // atlas corner at the quad's upper left (0..1, v down)
  Vec2 uv1{0.0f};  // atlas corner at the quad's lower right
  int page = 0;
  int line = 0;
  int char_index = 0;  // into the label's decoded text
};

// Text in 3D, drawn from distance-field glyphs: its size in the world is the
// font size in pixels times `pixel_size` metres per pixel. The text sits in
// the node's xy plane facing +z (or the camera when billboarded); its block
// of lines is placed around the node's origin by the alignments.
class TextLabel : public GeometryInstance {
 public:
  enum class HAlign { Left, Center, Right };
  enum class VAlign { Top, Center, Bottom };

  explicit TextLabel(std::string name = "TextLabel") : GeometryInstance(std::move(name)) {}

  const std::string& text() const { return text_; }
  void set_text(std::string text);
  // Null: the tree's regular interface font.
  const std::shared_ptr<Font>& font() const { return font_; }
  void set_font(std::shared_ptr<Font> font);
  // The font drawn with: the one set, else the tree's regular one (null outside a tree).
  std::shared_ptr<Font> used_font() const;

  int font_size() const { return font_size_; }
  void set_font_size(int pixels);  // at least 1
  float pixel_size() const { return pixel_size_; }
  void set_pixel_size(float metres);  // above 0
  int outline_size() const { return outline_size_; }
  void set_outline_size(int pixels) {
    outline_size_ = pixels > 0 ? pixels : 0;
    mark_draw_changed();
  }
  const Color& modulate() const { return modulate_; }
  void set_modulate(const Color& c) {
    modulate_ = c;
    mark_draw_changed();
  }
  const Color& outline_modulate() const { return outline_modulate_; }
  void set_outline_modulate(const Color& c) {
    outline_modulate_ = c;
    mark_draw_changed();
  }

  BillboardMode billboard() const { return billboard_; }
  void set_billboard(BillboardMode mode) {
    billboard_ = mode;
    mark_draw_changed();
  }
  bool no_depth_test() const { return no_depth_test_; }
  void set_no_depth_test(bool on) {
    no_depth_test_ = on;
    mark_draw_changed();
  }
  bool shaded() const { return shaded_; }
  void set_shaded(bool on) {
    shaded_ = on;
    mark_draw_changed();
  }
  bool double_sided() const { return double_sided_; }
  void set_double_sided(bool on) {
    double_sided_ = on;
    mark_draw_changed();
  }
  TextureFilter texture_filter() const { return texture_filter_; }
  void set_texture_filter(TextureFilter f) {
    texture_filter_ = f;
    mark_draw_changed();
  }

  // Transparent text is sorted among other transparent things by these (-128..127).
  int render_priority() const { return render_priority_; }
  void set_render_priority(int priority);
  int outline_render_priority() const { return outline_render_priority_; }
  void set_outline_render_priority(int priority);

  // Lines wrap at `width` pixels when a wrap mode is set; the block is then
  // that wide and lines align inside it.
  float width() const { return width_; }
  void set_width(float pixels);
  WrapMode autowrap() const { return autowrap_; }
  void set_autowrap(WrapMode mode);
  float line_spacing() const { return line_spacing_; }
  void set_line_spacing(float pixels);
  HAlign horizontal_alignment() const { return h_align_; }
  void set_horizontal_alignment(HAlign a);
  VAlign vertical_alignment() const { return v_align_; }
  void set_vertical_alignment(VAlign a);
  // Pixels, y up.
  const Vec2& offset() const { return offset_; }
  void set_offset(const Vec2& pixels);

  // The laid-out text (pixels at the font size); laid out again after changes.
  const TextLayout& layout() const;
  // The quads of every visible glyph (renders glyphs into the font's atlas on first use).
  const std::vector<GlyphQuad>& glyph_quads() const;
  // The same quads by atlas page, lowest page first, as draw lists take them;
  // made again only when the quads are.
  const std::vector<std::shared_ptr<const TextRun>>& text_runs() const;
  // Width and height of the block of lines, metres.
  Vec2 size() const;

  GeometryKind geometry_kind() const override { return GeometryKind::Text; }

 protected:
  Aabb geometry_aabb() const override;
  void _enter_tree() override;

 private:
  // The layout, and with it the bounds, are made again.
  void invalidate() {
    dirty_ = true;
    mark_draw_changed();
  }
  void rebuild() const;
  Vec2 block_origin_px() const;

  std::string text_;
  std::shared_ptr<Font> font_;
  int font_size_ = 32;
  float pixel_size_ = 0.005f;
  int outline_size_ = 12;
  Color modulate_{1, 1, 1, 1};
  Color outline_modulate_{0, 0, 0, 1};
  BillboardMode billboard_ = BillboardMode::Disabled;
  bool no_depth_test_ = false;
  bool shaded_ = false;
  bool double_sided_ = true;
  TextureFilter texture_filter_ = TextureFilter::Linear;
  int render_priority_ = 0;
  int outline_render_priority_ = -1;
  float width_ = 500.0f;
  WrapMode autowrap_ = WrapMode::Off;
  float line_spacing_ = 0.0f;
  HAlign h_align_ = HAlign::Center;
  VAlign v_align_ = VAlign::Center;
  Vec2 offset_{0.0f};

  mutable bool dirty_ = true;
  mutable TextLayout layout_;
  mutable std::vector<GlyphQuad> quads_;
  mutable std::vector<std::shared_ptr<const TextRun>> runs_;
  mutable bool runs_stale_ = true;
  mutable std::shared_ptr<Font> laid_out_with_;
};

}  // namespace orv
