#include "shell/xr/hand_occlusion.h"

#include "engine/xr/xr_interface.h"

namespace orv::shell {

namespace {
template <class T>
void follow_session(T* node, XRInterface* xr, bool& focused, void (T::*refresh)()) {
  if (!xr) return;
  focused = xr->session_state() == SessionState::Focused;
  xr->session_focused.connect(node, [node, &focused, refresh] {
    focused = true;
    (node->*refresh)();
  });
  auto lose = [node, &focused, refresh] {
    focused = false;
    (node->*refresh)();
  };
  xr->session_visible.connect(node, lose);
  xr->session_stopping.connect(node, lose);
  xr->session_loss_pending.connect(node, lose);
}
}  // namespace

void HandOcclusion::set_enabled(bool on) {
  enabled_ = on;
  refresh();
}

void HandOcclusion::start(XRInterface* xr) {
  follow_session(this, xr, focused_, &HandOcclusion::refresh);
  refresh();
}

void HandOcclusion::set_suppressed(bool on) {
  suppressed_ = on;
  refresh();
}

void HandOcclusion::refresh() { set_visible(enabled_ && !suppressed_ && focused_); }

void ForearmDepth::set_enabled(bool on) {
  enabled_ = on;
  refresh();
}

void ForearmDepth::start(XRInterface* xr) {
  follow_session(this, xr, focused_, &ForearmDepth::refresh);
  refresh();
}

void ForearmDepth::set_suppressed(bool on) {
  suppressed_ = on;
  refresh();
}

void ForearmDepth::refresh() {
  running_ = enabled_ && focused_ && !suppressed_;
  set_visible(running_);
}

}  // namespace orv::shell
