#pragma once

// The built package's samples: a stand-in home folder inside the package,
// laid out as a user's own, so that every home-folder search of the
// showcases can end with the same search under it. A folder the user names
// (a variable, or an asset folder that exists under the real home) always
// comes first; the samples only fill what would otherwise be missing.
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/paths.h"

namespace orv::shell {

inline constexpr const char* SAMPLE_HOME = "samples/home";

inline std::string sample_home(const Paths& paths) { return fs::join(paths.package_dir(), SAMPLE_HOME); }

// `chosen` when it exists or there is no sample to stand in; else the
// sample at `rel` below the stand-in home, when that exists.
inline std::string or_sample(const std::string& chosen, const std::string& home_samples, const std::string& rel) {
  if (home_samples.empty() || (!chosen.empty() && fs::exists(chosen))) return chosen;
  const std::string sample = fs::join(home_samples, rel);
  return fs::exists(sample) ? sample : chosen;
}

}  // namespace orv::shell
