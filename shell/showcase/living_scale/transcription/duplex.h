#pragma once

// The duplex the polymerase reads in the transcription interlude: every
// atom of 285 base pairs, the transcript and the incoming nucleotides is a
// fixed site of one instanced batch; what moves is a table of one frame per
// nucleotide, rewritten each frame and read by the sites shader.
#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/scalar.h"
#include "engine/math/transform.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

class TranscriptionDuplex : public Node3D {
 public:
  static constexpr double RISE = 3.72;
  static constexpr double TURN = kTau / 10.5;
  static constexpr int START = -142, END = 142, LENGTH = 285;
  static constexpr int RNA_LAST = 3, RNA_ROWS_LAST = 10;
  static inline const Vec3 OP1{-0.391f, -10.955f, 0.752f};
  static constexpr double HOLD_TIME = (608.0 - 528.0) / 24.0;
  static constexpr int ROWS = 3 * LENGTH;
  static constexpr const char* SITES_SHADER = "showcase/living_scale/transcription/sites";
  static constexpr const char* DENSITY_SHADER = "showcase/living_scale/transcription/density";
  // [side][P, OP, other O, C, H], sRGB.
  static const std::array<std::array<std::uint32_t, 5>, 3> PIGMENTS;
  static const std::array<std::uint32_t, 4> LETTERS;

  // One instance of the batch: local position in Å, linear tint, type
  // (row, radius, kind with template row, tag).
  struct Site {
    Vec3 position{0.0f};
    Color tint;
    Vec4 type{0.0f};
  };

  TranscriptionDuplex() : Node3D("TheReader") {}

  void build();
  static Vec3 axis(double x);
  // Reading progress in base pairs at interlude seconds t.
  static double travel(double t);
  static int base_code(int side, int j);
  static int row(int side, int j) { return LENGTH * side + j - START; }
  // Every site in build order; fills `contacts` (8 x 512) from the first
  // nucleotide of each template when given.
  static std::vector<Site> sites(Image* contacts);

  Vec3 sway(double x) const;
  double twist(double s, double x, double t, double travelled) const;
  Basis spine_basis(double s) const;
  Transform3D spine(double s) const;
  // Every nucleotide's frame into the table.
  void feed();
  void sample(double f, double t, double light, double resolve, double hush, double shot);

  double advance = 0.0;
  Image frame_table;
  Image contact_templates;
  std::shared_ptr<Texture2D> frames;
  std::shared_ptr<ShaderMaterial> sites_material;
  std::shared_ptr<ShaderMaterial> mist_material;
  MultiMeshInstance* _atoms = nullptr;
  Node3D* _penumbra = nullptr;
  MultiMeshInstance* _duplex_mist = nullptr;
  MultiMeshInstance* _oxygen_mist = nullptr;
  double _tau = 0.0, _hold = 0.0, _natural = 0.0, _quiet = 0.0;
  const double _held = travel(HOLD_TIME);

 private:
  void write_row(int r, const Basis& b, const Vec3& origin, double s, double open, int side, double size);
};

}  // namespace orv::shell
