#pragma once

#include <string_view>

namespace orv::log {

// Sees every line as it is emitted, from whichever thread emits it, before a
// Capture takes it or a quiet one holds it back: for a harness that watches
// a whole run, such as a test suite that fails each test whose run logs a
// kind of line. One observer at a time; nullptr removes it. It is called
// outside the log's lock and must not log itself.
using Observer = void (*)(std::string_view line);
void set_observer(Observer observer);

}  // namespace orv::log
