#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/mesh.h"

namespace orv {
class Material;
class MultiMesh;
class Node;
}  // namespace orv

namespace orv::shell {

// A batch of instances of one mesh: a full transform, a colour (the tint)
// and four custom numbers (seed, flash or event strength, 0, 0) each.
// `instance_poses` mirrors every transform when nothing can read them back
// from the renderer (the program runs without a display); it is empty
// otherwise.
struct InstanceBatch {
  std::shared_ptr<MultiMesh> multimesh;
  std::optional<std::vector<Transform3D>> instance_poses;
};
using Batch = std::shared_ptr<InstanceBatch>;

// The procedural protein geometry of the molecular scenes. Constructing a
// kit builds eight prototype meshes; the static operations make cluster
// surfaces, spiral points and domes and fill instance batches. All of it is
// deterministic: every random choice comes from a generator seeded here or
// by the caller. Every triangle (a, b, c) faces the side (c - a) x (b - a)
// points to, away from the mesh's origin.
class Meshes {
 public:
  static inline const Vec3 POCKET_DIR{0.42f, 0.24f, 0.87f};
  static inline const Vec3 HEAD_SCALE{0.22f, 0.155f, 0.145f};
  // Sharpness of the soft maximum over a globule's lobes.
  static constexpr float SMOOTH_MAX = 11.0f;
  // No instance axis is ever scaled below this, in metres.
  static constexpr float MIN_AXIS = 0.00201f;

  // Builds the eight prototypes in the order of the fields below.
  Meshes();

  std::shared_ptr<Mesh> tubulin_hero;
  std::shared_ptr<Mesh> tubulin_bg;
  std::shared_ptr<Mesh> kinesin_head;
  std::shared_ptr<Mesh> peptide_bead;
  std::shared_ptr<Mesh> protein_raft;
  std::shared_ptr<Mesh> cluster_hero;
  std::shared_ptr<Mesh> cluster_mid;
  std::shared_ptr<Mesh> cluster_far;
  // The unit vector of POCKET_DIR.
  Vec3 pocket_direction;
  // The ATP pocket of the kinesin head, in that mesh's own coordinates.
  Vec3 atp_pocket{0.0f};

  // A new atomic-cluster surface of 29 atoms on every call (equal arguments
  // give equal but separate meshes).
  static std::shared_ptr<Mesh> connolly_surface(int seed_value, int subdiv = 3, const Vec3& size = Vec3(1.0f));
  // The tower cluster of that prototype number: built on the first request
  // and the same mesh object for the rest of the process.
  static std::shared_ptr<Mesh> connolly_tower_surface(int prototype);
  // The i-th of `count` points spread evenly over the unit sphere, from
  // near the north pole (y = 1 - 1/count) to near the south pole.
  static Vec3 spiral_point(int i, int count);
  // A sphere of that radius, 112 radial segments and 56 rings.
  static std::shared_ptr<Mesh> plasma_dome(float radius);
  // An orthonormal basis whose y axis points along `axis` (+y for a zero axis).
  static Basis along(const Vec3& axis);

  // A new batch of `count` instances of `shape`, drawn by a new batch node
  // named `label`, added as the last child of `parent`, with `material`
  // overriding the mesh's own (null keeps them), an extra culling margin of
  // 2.0 and no shadows. The pose mirror is kept when the parent's tree runs
  // without a display, or when the parent is in no tree.
  static Batch instances(Node& parent, const std::string& label, std::shared_ptr<Mesh> shape,
                         std::shared_ptr<Material> material, int count);
  // Writes instance `index`: `frame` with its axes scaled by `size` (each
  // component raised to MIN_AXIS), at `p`; the tint as it is; custom data
  // (seed, flash, 0, 0). Returns the transform written.
  static Transform3D put(const Batch& data, int index, const Vec3& p, const Vec3& size, float seed_value,
                         const Color& tint = Color(1, 1, 1, 1), const Basis& frame = Basis(), float flash = 0.0f);
  // The instance's transform: the mirror when there is one, else the batch's.
  static Transform3D instance_pose(const Batch& data, int index);
  static void set_instance_pose(const Batch& data, int index, const Transform3D& pose);

  // ---- Steps, public for the tests of the shapes they make ------------------
  struct Sphere {
    std::vector<Vec3> directions;
    std::vector<std::uint32_t> triangles;
  };
  // The icosahedron subdivided `subdiv` times: 10 * 4^n + 2 unit directions
  // and 20 * 4^n triangles.
  static Sphere _icosphere(int subdiv);
  // Area-weighted unit normals; every triangle is rewound in place to face
  // away from the origin.
  static std::vector<Vec3> _accumulate_normals(const std::vector<Vec3>& points, std::vector<std::uint32_t>& triangles);
  // The lobed globule (writes `atp_pocket` with a pocket).
  std::shared_ptr<Mesh> _surface(int subdiv, int count, const Vec3& size, int seed, bool pocket = false,
                                 float relief = 1.0f);
  // The outer radial envelope of a union of spheres, seen from the origin.
  static std::shared_ptr<Mesh> _atomic_cluster_surface(int subdiv, const Vec3& size, const std::vector<Vec3>& centres,
                                                       const std::vector<float>& radii);
};

}  // namespace orv::shell
