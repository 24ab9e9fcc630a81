#include "engine/os/platform_services.h"

namespace orv {

PlatformServices& PlatformServices::of(SceneTree& tree) {
  if (PlatformServices* s = tree.service<PlatformServices>()) return *s;
  return *tree.add_service(std::make_unique<PlatformServices>());
}

void GrantingPermissions::request(const std::string& permission) {
  held_.insert(permission);
  permission_result.emit(permission, true);
}

}  // namespace orv
