#pragma once

#include <optional>
#include <string>

#include "engine/math/transform.h"

namespace orv {
class SceneTree;
}

namespace orv::shell {

// What the voice service asks of the listening globe: its state and the
// phases it drives (listening with the voice level, working with a status
// line, finishing, back to idle). The globe offers it as the tree's
// `GlobeView`. Times are seconds of the tree's frames; positions world metres.
class GlobeView {
 public:
  enum class State { Idle, Listening, Working, Finishing };

  virtual ~GlobeView() = default;

  // The tree's globe, or null.
  static GlobeView* of(const SceneTree* tree);

  virtual State state() const = 0;
  bool idle() const { return state() == State::Idle; }

  // Enters or stays in listening. `head` is the camera's world transform,
  // `finger` the fingertip (none: the fallback point ahead of the head).
  virtual void listen(const Transform3D& head, std::optional<Vec3> finger, const std::string& line,
                      bool waveform = false) = 0;
  // Moves the dot; only while listening.
  virtual void update_finger(std::optional<Vec3> finger) = 0;
  // The drained chunk's peak over full scale (0..1); only while listening.
  virtual void set_voice_level(double level) = 0;
  // Enters or stays in working. `fallback_when_closed` keeps the globe at
  // the fallback point while tracked hands show no open palm.
  virtual void work(const Transform3D& head, const std::string& line, bool fallback_when_closed = false) = 0;
  // Only from working: starts finishing; a non-empty line replaces the
  // pill's text, which stays at least `hold_pill` seconds.
  virtual void finish(const std::string& line = "", double hold_pill = 0.0) = 0;
  // Back to idle at once, everything hidden and the pill's text forgotten.
  virtual void reset() = 0;
  // The last text the pill presented ("" when none or forgotten).
  virtual std::string pill_text() const { return ""; }
  // The wave of the working globe: its pulse and exit progress.
  virtual void set_wave(double /*pulse*/, double /*progress*/) {}
  // The hand the globe follows while working: "left", "right" or "".
  virtual std::string palm_hand() const { return ""; }
};

}  // namespace orv::shell
