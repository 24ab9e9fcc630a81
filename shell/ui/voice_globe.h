#pragma once

#include <string>

#include "engine/scene/node3d.h"

namespace orv::shell {

// The listening and working globe owned by the scene of things. Its state
// decides where toasts go: while it is busy they land on its status line.
class VoiceGlobe : public Node3D {
 public:
  enum class State { Idle, Listening, Working };

  VoiceGlobe() : Node3D("VoiceGlobe") {}

  State state() const { return state_; }
  bool idle() const { return state_ == State::Idle; }
  void listen() { state_ = State::Listening; }
  void work() { state_ = State::Working; }
  void reset() {
    state_ = State::Idle;
    status_.clear();
  }
  // Shown only while the globe works.
  void update_status(const std::string& text) {
    if (state_ == State::Working) status_ = text;
  }
  const std::string& status() const { return status_; }

 private:
  State state_ = State::Idle;
  std::string status_;
};

}  // namespace orv::shell
