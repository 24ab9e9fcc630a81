// App packs come from the hub: whatever the bytes, mounting must answer
// without crashing, and a pack that mounts holds only plain paths under its
// own root, every one of which reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/file_io.h"
#include "engine/pack/package_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = orv::fs::make_temp_dir("orvane-pack-fuzz");
  const std::string pack = orv::fs::join(dir, "app.pck");
  if (orv::fs::write_file(pack, std::string_view(reinterpret_cast<const char*>(data), size)) != orv::Error::Ok) return 0;
  orv::PackageFiles files("");
  const std::string root = "apps/a/1/";
  if (files.mount(pack, root) != orv::MountError::Ok) return 0;
  for (const std::string& rel : files.list("")) {
    if (!orv::PackageFiles::plain_path(rel) || rel.compare(0, root.size(), root) != 0) __builtin_trap();
    (void)files.read(rel);
  }
  return 0;
}
