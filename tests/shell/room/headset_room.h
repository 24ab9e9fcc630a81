#pragma once

// The shell started as the headset on the simulated runtime: the room in
// headset mode, with its start-up scene, on a manual clock and a fresh user
// folder.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/jobs/job_pool.h"
#include "engine/os/platform_services.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/host/shell_start.h"
#include "shell/room/qr_window.h"
#include "shell/room/room.h"
#include "shell/host/bootstrap.h"
#include "tests/support/tree_fixture.h"

namespace orv::test {

class HeadsetRoom : public ::testing::Test {
 public:
  static constexpr double kFrameMs = 1000.0 / 90.0;
  // The companion is switched on (with its standing avatar) at `start`.
  bool companion_on = false;

  // `script` is the simulated runtime's; its session is focused at 0 and
  // the head stands 1.6 m up unless it says otherwise.
  // `permissions` stand in for the headset's (every request granted unless
  // given).
  void start(const std::string& script, std::unique_ptr<PermissionService> permissions = nullptr) {
    SceneTree& tree = t->tree();
    tree.os().set_feature("linux", false);
    tree.os().set_feature("android", true);
    PlatformServices::of(tree).set_permissions(permissions ? std::move(permissions)
                                                           : std::make_unique<GrantingPermissions>());
    // No hub: the link keeps trying a port nobody listens on.
    Settings link;
    (void)link.set("link", "hub_url", "ws://127.0.0.1:1/zmp");
    if (companion_on) (void)link.set("voice", "companion", true);
    (void)link.save(fs::join(t->user_dir(), "orvane-reality.cfg"));
    server = XRServer::of(tree);
    sim = server->add_interface(std::make_unique<SimulatedXR>());
    ASSERT_EQ(sim->load_script(script), Error::Ok);
    server->set_primary_interface(sim);
    shell::install_singletons(tree);
    boot = tree.root()->add_child(std::make_unique<shell::Bootstrap>());
    room = tree.singleton<shell::Room>();
    tree.step(kFrameMs);
    ASSERT_EQ(room->mode(), shell::Room::Mode::Headset);
  }
  static std::string script(const std::string& spatial, const std::string& more = "") {
    return R"({"events": [{"at_ms": 0, "session": "focused"}], "play_area": "LOCAL_FLOOR",
               "head": {"keys": [{"at_ms": 0, "position": [0, 1.6, 0]}]})" +
           more + R"(, "spatial": )" + spatial + "}";
  }
  // A room file of the room "orvane-room-1", before `start`.
  void put_room_file(const std::string& name, const std::string& text) {
    const std::string dir = fs::join(t->user_dir(), "room");
    ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
    ASSERT_EQ(fs::write_file(fs::join(dir, name), text), Error::Ok);
  }
  std::string room_file(const std::string& name) const { return fs::join(fs::join(t->user_dir(), "room"), name); }

  double now() { return shell::RoomFrame::now(t->tree()); }
  // One frame. Worker jobs started by it finish before the next one: the
  // manual clock must not outrun the workers' real time.
  void frame() {
    t->tree().step(kFrameMs);
    JobPool::of(t->tree()).wait_all();
  }
  void run(double seconds) {
    const double until = now() + seconds;
    while (now() < until) frame();
  }
  bool run_until(const std::function<bool()>& done, double seconds = 10.0) {
    const double until = now() + seconds;
    while (!done()) {
      if (now() >= until) return false;
      frame();
    }
    return true;
  }
  // Room events with this state, as the room printed them; `method` null
  // for any method, "" for none.
  std::size_t events(const std::string& state, const char* method = nullptr) const {
    std::size_t n = 0;
    for (const auto& l : lines.matching("ORVANE_ROOM {")) {
      auto e = rec::parse(l.substr(std::string("ORVANE_ROOM ").size()));
      if (!e || rec::get_string(*e, "state") != state) continue;
      if (method && (*method ? rec::get_string(*e, "method") != method : e->contains("method"))) continue;
      ++n;
    }
    return n;
  }

  // A fresh tree, user folder and runtime, for the next case of a table.
  void reset() {
    room = nullptr;
    boot = nullptr;
    sim = nullptr;
    server = nullptr;
    owned.reset();
    owned = std::make_unique<TempTree>();
    t = owned.get();
    lines.clear();
  }

  log::Capture lines{true};
  std::unique_ptr<TempTree> owned = std::make_unique<TempTree>();
  TempTree* t = owned.get();
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  shell::Bootstrap* boot = nullptr;
  shell::Room* room = nullptr;
};

// The room's code upright on a wall 2 m ahead, 1.5 m up, read at 90 Hz.
inline const char* kRoomCode = R"({"id": "tv", "text": "orvane-room-1", "hz": 90,
    "keys": [{"at_ms": 0, "position": [0.3, 1.5, -2]}]})";
// The wall 25 cm behind it.
inline const char* kTvWall = R"({"id": "tv-wall", "label": "wall", "extents": [4, 2.6],
    "pose": {"position": [0, 1.3, -2.25], "euler_deg": [90, 0, 0]}})";

}  // namespace orv::test
