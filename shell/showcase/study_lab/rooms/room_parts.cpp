/*
 * Walks imported models for their meshes and poses, and settles which folder a room reads its
 * assets from. A room passes the lookup from room_env and the folder from room_project_dir into
 * room_asset_folder, which keeps the choice itself free of any node or tree.
 */
#include "shell/showcase/study_lab/rooms/room_parts.h"

#include <cstdlib>
#include <filesystem>

#include "engine/core/file_io.h"
#include "engine/core/os.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

void each_mesh_part(Node& root, const std::function<void(MeshInstance&)>& visit) {
  if (auto* mesh = dynamic_cast<MeshInstance*>(&root)) visit(*mesh);
  for (Node* child : root.children()) each_mesh_part(*child, visit);
}

std::vector<MeshInstance*> mesh_parts(Node& root) {
  std::vector<MeshInstance*> out;
  each_mesh_part(root, [&out](MeshInstance& m) { out.push_back(&m); });
  return out;
}

Transform3D pose_in(const Node3D& root, const Node3D& part) {
  // Each ancestor's transform goes on the left, working outward, and root's own transform is left
  // out. An ancestor that is not a Node3D adds nothing.
  Transform3D pose = part.transform();
  for (const Node* at = part.parent(); at != nullptr && at != &root; at = at->parent()) {
    if (const auto* n = dynamic_cast<const Node3D*>(at)) pose = n->transform() * pose;
  }
  return pose;
}

std::string room_asset_folder(const RoomEnv& env, const char* variable, const std::string& shared_assets,
                              const std::string& project_dir, std::string_view beside,
                              const std::vector<std::string>& required) {
  if (const auto set = env(variable); set && !set->empty()) return *set;
  namespace sfs = std::filesystem;
  const sfs::path next = sfs::path(shared_assets).parent_path() / std::string(beside);
  // Without this test an empty shared folder would make next a bare relative path, to be looked up
  // from the working directory.
  bool complete = !shared_assets.empty();
  for (const std::string& file : required) complete = complete && fs::exists((next / file).string());
  if (complete) return next.string();
  std::error_code ec;
  const sfs::path project = sfs::absolute(sfs::path(project_dir), ec);
  return (project.parent_path() / ".work/ad-assets/study_lab" / std::string(beside)).lexically_normal().string();
}

RoomEnv room_env(const Node& node) {
  SceneTree* tree = node.tree();
  if (tree != nullptr) {
    // The raw tree pointer is captured, so the returned function must not outlive the tree.
    return [tree](const char* name) { return tree->os().env(name); };
  }
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::string room_project_dir() {
  std::error_code ec;
  return std::filesystem::current_path(ec).string();
}

}  // namespace orv::shell
