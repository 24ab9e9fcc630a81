/*
 * Keeps a short list of tears in two parallel arrays, one for place and age, one for shape and
 * lifetime. Impacts and roll marks enter at the front, so a higher index is an older entry. The
 * list shrinks only when age drops expired entries, roll evicts a mark or clear empties it.
 * Entries past count_ are stale.
 */
#include "shell/showcase/matrix_rips.h"

#include <algorithm>
#include <cmath>

#include "engine/core/text.h"
#include "engine/math/scalar_float.h"

namespace orv::shell {

namespace {
}  // namespace

int MatrixRips::style_for(std::string_view value) {
  const std::string v = text::lower_ascii(text::trim(value));
  if (v == "voronoi") return 0;
  if (v == "hex") return 2;
  return 1;
}

int MatrixRips::trail_marks() const {
  int n = 0;
  for (int i = 0; i < count_; ++i) n += profiles_[std::size_t(i)].w > 0.5f ? 1 : 0;
  return n;
}

void MatrixRips::push(const Vec3& point, const Vec4& profile) {
  count_ = std::min(count_ + 1, MAX_IMPACTS);
  // Copies from the back so no entry is overwritten before it moves. In a full list the oldest
  // falls off.
  for (int i = MAX_IMPACTS - 1; i > 0; --i) {
    impacts_[std::size_t(i)] = impacts_[std::size_t(i - 1)];
    profiles_[std::size_t(i)] = profiles_[std::size_t(i - 1)];
  }
  impacts_[0] = Vec4(point, 0.0f);
  profiles_[0] = profile;
}

void MatrixRips::impact(const Vec3& point, float strength) {
  strength = std::clamp(std::isfinite(strength) ? strength : 1.0f, MIN_IMPACT_STRENGTH, 1.0f);
  // Strength 0.61 gives power 0.5, a radius of about 0.51 m and a life of about 1.24 s.
  const float power = (strength - MIN_IMPACT_STRENGTH) / (1.0f - MIN_IMPACT_STRENGTH);
  float radius = lerpf(0.28f, 0.79f, std::pow(power, 1.12f));
  float duration = lerpf(0.68f, 1.65f, std::pow(power, 0.8f));
  for (int i = 0; i < count_; ++i) {
    const Vec4& p = profiles_[std::size_t(i)];
    if (p.w > 0.5f) continue;
    if (glm::length(Vec3(impacts_[std::size_t(i)]) - point) < p.y) {
      radius *= 0.55f;
      duration *= 0.44f;
      strength *= 0.54f;
      break;
    }
  }
  push(point, Vec4(strength, radius, duration, 0.0f));
}

void MatrixRips::roll(const Vec3& point, float speed) {
  const float t = std::clamp((speed - ROLL_MIN_SPEED) / (ROLL_FULL_SPEED - ROLL_MIN_SPEED), 0.0f, 1.0f);
  int marks = 0, oldest = -1;
  for (int i = 0; i < count_; ++i) {
    if (profiles_[std::size_t(i)].w <= 0.5f) continue;
    ++marks;
    oldest = i;
  }
  // The last mark found is the oldest, and removing it makes room. A list full of impacts has no
  // mark to give up.
  if (oldest >= 0 && (marks >= MAX_TRAIL_MARKS || count_ >= MAX_IMPACTS)) {
    for (int i = oldest; i + 1 < count_; ++i) {
      impacts_[std::size_t(i)] = impacts_[std::size_t(i + 1)];
      profiles_[std::size_t(i)] = profiles_[std::size_t(i + 1)];
    }
    --count_;
  }
  if (count_ >= MAX_IMPACTS) return;
  push(point, Vec4(lerpf(0.23f, 0.42f, t), lerpf(0.066f, 0.12f, t), lerpf(0.32f, 0.55f, t), 1.0f));
}

void MatrixRips::fade_within(double seconds) {
  for (int i = 0; i < count_; ++i) {
    float& age = impacts_[std::size_t(i)].w;
    // Raises the age until at most that many seconds remain. Rips ending sooner keep their age.
    age = std::max(age, profiles_[std::size_t(i)].z - float(seconds));
  }
}

void MatrixRips::age(double delta) {
  int kept = 0;
  for (int i = 0; i < count_; ++i) {
    Vec4 at = impacts_[std::size_t(i)];
    at.w += float(delta);
    if (at.w >= profiles_[std::size_t(i)].z) continue;
    impacts_[std::size_t(kept)] = at;
    profiles_[std::size_t(kept)] = profiles_[std::size_t(i)];
    ++kept;
  }
  count_ = kept;
}

}  // namespace orv::shell
