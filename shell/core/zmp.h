#pragma once

#include <string>

#include "engine/core/record.h"
#include "engine/math/transform.h"

namespace orv::shell {

// What a shape check found: the first rule the record broke, as
// "where: why" ("thing.shape.size[2]: expected a number above 0"), or
// nothing when the record passed.
struct [[nodiscard]] ShapeCheck {
  std::string failed;
  bool passed() const { return failed.empty(); }
};

// Shape rules of every record that crosses the hub link or an app boundary,
// and the conversions between pose records and transforms. A check only
// names the rule that failed; the caller decides what to report. Checks
// never repair a record: they test it as it is, rule by rule, stopping at
// the first failure. The record rules are those of the typed readers
// (hub_op.h, hub_thing.h, hub_place.h), so a record that passes reads.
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
  // The vector a record of xyz_mm reads back as.
  static Vec3 mm(const Vec3& v);
  // Rotation from "q" (identity when absent) normalised, origin from "p".
  static Transform3D transform(const Record& pose);
  // {"p": [x, y, z], "q": [x, y, z, w]} of the orthonormalised transform.
  static Record pose(const Transform3D& t);

  // The op reader's verdict as a scene op: `HubOp::read`'s first bad
  // field, and the showcase ops refused as ops the scene does not apply.
  static ShapeCheck op_shape(const Record& op);
  // Replay mode (things of a scene replay) skips the "text" and "physics"
  // rules of the field set.
  static ShapeCheck thing_shape(const Record& thing, bool replay = false);
  static ShapeCheck fields_shape(const Record& set, bool replay = false);
  static ShapeCheck place_shape(const Record& place);
  static ShapeCheck placement_shape(const Record& p);
  static ShapeCheck gaze_shape(const Record& gaze);
  static ShapeCheck pose_shape(const Record& pose);

  // The one number rule of every record: an integer or a real that a float
  // holds finite; never a boolean or a text.
  static bool number(const Record& n);
  // A number from 0 to 1, both included.
  static bool unit(const Record& n);
  // A list of exactly `count` numbers (each > 0 when `positive`).
  static bool tuple(const Record& v, int count, bool positive = false);
};

}  // namespace orv::shell
