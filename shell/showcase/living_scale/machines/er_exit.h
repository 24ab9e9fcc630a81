#pragma once

// The ER exit site of the fenestrated sheet: a coated carrier budding from
// the sheet on a membrane neck that snaps at a fixed authored second, two
// fixed buds and ten coated carriers drifting nearby. Lengths are sheet
// units; the node inherits the sheet's scale.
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
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"

namespace orv {
class Mesh;
class MeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class ExitSite : public Node3D {
 public:
  static constexpr float RADIUS = 9.0f;
  static constexpr float SKIN = 7.18f;
  static constexpr float HEIGHT = 11.3f;
  static constexpr float RELEASE = 16.19f;
  static constexpr std::uint64_t SEED = 19732;
  // Attached coats stop here, where they sit on the neck.
  static constexpr float FLOOR = -7.0f;
  static const Vec3 DRIFT;
  // Rest centre (x, y, z) and radius of each drifting carrier.
  static const std::array<Vec4, 10> DRIFTERS;

  // One carrier mesh: lumpy coat domains, bent bridges and the lipid
  // vesicle inside. UV.x shades, UV.y is 1 on coat protein, 0 on lipid.
  class Coat : public Sculpt {
   public:
    Coat(int level, bool immersive);

    void domain(const Vec3& p, const Basis& frame, const Vec3& radii, const Color& dye, float ao);
    void bridge(const Vec3& a, const Vec3& b, float phase);
    // A bridge's rings and the sides of each.
    int bridge_steps() const { return detailed ? (live ? 10 : 16) : (live ? 3 : 5); }
    int bridge_sides() const { return detailed ? (live ? 7 : 10) : (live ? 4 : 5); }
    // Room for the bridges and domains a shell of `level` on `base` can
    // hold, made while the builder is empty: the coat's builder growing
    // past a doubling copies all it holds, several milliseconds in one stage.
    void reserve_for(const FrameMath::Icosphere& base, int level);
    // After the coat: it darkens under the bridges' centre lines.
    void lipid();
    // The lipid's sphere, points and shade: pure, for a worker to make once
    // the bridges are laid.
    struct LipidShade {
      FrameMath::Icosphere ico;
      std::vector<Vec3> points;
      std::vector<float> shadows;
    };
    static LipidShade lipid_shade(bool detailed, bool live, const std::vector<Vec3>& edges);
    void lipid(const LipidShade& shade);
    // The shaded lipid into a builder whose next vertex is `first`, as
    // `lipid` adds it (for a worker holding the coat's builder).
    static void lipid_into(MeshBuilder& st, int first, const LipidShade& shade);

    FrameMath::Icosphere icosphere;
    bool detailed = false;
    bool live = false;
    std::vector<Vec3> edges;
  };

  // Everything `animate` sets, as a function of its two clocks alone.
  struct Pose {
    Vec3 carrier;           // position
    Vec3 carrier_rotation;  // Euler
    Vec2 waist;             // neck width, the membrane's share of the neck
    Vec3 throat;            // width, the neck's upper end, carrier height
    bool neck_visible = true;
    std::vector<Vec3> drifters, drifter_rotations;
  };

  explicit ExitSite(std::string name = "ExitSite") : Node3D(std::move(name)) {}

  // A second call does nothing: the nodes and the draws stay as built.
  void build(const Vec3& origin, std::shared_ptr<ShaderMaterial> skin, bool immersive);
  // The same build in stages, in order, for a host that spreads it over
  // frames: the carrier's shell, the neck with the small transports' shell,
  // the close transports' shell (each in SHELL_STAGES), then the transports.
  // The site counts as built once the last has run; empty when a build has
  // begun.
  std::vector<std::function<void()>> build_stages(const Vec3& origin, std::shared_ptr<ShaderMaterial> skin,
                                                  bool immersive);
  // `_shell_stages` makes this many; the site's build, three shells of them
  // and the transports.
  // The coat's domains are its heaviest part: a shell lays them in this many
  // stages, and the lattice's bridges (with domains of their own) in these.
  static constexpr int DOMAIN_PARTS = 4;
  static constexpr int BRIDGE_PARTS = 2;
  static constexpr int SHELL_STAGES = 2 + BRIDGE_PARTS + DOMAIN_PARTS;
  static constexpr int BUILD_STAGES = 3 * SHELL_STAGES + 1;
  void sprout(const Vec3& base, float radius, float gain);
  void animate(float t, float elapsed);
  Pose pose(float t, float elapsed) const;

  // Where a shell put its coat: the 30 lattice points in order of
  // creation, each bridge's ends and the lattice points carrying domains.
  struct Layout {
    std::vector<Vec3> lattice;
    std::vector<std::pair<Vec3, Vec3>> bridges;
    std::vector<Vec3> domains;
  };
  // One carrier mesh, drawing from the site's generator; attached coats
  // leave out everything below FLOOR.
  std::shared_ptr<Mesh> _shell(int level, bool attached, Layout* layout = nullptr);
  // `_shell` in SHELL_STAGES stages, run in order: the lattice and bridges in
  // BRIDGE_PARTS parts, the domains in DOMAIN_PARTS parts, the vesicle, the mesh,
  // which the last puts in `made`.
  std::vector<std::function<void()>> _shell_stages(int level, bool attached,
                                                   std::shared_ptr<std::shared_ptr<Mesh>> made,
                                                   Layout* layout = nullptr);
  static std::shared_ptr<Mesh> _throat();

  bool built() const { return built_; }
  MeshInstance* carrier() const { return carrier_; }
  MeshInstance* neck() const { return neck_; }
  const std::vector<MeshInstance*>& transports() const { return transports_; }
  const std::vector<MeshInstance*>& buds() const { return buds_; }
  Rng& rng() { return rng_; }

 private:
  struct Drifter {
    MeshInstance* node;
    Vec3 rest;
    float phase;
    float scale;
  };
  MeshInstance* _add(const std::string& label, std::shared_ptr<Mesh> mesh, const Vec3& p, float radius, float gain);

  bool built_ = false;
  bool begun_ = false;
  bool immersive_ = false;
  Vec3 origin_;
  std::shared_ptr<ShaderMaterial> skin_;
  MeshInstance* carrier_ = nullptr;
  MeshInstance* neck_ = nullptr;
  std::vector<MeshInstance*> transports_, buds_;
  std::vector<Drifter> drifters_;
  Rng rng_{SEED};
};

}  // namespace orv::shell
