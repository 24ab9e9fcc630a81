#pragma once

#include "engine/core/record.h"
#include "engine/math/transform.h"

namespace orv::shell {

// Shape rules of every record that crosses the hub link or an app boundary,
// and the conversions between pose records and transforms. A check only
// answers true or false; the caller decides what to report. Checks never
// repair a record: they test it as it is, rule by rule, stopping at the
// first failure.
class ZMP {
 public:
  // The first three elements of a list as a vector (the caller has checked
  // that they are numbers).
  static Vec3 vec(const Record& v);
  static Record xyz(const Vec3& v);
  // A length in metres rounded to the millimetre, and a vector of them, as
  // placement and room hit records carry them.
  static double round_mm(double v);
  static Record xyz_mm(const Vec3& v);
  // Rotation from "q" (identity when absent) normalised, origin from "p".
  static Transform3D transform(const Record& pose);
  // {"p": [x, y, z], "q": [x, y, z, w]} of the orthonormalised transform.
  static Record pose(const Transform3D& t);

  static bool op_shape(const Record& op);
  // Replay mode (things of a scene replay) skips the "text" and "physics"
  // rules of the field set.
  static bool thing_shape(const Record& thing, bool replay = false);
  static bool fields_shape(const Record& set, bool replay = false);
  static bool place_shape(const Record& place);
  static bool placement_shape(const Record& p);
  static bool gaze_shape(const Record& gaze);
  static bool pose_shape(const Record& pose);

  // An integer or a finite real; never a boolean or a text.
  static bool number(const Record& n);
  // A number from 0 to 1, both included.
  static bool unit(const Record& n);
  // A list of exactly `count` numbers (each > 0 when `positive`).
  static bool tuple(const Record& v, int count, bool positive = false);
};

}  // namespace orv::shell
