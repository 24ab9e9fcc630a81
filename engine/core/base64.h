#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::base64 {

// Standard base64 (RFC 4648 alphabet "+/", padded with '='), as the hub
// protocol carries binary fields such as pictures and audio chunks.
std::string encode(std::string_view bytes);

// The bytes of standard, padded base64 text. Nothing for text that is not
// exactly that: a length that is not a multiple of 4, a character outside
// the alphabet, padding anywhere but at the end, or padded bits that are
// not zero (so every byte string has one encoding). Never throws.
std::optional<std::string> decode(std::string_view text);

}  // namespace orv::base64
