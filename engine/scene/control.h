#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/input/input_event.h"
#include "engine/math/rect2.h"
#include "engine/render/font.h"
#include "engine/render/painter.h"

namespace orv {

class View2D;

// Space kept inside a rectangle, pixels.
struct Margins {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
  static Margins all(float m) { return {m, m, m, m}; }
  Vec2 total() const { return Vec2(left + right, top + bottom); }
  Rect2 inside(const Rect2& r) const {
    return Rect2(r.position + Vec2(left, top), glm::max(r.size - total(), Vec2(0.0f)));
  }
  friend bool operator==(const Margins&, const Margins&) = default;
};

// The look of a box: fill, border and corners, and the room it leaves its
// content. A colour with alpha 0 is not drawn.
struct BoxStyle {
  Color fill{0, 0, 0, 0};
  Color border{0, 0, 0, 0};
  float border_width = 0.0f;
  CornerRadii radii;
  Margins content;
  void draw(Painter& painter, const Rect2& rect) const;
};

enum class Side { Left, Top, Right, Bottom };

enum class HorizontalAlignment { Left, Center, Right };
enum class VerticalAlignment { Top, Center, Bottom };

// Which pointer events a control takes: Stop takes them and keeps them from
// the controls below; Pass takes them and hands what it did not handle to
// its parent; Ignore lets them through to whatever lies under it.
enum class MouseFilter { Stop, Pass, Ignore };

// Whether a control takes keyboard focus: never, when pressed, or also by
// Tab from the control before it.
enum class FocusMode { None, Click, All };

// How a container sizes a child along one axis.
enum SizeFlags : unsigned {
  kSizeShrinkBegin = 0,   // its minimum size, at the start
  kSizeFill = 1u << 0,    // the whole space it is given
  kSizeExpand = 1u << 1,  // a share of the space left over, by stretch ratio
  kSizeShrinkCenter = 1u << 2,
  kSizeShrinkEnd = 1u << 3,
};

// A rectangle of a 2D view: the base of every 2D node.
//
// Placement: each edge sits at its anchor (a fraction of the parent's
// rectangle: 0 the parent's left or top, 1 its right or bottom) plus its
// offset in pixels. The parent is the control this one is a child of, or
// the view's whole area for a control that is not under another control.
// Containers place their children themselves by setting the offsets.
//
// Rectangles are in pixels, y down: `rect()` relative to the parent,
// `global_rect()` in the view's own pixels (scrolling included). Layout is
// immediate: every setter that moves or resizes a control leaves its
// rectangle and those of its children correct when it returns.
class Control : public Node {
 public:
  explicit Control(std::string name = "Control");
  ~Control() override;

  // ---- Placement -------------------------------------------------------------
  float anchor(Side side) const { return anchors_[int(side)]; }
  float offset(Side side) const { return offsets_[int(side)]; }
  void set_anchor(Side side, float value);
  void set_offset(Side side, float pixels);
  void set_anchors(float left, float top, float right, float bottom);
  void set_offsets(float left, float top, float right, float bottom);
  // Anchors to the parent's whole rectangle, inset by `inset`.
  void fill_parent(const Margins& inset = {});
  // Keep the anchors; the offsets change so the rectangle becomes this one.
  void set_position(const Vec2& position);
  void set_size(const Vec2& size);
  void set_rect(const Rect2& rect);

  const Rect2& rect() const { return rect_; }
  Vec2 position() const { return rect_.position; }
  Vec2 size() const { return rect_.size; }
  Vec2 global_position() const;
  Rect2 global_rect() const { return Rect2(global_position(), rect_.size); }
  // The rectangle children are placed in, relative to this control.
  Rect2 local_rect() const { return Rect2(Vec2(0.0f), rect_.size); }

  // The nearest control above this one; null for a top-level control.
  Control* parent_control() const;
  // The view this control draws in; null outside one.
  View2D* view() const;

  // ---- Sizes for containers ------------------------------------------------------
  // Never smaller than the content needs: the larger of the custom minimum
  // and what the control's content asks for.
  Vec2 minimum_size() const;
  const Vec2& custom_minimum_size() const { return custom_min_; }
  void set_custom_minimum_size(const Vec2& size);
  unsigned size_flags_horizontal() const { return h_flags_; }
  unsigned size_flags_vertical() const { return v_flags_; }
  void set_size_flags_horizontal(unsigned flags);
  void set_size_flags_vertical(unsigned flags);
  // The share of leftover space an expanding child gets, relative to its siblings (above 0).
  float stretch_ratio() const { return stretch_ratio_; }
  void set_stretch_ratio(float ratio);

  // ---- Visibility and drawing ----------------------------------------------------
  bool is_visible() const { return visible_; }
  void set_visible(bool on);
  bool is_visible_in_tree() const;
  // Children are drawn and hit only inside this control's rectangle.
  bool clip_contents() const { return clip_contents_; }
  void set_clip_contents(bool on);
  // Records again, at the next drawing, what the control draws.
  void queue_redraw();
  // The commands of the last recording, in the control's pixels (empty before one).
  const Painter& recorded() const { return painter_; }

  // ---- Input and focus -------------------------------------------------------------
  MouseFilter mouse_filter() const { return mouse_filter_; }
  void set_mouse_filter(MouseFilter filter) { mouse_filter_ = filter; }
  FocusMode focus_mode() const { return focus_mode_; }
  // Setting None releases the focus when this control holds it.
  void set_focus_mode(FocusMode mode);
  // Takes the view's keyboard focus (nothing when the focus mode is None,
  // the control is hidden or in no view).
  void grab_focus();
  void release_focus();
  bool has_focus() const;
  bool is_hovered() const;
  // Whether a point in the control's pixels is on the control.
  virtual bool has_point(const Vec2& local) const { return local_rect().has_point(local); }

  // ---- Fonts ---------------------------------------------------------------------
  // Null: the tree's regular interface font.
  const std::shared_ptr<Font>& font() const { return font_; }
  void set_font(std::shared_ptr<Font> font);
  // The font drawn with: the one set, else the tree's regular one (null outside a tree).
  std::shared_ptr<Font> used_font() const;

  Signal<> resized;
  Signal<> minimum_size_changed;
  Signal<> visibility_changed;
  Signal<> focus_entered;
  Signal<> focus_exited;
  Signal<> mouse_entered;
  Signal<> mouse_exited;

  // ---- For the view and for containers ------------------------------------------------
  // Records the control's drawing when it was asked to redraw.
  const Painter& record();
  // Delivers a pointer or key event (pointer positions in the control's pixels).
  void deliver_input(InputEvent& event) { _gui_input(event); }
  void notify_focus(bool focused);
  void notify_hover(bool hovered);
  // The rectangle is recomputed from the parent's size: after the parent's
  // size changed, or its children's order.
  void update_rect();
  // A child's minimum size, visibility or flags changed.
  void child_layout_changed();

 protected:
  // What the control draws, in its own pixels.
  virtual void _draw(Painter& /*painter*/) {}
  // A pointer event on the control or a key event while it has focus; set
  // `event.handled` when it is used.
  virtual void _gui_input(InputEvent& /*event*/) {}
  // What the content needs, before the custom minimum is applied.
  virtual Vec2 _content_minimum_size() const { return Vec2(0.0f); }
  // Containers place their children here; the default leaves them on their anchors.
  virtual void _layout_children();
  virtual void _focus_changed(bool /*focused*/) {}
  virtual void _hover_changed(bool /*hovered*/) {}
  virtual void _resized() {}

  // The content's minimum size may have changed: containers above are laid out again.
  void content_minimum_changed();
  // Places a child at a rectangle of this control (anchors to the top left).
  static void place_child(Control& child, const Rect2& rect);
  // The direct children that are controls and visible, in order.
  std::vector<Control*> visible_child_controls() const;

  void _parent_changed() override;
  void _exit_tree() override;
  void _enter_tree() override;

 private:
  Vec2 parent_size() const;
  void relayout();
  void apply_rect(const Rect2& rect);

  float anchors_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float offsets_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Rect2 rect_;
  Vec2 last_min_{0.0f};  // the minimum size the parent last heard of
  Vec2 custom_min_{0.0f};
  unsigned h_flags_ = kSizeFill;
  unsigned v_flags_ = kSizeFill;
  float stretch_ratio_ = 1.0f;
  bool visible_ = true;
  bool clip_contents_ = false;
  bool redraw_ = true;
  MouseFilter mouse_filter_ = MouseFilter::Stop;
  FocusMode focus_mode_ = FocusMode::None;
  std::shared_ptr<Font> font_;
  Painter painter_;
  Ref<Control> parent_control_;
  bool in_layout_ = false;
  bool layout_again_ = false;
};

}  // namespace orv
