#pragma once

// The real room, seen through its view with the one answer that later room
// work gives and this build's room does not yet: whether dropped things
// wait for support. Every other question goes to the room itself.
// Registered as the tree's RoomView, everything that asks the tree for its
// room sees it.
#include <string>
#include <utility>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "shell/room/room.h"

namespace orv::test {

class SeamRoom : public Node, public shell::RoomView {
 public:
  explicit SeamRoom(shell::Room& room) : Node("SeamRoom"), room_(room) {}

  // Puts this view in the room's place for everyone who asks the tree.
  static SeamRoom* install(SceneTree& tree, shell::Room& room) {
    auto* view = tree.root()->add_child(std::make_unique<SeamRoom>(room));
    tree.register_singleton<shell::RoomView>(view, *view);
    return view;
  }

  bool wait = false;
  // The PC-VR alignment mode, which the desktop room cannot enter without a
  // PC runtime; while set the view answers that the room is being aligned.
  bool aligning = false;
  // Every suppression asked of the room through this view, in order; each
  // one also goes on to the room.
  std::vector<std::pair<std::string, bool>> suppressions;

  bool pcvr_aligning() const override { return aligning || room_.pcvr_aligning(); }
  void set_occlusion_suppressed(const std::string& tag, bool suppressed) override {
    suppressions.emplace_back(tag, suppressed);
    room_.set_occlusion_suppressed(tag, suppressed);
  }

  std::vector<shell::PlaneRecord> tracked_planes() const override { return room_.tracked_planes(); }
  bool wait_for_drop_support() const override { return wait; }

  bool surface_frame_fresh() const override { return room_.surface_frame_fresh(); }
  shell::RoomState state() const override { return room_.state(); }
  const std::string& room_id() const override { return room_.room_id(); }
  void set_room_id(std::string id) override { room_.set_room_id(std::move(id)); }
  const Node3D& frame_node() const override { return room_.frame_node(); }
  std::vector<shell::SurfaceFace> surfaces() const override { return room_.surfaces(); }
  shell::MeshHit surface_hit(const Vec3& origin, const Vec3& direction, const std::string& kind,
                             float reach) const override {
    return room_.surface_hit(origin, direction, kind, reach);
  }
  std::string surface_kind(const CollisionObject* collider, const Vec3& point, const Vec3& normal) const override {
    return room_.surface_kind(collider, point, normal);
  }
  bool mesh_collision_live() const override { return room_.mesh_collision_live(); }
  bool has_table() const override { return room_.has_table(); }
  bool claim_table_select(shell::Hand hand, const Vec3& point, std::int64_t now) override {
    return room_.claim_table_select(hand, point, now);
  }
  void set_app_focus(bool focused, bool paused) override { room_.set_app_focus(focused, paused); }
  std::optional<Transform3D> ad_tv_pose() const override { return room_.ad_tv_pose(); }
  void save_ad_tv_center(const Vec3& center) override { room_.save_ad_tv_center(center); }

 private:
  shell::Room& room_;
};

}  // namespace orv::test
