#pragma once
// The benchmarks' shell drawn as the program draws it: the EGL backend on
// the fixture's tree, the program's start-up prewarm, the grey desktop room
// and a camera current in the main view.
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/camera.h"
#include "shell/host/first_draws.h"
#include "tests/support/link_fixture.h"

namespace orv::bench {

// The fixture's shell at `size`, seen from `eye` towards `target`; null when
// EGL does not start. Call before the shell is installed.
inline gl::GlRenderBackend* drawn_room(test::LinkFixture& f, Vec2i size, Vec3 eye, Vec3 target) {
  gl::GlRenderBackend* gl = gl::install_headless(f.tree(), size);
  if (!gl) return nullptr;
  shell::prewarm_first_draws(f.tree());  // as the program does at start
  f.write_link_settings(f.hub().ws_url());
  f.install(true);
  auto* camera = f.tree().root()->make_child<Camera>("BenchCamera");
  camera->look_at_from_position(eye, target);
  camera->make_current();
  return gl;
}

}  // namespace orv::bench
