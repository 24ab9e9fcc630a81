#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/scene/containers.h"
#include "engine/scene/label.h"
#include "engine/scene/node3d.h"
#include "engine/scene/panel.h"
#include "engine/scene/render_server.h"
#include "engine/scene/view2d.h"

using namespace orv;

namespace {

struct Fixture : ::testing::Test {
  SceneTree tree{std::make_unique<ManualClock>()};
};

// The colours of the triangles in drawing order, each run of one colour
// (soft edges included) once: which control drew when, when each draws in
// its own colour.
std::vector<Color> colour_runs(const CanvasGeometry& g) {
  std::vector<Color> out;
  for (std::uint32_t i : g.indices) {
    const Color c = g.vertices[i].color.with_alpha(1.0f);
    if (out.empty() || !(out.back() == c)) out.push_back(c);
  }
  return out;
}

Panel* coloured_panel(Node& parent, const Rect2& rect, const Color& c) {
  auto* p = parent.make_child<Panel>();
  BoxStyle s;
  s.fill = c;
  p->set_style(s);
  p->set_rect(rect);
  return p;
}

}  // namespace

using View2D_ = Fixture;

TEST_F(View2D_, DrawsParentsBeforeChildrenInsideTheClipsOfTheirAncestors) {
  auto* view = tree.root()->make_child<View2D>();
  view->set_size(Vec2i(256, 128));
  const Color red(1, 0, 0, 1), green(0, 1, 0, 1), blue(0, 0, 1, 1), grey(0.5f, 0.5f, 0.5f, 1);
  Panel* back = coloured_panel(*view, Rect2(0, 0, 256, 128), red);
  auto* scroll = back->make_child<ScrollContainer>();
  scroll->set_rect(Rect2(10, 20, 100, 50));
  auto* content = coloured_panel(*scroll, Rect2(0, 0, 100, 200), green);
  content->set_custom_minimum_size(Vec2(0, 200));
  coloured_panel(*content, Rect2(5, 5, 20, 20), blue);
  Panel* hidden = coloured_panel(*view, Rect2(0, 0, 10, 10), grey);
  hidden->set_visible(false);
  // A control under a 3D viewport inside the view is that viewport's, not this view's.
  auto* inner = view->make_child<Viewport>();
  coloured_panel(*inner, Rect2(0, 0, 10, 10), grey);

  scroll->set_scroll(Vec2(0, 30));
  CanvasGeometry g;
  view->build_canvas(g);
  EXPECT_EQ(colour_runs(g), (std::vector<Color>{red, green, blue}));
  // What the scroll area holds is one batch, clipped to the area.
  ASSERT_EQ(g.batches.size(), 2u);
  EXPECT_FALSE(g.batches[0].clipped);
  EXPECT_TRUE(g.batches[1].clipped);
  EXPECT_EQ(g.batches[1].clip, Rect2(10, 20, 100, 50));
  // The scrolled content starts 30 px above the area; its child moved with it
  // (its soft edge reaches half a pixel further).
  float top = 1e9f;
  for (const CanvasVertex& v : g.vertices)
    if (v.color.with_alpha(1.0f) == blue) top = std::min(top, v.position.y);
  EXPECT_NEAR(top, 20 - 30 + 5 - 0.5f, 1e-3f);
}

TEST_F(View2D_, ACanvasRecordsItsDrawingOncePerRedrawRequest) {
  auto* view = tree.root()->make_child<View2D>();
  auto* canvas = view->make_child<Canvas>();
  canvas->fill_parent();
  int calls = 0;
  canvas->draw.connect([&](Painter& p) {
    ++calls;
    p.rounded_rect(Rect2(10, 10, 50, 30), Color(1, 0, 0, 1), 8);
    p.circle(Vec2(100, 50), 10, Color(0, 1, 0, 1));
  });
  CanvasGeometry g;
  view->build_canvas(g);
  view->build_canvas(g);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(canvas->recorded().commands().size(), 2u);
  EXPECT_TRUE(std::holds_alternative<BoxShape>(canvas->recorded().commands()[0].shape));
  canvas->queue_redraw();
  g.clear();
  view->build_canvas(g);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(g.batches.size(), 1u) << "both shapes are solid: one batch";
}

TEST_F(View2D_, AViewIsAnOffscreenTargetWithItsOwnSizeModesAndBackground) {
  auto* holder = tree.root()->make_child<Node3D>();
  auto* view = holder->make_child<View2D>();
  view->set_size(Vec2i(256, 128));
  view->set_transparent_background(true);
  EXPECT_TRUE(view->own_world()) << "no 3D of the tree's world shows in it";

  // Its texture is what a 3D material shows.
  StandardMaterial ink;
  ink.albedo_texture = view->texture();
  ASSERT_EQ(ink.albedo_texture->kind(), TextureKind::Viewport);
  EXPECT_EQ(view->texture()->viewport_id(), view->id());
  EXPECT_EQ(ink.albedo_texture->width(), 256);
  EXPECT_EQ(ink.albedo_texture->height(), 128);

  // Drawn while its 3D parent is visible; once per request in Once mode.
  tree.step(16);
  EXPECT_EQ(view->frames_drawn(), 1u);
  holder->set_visible(false);
  tree.step(16);
  EXPECT_EQ(view->frames_drawn(), 1u);
  view->set_update_mode(Viewport::UpdateMode::Once);
  tree.step(16);
  tree.step(16);
  EXPECT_EQ(view->frames_drawn(), 2u);
  EXPECT_EQ(view->update_mode(), Viewport::UpdateMode::Disabled);

  const Image img = view->get_image();
  ASSERT_EQ(img.size(), Vec2i(256, 128));
  EXPECT_EQ(img.get_pixel(3, 3).a, 0.0f) << "transparent background";
}
