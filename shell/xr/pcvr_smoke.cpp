/*
 * Gathers the state of the XR session, audio and room into one log line, and in the advert flavour
 * also measures frame times per rehearsal stage. The per-frame tick drives both: it counts frames
 * for the health line, which averages over the whole interval, and hands each frame's time to the
 * advert sampler, which keeps the single intervals until its window closes. The two windows run on
 * separate clocks but read the same monotonic time. Missing singletons, trackers or a missing XR
 * interface turn into placeholder values, so a line still comes out.
 */
#include "shell/xr/pcvr_smoke.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/core/record.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/core/pointer_view.h"
#include "shell/core/voice_view.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/core/rehearsal_host.h"
#include "shell/xr/hand_occlusion.h"

namespace orv::shell {

namespace {

constexpr const char* kLeftHand = "/user/hand_tracker/left";
constexpr const char* kRightHand = "/user/hand_tracker/right";
// One second in microseconds, the unit of the tree's clock.
constexpr std::int64_t kSampleUsec = 1000000;

// A name from the runtime or the sound system, as a JSON string: quotes,
// backslashes and control characters cannot break the line.
std::string json_text(std::string_view text) { return rec::dump_ascii(Record(std::string(text))); }

const char* flag(bool on) { return on ? "true" : "false"; }

double to_ms(std::int64_t usec) { return double(usec) / 1000.0; }

}  // namespace

const char* PcvrSmoke::play_area_word(PlayAreaMode mode) {
  switch (mode) {
    case PlayAreaMode::Stage: return "STAGE";
    case PlayAreaMode::RoomScale: return "LOCAL_FLOOR";
    case PlayAreaMode::Sitting: return "LOCAL";
    default: return "UNKNOWN";
  }
}

PcvrSmoke::PcvrSmoke(SceneTree& tree) : tree_(tree), since_(tree.now_us()) {}

void PcvrSmoke::set_hand_occlusion(HandOcclusion* node) { hand_occlusion_ = Ref<HandOcclusion>(node); }
HandOcclusion* PcvrSmoke::hand_occlusion() const { return hand_occlusion_.get(); }

int PcvrSmoke::joint_count(const XRHandTracker* tracker) {
  if (!tracker || !tracker->has_tracking_data()) return 0;
  // Both bits are wanted, so a joint whose position is only estimated by the runtime does not
  // count as tracked.
  const std::uint32_t wanted = kJointPositionValid | kJointPositionTracked;
  return static_cast<int>(
      std::count_if(tracker->joints().begin(), tracker->joints().end(), [&](const XRJoint& j) { return j.has(wanted); }));
}

std::string PcvrSmoke::format_line(std::string_view phase, std::string_view runtime, std::string_view blend,
                                   std::string_view play_area, int left, int right, bool eye_tracker, bool eye_gaze,
                                   std::string_view input, std::string_view output, bool capturing, int tiles,
                                   std::int64_t tris, bool locked, double frame_ms, std::string_view hand_occ) {
  // A frame time of 0 marks a line without a measurement and prints 0 fps instead of dividing by
  // zero; 11.11 ms prints 90.0.
  const double fps = frame_ms > 0.0 ? 1000.0 / frame_ms : 0.0;
  char numbers[160];
  // Only numbers and flags go through the fixed buffer, where snprintf cuts off anything too long.
  // Names of unknown length are joined as strings below.
  std::snprintf(numbers, sizeof numbers, " mic_capturing=%s tiles=%d tris=%lld locked=%s fps=%.1f ms=%.2f",
                flag(capturing), tiles, static_cast<long long>(tris), flag(locked), fps, frame_ms);
  // Phase, blend and play area are written as they come, so they must be single plain words for
  // the line to split at its spaces.
  std::string out = "PCVR_SMOKE phase=" + std::string(phase) + " runtime=" + json_text(runtime) +
                    " blend=" + std::string(blend) + " play_area=" + std::string(play_area) +
                    " left=" + std::to_string(left) + " right=" + std::to_string(right) +
                    " eye_tracker=" + (eye_tracker ? "yes" : "no") + " eye_gaze=" + (eye_gaze ? "yes" : "no") +
                    " audio_in=" + json_text(input) + " audio_out=" + json_text(output) + numbers;
  if (!hand_occ.empty()) out += " hand_occ=" + std::string(hand_occ);
  return out;
}

bool PcvrSmoke::focused(const XRInterface* xr) const { return xr && xr->session_state() == SessionState::Focused; }

void PcvrSmoke::report(XRInterface* xr, std::string_view phase, double frame_ms) {
  // Hands and gaze count only while the session has focus; otherwise they read 0 and "no" even if
  // trackers exist.
  const bool live = focused(xr);
  XRServer* server = XRServer::of(tree_);
  auto hand = [&](const char* name) {
    return live && server ? joint_count(server->tracker_as<XRHandTracker>(name)) : 0;
  };
  // Looked up without regard to focus, so eye_tracker=yes with eye_gaze=no means a tracker is
  // registered but gives no usable gaze now.
  const XRPositionalTracker* eyes =
      server ? server->tracker_as<XRPositionalTracker>(Pointer::EYES_TRACKER) : nullptr;
  // Never left empty, so a line printed from here always ends with the hand_occ field.
  std::string hand_occ = "off";
  if (const HandOcclusion* occ = hand_occlusion_.get())
    hand_occ = occ->backend_mode() + ":" + (occ->enabled() ? "on" : "off");
  const AudioServer& audio = AudioServer::of(tree_);
  const VoiceView* voice = tree_.singleton<VoiceView>();
  const Room* room = tree_.singleton<Room>();
  const auto [tiles, tris] = room ? room->pcvr_archive_stats() : std::pair<int, std::int64_t>{0, 0};
  const std::string line = format_line(
      phase, xr ? xr->runtime_name() : "unknown",
      xr && xr->environment_blend_mode() == EnvironmentBlendMode::AlphaBlend ? "alpha" : "opaque",
      play_area_word(xr ? xr->play_area_mode() : PlayAreaMode::Unknown), hand(kLeftHand), hand(kRightHand),
      eyes != nullptr, live && PointerView::pose_valid(eyes, "default"), audio.input_device(), audio.output_device(),
      voice && voice->mic_capturing(), tiles, tris, room && room->locked(), frame_ms, hand_occ);
  log::raw_line(line);
}

void PcvrSmoke::tick(XRInterface* xr) {
  // Counted before the division below, so the mean never divides by zero.
  ++frames_;
  const std::int64_t now = tree_.now_us();
  // Has to come before the early return, or the sampler would see only one frame per interval.
  if (tree_.os().has_feature("pcvr_ad")) sample_ad_frames(xr, now);
  const std::int64_t elapsed = now - since_;
  if (elapsed < INTERVAL_USEC) return;
  // Microseconds over frames, in milliseconds: 5000000 over 450 frames gives 11.11.
  report(xr, "live", double(elapsed) / (1000.0 * frames_));
  // Restarts from now instead of adding the interval, so a long stall yields one line and not a
  // burst of late ones.
  since_ = now;
  frames_ = 0;
}

// Statistics close each rehearsal stage when it changes and otherwise come
// about once a second, so a stage's frame times can be read off the log.
void PcvrSmoke::sample_ad_frames(XRInterface* xr, std::int64_t now) {
  const RehearsalHost* host = tree_.singleton<RehearsalHost>();
  const std::string stage = host ? host->ad_stage() : "";
  // Zero means no earlier frame. The first call therefore adds nothing, and an interval that ends
  // on a stage change still belongs to the old stage.
  if (last_frame_ > 0) intervals_.push_back(now - last_frame_);
  last_frame_ = now;
  // A stage change closes the window at once, however short it is.
  if (stage == stage_ && now - sample_at_ < kSampleUsec) return;
  // The order matters: the statistics are printed under stage_, which still names the stage that
  // just ran, while the scene line gets the new one. Only then is stage_ replaced. The empty check
  // protects print_frames, which divides by the count.
  if (!intervals_.empty()) print_frames(xr, now);
  if (stage != stage_) print_stage(xr, stage, now);
  if (stage == "flight") print_flight();
  stage_ = stage;
  sample_at_ = now;
}

void PcvrSmoke::print_frames(XRInterface* xr, std::int64_t now) {
  std::vector<std::int64_t> sorted = intervals_;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // The 95th percentile as the sample at rank ceil(0.95 n), counted from 1.
  const std::size_t rank = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(0.95 * double(n))));
  // The average is the window's length over its interval count, while p95 and max come from single
  // frames and show stutter that the average hides. The escaped temporary lives until the call
  // ends, so its c_str stays valid.
  log::line("ORVANE_AD_FRAMES", "stage=%s ms=%lld n=%zu avg_ms=%.2f p95_ms=%.2f max_ms=%.2f hz=%.1f",
            log::escape(stage_).c_str(), static_cast<long long>(now / 1000), n,
            to_ms(now - sample_at_) / double(n), to_ms(sorted[rank - 1]), to_ms(sorted.back()),
            xr ? double(xr->display_refresh_rate()) : 0.0);
  // Cleared so the next window holds only frames that end after this one.
  intervals_.clear();
}

void PcvrSmoke::print_stage(XRInterface* xr, const std::string& stage, std::int64_t now) const {
  // Without an interface the size prints as 0x0, and without a viewport the scale counts as 1.
  const Vec2i eye = xr ? xr->render_target_size() : Vec2i(0, 0);
  const Viewport* view = RenderServer::of(tree_).main_viewport();
  const double scale = view ? double(view->scaling_3d_scale) : 1.0;
  // The internal size is the eye size times the 3D scale, rounded to the nearest pixel: 2064 at
  // 0.7 is 1444.8 and prints 1445.
  log::line("ORVANE_AD_SCENE", "stage=%s ms=%lld eye=%dx%d scale=%.3f internal=%dx%d", log::escape(stage).c_str(),
            static_cast<long long>(now / 1000), eye.x, eye.y, scale, static_cast<int>(std::lround(eye.x * scale)),
            static_cast<int>(std::lround(eye.y * scale)));
}

void PcvrSmoke::print_flight() const {
  const RehearsalHost* host = tree_.singleton<RehearsalHost>();
  // With no host or no running flight a default state is printed, so the line appears at every
  // sample of the flight stage.
  const AdFlightState flight = host ? host->ad_flight().value_or(AdFlightState()) : AdFlightState();
  log::line("ORVANE_AD_FLIGHT", "frame=%.1f visible=%s controller=%s transparent=%s score=%s", flight.frame,
            flag(flight.visible), flag(flight.controller), flag(flight.transparent), flag(flight.score));
}

}  // namespace orv::shell
