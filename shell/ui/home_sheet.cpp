#include "shell/ui/home_sheet.h"

#include "engine/core/scene_tree.h"
#include "engine/input/input_event.h"
#include "engine/input/input_state.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_interface.h"
#include "shell/companion/companion.h"
#include "shell/core/link.h"
#include "shell/core/scene.h"
#include "shell/room/room.h"
#include "shell/ui/bloom.h"

namespace orv::shell {

namespace {

Bloom* launcher(SceneTree* tree) { return tree ? dynamic_cast<Bloom*>(tree->root()->find_descendant("Bloom")) : nullptr; }

}  // namespace

void HomeSheet::start(XRInterface* xr, PerfReadout* perf) {
  xr_ = xr;
  perf_ = perf;
  started_ = true;
  if (Bloom* bloom = launcher(tree())) bloom->set_home(this);
  if (!xr_) {
    focused_ = true;
    if (tree() && !tree()->os().has_feature("android"))
      if (InputState* input = InputState::of(*tree()))
        input->input_event.connect(this, [this](InputEvent& e) { on_desktop_key(e); });
    return;
  }
  focused_ = xr_->session_state() == SessionState::Focused;
  xr_->session_focused.connect(this, [this] { focused_ = true; });
  auto unfocus = [this] {
    focused_ = false;
    open_ = false;
  };
  xr_->session_visible.connect(this, unfocus);
  xr_->session_stopping.connect(this, unfocus);
}

bool HomeSheet::bloom_action(std::string_view key, const Transform3D& /*anchor*/, std::optional<Hand> /*hand*/) {
  SceneTree* t = tree();
  Scene* scene = t ? t->singleton<Scene>() : nullptr;
  if (!scene) return false;
  const Room* room = t->singleton<Room>();
  const Link* link = t->singleton<Link>();
  const bool locked = room && room->locked();
  const bool ready = locked && link && link->scene_ready();
  if (key == "browser") {
    if (ready) {
      t->singleton<Link>()->send_event(Record{{"ev", "app"}, {"app", "shell:home"}, {"name", "browser"}, {"data", nullptr}});
      return true;
    }
    if (scene->open_session_window("Browser", "about:blank")) return true;
    scene->toast("Could not open the session window. Check its address and headset tracking.", 3.0);
    return false;
  }
  if (key == "companion") {
    Companion* companion = t->singleton<Companion>();
    if (!companion) return false;
    if (!companion->enabled() && !locked) {
      scene->toast("Companion needs a tracked room. Open Settings \u2192 Room to resume mapping.", 3.0);
      return false;
    }
    if (!companion->enabled() && !ready) {
      scene->toast("Companion needs the hub connection and saved scene.", 3.0);
      return false;
    }
    if (companion->set_enabled(!companion->enabled()) == Error::Ok) return true;
    scene->toast("Could not save Companion setting", 3.0);
    return false;
  }
  if (key == "create" || key == "settings") {
    open_ = true;
    return true;
  }
  return false;
}

void HomeSheet::on_desktop_key(InputEvent& e) {
  if (e.kind != InputEvent::Kind::Key || !e.pressed || e.echo || e.key != Key::F4) return;
  e.handled = true;
  if (open_) {
    dismiss();
    return;
  }
  if (!focused_) return;
  Bloom* bloom = launcher(tree());
  Viewport* vp = Viewport::of(this);
  if (bloom) bloom->toggle(vp ? vp->camera() : nullptr, tree()->now_ms());
}

}  // namespace orv::shell
