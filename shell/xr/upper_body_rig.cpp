/*
 * Loads a skinned upper body and poses it from hand tracking so that it can hide what lies behind
 * the wearer's hands and arms. An update first judges both sides, which sets mesh visibility, mask
 * ranges and the stored wrists, and then switches the skeleton's modifiers. If an arm is shown, it
 * goes on to place the head, hip, hand and elbow markers that the modifiers reach for. When the
 * skeleton has been updated, a callback carries the wrist bend back into the materials. Side 0 is
 * left and side 1 is right throughout.
 */
#include "shell/xr/upper_body_rig.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/assets/gltf_importer.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/twist_dispersal_modifier3d.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/xr/hand_occlusion.h"
#include "shell/xr/hand_pose_modifier3d.h"
#include "shell/xr/ik/limb_ik_modifier3d.h"
#include "shell/xr/ik/spine_ik_modifier3d.h"

namespace orv::shell {

namespace {

const char* const kMarkers[] = {"HeadTarget",    "HipTarget",       "LeftHandTarget",
                                "LeftElbowPole", "RightHandTarget", "RightElbowPole"};
const Vec3 kUp(0, 1, 0);

// Flags alone do not admit a joint; its transform must pass the usability check too.
bool joint_has(const XRJoint& j, std::uint32_t flags) {
  return j.has(flags) && HandOcclusion::pose_is_usable(j.transform);
}

// The yaw of a forward direction in the torso frame (+z forward).
double yaw_of(const Vec3& forward) { return std::atan2(forward.x, forward.z); }

// Undoes yaw_of: column 2 of the result points along the yaw, so pi/2 turns +z to +x.
Basis yaw_basis(double yaw) { return Basis::from_axis_angle(kUp, float(yaw)); }

}  // namespace

// The scene tree owns the nodes, which are handed over by add_child; these are handles for
// reaching them later. The materials are shared with the meshes.
struct UpperBodyRig::Nodes {
  Ref<Node3D> root;
  Ref<Skeleton3D> skeleton;
  std::array<Ref<MeshInstance>, 2> arm, cap;
  std::array<std::shared_ptr<ShaderMaterial>, 2> materials;
  std::map<std::string, Ref<Node3D>> markers;
  Ref<SpineIKModifier3D> torso;
  std::array<Ref<LimbIKModifier3D>, 2> arms;
  Ref<HandPoseModifier3D> hand_pose;
  Ref<TwistDispersalModifier3D> twist;
};

UpperBodyRig::UpperBodyRig() : n_(std::make_unique<Nodes>()) {}
UpperBodyRig::~UpperBodyRig() = default;

// ---- Building ------------------------------------------------------------------

namespace {

// The asset's subtree, or null with the reason.
std::unique_ptr<Node3D> load_asset(const std::string& package_dir, std::string& why) {
  std::optional<std::string> bytes = fs::read_file(fs::join(package_dir, UpperBodyRig::ASSET));
  if (!bytes) {
    why = "it cannot be read";
    return nullptr;
  }
  ModelAsset asset;
  if (import_gltf(*bytes, asset, &why) != Error::Ok) return nullptr;
  return asset.instance("UpperBodyOcclusion");
}

}  // namespace

// Nothing is attached to the owner until the last step, so an early return drops the loaded model
// and leaves the scene as it was.
std::unique_ptr<UpperBodyRig> UpperBodyRig::build(Node3D& owner, const std::string& package_dir) {
  std::string why;
  std::unique_ptr<Node3D> model = load_asset(package_dir, why);
  Skeleton3D* sk = model ? model->find_descendant_of_type<Skeleton3D>() : nullptr;
  if (model && !sk) why = "it holds no skeleton";
  MeshInstance* meshes[2][2] = {};
  for (int side = 0; sk && side < 2 && why.empty(); ++side) {
    for (int k = 0; k < 2 && why.empty(); ++k) {
      const std::string name = std::string(HandOcclusion::SIDE_NAMES[side]) + (k == 0 ? "ArmHandMesh" : "WristCapMesh");
      // The cast gives null for a missing child and for a node of another type, so both end in the
      // same reason.
      meshes[side][k] = dynamic_cast<MeshInstance*>(sk->find_child(name));
      if (!meshes[side][k]) why = "it lacks the mesh " + name;
    }
  }
  if (!why.empty()) {
    // Without them there is nothing to pose or draw: the rig stays off.
    log::warn("hand occlusion: the rig %s is left out: %s", ASSET, log::escape(why).c_str());
    return nullptr;
  }
  std::unique_ptr<UpperBodyRig> rig(new UpperBodyRig());
  Nodes& n = *rig->n_;
  auto root = std::make_unique<Node3D>("TrackingRig");
  // Only ownership moves here; the skeleton and mesh pointers found above still point at the same
  // nodes.
  root->add_child(std::move(model));
  for (const char* name : kMarkers) {
    auto marker = std::make_unique<Node3D>(name);
    // A visible pole marker stands for an elbow direction found this frame, and none has been
    // found yet.
    if (std::string(name).find("ElbowPole") != std::string::npos) marker->set_visible(false);
    n.markers[name] = Ref<Node3D>(root->add_child(std::move(marker)));
  }
  n.skeleton = Ref<Skeleton3D>(sk);
  for (int side = 0; side < 2; ++side) {
    // One material serves both meshes of a side, so a parameter set once reaches the arm and its
    // wrist cap.
    n.materials[side] = HandOcclusion::cutout_material(package_dir);
    n.materials[side]->set_parameter("inflate_m", 0.0f);
    n.materials[side]->set_parameter("wrist_bend_inflate", 0.0f);
    for (int k = 0; k < 2; ++k) {
      meshes[side][k]->set_material_override(n.materials[side]);
      meshes[side][k]->set_cast_shadow(ShadowCasting::Off);
      meshes[side][k]->set_visible(false);
    }
    n.arm[side] = Ref<MeshInstance>(meshes[side][0]);
    n.cap[side] = Ref<MeshInstance>(meshes[side][1]);
  }

  // From here the modifiers are added in the order in which they are to run. Those switched off
  // here wait until update finds an arm to show.
  auto torso = std::make_unique<SpineIKModifier3D>("TorsoIK");
  torso->set_head_target(n.markers["HeadTarget"].get());
  torso->set_hip_target(n.markers["HipTarget"].get());
  torso->set_active(false);
  n.torso = Ref<SpineIKModifier3D>(sk->add_child(std::move(torso)));
  for (int side = 0; side < 2; ++side) {
    const std::string prefix = HandOcclusion::SIDE_NAMES[side];
    auto arm = std::make_unique<LimbIKModifier3D>(prefix + "ArmIK");
    arm->set_preset(side == 0 ? LimbIKModifier3D::Preset::LeftHand : LimbIKModifier3D::Preset::RightHand);
    arm->set_target(n.markers[prefix + "HandTarget"].get());
    arm->set_pole_target(n.markers[prefix + "ElbowPole"].get());
    arm->settings().lower_limb_twist = 0.4;
    arm->settings().stretchiness = 0.45;
    arm->settings().arm_shoulder_influence = 0.25;
    arm->set_active(false);
    n.arms[side] = Ref<LimbIKModifier3D>(sk->add_child(std::move(arm)));
  }
  // This one is not switched off like the others, because hands can be shown without arms; update
  // steers it through its tracked flags instead.
  n.hand_pose = Ref<HandPoseModifier3D>(sk->add_child(std::make_unique<HandPoseModifier3D>("OpenXRHandPose")));
  auto twist = std::make_unique<TwistDispersalModifier3D>("ForearmTwist");
  for (const char* prefix : HandOcclusion::SIDE_NAMES)
    twist->add_chain({std::string(prefix) + "LowerArmTwist1", std::string(prefix) + "Hand", true, true,
                      TwistDispersalModifier3D::Dispersal::Weighted, 0.85f});
  twist->set_active(false);
  n.twist = Ref<TwistDispersalModifier3D>(sk->add_child(std::move(twist)));

  UpperBodyRig* self = rig.get();
  sk->skeleton_updated.connect(sk, [self] { self->on_skeleton_updated(); });
  n.root = Ref<Node3D>(owner.add_child(std::move(root)));
  return rig;
}

// ---- Accessors -------------------------------------------------------------------

Node3D* UpperBodyRig::root() const { return n_->root.get(); }
Skeleton3D* UpperBodyRig::skeleton() const { return n_->skeleton.get(); }
MeshInstance* UpperBodyRig::arm_mesh(int side) const { return side == 0 || side == 1 ? n_->arm[side].get() : nullptr; }
MeshInstance* UpperBodyRig::wrist_cap_mesh(int side) const {
  return side == 0 || side == 1 ? n_->cap[side].get() : nullptr;
}
ShaderMaterial* UpperBodyRig::material(int side) const {
  return side == 0 || side == 1 ? n_->materials[side].get() : nullptr;
}
HandPoseModifier3D* UpperBodyRig::hand_pose() const { return n_->hand_pose.get(); }
Node3D* UpperBodyRig::marker(const std::string& name) const {
  // A lookup with find leaves the map alone for an unknown name, where operator[] would add an
  // empty entry.
  auto it = n_->markers.find(name);
  return it == n_->markers.end() ? nullptr : it->second.get();
}

bool UpperBodyRig::wrist_pose_usable(const XRHandTracker* hand) {
  return hand && hand->has_tracking_data() && joint_has(hand->joint(HandJoint::Wrist), HandOcclusion::POSE_TRACKED);
}

// The wrist and palm must be tracked, while the remaining joints need only the valid flags. A
// finger joint that is valid but not tracked therefore does not hide the hand.
bool UpperBodyRig::hand_pose_usable(const XRHandTracker* hand) {
  if (!wrist_pose_usable(hand) || !joint_has(hand->joint(HandJoint::Palm), HandOcclusion::POSE_TRACKED)) return false;
  for (const XRJoint& j : hand->joints())
    if (!joint_has(j, HandOcclusion::POSE_VALID)) return false;
  return true;
}

// ---- Every frame -------------------------------------------------------------------

void UpperBodyRig::update(double seconds, const RigInputs& in) {
  // Outside the tree there is no server to ask, so the state of the last update stays.
  if (!n_->root || !n_->skeleton || !n_->root->tree()) return;
  XRServer* server = XRServer::of(*n_->root->tree());
  for (int side = 0; side < 2; ++side)
    update_side(side, seconds, in, server ? server->tracker_as<XRHandTracker>(HandOcclusion::TRACKERS[side]) : nullptr);
  // The torso and the forearm twist serve both arms, so one shown arm is enough to run them.
  const bool show_arms = show_arm_[0] || show_arm_[1];
  n_->torso->set_active(show_arms);
  n_->twist->set_active(show_arms);
  for (int side = 0; side < 2; ++side) n_->arms[side]->set_active(show_arm_[side]);
  HandPoseModifier3D& pose = *n_->hand_pose;
  pose.arms_active = show_arms;
  for (int side = 0; side < 2; ++side) {
    pose.hand_tracked[side] = show_hand_[side];
    // A shown arm needs its wrist even when the fingers are not good enough to draw the hand.
    pose.wrist_tracked[side] = show_hand_[side] || show_arm_[side];
  }
  if (show_arms) {
    update_arm_targets(seconds);
  } else {
    // Forgetting the yaw lets the torso start from the head's direction when arms come back,
    // instead of easing round from an old one.
    torso_yaw_.reset();
    for (auto& m : n_->materials) m->set_parameter("wrist_bend_inflate", 0.0f);
  }
}

// A null tracker fails both pose checks, which hides the side and clears its wrist.
void UpperBodyRig::update_side(int side, double seconds, const RigInputs& in, const XRHandTracker* hand) {
  const bool wrist_ok = wrist_pose_usable(hand);
  const bool hand_ok = wrist_ok && hand_pose_usable(hand);
  const bool show_hand = in.visible && in.enabled && hand_ok;
  const bool show_arm = in.visible && in.arms_enabled && wrist_ok;
  show_hand_[side] = show_hand;
  show_arm_[side] = show_arm;
  n_->arm[side]->set_visible(show_hand || show_arm);
  // The cap is drawn only for a hand without its forearm.
  n_->cap[side]->set_visible(show_hand && !show_arm);
  ShaderMaterial& m = *n_->materials[side];
  // The two limits select part of the mesh by its arm mask. A hand alone gives -0.05 to 0.005, an
  // arm alone 0.5 to 1.05, and both together -0.05 to 1.05. With neither, the minimum exceeds the
  // maximum, but the mesh is hidden then.
  m.set_parameter("min_arm_mask", show_hand ? -0.05f : 0.5f);
  m.set_parameter("max_arm_mask", show_arm ? 1.05f : 0.005f);
  // Calibration depends on the hand pose alone, so it goes on while the cut-outs are switched off.
  if (hand_ok) HandOcclusion::calibrate_radius(hand, m, seconds);
  wrists_[side].reset();
  if (wrist_ok) wrists_[side] = hand->joint_transform(HandJoint::Wrist).orthonormalized();
}

// Tries the viewport's camera, then the head tracker, then a guess from the wrists. The guess
// needs at least one stored wrist, which holds because this runs only while an arm is shown.
Transform3D UpperBodyRig::head_camera_pose() const {
  const Node3D& root = *n_->root;
  if (Viewport* vp = Viewport::of(&root)) {
    if (Camera* camera = vp->camera(); camera && camera->is_inside_tree()) {
      // Brings the camera into the rig root's space, where the wrists and markers live.
      const Transform3D in_rig = root.global_transform().affine_inverse() * camera->global_transform();
      if (HandOcclusion::pose_is_usable(in_rig)) return in_rig.orthonormalized();
    }
  }
  XRServer* server = XRServer::of(*root.tree());
  auto* head = server ? server->tracker_as<XRPositionalTracker>("head") : nullptr;
  if (const XRPose* pose = head ? head->pose("default") : nullptr;
      pose && pose->has_tracking_data() && HandOcclusion::pose_is_usable(pose->transform()))
    return pose->transform().orthonormalized();
  Vec3 centre = wrists_[0] ? wrists_[0]->origin : wrists_[1]->origin;
  if (show_arm_[0] && show_arm_[1]) centre = (wrists_[0]->origin + wrists_[1]->origin) * 0.5f;
  // Places the head 0.24 above and 0.4 behind the hands, with the camera looking along -z. Wrists
  // centred at y 1.0, z -0.4 put it at y 1.24, z 0.
  return Transform3D::from_origin(centre + Vec3(0.0f, 0.24f, 0.4f));
}

void UpperBodyRig::update_arm_targets(double seconds) {
  // Only shown arms count as tracked here.
  for (int side = 0; side < 2; ++side)
    if (!show_arm_[side]) wrists_[side].reset();
  const Transform3D camera = head_camera_pose();
  // The camera looks along -z but the torso frame has +z forward, so a half turn about the
  // camera's own up axis makes column 2 the view direction.
  const Basis raw_head = camera.basis.rotated_local(kUp, kPiF);
  update_torso_yaw(raw_head, seconds);
  // The yaw surely holds a value here, since the call above fills it when it was empty.
  const Basis hip = yaw_basis(*torso_yaw_);
  // Steps from the camera down 0.045 and back 0.035 along the torso's forward axis. With the torso
  // facing +z, a camera at y 1.6, z 0 gives y 1.555, z -0.035.
  const Vec3 head_point = camera.origin + Vec3(0.0f, -0.045f, 0.0f) - 0.035f * hip[2];
  // The head target takes 45 percent of the turn from torso to head; the rest of the head's
  // rotation is left out.
  n_->markers["HeadTarget"]->set_transform(Transform3D(hip.slerp(raw_head, 0.45f).orthonormalized(), head_point));
  n_->markers["HipTarget"]->set_transform(
      Transform3D(hip, head_point - Vec3(0.0f, float(HandOcclusion::SPINE_HEIGHT), 0.0f) - 0.02f * hip[2]));
  n_->hand_pose->torso_basis = hip;
  for (int side = 0; side < 2; ++side) {
    const std::string prefix = HandOcclusion::SIDE_NAMES[side];
    // Without a wrist the marker keeps its last place, which does no harm because that side's arm
    // modifier is already off.
    if (wrists_[side]) n_->markers[prefix + "HandTarget"]->set_transform(*wrists_[side]);
    n_->hand_pose->body_elbow_tracked[side] = update_elbow_pole(side, head_point, hip);
  }
}

void UpperBodyRig::update_torso_yaw(const Basis& raw_head, double seconds) {
  Vec3 forward = raw_head[2];
  forward.y = 0.0f;
  // Looking almost straight up or down leaves no horizontal direction to measure, so the last
  // torso yaw stands in, or 0 at the start.
  const double head_yaw = length_squared(forward) > 0.0001f ? yaw_of(forward) : torso_yaw_.value_or(0.0);
  if (!torso_yaw_) torso_yaw_ = head_yaw;
  double target = *torso_yaw_;
  if (wrists_[0] && wrists_[1]) {
    // Runs from the right wrist to the left. A body facing yaw 0 has its left along +x, so the
    // angle below is the yaw at which the wrists lie square to the chest: a chord of (0.3, 0,
    // -0.3) gives 45 degrees.
    const Vec3 chord = wrists_[0]->origin - wrists_[1]->origin;
    const double width = std::hypot(chord.x, chord.z);
    if (width > 0.12) {
      const double hint = angle_difference(head_yaw, std::atan2(-chord.z, chord.x));
      // A quarter turn or more away from the head, as with crossed hands, is ignored. Otherwise
      // the pull grows with the gap between the wrists, from 0 at 0.12 to 0.35 at 0.4; at 0.26 it
      // is 0.175.
      if (std::abs(hint) < kPi / 2.0) target = lerp_angle(target, head_yaw + hint, 0.35 * smoothstep(0.12, 0.4, width));
    }
  }
  // The target starts at the present torso yaw, so head turns inside the dead zone leave the torso
  // alone. Beyond it, the target is the nearest edge of the zone, and the torso follows only by
  // the excess.
  target = head_yaw + std::clamp(angle_difference(head_yaw, target), -HandOcclusion::TORSO_DEADZONE,
                                 HandOcclusion::TORSO_DEADZONE);
  torso_yaw_ = lerp_angle(*torso_yaw_, target, damp_alpha(8.0, seconds));
}

// Returns true only for an elbow measured by the body tracker. An estimate also shows the marker
// but returns false, so the caller can tell them apart.
bool UpperBodyRig::update_elbow_pole(int side, const Vec3& head_point, const Basis& hip) {
  const float o = side == 0 ? 1.0f : -1.0f;
  Node3D& marker = *n_->markers[std::string(HandOcclusion::SIDE_NAMES[side]) + "ElbowPole"];
  const Vec3 outward(o, 0.0f, 0.0f);
  const Vec3 shoulder = head_point + hip * Vec3(o * 0.18f, -0.15f, 0.0f);
  XRServer* server = XRServer::of(*n_->root->tree());
  auto* body = server ? server->tracker_as<XRBodyTracker>(BODY_TRACKER) : nullptr;
  if (body && body->has_tracking_data() &&
      body->joint(HandOcclusion::ELBOW_JOINTS[side]).has(HandOcclusion::ELBOW_TRACKED)) {
    const Vec3 elbow = body->joint(HandOcclusion::ELBOW_JOINTS[side]).transform.origin;
    const Vec3 dir = elbow - shoulder;
    // An elbow within 0.01 of the shoulder gives no reliable direction. A bad tracked elbow hides
    // the marker for this frame and does not fall through to the estimate.
    const bool shown = is_finite(elbow) && length_squared(dir) > 0.0001f;
    marker.set_visible(shown);
    if (shown) marker.set_transform(Transform3D(Quat::shortest_arc(outward, dir), elbow));
    return shown;
  }
  if (!wrists_[side]) {
    marker.set_visible(false);
    return false;
  }
  const Transform3D& wrist = *wrists_[side];
  // A relaxed elbow points outward, mostly down and a little back.
  const Vec3 natural = normalized(Vec3(o * 0.24f, -0.88f, -0.4f));
  // From the wrist back along the forearm (the joints' +z), in torso axes.
  Vec3 w = hip.transposed() * normalized(wrist.basis[2]);
  // These limits keep the elbow from rising, crossing the body or swinging forward when the hand
  // is turned oddly. On the right side, where o is -1, an inward x of 0.5 is cut to 0.15.
  w.y = std::min(w.y, 0.05f);
  if (w.x * o < -0.15f) w.x = -0.15f * o;
  w.z = std::min(w.z, 0.2f);
  Vec3 pole = normalized(hip * (0.24f * natural + 0.76f * w));
  const Vec3 reach = wrist.origin - shoulder;
  if (length_squared(reach) > 0.0001f) {
    const Vec3 r = normalized(reach);
    // Only the part of the pole across the shoulder-to-wrist line can bend the elbow, so the part
    // along that line is removed.
    const Vec3 perp = slide(pole, r);
    Vec3 fallback = slide(hip * Vec3(o * 0.7f, -0.2f, -0.7f), r);
    // If the first fallback also lies along the arm, straight outward is tried instead.
    if (length_squared(fallback) < 0.0001f) fallback = slide(hip * outward, r);
    if (length_squared(fallback) > 0.0001f) {
      // A short remainder has an unsteady direction, so the fallback is mixed in as it shrinks:
      // not at all from length 0.25 up, fully at 0.05 or less. At 0.15 keep is 0.5 and the
      // fallback adds 0.125.
      const float keep = float(smoothstep(0.05, 0.25, length(perp)));
      const Vec3 blended = perp + (1.0f - keep) * 0.25f * normalized(fallback);
      if (length_squared(blended) > 0.0001f) pole = normalized(blended);
    }
  }
  const bool shown = is_finite(pole);
  marker.set_visible(shown);
  // The estimate has a direction but no elbow position, so the marker sits at the wrist and
  // carries the pole in its rotation.
  if (shown) marker.set_transform(Transform3D(Quat::shortest_arc(outward, pole), wrist.origin));
  return false;
}

void UpperBodyRig::on_skeleton_updated() {
  const HandPoseModifier3D& pose = *n_->hand_pose;
  for (int side = 0; side < 2; ++side) {
    // The bend is read after the skeleton update so that it fits the pose just made. Inflation
    // starts at 0.6 rad and reaches 0.0042 at 1.38; at 0.99 it is 0.0021.
    const double bend = pose.arms_active ? pose.wrist_bend_rad[side] : 0.0;
    n_->materials[side]->set_parameter("wrist_bend_inflate", float(0.0042 * smoothstep(0.6, 1.38, bend)));
  }
}

}  // namespace orv::shell
