#include "engine/scene/twist_dispersal_modifier3d.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/skeleton3d.h"

namespace orv {

namespace {

// The angle of q's turn about the unit `axis`.
float twist_angle(const Quat& q, const Vec3& axis) {
  const float along = glm::dot(Vec3(q.x, q.y, q.z), axis);
  return 2.0f * std::atan2(along, q.w);
}

// The bones from `root` down to `end`, both included; empty when the root
// is not the end bone or one of its ancestors.
std::vector<int> bone_path(const Skeleton3D& sk, int root, int end) {
  std::vector<int> up;
  for (int b = end; b >= 0; b = sk.bone_parent(b)) {
    up.push_back(b);
    if (b == root) return std::vector<int>(up.rbegin(), up.rend());
  }
  return {};
}

}  // namespace

std::vector<float> TwistDispersalModifier3D::shares(const Chain& chain, int receiving) {
  std::vector<float> w(std::size_t(std::max(receiving, 0)), 1.0f);
  if (w.empty()) return w;
  if (chain.dispersal == Dispersal::Weighted) {
    const float p = std::clamp(chain.weight_position, 0.0f, 1.0f);
    for (std::size_t k = 0; k < w.size(); ++k) {
      const float x = float(k + 1) / float(w.size());
      // A tent over the chain that peaks at the weight position.
      w[k] = x <= p ? (p > 0.0f ? x / p : 1.0f) : (p < 1.0f ? (1.0f - x) / (1.0f - p) : 1.0f);
      w[k] = std::max(w[k], 0.05f);
    }
  }
  float sum = 0.0f;
  for (float v : w) sum += v;
  for (float& v : w) v /= sum;
  return w;
}

void TwistDispersalModifier3D::_process_modification(double) {
  Skeleton3D* sk = skeleton();
  if (!sk) return;
  for (const Chain& chain : chains_) disperse(*sk, chain);
}

void TwistDispersalModifier3D::disperse(Skeleton3D& sk, const Chain& chain) {
  const int end = sk.find_bone(chain.end_bone);
  const std::vector<int> bones = bone_path(sk, sk.find_bone(chain.root_bone), end);
  if (bones.size() < 2) return;
  const Vec3 axis = normalized(sk.bone_rest(end).origin);  // in the end bone's parent's frame
  if (axis == Vec3(0.0f)) return;
  const Quat local = sk.bone_pose_rotation(end);
  const Quat from = chain.relative_to_rest ? sk.bone_rest(end).basis.get_rotation_quat() : Quat();
  const float twist = twist_angle(local * from.inverse(), axis);
  const int receiving = int(bones.size()) - (chain.extend_end_bone ? 0 : 1);
  const std::vector<float> w = shares(chain, receiving);
  float given = 0.0f;
  for (std::size_t k = 0; k + 1 < bones.size(); ++k) {
    const float turn = twist * w[k];
    sk.set_bone_pose_rotation(bones[k], sk.bone_pose_rotation(bones[k]) * Quat::from_axis_angle(Vec3(0, 1, 0), turn));
    given += turn;
  }
  // The end bone gives back what its ancestors took, so it stays where it was.
  sk.set_bone_pose_rotation(end, Quat::from_axis_angle(axis, -given) * local);
}

}  // namespace orv
