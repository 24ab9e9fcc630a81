#pragma once

// Internal to the backend: the pictures spot and omni lights project, each
// copied into one layer of an array texture that every lit program samples.

#include <epoxy/gl.h>

#include <vector>

#include "engine/gl/detail/gl_resources.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

// Texels across a layer: a picture is scaled to it when copied.
inline constexpr int kProjectorSize = 256;
// Lights of one list whose pictures are kept; the others light plainly.
inline constexpr int kMaxProjectors = 4;

class Projectors {
 public:
  Projectors() = default;
  Projectors(const Projectors&) = delete;
  Projectors& operator=(const Projectors&) = delete;

  // Copies the pictures of the list's spot and omni lights. Leaves the framebuffers unbound.
  void update(const DrawList& list, Resources& res, GlState& state);
  // The layer of that light's picture; -1 without one.
  int layer_of(int light) const;
  // The layers' texture, always one that can be sampled (one texel while
  // no light shows a picture: the layers are made for the first that does).
  GLuint texture(GlState& state);
  // After every view of a frame: without a light that showed a picture
  // in it, the layers (a megabyte) go until one does again.
  void end_frame(GlState& state);
  void release();
  // The bytes of the pictures' array (sRGB, 4 a texel), once made.
  long long bytes() const { return array_ ? 4LL * kProjectorSize * kProjectorSize * kMaxProjectors : 0; }

 private:
  struct Entry {
    int light = -1;
    std::weak_ptr<const Texture> texture;
    std::uint64_t version = 0;
  };
  bool ensure(GlState& state);
  std::vector<Entry> layers_;
  GLuint array_ = 0, read_fbo_ = 0, draw_fbo_ = 0;
  GLuint stand_in_ = 0;  // bound while no picture is kept
  bool used_ = false;    // a view of this frame showed a picture
};

}  // namespace orv::gl
