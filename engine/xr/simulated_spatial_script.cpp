// The "spatial" section of the simulated runtime's script:
//   "offered": {"entities", "qr_codes", "anchors", "persistence", "local_scope",
//               "futures", "trackables", "scene_meshing", "mesh_provider": bool}
//   "label_sets": ["none", "default"]
//   "anchor_dir": folder of the persisted-anchor file
//   "builtin_anchor_search_ms": ms after the session first runs, or "never"
//   "anchor_track_delay_ms": ms
//   "plane_search_cooldown": seconds (below 0: no searches of its own)
//   "requests": {"create_context"|"discover"|"persistence_context"|"persist"|"unpersist":
//                {"delay_ms", "outcome": "succeed"|"fail"|"not_ready"|"never"|"refuse"|"cancel"}}
//   "qr_codes": [{"id", "text", "type": "qr"|"micro_qr", "size", "hz", "from_ms", "to_ms",
//                 "keys": [{"at_ms", pose, "hold"}], "lost": [[from_ms, to_ms]]}]
//   "anchors": {"lost": {"<uuid>": [[from_ms, to_ms]]}}
//   "planes": [{"id", "label", "pose", "extents": [x, z], "outline": [[x, z]...],
//               "from_ms", "to_ms", "lost", "merge_into", "merge_at_ms"}]
//   "scene_mesh": {"submeshes": [{"id", "pose", "extent": [x, y, z], "vertices": [[x, y, z]...],
//                                 "indices": [...], "readable", "from_ms", "to_ms", "updates_ms": [...]}]}

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/xr/sim_reader.h"

namespace orv {

namespace sim_detail {

namespace {

// Each bound is optional, and a missing one keeps the default SimSpan gives it. An empty result
// means the reader has already been told of the failure, so the QR code, plane and submesh readers
// that call this simply return.
std::optional<SimSpan> presence(Reader& r, const Record& item, const std::string& where) {
  SimSpan span;
  if (const Record* f = rec::find(item, "from_ms")) {
    auto t = r.time_ms(*f, where + ".from_ms");
    if (!t) return std::nullopt;
    span.from_us = *t;
  }
  if (const Record* f = rec::find(item, "to_ms")) {
    auto t = r.time_ms(*f, where + ".to_ms");
    if (!t) return std::nullopt;
    span.to_us = *t;
  }
  // Tested once both bounds are in, so a lone "to_ms" is held against the default start. Equal
  // bounds pass: 500 to 500 is accepted, 500 to 400 is refused.
  if (span.to_us < span.from_us) {
    r.fail(where, "\"to_ms\" must not come before \"from_ms\"");
    return std::nullopt;
  }
  return span;
}

// Yields no value when the id is missing, is not text or is empty, with the failure reported under
// the item's path. QR codes and planes use it; submeshes carry numeric ids and check their own.
std::optional<std::string> item_id(Reader& r, const Record& item, const std::string& where) {
  const Record* id = rec::find(item, "id");
  if (!id) {
    r.fail(where, "missing \"id\"");
    return std::nullopt;
  }
  auto s = r.text(*id, where + ".id");
  // When the text could not be read, s is empty here and falls through to the final return, so one
  // empty optional covers that case too.
  if (s && s->empty()) {
    r.fail(where + ".id", "an id must not be empty");
    return std::nullopt;
  }
  return s;
}

// Ids name trackers and must not repeat within one list.
template <class Key, class T>
bool unique(Reader& r, const std::vector<std::pair<Key, T>>& list, const Key& key, const std::string& where) {
  // Compares with the items already appended, so callers must ask before they append the new one,
  // or it would match itself. The key type is a parameter because QR codes and planes use strings
  // and submeshes use 64-bit numbers.
  for (const auto& [k, v] : list) {
    if (k == key) {
      r.fail(where + ".id", "the id is already used in this list");
      return false;
    }
  }
  return true;
}

// Writes into the configuration as it goes: a feature the object does not name keeps the value it
// had, so a script can switch off "futures" alone.
void read_offered(Reader& r, const Record& v, SimSpatialConfig& c) {
  if (!v.is_object()) return r.fail("spatial.offered", "expected an object");
  for (auto& [key, value] : v.items()) {
    // The chain picks the target field and leaves the pointer null for an unknown key. A new
    // feature therefore needs a branch here and its name in the message below.
    bool* field = nullptr;
    if (key == "entities") field = &c.entities;
    else if (key == "qr_codes") field = &c.qr_codes;
    else if (key == "anchors") field = &c.anchors;
    else if (key == "persistence") field = &c.persistence;
    else if (key == "local_scope") field = &c.local_scope;
    else if (key == "futures") field = &c.futures;
    else if (key == "trackables") field = &c.trackables;
    else if (key == "scene_meshing") field = &c.scene_meshing;
    else if (key == "mesh_provider") field = &c.mesh_provider;
    if (!field) {
      return r.fail("spatial.offered." + key,
                    "unknown feature (entities, qr_codes, anchors, persistence, local_scope, futures, trackables, "
                    "scene_meshing, mesh_provider)");
    }
    if (!r.boolean(value, "spatial.offered." + key, *field)) return;
  }
}

void read_requests(Reader& r, const Record& v, SimSpatialConfig& c) {
  if (!v.is_object()) return r.fail("spatial.requests", "expected an object of request kinds");
  for (auto& [key, value] : v.items()) {
    std::string w = "spatial.requests." + key;
    auto kind = spatial_request_kind_from_name(key);
    if (!kind) return r.fail(w, "unknown request (create_context, discover, persistence_context, persist, unpersist)");
    if (!value.is_object()) return r.fail(w, "expected an object");
    // Starts from the default behaviour, not from the one configured so far. An entry with just
    // "outcome" therefore also sets the delay back to its default when it is stored below.
    SimRequestBehaviour b;
    if (const Record* d = rec::find(value, "delay_ms")) {
      auto t = r.time_ms(*d, w + ".delay_ms");
      if (!t) return;
      b.delay_us = *t;
    }
    if (const Record* o = rec::find(value, "outcome")) {
      auto name = r.text(*o, w + ".outcome");
      if (!name) return;
      bool known = false;
      // Matches against the names sim_request_outcome_name gives, so the spelling is kept in one
      // place. An outcome missing from this list is refused as unknown even if it has a name.
      for (SimRequestOutcome out : {SimRequestOutcome::Succeed, SimRequestOutcome::Fail, SimRequestOutcome::NotReady,
                                    SimRequestOutcome::Never, SimRequestOutcome::Refuse, SimRequestOutcome::Cancel}) {
        if (*name == sim_request_outcome_name(out)) {
          b.outcome = out;
          known = true;
        }
      }
      if (!known) return r.fail(w + ".outcome", "expected succeed, fail, not_ready, never, refuse or cancel");
      // The check needs both the outcome and the kind: "not_ready" passes under "create_context"
      // and fails under "discover".
      if (b.outcome == SimRequestOutcome::NotReady && *kind != SpatialRequestKind::CreateContext) {
        return r.fail(w + ".outcome", "only a context can be not ready");
      }
    }
    // Stored after the whole entry has been checked, so a bad delay or outcome leaves this kind's
    // earlier behaviour in place.
    c.request(*kind) = b;
  }
}

// Builds each code in a local and appends it as the last step, so an item that fails part way is
// not added; the ones before it stay in the list.
void read_qr_codes(Reader& r, const Record& list, SimSpatialScript& out) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string w = "spatial.qr_codes[" + std::to_string(i) + "]";
    const Record& e = list[i];
    if (!e.is_object()) return r.fail(w, "expected an object");
    auto id = item_id(r, e, w);
    // The order matters: unique dereferences the id, so the test for a missing one must come
    // first.
    if (!id || !unique(r, out.qr_codes, *id, w)) return;
    SimQrCode code;
    const Record* text = rec::find(e, "text");
    if (!text) return r.fail(w, "missing \"text\"");
    auto t = r.text(*text, w + ".text");
    if (!t) return;
    code.text = *t;
    if (const Record* ty = rec::find(e, "type")) {
      auto name = r.text(*ty, w + ".type");
      if (!name) return;
      if (*name == "qr") code.type = MarkerType::QrCode;
      else if (*name == "micro_qr") code.type = MarkerType::MicroQrCode;
      else return r.fail(w + ".type", "expected qr or micro_qr");
    }
    if (const Record* sz = rec::find(e, "size")) {
      auto n = r.real(*sz, w + ".size");
      if (!n) return;
      // Zero is refused along with negative sizes, while the rate below accepts zero because it
      // has a meaning there.
      if (*n <= 0.0f) return r.fail(w + ".size", "expected an edge length above 0");
      code.size = *n;
    }
    if (const Record* hz = rec::find(e, "hz")) {
      auto n = r.number(*hz, w + ".hz");
      if (!n) return;
      if (*n < 0.0) return r.fail(w + ".hz", "expected a reading rate of 0 (every update) or above");
      // The reading a time falls in is counted in whole readings.
      if (*n > 1000.0) return r.fail(w + ".hz", "expected a reading rate of at most 1000 Hz");
      code.hz = *n;
    }
    auto span = presence(r, e, w);
    if (!span) return;
    code.present = *span;
    auto track = read_pose_track(r, e, w);
    if (!track) return;
    // A track can be read without error and still hold no keys, which would leave the code without
    // a pose to stand at.
    if (track->keys.empty()) return r.fail(w, "a QR code needs at least one pose key");
    code.track = std::move(*track);
    out.qr_codes.emplace_back(*id, std::move(code));
  }
}

// Works in two passes: the first reads and appends every plane, the second checks the merge
// targets, which may stand later in the list than the planes that name them.
void read_planes(Reader& r, const Record& list, SimSpatialScript& out) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string w = "spatial.planes[" + std::to_string(i) + "]";
    const Record& e = list[i];
    if (!e.is_object()) return r.fail(w, "expected an object");
    auto id = item_id(r, e, w);
    if (!id || !unique(r, out.planes, *id, w)) return;
    SimPlane plane;
    if (const Record* l = rec::find(e, "label")) {
      auto name = r.text(*l, w + ".label");
      if (!name) return;
      auto label = plane_label_from_name(*name);
      if (!label) return r.fail(w + ".label", "expected wall, floor, ceiling, table or unknown");
      plane.label = *label;
    }
    const Record* pose = rec::find(e, "pose");
    if (!pose) return r.fail(w, "missing \"pose\"");
    auto p = r.pose(*pose, w + ".pose");
    if (!p) return;
    plane.pose = *p;
    if (const Record* ex = rec::find(e, "extents")) {
      auto n = r.reals<2>(*ex, w + ".extents");
      if (!n) return;
      plane.extents = Vec2((*n)[0], (*n)[1]);
    }
    if (const Record* ol = r.list(e, "outline", w)) {
      for (std::size_t k = 0; k < ol->size(); ++k) {
        auto n = r.reals<2>((*ol)[k], w + ".outline[" + std::to_string(k) + "]");
        if (!n) return;
        // Points are kept in script order, each as an x, z pair in the plane.
        plane.outline.emplace_back((*n)[0], (*n)[1]);
      }
    }
    auto span = presence(r, e, w);
    if (!span) return;
    plane.present = *span;
    if (const Record* lost = rec::find(e, "lost")) plane.lost = r.spans(*lost, w + ".lost");
    if (const Record* m = rec::find(e, "merge_into")) {
      auto into = r.text(*m, w + ".merge_into");
      if (!into) return;
      // Has to be caught here, because the lookup after the loop would find the plane's own id in
      // the list and accept it.
      if (*into == *id) return r.fail(w + ".merge_into", "a plane cannot merge into itself");
      plane.merge_into = *into;
      // A merge without "merge_at_ms" takes place from time 0; the key, when given, overwrites
      // this.
      plane.merge_at_us = 0;
      if (const Record* at = rec::find(e, "merge_at_ms")) {
        auto t = r.time_ms(*at, w + ".merge_at_ms");
        if (!t) return;
        plane.merge_at_us = *t;
      }
    } else if (rec::has(e, "merge_at_ms")) {
      // A merge time without a target is reported instead of being dropped, so a forgotten or
      // misspelt "merge_into" shows up.
      return r.fail(w + ".merge_at_ms", "needs \"merge_into\"");
    }
    out.planes.emplace_back(*id, std::move(plane));
  }
  // A merge names a plane of the same room.
  for (std::size_t i = 0; i < out.planes.size() && !r.failed(); ++i) {
    const std::string& into = out.planes[i].second.merge_into;
    // An empty name stands for no merge, so there is nothing to look up.
    if (into.empty()) continue;
    // Searches the complete list, so plane 0 may merge into plane 2. The loop stops at the first
    // failure, including one left by the reading pass.
    bool found = std::any_of(out.planes.begin(), out.planes.end(), [&](const auto& p) { return p.first == into; });
    if (!found) r.fail("spatial.planes[" + std::to_string(i) + "].merge_into", "no plane has that id");
  }
}

void read_submeshes(Reader& r, const Record& mesh, SimSpatialScript& out) {
  if (!mesh.is_object()) return r.fail("spatial.scene_mesh", "expected an object");
  const Record* list = r.list(mesh, "submeshes", "spatial.scene_mesh");
  if (!list) return;
  for (std::size_t i = 0; i < list->size(); ++i) {
    std::string w = "spatial.scene_mesh.submeshes[" + std::to_string(i) + "]";
    const Record& e = (*list)[i];
    if (!e.is_object()) return r.fail(w, "expected an object");
    const Record* idv = rec::find(e, "id");
    std::int64_t id = 0;
    // Tests run from left to right: the id exists, is a whole number, then is at least 1. The
    // range is checked while the value is still signed, since -1 would turn into a huge key in the
    // cast below.
    if (!idv || !rec::whole_int64(*idv, id) || id < 1) return r.fail(w + ".id", "expected a whole number from 1");
    std::uint64_t key = static_cast<std::uint64_t>(id);
    if (!unique(r, out.submeshes, key, w)) return;
    SimSubmesh sm;
    if (const Record* pose = rec::find(e, "pose")) {
      auto p = r.pose(*pose, w + ".pose");
      if (!p) return;
      sm.pose = *p;
    }
    // The extent is the runtime's to report, odd values included.
    if (const Record* ex = rec::find(e, "extent")) {
      auto v = r.vec3(*ex, w + ".extent");
      if (!v) return;
      sm.extent = *v;
    }
    if (const Record* vs = r.list(e, "vertices", w)) {
      for (std::size_t k = 0; k < vs->size(); ++k) {
        auto v = r.vec3((*vs)[k], w + ".vertices[" + std::to_string(k) + "]");
        if (!v) return;
        sm.vertices.push_back(*v);
      }
    }
    if (const Record* is = r.list(e, "indices", w)) {
      for (std::size_t k = 0; k < is->size(); ++k) {
        std::int64_t n = 0;
        // Read as 64 bits and checked before narrowing: 4294967295 is the largest index accepted,
        // and 4294967296 is refused where a bare cast would wrap it to 0.
        if (!rec::whole_int64((*is)[k], n) || n < 0 || n > 0xFFFFFFFFll) {
          return r.fail(w + ".indices[" + std::to_string(k) + "]", "expected a 32-bit index");
        }
        sm.indices.push_back(static_cast<std::uint32_t>(n));
      }
    }
    // The result is not tested here; a value that is not a boolean is caught by the failed() check
    // before the submesh is appended.
    if (const Record* rd = rec::find(e, "readable")) r.boolean(*rd, w + ".readable", sm.readable);
    auto span = presence(r, e, w);
    if (!span) return;
    sm.present = *span;
    if (const Record* ups = r.list(e, "updates_ms", w)) {
      // The first update is compared with 0 and each later one with its predecessor, so the list
      // must be given in time order.
      std::int64_t prev = 0;
      for (std::size_t k = 0; k < ups->size(); ++k) {
        std::string uw = w + ".updates_ms[" + std::to_string(k) + "]";
        auto t = r.time_ms((*ups)[k], uw);
        if (!t || !r.ordered(prev, *t, uw)) return;
        prev = *t;
        sm.updates_us.push_back(*t);
      }
    }
    // Stops for failures that did not return at once above, so that a partly read submesh is not
    // appended.
    if (r.failed()) return;
    out.submeshes.emplace_back(key, std::move(sm));
  }
}

}  // namespace

// Settings go into c and the room's items into out. Keys that are absent leave both as they were.
// Nothing is returned, so the caller has to ask the reader whether reading failed, and both
// outputs may be partly filled if it did.
void read_spatial(Reader& r, const Record& v, SimSpatialConfig& c, SimSpatialScript& out) {
  if (!v.is_object()) return r.fail("spatial", "expected an object");
  if (const Record* o = rec::find(v, "offered")) read_offered(r, *o, c);
  if (const Record* ls = r.list(v, "label_sets", "spatial")) {
    // The script's list replaces the configured sets instead of adding to them, so an empty list
    // leaves none. Without the key the configured sets stay.
    c.label_sets.clear();
    for (std::size_t i = 0; i < ls->size(); ++i) {
      std::string w = "spatial.label_sets[" + std::to_string(i) + "]";
      auto name = r.text((*ls)[i], w);
      if (!name) return;
      if (*name == "none") c.label_sets.push_back(SemanticLabelSet::None);
      else if (*name == "default") c.label_sets.push_back(SemanticLabelSet::Default);
      else return r.fail(w, "expected none or default");
    }
  }
  if (const Record* d = rec::find(v, "anchor_dir")) {
    if (auto s = r.text(*d, "spatial.anchor_dir")) c.anchor_dir = *s;
  }
  if (const Record* b = rec::find(v, "builtin_anchor_search_ms")) {
    // The type test guards the string access, so a number goes straight on to time_ms, as does any
    // text other than "never".
    if (b->is_string() && b->get<std::string>() == "never") {
      c.builtin_anchor_search_us = kSimForever;
    } else if (auto t = r.time_ms(*b, "spatial.builtin_anchor_search_ms")) {
      c.builtin_anchor_search_us = *t;
    }
  }
  if (const Record* d = rec::find(v, "anchor_track_delay_ms")) {
    if (auto t = r.time_ms(*d, "spatial.anchor_track_delay_ms")) c.anchor_track_delay_us = *t;
  }
  if (const Record* cd = rec::find(v, "plane_search_cooldown")) {
    // The sign is not checked, because a negative cooldown has a meaning of its own.
    if (auto n = r.number(*cd, "spatial.plane_search_cooldown")) c.plane_search_cooldown = *n;
  }
  if (const Record* rq = rec::find(v, "requests")) read_requests(r, *rq, c);
  if (const Record* q = r.list(v, "qr_codes", "spatial")) read_qr_codes(r, *q, out);
  if (const Record* a = rec::find(v, "anchors")) {
    if (!a->is_object()) return r.fail("spatial.anchors", "expected an object");
    if (const Record* lost = rec::find(*a, "lost")) {
      if (!lost->is_object()) return r.fail("spatial.anchors.lost", "expected an object of uuids");
      for (auto& [uuid, spans] : lost->items()) {
        std::string lower = uuid;
        // Lowercases the key so that a uuid written "AB12" and one written "ab12" share an entry.
        // The unsigned char parameter matters: std::tolower is undefined for negative values other
        // than EOF, which a plain char can hold.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        // Assigns instead of appending, so one entry's spans replace those stored under the same
        // lowercase key. The error path keeps the script's own spelling, which makes the entry
        // easy to find.
        out.anchors_lost[lower] = r.spans(spans, "spatial.anchors.lost." + uuid);
      }
    }
  }
  if (const Record* p = r.list(v, "planes", "spatial")) read_planes(r, *p, out);
  if (const Record* m = rec::find(v, "scene_mesh")) read_submeshes(r, *m, out);
}

}  // namespace sim_detail
}  // namespace orv
