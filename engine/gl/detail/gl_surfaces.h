#pragma once

// Internal to the backend: a mesh surface's GPU copy, made from its arrays:
// the vertex attributes and indices, and the buffer textures of its custom
// channels and blend shapes. Drawing it is declared in gl_resources.h.

#include "engine/gl/detail/gl_resources.h"
#include "engine/render/mesh.h"

namespace orv::gl {

// Uploads the surface into `out` (empty): its vertex array, buffers and
// buffer textures, bound on the upload unit (Resources::kUploadUnit).
void upload_surface(const Surface& s, GpuSurface& out, GlState& state);

}  // namespace orv::gl
