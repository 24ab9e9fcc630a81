#pragma once

// What the flight's world relies on from every machine it wires: a node it
// names, hangs and builds once, and then drives each frame with the clock
// each call names. Beyond that a machine offers only what it has: anchors,
// motor lanes, basket sockets, a close-up mesh, calcium materials or a load
// report. A call a machine does not take answers nothing and does nothing.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/machines/companion_anchor.h"

namespace orv::shell {

// (triangles, surfaces) of what a machine would submit now.
struct LoadFigures {
  std::int64_t triangles = 0;
  std::int64_t surfaces = 0;
  friend bool operator==(const LoadFigures&, const LoadFigures&) = default;
};

// Every call the world makes on its machines, in order, when enabled; a
// test or a diagnostic reads it, a flight leaves it off.
struct MachineCallLog {
  bool enabled = false;
  std::vector<std::string> entries;
  void add(std::string entry) {
    if (enabled) entries.push_back(std::move(entry));
  }
};

class LivingScaleMachine {
 public:
  static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

  virtual ~LivingScaleMachine() = default;

  // The machine's node; null once it has been freed.
  virtual Node3D* node() const = 0;
  virtual bool built() const = 0;

  // ---- Per frame (each machine reads its arguments as its clocks) -------
  virtual void animate(double /*clock*/, double /*second*/ = kUnset, double /*third*/ = kUnset) {}
  virtual void animate_cargo(double /*thermal*/) {}
  virtual void set_er_visible(bool /*shown*/) {}
  virtual void set_act_v_fade(double /*alpha*/) {}
  virtual void set_detail_fade(double /*alpha*/) {}
  virtual void set_hero_frame(double /*frame*/) {}
  virtual void set_atmosphere(const Color& /*haze*/, double /*clear*/, double /*density*/, double /*cell_scale*/,
                              const Vec3& /*hero_origin*/, double /*thermal_fps*/) {}
  // A machine that follows the eye: the frame, the thermal clock, the eye
  // in macro units and the magnification.
  virtual void animate_view(double /*frame*/, double /*thermal*/, const Vec3& /*eye*/, double /*mag*/) {}

  // ---- Optional capabilities ---------------------------------------------
  virtual std::vector<CompanionAnchor> companion_anchors() const { return {}; }
  virtual std::vector<std::vector<Vec3>> motor_lane_segments() const { return {}; }
  virtual std::vector<Vec3> basket_sockets() const { return {}; }
  virtual std::vector<Vec3> er_sheet_edge_points() const { return {}; }
  virtual std::vector<Vec3> golgi_anchors() const { return {}; }
  virtual std::shared_ptr<Mesh> close() const { return nullptr; }
  virtual std::vector<std::shared_ptr<ShaderMaterial>> calcium_materials() const { return {}; }
  // The exit site of a sheet that buds one.
  virtual LivingScaleMachine* buds() { return nullptr; }
  // Only a machine that keeps its surfaces reports its load.
  virtual std::optional<LoadFigures> submission_budget() const { return std::nullopt; }
};

// Seen from the world, one of its machines: it forwards each call to the
// machine and writes it to the world's call log; null for a node that is
// none of them.
std::unique_ptr<LivingScaleMachine> adapt_machine(Node3D& machine, MachineCallLog& log);

}  // namespace orv::shell
