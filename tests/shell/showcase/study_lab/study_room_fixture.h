#pragma once

// A study room on the base alone, in a tree of its own with fresh asset
// folders; its world is whatever the test hands it.
#include <functional>
#include <memory>
#include <string>

#include "engine/core/file_io.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/render_backend.h"
#include "shell/showcase/study_lab/study_room_base.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/study_props.h"

namespace orv::test {

// A backend that draws nothing but answers as the full-featured forward
// renderer, so the looks kept for that class are switched on.
class ForwardStandIn final : public RenderBackend {
 public:
  // `device`: it also answers that a rendering device stands beside it.
  explicit ForwardStandIn(bool device = false) : device_(device) {}
  const char* name() const override { return "forward-stand-in"; }
  bool is_headless() const override { return true; }
  Vec2i main_view_size() const override { return Vec2i(320, 240); }
  RendererIdentity identity() const override {
    RendererIdentity id;
    id.tier = 1;
    id.renderer_class = RendererClass::Forward;
    id.has_rendering_device = device_;
    return id;
  }
  std::optional<double> draw(const DrawList&) override { return std::nullopt; }
  Image read_back(ObjectId) override { return Image(); }

 private:
  bool device_;
};

class HookedRoom : public shell::StudyRoomBase {
 public:
  HookedRoom() : StudyRoomBase("HookedRoom") {}
  std::function<void(HookedRoom&)> world;

 protected:
  void _build_world() override {
    if (world) world(*this);
  }
};

template <class Room = HookedRoom>
struct StudyRoomScene {
  ShowcaseTree t;
  std::string shared = fs::join(t.user_dir(), "study/shared");
  std::string library = fs::join(t.user_dir(), "study/library");
  Room* room = nullptr;
  gl::GlRenderBackend* egl_backend = nullptr;

  // `egl`: real pixels through the headless GL backend instead (`egl_backend`).
  explicit StudyRoomScene(bool forward = false, bool device = false, bool egl = false) {
    if (egl) egl_backend = gl::install_headless(t.tree(), Vec2i(96, 72));
    else if (forward) (void)install_render_backend(t.tree(), std::make_unique<ForwardStandIn>(device));
    (void)fs::make_dirs(shared);
    (void)fs::make_dirs(library);
    room = t.tree().root()->add_child(std::make_unique<Room>());
    room->folders = {shared, library};
  }
};

}  // namespace orv::test
