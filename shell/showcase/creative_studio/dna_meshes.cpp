/*
 * Turns curves and polygons into triangle meshes. A path is sampled from cubic curves into points,
 * an arc table gives each point a frame that twists as little as possible, and the sweep sets an
 * eight-sided ring on each frame and joins the rings into a tube. Everything is appended to a
 * growing surface whose indices count from its current vertex total, so several shapes can share
 * one surface before it is baked.
 */
#include "shell/showcase/creative_studio/dna_meshes.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"

namespace orv::shell {
namespace {

float squared(const Vec3& v) { return glm::dot(v, v); }

// The four weights sum to 1: at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8. The curve starts at p and
// ends at q; a and b only pull on it.
Vec3 bezier(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& q, float t) {
  const float s = 1.0f - t;
  return s * s * s * p + 3.0f * s * s * t * a + 3.0f * s * t * t * b + t * t * t * q;
}

}  // namespace

// ---- Surface ---------------------------------------------------------------

void DNA::Surface::vertex(const Vec3& point, const Vec3& normal, const Vec2& texcoord, const Color& color,
                          float weight) {
  // The five arrays grow in step because one index addresses them all; a push to only one would
  // shift that attribute for later vertices.
  vertices.push_back(point);
  normals.push_back(normal);
  uv.push_back(texcoord);
  uv2.emplace_back(weight, 0.0f);
  colors.push_back(color);
}

// The corners must go round the rim in order, since both triangles share the diagonal from a to c.
void DNA::Surface::quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, bool reverse) {
  if (reverse)
    indices.insert(indices.end(), {a, c, b, a, d, c});
  else
    indices.insert(indices.end(), {a, b, c, a, c, d});
}

void DNA::Surface::append_mesh(const SurfaceArrays& source, const Transform3D& pose, const Color& tint) {
  // Read before the vertices are added: with 10 already present, source index 2 becomes 12.
  const std::uint32_t base = next_index();
  // The inverse transpose keeps normals perpendicular to the surface when the pose scales
  // unevenly; normalizing then restores their length.
  const Basis normal_map = pose.basis.inverse().transposed();
  const bool has_uv = source.uvs.size() == source.positions.size();
  const bool has_normals = source.normals.size() == source.positions.size();
  for (std::size_t i = 0; i < source.positions.size(); ++i) {
    const Vec3 n = has_normals ? glm::normalize(normal_map * source.normals[i]) : Vec3(0.0f);
    vertex(pose * source.positions[i], n, has_uv ? source.uvs[i] : Vec2(0.0f), tint);
  }
  for (std::uint32_t index : source.indices) indices.push_back(index + base);
}

void DNA::Surface::facet(const std::vector<Vec3>& points, const Vec3& outward, const Color& tint, float seam) {
  if (points.size() < 3) return;
  // The first three points set the plane, so they must not lie on one line. The order of the
  // product matches the facing rule for triangles, so a negative dot with outward means the
  // winding has to be swapped too.
  Vec3 normal = glm::normalize(glm::cross(points[2] - points[0], points[1] - points[0]));
  const bool reversed = glm::dot(normal, outward) < 0.0f;
  if (reversed) normal = -normal;
  const std::uint32_t first = next_index();
  for (const Vec3& p : points) vertex(p, normal, Vec2(seam, 0.0f), tint);
  // A fan round the first point: five points give (0, 1, 2), (0, 2, 3) and (0, 3, 4).
  for (std::uint32_t i = 1; i + 1 < points.size(); ++i) {
    if (reversed)
      indices.insert(indices.end(), {first, first + i + 1, first + i});
    else
      indices.insert(indices.end(), {first, first + i, first + i + 1});
  }
}

// Copies the arrays, so the surface can keep growing and be baked again.
std::shared_ptr<Mesh> DNA::Surface::bake() const {
  auto mesh = std::make_shared<Mesh>();
  if (vertices.empty()) return mesh;
  SurfaceArrays arrays;
  arrays.positions = vertices;
  arrays.normals = normals;
  arrays.uvs = uv;
  arrays.uv2s = uv2;
  arrays.colors = colors;
  arrays.indices = indices;
  mesh->add_surface(PrimitiveType::Triangles, std::move(arrays));
  return mesh;
}

// ---- ArcTable --------------------------------------------------------------

DNA::ArcTable::ArcTable(const std::vector<Vec3>& input, const Vec3& first_normal) {
  // Repeated points would give a zero tangent and so no frame.
  std::vector<Vec3> points;
  // For input A, A, B, C the points become A, B, C and source becomes 0, 2, 3, so per-point data
  // such as widths still finds its entry.
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!points.empty() && input[i] == points.back()) continue;
    points.push_back(input[i]);
    source.push_back(static_cast<int>(i));
  }
  const int n = static_cast<int>(points.size());
  if (n < 2) {
    source.clear();
    return;
  }
  // Inner points take the direction between their two neighbours, the ends that of their single
  // segment.
  auto tangent_at = [&](int i) {
    return glm::normalize(points[std::min(i + 1, n - 1)] - points[std::max(i - 1, 0)]);
  };
  Vec3 tangent = tangent_at(0);
  Vec3 normal = first_normal;
  if (squared(normal) == 0.0f) {
    const Vec3 t = glm::abs(tangent);
    // On a tie the later axis wins: z before y before x.
    if (t.z <= t.y && t.z <= t.x)
      normal = Vec3(0, 0, 1);
    else if (t.y <= t.x)
      normal = Vec3(0, 1, 0);
    else
      normal = Vec3(1, 0, 0);
  }
  // Removes the part along the tangent, so a given first_normal must not be parallel to it. The
  // axis picked above is the one least aligned with the tangent, which keeps the remainder well
  // away from zero.
  normal = glm::normalize(normal - tangent * glm::dot(normal, tangent));
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      const Vec3 next = tangent_at(i);
      length += glm::length(points[i] - points[i - 1]);
      normal = FrameMath::transported_normal(normal, tangent, next);
      tangent = next;
    }
    frames.emplace_back(Basis(normal, glm::cross(tangent, normal), tangent), points[i]);
    distances.push_back(length);
  }
}

Transform3D DNA::ArcTable::sample(float distance) const {
  const int n = static_cast<int>(frames.size());
  if (n == 0) return Transform3D();
  if (n == 1) return frames[0];
  // With distances 0, 1, 3, asking for 2 finds hi = 2, lo = 1 and u = 0.5. Asking for 1 gives u =
  // 1 and returns the stored frame unblended. Clamping hi to at least 1 leaves a lower neighbour
  // even at distance 0.
  const int found = static_cast<int>(std::lower_bound(distances.begin(), distances.end(), distance) - distances.begin());
  const int hi = std::clamp(found, 1, n - 1);
  const int lo = hi - 1;
  const float u = std::clamp((distance - distances[lo]) / (distances[hi] - distances[lo]), 0.0f, 1.0f);
  if (u <= 0.0f) return frames[lo];
  if (u >= 1.0f) return frames[hi];
  const Transform3D& a = frames[lo];
  const Transform3D& b = frames[hi];
  return Transform3D(a.basis.slerp(b.basis, u), a.origin + (b.origin - a.origin) * u);
}

// ---- FrameMath -------------------------------------------------------------

Vec3 DNA::FrameMath::transported_normal(const Vec3& n, const Vec3& a, const Vec3& b) {
  const float c = std::clamp(glm::dot(a, b), -1.0f, 1.0f);
  Vec3 turned = n;
  // Rotates n about a x b without needing the angle: a = x, b = y, n = y gives -x. For nearly
  // opposite tangents 1 + c approaches zero, so n is kept unturned.
  if (c > -0.999999f) {
    const Vec3 k = glm::cross(a, b);
    turned = n + glm::cross(k, n) + glm::cross(k, glm::cross(k, n)) / (1.0f + c);
  }
  Vec3 rest = turned - b * glm::dot(turned, b);
  if (squared(rest) < 1e-12f) {
    // If nothing perpendicular is left, an axis not close to b takes over, so the normalize never
    // gets a zero vector.
    const Vec3 reference = std::abs(b.x) < 0.8f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    rest = reference - b * glm::dot(reference, b);
  }
  return glm::normalize(rest);
}

void DNA::FrameMath::_cubic(std::vector<Vec3>& points, const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& q) {
  const float longest = std::max({glm::length(p - a), glm::length(a - b), glm::length(b - q)});
  // The curve moves at most three times its longest leg per unit of t, so this count keeps samples
  // no more than PATH_STEP apart. A leg of 0.01 gives 7.5, rounded up to 8. The minimum of 1
  // avoids dividing by zero when all four points coincide.
  const int steps = std::max(1, static_cast<int>(std::ceil(3.0f * longest / PATH_STEP)));
  if (points.empty()) points.push_back(p);
  for (int i = 1; i <= steps; ++i) {
    const Vec3 point = bezier(p, a, b, q, static_cast<float>(i) / static_cast<float>(steps));
    if (squared(point - points.back()) <= 1e-14f) continue;
    points.push_back(point);
  }
}

void DNA::FrameMath::_sweep(Surface& out, const std::vector<Vec3>& points, const std::vector<Vec2>& widths,
                            const Color& tint, bool deform) {
  constexpr int kSides = 8;
  const ArcTable table(points);
  if (table.empty()) return;
  const std::uint32_t start = out.next_index();
  const int rows = static_cast<int>(table.frames.size());
  for (int r = 0; r < rows; ++r) {
    const Transform3D& frame = table.frames[r];
    const int source = table.source[r];
    // Widths are looked up by input index, not by row, so dropped repeats do not shift them; a
    // list that is too short repeats its last entry.
    const Vec2 w = source < static_cast<int>(widths.size()) ? widths[source] : (widths.empty() ? Vec2(0.0f) : widths.back());
    float weight = 0.0f;
    if (deform) {
      const float s = std::sin(static_cast<float>(kPi) * table.distances[r] / table.length);
      // 0 at both ends, 0.5 at a quarter of the length and 1 in the middle.
      weight = s * s;
    }
    for (int k = 0; k < kSides; ++k) {
      const float angle = 2.0f * static_cast<float>(kPi) * k / kSides;
      const float c = std::cos(angle), s = std::sin(angle);
      const Vec3 position = frame * Vec3(w.x * c, w.y * s, 0.0f);
      // An ellipse's normal leans toward its short axis, hence the division by the widths, which
      // must both be nonzero. Widths (2, 1) at 45 degrees give about (0.45, 0.89).
      const Vec3 normal = glm::normalize(frame.basis[0] * (c / w.x) + frame.basis[1] * (s / w.y));
      out.vertex(position, normal, Vec2(0.0f), tint, weight);
    }
  }
  for (int r = 0; r + 1 < rows; ++r)
    for (int k = 0; k < kSides; ++k) {
      const std::uint32_t a = start + kSides * r + k;
      // The modulo joins side 7 back to side 0, so the ring closes without extra vertices.
      const std::uint32_t b = start + kSides * r + (k + 1) % kSides;
      // Going along the path before going round the ring makes the triangles face outward.
      out.quad(a, a + kSides, b + kSides, b);
    }
}

}  // namespace orv::shell
