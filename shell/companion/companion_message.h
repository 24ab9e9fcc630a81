#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/record.h"

namespace orv::shell {

// The hub's companion message ({"t": "companion", ...}), read once as it
// arrives. Every field is optional; a field of the wrong type counts as
// absent, except "reply" and "seq", where a value that is not a whole number
// is kept as one that no message can use (0 and -1), so that its content is
// dropped rather than taken for the next packet.
struct CompanionMessage {
  // The turn it belongs to; empty for a mode message.
  std::string turn;
  // Mode message: "ready", "off", "error", "reconnecting". Turn message:
  // "flush" or "error" (control), or an avatar state.
  std::optional<std::string> state;
  // Text for the wearer.
  std::optional<std::string> msg;
  // The reply within the turn, counted from 1.
  std::optional<std::int64_t> reply;
  // The audio packet's number within the reply.
  std::optional<std::int64_t> seq;
  // Standard base64 of 24 kHz 16-bit little-endian mono samples.
  std::optional<std::string> pcm;
  std::optional<std::string> caption;
  std::optional<std::string> cue;
  std::optional<std::string> look_at;
  // Present: the reply's audio is complete.
  bool playout_end = false;
  // The hub speaks of its own accord.
  bool narration = false;

  static CompanionMessage read(const Record& frame);

  bool is_mode() const { return turn.empty(); }
  bool has_content() const { return pcm.has_value() || caption.has_value(); }
  // The reply number, 0 when the message has none.
  std::int64_t reply_or_zero() const { return reply.value_or(0); }
  bool state_is(const char* s) const { return state && *state == s; }
};

}  // namespace orv::shell
