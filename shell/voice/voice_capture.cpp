// The voice service's capture engine: the microphone, per-frame draining and
// levels, the 30-second limits, the companion stream, previews, the stop,
// the speech request and its reply, reset and failure.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/net/http_request.h"
#include "engine/scene/text_field.h"
#include "shell/core/link.h"
#include "shell/core/globe_view.h"
#include "shell/voice/desktop_caption.h"
#include "shell/voice/dictation.h"
#include "shell/voice/speech_request.h"
#include "shell/voice/voice.h"
#include "shell/voice/voice_companion.h"
#include "shell/voice/voice_microphone.h"

namespace orv::shell {

namespace {

constexpr std::int64_t kLimitMs = std::int64_t(Voice::MAX_SECONDS) * 1000;
// 16000 samples * 30 s * 2 bytes = 960000 bytes.
constexpr std::size_t kNativeLimitBytes = std::size_t(Voice::NATIVE_RATE) * Voice::MAX_SECONDS * 2;

// The loudest sample of 16-bit little-endian bytes (0..32768).
int bytes_peak(std::string_view bytes) {
  int peak = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Each byte goes through an unsigned type first, or one of 0x80 and above would be
    // sign-extended and spoil the other half. Bytes 0x34, 0x12 give 0x1234 = 4660. The peak is
    // taken as int because 32768, the size of the lowest sample, does not fit 16 bits.
    const auto s = static_cast<std::int16_t>(std::uint16_t(std::uint8_t(bytes[i])) | (std::uint16_t(std::uint8_t(bytes[i + 1])) << 8));
    peak = std::max(peak, std::abs(int(s)));
  }
  return peak;
}

}  // namespace

bool Voice::mapped() const { return !rec::get_bool(aim_, "unmapped"); }

// ---- The microphone ---------------------------------------------------------------------------

std::string Voice::start_mic() {
  if (!mic_) return VoiceMicrophone::MISSING;
  if (!mic_->native() && mic_->device_choice()) (void)mic_->choose_devices(recording_, ad_rehearsal_);
  rate_ = mic_->native() ? NATIVE_RATE : 0;
  return mic_->start();
}

void Voice::stop_mic() {
  // Makes a second call harmless, which reset_capture relies on after a stop that has already
  // ended the recording.
  if (!recording_) return;
  mic_->stop();
  if (ad_rehearsal_ && !rehearsal_input_.empty()) {
    // The rehearsal input is switched off with the talk, so the headset's
    // microphone is not held open between cues.
    if (AudioServer* audio = mic_->server()) (void)audio->set_input_capture(false);
    rehearsal_input_.clear();
  }
  // A peak of 16384 gives 20 * log10(0.5), about -6.0 dB. Zero has no logarithm and is logged as
  // minus infinity.
  const double dbfs = peak_ > 0 ? 20.0 * std::log10(double(peak_) / 32768.0) : -INFINITY;
  log::line("ORVANE_MIC", "stop peak_dbfs=%.1f", dbfs);
  recording_ = false;
  if (GlobeView* g = globe()) g->set_voice_level(0.0);
}

void Voice::end_recording() {
  stop_mic();
  // A wearer who left the talk's typed field is not speaking into the field they were in.
  if (started_at_ >= 0 && !(desktop_ && desktop_->field_focused())) talk_field_.reset();
  // Cleared before the pointer's talk is finished, so that talk_ended, if called from there, finds
  // no open capture and does not stop it twice.
  started_at_ = -1;
  // A dictation was not begun by the pointer and did not open the desktop's talk field, so neither
  // is closed for it.
  if (!dictating_) {
    finish_pointer_talk();
    if (desktop_) desktop_->end_talk();
  }
}

// ---- Every frame ------------------------------------------------------------------------------

void Voice::step_capture() {
  if (!recording_) return;
  const std::int64_t now = tree()->now_ms();
  // The clock is checked apart from the byte limits, so a microphone that delivers nothing still
  // ends after 30 seconds. A stream only pauses, as its audio has already been sent; a recording
  // fails.
  if (now - started_at_ >= kLimitMs) {
    if (streaming_) pause_stream();
    else fail("Speech too long");
    return;
  }
  drain(false);
  if (ad_rehearsal_) ad_check_signal();
  // recording_ is read again in both tests because drain can fail or pause the capture in between.
  if (in_xr() && !ad_rehearsal_ && !dictating_ && recording_ && !previewing_ && now >= preview_at_) try_preview();
  if (dictating_ && recording_) dictation_end_test();
}

void Voice::drain(bool final_drain) {
  if (mic_->native()) drain_native();
  else drain_frames(final_drain);
}

void Voice::drain_native() {
  std::string chunk = mic_->pull();
  if (streaming_) {
    stream_bytes(std::move(chunk));
    return;
  }
  // Cuts the chunk to the room left: with 959000 bytes held, a chunk of 3000 keeps 1000. The inner
  // min keeps the subtraction of unsigned sizes from wrapping.
  if (pcm_.size() + chunk.size() >= kNativeLimitBytes) chunk.resize(kNativeLimitBytes - std::min(pcm_.size(), kNativeLimitBytes));
  chunk.resize(chunk.size() / 2 * 2);
  note_level(bytes_peak(chunk));
  pcm_ += chunk;
  if (pcm_.size() >= kNativeLimitBytes) fail("Speech too long");
}

void Voice::drain_frames(bool final_drain) {
  AudioCapture* capture = mic_->capture();
  if (!capture) return;
  if (ad_rehearsal_ && !ad_drain_gate()) return;
  const int mix = mic_->mix_rate();
  int n = capture->frames_available();
  // The final drain has no such cap, since no later frame would fetch what is left. At 48 kHz the
  // cap is 1152 frames, which become 384 samples.
  if (streaming_ && !final_drain) {
    // 24 ms of audio per frame at most, in whole groups of three at 48 kHz
    // so the resampler stays on its three-to-one path.
    int most = int(std::ceil(0.024 * mix));
    if (mix == 48000) most = most / 3 * 3;
    n = std::min(n, most);
  }
  const std::vector<Vec2> frames = capture->get_buffer(n);
  if (!recording_ || frames.empty()) return;
  if (streaming_) {
    std::string bytes;
    append_le16(resampler_.push(frames, mix), bytes);
    stream_bytes(std::move(bytes));
    return;
  }
  if (!ring_cue_.empty()) {
    // A ring cue listens for nothing but the level on the globe.
    float loudest = 0.0f;
    for (const Vec2& f : frames) loudest = std::max(loudest, std::abs((f.x + f.y) * 0.5f));
    if (GlobeView* g = globe()) g->set_voice_level(loudest);
    return;
  }
  // The first frames kept fix the rate for the whole capture, because the WAV file is written with
  // a single rate.
  if (rate_ == 0) rate_ = mix;
  if (rate_ != mix) return;  // drained at another rate than the capture began with
  take_samples(frames);
}

void Voice::take_samples(const std::vector<Vec2>& frames) {
  const std::size_t most = std::size_t(rate_) * MAX_SECONDS;
  const std::size_t have = pcm_.size() / 2;
  // The limit counts samples at the capture's own rate, 44100 * 30 = 1323000 for instance. The
  // test avoids an unsigned wrap when the recording is already full.
  const std::size_t take = std::min(frames.size(), most > have ? most - have : 0);
  std::vector<std::int16_t> samples;
  samples.reserve(take);
  int peak = 0;
  for (std::size_t i = 0; i < take; ++i) {
    // The two channels are averaged: 0.5 and 0.25 give 0.375, which becomes 12288.
    const std::int16_t s = StreamResampler::to_sample((double(frames[i].x) + frames[i].y) * 0.5);
    peak = std::max(peak, std::abs(int(s)));
    samples.push_back(s);
  }
  append_le16(samples, pcm_);
  note_level(peak);
  if (pcm_.size() / 2 >= most) fail("Speech too long");
}

void Voice::note_level(int chunk_peak) {
  peak_ = std::max(peak_, chunk_peak);
  if (!dictating_) {
    if (GlobeView* g = globe()) g->set_voice_level(double(chunk_peak) / 32768.0);
  } else if (chunk_peak >= DICTATION_VOICE_LEVEL) {
    heard_at_ = tree()->now_ms();
  }
}

// ---- The companion stream --------------------------------------------------------------------------

void Voice::stream_bytes(std::string bytes) {
  bytes.resize(bytes.size() / 2 * 2);
  const std::size_t take = std::min<std::size_t>(bytes.size(), std::size_t(std::max<std::int64_t>(stream_remaining_, 0)));
  bytes.resize(take);
  stream_remaining_ -= std::int64_t(take);
  pcm_ += bytes;
  // The stream's own buffer is emptied as it is sent, so previews need a second copy that keeps
  // the talk from its start.
  if (in_xr()) {
    preview_pcm_ += bytes;
    note_level(bytes_peak(bytes));
  }
  // With 1000 bytes waiting and 6000 new ones, two packets of 3200 go out and 600 stay. Each
  // packet leaves pcm_ before the send, and streaming_ is tested again each round, because the
  // send may reset the capture.
  while (streaming_ && pcm_.size() >= STREAM_BYTES) {
    std::string packet = pcm_.substr(0, STREAM_BYTES);
    pcm_.erase(0, STREAM_BYTES);
    // A failed send resets the capture from inside this call.
    if (VoiceCompanion* c = companion()) c->send_pcm(packet);
  }
  if (streaming_ && stream_remaining_ <= 0) pause_stream();
}

// Only the microphone stops. streaming_ and started_at_ stay set, so the capture remains open and
// the release still ends the turn through stop_stream.
void Voice::pause_stream() {
  stop_mic();
  pcm_.clear();
  show_caption("Mic limit reached \u00b7 release to send", false);
}

// ---- The stop -----------------------------------------------------------------------------------

void Voice::stop() {
  // A ring cue has the first say. When it does not fire, the talk ends like any other.
  if (ad_rehearsal_ && !ring_cue_.empty() && fire_ring_cue()) return;
  if (streaming_) stop_stream();
  else stop_recording();
}

void Voice::stop_stream() {
  if (recording_) {
    if (tree()->now_ms() - started_at_ < kLimitMs) drain(true);
    else pause_stream();
  }
  if (streaming_ && !pcm_.empty()) {
    // Moved out first, so that a reset during the send cannot touch the bytes being sent.
    std::string last = std::move(pcm_);
    pcm_.clear();
    if (VoiceCompanion* c = companion()) c->send_pcm(last);
  }
  if (!streaming_) return;  // the companion reset the capture
  pcm_.clear();
  preview_pcm_.clear();
  if (previewing_) {
    http_->cancel();
    previewing_ = false;
  }
  // Cleared here so that a later reset_capture does not cancel the reply this turn is about to
  // wait for.
  streaming_ = false;
  end_recording();
  aim_ = Record::object();
  session_.clear();
  VoiceCompanion* c = companion();
  if (c) c->end_turn();
  const std::string turn = c ? c->turn() : "";
  begin_globe_work("Thinking\u2026");
  companion_turn_ = turn;
  if (!in_xr()) clear_caption();
}

void Voice::stop_recording() {
  if (!recording_) {
    // A flat window's capture without a microphone ends here, with nothing to send.
    if (capture_open()) reset_capture();
    return;
  }
  const std::int64_t now = tree()->now_ms();
  if (now - started_at_ >= kLimitMs) {
    fail("Speech too long");
    return;
  }
  drain(true);
  // The last drain can reach the size limit and fail, which has already reset the capture and
  // shown the reason.
  if (!recording_) return;
  if (ad_rehearsal_ && !mic_->native() && !dictating_ && ad_silence_checks()) return;
  end_recording();
  // A dictation can hold bytes and still have no chunk that reached the voice level; that counts
  // as silence too.
  if (pcm_.empty() || (dictating_ && heard_at_ < 0)) {
    fail("No speech heard");
    return;
  }
  std::string wav = SpeechRequest::wav(pcm_, rate_);
  pcm_.clear();
  // Turns transcribing() on. It must be set before send_final, whose failure puts it back to 0;
  // the test further down relies on that to leave the error caption standing.
  stopped_at_ = now;
  final_planting_ = ad_rehearsal_ && !dictating_ && in_planting();
  // There is one client for both kinds of request, so the final file waits until the preview's
  // reply is in; on_response sends it then.
  if (previewing_) {
    final_wav_ = std::move(wav);
    final_waiting_ = true;
  } else {
    send_final(std::move(wav));
  }
  if (stopped_at_ == 0) return;
  if (dictating_) {
    dictation_->transcribing();
  } else if (ad_rehearsal_ && in_xr()) {
    begin_globe_work("Working on it\u2026");
  } else if (preview_text_.empty()) {
    show_caption("Transcribing\u2026", false);
  }
}

// ---- Previews and requests --------------------------------------------------------------------------

void Voice::try_preview() {
  std::string wav;
  if (streaming_) {
    // A streamed preview waits for 32000 bytes, one second of audio; a recorded one waits for a
    // loud enough sample instead.
    if (preview_pcm_.size() < std::size_t(NATIVE_RATE) * 2) return;
    wav = SpeechRequest::wav(preview_pcm_, NATIVE_RATE);
  } else {
    if (peak_ < DICTATION_VOICE_LEVEL || rate_ == 0) return;
    wav = SpeechRequest::wav(pcm_, rate_);
  }
  // Set before the request and whatever its result, so a failed post is tried again after 2
  // seconds and not on the next frame.
  preview_at_ = tree()->now_ms() + PREVIEW_INTERVAL_MS;
  previewing_ = post(std::move(wav), false);
}

bool Voice::post(std::string wav, bool final) {
  Link* l = link();
  if (!l || !http_) return false;
  std::vector<std::string> headers = {SpeechRequest::CONTENT_TYPE};
  // The extra headers belong to final requests; a preview carries the content type alone.
  if (final && dictating_) headers.emplace_back(SpeechRequest::FREE_FORM);
  if (final && final_planting_) headers.emplace_back(SpeechRequest::AD_PLANTING);
  return http_->request(SpeechRequest::url(l->hub_url()), std::move(headers), HttpMethod::Post, std::move(wav)) ==
         Error::Ok;
}

void Voice::send_final(std::string wav) {
  if (!post(std::move(wav), true)) fail(UNAVAILABLE);
}

void Voice::on_response(const HttpResponse& response) {
  if (previewing_) {
    // Cleared before anything else, as send_final below puts a new request on the same client and
    // its reply must be read as the final one. The preview's own text is dropped in that case.
    previewing_ = false;
    if (final_waiting_) {
      final_waiting_ = false;
      send_final(std::move(final_wav_));
      final_wav_.clear();
      return;
    }
    if (!recording_) return;
    // A preview that cannot be read is passed over silently; the recording goes on and the next
    // one may succeed.
    if (auto reply = SpeechRequest::read(response)) {
      preview_text_ = std::string(text::trim(reply->text));
      if (!preview_text_.empty()) show_caption(preview_text_, false);
    }
    return;
  }
  // A request of a capture that has been reset since.
  if (!transcribing()) return;
  on_final_reply(response);
}

void Voice::on_final_reply(const HttpResponse& response) {
  const auto reply = SpeechRequest::read(response);
  if (!reply) {
    fail(UNAVAILABLE);
    return;
  }
  std::string text = reply->text;
  if (ad_rehearsal_ && reply->planting_shortcut && !dictating_) {
    // The shortcut counts only if planting was going on both when the talk stopped and now, as the
    // rehearsal may have moved on while the request ran.
    if (!final_planting_ || !in_planting()) {
      cancel();
      return;
    }
    text = "Hydrangeas";
  }
  if (dictating_) {
    // Reset before the text is handed over: _begin_dictation refuses while transcribing() holds,
    // so dictation could not start its next capture from inside received.
    reset_capture();
    dictation_->received(std::string(text::trim(text)));
    return;
  }
  if (mapped()) {
    if (auto payload = Dictation::spoken_payload(text)) {
      // The reference is copied because reset_capture clears talk_field_.
      const Ref<TextField> field = talk_field_;
      reset_capture();
      clear_caption();
      dictation_->start_spoken(*payload, field.get());
      return;
    }
  }
  log::line("ORVANE_TALK", "talk_stop_to_text_ms=%lld", static_cast<long long>(tree()->now_ms() - stopped_at_));
  // The aim is still in place here, and _submit routes the text by it.
  _submit(text);
}

// ---- Dictation's captures -------------------------------------------------------------------------

bool Voice::_begin_dictation(std::int64_t wait_ms, std::int64_t pause_ms) {
  Link* l = link();
  if (capture_open() || transcribing() || !l || !l->scene_ready()) return false;
  // The microphone starts before the capture's state is set, so a failure leaves no capture to
  // undo. The companion's reply is cancelled only once the microphone runs.
  if (!start_mic().empty()) return false;
  if (VoiceCompanion* c = companion(); c && c->enabled()) c->cancel_reply();
  const std::int64_t now = tree()->now_ms();
  dictating_ = true;
  recording_ = true;
  started_at_ = now;
  peak_ = 0;
  heard_at_ = -1;
  wait_until_ = now + wait_ms;
  pause_ms_ = pause_ms;
  return true;
}

void Voice::_cancel_dictation() {
  if (dictating_) reset_capture();
}

// With the default times, a dictation begun at 10000 fails at 16500 if nothing loud came. If the
// last loud chunk was at 12000, it stops at 14500 and is sent.
void Voice::dictation_end_test() {
  const std::int64_t now = tree()->now_ms();
  if (heard_at_ >= 0) {
    if (now - heard_at_ >= pause_ms_) stop();
  } else if (now >= wait_until_) {
    fail("No speech heard");
  }
}

// ---- Reset and failure ----------------------------------------------------------------------------

void Voice::reset_capture() {
  ring_cue_.clear();
  ring_owner_id_.clear();
  ring_owner_ = kNoObject;
  if (streaming_) {
    // Cleared before the call, so that a call back from the companion does not come through this
    // branch again.
    streaming_ = false;
    if (VoiceCompanion* c = companion()) c->cancel_reply();
  }
  // Must come before dictating_ is cleared, since end_recording uses it to decide whether there is
  // a pointer talk to finish.
  end_recording();
  if (http_) http_->cancel();
  previewing_ = false;
  final_wav_.clear();
  final_waiting_ = false;
  preview_pcm_.clear();
  preview_text_.clear();
  stopped_at_ = 0;
  dictating_ = false;
  pcm_.clear();
  aim_ = Record::object();
  session_.clear();
  final_planting_ = false;
  talk_field_.reset();
}

void Voice::fail(const std::string& reason) {
  // Remembered first because the reset clears it. A failed dictation hands over an empty text in
  // place of a caption, and a talk shows its reason after the reset, so that closing the talk does
  // not wipe it.
  const bool was_dictating = dictating_;
  reset_capture();
  if (was_dictating) {
    if (dictation_) dictation_->received("");
  } else {
    show_caption(reason, true);
  }
}

}  // namespace orv::shell
