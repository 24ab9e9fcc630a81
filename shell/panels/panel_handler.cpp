#include "shell/panels/panel_handler.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "shell/core/user_settings.h"
#include "shell/core/scene_view.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/native_scenes.h"

namespace orv::shell {

PanelHandler::PanelHandler(Node& owner, SceneView& scene) : owner_(&owner), scene_(&scene) {
  SceneTree* tree = owner.tree();
  if (!tree) return;
  Settings s;
  if (s.load(tree->paths().user(USER_SETTINGS)) != Error::Ok || !s.has_key(SECTION, MAX_WINDOWS_KEY)) return;
  const Record v = s.get(SECTION, MAX_WINDOWS_KEY);
  // A value of another kind is said by the settings report.
  if (!v.is_number_integer()) return;
  if (v.get<std::int64_t>() >= 0) {
    max_windows_ = int(std::min<std::int64_t>(v.get<std::int64_t>(), std::numeric_limits<int>::max()));
    return;
  }
  // Said once, as the room starts, rather than taken as some other bound.
  log::warn("[%s] %s of %s is %s, not a whole number of 0 or more; the room shows at most %d windows from the hub",
            SECTION, MAX_WINDOWS_KEY, log::escape(tree->paths().user(USER_SETTINGS)).c_str(), log::escape(v.dump()).c_str(),
            max_windows_);
}

int PanelHandler::live_windows() const {
  std::erase_if(made_, [](const auto& entry) { return !entry.second; });
  return int(made_.size());
}

std::string PanelHandler::refusal(const HubThing& thing) const {
  if (std::string why = ARPanel::size_refusal(thing, ARPanel::view_side_of(owner_->tree())); !why.empty()) return why;
  // A put of a window that is already there replaces it, and a patch
  // changes it: neither adds one.
  int others = 0;
  (void)live_windows();
  for (const auto& [object, panel] : made_)
    if (panel->id() != thing.id) ++others;
  if (others >= max_windows_)
    return "too many windows: the room shows at most " + std::to_string(max_windows_) + " windows from the hub";
  return "";
}

std::unique_ptr<Node3D> PanelHandler::create(const HubThing& thing, const Transform3D& room_pose) {
  auto panel = std::make_unique<ARPanel>();
  if (SceneTree* tree = owner_->tree()) {
    panel->set_home(tree);
    panel->set_native_scenes(&NativeScenes::of(*tree));
  }
  if (!panel->setup(thing)) return nullptr;
  made_[panel->Object::id()] = Ref<ARPanel>(panel.get());
  panel->set_transform(room_pose);
  const std::string id = panel->id();
  // The connections end with the owner, so the view is alive whenever they run.
  SceneView* scene = scene_;
  panel->moved.connect(owner_, [scene, id](const Record& pose, const Record& size) {
    scene->panel_moved(id, pose, size);
  });
  panel->closed.connect(owner_, [scene, id] { scene->panel_closed(id); });
  return panel;
}

bool PanelHandler::update(Node3D* node, const ThingFields& changes) {
  if (auto* panel = dynamic_cast<ARPanel*>(node)) return panel->patch(changes);
  return true;
}

SceneWindow* PanelHandler::window_of(Node3D* node) const { return dynamic_cast<ARPanel*>(node); }

}  // namespace orv::shell
