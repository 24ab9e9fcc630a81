#pragma once

namespace orv {
class SceneTree;
}

namespace orv::shell {

// The package folder of the showcases' shaders, which the start leaves out.
inline constexpr const char* SHOWCASE_SHADERS = "showcase/";

// What the program does at start, once its renderer is installed, so that
// the first frame that shows things does not pay for their first use: the
// package's shaders built and drawn once (but the showcases'), and the
// glyphs of printable ASCII in the regular font (each a distance field of a
// few milliseconds) rendered into its atlas on several threads.
void prewarm_first_draws(SceneTree& tree);

}  // namespace orv::shell
