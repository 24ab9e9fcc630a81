#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/creative_studio/dna_meshes.h"
#include "shell/showcase/creative_studio/molecular_meshes.h"

namespace orv {
class Environment;
class GeometryInstance;
class Mesh;
class MeshInstance;
class Node;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class LivingCell;
class MolecularCathedral;
class PortalGate;

// The 9.6-second logarithmic zoom from the tabletop cell to the molecular
// cathedral: magnification climbs from 1 to 2400 while the focus moves from
// the cell to 6.25 m ahead of the wearer. Its tiers are scaled by
// magnification over their native scale about the moving focus; it closes
// the cell's split, takes its spindle over, blends the camera's air and
// drives the cathedral, which it hands the view at the end.
class NuclearVoyage : public Node3D {
 public:
  static constexpr std::uint32_t STUDIO_LAYER = 1u << 17;
  static constexpr std::uint32_t MOLECULAR_LAYER = 1u << 18;
  static constexpr float TOTAL_SCALE = 2400.0f;
  static constexpr float LIPID_SCALE = 18.0f;
  static constexpr float SPINDLE_SCALE = 180.0f;
  static constexpr float VOYAGE_VR_SECONDS = 9.6f;
  static constexpr float ENTRY_RAMP = 1.5f;
  static constexpr float EXIT_RAMP = 2.4f;
  static constexpr float ARRIVAL_DEPTH = 6.25f;
  static constexpr float ARRIVAL_MOTOR_TIME = 5.6f;
  static constexpr const char* COBALT_LOW = "#0B1840";
  static constexpr const char* COBALT_HIGH = "#1C4472";
  static constexpr const char* COBALT_FOG = "#193C65";
  static constexpr const char* COBALT_AMBIENT = "#8FAFD4";
  static constexpr const char* LipidShader = "showcase/creative_studio/lipid_head";
  static constexpr const char* MembraneShader = "showcase/creative_studio/cell_membrane";
  static constexpr int TOWERS = 72;
  // Where the tower search gives up, parking the towers it did not place.
  static constexpr int MAX_TOWER_CANDIDATES = 2000;

  struct ScaleState {
    float magnification = 1.0f;
    float log_zoom = 0.0f;
    Vec3 offset{0.0f};
  };
  struct Tier {
    Node3D* root = nullptr;
    float native_scale = 1.0f;
  };

  NuclearVoyage();
  ~NuclearVoyage() override;

  // Set by the host before the voyage enters a tree.
  PortalGate* portal = nullptr;

  void begin(const Transform3D& view, LivingCell& cell, MolecularCathedral& cathedral,
             std::shared_ptr<Environment> study_air);
  // One frame of the dive. Without a running dive (before `begin`, after
  // the hand-off or `stop`) it returns the last state and changes nothing.
  ScaleState tick(float delta);
  void stop();
  bool running() const { return _cell != nullptr && _cathedral != nullptr; }

  [[nodiscard]] ScaleState state_at(float t) const;
  [[nodiscard]] Transform3D tier_transform(const ScaleState& state, float native_scale,
                                           const Vec3& focus_local = Vec3(0.0f)) const;
  [[nodiscard]] Basis spindle_basis_at(const ScaleState& state) const;
  [[nodiscard]] static float cruise_rate();
  [[nodiscard]] int active_draw_calls() const;

  // ---- The schedule's formulas, public for their tests ------------------------
  [[nodiscard]] static Transform3D _level_view(const Transform3D& view);
  [[nodiscard]] static float _ease(float u);
  [[nodiscard]] static float _ramp_integral(float u);
  [[nodiscard]] static float _integrated_cruise(float t, float entry, float exit, float duration = VOYAGE_VR_SECONDS);
  [[nodiscard]] static float _arrival_height(float y0);
  [[nodiscard]] static float _recenter(const Vec3& initial);
  [[nodiscard]] static Color _linear_blend(const Color& a, const Color& b, float t);

  // ---- The lipid bilayer tier and the cobalt backdrop -------------------------
  [[nodiscard]] static float _lip_fold(float u);
  // k golden angles, reduced to [0, 2 pi) in double precision: far out on
  // the spiral a float angle is too coarse for the normal's small steps.
  [[nodiscard]] static float _golden_turn(double k);
  [[nodiscard]] Vec3 _lip_point(float u, float angle, float opening = 1.0f) const;
  [[nodiscard]] Vec3 _lip_normal(float u, float angle) const;
  // The tower search gives up after `tower_cap` candidates.
  void _build_bilayer(int tower_cap = MAX_TOWER_CANDIDATES);
  [[nodiscard]] DNA::Surface _bilayer_mesh() const;
  [[nodiscard]] static DNA::Surface _tail_mesh();
  const std::vector<Batch>& lipid_batches() const { return _lipid_batches; }
  const std::vector<std::pair<Vec3, float>>& footprints() const { return _footprints; }
  // The candidate that placed the last tower, and how many were placed.
  int last_tower_candidate() const { return _last_tower_candidate; }
  int towers_placed() const { return _towers_placed; }
  MeshInstance* backdrop() const { return _backdrop; }
  const std::shared_ptr<ShaderMaterial>& backdrop_material() const { return _backdrop_material; }
  const std::shared_ptr<ShaderMaterial>& film_material() const { return _film_material; }
  const std::array<std::shared_ptr<ShaderMaterial>, 3>& lipid_materials() const { return _lipid_materials; }

  // ---- Rail riders: tubulin beads, motors and crosslinks ---------------------
  static constexpr int WALKER_LINK_BEADS = 4;
  static constexpr int DYNEIN_RING_BEADS = 6;
  struct RailLink {
    int ray_a = 0, ray_b = 0;
    float distance_a = 0.0f, distance_b = 0.0f;
  };
  [[nodiscard]] Vec3 _corridor_delta(const Vec3& c, float fraction, float opening) const;
  [[nodiscard]] Transform3D _rail_frame(int ray, float distance, float opening) const;
  void _pose_hero_beads(float opening);
  void _pose_walkers(float seconds, float opening);
  void _find_crosslinks();
  void _pose_crosslinks(float opening);
  static Transform3D _segment(const Batch& data, int index, const Vec3& a, const Vec3& b, float radius,
                              const Color& tint, float floor = 0.002f);
  const std::array<Batch, 2>& bead_batches() const { return _beads; }
  // Heads, ring domains, links.
  const std::array<Batch, 3>& walker_batches() const { return _walker_batches; }
  const Batch& crosslink_batch() const { return _crosslink_batch; }
  const std::vector<RailLink>& crosslinks() const { return _crosslinks; }
  // The arc distance along its ray where a motor's foot is bound, for the
  // last pose (motor w = 2 hero + species, foot 0 or 1).
  float foot_distance(int motor, int foot) const { return _foot_distances[2 * motor + foot]; }
  Vec3 _cargo_attachment{0.0f};

  // ---- Forest scenery: cargo, crowd, crescents and chromatin -------------------
  static inline const Vec3 CARGO_CENTER{3.55f, 2.55f, -3.15f};
  static constexpr float CARGO_RADIUS = 2.25f;
  static constexpr float MIN_INSTANCE_SCALE = 0.002f;
  static constexpr float CATHEDRAL_START = 240.0f;
  static constexpr float CATHEDRAL_FULL = 760.0f;
  static constexpr float CARGO_RETIRE_END = 580.0f;
  static constexpr float SPINDLE_RETIRE_END = 960.0f;
  static constexpr int CROWD_GROUPS = 4;
  static constexpr int CROWD_PER_GROUP = 384;
  // Rejection draws per globule before the last candidate is kept.
  static constexpr int CROWD_TRIES = 256;
  static constexpr int TETHER_SEGMENTS = 48;
  static constexpr int RIBBON_POINTS = 281;
  [[nodiscard]] static Vec3 _cargo_drift(float t);
  void _update_cargo(float seconds, float size, float presence, float walker_weight);
  // Rebuilds the parental DNA ribbon from the cathedral's fork; without a
  // fork (the legacy layout) the ribbon is left out.
  void _build_chromatin();
  // The crowd's rejection test: true where a globule of that size may sit.
  [[nodiscard]] static bool _crowd_accepts(const Vec3& p, float size);
  // Lays the crowd out again (its earlier batches are freed); a globule
  // whose `tries` draws are all rejected keeps the last one, with a warning
  // once per build.
  void _build_crowd(int tries = CROWD_TRIES);
  Node3D* cargo() const { return _cargo; }
  const Batch& cargo_beads() const { return _cargo_beads; }
  const Batch& cargo_domes() const { return _cargo_dome_batch; }
  const Batch& tether() const { return _tether; }
  const std::array<Batch, 4>& crowd() const { return _crowd; }
  // How many globules kept a rejected candidate because their draws ran out.
  int crowd_fallbacks() const { return _crowd_fallbacks; }
  Node3D* envelope() const { return _envelope; }
  MeshInstance* crescents() const { return _crescents; }
  MeshInstance* chromatin() const { return _chromatin; }
  // The ribbon's two strands, forest units, as last built.
  const std::array<std::vector<Vec3>, 2>& ribbon_strands() const { return _ribbon; }
  // vesicle skin, beads, domes, tether, crowd, crescents, chromatin
  std::array<std::shared_ptr<ShaderMaterial>, 7> scenery_materials() const {
    return {_cargo_skin, _cargo_heads, _cargo_domes, _braid_surface, _crowd_surface, _crescent_film, _chromatin_surface};
  }

  float _voyage_time = 0.0f;
  float _arrival_y = 0.0f;
  float _recenter_weight = 0.0f;
  bool _tilted = false;
  Vec3 _initial_offset{0.0f};
  Transform3D _viewer_anchor;
  Basis _cell_to_entry;
  Tier _lipid, _forest;
  Node3D* _spindle = nullptr;
  Node3D* _rail_details = nullptr;

 protected:
  void _ready() override;

 private:
  void _update(const ScaleState& state);
  void _update_air(float m);
  void _update_lipid(float m, float opening, float specimen);
  void _build_towers(int cap);
  void _build_study_occlusion();
  Batch _batch(Node& parent, const std::string& label, std::shared_ptr<Mesh> shape,
               std::shared_ptr<ShaderMaterial> material, int count);
  static void _bounds(const Batch& batch, float margin);
  void _build_rail_details();
  void _put_walker(int batch, int index, const Vec3& p, const Vec3& size, float phase, const Color& tint,
                   const Basis& basis = Basis());
  void _walker_link(int link, const Vec3& a, const Vec3& b, float radius, const Color& tint);
  void _update_rails(float m, float corridor, float retirement, const Vec3& key);
  void _build_cargo();
  void _build_crescents();
  void _update_scenery(float m, float retirement, float specimen);

  LivingCell* _cell = nullptr;
  MolecularCathedral* _cathedral = nullptr;
  std::shared_ptr<Environment> _study_air;
  Vec3 _entry_depth_correction{0.0f};
  std::array<Vec3, 2> _split_offsets{};
  Vec3 _cathedral_focus{0.0f};
  Color _study_low, _study_high;
  float _specimen_start = 0.0f;
  Basis _built_entry_basis;
  ScaleState _last;

  std::vector<Batch> _lipid_batches;
  std::vector<GeometryInstance*> _head_nodes, _tower_nodes;
  std::vector<std::pair<Vec3, float>> _footprints;
  std::array<std::shared_ptr<Mesh>, 4> _tower_prototypes;
  MeshInstance* _film = nullptr;
  std::shared_ptr<ShaderMaterial> _film_material;
  // heads, tails, towers
  std::array<std::shared_ptr<ShaderMaterial>, 3> _lipid_materials;
  int _last_tower_candidate = -1;
  int _towers_placed = 0;
  MeshInstance* _backdrop = nullptr;
  std::shared_ptr<ShaderMaterial> _hero_surface, _walker_surface;
  std::array<Batch, 2> _beads;
  std::array<Batch, 3> _walker_batches;
  Batch _crosslink_batch;
  std::vector<RailLink> _crosslinks;
  std::array<Aabb, 3> _walker_bounds{}, _walker_mesh_bounds{};
  std::array<float, 20> _foot_distances{};
  std::map<const InstanceBatch*, GeometryInstance*> _batch_nodes;
  std::unique_ptr<Meshes> _kit;
  Node3D* _cargo = nullptr;
  MeshInstance* _cargo_core = nullptr;
  Batch _cargo_beads, _cargo_dome_batch, _tether;
  std::array<Batch, 4> _crowd;
  int _crowd_fallbacks = 0;
  Node3D* _envelope = nullptr;
  MeshInstance* _crescents = nullptr;
  MeshInstance* _chromatin = nullptr;
  std::array<std::vector<Vec3>, 2> _ribbon;
  std::shared_ptr<ShaderMaterial> _cargo_skin, _cargo_heads, _cargo_domes, _braid_surface, _crowd_surface,
      _crescent_film, _chromatin_surface;
  std::shared_ptr<ShaderMaterial> _backdrop_material;
};

}  // namespace orv::shell
