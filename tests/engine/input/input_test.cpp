/*
 * Drives an InputState from two sides, through the glfw_input callbacks and through its own press,
 * move and scroll calls, and checks that receivers and readers get the same from both. Receivers
 * are connected first, because they record only what is delivered after that; the recorded lists
 * are then compared with literal ones. The later tests use an InputState without a tree and pin
 * down delivery order, focus loss, action bindings and typed text. Delivery happens inside the
 * call, so results are read straight afterwards with no frame in between.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/core/scene_tree.h"
#include "engine/input/glfw_input.h"
#include "engine/input/input_state.h"

using namespace orv;

namespace {

// What a reader of the input state sees at one moment.
struct Snapshot {
  std::vector<Key> keys;
  std::uint32_t mask = 0;
  Vec2 mouse{0.0f};
  bool pinch = false;
  bool talk = false;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Collects both views of one InputState: events as they are delivered, and snapshots taken when
// the test asks. The connected lambda keeps this object's address, so a recorder has to stay in
// place, neither copied nor moved, for as long as the input still sends events.
struct Recorder {
  explicit Recorder(InputState& in) : input(in) {
    input.input_event.connect([this](InputEvent& e) {
      InputEvent copy = e;
      copy.scancode = 0;  // platform-specific; injected events have none
      events.push_back(copy);
    });
  }
  void snap() {
    // The braces fill Snapshot in the order its fields are declared. pinch and talk are both bool,
    // so swapping them would compile and go unnoticed when the two recorders are compared.
    snaps.push_back({input.pressed_keys(), input.mouse_button_mask(), input.mouse_position(),
                     input.is_action_pressed(InputState::kPointerPinch),
                     input.is_action_pressed(InputState::kPointerTalk)});
  }
  InputState& input;
  std::vector<InputEvent> events;
  std::vector<Snapshot> snaps;
};

}  // namespace

// Plays one session through each path on separate trees and compares them step by step. The two
// scripts must stay parallel: same order of calls, same places for snap(). An added line on one
// side shifts the event indices used further down.
TEST(InputState, GlfwCallbacksAndInjectedEventsReadTheSame) {
  SceneTree window_tree(std::make_unique<ManualClock>());
  SceneTree test_tree(std::make_unique<ManualClock>());
  InputState* from_glfw = InputState::of(window_tree);
  InputState* injected = InputState::of(test_tree);
  ASSERT_NE(from_glfw, injected);  // one state per tree
  EXPECT_EQ(InputState::of(window_tree), from_glfw);
  Recorder a(*from_glfw), b(*injected);

  // A desktop user walks forward-right, looks around with the right button,
  // talks, pinches and scrolls.
  glfw_input::key(*from_glfw, GLFW_KEY_W, 25, GLFW_PRESS, 0);
  a.snap();
  glfw_input::key(*from_glfw, GLFW_KEY_D, 40, GLFW_PRESS, 0);
  glfw_input::key(*from_glfw, GLFW_KEY_W, 25, GLFW_REPEAT, 0);
  a.snap();
  glfw_input::cursor_pos(*from_glfw, 100.0, 100.0);
  glfw_input::mouse_button(*from_glfw, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
  glfw_input::cursor_pos(*from_glfw, 110.0, 95.0);
  a.snap();
  glfw_input::mouse_button(*from_glfw, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
  glfw_input::cursor_pos(*from_glfw, 112.0, 95.0);
  glfw_input::key(*from_glfw, GLFW_KEY_SPACE, 65, GLFW_PRESS, 0);
  a.snap();
  glfw_input::key(*from_glfw, GLFW_KEY_SPACE, 65, GLFW_RELEASE, 0);
  // Num Lock is passed on this side only. The injected press at the same step carries just
  // kModShift, so the events can be equal only if the callback drops the lock bit.
  glfw_input::mouse_button(*from_glfw, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, GLFW_MOD_SHIFT | GLFW_MOD_NUM_LOCK);
  a.snap();
  glfw_input::mouse_button(*from_glfw, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, GLFW_MOD_SHIFT);
  glfw_input::scroll(*from_glfw, 0.0, 1.5);
  glfw_input::scroll(*from_glfw, -2.0, 0.0);
  glfw_input::key(*from_glfw, GLFW_KEY_W, 25, GLFW_RELEASE, 0);
  glfw_input::key(*from_glfw, GLFW_KEY_D, 40, GLFW_RELEASE, 0);
  a.snap();

  injected->press_key(Key::W);
  b.snap();
  injected->press_key(Key::D);
  injected->repeat_key(Key::W);
  b.snap();
  injected->move_mouse_to(Vec2(100, 100));
  injected->press_mouse_button(MouseButton::Right);
  injected->move_mouse_by(Vec2(10, -5));
  b.snap();
  injected->release_mouse_button(MouseButton::Right);
  injected->move_mouse_to(Vec2(112, 95));
  injected->press_key(Key::Space);
  b.snap();
  injected->release_key(Key::Space);
  injected->press_mouse_button(MouseButton::Left, kModShift);
  b.snap();
  injected->release_mouse_button(MouseButton::Left, kModShift);
  // One scroll delivers two events, a press and a release of the wheel button, so these two calls
  // account for events 12 to 15.
  injected->scroll(MouseButton::WheelUp, 1.5f);
  injected->scroll(MouseButton::WheelRight, 2.0f);
  injected->release_key(Key::W);
  injected->release_key(Key::D);
  b.snap();

  ASSERT_EQ(a.events.size(), b.events.size());
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    EXPECT_EQ(a.events[i], b.events[i]) << i << ": " << a.events[i].describe() << " vs " << b.events[i].describe();
  }
  EXPECT_EQ(a.snaps, b.snaps);

  // And what both read is right, not merely equal.
  const std::vector<Snapshot>& s = a.snaps;
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].keys, std::vector<Key>{Key::W});
  // W went down before D, yet D is listed first: the list is not in order of pressing, so a reader
  // cannot take the first key as the oldest.
  EXPECT_EQ(s[1].keys, (std::vector<Key>{Key::D, Key::W}));  // the repeat adds nothing
  EXPECT_EQ(s[2].mask, mouse_button_bit(MouseButton::Right));
  EXPECT_FALSE(s[2].pinch);  // the right button looks, it does not pinch
  EXPECT_TRUE(s[3].talk);
  EXPECT_FALSE(s[3].pinch);
  EXPECT_TRUE(s[4].pinch);
  EXPECT_FALSE(s[4].talk);
  EXPECT_EQ(s[5], (Snapshot{{}, 0u, Vec2(112, 95), false, false}));

  // Positions in the log: 0 and 1 are the presses of W and D, 2 the repeat, 3 the first motion, 4
  // to 6 the right button with its drag, 7 the motion after it, 8 and 9 Space, 10 and 11 the left
  // button, 12 to 15 the wheel, 16 and 17 the releases of W and D.
  const std::vector<InputEvent>& e = a.events;
  EXPECT_TRUE(e[2].echo && e[2].pressed && e[2].key == Key::W);
  EXPECT_FALSE(e[2].is_key_press(Key::W));
  EXPECT_EQ(e[3].kind, InputEvent::Kind::MouseMotion);
  EXPECT_EQ(e[3].relative, Vec2(0, 0));  // the first position moves by nothing
  EXPECT_EQ(e[4].button_mask, mouse_button_bit(MouseButton::Right));  // a press includes its button
  EXPECT_EQ(e[5].relative, Vec2(10, -5));
  EXPECT_EQ(e[5].button_mask, mouse_button_bit(MouseButton::Right));
  EXPECT_EQ(e[6].button_mask, 0u);
  EXPECT_EQ(e[7].relative, Vec2(2, 0));
  EXPECT_EQ(e[7].button_mask, 0u);
  EXPECT_EQ(e[10].modifiers, kModShift);  // Num Lock is a state, not a modifier
  EXPECT_EQ(e[12].button, MouseButton::WheelUp);
  EXPECT_FLOAT_EQ(e[12].factor, 1.5f);
  EXPECT_TRUE(e[12].pressed && !e[13].pressed);
  EXPECT_EQ(e[14].button, MouseButton::WheelRight);
  EXPECT_FLOAT_EQ(e[14].factor, 2.0f);
}

// Receivers run in the order they were connected and share one event, so the mark set by the first
// is seen by the second. Marking does not stop delivery to input_event; it makes dispatch() return
// true and keeps the event from unhandled_input.
TEST(InputState, ReceiversSeeHandledFlagsAndUnhandledGetsTheRest) {
  InputState input;
  std::vector<std::string> seen;
  input.input_event.connect([&](InputEvent& e) {
    if (e.is_key_press(Key::F8)) e.handled = true;
  });
  input.input_event.connect([&](InputEvent& e) {
    if (e.kind == InputEvent::Kind::Key) seen.push_back(key_name(e.key) + (e.handled ? " handled" : ""));
  });
  std::vector<std::string> unhandled;
  input.unhandled_input.connect([&](InputEvent& e) { unhandled.push_back(key_name(e.key) + (e.echo ? " echo" : "")); });

  EXPECT_TRUE(input.dispatch(InputEvent::key_event(Key::F8, true)));
  // is_key_press() is false for an echo, so the first receiver leaves this one unmarked and it
  // reaches unhandled_input as "F8 echo", though the press before it did not.
  input.repeat_key(Key::F8);  // repeats are not presses for the F8 receiver
  EXPECT_FALSE(input.dispatch(InputEvent::key_event(Key::F3, true)));
  EXPECT_EQ(seen, (std::vector<std::string>{"F8 handled", "F8", "F3"}));
  EXPECT_EQ(unhandled, (std::vector<std::string>{"F8 echo", "F3"}));
  // Handling concerns delivery only: the key is held either way.
  EXPECT_TRUE(input.is_key_pressed(Key::F8));
}

// Losing focus has to look like letting go of what is held, with the usual release events, so that
// nothing stays stuck down. A real release arriving later must then be silent, or receivers would
// see two releases for one press.
TEST(InputState, LosingFocusReleasesWhatIsHeldOnce) {
  InputState input;
  std::vector<std::string> log;
  input.input_event.connect([&](InputEvent& e) { log.push_back(e.describe()); });
  input.action_changed.connect([&](const std::string& a, bool on) { log.push_back(a + (on ? " on" : " off")); });
  input.focus_out.connect([&] {
    log.push_back("focus out");
    // Checked inside the receiver: by the time focus_out is sent the held state is already
    // cleared, so a handler can read it without seeing the old pinch.
    EXPECT_FALSE(input.is_action_pressed(InputState::kPointerPinch));
  });
  input.focus_in.connect([&] { log.push_back("focus in"); });
  input.paused.connect([&] { log.push_back("paused"); });
  input.resumed.connect([&] { log.push_back("resumed"); });

  glfw_input::key(input, GLFW_KEY_W, 25, GLFW_PRESS, 0);
  glfw_input::mouse_button(input, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
  ASSERT_TRUE(input.is_action_pressed(InputState::kPointerPinch));
  log.clear();

  glfw_input::window_focus(input, GLFW_FALSE);
  // GLFW then reports the releases itself; they were already delivered.
  glfw_input::key(input, GLFW_KEY_W, 25, GLFW_RELEASE, 0);
  glfw_input::mouse_button(input, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
  EXPECT_FALSE(input.is_focused());
  EXPECT_TRUE(input.pressed_keys().empty());
  EXPECT_EQ(input.mouse_button_mask(), 0u);
  // The order is part of the check: the key before the button, and action_changed ahead of the
  // button event that caused it. focus_out comes last, after the releases.
  EXPECT_EQ(log, (std::vector<std::string>{"key W up mods=0", "pointer_pinch off",
                                           "button 1 up at (0.0, 0.0) mask=0 factor=1.00", "focus out"}));

  log.clear();
  glfw_input::window_focus(input, GLFW_TRUE);
  glfw_input::window_focus(input, GLFW_TRUE);  // no change, no notice
  glfw_input::window_iconify(input, GLFW_TRUE);
  EXPECT_TRUE(input.is_paused());
  glfw_input::window_iconify(input, GLFW_FALSE);
  EXPECT_EQ(log, (std::vector<std::string>{"focus in", "paused", "resumed"}));
  EXPECT_TRUE(input.is_focused());
  EXPECT_FALSE(input.is_paused());
}

// action_release() turns an action off while its key is physically down. The action then stays off
// until its held bindings are let go; a press after that turns it on again.
TEST(InputState, AReleasedActionStaysOffUntilItsKeysAreLetGoAndPressedAgain) {
  InputState input;
  ASSERT_EQ(input.action_add_key(InputState::kPointerTalk, Key::T), Error::Ok);
  std::vector<bool> edges;
  input.action_changed.connect([&](const std::string& name, bool on) {
    if (name == InputState::kPointerTalk) edges.push_back(on);
  });
  EXPECT_EQ(input.action_release("jump"), Error::DoesNotExist);
  EXPECT_EQ(input.action_release(InputState::kPointerTalk), Error::Ok);  // not held: no notice
  EXPECT_TRUE(edges.empty());

  input.press_key(Key::Space);
  ASSERT_EQ(input.action_release(InputState::kPointerTalk), Error::Ok);
  EXPECT_FALSE(input.is_action_pressed(InputState::kPointerTalk));
  EXPECT_TRUE(input.is_key_pressed(Key::Space));  // the key itself is still down
  input.repeat_key(Key::Space);
  input.press_key(Key::T);  // another binding while one is still held
  EXPECT_FALSE(input.is_action_pressed(InputState::kPointerTalk));
  input.release_key(Key::Space);
  input.release_key(Key::T);
  // Space down gives true and action_release() gives false. The repeat, the press of T and both
  // key releases add nothing.
  EXPECT_EQ(edges, (std::vector<bool>{true, false}));

  input.press_key(Key::Space);
  EXPECT_TRUE(input.is_action_pressed(InputState::kPointerTalk));
  EXPECT_EQ(edges, (std::vector<bool>{true, false, true}));
}

TEST(InputState, ActionMapBindingsAndHeldState) {
  InputState input;
  // The defaults, readable back.
  EXPECT_EQ(input.action_bindings(InputState::kPointerPinch),
            std::vector<InputBinding>{InputBinding::of_button(MouseButton::Left)});
  EXPECT_EQ(input.action_bindings(InputState::kPointerTalk), std::vector<InputBinding>{InputBinding::of_key(Key::Space)});

  EXPECT_EQ(input.action_add_key("jump", Key::J), Error::DoesNotExist);
  EXPECT_EQ(input.add_action(InputState::kPointerTalk), Error::AlreadyExists);
  EXPECT_EQ(input.action_add_key(InputState::kPointerTalk, Key::Unknown), Error::InvalidParameter);
  ASSERT_EQ(input.action_add_key(InputState::kPointerTalk, Key::T), Error::Ok);
  ASSERT_EQ(input.action_add_key(InputState::kPointerTalk, Key::T), Error::Ok);  // kept once
  EXPECT_EQ(input.action_bindings(InputState::kPointerTalk).size(), 2u);

  std::vector<bool> edges;
  input.action_changed.connect([&](const std::string& name, bool on) {
    if (name == InputState::kPointerTalk) edges.push_back(on);
  });
  // The action is held while at least one binding is down, so two overlapping keys give one on
  // edge and one off edge: Space down turns it on, T down and Space up change nothing, T up turns
  // it off.
  input.press_key(Key::Space);
  input.press_key(Key::T);
  input.release_key(Key::Space);
  EXPECT_TRUE(input.is_action_pressed(InputState::kPointerTalk));  // T still holds it
  input.release_key(Key::T);
  EXPECT_FALSE(input.is_action_pressed(InputState::kPointerTalk));
  EXPECT_EQ(edges, (std::vector<bool>{true, false}));
  // Matching looks at the bindings and not at the direction of the event: this is a release, and T
  // is not held at this point.
  EXPECT_TRUE(input.event_is_action(InputEvent::key_event(Key::T, false), InputState::kPointerTalk));
  EXPECT_FALSE(input.event_is_action(InputEvent::key_event(Key::Y, true), InputState::kPointerTalk));

  // A release that never had its press is not news to anyone.
  int delivered = 0;
  input.input_event.connect([&](InputEvent&) { ++delivered; });
  input.release_key(Key::Q);
  input.release_mouse_button(MouseButton::Middle);
  EXPECT_EQ(delivered, 0);

  // Wheel buttons are never held, so they cannot hold an action.
  ASSERT_EQ(input.add_action("zoom"), Error::Ok);
  ASSERT_EQ(input.action_add_mouse_button("zoom", MouseButton::WheelUp), Error::Ok);
  std::vector<bool> zoom;
  // The scroll's press and its release both match "zoom", so two entries are recorded, and the
  // action reads as off during each.
  input.input_event.connect([&](InputEvent& e) {
    if (input.event_is_action(e, "zoom")) zoom.push_back(input.is_action_pressed("zoom"));
  });
  input.scroll(MouseButton::WheelUp, 1.0f);
  EXPECT_EQ(zoom, (std::vector<bool>{false, false}));

  input.press_mouse_button(MouseButton::Left);
  bool pinch_off = false;
  input.action_changed.connect([&](const std::string& name, bool on) { pinch_off = name == "pointer_pinch" && !on; });
  EXPECT_EQ(input.action_clear_bindings(InputState::kPointerPinch), Error::Ok);
  EXPECT_TRUE(pinch_off);
  EXPECT_FALSE(input.is_action_pressed(InputState::kPointerPinch));
  EXPECT_EQ(input.erase_action("zoom"), Error::Ok);
  EXPECT_FALSE(input.has_action("zoom"));
  EXPECT_EQ(input.erase_action("zoom"), Error::DoesNotExist);
}

// The last two rows show the fallback: GLFW's own unknown code and a number with no key behind it
// both become Key::Unknown.
TEST(InputState, GlfwCodesMapToPhysicalKeysAndButtons) {
  struct Case {
    int glfw;
    Key key;
    const char* name;
  };
  const Case keys[] = {{GLFW_KEY_W, Key::W, "W"},         {GLFW_KEY_F3, Key::F3, "F3"},
                       {GLFW_KEY_F8, Key::F8, "F8"},      {GLFW_KEY_SPACE, Key::Space, "Space"},
                       {GLFW_KEY_KP_5, Key::Kp5, "Kp5"},  {GLFW_KEY_RIGHT_SUPER, Key::RightSuper, "RightSuper"},
                       {GLFW_KEY_UNKNOWN, Key::Unknown, "Unknown"}, {58, Key::Unknown, "Unknown"}};
  for (const Case& c : keys) {
    EXPECT_EQ(glfw_input::key_from_glfw(c.glfw), c.key) << c.glfw;
    EXPECT_EQ(key_name(c.key), c.name);
  }
  EXPECT_EQ(glfw_input::mouse_button_from_glfw(GLFW_MOUSE_BUTTON_MIDDLE), MouseButton::Middle);
  EXPECT_EQ(glfw_input::mouse_button_from_glfw(GLFW_MOUSE_BUTTON_8), MouseButton::Extra5);
  EXPECT_EQ(glfw_input::mouse_button_from_glfw(42), MouseButton::None);

  // A key GLFW cannot name is still delivered (with its scancode) but never
  // held, since nothing could ask for it.
  InputState input;
  std::vector<int> scancodes;
  input.input_event.connect([&](InputEvent& e) { scancodes.push_back(e.scancode); });
  // Key::Unknown is exempt from the rule that a release without a held press is dropped: the press
  // is not kept as held, yet its release is still delivered.
  glfw_input::key(input, GLFW_KEY_UNKNOWN, 191, GLFW_PRESS, 0);
  glfw_input::key(input, GLFW_KEY_UNKNOWN, 191, GLFW_RELEASE, 0);
  EXPECT_EQ(scancodes, (std::vector<int>{191, 191}));
  EXPECT_TRUE(input.pressed_keys().empty());
}

// A typed character travels as a Key event with unicode set and key left Unknown, separate from
// the press of the physical key. The rows that deliver nothing are a control character, delete, a
// surrogate half and the value just past the last Unicode code point, 0x10FFFF.
TEST(InputState, TypedCharactersArriveAsCharacterEventsAndHoldNothing) {
  struct Case {
    unsigned int codepoint;
    bool delivered;
  };
  const Case cases[] = {{'a', true},     {' ', true},   {0xE9, true},      {0x20AC, true}, {0x1F600, true},
                        {'\r', false},   {0x7F, false}, {0xD800, false},   {0x110000, false}};
  for (const Case& c : cases) {
    InputState input;
    std::vector<InputEvent> seen;
    input.input_event.connect([&](InputEvent& e) { seen.push_back(e); });
    glfw_input::character(input, c.codepoint);
    if (!c.delivered) {
      EXPECT_TRUE(seen.empty()) << c.codepoint;
      continue;
    }
    ASSERT_EQ(seen.size(), 1u) << c.codepoint;
    EXPECT_EQ(seen[0].kind, InputEvent::Kind::Key);
    EXPECT_EQ(seen[0].key, Key::Unknown) << "the key that typed it came on its own";
    EXPECT_EQ(seen[0].unicode, char32_t(c.codepoint));
    EXPECT_TRUE(seen[0].pressed);
    EXPECT_TRUE(input.pressed_keys().empty());
    EXPECT_FALSE(input.is_action_pressed(InputState::kPointerTalk)) << "a typed space is not the talk key";
  }
}

TEST(InputState, TypedTextIsOneCharacterEventPerCodePoint) {
  InputState input;
  std::u32string typed;
  input.input_event.connect([&](InputEvent& e) { typed.push_back(e.unicode); });
  // The bytes are UTF-8 sequences of 1, 2, 3 and 4 bytes: ten bytes in, four events out.
  input.type_text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(typed, U"a\u00e9\u20ac\U0001F600");
  typed.clear();
  // 0xC3 opens a two-byte sequence that never gets its second byte. The o and k before it are
  // still delivered.
  input.type_text("ok\xC3");
  EXPECT_EQ(typed, U"ok") << "a cut-off character ends the text";
}
