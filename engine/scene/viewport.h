#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/math/color.h"
#include "engine/render/environment.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"
#include "engine/scene/kept_draw.h"

namespace orv {

class Camera;
class FogVolume;
class GeometryInstance;
class Light;
class ReflectionProbe;
class RenderServer;
class VisualInstance;
class WorldEnvironment;

// A 3D world: the geometry, lights and environment that viewports draw.
// Nodes join the world of their viewport while they are in the tree.
class World3D {
 public:
  const std::vector<GeometryInstance*>& geometry() const { return geometry_; }
  const std::vector<Light*>& lights() const { return lights_; }
  const std::vector<ReflectionProbe*>& reflection_probes() const { return probes_; }
  const std::vector<FogVolume*>& fog_volumes() const { return fog_volumes_; }
  // What a camera of that cull mask would draw: geometry visible in the tree
  // on at least one of the mask's layers.
  std::vector<GeometryInstance*> geometry_for(std::uint32_t cull_mask) const;
  // The draw list's entry of geometry()[slot], kept beside it (see kept_draw.h).
  KeptDraw& kept_draw(std::size_t slot) { return kept_[slot]; }
  // The node's drawing changed: its entry is made again before the next
  // drawing. Nothing for a node of another world.
  void mark_draw_changed(const GeometryInstance& node);
  // A number that changes whenever `placement` (what the light and probe
  // picks of the world's geometry depend on, as its builder reads it)
  // differs from the one given last; never 0.
  std::uint64_t pick_serial(const std::vector<std::uint32_t>& placement);

  // The environment of the world's WorldEnvironment node (the last one that
  // entered), else the fallback; null when neither exists.
  std::shared_ptr<Environment> environment() const;
  WorldEnvironment* environment_node() const { return env_nodes_.empty() ? nullptr : env_nodes_.back(); }
  const std::shared_ptr<Environment>& fallback_environment() const { return fallback_; }
  void set_fallback_environment(std::shared_ptr<Environment> env) { fallback_ = std::move(env); }

  // Membership, kept by the nodes themselves.
  void add(VisualInstance* node);
  void remove(VisualInstance* node);
  void add_environment(WorldEnvironment* node);
  void remove_environment(WorldEnvironment* node);

 private:
  std::vector<GeometryInstance*> geometry_;
  std::vector<KeptDraw> kept_;  // one per geometry_ entry, in its order
  std::vector<std::uint32_t> placement_;
  std::uint64_t pick_serial_ = 0;
  std::vector<Light*> lights_;
  std::vector<ReflectionProbe*> probes_;
  std::vector<FogVolume*> fog_volumes_;
  std::vector<WorldEnvironment*> env_nodes_;
  std::shared_ptr<Environment> fallback_;
};

// A surface the renderer draws a camera's view into: the main view of the
// tree (a window or the headset) or an offscreen target whose image can be
// shown by a material or read back.
//
// A node belongs to the viewport that is its nearest ancestor, or to the
// tree's main viewport when it has none. An offscreen viewport draws its own
// 3D world or, by default, shares its parent viewport's.
//
// Every frame, after the tree's frame, the render server draws each viewport
// that is due (offscreen ones before the viewports that contain them) and
// then emits `frame_drawn` on each viewport it drew: `co_await
// viewport->frame_drawn` waits for the next drawing.
class Viewport : public Node {
 public:
  enum class UpdateMode {
    Disabled,     // never draws
    Once,         // draws at the end of this frame, then turns Disabled
    WhenVisible,  // draws every frame while its nearest 3D ancestor is visible in the tree
    Always,       // draws every frame
  };
  // Shading rate control a backend may apply (off, from a rate texture, or driven by the XR runtime).
  enum class VrsMode { Disabled, Texture, XR };

  explicit Viewport(std::string name = "Viewport");
  ~Viewport() override;

  // The viewport `node` draws in: its nearest Viewport ancestor, else the
  // tree's main viewport (which installs the null render server when the
  // tree has none). Null outside a tree.
  static Viewport* of(const Node* node);

  bool is_main() const { return main_; }
  // The viewport this one sits in (null for the main viewport).
  Viewport* parent_viewport() const;
  // Where this viewport's nodes start: the tree's root for the main
  // viewport, the viewport itself otherwise.
  Node* scene_root() const;

  Vec2i size() const { return size_; }
  // Pixels; negative sides become 0 (a viewport of size 0 draws nothing).
  void set_size(Vec2i size);
  UpdateMode update_mode() const { return update_mode_; }
  void set_update_mode(UpdateMode mode) { update_mode_ = mode; }
  // True when the server will draw this viewport at the end of this frame.
  bool is_due() const;

  // Whether this viewport draws a world of its own (the main one always does).
  bool own_world() const { return own_world_ || main_; }
  // Moves the nodes under this viewport into the world now chosen.
  void set_own_world(bool on);
  std::shared_ptr<World3D> world() const;

  bool transparent_background() const { return transparent_; }
  void set_transparent_background(bool on) { transparent_ = on; }
  // Drawn where the environment does not draw a background of its own.
  const Color& clear_color() const { return clear_color_; }
  void set_clear_color(const Color& c) { clear_color_ = c; }
  bool disable_2d() const { return disable_2d_; }
  void set_disable_2d(bool on) { disable_2d_ = on; }
  // The main viewport renders to the XR device rather than a window.
  bool use_xr() const { return use_xr_; }
  void set_use_xr(bool on) { use_xr_ = on; }
  int msaa() const { return msaa_; }
  // 0, 2, 4 or 8 samples; InvalidParameter otherwise.
  Error set_msaa(int samples);
  VrsMode vrs_mode() const { return vrs_mode_; }
  void set_vrs_mode(VrsMode mode) { vrs_mode_ = mode; }

  // Kept for backends that use them; the GL backend draws at full size and
  // with one shadow map per light. The anisotropic level (0..4) is 2 to its
  // power samples, for textures whose filter asks for anisotropy.
  enum class Scaling3DMode { Bilinear, Fsr, Fsr2 };
  Scaling3DMode scaling_3d_mode = Scaling3DMode::Bilinear;
  float scaling_3d_scale = 1.0f;      // the 3D drawing's size against the viewport's
  int anisotropic_filtering_level = 2;  // 0..4: off, 2x, 4x, 8x, 16x
  // A screen-space edge smoothing over the drawing (kept; the GL backend
  // smooths edges by multisampling alone).
  enum class ScreenSpaceAA { Disabled, Fxaa, Smaa };
  ScreenSpaceAA screen_space_aa = ScreenSpaceAA::Disabled;
  float mesh_lod_threshold = 1.0f;    // pixels of error a level of detail may make
  // The same for what shadow casters draw into the shadow maps: a shadow is
  // a soft patch on what receives it, so a coarser outline does not show
  // (0: casters draw their full surfaces).
  float shadow_mesh_lod_threshold = 4.0f;
  int positional_shadow_atlas_size = 2048;
  bool positional_shadow_atlas_16_bits = true;
  // Each quadrant's subdivision: 0 none, 1 one shadow, 2 four, 3 sixteen,
  // 4 sixty-four, 5 256, 6 1024.
  std::array<int, 4> positional_shadow_atlas_quadrant_subdiv{2, 2, 3, 4};

  // Render-time measurement: the backend fills the times of the last drawing
  // (milliseconds; 0 while switched off or when the backend cannot measure).
  bool measure_render_time() const { return measure_; }
  void set_measure_render_time(bool on) { measure_ = on; }
  double render_cpu_ms() const { return cpu_ms_; }
  double render_gpu_ms() const { return gpu_ms_; }
  void set_render_times(double cpu_ms, double gpu_ms) {
    cpu_ms_ = cpu_ms;
    gpu_ms_ = gpu_ms;
  }

  // The current camera (null when the viewport has none).
  Camera* camera() const { return current_; }
  const std::vector<Camera*>& cameras() const { return cameras_; }
  Signal<Camera*> camera_changed;

  std::uint64_t frames_drawn() const { return frames_drawn_; }
  Signal<> frame_drawn;

  // What the last drawing produced, of the viewport's size; empty before the
  // first drawing and outside the tree. The null backend answers an image
  // filled with the background the drawing would start from: the camera's
  // environment colour when it has a colour background, else the clear colour,
  // with alpha 0 when the background is transparent.
  Image get_image() const;
  // A texture that shows this viewport's drawing in materials.
  const std::shared_ptr<ViewportTexture>& texture() const { return texture_; }

  // ---- For cameras and the render server ---------------------------------
  void add_camera(Camera* camera);
  void remove_camera(Camera* camera);
  void set_current_camera(Camera* camera);
  void pick_other_camera(Camera* leaving);
  void mark_drawn();
  void mark_main() { main_ = true; }

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  // The size changed (the texture has the new size already).
  virtual void _size_changed() {}

 private:
  void rehome_subtree();

  bool main_ = false;
  Vec2i size_{512, 512};
  UpdateMode update_mode_ = UpdateMode::WhenVisible;
  bool own_world_ = false;
  bool transparent_ = false;
  Color clear_color_{0.3f, 0.3f, 0.3f, 1.0f};
  bool disable_2d_ = false;
  bool use_xr_ = false;
  int msaa_ = 0;
  VrsMode vrs_mode_ = VrsMode::Disabled;
  bool measure_ = false;
  double cpu_ms_ = 0.0, gpu_ms_ = 0.0;
  mutable std::shared_ptr<World3D> world_;
  std::vector<Camera*> cameras_;
  Camera* current_ = nullptr;
  std::uint64_t frames_drawn_ = 0;
  std::shared_ptr<ViewportTexture> texture_;
  RenderServer* server_ = nullptr;
};

// `co_await frame_drawn(*viewport)`: resumes once the viewport was next drawn.
inline SignalAwaiter<> frame_drawn(Viewport& viewport) { return wait_for(viewport.frame_drawn); }

}  // namespace orv
