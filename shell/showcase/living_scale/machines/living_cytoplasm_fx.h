#pragma once

// The cell interior's two translucent effects: the braided actin cortex
// under the membrane and the cytoplasmic streams, tracers that the GPU
// carries along potential-flow streamlines past the organelles. Its clock
// and visibility gain also drive other machines' calcium materials.
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/vector.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

class LivingCytoplasmFX : public Node3D {
 public:
  static constexpr int FAMILIES = 3, LOOPS = 10, STEPS = 112;
  static constexpr int LANES = 32, OCCUPANTS = 9;
  // Texels per lane of `current_paths`: arc-length fractions i / 64.
  static constexpr int TEXELS = 65;
  static constexpr int STREAM_STEPS = 192;
  static constexpr int CORTEX_PRIORITY = -18;

  // (unit direction, radius factor) -> a point of the cell surface.
  using SurfaceSampler = std::function<Vec3(const Vec3&, float)>;
  // (centre x, y, z, radius), macro units.
  using Obstacle = Vec4;

  static const char* const CORTEX;
  static const char* const STREAM;

  explicit LivingCytoplasmFX(std::string name = "LivingCytoplasmFX") : Node3D(std::move(name)) {}

  // Once: the cortex always, the streams only past at least four obstacles
  // (the first four each get eight lanes). The calcium materials are kept
  // and receive the clock and gain on every frame.
  void build(const SurfaceSampler& sample_surface,
             const std::vector<std::shared_ptr<ShaderMaterial>>& calcium_materials = {},
             const std::vector<Obstacle>& obstacles = {});
  // The same in stages, in order, for a host that spreads it over frames:
  // the cortex, then the currents. Empty once a build has begun.
  std::vector<std::function<void()>> build_stages(const SurfaceSampler& sample_surface,
                                                  const std::vector<std::shared_ptr<ShaderMaterial>>& calcium_materials = {},
                                                  const std::vector<Obstacle>& obstacles = {});
  // eye_z: the eye's macro z; without one, the depth the parent's transform
  // puts the node at. Nothing before build.
  void animate(double t, double eye_z = std::numeric_limits<double>::quiet_NaN());

  // The eye depth animate uses: eye_z, else -(parent z) / |parent scale z|
  // (at least 1e-9), else 0.58 without a 3D parent.
  double eye_depth(double eye_z) const;
  // The fade over eye depth; 0 for a depth that is not finite.
  static float gain_of(double e);

  static Vec3 _flow(const Vec3& point, const Vec3& U, const std::vector<Obstacle>& obstacles);
  static std::vector<Vec3> _stream(const Vec3& origin, const Vec3& U, float length_goal,
                                   const std::vector<Obstacle>& obstacles);
  // TEXELS points evenly spaced by arc length along `path`, and its length.
  static std::vector<Vec3> resample(const std::vector<Vec3>& path, float* length = nullptr);
  static std::shared_ptr<Mesh> _tracer();
  static std::shared_ptr<Mesh> _make_cortex(const SurfaceSampler& sample_surface);
  void _make_currents(const std::vector<Obstacle>& obstacles);

  std::vector<GeometryInstance*> surfaces;
  // Set by the first `build_stages`, so a second build adds nothing.
  bool build_begun = false;
  std::vector<std::shared_ptr<ShaderMaterial>> materials;        // take `clock_gain`
  std::vector<std::shared_ptr<ShaderMaterial>> calcium_targets;  // take `calcium_clock_gain`
  // Per lane: its resampled texels and its streamline's length.
  std::vector<std::vector<Vec3>> lanes;
  std::vector<float> lane_lengths;
  std::shared_ptr<Texture2D> current_paths;
  float gain = 0.0f;  // the last frame's
};

}  // namespace orv::shell
