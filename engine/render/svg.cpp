// SVG through librsvg into a cairo image surface; its headers (and GLib's)
// stay in this file.
#include "engine/render/svg.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "engine/core/log.h"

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

// How many elements a document draws once its <use> references are
// expanded. Each level of copies can double the work: 39 levels of two
// <use> each keep the renderer busy for seconds, though the file is small.
// A light scan is enough: elements with an id, and for each the <use>
// targets found inside it, nearest id'd ancestor first.
class UseCount {
 public:
  static constexpr std::uint64_t kMax = 20000;
  // How deep the count may recurse: through nested elements with an id and
  // through references (a reference to an ancestor never ends).
  static constexpr int kMaxDepth = 256;

  explicit UseCount(std::string_view text) {
    nodes_.push_back({});  // the document
    std::vector<int> open{0};
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
      if (text.compare(i, 4, "<!--") == 0) {
        i = text.find("-->", i);
        if (i == std::string_view::npos) return;
        continue;
      }
      if (i + 1 < text.size() && (text[i + 1] == '!' || text[i + 1] == '?')) {
        ++i;
        continue;
      }
      const std::size_t end = tag_end(text, i);
      if (end == std::string_view::npos) return;
      const std::string_view tag = text.substr(i + 1, end - i - 1);
      i = end + 1;
      if (!tag.empty() && tag[0] == '/') {
        if (open.size() > 1) open.pop_back();
        continue;
      }
      const bool closed = !tag.empty() && tag.back() == '/';
      const std::string_view name = tag.substr(0, std::min(tag.find_first_of(" \t\r\n/"), tag.size()));
      int owner = open.back();
      if (const std::optional<std::string> id = attribute(tag, "id")) {
        const int n = int(nodes_.size());
        nodes_.push_back({});
        nodes_[std::size_t(owner)].inner.push_back(n);
        ids_[*id] = n;
        owner = n;
      }
      if (name == "use" || name.ends_with(":use")) {
        // The link's namespace may go by any prefix the document declares.
        std::optional<std::string> href = attribute(tag, "href", true);
        if (href && href->size() > 1 && (*href)[0] == '#') nodes_[std::size_t(open.back())].uses.push_back(href->substr(1));
      }
      if (!closed) open.push_back(owner);
    }
  }

  // The drawn elements of the whole document, saturating past kMax; null
  // when counting them nests deeper than kMaxDepth.
  std::optional<std::uint64_t> total() {
    memo_.assign(nodes_.size(), std::nullopt);
    return count(0, 0);
  }

 private:
  struct Node {
    std::vector<int> inner;          // id'd elements inside this one
    std::vector<std::string> uses;   // <use> targets not inside one of those
  };

  static std::size_t tag_end(std::string_view text, std::size_t from) {
    char quote = 0;
    for (std::size_t k = from + 1; k < text.size(); ++k) {
      const char c = text[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return k;
      }
    }
    return std::string_view::npos;
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // The value of `key` in a tag; with `prefixed`, also of `<prefix>:key`.
  static std::optional<std::string> attribute(std::string_view tag, std::string_view key, bool prefixed = false) {
    std::size_t k = 0;
    while ((k = tag.find(key, k)) != std::string_view::npos) {
      bool starts = k > 0 && is_space(tag[k - 1]);
      if (!starts && prefixed && k > 1 && tag[k - 1] == ':') {
        std::size_t p = k - 1;
        while (p > 0 && !is_space(tag[p - 1]) && tag[p - 1] != '=' && tag[p - 1] != '"' && tag[p - 1] != '\'') --p;
        starts = p > 0 && p < k - 1 && is_space(tag[p - 1]);
      }
      std::size_t v = k + key.size();
      while (v < tag.size() && (tag[v] == ' ' || tag[v] == '\t' || tag[v] == '\n' || tag[v] == '\r')) ++v;
      if (starts && v < tag.size() && tag[v] == '=') {
        ++v;
        while (v < tag.size() && (tag[v] == ' ' || tag[v] == '\t' || tag[v] == '\n' || tag[v] == '\r')) ++v;
        if (v < tag.size() && (tag[v] == '"' || tag[v] == '\'')) {
          const std::size_t close = tag.find(tag[v], v + 1);
          if (close == std::string_view::npos) return std::nullopt;
          return std::string(tag.substr(v + 1, close - v - 1));
        }
      }
      k += key.size();
    }
    return std::nullopt;
  }

  std::optional<std::uint64_t> count(int node, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    if (memo_[std::size_t(node)]) return memo_[std::size_t(node)];
    std::uint64_t n = 1;
    for (int inner : nodes_[std::size_t(node)].inner) {
      const std::optional<std::uint64_t> c = count(inner, depth + 1);
      if (!c) return std::nullopt;
      n = std::min(kMax + 1, n + *c);
    }
    for (const std::string& target : nodes_[std::size_t(node)].uses) {
      auto it = ids_.find(target);
      if (it == ids_.end()) continue;
      const std::optional<std::uint64_t> c = count(it->second, depth + 1);
      if (!c) return std::nullopt;
      n = std::min(kMax + 1, n + *c);
    }
    memo_[std::size_t(node)] = n;
    return n;
  }

  std::vector<Node> nodes_;
  std::map<std::string, int, std::less<>> ids_;
  std::vector<std::optional<std::uint64_t>> memo_;
};

// Whether the document declares an entity whose text holds markup. The
// count above reads the text as written, so elements an entity brings in
// (copies among them) would go uncounted; icons have no need of them.
bool declares_markup_entity(std::string_view text) {
  std::size_t i = 0;
  while ((i = text.find("<!ENTITY", i)) != std::string_view::npos) {
    char quote = 0;
    for (i += 8; i < text.size(); ++i) {
      const char c = text[i];
      if (quote) {
        if (c == quote) quote = 0;
        else if (c == '<') return true;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
  }
  return false;
}

Error open(std::string_view bytes, Handle& out, std::string* why) {
  if (bytes.empty()) return fail(Error::ParseError, why, "svg: no bytes");
  if (bytes.size() > kMaxBytes) return fail(Error::ParseError, why, "svg: larger than 16 MiB");
  const bool markup_entity = declares_markup_entity(bytes);
  const std::optional<std::uint64_t> drawn = markup_entity ? std::optional<std::uint64_t>(0) : UseCount(bytes).total();
  if (markup_entity || !drawn || *drawn > UseCount::kMax) {
    const std::string text =
        markup_entity ? std::string("svg: an entity of the document holds markup")
        : !drawn      ? "svg: groups and <use> references nest deeper than " + std::to_string(UseCount::kMaxDepth)
                      : "svg: <use> copies expand past " + std::to_string(UseCount::kMax) + " elements";
    log::warn("%s; the picture is not drawn", text.c_str());
    return fail(Error::ParseError, why, text);
  }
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
