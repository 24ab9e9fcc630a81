/*
 * Routes input to the controls below a viewport, tracks which one is hovered, focused or holding
 * the pointer, and gathers their drawing. push_input() finds a target with hit() and passes it to
 * deliver_pointer(), which offers the event to it and then to its parents; keys start at the focus
 * owner instead. Hit testing visits children in the reverse of drawing order, so what is drawn
 * last is found first. Handlers may change the tree or this state during a call, so several steps
 * read the Ref members again after notifying.
 */
#include "engine/scene/view2d.h"

#include <functional>
#include <vector>

#include "engine/scene/control.h"

namespace orv {

namespace {

// Calls fn for every control of the view in tree order (parents first),
// skipping what lies under another viewport. fn returns false to skip the
// control's children.
void walk_controls(const Node& node, const std::function<bool(Control&)>& fn) {
  for (Node* child : node.children()) {
    if (dynamic_cast<Viewport*>(child)) continue;
    if (auto* c = dynamic_cast<Control*>(child)) {
      if (fn(*c)) walk_controls(*c, fn);
    } else {
      walk_controls(*child, fn);
    }
  }
}

// Children are tried before their parent because they are drawn over it. Nodes that are not
// controls can't be hit but are searched through.
Control* hit(const Node& node, const Vec2& point) {
  const std::vector<Node*> kids = node.children();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    Node* child = *it;
    if (dynamic_cast<Viewport*>(child)) continue;
    auto* c = dynamic_cast<Control*>(child);
    if (!c) {
      if (Control* h = hit(*child, point)) return h;
      continue;
    }
    if (!c->is_visible()) continue;
    const Rect2 r = c->global_rect();
    // Only a clipping control rules out its children by its own rectangle; otherwise a child
    // reaching outside its parent can still be hit.
    if (c->clip_contents() && !r.has_point(point)) continue;
    if (Control* h = hit(*c, point)) return h;
    // An ignoring control is passed over only after its children had their turn. has_point() takes
    // a point relative to the control.
    if (c->mouse_filter() != MouseFilter::Ignore && c->has_point(point - r.position)) return c;
  }
  return nullptr;
}

// The subtree includes its own top control; a null `c` is never inside.
bool inside(const Control* subtree, const Control* c) { return c && (c == subtree || subtree->is_ancestor_of(c)); }

}  // namespace

View2D::View2D(std::string name) : Viewport(std::move(name)) { set_own_world(true); }

View2D::~View2D() = default;

// ---- Input ---------------------------------------------------------------------------

Control* View2D::control_at(const Vec2& point) const { return hit(*this, point); }
Control* View2D::hovered() const { return hovered_.get(); }
Control* View2D::pointer_owner() const { return pointer_owner_.get(); }

bool View2D::push_input(InputEvent event) {
  event.handled = false;
  if (event.kind == InputEvent::Kind::Key) return deliver_key(event);
  if (event.kind == InputEvent::Kind::MouseMotion) {
    Control* under = control_at(event.position);
    if (Control* owner = pointer_owner_.get()) {
      set_hovered(under == owner ? owner : nullptr);
      // The owner is read again because the hover notices may have changed it.
      return deliver_pointer(pointer_owner_.get(), event, false);
    }
    set_hovered(under);
    return deliver_pointer(hovered_.get(), event, false);
  }
  // The wheel follows the pointer's position even while another control holds the pointer.
  if (is_wheel(event.button)) return deliver_pointer(control_at(event.position), event, true);

  const std::uint32_t bit = mouse_button_bit(event.button);
  if (event.pressed) {
    held_buttons_ |= bit;
    Control* target = pointer_owner_.get();
    // A target is picked only while nobody holds the pointer: with the left button held on one
    // control, a right press over another still goes to the first.
    if (!target) {
      target = control_at(event.position);
      press_focus(target);
      pointer_owner_ = Ref<Control>(target);
      set_hovered(target);
    }
    return deliver_pointer(pointer_owner_.get(), event, false);
  }
  // A release of a button that is not held was never pressed here.
  if ((held_buttons_ & bit) == 0) return false;
  held_buttons_ &= ~bit;
  // The owner may have been forgotten since the press, or the press hit nothing; the control now
  // under the pointer then gets the release.
  Control* target = pointer_owner_ ? pointer_owner_.get() : control_at(event.position);
  const bool used = deliver_pointer(target, event, false);
  // Hover was limited to the owner during the hold, so it is worked out afresh once the last
  // button is up.
  if (held_buttons_ == 0) {
    pointer_owner_ = Ref<Control>();
    set_hovered(control_at(event.position));
  }
  return used;
}

bool View2D::deliver_pointer(Control* target, InputEvent& event, bool bubble_always) {
  Ref<Control> c(target);
  while (c) {
    // Each control gets its own copy with a position relative to itself: (120, 50) becomes (20,
    // 10) for a control at (100, 40).
    InputEvent local = event;
    local.position = event.position - c->global_position();
    local.handled = false;
    c->deliver_input(local);
    // A control that went away while handling the event counts as having used it.
    if (local.handled || !c) return true;
    // Stop keeps what the control left from the controls below it; wheel
    // turns still travel up until someone scrolls.
    if (!bubble_always && c->mouse_filter() == MouseFilter::Stop) return true;
    c = Ref<Control>(c->parent_control());
  }
  return false;
}

bool View2D::deliver_key(InputEvent& event) {
  if (Control* owner = focus_.get()) {
    Ref<Control> keep(owner);
    owner->deliver_input(event);
    if (event.handled) return true;
  }
  // Shift is left out of the mask because it picks the direction; Tab with Control, Alt or Super
  // is not a focus move.
  const bool tab = event.pressed && event.key == Key::Tab &&
                   (event.modifiers & (kModControl | kModAlt | kModSuper)) == 0;
  if (!tab) return false;
  move_focus((event.modifiers & kModShift) == 0);
  return true;
}

void View2D::press_focus(Control* target) {
  for (Control* c = target; c; c = c->parent_control()) {
    if (c->focus_mode() != FocusMode::None) {
      c->grab_focus();
      return;
    }
    // Checked after the focus mode, so a stopping control can take the focus itself but hides its
    // parents from the search.
    if (c->mouse_filter() == MouseFilter::Stop) break;
  }
  release_focus();
}

void View2D::set_hovered(Control* control) {
  Control* old = hovered_.get();
  if (old == control) return;
  // Stored before the notices, so handlers asking for hovered() see the new state. The exit
  // handler may move the hover again, hence the comparison before the enter notice.
  hovered_ = Ref<Control>(control);
  if (old) old->notify_hover(false);
  if (control && hovered_.get() == control) control->notify_hover(true);
}

void View2D::pointer_left() {
  // During a hold the hover stays until a motion or the release settles it.
  if (!pointer_owner_) set_hovered(nullptr);
}

void View2D::move_focus(bool forward) {
  std::vector<Control*> ring;
  walk_controls(*this, [&](Control& c) {
    // Returning false leaves out the hidden control's whole subtree.
    if (!c.is_visible()) return false;
    if (c.focus_mode() == FocusMode::All) ring.push_back(&c);
    return true;
  });
  if (ring.empty()) return;
  const auto at = std::find(ring.begin(), ring.end(), focus_.get());
  std::size_t next = 0;
  // Without a focus owner in the ring, Tab starts at the first control and Shift+Tab at the last.
  // Otherwise it wraps: among three, forward from index 2 gives 0, and backward from 0 gives (0 +
  // 2) % 3 = 2.
  if (at == ring.end()) next = forward ? 0 : ring.size() - 1;
  else if (forward) next = (std::size_t(at - ring.begin()) + 1) % ring.size();
  else next = (std::size_t(at - ring.begin()) + ring.size() - 1) % ring.size();
  set_focus_owner(ring[next]);
}

// ---- Focus ---------------------------------------------------------------------------

Control* View2D::focus_owner() const { return focus_.get(); }

void View2D::set_focus_owner(Control* control) {
  if (control == focus_.get()) return;
  if (control && (control->view() != this || control->focus_mode() == FocusMode::None)) return;
  Control* old = focus_.get();
  focus_ = Ref<Control>(control);
  // A focus handler may destroy the view, so `self` is tested before members are touched again.
  Ref<View2D> self(this);
  if (old) old->notify_focus(false);
  if (!self) return;
  // Skipped when the losing control's handler has already moved the focus elsewhere. The signal
  // below likewise carries the current owner, not the argument.
  if (control && focus_.get() == control) control->notify_focus(true);
  if (!self) return;
  focus_changed.emit(focus_.get());
}

std::optional<Rect2> View2D::focus_rect() const {
  if (Control* c = focus_.get()) return c->global_rect();
  return std::nullopt;
}

// ---- Drawing ------------------------------------------------------------------------

namespace {

void draw_children(const Node& node, CanvasGeometry& out, const Rect2* clip) {
  for (Node* child : node.children()) {
    if (dynamic_cast<Viewport*>(child)) continue;
    auto* c = dynamic_cast<Control*>(child);
    if (!c) {
      draw_children(*child, out, clip);
      continue;
    }
    if (!c->is_visible()) continue;
    const Rect2 r = c->global_rect();
    // The control's own drawing is limited only by its ancestors' clip; its own rectangle applies
    // just to its children.
    tessellate_canvas(c->record().commands(), r.position, clip, out);
    if (!c->clip_contents()) {
      draw_children(*c, out, clip);
      continue;
    }
    // Clips narrow on the way down: in a clip 100 pixels wide, a control from x 80 to 130 leaves
    // its children 80 to 100. An empty result skips them all.
    const Rect2 inner = clip ? clip->intersection(r) : r;
    if (!inner.is_empty()) draw_children(*c, out, &inner);
  }
}

}  // namespace

void View2D::build_canvas(CanvasGeometry& out) const { draw_children(*this, out, nullptr); }

// ---- For controls -----------------------------------------------------------------------

void View2D::forget(Control* control) {
  // The pointer is let go first, so handlers run by the next two steps no longer find an owner
  // inside this subtree.
  if (inside(control, pointer_owner_.get())) pointer_owner_ = Ref<Control>();
  if (inside(control, hovered_.get())) set_hovered(nullptr);
  if (inside(control, focus_.get())) set_focus_owner(nullptr);
}

void View2D::control_hidden(Control* control) { forget(control); }

void View2D::control_exiting(Control* control) { forget(control); }

void View2D::_size_changed() {
  // Reaches the outermost controls, including those below plain nodes.
  walk_controls(*this, [](Control& c) {
    c.update_rect();
    return false;  // a control lays out its own children
  });
}

}  // namespace orv
