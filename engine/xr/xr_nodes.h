#pragma once

#include <string>

#include "engine/core/signal.h"
#include "engine/scene/node3d.h"

namespace orv {

class XRServer;
class XRPositionalTracker;
class XRPose;

// The tracking origin: the node that stands for the runtime's tracking
// space in the scene. Tracked nodes are its children, so moving it moves
// the wearer's whole tracked world. The first origin to enter a tree becomes
// the server's current one.
class XROrigin : public Node3D {
 public:
  explicit XROrigin(std::string name = "XROrigin");

  bool is_current() const;
  // Makes this the server's origin (it must be inside a tree).
  void make_current();

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
};

// A node that follows one pose of one tracker. After every XR poll its
// local transform becomes the pose's adjusted transform, so as a child of
// the XR origin it sits where the tracked thing is. While the pose has no
// tracking data it keeps its last transform and, with `show_when_tracked`,
// hides.
class XRTrackedNode : public Node3D {
 public:
  explicit XRTrackedNode(std::string name = "XRTrackedNode", std::string tracker = "", std::string pose = "default");

  const std::string& tracker_name() const { return tracker_; }
  void set_tracker_name(std::string name);
  const std::string& pose_name() const { return pose_; }
  void set_pose_name(std::string name);
  bool show_when_tracked() const { return show_when_tracked_; }
  void set_show_when_tracked(bool on);

  // As of the last poll.
  bool has_tracking_data() const { return tracked_; }
  XRPositionalTracker* tracker() const;
  const XRPose* pose() const;

  // Re-reads the tracker now (also done after every poll).
  void update_from_tracker();

  Signal<bool> tracking_changed;

 protected:
  void _enter_tree() override;
  void _exit_tree() override;

 private:
  XRServer* server() const;

  std::string tracker_;
  std::string pose_;
  bool show_when_tracked_ = false;
  bool tracked_ = false;
  Connection poll_connection_;
};

}  // namespace orv
