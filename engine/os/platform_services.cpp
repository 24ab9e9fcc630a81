#include "engine/os/platform_services.h"

namespace orv {

PlatformServices& PlatformServices::of(SceneTree& tree) {
  if (PlatformServices* s = tree.service<PlatformServices>()) return *s;
  return *tree.add_service(std::make_unique<PlatformServices>());
}

}  // namespace orv
