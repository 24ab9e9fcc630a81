/*
 * Drives the closing scene from a frame number: a glasshouse room, the bloom, the passage from the
 * atom and the wearer's hands. build() makes the nodes once; stage() then runs per frame and
 * derives nearly everything from passage_phase(). What it carries between calls is the last frame,
 * the followed hand, the time that hand has been missing and the smoothed centre, all reset by
 * clear(). The hands are sampled before follow_palm() asks _palm() for a place above an open palm,
 * and the bloom glides there.
 */
#include "shell/showcase/living_scale/bloom/return_to_study.h"

#include <algorithm>
#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/living_scale/bloom/hydrangea.h"
#include "shell/showcase/living_scale/bloom/quantum_passage.h"
#include "shell/showcase/living_scale/detail/dive_math.h"
#include "shell/showcase/reach/matrix_hands.h"

namespace orv::shell {

using detail::finite;

namespace {

// Null after a warning when the shader cannot be used; callers pass that on to their material.
std::shared_ptr<Shader> package_shader(SceneTree* tree, const char* path) {
  std::shared_ptr<Shader> shader;
  const std::string root = tree ? tree->paths().package_dir() : std::string();
  if (Shader::load(root, path, shader) != Error::Ok || !shader || !shader->ok()) {
    log::warn("ReturnToStudy: shader %s did not load", path);
    return nullptr;
  }
  return shader;
}

// Sets the value only on surfaces whose shader declares the uniform, so hands with differing
// shaders can be addressed together.
void set_all(MatrixHands* hands, const char* name, const ShaderValue& value) {
  if (!hands) return;
  for (auto& hand : hands->hands())
    if (hand.surface && hand.surface->shader() && hand.surface->shader()->find_uniform(name))
      hand.surface->set_parameter(name, value);
}

}  // namespace

ReturnToStudy::~ReturnToStudy() = default;

// The node has to be in a tree already, because the picture's path is read from it.
void ReturnToStudy::build() {
  set_name("ReturnToStudy");
  hide();
  primitives::BoxShape box;
  box.size = Vec3(6.0f);
  auto room = std::make_unique<MeshInstance>(primitives::box(box), "MoonlitGlasshouse");
  room_mat_ = std::make_shared<ShaderMaterial>(package_shader(tree(), GLASSHOUSE_SHADER));
  room_mat_->set_render_priority(5);
  Image image;
  const std::string picture = tree()->paths().package(GLASSHOUSE_IMAGE);
  if (Image::load(picture, image) == Error::Ok && image.width() > 0) {
    if (!image.has_mipmaps()) (void)image.generate_mipmaps();
    room_mat_->set_parameter("study", ShaderValue(std::shared_ptr<Texture>(Texture2D::from_image(image))));
  } else {
    // The room still dissolves in, only without its picture.
    log::warn("ReturnToStudy: missing glasshouse image %s", GLASSHOUSE_IMAGE);
  }
  room->set_material_override(room_mat_);
  room->set_cast_shadow(ShadowCasting::Off);
  room_ = add_child(std::move(room));

  Hydrangea builder;
  auto bloom = std::make_unique<MeshInstance>(builder.mesh(), "Hydrangea");
  bloom_mat_ = std::make_shared<ShaderMaterial>(package_shader(tree(), FLORETS_SHADER));
  bloom->set_material_override(bloom_mat_);
  bloom->set_cast_shadow(ShadowCasting::Off);
  bloom_ = add_child(std::move(bloom));

  auto passage = std::make_unique<QuantumPassage>();
  passage_ = add_child(std::move(passage));
  // Comes after add_child, since the passage finds its shader folder through its own tree.
  passage_->build();

  auto hands = std::make_unique<MatrixHands>(MatrixHands::Variant::PalmShadedLesson, package_shader(tree(), PALM_SHADER));
  hands_ = add_child(std::move(hands));
  hands_->set_presence(0.0f);
  for (Node* child : children())
    if (auto* visual = dynamic_cast<GeometryInstance*>(child)) visual->set_cast_shadow(ShadowCasting::Off);
}

// Gives 0.5 exactly at FIRST_FRAME and at DISSOLVE. It leaves 0 HALF_PASS frames before the first,
// can reach 1 HALF_PASS frames after it, and runs back the same way around DISSOLVE.
double ReturnToStudy::passage_phase(double frame) {
  return std::clamp(0.5 + std::min(frame - FIRST_FRAME, DISSOLVE - frame) / (2 * HALF_PASS), 0.0, 1.0);
}

// Shows arm 0 with a cull margin wide enough to keep it drawn when it is out of view; clear()
// takes the margin back.
void ReturnToStudy::warm_hand() {
  if (!hands_) return;
  if (MeshInstance* arm = hands_->get_arm_mesh(0)) {
    arm->show();
    arm->set_extra_cull_margin(32.0f);
  }
}

void ReturnToStudy::clear() {
  if (hands_) {
    hands_->set_presence(0.0f);
    if (MeshInstance* arm = hands_->get_arm_mesh(0)) arm->set_extra_cull_margin(0.0f);
  }
  presence_ = 0.0f;
  // A negative value means no earlier frame, so the next stage() starts with a fixed time step.
  last_frame_ = -1.0;
  followed_ = -1;
  missing_ = 0.0;
  centre_.reset();
  hide();
}

bool ReturnToStudy::stage(double frame, const Basis& view, const Vec3& head_offset, Node3D* origin,
                          const Vec3& atom) {
  if (frame < HANDS_FRAME || frame >= TITLE_FRAME) {
    if (is_visible()) clear();
    return false;
  }
  // Going back in time drops the followed hand and hides the node, so the block below anchors it
  // anew.
  if (last_frame_ >= 0.0 && frame < last_frame_) clear();
  if (!is_visible()) {
    // Taken only on becoming visible: the study then stays where the head was instead of moving
    // with it. The inverse is read after the transform is set, or it would describe the old place.
    set_transform(Transform3D(view, head_offset));
    show();
    const ShaderValue inverse(global_transform().affine_inverse());
    set_all(hands_, "world_to_study", inverse);
  }
  // Frames count 24 to the second. The cap keeps a jump from moving things at once: 48 skipped
  // frames count as 0.1 s, not 2 s.
  const double dt = last_frame_ < 0.0 ? 0.1 : std::min((frame - last_frame_) / 24.0, 0.1);
  last_frame_ = frame;

  const double trip = passage_phase(frame);
  const float portrait = smoothstep_as_float(0.53, 1.0, trip);
  const float reach = smoothstep_as_float(HANDS_FRAME, 823, frame);
  const float leave = smoothstep_as_float(DISSOLVE, TITLE_FRAME, frame);
  const float crossing = smoothstep_as_float(0.1, 0.46, trip) * (1.0f - smoothstep_as_float(0.56, 0.91, trip));
  // The hands nearly vanish mid-passage: at trip 0.5, with reach 1 and leave 0, portrait is 0 and
  // crossing 1, which leaves 0.67 * 0.05 = 0.034. At trip 1 they are at full presence.
  presence_ = reach * (1 - leave) * (0.67f + 0.33f * portrait) * (1 - 0.95f * crossing);
  if (hands_) {
    hands_->set_presence(presence_);
    set_all(hands_, "spectral", 1.0f - portrait);
    hands_->sample_openxr(origin, dt);
  }
  if (room_) room_->set_visible(trip > 0.0);
  if (bloom_) bloom_->set_visible(trip > 0.4);
  if (trip <= 0.0) {
    if (passage_) passage_->set_visible(false);
    return frame >= FIRST_FRAME;
  }
  const double t = (frame - FIRST_FRAME) / 24.0;
  // head_offset is in the parent's space, while palms and atom are compared in world space.
  const Vec3 eye = parent_3d() ? parent_3d()->to_global(head_offset) : head_offset;
  std::optional<Vec3> target = follow_palm(origin, eye, dt);
  // Also true while a lost hand is being held, when the target is the present centre and the bloom
  // stays put.
  const bool followed = target.has_value() && followed_ >= 0;
  if (!target) target = to_global(FALLBACK);
  if (!centre_) {
    centre_ = *target;
  } else {
    const double k = followed ? 31.0 : 6.0;
    // The exponential makes the glide independent of the step size. Over one frame (1/24 s) it
    // covers about 73 % of the way to a palm, but only 22 % towards the fallback.
    centre_ = glm::mix(*centre_, *target, static_cast<float>(1.0 - std::exp(-k * dt)));
  }
  const float breathe = static_cast<float>(std::sin(2.09 * t));
  const Vec3 hover = *centre_ + Vec3(0.0f, 0.002f * breathe, 0.0f);
  // Stays at the atom until trip 0.46 and reaches the hover point at 0.96.
  const Vec3 bloom_at = glm::mix(atom, hover, smoothstep_as_float(0.46, 0.96, trip));
  if (passage_) passage_->stage(trip, to_local(atom), to_local(bloom_at));
  if (bloom_) {
    const Vec3 euler(-0.035f + 0.043f * breathe, static_cast<float>(-0.14 + 0.074 * t),
                     static_cast<float>(0.015 * std::sin(2.5 * t)));
    const float scale = 0.145f + (1.0f - 0.145f) * smoothstep_as_float(0.4, 0.93, trip);
    bloom_->set_global_transform(Transform3D(Basis::from_euler(euler).scaled(Vec3(scale)), bloom_at));
  }
  if (bloom_mat_) bloom_mat_->set_parameter("release_light", 1.0f - smoothstep_as_float(0.48, 0.85, trip));
  if (room_mat_) {
    room_mat_->set_parameter("release_light", 1.0f - portrait);
    room_mat_->set_parameter("dissolve", 1.0f - smoothstep_as_float(0.1, 0.5, trip));
    room_mat_->set_parameter("clock", static_cast<float>(t));
  }
  return frame >= FIRST_FRAME;
}

// Stays with one hand as long as its palm qualifies, so the bloom does not hop between two open
// hands. A lost palm is held at the present centre for LOSS_HOLD seconds; after that both hands
// compete again in the same call. Empty means no palm, and stage() uses FALLBACK.
std::optional<Vec3> ReturnToStudy::follow_palm(Node3D* origin, const Vec3& eye, double dt) {
  if (!origin || !tree()) {
    followed_ = -1;
    return std::nullopt;
  }
  XRServer* server = XRServer::of(*tree());
  const Basis tracking = origin->global_basis() * (server ? server->reference_frame().basis : Basis());
  const float scale = server ? server->world_scale() : 1.0f;
  if (followed_ >= 0) {
    if (auto palm = _palm(followed_, tracking, eye, scale)) {
      missing_ = 0.0;
      return palm;
    }
    missing_ += dt;
    if (missing_ < LOSS_HOLD) return centre_;
    followed_ = -1;
  }
  missing_ = 0.0;
  // The study's own forward, fixed when it was anchored, not the present gaze.
  const Vec3 forward = glm::normalize(-global_basis()[2]);
  // Below the smallest possible cosine, -1, so the first palm found is taken.
  float best = -2.0f;
  std::optional<Vec3> chosen;
  for (int side = 0; side < 2; ++side) {
    const auto palm = _palm(side, tracking, eye, scale);
    if (!palm) continue;
    const float score = glm::dot(forward, glm::normalize(*palm - eye));
    if (score > best) {  // on equal scores the left hand stays chosen
      best = score;
      chosen = palm;
      followed_ = side;
    }
  }
  return chosen;
}

// Gives the world point where the bloom should hover over this hand, or nothing unless the hand is
// tracked, turned up or towards the eye, open, not pinching, and clear of the face.
std::optional<Vec3> ReturnToStudy::_palm(int side, const Basis& tracking, const Vec3& eye, float s) const {
  if (!hands_ || !tree() || side < 0 || side > 1) return std::nullopt;
  const auto& points = hands_->hands()[std::size_t(side)].points;
  XRServer* server = XRServer::of(*tree());
  auto* tracker = server ? dynamic_cast<XRHandTracker*>(server->tracker(CobaltHands::TRACKERS[side])) : nullptr;
  if (static_cast<int>(points.size()) != CobaltHands::COUNT || !tracker || !tracker->has_tracking_data())
    return std::nullopt;
  auto oriented = [&](int joint) { return tracker->joint(HandJoint(joint)).has(kJointOrientationValid); };
  Vec3 palm;
  int chosen = -1;
  if (finite(points[CobaltHands::PALM]) && oriented(CobaltHands::PALM)) {
    palm = points[CobaltHands::PALM];
    chosen = CobaltHands::PALM;
  } else if (finite(points[12]) && finite(points[CobaltHands::WRIST]) && oriented(CobaltHands::WRIST)) {
    // Without a usable palm joint, the palm is estimated 62 % of the way from the wrist to point
    // 12, and the wrist supplies the orientation.
    palm = points[CobaltHands::WRIST] + 0.62f * (points[12] - points[CobaltHands::WRIST]);
    chosen = CobaltHands::WRIST;
  } else {
    return std::nullopt;
  }
  Vec3 normal = tracking * tracker->joint_transform(HandJoint(chosen)).basis[2];
  const float n = glm::length(normal);
  // The negated test catches zero and NaN, the second infinity, so the division below is valid.
  if (!(n > 0.0f) || !std::isfinite(n)) return std::nullopt;
  normal /= n;
  const Vec3 to_eye = eye - palm;
  const float to_eye_len = glm::length(to_eye);
  const float facing = to_eye_len > 0.0f ? glm::dot(normal, to_eye / to_eye_len) : 0.0f;
  // One of the two is enough: within about 71 degrees of straight up, or within about 57 degrees
  // of facing the eye.
  if (normal.y < 0.32f && facing < 0.55f) return std::nullopt;
  int tips = 0;
  for (int tip : {10, 15, 20, 25})
    if (finite(points[tip]) && glm::length(points[tip] - palm) >= PALM_TIP_DISTANCE * s) ++tips;
  // At least two of four fingertips must be well away from the palm, so a fist does not count;
  // unreadable tips count as not extended.
  if (tips < 2) return std::nullopt;
  // Index and thumb close together are a pinch, not an offered palm. If either point is not
  // finite, the test is skipped.
  if (finite(points[CobaltHands::INDEX_TIP]) && finite(points[CobaltHands::THUMB_TIP]) &&
      glm::length(points[CobaltHands::INDEX_TIP] - points[CobaltHands::THUMB_TIP]) < PALM_INDEX_GAP * s)
    return std::nullopt;
  // 4.9 cm along the normal plus 7.9 cm upwards, so 12.8 cm above a level palm at world scale 1.
  const Vec3 target = palm + (normal * 0.049f + Vec3(0, 1, 0) * 0.079f) * s;
  if (glm::length(target - eye) < 0.24f * s) return std::nullopt;
  // The hover point has to lie at least 12 cm ahead of the eye along the study's forward, not
  // beside or behind it.
  if (glm::dot(target - eye, glm::normalize(-global_basis()[2])) < 0.12f * s) return std::nullopt;
  return target;
}

}  // namespace orv::shell
