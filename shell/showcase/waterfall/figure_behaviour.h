#pragma once

#include <optional>

#include "engine/math/rng.h"
#include "engine/math/vector.h"
#include "shell/showcase/creative_studio/arkit_track.h"

namespace orv::shell {

// The small involuntary motions of the code-rain figure, advanced by its
// live step: blinks (now and then a double one), eye saccades, glances away
// at the start of speech and now and then, a requested glance toward a
// point, nods, and the smoothed values the face and the head aim read.
// Offsets are in units of the aim direction (x lateral, y vertical); angles
// are radians; times are seconds.
struct FigureBehaviour {
  static constexpr double BLINK_SECONDS = 0.24;
  static constexpr double DOUBLE_BLINK_GAP = 0.16;
  static constexpr double NOD_SECONDS = 0.72;
  static constexpr double MAX_STEP = 0.35;
  // The right eye closes this much later than the left.
  static constexpr double RIGHT_EYE_LAG = 0.006;

  double blink_next = 1.9;
  double blink_elapsed = -1.0;  // -1: no blink runs
  bool double_pending = false;
  double saccade_next = 0.85;
  Vec2 saccade_target{0.0f}, saccade_current{0.0f};
  double aversion_next = 4.4;
  double aversion_left = 0.0;
  Vec2 aversion_target{0.0f}, aversion_current{0.0f};
  std::optional<Vec3> glance_point;  // world
  double glance_left = 0.0;
  double glance_weight = 0.0;
  double nod_elapsed = -1.0;  // -1: no nod runs
  float nod_strength = 1.0f;
  bool was_speaking = false;
  double cadence = 0.0;       // smoothed speaking presence, 0..1
  double voice_smooth = 0.0;  // smoothed mouth opening, 0..1
  double look_yaw = 0.0, look_pitch = 0.0, look_roll = 0.0;

  // The start values, but the nod strength and the smoothed look angles.
  void reset();
  void trigger_nod(float strength);
  void glance_toward(const Vec3& world_point, double duration);
  bool blinking() const { return blink_elapsed >= 0.0; }
  bool glancing() const { return glance_left > 0.0; }
  // One live step; nothing advances unless 0 < dt <= MAX_STEP. The draws
  // from `rng` come in a fixed order (blinks, saccades, glances away).
  void step(double dt, bool speaking, bool seated, Rng& rng);
  // Lid closure 0..1 of an eye that lags by `lag` seconds: from the running
  // blink in live mode, from a blink every 3.35 s on clock t otherwise.
  double blink_weight(bool live, double t, double lag) const;
  // Head pitch of the running nod (0 without one).
  double nod_pitch() const;

 private:
  void step_blink(double dt, Rng& rng);
  void step_saccade(double dt, Rng& rng);
  void step_aversion(double dt, bool speaking, bool seated, Rng& rng);
};

// What the face of one step needs besides the track.
struct FaceInputs {
  double sample_time = -1.0;  // s into the track
  double t = 0.0;             // the figure's clock
  float fallback = 0.0f;      // jaw opening without a covering track frame
  bool live = true;
  bool seated = false;
  double dt = 0.016;
};

// The track's weights at the sample time (step 1 of the face): a frame
// blend inside the track; outside it, in live mode or with no track at all,
// every channel of the track and every name in `shapes` at 0 and "jawOpen"
// at the fallback; in the fixed timeline outside a track, nothing.
ArkitWeights track_weights(const ArkitTrack* track, const FaceInputs& in, const std::vector<std::string>& shapes);
// The blend-shape weights of the step: the track weights with the voice,
// smile, lids, brows, cheeks and jaw rules over them; `behaviour` gets its
// smoothed voice. "jawOpen" of the result is the figure's voice level.
ArkitWeights face_weights(const ArkitWeights& track, const FaceInputs& in, FigureBehaviour& behaviour);

// The four look channels of one eye from its aim direction (in the eye's
// rest frame, unit) and the step's offset; `left` picks the side's sign and
// names. Live mode biases the point down and holds it inside the ellipse of
// half axes 0.208 and 0.139.
void eye_look_weights(const Vec3& aim, const Vec2& offset, bool left, bool live, ArkitWeights& out);

}  // namespace orv::shell
