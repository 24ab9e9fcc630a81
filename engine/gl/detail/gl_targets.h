#pragma once

// Internal to the backend: the framebuffer each viewport draws into.

#include <epoxy/gl.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/core/object.h"
#include "engine/gl/detail/gl_context.h"
#include "engine/gl/detail/gl_state.h"
#include "engine/render/draw_list.h"
#include "engine/render/image.h"

namespace orv::gl {

// A view whose environment needs it (see wants_hdr) draws linear light into
// a half-float image (`hdr`); its resolve (glow, tone mapping, adjustments, encoding) writes the 8-bit
// image that is read back and shown. Other views draw the 8-bit image
// directly.
struct Target {
  // What is drawn: the view's size, or less when the view is larger than
  // the backend's longest side (`view_size` keeps what the view asked for).
  Vec2i size{0, 0};
  Vec2i view_size{0, 0};
  int samples = 0;
  bool hdr = false;
  // The linear image holds 32-bit floats (for exact read-back).
  bool full_float = false;
  GLuint fbo = 0, color = 0, depth = 0;                 // the image (resolved)
  GLuint scene_fbo = 0, scene_color = 0, scene_depth = 0;  // linear light and its depth, when hdr
  GLuint ms_fbo = 0, ms_color = 0, ms_depth = 0;        // drawn into when multisampled
  GLuint copy_fbo = 0, copy_color = 0, copy_depth = 0;  // screen textures of the alpha pass
  GLuint query = 0;
  bool query_pending = false;
  std::optional<double> gpu_ms;  // the query's answer, until the view draws again
  bool drawn = false;
  // Rows are stored top first, as an uploaded image's are, so materials
  // sample the view the right way up; 3D drawings keep GL's bottom-first rows.
  bool top_first = false;

  GLuint draw_fbo() const { return samples > 0 ? ms_fbo : scene_or_image_fbo(); }
  // The bytes of the images it holds (see HeldMemory::view_targets).
  long long bytes() const;
  // Where a multisampled drawing resolves to.
  GLuint scene_or_image_fbo() const { return hdr ? scene_fbo : fbo; }
  void release(GlState& state);
};

// The images of a target, apart from its framebuffers: what another context
// sharing the backend's objects can make (framebuffers are each context's own).
struct TargetImages {
  Vec2i size{0, 0};
  int samples = 0;
  bool hdr = false, full_float = false;
  GLuint color = 0, depth = 0;              // textures; depth a renderbuffer
  GLuint scene_color = 0, scene_depth = 0;  // textures, when hdr
  GLuint ms_color = 0, ms_depth = 0;        // renderbuffers, when multisampled
};

// Targets by viewport. Every call expects the backend's context to be current.
class Targets {
 public:
  Targets() = default;
  ~Targets();
  Targets(const Targets&) = delete;
  Targets& operator=(const Targets&) = delete;

  // The cache the targets' making binds through (the backend's).
  void use_state(GlState* state) { state_ = state ? state : &own_state_; }

  // The view's target, made again when its size or samples changed. A view
  // with a side above `max_side` gets a target scaled down to fit.
  Target& for_view(const DrawView& view, int max_side);
  // From the next drawing on every view draws linear light into 32-bit
  // floats before its resolve, whatever its environment.
  void set_full_float(bool on) { full_float_ = on; }
  const Target* find(ObjectId viewport) const;
  template <typename F>
  void each(F&& f) {
    for (auto& [id, t] : targets_) f(t);
  }
  // Releases the targets of viewports not in `live`; returns their ids.
  std::vector<ObjectId> keep_only(const std::vector<ObjectId>& live);
  long long bytes() const;
  int count() const { return int(targets_.size()); }
  // Starts making, on a thread of its own with a context from `shared`, the
  // images the viewport's target takes once it draws linear light (an
  // environment that needs it) with `samples`, at the size it has now: the
  // drawing that first needs them takes them instead of making them while
  // the frame waits. Nothing for a viewport without a target, or one that
  // draws linear light already.
  void reserve_linear(ObjectId viewport, int samples, const std::function<std::unique_ptr<GlContext>()>& shared);
  // Targets made with images the drawing made itself, and made ahead.
  int made_drawing() const { return made_drawing_; }
  int made_ahead() const { return made_ahead_; }
  void release();

 private:
  struct Ahead {
    TargetImages images;
    std::thread worker;
  };
  // The images made ahead for the viewport when they fit `want`; none else
  // (those that do not fit are released).
  std::optional<TargetImages> take_ahead(ObjectId viewport, const TargetImages& want);
  void drop_ahead(ObjectId viewport);

  std::map<ObjectId, std::unique_ptr<Ahead>> ahead_;
  int made_drawing_ = 0, made_ahead_ = 0;
  std::map<ObjectId, Target> targets_;
  bool full_float_ = false;
  GlState own_state_;
  GlState* state_ = &own_state_;
};

// Copies what the opaque pass drew, for shaders that read the screen.
void copy_screen(Target& t, GlState& state);
// The multisampled drawing into the image (the linear one when hdr).
void resolve(const Target& t, GlState& state);
// The image, top row first; empty for a target without size.
Image read_pixels(const Target& t, GlState& state);
// The linear light drawn before the resolve, top row first, as RGBA32F;
// empty unless the target draws linear light.
Image read_linear(const Target& t, GlState& state);

}  // namespace orv::gl
