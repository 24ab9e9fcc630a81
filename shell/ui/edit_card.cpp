/*
 * Runs a floating card beside one object, from which the user can recolour, copy, delete or retext
 * it or switch its physics. open_for picks the card's place and turns on frame processing, which
 * follows the object, times how long the pointer is elsewhere and fades the card. Pointer phases
 * record the control a hand pressed, and the later tap acts if it lands on that same control.
 * Actions leave through send as events, and the shown state changes when read_thing reads the
 * object's record again. An empty id_ means closed, though processing runs on until the fade ends.
 */
#include "shell/ui/edit_card.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/input/input_state.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/shape.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/core/link.h"
#include "shell/core/room_view.h"
#include "shell/core/zmp.h"
#include "shell/input/pointer.h"

namespace orv::shell {

namespace {

// Half extents of a box around the shape in its own frame, centred on the shape's origin.
Vec3 shape_half(const Shape& s) {
  switch (s.kind) {
    case ShapeKind::Box: return s.size * 0.5f;
    case ShapeKind::Sphere: return Vec3(s.radius);
    case ShapeKind::Cylinder:
    case ShapeKind::Capsule: return Vec3(s.radius, s.height * 0.5f, s.radius);
    default: break;
  }
  // Other kinds use their points: the largest distance from the origin on each axis, so an
  // off-centre hull gets a box larger than itself. With no points the result is zero.
  Vec3 half(0.0f);
  for (const Vec3& p : s.points) half = glm::max(half, glm::abs(p));
  return half;
}

// Removes one whole code point: first the trailing continuation bytes (10xxxxxx), then the lead or
// ASCII byte before them. An empty string stays empty.
void pop_utf8(std::string& s) {
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty()) s.pop_back();
}

// Encodes one code point as one to four bytes. For example U+00E9 takes the second branch: 0xC0 |
// 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void append_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

// The one source of the card's layout: control_under tests these rectangles and draw_view paints
// them, so what is seen and what can be hit agree. The keys are also the strings act compares
// against, so a renamed key must change there and in the drawing too.
std::vector<CardControl> card_controls(CardView view, bool text_thing) {
  std::vector<CardControl> out;
  if (view == CardView::Editing) {
    out.push_back({"back", {26, 170, 178, 63}});
    out.push_back({"clear", {241, 170, 178, 63}});
    out.push_back({"done", {456, 170, 178, 63}});
    return out;
  }
  // Swatches are 92 pixels wide at a step of 101, leaving 9 between them; the sixth starts at 536
  // and ends at 628 of the 660 pixel canvas.
  for (int i = 0; i < int(ObjectEditor::COLORS.size()); ++i)
    out.push_back({"color:" + std::string(ObjectEditor::COLORS[std::size_t(i)]), {31 + 101 * i, 63, 92, 72}});
  out.push_back({"physics", {26, 153, 220, 80}});
  // Both layouts fill the row from 258 to 634 with 12 pixel gaps; a text object squeezes a third
  // button into the same span.
  if (text_thing) {
    out.push_back({"duplicate", {258, 153, 122, 80}});
    out.push_back({"delete", {392, 153, 104, 80}});
    out.push_back({"text", {508, 153, 126, 80}});
  } else {
    out.push_back({"duplicate", {258, 153, 181, 80}});
    out.push_back({"delete", {451, 153, 183, 80}});
  }
  return out;
}

// How far the box extends from its centre along a unit axis, found by adding up the projections of
// its three half edges. Half extents of 0.1, 0.2 and 0.3 give 0.1 along x when unrotated, and
// about 0.28 after a 45 degree turn about y. The basis is not normalized, so scale counts too.
float ObjectEditor::Bounds::reach(const Vec3& axis) const {
  float r = 0.0f;
  for (int i = 0; i < 3; ++i) r += std::abs(glm::dot(shape.basis[i] * half[i], axis));
  return r;
}

ObjectEditor::ObjectEditor() : Node3D("ObjectEditor") { add_to_group(GROUP); }
ObjectEditor::~ObjectEditor() = default;

Pointer* ObjectEditor::pointer() const { return tree() ? tree()->singleton<Pointer>() : nullptr; }
SceneView* ObjectEditor::scene() const { return SceneView::of(tree()); }
Camera* ObjectEditor::camera() const {
  Viewport* vp = Viewport::of(this);
  return vp ? vp->camera() : nullptr;
}
bool ObjectEditor::scene_ready() const {
  const Link* link = tree() ? tree()->singleton<Link>() : nullptr;
  return link && link->scene_ready();
}
// Null until a keyboard has been made, and also when the node made is not a CardKeyboard, so
// callers must check it.
CardKeyboard* ObjectEditor::keyboard() const { return dynamic_cast<CardKeyboard*>(keyboard_node_); }

void ObjectEditor::_enter_tree() {
  if (SceneView* s = scene()) s->register_object_editor(*this, *this);
}

void ObjectEditor::_exit_tree() {
  if (SceneView* s = scene()) s->unregister_object_editor(*this);
}

// Builds the parts and connects the signals once; built_ keeps a second call from doubling them.
// The card then stays hidden and idle until open_for.
void ObjectEditor::_ready() {
  if (built_) return;
  built_ = true;
  build();
  hide();
  set_process(false);
  SceneTree& t = *tree();
  if (Pointer* p = pointer()) {
    p->pinch_phase_changed.connect(this, [this](PinchPhase ph, Hand h, const std::string& target) {
      on_phase(ph, h, target);
    });
    p->keyboard_tapped.connect(this, [this](const std::string& target, Hand h) { on_tap(target, h); });
  }
  if (SceneView* s = scene())
    s->thing_changed.connect(this, [this](const std::string& id) {
      // The signal reports other objects' changes too. The read is deferred, and the id is checked
      // again because the card may have closed or moved to another object by then.
      if (id != id_) return;
      tree()->call_deferred(this, [this, id] {
        if (id == id_) read_thing();
      });
    });
  if (Link* link = t.singleton<Link>()) link->disconnected.connect(this, [this] { close_card(); });
  if (RoomView* room = RoomView::of(&t))
    room->state_changed.connect(this, [this](RoomState s) {
      // The card's place is in world space, so it closes as soon as the room leaves the Locked
      // state.
      if (s != RoomState::Locked) close_card();
    });
  if (InputState* input = InputState::of(t)) input->input_event.connect(this, [this](InputEvent& e) { on_key(e); });
}

void ObjectEditor::build() {
  auto area = std::make_unique<Area>("CardArea");
  area->set_collision_mask(0);
  // Layer 0 keeps the closed card out of pointing; open_for switches to CARD_LAYER and close_card
  // switches back at once, so a card that is still fading out is no longer a target.
  area->set_collision_layer(0);
  area->set_meta("local_keyboard", true);
  area->set_meta("thing_id", CARD);
  area->add_shape(Shape::box(Vec3(WIDTH, HEIGHT, 0.004f)));
  area_ = add_child(std::move(area));
  build_view();
}

// ---- Opening and closing --------------------------------------------------------------------

std::optional<ObjectEditor::Bounds> ObjectEditor::bounds_of(const Node3D* node) const {
  // The object's size comes from its child named "HitShape"; an object without one has no bounds
  // and can't open a card or be duplicated.
  const auto* hit = node ? dynamic_cast<const CollisionShape*>(node->find_child("HitShape")) : nullptr;
  if (!hit) return std::nullopt;
  return Bounds{hit->global_transform(), shape_half(hit->shape())};
}

bool ObjectEditor::node_shown(const std::string& id) const {
  const SceneView* s = scene();
  const Node3D* node = s ? s->node_for(id) : nullptr;
  // A node waiting for deletion still exists for a while, but counts as gone here.
  return node && !node->is_queued_for_deletion() && node->is_visible_in_tree();
}

// All the checks come before the first change, so a refused call leaves a card that is already
// open as it was. Opening on another object moves the same card, and alpha_ is kept, so a card
// caught while fading out brightens from where it is.
bool ObjectEditor::open_for(const std::string& id) {
  SceneView* s = scene();
  if (!s || !scene_ready() || !node_shown(id)) return false;
  const Node3D* thing = s->node_for(id);
  const auto box = dynamic_cast<const CollisionObject*>(thing) ? bounds_of(thing) : std::nullopt;
  const Camera* cam = camera();
  if (!box || !cam) return false;
  // An edit of the previous object is dropped unsent, and this must happen before id_ names the
  // new one.
  end_text();
  id_ = id;
  away_ = 0.0;
  hover_.clear();
  pressed_.clear();
  place(*cam, *thing, *box);
  read_thing();
  if (id_.empty()) return true;  // the read closed it again (not reached: checked above)
  area_->set_collision_layer(CARD_LAYER);
  show();
  set_process(true);
  return true;
}

// Works out the offset from the object's origin once, at opening. It is kept in world axes, so the
// card later follows the object's movement but not its rotation.
void ObjectEditor::place(const Camera& camera, const Node3D& thing, const Bounds& box) {
  const Transform3D eye = camera.global_transform();
  const Vec3 right = normalized(eye.basis[0]);
  const Vec3 centre = box.centre();
  const Vec3 origin = thing.global_transform().origin;
  // The card goes on the side of the thing toward the middle of the view.
  const float side = glm::dot(centre - eye.origin, right) > 0.0f ? -1.0f : 1.0f;
  // Measured from the centre of the hit shape, then corrected to the object's origin, which may
  // lie elsewhere. With a reach of 0.1 m the sideways distance is 0.1 + 0.1914 + 0.032 = 0.3234 m.
  offset_ = (centre - origin) + right * side * (box.reach(right) + WIDTH * 0.5f + SIDE_GAP);
  offset_ += normalized(eye.origin - centre) * TOWARD_CAMERA;
  const Vec3 at = origin + offset_;
  Transform3D pose = global_transform();
  pose.origin = at;
  // Too close to the eye the viewing direction is unreliable, so the earlier orientation is kept.
  if (length(eye.origin - at) >= 0.01f) pose.basis = Basis::looking_at(normalized(at - eye.origin), eye.basis[1]);
  set_global_transform(pose);
}

// Takes the shown state from the record. Missing fields or fields of the wrong type fall back to
// no text, physics off and the default colour. A running draft is left alone, so an update from
// outside doesn't overwrite typing.
void ObjectEditor::read_thing() {
  if (!node_shown(id_)) {
    close_card();
    return;
  }
  const Record* r = scene()->thing_record(id_);
  const Record empty = Record::object();
  const Record& thing = r && r->is_object() ? *r : empty;
  const Record shape = thing.value("shape", Record::object());
  text_ = shape.is_object() && shape.value("type", Record()) == "text";
  physics_ = thing.value("physics", Record("none")) == "dynamic";
  const Record material = thing.value("material", Record::object());
  const Record colour = material.is_object() ? material.value("color", Record()) : Record();
  // Lower case, because draw_view compares this string with the lower-case swatch names to find
  // the current one.
  color_ = text::lower_ascii(colour.is_string() ? colour.get<std::string>() : std::string(DEFAULT_COLOR));
  // The object may have stopped being text during an edit. text_ is already updated, so the
  // controls built below fit the new state.
  if (!text_) end_text();
  buttons_ = card_controls(editing_ ? CardView::Editing : CardView::Normal, text_);
  redraw();
}

// Goes back one level: from text editing to the normal card, then from the card to closed. It
// returns false if there was nothing to close.
bool ObjectEditor::back() {
  if (id_.empty()) return false;
  if (editing_) end_text();
  else close_card();
  return true;
}

// Can be called at any time, even before the area exists. Emptying id_ first makes presses, taps
// and sends refuse from here on; an unfinished draft is not sent. The presses_ counts are kept so
// that clean-up still waiting can't match a later press.
void ObjectEditor::close_card() {
  id_.clear();
  pressed_.clear();
  hover_.clear();
  end_text();
  if (area_) area_->set_collision_layer(0);
  // Processing has to run for the fade-out; step_fade turns it off at zero.
  if (is_inside_tree() && alpha_ > 0.0f) set_process(true);
}

// ---- Per frame ---------------------------------------------------------------------------

void ObjectEditor::_process(double delta) {
  if (!id_.empty()) {
    if (!scene_ready() || !node_shown(id_)) {
      close_card();
    } else if (!editing_) {
      set_global_position(scene()->node_for(id_)->global_transform().origin + offset_);
    }
  }
  // Tested again because the block above may have closed the card.
  if (!id_.empty()) {
    const Pointer* p = pointer();
    const std::string target = p ? p->target() : "";
    // Pointing at the object, the card or its keys resets the timer. Without a pointer the target
    // is empty and the time counts as away, also during an edit.
    const bool wanted = target == id_ || target == CARD || target == KEYS;
    away_ = wanted ? 0.0 : away_ + delta;
    // The small tolerance lets a sum of frame times that rounding left just short of two seconds
    // still count.
    if (away_ >= AWAY_SECONDS - 1e-9) close_card();
  }
  const Pointer* p = pointer();
  const std::string hover = !id_.empty() && p && p->target() == CARD ? control_under(CARD, p->ray()) : "";
  if (hover != hover_) {
    hover_ = hover;
    redraw();
  }
  step_fade(delta);
}

void ObjectEditor::step_fade(double delta) {
  const bool open = !id_.empty();
  const float before = alpha_;
  // A change of direction continues from the present alpha. Fading in, a 0.06 s frame adds 0.5;
  // fading out, it takes off 0.24.
  alpha_ = open ? std::min(1.0f, alpha_ + float(delta / FADE_IN_SECONDS))
                : std::max(0.0f, alpha_ - float(delta / FADE_OUT_SECONDS));
  if (alpha_ != before) draw_view();
  set_visible(alpha_ > 0.0f);
  if (!open && alpha_ <= 0.0f) set_process(false);
}

// Meets the ray with the card's plane and turns the point into canvas pixels. The card's centre
// becomes (330, 129), which in the normal view lies in the gap between the third swatch, ending at
// 325, and the fourth, starting at 334, so the answer is empty.
std::string ObjectEditor::control_under(const std::string& target, const AimRay& aim) const {
  if (aim.empty()) return "";
  if (target == KEYS) {
    const CardKeyboard* k = keyboard();
    return editing_ && k ? k->key_at(aim) : "";
  }
  if (target != CARD) return "";
  const Transform3D card = global_transform();
  const Vec3 normal = normalized(card.basis[2]);
  const float denom = glm::dot(aim.direction, normal);
  // A ray almost parallel to the card would divide by nearly zero.
  if (std::abs(denom) < 1e-6f) return "";
  const float t = glm::dot(card.origin - aim.origin, normal) / denom;
  if (t < 0.0f) return "";
  const Vec3 local = card.affine_inverse().xform(aim.origin + aim.direction * t);
  // Local y points up but canvas y points down, hence the minus sign.
  const Vec2 px((local.x / WIDTH + 0.5f) * PIXELS_X, (-local.y / HEIGHT + 0.5f) * PIXELS_Y);
  for (const CardControl& c : buttons_)
    if (c.rect.holds(px)) return c.key;
  return "";
}

// ---- Presses and taps ----------------------------------------------------------------------

void ObjectEditor::on_phase(PinchPhase phase, Hand hand, const std::string& target) {
  if (id_.empty()) return;
  const Pointer* p = pointer();
  switch (phase) {
    case PinchPhase::Down:
      if (target != id_ && target != CARD && target != KEYS) {
        close_card();
        return;
      }
      // A press on the object itself is stored as an empty control: it keeps the card open but
      // can't lead to an action.
      pressed_[hand] = target == id_ || !p ? "" : control_under(target, p->ray(hand));
      ++presses_[hand];
      redraw();
      break;
    case PinchPhase::Cancel:
      pressed_.erase(hand);
      redraw();
      break;
    case PinchPhase::Up:
      // The tap the pointer reports right after the release still finds it.
      // Several physics steps can run before the deferred call does, so the
      // next press may already have come.
      tree()->call_deferred(this, [this, hand, press = presses_[hand]] {
        // If press 4 is released and press 5 starts before this runs, 5 differs from 4 and the new
        // entry stays.
        if (presses_[hand] != press) return;
        pressed_.erase(hand);
        redraw();
      });
      break;
    default: break;
  }
}

void ObjectEditor::on_tap(const std::string& target, Hand hand) {
  if (id_.empty() || !scene_ready()) return;
  const Pointer* p = pointer();
  const auto it = pressed_.find(hand);
  // Sliding off a control before release cancels it. The empty test matters because a press and a
  // tap on bare card would otherwise match as equal empty strings.
  if (!p || it == pressed_.end() || it->second.empty() || it->second != control_under(target, p->ray(hand))) return;
  // A copy, so the name stays valid if handling the tap clears pressed_.
  const std::string control = it->second;
  if (target == KEYS) {
    if (CardKeyboard* k = keyboard()) k->press(control);
    return;
  }
  act(control);
}

void ObjectEditor::act(const std::string& control) {
  // Cuts off the six characters of "color:", so "color:#ff735f" sends "#ff735f".
  if (text::starts_with(control, "color:")) send("color", control.substr(6));
  else if (control == "physics") send("physics", physics_ ? "none" : "dynamic");
  else if (control == "duplicate") duplicate();
  else if (control == "delete") send("delete", nullptr);
  else if (control == "text") begin_text();
  else if (control == "done") special_key("Enter");
  else if (control == "back") special_key("Hide");
  else if (control == "clear") {
    draft_.clear();
    redraw();
  }
}

// Every action passes through here; it is dropped silently when the card is closed, the scene
// isn't ready or there is no link.
void ObjectEditor::send(const std::string& name, Record value) {
  if (id_.empty() || !scene_ready()) return;
  Link* link = tree()->singleton<Link>();
  if (!link) return;
  link->send_event(Record{{"ev", "app"}, {"app", APP}, {"name", name}, {"data", {{"id", id_}, {"value", value}}}});
}

// Sends a pose for the copy, in room space, with the object's own rotation kept. A reach of 0.1 m
// shifts it by 0.2 + 0.045 = 0.245 m, so two objects of equal size stand 0.045 m apart.
void ObjectEditor::duplicate() {
  SceneView* s = scene();
  const Node3D* thing = s ? s->node_for(id_) : nullptr;
  const auto box = bounds_of(thing);
  const RoomView* room = RoomView::of(tree());
  if (!box || !room) return;
  const Vec3 right = normalized(global_transform().basis[0]);
  const float width = 2.0f * box->reach(right);
  Transform3D place = thing->global_transform();
  // The copy goes to the side away from the card.
  const float side = glm::dot(global_transform().origin - place.origin, right) > 0.0f ? -1.0f : 1.0f;
  place.origin += right * side * (width + DUPLICATE_GAP);
  send("duplicate", ZMP::pose(room->world_to_room(place)));
}

// ---- Text editing ------------------------------------------------------------------------------

void ObjectEditor::begin_text() {
  if (!text_) return;
  SceneView* s = scene();
  if (s) s->focus_panel("");
  const Record* r = s ? s->thing_record(id_) : nullptr;
  const Record shape = r && r->is_object() ? r->value("shape", Record::object()) : Record::object();
  const Record text = shape.is_object() ? shape.value("text", Record("")) : Record("");
  draft_ = text.is_string() ? text.get<std::string>() : "";
  editing_ = true;
  if (!keyboard_node_ && keyboard_maker_) {
    if (std::unique_ptr<Node> made = keyboard_maker_()) keyboard_node_ = add_child(std::move(made));
    if (CardKeyboard* k = keyboard())
      k->set_handlers([this](const std::string& typed) { draft_ += typed, redraw(); },
                      [this](const std::string& key) { special_key(key); });
  }
  if (CardKeyboard* k = keyboard()) k->activate(0.57f, 0.018f, 0.022f);
  buttons_ = card_controls(CardView::Editing, text_);
  redraw();
}

// Does nothing outside an edit, so callers needn't check first. The draft is discarded unless
// "Enter" sent it beforehand.
void ObjectEditor::end_text() {
  if (!editing_) return;
  editing_ = false;
  if (CardKeyboard* k = keyboard()) k->deactivate();
  buttons_ = card_controls(CardView::Normal, text_);
  redraw();
}

// Shared by the card's buttons, its keyboard and the physical keyboard, so all three finish an
// edit the same way. Other keys, such as "Tab", are ignored.
void ObjectEditor::special_key(const std::string& key) {
  if (!editing_) return;
  if (key == "Backspace") {
    pop_utf8(draft_);
    redraw();
  } else if (key == "Enter") {
    send("text", draft_);
    end_text();
  } else if (key == "Hide") {
    end_text();
  }
}

// Takes physical key presses during an edit and marks just those it uses as handled. Control
// characters and combinations with Control, Alt or Super pass on untouched.
void ObjectEditor::on_key(InputEvent& e) {
  if (!editing_ || e.handled || e.kind != InputEvent::Kind::Key || !e.pressed) return;
  if (e.key == Key::Backspace) special_key("Backspace");
  else if (e.key == Key::Enter || e.key == Key::KpEnter) special_key("Enter");
  else if (e.key == Key::Escape) special_key("Hide");
  else if (e.unicode >= 32 && !(e.modifiers & (kModControl | kModAlt | kModSuper))) {
    append_utf8(draft_, e.unicode);
    redraw();
  } else {
    return;
  }
  e.handled = true;
}

}  // namespace orv::shell
