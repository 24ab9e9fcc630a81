#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "shell/core/companion_view.h"
#include "shell/voice/voice.h"
#include "shell/voice/voice_companion.h"

namespace orv::test {

// The voice companion is built in its own issue; until then this records
// what the voice service hands it and answers as the test says.
class CompanionStandIn : public Node, public shell::VoiceCompanion, public shell::CompanionView {
 public:
  CompanionStandIn() : Node("CompanionStandIn") {}
  // Added under the root and registered as the tree's companion, for the
  // voice service and for the pointer.
  static CompanionStandIn* install(SceneTree& tree) {
    auto* c = tree.root()->add_child(std::make_unique<CompanionStandIn>());
    tree.register_singleton<shell::VoiceCompanion>(c, *c);
    tree.register_singleton<shell::CompanionView>(c, *c);
    return c;
  }

  bool on = true;
  std::string blocked;
  bool accept_turns = true;
  // The send that fails (1-based; 0 for none): the companion then tells the
  // voice service, which resets the capture inside the send.
  std::size_t fail_send = 0;

  std::vector<Record> turns;
  std::vector<std::string> packets;
  int ended = 0;
  int cancelled_replies = 0;

  bool enabled() const override { return on; }
  bool needs_floor() const override { return false; }
  std::string talk_blocked() const override { return blocked; }
  bool start_turn(const Record& aim) override {
    if (!accept_turns) return false;
    turns.push_back(aim);
    return true;
  }
  void send_pcm(const std::string& bytes) override {
    packets.push_back(bytes);
    if (fail_send != 0 && packets.size() == fail_send)
      if (auto* voice = tree()->singleton<shell::Voice>()) voice->companion_mode_changed();
  }
  void end_turn() override { ++ended; }
  void cancel_reply() override { ++cancelled_replies; }
  std::string turn() const override { return "turn-" + std::to_string(turns.size()); }

  std::size_t bytes_sent() const {
    std::size_t n = 0;
    for (const auto& p : packets) n += p.size();
    return n;
  }
};

}  // namespace orv::test
