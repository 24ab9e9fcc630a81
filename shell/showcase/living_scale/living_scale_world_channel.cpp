// The channel through the membrane: a fluted barrel from the outer to the
// inner mouth, narrowing to a pleated slit, and the scalloped collar that
// rolls over the film's lip from one mouth into the other.
#include <algorithm>
#include <cmath>

#include "engine/scene/mesh_instance.h"
#include "engine/math/scalar.h"
#include "shell/showcase/living_scale/living_scale_world.h"

namespace orv::shell {
namespace {

// Also the row stride into the film: _channel_collar reads film[kColumns + j] as row 1, so this
// has to match the film's column count, AZIMUTHS plus one seam column.
constexpr int kColumns = 97;

const Color kWhite(1, 1, 1, 1);

}  // namespace

// Scales the mouth outline at angle a, so where the outline is 0.1 from the centre the barrel is
// 0.081 at the outer mouth (s = 0) and 0.071 at the inner one (s = 1).
float LivingScaleWorld::_barrel_radius(float s, float a) {
  return glm::length(_boundary(a)) * static_cast<float>(lerp(0.81, 0.71, s));
}

// Works in the pole's own frame, with z along the channel and u running from 0 at the outer mouth
// to 1 at the inner; _fold_point then carries the result onto the cell.
Vec3 LivingScaleWorld::_fold_point_in_pore(float u_in, float a_in) {
  const double u = u_in, a = a_in;
  // Stays at 0 up to u = 0.23 and at 1 from u = 0.77, so each flared end grows out of the slit's
  // last cross-section; u = 0.5 gives 0.5.
  const double s = std::clamp((u - 0.23) / 0.54, 0.0, 1.0);
  // The 0.58 added here is undone by the turn through theta below, so angle a still points roughly
  // along a and the blend towards the mouth ring does not twist.
  const double across = std::cos(a + 0.58), along = std::sin(a + 0.58);
  const double bend = a + 0.19 * std::sin(2.0 * a + 4.2 * u) + 0.43 * u;
  // The angle enters every wave with a whole-number factor, so the folds meet at the seam; a
  // fractional factor would leave a step there.
  const double pleat = 0.6 * std::sin(9.0 * bend) + 0.26 * std::cos(16.0 * a - 5.0 * u) + 0.14 * std::sin(29.0 * a + 9.0 * u);
  const double roll = 5.3 * kTau * u + 1.5 * std::sin(3.0 * a + 5.7 * u) + 0.48 * pleat;
  const double rib = std::sin(roll) + 0.27 * std::cos(2.0 * roll + 0.5);
  const double relief = 0.0028 * pleat + 0.0019 * rib;
  const double shift = lerp(0.0103, -0.0125, s) + 0.0045 * std::sin(4.5 * along + 2.4 * s);
  const double width = 0.0226 + 0.0023 * s + 0.0028 * along;
  const double height = 0.049 - 0.006 * s;
  const double x = shift + across * (width + relief), y = along * (height + relief);
  const double theta = -0.58;
  double px = x * std::cos(theta) - y * std::sin(theta);
  double py = x * std::sin(theta) + y * std::cos(theta);
  double z = lerp(1.016, 0.974, s) + 0.0035 * across + 0.003 * std::sin(3.0 * a + 1.5 * s);
  if (u < 0.23 || u > 0.77) {
    const bool outer = u < 0.23;
    // Runs from 0 at the slit to 1 at the mouth. At u = 0.115 it is 0.5, where the plain turn is 1
    // - cos(45°), about 0.29, so the wall leaves the slit slowly and widens late.
    const double v = outer ? (0.23 - u) / 0.23 : (u - 0.77) / 0.23;
    const double trailing = outer ? 0.0 : smoothstep(0.3, 0.95, -across);
    const double turn = lerp(1.0 - std::cos(kPi * v / 2.0), v, trailing);
    const double radius = _barrel_radius(static_cast<float>(s), a_in);
    px = lerp(px, std::cos(a) * radius, turn);
    py = lerp(py, std::sin(a) * radius, turn);
    z = lerp(z, outer ? MOUTH_OUTER : MOUTH_INNER, v);
    // The sine is zero at both ends of the flare, so this bulge disturbs neither the join to the
    // slit nor the mouth ring the collar attaches to.
    z += (outer ? 1.0 : -1.0) * (0.009 + 1.6 * relief) * std::sin(kPi * v) * (1.0 - 0.88 * trailing);
  }
  return Vec3(static_cast<float>(px), static_cast<float>(py), static_cast<float>(z));
}

Vec3 LivingScaleWorld::_fold_point(float u, float a) const { return _lip_point(_fold_point_in_pore(u, a)); }

// ---- Step 2 -------------------------------------------------------------

void LivingScaleWorld::_channel() {
  // The order matters: the collar reads the gathered film rows 0 and 1 and the barrel's first row
  // of normals, and _channel_fold needs the finished barrel.
  _channel_film();
  _channel_barrel();
  _hydrated_heads();
  _channel_fold();
  _channel_collar();
}

void LivingScaleWorld::_channel_film() {
  // Only rows 0 and 1 are gathered here, enough for the collar's seam and tangent; _cell_glass
  // gathers the following rows later.
  _gather_leaflet(0, 2);
  if (kit.protein()) _surface_shader = kit.protein()->with_define("MEMBRANE_PROTEIN");
}

void LivingScaleWorld::_channel_barrel() {
  _barrel = Geometry();
  _barrel_rows(0, FOLD_ROWS + 1);
  _barrel_close();
}

void LivingScaleWorld::_channel_barrel_staged() {
  // The same over two parts, the rows shared between them.
  _barrel = Geometry();
  _barrel_rows(0, (FOLD_ROWS + 1) / 2);
  // Until this part runs the barrel has half its rows and no grid, so _channel_fold has to wait
  // for it.
  _more_parts = {[this] {
    _barrel_rows((FOLD_ROWS + 1) / 2, FOLD_ROWS + 1);
    _barrel_close();
  }};
}

void LivingScaleWorld::_barrel_close() {
  _barrel.grid(0, FOLD_ROWS, AZIMUTHS);
  _fold_skin = _barrel.mesh();
}

void LivingScaleWorld::_barrel_rows(int first_row, int end_row) {
  for (int i = first_row; i < end_row; ++i) {
    const float u = static_cast<float>(i) / FOLD_ROWS;
    for (int j = 0; j < kColumns; ++j) {
      // The seam column takes column 0's angle, so the barrel closes exactly.
      const float a = static_cast<float>(kTau * (j % AZIMUTHS) / AZIMUTHS);
      // Central differences give the normal. At u = 0 and u = 1 they step slightly past the mouth,
      // which the flare formula simply extrapolates, so the end rows need no special case.
      const Vec3 tangent = _fold_point(u, a + 0.001f) - _fold_point(u, a - 0.001f);
      const Vec3 depth = _fold_point(u + 0.001f, a) - _fold_point(u - 0.001f, a);
      _barrel.vertex(_fold_point(u, a), glm::normalize(glm::cross(tangent, depth)), kWhite);
      _barrel.uv.emplace_back(1.0f, u);
    }
  }
}

void LivingScaleWorld::_channel_fold() {
  auto barrel_material = _cell_material(2, 0.42f);
  barrel_material->set_parameter("barrel_motion", true);
  _fold = _geometry_node(*macro_root, "FlutedProteinBarrel", _barrel, barrel_material);
  _fold_detail = _fold->mesh();
}

void LivingScaleWorld::_channel_collar() {
  _collar = Geometry();
  const std::vector<Vec3>& film = _glass.points;
  for (int j = 0; j < kColumns; ++j) {
    const float a = static_cast<float>(kTau * (j % AZIMUTHS) / AZIMUTHS);
    const Vec2 e = _boundary(a);
    const Vec2 d(std::cos(a), std::sin(a));
    // Row 0 of the film is its lip, and the tangent points from there into the film. Stepping back
    // by 0.16 of it carries the film's slope past the edge, so the collar joins without a kink.
    const Vec3 seam = film[j];
    const Vec3 tangent = film[kColumns + j] - seam;
    const Vec2 outer = d * _barrel_radius(0.0f, a), inner = d * _barrel_radius(1.0f, a);
    // The first and last points repeat the barrel's end rings, using the same radius and mouth
    // depth, which closes the collar onto the barrel at both mouths.
    const std::array<Vec3, 8> profile{
        _lip_point(Vec3(outer, MOUTH_OUTER)),
        glm::mix(_lip_point(Vec3(0.91f * e, 1.026f)), seam, 0.15f),
        seam - 0.16f * tangent,
        seam,
        _lip_point(Vec3(e, 0.976f + 0.003f * std::cos(8.0f * a))),
        _lip_point(Vec3(0.9f * e, 0.965f)),
        _lip_point(Vec3(0.837f * e, 0.958f)),
        _lip_point(Vec3(inner, MOUTH_INNER)),
    };
    const Vec3 around = _lip_point(Vec3(-std::sin(a), std::cos(a), 0.0f));
    for (int i = 0; i < 8; ++i) {
      const Vec3 meridian = profile[std::min(i + 1, 7)] - profile[std::max(i - 1, 0)];
      Vec3 normal = glm::normalize(glm::cross(meridian, around));
      // Borrowed normals at the barrel ring and at the film seam make the shading continuous
      // across both joins.
      if (i == 0) normal = _barrel.normals[j];
      if (i == 3) normal = _glass.normals[j];
      Color colour = kWhite;
      if (i >= 1 && i <= 3) {
        // The film's raw channels pass through: taken to sRGB here so the
        // builder's conversion gives them back.
        const Color raw = _glass.colors[j];
        // Red falls as 0.74, 0.26, 0 for i = 1, 2, 3, reaching zero at the seam, as the film's own
        // red does at its lip.
        colour = Color(static_cast<float>(1.0 - smoothstep(0.0, 3.0, i)), raw.g, raw.b, raw.a).linear_to_srgb();
      }
      _collar.vertex(profile[i], normal, colour);
      _collar.uv.emplace_back(0.0f, i <= 3 ? 0.0f : static_cast<float>(i) / 7.0f);
    }
  }
  // Vertices were added profile by profile, so azimuth is the grid's row direction and the 8
  // profile points make 7 cells across.
  _collar.grid(0, AZIMUTHS, 7);
  _collar_node = _geometry_node(*macro_root, "ScallopedChannelCollar", _collar, _cell_material(2, 0.55f));
  _channel_pillars();
}

}  // namespace orv::shell
