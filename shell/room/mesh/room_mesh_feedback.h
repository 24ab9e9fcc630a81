#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/signal.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/material.h"
#include "engine/scene/node3d.h"
#include "shell/core/fun_mode.h"
#include "shell/room/mesh/table_outline.h"

namespace orv {
class MeshInstance;
class Shader;
class Texture;
}  // namespace orv

namespace orv::shell {

class StatusPill;

// A square column of the room, 2 m on a side, over all heights: the unit
// in which wire and occluders are rebuilt.
struct WireRegion {
  std::int32_t x = 0;
  std::int32_t z = 0;
  auto operator<=>(const WireRegion&) const = default;
};

// Plain arrays a column job hands back; the meshes are made from them on
// the main thread.
struct ColumnArrays {
  std::vector<Vec3> positions;
  std::vector<Vec2> uvs;  // the wire's corner tags; empty for occluders
  std::vector<std::uint32_t> indices;
};

// One rebuild of a column, shared with the worker that runs it. The main
// thread writes only `invalidated` while it runs and reads the results
// only after the join.
struct ColumnBuild {
  bool invalidated = false;
  WireRegion region;
  std::vector<TilePtr> tiles;
  bool build_occlusion = false;
  bool build_wire = false;
  std::optional<ColumnArrays> occlusion_arrays;
  std::optional<ColumnArrays> wire_arrays;

  void run();
  // All tiles' points in one array, each triangle (i0, i1, i2) as (i0, i2, i1).
  static ColumnArrays occluders(const std::vector<TilePtr>& tiles);
  // Each triangle with its second and third corners swapped, every corner
  // tagged (0, 0), (1, 0) or (0, 1) by its place; a point is shared within
  // a tile by the triangles that use its vertex in the same place.
  static ColumnArrays wire(const std::vector<TilePtr>& tiles);
};


// The room mesh made visible, in room coordinates (the node sits at the
// identity under the driver): a wire overlay and depth-only occluders of
// the archived tiles, built per 2 m column on workers; the outline of the
// table under a dragged thing; the mesh status pill before the wearer; and
// the occluders lent to the code rain while it runs.
class RoomMeshFeedback : public Node3D {
 public:
  static constexpr float WIRE_OPACITY = 0.2f;
  static constexpr float WIRE_REGION_M = 2.0f;
  static inline const Vec2 WIRE_UV[3] = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)};
  static inline const Vec3 STATUS_OFFSET{0.0f, -0.3f, -0.95f};
  static constexpr std::int64_t STATUS_DURATION_MS = 3000;
  static constexpr std::int64_t READY_DURATION_MS = 2000;
  static constexpr float STATUS_DEPTH = 0.95f;
  static constexpr float STATUS_WRAP = 765.0f;
  static constexpr float MATCH_DOT = 0.97f;
  static constexpr float CROSS_GROW = 0.0001f;

  static constexpr const char* EDGE_SHADER = "room/mesh/patch_edge.shader";
  static constexpr const char* WIRE_SHADER = "room/mesh/room_wire.shader";
  static constexpr const char* OCCLUSION_SHADER = "xr/hand_occlusion.shader";
  static constexpr const char* MATRIX_SHADER = FunMode::ROOM_SHADER;
  static constexpr const char* MATRIX_ATLAS = "showcase/matrix_glyphs.png";
  static constexpr int WIRE_PRIORITY = 1;
  static constexpr int EDGE_PRIORITY = 1;
  // The hand cut-outs draw at the lowest priority; the room's occluders
  // follow them, the code rain on the occluders one later.
  static constexpr int OCCLUSION_PRIORITY = kRenderPriorityMin + 1;
  static constexpr int MATRIX_PRIORITY = kRenderPriorityMin + 2;
  static constexpr const char* COLUMN_TASK = "Room mesh column";
  static constexpr const char* OUTLINE_TASK = "Room tabletop outline";

  RoomMeshFeedback();
  ~RoomMeshFeedback() override;

  // The column of a cell key.
  static WireRegion wire_region(const CellKey& key);

  // ---- Tile feed (the driver) ------------------------------------------------------
  // The archive the columns show; read on the main thread only, never written.
  void set_wire_archive(const TileMap* archive) { wire_archive_ = archive; }
  // A collider tile was installed (or replaced) in its cell.
  void update_tile(const TilePtr& tile);
  // The collider tile of that cell went.
  void remove_tile(const CellKey& key);
  // The archive tile of that cell was added, replaced or erased.
  void wire_tile_changed(const CellKey& key);
  // The resident tiles the outline works on.
  const TileMap& tiles() const { return tiles_; }

  // ---- Presentation -----------------------------------------------------------------
  void present_overlay(bool show);
  void present_occlusion(bool show);
  // Drops the code rain and hides wire and occluders; the columns are
  // forgotten when the archive is empty.
  void reset_overlay();
  bool showing_wire() const { return show_wire_; }
  bool showing_occlusion() const { return show_occlusion_; }

  // ---- Tabletop outline --------------------------------------------------------------
  // The outline of the table face under an ok hit; a miss acts as `clear_hit`.
  void show_hit(const MeshHit& hit, const CellSet& replacing = {}, const CellSet& pending = {},
                const std::optional<MeshSegment>& ray = std::nullopt);
  void clear_hit();
  void reset_patch();
  // Keeps the shown outline for a missed hit whose segment still crosses
  // the patch while a cell under it waits for its collider.
  bool keep_hit(const Vec3& origin, const Vec3& end, const CellSet& replacing, const CellSet& pending);

  // ---- Status pill ----------------------------------------------------------------------
  void set_status(const std::string& status, const std::string& reason = "");
  StatusPill* status_pill() const { return pill_; }
  const std::string& status_heading() const { return heading_; }
  const std::string& status_line() const { return status_text_; }
  // Milliseconds of the monotonic clock until which the pill shows; -1
  // until the heading changes.
  std::int64_t status_until() const { return display_end_; }

  // ---- Code rain ------------------------------------------------------------------------
  void begin_matrix(const Vec3& origin);
  void set_matrix_state(float wave_radius, float blackout_radius, float blackout_strength);
  void set_matrix_radius(float radius);
  void end_matrix();
  void reset_matrix();
  const std::shared_ptr<ShaderMaterial>& matrix_material() const { return matrix_material_; }
  Signal<> matrix_reset;

  // ---- Readable back ------------------------------------------------------------------
  Node3D* overlay_root() const { return overlay_root_; }
  Node3D* occlusion_root() const { return occlusion_root_; }
  MeshInstance* outline() const { return outline_; }
  bool seeded() const { return seeded_; }
  int wire_region_count() const { return static_cast<int>(overlay_visuals_.size()); }
  MeshInstance* wire_visual(WireRegion r) const;
  MeshInstance* occluder_visual(WireRegion r) const;
  const std::map<WireRegion, TileMap>& wire_cells() const { return wire_cells_; }
  const std::vector<WireRegion>& occluder_dirty() const { return occluder_dirty_; }
  const std::vector<WireRegion>& wire_dirty() const { return wire_dirty_; }
  const ColumnBuild* column_job() const { return column_job_.get(); }
  const TableOutline* patch() const { return patch_.get(); }
  bool patch_dirty() const { return patch_dirty_; }
  const TableOutline* outline_job() const { return outline_job_.get(); }
  bool has_request() const { return request_.has_value(); }
  const std::shared_ptr<ShaderMaterial>& wire_material() const { return wire_material_; }
  const std::shared_ptr<ShaderMaterial>& edge_material() const { return edge_material_; }
  const std::shared_ptr<ShaderMaterial>& occlusion_material() const { return occlusion_material_; }

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  void _process(double delta) override;

 private:
  struct Request {
    MeshHit hit;
    CellSet replacing;
    CellSet pending;
    std::optional<MeshSegment> ray;
  };

  // Columns.
  bool wire_visible() const { return show_wire_ && !matrix_material_; }
  bool occluders_visible() const { return show_occlusion_ || matrix_material_; }
  bool columns_visible() const { return wire_visible() || occluders_visible(); }
  void update_roots();
  void seed();
  void forget_region(const WireRegion& r);
  void step_columns();
  void collect_column();
  void start_column();
  void publish_occluder(const WireRegion& r, const ColumnArrays& arrays);
  void publish_wire(const WireRegion& r, const ColumnArrays& arrays);
  MeshInstance* region_visual(std::map<WireRegion, MeshInstance*>& visuals, Node3D* root, const WireRegion& r,
                              const std::shared_ptr<Material>& material, const char* prefix);
  std::shared_ptr<Material> occluder_material();

  // Outline.
  void step_outline();
  void collect_outline();
  bool matches(const TableOutline& patch, const MeshHit& hit) const;
  static bool blocked(const TableOutline& job, const CellSet& replacing, const CellSet& pending);
  bool crosses(const TableOutline& patch, const Vec3& start, const Vec3& end) const;
  void show_outline(bool show);

  // Status.
  void step_status();
  void place_pill();

  std::shared_ptr<Shader> load_shader(const char* path) const;
  void load_assets();

  const TileMap* wire_archive_ = nullptr;
  TileMap tiles_;

  Node3D* overlay_root_ = nullptr;
  Node3D* occlusion_root_ = nullptr;
  MeshInstance* outline_ = nullptr;
  StatusPill* pill_ = nullptr;

  std::shared_ptr<Shader> wire_shader_, edge_shader_, occlusion_shader_, matrix_shader_;
  std::shared_ptr<Texture> matrix_atlas_;
  bool assets_loaded_ = false;
  std::shared_ptr<ShaderMaterial> wire_material_, edge_material_, occlusion_material_, matrix_material_;

  bool show_wire_ = false;
  bool show_occlusion_ = false;
  bool seeded_ = false;
  std::map<WireRegion, TileMap> wire_cells_;
  std::vector<WireRegion> occluder_dirty_;
  std::vector<WireRegion> wire_dirty_;
  std::map<WireRegion, MeshInstance*> overlay_visuals_;
  std::map<WireRegion, MeshInstance*> occluder_visuals_;
  std::shared_ptr<ColumnBuild> column_job_;
  std::optional<Job<bool>> column_task_;
  bool column_saw_visible_ = false;

  std::optional<Request> request_;
  TableOutlinePtr patch_;
  bool patch_dirty_ = false;
  std::optional<MeshHit> last_tested_;
  bool last_matched_ = false;
  TableOutlinePtr outline_job_;
  std::optional<Job<bool>> outline_task_;

  std::string heading_;
  std::string status_text_;
  std::int64_t display_end_ = 0;
};

}  // namespace orv::shell
