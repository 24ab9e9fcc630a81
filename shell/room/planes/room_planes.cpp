/*
 * Turns each reading of the plane source into an updated set of records. A poll works on a copy of
 * the records: it marks all of them saved, filters the source rows into sightings, settles merged
 * trackers, gives each sighting an id and swaps the copy in through one publish step. The map from
 * tracker to id lasts between polls and keeps ids steady, while the live times are rebuilt by each
 * poll. Loading a file or snapshot resets both before new records go in. Publishing also schedules
 * the delayed save, which the per-frame callback later carries out.
 */
#include "shell/room/planes/room_planes.h"

#include <algorithm>
#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "shell/room/planes/plane_store.h"
#include "shell/room/qr_window.h"

namespace orv::shell {

namespace {

bool known_kind(std::string_view kind) {
  return std::find(std::begin(RoomPlanes::KINDS), std::end(RoomPlanes::KINDS), kind) != std::end(RoomPlanes::KINDS);
}

// A plane's local y axis is its normal, so its outline lies in local x and z.
Vec3 unit_normal(const PlaneRecord& r) { return normalized(r.room_from_plane.basis[1]); }

bool finite2(const Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The bounding rectangle of points as (low, high).
std::pair<Vec2, Vec2> bounds_of(const std::vector<Vec2>& points) {
  // The box starts inverted: with no points, low stays at plus infinity and high at minus
  // infinity, so the overlap test in planes_match fails.
  Vec2 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
  for (const Vec2& p : points) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return {lo, hi};
}

const PlaneRecord* find(const std::vector<PlaneRecord>& set, int id) {
  for (const PlaneRecord& r : set)
    if (r.id == id) return &r;
  return nullptr;
}

// Stores the record under its id: in place of a record of that id, else last.
void put(std::vector<PlaneRecord>& set, PlaneRecord record) {
  // Replacing in place keeps the record order steady and ids unique, which find and same_records
  // rely on.
  for (PlaneRecord& r : set) {
    if (r.id == record.id) {
      r = std::move(record);
      return;
    }
  }
  set.push_back(std::move(record));
}

// Equal as sets of ids with equal records, whatever their order.
bool same_records(std::vector<PlaneRecord> a, std::vector<PlaneRecord> b) {
  // The arguments are copies, so sorting them leaves the callers' record order alone.
  if (a.size() != b.size()) return false;
  const auto by_id = [](const PlaneRecord& x, const PlaneRecord& y) { return x.id < y.id; };
  std::sort(a.begin(), a.end(), by_id);
  std::sort(b.begin(), b.end(), by_id);
  return a == b;
}

}  // namespace

bool planes_match(const PlaneRecord& a, const PlaneRecord& b) {
  if (a.kind != b.kind) return false;
  const Vec3 na = unit_normal(a), nb = unit_normal(b);
  // The dot product keeps its sign, so planes facing opposite ways do not match. The negated
  // comparison also rejects NaN.
  if (!(glm::dot(na, nb) >= std::cos(deg_to_rad(RoomPlanes::MATCH_DEGREES)))) return false;
  const Vec3 d = b.room_from_plane.origin - a.room_from_plane.origin;
  // Both normals count, because a small tilt matters over distance: with origins 1 m apart along A
  // and B tilted 5 degrees that way, A's normal measures 0 but B's about 0.087 m, so the pair is
  // rejected.
  if (!(std::max(std::abs(glm::dot(na, d)), std::abs(glm::dot(nb, d))) <= RoomPlanes::MATCH_OFFSET_M)) return false;
  // A's outline box, carried into B's plane, against B's own.
  const Transform3D b_from_a = b.room_from_plane.affine_inverse() * a.room_from_plane;
  std::vector<Vec2> carried;
  for (const Vec2& p : a.outline()) {
    const Vec3 q = b_from_a * Vec3(p.x, 0.0f, p.y);
    carried.emplace_back(q.x, q.z);
  }
  const auto [alo, ahi] = bounds_of(carried);
  const auto [blo, bhi] = bounds_of(b.outline());
  // Boxes that only share an edge do not overlap.
  return alo.x < bhi.x && blo.x < ahi.x && alo.y < bhi.y && blo.y < ahi.y;
}

RoomPlanes::RoomPlanes(std::unique_ptr<PlaneSource> source) : Node("RoomPlanes"), source_(std::move(source)) {
  set_process(false);
}

RoomPlanes::~RoomPlanes() = default;

// Outside a tree there is no frame clock, so the time given to the last poll stands in, and save
// times are counted from it.
double RoomPlanes::now() const { return tree() ? RoomFrame::now(*tree()) : last_poll_; }

void RoomPlanes::start(const Transform3D& room_from_world) {
  // Leaves the next poll time alone, so calling this every frame does not disturb the polling
  // rhythm. The new transform takes effect at the next poll; existing records are not moved.
  room_from_world_ = room_from_world;
  running_ = true;
  set_process(true);
}

void RoomPlanes::stop() {
  running_ = false;
  next_poll_ = -kNever;
  live_times_.clear();
  Records next = records_;
  for (PlaneRecord& r : next) r.seen = "saved";
  // Schedules no save, but one already pending stays, and the per-frame callback keeps running
  // until it is done.
  publish(std::move(next), false);
}

void RoomPlanes::_process(double) {
  const double t = now();
  if (running_ && t >= next_poll_) {
    // Counted from now rather than from the missed time, so a long frame is followed by one poll,
    // not a burst.
    next_poll_ = t + POLL_INTERVAL;
    const Transform3D origin = origin_in_world_ ? origin_in_world_() : Transform3D();
    poll(t, room_from_world_ * origin);
  }
  if (t >= save_at_) save_due();
  if (!running_ && !save_pending()) set_process(false);
}

void RoomPlanes::search_throttled(double t) {
  // The last search starts at minus infinity, so the first call gets through.
  if (!(t - last_search_ >= SEARCH_INTERVAL)) return;
  last_search_ = t;
  if (source_) source_->search_plane_trackers();
}

void RoomPlanes::search_when_due() {
  if (supported()) search_throttled(now());
}

// ---- A poll ----------------------------------------------------------------------------

void RoomPlanes::poll(double t, const Transform3D& room_from_origin) {
  last_poll_ = t;
  ++sample_serial_;
  // Cleared and refilled even when the records end up unchanged, so fresh_surfaces follows the
  // latest poll although nothing is announced.
  live_times_.clear();
  Records next = records_;
  for (PlaneRecord& r : next) r.seen = "saved";
  if (!supported()) {
    publish(std::move(next), false);
    return;
  }
  search_throttled(t);
  std::vector<std::pair<std::string, std::string>> redirects;
  const std::vector<Sighting> sightings = sight(source_->read_planes(), room_from_origin, redirects);
  // Must come before matching, so that a sighting cannot match the record of a plane merged away.
  const std::map<std::string, int> handed = hand_over_merged(next, sightings, redirects);
  for (const Sighting& s : sightings) {
    PlaneRecord record = s.record;
    std::optional<int> id;
    if (auto h = handed.find(s.tracker); h != handed.end()) id = h->second;
    if (!id) {
      auto previous = tracker_ids_.find(s.tracker);
      // Matches against the copy as updated so far, so two trackers seeing the same plane can
      // share one id; the later sighting's record then stands.
      id = match(record, next, previous == tracker_ids_.end() ? std::nullopt : std::optional<int>(previous->second));
    }
    if (!id) id = new_id(next);
    record.id = *id;
    put(next, std::move(record));
    note_live(*id, s.updated_at);
    tracker_ids_[s.tracker] = *id;
  }
  publish(std::move(next), true);
}

std::vector<RoomPlanes::Sighting> RoomPlanes::sight(const std::vector<PlaneRow>& rows,
                                                    const Transform3D& room_from_origin,
                                                    std::vector<std::pair<std::string, std::string>>& redirects) const {
  std::vector<Sighting> out;
  for (const PlaneRow& row : rows) {
    // Checked before the pose and extents, so a merged row passes on its redirect even if its
    // geometry is unusable.
    if (row.merged()) {
      redirects.emplace_back(row.tracker_id, row.subsumed_by);
      continue;
    }
    const Transform3D pose = room_from_origin * row.origin_from_plane;
    // Drops poses with a collapsed basis, which would give no usable normal or inverse: a uniform
    // scale of 0.05 has determinant 0.000125 and is refused.
    if (!pose.is_finite() || !(std::abs(pose.basis.determinant()) >= 0.001f)) continue;
    if (!finite2(row.extents) || !(row.extents.x > 0.0f) || !(row.extents.y > 0.0f)) continue;
    Sighting s;
    s.tracker = row.tracker_id;
    s.record.kind = known_kind(row.kind) ? row.kind : "unknown";
    s.record.room_from_plane = pose;
    s.record.extents = row.extents;
    s.record.boundary = row.boundary;
    // One bad point discards the whole boundary, but the sighting stays with its extents.
    if (!std::all_of(s.record.boundary.begin(), s.record.boundary.end(), finite2)) s.record.boundary.clear();
    s.record.seen = "live";
    s.updated_at = row.updated_at;
    out.push_back(std::move(s));
  }
  return out;
}

// A merged plane's record goes; its survivor, when sighted now, is handed
// its own id, else one another merged plane handed it, else the merged one's.
std::map<std::string, int> RoomPlanes::hand_over_merged(
    Records& next, const std::vector<Sighting>& sightings,
    const std::vector<std::pair<std::string, std::string>>& redirects) {
  std::map<std::string, int> handed;
  const auto redirect_of = [&](const std::string& tracker) -> const std::string* {
    for (const auto& [from, to] : redirects)
      if (from == tracker) return &to;
    return nullptr;
  };
  for (const auto& [merged, into] : redirects) {
    auto it = tracker_ids_.find(merged);
    if (it == tracker_ids_.end()) continue;
    const int id = it->second;
    // Forgetting the tracker makes the handover happen once: if later polls report the same
    // redirect, the lookup above finds nothing.
    tracker_ids_.erase(it);
    if (!find(next, id)) continue;
    std::erase_if(next, [id](const PlaneRecord& r) { return r.id == id; });
    std::string survivor = into;
    // Follows chains of merges. The step limit ends the walk even if redirects form a loop.
    for (std::size_t step = 0; step < redirects.size(); ++step) {
      const std::string* further = redirect_of(survivor);
      if (!further) break;
      survivor = *further;
    }
    const bool sighted = std::any_of(sightings.begin(), sightings.end(),
                                     [&](const Sighting& s) { return s.tracker == survivor; });
    if (!sighted) continue;
    // With A merged into B and B into C, where A has id 1, B id 2 and C none, C gets 1: emplace
    // keeps the first id handed over. Had C held id 3, it would keep 3.
    if (auto own = tracker_ids_.find(survivor); own != tracker_ids_.end()) handed[survivor] = own->second;
    else handed.emplace(survivor, id);
  }
  return handed;
}

std::optional<int> RoomPlanes::match(const PlaneRecord& sighting, const Records& set,
                                     std::optional<int> preferred) const {
  if (preferred) {
    // The tracker's earlier id wins while its record still matches, even if another record lies
    // nearer; this stops ids swapping between close planes.
    if (const PlaneRecord* r = find(set, *preferred); r && planes_match(sighting, *r)) return preferred;
  }
  std::optional<int> best;
  float best_d2 = std::numeric_limits<float>::infinity();
  for (const PlaneRecord& r : set) {
    if (!planes_match(sighting, r)) continue;
    const Vec3 d = r.room_from_plane.origin - sighting.room_from_plane.origin;
    const float d2 = glm::dot(d, d);
    // On equal distances the earlier record wins.
    if (d2 < best_d2) {
      best_d2 = d2;
      best = r.id;
    }
  }
  return best;
}

int RoomPlanes::new_id(const Records& set) {
  // The counter is 64 bits wide, so it can step past the largest int without overflow.
  if (next_id_ <= std::numeric_limits<int>::max()) return int(next_id_++);
  // Past the largest id (a file may hold it) the smallest free one serves:
  // ids never wrap into ones already taken.
  int id = 1;
  // Ids remembered by trackers count as taken even when their record is gone, since a tracker
  // tries its remembered id first when matching.
  const auto taken = [&](int candidate) {
    return find(set, candidate) || std::any_of(tracker_ids_.begin(), tracker_ids_.end(),
                                               [candidate](const auto& t) { return t.second == candidate; });
  };
  while (taken(id)) ++id;
  return id;
}

void RoomPlanes::note_live(int id, double at) {
  // One entry per id, so fresh_surfaces returns no record twice; when trackers share an id, the
  // last time noted stands.
  for (auto& [known, time] : live_times_) {
    if (known == id) {
      time = at;
      return;
    }
  }
  live_times_.emplace_back(id, at);
}

void RoomPlanes::publish(Records next, bool with_saving) {
  // A mere change of order counts as no change, and the old order stays.
  if (same_records(next, records_)) return;
  records_ = std::move(next);
  // A pending save is not pushed back: changes at 0 s and 1.5 s lead to one write at about 2 s, so
  // steady changes cannot postpone it forever.
  if (with_saving && !path_.empty() && !save_pending()) {
    save_at_ = now() + SAVE_DELAY;
    // Polls can also be made from outside while not running, when the callback that performs the
    // save may be off.
    set_process(true);
  }
  // Emitted last, so listeners already read the new records.
  changed.emit();
}

// ---- Records in and out ---------------------------------------------------------------

std::vector<PlaneRecord> RoomPlanes::surfaces(std::string_view kind) const {
  if (kind.empty()) return records_;
  std::vector<PlaneRecord> out;
  for (const PlaneRecord& r : records_)
    if (r.kind == kind) out.push_back(r);
  return out;
}

std::vector<PlaneRecord> RoomPlanes::fresh_surfaces(double after) const {
  std::vector<PlaneRecord> out;
  for (const auto& [id, at] : live_times_) {
    const PlaneRecord* r = find(records_, id);
    if (r && r->seen == "live" && at > after) out.push_back(*r);
  }
  return out;
}

std::vector<WallPlane> RoomPlanes::live_walls() const {
  std::vector<WallPlane> out;
  for (const PlaneRecord& r : records_)
    if (r.kind == "wall" && r.seen == "live") out.push_back({std::to_string(r.id), r.room_from_plane, r.extents});
  return out;
}

void RoomPlanes::replace(const std::vector<PlaneRecord>& records) {
  live_times_.clear();
  // Old tracker ids would point at unrelated records in the new set.
  tracker_ids_.clear();
  next_id_ = 1;
  Records next;
  for (const PlaneRecord& r : records) {
    if (!known_kind(r.kind)) continue;
    // When ids repeat in the input, the last record wins but takes the first one's place.
    put(next, r);
  }
  // New ids start above the highest one loaded: records 3 and 7 make the next id 8.
  for (const PlaneRecord& r : next) next_id_ = std::max(next_id_, std::int64_t(r.id) + 1);
  publish(std::move(next), false);
}

void RoomPlanes::load_saved(const std::string& path) {
  // Must run before the path changes, or the old records would be written to the new file.
  save_due();
  path_ = path;
  replace(PlaneStore::load_records(path));
}

void RoomPlanes::load_snapshot(const std::vector<PlaneRecord>& snapshot) {
  save_due();
  // With no path, later polls schedule no saves.
  path_.clear();
  replace(snapshot);
}

void RoomPlanes::forget_saved() {
  // Cancelled first, or a pending save would bring the deleted file back.
  save_at_ = kNever;
  if (!path_.empty()) {
    (void)fs::remove(path_);
    (void)fs::remove(path_ + ".new");
  }
  Records next;
  for (const PlaneRecord& r : records_)
    if (r.seen == "live") next.push_back(r);
  // The remaining live records are not written now; a later poll that changes the set schedules
  // that.
  publish(std::move(next), false);
}

bool RoomPlanes::save(const std::string& path) {
  const bool ok = PlaneStore::save_records(path, records_);
  // Writing a copy elsewhere leaves the pending save in place, as does a failure.
  if (ok && path == path_) save_at_ = kNever;
  return ok;
}

void RoomPlanes::save_due() {
  if (!save_pending()) return;
  // Cleared before writing, so a failure is not retried on every frame.
  save_at_ = kNever;
  // A failed save waits for the next change to schedule another.
  (void)save(path_);
}

}  // namespace orv::shell
