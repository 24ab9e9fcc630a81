/*
 * Reads where a thing should go, turning records into poses, gazes, placements and places. The
 * readers take the path of their record and extend it with at() for the fields inside, so a
 * failure names the exact spot, and they give up at the first bad field. read_place picks one
 * branch by the "at" word; its placement branch goes through read_placement and may call
 * read_gaze. read_pose serves both a room pose and an attachment's offset. The static read methods
 * start the same readers on a record of its own, with a fixed root path.
 */
#include "shell/core/hub_place.h"

#include <algorithm>
#include <cmath>

namespace orv::shell {

namespace {

std::string at(const std::string& where, const char* key) { return HubReader::path(where, key); }

// One table serves both directions, word to value and back, so a word or a value should appear in
// it only once.
constexpr std::array<NamedValue<AttachAnchor>, 4> kAnchors{{
    {"origin", AttachAnchor::Origin},
    {"top", AttachAnchor::Top},
    {"bottom", AttachAnchor::Bottom},
    {"top-right", AttachAnchor::TopRight},
}};

// r.choice takes this table as the list of accepted words for "surface", so a row added here also
// makes a new word valid in a place.
constexpr std::array<NamedValue<PlaceSurface>, 3> kSurfaces{{
    {"wall", PlaceSurface::Wall},
    {"floor", PlaceSurface::Floor},
    {"table", PlaceSurface::Table},
}};

constexpr std::array<NamedValue<PlaceSide>, 4> kSides{{
    {"left", PlaceSide::Left},
    {"right", PlaceSide::Right},
    {"above", PlaceSide::Above},
    {"below", PlaceSide::Below},
}};

}  // namespace

const char* attach_anchor_name(AttachAnchor anchor) { return name_of(kAnchors, anchor); }
std::optional<AttachAnchor> attach_anchor_of(std::string_view name) { return value_named(kAnchors, name); }
const char* place_surface_name(PlaceSurface surface) { return name_of(kSurfaces, surface); }
const char* place_side_name(PlaceSide side) { return name_of(kSides, side); }

// ---- Pose ----------------------------------------------------------------------

std::optional<Transform3D> read_pose(HubReader& r, const Record& v, const std::string& where) {
  if (!r.object(v, where)) return std::nullopt;
  const std::optional<Vec3> origin = r.required_vec3(v, "p", where);
  if (!origin) return std::nullopt;
  // Without a "q" the pose keeps Quat's default value; only "p" is required.
  Quat q;
  if (const Record* qv = HubReader::field(v, "q")) {
    const auto n = r.numbers<4>(*qv, at(where, "q"));
    if (!n) return std::nullopt;
    // All zeros would make the division by the largest component below 0 / 0, so they are refused
    // first. The test is exact: one nonzero component, however small, is enough to pass.
    if ((*n)[0] == 0.0 && (*n)[1] == 0.0 && (*n)[2] == 0.0 && (*n)[3] == 0.0) {
      r.fail(at(where, "q"), "a rotation must not be the zero quaternion");
      return std::nullopt;
    }
    // A rotation's length does not matter, but squaring float-range
    // components overflows a float, and tiny ones vanish in it: either used
    // to read as no rotation at all. Normalising in doubles, scaled by the
    // largest component first, reads every nonzero quaternion as a rotation.
    double largest = 0.0;
    for (double c : *n) largest = std::max(largest, std::abs(c));
    double scaled[4];
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
      // Brings each component into -1 to 1 with at least one at either end, so the sum lies
      // between 1 and 4 and can neither overflow nor vanish. For 0, 0, 3e30, 4e30 the scaled
      // values are 0, 0, 0.75, 1, the sum is 1.5625, the length 1.25 and the rotation 0, 0, 0.6,
      // 0.8.
      scaled[i] = (*n)[i] / largest;
      sum += scaled[i] * scaled[i];
    }
    const double length = std::sqrt(sum);
    // Narrowing to float waits until here, when the components are within -1 to 1 and fit.
    q = Quat(float(scaled[0] / length), float(scaled[1] / length), float(scaled[2] / length),
             float(scaled[3] / length));
  }
  return Transform3D(q, *origin);
}

// ---- Gaze ----------------------------------------------------------------------

std::optional<HubGaze> read_gaze(HubReader& r, const Record& v, const std::string& where) {
  if (!r.object(v, where)) return std::nullopt;
  HubGaze out;
  // An empty map is a valid way to give no gaze: it returns before supplied is set, and is not an
  // error.
  if (v.empty()) return out;
  const Record* ray = r.required(v, "ray", where);
  if (!ray || !r.object(*ray, at(where, "ray"))) return std::nullopt;
  const std::string ray_at = at(where, "ray");
  const std::optional<Vec3> origin = r.required_vec3(*ray, "o", ray_at);
  if (!origin) return std::nullopt;
  const Record* d = r.required(*ray, "d", ray_at);
  const auto direction = d ? r.numbers<3>(*d, at(ray_at, "d")) : std::nullopt;
  if (!direction) return std::nullopt;
  // The test is on each component, not on the length: 0, 0, 0.00001 counts as zero, while 0, 0,
  // 0.00002 is a direction. The direction is not normalised here, so it keeps the length it was
  // sent with.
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
  // An absent or null hit leaves a gaze with its ray alone. Any other value must be a map with a
  // good point, normal and kind, or the whole gaze is dropped, ray included.
  if (!hit || hit->is_null()) return out;
  const std::string hit_at = at(where, "hit");
  if (!r.object(*hit, hit_at)) return std::nullopt;
  AimHit h;
  const std::optional<Vec3> p = r.required_vec3(*hit, "point", hit_at);
  if (!p) return std::nullopt;
  const std::optional<Vec3> n = r.required_vec3(*hit, "normal", hit_at);
  if (!n) return std::nullopt;
  const std::optional<std::string> k = r.required_text(*hit, "kind", hit_at);
  if (!k) return std::nullopt;
  h.point = *p;
  h.normal = *n;
  h.kind = *k;
  // Kept whole, so fields of the hit that are not read here can still be reached.
  h.record = *hit;
  out.hit = std::move(h);
  return out;
}

HubRead<HubGaze> HubGaze::read(const Record& gaze) { return read_record<HubGaze>(gaze, "gaze", read_gaze); }

// ---- Placement -----------------------------------------------------------------

namespace {

// Like the other placement readers below, it writes into out as it goes. On false out may be half
// filled, and read_placement then throws it away.
bool read_on_surface(HubReader& r, const Record& v, const std::string& where, PlacementRequest& out) {
  const std::optional<std::string> id = r.required_text(v, "plane", where);
  if (!id) return false;
  out.plane = *id;
  if (const Record* uv = HubReader::field(v, "uv")) {
    const auto n = r.numbers<2>(*uv, at(where, "uv"));
    if (!n) return false;
    // Runs after the list has been read as two numbers, so the indexing is within range. The index
    // goes into the path, so a bad second value is reported at "uv[1]".
    for (int i = 0; i < 2; ++i)
      if (!r.unit((*uv)[i], at(where, "uv") + "[" + std::to_string(i) + "]")) return false;
    out.uv = Vec2(float((*n)[0]), float((*n)[1]));
  }
  std::optional<double> yaw;
  if (!r.optional_number(v, "yawDeg", where, yaw)) return false;
  // An absent yaw leaves the request's own default in place.
  if (yaw) out.yaw_deg = float(*yaw);
  return true;
}

bool read_attach_to(HubReader& r, const Record& v, const std::string& where, PlacementRequest& out) {
  const std::optional<std::string> id = r.required_text(v, "thing", where);
  if (!id) return false;
  out.thing = *id;
  std::optional<std::string> anchor;
  if (!r.optional_text(v, "anchor", where, anchor)) return false;
  // An unknown word does not fail the read: the empty result of the lookup is stored, and the
  // request ends up with no anchor set.
  if (anchor) out.anchor = attach_anchor_of(*anchor);
  // An offset is a full pose, so once present it needs its "p", even when only a rotation is
  // wanted.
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
  const std::optional<std::string> id = r.required_text(*edge, "plane", edge_at);
  if (!id) return false;
  const Record* index = r.required(*edge, "index", edge_at);
  // Keeps the index from 0 up to the largest 32-bit signed integer. Whether the plane has an edge
  // of that number cannot be told here.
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
    // Zero is accepted and only a negative distance fails, which is why the message says "from 0".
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
  // A missing distance is no error; the request keeps its default.
  if (!distance) return true;
  const std::optional<double> d = r.number(*distance, at(where, "distance"));
  if (!d) return false;
  // Written as a negated range, so a NaN, for which both comparisons are false, would be refused
  // too. A distance of 10 passes and 0 does not.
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
  const std::optional<std::string> k = r.required_text(v, "kind", where);
  if (!k) return std::nullopt;
  PlacementRequest out;
  // Stays true for "on_wall_in_front", which has no fields to read and so cannot fail after its
  // kind.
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
    // The words in this message are written by hand, so a new kind needs its word here as well as
    // a branch above.
    r.fail(at(where, "kind"), "expected one of \"on_surface\", \"on_wall_in_front\", \"attach_to\", \"grow_from\", "
                              "\"in_front\"");
    return std::nullopt;
  }
  // r already holds the reason, so all that is left is to drop the half-filled request.
  if (!ok) return std::nullopt;
  return out;
}

HubRead<PlacementRequest> PlacementRequest::read(const Record& placement) {
  return read_record<PlacementRequest>(placement, "placement", read_placement);
}

// ---- Place ---------------------------------------------------------------------

const char* place_at_name(PlaceAt a) {
  // A value without a case here is named "front" by the return after the switch.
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

bool read_surface_place(HubReader& r, const Record& v, const std::string& where, Place& out) {
  const Record* surface = r.required(v, "surface", where);
  const auto kind = surface ? r.choice(*surface, kSurfaces, at(where, "surface")) : std::nullopt;
  if (!kind) return false;
  out.surface = *kind;
  const Record* near = HubReader::field(v, "near");
  // Leaving "near" out and saying "gaze" mean the same, and both leave out.near unset. Any other
  // text goes on to the failure below.
  if (!near || (near->is_string() && near->get_ref<const std::string&>() == "gaze")) return true;
  // Checked before vec3 reads it, so the message can name both accepted forms and not the list
  // alone.
  if (!near->is_array()) {
    r.fail(at(where, "near"), "expected \"gaze\" or a list of 3 numbers");
    return false;
  }
  out.near = r.vec3(*near, at(where, "near"));
  return out.near.has_value();
}

bool read_beside_place(HubReader& r, const Record& v, const std::string& where, Place& out) {
  const std::optional<std::string> id = r.required_text(v, "of", where);
  if (!id) return false;
  const Record* side = r.required(v, "side", where);
  const auto s = side ? r.choice(*side, kSides, at(where, "side")) : std::nullopt;
  // Both required fields are read before either is stored. The id is only taken as a text; whether
  // such a thing exists is not checked here.
  if (!s) return false;
  out.of = *id;
  out.side = *s;
  return r.optional_number(v, "gap", where, out.gap);
}

bool read_placement_place(HubReader& r, const Record& v, const std::string& where, Place& out) {
  const Record* placement = r.required(v, "placement", where);
  std::optional<PlacementRequest> request =
      placement ? read_placement(r, *placement, at(where, "placement")) : std::nullopt;
  if (!request) return false;
  out.placement = std::move(*request);
  // The gaze is a field of the place, next to "placement", and is not looked for inside the
  // placement record.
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
  const std::optional<std::string> a = r.required_text(v, "at", where);
  if (!a) return std::nullopt;
  Place out;
  // Read ahead of the branches, so it counts for whichever "at" follows. A mode that is not a text
  // is skipped and does not fail the place.
  if (const Record* mode = HubReader::field(v, "mode"); mode && mode->is_string()) out.mode = mode->get<std::string>();
  bool ok = true;
  if (*a == "room") {
    out.at = PlaceAt::Room;
    const Record* pose = r.required(v, "pose", where);
    const std::optional<Transform3D> t = pose ? read_pose(r, *pose, at(where, "pose")) : std::nullopt;
    // read_pose or required has already recorded the reason, so ok only carries the outcome to the
    // shared return at the end.
    ok = t.has_value();
    if (t) out.pose = *t;
  } else if (*a == "point") {
    out.at = PlaceAt::Point;
    const std::optional<Vec3> point = r.required_vec3(v, "p", where);
    ok = point.has_value();
    if (point) out.point = *point;
  } else if (*a == "front" || *a == "gaze") {
    // The two words differ only in the kind stored; both take the same optional distance.
    out.at = *a == "front" ? PlaceAt::Front : PlaceAt::Gaze;
    ok = r.optional_number(v, "distance", where, out.distance);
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
    // Reported before any field of a branch is looked at, so with a wrong "at" word this is the
    // error given even if other fields are bad too.
    r.fail(at(where, "at"), "expected one of \"room\", \"point\", \"front\", \"gaze\", \"surface\", \"beside\", "
                            "\"placement\"");
    return std::nullopt;
  }
  // A caller gets a place whose branch has been read in full, or none.
  if (!ok) return std::nullopt;
  return out;
}

// Uses the same root path as HubOp::read does for an op's "place", so a bad field is named alike
// in both.
HubRead<Place> Place::read(const Record& place) { return read_record<Place>(place, "place", read_place); }

}  // namespace orv::shell
