#pragma once

#include <array>
#include <memory>

#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"

namespace orv {
class Environment;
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
};

}  // namespace orv::shell
