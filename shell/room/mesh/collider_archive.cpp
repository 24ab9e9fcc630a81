/*
 * Keeps the room's mesh tiles in an archive that may exceed what the physics can hold, and
 * installs the nearest of them as static concave colliders. Queued tiles enter the archive at
 * once, or wait as replacements where a collider already stands. Each commit lifts the contact
 * fence, carries out an outstanding clear, pages if needed, and then installs at most one
 * collider, from the staged refresh or the pending list. Marks such as budget_mark_ and
 * retire_mark_ carry work over to a later commit, and tile pointers are compared by identity to
 * tell what is already installed.
 */
#include "shell/room/mesh/collider_archive.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/segment.h"
#include "engine/physics/collision_object.h"
#include "shell/core/room_holds.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/mesh/room_mesh_tiles.h"

namespace orv::shell {

namespace {

// Taken off the distance the wearer may move before support is measured again, so that rounding
// errs towards measuring early.
constexpr float kSampleSlack = 0.00001f;

// Rounds to the nearest grid point, halves upward: 2.5 grid steps become 3 and -2.5 become -2.
// Paging compares origins for exact equality, so a body that jitters within one grid cell does not
// start a new selection.
float snap(float v) { return std::floor(v / ColliderArchive::PAGE_GRID + 0.5f) * ColliderArchive::PAGE_GRID; }
Vec3 snap(const Vec3& p) { return Vec3(snap(p.x), snap(p.y), snap(p.z)); }

std::size_t size_of(const TilePtr& tile) { return tile ? tile->indices.size() : 0; }

TilePtr find(const TileMap& map, const CellKey& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

// A body that is moved by the simulation and can be paged around.
RigidBody* visible_body(Node* n) {
  auto* body = dynamic_cast<RigidBody*>(n);
  return body && body->is_visible_in_tree() ? body : nullptr;
}

}  // namespace

// ---- Admission -----------------------------------------------------------------------------

TilePtr ColliderArchive::contact_of(const TilePtr& tile) const {
  const std::optional<Plane>& floor = host_.contact_floor();
  return floor ? RoomMeshTiles::without_floor(tile, *floor) : tile;
}

// Keeps one contact tile per archived key. Paging tells an installed collider from a changed one
// by pointer, so filtering the same tile again could make an equal tile look new and have it
// installed again.
TilePtr ColliderArchive::cached_contact(const CellKey& key) {
  auto it = filtered_.find(key);
  if (it != filtered_.end()) return it->second;
  const TilePtr tile = find(archive_, key);
  if (!tile) return nullptr;
  return filtered_[key] = contact_of(tile);
}

// A floor change resets the stored contact, so it is filtered again here against the current floor
// when next needed.
TilePtr ColliderArchive::replacement_contact(Replacement& r) const {
  if (!r.contact) r.contact = contact_of(r.tile);
  return r.contact;
}

bool ColliderArchive::fits_archive(const MeshTile& tile) const {
  const TilePtr old = find(archive_, tile.key);
  const bool room = old || archive_.size() < std::size_t(MAX_ARCHIVE_TILES);
  // The old tile's share comes off first because the new one takes its place: with 900 indices
  // archived, 300 of them under this key, a 500-index tile makes 1100 and not 1400.
  return room && archive_indices_ - size_of(old) + tile.indices.size() <= MAX_ARCHIVE_INDICES;
}

void ColliderArchive::warn_full() {
  if (archive_full_logged_) return;
  archive_full_logged_ = true;
  log::warn("%s", FULL_WARNING);
}

void ColliderArchive::queue(const std::vector<TilePtr>& tiles, bool loading, bool from_refresh) {
  for (const TilePtr& tile : tiles) {
    if (!tile || tile->indices.empty() || find(archive_, tile->key) == tile) continue;
    if (!fits_archive(*tile)) {
      warn_full();
      continue;
    }
    // A refresh tile is measured whole here, before the floor is taken out, so it is refused even
    // if its contact part alone would fit.
    if (from_refresh && tile->indices.size() > MAX_COLLIDER_INDICES) continue;
    const TilePtr contact = contact_of(tile);
    // A tile too large for a collider is kept only when it comes from the file.
    if (!loading && contact->indices.size() > MAX_COLLIDER_INDICES) continue;
    // While a clear is outstanding the standing bodies are about to go, so the tile may enter the
    // archive directly. Otherwise it waits as a replacement, and the archive keeps the old tile
    // until the new collider is in. A tile that is nothing but floor leaves the standing collider
    // as it is.
    if (bodies_.count(tile->key) && !clear_mark_) {
      // The installed collider stays until the replacement is installed in its place.
      if (contact->indices.empty()) continue;
      if (!replacements_.count(tile->key)) ++changes_;
      replacements_[tile->key] = Replacement{tile, contact};
      // Marks the replacement as coming from a refresh, so that drop_stale_swaps can withdraw it.
      // A later ordinary tile for the key takes that mark off again.
      if (from_refresh) swaps_.insert(tile->key);
      else swaps_.erase(tile->key);
      budget_mark_ = true;
      continue;
    }
    admit(tile, contact, loading);
  }
}

// Puts a tile into the archive and keeps the index total in step. The contact must be this tile's
// own filtered form, since it goes straight into the cache that paging reads. The host hears of an
// archive change only for tiles that are not being loaded.
void ColliderArchive::admit(const TilePtr& tile, const TilePtr& contact, bool loading) {
  const TilePtr old = find(archive_, tile->key);
  if (old == tile) return;
  archive_indices_ = archive_indices_ - size_of(old) + tile->indices.size();
  archive_[tile->key] = tile;
  filtered_[tile->key] = contact;
  host_.capture().lineage().erase(tile->key);
  host_.visuals().wire_tile_changed(tile->key);
  budget_mark_ = true;
  ++changes_;
  if (!loading) host_.archive_changed();
}

// Forgets the tile but leaves its collider standing. The budget mark makes the next commit page,
// the key then falls out of the wanted set, and the body is retired once nothing is pending.
void ColliderArchive::erase(const CellKey& key) {
  auto it = archive_.find(key);
  if (it == archive_.end()) return;
  archive_indices_ -= size_of(it->second);
  archive_.erase(it);
  filtered_.erase(key);
  host_.capture().lineage().erase(key);
  host_.visuals().wire_tile_changed(key);
  budget_mark_ = true;
  ++changes_;
}

// ---- Clearing ---------------------------------------------------------------------------------

void ColliderArchive::drop_pending() {
  pending_.clear();
  pending_order_.clear();
  replacements_.clear();
  swaps_.clear();
  budget_mark_ = true;
}

void ColliderArchive::drop_replacements() {
  // A pending entry under such a key holds the replacement's contact, not the archived tile's.
  // Left behind, it would be installed as a collider that does not match the archive.
  for (const auto& [key, r] : replacements_) {
    pending_.erase(key);
    pending_order_.erase(std::remove(pending_order_.begin(), pending_order_.end(), key), pending_order_.end());
  }
  replacements_.clear();
  swaps_.clear();
  budget_mark_ = true;
}

// Resets the archive and the paging state only. Installed bodies and waiting replacements are not
// touched here, whereas erase_all also schedules the removal of the bodies.
void ColliderArchive::clear() {
  archive_.clear();
  archive_indices_ = 0;
  filtered_.clear();
  wanted_.clear();
  host_.capture().lineage().clear();
  archive_full_logged_ = false;
  record_.reset();
  paged_origins_.clear();
  retire_mark_ = false;
  pending_.clear();
  pending_order_.clear();
}

void ColliderArchive::erase_all() {
  // The keys are copied first because erase removes entries from the map being walked.
  std::vector<CellKey> keys;
  for (const auto& [key, tile] : archive_) keys.push_back(key);
  for (const CellKey& key : keys) erase(key);
  archive_full_logged_ = false;
  drop_pending();
  clear_mark_ = true;
}

// The cached contacts were cut with the old floor. Dropping them gives paging new tiles to
// compare, so colliders are exchanged one commit at a time while the old ones stay in place.
void ColliderArchive::floor_changed() {
  filtered_.clear();
  for (auto& [key, r] : replacements_) r.contact.reset();
  budget_mark_ = true;
  support_changed = true;
}

// Takes the installed bodies out of contact without removing them, by clearing their layer. The
// next commit restores the layer before it installs anything.
void ColliderArchive::suspend_contact() {
  if (fenced_) return;
  fenced_ = true;
  for (auto& [key, body] : bodies_) body->set_collision_layer(0);
}

void ColliderArchive::unfence() {
  if (!fenced_) return;
  fenced_ = false;
  // With a clear outstanding the bodies keep layer 0, because the commit that lifts the fence
  // removes them straight afterwards.
  if (clear_mark_) return;
  for (auto& [key, body] : bodies_) body->set_collision_layer(ROOM_LAYER);
}

// ---- Read back --------------------------------------------------------------------------------

StaticBody* ColliderArchive::body(const CellKey& key) const {
  auto it = bodies_.find(key);
  return it == bodies_.end() ? nullptr : it->second;
}

CellSet ColliderArchive::pending_keys() const {
  CellSet out;
  for (const auto& [key, tile] : pending_) out.insert(key);
  return out;
}

bool ColliderArchive::has_captured_collider() const {
  return std::any_of(tiles_.begin(), tiles_.end(), [](const auto& kv) { return !kv.second->saved; });
}

// Asks whether the whole archive would fit as colliders at once. If so, and nothing is pending,
// movement cannot change the choice and commit need not page for it.
bool ColliderArchive::fits_colliders() const {
  return archive_.size() <= std::size_t(MAX_RESIDENT_TILES) && archive_indices_ <= MAX_COLLIDER_INDICES;
}

// ---- Paging -----------------------------------------------------------------------------------

ColliderArchive::Origins ColliderArchive::paging_origins() const {
  Origins o;
  // The focus must stay the first point, with the bodies after it in order: paging_moved compares
  // the front entry with the focus and the rest with the bodies.
  o.points.push_back(snap(host_.paging_focus()));
  Node3D* content = host_.paging_content();
  if (!content) return o;
  const Transform3D room_from_world = host_.collider_parent().global_transform().affine_inverse();
  const auto add = [&](RigidBody* body) {
    const Vec3 p = snap(room_from_world * body->global_position());
    o.points.push_back(p);
    o.body_points.push_back(p);
    o.bodies.push_back(body->id());
  };
  for (Node* child : content->children())
    if (RigidBody* body = visible_body(child); body && body->has_meta("thing_id")) add(body);
  if (SceneTree* tree = content->tree()) {
    for (Node* n : tree->nodes_in_group(RoomHolds::APP_DROPS))
      if (RigidBody* body = visible_body(n); body && content->is_ancestor_of(body)) add(body);
  }
  return o;
}

float ColliderArchive::page_distance(const Aabb& box, const std::vector<Vec3>& origins) const {
  float best = std::numeric_limits<float>::infinity();
  for (const Vec3& o : origins) best = std::min(best, RoomMeshTiles::distance_sq(box, o));
  return best;
}

// Walks the archive from the nearest tile outwards and takes what fits. A tile too large for the
// remaining room is passed over, not a reason to stop: with 300 indices left, a 450-index tile is
// skipped and a 270-index one behind it still gets in. The optional replacement is ranked and
// sized as if already archived.
std::vector<CellKey> ColliderArchive::select_page(const std::vector<Vec3>& origins, std::set<CellKey>& floor_only,
                                                  const CellKey* replacement_key, const TilePtr& replacement,
                                                  const TilePtr& replacement_contact,
                                                  const std::vector<CellKey>* victims) {
  struct Entry {
    float distance;
    CellKey key;
  };
  std::vector<Entry> order;
  order.reserve(archive_.size());
  for (const auto& [key, tile] : archive_) {
    const bool replaced = replacement_key && key == *replacement_key;
    order.push_back({page_distance(replaced ? replacement->bounds : tile->bounds, origins), key});
  }
  std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.key < b.key;
  });
  std::vector<CellKey> wanted;
  std::size_t sum = 0;
  for (const Entry& e : order) {
    const bool replaced = replacement_key && e.key == *replacement_key;
    const TilePtr cached = cached_contact(e.key);
    const TilePtr candidate = replaced ? replacement_contact : cached;
    if (!candidate || candidate->indices.empty()) {
      floor_only.insert(e.key);
      continue;
    }
    const bool victim = victims && std::find(victims->begin(), victims->end(), e.key) != victims->end();
    const TilePtr installed = find(tiles_, e.key);
    // An installed tile counts with the size its body occupies now. A key being replaced, or one
    // chosen as a victim, counts with the size it would have if installed afresh.
    const std::size_t size = replaced || victim || !installed ? candidate->indices.size() : installed->indices.size();
    if (sum + size > MAX_COLLIDER_INDICES) continue;
    wanted.push_back(e.key);
    sum += size;
    if (wanted.size() == std::size_t(MAX_RESIDENT_TILES)) break;
  }
  return wanted;
}

bool ColliderArchive::paging_moved() const {
  if (!record_) return true;
  const auto moved = [](const Vec3& a, const Vec3& b) { return glm::dot(a - b, a - b) > PAGE_MOVE_SQ; };
  if (moved(host_.paging_wearer(), record_->wearer) || moved(host_.paging_focus(), record_->focus)) return true;
  if (snap(host_.paging_focus()) != record_->origins.front()) return true;
  if (!host_.paging_content()) return !record_->bodies.empty();
  const Origins now = paging_origins();
  if (now.bodies != record_->bodies) return true;
  // The body lists are equal here, so both ranges have the same length; the offset skips the focus
  // at the front of the record.
  return !std::equal(now.body_points.begin(), now.body_points.end(), record_->origins.begin() + 1);
}

void ColliderArchive::page(bool moved) {
  if (!moved && !budget_mark_ && pending_.empty() && fits_colliders()) return;
  const Origins origins = paging_origins();
  // Recorded even when the selection below is skipped, so that paging_moved measures from the
  // latest look and not from the last full selection.
  record_ = PagingRecord{origins.points, origins.bodies, host_.paging_wearer(), host_.paging_focus()};
  if (!moved && !budget_mark_ && origins.points == paged_origins_) return;
  budget_mark_ = false;
  paged_origins_ = origins.points;
  retire_mark_ = true;

  std::set<CellKey> floor_only;
  const std::vector<CellKey> order = select_page(origins.points, floor_only);
  for (const CellKey& key : floor_only) remove(key);

  pending_.clear();
  pending_order_.clear();
  for (const CellKey& key : order) {
    TilePtr tile = cached_contact(key);
    // A waiting replacement goes into the pending list in place of the archived tile's contact. If
    // a floor change has left it without triangles, it is dropped and the archived tile stands.
    if (auto r = replacements_.find(key); r != replacements_.end()) {
      const TilePtr contact = replacement_contact(r->second);
      if (contact->indices.empty()) {
        drop_replacement(key);
        ++changes_;
      } else {
        tile = contact;
      }
    }
    if (find(tiles_, key) == tile) continue;
    pending_[key] = tile;
    pending_order_.push_back(key);
  }
  const std::set<CellKey> wanted(order.begin(), order.end());
  // A replacement enters the archive only together with its collider. One outside the new page
  // would get no collider, so it is dropped and the archive keeps the old tile.
  for (auto it = replacements_.begin(); it != replacements_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    swaps_.erase(it->first);
    it = replacements_.erase(it);
    ++changes_;
  }
  if (wanted != wanted_) ++changes_;
  wanted_ = wanted;
}

// ---- Installing and removing --------------------------------------------------------------------

bool ColliderArchive::fits_colliders(const CellKey& key, const MeshTile& tile) const {
  const TilePtr old = find(tiles_, key);
  const bool room = old || tiles_.size() < std::size_t(MAX_RESIDENT_TILES);
  return room && indices_ - size_of(old) + tile.indices.size() <= MAX_COLLIDER_INDICES;
}

// Prefers the archived box because select_page ranks by it; the installed tile has its floor taken
// out and may have other bounds.
Aabb ColliderArchive::ranking_box(const CellKey& key) const {
  if (const TilePtr archived = find(archive_, key)) return archived->bounds;
  const TilePtr installed = find(tiles_, key);
  return installed ? installed->bounds : Aabb();
}

// Works out which colliders must go so that this tile fits, without changing anything. An empty
// list means there is room already; no value means the tile must not be installed.
std::optional<std::vector<CellKey>> ColliderArchive::evictions(const CellKey& key, const TilePtr& tile,
                                                               const TilePtr& replacement,
                                                               const std::vector<Vec3>* refresh_origins) {
  const TilePtr old = find(tiles_, key);
  std::size_t count = tiles_.size() + (old ? 0 : 1);
  std::size_t indices = indices_ + tile->indices.size() - size_of(old);
  if (tile->indices.size() > MAX_COLLIDER_INDICES) return std::nullopt;
  const bool growing = replacement && old && tile->indices.size() > old->indices.size();
  const std::vector<Vec3>& origins = refresh_origins ? *refresh_origins : paged_origins_;
  std::vector<CellKey> victims;
  if (count > std::size_t(MAX_RESIDENT_TILES) || indices > MAX_COLLIDER_INDICES) {
    const TilePtr archived = find(archive_, key);
    const Aabb rank = growing ? replacement->bounds : (archived ? archived->bounds : tile->bounds);
    const float rank_distance = page_distance(rank, origins);
    // A refresh, or a tile whose key already has a collider, may push out wanted colliders that
    // rank behind it. A new tile from the pending list may only displace unwanted ones.
    const bool any_wanted = refresh_origins || old;
    struct Candidate {
      float distance;
      CellKey key;
    };
    std::vector<Candidate> candidates;
    for (const auto& [k, installed] : tiles_) {
      if (k == key || replacements_.count(k)) continue;
      const float d = page_distance(ranking_box(k), origins);
      const bool wanted = wanted_.count(k) > 0;
      if (wanted && !any_wanted) continue;
      // Repeats the order of select_page, distance first and then key, so that a wanted collider
      // yields only to a tile ranked ahead of it.
      if (wanted && !(d > rank_distance || (d == rank_distance && key < k))) continue;
      candidates.push_back({d, k});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.distance != b.distance ? a.distance > b.distance : b.key < a.key;
    });
    for (const Candidate& c : candidates) {
      if (count <= std::size_t(MAX_RESIDENT_TILES) && indices <= MAX_COLLIDER_INDICES) break;
      --count;
      indices -= size_of(find(tiles_, c.key));
      victims.push_back(c.key);
    }
    if (count > std::size_t(MAX_RESIDENT_TILES) || indices > MAX_COLLIDER_INDICES) return std::nullopt;
  }
  if (growing) {
    const TilePtr archived = find(archive_, key);
    const std::size_t archive_count = archive_.size() + (archived ? 0 : 1);
    const std::size_t archive_indices = archive_indices_ - size_of(archived) + replacement->indices.size();
    // When the enlarged archive cannot be resident in full, the selection is tried with the
    // replacement in place. If the key would not make the page, the swap is refused, since the
    // next paging would only throw it out again.
    if (archive_count > std::size_t(MAX_RESIDENT_TILES) || archive_indices > MAX_COLLIDER_INDICES) {
      const std::vector<Vec3> fresh = refresh_origins ? *refresh_origins : paging_origins().points;
      std::set<CellKey> floor_only;
      const std::vector<CellKey> selected = select_page(fresh, floor_only, &key, replacement, tile, &victims);
      if (std::find(selected.begin(), selected.end(), key) == selected.end()) return std::nullopt;
    }
  }
  return victims;
}

void ColliderArchive::install(const CellKey& key, const TilePtr& tile, const std::vector<CellKey>& victims) {
  const auto started = std::chrono::steady_clock::now();
  RoomMeshScheduler& capture = host_.capture();
  const bool watch_support = !near_support && !tile->saved && RoomMeshTiles::in_query(key, capture.query());
  const Vec3 up = capture.floor_up();
  std::vector<Vec3> faces;
  faces.reserve(tile->indices.size());
  const auto n = static_cast<std::int32_t>(tile->vertices.size());
  for (std::size_t i = 0; i + 2 < tile->indices.size(); i += 3) {
    const std::int32_t ia = tile->indices[i], ib = tile->indices[i + 1], ic = tile->indices[i + 2];
    // A triangle with an index outside the vertex list is left out whole: with 4 vertices, index 4
    // is already too high.
    if (ia < 0 || ib < 0 || ic < 0 || ia >= n || ib >= n || ic >= n) continue;
    const Vec3& a = tile->vertices[std::size_t(ia)];
    const Vec3& b = tile->vertices[std::size_t(ib)];
    const Vec3& c = tile->vertices[std::size_t(ic)];
    // The shape gets the second and third corners exchanged, while the upward test below uses the
    // tile's own corner order.
    faces.insert(faces.end(), {a, c, b});
    if (watch_support && glm::dot(normalized(glm::cross(b - a, c - a)), up) >= RoomMeshTiles::UP_DOT)
      near_support = true;
  }
  char name[64];
  std::snprintf(name, sizeof name, "MeshTile_%d_%d_%d", key.x, key.y, key.z);
  auto made = std::make_unique<StaticBody>(name);
  made->set_collision_layer(ROOM_LAYER);
  made->set_collision_mask(0);
  made->set_meta("mesh_tile", Record::array({key.x, key.y, key.z}));
  made->add_shape(Shape::concave(std::move(faces)));
  StaticBody* body = host_.collider_parent().add_child(std::move(made));

  if (auto old = bodies_.find(key); old != bodies_.end()) {
    // Read before the tile entry is overwritten below, or the total would lose the new tile's size
    // in place of the old one's.
    const std::size_t old_size = size_of(find(tiles_, key));
    if (std::unique_ptr<Node> gone = old->second->parent()->remove_child(old->second)) {
      std::shared_ptr<Node> held(std::move(gone));
      host_.collider_parent().call_deferred([held] {});
    }
    indices_ -= old_size;
    if (old_size != tile->indices.size()) budget_mark_ = true;
    support_changed = true;
  }
  for (const CellKey& victim : victims) remove(victim, true);
  bodies_[key] = body;
  tiles_[key] = tile;
  ++changes_;
  if (!wanted_.count(key)) retire_mark_ = true;
  indices_ += tile->indices.size();
  install_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  host_.visuals().update_tile(tile);
  host_.collider_installed(*tile);
}

// The visuals are told even when no body stands under the key, which the clear in commit relies on
// for tiles that are only shown.
void ColliderArchive::remove(const CellKey& key, bool paging) {
  if (auto it = bodies_.find(key); it != bodies_.end()) {
    if (std::unique_ptr<Node> gone = it->second->parent()->remove_child(it->second)) {
      // Freed at the end of the frame: hits taken this frame may still name it.
      std::shared_ptr<Node> held(std::move(gone));
      host_.collider_parent().call_deferred([held] {});
    }
    bodies_.erase(it);
    support_changed = true;
    support_paged = support_paged || paging;
    ++changes_;
    indices_ -= size_of(find(tiles_, key));
    tiles_.erase(key);
  }
  host_.visuals().remove_tile(key);
}

// Runs only when nothing is pending, so colliders from the last page stay in place until the new
// page has gone in, unless they were evicted to make room.
void ColliderArchive::retire_unwanted() {
  retire_mark_ = false;
  std::vector<CellKey> unwanted;
  for (const auto& [key, body] : bodies_)
    if (!wanted_.count(key)) unwanted.push_back(key);
  for (const CellKey& key : unwanted) remove(key, true);
}

void ColliderArchive::take_pending(const CellKey& key) {
  pending_.erase(key);
  pending_order_.erase(std::remove(pending_order_.begin(), pending_order_.end(), key), pending_order_.end());
  swaps_.erase(key);
}

void ColliderArchive::drop_replacement(const CellKey& key) {
  replacements_.erase(key);
  swaps_.erase(key);
}

// ---- Commit -------------------------------------------------------------------------------------

void ColliderArchive::drop_stale_swaps() {
  if (swaps_.empty() || host_.capture().stage_revision() == swap_revision_) return;
  for (const CellKey& key : swaps_) {
    replacements_.erase(key);
    pending_.erase(key);
    pending_order_.erase(std::remove(pending_order_.begin(), pending_order_.end(), key), pending_order_.end());
  }
  swaps_.clear();
  budget_mark_ = true;
  ++changes_;
}

void ColliderArchive::commit(const std::optional<MeshSegment>& aim, const std::optional<MeshSegment>& drop) {
  unfence();
  if (clear_mark_) {
    std::vector<CellKey> keys;
    for (const auto& [key, body] : bodies_) keys.push_back(key);
    for (const auto& [key, tile] : host_.visuals().tiles())
      if (!bodies_.count(key)) keys.push_back(key);
    for (const CellKey& key : keys) remove(key);
    clear_mark_ = false;
  }
  drop_stale_swaps();
  if (budget_mark_ || !archive_.empty()) {
    // While the capture runs, page looks for itself whether anything changed. Afterwards only a
    // budget mark or movement leads to paging, and movement only while the archive does not fit or
    // tiles are still pending.
    if (!host_.capture_finished() || budget_mark_) page(false);
    else if ((!fits_colliders() || !pending_.empty()) && paging_moved()) page(true);
  }
  RoomMeshScheduler& capture = host_.capture();
  if (capture.staging()) {
    // A successful swap-in takes this commit's one installation, so the pending list waits for the
    // next call.
    if (!capture.stage().empty() && commit_refresh()) return;
  } else {
    refresh_contacts_.clear();
    refresh_samples_.clear();
  }
  if (pending_.empty()) {
    if (retire_mark_) retire_unwanted();
    return;
  }
  if (const std::optional<CellKey> key = choose_pending(aim, drop)) install_pending(*key);
  if (pending_.empty() && !budget_mark_ && retire_mark_) retire_unwanted();
}

// Needs a non-empty pending list. A tile under the given drop comes first, then one below a paused
// body, then one on the aim ray unless the room is being restored, and last the nearest in paging
// order.
std::optional<CellKey> ColliderArchive::choose_pending(const std::optional<MeshSegment>& aim,
                                                       const std::optional<MeshSegment>& drop) const {
  std::optional<CellKey> chosen;
  if (drop) chosen = pending_on(*drop);
  if (!chosen) {
    if (Node3D* content = host_.paging_content()) {
      for (Node* child : content->children()) {
        RigidBody* body = visible_body(child);
        if (!body || !body->has_meta("room_paused")) continue;
        if ((chosen = pending_on(host_.drop_segment(*body)))) break;
      }
    }
  }
  if (!chosen && !host_.restoring() && aim) chosen = pending_on({aim->first, aim->first + aim->second * AIM_REACH});
  if (!chosen) chosen = pending_order_.front();
  // If the choice does not fit as things stand, the first tile that does goes ahead. When none
  // fits the choice is kept, and evictions must find the room.
  if (!fits_colliders(*chosen, *pending_.at(*chosen))) {
    for (const CellKey& key : pending_order_) {
      if (fits_colliders(key, *pending_.at(key))) {
        chosen = key;
        break;
      }
    }
  }
  return chosen;
}

void ColliderArchive::install_pending(const CellKey& key) {
  const TilePtr tile = pending_.at(key);
  // Taken off the list before it is known whether it fits, so a refused tile is not tried again
  // every frame but waits for a new selection. A refused replacement is gone, and the archive
  // keeps its old tile.
  take_pending(key);
  TilePtr replacement;
  if (auto r = replacements_.find(key); r != replacements_.end()) {
    replacement = r->second.tile;
    replacements_.erase(r);
    ++changes_;
  }
  const auto victims = evictions(key, tile, replacement);
  if (!victims || (replacement && !fits_archive(*replacement))) return;
  install(key, tile, *victims);
  if (replacement) admit(replacement, tile, false);
}

std::optional<CellKey> ColliderArchive::pending_on(const MeshSegment& world_segment) const {
  const Transform3D room_from_world = host_.collider_parent().global_transform().affine_inverse();
  const Vec3 from = room_from_world * world_segment.first;
  const Vec3 to = room_from_world * world_segment.second;
  std::optional<CellKey> best;
  float nearest = std::numeric_limits<float>::infinity();
  for (const CellKey& key : pending_order_) {
    const Aabb& box = pending_.at(key)->bounds;
    if (box.size.x < 0.0f || box.size.y < 0.0f || box.size.z < 0.0f) continue;
    const std::optional<float> t = segment_box(from, to, box.grow(PENDING_GROW));
    // The strict comparison leaves a tie with the earlier key, which is the one nearer to the
    // paging origins.
    if (t && *t < nearest) {
      nearest = *t;
      best = key;
    }
  }
  return best;
}

// ---- Refresh swap-in ------------------------------------------------------------------------------

bool ColliderArchive::commit_refresh() {
  RoomMeshScheduler& capture = host_.capture();
  RefreshInputs geometry{capture.stage_revision(), host_.contact_floor(), capture.floor_up(), {}, 0};
  const auto same_geometry = [](const RefreshInputs& a, const RefreshInputs& b) {
    return a.stage_revision == b.stage_revision && same_plane(a.floor, b.floor) && a.up == b.up;
  };
  if (!refresh_geometry_ || !same_geometry(*refresh_geometry_, geometry)) {
    refresh_contacts_.clear();
    refresh_samples_.clear();
    refresh_geometry_ = geometry;
  }
  const std::vector<Vec3> origins = paging_origins().points;
  RefreshInputs inputs = geometry;
  inputs.origins = origins;
  inputs.changes = changes_;
  const Vec3 wearer = host_.paging_wearer();
  // The last pass found nothing to swap in. Another is worthwhile only when the stage, floor,
  // origins or colliders changed, or the wearer has moved as far as the margin that pass left.
  if (refresh_inputs_ && same_geometry(*refresh_inputs_, inputs) && refresh_inputs_->origins == inputs.origins &&
      refresh_inputs_->changes == inputs.changes &&
      (wearer == refresh_wearer_ || glm::distance(wearer, refresh_wearer_) < move_margin_))
    return false;
  refresh_inputs_ = inputs;
  refresh_wearer_ = wearer;
  move_margin_ = std::numeric_limits<float>::infinity();
  const float reach = RoomMeshScheduler::REFRESH_SUPPORT_M;

  for (const auto& [key, staged] : capture.stage()) {
    if (!fits_archive(*staged)) continue;
    TilePtr contact = find(refresh_contacts_, key);
    if (!contact) {
      // A staged tile that is already archived uses the cached contact, so the pointer check
      // further down can see that its collider stands and skip the installation.
      if (find(archive_, key) == staged) contact = cached_contact(key);
      else if (staged->indices.size() <= MAX_COLLIDER_INDICES) contact = contact_of(staged);
      else continue;
      refresh_contacts_[key] = contact;
    }
    if (contact->indices.size() > MAX_COLLIDER_INDICES) continue;
    auto sample = refresh_samples_.find(key);
    float motion = sample == refresh_samples_.end() ? std::numeric_limits<float>::infinity()
                                                    : glm::distance(wearer, sample->second.wearer);
    // Moving by some length changes the distance to the support by no more than that length. A
    // tile measured 0.5 m beyond reach is therefore still at least 0.2 m beyond after a move of
    // 0.3 m, and the old sample is kept until the move could change the answer.
    if (sample == refresh_samples_.end() ||
        (motion > 0.0f && motion >= std::abs(sample->second.distance - reach) - kSampleSlack)) {
      const Sample fresh{wearer, RoomMeshTiles::support_distance(*contact, capture.floor_up(), wearer, reach)};
      sample = refresh_samples_.insert_or_assign(key, fresh).first;
      motion = 0.0f;
    }
    if (sample->second.distance > reach) {
      // Keeps the smallest move that could bring a waiting tile within reach. One sampled 0.5 m
      // beyond reach, after 0.2 m of movement since, leaves 0.3 m less the slack.
      move_margin_ = std::min(move_margin_, sample->second.distance - reach - motion - kSampleSlack);
      continue;
    }
    const auto victims = evictions(key, contact, staged, &origins);
    if (!victims) continue;
    const std::size_t before = archive_.size();
    if (find(tiles_, key) != contact) install(key, contact, *victims);
    drop_replacement(key);
    admit(staged, contact, false);
    // Remembers which stage the tiles queued below belong to, so that drop_stale_swaps can
    // withdraw them when that stage changes.
    swap_revision_ = capture.stage_revision();
    std::vector<TilePtr> others;
    for (const auto& [k, t] : capture.stage())
      if (k != key) others.push_back(t);
    queue(others, false, true);
    log::line("ROOM_MESH_REFRESH", "added=%d archive=%d active=%d", int(archive_.size()) - int(before),
              int(archive_.size()), int(tiles_.size()));
    budget_mark_ = true;
    near_support = true;
    host_.refresh_swapped_in();
    capture.refresh_installed();
    refresh_contacts_.clear();
    refresh_samples_.clear();
    return true;
  }
  return false;
}

}  // namespace orv::shell
