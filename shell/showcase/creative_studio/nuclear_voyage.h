#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  std::shared_ptr<ShaderMaterial> _backdrop_material;
};

}  // namespace orv::shell
