/*
 * Copies the tracker's inputs after each XR poll and emits signals for the differences from the
 * copy before. The getters answer from that copy, not from the live tracker, so their values hold
 * still between polls. read_inputs runs on frame_polled, connected while the node is in the tree.
 */
#include "engine/xr/xr_controller.h"

#include "engine/core/scene_tree.h"
#include "engine/xr/xr_server.h"

namespace orv {

namespace {

// A float or 2D value never counts as pressed here, however large; the threshold is applied
// earlier, when an action map resolves a Bool action.
bool pressed(const XRInputValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  return false;
}

}  // namespace

XRController::XRController(std::string name, std::string tracker)
    : XRTrackedNode(std::move(name), std::move(tracker), "default") {}

TrackerHand XRController::tracker_hand() const {
  XRPositionalTracker* t = tracker();
  return t ? t->hand() : TrackerHand::Unknown;
}

std::optional<XRInputValue> XRController::get_input(std::string_view action) const {
  auto it = inputs_.find(action);
  if (it == inputs_.end()) return std::nullopt;
  return it->second;
}

bool XRController::is_button_pressed(std::string_view action) const {
  auto v = get_input(action);
  return v && pressed(*v);
}

float XRController::get_float(std::string_view action) const {
  auto v = get_input(action);
  if (!v) return 0.0f;
  if (const float* f = std::get_if<float>(&*v)) return *f;
  if (const bool* b = std::get_if<bool>(&*v)) return *b ? 1.0f : 0.0f;
  return 0.0f;
}

Vec2 XRController::get_vector2(std::string_view action) const {
  auto v = get_input(action);
  if (!v) return Vec2(0.0f);
  if (const Vec2* xy = std::get_if<Vec2>(&*v)) return *xy;
  return Vec2(0.0f);
}

void XRController::read_inputs() {
  std::map<std::string, XRInputValue, std::less<>> now;
  if (XRPositionalTracker* t = tracker())
    for (const std::string& name : t->input_names()) now[name] = *t->input(name);
  std::map<std::string, XRInputValue, std::less<>> before = std::move(inputs_);
  // Stored before any signal goes out, so a handler that calls a getter sees the new values.
  inputs_ = now;
  Ref<XRController> self(this);
  // Every name seen now or before, in order; a vanished input reads as its
  // kind's rest value.
  std::map<std::string, std::pair<std::optional<XRInputValue>, std::optional<XRInputValue>>> names;
  for (const auto& [name, v] : before) names[name].first = v;
  for (const auto& [name, v] : now) names[name].second = v;
  for (const auto& [name, change] : names) {
    const auto& [was, is] = change;
    // The present value decides the kind, and the former one does so once the input has vanished.
    // A float last at 0.7 that vanishes is reported as 0, and a held button as released.
    const XRInputValue& kind = is ? *is : *was;
    if (std::holds_alternative<bool>(kind)) {
      const bool a = was && pressed(*was), b = is && pressed(*is);
      if (a == b) continue;
      if (b) button_pressed.emit(name);
      else button_released.emit(name);
    } else if (std::holds_alternative<float>(kind)) {
      const float a = was && std::holds_alternative<float>(*was) ? std::get<float>(*was) : 0.0f;
      const float b = is && std::holds_alternative<float>(*is) ? std::get<float>(*is) : 0.0f;
      // The comparison is exact, so the smallest change is emitted.
      if (a != b) input_float_changed.emit(name, b);
    } else {
      const Vec2 a = was && std::holds_alternative<Vec2>(*was) ? std::get<Vec2>(*was) : Vec2(0.0f);
      const Vec2 b = is && std::holds_alternative<Vec2>(*is) ? std::get<Vec2>(*is) : Vec2(0.0f);
      if (a != b) input_vector2_changed.emit(name, b);
    }
    // Checked after each entry because the next one would use the node's signals. names and its
    // values are locals.
    if (!self) return;  // a handler freed the node
  }
}

void XRController::_enter_tree() {
  XRTrackedNode::_enter_tree();
  XRServer* s = XRServer::of(*tree());
  inputs_connection_ = s->frame_polled.connect(this, [this] { read_inputs(); });
}

void XRController::_exit_tree() {
  inputs_connection_.disconnect();
  XRTrackedNode::_exit_tree();
}

}  // namespace orv
