#pragma once

#include <string>
#include <string_view>

#include "engine/core/error.h"
#include "engine/xr/simulated_script.h"

namespace orv {

struct [[nodiscard]] SimParseResult {
  Error error = Error::Ok;
  std::string message;  // where and why, when the script was refused
  SimScript script;
};

// Reads a script without throwing; a script with any bad field is refused
// as a whole, so a typo never runs half a scenario.
SimParseResult parse_sim_script(std::string_view json_text, const SimulatedXRConfig& base = SimulatedXRConfig());

}  // namespace orv
