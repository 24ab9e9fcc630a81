#include "shell/showcase/guide_fallback_body.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/rig_frames.h"
#include "shell/showcase/guide_rig.h"
#include "shell/showcase/waterfall/figure.h"

namespace orv::shell {
namespace {

struct Ring {
  Vec3 centre;
  Vec2 radii;
};

const Ring TORSO[] = {
    {{0, 0.06f, 0.005f}, {0.13f, 0.084f}},    {{0, 0.145f, 0.016f}, {0.156f, 0.104f}},
    {{0, 0.27f, -0.002f}, {0.119f, 0.081f}},  {{0, 0.393f, -0.025f}, {0.135f, 0.094f}},
    {{0, 0.51f, -0.051f}, {0.164f, 0.101f}},  {{0, 0.555f, -0.053f}, {0.169f, 0.067f}},
    {{0, 0.6f, -0.056f}, {0.056f, 0.042f}},
};

const Ring HEAD[] = {
    {{0, 0.015f, 0.014f}, {0.031f, 0.046f}}, {{0, 0.044f, 0.002f}, {0.058f, 0.064f}},
    {{0, 0.073f, -0.005f}, {0.071f, 0.075f}}, {{0, 0.111f, -0.009f}, {0.073f, 0.075f}},
    {{0, 0.142f, -0.01f}, {0.073f, 0.077f}},  {{0, 0.178f, -0.02f}, {0.057f, 0.063f}},
    {{0, 0.202f, -0.027f}, {0.034f, 0.043f}}, {{0, 0.211f, -0.03f}, {0.006f, 0.013f}},
};

std::shared_ptr<Mesh> loft_of(const Ring* rings, std::size_t count) {
  std::vector<Vec3> centres;
  std::vector<Vec2> radii;
  for (std::size_t i = 0; i < count; ++i) {
    centres.push_back(rings[i].centre);
    radii.push_back(rings[i].radii);
  }
  return GuideFallbackBody::loft(centres, radii);
}

float lid_blink(double lid_time, double close_end, double open_start, double open_end) {
  return float(smoothstep(0.0, close_end, lid_time) * (1.0 - smoothstep(open_start, open_end, lid_time)));
}

}  // namespace

std::shared_ptr<Mesh> GuideFallbackBody::loft(const std::vector<Vec3>& centers, const std::vector<Vec2>& radii) {
  const std::size_t rings = std::min(centers.size(), radii.size());
  if (rings < 2) return nullptr;
  const Vec3 span = centers[rings - 1] - centers[0];
  const Vec3 axis = length(span) > 0.0f ? normalized(span) : Vec3(0, 1, 0);
  Vec3 t = cross(Vec3(0, 0, -1), axis);
  t = length(t) > 1e-6f ? normalized(t) : Vec3(1, 0, 0);
  const Vec3 c = normalized(cross(t, axis));
  MeshBuilder b;
  for (std::size_t r = 0; r < rings; ++r)
    for (int s = 0; s < RING_POINTS; ++s) {
      const double angle = kTau * s / RING_POINTS;
      b.add_vertex(centers[r] + t * float(std::cos(angle) * radii[r].x) + c * float(std::sin(angle) * radii[r].y));
    }
  for (std::uint32_t r = 0; r + 1 < rings; ++r)
    for (std::uint32_t s = 0; s < std::uint32_t(RING_POINTS); ++s) {
      const std::uint32_t n = RING_POINTS, s2 = (s + 1) % n;
      for (std::uint32_t i : {r * n + s, r * n + s2, (r + 1) * n + s, r * n + s2, (r + 1) * n + s2, (r + 1) * n + s})
        b.add_index(i);
    }
  (void)b.generate_normals();
  return b.commit();
}

std::shared_ptr<Mesh> GuideFallbackBody::segment(const Vec3& start, const Vec3& end, float r0, float r1) {
  const float at[] = {0.0f, 0.22f, 0.53f, 0.86f, 1.0f};
  const float radius[] = {r0 * 0.66f, r0, r0 + (r1 - r0) * 0.35f, r1 * 1.08f, r1 * 0.76f};
  std::vector<Vec3> centres;
  std::vector<Vec2> radii;
  for (int i = 0; i < 5; ++i) {
    centres.push_back(start + (end - start) * at[i]);
    radii.push_back(Vec2(radius[i]));
  }
  return loft(centres, radii);
}

std::shared_ptr<Mesh> GuideFallbackBody::ellipsoid_mesh() {
  primitives::SphereShape shape;
  shape.radius = 1.0f;
  shape.height = 2.0f;
  shape.radial_segments = 24;
  shape.rings = 14;
  return primitives::sphere(shape);
}

float GuideFallbackBody::envelope(double elapsed, double left) {
  if (left <= 0.0) return 0.0f;
  return float(smoothstep(0.025, 0.105, elapsed) * smoothstep(0.0, 0.15, left));
}

float GuideFallbackBody::mouth(double elapsed, double left) {
  return envelope(elapsed, left) * float(0.34 + 0.66 * std::pow(std::abs(std::sin(17.0 * elapsed)), 1.8));
}

MeshInstance* GuideFallbackBody::attach(Node3D& parent, std::shared_ptr<Mesh> geometry, const Vec3& at) {
  MeshInstance* m = Geometry::mesh(parent, std::move(geometry), material_, at);
  m->set_cast_shadow(ShadowCasting::Off);
  return m;
}

MeshInstance* GuideFallbackBody::ellipsoid(Node3D& parent, const Vec3& at, const Vec3& radii) {
  MeshInstance* m = attach(parent, sphere_, at);
  m->set_scale(radii);
  return m;
}

void GuideFallbackBody::build_humanoid(Node3D& body, const std::shared_ptr<ShaderMaterial>& hologram) {
  material_ = hologram;
  sphere_ = ellipsoid_mesh();
  attach(body, loft_of(TORSO, std::size(TORSO)), Vec3(0.0f));
  attach(body, segment(Vec3(0, 0.557f, -0.045f), Vec3(0, 0.696f, -0.016f), 0.051f, 0.047f), Vec3(0.0f));
  build_limbs(body);
  build_head(body);
}

void GuideFallbackBody::build_limbs(Node3D& body) {
  for (int k = 0; k < 2; ++k) {
    const float s = k == 0 ? -1.0f : 1.0f;
    const Vec3 hip(0.082f * s, 0.12f, 0.035f);
    const Vec3 knee(0.112f * s, 0.095f, 0.409f + 0.035f * s);
    const Vec3 ankle(0.102f * s, -0.269f, 0.463f + 0.049f * s);
    attach(body, segment(hip, knee, 0.086f, 0.053f), Vec3(0.0f));
    attach(body, segment(knee, ankle, 0.057f, 0.034f), Vec3(0.0f));
    ellipsoid(body, ankle + Vec3(0, -0.032f, 0.047f), Vec3(0.041f, 0.047f, 0.106f));

    const Vec3 shoulder(0.151f * s, 0.525f, -0.042f);
    const Vec3 elbow(0.206f * s, 0.286f, 0.03f + 0.034f * s);
    const Vec3 wrist(0.105f * s, 0.159f + 0.014f * s, 0.293f);
    Node3D* pivot = body.make_child<Node3D>(k == 0 ? "RightArm" : "LeftArm");
    pivot->set_position(shoulder);
    idle_arms_[std::size_t(k)] = pivot;
    attach(*pivot, segment(Vec3(0.0f), elbow - shoulder, 0.063f, 0.034f), Vec3(0.0f));
    attach(*pivot, segment(elbow - shoulder, wrist - shoulder, 0.04f, 0.024f), Vec3(0.0f));
    MeshInstance* hand = ellipsoid(*pivot, wrist - shoulder + Vec3(-0.012f * s, -0.012f, 0.047f), Vec3(0.037f, 0.018f, 0.061f));
    hand->set_rotation(Vec3(0.0f, -0.35f * s, 0.0f));
  }
}

void GuideFallbackBody::build_head(Node3D& body) {
  head_ = body.make_child<Node3D>("Head");
  head_->set_position(Vec3(0, 0.679f, -0.012f));
  attach(*head_, loft_of(HEAD, std::size(HEAD)), Vec3(0.0f));
  ellipsoid(*head_, Vec3(-0.009f, 0.122f, -0.053f), Vec3(0.075f, 0.099f, 0.061f))->set_rotation(Vec3(0, 0, -0.12f));
  ellipsoid(*head_, Vec3(0.009f, 0.038f, -0.078f), Vec3(0.033f, 0.05f, 0.028f));
  for (int k = 0; k < 2; ++k) {
    const float s = k == 0 ? -1.0f : 1.0f;
    ellipsoid(*head_, Vec3(0.07f * s, 0.079f, -0.006f), Vec3(0.012f, 0.024f, 0.016f));
    MeshInstance* eye = ellipsoid(*head_, Vec3(0.027f * s, 0.112f, 0.055f), Vec3(0.019f, 0.009f, 0.015f));
    auto own = std::static_pointer_cast<ShaderMaterial>(material_->duplicate());
    Geometry::set_uniform(*own, "is_eye", true);
    own->set_render_priority(2);
    eye->set_material_override(own);
    eyes_[std::size_t(k)] = eye;
    eye_materials_[std::size_t(k)] = own;
  }
  ellipsoid(*head_, Vec3(0, 0.078f, 0.068f), Vec3(0.011f, 0.025f, 0.014f));
  ellipsoid(*head_, Vec3(0, 0.068f, 0.075f), Vec3(0.013f, 0.009f, 0.012f));
  ellipsoid(*head_, Vec3(0, 0.038f, 0.063f), Vec3(0.022f, 0.004f, 0.009f));
  jaw_ = head_->make_child<Node3D>("Jaw");
  jaw_->set_position(Vec3(0, 0.049f, 0.012f));
  ellipsoid(*jaw_, Vec3(0, -0.017f, 0.047f), Vec3(0.024f, 0.008f, 0.013f));
}

void GuideFallbackBody::animate(const Frame& f, Node3D& body, ShaderMaterial& hologram, GuideRig* rig,
                                const Node3D& actor, const Camera* camera) {
  const double breath = std::sin(kTau * 0.28 * f.time);
  body.set_scale(Vec3(1.0f, float(1.0 + 0.006 * breath), 1.0f));
  const Vec3 at = body.position();
  body.set_position(Vec3(at.x, float(0.002 * breath), at.z));

  const double elapsed = f.speech_length - f.speech_left;
  const float env = envelope(elapsed, f.speech_left);
  const float open = mouth(elapsed, f.speech_left);
  cascade_time_ += f.delta * (1.0 + 0.45 * open);
  const Transform3D world_to_seat = body.global_transform().affine_inverse();
  Geometry::set_uniform(hologram, "world_to_seat", world_to_seat);
  Geometry::set_uniform(hologram, "effect_time", float(cascade_time_));
  Geometry::set_uniform(hologram, "voice_level", open);
  Geometry::set_uniform(hologram, "gesture", float(0.86 * env + 0.14 * std::abs(breath)));

  const double shift = std::sin(1.76 * f.time - 0.8);
  const float sway = float(0.036 * shift + 0.025 * env);
  for (int k = 0; k < 2; ++k)
    if (idle_arms_[std::size_t(k)]) idle_arms_[std::size_t(k)]->set_rotation(Vec3(k == 0 ? sway : -sway, 0, 0));
  if (rig && rig->rig) {
    const Quat idle = Quat::from_euler(Vec3(float(0.027 * shift + 0.02 * env), float(0.014 * breath), float(0.018 * shift)));
    for (const auto& [bone, rest] : rig->idle_bones)
      rig->rig->set_bone_pose_rotation(bone, rig_frames::actor_rotation(*rig->rig, actor, bone, idle) * rest);
  }

  aim(f, body, rig, actor, camera);

  if (jaw_) jaw_->set_rotation(Vec3(0.2f * open, 0, 0));
  if (rig && rig->rig && rig->jaw_bone >= 0)
    rig->rig->set_bone_pose_rotation(rig->jaw_bone, rig->jaw_rest * Quat::from_axis_angle(Vec3(1, 0, 0), 0.21f * open));
  if (rig)
    for (const GuideRig::MouthShape& m : rig->mouth_shapes) (void)m.mesh->set_blend_shape_value(m.shape, 0.72f * open);
  const float dissolve = std::clamp((f.travel - 0.04f) / 0.85f, 0.0f, 1.0f);
  for (const auto& eye : eye_materials_) {
    if (!eye) continue;
    Geometry::set_uniform(*eye, "world_to_seat", world_to_seat);
    Geometry::set_uniform(*eye, "dissolve", dissolve);
  }
}

void GuideFallbackBody::aim(const Frame& f, Node3D& body, GuideRig* rig, const Node3D& actor, const Camera* camera) {
  if (!camera) return;
  const Vec3 view = body.to_local(camera->global_position());
  Vec3 centre(0.0f, 0.81f, 0.04f);
  const bool rigged = rig && rig->rig && rig->head_bone >= 0;
  if (rigged) {
    Skeleton3D& sk = *rig->rig;
    sk.set_bone_pose_rotation(rig->head_bone, rig->head_rest);
    if (rig->neck_bone >= 0) sk.set_bone_pose_rotation(rig->neck_bone, rig->neck_rest);
    if (rig->chest_bone >= 0) sk.set_bone_pose_rotation(rig->chest_bone, rig->chest_rest);
    centre = rig_frames::bone_position(sk, rig->head_bone, body) + Vec3(0.0f, 0.07f, 0.07f);
  }
  const Vec2 look = WaterfallFigure::look_angles(view - centre);
  const double w = (!has_look_ || f.delta > 0.25) ? 1.0 : 1.0 - std::exp(-6.5 * f.delta);
  look_yaw_ = float(lerp_angle(look_yaw_, look.x, w));
  look_pitch_ = float(lerp_angle(look_pitch_, look.y, w));
  has_look_ = true;
  const double blink_clock = fposmod(f.time + 1.84, 3.8);
  if (rigged)
    aim_rig(*rig, actor, view, centre, body, blink_clock);
  else if (head_)
    aim_procedural(*camera, blink_clock);
}

void GuideFallbackBody::aim_procedural(const Camera& camera, double b) {
  head_->set_rotation(Vec3(look_pitch_, look_yaw_, 0.0f));
  const Vec3 in_head = head_->to_local(camera.global_position());
  for (int k = 0; k < 2; ++k) {
    MeshInstance* eye = eyes_[std::size_t(k)];
    if (!eye) continue;
    const Vec2 a = WaterfallFigure::look_angles(in_head - eye->position());
    eye->set_rotation(Vec3(a.y, a.x, 0.0f));
    const float lid = 1.0f - lid_blink(b - 0.013 * k, 0.07, 0.08, 0.21);
    eye->set_visible(lid > 0.25f);
  }
}

void GuideFallbackBody::aim_rig(GuideRig& rig, const Node3D& actor, const Vec3& view, const Vec3& centre, Node3D& body,
                                double b) {
  Skeleton3D& sk = *rig.rig;
  const bool chest = rig.chest_bone >= 0, neck = rig.neck_bone >= 0;
  const float share = 1.0f - (chest ? 0.15f : 0.0f) - (neck ? 0.35f : 0.0f);
  WaterfallFigure::turn_bone(sk, actor, rig.chest_bone, Vec3(0.0f, 0.15f * look_yaw_, 0.0f));
  WaterfallFigure::turn_bone(sk, actor, rig.neck_bone, Vec3(0.3f * look_pitch_, 0.35f * look_yaw_, 0.0f));
  WaterfallFigure::turn_bone(sk, actor, rig.head_bone,
                             Vec3(look_pitch_ * (neck ? 0.7f : 1.0f), look_yaw_ * share, 0.0f));

  const Quat g_inv = Quat::from_euler(Vec3(look_pitch_, look_yaw_, 0.0f)).inverse();
  const Vec3 residual = g_inv * normalized(view - centre);
  if (!rig.eye_shapes.empty()) {
    for (int k = 0; k < 2; ++k) {
      const float lateral = k == 0 ? residual.x : -residual.x;
      const float weights[] = {-lateral / 0.52f, lateral / 0.65f, residual.y / 0.35f, -residual.y / 0.38f,
                               lid_blink(b - 0.013 * k, 0.07, 0.078, 0.215)};
      for (const GuideRig::EyeShape& e : rig.eye_shapes)
        if (e.left == (k == 0))
          (void)e.mesh->set_blend_shape_value(e.shape, std::clamp(weights[int(e.channel)], 0.0f, 1.0f));
    }
    return;
  }
  for (const auto& [eye, rest] : rig.eye_bones) {
    sk.set_bone_pose_rotation(eye, rest);
    const Vec3 e = rig_frames::bone_position(sk, eye, body);
    const Vec2 a = WaterfallFigure::look_angles(g_inv * (view - e));
    WaterfallFigure::turn_bone(sk, actor, eye, Vec3(std::clamp(a.y, -0.2f, 0.2f), std::clamp(a.x, -0.24f, 0.24f), 0.0f));
  }
}

}  // namespace orv::shell
