/*
 * Registers a quad layer with the primary runtime's compositor while the node is in a tree, and
 * gives its pose relative to the XR origin. The host pointer records the registration: it is set
 * on entry and cleared on exit or when the runtime detaches the layer, so the destructor calls the
 * host only if it is still set.
 */
#include "engine/xr/xr_quad_layer.h"

#include <atomic>

#include "engine/core/scene_tree.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"

namespace orv {

namespace {
// Incremented before use, so the first layer gets serial 1.
std::atomic<std::uint64_t> g_next_serial{0};
}  // namespace

XRQuadLayer::XRQuadLayer(Vec2i surface_size, bool alpha_blend, std::string name)
    : Node3D(std::move(name)), surface_size_(surface_size), alpha_blend_(alpha_blend), serial_(++g_next_serial) {}

XRQuadLayer::~XRQuadLayer() {
  if (host_) host_->remove_layer(this);
}

Transform3D XRQuadLayer::origin_pose() const {
  Transform3D pose = global_transform();
  if (SceneTree* t = tree()) {
    // The origin's transform is divided out: unrotated, an origin at x = 2 and a layer at x = 5
    // give x = 3.
    if (const Node3D* origin = XRServer::of(*t)->world_origin_node()) pose = origin->global_transform().affine_inverse() * pose;
  }
  return pose.orthonormalized();
}

void XRQuadLayer::_enter_tree() {
  XRInterface* xr = XRServer::of(*tree())->primary_interface();
  XRCompositionLayers* layers = xr && xr->is_initialized() ? xr->composition_layers() : nullptr;
  if (!layers) return;
  host_ = layers;
  layers->add_layer(this);
}

void XRQuadLayer::_exit_tree() {
  if (!host_) return;
  XRCompositionLayers* host = host_;
  // Cleared before the call, so the layer already reads as unsupported while the host removes it.
  host_ = nullptr;
  host->remove_layer(this);
  surface_ = nullptr;
}

XRCompositionLayers::~XRCompositionLayers() = default;

}  // namespace orv
