#pragma once

// The conservatory as its modules see it, until the room itself is built:
// the host's folders and lists, a plant dressing that records what it was
// asked for, and a world the test hands it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/showcase/study_lab/modules/conservatory_host.h"
#include "tests/shell/showcase/study_room_fixture.h"

namespace orv::test {

class ConservatoryStandIn : public shell::ConservatoryHost {
 public:
  struct PlantCall {
    std::string id;
    Vec3 at;
    float yaw, size;
  };
  ConservatoryStandIn() : ConservatoryHost("MoonlitConservatoryV4") {}
  std::function<void(ConservatoryStandIn&)> world;
  std::vector<PlantCall> plants;

  Node3D* _plant(const std::string& id, const Vec3& at, float yaw, float size) override {
    plants.push_back({id, at, yaw, size});
    auto* group = make_child<Node3D>(id);
    group->set_position(at);
    group->set_rotation(Vec3(0.0f, yaw, 0.0f));
    group->set_scale(Vec3(size));
    return group;
  }

 protected:
  void _build_world() override {
    if (world) world(*this);
  }
};

// The stand-in in a fresh tree, its asset folder "conservatory_v2" beside
// the shared props.
struct ConservatoryScene : StudyRoomScene<ConservatoryStandIn> {
  std::string assets = fs::join(fs::parent_dir(shared), "conservatory_v2");
  ConservatoryScene() {
    t.tree().os().set_env("ORVANE_CONSERVATORY_ASSETS", std::nullopt);
    t.tree().os().set_env("ORVANE_STUDY_SHARED_ASSETS", std::nullopt);
    room->_asset_dir = assets;
  }
};

}  // namespace orv::test
