#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/transform.h"

namespace orv {
class MeshInstance;
class Node;
class Node3D;
}  // namespace orv

namespace orv::shell {

// What the study rooms share when they rework imported models: walking a
// model's mesh parts, a part's pose in its model's frame, and where a room's
// own asset folder lies.

// Every mesh part under `root` at any depth (the root included), parents
// before their children. The visitor may change materials and flags but not
// the tree.
void each_mesh_part(Node& root, const std::function<void(MeshInstance&)>& visit);
// The same, collected, so a caller may change the tree afterwards.
std::vector<MeshInstance*> mesh_parts(Node& root);

// The transform of `part` in the frame of its ancestor `root`.
Transform3D pose_in(const Node3D& root, const Node3D& part);

// Reads an environment variable; none when unset.
using RoomEnv = std::function<std::optional<std::string>(const char*)>;

// A room's asset folder: the variable when set and not empty (verbatim);
// else `beside` in the parent of the shared prop folder when every file of
// `required` is there; else ".work/ad-assets/study_lab/<beside>" in the
// parent of the project folder, made absolute and normalised, whether it
// exists or not.
std::string room_asset_folder(const RoomEnv& env, const char* variable, const std::string& shared_assets,
                              const std::string& project_dir, std::string_view beside,
                              const std::vector<std::string>& required);

// The environment lookup of `node`'s tree (its test overrides included),
// else the process environment.
RoomEnv room_env(const Node& node);
// The folder the program runs from, standing for the project folder.
std::string room_project_dir();

}  // namespace orv::shell
