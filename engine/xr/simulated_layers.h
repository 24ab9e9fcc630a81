#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/xr/xr_quad_layer.h"

namespace orv {

// The simulated runtime's quad layers: a layer gets its surface at the
// runtime's poll that follows its arrival by `surface_delay` polls (one by
// default), and every poll records what a compositor would be given: the
// shown layers in the order they are composited.
class SimulatedLayers : public XRCompositionLayers {
 public:
  struct Submitted {
    std::uint64_t serial = 0;
    const void* surface = nullptr;
    Vec2i surface_size{0, 0};
    Transform3D pose;  // relative to the XR origin
    Vec2 size{0.0f, 0.0f};
    int order = 0;
    bool alpha_blend = false;
  };

  SimulatedLayers();
  ~SimulatedLayers() override;

  void add_layer(XRQuadLayer* layer) override;
  void remove_layer(XRQuadLayer* layer) override;

  void poll();
  void set_surface_delay(int polls) { surface_delay_ = polls; }

  // The shown layers of the last poll, by sort order (ties by arrival).
  const std::vector<Submitted>& last_frame() const { return last_frame_; }
  // Layers held now, shown or not.
  std::size_t layer_count() const { return layers_.size(); }
  // The pixel size of a surface handed out and not yet given back.
  std::optional<Vec2i> surface_size(const void* surface) const;
  // Surfaces handed out over the runtime's life.
  int surfaces_made() const { return surfaces_made_; }

 private:
  struct Surface {
    Vec2i size;
  };
  struct Held {
    XRQuadLayer* layer;
    int polls_left;
    std::unique_ptr<Surface> surface;
  };
  std::vector<Held> layers_;
  std::vector<Submitted> last_frame_;
  int surface_delay_ = 1;
  int surfaces_made_ = 0;
};

}  // namespace orv
