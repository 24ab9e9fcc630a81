/*
 * Asks the attached panel for its content size, zero without one.
 */
#include "shell/panels/ar_producer.h"

#include "shell/panels/ar_panel.h"

namespace orv::shell {

Vec2 ARProducer::content_size() const { return panel_ ? panel_->content_size() : Vec2(0.0f); }

}  // namespace orv::shell
