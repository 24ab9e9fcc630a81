#pragma once

#include <optional>
#include <string_view>

#include "engine/math/color.h"

namespace orv {

// A colour as a web page writes it: hex as `Color::from_hex` reads it, or
// one of the named colours ("red", "CornflowerBlue", ...), in any case.
std::optional<Color> color_from_html(std::string_view text);

}  // namespace orv
