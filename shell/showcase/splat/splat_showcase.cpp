#include "shell/showcase/splat/splat_showcase.h"

#include "engine/core/scene_tree.h"

namespace orv::shell {

bool SplatShowcase::supported(const SceneTree& tree) {
  const Os& os = tree.os();
  return os.has_feature("linux") && !os.has_feature("android") && os.headless();
}

}  // namespace orv::shell
