#pragma once

// The loose cytosol the camera crosses between the cortex and the nucleus:
// fourteen twisted actin bundles, a free crowd of five protein species and
// a soluble mist, laid out once from constant tables and one seeded
// generator and kept clear of the camera path. No per-frame work: motion
// belongs to the two shaders. Local units are thousandths of a macro unit.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"

namespace orv {
class Mesh;
class MultiMeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class Kit;
class LivingJourney;
class Sculpt;

class Cytosol : public Node3D {
 public:
  static constexpr std::uint64_t SEED = 219455;
  static const Vec3 SHAFT;
  static const Vec3 RAY;
  static const std::array<Color, 3> FIBERS;  // sRGB
  struct Bundle {
    Vec3 centre, direction;
    float span;
    int fibres;
    float arch;
    int stain;
    float lead_in;
  };
  static const std::array<Bundle, 14> THREADS;
  static const std::array<const char*, 5> SPECIES;
  static const std::array<Color, 5> TINTS;  // sRGB
  static constexpr std::array<float, 5> SIZE{5.9f, 5.2f, 3.72f, 2.45f, 1.52f};
  static constexpr const char* RIBOSOME = "ribosome_macro_6qzp";
  static constexpr int DEPTH_FIRST = 350;
  static constexpr int DEPTH_LAST = 960;
  static constexpr int EYES = DEPTH_LAST - DEPTH_FIRST + 1;

  // One protein of the crowd as it was drawn.
  struct Solid {
    Vec3 position;
    Vec3 axis;
    float angle = 0.0f;
    float size = 0.0f;
    Color tint;  // linear
    float random = 0.0f;
  };
  struct Mote {
    Vec3 position;
    float half_size = 0.0f;
    Vec4 custom;  // three random values and the strength
  };
  // One fibre of a bundle as `_screen` judged it.
  struct Fibre {
    int row = 0, index = 0;
    int first_step = 0, last_step = 0;
    float gap = 0.0f;
    bool drawn = false;
    int points = 0;  // per strand
  };

  // The layout's working state, made and dropped by one build.
  class Layout {
   public:
    explicit Layout(bool immersive, std::uint64_t seed = SEED);

    // The camera where it crosses each whole depth on its way down.
    void path(const LivingJourney& journey);
    float _distance(const Vec3& p) const;
    void _screen(int row, Sculpt& bundles);
    // False when the point is rejected (it then draws nothing).
    bool _scatter(const Vec3& p, bool crowd);
    void _bank(const Vec3& centre, const Vec3& deviation, int count, bool crowd);
    // Every cluster, the loose mist and the shaft, in their order.
    void scatter_all();

    bool immersive;
    Rng rng;
    std::vector<Vec3> eyes;
    std::array<std::vector<Solid>, 5> solids;
    std::vector<Mote> mist;
    std::vector<Fibre> fibres;
    int mist_candidates = 0;

   private:
    Vec3 normal3();
    float uniform(float a, float b) { return static_cast<float>(rng.randf_range(a, b)); }
  };

  explicit Cytosol(std::string name = "Cytosol") : Node3D(std::move(name)) {}

  // A second call does nothing. Without `ribosome` both ribosome batches
  // are left out.
  void build(Kit& kit, const LivingJourney& journey, std::shared_ptr<Mesh> ribosome);
  // The same build in stages, in the order `build` runs them, for a host
  // that spreads it over frames; `kit` and `journey` must outlive them.
  std::vector<std::function<void()>> build_stages(Kit& kit, const LivingJourney& journey,
                                                  std::shared_ptr<Mesh> ribosome);

  // Whether a crowd ribosome passes close enough to the camera to be drawn finely.
  static bool passing(const Layout& layout, const Vec3& p);
  // The instances a batch of n draws: all, or in the headset a prefix.
  static int drawn(int n, bool immersive);

  // Whether a fibre whose closest approach to the path is `gap` is drawn.
  static bool keeps_fibre(float gap, int index, bool immersive);

  // An instanced child holding every instance in order (even none), with
  // the headset's prefix drawn.
  MultiMeshInstance* _batch(const std::string& label, std::shared_ptr<Mesh> mesh, const std::string& shader,
                            const std::vector<std::pair<Transform3D, Vec4>>& instances);

  bool built() const { return built_; }
  bool immersive() const { return immersive_; }

 private:
  std::shared_ptr<ShaderMaterial> material(const std::string& shader) const;

  bool built_ = false;
  bool immersive_ = false;
};

}  // namespace orv::shell
