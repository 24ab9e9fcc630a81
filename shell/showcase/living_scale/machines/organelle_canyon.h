#pragma once

// The cell machines' procedural mesh builder and its frame helpers. One
// `Sculpt` fills one indexed triangle surface; the vertex and index order of
// every shape is fixed, because shaders and callers index into it (the
// canyon's codon triplets, the exit site's coat, per-face random draws).
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/shader.h"
#include "engine/scene/node3d.h"

namespace orv {
class MultiMesh;
class MeshInstance;
class ShaderMaterial;
class GeometryInstance;
}  // namespace orv

namespace orv::shell {

struct FrameMath {
  struct Icosphere {
    std::vector<Vec3> directions;  // unit length
    std::vector<int> triangles;    // three per face, counter-clockwise seen from outside
  };
  using EdgeMap = std::map<std::pair<int, int>, int>;

  // Midpoint subdivision of the twelve-vertex icosahedron, `subdiv` times:
  // 10 * 4^L + 2 directions and 20 * 4^L faces.
  static Icosphere _icosphere(int subdiv);
  // The index of the edge a-b's midpoint direction, appended on first use.
  static int _midpoint(int a, int b, std::vector<Vec3>& directions, EdgeMap& edges);
  // Columns x, y, z with y along `axis` (up for a zero axis).
  static Basis along(const Vec3& axis);
};

// The canyon's four shader texts, assembled at run time: each begins with
// its type and render settings, then the optics prelude (whose
// "uniform vec3 specimen_origin;" and "return (world - specimen_origin)"
// the world's broadcast looks for), then its body. Variants insert their
// define right after the type line.
struct CanyonShaders {
  static const char* const PRELUDE;
  static const char* const JEWEL;
  static const char* const MEMBRANE;
  static const char* const CHAIN;

  enum class Text { Jewel, Membrane, Chain };
  // The five materials' shaders: the jewel, the membrane as the welded ER
  // laminate, the Golgi film (no define) and the Sec61 collar, the chain.
  enum class Variant { Jewel, Laminate, GolgiFilm, Collar, Chain };

  static std::string code(Text text);
  // Compiled against the package's include files.
  static std::shared_ptr<Shader> shader(Variant variant, const std::string& package_dir);
  static int priority(Variant variant);
};

class Sculpt {
 public:
  Sculpt() = default;
  virtual ~Sculpt() = default;
  Sculpt(const Sculpt&) = delete;
  Sculpt& operator=(const Sculpt&) = delete;

  // Open to callers that append raw indices of their own.
  MeshBuilder st;
  // Vertices added so far: the index the next vertex gets.
  int count = 0;

  // Every shape adds its vertices through this; `pigment` is sRGB.
  virtual void vertex(const Vec3& p, const Vec2& uv, const Color& pigment);
  // Triangles (a, b, c) and (c, b, d).
  void quad(int a, int b, int c, int d);
  // A (cols + 1) x (rows + 1) lattice of sample(u, v), uv (u, v), rows outer.
  void grid(int cols, int rows, const std::function<Vec3(float, float)>& sample, const Color& pigment);
  // An ellipsoid of semi-axes `size` about `p` on an icosphere of `level`
  // subdivisions; `cut` swells it where x and y share a sign, `lobed` adds
  // ridges tinted toward gold.
  void oval(const Vec3& p, const Vec3& size, int level, const Color& pigment, float cut = 0.0f, bool lobed = false);
  // An open tube of `sides` around a path, its rings carried along the
  // path without twist; the uv runs from `uv_start` to `uv_end`.
  void tube(const std::vector<Vec3>& path, float radius, int sides, const Color& pigment, bool flip = false,
            const Vec2& uv_start = Vec2(0.5f, 0.45f), const Vec2& uv_end = Vec2(0.5f, 0.45f));
  // Normals (one smoothing group over equal positions) and the finished
  // one-surface mesh (no surface when no triangle was added); null when the
  // indices do not make whole triangles.
  std::shared_ptr<Mesh> mesh();
  // The same for a builder of its own (pure: a worker may finish a sculpt
  // whose builder was handed to it).
  static std::shared_ptr<Mesh> mesh_of(MeshBuilder& st);
};

// A membrane sheet: every vertex also carries the membrane normal with a
// mask (custom channel 0) and a rim pair (uv2).
class ERSurface : public Sculpt {
 public:
  ERSurface();

  void membrane(const Vec3& p, const Vec2& uv, const Color& pigment, const Vec3& normal, float mask, const Vec2& rim);
  // A plain vertex: normal (0, 0, 0), mask 0, rim (0, 1).
  void vertex(const Vec3& p, const Vec2& uv, const Color& pigment) override;
  // (a, b, c), or (a, c, b) when flipped.
  void tri(int a, int b, int c, bool flip);
};

// One mouth of the world's nuclear envelope as it hands it over; any field
// may be missing.
struct MouthRecord {
  std::optional<Vec3> direction;  // nucleus-normalised
  std::vector<Vec3> corners;      // macro points
  std::vector<Vec3> lip;          // eighteen macro points, or none
};

// What a wall sampler answers for (direction, level): a macro point, a
// distance along the direction in nucleus radii, or nothing.
using WallAnswer = std::variant<std::monostate, Vec3, double>;
using WallSampler = std::function<WallAnswer(const Vec3& direction, float level)>;

// A cell-aligned rectangle of the sheet grid.
struct GridRect {
  Vec2i position;
  Vec2i size;
  bool has(const Vec2i& p) const {
    return p.x >= position.x && p.x < position.x + size.x && p.y >= position.y && p.y < position.y + size.y;
  }
  GridRect grown() const { return {position - Vec2i(1, 1), size + Vec2i(2, 2)}; }
  Vec2i centre() const { return position + size / 2; }
};

// One perinuclear ER sheet: a grid of `columns` x ROWS cells from its mouth
// (row 0) to its far end, with two faces.
struct ERSheet {
  static constexpr int ROWS = 64;

  int band = 0;
  int ordinal = 0;
  Vec3 direction;
  std::vector<Vec3> lip;
  float phase = 0.0f;
  int columns = 16;
  std::array<std::vector<float>, 2> walls;  // per side, columns + 1 wall ratios
  std::vector<Vec2i> contacts;              // 24 bound ribosome sites
  std::array<GridRect, 3> windows;
  std::array<std::vector<int>, 2> ribs;  // per side, the mesh index of each grid vertex

  Vec2 uv(const Vec2& grid) const;
  int index(int side, int row, int col) const;
  // 0 where the membrane is pinned (mouth, far end, seat edges, contacts), 1 where it moves freely.
  float mask(const Vec2& grid) const;
};

// The scenery around the nucleus that the flight crosses before the pore:
// eighteen ER sheets, a Golgi stack with its carriers, three polysome
// ridges carrying twelve ribosome factories. Its statics are the macro
// frame's shared geometry, used by the world and the other machines.
class OrganelleCanyon : public Node3D {
 public:
  static const Vec3 VAULT_CENTER;
  static constexpr float VAULT_UNIT = 0.028f;
  static const Vec3 CENTER;
  static const Vec3 RADII;
  static constexpr std::array<float, 3> TURNS{0.62f, -0.83f, 0.9f};
  static constexpr std::array<float, 3> WIDTHS{0.59f, 0.86f, 0.86f};
  static constexpr std::array<float, 3> END_POLAR{0.4f, 1.32f, 2.44f};
  static constexpr float FRONT_PORE_MARGIN = 0.34f;
  static constexpr std::array<std::array<int, 2>, 3> WINDOWS{{{20, 2}, {36, 4}, {50, 2}}};
  static constexpr float FACTORY_UNIT = 0.0046f;
  static const Color TEAL, BLUE, ROSE, GOLD, RNA;
  static const Vec3 STACK_CENTER;
  static const Vec3 HERO_RIDGE_LIFT;
  static constexpr std::array<float, 4> DOCKS{0.12f, 0.4f, 0.68f, 0.96f};
  static constexpr int RIDGE_COLS = 32;
  static constexpr int RIDGE_STEPS = 16;
  static constexpr int RIDGE_DOCK_HALF = 4;
  static const std::array<Vec3, 4> SITES;
  static const std::array<Vec3, 10> GALLERY_SEATS;
  static const std::array<Vec3, 6> MITO_SEATS;

  explicit OrganelleCanyon(std::string name = "OrganelleCanyon") : Node3D(std::move(name)) {}

  // --- the shared frame ---
  static Vec3 polar(float a, float b);
  // The cell wall, shrunk by `level`, on the ray from CENTER along
  // RADII * direction; the sampler's answer when it gives one.
  static Vec3 wall_point(const Vec3& direction, float level, const WallSampler& sampler);
  static Vec3 mouth_direction(int band, int sheet);
  static std::vector<Vec3> mouth_lip(const Vec3& direction);
  // A sheet's root in nucleus-normalised units: just outside the envelope,
  // across the meridian by w, along it by the side h.
  static Vec3 _root(const Vec3& n, float w, float h);
  static std::vector<Vec3> default_er_sheet_edge_points(const WallSampler& wall_sampler = nullptr);
  static std::array<Vec3, 2> default_golgi_anchors();

  // --- sheet layout ---
  static ERSheet _er_sheet(int band, int j, const MouthRecord& data, const WallSampler& wall_sampler);
  static Vec3 _sheet(int k, int j, const Vec3& q, float u, float w, float h, float wall_k);
  static Vec3 _er_point(const ERSheet& sheet, const Vec2& grid, int side);

  // --- Golgi stack (vault units) ---
  static Vec3 golgi(int k, float a, float w, float h);
  static Vec2 square_edge(const Vec2& p);
  static Vec3 pore(int k, int tile, float u, int row);
  static Vec3 carrier_seat(int i);
  static Transform3D carrier_pose(int i, float t);

  // --- ridges and factories ---
  static Vec3 _ridge(int band, float u);
  // Cubic Bezier segments through points, their handles a third of the
  // neighbouring spans along the neighbours' chord.
  struct Spline {
    std::vector<Vec3> points, in, out;  // handles relative to their point
    std::vector<float> lengths;         // arc length table after `measure`
    std::vector<Vec3> samples;
    Vec3 at(int segment, float t) const;
    void measure(float resolution = 0.012f);
    float length() const { return lengths.empty() ? 0.0f : lengths.back(); }
    Vec3 point(float d) const;
  };
  static Spline _spline(const std::vector<Vec3>& points);
  // The mount pose of factory 4 * band + slot (vault units) and its contact (macro).
  static Transform3D mount_pose(int band, int slot, const std::vector<Transform3D>& station_c_mounts,
                                Vec3* contact = nullptr);
  struct Cycle {
    Transform3D crown;
    std::array<Transform3D, 4> anticodon, acceptor;
  };
  // Factory i's crown and tRNAs at biology seconds t, on its pose.
  static Cycle factory_cycle(const Transform3D& pose, int i, float t);

  // --- the machine ---
  void build(const std::vector<Transform3D>& station_c_mounts, const Color& deep,
             const std::vector<MouthRecord>& mouth_data = {}, const WallSampler& wall_sampler = nullptr);
  bool built() const { return jewel_ != nullptr; }
  void set_er_visible(bool shown);
  // The same build in stages, in the order `build` runs them, for a host
  // that spreads it over frames; empty once a build has begun. The canyon
  // animates once the last has run.
  std::vector<std::function<void()>> build_stages(const std::vector<Transform3D>& station_c_mounts, const Color& deep,
                                                  const std::vector<MouthRecord>& mouth_data,
                                                  const WallSampler& wall_sampler);
  void animate(float t);
  std::vector<std::shared_ptr<ShaderMaterial>> calcium_materials() const { return calcium_; }
  const std::vector<Vec3>& er_sheet_edge_points() const { return edge_points_; }
  std::array<Vec3, 2> golgi_anchors() const { return default_golgi_anchors(); }

  const std::vector<GeometryInstance*>& surfaces() const { return surfaces_; }
  const std::vector<GeometryInstance*>& er_nodes() const { return er_nodes_; }
  const std::vector<std::shared_ptr<ShaderMaterial>>& cyto_materials() const { return cyto_materials_; }
  const std::vector<Transform3D>& mounts() const { return mounts_; }
  const std::vector<Vec3>& buds() const { return buds_; }
  const std::vector<Spline>& tapes() const { return tapes_; }
  const std::shared_ptr<ShaderMaterial>& chain_material() const { return chain_; }
  const std::vector<ERSheet>& sheets() const { return sheets_; }
  // Instanced meshes by node order: crowns (hero, dorsal), codons, arms, carriers.
  std::shared_ptr<MultiMesh> crowns(int which) const { return crowns_[which]; }
  const std::shared_ptr<MultiMesh>& codons() const { return codons_; }
  const std::shared_ptr<MultiMesh>& elbows() const { return elbows_; }
  const std::shared_ptr<MultiMesh>& arms() const { return arms_; }
  const std::shared_ptr<MultiMesh>& vesicles() const { return vesicles_; }
  // The crown of mount i in its batch.
  Transform3D crown_of(int i) const;

  // Welds two polylines with triangles, advancing in proportion to their lengths.
  static void _weld_strip(ERSurface& builder, const std::vector<int>& a, const std::vector<int>& b, bool flip = false);
  static std::vector<int> _closed(std::vector<int> loop);

 private:
  std::shared_ptr<ShaderMaterial> material(CanyonShaders::Variant variant);
  std::shared_ptr<ShaderMaterial> cyto_material(CanyonShaders::Variant variant);
  GeometryInstance* surface(const std::string& label, Sculpt& builder, const std::shared_ptr<ShaderMaterial>& m);
  std::shared_ptr<MultiMesh> batch(const std::string& label, Sculpt& builder, const std::shared_ptr<ShaderMaterial>& m,
                                   int count, bool custom = false);
  void enrol(GeometryInstance* node, const std::shared_ptr<ShaderMaterial>& m);
  void er(const std::vector<MouthRecord>& mouth_data, const WallSampler& wall_sampler);
  // `er` in parts: the bound ribosomes' batch, then each band of sheets.
  std::shared_ptr<MultiMesh> er_ribosomes();
  void er_band(int band, const std::vector<MouthRecord>& mouth_data, const WallSampler& wall_sampler,
               MultiMesh& ribosomes);
  // A band's sheets [first, end) skinned into `b`; then its node from `b`.
  void er_sheets(int band, int first, int end, const std::vector<MouthRecord>& mouth_data,
                 const WallSampler& wall_sampler, MultiMesh& ribosomes, ERSurface& b);
  void er_band_node(int band, ERSurface& b);
  void sheet_skin(ERSurface& b, ERSheet& sheet, MultiMesh& ribosomes, const WallSampler& wall_sampler);
  void stack();
  void carriers();
  void factories(const std::vector<Transform3D>& station_c_mounts);
  void _ridge_skin(ERSurface& ridges, Sculpt& mounds, const std::array<Vec3, 4>& contacts, int band);
  Vec3 _nearest_edge(const Vec3& p) const;
  void set_specimen_view(const Vec3& origin, float magnification, const Color& haze);

  std::string package_;
  std::vector<GeometryInstance*> surfaces_;
  std::vector<GeometryInstance*> er_nodes_;
  std::shared_ptr<ShaderMaterial> jewel_, laminate_, chain_;
  bool ready_ = false;
  std::vector<std::shared_ptr<ShaderMaterial>> cyto_materials_, calcium_;
  std::vector<Vec3> edge_points_;
  std::vector<ERSheet> sheets_;
  std::vector<Transform3D> mounts_;
  std::vector<Vec3> buds_;
  std::vector<Spline> tapes_;
  std::array<std::shared_ptr<MultiMesh>, 2> crowns_;
  std::shared_ptr<MultiMesh> codons_, elbows_, arms_, vesicles_;
};

}  // namespace orv::shell
