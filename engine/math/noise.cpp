/*
 * Computes seeded noise by hashing integer cell coordinates, so no table has to be filled and no
 * random state advances between calls. A sample is first displaced by warped, then fractal scales
 * it by the frequency and sums octaves of single, which picks the kernel for the noise type. Tiled
 * sampling wraps that whole path, blending several samples taken one period apart. Two-dimensional
 * input travels as a Vec3 with z = 0 and a flag that selects the flat kernels.
 */
#include "engine/math/noise.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"

namespace orv {

namespace {

// A well-mixed 32-bit hash of lattice coordinates and a seed.
std::uint32_t hash(int x, int y, int z, std::uint32_t seed) {
  // Unsigned arithmetic wraps by definition, so negative coordinates and large products hash the
  // same way everywhere.
  std::uint32_t h = seed * 0x27d4eb2du;
  h ^= std::uint32_t(x) * 0x8da6b343u;
  h ^= std::uint32_t(y) * 0xd8163841u;
  h ^= std::uint32_t(z) * 0xcb1ab31fu;
  // Multiplication carries bits only upward; the shifts bring high bits back down, where grad2
  // takes its index.
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return h;
}

// Keeps the top 24 bits because a float holds those exactly; converting all 32 could round up and
// yield 1.
float unit(std::uint32_t h) { return float(h >> 8) * (1.0f / 16777216.0f); }  // [0, 1)

// A bare cast truncates toward zero and would put -0.5 in cell 0 instead of cell -1.
int fast_floor(float v) { return int(std::floor(v)); }
float quintic(float t) { return quintic_fade(t); }

// The 12 directions to the edges of a cube, and 8 around a circle.
constexpr float kGrad3[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1},
                                 {1, 0, -1}, {-1, 0, -1}, {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};
constexpr float kGrad2[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0.70710678f, 0.70710678f}, {-0.70710678f, 0.70710678f},
                                {0.70710678f, -0.70710678f}, {-0.70710678f, -0.70710678f}};

float grad2(std::uint32_t h, float x, float y) {
  const float* g = kGrad2[h & 7u];
  return g[0] * x + g[1] * y;
}
float grad3(std::uint32_t h, float x, float y, float z) {
  const float* g = kGrad3[h % 12u];
  return g[0] * x + g[1] * y + g[2] * z;
}

float gradient2(float x, float y, std::uint32_t seed) {
  const int x0 = fast_floor(x), y0 = fast_floor(y);
  const float fx = x - float(x0), fy = y - float(y0);
  const float u = quintic(fx), v = quintic(fy);
  // A corner's share is its gradient dotted with the offset from that corner. The hash takes the
  // absolute cell, so neighbouring cells agree on the corners they share.
  auto g = [&](int i, int j) { return grad2(hash(x0 + i, y0 + j, 0, seed), fx - float(i), fy - float(j)); };
  const float a = g(0, 0) + u * (g(1, 0) - g(0, 0));
  const float b = g(0, 1) + u * (g(1, 1) - g(0, 1));
  return (a + v * (b - a)) * 1.4142135f;  // unit gradients reach 1/sqrt(2) at most
}

float gradient3(float x, float y, float z, std::uint32_t seed) {
  const int x0 = fast_floor(x), y0 = fast_floor(y), z0 = fast_floor(z);
  const float fx = x - float(x0), fy = y - float(y0), fz = z - float(z0);
  const float u = quintic(fx), v = quintic(fy), w = quintic(fz);
  auto g = [&](int i, int j, int k) {
    return grad3(hash(x0 + i, y0 + j, z0 + k, seed), fx - float(i), fy - float(j), fz - float(k));
  };
  auto lerp = [](float a, float b, float t) { return a + t * (b - a); };
  const float x00 = lerp(g(0, 0, 0), g(1, 0, 0), u), x10 = lerp(g(0, 1, 0), g(1, 1, 0), u);
  const float x01 = lerp(g(0, 0, 1), g(1, 0, 1), u), x11 = lerp(g(0, 1, 1), g(1, 1, 1), u);
  return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

float simplex2(float x, float y, std::uint32_t seed) {
  constexpr float F2 = 0.36602540378f, G2 = 0.2113248654f;  // (sqrt(3) - 1) / 2, (3 - sqrt(3)) / 6
  // Skews the triangular grid onto squares so that floor can find the cell; t undoes the skew. For
  // (0.5, 0.2), s is about 0.256, the skewed point (0.756, 0.456) lies in cell (0, 0), and x0, y0
  // stay 0.5 and 0.2.
  const float s = (x + y) * F2;
  const int i = fast_floor(x + s), j = fast_floor(y + s);
  const float t = float(i + j) * G2;
  const float x0 = x - (float(i) - t), y0 = y - (float(j) - t);
  // The diagonal splits a skewed square into two triangles; the larger offset tells which middle
  // corner belongs to this one.
  const int i1 = x0 > y0 ? 1 : 0, j1 = 1 - i1;
  const float corners[3][2] = {{x0, y0}, {x0 - float(i1) + G2, y0 - float(j1) + G2}, {x0 - 1.0f + 2.0f * G2, y0 - 1.0f + 2.0f * G2}};
  const int offsets[3][2] = {{0, 0}, {i1, j1}, {1, 1}};
  float n = 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float dx = corners[c][0], dy = corners[c][1];
    float f = 0.5f - dx * dx - dy * dy;
    // Without this skip the even power below would turn a negative falloff positive, and distant
    // corners would contribute again.
    if (f <= 0.0f) continue;
    f *= f;
    n += f * f * grad2(hash(i + offsets[c][0], j + offsets[c][1], 0, seed), dx, dy);
  }
  return 99.2f * n;  // the largest sum of the three corners reaches about 1/99
}

float simplex3(float x, float y, float z, std::uint32_t seed) {
  constexpr float F3 = 1.0f / 3.0f, G3 = 1.0f / 6.0f;
  const float s = (x + y + z) * F3;
  const int i = fast_floor(x + s), j = fast_floor(y + s), k = fast_floor(z + s);
  const float t = float(i + j + k) * G3;
  const float x0 = x - (float(i) - t), y0 = y - (float(j) - t), z0 = z - (float(k) - t);
  // Which of the six tetrahedra of the skewed cube holds the point.
  int i1, j1, k1, i2, j2, k2;
  // The corners run from (0, 0, 0) to (1, 1, 1), stepping along the axis with the largest offset
  // first and the smallest last. Offsets (0.1, 0.3, 0.2) step y, then z, then x, giving (0, 1, 0)
  // and (0, 1, 1) as the middle corners.
  if (x0 >= y0) {
    if (y0 >= z0) i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
    else if (x0 >= z0) i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
    else i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
  } else {
    if (y0 < z0) i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
    else if (x0 < z0) i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
    else i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
  }
  const int offsets[4][3] = {{0, 0, 0}, {i1, j1, k1}, {i2, j2, k2}, {1, 1, 1}};
  float n = 0.0f;
  for (int c = 0; c < 4; ++c) {
    // Corner c is c unit steps from the first, and each step adds G3 to every axis when unskewed.
    const float dx = x0 - float(offsets[c][0]) + float(c) * G3;
    const float dy = y0 - float(offsets[c][1]) + float(c) * G3;
    const float dz = z0 - float(offsets[c][2]) + float(c) * G3;
    float f = 0.6f - dx * dx - dy * dy - dz * dz;
    if (f <= 0.0f) continue;
    f *= f;
    n += f * f * grad3(hash(i + offsets[c][0], j + offsets[c][1], k + offsets[c][2], seed), dx, dy, dz);
  }
  return 32.0f * n;
}

struct Cells {
  float f1 = 1e9f, f2 = 1e9f;
  std::uint32_t nearest = 0;
};

Cells cellular(Vec3 p, std::uint32_t seed, float jitter, bool three_d) {
  const int x0 = fast_floor(p.x), y0 = fast_floor(p.y), z0 = three_d ? fast_floor(p.z) : 0;
  Cells c;
  // A jittered point in an adjacent cell can be closer than the one in the point's own cell, so
  // neighbours are searched too: 9 cells in 2D, 27 in 3D.
  const int zr = three_d ? 1 : 0;
  for (int dz = -zr; dz <= zr; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int cx = x0 + dx, cy = y0 + dy, cz = z0 + dz;
        // This hash both sets the x jitter and, if the cell wins, becomes the source of CellValue;
        // y and z use altered seeds so the axes differ.
        const std::uint32_t h = hash(cx, cy, cz, seed);
        Vec3 feature(float(cx) + 0.5f + jitter * (unit(h) - 0.5f), float(cy) + 0.5f + jitter * (unit(hash(cx, cy, cz, seed ^ 0x9e3779b9u)) - 0.5f),
                     three_d ? float(cz) + 0.5f + jitter * (unit(hash(cx, cy, cz, seed ^ 0x7f4a7c15u)) - 0.5f) : 0.0f);
        const Vec3 d = feature - Vec3(p.x, p.y, three_d ? p.z : 0.0f);
        const float dist = glm::length(d);
        if (dist < c.f1) {
          // The old nearest must become the second nearest before f1 is overwritten.
          c.f2 = c.f1;
          c.f1 = dist;
          c.nearest = h;
        } else if (dist < c.f2) {
          c.f2 = dist;
        }
      }
  return c;
}

}  // namespace

Noise::Noise(NoiseSettings settings) : s_(settings) {
  // settings() reports these two clamped values; warp_octaves is kept as given and clamped in
  // warped.
  s_.octaves = std::clamp(s_.octaves, 1, 16);
  s_.cellular_jitter = std::clamp(s_.cellular_jitter, 0.0f, 1.0f);
}

float Noise::single(Vec3 p, std::uint32_t seed, bool three_d) const {
  switch (s_.type) {
    case NoiseType::Gradient:
      return three_d ? gradient3(p.x, p.y, p.z, seed) : gradient2(p.x, p.y, seed);
    case NoiseType::Simplex:
      return three_d ? simplex3(p.x, p.y, p.z, seed) : simplex2(p.x, p.y, seed);
    case NoiseType::Cellular: {
      const Cells c = cellular(p, seed, s_.cellular_jitter, three_d);
      switch (s_.cellular_return) {
        case CellularReturn::Distance:
          // A distance above 1 leaves the range here, 1.2 giving 1.4; fractal clamps only after
          // the octaves are averaged.
          return 2.0f * c.f1 - 1.0f;
        case CellularReturn::Distance2:
          return 2.0f * c.f2 - 1.0f;
        case CellularReturn::Distance2Sub:
          return 2.0f * (c.f2 - c.f1) - 1.0f;
        case CellularReturn::CellValue:
          return 2.0f * unit(c.nearest) - 1.0f;
      }
    }
  }
  return 0.0f;
}

float Noise::fractal(Vec3 p, bool three_d) const {
  const int octaves = s_.fractal == NoiseFractal::None ? 1 : s_.octaves;
  float sum = 0.0f, amplitude = 1.0f, total = 0.0f;
  Vec3 q = p * s_.frequency;
  for (int o = 0; o < octaves; ++o) {
    // The origin stays at the origin at every frequency, so with one shared seed all octaves would
    // read the same value there.
    float n = single(q, s_.seed + std::uint32_t(o) * 0x3c6ef372u, three_d);
    // Turns zero crossings into crests: 0 becomes 1, 0.25 becomes 0.5, and either extreme becomes
    // -1.
    if (s_.fractal == NoiseFractal::Ridged) n = 1.0f - 2.0f * std::abs(n);
    sum += n * amplitude;
    total += amplitude;
    amplitude *= s_.gain;
    q *= s_.lacunarity;
  }
  // Dividing by the summed amplitudes keeps the range independent of the octave count; four
  // octaves at gain 0.5 divide by 1.875. A negative gain can bring the total to 0, hence the test.
  return std::clamp(total > 0.0f ? sum / total : 0.0f, -1.0f, 1.0f);
}

Vec3 Noise::warped(Vec3 p, bool three_d) const {
  if (s_.warp_amplitude == 0.0f) return p;
  const int octaves = std::clamp(s_.warp_octaves, 1, 16);
  Vec3 offset(0.0f);
  // Warping happens before fractal applies the main frequency, so its amplitude and frequency are
  // in units of the caller's input.
  float weight = 1.0f, total = 0.0f, scale = s_.warp_frequency;
  for (int o = 0; o < octaves; ++o) {
    const Vec3 q = p * scale;
    // Each layer on seeds of its own, so the layers do not line up.
    const std::uint32_t seed = (s_.seed ^ 0xa511e9b3u) + 3u * static_cast<std::uint32_t>(o);
    // Each axis reads its own seed, which is why layers are 3 seeds apart. In 2D the z offset
    // stays 0.
    offset += weight * Vec3(three_d ? simplex3(q.x, q.y, q.z, seed) : simplex2(q.x, q.y, seed),
                            three_d ? simplex3(q.x, q.y, q.z, seed + 1) : simplex2(q.x, q.y, seed + 1),
                            three_d ? simplex3(q.x, q.y, q.z, seed + 2) : 0.0f);
    total += weight;
    weight *= 0.5f;
    scale *= 2.0f;
  }
  return p + offset * (s_.warp_amplitude / total);
}

float Noise::sample(Vec2 p) const { return fractal(warped(Vec3(p, 0.0f), false), false); }
float Noise::sample(Vec3 p) const { return fractal(warped(p, true), true); }

namespace {

// The blend of the copies around a point for tiling: along each tiled
// axis, the place within the period (weight 1 - t) and the same place one
// period back (weight t), t how far into the period it lies.
template <int N, typename Read>
float tiled(const float* p, const float* period, Read read) {
  float where[N], back[N], t[N];
  for (int a = 0; a < N; ++a) {
    if (period[a] > 0.0f) {
      where[a] = p[a] - std::floor(p[a] / period[a]) * period[a];
      // With period 4, p = 5 gives where = 1, t = 0.25 and back = -3. As p nears 4, t nears 1 and
      // back nears 0, so the blend arrives at the value it has at p = 0 and the edges meet.
      t[a] = where[a] / period[a];
      back[a] = where[a] - period[a];
    } else {
      where[a] = back[a] = p[a];
      // Zero weight for the far copy leaves an untiled axis with a single read.
      t[a] = 0.0f;
    }
  }
  float sum = 0.0f, squares = 0.0f;
  for (int corner = 0; corner < (1 << N); ++corner) {
    float w = 1.0f, q[N];
    for (int a = 0; a < N; ++a) {
      // Bit a of corner chooses the near or far copy on axis a, so the loop covers every
      // combination and the weights sum to 1.
      const bool far = (corner >> a) & 1;
      w *= far ? t[a] : 1.0f - t[a];
      q[a] = far ? back[a] : where[a];
    }
    // Skips whole noise evaluations that could not change the sum.
    if (w == 0.0f) continue;
    sum += w * read(q);
    squares += w * w;
  }
  // Blending independent values evens them out; dividing by the root of the
  // squared weights gives the blend the spread of one value again.
  return std::clamp(sum / std::sqrt(squares), -1.0f, 1.0f);
}

}  // namespace

float Noise::sample_tiled(Vec2 p, Vec2 period) const {
  const float pp[2] = {p.x, p.y}, per[2] = {period.x, period.y};
  // Reads go through sample, so each copy includes warp and octaves, and tiling does not depend on
  // the frequency or lacunarity fitting the period.
  return tiled<2>(pp, per, [&](const float* q) { return sample(Vec2(q[0], q[1])); });
}

float Noise::sample_tiled(Vec3 p, Vec3 period) const {
  const float pp[3] = {p.x, p.y, p.z}, per[3] = {period.x, period.y, period.z};
  // Three tiled axes cost up to eight full samples per call.
  return tiled<3>(pp, per, [&](const float* q) { return sample(Vec3(q[0], q[1], q[2])); });
}

}  // namespace orv
