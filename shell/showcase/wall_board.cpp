/*
 * Builds a board of up to four cards once, on first entering the tree, and opens a card's link in
 * a session window when it is pressed. `fixture`, `more` and `cards` must be set before that
 * entry, because texts and controls are derived from them only then. A press is deferred through
 * the tree to open_link, which checks the board's host and the address again before asking the
 * scene for a window. In fixture mode the cards are plain panels and nothing can be pressed.
 */
#include "shell/showcase/wall_board.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "engine/core/scene_tree.h"
#include "engine/scene/button.h"
#include "engine/scene/label.h"
#include "engine/scene/node3d.h"
#include "shell/core/scene_view.h"

namespace orv::shell {

const Color WallBoard::INK(0.94f, 0.96f, 0.98f, 1.0f);
const Color WallBoard::MUTED(0.62f, 0.66f, 0.72f, 1.0f);
const Color WallBoard::MINT(0.42f, 0.94f, 0.78f, 1.0f);
const std::array<Color, 4> WallBoard::ACCENTS = {Color(0.42f, 0.94f, 0.78f, 1.0f), Color(0.45f, 0.66f, 1.0f, 1.0f),
                                                 Color(1.0f, 0.72f, 0.38f, 1.0f), Color(0.96f, 0.5f, 0.74f, 1.0f)};

namespace {

constexpr float PAD = 56.0f;
// Two columns share the width inside the padding with a gap of 24. A board 1000 wide would give
// (1000 - 112 - 24) / 2 = 432.
constexpr float CARD_W = (WallBoard::WIDTH - 2 * PAD - 24.0f) / 2.0f;
constexpr float CARD_H = 150.0f;
constexpr float CARDS_TOP = 250.0f;

// Places one line of text in a box 1.4 times its font size high, so size 20 takes 28; text that is
// too long ends in an ellipsis. The label ignores the mouse so that a press on a card's text
// reaches the button beneath.
Label* text(Control& parent, const std::string& s, int size, const Color& color, Vec2 at, float width) {
  auto* l = parent.make_child<Label>("Text", s);
  l->set_font_size(size);
  l->set_color(color);
  l->set_overrun(TextOverrun::Ellipsis);
  l->set_rect(Rect2(at, Vec2(width, float(size) * 1.4f)));
  l->set_mouse_filter(MouseFilter::Ignore);
  return l;
}

}  // namespace

bool WallBoard::opens(const std::string& url) {
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lower.starts_with("http://") || lower.starts_with("https://");
}

WallBoard::WallBoard() : Panel("WallBoard") {}

void WallBoard::_enter_tree() {
  // Re-entering the tree must not add a second set of controls.
  if (built_) return;
  built_ = true;
  build();
}

void WallBoard::build() {
  stamp_ = fixture ? "OFFLINE REHEARSAL" : "CONFIGURED LINKS";
  subtitle_ = fixture ? "Sample cards only \xc2\xb7 no live data or links"
                      : "Choose a card to open Orvane in a separate window.";
  // `more` wins over `fixture` here, unlike in the stamp and subtitle.
  if (more)
    footer_ = "First 4 shortcuts  \xc2\xb7  Find the rest in Orvane Apps after sign-in.";
  else
    footer_ = fixture ? "Session only  \xc2\xb7  Nothing is saved to your room"
                      : "Sign in if needed. If Orvane opens on Chat, tap Apps.";
  const float inner = WIDTH - 2 * PAD;
  auto* strip = make_child<Panel>("Strip");
  strip->set_rect(Rect2(Vec2(0.0f), Vec2(WIDTH, 8.0f)));
  strip->set_style(BoxStyle{MINT});
  strip->set_mouse_filter(MouseFilter::Ignore);
  // The 320 taken off leaves room for the stamp, 280 wide, and a gap of 40.
  text(*this, HEADING, 18, MINT, Vec2(PAD, 40.0f), inner - 320.0f);
  auto* badge = make_child<Panel>("Stamp");
  badge->set_rect(Rect2(Vec2(WIDTH - PAD - 280.0f, 32.0f), Vec2(280.0f, 40.0f)));
  BoxStyle badge_style;
  badge_style.border = MINT;
  badge_style.border_width = 2.0f;
  badge_style.radii = CornerRadii::all(20.0f);
  badge->set_style(badge_style);
  badge->set_mouse_filter(MouseFilter::Ignore);
  text(*badge, stamp_, 16, MINT, Vec2(18.0f, 8.0f), 244.0f);
  text(*this, TITLE, 56, INK, Vec2(PAD, 92.0f), inner);
  text(*this, subtitle_, 22, MUTED, Vec2(PAD, 176.0f), inner);

  const std::size_t shown = std::min<std::size_t>(cards.size(), 4);
  for (std::size_t i = 0; i < shown; ++i) {
    const Card& card = cards[i];
    const Color accent = ACCENTS[i % ACCENTS.size()];
    // Fills row by row: card 3 (the fourth) is in column 1, row 1, with its top at 250 + 174 =
    // 424.
    const Vec2 at(PAD + float(i % 2) * (CARD_W + 24.0f), CARDS_TOP + float(i / 2) * (CARD_H + 24.0f));
    Control* surface = nullptr;
    BoxStyle plain;
    plain.fill = Color(0.11f, 0.12f, 0.15f, 1.0f);
    plain.radii = CornerRadii::all(18.0f);
    if (fixture) {
      auto* panel = make_child<Panel>("Card");
      panel->set_style(plain);
      panel->set_mouse_filter(MouseFilter::Ignore);
      surface = panel;
    } else {
      auto* button = make_child<Button>("Card");
      button->set_focus_mode(FocusMode::None);
      BoxStyle lit = plain;
      lit.border = accent;
      lit.border_width = 3.0f;
      button->set_style(ButtonState::Normal, plain);
      button->set_style(ButtonState::Hovered, lit);
      button->set_style(ButtonState::Pressed, lit);
      // Captures the index rather than the card, so press() reads whatever `cards` holds at that
      // moment.
      button->pressed.connect(this, [this, i] { press(i); });
      buttons_.push_back(button);
      surface = button;
    }
    surface->set_rect(Rect2(at, Vec2(CARD_W, CARD_H)));
    char number[8];
    std::snprintf(number, sizeof number, "%02d", static_cast<int>(i + 1));
    text(*surface, number, 20, accent, Vec2(24.0f, 20.0f), 60.0f);
    text(*surface, card.title, 30, INK, Vec2(24.0f, 56.0f), CARD_W - 48.0f);
    text(*surface, fixture ? card.detail : "Open Orvane  \xe2\x86\x97", 20, fixture ? MUTED : accent,
         Vec2(24.0f, 104.0f), CARD_W - 48.0f);
  }
  // Leaves room for two rows however many cards there are: 250 + 2 * 174 + 8 = 606, with the
  // footer at 626.
  const float rule_y = CARDS_TOP + 2 * (CARD_H + 24.0f) + 8.0f;
  auto* rule = make_child<Panel>("Rule");
  rule->set_rect(Rect2(Vec2(PAD, rule_y), Vec2(inner, 2.0f)));
  rule->set_style(BoxStyle{MUTED.with_alpha(0.4f)});
  rule->set_mouse_filter(MouseFilter::Ignore);
  text(*this, footer_, 18, MUTED, Vec2(PAD, rule_y + 20.0f), inner);
}

void WallBoard::press(std::size_t index) {
  // The index is checked again because `cards` may have changed since the buttons were built.
  if (fixture || index >= cards.size() || index >= 4 || !tree()) return;
  // A copy, since the deferred call runs later and a reference into `cards` could be dangling by
  // then.
  const Card card = cards[index];
  tree()->call_deferred(this, [this, card] { open_link(card.title, card.url); });
}

bool WallBoard::hosted_by_wall_window() const {
  SceneView* scene = SceneView::of(tree());
  const Node3D* host = scene ? scene->session_window(HOST_ID) : nullptr;
  // True only when the board sits somewhere under the session window HOST_ID; a missing scene or
  // window gives false.
  return host && host->is_ancestor_of(this);
}

void WallBoard::open_link(const std::string& title, const std::string& url) {
  // Repeated for the deferred call, as the board may have left the tree or its window since the
  // press. It then ends without a toast. Passing the host check also means the scene exists, so it
  // is used below without a null test.
  if (!tree() || !hosted_by_wall_window()) return;
  SceneView* scene = SceneView::of(tree());
  // An address that opens() refuses never reaches open_session_window; a refusal and a failed
  // opening show the same toast.
  if (!opens(url) || !scene->open_session_window(title, url)) scene->toast(LINK_FAILED, 4);
}

}  // namespace orv::shell
