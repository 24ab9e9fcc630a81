// The player's "--check-script" self-check: its own transport, recogniser,
// refresh choice and the finale's hold and teardown, driven with chosen
// times, gaps and steps so the outcome never depends on the machine.
#include <cmath>
#include <cstdio>
#include <algorithm>

#include "engine/core/scene_tree.h"
#include "engine/math/basis.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/living_scale/flight_player.h"
#include "shell/showcase/living_scale/flight_score.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

namespace orv::shell {

namespace {

// Absolute tolerance for positions and times that build up over several steps. Where the transport
// must land on a set frame exactly, the checks below use == instead.
constexpr double kEps = 1e-6;
// The limit itself counts as near. A NaN on either side makes the comparison false, so a broken
// value fails the check.
bool near(double a, double b, double eps = kEps) { return std::fabs(a - b) <= eps; }

// Returns false so that a check can report and leave in one statement. With an empty detail
// nothing is printed, and `check_group` is then what tells where the run stopped.
bool failed(const std::string& detail) {
  if (!detail.empty()) {
    std::fprintf(stderr, "V22 gesture check failed: %s\n", detail.c_str());
    std::fflush(stderr);
  }
  return false;
}

// Leaves the enclosing function, so it fits only where a bool is returned. `detail` is evaluated
// on failure alone, which keeps the string building out of passing checks. The do/while makes it
// one statement, usable after an if without braces.
#define V22_EXPECT(cond, detail) \
  do {                           \
    if (!(cond)) return failed(detail); \
  } while (0)

// Shader parameter names used twice: first to prove that the textures are set, then to record them
// for the teardown check. They must match the uniform names in the quanta shader, or the
// `declared` test fails.
constexpr const char* kQuantaTextures[] = {"sites", "polars", "radial_cdf", "landing", "phase_palette"};

}  // namespace

// Expects a player that has not yet advanced: paused at frame 0 with the whole countdown left. The
// groups share that one player, so each sets the frame, pause and pinch state it depends on. The
// first failure returns at once and leaves `check_group` on the group that failed. True means that
// the finale's teardown has begun, not that the check has passed.
bool FlightPlayer::run_self_check() {
  const auto adv = [this](double d) { advance(d, 0.0); };
  // Without a score, or with one that has no sound, the player's own flag decides, so a machine
  // without audio can pass. With sound the score must really be engaged as well.
  const auto score_playing = [this] {
    FlightScore* s = score();
    return score_forward && (!s || !s->has_sound() || s->engaged());
  };

  // ---- Playback ----------------------------------------------------------
  check_group = "playback";
  {
    // Stops 0.1 s short of the 2 s countdown, so nothing may move yet.
    adv(1.9);
    V22_EXPECT(paused && frame == 0.0 && !score_playing(), "");
    // The first 0.1 s ends the countdown and the other 0.5 s must already play: 0.5 * 24 frames
    // per second = 12. Time left over from the countdown is therefore not dropped.
    adv(0.6);
    V22_EXPECT(!paused && !prompt()->is_visible() && score_playing() && near(frame, 12.0), "");
    // Slow playback runs at 0.35 of 24 frames per second, so one second adds 8.4 to 12 and gives
    // 20.4. The score must stop, as it plays only at the normal forward rate here.
    slow = true;
    adv(1.0);
    V22_EXPECT(!score_playing() && near(frame, 20.4), "");
    // The thermal clock runs on through countdown and pause: 1.9 + 0.6 + 1.0 + 1.0 = 4.5 s, while
    // the frame stays where it was.
    set_paused(true);
    adv(1.0);
    V22_EXPECT(near(frame, 20.4) && near(thermal_time, 4.5), "");
    // A quarter of the 0.36 s fade has passed when the target changes. The new jump must keep that
    // progress, so the picture does not flash back to clear.
    jump(200.0);
    adv(0.09);
    double noted = fade_alpha();
    jump(300.0);
    V22_EXPECT(near(fade_alpha(), noted) && near(seek_progress, 0.25), "");
    // From 0.25 this step would reach 0.75, but the fade has to stop at its dark midpoint, where
    // the frame changes unseen.
    adv(0.18);
    V22_EXPECT(fade_alpha() == 1.0 && frame == 300.0, "");
    // A new target during full darkness takes effect at once, with no second fade out.
    jump(400.0);
    V22_EXPECT(fade_alpha() == 1.0 && frame == 400.0, "");
    // Now the fade is on its way back, at 0.75. A jump here must turn it round to 0.25, the point
    // of equal darkness on the way in, so that the brightness has no step.
    adv(0.09);
    noted = fade_alpha();
    jump(816.0);
    V22_EXPECT(near(fade_alpha(), noted) && near(seek_progress, 0.25), "");
    adv(0.18);
    V22_EXPECT(fade_alpha() == 1.0 && frame == 816.0, "");
    // This jump did not ask to resume, so the player stays paused once the fade ends.
    adv(0.18);
    V22_EXPECT(!seeking() && paused, "");
    // At the last frame the toggle has nothing left to play and becomes a replay from 0. The two
    // half fades must end on exactly frame 0, so the seek may not pass leftover time to playback.
    frame = LivingJourney::TOTAL_FRAMES;
    direction = 1.0;
    toggle_or_replay();
    V22_EXPECT(seek_target == 0.0 && seek_resume, "");
    adv(0.18);
    adv(0.18);
    V22_EXPECT(frame == 0.0 && !paused && !seeking(), "");
  }

  // ---- Gestures ----------------------------------------------------------
  check_group = "gestures";
  {
    // O is above `OPEN_GAP` (0.041) and P below `PINCHED_GAP` (0.025), in metres. A gap between
    // the two limits is neither open nor closed.
    const double O = 0.05, P = 0.01;
    const Transform3D H(Basis(), Vec3(0.0f, 1.65f, 0.0f));
    const auto pitched = [&](float a) { return Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), a), H.origin); };
    // With the head at 1.65 m, R is 0.26 m below it and 0.42 m ahead, a raised hand. L is 0.82 m
    // below, a hand in the lap.
    const Vec3 R(0.19f, 1.39f, -0.42f), L(0.19f, 0.83f, -0.32f), dx(0.01f, 0.0f, 0.0f);
    V22_EXPECT(near(raised_gap(H, R, R + dx), 0.01, 1e-5), "raised forward tracking space");
    const char* zone = "lap, down, behind, reach, finite or vertical head zone";
    const float nan = std::nanf("");
    struct Case {
      Transform3D head;
      Vec3 at;
    };
    // In the second case the head looks about 64 degrees down at the lap, which must not make a
    // resting hand count as raised. In the last it looks straight down, so its forward direction
    // has no horizontal part to measure from, and even R is refused.
    for (const Case& c : {Case{H, L}, Case{pitched(-1.12f), L}, Case{H, Vec3(0.0f, 1.4f, 0.4f)},
                          Case{H, Vec3(0.88f, 1.4f, -0.2f)}, Case{H, Vec3(nan, 1.4f, -0.2f)},
                          Case{pitched(-1.57079632679f), R}}) {
      V22_EXPECT(raised_gap(c.head, c.at, c.at + dx) < 0.0, zone);
    }
    XRServer* server = XRServer::of(*tree());
    struct HandCase {
      std::uint32_t index_flags;
      HandTrackingSource source;
      bool valid;
      const char* detail;
    };
    // A valid position is not enough: the first case lacks the tracked flag and must give no gap.
    // The last has every flag but comes from a held controller, whose fingers are no real pinch.
    for (const HandCase& c : {HandCase{kJointPositionValid, HandTrackingSource::Unobstructed, false, "untracked joint"},
                              HandCase{kJointAllFlags, HandTrackingSource::Unobstructed, true, "tracked fingertip gap"},
                              HandCase{kJointAllFlags, HandTrackingSource::Controller, false, "controller-derived hand"}}) {
      auto* hand = server->add_tracker(std::make_unique<XRHandTracker>(HANDS[0], TrackerHand::Left));
      hand->set_has_tracking_data(true);
      hand->set_source(c.source);
      hand->set_joint(HandJoint::ThumbTip, XRJoint{Transform3D(Basis(), R), 0.01f, kJointAllFlags});
      hand->set_joint(HandJoint::IndexTip, XRJoint{Transform3D(Basis(), R + dx), 0.01f, c.index_flags});
      const double gap = pinch_gap(0, H);
      // Removed before the result is tested, so a failure leaves no tracker behind and the next
      // case can reuse the same path.
      server->remove_tracker(HANDS[0]);
      V22_EXPECT(c.valid ? near(gap, 0.01, 1e-5) : gap < 0.0, c.detail);
    }

    frame = 400.0;
    set_paused(false);
    const auto sample = [this](std::int64_t t, double l, double r) { pinch_update(t, l, r); };
    const auto playing_clean = [this] { return !paused && !restart_prompt_shown() && !seeking(); };
    // start
    sample(0, P, P);
    sample(70'000, O, P);
    sample(140'000, O, O);
    sample(210'000, P, -1.0);
    for (std::int64_t t = 280'000; t <= 2'450'000; t += 70'000) sample(t, P, P);
    V22_EXPECT(!armed && hold_start < 0 && playing_clean(), "startup, one hand and closed-on-recovery");
    // tap
    sample(3'000'000, O, O);
    sample(3'070'000, P, P);
    // 0.03 lies between the two limits, so the release is not confirmed and the tap must wait.
    sample(3'140'000, P, 0.03);
    V22_EXPECT(!paused, "tap acted before confirmed release");
    // One open hand is enough to release. The hold lasted 3.21 - 3.07 = 0.14 s, well under the
    // 0.65 s tap limit, so it toggles the pause.
    sample(3'210'000, O, P);
    V22_EXPECT(paused && !restart_prompt_shown() && !seeking(), "short release did not pause");
    // Arming needs both hands open, and the last release opened just one. This pinch therefore
    // counts for nothing, and the sample after it only arms the next tap.
    sample(3'280'000, P, P);
    sample(3'350'000, O, O);
    V22_EXPECT(paused, "unarmed second tap");
    sample(3'420'000, P, P);
    sample(3'490'000, O, O);
    V22_EXPECT(!paused, "short release did not resume");
    // long hold
    sample(4'000'000, O, O);
    for (std::int64_t t = 4'100'000; t <= 4'700'000; t += 100'000) sample(t, P, P);
    sample(4'750'000, P, P);
    V22_EXPECT(!restart_prompt_shown(), "prompt visible at 0.65 seconds");
    sample(4'800'000, P, P);
    V22_EXPECT(restart_prompt_shown() && near(restart_opacity(), 0.1015625, 1e-6) && !paused,
               "prompt fade and uninterrupted playback");
    // Held for 0.75 s, too long for a tap and too short for a restart, so letting go changes
    // nothing.
    sample(4'850'000, O, P);
    V22_EXPECT(playing_clean(), "long release must cancel silently");
    // interrupted holds
    for (int i = 0; i < 5; ++i) {
      const std::int64_t s = 5'000'000 + 4'000'000 * std::int64_t(i);
      sample(s, O, O);
      for (std::int64_t t = s + 100'000; t <= s + 900'000; t += 100'000) sample(t, P, P);
      V22_EXPECT(restart_prompt_shown(), "interrupted-hold setup");
      std::int64_t r = s + 950'000;
      // The last sample was at s + 900,000, so this one comes 100,001 microseconds later, just one
      // past `SAMPLE_GAP_US`.
      if (i == 0) r = s + 1'000'001;
      if (i == 1) pinch_poll(r, false, 0.0);
      if (i == 2) recentre();
      // Polling during the seek must drop the hold. The jump asks to resume, so playback is
      // running again when the two half fades are done.
      if (i == 3) {
        jump(401.0, true);
        pinch_poll(r, true, 0.0);
        fade_step(0.18);
        fade_step(0.18);
      }
      if (i == 4) sample(r - 1, P, -1.0);
      char detail[96];
      std::snprintf(detail, sizeof detail, "gap, focus, recenter, seek or tracking interruption %d", i);
      // 23 * 91 ms is 2.09 s, enough for a full restart hold if the broken one had been kept or a
      // new one begun. The spacing is under 100 ms, so the samples themselves do not interrupt
      // anything.
      for (int j = 0; j <= 23; ++j) {
        sample(r + 91'000 * std::int64_t(j), P, P);
        V22_EXPECT(playing_clean(), detail);
      }
    }
    // restart
    sample(25'000'000, O, O);
    // Held from 25.1 s, so 27.0 s is 1.9 s and 27.1 s is exactly the 2 s of `hold_restart_us`. The
    // limit is inclusive, and a shortened hold fails at the first test.
    for (std::int64_t t = 25'100'000; t <= 27'000'000; t += 100'000) sample(t, P, P);
    V22_EXPECT(!seeking() && !paused && restart_prompt_shown(), "restart acted before 2 seconds");
    sample(27'100'000, P, P);
    V22_EXPECT(seek_target == 0.0 && seek_resume && !restart_prompt_shown(), "2-second restart");
    fade_step(0.18);
    fade_step(0.18);
    // The hands have not opened since the restart, so the same pinch may not fire twice.
    sample(27'150'000, P, P);
    V22_EXPECT(!seeking() && !paused, "restart gesture repeated while closed");
    // logo hold
    V22_EXPECT(LivingJourney::HOLD_START == 994.0, "logo replay onset must be at frame 994");
    // One frame before the closing hold a pinch still needs its full time. From frame 994 on,
    // closing both hands replays at once, without waiting for a release.
    frame = 993.0;
    sample(27'160'000, O, O);
    sample(27'180'000, P, P);
    V22_EXPECT(!seeking(), "immediate replay before the logo gesture onset");
    // Drops the pinch begun at frame 993, so the next one has to arm and close afresh.
    pinch_clear();
    frame = 994.0;
    sample(27'200'000, O, O);
    sample(27'250'000, P, P);
    V22_EXPECT(seek_target == 0.0 && seek_resume, "immediate logo replay");
    // controller
    fade_step(0.18);
    fade_step(0.18);
    for (const char* action : {"primary_click", "menu_button", "trigger_click", "a_button"}) {
      // No time passes through `advance` in this loop, so the cooldown from the previous press
      // would otherwise swallow this one.
      button_cooldown = 0.0;
      frame = LivingJourney::TOTAL_FRAMES;
      controller_action(action, "right");
      V22_EXPECT(seek_target == 0.0 && seek_resume, std::string("controller replay via ") + action);
      fade_step(0.18);
      fade_step(0.18);
    }
    // command file
    frame = 600.0;
    dispatch({"reset"});
    V22_EXPECT(seek_target == 0.0 && seek_resume, "mailbox reset");
    fade_step(0.18);
    fade_step(0.18);
  }

  // ---- Interrupted tap -----------------------------------------------------
  check_group = "interrupted tap";
  {
    const double O = 0.05, P = 0.015;
    // Also forgets the last sample time. That matters because this group starts its clock again at
    // 0, far behind the times used above.
    pinch_clear();
    frame = 400.0;
    set_paused(false);
    // The third sample loosens one hand into the middle band and the fourth closes it again. That
    // may be a tracking flicker, so the pinch is given up: the later release must not toggle, and
    // only the final sample, with both hands open, arms again.
    const double gaps[6][2] = {{O, O}, {P, P}, {P, 0.03}, {P, P}, {O, P}, {O, O}};
    int toggles = 0, restarts = 0;
    for (int k = 0; k < 6; ++k) {
      const bool was_paused = paused, was_seeking = seeking();
      pinch_update(70'000 * std::int64_t(k), gaps[k][0], gaps[k][1]);
      // A new seek is counted first, so a restart that also changes the pause state is not counted
      // as a toggle too.
      if (seeking() && !was_seeking) ++restarts;
      else if (paused != was_paused) ++toggles;
      if ((k == 3 || k == 4) && (armed || hold_start >= 0)) {
        return failed("interrupted pinch must disarm until both hands open");
      }
    }
    if (toggles != 0 || restarts != 0) {
      char detail[96];
      std::snprintf(detail, sizeof detail, "interrupted short hold toggles=%d restarts=%d", toggles, restarts);
      return failed(detail);
    }
    V22_EXPECT(armed, "interrupted pinch must disarm until both hands open");
  }

  // ---- Head-tracking loss ----------------------------------------------------
  check_group = "head-tracking loss";
  {
    pinch_clear();
    frame = 400.0;
    set_paused(false);
    XRServer* server = XRServer::of(*tree());
    const Transform3D head_at(Basis(), Vec3(0.0f, 1.65f, 0.0f));
    // This group goes through `pinch_poll`, so the head and hands have to be real trackers, not
    // ready-made gaps.
    auto* head = server->add_tracker(std::make_unique<XRPositionalTracker>("head", TrackerType::Head));
    head->set_pose("default", head_at, Vec3(0.0f), Vec3(0.0f), TrackingConfidence::High);
    XRHandTracker* hands[2];
    const Vec3 thumbs[2] = {Vec3(-0.19f, 1.39f, -0.42f), Vec3(0.19f, 1.39f, -0.42f)};
    const auto place_index = [&](float gap) {
      for (int i = 0; i < 2; ++i) {
        hands[i]->set_joint(HandJoint::IndexTip,
                            XRJoint{Transform3D(Basis(), thumbs[i] + Vec3(gap, 0.0f, 0.0f)), 0.01f, kJointAllFlags});
      }
    };
    for (int i = 0; i < 2; ++i) {
      hands[i] = server->add_tracker(
          std::make_unique<XRHandTracker>(HANDS[static_cast<std::size_t>(i)], i ? TrackerHand::Right : TrackerHand::Left));
      hands[i]->set_has_tracking_data(true);
      hands[i]->set_source(HandTrackingSource::Unobstructed);
      hands[i]->set_joint(HandJoint::ThumbTip, XRJoint{Transform3D(Basis(), thumbs[i]), 0.01f, kJointAllFlags});
    }
    place_index(0.05f);
    const auto remove = [&] {
      server->remove_tracker("head");
      for (const char* h : HANDS) server->remove_tracker(h);
    };
    // Every failure in this group leaves through here, so the trackers are removed before the
    // message is printed.
    const auto lost = [&] {
      remove();
      return failed("head confidence loss during a tracked hold");
    };
    // The open poll at 0 arms; the hold then starts at 90 ms and is 0.81 s old by 900 ms, so the
    // prompt is up when the head is lost.
    pinch_poll(0, true, 0.0);
    place_index(0.015f);
    for (std::int64_t t = 90'000; t <= 900'000; t += 90'000) pinch_poll(t, true, 0.0);
    if (!(hold_start == 90'000 && restart_prompt_shown() && !paused && !seeking())) return lost();
    // Only the confidence drops. The pose still reports tracking data, which the next lines
    // confirm, so the recogniser has to look at the confidence itself.
    head->set_pose("default", head_at, Vec3(0.0f), Vec3(0.0f), TrackingConfidence::None);
    const XRPose* pose = head->pose("default");
    if (!pose || !pose->has_tracking_data()) return lost();
    // 50 ms after the last poll, within the sample gap, so the reset can come only from the lost
    // head.
    pinch_poll(950'000, true, 0.0);
    if (!(hold_start < 0 && last_sample < 0 && !armed && !continuous && !restart_prompt_shown() &&
          restart_opacity() == 0.0 && !paused && !seeking())) {
      return lost();
    }
    head->set_pose("default", head_at, Vec3(0.0f), Vec3(0.0f), TrackingConfidence::High);
    // The head is back but the hands stayed closed. These polls span 2.07 s, past the restart
    // hold, and must neither restart nor show the prompt.
    for (std::int64_t t = 990'000; t <= 3'060'000; t += 90'000) {
      pinch_poll(t, true, 0.0);
      if (paused || seeking() || restart_prompt_shown()) return lost();
    }
    // Opening the hands now ends a pinch that was never armed, so it may not count as a tap.
    place_index(0.05f);
    pinch_poll(3'150'000, true, 0.0);
    if (paused || seeking()) return lost();
    remove();
  }

  // ---- Refresh selection -----------------------------------------------------
  check_group = "refresh selection";
  // One case for each outcome: the target itself, a lower rate, the lowest of the higher ones, and
  // an empty list.
  V22_EXPECT(near(choose_refresh_rate({72.0f, 90.0f}), 90.0, 1e-4) && near(choose_refresh_rate({72.0f}), 72.0, 1e-4) &&
                 near(choose_refresh_rate({120.0f, 144.0f}), 120.0, 1e-4) && choose_refresh_rate({}) == 0.0,
             "");

  return check_finale_before_free();
}

// ---- Finale teardown ------------------------------------------------------------------------

bool FlightPlayer::check_finale_before_free() {
  // Proves that the finale is complete and records what it owns before queueing its removal.
  // Without the first part, the later check could pass on things that never existed.
  check_group = "finale teardown";
  LivingScaleWorld* w = world();
  const double thermal_before = thermal_time;
  jump(897.0);
  // 0.18 s is half the fade, where the frame changes. The thermal clock must have moved on even
  // though the player is seeking.
  advance(0.18, 0.0);
  V22_EXPECT(thermal_time > thermal_before && frame == 897.0, "");
  // Sets the world directly, past the player, so `frame` stays at 897. 1032 lies inside the
  // closing hold, which starts at 994.
  w->apply_frame(1032.0);
  auto* finale = dynamic_cast<QuantumOrvaneFinale*>(w->_quantum.get());
  V22_EXPECT(finale != nullptr, "missing Orvane Vistel finale");
  // The closing hold draws what the finale settles on, in three draws; the
  // figure follows from the outline and the title the build made, so a mesh
  // that lost or gained a triangle on the way fails here.
  const int settled = finale->held_triangles();
  V22_EXPECT(finale->settled_triangles() == settled && finale->submission_budget() == std::make_pair(settled, 3) &&
                 w->submission_budget() == (LoadFigures{settled, 3}) && finale->_quanta && !finale->_quanta->is_visible(),
             "three-draw Orvane Vistel hold");
  // Going back must undo what the hold hid or reduced: the quanta show again with their full
  // instance count, and the budget is not empty.
  w->apply_frame(897.0);
  V22_EXPECT(finale->_quanta && finale->_quanta->is_visible() && finale->_quanta->multimesh() &&
                 finale->_quanta->multimesh()->visible_instance_count() == 49'152 &&
                 !(w->submission_budget() == LoadFigures{0, 0}),
             "reverse seek to the full orbital");
  auto quanta_material = std::dynamic_pointer_cast<ShaderMaterial>(finale->_quanta->material_override());
  for (const char* name : kQuantaTextures) {
    bool declared = false;
    if (quanta_material && quanta_material->shader()) {
      for (const ShaderUniform& u : quanta_material->shader()->uniforms()) declared |= u.name == name;
    }
    // `tex` points into `v`, so `v` has to live as long as it is used. The name must be declared
    // by the shader as well, since a stored parameter alone does not prove that the shader reads
    // it.
    const ShaderValue v = quanta_material ? quanta_material->get_parameter(name) : ShaderValue();
    const auto* tex = std::get_if<std::shared_ptr<Texture>>(&v);
    V22_EXPECT(declared && tex && *tex, std::string("missing quanta texture ") + name);
  }
  // Together with the loop below this pins the list down: eleven entries, with the eleven named
  // surfaces all among them and each a direct child of the finale, so that freeing it frees them.
  V22_EXPECT(finale->surfaces.size() == 11, "incomplete set of finale surfaces");
  GeometryInstance* named[] = {finale->_orb,        finale->_volume,     finale->_quanta,    finale->_cradle,
                               finale->_title,      finale->_helix_core, finale->_helix_flank, finale->_daughter,
                               finale->_hero_shell, finale->_hero_interior, finale->_density};
  for (GeometryInstance* g : named) {
    const bool listed = g && std::find(finale->surfaces.begin(), finale->surfaces.end(), g) != finale->surfaces.end();
    V22_EXPECT(listed && g->parent() == finale, "missing a registered finale surface");
  }
  held_.clear();
  held_nodes_.clear();
  // Kept as weak references, so recording a resource does not keep it alive. Null is skipped,
  // because an empty weak reference is already expired and would prove nothing.
  const auto hold = [this](const std::shared_ptr<void>& r, const char* type) {
    if (r) held_.emplace_back(type, r);
  };
  // A mesh instance reports one mesh at a time, so the low and high variants are recorded here by
  // member. The one in use is recorded again below, which does no harm.
  hold(finale->_core_lo, "Mesh");
  hold(finale->_core_hi, "Mesh");
  hold(finale->_flank_lo, "Mesh");
  hold(finale->_flank_hi, "Mesh");
  for (GeometryInstance* g : finale->surfaces) {
    held_nodes_.emplace_back(dynamic_cast<MultiMeshInstance*>(g) ? "MultiMeshInstance" : "MeshInstance", Ref<Node>(g));
    std::shared_ptr<Material> material = g->material_override();
    if (auto* mi = dynamic_cast<MeshInstance*>(g)) {
      hold(mi->mesh(), "Mesh");
      // A surface without an override draws with its mesh's own material, so that one is followed
      // instead.
      if (!material && mi->mesh() && mi->mesh()->surface_count() > 0) material = mi->mesh()->surface_material(0);
    } else if (auto* mm = dynamic_cast<MultiMeshInstance*>(g)) {
      hold(mm->multimesh(), "MultiMesh");
      if (mm->multimesh()) hold(mm->multimesh()->mesh(), "Mesh");
    }
    hold(material, "Material");
    if (auto sm = std::dynamic_pointer_cast<ShaderMaterial>(material)) {
      hold(sm->shader(), "Shader");
      for (const char* name : kQuantaTextures) {
        const ShaderValue v = sm->get_parameter(name);
        if (const auto* tex = std::get_if<std::shared_ptr<Texture>>(&v)) hold(*tex, "Texture");
      }
    }
  }
  // The node goes later, not in this call, so the pointers here stay valid until the return. By
  // then the strong references held in locals such as `quanta_material` are gone too, and cannot
  // look like leaks. Processing is switched on so that the frames needed for the wait arrive.
  finale->queue_free();
  awaiting_free_ = true;
  frames_waited_ = 0;
  set_process(true);
  return true;
}

// Meant to run once the queued free has happened. The world must first take frame 897 without its
// finale and report an empty budget.
bool FlightPlayer::check_finale_after_free() {
  LivingScaleWorld* w = world();
  w->apply_frame(897.0);
  V22_EXPECT(!w->_quantum && w->submission_budget() == (LoadFigures{0, 0}), "");
  // Nodes are tested before resources, since a surviving node would keep its mesh and material
  // alive and is the nearer cause. The first survivor ends the check.
  for (const auto& [type, node] : held_nodes_) {
    if (node) {
      std::fprintf(stderr, "V22 finale teardown retained %s\n", type.c_str());
      return false;
    }
  }
  for (const auto& [type, ref] : held_) {
    if (!ref.expired()) {
      std::fprintf(stderr, "V22 finale teardown retained %s\n", type.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace orv::shell
