#pragma once

// Small real stand-ins for the study rooms and the microscope dive, so the
// conservatory portal and the launcher can be driven before the rooms
// themselves exist: a conservatory with a shader sky, a teacher and its
// voice, the folio and the garden by name, probes, standard, shader and
// billboard materials and particles; plain rooms for the launcher; a dive
// whose signals follow the time it is ticked.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/study_lab/study_room_link.h"

namespace orv {
class Mesh;
class MeshInstance;
class MultiMeshInstance;
class SceneTree;
}  // namespace orv

namespace orv::test {

// A plain study room: a floor, a lamp, an environment and the presets.
class StandInStudyRoom : public Node3D, public shell::StudyRoomLink {
 public:
  explicit StandInStudyRoom(std::string id);

  void hand_gate(shell::PortalGate* gate) override { gate_ = gate; }
  void build_room() override;
  void tick(float delta) override;
  std::shared_ptr<Environment> environment() const override { return environment_; }
  std::shared_ptr<CameraAttributes> camera_attributes() const override { return attributes_; }
  shell::CameraPresets camera_presets() const override { return presets; }
  Node3D* muse() const override { return muse_; }
  float room_time() const override { return time_; }

  std::string id;
  shell::CameraPresets presets;
  int builds = 0;
  int ticks = 0;

 protected:
  shell::PortalGate* gate_ = nullptr;
  std::shared_ptr<Environment> environment_;
  std::shared_ptr<CameraAttributes> attributes_;
  Node3D* muse_ = nullptr;
  float time_ = 0.0f;
};

// The conservatory as the portal sees it.
class StandInConservatory : public Node3D, public shell::ConservatoryRoomLink {
 public:
  // The sky shader's source: a sky, and a dome surface under "PORTAL_PREVIEW".
  static const char* sky_source();
  // A room shader that knows nothing of the door.
  static const char* lamp_source();

  // `with_sky` false builds the environment with a plain colour background.
  explicit StandInConservatory(bool with_sky = true);

  void hand_gate(shell::PortalGate* gate) override { gate_ = gate; }
  void build_room() override;
  void tick(float delta) override;
  std::shared_ptr<Environment> environment() const override { return environment_; }
  std::shared_ptr<CameraAttributes> camera_attributes() const override { return attributes_; }
  shell::CameraPresets camera_presets() const override { return presets; }
  Node3D* muse() const override { return muse_; }
  float room_time() const override { return time_; }
  std::unique_ptr<Node3D> warmup_shield(std::uint32_t layer) const override;

  void set_autoplay_audio(bool on) override { autoplay = on; }
  void set_audio_active(bool active) override { audio_active = active; }
  void set_audio_gain(float gain) override { audio_gain = gain < 0.0f ? 0.0f : gain > 1.0f ? 1.0f : gain; }
  void set_door_mix(float mix) override { door_mix = mix; }
  void sync_world_transform() override { ++syncs; }
  void apply_xr_quality(Viewport& viewport, bool from_ultra) override;
  void restore_xr_quality() override;
  std::uint32_t room_layers() const override { return kRoomLayers; }
  Record apply_table_match(const Record& spec) override;

  static constexpr std::uint32_t kRoomLayers = (1u << 12) | (1u << 14) | (1u << 15) | (1u << 17) | (1u << 18);

  shell::CameraPresets presets;
  shell::PortalGate* handed_gate() const { return gate_; }
  int builds = 0;
  int ticks = 0;

  // What the portal asked.
  bool autoplay = true;
  bool audio_active = false;
  float audio_gain = 0.0f;
  float door_mix = -1.0f;
  int syncs = 0;
  int xr_quality_applied = 0;
  int xr_quality_restored = 0;
  std::vector<Record> matches;
  // The bench's floor pose a match answers (room space).
  Transform3D matched_bench;
  // More furnishing, added at the end of the build before the portal scans.
  std::function<void(StandInConservatory&)> dress;

  // Parts, for the clip suites.
  std::shared_ptr<StandardMaterial> paper;     // shared by the folio and the bench
  std::shared_ptr<StandardMaterial> card;      // a billboard
  std::shared_ptr<StandardMaterial> clay;      // the pot mesh's own, no override
  std::shared_ptr<StandardMaterial> hedge;     // the garden batch's mesh material
  std::shared_ptr<Mesh> hedge_mesh;            // the mesh the garden batch was made with
  std::shared_ptr<ShaderMaterial> lamp_a, lamp_b;  // two materials of one room shader
  std::shared_ptr<ShaderMaterial> clip_aware;  // includes the clip itself
  std::shared_ptr<ShaderMaterial> vertex_only; // no fragment stage
  std::shared_ptr<ShaderMaterial> sky;
  MeshInstance* bench = nullptr;
  MeshInstance* folio = nullptr;
  MeshInstance* card_node = nullptr;
  MeshInstance* pot = nullptr;
  MultiMeshInstance* garden_batch = nullptr;
  Node3D* microscope = nullptr;

 private:
  shell::PortalGate* gate_ = nullptr;
  std::shared_ptr<Environment> environment_;
  std::shared_ptr<CameraAttributes> attributes_;
  Node3D* muse_ = nullptr;
  float time_ = 0.0f;
  bool with_sky_ = true;
  bool xr_applied_ = false;
  int saved_msaa_ = 0;
};

// A dive that runs on the time it is ticked with: dive_started at once,
// the hand-off 1 s in, dive_completed at 1.75 s.
class ScriptedDive : public Node3D, public shell::MicroscopeDiveLink {
 public:
  ScriptedDive();

  Node3D* node() override { return this; }
  float transition_progress() const override { return progress_; }
  float focus() const override { return focus_value; }
  float alignment() const override { return alignment_value; }
  Phase phase() const override { return phase_value; }
  std::shared_ptr<Environment> living_environment() const override { return living_; }
  Node3D* ocular_light() const override { return ocular_; }
  bool attach_conservatory(Node3D& room) override;
  void bind_viewer(Camera* camera) override { viewer = camera; }
  void reset() override;
  void tick(float delta, bool inside_studio, shell::CobaltHands* hands) override;
  bool is_in_living_scale() const override { return running_ && elapsed_ >= 1.0f; }
  bool is_transitioning() const override { return running_ && elapsed_ < 1.75f; }
  bool has_head_pose() const override { return viewer != nullptr; }
  void fit_to_eye(const Vec3& eye) override { fitted.push_back(eye); }
  void pulse_invitation(float amount) override { invitation = amount; }
  bool trigger_dive() override;
  bool prewarm_living_scale() override;
  // `build_steps` steps, one a frame, each announced first; the world is
  // then what `prewarm_living_scale` makes. The key frames take a frame
  // and answer `draws_ok` for a built world.
  Task<bool> prewarm_ad_flight(std::function<void(const std::string&)> progress) override;
  Task<bool> prewarm_flight_render() override;
  Vec3 get_eyepiece_world_position() const override;
  Vec3 get_eyepiece_world_axis() const override { return Vec3(0, 1, 0); }
  void restart_flight() override { ++restarts; }
  double flight_frame() const override { return frame_value; }

  float focus_value = 0.0f;
  double frame_value = 0.0;
  float alignment_value = 0.0f;
  Phase phase_value = Phase::Idle;
  bool can_prepare = true;
  Camera* viewer = nullptr;
  Node3D* attached = nullptr;
  std::vector<Vec3> fitted;
  float invitation = 0.0f;
  int dives = 0;
  int resets = 0;
  int restarts = 0;
  int prewarms = 0;
  int build_steps = 3;
  int steps_built = 0;
  bool draws_ok = true;
  int key_frame_draws = 0;
  bool last_inside = false;

 private:
  bool running_ = false;
  float elapsed_ = 0.0f;
  float progress_ = 0.0f;
  bool handed_off_ = false;
  std::shared_ptr<Environment> living_;
  Node3D* ocular_ = nullptr;
};

// Registers the stand-ins as the tree's study rooms and dive; the makers
// hand their newest products to the pointers given (any may be null).
struct StudyStandIns {
  StandInConservatory* conservatory = nullptr;
  ScriptedDive* dive = nullptr;
  std::vector<StandInStudyRoom*> rooms;
  bool with_sky = true;
  bool with_dive = true;
  std::function<void(StandInConservatory&)> dress;
};
void register_study_stand_ins(SceneTree& tree, StudyStandIns& out);

}  // namespace orv::test
