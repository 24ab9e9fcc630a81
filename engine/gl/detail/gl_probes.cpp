/*
 * Keeps a cube map for each reflection probe and redraws it when the probe asks. update() first
 * drops cubes whose probe has left the list, then captures those that are due, either all six
 * faces at once or some faces per call into a second cube that is swapped in when complete.
 * capture() does the drawing for both ways and makes the mipmaps after the last face. cube_of()
 * hands out the finished cube, never the one in progress.
 */
#include "engine/gl/detail/gl_probes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/gl/detail/gl_shadows.h"
#include "engine/gl/detail/gl_sky.h"

namespace orv::gl {

namespace {

// The depth and framebuffer a probe's faces are drawn with.
void make_face_target(int size, GLuint& depth, GLuint& fbo, GlState& state) {
  // No colour is attached here; capture() attaches the cube's face before each drawing. The new
  // framebuffer stays bound.
  state.make_names(glGenRenderbuffers, 1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size, size);
  glGenFramebuffers(1, &fbo);
  state.bind_framebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
}

}  // namespace

void ProbeCubes::capture(const DrawList& list, const DrawProbe& probe, Cube& cube, GLuint texture, int from, int to,
                         PassContext& ctx) {
  // Made on the probe's first capture and reused for later ones, as the faces keep the same size.
  if (!cube.fbo) make_face_target(kProbeSize, cube.depth, cube.fbo, ctx.state);
  const Vec3 half = probe.box.size * 0.5f;
  // The far plane lies one box diagonal away, and at least 1: a box of 3 x 4 x 12 gives a half
  // length of 6.5 and a reach of 13.
  const float reach = std::max(length(half) * 2.0f, 1.0f);
  Target face;
  face.size = Vec2i(kProbeSize);
  face.hdr = true;
  // Both names are the same framebuffer, so what is drawn lands directly in the cube's face.
  face.fbo = cube.fbo;
  face.scene_fbo = cube.fbo;
  ctx.state.bind_framebuffer(GL_FRAMEBUFFER, cube.fbo);
  for (int k = from; k < to; ++k) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + k), texture,
                           0);
    ctx.state.viewport(0, 0, kProbeSize, kProbeSize);
    // Starts as a copy of the view's camera, so whatever is not set below carries over from it. A
    // field of view of 90 degrees with an aspect of 1 makes the six faces meet without gaps.
    DrawCamera cam = *list.view.camera;
    cam.view = cube_face_view(k, probe.position);
    cam.projection = glm::perspective(kPiF * 0.5f, 1.0f, 0.02f, reach);
    cam.position = probe.position;
    cam.orthogonal = false;
    cam.cull_mask = probe.cull_mask;
    cam.eye_offset = Vec3(0.0f);
    cam.view_index = 0;
    draw_probe_face(list, cam, !probe.interior, probe.shadows, face, ctx);
  }
  // What draw_probe_face made for screen reads goes with the capture.
  GLuint fbos[] = {face.copy_fbo};
  ctx.state.delete_framebuffers(1, fbos);
  GLuint texs[] = {face.copy_color, face.copy_depth};
  ctx.state.delete_textures(2, texs);
  // Mipmaps need all six faces, so a partial capture leaves them for the call that draws the last
  // one.
  if (to >= 6) {
    ctx.state.edit_texture(GL_TEXTURE_CUBE_MAP, texture);
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    ctx.state.draw_queued();
  }
  ctx.state.bind_framebuffer(GL_FRAMEBUFFER, 0);
}

int ProbeCubes::update(const DrawList& list, PassContext& ctx) {
  // Erasing returns the next entry, which is why the loop advances the iterator itself.
  for (auto it = cubes_.begin(); it != cubes_.end();) {
    const bool live = std::any_of(list.probes.begin(), list.probes.end(),
                                  [&it](const DrawProbe& p) { return p.source == it->first; });
    if (live) {
      ++it;
      continue;
    }
    GLuint texs[] = {it->second.texture, it->second.next};
    ctx.state.delete_textures(2, texs);
    glDeleteRenderbuffers(1, &it->second.depth);
    ctx.state.delete_framebuffers(1, &it->second.fbo);
    it = cubes_.erase(it);
  }
  // A capture while lights' maps are still coming in would keep their
  // light unshadowed in the cube until its next capture.
  if (!list.view.camera || ctx.shadows.maps_coming() > 0) return 0;
  int captured = 0;
  for (const DrawProbe& p : list.probes) {
    Cube& cube = cubes_[p.source];
    // A probe that always updates is due in every call and takes all six faces, whatever its
    // faces_per_frame says.
    const bool due = !cube.texture || cube.serial != p.serial || p.always;
    const int per_drawing = p.always ? 6 : std::clamp(p.faces_per_frame, 1, 6);
    // Draws straight into the cube in use. If a spread capture is under way, the path below
    // finishes it instead, so that its second cube is not left behind.
    if (per_drawing >= 6 && !cube.next) {
      if (!due) continue;
      if (!cube.texture) cube.texture = linear_cube(kProbeSize, ctx.state);
      capture(list, p, cube, cube.texture, 0, 6, ctx);
      cube.serial = p.serial;
      ++captured;
      continue;
    }
    if (!due) continue;
    // Asked again while a capture runs: it starts over, for the newer serial.
    if (cube.next && cube.next_serial != p.serial) cube.next_faces = 0;
    if (!cube.next) {
      cube.next = linear_cube(kProbeSize, ctx.state);
      cube.next_faces = 0;
    }
    cube.next_serial = p.serial;
    // With 4 faces per drawing the first call draws faces 0 to 3 and the second 4 and 5, the end
    // being held at 6.
    const int to = std::min(6, cube.next_faces + per_drawing);
    capture(list, p, cube, cube.next, cube.next_faces, to, ctx);
    cube.next_faces = to;
    if (to < 6) continue;
    // Whole: surfaces reflect it from now on.
    if (cube.texture) ctx.state.delete_textures(1, &cube.texture);
    // The second cube becomes the one in use and `next` goes back to 0, which marks that no
    // capture is running.
    cube.texture = std::exchange(cube.next, 0);
    cube.next_faces = 0;
    cube.serial = cube.next_serial;
    ++captured;
  }
  return captured;
}

// Also 0 while a probe's first spread capture is still incomplete.
GLuint ProbeCubes::cube_of(const DrawProbe& probe) const {
  auto it = cubes_.find(probe.source);
  return it == cubes_.end() ? 0 : it->second.texture;
}

void ProbeCubes::release() {
  for (auto& [id, c] : cubes_) {
    glDeleteTextures(1, &c.texture);
    if (c.next) glDeleteTextures(1, &c.next);
    glDeleteRenderbuffers(1, &c.depth);
    glDeleteFramebuffers(1, &c.fbo);
  }
  cubes_.clear();
}

}  // namespace orv::gl
