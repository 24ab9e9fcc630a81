// The atom sphere shaders' vertex motion on the processor, line for line in
// 32-bit floats as the vertex stage has it (the hash is the one the shared
// atmosphere include defines).
#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "engine/math/scalar_float.h"

namespace orv::shell {
namespace {

using Motion = DnaReplisomeClimax::AtomMotion;

Vec3 fract(const Vec3& v) { return Vec3(fractf(v.x), fractf(v.y), fractf(v.z)); }

}  // namespace

// The same input gives the same three values, so an atom's noise needs no stored state.
Vec3 Motion::bio_hash33(Vec3 p) {
  p = fract(p * Vec3(0.1031f, 0.1030f, 0.0973f));
  p += glm::dot(p, Vec3(p.y, p.x, p.z) + 33.33f);
  return fract((Vec3(p.x, p.x, p.y) + Vec3(p.y, p.x, p.x)) * Vec3(p.z, p.y, p.x));
}

// One sine whose angular frequency comes from key.x and phase from key.y. It fades out towards the
// highest frequency the frame rate can carry: at 12 fps that is 37.7 rad/s, so a 44 rad/s wave is
// silenced.
float Motion::thermal_band(const Params& p, const Vec3& key, float low, float high) {
  const float f = low + (high - low) * key.x;
  const float nyquist = kPiF * p.thermal_fps;
  const float taper = 1 - smoothstepf(0.92f * nyquist, nyquist, f);
  return taper * std::sin(f * p.thermal_clock + kTauF * key.y);
}

// The weights add up to 1, which keeps the sum within -1 to 1; the key offsets give each band its
// own frequency and phase.
float Motion::axis_noise(const Params& p, float seed, float axis) {
  const Vec3 k(73.37f * seed, axis, 0.26f);
  return 0.55f * thermal_band(p, bio_hash33(k), 11, 17.5f) +
         0.30f * thermal_band(p, bio_hash33(k + Vec3(2.1f, 4.7f, 5.3f)), 21, 31.5f) +
         0.15f * thermal_band(p, bio_hash33(k + Vec3(5.8f, 1.3f, 8.9f)), 33, 44);
}

// The roll is at most 0.80 rad, fades between 40 and 138 along the axis, and is none when fog_mix
// is 0.
Basis Motion::product_roll(const Params& p, const Vec3& point) {
  const Vec3 a(0.866258f, -0.495986f, -0.059964f);
  const float s = glm::dot(point, a);
  const float wave = 3.05f * (p.thermal_clock - 28) - 0.019f * s * smoothstepf(14, 55, std::abs(s));
  const float weight = (1 - smoothstepf(40, 138, std::abs(s))) * p.fog_mix;
  return Basis::from_axis_angle(a, 0.80f * weight * std::sin(wave));
}

float Motion::hero_distance(const Params& p, const Atom& a) {
  return glm::length(a.model.origin - p.hero_origin) / std::max(p.angstrom_world_m, 1e-6f);
}

int Motion::contact_row(const Vec4& custom) { return static_cast<int>(std::max(0.0f, std::floor(custom.x))); }

Vec3 Motion::jitter(const Params& p, const Atom& a) {
  // Golden-ratio steps keep neighbouring indices apart: 1 gives 0.618, 2 gives 0.236.
  const float seed = fractf(static_cast<float>(a.index) * 0.61803398875f);
  const float unit = std::max(p.angstrom_world_m, 1e-6f);
  const float d_hero = hero_distance(p, a);
  const float core_guard = smoothstepf(1.30f, 2.20f, d_hero);
  // A negative custom.x changes the meaning of custom.w from a thermal weight to a signed site,
  // hence the fixed weight of 1. Such atoms have contact row 0, so they skip the product roll.
  const bool feeding = a.custom.x < 0;
  const float weight = feeding ? 1.0f : a.custom.w;
  Vec3 j = 0.105f * p.thermal_gain * weight * core_guard *
           Vec3(axis_noise(p, seed, 1), axis_noise(p, seed, 2), axis_noise(p, seed, 3));
  if (p.lit && contact_row(a.custom) > 0 && p.fog_mix > 0) {
    // The model's rotation: its basis over the length of its first column.
    const float scale = std::max(glm::length(a.model.basis[0]), 1e-12f);
    const Vec3 rest = a.model.basis.xform_inv(a.model.origin - p.hero_origin) / (scale * unit);
    // Only the displacement is added, because centre() adds the result to the atom's origin.
    j += product_roll(p, rest) * rest - rest;
  }
  if (!(p.lit && p.impostor && feeding)) return j;
  const float arm = a.custom.x + 16;
  const float site = a.custom.w;
  const float stroke = kTauF * 0.92f * p.thermal_clock;
  if (site < 0) {
    const float n = -site;
    const float gape = 0.5f + 0.5f * arm * std::cos(stroke + 0.05f * (n - 6));
    const float angle = 0.74f * gape * (1 - smoothstepf(3430, 3850, p.cell_scale));
    const float span = 3.38f * n;
    const float swing = span * std::sin(angle);
    // For an arm of 1 or -1 the factors -0.66 and 0.75 form a nearly unit direction, so the swing
    // and the z term together follow an arc of radius span.
    j += Vec3(-0.66f * swing, 0.75f * arm * swing, span * (1 - std::cos(angle)));
    if (arm > 0 && n >= 10) {
      const float capture = smoothstepf(1800, 3370, p.cell_scale);
      const float arc = 4 * capture * (1 - capture);
      // The offset starts at (-13, 36, -49) and ends at zero; arc vanishes at both ends and bends
      // the way between. At capture 0.5 the sum is (-8.5, 6, -40.5).
      j += Vec3(-13, 36, -49) * (1 - capture) + Vec3(-2, -12, -16) * arc;
    }
    j.z += 5 * arm * std::sin(stroke) * smoothstepf(16, 32, 33 - n);
    return j;
  }
  const float along = glm::dot(glm::normalize(a.model.basis[2]), a.model.origin - p.hero_origin) / unit;
  float angle;
  if (site < 0.5f) {
    const float feed = smoothstepf(317, 370, d_hero) * (1 - smoothstepf(404, 456, d_hero));
    const float turn = along < -180 ? feed : smoothstepf(0, 60, along);
    const float wave = 0.5f * stroke - 0.014f * along;
    angle = 1.42f * std::sin(wave) * turn;
    j.z += 4 * std::cos(wave) * turn;
  } else {
    const bool sister = along > -110;
    const float grip = smoothstepf(16, 32, site) * (1 - smoothstepf(33, 37, site));
    const float open = smoothstepf(1, 10, site) * (1 - smoothstepf(13, 23, site));
    const float wound = sister ? 0.0f : smoothstepf(33, 40, site) * (1 - smoothstepf(41, 54, site));
    const float wave = stroke - 0.15f * site;
    angle = (0.62f * open + 1.05f * wound) * std::sin(wave);
    j.z += (sister ? -5.0f : 5.0f) * grip * std::sin(stroke) + 2.8f * (open + wound) * std::cos(wave);
  }
  // Turns a point at distance arm on the x axis by angle and keeps the difference, so angle 0
  // moves nothing.
  j.x += arm * (std::cos(angle) - 1);
  j.y += arm * std::sin(angle);
  return j;
}

// The basis carries the instance's scale, so the offset is first divided by custom.y; the floor of
// 0.2 bounds that division.
Vec3 Motion::centre(const Params& p, const Atom& a) {
  return a.model.origin + a.model.basis * (jitter(p, a) / std::max(a.custom.y, 0.2f));
}

float Motion::glint(float cell_scale, float d_hero) {
  // The front moves inwards as the scale grows: 256 at 3560, and 114 at e times that.
  const float wavefront = 256 - 142 * std::log(std::max(cell_scale / 3560, 0.1f));
  return (1 - smoothstepf(4, 39, std::abs(d_hero - wavefront))) * smoothstepf(3030, 3550, cell_scale) * (1 - smoothstepf(19100, 21700, cell_scale));
}

}  // namespace orv::shell
