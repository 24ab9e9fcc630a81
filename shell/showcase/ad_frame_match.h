#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/scene/mesh_instance.h"
#include "shell/core/pointing.h"

namespace orv::shell {

// The advert rehearsal's frame-match overlay: a still of the planned camera
// frame, fixed 0.76 m ahead of the wearer's eyes (a child of the camera), so
// the real room can be lined up with the filmed shot. A pinch held for
// HOLD_MS dismisses it: the hand must open first, so a pinch that was
// already closed when it appeared never does. Main thread only.
class AdFrameMatch : public MeshInstance {
 public:
  // In the user data folder, put there by hand before the rehearsal.
  static constexpr const char* STILL = "ad-match.png";
  static constexpr const char* SHADER = "showcase/ad_frame_match.shader";
  static constexpr std::int64_t HOLD_MS = 400;
  // A hand unseen for longer than this must open its pinch again.
  static constexpr std::int64_t GAP_MS = 180;
  // Pinch gaps (thumb tip to index tip, metres).
  static constexpr float OPEN_GAP = 0.034f;
  static constexpr float CLOSED_GAP = 0.023f;
  static constexpr float RELEASE_GAP = 0.03f;
  static constexpr float WIDTH = 1.5f;
  static constexpr float HEIGHT = 0.84375f;
  static constexpr float DISTANCE = 0.76f;

  AdFrameMatch() : MeshInstance("AdFrameMatch") {}

  // Loads the still from `user_dir` and builds the overlay; false when the
  // file is missing, unreadable or empty.
  bool prepare(const std::string& user_dir, const std::string& package_dir);
  // Each frame for each hand while the overlay exists; the gap is NaN while
  // the hand is not tracked. True when this hand's hold dismisses it.
  bool held(Hand hand, float gap, std::int64_t now_ms);
  // Forgets both hands' arming, hold start and last sample.
  void reset_hold();

 private:
  struct HandHold {
    bool armed = false;
    std::int64_t held_since = -1;
    std::int64_t last_sample = -1;
  };
  std::array<HandHold, 2> hands_{};
};

}  // namespace orv::shell
