// The FG gel hung from the channel's hooks and the cargo of its eight
// lanes, built at rest: the pore shaders bend the fibres and carry the
// cargo from the role, index, row and pin every vertex holds.
#include <cmath>

#include "shell/showcase/living_scale/machines/cell_math.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar_float.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

}  // namespace

// Hangs sixteen fibres from each of three tiers, plus three long brushes beside each fibre of tier
// 0. Shapes come from sines of a per-fibre seed, so the gel is the same on each build.
std::shared_ptr<Mesh> NanomachineGallery::_hydrogel() {
  Sculpt g;
  for (int tier = 0; tier < 3; ++tier) {
    const float y = CHANNEL_TIERS[static_cast<std::size_t>(tier)];
    for (int i = 0; i < 16; ++i) {
      const float a = 2 * kPiF * (static_cast<float>(i) + 0.5f * static_cast<float>(tier % 2)) / 16;
      const float seed = 2.39996f * static_cast<float>(i) + 9.3f * static_cast<float>(tier);
      std::vector<Vec3> fibre;
      for (int j = 0; j <= 32; ++j) {
        // The arch is zero at both ends, so the wobble bends only the middle. At u = 0 the point
        // is exactly (a, 0.88, y), the hook's own position; at u = 1 the radius is 0.497 plus or
        // minus 0.042.
        const float u = static_cast<float>(j) / 32, arch = std::sin(kPiF * u);
        const float r = lerpf(0.88f, 0.497f + 0.042f * std::sin(seed), u) + 0.047f * arch * std::cos(12 * u + seed);
        const float angle = a + 0.42f * u * std::sin(seed) + 0.14f * arch * std::sin(9 * u + seed);
        const float h = y + 0.18f * u * std::cos(seed) + 0.088f * arch * std::sin(seed - 11 * u);
        fibre.push_back(polar(angle, r, h));
      }
      g.motion = Vec2(HYDROGEL, a);
      const Color tint = lerp_opaque(pigment(0x56B4BE), pigment(0xAF8ABF), 0.5f + 0.5f * std::cos(seed));
      g.sweep(fibre, Vec3(0, 1, 0), 0.015f, 0.013f, tint, 8, 0.76f, 0.1f, seed);
      // Brushes grow from the first tier alone and keep the motion set for their fibre, so they
      // carry the same role and root azimuth.
      if (tier != 0) continue;
      for (int j = 0; j < 3; ++j) {
        const float offset = seed + 1.83f * static_cast<float>(j), lean = 0.23f * std::cos(offset);
        std::vector<Vec3> brush;
        for (int k = 0; k <= 44; ++k) {
          // Unlike the arch, this drift is still about 0.4 at u = 1, so the root stays on the hook
          // while the free end keeps part of the wobble. The fastest term turns 29 radians over 44
          // steps, between nine and ten samples a wave; fewer steps would make it angular.
          const float u = static_cast<float>(k) / 44, drift = std::sin(0.87f * kPiF * u);
          const float h = y + u * (0.61f + 0.26f * std::sin(offset)) +
                          drift * (0.117f * std::sin(10 * u + offset) + 0.027f * std::cos(29 * u + offset));
          const float r = 0.88f - u * (0.39f + 0.17f * std::cos(0.91f * offset)) +
                          drift * (0.096f * std::cos(13 * u - offset) + 0.032f * std::sin(23 * u + offset));
          const float angle =
              a + lean * u + drift * (0.16f * std::sin(8 * u + offset) + 0.085f * std::cos(21 * u - offset));
          brush.push_back(polar(angle, r, h));
        }
        const Color stain = lerp_opaque(pigment(0x9C4E78), pigment(0xF8A553), 0.5f + 0.49f * std::cos(offset));
        g.sweep(brush, Vec3(0, 1, 0), 0.0092f, 0.0085f, stain, 7, 0.8f, 0.14f, offset);
      }
    }
  }
  return g.mesh();
}

// Models the eight cargoes on top of one another round the origin, told apart by the lane number
// in motion.y and by the tail's phase. Their places in the channel are not part of this geometry.
std::shared_ptr<Mesh> NanomachineGallery::_traffic() {
  Sculpt g;
  for (int lane = 0; lane < 8; ++lane) {
    const float fl = static_cast<float>(lane);
    g.motion = Vec2(0, fl);
    std::vector<Vec3> tail;
    for (int j = 0; j <= 16; ++j) {
      // The curl is nil near the head and widens to 0.014 by u = 0.56, so the tail leaves the
      // cargo straight and then winds through two turns on its way down to -0.151.
      const float u = static_cast<float>(j) / 16, curl = 0.014f * cell_math::smooth(0.06f, 0.56f, u);
      const float turn = 4 * kPiF * u + 0.73f * fl;
      tail.emplace_back(curl * std::cos(turn), lerpf(0.021f, -0.151f, u), curl * std::sin(turn));
    }
    g.sweep(tail, Vec3(0, 0, 1), 0.009f, 0.006f, pigment(0xBE627F), 6, 0.32f, 0.18f);
    // Both pearls take their centres from tail samples, which keeps them threaded on the tail if
    // its curve changes.
    _cargo_pearl(g, tail[1], Vec3(0.022f, 0.018f, 0.018f), pigment(0xDC806F));
    _cargo_pearl(g, tail[4], Vec3(0.013f, 0.015f, 0.011f), pigment(0xDA9A51));

    // From here the vertices carry 1 in motion.x where the tail and its pearls carry 0, so body
    // and tail can be told apart within a lane.
    g.motion = Vec2(1, fl);
    for (int b = 0; b < 2; ++b) {
      std::vector<Vec3> lobe;
      for (int j = 0; j <= 5; ++j) {
        // The two lobes face each other as open arcs: the first ends at 1.34 and the second starts
        // at pi - 1.38 = 1.76, which leaves a gap of about 0.42 radians, and the same on the other
        // side.
        const float alpha = kPiF * static_cast<float>(b) + lerpf(-1.38f, 1.34f, static_cast<float>(j) / 5);
        lobe.emplace_back(0.029f * std::cos(alpha), 0.024f * std::sin(alpha + 0.62f), 0.032f * std::sin(alpha));
      }
      g.sweep(lobe, Vec3(0, 1, 0), 0.014f, 0.012f, pigment(b == 0 ? 0x25887C : 0x424994), 6, 0.72f, 0.64f);
    }
    _cargo_pearl(g, Vec3(0.0f), Vec3(0.019f, 0.022f, 0.019f), pigment(0xB688E4), 1.0f, 8, 4);
  }
  return g.mesh();
}

}  // namespace orv::shell
