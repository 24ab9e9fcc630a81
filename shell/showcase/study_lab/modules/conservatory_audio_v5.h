#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"

namespace orv {
class AudioLowPass;
class SceneTree;
class SoundPlayer3D;
}  // namespace orv

namespace orv::shell {

// What the soundscape needs of the conservatory room: its node, asset
// folder, the autoplay setting and where the oil lamp's flame is.
class SoundRoom {
 public:
  virtual ~SoundRoom() = default;
  virtual Node3D& room_node() = 0;
  virtual std::string asset_dir() const = 0;
  // The room's `autoplay_audio`; none when the room has no such setting.
  virtual std::optional<bool> autoplay_audio() const { return std::nullopt; }
  // Room-local flame position; all +infinity while unknown.
  virtual Vec3 wick_position(std::string_view emitter) = 0;

  // The workbench's frame: a turn of BENCH_YAW about the vertical through SCOPE.
  static inline const Vec3 SCOPE{-0.3f, 0.8f, 0.19f};
  static constexpr float BENCH_YAW = -0.38f;
  static Transform3D bench_frame();
};

// The soundscape's state, one node under the room, identity transform, so
// its players' positions are room-local.
class Soundscape : public Node3D {
 public:
  struct ThunderCue {
    int strike = 0;
    double at = 0.0;  // room seconds
  };

  explicit Soundscape(std::string name = "ConservatorySoundscape") : Node3D(std::move(name)) {}

  std::string bus;
  std::string directory;
  Ref<SoundPlayer3D> lamp;
  std::vector<Ref<SoundPlayer3D>> loops;
  std::vector<ThunderCue> pending;
  std::vector<Ref<SoundPlayer3D>> thunder;
  bool active = true;
  int next_strike = 0;
  std::shared_ptr<AudioLowPass> door_filter;
  float door_mix = 1.0f;
  float level = 1.0f;
};

// Whether the run's sound is mixed at all: a recorded movie, a real output
// driver (not the silent null one) or no display.
struct AudioMixConditions {
  bool records_movie = false;
  bool real_driver = false;
  bool headless = false;
  bool any() const { return records_movie || real_driver || headless; }
  static AudioMixConditions of(SceneTree& tree);
};

// Rain on five panes, drips into two puddles, the oil lamp's hiss following
// its flame, and thunder answering each flash, on a private bus with a door
// filter and a limiter. Static operations; every one finds the soundscape
// under the room and does nothing without it.
class ConservatoryAudioV5 {
 public:
  static constexpr const char* kNodeName = "ConservatorySoundscape";
  static constexpr const char* kMissingFolder =
      "Missing Conservatory field recordings. Run tools/study_lab/build_conservatory_audio_v5.py.";
  static constexpr double kThunderDelays[] = {1.35, 1.72, 1.85};

  static bool is_enabled() { return true; }

  static void build(SoundRoom& room);
  static void set_active(SoundRoom& room, bool active);
  static void set_gain(SoundRoom& room, float linear_gain);
  static void set_door_mix(SoundRoom& room, float amount);
  static void on_lightning(SoundRoom& room, double elapsed);
  static void tick(SoundRoom& room, double delta, double elapsed);
  static void cleanup(SoundRoom& room);

  static Soundscape* find(SoundRoom& room);
  static bool _mix_audio(SceneTree& tree) { return AudioMixConditions::of(tree).any(); }
  static void _apply_mix(SceneTree& tree, Soundscape& sound);
  static void _follow_wick(SoundRoom& room, Soundscape& sound);
};

}  // namespace orv::shell
