#pragma once

#include <string>

#include "engine/math/vector.h"

namespace orv::detail {

// What the mixer needs of a player, for one block of frames.
struct VoiceGains {
  Vec2 gain{1.0f, 1.0f};  // linear, left and right
  bool downmix = false;   // stereo streams are summed to mono before the gains
};

// The narrow view the mixer has of a player node.
class VoiceOwner {
 public:
  virtual VoiceGains voice_gains() const = 0;
  virtual const std::string& voice_bus() const = 0;
  // Speed of the stream, read every block: 2 plays it in half the time,
  // an octave up.
  virtual float voice_pitch() const = 0;
  // Mixed (and advanced) only while true: the player is inside a tree.
  virtual bool voice_audible() const = 0;
  // The stream reached its end; called after the mix step, never inside it.
  virtual void voice_finished() = 0;

 protected:
  ~VoiceOwner() = default;
};

}  // namespace orv::detail
