#pragma once

// The advert flavour on the PC: the recorded rehearsal room restored from
// its saved scan (the one room whose TV stands at a known place), the
// simulated headset focused with the wearer 1.6 m up at the play space's
// origin, and the whole shell started on it. The hub is not needed: the
// wall's op handler is called on the scene as the hub link calls it.
#include <memory>
#include <string>

#include "engine/core/scene_tree.h"
#include "engine/jobs/job_pool.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/host/bootstrap.h"
#include "shell/host/scene.h"
#include "shell/host/shell_start.h"
#include "shell/room/mesh/room_mesh_store.h"
#include "shell/room/pcvr_alignment.h"
#include "shell/room/room.h"
#include "shell/showcase/wall_mosaic.h"
#include "shell/showcase/wall_showcase.h"
#include "tests/support/tree_fixture.h"

namespace orv::test {

class WallAdvertRoom {
 public:
  WallAdvertRoom() {
    tree().os().set_feature("android", false);
    tree().os().set_feature("linux", true);
    tree().os().set_feature("pcvr_ad", true);
    const shell::RoomMeshStore store(t.user_dir());
    EXPECT_TRUE(store.stage_save(shell::PcvrAlignment::ORVANE_ROOM_1_ID, shell::PcvrAlignment::ORVANE_ROOM_1_BINDING,
                                 {}, false, Plane(Vec3(0, 1, 0), -0.8f)));
    EXPECT_TRUE(store.publish_save(shell::PcvrAlignment::ORVANE_ROOM_1_ID));
    server = XRServer::of(tree());
    sim = server->add_interface(std::make_unique<SimulatedXR>());
    EXPECT_EQ(sim->initialize(), Error::Ok);
    server->set_primary_interface(sim);
    sim->request_session_state(SessionState::Focused);
    sim->set_head_pose(Transform3D::from_origin(Vec3(0, 1.6f, 0)));
    tree().step(16);
    shell::install_singletons(tree());
    tree().root()->add_child(std::make_unique<shell::Bootstrap>());
    frames(3);
    room = tree().singleton<shell::Room>();
    scene = tree().singleton<shell::Scene>();
  }
  SceneTree& tree() { return t.tree(); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      tree().step(1000.0 / 60.0);
      JobPool::of(tree()).wait_all();
    }
  }
  // The "showcase.wall" op as the hub link hands it to its handler.
  Record open(int tiles = 11) {
    Record list = Record::array();
    for (int i = 0; i < tiles; ++i) list.push_back(Record{{"title", "App " + std::to_string(i)}});
    return shell::WallShowcase::show_wall(*scene, Record{{"op", "showcase.wall"}, {"tiles", list}});
  }
  shell::WallMosaic* wall() const { return dynamic_cast<shell::WallMosaic*>(scene->wall_mosaic()); }

  TempTree t;
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  shell::Room* room = nullptr;
  shell::Scene* scene = nullptr;
};

}  // namespace orv::test
