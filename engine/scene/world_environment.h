#pragma once

#include <memory>

#include "engine/core/node.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"

namespace orv {

class World3D;

// Gives its viewport's 3D world an environment while it is in the tree. With
// several in one world the one that entered last applies.
class WorldEnvironment : public Node {
 public:
  explicit WorldEnvironment(std::string name = "WorldEnvironment") : Node(std::move(name)) {}
  explicit WorldEnvironment(std::shared_ptr<Environment> env, std::string name = "WorldEnvironment")
      : Node(std::move(name)), environment_(std::move(env)) {}

  const std::shared_ptr<Environment>& environment() const { return environment_; }
  void set_environment(std::shared_ptr<Environment> env) { environment_ = std::move(env); }
  // What cameras of the world without attributes of their own take.
  const std::shared_ptr<CameraAttributes>& camera_attributes() const { return camera_attributes_; }
  void set_camera_attributes(std::shared_ptr<CameraAttributes> a) { camera_attributes_ = std::move(a); }

  void refresh_world();

 protected:
  void _enter_tree() override;
  void _exit_tree() override;

 private:
  std::shared_ptr<Environment> environment_;
  std::shared_ptr<CameraAttributes> camera_attributes_;
  std::shared_ptr<World3D> world_;
};

}  // namespace orv
