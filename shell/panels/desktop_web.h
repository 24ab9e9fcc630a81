#pragma once

#include <optional>
#include <string>

#include "shell/panels/view_producer.h"

namespace orv {
class ScrollContainer;
}

namespace orv::shell {

// The desktop's plain preview of a web page, where no live web engine
// runs: the preview card in a vertical scroll area. A drag scrolls the card
// (its content follows the pointer); a tap that did not drag clicks.
class DesktopWeb : public ViewProducer {
 public:
  void open_content(const Record& content) override;
  void pointer(Vec2i pixel, const std::string& phase) override;

  // After a move in the window's own history: the card's address line shows
  // the address and its scroll returns to the top.
  void show_address(const std::string& url);

  ScrollContainer* scroll_area() const { return scroll_; }
  // The scroll offset a drag works from, pixels.
  double scroll_y() const { return scroll_y_; }
  bool dragging() const { return dragging_; }

 protected:
  void lay_out_card() override;

 private:
  ScrollContainer* scroll_ = nullptr;
  std::optional<Vec2i> down_;
  Vec2i last_{0, 0};
  double scroll_y_ = 0.0;
  bool dragging_ = false;
};

}  // namespace orv::shell
