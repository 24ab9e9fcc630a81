#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/xr/xr_action_map.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_tracker.h"

namespace orv {

class Node3D;

// How `recenter_on_head` treats the head's rotation.
enum class RecenterRotation {
  ResetFull,      // the head's whole rotation is taken out
  ResetKeepTilt,  // only the heading (rotation about y) is taken out
  KeepRotation,   // only the position moves
};

// The tree's XR state: the runtime interfaces, the registry of trackers by
// name, and the mapping from the runtime's tracking space into the XR
// origin's space (world scale, then reference frame).
//
// Polling: once per frame, at the first of the frame's physics tick or its
// process pass, every initialised interface updates its trackers, then
// `frame_polled` is emitted. So every physics and process callback of a
// frame sees the same tracker data.
class XRServer : public TreeService, public XRTrackingSpace {
 public:
  explicit XRServer(SceneTree& tree);
  ~XRServer() override;

  // The tree's server, made on first use.
  static XRServer* of(SceneTree& tree);

  SceneTree& tree() const { return tree_; }

  // ---- Interfaces ----------------------------------------------------------
  template <class T>
  T* add_interface(std::unique_ptr<T> iface) {
    T* raw = iface.get();
    add_interface_impl(std::unique_ptr<XRInterface>(std::move(iface)));
    return raw;
  }
  // Uninitialises and frees it. DoesNotExist for an interface not registered.
  Error remove_interface(XRInterface* iface);
  XRInterface* find_interface(std::string_view name) const;
  std::vector<XRInterface*> interfaces() const;
  // The interface that drives the views: the one set, else the first
  // registered one that is initialised.
  XRInterface* primary_interface() const;
  void set_primary_interface(XRInterface* iface);

  // ---- Tracking space --------------------------------------------------------
  float world_scale() const { return world_scale_; }
  // InvalidParameter unless finite and above 0.
  Error set_world_scale(float scale);
  // Carries scaled tracking space into the XR origin's space.
  const Transform3D& reference_frame() const { return reference_frame_; }
  // Emits `reference_frame_changed` when it differs. InvalidParameter for a
  // transform that is not finite.
  Error set_reference_frame(const Transform3D& frame);
  void clear_reference_frame() { (void)set_reference_frame(Transform3D()); }  // the identity is always finite
  // Makes the head's current pose the origin of the XR origin's space:
  // afterwards the head's adjusted pose sits at x = z = 0 (and y = 0 unless
  // `keep_height`), turned as `rotation` says. Unavailable without a tracked
  // head.
  Error recenter_on_head(RecenterRotation rotation, bool keep_height);
  // reference frame × (basis, origin × world scale).
  Transform3D adjusted_transform(const Transform3D& raw) const override;

  // The XR origin node that tracked nodes hang below, or null.
  Node3D* world_origin_node() const { return origin_.get(); }
  // Its global transform; the identity without one.
  Transform3D world_origin() const;
  void set_world_origin_node(Node3D* origin);

  // ---- Trackers ------------------------------------------------------------
  // Registers under the tracker's name. A tracker already registered under
  // that name is replaced in place (same position in the registry, freed
  // after the notice) and `tracker_updated` is emitted instead of
  // `tracker_added`.
  template <class T>
  T* add_tracker(std::unique_ptr<T> tracker) {
    T* raw = tracker.get();
    add_tracker_impl(std::unique_ptr<XRTracker>(std::move(tracker)));
    return raw;
  }
  // Frees it after `tracker_removed`; Refs to it read null from then on.
  void remove_tracker(std::string_view name);
  XRTracker* tracker(std::string_view name) const;
  template <class T>
  T* tracker_as(std::string_view name) const {
    return dynamic_cast<T*>(tracker(name));
  }
  // In registration order; `type_mask` combines tracker_bit(...) values.
  std::vector<XRTracker*> trackers(std::uint32_t type_mask = kAllTrackerTypes) const;

  // ---- Actions ---------------------------------------------------------------
  // The action map the runtimes read controllers' inputs through: the
  // platform's default (XRActionMap::default_map) until one is set. A new map
  // is read from the next poll on.
  const XRActionMap& action_map() const { return action_map_; }
  void set_action_map(XRActionMap map) { action_map_ = std::move(map); }

  // The tree's process-frame count at the last poll (0 before the first).
  std::uint64_t polled_frame() const { return polled_frame_; }

  Signal<std::string> interface_added;
  Signal<std::string> interface_removed;
  Signal<std::string, TrackerType> tracker_added;
  Signal<std::string, TrackerType> tracker_updated;
  Signal<std::string, TrackerType> tracker_removed;
  Signal<> reference_frame_changed;
  Signal<float> world_scale_changed;
  // After every interface updated its trackers this frame.
  Signal<> frame_polled;

 private:
  void add_interface_impl(std::unique_ptr<XRInterface> iface);
  void add_tracker_impl(std::unique_ptr<XRTracker> tracker);
  void poll_once();

  SceneTree& tree_;
  std::vector<std::unique_ptr<XRInterface>> interfaces_;
  Ref<XRInterface> primary_;
  std::vector<std::unique_ptr<XRTracker>> trackers_;
  float world_scale_ = 1.0f;
  Transform3D reference_frame_;
  Ref<Node3D> origin_;
  std::uint64_t polled_frame_ = 0;
  XRActionMap action_map_ = XRActionMap::default_map();
};

}  // namespace orv
