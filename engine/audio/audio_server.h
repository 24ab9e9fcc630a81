#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_input.h"
#include "engine/audio/audio_stream.h"
#include "engine/core/error.h"
#include "engine/core/scene_tree.h"
#include "engine/math/vector.h"

namespace orv {

namespace detail {
class Mixer;
class PlaybackDevice;
class LoopbackDevice;
class CaptureDevice;
class VoiceOwner;
}  // namespace detail

// Where the mix goes.
enum class AudioOutputKind {
  Device,    // a sound device (the system's default unless another is chosen)
  Null,      // nowhere: mixed at the pace of the tree's clock and dropped
  Loopback,  // into memory, only when asked (`render`): the tests' output
};
const char* audio_output_kind_name(AudioOutputKind kind);

struct AudioServerOptions {
  AudioOutputKind output = AudioOutputKind::Null;
  // Device only: a name of `output_device_list()`.
  std::string output_device = "Default";
  // Frames per second of the mix (8000..192000).
  int mix_rate = 48000;
  // Null and Loopback only: the output latency they report, in seconds
  // (negative and non-finite values mean 0). Stands in for a sound device's
  // delay between mixing a frame and its being heard, so that what follows
  // the heard position can be tested on a manual clock.
  double simulated_latency = 0.0;
  // Device only: the device opens on a thread of its own, so that a
  // program's start does not wait for the sound system's probing; whatever
  // asks about the output first (at the latest the first mix) takes its
  // answer, the null fallback and its warning included.
  bool open_in_background = false;
};

// The tree's sound: output and input devices, the buses and the mixer that
// every player plays through. One per tree, as a TreeService; main thread
// only (the device's own thread only ever sees frames already mixed).
//
// Output: a Device server opens the chosen device, and when that fails
// falls back to the null output with one warning line. The mix runs at the
// end of every frame of the tree: a device is kept filled a few
// milliseconds ahead; the null output mixes as much as the tree's clock
// has advanced. A Loopback server mixes only in `render`.
//
// Input: the microphone is read at the mix rate from the capture device
// chosen by name, or from a feed (`set_input_feed`) in place of any device.
// It opens when a player starts an AudioMicrophone stream (or by
// `set_input_capture(true)`) and closes when the last such player stops (or
// by `set_input_capture(false)`); while it is closed, microphone players
// play silence. It is read every mix block, whether anyone plays it or not,
// so no stale sound waits in it.
class AudioServer : public TreeService {
 public:
  static constexpr const char* kMasterBus = "Master";
  static constexpr const char* kDefaultDevice = "Default";

  // The tree's server; a tree that has none gets one on the null output.
  static AudioServer& of(SceneTree& tree);
  // Makes the tree's server. A tree that already has one keeps it (with a
  // warning) and gets it back.
  static AudioServer& start(SceneTree& tree, const AudioServerOptions& options);

  AudioServer(SceneTree& tree, const AudioServerOptions& options);
  ~AudioServer() override;

  SceneTree& tree() const { return tree_; }
  int mix_rate() const { return mix_rate_; }

  // ---- Output ------------------------------------------------------------
  AudioOutputKind output_kind() const {
    take_opened_output();
    return kind_;
  }
  // The devices one may choose: "Default" first, then the system's names.
  std::vector<std::string> output_device_list() const;
  // The chosen output device ("Default" unless set).
  const std::string& output_device() const { return output_device_; }
  // What really plays: the device's own name, "Null Output" or "Loopback".
  std::string output_name() const;
  // The driver behind the output, for diagnostic lines: "OpenAL Soft" for a
  // device, else "null" or "loopback".
  const char* driver_name() const;
  // Chooses the output device by name. InvalidParameter for a name not in
  // the list. On a Device or null-fallback server the device is opened at
  // once: Unavailable when it does not open (the null output plays on, with
  // a warning line). On a Loopback server the choice is only kept.
  [[nodiscard]] Error set_output_device(std::string name);
  // Seconds between a frame being mixed and being heard (the simulated
  // latency for the null and loopback outputs, 0 unless it was set).
  double output_latency() const;
  // Seconds of the tree's clock since the last mix step.
  double time_since_last_mix() const;
  // Seconds of the tree's clock until the next mix step is due: what is
  // left of the mix period (the time between the last two mix steps, at
  // least one block of the mixer) after the last step; 0 when it is
  // overdue. So a wait of a few times (time_to_next_mix +
  // time_since_last_mix) spans that many mix steps.
  double time_to_next_mix() const;
  // Frames mixed since the server started.
  std::int64_t mixed_frames() const { return mixed_frames_; }

  // Loopback only: mixes `frames` frames, renders them through the device
  // and answers what came out (stereo frames). Empty on other outputs.
  std::vector<Vec2> render(int frames);

  // ---- Buses ---------------------------------------------------------------
  // Buses are numbered in the order they were added; 0 is Master, which is
  // always there. A bus reference or pointer stays valid until that bus is
  // removed: keep its name, not the pointer, across a removal.
  AudioBus& master() const { return *buses_.front(); }
  int bus_count() const { return static_cast<int>(buses_.size()); }
  // The bus of that name, or null.
  AudioBus* bus(std::string_view name) const;
  // The bus at that index, or null when there is none.
  AudioBus* bus_at(int index) const;
  // The index of the bus of that name; none when there is no such bus.
  std::optional<int> bus_index(std::string_view name) const;
  // Appends a bus that sends to Master; the existing one when the name is taken.
  AudioBus& add_bus(std::string_view name);
  // Removes a bus; the buses after it move down by one. Its players go on
  // playing on the bus their name now finds (Master, unless a bus of that
  // name is added again), faded over from the removed bus within 10 ms of
  // mix so that the change does not click. InvalidParameter for Master
  // (index 0), DoesNotExist when there is no such bus.
  [[nodiscard]] Error remove_bus(std::string_view name);
  [[nodiscard]] Error remove_bus_at(int index);
  std::vector<std::string> bus_names() const;

  // ---- Input -------------------------------------------------------------
  // "Default" first, then the system's capture devices, then the name a
  // feed stands for (when it has one).
  std::vector<std::string> input_device_list() const;
  const std::string& input_device() const { return input_device_; }
  // Chooses the capture device. InvalidParameter for a name not in the
  // list. An open input moves to it at once: Unavailable when it does not
  // open (input capture is then off).
  [[nodiscard]] Error set_input_device(std::string name);
  // Switches input capture on or off. On: Ok once the input captures
  // (also when it already did); Unavailable when neither a feed nor the
  // chosen capture device is there, or the feed is unavailable. Off: Ok when it captured and now does
  // not; Unavailable when it was not capturing.
  [[nodiscard]] Error set_input_capture(bool on);
  bool is_input_capturing() const;
  // Reads the microphone from `feed` instead of a device (null: the device
  // again). An open input moves over at once.
  void set_input_feed(std::shared_ptr<AudioInputFeed> feed);
  const std::shared_ptr<AudioInputFeed>& input_feed() const { return feed_; }

  // ---- For players ---------------------------------------------------------
  // Starts a voice and answers its id (never 0). `from_frame` counts frames
  // of the stream, `delay_frames` frames of the mix.
  std::uint64_t start_voice(detail::VoiceOwner* owner, std::shared_ptr<AudioStream> stream, double from_frame,
                            std::int64_t delay_frames);
  void stop_voice(std::uint64_t id);
  // Frames of its stream the voice has played (0 for an unknown voice).
  double voice_position(std::uint64_t id) const;

 private:
  void open_output();
  void open_loopback();
  void fall_back_to_null(const std::string& why);
  // Takes the device opening in the background, if one is, waiting for it.
  void take_opened_output() const;
  int frames_due();
  void mix_step();
  std::vector<Vec2> mix(int frames);
  void notify_finished();
  void voice_gone(std::uint64_t id);
  Error open_input();
  void close_input();
  void read_input(std::span<float> out);

  SceneTree& tree_;
  AudioOutputKind kind_;
  bool wants_device_;
  bool open_in_background_;
  std::string output_device_;
  std::string input_device_ = kDefaultDevice;
  int mix_rate_;
  double simulated_latency_;
  std::unique_ptr<detail::PlaybackDevice> device_;
  struct OpenedOutput;
  mutable std::future<std::unique_ptr<OpenedOutput>> opening_;
  std::unique_ptr<detail::LoopbackDevice> loopback_;
  std::unique_ptr<detail::CaptureDevice> capture_;
  std::shared_ptr<AudioInputFeed> feed_;
  std::vector<std::unique_ptr<AudioBus>> buses_;
  std::unique_ptr<detail::Mixer> mixer_;
  std::vector<std::pair<std::uint64_t, detail::VoiceOwner*>> pending_finished_;
  std::int64_t mixed_frames_ = 0;
  std::int64_t last_mix_us_ = 0;
  std::int64_t mix_period_us_ = 0;
  std::int64_t pace_origin_us_ = 0;
  std::int64_t paced_frames_ = 0;
};

}  // namespace orv
