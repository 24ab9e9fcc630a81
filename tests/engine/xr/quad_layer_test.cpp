// Quad layers on the simulated runtime: when a layer gets its surface, what
// the runtime is given each frame, and what a runtime without layers does.
#include <gtest/gtest.h>

#include "engine/xr/simulated_layers.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_quad_layer.h"
#include "tests/engine/xr/sim_fixture.h"

namespace orv::test {
namespace {

// Checks quad layers from both ends: what a layer node says of itself, and what the simulated
// runtime has counted or recorded for it. Each test owns a fresh SimXR, puts layers under the tree
// root and moves time on with step_frames, since surfaces are handed out and frames recorded as
// the tree is stepped. The start call has to come before a layer can be natively supported.
constexpr double kFrameMs = 1000.0 / 60.0;

TEST(QuadLayers, ALayerGetsItsSurfaceAtTheRuntimesNextPollAndGivesItBackWhenItLeaves) {
  SimXR x;
  x.start("{}");
  SimulatedLayers& runtime = x.sim->quad_layers();
  ASSERT_EQ(x.sim->composition_layers(), &runtime);

  auto* layer = x.tree.root()->make_child<XRQuadLayer>(Vec2i(960, 640));
  EXPECT_TRUE(layer->natively_supported());
  EXPECT_EQ(layer->surface(), nullptr) << "the runtime hands the surface out later";
  EXPECT_EQ(runtime.layer_count(), 1u);
  x.tree.step_frames(1, kFrameMs);
  // Kept past the layer's removal as a key to look up, so it is compared and passed on but not
  // dereferenced here.
  void* surface = layer->surface();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(runtime.surface_size(surface), Vec2i(960, 640));

  // A later layer waits its own poll; the first keeps its surface.
  auto* second = x.tree.root()->make_child<XRQuadLayer>(Vec2i(1280, 800));
  EXPECT_GT(second->serial(), layer->serial());
  EXPECT_EQ(second->surface(), nullptr);
  x.tree.step_frames(1, kFrameMs);
  EXPECT_NE(second->surface(), nullptr);
  EXPECT_NE(second->surface(), surface);
  EXPECT_EQ(layer->surface(), surface);
  EXPECT_EQ(runtime.surfaces_made(), 2);

  // Out of the tree the surface goes back; a layer freed goes with it.
  Node* parent = layer->parent();
  // Holding the node keeps it alive outside the tree, so `layer` can still be queried; letting the
  // returned pointer go would free it.
  std::unique_ptr<Node> held = parent->remove_child(layer);
  EXPECT_EQ(layer->surface(), nullptr);
  EXPECT_FALSE(layer->natively_supported());
  EXPECT_FALSE(runtime.surface_size(surface).has_value());
  EXPECT_EQ(runtime.layer_count(), 1u);
  second->free_now();
  EXPECT_EQ(runtime.layer_count(), 0u);
  // Back in, it is a new arrival with a new surface.
  parent->add_child(std::move(held));
  x.tree.step_frames(1, kFrameMs);
  EXPECT_NE(layer->surface(), nullptr);
  // This counter does not drop when a surface goes back: two were made before and one for the
  // return, though a single layer is registered now.
  EXPECT_EQ(runtime.surfaces_made(), 3);

  runtime.set_surface_delay(3);
  auto* slow = x.tree.root()->make_child<XRQuadLayer>(Vec2i(64, 64));
  x.tree.step_frames(2, kFrameMs);
  EXPECT_EQ(slow->surface(), nullptr);
  x.tree.step_frames(1, kFrameMs);
  EXPECT_NE(slow->surface(), nullptr);
}

TEST(QuadLayers, EachPollRecordsTheShownLayersInCompositionOrderWithTheirPosesFromTheOrigin) {
  SimXR x;
  x.start("{}");
  auto* origin = x.tree.root()->make_child<XROrigin>("Origin");
  // The layers hang from the root beside the origin, and their poses come out relative to it: a
  // layer at (0, 1.5, -2) is reported at (-1, 1.5, -2).
  origin->set_position(Vec3(1.0f, 0.0f, 0.0f));
  struct Made {
    Vec3 at;
    int order;
    bool visible;
  };
  const Made made[] = {{{0, 1.5f, -2}, -3, true}, {{0, 1.5f, -1}, -1, true}, {{0, 1.0f, -1}, -2, false},
                       {{2, 1.5f, -3}, -5, true}};
  std::vector<XRQuadLayer*> layers;
  for (const Made& m : made) {
    auto* l = x.tree.root()->make_child<XRQuadLayer>(Vec2i(100, 50));
    l->set_position(m.at);
    l->set_scale(Vec3(2.0f));  // the size is given in metres, never by scale
    l->set_quad_size(Vec2(0.4f, 0.2f));
    l->set_sort_order(m.order);
    l->set_visible(m.visible);
    layers.push_back(l);
  }
  x.tree.step_frames(2, kFrameMs);
  // A reference, read again after the later step without a new call, so last_frame has to refill
  // the same container for the last checks to see the new poll.
  const auto& frame = x.sim->quad_layers().last_frame();
  ASSERT_EQ(frame.size(), 3u) << "a hidden layer is not composited";
  const int orders[] = {-5, -3, -1};
  const std::size_t which[] = {3, 0, 1};
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const XRQuadLayer* l = layers[which[i]];
    EXPECT_EQ(frame[i].order, orders[i]);
    EXPECT_EQ(frame[i].serial, l->serial());
    EXPECT_EQ(frame[i].surface, l->surface());
    EXPECT_EQ(frame[i].surface_size, Vec2i(100, 50));
    EXPECT_TRUE(frame[i].alpha_blend);
    EXPECT_TRUE(near(frame[i].pose.origin, made[which[i]].at - Vec3(1.0f, 0.0f, 0.0f))) << i;
    EXPECT_TRUE(near(frame[i].pose.basis.get_scale(), Vec3(1.0f))) << "scale is taken out";
    EXPECT_EQ(frame[i].size, Vec2(0.4f, 0.2f));
  }
  // Shown again, and a parent hidden: the poll follows.
  layers[2]->set_visible(true);
  layers[0]->set_visible(false);
  x.tree.step_frames(1, kFrameMs);
  ASSERT_EQ(frame.size(), 3u);
  // One layer joined and one left, so the size is three again. The orders are now -5, -2, -1,
  // which puts layers[2] in the middle, where layers[0] stood.
  EXPECT_EQ(frame[1].serial, layers[2]->serial());
}

TEST(QuadLayers, ARuntimeWithoutLayersOrNotYetStartedCompositesNone) {
  SimXR x;
  auto* early = x.tree.root()->make_child<XRQuadLayer>(Vec2i(10, 10));
  EXPECT_FALSE(early->natively_supported()) << "the runtime is not initialised";
  x.start("{}");
  x.sim->set_quad_layers_offered(false);
  EXPECT_EQ(x.sim->composition_layers(), nullptr);
  auto* layer = x.tree.root()->make_child<XRQuadLayer>(Vec2i(10, 10));
  x.tree.step_frames(3, kFrameMs);
  EXPECT_FALSE(layer->natively_supported());
  EXPECT_EQ(layer->surface(), nullptr);
  EXPECT_EQ(early->surface(), nullptr);
  // The simulated object can still be reached while composition_layers() is null, which lets the
  // test see that neither layer is registered with it.
  EXPECT_EQ(x.sim->quad_layers().layer_count(), 0u);
}

}  // namespace
}  // namespace orv::test
