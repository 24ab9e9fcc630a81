/*
 * Opens and closes the microphone over one of two paths fixed when the node becomes ready: the web
 * panel plug-in on Android, or elsewhere a player feeding a muted bus with a capture effect. Audio
 * is then taken through `pull` on the first path and through `capture` on the second; each answers
 * empty or null on the other. Device choice is a separate step that looks for a known name in the
 * server's lists and logs the resulting pair only when it changes.
 */
#include "shell/voice/voice_microphone.h"

#include <algorithm>
#include <cctype>

#include "engine/audio/audio_server.h"
#include "engine/audio/sound_player.h"
#include "engine/core/log.h"
#include "engine/core/record.h"
#include "engine/core/scene_tree.h"
#include "engine/os/platform_services.h"

namespace orv::shell {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string json_text(const std::string& s) { return rec::dump(Record(s)); }

}  // namespace

VoiceMicrophone::VoiceMicrophone() : Node("Microphone") {}

VoiceMicrophone::~VoiceMicrophone() = default;

void VoiceMicrophone::_ready() {
  native_ = tree()->os().has_feature("android");
  // Should `_ready` run again, the player already made is kept and no second one joins the bus.
  if (native_ || player_) return;
  AudioServer& audio = AudioServer::of(*tree());
  AudioBus& bus = audio.add_bus(BUS);
  bus.set_mute(true);
  if (!bus.capture()) bus.add_capture(BUFFER_SECONDS);
  auto player = std::make_unique<SoundPlayer>("MicrophonePlayer");
  player->set_stream(std::make_shared<AudioMicrophone>());
  player->set_bus(BUS);
  player_ = add_child(std::move(player));
}

AudioServer* VoiceMicrophone::server() const { return tree() ? &AudioServer::of(*tree()) : nullptr; }

AudioCapture* VoiceMicrophone::capture() const {
  AudioServer* audio = native_ ? nullptr : server();
  AudioBus* bus = audio ? audio->bus(BUS) : nullptr;
  return bus ? bus->capture() : nullptr;
}

int VoiceMicrophone::mix_rate() const {
  AudioServer* audio = server();
  return audio ? audio->mix_rate() : 0;
}

std::int64_t VoiceMicrophone::discarded_frames() const {
  AudioCapture* c = capture();
  return c ? c->discarded_frames() : 0;
}

std::string VoiceMicrophone::start() {
  if (!tree()) return MISSING;
  if (native_) {
    PlatformServices& platform = PlatformServices::of(*tree());
    PermissionService* perms = platform.permissions();
    if (!perms || !perms->granted(PERMISSION)) return PERMISSION_NEEDED;
    WebPanelPlugin* plugin = platform.web_panel();
    return plugin && plugin->start_capture() ? "" : MISSING;
  }
  if (!player_) return MISSING;
  // Frames left from an earlier recording would otherwise become the start of this one.
  if (AudioCapture* c = capture()) c->clear_buffer();
  player_->play();
  // The server is asked whether input really opened, since playing the stream does not tell. On
  // failure the player is stopped again, so no half-started recording stays behind.
  if (server()->is_input_capturing()) return "";
  player_->stop();
  return MISSING;
}

void VoiceMicrophone::stop() {
  if (native_) {
    if (WebPanelPlugin* plugin = tree() ? PlatformServices::of(*tree()).web_panel() : nullptr) plugin->stop_capture();
    return;
  }
  if (player_) player_->stop();
  if (AudioCapture* c = capture()) c->clear_buffer();
}

std::string VoiceMicrophone::pull() {
  WebPanelPlugin* plugin = native_ && tree() ? PlatformServices::of(*tree()).web_panel() : nullptr;
  return plugin ? plugin->pull_capture() : std::string();
}

std::string VoiceMicrophone::preferred_pcvr_device(const std::vector<std::string>& devices, bool input) {
  for (const auto& name : devices) {
    // Matching uses the lower-cased copy, but the name is returned as listed. With "Monitor of
    // WiVRn" before "WiVRn Mic", input skips the first and gets the second, while output gets the
    // first.
    const std::string l = lower(name);
    if (l.find("wivrn") == std::string::npos) continue;
    if (input && l.find("monitor") != std::string::npos) continue;
    return name;
  }
  return AudioServer::kDefaultDevice;
}

std::string VoiceMicrophone::choose_devices(bool recording, bool keep_default_input) {
  AudioServer* audio = server();
  if (!audio) return "";
  std::string chosen;
  if (!recording) {
    chosen = preferred_pcvr_device(audio->input_device_list(), true);
    const bool to_default = chosen == AudioServer::kDefaultDevice;
    // With `keep_default_input` a "Default" choice leaves the current input alone but is still
    // returned, which is how the caller learns that no preferred input was found.
    if (chosen != audio->input_device() && !(keep_default_input && to_default)) (void)audio->set_input_device(chosen);
  }
  const std::string output = preferred_pcvr_device(audio->output_device_list(), false);
  if (output != audio->output_device()) (void)audio->set_output_device(output);
  const std::string pair = audio->input_device() + "\n" + audio->output_device();
  if (pair != logged_devices_) {
    logged_devices_ = pair;
    log::line("ORVANE_PC_AUDIO", "driver=%s input=%s output=%s", audio->driver_name(),
              json_text(audio->input_device()).c_str(), json_text(audio->output_device()).c_str());
  }
  return chosen;
}

}  // namespace orv::shell
