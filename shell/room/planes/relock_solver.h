#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/math/plane.h"
#include "engine/math/transform.h"
#include "shell/core/room_types.h"
#include "shell/room/mesh/room_mesh_types.h"

namespace orv::shell {

// What one fit of saved planes to live ones found. Every field but `accepted`,
// `reason` and `hypotheses` comes from the best fit and is present once any
// fit was found, even when it was not accepted.
struct RelockFit {
  bool accepted = false;
  std::string reason;
  int hypotheses = 0;
  // Carries saved room coordinates into the live planes' coordinates.
  std::optional<Transform3D> transform;
  int inliers = 0;    // matched planes
  double cost = 0.0;  // summed cost of the matches
  std::optional<double> residual_deg;  // largest matched angle
  std::optional<double> residual_m;    // largest matched offset
};

// The stateless geometry that pins a room frame from planes: it reduces
// plane records (room coordinates) to the large walls, floors and ceilings
// that can serve as structure, and fits the turn about the vertical and the
// shift that carry saved planes onto live ones, inside the prior a QR code
// gives, with inliers and a confidence margin against rival fits. It also
// keeps the planes of an old plane file that the saved room mesh confirms.
// Pure functions of their arguments: safe on any thread.
struct RelockSolver {
  RelockSolver() = delete;

  static constexpr double QR_YAW_DEG = 20.0;
  static constexpr double QR_XZ = 0.75;
  static constexpr double QR_Y = 0.4;
  static constexpr double MAX_ANGLE_DEG = 6.0;
  static constexpr double MAX_OFFSET = 0.07;
  static constexpr double WALL_TILT_DEG = 3.0;
  static constexpr double MIN_CROSS = 0.45;
  static constexpr double DISTINCT_YAW_DEG = 2.0;
  static constexpr double DISTINCT_METRES = 0.1;
  static constexpr double RESIDUAL_MARGIN = 0.05;
  static constexpr double UNMATCHED_COST = 2.0;
  static constexpr int MAX_WALLS = 12;
  static constexpr int MAX_HEIGHTS = 6;

  static constexpr const char* NEED_STRUCTURE = "need two independent walls and a floor or ceiling";
  static constexpr const char* NO_FIT = "no conditioned overlapping fit";
  static constexpr const char* OUTSIDE_PRIOR = "no conditioned overlapping fit inside QR prior";
  static constexpr const char* AMBIGUOUS = "ambiguous structural matches (insufficient confidence margin)";
  static constexpr const char* ACCEPTED = "accepted";

  // At least one usable floor or ceiling and two independent walls (walls
  // whose normals cross with a vertical part of at least MIN_CROSS).
  static bool usable_reference(const std::vector<PlaneRecord>& records);
  // Fits `saved` onto `fresh` within the turn and shifts allowed (degrees,
  // metres).
  static RelockFit fit(const std::vector<PlaneRecord>& saved, const std::vector<PlaneRecord>& fresh,
                       double yaw_limit_deg = QR_YAW_DEG, double xz_limit = QR_XZ, double y_limit = QR_Y);
  // The walls, floors and ceilings of `legacy` that the saved mesh supports:
  // a floor near the given floor plane, anything else by mesh faces that
  // cover at least 0.2 m2 of it and spread at least 0.4 m both ways.
  static std::vector<PlaneRecord> corroborate(const std::vector<PlaneRecord>& legacy, const std::vector<TilePtr>& tiles,
                                              const std::optional<Plane>& floor_plane);
};

}  // namespace orv::shell
