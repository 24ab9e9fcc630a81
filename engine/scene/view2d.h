#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/signal.h"
#include "engine/input/input_event.h"
#include "engine/math/rect2.h"
#include "engine/render/canvas_geometry.h"
#include "engine/scene/viewport.h"

namespace orv {

class Control;

// An offscreen 2D view: a viewport with no 3D world of its own to show, of
// its own size in pixels, drawing the controls under it into its texture
// (which a 3D material shows, `texture()`). Update modes, the transparent
// or solid background and the read-back are the viewport's.
//
// Input arrives in the view's own pixels (x right, y down from the top
// left) through `push_input`:
// - a button press goes to the topmost control under the pointer that takes
//   pointer input; that control keeps the pointer (gets every motion and the
//   release, wherever they happen) until no button is held. The press gives
//   the keyboard focus to the first control from there up (through controls
//   that pass input on) whose focus mode takes focus; when there is none,
//   the focus is released;
// - motion moves the hover (one hovered control at a time, with entered and
//   exited notices; while a control holds the pointer only it can be
//   hovered);
// - wheel turns go to the control under the pointer and travel up to its
//   parents until one uses them;
// - keys and typed characters go to the focus owner; Tab and Shift+Tab that
//   it leaves move the focus through the controls whose focus mode is All,
//   in tree order.
class View2D : public Viewport {
 public:
  explicit View2D(std::string name = "View2D");
  ~View2D() override;

  // ---- Input ---------------------------------------------------------------------
  // Returns whether a control used the event.
  bool push_input(InputEvent event);
  // The pointer left the view (the ray moved off its quad): nothing is hovered.
  void pointer_left();
  // The topmost control at a point that takes pointer input, or null.
  Control* control_at(const Vec2& point) const;
  Control* hovered() const;
  // The control holding the pointer between a press and its release, or null.
  Control* pointer_owner() const;

  // ---- Focus ---------------------------------------------------------------------
  Control* focus_owner() const;
  // Null releases the focus. The control losing it hears first, then the one
  // taking it, then the view's `focus_changed`.
  void set_focus_owner(Control* control);
  void release_focus() { set_focus_owner(nullptr); }
  // The focus owner's rectangle in view pixels; none without a focus owner.
  std::optional<Rect2> focus_rect() const;
  Signal<Control*> focus_changed;

  // ---- Drawing -------------------------------------------------------------------
  // Appends the triangles of every visible control, parents before children,
  // children in order, each limited to the rectangles of the ancestors that
  // clip their contents.
  void build_canvas(CanvasGeometry& out) const;

  // ---- For controls ----------------------------------------------------------------
  void control_hidden(Control* control);
  void control_exiting(Control* control);

 protected:
  void _size_changed() override;

 private:
  void forget(Control* control);
  bool deliver_pointer(Control* target, InputEvent& event, bool bubble_always);
  bool deliver_key(InputEvent& event);
  void press_focus(Control* target);
  void set_hovered(Control* control);
  void move_focus(bool forward);

  Ref<Control> focus_;
  Ref<Control> hovered_;
  Ref<Control> pointer_owner_;
  std::uint32_t held_buttons_ = 0;
};

}  // namespace orv
