#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/math/color.h"
#include "engine/scene/panel.h"

namespace orv {
class Button;
class Label;
}  // namespace orv

namespace orv::shell {

// A flat page of up to four app cards shown in a session window with
// native content, 1200 px wide. In rehearsal mode (`fixture`) the cards are
// samples that take no pointer; in links mode each card opens its address
// in a new session window, but only while the board is hosted by the
// window HOST_ID and only for http and https addresses.
class WallBoard : public Panel {
 public:
  static constexpr float WIDTH = 1200.0f;
  static constexpr const char* HOST_ID = "shell:session/orvane-wall";
  static constexpr const char* HEADING = "O R V A N E   /   W A L L   S H O W C A S E";
  static constexpr const char* TITLE = "Orvane apps";
  static constexpr const char* LINK_FAILED = "Could not open that Orvane link.";
  static const Color INK;
  static const Color MUTED;
  static const Color MINT;
  static const std::array<Color, 4> ACCENTS;

  struct Card {
    std::string title;
    // "detail" in rehearsal mode, "url" in links mode.
    std::string detail;
    std::string url;
  };

  WallBoard();

  // Set before the board enters the tree; the page is built once then.
  std::vector<Card> cards;
  bool fixture = true;
  bool more = false;

  // What the page shows, for whoever reads it back.
  const std::string& stamp() const { return stamp_; }
  const std::string& subtitle() const { return subtitle_; }
  const std::string& footer() const { return footer_; }
  const std::vector<Button*>& card_buttons() const { return buttons_; }
  // Only web addresses (http, https) are opened from the board.
  static bool opens(const std::string& url);
  // Presses a links-mode card (as its button does); the opening follows at
  // the end of the frame.
  void press(std::size_t index);

 protected:
  void _enter_tree() override;

 private:
  void build();
  void open_link(const std::string& title, const std::string& url);
  bool hosted_by_wall_window() const;

  bool built_ = false;
  std::string stamp_, subtitle_, footer_;
  std::vector<Button*> buttons_;
};

}  // namespace orv::shell
