/*
 * Turns tracked wrists into four proxies per arm, once a frame. _process reads the trackers and
 * hands them, with the tracking-to-world transform and a head pose, to update_from_trackers. That
 * eases a torso yaw, derives the shoulders from it, gets an elbow from the body tracker or the
 * two-bone solve, and passes the ArmSegment to place_four; without a head pose place_fixed does
 * the work. The side axis and bend pole of one frame feed the next, which keeps the arms from
 * flipping. The proxies are made on tree entry, so that must come before any placing.
 */
#include "shell/xr/forearm_depth.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/xr/hand_occlusion.h"

namespace orv::shell {

namespace {

const Vec3 kUp(0, 1, 0);
const char* const kSideNames[2] = {"Left", "Right"};
// The order matches the Proxy enum and the mesh array in make_proxies, because one index runs
// through all three.
const char* const kProxyNames[4] = {"ForearmDepth", "UpperArmDepth", "ElbowDepth", "WristCapDepth"};

// The world scale applies to the tracked point before the transform, so the translation in
// `to_world` is not scaled by it.
Vec3 world_point(const Transform3D& to_world, const Vec3& tracked, float scale) {
  return to_world.xform(tracked * scale);
}

// Accepts a null hand, so callers can pass a missing tracker straight in. The other helpers here
// read the hand unchecked and rely on this test having passed.
bool wrist_tracked(const XRHandTracker* hand) {
  if (!hand || !hand->has_tracking_data()) return false;
  const XRJoint& w = hand->joint(HandJoint::Wrist);
  return w.has(ForearmDepth::POS_TRACKED) && is_finite(w.transform.origin);
}

// The wrist's world basis when its orientation can be used.
std::optional<Basis> wrist_basis(const XRHandTracker* hand, const Transform3D& to_world) {
  // Validity of the orientation is enough here; it need not be actively tracked. The result may
  // carry scale from `to_world`, so users normalize the axes they take.
  const XRJoint& w = hand->joint(HandJoint::Wrist);
  if (!w.has(kJointOrientationValid)) return std::nullopt;
  Basis b = to_world.basis * w.transform.basis;
  if (!b.is_finite()) return std::nullopt;
  return b;
}

// A basis whose z runs along `direction` and whose side axis carries over
// from `last_side` without flipping, drawn toward the wrist's own x axis
// where that is well defined.
Basis segment_basis(const Vec3& direction, const Vec3& last_side, const std::optional<Basis>& wrist) {
  // `direction` must be unit length. Removing its component from the old side axis leaves the
  // nearest perpendicular, so the roll changes no more than the arm's turn demands.
  Vec3 side = slide(last_side, direction);
  // The old side axis ran along the new direction and nothing usable is left. World up serves as
  // reference unless the arm is itself nearly vertical, where the cross product with up would
  // vanish.
  if (length_squared(side) < 0.0001f) {
    Vec3 reference = std::abs(direction.y) < 0.9f ? kUp : Vec3(1, 0, 0);
    side = glm::cross(reference, direction);
  }
  side = normalized(side);
  if (wrist) {
    Vec3 ws = slide(normalized((*wrist)[0]), direction);
    // The wrist's x axis loses its say as it nears the arm's direction, where its perpendicular
    // part is mostly noise: a part 0.105 long is halfway between the edges and weighs 0.5, one
    // below 0.01 weighs nothing.
    float weight = float(smoothstep(0.01, 0.2, length(ws)));
    if (weight > 0.0f) {
      ws = normalized(ws);
      // The oval section looks the same turned by half a turn, so the nearer of the two signs is
      // taken. It also keeps the blend below from cancelling to zero.
      if (glm::dot(ws, side) < 0.0f) ws = -ws;
      side = normalized(side + (ws - side) * weight);
    }
  }
  return Basis(side, glm::cross(direction, side), direction);
}

// The forearm from the wrist point to an elbow, sized by the wrist's radius.
ArmSegment ik_forearm(const XRHandTracker* hand, const Transform3D& to_world, const Vec3& wrist, const Vec3& elbow,
                      const Vec3& last_side) {
  Vec3 direction = normalized(elbow - wrist);
  // A zero vector here means elbow and wrist coincide; any unit axis will do to keep the basis
  // valid.
  if (direction == Vec3(0.0f)) direction = Vec3(0, 0, 1);
  float radius = hand->joint_radius(HandJoint::Wrist);
  ArmSegment s;
  s.wrist = wrist;
  s.elbow = elbow;
  // A missing, non-finite or tiny radius gives the neutral width. Otherwise 0.028 m gives 0.028 /
  // 0.032 = 0.875, while 0.040 m would give 1.25 and is held at 1.22.
  s.width = std::isfinite(radius) && radius > 0.015f
                ? std::clamp(radius / ForearmDepth::REF_WRIST_RADIUS_M, 0.78f, 1.22f)
                : 1.0f;
  s.basis = segment_basis(direction, last_side, wrist_basis(hand, to_world));
  return s;
}

// The elbow's bend direction for the solved arm, eased from the last one.
Vec3 solved_pole(const Vec3& hint, const Vec3& arm_dir, const Vec3& f, const Vec3& r, float side_sign,
                 const Vec3& last_pole, double seconds) {
  // The resting bend points mostly down, partly outward and a little back. `side_sign` mirrors the
  // outward part, so both elbows move away from the body.
  Vec3 base = normalized(0.78f * -kUp + 0.5f * side_sign * r - 0.34f * f);
  // A quarter of the bend comes from the hand's own back direction, so turning the hand moves the
  // elbow a little without taking it over.
  Vec3 blended = base + (slide(hint, arm_dir) - base) * 0.25f;
  Vec3 pole = slide(blended, arm_dir);
  Vec3 previous = slide(last_pole, arm_dir);
  // When the arm lies along the wanted bend, no perpendicular part remains. The last pole is tried
  // first for continuity, then torso forward and right; those two are perpendicular, so the arm
  // cannot run along both.
  for (const Vec3& fallback : {previous, slide(f, arm_dir), slide(r, arm_dir)}) {
    if (length_squared(pole) >= 0.0001f) break;
    pole = fallback;
  }
  pole = normalized(pole);
  // Easing turns the old pole around the arm's axis instead of mixing vectors, which keeps it unit
  // length and perpendicular even when the two poles are opposite. With zero seconds the new pole
  // is taken at once.
  if (seconds > 0.0 && length_squared(previous) >= 0.0001f) {
    Vec3 from = normalized(previous);
    float turn = signed_angle(from, pole, arm_dir) * float(damp_alpha(14.0, seconds));
    pole = Quat::from_axis_angle(arm_dir, turn).xform(from);
  }
  return pole;
}

}  // namespace

// ---- Life --------------------------------------------------------------------

void ForearmDepth::_enter_tree() {
  set_name("ForearmDepth");
  set_process(true);
  // Entering the tree again must not add a second set of proxies; the material doubles as the sign
  // that they exist.
  if (!material_) make_proxies();
  refresh();
}

// Needs the tree for the package path. Both sides share the four meshes and the one material; the
// nodes are children of this one, and `proxies_` only points at them.
void ForearmDepth::make_proxies() {
  material_ = HandOcclusion::cutout_material(tree()->paths().package_dir());
  primitives::CylinderShape forearm{0.032f, 0.045f, FOREARM_LENGTH_M, 24, 2};
  primitives::CylinderShape upper{0.044f, 0.052f, UPPER_ARM_LEN, 20};
  primitives::SphereShape elbow{0.044f, 0.088f, 16, 8};
  primitives::SphereShape cap{0.032f, 0.064f, 16, 8};
  const std::shared_ptr<Mesh> meshes[4] = {primitives::cylinder(forearm), primitives::cylinder(upper),
                                           primitives::sphere(elbow), primitives::sphere(cap)};
  for (int side = 0; side < 2; ++side) {
    for (int k = 0; k < 4; ++k) {
      auto node = std::make_unique<Node3D>(std::string(kSideNames[side]) + kProxyNames[k]);
      // Top level, so the world transforms set each frame do not depend on this node's own
      // transform.
      node->set_top_level(true);
      node->set_visible(false);
      auto mesh = std::make_unique<MeshInstance>(meshes[k], "Mesh");
      mesh->set_material_override(material_);
      mesh->set_cast_shadow(ShadowCasting::Off);
      // The cylinders run along y with the narrow end up: turn that end to -z.
      if (k == int(Proxy::Forearm) || k == int(Proxy::UpperArm))
        mesh->set_transform(Transform3D(Quat::from_axis_angle(Vec3(1, 0, 0), -kPiF / 2.0f)));
      node->add_child(std::move(mesh));
      proxies_[side][k] = add_child(std::move(node));
    }
  }
}

void ForearmDepth::set_enabled(bool on) {
  enabled_ = on;
  refresh();
}

void ForearmDepth::start(XRInterface* xr) {
  focus_.follow(this, xr, [this] { refresh(); });
  refresh();
}

void ForearmDepth::set_suppressed(bool on) {
  suppressed_ = on;
  refresh();
}

// Starting shows nothing by itself: the proxies appear when the next update places them. The side
// axes and poles survive a stop, while the cleared yaw makes the next run begin at the head's yaw
// instead of easing from an old one.
void ForearmDepth::refresh() {
  running_ = enabled_ && focus_.focused() && !suppressed_;
  if (!running_) {
    hide_all();
    torso_yaw_.reset();
  }
}

// Gives null for a side other than 0 or 1, and for either side before the proxies are made.
// `which` is not checked.
Node3D* ForearmDepth::proxy(int side, Proxy which) const {
  if (side < 0 || side > 1) return nullptr;
  return proxies_[side][int(which)];
}

void ForearmDepth::hide_all() {
  hide_side(0);
  hide_side(1);
}

void ForearmDepth::hide_side(int side) {
  // The pointers are still null if a setter calls refresh before the node has entered the tree.
  for (Node3D* p : proxies_[side])
    if (p) p->set_visible(false);
}

// ---- Every frame -------------------------------------------------------------

Transform3D ForearmDepth::to_world() const {
  // Tracking space passes through the server's reference frame first and then the parent's world
  // transform; a parent that is not a Node3D contributes nothing.
  XRServer* server = XRServer::of(*tree());
  Transform3D frame = server ? server->reference_frame() : Transform3D();
  const Node3D* origin = dynamic_cast<const Node3D*>(parent());
  return origin ? origin->global_transform() * frame : frame;
}

std::optional<Transform3D> ForearmDepth::head_pose(const Transform3D& to_world, float scale) const {
  // The current camera comes first, as its transform is already in world space. The head tracker
  // is the fallback, and its pose has to be scaled and carried into the world here.
  if (Viewport* vp = Viewport::of(this)) {
    Camera* camera = vp->camera();
    if (camera && camera->is_inside_tree() && camera->global_transform().is_finite()) return camera->global_transform();
  }
  XRServer* server = XRServer::of(*tree());
  auto* head = server ? server->tracker_as<XRPositionalTracker>("head") : nullptr;
  const XRPose* pose = head ? head->pose("default") : nullptr;
  if (!pose || !pose->has_tracking_data()) return std::nullopt;
  return Transform3D(to_world.basis * pose->transform().basis, world_point(to_world, pose->transform().origin, scale));
}

void ForearmDepth::_process(double delta) {
  if (!running_) return;
  XRServer* server = XRServer::of(*tree());
  if (!server) return;
  // The floor keeps the arm lengths above zero, since the solve divides by them.
  const float scale = std::max(0.01f, server->world_scale());
  const Transform3D world = to_world();
  update_from_trackers(server->tracker_as<XRHandTracker>(TRACKERS[0]), server->tracker_as<XRHandTracker>(TRACKERS[1]),
                       world, scale, head_pose(world, scale), delta);
}

void ForearmDepth::update_from_trackers(const XRHandTracker* left, const XRHandTracker* right,
                                        const Transform3D& to_world, float world_scale,
                                        const std::optional<Transform3D>& head, double seconds) {
  if (!running_) return;
  const float s = std::max(0.01f, world_scale);
  const bool ik = head && head->is_finite();
  Vec3 f(0, 0, -1), r(1, 0, 0), neck(0.0f);
  if (ik) {
    update_torso_yaw(*head, left, right, to_world, s, seconds);
    // Yaw 0 faces -z and positive yaw turns left: a quarter turn gives (-1, 0, 0). The yaw always
    // holds a value here because update_torso_yaw sets it on every path.
    f = Vec3(float(-std::sin(*torso_yaw_)), 0.0f, float(-std::cos(*torso_yaw_)));
    r = normalized(glm::cross(f, kUp));
    neck = head->origin - Vec3(0, NECK_DOWN * s, 0) - NECK_BACK * s * f;
  } else {
    torso_yaw_.reset();
  }
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  const XRBodyTracker* body = server ? server->tracker_as<XRBodyTracker>(BODY_TRACKER) : nullptr;
  const XRHandTracker* hands[2] = {left, right};
  for (int side = 0; side < 2; ++side) {
    if (!ik) {
      place_fixed(side, hands[side], to_world, s);
      continue;
    }
    const float sign = side == 0 ? -1.0f : 1.0f;
    // With scale 1, yaw 0 and the head at (0, 1.6, 0), the neck is at (0, 1.46, 0.04) and the
    // right shoulder at (0.175, 1.405, 0.04).
    const Vec3 shoulder = neck + sign * SHOULDER_OUT * s * r - Vec3(0, SHOULDER_DOWN * s, 0);
    std::optional<ArmSegment> segment;
    // The lower arm joint's position is used as the elbow. The choice is made per side and per
    // frame, so one arm can be tracked while the other is solved.
    if (body && body->has_tracking_data() &&
        body->joint(side == 0 ? BodyJoint::LeftLowerArm : BodyJoint::RightLowerArm).has(kJointPositionValid)) {
      segment = tracked_elbow_segment(side, hands[side], body, to_world, s);
    } else {
      segment = compute_ik_segment(hands[side], to_world, shoulder, f, r, sign, s, last_side_[side], last_pole_[side],
                                   seconds);
    }
    if (!segment) {
      hide_side(side);
      continue;
    }
    // Only solved arms carry a pole. A tracked elbow leaves the stored one alone, and a later
    // solve eases on from there.
    if (segment->pole) last_pole_[side] = *segment->pole;
    place_four(side, *segment, shoulder, s);
  }
}

void ForearmDepth::update_torso_yaw(const Transform3D& head, const XRHandTracker* left, const XRHandTracker* right,
                                    const Transform3D& to_world, float s, double seconds) {
  Vec3 forward = -head.basis[2];
  forward.y = 0.0f;
  // Looking straight up or down leaves no horizontal direction, so the present torso yaw is kept,
  // or 0 if there is none yet.
  double head_yaw = length_squared(forward) > 0.0001f ? std::atan2(-forward.x, -forward.z) : torso_yaw_.value_or(0.0);
  if (!torso_yaw_ || !(seconds > 0.0)) {
    torso_yaw_ = head_yaw;
    return;
  }
  double turn = angle_difference(*torso_yaw_, head_yaw);
  // Only the part of the turn beyond the dead zone moves the torso: with the torso at 0, a head at
  // 20 degrees leaves the target at 0 and one at 40 degrees moves it to 12.
  double target = *torso_yaw_ + turn - std::clamp(turn, -TORSO_DEADZONE, TORSO_DEADZONE);
  if (wrist_tracked(left) && wrist_tracked(right)) {
    Vec3 sep = to_world.basis *
               ((right->joint_transform(HandJoint::Wrist).origin - left->joint_transform(HandJoint::Wrist).origin) * s);
    sep.y = 0.0f;
    Vec3 hand_right = normalized(sep);
    Vec3 head_right(float(std::cos(head_yaw)), 0.0f, float(-std::sin(head_yaw)));
    // The line between the hands counts only when they are at least 14 cm apart horizontally and
    // roughly in left-to-right order as the head sees it. Crossed hands would otherwise turn the
    // chest backwards.
    if (length(sep) >= 0.14f * s && glm::dot(hand_right, head_right) > 0.25f) {
      Vec3 chest = glm::cross(kUp, hand_right);
      target = lerp_angle(target, std::atan2(-chest.x, -chest.z), 0.45);
    }
  }
  torso_yaw_ = lerp_angle(*torso_yaw_, target, damp_alpha(4.5, seconds));
}

void ForearmDepth::place_fixed(int side, const XRHandTracker* hand, const Transform3D& to_world, float s) {
  // A fixed forearm has no shoulder to reach, so the other three proxies left from a solved frame
  // must go.
  proxies_[side][int(Proxy::UpperArm)]->set_visible(false);
  proxies_[side][int(Proxy::Elbow)]->set_visible(false);
  proxies_[side][int(Proxy::WristCap)]->set_visible(false);
  std::optional<ArmSegment> segment = compute_segment(hand, to_world, s, last_side_[side]);
  Node3D* forearm = proxies_[side][int(Proxy::Forearm)];
  if (!segment) {
    forearm->set_visible(false);
    return;
  }
  Vec3 mid = (segment->wrist + segment->elbow) * 0.5f;
  forearm->set_global_transform(Transform3D(segment->basis.scaled_local(OVAL_SCALE * s), mid));
  last_side_[side] = segment->basis[0];
  forearm->set_visible(true);
}

std::optional<ArmSegment> ForearmDepth::tracked_elbow_segment(int side, const XRHandTracker* hand,
                                                              const XRBodyTracker* body, const Transform3D& to_world,
                                                              float s) const {
  if (!wrist_tracked(hand)) return std::nullopt;
  const XRJoint& joint = body->joint(side == 0 ? BodyJoint::LeftLowerArm : BodyJoint::RightLowerArm);
  Vec3 elbow = world_point(to_world, joint.transform.origin, s);
  // This is the tracked wrist itself, without the overlap of the fixed forearm; the wrist cap
  // covers that end instead.
  Vec3 wrist = world_point(to_world, hand->joint_transform(HandJoint::Wrist).origin, s);
  return ik_forearm(hand, to_world, wrist, elbow, last_side_[side]);
}

void ForearmDepth::place_four(int side, const ArmSegment& segment, const Vec3& shoulder, float s) {
  const float w = segment.width.value_or(1.0f) * s;
  const Basis& b = segment.basis;
  last_side_[side] = b[0];
  float length_along = length(segment.elbow - segment.wrist);
  // The mesh is stretched to the real distance, which is already in world units, so the scale is
  // not applied to it again: 0.275 m gives 0.275 / 0.32, about 0.86.
  place(side, Proxy::Forearm,
        Transform3D(b.scaled_local(Vec3(1.16f * w, 0.84f * w, length_along / FOREARM_LENGTH_M)),
                    (segment.wrist + segment.elbow) * 0.5f));
  place(side, Proxy::WristCap, Transform3D(b.scaled_local(Vec3(1.16f * w, 0.84f * w, 0.85f * w)), segment.wrist));
  place(side, Proxy::Elbow, Transform3D(Basis::from_scale(Vec3(w)), segment.elbow));
  Vec3 u = shoulder - segment.elbow;
  if (u == Vec3(0.0f)) {
    proxies_[side][int(Proxy::UpperArm)]->set_visible(false);
    return;
  }
  // The upper arm is scaled equally on both side axes, so its roll hardly shows and no side axis
  // has to be remembered.
  Basis ub = segment_basis(normalized(u), Vec3(1, 0, 0), std::nullopt);
  place(side, Proxy::UpperArm,
        Transform3D(ub.scaled_local(Vec3(w, w, length(u) / UPPER_ARM_LEN)), (segment.elbow + shoulder) * 0.5f));
}

void ForearmDepth::place(int side, Proxy which, const Transform3D& t) {
  Node3D* p = proxies_[side][int(which)];
  p->set_global_transform(t);
  p->set_visible(true);
}

// ---- Segments ----------------------------------------------------------------

std::optional<ArmSegment> ForearmDepth::compute_segment(const XRHandTracker* hand, const Transform3D& to_world,
                                                        float world_scale, const Vec3& last_side) {
  if (!wrist_tracked(hand)) return std::nullopt;
  const float s = world_scale;
  const Vec3 w = world_point(to_world, hand->joint_transform(HandJoint::Wrist).origin, s);
  Vec3 palm_dir(0.0f);
  const XRJoint& palm = hand->joint(HandJoint::Palm);
  if (palm.has(POS_TRACKED) && is_finite(palm.transform.origin)) {
    Vec3 p = world_point(to_world, palm.transform.origin, s);
    // Points from the palm back to the wrist. Points within 1 cm of each other are too close to
    // give a steady direction.
    if (length_squared(w - p) > 0.0001f) palm_dir = normalized(w - p);
  }
  const std::optional<Basis> wrist = wrist_basis(hand, to_world);
  Vec3 dir = palm_dir;
  if (wrist) {
    Vec3 z = normalized((*wrist)[2]);
    // The wrist's back axis is weighted by its agreement with the palm line. At 60 degrees apart
    // the mix is 0.325 to 0.35; past 90 degrees the negative weight turns the axis round, so it
    // never pulls against the palm line. Without a palm the axis decides alone.
    float alignment = palm_dir == Vec3(0.0f) ? 1.0f : glm::dot(z, palm_dir);
    dir = normalized(0.65f * alignment * z + 0.35f * palm_dir);
  }
  if (dir == Vec3(0.0f)) return std::nullopt;
  ArmSegment segment;
  segment.wrist = w - WRIST_OVERLAP_M * s * dir;
  segment.elbow = segment.wrist + FOREARM_LENGTH_M * s * dir;
  // compute_ik_segment dereferences this without a check, so every segment returned here must set
  // it.
  segment.dir = dir;
  segment.basis = segment_basis(dir, last_side, wrist);
  return segment;
}

std::optional<ArmSegment> ForearmDepth::compute_ik_segment(const XRHandTracker* hand, const Transform3D& to_world,
                                                           const Vec3& shoulder, const Vec3& torso_forward,
                                                           const Vec3& torso_right, float side_sign, float world_scale,
                                                           const Vec3& last_side, const Vec3& last_pole,
                                                           double seconds) {
  std::optional<ArmSegment> fixed = compute_segment(hand, to_world, world_scale, last_side);
  if (!fixed) return std::nullopt;
  const float s = world_scale;
  const Vec3 hint = *fixed->dir;
  // Takes back the overlap that compute_segment applied, giving the tracked wrist again.
  const Vec3 w = fixed->wrist + WRIST_OVERLAP_M * s * hint;
  const Vec3 a = w - shoulder;
  const Vec3 arm_dir = length_squared(a) < 0.000001f * s * s ? torso_forward : normalized(a);
  const float upper = UPPER_ARM_LEN * s, fore = FOREARM_IK_LEN * s;
  // The lower bound keeps the division below valid, and the upper one stops 4 mm short of a
  // straight arm so some bend remains. A wrist beyond reach still gets a forearm drawn up to it,
  // only longer.
  const float dist = std::clamp(length(a), 0.08f * s, upper + fore - 0.004f * s);
  const Vec3 pole = solved_pole(hint, arm_dir, torso_forward, torso_right, side_sign, last_pole, seconds);
  // Law of cosines for the angle at the shoulder. At scale 1 and a distance of 0.4 the cosine is
  // about 0.726, so the elbow lies 0.214 along the arm line and 0.203 out along the pole.
  const float cosine = std::clamp((upper * upper + dist * dist - fore * fore) / (2.0f * upper * dist), -1.0f, 1.0f);
  const float along = upper * cosine;
  const float out = std::sqrt(std::max(0.0f, upper * upper - along * along));
  const Vec3 elbow = shoulder + along * arm_dir + out * pole;
  ArmSegment segment = ik_forearm(hand, to_world, w, elbow, last_side);
  segment.pole = pole;
  return segment;
}

}  // namespace orv::shell
