#include "shell/ui/bloom.h"

#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "shell/core/scene.h"

namespace orv::shell {

bool Bloom::open_library() {
  SceneTree* t = tree();
  Scene* scene = t ? t->singleton<Scene>() : nullptr;
  if (!scene) return false;
  for (int i = 1; i <= 1000; ++i)
    if (scene->session_panel(std::string(Scene::SESSION_PANEL_PREFIX) + std::to_string(i))) return true;
  Settings s;
  std::string url = "about:blank";
  if (s.load(t->paths().package("config/local.cfg")) == Error::Ok) url = s.get_string("web", "gallery_url", url);
  return scene->open_session_window("Orvane Vistel", url);
}

}  // namespace orv::shell
