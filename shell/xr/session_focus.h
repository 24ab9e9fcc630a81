#pragma once

#include <functional>

#include "engine/core/object.h"

namespace orv {
class Node;
class XRInterface;
}  // namespace orv

namespace orv::shell {

// Whether the XR session has input focus, as the occlusion nodes follow it:
// the focused notice turns focus on; the visible, stopping and loss-pending
// notices turn it off.
class SessionFocus {
 public:
  explicit SessionFocus(bool initial) : focused_(initial) {}

  bool focused() const { return focused_; }

  // Reads focus from the session's current state and, the first time it is
  // given an interface, subscribes `changed` (owned by `owner`) to the
  // notices. Later calls only read the state again. Null does nothing.
  void follow(Node* owner, XRInterface* xr, std::function<void()> changed);

 private:
  bool focused_;
  bool subscribed_ = false;
};

}  // namespace orv::shell
