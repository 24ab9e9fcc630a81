/*
 * Shows a caption as a plate quad with a text label over it, both driven by one alpha. A new text
 * goes through present() to lay_out(), which breaks and cuts it, hands it to the label and sizes
 * the plate. A change between shown and hidden turns processing on, and fade_step() turns it off
 * once alpha_ reaches its target. Layout needs a font that comes with the tree, so text given
 * earlier waits in text_ until _enter_tree(). The fonts sit in a tree service and are shared by
 * the pills of that tree.
 */
#include "shell/widgets/status_pill.h"

#include <algorithm>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader_library.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"

namespace orv::shell {

namespace {

constexpr const char* kEllipsis = "\u2026";
// Margins of the plate around the text, in capital heights.
const Vec2 kPlateMargin(2.4f, 1.2f);

// The tree's shared pill fonts: each copy is made on first request; a copy
// that failed is tried again on the next. They borrow what they lack from
// the same fallback fonts as the tree's labels.
class PillFonts : public TreeService {
 public:
  static PillFonts& of(SceneTree& tree) {
    if (auto* f = tree.service<PillFonts>()) return *f;
    return *tree.add_service(std::make_unique<PillFonts>(tree.paths().package_dir(), FontLibrary::of(tree)));
  }
  PillFonts(std::string package_dir, FontLibrary& library)
      : package_dir_(std::move(package_dir)), library_(&library), regular_fallback_(library.fallback(false)),
        bold_fallback_(library.fallback(true)) {}

  // A font of the package file at these options; the file's bytes are the
  // library's, read once for every font made from it.
  std::shared_ptr<Font> copy(std::shared_ptr<Font>& slot, const char* path, FontOptions options) {
    // The options count only in the call that fills the slot; later calls get the font already
    // there. Each set of options therefore needs a slot of its own.
    if (!slot) {
      std::shared_ptr<const std::string> bytes = library_->file(path);
      if (bytes && Font::from_bytes(std::move(bytes), slot, options) == Error::Ok) {
        slot->set_path(fs::join(package_dir_, path));
      } else {
        log::warn("status pill: the font %s did not load", path);
        // An empty slot is what makes the next request try again, so nothing from a failed load
        // may stay in it.
        slot.reset();
      }
    }
    // Tested on each call, not just after a load, and a fallback that is already set is kept.
    if (slot && !slot->fallback()) slot->set_fallback(slot->is_bold() ? bold_fallback_ : regular_fallback_);
    return slot;
  }

  std::shared_ptr<Font> regular, bold, layout;

 private:
  std::string package_dir_;
  FontLibrary* library_;
  std::shared_ptr<FontFallback> regular_fallback_, bold_fallback_;
};

// Distance fields of 64-pixel glyphs with an 8-pixel range, no mipmaps.
FontOptions distance_field() { return FontOptions{.base_size = 64, .spread = 8, .multichannel = true}; }

// Space, tab through carriage return, and the no-break space. Other Unicode spaces count as text.
bool is_blank(char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0xA0; }

// Trims both ends and leaves inner blanks alone. For all-blank input the first loop runs to the
// end, the second does nothing, and the result is empty.
std::u32string stripped(std::u32string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && is_blank(s[b - 1])) --b;
  return std::u32string(s.substr(a, b - a));
}

}  // namespace

std::shared_ptr<Font> StatusPill::msdf_font(SceneTree& tree) {
  PillFonts& f = PillFonts::of(tree);
  if (auto font = f.copy(f.regular, FontLibrary::kRegularPath, distance_field())) return font;
  return FontLibrary::of(tree).regular();
}

std::shared_ptr<Font> StatusPill::msdf_bold_font(SceneTree& tree) {
  PillFonts& f = PillFonts::of(tree);
  return f.copy(f.bold, BOLD_FONT, distance_field());
}

std::shared_ptr<Font> StatusPill::layout_font(SceneTree& tree) {
  PillFonts& f = PillFonts::of(tree);
  FontOptions options;
  options.embolden = LAYOUT_BOLD;
  return f.copy(f.layout, FontLibrary::kRegularPath, options);
}

StatusPill::StatusPill(float depth, float wrap_width, int max_lines)
    : Node3D("StatusPill"), depth_(depth), wrap_width_(wrap_width), max_lines_(std::max(0, max_lines)) {
  material_ = std::make_shared<ShaderMaterial>();
  material_->set_render_priority(10);
  auto quad = std::make_unique<MeshInstance>("Plate");
  quad->set_material_override(material_);
  quad->set_cast_shadow(ShadowCasting::Off);
  quad_ = add_child(std::move(quad));
  auto label = std::make_unique<TextLabel>("Label");
  label->set_font_size(FONT_SIZE);
  // Makes a capital, CAP_PX font pixels tall, 9 mm high per metre of depth. At depth 2 a pixel is
  // 0.009 * 2 / 35, about 0.00051 m, and a capital 18 mm.
  label->set_pixel_size(0.009f * depth_ / CAP_PX);
  label->set_outline_size(0);
  label->set_no_depth_test(true);
  label->set_billboard(BillboardMode::Enabled);
  label->set_texture_filter(TextureFilter::Linear);
  label->set_render_priority(11);
  label_ = add_child(std::move(label));
  // With alpha_ still 0 this hides the pill. The plate's "ink" has to wait, since the material has
  // no shader yet.
  apply_fade();
  set_process(false);
}

StatusPill::~StatusPill() = default;

void StatusPill::_enter_tree() {
  SceneTree& t = *tree();
  // The shader comes before the layout below, because lay_out() sets "aspect" only on a material
  // that has one. The second apply_fade() supplies the "ink" skipped in the constructor.
  if (!material_->shader()) {
    material_->set_shader(ShaderLibrary::of(t).load(PLATE_SHADER));
    apply_fade();
  }
  if (!label_->font()) label_->set_font(msdf_bold_font(t));
  if (!layout_font_) {
    layout_font_ = layout_font(t);
    // A text given before the pill joined a tree is laid out now.
    if (!text_.empty()) lay_out(capped(text_));
  }
}

// Bounds the work of lay_out(), which may lay the text out again for each character it drops. The
// count is in code points, not bytes: 600 characters become the first 512 and an ellipsis.
std::string StatusPill::capped(const std::string& visible) {
  if (max_lines_ <= 0) return visible;
  const std::u32string chars = decode_utf8(visible);
  if (chars.size() <= std::size_t(MAX_CHARS)) return visible;
  return encode_utf8(std::u32string_view(chars).substr(0, MAX_CHARS)) + kEllipsis;
}

void StatusPill::present(const std::string& text) {
  // text_ keeps the uncut text, so repeating a long caption compares equal and costs no layout.
  if (!text.empty() && text != text_) {
    text_ = text;
    lay_out(capped(text));
  }
  const bool shown = !text.empty();
  // A change in mid-fade turns back from the current alpha_ instead of starting over.
  if (shown != shown_) {
    shown_ = shown;
    set_process(true);
  }
}

void StatusPill::lay_out(const std::string& text) {
  if (!layout_font_) return;  // laid out when the pill joins a tree
  const LayoutOptions options{.width = wrap_width_ > 0.0f ? wrap_width_ : 0.0f,
                              .wrap = wrap_width_ > 0.0f ? WrapMode::WordSmart : WrapMode::Off};
  std::string visible = text;
  paragraph_ = layout_text(*layout_font_, visible, float(FONT_SIZE), options);
  if (max_lines_ > 0 && int(paragraph_.lines.size()) > max_lines_) {
    // Back off one character at a time from the end of the last allowed line.
    const std::u32string chars = decode_utf8(text);
    // char_end indexes the text of the first layout, so each try cuts the original characters
    // again, not the previous try with its ellipsis. If the last allowed line ends at 40, the
    // first try keeps 39. At 0 the loop gives up with the ellipsis alone.
    int keep = paragraph_.lines[std::size_t(max_lines_ - 1)].char_end;
    while (int(paragraph_.lines.size()) > max_lines_ && keep > 0) {
      --keep;
      visible = encode_utf8(stripped(std::u32string_view(chars).substr(0, std::size_t(keep)))) + kEllipsis;
      paragraph_ = layout_text(*layout_font_, visible, float(FONT_SIZE), options);
    }
  }
  const bool wraps = wrap_width_ > 0.0f && paragraph_.lines.size() > 1;
  if (wraps) {
    // The label breaks exactly where the layout did.
    const std::u32string chars = decode_utf8(visible);
    std::string joined;
    for (std::size_t i = 0; i < paragraph_.lines.size(); ++i) {
      const LayoutLine& line = paragraph_.lines[i];
      if (i) joined += '\n';
      const std::size_t begin = std::size_t(line.char_begin);
      // The ranges index `visible`, which may have been cut above. Blanks at a break are dropped,
      // so "one two" broken after the space becomes "one", a newline and "two".
      joined += encode_utf8(stripped(std::u32string_view(chars).substr(begin, std::size_t(line.char_end) - begin)));
    }
    label_->set_text(joined);
  } else {
    label_->set_text(visible);
  }
  const Vec2 text_px(paragraph_.width, paragraph_.height);
  // The margin adds 84 by 42 pixels in total. A text of 400 by 50 gives 484 by 92 pixels, about
  // 0.124 by 0.024 m at depth 1.
  plate_size_ = (text_px + kPlateMargin * CAP_PX) * label_->pixel_size();
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, primitives::quad_arrays({.size = plate_size_}));
  quad_->set_mesh(std::move(mesh));
  if (material_->shader()) material_->set_parameter("aspect", plate_size_.x / plate_size_.y);
}

void StatusPill::fade_step(double delta) {
  const float target = shown_ ? 1.0f : 0.0f;
  // The share of a full fade that this frame covers: 0.015 s adds 0.1 on the way in and takes 0.06
  // on the way out.
  const float rate = float(delta) / (shown_ ? 0.15f : 0.25f);
  // The clamp lands exactly on the target, which the equality test below relies on to end
  // processing.
  alpha_ = shown_ ? std::min(target, alpha_ + rate) : std::max(target, alpha_ - rate);
  apply_fade();
  if (alpha_ == target) set_process(false);
}

void StatusPill::apply_fade() {
  set_visible(alpha_ > 0.0f);
  label_->set_modulate(INK.with_alpha(alpha_));
  // The plate's alpha is 0.85 of the fade's, so it stays slightly see-through when fully shown; at
  // half fade it is 0.425.
  if (material_->shader()) material_->set_parameter("ink", BASE.with_alpha(0.85f * alpha_));
}

}  // namespace orv::shell
