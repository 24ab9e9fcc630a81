#pragma once

// Internal to the backend: the 2D layer of a view, drawn from the view's
// canvas triangles over whatever the 3D passes left.

#include <epoxy/gl.h>

#include <string>

#include "engine/gl/detail/gl_resources.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/render/canvas_geometry.h"

namespace orv::gl {

class CanvasPass {
 public:
  CanvasPass() = default;
  CanvasPass(const CanvasPass&) = delete;
  CanvasPass& operator=(const CanvasPass&) = delete;

  // Compiles the program; false (with the compiler's words) when it fails.
  bool create(std::string& why, GlState& state);
  void release();

  // Draws the batches in order into the bound target of `target` pixels,
  // the canvas's `view` pixels stretched over it (the same size unless the
  // view was too large for the driver): sRGB colours blended as they are,
  // the target keeping premultiplied colour (a transparent target ends up
  // holding colour times coverage). `top_first` draws the canvas's top into
  // the target's first row. Returns the number of batches drawn.
  int draw(const CanvasGeometry& canvas, const Vec2i& view, const Vec2i& target, bool top_first, Resources& res,
           const Targets& targets, ObjectId own_view, GlState& state);

 private:
  static GLuint batch_texture(const CanvasBatch& b, Resources& res, const Targets& targets, ObjectId own_view);

  GLuint program_ = 0, vao_ = 0, vbo_ = 0, ebo_ = 0;
  GLint size_loc_ = -1, down_loc_ = -1, fill_loc_ = -1, edge_loc_ = -1, image_loc_ = -1;
};

}  // namespace orv::gl
