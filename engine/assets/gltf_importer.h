#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/assets/model_asset.h"
#include "engine/core/error.h"

namespace orv {

struct GltfImportOptions {
  // The bytes of a buffer or image that the file names by a URI other than a
  // "data:" one, or nothing to refuse it. Without this callback every such
  // URI is refused: the importer itself never opens a file, so a model from
  // the network cannot make it read what lies on this machine.
  std::function<std::optional<std::string>(const std::string& uri)> load_uri;
  // Embedded pictures with a larger side are left out (the header is read
  // before decoding).
  int max_image_side = 8192;
  // Pictures are not decoded at all: the model arrives without textures.
  bool drop_images = false;
  // Above 0: every animation of the file is resampled at this many frames a
  // second over its whole length (see Animation::bake).
  double bake_fps = 0.0;
  // Tracks of the file's animations whose keys never change are dropped.
  bool remove_constant_tracks = false;
};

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
