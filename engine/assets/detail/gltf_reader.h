#pragma once

// The part of the glTF reader that turns tinygltf's model into a
// GltfDocument: accessors, meshes, nodes, skins and animations. Internal to
// engine/assets; tinygltf's header stays in the reader's own sources.
#include "engine/assets/detail/gltf_document.h"

namespace tinygltf {
class Model;
}

namespace orv::detail {

// Fills meshes, nodes, roots, skins and animations of `doc` (its materials
// must already be there). Throws ImportFailure for anything it refuses.
void read_geometry(const tinygltf::Model& model, GltfDocument& doc);

// Refuses a buffer view that names no buffer or reaches past its buffer's
// data, before anything is read through any view.
void check_buffer_views(const tinygltf::Model& model);

}  // namespace orv::detail
