#include "shell/core/zmp.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>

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

// A present text field.
bool text(HubReader& r, const Record& op, const char* key) {
  const Record* v = r.required(op, key, "op");
  return v && r.text(*v, key);
}

bool optional_bool(HubReader& r, const Record& op, const char* key) {
  const Record* v = HubReader::field(op, key);
  return !v || r.boolean(*v, key);
}

bool optional_number(HubReader& r, const Record& op, const char* key) {
  const Record* v = HubReader::field(op, key);
  return !v || r.number(*v, key);
}

void check_browse(HubReader& r, const Record& op) {
  if (!text(r, op, "id")) return;
  const Record* action = r.required(op, "action", "op");
  const auto a = action ? r.one_of(*action, {"back", "forward", "reload", "load"}, "action") : std::nullopt;
  if (a == "load") text(r, op, "url");
}

void check_look(HubReader& r, const Record& op) {
  if (!text(r, op, "from")) return;
  if (HubReader::field(op, "from")->get_ref<const std::string&>().empty()) {
    r.fail("from", "expected a text that is not empty");
    return;
  }
  const Record* size = r.required(op, "size", "op");
  if (size) (void)r.whole(*size, 64, 512, "size");
}

// The rules of each op by name, after its name and place passed.
void check_op_fields(HubReader& r, const Record& op, const std::string& o) {
  if (o == "put") {
    if (const Record* thing = r.required(op, "thing", "op")) (void)read_thing(r, *thing, "thing", false);
  } else if (o == "patch") {
    if (!text(r, op, "id")) return;
    if (const Record* set = r.required(op, "set", "op")) (void)read_fields(r, *set, "set", false);
  } else if (o == "remove" || o == "focus" || o == "app.unload") {
    text(r, op, "id");
  } else if (o == "type") {
    if (text(r, op, "id") && text(r, op, "text")) optional_bool(r, op, "submit");
  } else if (o == "browse") {
    check_browse(r, op);
  } else if (o == "app.load") {
    const Record* app = r.required(op, "app", "op");
    if (app && r.object(*app, "app")) {
      const Record* id = r.required(*app, "id", "app");
      if (id) (void)r.text(*id, "app.id");
    }
  } else if (o == "room.lock") {
    if (const Record* method = HubReader::field(op, "method"))
      (void)r.one_of(*method, {"auto", "anchor", "qr", "manual"}, "method");
  } else if (o == "toast") {
    if (text(r, op, "text")) optional_number(r, op, "seconds");
  } else if (o == "snapshot") {
  } else if (o == "room.context") {
    if (const Record* gaze = HubReader::field(op, "gaze")) (void)read_gaze(r, *gaze, "gaze");
  } else if (o == "look") {
    check_look(r, op);
  } else if (o == "room.set-table") {
    const Record* half = r.required(op, "half_extents", "op");
    if (half && r.vec2(*half, "half_extents", true)) optional_number(r, op, "height");
  } else if (o == "perf") {
    if (const Record* enabled = r.required(op, "enabled", "op")) (void)r.boolean(*enabled, "enabled");
  } else {
    r.fail("op", "\"" + o + "\" is not an op of this shell");
  }
}

}  // namespace

Vec3 ZMP::vec(const Record& v) {
  return Vec3(static_cast<float>(num(v[0])), static_cast<float>(num(v[1])), static_cast<float>(num(v[2])));
}

Record ZMP::xyz(const Vec3& v) { return Record::array({double(v.x), double(v.y), double(v.z)}); }

double ZMP::round_mm(double v) { return std::floor(v * 1000.0 + 0.5) / 1000.0; }

Record ZMP::xyz_mm(const Vec3& v) { return Record::array({round_mm(v.x), round_mm(v.y), round_mm(v.z)}); }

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
  HubReader r;
  if (!r.object(op, "op")) return ShapeCheck{r.error()};
  const Record* name = r.required(op, "op", "op");
  const std::optional<std::string> o = name ? r.text(*name, "op") : std::nullopt;
  if (!o) return ShapeCheck{r.error()};
  if (const Record* place = HubReader::field(op, "place"); place && !read_place(r, *place, "place"))
    return ShapeCheck{r.error()};
  check_op_fields(r, op, *o);
  return ShapeCheck{r.error()};
}

}  // namespace orv::shell
