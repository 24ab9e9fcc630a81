#pragma once

// The one DNA molecule of the atomic act as base-pair frames in Ångström:
// an entry arm, 146 pairs wrapped on the histone octamer, a free linker to
// a replication fork and a daughter arm branching off it. Every frame is
// placed so that the hero oxygen (OP1 of the second strand at pair -1)
// lies at the origin. Stateless: each call recomputes from the constants,
// in 64 bits, since the arms run some 900 Å from that origin.
#include <array>
#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>
#include <vector>

#include "engine/math/scalar.h"
#include "engine/math/transform.h"

namespace orv::shell {

struct Wrap {
  using Rotation = glm::dmat3;  // columns: the images of x, y, z
  using Point = glm::dvec3;

  // A rigid map from a pair's own frame into the molecule (or octamer) frame.
  struct Frame {
    Rotation rotation{1.0};
    Point origin{0.0};
    Frame operator*(const Frame& o) const { return {rotation * o.rotation, rotation * o.origin + origin}; }
    Point xform(const Point& p) const { return rotation * p + origin; }
    Frame inverse() const;
    Transform3D transform() const;  // in 32 bits, for the scene
  };

  static constexpr double RISE_A = 3.38;
  static constexpr double TURN = kTau / 10.5;
  static constexpr int EXIT = -156;
  static constexpr int ENTRY = EXIT - 145;
  static constexpr int FIRST_BP = ENTRY - 126;
  static constexpr int SPLIT = -104;
  static constexpr int SEAL = -72;
  static constexpr int LAST_BP = 248;
  static constexpr double TILT = -0.52;
  static constexpr double ROLL = 0.23;
  static constexpr Point OP1{-0.391, -10.955, 0.752};

  // Row k is pair ENTRY + k in the octamer frame: centre x, y, z, the
  // rotation as quaternion x, y, z, w, and the first strand's base code
  // (0 G, 1 C, 2 A, 3 T; the partner is code ^ 1).
  using Pair = std::array<double, 8>;
  static const std::array<Pair, 146> PAIRS;

  static Frame wrapped(int index);
  // Pairs EXIT..LAST_BP: pair b at b - EXIT.
  static std::vector<Frame> linker();
  // Pairs SPLIT + 1 .. SPLIT + 360: pair SPLIT + i at i - 1.
  static std::vector<Frame> daughter();
  // Octamer frame to molecule frame: the last wrapped row lands on the
  // linker's first frame.
  static Frame octamer_pose();
  // Pairs FIRST_BP..LAST_BP: pair b at b - FIRST_BP.
  static std::vector<Frame> frames();

  // The linker's travel basis at a (half-integer) pair position; its first
  // column is the direction of travel.
  static Rotation _bend(double bp);
  static Rotation _orientation(int bp);
  // The pair frame for a travel basis: z along the travel, turned by the
  // pair's phase.
  static Rotation _pair_axes(const Rotation& along, int bp);
  // The pair's helical phase; the unwound pairs between SPLIT and SEAL hold
  // near a quarter turn.
  static double _phase(int bp);
};

}  // namespace orv::shell
