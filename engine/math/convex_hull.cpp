/*
 * Runs the reentrant qhull library on a point set and copies the result into plain vectors, so
 * that nothing of qhull's outlives the call. Membership is then a test against the copied face
 * planes alone. Input that cannot give a solid, and a failed qhull run, both end as an empty hull.
 */
#include "engine/math/convex_hull.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "engine/math/detail/qhull_sink.h"

namespace orv {

bool ConvexHull::contains(const Vec3& p, float tolerance) const {
  // Without this an empty hull would contain every point, since all_of over no faces is true.
  if (empty()) return false;
  return std::all_of(faces.begin(), faces.end(), [&](const Plane& f) { return f.distance_to(p) <= tolerance; });
}

ConvexHull convex_hull(std::span<const Vec3> points) {
  ConvexHull hull;
  if (points.size() < 4) return hull;
  std::vector<coordT> coords;
  coords.reserve(points.size() * 3);
  for (const Vec3& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return hull;
    coords.insert(coords.end(), {coordT(p.x), coordT(p.y), coordT(p.z)});
  }
  detail::QhullSink sink;
  qhT context;
  qhT* qh = &context;
  qh_zero(qh, sink.file);
  char options[] = "qhull";
  const int exit_code = qh_new_qhull(qh, 3, static_cast<int>(points.size()), coords.data(), False, options, nullptr,
                                     sink.file);
  if (exit_code == 0) {
    qh_getarea(qh, qh->facet_list);
    hull.volume = qh->totvol;
    std::vector<int> ids;
    vertexT* vertex;
    FORALLvertices ids.push_back(qh_pointid(qh, vertex->point));
    // Ids are indices into `points`, so sorting them restores the input order.
    std::sort(ids.begin(), ids.end());
    for (int id : ids)
      if (id >= 0 && static_cast<std::size_t>(id) < points.size()) hull.vertices.push_back(points[std::size_t(id)]);
    facetT* facet;
    FORALLfacets {
      const Vec3 n(float(facet->normal[0]), float(facet->normal[1]), float(facet->normal[2]));
      // qhull's plane: normal . p + offset = 0, the normal outward.
      hull.faces.emplace_back(n, float(-facet->offset));
    }
    if (!(hull.volume > 0.0) || hull.vertices.size() < 4) hull = ConvexHull();
  }
  // Reached after a failed run too: qhull's memory has to be released while `context` and the
  // sink's file still exist.
  qh_freeqhull(qh, !qh_ALL);
  int curlong = 0, totlong = 0;
  qh_memfreeshort(qh, &curlong, &totlong);
  return hull;
}

}  // namespace orv
