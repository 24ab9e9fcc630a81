#pragma once

// The developer's player of the living-scale flight on a PC headset: its
// own program, without the shell, the room or the microscope. It builds the
// flight's world and score and a small rig, levels the flight to the
// wearer's gaze and plays the 1,056 frames with a pinch tap and hold,
// controller buttons, the thumbstick and a command file that other local
// programs write. Lines start "V22".
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/math/transform.h"

namespace orv {
class MeshInstance;
class Node3D;
class StandardMaterial;
class TextLabel;
class XRActionMap;
class XRCamera;
class XRController;
class XRInterface;
class XROrigin;
}  // namespace orv

namespace orv::shell {

class FlightScore;
class LivingScaleWorld;

// Where the command file lives: "$XDG_RUNTIME_DIR/v11_vr_cmd" when that
// folder is ours alone, else the file in "<temp>/orvane-flight-<uid>",
// made 0700 when missing. A folder of another owner or open to others is
// refused (`why` says which).
struct CommandFilePlace {
  std::string path;
  std::string why;
};
CommandFilePlace command_file_place(const std::optional<std::string>& runtime_dir, const std::string& temp_dir);

// The claimed file's words, or nothing when it could not be claimed or was
// refused (a link, not a regular file, over 256 bytes: deleted unread with
// one line on standard error).
std::optional<std::vector<std::string>> claim_command_file(const std::string& path, long pid);

class FlightPlayer : public Node {
 public:
  static constexpr const char* COMMAND_FILE = "v11_vr_cmd";
  static constexpr std::size_t MAX_COMMAND_BYTES = 256;
  static constexpr double MAX_VISIBLE_FRAMES_PER_SECOND = 36.0;
  static constexpr double VR_SCALING_3D_SCALE = 0.76;
  static constexpr double VR_TARGET_REFRESH_HZ = 90.0;
  static constexpr std::array<const char*, 2> HANDS = {"/user/hand_tracker/left", "/user/hand_tracker/right"};
  static constexpr double STICK_DEADZONE = 0.18;
  static constexpr double COUNTDOWN_S = 2.0;
  static constexpr double SLOW_FACTOR = 0.35;
  static constexpr double TURN_RATE = 3.0;
  static constexpr double SEEK_FADE_S = 0.36;
  static constexpr double BUTTON_COOLDOWN_S = 0.24;
  static constexpr double POLL_S = 0.1;
  static constexpr std::int64_t SAMPLE_GAP_US = 100'000;
  static constexpr std::int64_t TAP_US = 650'000;
  static constexpr double OPEN_GAP = 0.041;
  static constexpr double PINCHED_GAP = 0.025;
  static constexpr int MEASURED_FRAMES = 120;
  static constexpr double NONE = -1.0;

  FlightPlayer();
  ~FlightPlayer() override;

  // ---- Pure parts --------------------------------------------------------
  // 90 Hz when listed, else the highest rate below it, else the lowest
  // above it; 0 for none. Rates that are not finite or not positive count
  // for nothing.
  [[nodiscard]] static double choose_refresh_rate(const std::vector<float>& rates);
  // "samples=0", else "samples=%d p50=%.3f p95=%.3f p99=%.3f max=%.3f".
  [[nodiscard]] static std::string gpu_text(std::vector<double> samples);
  // `V22_VR_SCALE`: a number clamped to 0.5 ... 1.0, else 0.76.
  [[nodiscard]] static double render_scale_from(const std::optional<std::string>& value);
  // The gap between the tips when held raised in front of the head, else -1.
  [[nodiscard]] static double raised_gap(const Transform3D& head, const Vec3& thumb, const Vec3& index);
  // Whether the profile's "grip_click" of that side is bound only to the
  // squeeze click.
  [[nodiscard]] static bool digital_grip(const XRActionMap& map, const std::string& profile, const std::string& side);
  // A 2D size as "WxH".
  [[nodiscard]] static std::string size_text(const Vec2i& size);

  // ---- Set before the player enters the tree -----------------------------
  // The monotonic clock in microseconds; the tree's clock when unset.
  std::function<std::int64_t()> clock_us;
  // Called once the world is built, before the flight or the self-check
  // reads it (tests change what it made there).
  std::function<void(LivingScaleWorld&)> on_world_built;
  // The command file; the place `command_file_place` gives when empty.
  std::string command_path;
  // The restart hold (a test shortens it to show the self-check fails).
  std::int64_t hold_restart_us = 2'000'000;
  std::string xr_interface = "OpenXR";

  // ---- Transport ---------------------------------------------------------
  void advance(double delta, double stick);
  void set_paused(bool value);
  void toggle_or_replay();
  void restart();
  void reverse();
  void toggle_slow() { slow = !slow; }
  void jump(double target, bool resume = false);
  void fade_step(double delta);
  double fade_alpha() const;
  bool seeking() const { return seek_target >= 0.0; }

  // ---- Recogniser ----------------------------------------------------------
  void pinch_poll(std::int64_t now, bool focused, double stick);
  void pinch_update(std::int64_t now, double left, double right);
  void pinch_clear();
  double pinch_gap(int hand, const Transform3D& head_raw) const;
  void recentre();

  // ---- Controllers and the command file --------------------------------------
  // A controller's button press, with the focus and profile tests.
  void button(const std::string& action, const std::string& side);
  // The action past those tests.
  void controller_action(const std::string& action, const std::string& side);
  void dispatch(const std::vector<std::string>& words);
  void poll_command_file();

  // ---- Frames ------------------------------------------------------------
  bool try_calibrate();
  // The per-frame step with the engine's frame delta.
  void step(double delta);
  void measure_frame(double gpu_ms);

  // Runs the self-check groups up to the finale's teardown, which goes on
  // over the next frames; `check_done` then holds the outcome.
  bool run_self_check();
  std::optional<bool> check_done;
  // The group the self-check is in, or ended in: "playback", "gestures",
  // "interrupted tap", "head-tracking loss", "refresh selection", "finale
  // teardown".
  std::string check_group;

  // ---- State (read by tests and the self-check) ----------------------------
  double frame = 0.0;
  double extra_time = 0.0;
  double thermal_time = 0.0;
  bool paused = true;
  double direction = 1.0;
  double velocity = 1.0;
  double speed = 1.0;
  bool slow = false;
  bool calibrated = false;
  bool active = false;
  double countdown = COUNTDOWN_S;
  double button_cooldown = 0.0;
  bool armed = false;
  std::int64_t hold_start = -1;
  std::int64_t last_sample = -1;
  bool continuous = false;
  std::int64_t last_frame_time = -1;
  double seek_target = NONE;
  double seek_progress = 0.0;
  bool seek_resume = false;
  double mailbox_timer = 0.0;
  bool thermal_started = false;
  std::int64_t thermal_start = 0;
  // Whether the score was last told forward playback.
  bool score_forward = false;
  double refresh_hz = 0.0;
  double scale_3d = VR_SCALING_3D_SCALE;
  // The measurement window.
  std::int64_t window_start = 0;
  double window_frame = 0.0;
  int drawn_frames = 0;
  std::vector<double> gpu_samples;

  LivingScaleWorld* world() const;
  FlightScore* score() const;
  Node3D* flight_node() const;
  XROrigin* origin() const;
  XRCamera* camera() const;
  TextLabel* prompt() const;
  TextLabel* restart_prompt() const;
  MeshInstance* fade_quad() const;
  double restart_opacity() const;
  bool restart_prompt_shown() const;
  XRInterface* xr() const { return xr_; }

 protected:
  void _ready() override;
  void _process(double delta) override;

 private:
  void start();
  bool start_xr();
  void make_rig();
  void subscribe();
  void request_refresh();
  void end(int status);
  void fail(const std::string& line, int status);
  void follow_score();
  void set_restart_opacity(double opacity);
  std::int64_t now_us() const;
  bool session_focused() const;
  bool check_finale_before_free();
  bool check_finale_after_free();
  void finish_check(bool ok);

  XRInterface* xr_ = nullptr;
  bool check_mode_ = false;
  bool ended_ = false;
  bool command_file_refused_ = false;
  Ref<LivingScaleWorld> world_;
  Ref<FlightScore> score_;
  Ref<Node3D> flight_;
  Ref<XROrigin> origin_;
  Ref<XRCamera> camera_;
  Ref<XRController> controllers_[2];
  Ref<TextLabel> prompt_;
  Ref<TextLabel> restart_prompt_;
  Ref<MeshInstance> fade_;
  std::shared_ptr<StandardMaterial> fade_material_;
  // The finale's teardown, waiting for the freed node to go.
  bool awaiting_free_ = false;
  int frames_waited_ = 0;
  std::vector<std::pair<std::string, std::weak_ptr<void>>> held_;
  std::vector<std::pair<std::string, Ref<Node>>> held_nodes_;
};

}  // namespace orv::shell
