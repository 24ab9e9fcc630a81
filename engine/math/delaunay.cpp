#include "engine/math/delaunay.h"

#include <cmath>
#include <cstdio>
#include <utility>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "engine/math/detail/qhull_sink.h"

namespace orv {

namespace {

double cross(const Vec2& a, const Vec2& b, const Vec2& c) {
  return double(b.x - a.x) * double(c.y - a.y) - double(b.y - a.y) * double(c.x - a.x);
}

}  // namespace

std::vector<int> delaunay_triangulate(std::span<const Vec2> points) {
  std::vector<int> triangles;
  if (points.size() < 3) return triangles;
  std::vector<coordT> coords;
  coords.reserve(points.size() * 2);
  for (const Vec2& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return triangles;
    coords.insert(coords.end(), {coordT(p.x), coordT(p.y)});
  }
  detail::QhullSink sink;
  qhT context;
  qhT* qh = &context;
  qh_zero(qh, sink.file);
  // d: Delaunay by lifting to a paraboloid; Qbb: scale the lifted axis, for
  // precision; Qz: a point at infinity, so that points on one circle work;
  // Qt: triangles where several points share a circle.
  char options[] = "qhull d Qbb Qz Qt";
  const int exit_code = qh_new_qhull(qh, 2, static_cast<int>(points.size()), coords.data(), False, options, nullptr,
                                     sink.file);
  if (exit_code == 0) {
    facetT* facet;
    FORALLfacets {
      if (facet->upperdelaunay || qh_setsize(qh, facet->vertices) != 3) continue;
      int ids[3];
      int n = 0;
      vertexT *vertex, **vertexp;
      FOREACHvertex_(facet->vertices) ids[n++] = qh_pointid(qh, vertex->point);
      bool inside = true;
      for (int id : ids) inside = inside && id >= 0 && std::size_t(id) < points.size();
      if (!inside) continue;
      const double turn = cross(points[std::size_t(ids[0])], points[std::size_t(ids[1])], points[std::size_t(ids[2])]);
      if (turn == 0.0) continue;  // a sliver that triangulating a flat facet can leave
      if (turn < 0.0) std::swap(ids[1], ids[2]);
      triangles.insert(triangles.end(), {ids[0], ids[1], ids[2]});
    }
  }
  qh_freeqhull(qh, !qh_ALL);
  int curlong = 0, totlong = 0;
  qh_memfreeshort(qh, &curlong, &totlong);
  return triangles;
}

}  // namespace orv
