#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/node.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/font.h"
#include "engine/gl/gl_backend.h"

namespace orv {
class SceneTree;
}

namespace orv::shell {

// The package folder of the showcases' shaders, which the start leaves out.
inline constexpr const char* SHOWCASE_SHADERS = "showcase/";

// What the program does after it has started, so that the first frame that
// shows things does not pay for their first use: the package's shaders
// built and drawn once (but the showcases'), and the glyphs of printable
// ASCII in the regular font (each a distance field of a few milliseconds)
// rendered by the tree's workers and placed into its atlas as they come. The work is spread over the
// frames after the first few, a slice of at most FRAME_BUDGET each, so the
// ready line and the hub's hello never wait for it; a shader a frame needs
// before its turn is built then, as any shader is on first use. When the
// main view is not drawn (a desktop without a window), nobody will see a
// first sight: the shaders are left to be built by the drawings that first
// need them (a look's offscreen view), and the program at rest holds no
// programs for views nobody watches; the line then says
// "ORVANE_PREWARM drawn=0 failed=0 reason=no_display". Once done it logs
// "ORVANE_PREWARM ..." and "ORVANE_GLYPHS prepared=N", lets go of the
// programs it built for shaders that nothing has drawn since (each one to
// two megabytes of the software driver's, together some 40 MB at rest in a
// window; the driver's own cache of built programs makes their later first
// sight a rebuild of a few milliseconds, against some 80 without it), hands
// the heap it used for scratch back to the system, and frees itself.
class FirstDraws final : public Node {
 public:
  static constexpr int START_AFTER_FRAMES = 3;
  static constexpr std::chrono::microseconds FRAME_BUDGET{2000};
  // Glyphs a worker renders in one batch.
  static constexpr int GLYPHS_PER_BATCH = 8;

  FirstDraws();

  // Adds the node to the tree's root; it starts with the tree's frames.
  static FirstDraws* start(SceneTree& tree);
  // Does the next slice of the work, at most `budget` of it (a glyph batch
  // or more shaders); true once everything is done.
  bool work(std::chrono::microseconds budget);

 protected:
  void _enter_tree() override;
  void _process(double delta) override;

 private:
  enum class Phase { Waiting, Shaders, Glyphs, Done };
  // Whether the main view is drawn where someone sees it (a window, the
  // headset).
  bool main_view_seen() const;
  void prepare_some_glyphs(std::size_t most);
  // Hands the glyphs' rendering to the tree's workers (all at once) and
  // places those rendered, in order.
  void place_rendered_glyphs();
  void finish();

  Phase phase_ = Phase::Waiting;
  int frames_ = 0;
  std::optional<gl::ShaderPrewarm> shaders_;
  std::u32string glyphs_;
  std::size_t next_glyph_ = 0;
  std::deque<Job<std::shared_ptr<const RenderedGlyphs>>> glyph_jobs_;
  int prepared_ = 0;
};

// The same work all at once, now: for runs that want what the program
// holds once its start has settled, from their first frame.
void prewarm_first_draws(SceneTree& tree);

}  // namespace orv::shell
