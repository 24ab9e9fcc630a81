#include "shell/ui/home_sheet.h"

#include "engine/core/scene_tree.h"
#include "engine/input/input_event.h"
#include "engine/input/input_state.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_interface.h"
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
