#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/scene/node3d.h"

namespace orv {
class MultiMeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

// One stream of glyphs: it runs from `start` to `bend`, then spills from
// `bend` toward `end`. A fall has no run (start and bend coincide).
struct LoungeStream {
  Vec3 start{0.0f};
  Vec3 bend{0.0f};
  Vec3 end{0.0f};
  float pitch = 0.02f;   // glyph spacing and size (m)
  float energy = 1.0f;   // weight handed to the shader
  float seed = 0.0f;     // k / 4096, k in 1..4095
  int glyphs() const;
};

// The furniture groups, in the order they are built.
enum class LoungePiece { Console, CoffeeTable, Cabinet, Shelves, Curtains };
inline constexpr int LOUNGE_PIECES = 5;

// The whole layout: streams in creation order, the instance buffer (16
// floats a glyph: the transform as three rows of four, then run, drop,
// energy and index + seed) and the box around every start, bend and end,
// which starts at the frame's origin.
struct LoungeLayout {
  std::vector<LoungeStream> streams;
  std::array<int, LOUNGE_PIECES> streams_per_piece{};
  std::vector<float> buffer;
  int glyphs = 0;
  Aabb bounds;
};

// The lounge outlines: the recorded rehearsal room's TV console with what
// stands on it, the coffee table, a cabinet, a wall of shelves and two
// curtains redrawn as streams of code-rain glyphs that run along their
// surfaces and spill over their edges. The layout fits only that room.
//
// Lounge frame (metres, y up): origin on the floor at the couch, -z the way
// the couch faces, +x to a seated wearer's right. Built once when made; the
// animation lives in the shader, so it has no frame work.
class MatrixLounge : public Node3D {
 public:
  static constexpr std::uint32_t SEED = 47857;
  static constexpr int FLOATS_PER_GLYPH = 16;
  static constexpr float CONSOLE_TOP = 0.4f;
  // The coffee table's top centre: Fun Mode's advert table wave centres here.
  static constexpr Vec3 COFFEE_TABLE_TOP{-0.064f, 0.368f, -0.98f};
  static constexpr float BOUNDS_MARGIN = 0.1f;
  static constexpr const char* STREAM_SHADER = "showcase/matrix_streams.shader";
  static constexpr int INK_PRIORITY = 4;

  MatrixLounge();
  ~MatrixLounge() override;

  // The layout for a seed; the same seed gives the same layout.
  static LoungeLayout build(std::uint32_t seed = SEED);
  // The instance data of one stream's glyphs, appended to `out`.
  static void append_glyphs(const LoungeStream& stream, std::vector<float>& out);

  MultiMeshInstance* glyphs() const { return glyphs_; }
  const std::shared_ptr<ShaderMaterial>& ink() const { return ink_; }
  int stream_count() const { return stream_count_; }
  int glyph_count() const { return glyph_count_; }

 protected:
  void _ready() override;

 private:
  MultiMeshInstance* glyphs_ = nullptr;
  std::shared_ptr<ShaderMaterial> ink_;
  int stream_count_ = 0;
  int glyph_count_ = 0;
};

}  // namespace orv::shell
