#include "shell/host/first_draws.h"

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/font.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"

namespace orv::shell {

FirstDraws::FirstDraws() : Node("FirstDraws") { set_process(true); }

FirstDraws* FirstDraws::start(SceneTree& tree) { return tree.root()->add_child(std::make_unique<FirstDraws>()); }

void FirstDraws::_enter_tree() {
  for (char32_t c = U' '; c <= U'~'; ++c) glyphs_.push_back(c);
}

void FirstDraws::_process(double) {
  if (phase_ == Phase::Waiting && ++frames_ < START_AFTER_FRAMES) return;
  (void)work(FRAME_BUDGET);
}

bool FirstDraws::main_view_seen() const {
  const Viewport* main = RenderServer::of(*tree()).main_viewport();
  return main && (main->use_xr() || main->update_mode() != Viewport::UpdateMode::Disabled);
}

bool FirstDraws::work(std::chrono::microseconds budget) {
  switch (phase_) {
    case Phase::Waiting:
      if (!main_view_seen()) {
        log::line("ORVANE_PREWARM", "drawn=0 failed=0 reason=no_display");
        phase_ = Phase::Glyphs;
        return false;
      }
      phase_ = Phase::Shaders;
      // A showcase's shaders are built when it first draws them: a wearer
      // who never opens one does not hold their programs, which take from
      // half a megabyte to two each in the software driver.
      shaders_.emplace(*tree(), [](std::string_view path) { return !text::starts_with(path, SHOWCASE_SHADERS); });
      [[fallthrough]];
    case Phase::Shaders:
      if (shaders_->step(budget)) phase_ = Phase::Glyphs;
      return false;
    case Phase::Glyphs:
      if (budget == std::chrono::microseconds::max())
        prepare_some_glyphs(glyphs_.size());
      else
        place_rendered_glyphs();
      if (next_glyph_ >= glyphs_.size() && glyph_jobs_.empty()) finish();
      return phase_ == Phase::Done;
    case Phase::Done:
      return true;
  }
  return true;
}

void prewarm_first_draws(SceneTree& tree) {
  FirstDraws* warm = FirstDraws::start(tree);
  while (!warm->work(std::chrono::microseconds::max())) {
  }
}

void FirstDraws::prepare_some_glyphs(std::size_t most) {
  std::shared_ptr<Font> font = FontLibrary::of(*tree()).regular();
  if (!font) {
    next_glyph_ = glyphs_.size();
    return;
  }
  const std::size_t count = std::min(most, glyphs_.size() - next_glyph_);
  const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  prepared_ += font->prepare_glyphs(std::u32string_view(glyphs_).substr(next_glyph_, count), threads);
  next_glyph_ += count;
}

void FirstDraws::place_rendered_glyphs() {
  std::shared_ptr<Font> font = FontLibrary::of(*tree()).regular();
  if (!font) {
    next_glyph_ = glyphs_.size();
    glyph_jobs_.clear();
    return;
  }
  // A distance field takes milliseconds a glyph: the workers render every
  // batch, each with a face of its own, and the frames only place them.
  JobPool& pool = JobPool::of(*tree());
  for (; next_glyph_ < glyphs_.size(); next_glyph_ += GLYPHS_PER_BATCH) {
    const std::size_t count = std::min<std::size_t>(GLYPHS_PER_BATCH, glyphs_.size() - next_glyph_);
    auto work = font->glyph_work(std::u32string_view(glyphs_).substr(next_glyph_, count));
    if (work)
      glyph_jobs_.push_back(pool.submit<std::shared_ptr<const RenderedGlyphs>>(
          "glyphs", [work = std::move(work)](const CancelFlag&) { return work(); }));
  }
  // In the order asked, so the atlas is laid out as one call lays it.
  while (!glyph_jobs_.empty() && glyph_jobs_.front().done()) {
    prepared_ += font->place(*glyph_jobs_.front().result());
    glyph_jobs_.pop_front();
  }
}

void FirstDraws::finish() {
  phase_ = Phase::Done;
  if (FontLibrary::of(*tree()).regular()) log::line("ORVANE_GLYPHS", "prepared=%d", prepared_);
  shaders_.reset();
  // What the prewarm built for shaders nothing shows yet is let go: the
  // driver's cache rebuilds one in a few milliseconds when it is first
  // shown, and the program at rest does not hold a megabyte or two for each.
  if (gl::GlRenderBackend* backend = gl::backend_of(*tree())) (void)backend->release_prewarmed_programs();
  glyphs_ = std::u32string();
  // The driver's compilers and the glyph threads leave freed scratch in the
  // heap's arenas; the process at rest should not keep holding it.
  malloc_trim(0);
  queue_free();
}

}  // namespace orv::shell
