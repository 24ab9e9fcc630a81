#pragma once

#include "engine/math/vector.h"
#include "shell/core/pointing.h"

namespace orv::shell {

// What Fun Mode's zipper offers the press dispatch.
class PointerZipper {
 public:
  virtual ~PointerZipper() = default;
  virtual bool claim_hand(Hand hand, const Vec3& point) = 0;
  virtual void drag_hand(Hand hand, const Vec3& point) = 0;
  virtual void release_hand(Hand hand) = 0;
  virtual void cancel_hand(Hand hand) = 0;
};

// What holds the zipper the pointer hands its pinches to (Fun Mode).
class ZipperHolder {
 public:
  virtual ~ZipperHolder() = default;
  virtual PointerZipper* pointer_zipper() const = 0;
};

}  // namespace orv::shell
