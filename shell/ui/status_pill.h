#pragma once

#include <memory>
#include <string>

#include "engine/scene/node3d.h"

namespace orv {
class Font;
class MeshInstance;
class SceneTree;
class StandardMaterial;
class TextLabel;
}

namespace orv::shell {

// The small floating caption: text on a dark plate that faces the viewer,
// fades in and out, and keeps the same apparent letter size at the distance
// it was made for.
class StatusPill : public Node3D {
 public:
  static constexpr int FONT_SIZE = 48;
  static constexpr float CAP_PX = 35.0f;
  static constexpr int MAX_CHARS = 512;

  explicit StatusPill(float depth = 1.0f, float wrap_width = -1.0f, int max_lines = 0);

  // Shows `text`; an empty text fades the pill out (keeping the old text).
  void present(const std::string& text);
  const std::string& text() const { return text_; }
  // Forgets the remembered text (the label keeps showing it while it fades),
  // so that presenting the same text again shows it anew.
  void forget_text() { text_.clear(); }
  bool shown() const { return shown_; }
  float alpha() const { return alpha_; }
  TextLabel* label() const { return label_; }
  MeshInstance* plate() const { return quad_; }
  Vec2 plate_size() const { return plate_size_; }
  // Moves the fade on by `delta` seconds (the per-frame step).
  void fade_step(double delta);

  // The shared distance-field fonts of the shell's labels.
  static std::shared_ptr<Font> msdf_font(SceneTree& tree);
  static std::shared_ptr<Font> msdf_bold_font(SceneTree& tree);

 protected:
  void _process(double delta) override { fade_step(delta); }
  void _enter_tree() override;

 private:
  void apply_fade();

  float depth_;
  float wrap_width_;
  int max_lines_;
  float alpha_ = 0.0f;
  bool shown_ = false;
  std::string text_;
  Vec2 plate_size_{0.0f};
  MeshInstance* quad_ = nullptr;
  TextLabel* label_ = nullptr;
  std::shared_ptr<StandardMaterial> plate_material_;
};

}  // namespace orv::shell
