#pragma once

#include <string>

namespace orv::shell {

// The program's name and version in one text, "orvane-reality 0.1.0": what
// `--version` prints and the shell id the hello to the hub carries. The
// version is the project's, as the build states it.
std::string version_text();

}  // namespace orv::shell
