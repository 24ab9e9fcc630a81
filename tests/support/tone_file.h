#pragma once

#include <string>

#include "engine/core/file_io.h"
#include "tests/support/child_process.h"

namespace orv::test {

// A short 440 Hz tone written by sox, as Ogg Vorbis or WAV by the path's
// extension; false when it could not be made.
inline bool tone_file(const std::string& path, double seconds) {
  ChildProcess p;
  return p.start("/usr/bin/sox", {"-n", "-r", "48000", "-c", "1", path, "synth", std::to_string(seconds), "sine", "440"}) &&
         p.wait_exit().value_or(-1) == 0 && fs::exists(path);
}

}  // namespace orv::test
