/*
 * Ties scene nodes to the XR server: an origin claims the server's world-origin slot, and a
 * tracked node copies one tracker pose into its local transform. A tracked node listens to the
 * server's poll signal while it is in a tree, and also reads at once on entry and after a name
 * change there. The tracker is looked up by name on each read, so a replaced one is picked up
 * without rewiring.
 */
#include "engine/xr/xr_nodes.h"

#include "engine/core/scene_tree.h"
#include "engine/xr/xr_server.h"

namespace orv {

XROrigin::XROrigin(std::string name) : Node3D(std::move(name)) {}

bool XROrigin::is_current() const {
  SceneTree* t = tree();
  // Looks the service up without creating it, unlike XRServer::of, so a mere query adds no server
  // to the tree.
  XRServer* s = t ? t->service<XRServer>() : nullptr;
  return s && s->world_origin_node() == this;
}

void XROrigin::make_current() {
  if (SceneTree* t = tree()) XRServer::of(*t)->set_world_origin_node(this);
}

void XROrigin::_enter_tree() {
  XRServer* s = XRServer::of(*tree());
  if (!s->world_origin_node()) s->set_world_origin_node(this);
}

void XROrigin::_exit_tree() {
  XRServer* s = tree()->service<XRServer>();
  // Only the current origin empties the slot. No other origin is promoted here; the next one to
  // enter, or a make_current call, fills it.
  if (s && s->world_origin_node() == this) s->set_world_origin_node(nullptr);
}

XRTrackedNode::XRTrackedNode(std::string name, std::string tracker, std::string pose)
    : Node3D(std::move(name)), tracker_(std::move(tracker)), pose_(std::move(pose)) {}

void XRTrackedNode::set_tracker_name(std::string name) {
  tracker_ = std::move(name);
  if (is_inside_tree()) update_from_tracker();
}

void XRTrackedNode::set_pose_name(std::string name) {
  pose_ = std::move(name);
  if (is_inside_tree()) update_from_tracker();
}

void XRTrackedNode::set_show_when_tracked(bool on) {
  show_when_tracked_ = on;
  // Switching the option off leaves the visibility as it was last set.
  if (on) set_visible(tracked_);
}

XRServer* XRTrackedNode::server() const {
  SceneTree* t = tree();
  return t ? t->service<XRServer>() : nullptr;
}

XRPositionalTracker* XRTrackedNode::tracker() const {
  XRServer* s = server();
  return s ? s->tracker_as<XRPositionalTracker>(tracker_) : nullptr;
}

const XRPose* XRTrackedNode::pose() const {
  XRPositionalTracker* t = tracker();
  return t ? t->pose(pose_) : nullptr;
}

void XRTrackedNode::update_from_tracker() {
  const XRPose* p = pose();
  bool tracked = p && p->has_tracking_data();
  // A hand without joint data counts as untracked even while its pose
  // still holds its last value.
  if (auto* hand = dynamic_cast<XRHandTracker*>(tracker()); hand && !hand->has_tracking_data()) tracked = false;
  if (tracked) set_transform(p->adjusted_transform());
  if (show_when_tracked_) set_visible(tracked);
  // Transform and visibility are already up to date when handlers run, and only a change of state
  // is announced.
  if (tracked != tracked_) {
    tracked_ = tracked;
    tracking_changed.emit(tracked);
  }
}

void XRTrackedNode::_enter_tree() {
  XRServer* s = XRServer::of(*tree());
  // The callback captures this node, so _exit_tree has to drop the connection.
  poll_connection_ = s->frame_polled.connect(this, [this] { update_from_tracker(); });
  update_from_tracker();
}

void XRTrackedNode::_exit_tree() { poll_connection_.disconnect(); }

}  // namespace orv
