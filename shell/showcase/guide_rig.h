#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/quat.h"
#include "engine/math/vector.h"

namespace orv {
class MeshInstance;
class Node3D;
class ShaderMaterial;
class Skeleton3D;
}  // namespace orv

namespace orv::shell {

// The eye-look channels of a model's eye blend shapes.
enum class EyeChannel { In, Out, Up, Down, Blink };

// A rigged humanoid model accepted as the guide's body: fitted to sit with
// its hips 0.19 m above the seat top, posed seated in the guide's frame
// (the actor frame: +x the figure's left, +y up, +z its front) and drawn
// with the guide's hologram material; with the bones and blend shapes the
// fallback animation drives.
struct GuideRig {
  struct MouthShape {
    MeshInstance* mesh = nullptr;
    int shape = -1;
  };
  struct EyeShape {
    MeshInstance* mesh = nullptr;
    int shape = -1;
    EyeChannel channel = EyeChannel::Blink;
    bool left = false;
  };

  Node3D* model = nullptr;
  Skeleton3D* rig = nullptr;
  float fit_scale = 1.0f;
  int head_bone = -1, neck_bone = -1, chest_bone = -1, jaw_bone = -1;
  // Local pose rotations after seating.
  Quat head_rest, neck_rest, chest_rest, jaw_rest;
  std::map<int, Quat> eye_bones;
  std::vector<MouthShape> mouth_shapes;
  std::vector<EyeShape> eye_shapes;
  // Upper arms and hands with their seated rotations, for the idle sway.
  std::map<int, Quat> idle_bones;

  // Imports, accepts and fits the model at `path` under `body` (whose frame
  // is the seat top) and poses it seated in `actor`'s frame. Nothing, with
  // the model freed, when it cannot be imported, has no skeleton, or has no
  // bone answering "hips" or "pelvis" or none answering "head".
  static std::optional<GuideRig> load(const std::string& path, const Node3D& actor, Node3D& body,
                                      const std::shared_ptr<ShaderMaterial>& hologram);

  int bone(const std::vector<std::string>& aliases) const;
  // The seated pose: a slightly bent spine, thighs forward, shins down,
  // forearms resting over the lap.
  void pose_seated(const Node3D& actor);
  // Turns a bone about an actor-frame axis by degrees (right-hand rule).
  void rotate_bone(const Node3D& actor, int bone, const Vec3& axis, float degrees);
  // Swings a bone so that the line from it to `child` points along the
  // actor-frame direction; nothing when either is -1 or the line is zero.
  void aim_bone(const Node3D& actor, int bone, int child, const Vec3& direction);

 private:
  void record_rests();
  void dress_meshes(Node3D& root, const std::shared_ptr<ShaderMaterial>& hologram);
  void pose_side(const Node3D& actor, float o, bool draped);
};

}  // namespace orv::shell
