#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/quat.h"
#include "engine/math/vector.h"

namespace orv {
class MeshInstance;
class Node3D;
class ShaderLibrary;
class Skeleton3D;
}  // namespace orv

namespace orv::shell {

// The humanoid bones the companion actor poses. Head and Chest must exist
// (and LeftFoot for the hovering avatar); the others are used when present.
enum class RigBone {
  Spine, Chest, Head, LeftEye, RightEye, LeftUpperArm, RightUpperArm, LeftLowerArm, RightLowerArm, RightHand,
  LeftUpperLeg, RightUpperLeg, LeftLowerLeg, RightLowerLeg, LeftFoot, RightFoot,
};
inline constexpr int kRigBoneCount = 16;
const char* rig_bone_name(RigBone bone);

// The expression clips the actor plays by weight.
enum class Expression { Aa, Ih, Ou, Ee, Oh, Blink, Happy };
inline constexpr int kExpressionCount = 7;
const char* expression_name(Expression e);

// What the companion actor knows of its imported avatar: the mesh
// instances, the humanoid skeleton with the rests of its bones, and the
// expressions as lists of blend shapes at their full weights. It fits the
// model into the actor, writes bone rotations and shape weights (only when
// they change enough to matter) and sets the fade on every mesh.
//
// The avatar is a child of the actor node; everything here is in actor
// coordinates. Main thread only.
class AvatarRig {
 public:
  static constexpr float BODY_HEIGHT = 1.55f;
  static constexpr float FEET_LIFT = 0.004f;
  static constexpr float HOVER_HEAD_TO_FOOT = 0.545f;
  static constexpr float HOVER_MIN_HEIGHT = 0.75f;
  static constexpr float HOVER_MAX_HEIGHT = 0.9f;
  // The point this far above the head bone hangs at the hovering actor's origin.
  static constexpr float HOVER_CROWN = 0.07f;
  static constexpr float ANGLE_EPSILON = 0.0005f;
  static constexpr float WEIGHT_EPSILON = 0.004f;
  static constexpr const char* FADE_PARAMETER = "avatar_fade";
  // The package's shaders that draw an imported material with the fade:
  // opaque or cut out (the fade dithered), or blended (the fade scales the
  // alpha); from the front only, or from both sides.
  static constexpr const char* TOON_SHADER = "shaders/avatar_toon";
  static constexpr const char* TOON_TWO_SIDED_SHADER = "shaders/avatar_toon_two_sided";
  static constexpr const char* TOON_BLEND_SHADER = "shaders/avatar_toon_blend";
  static constexpr const char* TOON_BLEND_TWO_SIDED_SHADER = "shaders/avatar_toon_blend_two_sided";

  struct Fit {
    bool fitted = false;
    float raw_height = 0.0f;
    float raw_bottom = 0.0f;
    float height = 0.0f;
  };

  AvatarRig() { weights_.fill(std::numeric_limits<float>::quiet_NaN()); }

  // The pointers below are into the actor's own subtree, which outlives
  // the rig's use of them (the actor owns both).
  // Finds the meshes and the skeleton of `model` (a child of `actor`).
  void attach(Node3D& actor, Node3D& model);
  bool has_skeleton() const { return skeleton_ != nullptr; }
  Skeleton3D* skeleton() const { return skeleton_; }
  const std::vector<MeshInstance*>& meshes() const { return meshes_; }

  // Scales and lifts the model: a standing figure 1.55 m tall with its
  // lowest point 4 mm above the origin; a hovering one 0.545 m from head
  // to foot (whole figure 0.75 to 0.9 m) hanging below the origin. A model
  // without height is left as it is.
  Fit fit(bool hovering);
  const Aabb& visual_bounds() const { return bounds_; }

  // Takes each bone's pose rotation as its rest, then turns the arms down
  // (and, hovering, the limbs into a floating pose).
  void take_rests(bool hovering);
  // Redraws every imported material with the package's avatar shaders,
  // which honour the fade: one shader material per distinct imported
  // material (its base colour and texture, alpha mode and cutoff, sides,
  // emission, render priority and chained pass carried over), shared by
  // the surfaces that use it. The asset's meshes are shared with every
  // other instance of it and never change, so the avatar draws its own
  // copies of them. A material that is not a standard one (not the
  // importer's) is left as it is, and so is every material when a shader is
  // missing (the library says why).
  void take_looks(ShaderLibrary& shaders);
  // No shadows, and no chained passes behind the surface materials.
  void simplify_materials();
  // Reads the expression clips from the avatar's animation player, then
  // removes the player.
  void take_expressions();

  void set_fade(float v);
  // Sets the bone's rotation to its rest turned by Euler angles (Y-X-Z), when
  // they differ from the last ones set by more than 0.0005.
  void pose(RigBone bone, const Vec3& angles);
  // Sets the expression's shapes to `weight` of their full weights.
  void shape(Expression e, float weight);
  float weight(Expression e) const { return weights_[std::size_t(e)]; }
  const Vec3& angles(RigBone bone) const { return angles_[std::size_t(bone)]; }
  bool has_bone(RigBone bone) const { return bones_[std::size_t(bone)] >= 0; }
  // The bone's rest position in actor coordinates; zero when it is missing.
  Vec3 rest_position(RigBone bone) const;
  const Quat& rest(RigBone bone) const { return rests_[std::size_t(bone)]; }
  struct Bind {
    MeshInstance* mesh = nullptr;
    int shape = -1;
    float full = 0.0f;
  };
  const std::vector<Bind>& binds(Expression e) const { return morphs_[std::size_t(e)]; }

 private:
  void rest_offset(RigBone bone, const Vec3& axis, float angle);
  Aabb actor_bounds() const;

  Node3D* actor_ = nullptr;
  Node3D* model_ = nullptr;
  Skeleton3D* skeleton_ = nullptr;
  std::vector<MeshInstance*> meshes_;
  std::array<int, kRigBoneCount> bones_{};
  std::array<Quat, kRigBoneCount> rests_{};
  std::array<Vec3, kRigBoneCount> angles_{};
  std::array<std::vector<Bind>, kExpressionCount> morphs_;
  // NaN until first set, so that the first weight of each is applied.
  std::array<float, kExpressionCount> weights_;
  Aabb bounds_;
};

}  // namespace orv::shell
