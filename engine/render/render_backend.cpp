#include "engine/render/render_backend.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/log.h"

namespace orv {

Vec2i fit_side(double width, double height, int max_side, int min_side) {
  // Beyond int's range a side is only ever scaled down; NaN counts as the
  // least and infinity as the most a double holds.
  const double cap = max_side > 0 ? double(max_side) : double(std::numeric_limits<int>::max());
  auto clean = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, std::numeric_limits<double>::max()); };
  const double w = clean(width), h = clean(height);
  const double longer = std::max(w, h);
  const double scale = longer > cap ? cap / longer : 1.0;
  auto side = [&](double v) {
    const double scaled = std::min(std::round(v * scale), cap);
    return std::max(min_side, int(scaled));
  };
  return Vec2i(side(w), side(h));
}

Vec2i fit_pixels(Vec2i size, std::int64_t max_pixels, int min_side) {
  const std::int64_t w = std::max(size.x, min_side), h = std::max(size.y, min_side);
  if (max_pixels <= 0 || w * h <= max_pixels) return Vec2i(int(w), int(h));
  // Rounded down, so the product never passes the bound; a last step down
  // catches what the square root's rounding leaves over.
  const double scale = std::sqrt(double(max_pixels) / (double(w) * double(h)));
  std::int64_t fw = std::max<std::int64_t>(min_side, std::int64_t(std::floor(double(w) * scale)));
  std::int64_t fh = std::max<std::int64_t>(min_side, std::int64_t(std::floor(double(h) * scale)));
  // A side held at its least gives the other all the pixels left.
  if (fw * fh > max_pixels && fh == min_side) fw = std::max<std::int64_t>(min_side, max_pixels / fh);
  if (fw * fh > max_pixels && fw == min_side) fh = std::max<std::int64_t>(min_side, max_pixels / fw);
  while (fw * fh > max_pixels && (fw > min_side || fh > min_side)) {
    if (fw >= fh && fw > min_side) --fw;
    else --fh;
  }
  return Vec2i(int(fw), int(fh));
}

std::int64_t RenderBackend::max_view_pixels() const {
  const std::int64_t side = max_view_side();
  return side > 0 ? std::min(side * side, kViewPixelBudget) : kViewPixelBudget;
}

RenderBackend* install_render_backend(SceneTree& tree, std::unique_ptr<RenderBackend> backend) {
  if (!backend) return nullptr;
  if (tree.service<RenderBackend>()) {
    log::warn("RenderServer: the tree has a renderer already; %s not installed", backend->name());
    return nullptr;
  }
  return tree.add_service<RenderBackend>(std::move(backend));
}

}  // namespace orv
