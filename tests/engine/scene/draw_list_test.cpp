// What a viewport's draw list holds and in which order, on the CPU: culling
// by layers, frustum and visibility range, light picks, material passes and
// the sort, with no GL anywhere.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/render/fog_material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shape_meshes.h"
#include "engine/scene/camera.h"
#include "engine/scene/draw_list_builder.h"
#include "engine/scene/draw_sort.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "engine/scene/world_environment.h"

using namespace orv;

namespace {

// Each call makes a new material. Boxes made with this default therefore never share one, which
// keeps them from being joined into a batch.
std::shared_ptr<StandardMaterial> opaque() { return std::make_shared<StandardMaterial>(); }

std::shared_ptr<StandardMaterial> alpha(int priority) {
  auto m = std::make_shared<StandardMaterial>();
  m->transparency = Transparency::Alpha;
  m->set_render_priority(priority);
  return m;
}

// A tree with the null backend, a camera at the origin looking down -z and
// a builder for the main viewport.
struct Scene {
  SceneTree tree{std::make_unique<ManualClock>()};
  DrawListBuilder builder;
  DrawList list;
  Camera* cam = nullptr;
  std::map<ObjectId, std::string> names;

  Scene() {
    cam = tree.root()->make_child<Camera>("Camera");
    // The camera has to be the current one: a view without a camera is only cleared and lists no
    // items.
    cam->make_current();
  }
  Viewport* main() { return RenderServer::of(tree).main_viewport(); }

  template <class T>
  T* named(T* node) {
    // Items carry the id of their node and not its name, so nodes are registered here for the
    // tests to turn ids back into names.
    names[node->id()] = node->name();
    return node;
  }
  // A default argument is evaluated at each call, so every box without a given material gets its
  // own. The box is 0.2 m on each side and centred on its position, which is relative to the
  // parent if one is given.
  MeshInstance* box(const std::string& name, const Vec3& at, std::shared_ptr<Material> m = opaque(),
                    Node* parent = nullptr) {
    auto* mi = named((parent ? parent : tree.root())->make_child<MeshInstance>(primitives::box({Vec3(0.2f)}), name));
    mi->set_material_override(std::move(m));
    mi->set_position(at);
    return mi;
  }
  Light* light(Light::Kind kind, const std::string& name, const Vec3& at) {
    auto* l = tree.root()->make_child<Light>(kind, name);
    l->set_position(at);
    return l;
  }

  // Each build refills the same list, so references into it, such as an item or a light, should be
  // read before the next build. The helpers order and lists build again by themselves.
  const DrawList& build() {
    builder.build(*main(), list);
    return list;
  }
  // The names of the nodes the items came from, in drawing order.
  std::vector<std::string> order() {
    build();
    std::vector<std::string> out;
    for (const DrawItem& item : list.items) out.push_back(names[item.source]);
    return out;
  }
  // Builds afresh before looking, so changes made to the scene just before the call are taken into
  // account.
  bool lists(const Node* node) {
    build();
    for (const DrawItem& item : list.items)
      if (item.source == node->id()) return true;
    return false;
  }
};

}  // namespace

TEST(DrawList, LayersCullMasksAndVisibilityDecideWhatIsListed) {
  struct Case {
    const char* what;
    std::uint32_t node_layers;
    std::uint32_t camera_mask;
    bool visible;
    bool parent_visible;
    bool listed;
  };
  // A node is listed when its layers and the camera's mask have at least one bit in common: layers
  // 1 and 5 against a mask of 5 leave bit 5, so it is drawn. A node on no layer can match no mask.
  const Case cases[] = {
      {"layer 1 for a camera of every layer", 1u, kAllLayers, true, true, true},
      {"a layer the camera's mask leaves out", 1u << 1, ~(1u << 1), true, true, false},
      {"one of several layers in the mask", (1u << 1) | (1u << 5), 1u << 5, true, true, true},
      {"no layer at all", 0u, kAllLayers, true, true, false},
      {"hidden itself", 1u, kAllLayers, false, true, false},
      {"under a hidden parent", 1u, kAllLayers, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.cam->set_cull_mask(c.camera_mask);
    auto* parent = s.tree.root()->make_child<Node3D>("Parent");
    // The box itself may be visible while its parent is hidden, which is why both switches are set
    // separately.
    auto* mi = s.box("Box", Vec3(0, 0, -2), opaque(), parent);
    mi->set_layers(c.node_layers);
    mi->set_visible(c.visible);
    parent->set_visible(c.parent_visible);
    EXPECT_EQ(s.lists(mi), c.listed);
    // Layers and hiding are not culling: nothing is counted as culled.
    EXPECT_EQ(s.list.culled, 0);
  }
}

TEST(DrawList, TheFrustumAndVisibilityRangesCullAndAreCounted) {
  struct Case {
    const char* what;
    Vec3 at;
    // A limit of 0 means none on that side, so 0, 0 leaves the range open.
    float range_begin, range_end;
    bool billboard_label;
    bool listed;
  };
  // With the node 3 m away, a range that begins at 5 is still too far off, one that ends at 2 is
  // already past, and 2 to 4 includes it. A billboard skips the frustum test but not the range
  // test.
  const Case cases[] = {
      {"straight ahead", Vec3(0, 0, -3), 0, 0, false, true},
      {"behind the camera", Vec3(0, 0, 3), 0, 0, false, false},
      {"far to the side", Vec3(40, 0, -3), 0, 0, false, false},
      {"beyond the far plane", Vec3(0, 0, -5000), 0, 0, false, false},
      {"just inside the edge of the view", Vec3(3.0f, 0, -3), 0, 0, false, true},
      {"nearer than the range begins", Vec3(0, 0, -3), 5, 0, false, false},
      {"farther than the range ends", Vec3(0, 0, -3), 0, 2, false, false},
      {"inside its range", Vec3(0, 0, -3), 2, 4, false, true},
      {"a billboard behind the camera is kept", Vec3(0, 0, 3), 0, 0, true, true},
      {"a billboard still keeps its range", Vec3(0, 0, -3), 5, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    // The base class is enough for the rest of the case: labels and boxes share the visibility
    // range.
    GeometryInstance* node = nullptr;
    if (c.billboard_label) {
      auto* label = s.named(s.tree.root()->make_child<TextLabel>("Label"));
      label->set_text("A");
      label->set_billboard(BillboardMode::Enabled);
      label->set_position(c.at);
      node = label;
    } else {
      node = s.box("Box", c.at);
    }
    node->set_visibility_range(c.range_begin, c.range_end);
    EXPECT_EQ(s.lists(node), c.listed);
    // The scene has one drawable node, so the count is 1 when it is left out and 0 otherwise.
    EXPECT_EQ(s.list.culled, c.listed ? 0 : 1);
  }
}

TEST(DrawList, OpaqueItemsComeFirstFrontToBackThenAlphaByPriorityFarToNear) {
  Scene s;
  // Entered in an order that matches none of the sorts.
  s.box("alpha far", Vec3(0, 0, -6), alpha(0));
  s.box("opaque far", Vec3(0, 0, -5));
  s.box("alpha near", Vec3(0, 0, -2), alpha(0));
  s.box("alpha near, priority 1", Vec3(0, 0, -1), alpha(1));
  s.box("opaque near", Vec3(0, 0, -1));
  s.box("alpha far, priority 1", Vec3(0, 0, -7), alpha(1));
  // This one is nearest of all the transparent boxes and still comes first among them, because
  // priority is compared before depth.
  s.box("alpha nearest, priority -3", Vec3(0, 0, -0.5f), alpha(-3));
  s.box("opaque middle", Vec3(0, 0, -3));
  const std::vector<std::string> want = {
      "opaque near",      "opaque middle",         "opaque far",          "alpha nearest, priority -3",
      "alpha far",        "alpha near",            "alpha far, priority 1", "alpha near, priority 1",
  };
  EXPECT_EQ(s.order(), want);
  // The opaque items are the first part of the list, so this count is also the index of the first
  // transparent item.
  EXPECT_EQ(s.list.opaque_count, 3u);
  // The list is sorted by the key itself, so the keys may repeat but never go down.
  for (std::size_t i = 1; i < s.list.items.size(); ++i)
    EXPECT_LE(s.list.items[i - 1].sort_key, s.list.items[i].sort_key) << "item " << i;
}

TEST(DrawList, EverySurfaceAndMaterialPassIsAnItemInPassOrder) {
  Scene s;
  auto mesh = primitives::box({Vec3(0.2f)});
  // The box already has surface 0; the quad becomes surface 1 of the same mesh.
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, primitives::quad_arrays({})), Error::Ok);
  auto* mi = s.named(s.tree.root()->make_child<MeshInstance>(mesh, "Two surfaces"));
  mi->set_position(Vec3(0, 0, -2));
  // Surface 0 draws with a chain of three passes, surface 1 with nothing set.
  auto first = opaque(), second = opaque(), third = opaque();
  // The chain runs first, second, third. Linking returns an error code, so the calls are checked
  // before the list is read.
  ASSERT_EQ(second->set_next_pass(third), Error::Ok);
  ASSERT_EQ(first->set_next_pass(second), Error::Ok);
  // The override is for surface 0 alone, so surface 1 falls back to the builder's plain material.
  ASSERT_EQ(mi->try_set_surface_override_material(0, first), Error::Ok);
  auto overlay = alpha(0);
  mi->set_material_overlay(overlay);
  // A sky shader cannot draw a surface: its pass is left out.
  auto sky = std::make_shared<ShaderMaterial>(Shader::from_code("shader_type sky;\nvoid sky() { COLOR = vec3(1.0); }"));
  ASSERT_EQ(third->set_next_pass(sky), Error::Ok);

  s.build();
  struct Want {
    int surface;
    const Material* material;  // null: the builder's plain material
  };
  // The opaque passes of surface 0 come in chain order, followed by surface 1. The overlay is
  // transparent and covers both surfaces, so it adds two items at the end: 3 + 1 + 2 = 6.
  const Want want[] = {{0, first.get()}, {0, second.get()}, {0, third.get()}, {1, nullptr},
                       {0, overlay.get()}, {1, overlay.get()}};
  ASSERT_EQ(s.list.items.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const DrawItem& item = s.list.items[i];
    EXPECT_EQ(item.kind, DrawKind::Surface);
    EXPECT_EQ(item.mesh, mesh);
    EXPECT_EQ(item.surface, want[i].surface);
    // The builder supplies a material even where the node has none, so an item can be drawn
    // without a null check.
    ASSERT_NE(item.material, nullptr);
    if (want[i].material) EXPECT_EQ(item.material, want[i].material);
    else EXPECT_NE(dynamic_cast<const StandardMaterial*>(item.material), nullptr);
    EXPECT_EQ(item.transform.origin, Vec3(0, 0, -2));
  }
  // The three passes of surface 0 and the one of surface 1 are opaque; the two overlay items are
  // not counted.
  EXPECT_EQ(s.list.opaque_count, 4u);
}

TEST(DrawList, AMultimeshIsOneInstancedItemPerSurfaceWhileItDrawsAny) {
  Scene s;
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(primitives::box({Vec3(0.1f)}));
  ASSERT_EQ(mm->try_set_instance_count(3), Error::Ok);
  // The transforms place the instances a metre apart in the node's own space; the node is moved as
  // a whole below.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mm->try_set_instance_transform(i, Transform3D::from_origin(Vec3(float(i), 0, 0))), Error::Ok);
  auto* node = s.named(s.tree.root()->make_child<MultiMeshInstance>(mm, "Instances"));
  node->set_position(Vec3(0, 0, -3));
  s.build();
  // Three instances make a single item, since the mesh has one surface. The instances are reached
  // through the multimesh that the item holds.
  ASSERT_EQ(s.list.items.size(), 1u);
  EXPECT_EQ(s.list.items[0].multimesh, mm);
  EXPECT_EQ(s.list.items[0].mesh, mm->mesh());

  // Hiding all the instances removes the item altogether; no item with zero instances is left
  // behind.
  ASSERT_EQ(mm->try_set_visible_instance_count(0), Error::Ok);
  EXPECT_FALSE(s.lists(node));
}

TEST(DrawList, AMeshWithABlendShapeWeighedInDrawsItsOwnDeformedCopy) {
  Scene s;
  auto mesh = std::make_shared<Mesh>();
  ASSERT_EQ(mesh->add_blend_shape("lift"), Error::Ok);
  SurfaceArrays tri;
  tri.positions = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0)};
  // The surface needs one entry per blend shape of the mesh, and one shape was added above.
  tri.blend_shapes.resize(1);
  // Blend shape positions are offsets from the base vertices: at full weight the first vertex
  // moves by 0.5 along z and the other two stay.
  tri.blend_shapes[0].positions = {Vec3(0, 0, 0.5f), Vec3(0), Vec3(0)};
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, tri), Error::Ok);
  auto* node = s.named(s.tree.root()->make_child<MeshInstance>(mesh, "Shape"));
  node->set_position(Vec3(0, 0, -3));

  // At rest the mesh itself is drawn.
  s.build();
  ASSERT_EQ(s.list.items.size(), 1u);
  EXPECT_EQ(s.list.items[0].mesh, mesh);

  ASSERT_EQ(node->set_blend_shape_value("lift", 1.0f), Error::Ok);
  s.build();
  ASSERT_EQ(s.list.items.size(), 1u);
  const std::shared_ptr<Mesh> drawn = s.list.items[0].mesh;
  ASSERT_NE(drawn, nullptr);
  // A weight above zero gives the node a mesh of its own, so other nodes that draw the shared mesh
  // are not deformed with it.
  EXPECT_NE(drawn, mesh);
  EXPECT_EQ(drawn->surface(0)->arrays.positions[0], Vec3(0, 0, 0.5f));
  EXPECT_EQ(mesh->surface(0)->arrays.positions[0], Vec3(0, 0, 0)) << "the shared mesh is left as it is";
  // Every drawing takes the weights of its frame, as a new version of the same copy.
  const std::uint64_t version = drawn->version();
  ASSERT_EQ(node->set_blend_shape_value("lift", 0.5f), Error::Ok);
  s.build();
  // The copy is kept between builds and filled anew; the changed version is how a reader of the
  // same pointer can tell that the vertices are different. At weight 0.5 the offset is 0.5 * 0.5 =
  // 0.25.
  EXPECT_EQ(s.list.items[0].mesh, drawn);
  EXPECT_NE(drawn->version(), version);
  EXPECT_EQ(drawn->surface(0)->arrays.positions[0], Vec3(0, 0, 0.25f));
  ASSERT_EQ(node->set_blend_shape_value("lift", 0.0f), Error::Ok);
  s.build();
  // With all the weights back at zero the copy is no longer used and the shared mesh returns.
  EXPECT_EQ(s.list.items[0].mesh, mesh);
}

// For a backend that blends: the item keeps the shared mesh and carries the
// node's weights, its shadow caster the same.
TEST(DrawList, ForABackendThatBlendsABlendedItemCarriesItsWeightsAndTheMeshItself) {
  Scene s;
  s.light(Light::Kind::Directional, "Sun", Vec3(0.0f))->shadow_enabled = true;
  auto mesh = std::make_shared<Mesh>();
  ASSERT_EQ(mesh->add_blend_shape("lift"), Error::Ok);
  ASSERT_EQ(mesh->add_blend_shape("twist"), Error::Ok);
  SurfaceArrays tri;
  tri.positions = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0)};
  tri.blend_shapes.resize(2);
  // Only "lift" is given offsets. "twist" stays empty, yet its weight is carried too, so that a
  // weight's place in the run matches the index of its shape.
  tri.blend_shapes[0].positions = {Vec3(0, 0, 0.5f), Vec3(0), Vec3(0)};
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, tri), Error::Ok);
  auto* node = s.named(s.tree.root()->make_child<MeshInstance>(mesh, "Shape"));
  node->set_position(Vec3(0, 0, -3));
  s.builder.set_skin_on_gpu(true);
  // With this on, the builder passes the weights along in the list and leaves the vertices alone;
  // the test before this one shows the copy it makes otherwise.
  s.builder.set_blend_on_gpu(true);
  ASSERT_EQ(node->set_blend_shape_value("lift", 0.5f), Error::Ok);
  ASSERT_EQ(node->set_blend_shape_value("twist", 0.25f), Error::Ok);
  s.build();
  ASSERT_EQ(s.list.items.size(), 1u);
  const DrawItem& item = s.list.items[0];
  EXPECT_EQ(item.mesh, mesh) << "nothing blended on the CPU";
  EXPECT_EQ(item.blend_weight_count, 2);
  ASSERT_EQ(s.list.blend_weights, (std::vector<float>{0.5f, 0.25f})) << "one run for the item and its shadow";
  // An item names its weights by a start and a count into the list's shared array, here from 0 for
  // 2. The caster points at the same run instead of adding a second one.
  EXPECT_EQ(item.first_blend_weight, 0);
  ASSERT_EQ(s.list.casters.size(), 1u);
  EXPECT_EQ(s.list.casters[0].blend_weight_count, 2);
  EXPECT_EQ(s.list.casters[0].mesh, mesh);

  // At rest nothing is carried.
  ASSERT_EQ(node->set_blend_shape_value("lift", 0.0f), Error::Ok);
  ASSERT_EQ(node->set_blend_shape_value("twist", 0.0f), Error::Ok);
  s.build();
  EXPECT_EQ(s.list.items[0].blend_weight_count, 0);
  // The list is reused between builds, so an empty array also shows that the weights of the last
  // build were cleared.
  EXPECT_TRUE(s.list.blend_weights.empty());
}

// For a backend that skins: the item keeps the mesh's own (blended)
// vertices and carries the bind transforms; the shadow caster the same.
TEST(DrawList, ForABackendThatSkinsASkinnedItemCarriesItsBoneMatrices) {
  Scene s;
  auto* light = s.light(Light::Kind::Directional, "Sun", Vec3(0.0f));
  light->shadow_enabled = true;
  auto* sk = s.tree.root()->make_child<Skeleton3D>("Skeleton3D");
  const int upper = sk->add_bone("Upper");
  const int lower = sk->add_bone("Lower");
  ASSERT_EQ(sk->set_bone_parent(lower, upper), Error::Ok);
  // The lower bone rests 1 m along x from its parent, which makes that point the joint it turns
  // about.
  sk->set_bone_rest(lower, Transform3D::from_origin(Vec3(1, 0, 0)));
  sk->reset_bone_poses();
  auto mesh = std::make_shared<Mesh>();
  ASSERT_EQ(mesh->add_blend_shape("lift"), Error::Ok);
  SurfaceArrays tri;
  tri.positions = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(2, 0, 0)};
  // Four bone indices and four weights belong to each vertex. The first two vertices follow bone 0
  // and the third follows bone 1, each with full weight.
  tri.bones = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  tri.weights = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  tri.blend_shapes.resize(1);
  tri.blend_shapes[0].positions = {Vec3(0, 0, 0.5f), Vec3(0), Vec3(0)};
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, tri), Error::Ok);
  SurfaceArrays unbound;  // a second surface with no bones stays unskinned
  unbound.positions = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0)};
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, unbound), Error::Ok);
  auto* node = sk->make_child<MeshInstance>(mesh, "Arm");
  auto skin = std::make_shared<Skin>();
  // A bind holds the inverse of the bone's rest in skeleton space. It takes a vertex into the
  // bone's own space, from which the current pose brings it back out; in the rest pose the two
  // cancel.
  skin->add_bind(upper, "Upper", sk->bone_global_rest(upper).affine_inverse());
  skin->add_bind(lower, "Lower", sk->bone_global_rest(lower).affine_inverse());
  node->set_skin(skin);
  sk->set_position(Vec3(0, 0, -3));
  // The lower bone turns a quarter about z, while the upper one stays at rest.
  sk->set_bone_pose_rotation(lower, Quat::from_axis_angle(Vec3(0, 0, 1), kPiF / 2));
  s.tree.step(16);

  s.builder.set_skin_on_gpu(true);
  s.build();
  ASSERT_EQ(s.list.items.size(), 2u);
  const std::vector<Transform3D> binds = node->skin_transforms();
  ASSERT_EQ(binds.size(), 2u);
  ASSERT_EQ(s.list.bones.size(), 2u) << "one run for the node's items and its shadow";
  for (std::size_t b = 0; b < binds.size(); ++b) EXPECT_TRUE(s.list.bones[b].is_equal_approx(binds[b]));
  // The vertex at x = 2 is 1 m past the joint at x = 1. Turned by 90 degrees, that metre points
  // along y, and adding the joint back gives (1, 1, 0).
  EXPECT_TRUE(is_equal_approx(s.list.bones[1] * Vec3(2, 0, 0), Vec3(1, 1, 0), 1e-5f));
  for (const DrawItem& item : s.list.items) {
    EXPECT_EQ(item.mesh, mesh) << "nothing deformed on the CPU";
    // Skinning is decided for each surface: the one without bones has a count of 0, although it
    // belongs to the same skinned node.
    EXPECT_EQ(item.bone_count, item.surface == 0 ? 2 : 0);
    EXPECT_EQ(item.first_bone, 0);
  }
  // Each surface casts on its own, so the node has two casters, and they carry the same bone
  // counts as the items.
  ASSERT_EQ(s.list.casters.size(), 2u);
  for (const ShadowCaster& c : s.list.casters) EXPECT_EQ(c.bone_count, c.surface == 0 ? 2 : 0);

  // Blend shapes are weighed in here, before the backend skins.
  ASSERT_EQ(node->set_blend_shape_value("lift", 1.0f), Error::Ok);
  s.build();
  ASSERT_EQ(s.list.items.size(), 2u);
  const std::shared_ptr<Mesh> blended = s.list.items[0].mesh;
  ASSERT_NE(blended, mesh);
  EXPECT_EQ(blended->surface(0)->arrays.positions[0], Vec3(0, 0, 0.5f));
  // At rest the third vertex is at x = 2, and it is still there: the copy holds blended vertices
  // and leaves the pose to the bone matrices.
  EXPECT_EQ(blended->surface(0)->arrays.positions[2], Vec3(2, 0, 0)) << "not skinned";
  EXPECT_EQ(s.list.items[0].bone_count, 2);

  // A renderer that does not skin gets the vertices where the pose puts them.
  s.builder.set_skin_on_gpu(false);
  s.build();
  EXPECT_TRUE(s.list.bones.empty());
  EXPECT_EQ(s.list.items[0].bone_count, 0);
  // Now the copy's vertices are already posed: the third one is at (1, 1, 0), the point worked out
  // from the bone matrix above.
  EXPECT_TRUE(is_equal_approx(s.list.items[0].mesh->surface(0)->arrays.positions[2], Vec3(1, 1, 0), 1e-5f));
}

TEST(DrawList, EachItemTakesTheLightsThatReachItNearestFirst) {
  Scene s;
  auto* box = s.box("Box", Vec3(0, 0, -3));
  s.light(Light::Kind::Omni, "near omni", Vec3(0.5f, 0, -3));
  s.light(Light::Kind::Directional, "sun", Vec3(0.0f));
  // At 3 m its range of 5 reaches the box, but it is farther off than the first lamp and so has to
  // come later in the item's lights.
  s.light(Light::Kind::Omni, "far omni", Vec3(3, 0, -3))->range = 5.0f;
  s.light(Light::Kind::Omni, "out of range", Vec3(30, 0, -3));
  s.light(Light::Kind::Omni, "for other layers", Vec3(0, 0, -3))->set_cull_mask(1u << 4);
  s.light(Light::Kind::Spot, "hidden", Vec3(0, 0, -3))->set_visible(false);
  // A sky-only light has no place in the list for surfaces, but it counts among the sky's lights.
  Light* sky_only = s.light(Light::Kind::Directional, "sky only", Vec3(0.0f));
  sky_only->sky_mode = Light::SkyMode::SkyOnly;
  Light* light_only = s.light(Light::Kind::Directional, "light only", Vec3(0.0f));
  light_only->sky_mode = Light::SkyMode::LightOnly;
  // The mask leaves out the box's layer. The light is still listed, but the item does not pick it.
  light_only->set_cull_mask(1u << 4);

  s.build();
  // Surfaces see every visible light but the sky-only one, in the world's order.
  ASSERT_EQ(s.list.lights.size(), 6u);
  ASSERT_EQ(s.list.items.size(), 1u);
  const DrawItem& item = s.list.items[0];
  ASSERT_EQ(item.source, box->id());
  // The sun first, then the omni lights by distance.
  ASSERT_EQ(item.light_count, 3);
  // An item stores indices into the list's lights, not the lights themselves, so each one is
  // looked up through the list.
  EXPECT_EQ(s.list.lights[item.lights[0]].kind, LightKind::Directional);
  EXPECT_EQ(s.list.lights[item.lights[1]].position, Vec3(0.5f, 0, -3));
  EXPECT_EQ(s.list.lights[item.lights[2]].position, Vec3(3, 0, -3));
  // The sky shows the directional lights that are not for surfaces only.
  EXPECT_EQ(s.list.sky_lights.size(), 2u);
}

TEST(DrawList, AnItemTakesALightOnlyWhenItsRangeReachesIntoTheBounds) {
  // A slab 4 m wide and 0.5 m thick, its top at y = 0.25: its bounds'
  // sphere is 2.85 m across, so a light over its middle is within that
  // sphere's reach long before its range meets the top.
  struct Case {
    const char* what;
    Light::Kind kind;
    Vec3 at;
    float range;
    bool picked;
  };
  // Positions are relative to the slab's centre. Over the middle, 1.53 leaves 1.28 m to the top,
  // more than 1.15; 1.25 leaves exactly 1 m, and touching counts as reaching. Off the edge, the
  // light is 0.6 m out and 0.8 m up from the corner, so 1 m away: 1.001 reaches it and 0.99 does
  // not.
  const Case cases[] = {
      {"over the middle, short of the top", Light::Kind::Omni, Vec3(0, 1.53f, 0), 1.15f, false},
      {"over the middle, reaching into the top", Light::Kind::Omni, Vec3(0, 1.25f, 0), 1.15f, true},
      {"its sphere just touching the top", Light::Kind::Omni, Vec3(0, 1.25f, 0), 1.0f, true},
      {"a hair short of the top", Light::Kind::Omni, Vec3(0, 1.25f, 0), 0.999f, false},
      {"off an edge, reaching it across the corner", Light::Kind::Omni, Vec3(2.6f, 1.05f, 0), 1.001f, true},
      {"off an edge, short of the corner", Light::Kind::Omni, Vec3(2.6f, 1.05f, 0), 0.99f, false},
      {"inside the bounds, of a tiny range", Light::Kind::Omni, Vec3(1.5f, 0, -1.5f), 0.01f, true},
      {"a spot over the middle, short of the top", Light::Kind::Spot, Vec3(0, 1.53f, 0), 1.15f, false},
      {"a spot over the middle, reaching it", Light::Kind::Spot, Vec3(0, 1.25f, 0), 1.15f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    auto* slab = s.tree.root()->make_child<MeshInstance>(primitives::box({Vec3(4.0f, 0.5f, 4.0f)}), "Slab");
    slab->set_position(Vec3(0, 0, -3));
    s.light(Light::Kind::Directional, "sun", Vec3(0.0f));
    // The lamp is shifted by the slab's own offset, so the distances in the table hold as written.
    s.light(c.kind, "lamp", c.at + Vec3(0, 0, -3))->range = c.range;
    s.build();
    ASSERT_EQ(s.list.items.size(), 1u);
    const DrawItem& item = s.list.items[0];
    // The sun is always picked and comes first, so the lamp, when it reaches, is the second.
    ASSERT_EQ(item.light_count, c.picked ? 2 : 1);
    EXPECT_EQ(s.list.lights[item.lights[0]].kind, LightKind::Directional) << "the sun reaches everything";
    if (c.picked) EXPECT_EQ(s.list.lights[item.lights[1]].range, c.range);
  }
}

TEST(DrawList, AnAreaLightCarriesItsRectangleAndReachesFromItsEdges) {
  // Range 1 m, 6 m from the box's centre: only a light 10 m wide reaches it.
  Scene s;
  s.box("Box", Vec3(0, 0, -3));
  Light* wide = s.light(Light::Kind::Area, "wide", Vec3(6, 0, -3));
  wide->area_size = Vec2(10.0f, 0.5f);
  wide->range = 1.0f;
  // The quarter turn about z takes the half width of 5 m from x to y, and the half height of 0.25
  // m from y to -x. These are the two vectors checked below.
  wide->rotate_object_local(Vec3(0, 0, 1), kPiF / 2.0f);  // its width now runs along y ...
  // The lower edge is now at y = 6 - 5 = 1, and the box's top is at 0.1, so the gap of 0.9 m is
  // within the range of 1. Measured from the light's centre it would be far out of reach.
  wide->set_position(Vec3(0, 6, -3));  // ... and so does the way to the box
  // The narrow light keeps its height of 0.5 along y, so its nearest edge is at y = -5.75, well
  // over 5 m from the box.
  Light* narrow = s.light(Light::Kind::Area, "narrow", Vec3(0, -6, -3));
  narrow->area_size = Vec2(1.0f, 0.5f);
  narrow->range = 1.0f;
  s.build();
  ASSERT_EQ(s.list.lights.size(), 2u);
  const DrawLight& w = s.list.lights[0];
  EXPECT_NEAR(w.area_right.x, 0.0f, 1e-5f);
  EXPECT_NEAR(w.area_right.y, 5.0f, 1e-5f);
  EXPECT_NEAR(w.area_up.x, -0.25f, 1e-5f);
  EXPECT_NEAR(w.area_up.y, 0.0f, 1e-5f);
  ASSERT_EQ(s.list.items.size(), 1u);
  ASSERT_EQ(s.list.items[0].light_count, 1);
  // The stored number is an index into the list's lights, where the wide light was entered first.
  EXPECT_EQ(s.list.items[0].lights[0], 0) << "the wide light, not the narrow one";
}

TEST(DrawList, NoMoreThanTheMostLightsPerDrawAndDirectionalOnesWin) {
  Scene s;
  s.box("Box", Vec3(0, 0, -3));
  // The lamps are entered from the farthest to the nearest, the last one at 0.1 m, so taking them
  // in the order they were made would fail the distance check below.
  for (int i = 0; i < kMaxLightsPerDraw + 3; ++i)
    s.light(Light::Kind::Omni, "omni", Vec3(0.1f * float(kMaxLightsPerDraw + 3 - i), 0, -3));
  // The sun is added last, after more lamps than an item can hold, and it must still get a place.
  Light* sun = s.light(Light::Kind::Directional, "sun", Vec3(0.0f));
  sun->color = Color(1, 0, 0);
  s.build();
  ASSERT_EQ(s.list.items.size(), 1u);
  const DrawItem& item = s.list.items[0];
  // There are four more candidates than places, so the count stops at the limit and the farthest
  // lamps are dropped.
  ASSERT_EQ(item.light_count, kMaxLightsPerDraw);
  EXPECT_EQ(s.list.lights[item.lights[0]].kind, LightKind::Directional);
  // Place 0 belongs to the sun. Starting at 2 compares each lamp with the one before it and leaves
  // the directional light, whose position says nothing about distance, out of it.
  for (int k = 2; k < item.light_count; ++k) {
    const Vec3 box_at(0, 0, -3);
    EXPECT_LE(glm::length(s.list.lights[item.lights[std::size_t(k - 1)]].position - box_at),
              glm::length(s.list.lights[item.lights[std::size_t(k)]].position - box_at));
  }
}

TEST(DrawList, TheViewCarriesTheCameraAndTheBackgroundToClearTo) {
  struct Case {
    const char* what;
    bool camera;
    BackgroundMode background;
    bool transparent;
    Color want;
  };
  const Color clear(0.3f, 0.3f, 0.3f, 1.0f), env_colour(0.1f, 0.5f, 0.9f, 1.0f);
  // The viewport's clear colour is used when the environment asks for it; otherwise the
  // environment's own colour is. Transparency changes alpha and leaves the other three channels as
  // they are.
  const Case cases[] = {
      {"the clear colour without an environment colour", true, BackgroundMode::ClearColor, false, clear},
      {"the environment's colour", true, BackgroundMode::Color, false, env_colour},
      {"transparent keeps the colour with alpha 0", true, BackgroundMode::Color, true,
       Color(env_colour.r, env_colour.g, env_colour.b, 0.0f)},
      {"the world's environment without a camera", false, BackgroundMode::Color, false, env_colour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    // The node is freed later and not by this call, so the step that follows is needed before the
    // camera is really gone.
    if (!c.camera) s.cam->queue_free();
    s.tree.step(16);
    auto env = std::make_shared<Environment>();
    env->background = c.background;
    env->background_color = env_colour;
    s.tree.root()->make_child<WorldEnvironment>(env);
    s.main()->set_clear_color(clear);
    s.main()->set_transparent_background(c.transparent);
    s.box("Box", Vec3(0, 0, -2));
    s.build();
    EXPECT_EQ(s.list.view.viewport, s.main()->id());
    EXPECT_TRUE(s.list.view.main);
    EXPECT_EQ(s.list.view.size, s.main()->size());
    EXPECT_EQ(s.list.view.background, c.want);
    EXPECT_EQ(s.list.view.environment, env);
    // Without a camera the view still has its size, environment and background; only the camera is
    // left unset.
    EXPECT_EQ(s.list.view.camera.has_value(), c.camera);
    // A view without a camera is only cleared.
    EXPECT_EQ(s.list.items.empty(), !c.camera);
  }
}

TEST(DrawList, ALabelGivesItsOutlineAndItsFillAsTransparentTextItems) {
  struct Case {
    const char* what;
    int outline_size;
    float outline_alpha;
    int items;
  };
  const Case cases[] = {
      {"outline and fill", 12, 1.0f, 2},
      {"no outline size", 0, 1.0f, 1},
      {"an invisible outline", 12, 0.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    auto* label = s.named(s.tree.root()->make_child<TextLabel>("Label"));
    label->set_text("Hello");
    label->set_position(Vec3(0, 0, -2));
    label->set_outline_size(c.outline_size);
    label->set_outline_modulate(Color(0, 0, 0, c.outline_alpha));
    label->set_modulate(Color(1, 0.5f, 0));
    // The fill is given the higher priority, so it is drawn over the outline. Both items are
    // transparent and at the same depth, so depth could not decide between them.
    label->set_render_priority(3);
    label->set_outline_render_priority(2);
    label->set_no_depth_test(true);
    s.build();
    ASSERT_EQ(int(s.list.items.size()), c.items);
    EXPECT_EQ(s.list.opaque_count, 0u);
    // The fill is the last item with or without an outline, so the checks that follow apply to all
    // three cases.
    const DrawItem& fill = s.list.items.back();
    EXPECT_EQ(fill.kind, DrawKind::Text);
    ASSERT_NE(fill.text, nullptr);
    EXPECT_EQ(fill.text->quads.size(), label->glyph_quads().size());
    EXPECT_EQ(fill.text_style.color, Color(1, 0.5f, 0));
    EXPECT_EQ(fill.priority, 3);
    EXPECT_TRUE(fill.state.transparent);
    // Transparent text does not write depth. Switching off the depth test is a separate setting,
    // made on the label above.
    EXPECT_FALSE(fill.state.depth_write);
    EXPECT_FALSE(fill.state.depth_test);
    if (c.items == 2) {
      // The outline sits under the fill: a lower priority, a wider edge, the same glyphs.
      const DrawItem& outline = s.list.items.front();
      EXPECT_EQ(outline.priority, 2);
      // A lower edge value makes a wider letter, which is how the outline shows around the fill.
      EXPECT_LT(outline.text_style.edge, fill.text_style.edge);
      // Both items point at the same text, so the glyph quads are stored once and only the style
      // differs.
      EXPECT_EQ(outline.text, fill.text);
    }
  }
}

TEST(DrawSort, KeysOrderOpaqueBeforeAlphaThenByPriorityAndDepth) {
  struct Case {
    const char* what;
    bool a_transparent;
    int a_priority;
    float a_depth;
    bool b_transparent;
    int b_priority;
    float b_depth;
  };
  // In each case a draws before b.
  const Case cases[] = {
      {"opaque: near before far", false, 0, 1.0f, false, 0, 2.0f},
      {"opaque: priority does not matter", false, 5, 1.0f, false, -5, 2.0f},
      {"opaque: behind the camera before in front", false, 0, -1.0f, false, 0, 0.5f},
      {"opaque before any transparent", false, 0, 100.0f, true, -128, 0.1f},
      {"alpha: lower priority first", true, -1, 0.1f, true, 0, 100.0f},
      {"alpha: far before near", true, 0, 8.0f, true, 0, 2.0f},
      {"alpha: priorities beyond the range clamp, then depth", true, 500, 9.0f, true, 127, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The comparison is strict: equal keys would leave the order open. In the clamping case 500
    // becomes 127, so the priorities tie and the depth of 9 puts a before b, which is at 1.
    EXPECT_LT(draw_sort_key(c.a_transparent, c.a_priority, c.a_depth), draw_sort_key(c.b_transparent, c.b_priority, c.b_depth));
  }
  // The two zeros compare equal as floats but differ in the sign bit, so a key must not tell them
  // apart.
  EXPECT_EQ(draw_sort_key(false, 0, 0.0f), draw_sort_key(false, 0, -0.0f));
}

TEST(DrawList, ShadowCastersAreListedWhenALightCastsSeenOrNot) {
  Scene s;
  Light* sun = s.light(Light::Kind::Directional, "Sun", Vec3(0.0f));
  // The panel is the second light made, so it is light 1 in the list; the sun is 0 and the lamp
  // added later is 2.
  Light* panel = s.light(Light::Kind::Area, "Panel", Vec3(0, 1, 0));
  MeshInstance* seen = s.box("Seen", Vec3(0, 0, -2));
  MeshInstance* behind = s.box("Behind", Vec3(0, 0, 3));
  MeshInstance* only = s.box("OnlyCasts", Vec3(0.5f, 0, -2));
  only->set_cast_shadow(ShadowCasting::ShadowsOnly);
  MeshInstance* none = s.box("CastsNone", Vec3(-0.5f, 0, -2));
  none->set_cast_shadow(ShadowCasting::Off);
  // Builds again at each call, so a light switched on just before is taken into account. The names
  // come in the order in which the casters are listed.
  auto casters = [&] {
    s.build();
    std::vector<std::string> out;
    for (const ShadowCaster& c : s.list.casters) out.push_back(s.names[c.source]);
    return out;
  };

  // Without a light that casts, nothing is listed to cast.
  EXPECT_TRUE(casters().empty());
  EXPECT_FALSE(s.list.lights[1].shadow.enabled);

  sun->shadow_enabled = true;
  sun->shadow_opacity = 3.0f;  // beyond full: full
  // The node that casts nothing is missing, while the one behind the camera and the one that only
  // casts are both there. What the camera sees does not limit the casters.
  EXPECT_EQ(casters(), (std::vector<std::string>{"Seen", "Behind", "OnlyCasts"}));
  EXPECT_TRUE(s.list.lights[0].shadow.enabled);
  EXPECT_EQ(s.list.lights[0].shadow.opacity, 1.0f);
  EXPECT_FALSE(s.list.lights[1].shadow.enabled);
  // A caster carries what its map needs: the node's surface, place and bounds.
  const ShadowCaster& c = s.list.casters[0];
  EXPECT_EQ(c.mesh, seen->mesh());
  EXPECT_EQ(c.surface, 0);
  EXPECT_TRUE(is_equal_approx(c.transform.origin, Vec3(0, 0, -2)));
  // The bounds are in world space, so they can be compared with the node's own global box.
  EXPECT_TRUE(c.bounds.is_equal_approx(seen->global_aabb()));
  // The box behind the camera is culled from the view but still casts; the
  // one that only casts is not drawn.
  EXPECT_FALSE(s.lists(behind));
  // Being a caster and being drawn are separate: this node is in the casters but not among the
  // items, and the next one is the other way round.
  EXPECT_FALSE(s.lists(only));
  EXPECT_TRUE(s.lists(none));

  // An omni light casts as well (into a cube of maps), and an area light.
  sun->shadow_enabled = false;
  s.light(Light::Kind::Omni, "Lamp", Vec3(0, 1, 0))->shadow_enabled = true;
  EXPECT_EQ(casters(), (std::vector<std::string>{"Seen", "Behind", "OnlyCasts"}));
  EXPECT_TRUE(s.list.lights[2].shadow.enabled);
  panel->shadow_enabled = true;
  (void)casters();
  // The panel's flag shows up only after a new build, which is why the casters are asked for
  // first, without using the names.
  EXPECT_TRUE(s.list.lights[1].shadow.enabled);
}

TEST(DrawList, AlikeOpaqueNodesAndTheirShadowsBecomeOneInstancedItem) {
  Scene s;
  s.light(Light::Kind::Directional, "Sun", Vec3(0.0f))->shadow_enabled = true;
  const std::shared_ptr<Mesh> cube = primitives::box({Vec3(0.2f)});
  const std::shared_ptr<StandardMaterial> red = opaque();
  auto alike = [&](const std::string& name, const Vec3& at, std::shared_ptr<Material> m) {
    MeshInstance* mi = s.box(name, at, std::move(m));
    // The helper box makes a new mesh for every node, so it is replaced by the shared cube; nodes
    // with different meshes would not be joined.
    mi->set_mesh(cube);
    return mi;
  };
  std::vector<MeshInstance*> reds;
  // The five stand at different depths, from 2 to 6 m, which does not keep them from becoming one
  // batch.
  for (int i = 0; i < 5; ++i) reds.push_back(alike("Red" + std::to_string(i), Vec3(float(i) * 0.3f, 0, -2.0f - float(i)), red));
  // Too few to batch: three of another material on the same mesh.
  const std::shared_ptr<StandardMaterial> blue = opaque();
  for (int i = 0; i < 3; ++i) alike("Blue" + std::to_string(i), Vec3(float(i) * 0.3f, 0.5f, -3.0f), blue);
  // A shader may read its node's own matrix: never batched.
  auto code = std::make_shared<ShaderMaterial>(Shader::from_code("shader_type spatial;\nvoid fragment() { ALBEDO = vec3(1.0); }"));
  for (int i = 0; i < 4; ++i) alike("Shaded" + std::to_string(i), Vec3(float(i) * 0.3f, -0.5f, -3.0f), code);
  // Alpha items keep their own order, far to near.
  const std::shared_ptr<StandardMaterial> glass = alpha(0);
  for (int i = 0; i < 4; ++i) alike("Glass" + std::to_string(i), Vec3(float(i) * 0.3f, 1.0f, -3.0f), glass);

  s.build();
  int batches = 0;
  std::vector<std::string> single;
  for (const DrawItem& item : s.list.items) {
    // A count of 0 marks an ordinary item: it has no multimesh, and its source names its only
    // node.
    if (item.batched_count == 0) {
      EXPECT_FALSE(item.multimesh);
      single.push_back(s.names[item.source]);
      continue;
    }
    ++batches;
    ASSERT_TRUE(item.multimesh);
    EXPECT_EQ(item.material, red.get());
    // The instances hold world transforms, so the item itself has to stay at the identity or the
    // nodes would be moved twice.
    EXPECT_TRUE(item.transform.is_equal_approx(Transform3D()));
    ASSERT_EQ(item.multimesh->draw_count(), 5);
    // Each instance stands where its node does, and the batch names them all.
    std::vector<ObjectId> ids(s.list.batched.begin() + item.first_batched,
                              s.list.batched.begin() + item.first_batched + item.batched_count);
    ASSERT_EQ(ids.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      // The order of the instances is not fixed, so each node is looked up by its id. The id's
      // place in the run is also the index of its instance.
      const auto at = std::find(ids.begin(), ids.end(), reds[std::size_t(i)]->id());
      ASSERT_NE(at, ids.end());
      EXPECT_TRUE(item.multimesh->instance_transform(int(at - ids.begin())).is_equal_approx(reds[std::size_t(i)]->global_transform()));
    }
  }
  EXPECT_EQ(batches, 1);
  EXPECT_EQ(single.size(), 3u + 4u + 4u);
  // One batch of the reds, three blue boxes and four with a shader are opaque; the four glass
  // boxes are not.
  EXPECT_EQ(s.list.opaque_count, 1u + 3u + 4u);

  // Every opaque box shares the mesh, so their shadows are one caster whose
  // bounds hold them all; the glass casts too.
  int cast_batches = 0;
  for (const ShadowCaster& c : s.list.casters) {
    if (!c.multimesh) continue;
    ++cast_batches;
    // Casters are joined across materials: 5 red, 3 blue, 4 shaded and 4 glass boxes share the
    // cube and make 16.
    EXPECT_EQ(c.multimesh->draw_count(), 16);
    // Merging a box that already lies inside changes nothing, so equal bounds before and after
    // mean that the node is contained.
    for (MeshInstance* r : reds) EXPECT_TRUE(c.bounds.merge(r->global_aabb()).is_equal_approx(c.bounds));
  }
  EXPECT_EQ(cast_batches, 1);
  EXPECT_EQ(s.list.casters.size(), 1u);

  // The next frame reuses the set; a node that leaves takes its instance along.
  const std::shared_ptr<MultiMesh> set = s.list.items[0].batched_count ? s.list.items[0].multimesh : nullptr;
  reds[4]->queue_free();
  // The step of 0 ms carries out the queued removal without moving time on.
  s.tree.step(0);
  s.build();
  bool found = false;
  for (const DrawItem& item : s.list.items)
    if (item.batched_count) {
      found = true;
      EXPECT_EQ(item.multimesh->draw_count(), 4);
      // The multimesh is the same object as in the build before, now with four instances, so its
      // holder has to read the count anew.
      if (set) { EXPECT_EQ(item.multimesh, set); }
    }
  EXPECT_TRUE(found);
}

TEST(DrawList, FogVolumesInViewAreListedWithTheirShapeSizeAndMaterial) {
  Scene s;
  auto* v = s.tree.root()->make_child<FogVolume>("Mist");
  v->set_position(Vec3(0, 0, -3));
  v->shape = FogVolume::Shape::Ellipsoid;
  v->size = Vec3(1, 2, 3);
  Light* sun = s.light(Light::Kind::Directional, "Sun", Vec3(0.0f));
  s.light(Light::Kind::Omni, "Lamp", Vec3(0, 0, -3));
  s.build();
  ASSERT_EQ(s.list.fog_volumes.size(), 1u);
  const DrawFogVolume& d = s.list.fog_volumes[0];
  EXPECT_EQ(d.source, v->id());
  EXPECT_EQ(d.shape, FogShape::Ellipsoid);
  // The size is passed on as it was set; the shape and not the size says how it is filled.
  EXPECT_EQ(d.size, Vec3(1, 2, 3));
  EXPECT_TRUE(is_equal_approx(d.transform.origin, Vec3(0, 0, -3)));
  // Without a material of its own it is drawn with a default fog material.
  EXPECT_NE(dynamic_cast<const FogMaterial*>(d.material), nullptr);
  // Both lights reach it, the directional one first; a light with no fog
  // energy is left out.
  ASSERT_EQ(d.light_count, 2);
  // The sun is light 0 and the lamp light 1, in the order they were made.
  EXPECT_EQ(d.lights[0], 0);
  EXPECT_EQ(d.lights[1], 1);
  sun->volumetric_fog_energy = 0.0f;
  // The list is filled anew by this build, so the volume is fetched again instead of being read
  // through the earlier reference.
  const DrawFogVolume& without_sun = s.build().fog_volumes[0];
  ASSERT_EQ(without_sun.light_count, 1);
  EXPECT_EQ(without_sun.lights[0], 1);

  struct Case {
    const char* what;
    // A lambda without captures converts to a plain function pointer, so each case can keep its
    // own small change to the volume or the camera.
    void (*change)(FogVolume&, Camera&);
    bool listed;
  };
  const Case cases[] = {
      {"its own fog material", [](FogVolume& f, Camera&) { f.material = std::make_shared<FogMaterial>(); }, true},
      {"a fog shader",
       [](FogVolume& f, Camera&) {
         f.material = std::make_shared<ShaderMaterial>(Shader::from_code("shader_type fog;\nvoid fog() {}"));
       },
       true},
      {"a surface material has no fog", [](FogVolume& f, Camera&) { f.material = opaque(); }, false},
      {"hidden", [](FogVolume& f, Camera&) { f.set_visible(false); }, false},
      {"behind the camera", [](FogVolume& f, Camera&) { f.set_position(Vec3(0, 0, 5)); }, false},
      {"on a layer the camera leaves out", [](FogVolume&, Camera& c) { c.set_cull_mask(~1u); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a new scene, so a change made to one volume or camera does not carry
    // over.
    Scene t;
    auto* f = t.tree.root()->make_child<FogVolume>();
    f->set_position(Vec3(0, 0, -3));
    c.change(*f, *t.cam);
    t.build();
    EXPECT_EQ(t.list.fog_volumes.size(), c.listed ? 1u : 0u);
    // The pointer is compared only when the case sets a material; the cases without one get a
    // default that the test cannot name.
    if (c.listed && f->material) {
      EXPECT_EQ(t.list.fog_volumes[0].material, f->material.get());
    }
  }
}

TEST(DrawList, AFarBallDrawsACoarserLevelWhoseErrorStaysUnderTheViewsThreshold) {
  // A 6 cm ball has levels of detail; the camera looks down -z from the origin.
  Scene s;
  const std::shared_ptr<Mesh> ball = shape_meshes::sphere(0.03f);
  const Surface& surface = *ball->surface(0);
  ASSERT_GE(surface.lods.size(), 2u) << "a ball has coarser levels";
  // Each coarser level has fewer indices and at least as much error as the one before. The search
  // for the coarsest level that still fits relies on this order.
  for (std::size_t k = 1; k < surface.lods.size(); ++k) {
    EXPECT_LT(surface.lods[k].indices.size(), surface.lods[k - 1].indices.size());
    EXPECT_GE(surface.lods[k].threshold, surface.lods[k - 1].threshold);
  }
  auto* node = s.named(s.tree.root()->make_child<MeshInstance>(ball, "Ball"));
  // Returns the level of the ball's item: -1 is the full mesh and 0 or more an index into the
  // levels. With no item it gives -2, so that a missing ball is not taken for a full one.
  auto level_at = [&](float metres, float threshold, float scale = 1.0f) {
    node->set_position(Vec3(0.0f, 0.0f, -metres));
    node->set_scale(Vec3(scale));
    s.main()->mesh_lod_threshold = threshold;
    s.build();
    EXPECT_EQ(s.list.items.size(), 1u);
    return s.list.items.empty() ? -2 : s.list.items[0].lod;
  };
  const Vec2i size = s.main()->size();
  // The pixels that one unit covers at a distance of one unit: the projection's vertical scale
  // times half the viewport's height. Dividing by a distance gives the pixels covered there.
  const float focal = s.cam->projection_matrix(float(size.x) / float(size.y))[1][1] * 0.5f * float(size.y);
  // Near, the full ball; far, a level whose error covers under a pixel.
  EXPECT_EQ(level_at(0.3f, 1.0f), -1);
  const int far = level_at(6.0f, 1.0f);
  ASSERT_GE(far, 0);
  // The nearest point is taken as the distance less half the diagonal of the bounds, which is
  // never more than the true gap. It is read after level_at, since that call places the node.
  const float nearest = 6.0f - 0.5f * glm::length(node->global_aabb().size);
  // An error in metres, times focal, over the distance, is the error in pixels; the chosen level
  // stays under the threshold of 1.
  EXPECT_LT(surface.lods[std::size_t(far)].threshold * focal / nearest, 1.0f);
  if (std::size_t(far) + 1 < surface.lods.size()) {
    EXPECT_GE(surface.lods[std::size_t(far) + 1].threshold * focal / nearest, 1.0f) << "and the coarsest such";
  }
  // A larger threshold takes a coarser level; none takes the full ball;
  // a ball scaled up strays as much more.
  EXPECT_GE(level_at(6.0f, 8.0f), far);
  EXPECT_EQ(level_at(6.0f, 0.0f), -1);
  // Scaling by 4 makes the error on screen four times as large and brings the surface nearer, so a
  // finer level or the full ball has to be used.
  EXPECT_LT(level_at(6.0f, 1.0f, 4.0f), far);
  // A camera inside the bounds (a ball of 3 m around it) draws the full ball.
  EXPECT_EQ(level_at(2.0f, 1.0f, 100.0f), -1);
}

TEST(DrawList, ACasterDrawsItsShadowAtACoarserLevelThanTheView) {
  // A 6 cm ball under a sun that casts: the view's threshold picks what the
  // camera sees, the shadow threshold what goes into the map.
  Scene s;
  s.light(Light::Kind::Directional, "Sun", Vec3(0.0f))->shadow_enabled = true;
  const std::shared_ptr<Mesh> ball = shape_meshes::sphere(0.03f);
  const Surface& surface = *ball->surface(0);
  ASSERT_GE(surface.lods.size(), 2u);
  auto* node = s.named(s.tree.root()->make_child<MeshInstance>(ball, "Ball"));
  struct Levels {
    int view, shadow;
  };
  // Sets both thresholds at each call, so no case depends on the one before. A ball out of view
  // gives -2 for the view but still has a caster with a level.
  auto levels_at = [&](const Vec3& at, float view_threshold, float shadow_threshold) {
    node->set_position(at);
    s.main()->mesh_lod_threshold = view_threshold;
    s.main()->shadow_mesh_lod_threshold = shadow_threshold;
    s.build();
    EXPECT_EQ(s.list.casters.size(), 1u);
    return Levels{s.list.items.empty() ? -2 : s.list.items[0].lod, s.list.casters.empty() ? -2 : s.list.casters[0].lod};
  };
  const Vec2i size = s.main()->size();
  const float focal = s.cam->projection_matrix(float(size.x) / float(size.y))[1][1] * 0.5f * float(size.y);
  // This is the viewport's default, read before levels_at first writes to it.
  const float shadow_threshold = s.main()->shadow_mesh_lod_threshold;
  EXPECT_GT(shadow_threshold, s.main()->mesh_lod_threshold) << "shadows allow more error than the view";
  struct Case {
    const char* what;
    Vec3 at;
    float view, shadow;
  };
  for (const Case& c : {Case{"near", Vec3(0, 0, -0.3f), 1.0f, shadow_threshold},
                        Case{"at two metres", Vec3(0, 0, -2.0f), 1.0f, shadow_threshold},
                        Case{"far", Vec3(0, 0, -6.0f), 1.0f, shadow_threshold},
                        Case{"behind the camera", Vec3(0, 0, 2.0f), 1.0f, shadow_threshold},
                        Case{"a shadow allowing no error", Vec3(0, 0, -6.0f), 1.0f, 0.0f}}) {
    SCOPED_TRACE(c.what);
    const Levels l = levels_at(c.at, c.view, c.shadow);
    // The coarsest level whose error, where the ball comes nearest the camera, stays under the threshold.
    const float nearest = glm::length(c.at) - 0.5f * glm::length(node->global_aabb().size);
    int expected = -1;
    // Goes from the coarsest level to the finest and stops at the first that fits. If none fits,
    // or the threshold is 0, expected stays at -1, the full ball.
    for (int k = int(surface.lods.size()) - 1; k >= 0 && c.shadow > 0.0f; --k)
      if (surface.lods[std::size_t(k)].threshold * focal / nearest < c.shadow) {
        expected = k;
        break;
      }
    EXPECT_EQ(l.shadow, expected);
    // Behind the camera the ball has no item to compare with, so only the cases in front check the
    // shadow's level against the view's.
    if (c.at.z < 0.0f) {
      EXPECT_GE(l.shadow, c.shadow > 0.0f ? l.view : -1) << "never finer than the view's";
    }
  }
  const int far = levels_at(Vec3(0, 0, -6.0f), 1.0f, shadow_threshold).shadow;
  EXPECT_GE(far, 0) << "far, a level";
  EXPECT_LT(levels_at(Vec3(0, 0, -0.3f), 1.0f, shadow_threshold).shadow, far) << "near, finer";
  EXPECT_EQ(levels_at(Vec3(0, 0, -0.3f), 1.0f, shadow_threshold).view, -1) << "near, the whole ball in view";
  // The caster's level comes from its distance to the camera, so a ball 2 m behind gets a coarser
  // level although it is never seen.
  EXPECT_GE(levels_at(Vec3(0, 0, 2.0f), 1.0f, shadow_threshold).shadow, 0) << "out of sight, by its distance";
}

TEST(DrawList, CastersAtDifferentLevelsBatchApart) {
  Scene s;
  s.light(Light::Kind::Directional, "Sun", Vec3(0.0f))->shadow_enabled = true;
  const std::shared_ptr<Mesh> ball = shape_meshes::sphere(0.03f);
  for (int i = 0; i < 8; ++i) {
    auto* mi = s.named(s.tree.root()->make_child<MeshInstance>(ball, "Ball" + std::to_string(i)));
    // The first four balls are near and the other four far, while i % 4 spreads each group along
    // x.
    mi->set_position(Vec3(0.05f * float(i % 4), 0.0f, i < 4 ? -0.3f : -8.0f));
  }
  s.build();
  // All eight share one mesh and would make a single caster if the level did not count; it splits
  // them into two groups of four.
  ASSERT_EQ(s.list.casters.size(), 2u);
  EXPECT_NE(s.list.casters[0].lod, s.list.casters[1].lod);
  for (const ShadowCaster& c : s.list.casters) {
    ASSERT_TRUE(c.multimesh);
    EXPECT_EQ(c.multimesh->instance_count(), 4);
  }
}

TEST(DrawList, BallsAtDifferentLevelsBatchApart) {
  Scene s;
  const std::shared_ptr<Mesh> ball = shape_meshes::sphere(0.03f);
  const std::shared_ptr<StandardMaterial> red = opaque();
  for (int i = 0; i < 8; ++i) {
    auto* mi = s.named(s.tree.root()->make_child<MeshInstance>(ball, "Ball" + std::to_string(i)));
    // The shared material leaves the level of detail as the reason why the eight balls are not one
    // batch.
    mi->set_material_override(red);
    mi->set_position(Vec3(0.05f * float(i % 4), 0.0f, i < 4 ? -0.4f : -8.0f));
  }
  s.build();
  ASSERT_EQ(s.list.items.size(), 2u);
  // Four alike nodes are enough for a batch, while the three blue boxes in the test of alike nodes
  // stayed single.
  EXPECT_EQ(s.list.items[0].batched_count, 4);
  EXPECT_EQ(s.list.items[1].batched_count, 4);
  EXPECT_NE(s.list.items[0].lod, s.list.items[1].lod);
}
