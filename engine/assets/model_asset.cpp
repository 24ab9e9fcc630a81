/*
 * Turns the stored model into live scene nodes and answers lookups on it. instance() follows the
 * node indices down from the roots, makes a node of the matching kind for each and hands it to its
 * parent. The asset is only read, so it can be instanced repeatedly, but the indices stored in it
 * must already be valid.
 */
#include "engine/assets/model_asset.h"

#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"

namespace orv {

namespace {

std::unique_ptr<Skeleton3D> make_skeleton(const ModelAsset::SkeletonData& data, const std::string& name) {
  auto s = std::make_unique<Skeleton3D>(name);
  for (const ModelAsset::Bone& b : data.bones) {
    const int i = s->add_bone(b.name);
    if (i < 0) continue;
    (void)s->set_bone_parent(i, b.parent);  // parents come first: never a cycle
    s->set_bone_rest(i, b.rest);
    // The pose starts equal to the rest, so a new skeleton stands undeformed until something moves
    // its bones.
    s->set_bone_pose_transform(i, b.rest);
  }
  return s;
}

std::unique_ptr<Node3D> make_node(const ModelAsset& asset, const ModelAsset::ModelNode& n) {
  switch (n.kind) {
    case ModelAsset::NodeKind::Mesh: {
      auto mi = std::make_unique<MeshInstance>(asset.meshes[std::size_t(n.mesh)], n.name);
      if (n.skin >= 0) mi->set_skin(asset.skins[std::size_t(n.skin)]);
      // The importer read one finite weight per shape of this mesh.
      for (std::size_t i = 0; i < n.blend_weights.size(); ++i) (void)mi->set_blend_shape_value(int(i), n.blend_weights[i]);
      return mi;
    }
    case ModelAsset::NodeKind::Skeleton: return make_skeleton(asset.skeletons[std::size_t(n.skeleton)], n.name);
    case ModelAsset::NodeKind::BoneAttachment: return std::make_unique<BoneAttachment3D>(n.bone, n.name);
    case ModelAsset::NodeKind::Node: break;
  }
  return std::make_unique<Node3D>(n.name);
}

void build(const ModelAsset& asset, int index, Node3D* parent) {
  const ModelAsset::ModelNode& n = asset.nodes[std::size_t(index)];
  std::unique_ptr<Node3D> node = make_node(asset, n);
  node->set_transform(n.transform);
  // The move leaves `node` empty, so the children are attached through the pointer add_child
  // returns.
  Node3D* added = parent->add_child(std::move(node));
  for (int child : n.children) build(asset, child, added);
}

}  // namespace

// The first match in list order wins. The result points into `bones` and holds only until that
// vector changes.
const HumanoidAvatar::Bone* HumanoidAvatar::bone(std::string_view humanoid) const {
  for (const Bone& b : bones)
    if (b.humanoid == humanoid) return &b;
  return nullptr;
}

const HumanoidAvatar::Expression* HumanoidAvatar::expression(std::string_view name) const {
  for (const Expression& e : expressions)
    if (e.name == name) return &e;
  return nullptr;
}

std::unique_ptr<Node3D> ModelAsset::instance(const std::string& name) const {
  auto root = std::make_unique<Node3D>(name);
  // The importer guarantees a tree (every node reached once), so this ends.
  for (int r : roots) build(*this, r, root.get());
  if (animations) {
    auto player = std::make_unique<AnimationPlayer>("AnimationPlayer");
    (void)player->add_animation_library("", animations);  // a new player has no library yet
    root->add_child(std::move(player));
  }
  return root;
}

// Sums over the mesh list, not over the placed nodes: a mesh used by two nodes counts once.
int ModelAsset::triangle_count() const {
  int total = 0;
  for (const auto& m : meshes) total += m->triangle_count();
  return total;
}

std::string ModelAsset::node_path(int node) const {
  if (node < 0 || std::size_t(node) >= nodes.size()) return "";
  // Parents are found by search: paths are asked for rarely, at import.
  std::vector<int> parent(nodes.size(), -1);
  // Nodes store only their children, so the links are inverted here. A root keeps -1, which ends
  // the walk below.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    for (int c : nodes[i].children) parent[std::size_t(c)] = int(i);
  std::string path = nodes[std::size_t(node)].name;
  // With node 0 "Armature" holding node 1 "Skeleton3D", asking for 1 starts from "Skeleton3D",
  // puts parent 0 in front and stops at -1, giving "Armature/Skeleton3D".
  for (int p = parent[std::size_t(node)]; p != -1; p = parent[std::size_t(p)]) path = nodes[std::size_t(p)].name + "/" + path;
  return path;
}

}  // namespace orv
