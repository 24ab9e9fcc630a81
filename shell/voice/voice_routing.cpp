// Where a transcript goes: a say event with the talk's aim, a talk query
// before the room is locked, or a Fun Mode command; and the voice globe's
// work phase while the hub does something with it.

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/core/link.h"
#include "shell/core/scene_view.h"
#include "shell/core/showcase_stage.h"
#include "shell/input/pointer.h"
#include "shell/core/globe_view.h"
#include "shell/voice/desktop_caption.h"
#include "shell/voice/voice.h"
#include "shell/core/voice_commands.h"
#include "shell/voice/voice_companion.h"

namespace orv::shell {

namespace {

// The voice commands of the open showcase that offers any (Fun Mode's).
VoiceCommands* stage_commands(const SceneTree* tree) {
  const StageRegistry* stages = StageRegistry::of(tree);
  if (!stages) return nullptr;
  const std::vector<VoiceCommands*> open = stages->voice_commands();
  return open.empty() ? nullptr : open.front();
}

}  // namespace

namespace {

// Only spaces separate words, and a run of them counts once: "on  it" is 2. A tab or line break
// does not split.
int word_count(const std::string& text) {
  int words = 0;
  bool in_word = false;
  for (char c : text) {
    if (c == ' ') {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

}  // namespace

void Voice::_submit(const std::string& text) {
  const std::string t(text::trim(text));
  // The order matters: an unmapped aim goes to the query and is never offered as a command.
  // `try_voice_command` stands last in the test below, so it is asked only when aim, text and the
  // enabled state allow it; `route_command` then only shows the result.
  if (rec::get_bool(aim_, "unmapped")) {
    route_query(t);
    return;
  }
  VoiceCommands* commands = stage_commands(tree());
  if (!aim_.empty() && !t.empty() && commands && commands->voice_commands_enabled() &&
      commands->try_voice_command(t, ad_rehearsal_)) {
    route_command(t);
    return;
  }
  route_say(t);
}

void Voice::route_query(const std::string& text) {
  // Compared before `reset_capture`, so that the answer describes the talk being sent. If the link
  // changed during the talk, the text is dropped without a caption.
  const bool same = !session_.empty() && session_ == link_id();
  reset_capture();
  if (text.empty()) {
    show_caption("No speech heard", true);
    return;
  }
  if (!same) return;
  // Counting up before use keeps the turn away from 0, which stands for no open query. It is set
  // before the send so that `cancel_query` can name it if the send fails.
  query_turn_ = ++serial_;
  query_deadline_ = tree()->now_ms() + TALK_QUERY_WAIT_MS;
  Link* l = link();
  const bool sent = l && l->send_talk_query(
                             Record{{"ev", "talk_query"}, {"phase", "ask"}, {"turn", query_turn_}, {"text", text}});
  if (!sent) {
    cancel_query();
    show_caption(TALK_UNAVAILABLE, true);
    return;
  }
  begin_globe_work("Thinking\u2026");
  // Outside XR `begin_globe_work` does nothing, so the waiting text goes to the caption.
  if (!in_xr()) show_caption("Thinking\u2026", false);
}

void Voice::route_command(const std::string& text) {
  reset_capture();
  if (!in_xr()) {
    show_caption(text, true);
    return;
  }
  VoiceCommands* commands = stage_commands(tree());
  // While Fun Mode builds its sphere it owns the globe.
  if (!commands || !commands->sphere_active()) _clear_globe();
  caption.emit(text, true);
}

Record Voice::say_event(const std::string& text) {
  // The serial must already be raised: session "a1" with serial 7 gives "a1:7". Target, ray and
  // focus are sent even when the aim lacks them, as empty records, while "hit" is left out.
  Record e{{"ev", "say"},
           {"final", true},
           {"utterance", session_ + ":" + std::to_string(serial_)},
           {"text", text},
           {"target", aim_.contains("target") ? aim_["target"] : Record()},
           {"ray", aim_.contains("ray") ? aim_["ray"] : Record()},
           {"focused", aim_.contains("focused") ? aim_["focused"] : Record()}};
  if (aim_.contains("hit")) e["hit"] = aim_["hit"];
  return e;
}

void Voice::route_say(const std::string& text) {
  bool sent = false;
  Link* l = link();
  if (!aim_.empty() && !text.empty() && !session_.empty() && l && session_ == l->connection_id()) {
    ++serial_;
    Record e = say_event(text);
    if (in_xr()) {
      // Kept so that `globe_status` can match the hub's answers to this talk and ignore those for
      // others.
      globe_utterance_ = e["utterance"].get<std::string>();
      e["voice_globe"] = true;
      begin_globe_work("Working on it\u2026");
    }
    l->send_event(e);
    sent = true;
  }
  // Comes after the event is built, because `say_event` reads the aim and session of this talk.
  reset_capture();
  if (!sent || !in_xr()) show_caption(text.empty() ? "No speech heard" : text, true);
  else caption.emit(text, true);
}

// ---- The globe's work phase ---------------------------------------------------------------------

void Voice::begin_globe_work(const std::string& line) {
  GlobeView* g = globe();
  if (!in_xr() || !g) return;
  Transform3D head;
  if (Viewport* vp = Viewport::of(this); vp && vp->camera()) {
    if (SceneView* s = scene()) s->hide_toast();
    head = vp->camera()->global_transform();
  }
  // The fallback point then lies along the wearer's gaze rather than the head's facing.
  if (Pointer* p = pointer()) {
    const AimRay gaze = p->live_gaze_ray();
    if (gaze) {
      Vec3 flat = gaze.direction;
      flat.y = 0.0f;
      // A gaze close to vertical gives no usable heading, so the camera's basis stays. Direction
      // (0.05, -0.99, 0.05) flattens to a squared length of 0.005, below the limit.
      if (glm::dot(flat, flat) > 0.01f) head.basis = Basis::looking_at(normalized(flat));
    }
  }
  g->work(head, line);
  // Each call starts this limit anew; callers that want another one set it afterwards.
  globe_deadline_ = tree()->now_ms() + GLOBE_START_TIMEOUT_MS;
}

void Voice::finish_globe_work(const std::string& line, double hold) {
  // With both ids cleared, late messages for this work no longer match and cannot reopen the
  // globe.
  globe_utterance_.clear();
  companion_turn_.clear();
  globe_deadline_ = 0;
  if (GlobeView* g = globe()) g->finish(line, hold);
}

void Voice::_clear_globe() {
  globe_utterance_.clear();
  companion_turn_.clear();
  globe_deadline_ = 0;
  // Unlike `finish_globe_work`, this also forgets the listening hand and shows no closing line.
  listening_hand_.reset();
  if (GlobeView* g = globe()) g->reset();
}

void Voice::globe_status(const std::string& utterance, const std::string& text, bool done, double seconds) {
  if (utterance.empty() || utterance != globe_utterance_) return;
  // The hub's hold time is outside input: a pill held for hours would
  // outlive every later talk's line.
  const double hold = std::isfinite(seconds) ? std::clamp(seconds, 0.0, MAX_STATUS_SECONDS) : 3.0;
  if (done) {
    finish_globe_work(text, hold);
    return;
  }
  begin_globe_work(text);
  // Replaces the start timeout just set: each progress report gives the hub a fresh wait.
  globe_deadline_ = tree()->now_ms() + GLOBE_AGENT_TIMEOUT_MS;
}

void Voice::cancel_query() {
  const std::int64_t turn = query_turn_;
  // State is cleared before sending, so a second call finds turn 0 and sends nothing.
  query_turn_ = 0;
  query_deadline_ = 0;
  query_caption_ = false;
  if (turn == 0) return;
  if (Link* l = link()) (void)l->send_talk_query(Record{{"ev", "talk_query"}, {"phase", "cancel"}, {"turn", turn}});
}

void Voice::step_routing() {
  const std::int64_t now = tree()->now_ms();
  if (query_turn_ != 0 && now >= query_deadline_) {
    cancel_query();
    show_caption(TALK_UNAVAILABLE, true);
  }
  if (globe_deadline_ != 0 && now >= globe_deadline_) finish_globe_work();
  if (in_xr()) {
    // `query_caption_` stays set while the reply is visible, and drops once the globe is idle or
    // the desktop caption is empty.
    if (GlobeView* g = globe(); g && g->idle()) query_caption_ = false;
  } else if (query_caption_ && desktop_ && desktop_->caption_text().empty()) {
    query_caption_ = false;
  }
}

void Voice::on_talk_reply(const Record& reply) {
  if (query_turn_ == 0 || !reply.is_object() || !rec::is_string(reply, "text")) return;
  const Record* turn = rec::find(reply, "turn");
  std::int64_t value = 0;
  // Only a whole number equal to the open turn is accepted, so replies to cancelled or older
  // queries are ignored.
  if (!turn || !rec::whole_int64(*turn, value) || value != query_turn_) return;
  query_turn_ = 0;
  query_deadline_ = 0;
  query_caption_ = true;
  const std::string text = reply["text"].get<std::string>();
  // A reply without "ok" is taken as an answer rather than a failure.
  const bool ok = rec::get_bool(reply, "ok", true);
  if (!in_xr()) {
    show_caption(text, true);
    return;
  }
  // Hold grows with the reading time: 5 words give 2.35 s, while 1 word gives 0.75 and is raised
  // to 1.1. A failure stays for 4 s whatever its length.
  const double hold = ok ? std::max(1.1, 0.4 * word_count(text) + 0.35) : 4.0;
  finish_globe_work(text, hold);
  caption.emit(text, true);
}

void Voice::on_companion_message(const Record& message) {
  if (companion_turn_.empty() || rec::get_string(message, "turn") != companion_turn_) return;
  const std::string state = rec::get_string(message, "state");
  // Speech takes over from the globe, so its work phase ends here. "flush" resets the globe
  // without a line, and an unknown state changes nothing.
  if (state == "speaking" || state == "idle") finish_globe_work();
  else if (state == "error") finish_globe_work(rec::get_string(message, "msg"), 4.0);
  else if (state == "flush") _clear_globe();
}

}  // namespace orv::shell
