#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "shell/core/pointing.h"
#include "shell/core/voice_view.h"
#include "shell/voice/stream_resampler.h"

namespace orv {
class HttpRequest;
struct HttpResponse;
class TextField;
}  // namespace orv

namespace orv::shell {

class ARPanel;
class DesktopCaption;
class Dictation;
class Link;
class Pointer;
class RehearsalHost;
class SceneView;
class VoiceCompanion;
class GlobeView;
class VoiceMicrophone;

// The shell's ears. A talk of the pointer starts a capture of the
// microphone; when the talk ends the recording is posted to the hub's
// "/speech" address as a WAV file (or, with the companion on, it has been
// streamed to the hub in packets already), and the transcript is routed: a
// "say" event with the talk's aim, a "talk_query" before the room is
// locked, a Fun Mode command, or dictation into a web field. Dictation runs
// its own captures through the same machinery.
//
// What it shows while it listens: in XR the voice globe of the scene; in a
// flat desktop window a caption line at the bottom and a text field that
// takes typed text instead of speech.
//
// One capture at a time. Utterances and query turns are numbered by one
// counter for the whole run and tied to the link's opaque connection id,
// never to the hub's session token. Main thread only; the companion may
// call back into it from inside its own calls, so every step that hands
// audio out re-checks the capture afterwards. Registered on the tree as
// itself and as the tree's `VoiceView`.
class Voice : public Node, public VoiceView {
 public:
  static constexpr const char* MIC_PERMISSION = "android.permission.RECORD_AUDIO";
  static constexpr int NATIVE_RATE = 16000;
  static constexpr std::size_t STREAM_BYTES = 3200;
  static constexpr int MAX_SECONDS = 30;
  static constexpr const char* UNAVAILABLE = "Speech unavailable";
  static constexpr std::int64_t PREVIEW_INTERVAL_MS = 2000;
  static constexpr std::int64_t DICTATION_WAIT_MS = 6500;
  static constexpr std::int64_t DICTATION_PAUSE_MS = 2500;
  static constexpr int DICTATION_VOICE_LEVEL = 450;
  static constexpr const char* TALK_UNAVAILABLE = "Talk is unavailable right now.";
  static constexpr std::int64_t TALK_QUERY_WAIT_MS = 17000;
  static constexpr std::int64_t GLOBE_START_TIMEOUT_MS = 30000;
  static constexpr std::int64_t GLOBE_AGENT_TIMEOUT_MS = 615000;
  static constexpr std::int64_t AD_MIC_RETRY_MS = 450;
  static constexpr std::int64_t AD_MIC_GRACE_MS = 800;
  static constexpr const char* AD_LISTENING = "Listening \u00b7 release to send";
  static constexpr const char* AD_MIC_HELP = "WiVRn mic is silent. Try Media only recording.";
  // The companion's stream budget: 30 s of 16 kHz 16-bit audio.
  static constexpr std::int64_t STREAM_BUDGET = std::int64_t(MAX_SECONDS) * NATIVE_RATE * 2;
  // The longest a hub status line may hold the globe's pill.
  static constexpr double MAX_STATUS_SECONDS = 30.0;

  Voice();
  ~Voice() override;

  // Every caption the capture shows (also, in XR, each final transcript and
  // reply): (text, final).
  Signal<std::string, bool> caption;

  // ---- Talks and their end -------------------------------------------------------
  // A talk of the pointer began; the aim comes from its talk capture.
  void start(const std::string& target);
  // Ends the open capture and sends it on.
  void stop();
  // Cancels dictation, resets the capture, cancels a pending talk query and
  // clears the caption.
  void cancel() override;
  // `cancel` only for an unmapped capture, a pending talk query or its
  // reply on show.
  void cancel_unmapped() override;
  // Why a talk without a locked room is refused ("" when it is allowed).
  std::string unmapped_talk_blocked() const;
  // The microphone records (a talk or dictation).
  bool mic_capturing() const override { return recording_; }
  // The keyboard's Mic key for the window it types into.
  void toggle_dictation(ARPanel* panel);
  void toggle_dictation(Node& window) override;
  // On the PC: the headset's own audio devices, chosen now and before every capture.
  void select_pcvr_audio();

  // ---- The companion's calls -------------------------------------------------------
  void companion_mode_changed() override;
  void companion_failed() override;

  // ---- The hub's progress for the globe ----------------------------------------------
  // A "toast" op naming an utterance: while it is the one the globe shows,
  // a final line finishes the work (held for `seconds`, clamped to 0..30),
  // any other keeps the globe working for 615 s more.
  void globe_status(const std::string& utterance, const std::string& text, bool done, double seconds);
  // Forgets the globe's utterance, companion turn and deadline and resets it.
  void _clear_globe();
  // Advert flavour: a status line of the rehearsal on the globe for `seconds`.
  void hold_ad_globe(const std::string& text, double seconds = 2.0) override;

  // ---- Dictation's captures ------------------------------------------------------------
  // Starts a capture that ends `pause_ms` after the last loud chunk, or fails
  // when nothing loud arrives within `wait_ms`. False when it cannot start.
  bool _begin_dictation(std::int64_t wait_ms = DICTATION_WAIT_MS, std::int64_t pause_ms = DICTATION_PAUSE_MS);
  void _cancel_dictation();
  Dictation* dictation() const { return dictation_; }

  // ---- Routing -------------------------------------------------------------------------
  // A transcript or typed text for the open capture's aim.
  void _submit(const std::string& text);

  // ---- State, for the parts that read it and for tests ---------------------------------
  bool capture_open() const { return started_at_ >= 0; }
  bool recording() const { return recording_; }
  bool streaming() const { return streaming_; }
  bool dictating() const { return dictating_; }
  bool transcribing() const { return stopped_at_ != 0; }
  bool previewing() const { return previewing_; }
  const Record& aim() const { return aim_; }
  int rate() const { return rate_; }
  int peak() const { return peak_; }
  std::size_t recorded_bytes() const { return pcm_.size(); }
  std::int64_t stream_remaining() const { return stream_remaining_; }
  const std::string& preview_text() const { return preview_text_; }
  std::optional<Hand> listening_hand() const { return listening_hand_; }
  std::int64_t serial() const { return serial_; }
  std::int64_t query_turn() const { return query_turn_; }
  bool query_caption() const { return query_caption_; }
  const std::string& globe_utterance() const { return globe_utterance_; }
  std::int64_t globe_deadline() const { return globe_deadline_; }
  const std::string& companion_turn() const { return companion_turn_; }
  const std::string& ring_cue() const { return ring_cue_; }
  // On a flat desktop window, the native field that had the focus when the
  // open talk began, for a spoken dictation into it; null otherwise.
  TextField* talk_field() const { return talk_field_.get(); }
  bool in_xr() const;
  VoiceMicrophone* microphone() const { return mic_; }
  // The one HTTP client of previews and final requests.
  HttpRequest* speech_client() const { return http_; }
  DesktopCaption* desktop_caption() const { return desktop_; }

 protected:
  void _ready() override;
  void _process(double delta) override;

 private:
  // voice.cpp: gates, talk end, cancelling, the frame, captions.
  bool refuse_gates(Pointer& pointer, Record& capture);
  bool begin_capture(Pointer& pointer, const Record& capture);
  void talk_ended(const std::string& target);
  void on_room_state();
  void follow_finger();
  // The ring fingertip of the hand that started the talk, when tracked.
  std::optional<Vec3> ring_fingertip() const;
  void show_caption(const std::string& text, bool final);
  void clear_caption() { show_caption("", false); }
  void finish_pointer_talk();
  Link* link() const;
  SceneView* scene() const;
  Pointer* pointer() const;
  GlobeView* globe() const;
  VoiceCompanion* companion() const;
  RehearsalHost* rehearsal() const;
  bool hold_to_talk() const;
  std::string link_id() const;

  // voice_capture.cpp: the microphone, draining, streaming, stop and requests.
  std::string start_mic();
  void stop_mic();
  void end_recording();
  void step_capture();
  void drain(bool final_drain);
  void drain_native();
  void drain_frames(bool final_drain);
  void take_samples(const std::vector<Vec2>& frames);
  void note_level(int chunk_peak);
  void stream_bytes(std::string bytes);
  void pause_stream();
  void stop_stream();
  void stop_recording();
  void try_preview();
  void send_final(std::string wav);
  bool post(std::string wav, bool final);
  void on_response(const HttpResponse& response);
  void on_final_reply(const HttpResponse& response);
  void dictation_end_test();
  void reset_capture();
  void fail(const std::string& reason);
  bool mapped() const;

  // voice_routing.cpp: say events, talk queries, the globe's work phase.
  void route_query(const std::string& text);
  void route_command(const std::string& text);
  void route_say(const std::string& text);
  void begin_globe_work(const std::string& line);
  void finish_globe_work(const std::string& line = "", double hold = 0.0);
  void cancel_query();
  void on_talk_reply(const Record& reply);
  void on_companion_message(const Record& message);
  void step_routing();
  Record say_event(const std::string& text);

  // voice_rehearsal.cpp: the advert flavour's cues and microphone checks.
  bool phone_gate();
  void choose_ring_cue();
  bool fire_ring_cue();
  std::string ad_mic_start();
  bool ad_drain_gate();
  void ad_check_signal();
  bool ad_silence_checks();
  void ad_retry();
  std::string apps_cue_owner() const;
  std::string next_yard_cue() const;
  bool in_planting() const;
  void ad_caption_at_start();

  // Parts.
  VoiceMicrophone* mic_ = nullptr;
  HttpRequest* http_ = nullptr;
  Dictation* dictation_ = nullptr;
  DesktopCaption* desktop_ = nullptr;
  bool ad_rehearsal_ = false;

  // The capture.
  std::int64_t started_at_ = -1;
  bool recording_ = false;
  bool streaming_ = false;
  bool dictating_ = false;
  std::int64_t stopped_at_ = 0;
  bool previewing_ = false;
  Record aim_ = Record::object();
  std::string session_;
  int rate_ = 0;
  std::string pcm_;
  int peak_ = 0;
  std::string preview_pcm_;
  std::string final_wav_;
  bool final_waiting_ = false;
  std::string preview_text_;
  std::int64_t preview_at_ = 0;
  std::int64_t stream_remaining_ = 0;
  StreamResampler resampler_;
  std::int64_t heard_at_ = -1;
  std::int64_t wait_until_ = 0;
  std::int64_t pause_ms_ = DICTATION_PAUSE_MS;
  std::optional<Hand> listening_hand_;
  bool final_planting_ = false;
  Ref<TextField> talk_field_;

  // Routing and the globe.
  std::int64_t serial_ = 0;
  std::int64_t query_turn_ = 0;
  std::int64_t query_deadline_ = 0;
  bool query_caption_ = false;
  std::string globe_utterance_;
  std::int64_t globe_deadline_ = 0;
  std::string companion_turn_;

  // The advert flavour.
  std::string rehearsal_input_;
  bool ad_pending_ = false;
  bool ad_retrying_ = false;
  bool ad_listening_ = false;
  bool ad_help_shown_ = false;
  std::int64_t ad_help_at_ = 0;
  std::int64_t discarded_at_start_ = 0;
  std::string ring_cue_;
  std::string ring_owner_id_;
  ObjectId ring_owner_ = kNoObject;
};

}  // namespace orv::shell
