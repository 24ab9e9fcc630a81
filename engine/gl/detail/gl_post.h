#pragma once

// Internal to the backend: the resolve of a view drawn in linear light.
// Glow is gathered from what exceeds the threshold into seven ever halving
// levels, each blurred, weighted and blended back; then exposure, the tone
// curve, the adjustments and the sRGB encoding write the 8-bit image.

#include <epoxy/gl.h>

#include <array>
#include <string>

#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/render/environment.h"

namespace orv::gl {

inline constexpr int kGlowLevels = 7;

// A view is drawn in linear light when its environment asks for what only
// the resolve does: glow, adjustments, a tone curve or ambient occlusion, or
// its camera for depth of field. Other views blend in
// display values, as their surfaces write them, which keeps the look of
// translucent layers that were made for it.
bool wants_hdr(const DrawView& view);

// What the resolve reads of the view beside its environment.
struct PostInputs {
  const Environment* environment = nullptr;  // null: linear, exposure 1, no glow
  float exposure_multiplier = 1.0f;          // the camera's attributes
  GLuint ambient_occlusion = 0;              // a texture of the view's size that darkens it; 0: none
};

class PostPass {
 public:
  PostPass() = default;
  PostPass(const PostPass&) = delete;
  PostPass& operator=(const PostPass&) = delete;

  // False, with the compiler's words, when a program does not build.
  bool create(std::string& why);
  // Writes the target's 8-bit image from its linear one (the target must be
  // hdr and resolved). Leaves the image's framebuffer bound.
  void draw(const Target& t, const PostInputs& in, GLuint empty_vao, GlState& state);
  void release();
  // The bytes of the glow's levels (half floats, two images each), once made.
  long long bytes() const;

 private:
  struct Level {
    Vec2i size{0, 0};
    GLuint fbo[2] = {0, 0};
    GLuint tex[2] = {0, 0};  // [0] the level, [1] the blur's half step
  };
  void ensure_levels(Vec2i view, GlState& state);
  int glow(const Target& t, const Environment& env, float exposure, GLuint vao, GlState& state);

  GLuint bright_ = 0, down_ = 0, blur_ = 0, resolve_ = 0;
  UniformLocations at_;
  std::array<Level, kGlowLevels> levels_{};
  Vec2i levels_for_{0, 0};
};

}  // namespace orv::gl
