#pragma once

#include <string>
#include <vector>

#include "engine/audio/sound_player.h"
#include "shell/core/foley.h"

namespace orv::test {

// The cues the bank is playing now, by key.
inline std::vector<std::string> playing_cues(const shell::Foley& bank) {
  std::vector<std::string> out;
  for (Node* c : bank.children())
    if (auto* p = dynamic_cast<SoundPlayer*>(c); p && p->is_playing())
      for (const auto& [key, clip] : bank.sounds())
        if (clip == p->stream()) out.push_back(key);
  return out;
}

}  // namespace orv::test
