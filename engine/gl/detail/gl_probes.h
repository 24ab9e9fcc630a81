#pragma once

// Internal to the backend: reflection probes, each captured into a cube
// map of linear light from its position, drawn from the view's own list.

#include <epoxy/gl.h>

#include <map>
#include <vector>

#include "engine/gl/detail/gl_passes.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

class ProbeCubes {
 public:
  static constexpr int kProbeSize = 64;  // texels across a face

  ProbeCubes() = default;
  ProbeCubes(const ProbeCubes&) = delete;
  ProbeCubes& operator=(const ProbeCubes&) = delete;

  // Captures the list's probes that are new, asked again or always
  // updated (one that spreads its capture draws that many of its faces into
  // a cube of its own, which replaces the one in use once whole); drops the
  // cubes of probes that are gone; captures nothing while lights' maps are
  // still coming in (ShadowMaps::maps_coming). Returns how many captures it
  // finished.
  // Leaves the framebuffer unbound.
  int update(const DrawList& list, PassContext& ctx);
  // The cube of that probe of the list; 0 before its first capture.
  GLuint cube_of(const DrawProbe& probe) const;
  void release();

 private:
  struct Cube {
    std::uint64_t serial = 0;
    GLuint texture = 0, depth = 0, fbo = 0;
    // A capture spread over drawings: the cube it draws into, the faces
    // drawn so far and the serial it captures.
    GLuint next = 0;
    int next_faces = 0;
    std::uint64_t next_serial = 0;
  };
  // Faces [from, to) of the probe's capture into `texture`; the cube's
  // mipmaps once the last face is drawn.
  void capture(const DrawList& list, const DrawProbe& probe, Cube& cube, GLuint texture, int from, int to,
               PassContext& ctx);
  std::map<ObjectId, Cube> cubes_;
};

}  // namespace orv::gl
