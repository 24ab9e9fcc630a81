#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/core/showcase_stage.h"
#include "shell/showcase/splat/bake.h"
#include "shell/showcase/splat/live_hands.h"

namespace orv {
class Camera;
class MeshInstance;
class Os;
class SceneTree;
class SoundPlayer;
class XRHandTracker;
}  // namespace orv

namespace orv::shell {

class HandDepth;
class Toss;

// The backyard Gaussian-splat garden: reads a bake on a worker thread, opens
// and closes the stage, keeps the garden on the floor, suppresses the
// passthrough cut-outs while open, and tells the companion phone page
// through a small state file whether the photo has left the phone.
//
// Everything but the bake read runs on the main thread; the read shares only
// its cancel flag (under a mutex) and the main thread joins it only once it
// has finished, or when the stage leaves the tree (after setting the flag).
class SplatShowcase : public Node3D {
 public:
  static constexpr const char* CAP = stage_name::SPLAT;
  static constexpr const char* BAKE_UNAVAILABLE = "Backyard splat bake is unavailable.";
  static constexpr const char* NEEDS_RENDERER = "Backyard splat requires a capable desktop renderer.";
  static constexpr const char* HEAD_UNAVAILABLE = "Wearer head pose unavailable.";
  static constexpr const char* OPENED = "Yes \u2014 he just sent a backyard photo. It's on your phone.";
  static constexpr double AD_GARDEN_SECONDS = 6.0;
  // The package clip that tells the wearer the photo has arrived.
  static constexpr const char* READY_VOICE = "showcase/splat/backyard_ready.ogg";
  static constexpr float VOICE_DB = -1.5f;

  // Linux (not Android), headless or on a renderer with float textures,
  // texture arrays, vertex-stage fetch and instancing.
  static bool supported(const SceneTree& tree);
  // The bake folders to try, in order: ORVANE_SPLAT_GARDEN_DIR (simplified)
  // with its "500000" sibling when it ends in "1000000", then the home
  // folder's results root's "500000"; or that root's "1000000" and "500000".
  // Last, the same root's "500000" under `samples` (a stand-in home, the
  // built package's) when given.
  static std::vector<std::string> garden_directories(const Os& os, const std::string& samples = "");

  SplatShowcase();
  ~SplatShowcase() override;

  // Reads and installs a bake while the stage stays hidden, so that a later
  // `open` activates it at once. Gives false when the stage cannot prewarm
  // (unsupported, outside the tree or being freed, opened, already reading)
  // or nothing installable was read; with a bake already in, whether its
  // folder is still a candidate. Waits frame by frame for the reader, then
  // (with a display) for one drawn frame. Spawn it with the caller's owner:
  // a stage freed meanwhile makes it give false.
  Task<bool> prewarm_bake(std::vector<std::string> candidates);
  // Opens the stage: {"ok", "msg"}. Answers success only once the first
  // usable candidate passed the cheap checks, and then reads it on the
  // worker thread; the next frames install and activate it.
  Record open(Camera* camera, const std::vector<std::string>& candidates, std::string phone_state_path,
              bool speak = true);
  // A scripted peel and throw from the head; pending until a bake is in.
  void trigger_toss();
  // Stops the stage and frees it at the end of the frame. Harmless twice.
  void close();
  // One hand step (the stage calls it every frame once active).
  void sample_hands(const XRHandTracker* right, const XRHandTracker* left, const Transform3D& space,
                    const Transform3D& head, float delta);

  Toss* toss() const { return toss_; }
  const std::string& bake_dir() const { return bake_dir_; }
  bool opened() const { return camera_.get() != nullptr; }
  bool reading() const { return reader_.joinable(); }
  bool occlusion_suppressed() const { return occlusion_suppressed_; }
  bool demo_pending() const { return demo_pending_; }
  HandDepth* hand_depth(int side) const { return hand_depth_[side]; }
  // The glow that marks the photo as ready to take (none in the advert).
  MeshInstance* armed_halo() const { return armed_halo_; }
  float armed_alpha() const { return armed_alpha_; }
  // The ready voice's player, made on the first open that speaks.
  SoundPlayer* voice() const { return voice_; }
  // What the bake was checked against: the renderer's texture limits.
  const BakeLimits& bake_limits() const { return limits_; }
  // Added to every floor height, metres.
  float floor_y_offset = 0.0f;

  Signal<bool> loading_finished;
  Signal<std::string> unavailable;

 protected:
  void _process(double delta) override;
  void _exit_tree() override;

 private:
  bool start_read(const std::vector<std::string>& candidates);
  void read_first_bake(std::vector<std::string> candidates, BakeLimits limits);
  BakeLimits renderer_limits() const;
  bool cancelled();
  void stop_reader();
  bool install_bake();
  void activate_bake();
  void fail_loading();
  Transform3D head() const;
  Transform3D play_space() const;
  float floor_height(const Transform3D& space, const Vec3& eye) const;
  void set_world_occlusion_suppressed(bool on);
  bool peeling_allowed() const;
  bool audio_enabled();
  void play_open_voice();
  void stop_audio();
  void write_phone(const char* state);
  void step_advert_garden(const Transform3D& head, float delta);
  void setup_armed_halo();
  void update_armed_halo(float delta);

  Toss* toss_ = nullptr;
  std::string bake_dir_;
  Ref<Camera> camera_;
  Ref<Node3D> origin_;
  Hands hands_;
  HandDepth* hand_depth_[2] = {nullptr, nullptr};
  MeshInstance* armed_halo_ = nullptr;
  SoundPlayer* voice_ = nullptr;
  float armed_alpha_ = 0.0f;
  float armed_clock_ = 0.0f;
  bool ad_rehearsal_ = false;
  double garden_elapsed_ = 0.0;
  bool activated_ = false;
  bool closed_ = false;

  std::thread reader_;
  std::atomic<bool> read_done_{false};
  std::optional<Bake> read_result_;  // written by the reader before read_done_
  BakeLimits limits_;                // read on the main thread, copied to the reader
  std::mutex read_lock_;
  bool cancel_read_ = false;
  bool demo_pending_ = false;
  std::string phone_state_path_;
  bool occlusion_suppressed_ = false;
};

}  // namespace orv::shell
