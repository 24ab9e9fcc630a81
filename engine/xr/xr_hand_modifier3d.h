#pragma once

#include <string>

#include "engine/scene/skeleton_modifier3d.h"

namespace orv {

class XRHandTracker;

// Poses its skeleton's hand bones from a hand tracker: each bone named
// after a hand joint (hand_joint_name: "wrist", "index_tip" ...) takes that
// joint's pose, in the frame of the tracker's pose "default", which is the
// skeleton's own space when the skeleton hangs below a node that follows
// that pose. Bones of no joint's name are left alone.
class XRHandModifier3D : public SkeletonModifier3D {
 public:
  enum class BoneUpdate {
    Full,          // positions and rotations
    RotationOnly,  // rotations; the skeleton keeps its own bone lengths
  };

  explicit XRHandModifier3D(std::string name = "XRHandModifier3D") : SkeletonModifier3D(std::move(name)) {}

  const std::string& hand_tracker() const { return tracker_; }
  void set_hand_tracker(std::string name) { tracker_ = std::move(name); }
  BoneUpdate bone_update() const { return update_; }
  void set_bone_update(BoneUpdate update) { update_ = update; }

 protected:
  void _process_modification(double delta) override;

 private:
  const XRHandTracker* tracker() const;

  std::string tracker_;
  BoneUpdate update_ = BoneUpdate::Full;
};

}  // namespace orv
