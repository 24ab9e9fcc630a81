#pragma once

// The sample package: every asset the showcases load, made from code so that
// a fresh clone shows each showcase without anything from outside the
// repository. The build copies the source package and writes these beside it
// (see make_sample_package); the sounds come from make_sample_sounds and
// tools/study_lab/build_conservatory_audio_v5.py.
#include <string>
#include <vector>

namespace orv::samples {

// Below the package: a stand-in home folder laid out as a user's, so every
// home-folder search can end with the same search under it.
inline constexpr const char* SAMPLE_HOME = "samples/home";

// The files the showcases name by a package path, relative to the package.
std::vector<std::string> package_sample_paths();

// Writes every sample model, table and picture into `package_dir` (made when
// missing). Gives "" or the first file that could not be written.
std::string write_sample_package(const std::string& package_dir, const std::string& title_font,
                                 const std::string& title_font_licence);

}  // namespace orv::samples
