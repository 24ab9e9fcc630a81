#include "shell/showcase/reach/matrix_hands.h"

#include <algorithm>
#include <string>

#include "engine/assets/gltf_importer.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/twist_dispersal_modifier3d.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/reach/arm_bake.h"
#include "shell/showcase/reach/arm_solve.h"
#include "shell/showcase/reach/hand_sample.h"
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"
#include "shell/xr/ik/limb_ik_modifier3d.h"
#include "shell/xr/ik/spine_ik_modifier3d.h"

namespace orv::shell {

struct MatrixHands::Side {
  MeshInstance* arm = nullptr;
  MeshInstance* cap = nullptr;
  std::shared_ptr<ShaderMaterial> depth;
  LimbIKModifier3D* solver = nullptr;
  Node3D* hand_target = nullptr;
  Node3D* elbow_pole = nullptr;
  int upper = -1;
  int lower = -1;
  ArmPole pole;
  bool wrist_orientation_tracked = false;
};

MatrixHands::MatrixHands(Variant variant) : variant_(variant) {
  set_name("MatrixHands");
  for (auto& s : sides_) s = std::make_unique<Side>();
}

MatrixHands::~MatrixHands() = default;

void MatrixHands::_enter_tree() {
  CobaltHands::_enter_tree();
  if (started_) return;
  started_ = true;
  set_name("MatrixHands");
  std::shared_ptr<Shader> skin = Geometry::package_shader(*tree(), SKIN_SHADER);
  for (int side = 0; side < 2; ++side) {
    Hand& hand = hands()[std::size_t(side)];
    hand.rig->set_name(side == 0 ? "LeftMatrixHand" : "RightMatrixHand");
    hand.surface = Geometry::material(skin, {{"inflate_m", 0.0f}});
    hand.surface->set_render_priority(SKIN_PRIORITY);
    // The glass stays in the records for the base's bookkeeping, never seen.
    for (MeshInstance* m : {hand.palm, hand.wrist, hand.thenar}) m->set_visible(false);
    for (MeshInstance* m : hand.bones)
      if (m) m->set_visible(false);
  }
  build_rig();
  set_presence(presence());
}

void MatrixHands::build_rig() {
  const char* model_path = variant_ == Variant::Reach ? REACH_MODEL : ANATOMY_MODEL;
  std::string why;
  std::unique_ptr<Node3D> model;
  if (std::optional<std::string> bytes = fs::read_file(tree()->paths().package(model_path)); !bytes) {
    why = "it cannot be read";
  } else {
    ModelAsset asset;
    if (import_gltf(*bytes, asset, &why) == Error::Ok) model = asset.instance("Model");
  }
  Skeleton3D* sk = model ? model->find_descendant_of_type<Skeleton3D>() : nullptr;
  if (model && !sk) why = "it holds no skeleton";
  std::array<std::array<MeshInstance*, 2>, 2> meshes{};
  const char* bones[] = {"Hips", "Head", "UpperArm", "LowerArm", "LowerArmTwist1", "LowerArmTwist2",
                         "LowerArmTwist3", "Hand"};
  for (int side = 0; sk && side < 2 && why.empty(); ++side) {
    const std::string prefix = SIDE_NAMES[std::size_t(side)];
    for (const char* b : bones) {
      const std::string name = (std::string(b) == "Hips" || std::string(b) == "Head") ? b : prefix + b;
      if (sk->find_bone(name) < 0) why = "it lacks the bone " + name;
    }
    for (int j = 2; j < 26 && why.empty(); ++j)
      if (sk->find_bone(prefix + HandPoseModifier3D::JOINT_NAMES[j]) < 0)
        why = "it lacks the bone " + prefix + HandPoseModifier3D::JOINT_NAMES[j];
    for (int k = 0; k < 2 && why.empty(); ++k) {
      const std::string name = prefix + (k == 0 ? "ArmHandMesh" : "WristCapMesh");
      meshes[std::size_t(side)][std::size_t(k)] = dynamic_cast<MeshInstance*>(model->find_descendant(name));
      if (!meshes[std::size_t(side)][std::size_t(k)]) why = "it lacks the mesh " + name;
    }
  }
  std::array<ArmBake, 2> baked;
  for (int side = 0; why.empty() && side < 2; ++side) {
    MeshInstance* arm = meshes[std::size_t(side)][0];
    if (!arm->mesh() || !arm->skin()) {
      why = std::string(SIDE_NAMES[std::size_t(side)]) + "ArmHandMesh is not skinned";
      break;
    }
    baked[std::size_t(side)] = bake_arm_attributes(*arm->mesh(), *arm->skin());
    if (!baked[std::size_t(side)].mesh) why = baked[std::size_t(side)].why;
  }
  if (!why.empty()) {
    // Nothing to pose or draw: the arms stay off rather than half-drawn.
    log::warn("glyph arms: the model %s is left out: %s", model_path, log::escape(why).c_str());
    return;
  }

  auto root = std::make_unique<Node3D>("MatrixArmRig");
  root->set_top_level(true);
  Node3D* r = add_child(std::move(root));
  rig_root_ = r;
  r->add_child(std::move(model));
  skeleton_ = sk;
  head_target_ = r->make_child<Node3D>("HeadTarget");
  hip_target_ = r->make_child<Node3D>("HipTarget");
  auto torso = std::make_unique<SpineIKModifier3D>("TorsoIK");
  torso->set_head_target(head_target_);
  torso->set_hip_target(hip_target_);
  torso->set_active(false);
  torso_ = sk->add_child(std::move(torso));
  std::shared_ptr<Shader> skin = Geometry::package_shader(*tree(), SKIN_SHADER);
  for (int side = 0; side < 2; ++side) {
    Side& s = *sides_[std::size_t(side)];
    const std::string prefix = SIDE_NAMES[std::size_t(side)];
    s.hand_target = r->make_child<Node3D>(prefix + "HandTarget");
    s.elbow_pole = r->make_child<Node3D>(prefix + "ElbowPole");
    s.elbow_pole->set_visible(false);
    auto arm = std::make_unique<LimbIKModifier3D>(prefix + "ArmIK");
    arm->set_preset(side == 0 ? LimbIKModifier3D::Preset::LeftHand : LimbIKModifier3D::Preset::RightHand);
    arm->set_target(s.hand_target);
    arm->set_pole_target(s.elbow_pole);
    arm->settings().upper_limb_twist = 0.0;
    arm->settings().lower_limb_twist = 0.0;
    arm->settings().target_rotation_influence = 0.0;
    arm->settings().stretchiness = 0.0;
    arm->settings().arm_shoulder_influence = 0.32;
    arm->set_active(false);
    s.solver = sk->add_child(std::move(arm));
    s.upper = sk->find_bone(prefix + "UpperArm");
    s.lower = sk->find_bone(prefix + "LowerArm");
    s.arm = meshes[std::size_t(side)][0];
    s.cap = meshes[std::size_t(side)][1];
    s.arm->set_mesh(baked[std::size_t(side)].mesh);
    const std::shared_ptr<ShaderMaterial>& surface = hands()[std::size_t(side)].surface;
    s.depth = Geometry::material(skin, {{"depth_only", true}, {"inflate_m", 0.0f}});
    s.depth->set_render_priority(SKIN_PRIORITY - 1);
    (void)s.depth->set_next_pass(surface);
    s.arm->set_material_override(surface);
    s.arm->set_cast_shadow(ShadowCasting::Off);
    s.arm->set_visible(false);
    s.cap->set_visible(false);
    // The knuckles' rest in the wrist's rest frame orient a wrist whose own
    // orientation the runtime does not give.
    const Transform3D wrist_rest = sk->bone_global_rest(sk->find_bone(prefix + "Hand")).affine_inverse();
    for (int j = 0; j < 26; ++j) {
      const int b = j < 1 ? -1 : sk->find_bone(prefix + HandPoseModifier3D::JOINT_NAMES[j]);
      rest_in_wrist_[side][std::size_t(j)] = b >= 0 ? wrist_rest * sk->bone_global_rest(b).origin : Vec3(0.0f);
    }
  }
  hand_pose_ = sk->add_child(std::make_unique<MatrixHandPoseModifier>("OpenXRHandPose"));
  auto twist = std::make_unique<TwistDispersalModifier3D>("ForearmTwist");
  for (const char* prefix : SIDE_NAMES)
    twist->add_chain({std::string(prefix) + "LowerArmTwist1", std::string(prefix) + "Hand", true, true,
                      TwistDispersalModifier3D::Dispersal::Weighted, 0.65f});
  twist->set_active(false);
  twist_ = sk->add_child(std::move(twist));
  sk->skeleton_updated.connect(sk, [this] { after_update(); });
}

MeshInstance* MatrixHands::get_arm_mesh(int side) const {
  return side == 0 || side == 1 ? sides_[std::size_t(side)]->arm : nullptr;
}

std::optional<Vec3> MatrixHands::elbow_position(int side) const {
  if (side < 0 || side > 1 || hands().size() != 2 || hands()[std::size_t(side)].points.empty()) return std::nullopt;
  const Vec3 at = elbows_[std::size_t(side)];
  return is_finite(at) ? std::optional<Vec3>(at) : std::nullopt;
}

std::optional<Vec3> MatrixHands::shoulder_position(int side) const {
  if (side < 0 || side > 1 || hands().size() != 2 || hands()[std::size_t(side)].points.empty()) return std::nullopt;
  const Vec3 at = shoulders_[std::size_t(side)];
  return is_finite(at) ? std::optional<Vec3>(at) : std::nullopt;
}

void MatrixHands::set_presence(float value) {
  CobaltHands::set_presence(value);
  if (rig_root_) rig_root_->set_visible(is_visible());
  if (is_visible() || !skeleton_) return;
  torso_->set_active(false);
  twist_->set_active(false);
  hand_pose_->arms_active = false;
  for (int side = 0; side < 2; ++side) {
    Side& s = *sides_[std::size_t(side)];
    hand_pose_->hand_tracked[side] = false;
    hand_pose_->wrist_tracked[side] = false;
    s.solver->set_active(false);
    s.arm->set_visible(false);
    s.pole = ArmPole{};
  }
}

void MatrixHands::_hide_hand(int side) {
  CobaltHands::_hide_hand(side);
  if (side < 0 || side > 1 || hands().size() != 2) return;
  hands()[std::size_t(side)].points.clear();
  if (hands()[std::size_t(side)].surface) (void)Geometry::set_uniform(*hands()[std::size_t(side)].surface, "pinch_glow", 0.0f);
}

void MatrixHands::hide_side(int side) {
  _hide_hand(side);
  active_[std::size_t(side)] = false;
  elbows_[std::size_t(side)] = Vec3(INFINITY);
  shoulders_[std::size_t(side)] = Vec3(INFINITY);
  if (!skeleton_) return;
  Side& s = *sides_[std::size_t(side)];
  s.pole = ArmPole{};
  s.elbow_pole->set_visible(false);
  s.arm->set_visible(false);
  hand_pose_->joint_poses[std::size_t(side)].reset();
}

std::optional<Transform3D> MatrixHands::hand_sample(int side, const XRHandTracker* tracker) {
  if (!tracker || !tracker->has_tracking_data()) return std::nullopt;
  std::array<JointReading, 26> joints;
  for (int j = 0; j < 26; ++j) {
    const XRJoint& joint = tracker->joint(static_cast<HandJoint>(j));
    joints[std::size_t(j)] = {joint.flags, joint.transform};
  }
  std::optional<HandReading> reading = sample_hand(joints, rig_root_->global_transform(), rest_in_wrist_[side]);
  if (!reading) return std::nullopt;
  hand_pose_->resolve_fingers(side, reading->poses, reading->oriented);
  hand_pose_->joint_poses[std::size_t(side)] = reading->poses;
  active_[std::size_t(side)] = true;
  sides_[std::size_t(side)]->wrist_orientation_tracked = reading->wrist_orientation_tracked;
  Hand& hand = hands()[std::size_t(side)];
  hand.points.assign(reading->points.begin(), reading->points.end());
  hand.rig->show();
  sides_[std::size_t(side)]->arm->set_visible(is_visible());
  apply_pinch(side, world_scale_);
  return reading->poses[WRIST];
}

void MatrixHands::apply_pinch(int side, float scale) {
  Hand& hand = hands()[std::size_t(side)];
  const PinchState state = pinch_of(hand.points[THUMB_TIP], hand.points[INDEX_TIP], scale, hand.pinch.has_value());
  hand.pinch = state.pinch;
  (void)Geometry::set_uniform(*hand.surface, "pinch_glow", state.glow);
  (void)Geometry::set_uniform(*hand.surface, "thumb_tip", tip_uniform(hand.points[THUMB_TIP]));
  (void)Geometry::set_uniform(*hand.surface, "index_tip", tip_uniform(hand.points[INDEX_TIP]));
}

void MatrixHands::sample_openxr(Node3D* origin) {
  if (!skeleton_ || !tree()) return;
  XRServer* server = XRServer::of(*tree());
  const float scale = std::max(server ? server->world_scale() : 1.0f, 0.001f);
  const Transform3D frame = (origin ? origin->global_transform() : Transform3D()) *
                            (server ? server->reference_frame() : Transform3D());
  world_scale_ = scale;
  rig_root_->set_global_transform(frame * Transform3D(Basis().scaled(Vec3(scale)), Vec3(0.0f)));
  std::array<Transform3D, 2> wrists;
  for (int side = 0; side < 2; ++side) {
    const XRHandTracker* tracker =
        origin && server ? server->tracker_as<XRHandTracker>(TRACKERS[std::size_t(side)]) : nullptr;
    std::optional<Transform3D> wrist = hand_sample(side, tracker);
    if (!wrist) hide_side(side);
    wrists[std::size_t(side)] = wrist.value_or(Transform3D());
  }
  drive(wrists);
}

void MatrixHands::update_from_tracker(int side, const XRHandTracker* tracker, const Transform3D& frame,
                                      float world_scale) {
  if (!skeleton_ || side < 0 || side > 1) return;
  world_scale_ = std::max(world_scale, 0.001f);
  rig_root_->set_global_transform(frame * Transform3D(Basis().scaled(Vec3(world_scale_)), Vec3(0.0f)));
  std::array<Transform3D, 2> wrists = {sides_[0]->hand_target->transform(), sides_[1]->hand_target->transform()};
  std::optional<Transform3D> wrist = hand_sample(side, tracker);
  if (!wrist) hide_side(side);
  wrists[std::size_t(side)] = wrist.value_or(Transform3D());
  drive(wrists);
}

void MatrixHands::drive(const std::array<Transform3D, 2>& wrists) {
  const bool any = is_visible() && (active_[0] || active_[1]);
  torso_->set_active(any);
  twist_->set_active(any);
  hand_pose_->arms_active = any;
  for (int side = 0; side < 2; ++side) {
    Side& s = *sides_[std::size_t(side)];
    const bool on = any && active_[std::size_t(side)];
    s.solver->set_active(on);
    hand_pose_->hand_tracked[side] = on;
    hand_pose_->wrist_tracked[side] = on;
    if (on) s.hand_target->set_transform(wrists[std::size_t(side)]);
  }
  if (!any) return;
  const Vec3 centre = active_[0] && active_[1] ? (wrists[0].origin + wrists[1].origin) * 0.5f
                                               : wrists[active_[0] ? 0 : 1].origin;
  const Transform3D head = choose_head(std::nullopt, std::nullopt, std::nullopt, centre);
  const BodyTargets body = body_targets(head, head_yaw_of(head.basis, 0.0f));
  head_target_->set_transform(body.head);
  hip_target_->set_transform(body.hip);
  for (int side = 0; side < 2; ++side) {
    Side& s = *sides_[std::size_t(side)];
    if (!active_[std::size_t(side)]) continue;
    PoleInput in;
    in.side = side;
    in.shoulder = skeleton_->bone_global_pose(s.upper).origin;
    in.wrist = wrists[std::size_t(side)].origin;
    in.hip = body.hip.basis;
    in.wrist_orientation_tracked = s.wrist_orientation_tracked;
    const PoleResult pole = step_pole(s.pole, in);
    s.elbow_pole->set_transform(pole_marker(in.wrist, pole.pole, side == 0 ? 1.0f : -1.0f, 0.0f));
    (void)Geometry::set_uniform(*hands()[std::size_t(side)].surface, "upper_arm_presence", s.pole.arm_presence);
  }
}

void MatrixHands::after_update() {
  for (int side = 0; side < 2; ++side) {
    if (!active_[std::size_t(side)] || !hand_pose_->joint_poses[std::size_t(side)]) continue;
    Side& s = *sides_[std::size_t(side)];
    const Transform3D& wrist = (*hand_pose_->joint_poses[std::size_t(side)])[WRIST];
    const Vec3 lower = skeleton_->final_bone_global_pose(s.lower).origin;
    const Vec3 along = wrist.origin - lower;
    s.arm->set_instance_shader_parameter("wrist_center", wrist.origin);
    s.arm->set_instance_shader_parameter("hand_axis", normalized(wrist.basis[1]));
    if (length_squared(along) > 1e-12f) s.arm->set_instance_shader_parameter("forearm_axis", normalized(along));
    const Transform3D sk_world = skeleton_->global_transform();
    elbows_[std::size_t(side)] = sk_world * lower;
    shoulders_[std::size_t(side)] = sk_world * skeleton_->final_bone_global_pose(s.upper).origin;
  }
}

}  // namespace orv::shell
