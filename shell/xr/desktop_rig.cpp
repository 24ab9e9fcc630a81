/*
 * Gives the shell a camera for a desktop screen, turned by dragging with the right mouse button
 * and walked with W, A, S and D through a plain grey room. The constructor only builds the camera
 * and a hidden overlay; start makes the camera current, shows the overlay, adds the room and
 * connects the input. Mouse motion changes yaw and pitch, and each frame _process turns the
 * pressed keys by that yaw, so W walks where the camera faces.
 */
#include "shell/xr/desktop_rig.h"

#include <algorithm>

#include "engine/core/scene_tree.h"
#include "engine/input/input_state.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "shell/room/room.h"

namespace orv::shell {

namespace {

MeshInstance* add_box(Node3D* parent, const char* name, const Vec3& centre, const Vec3& size, float grey, bool shadows) {
  auto mat = std::make_shared<StandardMaterial>();
  mat->albedo_color = Color(grey, grey, grey, 1.0f);
  auto box = std::make_unique<MeshInstance>(primitives::box({.size = size}, mat), name);
  box->set_position(centre);
  box->set_cast_shadow(shadows ? ShadowCasting::On : ShadowCasting::Off);
  return parent->add_child(std::move(box), true);
}

}  // namespace

DesktopRig::DesktopRig() : Node3D("Desktop") {
  auto camera = std::make_unique<Camera>("Camera");
  camera->set_position(Vec3(0, EYE_HEIGHT, 0.8f));
  camera_ = add_child(std::move(camera));
  // The overlay rides on the camera, drawn over everything.
  auto hud = std::make_unique<Node3D>("HUD");
  // The camera looks along negative z, so this is half a metre in front of it.
  hud->set_position(Vec3(0, 0, -0.5f));
  hud_ = camera_->add_child(std::move(hud));
  auto perf = std::make_unique<TextLabel>("Perf");
  perf->set_font_size(24);
  perf->set_pixel_size(0.0004f);
  perf->set_no_depth_test(true);
  perf->set_horizontal_alignment(TextLabel::HAlign::Left);
  perf->set_position(Vec3(-0.42f, 0.24f, 0));
  perf_ = hud_->add_child(std::move(perf));
  hud_->hide();
}

Node3D* DesktopRig::build_room(Room& room) {
  // A second call returns the room already there instead of adding another.
  if (auto* existing = dynamic_cast<Node3D*>(room.find_child("DesktopRoom"))) return existing;
  auto grey_room = std::make_unique<Node3D>("DesktopRoom");
  Node3D* r = grey_room.get();
  // Centres lie half a thickness outside the space: the floor's top is at 0, the ceiling's
  // underside at 2.6 and the walls' inner faces at 2.0.
  add_box(r, "Floor", Vec3(0, -0.05f, 0), Vec3(4.2f, 0.1f, 4.2f), 0.38f, false);
  add_box(r, "Ceiling", Vec3(0, 2.65f, 0), Vec3(4.2f, 0.1f, 4.2f), 0.56f, false);
  add_box(r, "BackWall", Vec3(0, 1.3f, -2.05f), Vec3(4.2f, 2.6f, 0.1f), 0.68f, false);
  add_box(r, "FrontWall", Vec3(0, 1.3f, 2.05f), Vec3(4.2f, 2.6f, 0.1f), 0.68f, false);
  add_box(r, "LeftWall", Vec3(-2.05f, 1.3f, 0), Vec3(0.1f, 2.6f, 4.0f), 0.62f, false);
  add_box(r, "RightWall", Vec3(2.05f, 1.3f, 0), Vec3(0.1f, 2.6f, 4.0f), 0.62f, false);
  auto table = std::make_unique<Node3D>("Table");
  table->set_position(Vec3(0, 0, -0.55f));
  Node3D* t = r->add_child(std::move(table));
  // The surface is at 0.74 + 0.035 = 0.775. The legs end at 0.72, a little inside the top, so no
  // gap shows.
  add_box(t, "Top", Vec3(0, 0.74f, 0), Vec3(1.5f, 0.07f, 0.85f), 0.52f, true);
  for (float x : {-0.66f, 0.66f})
    for (float z : {-0.34f, 0.34f}) add_box(t, "Leg", Vec3(x, 0.36f, z), Vec3(0.08f, 0.72f, 0.08f), 0.35f, true);
  auto light = std::make_unique<Light>(Light::Kind::Directional, "Sun");
  light->energy = 0.7f;
  light->shadow_enabled = true;
  light->set_rotation(Vec3(float(-58.0 * kPiF / 180.0), float(-26.0 * kPiF / 180.0), 0));
  r->add_child(std::move(light));
  return room.add_child(std::move(grey_room));
}

void DesktopRig::start() {
  // Without a tree nothing is marked as started, so a later call can still succeed.
  if (started_ || !tree()) return;
  started_ = true;
  if (Viewport* vp = Viewport::of(camera_)) vp->set_current_camera(camera_);
  hud_->show();
  if (Room* room = tree()->singleton<Room>()) build_room(*room);
  set_process(true);
  if (InputState* input = InputState::of(*tree()))
    input_ = input->input_event.connect(this, [this](InputEvent& e) { on_input(e); });
}

void DesktopRig::on_input(InputEvent& e) {
  // Looking turns the camera but never takes the event from others.
  if (e.kind != InputEvent::Kind::MouseMotion) return;
  if (!(e.button_mask & mouse_button_bit(MouseButton::Right))) return;
  // A positive yaw turns left, so moving the mouse right subtracts. Yaw may grow freely; pitch is
  // clamped so the view cannot tip over.
  yaw_ -= e.relative.x * LOOK_SENSITIVITY;
  pitch_ = std::clamp(pitch_ - e.relative.y * LOOK_SENSITIVITY, -PITCH_LIMIT, PITCH_LIMIT);
  apply_look();
}

void DesktopRig::apply_look() { camera_->set_rotation(Vec3(pitch_, yaw_, 0.0f)); }

void DesktopRig::_process(double delta) {
  if (!started_) return;
  InputState* input = InputState::of(*tree());
  if (!input) return;
  auto held = [&](Key k) { return input->is_key_pressed(k) ? 1.0f : 0.0f; };
  // Opposite keys cancel each other out.
  Vec3 dir(held(Key::D) - held(Key::A), 0.0f, held(Key::S) - held(Key::W));
  // A zero vector has no direction and must not reach normalized.
  if (dir == Vec3(0.0f)) return;
  // Normalising keeps diagonal steps from being about 1.41 times as long. Only yaw is used, so
  // looking down does not lead into the floor.
  dir = Basis::from_axis_angle(Vec3(0, 1, 0), yaw_) * normalized(dir);
  Vec3 p = camera_->position() + dir * (WALK_SPEED * float(delta));
  // Only x and z are limited; the height stays at eye level and the table does not block the way.
  p.x = std::clamp(p.x, -ROOM_LIMIT, ROOM_LIMIT);
  p.z = std::clamp(p.z, -ROOM_LIMIT, ROOM_LIMIT);
  camera_->set_position(p);
}

}  // namespace orv::shell
