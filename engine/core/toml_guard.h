#pragma once

#include <optional>
#include <string_view>

namespace orv::toml_guard {

// The TOML parser in use (toml++ 3.3) classifies characters outside ASCII
// through a table with holes that end in undefined behaviour, wherever it
// looks for white space: between and inside tokens, and in multi-line
// strings after a backslash. TOML allows nothing but ASCII there anyway.
// This finds such a character before the parser does: the line it is on,
// or nothing when the text is safe to parse. Inside strings and comments
// any text passes.
std::optional<int> unsafe_line(std::string_view text);

}  // namespace orv::toml_guard
