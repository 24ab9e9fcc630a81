// Data files ship in the package and can be replaced on disk: whatever the
// bytes, reading answers with a file or a reason without crashing, throwing
// or reading past the end; what reads writes out as bytes that read back to
// the same file, and a schema check takes whatever was read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/assets/data_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orv::DataFileRead read = orv::DataFile::parse(bytes);
  if (!read.file) {
    if (read.error.empty()) __builtin_trap();
    return 0;
  }
  const orv::DataFile& file = *read.file;
  std::size_t total = 0;
  for (const std::string& name : file.array_names()) {
    total += file.count(name);
    // Every typed read stays within what was read.
    for (std::uint8_t b : file.bytes(name)) total += b & 1u;
    if (!file.vec4s(name).empty() && file.vec4s(name).size() != file.count(name)) __builtin_trap();
  }
  orv::DataSchema schema;
  schema.array("A", orv::DataArrayKind::Vec4).count_is_sum("nearby", {"A", "B"}).count_is("nearby", total % 7);
  (void)schema.check(file);

  const std::string written = file.to_bytes();
  orv::DataFileRead back = orv::DataFile::parse(written);
  if (!back.file || !(*back.file == file)) __builtin_trap();
  if (back.file->to_bytes() != written) __builtin_trap();
  return 0;
}
