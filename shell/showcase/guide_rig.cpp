/*
 * Turns an imported humanoid model into the guide's seated hologram body. `load` drives everything
 * in a fixed order: it checks the needed bones, fits the size, seats the figure, records the rest
 * rotations and then dresses the meshes. Seating comes before recording so that the stored
 * rotations describe the seated pose, and recording comes before dressing because the mouth shapes
 * depend on whether a jaw bone was found. Bones travel between the methods as indices, with -1 for
 * a missing one, which the posing helpers skip.
 */
#include "shell/showcase/guide_rig.h"

#include <algorithm>
#include <cmath>

#include "engine/core/text.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/rig_frames.h"
#include "shell/showcase/guide_models.h"

namespace orv::shell {
namespace {

// The scale that makes the figure 1.6 m from toe to crown, or, without
// those bones, gives it a torso of 0.342 m unless its torso is already
// between 0.28 and 0.44 m.
float fit_factor(const std::optional<float>& crown, const std::optional<float>& toe, float head, float hips) {
  // Example: a crown at 1.75 m and a toe at -0.05 m span 1.8 m, giving about 0.89. A span near
  // zero or negative says nothing about size, so the scale stays 1.
  if (crown && toe) {
    const float span = *crown - *toe;
    return span > 0.001f ? 1.6f / span : 1.0f;
  }
  // A torso of 0.57 m gives 0.342 / 0.57 = 0.6. The lower bound of 0.001 keeps a zero or inverted
  // torso from dividing by zero or flipping the model.
  const float torso = head - hips;
  if (torso >= 0.28f && torso <= 0.44f) return 1.0f;
  return 0.342f / std::max(0.001f, torso);
}

// Compares the whole lower-case name, since a search for "a" within names would match far too many
// shapes.
bool is_mouth_name(const std::string& low) {
  return low == "jawopen" || low == "jaw_open" || low == "a" || low == "aa" || low == "fcl_mth_a";
}

// Recognises only a channel prefix followed directly by "left" or "right": "eyeblinkleft" gives
// Blink with `left` true, "eyeblink_l" gives nothing. The mesh and index are placeholders here,
// and `dress_meshes` stores the real ones.
std::optional<GuideRig::EyeShape> eye_shape(const std::string& low) {
  struct Channel {
    EyeChannel channel;
    const char* prefix;
  };
  static const Channel channels[] = {{EyeChannel::In, "eyelookin"},
                                     {EyeChannel::Out, "eyelookout"},
                                     {EyeChannel::Up, "eyelookup"},
                                     {EyeChannel::Down, "eyelookdown"},
                                     {EyeChannel::Blink, "eyeblink"}};
  for (const Channel& c : channels) {
    const std::string prefix = c.prefix;
    if (low == prefix + "left" || low == prefix + "right")
      return GuideRig::EyeShape{nullptr, -1, c.channel, low.size() >= 4 && low.substr(low.size() - 4) == "left"};
  }
  return std::nullopt;
}

}  // namespace

int GuideRig::bone(const std::vector<std::string>& aliases) const {
  return rig ? GuideModels::rig_bone(*rig, aliases) : -1;
}

std::optional<GuideRig> GuideRig::load(const std::string& path, const Node3D& actor, Node3D& body,
                                       const std::shared_ptr<ShaderMaterial>& hologram) {
  std::unique_ptr<Node3D> imported = GuideModels::import_model(path);
  if (!imported) return std::nullopt;
  GuideRig r;
  // `rig` and `model` are plain pointers into the imported tree. Until the tree is handed to
  // `body`, each early return frees it through `imported`, so a refused model leaves no trace
  // under `body`.
  r.rig = imported->find_descendant_of_type<Skeleton3D>();
  if (!r.rig) return std::nullopt;
  const int hips = r.bone({"hips", "pelvis"});
  r.head_bone = r.bone({"head"});
  if (hips < 0 || r.head_bone < 0) return std::nullopt;

  r.model = body.add_child(std::move(imported));
  // Both positions are measured at the imported scale, before the fit below changes it.
  const Vec3 hips_at = rig_frames::bone_position(*r.rig, hips, actor);
  const Vec3 head_at = rig_frames::bone_position(*r.rig, r.head_bone, actor);
  const int crown = r.bone({"headtopend"});
  const int toe = r.bone({"lefttoebase", "righttoebase", "leftfoot"});
  std::optional<float> crown_y, toe_y;
  if (crown >= 0) crown_y = rig_frames::bone_position(*r.rig, crown, actor).y;
  if (toe >= 0) toe_y = rig_frames::bone_position(*r.rig, toe, actor).y;
  r.fit_scale = fit_factor(crown_y, toe_y, head_at.y, hips_at.y);
  r.model->set_scale(r.model->scale() * r.fit_scale);
  // `hips_at` predates the scaling, so it is scaled here too. For a model at the actor's origin
  // with hips at 0.9 m and a fit of 0.5, the shift is 0.19 - 0.45 = -0.26 m, which brings the hips
  // from 0.45 to 0.19 m. The sideways and depth offsets of the hips are cancelled the same way.
  r.model->set_position(r.model->position() + Vec3(0, GuideModels::PELVIS_HEIGHT, 0) - hips_at * r.fit_scale);

  // The model keeps its rest pose apart from what the guide sets.
  r.model->walk_descendants([](Node* n) {
    if (auto* player = dynamic_cast<AnimationPlayer*>(n)) player->set_active(false);
    return true;
  });
  r.pose_seated(actor);
  r.record_rests();
  r.dress_meshes(*r.model, hologram);
  return r;
}

void GuideRig::record_rests() {
  // These are the seated rotations, not the imported ones, because `pose_seated` has already
  // turned the head, neck and spine. A bone that is missing leaves its rest at the default, so its
  // index must be checked before the rest is used.
  head_rest = rig->bone_pose_rotation(head_bone);
  neck_bone = bone({"neck"});
  chest_bone = bone({"spine2", "upperchest"});
  jaw_bone = bone({"jaw"});
  if (neck_bone >= 0) neck_rest = rig->bone_pose_rotation(neck_bone);
  if (chest_bone >= 0) chest_rest = rig->bone_pose_rotation(chest_bone);
  if (jaw_bone >= 0) jaw_rest = rig->bone_pose_rotation(jaw_bone);
  // Keyed by bone index, so a missing eye simply has no entry.
  for (int eye : {bone({"lefteye", "eyel"}), bone({"righteye", "eyer"})})
    if (eye >= 0) eye_bones[eye] = rig->bone_pose_rotation(eye);
}

void GuideRig::dress_meshes(Node3D& root, const std::shared_ptr<ShaderMaterial>& hologram) {
  root.walk_descendants([&](Node* n) {
    auto* mesh = dynamic_cast<MeshInstance*>(n);
    if (!mesh || !mesh->mesh() || mesh->surface_count() == 0) return true;
    for (int s = 0; s < mesh->surface_count(); ++s) mesh->set_surface_override_material(s, hologram);
    mesh->set_cast_shadow(ShadowCasting::Off);
    mesh->set_extra_cull_margin(1.6f);
    // A name's position in this list is the shape index that is stored with the mesh.
    const auto& names = mesh->mesh()->blend_shape_names();
    for (int i = 0; i < int(names.size()); ++i) {
      const std::string low = text::lower_ascii(names[std::size_t(i)]);
      // Mouth shapes are gathered only for a rig without a jaw bone, so the mouth has one way of
      // moving, not two at once.
      if (jaw_bone < 0 && is_mouth_name(low)) mouth_shapes.push_back({mesh, i});
      if (std::optional<EyeShape> eye = eye_shape(low)) eye_shapes.push_back({mesh, i, eye->channel, eye->left});
    }
    return true;
  });
}

void GuideRig::rotate_bone(const Node3D& actor, int b, const Vec3& axis, float degrees) {
  if (b < 0 || !rig) return;
  rig_frames::turn(*rig, actor, b, Quat::from_axis_angle(normalized(axis), float(deg_to_rad(degrees))));
}

// The line to the child is taken from the current pose, so earlier turns of parent bones are
// accounted for. Only the basis is applied, as a direction must not pick up the skeleton's offset.
// The shortest arc then swings the bone without adding a roll of its own, and zero lengths are
// refused because they cannot be normalised.
void GuideRig::aim_bone(const Node3D& actor, int b, int child, const Vec3& direction) {
  if (b < 0 || child < 0 || !rig) return;
  const Basis to_actor = rig_frames::skeleton_to(*rig, actor).basis;
  const Vec3 span = to_actor * (rig->bone_global_pose(child).origin - rig->bone_global_pose(b).origin);
  if (length(span) <= 0.0f || length(direction) <= 0.0f) return;
  const Quat arc = Quat::shortest_arc(normalized(span), normalized(direction));
  rig_frames::turn(*rig, actor, b, arc);
}

// Positive angles about +x lean the figure forward, and each bone carries those above it. With all
// five bones present the spine leans 5 + 4 + 2 = 11 degrees, and the neck and head take back 7 +
// 4, so the face stays level with its imported tilt.
void GuideRig::pose_seated(const Node3D& actor) {
  const Vec3 x(1, 0, 0);
  rotate_bone(actor, bone({"spine"}), x, 5.0f);
  rotate_bone(actor, bone({"spine1"}), x, 4.0f);
  rotate_bone(actor, bone({"spine2"}), x, 2.0f);
  rotate_bone(actor, bone({"neck"}), x, -7.0f);
  rotate_bone(actor, head_bone, x, -4.0f);
  // A MakeHuman rig drapes its legs differently.
  const bool draped = rig->find_bone("spine04") >= 0;
  pose_side(actor, 1.0f, draped);
  pose_side(actor, -1.0f, draped);
}

// `o` is +1 for the left side and -1 for the right. It mirrors the x parts of the directions,
// since +x is the figure's left.
void GuideRig::pose_side(const Node3D& actor, float o, bool draped) {
  const std::string w = o > 0 ? "left" : "right";
  const std::string l = o > 0 ? "l" : "r";
  const int thigh = bone({w + "upleg", w + "upperleg", l + "upperleg", "thigh" + l});
  const int shin = bone({w + "leg", w + "lowerleg", l + "lowerleg", "calf" + l});
  const int foot = bone({w + "foot", l + "foot", "foot" + l});
  const int toe = bone({w + "toebase", w + "toes"});
  const int upper = bone({w + "arm", w + "upperarm", l + "upperarm", "upperarm" + l});
  const int fore = bone({w + "forearm", w + "lowerarm", l + "lowerarm", "lowerarm" + l});
  const int hand = bone({w + "hand", l + "hand", "hand" + l});
  const int middle = bone({w + "handmiddle1"});
  // Limbs are aimed from the root outward, because turning a thigh or an upper arm carries
  // everything below it and would spoil an aim made earlier. For the left thigh without draping,
  // (0.12, 0.122, 1) points forward, slightly outward and about 7 degrees upward.
  aim_bone(actor, thigh, shin, Vec3(0.12f * o, draped ? 0.2f : 0.122f, 1.0f));
  aim_bone(actor, shin, foot, Vec3(0.03f * o, -1.0f, draped ? 0.185f : 0.158f));
  // The toe serves only as a target: without one the foot keeps its angle to the shin.
  aim_bone(actor, foot, toe, Vec3(0.07f * o, draped ? -0.06f : -0.63f, 0.77f));
  aim_bone(actor, upper, fore, Vec3(0.27f * o, -1.0f, -0.05f));
  // The negative x brings the forearms inward over the lap, and the left one rises a little more
  // than the right, so the arms are not exact mirror images.
  aim_bone(actor, fore, hand, Vec3(-0.24f * o, o > 0 ? 0.075f : 0.045f, 1.0f));
  aim_bone(actor, hand, middle, Vec3(-0.1f * o, -0.16f, 1.0f));
  // Taken after the aims, so the idle sway starts from the seated arms.
  for (int b : {upper, hand})
    if (b >= 0) idle_bones[b] = rig->bone_pose_rotation(b);
}

}  // namespace orv::shell
