// The mitochondrion's shape model and its lofted surfaces: the windowed
// outer membrane, the matrix liner with nine cristae welded into it, the
// rolled cutaway lip and the proton bead.
#include <algorithm>
#include <cmath>

#include "shell/showcase/living_scale/machines/cell_math.h"
#include "engine/math/scalar_float.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

// The curve leaves a towards b and arrives at d from c, which is what lets cutaway_return join two
// of them smoothly.
Vec3 bezier(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, float t) {
  const float s = 1 - t;
  return a * (s * s * s) + b * (3 * s * s * t) + c * (3 * s * t * t) + d * (t * t * t);
}

}  // namespace

// The semi-axes follow from membrane: 0.26 * 70, 0.55 * 24 and 8. Change them together.
const Vec3 MitoAtp::HULL_AXES(18.2f, 13.2f, 8.0f);
const Vec3 MitoAtp::HULL_CENTER(0.0f, 0.44f, 0.0f);

const std::array<MitoAtp::Shelf, 5> MitoAtp::SHELVES{{
    {Vec3(-0.068f, 0.051f, 0.731f), 0.95f, -22.0f},
    {Vec3(0.099f, -0.042f, 0.603f), 0.83f, 31.0f},
    {Vec3(-0.156f, -0.038f, 0.527f), 1.12f, -35.0f},
    {Vec3(0.084f, 0.047f, 0.463f), 0.76f, 28.0f},
    {Vec3(-0.065f, -0.068f, 0.375f), 0.78f, -17.0f},
}};

float MitoAtp::bend(float x) { return 5.0f * (x / 70.0f) * (x / 70.0f) - 1.7f; }

Vec3 MitoAtp::membrane(float v, float a) {
  const float x = 70.0f * std::sin(v) * std::cos(a);
  return Vec3(0.26f * x, 0.55f * (bend(x) + 24.0f * std::sin(v) * std::sin(a)), 8.0f * std::cos(v));
}

// Central differences, with dv crossed by da pointing outwards. At v = 0 or pi the azimuth
// difference shrinks to nothing and gives no direction, so callers should keep off the poles.
Vec3 MitoAtp::membrane_normal(float v, float a) {
  const Vec3 dv = membrane(v + 0.002f, a) - membrane(v - 0.002f, a);
  const Vec3 da = membrane(v, a + 0.002f) - membrane(v, a - 0.002f);
  return cell_math::unit(glm::cross(dv, da));
}

// Scaling about the body's origin makes the gap to the membrane uneven: about 1.27 in x at the
// long ends but 0.56 at the back.
Vec3 MitoAtp::liner(float v, float a) { return LINER_SCALE * membrane(v, a); }

float MitoAtp::cut_angle(float a) { return CUT + 0.065f * std::sin(3 * a + 0.4f) + 0.03f * std::sin(5 * a); }

Transform3D MitoAtp::hull_frame(const Transform3D& pose, float clearance) {
  // 1.375 is half the y range that bend adds. Clearance is divided by the pose's scale and by 8,
  // the shortest semi-axis, so the longer axes grow by more than was asked. At scale 2 a clearance
  // of 1.6 adds 0.1 to g. Only the first basis column is measured, so the pose must be uniformly
  // scaled.
  const float g = 1.0f + 1.375f / 13.2f + clearance / (8.0f * glm::length(pose.basis[0]));
  return Transform3D(pose.basis.scaled_local(g * HULL_AXES), pose * HULL_CENTER);
}

Vec3 MitoAtp::hull_coordinates(const Transform3D& pose, const Vec3& point, float clearance) {
  return hull_frame(pose, clearance).affine_inverse() * point;
}

std::array<Vec3, 2> MitoAtp::flank_pair(const Transform3D& pose, const Vec3& target, bool hero) {
  const int n = hero ? 96 : 64, spread = hero ? 4 : 3;
  const Vec3 local = pose.affine_inverse() * target;
  const auto ring = [n](int j) { return membrane(2.18f, kTauF * static_cast<float>(j) / static_cast<float>(n)); };
  int best = 0;
  float best_d = 0.0f;
  for (int j = 0; j < n; ++j) {
    const Vec3 d = ring(j) - local;
    const float d2 = glm::dot(d, d);
    if (j == 0 || d2 < best_d) {
      best = j;
      best_d = d2;
    }
  }
  // The indices may fall below 0 or pass n, which is harmless because ring turns them into a
  // periodic angle: best = 1 on the hero gives j = -3, or -11.25 degrees.
  return {pose * ring(best - spread), pose * ring(best + spread)};
}

// Solves the liner's equation for y at the x and z of p, with side -1 for the lower wall and +1
// for the upper. The clamp gives the mid-height when p lies outside the outline.
Vec3 MitoAtp::liner_root(const Vec3& p, float side) {
  const float x = p.x / (0.26f * LINER_SCALE), z = p.z / (8.0f * LINER_SCALE);
  const float y = 24.0f * std::sqrt(std::max(0.0f, 1.0f - (x / 70.0f) * (x / 70.0f) - z * z));
  return Vec3(p.x, 0.55f * LINER_SCALE * (bend(x) + side * y), p.z);
}

Vec3 MitoAtp::fold(float u, float a, int k) {
  const float s = 2 * u - 1, kf = static_cast<float>(k);
  // Folds sit 12 apart, centred on k = 4. The outermost centres at 48 plus at most 8.97 of sway
  // and thickness stay below 70, which keeps the unclamped root in span real.
  const float x = 12.0f * (kf - 4) + 3.9f * std::sin(kPiF * s + 0.54f * kf) + 1.21f * std::sin(kTauF * s + 1.34f * kf) +
                  1.76f * std::sin(0.75f * kPiF * s + 0.41f * kf) - (2.1f - 0.7f * s * s) * std::sin(a);
  const float span = std::sqrt(1.0f - (x / 70.0f) * (x / 70.0f));
  const float y = 22.5f * s * span;
  const float rear = -27.0f * std::sqrt(std::max(0.0f, span * span - (y / 24.0f) * (y / 24.0f)));
  float crest = 8.8f + 3.1f * std::cos(1.5f * kPiF * s + 0.49f * kf);
  // Near both ends the crest sinks to just above rear, so the section flattens before the weld
  // below moves it onto the liner.
  crest = glm::mix(crest, rear + 0.6f, cell_math::smooth(0.72f, 1.0f, std::abs(s)));
  const Vec3 p(0.26f * x, 0.55f * (bend(x) + y),
               0.28f * glm::mix(rear + 0.28f, crest, 0.5f + 0.5f * std::cos(a)) - 1.6f);
  // Both ends weld into the liner.
  return glm::mix(p, liner_root(p, s < 0 ? -1.0f : 1.0f), cell_math::smooth(0.74f, 1.0f, std::abs(s)));
}

Color MitoAtp::fold_color(float u, float a) {
  (void)u;
  const float h = 0.5f + 0.5f * std::cos(a);
  Color c = pigment(0x551927).lerp(pigment(0xBD694A), h).lerp(pigment(0xE79664), std::pow(h, 8.0f));
  c.a = 0.38f + 0.62f * h;
  return c;
}

Vec3 MitoAtp::cutaway_return(float u, float a) {
  const float v = cut_angle(a);
  const Vec3 outer = membrane(v, a), inner = liner(v, a);
  // Points from the kept wall towards the opening, so the rim bulges past the cut and the groove
  // sits 0.31 behind it.
  const Vec3 into = cell_math::unit(outer - membrane(v + 0.01f, a));
  const Vec3 across = cell_math::unit(inner - outer);
  const Vec3 groove = glm::mix(outer, inner, 0.52f) - 0.31f * into;
  if (u <= 0.5f) return bezier(outer, outer + 0.86f * into, groove - 0.3f * across, groove, 2 * u);
  // Both halves pass through groove along across, so there is no crease at u = 0.5.
  return bezier(groove, groove + 0.3f * across, inner + 0.62f * into, inner, 2 * u - 1);
}

Color MitoAtp::cutaway_pigment(float u, float a) {
  (void)a;
  const Color rim = pigment(0xB86038).lerp(pigment(0xFF7957), 0.52f * cell_math::smooth(0.54f, 1.0f, u));
  return pigment(0x241421).lerp(rim, cell_math::smooth(0.04f, 0.34f, std::abs(u - 0.5f)));
}

// Row 0 uses the same cut_angle as the liner and the lip, so their edges meet.
std::shared_ptr<Mesh> MitoAtp::hull_mesh(int rows, int sides) {
  LoftMesh loft;
  loft.patch([](float u, float a) { return membrane(glm::mix(cut_angle(a), kPiF, u), a); }, pigment(0xC87749), rows,
             sides, 2);
  return loft.mesh();
}

std::shared_ptr<Mesh> MitoAtp::interior_mesh(int rows, int sides, int fold_rows, int fold_sides) {
  LoftMesh loft;
  loft.patch([](float u, float a) { return liner(glm::mix(cut_angle(a), kPiF, u), a); }, pigment(0x581E2B), rows, sides,
             2, true);
  // The index stored with each patch must be the k given to fold, since the shader takes the
  // wave's offset from it.
  for (int k = 0; k < 9; ++k)
    loft.patch([k](float u, float a) { return fold(u, a, k); }, pigment(0xFF7957), fold_rows, fold_sides, 0, false,
               fold_color, static_cast<float>(k));
  return loft.mesh();
}

std::shared_ptr<Mesh> MitoAtp::lip_mesh(int rows, int sides) {
  LoftMesh loft;
  // From outer to inner wall the natural normal points into the body, so the patch is turned to
  // face the opening.
  loft.patch(cutaway_return, pigment(0xB86038), rows, sides, 0, true, cutaway_pigment);
  return loft.mesh();
}

std::shared_ptr<Mesh> MitoAtp::proton_mesh(int rows, int sides) {
  LoftMesh loft;
  loft.patch([](float u, float a) { return solid(u, a, Vec3(0.0f), Vec3(0.54f), 2.0f); }, pigment(0x46FAFF), rows,
             sides, 3);
  return loft.mesh();
}

}  // namespace orv::shell
