#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/scene_tree.h"
#include "engine/math/vector.h"
#include "engine/render/draw_list.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"

namespace orv {

// The class of renderer a feature asks for: the full-featured forward
// renderer, the mobile one, or the compatibility one (the lowest, which
// features skip their costlier looks on).
enum class RendererClass { Compatibility, Mobile, Forward };

// What kind of renderer draws, with defined answers for each backend, for
// code that picks its path by them.
struct RendererIdentity {
  // 0: nothing is drawn (the null backend); 1: the forward GL 3.3 renderer.
  int tier = 0;
  // The GL backend is the full-featured forward class; only the null
  // backend, which draws nothing, answers compatibility.
  RendererClass renderer_class = RendererClass::Compatibility;
  // Whether lights and cameras take physical units (lumens, lux, exposure
  // values); every backend here takes energies and multipliers instead.
  bool physical_light_units = false;
  // Whether the run records its frames to a movie file; no backend here does.
  bool records_movie = false;
  // Whether there is a low-level rendering device beside the GL context
  // (compute work, decals of its own); the GL backend has none.
  bool has_rendering_device = false;
  // Whether the GPU samples BC7-compressed textures itself (BC7 files then
  // stay compressed on it; otherwise they are drawn from their decoded pixels).
  bool bc7_sampling = false;
  // True when there is no display to show a window on.
  bool headless_display = true;
};

// What a drawing issued: draw calls (alike items drawn as one count once)
// and the triangles they made, every instance's included.
struct RenderCounts {
  int draw_calls = 0;
  int triangles = 0;

  bool operator==(const RenderCounts&) const = default;
};

// A renderer: it draws the draw lists the scene builds and keeps what each
// viewport's drawing produced. The scene's render server drives it, each
// frame: `begin_frame`, one `draw` per viewport that is due (offscreen ones
// before the viewports that show them), `end_frame`.
//
// One per tree, as a TreeService: a program installs its backend before the
// first visual node enters the tree, else the tree gets the null backend.
// A texture the renderer is to keep on the GPU, and whether it holds
// colour (sRGB) rather than data such as normals.
struct ResidentTexture {
  std::shared_ptr<Texture> texture;
  bool colour = true;
};

// All calls on the main thread.
class RenderBackend : public TreeService {
 public:
  // "null" for the null backend.
  virtual const char* name() const = 0;
  // True when nothing is really drawn (no pixels to show or read back); such
  // a backend is given no draw lists.
  virtual bool is_headless() const = 0;
  // The main viewport's size when the renderer starts.
  virtual Vec2i main_view_size() const = 0;
  // The drawable area of a window the main viewport follows each frame (none
  // without a window).
  virtual std::optional<Vec2i> window_size() const { return std::nullopt; }
  virtual RendererIdentity identity() const { return RendererIdentity(); }
  // Whether the backend skins surfaces itself from the bone matrices the list
  // carries; if not, the scene hands it vertices already deformed.
  virtual bool skins_on_gpu() const { return false; }
  // The longest side, in pixels, of the image a view is drawn into (for GL
  // the smallest of the driver's texture, renderbuffer and viewport limits).
  // A larger view is drawn scaled down to fit (`fit_side`), never left
  // blank. A backend that draws nothing answers kCommonViewSide, what
  // desktop drivers offer, so sizes are judged the same with or without
  // pixels.
  static constexpr int kCommonViewSide = 16384;
  virtual int max_view_side() const { return kCommonViewSide; }
  // The most pixels one offscreen view (a window's content) may hold: a
  // side at its limit makes one view of a gigabyte and more, and the
  // renderer keeps several copies of it (the target, its depth, the image
  // read back). So a view holds at most kViewPixelBudget pixels (4096 x
  // 4096, 64 MiB of colour a copy), or the square of `max_view_side` where
  // that is less; a larger one is drawn shrunk whole (`fit_pixels`).
  static constexpr std::int64_t kViewPixelBudget = std::int64_t(4096) * 4096;
  std::int64_t max_view_pixels() const;
  // The largest textures the renderer takes, for work that must size its
  // data to them before it builds any (zeros: no limit known, as from a
  // backend that draws nothing).
  virtual TextureLimits texture_limits() const { return {}; }
  // Whether it also blends blend shapes itself from the weights the list
  // carries (when it skins on the GPU); if not, the scene blends on the CPU.
  virtual bool blends_on_gpu() const { return false; }

  // `live`: every viewport of the tree; what is kept for others may go.
  virtual void begin_frame(const std::vector<ObjectId>& live) { (void)live; }
  // After `begin_frame`, while textures are held without being drawn: each
  // is put on the GPU now unless it is there already, and stays there.
  virtual void keep_resident(const std::vector<ResidentTexture>& textures) { (void)textures; }
  // Makes now what a first drawing of the list's items would make, so that
  // the frame that first shows them finds it made: their programs, their
  // meshes, textures and instance buffers on the GPU, and the driver's code
  // for the states they are drawn in. No view is drawn: the items go into
  // a small image of the backend's own, which no viewport shows and which
  // counts in no view's or frame's figures. An item whose program and
  // geometry were made already is left out. The list's environment (its
  // sky) and fog volumes are drawn there too when their programs were not
  // made yet. The count of items, skies and volumes drawn so.
  virtual int prepare(const DrawList& list) {
    (void)list;
    return 0;
  }
  // Starts the links of the programs that preparing the list would make and
  // asks nothing back, so the driver makes them meanwhile (on its own thread
  // where it has one): true when any was started, and the list is best
  // prepared in a later frame, which then finds them made and waits for none.
  virtual bool start_links(const DrawList& list) {
    (void)list;
    return false;
  }
  // Lights that are not drawn yet and will be (a room behind a closed
  // door): what their shadow maps need beside those drawn now is made
  // ahead, off the drawing, where the backend can.
  virtual void reserve_shadow_maps(const std::vector<DrawLight>& lights) { (void)lights; }
  // The viewport will soon draw linear light (an environment that needs it,
  // say a room seen through a door) with `samples` (0: none): the images its
  // drawing then takes, at the size it draws at now, are made ahead where
  // the backend can.
  virtual void reserve_linear_view(ObjectId viewport, int samples) {
    (void)viewport;
    (void)samples;
  }
  // Draws one view. The GPU time of an earlier drawing of the view when
  // `measure_time` is on and a measurement has just become available.
  virtual std::optional<double> draw(const DrawList& list) = 0;
  virtual void end_frame() {}
  // The last drawing of that viewport; empty when it was never drawn.
  virtual Image read_back(ObjectId viewport) = 0;
  // What the last drawing of that viewport issued (zeros before its first
  // drawing, and always from a backend that draws nothing).
  virtual RenderCounts view_counts(ObjectId viewport) const {
    (void)viewport;
    return {};
  }
  // The same summed over every viewport the last frame drew.
  virtual RenderCounts frame_counts() const { return {}; }
};

// The pixel size that `width` x `height` (pixels, any positive size, however
// large) takes when neither side may pass `max_side`: as it is, rounded,
// when it fits; otherwise both sides scaled by the one factor that brings
// the longer to `max_side`, so the picture keeps its shape. Each side is at
// least `min_side`; a `max_side` of 0 or less sets no limit.
Vec2i fit_side(double width, double height, int max_side, int min_side = 1);
// `size` shrunk whole, by one factor for both sides, until it holds at most
// `max_pixels` (no bound at 0 or less); each side at least `min_side`.
Vec2i fit_pixels(Vec2i size, std::int64_t max_pixels, int min_side = 1);

// Draws nothing, so everything runs and is tested without any GL.
class NullRenderBackend final : public RenderBackend {
 public:
  const char* name() const override { return "null"; }
  bool is_headless() const override { return true; }
  // 1280 x 720.
  Vec2i main_view_size() const override { return Vec2i(1280, 720); }
  std::optional<double> draw(const DrawList&) override { return std::nullopt; }
  Image read_back(ObjectId) override { return Image(); }
};

// Makes `backend` the tree's. Null, with a warning, when the tree has a
// renderer already.
RenderBackend* install_render_backend(SceneTree& tree, std::unique_ptr<RenderBackend> backend);

}  // namespace orv
