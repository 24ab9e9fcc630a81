#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/creative_studio/dna_meshes.h"

namespace orv {
class GeometryInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class PortalGate;

// The glowing tabletop cell of the creative studio: carried by one hand,
// carried and turned by two, split into two hemispheres that the hands can
// draw apart, and pulled far enough apart to ask for the dive. The second
// hemisphere is a shallow copy of the first that shares every mesh, batch
// and material; each half shows its own side of the cut through per-node
// clip parameters. Cell space: metres, origin at the cell's centre, y up.
class LivingCell : public Node3D {
 public:
  static constexpr float RADIUS = 0.218f;
  static inline const Vec3 SHELL_SHAPE{1.0f, 0.94f, 1.0f};
  static constexpr float GAP = 0.28f;
  static constexpr float SPLIT_SECONDS = 0.85f;
  static constexpr float PULL_DISTANCE = 0.76f;
  static constexpr float WHOLE_REACH = RADIUS + 0.045f;
  static constexpr float HALF_REACH = RADIUS + 0.07f;
  static constexpr float MAX_DRAW = 0.35f;
  static inline const Vec3 NUCLEAR_CENTER{-0.012f, 0.01f, 0.01f};
  static inline const Vec3 NUCLEAR_SHAPE{0.082f, 0.067f, 0.073f};
  static inline const Vec3 HERO_FOCUS{0.0f, 0.008f, -0.012f};
  enum Hand { LEFT = 0, RIGHT = 1 };

  LivingCell();

  // Set before the cell enters a tree: every material is registered with it.
  PortalGate* portal = nullptr;
  float split_progress = 0.0f;
  bool splitting = false;
  bool microscopic = false;
  Vec3 split_normal{1.0f, 0.0f, 0.0f};
  std::array<Node3D*, 2> halves{};

  Signal<> split_started;
  Signal<> microscopic_requested;

  void split_open();
  void enter_microscopic_world();
  void reset(const Vec3& rest);
  // Pinch points in world space, null for a hand that does not pinch.
  void update_grabs(const std::optional<Vec3>& left, const std::optional<Vec3>& right);
  void tick(float delta);
  void _sync_split();
  void set_immersion(float magnification, const Transform3D& entry_from_world = Transform3D(),
                     const Transform3D& cell_to_entry = Transform3D());
  void set_zoom_visibility(float factor);
  void close_split(const std::array<Vec3, 2>& offsets, float weight);
  void set_spindle_owner(bool desk);
  static Vec3 focus_local() { return HERO_FOCUS; }
  static Vec3 filament_point(float t);
  Vec3 filament_target() const;

  // ---- Read by the voyage and the tests --------------------------------------
  const std::array<Node3D*, 2>& _spindles() const { return _desk_spindles; }
  float _animation_time() const { return _time; }
  const std::vector<std::shared_ptr<ShaderMaterial>>& surfaces() const { return _surfaces; }
  const std::vector<GeometryInstance*>& parts(int half) const { return _parts[half]; }
  GeometryInstance* cut_face(int half) const { return _cut_faces[half]; }
  GeometryInstance* seam(int half) const { return _seams[half]; }
  const std::vector<GeometryInstance*>& details(int half) const { return _details[half]; }
  // The half a hand holds (-1 none) and whether it holds the whole cell.
  int held_half(int hand) const { return _hands[hand].half; }
  bool holds_whole(int hand) const { return _hands[hand].whole; }
  int clip_syncs() const { return _syncs; }
  const std::shared_ptr<ShaderMaterial>& cut_film() const { return _cut_film; }
  const std::array<std::shared_ptr<ShaderMaterial>, 2>& plasma() const { return _plasma; }

  // The cell's static tube sweep and curve helpers (its anatomy and the
  // voyage's scenery are swept with them): a tube of `sides` vertices a ring
  // along `points` (rotation-minimising frames), its radius going from
  // `start` to `end` and its colour from `tint` toward `tip_tint` (or `tint`
  // when that is fully transparent); texture (share of the length, k /
  // sides); open ends. Nothing for fewer than two distinct points.
  static void _sweep(DNA::Surface& out, const std::vector<Vec3>& points, float start, float end, int sides,
                     const Color& tint, const Color& tip_tint = Color(0, 0, 0, 0));
  // The steps + 1 points of the cubic Bezier a, b, c, d at u = i / steps.
  static std::vector<Vec3> _bezier(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int steps);
  // A point on a cradle curtain: `t` in [0, 1] along it, `s` the angle
  // around its folded elliptical section, bent about the cell's z axis.
  static Vec3 _curtain_point(float azimuth, float span, float t, float s);

 protected:
  void _ready() override;

 private:
  struct HandState {
    bool whole = false;
    std::optional<Vec3> sample;
    int half = -1;
    Vec3 offset{0.0f};
  };

  void _build();
  void _whole_grab(const std::array<std::optional<Vec3>, 2>& samples);
  void _split_grab(const std::array<std::optional<Vec3>, 2>& samples);
  void _assign(int hand, const Vec3& point);
  Vec3 _world_normal() const;

  std::array<std::vector<GeometryInstance*>, 2> _parts;
  std::array<GeometryInstance*, 2> _cut_faces{};
  std::array<GeometryInstance*, 2> _seams{};
  std::array<std::vector<GeometryInstance*>, 2> _details;
  std::vector<std::shared_ptr<ShaderMaterial>> _surfaces;
  float _time = 0.0f;
  Transform3D _synced_transform;
  std::array<Vec3, 2> _synced_halves{};
  int _syncs = 0;
  std::array<HandState, 2> _hands;
  Transform3D _grab_start;
  Vec3 _grab_axis{0.0f};
  Vec3 _grab_mid{0.0f};
  Vec3 _grab_sample{0.0f};
  std::array<std::shared_ptr<ShaderMaterial>, 2> _plasma;
  std::array<std::shared_ptr<ShaderMaterial>, 2> _halo;
  std::shared_ptr<ShaderMaterial> _nucleus, _cut_film, _filopodia;
  std::array<Node3D*, 2> _desk_spindles{};
};

}  // namespace orv::shell
