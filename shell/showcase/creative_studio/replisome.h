#pragma once

#include <array>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "shell/showcase/creative_studio/dna_meshes.h"

namespace orv::shell {

// The DNA replication fork: a parental duplex wound around five nucleosomes
// runs free for its last 38 base pairs and is unzipped at the fork point
// (the origin of the fork's space), where two daughter duplexes leave. This
// part holds the fork's geometry and the pure functions its motion is made
// of; everything is built once by the constructor and read afterwards.
class DNA::Replisome {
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

  // Which pair a site holds and which of its two halves is the purine.
  struct BaseId {
    int pair = 0;
    int purine_side = 0;
    bool operator==(const BaseId&) const = default;
  };

  Replisome();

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

  ArcTable _parent;
  std::vector<float> _parent_q;
  std::vector<float> _segment_ends;
  float _exposed_start = 0.0f;
  float _parent_phase = 0.0f;
  std::array<ArcTable, 2> _daughters;
};

}  // namespace orv::shell
