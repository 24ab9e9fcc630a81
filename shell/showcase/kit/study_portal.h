#pragma once

#include <optional>

#include "engine/math/vector.h"
#include "shell/showcase/kit/portal_aperture.h"

namespace orv::shell {

// What every study behind a portal door agrees on, whichever room it is:
// the range of its table depth and when the wearer counts as looking into
// it from outside. Study space is gate space: the door in the plane z = 0,
// the study at +z, the wearer starting at -z.
struct StudyPortalRules {
  // The nearest table depth a study accepts; Fun Mode refuses a study whose
  // fitted depth lies below it.
  static constexpr float kMinTableZ = 0.95f;
  // The farthest table depth; the room would not fit behind the door beyond.
  static constexpr float kMaxTableZ = 2.38f;

  // The table depth a study takes for a requested one: clamped to
  // kMinTableZ..kMaxTableZ; a non-finite request is no request (empty), so
  // the study keeps the depth it has.
  [[nodiscard]] static std::optional<float> table_depth(float requested_m);

  // Whether an eye at `eye` gazing along `gaze` (both gate space) looks into
  // the study through `aperture`: the eye is in front of the door (z < 0),
  // the gaze goes through the door plane (z > 0) and meets it inside the
  // opening. A shut door is never looked through.
  [[nodiscard]] static bool viewing(const PortalAperture& aperture, const Vec3& eye, const Vec3& gaze);
};

// How a study draws on a headset: a render target wider than this many
// pixels per eye is scaled down to it, so the lit room keeps its frame rate.
inline constexpr int STUDY_TARGET_WIDTH = 2160;

// The 3D resolution scale for an XR render target of `target` pixels per eye
// when the viewport had scale `incoming`: never above `incoming`, and at most
// STUDY_TARGET_WIDTH / width for a wider target.
[[nodiscard]] float xr_scale(const Vec2i& target, float incoming);

}  // namespace orv::shell
