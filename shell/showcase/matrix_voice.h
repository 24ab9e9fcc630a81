#pragma once

#include <array>
#include <string>
#include <string_view>

namespace orv::shell {

// The sentences Fun Mode takes from the voice service before they reach
// the hub: a request for a bouncy ball, a short yes while the guide's cell
// prompt waits for one, and (outside the advert flavour) a free request
// to go to the study. Only the decision lives here; the mode starts what
// was asked.
enum class VoiceCommand { None, SphereBuild, Handoff };

inline constexpr std::array<const char*, 4> BALL_PHRASES = {"make a bouncy ball", "make me a bouncy ball",
                                                            "make a bouncing ball", "make me a bouncing ball"};
inline constexpr std::array<const char*, 11> YES_PHRASES = {
    "yes",      "yes please", "show me",       "show me inside", "take me inside", "let's see it",
    "i'm ready", "let's go",  "lead the way", "take me there",  "open it"};
inline constexpr const char* WAKE_WORDS = "hey orvane";
// The guide's own prompt; heard back through the microphone it asks nothing.
inline constexpr const char* CELL_PROMPT = "Your cell lesson is ready.";

// The sentence as the phrase lists are compared with: trimmed, lower-case,
// without trailing ".", "!" and "?", without leading wake words and the
// commas and spaces after them.
[[nodiscard]] std::string command_phrase(std::string_view text);

// Whether a free sentence asks to go to the study or the conservatory
// (not a question about it, a negation or a request to close it).
[[nodiscard]] bool is_conservatory_voice_intent(std::string_view text);

// What the sentence asks: `reply_open` while the guide's prompt waits for
// a yes; `contextual_only` (the advert flavour) takes only ball and yes
// phrases.
[[nodiscard]] VoiceCommand voice_command_for(std::string_view text, bool reply_open, bool contextual_only);

}  // namespace orv::shell
