/*
 * Queries the runtime for the room's submeshes and sorts them into updated, unchanged, absent and
 * invalidated chunks with world triangles. `snapshot` runs the query and bundles the result with
 * the frame, box, gaze and current entries; `Snapshot::run` works on that bundle alone, so it can
 * go to a worker, and `finish` then takes the bundle's `next` map as the entries for later
 * snapshots. An entry keeps the arrays and pose it was baked from, which lets a submesh reported
 * as unchanged be reused, or baked again at a new pose, without new arrays.
 */
#include "shell/room/mesh/room_mesh_source_android.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/core/room_host.h"

namespace orv::shell {

namespace {

constexpr int kBakeCancelStride = 256;  // triangles between cancellation checks

double elapsed_us(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since).count();
}

// An empty predicate counts as not cancelled.
bool ask(const Cancelled& cancelled) { return cancelled && cancelled(); }

MeshChunk doubtful(const std::string& key, ChunkState state, std::optional<Aabb> region,
                   std::optional<RejectReason> reason) {
  MeshChunk c;
  c.key = key;
  c.state = state;
  c.uncertain = region;
  c.reason = reason;
  return c;
}

// World triangles of the runtime's arrays at `pose`, each with its second and
// third corner swapped so that the normal points into the room. None for data
// that is missing, not triangles, indexes past its vertices or is not finite.
std::shared_ptr<SubmeshEntry> bake(const std::shared_ptr<const SubmeshMeshData>& local, const Transform3D& pose,
                                   const Cancelled& cancelled) {
  if (!local || local->vertices.empty() || local->indices.empty() || local->indices.size() % 3 != 0) return nullptr;
  const auto& v = local->vertices;
  const auto& idx = local->indices;
  // One index past the vertices rejects the whole submesh before any vertex is read, so the loop
  // below can index without checks.
  if (std::any_of(idx.begin(), idx.end(), [&](std::uint32_t i) { return i >= v.size(); })) return nullptr;
  auto points = std::make_shared<Points>();
  points->reserve(idx.size());
  Vec3 lo(0.0f), hi(0.0f);
  for (std::size_t t = 0; t < idx.size() / 3; ++t) {
    if (t % kBakeCancelStride == 0 && ask(cancelled)) return nullptr;
    // For indices 0 1 2 the points come out in the order 0 2 1.
    for (std::uint32_t i : {idx[3 * t], idx[3 * t + 2], idx[3 * t + 1]}) {
      const Vec3 p = pose * v[i];
      if (!is_finite(p)) return nullptr;
      // The first point seeds the box; starting from the zero corners would stretch it to the
      // world origin.
      if (points->empty()) lo = hi = p;
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
      points->push_back(p);
    }
  }
  auto entry = std::make_shared<SubmeshEntry>();
  entry->pose = pose;
  entry->local = local;
  entry->triangles = std::move(points);
  entry->bounds = Aabb(lo, hi - lo);
  return entry;
}

// A submesh with new arrays, waiting for its turn in `read`. `submesh` points into the snapshot's
// `native` list, which must stay untouched until the last candidate is read.
struct Candidate {
  std::string key;
  const SceneSubmesh* submesh = nullptr;
  Transform3D pose;
  std::optional<Aabb> region;
  std::int64_t version = 0;
  RoomMeshSourceAndroid::Priority priority;
};

// The classification of one snapshot on its worker.
class Classifier {
 public:
  Classifier(Snapshot& s, const Cancelled& cancelled)
      : s_(s), cancelled_(cancelled), room_from_world_(s.world_from_room.affine_inverse()) {}

  // False when cancelled.
  bool run() {
    // Two passes: the first settles deleted, rejected and unchanged submeshes at once and collects
    // those with new arrays, the second bakes these in order of priority, so chunks near the gaze
    // ray come first among them.
    std::vector<Candidate> candidates;
    for (const SceneSubmesh& sm : s_.native) {
      if (ask(cancelled_)) return false;
      classify(sm, candidates);
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (RoomMeshSourceAndroid::priority_before(a.priority, b.priority)) return true;
      if (RoomMeshSourceAndroid::priority_before(b.priority, a.priority)) return false;
      // Equal priorities fall back to the key, which keeps the order repeatable. Keys compare as
      // text, so "10" comes before "9".
      return a.key < b.key;
    });
    s_.queued = static_cast<int>(candidates.size());
    for (const Candidate& c : candidates) {
      if (ask(cancelled_)) return false;
      read(c);
    }
    return true;
  }

 private:
  SubmeshEntryPtr prior_of(const std::string& key) const {
    if (!s_.previous) return nullptr;
    auto it = s_.previous->find(key);
    return it == s_.previous->end() ? nullptr : it->second;
  }

  // The snapshot's box is in room coordinates, so the world box is brought into the room before
  // the test.
  bool in_box(const Aabb& world_box) const { return overlaps_closed(world_box.transformed(room_from_world_), s_.bounds); }

  void classify(const SceneSubmesh& sm, std::vector<Candidate>& candidates) {
    const std::string key = std::to_string(sm.id);
    ++s_.counts[static_cast<int>(sm.state)];
    const SubmeshEntryPtr prior = prior_of(key);
    const std::optional<Aabb> prior_box = prior ? std::optional<Aabb>(prior->bounds) : std::nullopt;
    // A deleted submesh is the one case not carried into `next`, so its entry is forgotten; the
    // chunk still reports the old bounds as the region in doubt.
    if (sm.state == SubmeshUpdateState::Deleted) {
      s_.updates.push_back(doubtful(key, ChunkState::Absent, prior_box, std::nullopt));
      return;
    }
    // A rejection below keeps the old entry.
    if (prior) s_.next[key] = prior;
    const Transform3D pose = s_.world_from_play * sm.transform;
    if (!pose.is_finite()) {
      s_.updates.push_back(doubtful(key, ChunkState::Invalidated, prior_box, RejectReason::Read));
      return;
    }
    std::optional<Aabb> region;
    const Vec3& ex = sm.extent;
    // A zero, negative or non-finite extent tells nothing about the place, so the region stays
    // unset and the box test waits for the baked triangles.
    if (is_finite(ex) && ex != Vec3(0.0f) && ex.x >= 0 && ex.y >= 0 && ex.z >= 0) {
      // The extent is centred on the pose: 2 x 1 x 4 spans -1 to 1, -0.5 to 0.5 and -2 to 2.
      const Aabb local(-ex * 0.5f, ex);
      region = local.transformed(pose);
      // A moved submesh leaves both its old and its new place in doubt, so the region covers both.
      // The box test below looks at the new place alone.
      if (prior) region = region->merge(prior->bounds);
      if (!in_box(local.transformed(pose))) {
        s_.updates.push_back(doubtful(key, ChunkState::Invalidated, region, RejectReason::Bounds));
        return;
      }
    }
    if (sm.state == SubmeshUpdateState::Unchanged) {
      // "Unchanged" is relative to the runtime's last update, so the kept arrays are usable only
      // if they carry that same stamp.
      if (!prior || prior->version != sm.last_updated) {
        s_.updates.push_back(doubtful(key, ChunkState::Invalidated, region, RejectReason::Read));
        return;
      }
      bake_candidate(key, pose, region, sm.last_updated, prior->local, prior);
      return;
    }
    const Vec3 wearer = s_.world_from_room * s_.bounds.center();
    candidates.push_back(Candidate{key, &sm, pose, region, sm.last_updated,
                                   RoomMeshSourceAndroid::ray_priority(pose.origin, s_.gaze.origin,
                                                                       s_.gaze.direction, wearer)});
  }

  void read(const Candidate& c) {
    const auto started = std::chrono::steady_clock::now();
    const std::shared_ptr<const SubmeshMeshData>& local = c.submesh->mesh;
    const SubmeshEntryPtr prior = prior_of(c.key);
    // Arrays equal to those already baked contradict a report of new geometry. The chunk is then
    // marked invalidated, and the old entry that `classify` put into `next` stays.
    const bool stale = local && prior && prior->local && local->vertices == prior->local->vertices &&
                       local->indices == prior->local->indices;
    s_.copy_us += elapsed_us(started);
    ++s_.read;
    if (stale) {
      s_.updates.push_back(doubtful(c.key, ChunkState::Invalidated, c.region ? c.region : prior->bounds,
                                    RejectReason::Read));
      return;
    }
    // Passing no prior forces a bake even if the pose is the same, since the arrays differ.
    bake_candidate(c.key, c.pose, c.region, c.version, local, nullptr);
  }

  void bake_candidate(const std::string& key, const Transform3D& pose, const std::optional<Aabb>& region,
                      std::int64_t version, const std::shared_ptr<const SubmeshMeshData>& local,
                      const SubmeshEntryPtr& prior) {
    // A submesh whose arrays are unchanged but whose pose moved is baked again and goes out as
    // updated, because its world points differ.
    const bool unchanged = prior && pose == prior->pose;
    SubmeshEntryPtr entry = prior;
    if (!unchanged) {
      auto baked = bake(local, pose, cancelled_);
      if (baked) baked->version = version;
      entry = baked;
    }
    if (!entry) {
      s_.updates.push_back(doubtful(key, ChunkState::Invalidated, region, RejectReason::Read));
      return;
    }
    // The extent may have been missing or larger than the mesh, so the real bounds are tested as
    // well.
    if (!in_box(entry->bounds)) {
      s_.updates.push_back(doubtful(key, ChunkState::Invalidated, region ? region : entry->bounds, RejectReason::Bounds));
      return;
    }
    s_.next[key] = entry;
    // One usable chunk, even an unchanged one, is enough for `finish` to set the status to live.
    s_.accepted = true;
    MeshChunk c;
    c.key = key;
    c.state = unchanged ? ChunkState::Unchanged : ChunkState::Updated;
    c.triangles = entry->triangles;
    c.bounds = entry->bounds;
    s_.updates.push_back(std::move(c));
  }

  Snapshot& s_;
  const Cancelled& cancelled_;
  Transform3D room_from_world_;
};

}  // namespace

void Snapshot::run(const Cancelled& cancelled) {
  // Must be taken before the list is cleared below; `finish` uses it to tell an empty query from
  // one that returned submeshes.
  had_snapshot = !native.empty();
  if (!Classifier(*this, cancelled).run()) {
    discard();
    return;
  }
  native.clear();
  previous.reset();
}

void Snapshot::discard() {
  native.clear();
  previous.reset();
  next.clear();
  updates.clear();
}

// ---- The source --------------------------------------------------------------------

XRSceneMeshing* RoomMeshSourceAndroid::meshing() const {
  XRServer* server = tree() ? tree()->service<XRServer>() : nullptr;
  XRInterface* xr = server ? server->primary_interface() : nullptr;
  return xr ? xr->scene_meshing() : nullptr;
}

bool RoomMeshSourceAndroid::permission_granted() const {
  if (!tree() || !tree()->os().has_feature("android")) return true;
  RoomHost* host = RoomHost::of(*tree());
  return host && host->scene_mesh_permission_granted();
}

std::string RoomMeshSourceAndroid::availability() const {
  XRSceneMeshing* m = meshing();
  if (!m || m->supported_semantic_label_sets().empty()) return RoomMeshTypes::STATUS_UNAVAILABLE;
  return permission_granted() ? RoomMeshTypes::STATUS_SCANNING : RoomMeshTypes::STATUS_PERMISSION;
}

void RoomMeshSourceAndroid::start() {
  // A running provider is kept. After a failed start `provider_` is still null, so a later call
  // tries again.
  if (provider_) return;
  status_ = availability();
  if (status_ != RoomMeshTypes::STATUS_SCANNING) return;
  XRSceneMeshing* m = meshing();
  auto provider = m ? m->create_provider() : nullptr;
  if (!provider || provider->initialize(SemanticLabelSet::None, false) != Error::Ok) {
    status_ = RoomMeshTypes::STATUS_UNAVAILABLE;
    return;
  }
  provider_ = std::move(provider);
  status_ = RoomMeshTypes::STATUS_SCANNING;
}

void RoomMeshSourceAndroid::stop() {
  provider_.reset();
  // Puts in a new empty map instead of clearing the old one, which a snapshot may still be reading
  // through `previous`.
  entries_ = std::make_shared<const SubmeshEntries>();
  status_ = RoomMeshTypes::STATUS_UNAVAILABLE;
}

Transform3D RoomMeshSourceAndroid::world_from_play() const {
  XRServer* server = tree() ? tree()->service<XRServer>() : nullptr;
  if (!server) return Transform3D();
  const Transform3D& frame = server->reference_frame();
  const float scale = server->world_scale();
  return server->world_origin() * Transform3D(frame.basis.scaled(Vec3(scale)), frame.origin);
}

SnapshotPtr RoomMeshSourceAndroid::snapshot(const Transform3D& world_from_room, const Aabb& bounds,
                                            const GazeRay& gaze) {
  if (!provider_) return nullptr;
  if (!permission_granted()) {
    stop();
    // Has to follow `stop`, which sets the status to unavailable.
    status_ = RoomMeshTypes::STATUS_PERMISSION;
    return nullptr;
  }
  auto s = std::make_shared<Snapshot>();
  s->world_from_play = world_from_play();
  const Transform3D play_from_room = s->world_from_play.affine_inverse() * world_from_room;
  // The box pose carries rotation and position only; the scale goes into the size instead. With a
  // world scale of 2 and an unscaled room, a 16 m side becomes 8 in play space.
  const Transform3D box(play_from_room.basis.orthonormalized(), play_from_room * bounds.center());
  const Vec3 size = bounds.size * play_from_room.basis.get_scale_abs();
  s->world_from_room = world_from_room;
  s->bounds = bounds;
  s->gaze = gaze;
  s->previous = entries_;

  // Only the query's own complaints on this thread count; they feed the line.
  int bad_counts = 0;
  const auto caller = std::this_thread::get_id();
  Connection hook = provider_->error_reported.connect([&](const std::string& message, const std::string& detail) {
    if (std::this_thread::get_id() != caller) return;
    for (const char* known : {ZERO_VERTICES, ZERO_INDICES, INDICES_NOT_TRIANGLES}) {
      if (message == known || detail == known) {
        ++bad_counts;
        return;
      }
    }
  });
  const auto started = std::chrono::steady_clock::now();
  s->native = provider_->query(box, size);
  s->snapshot_us = elapsed_us(started);
  // The handler refers to locals of this call, so it must be disconnected before they go out of
  // scope.
  hook.disconnect();
  if (bad_counts > 0) log::line("ROOM_MESH", "native_bad_counts=%d", bad_counts);
  return s;
}

void RoomMeshSourceAndroid::finish(Snapshot& snapshot) {
  // A query that returned nothing keeps the old entries, so later unchanged reports can still be
  // matched.
  if (snapshot.had_snapshot) entries_ = std::make_shared<const SubmeshEntries>(std::move(snapshot.next));
  status_ = snapshot.accepted ? RoomMeshTypes::STATUS_LIVE : RoomMeshTypes::STATUS_SCANNING;
}

// Squared distance from the gaze ray first, from the wearer second. `direction` must have unit
// length for the projection to hold. With the origin at zero and direction (0, 0, -1), the point
// (1, 0, -3) gives 1; the point (0, 0, 2) lies behind, is measured from the origin and gives 4.
RoomMeshSourceAndroid::Priority RoomMeshSourceAndroid::ray_priority(const Vec3& point, const Vec3& origin,
                                                                    const Vec3& direction, const Vec3& wearer) {
  const Vec3d p(point.x, point.y, point.z), o(origin.x, origin.y, origin.z), d(direction.x, direction.y, direction.z);
  const Vec3d offset = p - o;
  const double along = std::max(0.0, glm::dot(offset, d));
  const Vec3d off_ray = offset - d * along;
  const Vec3d to_wearer = Vec3d(wearer.x, wearer.y, wearer.z) - p;
  return {glm::dot(off_ray, off_ray), glm::dot(to_wearer, to_wearer)};
}

bool RoomMeshSourceAndroid::priority_before(const Priority& a, const Priority& b) {
  if (a.first != b.first) return a.first < b.first;
  return a.second < b.second;
}

}  // namespace orv::shell
