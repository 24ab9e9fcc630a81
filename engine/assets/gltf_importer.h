#pragma once

#include <string>
#include <string_view>

#include "engine/assets/gltf_import_options.h"
#include "engine/assets/model_asset.h"
#include "engine/core/error.h"

namespace orv {

// Imports a glTF 2.0 model from the bytes of a ".glb" container or of a
// ".gltf" JSON text (told apart by the "glTF" magic). Triangle lists, strips
// and fans are kept; points and lines are skipped. Skins become skeletons
// with skinned meshes, morph targets blend shapes, animations an animation
// library, and the humanoid bone-map extension of avatar files (both its
// versions) a humanoid skeleton with expression clips (see ModelAsset).
// Malformed input (broken container or JSON, a buffer view past its buffer,
// an accessor or index outside its data, a node hierarchy that is not a
// tree, a skin naming a joint out of range or with the wrong number of
// inverse bind matrices, animation keys that do not fit their times) is
// Error::ParseError with the reason in `why`; nothing throws and no size
// read from the file is trusted before it has been checked against the data
// that is really there.
Error import_gltf(std::string_view bytes, ModelAsset& out, std::string* why = nullptr,
                  const GltfImportOptions& options = {});

}  // namespace orv
