/*
 * Turns a received record into a CompanionMessage, reading each key on its own so that one bad
 * field leaves the rest usable.
 */
#include "shell/companion/companion_message.h"

namespace orv::shell {

namespace {

std::optional<std::string> text(const Record& frame, const char* key) {
  const Record* v = rec::find(frame, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// An absent key gives nullopt and a present but unusable one gives `unusable`, so callers can tell
// the two apart.
std::optional<std::int64_t> whole(const Record& frame, const char* key, std::int64_t unusable) {
  const Record* v = rec::find(frame, key);
  if (!v) return std::nullopt;
  std::int64_t out = 0;
  return rec::whole_int64(*v, out) ? out : unusable;
}

}  // namespace

CompanionMessage CompanionMessage::read(const Record& frame) {
  CompanionMessage m;
  // The defaults have an empty turn and no state, so receive_mode ignores such a frame.
  if (!frame.is_object()) return m;
  m.turn = text(frame, "turn").value_or("");
  m.state = text(frame, "state");
  m.msg = text(frame, "msg");
  m.reply = whole(frame, "reply", 0);
  m.seq = whole(frame, "seq", -1);
  m.pcm = text(frame, "pcm");
  m.caption = text(frame, "caption");
  m.cue = text(frame, "cue");
  m.look_at = text(frame, "look_at");
  m.playout_end = rec::has(frame, "playout_end");
  const Record* narration = rec::find(frame, "narration");
  m.narration = narration && narration->is_boolean() && narration->get<bool>();
  return m;
}

}  // namespace orv::shell
