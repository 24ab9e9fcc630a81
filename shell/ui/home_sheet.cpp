#include "shell/ui/home_sheet.h"

#include "engine/xr/xr_interface.h"

namespace orv::shell {

void HomeSheet::start(XRInterface* xr, Node* perf) {
  xr_ = xr;
  perf_ = perf;
  started_ = true;
  if (!xr_) {
    focused_ = true;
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

}  // namespace orv::shell
