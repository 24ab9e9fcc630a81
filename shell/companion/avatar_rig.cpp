/*
 * Fits an imported humanoid model to the companion's size, changes its materials and drives its
 * bones and expressions. attach() comes first, since it collects the meshes and bone indices that
 * the other methods use. The setup steps then scale the model, store a rest rotation for each
 * bone, replace materials and turn expression clips into lists of blend shapes. After that pose()
 * and shape() write on top of those stored rests and lists, and skip changes too small to matter.
 */
#include "shell/companion/avatar_rig.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/shader_library.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"

namespace orv::shell {

namespace {
// Indexed by the RigBone value, so the order here must follow that enum; the expression names
// below follow Expression in the same way.
constexpr const char* kBoneNames[kRigBoneCount] = {
    "Spine",         "Chest",         "Head",          "LeftEye",       "RightEye",     "LeftUpperArm",
    "RightUpperArm", "LeftLowerArm",  "RightLowerArm", "RightHand",     "LeftUpperLeg", "RightUpperLeg",
    "LeftLowerLeg",  "RightLowerLeg", "LeftFoot",      "RightFoot"};
constexpr const char* kExpressionNames[kExpressionCount] = {"aa", "ih", "ou", "ee", "oh", "blink", "happy"};
const Vec3 kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

// The imported material drawn by the avatar shader that suits its alpha
// mode (the importer's are opaque, cut out at a threshold and blended) and
// its sides. The importer's emission textures scale the emission colour, as
// the shader takes them; textures are sampled as the shader says (linear
// mipmaps, repeated).
std::shared_ptr<Material> toon_of(const StandardMaterial& m, ShaderLibrary& shaders) {
  const bool blend = m.transparency == Transparency::Alpha || m.transparency == Transparency::AlphaDepthPrePass;
  const bool two_sided = m.cull == CullMode::Disabled;
  const char* path = blend ? (two_sided ? AvatarRig::TOON_BLEND_TWO_SIDED_SHADER : AvatarRig::TOON_BLEND_SHADER)
                           : (two_sided ? AvatarRig::TOON_TWO_SIDED_SHADER : AvatarRig::TOON_SHADER);
  std::shared_ptr<Shader> shader = shaders.load(path);
  // The caller keeps the imported material when the shader cannot be loaded.
  if (!shader) return nullptr;
  auto toon = std::make_shared<ShaderMaterial>(std::move(shader));
  toon->set_resource_name(m.resource_name());
  toon->set_render_priority(m.render_priority());
  (void)toon->set_next_pass(m.next_pass());
  toon->set_parameter("base_color", m.albedo_color);
  if (m.albedo_texture) toon->set_parameter("base_texture", m.albedo_texture);
  // Passed on only for cut-out materials; for the others the shader's own default holds.
  if (m.transparency == Transparency::AlphaScissor) toon->set_parameter("alpha_cutoff", m.alpha_scissor_threshold);
  if (m.emission_enabled) {
    toon->set_parameter("emission_color", m.emission);
    toon->set_parameter("emission_energy", m.emission_energy);
    if (m.emission_texture) toon->set_parameter("emission_texture", m.emission_texture);
  }
  return toon;
}

}  // namespace

const char* rig_bone_name(RigBone bone) { return kBoneNames[int(bone)]; }
const char* expression_name(Expression e) { return kExpressionNames[int(e)]; }

void AvatarRig::attach(Node3D& actor, Node3D& model) {
  actor_ = &actor;
  model_ = &model;
  // The rig keeps plain pointers to the meshes, so the model must outlive their use; attaching
  // again starts the list afresh.
  meshes_.clear();
  model.walk_descendants([this](Node* n) {
    if (auto* mesh = dynamic_cast<MeshInstance*>(n)) meshes_.push_back(mesh);
    return true;
  });
  skeleton_ = model.find_descendant_of_type<Skeleton3D>();
  // A missing skeleton or bone gives -1, which the methods below test, so a model lacking some
  // bones can still be posed with the rest.
  for (int b = 0; b < kRigBoneCount; ++b) bones_[std::size_t(b)] = skeleton_ ? skeleton_->find_bone(kBoneNames[b]) : -1;
}

// ---- Fitting -------------------------------------------------------------------------------

Aabb AvatarRig::actor_bounds() const {
  // Boxes are brought into the actor's space, so they include the scale and offset the model has
  // now.
  const Transform3D to_actor = actor_->global_transform().affine_inverse();
  Aabb box;
  bool first = true;
  for (MeshInstance* mesh : meshes_) {
    const Aabb b = mesh->local_aabb().transformed(to_actor * mesh->global_transform());
    // The first box replaces the empty one; merging with it would pull the actor's origin into the
    // bounds.
    box = first ? b : box.merge(b);
    first = false;
  }
  return box;
}

Vec3 AvatarRig::rest_position(RigBone bone) const {
  const int index = bones_[std::size_t(bone)];
  // A missing bone reads as the origin, which fit() catches by testing the head-to-foot distance.
  if (index < 0 || !skeleton_) return Vec3(0.0f);
  const Vec3 world = skeleton_->global_transform() * skeleton_->bone_global_rest(index).origin;
  return actor_->to_local(world);
}

AvatarRig::Fit AvatarRig::fit(bool hovering) {
  Fit out;
  const Aabb box = actor_bounds();
  bounds_ = box;
  out.raw_height = box.size.y;
  out.raw_bottom = box.position.y;
  // Written this way round so that a NaN height is turned away along with zero. The model keeps
  // its transform and `fitted` keeps its default.
  if (!(box.size.y > 0.0f)) return out;
  float factor = BODY_HEIGHT / box.size.y;
  // Puts the lowest point at FEET_LIFT: a box bottom at -0.1 with factor 0.5 is raised by 0.05
  // plus that lift.
  float bottom = -box.position.y * factor + FEET_LIFT;
  if (hovering) {
    const Vec3 head = rest_position(RigBone::Head);
    const Vec3 foot = rest_position(RigBone::LeftFoot);
    // A hovering body is scaled by its head-to-foot distance, because hair or ears would distort
    // the full height; the clamp still holds that height between the two hover limits. When the
    // head is not above the foot, the standing factor stays.
    if (head.y - foot.y > 0.0f)
      factor = std::clamp(HOVER_HEAD_TO_FOOT / (head.y - foot.y), HOVER_MIN_HEIGHT / box.size.y,
                          HOVER_MAX_HEIGHT / box.size.y);
    // Brings the crown to the actor's origin, with the body hanging below. With the head at 1.5, a
    // crown offset of 0.1 and factor 0.5, the shift is -0.8, which cancels 1.6 * 0.5.
    bottom = -(head.y + HOVER_CROWN) * factor;
  }
  const Transform3D lift = Transform3D::from_origin(Vec3(0.0f, bottom, 0.0f)) *
                           Transform3D(Basis::from_scale(Vec3(factor)), Vec3(0.0f));
  // The lift goes on the left because the box was measured in the actor's space, after the model's
  // own transform. This relies on the model sitting directly under the actor.
  model_->set_transform(lift * model_->transform());
  bounds_ = box.transformed(lift);
  out.fitted = true;
  out.height = bounds_.size.y;
  return out;
}

// ---- Rests and materials ------------------------------------------------------------------------

void AvatarRig::rest_offset(RigBone bone, const Vec3& axis, float angle) {
  const int index = bones_[std::size_t(bone)];
  if (index < 0) return;
  // The axis is given in the skeleton's space; the rotation acts in the bone's.
  const Quat global = skeleton_->bone_global_rest(index).basis.get_rotation_quat();
  // Undoing the bone's global rest rotation expresses the axis in the bone's own frame. Offsets
  // set earlier on this or a parent bone are not taken into account.
  const Vec3 local = normalized(global.inverse().xform(axis));
  Quat& rest = rests_[std::size_t(bone)];
  // Multiplied onto the stored rest, so several calls for one bone add up in call order;
  // normalizing keeps rounding errors from building up.
  rest = (rest * Quat::from_axis_angle(local, angle)).normalized();
  skeleton_->set_bone_pose_rotation(index, rest);
}

void AvatarRig::take_rests(bool hovering) {
  // Starts from the rotations the skeleton holds now, so this must run before pose(). A second run
  // would add the offsets again, because rest_offset writes its results to those same rotations.
  for (int b = 0; b < kRigBoneCount; ++b)
    if (bones_[std::size_t(b)] >= 0) rests_[std::size_t(b)] = skeleton_->bone_pose_rotation(bones_[std::size_t(b)]);
  // Lowers the arms by about 70 degrees (1.23 rad); the signs differ because the two sides mirror
  // each other.
  rest_offset(RigBone::LeftUpperArm, kZ, -1.23f);
  rest_offset(RigBone::RightUpperArm, kZ, 1.23f);
  if (!hovering) {
    rest_offset(RigBone::RightLowerArm, kY, -0.12f);
    return;
  }
  struct Side {
    RigBone upper_arm, lower_arm, upper_leg, lower_leg, foot;
    float spread;
  };
  const Side sides[] = {
      {RigBone::LeftUpperArm, RigBone::LeftLowerArm, RigBone::LeftUpperLeg, RigBone::LeftLowerLeg, RigBone::LeftFoot, -0.09f},
      {RigBone::RightUpperArm, RigBone::RightLowerArm, RigBone::RightUpperLeg, RigBone::RightLowerLeg, RigBone::RightFoot,
       0.09f},
  };
  // The bends about X are the same on both sides and only the leg spread changes sign. Each upper
  // leg is spread before it is swung, and swapping these would change the resulting pose.
  for (const Side& s : sides) {
    rest_offset(s.upper_arm, kX, -0.3f);
    rest_offset(s.lower_arm, kX, -0.22f);
    rest_offset(s.upper_leg, kZ, s.spread);
    rest_offset(s.upper_leg, kX, -0.24f);
    rest_offset(s.lower_leg, kX, 0.58f);
    rest_offset(s.foot, kX, -0.12f);
  }
}

void AvatarRig::take_looks(ShaderLibrary& shaders) {
  // Keyed by the source material, so surfaces that shared one material still share one after
  // conversion.
  std::map<const Material*, std::shared_ptr<Material>> toons;
  // The material a surface draws with instead of `m`: `m` itself when it is
  // none of the importer's or cannot be converted.
  auto look = [&](const std::shared_ptr<Material>& m) -> std::shared_ptr<Material> {
    const auto* standard = dynamic_cast<const StandardMaterial*>(m.get());
    if (!standard) return m;
    std::shared_ptr<Material>& toon = toons[m.get()];
    if (!toon) toon = toon_of(*standard, shaders);
    return toon ? toon : m;
  };
  // The asset's mesh -> the one the avatar draws: a copy once a surface
  // changes.
  std::map<const Mesh*, std::shared_ptr<Mesh>> own;
  for (MeshInstance* mesh : meshes_) {
    const std::shared_ptr<Mesh> shared = mesh->mesh();
    if (!shared) continue;
    // Instances that share a mesh go through its surfaces once and all receive the same result.
    auto [it, first] = own.try_emplace(shared.get(), shared);
    if (first)
      for (int s = 0; s < shared->surface_count(); ++s) {
        const std::shared_ptr<Material> drawn = look(shared->surface_material(s));
        if (drawn == shared->surface_material(s)) continue;
        // The copy is made at the first surface that changes. The asset's mesh is left as it was
        // for its other users, and a mesh with nothing to convert is not copied.
        if (it->second == shared) it->second = shared->duplicate();
        it->second->surface_set_material(s, drawn);
      }
    if (it->second != shared) mesh->set_mesh(it->second);
  }
}

void AvatarRig::simplify_materials() {
  std::map<const Material*, std::shared_ptr<Material>> copies;
  for (MeshInstance* mesh : meshes_) {
    mesh->set_cast_shadow(ShadowCasting::Off);
    for (int s = 0; s < mesh->surface_count(); ++s) {
      const std::shared_ptr<Material> m = mesh->active_material(s);
      // Only materials with a further pass need a copy. Converted ones can have it too, since
      // toon_of carries the pass over.
      if (!m || !m->next_pass()) continue;
      std::shared_ptr<Material>& copy = copies[m.get()];
      if (!copy) {
        // Duplicated because removing the pass from the original would affect everything else that
        // draws with it.
        copy = m->duplicate();
        (void)copy->set_next_pass(nullptr);
      }
      mesh->set_surface_override_material(s, copy);
    }
  }
}

void AvatarRig::take_expressions() {
  auto* player = model_->find_descendant_of_type<AnimationPlayer>();
  if (!player) return;
  // Stopped at once because freeing is deferred, and a running clip could write over the blend
  // shapes until then.
  player->set_active(false);
  Node* root = player->get_node(player->root_node());
  for (int e = 0; e < kExpressionCount; ++e) {
    std::vector<Bind>& binds = morphs_[std::size_t(e)];
    binds.clear();
    const std::shared_ptr<Animation> clip = player->animation(kExpressionNames[e]);
    // A model without this clip leaves the list empty, and shape() then changes nothing for that
    // expression.
    if (!clip || !root) continue;
    for (int t = 0; t < clip->track_count(); ++t) {
      if (clip->track_type(t) != TrackType::BlendShape || clip->track_key_count(t) < 1) continue;
      auto* mesh = dynamic_cast<MeshInstance*>(root->get_node(clip->track_node_path(t)));
      if (!mesh) continue;
      const int shape = mesh->find_blend_shape_by_name(clip->track_subname(t));
      // The clip serves as a table instead of an animation: the value of its first key is the
      // weight at full expression.
      const AnimValue first = clip->track_key_value(t, 0);
      if (shape < 0 || !std::holds_alternative<float>(first)) continue;
      binds.push_back({mesh, shape, std::get<float>(first)});
    }
  }
  player->queue_free();
}

// ---- Writing the pose ------------------------------------------------------------------------

void AvatarRig::set_fade(float v) {
  for (MeshInstance* mesh : meshes_) mesh->set_instance_shader_parameter(FADE_PARAMETER, v);
}

void AvatarRig::pose(RigBone bone, const Vec3& angles) {
  const int index = bones_[std::size_t(bone)];
  if (index < 0) return;
  Vec3& last = angles_[std::size_t(bone)];
  // Compared with the last angles written, not the last asked for, so slow movement adds up until
  // it is written. Steps of 0.6 of the epsilon are written every second call.
  if (glm::length(angles - last) <= ANGLE_EPSILON) return;
  last = angles;
  // The angles turn the bone from its stored rest, so zero angles give the rest pose and not the
  // model's imported one.
  skeleton_->set_bone_pose_rotation(index, (rests_[std::size_t(bone)] * Quat::from_euler(angles)).normalized());
}

void AvatarRig::shape(Expression e, float weight) {
  float& last = weights_[std::size_t(e)];
  // Zero is exempt from the threshold, so an expression closes fully instead of stopping just
  // short of it.
  if (weight == last || (weight != 0.0f && std::abs(weight - last) < WEIGHT_EPSILON)) return;
  last = weight;
  // Scales the clip's own weight: a shape that is 0.8 at full expression gets 0.4 at weight 0.5.
  for (const Bind& b : morphs_[std::size_t(e)]) (void)b.mesh->set_blend_shape_value(b.shape, b.full * weight);
}

}  // namespace orv::shell
