#pragma once

// The fenestrated ER ribbon the flight passes on its way to the nucleus: a
// double-membrane funnel about the macro z axis, nine seeded rows of 80S
// ribosomes on translocon footings, messenger threads joining neighbours
// into polysomes, and the exit site budding from its floor. Built in sheet
// units (thousandths of a macro unit; the node is scaled by 0.001).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/machines/er_exit.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"

namespace orv {
class Mesh;
class MultiMeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class Kit;

class FenestratedER : public Node3D {
 public:
  static constexpr const char* RIBOSOME = "ribosome_macro_6qzp";
  static constexpr int AROUND = 192;
  static constexpr int ACROSS = 80;
  static constexpr std::array<int, 2> EXIT{147, 10};
  static const std::array<Color, 3> STAIN;  // sRGB
  static constexpr float STEP = 0.222f;
  static constexpr std::array<float, 9> ROWS{0.06f, 0.148f, 0.245f, 0.35f, 0.46f, 0.575f, 0.71f, 0.86f, 0.956f};
  static constexpr std::uint64_t SEED = 21728;

  // A surface frame: the membrane point and its axes (y the outward normal).
  struct Frame {
    Vec3 origin;
    Basis axes;
  };

  // One ribosome as its row seated it.
  struct Seat {
    int row = 0;
    float a = 0.0f;
    Vec3 site;
    int level = 2;
    Transform3D pose;
    Color colour;  // linear stain, alpha the per-ribosome random number
  };
  struct Thread {
    int row = 0;
    Vec3 from, to;
    bool detailed = false;
    int chain = 0;  // threads in its polysome so far, this one included
  };

  // The rows' working state, made and dropped by one build: the generator,
  // the seated sites, the pose lists per detail level and the two builders.
  class Rows {
   public:
    explicit Rows(bool immersive, std::uint64_t seed = SEED);
    void row(int r);
    void thread(const Vec3& a, const Vec3& b, const Vec3& normal, const Vec3& across, int r, int chain);

    bool immersive;
    Rng rng;
    std::vector<Vec3> sites;
    std::vector<Seat> seats;
    std::vector<Thread> threads;
    std::array<std::vector<std::pair<Transform3D, Color>>, 3> poses;
    Sculpt footings, messages;
  };

  explicit FenestratedER(std::string name = "FenestratedER", const std::string& assets = default_assets());

  // The flight's asset folder in the package.
  static std::string default_assets();

  // A second call does nothing.
  void build(Kit& kit);
  // The same build in the order `build` runs it, a stage at a time, for a
  // host that spreads it over frames; empty when the sheet is built. The
  // stages hold the kit by reference and run once each, in order.
  std::vector<std::function<void()>> build_stages(Kit& kit);

  static Vec3 _center(float a, float u);
  static Vec3 _point(float a, float b);
  static Frame _sample(float a, float u);
  static std::vector<float> _angles(int steps, int center, bool immersive);
  // Whether a site falls, in x and z, where the exit site and the buds stand.
  static bool kept_out(const Vec3& site);
  static std::shared_ptr<Mesh> _membrane(const std::vector<Vec3>& sites, bool immersive);

  static std::shared_ptr<ShaderMaterial> material(int role, const std::string& package_dir);
  static MultiMeshInstance* batch(Node3D* parent, const std::string& label, std::shared_ptr<Mesh> mesh,
                                  std::shared_ptr<ShaderMaterial> material,
                                  const std::vector<std::pair<Transform3D, Color>>& poses);

  // The full-detail ribosome mesh (null when the asset is missing) and the
  // exit site, both made with the node.
  std::shared_ptr<Mesh> close;
  ExitSite* buds = nullptr;

  bool built() const { return built_; }
  bool immersive() const { return immersive_; }

 private:
  std::shared_ptr<ShaderMaterial> _draw(const std::string& label, std::shared_ptr<Mesh> mesh, int role);
  std::string package_dir() const;

  bool built_ = false;
  bool immersive_ = false;
  std::unique_ptr<ExitSite> exit_;
};

}  // namespace orv::shell
