#pragma once

#include <string>

namespace orv::shell {

// Fun Mode's voice commands, as the voice service asks for them: the scene's
// Fun Mode node offers this while it runs. A transcript it accepts is
// handled there and never reaches the hub.
class VoiceCommands {
 public:
  virtual ~VoiceCommands() = default;
  virtual bool voice_commands_enabled() const = 0;
  // Fun Mode is building its sphere and owns the voice globe meanwhile.
  virtual bool sphere_active() const { return false; }
  // True when Fun Mode handled the text. `contextual_only` (the advert
  // flavour) limits it to the commands of the current step.
  virtual bool try_voice_command(const std::string& text, bool contextual_only) = 0;
};

}  // namespace orv::shell
