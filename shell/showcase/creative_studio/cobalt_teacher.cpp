/*
 * Builds and runs a pointing statue: a node that shows an imported rigged model or, failing that,
 * a figure of primitive shapes, with three lights around it. Building tries the model paths in
 * turn, then adds the lights and runs one tick with zero delta, which needs those lights.
 * Materials come from a cache keyed by a few surface traits, and the tick goes through the same
 * cache to hand the shaders their changing values. Each tick turns the voice into a breath level,
 * eases the awake level toward it, poses the rig and face with both, and sets the uniforms last,
 * since they read positions moved earlier in the tick.
 */
#include "shell/showcase/creative_studio/cobalt_teacher.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/math/scalar.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/texture.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/guide_models.h"
#include "shell/showcase/kit/portal_gate.h"

namespace orv::shell {
namespace {

// Each name serves twice: as the file suffix, as in "_ao.png", and with "_tex" added as the shader
// parameter that receives the texture.
const char* const MAP_CHANNELS[] = {"normal", "ao", "thickness", "masks"};

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The surface's label: its own material's name, else its name in the mesh.
std::string label_of(const MeshInstance& piece, int surface) {
  const std::shared_ptr<Material> own = piece.mesh()->surface_material(surface);
  if (own && !own->resource_name().empty()) return own->resource_name();
  const Surface* s = piece.mesh()->surface(surface);
  return s ? s->name : "";
}

bool is_cooked(Node3D& model) {
  bool cooked = false;
  model.walk_descendants([&](Node* n) {
    auto* mesh = dynamic_cast<MeshInstance*>(n);
    // Testing cooked in the loop condition keeps a hit: without it the next surface's label would
    // overwrite true with false.
    for (int s = 0; mesh && mesh->mesh() && s < mesh->surface_count() && !cooked; ++s) {
      const std::string low = text::lower_ascii(label_of(*mesh, s));
      cooked = contains(low, "alabasterstone") || contains(low, "alabasterhair") || contains(low, "gossamersilk");
    }
    return !cooked;
  });
  return cooked;
}

// The parent takes ownership of the light; the returned pointer is borrowed and lasts as long as
// the parent keeps the child.
Light* light(Node3D& parent, Light::Kind kind, const char* name, const Vec3& at, Color color, float energy, float range,
             float attenuation) {
  auto* l = parent.add_child(std::make_unique<Light>(kind, name));
  l->set_position(at);
  l->color = color;
  l->energy = energy;
  l->range = range;
  l->attenuation = attenuation;
  l->set_cull_mask(CobaltTeacher::STUDIO_LAYER);
  l->volumetric_fog_energy = 0.0f;
  return l;
}

}  // namespace

// ---- Build ----------------------------------------------------------------------

void CobaltTeacher::build(PortalGate* gate, Node3D* cell, SoundPlayer3D* voice, const Vec3& target) {
  // Set before any model is tried, because materials register with the gate as they are made.
  // Gate, cell and voice may each be null; the uses below test them.
  gate_ = ref(gate);
  cell_ = ref(cell);
  voice_ = ref(voice);
  fingertip = make_child<Node3D>("RightIndexTip");
  // The path from the environment goes first, so it wins over the paths the guide models offer.
  // When unset it is an empty string, which the loop skips.
  std::vector<std::string> candidates{std::string(text::trim(tree()->os().env_or("ORVANE_ALABASTER_MODEL", "")))};
  for (std::string& p : GuideModels::model_paths(*tree())) candidates.push_back(std::move(p));
  bool loaded = false;
  for (const std::string& path : candidates) {
    if (path.empty() || !fs::exists(path)) continue;
    if ((loaded = load_model(path, target))) break;
  }
  if (!loaded) build_stone_figure(target);
  add_lights();
  (void)face_.load_arkit_track(tree()->paths().package(ARKIT_TRACK_PATH));
  tick_material(0.0, target);
}

// Returns false with the candidate freed and actor and pose_ untouched, so build can go on to the
// next path. The model must be a child of the teacher before it is measured, since fitting works
// with global transforms.
bool CobaltTeacher::load_model(const std::string& path, const Vec3& target) {
  std::unique_ptr<Node3D> imported = GuideModels::import_model(path);
  if (!imported) return false;
  Node3D* model = add_child(std::move(imported));
  bool has_mesh = false;
  model->walk_descendants([&](Node* n) {
    has_mesh = has_mesh || dynamic_cast<MeshInstance*>(n);
    return !has_mesh;
  });
  Skeleton3D* rig = model->find_descendant_of_type<Skeleton3D>();
  TeacherPose pose(rig, nullptr);
  // fit_model stands last in the chain because it rescales the model; it runs only for one that
  // has a mesh, a skeleton, a head bone and the right index fingertip bone.
  if (!has_mesh || !rig || pose.bone("Head") < 0 || pose.bone("RightHandIndex4") < 0 || !fit_model(*model)) {
    model->free_now();
    return false;
  }
  actor = model;
  pose_ = pose;
  // The maps must be in place before bind_materials runs, because a material's key and parameters
  // depend on whether baked_maps_ is filled.
  load_baked_maps(path, *model);
  face_.clear_shapes();
  // A rig with this bone counts as legacy: its vertex colours are taken as masks on every surface,
  // whatever the label says.
  const bool legacy = rig->find_bone("spine04") >= 0;
  model->walk_descendants([&](Node* n) {
    if (auto* mesh = dynamic_cast<MeshInstance*>(n); mesh && mesh->mesh()) {
      bind_materials(*mesh, legacy);
      // Bones can carry vertices outside the mesh's own bounds, so the margin keeps a reaching arm
      // from vanishing when those bounds leave the view.
      mesh->set_extra_cull_margin(HEIGHT);
      face_.register_face_shapes(*mesh);
    }
    return true;
  });
  face_.sync_xr_face_modifiers(TeacherFace::has_live_xr_face(*tree()), *this);
  take_animation(*model, target);
  return true;
}

// Scales the model to HEIGHT and stands the bottom centre of its bind-pose
// bounds on the teacher's origin; false for a model without height.
bool CobaltTeacher::fit_model(Node3D& model) {
  const Transform3D to_teacher = global_transform().affine_inverse();
  std::optional<Aabb> bounds;
  model.walk_descendants([&](Node* n) {
    auto* mesh = dynamic_cast<MeshInstance*>(n);
    if (!mesh || !mesh->mesh() || mesh->surface_count() == 0) return true;
    Transform3D place = mesh->global_transform();
    const Skeleton3D* sk = mesh->skeleton();
    // A skinned mesh is drawn where its bones put it, not where its node stands. Skeleton, bone
    // rest and bind pose multiplied together give that place; the first bind stands for the whole
    // mesh, which holds when the rest pose is the pose it was bound in.
    if (mesh->skin() && mesh->skin()->bind_count() > 0 && sk) {
      const Skin::Bind& first = *mesh->skin()->bind(0);
      const int b = first.bone >= 0 ? first.bone : sk->find_bone(first.name);
      if (b >= 0 && b < sk->bone_count()) place = sk->global_transform() * sk->bone_global_rest(b) * first.pose;
    }
    const Aabb box = mesh->mesh()->aabb().transformed(to_teacher * place);
    bounds = bounds ? bounds->merge(box) : box;
    return true;
  });
  if (!bounds || bounds->size.y <= 0.001f) return false;
  // A model 3.3 high gets a factor of 0.5. The threshold above keeps this division away from zero.
  fit_ = HEIGHT / bounds->size.y;
  const Vec3 bottom = bounds->position + Vec3(bounds->size.x * 0.5f, 0.0f, bounds->size.z * 0.5f);
  const Transform3D before = model.transform();
  model.set_scale(model.scale() * fit_);
  // The bottom point is taken back into the model's own space through the old transform, then out
  // through the scaled one. That shows where scaling has moved it, and subtracting the result puts
  // it on the origin. The old transform must therefore be saved before set_scale.
  const Vec3 moved = model.transform() * (before.affine_inverse() * bottom);
  model.set_position(model.position() - moved);
  return true;
}

void CobaltTeacher::load_baked_maps(const std::string& path, Node3D& model) {
  baked_maps_.clear();
  if (!is_cooked(model)) return;
  std::string stem = path;
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > stem.rfind('/')) stem.resize(dot);
  // Filled locally and moved into the member only after the last channel, so a failure on the
  // third leaves baked_maps_ empty instead of half filled.
  std::map<std::string, std::shared_ptr<Texture2D>, std::less<>> maps;
  for (const char* channel : MAP_CHANNELS) {
    Image image;
    if (Image::load(stem + "_" + channel + ".png", image) != Error::Ok) return;  // all four or none
    // Plain averaging shortens normal vectors from level to level, so the normal map needs its own
    // mipmap routine.
    const Error mips = std::string(channel) == "normal" ? image.generate_normal_map_mipmaps() : image.generate_mipmaps();
    if (mips != Error::Ok) return;
    maps[std::string(channel) + "_tex"] = Texture2D::from_image(std::move(image));
  }
  baked_maps_ = std::move(maps);
}

// Expects a lower-case label. Hair is tested first, so a label holding both "hair" and "silk"
// becomes Hair; one that matches nothing becomes Stone.
CobaltTeacher::Dress CobaltTeacher::dress_for(const std::string& low) {
  if (contains(low, "hair")) return Dress::Hair;
  if (contains(low, "silk") || contains(low, "gown") || contains(low, "peplos")) return Dress::Silk;
  return Dress::Stone;
}

// Needs a piece with a mesh, which load_model checks. The materials go on as overrides, so the
// mesh keeps its own materials and their names can still be read as labels.
void CobaltTeacher::bind_materials(MeshInstance& piece, bool legacy_masks) {
  for (int s = 0; s < piece.surface_count(); ++s) {
    const std::string low = text::lower_ascii(label_of(piece, s));
    MaterialKey key;
    key.dress = dress_for(low);
    const bool head = contains(low, "alabasterface") || contains(low, "alabastermouth");
    key.mouth_interior = key.dress == Dress::Stone && contains(low, "alabastermouth") ? 1 : 0;
    const Surface* surface = piece.mesh()->surface(s);
    const bool colours = surface && !surface->arrays.colors.empty();
    // Masks live in the vertex colours, so a surface without colours never uses them.
    // "AlabasterMouth" with colours and loaded maps gives Stone, masks on, baked off and
    // mouth_interior 1, because face and mouth are kept off the baked maps.
    key.masks = colours && (legacy_masks || key.dress != Dress::Stone || contains(low, "alabasterstone") || head);
    key.baked = !baked_maps_.empty() && !head;
    piece.set_surface_override_material(s, material(key));
  }
  piece.set_cast_shadow(ShadowCasting::On);
}

// Makes a material on the first request for a key and shares it afterwards, so each is registered
// with the gate once. The key says only that maps are used, not which, so baked_maps_ must not
// change once a baked material exists.
std::shared_ptr<ShaderMaterial> CobaltTeacher::material(const MaterialKey& key) {
  if (auto it = materials_.find(key); it != materials_.end()) return it->second;
  auto& shader = shaders_[key.dress];
  // The enum value indexes SHADERS, so the order of Dress and of that array must stay the same.
  if (!shader) shader = Geometry::package_shader(*tree(), SHADERS[int(key.dress)]);
  Geometry::Parameters params{{"has_alabaster_masks", key.masks}, {"use_baked_maps", key.baked}};
  if (key.dress == Dress::Stone) params["mouth_interior"] = std::int32_t(key.mouth_interior);
  if (key.baked)
    for (const auto& [name, texture] : baked_maps_) params[name] = std::shared_ptr<Texture>(texture);
  auto m = Geometry::material(shader, params);
  m->set_resource_name(fs::file_name(SHADERS[int(key.dress)]));
  if (gate_) gate_->register_material(m);
  materials_[key] = m;
  return m;
}

// Keeps the first player that has the idle clip and switches the others off, so that they do not
// write to the same bones. Needs pose_ to hold the rig already.
void CobaltTeacher::take_animation(Node3D& model, const Vec3& target) {
  AnimationPlayer* idle = nullptr;
  model.walk_descendants([&](Node* n) {
    auto* player = dynamic_cast<AnimationPlayer*>(n);
    if (!player) return true;
    if (!idle && player->has_animation("study_idle")) {
      idle = player;
      // In manual mode the clip moves only when advanced explicitly. The zero advance below
      // applies its first frame at once, before the bases are recorded.
      player->set_callback_mode(AnimationCallbackMode::Manual);
      if (auto clip = player->animation("study_idle")) clip->set_loop_mode(LoopMode::Linear);
      (void)player->play("study_idle");
      player->advance(0.0);
    } else {
      player->set_active(false);
    }
    return true;
  });
  pose_ = TeacherPose(pose_.rig(), idle);
  if (!idle) pose_.pose_arms(*this, target);
  // Comes last so that the bones already stand in the idle's first frame or, without an idle, in
  // the pose set by pose_arms.
  pose_.record_bases();
}

// ---- Stone figure ------------------------------------------------------------------

MeshInstance* CobaltTeacher::stone_oval(Node3D& parent, Dress dress, const Vec3& at, const Vec3& radii) {
  // One sphere of radius 1 serves all ovals, so the scale set below equals the radii directly.
  if (!oval_) {
    primitives::SphereShape shape;
    shape.radius = 1.0f;
    shape.height = 2.0f;
    shape.radial_segments = 24;
    shape.rings = 12;
    oval_ = primitives::sphere(shape);
  }
  MeshInstance* m = Geometry::mesh(parent, oval_, material(MaterialKey{dress, false, false, 0}), at);
  m->set_scale(radii);
  return m;
}

// Start and end must differ, because the direction comes from normalizing the span between them.
void CobaltTeacher::stone_arm(const Vec3& start, const Vec3& end, float radius) {
  const Vec3 span = end - start;
  const Basis turn = Basis::from_quat(Quat::shortest_arc(Vec3(0, 1, 0), normalized(span)));
  MeshInstance* m = stone_oval(*actor, Dress::Stone, (start + end) * 0.5f, Vec3(1.0f));
  // Half the length would be 0.5; 0.67 makes the oval overshoot, so that neighbouring limbs
  // overlap where their ends taper. A forearm of 0.29 reaches about 0.049 past each end. The scale
  // applies first, along y, and the turn then lays y on the span.
  m->set_basis(turn * Basis::from_scale(Vec3(radius, 0.67f * length(span), radius)));
}

void CobaltTeacher::build_stone_figure(const Vec3& target) {
  stone_ = true;
  actor = make_child<Node3D>("StoneFigure");
  primitives::CylinderShape gown;
  gown.height = 1.32f;
  gown.top_radius = 0.153f;
  gown.bottom_radius = 0.18f;
  Geometry::mesh(*actor, primitives::cylinder(gown), material(MaterialKey{Dress::Silk, false, false, 0}),
                 Vec3(0.0f, 0.66f, 0.0f));
  stone_oval(*actor, Dress::Stone, Vec3(0.0f, 1.34f, 0.0f), Vec3(0.053f, 0.1f, 0.052f));
  stone_oval(*actor, Dress::Stone, Vec3(0.0f, 1.505f, 0.01f), Vec3(0.084f, 0.14f, 0.088f));
  stone_oval(*actor, Dress::Hair, Vec3(0.0f, 1.544f, -0.058f), Vec3(0.091f, 0.104f, 0.063f));
  // This arm is aimed once, here: the tick moves the fingertip only when there is a rig. The tip
  // lies 0.29 + 0.075 = 0.365 from the elbow, on the line to the target. Fingertip and figure
  // share coordinates because the figure stands untransformed on the teacher's origin.
  const Vec3 elbow(-0.22f, 1.02f, 0.11f);
  const Vec3 d = normalized(to_local(target) - elbow);
  const Vec3 palm = elbow + d * 0.29f;
  fingertip->set_position(palm + d * 0.075f);
  stone_arm(Vec3(-0.129f, 1.28f, 0.0f), elbow, 0.049f);
  stone_arm(elbow, palm, 0.034f);
  stone_arm(palm, fingertip->position(), 0.022f);
  stone_arm(Vec3(0.129f, 1.28f, 0.0f), Vec3(0.18f, 1.02f, 0.0f), 0.049f);
  stone_arm(Vec3(0.18f, 1.02f, 0.0f), Vec3(0.16f, 0.78f, 0.06f), 0.033f);
}

// ---- Lights ------------------------------------------------------------------------

void CobaltTeacher::add_lights() {
  back_light_ = light(*this, Light::Kind::Spot, "MuseBackCandle", Vec3(-0.2f, 1.34f, -0.36f),
                      Color::from_rgba8(0xff, 0xba, 0x52), BACK_ENERGY, 1.05f, 1.65f);
  // Replaces the whole transform, so the position is given again. The spot stands behind the neck
  // and shines forward through it.
  back_light_->set_transform(Transform3D::looking_at_from(Vec3(-0.2f, 1.34f, -0.36f), Vec3(0.02f, 1.33f, 0.12f)));
  back_light_->spot_angle = 26.0f;
  back_light_->spot_angle_attenuation = 1.85f;
  Light* key = light(*this, Light::Kind::Omni, "MuseDeskWarmKey", Vec3(0.9f, 1.66f, 0.04f),
                     Color::from_rgba8(0xff, 0xe8, 0xc8), 0.13f, 1.5f, 2.0f);
  key->shadow_enabled = true;
  key->shadow_bias = 0.025f;
  key->size = 0.22f;
  cell_light_ = light(*this, Light::Kind::Omni, "CellCyanBounce", Vec3(0.0f), Color::from_rgba8(0x1c, 0xee, 0xff),
                      0.72f, 0.8f, 2.25f);
  cell_light_->shadow_bias = 0.025f;
  cell_light_->size = 0.0f;
  // Without a cell the light stays at the teacher's origin, and set_uniforms then reports that
  // point as the cell's position.
  if (cell_) cell_light_->set_global_position(cell_->global_position());
}

// ---- Voice and tick -------------------------------------------------------------------

float CobaltTeacher::vocal_breath(double at) {
  // The envelope rises from 0 at 0.025 s to 1 at 0.13 s, where the result is about 0.88. From then
  // on the level never drops below 0.18, well over the 0.02 that tick_material takes as awake, so
  // gaps between pulses do not let the statue settle.
  if (at < 0.0) return 0.0f;
  return float(smoothstep(0.025, 0.13, at) *
               (0.18 + 0.82 * std::pow(std::abs(std::sin(14.0 * at) * std::cos(3.1 * at)), 1.35)));
}

void CobaltTeacher::prepare_microscope_lesson() {
  // Without a voice player nothing changes, and the face track loaded by build stays in use.
  if (!voice_) return;
  std::shared_ptr<AudioClip> clip;
  if (AudioClip::load(tree()->paths().package(LESSON_CLIP), clip) == Error::Ok) voice_->set_stream(clip);
  if (voice_->stream()) (void)face_.load_arkit_track(tree()->paths().package(LESSON_TRACK));
}

void CobaltTeacher::tick_material(double delta, const Vec3& target, float voice_level) {
  // While hidden, time_ and the awake level stand still, so the statue resumes where it left off.
  if (!is_visible_in_tree()) return;
  time_ += delta;
  // A candle flicker of 3 % about the base energy: 1.1155 to 1.1845.
  back_light_->energy = BACK_ENERGY * float(1.0 + 0.03 * std::sin(5.7 * time_) * std::cos(3.1 * time_));
  if (cell_) cell_light_->set_global_position(cell_->global_position());
  const bool playing = voice_ && voice_->is_playing();
  // A position of -1 tells the face that no clip is running.
  const double playback = playing ? voice_->playback_position() : -1.0;
  const float breath = voice_level >= 0.0f ? voice_level : (playing ? vocal_breath(playback) : 0.0f);
  const bool awake = breath > 0.02f || face_.override_active();
  // About 0.6 s to wake, 1.1 s to settle.
  speech_awake_ = move_toward(speech_awake_, awake ? 1.0 : 0.0, delta * (awake ? 1.65 : 0.9));
  if (pose_.rig()) {
    pose_.update(*this, delta, target, speech_awake_, time_);
    // Must precede set_uniforms, which reads the fingertip's position for the stone shader.
    fingertip->set_global_position(pose_.tip_world());
  }
  face_.update(breath, playback, speech_awake_, time_, *this);
  set_uniforms(breath);
}

// Runs over the material cache, so surfaces that share a material are served once. Stone gets the
// two world points, silk the transform into the teacher's frame, and hair is skipped.
void CobaltTeacher::set_uniforms(float breath) {
  const Vec3 cell = cell_light_->global_position();
  const Vec3 tip = fingertip->global_position();
  const Transform3D world_to_muse = global_transform().affine_inverse();
  for (const auto& [key, m] : materials_) {
    if (key.dress == Dress::Stone) {
      Geometry::set_uniform(*m, "cell_world_pos", cell);
      Geometry::set_uniform(*m, "fingertip_world_pos", tip);
    } else if (key.dress == Dress::Silk) {
      Geometry::set_uniform(*m, "world_to_muse", world_to_muse);
    } else {
      continue;
    }
    Geometry::set_uniform(*m, "voice_level", breath);
    Geometry::set_uniform(*m, "effect_time", float(time_));
  }
}

}  // namespace orv::shell
