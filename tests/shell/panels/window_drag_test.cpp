// Windows moved, resized and closed by the wearer's hands on the simulated
// headset, with the hub hearing what came of it.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/math/scalar.h"
#include "shell/keyboard/keyboard.h"
#include "shell/panels/desktop_web.h"
#include "shell/panels/window_drag.h"
#include "shell/panels/window_pointing.h"
#include "shell/panels/window_rules.h"
#include "tests/shell/panels/held_windows.h"
#include "tests/shell/panels/window_fixture.h"

using namespace orv;
using orv::shell::ARPanel;
using orv::shell::DragKind;
using orv::shell::Hand;
using orv::test::HeldWindows;
using orv::test::on_window;

namespace {

// Plays the wearer's hands, and once the mouse, against put windows and checks the pose, the size
// and the events the hub receives. A hand has a position, a point it aims at and a pinch; drag()
// pinches at a spot and carries the hand along in steps, and keeps the pinch when its last
// argument is true. Where a pinch begins decides what it does: the frame moves or resizes, the
// disc closes, the page is touched. Moves are reported and recorded for undo when the last hand
// lets go. The head's place is fixed here because reach, facing and distance limits are measured
// from it.
const Vec3 kHead(0.0f, 1.6f, 0.0f);

// The hub sends a position as three JSON numbers in metres under "p"; they are doubles there and
// floats in the engine.
Vec3 position_of(const Record& pose) {
  return Vec3(float(pose["p"][0].get<double>()), float(pose["p"][1].get<double>()), float(pose["p"][2].get<double>()));
}

// A key's centre in the world.
Vec3 key_point(const shell::Keyboard* keys, const std::string& key) {
  const Rect2 r = keys->key_rect(key);
  // The key's centre becomes a fraction of the board, then metres from the board's middle. Pixels
  // count downward and the board's y points up, so y is flipped: at fraction (0.25, 0.25) a board
  // of 0.4 x 0.2 m gives (-0.1, 0.05).
  const Vec2 px = (r.position + r.size * 0.5f) / Vec2(shell::Keyboard::PIXELS);
  const Vec2 s = keys->size();
  return keys->global_transform() * Vec3((px.x - 0.5f) * s.x, (0.5f - px.y) * s.y, 0.0f);
}

// The desktop preview noting the page presses that reach it, in order
// (a phase repeated at once is noted once), at `scale` times the window's
// pixel size.
class PressLog : public shell::DesktopWeb {
 public:
  explicit PressLog(float scale) : scale_(scale) {}
  std::vector<std::string> phases;
  void attach(ARPanel* host, Vec2i resolution) override {
    // A smaller scale gives the page fewer pixels on the same window, so the same hand travel
    // crosses fewer of them. Two pixels each way is the floor.
    DesktopWeb::attach(host, glm::max(Vec2i(Vec2(resolution) * scale_), Vec2i(2)));
  }
  void pointer(Vec2i pixel, const std::string& phase) override {
    // A drag sends many "move" phases, depending on the frames. Noting changes alone makes the
    // list the same on each run.
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    DesktopWeb::pointer(pixel, phase);
  }

 private:
  float scale_;
};

}  // namespace

TEST_F(HeldWindows, AHandOnTheBottomEdgeMovesTheWindowWithItsReachGainAndOneUndoPutsItBack) {
  ARPanel* w = put_window(web("notes"));
  ASSERT_NE(w, nullptr);
  const Transform3D start = w->transform();
  const Vec3 from(0.1f, 1.3f, -0.3f);
  // The window is 0.5 m high, so 0.23 m below its middle lies in the 4 cm frame, under the page
  // that ends at 0.21 m.
  const Vec3 edge = on_window(w, 0.0f, -0.23f);
  ASSERT_TRUE(w->is_bottom_grab_ray(from, normalized(edge - from)));
  ASSERT_FALSE(w->is_bottom_grab_ray(from, normalized(on_window(w, 0.0f, 0.0f) - from)));

  drag(Hand::Right, from, edge, Vec3(0.1f, 0.0f, 0.0f), 30, true);
  ASSERT_EQ(w->drag().kind(), DragKind::Move);
  EXPECT_EQ(w->drag().grab_hand(), Hand::Right);
  // The gain is the grabbed point's distance from the head divided by the hand's. A point 1.2 m
  // away held by a hand at 0.4 m would move three times as far as the hand.
  const float gain = length(edge - kHead) / length(from - kHead);
  EXPECT_NEAR(w->drag().hand_gain(), gain, 1e-3f);
  EXPECT_NEAR(w->transform().origin.x, 0.1f * gain, 0.01f) << "across the line of sight the travel is gained";
  // A sideways move keeps the depth, although the window turns on the way.
  EXPECT_NEAR(w->transform().origin.z, start.origin.z, 0.01f);
  // It turned toward the head as it went.
  const Vec3 toward_head = normalized(Vec3(kHead.x, 0.0f, kHead.z) - Vec3(w->transform().origin.x, 0.0f, w->transform().origin.z));
  // Only the horizontal direction is compared, so the height of the head does not matter. A
  // product above 0.999 means less than about 2.6 degrees off.
  EXPECT_GT(glm::dot(normalized(w->transform().basis[2]), toward_head), 0.999f);
  EXPECT_TRUE(f.events_of("moved").empty()) << "nothing is reported while held";

  // The hand opens exactly where it was held, so the release itself adds no travel.
  hand(Hand::Right, from + Vec3(0.1f, 0.0f, 0.0f), edge + Vec3(0.1f, 0.0f, 0.0f), false);
  frames(2);
  EXPECT_FALSE(w->drag().active());
  const std::vector<Record> moved = events("moved");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["id"], "notes");
  EXPECT_NEAR(moved[0]["size"][0].get<double>(), 0.8, 1e-6);
  EXPECT_NEAR(moved[0]["size"][1].get<double>(), 0.5, 1e-6);
  EXPECT_TRUE(is_equal_approx(position_of(moved[0]["pose"]), w->transform().origin, 1e-3f));
  EXPECT_TRUE(f.events_of("pinch").empty()) << "a move is no tap";

  // The undo record puts it back and tells the hub.
  EXPECT_EQ(scene->undo_manipulation()["ok"], true);
  EXPECT_TRUE(w->transform().is_equal_approx(start, 1e-4f));
  // The undo is reported as a second "moved", so the list holds the original move at 0 and the way
  // back at 1.
  const std::vector<Record> back = events("moved", 2);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(is_equal_approx(position_of(back[1]["pose"]), start.origin, 1e-3f));
}

TEST_F(HeldWindows, AGrabThatEndsWhereItBeganReportsNothingAndLeavesNothingToUndo) {
  ARPanel* w = put_window(web("still"));
  ASSERT_NE(w, nullptr);
  const Transform3D start = w->transform();
  const Vec3 from(0.1f, 1.3f, -0.3f);
  // Hand noise of a millimetre is no travel.
  drag(Hand::Right, from, on_window(w, 0.0f, -0.23f), Vec3(0.001f, 0.0f, 0.0f), 10, true);
  EXPECT_EQ(w->drag().kind(), DragKind::Move);
  hand(Hand::Right, from + Vec3(0.001f, 0.0f, 0.0f), on_window(w, 0.0f, -0.23f), false);
  frames(2);
  EXPECT_FALSE(w->drag().active());
  // The tolerance is far below the millimetre the hand moved, so the window must be back at its
  // start and not just near it.
  EXPECT_TRUE(w->transform().is_equal_approx(start, 1e-6f));
  // The hub's next ack comes after anything the release sent.
  ASSERT_EQ(f.run_ops(Record::array({Record{{"op", "patch"}, {"id", "still"}, {"set", {{"title", "Still"}}}}}))[0]["ok"],
            true);
  EXPECT_TRUE(f.events_of("moved").empty());
  // An undo record here would make the wearer's next undo appear to do nothing.
  EXPECT_NE(scene->undo_manipulation()["ok"], true);
}

TEST_F(HeldWindows, AWindowPulledTowardTheHeadStopsAtTheDepthBoundAndStaysClearOfTheEye) {
  ARPanel* w = put_window(web("near"));
  ASSERT_NE(w, nullptr);
  const Vec3 from(0.1f, 1.3f, -0.3f);
  // The hand comes 25 cm closer, which the reach gain multiplies, so the window would come much
  // too near without the bounds.
  drag(Hand::Right, from, on_window(w, 0.0f, -0.23f), Vec3(0.0f, 0.0f, 0.25f), 30, true);
  ASSERT_EQ(w->drag().kind(), DragKind::Move);
  const Transform3D now = w->transform();
  const Vec3 axis(0.0f, 0.0f, -1.0f);
  // Two separate bounds hold at once: the depth of the window's middle along the line ahead, at
  // least 0.4 m, and the distance from the eye to the window with its size counted in, at least
  // 0.501 m.
  EXPECT_GE(glm::dot(now.origin - kHead, axis), 0.4f - 1e-4f);
  EXPECT_GE(length(shell::window_limits::eye_offset(now, w->size_m(), kHead)), 0.501f - 1e-4f);
  hand(Hand::Right, from + Vec3(0.0f, 0.0f, 0.25f), on_window(w, 0.0f, -0.23f), false);
  frames(2);
  // Checked again after the release, because letting go may still change the pose.
  EXPECT_GE(length(shell::window_limits::eye_offset(w->transform(), w->size_m(), kHead)), 0.501f - 1e-4f);
  EXPECT_EQ(events("moved").size(), 1u);
}

TEST_F(HeldWindows, TwoHandsScaleTheWindowWithinItsLimitsAndACancelAfterTheHandOverRestoresIt) {
  ARPanel* w = put_window(web("pair"));
  ASSERT_NE(w, nullptr);
  const Transform3D start = w->transform();
  const Vec3 right(0.2f, 1.3f, -0.4f), left(-0.2f, 1.3f, -0.4f);
  // One step without travel: the window is held but has not moved when the second hand arrives.
  drag(Hand::Right, right, on_window(w, 0.1f, -0.23f), Vec3(0.0f), 1, true);
  ASSERT_EQ(w->drag().kind(), DragKind::Move);
  // The left hand pinches the left edge of the window the right one holds.
  hand(Hand::Left, left, on_window(w, -0.38f, 0.0f), false);
  frames(2);
  // The left hand aimed with an open pinch for two frames before this, so its pinch starts on the
  // edge. At 0.38 m from the middle it is within the 4 cm frame of a window 0.8 m wide.
  hand(Hand::Left, left, on_window(w, -0.38f, 0.0f), true);
  frames(2);
  ASSERT_TRUE(w->drag().paired()) << "the second hand joined";
  EXPECT_EQ(w->drag().second_hand(), Hand::Left);

  // Far apart: the size grows to the largest the limits allow, no more.
  for (int i = 1; i <= 30; ++i) {
    // Each hand ends 1.2 m farther out, so the gap grows from 0.4 to 2.8 m. That is seven times as
    // much, while the width can go from 0.8 to 2.6 m at most.
    const Vec3 d(0.04f * float(i), 0.0f, 0.0f);
    hand(Hand::Right, right + d, on_window(w, 0.1f, -0.23f), true);
    hand(Hand::Left, left - d, on_window(w, -0.38f, 0.0f), true);
    frames(1);
  }
  frames(30);
  const Vec2 grown = w->size_m();
  EXPECT_GT(grown.x, 1.5f);
  EXPECT_LE(grown.x, 2.6f + 1e-4f);
  // The limits must hold back both sides together; cutting the width alone would change the 1.6
  // proportion.
  EXPECT_NEAR(grown.x / grown.y, 0.8f / 0.5f, 1e-3f) << "a uniform scale";

  // The right hand lets go: the left goes on alone as a move.
  hand(Hand::Right, right, on_window(w, 0.1f, -0.23f), false);
  frames(2);
  EXPECT_FALSE(w->drag().paired());
  EXPECT_EQ(w->drag().kind(), DragKind::Move);
  EXPECT_EQ(w->drag().grab_hand(), Hand::Left);
  // The drag remembers that two hands held it even when one is left. The wall test further down
  // depends on this: such a drag does not settle on the wall.
  EXPECT_TRUE(w->drag().compound());

  w->cancel_grab();
  EXPECT_FALSE(w->drag().active());
  // Cancelling goes back to the pose before the first grab, not to the one at the hand-over, and
  // the size returns with it.
  EXPECT_TRUE(w->transform().is_equal_approx(start, 1e-5f));
  EXPECT_EQ(w->size_m(), Vec2(0.8f, 0.5f));
  frames(2);
  EXPECT_TRUE(f.events_of("moved").empty());
}

TEST_F(HeldWindows, ATwoHandFinishReportsOneMoveWithItsNewSizeAndOneUndoPutsItBack) {
  ARPanel* w = put_window(web("pair"));
  ASSERT_NE(w, nullptr);
  const Transform3D start = w->transform();
  const Vec3 right(0.2f, 1.3f, -0.4f), left(-0.2f, 1.3f, -0.4f);
  // The aims are worked out once, before the window changes, since on_window follows the window's
  // current pose.
  const Vec3 right_aim = on_window(w, 0.1f, -0.23f), left_aim = on_window(w, -0.38f, 0.0f);
  drag(Hand::Right, right, right_aim, Vec3(0.0f), 1, true);
  hand(Hand::Left, left, left_aim, false);
  frames(2);
  hand(Hand::Left, left, left_aim, true);
  frames(2);
  ASSERT_TRUE(w->drag().paired());
  // The hands 20 cm farther apart, then the right one lets go and the left one.
  const Vec3 spread(0.1f, 0.0f, 0.0f);
  for (int i = 1; i <= 10; ++i) {
    const Vec3 d = spread * (float(i) / 10.0f);
    // Hand and aim shift by the same amount, so the rays keep their direction while the gap grows
    // from 0.4 to 0.6 m.
    hand(Hand::Right, right + d, right_aim + d, true);
    hand(Hand::Left, left - d, left_aim - d, true);
    frames(1);
  }
  frames(30);
  // Read after the still frames, as the size to compare with the one the hub is told.
  const Vec2 grown = w->size_m();
  EXPECT_GT(grown.x, 0.9f);
  hand(Hand::Right, right + spread, right_aim + spread, false);
  frames(2);
  ASSERT_EQ(w->drag().grab_hand(), Hand::Left);
  EXPECT_TRUE(f.events_of("moved").empty()) << "nothing is reported before the last hand lets go";
  hand(Hand::Left, left - spread, left_aim - spread, false);
  frames(2);
  EXPECT_FALSE(w->drag().active());
  const std::vector<Record> moved = events("moved");
  // Pairing, hand-over and release make up one manipulation, so the hub gets a single event for
  // them.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_NEAR(moved[0]["size"][0].get<double>(), grown.x, 1e-5);
  EXPECT_NEAR(moved[0]["size"][1].get<double>(), grown.y, 1e-5);
  EXPECT_TRUE(is_equal_approx(position_of(moved[0]["pose"]), w->transform().origin, 1e-3f));

  // One undo record, which puts back the pose and the size.
  EXPECT_EQ(scene->undo_manipulation()["ok"], true);
  EXPECT_TRUE(w->transform().is_equal_approx(start, 1e-4f));
  EXPECT_EQ(w->size_m(), Vec2(0.8f, 0.5f));
  const std::vector<Record> back = events("moved", 2);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_NEAR(back[1]["size"][0].get<double>(), 0.8, 1e-6);
  // A second record, left by the hand-over for instance, would make this undo succeed.
  EXPECT_NE(scene->undo_manipulation()["ok"], true) << "nothing more to undo";
}

TEST_F(HeldWindows, ACornerResizeKeepsTheOppositeCornerWhereItWas) {
  ARPanel* w = put_window(web("sized"));
  ASSERT_NE(w, nullptr);
  // Taken in world space before the drag. The window is 0.8 x 0.5 m, so this is its exact lower
  // left corner.
  const Vec3 bottom_left = on_window(w, -0.4f, -0.25f);
  const Vec3 from(0.2f, 1.5f, -0.4f);
  // The top-right corner band.
  drag(Hand::Right, from, on_window(w, 0.39f, 0.24f), Vec3(0.05f, 0.04f, 0.0f), 20, true);
  ASSERT_EQ(w->drag().kind(), DragKind::Resize);
  EXPECT_GT(w->size_m().x, 0.85f);
  EXPECT_GT(w->size_m().y, 0.52f);
  // The corner is found again from the new half size. Growing about the middle would move it by
  // half of the growth.
  EXPECT_TRUE(is_equal_approx(on_window(w, -w->size_m().x * 0.5f, -w->size_m().y * 0.5f), bottom_left, 1e-4f));
  hand(Hand::Right, from + Vec3(0.05f, 0.04f, 0.0f), on_window(w, 0.39f, 0.24f), false);
  frames(2);
  const std::vector<Record> moved = events("moved");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_NEAR(moved[0]["size"][0].get<double>(), w->size_m().x, 1e-5);
}

TEST_F(HeldWindows, TheCloseDiscClosesOnlyWhenReleasedOnIt) {
  ARPanel* w = put_window(web("closing"));
  ASSERT_NE(w, nullptr);
  // The disc's place depends on the window's size and is given in the window's own metres, so it
  // still has to be taken into the world.
  const Vec2 c = shell::Frame::close_center(w->size_m());
  const Vec3 disc = on_window(w, c.x, c.y);
  const Vec3 from(0.2f, 1.5f, -0.4f);
  // The capture starts before the first press, so the counts below cover both presses.
  log::Capture lines;
  const char* close_line = "ORVANE_POINTER hand=right raw=close adjusted=close action=close";
  // Released with the ray on the page: nothing closes.
  drag(Hand::Right, from, disc, Vec3(0.0f), 1, true);
  EXPECT_EQ(w->drag().kind(), DragKind::Close);
  // The hand slides off the disc while still pinching; the release that follows is judged by where
  // the ray is then, not by where the press began.
  hand(Hand::Right, from, on_window(w, 0.0f, 0.0f), true);
  frames(2);
  hand(Hand::Right, from, on_window(w, 0.0f, 0.0f), false);
  frames(2);
  EXPECT_TRUE(w->is_visible());
  EXPECT_FALSE(lines.contains(close_line));
  // Released on it: the hub hears the window closed.
  drag(Hand::Right, from, disc, Vec3(0.0f), 1);
  EXPECT_EQ(lines.matching(close_line).size(), 1u);
  // Both presses went down on the disc, but only the second led to the close counted above.
  EXPECT_EQ(lines.matching("ORVANE_GRAB hand=right down window=closing raw=close adjusted=close").size(), 2u);
  ASSERT_EQ(events("closed").size(), 1u);
  EXPECT_EQ(f.events_of("closed")[0]["id"], "closing");
  EXPECT_TRUE(f.events_of("moved").empty()) << "a close press never moves the window";
}

TEST_F(HeldWindows, ASecondHandOverTheKeyboardPressesAKeyWhileTheFirstMovesTheWindow) {
  Record thing = web("typing");
  // The start page has no text field of its own focused here, so what is typed on the board goes
  // into the address.
  thing["content"]["url"] = ARPanel::BLANK_URL;
  ARPanel* w = put_window(thing);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(f.run_ops(Record::array({Record{{"op", "focus"}, {"id", "typing"}}}))[0]["ok"], true);
  ASSERT_TRUE(w->shell_keyboard_visible());
  const Vec3 right(0.1f, 1.3f, -0.3f);
  const Vec3 edge = on_window(w, 0.0f, -0.23f);
  const Vec3 travel(0.05f, 0.0f, 0.0f);
  drag(Hand::Right, right, edge, travel, 10, true);
  ASSERT_EQ(w->drag().kind(), DragKind::Move);
  ASSERT_EQ(w->drag().grab_hand(), Hand::Right);

  // The left hand taps "k" on the board that moved with the window.
  const Vec3 left(-0.15f, 1.2f, -0.4f);
  // Worked out after the window has moved, as the board hangs on it; a point taken earlier would
  // miss the key by the travel.
  const Vec3 key = key_point(w->keyboard(), "k");
  pinch_at(Hand::Left, left, key);
  frames(2);
  EXPECT_FALSE(w->drag().paired()) << "a hand over the keyboard does not take the window";
  hand(Hand::Left, left, key, false);
  frames(2);
  EXPECT_EQ(w->address(), "k");
  EXPECT_TRUE(w->editing_address());

  // The right hand still carries the window.
  const float x = w->transform().origin.x;
  for (int i = 1; i <= 10; ++i) {
    // Starts from the travel already made and goes on to twice that, so the hand continues without
    // a jump.
    const Vec3 d = travel + travel * (float(i) / 10.0f);
    hand(Hand::Right, right + d, edge + d, true);
    frames(1);
  }
  frames(20);
  EXPECT_EQ(w->drag().grab_hand(), Hand::Right);
  EXPECT_GT(w->transform().origin.x, x + 0.05f);
  hand(Hand::Right, right + travel * 2.0f, edge + travel * 2.0f, false);
  frames(2);
  EXPECT_FALSE(w->drag().active());
  // The tap on the keyboard adds no event of its own to the move.
  EXPECT_EQ(events("moved").size(), 1u);
}

TEST_F(HeldWindows, APagePressWithinTheTouchSlopIsATapAndBeyondItADragOfThePage) {
  ARPanel* w = put_window(web("page", 0.8, 1.0));
  ASSERT_NE(w, nullptr);
  auto* page = dynamic_cast<shell::DesktopWeb*>(w->producer());
  ASSERT_NE(page, nullptr);
  const Vec3 from(0.0f, 1.5f, -0.4f);
  const Vec3 middle = on_window(w, 0.0f, 0.0f);
  struct Case {
    const char* name;
    float travel;
    bool tap;
  };
  // The two distances lie well on either side of the slop, so the test does not hang on its exact
  // value.
  const std::vector<Case> cases = {{"6 mm: a tap", 0.006f, true}, {"4 cm: a drag of the page", 0.04f, false}};
  std::size_t taps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pinch_at(Hand::Right, from, middle);
    frames(1);
    // The touch begins with the pinch; whether it becomes a tap or a drag is still open and is
    // settled by the travel.
    EXPECT_TRUE(w->pointing().touching());
    const Vec3 d(0.0f, c.travel, 0.0f);
    for (int i = 1; i <= 4; ++i) {
      hand(Hand::Right, from + d * (float(i) / 4.0f), middle + d * (float(i) / 4.0f), true);
      frames(1);
    }
    EXPECT_EQ(w->pointing().touch_moved(), !c.tap);
    EXPECT_EQ(page->dragging(), !c.tap);
    hand(Hand::Right, from + d, middle + d, false);
    frames(2);
    EXPECT_FALSE(w->pointing().touching());
    if (c.tap) ++taps;
    // Each tap gives two pinch records. The count is 2 after the first case and stays 2 after the
    // second, because a drag of the page adds none.
    EXPECT_EQ(events("pinch", taps * 2).size(), taps * 2) << "the pointer reports the tap as a pinch";
  }
  EXPECT_FALSE(w->drag().active());
}

TEST_F(HeldWindows, APagePressMovesThePageOnlyPastBothSlopsAndIsCancelledWhenLetGoOffThePage) {
  ARPanel* w = put_window(web("slop", 0.8, 1.0));
  ASSERT_NE(w, nullptr);
  // The page is 0.72 x 0.92 m inside a 4 cm frame.
  ASSERT_EQ(w->content_size(), Vec2(0.72f, 0.92f));
  const Vec3 from(0.0f, 1.5f, -0.4f);
  struct Case {
    const char* name;
    float scale;
    Vec2 start;
    Vec2 travel;
    std::vector<std::string> phases;
    bool tap;
  };
  // A press becomes a drag when it passes a distance in metres and one in page pixels. 12 mm
  // passes the first; at full scale it covers 19 pixels and drags, at a quarter scale about 5 and
  // stays a tap. The last case starts at -0.357 m, just inside the page's edge at -0.36 m, and
  // ends at -0.363 m.
  const std::vector<Case> cases = {
      {"6 mm on the page: a tap", 1.0f, Vec2(0.0f), Vec2(0.0f, 0.006f), {"down", "up"}, true},
      {"12 mm over 5 page pixels: still a tap", 0.25f, Vec2(0.0f), Vec2(0.0f, 0.012f), {"down", "up"}, true},
      {"12 mm over 19 page pixels: a drag", 1.0f, Vec2(0.0f), Vec2(0.0f, 0.012f), {"down", "move", "up"}, false},
      {"3 mm inside the page's edge to 3 mm onto the frame: cancelled", 1.0f, Vec2(-0.357f, 0.0f),
       Vec2(-0.006f, 0.0f), {"down", "cancel"}, false},
  };
  // The pinches the hub heard, after anything a release sent.
  auto pinches = [&] {
    // The patch's answer comes after anything sent before it, so the pinches can be counted
    // without waiting for one that may not come.
    EXPECT_EQ(f.run_ops(Record::array({Record{{"op", "patch"}, {"id", "slop"}, {"set", {{"title", "Slop"}}}}}))[0]["ok"],
              true);
    return f.events_of("pinch").size();
  };
  std::size_t taps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = std::make_unique<PressLog>(c.scale);
    // The window owns the producer after the next line. The plain pointer is good for this pass,
    // until the next case replaces the producer.
    PressLog* page = made.get();
    w->replace_producer(std::move(made));
    page->open_content(Record{{"type", "web"}, {"url", "https://docs.example/"}, {"title", "Docs"}});
    const Vec3 start = on_window(w, c.start.x, c.start.y);
    pinch_at(Hand::Right, from, start);
    frames(1);
    ASSERT_TRUE(w->pointing().touching());
    // The travel is given in the window's plane and turned into a world vector, since the window
    // need not be parallel to the world's axes.
    const Vec3 d = on_window(w, c.start.x + c.travel.x, c.start.y + c.travel.y) - start;
    for (int i = 1; i <= 4; ++i) {
      hand(Hand::Right, from + d * (float(i) / 4.0f), start + d * (float(i) / 4.0f), true);
      frames(1);
    }
    hand(Hand::Right, from + d, start + d, false);
    frames(2);
    EXPECT_FALSE(w->pointing().touching());
    // The order matters as much as the phases: a cancelled press ends in "cancel" in place of
    // "up", so the page does not take it as a click.
    EXPECT_EQ(page->phases, c.phases);
    if (c.tap) ++taps;
    // The counts add up over the cases: 2, then 4, and 4 again after the drag and the cancelled
    // press.
    EXPECT_EQ(pinches(), taps * 2) << "only a tap reaches the hub as a pinch";
  }
  EXPECT_FALSE(w->drag().active());
}

namespace {

// The same hands and windows, with a room around them whose walls a drag can read.
class HeldWindowsInARoom : public HeldWindows {
 protected:
  HeldWindowsInARoom() : HeldWindows(true) {}
};

}  // namespace

TEST_F(HeldWindowsInARoom, AWindowPushedIntoTheWallStopsAtItAndSettlesFlatOnItWhenLetGo) {
  ARPanel* w = put_window(web("walled"));
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->drag().walls().walls().size(), 0u) << "walls are read when a drag starts";
  const Vec3 from(0.1f, 1.3f, -0.3f);
  const Vec3 edge = on_window(w, 0.0f, -0.23f);
  // 45 cm toward the wall, gained 2.5 times along the line of sight: far
  // past the wall's face 2 m ahead.
  drag(Hand::Right, from, edge, Vec3(0.0f, 0.0f, -0.45f), 30, true);
  ASSERT_EQ(w->drag().kind(), DragKind::Move);
  // An empty list would let the window pass through, so this is checked before its depth is.
  ASSERT_FALSE(w->drag().walls().walls().empty());
  EXPECT_GE(w->transform().origin.z, -2.0f - 1e-4f) << "stopped at the wall's face";
  // It must also have come within 10 cm of the wall; a window that hardly moved would satisfy the
  // line above as well.
  EXPECT_LT(w->transform().origin.z, -1.9f);
  hand(Hand::Right, from + Vec3(0.0f, 0.0f, -0.45f), edge, false);
  frames(2);
  // Let go on the wall: it lies flat on it, the skin off its face.
  EXPECT_NEAR(w->transform().origin.z, -2.0f + shell::WallRules::SKIN, 1e-4f);
  // While it was held it turned toward the head. Flat on the wall it faces straight along the
  // wall's normal, here +z.
  EXPECT_GT(glm::dot(normalized(w->transform().basis[2]), Vec3(0.0f, 0.0f, 1.0f)), 0.9999f);
  const std::vector<Record> moved = events("moved");
  ASSERT_EQ(moved.size(), 1u);
  // The hub gets the settled pose, so the settling has to be done before the report is made.
  EXPECT_NEAR(position_of(moved[0]["pose"]).z, -2.0f + shell::WallRules::SKIN, 1e-3f);
}

TEST_F(HeldWindowsInARoom, OnlyAOneHandMoveLetGoNearTheWallSettlesOnItNotOneThatTwoHandsHeld) {
  Record thing = web("near-wall");
  thing["pose"] = Record{{"p", {0.0, 1.6, -1.95}}};  // 5 cm in front of the wall's face
  ARPanel* w = put_window(thing);
  ASSERT_NE(w, nullptr);
  ASSERT_NEAR(w->transform().origin.z, -1.95f, 1e-4f);
  const Vec3 right(0.2f, 1.3f, -0.4f), left(-0.2f, 1.3f, -0.4f);
  const Vec3 right_aim = on_window(w, 0.1f, -0.23f), left_aim = on_window(w, -0.38f, 0.0f);
  // One centimetre is enough to count as a move, yet leaves the window close to the wall, so that
  // distance cannot be why it does not settle.
  const Vec3 aside(0.01f, 0.0f, 0.0f);

  // Two hands take it; the right lets go, the left carries it a little aside and lets go.
  drag(Hand::Right, right, right_aim, Vec3(0.0f), 1, true);
  hand(Hand::Left, left, left_aim, false);
  frames(2);
  hand(Hand::Left, left, left_aim, true);
  frames(2);
  ASSERT_TRUE(w->drag().paired());
  hand(Hand::Right, right, right_aim, false);
  frames(2);
  ASSERT_EQ(w->drag().grab_hand(), Hand::Left);
  for (int i = 1; i <= 10; ++i) {
    // The hand moves while its aim stays, one frame for each tenth of the way.
    hand(Hand::Left, left + aside * (float(i) / 10.0f), left_aim, true);
    frames(1);
  }
  frames(20);
  hand(Hand::Left, left + aside, left_aim, false);
  frames(2);
  ASSERT_FALSE(w->drag().active());
  ASSERT_EQ(events("moved").size(), 1u) << "it moved";
  // The window stays within 5 mm of its 5 cm gap, although it is near enough to settle, as the
  // second half shows.
  EXPECT_NEAR(w->transform().origin.z, -1.95f, 0.005f) << "not settled on the wall";

  // The same little carry by one hand alone settles it flat on the wall.
  drag(Hand::Right, right, on_window(w, 0.1f, -0.23f), aside, 10);
  // drag() was left to release the pinch by itself this time, so the window is already let go.
  ASSERT_FALSE(w->drag().active());
  EXPECT_NEAR(w->transform().origin.z, -2.0f + shell::WallRules::SKIN, 1e-4f);
  EXPECT_EQ(events("moved", 2).size(), 2u);
}

TEST_F(HeldWindowsInARoom, AWindowLetGoOnTheWallSettlesOnItOnlyWhereTheEyeStaysClear) {
  struct Case {
    const char* id;
    float head_z;
    float settled_z;
  };
  const std::vector<Case> cases = {
      {"far", 0.0f, -2.0f + shell::WallRules::SKIN},
      // The wearer steps up to 45 cm from the wall: settled, the window would
      // come nearer than 0.501 m, so it stays where the wall stopped it.
      {"near", -1.55f, -2.0f},
  };
  const Vec3 from(0.1f, 1.3f, -0.3f), travel(0.0f, 0.0f, -0.45f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The case before may have left the head close to the wall, and the window's place and the
    // reach gain both depend on it.
    sim->set_head_pose(Transform3D::from_origin(Vec3(0.0f, 1.6f, 0.0f)));
    ARPanel* w = put_window(web(c.id));
    ASSERT_NE(w, nullptr);
    const Vec3 edge = on_window(w, 0.0f, -0.23f);
    drag(Hand::Right, from, edge, travel, 30, true);
    ASSERT_EQ(w->drag().kind(), DragKind::Move);
    // The head moves while the window is held, so the two cases differ only in where the eye is at
    // the release.
    sim->set_head_pose(Transform3D::from_origin(Vec3(0.0f, 1.6f, c.head_z)));
    frames(5);
    EXPECT_NEAR(w->transform().origin.z, -2.0f, 1e-3f) << "held at the wall's face";
    hand(Hand::Right, from + travel, edge, false);
    frames(2);
    ASSERT_FALSE(w->drag().active());
    // In the near case the head is 0.45 m from the wall's face. Settling would bring the window
    // forward by the skin and turn it flat, so it is left at -2.0.
    EXPECT_NEAR(w->transform().origin.z, c.settled_z, 1e-4f);
    // Out of the next case's way.
    ASSERT_EQ(f.run_ops(Record::array({Record{{"op", "patch"}, {"id", c.id}, {"set", {{"hidden", true}}}}}))[0]["ok"],
              true);
  }
}

namespace {

// The plain fixture with a room, for the test that uses the mouse and no hands.
class WindowsInARoom : public orv::test::Windows {
 protected:
  WindowsInARoom() : Windows(true) {}
};

}  // namespace

TEST_F(WindowsInARoom, TheMouseSlidesAWindowMountedOnTheWallAlongItButNotPastItsEnd) {
  // The hub's scene for the locked room: from now on moves are reported.
  f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
  ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  ARPanel* w = put_window(with(web("mounted", "https://docs.example/"), "pose",
                               {{"p", {0.0, 1.6, -2.0 + shell::WallRules::SKIN}}}));
  ASSERT_NE(w, nullptr);
  const shell::SurfaceFace* back = nullptr;
  // The list is kept in a variable because the pointer to the chosen face leads into it.
  const std::vector<shell::SurfaceFace> faces = room->surfaces();
  for (const shell::SurfaceFace& face : faces)
    if (face.kind == "wall" && face.plane.normal.z > 0.99f) back = &face;
  ASSERT_TRUE(back && back->bounded()) << "the desktop room has a back wall";
  // The extent is half of the wall's width, and half of the 0.8 m window is taken off it. With an
  // extent of 2.5 m the middle could go 2.1 m to either side.
  const float reach = back->extent.x - 0.4f;  // the farthest the centre can go along it

  aim_mouse_ahead();
  Camera* head = dynamic_cast<Camera*>(Viewport::of(f.tree().root())->scene_root()->find_child("Head"));
  ASSERT_TRUE(head);
  InputState& input = *InputState::of(f.tree());
  // The mouse works in screen pixels, so the point on the lower frame is projected through the
  // head's camera.
  const Vec2 edge = head->unproject_position(on_window(w, 0.0f, -0.23f));
  input.move_mouse_to(edge);
  frames(2);
  input.press_mouse_button(MouseButton::Left);
  frames(2);
  ASSERT_EQ(w->drag().kind(), DragKind::Move);
  ASSERT_FALSE(w->drag().hand_driven()) << "the mouse drives it by its ray";
  // The wall is recognised from the pose the window was put at, one skin off the face, when the
  // drag starts.
  ASSERT_TRUE(w->drag().mounted_wall());
  // The mouse runs to the right edge of the view, far past the wall's end.
  const float right = float(Viewport::of(f.tree().root())->size().x) - 1.0f;
  for (int i = 1; i <= 20; ++i) {
    input.move_mouse_to(Vec2(edge.x + (right - edge.x) * float(i) / 20.0f, edge.y));
    frames(1);
    // The faces are given in room space, so the window's pose is taken there before it is
    // compared.
    const Transform3D on_room = room->world_to_room(w->global_transform());
    // Checked at each step, since a window that overshoots and is pulled back by the end would
    // pass a single check afterwards.
    ASSERT_LE(std::abs(on_room.origin.x - back->center.x), reach + 1e-3f) << "step " << i;
    ASSERT_NEAR(back->plane.distance_to(on_room.origin), shell::WallRules::SKIN, 1e-4f) << "step " << i;
    ASSERT_GT(glm::dot(normalized(on_room.basis[2]), back->plane.normal), 0.9999f) << "flat on it";
  }
  frames(20);
  const Transform3D on_room = room->world_to_room(w->global_transform());
  // The window has to arrive at the limit; without this the checks above would pass for one that
  // never moved.
  EXPECT_NEAR(std::abs(on_room.origin.x - back->center.x), reach, 1e-3f) << "it went as far as the wall goes";
  input.release_mouse_button(MouseButton::Left);
  frames(2);
  EXPECT_FALSE(w->drag().active());
  ASSERT_TRUE(f.spin_until([&] { return !f.events_of("moved").empty(); }));
  // The reported place must respect the wall's end too, not just the one shown.
  EXPECT_LE(std::abs(float(f.events_of("moved")[0]["pose"]["p"][0].get<double>()) - back->center.x), reach + 1e-3f);
}
