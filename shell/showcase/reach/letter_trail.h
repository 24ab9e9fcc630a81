#pragma once

#include <array>
#include <memory>

#include "engine/math/rng.h"
#include "engine/scene/mesh_instance.h"

namespace orv {
class MultiMesh;
class ShaderMaterial;
class Texture;
}  // namespace orv

namespace orv::shell {

// The glyphs a hand sprays on the portal plane where its fingers pass
// through it: a ring of 96 short-lived quads, fed per lane (five tips and
// the palm) as the lane crosses, with a budget that caps how many can be
// born within one lifetime so the ring never overwrites a living glyph.
// The node sits on the gate (glyph positions are gate coordinates).
class LetterTrail : public MultiMeshInstance {
 public:
  static constexpr int CAPACITY = 96;
  static constexpr double LIFETIME = 0.34;   // seconds
  static constexpr float SPACING = 0.008f;   // metres between a lane's samples
  static constexpr double BURST = 18.0;      // the budget's cap and start
  static constexpr double REFILL = (CAPACITY - BURST) / LIFETIME;  // glyphs per second
  static constexpr int LANES = 6;
  static constexpr std::uint64_t SEED = 9273;
  static constexpr const char* SHADER = "showcase/reach/contact";
  static constexpr int RENDER_PRIORITY = -8;

  // `side` 0 left, 1 right; the glyph sheet may be null.
  LetterTrail(std::shared_ptr<Texture> glyph_sheet, int side);

  // Forgets every lane and retires the pool.
  void clear();
  // Moves the clock, refills the budget, follows the gate and retires the
  // pool once its last glyph is spent.
  void advance(double delta, const Transform3D& gate, const Transform3D& gate_inverse, float opening);
  // One lane's crossing this frame: `hit` in gate coordinates (infinite for
  // none) and the lane's depth beyond the plane.
  void sample(int lane, const Vec3& hit, float depth);

  double budget() const { return budget_; }
  double time() const { return time_; }
  int next_slot() const { return next_slot_; }
  int visible_count() const;
  const std::shared_ptr<ShaderMaterial>& material() const { return material_; }

 protected:
  void _enter_tree() override;

 private:
  void retire();

  std::shared_ptr<Texture> glyph_sheet_;
  std::shared_ptr<MultiMesh> pool_;
  std::shared_ptr<ShaderMaterial> material_;
  Rng rng_;
  double budget_ = BURST;
  double time_ = 0.0;
  double last_birth_ = -LIFETIME;
  int next_slot_ = 0;
  std::array<Vec3, LANES> previous_;
};

}  // namespace orv::shell
