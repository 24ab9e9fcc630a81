/*
 * Runs the timers of the figure's involuntary motions and turns their state into blend-shape
 * weights. step() advances blinks, saccades, looks away, the glance and the nod, and
 * blink_weight() and nod_pitch() read those timers as curves. On the face side, track_weights()
 * supplies a base map, face_weights() lays its rules over it and stores the smoothed voice back in
 * the behaviour, and eye_look_weights() writes the gaze channels. Live curves depend on the steps
 * taken before; the fixed timeline derives its blinks from the clock t.
 */
#include "shell/showcase/waterfall/figure_behaviour.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"

namespace orv::shell {
namespace {

float weight_of(const ArkitWeights& w, std::string_view name) {
  const auto it = w.find(name);
  return it == w.end() ? 0.0f : it->second;
}

Vec2 approach(const Vec2& from, const Vec2& to, double rate, double dt) {
  return from + (to - from) * float(damp_alpha(rate, dt));
}

}  // namespace

// Assigns a default-built object, so a newly added field is reset too unless it is saved and put
// back here.
void FigureBehaviour::reset() {
  const float strength = nod_strength;
  const double yaw = look_yaw, pitch = look_pitch, roll = look_roll;
  *this = FigureBehaviour();
  nod_strength = strength;
  look_yaw = yaw;
  look_pitch = pitch;
  look_roll = roll;
}

void FigureBehaviour::trigger_nod(float strength) {
  nod_elapsed = 0.0;
  nod_strength = std::clamp(strength, 0.3f, 1.5f);
}

void FigureBehaviour::glance_toward(const Vec3& world_point, double duration) {
  glance_point = world_point;
  glance_left = std::max(duration, 0.1);
  // A blink covers the gaze shift; one that is already running is not restarted.
  if (!blinking()) blink_elapsed = 0.0;
}

void FigureBehaviour::step(double dt, bool speaking, bool seated, Rng& rng) {
  // The negated range test also rejects a NaN dt. The dt of 0 that live_step passes on a jump
  // stops here, before a random number is drawn.
  if (!(dt > 0.0 && dt <= MAX_STEP)) return;
  step_blink(dt, rng);
  step_saccade(dt, rng);
  step_aversion(dt, speaking, seated, rng);
  // Counted down after step_aversion, so that call still sees the glance during its last step.
  glance_left = std::max(0.0, glance_left - dt);
  if (glance_left == 0.0) glance_point.reset();
  if (nod_elapsed >= 0.0) {
    nod_elapsed += dt;
    if (nod_elapsed >= NOD_SECONDS) nod_elapsed = -1.0;
  }
}

void FigureBehaviour::step_blink(double dt, Rng& rng) {
  if (blinking()) {
    blink_elapsed += dt;
    if (blink_elapsed < BLINK_SECONDS) return;
    blink_elapsed = -1.0;
    // The flag is set when one blink ends but acts at the end of the next. That next blink comes
    // after 2.2 to 5.2 s, and its partner follows 0.16 s behind it.
    if (double_pending) {
      double_pending = false;
      blink_next = DOUBLE_BLINK_GAP;
    } else {
      blink_next = rng.randf_range(2.2, 5.2);
      double_pending = rng.randf() < 0.18;
    }
    return;
  }
  blink_next -= dt;
  if (blink_next <= 0.0) blink_elapsed = 0.0;
}

void FigureBehaviour::step_saccade(double dt, Rng& rng) {
  saccade_next -= dt;
  if (saccade_next <= 0.0) {
    saccade_next = rng.randf_range(0.65, 1.85);
    // Drawn in separate statements because the evaluation order of constructor arguments is
    // unspecified, which could swap the two draws.
    const double x = rng.randf_range(-0.018, 0.018);
    const double y = rng.randf_range(-0.01, 0.009);
    saccade_target = Vec2(float(x), float(y));
  }
  saccade_current = approach(saccade_current, saccade_target, 22.0, dt);
}

void FigureBehaviour::step_aversion(double dt, bool speaking, bool seated, Rng& rng) {
  const bool requested = glancing();
  if (requested || (seated && speaking)) {
    // Eyes stay on the viewer (or the point) while talking seated.
    aversion_left = 0.0;
    aversion_target = Vec2(0.0f);
    aversion_next = 4.4;
    // step_saccade has already run, so a target drawn there pulls for one step before this brings
    // the eyes back to centre.
    saccade_target = Vec2(0.0f);
  } else if (speaking && !was_speaking) {
    aversion_left = 0.45;
    double x = rng.randf_range(0.06, 0.11);
    if (rng.randf() < 0.5) x = -x;
    aversion_target = Vec2(float(x), -0.03f);
    aversion_next = rng.randf_range(4.2, 7.2);
  }
  // Updated in every branch: speech that begins during a glance does not set off a late look away
  // when the glance ends.
  was_speaking = speaking;
  if (aversion_left > 0.0) {
    aversion_left = std::max(0.0, aversion_left - dt);
    if (aversion_left == 0.0) aversion_target = Vec2(0.0f);
  } else {
    aversion_next -= dt;
    if (aversion_next <= 0.0) {
      aversion_left = rng.randf_range(0.45, 0.85);
      const double sign = rng.randf() < 0.5 ? -1.0 : 1.0;
      const double x = sign * rng.randf_range(0.08, 0.15);
      const double y = rng.randf_range(-0.045, 0.035);
      aversion_target = Vec2(float(x), float(y));
      aversion_next = rng.randf_range(4.4, 8.2);
      if (!blinking() && rng.randf() < 0.55) blink_elapsed = 0.0;
    }
  }
  aversion_current = approach(aversion_current, aversion_target, 12.0, dt);
}

// A live blink is fully shut from 0.069 to 0.095 s and open again at 0.226 s. With the right eye's
// lag that becomes 0.232 s, still inside BLINK_SECONDS, so the lid has reopened before the timer
// is cleared.
double FigureBehaviour::blink_weight(bool live, double t, double lag) const {
  if (live) {
    if (!blinking()) return 0.0;
    const double u = blink_elapsed - lag;
    return smoothstep(0.0, 0.069, u) * (1.0 - smoothstep(0.095, 0.226, u));
  }
  // Depends on t alone, so a given time shows the same lid. At t = 0 the phase is 1.84, and the
  // first blink starts at t = 1.51.
  const double u = fposmod(t + 1.84, 3.35) - lag;
  return smoothstep(0.0, 0.07, u) * (1.0 - smoothstep(0.078, 0.215, u));
}

// Both terms are zero at the start and the end, so the head does not jump. At strength 1, a
// quarter of the way in gives 0.086 + 0.032 = 0.118 rad; at three quarters, -0.029 + 0.032 nearly
// cancels the backswing.
double FigureBehaviour::nod_pitch() const {
  if (nod_elapsed < 0.0) return 0.0;
  const double u = std::clamp(nod_elapsed / NOD_SECONDS, 0.0, 1.0);
  return (0.115 * std::sin(kTau * u) * (1.0 - u) + 0.045 * std::sin(kPi * u)) * nod_strength;
}

ArkitWeights track_weights(const ArkitTrack* track, const FaceInputs& in, const std::vector<std::string>& shapes) {
  ArkitWeights w = track ? track->sample(in.sample_time) : ArkitWeights();
  if (!w.empty()) return w;
  const bool empty = !track || track->empty();
  if (!empty && !in.live) return w;
  if (track)
    for (const std::string& c : track->channels) w[c] = 0.0f;
  for (const std::string& s : shapes) w[s] = 0.0f;
  // Written last because both loops above may have put "jawOpen" at 0.
  w["jawOpen"] = in.fallback;
  return w;
}

ArkitWeights face_weights(const ArkitWeights& track, const FaceInputs& in, FigureBehaviour& b) {
  ArkitWeights w = track;
  const double t = in.t;
  const double lower = (weight_of(track, "mouthLowerDownLeft") + weight_of(track, "mouthLowerDownRight")) / 2.0;
  const double g = in.seated ? 1.24 : 1.55;
  // Reads `track`, not `w`, so the rules do not feed on their own output. Seated, with jawOpen
  // 0.5, lower 0.2 and mouthClose 0.1: 0.62 + 0.1 - 0.016 = 0.704.
  const double raw = std::clamp(g * weight_of(track, "jawOpen") + 0.5 * lower - 0.16 * weight_of(track, "mouthClose"),
                                0.0, 0.94);
  if (in.live)
    b.voice_smooth += (raw - b.voice_smooth) * damp_alpha(10.0, std::max(in.dt, 0.001));
  else
    b.voice_smooth = raw;
  const double voice = b.voice_smooth;
  w["jawOpen"] = float(raw);
  const double wave = 0.018 * std::sin(0.71 * t) + 0.012 * std::sin(1.13 * t + 0.8);
  const double boost = in.live ? lerp(0.36, 0.14, b.cadence) + wave : 0.062;
  w["mouthSmileLeft"] = float(std::clamp(weight_of(track, "mouthSmileLeft") + boost, 0.0, 0.85));
  w["mouthSmileRight"] = float(std::clamp(weight_of(track, "mouthSmileRight") + 0.88 * boost, 0.0, 0.85));
  const double attentive = in.live ? 0.12 + 0.03 * std::sin(0.53 * t) + 0.34 * voice : 0.14 + 0.31 * raw;
  const double glint = std::max(0.0, wave);
  for (const bool left : {true, false}) {
    const std::string side = left ? "Left" : "Right";
    const double sign = left ? 1.0 : -1.0;
    const double lid = b.blink_weight(in.live, t, left ? 0.0 : FigureBehaviour::RIGHT_EYE_LAG);
    // Fades the wide and squint shapes out as the lid shuts, so they do not work against the
    // blink.
    const double open = 1.0 - lid;
    w["eyeBlink" + side] = float(in.seated ? lerp(0.13, 1.0, lid) : lid);
    w["eyeWide" + side] = float(attentive * (in.seated ? 0.04 : 0.22) * open);
    w["eyeSquint" + side] = float(((in.seated ? 0.14 : 0.042) + 0.1 * voice + 0.8 * glint) * open);
    w["cheekSquint" + side] = float(0.12 + 0.18 * voice + 1.1 * glint);
    w["browOuterUp" + side] = float(attentive * (left ? 0.62 : 0.46));
    w["browDown" + side] = float(0.022 + 0.016 * std::sin(1.19 * t + sign));
  }
  w["browInnerUp"] = float(attentive);
  w["jawForward"] = float(0.07 * raw);
  const double lateral = double(weight_of(track, "mouthLeft")) - double(weight_of(track, "mouthRight"));
  w["jawLeft"] = float(0.4 * std::max(0.0, lateral));
  w["jawRight"] = float(0.4 * std::max(0.0, -lateral));
  w["tongueOut"] = float(0.075 * raw * lower);
  return w;
}

void eye_look_weights(const Vec3& aim, const Vec2& offset, bool left, bool live, ArkitWeights& out) {
  // The sign makes positive lateral mean outward for either eye.
  double lateral = (double(aim.x) + offset.x) * (left ? 1.0 : -1.0);
  double vertical = double(aim.y) + offset.y;
  if (live) {
    vertical -= 0.03;
    const double ex = lateral / 0.208, ey = vertical / 0.139;
    // Dividing both parts by the reach keeps the direction of the look: lateral 0.312 with
    // vertical 0 has reach 1.5 and comes back to 0.208.
    const double reach = std::sqrt(ex * ex + ey * ey);
    if (reach > 1.0) {
      lateral /= reach;
      vertical /= reach;
    }
  }
  const std::string side = left ? "Left" : "Right";
  out["eyeLookIn" + side] = float(std::clamp(-lateral / 0.52, 0.0, 0.88));
  out["eyeLookOut" + side] = float(std::clamp(lateral / 0.65, 0.0, 0.88));
  out["eyeLookDown" + side] = float(std::clamp(-vertical / 0.38, 0.0, 0.9));
  out["eyeLookUp" + side] = float(std::clamp(vertical / 0.35, 0.0, 0.81));
}

}  // namespace orv::shell
