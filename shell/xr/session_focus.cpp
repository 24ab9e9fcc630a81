/*
 * Keeps one focus flag for an XR session: reads it from the session state, then lets four session
 * notices write it, calling the owner's callback once the new value is in place.
 */
#include "shell/xr/session_focus.h"

#include "engine/core/node.h"
#include "engine/xr/xr_interface.h"

namespace orv::shell {

void SessionFocus::follow(Node* owner, XRInterface* xr, std::function<void()> changed) {
  if (!xr) return;
  focused_ = xr->session_state() == SessionState::Focused;
  if (subscribed_) return;
  subscribed_ = true;
  xr->session_focused.connect(owner, [this, changed] {
    focused_ = true;
    changed();
  });
  auto lose = [this, changed] {
    focused_ = false;
    changed();
  };
  xr->session_visible.connect(owner, lose);
  xr->session_stopping.connect(owner, lose);
  xr->session_loss_pending.connect(owner, lose);
}

}  // namespace orv::shell
