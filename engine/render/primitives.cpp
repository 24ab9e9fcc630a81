#include "engine/render/primitives.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orv::primitives {

namespace {

constexpr float kTauF = 2.0f * kPiF;

// Appends one vertex. The tangent follows u; its sign says whether the
// binormal cross(n, t) runs along v (+1) or against it (-1).
void vertex(SurfaceArrays& a, const Vec3& p, const Vec3& n, const Vec3& t, const Vec3& v_dir, const Vec2& uv) {
  Vec3 nn = normalized(n);
  Vec3 tt = normalized(t - nn * glm::dot(nn, t));
  float w = glm::dot(glm::cross(nn, tt), v_dir) < 0.0f ? -1.0f : 1.0f;
  a.positions.push_back(p);
  a.normals.push_back(nn);
  a.tangents.push_back(Vec4(tt, w));
  a.uvs.push_back(uv);
}

// The quad of four vertices as seen from its front: a top left, b top right,
// c bottom left, d bottom right; both triangles wind clockwise.
void quad_indices(SurfaceArrays& a, std::uint32_t tl, std::uint32_t tr, std::uint32_t bl, std::uint32_t br) {
  a.indices.insert(a.indices.end(), {tl, tr, bl, tr, br, bl});
}

// A grid of (cols+1) x (rows+1) vertices; vertex (r, c) is r rows down and c
// columns right of the top left corner as seen from the front.
void grid_indices(SurfaceArrays& a, std::uint32_t first, int rows, int cols) {
  const std::uint32_t stride = static_cast<std::uint32_t>(cols + 1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      std::uint32_t tl = first + static_cast<std::uint32_t>(r) * stride + static_cast<std::uint32_t>(c);
      quad_indices(a, tl, tl + 1, tl + stride, tl + stride + 1);
    }
}

// A flat grid from `top_left`, spanning `right` and `down`, facing `normal`.
void flat_face(SurfaceArrays& a, const Vec3& top_left, const Vec3& right, const Vec3& down, const Vec3& normal,
               int across, int along) {
  const std::uint32_t first = static_cast<std::uint32_t>(a.positions.size());
  const int cols = across + 1, rows = along + 1;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      float u = float(c) / float(cols), v = float(r) / float(rows);
      vertex(a, top_left + right * u + down * v, normal, right, down, Vec2(u, v));
    }
  grid_indices(a, first, rows, cols);
}

// Rows of rings around the y axis, top row first: each row gives its height,
// ring radius, normal slope data and v. Columns run with the angle phi, which
// moves right when seen from outside.
struct Row {
  float y;
  float radius;
  float normal_y;       // y of the unnormalised normal
  float normal_radial;  // radial part of the unnormalised normal
  float v;
};

void revolve(SurfaceArrays& a, const std::vector<Row>& rows, int radial) {
  const std::uint32_t first = static_cast<std::uint32_t>(a.positions.size());
  const int last = static_cast<int>(rows.size()) - 1;
  for (int j = 0; j <= last; ++j) {
    const Row& row = rows[j];
    // Down the meridian, from the neighbouring rows (at a pole that is outward).
    const Row& above = rows[std::max(0, j - 1)];
    const Row& below = rows[std::min(last, j + 1)];
    for (int i = 0; i <= radial; ++i) {
      float u = float(i) / float(radial);
      float phi = u * kTauF;
      Vec3 dir(std::sin(phi), 0.0f, std::cos(phi));
      Vec3 tangent(std::cos(phi), 0.0f, -std::sin(phi));
      Vec3 n = dir * row.normal_radial + Vec3(0, row.normal_y, 0);
      Vec3 down = dir * (below.radius - above.radius) + Vec3(0, below.y - above.y, 0);
      vertex(a, dir * row.radius + Vec3(0, row.y, 0), n, tangent, down, Vec2(u, row.v));
    }
  }
  grid_indices(a, first, static_cast<int>(rows.size()) - 1, radial);
}

// A disc cap at height y; `up` says whether it faces +y.
void cap(SurfaceArrays& a, float y, float radius, int radial, bool up) {
  const std::uint32_t center = static_cast<std::uint32_t>(a.positions.size());
  const Vec3 n(0, up ? 1.0f : -1.0f, 0);
  // Seen from above +x is right and +z down; from below +x right and -z down.
  const Vec3 down_dir(0, 0, up ? 1.0f : -1.0f);
  vertex(a, Vec3(0, y, 0), n, Vec3(1, 0, 0), down_dir, Vec2(0.5f, 0.5f));
  for (int i = 0; i < radial; ++i) {
    float phi = float(i) / float(radial) * kTauF;
    Vec3 dir(std::sin(phi), 0.0f, std::cos(phi));
    Vec2 uv(0.5f + 0.5f * dir.x, 0.5f + 0.5f * dir.z * down_dir.z);
    vertex(a, dir * radius + Vec3(0, y, 0), n, Vec3(1, 0, 0), down_dir, uv);
  }
  for (int i = 0; i < radial; ++i) {
    std::uint32_t p = center + 1 + static_cast<std::uint32_t>(i);
    std::uint32_t q = center + 1 + static_cast<std::uint32_t>((i + 1) % radial);
    // Growing phi turns counter-clockwise seen from above, clockwise from below.
    if (up) a.indices.insert(a.indices.end(), {center, q, p});
    else a.indices.insert(a.indices.end(), {center, p, q});
  }
}

std::shared_ptr<Mesh> one_surface(SurfaceArrays arrays, std::shared_ptr<Material> material) {
  auto mesh = std::make_shared<Mesh>();
  // The builders' arrays are valid by construction.
  mesh->add_surface(PrimitiveType::Triangles, std::move(arrays), std::move(material));
  return mesh;
}

}  // namespace

SurfaceArrays box_arrays(const BoxShape& s) {
  SurfaceArrays a;
  const Vec3 h = s.size * 0.5f;
  const int sw = std::max(0, s.subdivide_width), sh = std::max(0, s.subdivide_height),
            sd = std::max(0, s.subdivide_depth);
  const Vec3 X(s.size.x, 0, 0), Y(0, s.size.y, 0), Z(0, 0, s.size.z);
  flat_face(a, Vec3(-h.x, h.y, h.z), X, -Y, Vec3(0, 0, 1), sw, sh);    // front (+z)
  flat_face(a, Vec3(h.x, h.y, -h.z), -X, -Y, Vec3(0, 0, -1), sw, sh);  // back (-z)
  flat_face(a, Vec3(h.x, h.y, h.z), -Z, -Y, Vec3(1, 0, 0), sd, sh);    // right (+x)
  flat_face(a, Vec3(-h.x, h.y, -h.z), Z, -Y, Vec3(-1, 0, 0), sd, sh);  // left (-x)
  flat_face(a, Vec3(-h.x, h.y, -h.z), X, Z, Vec3(0, 1, 0), sw, sd);    // top (+y)
  flat_face(a, Vec3(-h.x, -h.y, h.z), X, -Z, Vec3(0, -1, 0), sw, sd);  // bottom (-y)
  return a;
}

SurfaceArrays quad_arrays(const QuadShape& s) {
  SurfaceArrays a;
  const Vec2 h = s.size * 0.5f;
  flat_face(a, s.center_offset + Vec3(-h.x, h.y, 0), Vec3(s.size.x, 0, 0), Vec3(0, -s.size.y, 0), Vec3(0, 0, 1), 0,
            0);
  return a;
}

SurfaceArrays plane_arrays(const PlaneShape& s) {
  SurfaceArrays a;
  const Vec2 h = s.size * 0.5f;
  flat_face(a, s.center_offset + Vec3(-h.x, 0, -h.y), Vec3(s.size.x, 0, 0), Vec3(0, 0, s.size.y), Vec3(0, 1, 0),
            std::max(0, s.subdivide_width), std::max(0, s.subdivide_depth));
  return a;
}

SurfaceArrays sphere_arrays(const SphereShape& s) {
  SurfaceArrays a;
  const int radial = std::max(3, s.radial_segments), rings = std::max(1, s.rings);
  const float hy = s.height * 0.5f, r = s.radius;
  std::vector<Row> rows;
  for (int j = 0; j <= rings + 1; ++j) {
    float v = float(j) / float(rings + 1);
    float theta = v * kPiF;
    float ring = std::sin(theta) * r, y = std::cos(theta) * hy;
    if (j == 0 || j == rings + 1) ring = 0.0f;  // exact poles
    // The gradient of the ellipsoid (x/r)^2 + (y/hy)^2 + (z/r)^2 = 1.
    float ny = hy > 0 ? y / (hy * hy) : 0.0f;
    float nr = r > 0 ? ring / (r * r) : 0.0f;
    if (j == 0) ny = 1.0f, nr = 0.0f;
    if (j == rings + 1) ny = -1.0f, nr = 0.0f;
    rows.push_back({y, ring, ny, nr, v});
  }
  revolve(a, rows, radial);
  return a;
}

namespace {

// Every `step`-th of 0..last, and last itself.
std::vector<int> every(int step, int last) {
  std::vector<int> out;
  for (int i = 0; i < last; i += step) out.push_back(i);
  out.push_back(last);
  return out;
}

int widest_gap(const std::vector<int>& at) {
  int gap = 0;
  for (std::size_t i = 1; i < at.size(); ++i) gap = std::max(gap, at[i] - at[i - 1]);
  return gap;
}

}  // namespace

std::vector<SurfaceLod> sphere_lods(const SphereShape& s) {
  const int radial = std::max(3, s.radial_segments), bands = std::max(1, s.rings) + 1;
  const std::uint32_t stride = std::uint32_t(radial + 1);
  std::vector<SurfaceLod> lods;
  // Every column and every other row first: a ball a little too near for a
  // quarter of its facets can still do with half of them.
  for (const auto& [col_step, row_step] : {std::pair{1, 2}, std::pair{2, 2}, std::pair{3, 3}}) {
    const std::vector<int> cols = every(col_step, radial), rows = every(row_step, bands);
    if (cols.size() < 7 || rows.size() < 4) break;
    SurfaceArrays grid;
    for (std::size_t r = 0; r + 1 < rows.size(); ++r)
      for (std::size_t c = 0; c + 1 < cols.size(); ++c) {
        const std::uint32_t top = std::uint32_t(rows[r]) * stride, bottom = std::uint32_t(rows[r + 1]) * stride;
        quad_indices(grid, top + std::uint32_t(cols[c]), top + std::uint32_t(cols[c + 1]), bottom + std::uint32_t(cols[c]),
                     bottom + std::uint32_t(cols[c + 1]));
      }
    // A facet's middle comes inside by the sagittas of its two spans.
    const float half_phi = float(widest_gap(cols)) * kPiF / float(radial);
    const float half_theta = float(widest_gap(rows)) * kPiF / float(2 * bands);
    SurfaceLod lod;
    lod.threshold = s.radius * ((1.0f - std::cos(half_phi)) + (1.0f - std::cos(half_theta)));
    lod.indices = std::move(grid.indices);
    lods.push_back(std::move(lod));
  }
  return lods;
}

SurfaceArrays cylinder_arrays(const CylinderShape& s) {
  SurfaceArrays a;
  const int radial = std::max(3, s.radial_segments), rings = std::max(0, s.rings);
  const float hy = s.height * 0.5f;
  // The side leans inward toward the narrower end, so its normal tilts that way.
  const float slope = s.height > 0 ? (s.bottom_radius - s.top_radius) / s.height : 0.0f;
  std::vector<Row> rows;
  for (int j = 0; j <= rings + 1; ++j) {
    float v = float(j) / float(rings + 1);
    rows.push_back({hy - v * s.height, s.top_radius + (s.bottom_radius - s.top_radius) * v, slope, 1.0f, v});
  }
  revolve(a, rows, radial);
  if (s.cap_top && s.top_radius > 0.0f) cap(a, hy, s.top_radius, radial, true);
  if (s.cap_bottom && s.bottom_radius > 0.0f) cap(a, -hy, s.bottom_radius, radial, false);
  return a;
}

SurfaceArrays capsule_arrays(const CapsuleShape& s) {
  SurfaceArrays a;
  const int radial = std::max(3, s.radial_segments), rings = std::max(0, s.rings);
  const float r = s.radius, height = std::max(s.height, 2.0f * s.radius);
  const float mid = height * 0.5f - r;  // height of each half sphere's centre
  std::vector<Row> rows;
  auto add = [&](float theta, float center_y) {
    float y = center_y + std::cos(theta) * r;
    float ring = std::sin(theta) * r;
    rows.push_back({y, ring, std::cos(theta), std::sin(theta), height > 0 ? (height * 0.5f - y) / height : 0.0f});
  };
  for (int k = 0; k <= rings + 1; ++k) add(float(k) / float(rings + 1) * kPiF * 0.5f, mid);
  for (int k = 0; k <= rings + 1; ++k) add(kPiF * 0.5f + float(k) / float(rings + 1) * kPiF * 0.5f, -mid);
  rows.front().radius = 0.0f;
  rows.back().radius = 0.0f;
  revolve(a, rows, radial);
  return a;
}

SurfaceArrays torus_arrays(const TorusShape& s) {
  SurfaceArrays a;
  const int rings = std::max(3, s.rings), segs = std::max(3, s.ring_segments);
  const float big = (s.inner_radius + s.outer_radius) * 0.5f;
  const float tube = std::abs(s.outer_radius - s.inner_radius) * 0.5f;
  // Row r runs round the tube from the top of the outer equator downward
  // (psi falls), so that on the outer side rows go down and columns go right.
  for (int r = 0; r <= segs; ++r) {
    float v = float(r) / float(segs);
    float psi = (1.0f - v) * kTauF;
    for (int c = 0; c <= rings; ++c) {
      float u = float(c) / float(rings);
      float phi = u * kTauF;
      Vec3 dir(std::sin(phi), 0.0f, std::cos(phi));
      Vec3 n = dir * std::cos(psi) + Vec3(0, std::sin(psi), 0);
      Vec3 down = dir * std::sin(psi) - Vec3(0, std::cos(psi), 0);
      vertex(a, dir * big + n * tube, n, Vec3(std::cos(phi), 0.0f, -std::sin(phi)), down, Vec2(u, v));
    }
  }
  grid_indices(a, 0, segs, rings);
  return a;
}

namespace {
std::shared_ptr<Mesh> tagged(std::shared_ptr<Mesh> mesh, const char* kind) {
  if (mesh) mesh->set_primitive(kind);
  return mesh;
}
}  // namespace

std::shared_ptr<Mesh> box(const BoxShape& s, std::shared_ptr<Material> m) {
  return tagged(one_surface(box_arrays(s), m), "box");
}
std::shared_ptr<Mesh> quad(const QuadShape& s, std::shared_ptr<Material> m) {
  return tagged(one_surface(quad_arrays(s), m), "quad");
}
std::shared_ptr<Mesh> plane(const PlaneShape& s, std::shared_ptr<Material> m) {
  return tagged(one_surface(plane_arrays(s), m), "plane");
}
std::shared_ptr<Mesh> sphere(const SphereShape& s, std::shared_ptr<Material> m) {
  return tagged(one_surface(sphere_arrays(s), m), "sphere");
}
std::shared_ptr<Mesh> cylinder(const CylinderShape& s, std::shared_ptr<Material> m) {
  return tagged(one_surface(cylinder_arrays(s), m), "cylinder");
}
std::shared_ptr<Mesh> capsule(const CapsuleShape& s, std::shared_ptr<Material> m) {
  return tagged(one_surface(capsule_arrays(s), m), "capsule");
}
std::shared_ptr<Mesh> torus(const TorusShape& s, std::shared_ptr<Material> m) {
  return tagged(one_surface(torus_arrays(s), m), "torus");
}

}  // namespace orv::primitives
