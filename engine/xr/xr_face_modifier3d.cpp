/*
 * Copies a face tracker's blend shape weights onto the target mesh, matching shapes by normalised
 * name. Shapes the tracker does not name keep their weight.
 */
#include "engine/xr/xr_face_modifier3d.h"

#include <cctype>
#include <cmath>
#include <map>

#include "engine/core/scene_tree.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"

namespace orv {

// Drops underscores and case, so "Jaw_Open" and "jawOpen" both become "jawopen".
std::string XRFaceModifier3D::normalised(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (c != '_') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

const XRFaceTracker* XRFaceModifier3D::tracker() const {
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  return server ? server->tracker_as<XRFaceTracker>(tracker_) : nullptr;
}

int XRFaceModifier3D::apply_now() {
  MeshInstance* mesh = target_.get();
  const XRFaceTracker* face = tracker();
  if (!mesh || !mesh->mesh() || !face || !face->has_tracking_data()) return 0;
  std::map<std::string, int, std::less<>> shapes;
  const auto& names = mesh->mesh()->blend_shape_names();
  // If two mesh shapes normalise alike, the later index takes the entry.
  for (int i = 0; i < int(names.size()); ++i) shapes[normalised(names[std::size_t(i)])] = i;
  int written = 0;
  for (const auto& [name, weight] : face->blend_shapes()) {
    // A NaN or infinite weight is skipped, leaving the shape at its former value.
    if (!std::isfinite(weight)) continue;
    auto it = shapes.find(normalised(name));
    if (it == shapes.end()) continue;
    if (mesh->set_blend_shape_value(it->second, weight) == Error::Ok) ++written;
  }
  return written;
}

}  // namespace orv
