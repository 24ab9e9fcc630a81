#pragma once

// The living-scale flight's timeline: the authored camera move from outside
// a cell down to one atom, and the one home of the flight's clocks, anchors,
// ramps and small geometric helpers. A plain value: the tables and their
// slopes are made at construction and nothing changes afterwards, so every
// operation is a pure function of its arguments.
#include <array>
#include <vector>

#include "engine/math/basis.h"
#include "engine/math/vector.h"

namespace orv::shell {

// A position in the specimen's space, kept in 64 bits: at the atom the
// camera stands a few millionths of a macro unit from its anchor.
struct Triple {
  double x = 0.0, y = 0.0, z = 0.0;
};

class LivingJourney {
 public:
  // One camera pose: where the camera stands in macro units, how strongly
  // the specimen is magnified (metres of the viewer's space per macro unit)
  // and where it looks (radians; yaw turns from -z toward +x, pitch toward +y).
  struct Sample {
    double x = 0.0, y = 0.0, z = 0.0;
    double mag = 1.0;
    double yaw = 0.0, pitch = 0.0;
    Vec3 forward() const;
  };

  static constexpr double FPS = 24.0;
  static constexpr int TOTAL_FRAMES = 1056;
  static constexpr double INTRO_END = 72.0;
  static constexpr double REMAP_END = 144.0;
  static constexpr double BIO_OFFSET = 33.6;
  static constexpr double ATOM_ARRIVAL = 753.6;
  static constexpr double HOLD_START = 994.0;
  static constexpr double INTRO_Z_SPAN = 0.55;
  static constexpr double INTRO_LOG_MAG_SPAN = 0.15415067982725836;
  static constexpr double PORE_Z = 0.341;
  static constexpr double INNER_UNIT = 0.032;
  static constexpr Triple CORE_ANCHOR{0.00065 * INNER_UNIT, 0.00012 * INNER_UNIT, PORE_Z - 0.041 * INNER_UNIT};
  static constexpr Triple ATOM_ANCHOR{-0.0004 * INNER_UNIT, 0.0, PORE_Z - 0.0374 * INNER_UNIT};
  static constexpr Triple H{-0.0208, -0.006, 0.3458};
  static constexpr Triple CARGO{0.019, 0.048, 0.75};

  // [biology frame, x, y, z, mag, yaw°, pitch°]; rows after frame 480 in
  // inner units (mag per inner unit).
  using Key = std::array<double, 7>;
  static const std::array<Key, 102> CAMERA_KEYS;
  // [public frame, yaw°, pitch°]: the headset's look-around in the cytoplasm.
  static const std::array<std::array<double, 3>, 19> XR_CYTOPLASM;
  // [z, x, y] of the hero rail, keyed by z.
  static const std::array<std::array<double, 3>, 18> RAIL_KEYS;
  // [start, end, offset] of the shot clock's edit retimes, in public frames.
  static const std::array<std::array<double, 3>, 5> CUES;

  // A key table read by the interpolation helpers: column 0 is the key.
  using Table = std::vector<std::vector<double>>;

  LivingJourney();

  // The keys actually sampled: CAMERA_KEYS with every row after 480 in macro units.
  const Table& flight_keys() const { return keys_; }

  Sample sample(double bio_frame) const;
  Sample sample_shot(double shot_frame) const;
  Sample sample_public(double public_frame) const;
  Sample sample_headset(double public_frame) const;

  static double shot_frame(double public_frame);
  static double bio_frame(double shot_frame);
  static double smoothstep(double first, double last, double x);
  static double quintic(double first, double last, double x);
  static double duplex_turn(double bio_frame);
  static double iris_open(double bio_frame, bool inner_gate);
  static double pore_open(double bio_frame);
  // Columns X, y, X × y: X is the radial direction, of any length, made
  // square to y; the x axis made square to y when the radial lies within
  // about 5.7° of y.
  static Basis oriented_y(const Vec3& y, const Vec3& radial);
  static std::vector<Vec3> rail_points();
  static Vec3 relative(const Sample& pose, const Triple& anchor);
  static Vec3 core_point(const Triple& macro_point);

  static double film_fov(double frame, double base_degrees = 70.0);
  static double film_bank(double frame);
  static double film_shutter(double frame);

  double pan_rate(double bio_frame) const;
  double public_pan_rate(double public_frame) const;
  double pan_rate_bound() const;

  // Monotone (shape-preserving) Hermite slopes of one column over column 0.
  static std::vector<double> _slopes(const Table& keys, int column);
  static double _interpolate(const Table& keys, const std::vector<double>& slopes, int column, int segment,
                             double position);
  static int _segment(const Table& keys, double position);
  // The column's entry; magnification (column 4 of the camera keys) as its logarithm.
  static double _value(const Table& keys, int row, int column);

 private:
  Table keys_;
  std::array<std::vector<double>, 7> slopes_;  // index by column 1..6
  Table xr_;
  std::array<std::vector<double>, 3> xr_slopes_;  // columns 1..2
};

using Journey = LivingJourney;

}  // namespace orv::shell
