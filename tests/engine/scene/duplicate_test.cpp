// Copies of 3D subtrees: what a shallow copy shares, what a deep one copies,
// and that every engine kind comes back as itself with its settings.
#include <gtest/gtest.h>

#include <typeinfo>

#include "engine/core/scene_tree.h"
#include "engine/render/image.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/decal.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/holder.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/voxel_gi.h"

using namespace orv;

namespace {

// A hemisphere as the living cell builds one: two membranes sharing a mesh
// and a material, a cut face with its own, an instanced batch of particles
// and a light, with a material and a texture kept in metadata.
struct Half {
  // Half keeps its own reference to each resource, so a test can compare the pointer found in a
  // copy with the original one. Members are initialised before the constructor body runs, so
  // everything it links together already exists.
  std::shared_ptr<StandardMaterial> plasma = std::make_shared<StandardMaterial>();
  std::shared_ptr<StandardMaterial> glow = std::make_shared<StandardMaterial>();
  std::shared_ptr<StandardMaterial> film = std::make_shared<StandardMaterial>();
  std::shared_ptr<Mesh> sphere = primitives::sphere({});
  std::shared_ptr<MultiMesh> particles = std::make_shared<MultiMesh>();
  std::shared_ptr<Texture2D> texture = std::make_shared<Texture2D>();
  std::unique_ptr<Node3D> root = std::make_unique<Node3D>("PositiveHemisphere");
  // Plain pointers to nodes made under root. Half never deletes them, and they are usable only as
  // long as root keeps those children.
  MeshInstance* outer = nullptr;
  MeshInstance* inner = nullptr;
  MeshInstance* cut = nullptr;
  MultiMeshInstance* batch = nullptr;

  // Setup uses EXPECT because gtest's fatal ASSERT macros cannot be used in a constructor. A
  // failed step is therefore reported, but the test body still runs.
  Half() {
    plasma->albedo_color = Color(0.8f, 0.3f, 0.3f, 1.0f);
    // glow hangs only from plasma, so a deep copy reaches it just by following the link from one
    // material to the next.
    EXPECT_EQ(plasma->set_next_pass(glow), Error::Ok);
    // film is reachable by three routes: this mesh surface, the override on the cut face and the
    // root's metadata. The deep test relies on that to see that all three lead to one copied
    // material.
    EXPECT_EQ(sphere->try_surface_set_material(0, film), Error::Ok);
    outer = root->make_child<MeshInstance>(sphere, "OuterPlasmaMembrane");
    inner = root->make_child<MeshInstance>(sphere, "InnerPlasmaMembrane");
    outer->set_material_override(plasma);
    inner->set_material_override(plasma);
    outer->set_scale(Vec3(0.218f, 0.20492f, 0.218f));
    cut = root->make_child<MeshInstance>(primitives::quad({}), "CutSurface");
    EXPECT_EQ(cut->try_set_surface_override_material(0, film), Error::Ok);
    cut->hide();
    // The batch draws the same sphere as the two membranes, so the mesh is also shared between a
    // node and a resource, not just between nodes.
    particles->set_mesh(sphere);
    EXPECT_EQ(particles->try_set_instance_count(3), Error::Ok);
    batch = root->make_child<MultiMeshInstance>(particles, "Granules");
    batch->set_cast_shadow(ShadowCasting::Off);
    root->set_meta_object("film_material", film);
    root->set_meta_object("granule_texture", texture);
  }
};

// Finds a node by its path below n, so a nested one is written as "Skeleton3D/HeadSocket". The
// pointer is borrowed from the tree, which must outlive it.
template <class T>
T* child(const Node& n, std::string_view path) {
  return n.get_node_as<T>(path);
}

}  // namespace

TEST(NodeDuplicate, AShallowCopySharesTheVeryMeshesBatchesAndMaterialsAndHasNoConnections) {
  Half h;
  int heard = 0;
  // Connected before duplicating, so a connection carried over to the copy would raise heard later
  // on.
  h.outer->transform_changed.connect([&] { ++heard; });
  h.outer->visibility_changed.connect([&] { ++heard; });
  std::unique_ptr<Node> copy = h.root->duplicate(DuplicateDepth::Shallow);
  auto* outer = child<MeshInstance>(*copy, "OuterPlasmaMembrane");
  auto* inner = child<MeshInstance>(*copy, "InnerPlasmaMembrane");
  auto* cut = child<MeshInstance>(*copy, "CutSurface");
  auto* batch = child<MultiMeshInstance>(*copy, "Granules");
  // Fatal on purpose: the lines below dereference all four pointers.
  ASSERT_TRUE(outer && inner && cut && batch);
  // Comparing shared_ptrs compares addresses, so these checks demand the very same object, not
  // merely equal contents.
  EXPECT_EQ(outer->mesh(), h.sphere);
  EXPECT_EQ(inner->mesh(), h.sphere);
  EXPECT_EQ(outer->material_override(), h.plasma);
  EXPECT_EQ(cut->surface_override_material(0), h.film);
  EXPECT_EQ(batch->multimesh(), h.particles);
  EXPECT_EQ(copy->get_meta_object<Material>("film_material"), h.film);
  // Settings come along; connections do not.
  EXPECT_TRUE(outer->transform().is_equal_approx(h.outer->transform()));
  EXPECT_FALSE(cut->is_visible());
  EXPECT_EQ(batch->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(outer->transform_changed.connection_count(), 0u);
  EXPECT_EQ(outer->visibility_changed.connection_count(), 0u);
  // Both changes are made on the copy. Had it kept the lambdas, moving and hiding it would call
  // them and heard would no longer be 0.
  outer->set_position(Vec3(1, 2, 3));
  outer->hide();
  EXPECT_EQ(heard, 0);
}

TEST(NodeDuplicate, ADeepCopySharesNothingButKeepsItsOwnSharing) {
  Half h;
  std::unique_ptr<Node> copy = h.root->duplicate(DuplicateDepth::Deep);
  auto* outer = child<MeshInstance>(*copy, "OuterPlasmaMembrane");
  auto* inner = child<MeshInstance>(*copy, "InnerPlasmaMembrane");
  auto* cut = child<MeshInstance>(*copy, "CutSurface");
  auto* batch = child<MultiMeshInstance>(*copy, "Granules");
  ASSERT_TRUE(outer && inner && cut && batch);

  // The copy's own sphere, plasma and film become the reference for the sharing checks further
  // down.
  const std::shared_ptr<Mesh> sphere = outer->mesh();
  // The cast gives null if the material did not come back as a StandardMaterial, so the assertion
  // below covers its concrete type too.
  auto plasma = std::dynamic_pointer_cast<StandardMaterial>(outer->material_override());
  ASSERT_TRUE(sphere && plasma);
  const std::shared_ptr<Material> film = sphere->surface_material(0);
  EXPECT_NE(sphere, h.sphere);
  EXPECT_NE(plasma, h.plasma);
  EXPECT_NE(film, h.film);
  EXPECT_NE(plasma->next_pass(), h.glow);
  // Needed beside the line above, since a missing next pass would also differ from glow.
  EXPECT_TRUE(plasma->next_pass());
  EXPECT_NE(batch->multimesh(), h.particles);
  EXPECT_NE(cut->mesh(), h.cut->mesh());
  // What the original shared, the copy shares among its own copies.
  EXPECT_EQ(inner->mesh(), sphere);
  EXPECT_EQ(inner->material_override(), plasma);
  EXPECT_EQ(cut->surface_override_material(0), film);
  EXPECT_EQ(batch->multimesh()->mesh(), sphere);
  EXPECT_EQ(copy->get_meta_object<Material>("film_material"), film);
  EXPECT_EQ(copy->get_meta_object<Texture2D>("granule_texture"), h.texture) << "textures are data, shared";
  // The copies carry the same contents and change alone.
  EXPECT_EQ(sphere->surfaces()[0].arrays, h.sphere->surfaces()[0].arrays);
  EXPECT_EQ(batch->multimesh()->instance_count(), 3);
  EXPECT_EQ(plasma->albedo_color, h.plasma->albedo_color);
  // Written only after the colours were compared as equal. The original must still show the colour
  // set in Half's constructor.
  plasma->albedo_color = Color(0, 0, 1, 1);
  EXPECT_EQ(h.plasma->albedo_color, Color(0.8f, 0.3f, 0.3f, 1.0f));
}

TEST(NodeDuplicate, EveryEngineKindComesBackAsItselfWithItsSettings) {
  Node3D root("Root");
  auto* light = root.make_child<Light>(Light::Kind::Spot, "CandelabrumWickLight");
  light->range = 0.97f;
  light->spot_angle = 85.0f;
  light->sky_mode = Light::SkyMode::LightOnly;
  // The cull mask 0x5 and the layers 0x2 have no bit in common, so a copy that mixed up the two
  // would fail.
  light->set_cull_mask(0x5u);
  light->set_layers(0x2u);
  auto* skeleton = root.make_child<Skeleton3D>("Skeleton3D");
  const int hips = skeleton->add_bone("Hips");
  const int head = skeleton->add_bone("Head");
  ASSERT_EQ(skeleton->set_bone_parent(head, hips), Error::Ok);
  // Hips keeps its pose untouched, so the head's global origin is expected to equal this local
  // offset, (0, 0.6, 0).
  skeleton->set_bone_pose_position(head, Vec3(0, 0.6f, 0));
  // Placed under the skeleton rather than the root, so the copy has to go deeper than direct
  // children.
  skeleton->make_child<BoneAttachment3D>("Head", "HeadSocket");
  auto* fog = root.make_child<FogVolume>("Mist");
  fog->shape = FogVolume::Shape::Ellipsoid;
  fog->material = std::make_shared<StandardMaterial>();
  auto* probe = root.make_child<ReflectionProbe>("Probe");
  probe->box_projection = true;
  probe->set_reflection_mask(0x8u);
  auto* gi = root.make_child<VoxelGI>("GI");
  gi->subdiv = VoxelGI::Subdiv::S256;
  auto* decal = root.make_child<Decal>("Stain");
  decal->albedo_mix = 0.25f;
  // These two get no settings; the loop below checks just their type and name.
  root.make_child<AnimationPlayer>();
  root.make_child<Holder>();

  const std::unique_ptr<Node> copy = root.duplicate(DuplicateDepth::Deep);
  // Both lists start with the root, and the walks then append the descendants.
  std::vector<Node*> originals{&root}, copies{copy.get()};
  // Builds a visitor that holds the vector by reference, so the vector must outlive the walk.
  auto gather = [](std::vector<Node*>& into) {
    return [&into](Node* n) {
      into.push_back(n);
      return true;
    };
  };
  root.walk_descendants(gather(originals));
  copy->walk_descendants(gather(copies));
  // Fatal because the loop uses one index for both lists. Pairing by index also requires both
  // trees to be walked in the same order.
  ASSERT_EQ(originals.size(), copies.size());
  for (std::size_t i = 0; i < originals.size(); ++i) {
    SCOPED_TRACE(originals[i]->name());
    // typeid on a dereferenced polymorphic pointer gives the runtime type, so a Light that came
    // back as a plain Node3D would fail here.
    EXPECT_EQ(typeid(*copies[i]), typeid(*originals[i]));
    EXPECT_EQ(copies[i]->name(), originals[i]->name());
  }
  auto* light2 = child<Light>(*copy, "CandelabrumWickLight");
  EXPECT_EQ(light2->kind(), Light::Kind::Spot);
  EXPECT_EQ(light2->range, 0.97f);
  EXPECT_EQ(light2->spot_angle, 85.0f);
  EXPECT_EQ(light2->sky_mode, Light::SkyMode::LightOnly);
  EXPECT_EQ(light2->cull_mask(), 0x5u);
  EXPECT_EQ(light2->layers(), 0x2u);
  auto* skeleton2 = child<Skeleton3D>(*copy, "Skeleton3D");
  EXPECT_EQ(skeleton2->bone_count(), 2);
  // The head is looked up by name in the copy, but its parent is compared with the original's
  // index, so bone indices must survive copying.
  EXPECT_EQ(skeleton2->bone_parent(skeleton2->find_bone("Head")), hips);
  EXPECT_TRUE(is_equal_approx(skeleton2->bone_global_pose(head).origin, Vec3(0, 0.6f, 0), 1e-6f));
  EXPECT_EQ(child<BoneAttachment3D>(*copy, "Skeleton3D/HeadSocket")->bone_name(), "Head");
  auto* fog2 = child<FogVolume>(*copy, "Mist");
  EXPECT_EQ(fog2->shape, FogVolume::Shape::Ellipsoid);
  // A null material would also pass the inequality below, so its presence is checked first.
  EXPECT_TRUE(fog2->material);
  EXPECT_NE(fog2->material, fog->material) << "a deep copy";
  auto* probe2 = child<ReflectionProbe>(*copy, "Probe");
  EXPECT_TRUE(probe2->box_projection);
  EXPECT_EQ(probe2->reflection_mask(), 0x8u);
  EXPECT_EQ(child<VoxelGI>(*copy, "GI")->subdiv, VoxelGI::Subdiv::S256);
  EXPECT_EQ(child<Decal>(*copy, "Stain")->albedo_mix, 0.25f);
}
