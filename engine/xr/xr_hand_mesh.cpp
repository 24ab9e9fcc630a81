/*
 * Turns the runtime's hand model into a skeleton with one skinned mesh child. Entering a tree
 * switches processing on; each processed frame then asks the primary interface for the chosen
 * hand's status, and once the data is there the bones, rests, skin and mesh are built in one go.
 * The weak mesh reference doubles as the finished flag, so a second build does nothing while the
 * mesh child lives.
 */
#include "engine/xr/xr_hand_mesh.h"

#include "engine/core/scene_tree.h"
#include "engine/render/skin.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"

namespace orv {

void XRHandMeshNode::set_material(std::shared_ptr<Material> material) {
  material_ = std::move(material);
  if (MeshInstance* m = mesh_.get()) m->set_material_override(material_);
}

void XRHandMeshNode::_enter_tree() {
  Skeleton3D::_enter_tree();
  set_process(true);
}

XRInterface* XRHandMeshNode::interface() const {
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  return server ? server->primary_interface() : nullptr;
}

void XRHandMeshNode::_process(double delta) {
  Skeleton3D::_process(delta);
  if (ready() || unavailable_said_) return;
  XRInterface* xr = interface();
  if (!xr) return;
  const TrackerHand side = hand_ == 0 ? TrackerHand::Left : TrackerHand::Right;
  switch (xr->hand_mesh_status(side)) {
    case XRHandMeshStatus::Ready:
      if (const XRHandMeshData* data = xr->hand_mesh(side)) build(*data);
      break;
    case XRHandMeshStatus::Unavailable:
      // Set before the signal; from here on the early return above keeps the notice from
      // repeating.
      unavailable_said_ = true;
      mesh_unavailable.emit();
      break;
    case XRHandMeshStatus::NotOffered:
    case XRHandMeshStatus::Pending:
      break;
  }
}

void XRHandMeshNode::build(const XRHandMeshData& data) {
  if (ready()) return;
  // Bones are added before parents are set, so a joint may name a parent with a higher index. Bone
  // j has to be joint j, since the skin binds and the surface's bone indices count on it.
  for (int j = 0; j < kHandJointCount; ++j) (void)add_bone(hand_joint_name(HandJoint(j)));
  for (int j = 0; j < kHandJointCount; ++j) {
    const int parent = data.parents[std::size_t(j)];
    if (parent >= 0 && parent < kHandJointCount) (void)set_bone_parent(j, parent);
    const Transform3D& bind = data.bind_poses[std::size_t(j)];
    // Bind poses are in the hand's space but a rest is relative to the parent, so the parent's
    // bind is divided out: unrotated, a parent at x = 0.02 and a child at x = 0.05 give a rest of
    // x = 0.03.
    set_bone_rest(j, parent >= 0 ? data.bind_poses[std::size_t(parent)].affine_inverse() * bind : bind);
  }
  reset_bone_poses();
  auto skin = std::make_shared<Skin>();
  for (int j = 0; j < kHandJointCount; ++j)
    skin->add_bind(j, hand_joint_name(HandJoint(j)), data.bind_poses[std::size_t(j)].affine_inverse());
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, data.surface);
  auto node = std::make_unique<MeshInstance>(mesh, "HandMesh");
  node->set_skin(std::move(skin));
  node->set_material_override(material_);
  // Stored before the signal, so ready() already holds in its handlers.
  mesh_ = Ref<MeshInstance>(add_child(std::move(node)));
  mesh_ready.emit();
}

}  // namespace orv
