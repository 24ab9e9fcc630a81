// Skinned meshes follow their skeleton's final pose; blend shapes weigh per
// instance.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"

using namespace orv;

namespace {

// A two-bone arm along +x ("Upper" at the origin, "Lower" 1 m out) and a
// mesh bound to it in its rest pose: a tip vertex on the lower bone, one
// half and half at 1.5 m, one on the upper bone.
struct Arm {
  SceneTree tree{std::make_unique<ManualClock>()};
  Skeleton3D* skeleton = tree.root()->make_child<Skeleton3D>("Skeleton3D");
  MeshInstance* mesh = nullptr;
  int upper = -1, lower = -1;

  Arm() {
    upper = skeleton->add_bone("Upper");
    lower = skeleton->add_bone("Lower");
    EXPECT_EQ(skeleton->set_bone_parent(lower, upper), Error::Ok);
    skeleton->set_bone_rest(lower, Transform3D::from_origin(Vec3(1, 0, 0)));
    skeleton->reset_bone_poses();
    SurfaceArrays a;
    a.positions = {Vec3(2, 0, 0), Vec3(1.5f, 0, 0), Vec3(0.5f, 0, 0)};
    a.bones = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    a.weights = {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0};
    auto m = std::make_shared<Mesh>();
    EXPECT_EQ(m->add_blend_shape("reach"), Error::Ok);
    a.blend_shapes.resize(1);
    a.blend_shapes[0].positions = {Vec3(0, 0, 0.5f), Vec3(0), Vec3(0)};
    EXPECT_EQ(m->try_add_surface(PrimitiveType::Triangles, std::move(a)), Error::Ok);
    mesh = skeleton->make_child<MeshInstance>(m, "Arm");
    // Bind poses: the inverse of each bone's global rest.
    auto skin = std::make_shared<Skin>();
    skin->add_bind(upper, "Upper", skeleton->bone_global_rest(upper).affine_inverse());
    skin->add_bind(lower, "Lower", skeleton->bone_global_rest(lower).affine_inverse());
    mesh->set_skin(skin);
  }
};

}  // namespace

TEST(SkinnedMesh, ALowerBonePosedNinetyDegreesCarriesItsVerticesAndSharesTheHalfway) {
  Arm arm;
  arm.tree.step(16);
  DeformedVertices rest = arm.mesh->deformed_surface(0);
  EXPECT_TRUE(is_equal_approx(rest.positions[0], Vec3(2, 0, 0), 1e-5f)) << "the rest pose leaves the mesh bound";

  arm.skeleton->set_bone_pose_rotation(arm.lower, Quat::from_axis_angle(Vec3(0, 0, 1), kPiF / 2));
  arm.tree.step(16);
  DeformedVertices d = arm.mesh->deformed_surface(0);
  // The tip, 1 m out on the lower bone, turns up about the elbow at (1, 0, 0).
  EXPECT_TRUE(is_equal_approx(d.positions[0], Vec3(1, 1, 0), 1e-5f));
  // Half on each bone: halfway between (1.5, 0, 0) and (1, 0.5, 0).
  EXPECT_TRUE(is_equal_approx(d.positions[1], Vec3(1.25f, 0.25f, 0), 1e-5f));
  EXPECT_TRUE(is_equal_approx(d.positions[2], Vec3(0.5f, 0, 0), 1e-5f));

  // The culling box holds the posed vertices.
  const Aabb box = arm.mesh->local_aabb().grow(1e-4f);
  for (const Vec3& p : d.positions) EXPECT_TRUE(box.has_point(p)) << p.x << " " << p.y;

  // A skinned mesh placed elsewhere still lands where the skeleton puts it.
  arm.mesh->set_position(Vec3(0, 0, -3));
  EXPECT_TRUE(is_equal_approx(arm.mesh->deformed_surface(0).positions[0], Vec3(1, 1, 3), 1e-5f));
}

TEST(SkinnedMesh, ABlendShapeAtWeightOneMovesItsVerticesByTheTargetOffsets) {
  Arm arm;
  EXPECT_EQ(arm.mesh->blend_shape_count(), 1);
  EXPECT_EQ(arm.mesh->find_blend_shape_by_name("reach"), 0);
  EXPECT_EQ(arm.mesh->set_blend_shape_value("reach", 1.0f), Error::Ok);
  EXPECT_EQ(arm.mesh->set_blend_shape_value("grab", 1.0f), Error::InvalidParameter);
  EXPECT_EQ(arm.mesh->set_blend_shape_value(0, std::nanf("")), Error::InvalidParameter);
  arm.mesh->set_skin(nullptr);  // shapes alone
  EXPECT_TRUE(is_equal_approx(arm.mesh->deformed_surface(0).positions[0], Vec3(2, 0, 0.5f), 1e-6f));
  EXPECT_TRUE(is_equal_approx(arm.mesh->deformed_surface(0).positions[1], Vec3(1.5f, 0, 0), 1e-6f));
  EXPECT_EQ(arm.mesh->set_blend_shape_value(0, 0.5f), Error::Ok);
  EXPECT_TRUE(is_equal_approx(arm.mesh->deformed_surface(0).positions[0], Vec3(2, 0, 0.25f), 1e-6f));
}

TEST(SkinnedMesh, BindsFindTheirBoneByNameWhenTheIndexIsUnset) {
  Arm arm;
  auto skin = std::make_shared<Skin>();
  skin->add_bind(-1, "Upper", Transform3D());
  skin->add_bind(-1, "Lower", Transform3D::from_origin(Vec3(-1, 0, 0)));
  arm.mesh->set_skin(skin);
  arm.skeleton->set_bone_pose_rotation(arm.lower, Quat::from_axis_angle(Vec3(0, 0, 1), kPiF / 2));
  arm.tree.step(16);
  EXPECT_TRUE(is_equal_approx(arm.mesh->deformed_surface(0).positions[0], Vec3(1, 1, 0), 1e-5f));
  // Without its skeleton the mesh is drawn as it is.
  arm.mesh->set_skeleton_path("../Nowhere");
  EXPECT_TRUE(arm.mesh->skin_transforms().empty());
  EXPECT_TRUE(is_equal_approx(arm.mesh->deformed_surface(0).positions[0], Vec3(2, 0, 0), 1e-6f));
}
