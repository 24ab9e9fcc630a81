#pragma once

#include <array>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/creative_studio/dna_meshes.h"
#include "shell/showcase/creative_studio/molecular_meshes.h"

namespace orv {
class Light;
class MeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

// The DNA replication fork: a parental duplex wound around five nucleosomes
// runs free for its last 38 base pairs and is unzipped at the fork point
// (the origin of the fork's space), where two daughter duplexes leave. This
// node holds the fork's geometry (made by the constructor), its baked meshes,
// instance batches and lights (made once by `build`) and the stateless
// `pose` that animates them.
class DNA::Replisome : public Node3D {
 public:
  static constexpr float R_HELIX = 0.15f;
  static constexpr float BP_STEP = 0.062f;
  static constexpr float WRAPPED = 0.028f / BP_STEP;
  static constexpr float TURN_BP = 10.5f;
  static constexpr float BOND_GAP = 0.014f;
  static constexpr float HALF_LENGTH = 0.15f;
  static constexpr int PARENT_SITES = 974;
  static constexpr int FIXED_SITES = 970;
  static constexpr int WOUND_SITES = 936;
  static constexpr std::array<int, 2> DAUGHTER_SITES{56, 58};
  static constexpr float REACTION_RATE = 4.0f;
  static constexpr float PARKED_Y = -500.0f;
  static constexpr int DAUGHTER_HALVES = 228;
  static constexpr int MOVING_HALVES = DAUGHTER_HALVES + 2 * (PARENT_SITES - FIXED_SITES);
  static constexpr int DOMAINS = 126;
  static constexpr int DNTPS = 108;
  static constexpr int GLINTS = 7;
  static constexpr std::uint32_t MOLECULAR_LAYER = 1u << 18;
  static constexpr const char* LadderShader = "showcase/creative_studio/dna_ladder";
  static constexpr const char* GlobuleShader = "showcase/creative_studio/molecular_globule";

  // Which pair a site holds and which of its two halves is the purine.
  struct BaseId {
    int pair = 0;
    int purine_side = 0;
    bool operator==(const BaseId&) const = default;
  };

  Replisome();

  // Bakes the static duplex and the wires, makes the five batches and the
  // three lights under this node, once. Shaders come from the node's tree;
  // out of a tree the materials have none.
  void build(Meshes& meshes);
  bool built() const { return _built; }
  void set_tier_fade(float factor);
  // Poses every batch, light and the loop for time t (Algorithms of the
  // motion); keeps no state but the floor.
  void pose(float t, float scale_floor);
  // The parental landmarks moved by this node's own transform.
  [[nodiscard]] std::array<Vec3, 3> parental_landmarks() const { return parental_landmarks(transform()); }

  const Batch& bases() const { return _bases; }
  const Batch& phosphates() const { return _phosphates; }
  const Batch& domains() const { return _domains; }
  const Batch& dntps() const { return _dntps; }
  const Batch& glints() const { return _glints; }
  const std::array<Light*, 3>& pocket_lights() const { return _pocket_lights; }
  const std::vector<std::shared_ptr<ShaderMaterial>>& materials() const { return _materials; }
  const DNA::ArcTable& loop() const { return _loop; }
  float floor() const { return _floor; }
  // The backbone tangent at s, from points 0.001 to either side.
  [[nodiscard]] Vec3 _rail_tangent(int daughter, float s, int strand) const;
  // The point the pocket's next nucleotide is drawn into.
  [[nodiscard]] Vec3 _pocket(int pocket, float clock) const;
  // The five meshes the fork is made of, public for their tests.
  static DNA::Surface _half_bar();
  static DNA::Surface _bead_mesh();
  static DNA::Surface _nucleotide_mesh();
  static DNA::Surface _star_mesh();

  // The parental route from its entry to the fork point, and the two
  // daughter axes (0 upper, 1 lower).
  const ArcTable& parent() const { return _parent; }
  const ArcTable& daughter(int side) const { return _daughters[side]; }
  // Arc lengths along the parent where its eleven segments end: the entry,
  // then wrap, linker, wrap ... wrap, then the free duplex (the length).
  const std::vector<float>& segment_ends() const { return _segment_ends; }
  float exposed_start() const { return _exposed_start; }
  float parent_phase() const { return _parent_phase; }
  // The base-pair coordinate of every parental frame, 0 at the entry.
  const std::vector<float>& parent_q() const { return _parent_q; }

  // Arc length of base-pair coordinate q along the parent, clamped to it.
  [[nodiscard]] float _parent_distance(float q) const;
  // The inverse on the parent (daughter -1); s / step on a daughter.
  [[nodiscard]] float _base_coordinate(float s, int daughter) const;
  [[nodiscard]] float _daughter_step(int side) const;
  // Wound DNA is drawn small; the free duplex grows to full size over its
  // first 0.58 of length.
  [[nodiscard]] float _parent_scale(float s) const;
  // A backbone point in the fork's space; daughter -1 reads the parent.
  [[nodiscard]] Vec3 _rail_at(int daughter, float s, int strand) const;
  // The two backbone points of parental site 0 and their midpoint, moved by
  // the fork node's transform.
  [[nodiscard]] std::array<Vec3, 3> parental_landmarks(const Transform3D& node) const;

  static Vec3 _rail_point(const Transform3D& frame, float q, float phase, float scale, int strand);
  [[nodiscard]] static BaseId _base_id(int site);
  // The linear colour of the half on `side`; wound pairs are mixed most of
  // the way toward the cream or amber of their kind.
  [[nodiscard]] static Color _base_color(const BaseId& id, int side, bool wrapped);
  // The transform of the half pair on `side` between backbone points p0, p1:
  // its bar spans from its backbone toward the other, leaving the bond gap.
  [[nodiscard]] static Transform3D _half_pose(const Vec3& p0, const Vec3& p1, const Vec3& tangent, const BaseId& id,
                                              int side, float scale, float envelope, float floor);
  [[nodiscard]] static Vec3 _bond_seam(const Vec3& p0, const Vec3& p1, const BaseId& id);
  // The pulse a synthesis pocket gives on every capture: rises just before
  // each whole value of 4 t + phase, peaks at 1 there and decays.
  [[nodiscard]] static float _capture_pulse(float t, float phase);

 private:
  void _build_parent();
  void _build_daughters();
  void _bake_duplex(const DNA::Surface& bar, const DNA::Surface& bead);
  void _bake_rails(DNA::Surface& out, int daughter) const;
  void _build_wires_and_histones();
  void _add_lights();
  MeshInstance* _add_mesh(const DNA::Surface& surface, const std::string& label, std::shared_ptr<ShaderMaterial> m);
  // Writes through the floor, parking what is too small to see.
  void _put(const Batch& batch, int index, const Vec3& p, const Vec3& size, const Color& srgb_tint,
            const Basis& frame = Basis(), float event = 0.0f) const;
  void _domain(int index, const Vec3& p, const Vec3& size, const Color& srgb_tint, const Basis& frame) const;
  void _pose_ladder(float t);
  void _moving_pair(int slot, const std::array<Vec3, 2>& points, const Vec3& tangent, const BaseId& id,
                    float envelope, float pulse);
  void _pose_domains(float t, const Vec3& offset);
  void _pose_nucleotides(float t);
  void _pose_glints(float t);

  ArcTable _parent;
  std::vector<float> _parent_q;
  std::vector<float> _segment_ends;
  float _exposed_start = 0.0f;
  float _parent_phase = 0.0f;
  std::array<ArcTable, 2> _daughters;
  std::array<Basis, 5> _wrap_frames;
  ArcTable _loop;
  std::vector<Vec3> _dn_cloud;
  bool _built = false;
  float _floor = 0.00201f;
  Batch _bases, _phosphates, _domains, _dntps, _glints;
  // ladder, wire, moving, protein, nucleotide, glint
  std::vector<std::shared_ptr<ShaderMaterial>> _materials;
  std::array<Light*, 3> _pocket_lights{};
};

}  // namespace orv::shell
