// The phase wheel that colours the orbital cloud and the quanta: a complex
// phase read at 0.5 + 0.49 (cos, sin) returns its hue.
#include <cmath>

#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

namespace orv::shell {

Image QuantumOrvaneFinale::_phase_palette_image() {
  constexpr std::uint32_t WHEEL[] = {0x2CEEFF, 0x0E5BFF, 0x051F96, 0x8E4BFF, 0xC294FF, 0x2CEEFF};
  Color linear[6];
  for (int i = 0; i < 6; ++i) linear[i] = pigment(WHEEL[i]).srgb_to_linear();
  Image out(64, 64, ImageFormat::RGBA16F);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      double turn = std::fmod(std::atan2(y - 31.5, x - 31.5) / (2 * kPi), 1.0);
      if (turn < 0) turn += 1.0;
      const double position = turn * 5;
      const int index = std::min(static_cast<int>(std::floor(position)), 4);
      const auto t = static_cast<float>(position - index);
      const Color& a = linear[index];
      const Color& b = linear[index + 1];
      (void)out.set_pixel(x, y, Color(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1.0f));
    }
  return out;
}

}  // namespace orv::shell
