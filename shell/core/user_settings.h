#pragma once

namespace orv::shell {

// The wearer's own settings file in the user data folder: every subsystem
// that keeps a choice across starts writes its own section of it.
inline constexpr const char* USER_SETTINGS = "orvane-reality.cfg";

}  // namespace orv::shell
