#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/creative_studio/molecular_meshes.h"
#include "shell/showcase/creative_studio/replisome.h"

namespace orv {
class CameraAttributes;
class Environment;
class Light;
class Material;
class MeshInstance;
class SceneTree;
class Shader;
class ShaderMaterial;
class StandardMaterial;
}  // namespace orv

namespace orv::shell {

// What the cathedral is built from, by package path: the kits it makes
// (the molecular mesh kit and the DNA mesh kit's fork) and the shaders it
// loads. A path that has been removed no longer resolves, so a host (or a
// test) can take the optional layout resources away before the build.
class CathedralResources {
 public:
  using ForkFactory = std::function<std::unique_ptr<DNA::Replisome>()>;
  // The kits and every shader the cathedral knows.
  CathedralResources();
  void remove(std::string_view path);
  // A kit that is registered, or a shader that is registered and loads.
  [[nodiscard]] bool resolves(const SceneTree* tree, std::string_view path) const;
  [[nodiscard]] std::shared_ptr<Shader> shader(const SceneTree* tree, std::string_view path) const;
  [[nodiscard]] std::unique_ptr<DNA::Replisome> make_fork() const;

 private:
  std::map<std::string, ForkFactory, std::less<>> forks_;
  std::set<std::string, std::less<>> kits_;
  std::set<std::string, std::less<>> shaders_;
};

// The molecular-scale scene at the end of the zoom into the tabletop cell:
// a kinesin walking on a growing microtubule with its cargo, the highways
// and traffic of the cell, the protein ocean, the membrane dome, the
// replication fork and an abyssal atmosphere. It has no per-frame callback:
// hosts call `set_time` (or `tick`) and the setters.
class MolecularCathedral : public Node3D {
 public:
  static inline const Vec3 CELL_CENTER{0.55f, 2.45f, 0.0f};
  static inline const Vec3 VIEW_ORIGIN{0.55f, 2.45f, 6.25f};
  static constexpr float MIN_ZOOM_SCALE = 0.039f;
  static constexpr std::uint32_t MOLECULAR_LAYER = 1u << 18;
  static constexpr float MIN_INSTANCE_SCALE = 0.00201f;
  static inline const Vec3 HIDDEN_POSITION{0.0f, -500.0f, 0.0f};
  static constexpr float HIDDEN_SCALE = MIN_INSTANCE_SCALE / MIN_ZOOM_SCALE;
  static constexpr float STRIDE = 0.64f;
  static constexpr float STEP_SECONDS = 0.69f;
  static constexpr float START_X = -0.85f;
  static constexpr float LOOP_SECONDS = 2.0f;
  static constexpr float TIP_X = 2.65f;
  static constexpr float TIP_SPEED = 0.52f;
  static constexpr int PROTOFILAMENTS = 13;
  static inline const Vec3 KINESIN_POSITION{18.6f, 7.2f, -17.4f};
  static constexpr float KINESIN_SCALE = 1.8f;
  static constexpr float VESICLE_RADIUS = 1.35f;
  static constexpr float V9_CARGO_Y = 3.2f;
  static constexpr float NEAR_SHRINK_START = 1.65f;
  static constexpr float NEAR_SHRINK_END = 3.35f;
  static constexpr float CHAMPAGNE_ENERGY = 1.52f;
  static constexpr float OCEAN_FILL_ENERGY = 0.7f;
  static constexpr const char* OCEAN_LOW = "#020A10";
  static constexpr const char* OCEAN_HIGH = "#062029";
  static constexpr const char* OCEAN_FOG_COLOR = "#051A22";
  static constexpr float OCEAN_FOG_DENSITY = 0.014f;
  static constexpr float OCEAN_FOG_SKY_AFFECT = 0.2f;
  static constexpr const char* OCEAN_AMBIENT_COLOR = "#6B9CA2";
  static constexpr float OCEAN_AMBIENT_ENERGY = 0.34f;
  // Track.
  static constexpr float TRACK_RADIUS = 0.7f;
  static constexpr float TRACK_Y = 0.25f;
  static constexpr float TRACK_CENTER_RADIUS = TRACK_RADIUS - 0.145f;
  static constexpr int FREE_DIMERS = 96;
  static constexpr int CATHEDRAL_FREE_DIMERS = 36;
  static constexpr float CAPTURE_SECONDS = 0.42f;
  static constexpr float LIVE_SECONDS = 3.85f;
  // Traffic.
  static inline const Vec3 DISTANT_POLE{19.8f, 11.5f, -22.5f};
  static constexpr int TRAFFIC_COUNT = 24;
  static constexpr int TRAFFIC_PARTS = 21;
  static constexpr int LANE_DIMERS = 28;
  // Hero.
  static constexpr int LINK_BEADS = 10;
  static constexpr int STALK_BEADS = 48;
  static constexpr int ATP_COUNT = 28;
  static constexpr int ATP_BEADS = 4;
  static constexpr float FOOT_Y = TRACK_Y + TRACK_RADIUS + 0.13f;
  // Where the bounded keep-out re-draws give up and keep their last point.
  static constexpr int MAX_REDRAWS = 256;

  static constexpr const char* DNA_PATH = "showcase/creative_studio/dna_meshes";
  static constexpr const char* MEMBRANE_PATH = "showcase/creative_studio/cell_interior_membrane";
  static constexpr const char* MESH_KIT_PATH = "showcase/creative_studio/molecular_meshes";
  static constexpr const char* Globule = "showcase/creative_studio/molecular_globule";
  static constexpr const char* Vesicle = "showcase/creative_studio/vesicle";
  static constexpr const char* Lipid = "showcase/creative_studio/vesicle_lipid";
  static constexpr const char* Particle = "showcase/creative_studio/molecular_particle";
  static constexpr const char* Abyss = "showcase/creative_studio/molecular_abyss";
  static constexpr const char* Shaft = "showcase/creative_studio/volumetric_shaft";

  // One dimer site of the track: when it shows, where, on which
  // protofilament and row.
  struct TrackRow {
    float arrival = 0.0f;
    float x = 0.0f;
    int pf = 0;
    int row = 0;
  };

  MolecularCathedral();
  ~MolecularCathedral() override;

  // Editable until the cathedral enters a tree.
  CathedralResources& resources() { return _resources; }
  // False when a required shader or kit was missing: the cathedral then
  // stays hidden and every operation does nothing.
  bool available() const { return _available; }
  bool full_scene() const { return _full_scene; }

  static Transform3D viewing_pose() { return Transform3D(Basis(), VIEW_ORIGIN); }
  void begin(bool standalone = true);
  void resume_rail_from_handoff(const Transform3D& view);
  void stop();
  void set_zoom_scale(float s, float depth_push = 0.0f, const Vec3& focus = CELL_CENTER);
  void set_molecular_light(float factor);
  void set_tier_fade(float factor);
  void set_kinesin_fade(float factor);
  void set_ocean_fade(float factor);
  void set_enclosure_opacity(float factor);
  void set_ocean_approach_clearance(float extra);
  void set_enclosure_reach(float radius);
  void set_time(float seconds, float tissue_seconds = -1.0f);
  void tick(float delta) { set_time(time + delta); }
  [[nodiscard]] std::vector<Vec3> parental_dna_landmarks() const;
  [[nodiscard]] float cargo_world_radius() const;
  void reset_atmosphere_defaults();

  // Read by hosts.
  std::shared_ptr<Environment> atmosphere;
  std::shared_ptr<CameraAttributes> optics;
  bool rail_paused = false;
  float time = 0.0f;
  int moving_foot = 0;
  Node3D* _interior_root = nullptr;
  Light* _key = nullptr;
  DNA::Replisome* _replisome = nullptr;
  Node3D* hero = nullptr;

  // ---- Read by the tests ---------------------------------------------------
  float local_scale_floor() const { return _local_scale_floor; }
  float kinesin_scale_floor() const { return _kinesin_scale_floor; }
  float tier_fade() const { return _tier_fade; }
  float tissue_time_offset() const { return _tissue_time_offset; }
  // Instances written to a batch since the build (parked ones included).
  long writes(const Batch& batch) const;
  const Batch& track() const { return _track; }
  const std::vector<TrackRow>& track_rows() const { return _track_rows; }
  int free_dimers() const { return _free_count; }
  int first_hidden() const { return _first_hidden; }
  int last_settled() const { return _last_settled; }
  const Batch& highways() const { return _highway_batch; }
  const Batch& traffic() const { return _traffic; }
  const std::vector<Vec3>& highway_ends() const { return _highways; }
  const std::array<Batch, 3>& ocean_bands() const { return _bands; }
  const Batch& motes() const { return _motes; }
  const Batch& particles(int which) const { return _particles[which]; }
  const Batch& shafts() const { return _shaft_batch; }
  const std::vector<Light*>& shaft_lights() const { return _shaft_lights; }
  const Batch& linkers() const { return _linkers; }
  const Batch& atp() const { return _atp; }
  const Batch& lipids() const { return _lipids; }
  const Batch& rafts() const { return _rafts; }
  Node3D* cargo() const { return _cargo; }
  Node3D* foot(int h) const { return _feet[h]; }
  Node3D* kinesin_stage() const { return _kinesin_stage; }
  Node3D* kinesin_rig() const { return _kinesin_rig; }
  Node3D* track_node() const { return _track_node; }
  MeshInstance* dome() const { return _dome; }
  float raft_min_scale() const { return _raft_min_scale; }
  int redraw_caps() const { return _redraw_caps; }
  const std::vector<std::shared_ptr<ShaderMaterial>>& tier_surfaces() const { return _tier_surfaces; }
  const std::shared_ptr<StandardMaterial>& mote_material() const { return _mote_material; }
  std::shared_ptr<ShaderMaterial> ocean_material() const { return _ocean_material; }
  std::shared_ptr<ShaderMaterial> membrane_material() const { return _plasma; }

  // ---- Pieces' formulas, public for their tests -----------------------------
  [[nodiscard]] static float _travel(float t);
  [[nodiscard]] static float _tip_clock(float t, float track_x);
  [[nodiscard]] static Basis _up_basis(const Vec3& axis);
  [[nodiscard]] static Vec3 _radial(int pf);
  [[nodiscard]] static Vec3 _thermal(float phi, float sigma, float amplitude);
  [[nodiscard]] static float _tip_peel(int pf, float age);
  [[nodiscard]] int _tip_cursor(float clock) const;
  [[nodiscard]] Transform3D _dimer_pose(const TrackRow& row, float peel) const;
  [[nodiscard]] Vec3 _free_center(int k, float seconds, float clock) const;
  [[nodiscard]] Vec3 _highway_point(int lane, float u) const;
  [[nodiscard]] Transform3D _highway_pose(int lane, float u) const;
  [[nodiscard]] static float _highway_radius(int lane);
  [[nodiscard]] bool _blocks_sculpture(const Vec3& p, float r) const;
  [[nodiscard]] static bool _blocks_approach(const Vec3& p, float r);
  // Draws new points while `blocked` holds, at most MAX_REDRAWS times; the
  // last candidate is kept when the cap is reached (then `capped` is true).
  struct Redraw {
    Vec3 point;
    int draws = 0;
    bool capped = false;
  };
  [[nodiscard]] static Redraw redraw_until_clear(Vec3 first, const std::function<bool(const Vec3&)>& blocked,
                                                 const std::function<Vec3()>& draw);
  // The same for one of the scene's own points: a capped search is counted
  // (`redraw_caps`) and warned about once per cathedral.
  Vec3 _keep_clear(Vec3 first, const std::function<bool(const Vec3&)>& blocked, const std::function<Vec3()>& draw);
  // Where walker i is along its lane at that time, and how far it has
  // shrunk away at the lane's ends.
  [[nodiscard]] static float _traffic_u(int walker, float seconds);
  [[nodiscard]] static float _traffic_fade(float u);

 protected:
  void _ready() override;

 private:
  struct OmniRecord {
    Light* light;
    float range;
    float energy;
    bool staged;
  };
  // The scene's seeded generator (a 64-bit PCG step), uniform in [a, b).
  struct Random {
    explicit Random(std::uint64_t seed);
    float uniform(float a, float b);
    std::uint64_t state;
  };

  void _build();
  std::shared_ptr<ShaderMaterial> _protein(const char* tint, const char* rim, float jitter = 0.0f, float detail = 1.0f,
                                           float drift = 0.0f);
  static void _recede_protein(ShaderMaterial& material, float near, float sigma, float strength);
  Light* _omni(Node& parent, const std::string& label, const char* tint, float radius);
  Transform3D _put(const Batch& batch, int index, const Vec3& p, Vec3 size, float seed,
                   const Color& tint = Color(1, 1, 1, 1), const Basis& frame = Basis(), float flash = 0.0f);
  void _register(Node& node);

  void _build_track();
  void _pose_track(float seconds, float clock, int tile);
  void _place_dimer_half(int i, int half, float peel, float flash);
  void _pose_free_dimers(float seconds, float clock, const std::map<int, int>& captures);

  void _build_hero();
  void _raft_layout();
  void _pose_walk(float seconds, float step_seconds, float travel);
  void _pose_nucleotides(float phase, float progress, int primary);
  void _nucleotide(int index, const Vec3& point, float size, float spin, const Color& tint, float flash,
                   float split = 0.0f);

  void _build_highways();
  void _build_traffic();
  void _build_spindle();
  void _pose_traffic(float seconds, float phase);
  void _pose_dynein(int base, const Transform3D& path, float lift, float step, float fade, float seed,
                    const Color& tint, const Vec3& cargo);

  void _build_ocean();
  void _build_particles();
  void _build_atmosphere();
  void _build_cell_enclosure();
  void _pose_cell(float seconds);
  Basis _random_basis(Random& random) const;
  // Re-draws a blocked point at most MAX_REDRAWS times, keeping the last.
  Vec3 _clear_point(Random& random, Vec3 point, float distance, float r, bool approach);

  CathedralResources _resources;
  std::unique_ptr<Meshes> _meshes;
  SceneTree* _tree = nullptr;
  bool _available = false;
  bool _full_scene = false;
  float _tissue_time_offset = 0.0f;
  float _local_scale_floor = MIN_INSTANCE_SCALE;
  float _kinesin_scale_floor = MIN_INSTANCE_SCALE;
  float _tier_fade = 1.0f;
  int _redraw_caps = 0;
  bool _redraw_warned = false;
  std::map<const InstanceBatch*, long> _writes;

  std::vector<std::shared_ptr<ShaderMaterial>> _tier_surfaces;
  std::vector<std::shared_ptr<ShaderMaterial>> _thermal_surfaces;
  std::vector<Light*> _shaft_lights;
  std::vector<OmniRecord> _interior_lights;

  Node3D* _kinesin_stage = nullptr;
  Node3D* _kinesin_rig = nullptr;
  Node3D* _track_node = nullptr;
  Node3D* _background = nullptr;
  MeshInstance* _dome = nullptr;
  Light* _fill = nullptr;
  Batch _shaft_batch;

  // Track.
  Batch _track;
  std::vector<TrackRow> _track_rows;
  int _free_count = FREE_DIMERS;
  int _first_hidden = 0;
  int _last_settled = 0;
  Light* _gtp_light = nullptr;

  // Hero.
  std::array<Node3D*, 2> _feet{};
  std::array<std::shared_ptr<ShaderMaterial>, 2> _head_materials;
  Batch _linkers, _lipids, _rafts, _atp;
  Node3D* _cargo = nullptr;
  Light* _atp_light = nullptr;
  std::shared_ptr<ShaderMaterial> _lipid_material;
  float _raft_min_scale = 1.0f;

  // Traffic.
  std::vector<Vec3> _highways;
  Batch _highway_batch, _traffic;

  // Cell.
  std::array<Batch, 3> _bands;
  Batch _motes;
  std::array<Batch, 2> _particles;
  std::shared_ptr<ShaderMaterial> _ocean_material;
  std::shared_ptr<StandardMaterial> _mote_material;
  std::shared_ptr<ShaderMaterial> _plasma;
};

// The name hosts reach the cathedral by.
using Cathedral = MolecularCathedral;

}  // namespace orv::shell
