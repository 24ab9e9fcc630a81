#pragma once

#include <optional>
#include <string>

#include "engine/core/error.h"
#include "engine/math/transform.h"

namespace orv {
class Settings;
}

namespace orv::shell {

// The PC's alignment of the room in its play space: a turn about the
// vertical and an offset, kept in "pcvr-room-align.cfg" of the user folder,
// with the drag arithmetic that lets the wearer move the room with one hand
// and move and turn it with two. Beside it the advert's TV fit: where the
// video window was fitted onto the recorded rehearsal room's TV, kept in
// "pcvr-tv-fit.cfg". Main thread only.
class PcvrAlignment {
 public:
  static constexpr const char* FILE = "pcvr-room-align.cfg";
  static constexpr const char* TV_FIT_FILE = "pcvr-tv-fit.cfg";
  static constexpr float MIN_HAND_SPAN = 0.06f;  // metres between two hands that turn the room
  static constexpr double TURN_RESPONSE = 24.0;  // per second
  // The recorded rehearsal room and the binding of its recorded scan: the
  // only room whose TV stands at a known place.
  static constexpr const char* ORVANE_ROOM_1_ID = "orvane-room-1";
  static constexpr const char* ORVANE_ROOM_1_BINDING = "3f6c1e0a9b2d4c8e7a5f1b3d9e0c2a47";

  // Both files live in `user_dir`.
  explicit PcvrAlignment(std::string user_dir = "") : user_dir_(std::move(user_dir)) {}
  void set_user_dir(std::string dir) { user_dir_ = std::move(dir); }
  std::string path() const;
  std::string tv_fit_path() const;

  // A missing or unreadable file leaves yaw 0 and offset zero; a value that
  // is not finite leaves its own default.
  void load_saved();
  // The turn `yaw` about +y with the translation `offset`.
  Transform3D pose() const;
  double yaw() const { return yaw_; }  // radians, within [-pi, pi)
  const Vec3& offset() const { return offset_; }
  // Changed since it was last written.
  bool dirty() const { return dirty_; }

  // One step of a hand drag: the hands' pinch points in play-space
  // coordinates (none for a hand that is not dragging), `delta` seconds
  // since the last step. A change of hands starts a new drag; true when
  // the alignment moved.
  bool drag(const std::optional<Vec3>& left, const std::optional<Vec3>& right, double delta);
  // The next drag starts afresh from the alignment as it is.
  void release();
  // Writes a changed alignment (to ".tmp", then renamed over the file);
  // on failure the alignment stays marked as changed.
  [[nodiscard]] Error save();
  // Writes the alignment moved by `translation` and turned by `turn`
  // (radians), and takes it only when the write succeeded.
  [[nodiscard]] Error nudge(const Vec3& translation, double turn);

  // ---- The TV fit -------------------------------------------------------------------
  struct TvFit {
    std::optional<Transform3D> pose;  // room coordinates
    std::optional<Vec2> size;         // width, height in metres
  };
  // The recorded room's TV (+z out of the screen, y up), for that room and
  // binding only.
  static std::optional<Transform3D> tv_pose(const std::string& room_id, const std::string& binding);
  // Nothing without a TV; else the TV moved by the saved centre, with the
  // fitted window's frame and size when they were saved. A fit saved for
  // another binding or under another alignment counts as none.
  TvFit tv_fit(const std::string& room_id, const std::string& binding, const std::string& path = "") const;
  // Saves `center` (and with a frame, the window's frame and size) as the
  // fit under the current alignment, in place. InvalidParameter without a
  // TV or for a centre that is not finite.
  [[nodiscard]] Error save_tv(const std::string& room_id, const std::string& binding, const Vec3& center,
                              const std::string& path = "", const std::optional<Transform3D>& frame = std::nullopt,
                              Vec2 size = Vec2(0.0f));

 private:
  enum class Hands { None, Left, Right, Both };
  Error write(double yaw, const Vec3& offset) const;
  // The fit file loads, belongs to the binding and was saved under the
  // alignment in force now.
  bool load_counted_fit(Settings& s, const std::string& binding, const std::string& file) const;

  std::string user_dir_;
  double yaw_ = 0.0;
  Vec3 offset_{0.0f};
  bool dirty_ = false;
  // The drag under way.
  Hands hands_ = Hands::None;
  Vec3 start_grab_{0.0f};
  std::optional<Vec3> start_axis_;
  Vec3 start_offset_{0.0f};
  double start_yaw_ = 0.0;
  double turn_ = 0.0;
};

}  // namespace orv::shell
