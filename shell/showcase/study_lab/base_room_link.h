#pragma once

#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/study_lab/study_room_link.h"

namespace orv::shell {

class StudyRoomBase;

// A room built on the study-room base, as its hosts ask for rooms: the
// room itself is this node's only child, made when this node is.
class BaseRoomLink : public Node3D, public StudyRoomLink {
 public:
  explicit BaseRoomLink(std::unique_ptr<StudyRoomBase> room);
  ~BaseRoomLink() override;

  StudyRoomBase* room() const;

  void hand_gate(PortalGate* gate) override;
  void build_room() override;
  void tick(float delta) override;
  std::shared_ptr<Environment> environment() const override;
  std::shared_ptr<CameraAttributes> camera_attributes() const override;
  CameraPresets camera_presets() const override;
  Node3D* muse() const override;
  float room_time() const override;
  std::unique_ptr<Node3D> warmup_shield(std::uint32_t layer) const override;
  std::string missing_note() const override;

 private:
  Ref<StudyRoomBase> room_;
};

// Registers with the tree's study rooms every room the build can make on
// the study-room base, by room id (the launcher's observatory, veruz and
// belfry).
void register_base_rooms(SceneTree& tree);

}  // namespace orv::shell
