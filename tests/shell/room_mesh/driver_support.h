#pragma once

// The room mesh driver as the room frame wires it, without the room: a room
// node with its "Content", the driver under it, the desktop source serving
// the fixture room, and a camera at the wearer's head. Each `frame` is one
// tracked frame and one physics frame: scan, then commit, then the tree's
// frame (which runs the driver's file jobs and save policy), then every
// worker job finishes so that the next frame collects it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/jobs/job_pool.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/mesh/room_mesh_source_desktop.h"
#include "tests/support/tree_fixture.h"

namespace orv::test {

class MeshRig {
 public:
  static inline const Vec3 HEAD{-0.1f, 1.6f, 0.2f};
  static constexpr const char* BINDING = "desktop-fixture-v1";
  static inline const Plane FLOOR{Vec3(0, 1, 0), 0.0f};

  explicit MeshRig(bool with_source = true, std::unique_ptr<TempTree> tree = nullptr)
      : t_(tree ? std::move(tree) : std::make_unique<TempTree>()) {
    Node* root = t_->tree().root();
    room = root->make_child<Node3D>("Room");
    content = room->make_child<Node3D>("Content");
    mesh = room->make_child<shell::MeshCollision>();
    camera = root->make_child<Camera>();
    camera->make_current();
    camera->set_transform(Transform3D::looking_at_from(HEAD, Vec3(-0.1f, 0.78f, -1.1f)));
    mesh->scheduler()->set_room(room);
    if (with_source) {
      source = mesh->make_child<shell::RoomMeshSourceDesktop>();
      mesh->scheduler()->set_source(source);
      mesh->scheduler()->set_half_extent(Vec3(3.0f, 1.5f, 3.0f));
    }
  }

  SceneTree& tree() { return t_->tree(); }
  TempTree& temp() { return *t_; }
  const std::string& user_dir() const { return t_->user_dir(); }
  double seconds() const { return double(t_->tree().now_ms()) / 1000.0; }

  void begin(const std::string& binding = BINDING, std::optional<Plane> floor = FLOOR,
             Vec3 up = Vec3(0, 1, 0), bool archive_only = false) {
    mesh->begin("home", binding, [this] { return readiness; }, floor, up, true, "", archive_only);
    JobPool::of(t_->tree()).wait_all();
  }

  // One frame of `ms`; untracked frames only stop the growth timer, as the
  // room frame does.
  void frame(bool tracked = true, double ms = 16.0) {
    if (tracked) mesh->scan(seconds(), focus, HEAD);
    else mesh->pause_growth();
    mesh->commit(aim, drop);
    t_->tree().step(ms);
    JobPool::of(t_->tree()).wait_all();
  }
  void run(double seconds_long, bool tracked = true) {
    const double until = seconds() + seconds_long;
    while (seconds() < until) frame(tracked);
  }
  bool run_until(const std::function<bool()>& done, double limit_s = 30.0) {
    const double until = seconds() + limit_s;
    while (!done()) {
      if (seconds() >= until) return false;
      frame();
    }
    return true;
  }
  // Captures until the archive stops changing and every collider is in.
  void capture_room() {
    begin();
    run_until([&] { return !mesh->archive().empty() && mesh->colliders().pending().empty() &&
                           mesh->scheduler()->auto_held(); });
  }
  // A new driver in place of the old one, which leaves the tree (and
  // flushes) first: what a restart of the program does to it.
  void renew() {
    std::unique_ptr<Node> old = room->remove_child(mesh);
    old.reset();
    mesh = room->make_child<shell::MeshCollision>();
    mesh->scheduler()->set_room(room);
    if (source) {
      source = mesh->make_child<shell::RoomMeshSourceDesktop>();
      mesh->scheduler()->set_source(source);
      mesh->scheduler()->set_half_extent(Vec3(3.0f, 1.5f, 3.0f));
    }
  }
  // A static body on the things layer.
  StaticBody* thing_at(const Vec3& center, const Vec3& size) {
    auto* body = content->make_child<StaticBody>("Thing");
    body->set_collision_layer(2);
    body->add_shape(Shape::box(size));
    body->set_position(center);
    return body;
  }

  std::string readiness = shell::RoomMeshTypes::STATUS_SCANNING;
  Vec3 focus = HEAD;
  std::optional<shell::MeshSegment> aim;
  std::optional<shell::MeshSegment> drop;
  Node3D* room = nullptr;
  Node3D* content = nullptr;
  shell::MeshCollision* mesh = nullptr;
  shell::RoomMeshSourceDesktop* source = nullptr;
  Camera* camera = nullptr;

 private:
  std::unique_ptr<TempTree> t_;
};

}  // namespace orv::test
