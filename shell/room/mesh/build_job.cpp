/*
 * Runs one tile build on a worker, from collecting chunks to deciding what becomes of each changed
 * tile. With a snapshot stream, the run first moves the updates into the chunk map, notes where
 * rejected chunks leave doubt and compares the input with the previous job. The build then works
 * incrementally from the previous result, after which the snapshot path sorts the changed tiles
 * and decides each. A cancelled or failed build drops its output.
 */
#include "shell/room/mesh/build_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orv::shell {

void JobStats::count(RejectReason reason) {
  switch (reason) {
    case RejectReason::Read: ++read; break;
    case RejectReason::Bounds: ++bounds; break;
    case RejectReason::Cap: ++cap; break;
  }
}

bool BuildJob::same_query(const Aabb& a, const Aabb& b) {
  const auto close = [](float x, float y) {
    // The tolerance grows with the larger magnitude: 4 against 4.00003 passes under a limit of
    // 0.00004, while 0.5 against 0.50003 fails under the minimum of 0.00001. The comparison is
    // strict, so a NaN counts as different.
    const float tolerance = std::max(0.00001f, 0.00001f * std::max(std::abs(x), std::abs(y)));
    return std::abs(x - y) < tolerance;
  };
  for (int i = 0; i < 3; ++i)
    if (!close(a.position[i], b.position[i]) || !close(a.size[i], b.size[i])) return false;
  return true;
}

bool BuildJob::matches(const BuildJob* prior) const {
  if (!prior || cancelled()) return false;
  if (!same_query(bounds, prior->bounds) || look != prior->look || !same_plane(floor_plane, prior->floor_plane) ||
      !same_optional_box(floor_box, prior->floor_box) || !(room_from_world == prior->room_from_world) ||
      chunks.size() != prior->chunks.size()) {
    return false;
  }
  // The counts are equal by now, so finding each key in the prior map proves the key sets equal.
  // Comparing pointers first spares the value comparison for triangles both jobs share.
  return std::all_of(chunks.begin(), chunks.end(), [prior](const auto& entry) {
    auto it = prior->chunks.find(entry.first);
    if (it == prior->chunks.end()) return false;
    const PointsPtr &a = entry.second.triangles, &b = it->second.triangles;
    return a == b || (a && b && *a == *b);
  });
}

void BuildJob::reject(RejectReason reason, const std::optional<Aabb>& region) {
  stats.count(reason);
  if (region) rejected.push_back(*region);
  else unknown_rejection = true;
}

void BuildJob::collect_stream() {
  stats.native = stream->counts;
  for (const MeshChunk& c : stream->updates) {
    if (cancelled()) break;
    if (c.state == ChunkState::Absent || c.state == ChunkState::Invalidated) {
      ++stats.ignored;
      // An uncertain box is converted from world coordinates; the previous chunk's bounds are
      // already in room coordinates. With neither, the doubt has no place and unknown_rejection
      // records it for the whole build.
      std::optional<Aabb> region;
      if (c.uncertain) {
        region = c.uncertain->transformed(room_from_world);
      } else if (c.state == ChunkState::Absent && previous) {
        auto it = previous->chunks.find(c.key);
        if (it != previous->chunks.end()) region = it->second.bounds;
      }
      if (c.reason) stats.count(*c.reason);
      if (region) rejected.push_back(*region);
      else unknown_rejection = true;
      continue;
    }
    // The source has already left out what lies outside the box.
    chunks[c.key] = ChunkEntry{c.key, c.triangles, c.bounds.transformed(room_from_world)};
  }
  stream->updates.clear();
}

TileDecision BuildJob::decide(const TilePtr& tile) const {
  const Cancelled cancel = cancelled_callback();
  TileDecision d;
  d.enclosed = TileAcceptance::enclosed(bounds, tile->key);
  d.complete = TileAcceptance::complete(bounds, tile->key, rejected, unknown_rejection);
  auto archived_it = archived.find(tile->key);
  d.old = archived_it == archived.end() ? nullptr : archived_it->second;
  d.identical = TileAcceptance::same_geometry(d.old, *tile, cancel);
  auto covered_it = covered.find(tile->key);
  const TilePtr prior = covered_it == covered.end() ? nullptr : covered_it->second;
  // Outside staging, a key with no archived tile skips the surface comparisons and rests on these
  // three conditions alone.
  bool consistent = same_box && d.complete && prior;
  if (consistent && (staging || d.old)) {
    consistent = RoomMeshTiles::same_surface(*TileAcceptance::surface_of(*prior), *TileAcceptance::surface_of(*tile),
                                             cancel) &&
                 TileAcceptance::retains_contributions(d.old, prior, *tile, lineage, cancel) &&
                 (!staging || TileAcceptance::keeps_prior_parts(*prior, *tile));
  }
  d.consistent = consistent;
  // A key new to the archive is published even when inconsistent; one that would replace an
  // archived tile must be consistent first.
  d.publish = !staging && !d.identical && (!d.old || consistent);
  return d;
}

void BuildJob::decide_all() {
  // Nearest the gaze ray first, then nearest the wearer; keys break ties.
  const GazeRay& gaze = stream->gaze;
  const Vec3 origin = room_from_world * gaze.origin;
  const Vec3 direction = normalized(room_from_world.basis * gaze.direction);
  const Vec3 wearer = bounds.center();
  ordered = result->changed;
  std::stable_sort(ordered.begin(), ordered.end(), [&](const TilePtr& a, const TilePtr& b) {
    const auto pa = RoomMeshSourceAndroid::ray_priority(a->bounds.center(), origin, direction, wearer);
    const auto pb = RoomMeshSourceAndroid::ray_priority(b->bounds.center(), origin, direction, wearer);
    if (RoomMeshSourceAndroid::priority_before(pa, pb)) return true;
    if (RoomMeshSourceAndroid::priority_before(pb, pa)) return false;
    return a->key < b->key;
  });
  decisions.reserve(ordered.size());
  for (const TilePtr& tile : ordered) {
    if (cancelled()) return;
    decisions.push_back(decide(tile));
  }
  archived.clear();
  lineage.clear();
  covered.clear();
}

void BuildJob::discard() {
  if (stream) stream->discard();
  chunks.clear();
  result.reset();
  archived.clear();
  lineage.clear();
  covered.clear();
  ordered.clear();
  decisions.clear();
}

void BuildJob::run() {
  const auto started = std::chrono::steady_clock::now();
  // Worked out now because the previous job is released before the decisions that need this.
  same_box = previous && same_query(previous->bounds, bounds);
  const Cancelled cancel = cancelled_callback();
  if (stream) {
    stream->run(cancel);
    collect_stream();
    reused = !cancelled() && !chunks.empty() && matches(previous.get());
  }
  if (!cancelled()) {
    result = RoomMeshTiles::build_incremental(chunks, room_from_world, bounds, floor_plane,
                                              look ? Vec3(0.0f) : floor_up, max_floor_height, floor_box,
                                              previous ? previous->result.get() : nullptr, cancel);
  }
  // Without this each job would keep its predecessor alive, and so a whole chain of them. The
  // build above still borrows the previous result, so the release cannot come earlier.
  previous.reset();
  if (cancelled() || !result) return discard();
  if (stream) {
    decide_all();
    if (cancelled()) return discard();
  }
  build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace orv::shell
