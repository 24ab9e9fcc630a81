#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio/audio_input.h"
#include "engine/audio/audio_server.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/record.h"
#include "engine/input/input_state.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/core/link.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/ui/voice_globe.h"
#include "shell/voice/desktop_caption.h"
#include "shell/voice/voice.h"
#include "tests/support/link_fixture.h"
#include "tests/support/spoken_wav.h"

namespace orv::test {

// The shell connected to a test hub whose (empty) scene replay has finished,
// with the microphone fed by hand at the audio server's mix rate, on a
// manual clock. With XR the main view renders to the simulated runtime and
// talks are the ring gesture; without, the desktop's Space key talks.
class VoiceRig {
 public:
  static constexpr double kFrameMs = 1000.0 / 60.0;
  static constexpr const char* kSession = "s3cr3t-session-token";

  struct Options {
    bool xr = false;
    bool ad = false;
    int mix_rate = 48000;
    // Loopback: nothing is mixed until the test renders, so the microphone
    // can run ahead of the clock.
    AudioOutputKind output = AudioOutputKind::Null;
    Record caps = Record::array({"talk.query"});
    bool replay = true;
    std::string feed_name;  // the input device the feed stands for
    // Keys of the settings' `voice` section, written before the shell starts.
    Record voice_settings = Record::object();
    // The package folder the shell reads ("" for the build's own).
    std::string package_dir;
    // The output latency the null and loopback outputs report.
    double latency = 0.0;
  };

  VoiceRig() : VoiceRig(Options()) {}
  explicit VoiceRig(const Options& o) : f(false) {
    if (o.ad) tree().os().set_feature("pcvr_ad", true);
    audio = &AudioServer::start(tree(), {.output = o.output, .mix_rate = o.mix_rate, .simulated_latency = o.latency});
    feed->set_device_name(o.feed_name);
    audio->set_input_feed(feed);
    f.write_link_settings(f.hub().ws_url());
    if (!o.voice_settings.empty()) {
      Settings s;
      const std::string path = fs::join(f.user_dir(), "orvane-reality.cfg");
      EXPECT_EQ(s.load(path), Error::Ok);
      for (const auto& [key, value] : o.voice_settings.items()) EXPECT_EQ(s.set("voice", key, value), Error::Ok);
      EXPECT_EQ(s.save(path), Error::Ok);
    }
    if (!o.package_dir.empty()) tree().paths().set_package_dir(o.package_dir);
    if (o.xr) {
      sim = XRServer::of(tree())->add_interface(std::make_unique<SimulatedXR>());
      EXPECT_EQ(sim->load_script(R"({"events": [{"at_ms": 0, "session": "focused"}]})"), Error::Ok);
      EXPECT_EQ(sim->initialize(), Error::Ok);
      sim->set_head_pose(Transform3D::from_origin(Vec3(0.0f, 1.6f, 0.0f)));
    }
    const Record caps = o.caps;
    f.hub().set_frame_handler([caps](const std::string& text) -> std::vector<std::string> {
      auto frame = rec::parse(text);
      if (frame && rec::get_string(*frame, "t") == "hello")
        return {rec::dump(Record{{"t", "welcome"}, {"v", 0}, {"session", kSession}, {"caps", caps}})};
      return {};
    });
    f.install(!o.xr);
    auto* origin = tree().root()->make_child<XROrigin>("Origin");
    camera = origin->make_child<Camera>("Camera");
    camera->set_position(Vec3(0.0f, 1.6f, 0.0f));
    camera->make_current();
    voice = tree().singleton<shell::Voice>();
    pointer = tree().singleton<shell::Pointer>();
    scene = tree().singleton<shell::Scene>();
    room = tree().singleton<shell::Room>();
    globe = scene->voice_globe();
    if (!o.xr) pointer->set_mode(shell::PointerMode::Desktop);
    EXPECT_TRUE(tree().step_until(
        [&] { return room->locked() && (!sim || sim->session_state() == SessionState::Focused); }, kFrameMs, 120));
    EXPECT_TRUE(f.wait_connected());
    // After the room's start: with XR from the first frame the room waits
    // for the start-up scene, which these tests do without.
    if (o.xr) Viewport::of(tree().root())->set_use_xr(true);
    if (o.replay) {
      f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
      EXPECT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
    }
    if (!o.xr) InputState::of(tree())->move_mouse_to(Vec2(Viewport::of(tree().root())->size()) * 0.5f);
    frames(2);
  }

  SceneTree& tree() { return f.tree(); }
  shell::Link& link() { return f.link(); }
  TestHub& hub() { return f.hub(); }
  void frames(int n = 1, double ms = kFrameMs) { tree().step_frames(n, ms); }
  // Frames of `ms` until `done` holds, at most `limit` of them.
  bool frames_until(const std::function<bool()>& done, int limit = 600, double ms = kFrameMs) {
    return tree().step_until(done, ms, limit);
  }
  // Zero-length frames until `done` holds (real I/O; a real-time cap).
  bool spin_until(const std::function<bool()>& done) { return f.spin_until(done); }

  // ---- Talks -------------------------------------------------------------------
  // Desktop: the talk key, seen by the next physics frame.
  void press_space() {
    InputState::of(tree())->press_key(Key::Space);
    frames(1);
  }
  void release_space() {
    InputState::of(tree())->release_key(Key::Space);
    frames(1);
  }
  // XR: the ring gesture's toggle.
  bool toggle_talk(shell::Hand hand = shell::Hand::Left) { return pointer->toggle_gesture_talk(hand); }

  // The microphone hears these samples (at the mix rate) from now on.
  void hear(const std::vector<float>& samples) {
    ASSERT_TRUE(feed->is_capturing()) << "the microphone is not open";
    ASSERT_FALSE(samples.empty()) << "no speech to hear (is espeak-ng installed?)";
    feed->push(samples);
  }
  // Frames until everything fed has been mixed and drained, and a little more.
  void let_it_play(double seconds) { frames(int(std::ceil(seconds * 1000.0 / kFrameMs)) + 3); }

  // A spoken desktop talk, until its transcript came; `during` runs while
  // the talk key is held.
  void desktop_talk(const std::string& words, const std::function<void()>& during = {}) {
    press_space();
    if (during) during();
    const std::vector<float> speech = test::spoken_samples(words, 48000);
    hear(speech);
    let_it_play(double(speech.size()) / 48000.0);
    release_space();
    ASSERT_TRUE(spin_until([&] { return !voice->transcribing(); }));
  }
  // Speech into the running dictation capture, then its end of speech,
  // until its transcript came.
  void say_into_capture(const std::string& words) {
    ASSERT_TRUE(voice->dictating()) << "no dictation capture runs";
    hear(test::padded_speech(words, 48000, 0.1, 0.0));
    const std::size_t before = speech_requests().size();
    ASSERT_TRUE(frames_until([&] { return voice->transcribing() || !voice->dictating(); }, 600));
    ASSERT_TRUE(spin_until([&] { return speech_requests().size() > before && !voice->transcribing(); }));
    frames(1);
  }

  // ---- What the hub saw ----------------------------------------------------------
  std::vector<HubRequest> speech_requests() {
    std::vector<HubRequest> out;
    for (auto& r : f.hub().recorded_requests())
      if (r.path == "/speech") out.push_back(r);
    return out;
  }
  std::vector<Record> says() const { return f.events_of("say"); }
  std::vector<Record> talk_queries() const { return f.events_of("talk_query"); }
  // Answers every "/speech" request with this transcript.
  void transcribe_as(const std::string& text) {
    f.hub().set_speech_reply({200, {{"Content-Type", "application/json"}}, rec::dump(Record{{"text", text}}), false});
  }

  // ---- What the wearer sees ---------------------------------------------------------
  std::string desktop_caption() const { return voice->desktop_caption()->caption_text(); }
  std::vector<std::pair<std::string, bool>> captions;
  void record_captions() {
    voice->caption.connect([this](const std::string& text, bool final) { captions.emplace_back(text, final); });
  }

  LinkFixture f;
  AudioServer* audio = nullptr;
  std::shared_ptr<AudioInputFeed> feed = std::make_shared<AudioInputFeed>();
  SimulatedXR* sim = nullptr;
  Camera* camera = nullptr;
  shell::Voice* voice = nullptr;
  shell::Pointer* pointer = nullptr;
  shell::Scene* scene = nullptr;
  shell::Room* room = nullptr;
  shell::VoiceGlobe* globe = nullptr;
};

// Little-endian fields of a WAV body.
inline std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
  return v;
}
inline std::uint32_t le16(const std::string& bytes, std::size_t at) {
  return std::uint32_t(std::uint8_t(bytes[at])) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 8);
}

}  // namespace orv::test
