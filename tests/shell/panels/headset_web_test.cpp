// The headset's web page against the web view plug-in's recording stand-in,
// on the manual clock: the paint watchdog, hover and touches, editing and
// text focus, address changes and the XR session.
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/input/input_state.h"
#include "engine/scene/button.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "engine/xr/xr_quad_layer.h"
#include "tests/shell/panels/headset_web_fixture.h"

namespace orv::test {
namespace {

using shell::ARPanel;
using shell::WebProducer;

// The put stays unanswered while the view is being made, so the test can look at the window in
// between. The view gets the live layer's surface, the surface's pixel size and the corner
// fractions, and only the ready event lets the put's result through.
TEST_F(HeadsetWeb, ThePageIsCreatedOnTheLayersSurfaceOnceTheRuntimeHandsItOut) {
  const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("news", "https://news.example/")}}}));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 1; }));
  ARPanel* w = find("news");
  ASSERT_NE(w, nullptr);
  WebProducer* p = page(w);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->live_layer(), nullptr);
  const WebPanelStandIn::Created& made = web_view->created.back();
  EXPECT_EQ(made.surface, p->live_layer()->surface()) << "the view paints into the live layer's surface";
  EXPECT_NE(made.surface, nullptr);
  EXPECT_EQ(Vec2i(made.width, made.height), w->web_surface_size());
  EXPECT_EQ(made.density, 160);
  EXPECT_EQ(made.url, "https://news.example/");
  EXPECT_FLOAT_EQ(made.corner_x, p->corner_fractions().x);
  EXPECT_FLOAT_EQ(made.corner_y, p->corner_fractions().y);
  // A fraction times the width must give back the frame's radius, which ties the value sent to the
  // view to the corner drawn around the page.
  EXPECT_FLOAT_EQ(p->corner_fractions().x * w->content_size().x, shell::Frame::radius(w->content_size()));
  EXPECT_TRUE(w->open_pending());
  // Ready alone completes the bind and the put; the page does not have to paint first.
  web_view->ready_last();
  ASSERT_TRUE(f.spin_until([&] { return !f.ack_of(seq).is_null(); }));
  EXPECT_EQ(f.ack_of(seq)["results"][0]["ok"], true);
  EXPECT_TRUE(p->bound());
  EXPECT_GT(web_view->created.back().id, 0);
}

// The watchdog runs from ready and starts again with each loading state. The manual clock lets the
// test stop shortly before and shortly after the limit, and then checks that a failed page keeps
// its view.
TEST_F(HeadsetWeb, APageSilentForTwentySecondsAfterReadyOrItsLastLoadingShowsItsFailure) {
  const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("quiet", "https://quiet.example/a")}}}));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 1; }));
  web_view->ready_last();
  ASSERT_TRUE(f.spin_until([&] { return !f.ack_of(seq).is_null(); }));
  ARPanel* w = window("quiet");
  ASSERT_NE(w, nullptr);
  // Waiting for the result above may already have used some time. The next wait subtracts what has
  // passed since this point, so it ends 19 s after it.
  const std::int64_t ready_at = f.tree().now_ms();

  // A "loading" at 19 s moves the limit to 20 s after it.
  wait_ms(19000.0 - double(f.tree().now_ms() - ready_at));
  EXPECT_EQ(w->page_state(), "loading");
  web_view->page_last("loading", "https://quiet.example/b");
  const std::int64_t loading_at = f.tree().now_ms();
  // 19980 ms after the loading the page is still within the limit, and the 40 ms that follow bring
  // it to 20020 ms. Counted from ready that is about 39 s, so a watchdog that ignored the loading
  // would have failed the page long before.
  wait_ms(20000.0 - 20.0);
  EXPECT_EQ(w->page_state(), "loading") << "still within 20 s of the last loading";
  wait_ms(40.0);
  EXPECT_EQ(w->page_state(), "failure");
  EXPECT_GE(f.tree().now_ms() - loading_at, WebProducer::PAINT_TIMEOUT_MS);
  ASSERT_NE(w->status_card(), nullptr);
  EXPECT_EQ(w->status_card()->status_message()->text(), "Can't reach quiet.example");
  EXPECT_TRUE(w->status_card()->reload()->is_visible());
  EXPECT_TRUE(web_view->destroyed.empty()) << "the view stays";
  EXPECT_TRUE(w->browse("reload"));
  // The view was not destroyed, so Reload is a navigation on it and makes no new one. The recorder
  // writes the action, a space and the address, and a reload has no address, hence the trailing
  // space.
  EXPECT_EQ(web_view->navigations, (std::vector<std::string>{"reload "})) << "Reload goes to the view";

  // A page that painted is never failed by the watchdog.
  web_view->page_last("painted", "https://quiet.example/b");
  wait_ms(60000.0);
  EXPECT_EQ(w->page_state(), "");
  EXPECT_EQ(w->status_card(), nullptr);
}

// All input goes through the producer, and the recorded calls show what reaches the view. Hover is
// limited in rate, a touch ends as either a tap or wheel steps, and a navigation ends the hover.
TEST_F(HeadsetWeb, GazeHoverIsThrottledEndsWithOneOffAndTouchesTapOnlyWhenTheyNeverMoved) {
  ARPanel* w = painted("page");
  WebProducer* p = page(w);
  ASSERT_NE(p, nullptr);
  const std::string id = id_text();
  web_view->take_calls();

  struct Hover {
    double after_ms;
    std::optional<Vec2i> at;
    Calls calls;
  };
  // The calls at 0, 20 and 34 ms show that the limit counts from the last hover sent and that
  // exactly 34 ms is enough. Ending the hover is not throttled, is sent once, and clears the
  // limit, so the last row is sent only 2 ms after the end.
  const Hover hovers[] = {
      {0, Vec2i(10, 10), {"hover " + id + " on 10 10"}},
      {20, Vec2i(20, 20), {}},  // within 34 ms of the last one
      {14, Vec2i(30, 30), {"hover " + id + " on 30 30"}},
      {40, std::nullopt, {"hover " + id + " off 0 0"}},
      {1, std::nullopt, {}},  // the hover already ended
      {1, Vec2i(40, 40), {"hover " + id + " on 40 40"}},  // the throttle was reset
  };
  for (const Hover& h : hovers) {
    // A wait of zero would still step a frame, so the first row skips it.
    if (h.after_ms > 0) wait_ms(h.after_ms);
    p->gaze_hover(h.at);
    EXPECT_EQ(web_view->take_calls(), h.calls) << h.after_ms;
  }

  // Touches: a gaze touch while hovering may snap; a press by the pointer never does.
  p->begin_touch(Vec2i(40, 40), true);
  // The hover from the last row is still on, so this gaze touch is prepared with snap. It did not
  // move between begin and up, so the up becomes a tap at the same pixel.
  p->pointer(Vec2i(40, 40), "up");
  EXPECT_EQ(web_view->take_calls(), (Calls{"prepare_tap " + id + " snap", "tap " + id + " 40 40"}));
  p->pointer(Vec2i(100, 200), "down");
  // Wheel steps carry the position and the change since the previous point, not since the press.
  // From (100, 200) to (104, 190) is 4 and -10, and on to (110, 185) is 6 and -5. The up at the
  // end adds no call.
  p->pointer(Vec2i(104, 190), "move");
  p->pointer(Vec2i(110, 185), "move");
  p->pointer(Vec2i(110, 185), "up");
  EXPECT_EQ(web_view->take_calls(), (Calls{"prepare_tap " + id + " raw", "wheel " + id + " 104 190 4 -10",
                                           "wheel " + id + " 110 185 6 -5"}))
      << "a touch that moved never taps";
  p->pointer(Vec2i(5, 6), "down");
  p->pointer(Vec2i(5, 6), "cancel");
  p->pointer(Vec2i(5, 6), "up");
  EXPECT_EQ(web_view->take_calls(), (Calls{"prepare_tap " + id + " raw"})) << "a cancelled touch taps nowhere";
  p->gaze_hover(std::nullopt);
  // The end of the hover is itself a recorded call. It is thrown away here so that the next check
  // sees only the touch.
  web_view->take_calls();
  p->begin_touch(Vec2i(1, 1), true);
  EXPECT_EQ(web_view->take_calls(), (Calls{"prepare_tap " + id + " raw"})) << "gaze without a hover does not snap";

  // A navigation that starts loading ends the hover and takes no new one.
  wait_ms(50);
  p->gaze_hover(Vec2i(7, 7));
  // The producer sends the off call itself when loading starts. The hover at (8, 8) after it
  // leaves no trace, so just two calls are recorded.
  web_view->page_last("loading", "https://news.example/next");
  p->gaze_hover(Vec2i(8, 8));
  EXPECT_EQ(web_view->take_calls(), (Calls{"hover " + id + " on 7 7", "hover " + id + " off 0 0"}));
}

// Between creation and ready the view takes no input. Touches, keys, text and scrolls are lost for
// good, while the wish for editing and the last address to load are kept and sent when ready
// comes.
TEST_F(HeadsetWeb, BeforeReadyInputIsDroppedAndTheFieldAnswersNothing) {
  f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("early", "https://news.example/")}}}));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 1; }));
  WebProducer* p = page(find("early"));
  ASSERT_NE(p, nullptr);
  web_view->take_calls();
  p->gaze_hover(Vec2i(1, 2));
  p->begin_touch(Vec2i(3, 4), true);
  p->pointer(Vec2i(5, 6), "move");
  p->pointer(Vec2i(5, 6), "up");
  p->type_text("abc");
  p->press_key("Enter");
  p->scroll(150);
  p->set_editing(true);
  frames(1);
  EXPECT_FALSE(p->type_into_field("abc", false));
  EXPECT_EQ(p->get_field_generation(), 0);
  EXPECT_TRUE(web_view->take_calls().empty());
  EXPECT_TRUE(web_view->scrolls.empty());
  EXPECT_FALSE(p->navigate("back", "")) << "back before ready";
  // A load is accepted before ready and held back. The second load replaces the first, so the view
  // never sees the address in between.
  EXPECT_TRUE(p->navigate("load", "https://news.example/one"));
  EXPECT_TRUE(p->navigate("load", "https://news.example/two"));
  web_view->ready_last();
  EXPECT_EQ(web_view->navigations, (std::vector<std::string>{"load https://news.example/two"}))
      << "only the last load before ready is sent";
  EXPECT_EQ(web_view->take_calls(), (Calls{"editing " + id_text() + " on"})) << "the wish is synced at ready";
}

// Editing is a wish that is compared once at the end of a frame with what the view was last told.
// Text focus and typing depend on it, and losing it by hiding the window is sent without that
// wait.
TEST_F(HeadsetWeb, EditingFollowsTheWindowsFocusOnceAFrameAndGatesTextFocusAndTyping) {
  ARPanel* w = painted("form");
  WebProducer* p = page(w);
  ASSERT_NE(p, nullptr);
  const std::string id = id_text();
  web_view->take_calls();

  // Text focus while editing is off is not the page's to take.
  web_view->event_last("text_focus");
  EXPECT_FALSE(w->text_focused());
  EXPECT_FALSE(p->type_into_field("hi", false)) << "no typing while editing is off";
  EXPECT_TRUE(web_view->take_calls().empty());

  // Focus asks for editing; several asks in one frame send one call at its end.
  scene->focus_panel("form");
  p->set_editing(true);
  // The calls are read here without being taken, so the check after the frame still sees
  // everything since the focus and would notice a second editing call.
  EXPECT_TRUE(web_view->calls.empty()) << "the sync waits for the frame's end";
  frames(1);
  EXPECT_EQ(web_view->take_calls(), (Calls{"editing " + id + " on"}));
  p->set_editing(true);
  frames(1);
  EXPECT_TRUE(web_view->take_calls().empty()) << "sent only on change";
  EXPECT_TRUE(p->editing());

  web_view->event_last("text_focus");
  EXPECT_TRUE(w->text_focused());
  web_view->event_last("ime_visible");
  EXPECT_TRUE(p->native_ime_visible());
  EXPECT_FALSE(w->ime_fallback());
  web_view->event_last("ime_fallback");
  EXPECT_FALSE(p->native_ime_visible());
  EXPECT_TRUE(w->ime_fallback()) << "without a system keyboard for the shell, the shell keyboard stands in";
  EXPECT_TRUE(p->type_into_field("hello", true));
  web_view->field_takes_text = false;
  EXPECT_FALSE(p->type_into_field("again", false)) << "the plug-in's own answer";
  EXPECT_EQ(web_view->take_calls(), (Calls{"commit " + id + " hello submit", "commit " + id + " again"}));
  web_view->event_last("text_blur");
  EXPECT_FALSE(w->text_focused());

  // The session falling back to visible keeps editing as it is, and says so.
  {
    log::Capture capture(true);
    // Visible means the session runs without input focus. The page must stay bound with editing
    // on, and one log line with the tag must say so. The session then returns to focused for the
    // rest of the test.
    sim->request_session_state(SessionState::Visible);
    frames(1);
    EXPECT_EQ(capture.matching("ORVANE_IME").size(), 1u);
    EXPECT_TRUE(capture.contains("XR visible; keeping web edit enabled if active"));
    EXPECT_TRUE(p->editing());
    EXPECT_TRUE(p->bound());
    sim->request_session_state(SessionState::Focused);
    frames(1);
  }

  // Hiding while a field is edited: editing off at once, focus lost, cookies written.
  web_view->event_last("text_focus");
  ASSERT_TRUE(w->text_focused());
  // Cookies may have been written earlier, so the check counts from here and expects exactly one
  // more write from hiding.
  const int flushes = web_view->cookie_flushes;
  EXPECT_EQ(patch("form", {{"hidden", true}})["ok"], true);
  EXPECT_EQ(web_view->take_calls(), (Calls{"editing " + id + " off"}));
  EXPECT_FALSE(w->text_focused());
  EXPECT_FALSE(p->editing());
  EXPECT_EQ(web_view->cookie_flushes, flushes + 1);
  // Blur is taken whenever bound, focus only while editing.
  web_view->event_last("text_focus");
  EXPECT_FALSE(w->text_focused());
}

TEST_F(HeadsetWeb, TheViewsAddressChangesBecomeTheWindowsAddressAndOtherViewsAreIgnored) {
  ARPanel* w = painted("site", "https://site.example/");
  const std::int64_t id = web_view->created.back().id;
  web_view->url_changed.emit(id + 100, "https://other.example/");
  web_view->url_changed.emit(0, "https://zero.example/");
  web_view->page_state.emit(id + 100, "failure", "https://other.example/");
  EXPECT_EQ(w->web_url(), "https://site.example/");
  EXPECT_EQ(w->page_state(), "");
  web_view->url_changed.emit(id, "https://site.example/moved");
  EXPECT_EQ(w->web_url(), "https://site.example/moved");
}

// Two pages meet the end of the session in different states. The bound page is remembered with its
// last address and comes back by itself; the page still binding turns to failure and waits for a
// reload.
TEST_F(HeadsetWeb, TheSessionStoppingFailsABindButResumesABoundPageAtItsLastAddress) {
  // A bound page that painted and moved on.
  ARPanel* shown = painted("shown", "https://shown.example/");
  ASSERT_NE(shown, nullptr);
  const std::int64_t bound_id = web_view->created.back().id;
  // The address moves away from the one in the window's put, so the resume check can tell whether
  // the last address or the first one is used.
  web_view->url_changed.emit(bound_id, "https://shown.example/later");

  // During a bind: the failure card, no retry of its own; Reload binds anew.
  f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("bind", "https://bind.example/")}}}));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 2; }));
  ARPanel* binding = find("bind");
  ASSERT_NE(binding, nullptr);
  const std::int64_t first = web_view->created.back().id;

  sim->request_session_state(SessionState::Idle);
  frames(1);
  EXPECT_EQ(binding->page_state(), "failure");
  // Both views are destroyed, the half-made one too. Their layers depend on the session, so a view
  // cannot be kept and used again when it returns.
  EXPECT_EQ(web_view->destroyed, (std::vector<std::int64_t>{bound_id, first}));
  EXPECT_EQ(page(shown)->live_layer(), nullptr) << "the layer went with the view";
  EXPECT_FALSE(page(shown)->bound());

  const std::size_t made = web_view->created.size();
  // Several frames pass so that the layer, its surface and the view can follow one another. One
  // new view after them proves that the failed page did not retry.
  sim->request_session_state(SessionState::Focused);
  frames(3);
  ASSERT_EQ(web_view->created.size(), made + 1) << "only the bound page comes back";
  EXPECT_EQ(web_view->created.back().url, "https://shown.example/later");
  EXPECT_GT(web_view->created.back().id, bound_id) << "with a new id";
  EXPECT_EQ(shown->page_state(), "loading");
  EXPECT_EQ(binding->page_state(), "failure");

  EXPECT_TRUE(binding->browse("reload"));
  frames(2);
  ASSERT_EQ(web_view->created.size(), made + 2);
  EXPECT_EQ(web_view->created.back().url, "https://bind.example/");
  // The reload has made a view, but no ready has come from it, so there is no history to go back
  // in and the call is refused.
  EXPECT_FALSE(page(binding)->navigate("back", "")) << "back after a failure";
}

// The page was bound before the session ended, so it is due to come back. Hiding it in the
// meantime only delays that: the view is made after the window shows, at the address it had.
TEST_F(HeadsetWeb, AWindowHiddenWhenTheSessionBeginsWaitsUntilItShows) {
  ARPanel* w = painted("later", "https://later.example/");
  sim->request_session_state(SessionState::Idle);
  frames(1);
  EXPECT_EQ(patch("later", {{"hidden", true}})["ok"], true);
  const std::size_t made = web_view->created.size();
  sim->request_session_state(SessionState::Focused);
  frames(3);
  EXPECT_EQ(web_view->created.size(), made) << "hidden: the bind waits";
  EXPECT_EQ(patch("later", {{"hidden", false}})["ok"], true);
  frames(2);
  ASSERT_EQ(web_view->created.size(), made + 1);
  EXPECT_EQ(web_view->created.back().url, "https://later.example/");
  EXPECT_EQ(w->page_state(), "loading");
}

// This goes the whole way from the mouse through the camera's ray to the window and its producer,
// so it covers the mapping from the hit point to the page's pixel, which the direct pointer calls
// leave out.
TEST_F(HeadsetWeb, TheMousesPressOnThePageTapsItsHitPixelAndADragWheelsInsteadOfTapping) {
  ARPanel* w = painted("mouse");
  ASSERT_NE(w, nullptr);
  const std::string id = id_text();
  aim_mouse_ahead();
  auto* head = dynamic_cast<Camera*>(Viewport::of(f.tree().root())->scene_root()->find_child("Head"));
  ASSERT_NE(head, nullptr);
  InputState& input = *InputState::of(f.tree());
  // This runs the hit mapping backwards, from a page pixel to a screen position. The half aims at
  // the pixel's centre, and y is flipped because rows count downwards. On a page 800 pixels and
  // 0.8 m wide, column 300 gives 300.5 / 800, about 0.376, which is 0.0995 m left of the centre.
  const auto screen_of = [&](Vec2i pixel) {
    const Vec2 uv = (Vec2(pixel) + 0.5f) / Vec2(w->producer()->px());
    const Vec2 cs = w->content_size();
    const Vec3 local = w->content_center() + Vec3((uv.x - 0.5f) * cs.x, (0.5f - uv.y) * cs.y, 0.0f);
    return head->unproject_position(w->global_transform() * local);
  };
  // Hover calls depend on the timing of the frames, so they are left out. Each call also empties
  // the recorder, which is why the bare calls before a press serve as a reset.
  const auto taps = [&] {
    Calls out;
    for (const std::string& c : web_view->take_calls()) {
      if (c.rfind("hover ", 0) != 0) out.push_back(c);
    }
    return out;
  };
  input.move_mouse_to(screen_of({300, 200}));
  frames(2);
  taps();
  input.press_mouse_button(MouseButton::Left);
  frames(2);
  input.release_mouse_button(MouseButton::Left);
  frames(2);
  EXPECT_EQ(taps(), (Calls{"prepare_tap " + id + " raw", "editing " + id + " on", "tap " + id + " 300 200"}))
      << "the press focuses the window, which lets the page's fields take focus";

  input.move_mouse_to(screen_of({100, 100}));
  frames(2);
  taps();
  input.press_mouse_button(MouseButton::Left);
  frames(2);
  input.move_mouse_to(screen_of({100, 160}));
  frames(2);
  input.release_mouse_button(MouseButton::Left);
  frames(2);
  const Calls drag = taps();
  ASSERT_FALSE(drag.empty());
  EXPECT_EQ(drag.front(), "prepare_tap " + id + " raw");
  // The match is at the start of the call, so the prepare_tap sent at the press does not count as
  // a tap.
  EXPECT_TRUE(std::none_of(drag.begin(), drag.end(), [](const std::string& c) { return c.rfind("tap ", 0) == 0; }))
      << "a drag never taps";
  EXPECT_TRUE(std::any_of(drag.begin(), drag.end(), [&](const std::string& c) { return c.rfind("wheel " + id, 0) == 0; }))
      << "the drag reaches the page as wheel steps";
}

// Without a layer there is no surface, and without a surface no view is created. The window must
// not wait for ever, so the bind deadline ends it in a failure.
TEST_F(HeadsetWeb, ARuntimeWithoutQuadLayersGivesTheViewNoSurfaceAndTheBindTimesOut) {
  sim->set_quad_layers_offered(false);
  const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("flat", "https://flat.example/")}}}));
  ARPanel* w = nullptr;
  ASSERT_TRUE(f.spin_until([&] { return (w = find("flat")) != nullptr; }));
  ASSERT_NE(page(w), nullptr);
  frames(3);
  EXPECT_TRUE(web_view->created.empty()) << "no surface to paint into";
  EXPECT_EQ(page(w)->layer_count(), 0);
  // One long frame takes the clock 1 ms past the deadline the window itself reports, so the test
  // does not depend on the length of the timeout.
  frames(1, double(w->bind_deadline() - f.tree().now_ms()) + 1.0);
  ASSERT_TRUE(f.spin_until([&] { return !f.ack_of(seq).is_null(); }));
  // The put succeeds although the page failed, because the window is in the room. The failure
  // belongs to the page and shows in its state.
  EXPECT_EQ(f.ack_of(seq)["results"][0]["ok"], true);
  EXPECT_EQ(w->page_state(), "failure");
}

}  // namespace
}  // namespace orv::test
