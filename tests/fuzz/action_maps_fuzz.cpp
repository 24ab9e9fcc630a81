// Action maps are read from a file the project names: whatever the text,
// reading answers with a map or the field that is wrong without crashing or
// throwing; a map that reads writes out as a record that reads back to the
// same map, and resolving inputs through it takes any profile.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/record.h"
#include "engine/xr/xr_action_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<orv::Record> record = orv::rec::parse(text);
  if (!record) return 0;
  orv::XRActionMapRead read = orv::action_map_from_record(*record);
  if (!read.map) {
    if (read.error.empty()) __builtin_trap();
    return 0;
  }
  const orv::XRActionMap& map = *read.map;
  orv::XRActionMapRead back = orv::action_map_from_record(map.to_record());
  if (!back.map || !(*back.map == map)) __builtin_trap();
  std::map<std::string, orv::XRInputValue, std::less<>> inputs;
  for (const auto& profile : map.profiles()) {
    for (const auto& b : profile.bindings) inputs[b.path] = 0.75f;
    const auto values = map.resolve(profile.path, "/user/hand/left", inputs);
    for (const auto& [name, value] : values)
      if (!map.find_action(name)) __builtin_trap();
  }
  return 0;
}
