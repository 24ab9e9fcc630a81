#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"

namespace orv {

class XRCompositionLayers;

// A quad the runtime composites itself, next to the rendered scene: an image
// of `surface_size` pixels, shown on a rectangle of `quad_size` metres at
// the node's place, by `sort_order` (lower orders first; the rendered scene
// is order 0). The image comes from a surface the runtime hands out some
// time after the layer entered a tree whose primary runtime offers layers;
// its producer (a platform view, say) paints into it.
//
// The node's transform is the quad's pose (its x and y axes span the quad,
// the quad faces +z); its scale is not used, so callers give the size in
// metres. Hidden nodes are not composited.
class XRQuadLayer : public Node3D {
 public:
  explicit XRQuadLayer(Vec2i surface_size, bool alpha_blend = true, std::string name = "XRQuadLayer");
  ~XRQuadLayer() override;

  Vec2i surface_size() const { return surface_size_; }
  bool alpha_blend() const { return alpha_blend_; }
  Vec2 quad_size() const { return quad_size_; }
  void set_quad_size(Vec2 size) { quad_size_ = size; }
  int sort_order() const { return sort_order_; }
  void set_sort_order(int order) { sort_order_ = order; }
  // An identity that is stable for the layer's life and grows with every
  // new layer of the process.
  std::uint64_t serial() const { return serial_; }

  // The surface handle, null until the runtime has handed one out.
  void* surface() const { return surface_; }
  // The runtime composites this layer (it entered a tree whose primary
  // runtime offers layers, and is still there).
  bool natively_supported() const { return host_ != nullptr; }
  // The quad's pose relative to the server's XR origin (the world when there
  // is none), scale taken out.
  Transform3D origin_pose() const;

 protected:
  void _enter_tree() override;
  void _exit_tree() override;

 private:
  friend class XRCompositionLayers;
  Vec2i surface_size_;
  bool alpha_blend_;
  Vec2 quad_size_{1.0f, 1.0f};
  int sort_order_ = 0;
  std::uint64_t serial_;
  void* surface_ = nullptr;
  XRCompositionLayers* host_ = nullptr;
};

// A runtime's composition of quad layers, offered through
// `XRInterface::composition_layers`. Layers add themselves while in a tree
// and remove themselves when they leave it or are freed.
class XRCompositionLayers {
 public:
  virtual ~XRCompositionLayers();
  virtual void add_layer(XRQuadLayer* layer) = 0;
  // The layer's surface is given back with it.
  virtual void remove_layer(XRQuadLayer* layer) = 0;

 protected:
  // The runtime hands `layer` its surface (null takes it back).
  static void hand_surface(XRQuadLayer* layer, void* surface) { layer->surface_ = surface; }
  // Forgets a layer on the runtime's side, for a runtime that goes away first.
  static void detach(XRQuadLayer* layer) {
    layer->host_ = nullptr;
    layer->surface_ = nullptr;
  }
};

}  // namespace orv
