#pragma once

// The microscope dive in a showcase tree of its own: a stand-in
// conservatory holding the real procedural microscope and an oil-lamp
// flame, recording what the dive asks of its sound; a plain viewer camera
// placed by hand; hand trackers whose pinch gaps a test sets; a recording
// cue bank; and the flight's world built from the test kit.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/render_backend.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/core/foley.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/microscope_transition.h"
#include "shell/showcase/living_scale/transcription/transcription_link.h"
#include "shell/showcase/optics/ocular_train.h"
#include "shell/showcase/study_lab/modules/conservatory_instrument.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::test {

class DiveRoomStandIn : public Node3D, public shell::DiveRoom {
 public:
  DiveRoomStandIn() : Node3D("StandInConservatory") {}
  void build() {
    scope = shell::ConservatoryInstrument::build(this, *this);
    flame = make_child<Node3D>("OilFlame");
    flame->set_position(Vec3(0.3f, 0.9f, 0.1f));
  }
  Node3D* get_microscope_node() const override { return scope; }
  bool offers_audio_gain() const override { return audio; }
  void set_audio_gain(float gain) override { gains.push_back(gain); }
  bool offers_audio_active() const override { return audio; }
  void set_audio_active(bool on) override { actives.push_back(on); }
  bool offers_warmup_shield() const override { return shield; }
  std::unique_ptr<Node3D> warmup_shield(std::uint32_t layer) const override {
    auto quad = std::make_unique<Node3D>("WarmupShield");
    (void)layer;
    return quad;
  }

  Node3D* scope = nullptr;
  Node3D* flame = nullptr;
  bool audio = true;
  bool shield = true;
  std::vector<float> gains;
  std::vector<bool> actives;
};

// Draws nothing, with a display to show on.
class DisplayStandIn final : public RenderBackend {
 public:
  const char* name() const override { return "display-stand-in"; }
  bool is_headless() const override { return false; }
  Vec2i main_view_size() const override { return Vec2i(320, 240); }
  RendererIdentity identity() const override {
    RendererIdentity id;
    id.headless_display = false;
    return id;
  }
  std::optional<double> draw(const DrawList&) override { return std::nullopt; }
  Image read_back(ObjectId) override { return Image(); }
};

// Stands in for the transcription interlude: it hangs where the world
// puts it and logs the calls the transition makes.
class TranscriptionStandIn final : public shell::TranscriptionLink {
 public:
  explicit TranscriptionStandIn(std::vector<std::string>* log) : log_(log) {}
  void build(shell::LivingScaleWorld& world) override {
    built_on = &world;
    log_->push_back("build");
  }
  void frame_pose(double frame, shell::LivingJourney::Sample& pose) override {
    (void)pose;
    log_->push_back("frame_pose " + std::to_string(static_cast<int>(frame)));
  }
  void present(double frame, const shell::LivingJourney::Sample&) override {
    log_->push_back("present " + std::to_string(static_cast<int>(frame)));
  }
  shell::LivingScaleWorld* built_on = nullptr;

 private:
  std::vector<std::string>* log_;
};

struct DiveScene {
  struct Options {
    bool advert = false;
    int kit_meshes = 19;
    bool attach = true;
    bool display = false;
    bool own_interlude = false;  // the flight's own interlude, not the stand-in
  };
  ShowcaseTree t;
  DiveRoomStandIn* room = nullptr;
  shell::MicroscopeTransition* dive = nullptr;
  Camera* camera = nullptr;
  shell::Foley* bank = nullptr;
  std::string kit;
  int worlds_made = 0;
  // The world's per-frame drive and the interlude's calls, in order.
  std::vector<shell::FlightFrameCall> frames;
  std::vector<std::string> calls;

  DiveScene() : DiveScene(Options{}) {}
  explicit DiveScene(Options o) {
    if (o.display) (void)install_render_backend(t.tree(), std::make_unique<DisplayStandIn>());
    t.tree().os().set_feature("pcvr_ad", o.advert);
    kit = t.user("kit");
    write_living_kit(kit);
    if (o.kit_meshes < 19) std::filesystem::remove(kit + "/" + kLivingKitAssets[0].id + ".glb");
    room = t.tree().root()->make_child<DiveRoomStandIn>();
    room->build();
    bank = t.tree().root()->make_child<shell::Foley>();
    auto made = std::make_unique<shell::MicroscopeTransition>();
    made->set_cue_bank(bank);
    made->world_maker = [this] {
      ++worlds_made;
      auto w = std::make_unique<shell::LivingScaleWorld>(t.tree().paths());
      w->kit = shell::Kit(kit, t.tree().paths());
      return w;
    };
    if (!o.own_interlude) made->transcription_maker = [this] { return std::make_unique<TranscriptionStandIn>(&calls); };
    // Recorded, then driven for real.
    made->apply_frame = [this, drive = made->apply_frame](shell::LivingScaleWorld& world,
                                                         const shell::FlightFrameCall& call) {
      frames.push_back(call);
      calls.push_back("apply " + std::to_string(static_cast<int>(call.public_frame)));
      drive(world, call);
    };
    dive = t.tree().root()->add_child(std::move(made));
    if (o.attach) (void)dive->attach_room(room, room);
    camera = t.tree().root()->make_child<Camera>("Viewer");
    dive->bind_viewer(camera);
  }

  Vec3 eyepiece() const { return dive->get_eyepiece_world_position(); }
  Vec3 axis() const { return dive->get_eyepiece_world_axis(); }
  // The eye `distance` from the eyepiece, `degrees` off its axis (turned
  // about world x), looking at it.
  void place_eye(float distance, float degrees) {
    const Vec3 dir = Basis::from_axis_angle(Vec3(1, 0, 0), degrees * 0.01745329f) * axis();
    const Vec3 eye = eyepiece() + dir * distance;
    camera->set_global_transform(Transform3D::looking_at_from(eye, eyepiece()));
  }
  // Both hands' thumb and index tips `gap` apart, far from the wheels.
  XRHandTracker* hand(int side) {
    XRServer* server = XRServer::of(t.tree());
    const char* name = shell::MicroscopeTransition::HANDS[side];
    if (auto* h = dynamic_cast<XRHandTracker*>(server->tracker(name))) return h;
    return server->add_tracker(
        std::make_unique<XRHandTracker>(name, side == 0 ? TrackerHand::Left : TrackerHand::Right));
  }
  void set_gap(int side, float gap) {
    XRHandTracker* h = hand(side);
    h->set_has_tracking_data(true);
    constexpr std::uint32_t kTracked = kJointPositionValid | kJointPositionTracked;
    const Vec3 at(0.6f * (side == 0 ? -1.0f : 1.0f), 1.0f, 0.8f);
    h->set_joint(HandJoint(5), XRJoint{Transform3D(Basis(), at), 0.01f, kTracked});
    h->set_joint(HandJoint(10), XRJoint{Transform3D(Basis(), at + Vec3(gap, 0, 0)), 0.01f, kTracked});
  }
  void untrack(int side) { hand(side)->set_has_tracking_data(false); }
  void tick(float delta, shell::CobaltHands* hands = nullptr, bool inside = true) {
    dive->tick(delta, inside, hands);
  }
  // Ticks in steps of `delta` until `seconds` have passed.
  void run(float seconds, float delta = 1.0f / 90.0f, shell::CobaltHands* hands = nullptr) {
    for (float t0 = 0.0f; t0 < seconds - 1e-6f; t0 += delta) tick(delta, hands);
  }
};

}  // namespace orv::test
