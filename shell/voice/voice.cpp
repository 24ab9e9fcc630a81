// The voice service's talks: the gates a talk passes, its start and end,
// cancelling, the per-frame step and the captions.

#include "shell/voice/voice.h"

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/core/scene_tree.h"
#include "engine/net/http_request.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_field.h"
#include "engine/scene/viewport.h"
#include "shell/core/link.h"
#include "shell/core/room_view.h"
#include "shell/core/scene_view.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/core/globe_view.h"
#include "shell/voice/desktop_caption.h"
#include "shell/voice/dictation.h"
#include "shell/core/rehearsal_host.h"
#include "shell/voice/speech_request.h"
#include "shell/voice/voice_companion.h"
#include "shell/voice/voice_microphone.h"

namespace orv::shell {

namespace {
const char* yes_no(bool v) { return v ? "true" : "false"; }
}  // namespace

Voice::Voice() : Node("Voice") {}

Voice::~Voice() = default;

void Voice::_ready() {
  SceneTree& t = *tree();
  ad_rehearsal_ = t.os().has_feature("pcvr_ad");
  // The parts are created together, so a null mic_ stands for all of them.
  if (!mic_) {
    mic_ = add_child(std::make_unique<VoiceMicrophone>());
    auto http = std::make_unique<HttpRequest>("SpeechRequest");
    http->set_timeout_ms(SpeechRequest::TIMEOUT_MS);
    http_ = add_child(std::move(http));
    // Previews and final requests share this one client, so on_response has to tell their replies
    // apart by the capture's flags.
    http_->completed.connect(this, [this](const HttpResponse& r) { on_response(r); });
    desktop_ = add_child(std::make_unique<DesktopCaption>());
    // Typed text takes the same way as a transcript. It counts only while a capture is open, and
    // blank text leaves the capture as it is.
    desktop_->submitted.connect(this, [this](const std::string& typed) {
      if (capture_open() && !text::trim(typed).empty()) _submit(typed);
    });
    dictation_ = add_child(std::make_unique<Dictation>());
  }
  // The room subscribed to the talk start before this (it starts first), so
  // its table fields are already in the capture when the copy is taken here.
  if (Pointer* p = pointer()) {
    p->talk_started.connect(this, [this](const std::string& target) { start(target); });
    p->talk_ended.connect(this, [this](const std::string& target) { talk_ended(target); });
  }
  if (RoomView* room = t.singleton<RoomView>()) room->state_changed.connect(this, [this](RoomState) { on_room_state(); });
  if (Link* l = link()) {
    l->disconnected.connect(this, [this] { cancel(); });
    l->talk_reply.connect(this, [this](const Record& r) { on_talk_reply(r); });
    l->companion_message.connect(this, [this](const Record& m) { on_companion_message(m); });
  }
  set_process(true);
}

// ---- Neighbours -------------------------------------------------------------------------

Link* Voice::link() const { return tree() ? tree()->singleton<Link>() : nullptr; }
SceneView* Voice::scene() const { return SceneView::of(tree()); }
Pointer* Voice::pointer() const { return tree() ? tree()->singleton<Pointer>() : nullptr; }
VoiceCompanion* Voice::companion() const { return tree() ? tree()->singleton<VoiceCompanion>() : nullptr; }
RehearsalHost* Voice::rehearsal() const { return tree() ? tree()->singleton<RehearsalHost>() : nullptr; }
GlobeView* Voice::globe() const { return GlobeView::of(tree()); }
std::string Voice::link_id() const {
  Link* l = link();
  return l ? l->connection_id() : "";
}
bool Voice::in_xr() const {
  Viewport* vp = Viewport::of(this);
  return vp && vp->use_xr();
}
bool Voice::hold_to_talk() const {
  Pointer* p = pointer();
  return ad_rehearsal_ && p && p->gestures().holding_talk;
}
void Voice::finish_pointer_talk() {
  if (Pointer* p = pointer()) p->finish_talk();
}

// The companion is asked first: with it enabled the answer is about the room, even when there is
// no hub connection either. An empty string means the talk may go on.
std::string Voice::unmapped_talk_blocked() const {
  VoiceCompanion* c = companion();
  if (c && c->enabled()) return "Companion Talk needs a tracked room.";
  Link* l = link();
  if (!l || l->session().empty()) return "Talk needs a hub connection.";
  if (!l->talk_query_supported()) return "This hub does not support Talk without a room.";
  return "";
}

// ---- A talk's start ---------------------------------------------------------------------------

void Voice::start(const std::string& /*target*/) {
  Pointer* p = pointer();
  if (!p) return;
  log::line("ORVANE_TALK", "edge=start");
  if (phone_gate()) return;
  if (dictation_) dictation_->cancel();
  if (transcribing()) {
    log::line("ORVANE_TALK", "gate=transcribing");
    p->finish_talk();
    if (!in_xr()) show_caption("Still working\u2026", true);
    return;
  }
  Record capture = p->talk_capture();
  if (refuse_gates(*p, capture)) return;
  (void)begin_capture(*p, capture);
}

// True means the talk was refused and the pointer's talk is already finished; the caller just
// returns.
bool Voice::refuse_gates(Pointer& p, Record& capture) {
  const bool unmapped = rec::get_bool(capture, "unmapped");
  if (unmapped) {
    const std::string blocked = unmapped_talk_blocked();
    if (!blocked.empty()) {
      p.finish_talk();
      show_caption(blocked, true);
      return true;
    }
  } else if (Link* l = link(); !l || !l->scene_ready()) {
    log::line("ORVANE_TALK", "gate=room_loading");
    p.finish_talk();
    show_caption("Room loading, try again in a moment", true);
    return true;
  }
  const bool empty = !capture.is_object() || capture.empty();
  // This gate shows no caption, so what the capture already open has on show stays there.
  if (capture_open() || empty) {
    log::line("ORVANE_TALK", "gate=ignored active=%s capture=%s", yes_no(capture_open()), yes_no(!empty));
    p.finish_talk();
    return true;
  }
  return false;
}

// The result says whether the microphone records, not whether a capture is open: in a flat window
// a microphone error returns false and still leaves the capture open for typing.
bool Voice::begin_capture(Pointer& p, const Record& capture) {
  log::line("ORVANE_TALK", "gate=ready");
  cancel_query();
  _clear_globe();
  listening_hand_ = p.talk_hand();
  preview_text_.clear();
  aim_ = capture;
  const bool is_mapped = !rec::get_bool(capture, "unmapped");
  if (is_mapped) {
    SceneView* s = scene();
    // The focused panel is noted when the talk starts, so a change of focus while the wearer
    // speaks does not alter the aim.
    aim_["focused"] = s ? s->focused_panel() : Record();
  }
  // Kept from the start, so that the capture stays tied to the connection it began on.
  session_ = link_id();

  VoiceCompanion* c = companion();
  bool stream = is_mapped && c && c->enabled();
  // An enabled companion that cannot take a talk now has its reply cancelled, and the talk goes on
  // as an ordinary recording, posted as a WAV file when it ends.
  if (stream && !c->talk_blocked().empty()) {
    c->cancel_reply();
    stream = false;
  }
  // streaming_ is still false here, so reset_capture only drops what was set above and does not
  // call the companion again.
  if (stream && !c->start_turn(aim_)) {
    reset_capture();
    p.finish_talk();
    show_caption("Companion unavailable", true);
    return false;
  }
  if (!in_xr() && !stream) {
    talk_field_ = Ref<TextField>(dictation_ ? dictation_->focused_desktop_field() : nullptr);
    desktop_->begin_talk();
  }
  if (ad_rehearsal_ && hold_to_talk() && is_mapped && !stream) choose_ring_cue();

  const std::string error = ad_rehearsal_ && !stream ? ad_mic_start() : start_mic();
  // An empty error is how both start functions report success.
  recording_ = error.empty();
  // A flat window keeps the capture open without a microphone: its text field still works.
  if (recording_ || !in_xr() || !ring_cue_.empty()) {
    const std::int64_t now = tree()->now_ms();
    // From here capture_open() is true and the 30 seconds run. With now at 10000 the first preview
    // is due at 12000.
    started_at_ = now;
    preview_at_ = now + PREVIEW_INTERVAL_MS;
    peak_ = 0;
    if (stream) {
      streaming_ = true;
      // The budget is 30 * 16000 * 2 = 960000 bytes. The resampler is reset with it, or a partial
      // sample of the last talk would run into this one.
      stream_remaining_ = STREAM_BUDGET;
      resampler_.reset();
    }
  } else {
    reset_capture();
    p.finish_talk();
    // reset_capture cancels the reply only while streaming_ is set, which has not happened on this
    // path, so the turn opened by start_turn is cancelled here.
    if (stream && c) c->cancel_reply();
  }
  log::line("ORVANE_MIC", "start ok=%s reason=%s", yes_no(recording_), log::escape(error).c_str());
  if (ad_rehearsal_ && hold_to_talk() && (recording_ || !ring_cue_.empty())) {
    ad_caption_at_start();
  } else {
    show_caption(recording_ ? "Listening\u2026" : error, !recording_);
  }
  return recording_;
}

// ---- A talk's end and cancelling ----------------------------------------------------------------

void Voice::talk_ended(const std::string& /*target*/) {
  // A dictation is not ended by the pointer. The test also stops re-entry: end_recording clears
  // started_at_ before it finishes the pointer's talk, so an end signalled from there is ignored.
  if (!capture_open() || dictating_) {
    log::line("ORVANE_TALK", "edge=end gate=ignored");
    return;
  }
  Pointer* p = pointer();
  const Record capture = p ? p->talk_capture() : Record::object();
  // An empty capture at the end means the talk has lost its aim, so the recording is dropped
  // instead of sent.
  if (!capture.is_object() || capture.empty()) {
    log::line("ORVANE_TALK", "edge=end gate=cancel");
    cancel();
    return;
  }
  log::line("ORVANE_TALK", "edge=end gate=stop");
  stop();
}

void Voice::cancel() {
  if (dictation_) dictation_->cancel();
  reset_capture();
  cancel_query();
  clear_caption();
}

void Voice::cancel_unmapped() {
  const bool unmapped_open = capture_open() && rec::get_bool(aim_, "unmapped");
  if (unmapped_open || query_turn_ != 0 || query_caption_) cancel();
}

void Voice::on_room_state() {
  RoomView* room = tree() ? tree()->singleton<RoomView>() : nullptr;
  if (!room || room->locked()) return;
  const bool unmapped_open = capture_open() && rec::get_bool(aim_, "unmapped");
  // Unmapped talks and their queries need no locked room, so an unlocked one must not end them;
  // other work is cancelled.
  if (unmapped_open || query_turn_ != 0 || query_caption_) return;
  cancel();
}

void Voice::toggle_dictation(ARPanel* panel) {
  if (dictation_) dictation_->toggle(panel);
}

void Voice::toggle_dictation(Node& window) {
  if (auto* panel = dynamic_cast<ARPanel*>(&window)) toggle_dictation(panel);
}

void Voice::select_pcvr_audio() {
  if (!mic_) return;
  mic_->enable_device_choice();
  (void)mic_->choose_devices(recording_, ad_rehearsal_);
}

// Unmapped work goes first, with its query. A running dictation is left alone, as it does not use
// the companion's stream.
void Voice::companion_mode_changed() {
  cancel_unmapped();
  if (dictating_) return;
  if (capture_open() || transcribing() || !companion_turn_.empty()) {
    reset_capture();
    clear_caption();
  }
}

void Voice::companion_failed() {
  // Without a stream or a turn waiting for its reply the failure concerns nothing here, and an
  // ordinary recording goes on.
  if (streaming_ || !companion_turn_.empty()) companion_mode_changed();
}

// ---- Every frame ------------------------------------------------------------------------------

void Voice::_process(double) {
  // The capture steps first because it can fail and clear the globe; follow_finger then reads the
  // state that results.
  step_capture();
  step_routing();
  follow_finger();
}

std::optional<Vec3> Voice::ring_fingertip() const {
  Pointer* p = pointer();
  if (!p || !listening_hand_) return std::nullopt;
  const HandGestures::Sample& s = p->gestures().sample(*listening_hand_);
  if (!s.valid) return std::nullopt;
  return s.tips[HandGestures::RING];
}

void Voice::follow_finger() {
  GlobeView* g = globe();
  if (!g || !in_xr() || g->state() != GlobeView::State::Listening) return;
  const std::optional<Vec3> finger = ring_fingertip();
  // A held talk keeps its dot where it was while the finger is lost.
  if (!finger && hold_to_talk()) return;
  g->update_finger(finger);
}

// In XR an empty text clears the globe, a final one replaces it with a toast for 4 seconds, and an
// interim one puts the globe into listening and hides the toast. The advert flavour shows no toast
// for final texts.
void Voice::show_caption(const std::string& text, bool final) {
  if (!in_xr()) {
    if (desktop_) desktop_->show_caption(text, final);
  } else if (text.empty()) {
    _clear_globe();
  } else if (final) {
    _clear_globe();
    if (!ad_rehearsal_)
      if (SceneView* s = scene()) s->toast(text, 4.0);
  } else if (Viewport* vp = Viewport::of(this); vp && vp->camera()) {
    if (SceneView* s = scene()) s->hide_toast();
    if (GlobeView* g = globe()) g->listen(vp->camera()->global_transform(), ring_fingertip(), text, ad_rehearsal_);
  }
  // Emitted on every path, also when nothing was drawn, so listeners must not take it as proof
  // that the text is on screen.
  caption.emit(text, final);
}

}  // namespace orv::shell
