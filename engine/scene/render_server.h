#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/render/draw_list.h"
#include "engine/render/image.h"
#include "engine/render/render_backend.h"
#include "engine/render/render_settings.h"
#include "engine/scene/draw_list_builder.h"
#include "engine/scene/viewport.h"

namespace orv {

class Decal;

// The tree's renderer. It keeps the viewports, decides each frame which are
// due, builds each one's draw list and has the tree's RenderBackend draw them
// (offscreen viewports before the ones that contain them) at the end of the
// frame, then tells each drawn viewport.
//
// One per tree, as a TreeService, made the first time anything asks for it.
// It draws through the backend installed on the tree then (see
// install_render_backend), else through the null backend it installs. It
// owns the main viewport, a node under the root named "MainViewport".
class RenderServer final : public TreeService {
 public:
  // The tree's renderer, made (with the null backend when none is
  // installed) on first use.
  static RenderServer& of(SceneTree& tree);

  SceneTree& tree() const { return *tree_; }
  RenderBackend& backend() const { return *backend_; }
  Viewport* main_viewport() const { return main_.get(); }
  // Quality settings of the whole renderer.
  RenderSettings& settings() { return settings_; }
  const RenderSettings& settings() const { return settings_; }
  // Viewports in the tree, in the order they entered.
  const std::vector<Viewport*>& viewports() const { return viewports_; }

  // The backend's: "null" for the null backend.
  const char* name() const { return backend_->name(); }
  // True when nothing is really drawn (no pixels to show or read back).
  bool is_headless() const { return backend_->is_headless(); }

  std::uint64_t frames_drawn() const { return frames_; }
  // The viewports the last frame drew, in drawing order.
  const std::vector<ObjectId>& last_frame_order() const { return last_order_; }

  // Runs at the end of every frame of the tree.
  void draw_frame();
  Signal<> frame_pre_draw;
  // After every viewport drawn this frame got its frame_drawn.
  Signal<> frame_post_draw;

  // ---- Decals held without a place ----------------------------------------
  // A decal the renderer knows without its being placed in the scene: it
  // projects nothing, but from the next frame on its textures stay on the
  // GPU for as long as it is held and lives, so a texture that turns up in
  // the scene later (a light's projector, a material's) is never uploaded
  // then. Holding it again changes nothing.
  void hold_decal(Decal& decal);
  void release_decal(const Decal& decal);
  // The held decals that still live.
  int held_decals() const;

  // ---- For viewports -------------------------------------------------------
  void register_viewport(Viewport* viewport);
  void unregister_viewport(Viewport* viewport);
  // The last drawing. A backend that draws nothing answers an image of the
  // viewport's size filled with its background (see Viewport::get_image).
  Image read_back(const Viewport& viewport);

 private:
  RenderServer(SceneTree& tree, RenderBackend& backend) : tree_(&tree), backend_(&backend) {}
  void begin_frame();
  void draw_viewport(Viewport& viewport);

  SceneTree* tree_;
  RenderBackend* backend_;
  Ref<Viewport> main_;
  std::vector<Viewport*> viewports_;
  std::uint64_t frames_ = 0;
  std::vector<ObjectId> last_order_;
  std::vector<Ref<Decal>> held_decals_;
  DrawListBuilder builder_;
  DrawList list_;
  RenderSettings settings_;
};

// Draws the viewport by stepping the tree (frames of `ms`) until the
// viewport was drawn once more, and returns its image. A viewport that does
// not update by itself is asked for one update. Empty when the viewport is
// outside the tree, has no size, or was not drawn within a few frames.
Image render_viewport(SceneTree& tree, Viewport& viewport, double ms = 16.0);

}  // namespace orv
