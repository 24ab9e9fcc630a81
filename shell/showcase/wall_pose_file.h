#pragma once

#include <optional>
#include <string>

#include "engine/core/error.h"
#include "engine/math/transform.h"

namespace orv::shell {

// The wall's own spot per room: the settings file FILE in the user folder,
// section "rooms" (the pose in room coordinates under the room's key) and
// "meta" (key + "_manual", key + "_saved_at" in unix seconds). A room's key
// is its id percent-encoded, letters, digits and "-_.~" kept.
struct WallSavedPose {
  Transform3D pose;
  bool manual = true;
  double saved_at = 0.0;
};

class WallPoseFile {
 public:
  static constexpr const char* FILE = "orvane-wall-pose.cfg";
  static constexpr const char* BAD_SUFFIX = ".bad";
  static constexpr const char* READ_WARNING = "Could not read the Orvane Apps wall poses.";
  static constexpr const char* SAVE_WARNING = "Could not save the Orvane Apps wall pose.";

  explicit WallPoseFile(std::string user_dir);
  const std::string& path() const { return path_; }

  static std::string room_key(const std::string& room_id);
  // The room's saved pose; none for a missing or damaged file, no entry,
  // or a value that is not a finite transform.
  std::optional<WallSavedPose> saved_pose_info(const std::string& room_id) const;
  // Writes the room's pose, marked manual, keeping the other rooms'. A file
  // that does not read is moved aside to FILE + BAD_SUFFIX with a warning
  // and a fresh file takes its place; a failed write warns and leaves the
  // previous file.
  [[nodiscard]] Error save(const std::string& room_id, const Transform3D& pose, double now_unix) const;

 private:
  std::string path_;
};

}  // namespace orv::shell
