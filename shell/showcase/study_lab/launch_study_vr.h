#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/math/transform.h"

namespace orv {
class Camera;
class Node3D;
class TextLabel;
class Viewport;
class WorldEnvironment;
class XRInterface;
class XROrigin;
}  // namespace orv

namespace orv::shell {

class ConservatoryPortal;

// The sound outputs the launcher may choose among (the tree's audio
// server in the program; a list of its own in tests).
class AudioOutputs {
 public:
  virtual ~AudioOutputs() = default;
  virtual std::vector<std::string> devices() const = 0;
  virtual std::string current() const = 0;
  virtual bool choose(const std::string& name) = 0;
  virtual std::string driver() const = 0;
};

// A developer's view of the study rooms on their own, without the shell's
// hub or Fun Mode: on a PC headset through the streaming runtime, or on a
// flat screen. It quiets the shell's singletons, loads one room (the
// conservatory through a portal entered directly), stands the viewer at the
// room's preset viewpoint and switches rooms on the number keys 1 to 4.
// Diagnostic lines start "STUDY_VR_".
class LaunchStudyVr : public Node {
 public:
  static constexpr std::array<const char*, 4> ROOM_ORDER = {"observatory", "veruz", "conservatory", "belfry"};
  static constexpr int XR_OVERSIZED_WIDTH = 2200;
  static constexpr int XR_TARGET_WIDTH = 2160;
  static constexpr double AUDIO_CHECK_S = 2.0;
  static constexpr double PERF_REPORT_S = 5.0;

  LaunchStudyVr();
  ~LaunchStudyVr() override;

  // "ORVANE_STUDY_FLAT": exactly "1" once trimmed.
  [[nodiscard]] static bool flat_from(const std::optional<std::string>& value);
  // "ORVANE_STUDY_ROOM_ID": trimmed and lower-cased; anything that is no
  // room id means the conservatory.
  [[nodiscard]] static std::string room_from(const std::optional<std::string>& value);
  // The render-target multiplier after the cap for a native width.
  [[nodiscard]] static double capped_multiplier(int native_width, double multiplier);
  // The turn about the vertical that faces `target` from `eye`; none when
  // the horizontal offset is 0.01 m or shorter.
  [[nodiscard]] static std::optional<float> facing_yaw(const Vec3& eye, const Vec3& target);
  // Vectors and sizes in the diagnostic lines: "(x, y, z)" with two
  // decimals, and "WxH" in whole pixels.
  [[nodiscard]] static std::string vector_text(const Vec3& v);
  [[nodiscard]] static std::string size_text(const Vec2i& size);

  // Set before the launcher enters the tree; the audio server's otherwise.
  std::unique_ptr<AudioOutputs> outputs;
  // The XR interface it starts in XR mode, by name.
  std::string xr_interface = "OpenXR";

  // ---- State ---------------------------------------------------------------------
  bool flat() const { return flat_; }
  const std::string& room_id() const { return room_id_; }
  Node3D* room() const { return room_.get(); }
  ConservatoryPortal* portal() const;
  Camera* camera() const;
  XROrigin* origin() const { return origin_.get(); }
  bool examining() const { return examining_; }
  float inspect_clock() const { return inspect_clock_; }
  bool set_up() const { return set_up_; }

  // Loads a room by id (the launcher's key handling calls it).
  void load_room(const std::string& id);

 protected:
  void _ready() override;
  void _process(double delta) override;

 private:
  void setup();
  void quiet_singletons();
  bool start_xr();
  void cap_xr_render_target(const Vec2i& native);
  void select_audio_output();
  void on_focused();
  void place_viewer();
  void show_missing();
  void inspect(float delta);
  void report_perf(double delta);
  void fail(const std::string& message, int status);

  bool set_up_ = false;
  bool failed_ = false;
  bool flat_ = true;
  std::string room_id_ = "conservatory";
  XRInterface* xr_ = nullptr;
  Ref<XROrigin> origin_;
  Ref<Camera> flat_camera_;
  Ref<Camera> head_camera_;
  Ref<WorldEnvironment> world_env_;
  Ref<Node3D> room_;
  Ref<Node3D> portal_node_;
  // Before the viewer while the room shown lacks files: which, and where.
  Ref<TextLabel> missing_label_;
  // Flat inspection.
  bool examining_ = false;
  float inspect_clock_ = 0.0f;
  bool f_was_down_ = false;
  Transform3D start_view_;
  float start_fov_ = 46.0f;
  // Reports.
  double audio_timer_ = 0.0;
  double perf_timer_ = 0.0;
  int frame_count_ = 0;
  double frame_time_ = 0.0;
};

}  // namespace orv::shell
