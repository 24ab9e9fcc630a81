// Model files come from the network: whatever the bytes, the preflight, the
// importer and the picture header reader must answer without crashing,
// throwing or looping, and a model that imports must be a usable tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/assets/gltf_importer.h"
#include "engine/assets/image_header.h"
#include "shell/world/glb_preflight.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orv::shell::GlbPreflight::check(bytes);
  orv::ImageHeader::dimensions(bytes);
  orv::ModelAsset asset;
  std::string why;
  if (orv::import_gltf(bytes, asset, &why) == orv::Error::Ok) {
    for (int root : asset.roots)
      if (root < 0 || static_cast<std::size_t>(root) >= asset.nodes.size()) __builtin_trap();
    auto instance = asset.instance();
    if (!instance) __builtin_trap();
  } else if (why.empty()) {
    __builtin_trap();
  }
  return 0;
}
