// The 6f orbital's density sheets: nested isosurfaces of |psi| in three
// radial zones, pole and belt lobes on both sides, built once into three
// cumulative meshes that the finale swaps as the outer zones drop away.
#include <cmath>
#include <glm/geometric.hpp>

#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

namespace orv::shell {
namespace {

struct Zone {
  double node, peak, bound;
};
// The zones meet at 6 and 12, where _radial is zero, so sheets of neighbouring zones never touch.
// The last zone has no outer zero; by 48 the exponential has pulled |_radial| well below its
// lowest level.
constexpr Zone ZONES[QuantumOrvaneFinale::DENSITY_ZONES] = {{0.0, 3.1238612, 6.0}, {6.0, 8.3865049, 12.0}, {12.0, 16.489634, 48.0}};
constexpr double LEVELS[] = {0.09, 0.29, 0.52, 0.75, 0.94};

// Keeps |f| above level at peak and not above it at node, halving the gap 24 times. node may lie
// on either side of peak, so the same routine finds the inner and the outer crossing.
template <class F>
double bisect(F&& f, double level, double node, double peak) {
  double mid = 0.5 * (node + peak);
  for (int i = 0; i < 24; ++i) {
    mid = 0.5 * (node + peak);
    if (std::abs(f(mid)) > level) peak = mid;
    else node = mid;
  }
  return mid;
}

}  // namespace

double QuantumOrvaneFinale::_radial(double rho) {
  return rho * rho * rho * (rho - 6) * (rho - 12) * std::exp(-rho / 2);
}

double QuantumOrvaneFinale::_polar(double c) { return 0.5 * c * (5 * c * c - 3); }

double QuantumOrvaneFinale::_radius_at(double level, double node, double peak) {
  return bisect(_radial, level, node, peak);
}

double QuantumOrvaneFinale::_polar_at(double level, double node, double peak) {
  return bisect(_polar, level, node, peak);
}

void QuantumOrvaneFinale::_isosurface(Geo& g, double inner, double outer, int side, bool pole, double a,
                                      double level) {
  const int steps = pole ? 16 : 22;
  const int around = pole ? 38 : 52;
  // p is both where |_polar| peaks and the height of that peak: 1 at the pole, and |0.5 * 0.4472 *
  // (1 - 3)| = 0.4472 at the belt.
  const double p = pole ? 1.0 : std::sqrt(0.2);
  const double k = pole ? 1.0 : 2.0;
  for (int j = 0; j <= steps; ++j) {
    const double u = static_cast<double>(j) / steps;
    // A pole lobe runs once from inner to outer. A belt runs out and back, reaching outer at u =
    // 0.5, so its profile closes on itself.
    const double rho = inner + (outer - inner) * (0.5 - 0.5 * std::cos(k * kPi * u));
    double c = side * p;
    // At these turning points the wanted polar value is the peak itself, so c is set exactly; at
    // the pole that makes ring zero and closes the tip.
    const bool end = j == 0 || j == steps || (!pole && 2 * j == steps);
    if (!end) {
      const double node = !pole && u > 0.5 ? 0.0 : std::sqrt(0.6);
      c = side * _polar_at(p * level / std::abs(_radial(rho)), node, p);
    }
    const double ring = std::sqrt(std::max(0.0, 1 - c * c));
    // dr and dc are minus the derivatives of log |psi|, so the normal points towards falling
    // density.
    const double dr = 0.5 - 3 / rho - 1 / (rho - 6) - 1 / (rho - 12);
    const double dc = (3 - 15 * c * c) / (rho * c * (5 * c * c - 3));
    double sign = _radial(rho) * c < 0 ? -1.0 : 1.0;
    // Between 0 and sqrt(0.6), where the belts lie, _polar has the opposite sign to c.
    if (!pole) sign = -sign;
    for (int step = 0; step <= around; ++step) {
      const double v = static_cast<double>(step) / around;
      const glm::dvec3 ray(c, ring * std::cos(2 * kPi * v), ring * std::sin(2 * kPi * v));
      const glm::dvec3 normal = glm::normalize(ray * dr + (glm::dvec3(1, 0, 0) - ray * c) * dc);
      const int index = g.point(Vec3(ray * rho), Vec3(normal), Vec2(static_cast<float>(u), static_cast<float>(v)),
                                Vec2(static_cast<float>(sign * a), static_cast<float>(rho * ring)));
      if (j >= 1 && step >= 1) g.quad(index - around - 2, index - around - 1, index, index - 1);
    }
  }
}

void QuantumOrvaneFinale::_density_zone(Geo& g, int zone_index, std::vector<std::shared_ptr<Mesh>>* shells) {
  const Zone& zone = ZONES[zone_index];
  const double top = std::abs(_radial(zone.peak));
  for (double a : LEVELS) {
    const double level = a * top;
    const double inner = _radius_at(level, zone.node, zone.peak);
    const double outer = _radius_at(level, zone.bound, zone.peak);
    for (int side : {-1, 1}) {
      _isosurface(g, inner, outer, side, true, a, level);
      _isosurface(g, inner, outer, side, false, a, level);
    }
  }
  // g still holds the zones added before, so this mesh contains them too; zones must therefore be
  // built from the inside out.
  if (shells) shells->push_back(g.mesh());
}

QuantumOrvaneFinale::Geo QuantumOrvaneFinale::_density_sheets(std::vector<std::shared_ptr<Mesh>>* shells) {
  Geo g;
  for (int zone = 0; zone < DENSITY_ZONES; ++zone) _density_zone(g, zone, shells);
  return g;
}

}  // namespace orv::shell
