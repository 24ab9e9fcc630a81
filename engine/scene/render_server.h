#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/render/image.h"
#include "engine/scene/viewport.h"

namespace orv {

// The tree's renderer. A backend implements the drawing of one viewport and
// its read-back; this base keeps the viewports, decides each frame which are
// due, draws them (offscreen viewports before the ones that contain them)
// at the end of the frame and then tells each drawn viewport.
//
// One per tree, as a TreeService. The tree gets the null backend the first
// time anything asks for its renderer, unless a backend was installed before.
class RenderServer : public TreeService {
 public:
  // The tree's renderer, installing the null backend when it has none.
  static RenderServer& of(SceneTree& tree);
  // Installs a backend: it becomes the tree's renderer and gets the main
  // viewport (a node under the root named "MainViewport"). Null, with a
  // warning, when the tree already has a renderer, so a program installs
  // its backend before the first visual node enters the tree.
  static RenderServer* install(SceneTree& tree, std::unique_ptr<RenderServer> server);

  SceneTree& tree() const { return *tree_; }
  Viewport* main_viewport() const { return main_.get(); }
  // Viewports in the tree, in the order they entered.
  const std::vector<Viewport*>& viewports() const { return viewports_; }

  // "null" for the null backend.
  virtual const char* name() const = 0;
  // True when nothing is really drawn (no pixels to show or read back).
  virtual bool is_headless() const = 0;

  std::uint64_t frames_drawn() const { return frames_; }
  // The viewports the last frame drew, in drawing order.
  const std::vector<ObjectId>& last_frame_order() const { return last_order_; }

  // Runs at the end of every frame of the tree.
  void draw_frame();
  Signal<> frame_pre_draw;
  // After every viewport drawn this frame got its frame_drawn.
  Signal<> frame_post_draw;

  // ---- For viewports -------------------------------------------------------
  void register_viewport(Viewport* viewport);
  void unregister_viewport(Viewport* viewport);
  Image read_back(const Viewport& viewport) { return read_viewport(viewport); }

 protected:
  virtual void begin_frame() {}
  virtual void draw_viewport(Viewport& viewport) = 0;
  virtual void end_frame() {}
  virtual Image read_viewport(const Viewport& viewport) = 0;
  // The main viewport exists (set its size here).
  virtual void installed() {}

 private:
  SceneTree* tree_ = nullptr;
  Ref<Viewport> main_;
  std::vector<Viewport*> viewports_;
  std::uint64_t frames_ = 0;
  std::vector<ObjectId> last_order_;
};

// Draws nothing, so the shell runs and is tested without any GL: every model
// object exists, viewports are due and "drawn" as a real backend would draw
// them, and a read-back is an image of the viewport's size filled with its
// background (see Viewport::get_image). The main viewport starts at 1280 x 720.
class NullRenderServer final : public RenderServer {
 public:
  const char* name() const override { return "null"; }
  bool is_headless() const override { return true; }

 protected:
  void draw_viewport(Viewport&) override {}
  Image read_viewport(const Viewport& viewport) override;
  void installed() override;
};

}  // namespace orv
