#pragma once

#include <functional>
#include <optional>
#include <string>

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

}  // namespace orv
