/*
 * Builds a scripted hand by walking the joint tree from a given wrist frame, adding a fixed bend
 * to each joint's rest rotation. The angles come from the open and closed tables and are mirrored
 * by side where needed.
 */
#include "shell/showcase/reach/fixture_pose.h"

#include "engine/math/scalar.h"

namespace orv::shell {

namespace {

// Parent of each joint, -1 for palm and wrist; each finger's chain starts at the wrist. A parent
// always has a lower index than its child, which sculpt_hand's single ascending pass relies on.
constexpr std::array<int, 26> kParents = {-1, -1, 1, 2, 3, 4, 1, 6, 7, 8, 9, 1, 11, 12, 13, 14, 1, 16, 17, 18, 19, 1, 21, 22, 23, 24};

// Degrees at the proximal, intermediate and distal joint of index,
// middle, ring and little finger.
constexpr float kOpenCurl[4][3] = {{10, 14, 8}, {12, 16, 10}, {15, 19, 12}, {18, 22, 14}};
constexpr float kClosedCurl[4][3] = {{44, 48, 32}, {62, 74, 42}, {72, 82, 48}, {78, 86, 52}};
// Degrees (x, y, z) at the thumb's metacarpal, proximal and distal joint.
constexpr float kOpenThumb[3][3] = {{4, 6, -4}, {6, 0, 0}, {6, 0, 0}};
constexpr float kClosedThumb[3][3] = {{24, 18, -14}, {26, 0, 0}, {32, 0, 0}};

Basis turn(const Vec3& axis, float degrees) {
  return Basis::from_axis_angle(axis, static_cast<float>(deg_to_rad(degrees)));
}

const Vec3 kX(1, 0, 0);
const Vec3 kY(0, 1, 0);
const Vec3 kZ(0, 0, 1);

}  // namespace

Transform3D fixture_wrist_frame(const Vec3& wrist, const Vec3& forward, const Vec3& palm_up) {
  const Vec3 y = length_squared(forward) > 0.0f ? normalized(forward) : Vec3(0, 0, -1);
  Vec3 z = slide(palm_up, y);
  // The fingers' direction cannot be parallel to both Y and X, so one of the two fallbacks always
  // leaves a usable side.
  if (length_squared(z) < 0.000001f) z = slide(kY, y);
  if (length_squared(z) < 0.000001f) z = slide(kX, y);
  z = normalized(z);
  const Vec3 x = normalized(glm::cross(y, z));
  return Transform3D(Basis(x, y, z).orthonormalized(), wrist);
}

Vec3 fixture_toward(const Vec3& wrist, const Vec3& grasp) {
  const Vec3 d = grasp - wrist;
  return length_squared(d) > 0.0f ? normalized(d) : Vec3(0, 0, -1);
}

Basis fixture_bend(int side, int joint, bool closed) {
  const float mirror = side == 0 ? 1.0f : -1.0f;
  if (joint >= 2 && joint <= 4) {
    const float* e = (closed ? kClosedThumb : kOpenThumb)[joint - 2];
    return turn(kY, e[1] * mirror) * turn(kX, e[0]) * turn(kZ, e[2] * mirror);
  }
  if (joint < 6) return Basis();
  // Joint 13 gives finger 1 and step 2, the middle finger's intermediate joint: 74 degrees when
  // closed, 16 when open.
  const int finger = (joint - 6) / 5;
  const int step = (joint - 6) % 5;  // 0 metacarpal, 1..3 the curled joints, 4 tip
  if (step == 0 || step == 4) return Basis();
  const float* curl = (closed ? kClosedCurl : kOpenCurl)[finger];
  if (step == 1) {
    // Fans the fingers around a line between middle and ring: open, the index gets 3 degrees and
    // the little finger -4.5. A closed hand fans about half as much.
    const float splay = (1.2f - static_cast<float>(finger)) * (closed ? 1.2f : 2.5f) * mirror;
    return turn(kX, curl[0]) * turn(kZ, splay);
  }
  return turn(kX, curl[step - 1]);
}

HandJointPoses sculpt_hand(int side, const Transform3D& wrist_frame, bool closed,
                           const std::array<Transform3D, 26>& rest_local) {
  HandJointPoses poses;
  poses[1] = wrist_frame;
  poses[0] = wrist_frame.translated_local(Vec3(0.0f, 0.075f, 0.0f));
  for (int joint = 2; joint < 26; ++joint) {
    const Transform3D& rest = rest_local[joint];
    // The bend acts in the joint's rested frame and the rest origin is kept, so bone lengths do
    // not change.
    poses[joint] = poses[kParents[joint]] * Transform3D(rest.basis * fixture_bend(side, joint, closed), rest.origin);
  }
  return poses;
}

}  // namespace orv::shell
