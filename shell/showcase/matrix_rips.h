#pragma once

#include <array>
#include <string_view>

#include "engine/math/vector.h"

namespace orv::shell {

// The tears the bouncy ball leaves in Fun Mode's code rain: each impact
// opens a rip that lives up to 1.65 s, a rolling ball leaves small trail
// marks. Every code-rain material draws the same list of 16 entries,
// newest first. Metres and seconds.
class MatrixRips {
 public:
  static constexpr int MAX_IMPACTS = 16;
  static constexpr int MAX_TRAIL_MARKS = 5;
  static constexpr double RIP_SECONDS = 1.65;
  static constexpr float MIN_IMPACT_STRENGTH = 0.22f;
  static constexpr float ROLL_MIN_SPEED = 0.22f;
  static constexpr float ROLL_FULL_SPEED = 2.8f;
  static constexpr const char* STYLE_VARIABLE = "ORVANE_MATRIX_RIP_STYLE";

  // (x, y, z, age) and (strength, radius, duration, trail flag).
  using Entries = std::array<Vec4, MAX_IMPACTS>;

  // "voronoi" 0, "hex" 2, anything else 1 (trimmed, any case).
  [[nodiscard]] static int style_for(std::string_view value);

  // An impact of that strength (clamped to 0.22..1); inside a live impact's
  // radius the new rip is damped once.
  void impact(const Vec3& point, float strength = 1.0f);
  // A roll-trail mark at that speed; at most five marks live, and a full
  // list takes none.
  void roll(const Vec3& point, float speed);
  // Ages every entry and keeps the ones still alive, in order.
  void age(double delta);
  // Every live rip ends within `seconds` from now.
  void fade_within(double seconds);
  void clear() { count_ = 0; }

  int count() const { return count_; }
  int trail_marks() const;
  const Entries& impacts() const { return impacts_; }
  const Entries& profiles() const { return profiles_; }

 private:
  void push(const Vec3& point, const Vec4& profile);

  Entries impacts_{};
  Entries profiles_{};
  int count_ = 0;
};

}  // namespace orv::shell
