/*
 * Turns coastline JSON into line segments and points for a globe. `build` first has `read_rings`
 * check the whole text and convert it to unit vectors, and only then adds geometry, so a bad field
 * yields an empty result. Coastline segments go in before the graticule, and that order is what
 * lets `coast_segments` mark where one ends and the other begins.
 */
#include "shell/ui/globe_meshes.h"

#include <cmath>

#include "engine/core/record.h"

namespace orv::shell {

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Adds one colour per position, which keeps the two arrays the same length.
void add_segment(SurfaceArrays& a, const Vec3& from, const Vec3& to, const Color& colour) {
  a.positions.push_back(from);
  a.positions.push_back(to);
  a.colors.push_back(colour);
  a.colors.push_back(colour);
}

void add_graticule(SurfaceArrays& a, float radius) {
  const Color black(0, 0, 0, 1);
  // Five parallels of 72 steps make 360 segments. The poles are left out, as a parallel there
  // shrinks to a point.
  for (int lat : {-60, -30, 0, 30, 60})
    for (int i = 0; i < 72; ++i)
      add_segment(a, GlobeMeshes::unit_point(-180.0 + 5.0 * i, lat) * radius,
                  GlobeMeshes::unit_point(-180.0 + 5.0 * (i + 1), lat) * radius, black);
  // Twelve meridians of 36 steps make 432 segments. The loop ends at 150 because 180 would draw
  // the line at -180 again.
  for (int lon = -180; lon <= 150; lon += 30)
    for (int i = 0; i < 36; ++i)
      add_segment(a, GlobeMeshes::unit_point(lon, -90.0 + 5.0 * i) * radius,
                  GlobeMeshes::unit_point(lon, -90.0 + 5.0 * (i + 1)) * radius, black);
}

// The result is false every time, so a caller can report and leave in one statement; `why` may be
// null.
bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The rings' unit points, or false with the first bad field.
bool read_rings(std::string_view text, std::vector<std::vector<Vec3>>& rings, std::string* why) {
  auto parsed = rec::parse(text);
  if (!parsed) return fail(why, "coastlines: not JSON");
  if (!parsed->is_array()) return fail(why, "coastlines: not an array of rings");
  for (std::size_t r = 0; r < parsed->size(); ++r) {
    const Record& ring = (*parsed)[r];
    const std::string where = "coastlines[" + std::to_string(r) + "]";
    const Record* pts = ring.is_object() ? rec::find(ring, "pts") : nullptr;
    if (!pts || !pts->is_array()) return fail(why, where + ".pts: missing or not an array");
    std::vector<Vec3> unit;
    for (std::size_t i = 0; i < pts->size(); ++i) {
      const Record& p = (*pts)[i];
      // Numbers after the first two are ignored.
      if (!p.is_array() || p.size() < 2 || !rec::is_number(p[0]) || !rec::is_number(p[1]))
        return fail(why, where + ".pts[" + std::to_string(i) + "]: not a [longitude, latitude] pair");
      const double lon = p[0].get<double>(), lat = p[1].get<double>();
      // Longitude has no limit because sine and cosine wrap it, so 190 lands on -170. A latitude
      // over 90 would come down the far side of the pole, so it is refused.
      if (!std::isfinite(lon) || !std::isfinite(lat) || std::abs(lat) > 90.0)
        return fail(why, where + ".pts[" + std::to_string(i) + "]: outside the globe");
      unit.push_back(GlobeMeshes::unit_point(lon, lat));
    }
    rings.push_back(std::move(unit));
  }
  return true;
}

}  // namespace

Vec3 GlobeMeshes::unit_point(double longitude, double latitude) {
  const double lon = longitude * kDeg, lat = latitude * kDeg;
  // (0, 0) gives (0, 0, 1), (90, 0) gives (1, 0, 0), and latitude 90 gives (0, 1, 0) up to
  // rounding.
  return Vec3(float(std::cos(lat) * std::sin(lon)), float(std::sin(lat)), float(std::cos(lat) * std::cos(lon)));
}

GlobeMeshes GlobeMeshes::build(std::string_view coastline_json, float radius, std::string* why) {
  std::vector<std::vector<Vec3>> rings;
  if (!read_rings(coastline_json, rings, why)) return GlobeMeshes();
  GlobeMeshes m;
  const Color white(1, 1, 1, 1);
  for (const auto& ring : rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      m.points.push_back(ring[i]);
      // The remainder closes the ring: four points give 0-1, 1-2, 2-3 and 3-0.
      add_segment(m.wire, ring[i] * radius, ring[(i + 1) % ring.size()] * radius, white);
      ++m.coast_segments;
    }
  }
  add_graticule(m.wire, radius);
  return m;
}

}  // namespace orv::shell
