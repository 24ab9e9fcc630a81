// The emblem's geometry: the cradle's outline artwork, its bevelled slab and
// the instanced star field.
#include <algorithm>
#include <cmath>

#include "engine/math/polygon.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "shell/ui/riser.h"

namespace orv::shell {

namespace {

// ---- The artwork, in its own units: y down, the band centred on (120, 120).
// A thick band open at the top with rounded ends, and a short slanted
// stroke leaving its outer edge at the lower left.
constexpr float kCentre = 120.0f;
constexpr float kOuter = 100.0f;
constexpr float kInner = 66.0f;
constexpr float kMiddle = (kOuter + kInner) * 0.5f;
constexpr float kHalfWidth = (kOuter - kInner) * 0.5f;
constexpr float kRightEnd = 60.0f;  // degrees, counter-clockwise from +x with y up
constexpr float kLeftEnd = 120.0f;
constexpr float kStrokeFrom = 208.0f;  // where the stroke leaves the outer edge
constexpr float kStrokeTo = 232.0f;    // and where it comes back

float radians(float degrees) { return degrees * kPiF / 180.0f; }

// A point drawn with y up around the band's centre, stored with y down.
Vec2 art(Vec2 up) { return Vec2(kCentre + up.x, kCentre - up.y); }
Vec2 polar(float radius, float degrees) {
  return Vec2(radius * std::cos(radians(degrees)), radius * std::sin(radians(degrees)));
}
Vec2 cubic(Vec2 a, Vec2 b, Vec2 c, Vec2 d, float t) {
  const float u = 1.0f - t;
  return a * (u * u * u) + b * (3.0f * u * u * t) + c * (3.0f * u * t * t) + d * (t * t * t);
}

// Builds the outline piece by piece; each piece starts at the last point
// and adds its end point but not its start.
class Pen {
 public:
  explicit Pen(Vec2 start) : points_{art(start)}, at_(start) {}
  void arc(Vec2 centre, float radius, float from_deg, float to_deg, int segments) {
    for (int s = 1; s <= segments; ++s) {
      const float a = from_deg + (to_deg - from_deg) * float(s) / float(segments);
      add(centre + polar(radius, a));
    }
  }
  void line(Vec2 to) { add(to); }
  void curve(Vec2 c1, Vec2 c2, Vec2 to, int segments) {
    const Vec2 from = at_;
    for (int s = 1; s <= segments; ++s) add(cubic(from, c1, c2, to, float(s) / float(segments)));
  }
  Vec2 at() const { return at_; }
  std::vector<Vec2> take() { return std::move(points_); }

 private:
  void add(Vec2 p) {
    points_.push_back(art(p));
    at_ = p;
  }
  std::vector<Vec2> points_;
  Vec2 at_;
};

// The stroke: down and out to a rounded foot, and back to the outer edge.
void draw_stroke(Pen& pen) {
  const Vec2 down = normalized(Vec2(-0.45f, -0.893f));
  const Vec2 across(-down.y, down.x);  // toward the stroke's far edge
  const Vec2 start = pen.at();
  const Vec2 tangent_in = polar(1.0f, kStrokeFrom + 90.0f);
  const Vec2 edge_top = start + Vec2(-4.7f, -11.1f);
  pen.curve(start + tangent_in * 4.0f, edge_top - down * 4.0f, edge_top, 4);
  const Vec2 edge_bottom = edge_top + down * 34.0f;
  pen.line(edge_bottom);
  const Vec2 far_bottom = edge_bottom + across * 22.0f;
  const Vec2 toe = (edge_bottom + far_bottom) * 0.5f + down * 11.0f;
  pen.curve(edge_bottom + down * 6.0f, toe - across * 6.0f, toe, 5);
  pen.curve(toe + across * 6.0f, far_bottom + down * 6.0f, far_bottom, 4);
  const Vec2 far_top = far_bottom - down * 30.0f;
  pen.line(far_top);
  const Vec2 rejoin = polar(kOuter, kStrokeTo);
  const Vec2 tangent_out = polar(1.0f, kStrokeTo + 90.0f);
  pen.curve(far_top - down * 4.0f, rejoin - tangent_out * 5.0f, rejoin, 4);
}

std::vector<Vec2> artwork() {
  Pen pen(polar(kInner, kRightEnd));
  pen.arc(Vec2(0.0f), kInner, kRightEnd, kLeftEnd - 360.0f, 36);
  pen.arc(polar(kMiddle, kLeftEnd), kHalfWidth, kLeftEnd - 180.0f, kLeftEnd, 11);
  pen.arc(Vec2(0.0f), kOuter, kLeftEnd, kStrokeFrom, 10);
  draw_stroke(pen);
  pen.arc(Vec2(0.0f), kOuter, kStrokeTo, kRightEnd + 360.0f, 23);
  pen.arc(polar(kMiddle, kRightEnd), kHalfWidth, kRightEnd, kRightEnd + 180.0f, 11);
  std::vector<Vec2> points = pen.take();
  points.pop_back();  // the cap ends where the outline began
  return points;
}

// Outward normal of the edge a -> b of a counter-clockwise polygon.
Vec2 edge_normal(Vec2 a, Vec2 b) {
  const Vec2 d = normalized(b - a);
  return Vec2(d.y, -d.x);
}

}  // namespace

std::vector<Vec2> Riser::cradle_outline() {
  std::vector<Vec2> points = artwork();
  // Centred on the band, y up, in metres, counter-clockwise.
  const float metres_per_unit = OUTER_DIAMETER / (2.0f * kOuter);
  for (Vec2& p : points) p = Vec2(p.x - kCentre, kCentre - p.y) * metres_per_unit;
  if (polygon_signed_area2(points) < 0.0f) std::reverse(points.begin(), points.end());
  return points;
}

std::shared_ptr<Mesh> Riser::cradle_mesh(const std::vector<Vec2>& outline) {
  const std::size_t n = outline.size();
  if (n < 3) return nullptr;
  std::vector<Vec2> inset(n), bisector(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 prev = outline[(i + n - 1) % n], here = outline[i], next = outline[(i + 1) % n];
    const Vec2 in = edge_normal(prev, here), out = edge_normal(here, next);
    bisector[i] = normalized(in + out);
    // Moved back along the bisector so each inset edge stays parallel to its
    // outline edge at the bevel's distance.
    const float along = std::max(glm::dot(bisector[i], out), 0.2f);
    inset[i] = here - bisector[i] * (BEVEL / along);
  }
  SurfaceArrays a;
  auto ring = [&](const std::vector<Vec2>& pts, float z, bool flat) {
    for (std::size_t i = 0; i < n; ++i) {
      a.positions.emplace_back(pts[i].x, pts[i].y, z);
      a.normals.push_back(flat ? Vec3(0.0f, 0.0f, z > 0.0f ? 1.0f : -1.0f) : Vec3(bisector[i], 0.0f));
    }
  };
  ring(inset, -0.012f, true);
  ring(outline, -0.0085f, false);
  ring(outline, 0.0085f, false);
  ring(inset, 0.012f, true);
  const auto N = std::uint32_t(n);
  const std::vector<int> faces = triangulate_polygon(inset);
  for (std::size_t t = 0; t + 2 < faces.size(); t += 3) {
    const auto i0 = std::uint32_t(faces[t]), i1 = std::uint32_t(faces[t + 1]), i2 = std::uint32_t(faces[t + 2]);
    a.indices.insert(a.indices.end(), {i0, i1, i2});                          // the back, seen from behind
    a.indices.insert(a.indices.end(), {3 * N + i2, 3 * N + i1, 3 * N + i0});  // the front
  }
  // Bands from the front ring down to the back: upper ring first.
  for (std::uint32_t r = 3; r >= 1; --r) {
    const std::uint32_t up = r * N, low = (r - 1) * N;
    for (std::uint32_t i = 0; i < N; ++i) {
      const std::uint32_t j = (i + 1) % N;
      a.indices.insert(a.indices.end(), {up + i, up + j, low + i, up + j, low + j, low + i});
    }
  }
  auto mesh = std::make_shared<Mesh>();
  if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)) != Error::Ok) return nullptr;
  return mesh;
}

std::shared_ptr<MultiMesh> Riser::star_field() {
  auto field = std::make_shared<MultiMesh>();
  field->set_mesh(primitives::quad({.size = Vec2(STAR_SIZE)}));
  field->set_use_custom_data(true);
  field->set_instance_count(STAR_COUNT);
  const float golden = kPiF * (3.0f - std::sqrt(5.0f));
  for (int i = 0; i < STAR_COUNT; ++i) {
    // The golden-angle spiral spreads the stars evenly over the sphere.
    const float y = 1.0f - 2.0f * (float(i) + 0.5f) / float(STAR_COUNT);
    const float ring = std::sqrt(std::max(0.0f, 1.0f - y * y));
    const float angle = float(i) * golden;
    const Vec3 p(ring * std::cos(angle), y, ring * std::sin(angle));
    const double seed = double(i) * 0.618034;
    field->set_instance_custom_data(i, Vec4(p * 0.5f + Vec3(0.5f), float(seed - std::floor(seed))));
  }
  // The motion happens in the shader: a fixed box for culling.
  field->set_custom_aabb(Aabb(Vec3(-0.25f, -0.85f, -0.85f), Vec3(0.5f, 1.1f, 1.7f)));
  return field;
}

}  // namespace orv::shell
