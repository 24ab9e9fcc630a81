#pragma once

// The microtubule walker machine: its instanced buffer and the primitive
// meshes and poses every moving part of it is drawn from.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/polyline.h"
#include "engine/math/transform.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/detail/reduction_ahead.h"
#include "engine/core/resumable.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"

namespace orv {
class Texture3D;
}  // namespace orv

namespace orv::shell {

// An instanced mesh whose first fill fixes how many instances it has and
// their colours; every later fill rewrites the transforms in place, in the
// same order, and allocates nothing.
class Batch : public MultiMeshInstance {
 public:
  explicit Batch(std::string name = "Batch") : MultiMeshInstance(std::move(name)) {}

  // A new batch named `label` under `parent`: mesh `shape`, material
  // override `mat`, no shadows, colours on, no instances yet.
  static Batch* setup(Node& parent, const std::string& label, std::shared_ptr<Mesh> shape,
                      std::shared_ptr<Material> mat);

  // During the first fill the pose and the sRGB `ink` are collected; later
  // the pose becomes instance `cursor`'s transform and `ink` is ignored. A
  // later fill longer than the first writes nothing past it (warned once).
  void put(const Transform3D& pose, const Color& ink);
  // Ends a fill: a first fill that collected something fixes the count and
  // writes what it collected; an empty one leaves the batch collecting.
  void finish();

  std::vector<Transform3D> poses;
  std::vector<Color> inks;  // linear
  int cursor = 0;

 private:
  bool overflow_warned_ = false;
};

class CytoskeletonWalkers : public Node3D {
 public:
  static constexpr float ROUND_DIMER_ASPECT = 1.02f;
  static constexpr int PF = 13;
  static constexpr int HERO_ROWS = 224;
  static constexpr int PARALLEL_ROWS = 48;
  static constexpr int SIDE_ROWS = 380;
  static constexpr float R = 0.00235f;
  static constexpr float BEAD = 0.00078f;
  static constexpr float FAN_RADIUS = 0.00286f;
  static constexpr float TETHER_RADIUS = 0.00086f;
  static constexpr float TETHER_CLEARANCE = TETHER_RADIUS + 0.0016f;
  static constexpr int LANES = 4;
  static constexpr std::array<float, 6> CARGO_RADII{0.03f, 0.008f, 0.011f, 0.006f, 0.005f, 0.005f};
  static constexpr int MOTOR_COUNT = 18;
  static constexpr int TIP_DIMERS = 143;

  // One motor: its lane, kind, biology start frame, start z and cargo.
  struct Walker {
    int lane;
    bool dynein;
    int start_frame;
    float z;
    int cargo;
  };
  static const std::array<Walker, MOTOR_COUNT> WALKERS;

  explicit CytoskeletonWalkers(std::string name = "CytoskeletonWalkers") : Node3D(std::move(name)) {}
  ~CytoskeletonWalkers() override;

  // Lays the four lanes and everything that rides on them, once: false,
  // with nothing made, for fewer than two rail points or no parallel
  // direction; true (and nothing more done) when already built.
  // Empty `er_anchors` take the canyon's default edge points, fewer than
  // two `mito_anchors` the fallback bodies, no kit a kit of its own.
  bool build(const std::vector<Vec3>& rail_points, const Vec3& parallel_origin, const Vec3& parallel_dir,
             const Vec3& titan_center, const std::vector<Aabb>& extra_keepouts = {},
             const WallSampler& wall_sampler = nullptr, const std::vector<Vec3>& er_anchors = {},
             const std::vector<CompanionAnchor>& mito_anchors = {}, const std::vector<Vec3>& golgi_anchors = {},
             Kit* kit = nullptr);
  // The same build in stages, in the order `build` runs them, for a host
  // that spreads it over frames: null where `build` answers false, empty
  // when already built. The machine counts as built once the last has run.
  // The stages hold `kit` (or the machine's own) by pointer.
  std::optional<std::vector<std::function<void()>>> build_stages(
      const std::vector<Vec3>& rail_points, const Vec3& parallel_origin, const Vec3& parallel_dir,
      const Vec3& titan_center, const WallSampler& wall_sampler = nullptr, const std::vector<Vec3>& er_anchors = {},
      const std::vector<CompanionAnchor>& mito_anchors = {}, Kit* kit = nullptr);
  bool is_built() const { return _built; }
  // t in biology seconds for the gait; the thermal clock is cargo_time when
  // given (>= 0), else t.
  void animate(double t, double cargo_time = -1.0);
  void animate_cargo(double t);

  // Per lane: the rest origins of every eighth frame before the last, then the last.
  std::vector<std::vector<Vec3>> motor_lane_segments() const;
  std::vector<std::shared_ptr<ShaderMaterial>> calcium_materials() const;

  // Where the gallery seats a machine: x < 0 docks on working-lane row y,
  // otherwise on the aster arm nearest `target`. The contact point becomes
  // a drift saddle while fewer than five exist. No track while unbuilt or
  // for a row or arm that is not there.
  std::optional<Transform3D> docking_track(int x, int y, const Vec3& target);
  // The clasp on the tether over `body`'s positive side, where the gallery
  // seats a saddle; none while unbuilt or for a body outside the list.
  std::optional<Transform3D> tether_track(int body) const;

  // Tethers from the ER over every mitochondrion, kept clear of the hulls.
  static std::vector<CompanionAnchor> _fallback_mito();
  int _hull_tethers(MeshBuilder& st, int first, const std::vector<CompanionAnchor>& anchors,
                    const std::vector<Vec3>& er);
  Vec3 _mito_push_outside(Vec3 point) const;
  static float _hull_chord(const Transform3D& hull, const Vec3& a, const Vec3& b);
  void _append_tether_detour(std::vector<Vec3>& path, const Vec3& end, int depth) const;
  std::vector<float> _tether_freedom(const std::vector<Vec3>& path, const Transform3D& hull) const;
  static int _clasp_segment(const std::vector<Vec3>& path, const Transform3D& hull);
  static Vec3 _nearest_contact(const std::vector<Vec3>& er, const Vec3& point, const Transform3D& hull);
  std::vector<Transform3D> _hulls;              // one per body
  std::vector<std::vector<Vec3>> _tether_paths;  // body 0 side -1, body 0 side +1, ...

  // Motors: start rows (odd), the gait and the six batches they fill.
  static int _dynein_filament(int lane);
  void _start_rows();
  std::array<int, MOTOR_COUNT> starts{};
  double _clock(int motor, double t) const;
  Transform3D _foot(int lane, double base, double clock_s, int foot, int direction) const;
  Transform3D _kinesin_socket(int lane, double base, double clock_s) const;
  void _kinesin(int lane, double base, double clock_s, int cargo_id, bool featured);
  void _dynein(int lane, double base, double clock_s, int cargo_id, bool featured);
  void _pose_motors(double t);
  Batch *_domains = nullptr, *_linkers = nullptr, *_stalks = nullptr, *_hero_stalks = nullptr,
        *_full_heads = nullptr, *_companion_heads = nullptr, *_tip = nullptr;

  // Cargo: rest poses and sockets per cargo id, written by the motors.
  // The cargo in stages: the membrane's materials, the coat (`_coating`),
  // then the vesicle shapes.
  // `lipid_domains`: what `_lipid_texture` made ahead (made here when null).
  void _cargo_materials(std::shared_ptr<Texture3D> lipid_domains = nullptr);
  void _cargo_shapes(std::shared_ptr<Mesh> coat);
  void _make_payloads(Kit& kit);
  void _haul(int id, const Transform3D& socket);
  void _pose_cargo(double t);
  static std::shared_ptr<Mesh> _granule();
  static int _coat_patch(MeshBuilder& st, const Mesh& mesh, const Transform3D& pose, const Color& ink, int first,
                         bool use_pdb_colors = false);
  static int _cargo_collar(MeshBuilder& st, Kit& kit, int first);
  static int _coat_cage(MeshBuilder& st, int first);
  static std::shared_ptr<Mesh> _coat(Kit& kit, bool xr);
  // The same a piece at a time (COAT_PIECES pauses), the mesh into `out`;
  // with `reduce_later` the headset's coat comes out whole, for
  // `_reduce_coat_later` to reduce.
  static Resumable _coating(Kit& kit, bool xr, std::shared_ptr<Mesh>& out, bool reduce_later = false);
  // Reducing the headset's coat takes a quarter of a second: a worker makes
  // its levels while the whole coat shows, and `animate` hands the coats'
  // batch the reduced one once they are done (`coat_reduced`).
  void _reduce_coat_later(Kit& kit, const std::shared_ptr<Mesh>& coat);
  void _take_coat_levels();
  static constexpr int COAT_PIECES = 6;
  // The headset's coat, reduced.
  static constexpr int COAT_XR_TRIANGLES = 3200;
  std::array<Transform3D, MOTOR_COUNT> _cargo_rest{};
  std::array<Vec3, MOTOR_COUNT> _cargo_sockets{};
  Vec3 _titan_offset{0.0f};
  struct PayloadKind {
    Vec3 contact{0.0f}, centre{0.0f};
    float scale = 1.0f;
  };
  std::array<PayloadKind, 2> _payload_kinds{};
  Batch *_vesicles = nullptr, *_coats = nullptr, *_prefoldins = nullptr, *_tubulins = nullptr,
        *_coils = nullptr;
  std::shared_ptr<ShaderMaterial> _membrane_material, _coat_material, _coil_material;
  std::shared_ptr<Texture3D> _lipid_domains;
  static std::shared_ptr<Texture3D> _lipid_texture();

  // The lanes' frames, rows + 1 each, z pointing back toward the lane's start.
  static std::vector<Vec3> _fair(const std::vector<Vec3>& points, float width);
  static std::vector<Vec3> _working_arc(const std::vector<Vec3>& points);
  static std::vector<Vec3> _side_lane(bool right);
  void _rail_frames(const std::vector<Vec3>& points, int rows, std::vector<Transform3D>& frames);
  Transform3D _row(int lane, double row) const;
  // The row's frame with its origin carried by the drift (its basis is not).
  Transform3D _ride(int lane, double row) const;

  // One relief weight per row and lane: 1 on the 80 rows the flight's
  // camera passes closest, the lane's base weight elsewhere.
  std::vector<std::vector<float>> _close_monomers() const;
  // The lattice surface's offset from the lane axis at around-fraction u
  // and `axial` rows; within a row of either end (rows > 0) the beads blend
  // into the fluted profile the tubes continue.
  static Vec3 _lattice_offset(const Transform3D& f, float u, float axial, float w, int rows = 0);
  static float _lattice_weight(const std::vector<float>& relief, float axial);
  // The beaded lattice of all four lanes; returns the vertex count.
  int _lattice(MeshBuilder& st) const;
  // One lane of `_lattice`, its vertices numbered from `first`; answers the
  // next lane's first vertex.
  // Part `part` of `parts` of the lane's rings (all of them by default);
  // `first` is the lane's first vertex, the answer the one after the lane.
  int _lattice_lane(MeshBuilder& st, const std::vector<std::vector<float>>& relief, int lane, int first, int part = 0,
                    int parts = 1) const;
  // How many frames each lane's lattice takes when built in stages (the
  // hero lane carries the most rings).
  static constexpr std::array<int, 4> LANE_PARTS{12, 3, 3, 3};

  // One fluted tube along `path`, dimers `pitch` long: `join` is the lane
  // frame it continues (identity: none), `tether_gain` one drift strength
  // per point for a tether. Returns the new vertex count.
  int _tubulin(MeshBuilder& st, const std::vector<Vec3>& path, float radius, int first, float pitch,
               float start_v = 0.0f, float polarity = 1.0f, const Transform3D& join = Transform3D(),
               const std::vector<float>& tether_gain = {}) const;
  // The same in `pieces` runs of about equal rings, the vertex count after
  // the rings made so far in `out` (which, with `st`, outlives it).
  Resumable _tubulin_pieces(MeshBuilder& st, std::vector<Vec3> path, float radius, int first, float pitch,
                            float start_v, float polarity, Transform3D join, std::vector<float> tether_gain,
                            int& out, int pieces) const;
  // A flared footing from a tube end to the cell wall, pinned.
  static int _footing(MeshBuilder& st, const Vec3& seat, const WallSampler& wall_sampler, int first);
  // The wall point aimed at from the nucleus through p, shrunk by `level`.
  static Vec3 _dock(const Vec3& p, const WallSampler& wall_sampler, float level = 0.92f);

  // Every lane's continuation out to a footing on the wall and in to the
  // hub, then the seven aster arms with theirs; each returns the new count.
  int _featured_continuations(MeshBuilder& st, int first, const WallSampler& wall_sampler);
  // One lane's continuations (the build in stages takes a lane a frame,
  // the hero lane's outer tube and then the rest in two).
  enum class Reach { Both, Outer, Inner };
  int _featured_continuation(MeshBuilder& st, int first, const WallSampler& wall_sampler, int lane,
                             Reach reach = Reach::Both);
  // A lane's outer tube: its path from the lattice's start to `dock`, its
  // dimer pitch and the lattice end it continues.
  struct Tube {
    std::vector<Vec3> path;
    float pitch = 0.0f;
    Transform3D start;
  };
  Tube _outer_tube(int lane, const Vec3& dock) const;
  static Vec3 _lane_dock(int lane, const WallSampler& wall_sampler);
  // The outer tube of `lane` in `pieces`, `first` (which, with `st`,
  // outlives it) carried on as it grows.
  Resumable _outer_pieces(MeshBuilder& st, int& first, const WallSampler& wall_sampler, int lane, int pieces) const;
  // The hero lane's outer tube is the walkers' longest stage: the build
  // lays it in `hero_outer_pieces` stages (at least one).
  static constexpr int HERO_OUTER_PIECES = 3;
  // Room the rails' builder takes at the start: a little over what the
  // build lays, so the lanes and tubes laid over many frames are never
  // copied as it grows.
  static constexpr std::size_t RAIL_VERTICES = 190'000, RAIL_INDICES = 1'100'000;
  int hero_outer_pieces = HERO_OUTER_PIECES;
  int _background(MeshBuilder& st, int first, const WallSampler& wall_sampler);
  static std::vector<Vec3> hero_continuation(const Transform3D& hero, const Vec3& hero_dock);
  // The two branched bridges between lanes 0 and 1, their node and material.
  void _map_bridges();
  struct BridgeEnd {
    Vec3 point, tangent;
    float radius = 0.0f;
  };
  std::array<BridgeEnd, 2> _featured_bridge_ends(float z) const;
  static int _bridge(MeshBuilder& st, const BridgeEnd& a, const BridgeEnd& b, int first);

  // The growing tip at the hub: where its front stands (in rows) at
  // thermal seconds t, and its 143 dimers posed into `tip` for t.
  static double _tip_front(double t);
  void _assemble(Batch& tip, double t) const;

  std::vector<Polyline3> paths;  // in lane order
  std::array<std::vector<Transform3D>, LANES> _frames;  // hero, parallel, left, right
  const std::vector<Transform3D>& hero_frames() const { return _frames[0]; }
  const std::vector<Transform3D>& parallel_frames() const { return _frames[1]; }
  // The aster arms' paths, on which docks with x >= 0 sit.
  std::vector<std::vector<Vec3>> _arm_paths;
  double _gait_time = 0.0;
  bool _immersive = false;
  std::shared_ptr<ShaderMaterial> _rail_material;
  std::shared_ptr<ShaderMaterial> _bridge_material;

  // The machine's next child: a batch, or a mesh node committed from `tool`.
  Batch* _batch(const std::string& label, std::shared_ptr<Mesh> shape, std::shared_ptr<Material> material);
  MeshInstance* _mesh(const std::string& label, const MeshBuilder& tool, std::shared_ptr<Material> material);

  // Basis (x, y, z) about the unit axis z.
  static Basis _axes(const Vec3& z);
  // Lays the unit shaft (z from -0.5 to 0.5, radius 1) from a to b at radius r.
  static Transform3D _span_pose(const Vec3& a, const Vec3& b, float r);
  static void _span(Batch& batch, const Vec3& a, const Vec3& b, float r, const Color& ink);
  // The unit sphere scaled along the basis' own axes by `r`, at p.
  static void _ell(Batch& batch, const Vec3& p, const Basis& b, const Vec3& r, const Color& ink);
  static std::vector<Vec3> _curve(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int steps);
  static float _round_dimer_pitch(float radius);
  static std::shared_ptr<Mesh> _sphere(int sides, int rings);
  // The unit shaft; braided: two strands of contrasting tone. `xr` takes the
  // headset's coarser braid.
  static std::shared_ptr<Mesh> _shaft(bool braided, bool lean = false, bool xr = false);

  // How freely the rails drift at p: pinned at the spindle hub.
  static float _freedom(const Vec3& p);
  // The drift channel (custom 0) of the vertices that follow: the ring
  // centre and its drift strength.
  static void _ring(MeshBuilder& st, const Vec3& p, float strength = 1.0f);
  // A ring tube with per-point radii and sRGB colours; returns the new count.
  static int _tube(MeshBuilder& st, const std::vector<Vec3>& path, const std::vector<float>& radius,
                   const std::vector<Color>& ink, int sides, int first, float flex = 0.0f,
                   const Vec3& seat_a = Vec3(0.0f), const Vec3& seat_b = Vec3(0.0f));
  // An eight-vertex bipyramid pad; returns first + 8.
  static int _pad(MeshBuilder& st, const Vec3& point, float radius, const Color& colour, int first);

  // The drift wave: spatial frequencies W0..W2 and amplitudes D0..D2 as
  // columns.
  static const Basis WAVE;
  static const Basis DRIFT;
  static Vec3 _wave_phase(double t);
  // The processor twin of the rail shader's motion at p, with the phase
  // and docking saddles as they stand.
  float _drift_gain(const Vec3& p) const;
  Vec3 _displaced(const Vec3& p) const;
  Vec3 _phase{0.0f};
  std::vector<Vec3> _saddles;  // at most five, in the order docked

  // The shared program: the rest position at macro scale, the coiled-coil
  // sag, the stretched-instance normals and the drift wave; then `body`.
  static const char* const PROGRAM;
  static const char* const ENAMEL;
  static const char* const HEAD;
  static const char* const TIP;
  static std::string _shader_code(const std::string& body, bool flex = false, bool calcium = false,
                                  bool stalk = false);
  // Materials compiled against the package's include files (the tree's
  // when the machine is in one).
  std::shared_ptr<ShaderMaterial> _shader(const std::string& body, bool flex = false, bool calcium = false,
                                          bool stalk = false) const;
  std::shared_ptr<ShaderMaterial> _enamel(float gain, bool flex = false, bool calcium = false,
                                          bool stalk = false) const;
  static std::shared_ptr<ShaderMaterial> _head_material(const std::string& package_dir);
  static std::shared_ptr<ShaderMaterial> _tip_material(const std::string& package_dir);
  // The saddles as the rail and bridge shaders take them: padded with the origin.
  static std::vector<Vec3> _saddle_parameter(const std::vector<Vec3>& saddles);

  // Whether the coats' batch holds the coat it draws for good (false while
  // a worker makes the headset's reduced one).
  bool coat_reduced() const { return !_coat_reduction; }

 private:
  void _set_saddles();
  bool _built = false;
  bool _building = false;
  std::unique_ptr<Kit> _own_kit;
  std::unique_ptr<ReductionAhead> _coat_reduction;
};

}  // namespace orv::shell
