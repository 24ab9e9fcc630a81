#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/xr/xr_types.h"

namespace orv {
class SceneTree;
class XRInterface;
class XRHandTracker;
}  // namespace orv

namespace orv::shell {

class HandOcclusion;

// A one-line health report of the PC headset's XR session, printed at start
// and then every INTERVAL_USEC, so that a session's log shows whether
// passthrough, hand and eye tracking, audio, the room mesh and the frame
// rate worked. In the advert flavour it also prints frame-time statistics
// per rehearsal stage, the render size when the stage changes and the cell
// flight's state while it runs. Everything goes to standard output.
//
// A plain object, not a node: the start-up scene owns it and ticks it at
// the start of every frame. Main thread only.
class PcvrSmoke {
 public:
  static constexpr std::int64_t INTERVAL_USEC = 5000000;
  // The play-area word of a mode ("STAGE", "LOCAL_FLOOR", "LOCAL", else "UNKNOWN").
  static const char* play_area_word(PlayAreaMode mode);

  // The interval starts now (the tree's monotonic clock).
  explicit PcvrSmoke(SceneTree& tree);

  // Null when there is no passthrough; kept by handle.
  void set_hand_occlusion(HandOcclusion* node);
  HandOcclusion* hand_occlusion() const;

  // Once per frame.
  void tick(XRInterface* xr);
  // Prints one health line; frame_ms is the mean frame time it reports (0
  // for the start-up line).
  void report(XRInterface* xr, std::string_view phase, double frame_ms = 0.0);

  // Joints whose position is both valid and tracked; 0 without a tracker or
  // tracking data.
  static int joint_count(const XRHandTracker* tracker);
  // The health line from its values. Names (runtime, devices) are written
  // as JSON strings; " hand_occ=" and hand_occ follow when it is not empty.
  static std::string format_line(std::string_view phase, std::string_view runtime, std::string_view blend,
                                 std::string_view play_area, int left, int right, bool eye_tracker, bool eye_gaze,
                                 std::string_view input, std::string_view output, bool capturing, int tiles,
                                 std::int64_t tris, bool locked, double frame_ms, std::string_view hand_occ = "");

  // The advert statistics window as it stands (for tests).
  const std::vector<std::int64_t>& intervals() const { return intervals_; }
  const std::string& stage() const { return stage_; }

 private:
  void sample_ad_frames(XRInterface* xr, std::int64_t now);
  void print_frames(XRInterface* xr, std::int64_t now);
  void print_stage(XRInterface* xr, const std::string& stage, std::int64_t now) const;
  void print_flight() const;
  bool focused(const XRInterface* xr) const;

  SceneTree& tree_;
  Ref<HandOcclusion> hand_occlusion_;
  std::int64_t since_ = 0;
  int frames_ = 0;
  std::int64_t last_frame_ = 0;
  std::string stage_;
  std::int64_t sample_at_ = 0;
  std::vector<std::int64_t> intervals_;
};

}  // namespace orv::shell
