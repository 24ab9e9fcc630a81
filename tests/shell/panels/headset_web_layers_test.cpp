// The layers the headset's web pages are composited on, against the
// simulated runtime: where a layer stands and when it shows, the order of
// all web layers by their distance from the head, surface growth through a
// staged layer, the punch hole and the dimming while the room is lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_quad_layer.h"
#include "shell/core/hub_thing.h"
#include "shell/core/room_view.h"
#include "shell/xr/perf_readout.h"
#include "tests/shell/panels/headset_web_fixture.h"

namespace orv::test {
namespace {

using shell::ARPanel;
using shell::RoomState;
using shell::WebProducer;

// Poses pass through several transforms before they are compared, so equality is taken within 1e-4
// and not exactly. The 2D variant below measures the length of the difference, so its tolerance
// holds for both axes together.
bool near3(const Vec3& a, const Vec3& b, float eps = 1e-4f) { return is_equal_approx(a, b, eps); }
bool near2(Vec2 a, Vec2 b, float eps = 1e-4f) { return glm::length(a - b) <= eps; }

// The tests move windows, the head or the page's state, step frames, and then read two things that
// must agree: the sort order on each producer's layer and the list the simulated runtime took in
// its last frame. A window's live layer gets -1, -3, -5 and so on from the nearest outwards. The
// gap of two leaves a free order directly behind each live layer for its staged one.
class HeadsetWebLayers : public HeadsetWeb {
 protected:
  // A head camera that stands where the wearer is, current in the main view.
  Camera* head(const Vec3& at) {
    // The camera is made and set current on the first call only; later calls move the same node. A
    // test can therefore call this repeatedly to walk the wearer about. The scene root owns the
    // camera and the member only points at it.
    if (!camera_) {
      camera_ = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
      camera_->make_current();
    }
    camera_->set_position(at);
    return camera_;
  }
  // The list is what the runtime received in the last stepped frame, sorted from the farthest
  // layer to the nearest. A change to a window shows here only after another frame has run.
  const std::vector<SimulatedLayers::Submitted>& composited() { return sim->quad_layers().last_frame(); }

 private:
  Camera* camera_ = nullptr;
};

// A window that keeps its page while it is out of the scene and comes back
// with it (the shell's own windows end their page when they leave).
class KeptWindow : public ARPanel {
 protected:
  // With the base class's exit step left out, the producer, its view and its live layer outlast
  // remove_child, which the growth test needs in order to resize a bound page outside the scene.
  void _exit_tree() override {}
};

// The window is taken out, given a fresh producer and opened there, and then put back. The layer
// must be made exactly once, at the end of the frame of entry, and only then can the view be
// created, because it needs the layer's surface.
TEST_F(HeadsetWebLayers, ALayerAskedForOutsideTheSceneWaitsForTheWindowToEnterAndTakesItsPlaceInTheOrder) {
  head(Vec3(0.0f, 1.6f, 0.0f));
  ARPanel* near = painted_thing(at(web("near", "https://a.example/"), 0.0f, 1.6f, -1.0f));
  ARPanel* w = painted_thing(at(web("far", "https://b.example/"), 0.0f, 1.6f, -3.0f));
  ASSERT_TRUE(near && w);
  frames(1);
  // Out of the room its page ends; a new one given to it there binds at once.
  Node* room_node = w->parent();
  std::unique_ptr<Node> out = room_node->remove_child(w);
  // This frame passes before the counts are taken, so they are a baseline for the new producer
  // alone. The checks below then expect exactly one more layer and one more view.
  frames(1);
  const std::size_t layers = sim->quad_layers().layer_count();
  const std::size_t views = web_view->created.size();
  auto made = std::make_unique<WebProducer>(web_view);
  // The window takes ownership of the producer in the next line, so this plain pointer is kept to
  // drive and inspect it. It stays valid as long as the window keeps this producer, and the window
  // itself is held by the unique_ptr while it is out of the tree.
  WebProducer* p = made.get();
  w->replace_producer(std::move(made));
  p->open_content(Record{{"url", "https://b.example/"}});
  EXPECT_EQ(p->live_layer(), nullptr) << "no layer for a window outside the scene";
  frames(3);
  EXPECT_EQ(p->live_layer(), nullptr);
  EXPECT_EQ(sim->quad_layers().layer_count(), layers);
  ASSERT_EQ(composited().size(), 1u) << "only the nearer window composites";

  // The tree owns the window again from here, and the raw pointer to it goes on being valid.
  // Entering the tree does not make the layer yet; the next check would fail if the start ran
  // directly from the entry.
  room_node->add_child(std::move(out));
  EXPECT_EQ(p->live_layer(), nullptr) << "the start waits for the end of the frame it entered in";
  frames(1);
  XRQuadLayer* layer = p->live_layer();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(sim->quad_layers().layer_count(), layers + 1);
  EXPECT_EQ(layer->surface_size(), w->web_surface_size());
  EXPECT_EQ(layer->parent(), w);
  EXPECT_EQ(layer->sort_order(), -3) << "behind the nearer window's layer";
  EXPECT_EQ(page(near)->live_layer()->sort_order(), -1);
  // The view is created only after the layer exists and its surface has been handed out, hence the
  // extra frames between the layer checks and the view checks.
  frames(2);
  ASSERT_EQ(web_view->created.size(), views + 1) << "the view is made on the layer's surface";
  EXPECT_EQ(web_view->created.back().surface, layer->surface());
  ASSERT_EQ(composited().size(), 2u);
  EXPECT_EQ(composited()[0].serial, layer->serial()) << "the farther one is composited first";
  frames(3);
  EXPECT_EQ(sim->quad_layers().layer_count(), layers + 1) << "it starts once";
}

// A resize that needs a larger surface is asked for while the window is out of the scene. The
// producer must remember the need, stage nothing while outside, and stage one layer after entry,
// leaving the live layer and its backing size alone until the view answers.
TEST_F(HeadsetWebLayers, AGrowthAskedForOutsideTheSceneIsStagedOnceTheWindowEnters) {
  head(Vec3(0.0f, 1.6f, 0.0f));
  ARPanel* near = painted_thing(at(web("near", "https://a.example/"), 0.0f, 1.6f, -1.0f));
  ASSERT_NE(near, nullptr);
  // The window is built by hand instead of through a put, because it has to be of the kept kind.
  // The read checks the record first, and setup then gets the value that was read.
  auto read = shell::HubThing::read(at(web("kept", "https://b.example/"), 0.0f, 1.6f, -3.0f));
  ASSERT_TRUE(read) << read.error;
  auto made = std::make_unique<KeptWindow>();
  made->set_home(&f.tree());
  ASSERT_TRUE(made->setup(*read.value));
  const std::size_t views = web_view->created.size();
  ARPanel* w = room->content()->add_child(std::move(made));
  // The nearer window has already created a view, so the wait compares with the count taken before
  // this window was added. After it, the last created view belongs to the kept window, which is
  // what the calls on the last view rely on.
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == views + 1; }));
  web_view->ready_last();
  web_view->page_last("painted", "https://b.example/");
  WebProducer* p = page(w);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->bound() && p->painted());
  frames(2);
  XRQuadLayer* live = p->live_layer();
  ASSERT_NE(live, nullptr);
  const Vec2i small = p->backing_size();
  ASSERT_EQ(live->sort_order(), -3);

  std::unique_ptr<Node> out = room->content()->remove_child(w);
  const Vec2i large(small.x * 2, small.y * 2);
  // Both sides double, so the existing surface cannot cover the page and growth is required. A
  // size within the surface would stage nothing and prove nothing about the wait.
  p->resize_viewport(large);
  EXPECT_EQ(p->staged_layer(), nullptr) << "no staged layer while the window is outside the scene";
  frames(2);
  EXPECT_EQ(p->staged_layer(), nullptr);

  room->content()->add_child(std::move(out));
  EXPECT_EQ(p->staged_layer(), nullptr) << "the check waits for the end of the frame it entered in";
  frames(1);
  XRQuadLayer* staged = p->staged_layer();
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->surface_size(), large);
  // The staged layer shares the live layer's parent, so both are placed in the same space. The
  // window is second by distance, so its live layer has -3 and the staged one gets -3 - 1 = -4,
  // still in front of the -5 a third window would take.
  EXPECT_EQ(staged->parent(), live->parent());
  EXPECT_EQ(staged->sort_order(), -4) << "directly behind its own live layer";
  EXPECT_EQ(p->live_layer(), live);
  EXPECT_EQ(p->backing_size(), small);
  // Emptying the recorder here means that the count below covers only the two frames that follow.
  // A surface handed over again in the second frame would make the count two.
  web_view->take_calls();
  frames(2);
  const Calls sent = web_view->take_calls();
  const std::string surface = "surface " + id_text() + " " + std::to_string(large.x) + " " + std::to_string(large.y);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), surface), 1) << "the staged surface is handed over once";
  // The view's answer is what swaps the layers. Until this event the old surface is the one in
  // use, and after it the staged layer object itself becomes the live one, so the pointer compares
  // equal.
  web_view->event_last("surface_resized");
  EXPECT_EQ(p->live_layer(), staged);
  EXPECT_EQ(p->backing_size(), large);
}

// One page is taken through binding, ready, painted, loading, failure, hiding and closing, and
// after each change a frame is stepped and the runtime's list is compared with the producer's own
// layer count.
TEST_F(HeadsetWebLayers, TheLayerCarriesTheContentAreaWhileBindingAndPaintedButNotWhileANavigationLoads) {
  // The operation is sent without waiting for its result, because the result comes only after the
  // view is ready. That leaves the window in the binding state, where it has to be looked up in
  // the room's tree.
  f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("page", "https://news.example/")}}}));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 1; }));
  ARPanel* w = find("page");
  WebProducer* p = page(w);
  ASSERT_NE(p, nullptr);
  XRQuadLayer* layer = p->live_layer();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->surface_size(), w->web_surface_size());
  EXPECT_TRUE(layer->alpha_blend());
  EXPECT_EQ(layer->parent(), w) << "without the XR head camera the layer hangs under the window";
  frames(1);
  ASSERT_EQ(composited().size(), 1u) << "shown while the view is being made";
  EXPECT_EQ(p->layer_count(), 1);
  EXPECT_EQ(composited()[0].surface, layer->surface());
  EXPECT_EQ(composited()[0].order, -1);
  EXPECT_TRUE(near3(composited()[0].pose.origin, w->global_position()));
  EXPECT_TRUE(near2(composited()[0].size, w->content_size()));

  struct Step {
    const char* what;
    const char* state;  // a page state from the view, or "" for "ready"
    bool shown;
  };
  // The steps run in this order and each starts from the state the one before it left. The layer
  // shows while binding, goes away at ready although the view now exists, and returns with each
  // paint.
  const Step steps[] = {
      {"ready, the card covers it until the page paints", "", false},
      {"painted", "painted", true},
      {"a navigation loads", "loading", false},
      {"painted again", "painted", true},
      {"failed", "failure", false},
  };
  for (const Step& s : steps) {
    if (*s.state) {
      web_view->page_last(s.state, "https://news.example/");
    } else {
      web_view->ready_last();
    }
    frames(1);
    EXPECT_EQ(composited().size(), s.shown ? 1u : 0u) << s.what;
    EXPECT_EQ(p->layer_count(), s.shown ? 1 : 0) << s.what;
  }

  // A window scaled by 2 gives a layer twice the content size, and moved, it goes with it.
  web_view->page_last("painted", "https://news.example/");
  // The page failed in the last step, so it was painted again just above to bring the layer back.
  // The window's scale must end up in the submitted size and not in the pose: the size doubles
  // while the basis keeps a scale of 1.
  w->set_scale(Vec3(2.0f));
  w->set_position(w->position() + Vec3(0.3f, 0.0f, 0.0f));
  frames(1);
  ASSERT_EQ(composited().size(), 1u);
  EXPECT_TRUE(near2(composited()[0].size, w->content_size() * 2.0f));
  EXPECT_TRUE(near3(composited()[0].pose.origin, w->global_position()));
  EXPECT_TRUE(near3(composited()[0].pose.basis.get_scale(), Vec3(1.0f)));

  // Hidden windows composite nothing.
  EXPECT_EQ(patch("page", {{"minimized", true}})["ok"], true);
  frames(1);
  EXPECT_TRUE(composited().empty());
  EXPECT_EQ(p->layer_count(), 0);
  EXPECT_FALSE(p->punch()->is_visible());
  EXPECT_EQ(patch("page", {{"minimized", false}})["ok"], true);
  frames(1);
  EXPECT_EQ(composited().size(), 1u);
  EXPECT_TRUE(p->punch()->is_visible());

  // Closed: the layer goes with the view.
  const std::size_t before = sim->quad_layers().layer_count();
  f.run_ops(Record::array({Record{{"op", "remove"}, {"id", "page"}}}));
  frames(1);
  EXPECT_EQ(web_view->destroyed.size(), 1u);
  EXPECT_EQ(sim->quad_layers().layer_count(), before - 1);
  EXPECT_TRUE(composited().empty());
}

// With a tracking origin in the scene, the layer is a child of the origin and not of the window.
// Moving the origin would carry the layer along, so it has to be placed at the window again in
// each frame.
TEST_F(HeadsetWebLayers, UnderTheTrackingOriginTheLayerFollowsARecentreWithinAFrame) {
  auto* origin = Viewport::of(f.tree().root())->scene_root()->make_child<XROrigin>("XROrigin");
  auto* camera = origin->make_child<XRCamera>("XRCamera");
  camera->make_current();
  ARPanel* w = painted("page");
  WebProducer* p = page(w);
  ASSERT_NE(p, nullptr);
  XRQuadLayer* layer = p->live_layer();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->parent(), origin);
  frames(1);
  ASSERT_EQ(composited().size(), 1u);
  EXPECT_TRUE(near3(composited()[0].pose.origin, w->global_position())) << "the origin stands at the world's origin";

  // The runtime's origin moves (a recentre): the window stays in the room, the layer with it.
  origin->set_position(Vec3(0.5f, 0.0f, 0.25f));
  origin->set_rotation(Vec3(0.0f, 0.5f, 0.0f));
  frames(1);
  EXPECT_TRUE(near3(layer->global_position(), w->global_position()));
  frames(1);
  ASSERT_EQ(composited().size(), 1u);
  // The runtime works relative to the tracking origin, so the expected position is the window's
  // world position taken through the inverse of the origin's transform. Before the recentre the
  // origin was at the identity and both positions were equal.
  const Vec3 expected = origin->global_transform().affine_inverse() * w->global_position();
  EXPECT_TRUE(near3(composited()[0].pose.origin, expected)) << "the runtime gets it in tracking space";
}

// The windows are made in the order one, three, two, so an order that merely followed creation
// would give the window at 2 m the last place and fail the first check.
TEST_F(HeadsetWebLayers, LayersAreOrderedByDistanceFromTheHeadNearestClosestToTheScene) {
  head(Vec3(0.0f, 1.6f, 0.0f));
  ARPanel* one = painted_thing(at(web("one", "https://a.example/"), 0.0f, 1.6f, -1.0f));
  ARPanel* three = painted_thing(at(web("three", "https://c.example/"), 0.0f, 1.6f, -3.0f));
  ARPanel* two = painted_thing(at(web("two", "https://b.example/"), 0.0f, 1.6f, -2.0f));
  frames(1);
  // The values come back by window, as one, two, three, and not by rank. A result of {-3, -1, -5}
  // thus means that the second window is the nearest, the first comes next and the third is the
  // farthest.
  auto orders = [&] {
    return std::vector<int>{page(one)->live_layer()->sort_order(), page(two)->live_layer()->sort_order(),
                            page(three)->live_layer()->sort_order()};
  };
  EXPECT_EQ(orders(), (std::vector<int>{-1, -3, -5}));

  // Walking forward: the orders turn at the first frame in which the distances cross.
  struct Walk {
    float z;
    std::vector<int> orders;
  };
  // The windows stand at z -1, -2 and -3, so the distances cross at -1.5, -2.0 and -2.5. At -2.1
  // they are 1.1, 0.1 and 0.9, which ranks two, three, one and gives {-5, -1, -3}. Steps lie close
  // to both sides of each crossing to catch an order that turns late.
  const Walk walk[] = {{-1.4f, {-1, -3, -5}}, {-1.6f, {-3, -1, -5}}, {-1.9f, {-3, -1, -5}}, {-2.1f, {-5, -1, -3}},
                       {-2.4f, {-5, -1, -3}}, {-2.6f, {-5, -3, -1}}, {-4.0f, {-5, -3, -1}}};
  for (const Walk& step : walk) {
    head(Vec3(0.0f, 1.6f, step.z));
    frames(1);
    EXPECT_EQ(orders(), step.orders) << "head at z " << step.z;
  }
  frames(1);
  ASSERT_EQ(composited().size(), 3u);
  EXPECT_EQ(composited()[0].serial, page(one)->live_layer()->serial()) << "the farthest is composited first";
}

// Both windows are sqrt(1 + 4), about 2.24 m, from the head. The tie goes to the layer with the
// lower serial, so equal distances give a stable order and the layers do not swap from frame to
// frame.
TEST_F(HeadsetWebLayers, LayersAtEqualDistancesKeepTheirOrderByIdentity) {
  head(Vec3(0.0f, 1.6f, 0.0f));
  ARPanel* left = painted_thing(at(web("left", "https://a.example/"), -1.0f, 1.6f, -2.0f));
  ARPanel* right = painted_thing(at(web("right", "https://b.example/"), 1.0f, 1.6f, -2.0f));
  frames(1);
  XRQuadLayer* first = page(left)->live_layer();
  XRQuadLayer* second = page(right)->live_layer();
  ASSERT_LT(first->serial(), second->serial());
  EXPECT_EQ(first->sort_order(), -1);
  EXPECT_EQ(second->sort_order(), -3);
  // A step sideways that keeps the distances equal changes nothing.
  head(Vec3(0.0f, 1.7f, 0.0f));
  frames(2);
  EXPECT_EQ(first->sort_order(), -1);
  EXPECT_EQ(second->sort_order(), -3);
  // At x 0.1 the left window is sqrt(1.21 + 4), about 2.28 m away, and the right one sqrt(0.81 +
  // 4), about 2.19 m. A difference of under 10 cm is enough to turn the order.
  head(Vec3(0.1f, 1.6f, 0.0f));
  frames(1);
  EXPECT_EQ(first->sort_order(), -3) << "the right one is nearer now";
  EXPECT_EQ(second->sort_order(), -1);
}

// Growth keeps two sizes apart: the page's layout size, which follows the window at once, and the
// backing size of the live surface, which changes only when the view confirms the move. The test
// goes through a confirmed growth, a refused growth and a shrink on the same page.
TEST_F(HeadsetWebLayers, AGrowingPageMovesToAStagedLayerThatTakesOverOnlyWhenTheViewAnswers) {
  head(Vec3(0.0f, 1.6f, 0.0f));
  ARPanel* w = painted("grow");
  WebProducer* p = page(w);
  ASSERT_NE(p, nullptr);
  const std::string id = id_text();
  XRQuadLayer* old_layer = p->live_layer();
  const Vec2i small = p->backing_size();
  EXPECT_EQ(small, w->web_viewport_size());
  EXPECT_EQ(p->staged_layer(), nullptr) << "the surface covers the page";
  web_view->take_calls();

  // Larger: a staged layer at the new page size, one order behind the live one.
  const Vec2 grown_size = w->size_m() * 1.3f;
  // The patch resizes the window through the same operation path the hub uses. The staged layer is
  // there when it returns, while handing its surface to the view takes further frames.
  EXPECT_EQ(patch("grow", {{"size", {grown_size.x, grown_size.y}}})["ok"], true);
  const Vec2i large = w->web_viewport_size();
  ASSERT_GT(large.x, small.x);
  XRQuadLayer* staged = p->staged_layer();
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->surface_size(), large);
  EXPECT_EQ(staged->sort_order(), old_layer->sort_order() - 1);
  EXPECT_EQ(p->backing_size(), small) << "the old surface stays live until the view answers";
  frames(2);
  const Calls sent = web_view->take_calls();
  const std::string viewport = "viewport " + id + " " + std::to_string(large.x) + " " + std::to_string(large.y);
  const std::string surface = "surface " + id + " " + std::to_string(large.x) + " " + std::to_string(large.y);
  EXPECT_NE(std::find(sent.begin(), sent.end(), viewport), sent.end()) << "the page lays out at its new size";
  EXPECT_EQ(std::count(sent.begin(), sent.end(), surface), 1) << "the staged surface is handed over once";
  EXPECT_EQ(web_view->resized_to, staged->surface());
  EXPECT_EQ(p->live_layer(), old_layer);
  frames(1);
  EXPECT_EQ(composited().size(), 2u) << "both show until the swap";

  // The confirmation makes the staged layer live and drops the old one, so the runtime goes from
  // two layers back to one. The order moves from -2 to -1, the place of the nearest window.
  web_view->event_last("surface_resized");
  EXPECT_EQ(p->live_layer(), staged);
  EXPECT_EQ(p->staged_layer(), nullptr);
  EXPECT_EQ(p->backing_size(), large);
  EXPECT_EQ(staged->sort_order(), -1) << "it takes the old layer's order";
  frames(2);
  ASSERT_EQ(composited().size(), 1u);
  EXPECT_EQ(composited()[0].serial, staged->serial());

  // Larger again, and the view cannot move: the staged layer goes, the surface stays.
  const Vec2 bigger = w->size_m() * 1.2f;
  EXPECT_EQ(patch("grow", {{"size", {bigger.x, bigger.y}}})["ok"], true);
  ASSERT_NE(p->staged_layer(), nullptr);
  frames(2);
  // On a refusal the page stays on the surface it had. Its layout size and backing size now
  // differ, which is allowed: the view paints the larger page onto the smaller surface.
  web_view->event_last("surface_resize_failed");
  EXPECT_EQ(p->staged_layer(), nullptr);
  EXPECT_EQ(p->live_layer(), staged);
  EXPECT_EQ(p->backing_size(), large);
  EXPECT_EQ(p->px(), w->web_viewport_size()) << "the page lays out at the new size on the old surface";
  web_view->take_calls();

  // Smaller: no staged layer.
  const Vec2 smaller = w->size_m() * 0.5f;
  // The window is now 1.3 * 1.2 * 0.5 = 0.78 times its first size, while the surface was made for
  // 1.3 times. The surface already covers the page, so it is kept and not replaced by a smaller
  // one.
  EXPECT_EQ(patch("grow", {{"size", {smaller.x, smaller.y}}})["ok"], true);
  EXPECT_EQ(p->staged_layer(), nullptr);
  EXPECT_EQ(p->backing_size(), large);
}

TEST_F(HeadsetWebLayers, AStagedSurfaceTheViewNeverAnswersForIsDroppedAtTheOpenTimeout) {
  ARPanel* w = painted("grow");
  WebProducer* p = page(w);
  ASSERT_NE(p, nullptr);
  XRQuadLayer* live = p->live_layer();
  const Vec2 grown = w->size_m() * 1.5f;
  EXPECT_EQ(patch("grow", {{"size", {grown.x, grown.y}}})["ok"], true);
  ASSERT_NE(p->staged_layer(), nullptr);
  frames(2);
  ASSERT_NE(web_view->resized_to, nullptr);
  wait_ms(3400.0);
  EXPECT_NE(p->staged_layer(), nullptr) << "still waiting";
  wait_ms(200.0);
  EXPECT_EQ(p->staged_layer(), nullptr);
  EXPECT_EQ(p->live_layer(), live);
  // With the staged layer gone there is nothing to swap in, so an answer that arrives after the
  // limit must leave the live layer as it is.
  web_view->event_last("surface_resized");
  EXPECT_EQ(p->live_layer(), live) << "a late answer swaps nothing";
  // A new navigation drops a staged layer that was not yet handed over.
  sim->quad_layers().set_surface_delay(1000);
  // The long surface delay set above keeps the runtime from giving out the new surface, so the
  // staged layer is still waiting for it when the navigation starts. That is the second way a
  // staged layer can end.
  const Vec2 again = w->size_m() * 1.2f;
  EXPECT_EQ(patch("grow", {{"size", {again.x, again.y}}})["ok"], true);
  ASSERT_NE(p->staged_layer(), nullptr);
  web_view->page_last("loading", "https://news.example/next");
  EXPECT_EQ(p->staged_layer(), nullptr);
}

// The punch is made only at the first paint, while the corner fractions go to the view when it is
// created. Both derive from the same frame radius, so the hole in the scene and the page's own
// rounded corners fit each other.
TEST_F(HeadsetWebLayers, ThePunchCutsTheContentAreaWithTheFramesCornersAndTheCornersReachTheView) {
  f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("small", "https://news.example/", 0.26, 0.16)}}}));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 1; }));
  ARPanel* w = find("small");
  WebProducer* p = page(w);
  ASSERT_NE(p, nullptr);
  web_view->ready_last();
  EXPECT_EQ(p->punch(), nullptr) << "made at the first paint";
  web_view->page_last("painted", "https://news.example/");
  MeshInstance* punch = p->punch();
  ASSERT_NE(punch, nullptr);
  EXPECT_EQ(punch->parent(), w);
  EXPECT_TRUE(punch->is_visible());
  const Vec2 content = w->content_size();
  ASSERT_LT(content.y, 0.3f);
  auto* m = dynamic_cast<ShaderMaterial*>(punch->material_override().get());
  ASSERT_TRUE(m && m->shader()) << "the punch shader loads";
  EXPECT_EQ(m->get_parameter("half_size"), ShaderValue(content * 0.5f));
  // The frame's corner radius for the content area, smaller below 0.3 m.
  const float radius = 0.016f * content.y / 0.3f;
  // Below a content height of 0.3 m the radius shrinks in proportion: a height of 0.15 gives 0.008
  // where 0.3 gives 0.016. The height check above makes sure that the window is small enough to
  // test this branch.
  EXPECT_FLOAT_EQ(std::get<float>(m->get_parameter("radius")), radius);
  const Vec3 extent = punch->mesh()->aabb().size;
  EXPECT_TRUE(near2(Vec2(extent.x, extent.y), content)) << "the punch covers the content area";
  // One radius is divided by two different sides, so the fractions differ unless the content is
  // square. For content of 0.24 by 0.12 the radius is 0.0064, and the fractions are about 0.027
  // and 0.053.
  EXPECT_FLOAT_EQ(web_view->created[0].corner_x, radius / content.x);
  EXPECT_FLOAT_EQ(web_view->created[0].corner_y, radius / content.y);

  // A resize lays the punch out again and gives the view the new corners, once.
  web_view->take_calls();
  EXPECT_EQ(patch("small", {{"size", {0.5, 0.45}}})["ok"], true);
  const Vec2 wide = w->content_size();
  // The material pointer was read before the resize, so this also requires the punch to be updated
  // in place.
  EXPECT_EQ(m->get_parameter("half_size"), ShaderValue(wide * 0.5f));
  const Calls sent = web_view->take_calls();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("corners ", 0) == 0; }), 1);
  EXPECT_TRUE(near2(p->corner_fractions(), Vec2(shell::Frame::radius(wide) / wide.x, shell::Frame::radius(wide) / wide.y)));

  // Not shown while a navigation loads.
  web_view->page_last("loading", "https://news.example/next");
  EXPECT_FALSE(punch->is_visible());
}

// The state signal is emitted directly, so the dimming is tested without real tracking. Each state
// but Locked keeps the page dimmed, including SessionOnly, and repeats such as Lost to Searching
// must not toggle it.
TEST_F(HeadsetWebLayers, APaintedPageDimsWhileTheRoomIsLostUntilItLocksAgain) {
  ARPanel* w = painted("dim");
  ASSERT_NE(w, nullptr);
  struct Step {
    RoomState state;
    bool dimmed;
  };
  const Step steps[] = {{RoomState::Lost, true}, {RoomState::Searching, true}, {RoomState::NeedQr, true},
                        {RoomState::Locked, false}, {RoomState::Lost, true}, {RoomState::SessionOnly, true},
                        {RoomState::Locked, false}};
  for (const Step& s : steps) {
    room->state_changed.emit(s.state);
    EXPECT_EQ(w->frame()->dimmed(), s.dimmed) << shell::room_state_name(s.state);
  }
  // Only a painted page dims.
  room->state_changed.emit(RoomState::Lost);
  web_view->page_last("loading", "https://news.example/next");
  EXPECT_FALSE(w->frame()->dimmed());
  // No new room state is sent between the loading and this paint. The page must take the dimming
  // from the state that still holds, not only from the moment of a change.
  web_view->page_last("painted", "https://news.example/next");
  EXPECT_TRUE(w->frame()->dimmed());
  room->state_changed.emit(RoomState::Locked);

  // A session window never dims.
  w->set_session_local(true);
  room->state_changed.emit(RoomState::Lost);
  EXPECT_FALSE(w->frame()->dimmed());
}

// The readout's number is compared with what the runtime composites, first for two windows, then
// with one hidden and shown again.
TEST_F(HeadsetWebLayers, TheFrameTimeReadoutCountsTheLayersTheWebWindowsAreCompositedOn) {
  head(Vec3(0.0f, 1.6f, 0.0f));
  ARPanel* left = painted_thing(at(web("left", "https://a.example/"), -0.6f, 1.6f, -1.5f));
  ARPanel* right = painted_thing(at(web("right", "https://b.example/"), 0.6f, 1.6f, -1.5f));
  ASSERT_TRUE(left && right);
  auto* perf = f.tree().root()->make_child<shell::PerfReadout>();
  perf->start_xr(sim, nullptr, nullptr);
  ASSERT_EQ(perf->set_show_fps(true), Error::Ok);
  struct Step {
    const char* what;
    std::function<void()> act;
    int layers;
  };
  const Step steps[] = {
      {"two painted windows", [] {}, 2},
      {"one of them hidden", [&] { left->hide(); }, 1},
      {"shown again", [&] { left->show(); }, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // A little over one measuring window of the readout.
    frames(30, 20);
    // The runtime's list is checked first, so a wrong number in the readout can be told from a
    // wrong set of layers. The 30 frames of 20 ms before it make 600 ms, which lets the readout
    // finish a measurement with the new count.
    ASSERT_EQ(composited().size(), std::size_t(step.layers)) << "what the runtime composites";
    EXPECT_EQ(perf->layer_count(), step.layers);
    // The separator in front of the number is part of the search, so a 2 cannot match the end of a
    // 12.
    EXPECT_NE(perf->text().find("  |  " + std::to_string(step.layers) + " extra XR layers\n"), std::string::npos)
        << perf->text();
  }
}

}  // namespace
}  // namespace orv::test
