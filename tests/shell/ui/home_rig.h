#pragma once

// The shell connected to a test hub whose (empty) scene replay has finished,
// with the home sheet started in the main scene, on a manual clock. With XR:
// the simulated runtime in a focused session and controllers as hands;
// without: the desktop mouse drives the pointer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/input/input_state.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/shape.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/core/link.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/ui/home_sheet.h"
#include "tests/support/link_fixture.h"

namespace orv::test {

class SheetShell {
 public:
  static constexpr double kFrameMs = 1000.0 / 60.0;
  static constexpr const char* kSession = "s3cr3t-session-token";

  struct Options {
    bool xr = false;
    bool replay = true;
    // Appended to the hub's address (a query of its own).
    std::string hub_suffix;
    // Runs before the shell starts (settings files, package folder).
    std::function<void(SheetShell&)> before;
    bool perf = false;
  };

  SheetShell() : SheetShell(Options()) {}
  explicit SheetShell(const Options& o) : f(false) {
    f.write_link_settings(f.hub().ws_url() + o.hub_suffix);
    if (o.before) o.before(*this);
    if (o.xr) {
      sim = XRServer::of(tree())->add_interface(std::make_unique<SimulatedXR>());
      EXPECT_EQ(sim->load_script(R"({"events": [{"at_ms": 0, "session": "focused"}]})"), Error::Ok);
      EXPECT_EQ(sim->initialize(), Error::Ok);
      sim->set_head_pose(Transform3D::from_origin(Vec3(0.0f, 1.6f, 0.0f)));
    }
    f.welcome_on_hello(kSession);
    f.install();
    auto* origin = tree().root()->make_child<XROrigin>("Origin");
    camera = origin->make_child<Camera>("Camera");
    camera->set_position(Vec3(0.0f, 1.6f, 0.0f));
    camera->make_current();
    pointer = tree().singleton<shell::Pointer>();
    scene = tree().singleton<shell::Scene>();
    room = tree().singleton<shell::Room>();
    if (o.perf) perf = tree().root()->make_child<shell::PerfReadout>();
    sheet = tree().root()->make_child<shell::HomeSheet>();
    sheet->start(sim, perf);
    EXPECT_TRUE(tree().step_until(
        [&] { return room->locked() && (!sim || sim->session_state() == SessionState::Focused); }, kFrameMs, 120));
    EXPECT_TRUE(f.wait_connected());
    if (o.replay) {
      f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
      EXPECT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
    }
    if (!o.xr) {
      pointer->set_mode(shell::PointerMode::Desktop);
      InputState::of(tree())->move_mouse_to(Vec2(0.0f));
    }
    frames(2);
  }

  SceneTree& tree() { return f.tree(); }
  TestHub& hub() { return f.hub(); }
  void frames(int n = 1, double ms = kFrameMs) { tree().step_frames(n, ms); }

  // Opens the sheet from the launcher's pose 0.7 m ahead of the camera.
  bool open(const std::string& key) {
    const Transform3D head = camera->global_transform();
    const Transform3D anchor(head.basis, head.origin - head.basis[2] * 0.7f);
    const bool ok = sheet->bloom_action(key, anchor);
    frames(12);
    return ok;
  }
  // A tap of the pointer on a key of the sheet.
  void tap(const std::string& key, shell::Hand hand = shell::Hand::Right) {
    sheet->click("shell:home/" + key, hand);
    frames(1);
  }
  // The world centre of a live button's face.
  Vec3 face_of(const std::string& key) {
    const auto* b = sheet->button(key);
    EXPECT_NE(b, nullptr) << key;
    return b ? sheet->global_transform().xform(b->rest) : Vec3(0.0f);
  }
  // Desktop: the mouse over that key, then a click.
  void point_mouse_at(const Vec3& world) {
    InputState::of(tree())->move_mouse_to(camera->unproject_position(world));
    frames(2);
  }
  void click_mouse(const std::string& key) {
    point_mouse_at(face_of(key));
    InputState::of(tree())->press_mouse_button(MouseButton::Left);
    frames(2);
    InputState::of(tree())->release_mouse_button(MouseButton::Left);
    frames(2);
  }

  // An event the hub sees after everything sent before it.
  void flush_events() {
    f.link().send_event(Record{{"ev", "probe"}});
    EXPECT_TRUE(f.spin_until([&] { return !f.events_of("probe").empty(); }));
  }
  std::vector<Record> app_events(const std::string& name) {
    std::vector<Record> out;
    for (const Record& e : f.events_of("app"))
      if (rec::get_string(e, "name") == name) out.push_back(e);
    return out;
  }
  std::string toast() {
    const TextLabel* t = scene->current_toast();
    return t && t->is_visible() ? t->text() : "";
  }
  std::string user_file(const std::string& name) const { return fs::join(f.user_dir(), name); }

  LinkFixture f;
  SimulatedXR* sim = nullptr;
  Camera* camera = nullptr;
  shell::Pointer* pointer = nullptr;
  shell::Scene* scene = nullptr;
  shell::Room* room = nullptr;
  shell::PerfReadout* perf = nullptr;
  shell::HomeSheet* sheet = nullptr;
};

}  // namespace orv::test
