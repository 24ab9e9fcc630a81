/*
 * Checks how scene nodes answer the questions rendering asks of them: which material a surface
 * gets, how large a node's bounds are, how pixels map to rays, which layers a light or decal
 * reaches, and which bake is still owed. Nodes that need a world are made under the root of a new
 * SceneTree, whose main viewport then lists them as geometry or lights. No frame is stepped, so
 * each result comes straight from the setters called before it. Within a test the order matters,
 * since later checks build on the state left by earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/decal.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/scene/voxel_gi.h"

using namespace orv;

// Four separate materials let pointer equality tell which level supplied the answer: a and b
// belong to the mesh's surfaces, c is the override of one surface, d the override of the whole
// node. The node override wins over the surface override, which wins over the mesh's own material.
TEST(MeshInstance, ActiveMaterialGoesOverrideThenSurfaceThenMesh) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto a = std::make_shared<StandardMaterial>(), b = std::make_shared<StandardMaterial>(),
       c = std::make_shared<StandardMaterial>(), d = std::make_shared<StandardMaterial>();
  auto mesh = std::make_shared<Mesh>();
  EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, primitives::box_arrays({}), a), Error::Ok);
  EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, primitives::quad_arrays({}), b), Error::Ok);
  auto* node = tree.root()->make_child<MeshInstance>(mesh);
  EXPECT_EQ(node->active_material(0), a);
  EXPECT_EQ(node->active_material(1), b);
  ASSERT_EQ(node->try_set_surface_override_material(1, c), Error::Ok);
  EXPECT_EQ(node->active_material(1), c);
  // The mesh has surfaces 0 and 1, so index 2 is refused.
  EXPECT_EQ(node->try_set_surface_override_material(2, c), Error::InvalidParameter);
  node->set_material_override(d);
  EXPECT_EQ(node->active_material(0), d);
  EXPECT_EQ(node->active_material(1), d);
  // Clearing the node override uncovers the lower levels again, which the checks after the surface
  // removal need: with d still set, it could hide what became of c.
  node->set_material_override(nullptr);
  // The shared mesh loses its second surface: the override for it no longer applies.
  EXPECT_EQ(mesh->remove_surface(1), Error::Ok);
  EXPECT_EQ(node->surface_override_material(1), nullptr);
  EXPECT_EQ(node->active_material(1), nullptr);
  EXPECT_EQ(node->active_material(0), a);

  // The margin grows the box on both sides of each axis. The remaining box mesh spans -0.5 to 0.5,
  // so a margin of 1 gives -1.5 to 1.5, a size of 3.
  node->set_extra_cull_margin(1.0f);
  EXPECT_TRUE(node->local_aabb().is_equal_approx(Aabb(Vec3(-1.5f), Vec3(3))));
  node->set_position(Vec3(10, 0, 0));
  EXPECT_TRUE(node->global_aabb().is_equal_approx(Aabb(Vec3(8.5f, -1.5f, -1.5f), Vec3(3))));
  // A custom box replaces the mesh's bounds, but the margin is still added to it: 0 to 1 becomes
  // -1 to 2. The node's position of 10 plays no part in local bounds.
  node->set_custom_aabb(Aabb(Vec3(0), Vec3(1)));
  EXPECT_TRUE(node->local_aabb().is_equal_approx(Aabb(Vec3(-1), Vec3(3))));
}

TEST(MultiMeshInstance, BoundsComeFromTheInstances) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(primitives::box({}));
  EXPECT_EQ(mm->try_set_instance_count(2), Error::Ok);
  // Only instance 1 is moved; instance 0 stays at the origin. Together the unit boxes reach from
  // -0.5 to 5.5 in y, hence the height of 6 below.
  EXPECT_EQ(mm->try_set_instance_transform(1, Transform3D::from_origin(Vec3(0, 5, 0))), Error::Ok);
  auto* node = tree.root()->make_child<MultiMeshInstance>(mm);
  EXPECT_TRUE(node->local_aabb().is_equal_approx(Aabb(Vec3(-0.5f), Vec3(1, 6, 1))));
  // Both instances count as a single piece of geometry in the world, because the node is what gets
  // listed.
  EXPECT_EQ(RenderServer::of(tree).main_viewport()->world()->geometry().size(), 1u);
}

TEST(Camera, RaysThroughPixelsMeetWhatTheyProjectTo) {
  SceneTree tree(std::make_unique<ManualClock>());
  Viewport* main = RenderServer::of(tree).main_viewport();
  // Rays and projections depend on the viewport's size: it makes (400, 300) the centre pixel and y
  // = 0 the top edge.
  main->set_size(Vec2i(800, 600));
  auto* cam = tree.root()->make_child<Camera>();
  cam->set_fov(60);
  cam->set_transform(Transform3D::looking_at_from(Vec3(1, 2, 3), Vec3(0, 1, -4)));

  const Vec2 centre(400, 300);
  EXPECT_TRUE(is_equal_approx(cam->project_ray_origin(centre), Vec3(1, 2, 3), 1e-5f));
  EXPECT_TRUE(is_equal_approx(cam->project_ray_normal(centre), normalized(Vec3(0, 1, -4) - Vec3(1, 2, 3)), 1e-5f));
  // The top edge of the view is fov / 2 above the axis.
  const Vec3 top = cam->project_ray_normal(Vec2(400, 0));
  // The field of view spans the height, so half of 60 degrees lies between the centre ray and the
  // top one. Measuring it on the middle column keeps the width out of the angle.
  EXPECT_NEAR(rad_to_deg(angle_between(top, cam->project_ray_normal(centre))), 30.0, 1e-3);

  // A round trip from point to pixel and back to a ray. The ray need not give back the depth, so
  // the check is on the distance from the point to the ray's line, which is the length of cross(p
  // - o, d) when d has unit length.
  for (Vec3 p : {Vec3(0, 1, -4), Vec3(2, 0, -1), Vec3(-3, 4, -10)}) {
    ASSERT_FALSE(cam->is_position_behind(p));
    Vec2 px = cam->unproject_position(p);
    Vec3 o = cam->project_ray_origin(px), d = cam->project_ray_normal(px);
    // The ray passes through the point.
    EXPECT_LT(glm::length(glm::cross(p - o, d)), 1e-3f);
  }
  // The view direction is (-1, -1, -7) and this point is (1, 1, 5) from the camera. Their dot
  // product is -37, so it lies behind.
  EXPECT_TRUE(cam->is_position_behind(Vec3(2, 3, 8)));
  // The far distance has to lie beyond the near one; 0.5 is short of 1.
  EXPECT_EQ(cam->set_near_far(1.0f, 0.5f), Error::InvalidParameter);

  // In an orthogonal view the rays run parallel and it is their origins that spread over the view.
  // The distance below is exactly half the size only if the origin stays level with the camera:
  // 0.1 m along the axis would make it about 2.0025.
  cam->set_projection(Camera::Projection::Orthogonal);
  cam->set_size(4.0f);
  Vec3 o = cam->project_ray_origin(Vec2(400, 0));
  // Half the kept size above the axis.
  EXPECT_NEAR(glm::length(o - Vec3(1, 2, 3)), 2.0f, 1e-4f);
}

TEST(Camera, FrustumPlanesFaceOutAndTellHowFarAPointLiesOutside) {
  SceneTree tree(std::make_unique<ManualClock>());
  // Twice as wide as high, so with a vertical half angle of 45 degrees the horizontal one has a
  // tangent of 2.
  RenderServer::of(tree).main_viewport()->set_size(Vec2i(800, 400));
  auto* cam = tree.root()->make_child<Camera>();
  cam->set_fov(90);  // the height's half angle is 45 degrees
  ASSERT_EQ(cam->set_near_far(0.1f, 50.0f), Error::Ok);
  cam->set_transform(Transform3D::from_origin(Vec3(0, 1, 0)).rotated(Vec3(0, 1, 0), float(M_PI / 2)));
  // Turned a quarter left it looks along -x from (0, 1, 0).
  const auto outside = [&](const Vec3& p) {
    // Starts below any distance met here, so the first plane replaces it. As the normals face out,
    // a point is inside only when its largest plane distance is negative; one positive distance is
    // enough to put it outside.
    float most = -1e9f;
    for (const Plane& plane : cam->frustum()) most = std::max(most, plane.distance_to(p));
    return most;
  };
  struct Case {
    Vec3 point;
    float outside;
  };
  // Five metres along the axis the closest planes are the top and bottom ones, at 5 * sin(45°), so
  // the largest value is about -3.5.
  EXPECT_LT(outside(Vec3(-5, 1, 0)), -1.0f) << "a point on the axis lies inside every plane";
  // In each case the expected plane gives the largest distance. The first point is 1 m behind the
  // camera and the near plane 0.1 m before it, which makes 1.1. The far case is 60 - 50. In the
  // last, the top plane is 2 m above the axis at depth 2; the point is a further sqrt(2) up, which
  // is 1 m measured square to the 45 degree slope.
  const Case cases[] = {
      {Vec3(1, 1, 0), 1.1f},    // behind the near plane by 1.1 m
      {Vec3(-60, 1, 0), 10.0f},  // beyond the far plane
      {Vec3(-2, 3 + 1.0f * float(M_SQRT2), 0), 1.0f},  // 1 m above the top plane
  };
  // Single precision: a millimetre or so at ten metres.
  for (const Case& c : cases) EXPECT_NEAR(outside(c.point), c.outside, 2e-3f) << c.point.x << "," << c.point.y;
  // Wider than high: the side planes are at atan(2) from the axis.
  const auto frustum = cam->frustum();  // by value: a reference into it must not outlive the call
  // The order of the planes is part of what is tested: index 2 has to be the left one.
  const Plane& left = frustum[2];
  // A plane tilted by atan(2) from the axis has a normal tilted by the same angle from the
  // sideways direction, so the dot product is 1 / sqrt(5), about 0.447.
  EXPECT_NEAR(glm::dot(left.normal, Vec3(0, 0, 1)), std::cos(std::atan(2.0f)), 1e-4f) << "left of the view is +z";
}

TEST(Light, CullMaskSaysWhichLayersItLights) {
  Light sun(Light::Kind::Directional, "Sun");
  EXPECT_TRUE(sun.lights_layers(1u << 19));
  // Layers are numbered from 1 here while mask bits start at 0, so layer 20 is bit 19. Number 40
  // has no bit in the mask and is refused below.
  ASSERT_EQ(sun.set_cull_mask_value(20, false), Error::Ok);
  EXPECT_FALSE(sun.lights_layers(1u << 19));
  // One shared layer is enough: bit 19 is off, but bit 0 still matches.
  EXPECT_TRUE(sun.lights_layers(1u | (1u << 19)));
  EXPECT_EQ(sun.set_cull_mask_value(40, false), Error::InvalidParameter);

  SceneTree tree(std::make_unique<ManualClock>());
  auto* lamp = tree.root()->make_child<Light>(Light::Kind::Omni, "Lamp");
  lamp->range = 3.0f;
  auto world = RenderServer::of(tree).main_viewport()->world();
  ASSERT_EQ(world->lights().size(), 1u);
  EXPECT_EQ(world->lights()[0], lamp);
  EXPECT_TRUE(world->geometry().empty());
  // An omni light reaches its range in every direction, so 3 gives a cube from -3 to 3.
  EXPECT_TRUE(lamp->local_aabb().is_equal_approx(Aabb(Vec3(-3), Vec3(6))));
}

// The proxies a request carries are what a later bake sees, whatever the
// meshes wear by then; a newer request brings its own, a served one drops them.
TEST(VoxelGI, ARequestCarriesItsBakeProxiesUntilABakeServesIt) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto* gi = tree.root()->make_child<VoxelGI>("RoomVoxelGI");
  auto finish = std::make_shared<StandardMaterial>();
  auto proxy = std::make_shared<StandardMaterial>();
  auto* floor = tree.root()->make_child<MeshInstance>(primitives::box({}), "Floor");
  auto* wall = tree.root()->make_child<MeshInstance>(primitives::box({}), "Wall");
  floor->set_material_override(finish);
  // This is request number 1. Its proxies are kept beside the meshes, not put on them, so the
  // floor's own override has to survive.
  gi->request_bake({{floor, proxy}});
  EXPECT_EQ(floor->material_override(), std::shared_ptr<Material>(finish)) << "the mesh keeps its own";
  EXPECT_EQ(gi->bake_material(floor), std::shared_ptr<Material>(proxy));
  // A mesh without a proxy, or no mesh at all, yields null instead of an error.
  EXPECT_EQ(gi->bake_material(wall), nullptr);
  EXPECT_EQ(gi->bake_material(nullptr), nullptr);
  ASSERT_EQ(gi->bake_proxies().size(), 1u);

  // A second request replaces them; serving the first leaves the second's.
  auto other = std::make_shared<StandardMaterial>();
  gi->request_bake({{wall, other}});
  EXPECT_EQ(gi->bake_material(floor), nullptr);
  // Request 1 is older than the newest, so its report brings data but must not drop the proxies of
  // request 2, which is still waiting.
  gi->report_baked(1);
  EXPECT_TRUE(gi->has_baked_data());
  EXPECT_EQ(gi->bake_material(wall), std::shared_ptr<Material>(other));
  gi->report_baked(2);
  EXPECT_TRUE(gi->bake_proxies().empty());
  EXPECT_FALSE(gi->bake_pending());
}

TEST(VoxelGI, KeepsItsSettingsAndCountsBakeRequests) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto* gi = tree.root()->make_child<VoxelGI>("RoomVoxelGI");
  EXPECT_EQ(gi->subdiv, VoxelGI::Subdiv::S128);
  EXPECT_EQ(VoxelGI::subdiv_voxels(gi->subdiv), 128);
  EXPECT_EQ(VoxelGI::subdiv_voxels(VoxelGI::Subdiv::S64), 64);
  EXPECT_EQ(VoxelGI::subdiv_voxels(VoxelGI::Subdiv::S512), 512);
  gi->size = Vec3(6.5f, 5.3f, 8.0f);
  gi->subdiv = VoxelGI::Subdiv::S64;
  gi->energy = 0.27f;
  gi->propagation = 0.53f;
  gi->bias = 0.8f;
  gi->normal_bias = 0.2f;
  gi->interior = true;
  gi->use_two_bounces = false;
  gi->set_position(Vec3(0, 1.9f, 0));
  // The volume is centred on the node: in y half the size is 2.65, so the lower corner is 1.9 -
  // 2.65 = -0.75.
  EXPECT_TRUE(gi->global_aabb().is_equal_approx(Aabb(Vec3(-3.25f, -0.75f, -4.0f), Vec3(6.5f, 5.3f, 8.0f))));
  EXPECT_EQ(gi->subdiv, VoxelGI::Subdiv::S64);
  EXPECT_FLOAT_EQ(gi->energy, 0.27f);
  EXPECT_FLOAT_EQ(gi->propagation, 0.53f);
  EXPECT_FLOAT_EQ(gi->bias, 0.8f);
  EXPECT_FLOAT_EQ(gi->normal_bias, 0.2f);
  EXPECT_TRUE(gi->interior);
  EXPECT_FALSE(gi->use_two_bounces);

  // Nothing here bakes: requests add up and the volume stays without data.
  EXPECT_EQ(gi->bake_requests(), 0u);
  EXPECT_FALSE(gi->bake_pending());
  gi->request_bake();
  gi->request_bake();
  // The count also serves as the number of the newest request, the first being 1. Reports below
  // refer to requests by that number, and a bake is pending while the newest has not been
  // reported.
  EXPECT_EQ(gi->bake_requests(), 2u);
  EXPECT_TRUE(gi->bake_pending());
  EXPECT_FALSE(gi->has_baked_data());
  // A report of a request never made, or of none, is not a bake.
  gi->report_baked(3);
  gi->report_baked(0);
  EXPECT_FALSE(gi->has_baked_data());
  // A backend finishing the first request gives data; the second is still owed.
  gi->report_baked(1);
  EXPECT_TRUE(gi->has_baked_data());
  EXPECT_TRUE(gi->bake_pending());
  gi->report_baked(2);
  EXPECT_FALSE(gi->bake_pending());
  gi->report_baked(1);  // a late report of an older bake does not go back
  EXPECT_FALSE(gi->bake_pending());
}

TEST(Decal, KeepsEveryValueItIsGiven) {
  // A decal outside any tree: its fields, bounds and mask work without one.
  Decal decal;
  EXPECT_TRUE(decal.local_aabb().is_equal_approx(Aabb(Vec3(-1), Vec3(2))));
  EXPECT_EQ(decal.albedo_texture, nullptr);
  EXPECT_FLOAT_EQ(decal.albedo_mix, 1.0f);
  EXPECT_FLOAT_EQ(decal.upper_fade, 0.3f);
  EXPECT_FLOAT_EQ(decal.lower_fade, 0.3f);
  EXPECT_FALSE(decal.distance_fade_enabled);
  EXPECT_TRUE(decal.projects_onto(1u << 31));

  // Each call makes a new texture, so the pointer checks below would notice two slots being
  // swapped.
  auto texture = [](float v) {
    Image image(2, 2, ImageFormat::RGBA8);
    image.fill(Color(v, v, v, 1));
    return Texture2D::from_image(std::move(image));
  };
  auto albedo = texture(0.1f), normal = texture(0.5f), orm = texture(0.7f), emission = texture(0.9f);
  // The values differ from the defaults checked above, so a field that ignored its assignment
  // would show up. The lower fade of 2 also shows that fades are not capped at 1.
  decal.size = Vec3(0.4f, 0.1f, 0.6f);
  decal.albedo_texture = albedo;
  decal.normal_texture = normal;
  decal.orm_texture = orm;
  decal.emission_texture = emission;
  decal.emission_energy = 2.5f;
  decal.modulate = Color(1.0f, 0.5f, 0.25f, 0.75f);
  decal.albedo_mix = 0.4f;
  decal.normal_fade = 0.6f;
  decal.upper_fade = 0.1f;
  decal.lower_fade = 2.0f;
  decal.distance_fade_enabled = true;
  decal.distance_fade_begin = 12.0f;
  decal.distance_fade_length = 3.0f;
  decal.set_cull_mask(1u << 12);

  // The bounds follow the size at once, reaching half of it to each side of the node.
  EXPECT_TRUE(decal.local_aabb().is_equal_approx(Aabb(Vec3(-0.2f, -0.05f, -0.3f), Vec3(0.4f, 0.1f, 0.6f))));
  EXPECT_EQ(decal.albedo_texture, albedo);
  EXPECT_EQ(decal.normal_texture, normal);
  EXPECT_EQ(decal.orm_texture, orm);
  EXPECT_EQ(decal.emission_texture, emission);
  EXPECT_FLOAT_EQ(decal.emission_energy, 2.5f);
  EXPECT_TRUE(decal.modulate.is_equal_approx(Color(1.0f, 0.5f, 0.25f, 0.75f)));
  EXPECT_FLOAT_EQ(decal.albedo_mix, 0.4f);
  EXPECT_FLOAT_EQ(decal.normal_fade, 0.6f);
  EXPECT_FLOAT_EQ(decal.upper_fade, 0.1f);
  EXPECT_FLOAT_EQ(decal.lower_fade, 2.0f);
  EXPECT_TRUE(decal.distance_fade_enabled);
  EXPECT_FLOAT_EQ(decal.distance_fade_begin, 12.0f);
  EXPECT_FLOAT_EQ(decal.distance_fade_length, 3.0f);
  EXPECT_EQ(decal.cull_mask(), 1u << 12);
  EXPECT_TRUE(decal.projects_onto((1u << 12) | 1u));
  // Setting the mask replaced the earlier one, so layer bit 0 is no longer covered.
  EXPECT_FALSE(decal.projects_onto(1u));
}
