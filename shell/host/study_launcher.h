#pragma once

#include <functional>

namespace orv {
class SceneTree;
}

namespace orv::shell {

// The study room launcher as a program: the renderer (a window, else EGL
// offscreen), sound, the OpenXR interface left for the launcher to start,
// the shell's singletons (which it quiets), the rooms `add_rooms` registers,
// and the launcher itself as the only scene. Answers the exit status.
int run_study_launcher(int argc, char** argv, const std::function<void(SceneTree&)>& add_rooms);

}  // namespace orv::shell
