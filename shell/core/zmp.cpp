#include "shell/core/zmp.h"

#include <cmath>
#include <initializer_list>
#include <string_view>

namespace orv::shell {

namespace {

// A present key, or null when absent. Present null values come back as a
// pointer to null, so "present but null" fails every rule that needs a value.
const Record* field(const Record& m, std::string_view key) { return rec::find(m, key); }

bool is_text(const Record* v) { return v && v->is_string(); }

bool text_in(const Record* v, std::initializer_list<std::string_view> allowed) {
  if (!is_text(v)) return false;
  const auto& s = v->get_ref<const std::string&>();
  for (auto a : allowed)
    if (s == a) return true;
  return false;
}

// Absent passes (its default satisfies the rule); present must pass `rule`.
template <class Rule>
bool optional(const Record& m, std::string_view key, Rule rule) {
  const Record* v = field(m, key);
  return !v || rule(*v);
}

double num(const Record& v) { return rec::to_double(v); }

bool positive_number(const Record& v) { return ZMP::number(v) && num(v) > 0.0; }

bool whole_in(const Record& v, double lo, double hi) {
  return rec::is_whole(v) && num(v) >= lo && num(v) <= hi;
}

bool shape_fields(const Record& shape) {
  if (!shape.is_object()) return false;
  if (!optional(shape, "size", [](const Record& s) { return ZMP::tuple(s, 3, true); })) return false;
  const Record* type = field(shape, "type");
  if (!is_text(type)) return false;
  const auto& t = type->get_ref<const std::string&>();
  if (t == "box" || t == "sphere" || t == "cylinder" || t == "capsule") return field(shape, "size") != nullptr;
  if (t == "text") {
    return is_text(field(shape, "text")) && optional(shape, "height", [](const Record& h) { return ZMP::number(h); });
  }
  if (t == "model") {
    return is_text(field(shape, "url")) && optional(shape, "normalize", [](const Record& n) { return n.is_boolean(); });
  }
  if (t == "image") {
    const Record* url = field(shape, "url");
    if (!is_text(url) || !url->get_ref<const std::string&>().starts_with("/packs/")) return false;
    const Record* width = field(shape, "width");
    return width && positive_number(*width);
  }
  return false;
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
  if (const Record* qv = field(pose, "q"); qv && tuple(*qv, 4)) {
    q = Quat(float(num((*qv)[0])), float(num((*qv)[1])), float(num((*qv)[2])), float(num((*qv)[3]))).normalized();
  }
  Vec3 p(0.0f);
  if (const Record* pv = field(pose, "p"); pv && tuple(*pv, 3)) p = vec(*pv);
  return Transform3D(q, p);
}

Record ZMP::pose(const Transform3D& t) {
  Quat q = t.basis.orthonormalized().get_rotation_quat();
  return Record{{"p", xyz(t.origin)}, {"q", Record::array({double(q.x), double(q.y), double(q.z), double(q.w)})}};
}

bool ZMP::number(const Record& n) { return rec::is_number(n); }

bool ZMP::unit(const Record& n) { return number(n) && num(n) >= 0.0 && num(n) <= 1.0; }

bool ZMP::tuple(const Record& v, int count, bool positive) {
  if (!v.is_array() || v.size() != static_cast<std::size_t>(count)) return false;
  for (const auto& e : v) {
    if (!number(e)) return false;
    if (positive && !(num(e) > 0.0)) return false;
  }
  return true;
}

bool ZMP::pose_shape(const Record& pose) {
  if (!pose.is_object()) return false;
  const Record* p = field(pose, "p");
  if (!p || !tuple(*p, 3)) return false;
  const Record* q = field(pose, "q");
  if (!q) return true;
  if (!tuple(*q, 4)) return false;
  for (const auto& e : *q)
    if (num(e) != 0.0) return true;
  return false;  // all four zero: no rotation at all
}

bool ZMP::gaze_shape(const Record& gaze) {
  if (!gaze.is_object()) return false;
  if (gaze.empty()) return true;
  const Record* ray = field(gaze, "ray");
  if (!ray || !ray->is_object()) return false;
  const Record* o = field(*ray, "o");
  const Record* d = field(*ray, "d");
  if (!o || !tuple(*o, 3) || !d || !tuple(*d, 3)) return false;
  bool zero = true;
  for (const auto& e : *d)
    if (std::abs(num(e)) > 0.00001) zero = false;
  if (zero) return false;
  const Record* hit = field(gaze, "hit");
  if (!hit || hit->is_null()) return true;
  if (!hit->is_object()) return false;
  const Record* point = field(*hit, "point");
  const Record* normal = field(*hit, "normal");
  return point && tuple(*point, 3) && normal && tuple(*normal, 3) && is_text(field(*hit, "kind"));
}

bool ZMP::placement_shape(const Record& p) {
  if (!p.is_object()) return false;
  const Record* kind = field(p, "kind");
  if (!is_text(kind)) return false;
  const auto& k = kind->get_ref<const std::string&>();
  if (k == "on_surface") {
    return is_text(field(p, "plane")) &&
           optional(p, "uv", [](const Record& uv) { return tuple(uv, 2) && unit(uv[0]) && unit(uv[1]); }) &&
           optional(p, "yawDeg", [](const Record& y) { return number(y); });
  }
  if (k == "on_wall_in_front") return true;
  if (k == "attach_to") {
    return is_text(field(p, "thing")) && optional(p, "anchor", [](const Record& a) { return a.is_string(); }) &&
           optional(p, "offset", [](const Record& o) { return pose_shape(o); });
  }
  if (k == "grow_from") {
    const Record* edge = field(p, "edge");
    if (!edge || !edge->is_object()) return false;
    if (!is_text(field(*edge, "plane"))) return false;
    const Record* index = field(*edge, "index");
    if (!index || !whole_in(*index, 0.0, 2147483647.0)) return false;
    return optional(p, "t", [](const Record& t) { return unit(t); }) &&
           optional(p, "outM", [](const Record& o) { return number(o) && num(o) >= 0.0; });
  }
  if (k == "in_front") {
    return optional(p, "distance", [](const Record& d) { return number(d) && num(d) > 0.0 && num(d) <= 10.0; });
  }
  return false;
}

bool ZMP::place_shape(const Record& place) {
  if (!place.is_object()) return false;
  const Record* at = field(place, "at");
  if (!is_text(at)) return false;
  const auto& a = at->get_ref<const std::string&>();
  if (a == "room") {
    const Record* pose = field(place, "pose");
    return pose && pose_shape(*pose);
  }
  if (a == "point") {
    const Record* p = field(place, "p");
    return p && tuple(*p, 3);
  }
  if (a == "front" || a == "gaze") return optional(place, "distance", [](const Record& d) { return number(d); });
  if (a == "surface") {
    if (!text_in(field(place, "surface"), {"wall", "floor", "table"})) return false;
    return optional(place, "near", [](const Record& n) { return (n.is_string() && n.get_ref<const std::string&>() == "gaze") || tuple(n, 3); });
  }
  if (a == "beside") {
    return is_text(field(place, "of")) && text_in(field(place, "side"), {"left", "right", "above", "below"}) &&
           optional(place, "gap", [](const Record& g) { return number(g); });
  }
  if (a == "placement") {
    const Record* p = field(place, "placement");
    return p && placement_shape(*p) && optional(place, "gaze", [](const Record& g) { return gaze_shape(g); });
  }
  return false;
}

bool ZMP::fields_shape(const Record& set, bool replay) {
  if (!set.is_object()) return false;
  if (!optional(set, "title", [](const Record& v) { return v.is_string(); })) return false;
  if (!optional(set, "hidden", [](const Record& v) { return v.is_boolean(); })) return false;
  if (!optional(set, "minimized", [](const Record& v) { return v.is_boolean(); })) return false;
  if (!replay) {
    if (!optional(set, "text", [](const Record& v) { return v.is_string(); })) return false;
    if (!optional(set, "physics", [](const Record& v) { return text_in(&v, {"none", "static", "dynamic", "kinematic"}); }))
      return false;
  }
  if (!optional(set, "size", [](const Record& v) { return tuple(v, 2, true); })) return false;
  bool content_ok = optional(set, "content", [](const Record& c) {
    if (!c.is_object()) return false;
    const Record* type = field(c, "type");
    if (type && type->is_string()) {
      const auto& t = type->get_ref<const std::string&>();
      if (t == "web") return is_text(field(c, "url"));
      if (t == "native") {
        return is_text(field(c, "scene")) && optional(c, "props", [](const Record& p) { return p.is_object(); });
      }
    }
    return true;  // other types are refused later, by the panel handler
  });
  if (!content_ok) return false;
  return optional(set, "material", [](const Record& m) {
    return m.is_object() && optional(m, "color", [](const Record& v) { return v.is_string(); }) &&
           optional(m, "emission", [](const Record& v) { return v.is_string(); }) &&
           optional(m, "opacity", [](const Record& v) { return number(v); });
  });
}

bool ZMP::thing_shape(const Record& thing, bool replay) {
  if (!thing.is_object()) return false;
  const Record* id = field(thing, "id");
  if (!is_text(id) || id->get_ref<const std::string&>().empty()) return false;
  if (!fields_shape(thing, replay)) return false;
  if (!optional(thing, "pose", [](const Record& p) { return pose_shape(p); })) return false;
  const Record* kind = field(thing, "kind");
  if (!is_text(kind)) return false;
  const auto& k = kind->get_ref<const std::string&>();
  if (k == "panel") {
    if (!field(thing, "content") || !field(thing, "size")) return false;
    return optional(thing, "px", [](const Record& px) { return tuple(px, 2, true) && num(px[0]) >= 1.0 && num(px[1]) >= 1.0; });
  }
  if (k == "node") {
    const Record* shape = field(thing, "shape");
    if (!shape || !shape->is_object()) return false;
    if (!optional(thing, "physics", [](const Record& v) { return v.is_string(); })) return false;
    if (!optional(thing, "mass", [](const Record& v) { return number(v); })) return false;
    if (!optional(thing, "scale", [](const Record& v) { return positive_number(v); })) return false;
    return shape_fields(*shape);
  }
  return false;
}

bool ZMP::op_shape(const Record& op) {
  if (!op.is_object()) return false;
  const Record* name = field(op, "op");
  if (!is_text(name)) return false;
  if (const Record* place = field(op, "place"); place && !place_shape(*place)) return false;
  const auto& o = name->get_ref<const std::string&>();
  auto text = [&](std::string_view key) { return is_text(field(op, key)); };

  if (o == "put") {
    const Record* thing = field(op, "thing");
    return thing && thing_shape(*thing, false);
  }
  if (o == "patch") {
    const Record* set = field(op, "set");
    return text("id") && set && fields_shape(*set, false);
  }
  if (o == "remove" || o == "focus" || o == "app.unload") return text("id");
  if (o == "type") {
    return text("id") && text("text") && optional(op, "submit", [](const Record& v) { return v.is_boolean(); });
  }
  if (o == "browse") {
    if (!text("id")) return false;
    const Record* action = field(op, "action");
    if (text_in(action, {"back", "forward", "reload"})) return true;
    return text_in(action, {"load"}) && text("url");
  }
  if (o == "app.load") {
    const Record* app = field(op, "app");
    return app && app->is_object() && is_text(field(*app, "id"));
  }
  if (o == "room.lock") {
    return optional(op, "method", [](const Record& v) { return text_in(&v, {"auto", "anchor", "qr", "manual"}); });
  }
  if (o == "toast") return text("text") && optional(op, "seconds", [](const Record& v) { return number(v); });
  if (o == "snapshot") return true;
  if (o == "room.context") return optional(op, "gaze", [](const Record& g) { return gaze_shape(g); });
  if (o == "look") {
    const Record* from = field(op, "from");
    const Record* size = field(op, "size");
    return is_text(from) && !from->get_ref<const std::string&>().empty() && size && whole_in(*size, 64.0, 512.0);
  }
  if (o == "room.set-table") {
    const Record* half = field(op, "half_extents");
    return half && tuple(*half, 2, true) && optional(op, "height", [](const Record& h) { return number(h); });
  }
  if (o == "perf") {
    const Record* enabled = field(op, "enabled");
    return enabled && enabled->is_boolean();
  }
  return false;
}

}  // namespace orv::shell
