#pragma once

#include <memory>
#include <string>

#include "engine/math/color.h"
#include "engine/render/font.h"
#include "engine/scene/node3d.h"

namespace orv {
class MeshInstance;
class SceneTree;
class ShaderMaterial;
class TextLabel;
}  // namespace orv

namespace orv::shell {

// The shell's small floating caption: a line or a few lines of text on a
// dark rounded plate that turns to face the viewer, fades in and out, and
// keeps the same apparent letter size at the distance it was made for.
//
// The text is laid out (and lines broken) in the layout font, the default
// interface font with a synthetic bold; it is drawn in the bold
// distance-field font, exactly where the layout broke it. The plate and the
// label are children at the pill's origin: the plate at render priority 10
// with the package shader "ui/status_pill", the label at 11 without depth
// test, above every level of the glass kit.
//
// The pill also owns the two distance-field fonts every glass-interface
// label of the shell uses (`msdf_font`, `msdf_bold_font`), made on first
// request and kept for the tree's run.
class StatusPill : public Node3D {
 public:
  static constexpr int FONT_SIZE = 48;
  // The height of a capital letter, pixels at FONT_SIZE.
  static constexpr float CAP_PX = 35.0f;
  // Under a line cap, longer texts are cut to this many characters first.
  static constexpr int MAX_CHARS = 512;
  static constexpr float LAYOUT_BOLD = 0.35f;
  static constexpr const char* BOLD_FONT = "assets/fonts/OrvaneSans-Bold.ttf";
  static constexpr const char* PLATE_SHADER = "ui/status_pill";
  inline static const Color INK = Color(0xcd / 255.0f, 0xd6 / 255.0f, 0xf4 / 255.0f, 1.0f);
  inline static const Color BASE = Color(0x1e / 255.0f, 0x1e / 255.0f, 0x2e / 255.0f, 0.85f);

  // `depth`: metres from the viewer the pill is made for (a capital letter
  // is 9 mm tall per metre of depth); `wrap_width`: font pixels at which
  // lines wrap, 0 or less for none; `max_lines`: the line cap, 0 for none.
  // The new pill is hidden and idle.
  explicit StatusPill(float depth = 1.0f, float wrap_width = -1.0f, int max_lines = 0);
  ~StatusPill() override;

  // Shows `text`; "" fades the pill out and keeps the old text, so showing
  // that text again fades it back without a new layout.
  void present(const std::string& text);
  // The fade's per-frame step, seconds: 0.15 s for a full fade in, 0.25 s out.
  void fade_step(double delta);

  // ---- Members the voice globe and Fun Mode read or write ------------------------
  // The last non-empty text given to `present`.
  const std::string& text() const { return text_; }
  // Forgets the remembered text (the label keeps showing it while it fades),
  // so that presenting the same text again shows it anew.
  void forget_text() { text_.clear(); }
  bool shown() const { return shown_; }
  float alpha() const { return alpha_; }
  TextLabel* label() const { return label_; }
  ShaderMaterial* material() const { return material_.get(); }
  MeshInstance* quad() const { return quad_; }
  // The plate's size, metres at the pill's scale.
  Vec2 plate_size() const { return plate_size_; }
  // The layout of the visible text (pixels at FONT_SIZE).
  const TextLayout& paragraph() const { return paragraph_; }
  int max_lines() const { return max_lines_; }
  bool fading() const { return is_processing(); }

  // The shared distance-field copy of the default interface font (the
  // default font itself when no copy can be made).
  static std::shared_ptr<Font> msdf_font(SceneTree& tree);
  // The shared distance-field copy of the bold interface font file (null
  // when it cannot be loaded; the next request tries again).
  static std::shared_ptr<Font> msdf_bold_font(SceneTree& tree);
  // The default interface font with the synthetic bold the pill lays out in.
  static std::shared_ptr<Font> layout_font(SceneTree& tree);

 protected:
  void _process(double delta) override { fade_step(delta); }
  void _enter_tree() override;

 private:
  void lay_out(const std::string& visible);
  std::string capped(const std::string& visible);
  void apply_fade();

  float depth_;
  float wrap_width_;
  int max_lines_;
  float alpha_ = 0.0f;
  bool shown_ = false;
  std::string text_;
  Vec2 plate_size_{0.0f};
  TextLayout paragraph_;
  std::shared_ptr<Font> layout_font_;
  MeshInstance* quad_ = nullptr;
  TextLabel* label_ = nullptr;
  std::shared_ptr<ShaderMaterial> material_;
};

}  // namespace orv::shell
