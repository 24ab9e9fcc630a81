#pragma once

// A living-scale scene drawn through EGL for the flight's shader tests: the
// world's roots "MacroRoot" (scaled by the magnification) and "AtomOrigin"
// (by the magnification times the inner unit) under the tree's root, a mono
// or two-eye camera, and one frame at a time read back as RGBA8 or as the
// linear floats the shaders wrote.
#include <memory>

#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/image.h"
#include "engine/scene/camera.h"
#include "engine/scene/node3d.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "tests/support/tree_fixture.h"

namespace orv::test {

class LivingFrame {
 public:
  static constexpr double INNER_UNIT = 0.032;

  // `eye_separation` above 0 draws a stereo pair side by side. Without EGL
  // `gl` stays null and nothing else is made.
  LivingFrame(Vec2i size, double mag, float eye_separation = 0.0f, float fov = 40.0f) : mag_(mag) {
    gl = gl::install_headless(t.tree(), size);
    if (!gl) return;
    viewport = RenderServer::of(t.tree()).main_viewport();
    viewport->set_clear_color(Color(0, 0, 0));
    macro_root = t.tree().root()->make_child<Node3D>("MacroRoot");
    macro_root->set_scale(Vec3(float(mag)));
    atom_origin = t.tree().root()->make_child<Node3D>("AtomOrigin");
    atom_origin->set_scale(Vec3(float(mag * INNER_UNIT)));
    camera = t.tree().root()->make_child<Camera>("Camera");
    camera->set_fov(fov);
    camera->make_current();
    if (eye_separation > 0.0f) (void)camera->set_stereo(eye_separation);
  }

  double mag() const { return mag_; }

  Image draw() { return render_viewport(t.tree(), *viewport); }
  Image draw_linear() {
    gl->set_full_float_targets(true);
    (void)draw();
    return gl->read_back_linear(viewport->id());
  }
  int gl_errors() const { return gl->stats(viewport->id()).gl_errors; }

  TempTree t;
  gl::GlRenderBackend* gl = nullptr;
  Viewport* viewport = nullptr;
  Node3D* macro_root = nullptr;
  Node3D* atom_origin = nullptr;
  Camera* camera = nullptr;

 private:
  double mag_;
};

}  // namespace orv::test
