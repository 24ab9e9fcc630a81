#pragma once

// The shell on the desktop in its locked grey room (walls 2 m ahead, behind
// and to the sides of a wearer at the middle), connected to a test hub that
// granted the apps wall, with a camera at eye height looking along -z and
// the pointer on the mouse. Ops go through the hub as they would from it.
#include <cmath>
#include <string>

#include "engine/core/record.h"
#include "engine/input/input_state.h"
#include "engine/scene/camera.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/text_label.h"
#include "engine/xr/xr_nodes.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/showcase/wall_mosaic.h"
#include "tests/support/link_fixture.h"

namespace orv::test {

inline constexpr double kWallFrameMs = 1000.0 / 60.0;

class WallShell {
 public:
  explicit WallShell(Record caps = Record::array({"showcase.wall"}), bool with_camera = true) : f(false) {
    f.write_link_settings(f.hub().ws_url());
    f.welcome_on_hello("s1", std::move(caps));
    f.install(true);
    if (with_camera) {
      auto* origin = tree().root()->make_child<XROrigin>("Origin");
      camera = origin->make_child<Camera>("Camera");
      camera->set_position(Vec3(0.0f, 1.6f, 0.0f));
    }
    pointer = tree().singleton<shell::Pointer>();
    scene = tree().singleton<shell::Scene>();
    room = tree().singleton<shell::Room>();
    EXPECT_TRUE(tree().step_until([&] { return room->locked(); }, kWallFrameMs, 120));
    EXPECT_TRUE(f.wait_connected());
    pointer->set_mode(shell::PointerMode::Desktop);
    input = InputState::of(tree());
  }

  SceneTree& tree() { return f.tree(); }
  void frames(int n = 1) { tree().step_frames(n, kWallFrameMs); }
  void seconds(double s) { frames(static_cast<int>(std::ceil(s * 1000.0 / kWallFrameMs))); }

  static Record tiles(int n, int hero = -1) {
    Record list = Record::array();
    for (int i = 0; i < n; ++i) {
      Record t{{"title", "App " + std::to_string(i)}};
      if (i == hero) t["sitesAction"] = "open";
      list.push_back(t);
    }
    return list;
  }
  // One "showcase.wall" op through the hub; its result.
  Record wall_op(Record op) {
    op["op"] = "showcase.wall";
    const Record r = f.run_ops(Record::array({std::move(op)}));
    return r.is_array() && !r.empty() ? r[0] : Record();
  }
  Record open(int n = 11, int hero = -1, Record extra = Record::object()) {
    Record op{{"action", "open"}, {"tiles", tiles(n, hero)}};
    op.update(extra);
    return wall_op(std::move(op));
  }
  shell::WallMosaic* wall() const { return dynamic_cast<shell::WallMosaic*>(scene->wall_mosaic()); }
  // Steps until the open wall has bloomed and takes pointing.
  bool settled() {
    return tree().step_until([&] { return wall() && wall()->stage() == shell::WallMosaic::Stage::Idle; },
                             kWallFrameMs, 200);
  }

  // Mouse work on a card: the window pixel of its middle.
  Vec2 screen_of(const shell::WallCard& card) const {
    return camera->unproject_position(card.area()->global_position());
  }
  void mouse_to(const Vec2& px) {
    input->move_mouse_to(px);
    frames(2);
  }
  void press() {
    input->press_mouse_button(MouseButton::Left);
    frames(2);
  }
  void release() {
    input->release_mouse_button(MouseButton::Left);
    frames(2);
  }
  void click(const shell::WallCard& card) {
    mouse_to(screen_of(card));
    press();
    release();
  }

  LinkFixture f;
  Camera* camera = nullptr;
  shell::Pointer* pointer = nullptr;
  shell::Scene* scene = nullptr;
  shell::Room* room = nullptr;
  InputState* input = nullptr;
};

}  // namespace orv::test
