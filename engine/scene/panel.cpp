/*
 * Gives panels an opaque dark fill and queues a redraw per style set.
 */
#include "engine/scene/panel.h"

namespace orv {

Panel::Panel(std::string name) : Control(std::move(name)) {
  style_.fill = Color(0.12f, 0.13f, 0.15f, 1.0f);
}

void Panel::set_style(const BoxStyle& style) {
  style_ = style;
  queue_redraw();
}

}  // namespace orv
