#include "engine/assets/model_asset.h"

#include "engine/scene/mesh_instance.h"

namespace orv {

namespace {

void build(const ModelAsset& asset, int index, Node3D* parent) {
  const ModelAsset::ModelNode& n = asset.nodes[index];
  std::unique_ptr<Node3D> node;
  const std::string name = n.name.empty() ? "Node" + std::to_string(index) : n.name;
  if (n.mesh >= 0 && n.mesh < static_cast<int>(asset.meshes.size()))
    node = std::make_unique<MeshInstance>(asset.meshes[n.mesh], name);
  else
    node = std::make_unique<Node3D>(name);
  node->set_transform(n.transform);
  Node3D* added = parent->add_child(std::move(node));
  for (int child : n.children) build(asset, child, added);
}

}  // namespace

std::unique_ptr<Node3D> ModelAsset::instance(const std::string& name) const {
  auto root = std::make_unique<Node3D>(name);
  // The importer guarantees a tree (every node reached once), so this ends.
  for (int r : roots) build(*this, r, root.get());
  return root;
}

int ModelAsset::triangle_count() const {
  int total = 0;
  for (const auto& m : meshes) total += m->triangle_count();
  return total;
}

}  // namespace orv
