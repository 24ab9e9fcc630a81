// The companion's turns (begin, audio, end, cancel) and the hub's companion
// messages: mode messages, reply control, tail waiting and applying.

#include <algorithm>
#include <iterator>

#include "engine/core/base64.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/companion/companion.h"
#include "shell/companion/companion_actor.h"
#include "shell/companion/reply_player.h"
#include "shell/core/link.h"
#include "shell/core/voice_view.h"

namespace orv::shell {

// ---- Turns -------------------------------------------------------------------------------------

std::int64_t Companion::retired_reply(const std::string& turn) const {
  // Replies count from 1, so 0 means that none of this turn's replies is retired.
  const auto it = retired_replies_.find(turn);
  return it == retired_replies_.end() ? 0 : it->second;
}

// What a reset would cut: the reply being played or awaited, with how much
// of it was heard.
std::optional<Companion::Interruption> Companion::interruption() const {
  if (!actor_ || play_turn_.empty()) return std::nullopt;
  ReplyPlayer* player = actor_->playback();
  // A state other than Idle counts even without audio, so a turn still listening or thinking can
  // be cut too, with reply 0 if none has begun.
  if (actor_->state() == ActorState::Idle && !player->has_audio()) return std::nullopt;
  return Interruption{play_turn_, reply_, player->played_ms()};
}

void Companion::retire(const std::string& turn, std::int64_t reply) {
  if (turn.empty()) return;
  // emplace leaves an existing entry alone, so the number is raised by hand and does not drop:
  // retiring 3 and then 2 keeps 3, which covers replies 1 to 3.
  const auto [it, added] = retired_replies_.emplace(turn, reply);
  if (!added && reply > it->second) it->second = reply;
}

// Clears the turn on this side only and tells the hub nothing. Callers that report a cut must call
// interruption() first, because this wipes what it reads.
void Companion::local_reset() {
  if (actor_) actor_->reset_reply();
  retire(play_turn_, reply_);
  // Replies still waiting are retired as well; otherwise their later packets could start them
  // again midway.
  for (const CompanionMessage& held : pending_) retire(held.turn, held.reply_or_zero());
  pending_.clear();
  capturing_ = false;
  turn_.clear();
  play_turn_.clear();
  aim_ = Record::object();
}

Record Companion::turn_event(const char* phase) const {
  Record e{{"ev", "companion_turn"}, {"turn", turn_}, {"phase", phase}};
  // The target and ray keys are sent even when the aim has none, while "hit" and "focused" are
  // left out.
  e["target"] = aim_.contains("target") ? aim_["target"] : Record();
  e["ray"] = aim_.contains("ray") ? aim_["ray"] : Record();
  for (const char* key : {"hit", "focused"})
    if (aim_.contains(key)) e[key] = aim_[key];
  return e;
}

bool Companion::start_turn(const Record& aim) {
  Link* l = link();
  if (!enabled_ || !l || !l->scene_ready() || !talk_blocked().empty()) return false;
  const std::optional<Interruption> cut = interruption();
  // Bars the whole turn, whereas retire bars only its replies up to a number.
  if (cut) cancelled_.insert(cut->turn);
  local_reset();
  ++serial_;
  capturing_ = true;
  // Named by the connection, never by the session token.
  turn_ = l->connection_id() + ":companion:" + std::to_string(serial_);
  aim_ = aim.is_object() ? aim : Record::object();
  seq_ = 0;
  play_turn_ = turn_;
  reply_ = 0;
  // One below the first packet number, so packet 0 is accepted.
  incoming_seq_ = -1;
  if (actor_) actor_->set_state(ActorState::Listening);
  Record begin = turn_event("begin");
  begin["turn_seq"] = serial_;
  if (cut) begin["interrupted"] = Record{{"turn", cut->turn}, {"reply", cut->reply}, {"played_ms", cut->played_ms}};
  l->send_event(begin);
  return true;
}

void Companion::send_pcm(const std::string& bytes) {
  if (turn_.empty()) return;
  Link* l = link();
  const Record e{{"ev", "companion_audio"}, {"turn", turn_}, {"seq", seq_}, {"pcm", base64::encode(bytes)}};
  // The number goes up only after a successful send, so the packets sent are numbered without
  // gaps.
  if (l && l->send_companion_media(e)) {
    ++seq_;
    return;
  }
  // This clears `turn_`, so further calls return at the top until a new turn starts.
  cancel_reply(true);
  voice_mode_changed();
  toast("Companion audio interrupted. Try Talk again.", 3.0);
}

void Companion::end_turn() {
  // Cleared even when no turn is open. `turn_` itself is kept, because receive() matches the
  // replies against it.
  capturing_ = false;
  if (turn_.empty()) return;
  if (actor_) actor_->set_state(ActorState::Thinking);
  if (Link* l = link()) l->send_event(turn_event("end"));
}

void Companion::cancel_reply(bool best_effort) {
  // Taken before the reset, which clears the turn, the held messages and the player. With nothing
  // to cut the reset still happens, but no event is sent.
  const std::optional<Interruption> cut = interruption();
  local_reset();
  if (!cut) return;
  cancelled_.insert(cut->turn);
  if (Link* l = link())
    l->send_event(Record{{"ev", "companion_turn"},
                         {"phase", "cancel"},
                         {"target", nullptr},
                         {"ray", {{"o", {0, 0, 0}}, {"d", {0, 0, -1}}}},
                         {"turn", cut->turn},
                         {"reply", cut->reply},
                         {"played_ms", cut->played_ms}},
                  best_effort);
}

void Companion::interrupt_audio() {
  cancel_reply(true);
  voice_mode_changed();
  toast("Companion audio interrupted", 3.0);
}

// ---- Receiving ---------------------------------------------------------------------------------

void Companion::receive(const Record& frame) {
  if (!enabled_) return;
  const CompanionMessage m = CompanionMessage::read(frame);
  if (m.is_mode()) {
    receive_mode(m);
    return;
  }
  if (!actor_ || cancelled(m.turn)) return;
  // Control messages skip the queue, so a flush acts at once rather than waiting behind the audio
  // it is meant to stop.
  if (m.state_is("flush") || m.state_is("error")) {
    receive_control(m);
    return;
  }
  // Only narration may bring in a turn that is neither the wearer's latest nor the one playing.
  if (m.turn != turn_ && m.turn != play_turn_ && !m.narration) return;
  // Reply audio never plays over the wearer's own talk or while the voice
  // is not ready; the whole reply is given up.
  VoiceView* v = voice();
  const bool busy = mode_ != Mode::Ready || capturing_ || (v && v->mic_capturing());
  // States and cues without content still pass while busy.
  if (busy && (m.has_content() || m.playout_end)) {
    retire(m.turn, m.reply_or_zero());
    return;
  }
  // Once one message waits, those after it queue too, even if they could be applied now; this
  // keeps them in order of arrival.
  if (!pending_.empty() || must_wait(m)) {
    if (pending_.size() >= MAX_PENDING) {
      // The reset inside empties the queue, and the message that did not fit is dropped with it.
      interrupt_audio();
      return;
    }
    pending_.push_back(m);
    return;
  }
  apply(m);
}

void Companion::receive_mode(const CompanionMessage& m) {
  static const std::pair<const char*, Mode> kStates[] = {
      {"ready", Mode::Ready}, {"off", Mode::Pending}, {"error", Mode::Error}, {"reconnecting", Mode::Reconnecting}};
  const auto* known = std::find_if(std::begin(kStates), std::end(kStates),
                                   [&](const auto& s) { return m.state && *m.state == s.first; });
  // A missing or unknown state leaves the mode as it was.
  if (known == std::end(kStates)) return;
  mode_ = known->second;
  log::line("ORVANE_COMPANION", "voice_state=%s", known->first);
  if (mode_ == Mode::Ready) return;
  // Leaving Ready drops the turn without sending a cancel event.
  local_reset();
  if (VoiceView* v = voice()) v->companion_failed();
  if (m.msg) toast(*m.msg, 4.0);
}

void Companion::receive_control(const CompanionMessage& m) {
  // Without a number, a control message for the playing turn covers the current reply. For another
  // turn it gives 0, which retires no numbered reply.
  const std::int64_t reply = m.reply ? *m.reply : m.turn == play_turn_ ? reply_ : 0;
  retire(m.turn, reply);
  std::erase_if(pending_, [&](const CompanionMessage& held) { return held.turn == m.turn && held.reply_or_zero() <= reply; });
  // Ending an older reply leaves the current one alone: with reply 2 playing, a flush of reply 1
  // does not touch the player.
  if (m.turn == play_turn_ && reply >= reply_) actor_->reset_reply();
  if (m.msg) toast(*m.msg, 4.0);
}

// A message waits only behind audio still being heard: the end of the
// playing reply (its "idle" or its playout mark) until its sound has been
// heard, and content of another turn or a later reply so as not to cut it.
bool Companion::must_wait(const CompanionMessage& m) const {
  if (!actor_ || !actor_->playback()->has_audio()) return false;
  if ((m.state_is("idle") || m.playout_end) && m.turn == play_turn_) return true;
  // While reply 1 of a turn is heard, more audio for reply 1 goes straight through to the player,
  // but audio for reply 2 waits.
  return m.has_content() && (m.turn != play_turn_ || m.reply_or_zero() > reply_);
}

void Companion::apply_held() {
  // The test is repeated for each message, because applying one may start audio that the next has
  // to wait for.
  while (!pending_.empty() && !must_wait(pending_.front())) {
    const CompanionMessage m = std::move(pending_.front());
    // Removed before apply(), which may end in interrupt_audio() and clear the queue.
    pending_.pop_front();
    apply(m);
  }
}

void Companion::apply(const CompanionMessage& m) {
  if (!actor_) return;
  if (m.has_content() && m.reply_or_zero() <= 0) return;
  if (cancelled(m.turn)) return;
  // A message without a reply number passes here and acts on whichever reply is current.
  if (const auto it = retired_replies_.find(m.turn); m.reply && it != retired_replies_.end() && *m.reply <= it->second)
    return;
  if (m.playout_end) {
    // must_wait held this mark until the sound ran out, so the hub is told of a reply that was
    // heard to its end. A mark for any other reply is ignored.
    if (m.turn == play_turn_ && m.reply && *m.reply == reply_) {
      retire(m.turn, reply_);
      if (Link* l = link()) l->send_event(Record{{"ev", "companion_played"}, {"turn", m.turn}, {"reply", reply_}});
    }
    return;
  }
  if (m.turn != play_turn_) {
    // Only audio or a caption moves playback to another turn; a lone state or cue for it is
    // dropped.
    if (!m.has_content()) return;
    retire(play_turn_, reply_);
    play_turn_ = m.turn;
    reply_ = 0;
    incoming_seq_ = -1;
  }
  if (m.reply && (*m.reply <= 0 || *m.reply < reply_)) return;
  if (m.reply && *m.reply > reply_) {
    reply_ = *m.reply;
    incoming_seq_ = -1;
    // Empties the player, so numbering restarts together with the audio.
    actor_->begin_reply();
  }
  // Comes first, so a refused packet's caption, state and cue are dropped with it.
  if (m.pcm && !apply_pcm(m)) return;
  ActorState state;
  if (m.state && actor_state_from(*m.state, state)) actor_->set_state(state);
  if (m.caption) actor_->present(*m.caption);
  ActorCue cue;
  if (m.cue && !m.cue->empty() && actor_cue_from(*m.cue, cue)) actor_->cue(cue);
  if (m.look_at) actor_->set_look_at_id(*m.look_at);
}

// False when the message stops here: an old packet is dropped, and audio the
// player refuses cuts the reply.
bool Companion::apply_pcm(const CompanionMessage& m) {
  // A packet without a number counts as the next one. After packet 4, packet 6 is accepted and a
  // late 5 is dropped; an unusable number reads as -1, which is never above `incoming_seq_`.
  const std::int64_t seq = m.seq ? *m.seq : incoming_seq_ + 1;
  if (seq <= incoming_seq_) return false;
  incoming_seq_ = seq;
  const std::optional<std::string> bytes = base64::decode(*m.pcm);
  if (!bytes || !actor_->playback()->enqueue(*bytes)) {
    interrupt_audio();
    return false;
  }
  return true;
}

}  // namespace orv::shell
