// Presses on a window's controls and on a native page by the wearer's hand
// on the simulated headset.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scene/button.h"
#include "engine/scene/panel.h"
#include "shell/keyboard/keyboard.h"
#include "shell/panels/desktop_web.h"
#include "shell/panels/native_scenes.h"
#include "shell/panels/view_producer.h"
#include "shell/panels/window_drag.h"
#include "shell/panels/window_frame.h"
#include "shell/panels/window_pointing.h"
#include "tests/shell/panels/held_windows.h"

using namespace orv;
using orv::shell::ARPanel;
using orv::shell::Frame;
using orv::shell::Hand;
using orv::test::HeldWindows;
using orv::test::on_window;

namespace {

// A native scene that is one big button, counting its presses.
class PressPad : public shell::NativeSceneRoot {
 public:
  // The key shared by both ends: pad() writes it into the record, and the test registers the
  // scene's factory under it.
  static constexpr const char* PATH = "ui/pad.scene";
  // Static because the factory builds the scene inside the shell and the test holds no pointer to
  // it. The count outlives each pad, so a test sets it to zero before it presses.
  static inline int presses = 0;
  PressPad() : shell::NativeSceneRoot("PressPad") {
    Button* b = add_child(std::make_unique<Button>("Pad", "Press"));
    // Must cover the middle of the page, which is the point the test pinches.
    b->set_rect(Rect2(0.0f, 0.0f, 1024.0f, 680.0f));
    b->pressed.connect(this, [] { ++presses; });
  }
};

Record pad(const std::string& id) {
  return Record{{"id", id},
                {"kind", "panel"},
                {"content", {{"type", "native"}, {"scene", PressPad::PATH}}},
                {"size", {0.8, 0.5}},
                {"pose", {{"p", {0.0, 1.6, -1.0}}}}};
}

// A web page that notes every pointer phase it is sent in a list that
// outlives it: a window that leaves the scene destroys its page.
class PhaseTrail : public shell::DesktopWeb {
 public:
  // Only a reference is kept, so the list has to be destroyed after whatever owns this page.
  explicit PhaseTrail(std::vector<std::string>& trail) : trail_(trail) {}
  void pointer(Vec2i pixel, const std::string& phase) override {
    // Noted before the base class acts, so the list holds the order of arrival whatever DesktopWeb
    // does with the phase.
    trail_.push_back(phase);
    DesktopWeb::pointer(pixel, phase);
  }

 private:
  std::vector<std::string>& trail_;
};

// The middle of a strip cell, window coordinates on the strip's plane.
Vec3 cell_point(const ARPanel* w, const std::string& action) {
  const Frame* frame = w->frame();
  // The strip must have a cell for this action, since c is read straight away.
  const Frame::Cell* c = frame->cell(action);
  const Vec3 centre = frame->strip_center();
  // A cell's rect is measured from the strip's centre and starts at its low corner, hence the half
  // size. A rect at (0.10, -0.01) of size (0.04, 0.02) has its middle at (0.12, 0) from that
  // centre.
  const Vec2 mid = Vec2(centre.x, centre.y) + c->rect.position + c->rect.size * 0.5f;
  return w->global_transform() * Vec3(mid, centre.z);
}

// The middle of the start page's address field, in the world.
Vec3 start_field_point(const ARPanel* w) {
  // Works only while the window shows its start page: with another producer the cast gives null.
  const auto* start = dynamic_cast<const shell::ViewProducer*>(w->producer());
  // The field's rect is in pixels, so dividing by the view's pixel size gives a fraction of the
  // page from its top left corner.
  const Vec2 uv = start->search()->global_rect().center() / Vec2(start->px());
  const Vec2 page = start->content_size();
  // Pixels count downward and the window's y runs upward, so only v is flipped. With uv (0.5,
  // 0.25) on a page 0.4 m high the point lies 0.1 m above the middle.
  return on_window(w, (uv.x - 0.5f) * page.x, (0.5f - uv.y) * page.y);
}

}  // namespace

// Each case presses twice at the same point. The first press must open the editing and the second
// must leave it alone, so the loop checks the address after both.
TEST_F(HeldWindows, APressOnTheAddressCellOrTheStartPagesFieldFocusesTheWindowAndEditsItsAddress) {
  struct Case {
    const char* id;
    const char* url;
    float x;
    // A function rather than a point, because the place can be worked out only once the window has
    // been put and laid out.
    Vec3 (*point)(const ARPanel*);
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"bar", "https://docs.example/", 0.0f, [](const ARPanel* w) { return cell_point(w, "address"); },
       "https://docs.example/"},
      {"start", ARPanel::BLANK_URL, 2.0f, start_field_point, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Record thing = web(c.id);
    thing["content"]["url"] = c.url;
    // The windows of both cases stay in the scene, so they stand 2 m apart, each with the hand
    // straight in front of it.
    thing["pose"] = Record{{"p", {c.x, 1.6, -1.0}}};
    ARPanel* w = put_window(thing);
    ASSERT_NE(w, nullptr);
    const Vec3 from(c.x, 1.5f, -0.4f);
    // The hand's ray rests on the page until the strip shows.
    hand(Hand::Right, from, on_window(w, 0.0f, 0.0f), false);
    frames(60);
    ASSERT_TRUE(w->frame()->strip_takes_hits());
    // Rules out that aiming alone gave the focus, so the check after the release can credit the
    // press.
    ASSERT_FALSE(w->focused());
    const Vec3 at = c.point(w);
    pinch_at(Hand::Right, from, at);
    frames(2);
    hand(Hand::Right, from, at, false);
    frames(2);
    EXPECT_TRUE(w->focused());
    ASSERT_TRUE(w->editing_address());
    EXPECT_EQ(w->address(), c.shown);
    EXPECT_EQ(w->frame()->address(), c.shown);
    ASSERT_TRUE(w->shell_keyboard_visible());
    const shell::Keyboard* keys = w->keyboard();
    // Its top edge 58 mm below the window.
    EXPECT_NEAR(keys->position().y + keys->size().y * 0.5f, -w->size_m().y * 0.5f - 0.058f, 1e-4f);

    // Pressed again while editing: the typed text stays.
    w->keyboard_text("n");
    pinch_at(Hand::Right, from, at);
    frames(2);
    hand(Hand::Right, from, at, false);
    frames(2);
    EXPECT_TRUE(w->editing_address());
    // The typed letter took the place of the whole shown address instead of joining its end. Had
    // the second press started the editing anew, the old address would be back here.
    EXPECT_EQ(w->address(), "n");
    EXPECT_TRUE(w->shell_keyboard_visible());
  }
}

// The load puts a second entry behind the first page, so the window starts at index 1. Every press
// is made with the address field open, to show that a strip action closes it as well.
TEST_F(HeldWindows, TheStripsBackForwardAndReloadStepTheHistoryAndEndAddressEditing) {
  ARPanel* w = put_window(web("history"));
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->browse("load", "https://docs.example/next"));
  const Vec3 from(0.0f, 1.5f, -0.4f);
  hand(Hand::Right, from, on_window(w, 0.0f, 0.0f), false);
  frames(60);
  ASSERT_TRUE(w->frame()->strip_takes_hits());
  struct Case {
    const char* action;
    const char* url;
    int index;
  };
  // The order matters, as each case starts where the last one ended: the index runs 1, 0, 0, 1, 1,
  // 1. The repeated rows show that a step past either end changes nothing.
  const std::vector<Case> cases = {
      {"back", "https://docs.example/", 0},
      {"back", "https://docs.example/", 0},  // at the first entry
      {"forward", "https://docs.example/next", 1},
      {"forward", "https://docs.example/next", 1},  // at the last
      {"reload", "https://docs.example/next", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " to " + c.url);
    // The press of the previous case ended the editing, so it is opened again for each one.
    w->address_action();
    ASSERT_TRUE(w->editing_address());
    const Vec3 at = cell_point(w, c.action);
    pinch_at(Hand::Right, from, at);
    frames(2);
    hand(Hand::Right, from, at, false);
    frames(2);
    EXPECT_FALSE(w->editing_address());
    EXPECT_EQ(w->web_url(), c.url);
    EXPECT_EQ(w->history_index(), c.index);
    EXPECT_EQ(w->frame()->address(), c.url);
  }
}

// An action needs the press and the release on the same cell. The test slides between two cells
// first, then makes a true press on minimize, then brings the window back through its token.
TEST_F(HeldWindows, AControlPressRunsItsActionOnlyWhenReleasedOnTheSameAction) {
  ARPanel* w = put_window(web("strip"));
  ASSERT_NE(w, nullptr);
  const Vec3 from(0.0f, 1.5f, -0.4f);
  // The hand's ray rests on the page until the strip shows.
  hand(Hand::Right, from, on_window(w, 0.0f, 0.0f), false);
  frames(60);
  ASSERT_TRUE(w->frame()->strip_takes_hits());

  // Pressed on minimize, slid onto close before letting go: nothing runs.
  pinch_at(Hand::Right, from, cell_point(w, "minimize"));
  frames(2);
  EXPECT_TRUE(w->pointing().control_press(Hand::Right));
  // The pinch stays closed while the ray moves, so this is still the press that began on minimize.
  hand(Hand::Right, from, cell_point(w, "close"), true);
  frames(2);
  hand(Hand::Right, from, cell_point(w, "close"), false);
  frames(2);
  EXPECT_FALSE(w->pointing().control_press(Hand::Right));
  EXPECT_FALSE(w->minimized());
  EXPECT_TRUE(w->is_visible());

  // Pressed and released on minimize: the window minimizes and the hub hears it.
  pinch_at(Hand::Right, from, cell_point(w, "minimize"));
  frames(2);
  hand(Hand::Right, from, cell_point(w, "minimize"), false);
  frames(2);
  ASSERT_TRUE(f.spin_until([&] { return w->minimized(); }));
  const std::vector<Record> minimized = events("minimized");
  ASSERT_EQ(minimized.size(), 1u);
  EXPECT_EQ(minimized[0]["minimized"], true);

  // The token restores it.
  const Vec3 token = w->global_position();
  pinch_at(Hand::Right, from, token);
  frames(2);
  hand(Hand::Right, from, token, false);
  frames(2);
  ASSERT_TRUE(f.spin_until([&] { return !w->minimized(); }));
  // The list still holds the first event, so the restore is the second entry.
  ASSERT_EQ(events("minimized", 2).size(), 2u);
  EXPECT_EQ(f.events_of("minimized")[1]["minimized"], false);
}

TEST_F(HeldWindows, AQuickPressOnANativePageTapsItAndAHeldOneSendsItNothing) {
  // Registered before the put, because a record naming a scene that is not registered is refused.
  shell::NativeScenes::of(f.tree()).register_scene(PressPad::PATH, [] { return std::make_unique<PressPad>(); });
  PressPad::presses = 0;
  ARPanel* w = put_window(pad("pad"));
  ASSERT_NE(w, nullptr);
  const Vec3 from(0.0f, 1.5f, -0.4f);
  const Vec3 middle = on_window(w, 0.0f, 0.0f);
  struct Case {
    const char* name;
    int held_frames;
    int presses;
  };
  // A tap must end within 350 ms on the headset.
  const std::vector<Case> cases = {{"a quick press", 4, 1}, {"a press held for half a second", 30, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pinch_at(Hand::Right, from, middle);
    frames(c.held_frames);
    EXPECT_FALSE(w->pointing().touching()) << "nothing is sent to a native page before the tap";
    hand(Hand::Right, from, middle, false);
    frames(3);
    EXPECT_EQ(PressPad::presses, c.presses);
    EXPECT_FALSE(w->pointing().tap_pending());
    EXPECT_FALSE(w->drag().grab_hand());
  }
}

// The strip is also a handle. Where no action lies under the ray, a press must start a move and
// not a control press.
TEST_F(HeldWindows, APressOnTheStripBetweenItsActionsMovesTheWindowByItsTopEdge) {
  ARPanel* w = put_window(web("gap"));
  ASSERT_NE(w, nullptr);
  const Vec3 from(0.0f, 1.5f, -0.4f);
  hand(Hand::Right, from, on_window(w, 0.0f, 0.0f), false);
  frames(60);
  const Frame* frame = w->frame();
  ASSERT_TRUE(frame->strip_takes_hits());
  const Vec3 centre = frame->strip_center();
  std::optional<Vec3> gap;
  // Walks the strip's middle line from 1 mm inside its left end in 1 mm steps and stops at the
  // first place without an action, so a gap narrower than a step could be missed.
  for (float x = -frame->strip_size().x * 0.5f + 0.001f; x < frame->strip_size().x * 0.5f && !gap; x += 0.001f)
    if (frame->strip_action(Vec2(centre.x + x, centre.y)).empty())
      gap = w->global_transform() * Vec3(centre.x + x, centre.y, centre.z);
  ASSERT_TRUE(gap) << "the strip has a gap between its actions";
  pinch_at(Hand::Right, from, *gap);
  frames(2);
  EXPECT_FALSE(w->pointing().control_press(Hand::Right));
  EXPECT_EQ(w->drag().kind(), shell::DragKind::Move);
  // The zone is a pair of signs from the window's centre: 0 across and 1 up is the top edge, as
  // (0, -1) is the bottom one.
  EXPECT_EQ(w->drag().zone(), Vec2i(0, 1)) << "by the top edge";
  hand(Hand::Right, from, *gap, false);
  frames(2);
  EXPECT_FALSE(w->drag().active());
}

TEST_F(HeldWindows, TheChromeLightsWhereAHandAimsAndTheCloseDiscWinsOverThePage) {
  ARPanel* w = put_window(web("lit"));
  ASSERT_NE(w, nullptr);
  const Vec3 from(0.0f, 1.5f, -0.4f);
  const Frame* frame = w->frame();
  // The right hand on the page, the left on the close disc.
  hand(Hand::Right, from, on_window(w, 0.0f, 0.0f), false);
  frames(3);
  EXPECT_EQ(w->pointing().hover_zone(), Vec2i(0, 0));
  EXPECT_TRUE(w->pointing().frame_hover()[shell::WindowPointing::RIGHT].targeted);
  const Vec2 c = Frame::close_center(w->size_m());
  // The right hand still rests on the page here, so both hands aim at once and the close disc has
  // to win the single zone shown.
  hand(Hand::Left, Vec3(-0.1f, 1.5f, -0.4f), on_window(w, c.x, c.y), false);
  frames(3);
  EXPECT_EQ(w->pointing().hover_zone(), Frame::CLOSE);
  EXPECT_TRUE(frame->over_close());
  // The right hand on the bottom band: the light follows it there.
  hand(Hand::Right, from, on_window(w, 0.1f, -0.23f), false);
  frames(3);
  EXPECT_NEAR(frame->light_target().y, Frame::band_point(Vec2(0.1f, -0.23f), w->size_m()).y, 1e-4f);
  // The left hand leaves: the band's zone is the one shown.
  hand(Hand::Left, Vec3(-0.1f, 1.5f, -0.4f), Vec3(-3.0f, 1.5f, -1.0f), false);
  frames(3);
  EXPECT_FALSE(w->pointing().frame_hover()[shell::WindowPointing::LEFT].targeted);
  EXPECT_EQ(w->pointing().hover_zone(), Vec2i(0, -1));
  EXPECT_FALSE(frame->over_close());
}

TEST_F(HeldWindows, AWindowThatLeavesTheSceneDuringAPagePressSendsThePageCancel) {
  struct Case {
    const char* name;
    // Returns whatever is left to own. It is null when the hub removed the window and holds the
    // window when it was only taken out of the tree.
    std::function<std::unique_ptr<Node>(ARPanel*)> leave;
  };
  const std::vector<Case> cases = {
      {"removed by the hub",
       [this](ARPanel* w) {
         const std::string id = w->id();
         EXPECT_EQ(f.run_ops(Record::array({Record{{"op", "remove"}, {"id", id}}}))[0]["ok"], true);
         return std::unique_ptr<Node>();
       }},
      {"taken out of the room and kept", [](ARPanel* w) { return w->parent()->remove_child(w); }},
  };
  const Vec3 from(0.0f, 1.5f, -0.4f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ARPanel* w = put_window(web(c.name));
    ASSERT_NE(w, nullptr);
    // Declared before kept, so it is destroyed after it: a window that was kept still has a page
    // that refers to this list.
    std::vector<std::string> trail;
    w->replace_producer(std::make_unique<PhaseTrail>(trail));
    // The first page was opened in the producer just replaced, so the new one is given its content
    // by hand.
    w->producer()->open_content(Record{{"type", "web"}, {"url", "https://docs.example/"}, {"title", "Docs"}});
    // A still press: no drag for the pointer to cancel.
    pinch_at(Hand::Right, from, on_window(w, 0.0f, 0.0f));
    frames(2);
    ASSERT_TRUE(w->pointing().touching());
    ASSERT_EQ(trail, (std::vector<std::string>{"down"}));
    // After this call w may be gone, so the rest of the case reads only the list.
    const std::unique_ptr<Node> kept = c.leave(w);
    EXPECT_EQ(trail, (std::vector<std::string>{"down", "cancel"}));
    hand(Hand::Right, from, from + Vec3(0.0f, 0.0f, -1.0f), false);
    frames(2);
    EXPECT_EQ(trail, (std::vector<std::string>{"down", "cancel"})) << "nothing follows the cancel";
  }
}
