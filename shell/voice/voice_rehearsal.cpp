// The advert flavour's voice path: held talks, ring cues that fire a
// scripted step when nothing was said, the check that the headset's
// microphone really delivers sound (with one retry), the silence checks at
// the stop and the garden's planting step. Nothing here runs elsewhere.

#include <cmath>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/core/link.h"
#include "shell/input/pointer.h"
#include "shell/core/rehearsal_host.h"
#include "shell/voice/voice.h"
#include "shell/voice/voice_microphone.h"

namespace orv::shell {

bool Voice::phone_gate() {
  if (!ad_rehearsal_ || !hold_to_talk()) return false;
  RehearsalHost* host = rehearsal();
  if (!host || !host->splat_open()) return false;
  log::line("ORVANE_TALK", "gate=phone");
  finish_pointer_talk();
  return true;
}

void Voice::hold_ad_globe(const std::string& text, double seconds) {
  if (!ad_rehearsal_ || !in_xr() || recording_) return;
  // Forgetting the utterance keeps a late `globe_status` for an earlier talk from replacing this
  // text.
  globe_utterance_.clear();
  begin_globe_work(text);
  // Must follow `begin_globe_work`, which sets its own start timeout. 1.5 seconds gives 1500 ms; a
  // value that is not finite gives 2000 ms.
  globe_deadline_ = tree()->now_ms() + std::llround((std::isfinite(seconds) ? seconds : 2.0) * 1000.0);
}

void Voice::ad_caption_at_start() {
  // A named input still has to prove itself, so listening is not claimed until `ad_check_signal`
  // has seen sound.
  show_caption(rehearsal_input_.empty() ? AD_LISTENING : "Hold \u00b7 opening mic\u2026", false);
}

// ---- Ring cues -----------------------------------------------------------------------------------

std::string Voice::apps_cue_owner() const {
  RehearsalHost* host = rehearsal();
  Link* l = link();
  if (!host || !l || host->ad_stage() != "room" || !l->wall_showcase_supported()) return "";
  const std::string tv = host->ad_tv_id();
  const std::string news = host->ad_news_url();
  // The TV counts only while it shows the news address. `fire_ring_cue` asks again, so a TV that
  // has since moved to another page no longer matches.
  if (tv.empty() || news.empty() || host->ad_tv_url() != news) return "";
  return tv;
}

bool Voice::in_planting() const {
  RehearsalHost* host = rehearsal();
  if (!ad_rehearsal_ || !mapped() || !host) return false;
  return host->ad_stage().rfind("yard_", 0) == 0 && !host->sites_closing() && host->sites_wants_garden();
}

std::string Voice::next_yard_cue() const {
  RehearsalHost* host = rehearsal();
  // No cue is offered while a planting is pending, so a step cannot be asked for again before the
  // last one lands.
  if (!host || !in_planting() || host->planting_pending()) return "";
  const std::string variant = host->sites_variant();
  // The next step is read from the current variant, with no counter kept: "before" gives "garden",
  // or "grasses" once the hero is there, then "hydrangea", then "draft", then nothing.
  if (variant == "before") return host->sites_garden_hero() ? "grasses" : "garden";
  if (variant == "grasses") return "hydrangea";
  if (variant == "hydrangea") return "draft";
  return "";
}

void Voice::choose_ring_cue() {
  ring_cue_.clear();
  if (const std::string tv = apps_cue_owner(); !tv.empty()) {
    ring_cue_ = "apps";
    ring_owner_id_ = tv;
    return;
  }
  if (const std::string yard = next_yard_cue(); !yard.empty()) {
    ring_cue_ = yard;
    // `rehearsal()` is not null here, because `next_yard_cue` answers "" without a host. The stage
    // is kept so that firing can tell whether it was replaced.
    ring_owner_ = rehearsal()->sites_stage();
  }
}

// Needs a cue set by `choose_ring_cue`. Session, owner and cue are checked again, since the scene
// may have changed during the hold; a stale cue ends the capture and does nothing more. Every path
// answers true.
bool Voice::fire_ring_cue() {
  const std::string cue = ring_cue_;
  RehearsalHost* host = rehearsal();
  const bool same_session = !session_.empty() && session_ == link_id();
  if (cue == "apps") {
    if (!same_session || apps_cue_owner() != ring_owner_id_) {
      cancel();
      return true;
    }
    log::line("ORVANE_AD_WALL", "ring=open");
    end_recording();
    ring_cue_.clear();
    // Takes the same route as a spoken transcript. `route_say` reads the session and aim before it
    // resets the capture, so this branch does not reset it first.
    _submit("Bring up my apps");
    return true;
  }
  const bool fires = host && same_session && next_yard_cue() == cue && host->sites_stage() == ring_owner_;
  reset_capture();
  _clear_globe();
  if (!fires) return true;
  log::line("ORVANE_AD_YARD", "ring=%s", cue.c_str());
  if (cue == "garden" || cue == "draft") (void)host->use_ad_shortcut(cue);
  else (void)host->apply_sites_showcase(Record{{"action", "variant"}, {"variant", cue}});
  return true;
}

// ---- The headset microphone check -------------------------------------------------------------------

std::string Voice::ad_mic_start() {
  // The count keeps running across talks, so `ad_silence_checks` subtracts this starting value.
  discarded_at_start_ = mic_ ? mic_->discarded_frames() : 0;
  rehearsal_input_.clear();
  ad_pending_ = ad_retrying_ = ad_listening_ = ad_help_shown_ = false;
  ad_help_at_ = 0;
  // On this plain path `rehearsal_input_` stays empty, which turns off both `ad_drain_gate` and
  // `ad_check_signal`.
  if (!mic_ || mic_->native() || !mic_->device_choice() || !hold_to_talk()) return start_mic();
  const std::string chosen = mic_->choose_devices(recording_, true);
  if (chosen.empty() || chosen == AudioServer::kDefaultDevice) return AD_MIC_HELP;
  rehearsal_input_ = chosen;
  AudioServer* audio = mic_->server();
  ad_pending_ = audio && audio->input_device() != chosen;
  rate_ = 0;
  return mic_->start();
}

bool Voice::ad_drain_gate() {
  if (rehearsal_input_.empty()) return true;
  AudioServer* audio = mic_->server();
  AudioCapture* capture = mic_->capture();
  if (!audio || !capture) return false;
  // The server may report another input than the one asked for. Before any sound was accepted,
  // that means waiting and dropping the wrong device's frames; once listening or help was shown,
  // the talk fails. A ring cue needs no speech, so it only drops the frames.
  if (audio->input_device() != rehearsal_input_) {
    if (!ring_cue_.empty()) {
      capture->clear_buffer();
      return false;
    }
    if (ad_listening_ || ad_help_shown_) {
      fail(AD_MIC_HELP);
      return false;
    }
    ad_pending_ = true;
    capture->clear_buffer();
    return false;
  }
  // The buffer may still hold frames from before the switch, so the first pass with the right
  // input empties it and draining starts on the next call.
  if (ad_pending_) {
    ad_pending_ = false;
    capture->clear_buffer();
    return false;
  }
  return true;
}

void Voice::ad_check_signal() {
  if (rehearsal_input_.empty() || !ring_cue_.empty() || !recording_) return;
  const std::int64_t now = tree()->now_ms();
  // One sample that is not zero is enough to show that the device delivers; whether it was loud
  // enough for speech is judged at the stop.
  if (peak_ > 0) {
    if (ad_listening_) return;
    ad_listening_ = true;
    log::line("ORVANE_MIC", "signal=%s ms=%lld", ad_retrying_ ? "restored" : "ready",
              static_cast<long long>(now - started_at_));
    if (hold_to_talk()) show_caption(AD_LISTENING, false);
    else if (ad_retrying_) show_caption("Listening\u2026", false);
    ad_retrying_ = false;
    return;
  }
  if (ad_retrying_) {
    // `ad_help_at_` returns to 0 once help is due, so later calls leave here and the help is not
    // shown again.
    if (ad_help_at_ == 0 || now < ad_help_at_) return;
    ad_help_at_ = 0;
    ad_help_shown_ = true;
    if (ad_pending_) fail(AD_MIC_HELP);
    else if (hold_to_talk() && !pcm_.empty()) show_caption("Mic quiet \u00b7 try speaking", false);
    else show_caption(AD_MIC_HELP, false);
    return;
  }
  if (ad_help_shown_ || now - started_at_ < AD_MIC_RETRY_MS) return;
  ad_retry();
}

void Voice::ad_retry() {
  const std::int64_t now = tree()->now_ms();
  log::line("ORVANE_MIC", "signal=absent retry=1 frames=%zu", pcm_.size() / 2);
  AudioServer* audio = mic_->server();
  const std::string chosen = audio ? VoiceMicrophone::preferred_pcvr_device(audio->input_device_list(), true) : "";
  // Input is closed before the device changes and opened again after it. If any of these steps
  // fails, the talk ends with the help text.
  if (!audio || chosen == AudioServer::kDefaultDevice || audio->set_input_capture(false) != Error::Ok) {
    fail(AD_MIC_HELP);
    return;
  }
  (void)audio->set_input_device(chosen);
  rehearsal_input_ = chosen;
  ad_pending_ = audio->input_device() != chosen;
  // Sound from before the switch is dropped along with its rate, because the reopened device may
  // run at another one.
  pcm_.clear();
  rate_ = 0;
  if (audio->set_input_capture(true) != Error::Ok) {
    fail(AD_MIC_HELP);
    return;
  }
  if (AudioCapture* capture = mic_->capture()) capture->clear_buffer();
  ad_retrying_ = true;
  ad_help_at_ = now + AD_MIC_GRACE_MS;
  show_caption(hold_to_talk() ? "Hold \u00b7 reconnecting mic\u2026" : "Retrying WiVRn mic\u2026 Repeat your cue.", false);
}

bool Voice::ad_silence_checks() {
  const std::int64_t now = tree()->now_ms();
  // Two bytes a sample make the length bytes * 500 / rate: 3200 bytes at 16000 Hz are 100 ms. A
  // rate of 0 means nothing was drained and counts as 0 ms.
  const long long audio_ms = rate_ > 0 ? std::llround(double(pcm_.size()) * 500.0 / rate_) : 0;
  const long long dropped = static_cast<long long>(mic_->discarded_frames() - discarded_at_start_);
  log::line("ORVANE_TALK", "capture_ms=%lld audio_ms=%lld dropped_frames=%lld",
            static_cast<long long>(now - started_at_), audio_ms, dropped);
  // Pure zeros from a checked input point to the device rather than a quiet wearer, so this case
  // is handled before the general limits.
  if (peak_ == 0 && !rehearsal_input_.empty()) {
    if (ad_help_shown_) {
      fail(AD_MIC_HELP);
    } else if (in_xr()) {
      reset_capture();
      _clear_globe();
      caption.emit("No speech heard", true);
    } else {
      fail("No speech heard");
    }
    return true;
  }
  // At 16000 Hz the shortest accepted talk is 2560 bytes, and its peak must be at least 33.
  // Answering false leaves the talk to the caller.
  if (audio_ms < 80 || peak_ <= 32) {
    fail("No speech heard");
    return true;
  }
  return false;
}

}  // namespace orv::shell
