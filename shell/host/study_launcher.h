#pragma once

#include <functional>

namespace orv {
class SceneTree;
}

namespace orv::shell {

// What "--help" prints: the variables, the room ids and the keys.
extern const char* const STUDY_LAUNCHER_HELP;

// The study room launcher as a program: the renderer (a window, else EGL
// offscreen), sound, the OpenXR interface left for the launcher to start,
// the shell's singletons (which it quiets), the rooms `add_rooms` registers,
// and the launcher itself as the only scene. Answers the exit status; with
// "--help" it prints STUDY_LAUNCHER_HELP and answers 0 at once.
int run_study_launcher(int argc, char** argv, const std::function<void(SceneTree&)>& add_rooms);

}  // namespace orv::shell
