/*
 * Draws a key grid on a 2D canvas, shows that canvas as the texture of a quad, and gives the quad
 * a thin box collider. A world ray becomes a canvas pixel, the pixel a key name, and `press` turns
 * a name into a signal, a shift change or a dictation request. `keys_`, filled while the canvas is
 * built, serves lookups and relabelling alike. The canvas renders only when asked, so whatever
 * changes its look must request another render. The nodes exist once the keyboard has entered the
 * tree, and the quad has no mesh until `layout` runs after that.
 */
#include "shell/keyboard/keyboard.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/button.h"
#include "engine/scene/containers.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/panel.h"
#include "engine/scene/view2d.h"
#include "shell/core/room_view.h"
#include "shell/core/voice_view.h"

namespace orv::shell {

namespace {

constexpr float kMargin = 8.0f;
constexpr float kPi = 3.14159265358979f;
// Must match the proportions of `PIXELS`, or the key captions look stretched on the quad.
constexpr float kAspect = 330.0f / 960.0f;
// Below this squared length the host's facing lies (almost) along the floor normal.
constexpr float kFlatFacing = 0.001f;

const Color kBoard{0x13 / 255.0f, 0x25 / 255.0f, 0x33 / 255.0f, 1.0f};
const Color kKey{0.20f, 0.29f, 0.37f, 1.0f};
const Color kKeyLit{0.27f, 0.38f, 0.48f, 1.0f};
const Color kKeyDown{0.33f, 0.50f, 0.78f, 1.0f};
const Color kInk{0.93f, 0.95f, 0.98f, 1.0f};

// Keys whose shifted character is not their upper case.
constexpr std::pair<char, char> kSymbolShift[] = {{'`', '~'}, {'-', '_'}, {'=', '+'},  {'[', '{'},
                                                  {']', '}'}, {'\\', '|'}, {';', ':'}, {'\'', '"'},
                                                  {',', '<'}, {'.', '>'}, {'/', '?'}};

// Share of the row's width relative to its neighbours. In the bottom row eight characters and
// "Mic" count 1 each, "Space" 3 and "Hide" 1.7, so "Space" weighs 3 out of 13.7.
float stretch_of(const std::string& key) {
  if (key == "Space") return 3.0f;
  return key.size() > 1 && key != "Mic" ? 1.7f : 1.0f;
}

bool is_special(const std::string& key) {
  return key == "Backspace" || key == "Enter" || key == "Tab" || key == "Hide";
}

void style_key(Button& b) {
  const Margins pad = Margins::all(2.0f);
  const CornerRadii round = CornerRadii::all(10.0f);
  b.set_style(ButtonState::Normal, BoxStyle{.fill = kKey, .radii = round, .content = pad});
  b.set_style(ButtonState::Hovered, BoxStyle{.fill = kKeyLit, .radii = round, .content = pad});
  b.set_style(ButtonState::Pressed, BoxStyle{.fill = kKeyDown, .radii = round, .content = pad});
  b.set_style(ButtonState::Disabled, BoxStyle{.fill = kKey, .radii = round, .content = pad});
  for (ButtonState s : {ButtonState::Normal, ButtonState::Hovered, ButtonState::Pressed, ButtonState::Disabled})
    b.set_text_color(s, kInk);
}

}  // namespace

Keyboard::Keyboard() : Node3D("Keyboard") {}

Keyboard::~Keyboard() = default;

// Each name is both the key's identity and its first caption. A one-character name is also the
// text it types, so a new longer name needs handling in `press` or `typed` to have an effect.
const std::vector<std::vector<std::string>>& Keyboard::rows() {
  static const std::vector<std::vector<std::string>> kRows = {
      {"`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Backspace"},
      {"Tab", "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "[", "]"},
      {"a", "s", "d", "f", "g", "h", "j", "k", "l", ";", "Enter"},
      {"Shift", "z", "x", "c", "v", "b", "n", "m", ".", "-", "_"},
      {"@", "/", "+", "=", "Space", ",", "'", "?", "\\", "Mic", "Hide"},
  };
  return kRows;
}

// Longer names other than "Space" give an empty string, which `press` drops. Characters with no
// shifted form, such as "@" or "_", type themselves either way.
std::string Keyboard::typed(const std::string& key, bool shift) {
  if (key.size() != 1) return key == "Space" ? " " : "";
  const char c = key[0];
  if (!shift) return key;
  // The table is indexed by digit value and so starts with the character for 0: shifted "2" reads
  // index 2, "@".
  if (c >= '0' && c <= '9') return std::string(1, DIGIT_SHIFT[c - '0']);
  for (const auto& [plain, shifted] : kSymbolShift)
    if (c == plain) return std::string(1, shifted);
  if (c >= 'a' && c <= 'z') return std::string(1, char(c - 'a' + 'A'));
  return key;
}

// Projects the three box edges on `u` and halves the sum. The absolute values pick the corner
// reaching furthest, whichever way the axes point. An unrotated box 0.2 high gives 0.1 along y.
float Keyboard::half_extent(const Basis& basis, const Vec3& size, const Vec3& u) {
  return (std::abs(glm::dot(basis[0], u)) * size.x + std::abs(glm::dot(basis[1], u)) * size.y +
          std::abs(glm::dot(basis[2], u)) * size.z) *
         0.5f;
}

// ---- Building ----------------------------------------------------------------------

void Keyboard::_enter_tree() {
  // Entering the tree again keeps the existing keys, and the host found the first time.
  if (built_) return;
  // Null when the parent is no `KeyboardHost`; the keys then stay on layer 0 and the keyboard in
  // its plain place.
  host_ = dynamic_cast<KeyboardHost*>(parent());
  build();
}

void Keyboard::build() {
  built_ = true;
  // The canvas comes first because the board's material takes its texture, and `set_active` last
  // because it sets the new collider's layer.
  build_canvas();
  build_board();
  set_active(false);
}

void Keyboard::build_canvas() {
  auto view = std::make_unique<View2D>("KeyCanvas");
  view->set_size(PIXELS);
  view->set_update_mode(Viewport::UpdateMode::Once);
  view_ = add_child(std::move(view));
  auto back = std::make_unique<Panel>("Board");
  back->set_style(BoxStyle{.fill = kBoard});
  back->set_mouse_filter(MouseFilter::Ignore);
  Panel* board = view_->add_child(std::move(back));
  board->fill_parent();
  auto column = std::make_unique<ColumnContainer>("Rows");
  ColumnContainer* rows_box = board->add_child(std::move(column));
  for (const std::vector<std::string>& row : rows()) {
    auto line = std::make_unique<RowContainer>("Row");
    line->set_size_flags_vertical(kSizeFill | kSizeExpand);
    RowContainer* r = rows_box->add_child(std::move(line));
    for (const std::string& name : row) {
      // `button("Mic")` is null on such a keyboard, and the rest of the row shares the freed
      // width.
      if (name == "Mic" && !text_target.empty()) continue;
      auto b = std::make_unique<Button>(name, name);
      b->set_font_size(FONT_SIZE);
      b->set_focus_mode(FocusMode::None);
      b->set_size_flags_horizontal(kSizeFill | kSizeExpand);
      b->set_stretch_ratio(stretch_of(name));
      style_key(*b);
      // The name is stored beside the button because `relabel` changes the caption while lookups
      // must keep working.
      keys_.push_back(KeyCap{name, r->add_child(std::move(b))});
    }
  }
  rows_box->set_rect(Rect2(Vec2(kMargin), Vec2(PIXELS) - Vec2(2.0f * kMargin)));
}

void Keyboard::build_board() {
  material_ = std::make_shared<StandardMaterial>();
  material_->shading = ShadingMode::Unshaded;
  material_->albedo_texture = view_->texture();
  material_->texture_filter = TextureFilter::Linear;
  auto quad = std::make_unique<MeshInstance>("KeyBoard");
  quad->set_material_override(material_);
  quad->set_cast_shadow(ShadowCasting::Off);
  quad_ = add_child(std::move(quad));

  auto area = std::make_unique<Area>("KeyArea");
  // The area looks for nothing itself; it is only there to be found on its layer.
  area->set_collision_mask(0);
  area->set_meta("thing_id", text_target.empty() ? (host_ ? host_->id() : std::string()) : text_target);
  area->set_meta("local_keyboard", true);
  area->add_shape(Shape::box(Vec3(size_.x, size_.y, DEPTH)));
  area_ = add_child(std::move(area));
}

// ---- Keys ----------------------------------------------------------------------------

Button* Keyboard::button(const std::string& key) const {
  for (const KeyCap& k : keys_)
    if (k.name == key) return k.button;
  return nullptr;
}

std::vector<std::string> Keyboard::keys() const {
  std::vector<std::string> out;
  for (const KeyCap& k : keys_) out.push_back(k.name);
  return out;
}

Rect2 Keyboard::key_rect(const std::string& key) const {
  const Button* b = button(key);
  return b ? b->global_rect() : Rect2();
}

std::string Keyboard::key_at(Vec2 pixel) const {
  for (const KeyCap& k : keys_)
    if (k.button->global_rect().has_point(pixel)) return k.name;
  return "";
}

// Shift is checked first and toggles, so a second press cancels it. Special keys leave shift as it
// is. For a character, the text is worked out before shift is cleared, and shift is already off
// when listeners hear of it. Unknown names do nothing.
void Keyboard::press(const std::string& key) {
  if (key.empty()) return;
  if (key == "Shift") {
    set_shift(!shift_);
  } else if (key == "Mic") {
    toggle_dictation();
  } else if (is_special(key)) {
    special_key.emit(key);
  } else if (const std::string text = typed(key, shift_); !text.empty()) {
    // One-shot: shift applies to the next character only.
    set_shift(false);
    text_entered.emit(text);
  }
}

void Keyboard::toggle_dictation() {
  VoiceView* voice = VoiceView::of(tree());
  if (voice && parent()) voice->toggle_dictation(*parent());
}

void Keyboard::set_shift(bool on) {
  // Every typed character clears shift, so this spares a relabel and a canvas render when it was
  // off already.
  if (on == shift_) return;
  shift_ = on;
  relabel();
}

void Keyboard::relabel() {
  for (const KeyCap& k : keys_) {
    if (k.name == "Shift") {
      k.button->set_text(shift_ ? "Shift \u2713" : "Shift");
    } else if (k.name.size() == 1) {
      // Captions come from the same function as the emitted text, so a key shows what it will
      // type.
      k.button->set_text(typed(k.name, shift_));
    }
  }
  if (view_) view_->set_update_mode(Viewport::UpdateMode::Once);
}

// ---- Showing and hit tests -------------------------------------------------------------

void Keyboard::set_active(bool active) {
  // Calling this before the keyboard has entered the tree does not last, since `build` ends by
  // deactivating.
  active_ = active;
  set_visible(active);
  if (area_) area_->set_collision_layer(active && host_ ? host_->hit_layer() : 0);
  if (!active) set_shift(false);
  if (active && view_) view_->set_update_mode(Viewport::UpdateMode::Once);
}

// Works in the board's own space, where its face is the plane z = 0. Rays from either side count.
std::optional<Vec2> Keyboard::hit(const AimRay& ray) const {
  if (!ray || !is_visible_in_tree()) return std::nullopt;
  const Transform3D inv = global_transform().affine_inverse();
  const Vec3 o = inv * ray.origin;
  // Left unnormalised, so `t` means the same distance along the ray in both spaces.
  const Vec3 d = inv.basis * ray.direction;
  if (std::abs(d.z) < 1e-6f) return std::nullopt;
  const float t = -o.z / d.z;
  if (t < 0.0f) return std::nullopt;
  const Vec3 at = o + d * t;
  if (std::abs(at.x) > size_.x * 0.5f || std::abs(at.y) > size_.y * 0.5f) return std::nullopt;
  // Local y points up and canvas y down, hence the flipped sign: the centre maps to (480, 165),
  // the top left corner to (0, 0).
  return Vec2((at.x / size_.x + 0.5f) * float(PIXELS.x), (0.5f - at.y / size_.y) * float(PIXELS.y));
}

// False over the margin and the gaps between keys, although `hit` gives a pixel there.
bool Keyboard::has_key(const AimRay& ray) const {
  const std::optional<Vec2> pixel = hit(ray);
  return pixel && !key_at(*pixel).empty();
}

// ---- Layout ----------------------------------------------------------------------------------

void Keyboard::layout(Vec2 panel_size) {
  // A host 1.0 wide gets a keyboard of 0.85 by about 0.292; the height follows from the clamped
  // width.
  const float width = std::clamp(panel_size.x, MIN_WIDTH, MAX_WIDTH);
  size_ = Vec2(width, width * kAspect);
  const Vec3 box(size_.x, size_.y, DEPTH);
  if (quad_) {
    auto mesh = std::make_shared<Mesh>();
    mesh->add_surface(PrimitiveType::Triangles, primitives::quad_arrays({.size = size_}));
    quad_->set_mesh(std::move(mesh));
  }
  if (area_) {
    if (auto* s = area_->shape_node(0)) s->set_shape(Shape::box(box));
  }
  set_transform(place(panel_size, box));
}

// The result is relative to the host. For a panel 0.4 high and a board 0.196 high the plain centre
// lies at y = -0.298 - 0.018 = -0.316, which puts the top edge at -0.218, `DROP` below the panel.
// The first floor surface found decides whether that place is kept.
Transform3D Keyboard::place(Vec2 panel_size, Vec3 box) const {
  const Transform3D plain(Basis(), Vec3(0.0f, -(panel_size.y + box.y) * 0.5f - DROP, FORWARD));
  if (!host_ || host_->session_local()) return plain;
  const auto* host = dynamic_cast<const Node3D*>(parent());
  const RoomView* room = RoomView::of(tree());
  if (!host || !room) return plain;
  for (const SurfaceFace& face : room->surfaces()) {
    if (face.kind != "floor") continue;
    // Surface planes are compared in room coordinates, so the host's transform is brought there
    // first.
    const Transform3D host_room = room->world_to_room(host->global_transform());
    const Transform3D keys_room = host_room * plain;
    const float half = half_extent(keys_room.basis, box, face.plane.normal);
    // Clear of the floor: the plain place stays.
    if (face.plane.distance_to(keys_room.origin) >= half) return plain;
    return floor_place(panel_size, box, face).value_or(plain);
  }
  return plain;
}

// Expects the parent to be a `Node3D` and the room to exist, as `place` has checked; neither is
// tested again here.
std::optional<Transform3D> Keyboard::floor_place(Vec2 panel_size, Vec3 box, const SurfaceFace& floor) const {
  const auto* host = dynamic_cast<const Node3D*>(parent());
  const RoomView* room = RoomView::of(tree());
  const Transform3D host_room = room->world_to_room(host->global_transform());
  const Vec3 up = normalized(floor.plane.normal);
  auto flat = [&](Vec3 v) { return v - up * glm::dot(v, up); };
  Vec3 front = flat(normalized(host_room.basis[2]));
  // A host facing within about 1.8 degrees of the floor normal leaves too little of its z axis to
  // give a direction, so its y axis is used.
  if (glm::dot(front, front) < kFlatFacing) front = flat(normalized(host_room.basis[1]));
  if (glm::dot(front, front) < 1e-12f) return std::nullopt;
  front = normalized(front);
  // Facing the wearer with the floor's normal up, then leaning back: the top
  // edge goes away from the wearer and the face turns up toward them.
  const float tilt = TILT_DEG * kPi / 180.0f;
  // `up` and `front` are perpendicular unit vectors, so x is one too, and the three axes form a
  // right-handed rotation without scale.
  const Vec3 x = glm::cross(up, front);
  const Vec3 y = up * std::cos(tilt) - front * std::sin(tilt);
  const Vec3 z = front * std::cos(tilt) + up * std::sin(tilt);
  const Basis basis(x, y, z);
  const Vec3 bottom = host_room * Vec3(0.0f, -panel_size.y * 0.5f, 0.0f);
  const float along_up = half_extent(basis, box, up);
  // Offsets by the tilted box's half extents, so its rearmost point is `FORWARD` in front of the
  // host's bottom edge and its highest point `DROP` below it.
  Vec3 center = bottom + front * (FORWARD + half_extent(basis, box, front)) - up * (DROP + along_up);
  const float lowest = floor.plane.distance_to(center) - along_up;
  // Lifts the board until its lowest point is `DROP` above the floor: at -0.05 it rises by 0.068.
  // This wins over staying below the host's bottom edge.
  if (lowest < DROP) center += up * (DROP - lowest);
  // Back from room to host space, since the node's transform is relative to its parent.
  return host_room.affine_inverse() * Transform3D(basis, center);
}

}  // namespace orv::shell
