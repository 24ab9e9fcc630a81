#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/physics/collision_object.h"
#include "shell/input/pointer.h"

namespace orv::test {

// A box thing on the things layer with its target id, as a node thing's body.
inline StaticBody* add_box(Node* parent, const std::string& id, const Vec3& at, const Vec3& size = Vec3(0.2f),
                           std::uint32_t layer = shell::Pointer::THINGS_LAYER) {
  auto* body = parent->make_child<StaticBody>("Box");
  body->set_collision_layer(layer);
  body->set_collision_mask(0);
  body->add_shape(Shape::box(size));
  body->set_position(at);
  if (!id.empty()) body->set_meta("thing_id", id);
  return body;
}

// Every phase, tap and pinch the pointer signals, as text.
struct PressLog {
  std::vector<std::string> phases;
  std::vector<std::string> pinches;
  std::vector<std::string> keys;
  void follow(shell::Pointer& p) {
    p.pinch_phase_changed.connect([this](shell::PinchPhase phase, shell::Hand hand, const std::string& id) {
      phases.push_back(shell::pinch_phase_name(phase) + std::string(" ") + shell::hand_name(hand) + " " + id);
    });
    p.pinched.connect([this](shell::PinchPhase phase, shell::Hand hand, const std::string& id) {
      pinches.push_back(shell::pinch_phase_name(phase) + std::string(" ") + shell::hand_name(hand) + " " + id);
    });
    p.keyboard_tapped.connect(
        [this](const std::string& id, shell::Hand hand) { keys.push_back(id + " " + shell::hand_name(hand)); });
  }
};

// A window the pointer sees as one: a page area and an outer grip band
// (both `window_frame`), a control strip whose holder is the window, and a
// keyboard below the page whose keys sit on the left half only.
class StandInWindow : public Node3D, public shell::PointerWindow, public shell::StripHolder {
 public:
  explicit StandInWindow(std::string id, Vec2 size = Vec2(0.6f, 0.4f)) : Node3D("Window"), id_(std::move(id)), size_(size) {}

  Area* page = nullptr;
  Area* strip = nullptr;
  Area* band = nullptr;
  bool strip_shown = true;
  bool bottom_zone = true;
  std::vector<std::string> hovers;

  void build(std::uint32_t layer = shell::Pointer::THINGS_LAYER) {
    page = frame_area("Page", Vec3(size_.x, size_.y, 0.01f), Vec3(0.0f), layer);
    strip = frame_area("Strip", Vec3(0.3f, 0.04f, 0.01f), Vec3(0, -size_.y / 2 - 0.04f, 0.02f), layer);
    strip->set_meta("window_strip", id());
    band = frame_area("Band", Vec3(size_.x + 0.28f, size_.y + 0.28f, 0.01f), Vec3(0, 0, -0.02f), layer);
    band->set_meta("window_strip", band->id());
  }

  bool strip_takes_hits() const override { return strip_shown; }
  bool is_bottom_grab_ray(const Vec3&, const Vec3&) const override { return bottom_zone; }
  void set_frame_hover(const shell::AimRay& aim, bool snapped, std::optional<shell::Hand> hand) override {
    const std::string source = hand ? shell::hand_name(*hand) : "gaze";
    hovers.push_back(source + (aim ? (snapped ? " snapped" : " on") : " off"));
  }
  Vec3 contact_scale() const override { return Vec3(size_.x, size_.y, 1.0f); }
  void resize(Vec2 size) { size_ = size; }

 private:
  Area* frame_area(const char* name, const Vec3& box, const Vec3& at, std::uint32_t layer) {
    auto* a = make_child<Area>(name);
    a->set_collision_layer(layer);
    a->set_collision_mask(0);
    a->add_shape(Shape::box(box));
    a->set_position(at);
    a->set_meta("thing_id", id_);
    a->set_meta("window_frame", true);
    return a;
  }

  std::string id_;
  Vec2 size_;
};

// A keyboard whose keys cover x < 0 of its own frame; between them (x >= 0)
// rays go on.
class StandInKeyboard : public Node3D, public shell::PointerKeyboard {
 public:
  StandInKeyboard() : Node3D("Keyboard") {}
  Area* keys = nullptr;
  void build(const Vec3& size, std::uint32_t layer = shell::Pointer::THINGS_LAYER) {
    keys = make_child<Area>("Keys");
    keys->set_collision_layer(layer);
    keys->set_collision_mask(0);
    keys->add_shape(Shape::box(size));
    keys->set_meta("thing_id", "app:keyboard");
    keys->set_meta("local_keyboard", true);
  }
  bool has_key(const shell::AimRay& aim) const override {
    // Where the ray crosses the keyboard's plane.
    const Transform3D t = global_transform();
    const Vec3 o = t.affine_inverse() * aim.origin;
    const Vec3 d = t.basis.inverse() * aim.direction;
    if (std::abs(d.z) < 1e-6f) return true;
    const Vec3 at = o + d * (-o.z / d.z);
    return at.x < 0.0f;
  }
};

// A home sheet with one button: an area on the session UI layer, found by
// the sheet's own hit test while the sheet is open.
class StandInHome : public Node3D, public shell::PointerHome {
 public:
  StandInHome() : Node3D("Home") {}
  Area* button = nullptr;
  bool open = true;
  std::vector<std::string> phases;

  void build() {
    button = make_child<Area>("Button");
    button->set_collision_layer(shell::Pointer::SESSION_UI_LAYER);
    button->set_collision_mask(0);
    button->add_shape(Shape::box(Vec3(0.1f, 0.1f, 0.01f)));
    button->set_meta("thing_id", "shell:home/mic");
    button->set_meta("local_keyboard", true);
    button->set_meta("home_button", true);
  }
  shell::PointerHit hit(const shell::AimRay& aim) override {
    if (!open) return shell::PointerHit();
    const Vec3 centre = button->global_position();
    if (std::abs(aim.direction.z) < 1e-6f) return shell::PointerHit();
    const float t = (centre.z - aim.origin.z) / aim.direction.z;
    const Vec3 at = aim.origin + aim.direction * t;
    if (t <= 0.0f || std::abs(at.x - centre.x) > 0.05f || std::abs(at.y - centre.y) > 0.05f) return shell::PointerHit();
    shell::PointerHit h;
    h.collider = button;
    h.position = at;
    h.normal = Vec3(0, 0, 1);
    h.present = true;
    return h;
  }
  void phase(shell::PinchPhase phase, shell::Hand hand, const std::string& target) override {
    phases.push_back(shell::pinch_phase_name(phase) + std::string(" ") + shell::hand_name(hand) + " " + target);
  }
  bool is_open() const override { return open; }
};

}  // namespace orv::test
