/*
 * Places child controls inside their parent: in a row or column, within margins, or on a scrolled
 * surface. Sizes flow both ways: _content_minimum_size gathers the children's minimums for the
 * parent, and _layout_children hands out the size that was actually granted. Setters that affect
 * both report a new minimum and a changed child layout. Row and column code is written once, with
 * an axis index (0 for x, 1 for y) choosing the vector component.
 */
#include "engine/scene/containers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orv {

namespace {

unsigned flags_along(const Control& c, int axis) {
  return axis == 0 ? c.size_flags_horizontal() : c.size_flags_vertical();
}

// Where a child of length `len` sits in a slot [start, start + slot) by its flags.
float shrink_offset(unsigned flags, float slot, float len) {
  // Floored to keep whole pixels: a child of 10 in a slot of 25 starts at 7, not 7.5.
  if (flags & kSizeShrinkCenter) return std::floor((slot - len) * 0.5f);
  if (flags & kSizeShrinkEnd) return slot - len;
  return 0.0f;
}

// Lengths along the line: minimums, and the leftover shared by ratio among
// the expanding children that do not fall below their minimum.
std::vector<float> line_lengths(const std::vector<Control*>& kids, int axis, float avail) {
  // For example, 300 pixels, a fixed child of 50 and two expanding ones with minimums 200 and 20
  // and equal ratios: 250 is left, a share is 125, so the first keeps its 200. The second then
  // gets the remaining 50, and the lengths are 50, 200 and 50.
  const std::size_t n = kids.size();
  std::vector<float> len(n, 0.0f);
  std::vector<bool> sharing(n, false);
  float remaining = avail;
  for (std::size_t i = 0; i < n; ++i) {
    len[i] = kids[i]->minimum_size()[axis];
    sharing[i] = (flags_along(*kids[i], axis) & kSizeExpand) != 0;
    if (!sharing[i]) remaining -= len[i];
  }
  // A child that drops out changes the share of all the others, so the pass starts over. Each
  // restart removes one sharing child, which bounds the loop.
  for (bool again = true; again;) {
    again = false;
    float ratios = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
      if (sharing[i]) ratios += kids[i]->stretch_ratio();
    // Reached when nobody shares any more or the ratios add up to zero; the minimums stand, and
    // the divisions below never see a zero sum.
    if (ratios <= 0.0f) break;
    for (std::size_t i = 0; i < n; ++i) {
      if (!sharing[i]) continue;
      const float share = std::max(0.0f, remaining) * kids[i]->stretch_ratio() / ratios;
      if (share < len[i]) {
        // Too small a share: this one keeps its minimum and the rest share again.
        sharing[i] = false;
        remaining -= len[i];
        again = true;
        break;
      }
    }
    if (again) continue;
    for (std::size_t i = 0; i < n; ++i)
      if (sharing[i]) len[i] = std::max(0.0f, remaining) * kids[i]->stretch_ratio() / ratios;
  }
  return len;
}

}  // namespace

// ---- BoxContainer ----------------------------------------------------------------------

BoxContainer::BoxContainer(std::string name, bool vertical) : Control(std::move(name)), vertical_(vertical) {
  set_mouse_filter(MouseFilter::Pass);
}

void BoxContainer::set_separation(float pixels) {
  separation_ = std::max(0.0f, pixels);
  content_minimum_changed();
  child_layout_changed();
}

void BoxContainer::set_alignment(Alignment a) {
  alignment_ = a;
  child_layout_changed();
}

void BoxContainer::_layout_children() {
  const std::vector<Control*> kids = visible_child_controls();
  // Also keeps the unsigned size() - 1 below from wrapping around.
  if (kids.empty()) return;
  const int axis = vertical_ ? 1 : 0, cross = 1 - axis;
  const float gaps = separation_ * float(kids.size() - 1);
  const std::vector<float> len = line_lengths(kids, axis, size()[axis] - gaps);
  float used = gaps;
  bool expands = false;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    used += len[i];
    expands = expands || (flags_along(*kids[i], axis) & kSizeExpand) != 0;
  }
  float pen = 0.0f;
  // Alignment matters only when no child expands, since expanding children are there to take up
  // the spare room.
  if (!expands && alignment_ != Alignment::Begin) {
    const float spare = std::max(0.0f, size()[axis] - used);
    pen = alignment_ == Alignment::Center ? std::floor(spare * 0.5f) : spare;
  }
  const float across = size()[cross];
  for (std::size_t i = 0; i < kids.size(); ++i) {
    Control& c = *kids[i];
    // Both edges are rounded from the unrounded pen, so errors do not add up and neighbours stay
    // flush: three lengths of 33.33 without separation end at 33, 67 and 100, giving widths of 33,
    // 34 and 33.
    const float start = std::round(pen), end = std::round(pen + len[i]);
    pen += len[i] + separation_;
    const Vec2 min = c.minimum_size();
    float pos = start, length = end - start;
    const unsigned along_flags = flags_along(c, axis);
    // The slot stays reserved in full; a child that does not fill it shrinks to its minimum and is
    // positioned within it.
    if (!(along_flags & kSizeFill)) {
      pos += shrink_offset(along_flags, length, min[axis]);
      length = min[axis];
    }
    const unsigned cross_flags = flags_along(c, cross);
    // Across the line a child is capped at the container's thickness, even below its own minimum,
    // so the shrink offset cannot go negative.
    const float thick = (cross_flags & kSizeFill) ? across : std::min(min[cross], across);
    const float cross_pos = (cross_flags & kSizeFill) ? 0.0f : shrink_offset(cross_flags, across, thick);
    Rect2 r;
    r.position[axis] = pos;
    r.size[axis] = length;
    r.position[cross] = cross_pos;
    r.size[cross] = thick;
    place_child(c, r);
  }
}

Vec2 BoxContainer::_content_minimum_size() const {
  const std::vector<Control*> kids = visible_child_controls();
  const int axis = vertical_ ? 1 : 0, cross = 1 - axis;
  // Lengths add up along the line, while the thickest child decides across it: a row of 30 by 10
  // and 50 by 20 with separation 4 needs 84 by 20.
  Vec2 out(0.0f);
  for (Control* c : kids) {
    const Vec2 m = c->minimum_size();
    out[axis] += m[axis];
    out[cross] = std::max(out[cross], m[cross]);
  }
  if (!kids.empty()) out[axis] += separation_ * float(kids.size() - 1);
  return out;
}

// ---- MarginContainer ----------------------------------------------------------------------

MarginContainer::MarginContainer(std::string name, const Margins& margins)
    : Control(std::move(name)), margins_(margins) {
  set_mouse_filter(MouseFilter::Pass);
}

void MarginContainer::set_margins(const Margins& margins) {
  margins_ = margins;
  content_minimum_changed();
  child_layout_changed();
}

void MarginContainer::_layout_children() {
  // Every visible child gets this same rectangle, so several children overlap, and the minimum
  // size takes their maximum rather than their sum.
  const Rect2 inner = margins_.inside(local_rect());
  for (Control* c : visible_child_controls()) place_child(*c, inner);
}

Vec2 MarginContainer::_content_minimum_size() const {
  Vec2 out(0.0f);
  for (Control* c : visible_child_controls()) out = glm::max(out, c->minimum_size());
  return out + margins_.total();
}

// ---- ScrollContainer -----------------------------------------------------------------------

ScrollContainer::ScrollContainer(std::string name) : Control(std::move(name)) {
  // The content can be larger than the container and is moved to negative positions, so what
  // sticks out has to be cut off.
  set_clip_contents(true);
  set_mouse_filter(MouseFilter::Pass);
}

Control* ScrollContainer::content() const {
  const std::vector<Control*> kids = visible_child_controls();
  return kids.empty() ? nullptr : kids.front();
}

void ScrollContainer::set_scrolling(bool horizontal, bool vertical) {
  horizontal_ = horizontal;
  vertical_ = vertical;
  content_minimum_changed();
  child_layout_changed();
}

Vec2 ScrollContainer::scroll_range() const {
  Control* c = content();
  return c ? c->size() : Vec2(0.0f);
}

void ScrollContainer::set_scroll(const Vec2& offset) {
  const Vec2 clamped = glm::clamp(offset, Vec2(0.0f), max_scroll());
  // An axis with scrolling turned off is held at 0, whatever offset is asked for.
  const Vec2 next(horizontal_ ? clamped.x : 0.0f, vertical_ ? clamped.y : 0.0f);
  // An offset that clamps to the present one causes no layout and no signal.
  if (next == scroll_) return;
  scroll_ = next;
  child_layout_changed();
  scrolled.emit(scroll_);
}

void ScrollContainer::_layout_children() {
  const Vec2 own = size();
  for (Control* c : visible_child_controls()) {
    const Vec2 min = c->minimum_size();
    // Along a scrolling axis the content keeps its minimum even when that exceeds the container;
    // along a fixed axis it gets exactly the container's size.
    const Vec2 sz(horizontal_ ? std::max(own.x, min.x) : own.x, vertical_ ? std::max(own.y, min.y) : own.y);
    // Scrolling moves the content the opposite way: an offset of (0, 40) places it at y = -40.
    place_child(*c, Rect2(-scroll_, sz));
  }
  // A content that shrank may leave the offset past its end.
  const Vec2 clamped = glm::min(scroll_, max_scroll());
  if (clamped != scroll_) {
    scroll_ = clamped;
    // The first pass has already set the sizes, so this one only moves the children to the
    // corrected offset.
    for (Control* c : visible_child_controls()) place_child(*c, Rect2(-scroll_, c->size()));
    scrolled.emit(scroll_);
  }
}

Vec2 ScrollContainer::_content_minimum_size() const {
  Vec2 out(0.0f);
  for (Control* c : visible_child_controls()) out = glm::max(out, c->minimum_size());
  // Along a scrolling axis the content may be any size.
  if (horizontal_) out.x = 0.0f;
  if (vertical_) out.y = 0.0f;
  return out;
}

void ScrollContainer::_gui_input(InputEvent& event) {
  if (event.kind != InputEvent::Kind::MouseButton || !event.pressed || !is_wheel(event.button)) return;
  const float step = wheel_step_ * event.factor;
  Vec2 by(0.0f);
  switch (event.button) {
    // With vertical scrolling off, the ordinary wheel moves the content sideways.
    case MouseButton::WheelUp: by = vertical_ ? Vec2(0, -step) : Vec2(-step, 0); break;
    case MouseButton::WheelDown: by = vertical_ ? Vec2(0, step) : Vec2(step, 0); break;
    case MouseButton::WheelLeft: by = Vec2(-step, 0); break;
    case MouseButton::WheelRight: by = Vec2(step, 0); break;
    default: return;
  }
  const Vec2 before = scroll_;
  set_scroll(scroll_ + by);
  // A wheel turn at the end of the range moves nothing and leaves the event unhandled.
  event.handled = scroll_ != before;
}

// ---- Canvas --------------------------------------------------------------------------------

Canvas::Canvas(std::string name) : Control(std::move(name)) { set_mouse_filter(MouseFilter::Pass); }

}  // namespace orv
