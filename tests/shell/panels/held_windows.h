#pragma once

#include <string>

#include <gtest/gtest.h>

#include "engine/core/record.h"
#include "engine/scene/camera.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"

namespace orv::test {

// The shell on the simulated headset connected to a test hub in a locked
// room, the wearer's head at 1.6 m looking along -z, with windows put by
// the hub and the wearer's hands as the runtime's controllers: an aim ray,
// a pinch point where the ray starts and the trigger as the pinch.
class HeldWindows : public ::testing::Test {
 protected:
  static constexpr double kFrameMs = 1000.0 / 60.0;

  // With `desktop_room` the grey desktop room stands around the wearer:
  // its back wall's face 2 m ahead, 4.2 x 2.6 m, facing them.
  explicit HeldWindows(bool desktop_room = false) : f(false), desktop_room_(desktop_room) {}

  void SetUp() override {
    SceneTree& tree = f.tree();
    XRServer* server = XRServer::of(tree);
    sim = server->add_interface(std::make_unique<SimulatedXR>());
    ASSERT_EQ(sim->load_script(R"({"events": [{"at_ms": 0, "session": "focused"}]})"), Error::Ok);
    ASSERT_EQ(sim->initialize(), Error::Ok);
    f.write_link_settings(f.hub().ws_url());
    f.welcome_on_hello();
    f.install(desktop_room_);
    auto* origin = tree.root()->make_child<XROrigin>("Origin");
    origin->make_child<Camera>("Camera")->set_position(Vec3(0.0f, 1.6f, 0.0f));
    ASSERT_TRUE(f.wait_connected());
    scene = tree.singleton<shell::Scene>();
    room = tree.singleton<shell::Room>();
    pointer = tree.singleton<shell::Pointer>();
    ASSERT_TRUE(f.spin_until([&] { return room->locked(); }));
    // The hub's scene for the locked room: from now on moves are reported.
    f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
    ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  }

  // A web window 1 m ahead at eye height.
  static Record web(const std::string& id, double w = 0.8, double h = 0.5) {
    return Record{{"id", id},
                  {"kind", "panel"},
                  {"content", {{"type", "web"}, {"url", "https://docs.example/"}}},
                  {"size", {w, h}},
                  {"pose", {{"p", {0.0, 1.6, -1.0}}}}};
  }
  shell::ARPanel* put_window(const Record& thing) {
    const Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}));
    EXPECT_EQ(r[0]["ok"], true) << rec::dump(r);
    return dynamic_cast<shell::ARPanel*>(scene->node_for(rec::get_string(thing, "id")));
  }

  // A hand at `from` aiming at `toward`, pinched or open.
  void hand(shell::Hand which, const Vec3& from, const Vec3& toward, bool pinched) {
    const TrackerHand h = which == shell::Hand::Right ? TrackerHand::Right : TrackerHand::Left;
    sim->set_controller_pose(h, "aim", Transform3D::looking_at_from(from, toward));
    sim->set_controller_pose(h, "pinch_pose", Transform3D::from_origin(from));
    sim->set_controller_trigger(h, pinched ? 1.0f : 0.0f);
    sim->set_controller_active(h, true);
  }
  void frames(int n = 1) { f.tree().step_frames(n, kFrameMs); }
  // The hand rests open on `toward` for a few frames, then pinches.
  void pinch_at(shell::Hand which, const Vec3& from, const Vec3& toward) {
    hand(which, from, toward, false);
    frames(3);
    hand(which, from, toward, true);
  }
  // The hand aims at `toward`, pinches, travels by `travel` over `steps`
  // frames (its aim turning with it) and lets go unless `hold`.
  void drag(shell::Hand which, const Vec3& from, const Vec3& toward, const Vec3& travel, int steps = 30,
            bool hold = false) {
    pinch_at(which, from, toward);
    frames(2);
    for (int i = 1; i <= steps; ++i) {
      const Vec3 d = travel * (float(i) / float(steps));
      hand(which, from + d, toward + d, true);
      frames(1);
    }
    frames(20);
    if (hold) return;
    hand(which, from + travel, toward + travel, false);
    frames(2);
  }
  // The hub's events of that kind, after the shell had time to send them.
  std::vector<Record> events(const std::string& ev, std::size_t at_least = 1) {
    (void)f.spin_until([&] { return f.events_of(ev).size() >= at_least; }, std::chrono::seconds(3));
    return f.events_of(ev);
  }

  LinkFixture f;
  bool desktop_room_ = false;
  SimulatedXR* sim = nullptr;
  shell::Scene* scene = nullptr;
  shell::Room* room = nullptr;
  shell::Pointer* pointer = nullptr;
};

// A point of a window's plane, window coordinates to world.
inline Vec3 on_window(const shell::ARPanel* w, float x, float y) { return w->global_transform() * Vec3(x, y, 0.0f); }

}  // namespace orv::test
