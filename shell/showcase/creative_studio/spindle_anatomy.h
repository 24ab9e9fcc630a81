#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "shell/showcase/creative_studio/dna_meshes.h"
#include "shell/showcase/creative_studio/molecular_meshes.h"

namespace orv {
class Mesh;
class Node;
class Node3D;
}  // namespace orv

namespace orv::shell {

class PortalGate;

// The one procedural mitotic spindle of the tabletop cell: two hubs and 112
// microtubule rays swept into two tube meshes, five of them picked as heroes
// for close-ups. It is built once per process and installed as small node
// trees that share its meshes and hub batches. Anatomy units: 180 to the
// metre, origin at FOCUS of the cell's frame.
//
// It also holds the geometry every stage of the zoom shares: the membrane
// ellipsoid, the aperture's rim and `resolve`, the easing on the logarithm
// of magnification the fades are timed with.
class Spindle {
 public:
  static constexpr float SCALE = 180.0f;
  static inline const Vec3 FOCUS{0.0f, 0.008f, -0.012f};
  static inline const Vec3 AXES{0.218f, 0.20492f, 0.218f};
  static constexpr float APERTURE_FOLD = 1.2f;
  static inline const std::array<Vec3, 2> HUBS{Vec3(-2.85f, -1.1f, -0.95f), Vec3(-2.15f, 1.7f, -2.4f)};
  static inline const std::array<Vec3, 2> HUB_AXES{Vec3(0.44f, 0.32f, 0.36f), Vec3(0.36f, 0.29f, 0.33f)};
  static constexpr double GOLDEN_ANGLE = 2.39996323;
  static constexpr float PITCH = 0.16f;
  static constexpr int STATIONS = 128;
  static constexpr int RAYS_PER_HUB = 56;
  // Where the candidate search of one hub gives up (the rays found are kept).
  static constexpr int MAX_CANDIDATES = 4096;
  static constexpr const char* RailShader = "showcase/creative_studio/microtubule_beaded";

  struct Ray {
    int id = 0;
    int hub_id = 0;
    std::vector<Vec3> points;  // STATIONS + 1, station 0 at the hub
    DNA::ArcTable arc;
    float radius = 0.0f;
    Color tint;
  };

  // What the search of each hub took, for the record.
  struct HubSearch {
    int accepted = 0;
    int last_candidate = -1;  // the candidate that gave the last ray accepted
    int rejected = 0;
    bool capped = false;
  };

  // The specimen: built on the first call, kept for the rest of the run.
  static const Spindle& shared();

  const std::vector<Ray>& rays() const { return rays_; }
  const std::vector<int>& heroes() const { return heroes_; }
  const std::vector<float>& spans() const { return spans_; }
  // Primary (0) and peripheral (1) rails.
  const std::shared_ptr<Mesh>& rail(int group) const { return rails_[group]; }
  const Batch& cores() const { return cores_; }
  const Batch& mantles() const { return mantles_; }
  const std::array<HubSearch, 2>& searches() const { return searches_; }

  // The larger t at which origin + t direction lies on the ellipsoid of
  // semi-axes `axes` about the coordinate origin (a miss takes the root of 0).
  static float ellipsoid_exit(const Vec3& origin, const Vec3& direction, const Vec3& axes);
  // The polar angle of the aperture's rim at azimuth `az`: within
  // [0.327, 0.37] rad, 2 pi periodic.
  static float aperture_edge(float az);
  // Q(u) = u^3 (10 - 15u + 6u^2) of x's place between from and to, clamped.
  static float quintic(float from, float to, float x);
  // quintic on the logarithms: 0 up to `from`, 1 from `to`, 0.5 at the
  // geometric mean.
  static float resolve(float from, float to, float magnification);

  // The unit direction a hub's candidate is aimed along.
  static Vec3 _direction(int hub_id, int candidate);
  // The ray of that candidate, or no points when it crosses the corridor
  // around the z axis.
  static std::vector<Vec3> _route(int hub_id, int candidate);
  // The clearance a candidate's ray keeps from the z axis, from its direction's z.
  static float clearance(float z);

  // Offers candidates 0, 1, 2 ... to `take` until `wanted` were taken; stops
  // with one warning at `cap` candidates, keeping what was taken.
  static HubSearch search(int wanted, int cap, const std::function<bool(int)>& take);
  // Sweeps one ray into `builder` as `rings` rings of `sides` + 1 vertices
  // (the seam repeated) starting at vertex `base`; returns the next base.
  static std::uint32_t _sweep_rail(SurfaceArrays& builder, const Ray& ray, std::uint32_t base, int rings, int sides);

  // Adds a "PermanentSpindle" tree under `parent` (two rail meshes, two hub
  // batches, each with a new rail material, registered with `portal` when
  // given) and returns its root, at the identity.
  static Node3D* install(Node& parent, PortalGate* portal = nullptr);
  // Writes the shader values of one installed spindle for magnification `m`.
  static void pose(Node& spindle, float magnification, const Basis& entry_basis, float opening,
                   const Vec3& key = Vec3(-0.48f, 0.7f, 0.52f), float retirement = 0.0f);
  // The surfaces of every visible mesh or batch node under `root`.
  static int visible_surfaces(const Node& root);

 private:
  Spindle();
  void build_rays();
  void _select_heroes();
  void _build_hubs();

  std::vector<Ray> rays_;
  std::vector<int> heroes_;
  std::vector<float> spans_;
  std::array<std::shared_ptr<Mesh>, 2> rails_;
  Batch cores_;
  Batch mantles_;
  std::array<HubSearch, 2> searches_;
};

}  // namespace orv::shell
