#pragma once

#include <string>

#include "engine/core/node.h"

namespace orv::shell {

class VoiceGlobe;

// Speech and dictation. The hub can show a line of text on the listening
// globe for the utterance it belongs to.
class Voice : public Node {
 public:
  Voice() : Node("Voice") {}

  // The utterance whose request the globe shows now ("" for none).
  const std::string& current_utterance() const { return utterance_; }
  void set_current_utterance(std::string u) { utterance_ = std::move(u); }

  // On the PC the headset's own microphone is chosen as the input device.
  void select_pcvr_audio() { pcvr_audio_ = true; }
  bool pcvr_audio() const { return pcvr_audio_; }

  // Shows `text` on the globe only while `utterance` is the globe's current one.
  void globe_status(const std::string& utterance, const std::string& text, bool done, double seconds);

 private:
  std::string utterance_;
  bool pcvr_audio_ = false;
};

}  // namespace orv::shell
