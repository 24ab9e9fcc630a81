// The molecular mesh kit: icospheres, lobed globules and atomic clusters
// that face outward, repeatable builds, the tower cache, and instance
// batches whose poses read back with and without a display.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/os.h"
#include "engine/core/scene_tree.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/molecular_meshes.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Compares by the length of the difference, with the limit itself included, so an eps of 0 would
// still accept equal vectors.
bool near(const Vec3& a, const Vec3& b, float eps = 1e-6f) { return glm::length(a - b) <= eps; }

// Looks at the first surface only and returns a reference into the mesh. The mesh must outlive the
// use of that reference.
const SurfaceArrays& arrays_of(const Mesh& mesh) { return mesh.surface(0)->arrays; }

// Every triangle (a, b, c) faces the side (c - a) x (b - a) points to; from
// a star-shaped surface about the origin that side is away from the origin.
int inward_triangles(const Mesh& mesh) {
  const SurfaceArrays& s = arrays_of(mesh);
  int inward = 0;
  for (std::size_t t = 0; t < s.indices.size(); t += 3) {
    const Vec3& a = s.positions[s.indices[t]];
    const Vec3& b = s.positions[s.indices[t + 1]];
    const Vec3& c = s.positions[s.indices[t + 2]];
    // The sum of the corners is three times the centroid and serves as the outward direction; only
    // the sign matters. A triangle without area gives 0 and is counted as inward, so collapsed
    // triangles fail as well.
    if (glm::dot(glm::cross(c - a, b - a), a + b + c) <= 0.0f) ++inward;
  }
  return inward;
}

// In each row z is the reference axis made perpendicular to y, and x is y cross z. For +y the
// reference is +x, giving z = (1, 0, 0) and x = (0, 0, -1). An axis parallel to its reference
// would leave no perpendicular part, which is why two references are needed.
TEST(MolecularMeshes, AlongPutsYOnTheAxisWithTheFixedReferences) {
  struct Case {
    const char* what;
    Vec3 axis, x, y, z;
  };
  const Case cases[] = {
      {"the zero vector stands along +y", Vec3(0.0f), Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(1, 0, 0)},
      {"+y itself", Vec3(0, 1, 0), Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(1, 0, 0)},
      {"+x takes the y reference", Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(1, 0, 0), Vec3(0, 1, 0)},
      {"a long axis is normalised", Vec3(0, 0, 5), Vec3(-1, 0, 0), Vec3(0, 0, 1), Vec3(0, 1, 0)},
  };
  for (const Case& c : cases) {
    const Basis b = Meshes::along(c.axis);
    EXPECT_TRUE(near(b[0], c.x)) << c.what;
    EXPECT_TRUE(near(b[1], c.y)) << c.what;
    EXPECT_TRUE(near(b[2], c.z)) << c.what;
  }
  // Any axis gives a right-handed orthonormal basis.
  const Basis tilted = Meshes::along(Vec3(0.3f, -2.0f, 0.7f));
  EXPECT_TRUE(tilted.is_orthonormal(1e-5f));
  EXPECT_NEAR(tilted.determinant(), 1.0f, 1e-5f);
  EXPECT_TRUE(near(tilted[1], glm::normalize(Vec3(0.3f, -2.0f, 0.7f)), 1e-6f));
}

TEST(MolecularMeshes, SpiralPointsRunPoleToPoleOnTheUnitSphere) {
  // A single point has its height halfway between the poles, at 0, and no turn yet.
  EXPECT_TRUE(near(Meshes::spiral_point(0, 1), Vec3(1, 0, 0)));
  for (int count : {2, 7, 28, 216}) {
    // The points sit at the middle of equal slices of height, so the ends stay half a slice away
    // from the poles. With two points the heights are 0.5 and -0.5.
    EXPECT_NEAR(Meshes::spiral_point(0, count).y, 1.0f - 1.0f / count, 1e-6f) << count;
    EXPECT_NEAR(Meshes::spiral_point(count - 1, count).y, -1.0f + 1.0f / count, 1e-6f) << count;
    for (int i = 0; i < count; ++i) EXPECT_NEAR(glm::length(Meshes::spiral_point(i, count)), 1.0f, 1e-5f);
  }
  // The golden angle turns each point about y.
  const Vec3 p = Meshes::spiral_point(3, 10);
  // Point 3 has turned by 3 * 2.39996, about 7.2 radians. The remainder brings this to about
  // 0.917, into the same range of -pi to pi that atan2 returns.
  EXPECT_NEAR(std::atan2(p.z, p.x), std::remainder(3 * 2.39996323, 2 * M_PI), 1e-5);
}

TEST(MolecularMeshes, IcospheresHaveTheSubdividedCounts) {
  struct Case {
    int subdiv, directions, triangles;
  };
  // Each subdivision makes four triangles out of one, so level n has 20 * 4^n triangles and 10 *
  // 4^n + 2 directions. The direction counts hold only if neighbouring triangles share the new
  // point on their common edge; separate copies would give more.
  for (const Case& c : {Case{0, 12, 20}, Case{1, 42, 80}, Case{2, 162, 320}, Case{3, 642, 1280}}) {
    const Meshes::Sphere s = Meshes::_icosphere(c.subdiv);
    EXPECT_EQ(static_cast<int>(s.directions.size()), c.directions) << c.subdiv;
    // The triangles are a flat list of indices, three for each.
    EXPECT_EQ(static_cast<int>(s.triangles.size()), 3 * c.triangles) << c.subdiv;
    for (const Vec3& d : s.directions) EXPECT_NEAR(glm::length(d), 1.0f, 1e-5f);
  }
}

TEST(MolecularMeshes, NormalAccumulationRewindsInwardTrianglesOutward) {
  // Swapping two corners of a triangle reverses its winding. The step of 6 indices skips every
  // second triangle, so the input mixes both windings.
  Meshes::Sphere s = Meshes::_icosphere(1);
  // Flip every other triangle: accumulation must turn them back.
  for (std::size_t t = 0; t < s.triangles.size(); t += 6) std::swap(s.triangles[t + 1], s.triangles[t + 2]);
  // The triangle list is corrected in place while the normals are gathered, which is why the loop
  // below reads the same list again. Without that correction, opposite windings would partly
  // cancel in the sums.
  const std::vector<Vec3> normals = Meshes::_accumulate_normals(s.directions, s.triangles);
  for (std::size_t t = 0; t < s.triangles.size(); t += 3) {
    const Vec3& a = s.directions[s.triangles[t]];
    const Vec3& b = s.directions[s.triangles[t + 1]];
    const Vec3& c = s.directions[s.triangles[t + 2]];
    EXPECT_GT(glm::dot(glm::cross(c - a, b - a), a + b + c), 0.0f) << t / 3;
  }
  // On the unit sphere the area-weighted normal lies close to the direction.
  for (std::size_t i = 0; i < normals.size(); ++i) EXPECT_GT(glm::dot(normals[i], s.directions[i]), 0.99f) << i;
}

TEST(MolecularMeshes, EveryPrototypeHasItsLayoutAndFacesOutward) {
  // The table below refers to the kit's own mesh pointers, so the kit has to stay alive until the
  // loop is done.
  const Meshes kit;
  struct Case {
    const char* name;
    const std::shared_ptr<Mesh>& mesh;
    int vertices;
    // The lower bound for uv.x, which holds the vertex's shade and not a texture coordinate. The
    // first four prototypes stop at 0.32, the raft and the clusters at 0.25.
    float min_shade;
  };
  const Case cases[] = {
      {"tubulin_hero", kit.tubulin_hero, 162, 0.32f}, {"tubulin_bg", kit.tubulin_bg, 42, 0.32f},
      {"kinesin_head", kit.kinesin_head, 642, 0.32f}, {"peptide_bead", kit.peptide_bead, 42, 0.32f},
      {"protein_raft", kit.protein_raft, 642, 0.25f}, {"cluster_hero", kit.cluster_hero, 642, 0.25f},
      {"cluster_mid", kit.cluster_mid, 162, 0.25f},   {"cluster_far", kit.cluster_far, 42, 0.25f},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.mesh, nullptr) << c.name;
    ASSERT_EQ(c.mesh->surface_count(), 1) << c.name;
    const SurfaceArrays& s = arrays_of(*c.mesh);
    // The expected counts are those of an icosphere: 42, 162 and 642 vertices are levels 1, 2 and
    // 3. Shaping moves vertices but neither adds nor splits them.
    EXPECT_EQ(s.vertex_count(), c.vertices) << c.name;
    EXPECT_EQ(s.normals.size(), s.positions.size()) << c.name;
    EXPECT_EQ(s.uvs.size(), s.positions.size()) << c.name;
    EXPECT_TRUE(s.colors.empty()) << c.name;
    EXPECT_TRUE(s.uv2s.empty()) << c.name;
    EXPECT_EQ(inward_triangles(*c.mesh), 0) << c.name;
    for (int i = 0; i < s.vertex_count(); ++i) {
      EXPECT_NEAR(glm::length(s.normals[i]), 1.0f, 1e-4f) << c.name;
      EXPECT_GE(s.uvs[i].x, c.min_shade) << c.name;
      EXPECT_LE(s.uvs[i].x, 1.0f) << c.name;
      EXPECT_GE(s.uvs[i].y, 0.0f) << c.name;
      // The second channel excludes 1 itself, unlike the shade, which may reach it.
      EXPECT_LT(s.uvs[i].y, 1.0f) << c.name;
    }
  }
  // The sizes of the table bound the prototypes: the raft is narrow and tall.
  const Aabb raft = kit.protein_raft->aabb();
  EXPECT_GT(raft.size.y, raft.size.x);
  EXPECT_LT(raft.size.x, 0.5f);
}

TEST(MolecularMeshes, ShadingDarkensCreviceAndSeamsButNotEverything) {
  const Meshes kit;
  // The head's pocket is a crevice; the cluster has seams between atoms.
  for (const auto& mesh : {kit.kinesin_head, kit.cluster_hero}) {
    const SurfaceArrays& s = arrays_of(*mesh);
    float low = 1.0f, high = 0.0f;
    for (const Vec2& uv : s.uvs) {
      low = std::min(low, uv.x);
      high = std::max(high, uv.x);
    }
    // Both bounds are needed. The first fails if the shading has no dark places, the second if the
    // whole mesh is evenly dark.
    EXPECT_LT(low, 0.9f) << mesh->vertex_count();
    EXPECT_GT(high, low + 0.05f) << mesh->vertex_count();
  }
}

TEST(MolecularMeshes, TheKinesinPocketLiesAlongThePocketDirection) {
  const Meshes kit;
  EXPECT_TRUE(near(kit.pocket_direction, Vec3(0.4219f, 0.2411f, 0.8740f), 1e-4f));
  EXPECT_NEAR(glm::length(kit.pocket_direction), 1.0f, 1e-6f);
  // The pocket sits just outside the vertex that faces the pocket direction
  // most, which is inside the head's size.
  const SurfaceArrays& s = arrays_of(*kit.kinesin_head);
  // The head is built from the level 3 sphere with its vertices in the same order. An index found
  // among the sphere's directions can therefore be used to look up the head's position.
  const Meshes::Sphere sphere = Meshes::_icosphere(3);
  std::size_t best = 0;
  for (std::size_t i = 1; i < sphere.directions.size(); ++i)
    if (glm::dot(sphere.directions[i], kit.pocket_direction) > glm::dot(sphere.directions[best], kit.pocket_direction))
      best = i;
  // The pocket is that vertex pushed out by 0.024 along the pocket direction. Changing the
  // subdivision or the vertex order of the head breaks this match.
  EXPECT_TRUE(near(kit.atp_pocket, s.positions[best] + 0.024f * kit.pocket_direction, 1e-6f));
  EXPECT_GT(glm::dot(kit.atp_pocket, kit.pocket_direction), 0.05f);
}

// The arrays are compared exactly, without a tolerance. This holds only as long as a build depends
// on nothing but its fixed inputs; random state carried over from the first kit into the second
// would show here.
TEST(MolecularMeshes, TwoKitBuildsAreIdentical) {
  const Meshes a;
  const Meshes b;
  EXPECT_EQ(arrays_of(*a.tubulin_hero), arrays_of(*b.tubulin_hero));
  EXPECT_EQ(arrays_of(*a.tubulin_bg), arrays_of(*b.tubulin_bg));
  EXPECT_EQ(arrays_of(*a.kinesin_head), arrays_of(*b.kinesin_head));
  EXPECT_EQ(arrays_of(*a.peptide_bead), arrays_of(*b.peptide_bead));
  EXPECT_EQ(arrays_of(*a.protein_raft), arrays_of(*b.protein_raft));
  EXPECT_EQ(arrays_of(*a.cluster_hero), arrays_of(*b.cluster_hero));
  EXPECT_EQ(arrays_of(*a.cluster_mid), arrays_of(*b.cluster_mid));
  EXPECT_EQ(arrays_of(*a.cluster_far), arrays_of(*b.cluster_far));
  EXPECT_EQ(a.atp_pocket, b.atp_pocket);
  // Different seeds give different shapes.
  EXPECT_NE(arrays_of(*a.cluster_mid).positions, arrays_of(*Meshes::connolly_surface(3069, 2)).positions);
}

TEST(MolecularMeshes, TowersAreCachedWhileClustersAreMadeAnew) {
  const auto tower = Meshes::connolly_tower_surface(2);
  // The same argument gives the same object, so callers share one mesh, and a change made through
  // one of them reaches the others. The argument is the key: 1 gives a different tower.
  EXPECT_EQ(Meshes::connolly_tower_surface(2).get(), tower.get());
  EXPECT_NE(Meshes::connolly_tower_surface(1).get(), tower.get());
  EXPECT_EQ(inward_triangles(*tower), 0);
  EXPECT_EQ(arrays_of(*tower).vertex_count(), 642);
  // A tower of seven rows 0.105 apart is taller than it is wide.
  EXPECT_GT(tower->aabb().size.y, tower->aabb().size.x);

  const auto a = Meshes::connolly_surface(991, 2, Vec3(0.5f));
  const auto b = Meshes::connolly_surface(991, 2, Vec3(0.5f));
  // Both meshes are still held here, so different addresses really mean two objects. Their
  // contents are equal because the seed, the level and the size are.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(arrays_of(*a), arrays_of(*b));
}

TEST(MolecularMeshes, ThePlasmaDomeIsAFineRoundSphere) {
  // The argument is a radius, so 46 gives a height of 92. The vertex count is 58 * 113 = 6554.
  const auto dome = Meshes::plasma_dome(46.0f);
  // A sphere of r rings and n segments has r + 2 rows of n + 1 vertices.
  EXPECT_EQ(dome->vertex_count(), (56 + 2) * (112 + 1));
  // The poles are vertices, which allows a tight limit on the height. The width depends on how
  // close a row comes to the equator and gets a wider one.
  EXPECT_NEAR(dome->aabb().size.y, 92.0f, 1e-3f);
  // The equator of 112 segments reaches the radius at its vertices.
  EXPECT_NEAR(dome->aabb().size.x, 92.0f, 0.05f);
}

// The parameter says whether the tree runs headless, so the test body runs once with a display and
// once without.
class MolecularBatches : public ::testing::TestWithParam<bool> {};

TEST_P(MolecularBatches, PutRaisesAxesToTheFloorAndPosesReadBack) {
  const bool headless = GetParam();
  test::TempTree t;
  // This has to be set before the batch is made, because the batch already has or lacks its mirror
  // of poses when it is returned.
  t.tree().os().set_headless(headless);
  Node3D* parent = t.tree().root()->add_child(std::make_unique<Node3D>("Holder"));
  // An earlier child makes the position of the new node meaningful: the batch must be appended
  // after it, and it is looked up as the last child.
  parent->add_child(std::make_unique<Node3D>("Before"));
  auto material = std::make_shared<StandardMaterial>();
  const Batch batch = Meshes::instances(*parent, "Grains", Meshes::connolly_surface(1377, 1), material, 3);

  auto* node = dynamic_cast<MultiMeshInstance*>(parent->child(parent->child_count() - 1));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->name(), "Grains");
  EXPECT_EQ(node->multimesh(), batch->multimesh);
  EXPECT_EQ(node->material_override(), material);
  EXPECT_EQ(node->extra_cull_margin(), 2.0f);
  EXPECT_EQ(node->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(batch->multimesh->instance_count(), 3);
  EXPECT_TRUE(batch->multimesh->use_colors());
  EXPECT_TRUE(batch->multimesh->use_custom_data());
  // Only the headless batch keeps its own copy of the poses, and the copy starts with identity
  // transforms.
  EXPECT_EQ(batch->instance_poses.has_value(), headless);
  if (headless) {
    for (const Transform3D& pose : *batch->instance_poses) EXPECT_EQ(pose, Transform3D());
  }

  const Basis frame = Meshes::along(Vec3(1, 0, 0));
  // A size of zero on all axes, which would flatten the basis to nothing. Each axis is raised to
  // 0.00201 along the given frame, so the direction survives and the transform returned is the one
  // stored, not the one asked for.
  const Transform3D zero = Meshes::put(batch, 1, Vec3(1, 2, 3), Vec3(0.0f), 0.25f, Color(0.5f, 0.25f, 1, 1), frame, 0.7f);
  for (int axis = 0; axis < 3; ++axis) EXPECT_TRUE(near(zero.basis[axis], frame[axis] * 0.00201f, 1e-9f)) << axis;
  EXPECT_EQ(zero.origin, Vec3(1, 2, 3));
  EXPECT_TRUE(Meshes::instance_pose(batch, 1).is_equal_approx(zero, 1e-9f));
  EXPECT_EQ(batch->multimesh->instance_color(1), Color(0.5f, 0.25f, 1, 1));
  // The two loose numbers passed to put, 0.25 and 0.7, arrive in the first two channels; the other
  // two stay 0.
  EXPECT_EQ(batch->multimesh->instance_custom_data(1), Vec4(0.25f, 0.7f, 0.0f, 0.0f));

  // Sizes above the floor pass unchanged, axis by axis.
  const Transform3D mixed = Meshes::put(batch, 2, Vec3(0.0f), Vec3(0.001f, 0.5f, 0.003f), 1.0f);
  EXPECT_TRUE(near(mixed.basis.get_scale_abs(), Vec3(0.00201f, 0.5f, 0.003f), 1e-7f));
  EXPECT_TRUE(Meshes::instance_pose(batch, 2).is_equal_approx(mixed, 1e-9f));
  // The batch itself holds the pose too, whatever mirror there is.
  EXPECT_TRUE(batch->multimesh->instance_transform(2).is_equal_approx(mixed, 1e-6f));
}

// Names the two runs in the test output, which would otherwise carry just an index.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutDisplay, MolecularBatches, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Headless" : "Displayed"; });

// A node outside a tree cannot tell whether there is a display, so the batch takes the mirror, as
// it does in the headless case.
TEST(MolecularMeshes, ABatchOutsideATreeKeepsTheMirror) {
  Node3D holder;
  const Batch batch = Meshes::instances(holder, "Loose", Meshes::plasma_dome(1.0f), nullptr, 2);
  // Asserted and not merely expected, because the lines below read the optional directly.
  ASSERT_TRUE(batch->instance_poses.has_value());
  EXPECT_EQ(batch->instance_poses->size(), 2u);
  Transform3D pose(Basis::from_scale(Vec3(2.0f)), Vec3(0, -500, 0));
  // Writes a finished transform as it is, so the pose must read back exactly, from the mirror and
  // through the accessor.
  Meshes::set_instance_pose(batch, 0, pose);
  EXPECT_EQ((*batch->instance_poses)[0], pose);
  EXPECT_EQ(Meshes::instance_pose(batch, 0), pose);
  auto* node = dynamic_cast<MultiMeshInstance*>(holder.child(0));
  ASSERT_NE(node, nullptr);
  // A batch made without a material is allowed and leaves the override empty.
  EXPECT_EQ(node->material_override(), nullptr);
}

}  // namespace
}  // namespace orv::shell
