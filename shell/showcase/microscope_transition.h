#pragma once

// The microscope dive that joins the moonlit conservatory to the
// living-scale flight. While the wearer is in the conservatory it measures
// the head against the microscope's eyepiece, lights the eyepiece as an
// invitation, turns the focus wheels as the eye settles and lets a pinch
// drag either wheel; a pinch while lined up, or a lean-in once the view is
// sharp, starts the 1.75 s dive through the ocular train. At 1.0 s the
// flight's world takes the room's place; afterwards the transition hosts
// the flight at 24 frames a second with its music, a two-hand replay and,
// in the advert flavour ("pcvr_ad"), the transcription interlude and the
// bloom coda. The world is built and warmed ahead of the dive.
//
// Only the conservatory portal makes one, as its own child, and ticks it
// every frame. Main thread only; the prewarm coroutines check the phase
// after every frame they wait.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/image.h"
#include "engine/render/lod_chain.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/core/foley.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/study_lab/study_room_link.h"

namespace orv {
class AudioClip;
class Camera;
class Environment;
class Light;
class MeshInstance;
class SceneTree;
class ShaderMaterial;
class SoundPlayer;
class Texture2D;
}  // namespace orv

namespace orv::shell {

class CobaltHands;
class FlightScore;
class LivingScaleWorld;
class OcularTrain;
class ReturnToStudy;
class TranscriptionLink;

// What the transition asks of the room it dives out of. The optional
// operations are offered or not; the transition asks before it calls.
class DiveRoom {
 public:
  virtual ~DiveRoom() = default;
  // The microscope built by the conservatory instrument, or null.
  virtual Node3D* get_microscope_node() const = 0;
  virtual bool offers_audio_gain() const { return false; }
  virtual void set_audio_gain(float /*gain*/) {}
  virtual bool offers_audio_active() const { return false; }
  virtual void set_audio_active(bool /*on*/) {}
  virtual bool offers_warmup_shield() const { return false; }
  virtual std::unique_ptr<Node3D> warmup_shield(std::uint32_t /*layer*/) const { return nullptr; }
};

// One call of the world's per-frame drive.
struct FlightFrameCall {
  double public_frame = 0.0;
  Vec3 head_offset{0.0f};
  double elapsed_after_arrival = 0.0;
  double thermal_time = -1.0;  // -1: the world takes its clock from the frame
  LivingJourney::Sample pose;
};

class MicroscopeTransition : public Node3D, public MicroscopeDiveLink {
 public:
  using Sample = LivingJourney::Sample;

  static constexpr std::uint32_t STUDIO_LAYER = 1u << 17;
  static constexpr std::uint32_t LIVING_SCALE_LAYER = 1u << 19;
  static constexpr const char* OPENING = "showcase/optics/specimen.webp";
  static constexpr float ENTER_CONE = 0.984808f;
  static constexpr float EXIT_CONE = 0.965926f;
  static constexpr float LOOK_CONE = 0.956305f;
  static constexpr float FIELD_CONE = 0.819152f;
  static constexpr float FIELD_NEAR = 0.05f;
  static constexpr float ENTRY_SECONDS = 1.75f;
  static constexpr float REPLAY_HOLD_SECONDS = 2.0f;
  static constexpr float REPLAY_FADE_SECONDS = 0.34f;
  static constexpr std::array<const char*, 2> HANDS = {"/user/hand_tracker/left", "/user/hand_tracker/right"};
  static constexpr float WHEEL_LIMIT = 1.12f;
  static constexpr float WHEEL_CLICK = 0.16f;
  static constexpr float WHEEL_REACH = 0.095f;
  static constexpr float WHEEL_RELEASE = 0.18f;
  static constexpr const char* GLASS_SHADER = "showcase/microscope_glass";
  static constexpr const char* VIGNETTE_SHADER = "showcase/microscope_vignette";
  // The optical swell: 16-bit mono PCM.
  static constexpr int SWELL_RATE = 48000;
  static constexpr int SWELL_SAMPLES = 55200;
  static constexpr int ASSET_COUNT = 19;
  static constexpr int BUILD_STEPS = 11;
  static constexpr int WARMUP_SIZE = 192;
  static constexpr float WARMUP_FOV = 76.0f;
  static constexpr float FLIGHT_NEAR = 0.03f;
  static constexpr float FLIGHT_FAR = 25000.0f;

  MicroscopeTransition();
  ~MicroscopeTransition() override;

  // ---- Stand-ins a host or a test may give before the first prewarm ------------
  // Makes the flight's world (default: the package's world).
  std::function<std::unique_ptr<LivingScaleWorld>()> world_maker;
  // The world's per-frame drive (default: the world's own `apply_frame`).
  std::function<void(LivingScaleWorld&, const FlightFrameCall&)> apply_frame;
  // Makes the advert flavour's transcription interlude (default: the
  // flight's own interlude; unset: none).
  std::function<std::unique_ptr<TranscriptionLink>()> transcription_maker;
  // The room seen through a narrow view (set by attach_conservatory for a
  // conservatory room link; a test may attach its own).
  bool attach_room(Node3D* room_node, DiveRoom* room);
  // Where the wheel clicks go; unset, the shell's own cue bank.
  void set_cue_bank(Foley* bank) { cue_bank_ = bank; }

  // ---- MicroscopeDiveLink --------------------------------------------------------
  Node3D* node() override { return this; }
  float transition_progress() const override { return transition_progress_; }
  float focus() const override { return focus_; }
  float alignment() const override { return alignment_; }
  Phase phase() const override { return phase_; }
  std::shared_ptr<Environment> living_environment() const override;
  Node3D* ocular_light() const override;
  bool attach_conservatory(Node3D& room) override;
  void bind_viewer(Camera* camera) override;
  void reset() override;
  void tick(float delta, bool inside_studio, CobaltHands* hands) override;
  bool is_in_living_scale() const override {
    return phase_ == Phase::OpeningOut || phase_ == Phase::InCell;
  }
  bool is_transitioning() const override {
    return phase_ == Phase::PlungingIn || phase_ == Phase::Swapping || phase_ == Phase::OpeningOut;
  }
  bool has_head_pose() const override;
  void fit_to_eye(const Vec3& eye_world) override;
  void pulse_invitation(float amount = 0.85f) override;
  bool trigger_dive() override;
  bool prewarm_living_scale() override;
  Vec3 get_eyepiece_world_position() const override;
  Vec3 get_eyepiece_world_axis() const override;
  void restart_flight() override;

  Signal<> replay_started;

  // ---- Flight, replay and prewarm ------------------------------------------------
  void seek_flight_frame(double frame);
  // Builds the world one step per frame, calling `progress` before each.
  Task<bool> prewarm_ad_flight(std::function<void(const std::string&)> progress) override;
  // Draws the warm-up frames of the flight.
  Task<bool> prewarm_flight_render() override;
  // Starts building the world a step a frame, the crowd's motion made on
  // workers meanwhile, so that a later prewarm or dive finds it built. A kit
  // that is incomplete stops it quietly: the prewarm that follows reports
  // it. Nothing when the world is built or being built, or in the advert
  // flavour, whose loading sequence builds it with its progress.
  void start_world_build() override;
  // Until that build ends (started here when it was not), then what
  // `prewarm_living_scale()` answers.
  Task<bool> build_world_stepped() override;
  bool stepping() const { return stepping_; }
  bool world_building() const override { return stepping_; }
  // The warm-up frames for this transition (with or without the coda).
  std::vector<double> warmup_frames() const;

  // ---- Readable state --------------------------------------------------------------
  double flight_frame() const override { return flight_frame_; }
  float vignette_t() const { return vignette_t_; }
  float last_distance_m() const { return last_distance_m_; }
  float last_gaze_dot() const { return last_gaze_dot_; }
  float axis_dot() const { return axis_dot_; }
  float field_visibility() const { return field_visibility_; }
  float eyepiece_radius_m = 0.026f;
  bool prewarmed() const { return prewarmed_; }
  bool ad_ending() const { return ad_ending_; }
  LivingScaleWorld* living_scale() const;
  Node3D* eyepiece_anchor() const { return anchor_.get(); }
  MeshInstance* eyepiece_glass() const { return glass_.get(); }
  const std::shared_ptr<ShaderMaterial>& glass_material() const { return ocular_mat_; }
  Light* rim_light() const { return light_.get(); }
  FlightScore* score() const { return score_.get(); }
  OcularTrain* train() const { return train_.get(); }
  ReturnToStudy* coda() const { return return_.get(); }
  TranscriptionLink* transcription() const { return transcription_.get(); }
  SoundPlayer* swell_player() const { return swell_player_.get(); }
  MeshInstance* vignette() const { return vignette_mesh_.get(); }
  float wheel_offset() const { return wheel_offset_; }
  float focus_cycle() const { return focus_cycle_; }
  int drag_side() const { return drag_side_; }
  float invitation_boost() const { return invitation_boost_; }
  float room_gain() const { return conservatory_audio_gain_; }
  bool rain_active() const { return rain_active_; }
  double extra_time() const { return extra_time_; }
  double thermal_time() const { return thermal_time_; }
  float replay_fade() const { return replay_fade_; }
  float two_hand_hold() const { return two_hand_hold_s_; }
  bool two_hand_armed() const { return two_hand_armed_; }
  const Transform3D& anchor_pose() const { return anchor_pose_; }
  bool opening_drawn() const { return opening_drawn_; }
  bool building() const { return building_; }
  // Warm-up frames drawn (each after its renderer end of frame), in order.
  const std::vector<double>& drawn_frames() const { return drawn_frames_; }

  // The swell's samples, as played.
  static std::vector<std::int16_t> swell_samples();
  // The class's opening picture (made on first use; none when it cannot be read).
  static std::shared_ptr<Texture2D> opening_texture(SceneTree& tree);
  // Pinch gaps of both sides (metres, -1 when unmeasured).
  std::array<float, 2> pinch_gaps(CobaltHands* hands) const;

  // Workers run at a lower priority: on a machine busy with other work they
  // may not run for a long time, so the stepped build waits for the kit's
  // levels at most this many frames; then a step makes what it needs itself.
  static constexpr int KIT_LEVELS_WAIT_FRAMES = 180;
  // A frame whose main thread has already spent this much before the
  // stepped build's turn (drawing ahead what the last part made, a hub's
  // op) leaves its part to the next frame, up to PART_DEFERRALS frames in
  // a row: the two together would overrun a headset's frame.
  static constexpr double PART_GATE_MS = 2.5;
  static constexpr int PART_DEFERRALS = 3;

 protected:
  void _enter_tree() override;
  void _exit_tree() override;

 private:
  struct Holder;

  // Approach, wheels, dive.
  void tick_approach(float delta, bool inside, CobaltHands* hands);
  bool adjust_wheel(CobaltHands* hands, int fresh_side);
  float wheel_angle(const Vec3& point) const;
  void end_drag();
  void tick_entry(float delta);
  void handoff();
  void update_invitation();
  void set_room_gain(float gain);
  void play_swell();
  Transform3D camera_pose() const;
  bool xr_head_viewer() const;
  void build_invitation();
  // Flight.
  void capture_anchor();
  void update_pose();
  bool stage_return(double frame, const Basis& flight_basis, const Vec3& head_offset, Node3D* origin);
  void set_return_rain(bool active);
  void advance_flight(float delta);
  void tick_in_cell(float delta, CobaltHands* hands);
  void poll_two_hands(float delta, CobaltHands* hands);
  void refresh_vignette();
  void build_vignette();
  // Prewarm.
  bool prepare_world(bool quiet = false);
  Task<> step_world();
  // What the world's steps would compute at length, made on workers from
  // the start of a build: the kit's levels of detail (for any step, once
  // done; a step that finds them undone makes its own), the nucleus's dye
  // volume (for "_machines"), the crowd's motion and the sea's chromatin
  // atlas (for "_crowd").
  // `take_ahead` hands a step what it needs once the workers are done (with
  // `wait`, blocking until they are) and answers whether the step may run.
  void start_ahead();
  bool take_ahead(const std::string& step, bool wait);
  // The motion's image (megabytes a main thread would spend a frame
  // clearing) is made on a worker; its lanes are shared out once it is
  // there. Answers whether they were.
  bool share_motion_lanes(bool wait);
  bool finish_world();
  void queue_opening_draw();
  void opening_draw();
  Task<> opening_task();
  Task<bool> draw_flight(std::vector<double> frames, bool stereo);
  void release_holder(Node* holder);
  void silence_all();

  Phase phase_ = Phase::Idle;
  float transition_progress_ = 0.0f;
  double flight_frame_ = 0.0;
  float vignette_t_ = 0.0f;
  float last_distance_m_ = std::numeric_limits<float>::infinity();
  float last_gaze_dot_ = -1.0f;
  float axis_dot_ = -1.0f;
  float focus_ = 0.0f;
  float alignment_ = 0.0f;
  float field_visibility_ = 0.0f;
  bool prewarmed_ = false;
  bool ad_ending_ = false;

  Ref<Node3D> room_node_;
  DiveRoom* room_ = nullptr;
  std::unique_ptr<DiveRoom> room_view_;  // made for a conservatory room link
  Ref<Camera> viewer_;
  Ref<Node3D> stand_;
  float rest_lift_ = 0.0f;
  std::array<Ref<Node3D>, 2> wheels_{};
  std::array<Basis, 2> wheel_rest_{};
  Ref<Node3D> dial_;
  int drag_side_ = -1;
  float drag_angle_ = 0.0f;
  float wheel_offset_ = 0.0f;
  float wheel_tick_ = 0.0f;
  float focus_cycle_ = 0.0f;
  float settled_distance_ = 0.0f;
  float lean_time_ = 0.0f;
  std::array<bool, 2> pinch_armed_{false, false};
  Vec3 departure_{0.0f};
  Vec3 forward_{0.0f, 0.0f, -1.0f};
  Vec3 entry_axis_{0.0f, 0.0f, -1.0f};
  Ref<Node3D> lamp_;
  Ref<OcularTrain> train_;
  Ref<Node3D> anchor_;
  Ref<MeshInstance> glass_;
  std::shared_ptr<ShaderMaterial> ocular_mat_;
  Ref<Light> light_;
  float phase_clock_ = 0.0f;
  float invitation_boost_ = 0.0f;
  double thermal_time_ = 0.0;
  float conservatory_audio_gain_ = 1.0f;
  Ref<SoundPlayer> swell_player_;
  std::shared_ptr<AudioClip> swell_stream_;
  Ref<FlightScore> score_;
  Ref<Foley> cue_bank_;

  // Flight.
  double extra_time_ = 0.0;
  Vec3 anchor_origin_{0.0f};
  Basis anchor_basis_;
  Transform3D anchor_pose_;
  float replay_fade_ = -1.0f;
  bool replay_swapped_ = false;
  bool two_hand_armed_ = false;
  float two_hand_hold_s_ = 0.0f;
  Ref<MeshInstance> vignette_mesh_;
  std::shared_ptr<ShaderMaterial> vignette_mat_;
  Ref<TranscriptionLink> transcription_;
  Ref<ReturnToStudy> return_;
  bool rain_active_ = false;

  // Prewarm.
  Ref<LivingScaleWorld> world_;
  bool opening_drawn_ = false;
  bool opening_queued_ = false;
  bool building_ = false;
  bool stepping_ = false;
  // The rest of a long step the stepped build has begun, one part a frame.
  std::vector<std::function<void()>> parts_left_;
  // Puts what the world's last part left to run at the front of `parts_left_`.
  void queue_more_parts(LivingScaleWorld& world);
  // The step under way and the number of its part the last frame ran, as
  // a long frame's log names it.
  std::string step_name_;
  int step_part_ = 0;
  std::optional<Job<std::shared_ptr<Image>>> motion_blank_;
  std::shared_ptr<Image> motion_image_;
  std::vector<Job<int>> motion_jobs_;
  std::vector<Job<Image>> atlas_jobs_;
  std::vector<Job<std::vector<Image>>> dye_jobs_;
  // The kit's levels of detail by id, taken by whichever step finds them done.
  std::vector<std::pair<std::string, Job<std::optional<LodChain>>>> lod_jobs_;
  // Frames the stepped build has waited for the kit's levels (up to
  // KIT_LEVELS_WAIT_FRAMES).
  int kit_levels_waited_ = 0;
  // The main thread's CPU clock at the end of the last frame, and the frames
  // in a row whose part was left to the next (see PART_GATE_MS).
  double frame_mark_ms_ = 0.0;
  int parts_deferred_ = 0;
  Connection frame_mark_;
  // Whether this frame's part waits for the next.
  bool part_waits();
  std::vector<double> drawn_frames_;
};

// Registers the transition as the tree's microscope dive for the portal.
void register_microscope_transition(SceneTree& tree);

}  // namespace orv::shell
