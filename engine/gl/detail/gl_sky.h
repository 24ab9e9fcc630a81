#pragma once

// Internal to the backend: the sky, drawn behind a view and into a small
// cube map of linear light whose average lights the view's ambient.

#include <epoxy/gl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/gl/detail/gl_passes.h"
#include "engine/gl/detail/gl_uniforms.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

// The sky of the view's environment behind everything (target: the view's,
// for screen-reading samplers; null when drawing elsewhere). False when the
// environment has no sky that can be drawn.
bool draw_sky(const DrawList& list, const FrameUniforms& f, const Target* target, PassContext& ctx);

// Makes (links) the program the environment's sky draws with, if it has one.
void make_sky_program(const Environment& env, ProgramCache& programs);

// A cube map of half floats with its mip levels, filtered between them.
[[nodiscard]] GLuint linear_cube(int size, GlState& state);

// The sky seen in every direction, one cube a view's environment and sky,
// `Sky::radiance_size` texels a face (within kMaxCubeSize and what the driver
// takes). A cube is drawn again only when what its sky shows changes, or
// every frame for a real-time sky; an incremental sky redraws one face a
// frame and keeps the faces it has not reached yet.
class SkyRadiance {
 public:
  static constexpr int kMaxCubeSize = 2048;

  SkyRadiance() = default;
  SkyRadiance(const SkyRadiance&) = delete;
  SkyRadiance& operator=(const SkyRadiance&) = delete;

  // Brings the cube of the list's sky up to date, its mip levels filtered
  // from it; the average light of all directions (zero when there is no sky
  // to draw). Leaves the framebuffer unbound.
  Vec3 capture(const DrawList& list, const FrameUniforms& view, PassContext& ctx);
  // The cube of world directions of the last capture; 0 when it has no sky.
  GLuint captured_cube() const { return current_ && current_->drawn ? current_->cube : 0; }
  // Texels a face of that cube (0 when there is none).
  int cube_size() const { return current_ ? current_->size : 0; }
  // Faces the last capture drew.
  int faces_drawn() const { return faces_drawn_; }
  void release();

 private:
  // What the sky's picture depends on; a cube whose state differs is stale.
  struct State {
    ObjectId material = kNoObject;
    std::uint64_t material_version = 0, shader_version = 0;
    // The built-in sky's values, or the shader material's and its globals
    // (textures by id and version instead, so that none is kept alive).
    ShaderParams values;
    std::vector<std::uint64_t> texture_versions;
    std::vector<Vec4> lights;
    Vec3 rotation{0.0f};
    float background_energy = 1.0f;
    Vec4 fog_color{0.0f};
    float fog_sky_affect = 0.0f;
    // The picture changes by itself (time, a viewport's picture): never the same.
    bool moving = false;

    bool operator==(const State& o) const;
  };
  struct Cube {
    GLuint cube = 0;
    int size = 0;
    bool drawn = false;  // a picture of the sky is there
    State state;
    int stale_faces = 0;  // still showing an older state
    int next_face = 0;
    Vec3 average{0.0f};
    std::weak_ptr<const Environment> environment;
    std::weak_ptr<const Sky> sky;
  };

  std::map<std::pair<ObjectId, ObjectId>, Cube> cubes_;
  const Cube* current_ = nullptr;
  GLuint fbo_ = 0;
  int faces_drawn_ = 0;
};

}  // namespace orv::gl
