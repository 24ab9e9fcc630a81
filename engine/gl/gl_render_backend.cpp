#include "engine/gl/gl_render_backend.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/log.h"

#include "engine/gl/detail/builtin_shaders.h"
#include "engine/gl/detail/gl_canvas.h"
#include "engine/gl/detail/gl_context.h"
#include "engine/gl/detail/gl_dof.h"
#include "engine/gl/detail/gl_draw_failures.h"
#include "engine/gl/detail/gl_draw_items.h"
#include "engine/gl/detail/gl_frame_block.h"
#include "engine/gl/detail/gl_passes.h"
#include "engine/gl/detail/gl_post.h"
#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_material_block.h"
#include "engine/gl/detail/gl_prewarm.h"
#include "engine/gl/detail/gl_resources.h"
#include "engine/gl/detail/gl_shadows.h"
#include "engine/gl/detail/gl_probes.h"
#include "engine/gl/detail/gl_projectors.h"
#include "engine/gl/detail/gl_fog.h"
#include "engine/gl/detail/gl_sky.h"
#include "engine/gl/detail/gl_volumetric_fog.h"
#include "engine/gl/detail/gl_ssao.h"
#include "engine/gl/detail/gl_state.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/gl/shader_translator.h"

namespace orv::gl {

struct GlRenderBackend::Impl {
  SceneTree* tree = nullptr;
  std::unique_ptr<GlContext> ctx;
  int swap_interval = 0;
  std::string renderer, version;
  Resources res;
  ProgramCache programs;
  GlState state;
  FrameBlock frame;
  DrawFailures failures;
  MaterialBlocks blocks;
  DrawScratch scratch;
  Targets targets;
  SharedGeometry geometry;
  CanvasPass canvas;
  PostPass post;
  // Both are built by the first drawing that needs them: a start that draws
  // nothing yet does not wait for the driver's compiler, whose first program
  // costs several times any later one (it sets itself up).
  bool canvas_built = false, post_built = false;
  SsaoPass ssao;
  DofPass dof;
  SkyRadiance sky;
  VolumetricFog volumetric_fog;
  Projectors projectors;
  ProbeCubes probes;
  ShadowMaps shadows;
  int shadow_size = kDefaultShadowMapSize;
  bool gpu_skinning = true;
  bool gpu_blend_shapes = true;
  std::map<ObjectId, DrawStats> stats;
  // The view prepared items are drawn into (see prepare): an id that no
  // viewport has, so its target goes again as the next frame begins.
  Object prepare_view;
  static constexpr int kPrepareSide = 8;
  // Of the viewports drawn since the frame began, and of the last frame.
  RenderCounts this_frame, last_frame;
  ShaderParams globals;
  std::int64_t start_ms = 0;
  Vec2i headless_size{1280, 720};
  int max_view_side = 0;
  ObjectId main_view = kNoObject;
  // Fences at the end of the last frames, oldest first; `frame_ended`
  // when the last frame's fence is still to be set (see begin_frame).
  std::deque<GLsync> frames;
  bool frame_ended = false;
  // Views drawn since GL's errors were last read: they are read where the
  // driver is waited for anyway, not after every drawing (see begin_frame).
  std::vector<ObjectId> unchecked_views;
  std::optional<Vec2i> xr_eye_size;
  GLuint xr_fbo = 0;
  // Whether an eye image (and a depth image beside it) makes a complete
  // framebuffer, asked once for each: the images are the session's, the
  // same every frame.
  std::map<std::pair<GLuint, GLuint>, bool> xr_complete;
  bool xr_framebuffer_complete(GLuint color, GLuint depth) {
    auto [it, fresh] = xr_complete.try_emplace({color, depth}, false);
    if (fresh) it->second = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    return it->second;
  }
  std::optional<bool> copy_image;  // whether images can be copied as they are
  // Whether the cache is read back against GL after each pass, and what
  // those reads found wrong (see check_state).
  bool check_state_cache = false;
  std::vector<std::string> state_faults;
  bool copies_images() {
    if (!copy_image) copy_image = epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_ARB_copy_image");
    return *copy_image;
  }

  ~Impl() {
    if (!current()) return;
    for (GLsync f : frames) glDeleteSync(f);
    if (xr_fbo) state.delete_framebuffers(1, &xr_fbo);
    res.release();
    programs.release();
    frame.release();
    blocks.release();
    targets.release();
    geometry.release();
    canvas.release();
    post.release();
    ssao.release();
    dof.release();
    sky.release();
    volumetric_fog.release();
    projectors.release();
    probes.release();
    shadows.release();
  }

  // Takes the context up for a call into the backend. Between two calls
  // others draw with it too (the XR runtime fills and hands over its
  // swapchain images with it; a caller may paint a texture of its own): what
  // they set is not known, so the cache starts over. Within a call every
  // pass tells the cache what it sets.
  bool current() {
    state.forget();
    return ctx && ctx->make_current();
  }

  static TextureLimits read_texture_limits() {
    GLint size_2d = 0, size_3d = 0, layers = 0, cube = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size_2d);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &size_3d);
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &cube);
    return TextureLimits{size_2d, size_3d, layers, cube};
  }

  // A target is a texture and renderbuffers drawn through a viewport: the
  // smallest of the three limits bounds it.
  static int read_max_view_side() {
    GLint texture = 0, renderbuffer = 0;
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    return std::min({int(texture), int(renderbuffer), int(viewport[0]), int(viewport[1])});
  }

  // 1 where the driver cannot filter anisotropically.
  static float read_driver_anisotropy() {
    if (epoxy_gl_version() < 46 && !epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") &&
        !epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))
      return 1.0f;
    GLfloat most = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    return std::max(most, 1.0f);
  }

  void init_gl() {
    renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    res.set_limits(read_texture_limits());
    max_view_side = read_max_view_side();
    res.set_driver_anisotropy(read_driver_anisotropy());
    geometry.create(state);
    blocks.use_state(&state);
    res.use_state(&state);
    programs.use_state(&state);
    targets.use_state(&state);
    if (const char* on = std::getenv("ORVANE_GL_STATE_CHECKS"); on && *on && std::string(on) != "0")
      check_state_cache = true;
    // What a vertex reads from a channel its mesh does not have.
    glVertexAttrib4f(kAttribNormal, 0, 0, 1, 0);
    glVertexAttrib4f(kAttribTangent, 1, 0, 0, 1);
    glVertexAttrib4f(kAttribColor, 1, 1, 1, 1);
    glVertexAttrib4f(kAttribUv, 0, 0, 0, 0);
    glVertexAttrib4f(kAttribUv2, 0, 0, 0, 0);
    glVertexAttrib4f(kAttribInstanceRow0 + 0, 1, 0, 0, 0);
    glVertexAttrib4f(kAttribInstanceRow0 + 1, 0, 1, 0, 0);
    glVertexAttrib4f(kAttribInstanceRow0 + 2, 0, 0, 1, 0);
    glVertexAttrib4f(kAttribInstanceColor, 1, 1, 1, 1);
    glVertexAttrib4f(kAttribInstanceCustom, 0, 0, 0, 0);
    glVertexAttribI4ui(kAttribSkin, 0, 0, 0, 0);  // no weight: unmoved
  }

  // The GPU time of the target's earlier drawing, when it has arrived.
  static void poll_timing(Target& t) {
    if (!t.query_pending) return;
    GLint available = 0;
    glGetQueryObjectiv(t.query, GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) return;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(t.query, GL_QUERY_RESULT, &ns);
    t.gpu_ms = double(ns) / 1.0e6;
    t.query_pending = false;
  }

  // Starts the GPU timer of the view's target; the time of an earlier
  // drawing when it has arrived (looked for as the frame began).
  static std::optional<double> begin_timing(Target& t) {
    if (!t.query) glGenQueries(1, &t.query);
    std::optional<double> gpu_ms = std::exchange(t.gpu_ms, std::nullopt);
    if (!t.query_pending) glBeginQuery(GL_TIME_ELAPSED, t.query);
    return gpu_ms;
  }

  // GL's errors since they were last read, counted against every view drawn
  // since then (a backend fault in any case).
  void read_errors() {
    if (unchecked_views.empty()) return;
    int errors = 0;
    for (int guard = 0; glGetError() != GL_NO_ERROR && guard < 64; ++guard) ++errors;
    if (errors > 0)
      for (ObjectId view : unchecked_views)
        if (auto it = stats.find(view); it != stats.end()) it->second.gl_errors += errors;
    unchecked_views.clear();
  }

  static void end_timing(Target& t) {
    if (t.query_pending) return;
    glEndQuery(GL_TIME_ELAPSED);
    t.query_pending = true;
  }

  // After `pass`, when checks are on: each part of GL's state the cache
  // holds wrongly is a fault (a pass set it behind the cache's back).
  void check_state(const char* pass) {
    if (!check_state_cache) return;
    for (std::string& fault : state.verify()) {
      log::error("gl: after %s the state cache is wrong: %s", pass, fault.c_str());
      state_faults.push_back(std::string(pass) + ": " + std::move(fault));
    }
  }

  bool xr_view(const DrawView& view) const { return xr_eye_size && view.main && view.eyes.size() == 2; }
  DrawView xr_sized(const DrawView& view) const {
    DrawView sized = view;
    sized.size = Vec2i(2 * xr_eye_size->x, xr_eye_size->y);
    return sized;
  }

  std::optional<double> draw(const DrawList& list) {
    const DrawView& view = list.view;
    if (view.main) main_view = view.viewport;
    Target& t = xr_view(view) ? targets.for_view(xr_sized(view), max_view_side) : targets.for_view(view, max_view_side);
    std::optional<double> gpu_ms;
    if (view.measure_time) gpu_ms = begin_timing(t);
    const Resources::TextureUploads before = res.texture_uploads();
    (void)res.upload_bones(list.bones);  // each kept as the list's texture
    (void)res.upload_blend_weights(list.blend_weights);
    const float seconds = float(double(tree->now_ms() - start_ms) / 1000.0);
    const int meshes_before = res.meshes_uploaded();
    const std::uint64_t links_before = programs.links();
    shadows.draw(list, res, shadow_size, CasterSources{programs, globals, targets, frame, state, seconds});
    check_state("shadow maps");
    projectors.update(list, res, state);
    check_state("projectors");
    state.bind_framebuffer(GL_FRAMEBUFFER, t.draw_fbo());
    state.viewport(0, 0, t.size.x, t.size.y);
    PassContext pc{res, programs, targets, geometry, shadows, sky, projectors, globals, state, frame, failures, seconds};
    pc.blocks = &blocks;
    pc.scratch = &scratch;
    (void)blocks.take_writes();  // the count starts with the view's own passes
    (void)probes.update(list, pc);  // the number of probes captured
    check_state("probes");
    pc.probes = &probes;
    pc.volumetric_fog = &volumetric_fog;
    state.bind_framebuffer(GL_FRAMEBUFFER, t.draw_fbo());
    state.viewport(0, 0, t.size.x, t.size.y);
    // The view's own passes are counted; shadow maps and probe captures
    // not (an item that failed in a capture fails again, and counts, below).
    state.take_counts();
    failures.take_count();
    DrawStats st = draw_passes(list, t, pc);
    check_state("the scene");
    st.gl_calls = state.take_counts();
    st.draws_failed += failures.take_count();
    st.material_blocks_written = blocks.take_writes();
    // What follows the scene's passes (the resolve, tone mapping, the 2D
    // layer) draws whole-view triangles, some into an image whose stencil
    // no pass cleared: a stencil test or a closed colour mask that the last
    // item (a portal's mask) left would keep the frame before there.
    state.enable(GL_STENCIL_TEST, false);
    state.color_mask(true);
    // A view that draws no 3D (a 2D view) keeps its rows the way images do,
    // so that a material shows it upright.
    t.top_first = !view.camera;
    if (t.hdr) {
      resolve(t, state);
      check_state("the resolve");
      PostInputs in{view.environment.get(), view.exposure_multiplier, 0};
      // A stereo view's eyes each have their own projection: no occlusion there.
      if (in.environment && in.environment->ssao_enabled && view.eyes.empty()) {
        in.ambient_occlusion = ssao.draw(t, *in.environment, view.camera->projection, geometry.empty_vao, state);
        check_state("ambient occlusion");
      }
      if (view.camera) {
        dof.draw(t, view.depth_of_field, view.camera->projection, view.eyes.empty() ? 1 : int(view.eyes.size()),
                 geometry.empty_vao, state);
        check_state("depth of field");
      }
      if (!post_built) {
        post_built = true;
        if (std::string why; !post.create(why)) log::warn("gl: views cannot be tone mapped: %s", why.c_str());
      }
      post.draw(t, in, geometry.empty_vao, state);
      check_state("tone mapping");
    }
    if (!canvas_built && !list.canvas.batches.empty()) {
      canvas_built = true;
      if (std::string why; !canvas.create(why, state)) log::warn("gl: the 2D layer cannot be drawn: %s", why.c_str());
    }
    (void)canvas.draw(list.canvas, view.size, t.size, t.top_first, res, targets, view.viewport, state);
    check_state("the 2D layer");
    state.bind_vertex_array(0);
    state.depth_mask(true);
    state.enable(GL_BLEND, false);
    if (!t.hdr) resolve(t, state);
    state.bind_framebuffer(GL_FRAMEBUFFER, 0);
    check_state("the view");
    t.drawn = true;
    st.textures_created = res.texture_uploads().created - before.created;
    st.textures_updated = res.texture_uploads().updated - before.updated;
    st.mipmap_chains_made = res.texture_uploads().chains_made - before.chains_made;
    st.textures_compressed = res.texture_uploads().compressed - before.compressed;
    st.meshes_uploaded = res.meshes_uploaded() - meshes_before;
    st.programs_linked = int(programs.links() - links_before);
    stats[view.viewport] = st;
    if (std::find(unchecked_views.begin(), unchecked_views.end(), view.viewport) == unchecked_views.end())
      unchecked_views.push_back(view.viewport);
    this_frame.draw_calls += st.draw_calls;
    this_frame.triangles += st.triangles;
    if (view.measure_time) end_timing(t);
    return gpu_ms;
  }

  // Whether drawing the item would make anything: its program (linked now
  // when it was not), its mesh's or instances' copy on the GPU.
  bool makes_something(const DrawItem& item) {
    if (item.kind == DrawKind::Text) return false;  // the few text programs are the backend's own
    const std::uint64_t links = programs.links(), finishes = programs.finishes();
    (void)program_for(item, programs);
    // A link started ahead (see start_links) and finished now: its first
    // draw still makes the driver's code for it.
    if (programs.links() != links || programs.finishes() != finishes) return true;
    if (item.mesh && !res.holds_mesh(*item.mesh)) return true;
    return item.multimesh && !res.holds_instances(*item.multimesh);
  }

  // The programs of the list's shadow casters whose material has one of its own.
  void make_casters(const DrawList& list) {
    for (const ShadowCaster& c : list.casters) {
      const auto* shm = dynamic_cast<const ShaderMaterial*>(c.material);
      const auto* sm = dynamic_cast<const StandardMaterial*>(c.material);
      if (shm && shm->shader() && shm->shader()->mode() == ShaderMode::Spatial)
        (void)programs.caster(*shm->shader(), shm->shader());
      else if (sm && (sm->transparency == Transparency::AlphaScissor || sm->transparency == Transparency::AlphaHash))
        (void)programs.builtin_caster(standard_material_variant(*sm), [sm] { return standard_material_code(*sm); });
    }
  }

  int prepare(const DrawList& list) {
    DrawList prep;
    prep.view = list.view;
    prep.view.viewport = prepare_view.id();
    prep.view.name = "prepared draws";
    prep.view.main = false;
    prep.view.size = Vec2i(kPrepareSide, kPrepareSide);
    prep.view.msaa = list.view.msaa;
    prep.view.measure_time = false;
    prep.lights = list.lights;
    prep.sky_lights = list.sky_lights;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      const DrawItem& item = list.items[i];
      if (!makes_something(item)) continue;
      if (i < list.opaque_count) ++prep.opaque_count;
      prep.items.push_back(item);
      prep.items.back().order = int(prep.items.size()) - 1;
    }
    // A caster whose material shapes its shadow has a program of its own;
    // the driver's code for it is made when a shadow map first draws it.
    make_casters(list);
    prep.bones = list.bones;
    prep.blend_weights = list.blend_weights;
    // The sky of the list's environment and its fog volumes draw with
    // programs of their own, which no item names: those not made yet are
    // made now, and drawn once as the view would draw them.
    const std::uint64_t links = programs.links(), finishes = programs.finishes();
    if (list.view.environment) make_sky_program(*list.view.environment, programs);
    const bool new_sky = programs.links() != links || programs.finishes() != finishes;
    for (const DrawFogVolume& v : list.fog_volumes) make_fog_program(v.material, programs);
    const bool new_fog = programs.links() != links || programs.finishes() != finishes;
    if (new_sky || new_fog) prep.fog_volumes = list.fog_volumes;
    if (prep.items.empty() && !new_sky && !new_fog) return 0;
    // Whatever layer an item is on, it is drawn: it is made for the views
    // that show that layer.
    if (prep.view.camera) prep.view.camera->cull_mask = ~0u;
    // Every copy goes up before the first draw: making one asks the driver
    // for names, which runs what is queued before it, and a draw queued
    // before it would have its code compiled here (see GlState::hand_over).
    for (const DrawItem& item : prep.items) {
      if (item.mesh) (void)res.mesh(item.mesh);
      if (item.multimesh) (void)res.instance_buffer(item.multimesh);
    }
    (void)draw(prep);
    // The small drawing is no view's.
    stats.erase(prep.view.viewport);
    check_state("prepared draws");
    // The driver's code for the items' states is made when their draws
    // run. A driver that runs GL calls on a thread of its own (Mesa's) runs
    // the calls still queued on the caller's thread when the caller next
    // waits for it: handed over now, they run on the driver's thread while
    // the frame goes on.
    glFlush();
    state.handed_over();
    return int(prep.items.size() + prep.fog_volumes.size()) + (new_sky ? 1 : 0);
  }

  bool start_links(const DrawList& list) {
    const int before = programs.linking();
    programs.set_starting_ahead(true);
    for (const DrawItem& item : list.items)
      if (item.kind != DrawKind::Text) (void)program_for(item, programs);
    make_casters(list);
    programs.set_starting_ahead(false);
    return programs.linking() > before;
  }
};

GlRenderBackend::GlRenderBackend() { impl_.impl_ = std::make_unique<Impl>(); }

GlRenderBackend::OpenedImpl::~OpenedImpl() {
  if (opening_.joinable()) opening_.join();
}

void GlRenderBackend::OpenedImpl::finish() const {
  pending_ = false;
  if (opening_.joinable()) opening_.join();
  // The opening thread let go of the context; it is current on this thread
  // from here on, as a context made here would be: whoever asked first (an
  // XR binding handing the context to its runtime, say) may rely on it.
  if (impl_->ctx) (void)impl_->current();
  if (auto opened = std::exchange(opened_, nullptr)) opened();
}

GlRenderBackend::~GlRenderBackend() = default;

std::unique_ptr<GlRenderBackend> GlRenderBackend::on_context(SceneTree& tree, std::unique_ptr<GlContext> ctx,
                                                             const std::string& reason, Vec2i size, std::string* why) {
  if (!ctx) {
    if (why) *why = reason;
    return nullptr;
  }
  std::unique_ptr<GlRenderBackend> s(new GlRenderBackend());
  s->impl_->tree = &tree;
  s->impl_->ctx = std::move(ctx);
  s->impl_->headless_size = size;
  s->impl_->start_ms = tree.now_ms();
  s->impl_->init_gl();
  return s;
}

std::unique_ptr<GlRenderBackend> GlRenderBackend::create_headless(SceneTree& tree, Vec2i main_size, std::string* why) {
  std::string reason;
  auto ctx = create_egl_context(reason);
  return on_context(tree, std::move(ctx), reason, Vec2i(std::max(0, main_size.x), std::max(0, main_size.y)), why);
}

std::unique_ptr<GlRenderBackend> GlRenderBackend::start_headless(
    SceneTree& tree, Vec2i main_size, std::function<void(GlRenderBackend&, const std::string& why)> opened) {
  std::unique_ptr<GlRenderBackend> s(new GlRenderBackend());
  s->headless_start_ = true;
  Impl* impl = s->impl_.unopened();
  impl->tree = &tree;
  impl->headless_size = Vec2i(std::max(0, main_size.x), std::max(0, main_size.y));
  impl->start_ms = tree.now_ms();
  auto why = std::make_shared<std::string>();
  s->impl_.opening_ = std::thread([impl, why] {
    std::unique_ptr<GlContext> ctx = create_egl_context(*why);
    if (!ctx) return;
    impl->ctx = std::move(ctx);
    impl->init_gl();
    impl->ctx->release_current();
  });
  GlRenderBackend* self = s.get();
  s->impl_.opened_ = [self, why, opened = std::move(opened)] {
    if (opened) opened(*self, *why);
  };
  s->impl_.pending_ = true;
  return s;
}

std::unique_ptr<GlRenderBackend> GlRenderBackend::create_windowed(SceneTree& tree, const std::string& title, Vec2i size,
                                                                  std::string* why) {
  std::string reason;
  auto ctx = create_window_context(tree, title, size, reason);
  return on_context(tree, std::move(ctx), reason, size, why);
}

std::unique_ptr<GlRenderBackend> GlRenderBackend::create_on(SceneTree& tree, std::unique_ptr<GlContext> ctx, Vec2i size,
                                                           std::string* why) {
  return on_context(tree, std::move(ctx), "no context", Vec2i(std::max(0, size.x), std::max(0, size.y)), why);
}

void GlRenderBackend::set_swap_interval(int interval) {
  impl_->swap_interval = std::max(0, interval);
  if (impl_->ctx) impl_->ctx->set_swap_interval(impl_->swap_interval);
}

int GlRenderBackend::swap_interval() const { return impl_->swap_interval; }

const char* GlRenderBackend::name() const {
  if (!impl_->ctx) return "null";
  return windowed() ? "gl_window" : "gl_headless";
}

bool GlRenderBackend::is_headless() const { return !impl_->ctx; }

// Neither waits for a context started headless: the size is the one asked for.
Vec2i GlRenderBackend::main_view_size() const {
  if (headless_start_) return impl_.unopened()->headless_size;
  return windowed() ? impl_->ctx->framebuffer_size() : impl_->headless_size;
}

std::optional<Vec2i> GlRenderBackend::window_size() const {
  if (!windowed()) return std::nullopt;
  return impl_->ctx->framebuffer_size();
}

RendererIdentity GlRenderBackend::identity() const {
  if (!impl_->ctx) return RendererIdentity();
  RendererIdentity id;
  id.tier = 1;
  id.renderer_class = RendererClass::Forward;
  id.has_rendering_device = false;
  id.bc7_sampling = samples_bc7();
  id.headless_display = !windowed();
  return id;
}

bool GlRenderBackend::windowed() const {
  if (headless_start_) return false;
  return impl_->ctx && impl_->ctx->windowed();
}

const std::string& GlRenderBackend::gl_renderer() const { return impl_->renderer; }
bool GlRenderBackend::samples_bc7() const { return impl_->current() && gl::samples_bc7(); }

const std::string& GlRenderBackend::gl_version() const { return impl_->version; }

TextureLimits GlRenderBackend::texture_limits() const { return impl_->res.limits(); }

int GlRenderBackend::max_view_side() const {
  return impl_->max_view_side > 0 ? impl_->max_view_side : RenderBackend::max_view_side();
}

ShaderBuild GlRenderBackend::build_shader(const Shader& shader) {
  ShaderBuild b;
  if (!impl_->current()) {
    b.message = "no GL context";
    return b;
  }
  Program* p = impl_->programs.user(shader, nullptr);
  b.ok = p->ok;
  b.message = p->message;
  // A built program keeps no GLSL; it is translated again for the asker.
  TranslatedShader t = translate_shader(shader);
  b.vertex_glsl = std::move(t.vertex);
  b.fragment_glsl = std::move(t.fragment);
  return b;
}

PrewarmResult GlRenderBackend::prewarm(const std::vector<std::shared_ptr<Shader>>& shaders) {
  if (!impl_->current()) return PrewarmResult{0, {{"", "no GL context"}}};
  PrewarmContext pc{impl_->programs,      impl_->res,  impl_->targets, impl_->frame, impl_->state,
                    impl_->geometry.empty_vao, impl_->shadows.texture(impl_->state)};
  PrewarmResult r = prewarm_shaders(shaders, pc);
  impl_->check_state("prewarming");
  return r;
}

int GlRenderBackend::release_prewarmed_programs() {
  if (!impl_->current()) return 0;
  const int released = impl_->programs.release_undrawn();
  impl_->check_state("releasing programs");
  return released;
}

HeldMemory GlRenderBackend::held_memory() const {
  HeldMemory m;
  m.view_targets = impl_->targets.bytes();
  m.views = impl_->targets.count();
  m.shadow_maps = impl_->shadows.bytes();
  m.glow_levels = impl_->post.bytes();
  m.projector_pictures = impl_->projectors.bytes();
  m.shader_programs = impl_->programs.user_programs_held();
  return m;
}

int GlRenderBackend::shader_programs_held() const { return impl_->programs.user_programs_held(); }

void GlRenderBackend::set_global_shader_parameter(std::string_view name, ShaderValue value) {
  if (std::holds_alternative<std::monostate>(value)) {
    if (auto it = impl_->globals.find(name); it != impl_->globals.end()) impl_->globals.erase(it);
  } else {
    impl_->globals.insert_or_assign(std::string(name), std::move(value));
  }
}

ShaderValue GlRenderBackend::global_shader_parameter(std::string_view name) const {
  auto it = impl_->globals.find(name);
  return it == impl_->globals.end() ? ShaderValue() : it->second;
}

void GlRenderBackend::set_shadow_map_size(int texels) {
  GLint largest = 0;
  if (texels > 0 && impl_->current()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  impl_->shadow_size = texels <= 0 ? 0 : std::min(texels, largest > 0 ? int(largest) : texels);
}

int GlRenderBackend::shadow_map_size() const { return impl_->shadow_size; }

void GlRenderBackend::set_max_anisotropy(int samples) { impl_->res.set_max_anisotropy(std::max(1, samples)); }

int GlRenderBackend::max_anisotropy() const { return impl_->res.max_anisotropy(); }

void GlRenderBackend::set_gpu_skinning(bool on) { impl_->gpu_skinning = on; }

bool GlRenderBackend::skins_on_gpu() const { return impl_->gpu_skinning; }

void GlRenderBackend::set_gpu_blend_shapes(bool on) { impl_->gpu_blend_shapes = on; }

bool GlRenderBackend::blends_on_gpu() const { return impl_->gpu_skinning && impl_->gpu_blend_shapes; }

DrawStats GlRenderBackend::stats(ObjectId viewport) const {
  if (impl_->current()) impl_->read_errors();
  auto it = impl_->stats.find(viewport);
  return it == impl_->stats.end() ? DrawStats() : it->second;
}

void GlRenderBackend::begin_frame(const std::vector<ObjectId>& live) {
  impl_->this_frame = RenderCounts();
  if (!impl_->current()) return;
  // A driver that queues frames would run many ahead, each keeping the
  // buffers it was given, so a frame waits for the one before the last.
  // That wait, GL's errors and the timers' answers all need the driver to
  // have caught up, which a driver carrying the calls out on a thread of its
  // own (Mesa's) must first do. Asked for here, after the program's own work
  // for this frame, they let that thread draw the last frame while the
  // program worked; asked for as the last frame ended, they made the program
  // wait for it.
  if (std::exchange(impl_->frame_ended, false)) {
    impl_->frames.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    while (impl_->frames.size() > 2) {
      (void)glClientWaitSync(impl_->frames.front(), GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);  // 1 s at most
      glDeleteSync(impl_->frames.front());
      impl_->frames.pop_front();
    }
  }
  impl_->read_errors();
  impl_->targets.each([](Target& t) { Impl::poll_timing(t); });
  impl_->res.sweep();
  // Targets of viewports that left the tree go with them.
  for (ObjectId gone : impl_->targets.keep_only(live)) impl_->stats.erase(gone);
  impl_->programs.sweep();
  impl_->blocks.sweep();
}

int GlRenderBackend::prepare(const DrawList& list) {
  if ((list.items.empty() && list.fog_volumes.empty() && !list.view.environment) || !impl_->current()) return 0;
  return impl_->prepare(list);
}

int GlRenderBackend::programs_linking() const { return impl_->programs.linking(); }

bool GlRenderBackend::start_links(const DrawList& list) {
  if (list.items.empty() || !impl_->current()) return false;
  return impl_->start_links(list);
}

void GlRenderBackend::reserve_shadow_maps(const std::vector<DrawLight>& lights) {
  if (lights.empty() || impl_->shadow_size <= 0 || !impl_->current()) return;
  // The maps drawn now keep their layers; the new lights' come after them.
  const int layers = impl_->shadows.layers_held() + shadow_layers_for(lights);
  GlContext* ctx = impl_->ctx.get();
  impl_->shadows.reserve(layers, impl_->shadow_size, [ctx] { return ctx->make_shared(); });
}

void GlRenderBackend::reserve_linear_view(ObjectId viewport, int samples) {
  if (!impl_->current()) return;
  GlContext* ctx = impl_->ctx.get();
  impl_->targets.reserve_linear(viewport, std::max(0, samples), [ctx] { return ctx->make_shared(); });
}

int GlRenderBackend::view_targets_made_drawing() const { return impl_->targets.made_drawing(); }
int GlRenderBackend::view_targets_made_ahead() const { return impl_->targets.made_ahead(); }

int GlRenderBackend::shadow_textures_made_drawing() const { return impl_->shadows.textures_made_drawing(); }
int GlRenderBackend::shadow_textures_made_ahead() const { return impl_->shadows.textures_made_ahead(); }

void GlRenderBackend::keep_resident(const std::vector<ResidentTexture>& textures) {
  if (!impl_->current()) return;
  // Looked up under the same key a drawing uses, so the drawing that later
  // samples one finds it there; an upload here leaves it bound on the
  // uploads' own unit, which no drawing reads.
  for (const ResidentTexture& t : textures) (void)impl_->res.texture(t.texture, t.colour, false);
}

std::optional<double> GlRenderBackend::draw(const DrawList& list) {
  if (!impl_->current() || list.view.size.x <= 0 || list.view.size.y <= 0) return std::nullopt;
  return impl_->draw(list);
}

void GlRenderBackend::end_frame() {
  impl_->last_frame = impl_->this_frame;
  if (!impl_->current()) return;
  impl_->projectors.end_frame(impl_->state);
  // Nothing else may hold the drawing back (no window swap, no read-back);
  // its fence is set as the next frame begins (see begin_frame).
  glFlush();
  impl_->state.handed_over();
  impl_->frame_ended = true;
}

RenderCounts GlRenderBackend::view_counts(ObjectId viewport) const {
  const DrawStats st = stats(viewport);
  return RenderCounts{st.draw_calls, st.triangles};
}

RenderCounts GlRenderBackend::frame_counts() const { return impl_->last_frame; }

Image GlRenderBackend::read_back(ObjectId viewport) {
  const Target* t = impl_->targets.find(viewport);
  if (!t || !t->drawn || !impl_->current()) return Image();
  return read_pixels(*t, impl_->state);
}

void GlRenderBackend::set_full_float_targets(bool on) { impl_->targets.set_full_float(on); }

Image GlRenderBackend::read_back_linear(ObjectId viewport) {
  const Target* t = impl_->targets.find(viewport);
  if (!t || !t->drawn || !t->full_float || !impl_->current()) return Image();
  return read_linear(*t, impl_->state);
}

bool GlRenderBackend::present() {
  if (!windowed()) return true;
  if (!impl_->current()) return false;
  const Vec2i fb = impl_->ctx->framebuffer_size();
  const Target* t = impl_->targets.find(impl_->main_view);
  GlState& state = impl_->state;
  state.bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
  state.viewport(0, 0, fb.x, fb.y);
  if (t && t->drawn) {
    state.bind_framebuffer(GL_READ_FRAMEBUFFER, t->fbo);
    // A headset's side-by-side eyes: the window mirrors the left one.
    const int width = impl_->xr_eye_size && t->size.x == 2 * impl_->xr_eye_size->x ? t->size.x / 2 : t->size.x;
    glBlitFramebuffer(0, 0, width, t->size.y, 0, 0, fb.x, fb.y, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    state.bind_framebuffer(GL_READ_FRAMEBUFFER, 0);
  } else {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  impl_->ctx->swap_buffers();
  impl_->ctx->poll_events();
  return !impl_->ctx->should_close();
}

NativeHandles GlRenderBackend::native_handles() const { return impl_->ctx ? impl_->ctx->native_handles() : NativeHandles(); }

void GlRenderBackend::set_xr_eye_size(std::optional<Vec2i> size) {
  if (size && (size->x <= 0 || size->y <= 0)) size.reset();
  impl_->xr_eye_size = size;
}

std::optional<Vec2i> GlRenderBackend::xr_eye_size() const { return impl_->xr_eye_size; }

bool GlRenderBackend::copy_xr_eye(int eye, unsigned texture, Vec2i size, unsigned depth_texture, std::int64_t format) {
  const Target* t = impl_->targets.find(impl_->main_view);
  if (eye < 0 || eye > 1 || !texture || size.x <= 0 || size.y <= 0 || !t || !t->drawn || t->size.x < 2 ||
      !impl_->current())
    return false;
  GlState& state = impl_->state;
  const int half = t->size.x / 2;
  const bool same = half == size.x && t->size.y == size.y;
  // At the same size into an 8-bit RGBA image (plain or sRGB: the bytes are
  // the same), the eye's texels go over as they are, without the drawing
  // pass a blit costs on a software rasteriser.
  if (same && !depth_texture && t->color && impl_->copies_images()) {
    if (format == 0) {
      GLint asked = 0;
      state.edit_texture(GL_TEXTURE_2D, texture);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &asked);
      state.edit_texture(GL_TEXTURE_2D, 0);
      format = asked;
    }
    if (format == GL_RGBA8 || format == GL_SRGB8_ALPHA8) {
      glCopyImageSubData(t->color, GL_TEXTURE_2D, 0, eye * half, 0, 0, texture, GL_TEXTURE_2D, 0, 0, 0, 0, size.x,
                         size.y, 1);
      impl_->check_state("the eye copy");
      return true;
    }
  }
  if (!impl_->xr_fbo) glGenFramebuffers(1, &impl_->xr_fbo);
  state.bind_framebuffer(GL_DRAW_FRAMEBUFFER, impl_->xr_fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const bool complete = impl_->xr_framebuffer_complete(texture, 0);
  if (complete) {
    state.bind_framebuffer(GL_READ_FRAMEBUFFER, t->fbo);
    // The drawing is encoded already: an sRGB image takes its bytes as they are.
    state.enable(GL_FRAMEBUFFER_SRGB, false);
    state.enable(GL_SCISSOR_TEST, false);
    glBlitFramebuffer(eye * half, 0, (eye + 1) * half, t->size.y, 0, 0, size.x, size.y, GL_COLOR_BUFFER_BIT,
                      same ? GL_NEAREST : GL_LINEAR);
    state.draw_queued();
    // The depth the scene was drawn with (a multisampled one resolves only
    // at the same size; depth is never filtered).
    if (depth_texture && (same || t->samples == 0)) {
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depth_texture, 0);
      if (impl_->xr_framebuffer_complete(texture, depth_texture)) {
        state.bind_framebuffer(GL_READ_FRAMEBUFFER, t->draw_fbo());
        glBlitFramebuffer(eye * half, 0, (eye + 1) * half, t->size.y, 0, 0, size.x, size.y, GL_DEPTH_BUFFER_BIT,
                          GL_NEAREST);
      }
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    }
  }
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  state.bind_framebuffer(GL_FRAMEBUFFER, 0);
  impl_->check_state("the eye copy");
  return complete;
}

void GlRenderBackend::set_state_checks(bool on) { impl_->check_state_cache = on; }

std::vector<std::string> GlRenderBackend::take_state_faults() { return std::exchange(impl_->state_faults, {}); }

void GlRenderBackend::close_window() {
  if (windowed()) impl_->ctx->request_close();
}

unsigned long GlRenderBackend::native_window() const { return impl_->ctx ? impl_->ctx->native_window() : 0; }

}  // namespace orv::gl
