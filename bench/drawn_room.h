#pragma once
// The benchmarks' shell drawn as the program draws it: the EGL backend on
// the fixture's tree, the program's start-up prewarm, the grey desktop room
// and a camera current in the main view.
#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/camera.h"
#include "shell/host/first_draws.h"
#include "tests/support/link_fixture.h"

namespace orv::bench {

// The fixture's shell on `gl` as the program starts it: its prewarm, the
// settings of the fixture's hub, the grey desktop room.
inline gl::GlRenderBackend* furnished(test::LinkFixture& f, gl::GlRenderBackend* gl) {
  shell::prewarm_first_draws(f.tree());  // as the program does at start
  f.write_link_settings(f.hub().ws_url());
  f.install(true);
  return gl;
}

// The fixture's shell at `size`, seen from `eye` towards `target`; null when
// EGL does not start. Call before the shell is installed.
inline gl::GlRenderBackend* drawn_room(test::LinkFixture& f, Vec2i size, Vec3 eye, Vec3 target) {
  gl::GlRenderBackend* gl = gl::install_headless(f.tree(), size);
  if (!gl) return nullptr;
  furnished(f, gl);
  auto* camera = f.tree().root()->make_child<Camera>("BenchCamera");
  camera->look_at_from_position(eye, target);
  camera->make_current();
  return gl;
}

// The same room in a window of `size` on the display DISPLAY names (the
// backend a headset session binds to), without a camera (the caller's is the
// headset's); null when no window opens.
inline gl::GlRenderBackend* drawn_room_in_window(test::LinkFixture& f, Vec2i size) {
  if (gl::install_backend(f.tree(), {false, "Orvane bench", size}) != Error::Ok) return nullptr;
  gl::GlRenderBackend* gl = gl::backend_of(f.tree());
  if (!gl || !gl->windowed()) return nullptr;
  return furnished(f, gl);
}

}  // namespace orv::bench
