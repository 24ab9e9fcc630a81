#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/signal.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_tracker.h"

namespace orv {

// A controller in the scene: a tracked node that follows its tracker's pose
// ("default" unless set otherwise) and turns the tracker's action inputs
// into signals. After every XR poll it compares the inputs with those of
// the poll before and emits, in action-name order, `button_pressed` /
// `button_released` for buttons that changed, `input_float_changed` and
// `input_vector2_changed` for values that changed. Inputs that vanish (the
// tracker removed or replaced) read as released and zero.
class XRController : public XRTrackedNode {
 public:
  explicit XRController(std::string name = "XRController", std::string tracker = "left_hand");

  // The tracker's hand; Unknown without a tracker.
  TrackerHand tracker_hand() const;
  // As of the last poll.
  bool is_button_pressed(std::string_view action) const;
  // An analogue value (a button reads 1 or 0); 0 when there is none.
  float get_float(std::string_view action) const;
  // A 2D value ("primary"); zero when there is none.
  Vec2 get_vector2(std::string_view action) const;
  std::optional<XRInputValue> get_input(std::string_view action) const;

  Signal<std::string> button_pressed;
  Signal<std::string> button_released;
  Signal<std::string, float> input_float_changed;
  Signal<std::string, Vec2> input_vector2_changed;

 protected:
  void _enter_tree() override;
  void _exit_tree() override;

 private:
  void read_inputs();

  std::map<std::string, XRInputValue, std::less<>> inputs_;
  Connection inputs_connection_;
};

}  // namespace orv
