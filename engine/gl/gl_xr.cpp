#include "engine/gl/gl_xr.h"

#include <memory>
#include <optional>

#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_server.h"

namespace orv::gl {

namespace {

constexpr std::int64_t kDepth24Stencil8 = 0x88F0;

// Each eye's image is the matching half of the main view's drawing.
class GlFrames final : public XRFrameRenderer {
 public:
  GlFrames(SceneTree& tree, OpenXRInterface& xr) : tree_(&tree) {
    // Before each frame's drawing the main view learns the size the
    // session's images have now, so that the copy needs no scaling.
    RenderServer::of(tree).frame_pre_draw.connect(&xr, [this, &xr] {
      if (GlRenderBackend* b = backend_of(*tree_)) {
        const Vec2i size = xr.frame_image_size();
        b->set_xr_eye_size(size.x > 0 && size.y > 0 ? std::optional<Vec2i>(size) : std::nullopt);
      }
    });
  }

  void render_view(const XRViewTarget& target) override {
    if (GlRenderBackend* b = backend_of(*tree_))
      (void)b->copy_xr_eye(target.view, target.gl_texture, target.size,
                           target.depth_format == kDepth24Stencil8 ? target.depth_texture : 0, target.format);
  }

  // The eyes are drawn through the main view's camera (the XR camera).
  bool depth_range(float& near_z, float& far_z) override {
    const Viewport* main = RenderServer::of(*tree_).main_viewport();
    const Camera* camera = main ? main->camera() : nullptr;
    if (!camera) return false;
    near_z = camera->near();
    far_z = camera->far();
    return true;
  }

 private:
  SceneTree* tree_;
};

}  // namespace

OpenXRGraphicsBinding openxr_binding(SceneTree& tree) {
  OpenXRGraphicsBinding binding;
  GlRenderBackend* backend = backend_of(tree);
  const NativeHandles h = backend ? backend->native_handles() : NativeHandles();
  switch (h.api) {
    case NativeHandles::Api::Glx:
      binding.kind = OpenXRGraphicsBinding::Kind::OpenGLXlib;
      binding.headless_fallback = true;
      binding.x_display = h.x_display;
      binding.visual_id = static_cast<std::uint32_t>(h.visual_id);
      binding.glx_fb_config = h.glx_fb_config;
      binding.glx_drawable = h.glx_drawable;
      binding.glx_context = h.glx_context;
      break;
    case NativeHandles::Api::Egl:
      binding.kind = OpenXRGraphicsBinding::Kind::OpenGLEgl;
      binding.headless_fallback = true;
      binding.egl_display = h.egl_display;
      binding.egl_config = h.egl_config;
      binding.egl_context = h.egl_context;
      binding.egl_get_proc_address = h.egl_get_proc_address;
      break;
    case NativeHandles::Api::Unbound:
      binding.headless_reason = "the renderer has no GL context (XR_KHR_opengl_enable needs one)";
      break;
  }
  return binding;
}

OpenXRInterface* add_openxr_interface(SceneTree& tree, OpenXRConfig config) {
  config.graphics = openxr_binding(tree);
  const bool gl = config.graphics.kind != OpenXRGraphicsBinding::Kind::Headless;
  // The render server first: at the end of each frame its drawing then comes
  // before the interface submits the frame.
  if (gl) (void)RenderServer::of(tree);
  auto* xr = XRServer::of(tree)->add_interface(std::make_unique<OpenXRInterface>(config));
  if (gl) xr->set_frame_renderer(std::make_unique<GlFrames>(tree, *xr));
  return xr;
}

}  // namespace orv::gl
