/*
 * Lays a capsule along each link between neighbouring hand joints, sized by a shader rather than
 * by scaling the node. The chains are flattened once into a link list and a capsule list that
 * share an index. Every active update then reads both joints of a link, moves them into world
 * space and either poses its capsule or hides it. Building happens on ready or on the first
 * update, whichever comes first.
 */
#include "shell/showcase/splat/hand_depth.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/splat/live_hands.h"

namespace orv::shell {

namespace {

using J = HandJoint;

// Links shorter than a millimetre are hidden, because their direction comes from dividing by their
// length.
constexpr float kMinLinkM = 0.001f;
constexpr float kBoundsHalf = 0.25f;

}  // namespace

// The links add up to 24: one to the wrist, four for each of the five digits and three across the
// knuckles.
const std::vector<std::vector<HandJoint>>& HandDepth::CHAINS() {
  static const std::vector<std::vector<HandJoint>> chains = {
      {J::Palm, J::Wrist},
      {J::Palm, J::ThumbMetacarpal, J::ThumbProximal, J::ThumbDistal, J::ThumbTip},
      {J::Palm, J::IndexProximal, J::IndexIntermediate, J::IndexDistal, J::IndexTip},
      {J::Palm, J::MiddleProximal, J::MiddleIntermediate, J::MiddleDistal, J::MiddleTip},
      {J::Palm, J::RingProximal, J::RingIntermediate, J::RingDistal, J::RingTip},
      {J::Palm, J::LittleProximal, J::LittleIntermediate, J::LittleDistal, J::LittleTip},
      {J::IndexProximal, J::MiddleProximal, J::RingProximal, J::LittleProximal},
  };
  return chains;
}

void HandDepth::_ready() {
  if (capsules_.empty()) build();
}

void HandDepth::build() {
  hide();
  std::shared_ptr<Shader> shader;
  if (tree() && (Shader::load(tree()->paths().package_dir(), SHADER, shader) != Error::Ok || !shader)) {
    log::warn("splat: the shader %s is missing", SHADER);
  }
  auto material = std::make_shared<ShaderMaterial>(shader);
  material->set_render_priority(kRenderPriorityMin);
  material_ = material;
  // Radius 1 and height 4: the straight part spans -1..1, which the shader
  // scales to half the link's length.
  mesh_ = primitives::capsule(primitives::CapsuleShape{1.0f, 4.0f, 12, 4});
  for (const auto& chain : CHAINS()) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      // Only the first joint of a pair is compared with Palm, so chains that include the palm must
      // begin with it to get the palm limits.
      const float limit = chain[i] != J::Palm ? LINK_MAX : (chain[i + 1] == J::Wrist ? PALM_WRIST_MAX : PALM_LINK_MAX);
      links_.push_back({chain[i], chain[i + 1], limit});
      auto* capsule = make_child<MeshInstance>(mesh_, "Link" + std::to_string(capsules_.size()));
      capsule->set_material_override(material_);
      capsule->set_cast_shadow(ShadowCasting::Off);
      // The shader resizes the capsule, so the mesh's own size of radius 1 and height 4 says
      // nothing about what is drawn. This fixed half-metre box is used for culling instead.
      capsule->set_custom_aabb(Aabb(Vec3(-kBoundsHalf), Vec3(2.0f * kBoundsHalf)));
      capsule->hide();
      capsules_.push_back(capsule);
    }
  }
}

void HandDepth::update_hand(const XRHandTracker* tracker, const Transform3D& space, bool active) {
  if (capsules_.empty()) build();
  set_visible(active);
  // An inactive call stops here, and the capsules keep their last poses until the next active one.
  if (!active) return;
  for (std::size_t i = 0; i < links_.size(); ++i) {
    const Link& link = links_[i];
    MeshInstance* capsule = capsules_[i];
    // A null tracker fails this test too, which hides the capsules one by one.
    if (!Hands::has_position(tracker, link.a) || !Hands::has_position(tracker, link.b)) {
      capsule->hide();
      continue;
    }
    const Vec3 a = space.xform(tracker->joint_transform(link.a).origin);
    const Vec3 b = space.xform(tracker->joint_transform(link.b).origin);
    const float distance = length(b - a);
    if (distance < kMinLinkM) {
      capsule->hide();
      continue;
    }
    const Vec3 y = (b - a) / distance;
    // The helper axis must not run parallel to the link, or the cross product vanishes. A link
    // along z, at 0.95 or more, switches to the x axis.
    const Vec3 side = std::abs(y.z) >= 0.95f ? Vec3(1.0f, 0.0f, 0.0f) : Vec3(0.0f, 0.0f, 1.0f);
    const Vec3 x = normalized(cross(y, side));
    capsule->set_global_transform(Transform3D(Basis(x, y, cross(x, y)), (a + b) * 0.5f));
    // Joint radii of 9 mm and 8 mm give 0.42 x 17 = 7.14 mm, inside the 4 to 8 mm allowed for a
    // finger link.
    const float radius = std::clamp(0.42f * (tracker->joint_radius(link.a) + tracker->joint_radius(link.b)), MIN_RADIUS,
                                    link.max_radius);
    capsule->set_instance_shader_parameter("radius_and_half_length", Vec2(radius, distance * 0.5f));
    capsule->show();
  }
}

}  // namespace orv::shell
