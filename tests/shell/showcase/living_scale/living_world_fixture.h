#pragma once

// The flight's world in a showcase tree of its own, before or after its
// build; hosted worlds can be given an XR viewport or a renderer kind first.
#include <memory>
#include <string>

#include "engine/render/render_backend.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::test {

// Draws nothing and answers as the mobile rendering path.
class MobileStandIn final : public RenderBackend {
 public:
  const char* name() const override { return "mobile-stand-in"; }
  bool is_headless() const override { return true; }
  Vec2i main_view_size() const override { return Vec2i(320, 240); }
  RendererIdentity identity() const override {
    RendererIdentity id;
    id.tier = 1;
    id.renderer_class = RendererClass::Mobile;
    return id;
  }
  std::optional<double> draw(const DrawList&) override { return std::nullopt; }
  Image read_back(ObjectId) override { return Image(); }
};

struct LivingWorldScene {
  struct Options {
    bool managed = true;
    bool xr = false;
    bool mobile = false;
    // The kit fixture's meshes in place of the package's (which a test
    // tree lacks).
    bool kit = false;
  };
  ShowcaseTree t;
  shell::LivingScaleWorld* world = nullptr;

  LivingWorldScene() : LivingWorldScene(Options{}) {}
  explicit LivingWorldScene(Options o) {
    if (o.mobile) (void)install_render_backend(t.tree(), std::make_unique<MobileStandIn>());
    if (o.xr) RenderServer::of(t.tree()).main_viewport()->set_use_xr(true);
    auto made = std::make_unique<shell::LivingScaleWorld>(t.tree().paths());
    made->manage_world_environment = o.managed;
    made->thermal_fps = 90.0;
    if (o.kit) {
      write_living_kit(t.user("kit"));
      made->kit = shell::Kit(t.user("kit"), t.tree().paths());
    }
    world = t.tree().root()->add_child(std::move(made));
  }
  // Runs the steps from `first` up to, not including, `end`.
  void run_steps(int first, int end) {
    auto steps = world->build_steps();
    for (int i = first; i < end; ++i) steps[i].run();
  }
};

}  // namespace orv::test
