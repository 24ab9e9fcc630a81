#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/math/rng.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"

namespace orv {
class Image;
class MeshInstance;
class MultiMesh;
class MultiMeshInstance;
class ShaderMaterial;
class Skeleton3D;
}  // namespace orv

namespace orv::shell {

// The glyph cloud that clothes the code-rain figure: small quads scattered
// once over the avatar's skinned surfaces in proportion to area, a fixed
// quota per mesh, and 64 wake glyphs shed by the hands, arms and the sides
// of the head when they move. Every particle is one instance of a single
// instanced quad drawn by the filament shader, which skins it on the GPU:
// the loom never moves a particle on the CPU. At weave time it records each
// particle's rest position (instance custom data), its four strongest bone
// influences and its normal (three texels of the float texture `bindings`);
// every tick it hands the shader the rig's skinning table and the ring of
// wake births.
//
// The guide reads `shell_count` on `ink()` (0: nothing sampled, it then
// draws its own ribbon) and writes the stream's `source`, `bend_a`, `bend_b`.
class GlyphLoom : public Node3D {
 public:
  static constexpr const char* SHADER = "showcase/waterfall/filaments";
  static constexpr const char* GLYPHS = "showcase/matrix_glyphs.png";
  static constexpr int ROW_WIDTH = 256;
  static constexpr int WAKE_CAPACITY = 64;
  // Entries of the skinning table (three 4-vectors each).
  static constexpr int MAX_BONES = 64;
  static constexpr std::uint64_t SEED = 71429;
  static constexpr int RENDER_PRIORITY = 5;

  struct Quota {
    std::string_view mesh;
    int count;
  };
  // Surface particles per mesh node name.
  static constexpr std::array<Quota, 6> QUOTAS = {{{"Head_Mesh", 1650},
                                                   {"Body_Mesh", 1450},
                                                   {"avaturn_look_0", 15600},
                                                   {"avaturn_hair_0", 3100},
                                                   {"avaturn_hair_1", 2850},
                                                   {"avaturn_shoes_0", 506}}};
  // The sum of the quotas.
  static constexpr int SURFACE_PARTICLES = 25156;
  static constexpr int INSTANCE_COUNT = SURFACE_PARTICLES + WAKE_CAPACITY;

  // The whole-number part of a particle's fourth custom value.
  enum class Kind { Head = 0, Outfit = 1, Hair = 2, Body = 3, Shoes = 8, Wake = 16 };

  // One point that sheds wake glyphs: a bone's pose applied to `offset`.
  struct Emitter {
    int bone = -1;
    Vec3 offset{0.0f};
    Vec3 previous{0.0f};
    double travel = 0.0;  // metres above the threshold speed since the last birth
  };

  GlyphLoom() : Node3D("GlyphLoom") {}

  // Once, from the figure's build, while the pieces still wear their
  // imported materials (the hair's transparency comes from them). `rig` has
  // at most 64 bones; `pieces` are the avatar's mesh nodes in tree order.
  // Needs the loom to be in the tree (the shader and glyphs are package
  // files). Ends with a reset.
  void weave(Skeleton3D& rig, const std::vector<MeshInstance*>& pieces);
  // Empties the wake ring and sends it.
  void reset();
  // Every frame after the figure's step: sheds the wake (clock `time`, s),
  // sends the skinning table, the face centre and the per-frame values.
  void tick(double time, float voice, float travel, const Vec3& destination);

  const std::shared_ptr<ShaderMaterial>& ink() const { return ink_; }
  // Null before weaving.
  MultiMeshInstance* view() const { return view_; }
  const std::shared_ptr<MultiMesh>& particles() const { return multimesh_; }
  // The bindings texture's pixels (768 x 99 RGBA floats once woven).
  const Image& bindings() const;
  int shell_count() const { return shell_count_; }
  const std::vector<Emitter>& emitters() const { return emitters_; }
  const std::vector<Vec4>& wake_births() const { return births_; }
  const std::vector<Vec4>& wake_velocities() const { return velocities_; }
  int wake_cursor() const { return cursor_; }
  // The skinning table as last sent (192 4-vectors).
  const std::vector<Vec4>& skinning_table() const { return table_; }

 private:
  struct Sampler;
  void collect_emitters();
  void sample_piece(const MeshInstance& piece, int quota, Image& bindings, std::vector<float>& buffer);
  void shed_wake(double time, const Transform3D& rig_world);
  void send_wake();
  void send_bones(const Transform3D& rig_world);

  Skeleton3D* rig_ = nullptr;
  Rng rng_{SEED};
  std::shared_ptr<ShaderMaterial> ink_;
  std::shared_ptr<MultiMesh> multimesh_;
  MultiMeshInstance* view_ = nullptr;
  std::vector<Transform3D> inverse_binds_;
  int shell_count_ = 0;
  std::vector<Emitter> emitters_;
  std::vector<Vec4> births_;
  std::vector<Vec4> velocities_;
  int cursor_ = 0;
  double last_sample_ = -1.0;
  bool has_last_sample_ = false;
  std::vector<Vec4> table_;
  int head_ = -1;
};

constexpr int quota_sum() {
  int n = 0;
  for (const GlyphLoom::Quota& q : GlyphLoom::QUOTAS) n += q.count;
  return n;
}
static_assert(quota_sum() == GlyphLoom::SURFACE_PARTICLES, "the quotas add up to the surface particles");

}  // namespace orv::shell
