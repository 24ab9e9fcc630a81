#pragma once

#include <optional>
#include <string>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "shell/core/pointing.h"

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

  // ---- Talks (followed from the pointer's talk signals) --------------------------
  // Takes the talk the pointer just captured: keeps the talk's hand and a
  // copy of the capture as its aim ("focused" added to a mapped one). An
  // empty capture, or a talk while one records, is declined.
  void start(const std::string& target);
  // The talk ended: an empty capture means it was cancelled.
  void _talk_ended(const std::string& target);
  // Drops the recording and its aim.
  void cancel();
  // Drops a recording whose aim was captured before the room was mapped.
  void cancel_unmapped();
  bool recording() const { return recording_; }
  // The aim the recording will be sent with.
  const Record& aim() const { return aim_; }
  std::optional<Hand> listening_hand() const { return hand_; }
  // What the last finished talk would have been sent with.
  const Record& finished_aim() const { return finished_; }

 protected:
  void _ready() override;

 private:
  std::string utterance_;
  bool pcvr_audio_ = false;
  bool recording_ = false;
  Record aim_ = Record::object();
  Record finished_ = Record::object();
  std::optional<Hand> hand_;
};

}  // namespace orv::shell
