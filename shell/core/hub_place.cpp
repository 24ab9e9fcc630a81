#include "shell/core/hub_place.h"

#include <cmath>

namespace orv::shell {

namespace {

std::string at(const std::string& where, const char* key) { return where + "." + key; }

}  // namespace

// ---- Pose ----------------------------------------------------------------------

std::optional<Transform3D> read_pose(HubReader& r, const Record& v, const std::string& where) {
  if (!r.object(v, where)) return std::nullopt;
  const Record* p = r.required(v, "p", where);
  const std::optional<Vec3> origin = p ? r.vec3(*p, at(where, "p")) : std::nullopt;
  if (!origin) return std::nullopt;
  Quat q;
  if (const Record* qv = HubReader::field(v, "q")) {
    const auto n = r.numbers<4>(*qv, at(where, "q"));
    if (!n) return std::nullopt;
    if ((*n)[0] == 0.0 && (*n)[1] == 0.0 && (*n)[2] == 0.0 && (*n)[3] == 0.0) {
      r.fail(at(where, "q"), "a rotation must not be the zero quaternion");
      return std::nullopt;
    }
    q = Quat(float((*n)[0]), float((*n)[1]), float((*n)[2]), float((*n)[3])).normalized();
  }
  return Transform3D(q, *origin);
}

// ---- Gaze ----------------------------------------------------------------------

std::optional<HubGaze> read_gaze(HubReader& r, const Record& v, const std::string& where) {
  if (!r.object(v, where)) return std::nullopt;
  HubGaze out;
  if (v.empty()) return out;
  const Record* ray = r.required(v, "ray", where);
  if (!ray || !r.object(*ray, at(where, "ray"))) return std::nullopt;
  const std::string ray_at = at(where, "ray");
  const Record* o = r.required(*ray, "o", ray_at);
  const std::optional<Vec3> origin = o ? r.vec3(*o, at(ray_at, "o")) : std::nullopt;
  if (!origin) return std::nullopt;
  const Record* d = r.required(*ray, "d", ray_at);
  const auto direction = d ? r.numbers<3>(*d, at(ray_at, "d")) : std::nullopt;
  if (!direction) return std::nullopt;
  bool zero = true;
  for (double e : *direction)
    if (std::abs(e) > 0.00001) zero = false;
  if (zero) {
    r.fail(at(ray_at, "d"), "a direction must not be zero");
    return std::nullopt;
  }
  out.supplied = true;
  out.origin = *origin;
  out.direction = Vec3(float((*direction)[0]), float((*direction)[1]), float((*direction)[2]));
  const Record* hit = HubReader::field(v, "hit");
  if (!hit || hit->is_null()) return out;
  const std::string hit_at = at(where, "hit");
  if (!r.object(*hit, hit_at)) return std::nullopt;
  HubHit h;
  const Record* point = r.required(*hit, "point", hit_at);
  const std::optional<Vec3> p = point ? r.vec3(*point, at(hit_at, "point")) : std::nullopt;
  if (!p) return std::nullopt;
  const Record* normal = r.required(*hit, "normal", hit_at);
  const std::optional<Vec3> n = normal ? r.vec3(*normal, at(hit_at, "normal")) : std::nullopt;
  if (!n) return std::nullopt;
  const Record* kind = r.required(*hit, "kind", hit_at);
  const std::optional<std::string> k = kind ? r.text(*kind, at(hit_at, "kind")) : std::nullopt;
  if (!k) return std::nullopt;
  h.point = *p;
  h.normal = *n;
  h.kind = *k;
  h.record = *hit;
  out.hit = std::move(h);
  return out;
}

HubRead<HubGaze> HubGaze::read(const Record& gaze) { return read_record<HubGaze>(gaze, "gaze", read_gaze); }

// ---- Placement -----------------------------------------------------------------

namespace {

bool read_on_surface(HubReader& r, const Record& v, const std::string& where, PlacementRequest& out) {
  const Record* plane = r.required(v, "plane", where);
  const std::optional<std::string> id = plane ? r.text(*plane, at(where, "plane")) : std::nullopt;
  if (!id) return false;
  out.plane = *id;
  if (const Record* uv = HubReader::field(v, "uv")) {
    const auto n = r.numbers<2>(*uv, at(where, "uv"));
    if (!n) return false;
    for (int i = 0; i < 2; ++i)
      if (!r.unit((*uv)[i], at(where, "uv") + "[" + std::to_string(i) + "]")) return false;
    out.uv = Vec2(float((*n)[0]), float((*n)[1]));
  }
  if (const Record* yaw = HubReader::field(v, "yawDeg")) {
    const std::optional<double> d = r.number(*yaw, at(where, "yawDeg"));
    if (!d) return false;
    out.yaw_deg = float(*d);
  }
  return true;
}

bool read_attach_to(HubReader& r, const Record& v, const std::string& where, PlacementRequest& out) {
  const Record* thing = r.required(v, "thing", where);
  const std::optional<std::string> id = thing ? r.text(*thing, at(where, "thing")) : std::nullopt;
  if (!id) return false;
  out.thing = *id;
  if (const Record* anchor = HubReader::field(v, "anchor")) {
    const std::optional<std::string> a = r.text(*anchor, at(where, "anchor"));
    if (!a) return false;
    out.anchor = *a;
  }
  if (const Record* offset = HubReader::field(v, "offset")) {
    const std::optional<Transform3D> pose = read_pose(r, *offset, at(where, "offset"));
    if (!pose) return false;
    out.offset = *pose;
  }
  return true;
}

bool read_grow_from(HubReader& r, const Record& v, const std::string& where, PlacementRequest& out) {
  const Record* edge = r.required(v, "edge", where);
  const std::string edge_at = at(where, "edge");
  if (!edge || !r.object(*edge, edge_at)) return false;
  const Record* plane = r.required(*edge, "plane", edge_at);
  const std::optional<std::string> id = plane ? r.text(*plane, at(edge_at, "plane")) : std::nullopt;
  if (!id) return false;
  const Record* index = r.required(*edge, "index", edge_at);
  const std::optional<std::int64_t> i = index ? r.whole(*index, 0, 2147483647, at(edge_at, "index")) : std::nullopt;
  if (!i) return false;
  out.edge_plane = *id;
  out.edge_index = *i;
  if (const Record* t = HubReader::field(v, "t")) {
    const std::optional<double> along = r.unit(*t, at(where, "t"));
    if (!along) return false;
    out.t = float(*along);
  }
  if (const Record* o = HubReader::field(v, "outM")) {
    const std::optional<double> out_m = r.number(*o, at(where, "outM"));
    if (!out_m) return false;
    if (*out_m < 0.0) {
      r.fail(at(where, "outM"), "expected a number from 0");
      return false;
    }
    out.out_m = float(*out_m);
  }
  return true;
}

bool read_in_front(HubReader& r, const Record& v, const std::string& where, PlacementRequest& out) {
  const Record* distance = HubReader::field(v, "distance");
  if (!distance) return true;
  const std::optional<double> d = r.number(*distance, at(where, "distance"));
  if (!d) return false;
  if (!(*d > 0.0 && *d <= 10.0)) {
    r.fail(at(where, "distance"), "expected a number above 0 and at most 10");
    return false;
  }
  out.distance = float(*d);
  return true;
}

}  // namespace

std::optional<PlacementRequest> read_placement(HubReader& r, const Record& v, const std::string& where) {
  if (!r.object(v, where)) return std::nullopt;
  const Record* kind = r.required(v, "kind", where);
  const std::optional<std::string> k = kind ? r.text(*kind, at(where, "kind")) : std::nullopt;
  if (!k) return std::nullopt;
  PlacementRequest out;
  bool ok = true;
  if (*k == "on_surface") {
    out.kind = PlacementKind::OnSurface;
    ok = read_on_surface(r, v, where, out);
  } else if (*k == "on_wall_in_front") {
    out.kind = PlacementKind::OnWallInFront;
  } else if (*k == "attach_to") {
    out.kind = PlacementKind::AttachTo;
    ok = read_attach_to(r, v, where, out);
  } else if (*k == "grow_from") {
    out.kind = PlacementKind::GrowFrom;
    ok = read_grow_from(r, v, where, out);
  } else if (*k == "in_front") {
    out.kind = PlacementKind::InFront;
    ok = read_in_front(r, v, where, out);
  } else {
    r.fail(at(where, "kind"), "expected one of \"on_surface\", \"on_wall_in_front\", \"attach_to\", \"grow_from\", "
                              "\"in_front\"");
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return out;
}

HubRead<PlacementRequest> PlacementRequest::read(const Record& placement) {
  return read_record<PlacementRequest>(placement, "placement", read_placement);
}

// ---- Place ---------------------------------------------------------------------

const char* place_at_name(PlaceAt a) {
  switch (a) {
    case PlaceAt::Room: return "room";
    case PlaceAt::Point: return "point";
    case PlaceAt::Front: return "front";
    case PlaceAt::Gaze: return "gaze";
    case PlaceAt::Surface: return "surface";
    case PlaceAt::Beside: return "beside";
    case PlaceAt::Placement: return "placement";
  }
  return "front";
}

namespace {

std::optional<double> optional_number(HubReader& r, const Record& v, const char* key, const std::string& where,
                                      bool& ok) {
  const Record* n = HubReader::field(v, key);
  if (!n) return std::nullopt;
  const std::optional<double> d = r.number(*n, at(where, key));
  ok = d.has_value();
  return d;
}

bool read_surface_place(HubReader& r, const Record& v, const std::string& where, Place& out) {
  const Record* surface = r.required(v, "surface", where);
  const auto kind = surface ? r.one_of(*surface, {"wall", "floor", "table"}, at(where, "surface")) : std::nullopt;
  if (!kind) return false;
  out.surface = *kind;
  const Record* near = HubReader::field(v, "near");
  if (!near || (near->is_string() && near->get_ref<const std::string&>() == "gaze")) return true;
  if (!near->is_array()) {
    r.fail(at(where, "near"), "expected \"gaze\" or a list of 3 numbers");
    return false;
  }
  out.near = r.vec3(*near, at(where, "near"));
  return out.near.has_value();
}

bool read_beside_place(HubReader& r, const Record& v, const std::string& where, Place& out) {
  const Record* of = r.required(v, "of", where);
  const std::optional<std::string> id = of ? r.text(*of, at(where, "of")) : std::nullopt;
  if (!id) return false;
  const Record* side = r.required(v, "side", where);
  const auto s = side ? r.one_of(*side, {"left", "right", "above", "below"}, at(where, "side")) : std::nullopt;
  if (!s) return false;
  out.of = *id;
  out.side = *s;
  bool ok = true;
  out.gap = optional_number(r, v, "gap", where, ok);
  return ok;
}

bool read_placement_place(HubReader& r, const Record& v, const std::string& where, Place& out) {
  const Record* placement = r.required(v, "placement", where);
  std::optional<PlacementRequest> request =
      placement ? read_placement(r, *placement, at(where, "placement")) : std::nullopt;
  if (!request) return false;
  out.placement = std::move(*request);
  if (const Record* gaze = HubReader::field(v, "gaze")) {
    std::optional<HubGaze> g = read_gaze(r, *gaze, at(where, "gaze"));
    if (!g) return false;
    out.gaze = std::move(*g);
  }
  return true;
}

}  // namespace

std::optional<Place> read_place(HubReader& r, const Record& v, const std::string& where) {
  if (!r.object(v, where)) return std::nullopt;
  const Record* at_field = r.required(v, "at", where);
  const std::optional<std::string> a = at_field ? r.text(*at_field, at(where, "at")) : std::nullopt;
  if (!a) return std::nullopt;
  Place out;
  if (const Record* mode = HubReader::field(v, "mode"); mode && mode->is_string()) out.mode = mode->get<std::string>();
  bool ok = true;
  if (*a == "room") {
    out.at = PlaceAt::Room;
    const Record* pose = r.required(v, "pose", where);
    const std::optional<Transform3D> t = pose ? read_pose(r, *pose, at(where, "pose")) : std::nullopt;
    ok = t.has_value();
    if (t) out.pose = *t;
  } else if (*a == "point") {
    out.at = PlaceAt::Point;
    const Record* p = r.required(v, "p", where);
    const std::optional<Vec3> point = p ? r.vec3(*p, at(where, "p")) : std::nullopt;
    ok = point.has_value();
    if (point) out.point = *point;
  } else if (*a == "front" || *a == "gaze") {
    out.at = *a == "front" ? PlaceAt::Front : PlaceAt::Gaze;
    out.distance = optional_number(r, v, "distance", where, ok);
  } else if (*a == "surface") {
    out.at = PlaceAt::Surface;
    ok = read_surface_place(r, v, where, out);
  } else if (*a == "beside") {
    out.at = PlaceAt::Beside;
    ok = read_beside_place(r, v, where, out);
  } else if (*a == "placement") {
    out.at = PlaceAt::Placement;
    ok = read_placement_place(r, v, where, out);
  } else {
    r.fail(at(where, "at"), "expected one of \"room\", \"point\", \"front\", \"gaze\", \"surface\", \"beside\", "
                            "\"placement\"");
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return out;
}

HubRead<Place> Place::read(const Record& place) { return read_record<Place>(place, "place", read_place); }

}  // namespace orv::shell
