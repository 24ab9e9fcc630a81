#pragma once

#include <array>
#include <memory>
#include <string>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/render/mesh.h"
#include "engine/scene/skeleton3d.h"
#include "engine/xr/xr_types.h"

namespace orv {

class Material;
class MeshInstance;
class XRInterface;

// A runtime's own model of the wearer's hand: the 26 hand joints at their
// bind poses and a mesh skinned to them, all in the hand's space (the frame
// of the hand tracker's pose "default"), in metres.
struct XRHandMeshData {
  std::array<Transform3D, kHandJointCount> bind_poses;  // each joint's frame in the hand's space
  std::array<int, kHandJointCount> parents{};           // the parent joint, -1 for none
  std::array<float, kHandJointCount> radii{};
  // Positions and normals in the hand's space; bone indices are joint
  // indices.
  SurfaceArrays surface;
};

// The runtime's hand mesh as a node: a skeleton whose bones are the hand
// joints (named by hand_joint_name: "wrist", "index_tip" ...) with a
// skinned mesh child "HandMesh" made once the runtime delivers the mesh.
// It asks the XR server's primary interface every frame until the mesh is
// ready or known to be unavailable, and says so once.
class XRHandMeshNode : public Skeleton3D {
 public:
  explicit XRHandMeshNode(std::string name = "XRHandMesh") : Skeleton3D(std::move(name)) {}

  // 0 the left hand, 1 the right.
  int hand() const { return hand_; }
  void set_hand(int side) { hand_ = side == 1 ? 1 : 0; }
  // Drawn on the mesh once it is made (and at once when it exists).
  void set_material(std::shared_ptr<Material> material);
  const std::shared_ptr<Material>& material() const { return material_; }
  // The mesh made from the runtime's data, or null before.
  MeshInstance* made_mesh() const { return mesh_.get(); }
  bool ready() const { return mesh_.get() != nullptr; }
  // This node reports a mesh that cannot be made.
  bool offers_unavailable_notice() const { return true; }

  // Emitted once, after the mesh child was made.
  Signal<> mesh_ready;
  // Emitted once, when the runtime says the mesh cannot be made.
  Signal<> mesh_unavailable;

  // The mesh and skeleton of `data` built into this node now.
  void build(const XRHandMeshData& data);

 protected:
  void _enter_tree() override;
  void _process(double delta) override;

 private:
  XRInterface* interface() const;

  int hand_ = 0;
  std::shared_ptr<Material> material_;
  Ref<MeshInstance> mesh_;
  bool unavailable_said_ = false;
};

}  // namespace orv
