/*
 * Keeps registered quad layers in arrival order and hands each a surface once its countdown of
 * polls runs out. Every poll also rebuilds the record of shown layers, sorted for compositing.
 * Layers are held as raw pointers that poll() reads, so a layer must be removed before it is
 * destroyed.
 */
#include "engine/xr/simulated_layers.h"

#include <algorithm>

namespace orv {

SimulatedLayers::SimulatedLayers() = default;

SimulatedLayers::~SimulatedLayers() {
  for (Held& h : layers_) detach(h.layer);
}

void SimulatedLayers::add_layer(XRQuadLayer* layer) { layers_.push_back({layer, surface_delay_, nullptr}); }

void SimulatedLayers::remove_layer(XRQuadLayer* layer) {
  std::erase_if(layers_, [&](const Held& h) { return h.layer == layer; });
}

void SimulatedLayers::poll() {
  last_frame_.clear();
  for (Held& h : layers_) {
    // Hidden layers count down too; a delay of 1 or less gives the surface at the next poll.
    if (!h.surface && --h.polls_left <= 0) {
      h.surface = std::make_unique<Surface>(Surface{h.layer->surface_size()});
      ++surfaces_made_;
      hand_surface(h.layer, h.surface.get());
    }
    if (!h.layer->is_visible_in_tree()) continue;
    last_frame_.push_back({h.layer->serial(), h.surface.get(), h.layer->surface_size(), h.layer->origin_pose(),
                           h.layer->quad_size(), h.layer->sort_order(), h.layer->alpha_blend()});
  }
  std::stable_sort(last_frame_.begin(), last_frame_.end(),
                   [](const Submitted& a, const Submitted& b) { return a.order < b.order; });
}

std::optional<Vec2i> SimulatedLayers::surface_size(const void* surface) const {
  for (const Held& h : layers_) {
    if (h.surface && h.surface.get() == surface) return h.surface->size;
  }
  return std::nullopt;
}

}  // namespace orv
