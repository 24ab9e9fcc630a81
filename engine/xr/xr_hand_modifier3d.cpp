/*
 * Poses the bones named after hand joints from a tracker looked up by name on each modification
 * pass. Joint poses are first taken into the frame of the tracker's "default" pose and then made
 * relative to the parent bone. Without a skeleton, a tracker or tracking data the pass leaves the
 * bones alone.
 */
#include "engine/xr/xr_hand_modifier3d.h"

#include "engine/core/scene_tree.h"
#include "engine/scene/skeleton3d.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"

namespace orv {

const XRHandTracker* XRHandModifier3D::tracker() const {
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  return server ? server->tracker_as<XRHandTracker>(tracker_) : nullptr;
}

void XRHandModifier3D::_process_modification(double) {
  Skeleton3D* sk = skeleton();
  const XRHandTracker* hand = tracker();
  if (!sk || !hand || !hand->has_tracking_data()) return;
  const XRPose* palm = hand->pose("default");
  // Without a "default" pose the identity is used, and joint poses go in unconverted.
  const Transform3D to_hand = palm ? palm->transform().affine_inverse() : Transform3D();
  // Parents before children, so each bone is placed under its posed parent.
  for (int bone : sk->process_order()) {
    const std::optional<HandJoint> joint = hand_joint_from_name(sk->bone_name(bone));
    if (!joint) continue;
    const Transform3D global = to_hand * hand->joint_transform(*joint);
    const int parent = sk->bone_parent(bone);
    // The parent's pose is read back from the skeleton, not from the tracker, so this also works
    // below a parent that no joint drives.
    const Transform3D local = (parent >= 0 ? sk->bone_global_pose(parent).affine_inverse() : Transform3D()) * global;
    if (update_ == BoneUpdate::Full) sk->set_bone_pose_position(bone, local.origin);
    sk->set_bone_pose_rotation(bone, local.basis.get_rotation_quat());
  }
}

}  // namespace orv
