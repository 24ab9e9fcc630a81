// Settings files are read from the package and the wearer's folder, where
// anything may have been written: whatever the text, parsing answers
// without crashing or throwing, and what parses writes out as text that
// reads back to the same settings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  orv::Settings s;
  if (s.parse(text) != orv::Error::Ok) return 0;
  for (const auto& section : s.sections())
    for (const auto& key : s.keys(section)) {
      s.get_bool(section, key, false);
      s.get_int(section, key, 0);
      s.get_double(section, key, 0.0);
      s.get_string(section, key, "");
    }
  const std::string written = s.to_text();
  orv::Settings back;
  if (back.parse(written) != orv::Error::Ok) __builtin_trap();
  if (back.to_text() != written) __builtin_trap();
  return 0;
}
