#pragma once

#include <cstdint>

#include "engine/math/vector.h"

namespace orv {

enum class NoiseType {
  Gradient,  // smooth lattice gradient noise
  Simplex,   // gradient noise on a simplex grid: fewer directional artefacts
  Cellular,  // distances to jittered feature points, one per cell
};
enum class NoiseFractal {
  None,
  Fbm,     // octaves summed, each finer and weaker
  Ridged,  // the same of 1 - |noise|: sharp crests
};
// What cellular noise gives: the distance to the nearest feature point, to
// the second nearest, their difference (cell walls), or a value per cell.
enum class CellularReturn { Distance, Distance2, Distance2Sub, CellValue };

struct NoiseSettings {
  NoiseType type = NoiseType::Simplex;
  std::uint32_t seed = 0;
  float frequency = 1.0f;  // lattice cells per unit of the input
  NoiseFractal fractal = NoiseFractal::Fbm;
  int octaves = 4;  // 1..16
  float lacunarity = 2.0f;  // frequency factor from one octave to the next
  float gain = 0.5f;        // amplitude factor from one octave to the next
  CellularReturn cellular_return = CellularReturn::Distance;
  float cellular_jitter = 1.0f;  // 0 puts every feature point at its cell's centre, 1 anywhere in it
  // The input is moved by a noise field of this many units before it is
  // read (domain warp); 0 leaves it.
  float warp_amplitude = 0.0f;
  float warp_frequency = 1.0f;
  // Layers of the warp field (1..16), each twice as fine and half as strong
  // as the one before, summed and scaled back so the largest move stays
  // `warp_amplitude`.
  int warp_octaves = 1;
};

// Seeded noise in two and three dimensions: the same settings give the same
// values on every machine and run. Values lie in -1..1 (cellular distances
// are mapped there too: 2 d - 1, clamped).
class Noise {
 public:
  explicit Noise(NoiseSettings settings = {});
  const NoiseSettings& settings() const { return s_; }

  float sample(Vec2 p) const;
  float sample(Vec3 p) const;
  // The same noise made to repeat every `period` units on each axis (a
  // period of 0 or less leaves that axis alone), so a texture filled over
  // one period tiles without a seam. Each point blends the noise at its
  // place in the period with the copies a period away, weighted by how near
  // each edge it is and rescaled so the contrast holds in the middle.
  float sample_tiled(Vec2 p, Vec2 period) const;
  float sample_tiled(Vec3 p, Vec3 period) const;

 private:
  float single(Vec3 p, std::uint32_t seed, bool three_d) const;
  float fractal(Vec3 p, bool three_d) const;
  Vec3 warped(Vec3 p, bool three_d) const;

  NoiseSettings s_;
};

}  // namespace orv
