#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "engine/xr/xr_tracker.h"

namespace orv {
class Material;
class Mesh;
class MeshInstance;
}  // namespace orv

namespace orv::shell {

// 24 capsules along one hand's joint chains, for a shader that writes the
// hand's depth. The backyard keeps them hidden (`active` false); the poses
// are still worked out so the node is ready the moment it is shown.
class HandDepth : public Node3D {
 public:
  static constexpr const char* SHADER = "showcase/splat/hand_depth";
  static constexpr int LINKS = 24;
  static constexpr float MIN_RADIUS = 0.004f;
  static constexpr float PALM_WRIST_MAX = 0.014f;
  static constexpr float PALM_LINK_MAX = 0.01f;
  static constexpr float LINK_MAX = 0.008f;

  // The joint chains; each pair of consecutive joints is one capsule.
  static const std::vector<std::vector<HandJoint>>& CHAINS();

  explicit HandDepth(std::string name = "HandDepth") : Node3D(std::move(name)) {}

  // Shows the node as `active` says and, when active, poses every capsule
  // whose two joints are tracked (others are hidden). `space` is the play
  // space the joints' tracking-space poses are in.
  void update_hand(const XRHandTracker* tracker, const Transform3D& space, bool active);

  struct Link {
    HandJoint a;
    HandJoint b;
    float max_radius;
  };
  const std::vector<Link>& links() const { return links_; }
  MeshInstance* capsule(int link) const { return capsules_[std::size_t(link)]; }

 protected:
  void _ready() override;

 private:
  void build();

  std::vector<Link> links_;
  std::vector<MeshInstance*> capsules_;
  std::shared_ptr<Material> material_;
  std::shared_ptr<Mesh> mesh_;
};

}  // namespace orv::shell
