/*
 * Reads the guide's seats from the user settings, fits a console seat to the lounge, and decides
 * when the guide speaks. CellPrompt::step runs once a frame and can return true again on later
 * frames until the caller answers with spoke.
 */
#include "shell/showcase/matrix_couch.h"

#include <algorithm>
#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "shell/core/user_settings.h"
#include "shell/showcase/matrix_lounge.h"
#include "shell/showcase/study_table_anchor.h"

namespace orv::shell::matrix_couch {

namespace {

// A stored 3-vector, or the fallback: a key that holds anything but three
// finite numbers would seat the guide nowhere, so it is refused aloud.
Vec3 vector_or(const Settings& s, const char* key, const Vec3& fallback) {
  if (!s.has_key(SECTION, key)) return fallback;
  const Record v = s.get(SECTION, key);
  if (v.is_array() && v.size() == 3) {
    Vec3 out;
    bool good = true;
    for (int i = 0; i < 3; ++i) {
      const Record& c = v[std::size_t(i)];
      const double d = rec::is_number(c) ? rec::to_double(c) : NAN;
      // Both tests are needed: 1e300 is finite as a double but not as a float. A component that is
      // no number became NaN and fails here too.
      good = good && std::isfinite(d) && std::isfinite(float(d));
      out[i] = float(d);
    }
    if (good) return out;
  }
  log::warn("matrix settings: %s is not three finite numbers; the default is used", key);
  return fallback;
}

}  // namespace

CouchSettings read_settings(const std::string& user_dir) {
  CouchSettings out;
  Settings s;
  if (!ok(s.load(fs::join(user_dir, USER_SETTINGS)))) return out;
  out.couch_seat = vector_or(s, "couch_seat", DEFAULT_COUCH);
  out.couch_forward = vector_or(s, "couch_forward", DEFAULT_COUCH_FORWARD);
  out.tv_console_seat = vector_or(s, "tv_console_seat", DEFAULT_TV_CONSOLE_SEAT);
  return out;
}

Transform3D lounge_frame() {
  const TableMatch table = StudyTableAnchor::orvane_room_1_table(false);
  const Vec3 up(0.0f, 1.0f, 0.0f);
  // For a table facing +z this gives (-1, 0, 0). The normal must not be vertical, or the cross
  // product has no direction.
  const Vec3 forward = glm::normalize(glm::cross(glm::normalize(table.front_normal), up));
  const Vec3 z = -forward;
  return Transform3D(Basis(glm::cross(up, z), up, z), Vec3(DEFAULT_COUCH.x, table.center_floor.y, DEFAULT_COUCH.z));
}

// Works in the lounge frame, where the box is axis-aligned. The height is replaced, not clamped: a
// local (0.6, 1.0, -2.0) ends at x 0.4, z -2.25 and the console's top plus the lift.
Vec3 clamp_console_seat(const Transform3D& lounge, const Vec3& seat) {
  Vec3 p = lounge.xform_inv(seat);
  p.x = std::clamp(p.x, CONSOLE_MIN_X, CONSOLE_MAX_X);
  p.y = MatrixLounge::CONSOLE_TOP + CONSOLE_SEAT_LIFT;
  p.z = std::clamp(p.z, CONSOLE_MIN_Z, CONSOLE_MAX_Z);
  return lounge.xform(p);
}

bool facing(const Transform3D& eye, const Vec3& emitter) {
  const Vec3 to = emitter - eye.origin;
  const float len = glm::length(to);
  if (len < 1e-6f) return false;
  const Vec3 forward = glm::normalize(-eye.basis[2]);
  return glm::dot(forward, to / len) > FACING_DOT;
}

bool CellPrompt::step(const Frame& f) {
  // Runs before the early return, so the window still closes once the prompt is spoken.
  reply_window = std::max(0.0, reply_window - f.delta);
  if (!f.eligible || spoken) return false;
  if (first_hit_age >= 0.0) first_hit_age += f.delta;
  const bool was_hit = f.ball && first_hit_age >= 0.0;
  const bool playing = f.ball && (f.ball_held || (was_hit && first_hit_age < HIT_SETTLE) || f.ball_on_palm);
  if (f.listening || playing || f.sphere_build || f.guide_speaking) {
    attention = 0.0;
    // Listening or speech only restarts the look, while playing restarts the longer wait as well.
    if (playing) timer = 0.0;
    return false;
  }
  timer += f.delta;
  if (!f.camera) return false;
  attention = f.facing ? attention + f.delta : 0.0;
  // A ball already hit waives the 4.2 second wait, but 0.38 seconds of unbroken looking are still
  // required.
  return attention >= LOOK_HOLD && (was_hit || timer >= PROMPT_DELAY_SECONDS);
}

void CellPrompt::spoke(double speech_length) {
  spoken = true;
  reply_window = speech_length + REPLY_EXTRA_SECONDS;
}

}  // namespace orv::shell::matrix_couch
