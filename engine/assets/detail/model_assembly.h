#pragma once

#include "engine/assets/detail/gltf_document.h"
#include "engine/assets/gltf_import_options.h"
#include "engine/assets/model_asset.h"

namespace orv::detail {

// Arranges a read document into the asset: the hierarchy checked to be a
// tree; skeletons found from the skins' joints (and an avatar's humanoid
// bones), with skinned meshes below them and the other children of bones
// below bone attachments; animations as tracks on the resulting node paths
// (baked and cleaned as the options say); the humanoid avatar; the bounds.
// Throws ImportFailure for anything it refuses.
void assemble_model(GltfDocument doc, const GltfImportOptions& options, ModelAsset& out);

}  // namespace orv::detail
