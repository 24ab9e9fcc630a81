// The apps board: its texts by mode, its cards and where its links may open.
#include <gtest/gtest.h>

#include "engine/scene/button.h"
#include "engine/scene/label.h"
#include "engine/scene/view2d.h"
#include "engine/scene/text_label.h"
#include "shell/panels/ar_panel.h"
#include "shell/showcase/wall_board.h"
#include "tests/shell/showcase/wall_shell.h"

using namespace orv;
using namespace orv::shell;
using orv::test::WallShell;

namespace {

// Builds the apps board in two ways and checks what it shows and what a press leads to. Alone
// under a View2D, it is filled through its fields before add_child() and its labels can be read at
// once. Opened through the scene, it is made from records in its own window, where a press ends in
// a new session window or a toast. texts() gathers the Label texts below a root for shows(), and
// needs its const_cast because the walk hands out non-const nodes.
std::vector<std::string> texts(const Node& root) {
  std::vector<std::string> out;
  const_cast<Node&>(root).walk_descendants([&](Node* n) {
    if (auto* l = dynamic_cast<Label*>(n)) out.push_back(l->text());
    return true;
  });
  return out;
}

// A label's whole text has to match: "01" finds a card's number but not a longer text that
// contains it.
bool shows(const Node& root, const std::string& s) {
  const auto all = texts(root);
  return std::find(all.begin(), all.end(), s) != all.end();
}

}  // namespace

TEST(WallBoard, TheStampSubtitleAndFooterFollowTheModeAndMoreWinsTheFooter) {
  struct Case {
    const char* name;
    bool fixture;
    bool more;
    const char* stamp;
    const char* subtitle;
    const char* footer;
  };
  // The four rows are the combinations of two switches. fixture picks the stamp and subtitle, and
  // also the footer as long as more is false; with more set, both modes show the same footer.
  const Case cases[] = {
      {"rehearsal", true, false, "OFFLINE REHEARSAL", "Sample cards only \xc2\xb7 no live data or links",
       "Session only  \xc2\xb7  Nothing is saved to your room"},
      {"links", false, false, "CONFIGURED LINKS", "Choose a card to open Orvane in a separate window.",
       "Sign in if needed. If Orvane opens on Chat, tap Apps."},
      {"rehearsal with more", true, true, "OFFLINE REHEARSAL", "Sample cards only \xc2\xb7 no live data or links",
       "First 4 shortcuts  \xc2\xb7  Find the rest in Orvane Apps after sign-in."},
      {"links with more", false, true, "CONFIGURED LINKS", "Choose a card to open Orvane in a separate window.",
       "First 4 shortcuts  \xc2\xb7  Find the rest in Orvane Apps after sign-in."},
  };
  for (const Case& c : cases) {
    orv::test::TempTree t;
    auto* view = t.tree().root()->make_child<View2D>();
    auto board = std::make_unique<WallBoard>();
    board->fixture = c.fixture;
    board->more = c.more;
    board->cards = {{"Mail", "Inbox zero", "https://mail.example/"}, {"Maps", "Nearby", "https://maps.example/"}};
    WallBoard* b = view->add_child(std::move(board));
    EXPECT_EQ(b->stamp(), c.stamp) << c.name;
    EXPECT_EQ(b->footer(), c.footer) << c.name;
    EXPECT_TRUE(shows(*b, c.stamp)) << c.name;
    EXPECT_TRUE(shows(*b, c.subtitle)) << c.name;
    EXPECT_TRUE(shows(*b, c.footer)) << c.name;
    EXPECT_TRUE(shows(*b, WallBoard::HEADING)) << c.name;
    EXPECT_TRUE(shows(*b, "01")) << c.name;
    EXPECT_TRUE(shows(*b, "02")) << c.name;
    // Both modes get the same cards, but a rehearsal shows the card's detail where a board of
    // links shows its call to open.
    EXPECT_TRUE(shows(*b, c.fixture ? "Inbox zero" : "Open Orvane  \xe2\x86\x97")) << c.name;
    // Only links take the pointer.
    EXPECT_EQ(b->card_buttons().size(), c.fixture ? 0u : 2u) << c.name;
  }
}

// Of six cards four become buttons and the rest are cut, so the number 05 appears nowhere. The
// order runs across and then down: cards 0 and 1 share a row, 0 and 2 a column.
TEST(WallBoard, AtMostFourCardsShowInTwoColumns) {
  orv::test::TempTree t;
  auto* view = t.tree().root()->make_child<View2D>();
  auto board = std::make_unique<WallBoard>();
  board->fixture = false;
  for (int i = 0; i < 6; ++i) board->cards.push_back({"App " + std::to_string(i), "", "https://a.example/"});
  WallBoard* b = view->add_child(std::move(board));
  ASSERT_EQ(b->card_buttons().size(), 4u);
  EXPECT_EQ(b->card_buttons()[0]->position().y, b->card_buttons()[1]->position().y);
  EXPECT_LT(b->card_buttons()[0]->position().x, b->card_buttons()[1]->position().x);
  EXPECT_EQ(b->card_buttons()[0]->position().x, b->card_buttons()[2]->position().x);
  EXPECT_LT(b->card_buttons()[0]->position().y, b->card_buttons()[2]->position().y);
  EXPECT_FALSE(shows(*b, "05"));
  EXPECT_EQ(b->card_buttons()[0]->focus_mode(), FocusMode::None);
}

// Only http and https pass, whatever the case of their letters. The shell's own window addresses
// are refused just like files and scripts, and so is an empty one.
TEST(WallBoard, OnlyWebAddressesOpen) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://apps.example/", true}, {"HTTP://apps.example/", true},  {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},   {"ftp://apps.example/", false}, {"", false},
      {"shell:session/1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WallBoard::opens(c.url), c.opens) << c.url;
}

TEST(WallBoard, ABoardHostedAnywhereButTheWallsWindowOpensNothing) {
  WallShell s;
  // Hosted under an ordinary session window: a press opens no window.
  ASSERT_TRUE(s.scene->open_session_window("Host", "about:blank"));
  Node3D* host = s.scene->session_window("shell:session/1");
  ASSERT_NE(host, nullptr);
  auto* view = host->make_child<View2D>();
  auto board = std::make_unique<WallBoard>();
  board->fixture = false;
  board->cards = {{"Mail", "", "https://mail.example/"}, {"Files", "", "file:///home"}};
  WallBoard* b = view->add_child(std::move(board));
  const std::size_t before = s.scene->session_windows()->children().size();
  // The first link could open under the right host, so only the host can be what stops it here.
  // The second could not open anywhere, and even so it must raise no toast.
  b->press(0);
  b->press(1);
  // A press takes effect at the end of the frame, so a count taken at once would match whatever
  // press() did.
  s.frames(3);
  EXPECT_EQ(s.scene->session_windows()->children().size(), before);
  EXPECT_EQ(s.scene->current_toast(), nullptr);
}

// The board in its own window, "shell:session/orvane-wall": a pressed link
// opens a session window of that title and address in front of the
// wearer; one no window can open says so for 4 s.
TEST(WallBoard, InTheWallsOwnWindowAPressedLinkOpensASessionWindowAndAFailedOneToastsFor4Seconds) {
  WallShell s;
  const Record cards = Record::array({Record{{"title", "Mail"}, {"url", "https://mail.example/inbox"}},
                                      Record{{"title", "Files"}, {"url", "file:///home"}}});
  ASSERT_TRUE(s.scene->open_wall_board(cards, false, false));
  ARPanel* host = s.scene->session_panel(WallBoard::HOST_ID);
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->session_local());
  s.frames(3);
  WallBoard* board = nullptr;
  host->walk_descendants([&](Node* n) {
    // Returning false ends the walk at the first board found.
    if (auto* b = dynamic_cast<WallBoard*>(n)) board = b;
    return board == nullptr;
  });
  ASSERT_NE(board, nullptr) << "the window shows the board";
  ASSERT_EQ(board->card_buttons().size(), 2u);
  EXPECT_TRUE(shows(*board, "Mail"));

  // The press opens at the end of the frame, not at once.
  board->card_buttons()[0]->pressed.emit();
  EXPECT_EQ(s.scene->session_panel("shell:session/1"), nullptr);
  s.frames(2);
  // The board's window goes by its fixed HOST_ID and uses up no number, so the first window opened
  // from it is session 1.
  ARPanel* opened = s.scene->session_panel("shell:session/1");
  ASSERT_NE(opened, nullptr) << "the link opened a session window";
  EXPECT_EQ(opened->title(), "Mail");
  EXPECT_EQ(opened->content().url, "https://mail.example/inbox");
  EXPECT_EQ(s.scene->current_toast(), nullptr);

  board->card_buttons()[1]->pressed.emit();
  s.frames(2);
  EXPECT_EQ(s.scene->session_panel("shell:session/2"), nullptr);
  ASSERT_NE(s.scene->current_toast(), nullptr);
  EXPECT_EQ(s.scene->current_toast()->text(), "Could not open that Orvane link.");
  // With the two frames above this stays just under 4 s, and the next 0.5 s go past it. Asking on
  // both sides catches a toast that leaves too early as well as one that stays.
  s.seconds(3.8);
  ASSERT_NE(s.scene->current_toast(), nullptr) << "still up before 4 s";
  EXPECT_EQ(s.scene->current_toast()->text(), "Could not open that Orvane link.");
  s.seconds(0.5);
  EXPECT_EQ(s.scene->current_toast(), nullptr) << "gone after 4 s";
}

// Opening the board again replaces its window with one of the new cards.
TEST(WallBoard, ABoardOpenedAgainReplacesItsWindow) {
  WallShell s;
  ASSERT_TRUE(s.scene->open_wall_board(Record::array({Record{{"title", "Mail"}, {"url", "https://mail.example/"}}}),
                                       false, false));
  // The Ref turns false once its panel is deleted; a plain pointer would dangle and could not be
  // asked.
  Ref<ARPanel> first(s.scene->session_panel(WallBoard::HOST_ID));
  ASSERT_TRUE(first);
  // The second board is a rehearsal, so its stamp shows that the new mode was taken along with the
  // new cards. Both boards use HOST_ID, and the lookup below must find the new one.
  ASSERT_TRUE(s.scene->open_wall_board(Record::array({Record{{"title", "Maps"}, {"detail", "Nearby"}}}), true, false));
  s.frames(3);
  EXPECT_FALSE(first) << "the first window is gone";
  ARPanel* second = s.scene->session_panel(WallBoard::HOST_ID);
  ASSERT_NE(second, nullptr);
  WallBoard* board = nullptr;
  second->walk_descendants([&](Node* n) {
    if (auto* b = dynamic_cast<WallBoard*>(n)) board = b;
    return board == nullptr;
  });
  ASSERT_NE(board, nullptr);
  EXPECT_TRUE(shows(*board, "Maps"));
  EXPECT_FALSE(shows(*board, "Mail"));
  EXPECT_EQ(board->stamp(), "OFFLINE REHEARSAL");
}
