#pragma once

#include <cstdint>

#include "engine/math/transform.h"
#include "shell/core/pointing.h"

namespace orv {
class SceneTree;
}

namespace orv::shell {

// What the pointer asks of the sites stage while it stands: a claim of a new
// pinch (the hand's pinch point and the stage aim's direction), the release
// of a held hand, and each frame's swipe of an open hand.
class SitesStage {
 public:
  // The tree's sites stage while one stands, or null.
  static SitesStage* of(const SceneTree* tree);

  virtual ~SitesStage() = default;
  virtual bool claim_hand(Hand hand, const Vec3& point, const Vec3& aim) = 0;
  virtual void release_hand(Hand hand, bool completed) = 0;
  virtual void swipe(Hand hand, const Vec3& point, bool open, const Vec3& right, std::int64_t now) = 0;
};

}  // namespace orv::shell
