// Boolean intersection of polygons over Boost.Geometry, kept in this one
// translation unit: the library takes seconds to compile.
#include "engine/math/polygon.h"

#include <cmath>
#include <exception>
#include <optional>

// Without rescaling Boost.Geometry needs neither its robustness policy nor
// the deprecated headers that policy pulls in.
#define BOOST_GEOMETRY_NO_ROBUSTNESS
#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/geometry/algorithms/area.hpp>
#include <boost/geometry/algorithms/correct.hpp>
#include <boost/geometry/algorithms/intersection.hpp>
#include <boost/geometry/algorithms/is_valid.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

namespace orv {

namespace {

namespace bg = boost::geometry;
using Point = bg::model::d2::point_xy<double>;
// Counter-clockwise, open rings: the first point is not repeated.
using Polygon = bg::model::polygon<Point, false, false>;
using MultiPolygon = bg::model::multi_polygon<Polygon>;

bool finite_points(const std::vector<Vec2>& points) {
  for (const Vec2& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

// The ring without repeated neighbours, in counter-clockwise order; none
// when what is left is no simple ring.
std::optional<Polygon> to_polygon(const std::vector<Vec2>& points) {
  Polygon out;
  for (const Vec2& p : points) {
    const Point q(p.x, p.y);
    if (!out.outer().empty() && bg::get<0>(out.outer().back()) == q.x() && bg::get<1>(out.outer().back()) == q.y())
      continue;
    bg::append(out.outer(), q);
  }
  while (out.outer().size() > 1 && bg::get<0>(out.outer().back()) == bg::get<0>(out.outer().front()) &&
         bg::get<1>(out.outer().back()) == bg::get<1>(out.outer().front()))
    out.outer().pop_back();
  if (out.outer().size() < 3) return std::nullopt;
  bg::correct(out);
  if (!bg::is_valid(out)) return std::nullopt;
  return out;
}

}  // namespace

std::vector<std::vector<Vec2>> polygon_intersection(const std::vector<Vec2>& a, const std::vector<Vec2>& b) {
  std::vector<std::vector<Vec2>> out;
  if (a.size() < 3 || b.size() < 3 || !finite_points(a) || !finite_points(b)) return out;
  const auto pa = to_polygon(a), pb = to_polygon(b);
  if (!pa || !pb) return out;
  MultiPolygon result;
  try {
    bg::intersection(*pa, *pb, result);
  } catch (const std::exception&) {
    // Input the overlay cannot take overlaps nothing.
    return out;
  }
  for (const Polygon& patch : result) {
    if (!(bg::area(patch) > 0.0)) continue;
    std::vector<Vec2> ring;
    ring.reserve(patch.outer().size());
    for (const Point& p : patch.outer()) ring.emplace_back(float(p.x()), float(p.y()));
    out.push_back(std::move(ring));
  }
  return out;
}

}  // namespace orv
