#pragma once

#include <string>

#include "engine/scene/control.h"

namespace orv {

// A box in a 2D view: a fill, a border and rounded corners over its whole
// rectangle. It takes pointer input, so nothing below it sees presses on it.
class Panel : public Control {
 public:
  explicit Panel(std::string name = "Panel");

  const BoxStyle& style() const { return style_; }
  void set_style(const BoxStyle& style);

 protected:
  void _draw(Painter& painter) override { style_.draw(painter, local_rect()); }

 private:
  BoxStyle style_;
};

}  // namespace orv
