#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/vector.h"
#include "engine/render/mesh.h"

namespace orv::shell {

// The voice globe's geometry on the unit sphere: the coastline rings read
// from their JSON file, the graticule, and one point per coastline vertex.
// Longitude 0 faces +z and the north pole is +y.
struct GlobeMeshes {
  // Line-list segments: coastlines first (white vertex colour), then the
  // graticule (black). Positions already times the radius.
  SurfaceArrays wire;
  // The coastline vertices on the unit sphere, in file order.
  std::vector<Vec3> points;
  // Segments that belong to coastlines (the rest are the graticule).
  int coast_segments = 0;

  // (longitude, latitude) in degrees to the unit sphere.
  static Vec3 unit_point(double longitude, double latitude);

  // Reads the coastline file's text: an array of rings, each an object whose
  // "pts" is an array of points whose first two numbers are longitude and
  // latitude; every ring is closed. The first bad field is reported as
  // "where: why" and the meshes stay empty (no globe is better than half
  // of one that looks like a broken file).
  static GlobeMeshes build(std::string_view coastline_json, float radius, std::string* why = nullptr);
  bool empty() const { return wire.positions.empty(); }
};

}  // namespace orv::shell
