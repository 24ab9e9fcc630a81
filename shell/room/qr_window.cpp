/*
 * Decides when a stream of QR poses has held still long enough to lock, and supplies the pose
 * check and heading helpers this needs. Push thins the samples and restarts after a gap; lock then
 * measures the spread over the samples kept and averages them. Times, positions and yaws are
 * parallel vectors, so they must grow and shrink together.
 */
#include "shell/room/qr_window.h"

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/xr/xr_tracker.h"

namespace orv::shell {

namespace {

// Sample times are sums of frame steps: a reading exactly one interval on
// must not be dropped for a rounding error.
constexpr double kTimeSlop = 1e-6;

}  // namespace

double RoomFrame::now(const SceneTree& tree) { return double(tree.now_ms()) / 1000.0; }

bool RoomFrame::pose_valid(const XRPose* pose) {
  return pose && pose->has_tracking_data() && pose->confidence() != TrackingConfidence::None &&
         pose->adjusted_transform().is_finite();
}

float RoomFrame::yaw_from_basis(const Basis& basis) {
  const Vec3 z = basis[2];
  if (z.x * z.x + z.z * z.z < 0.01f) return std::numeric_limits<float>::quiet_NaN();
  return std::atan2(z.x, z.z);
}

Transform3D RoomFrame::upright(const Vec3& at, float yaw) {
  return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), at);
}

void QrWindow::clear() {
  times_.clear();
  positions_.clear();
  yaws_.clear();
}

void QrWindow::push(double now, const Transform3D& pose) {
  const float yaw = RoomFrame::yaw_from_basis(pose.basis);
  if (!pose.is_finite() || !std::isfinite(yaw)) {
    clear();
    return;
  }
  if (!times_.empty()) {
    // At 90 frames a second, about 11.1 ms apart, roughly every third sample is kept. A gap over
    // 0.2 s starts a new window with this sample.
    const double since = now - times_.back();
    if (since < INTERVAL - kTimeSlop) return;
    if (since > MAX_GAP + kTimeSlop) clear();
  }
  times_.push_back(now);
  positions_.push_back(pose.origin);
  yaws_.push_back(yaw);
  // Keep the oldest sample only while it is still needed to span the window.
  while (times_.size() > 1 && times_[1] <= now - WINDOW + kTimeSlop) {
    times_.erase(times_.begin());
    positions_.erase(positions_.begin());
    yaws_.erase(yaws_.begin());
  }
}

std::optional<Transform3D> QrWindow::lock(double now) {
  // A last sample older than 0.2 s counts as a dropout even if the samples span a full second.
  if (times_.empty() || now - times_.back() > MAX_GAP + kTimeSlop || times_.back() - times_.front() < WINDOW - kTimeSlop) {
    return std::nullopt;
  }
  Vec3 centre(0.0f);
  // Summing sines and cosines averages across the wrap: 179 and -179 degrees give 180, while a
  // plain mean would give 0.
  float sin_sum = 0.0f, cos_sum = 0.0f;
  for (std::size_t i = 0; i < times_.size(); ++i) {
    centre += positions_[i];
    cos_sum += std::cos(yaws_[i]);
    sin_sum += std::sin(yaws_[i]);
  }
  centre /= float(times_.size());
  const float yaw = std::atan2(sin_sum, cos_sum);
  spread_m_ = 0.0f;
  spread_yaw_ = 0.0f;
  // Comparing pairs bounds the distance between the two furthest samples, not the distance from
  // the centre.
  for (std::size_t i = 0; i < times_.size(); ++i) {
    for (std::size_t k = i + 1; k < times_.size(); ++k) {
      spread_m_ = std::max(spread_m_, glm::distance(positions_[i], positions_[k]));
      spread_yaw_ = std::max(spread_yaw_, float(std::abs(wrap_angle(double(yaws_[i]) - double(yaws_[k])))));
    }
  }
  if (spread_m_ > MAX_SPREAD_M || spread_yaw_ > MAX_YAW_SPREAD) return std::nullopt;
  return RoomFrame::upright(centre, yaw);
}

}  // namespace orv::shell
