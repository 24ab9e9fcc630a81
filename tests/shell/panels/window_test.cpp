// Windows put by the hub: sizes, the choice of backend, the open wait,
// visibility and minimizing, the token, the status card and Reload.
#include <gtest/gtest.h>

#include "engine/physics/collision_object.h"
#include "engine/render/render_backend.h"
#include "engine/scene/button.h"
#include "engine/scene/containers.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "engine/scene/view2d.h"
#include "engine/scene/viewport.h"
#include "shell/core/room_view.h"
#include "shell/panels/cef_web_producer.h"
#include "shell/panels/desktop_web.h"
#include "shell/panels/panel_handler.h"
#include "shell/panels/token.h"
#include "shell/panels/web_producer.h"
#include "shell/panels/window_drag.h"
#include "shell/panels/window_pointing.h"
#include "tests/shell/panels/window_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::Windows;

namespace {

// Compares the distance between the two points, so errors on both axes count together.
bool near2(Vec2 a, Vec2 b, float eps = 1e-5f) { return glm::length(a - b) <= eps; }

}  // namespace

// Follows one size through the layout: the record gives the window, the band is taken off to get
// the content, and the content gives the viewport. The patch at the end then sends a window
// already there down the same path.
TEST_F(Windows, SizesFollowTheRecordAndTheChrome) {
  // A native scene at its record's pixel size, fractions cut off.
  ARPanel* clock = put_window(with(native("clock"), "px", {800.7, 600.2}));
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->px(), Vec2i(800, 600));
  auto* view = dynamic_cast<ViewProducer*>(clock->producer());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->px(), Vec2i(800, 600));
  EXPECT_EQ(view->viewport()->size(), Vec2i(800, 600));
  EXPECT_EQ(clock->web_surface_size(), Vec2i(800, 600)) << "a given px is also the surface hint";

  struct Case {
    Vec2 size;
    float band;
    Vec2 content;
    Vec2i viewport;
  };
  // The band is the smaller of 0.04 m and 0.18 of the shorter side, and it comes off both ends.
  // For 1.0 x 0.5 m that leaves 0.92 x 0.42 m, and at 1600 pixels a metre 1472 x 672. Pixels are
  // rounded: 0.128 m is 204.8 and becomes 205.
  const Case cases[] = {
      {{1.0f, 0.5f}, 0.04f, {0.92f, 0.42f}, {1472, 672}},
      {{0.6f, 0.4f}, 0.04f, {0.52f, 0.32f}, {832, 512}},
      // A shorter side below 0.2222 m: the band is 0.18 of it.
      {{0.2f, 0.5f}, 0.036f, {0.128f, 0.428f}, {205, 685}},
      // Content never below 2 mm a side, nor a viewport below 2 pixels.
      {{0.0025f, 0.0021f}, 0.000378f, {0.002f, 0.002f}, {3, 3}},
  };
  // Gives the ids w0 to w3 in table order; w1, the 0.6 x 0.4 m window, is used again after the
  // loop.
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "w" + std::to_string(n++);
    ARPanel* w = put_window(web(id, "https://docs.example/", c.size.x, c.size.y));
    ASSERT_NE(w, nullptr) << id;
    EXPECT_NEAR(Frame::chrome_width(w->size_m()), c.band, 1e-6f) << id;
    EXPECT_TRUE(near2(w->content_size(), c.content)) << id;
    EXPECT_EQ(w->web_viewport_size(), c.viewport) << id;
    EXPECT_EQ(w->producer()->px(), c.viewport) << id << ": the preview draws at the viewport size";
    EXPECT_TRUE(near2(w->producer()->content_size(), c.content)) << id;
  }

  // The 0.6 x 0.4 m window's corners and close disc.
  ARPanel* w = window("w1");
  EXPECT_NEAR(Frame::radius(w->content_size()), 0.016f, 1e-6f);
  EXPECT_NEAR(Frame::close_radius(w->size_m()), 0.016f, 1e-6f);
  // The disc sits in the top right corner, its centre 67.2 mm in from both edges: 0.3 - 0.0672 and
  // 0.2 - 0.0672.
  EXPECT_TRUE(near2(Frame::close_center(w->size_m()), Vec2(0.2328f, 0.1328f)));

  // A resize by the hub re-lays the window out and commits the viewport,
  // without a visibility refresh (which would set the hit layers again).
  w->hit_area()->set_collision_layer(0);
  EXPECT_EQ(patch("w1", {{"size", {1.0, 0.5}}})["ok"], true);
  EXPECT_EQ(w->producer()->px(), Vec2i(1472, 672));
  auto* boxes = dynamic_cast<CollisionShape*>(w->hit_area()->shape_node(0));
  ASSERT_NE(boxes, nullptr);
  // The hit box stands out 34 mm on every side of the 1.0 x 0.5 m window, and the outer box 140
  // mm. Both must follow the resize, or presses near the edge would still be judged by the old
  // size.
  EXPECT_TRUE(is_equal_approx(boxes->shape().size, Vec3(1.068f, 0.568f, 0.002f), 1e-5f));
  auto* outer = dynamic_cast<CollisionShape*>(w->outer_area()->shape_node(0));
  EXPECT_TRUE(is_equal_approx(outer->shape().size, Vec3(1.28f, 0.78f, 0.002f), 1e-5f));
  // Still the zero set by hand before the patch. A visibility refresh would have put the layer
  // back, as the title patch below does.
  EXPECT_EQ(w->hit_area()->collision_layer(), 0u);
  EXPECT_EQ(patch("w1", {{"title", "Wide"}})["ok"], true);
  EXPECT_EQ(w->hit_area()->collision_layer(), ARPanel::THINGS_LAYER) << "a title refreshes visibility";
}

// The renderer draws no view above its longest side (16384 pixels without
// GL, as on common desktop drivers) nor above its pixel bound (4096 x 4096):
// a page that needs more is drawn with fewer pixels a metre, whole; a
// window past a tenth of them a side is refused, by a put or a patch, and
// nothing changes.
TEST_F(Windows, AWindowTheRendererCannotDrawIsRefusedAndOneItCanDrawsShrunkWhole) {
  // One row is one put. The pixels are compared when it is accepted, the message when it is
  // refused.
  struct Case {
    const char* what;
    Record thing;
    Vec2i drawn;          // the page's pixels when put
    const char* refused;  // "" when put
  };
  // Two limits act in turn, both keeping the page's shape. The 12 m window wants 19072 x 1472
  // pixels, shrinks to about 16384 x 1265 for the side and then to 14740 x 1138 for the total. The
  // 100 m one needs only the first step. A refusal starts where fewer than a tenth of the pixels
  // would be left: 16384 x 10 / 1600 = 102.4 m.
  const Case cases[] = {
      {"at 1600 a metre", web("a", "https://docs.example/", 1.0, 0.5), {1472, 672}, ""},
      // 16384 x 1472 at the side, then whole to the pixel bound.
      {"a page just at the side", web("b", "https://docs.example/", 10.32, 1.0), {13665, 1227}, ""},
      {"a page past it shrinks whole", web("c", "https://docs.example/", 12.0, 1.0), {14740, 1138}, ""},
      // 17472 x 11072 at 1600 a metre: 16384 x 10383 at the side, 5145 x
      // 3260 within the bound, where it took gigabytes.
      {"an 11 m window", web("k", "https://docs.example/", 11.0, 7.0), {5145, 3260}, ""},
      {"a native scene of many pixels", with(native("l"), "px", {16000, 16000}), {4096, 4096}, ""},
      {"a hundred metres", web("d", "https://docs.example/", 100.0, 1.0), {16384, 151}, ""},
      {"past a tenth of the pixels", web("e", "https://docs.example/", 103.0, 1.0), {},
       "window too large: 103 x 1 m; this renderer draws windows up to 102.4 m a side"},
      {"the crashing side", web("f", "https://docs.example/", 21000.0, 0.5), {},
       "window too large: 21000 x 0.5 m; this renderer draws windows up to 102.4 m a side"},
      {"near the float range", web("g", "https://docs.example/", 0.5, 3e38), {},
       "window too large: 0.5 x 3e+38 m; this renderer draws windows up to 102.4 m a side"},
      {"a native scene's pixels shrink whole", with(native("h"), "px", {20000, 1000}), {16384, 819}, ""},
      {"too many pixels", with(native("i"), "px", {200000, 10}), {},
       "window too large: 200000 x 10 px; this renderer draws windows up to 163840 px a side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = rec::get_string(c.thing, "id");
    const Record r = put(c.thing);
    if (std::string(c.refused).empty()) {
      ASSERT_EQ(r["ok"], true) << rec::dump(r);
      ASSERT_NE(window(id), nullptr);
      EXPECT_EQ(window(id)->producer()->px(), c.drawn);
    } else {
      // The whole answer is compared, so a refusal carries nothing besides the flag and the
      // message.
      EXPECT_EQ(r, (Record{{"ok", false}, {"msg", c.refused}}));
      EXPECT_EQ(scene->node_for(id), nullptr);
    }
  }
  // A patch to a size past the bound is refused and the window stays as it was.
  EXPECT_EQ(patch("a", {{"size", {0.5, 150.0}}}),
            (Record{{"ok", false}, {"msg", "window too large: 0.5 x 150 m; this renderer draws windows up to 102.4 m a side"}}));
  EXPECT_TRUE(near2(window("a")->size_m(), Vec2(1.0f, 0.5f)));
  EXPECT_EQ(window("a")->producer()->px(), Vec2i(1472, 672));
  EXPECT_EQ(patch("a", {{"size", {12.0, 1.0}}})["ok"], true);
  // The accepted patch gives the same pixels as the put of that size, so both ways in share one
  // calculation.
  EXPECT_EQ(window("a")->producer()->px(), Vec2i(14740, 1138));
  // The windows that were accepted; the refused ids have no node to ask.
  for (const char* id : {"a", "b", "c", "d", "h", "k", "l"}) {
    const Vec2i px = window(id)->producer()->px();
    EXPECT_LE(std::int64_t(px.x) * px.y, RenderBackend::kViewPixelBudget) << id;
  }

  // The bound follows the renderer's side.
  HubRead<HubThing> wide = HubThing::read(web("j", "https://docs.example/", 30.0, 1.0));
  ASSERT_TRUE(wide);
  // The renderer's side is passed in, so the rule is tried here without building a window. A side
  // of 4096 gives 4096 x 10 / 1600 = 25.6 m, and the same 30 m record is then refused.
  EXPECT_EQ(ARPanel::size_refusal(*wide.value, 16384), "");
  EXPECT_EQ(ARPanel::size_refusal(*wide.value, 4096),
            "window too large: 30 x 1 m; this renderer draws windows up to 25.6 m a side");
}

// The hub's windows are bounded in number: past the bound a put of a new
// window is refused naming it, while a put over a window already there, a
// patch, and a put once another is removed still go through.
TEST_F(Windows, TheHubsWindowsAreBoundedInNumber) {
  auto* handler = dynamic_cast<PanelHandler*>(scene->handler(ThingKind::Panel));
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->max_windows(), PanelHandler::DEFAULT_MAX_WINDOWS);
  // A small bound lets a handful of puts reach it.
  handler->set_max_windows(3);
  // The steps keep plain pointers into this string, so it must live as long as they do.
  const std::string full = "too many windows: the room shows at most 3 windows from the hub";
  struct Step {
    const char* what;
    Record op;
    const char* msg;  // "" for ok
  };
  // One continuous story: each step relies on the windows the earlier ones left, so the rows
  // cannot be reordered.
  const Step steps[] = {
      {"the first", Record{{"op", "put"}, {"thing", web("c1", "https://docs.example/")}}, ""},
      {"the second", Record{{"op", "put"}, {"thing", web("c2", "https://docs.example/")}}, ""},
      {"the third", Record{{"op", "put"}, {"thing", web("c3", "https://docs.example/")}}, ""},
      {"one more", Record{{"op", "put"}, {"thing", web("c4", "https://docs.example/")}}, full.c_str()},
      {"a put over one that is there", Record{{"op", "put"}, {"thing", web("c2", "https://other.example/")}}, ""},
      {"a patch", Record{{"op", "patch"}, {"id", "c3"}, {"set", {{"title", "Three"}}}}, ""},
      {"one removed", Record{{"op", "remove"}, {"id", "c1"}}, ""},
      {"makes room for another", Record{{"op", "put"}, {"thing", web("c4", "https://docs.example/")}}, ""},
      {"and no more", Record{{"op", "put"}, {"thing", web("c5", "https://docs.example/")}}, full.c_str()},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const Record r = f.run_ops(Record::array({s.op}), 0, kAnswerCap);
    ASSERT_TRUE(r.is_array() && r.size() == 1) << rec::dump(r);
    const Record& result = r[0];
    if (std::string(s.msg).empty()) {
      EXPECT_EQ(result["ok"], true) << rec::dump(r);
    } else {
      EXPECT_EQ(result, (Record{{"ok", false}, {"msg", s.msg}}));
    }
    frames(2, 16.0);
  }
  EXPECT_EQ(scene->node_for("c5"), nullptr);
  // c2, c3 and c4 remain: c1 was removed, and the refused put of c5 was not counted.
  EXPECT_EQ(handler->live_windows(), 3);
}

// The put is sent without waiting for its answer, because the answer hangs on a page that here
// never becomes ready. Only the clock passing the deadline may release it.
TEST_F(Windows, APageThatCannotBindByItsDeadlineStillAnswersAndShowsItsFailure) {
  auto* web_view = use_headset_web_view();
  ASSERT_NE(web_view, nullptr);
  const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("slow", "https://slow.example/")}}}));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 1; }));
  ARPanel* w = nullptr;
  // The window is looked up in the room's own tree while its put is still unanswered.
  room->content()->walk_descendants([&](Node* n) {
    if (auto* p = dynamic_cast<ARPanel*>(n); p && p->id() == "slow") w = p;
    return true;
  });
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->open_pending());
  EXPECT_GT(w->bind_deadline(), f.tree().now_ms()) << "the op's deadline";
  // The view never answers; the clock passes the deadline.
  frames(1, double(w->bind_deadline() - f.tree().now_ms()) + 1.0);
  // That one frame was as long as the time left plus 1 ms, so the clock is past the deadline and
  // the answer can come.
  ASSERT_TRUE(f.spin_until([&] { return !f.ack_of(seq).is_null(); }));
  // The put succeeded in making a window, so the answer is ok; the page's failure shows on the
  // window's card instead.
  EXPECT_EQ(f.ack_of(seq)["results"][0]["ok"], true);
  EXPECT_FALSE(w->open_pending());
  EXPECT_EQ(w->page_state(), "failure");
  ASSERT_NE(w->status_card(), nullptr);
  EXPECT_TRUE(w->status_card()->reload()->is_visible());
  EXPECT_EQ(window("slow"), w) << "the window stays";
}

// A dictation carries the number of the field it was meant for. The page passes it on only while
// that number is the plug-in's current one, so late words cannot land in a different field.
TEST_F(Windows, TheHeadsetsPageNumbersItsFieldsThroughThePluginAndDictatesOnlyIntoTheCurrentOne) {
  auto* web_view = use_headset_web_view();
  ASSERT_NE(web_view, nullptr);
  using Dictation = test::WebPanelStandIn::Dictation;
  f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("form", "https://form.example/")}}}));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 1; }));
  ARPanel* w = nullptr;
  room->content()->walk_descendants([&](Node* n) {
    if (auto* p = dynamic_cast<ARPanel*>(n); p && p->id() == "form") w = p;
    return true;
  });
  ASSERT_NE(w, nullptr);
  ARProducer* page = w->producer();
  ASSERT_NE(dynamic_cast<WebProducer*>(page), nullptr);
  EXPECT_TRUE(page->has_field_generation());
  web_view->field_generation = 4;
  // Zero stands for no field. The plug-in already has a 4 to give, but before the view is ready it
  // is not even asked, as the empty list of questions shows.
  EXPECT_EQ(page->get_field_generation(), 0) << "before the view is ready";
  EXPECT_FALSE(page->commit_dictation(4, "early"));
  EXPECT_TRUE(web_view->generation_asked.empty());

  // Ready and then painted: from here on the page has a live view to ask about.
  web_view->ready_last();
  web_view->page_last("painted", "https://form.example/");
  const std::int64_t id = web_view->created.back().id;
  EXPECT_EQ(page->get_field_generation(), 4);
  EXPECT_EQ(web_view->generation_asked.back(), id) << "the plug-in is asked about this window's view";
  EXPECT_TRUE(page->commit_dictation(4, "hello world"));
  EXPECT_EQ(web_view->dictations, (std::vector<Dictation>{{id, 4, "hello world"}}));

  web_view->field_generation = 5;  // another field took the focus
  // The words were meant for field 4 and the current one is 5, so they are dropped and not
  // redirected.
  EXPECT_FALSE(page->commit_dictation(4, "too late"));
  web_view->field_generation = 0;  // no field has it
  // Zero equals the plug-in's number here and is still refused, so a plain comparison of the two
  // would not be enough.
  EXPECT_FALSE(page->commit_dictation(0, "nowhere"));
  EXPECT_EQ(web_view->dictations.size(), 1u) << "nothing reaches a field that moved on";

  web_view->field_generation = 6;
  web_view->fail_last();
  EXPECT_EQ(page->get_field_generation(), 0) << "a view that stopped has no field";
  // The number matches the plug-in's again, yet the stopped view refuses it before anything is
  // sent.
  EXPECT_FALSE(page->commit_dictation(6, "gone"));
  EXPECT_EQ(web_view->dictations.size(), 1u);
}

// The content's type and address pick the producer: a web page gets the desktop preview, the blank
// address the start page, and a native scene a view with the scene's root inside.
TEST_F(Windows, TheBackendFollowsTheContentAndTheDesktopNeverWaits) {
  ARPanel* page = put_window(web("page", "https://docs.example/a"));
  ASSERT_NE(page, nullptr);
  EXPECT_NE(dynamic_cast<DesktopWeb*>(page->producer()), nullptr);
  EXPECT_FALSE(page->open_pending());
  EXPECT_EQ(page->web_url(), "https://docs.example/a");
  EXPECT_EQ(page->history(), (std::vector<std::string>{"https://docs.example/a"}));
  // The chrome wears the preview's quad and shows its view.
  EXPECT_EQ(page->frame()->piece(), page->producer()->display_quad());
  EXPECT_EQ(page->frame()->chrome_material()->get_parameter("has_content"), ShaderValue(true));

  ARPanel* start = put_window(web("start", ARPanel::BLANK_URL));
  ASSERT_NE(start, nullptr);
  auto* start_page = dynamic_cast<ViewProducer*>(start->producer());
  ASSERT_TRUE(start_page && start_page->search());
  EXPECT_TRUE(start->history().empty()) << "the start page adds no history";

  ARPanel* clock = put_window(native("clock"));
  ASSERT_NE(clock, nullptr);
  // From the window down to its scene: the producer is a view, and the view holds the root that
  // the registered factory made.
  auto* face = dynamic_cast<test::ClockFace*>(dynamic_cast<ViewProducer*>(clock->producer())->scene_root());
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->text->text(), "09:41") << "props set the scene root's properties";
  EXPECT_EQ(clock->frame()->strip_cells().size(), 2u);

  // Unknown scenes and content types are refused at the handler.
  Record unknown = native("ghost");
  unknown["content"]["scene"] = "ui/none.scene";
  EXPECT_EQ(put(unknown)["msg"], "unsupported content or shape");
  Record video = web("video", "https://docs.example/");
  video["content"]["type"] = "video";
  EXPECT_EQ(put(video)["msg"], "unsupported content or shape");
  // A prop the scene's root lacks changes nothing and fails nothing.
  Record odd = native("odd");
  // Replaces all the props of the record, so the usual time is gone as well. Neither the unknown
  // colour nor a number given for the time changes the face, which stays at its built-in 12:00.
  odd["content"]["props"] = {{"colour", "red"}, {"time", 7}};
  ARPanel* odd_clock = put_window(odd);
  ASSERT_NE(odd_clock, nullptr);
  EXPECT_EQ(dynamic_cast<test::ClockFace*>(dynamic_cast<ViewProducer*>(odd_clock->producer())->scene_root())
                ->text->text(),
            "12:00");
}

// Runs every way of starting the shell through the same put and looks only at which producer the
// window got.
TEST_F(Windows, TheOffscreenBrowserServesAWebWindowOnlyWithADisplayUnlessAskedForWithoutOne) {
  // Without the browser program the rows that expect it could not hold, so the test stops here.
  ASSERT_TRUE(CefWebProducer::is_available()) << "the browser program is installed";
  struct Case {
    const char* id;
    bool headless;
    bool xr_view;
    std::vector<std::string> args;
    bool browser;
  };
  // With a display, either flag or an XR view is enough to choose the browser. Headless, the same
  // three are ignored and only the flag made for that case brings it in.
  const std::vector<Case> cases = {
      {"desktop", false, false, {}, false},
      {"desktop-cef-web", false, false, {"--cef-web"}, true},
      {"desktop-pcvr", false, false, {"--pcvr"}, true},
      {"desktop-xr-view", false, true, {}, true},
      {"headless-cef-web", true, false, {"--cef-web"}, false},
      {"headless-pcvr", true, false, {"--pcvr"}, false},
      {"headless-xr-view", true, true, {}, false},
      {"headless-asked", true, false, {"--cef-web-headless"}, true},
  };
  Viewport* main = Viewport::of(f.tree().root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The three settings are in place before the put, since the producer is chosen when the window
    // is made.
    f.tree().os().set_headless(c.headless);
    f.tree().os().set_user_args(c.args);
    main->set_use_xr(c.xr_view);
    // Hidden, so that no browser starts for it.
    ARPanel* w = put_window(with(web(c.id, "https://docs.example/"), "hidden", true));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(dynamic_cast<CefWebProducer*>(w->producer()) != nullptr, c.browser);
    if (!c.browser) { EXPECT_NE(dynamic_cast<DesktopWeb*>(w->producer()), nullptr); }
  }
  main->set_use_xr(false);
  f.tree().os().set_headless(false);
}

// A window that is not shown opens no page, so its put has nothing to wait for. The page is
// created by the patch that first shows it.
TEST_F(Windows, AHiddenOrMinimizedPutIsAnsweredWithoutAWaitAndOpensWhenShown) {
  auto* web_view = use_headset_web_view();
  ASSERT_NE(web_view, nullptr);
  for (const char* field : {"hidden", "minimized"}) {
    const std::string id = std::string("quiet-") + field;
    const Record r = put(with(web(id, "https://news.example/"), field, true));
    EXPECT_EQ(r["ok"], true) << field << ": answered although the view never bound";
    ARPanel* w = window(id);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->open_pending());
    EXPECT_TRUE(web_view->created.empty()) << field;
    // Off its layer, an unseen window cannot be hit by a pointer.
    EXPECT_EQ(w->hit_area()->collision_layer(), 0u) << field;
    EXPECT_EQ(patch(id, {{field, false}})["ok"], true);
    frames(2);  // the layer's surface comes at the runtime's next poll
    ASSERT_EQ(web_view->created.size(), 1u) << field << ": the page opens when first shown";
    EXPECT_EQ(web_view->created[0].url, "https://news.example/");
    EXPECT_EQ(w->page_state(), "loading");
    // The next pass expects an empty list after its own quiet put.
    web_view->created.clear();
  }
}

// Brings every highlight up to full first, so that the zeros after minimizing prove a reset and
// not a light that was never on.
TEST_F(Windows, MinimizingLeavesALetteredTokenAndDropsEveryHighlight) {
  ARPanel* w = put_window(with(web("notes", "https://notes.example/"), "title", "  orbit notes"));
  ASSERT_NE(w, nullptr);
  Frame* frame = w->frame();
  // The wearer aims at the frame's top band: the light and the controls come up.
  const Vec2 band(0.1f, w->size_m().y * 0.5f - 0.01f);
  frame->accent(band, 1.0f, Vec2i(0, 1), true, false);
  frame->accent(band, 1.0f, Vec2i(0, 1), true, false, false, "reload");
  // Enough frames for the fades to reach exactly 1, which the asserts below need as their starting
  // point.
  frames(30);
  ASSERT_EQ(frame->controls_alpha(), 1.0f);
  ASSERT_EQ(frame->light_alpha(), 1.0f);
  ASSERT_TRUE(frame->strip()->is_visible());
  EXPECT_EQ(frame->strip_area()->collision_layer(), ARPanel::THINGS_LAYER);
  EXPECT_EQ(frame->chrome_material()->next_pass().get(), frame->glow_material());

  EXPECT_EQ(patch("notes", {{"minimized", true}})["ok"], true);
  // At once, without a fade.
  EXPECT_EQ(frame->light_alpha(), 0.0f);
  EXPECT_EQ(frame->controls_alpha(), 0.0f);
  EXPECT_EQ(frame->grab_blend(), 0.0f);
  EXPECT_EQ(frame->corner_blend(), 0.0f);
  EXPECT_EQ(frame->strip_focus(), 0.0f);
  EXPECT_EQ(frame->strip_material()->get_parameter("fade"), ShaderValue(0.0f));
  EXPECT_FALSE(frame->strip()->is_visible());
  EXPECT_FALSE(frame->piece()->is_visible());
  EXPECT_EQ(frame->chrome_material()->next_pass(), nullptr) << "the glow pass goes with the light";
  EXPECT_EQ(w->hit_area()->collision_layer(), 0u);
  // Made or shown by the minimize patch; it stands in for the frame and has a hit area of its own.
  Token* token = w->token();
  ASSERT_NE(token, nullptr);
  EXPECT_TRUE(token->is_visible());
  // The spaces in front of the title are skipped and the first letter is made a capital.
  EXPECT_EQ(token->letter(), "O");
  frames(1);
  EXPECT_EQ(frame->strip_area()->collision_layer(), 0u) << "the strip's area leaves its layer at the frame's end";
  EXPECT_EQ(token->hit_area()->collision_layer(), ARPanel::THINGS_LAYER);
  // The token's area carries the window's id, so a hit on the orb can be traced back to the
  // window.
  EXPECT_EQ(token->hit_area()->get_meta("thing_id"), "notes");

  // The orb's ray line: within its radius from in front, never from behind.
  const Vec3 centre = token->global_position();
  const Vec3 from = centre + Vec3(0.0f, 0.0f, 1.0f);
  struct Ray {
    Vec3 origin, direction;
    bool hits;
  };
  // The orb's radius lies between 24 and 26 mm. The last ray is off by 17 mm on both axes, 0.017 x
  // √2 = 0.0240, and still hits; its direction has length 2, so callers need not pass a unit
  // vector. The third starts in front and points away.
  const Ray rays[] = {
      {from + Vec3(0.024f, 0.0f, 0.0f), Vec3(0, 0, -1), true},
      {from + Vec3(0.0f, 0.026f, 0.0f), Vec3(0, 0, -1), false},
      {from, Vec3(0, 0, 1), false},
      {from + Vec3(0.017f, 0.017f, 0.0f), Vec3(0, 0, -2), true},
  };
  for (const Ray& r : rays) EXPECT_EQ(token->hit(AimRay::of(r.origin, r.direction)), r.hits) << r.origin.x;

  // Hiding a minimized window hides the token and takes its area off the layer.
  EXPECT_EQ(patch("notes", {{"hidden", true}})["ok"], true);
  frames(1);
  EXPECT_FALSE(token->is_visible());
  EXPECT_EQ(token->hit_area()->collision_layer(), 0u);

  // Restored, the page shows again without its controls until the pointer returns.
  EXPECT_EQ(patch("notes", {{"hidden", false}, {"minimized", false}})["ok"], true);
  frames(1);
  EXPECT_TRUE(frame->piece()->is_visible());
  EXPECT_FALSE(frame->strip()->is_visible());
  EXPECT_EQ(frame->controls_alpha(), 0.0f);
  EXPECT_FALSE(token->is_visible());
  // The window can be hit again as soon as it shows, although its controls stay down.
  EXPECT_EQ(w->hit_area()->collision_layer(), ARPanel::THINGS_LAYER);
}

TEST_F(Windows, TheTokenLettersItsTitleOrElseItsId) {
  struct Case {
    std::string title;
    std::string letter;
  };
  // Leading spaces and tabs are skipped. The capital is made from the whole character and not from
  // one byte, so é becomes É, and a digit stays as it is. A title of nothing but spaces gives no
  // letter at all.
  const Case cases[] = {{"  orbit", "O"}, {"\tzed", "Z"}, {"écran", "É"}, {"", "K"}, {"   ", ""}, {"7 days", "7"}};
  ARPanel* w = put_window(with(web("k-window", "https://notes.example/"), "minimized", true));
  ASSERT_NE(w, nullptr);
  for (const Case& c : cases) {
    // The window stays minimized throughout, so the token has to take the new letter from a patch
    // alone.
    EXPECT_EQ(patch("k-window", {{"title", c.title}})["ok"], true);
    ASSERT_NE(w->token(), nullptr);
    EXPECT_EQ(w->token()->letter(), c.letter) << '"' << c.title << '"';
  }
}

// Follows a page from its failed open to the card, through presses on the card, to a second open
// that succeeds and takes the card away.
TEST_F(Windows, AFailedPageShowsItsCardAndReloadOpensItAgain) {
  auto* web_view = use_headset_web_view();
  ASSERT_NE(web_view, nullptr);
  const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("news", "https://news.example/today")}}}));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 1; }));
  web_view->fail_last();
  ASSERT_TRUE(f.spin_until([&] { return !f.ack_of(seq).is_null(); }));
  EXPECT_EQ(f.ack_of(seq)["results"][0]["ok"], true) << "a page that cannot bind still answers";
  ARPanel* w = window("news");
  ASSERT_NE(w, nullptr);
  ViewProducer* card = w->status_card();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(w->page_state(), "failure");
  EXPECT_EQ(card->status_title()->text(), "news.example") << "a window titled by its id shows the host";
  EXPECT_EQ(card->status_message()->text(), "Can't reach news.example");
  ASSERT_TRUE(card->reload()->is_visible());
  EXPECT_EQ(w->frame()->piece(), card->display_quad()) << "the card is what the chrome shows";

  // The card drew once; nothing new is drawn while nothing changes.
  frames(1);
  // The viewport is due only when something asked for a new picture. This is the resting state
  // that the next checks compare against.
  EXPECT_FALSE(card->viewport()->is_due());
  w->set_web_page_state("failure", "https://news.example/today");
  EXPECT_FALSE(card->viewport()->is_due()) << "an unchanged status asks for no frame";
  w->set_web_page_state("loading", "https://news.example/today");
  EXPECT_TRUE(card->viewport()->is_due());
  EXPECT_FALSE(card->reload()->is_visible()) << "loading never offers Reload";
  EXPECT_EQ(card->status_message()->text(), "Loading\u2026");
  // Back to failure, so that Reload is there again for the presses.
  w->set_web_page_state("failure", "https://news.example/today");

  // Presses on the card: only a press that starts and ends on Reload reloads.
  const Rect2 reload = card->reload()->global_rect();
  const Vec2i on(reload.center());
  // Level with Reload but 20 pixels left of its edge, so still on the card.
  const Vec2i off(int(reload.position.x) - 20, int(reload.center().y));
  struct Press {
    const char* name;
    Vec2i down, up;
    bool moved;
    // The total number of views made so far. It starts at 1 with the view that failed, so only the
    // last row adds one.
    std::size_t created_after;
  };
  const Press presses[] = {
      {"started off Reload", off, on, false, 1},
      {"moved past the slop", on, on, true, 1},
      {"on Reload", on, on, false, 2},
  };
  for (const Press& p : presses) {
    // Fetched anew for each press and not carried over from the one before.
    card = w->status_card();
    ASSERT_NE(card, nullptr) << p.name;
    card->pointer(p.down, "down");
    if (p.moved) card->pointer(p.up, "move");
    card->pointer(p.up, "up");
    frames(2);  // Reload runs at the frame's end; the new layer's surface comes at the next poll
    EXPECT_EQ(web_view->created.size(), p.created_after) << p.name;
  }
  // The first entry is the view that failed, the second the one Reload asked for.
  EXPECT_EQ(web_view->created[1].url, "https://news.example/today") << "Reload opens the same page";
  EXPECT_EQ(w->page_state(), "loading");
  web_view->ready_last();
  web_view->page_last("painted", "https://news.example/today");
  EXPECT_EQ(w->status_card(), nullptr);
  EXPECT_EQ(w->page_state(), "");
  EXPECT_EQ(w->frame()->piece(), w->frame()->fallback()) << "the headset's page shows through the chrome's own quad";
}

// Some failures offer no second try. The hidden button keeps its place on the card, so the test
// presses exactly there to show that being hidden also means being dead.
TEST_F(Windows, AFailureCardWithoutRetryHasNoReload) {
  ARPanel* w = put_window(web("plain", "https://docs.example/"));
  ASSERT_NE(w, nullptr);
  // The last argument says whether a retry is offered.
  w->set_web_page_state("failure", "https://docs.example/", false);
  ViewProducer* card = w->status_card();
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->reload()->is_visible());
  const Vec2i at(card->reload()->global_rect().center());
  card->pointer(at, "down");
  card->pointer(at, "up");
  frames(1);
  // Nothing was opened again, so the history still has its single entry.
  EXPECT_EQ(w->history().size(), 1u);
  EXPECT_EQ(w->status_card(), card) << "an up on its place does nothing";
  // The card's lines follow the page height.
  for (const double height : {0.3, 0.9}) {
    EXPECT_EQ(patch("plain", {{"size", {0.8, height}}})["ok"], true);
    const float h = float(w->web_viewport_size().y);
    EXPECT_EQ(card->px(), w->web_viewport_size());
    // Sizes are a share of the page's height in pixels, rounded and held within bounds. A 0.3 m
    // window has 0.22 m of content, 352 pixels, which gives a title of 40, a message of 26 and a
    // gap of 15. At 0.9 m there are 1312 pixels, and all three stop at their upper bounds: 66, 42
    // and 25.
    EXPECT_EQ(card->status_title()->font_size(), std::clamp(int(std::lround(0.115f * h)), 18, 66)) << height;
    EXPECT_EQ(card->status_message()->font_size(), std::clamp(int(std::lround(0.074f * h)), 16, 42)) << height;
    EXPECT_EQ(card->reload()->font_size(), card->status_message()->font_size());
    EXPECT_EQ(card->stack()->separation(), float(std::clamp(int(std::lround(0.042f * h)), 8, 25))) << height;
  }
  // "painted" takes the card away and shows the page again.
  w->set_web_page_state("painted", "https://docs.example/");
  EXPECT_EQ(w->status_card(), nullptr);
  // The frame goes back to the producer's quad, which the card had displaced.
  EXPECT_EQ(w->frame()->piece(), w->producer()->display_quad());
  EXPECT_TRUE(w->producer()->display_quad()->is_visible());
}

// The heading is the window's title, unless that is its id or the plain word Browser, which say
// nothing about the page; then the host takes its place. The message names the host whatever the
// title is.
TEST_F(Windows, TheStatusCardNamesTheHostABrowserWouldShow) {
  ARPanel* w = put_window(web("site", "https://docs.example/"));
  ASSERT_NE(w, nullptr);
  struct Case {
    std::string title;
    std::string url;
    std::string card_title;
    std::string message;
  };
  // The host is what is left once user name, port, path, query and fragment are cut away. An IPv6
  // host keeps its square brackets, so the colons inside it are not taken for a port.
  const Case cases[] = {
      {"site", "https://me:secret@[::1]:8443/admin", "[::1]", "Can't reach [::1]"},
      {"site", "https://10.0.0.7:8443/x?y#z", "10.0.0.7", "Can't reach 10.0.0.7"},
      {"site", "", "site", "Can't reach site"},
      {"Browser", "https://news.example:443/", "news.example", "Can't reach news.example"},
      {"Docs", "https://docs.example/a", "Docs", "Can't reach docs.example"},
      {"", "https://user@host.example/", "host.example", "Can't reach host.example"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(patch("site", {{"title", c.title}})["ok"], true);
    // The state stays the same from case to case and only the address differs, so the card has to
    // rewrite its lines for a new address too.
    w->set_web_page_state("failure", c.url);
    ASSERT_NE(w->status_card(), nullptr) << c.url;
    EXPECT_EQ(w->status_card()->status_title()->text(), c.card_title) << c.url;
    EXPECT_EQ(w->status_card()->status_message()->text(), c.message) << c.url;
  }
}

// A drag remembers where it began. Whatever cuts it short, here a patch and then the loss of the
// room, must first put the window back there.
TEST_F(Windows, ADragCancelledByAPatchPutsTheWindowBackFirst) {
  ARPanel* w = put_window(web("held", "https://docs.example/"));
  ASSERT_NE(w, nullptr);
  const Transform3D start = w->transform();
  w->begin_grab("move", Hand::Right);
  EXPECT_TRUE(w->is_processing());
  // Stands in for the hand's movement, so that there is a place to come back from.
  w->set_position(Vec3(0.4f, 1.2f, -1.3f));  // the drag moved it
  // The patch does not mention the pose, and it ends the drag all the same; the title is still
  // applied.
  EXPECT_EQ(patch("held", {{"title", "Held"}})["ok"], true);
  EXPECT_FALSE(w->grab_in_progress());
  EXPECT_TRUE(is_equal_approx(w->transform().origin, start.origin));
  EXPECT_EQ(w->title(), "Held");
  frames(1);
  EXPECT_FALSE(w->is_processing()) << "an idle window runs no per-frame work";

  // Losing the room ends a drag of a room window at the next frame.
  w->begin_grab("resize", Hand::Left);
  w->set_position(Vec3(0.0f, 0.5f, -2.0f));
  // The drag is not ended by this call itself but by the window's own work in the following frame.
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  frames(1);
  EXPECT_FALSE(w->grab_in_progress());
  EXPECT_TRUE(is_equal_approx(w->transform().origin, start.origin));
}

// Opens the address field and closes it in two ways, by the back step and by losing the focus. The
// start page's label and the frame's address must follow each change.
TEST_F(Windows, FocusEndsAddressEditingAndTheBackStepDismissesIt) {
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL));
  ASSERT_NE(w, nullptr);
  auto* start = dynamic_cast<ViewProducer*>(w->producer());
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(w->dismiss_shell_keyboard()) << "nothing to dismiss";

  // The hub's "focus" op focuses the window and opens its address field.
  Record r = f.run_ops(Record::array({Record{{"op", "focus"}, {"id", "start"}}}));
  EXPECT_EQ(r[0]["ok"], true);
  EXPECT_TRUE(w->focused());
  EXPECT_TRUE(w->editing_address());
  // The bar at the end is the caret, shown only while the field is being edited.
  EXPECT_EQ(start->search_label()->text(), std::string(ViewProducer::SEARCH_PLACEHOLDER) + "|");
  EXPECT_EQ(w->frame()->address(), "");
  frames(20);
  EXPECT_EQ(w->frame()->controls_alpha(), 1.0f) << "the controls stay up while the address is edited";

  EXPECT_TRUE(scene->back_shell_tool()) << "the back step ends the editing";
  EXPECT_FALSE(w->editing_address());
  EXPECT_TRUE(w->keyboard_dismissed());
  EXPECT_EQ(start->search_label()->text(), ViewProducer::SEARCH_PLACEHOLDER);

  // Losing the focus ends editing too.
  w->focus_start_address();
  // Asserted, so that the check after the focus is lost cannot pass on a field that never opened.
  ASSERT_TRUE(w->editing_address());
  scene->focus_panel("");
  EXPECT_FALSE(w->focused());
  EXPECT_FALSE(w->editing_address());
  // A page that is not the start page has no address field to open.
  ARPanel* page = put_window(web("page", "https://docs.example/"));
  page->focus_start_address();
  EXPECT_FALSE(page->editing_address());
}

// The first half swaps the start page's producer for a web page. The second half walks the history
// that the window keeps for its desktop preview.
TEST_F(Windows, APageOpenedFromTheStartPageReplacesItAndReportsItsSite) {
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL));
  ASSERT_NE(w, nullptr);
  // Older events are dropped, so the app event found below can only come from the load.
  f.hub().clear_records();
  EXPECT_TRUE(w->browse("back")) << "the start page takes every action but load and does nothing";
  EXPECT_EQ(w->web_url(), ARPanel::BLANK_URL);
  // A plain http address is refused and the start page stays, so the https load that follows still
  // begins from it.
  EXPECT_FALSE(w->browse("load", "http://docs.example/"));
  ASSERT_TRUE(w->browse("load", "https://docs.example/guide"));
  EXPECT_NE(dynamic_cast<DesktopWeb*>(w->producer()), nullptr);
  EXPECT_EQ(w->web_url(), "https://docs.example/guide");
  EXPECT_EQ(w->frame()->address(), "https://docs.example/guide");
  ASSERT_TRUE(f.spin_until([&] { return !f.events_of("app").empty(); }));
  // Only scheme and host are reported; the path /guide stays out of the event.
  EXPECT_EQ(f.events_of("app").back()["data"],
            (Record{{"id", "start"}, {"origin", "https://docs.example"}}));

  // The desktop preview keeps the window's own history.
  auto* preview = dynamic_cast<DesktopWeb*>(w->producer());
  EXPECT_TRUE(w->browse("load", "https://docs.example/next"));
  EXPECT_TRUE(w->browse("back"));
  EXPECT_EQ(w->web_url(), "https://docs.example/guide");
  // The preview's third line prints the address, so this checks the picture and not just the
  // stored value.
  EXPECT_EQ(dynamic_cast<Label*>(preview->stack()->child(2))->text(), "https://docs.example/guide");
  EXPECT_TRUE(w->browse("back")) << "at the first entry";
  // The guide is entry 0 because the start page never entered the history, so going back cannot
  // return to it.
  EXPECT_EQ(w->history_index(), 0);
  EXPECT_TRUE(w->browse("forward"));
  EXPECT_EQ(w->web_url(), "https://docs.example/next");
  // On a page an unknown action is refused, whereas the start page took every action except load.
  EXPECT_FALSE(w->browse("stop"));
}

// The producer changes while the mouse button is still down. The press belonged to the old page,
// so the new one must see neither its travel nor its release.
TEST_F(Windows, APageOpenedFromTheStartPageDropsThePressHeldOnIt) {
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL));
  ASSERT_NE(w, nullptr);
  aim_mouse_ahead();
  InputState& input = *InputState::of(f.tree());
  input.press_mouse_button(MouseButton::Left);
  frames(2);
  ASSERT_TRUE(w->pointing().touching()) << "a press on the start page, off its field";
  // Sent as the hub's own op, so the page changes under the held button and not through it.
  const Record r = f.run_ops(Record::array(
      {Record{{"op", "browse"}, {"id", "start"}, {"action", "load"}, {"url", "https://docs.example/"}}}));
  ASSERT_EQ(r[0]["ok"], true) << rec::dump(r);
  auto* page = dynamic_cast<DesktopWeb*>(w->producer());
  ASSERT_NE(page, nullptr);
  // Already cleared by the change itself, before the next frame has run.
  EXPECT_FALSE(w->pointing().touching());
  EXPECT_FALSE(w->drag().grab_hand());
  // The held button travels well past the slop and lets go over the new
  // page: none of it reaches the page.
  aim_mouse_ahead(Vec2(0.0f, 80.0f));
  EXPECT_FALSE(page->dragging());
  input.release_mouse_button(MouseButton::Left);
  frames(2);
  EXPECT_FALSE(page->dragging());
  EXPECT_FALSE(w->pointing().touching());
}

// The failed open must leave the wearer where they were: start page, focus and field open, with
// the address ready to be sent again.
TEST_F(Windows, AStartPageOpenThatFailsBringsTheStartPageBackWithTheTypedAddress) {
  Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");  // for the toast
  frames(1);
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL));
  ASSERT_NE(w, nullptr);
  scene->focus_panel("start");
  // An Android build without its web view cannot open pages.
  f.tree().os().set_feature("android", true);
  EXPECT_FALSE(w->browse("load", "https://docs.example/"));
  EXPECT_EQ(w->web_url(), ARPanel::BLANK_URL);
  EXPECT_TRUE(w->open_error().empty());
  EXPECT_TRUE(w->editing_address());
  // The address that failed is back in the field as if just typed, so it need not be entered a
  // second time.
  EXPECT_EQ(w->address(), "https://docs.example/");
  auto* start = dynamic_cast<ViewProducer*>(w->producer());
  ASSERT_TRUE(start && start->search());
  EXPECT_EQ(start->search_label()->text(), "https://docs.example/|");
  // The failure is told by the toast alone, as a card would cover the start page.
  EXPECT_EQ(w->status_card(), nullptr);
  ASSERT_NE(scene->current_toast(), nullptr);
  EXPECT_EQ(scene->current_toast()->text(), "Android WebView or OpenXR unavailable. Try again.");
}

TEST_F(Windows, TheHeadsetsMouseWheelScrollsTheRoomWindowUnderThePointer) {
  auto* web_view = use_headset_web_view();
  ASSERT_NE(web_view, nullptr);
  // Bound, so the page shows without a status card and can take the wheel.
  ASSERT_NE(put_bound_window(*web_view, web("news", "https://news.example/")), nullptr);
  InputState* input = InputState::of(f.tree());

  struct Case {
    const char* name;
    bool android;
    Vec2 mouse;
    MouseButton wheel;
    float factor;
    std::vector<int> scrolls;
  };
  // One notch is 150 down the page, and the factor multiplies it: two notches up give -300. With
  // the pointer off the window, or without the android feature, nothing is sent.
  const Case cases[] = {
      {"wheel down over the page", true, Vec2(0.0f), MouseButton::WheelDown, 1.0f, {150}},
      {"wheel up by two notches", true, Vec2(0.0f), MouseButton::WheelUp, 2.0f, {-300}},
      {"off the window", true, Vec2(0.0f, -300.0f), MouseButton::WheelDown, 1.0f, {}},
      {"a desktop build", false, Vec2(0.0f), MouseButton::WheelDown, 1.0f, {}},
  };
  for (const Case& c : cases) {
    f.tree().os().set_feature("android", c.android);
    aim_mouse_ahead(c.mouse);
    // Emptied for each case, so the list holds what this one turn of the wheel sent.
    web_view->scrolls.clear();
    input->scroll(c.wheel, c.factor);
    EXPECT_EQ(web_view->scrolls, c.scrolls) << c.name;
  }
  // No scrolling under a status card.
  f.tree().os().set_feature("android", true);
  aim_mouse_ahead();
  // A loading state puts the card over the page while the view itself stays bound, so only the
  // card can be what stops the wheel.
  web_view->page_last("loading", "https://news.example/b");
  web_view->scrolls.clear();
  input->scroll(MouseButton::WheelDown, 1.0f);
  EXPECT_TRUE(web_view->scrolls.empty());
}

// The same class serves two kinds of window. A room window hangs under the room's frame and knows
// its surfaces, while a session window hangs under the session's own node, on its own layer and
// with no surfaces.
TEST_F(Windows, RoomWindowsLiveInTheRoomAndSessionWindowsInTheirParent) {
  ARPanel* page = put_window(web("page", "https://docs.example/"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->space(), &RoomView::of(&f.tree())->frame_node());
  EXPECT_TRUE(page->can_interact());
  EXPECT_EQ(page->surfaces().size(), RoomView::of(&f.tree())->surfaces().size());
  EXPECT_EQ(page->hit_layer(), ARPanel::THINGS_LAYER);

  Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
  frames(1);
  ASSERT_TRUE(scene->open_session_window("Notes", ARPanel::BLANK_URL));
  // Session windows get their ids from the shell, this being the first one opened.
  ARPanel* notes = scene->session_panel("shell:session/1");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->space(), scene->session_windows());
  EXPECT_TRUE(notes->surfaces().empty());
  EXPECT_EQ(notes->hit_layer(), ARPanel::SESSION_UI_LAYER);
  EXPECT_EQ(notes->frame()->strip_area()->get_meta("thing_id"), "shell:session/1");
  // Turning the mapping off takes the room away from both windows, and only the one that stands in
  // it stops taking input.
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  EXPECT_FALSE(page->can_interact()) << "room windows wait for a locked room";
  EXPECT_TRUE(notes->can_interact());
}
