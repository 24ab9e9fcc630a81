#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "shell/room/qr_context.h"
#include "shell/room/qr_window.h"

namespace orv {
class Node3D;
class XRMarkerTracker;
class XRServer;
}

namespace orv::shell {

// Finding the room's QR code: the runtime's QR context, the one marker
// watched, and the pose window its samples fill. A room's identity never
// comes from the code: every room uses the same payload.
class QrLock {
 public:
  static constexpr const char* QR_TEXT = "orvane-room-1";

  // `origin` is the tracking origin whose transform carries tracked poses
  // into the world.
  QrLock(XRServer* server, Node3D* origin);
  ~QrLock();
  QrLock(const QrLock&) = delete;
  QrLock& operator=(const QrLock&) = delete;

  QrContext& context() { return context_; }
  const QrWindow& window() const { return window_; }

  // One scan: keeps the context searching, watches the first tracked room
  // code of this context (or none), and answers the code's steady world
  // pose once its window locks (the watch then stops).
  std::optional<Transform3D> scan(double now);
  // Unsubscribes and empties the window.
  void stop_watching() { watch(nullptr); }
  bool watching() const { return watched_.valid(); }

  // The room frame's QR pose at a first lock: the room origin on the floor
  // straight below the code (when the play area is floor-relative, so the
  // play-space origin lies on the floor), else at the code itself.
  static Transform3D first_room_from_qr(const Transform3D& qr_world, const Transform3D& play_space, bool floor_relative);

 private:
  XRMarkerTracker* match() const;
  void watch(XRMarkerTracker* marker);
  void sample();

  XRServer* server_;
  Ref<Node3D> origin_;
  QrContext context_;
  QrWindow window_;
  Ref<XRMarkerTracker> watched_;
  ObjectId watched_id_ = kNoObject;
  Connection pose_connection_;
};

}  // namespace orv::shell
