#pragma once

#include <string>
#include <string_view>

#include "engine/core/error.h"
#include "engine/math/vector.h"
#include "engine/render/image.h"

namespace orv {

// SVG documents drawn into images at run time. The parser and rasteriser
// stay behind this header (one translation unit).
//
// Every call reads the bytes afresh; nothing is cached. Failures are values:
// empty bytes, text that is not an SVG document, or a document whose size
// cannot be told are ParseError with the reason in `why`; nothing throws.
namespace svg {

// The size the document declares, in pixels: its width and height when
// they are absolute lengths, else the size of its viewBox. A size beyond the
// float range (a large length in a large unit) is ParseError.
[[nodiscard]] Error declared_size(std::string_view bytes, Vec2& out, std::string* why = nullptr);

// Draws the whole document at its declared size times `scale` (each side
// rounded up, at least 1 pixel) into an RGBA8 image with straight, not
// premultiplied, alpha; transparent where the document draws nothing. With
// `mipmaps` the image carries its chain. A `scale` that is not finite and
// above 0, or a side past 8192 pixels, is InvalidParameter.
[[nodiscard]] Error rasterize(std::string_view bytes, float scale, bool mipmaps, Image& out, std::string* why = nullptr);

// The same at an explicit size in pixels; the document's viewport is fitted
// into it, keeping its aspect ratio and centred (as the document's own
// preserveAspectRatio says). Sides below 1 are InvalidParameter.
[[nodiscard]] Error rasterize_at(std::string_view bytes, Vec2i size, bool mipmaps, Image& out, std::string* why = nullptr);

}  // namespace svg

}  // namespace orv
