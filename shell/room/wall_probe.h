#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/transform.h"
#include "shell/room/planes/wall_plane_source.h"

namespace orv {
class SceneTree;
}

namespace orv::shell {

// The wall behind the QR code, as the probe hands it back (room coordinates).
struct WallResult {
  Vec3 normal{0.0f};        // unit, toward the QR code's side
  Vec3 center{0.0f};        // centre of the face, on the wall plane
  Vec2 extent{0.0f};        // half size: horizontal, vertical
  Vec3 source_center{0.0f};  // origin of the tracked plane
  Vec2 source_size{0.0f};    // full extents of the tracked plane
  Vec2 native_half{0.0f};    // half size of the plane's rectangle seen face-on
  float depth = 0.0f;       // wall to QR code along the code's normal
  float score = 0.0f;       // how badly the code fits the plane (lower is better)
};

// For a few seconds after a lock, looks among the live wall planes for one
// that stands parallel behind the QR code at a plausible depth where a
// TV-sized rectangle around the code would hang, and hands it back once it
// has looked the same for 0.6 s. Times are monotonic seconds.
class WallProbe {
 public:
  static constexpr double TIMEOUT = 5.0;
  static constexpr double SAMPLE_INTERVAL = 0.2;
  static constexpr double STABLE_TIME = 0.6;
  static constexpr double MAX_SAMPLE_GAP = 0.45;
  static constexpr float MIN_DEPTH = 0.015f;
  static constexpr float MAX_DEPTH = 0.4f;
  static constexpr float MAX_ANGLE_DEG = 12.0f;
  static constexpr Vec2 TV_HALF{0.95f, 0.54f};
  static constexpr Vec2 TV_MARGIN{0.15f, 0.1f};
  static constexpr Vec2 EDGE_SLOP{0.12f, 0.12f};

  enum class Outcome { Probing, TimedOut, Found };
  struct Answer {
    Outcome outcome = Outcome::Probing;
    WallResult wall;  // when found
  };

  // Binds the probe to the room's planes, or (null) to tracked planes of
  // its own over the runtime of `tree`, which it polls itself.
  void setup(WallPlaneSource* planes, SceneTree* tree = nullptr);
  WallPlaneSource* native() const { return planes_; }

  // Starts a probe ending at now + 5 s; ignored while one is active.
  void begin(double now, const Transform3D& room_from_qr);
  bool is_active() const { return deadline_ >= 0.0; }
  void cancel();
  // `room_from_origin` (the tracking origin in room coordinates) is used
  // only to poll planes the probe owns.
  Answer step(double now, bool can_sample, const Transform3D& room_from_origin);

  // The face a tracked plane gives for a QR code at `room_from_qr`, or
  // nothing when it cannot be the wall behind it.
  static std::optional<WallResult> candidate(const WallPlane& plane, const Transform3D& room_from_qr);
  static bool similar(const WallResult& a, const WallResult& b);

 private:
  struct Run {
    WallResult first;
    double since = 0.0;
    double last = 0.0;
  };

  WallPlaneSource* planes_ = nullptr;
  std::unique_ptr<WallPlaneSource> own_;
  Transform3D qr_;
  double deadline_ = -1.0;
  double next_sample_ = 0.0;
  std::map<std::string, Run> runs_;
};

}  // namespace orv::shell
