#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/math/aabb.h"
#include "engine/math/transform.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/skin.h"
#include "engine/scene/animation.h"
#include "engine/scene/node3d.h"

namespace orv {

// What an avatar file's humanoid bone-map extension says, after import: the
// humanoid bones (renamed in their skeleton to the humanoid names, "Hips",
// "Spine", "LeftUpperArm", ...) and the expressions ("aa", "ih", "ou", "ee",
// "oh", "blink", "happy", ... in the newer version's names whatever the
// file's version). Every expression is also a clip of the model's animation
// player with one blend-shape track per bind, whose only key (at time 0)
// is the shape's weight at full expression.
struct HumanoidAvatar {
  // 0 for the older extension ("VRM"), 1 for the newer ("VRMC_vrm"). Models
  // of the older one face -z in their files; they are turned to face +z.
  int version = 1;
  struct Bone {
    std::string humanoid;  // "Hips"
    std::string source;    // the node's name in the file
    int skeleton = -1;     // index into ModelAsset::skeletons
    int bone = -1;
  };
  struct Bind {
    std::string mesh;   // the mesh instance's path below the model root
    int shape = -1;     // blend shape index of that mesh
    float weight = 0.0f;  // at full expression, 0..1
  };
  struct Expression {
    std::string name;
    std::vector<Bind> binds;
  };
  std::vector<Bone> bones;
  std::vector<Expression> expressions;

  // Null when the avatar has no such bone or expression.
  const Bone* bone(std::string_view humanoid) const;
  const Expression* expression(std::string_view name) const;
};

// An imported model: meshes, materials, skeletons, skins, animations and the
// node hierarchy, built once and never changed, so any number of scene
// subtrees can share it.
class ModelAsset {
 public:
  enum class NodeKind { Node, Mesh, Skeleton, BoneAttachment };
  struct ModelNode {
    NodeKind kind = NodeKind::Node;
    std::string name;        // unique among its siblings
    Transform3D transform;   // relative to the parent node
    int mesh = -1;           // Mesh: index into `meshes`
    int skin = -1;           // Mesh: index into `skins`, -1 when not skinned
    std::vector<float> blend_weights;  // Mesh: initial blend shape weights
    int skeleton = -1;       // Skeleton: index into `skeletons`
    std::string bone;        // BoneAttachment: the bone followed
    std::vector<int> children;
  };
  struct Bone {
    std::string name;
    int parent = -1;  // parents come before their children
    Transform3D rest;
  };
  struct SkeletonData {
    std::vector<Bone> bones;
  };

  // In the file's mesh order; a mesh whose primitives were all skipped
  // (points, lines) has no surfaces.
  std::vector<std::shared_ptr<Mesh>> meshes;
  // In the file's material order (the index space of a tint).
  std::vector<std::shared_ptr<StandardMaterial>> materials;
  // The subtree's nodes: a skinned mesh hangs directly below the skeleton it
  // follows, a bone's other children below a bone attachment of the skeleton.
  std::vector<ModelNode> nodes;
  std::vector<SkeletonData> skeletons;
  std::vector<std::shared_ptr<Skin>> skins;
  // The file's animations (and an avatar's expression clips), with track
  // paths relative to the model root; null when there are none. The
  // library's metadata holds the file's extras (below).
  std::shared_ptr<AnimationLibrary> animations;
  // The names the file's own animations have in `animations`, in the file's
  // order (an avatar's expression clips are not among them).
  std::vector<std::string> animation_names;
  std::optional<HumanoidAvatar> avatar;
  // The file's own top-level "extras" (values a tool stored with the model,
  // such as an animation file's measurements); an empty object without one.
  Record extras = Record::object();
  // Top-level nodes of the shown scene.
  std::vector<int> roots;
  // The box of every mesh as placed (skinned ones in their rest pose), in
  // the model's own frame; empty for a model without geometry.
  Aabb bounds;
  bool has_geometry = false;

  // A new subtree: a Node3D named `name` holding one node per model node
  // (Skeleton3D, MeshInstance, BoneAttachment3D or Node3D) and, when the
  // model has animations, an AnimationPlayer "AnimationPlayer" as its last
  // child, with the library as its default one and nothing playing. Meshes,
  // materials, skins and animations are shared.
  std::unique_ptr<Node3D> instance(const std::string& name = "Model") const;
  int triangle_count() const;
  // The path of a node below the model root ("Armature/Skeleton3D"); "" for
  // an index out of range.
  std::string node_path(int node) const;
};

}  // namespace orv
