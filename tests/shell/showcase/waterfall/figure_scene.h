#pragma once

// A code-rain figure under a body node in a showcase tree, with the guide's
// core material, built from an avatar the test writes.
#include <memory>
#include <string>

#include "engine/render/material.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/waterfall/figure.h"
#include "tests/shell/showcase/guide_fixture.h"

namespace orv::test {

struct FigureScene {
  ShowcaseTree t;
  Node3D* body = t.tree().root()->make_child<Node3D>("Body");
  std::shared_ptr<ShaderMaterial> face =
      shell::Geometry::material(shell::Geometry::package_shader(t.tree(), shell::WaterfallFigure::CORE_SHADER));
  shell::WaterfallFigure* figure = body->make_child<shell::WaterfallFigure>();

  bool build(const HumanoidBody& humanoid, const std::string& track = "", const std::string& library = "") {
    return figure->build(write_model(t.home(), "figure.glb", humanoid_gltf(humanoid)), track, face, library);
  }
  // The code-rain avatar, with its seated library when `contact` is given
  // (negative: a library without the seat metadata).
  bool build_code_rain(std::optional<double> contact = std::nullopt) {
    std::string library;
    if (contact) library = write_model(t.home(), "seated.glb", humanoid_gltf(code_rain_seated_library(*contact)));
    return build(code_rain_avatar(), "", library);
  }
  // Live ticks of `dt` from `from` for `seconds`; `each` sees every clock value.
  template <class F>
  double run(double from, double seconds, double dt, bool speaking, const Camera* camera, F&& each) {
    double t = from;
    const int steps = int(seconds / dt + 0.5);
    for (int i = 0; i < steps; ++i) {
      t = from + dt * (i + 1);
      figure->tick(t, -1.0, camera, 0.0f, Vec3(0.0f), 0.2f, speaking, true);
      each(t);
    }
    return t;
  }
};

}  // namespace orv::test
