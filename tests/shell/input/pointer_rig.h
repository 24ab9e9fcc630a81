#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/scene/camera.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/host/shell_start.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "tests/support/tree_fixture.h"

namespace orv::test {

// The shell's singletons on a manual clock with a fresh user folder, the
// link pointed at a port where no hub listens. With XR: the simulated
// runtime in a focused session, a tracking origin with the view camera,
// and the wearer's head at 1.6 m looking along -z.
class PointerRig {
 public:
  static constexpr double kFrameMs = 1000.0 / 60.0;

  struct Options {
    bool xr = true;
    std::string input_cfg;  // the input settings file's text before start, "" for none
    bool ad_flavour = false;
  };

  PointerRig() : PointerRig(Options()) {}
  explicit PointerRig(const Options& o) {
    const bool xr = o.xr;
    const std::string& input_cfg = o.input_cfg;
    if (o.ad_flavour) tree().os().set_feature("pcvr_ad", true);
    Settings link;
    EXPECT_EQ(link.set("link", "hub_url", "ws://127.0.0.1:9/zmp"), Error::Ok);
    EXPECT_EQ(fs::make_dirs(temp_.user_dir()), Error::Ok);
    EXPECT_EQ(link.save(fs::join(temp_.user_dir(), shell::Room::SETTINGS)), Error::Ok);
    if (!input_cfg.empty()) {
      EXPECT_EQ(fs::write_file(input_path(), input_cfg), Error::Ok);
    }
    if (xr) {
      server = XRServer::of(tree());
      sim = server->add_interface(std::make_unique<SimulatedXR>());
      EXPECT_EQ(sim->load_script(R"({"events": [{"at_ms": 0, "session": "focused"}]})"), Error::Ok);
      EXPECT_EQ(sim->initialize(), Error::Ok);
    }
    shell::install_singletons(tree());
    origin = tree().root()->make_child<XROrigin>("Origin");
    camera = origin->make_child<Camera>("Camera");
    camera->set_position(Vec3(0.0f, 1.6f, 0.0f));
    pointer = tree().singleton<shell::Pointer>();
    room = tree().singleton<shell::Room>();
    EXPECT_TRUE(tree().step_until(
        [&] { return room->locked() && (!sim || sim->session_state() == SessionState::Focused); }, kFrameMs, 120));
  }

  SceneTree& tree() { return temp_.tree(); }
  std::string input_path() const { return fs::join(temp_.user_dir(), shell::Pointer::SETTINGS); }
  void frames(int n = 1, double ms = kFrameMs) { tree().step_frames(n, ms); }
  std::int64_t now() { return tree().now_ms(); }

  static Transform3D looking(const Vec3& from, const Vec3& direction) {
    return Transform3D::looking_at_from(from, from + direction);
  }
  // A controller whose aim ray starts at `from` along `direction`, with a
  // pinch pose there and the trigger open.
  void controller(TrackerHand hand, const Vec3& from, const Vec3& direction, float trigger = 0.0f) {
    sim->set_controller_pose(hand, "aim", looking(from, direction));
    sim->set_controller_pose(hand, "pinch_pose", Transform3D::from_origin(from));
    sim->set_controller_trigger(hand, trigger);
    sim->set_controller_active(hand, true);
  }
  void eyes(const Vec3& direction) { sim->set_eye_gaze(looking(Vec3(0.0f, 1.6f, 0.0f), direction)); }

 private:
  TempTree temp_;

 public:
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  XROrigin* origin = nullptr;
  Camera* camera = nullptr;
  shell::Pointer* pointer = nullptr;
  shell::Room* room = nullptr;
};

inline bool near(const Vec3& a, const Vec3& b, float eps = 1e-4f) { return is_equal_approx(a, b, eps); }

}  // namespace orv::test
