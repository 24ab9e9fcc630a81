#pragma once

// The orbital finale's mesh builder and the one step that turns each of its
// surfaces into a named child with a shader of its own, kept in `surfaces`.
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/rng.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "engine/core/resumable.h"
#include "shell/showcase/living_scale/machines/dna_wrap.h"

namespace orv {
class Font;
}

namespace orv::shell {

// One atom of the all-atom DNA, in Ångström in the molecule frame.
struct DnaAtom {
  Vec3 position_a{0.0f};
  Color color;  // linear; alpha carries the end fade or the burial
  float radius_a = 0.0f;
  float hbond = 0.0f;
  float thermal_weight = 1.0f;
  bool hero = false;
  bool blue_strand = false;
  bool phosphate_oxygen = false;
  int contact_row = 0;
  Basis feed_axes;
  float feed_radius = 0.0f;  // 0 not feeding, ±1 a gap row, else Å from the pair's axis
  int feed_step = 0;
};

class QuantumOrvaneFinale : public Node3D {
 public:
  // Parallel vertex lists and a triangle list, open to callers that append
  // indices themselves or sample the triangles afterwards.
  class Geo {
   public:
    std::vector<Vec3> v;
    std::vector<Vec3> n;  // any length
    std::vector<Vec2> uv;
    std::vector<Vec2> uv2;
    std::vector<std::uint32_t> ix;

    // The new vertex's index.
    int point(const Vec3& p, const Vec3& normal, const Vec2& tag = Vec2(0.0f), const Vec2& landing = Vec2(0.0f));
    // Drops a triangle of (almost) no area; winds it so its front faces the
    // side its vertex normals point to, whatever order the corners come in.
    void tri(int a, int b, int c);
    void quad(int a, int b, int c, int d);
    // One surface of positions, normals, uv and uv2; null when the lists
    // disagree in length or an index points past them.
    std::shared_ptr<Mesh> mesh() const;
  };

  // One table row of an atom: its label and position in the pair frame of
  // the first strand (Å).
  struct AtomRow {
    const char* label;
    double x, y, z;
  };

  static constexpr double MOUNT_SCALE = 1.0 / 28450.0;
  static constexpr double ANGSTROM = (0.054 / 3.38) * (0.001 / MOUNT_SCALE);
  static constexpr int FIRST_BP = Wrap::FIRST_BP;
  static constexpr int LAST_BP = Wrap::LAST_BP;
  static constexpr int CONTACT_DISTANCE = 50;
  static constexpr float ATOMIC_REACH = 520.0f;
  static constexpr double HERO_RADIUS_A = 1.3;
  static constexpr double HELIX_START = 494;
  static constexpr double HELIX_LOD_FRAME = 703;
  static constexpr double HELIX_END = 764;
  static constexpr double SHELL_END = 751;
  static constexpr double INTERIOR_START = 742;
  static constexpr double INTERIOR_END = 774;
  static constexpr double BALLET_RAMP_START = 762;
  static constexpr double ZOOM_HANDOFF_FRAME = 746.9634183648805;
  static constexpr double ZOOM_HANDOFF_RATE = 0.093856496796718;
  static constexpr double ZOOM_HANDOFF_SDIST = 0.00010910103590584;
  static constexpr double ZOOM_CRUISE_RATE = 0.072;
  static constexpr double ZOOM_CRUISE_FRAME = 774;
  static constexpr double ATOM_ARRIVAL_SDIST = 2.02 / 28500;
  static constexpr double SVG_PIXELS_PER_UNIT = 620;
  static constexpr double RADIUS = 155.0 / 620.0;
  static constexpr double LOGO_SCALE = 0.54;
  static constexpr double LOGO_RADIUS = 0.135;
  static constexpr int QUANTUM_COUNT = 49152;
  static constexpr int COHORT_SIZE = 16384;
  static constexpr int SITE_WIDTH = 256;
  static constexpr int SITE_ROWS = 192;
  static constexpr std::array<int, 4> ROLE_COUNTS{6144, 12288, 24576, 6144};
  static constexpr double NUCLEUS_CRUISE_RATE = 0.042;
  static constexpr double NUCLEUS_BRAKE_FRAME = 916;
  static constexpr double ZOOM_SETTLE_FRAME = 944;
  static constexpr double NUCLEUS_PINPRICK_FLOOR = 0.002;
  static constexpr double BALLET_RAMP_END = 782;
  static constexpr double CLOUD_ENTRY = 808, MIDDLE_ENTRY = 839, INNER_ENTRY = 855;
  static constexpr double DENSITY_END = 867;
  static constexpr double ORBITAL_ENTRY = 877, CLOUD_EXIT = 906;
  static constexpr double NUCLEUS_REVEAL_START = 890, NUCLEUS_REVEAL_END = 902;
  static constexpr double ORB_GROW_START = 912;
  static constexpr double CLOUD_SCALE_START = 0.36, CLOUD_RAMP_FRAMES = 30, CLOUD_SETTLE_FRAME = 916;
  static constexpr double VOLUME_END = 932;
  static constexpr double QUANTA_END = 958;
  static constexpr double HULL_RADIUS = 0.88;
  static constexpr int RADIAL_RANKS = 256, RADIAL_PHASES = 65, STATE_COUNT = 3;
  static constexpr std::array<double, 3> ANGULAR_SCALE{9.5, 21.5, 35.0};
  static constexpr std::array<int, 3> PRINCIPAL{2, 3, 4};
  static constexpr std::array<double, 3> COMPANION{0.22, 0.24, 0.22};
  static inline const Vec2 MASK_MIN{-0.63f, -0.73f};
  static inline const Vec2 MASK_SIZE{1.26f, 1.0f};
  // Under the package folder; the stand-in font beside it when it is absent.
  static constexpr const char* FONT_PATH = "showcase/living_scale/assets/Outfit-Regular.ttf";
  static constexpr const char* FALLBACK_FONT_PATH = "fonts/DejaVuSans.ttf";
  static constexpr std::uint64_t LANDING_SEED = 12630551;
  static constexpr std::uint64_t SHEET_SEED = 111;

  // Shader texts, assembled from shared blocks.
  static const std::string PAINT, SCULPT_TIMING, SHEET_INK, ORBITAL_WAVE;
  static const std::string CORE, CRADLE, VOLUME, ISOSURFACES, LETTERING, QUANTA;

  // Contact table: 8 texels a row, row 0 unused.
  static constexpr int CONTACT_ROWS = (2 * CONTACT_DISTANCE + 1) * 64 + 1;

  static const std::array<std::array<std::uint32_t, 5>, 2> STRAND_COLORS;
  static const std::array<std::uint32_t, 4> BASE_COLORS;
  static constexpr std::uint32_t BASE_NITROGEN = 0x4C82BA;
  static constexpr std::uint32_t BASE_OXYGEN = 0xCE665B;
  static constexpr std::uint32_t BASE_HYDROGEN = 0xE6ECEF;
  static const std::array<const char*, 5> HBOND_PROTONS;
  static const std::array<int, 32> HERO_SEQ;
  static const std::array<AtomRow, 18> DNA_BACKBONE;
  static const std::array<std::vector<AtomRow>, 4> DNA_BASES;
  static const std::string HERO_ATOM_INTERIOR;
  static const std::string& HERO_ATOM_SHELL;

  // The outline's edges, for the signed distance and outward normal of a
  // point against it.
  struct Contour {
    std::vector<Vec2> from, edge, normal;
    std::vector<float> inverse_length2;
    explicit Contour(const std::vector<Vec2>& path);
    // (signed distance, 0, 0.5 + 0.5 n_x, 0.5 + 0.5 n_y); negative inside.
    Vec4 field(const Vec2& p) const;
  };

  // Area-weighted (optionally level-weighted) picking of triangles of a mesh
  // builder's lists, and of uniform points on them.
  struct TriangleSampler {
    const std::vector<Vec3>* points = nullptr;
    std::vector<std::array<std::uint32_t, 3>> faces;
    std::vector<double> cumulative;
    TriangleSampler(const std::vector<Vec3>& points, std::vector<std::array<std::uint32_t, 3>> faces,
                    double falloff = 0.0, const std::vector<Vec2>* levels = nullptr);
    double total() const { return cumulative.empty() ? 0.0 : cumulative.back(); }
    int face(double rank) const;
    Vec3 point(int face, Rng& rng) const;
    Vec3 sample(double rank, Rng& rng) const { return point(face(rank), rng); }
  };

  struct RadialTable {
    Image cdf;  // 256 x 195, R32F
    Vec4 z0{0.0f}, z1{0.0f};
  };

  explicit QuantumOrvaneFinale(std::string name = "QuantumOrvaneFinale") : Node3D(std::move(name)) {}

  void build();
  // The same build in stages, in the order `build` runs them, for a host
  // that spreads it over frames; empty once a build has begun.
  std::vector<std::function<void()>> build_stages();
  void animate(double frame, double authored_t, double thermal_clock = -1.0);
  void suppress_warmup_overlays();
  int settled_triangles();
  // What the closing hold must draw, from what the build made: the orb and
  // the cradle on the outline's P points (12,768 + 26 P - 4), two triangles
  // a title cap triangle and ten a title boundary edge.
  int held_triangles() const;
  std::pair<int, int> submission_budget();

  static double nucleus_radius(double frame);
  static double orbital_cloud_scale(double frame);
  static double cloud_distance(double frame);
  // The nucleus' log-zoom.
  static double _nucleus_log_zoom(double frame);

  // Path commands in artwork pixels (y down), each appending after the
  // path's last point.
  static void arc(std::vector<Vec2>& path, const Vec2& end, double radius, bool large, bool sweep);
  static void cubic(std::vector<Vec2>& path, const Vec2& c1, const Vec2& c2, const Vec2& end);
  static void line(std::vector<Vec2>& path, const Vec2& end) { path.push_back(end); }
  // The emblem outline in local units, counter-clockwise.
  static std::vector<Vec2> outline();
  // Artwork pixels to local units, y up, the orb's centre at the origin;
  // the repeated start dropped, turned counter-clockwise.
  static std::vector<Vec2> _to_local(std::vector<Vec2> pixels);
  static Geo cradle_mesh(const std::vector<Vec2>& path);
  static Image _landing_image(const Contour& contour);
  static Image _phase_palette_image();

  // The 6f orbital's radial and polar factors and their bisections.
  static double _radial(double rho);
  static double _polar(double c);
  static double _radius_at(double level, double node, double peak);
  static double _polar_at(double level, double node, double peak);
  static void _isosurface(Geo& g, double inner, double outer, int side, bool pole, double a, double level);
  // All 60 sheets; the cumulative mesh after each zone goes to `shells`.
  static Geo _density_sheets(std::vector<std::shared_ptr<Mesh>>* shells);
  // The same a radial zone a call, in order, into one builder.
  static constexpr int DENSITY_ZONES = 3;
  static void _density_zone(Geo& g, int zone, std::vector<std::shared_ptr<Mesh>>* shells);

  // Extrudes one title line into `g`; its (bottom, top), or none when the
  // font gives the line no front face.
  // `extruded` (when given) gains what `_extrude` answered.
  static std::optional<Vec2> _title_line(Geo& g, const Font& font, const std::string& text, double width, double y,
                                         double spacing, double depth, double bevel, double tag, double curve_step,
                                         std::pair<int, int>* extruded = nullptr);
  // (cap triangles, boundary edges) it extruded: two triangles for each cap
  // (front and back), ten for each edge (the bevel's five bands).
  static std::pair<int, int> _extrude(Geo& g, const std::vector<Vec2>& points,
                                      const std::vector<std::array<int, 3>>& caps, double depth, double bevel,
                                      double tag);

  // The two title lines into one builder; sets `_glyph_y`, `_title_split`,
  // `_title_lines`, `_title_caps` and `_title_edges`.
  Geo _build_title_geo();
  // The quanta's instances from the sheets' seeds (`_seed_sheets`), then (a
  // stage later) the tables their material reads.
  void _build_quanta(const std::vector<Vec4>& seeds);
  // `_quanta_tables` in two: the sites (drawing on `_rng`), then the rest.
  void _quanta_sites(const Geo& cradle, const Geo& title);
  void _quanta_tables(const std::shared_ptr<Texture>& landing, const std::shared_ptr<Texture>& palette);
  void _quanta_tables(const Geo& cradle, const Geo& title, const std::shared_ptr<Texture>& landing,
                      const std::shared_ptr<Texture>& palette);

  static Image _polar_table();
  static RadialTable _radial_table();
  // The sheet seeds: four custom floats per instance.
  static std::vector<Vec4> _seed_sheets(const Geo& sheets);
  // The sites texture (256 x 768, RGBA32F) from the cradle and title
  // builders; draws on `rng`.
  static Image _particles(const Geo& cradle, const Geo& title, int title_split, Rng& rng);

  // The box every atom batch culls by: ±520 units (about ±1144 Å).
  static Aabb atomic_bounds();
  // van der Waals radius (Å) by element letter; 0 for another letter.
  static float vdw_radius(char element);

  // The atomic zoom: 1 up to the handoff, then the camera's approach
  // continued by scaling, easing to the cruise log-rate by frame 774.
  static double atomic_zoom_scale(double frame);
  // The camera's distance to the atom as its keys give it.
  static double _camera_distance(double frame);
  // The integral of the quintic ramp over frames from lo.
  static double _ramp_integral(double lo, double hi, double frame);

  static DnaAtom _dna_atom(const AtomRow& row, int base, int strand, int bp, const Wrap::Frame& frame, bool backbone);
  static std::vector<DnaAtom> _pair_atoms(int bp, const Wrap::Frame& frame, bool daughter);
  static std::vector<std::vector<DnaAtom>> _dna_atoms();
  // The atom's burial among the atoms of pairs i - 1 .. i + 1; its nearest
  // eight neighbours go to its row of `contacts` (when given and the atom
  // has a row).
  static float _burial(const DnaAtom& atom, const std::vector<std::vector<DnaAtom>>& pairs, int pair_index,
                       Image* contacts);

  void _build_atomic_helix();
  // The same, pausing after the daughter strand, the atoms and their burial.
  Resumable _building_atomic_helix();
  // The pieces the helix's burials are shared among.
  static constexpr int BURIAL_PIECES = 3;
  void _animate_atomic_helix(double frame, double thermal_clock);
  void set_atmosphere(const Color& haze, double clear_distance, double density, double cell_scale,
                      const Vec3& hero_origin, double thermal_fps);
  MultiMeshInstance* _build_daughter();
  MultiMeshInstance* _atom_batch(const std::string& label, const std::vector<DnaAtom>& atoms,
                                 const std::shared_ptr<Mesh>& mesh, int priority);

  // Gives `node` a shader of its own compiled from `code` at `priority`,
  // names it, turns its shadows off, adopts it and lists it in `surfaces`.
  GeometryInstance* _register(std::unique_ptr<GeometryInstance> node, const std::string& label,
                              const std::string& code, int priority);
  MeshInstance* _surface(const std::string& label, std::shared_ptr<Mesh> mesh, const std::string& code,
                         int priority = 0);
  static std::shared_ptr<ShaderMaterial> _material(const GeometryInstance& node);
  // Triangles of every surface (vertices / 3 where a surface has no
  // indices), counted once per mesh.
  int _triangle_count(const std::shared_ptr<Mesh>& mesh);

  // A unit sphere of `radial` segments and `latitude_bands` pole-to-pole
  // bands, without the collapsed triangles at its poles.
  static std::shared_ptr<Mesh> _sphere_mesh(int radial, int latitude_bands);

  std::vector<GeometryInstance*> surfaces;

  // The title's second line, the maker's address; set before `build`.
  std::string address_line = "orvane.example";

  MeshInstance* _orb = nullptr;
  MeshInstance* _cradle = nullptr;
  MeshInstance* _volume = nullptr;
  MeshInstance* _density = nullptr;
  MeshInstance* _title = nullptr;
  MultiMeshInstance* _quanta = nullptr;
  std::vector<std::shared_ptr<Mesh>> _shells;
  Rng _rng{LANDING_SEED};
  bool _building = false;
  Vec4 _glyph_y{0.0f};
  std::vector<Vec2> _outline;
  // Triangles of line 1 in the title's index list (in triangles).
  int _title_split = 0;
  // Lines that had front faces: bit 0 line 1, bit 1 line 2.
  int _title_lines = 0;
  // The title's cap triangles and boundary edges, both lines together.
  int _title_caps = 0;
  int _title_edges = 0;

  MultiMeshInstance* _helix_core = nullptr;
  MultiMeshInstance* _helix_flank = nullptr;
  MultiMeshInstance* _daughter = nullptr;
  MultiMeshInstance* _hero_shell = nullptr;
  MeshInstance* _hero_interior = nullptr;
  std::vector<DnaAtom> _focal_atoms;
  std::vector<Color> _quiet_colors;
  double _quiet = 0.0;
  std::shared_ptr<Mesh> _core_lo, _core_hi, _flank_lo, _flank_hi;
  std::shared_ptr<Texture2D> _contacts;

 private:
  std::map<const Mesh*, int> _mesh_triangles;
  // Keeps the counted meshes alive so an address is never reused for another.
  std::vector<std::shared_ptr<Mesh>> counted_;
};

}  // namespace orv::shell
