#include "engine/scene/control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/scene_tree.h"
#include "engine/scene/view2d.h"

namespace orv {

void BoxStyle::draw(Painter& painter, const Rect2& rect) const {
  if (fill.a <= 0.0f && (border.a <= 0.0f || border_width <= 0.0f)) return;
  painter.box(BoxShape{rect, fill, border, border_width, radii, true});
}

Control::Control(std::string name) : Node(std::move(name)) {}

Control::~Control() {
  // A freed child leaves its container's layout; a container that is being
  // freed itself reads null here.
  if (Control* p = parent_control_.get()) p->child_layout_changed();
}

// ---- Placement -------------------------------------------------------------------

void Control::set_anchor(Side side, float value) {
  anchors_[int(side)] = value;
  update_rect();
}

void Control::set_offset(Side side, float pixels) {
  offsets_[int(side)] = pixels;
  update_rect();
}

namespace {
void assign(float (&edges)[4], float left, float top, float right, float bottom) {
  edges[0] = left;
  edges[1] = top;
  edges[2] = right;
  edges[3] = bottom;
}
}  // namespace

void Control::set_anchors(float left, float top, float right, float bottom) {
  assign(anchors_, left, top, right, bottom);
  update_rect();
}

void Control::set_offsets(float left, float top, float right, float bottom) {
  assign(offsets_, left, top, right, bottom);
  update_rect();
}

void Control::fill_parent(const Margins& inset) {
  assign(anchors_, 0.0f, 0.0f, 1.0f, 1.0f);
  set_offsets(inset.left, inset.top, -inset.right, -inset.bottom);
}

void Control::set_rect(const Rect2& r) {
  const Vec2 ps = parent_size();
  set_offsets(r.position.x - anchors_[0] * ps.x, r.position.y - anchors_[1] * ps.y, r.end().x - anchors_[2] * ps.x,
              r.end().y - anchors_[3] * ps.y);
}

void Control::set_position(const Vec2& position) { set_rect(Rect2(position, rect_.size)); }

void Control::set_size(const Vec2& size) { set_rect(Rect2(rect_.position, size)); }

void Control::place_child(Control& child, const Rect2& r) {
  assign(child.anchors_, 0.0f, 0.0f, 0.0f, 0.0f);
  assign(child.offsets_, r.position.x, r.position.y, r.end().x, r.end().y);
  child.update_rect();
}

std::vector<Control*> Control::visible_child_controls() const {
  std::vector<Control*> out;
  for (Node* n : children())
    if (auto* c = dynamic_cast<Control*>(n); c && c->is_visible()) out.push_back(c);
  return out;
}

Control* Control::parent_control() const { return dynamic_cast<Control*>(parent()); }

View2D* Control::view() const {
  // The nearest viewport decides: a control under a 3D viewport is in no view.
  for (Node* p = parent(); p; p = p->parent())
    if (auto* v = dynamic_cast<Viewport*>(p)) return dynamic_cast<View2D*>(v);
  return nullptr;
}

Vec2 Control::parent_size() const {
  if (Control* p = parent_control()) return p->size();
  // A top-level control: the whole view, when it sits directly in one.
  if (auto* v = dynamic_cast<View2D*>(parent())) return Vec2(v->size());
  return Vec2(0.0f);
}

Vec2 Control::global_position() const {
  Vec2 pos = rect_.position;
  for (Control* p = parent_control(); p; p = p->parent_control()) pos += p->rect_.position;
  return pos;
}

void Control::update_rect() {
  const Vec2 ps = parent_size();
  const Vec2 lo(anchors_[0] * ps.x + offsets_[0], anchors_[1] * ps.y + offsets_[1]);
  const Vec2 hi(anchors_[2] * ps.x + offsets_[2], anchors_[3] * ps.y + offsets_[3]);
  // A control is never smaller than its minimum: it grows to the right and down.
  const Vec2 size = glm::max(hi - lo, minimum_size());
  apply_rect(Rect2(lo, size));
}

namespace {

// A layout sum can leave the float range (huge offsets, separations, margins
// or minimums) and make an infinity, and infinity less infinity a NaN. A NaN
// never equals the size before it, so each placing would count as a resize:
// a wrapping label answers a resize by placing itself again, and the stack
// ends. Rectangles are kept finite instead, at the float's bound.
float finite_or_bound(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

}  // namespace

void Control::apply_rect(const Rect2& given) {
  const Rect2 r(finite_or_bound(given.position.x), finite_or_bound(given.position.y), finite_or_bound(given.size.x),
                finite_or_bound(given.size.y));
  const bool resized_now = r.size != rect_.size;
  rect_ = r;
  if (!resized_now) return;
  queue_redraw();
  _resized();
  relayout();
  resized.emit();
}

void Control::relayout() {
  // A child that changes its minimum size while it is being placed asks for
  // one more pass instead of recursing.
  if (in_layout_) {
    layout_again_ = true;
    return;
  }
  in_layout_ = true;
  for (int pass = 0; pass < 4; ++pass) {
    layout_again_ = false;
    _layout_children();
    if (!layout_again_) break;
  }
  in_layout_ = false;
}

void Control::_layout_children() {
  for (Node* n : children())
    if (auto* c = dynamic_cast<Control*>(n)) c->update_rect();
}

void Control::child_layout_changed() {
  relayout();
  // A container's own minimum follows its children's.
  if (minimum_size() != last_min_) content_minimum_changed();
}

void Control::content_minimum_changed() {
  queue_redraw();
  const Vec2 now = minimum_size();
  const bool changed = now != last_min_;
  last_min_ = now;
  // Growing past the rectangle the parent gave is the control's own business;
  // a parent that places its children does so again.
  update_rect();
  if (!changed) return;
  Ref<Control> self(this);
  minimum_size_changed.emit();
  if (!self) return;
  if (Control* p = parent_control()) p->child_layout_changed();
}

// ---- Sizes -----------------------------------------------------------------------

Vec2 Control::minimum_size() const { return glm::max(custom_min_, _content_minimum_size()); }

void Control::set_custom_minimum_size(const Vec2& size) {
  if (size == custom_min_) return;
  custom_min_ = glm::max(size, Vec2(0.0f));
  content_minimum_changed();
}

void Control::set_size_flags_horizontal(unsigned flags) {
  h_flags_ = flags;
  if (Control* p = parent_control()) p->child_layout_changed();
}

void Control::set_size_flags_vertical(unsigned flags) {
  v_flags_ = flags;
  if (Control* p = parent_control()) p->child_layout_changed();
}

void Control::set_stretch_ratio(float ratio) {
  if (!(ratio > 0.0f)) return;
  stretch_ratio_ = ratio;
  if (Control* p = parent_control()) p->child_layout_changed();
}

// ---- Visibility and drawing ---------------------------------------------------------

void Control::set_visible(bool on) {
  if (on == visible_) return;
  visible_ = on;
  if (!on) {
    if (View2D* v = view()) v->control_hidden(this);
  }
  Ref<Control> self(this);
  visibility_changed.emit();
  if (!self) return;
  if (Control* p = parent_control()) p->child_layout_changed();
}

bool Control::is_visible_in_tree() const {
  for (const Control* c = this; c; c = c->parent_control())
    if (!c->visible_) return false;
  return true;
}

void Control::set_clip_contents(bool on) {
  clip_contents_ = on;
  queue_redraw();
}

void Control::queue_redraw() { redraw_ = true; }

const Painter& Control::record() {
  if (redraw_) {
    redraw_ = false;
    painter_.clear();
    _draw(painter_);
  }
  return painter_;
}

// ---- Input and focus ----------------------------------------------------------------

void Control::set_focus_mode(FocusMode mode) {
  focus_mode_ = mode;
  if (mode == FocusMode::None) release_focus();
}

void Control::grab_focus() {
  if (focus_mode_ == FocusMode::None || !is_visible_in_tree()) return;
  if (View2D* v = view()) v->set_focus_owner(this);
}

void Control::release_focus() {
  if (View2D* v = view(); v && v->focus_owner() == this) v->set_focus_owner(nullptr);
}

bool Control::has_focus() const {
  View2D* v = view();
  return v && v->focus_owner() == this;
}

bool Control::is_hovered() const {
  View2D* v = view();
  return v && v->hovered() == this;
}

void Control::notify_focus(bool focused) {
  Ref<Control> self(this);
  queue_redraw();
  _focus_changed(focused);
  if (!self) return;
  (focused ? focus_entered : focus_exited).emit();
}

void Control::notify_hover(bool hovered) {
  Ref<Control> self(this);
  _hover_changed(hovered);
  if (!self) return;
  (hovered ? mouse_entered : mouse_exited).emit();
}

// ---- Fonts ---------------------------------------------------------------------------

void Control::set_font(std::shared_ptr<Font> font) {
  font_ = std::move(font);
  content_minimum_changed();
}

std::shared_ptr<Font> Control::used_font() const {
  if (font_) return font_;
  if (tree()) return FontLibrary::of(*tree()).regular();
  return nullptr;
}

// ---- Tree ----------------------------------------------------------------------------

void Control::_parent_changed() {
  Control* old = parent_control_.get();
  Control* now = parent_control();
  parent_control_ = Ref<Control>(now);
  if (old && old != now) old->child_layout_changed();
  update_rect();
  if (now) now->child_layout_changed();
}

void Control::_enter_tree() {
  // The tree's default font may measure differently from none at all.
  if (!font_) content_minimum_changed();
}

void Control::_exit_tree() {
  if (View2D* v = view()) v->control_exiting(this);
}

}  // namespace orv
