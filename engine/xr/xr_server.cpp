/*
 * Keeps the XR interfaces and trackers of one scene tree, polls the runtimes once per frame and
 * maps raw tracking poses into the scaled, recentred space. The tree's frame signals lead to one
 * poll, in which initialised interfaces process first and listeners such as tracked nodes are told
 * afterwards. Registry and setting changes are stored before their signals go out, so handlers see
 * the new state.
 */
#include "engine/xr/xr_server.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/scene/node3d.h"

namespace orv {

XRServer::XRServer(SceneTree& tree) : tree_(tree) {
  // Whichever pass comes first in a frame polls; the other finds it done.
  tree_.physics_frame.connect(this, [this] { poll_once(); });
  tree_.process_frame.connect(this, [this] { poll_once(); });
}

XRServer::~XRServer() {
  // The tree is going away with every node that listened: tear down without
  // notices. Each interface's destructor releases its own runtime, while the
  // registry it may still touch exists.
  interfaces_.clear();
  trackers_.clear();
}

XRServer* XRServer::of(SceneTree& tree) {
  if (XRServer* s = tree.service<XRServer>()) return s;
  return tree.add_service(std::make_unique<XRServer>(tree));
}

// ---- Interfaces ------------------------------------------------------------

void XRServer::add_interface_impl(std::unique_ptr<XRInterface> iface) {
  if (!iface) return;
  iface->server_ = this;
  // Read before the move below empties the pointer.
  std::string name = iface->name();
  interfaces_.push_back(std::move(iface));
  interface_added.emit(name);
}

Error XRServer::remove_interface(XRInterface* iface) {
  auto it = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const auto& p) { return p.get() == iface; });
  if (it == interfaces_.end()) return Error::DoesNotExist;
  if (iface->is_initialized()) iface->uninitialize();
  // Keeps the interface alive through the signal: handlers no longer find it in the registry, but
  // a pointer they hold stays valid until this method returns.
  std::unique_ptr<XRInterface> keep = std::move(*it);
  interfaces_.erase(it);
  std::string name = keep->name();
  interface_removed.emit(name);
  return Error::Ok;
}

XRInterface* XRServer::find_interface(std::string_view name) const {
  for (const auto& i : interfaces_) {
    if (i->name() == name) return i.get();
  }
  return nullptr;
}

std::vector<XRInterface*> XRServer::interfaces() const {
  std::vector<XRInterface*> out;
  for (const auto& i : interfaces_) out.push_back(i.get());
  return out;
}

XRInterface* XRServer::primary_interface() const {
  // An explicit choice wins even while it is not initialised, so callers check that themselves.
  // Otherwise the first initialised interface in registration order is taken.
  if (XRInterface* p = primary_.get()) return p;
  for (const auto& i : interfaces_) {
    if (i->is_initialized()) return i.get();
  }
  return nullptr;
}

void XRServer::set_primary_interface(XRInterface* iface) { primary_ = iface; }

// ---- Tracking space ----------------------------------------------------------

Error XRServer::set_world_scale(float scale) {
  // NaN would pass the comparison with 0, so finiteness is tested as well.
  if (!std::isfinite(scale) || scale <= 0.0f) return Error::InvalidParameter;
  if (scale == world_scale_) return Error::Ok;
  world_scale_ = scale;
  world_scale_changed.emit(scale);
  return Error::Ok;
}

Error XRServer::set_reference_frame(const Transform3D& frame) {
  if (!frame.is_finite()) return Error::InvalidParameter;
  if (frame == reference_frame_) return Error::Ok;
  reference_frame_ = frame;
  reference_frame_changed.emit();
  return Error::Ok;
}

Transform3D XRServer::adjusted_transform(const Transform3D& raw) const {
  // The scale applies to the position only, which keeps the basis free of it, and the reference
  // frame comes after, so its origin is in scaled units. At scale 2 a raw position of (1, 1.5, 0)
  // enters the frame as (2, 3, 0).
  return reference_frame_ * Transform3D(raw.basis, raw.origin * world_scale_);
}

// Makes the reference frame the inverse of the head's current turn and position, so that
// adjusted_transform cancels them. With a heading-only turn, scale 1 and keep_height, a head at
// (1, 1.6, 2) gives the offset (1, 0, 2) and ends up at (0, 1.6, 0). Without a tracked, finite
// head pose the frame stays as it is.
Error XRServer::recenter_on_head(RecenterRotation rotation, bool keep_height) {
  auto* head = tracker_as<XRPositionalTracker>("head");
  const XRPose* pose = head ? head->pose("default") : nullptr;
  if (!pose || !pose->has_tracking_data() || !pose->transform().is_finite()) return Error::Unavailable;

  const Transform3D& raw = pose->transform();
  Basis turn;
  switch (rotation) {
    case RecenterRotation::ResetFull: turn = raw.basis.orthonormalized(); break;
    case RecenterRotation::ResetKeepTilt: {
      // The heading of the view direction; looking straight up or down it
      // is taken from the head's x axis, which keeps its heading then.
      Vec3 fwd = -raw.basis[2];
      float yaw;
      // The squared length is compared, so the fallback starts where the horizontal part is about
      // 1e-4 or shorter.
      if (fwd.x * fwd.x + fwd.z * fwd.z > 1e-8f) {
        // Zero yaw faces -z, and positive yaw turns left about +y: a forward of (-1, 0, 0) gives
        // atan2(1, 0), a quarter turn.
        yaw = std::atan2(-fwd.x, -fwd.z);
      } else {
        Vec3 x = raw.basis[0];
        // A pure yaw takes the x axis to (cos yaw, 0, -sin yaw), so z is negated to get the angle
        // back.
        yaw = std::atan2(-x.z, x.x);
      }
      turn = Basis::from_axis_angle(Vec3(0, 1, 0), yaw);
      break;
    }
    case RecenterRotation::KeepRotation: break;
  }
  // Scaled because adjusted_transform scales a raw position before it applies the frame; an
  // unscaled offset would not cancel the head's position at scales other than 1.
  Vec3 at = raw.origin * world_scale_;
  if (keep_height) at.y = 0.0f;
  return set_reference_frame(Transform3D(turn, at).inverse());
}

Transform3D XRServer::world_origin() const {
  Node3D* o = origin_.get();
  return o ? o->global_transform() : Transform3D();
}

void XRServer::set_world_origin_node(Node3D* origin) { origin_ = origin; }

// ---- Trackers ------------------------------------------------------------

void XRServer::add_tracker_impl(std::unique_ptr<XRTracker> tracker) {
  if (!tracker) return;
  tracker->server_ = this;
  tracker->space_ = this;
  // Name and type are read before the tracker is moved into the list, as the signals below need
  // them.
  std::string name = tracker->name();
  TrackerType type = tracker->type();
  // Names are unique in the list: a tracker whose name is taken replaces the old one in the same
  // slot and is announced as an update, not as an addition.
  auto it = std::find_if(trackers_.begin(), trackers_.end(), [&](const auto& t) { return t->name() == name; });
  if (it == trackers_.end()) {
    trackers_.push_back(std::move(tracker));
    tracker_added.emit(name, type);
    return;
  }
  // Keep the old tracker alive through the notice, so that handlers holding
  // it can still compare it with the new one.
  std::unique_ptr<XRTracker> old = std::move(*it);
  *it = std::move(tracker);
  // The old tracker is cut off from the server before the notice and freed when this method
  // returns, so handlers must not keep a pointer to it.
  old->server_ = nullptr;
  old->space_ = nullptr;
  tracker_updated.emit(name, type);
}

void XRServer::remove_tracker(std::string_view name) {
  auto it = std::find_if(trackers_.begin(), trackers_.end(), [&](const auto& t) { return t->name() == name; });
  if (it == trackers_.end()) return;
  // Holds the tracker through the signal, although a lookup by its name already finds nothing. An
  // unknown name returns above without a signal.
  std::unique_ptr<XRTracker> gone = std::move(*it);
  trackers_.erase(it);
  gone->server_ = nullptr;
  gone->space_ = nullptr;
  std::string key = gone->name();
  tracker_removed.emit(key, gone->type());
}

XRTracker* XRServer::tracker(std::string_view name) const {
  for (const auto& t : trackers_) {
    if (t->name() == name) return t.get();
  }
  return nullptr;
}

std::vector<XRTracker*> XRServer::trackers(std::uint32_t type_mask) const {
  std::vector<XRTracker*> out;
  for (const auto& t : trackers_) {
    // A tracker is listed when its type's bit is in the mask, so a mask of 0 gives an empty list.
    if (tracker_bit(t->type()) & type_mask) out.push_back(t.get());
  }
  return out;
}

// ---- Polling -------------------------------------------------------------

void XRServer::poll_once() {
  std::uint64_t frame = tree_.process_frames();
  if (frame == polled_frame_) return;
  // Marked before any processing, so a nested call in the same frame returns at once.
  polled_frame_ = frame;
  const std::int64_t now = tree_.now_us();
  // A runtime may register or drop interfaces' trackers while processing;
  // iterate over a snapshot of the interfaces.
  std::vector<Ref<XRInterface>> list;
  for (auto& i : interfaces_) list.emplace_back(i.get());
  for (auto& r : list) {
    XRInterface* i = r.get();
    // An interface freed by an earlier one's process reads as null here, and one that was
    // uninitialised meanwhile is skipped. One registered during the loop waits for the next frame.
    if (i && i->is_initialized()) i->process(now);
  }
  // Comes after the whole loop, so listeners read poses from this frame; it is emitted even when
  // no interface is initialised.
  frame_polled.emit();
}

}  // namespace orv
