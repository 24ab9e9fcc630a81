/*
 * Carries the wearer from looking into the study's microscope to standing in the living-scale
 * world. Attaching to a room finds the scope and hangs an anchor, glass and light on its eyepiece;
 * without that anchor the approach stays Idle. From then on tick drives everything by phase_: the
 * approach turns head pose, pinches and wheel drags into alignment and focus until trigger_dive
 * accepts, then the entry runs on phase_clock_, swaps worlds in handoff and ends InCell. The
 * stages share forward_, the direction of travel, which trigger_dive sets, the plunge steers and
 * handoff turns into the new world's anchor. Scene nodes are held through Refs and tested before
 * use, since they can go away between ticks. reset stops the running pieces and returns to Idle.
 */
#include "shell/showcase/microscope_transition.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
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
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/core/foley.h"
#include "shell/core/scene_view.h"
#include "shell/showcase/creative_studio/cobalt_hands.h"
#include "shell/showcase/living_scale/bloom/return_to_study.h"
#include "shell/showcase/living_scale/flight_score.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/detail/dive_math.h"
#include "shell/showcase/living_scale/transcription/encounter.h"
#include "shell/showcase/living_scale/transcription/transcription_link.h"
#include "shell/showcase/optics/ocular_train.h"

namespace orv::shell {

using detail::finite;

namespace {

// The conservatory room link seen as a dive room: it offers every optional
// operation.
class LinkedRoom final : public DiveRoom {
 public:
  // Both arguments are the same room object seen through two types, so a live node_ also vouches
  // for link_.
  LinkedRoom(Node3D& node, ConservatoryRoomLink& link) : node_(&node), link_(&link) {}
  Node3D* get_microscope_node() const override {
    Node3D* node = node_.get();
    return node ? dynamic_cast<Node3D*>(node->find_descendant("Microscope")) : nullptr;
  }
  // Once the room node is gone the offer turns false, so callers that ask first skip the
  // operation.
  bool offers_audio_gain() const override { return node_.get() != nullptr; }
  void set_audio_gain(float gain) override {
    if (node_.get()) link_->set_audio_gain(gain);
  }
  bool offers_audio_active() const override { return node_.get() != nullptr; }
  void set_audio_active(bool on) override {
    if (node_.get()) link_->set_audio_active(on);
  }
  bool offers_warmup_shield() const override { return node_.get() != nullptr; }
  // Gives null when the room is gone, so a caller has to test the result even after an earlier
  // offer.
  std::unique_ptr<Node3D> warmup_shield(std::uint32_t layer) const override {
    return node_.get() ? link_->warmup_shield(layer) : nullptr;
  }

 private:
  Ref<Node3D> node_;
  // A plain pointer that does not notice the room being freed; each use has to check node_ first.
  ConservatoryRoomLink* link_;
};

// A zero, NaN or infinite length fails the test and yields the fallback, so callers get a usable
// direction even when two points coincide.
Vec3 normalized_or(const Vec3& v, const Vec3& fallback) {
  const float n = glm::length(v);
  return n > 1e-8f && std::isfinite(n) ? v / n : fallback;
}

// Spherical interpolation between two unit directions.
Vec3 slerp_direction(const Vec3& from, const Vec3& to, float t) {
  // Rounding can push the dot product of two unit vectors just past 1, where acos would return
  // NaN.
  const float c = std::clamp(glm::dot(from, to), -1.0f, 1.0f);
  const float angle = std::acos(c);
  // Nearly equal directions would divide by a sine close to zero below; the target is close enough
  // to return as it is.
  if (angle < 1e-5f) return to;
  const float s = std::sin(angle);
  // Opposite directions also have a sine near zero and no single arc between them, so the start is
  // kept. For a right angle and t = 0.5 both weights are 0.707, which gives the diagonal.
  if (s < 1e-5f) return from;
  return normalized_or(from * (std::sin((1 - t) * angle) / s) + to * (std::sin(t * angle) / s), from);
}

// Brings an angle into -pi..pi by whole turns. The caller passes the difference of two atan2
// angles, which is at most one turn either way, so one step is enough.
float wrap_pi(float a) {
  while (a > kPiF) a -= kTauF;
  while (a < -kPiF) a += kTauF;
  return a;
}

}  // namespace

namespace {

// The flight's own interlude seen through the narrow link: the interlude
// moves itself under the world's atomic root when built.
class EncounterLink final : public TranscriptionLink {
 public:
  EncounterLink() : TranscriptionLink("TranscriptionHost") {}
  void build(LivingScaleWorld& world) override {
    // The interlude starts as a child here but leaves for the world's root during build, so it is
    // followed through a Ref afterwards. If the world takes it down, the two frame calls below do
    // nothing and leave the pose as it came.
    TranscriptionInterlude* interlude = add_child(std::make_unique<TranscriptionInterlude>());
    interlude_ = interlude;
    interlude->build(world);
  }
  void frame_pose(double frame, LivingJourney::Sample& pose) override {
    if (TranscriptionInterlude* interlude = interlude_.get()) interlude->frame_pose(frame, pose);
  }
  void present(double frame, const LivingJourney::Sample& pose) override {
    if (TranscriptionInterlude* interlude = interlude_.get()) interlude->present(frame, pose);
  }

 private:
  Ref<TranscriptionInterlude> interlude_;
};

}  // namespace

MicroscopeTransition::MicroscopeTransition() : Node3D("MicroscopeTransition") {
  // Both hooks are plain members filled with defaults, so they can be replaced after construction
  // and before they are first called. The result of the world's apply_frame is dropped on purpose.
  apply_frame = [](LivingScaleWorld& world, const FlightFrameCall& call) {
    (void)world.apply_frame(call.public_frame, call.head_offset, call.elapsed_after_arrival, call.thermal_time,
                            call.pose);
  };
  transcription_maker = [] { return std::make_unique<EncounterLink>(); };
}

MicroscopeTransition::~MicroscopeTransition() = default;

void MicroscopeTransition::_enter_tree() {
  set_name("MicroscopeTransition");
  ad_ending_ = tree()->os().has_feature("pcvr_ad");
  // The player is made once: on a second entry into the tree the Ref still finds it. With the
  // pcvr_ad feature there is none, and play_swell then returns without a sound.
  if (!ad_ending_ && !swell_player_.get()) {
    auto player = std::make_unique<SoundPlayer>("OpticalSwellAudio");
    player->set_volume_db(-6.0f);
    swell_player_ = add_child(std::move(player));
  }
}

void MicroscopeTransition::_exit_tree() {
  // queue_free defers the deletion, so the Ref is cleared at once to keep later code from using a
  // quad that is on its way out.
  if (MeshInstance* quad = vignette_mesh_.get()) quad->queue_free();
  vignette_mesh_ = nullptr;
  vignette_mat_.reset();
  if (OcularTrain* train = train_.get()) train->finish();
  set_return_rain(false);
  if (FlightScore* score = score_.get()) score->silence();
  // The swell player is stopped but stays a child, which is what lets _enter_tree skip making
  // another.
  if (SoundPlayer* swell = swell_player_.get()) swell->stop();
}

// ---- Opening picture ----------------------------------------------------------------------------

std::shared_ptr<Texture2D> MicroscopeTransition::opening_texture(SceneTree& tree) {
  // One picture for the whole class; a failed read is not cached, so the
  // next use tries again.
  static std::shared_ptr<Texture2D> kept;
  // The picture is kept together with the package folder it came from; a tree with a different
  // folder reads its own and replaces it.
  static std::string kept_root;
  const std::string root = tree.paths().package_dir();
  if (kept && kept_root == root) return kept;
  std::string bytes;
  if (fs::read_file(tree.paths().package(OPENING), bytes) != Error::Ok) return nullptr;
  Image image;
  // A picture that decodes to zero width counts as a failed read. Callers must accept null, and
  // they then simply leave the texture out.
  if (Image::decode_rgba8(bytes, image) != Error::Ok || image.width() == 0) return nullptr;
  if (!image.has_mipmaps()) (void)image.generate_mipmaps();
  kept = Texture2D::from_image(std::move(image));
  kept_root = root;
  return kept;
}

// ---- Attaching --------------------------------------------------------------------------------------

bool MicroscopeTransition::attach_conservatory(Node3D& room) {
  // A room that is itself a DiveRoom is used directly, ahead of its link. A link alone is wrapped
  // in a LinkedRoom that room_view_ owns, because room_ is a plain pointer and needs the wrapper
  // to outlive it. A room with neither goes through attach_room with null, which still clears the
  // previous attachment.
  auto* link = dynamic_cast<ConservatoryRoomLink*>(&room);
  if (auto* own = dynamic_cast<DiveRoom*>(&room)) return attach_room(&room, own);
  if (!link) return attach_room(&room, nullptr);
  room_view_ = std::make_unique<LinkedRoom>(room, *link);
  return attach_room(&room, room_view_.get());
}

// Drops the old attachment before looking for the new one, so a false return leaves no anchor and
// the approach stays Idle. Success needs a microscope with an OcularSeat; the stand, the wheels
// and the lamp are optional.
bool MicroscopeTransition::attach_room(Node3D* room_node, DiveRoom* room) {
  room_node_ = room_node;
  room_ = room;
  // Glass and light are children of the anchor and are freed with it, so their Refs and the
  // material are cleared in the same go.
  if (Node3D* old = anchor_.get()) old->free_now();
  anchor_ = nullptr;
  glass_ = nullptr;
  light_ = nullptr;
  ocular_mat_.reset();
  if (!room_node || !room) return false;
  Node3D* scope = room->get_microscope_node();
  if (!scope) return false;
  auto* seat = dynamic_cast<Node3D*>(scope->find_descendant("OcularSeat"));
  if (!seat) return false;
  stand_ = dynamic_cast<Node3D*>(scope->find_child("DrawStand"));
  // The stand's height at attach time becomes the zero from which fit_to_eye measures its lift.
  rest_lift_ = stand_.get() ? stand_->position().y : 0.0f;
  const char* names[2] = {"FocusLeft", "FocusRight"};
  for (int side = 0; side < 2; ++side) {
    wheels_[side] = dynamic_cast<Node3D*>(scope->find_descendant(names[side]));
    // The resting basis is kept because tick_approach rebuilds the wheel's pose from it each time
    // instead of adding small turns, which would drift.
    wheel_rest_[side] = wheels_[side].get() ? wheels_[side]->basis() : Basis();
  }
  lamp_ = find_bench_oil_flame(*room_node);
  auto anchor = std::make_unique<Node3D>("MicroscopeEyepieceAnchor");
  // The anchor sits at the seat itself: a child at the identity.
  anchor_ = seat->add_child(std::move(anchor));
  build_invitation();
  // The train belongs to this node and not to the scope, so it is built once and survives a change
  // of room. It gets both layer bits because it goes on running after the handoff has shown the
  // new world.
  if (!train_.get()) {
    auto train = std::make_unique<OcularTrain>();
    train_ = add_child(std::move(train));
    train_->build(tree() ? opening_texture(*tree()) : nullptr, STUDIO_LAYER | LIVING_SCALE_LAYER);
  }
  return true;
}

// Needs anchor_ in place, which is why attach_room calls it after adding the anchor; the glass and
// light hang from it and follow the eyepiece.
void MicroscopeTransition::build_invitation() {
  Node3D* anchor = anchor_.get();
  if (!anchor) return;
  primitives::PlaneShape plane;
  plane.size = Vec2(2 * eyepiece_radius_m, 2 * eyepiece_radius_m);
  // The plane's side is twice the eyepiece radius, so the square just encloses the round opening.
  auto glass = std::make_unique<MeshInstance>(primitives::plane(plane), "OcularCrownGlass");
  // The plane's normal is its y axis, the anchor's optical axis.
  glass->set_position(Vec3(0.0f, -0.001f, 0.0f));
  std::shared_ptr<Shader> shader;
  const std::string root = tree() ? tree()->paths().package_dir() : std::string();
  // A failed load is logged and the material is still made, so later code has only ocular_mat_ to
  // test.
  if (Shader::load(root, GLASS_SHADER, shader) != Error::Ok || !shader || !shader->ok())
    log::warn("MicroscopeTransition: shader %s did not load", GLASS_SHADER);
  ocular_mat_ = std::make_shared<ShaderMaterial>(shader);
  ocular_mat_->set_render_priority(25);
  if (tree()) {
    if (auto field = opening_texture(*tree())) ocular_mat_->set_parameter("field", ShaderValue(field));
  }
  glass->set_material_override(ocular_mat_);
  glass->set_cast_shadow(ShadowCasting::Off);
  glass->set_gi_mode(GiMode::Disabled);
  glass->set_layers(STUDIO_LAYER);
  glass_ = anchor->add_child(std::move(glass));

  // The reach is 16 cm and the cull mask is the studio layer, which keeps this small light on the
  // eyepiece and off the living-scale layer.
  auto light = std::make_unique<Light>(Light::Kind::Omni, "OcularRimCatchLight");
  light->set_position(Vec3(0.0f, 0.014f, 0.0f));
  light->range = 0.16f;
  light->attenuation = 2.0f;
  light->specular = 0.0f;
  light->volumetric_fog_energy = 0.0f;
  light->shadow_enabled = false;
  light->set_layers(STUDIO_LAYER);
  light->set_cull_mask(STUDIO_LAYER);
  // This colour and energy hold until the first update_invitation, which sets both anew.
  light->color = Color::from_rgba8(0x74, 0xd4, 0xee);
  light->energy = 0.03f;
  light_ = anchor->add_child(std::move(light));
}

void MicroscopeTransition::update_invitation() {
  // Copies the approach's current values into the glass material. Whoever changes them by hand has
  // to call this again, as reset does.
  if (ocular_mat_) {
    ocular_mat_->set_parameter("field_visibility", field_visibility_);
    ocular_mat_->set_parameter("focus", focus_);
    ocular_mat_->set_parameter("invitation", invitation_boost_);
    // A world position makes sense only inside the tree; otherwise the shader keeps the last lamp
    // position it was given.
    if (Node3D* lamp = lamp_.get(); lamp && lamp->is_inside_tree())
      ocular_mat_->set_parameter("lamp_world", lamp->global_position());
  }
  if (Light* light = light_.get()) {
    light->color = Color::from_rgba8(0xe1, 0xbe, 0x84);
    // Energy runs from 0.009 at rest to 0.026 at a full pulse.
    light->energy = 0.009f + 0.017f * invitation_boost_;
  }
}

void MicroscopeTransition::pulse_invitation(float amount) {
  // Taking the larger value means a weak pulse cannot dim a strong one still fading. tick lowers
  // the boost by 0.45 a second, so a full pulse is gone after about 2.2 seconds.
  invitation_boost_ = std::max(invitation_boost_, std::clamp(amount, 0.0f, 1.0f));
}

Node3D* MicroscopeTransition::ocular_light() const { return light_.get(); }

std::shared_ptr<Environment> MicroscopeTransition::living_environment() const {
  LivingScaleWorld* world = world_.get();
  return world ? world->environment : nullptr;
}

LivingScaleWorld* MicroscopeTransition::living_scale() const { return world_.get(); }

// ---- Stand fit ------------------------------------------------------------------------------------

void MicroscopeTransition::fit_to_eye(const Vec3& eye_world) {
  Node3D* stand = stand_.get();
  Node3D* room = room_node_.get();
  if (!stand || !finite(eye_world)) return;
  // Heights are compared in the room's own frame, so a room that is moved or turned in the world
  // does not upset the fit.
  const Transform3D to_room = room ? room->global_transform().affine_inverse() : Transform3D();
  const float eye_height = (to_room * eye_world).y;
  // Eye heights outside 0.95 to 2.25 are ignored and the stand stays where it is.
  if (eye_height < 0.95f || eye_height > 2.25f) return;
  const Vec3 axis_room = glm::normalize(to_room.basis * get_eyepiece_world_axis());
  // The wanted eyepiece height lies one viewing distance back from the eye along the optical axis;
  // only the vertical share of that distance counts, so a tilted tube needs less.
  const float target = eye_height - axis_room.y * MicroscopeDiveLink::VIEWING_DISTANCE;
  const float eyepiece_height = (to_room * get_eyepiece_world_position()).y;
  const float stand_height = (to_room * stand->global_position()).y;
  const float rest_height = stand_height - (stand->position().y - rest_lift_);
  // The first bracket is the lift already applied, and the rest is the remaining error, so calling
  // again with the same eye settles instead of climbing. With a lift of 0.02, a target of 1.15 and
  // the eyepiece at 1.10 the new lift is 0.07; an error of 0.2 would give 0.22 and stop at 0.1.
  const float lift = std::clamp((stand_height - rest_height) + target - eyepiece_height, -0.16f, 0.1f);
  Vec3 p = stand->position();
  p.y = rest_lift_ + lift;
  stand->set_position(p);
}

// ---- Head pose ------------------------------------------------------------------------------------

bool MicroscopeTransition::xr_head_viewer() const { return dynamic_cast<XRCamera*>(viewer_.get()) != nullptr; }

// Tells whether the camera can be believed this tick. An XR camera with a primary interface needs
// a focused session and a head pose with real tracking; a plain camera, or XR without an
// interface, needs just a finite transform.
bool MicroscopeTransition::has_head_pose() const {
  Camera* camera = viewer_.get();
  if (!camera) return false;
  if (xr_head_viewer() && tree()) {
    // The gate holds for whichever runtime is primary.
    XRServer* server = XRServer::of(*tree());
    if (XRInterface* xr = server ? server->primary_interface() : nullptr) {
      // Without focus the last head pose may be stale, and acting on it could start a dive nobody
      // asked for.
      if (xr->session_state() != SessionState::Focused) return false;
      auto* head = dynamic_cast<XRPositionalTracker*>(server->tracker("head"));
      const XRPose* pose = head ? head->pose("default") : nullptr;
      if (!pose || !pose->has_tracking_data() || pose->confidence() == TrackingConfidence::None) return false;
    }
  }
  return detail::finite(camera->global_transform());
}

Transform3D MicroscopeTransition::camera_pose() const {
  Camera* camera = viewer_.get();
  return camera ? camera->global_transform() : global_transform();
}

Vec3 MicroscopeTransition::get_eyepiece_world_position() const {
  // During the plunge the position is frozen at the departure point, so movement of the scope
  // cannot shift it.
  if (phase_ == Phase::PlungingIn) return departure_;
  if (Node3D* anchor = anchor_.get()) return anchor->global_position();
  return global_position();
}

Vec3 MicroscopeTransition::get_eyepiece_world_axis() const {
  // Column 1 of the basis is the anchor's y axis, the optical axis pointing out of the lens;
  // normalising removes any scale.
  if (Node3D* anchor = anchor_.get()) return normalized_or(anchor->global_basis()[1], Vec3(0, 1, 0));
  return Vec3(0, 1, 0);
}

// ---- Tick -------------------------------------------------------------------------------------------

void MicroscopeTransition::tick(float delta, bool inside_studio, CobaltHands* hands) {
  // This clock runs in every phase and reset leaves it alone, so the thermal motion does not jump.
  thermal_time_ += delta;
  invitation_boost_ = static_cast<float>(orv::move_toward(invitation_boost_, 0.0, 0.45 * delta));
  switch (phase_) {
    case Phase::Idle:
    case Phase::Approaching:
      tick_approach(delta, inside_studio, hands);
      break;
    case Phase::PlungingIn:
    case Phase::Swapping:
    case Phase::OpeningOut:
      tick_entry(delta);
      break;
    case Phase::InCell:
      tick_in_cell(delta, hands);
      break;
  }
  // Comes after the phase step so that the vignette shows the state reached in this tick.
  refresh_vignette();
}

std::array<float, 2> MicroscopeTransition::pinch_gaps(CobaltHands* hands) const {
  // A gap of -1 means unknown, which tick_approach treats differently from an open hand: it
  // disarms the pinch.
  std::array<float, 2> gaps{-1.0f, -1.0f};
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  for (int side = 0; side < 2; ++side) {
    if (auto* hand = server ? dynamic_cast<XRHandTracker*>(server->tracker(HANDS[side])) : nullptr;
        hand && hand->has_tracking_data()) {
      // Both bits are required on both fingertips, because a joint that is valid but not tracked
      // is an estimate and could fake a pinch.
      constexpr std::uint32_t kBoth = kJointPositionValid | kJointPositionTracked;
      const XRJoint& thumb = hand->joint(HandJoint(CobaltHands::THUMB_TIP));
      const XRJoint& index = hand->joint(HandJoint(CobaltHands::INDEX_TIP));
      if (thumb.has(kBoth) && index.has(kBoth) && finite(thumb.transform.origin) && finite(index.transform.origin)) {
        gaps[side] = glm::length(thumb.transform.origin - index.transform.origin);
        continue;
      }
    }
    // The fixture hands step in for a side where tracking gave no gap. Exactly two entries are
    // required because side is used as the index.
    if (hands && hands->fixture_enabled() && hands->hands().size() == 2) {
      const auto& points = hands->hands()[side].points;
      if (static_cast<int>(points.size()) == CobaltHands::COUNT && finite(points[CobaltHands::THUMB_TIP]) &&
          finite(points[CobaltHands::INDEX_TIP]))
        gaps[side] = glm::length(points[CobaltHands::THUMB_TIP] - points[CobaltHands::INDEX_TIP]);
    }
  }
  return gaps;
}

void MicroscopeTransition::tick_approach(float delta, bool inside, CobaltHands* hands) {
  // Losing the room, the head or the anchor cancels the whole attempt. The glass and the room
  // sound are restored only if something was showing, so idle ticks cost nothing here.
  if (!inside || !has_head_pose() || !anchor_.get()) {
    phase_ = Phase::Idle;
    pinch_armed_ = {false, false};
    end_drag();
    lean_time_ = 0.0f;
    settled_distance_ = 0.0f;
    if (alignment_ > 0.0f || field_visibility_ > 0.0f) {
      alignment_ = 0.0f;
      field_visibility_ = 0.0f;
      update_invitation();
      set_room_gain(1.0f);
    }
    return;
  }
  const Transform3D cam = camera_pose();
  const Vec3 offset = cam.origin - get_eyepiece_world_position();
  const float distance = glm::length(offset);
  last_distance_m_ = distance;
  // The floor on the distance avoids a division by zero when the eye sits on the lens.
  const Vec3 from_lens = offset / std::max(distance, 0.00001f);
  // The camera looks along -z and from_lens points from lens to eye, so comparing it with +z gives
  // 1 when the wearer looks straight at the lens.
  last_gaze_dot_ = glm::dot(normalized_or(cam.basis[2], Vec3(0, 0, 1)), from_lens);
  axis_dot_ = glm::dot(get_eyepiece_world_axis(), from_lens);

  const bool aimed = last_gaze_dot_ >= LOOK_CONE && distance > FIELD_NEAR;
  // Staying lined up has its own, wider distance limit than starting, so the phase does not
  // flicker at the edge: at 0.70 m an approach under way can go on, but a new one cannot begin.
  const bool lined_up = phase_ == Phase::Approaching ? aimed && axis_dot_ >= EXIT_CONE && distance < 0.73f
                                                     : aimed && axis_dot_ >= ENTER_CONE && distance < 0.64f;
  phase_ = lined_up ? Phase::Approaching : Phase::Idle;

  const std::array<float, 2> gaps = pinch_gaps(hands);
  int fresh = -1;
  bool pinching = false;
  // A pinch is fresh for one tick, and only after that hand was seen open. Between 0.02 and 0.035
  // nothing changes: a gap going 0.05, 0.03, 0.015 arms, waits, then fires, while a hand that
  // comes into view already closed does not.
  for (int side = 0; side < 2; ++side) {
    if (gaps[side] < 0.0f) {
      pinch_armed_[side] = false;
    } else if (gaps[side] >= 0.035f) {
      pinch_armed_[side] = true;
    } else if (gaps[side] < 0.02f) {
      pinching = true;
      if (pinch_armed_[side]) fresh = side;  // the right side wins a tie
      pinch_armed_[side] = false;
    }
  }
  // The wheels get the pinch first; while adjusting is true the same pinch cannot also start a
  // dive.
  const bool adjusting = adjust_wheel(hands, fresh);

  // The factors multiply, so one bad condition darkens the view by itself. Distance alone gives 1
  // up to 0.58 m, one half at 0.705 m and 0 from 0.83 m.
  const float field = smoothstep_as_float(FIELD_CONE, 0.94f, axis_dot_) * smoothstep_as_float(0.74f, 0.92f, last_gaze_dot_) *
                      (1.0f - smoothstep_as_float(0.58f, 0.83f, distance));
  field_visibility_ = static_cast<float>(orv::move_toward(field_visibility_, field, 6.0 * delta));
  const float aligned_target = aimed ? smoothstep_as_float(EXIT_CONE, 0.999f, axis_dot_) * (1.0f - smoothstep_as_float(0.51f, 0.72f, distance)) : 0.0f;
  alignment_ = static_cast<float>(orv::move_toward(alignment_, aligned_target, 5.0 * delta));

  // Focus builds up in 1.08 seconds of looking and pauses while a wheel is turned. Beyond 1.15 m
  // it runs back, and the wheel offset returns to zero with it.
  if (field > 0.35f && !adjusting) focus_cycle_ = std::min(1.0f, focus_cycle_ + delta / 1.08f);
  if (distance > 1.15f) {
    focus_cycle_ = std::max(0.0f, focus_cycle_ - delta);
    wheel_offset_ = static_cast<float>(orv::move_toward(wheel_offset_, 0.0, delta));
  }
  const float turn = smoothstep_as_float(0.18f, 0.88f, focus_cycle_);
  // Turning a wheel either way from centre blurs the view: an offset up to 0.035 rad costs
  // nothing, and 0.85 rad removes all focus.
  focus_ = turn * (1.0f - smoothstep_as_float(0.035f, 0.85f, std::abs(wheel_offset_)));
  for (int side = 0; side < 2; ++side) {
    if (Node3D* wheel = wheels_[side].get())
      wheel->set_basis(Basis::from_axis_angle(Vec3(1, 0, 0), turn * 0.76f + wheel_offset_) * wheel_rest_[side]);
  }
  update_invitation();
  // Full alignment lowers the room sound to 0.85, a hint before the plunge fades it out.
  set_room_gain(1.0f - 0.15f * alignment_);

  const bool aligned = lined_up && alignment_ >= 0.25f;
  // Reading is a second way in for a wearer already close to a clear view, who may pinch even when
  // the line-up test fails.
  const bool reading = aimed && distance < 0.38f && field > 0.75f && field_visibility_ > 0.75f && focus_ > 0.8f;
  if (fresh >= 0 && !adjusting && (aligned || reading)) {
    (void)trigger_dive();
    return;
  }
  // settled_distance_ is forgotten only here; blurred focus or a pinch below merely restarts the
  // timer and keeps the reference distance.
  if (!aligned || adjusting) {
    settled_distance_ = 0.0f;
    lean_time_ = 0.0f;
    return;
  }
  if (!(focus_ > 0.8f) || pinching) {
    lean_time_ = 0.0f;
    return;
  }
  if (settled_distance_ <= 0.0f) settled_distance_ = distance;
  // The lean is measured from where the wearer settled: from 0.45 m the head has to come under
  // 0.35 m, from 0.60 m under 0.38 m. It must hold for more than 0.24 seconds, so a passing nod
  // does not dive.
  const bool closer = distance < std::min(0.38f, settled_distance_ - 0.1f);
  lean_time_ = closer && axis_dot_ > ENTER_CONE ? lean_time_ + delta : 0.0f;
  if (lean_time_ > 0.24f) (void)trigger_dive();
}

// ---- Focus wheels -----------------------------------------------------------------------------------

void MicroscopeTransition::end_drag() {
  // Only the grip is released; wheel_offset_ stays, so the wheel keeps the position it was left
  // in.
  dial_ = nullptr;
  drag_side_ = -1;
}

float MicroscopeTransition::wheel_angle(const Vec3& point) const {
  Node3D* dial = dial_.get();
  if (!dial) return drag_angle_;
  // The angle is taken in the parent's frame because the dial itself turns, and its own frame
  // would turn along with the hand.
  const Basis parent = dial->parent_3d() ? dial->parent_3d()->global_basis() : Basis();
  const Vec3 local = parent.inverse() * (point - dial->global_position());
  // Closer than 0.01 to the axle the angle would swing wildly, so the last one is returned and the
  // wheel stands still.
  if (local.y * local.y + local.z * local.z > 0.0001f) return std::atan2(local.z, local.y);
  return drag_angle_;
}

// Returns true while a wheel owns the pinch, including the tick in which the grip is lost, so
// letting go cannot count as a dive.
bool MicroscopeTransition::adjust_wheel(CobaltHands* hands, int fresh_side) {
  if (!hands) {
    end_drag();
    return false;
  }
  if (fresh_side >= 0) {
    if (const auto point = hands->pinch_point(fresh_side)) {
      for (auto& wheel : wheels_) {
        Node3D* w = wheel.get();
        if (!w || glm::length(w->global_position() - *point) > WHEEL_REACH) continue;
        // dial_ has to be set before wheel_angle is called, which reads it; the first wheel within
        // reach wins.
        dial_ = w;
        drag_side_ = fresh_side;
        drag_angle_ = wheel_angle(*point);
        wheel_tick_ = wheel_offset_;
        return true;
      }
    }
  }
  Node3D* dial = dial_.get();
  if (!dial || drag_side_ < 0) return false;
  const auto point = hands->pinch_point(drag_side_);
  if (!point || glm::length(*point - dial->global_position()) > WHEEL_RELEASE) {
    end_drag();
    return true;
  }
  const float angle = wheel_angle(*point);
  // Wrapping keeps the step small where atan2 jumps: from 3.1 to -3.1 rad the raw difference is
  // -6.2, the wrapped one about 0.08.
  wheel_offset_ = std::clamp(wheel_offset_ + wrap_pi(angle - drag_angle_), -WHEEL_LIMIT, WHEEL_LIMIT);
  // Clicks are spaced from the offset of the last click and not per tick, so slow turning still
  // clicks, and a wheel held at its limit falls silent.
  if (std::abs(wheel_offset_ - wheel_tick_) >= WHEEL_CLICK) {
    wheel_tick_ = wheel_offset_;
    Foley* bank = cue_bank_.get();
    if (!bank) {
      const SceneView* scene = SceneView::of(tree());
      bank = scene ? scene->foley() : nullptr;
    }
    if (bank) bank->cue("wheel");
  }
  drag_angle_ = angle;
  return true;
}

// ---- Trigger and dive ---------------------------------------------------------------------------------

bool MicroscopeTransition::trigger_dive() {
  // Relies on the order of Phase, with the dive's stages after Approaching. A repeated call
  // answers true without restarting the dive.
  if (phase_ > Phase::Approaching) return true;
  // The new world has to be ready before the phase changes; on failure the approach simply carries
  // on and may try again.
  if (!prewarm_living_scale()) return false;
  // Must be read before phase_ becomes PlungingIn, because from then on
  // get_eyepiece_world_position returns departure_ itself.
  departure_ = get_eyepiece_world_position();
  phase_ = Phase::PlungingIn;
  phase_clock_ = 0.0f;
  const Transform3D pose = camera_pose();
  forward_ = normalized_or(-pose.basis[2], Vec3(0, 0, -1));
  const Vec3 to_lens = departure_ - pose.origin;
  const float reach = glm::length(to_lens);
  // True when the wearer is looking into the lens from far enough away. The path then aims exactly
  // at the lens; otherwise it follows the gaze and the glass is hidden, as the view does not pass
  // through it.
  const bool through = reach > FIELD_NEAR && glm::dot(forward_, to_lens / std::max(reach, 1e-6f)) > FIELD_CONE;
  if (through) forward_ = to_lens / reach;
  entry_axis_ = forward_;
  if (OcularTrain* train = train_.get()) {
    Node3D* stand = stand_.get();
    Node3D* scope = stand ? stand->parent_3d() : nullptr;
    const Transform3D seat = anchor_.get() ? anchor_->global_transform() : Transform3D(Basis(), departure_);
    train->begin(room_node_.get(), scope, seat, pose.origin, forward_, through);
    if (MeshInstance* glass = glass_.get()) glass->set_visible(through);
  }
  transition_progress_ = 0.0f;
  play_swell();
  dive_started.emit();
  return true;
}

void MicroscopeTransition::tick_entry(float delta) {
  phase_clock_ += delta;
  // The time is capped so that a long frame cannot run the train or the progress past the end.
  const float t = std::min(phase_clock_, ENTRY_SECONDS);
  transition_progress_ = t / ENTRY_SECONDS;
  OcularTrain* train = train_.get();
  if (phase_ == Phase::PlungingIn) {
    const float u = smoothstep_as_float(0.0f, OcularTrain::CROSSING, t);
    set_room_gain(1.0f - u);
    if (has_head_pose()) {
      const Vec3 gaze = normalized_or(-camera_pose().basis[2], entry_axis_);
      // Small head movements leave the path alone: steering starts about 13 degrees off the entry
      // axis and is complete at about 28, and it also grows as the plunge goes on.
      const float lift = smoothstep_as_float(0.025f, 0.115f, 1.0f - glm::dot(gaze, entry_axis_));
      forward_ = slerp_direction(entry_axis_, gaze, lift * smoothstep_as_float(0.18f, 0.94f, u));
    }
  }
  if (train) {
    train->advance(t, forward_);
    if (MeshInstance* glass = glass_.get(); glass && glass->is_visible()) {
      if (ocular_mat_) ocular_mat_->set_parameter("travel", t);
      if (t >= 0.46f) glass->hide();
    }
  }
  if (phase_ == Phase::PlungingIn) {
    // The small allowance absorbs rounding in the summed clock. Without a train there is nothing
    // to wait for, so the swap and the arrival both happen in this tick.
    if (train && t + 0.000001f < OcularTrain::CROSSING) return;
    phase_ = Phase::Swapping;
    // The scope is restored after the handoff, once the glass is hidden and the new world is
    // showing.
    handoff();
    if (OcularTrain* still = train_.get()) still->restore_scope();
    phase_ = Phase::OpeningOut;
  } else {
    update_pose();
  }
  // Not an else branch: a single long frame can cross over and finish at once, and dive_completed
  // still follows the handoff.
  if (t + 0.000001f >= ENTRY_SECONDS || !train_.get()) {
    if (OcularTrain* still = train_.get()) still->finish();
    transition_progress_ = 1.0f;
    phase_ = Phase::InCell;
    if (FlightScore* score = score_.get()) score->cue(flight_frame_);
    dive_completed.emit();
  }
}

void MicroscopeTransition::handoff() {
  capture_anchor();
  // looking_at has no defined roll when the direction is parallel to up, so within about 2.6
  // degrees of vertical the basis from capture_anchor stays.
  if (std::abs(forward_.y) < 0.999f) {
    anchor_basis_ = Basis::looking_at(forward_, Vec3(0, 1, 0));
    anchor_pose_ = Transform3D(anchor_basis_, anchor_origin_);
  }
  flight_frame_ = 0.0;
  extra_time_ = 0.0;
  two_hand_armed_ = false;
  two_hand_hold_s_ = 0.0f;
  if (MeshInstance* glass = glass_.get()) glass->hide();
  if (Light* light = light_.get()) light->hide();
  if (LivingScaleWorld* world = world_.get()) {
    // The world is shown, lit and posed before the signal goes out, so listeners find it in its
    // first frame.
    world->show();
    world->set_lights_enabled(true);
    update_pose();
    handoff_to_living_scale.emit(world->environment);
  }
}

void MicroscopeTransition::set_room_gain(float gain) {
  gain = std::clamp(gain, 0.0f, 1.0f);
  // The change is measured against the last gain passed on, not the last one asked for, so a slow
  // fade still gets through in steps of at least 0.002.
  if (std::abs(gain - conservatory_audio_gain_) < 0.002f) return;
  conservatory_audio_gain_ = gain;
  if (room_ && room_node_.get() && room_->offers_audio_gain()) room_->set_audio_gain(gain);
}

// ---- Swell ------------------------------------------------------------------------------------------------

std::vector<std::int16_t> MicroscopeTransition::swell_samples() {
  std::vector<std::int16_t> out(SWELL_SAMPLES);
  double sub_phase = 0, mid_phase = 0, glass_phase = 0, shimmer_phase = 0;
  for (int i = 0; i < SWELL_SAMPLES; ++i) {
    const double t = double(i) / SWELL_RATE;
    const double u = t / 1.15;
    // The envelope rises over the first 0.32 seconds and falls from 0.67 to 1.15, so the sound
    // starts and ends at zero without a click.
    const double e = orv::smoothstep(0.0, 0.28, u) * (1.0 - orv::smoothstep(0.58, 1.0, u));
    const double sub = 64.0 + (118.0 - 64.0) * orv::smoothstep(0.0, 0.65, u);
    const double mid = 2.0 * sub;
    const double glass = 320.0 + (528.0 - 320.0) * orv::smoothstep(0.15, 0.85, u);
    const double shimmer = 1.5 * glass;
    // Phases are summed sample by sample because the pitches glide; computing sin(2 pi f t) from
    // the current pitch would bend the glide.
    sub_phase += kTau * sub / SWELL_RATE;
    mid_phase += kTau * mid / SWELL_RATE;
    glass_phase += kTau * glass / SWELL_RATE;
    shimmer_phase += kTau * shimmer / SWELL_RATE;
    const double value = (0.56 * std::sin(sub_phase) + 0.24 * std::sin(mid_phase) + 0.14 * std::sin(glass_phase) +
                          0.06 * std::sin(shimmer_phase)) *
                         e;
    // The four weights add up to 1, so a sample stays within 9200, about 28 percent of full scale.
    out[i] = static_cast<std::int16_t>(std::clamp(std::round(value * 9200.0), -32767.0, 32767.0));
  }
  return out;
}

void MicroscopeTransition::play_swell() {
  SoundPlayer* player = swell_player_.get();
  if (!player) return;
  // The clip is made on first use and kept. If from_pcm16 fails it stays empty, so the next dive
  // tries again.
  if (!swell_stream_) {
    const std::vector<std::int16_t> samples = swell_samples();
    std::string bytes(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Samples are written low byte first; going through unsigned keeps the bit pattern, so -2
      // becomes fe ff.
      const auto v = static_cast<std::uint16_t>(samples[i]);
      bytes[2 * i] = static_cast<char>(v & 0xff);
      bytes[2 * i + 1] = static_cast<char>(v >> 8);
    }
    if (AudioClip::from_pcm16(bytes, SWELL_RATE, 1, swell_stream_) != Error::Ok) swell_stream_.reset();
  }
  if (!swell_stream_) return;
  if (player->stream() != swell_stream_) player->set_stream(swell_stream_);
  player->play();
}

// ---- Reset ----------------------------------------------------------------------------------------------

void MicroscopeTransition::reset() {
  // Can be called in any phase. The world, the train and the room attachment are kept, so the next
  // dive can reuse them.
  if (OcularTrain* train = train_.get()) train->finish();
  if (ReturnToStudy* coda = return_.get()) coda->clear();
  set_return_rain(false);
  if (FlightScore* score = score_.get()) score->silence();
  phase_ = Phase::Idle;
  vignette_t_ = 0.0f;
  transition_progress_ = 0.0f;
  flight_frame_ = 0.0;
  phase_clock_ = 0.0f;
  extra_time_ = 0.0;
  replay_fade_ = -1.0f;
  replay_swapped_ = false;
  two_hand_armed_ = false;
  two_hand_hold_s_ = 0.0f;
  // Both hands must be seen open again, so a pinch held through the reset cannot start another
  // dive.
  pinch_armed_ = {false, false};
  end_drag();
  focus_cycle_ = lean_time_ = settled_distance_ = wheel_offset_ = 0.0f;
  alignment_ = field_visibility_ = focus_ = 0.0f;
  update_invitation();
  conservatory_audio_gain_ = 1.0f;
  if (SoundPlayer* swell = swell_player_.get()) swell->stop();
  if (LivingScaleWorld* world = world_.get()) {
    world->hide();
    world->set_lights_enabled(false);
  }
  // Undoes the hiding done by trigger_dive, tick_entry and handoff, and puts the glass back to the
  // start of its travel.
  if (MeshInstance* glass = glass_.get()) glass->show();
  if (ocular_mat_) ocular_mat_->set_parameter("travel", 0.0f);
  if (Light* light = light_.get()) light->show();
  // Sent directly because conservatory_audio_gain_ is already 1 here, and set_room_gain would see
  // no change and skip the call.
  if (room_ && room_node_.get() && room_->offers_audio_gain()) room_->set_audio_gain(1.0f);
  refresh_vignette();
}

void register_microscope_transition(SceneTree& tree) {
  // Registers a maker, so no transition exists until the study asks for one, and each call makes a
  // new one owned by the caller.
  StudyRooms::of(tree).set_dive([] { return std::make_unique<MicroscopeTransition>(); });
}

}  // namespace orv::shell
