#include "shell/showcase/waterfall/figure.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/gltf_importer.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/rig_frames.h"
#include "shell/showcase/guide_models.h"
#include "shell/showcase/waterfall/loom.h"

namespace orv::shell {
namespace {

constexpr const char* SEATED_IDLE = "seated/seated_idle";
constexpr const char* SEATED_TALK = "seated/seated_talk";
constexpr double MAX_STEP = 0.35;
constexpr float NOD_PITCH = 0.12f;

bool is_lid(const std::string& name) { return name == "EyeAO_Mesh" || name == "Eyelash_Mesh"; }
bool is_shades(const std::string& name) { return name == "MatrixShades_Lens" || name == "MatrixShades_Frame"; }

float blink_weight(double u) { return float(smoothstep(0.0, 0.069, u) * (1.0 - smoothstep(0.095, 0.226, u))); }

}  // namespace

bool WaterfallFigure::build(const std::string& path, const std::string& track,
                            const std::shared_ptr<ShaderMaterial>& face, const std::string& seated_library_path) {
  std::unique_ptr<Node3D> model = GuideModels::import_model(path, true);
  if (!model || !tree()) return false;
  Skeleton3D* skeleton = model->find_descendant_of_type<Skeleton3D>();
  AnimationPlayer* player = model->find_descendant_of_type<AnimationPlayer>();
  if (!skeleton || skeleton->bone_count() < 1 || skeleton->bone_count() > MAX_BONES || !player) return false;
  for (const char* clip : {"standing_idle", "talking_01", "talking_04"})
    if (!player->has_animation(clip)) return false;
  if (skeleton->find_bone("Head") < 0) return false;

  model_ = add_child(std::move(model));
  model_->set_scale(Vec3(MODEL_SCALE));
  rig = skeleton;
  player_ = player;
  player_->set_callback_mode(AnimationCallbackMode::Manual);
  _head = rig->find_bone("Head");
  has_seated_clips = load_seated_library(seated_library_path);
  dress(face);
  loom = make_child<GlyphLoom>();
  loom->build(*tree(), face ? face->get_parameter("glyph_atlas") : ShaderValue());
  if (std::optional<ArkitTrack> t = ArkitTrack::load(track)) default_track_ = std::move(t);
  track_ = default_track_;
  return true;
}

bool WaterfallFigure::load_seated_library(const std::string& path) {
  if (path.empty() || !fs::exists(path)) return false;
  std::optional<std::string> bytes = fs::read_file(path);
  if (!bytes) return false;
  GltfImportOptions options;
  options.drop_images = true;
  options.bake_fps = GuideModels::BAKE_FPS;
  ModelAsset asset;
  if (import_gltf(*bytes, asset, nullptr, options) != Error::Ok || !asset.animations) return false;
  if (!asset.animations->has_animation("seated_idle") || !asset.animations->has_animation("seated_talk")) return false;
  if (player_->add_animation_library("seated", asset.animations) != Error::Ok) return false;
  const Record* contact = rec::find(asset.extras, "seat_contact_y");
  const double y = contact && rec::is_number(*contact) ? rec::to_double(*contact) : DEFAULT_SEAT_CONTACT_Y;
  seat_height = float(y) * MODEL_SCALE;
  return true;
}

void WaterfallFigure::dress(const std::shared_ptr<ShaderMaterial>& face) {
  const std::shared_ptr<Shader> core = face ? face->shader() : nullptr;
  const std::shared_ptr<Shader> lids = Geometry::package_shader(*tree(), LID_SHADER);
  const ShaderValue atlas = face ? face->get_parameter("glyph_atlas") : ShaderValue();
  model_->walk_descendants([&](Node* n) {
    auto* mesh = dynamic_cast<MeshInstance*>(n);
    if (!mesh) return true;
    if (is_shades(mesh->name())) {
      mesh->hide();
      return true;
    }
    std::shared_ptr<ShaderMaterial> m = face;
    if (mesh->name() != "Head_Mesh" || !face) {
      m = Geometry::material(is_lid(mesh->name()) ? lids : core);
      if (!std::holds_alternative<std::monostate>(atlas)) Geometry::set_uniform(*m, "glyph_atlas", atlas);
    }
    mesh->set_material_override(m);
    mesh->set_cast_shadow(ShadowCasting::Off);
    if (std::find(materials_.begin(), materials_.end(), m) == materials_.end()) materials_.push_back(m);
    if (mesh->blend_shape_count() > 0) faces_.push_back(mesh);
    return true;
  });
}

void WaterfallFigure::set_seated(bool enable) {
  seated = enable && has_seated_clips;
  if (model_) model_->set_position(Vec3(0.0f, seated ? -seat_height : 0.0f, 0.0f));
  clip_.clear();
  last_t_ = -1.0;
}

void WaterfallFigure::set_arkit_track(const std::optional<ArkitTrack>& track) { track_ = track ? track : default_track_; }

void WaterfallFigure::begin_gesture(bool giving) {
  gesture_running_ = true;
  gesture_giving_ = giving;
  if (seated && player_ && player_->has_animation(SEATED_TALK)) {
    (void)player_->play(SEATED_TALK);
    player_->seek(GESTURE_IN, true);
    clip_ = SEATED_TALK;
  }
}

void WaterfallFigure::trigger_nod(float strength) {
  nod_strength_ = std::clamp(strength, 0.3f, 1.5f);
  nod_elapsed_ = 0.0;
}

void WaterfallFigure::glance_toward(const Vec3& world_point, double duration) {
  glance_point_ = world_point;
  glance_left_ = std::max(duration, 0.1);
  if (blink_elapsed_ < 0.0) blink_elapsed_ = 0.0;
}

void WaterfallFigure::reset() {
  melt = 0.0f;
  grounding = 0.0f;
  glance_left_ = 0.0;
  nod_elapsed_ = -1.0;
  blink_elapsed_ = -1.0;
  gesture_running_ = gesture_giving_ = false;
  clip_.clear();
  last_t_ = -1.0;
  track_ = default_track_;
  if (loom) loom->reset();
}

Vec3 WaterfallFigure::stream_origin() const {
  const int tip = rig ? rig->find_bone("LeftHandIndex3") : -1;
  if (seated && tip >= 0) return rig->global_transform() * rig->bone_global_pose(tip).origin;
  return to_global(Vec3(0.0f, 0.82f, 0.12f));
}

void WaterfallFigure::tick(double t, double sample_time, const Camera* camera, float travel, const Vec3& destination,
                           float fallback, bool is_speaking, bool live_mode) {
  if (!rig) return;
  double dt = last_t_ >= 0.0 ? t - last_t_ : 0.0;
  if (!(dt >= 0.0 && dt <= MAX_STEP)) dt = 0.0;
  last_t_ = t;
  play_motion(t, dt, is_speaking, live_mode);
  aim_head(camera, dt);
  apply_face(sample_time, fallback, live_mode, dt);
  set_uniforms(t, travel);
  if (loom) loom->tick(destination, travel);
}

void WaterfallFigure::play_motion(double t, double dt, bool speaking, bool live) {
  if (head_base_) rig->set_bone_pose_rotation(_head, *head_base_);
  const bool sit = seated && has_seated_clips;
  const std::string wanted = sit ? (speaking || gesture_running_ ? SEATED_TALK : SEATED_IDLE)
                                 : (speaking ? "talking_01" : "standing_idle");
  if (wanted != clip_ && player_->play(wanted) == Error::Ok) clip_ = wanted;
  if (live) {
    player_->advance(dt);
  } else {
    const double length = player_->current_animation_length();
    player_->seek(length > 0.0 ? fposmod(t, length) : 0.0, true);
  }
  head_base_ = rig->bone_pose_rotation(_head);
  if (!speaking && gesture_running_ && !sit) gesture_running_ = false;
}

void WaterfallFigure::aim_head(const Camera* camera, double dt) {
  const Vec3 head = rig->global_transform() * rig->bone_global_pose(_head).origin;
  Vec3 target = camera ? camera->global_position() : to_global(Vec3(0.0f, 1.5f, 2.0f));
  if (glance_left_ > 0.0) {
    target += (glance_point_ - target) * float(GLANCE_SHARE);
    glance_left_ = std::max(0.0, glance_left_ - dt);
  }
  const Vec3 local = global_basis().inverse() * (target - head);
  const Vec2 look = look_angles(local);
  float nod = 0.0f;
  if (nod_elapsed_ >= 0.0) {
    nod = NOD_PITCH * nod_strength_ * float(std::sin(kPi * std::min(1.0, nod_elapsed_ / NOD_SECONDS)));
    nod_elapsed_ += dt;
    if (nod_elapsed_ >= NOD_SECONDS) nod_elapsed_ = -1.0;
  }
  turn_bone(*rig, *this, _head, Vec3(look.y + nod, look.x, 0.0f));
}

void WaterfallFigure::apply_face(double s, float fallback, bool live, double dt) {
  ArkitWeights weights = track_ ? track_->sample(s) : ArkitWeights();
  if (weights.empty() && (!track_ || track_->empty() || live)) {
    for (MeshInstance* mesh : faces_)
      for (const std::string& name : mesh->mesh()->blend_shape_names()) weights[name] = 0.0f;
    weights["jawOpen"] = fallback;
  }
  if (blink_elapsed_ >= 0.0) {
    const float blink = blink_weight(blink_elapsed_);
    for (const char* lid : {"eyeBlinkLeft", "eyeBlinkRight"}) weights[lid] = std::max(weights[lid], blink);
    blink_elapsed_ += dt;
    if (blink_elapsed_ > 0.3) blink_elapsed_ = -1.0;
  }
  face_weights_ = weights;
  for (MeshInstance* mesh : faces_) {
    const auto& names = mesh->mesh()->blend_shape_names();
    for (int i = 0; i < int(names.size()); ++i) {
      auto it = weights.find(names[std::size_t(i)]);
      if (it != weights.end() && std::isfinite(it->second)) (void)mesh->set_blend_shape_value(i, it->second);
    }
  }
}

void WaterfallFigure::set_uniforms(double t, float travel) {
  const float dissolve = std::clamp((travel - 0.04f) / 0.85f, 0.0f, 1.0f);
  for (const auto& m : materials_) {
    Geometry::set_uniform(*m, "dissolve", dissolve);
    Geometry::set_uniform(*m, "handoff", seated ? travel : 0.0f);
    Geometry::set_uniform(*m, "melt", melt);
    Geometry::set_uniform(*m, "effect_time", float(t));
  }
}

Vec2 WaterfallFigure::look_angles(const Vec3& d) {
  const double yaw = std::clamp(std::atan2(double(d.x), double(d.z)), -deg_to_rad(55.0), deg_to_rad(55.0));
  const double horizontal = std::sqrt(double(d.x) * d.x + double(d.z) * d.z);
  const double pitch = -std::clamp(std::atan2(double(d.y), horizontal), -deg_to_rad(24.0), deg_to_rad(25.0));
  return Vec2(float(yaw), float(pitch));
}

void WaterfallFigure::turn_bone(Skeleton3D& skeleton, const Node3D& actor, int bone, const Vec3& angles) {
  if (bone < 0) return;
  rig_frames::turn(skeleton, actor, bone, Quat::from_euler(angles));
}

}  // namespace orv::shell
