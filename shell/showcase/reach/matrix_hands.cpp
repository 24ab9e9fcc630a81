/*
 * Sets up the arm rig and switches it on and off. On first entering the tree it makes the skin
 * materials, loads and checks the model, then chains the modifiers under the skeleton; two signals
 * lead from there into the pole placement and the work after each update. The two `Side` records
 * hold each arm's nodes, while `hand_pose_` carries the joint poses into the skeleton. Presence
 * and hiding undo this state at two levels: one side's hand, or the solving of both arms. Without
 * a rig the skeleton stays null, and the code that touches rig nodes returns early.
 */
#include "shell/showcase/reach/matrix_hands.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/assets/gltf_importer.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/twist_dispersal_modifier3d.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/reach/arm_bake.h"
#include "shell/showcase/reach/arm_solve.h"
#include "shell/showcase/reach/detail/matrix_hands_side.h"
#include "shell/showcase/reach/letter_trail.h"
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"
#include "shell/xr/ik/limb_ik_modifier3d.h"
#include "shell/xr/ik/spine_ik_modifier3d.h"

namespace orv::shell {

namespace {

// A package picture the arms can do without: left out silently when the
// package does not hold it.
std::shared_ptr<Texture> optional_texture(const SceneTree& tree, const char* path) {
  // With the error code overload a failing file query counts as a missing picture instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(tree.paths().package(path), ec)) return nullptr;
  return Geometry::package_texture(tree, path);
}

}  // namespace

// A shader given to any variant but the palm-shaded one is dropped here. The side records exist
// from construction on, so the per-side getters can dereference them before the node enters a
// tree.
MatrixHands::MatrixHands(Variant variant, std::shared_ptr<Shader> skin_shader)
    : variant_(variant), custom_shader_(variant == Variant::PalmShadedLesson ? std::move(skin_shader) : nullptr) {
  set_name("MatrixHands");
  for (auto& s : sides_) s = std::make_unique<Side>();
  if (variant_ == Variant::AdvertLesson)
    for (auto& s : sides_) s->continuity.emplace();
}

// Defined here because `Side` is only forward declared in the class header, and its unique_ptr
// needs the complete type to delete it.
MatrixHands::~MatrixHands() = default;

MatrixHands::Variant MatrixHands::default_variant(const SceneTree& tree) {
  return tree.os().has_feature("pcvr_ad") ? Variant::AdvertLesson : Variant::Reach;
}

void MatrixHands::_enter_tree() {
  CobaltHands::_enter_tree();
  // Entering the tree again must not build a second rig or a second pair of trails.
  if (started_) return;
  started_ = true;
  set_name("MatrixHands");
  std::shared_ptr<Shader> skin = Geometry::package_shader(*tree(), SKIN_SHADER);
  glyph_sheet_ = optional_texture(*tree(), GLYPH_SHEET);
  for (int side = 0; side < 2; ++side) {
    Hand& hand = hands()[std::size_t(side)];
    hand.rig->set_name(side == 0 ? "LeftMatrixHand" : "RightMatrixHand");
    hand.surface = Geometry::material(skin, {{"inflate_m", 0.0f}});
    hand.surface->set_render_priority(SKIN_PRIORITY);
    if (glyph_sheet_) (void)Geometry::set_uniform(*hand.surface, "glyph_sheet", glyph_sheet_);
    // The glass stays in the records for the base's bookkeeping, never seen.
    for (MeshInstance* m : {hand.palm, hand.wrist, hand.thenar}) m->set_visible(false);
    for (MeshInstance* m : hand.bones)
      if (m) m->set_visible(false);
  }
  // The surfaces have to exist by now, since the rig hangs them on the arms and chains them behind
  // the depth pass. Binding the skin comes after, as it needs each side's depth material, and
  // presence goes last so that it reaches the finished rig.
  build_rig();
  if (rigged() && lesson_skin()) bind_skin();
  for (int side = 0; side < 2; ++side) trails_[std::size_t(side)] = add_child(std::make_unique<LetterTrail>(glyph_sheet_, side));
  set_presence(presence());
}

void MatrixHands::bind_skin() {
  std::array<std::shared_ptr<Texture>, 3> maps;
  for (std::size_t k = 0; k < maps.size(); ++k) maps[k] = optional_texture(*tree(), SKIN_MAPS[k]);
  for (int side = 0; side < 2; ++side) {
    ShaderMaterial& skin = *hands()[std::size_t(side)].surface;
    // Only the visible surface may change shader; the depth material keeps the glyph skin's. The
    // new shader is given the sheet, inflation and presence again, so that it starts from the same
    // values.
    if (custom_shader_ && custom_shader_ != skin.shader()) {
      skin.set_shader(custom_shader_);
      if (glyph_sheet_) (void)Geometry::set_uniform(skin, "glyph_sheet", glyph_sheet_);
      (void)Geometry::set_uniform(skin, "inflate_m", 0.0f);
      (void)Geometry::set_uniform(skin, "presence", presence());
    }
    const char* names[] = {"skin_color", "skin_normal", "skin_specular"};
    // A map the package lacks is simply not set, and the other maps still apply.
    for (std::size_t k = 0; k < maps.size(); ++k)
      if (maps[k]) (void)Geometry::set_uniform(skin, names[k], maps[k]);
    (void)Geometry::set_uniform(skin, "lesson_hands", true);
    (void)Geometry::set_uniform(*sides_[std::size_t(side)]->depth, "lesson_hands", true);
  }
}

// Works in two stages. Up to the warning it only reads and checks, noting in `why` what is wrong,
// and adds nothing to the scene. Only a model that passes is attached and wired, so a failure
// leaves `skeleton_` null and `rigged()` false, with the loaded model freed on return.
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
      // Hips and Head are shared by both sides and carry no prefix: for side 0, "UpperArm" is
      // looked up as "LeftUpperArm" but "Hips" as it stands.
      const std::string name = (std::string(b) == "Hips" || std::string(b) == "Head") ? b : prefix + b;
      if (sk->find_bone(name) < 0) why = "it lacks the bone " + name;
    }
    // Starts at 2 because the palm needs no bone and the wrist was checked above as "Hand".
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
    // Both arms are baked before anything is attached, so a failure on the right arm does not
    // leave a finished left one behind.
    baked[std::size_t(side)] = bake_arm_attributes(*arm->mesh(), *arm->skin());
    if (!baked[std::size_t(side)].mesh) why = baked[std::size_t(side)].why;
  }
  if (!why.empty()) {
    // Nothing to pose or draw: the arms stay off rather than half-drawn.
    log::warn("glyph arms: the model %s is left out: %s (set ORVANE_PACKAGE_DIR to a package that holds it)",
              model_path, log::escape(why).c_str());
    return;
  }

  auto root = std::make_unique<Node3D>("MatrixArmRig");
  root->set_top_level(true);
  Node3D* r = add_child(std::move(root));
  rig_root_ = r;
  // Only ownership moves here; the nodes stay where they are in memory, so `sk` and the `meshes`
  // pointers found earlier remain valid.
  r->add_child(std::move(model));
  skeleton_ = sk;
  head_target_ = r->make_child<Node3D>("HeadTarget");
  hip_target_ = r->make_child<Node3D>("HipTarget");
  auto torso = std::make_unique<SpineIKModifier3D>("TorsoIK");
  torso->set_head_target(head_target_);
  torso->set_hip_target(hip_target_);
  torso->set_active(false);
  torso_ = sk->add_child(std::move(torso));
  // The elbows are placed once the torso stands, before the arms solve.
  torso_->modification_processed.connect(torso_, [this] { update_poles(); });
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
    // The hand pose modifier rewrites the lower arm's rotation and the hand bone after this
    // solver, so twist and target rotation are left at zero here.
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
    // The depth material draws one priority earlier (7 against 8) and has the skin as its next
    // pass. The override below starts as the skin alone; putting `depth` in its place brings in
    // both passes.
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
    // The palm (joint 0) has no bone looked up, so its entry stays at zero, which is the wrist
    // itself. Readers of this table must not take that for a measured palm position.
    for (int j = 0; j < 26; ++j) {
      const int b = j < 1 ? -1 : sk->find_bone(prefix + HandPoseModifier3D::JOINT_NAMES[j]);
      rest_in_wrist_[side][std::size_t(j)] = b >= 0 ? wrist_rest * sk->bone_global_rest(b).origin : Vec3(0.0f);
    }
  }
  // Has to follow both arm solvers, whose forearm it overwrites, and come before the twist
  // modifier: it resets the twist bones to no rotation, which would wipe out a twist spread
  // earlier.
  hand_pose_ = sk->add_child(std::make_unique<MatrixHandPoseModifier>("OpenXRHandPose"));
  auto twist = std::make_unique<TwistDispersalModifier3D>("ForearmTwist");
  for (const char* prefix : SIDE_NAMES)
    twist->add_chain({std::string(prefix) + "LowerArmTwist1", std::string(prefix) + "Hand", true, true,
                      TwistDispersalModifier3D::Dispersal::Weighted, 0.65f});
  twist->set_active(false);
  twist_ = sk->add_child(std::move(twist));
  sk->skeleton_updated.connect(sk, [this] { after_update(); });
}

MeshInstance* MatrixHands::get_arm_mesh(int side) const { return valid(side) ? sides_[std::size_t(side)]->arm : nullptr; }

std::shared_ptr<ShaderMaterial> MatrixHands::depth_material(int side) const {
  return valid(side) ? sides_[std::size_t(side)]->depth : nullptr;
}

Node3D* MatrixHands::elbow_pole(int side) const { return valid(side) ? sides_[std::size_t(side)]->elbow_pole : nullptr; }

float MatrixHands::arm_presence(int side) const {
  return valid(side) ? sides_[std::size_t(side)]->pole.arm_presence : 0.0f;
}

Vec3 MatrixHands::last_pole(int side) const { return valid(side) ? sides_[std::size_t(side)]->pole.last_pole : Vec3(0.0f); }

const HandContinuity* MatrixHands::continuity(int side) const {
  return valid(side) && sides_[std::size_t(side)]->continuity ? &*sides_[std::size_t(side)]->continuity : nullptr;
}

// Empty `points` mark a hidden hand, so a position left over from an earlier update is not given
// out. An infinite entry means that the elbow was not measured since the side was last hidden.
std::optional<Vec3> MatrixHands::elbow_position(int side) const {
  if (!valid(side) || hands().size() != 2 || hands()[std::size_t(side)].points.empty()) return std::nullopt;
  const Vec3 at = elbows_[std::size_t(side)];
  return is_finite(at) ? std::optional<Vec3>(at) : std::nullopt;
}

std::optional<Vec3> MatrixHands::shoulder_position(int side) const {
  if (!valid(side) || hands().size() != 2 || hands()[std::size_t(side)].points.empty()) return std::nullopt;
  const Vec3 at = shoulders_[std::size_t(side)];
  return is_finite(at) ? std::optional<Vec3>(at) : std::nullopt;
}

// The base goes first because the visibility read below depends on it. A shown rig then returns
// early; a hidden one is shut down completely, solvers and tracking flags included. Nothing here
// turns the solvers back on when presence returns: that is left to the next drive.
void MatrixHands::set_presence(float value) {
  CobaltHands::set_presence(value);
  if (rig_root_) rig_root_->set_visible(is_visible());
  if (!skeleton_) return;
  if (!fixture_enabled()) {
    for (int side = 0; side < 2; ++side) {
      // Applies to the hands that can fade. While shown, presence is written again with the fade
      // factored in; once hidden, the side is dropped at once instead of fading on unseen.
      if (!sides_[std::size_t(side)]->continuity || !active_[std::size_t(side)]) continue;
      if (is_visible()) {
        apply_opacity(side);
      } else {
        hide_side(side);
      }
    }
  }
  if (is_visible()) return;
  // Cancels a pole update still waiting for the torso pass, since a negative delta means that none
  // is pending.
  pending_delta_ = -1.0;
  torso_->set_active(false);
  twist_->set_active(false);
  hand_pose_->arms_active = false;
  for (int side = 0; side < 2; ++side) {
    Side& s = *sides_[std::size_t(side)];
    hand_pose_->hand_tracked[side] = false;
    hand_pose_->wrist_tracked[side] = false;
    s.solver->set_active(false);
    s.arm->set_visible(false);
    // A fresh pole keeps the next appearance from starting with the elbow direction of the last
    // one.
    s.pole = ArmPole{};
  }
}

// The two fades multiply: presence 0.5 with a lost hand at opacity 0.4 gives the skin 0.2.
// Variants without continuity count as fully opaque.
void MatrixHands::apply_opacity(int side) {
  const Side& s = *sides_[std::size_t(side)];
  const double opacity = s.continuity ? s.continuity->opacity : 1.0;
  (void)Geometry::set_uniform(*hands()[std::size_t(side)].surface, "presence", float(presence() * opacity));
}

// May run before the base has made its two hands or before a surface exists, hence the checks.
// Clearing `points` is what makes the elbow and shoulder getters return none.
void MatrixHands::_hide_hand(int side) {
  CobaltHands::_hide_hand(side);
  if (!valid(side) || hands().size() != 2) return;
  hands()[std::size_t(side)].points.clear();
  if (hands()[std::size_t(side)].surface) (void)Geometry::set_uniform(*hands()[std::size_t(side)].surface, "pinch_glow", 0.0f);
}

void MatrixHands::clear_contact(int side) {
  _hide_hand(side);
  // Back to undecided, so the side of the plane the hand was on before it vanished is not carried
  // over.
  reach_side_[std::size_t(side)] = 0;
}

// Drops one side's pose state but leaves its solver and tracking flags alone; only the full
// shutdown in `set_presence` clears those. What comes before the skeleton check also works on an
// inert rig, the rest needs the nodes made by `build_rig`.
void MatrixHands::hide_side(int side) {
  clear_contact(side);
  active_[std::size_t(side)] = false;
  elbows_[std::size_t(side)] = Vec3(INFINITY);
  shoulders_[std::size_t(side)] = Vec3(INFINITY);
  if (!skeleton_) return;
  Side& s = *sides_[std::size_t(side)];
  s.pole = ArmPole{};
  s.elbow_pole->set_visible(false);
  s.arm->set_visible(false);
  // Without joint poses the modifier skips this side, and `fit_skin` has no earlier pose to glide
  // from, so a hand that returns does not slide in from where it was lost.
  hand_pose_->joint_poses[std::size_t(side)].reset();
  s.fixture_wrist.reset();
  s.fixture_poses.reset();
}

}  // namespace orv::shell
