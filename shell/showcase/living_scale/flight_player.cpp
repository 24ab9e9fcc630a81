/*
 * Plays the flight in a headset: it starts OpenXR, builds the world, the score and the viewer's
 * rig, then moves one number, `frame`, along the journey and has the world drawn for it. Sticks,
 * buttons, raised pinches and a small command file all end in the same few transport methods,
 * which change `frame`, `velocity`, `paused` or a running seek. Each step checks the session,
 * calibrates if needed, reads the input, advances, and hands the sampled pose to the world, in
 * that order. A `last_frame_time` below zero means time was interrupted, so the next step counts
 * no elapsed time. With `--check-script` no headset is started, and a self check runs in place of
 * the flight.
 */
#include "shell/showcase/living_scale/flight_player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/os.h"
#include "engine/core/scene_tree.h"
#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/math/basis.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_action_map.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_controller.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/living_scale/flight_score.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/pdb_kit.h"

namespace orv::shell {

namespace {

// The upper end of `frame`; positions on the journey run from 0 to this value, both included.
constexpr double kTotal = LivingJourney::TOTAL_FRAMES;
// A joint must be both valid and tracked, so a position that is merely estimated does not count
// for a pinch.
constexpr std::uint32_t kPositionFlags = kJointPositionValid | kJointPositionTracked;

// Text of nothing but white space gives an empty string, since `a` then reaches `b`.
std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The whole word must be one finite number: "0.5x" stops short of the end and is refused, and
// "1e999" overflows to infinity and is refused too.
std::optional<double> number(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(word.c_str(), &end);
  if (end != word.c_str() + word.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Lands on `to` exactly once it is within one step. `advance` relies on this when it compares
// `velocity` with 1.0 by equality.
double move_toward(double from, double to, double step) {
  if (std::fabs(to - from) <= step) return to;
  return from + (to > from ? step : -step);
}

// A folder is ours alone when it is a real folder of this user that no one
// else may enter.
std::string foreign_folder(const std::string& dir) {
  // lstat looks at the name itself, so a symbolic link to a folder is reported as "not a folder".
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return "missing";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != ::geteuid()) return "another owner";
  // Any permission bit for group or others refuses the folder: mode 0750 leaves 050 after the
  // mask, mode 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return "open to others";
  return "";
}

}  // namespace

// Prefers the runtime folder and otherwise makes one per user under the temporary folder. A
// runtime folder that is given but fails the check is not replaced by the temporary one: the path
// comes back empty with the reason in `why`.
CommandFilePlace command_file_place(const std::optional<std::string>& runtime_dir, const std::string& temp_dir) {
  const std::string runtime = runtime_dir ? trimmed(*runtime_dir) : "";
  std::string dir;
  if (!runtime.empty()) {
    dir = runtime;
  } else {
    dir = (temp_dir.empty() ? std::string("/tmp") : temp_dir) + "/orvane-flight-" + std::to_string(::geteuid());
    // A folder left by an earlier run is fine here, because its owner and mode are checked below
    // whether or not it was just made.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {"", dir + ": cannot be made"};
  }
  const std::string why = foreign_folder(dir);
  if (!why.empty()) return {"", dir + ": " + why};
  return {dir + "/" + FlightPlayer::COMMAND_FILE, ""};
}

// No value means there was nothing to take or the file was refused; an empty list means a file was
// taken but held no words. On a player polling an absent file, the failed rename is the ordinary
// way out and prints nothing.
std::optional<std::vector<std::string>> claim_command_file(const std::string& path, long pid) {
  if (path.empty()) return std::nullopt;
  const std::string claimed = path + "." + std::to_string(pid);
  // The rename is the claim: of two players only one can take the file.
  if (std::rename(path.c_str(), claimed.c_str()) != 0) return std::nullopt;
  // Removes the claimed file before reporting it, so a refused file is not left behind under the
  // claimed name.
  const auto refuse = [&](const char* why) -> std::optional<std::vector<std::string>> {
    (void)::unlink(claimed.c_str());
    std::fprintf(stderr, "V22 command file refused (%s): %s\n", why, claimed.c_str());
    std::fflush(stderr);
    return std::nullopt;
  };
  // No link is followed and a FIFO never blocks the frame.
  const int fd = ::open(claimed.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(errno == ELOOP ? "a link" : "unreadable");
  struct stat st {};
  // Asked of the open descriptor and not of the path, so the answer is about the very file that is
  // read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse("not a regular file");
  }
  if (st.st_size > static_cast<off_t>(FlightPlayer::MAX_COMMAND_BYTES)) {
    ::close(fd);
    return refuse("too large");
  }
  // One byte more than the limit, so a file that grew after fstat still shows itself: reading that
  // extra byte makes `got` exceed the limit.
  std::string text(FlightPlayer::MAX_COMMAND_BYTES + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > FlightPlayer::MAX_COMMAND_BYTES) return refuse("too large");
  text.resize(got);
  (void)::unlink(claimed.c_str());
  std::vector<std::string> words;
  std::string body = trimmed(text);
  std::size_t at = 0;
  // Splits at single spaces and drops empty pieces, so "speed  0.5" with two spaces gives "speed"
  // and "0.5". Only a space separates words; a line break in the middle stays inside its word.
  while (at <= body.size()) {
    const std::size_t space = body.find(' ', at);
    const std::size_t stop = space == std::string::npos ? body.size() : space;
    if (stop > at) words.push_back(body.substr(at, stop - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return words;
}

// ---- Pure parts -----------------------------------------------------------------------

double FlightPlayer::choose_refresh_rate(const std::vector<float>& rates) {
  // A rate within 0.001 Hz of the target wins at once. Failing that, the highest rate below the
  // target is taken, then the lowest one above it, and 0 when the list holds no usable rate. Order
  // and duplicates in the list do not matter.
  double below = 0.0, above = 0.0;
  for (float r : rates) {
    const double hz = r;
    if (!std::isfinite(hz) || hz <= 0.0) continue;
    if (std::fabs(hz - VR_TARGET_REFRESH_HZ) <= 1e-3) return hz;
    if (hz < VR_TARGET_REFRESH_HZ) below = std::max(below, hz);
    else if (above == 0.0 || hz < above) above = hz;
  }
  return below > 0.0 ? below : above;
}

// Takes its samples by value because it sorts them. A percentile is the nearest sample, without
// interpolation: of 100 samples the last index is 99, so p50 reads index 50 (49.5 rounded away
// from zero), p95 index 94 and p99 index 98.
std::string FlightPlayer::gpu_text(std::vector<double> samples) {
  if (samples.empty()) return "samples=0";
  std::sort(samples.begin(), samples.end());
  const std::size_t last = samples.size() - 1;
  const auto at = [&](double f) { return samples[static_cast<std::size_t>(std::lround(f * double(last)))]; };
  char buf[160];
  std::snprintf(buf, sizeof buf, "samples=%zu p50=%.3f p95=%.3f p99=%.3f max=%.3f", samples.size(), at(0.5), at(0.95),
                at(0.99), samples[last]);
  return buf;
}

// An unset or unreadable value gives the default, while a readable one outside 0.5 to 1.0 is
// pulled to the nearer end, so "2" gives 1.0.
double FlightPlayer::render_scale_from(const std::optional<std::string>& value) {
  if (!value) return VR_SCALING_3D_SCALE;
  const std::optional<double> v = number(trimmed(*value));
  return v ? std::clamp(*v, 0.5, 1.0) : VR_SCALING_3D_SCALE;
}

// The distance between thumb and index tips, or NONE when the hand is not held up in front of the
// viewer. The tests use the midpoint of the two tips, relative to the head.
double FlightPlayer::raised_gap(const Transform3D& head, const Vec3& thumb, const Vec3& index) {
  if (!finite(head.origin) || !finite(thumb) || !finite(index) || !finite(head.basis[2])) return NONE;
  Vec3 forward = -head.basis[2];
  // The head's pitch is dropped, so nodding does not change what counts as in front.
  forward.y = 0.0f;
  const double len2 = double(forward.x) * forward.x + double(forward.z) * forward.z;
  // Looking almost straight up or down leaves no usable heading (a horizontal length under 0.01).
  // The negated test also catches NaN.
  if (!(len2 >= 0.0001)) return NONE;
  forward /= float(std::sqrt(len2));
  const Vec3 d = (thumb + index) * 0.5f - head.origin;
  // Three limits make a raised hand: no more than 0.42 below the head, within 0.85 of it
  // horizontally, and more than 0.15 ahead. A hand resting in the lap is meant to fall outside
  // them.
  if (d.y < -0.42f) return NONE;
  if (std::sqrt(double(d.x) * d.x + double(d.z) * d.z) > 0.85) return NONE;
  if (glm::dot(d, forward) <= 0.15f) return NONE;
  return glm::length(thumb - index);
}

// True when the profile binds this side's grip to the squeeze click and to nothing else. One other
// path on the same side is enough to refuse, and so is having no binding there; paths of the other
// hand are skipped.
bool FlightPlayer::digital_grip(const XRActionMap& map, const std::string& profile, const std::string& side) {
  if (!map.find_profile(profile)) return false;
  const std::string prefix = "/user/hand/" + side + "/input/";
  int bound = 0;
  for (const std::string& path : map.binding_paths(profile, "grip_click")) {
    if (path.rfind(prefix, 0) != 0) continue;
    if (path != prefix + "squeeze/click") return false;
    ++bound;
  }
  return bound > 0;
}

std::string FlightPlayer::size_text(const Vec2i& size) { return std::to_string(size.x) + "x" + std::to_string(size.y); }

// ---- Life -------------------------------------------------------------------------------

FlightPlayer::FlightPlayer() : Node("V10LivingScaleVr") {}

FlightPlayer::~FlightPlayer() = default;

// The nodes belong to the tree, which takes them over in add_child. The members refer to them, so
// callers here test the pointer before use where the node may be absent.
LivingScaleWorld* FlightPlayer::world() const { return world_.get(); }
FlightScore* FlightPlayer::score() const { return score_.get(); }
Node3D* FlightPlayer::flight_node() const { return flight_.get(); }
XROrigin* FlightPlayer::origin() const { return origin_.get(); }
XRCamera* FlightPlayer::camera() const { return camera_.get(); }
TextLabel* FlightPlayer::prompt() const { return prompt_.get(); }
TextLabel* FlightPlayer::restart_prompt() const { return restart_prompt_.get(); }
MeshInstance* FlightPlayer::fade_quad() const { return fade_.get(); }

double FlightPlayer::restart_opacity() const {
  TextLabel* l = restart_prompt_.get();
  return l ? double(l->modulate().a) : 0.0;
}

bool FlightPlayer::restart_prompt_shown() const {
  TextLabel* l = restart_prompt_.get();
  return l && l->is_visible();
}

// Microseconds from the replaceable clock if one is set, otherwise from the tree, and 0 outside a
// tree. All timing of steps, holds and measurements goes through here, so a check can drive it.
std::int64_t FlightPlayer::now_us() const {
  if (clock_us) return clock_us();
  return tree() ? tree()->now_us() : 0;
}

bool FlightPlayer::session_focused() const { return xr_ && xr_->session_state() == SessionState::Focused; }

void FlightPlayer::_ready() {
  // The start waits for the main loop, as a main-loop script's would.
  call_deferred([this] { start(); });
}

// The first call decides the exit status; later ones do nothing. Clearing `active` also stops
// `step` and `measure_frame` for whatever frames still run before the tree quits.
void FlightPlayer::end(int status) {
  if (ended_) return;
  ended_ = true;
  active = false;
  if (FlightScore* s = score_.get()) s->silence();
  if (tree()) tree()->quit(status);
}

void FlightPlayer::fail(const std::string& line, int status) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  end(status);
}

// The order matters: the headset comes first, then the world, then the rig, and `active` is set
// last, so `step` returns at once until everything it uses is there.
void FlightPlayer::start() {
  const std::vector<std::string>& args = tree()->os().user_args();
  check_mode_ = std::find(args.begin(), args.end(), "--check-script") != args.end();
  if (!check_mode_ && !start_xr()) return;
  auto made = std::make_unique<LivingScaleWorld>(tree()->paths());
  world_ = tree()->root()->add_child(std::move(made));
  // Counted before build(), so an incomplete kit ends the player with an explanation and no build
  // is attempted on it.
  if (world_->kit.mesh_count() != Kit::ASSET_COUNT) {
    fail("V22 could not load all 19 PDB meshes. Build the target orvane_sample_package (it writes the kit into "
         "the built package's showcase/living_scale/assets), or set ORVANE_PACKAGE_DIR to a package that holds "
         "them (now " + tree()->paths().package_dir() + "), and start the player again.",
         1);
    return;
  }
  world_->thermal_fps = 90.0;
  world_->build();
  if (on_world_built) on_world_built(*world_);
  score_ = tree()->root()->add_child(std::make_unique<FlightScore>());
  make_rig();
  if (check_mode_) {
    // What the check stands on: each machine the world made, by name.
    for (LivingScaleMachine* m : world_->machines())
      std::fprintf(stderr, "V22 machine %s %s\n", m->node()->name().c_str(), m->built() ? "built" : "unbuilt");
    std::fflush(stderr);
    const bool ok = run_self_check();
    // A passed check may still be waiting for the world's finale to be freed; `_process` then
    // finishes it. A failed check does not wait.
    if (!ok || !awaiting_free_) finish_check(ok);
    return;
  }
  subscribe();
  thermal_started = true;
  thermal_start = now_us();
  active = true;
  set_process(true);
}

// On failure `xr_` is null and the player has already been ended, so the caller has nothing left
// to do but return.
bool FlightPlayer::start_xr() {
  XRServer* server = XRServer::of(*tree());
  xr_ = server ? server->find_interface(xr_interface) : nullptr;
  if (!xr_ || (!xr_->is_initialized() && xr_->initialize() != Error::Ok)) {
    xr_ = nullptr;
    // Our own way to pick a runtime is the loader's variable.
    fail("V22_OPENXR_UNAVAILABLE. Start the headset's OpenXR runtime, or name one with XR_RUNTIME_JSON, and start "
         "the player again.",
         1);
    return false;
  }
  server->set_primary_interface(xr_);
  scale_3d = render_scale_from(tree()->os().env("V22_VR_SCALE"));
  (void)xr_->set_environment_blend_mode(EnvironmentBlendMode::Opaque);
  request_refresh();
  // The headset paces the flight; a window swap waiting on the desktop's
  // vertical sync as well would cost it frames.
  if (gl::GlRenderBackend* gl = gl::backend_of(*tree())) gl->set_swap_interval(0);
  if (Viewport* vp = Viewport::of(tree()->root())) {
    vp->set_transparent_background(false);
    vp->set_use_xr(true);
    vp->scaling_3d_mode = Viewport::Scaling3DMode::Bilinear;
    vp->scaling_3d_scale = float(scale_3d);
    // Two samples a pixel and no other smoothing: our renderer has no
    // temporal antialiasing, so leaving it off asks for nothing more.
    (void)vp->set_msaa(2);
    vp->screen_space_aa = Viewport::ScreenSpaceAA::Disabled;
    vp->set_measure_render_time(true);
  }
  return true;
}

// Asked at startup and again whenever a session begins. With no usable rate offered, the runtime's
// own choice stands.
void FlightPlayer::request_refresh() {
  if (!xr_) return;
  const double hz = choose_refresh_rate(xr_->available_display_refresh_rates());
  if (hz > 0.0) (void)xr_->set_display_refresh_rate(float(hz));
}

// Builds flight node, tracking origin and camera as a chain: the flight node carries the journey's
// direction, the origin carries the calibration, and the camera hangs below both. The labels and
// the fade hang on the camera, so they stay put in the viewer's sight.
void FlightPlayer::make_rig() {
  Node* root = tree()->root();
  flight_ = root->add_child(std::make_unique<Node3D>("AuthoredFlight"));
  origin_ = flight_->add_child(std::make_unique<XROrigin>("LevelTrackingOrigin"));
  auto cam = std::make_unique<XRCamera>("XRCamera3D");
  (void)cam->set_near_far(0.03f, 25000.0f);
  camera_ = origin_->add_child(std::move(cam));
  camera_->make_current();
  const char* trackers[2] = {"left_hand", "right_hand"};
  const char* sides[2] = {"left", "right"};
  for (int i = 0; i < 2; ++i) {
    controllers_[i] = origin_->add_child(std::make_unique<XRController>(std::string(trackers[i]), trackers[i]));
    const std::string side = sides[i];
    controllers_[i]->button_pressed.connect(this, [this, side](const std::string& action) { button(action, side); });
  }
  const auto label = [&](const char* name, const char* text, int size, const Vec3& at) {
    auto l = std::make_unique<TextLabel>(name);
    l->set_text(text);
    l->set_font_size(size);
    l->set_pixel_size(0.00076f);
    l->set_no_depth_test(true);
    l->set_position(at);
    return camera_->add_child(std::move(l));
  };
  prompt_ = label("Prompt", "Look ahead to align the journey", 40, Vec3(0.0f, -0.28f, -1.0f));
  restart_prompt_ = label("RestartPrompt", "Hold both hands to restart...", 36, Vec3(0.0f, -0.36f, -1.0f));
  restart_prompt_->set_outline_size(0);
  set_restart_opacity(0.0);
  fade_material_ = std::make_shared<StandardMaterial>();
  fade_material_->shading = ShadingMode::Unshaded;
  fade_material_->transparency = Transparency::Alpha;
  fade_material_->no_depth_test = true;
  fade_material_->albedo_color = Color(0.0f, 0.0f, 0.0f, 0.0f);
  // Together with the disabled depth test, the high priority puts the black quad over the scene's
  // transparent surfaces.
  fade_material_->set_render_priority(127);
  auto quad = std::make_unique<MeshInstance>("SeekFade");
  quad->set_mesh(primitives::quad(primitives::QuadShape{Vec2(0.8f, 0.8f)}, fade_material_));
  quad->set_cast_shadow(ShadowCasting::Off);
  // Beyond the near plane at 0.03 and close enough to fill the sight: half of 0.8 at a distance of
  // 0.12 reaches about 73 degrees to each side.
  quad->set_position(Vec3(0.0f, 0.0f, -0.12f));
  quad->hide();
  fade_ = camera_->add_child(std::move(quad));
}

// Without an XR interface only the frame measurement is connected. A stopping session is a clean
// end with status 0, unlike the lost session handled in `step`.
void FlightPlayer::subscribe() {
  if (Viewport* vp = Viewport::of(tree()->root())) {
    vp->frame_drawn.connect(this, [this, vp] { measure_frame(vp->render_gpu_ms()); });
  }
  if (!xr_) return;
  xr_->session_begun.connect(this, [this] { request_refresh(); });
  xr_->session_stopping.connect(this, [this] { end(0); });
  xr_->session_visible.connect(this, [this] { pinch_clear(); });
  xr_->pose_recentered.connect(this, [this] { recentre(); });
  if (XRServer* server = XRServer::of(*tree())) server->reference_frame_changed.connect(this, [this] { pinch_clear(); });
}

// While a check awaits the freed finale, frames are counted here and the flight does not step. The
// wait is over when the finale is gone, or at the second frame at the latest, and the result then
// decides the exit.
void FlightPlayer::_process(double delta) {
  if (awaiting_free_) {
    // The freed finale goes at the end of a frame: one frame, one more
    // while it still stands.
    ++frames_waited_;
    if (world_ && world_->_quantum && frames_waited_ < 2) return;
    awaiting_free_ = false;
    finish_check(check_finale_after_free());
    return;
  }
  step(delta);
}

// Silences the score first and leaves some time before quitting. The timer keeps running in a
// paused tree, so the result is reported in that case as well.
void FlightPlayer::finish_check(bool ok) {
  check_done = ok;
  if (FlightScore* s = score_.get()) s->silence();
  TimerOptions always;
  always.process_mode = ProcessMode::Always;
  (void)tree()->create_timer(150.0, this, always, [this, ok](Timer*) {
    if (ok) {
      std::printf("V22_VR_SCRIPT_OK\n");
      std::fflush(stdout);
      end(0);
    } else {
      fail("V22_VR_SCRIPT_FAIL", 1);
    }
  });
}

// ---- Frames ------------------------------------------------------------------------------

bool FlightPlayer::try_calibrate() {
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  auto* head = server ? server->tracker_as<XRPositionalTracker>("head") : nullptr;
  const XRPose* pose = head ? head->pose("default") : nullptr;
  if (!pose || !pose->has_tracking_data()) return false;
  const Transform3D h = pose->adjusted_transform();
  const Vec3 forward = -h.basis[2];
  // Within about 10 degrees of straight up or down the heading would be mostly noise, so no
  // calibration is taken from it.
  if (std::sqrt(double(forward.x) * forward.x + double(forward.z) * forward.z) < 0.18) return false;
  // Worked through: a head at (1, 1.6, 2) looking along -X has a yaw of 90 degrees. Turning by -90
  // makes it look along -Z and moves the head to (-2, 1.6, 1), so the origin is placed at (2,
  // -1.6, -1) and the two cancel.
  const float yaw = std::atan2(-forward.x, -forward.z);
  const Basis level = Basis::from_axis_angle(Vec3(0, 1, 0), -yaw);
  if (XROrigin* o = origin_.get()) o->set_transform(Transform3D(level, -(level * h.origin)));
  calibrated = true;
  if (countdown >= 0.0 && prompt_) {
    prompt_->set_text("Starting in 2 seconds\nTap both raised pinches / Trigger / A to play or pause");
  }
  std::printf("V22_VR_READY eye_size=%s refresh_hz=%.2f scale_3d=%.2f\n",
              size_text(xr_ ? xr_->render_target_size() : Vec2i(0)).c_str(),
              xr_ ? double(xr_->display_refresh_rate()) : 0.0, scale_3d);
  std::fflush(stdout);
  return true;
}

// The next step with a visible session calibrates afresh. The place in the flight and the play
// state are kept.
void FlightPlayer::recentre() {
  calibrated = false;
  pinch_clear();
}

// The command file is polled before the session is looked at, so "quit" or "pause" works even
// while the headset shows something else. A command may end the player, hence the second test of
// `ended_`.
void FlightPlayer::step(double delta) {
  if (!active || ended_) return;
  mailbox_timer += delta;
  if (mailbox_timer >= POLL_S) {
    mailbox_timer = 0.0;
    poll_command_file();
    if (ended_) return;
  }
  const SessionState state = xr_ ? xr_->session_state() : SessionState::Unknown;
  if (state == SessionState::Exiting) {
    end(0);
    return;
  }
  if (state == SessionState::LossPending) {
    // A lost session is no clean end: the developer's script must see it.
    std::fprintf(stderr, "V22_XR_SESSION_LOST\n");
    std::fflush(stderr);
    end(1);
    return;
  }
  // Forgetting the last frame time keeps the hidden stretch out of the flight: on return the first
  // `dt` is 0 and the journey goes on from where it stood.
  if (state != SessionState::Visible && state != SessionState::Focused) {
    if (FlightScore* s = score_.get()) s->silence();
    score_forward = false;
    last_frame_time = -1;
    pinch_clear();
    return;
  }
  if (!calibrated) {
    last_frame_time = -1;
    pinch_clear();
    if (!try_calibrate()) return;
  }
  const std::int64_t now = now_us();
  // Measured from the start and not summed from steps, so this clock also covers pauses and hidden
  // stretches.
  thermal_time = double(now - thermal_start) / 1e6;
  double dt = 0.0;
  if (last_frame_time >= 0) {
    dt = double(now - last_frame_time) / 1e6;
  } else {
    // A measurement window must not span an interruption, or its rates would come out too low.
    window_start = now;
    window_frame = frame;
    drawn_frames = 0;
    gpu_samples.clear();
  }
  last_frame_time = now;
  button_cooldown = std::max(0.0, button_cooldown - dt);
  double stick = 0.0;
  if (state == SessionState::Focused) {
    const double l = controllers_[0] ? controllers_[0]->get_vector2("primary").y : 0.0;
    const double r = controllers_[1] ? controllers_[1]->get_vector2("primary").y : 0.0;
    // The stick pushed further wins, whichever its direction; on a tie the left one is used.
    stick = std::fabs(r) > std::fabs(l) ? r : l;
  }
  // Before `advance`, so a tap or a completed hold already counts in this frame.
  pinch_poll(now, state == SessionState::Focused, stick);
  advance(dt, stick);
  const LivingJourney::Sample pose = world_->journey.sample_public(frame);
  const Vec3 f = pose.forward();
  // The flight node is turned but stays at the origin; the position along the journey reaches the
  // world through `pose`. The head is read after the turn, so it matches the new orientation.
  if (Node3D* n = flight_.get()) n->set_transform(Transform3D(Basis::looking_at(f, Vec3(0, 1, 0)), Vec3(0.0f)));
  const Vec3 head = camera_ ? camera_->global_position() : Vec3(0.0f);
  world_->apply_frame(frame, head, extra_time, thermal_time, pose);
}

// Prints one line per MEASURED_FRAMES drawn frames. A frame without a GPU time still counts as
// drawn but adds no sample, so the line's sample count may be lower. `frame_rate` is in flight
// frames per second and is negative when flying backwards.
void FlightPlayer::measure_frame(double gpu_ms) {
  if (!active || !calibrated || last_frame_time < 0) return;
  if (gpu_ms > 0.0) gpu_samples.push_back(gpu_ms);
  if (++drawn_frames < MEASURED_FRAMES) return;
  const std::int64_t now = now_us();
  const double elapsed = std::max(0.000001, double(now - window_start) / 1e6);
  std::printf(
      "V22_STEREO_GPU_MS frame=%.2f speed=%.3f slow=%.2f paused=%s frame_rate=%.2f render_fps=%.2f eye_size=%s "
      "refresh_hz=%.2f scale_3d=%.2f %s\n",
      frame, speed, slow ? SLOW_FACTOR : 1.0, paused ? "true" : "false", (frame - window_frame) / elapsed,
      double(MEASURED_FRAMES) / elapsed, size_text(xr_ ? xr_->render_target_size() : Vec2i(0)).c_str(),
      xr_ ? double(xr_->display_refresh_rate()) : 0.0, scale_3d, gpu_text(gpu_samples).c_str());
  std::fflush(stdout);
  window_start = now;
  window_frame = frame;
  drawn_frames = 0;
  gpu_samples.clear();
}

// ---- Transport -------------------------------------------------------------------------------

void FlightPlayer::advance(double delta, double stick) {
  // Three sources of motion exclude each other, in this order: a running seek, a deflected stick,
  // then normal play. A stick therefore scrubs while paused too, and ignores `speed` and `slow`.
  const double slow_factor = slow ? SLOW_FACTOR : 1.0;
  if (!thermal_started) thermal_time += delta;
  const bool deflected = std::fabs(stick) > STICK_DEADZONE;
  if (countdown >= 0.0) {
    if (deflected) {
      set_paused(true);
    } else {
      countdown -= delta;
      if (countdown <= 0.0) {
        // The time left over after the countdown is flown in the same step: with 0.01 s to go and
        // a step of 0.03 s, the flight starts with 0.02 s.
        delta = -countdown;
        set_paused(false);
      }
    }
  }
  if (seeking()) {
    fade_step(delta);
  } else if (deflected) {
    if (prompt_) prompt_->hide();
    frame = std::clamp(frame + stick * MAX_VISIBLE_FRAMES_PER_SECOND * delta, 0.0, kTotal);
    extra_time = 0.0;
  } else if (!paused) {
    // Changes of direction are ramped, and the distance is the exact area under the ramp. If
    // TURN_RATE times `delta` is 0.5, a velocity of -0.8 heading for -1 arrives after 0.4 of the
    // step, so the travel is -0.9 * 0.4 - 1 * 0.6 = -0.96 times `delta`.
    const double next = move_toward(velocity, direction, TURN_RATE * delta);
    const double turning = std::fabs(next - velocity) / TURN_RATE;
    const double travel = 0.5 * (velocity + next) * turning + next * (delta - turning);
    velocity = next;
    // Caps the visible motion per second whatever the speed setting, and makes a long step no
    // faster than a short one.
    const double cap = MAX_VISIBLE_FRAMES_PER_SECOND * delta;
    const double frames = std::clamp(travel * speed * slow_factor * LivingJourney::FPS, -cap, cap);
    const double before = frame;
    frame = std::clamp(frame + frames, 0.0, kTotal);
    // Time spent resting at the end of the flight. The step that arrives there still gives 0, and
    // playing away from the end resets it.
    extra_time = before == kTotal && frame == kTotal ? extra_time + delta : 0.0;
  }
  // The score is told to run forward just at the authored pace: full speed, forward, no ramp,
  // stick or seek.
  score_forward = !paused && !slow && !deflected && !seeking() && direction == 1.0 && velocity == 1.0 && speed == 1.0;
  follow_score();
}

void FlightPlayer::follow_score() {
  if (FlightScore* s = score_.get()) s->follow(frame, score_forward);
}

// Leaving a pause starts at full velocity in the current direction, while a call during play
// leaves a ramp running. Every call also cancels the countdown and hides the prompt.
void FlightPlayer::set_paused(bool value) {
  if (paused) velocity = direction;
  paused = value;
  countdown = -1.0;
  if (prompt_) prompt_->hide();
}

void FlightPlayer::toggle_or_replay() {
  // Within half a frame of the end it is flying towards, there is nothing left to play, so the
  // toggle starts the journey over. At the same place but heading away, it plays or pauses as
  // usual.
  if ((frame >= kTotal - 0.5 && direction == 1.0) || (frame <= 0.5 && direction == -1.0)) {
    restart();
  } else {
    set_paused(!paused);
  }
}

void FlightPlayer::restart() {
  direction = 1.0;
  velocity = 1.0;
  jump(0.0, true);
}

// The direction flips before the pause is lifted: from a pause the flight sets off at once the new
// way, and during play it ramps through zero.
void FlightPlayer::reverse() {
  direction = -direction;
  set_paused(false);
}

// Fades to black, moves `frame` in the dark and fades back in. Playback is paused meanwhile and
// resumes afterwards only if `resume` is set.
void FlightPlayer::jump(double target, bool resume) {
  pinch_clear();
  // Must be read before `seek_target` changes, since that would make every jump look like one
  // already running.
  const bool running = seeking();
  seek_target = std::clamp(target, 0.0, kTotal);
  seek_resume = resume;
  if (!running) {
    seek_progress = 0.0;
  } else if (seek_progress > 0.5) {
    // The picture was already coming back, so the fade is mirrored to go dark again without a
    // visible jump: progress 0.7 and 0.3 both give an alpha of 0.6.
    seek_progress = 1.0 - seek_progress;
  } else if (seek_progress == 0.5) {
    // Exactly at black `fade_step` will not cross the middle again, so the new target has to be
    // applied here.
    frame = seek_target;
    extra_time = 0.0;
  }
  set_paused(true);
  if (fade_) fade_->show();
  if (fade_material_) fade_material_->albedo_color.a = float(fade_alpha());
}

// A triangle over the progress: 0 at the start, 1 at 0.5, and 0 again at 1.
double FlightPlayer::fade_alpha() const {
  if (!seeking()) return 0.0;
  return std::clamp(1.0 - std::fabs(2.0 * seek_progress - 1.0), 0.0, 1.0);
}

void FlightPlayer::fade_step(double delta) {
  if (!seeking()) return;
  const double before = seek_progress;
  seek_progress += delta / SEEK_FADE_S;
  // The progress is held at exactly 0.5 for this step however long `delta` was, so the move falls
  // in a fully black frame: a step from 0.2 to 0.9 still stops in the middle.
  if (before < 0.5 && seek_progress >= 0.5) {
    seek_progress = 0.5;
    frame = seek_target;
    extra_time = 0.0;
  }
  if (fade_material_) fade_material_->albedo_color.a = float(fade_alpha());
  if (seek_progress >= 1.0) {
    // NONE as the target is what ends the seek.
    seek_target = NONE;
    seek_progress = 0.0;
    if (fade_) fade_->hide();
    if (fade_material_) fade_material_->albedo_color.a = 0.0f;
    if (seek_resume) {
      seek_resume = false;
      set_paused(false);
    }
  }
}

// ---- Recogniser ---------------------------------------------------------------------------------

void FlightPlayer::set_restart_opacity(double opacity) {
  TextLabel* l = restart_prompt_.get();
  if (!l) return;
  Color c = l->modulate();
  c.a = float(opacity);
  l->set_modulate(c);
  l->set_visible(opacity > 0.0);
}

// Forgets the gesture in progress. As `armed` is dropped too, both hands must be seen open before
// another pinch counts, so fingers still closed after a restart do not trigger a second one.
void FlightPlayer::pinch_clear() {
  last_sample = -1;
  hold_start = -1;
  continuous = false;
  armed = false;
  set_restart_opacity(0.0);
}

// The head transform must be in the same space as the joints, which is why `pinch_poll` passes the
// pose's plain transform and not the adjusted one used for calibration. Hand data that stems from
// a held controller gives NONE.
double FlightPlayer::pinch_gap(int hand, const Transform3D& head_raw) const {
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  auto* t = server ? server->tracker_as<XRHandTracker>(HANDS[static_cast<std::size_t>(hand)]) : nullptr;
  if (!t || !t->has_tracking_data() || t->source() == HandTrackingSource::Controller) return NONE;
  const XRJoint& thumb = t->joint(HandJoint::ThumbTip);
  const XRJoint& index = t->joint(HandJoint::IndexTip);
  if (!thumb.has(kPositionFlags) || !index.has(kPositionFlags)) return NONE;
  return raised_gap(head_raw, thumb.transform.origin, index.transform.origin);
}

// Pinches are dropped, not suspended, while the session lacks focus, a seek runs, a stick is in
// use or the head is untracked. A gesture cannot be carried across such a stretch.
void FlightPlayer::pinch_poll(std::int64_t now, bool focused, double stick) {
  if (!focused || seeking() || std::fabs(stick) > STICK_DEADZONE) {
    pinch_clear();
    return;
  }
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  auto* head = server ? server->tracker_as<XRPositionalTracker>("head") : nullptr;
  const XRPose* pose = head ? head->pose("default") : nullptr;
  if (!pose || !pose->has_tracking_data() || pose->confidence() == TrackingConfidence::None) {
    pinch_clear();
    return;
  }
  pinch_update(now, pinch_gap(0, pose->transform()), pinch_gap(1, pose->transform()));
}

// Two states, told apart by `hold_start`: waiting for a pinch, and following one. Both hands open
// arms it, both pinched then starts the hold, and the gaps between the two thresholds count as
// neither, so a trembling finger does not flicker between states.
void FlightPlayer::pinch_update(std::int64_t now, double left, double right) {
  if (!std::isfinite(left) || !std::isfinite(right) || left < 0.0 || right < 0.0) {
    pinch_clear();
    return;
  }
  // A hitch between samples must never complete a tap or a hold.
  if (last_sample >= 0 && now - last_sample > SAMPLE_GAP_US) pinch_clear();
  last_sample = now;
  const bool open = left >= OPEN_GAP && right >= OPEN_GAP;
  const bool pinched = left < PINCHED_GAP && right < PINCHED_GAP;
  if (hold_start < 0) {
    if (open) {
      armed = true;
    } else if (armed && pinched) {
      armed = false;
      // In the closing hold of the journey there is nothing to pause, so a pinch restarts at once
      // without waiting for a release.
      if (frame >= LivingJourney::HOLD_START) {
        restart();
      } else {
        hold_start = now;
        continuous = true;
      }
    }
    return;
  }
  // Once the pinch has slackened it may only end in a release. Closing the fingers again cancels
  // the gesture, so two short pinches cannot add up to one long hold.
  if (pinched && !continuous) {
    pinch_clear();
    return;
  }
  const std::int64_t held = now - hold_start;
  if (pinched) {
    if (held >= hold_restart_us) {
      restart();
    } else {
      // The hint appears only when the hold is clearly longer than a tap: nothing until 0.65 s, an
      // opacity of 0.325 at 0.75 s and the full 0.65 from 0.85 s.
      set_restart_opacity(0.65 * smoothstep(0.65, 0.85, double(held) / 1e6));
    }
    return;
  }
  continuous = false;
  set_restart_opacity(0.0);
  // One hand opening is enough for a release, but re-arming takes both. A release before TAP_US is
  // a tap; a later one, or fingers left half open that long, ends the gesture without an action.
  const bool released = left >= OPEN_GAP || right >= OPEN_GAP;
  if (released || held >= TAP_US) {
    hold_start = -1;
    armed = open;
    if (released && held < TAP_US) toggle_or_replay();
  }
}

// ---- Controllers and the command file -----------------------------------------------------------------

void FlightPlayer::button(const std::string& action, const std::string& side) {
  if (!active || !calibrated || !session_focused()) return;
  XRServer* server = XRServer::of(*tree());
  auto* controller = server->tracker_as<XRPositionalTracker>(side == "left" ? "left_hand" : "right_hand");
  // Presses the runtime derives from tracked hands are no buttons.
  if (!controller || controller->profile().find("hand_interaction") != std::string::npos) return;
  if (action == "grip_click") {
    auto* hand = server->tracker_as<XRHandTracker>(HANDS[side == "left" ? 0 : 1]);
    if (hand && hand->has_tracking_data() && hand->source() == HandTrackingSource::Unobstructed) return;
    if (digital_grip(server->action_map(), controller->profile(), side)) toggle_slow();
    return;
  }
  controller_action(action, side);
}

void FlightPlayer::controller_action(const std::string& action, const std::string& /*side*/) {
  // Slow motion is handled ahead of the cooldown, so it neither waits for it nor starts it.
  if (action == "grip_click") {
    toggle_slow();
    return;
  }
  if (button_cooldown > 0.0) return;
  if (action == "trigger_click" || action == "ax_button" || action == "a_button" || action == "x_button") {
    toggle_or_replay();
  } else if (action == "by_button" || action == "b_button" || action == "y_button") {
    reverse();
  } else if (action == "primary_click" || action == "menu_button") {
    restart();
  } else {
    // An action with no meaning here leaves the cooldown alone and does not block the next real
    // press.
    return;
  }
  button_cooldown = BUTTON_COOLDOWN_S;
}

// Unknown words and a missing, extra or unreadable number are ignored without a message. "toggle"
// flips the pause even at the end of the flight, where a tap would replay.
void FlightPlayer::dispatch(const std::vector<std::string>& words) {
  if (words.empty()) return;
  const std::string& w = words[0];
  if (w == "play") set_paused(false);
  else if (w == "pause") set_paused(true);
  else if (w == "toggle") set_paused(!paused);
  else if (w == "reverse") reverse();
  else if (w == "forward") {
    direction = 1.0;
    set_paused(false);
  } else if (w == "slow") toggle_slow();
  else if (w == "reset") restart();
  else if (w == "quit") end(0);
  else if (w == "speed" || w == "u" || w == "frame") {
    if (words.size() != 2) return;
    const std::optional<double> v = number(words[1]);
    if (!v) return;
    if (w == "speed") speed = std::clamp(*v, 0.01, 2.0);
    else if (w == "u") jump(*v * kTotal, false);
    else jump(*v, false);
  }
}

void FlightPlayer::poll_command_file() {
  if (command_file_refused_) return;
  // The place is worked out at the first poll and kept. A refused place is remembered as well, so
  // polling stops for the rest of the run.
  if (command_path.empty()) {
    const std::optional<std::string> tmp = tree() ? tree()->os().env("TMPDIR") : std::nullopt;
    const CommandFilePlace place = command_file_place(tree() ? tree()->os().env("XDG_RUNTIME_DIR") : std::nullopt,
                                                      tmp && !tmp->empty() ? *tmp : "/tmp");
    if (place.path.empty()) {
      // Said once: a folder others may write to never carries commands.
      std::fprintf(stderr, "V22 command file disabled: %s\n", place.why.c_str());
      std::fflush(stderr);
      command_file_refused_ = true;
      return;
    }
    command_path = place.path;
  }
  if (std::optional<std::vector<std::string>> words = claim_command_file(command_path, long(::getpid()))) {
    dispatch(*words);
  }
}

}  // namespace orv::shell
