#pragma once

#include <string_view>

namespace orv::shell {

// The guide's embedded voice for "On it." and "Ready.": short Ogg Vorbis
// recordings as base64 text; empty for any other line.
std::string_view speech_clip_base64(std::string_view text);

}  // namespace orv::shell
