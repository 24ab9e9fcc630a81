#pragma once

#include <string>

#include "engine/math/transform.h"

namespace orv::shell {

// Where Fun Mode seats its guide in the wearer's lounge, and when the guide
// speaks its cell prompt. Metres in room coordinates for the settings,
// world coordinates elsewhere; seconds.
namespace matrix_couch {

inline constexpr const char* SECTION = "matrix";
inline constexpr Vec3 DEFAULT_COUCH{-1.1f, 0.345f, 0.75f};
inline constexpr Vec3 DEFAULT_COUCH_FORWARD{0.97f, 0.0f, -0.24f};
inline constexpr Vec3 DEFAULT_TV_CONSOLE_SEAT{1.18f, 0.324f, 0.252f};
inline constexpr double PROMPT_DELAY_SECONDS = 4.2;
inline constexpr double LOOK_HOLD = 0.38;
inline constexpr double HIT_SETTLE = 1.05;
inline constexpr double REPLY_EXTRA_SECONDS = 10.0;
// The console's box in the lounge frame, which a fitted seat stays inside.
inline constexpr float CONSOLE_MIN_X = -0.23f, CONSOLE_MAX_X = 0.4f;
inline constexpr float CONSOLE_MIN_Z = -2.38f, CONSOLE_MAX_Z = -2.25f;
inline constexpr float CONSOLE_SEAT_LIFT = 0.004f;
// Within about 28 degrees of the gaze.
inline constexpr float FACING_DOT = 0.88f;

struct CouchSettings {
  Vec3 couch_seat = DEFAULT_COUCH;
  Vec3 couch_forward = DEFAULT_COUCH_FORWARD;
  Vec3 tv_console_seat = DEFAULT_TV_CONSOLE_SEAT;
};
// The `matrix` section of the user settings file in `user_dir`; a missing
// file or key gives the default, and so does a value that is not three
// finite numbers (with a warning line naming the key).
[[nodiscard]] CouchSettings read_settings(const std::string& user_dir);

// The frame the recorded room's lounge outlines are drawn in, in room
// coordinates: at the default couch's x and z and the recorded table's
// floor height, its -z along the table's front turned a quarter right.
[[nodiscard]] Transform3D lounge_frame();
// A console seat (world) held inside the console's box of the lounge at
// `lounge` (world), at the console's top.
[[nodiscard]] Vec3 clamp_console_seat(const Transform3D& lounge, const Vec3& seat);

// Whether the guide's voice at `emitter` lies within the gaze of `eye`.
[[nodiscard]] bool facing(const Transform3D& eye, const Vec3& emitter);

// The guide's cell prompt: it waits until the wearer has looked at the
// guide long enough while nobody plays, listens or speaks, is spoken once,
// and opens a reply window for a spoken yes.
struct CellPrompt {
  bool spoken = false;
  double timer = 0.0;
  double attention = 0.0;
  double reply_window = 0.0;
  double first_hit_age = -1.0;  // -1: no hit since the last ball build

  // What the frame offers the prompt.
  struct Frame {
    double delta = 0.0;
    bool eligible = false;  // awaited, enabled, room shown, full wave, guide seated and shown
    bool listening = false;
    bool ball = false;
    bool ball_held = false;
    bool ball_on_palm = false;
    bool sphere_build = false;
    bool guide_speaking = false;
    bool camera = false;
    bool facing = false;
  };

  // Counts the reply window down, then weighs the prompt; true when the
  // guide is to say it now (the caller then calls `spoke`).
  bool step(const Frame& f);
  void spoke(double speech_length);
  // The first impact since the mode started or the last ball build.
  void hit() {
    if (first_hit_age < 0.0) first_hit_age = 0.0;
  }
  // A new ball build: no hit yet, the window closed, the waiting restarted.
  void ball_build() {
    first_hit_age = -1.0;
    reply_window = attention = timer = 0.0;
  }
  // The mode is switched on again: the prompt waits once more.
  void rearm() {
    spoken = false;
    reply_window = timer = attention = 0.0;
  }
  bool reply_open() const { return reply_window > 0.0; }
};

}  // namespace matrix_couch

}  // namespace orv::shell
