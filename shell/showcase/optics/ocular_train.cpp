/*
 * Builds a lathed eyepiece and flies it up to and past the eye as a function of dive time. build
 * leaves the parts hidden; begin records the starting poses and range, and advance then works out
 * the whole pose from t, so no error accumulates between frames. A dive that starts on the
 * microscope also moves the microscope and the room. restore_scope or finish must put them back
 * before another begin, which would otherwise record the displaced poses as the resting ones.
 */
#include "shell/showcase/optics/ocular_train.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {
namespace {

float step01(float a, float b, float x) { return static_cast<float>(orv::smoothstep(a, b, x)); }

// A failed load falls back to a flat grey shader, so the caller still gets a material.
std::shared_ptr<ShaderMaterial> package_material(SceneTree* tree, const char* path) {
  std::shared_ptr<Shader> shader;
  const std::string root = tree ? tree->paths().package_dir() : std::string();
  if (Shader::load(root, path, shader) != Error::Ok || !shader || !shader->ok()) {
    log::warn("OcularTrain: shader %s did not load", path);
    shader = Shader::from_code("shader_type spatial;\nvoid fragment() { ALBEDO = vec3(0.5); }\n");
  }
  return std::make_shared<ShaderMaterial>(shader);
}

}  // namespace

std::vector<Brasswork::Row> OcularTrain::body_profile() {
  return {{-0.0007f, 0.026f, 0.1f},   {-0.001f, 0.0252f, 0.5f},   {-0.0014f, 0.0247f, 1.0f},
          {-0.0024f, 0.0245f, 0.6f},  {-0.0029f, 0.0249f, 0.4f},  {-0.0031f, 0.0254f, 0.2f},
          {-0.0061f, 0.0254f, 0.1f},  {-0.0068f, 0.0242f, 0.65f}, {-0.007f, 0.0239f, 0.93f},
          {-0.0078f, 0.0238f, 0.6f},  {-0.0084f, 0.0246f, 0.4f},  {-0.0088f, 0.0251f, 0.2f},
          {-0.0155f, 0.0251f, 0.2f},  {-0.0163f, 0.0246f, 0.2f},  {-0.018f, 0.0228f, 0.4f},
          {-0.0183f, 0.0216f, 1.0f},  {-0.019f, 0.0212f, 0.48f},  {-0.0235f, 0.0212f, 0.4f},
          {-0.0238f, 0.0207f, 0.88f}, {-0.0245f, 0.0197f, 0.4f},  {-0.0248f, 0.0189f, 0.78f},
          {-0.0253f, 0.0186f, 0.96f}, {-0.0264f, 0.0184f, 0.68f}, {-0.0279f, 0.0184f, 0.3f},
          {-0.0282f, 0.019f, 0.15f}};
}

std::vector<Brasswork::Row> OcularTrain::band_profile() {
  return {{-0.0091f, 0.0252f, 0.35f}, {-0.0098f, 0.0246f, 0.52f}, {-0.0144f, 0.0246f, 0.32f},
          {-0.0152f, 0.0252f, 0.22f}};
}

std::vector<Brasswork::Row> OcularTrain::lens_profile(int lens) {
  const float d = lens == 0 ? 0.0051f : 0.0216f;
  const float k = lens == 0 ? 0.0025f : 0.0051f;
  const float r = lens == 0 ? 0.024f : 0.01875f;
  std::vector<Brasswork::Row> rows;
  // Rows run from rim to centre along a parabola: lens 0 goes from y = -0.0076 at radius 0.024 to
  // y = -0.0051 on the axis.
  for (int i = 32; i >= 0; --i) {
    const float s = static_cast<float>(i) / 32.0f;
    rows.push_back({-(d + k * s * s), r * s, 0.0f});
  }
  return rows;
}

void OcularTrain::build(std::shared_ptr<Texture2D> field, std::uint32_t layers) {
  // Brass is finish slot 1 and bronze slot 2 in the instrument's numbering.
  Brasswork metal;
  metal.lathe(Transform3D(), body_profile(), 1, 192);
  metal.lathe(Transform3D(), band_profile(), 2, 96, 84, 0.00033f);
  Brasswork optics;
  // Lens 1 first: the farther dish is drawn under the nearer one.
  optics.lathe(Transform3D(), lens_profile(1), 1, 160);
  optics.lathe(Transform3D(), lens_profile(0), 0, 160);

  auto bore = package_material(tree(), BORE_SHADER);
  glass_ = package_material(tree(), MENISCUS_SHADER);
  glass_->set_render_priority(LENS_PRIORITY);
  if (field) glass_->set_parameter("field", ShaderValue(field));
  sleeve_ = metal.install(*this, "TurnedSleeve", bore, layers);
  lenses_ = optics.install(*this, "CrownAndFlint", glass_, layers);
  for (MeshInstance* part : {sleeve_, lenses_})
    if (part) part->set_cast_shadow(ShadowCasting::Off);
  hide();
}

Basis OcularTrain::dive_frame(const Vec3& direction) {
  const Vec3 up = std::abs(direction.y) >= 0.99f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
  const Basis look = Basis::looking_at(direction, up);
  // The backward axis becomes y; negating look[1] keeps the basis right-handed, so it is still a
  // rotation that slerp can use.
  return Basis(look[0], look[2], -look[1]);
}

// Exponential growth makes equal eased steps multiply by equal factors: t = 0.48 gives the square
// root of 17, about 4.1.
float OcularTrain::magnification(float t) { return std::exp(std::log(SCALE) * step01(0.0f, 0.96f, t)); }

float OcularTrain::distance(float t, float range) {
  // The quartic term gives a slope of -TRAVEL at the crossing, matching the linear part, so the
  // speed does not jump. The distance is 0.083 at t = 1, zero near 1.099 and -0.547 at 1.75,
  // behind the eye.
  const float u = std::min(t / CROSSING, 1.0f);
  return range + (ARRIVAL - range) * (3 * u * u - 2 * u * u * u) + TRAVEL * u * u * u * (1 - u) -
         TRAVEL * std::max(0.0f, t - CROSSING);
}

float OcularTrain::specimen_offset(float t) {
  const float u = std::clamp((t - CROSSING) / (DURATION - CROSSING), 0.0f, 1.0f);
  return 0.21f * (1 - u) * (1 - u);
}

void OcularTrain::begin(Node3D* room, Node3D* scope, const Transform3D& seat, const Vec3& eye, const Vec3& direction,
                        bool through_scope) {
  room_ = room;
  room_pose_ = room ? room->global_transform() : Transform3D();
  scope_ = scope;
  rest_ = scope ? scope->global_transform() : Transform3D();
  mouth_ = Transform3D(seat.basis.orthonormalized(), seat.origin);
  on_scope_ = through_scope;
  eye_ = eye;
  axis_ = direction;
  range_ = through_scope ? glm::length(seat.origin - eye) : OFF_SCOPE_RANGE;
  if (!through_scope) mouth_ = Transform3D(dive_frame(direction), eye + direction * range_);
  // Poses the train before show, so it does not appear at a stale place.
  advance(0.0f, direction);
  show();
}

void OcularTrain::advance(float t, const Vec3& direction) {
  const float m = magnification(t);
  const float d = distance(t, range_);
  const Basis turn = mouth_.basis.slerp(dive_frame(direction), step01(0.02f, 0.75f, t));
  const Transform3D pose(turn.scaled(Vec3(m)), eye_ + direction * d);
  set_global_transform(pose);
  if (on_scope_) {
    // A thing at distance d scaled by m looks as large as an unscaled one at d / m, so the room
    // slides to that depth: no shift at t = 0, and about 0.005 m from the eye at t = 1.
    if (Node3D* room = room_.get())
      room->set_global_transform(Transform3D(room_pose_.basis, room_pose_.origin + axis_ * (d / m - range_)));
    // Applies the train's movement away from mouth_ to the microscope's resting pose, so the two
    // move and grow as one rigid piece.
    if (Node3D* scope = scope_.get()) scope->set_global_transform(pose * mouth_.affine_inverse() * rest_);
  }
  if (glass_) {
    glass_->set_parameter("travel", t);
    glass_->set_parameter("specimen_depth", 0.996f + specimen_offset(t));
  }
}

// Clearing on_scope_ makes a second call harmless: it moves nothing.
void OcularTrain::restore_scope() {
  if (on_scope_) {
    if (Node3D* room = room_.get()) room->set_global_transform(room_pose_);
    if (Node3D* scope = scope_.get()) scope->set_global_transform(rest_);
  }
  on_scope_ = false;
  scope_ = nullptr;
}

void OcularTrain::finish() {
  hide();
  restore_scope();
}

}  // namespace orv::shell
