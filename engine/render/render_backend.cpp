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

RenderBackend* install_render_backend(SceneTree& tree, std::unique_ptr<RenderBackend> backend) {
  if (!backend) return nullptr;
  if (tree.service<RenderBackend>()) {
    log::warn("RenderServer: the tree has a renderer already; %s not installed", backend->name());
    return nullptr;
  }
  return tree.add_service<RenderBackend>(std::move(backend));
}

}  // namespace orv
