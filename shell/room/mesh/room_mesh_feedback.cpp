/*
 * Draws the room mesh's tiles as wire and occluder columns, the table outline under a hit and the
 * status pill that follows the camera. Tile changes mark regions dirty, and the frame step hands
 * one region at a time to a worker and publishes its arrays as that region's visuals. The outline
 * works likewise: a stored request is matched against the current patch, and a worker builds a new
 * one when needed. Nodes, maps and dirty lists are touched on the main thread alone; workers get
 * job objects holding shared tile records. The code rain swaps the material on the occluder
 * columns.
 */
#include "shell/room/mesh/room_mesh_feedback.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/segment.h"
#include "engine/render/image.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_library.h"
#include "engine/render/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/room/mesh/room_mesh_tiles.h"
#include "shell/widgets/status_pill.h"

namespace orv::shell {

namespace {

bool contains(const std::vector<WireRegion>& list, const WireRegion& r) {
  return std::find(list.begin(), list.end(), r) != list.end();
}
// Keeps the list free of duplicates and in order of first marking, so `start_column` can take the
// front as the longest waiting region. A region marked again keeps its place.
void mark(std::vector<WireRegion>& list, const WireRegion& r) {
  if (!contains(list, r)) list.push_back(r);
}
void unmark(std::vector<WireRegion>& list, const WireRegion& r) {
  list.erase(std::remove(list.begin(), list.end(), r), list.end());
}

// Exact comparison, floats included: it detects a repeated hit, not a nearby one. `matches`
// handles hits that merely land on the same patch.
bool same_hit(const MeshHit& a, const MeshHit& b) {
  return a.ok == b.ok && a.point == b.point && a.normal == b.normal && a.kind == b.kind && a.tile == b.tile &&
         a.reason == b.reason;
}

// Empty arrays give a mesh without a surface, so a region whose triangles were all rejected
// replaces its old picture with nothing.
std::shared_ptr<Mesh> triangle_mesh(const ColumnArrays& arrays) {
  SurfaceArrays s;
  s.positions = arrays.positions;
  s.uvs = arrays.uvs;
  s.indices = arrays.indices;
  auto mesh = std::make_shared<Mesh>();
  if (!s.positions.empty()) mesh->add_surface(PrimitiveType::Triangles, std::move(s));
  return mesh;
}

// `remove_child` hands over ownership, and resetting it destroys the node. The visual maps hold
// plain pointers, so callers must drop the entry right after this.
void free_visual(MeshInstance* visual) {
  if (!visual || !visual->parent()) return;
  std::unique_ptr<Node> owned = visual->parent()->remove_child(visual);
  owned.reset();
}

// The caller guarantees that `i + 2` lies inside the index list. The vertex count is signed here
// so that negative indices are compared correctly and rejected.
bool valid_triangle(const MeshTile& tile, std::size_t i) {
  const auto n = static_cast<std::int32_t>(tile.vertices.size());
  for (std::size_t k = 0; k < 3; ++k)
    if (tile.indices[i + k] < 0 || tile.indices[i + k] >= n) return false;
  return true;
}

}  // namespace

// ---- Column builds (worker) ----------------------------------------------------------

ColumnArrays ColumnBuild::occluders(const std::vector<TilePtr>& tiles) {
  ColumnArrays out;
  for (const TilePtr& tile : tiles) {
    // Indices count from zero within each tile, so they are shifted by the vertices already
    // merged. With 4 vertices in place, a tile's triangle 0, 1, 2 becomes 4, 6, 5; the swap of the
    // last two corners reverses the winding.
    const auto base = static_cast<std::uint32_t>(out.positions.size());
    out.positions.insert(out.positions.end(), tile->vertices.begin(), tile->vertices.end());
    // Written as `i + 2 < size` because the size is unsigned and subtracting from it would wrap on
    // an empty list. Leftover indices are ignored: 7 indices give two triangles.
    for (std::size_t i = 0; i + 2 < tile->indices.size(); i += 3) {
      if (!valid_triangle(*tile, i)) continue;
      out.indices.push_back(base + std::uint32_t(tile->indices[i]));
      out.indices.push_back(base + std::uint32_t(tile->indices[i + 2]));
      out.indices.push_back(base + std::uint32_t(tile->indices[i + 1]));
    }
  }
  return out;
}

// Each triangle needs three different corner UVs, so a vertex is shared only between triangles
// that use it in the same corner slot. Triangles 0, 1, 2 and 0, 2, 3 are reordered to 0, 2, 1 and
// 0, 3, 2: vertex 0 is in slot 0 both times and is reused, while vertex 2 is in slots 1 and 2 and
// is stored twice. That makes 5 vertices for 6 indices.
ColumnArrays ColumnBuild::wire(const std::vector<TilePtr>& tiles) {
  ColumnArrays out;
  for (const TilePtr& tile : tiles) {
    // Made anew for each tile, because the same index means another vertex in the next tile.
    std::map<std::pair<std::int32_t, int>, std::uint32_t> made;
    for (std::size_t i = 0; i + 2 < tile->indices.size(); i += 3) {
      if (!valid_triangle(*tile, i)) continue;
      const std::int32_t corners[3] = {tile->indices[i], tile->indices[i + 2], tile->indices[i + 1]};
      for (int c = 0; c < 3; ++c) {
        // The size is read before the vertex is appended, so it is the index the new vertex is
        // about to get. Positions and UVs must grow together for this to hold.
        auto [it, fresh] = made.try_emplace({corners[c], c}, std::uint32_t(out.positions.size()));
        if (fresh) {
          out.positions.push_back(tile->vertices[std::size_t(corners[c])]);
          out.uvs.push_back(RoomMeshFeedback::WIRE_UV[c]);
        }
        out.indices.push_back(it->second);
      }
    }
  }
  return out;
}

void ColumnBuild::run() {
  if (build_occlusion) occlusion_arrays = occluders(tiles);
  if (build_wire) wire_arrays = wire(tiles);
  // Lets go of the shared tile records as soon as the arrays exist, rather than when the main
  // thread collects the job.
  tiles.clear();
}

// ---- The node ----------------------------------------------------------------------------

RoomMeshFeedback::RoomMeshFeedback() : Node3D("RoomMeshFeedback") {
  overlay_root_ = make_child<Node3D>("RoomOverlay");
  occlusion_root_ = make_child<Node3D>("RoomOcclusion");
  outline_ = make_child<MeshInstance>("PatchOutline");
  outline_->set_cast_shadow(ShadowCasting::Off);
  overlay_root_->hide();
  occlusion_root_->hide();
  outline_->hide();
  pill_ = add_child(std::make_unique<StatusPill>(STATUS_DEPTH, STATUS_WRAP));
  // The pill is placed in global space by `place_pill`, so it must not inherit this node's
  // transform.
  pill_->set_top_level(true);
  set_process(true);
}

RoomMeshFeedback::~RoomMeshFeedback() = default;

// The height is dropped, so all tiles stacked above one patch of ground share a column. Flooring
// keeps regions equally wide across zero: if a region spanned 4 tiles, key -1 would give -0.25 and
// land in region -1, where truncation would put it in region 0 with keys 0 to 3.
WireRegion RoomMeshFeedback::wire_region(const CellKey& key) {
  const auto axis = [](std::int32_t k) {
    return static_cast<std::int32_t>(std::floor(double(k) * RoomMeshTypes::TILE_SIZE_M / WIRE_REGION_M));
  };
  return WireRegion{axis(key.x), axis(key.z)};
}

std::shared_ptr<Shader> RoomMeshFeedback::load_shader(const char* path) const {
  std::shared_ptr<Shader> shader = ShaderLibrary::of(*tree()).load(path);
  if (!shader) {
    log::warn("room mesh visuals: the shader %s did not load", path);
    return nullptr;
  }
  return shader;
}

void RoomMeshFeedback::load_assets() {
  if (assets_loaded_ || !tree()) return;
  // Set before loading, so a missing asset is warned about once and not tried again when the node
  // re-enters the tree.
  assets_loaded_ = true;
  wire_shader_ = load_shader(WIRE_SHADER);
  edge_shader_ = load_shader(EDGE_SHADER);
  occlusion_shader_ = load_shader(OCCLUSION_SHADER);
  matrix_shader_ = load_shader(MATRIX_SHADER);
  Image atlas;
  if (Image::load(tree()->paths().package(MATRIX_ATLAS), atlas) == Error::Ok) {
    matrix_atlas_ = Texture2D::from_image(std::move(atlas));
  } else {
    log::warn("room mesh visuals: the glyph texture %s did not load", MATRIX_ATLAS);
  }
  edge_material_ = std::make_shared<ShaderMaterial>(edge_shader_);
  edge_material_->set_render_priority(EDGE_PRIORITY);
  outline_->set_material_override(edge_material_);
}

void RoomMeshFeedback::_enter_tree() { load_assets(); }

// Waits for both jobs before dropping them. An unfinished outline is simply lost, since the
// request can start another, but a column's dirty marks were cleared when its build began. They
// are put back here so the region is rebuilt after a return to the tree. An invalidated build
// needs no mark: whatever invalidated it has already marked or forgotten the region.
void RoomMeshFeedback::_exit_tree() {
  JobPool& pool = JobPool::of(*tree());
  if (outline_task_) pool.wait(*outline_task_);
  outline_task_.reset();
  outline_job_.reset();
  if (column_task_) {
    pool.wait(*column_task_);
    if (!column_job_->invalidated) {
      if (column_job_->build_occlusion) mark(occluder_dirty_, column_job_->region);
      if (column_job_->build_wire) mark(wire_dirty_, column_job_->region);
    }
  }
  column_task_.reset();
  column_job_.reset();
}

void RoomMeshFeedback::_process(double) {
  step_outline();
  step_status();
  step_columns();
}

// ---- Seeding and visibility ----------------------------------------------------------

void RoomMeshFeedback::update_roots() {
  overlay_root_->set_visible(wire_visible());
  occlusion_root_->set_visible(occluders_visible());
}

void RoomMeshFeedback::seed() {
  if (!columns_visible() || seeded_) return;
  // Must precede the loop, because `wire_tile_changed` ignores every change until this is set.
  // From then on changes are tracked even while the columns are hidden, so showing them again
  // needs no second pass over the archive.
  seeded_ = true;
  if (!wire_archive_) return;
  for (const auto& [key, tile] : *wire_archive_) wire_tile_changed(key);
}

void RoomMeshFeedback::present_overlay(bool show) {
  if (show == show_wire_) return;
  show_wire_ = show;
  update_roots();
  seed();
}

void RoomMeshFeedback::present_occlusion(bool show) {
  if (show == show_occlusion_) return;
  show_occlusion_ = show;
  update_roots();
  seed();
}

// Hides everything, but drops the columns only when the archive is null or empty. With tiles still
// archived, the built visuals and the seeded state stay, so the next showing can reuse them.
void RoomMeshFeedback::reset_overlay() {
  reset_matrix();
  present_overlay(false);
  present_occlusion(false);
  if (wire_archive_ && !wire_archive_->empty()) return;
  seeded_ = false;
  // The worker cannot be recalled, so its result is marked for discarding; otherwise
  // `collect_column` would bring back a visual of the cleared mesh.
  if (column_job_) column_job_->invalidated = true;
  wire_cells_.clear();
  occluder_dirty_.clear();
  wire_dirty_.clear();
  for (auto& [r, visual] : overlay_visuals_) free_visual(visual);
  for (auto& [r, visual] : occluder_visuals_) free_visual(visual);
  overlay_visuals_.clear();
  occluder_visuals_.clear();
}

// ---- Column bookkeeping and scheduling --------------------------------------------------

void RoomMeshFeedback::wire_tile_changed(const CellKey& key) {
  if (!seeded_) return;
  const WireRegion r = wire_region(key);
  TileMap& cells = wire_cells_[r];
  TilePtr archived;
  if (wire_archive_) {
    auto it = wire_archive_->find(key);
    if (it != wire_archive_->end()) archived = it->second;
  }
  if (archived) {
    cells[key] = archived;
  } else {
    if (cells.erase(key) == 0) {
      // `wire_cells_[r]` above creates an entry for an unknown region. It is removed again here,
      // so a tile that was never listed leaves no empty region behind.
      if (cells.empty()) wire_cells_.erase(r);
      return;
    }
    // A running build still contains the removed tile, and publishing it would show surface that
    // is gone. A replaced tile does not invalidate: the slightly old column may appear until the
    // rebuild queued below is done.
    if (column_job_ && column_job_->region == r) column_job_->invalidated = true;
  }
  if (cells.empty()) {
    // This erases the map entry that `cells` refers to, so the reference must not be used
    // afterwards.
    forget_region(r);
    return;
  }
  mark(occluder_dirty_, r);
  mark(wire_dirty_, r);
}

// Tiles, dirty marks and visuals go together. A mark left behind would make `start_column` build a
// region without tiles.
void RoomMeshFeedback::forget_region(const WireRegion& r) {
  wire_cells_.erase(r);
  unmark(occluder_dirty_, r);
  unmark(wire_dirty_, r);
  if (auto it = overlay_visuals_.find(r); it != overlay_visuals_.end()) {
    free_visual(it->second);
    overlay_visuals_.erase(it);
  }
  if (auto it = occluder_visuals_.find(r); it != occluder_visuals_.end()) {
    free_visual(it->second);
    occluder_visuals_.erase(it);
  }
}

// Runs at most one build at a time. A finished build is collected even while the columns are
// hidden, and the next one can start in the same frame.
void RoomMeshFeedback::step_columns() {
  const bool due = column_task_ || (columns_visible() && !occluder_dirty_.empty()) ||
                   (wire_visible() && !wire_dirty_.empty());
  if (!due) return;
  column_saw_visible_ = columns_visible();
  if (column_task_) {
    if (!column_task_->done()) return;
    collect_column();
  }
  if (!columns_visible()) return;
  const bool wire_pending = wire_visible() && !wire_dirty_.empty();
  if (occluder_dirty_.empty() && !wire_pending) return;
  start_column();
}

void RoomMeshFeedback::collect_column() {
  std::shared_ptr<ColumnBuild> job = std::move(column_job_);
  column_task_.reset();
  column_job_.reset();
  if (job->invalidated) return;
  // A result that arrives while hidden is still worth keeping unless the region has changed since,
  // in which case a rebuild is already queued. While visible it is published either way, so the
  // column does not wait for the rebuild.
  if (job->occlusion_arrays && (column_saw_visible_ || !contains(occluder_dirty_, job->region)))
    publish_occluder(job->region, *job->occlusion_arrays);
  if (job->wire_arrays) {
    // The build cleared the wire mark when it started, so an unpublished result has to restore it
    // or the region would keep an outdated wire.
    if (wire_visible()) publish_wire(job->region, *job->wire_arrays);
    else mark(wire_dirty_, job->region);
  }
}

void RoomMeshFeedback::start_column() {
  const bool wire_pending = wire_visible() && !wire_dirty_.empty();
  // Occluders take priority while they are shown, or when no wire is waiting. One job builds both
  // kinds if the chosen region is dirty in both lists, sharing one pass over the tile list.
  const bool occluders_first = !occluder_dirty_.empty() && (occluders_visible() || !wire_pending);
  const WireRegion r = occluders_first ? occluder_dirty_.front() : wire_dirty_.front();
  auto job = std::make_shared<ColumnBuild>();
  job->region = r;
  job->build_occlusion = contains(occluder_dirty_, r);
  job->build_wire = wire_visible() && contains(wire_dirty_, r);
  // Cleared at the start rather than at the end, so that a tile changing during the build marks
  // the region again and gets its own rebuild.
  if (job->build_occlusion) unmark(occluder_dirty_, r);
  if (job->build_wire) unmark(wire_dirty_, r);
  for (const auto& [key, tile] : wire_cells_[r]) job->tiles.push_back(tile);
  column_job_ = job;
  column_task_ = JobPool::of(*tree()).submit<bool>(COLUMN_TASK, [job](const CancelFlag&) {
    job->run();
    return true;
  });
}

MeshInstance* RoomMeshFeedback::region_visual(std::map<WireRegion, MeshInstance*>& visuals, Node3D* root,
                                              const WireRegion& r, const std::shared_ptr<Material>& material,
                                              const char* prefix) {
  // The material is applied only on creation. Existing visuals keep theirs, which is why
  // `begin_matrix` and `end_matrix` go through them one by one.
  auto it = visuals.find(r);
  if (it != visuals.end()) return it->second;
  char name[64];
  std::snprintf(name, sizeof name, "%s_%d_%d", prefix, r.x, r.z);
  auto* visual = root->make_child<MeshInstance>(name);
  visual->set_material_override(material);
  visual->set_cast_shadow(ShadowCasting::Off);
  visuals[r] = visual;
  return visual;
}

// While the code rain runs its material wins, so columns first published during the effect join
// it.
std::shared_ptr<Material> RoomMeshFeedback::occluder_material() {
  if (matrix_material_) return matrix_material_;
  if (!occlusion_material_) {
    occlusion_material_ = std::make_shared<ShaderMaterial>(occlusion_shader_);
    occlusion_material_->set_render_priority(OCCLUSION_PRIORITY);
  }
  return occlusion_material_;
}

void RoomMeshFeedback::publish_occluder(const WireRegion& r, const ColumnArrays& arrays) {
  MeshInstance* visual = region_visual(occluder_visuals_, occlusion_root_, r, occluder_material(), "Occluder");
  visual->set_mesh(triangle_mesh(arrays));
}

void RoomMeshFeedback::publish_wire(const WireRegion& r, const ColumnArrays& arrays) {
  if (!wire_material_) {
    wire_material_ = std::make_shared<ShaderMaterial>(wire_shader_);
    wire_material_->set_render_priority(WIRE_PRIORITY);
    wire_material_->set_parameter("opacity", WIRE_OPACITY);
    wire_material_->set_parameter("show_all", true);
  }
  MeshInstance* visual = region_visual(overlay_visuals_, overlay_root_, r, wire_material_, "Wire");
  visual->set_mesh(triangle_mesh(arrays));
}

MeshInstance* RoomMeshFeedback::wire_visual(WireRegion r) const {
  auto it = overlay_visuals_.find(r);
  return it == overlay_visuals_.end() ? nullptr : it->second;
}

MeshInstance* RoomMeshFeedback::occluder_visual(WireRegion r) const {
  auto it = occluder_visuals_.find(r);
  return it == occluder_visuals_.end() ? nullptr : it->second;
}

// ---- Tiles of the outline -------------------------------------------------------------------

void RoomMeshFeedback::update_tile(const TilePtr& tile) {
  auto it = tiles_.find(tile->key);
  // Equal contents keep the old record and so the old pointer. `collect_outline` relies on this:
  // it compares pointers to tell whether a tile has changed.
  if (it != tiles_.end() && it->second->vertices == tile->vertices && it->second->indices == tile->indices) return;
  tiles_[tile->key] = tile;
  if (patch_ && patch_->watched.count(tile->key)) patch_dirty_ = true;
}

void RoomMeshFeedback::remove_tile(const CellKey& key) {
  if (patch_ && patch_->watched.count(key)) {
    patch_dirty_ = true;
    // An outline with faces on the removed tile would hang in the air, so it goes at once. If the
    // tile was merely watched, the patch stays up, marked for a rebuild.
    if (patch_->faces.count(key)) reset_patch();
  }
  tiles_.erase(key);
}

// ---- The outline ------------------------------------------------------------------------------

void RoomMeshFeedback::show_hit(const MeshHit& hit, const CellSet& replacing, const CellSet& pending,
                                const std::optional<MeshSegment>& ray) {
  if (!hit.ok) return clear_hit();
  request_ = Request{hit, replacing, pending, ray};
}

void RoomMeshFeedback::clear_hit() {
  request_.reset();
  show_outline(false);
}

void RoomMeshFeedback::reset_patch() {
  clear_hit();
  patch_.reset();
  patch_dirty_ = false;
  outline_->set_mesh(nullptr);
  // The cached match was made against the patch that has just gone.
  last_tested_.reset();
}

void RoomMeshFeedback::show_outline(bool show) { outline_->set_visible(show && outline_->mesh() != nullptr); }

// Holds the visible outline while a tile it depends on is being replaced or is pending and the ray
// still passes through the old faces. Dropping the request makes `step_outline` leave the picture
// as it is.
bool RoomMeshFeedback::keep_hit(const Vec3& origin, const Vec3& end, const CellSet& replacing, const CellSet& pending) {
  if (!outline_->is_visible() || !patch_ || !blocked(*patch_, replacing, pending)) return false;
  if (!crosses(*patch_, origin, end)) return false;
  request_.reset();
  return true;
}

bool RoomMeshFeedback::blocked(const TableOutline& job, const CellSet& replacing, const CellSet& pending) {
  for (const CellKey& key : job.watched)
    if (replacing.count(key) || pending.count(key)) return true;
  return false;
}

bool RoomMeshFeedback::matches(const TableOutline& patch, const MeshHit& hit) const {
  if (same_hit(hit, patch.hit)) return true;
  // The point test alone would accept a hit on a differently tilted surface in the same tile, so
  // the normals must nearly agree first.
  if (glm::dot(hit.normal, patch.hit.normal) < MATCH_DOT) return false;
  auto it = patch.faces.find(CellKey{hit.tile.x, hit.tile.y, hit.tile.z});
  if (it == patch.faces.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const OutlineFace& f) { return TableOutline::contains(hit.point, f); });
}

bool RoomMeshFeedback::crosses(const TableOutline& patch, const Vec3& start, const Vec3& end) const {
  for (const auto& [key, faces] : patch.faces) {
    // A cheap box test spares the triangle tests for tiles the segment does not come near. The box
    // is grown a little so that faces on its border are not missed.
    if (!segment_box(start, end, RoomMeshTiles::cell_bounds(key).grow(CROSS_GROW))) continue;
    for (const OutlineFace& f : faces)
      if (segment_triangle(start, end, f.points[0], f.points[1], f.points[2])) return true;
  }
  return false;
}

// The aim and the tiles may have moved on while the worker ran. A result is dropped unless it
// still fits the current request and each watched tile is the same record it was built from, with
// absent on both sides counting as equal. `step_outline` can then start a fresh job in the same
// frame.
void RoomMeshFeedback::collect_outline() {
  TableOutlinePtr job = std::move(outline_job_);
  outline_task_.reset();
  outline_job_.reset();
  if (!request_ || !matches(*job, request_->hit) || blocked(*job, request_->replacing, request_->pending)) return;
  for (const CellKey& key : job->watched) {
    auto used = job->tiles.find(key);
    auto now = tiles_.find(key);
    const TilePtr a = used == job->tiles.end() ? nullptr : used->second;
    const TilePtr b = now == tiles_.end() ? nullptr : now->second;
    if (a != b) return;
  }
  if (job->arrays.empty()) {
    // The patch is kept even without any geometry, so the same aim does not start the same
    // fruitless build every frame. `show_outline` stays hidden without a mesh.
    outline_->set_mesh(nullptr);
  } else {
    SurfaceArrays s;
    s.positions = std::move(job->arrays.positions);
    s.uvs = std::move(job->arrays.uvs);
    s.uv2s = std::move(job->arrays.uv2s);
    auto mesh = std::make_shared<Mesh>();
    mesh->add_surface(PrimitiveType::Triangles, std::move(s));
    outline_->set_mesh(mesh);
  }
  job->arrays = OutlineArrays();
  job->tiles.clear();
  patch_ = job;
  patch_dirty_ = false;
  last_tested_.reset();
}

void RoomMeshFeedback::step_outline() {
  if (outline_task_ && outline_task_->done()) collect_outline();
  if (!request_) return;
  bool held = false;
  if (patch_) {
    // The face test runs once per distinct hit; a steady aim reuses the answer until the hit or
    // the patch changes.
    if (!last_tested_ || !same_hit(*last_tested_, request_->hit)) {
      last_matched_ = matches(*patch_, request_->hit);
      last_tested_ = request_->hit;
    }
    const bool matched = last_matched_;
    held = matched && blocked(*patch_, request_->replacing, request_->pending);
    // Nothing to build: the patch is either current, or out of date while its tiles are still in
    // flux, where a rebuild would be outdated straight away.
    if (matched && (!patch_dirty_ || held)) {
      show_outline(true);
      return;
    }
    const bool same_aim =
        matched || (patch_dirty_ && request_->ray && crosses(*patch_, request_->ray->first, request_->ray->second));
    show_outline(same_aim);
    held = same_aim && blocked(*patch_, request_->replacing, request_->pending);
  }
  const CellKey cell{request_->hit.tile.x, request_->hit.tile.y, request_->hit.tile.z};
  // One job at a time, and none while the tile that was hit is itself being replaced or pending.
  if (outline_task_ || held || request_->replacing.count(cell) || request_->pending.count(cell)) return;
  auto job = std::make_shared<TableOutline>(tiles_, request_->hit);
  outline_job_ = job;
  outline_task_ = JobPool::of(*tree()).submit<bool>(OUTLINE_TASK, [job](const CancelFlag&) {
    job->run();
    return true;
  });
}

// ---- Status pill --------------------------------------------------------------------------------

void RoomMeshFeedback::set_status(const std::string& status, const std::string& reason) {
  const std::string heading = RoomMeshTypes::status_text(status);
  // The display time restarts only when the heading changes; a new reason alone changes the text
  // and does not prolong it. An end of -1 means no time limit, used for work in progress, and 0
  // hides the pill at once.
  if (heading != heading_) {
    heading_ = heading;
    const std::int64_t now = tree() ? tree()->now_ms() : 0;
    if (status == RoomMeshTypes::STATUS_SCANNING || status == RoomMeshTypes::STATUS_RESTORING ||
        status == RoomMeshTypes::STATUS_SAVING) {
      display_end_ = -1;
    } else if (status == RoomMeshTypes::STATUS_LIVE || status == RoomMeshTypes::STATUS_HELD) {
      display_end_ = now + READY_DURATION_MS;
    } else if (heading.empty()) {
      display_end_ = 0;
    } else {
      display_end_ = now + STATUS_DURATION_MS;
    }
  }
  const std::string text = !heading.empty() && !reason.empty() ? heading + "\n" + reason : heading + reason;
  if (text == status_text_) return;
  status_text_ = text;
  // Applies the new text now instead of at the next frame step.
  if (tree()) step_status();
}

void RoomMeshFeedback::step_status() {
  Viewport* view = Viewport::of(this);
  Camera* camera = view ? view->camera() : nullptr;
  const bool active = camera && (display_end_ == -1 || tree()->now_ms() < display_end_);
  pill_->present(active ? status_text_ : "");
  // Placement continues after the text is withdrawn for as long as the pill has any opacity, so it
  // keeps following the camera while it fades.
  if (camera && (active || pill_->alpha() > 0.0f)) place_pill();
}

void RoomMeshFeedback::place_pill() {
  const Camera* camera = Viewport::of(this)->camera();
  Transform3D t = camera->global_transform();
  // Removes any scale or skew from the camera basis, so the offset keeps its true length and the
  // pill its size.
  t.basis = t.basis.orthonormalized();
  t.origin += t.basis * STATUS_OFFSET;
  pill_->set_global_transform(t);
}

// ---- Code rain ------------------------------------------------------------------------------------

void RoomMeshFeedback::begin_matrix(const Vec3& origin) {
  matrix_material_ = std::make_shared<ShaderMaterial>(matrix_shader_);
  matrix_material_->set_render_priority(MATRIX_PRIORITY);
  if (matrix_atlas_) matrix_material_->set_parameter("glyph_sheet", matrix_atlas_);
  matrix_material_->set_parameter("wave_origin", origin);
  matrix_material_->set_parameter("wave_radius", 0.0f);
  matrix_material_->set_parameter("blackout_radius", 0.0f);
  matrix_material_->set_parameter("blackout_strength", 0.0f);
  // Repaints the columns that already exist; later ones get this material from
  // `occluder_material`.
  for (auto& [r, visual] : occluder_visuals_) visual->set_material_override(matrix_material_);
  update_roots();
  seed();
}

void RoomMeshFeedback::set_matrix_state(float wave_radius, float blackout_radius, float blackout_strength) {
  if (!matrix_material_) return;
  matrix_material_->set_parameter("wave_radius", wave_radius);
  matrix_material_->set_parameter("blackout_radius", blackout_radius);
  matrix_material_->set_parameter("blackout_strength", blackout_strength);
}

void RoomMeshFeedback::set_matrix_radius(float radius) {
  if (matrix_material_) matrix_material_->set_parameter("wave_radius", radius);
}

void RoomMeshFeedback::end_matrix() {
  if (!matrix_material_) return;
  // Must be cleared before the call below, which would otherwise return the rain material again.
  matrix_material_.reset();
  const std::shared_ptr<Material> material = occluder_material();
  for (auto& [r, visual] : occluder_visuals_) visual->set_material_override(material);
  update_roots();
}

// The signal is emitted only if the effect was actually running, and after the ordinary materials
// are back.
void RoomMeshFeedback::reset_matrix() {
  if (!matrix_material_) return;
  end_matrix();
  matrix_reset.emit();
}

}  // namespace orv::shell
