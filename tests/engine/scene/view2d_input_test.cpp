#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/scene/button.h"
#include "engine/scene/containers.h"
#include "engine/scene/panel.h"
#include "engine/scene/text_field.h"
#include "engine/scene/view2d.h"

using namespace orv;

namespace {

InputEvent press(Vec2 at, MouseButton b = MouseButton::Left) {
  return InputEvent::mouse_button_event(b, true, at, mouse_button_bit(b));
}
InputEvent release(Vec2 at, MouseButton b = MouseButton::Left) {
  return InputEvent::mouse_button_event(b, false, at, 0);
}
InputEvent move(Vec2 to) { return InputEvent::mouse_motion_event(to, Vec2(0.0f), 0); }
InputEvent key(Key k, std::uint32_t mods = 0) { return InputEvent::key_event(k, true, false, mods); }

struct InputFixture : ::testing::Test {
  SceneTree tree{std::make_unique<ManualClock>()};
  View2D* view = nullptr;
  void SetUp() override {
    view = tree.root()->make_child<View2D>();
    view->set_size(Vec2i(400, 100));
  }
  // A press at one point, a drag to another and the release there.
  void click(Vec2 down, Vec2 up) {
    view->push_input(press(down));
    view->push_input(move(up));
    view->push_input(release(up));
  }
  void type(std::u32string_view chars) {
    for (char32_t c : chars) {
      view->push_input(InputEvent::char_event(c, true));
      view->push_input(InputEvent::char_event(c, false));
    }
  }
  void tap_key(Key k, std::uint32_t mods = 0) {
    view->push_input(key(k, mods));
    view->push_input(InputEvent::key_event(k, false, false, mods));
  }
};

}  // namespace

using View2DInput = InputFixture;

TEST_F(View2DInput, AButtonIsPressedOnlyByAPressAndReleaseInsideIt) {
  auto* row = view->make_child<RowContainer>();
  row->fill_parent();
  row->set_separation(10);
  std::vector<Button*> buttons;
  std::vector<int> presses(3, 0);
  for (int i = 0; i < 3; ++i) {
    auto* b = row->make_child<Button>("B", "key");
    b->set_size_flags_horizontal(kSizeFill | kSizeExpand);
    b->set_stretch_ratio(i == 1 ? 2.0f : 1.0f);
    b->pressed.connect([&presses, i] { ++presses[std::size_t(i)]; });
    buttons.push_back(b);
  }
  // The middle button spans x 105..295.
  struct Case {
    const char* what;
    Vec2 down, up;
    std::vector<int> presses;
  };
  const Case cases[] = {
      {"down and up inside", Vec2(200, 50), Vec2(210, 60), {0, 1, 0}},
      {"up outside the view's buttons", Vec2(200, 50), Vec2(200, 150), {0, 0, 0}},
      {"up on the neighbour", Vec2(200, 50), Vec2(350, 50), {0, 0, 0}},
      {"down in the gap, up inside", Vec2(100, 50), Vec2(200, 50), {0, 0, 0}},
      {"down on the left edge, up on the right edge", Vec2(105, 0), Vec2(294.5f, 99.5f), {0, 1, 0}},
      {"the right edge belongs to the gap", Vec2(295, 50), Vec2(295, 50), {0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::fill(presses.begin(), presses.end(), 0);
    click(c.down, c.up);
    EXPECT_EQ(presses, c.presses) << c.what;
    EXPECT_EQ(view->pointer_owner(), nullptr) << c.what;
  }
}

TEST_F(View2DInput, ButtonStatesFollowHoverPressAndDisable) {
  auto* b = view->make_child<Button>("B", "OK");
  b->set_rect(Rect2(50, 20, 100, 40));
  std::vector<std::string> log;
  b->button_down.connect([&] { log.push_back("down"); });
  b->button_up.connect([&] { log.push_back("up"); });
  b->pressed.connect([&] { log.push_back("pressed"); });
  b->mouse_entered.connect([&] { log.push_back("entered"); });
  b->mouse_exited.connect([&] { log.push_back("exited"); });

  EXPECT_EQ(b->state(), ButtonState::Normal);
  view->push_input(move(Vec2(60, 30)));
  EXPECT_EQ(b->state(), ButtonState::Hovered);
  view->push_input(press(Vec2(60, 30)));
  EXPECT_EQ(b->state(), ButtonState::Pressed);
  // Dragged off while held: it looks normal, still holds the press, and hears the release.
  view->push_input(move(Vec2(300, 30)));
  EXPECT_EQ(b->state(), ButtonState::Normal);
  EXPECT_TRUE(b->is_pressing());
  view->push_input(move(Vec2(70, 30)));
  EXPECT_EQ(b->state(), ButtonState::Pressed);
  view->push_input(release(Vec2(70, 30)));
  EXPECT_EQ(b->state(), ButtonState::Hovered);
  view->pointer_left();
  EXPECT_EQ(log, (std::vector<std::string>{"entered", "down", "exited", "entered", "up", "pressed", "exited"}));

  // Disabled: no press, and disabling in the middle of a press drops it.
  log.clear();
  view->push_input(press(Vec2(60, 30)));
  b->set_disabled(true);
  EXPECT_EQ(b->state(), ButtonState::Disabled);
  view->push_input(release(Vec2(60, 30)));
  click(Vec2(60, 30), Vec2(60, 30));
  EXPECT_EQ(log, (std::vector<std::string>{"entered", "down"}));

  // With focus, Enter and Space press it as a click does.
  b->set_disabled(false);
  tap_key(Key::Enter);
  tap_key(Key::Space);
  EXPECT_EQ(std::count(log.begin(), log.end(), "pressed"), 2);

  // A release with no press before it is nobody's.
  EXPECT_FALSE(view->push_input(release(Vec2(60, 30))));
  // Leaving the tree is leaving the hover too: that notice must not outlive the log.
  b->free_now();
  EXPECT_EQ(log.back(), "exited");
}

TEST_F(View2DInput, ATextFieldTypesMovesItsCaretAndReportsItsFocusAndRect) {
  auto* panel = view->make_child<Panel>();
  panel->set_rect(Rect2(30, 20, 300, 60));
  auto* margin = panel->make_child<MarginContainer>("M", Margins{10, 12, 10, 12});
  margin->fill_parent();
  auto* field = margin->make_child<TextField>();
  std::vector<std::string> log;
  field->focus_entered.connect([&] { log.push_back("entered"); });
  field->focus_exited.connect([&] { log.push_back("exited"); });
  field->text_changed.connect([&](const std::string& t) { log.push_back("changed " + t); });
  field->text_submitted.connect([&](const std::string& t) { log.push_back("submitted " + t); });

  // Typing before it has focus reaches nothing.
  type(U"x");
  EXPECT_EQ(field->text(), "");
  EXPECT_FALSE(view->focus_rect());

  click(Vec2(100, 50), Vec2(100, 50));
  ASSERT_TRUE(field->has_focus());
  EXPECT_EQ(view->focus_owner(), field);
  // Its rectangle in the view's pixels: the panel's corner plus the margins.
  ASSERT_TRUE(view->focus_rect());
  EXPECT_EQ(*view->focus_rect(), Rect2(40, 32, 280, 36));
  EXPECT_EQ(field->global_rect(), Rect2(40, 32, 280, 36));

  type(U"helo");
  tap_key(Key::Left);
  type(U"l");
  EXPECT_EQ(field->text(), "hello");
  EXPECT_EQ(field->caret(), 4);
  tap_key(Key::End);
  tap_key(Key::Backspace);
  tap_key(Key::Home);
  type(U"\u00e9");  // a letter outside ASCII is one character
  EXPECT_EQ(field->text(), "\xC3\xA9hell");
  EXPECT_EQ(field->caret(), 1);
  tap_key(Key::Right, kModShift);
  tap_key(Key::Right, kModShift);
  EXPECT_EQ(field->selected_text(), "he");
  type(U"J");
  EXPECT_EQ(field->text(), "\xC3\xA9Jll");
  tap_key(Key::Enter);
  // Characters with Control held are commands, not text; Control+A selects everything.
  view->push_input(InputEvent::char_event(U'a', true, kModControl));
  tap_key(Key::A, kModControl);
  EXPECT_EQ(field->selected_text(), "\xC3\xA9Jll");

  // A press on the panel around it (which takes no focus) takes the focus away.
  click(Vec2(35, 25), Vec2(35, 25));
  EXPECT_FALSE(field->has_focus());
  EXPECT_EQ(view->focus_owner(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"entered", "changed h", "changed he", "changed hel", "changed helo",
                                           "changed hello", "changed hell", "changed \xC3\xA9hell",
                                           "changed \xC3\xA9Jll", "submitted \xC3\xA9Jll", "exited"}));
}

TEST_F(View2DInput, ACaretFollowsPressesAndStaysInViewOfALongText) {
  auto* field = view->make_child<TextField>();
  field->set_rect(Rect2(0, 0, 120, 30));
  field->grab_focus();
  field->set_text("wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww");
  // The caret went to the end, so the start of the text scrolled out of view.
  EXPECT_GT(field->scroll(), 0.0f);
  const Rect2 caret = field->caret_rect();
  EXPECT_GE(caret.position.x, 0.0f);
  EXPECT_LE(caret.end().x, 120.0f);
  tap_key(Key::Home);
  EXPECT_EQ(field->scroll(), 0.0f);
  // A press lands the caret on the nearest boundary: at the field's inner left edge, before everything.
  view->push_input(press(Vec2(2, 15)));
  view->push_input(release(Vec2(2, 15)));
  EXPECT_EQ(field->caret(), 0);
  const int middle = field->index_at(60);
  view->push_input(press(Vec2(60, 15)));
  view->push_input(move(Vec2(110, 15)));
  view->push_input(release(Vec2(110, 15)));
  EXPECT_EQ(field->selection_from(), middle);
  EXPECT_GT(field->selection_to(), middle);
}

TEST_F(View2DInput, TabMovesFocusInTreeOrderAndHiddenOrFreedOwnersLoseIt) {
  auto* column = view->make_child<ColumnContainer>();
  column->fill_parent();
  auto* first = column->make_child<TextField>("First");
  auto* never = column->make_child<Button>("Never", "x");
  never->set_focus_mode(FocusMode::None);
  auto* second = column->make_child<TextField>("Second");
  std::vector<Control*> changes;
  view->focus_changed.connect([&](Control* c) { changes.push_back(c); });

  tap_key(Key::Tab);
  EXPECT_EQ(view->focus_owner(), first);
  tap_key(Key::Tab);
  EXPECT_EQ(view->focus_owner(), second) << "a control that never takes focus is skipped";
  tap_key(Key::Tab);
  EXPECT_EQ(view->focus_owner(), first) << "round again";
  tap_key(Key::Tab, kModShift);
  EXPECT_EQ(view->focus_owner(), second);

  int exits = 0;
  second->focus_exited.connect([&] { ++exits; });
  second->set_visible(false);
  EXPECT_EQ(view->focus_owner(), nullptr);
  EXPECT_EQ(exits, 1);
  first->grab_focus();
  first->free_now();
  EXPECT_EQ(view->focus_owner(), nullptr);
  EXPECT_EQ(changes, (std::vector<Control*>{first, second, first, second, nullptr, first, nullptr}));
  // A control that never takes focus cannot be given it.
  never->grab_focus();
  EXPECT_EQ(view->focus_owner(), nullptr);
}

TEST_F(View2DInput, WheelTurnsScrollTheAreaUnderThePointerAndTravelUpPastButtons) {
  auto* scroll = view->make_child<ScrollContainer>();
  scroll->set_rect(Rect2(0, 0, 200, 100));
  auto* stack = scroll->make_child<ColumnContainer>();
  std::vector<Button*> items;
  for (int i = 0; i < 6; ++i) {
    auto* b = stack->make_child<Button>("Item", "item");
    b->set_custom_minimum_size(Vec2(0, 46));
    items.push_back(b);
  }
  // Six 46 px items with 4 px gaps: 296 px of content in a 100 px area.
  EXPECT_EQ(scroll->max_scroll().y, 196.0f);
  EXPECT_TRUE(view->push_input(InputEvent::mouse_button_event(MouseButton::WheelDown, true, Vec2(50, 50), 0, 2.0f)));
  EXPECT_EQ(scroll->scroll().y, 80.0f);
  // Hits follow the content: the item under the pointer is the one scrolled there.
  EXPECT_EQ(view->control_at(Vec2(50, 50)), items[2]);
  // Nothing beyond the area's clip can be hit, even where content lies.
  EXPECT_EQ(view->control_at(Vec2(50, 150)), nullptr);
  view->push_input(InputEvent::mouse_button_event(MouseButton::WheelDown, true, Vec2(50, 50), 0, 10.0f));
  EXPECT_EQ(scroll->scroll().y, 196.0f);
  // At the end a turn cannot move anything: nobody used it.
  EXPECT_FALSE(view->push_input(InputEvent::mouse_button_event(MouseButton::WheelDown, true, Vec2(50, 50), 0)));
  view->push_input(InputEvent::mouse_button_event(MouseButton::WheelUp, true, Vec2(50, 50), 0, 1.0f));
  EXPECT_EQ(scroll->scroll().y, 156.0f);
}

TEST_F(View2DInput, AFieldDrawsItsPlaceholderMaskedTextSelectionAndCaret) {
  auto* field = view->make_child<TextField>();
  field->set_rect(Rect2(10, 10, 200, 32));
  field->set_placeholder("Sample password");
  field->set_secret(true);
  auto texts = [&] {
    std::vector<TextShape> out;
    for (const PaintCommand& c : field->record().commands())
      if (const auto* t = std::get_if<TextShape>(&c.shape)) out.push_back(*t);
    return out;
  };
  auto boxes = [&] {
    std::vector<BoxShape> out;
    for (const PaintCommand& c : field->record().commands())
      if (const auto* b = std::get_if<BoxShape>(&c.shape)) out.push_back(*b);
    return out;
  };
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0].text, "Sample password");
  EXPECT_EQ(texts()[0].color, field->colors().placeholder);
  EXPECT_EQ(boxes().size(), 1u) << "the frame only: no caret without focus";

  click(Vec2(50, 20), Vec2(50, 20));
  type(U"abc");
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0].text, "\u2022\u2022\u2022") << "every character masked";
  EXPECT_EQ(field->text(), "abc");
  // The focused frame, then the caret where the caret rectangle says.
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].border, field->style(true).border);
  EXPECT_EQ(boxes()[1].rect, field->caret_rect());
  EXPECT_EQ(boxes()[1].fill, field->colors().caret);

  field->select(0, 2);
  ASSERT_EQ(boxes().size(), 3u);
  const BoxShape selection = boxes()[1];
  EXPECT_EQ(selection.fill, field->colors().selection);
  EXPECT_NEAR(selection.rect.size.x, field->caret_rect().position.x - selection.rect.position.x, 1e-3f)
      << "from the start to the caret after the second character";
}
