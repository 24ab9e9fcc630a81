/*
 * Bends a chain of bones between a hip and a head goal with FABRIK and gives back a local rotation
 * for each joint. Building measures the rest pose once into joints with distances and weights; if
 * that fails the chain stays empty, and solving or applying the reach rule then does nothing. A
 * solve picks a start pose, slides the points back and forth until the last one stands one bone
 * length from the goal, then turns the points into rotations from the hip upward. Solving is
 * const, so no result carries over to the next frame. The reach rule edits the goals themselves
 * and therefore has to run before the solve that uses them.
 */
#include "shell/xr/ik/spine_solver.h"

#include <algorithm>
#include <cmath>

#include "shell/xr/ik/ik_helper.h"

namespace orv::shell {

using namespace ik_helper;

namespace {
const Vec3 kY(0, 1, 0);

// A weight rising from 0 once the progress passes `start`, over the span
// to `stop`; 0 when twisting is off.
double twist_weight(double progress, double start, double stop, double influence) {
  // The negated tests also give 0 for a NaN, and start below 1 keeps the last division finite.
  // With start 0.2, stop 0.7 and influence 1, a progress of 0.4 gives 0.2 / 0.5 / 0.8 = 0.5. A
  // stop at or below start counts as a span of 0.01, so the weight jumps up almost at once.
  if (!(start < 1.0) || !(influence > 0.0) || !(progress > start)) return 0.0;
  double w = (progress - start) / std::clamp(stop - start, 0.01, 1.0) * influence / (1.0 - start);
  return std::min(w, 1.0);
}

// p put at `distance` from `ref` on the line toward where it stands; a
// point on its reference stays there.
Vec3 place(const Vec3& p, const Vec3& ref, double distance) {
  Vec3 d = p - ref;
  if (d == Vec3(0.0f)) return ref;
  return ref + normalized(d) * float(distance);
}

Vec3 lerp(const Vec3& a, const Vec3& b, double t) { return a + (b - a) * float(t); }
}  // namespace

void SpineChain::clear() {
  joints_.clear();
  total_length_ = 0.0;
  rest_leaf_ = Transform3D();
  chest_joint_.reset();
  chest_twist_start_ = 1.0;
}

SpineChainError SpineChain::build(const std::vector<SpineBone>& bones, int chest_id, const SpineSettings& settings) {
  clear();
  // A leaf on its own leaves no joint to turn, so at least one bone must come before it.
  if (bones.size() < 2) return SpineChainError::Empty;
  const std::size_t n = bones.size() - 1;  // the leaf is not a joint
  const SpineBone& leaf = bones.back();

  double running = 0.0, chest_to_head = 0.0;
  bool chest_met = false;
  Transform3D rest_leaf = leaf.rest;
  // Walks from the leaf's parent down to the first bone, composing the leaf's rest into the root's
  // frame. chest_to_head takes in the chest's own offset, because the flag is set only after
  // adding it.
  for (std::size_t i = n; i-- > 0;) {
    rest_leaf = bones[i].rest * rest_leaf.orthonormalized();
    running += length(bones[i].rest.origin);
    if (!chest_met) chest_to_head += length(bones[i].rest.origin);
    if (bones[i].id == chest_id) chest_met = true;
  }
  // Measured from the first joint to the leaf: the first offset comes off and the leaf's goes on.
  // Offsets 0.1, 0.2, 0.3 and a leaf at 0.2 give 0.6 - 0.1 + 0.2 = 0.7.
  double chain = running - length(bones.front().rest.origin) + length(leaf.rest.origin);
  if (!(chain > 0.0)) return SpineChainError::ZeroLength;

  Basis accumulated;
  double progress_length = 0.0;
  std::vector<double> progress(n);
  joints_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    SpineJoint& j = joints_[i];
    j.id = bones[i].id;
    j.rotation = bones[i].rest.basis.get_rotation_quat();
    j.relative_prev = accumulated.transposed() * bones[i].rest.origin;
    j.prev_distance = length(j.relative_prev);
    progress_length += j.prev_distance;
    // Progress does include the first offset, so those same offsets give 0.14, 0.43 and 0.86. It
    // can pass 1 when the first offset is longer than the leaf's; the weights are capped at 1.
    progress[i] = progress_length / chain;
    accumulated = (accumulated * bones[i].rest.basis).orthonormalized();
    if (i > 0) {
      joints_[i - 1].relative_next = -j.relative_prev;
      joints_[i - 1].next_distance = j.prev_distance;
    }
  }
  joints_.back().relative_next = -leaf.rest.origin;
  joints_.back().next_distance = length(leaf.rest.origin);
  if (has_zero_segment()) {
    // The joints are already filled in here, and callers read an empty list as "no chain".
    clear();
    return SpineChainError::ZeroSegment;
  }

  total_length_ = chain;
  rest_leaf_ = rest_leaf;
  double chest_length = chain - (chest_met ? chest_to_head : running);
  double chest_share = chest_length / chain;
  // A chest share of 0.8 moves a twist_start of 0.2 to 0.25. The value 1 makes twist_weight return
  // 0 for every joint, which is the case without a chest in the chain.
  chest_twist_start_ = chest_met && settings.twist_start < chest_share ? settings.twist_start / chest_share : 1.0;
  assign_weights(settings, progress);
  // Copied after the weights are assigned, so the copy carries them too.
  for (const SpineJoint& j : joints_)
    if (j.id == chest_id) chest_joint_ = j;
  return SpineChainError::Ok;
}

bool SpineChain::has_zero_segment() const {
  // The first joint's own offset is not tested: it may sit right on the root.
  for (std::size_t i = 1; i < joints_.size(); ++i)
    if (joints_[i].prev_distance == 0.0) return true;
  return joints_.back().next_distance == 0.0;
}

void SpineChain::assign_weights(const SpineSettings& s, const std::vector<double>& progress) {
  double path = 0.0;
  for (std::size_t i = joints_.size(); i-- > 0;) {
    SpineJoint& j = joints_[i];
    double p = progress[i];
    // Fades from 1 at the root to 0 at the end of its share: with a share of 0.5, progress 0.2
    // gives 1 - 0.4 = 0.6. The leaf weight mirrors this from the other end, so progress 0.8 also
    // gives 0.6.
    j.root_influence = s.root_influence > 0.0 && p < s.root_influence ? std::min(1.0, 1.0 - p / s.root_influence) : 0.0;
    j.leaf_influence = s.leaf_influence > 0.0 && p > 1.0 - s.leaf_influence
                           ? std::min(1.0, (p - (1.0 - s.leaf_influence)) / s.leaf_influence)
                           : 0.0;
    j.twist_influence = twist_weight(p, s.twist_start, s.twist_stop, s.twist_influence);
    j.chest_twist_influence = twist_weight(p, chest_twist_start_, s.twist_stop, s.twist_influence);
    j.total_length = path;
    if (i > 0) path += joints_[i - 1].next_distance;
  }
}

std::vector<Vec3> SpineChain::start_points(const Transform3D& root, const Transform3D& target) const {
  std::vector<Vec3> points(joints_.size());
  if (joints_.empty()) return points;
  const Vec3 r0 = joints_.front().relative_prev;
  Transform3D start = root.translated_local(r0);
  // The root frame that would put the rest leaf exactly on the goal.
  Transform3D carried = target * rest_leaf_.affine_inverse();
  Vec3 t = start.affine_inverse().xform(target.origin);
  Vec3 rest_dir = rest_leaf_.origin - r0;
  Quat aim = align_vectors(rest_dir, t);
  // Only a goal closer than the rest distance bends the chain; at or beyond it the offset is zero.
  double nearer = std::max(0.0, double(length(rest_dir) - length(t)));
  // Subtracting r0 makes the rest points, which are kept in the root's frame, turn about the first
  // joint.
  Transform3D bent = Transform3D(start.basis * Basis::from_quat(aim), start.origin)
                         .translated_local(chain_curve_direction * float(total_length_ * nearer) - r0);
  points[0] = start.origin;
  Vec3 c = r0;
  for (std::size_t i = 1; i < joints_.size(); ++i) {
    c += joints_[i].relative_prev;
    Vec3 p = lerp(bent.xform(c), root.xform(c), joints_[i].root_influence);
    // Blended last, so a leaf influence of 1 overrides the hip's pull entirely.
    points[i] = lerp(p, carried.xform(c), joints_[i].leaf_influence);
  }
  return points;
}

int SpineChain::backward_forward(std::vector<Vec3>& points, const Vec3& start, const Vec3& goal, double threshold,
                                 int loop_limit) const {
  const std::size_t n = points.size();
  int iterations = 0;
  // Needs at least one point, since n - 1 is unsigned. The first point is never moved, and one
  // round runs even with a limit of 0.
  do {
    ++iterations;
    for (std::size_t i = n - 1; i >= 1; --i)
      points[i] = place(points[i], i + 1 < n ? points[i + 1] : goal, joints_[i].next_distance);
    // Going forward last keeps the bone lengths measured from the hip, so whatever cannot be
    // reached shows up as error at the goal end.
    for (std::size_t i = 1; i < n; ++i)
      points[i] = place(points[i], i == 1 ? start : points[i - 1], joints_[i].prev_distance);
    // The goal is the leaf's place, not a joint's, so the last point should stand one segment
    // away: 0.1003 against a segment of 0.1 is an error of 0.0003 and stops at the default
    // threshold.
    double error = std::abs(double(length(points[n - 1] - goal)) - joints_[n - 1].next_distance);
    if (error < threshold) break;
  } while (iterations < loop_limit);
  return iterations;
}

std::vector<Quat> SpineChain::rebuild_rotations(const std::vector<Vec3>& points, const Transform3D& root,
                                                const Transform3D& start, const Vec3& goal,
                                                const Transform3D& twist_target, bool use_chest_twist) const {
  std::vector<Quat> rotations(joints_.size());
  Quat parent = rot(root.basis);
  Quat accumulated;
  Vec3 origin = start.origin;
  Quat carried;
  const Quat twist_goal = rot((start.affine_inverse() * twist_target).basis);
  for (std::size_t i = 0; i < joints_.size(); ++i) {
    const SpineJoint& j = joints_[i];
    Vec3 next = i + 1 < joints_.size() ? points[i + 1] : goal;
    // The direction to the next point in the joint's rest-turned frame; the swing brings the
    // bone's Y axis onto it.
    Vec3 d = (parent * j.rotation).inverse().xform(next - origin);
    Quat swing_to_next = arc(kY, d);
    Quat aimed = (carried.normalized().inverse() * swing_to_next).normalized();
    // The turn about Y still missing after the joints below have taken their part.
    Quat twist_left = get_twist((accumulated.inverse() * twist_goal).normalized(), kY);
    Quat goal_turn = get_swing(aimed, kY) * twist_left.normalized();
    double weight = use_chest_twist ? j.chest_twist_influence : j.twist_influence;
    // Weight 0 only swings, weight 1 takes all the twist left. On a straight chain with 40 degrees
    // left, a weight of 0.25 turns 10 and leaves 30 for the joints above.
    Quat local = swing_to_next.normalized().slerp(goal_turn.normalized(), float(weight));
    rotations[i] = local;
    // What this joint left out of its aimed turn; the next joint takes it into account before
    // splitting swing from twist.
    carried = local.inverse() * aimed;
    parent = parent * local;
    accumulated = accumulated * local;
    origin = next;
  }
  return rotations;
}

SpineSolve SpineChain::solve_ifabrik(const Transform3D& root, const Transform3D& target,
                                     const Transform3D& twist_target, bool use_chest_twist, double threshold,
                                     int loop_limit) const {
  SpineSolve out;
  if (joints_.empty()) return out;
  Transform3D start = root.translated_local(joints_.front().relative_prev);
  out.points = start_points(root, target);
  out.iterations = backward_forward(out.points, start.origin, target.origin, threshold, loop_limit);
  out.rotations = rebuild_rotations(out.points, root, start, target.origin, twist_target, use_chest_twist);
  return out;
}

void SpineChain::reach(TorsoGoals& goals, const Vec3& chest_position) const {
  if (joints_.empty()) return;
  const Vec3 r0 = joints_.front().relative_prev;
  Vec3 first = goals.hip.origin + goals.hip.basis * r0;
  Vec3 delta = first - goals.head.origin;
  // With a chain of 0.6 and a distance of 0.8, the hip moves 0.2 straight toward the head and
  // keeps its orientation.
  if (length(delta) > total_length_) {
    Vec3 moved = goals.head.origin + normalized(delta) * float(total_length_) - goals.hip.basis * r0;
    if (goals.use_chest_twist && chest_joint_) goals.twist.origin += moved - goals.hip.origin;
    goals.hip.origin = moved;
  }
  if (goals.use_chest_twist) {
    // Uses the twist goal after the pull above. The clamp works per axis: an offset of (0.5, -0.1,
    // 0) shifts the head by (0.3, -0.1, 0).
    Vec3 shift = glm::clamp(goals.twist.origin - chest_position, Vec3(-0.3f), Vec3(0.3f));
    goals.head.origin += shift;
  }
}

}  // namespace orv::shell
