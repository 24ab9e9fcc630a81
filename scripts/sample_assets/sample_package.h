#pragma once

// The sample package: every asset the showcases load, made from code so that
// a fresh clone shows each showcase without anything from outside the
// repository. The build copies the source package and writes these beside it
// (see make_sample_package); the sounds come from make_sample_sounds and
// tools/study_lab/build_conservatory_audio_v5.py.
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/color.h"

namespace orv::samples {

// Below the package: a stand-in home folder laid out as a user's, so every
// home-folder search can end with the same search under it.
inline constexpr const char* SAMPLE_HOME = "samples/home";

// The files the showcases name by a package path, relative to the package.
std::vector<std::string> package_sample_paths();

// Every sample room model, by its path below the study lab's asset folder
// ("conservatory_v2/glasshouse.glb"), and the colour (sRGB) each is drawn
// in: each its own, so a picture of a room shows which of them stand in
// view. A path that is not among them gets the plain props' tan.
std::vector<std::string> room_model_files();
Color room_model_colour(std::string_view rel);

// Writes every sample model, table and picture into `package_dir` (made when
// missing). Gives "" or the first file that could not be written.
std::string write_sample_package(const std::string& package_dir, const std::string& title_font,
                                 const std::string& title_font_licence);
// Rewrites the room models of a sample package in `package_dir` all in one
// neutral grey: beside the coloured package's picture of a room, what the
// room's own light does to each pixel. Gives "" or the first file that
// could not be written.
std::string write_plain_room_models(const std::string& package_dir);

}  // namespace orv::samples
