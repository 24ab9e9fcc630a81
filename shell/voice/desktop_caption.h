#pragma once

#include <cstdint>
#include <string>

#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"

namespace orv {
class MeshInstance;
class Node3D;
class TextLabel;
struct InputEvent;
}  // namespace orv

namespace orv::shell {

// What the voice service shows in a flat desktop window: a caption line
// across the bottom of the window (centred, word-wrapped, 24 px from the
// sides and the bottom, at most 110 px high) and a single-line text field
// near the top-left (355 x 36 px) into which the wearer may type instead of
// speaking. Both ride on the window's current camera, drawn over
// everything, sized in window pixels.
//
// A final caption disappears after 6 s; a non-final one stays until it is
// replaced. The field shows only during a talk; while it has the focus it
// takes typed text, Backspace deletes, Enter submits and Escape lets go.
class DesktopCaption : public Node {
 public:
  static constexpr const char* PLACEHOLDER = "Or type and press Enter";
  static constexpr std::int64_t FINAL_MS = 6000;
  static constexpr int CAPTION_FONT = 24;
  static constexpr int CAPTION_OUTLINE = 8;
  static constexpr float MARGIN_PX = 24.0f;
  static constexpr float CAPTION_MAX_PX = 110.0f;
  static constexpr float FIELD_W_PX = 355.0f;
  static constexpr float FIELD_H_PX = 36.0f;
  // The overlay's distance in front of the camera, metres.
  static constexpr float DEPTH = 0.2f;

  DesktopCaption();
  ~DesktopCaption() override;

  // The field's text on Enter.
  Signal<std::string> submitted;

  // An empty text clears the caption.
  void show_caption(const std::string& text, bool final);
  const std::string& caption_text() const { return caption_; }
  // When the final caption goes away (monotonic ms); 0 for none.
  std::int64_t caption_until() const { return caption_until_; }

  // A talk began: clear, show and focus the field.
  void begin_talk();
  // The talk ended: hide the field and release its focus.
  void end_talk();
  bool field_visible() const { return field_visible_; }
  bool field_focused() const { return field_focused_; }
  const std::string& field_text() const { return field_text_; }

  TextLabel* caption_label() const;
  TextLabel* field_label() const;

 protected:
  void _ready() override;
  void _process(double delta) override;

 private:
  void on_input(InputEvent& e);
  bool ensure_overlay();
  void layout();
  void refresh_field();

  Ref<Node3D> overlay_;
  TextLabel* caption_label_ = nullptr;
  TextLabel* field_label_ = nullptr;
  MeshInstance* field_plate_ = nullptr;
  std::string caption_;
  std::int64_t caption_until_ = 0;
  bool field_visible_ = false;
  bool field_focused_ = false;
  std::string field_text_;
};

}  // namespace orv::shell
