// The punch of a headset page drawn by the GL backend headless (EGL on
// Mesa): over the page's content area the scene image stays clear, so the
// layer composited behind it shows there and what stands behind the window
// does not.
#include <gtest/gtest.h>

#include "engine/gl/gl_render_backend.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/web_producer.h"
#include "shell/room/room.h"
#include "tests/support/look_picture.h"
#include "tests/support/web_panel_stand_in.h"

namespace orv::test {
namespace {

constexpr int kPixels = 256;

bool red(Picture::Px p) { return p.r > 200 && p.g < 60 && p.b < 60; }

class HeadsetWebLook : public DrawingShell {
 protected:
  void SetUp() override {
    DrawingShell::SetUp();
    if (HasFatalFailure()) return;
    add_head();
    ASSERT_NE(run_headset_session(f.tree()), nullptr);
  }
  Picture look() {
    const Record r = f.run_ops(Record::array({Record{{"op", "look"}, {"from", "wearer"}, {"size", kPixels}}}));
    EXPECT_EQ(r[0]["ok"], true) << r[0].value("msg", "");
    return decode_png(r[0]);
  }
};

TEST_F(HeadsetWebLook, APaintedPagesPunchClearsWhatStandsBehindItsContentAreaAndNothingElse) {
  // A red wall a metre behind where the window will stand.
  auto shader = Shader::from_code("shader_type spatial;\nrender_mode unshaded;\nvoid fragment() { ALBEDO = vec3(1.0, 0.0, 0.0); }\n");
  auto wall = std::make_shared<Mesh>();
  ASSERT_EQ(wall->try_add_surface(PrimitiveType::Triangles, primitives::quad_arrays({.size = Vec2(3.0f, 3.0f)})), Error::Ok);
  auto* back = room->content()->make_child<MeshInstance>(wall, "Wall");
  back->set_material_override(std::make_shared<ShaderMaterial>(shader));
  back->set_global_transform(Transform3D(Basis(), head->to_global(Vec3(0.0f, 0.0f, -2.0f))));

  Record window{{"id", "page"},
                {"kind", "panel"},
                {"content", {{"type", "web"}, {"url", "https://news.example/"}}},
                {"size", {0.8, 0.5}},
                {"pose", ahead_of_head(1.0f)}};
  ASSERT_EQ(f.run_ops(Record::array({Record{{"op", "put"}, {"thing", window}}}))[0]["ok"], true);
  auto* w = dynamic_cast<shell::ARPanel*>(scene->node_for("page"));
  ASSERT_NE(w, nullptr);
  // The headset's page in the window, through the plug-in's stand-in.
  auto owned = std::make_unique<WebPanelStandIn>();
  WebPanelStandIn& plugin = *owned;
  PlatformServices::of(f.tree()).set_web_panel(std::move(owned));  // outlives the window
  auto producer = std::make_unique<shell::WebProducer>(&plugin);
  shell::WebProducer* page = producer.get();
  w->replace_producer(std::move(producer));
  page->open_content(Record{{"url", "https://news.example/"}});
  f.tree().step_frames(2, 1000.0 / 60.0);
  ASSERT_EQ(plugin.created.size(), 1u);
  plugin.ready_last();
  plugin.page_last("painted", "https://news.example/");
  ASSERT_NE(page->punch(), nullptr);
  f.tree().step_frames(2, 1000.0 / 60.0);

  // Pixels: the page's middle, and the wall beside the window.
  const int mid = kPixels / 2;
  const Picture punched = look();
  EXPECT_FALSE(red(punched.at(mid, mid))) << "the wall does not show through the page";
  EXPECT_TRUE(red(punched.at(4, mid))) << "the wall beside the window still draws";

  // Without the punch the wall shows through the chrome's opening.
  page->punch()->set_visible(false);
  f.tree().step_frames(1, 1000.0 / 60.0);
  const Picture open = look();
  EXPECT_TRUE(red(open.at(mid, mid))) << open.at(mid, mid).r << "," << open.at(mid, mid).g;
  // Loading: neither the punch nor the layer shows; the card covers the page.
  page->punch()->set_visible(true);
  plugin.page_last("loading", "https://news.example/next");
  EXPECT_FALSE(page->punch()->is_visible());
}

}  // namespace
}  // namespace orv::test
