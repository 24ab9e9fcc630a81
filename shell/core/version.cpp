/*
 * Joins the fixed program name and the build's ORVANE_VERSION.
 */
#include "shell/core/version.h"

namespace orv::shell {

std::string version_text() { return std::string("orvane-reality ") + ORVANE_VERSION; }

}  // namespace orv::shell
