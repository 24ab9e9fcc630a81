#pragma once

#include <optional>
#include <vector>

#include "engine/math/transform.h"

namespace orv::shell {

// The tunable part of the spine solve.
struct SpineSettings {
  Vec3 chain_curve_direction{0.0f, 15.0f, -15.0f};  // direction and strength of the pre-bend
  double root_influence = 0.5;             // share of the chain (from the root) whose start follows the hip, 0..1
  double leaf_influence = 0.5;             // share (toward the head) whose start follows the head goal, 0..1
  double twist_influence = 1.0;            // strength of the twist spread, 0..1
  double twist_start = 0.0;                // fraction of the chain where twisting begins, 0..1
  double twist_stop = 1.0;                 // with twist_start, the span over which the twist weight grows
  double target_rotation_influence = 1.0;  // how far the head bone takes the goal's orientation
};

// One bone of the chain as the skeleton's rest pose gives it.
struct SpineBone {
  int id = -1;
  Transform3D rest;  // relative to its parent bone
};

// One chain bone between the root and the leaf.
struct SpineJoint {
  Quat rotation;  // rest rotation
  int id = -1;
  Vec3 relative_prev{0.0f};  // rest offset from the bone before, in the chain's rest axes
  Vec3 relative_next{0.0f};  // the negated relative_prev of the next joint (of the leaf for the last)
  double prev_distance = 0.0;
  double next_distance = 0.0;
  double root_influence = 0.0;  // weight toward the hip-carried rest pose in the start pose
  double leaf_influence = 0.0;  // weight toward the goal-carried rest pose
  double twist_influence = 1.0;
  double chest_twist_influence = 1.0;  // the twist weight while a chest target steers
  double total_length = 0.0;           // rest path length from this joint up to the leaf's parent
};

// Why a chain could not be built.
enum class SpineChainError {
  Ok,
  Empty,        // no bone between root and leaf, or the root is not an ancestor
  ZeroLength,   // the chain has no length
  ZeroSegment,  // a bone lies on the one before it: its direction is undefined
};

// What one FABRIK solve found: the local rotations of the joints (in joint
// order), the solved joint points and how many iterations ran.
struct SpineSolve {
  std::vector<Quat> rotations;
  std::vector<Vec3> points;
  int iterations = 0;
};

// The goals of one torso step, in the skeleton's space.
struct TorsoGoals {
  Transform3D head;   // G
  Transform3D twist;  // W
  Transform3D hip;    // H
  bool use_chest_twist = false;
};

// FABRIK from a pre-bent start, then rotations rebuilt joint by joint with
// a swing-twist split. Built once from the rest pose; every solve starts
// afresh.
class SpineChain {
 public:
  static constexpr double DEFAULT_THRESHOLD = 0.0005;  // stop distance, metres
  static constexpr int DEFAULT_LOOP_LIMIT = 16;        // most iterations

  // `bones` runs from the root's child up to the leaf, each the parent of
  // the next (the root itself is not in it); `chest_id` is the chest bone's
  // index or -1. On failure the chain is empty.
  [[nodiscard]] SpineChainError build(const std::vector<SpineBone>& bones, int chest_id, const SpineSettings& settings);
  void clear();

  const std::vector<SpineJoint>& joints() const { return joints_; }
  double total_length() const { return total_length_; }
  const Transform3D& rest_leaf() const { return rest_leaf_; }  // the leaf's rest in the root's frame
  int first_id() const { return joints_.empty() ? -1 : joints_.front().id; }
  const std::optional<SpineJoint>& chest_joint() const { return chest_joint_; }
  double chest_twist_start() const { return chest_twist_start_; }

  // Solves from the hip `root` toward the head goal, sharing the twist
  // toward `twist_target`. Empty when the chain has no joints.
  [[nodiscard]] SpineSolve solve_ifabrik(const Transform3D& root, const Transform3D& target,
                                         const Transform3D& twist_target, bool use_chest_twist,
                                         double threshold = DEFAULT_THRESHOLD,
                                         int loop_limit = DEFAULT_LOOP_LIMIT) const;
  // The start pose of the joints before any iteration: the rest chain aimed
  // at the goal, bent along `chain_curve_direction` when the goal is nearer
  // than the rest length, blended toward the hip- and goal-carried rest.
  [[nodiscard]] std::vector<Vec3> start_points(const Transform3D& root, const Transform3D& target) const;

  // Read at every solve (changing it needs no rebuild).
  Vec3 chain_curve_direction{0.0f, 15.0f, -15.0f};

  // The reach rule: a head goal beyond the chain's length pulls the hip
  // (and a steering chest goal) after it. `chest_position` is the chest
  // bone's current position, used to shift the head goal with the chest.
  void reach(TorsoGoals& goals, const Vec3& chest_position) const;

 private:
  [[nodiscard]] bool has_zero_segment() const;
  void assign_weights(const SpineSettings& settings, const std::vector<double>& progress);
  int backward_forward(std::vector<Vec3>& points, const Vec3& start, const Vec3& goal, double threshold,
                       int loop_limit) const;
  [[nodiscard]] std::vector<Quat> rebuild_rotations(const std::vector<Vec3>& points, const Transform3D& root,
                                                    const Transform3D& start, const Vec3& goal,
                                                    const Transform3D& twist_target, bool use_chest_twist) const;

  std::vector<SpineJoint> joints_;
  double total_length_ = 0.0;
  Transform3D rest_leaf_;
  std::optional<SpineJoint> chest_joint_;
  double chest_twist_start_ = 1.0;
};

}  // namespace orv::shell
