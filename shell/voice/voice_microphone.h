#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/object.h"

namespace orv {
class AudioCapture;
class AudioServer;
class SoundPlayer;
}  // namespace orv

namespace orv::shell {

// The microphone the voice service records from. On the headset it is the
// web view plug-in's own capture (16 kHz, 16-bit mono, pulled once a frame);
// elsewhere the platform's microphone stream played into the muted bus
// "VoiceMic", whose capture effect keeps half a second of stereo frames at
// the mix rate for the voice service to drain every frame.
//
// A microphone that does not open is reported, never pretended: `start`
// answers "Microphone unavailable" when no capture begins.
class VoiceMicrophone : public Node {
 public:
  static constexpr const char* BUS = "VoiceMic";
  static constexpr double BUFFER_SECONDS = 0.5;
  static constexpr const char* PERMISSION = "android.permission.RECORD_AUDIO";
  static constexpr const char* PERMISSION_NEEDED = "Microphone permission required";
  static constexpr const char* MISSING = "Microphone unavailable";

  VoiceMicrophone();
  ~VoiceMicrophone() override;

  // The plug-in's capture (the headset build) rather than the mixer's.
  bool native() const { return native_; }
  // Starts recording: "" on success, else the text the wearer sees.
  std::string start();
  // Stops recording and empties the capture buffer.
  void stop();
  // Headset: every sample since the last pull (16-bit little-endian mono).
  std::string pull();
  // Elsewhere: the bus's capture effect (null on the headset).
  AudioCapture* capture() const;
  // Frames the capture effect discarded because nobody drained it.
  std::int64_t discarded_frames() const;
  int mix_rate() const;
  AudioServer* server() const;

  // ---- The PC's audio devices --------------------------------------------------
  // The first device whose lower-cased name holds "wivrn" (and, for input,
  // not "monitor"); "Default" when none does.
  static std::string preferred_pcvr_device(const std::vector<std::string>& devices, bool input);
  // Device choice is on once the start-up scene asked for it.
  bool device_choice() const { return device_choice_; }
  void enable_device_choice() { device_choice_ = true; }
  // Chooses the preferred devices and answers the input chosen ("" while
  // `recording`, when the input is left alone). `keep_default_input` never
  // switches the input to "Default".
  std::string choose_devices(bool recording, bool keep_default_input);

 protected:
  void _ready() override;

 private:
  bool native_ = false;
  bool device_choice_ = false;
  SoundPlayer* player_ = nullptr;
  std::string logged_devices_;
};

}  // namespace orv::shell
