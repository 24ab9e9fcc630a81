/*
 * Moves the preview card's stack into a vertical scroll area once the base class has built it,
 * then turns pointer phases into scrolling or a click. Without that scroll area, layout and
 * pointer input fall back to ViewProducer. A press starts from the area's current offset, and each
 * move adjusts it.
 */
#include "shell/panels/desktop_web.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/containers.h"
#include "engine/scene/label.h"
#include "engine/scene/view2d.h"

namespace orv::shell {

namespace {
// The card's lines: heading, title, address, warning, then the two fields.
constexpr int kAddressLine = 2;
}  // namespace

void DesktopWeb::open_content(const Record& content) {
  build_preview(content);
  if (!card_ || !stack_) return;
  auto scroll = std::make_unique<ScrollContainer>("Scroll");
  scroll->set_scrolling(false, true);
  scroll_ = card_->add_child(std::move(scroll));
  // The stack fills the area's width and scrolls inside it.
  std::unique_ptr<Node> stack = card_->remove_child(stack_);
  stack_->set_anchors(0.0f, 0.0f, 0.0f, 0.0f);
  scroll_->add_child(std::move(stack));
  stack_->set_size_flags_horizontal(kSizeFill);
  lay_out_card();
}

void DesktopWeb::lay_out_card() {
  if (!scroll_) {
    ViewProducer::lay_out_card();
    return;
  }
  card_->fill_parent();
  const Vec2 page(px_);
  // Leaves equal margins: a page 1000 pixels wide gets 85 on each side and 830 for the area.
  scroll_->set_rect(Rect2(page * 0.085f, page * 0.83f));
}

void DesktopWeb::show_address(const std::string& url) {
  if (!stack_ || !scroll_) return;
  if (auto* line = dynamic_cast<Label*>(stack_->child(kAddressLine))) line->set_text(url);
  scroll_->set_scroll(Vec2(0.0f));
  scroll_y_ = 0.0;
}

void DesktopWeb::pointer(Vec2i pixel, const std::string& phase) {
  if (!viewport_ || !scroll_) {
    ViewProducer::pointer(pixel, phase);
    return;
  }
  if (phase == "down") {
    down_ = pixel;
    last_ = pixel;
    scroll_y_ = scroll_->scroll().y;
    dragging_ = false;
  } else if (phase == "move") {
    dragging_ = true;
    const double range = std::max(0.0f, scroll_->scroll_range().y - scroll_->size().y);
    // Content 900 high in an area of 600 stops at 300; shorter content gives 0, keeping the clamp
    // bounds in order.
    scroll_y_ = std::clamp(scroll_y_ + double(last_.y - pixel.y), 0.0, range);
    scroll_->set_scroll(Vec2(scroll_->scroll().x, float(std::lround(scroll_y_))));
    last_ = pixel;
  } else if (phase == "up") {
    // Any move since the press, however small, suppresses the click.
    if (down_ && !dragging_) push_click(*down_);
    down_.reset();
  }
}

}  // namespace orv::shell
