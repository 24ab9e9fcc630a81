#include "shell/core/zmp.h"

#include <cmath>
#include <limits>

#include "shell/core/hub_op.h"
#include "shell/core/hub_place.h"
#include "shell/core/hub_reader.h"
#include "shell/core/hub_thing.h"

namespace orv::shell {

namespace {

double num(const Record& v) { return rec::to_double(v); }

// The scene holds 32-bit floats: a real beyond their range would become
// infinite in a transform, null in an ack or a snapshot and NaN in physics,
// so it is no more a number here than an infinity is.
bool float_finite(const Record& v) { return rec::is_number(v) && std::abs(num(v)) <= std::numeric_limits<float>::max(); }

template <class Read>
ShapeCheck check(const Record& v, const char* where, Read read) {
  HubReader r;
  (void)read(r, v, where);
  return ShapeCheck{r.error()};
}

}  // namespace

Vec3 ZMP::vec(const Record& v) {
  return Vec3(static_cast<float>(num(v[0])), static_cast<float>(num(v[1])), static_cast<float>(num(v[2])));
}

Record ZMP::xyz(const Vec3& v) { return Record::array({double(v.x), double(v.y), double(v.z)}); }

double ZMP::round_mm(double v) { return std::floor(v * 1000.0 + 0.5) / 1000.0; }

Record ZMP::xyz_mm(const Vec3& v) { return Record::array({round_mm(v.x), round_mm(v.y), round_mm(v.z)}); }

Vec3 ZMP::mm(const Vec3& v) { return Vec3(float(round_mm(v.x)), float(round_mm(v.y)), float(round_mm(v.z))); }

Transform3D ZMP::transform(const Record& pose) {
  Quat q;
  if (const Record* qv = rec::find(pose, "q"); qv && tuple(*qv, 4)) {
    q = Quat(float(num((*qv)[0])), float(num((*qv)[1])), float(num((*qv)[2])), float(num((*qv)[3]))).normalized();
  }
  Vec3 p(0.0f);
  if (const Record* pv = rec::find(pose, "p"); pv && tuple(*pv, 3)) p = vec(*pv);
  return Transform3D(q, p);
}

Record ZMP::pose(const Transform3D& t) {
  Quat q = t.basis.orthonormalized().get_rotation_quat();
  return Record{{"p", xyz(t.origin)}, {"q", Record::array({double(q.x), double(q.y), double(q.z), double(q.w)})}};
}

bool ZMP::number(const Record& n) { return float_finite(n); }

bool ZMP::unit(const Record& n) { return number(n) && num(n) >= 0.0 && num(n) <= 1.0; }

bool ZMP::tuple(const Record& v, int count, bool positive) {
  if (!v.is_array() || v.size() != static_cast<std::size_t>(count)) return false;
  for (const auto& e : v) {
    if (!number(e)) return false;
    if (positive && !(num(e) > 0.0)) return false;
  }
  return true;
}

ShapeCheck ZMP::pose_shape(const Record& pose) { return check(pose, "pose", read_pose); }

ShapeCheck ZMP::gaze_shape(const Record& gaze) { return check(gaze, "gaze", read_gaze); }

ShapeCheck ZMP::placement_shape(const Record& p) { return check(p, "placement", read_placement); }

ShapeCheck ZMP::place_shape(const Record& place) { return check(place, "place", read_place); }

ShapeCheck ZMP::fields_shape(const Record& set, bool replay) {
  return check(set, "set", [replay](HubReader& r, const Record& v, const std::string& where) {
    return read_fields(r, v, where, replay);
  });
}

ShapeCheck ZMP::thing_shape(const Record& thing, bool replay) {
  return check(thing, "thing", [replay](HubReader& r, const Record& v, const std::string& where) {
    return read_thing(r, v, where, replay);
  });
}

ShapeCheck ZMP::op_shape(const Record& op) {
  const OpRead read = HubOp::read(op);
  if (!read.op) return ShapeCheck{read.error};
  if (!is_showcase(read.op->kind)) return ShapeCheck{};
  // The showcase ops are the link's: as a scene op one is refused after its
  // place, like any name the scene does not know.
  HubReader r;
  if (const Record* place = HubReader::field(op, "place")) (void)read_place(r, *place, "place");
  r.fail("op", "\"" + read.op->as<ShowcaseOp>().name + "\" is not an op of this shell");
  return ShapeCheck{r.error()};
}

}  // namespace orv::shell
