/*
 * Picks and installs the tree's GL renderer, then hangs the optional extras on it: shader
 * prewarming, the after-frame hook and two measuring logs. Installation tries a window first and
 * falls back to EGL, or hands back a backend whose context is still opening on another thread.
 * Everything else finds the renderer again through the tree's RenderBackend service at the moment
 * of use, so it copes with a tree that has another renderer. The two logs are tree services driven
 * by the tree's frame_ended signal.
 */
#include "engine/gl/gl_backend.h"

#include <algorithm>
#include <optional>

#include "engine/core/log.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/render/shader_library.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"

namespace orv::gl {

Error install_backend(SceneTree& tree, const BackendOptions& options) {
  if (tree.service<RenderBackend>()) {
    log::warn("GL backend: the tree has a renderer already");
    return Error::InvalidParameter;
  }
  // This path returns before anyone knows whether EGL works, so it answers Ok even when no context
  // comes up; the callback reports that later.
  if (options.headless && options.start_in_background) {
    auto started = GlRenderBackend::start_headless(tree, options.size, [](GlRenderBackend& b, const std::string& why) {
      // The renderer string is filled once a context exists, so an empty one means that opening
      // failed.
      if (b.gl_renderer().empty()) {
        log::warn("GL backend: EGL is not available (%s); nothing will be drawn", log::escape(why).c_str());
        return;
      }
      log::line("ORVANE_RENDER", "backend=egl renderer=\"%s\" version=\"%s\"", log::escape(b.gl_renderer()).c_str(),
                log::escape(b.gl_version()).c_str());
    });
    if (!install_render_backend(tree, std::move(started))) return Error::InvalidParameter;
    tree.os().set_headless(true);
    return Error::Ok;
  }
  std::unique_ptr<GlRenderBackend> backend;
  if (!options.headless) {
    std::string why;
    backend = GlRenderBackend::create_windowed(tree, options.title, options.size, &why);
    if (!backend) log::warn("GL backend: no window (%s); drawing offscreen instead", log::escape(why).c_str());
  }
  if (!backend) {
    std::string why;
    backend = GlRenderBackend::create_headless(tree, options.size, &why);
    if (!backend) {
      log::warn("GL backend: EGL is not available (%s); nothing will be drawn", log::escape(why).c_str());
      return Error::Unavailable;
    }
  }
  // Read before the move below, which leaves `backend` null.
  const bool windowed = backend->windowed();
  const std::string renderer = backend->gl_renderer();
  const std::string version = backend->gl_version();
  if (!install_render_backend(tree, std::move(backend))) return Error::InvalidParameter;
  tree.os().set_headless(!windowed);
  log::line("ORVANE_RENDER", "backend=%s renderer=\"%s\" version=\"%s\"", windowed ? "window" : "egl",
            log::escape(renderer).c_str(), log::escape(version).c_str());
  return Error::Ok;
}

void prewarm_package_shaders(SceneTree& tree, const std::function<bool(std::string_view path)>& wanted) {
  ShaderPrewarm prewarm(tree, wanted);
  // An unlimited budget is cut to one hour inside `step`, hence the loop.
  while (!prewarm.step(std::chrono::microseconds::max())) {
  }
}

ShaderPrewarm::ShaderPrewarm(SceneTree& tree, std::function<bool(std::string_view path)> wanted) : tree_(&tree) {
  // With no paths gathered and no backend, the first step ends at once.
  if (!backend_of(tree)) return;
  for (std::string& path : ShaderLibrary::of(tree).package_shader_paths())
    if (!wanted || wanted(path)) paths_.push_back(std::move(path));
}

bool ShaderPrewarm::step(std::chrono::microseconds budget) {
  if (done_) return true;
  GlRenderBackend* backend = backend_of(*tree_);
  if (!backend) return done_ = true;
  ShaderLibrary& library = ShaderLibrary::of(*tree_);
  // Adding microseconds::max() to the clock's time would overflow, so the budget is capped at
  // 3,600,000,000 µs, one hour.
  const auto until = std::chrono::steady_clock::now() + std::min(budget, std::chrono::microseconds(3600000000LL));
  // The clock is checked after the work, so even a zero budget takes one path: with three paths,
  // such steps answer false, false, true.
  do {
    if (next_ == paths_.size()) break;
    // The index advances before the outcome is known, so a shader that fails is not tried again.
    std::shared_ptr<Shader> shader = library.load(paths_[next_++]);
    if (!shader) {
      ++failed_;  // the library has said why
      continue;
    }
    const PrewarmResult r = backend->prewarm({shader});
    for (const PrewarmResult::Failure& f : r.failures)
      log::warn("shader %s does not build: %s", log::escape(f.shader).c_str(), log::escape(f.message).c_str());
    drawn_ += r.drawn;
    failed_ += int(r.failures.size());
  } while (std::chrono::steady_clock::now() < until);
  if (next_ < paths_.size()) return false;
  log::line("ORVANE_PREWARM", "drawn=%d failed=%d", drawn_, failed_);
  return done_ = true;
}

// Null also when no renderer is installed: the cast of a null pointer is null.
GlRenderBackend* backend_of(SceneTree& tree) { return dynamic_cast<GlRenderBackend*>(tree.service<RenderBackend>()); }

std::function<bool()> frame_hook(SceneTree& tree) {
  // The hook keeps only the tree's address, so the tree must outlive it; the backend is looked up
  // on each call.
  SceneTree* t = &tree;
  return [t] {
    GlRenderBackend* backend = backend_of(*t);
    return backend ? backend->present() : true;
  };
}

namespace {

class FrameDrawLog : public TreeService {
 public:
  explicit FrameDrawLog(SceneTree& tree) : tree_(tree) {
    connection_ = tree_.frame_ended.connect([this] { on_frame_ended(); });
  }
  // The handler captures `this`, so it must not stay connected after the service is gone.
  ~FrameDrawLog() override { connection_.disconnect(); }

 private:
  void on_frame_ended() {
    GlRenderBackend* backend = backend_of(tree_);
    Viewport* main = backend ? RenderServer::of(tree_).main_viewport() : nullptr;
    if (!main) return;
    const DrawStats st = backend->stats(main->id());
    // A viewport with no recorded drawing yields zeroed stats and stops here too.
    if (st.draw_calls == 0) return;
    const RenderCounts all = backend->frame_counts();
    log::line("ORVANE_FRAME_DRAWS", "frame=%llu draws=%d instances=%d triangles=%d all_views_draws=%d all_views_triangles=%d",
              static_cast<unsigned long long>(tree_.process_frames()), st.draw_calls, st.instances, st.triangles,
              all.draw_calls, all.triangles);
  }
  SceneTree& tree_;
  Connection connection_;
};

class HeldMemoryLog : public TreeService {
 public:
  explicit HeldMemoryLog(SceneTree& tree) : tree_(tree) {
    connection_ = tree_.frame_ended.connect([this] { on_frame_ended(); });
  }
  ~HeldMemoryLog() override { connection_.disconnect(); }

 private:
  void on_frame_ended() {
    GlRenderBackend* backend = backend_of(tree_);
    // Here is_headless() means that there is no GL context, not that there is no window: an
    // offscreen EGL backend is logged.
    if (!backend || backend->is_headless()) return;
    const HeldMemory m = backend->held_memory();
    if (m.views == 0) return;
    // Compared field by field because equal totals can hide a shift from one kind to another; a
    // field added to HeldMemory needs a term here to trigger a line.
    const auto same = [](const HeldMemory& a, const HeldMemory& b) {
      return a.view_targets == b.view_targets && a.views == b.views && a.shadow_maps == b.shadow_maps &&
             a.glow_levels == b.glow_levels && a.projector_pictures == b.projector_pictures &&
             a.shader_programs == b.shader_programs;
    };
    if (last_ && same(*last_, m)) return;
    last_ = m;
    // Sizes are cut to whole KB (1536 bytes prints 1), so a change of a few bytes can print the
    // same numbers again.
    log::line("ORVANE_GL_MEMORY", "views=%d targets_kb=%lld shadow_maps_kb=%lld glow_kb=%lld projectors_kb=%lld programs=%d",
              m.views, m.view_targets / 1024, m.shadow_maps / 1024, m.glow_levels / 1024, m.projector_pictures / 1024,
              m.shader_programs);
  }
  SceneTree& tree_;
  Connection connection_;
  std::optional<HeldMemory> last_;
};

}  // namespace

void install_draw_log_from_environment(SceneTree& tree) {
  const std::optional<std::string> value = tree.os().env("ORVANE_FRAME_DRAW_LOG");
  // Only the exact value "1" turns a log on, and the service lookup keeps a second call from
  // adding a duplicate that would print each line twice.
  if (value && *value == "1" && !tree.service<FrameDrawLog>()) tree.add_service(std::make_unique<FrameDrawLog>(tree));
  const std::optional<std::string> memory = tree.os().env("ORVANE_GL_MEMORY_LOG");
  if (memory && *memory == "1" && !tree.service<HeldMemoryLog>()) tree.add_service(std::make_unique<HeldMemoryLog>(tree));
}

}  // namespace orv::gl
