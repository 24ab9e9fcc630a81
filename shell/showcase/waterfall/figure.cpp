/*
 * Builds the hologram figure from an avatar model and feeds its shaders every frame. `build`
 * imports and checks the model, hangs it under the figure and finds its bones; `finish_build` then
 * weaves the loom and dresses the pieces, at once or in a later call. `tick` moves the body first,
 * then performs the face, and writes the uniforms last, because they read the head pose of the
 * same frame. The body and face steps share the clip name and two clocks, where a negative time
 * means a fresh start.
 */
#include "shell/showcase/waterfall/figure.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/gltf_importer.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene/animation.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/guide_models.h"
#include "shell/showcase/waterfall/loom.h"

namespace orv::shell {
namespace {

constexpr const char* SEATED_IDLE = "seated_idle";
constexpr const char* SEATED_TALK = "seated_talk";
// Stated in the figure's frame: in front, above and a little to its right, since +x is its left.
// `set_uniforms` turns it into world space, so the light follows the figure.
const Vec3 kKeyLight(-0.28f, 0.44f, 0.86f);

bool is_shades(std::string_view name) { return name == "MatrixShades_Lens" || name == "MatrixShades_Frame"; }

// The prefix test takes in the hand and its finger bones, such as "LeftHandIndex3".
bool is_gesture_bone(std::string_view bone) {
  return bone == "LeftShoulder" || bone == "LeftArm" || bone == "LeftForeArm" || bone.rfind("LeftHand", 0) == 0;
}

// The outfit's code columns wrap around each leg below 0.85 m (axes at
// x = +-0.095 m, z = -0.044 m) and run across the front as one sheet above
// 1.11 m, blending between; the coordinates go into the second UV set.
Vec2 cloth_uv(const Vec3& p) {
  const float leg = p.x > 0.0f ? 0.095f : p.x < 0.0f ? -0.095f : 0.0f;
  // The factor 0.104 turns the angle around the leg into a length. With p.x = 0.195 and p.z =
  // 0.056 both distances are 0.1, the angle is 0.785 and the result is 0.095 + 0.082 = 0.177. The
  // floor of 0.018 keeps the second argument positive, so the angle stays within 90 degrees either
  // way and never jumps behind the leg.
  const float around = leg + 0.104f * std::atan2(p.x - leg, std::max(0.018f, p.z + 0.044f));
  // Halfway up the blend, at y = 0.98, smoothstep gives 0.5 and u is the mean of the two layouts.
  const float u = float(lerp(around, p.x + 0.21f * p.z, smoothstep(0.85, 1.11, p.y)));
  return Vec2(u, p.y);
}

}  // namespace

// For an unlisted name the returned rule views the caller's string, so it must not outlive that
// string.
WaterfallFigure::PartRule WaterfallFigure::part_of(std::string_view mesh) {
  for (const PartRule& r : PARTS)
    if (r.mesh == mesh) return r;
  return {mesh, 1, Shading::Core, 0};
}

bool WaterfallFigure::build(const std::string& path, const std::string& track,
                            const std::shared_ptr<ShaderMaterial>& face, const std::string& seated_library_path,
                            bool weave_later) {
  rng_.seed_with(SEED);
  std::unique_ptr<Node3D> model = GuideModels::import_model(path, true);
  // The figure must already be in a tree, since `dress` loads the package shaders through it.
  // Until `add_child` the local pointer owns the model, so each early return frees it and leaves
  // the figure empty.
  if (!model || !tree()) return false;
  Skeleton3D* skeleton = model->find_descendant_of_type<Skeleton3D>();
  if (!skeleton || skeleton->bone_count() < 1 || skeleton->bone_count() > MAX_BONES) return false;
  AnimationPlayer* player = model->find_descendant_of_type<AnimationPlayer>();
  if (!player) return false;
  for (const char* clip : {"standing_idle", "talking_01", "talking_04"})
    if (!player->has_animation(clip)) return false;
  if (skeleton->find_bone("Head") < 0) return false;

  model->walk_descendants([this](Node* n) {
    if (auto* mesh = dynamic_cast<MeshInstance*>(n)) pieces_.push_back(mesh);
    return true;
  });
  model->set_scale(Vec3(MODEL_SCALE));
  // Moving the pointer does not move the nodes, so the skeleton, player and mesh pointers found
  // above stay valid.
  model_ = add_child(std::move(model));
  rig = skeleton;
  player_ = player;
  player_->set_callback_mode(AnimationCallbackMode::Manual);
  for (const char* clip : {"standing_idle", "talking_01", "talking_04"})
    player_->animation(clip)->set_loop_mode(LoopMode::Linear);
  // This needs `rig` and `player_`, so it follows their assignment. Its failure does not fail the
  // build; the figure just cannot sit.
  has_seated_clips = load_seated_library(seated_library_path);
  find_bones();
  // Both ways of building go through `Pending`, so an immediate build and a delayed one run the
  // same code.
  pending_ = Pending{track, face};
  if (!weave_later) finish_build();
  return true;
}

void WaterfallFigure::finish_build() {
  if (!pending_) return;
  // The pending data is taken out and cleared first, so a repeated call returns at the test above
  // instead of weaving a second loom.
  const Pending p = std::move(*pending_);
  pending_.reset();
  loom = make_child<GlyphLoom>();
  // The loom comes before the dress because `dress` also hands the glyph sheet to the loom's ink.
  loom->weave(*rig, pieces_);
  dress(p.face);
  if (std::optional<ArkitTrack> t = ArkitTrack::load(p.track)) default_track_ = std::move(t);
  track_ = default_track_;
}

// Every return of false comes before the gesture members and the seat height are written, so a
// failed load leaves their defaults.
bool WaterfallFigure::load_seated_library(const std::string& path) {
  if (path.empty() || !fs::exists(path)) return false;
  std::optional<std::string> bytes = fs::read_file(path);
  if (!bytes) return false;
  GltfImportOptions options;
  options.drop_images = true;
  options.bake_fps = GuideModels::BAKE_FPS;
  options.remove_constant_tracks = true;
  ModelAsset asset;
  if (import_gltf(*bytes, asset, nullptr, options) != Error::Ok || !asset.animations) return false;
  const std::shared_ptr<Animation> idle = asset.animations->animation(SEATED_IDLE);
  const std::shared_ptr<Animation> talk = asset.animations->animation(SEATED_TALK);
  if (!idle || !talk) return false;
  if (player_->add_animation_library("seated", asset.animations) != Error::Ok) return false;
  idle->set_loop_mode(LoopMode::Linear);
  gesture_clip_ = talk;
  left_hand_ = rig->find_bone("LeftHand");
  left_forearm_ = rig->find_bone("LeftForeArm");
  left_index3_ = rig->find_bone("LeftHandIndex3");
  // Only rotation tracks of left-arm bones that exist in this rig are noted, by bone index; the
  // clip's other tracks stay out of the gesture.
  for (int k = 0; k < talk->track_count(); ++k) {
    if (talk->track_type(k) != TrackType::Rotation3D) continue;
    const std::string& bone = talk->track_subname(k);
    const int index = rig->find_bone(bone);
    if (index >= 0 && is_gesture_bone(bone)) gesture_tracks_[index] = k;
  }
  const Record* contact = rec::find(asset.extras, "seat_contact_y");
  const double y = contact && rec::is_number(*contact) ? rec::to_double(*contact) : DEFAULT_SEAT_CONTACT_Y;
  // The file's height is in unscaled model units while the model is drawn scaled; the default
  // gives 0.44 * 0.878 = 0.386 m.
  seat_contact_y = float(y) * MODEL_SCALE;
  return true;
}

// "Head" was checked by `build`, so its rest pose can be read directly. The other bones may be
// missing and are then -1, except the feet, which are listed only when found.
void WaterfallFigure::find_bones() {
  _head = rig->find_bone("Head");
  head_rest_ = rig->bone_global_rest(_head);
  spine_ = rig->find_bone("Spine");
  spine1_ = rig->find_bone("Spine1");
  spine2_ = rig->find_bone("Spine2");
  neck_ = rig->find_bone("Neck");
  wind_arm_ = rig->find_bone("RightArm");
  eyes_ = {rig->find_bone("LeftEye"), rig->find_bone("RightEye")};
  feet.clear();
  for (const char* foot : {"LeftFoot", "RightFoot"})
    if (const int b = rig->find_bone(foot); b >= 0) feet.push_back(b);
}

void WaterfallFigure::dress(const std::shared_ptr<ShaderMaterial>& face) {
  const std::shared_ptr<Shader> core = face && face->shader() ? face->shader() : Geometry::package_shader(*tree(), CORE_SHADER);
  const std::shared_ptr<Shader> lids = Geometry::package_shader(*tree(), LID_SHADER);
  // The sheet comes from the face material, else from the package. If neither has one, the uniform
  // is left unset everywhere.
  ShaderValue sheet = face ? face->get_parameter("glyph_sheet") : ShaderValue();
  if (std::holds_alternative<std::monostate>(sheet))
    if (std::shared_ptr<Texture2D> t = Geometry::package_texture(*tree(), GLYPH_SHEET)) sheet = std::shared_ptr<Texture>(t);
  if (loom->ink() && !std::holds_alternative<std::monostate>(sheet)) Geometry::set_uniform(*loom->ink(), "glyph_sheet", sheet);
  for (MeshInstance* piece : pieces_) {
    // Hidden pieces get no material and so take no part in the per-frame uniforms.
    if (is_shades(piece->name())) {
      piece->hide();
      continue;
    }
    const PartRule rule = part_of(piece->name());
    std::shared_ptr<ShaderMaterial> m =
        rule.shading == Shading::Face && face ? face : Geometry::material(rule.shading == Shading::Lids ? lids : core);
    m->set_render_priority(rule.priority);
    if (!std::holds_alternative<std::monostate>(sheet)) Geometry::set_uniform(*m, "glyph_sheet", sheet);
    Geometry::set_uniform(*m, "part", std::int32_t(rule.part));
    const std::shared_ptr<Mesh>& mesh = piece->mesh();
    // The override set below replaces the imported material when drawing, so its colour and normal
    // textures are first carried over to the new one.
    if (auto imported = std::dynamic_pointer_cast<StandardMaterial>(mesh ? mesh->surface_material(0) : nullptr)) {
      if (imported->albedo_texture) Geometry::set_uniform(*m, "pigment", imported->albedo_texture);
      if (imported->normal_texture) Geometry::set_uniform(*m, "relief", imported->normal_texture);
    }
    if (piece->name() == "avaturn_look_0" && piece->blend_shape_count() == 0) dress_cloth(*piece);
    piece->set_material_override(m);
    piece->set_extra_cull_margin(CULL_MARGIN);
    piece->set_cast_shadow(ShadowCasting::Off);
    // Pieces can share a material, and listing it once means `set_uniforms` writes it once a
    // frame.
    if (std::find(materials_.begin(), materials_.end(), m) == materials_.end()) materials_.push_back(m);
    if (piece->blend_shape_count() > 0) {
      faces_.push_back(piece);
      // The names are gathered over all pieces with blend shapes, each name kept once in the order
      // first met.
      for (const std::string& name : piece->mesh()->blend_shape_names())
        if (std::find(face_shape_names_.begin(), face_shape_names_.end(), name) == face_shape_names_.end())
          face_shape_names_.push_back(name);
    }
  }
}

// Works on a copy of the arrays and swaps in a new mesh only if that could be made; otherwise the
// outfit keeps its old mesh. An outfit without exactly one surface is left alone.
void WaterfallFigure::dress_cloth(MeshInstance& outfit) {
  const std::shared_ptr<Mesh>& mesh = outfit.mesh();
  if (!mesh || mesh->surface_count() != 1) return;
  const Surface& s = *mesh->surface(0);
  SurfaceArrays arrays = s.arrays;
  arrays.uv2s.resize(arrays.positions.size());
  for (std::size_t i = 0; i < arrays.positions.size(); ++i) arrays.uv2s[i] = cloth_uv(arrays.positions[i]);
  auto rebuilt = std::make_shared<Mesh>();
  if (rebuilt->try_add_surface(PrimitiveType::Triangles, std::move(arrays), s.material, s.name) == Error::Ok)
    outfit.set_mesh(rebuilt);
}

void WaterfallFigure::set_seated(bool enable) {
  seated = enable && has_seated_clips;
  // Lowering the model by the contact height brings the seat contact to the figure's origin, which
  // sits on the seat top.
  if (model_) model_->set_position(Vec3(0.0f, seated ? -seat_contact_y : 0.0f, 0.0f));
  clip_.clear();
  pose_time_ = -1.0;
  live_time_ = -1.0;
}

void WaterfallFigure::set_arkit_track(const std::optional<ArkitTrack>& track) {
  track_ = track ? track : default_track_;
}

void WaterfallFigure::begin_gesture(bool giving) {
  gesture_giving_ = giving;
  // A gesture that is still visible carries on from its present clip time, as a restart would make
  // the arm jump.
  if (gesture_mix_ < 0.01) gesture_time_ = 0.0;
}

void WaterfallFigure::trigger_nod(float strength) { behaviour_.trigger_nod(strength); }

void WaterfallFigure::glance_toward(const Vec3& world_point, double duration) {
  behaviour_.glance_toward(world_point, duration);
}

// Clears only the state of a performance: the built model, the dress and the seated choice stay.
// The loom is tested because it does not exist while a build is pending.
void WaterfallFigure::reset() {
  melt = 0.0f;
  grounding = 0.0f;
  pose_time_ = -1.0;
  live_time_ = -1.0;
  clip_.clear();
  gust_start_ = -1.0;
  gust_yaw_ = 0.0;
  gesture_mix_ = gesture_time_ = 0.0;
  gesture_giving_ = false;
  track_ = default_track_;
  behaviour_.reset();
  if (loom) loom->reset();
}

Vec3 WaterfallFigure::stream_origin() const {
  if (seated && rig && left_index3_ >= 0) return rig->global_transform() * rig->bone_global_pose(left_index3_).origin;
  return to_global(Vec3(0.0f, 0.82f, 0.12f));
}

Transform3D WaterfallFigure::world_to_stance() const {
  Transform3D stance = global_transform();
  // The up axis is normalized so that the drop is in metres whatever the figure's scale; with the
  // default seat it is 0.386 + 0.4 = 0.786 m.
  if (seated) stance.origin -= normalized(stance.basis[1]) * (seat_contact_y + 0.4f);
  return stance.affine_inverse();
}

void WaterfallFigure::tick(double t, double sample_time, const Camera* camera, float travel, const Vec3& destination,
                           float fallback, bool is_speaking, bool live_mode) {
  if (!rig) return;
  restore_live_poses();
  // The first step has no earlier time and counts as 0.016 s. Later ones are held to 0.001..0.1 s,
  // so a stall of 2 s moves the face on by only 0.1 s.
  const double face_dt = live_time_ >= 0.0 ? std::clamp(t - live_time_, 0.001, 0.1) : 0.016;
  advance_gust(t);
  if (live_mode)
    live_step(t, is_speaking, camera);
  else
    fixed_step(t, camera);
  face_step(t, sample_time, camera, fallback, live_mode, face_dt);
  set_uniforms(t, travel);
  if (loom) loom->tick(t, voice_, travel, destination);
}

void WaterfallFigure::set_uniforms(double t, float travel) {
  // The dissolve begins at travel 0.04 and is complete at 0.89; travel 0.465 gives 0.5.
  const float dissolve = std::clamp((travel - 0.04f) / 0.85f, 0.0f, 1.0f);
  const float handoff = seated ? travel : 0.0f;
  // Reaches 1 at t = 22/24, about 0.92 s.
  const float gathered = std::clamp(float(t) * 24.0f / 22.0f, 0.0f, 1.0f);
  const Basis basis = global_basis();
  const Vec3 key = normalized(basis * kKeyLight);
  const Transform3D to_stance = world_to_stance();
  // Takes a world point into the head bone's present frame and from there to where it lies in the
  // rest pose, so a shader can keep a pattern fixed to the head as it turns.
  const Transform3D rest_head = head_rest_ * (rig->global_transform() * rig->bone_global_pose(_head)).affine_inverse();
  for (const auto& m : materials_) {
    Geometry::set_uniform(*m, "key_world", key);
    Geometry::set_uniform(*m, "world_to_stance", to_stance);
    Geometry::set_uniform(*m, "world_to_rest_head", rest_head);
    Geometry::set_uniform(*m, "effect_time", float(t));
    Geometry::set_uniform(*m, "dissolve", dissolve);
    Geometry::set_uniform(*m, "handoff", handoff);
    Geometry::set_uniform(*m, "gathered", gathered);
    Geometry::set_uniform(*m, "melt", melt);
  }
  // Contact fades in while `gathered` goes from 0.55 to 0.96, about 0.50 s to 0.88 s on the clock,
  // and fades out as the larger of melt and travel goes from 0.18 to 0.6.
  grounding = float(smoothstep(0.55, 0.96, gathered) * (1.0 - smoothstep(0.18, 0.6, std::max(melt, travel))));
  if (!loom || !loom->ink()) return;
  ShaderMaterial& ink = *loom->ink();
  Transform3D ground = global_transform();
  // The ground drop uses 0.05 m, not the 0.4 m of the stance frame, so the two origins differ when
  // seated.
  if (seated) ground.origin -= normalized(ground.basis[1]) * (seat_contact_y + 0.05f);
  Geometry::set_uniform(ink, "key_world", key);
  Geometry::set_uniform(ink, "world_to_stance", to_stance);
  // Minus x is the figure's own right, which is the left of a viewer facing it.
  Geometry::set_uniform(ink, "wind_left", normalized(-basis[0]));
  Geometry::set_uniform(ink, "wind_depth", normalized(basis[2]));
  Geometry::set_uniform(ink, "melt", melt);
  Geometry::set_uniform(ink, "handoff", handoff);
  Geometry::set_uniform(ink, "loom_origin", ground.origin);
  Geometry::set_uniform(ink, "gathered", gathered);
}

}  // namespace orv::shell
