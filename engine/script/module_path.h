#pragma once

#include <optional>
#include <string>

namespace orv {

// Resolves an import specifier against the module that imports it. Paths
// are relative to one root ("main.js", "lib/util.mjs"); `base` is the
// importing module's path ("" or a name without a folder for the root).
// Only relative specifiers ("./x", "../x") resolve; a bare name ("os"), an
// absolute path, a backslash, an empty segment or a ".." that climbs above
// the root gives nothing.
std::optional<std::string> resolve_module_path(const std::string& base, const std::string& specifier);

}  // namespace orv
