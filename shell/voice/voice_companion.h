#pragma once

#include <string>

#include "engine/core/record.h"

namespace orv::shell {

// What the voice service asks of the voice companion, which registers
// itself as the tree's VoiceCompanion. With the companion on, a mapped talk
// streams its audio into a companion turn instead of a speech request.
class VoiceCompanion {
 public:
  virtual ~VoiceCompanion() = default;
  // The companion is switched on.
  virtual bool enabled() const = 0;
  // Why a turn cannot start now; "" when it can (a companion that is on
  // but not ready answers a reason, and the talk falls back to speech).
  virtual std::string talk_blocked() const = 0;
  // Opens a turn for a talk with this aim; false when it will not.
  virtual bool start_turn(const Record& aim) = 0;
  // One packet of 16 kHz 16-bit little-endian mono audio. A failed send
  // calls `companion_mode_changed` of the voice service, which resets the
  // capture from inside this call.
  virtual void send_pcm(const std::string& bytes) = 0;
  virtual void end_turn() = 0;
  virtual void cancel_reply() = 0;
  // The id of the current turn ("" for none).
  virtual std::string turn() const = 0;
};

}  // namespace orv::shell
