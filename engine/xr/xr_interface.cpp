/*
 * Holds what runtime interfaces share: the scaled render size, the off-axis projection and the
 * session state with its notices.
 */
#include "engine/xr/xr_interface.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace orv {

XRInterface::~XRInterface() = default;

std::string XRInterface::runtime_name() const {
  return rec::get_string(system_info(), "XRRuntimeName", "unknown");
}

Vec2i XRInterface::render_target_size() const {
  // Each axis is rounded on its own, halves away from zero: 1001 x 999 at scale 0.5 gives 501 x
  // 500.
  Vec2i base = recommended_render_target_size();
  return Vec2i(static_cast<int>(std::lround(base.x * render_target_scale_)),
               static_cast<int>(std::lround(base.y * render_target_scale_)));
}

Error XRInterface::set_render_target_scale(double scale) {
  if (!std::isfinite(scale) || scale <= 0.0) return Error::InvalidParameter;
  render_target_scale_ = scale;
  return Error::Ok;
}

glm::mat4 XRInterface::projection(int view, float near_plane, float far_plane) const {
  ViewFov f = view_fov(view);
  // A tangent times the near distance is the window's edge on the near plane. Left and down are
  // stored as positive numbers, hence the minus: tan_left 1.2 at near 0.1 gives a left edge of
  // -0.12.
  return glm::frustum(-f.tan_left * near_plane, f.tan_right * near_plane, -f.tan_down * near_plane,
                      f.tan_up * near_plane, near_plane, far_plane);
}

void XRInterface::enter_session_state(SessionState s) {
  if (s == session_state_) return;
  // Stored before any signal, so handlers read the new state; the general signal comes before the
  // state's own notice.
  session_state_ = s;
  session_state_changed.emit(s);
  switch (s) {
    case SessionState::Ready: session_begun.emit(); break;
    case SessionState::Synchronized: session_synchronized.emit(); break;
    case SessionState::Visible: session_visible.emit(); break;
    case SessionState::Focused: session_focused.emit(); break;
    case SessionState::Stopping: session_stopping.emit(); break;
    case SessionState::LossPending: session_loss_pending.emit(); break;
    case SessionState::Exiting: instance_exiting.emit(); break;
    case SessionState::Unknown:
    case SessionState::Idle: break;
  }
}

}  // namespace orv
