// The quote card's states and its contract with the host: present, send,
// dismiss, the remembered draft and the send hold.
#include "shell/showcase/quote_card.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/core/timer.h"
#include "engine/core/tween.h"
#include "engine/math/scalar.h"
#include "engine/physics/collision_object.h"
#include "engine/render/material.h"
#include "shell/core/foley.h"
#include "shell/core/link.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_view.h"
#include "shell/core/scene_view.h"

namespace orv::shell {

namespace {

constexpr const char* kAdvert = "pcvr_ad";

// Writes each sample low byte first whatever the host's byte order. Going through uint16_t keeps
// the shift free of sign bits: -2 is 0xfffe and becomes fe ff.
std::string chime_bytes() {
  const std::vector<std::int16_t> pcm = QuoteCard::chime_pcm();
  std::string bytes(pcm.size() * 2, '\0');
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(pcm[i]);
    bytes[2 * i] = char(v & 0xff);
    bytes[2 * i + 1] = char(v >> 8);
  }
  return bytes;
}

}  // namespace

const char* quote_state_name(QuoteCard::State state) {
  switch (state) {
    case QuoteCard::State::Closed: return "CLOSED";
    case QuoteCard::State::Ready: return "READY";
    case QuoteCard::State::Updated: return "UPDATED";
    case QuoteCard::State::Sent: return "SENT";
  }
  return "CLOSED";
}

std::vector<std::int16_t> QuoteCard::chime_pcm() {
  const int count = int(std::lround(CHIME_RATE * CHIME_SECONDS));
  std::vector<std::int16_t> out(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    const double t = double(n) / CHIME_RATE;
    // Each note ramps up over 1 / 220 s, about 4.5 ms, so it starts without a click, then decays
    // exponentially.
    const double a = std::min(1.0, 220.0 * t) * std::exp(-11.0 * t);
    // Holding tb at zero keeps the second note silent for the first 65 ms, because its ramp is
    // then zero.
    const double tb = std::max(0.0, t - 0.065);
    const double b = std::min(1.0, 220.0 * tb) * std::exp(-9.5 * tb);
    const double value = 0.55 * a * std::sin(kTau * 587.33 * t) +
                         b * (0.65 * std::sin(kTau * 880.0 * tb) + 0.22 * std::sin(kTau * 1318.5 * tb));
    // The three partials could add up to 1.42, so the sum is clamped before scaling; the peak of
    // 6000 is about 18 percent of the 16-bit range.
    out[std::size_t(n)] = std::int16_t(std::lround(std::clamp(value, -1.0, 1.0) * 6000.0));
  }
  return out;
}

QuoteCard::QuoteCard() : Node3D("QuoteDraft") {
  set_top_level(true);
  build();
}

QuoteCard::~QuoteCard() = default;

// summary_first_ selects the other presentation throughout: present adds a rise, play_sound uses
// foley cues instead of the voice, and a send runs a wash before its hold.
void QuoteCard::_enter_tree() {
  SceneTree& t = *tree();
  summary_first_ = t.os().has_feature(kAdvert);
}

void QuoteCard::_ready() {
  SceneTree& t = *tree();
  // A draft does not outlive the connection or a change of room state; after either, the next
  // update starts from whatever variant is then set.
  if (Link* link = t.singleton<Link>()) link->disconnected.connect(this, [this] { forget_draft(); });
  if (RoomView* room = RoomView::of(&t)) room->state_changed.connect(this, [this](RoomState) { forget_draft(); });
  if (PointerView* p = PointerView::of(&t)) {
    p->pinch_phase_changed.connect(
        this, [this](PinchPhase ph, Hand h, const std::string& target) { on_phase(ph, h, target); });
    p->keyboard_tapped.connect(this, [this](const std::string& target, Hand h) { on_tap(target, h); });
  }
  if (!chime_) {
    // A clip that fails to build leaves chime_ null, and play_sound then stays silent.
    if (AudioClip::from_pcm16(chime_bytes(), CHIME_RATE, 1, chime_) != Error::Ok) chime_.reset();
  }
  populate();
  // Until this is set, set_variant just stores its values; the refresh_concept below then shows
  // whatever was chosen early.
  started_ = true;
  refresh_concept();
  apply_expansion(0.0f);
  apply_opacity(0.0f);
  hide();
  set_process(true);
}

bool QuoteCard::editable() const {
  return (state_ == State::Ready || state_ == State::Updated) && variant_ != BEFORE;
}

bool QuoteCard::side_by_side() const {
  // The host's sites stage never exists in this build, so only an explicit
  // choice puts the card beside it.
  return side_choice_.value_or(false);
}

// ---- Operations --------------------------------------------------------------------------------

void QuoteCard::set_variant(std::string_view variant, int extra) {
  std::string key(variant);
  // An unknown key falls back to BEFORE, which editable refuses, so such a card cannot be sent.
  // The extra count survives only for DEFAULT_VARIANT, clamped to 0 to MAX_EXTRA, and is zero for
  // the rest.
  if (!concept_of(key)) key = BEFORE;
  const int count = key == DEFAULT_VARIANT ? std::clamp(extra, 0, MAX_EXTRA) : 0;
  if (key == variant_ && count == extra_) return;
  variant_ = key;
  extra_ = count;
  if (started_) refresh_concept();
}

// Moves the card to another state from any state, including the one it is in. state_ changes first
// because the helpers called below read it, while previous tells a fresh opening or a first send
// from a repeat. The head pose matters only when the card opens or is presented as Ready again;
// otherwise an open card stays where it is.
void QuoteCard::present(State next, const Transform3D& head, bool speak, bool margin_requested) {
  const State previous = state_;
  state_ = next;
  end_drag();

  if (previous == State::Closed) {
    placed_head_ = head.orthonormalized();
    place_ = placement(placed_head_);
    stop_glide();
    set_global_transform(place_);
    show();
    set_hit_active(Hit::Move, true);
    set_hit_active(Hit::Close, true);
    fade_to(1.0f, FADE_IN_SECONDS);
    if (summary_first_) {
      rise_ = AD_RISE;
      // Turns the card to the head from its lowered starting point. The tween then changes
      // position alone, so this facing is kept while the card rises to place_.
      face_from(place_.origin - Vec3(0.0f, rise_, 0.0f), placed_head_.origin);
      if (rise_tween_) rise_tween_->kill();
      rise_tween_ = tree()->create_tween(this);
      rise_tween_->tween_value<float>(AD_RISE, 0.0f, FADE_IN_SECONDS,
                                      [this](const float& r) {
                                        rise_ = r;
                                        set_global_position(place_.origin - Vec3(0.0f, r, 0.0f));
                                      })
          .set_trans(Trans::Cubic)
          .set_ease(Ease::Out);
    }
  } else if (next == State::Ready) {
    glide_to(head);
  }

  // Ready records the current variant as the draft, and so does an update with no draft to go by.
  // An update that has one restores it instead, so a variant changed in between does not replace
  // what was drafted. This comes before the refreshes so that they show the restored choice.
  if (next == State::Ready || (next == State::Updated && draft_variant_.empty())) {
    remember_draft(margin_requested);
  } else if (next == State::Updated) {
    set_variant(draft_variant_, draft_extra_);
  }

  refresh_prices();
  show_view(summary_first_ && variant_ != BEFORE);
  refresh_state_texts();
  play_sound(previous, speak);

  if (next == State::Sent) {
    // Presenting Sent again leaves a running hold alone, so repeats neither signal twice nor
    // postpone completion.
    if (previous != State::Sent) {
      sent_triggered.emit();
      cancel_send_hold();
      start_send_hold();
    }
    return;
  }
  cancel_send_hold();
  // A newly opened card is snapped to its compact size, so an update is seen to expand from zero
  // rather than from the size left by the last showing.
  if (previous == State::Closed) apply_expansion(0.0f);
  expand_to(next == State::Updated ? 1.0f : 0.0f);
}

bool QuoteCard::send(bool speak) {
  if (!editable()) return false;
  // The card is already open here, so placed_head_ just fills the parameter and nothing moves.
  present(State::Sent, placed_head_, speak);
  return true;
}

// The card stops taking hits at once but remains visible until the fade ends. state_ must already
// be Closed by then, since the fade's callback hides the card only in that state.
bool QuoteCard::dismiss() {
  if (state_ == State::Closed) return false;
  state_ = State::Closed;
  cancel_send_hold();
  end_drag();
  for (Hit h : HITS) set_hit_active(h, false);
  if (voice_) voice_->stop();
  stop_glide();
  fade_to(0.0f, FADE_OUT_SECONDS);
  return true;
}

// ---- Draft memory ------------------------------------------------------------------------------

void QuoteCard::remember_draft(bool margin_requested) {
  margin_basis_ = margin_requested;
  draft_variant_ = variant_;
  draft_extra_ = extra_;
}

// An empty draft_variant_ is what present reads as having no draft.
void QuoteCard::forget_draft() {
  draft_variant_.clear();
  draft_extra_ = 0;
  margin_basis_ = false;
}

// ---- Sound -------------------------------------------------------------------------------------

void QuoteCard::play_sound(State previous, bool speak) {
  if (voice_) voice_->stop();
  if (summary_first_) {
    // Sent gets no cue here because confirm_ad_send plays its own once the wash has finished.
    if (state_ != previous && state_ != State::Sent)
      if (SceneView* scene = SceneView::of(tree()))
        if (Foley* foley = scene->foley()) foley->cue("draft");
    return;
  }
  if (!speak || !voice_) return;
  if (state_ == State::Updated) {
    std::shared_ptr<AudioClip> clip;
    const std::string path = tree()->paths().package(UPDATE_VOICE);
    if (!fs::exists(path) || AudioClip::load(path, clip) != Error::Ok) return;  // a missing clip plays nothing
    voice_->set_stream(clip);
    voice_->play();
  } else if (chime_) {
    voice_->set_stream(chime_);
    voice_->play();
  }
}

// ---- The send hold ------------------------------------------------------------------------------

void QuoteCard::start_send_hold() {
  // Each hold keeps its own serial, and cancelling raises the shared one, so a late callback from
  // an old hold sees a mismatch and does nothing. For example, a hold started as 4 is stale once
  // cancel_send_hold makes it 5.
  const std::uint64_t serial = ++hold_serial_;
  const auto hold = [this, serial] {
    if (serial != hold_serial_ || !auto_close_after_send) return;
    hold_ = tree()->create_timer(SENT_HOLD_SECONDS * 1000.0, this, [this, serial](Timer*) {
      // Checked again when the timer fires, since auto_close_after_send or the state may have
      // changed during the wait.
      if (serial != hold_serial_ || !auto_close_after_send || state_ != State::Sent) return;
      send_completed.emit();
    });
  };
  if (!summary_first_) {
    hold();
    return;
  }
  fit("SendCaption", "Sending\u2026");
  fit("Badge", "Orvane Mail");
  // Puts the mix back to zero before the wash, as an earlier send may have left it at one.
  sent_mix_ = 0.0f;
  if (body_material_) body_material_->set_parameter("sent_mix", 0.0f);
  wash_ = tree()->create_tween(this);
  wash_->tween_value<float>(0.0f, 1.0f, AD_SEND_SECONDS,
                            [this](const float& m) {
                              sent_mix_ = m;
                              if (body_material_) body_material_->set_parameter("sent_mix", m);
                            })
      .set_trans(Trans::Sine)
      .set_ease(Ease::InOut);
  // The hold starts only after the wash, so completion comes AD_SEND_SECONDS plus
  // SENT_HOLD_SECONDS after the send.
  wash_->tween_callback([this, serial, hold] {
    if (serial != hold_serial_) return;
    confirm_ad_send();
    hold();
  });
}

void QuoteCard::confirm_ad_send() {
  fit("Badge", "Sent \u2713");
  fit("SendCaption", "Sent to the client \u2713");
  if (SceneView* scene = SceneView::of(tree()))
    if (Foley* foley = scene->foley()) foley->cue("send");
}

void QuoteCard::cancel_send_hold() {
  // Raised even when nothing is running, which also invalidates callbacks that killing the tween
  // or stopping the timer might not catch.
  ++hold_serial_;
  if (wash_) wash_->kill();
  if (hold_) hold_->stop();
  wash_.reset();
  hold_.reset();
}

// ---- Fades and the update expansion ------------------------------------------------------------

void QuoteCard::fade_to(float target, double seconds) {
  if (fade_) fade_->kill();
  fade_ = tree()->create_tween(this);
  // Starts from the opacity at this moment, so reopening halfway through a fade-out turns round
  // without a jump.
  fade_->tween_from_current<float>([this] { return opacity_; }, target, seconds,
                                   [this](const float& a) { apply_opacity(a); })
      .set_trans(Trans::Cubic)
      .set_ease(Ease::Out);
  if (target <= 0.0f)
    fade_->tween_callback([this] {
      // Hides only if the card is still closed, so one that has been presented again stays
      // visible.
      if (state_ == State::Closed) hide();
    });
}

void QuoteCard::expand_to(float target) {
  // The old tween is killed first, or two would write expansion_ in the same frame and fight over
  // the card's size.
  if (expand_) expand_->kill();
  expand_ = tree()->create_tween(this);
  expand_->tween_from_current<float>([this] { return expansion_; }, target, EXPAND_SECONDS,
                                     [this](const float& u) { apply_expansion(u); })
      .set_trans(Trans::Cubic)
      .set_ease(Ease::Out);
}

}  // namespace orv::shell
