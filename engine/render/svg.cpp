// SVG through librsvg into a cairo image surface; its headers (and GLib's)
// stay in this file.
#include "engine/render/svg.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <cairo.h>
#include <librsvg/rsvg.h>

namespace orv::svg {

namespace {

// Texts and images this large are refused before librsvg sees them.
constexpr std::size_t kMaxBytes = 16u << 20;
constexpr int kMaxSide = 8192;

Error fail(Error e, std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return e;
}

// Owns a handle and frees it with GLib's reference counting.
struct Handle {
  RsvgHandle* h = nullptr;
  ~Handle() {
    if (h) g_object_unref(h);
  }
};

Error open(std::string_view bytes, Handle& out, std::string* why) {
  if (bytes.empty()) return fail(Error::ParseError, why, "svg: no bytes");
  if (bytes.size() > kMaxBytes) return fail(Error::ParseError, why, "svg: larger than 16 MiB");
  GError* error = nullptr;
  out.h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
  if (!out.h) {
    std::string text = std::string("svg: ") + (error && error->message ? error->message : "does not parse");
    if (error) g_error_free(error);
    return fail(Error::ParseError, why, text);
  }
  return Error::Ok;
}

// librsvg's sizes are doubles, and a length in a large unit multiplies
// (3e38in is some 3e40 pixels): a side beyond the float range is refused
// before it is converted.
bool fits_float(double side) { return side <= double(std::numeric_limits<float>::max()); }

Error size_of(RsvgHandle* h, Vec2& out, std::string* why) {
  gdouble w = 0.0, hgt = 0.0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt) && w > 0.0 && hgt > 0.0) {
    if (!fits_float(w) || !fits_float(hgt)) return fail(Error::ParseError, why, "svg: the declared size is out of range");
    out = Vec2(float(w), float(hgt));
    return Error::Ok;
  }
  // Relative width and height (percentages): the viewBox tells the size.
  gboolean has_w = FALSE, has_h = FALSE, has_box = FALSE;
  RsvgLength lw, lh;
  RsvgRectangle box;
  rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_box, &box);
  if (has_box && box.width > 0.0 && box.height > 0.0) {
    if (!fits_float(box.width) || !fits_float(box.height))
      return fail(Error::ParseError, why, "svg: the declared size is out of range");
    out = Vec2(float(box.width), float(box.height));
    return Error::Ok;
  }
  return fail(Error::ParseError, why, "svg: the document declares no usable size");
}

// A side in pixels: the declared side times the scale, rounded up, at least
// 1. Null beyond the largest image, checked while it is still a float: a
// side of 1e30 (or one scaled past the float range) fits no int.
std::optional<int> scaled_side(float side, float scale) {
  const float px = std::ceil(side * scale - 1e-4f);
  if (!(px <= float(kMaxSide))) return std::nullopt;
  return std::max(1, int(px));
}

// Cairo's pixels are premultiplied 32-bit words (alpha in the top byte).
Image to_image(cairo_surface_t* surface, int width, int height) {
  Image img(width, height, ImageFormat::RGBA8);
  const unsigned char* src = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::uint8_t* dst = img.base_data();
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(src + std::size_t(y) * std::size_t(stride));
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (a > 0 && a < 255) {
        r = std::min(255u, (r * 255u + a / 2) / a);
        g = std::min(255u, (g * 255u + a / 2) / a);
        b = std::min(255u, (b * 255u + a / 2) / a);
      }
      std::uint8_t* o = dst + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
      o[0] = std::uint8_t(r);
      o[1] = std::uint8_t(g);
      o[2] = std::uint8_t(b);
      o[3] = std::uint8_t(a);
    }
  }
  return img;
}

Error draw(RsvgHandle* h, Vec2i size, bool mipmaps, Image& out, std::string* why) {
  if (size.x < 1 || size.y < 1 || size.x > kMaxSide || size.y > kMaxSide)
    return fail(Error::InvalidParameter, why, "svg: image size out of range");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.x, size.y);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return fail(Error::Unavailable, why, "svg: no image surface");
  }
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0.0, 0.0, double(size.x), double(size.y)};
  GError* error = nullptr;
  const bool ok = rsvg_handle_render_document(h, cr, &viewport, &error);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  Error result = Error::Ok;
  if (!ok) {
    result = fail(Error::ParseError, why,
                  std::string("svg: ") + (error && error->message ? error->message : "cannot be drawn"));
    if (error) g_error_free(error);
  } else {
    out = to_image(surface, size.x, size.y);
    if (mipmaps) result = out.generate_mipmaps();
  }
  cairo_surface_destroy(surface);
  return result;
}

}  // namespace

Error declared_size(std::string_view bytes, Vec2& out, std::string* why) {
  Handle h;
  if (Error e = open(bytes, h, why); e != Error::Ok) return e;
  return size_of(h.h, out, why);
}

Error rasterize(std::string_view bytes, float scale, bool mipmaps, Image& out, std::string* why) {
  if (!std::isfinite(scale) || scale <= 0.0f) return fail(Error::InvalidParameter, why, "svg: scale must be above 0");
  Handle h;
  if (Error e = open(bytes, h, why); e != Error::Ok) return e;
  Vec2 size;
  if (Error e = size_of(h.h, size, why); e != Error::Ok) return e;
  const std::optional<int> w = scaled_side(size.x, scale), hgt = scaled_side(size.y, scale);
  if (!w || !hgt) return fail(Error::InvalidParameter, why, "svg: image size out of range");
  return draw(h.h, Vec2i(*w, *hgt), mipmaps, out, why);
}

Error rasterize_at(std::string_view bytes, Vec2i size, bool mipmaps, Image& out, std::string* why) {
  if (size.x < 1 || size.y < 1) return fail(Error::InvalidParameter, why, "svg: image size out of range");
  Handle h;
  if (Error e = open(bytes, h, why); e != Error::Ok) return e;
  return draw(h.h, size, mipmaps, out, why);
}

}  // namespace orv::svg
