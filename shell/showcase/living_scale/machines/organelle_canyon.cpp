/*
 * Builds indexed triangle surfaces from simple shapes: lattices, lobed ovals and tubes. A shape
 * notes the running vertex count as its base, emits its vertices, then appends indices relative to
 * that base, so several shapes can share one builder. Vertices go through a virtual method, which
 * lets the membrane variant add its extra channels to shapes it inherits. Normals are made last,
 * once the triangles are known, just before the mesh is committed.
 */
#include "shell/showcase/living_scale/machines/organelle_canyon.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/math/quat.h"
#include "engine/math/scalar_float.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

const Vec3 kUp(0.0f, 1.0f, 0.0f);
const Vec3 kRight(1.0f, 0.0f, 0.0f);

// The icosahedron's faces in the order callers draw per-face numbers in.
constexpr std::array<std::array<int, 3>, 20> kFaces{{{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                                     {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                                     {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                                     {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}}};

// Turns `v` with the smallest rotation that takes `from` onto `to`; a half
// turn about y when they are opposite.
Vec3 carried(const Vec3& v, const Vec3& from, const Vec3& to) {
  // Opposite vectors have no unique shortest arc, since their cross product vanishes, so they are
  // caught before the quaternion is formed.
  if (glm::dot(from, to) < -0.999999f) return Basis::from_axis_angle(kUp, kTauF / 2) * v;
  return Quat::shortest_arc(from, to).xform(v);
}

}  // namespace

FrameMath::Icosphere FrameMath::_icosphere(int subdiv) {
  const float phi = (1.0f + std::sqrt(5.0f)) / 2.0f;
  Icosphere out;
  for (const Vec3& d :
       {Vec3(-1, phi, 0), Vec3(1, phi, 0), Vec3(-1, -phi, 0), Vec3(1, -phi, 0), Vec3(0, -1, phi), Vec3(0, 1, phi),
        Vec3(0, -1, -phi), Vec3(0, 1, -phi), Vec3(phi, 0, -1), Vec3(phi, 0, 1), Vec3(-phi, 0, -1), Vec3(-phi, 0, 1)})
    out.directions.push_back(glm::normalize(d));
  for (const auto& face : kFaces) out.triangles.insert(out.triangles.end(), face.begin(), face.end());
  for (int level = 0; level < subdiv; ++level) {
    // One map per level is enough: once split, an edge is absent from the next triangle list.
    // Sharing midpoints keeps the surface welded: level 1 adds 30 to the 12 directions, giving 42,
    // where unshared ones would add 60.
    EdgeMap edges;
    std::vector<int> next;
    next.reserve(out.triangles.size() * 4);
    for (std::size_t f = 0; f < out.triangles.size(); f += 3) {
      const int a = out.triangles[f], b = out.triangles[f + 1], c = out.triangles[f + 2];
      const int ab = _midpoint(a, b, out.directions, edges);
      const int bc = _midpoint(b, c, out.directions, edges);
      const int ca = _midpoint(c, a, out.directions, edges);
      // Three corner triangles, then the middle one, all wound like their parent. Face f becomes
      // faces 4f to 4f + 3, so a child's number divided by four gives its parent.
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    out.triangles = std::move(next);
  }
  return out;
}

int FrameMath::_midpoint(int a, int b, std::vector<Vec3>& directions, EdgeMap& edges) {
  // Neighbouring faces walk their shared edge in opposite directions; sorting the ends gives both
  // the same key.
  const std::pair<int, int> key(std::min(a, b), std::max(a, b));
  if (const auto it = edges.find(key); it != edges.end()) return it->second;
  directions.push_back(glm::normalize(directions[a] + directions[b]));
  const int index = static_cast<int>(directions.size()) - 1;
  edges.emplace(key, index);
  return index;
}

Basis FrameMath::along(const Vec3& axis) {
  const Vec3 y = glm::dot(axis, axis) <= 1e-12f ? kUp : glm::normalize(axis);
  // Within about 26 degrees of vertical the cross product with up grows short and unstable, so
  // right stands in as the reference.
  const Vec3 reference = std::abs(glm::dot(y, kUp)) > 0.9f ? kRight : kUp;
  const Vec3 x = glm::normalize(glm::cross(y, reference));
  return Basis(x, y, glm::cross(x, y));
}

void Sculpt::vertex(const Vec3& p, const Vec2& uv, const Color& tint) {
  st.set_uv(uv);
  st.set_color(tint.srgb_to_linear());
  st.add_vertex(p);
  ++count;
}

void Sculpt::quad(int a, int b, int c, int d) {
  // Corners come in strip order, not around the outline: b and c are the shared diagonal, and d
  // lies opposite a.
  for (int i : {a, b, c, c, b, d}) st.add_index(static_cast<std::uint32_t>(i));
}

void Sculpt::grid(int cols, int rows, const std::function<Vec3(float, float)>& sample, const Color& tint) {
  const int first = count;
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= cols; ++i) {
      // Both cols and rows must be at least 1, or this becomes 0 / 0.
      const float u = static_cast<float>(i) / static_cast<float>(cols);
      const float v = static_cast<float>(j) / static_cast<float>(rows);
      vertex(sample(u, v), Vec2(u, v), tint);
    }
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const int k = first + j * (cols + 1) + i;
      // A row holds cols + 1 vertices. With cols = 2 and first = 0, cell i = 0, j = 1 is quad(3,
      // 4, 6, 7).
      quad(k, k + 1, k + cols + 1, k + cols + 2);
    }
}

void Sculpt::oval(const Vec3& p, const Vec3& size, int level, const Color& tint, float cut, bool lobed) {
  const int first = count;
  const FrameMath::Icosphere ico = FrameMath::_icosphere(level);
  const Color gold = pigment(0xffd78d);
  for (const Vec3& n : ico.directions) {
    // With cut = 0.1, a direction midway between x and y gets 1.05 and the z poles get 0.93.
    float relief = 1.0f + cut * (n.x * n.y - 0.7f * n.z * n.z);
    Color shade = tint;
    if (lobed) {
      const float ridges = std::sin(7 * n.x + 2.2f * std::sin(5 * n.z)) * std::cos(8 * n.y - 2.4f * n.z);
      relief += 0.14f * ridges + 0.08f * std::cos(13 * n.z + 5 * n.x);
      // Crests blend up to 13% toward gold and troughs darken by up to 19%; at any vertex one of
      // the two terms is zero.
      shade = tint.lerp(gold, 0.13f * std::max(0.0f, ridges)).darkened(0.19f * std::max(0.0f, -ridges));
    }
    vertex(p + size * n * relief, Vec2(0.0f), shade);
  }
  // The icosphere winds counter-clockwise from outside; front faces run clockwise.
  for (std::size_t f = 0; f < ico.triangles.size(); f += 3)
    for (int i : {ico.triangles[f], ico.triangles[f + 2], ico.triangles[f + 1]})
      st.add_index(static_cast<std::uint32_t>(first + i));
}

void Sculpt::tube(const std::vector<Vec3>& path, float radius, int sides, const Color& tint, bool flip,
                  const Vec2& uv_start, const Vec2& uv_end) {
  const int n = static_cast<int>(path.size());
  const int first = count;
  Vec3 previous_axis = kUp, side = kRight;
  // Kept at 1 or more so that a one-point path does not divide zero by zero.
  const float denominator = static_cast<float>(std::max(1, n - 1));
  for (int i = 0; i < n; ++i) {
    // The direction spans both neighbours; clamping the indices makes it one-sided at the two
    // ends.
    const Vec3 axis = normalized(path[std::min(i + 1, n - 1)] - path[std::max(i - 1, 0)]);
    // Only the first ring picks a frame freely. Later rings turn the previous side by the bend
    // between axes, because a fresh along() could jump where its reference switches and twist the
    // wall.
    side = i == 0 ? FrameMath::along(axis)[0] : carried(side, previous_axis, axis);
    previous_axis = axis;
    const Vec3 across = glm::cross(axis, side);
    const Vec2 uv = uv_start + (uv_end - uv_start) * (static_cast<float>(i) / denominator);
    for (int j = 0; j < sides; ++j) {
      const float a = kTauF * static_cast<float>(j) / static_cast<float>(sides);
      vertex(path[i] + radius * (side * std::cos(a) + across * std::sin(a)), uv, tint);
    }
    if (i + 1 >= n) continue;
    for (int j = 0; j < sides; ++j) {
      // The modulo closes the ring without a duplicate seam vertex: with 6 sides, j = 5 joins back
      // to 0.
      const int k = first + i * sides + j, l = first + i * sides + (j + 1) % sides;
      if (flip)
        quad(k, l, k + sides, l + sides);
      else
        quad(k, k + sides, l, l + sides);
    }
  }
}

std::shared_ptr<Mesh> Sculpt::mesh() { return mesh_of(st); }

std::shared_ptr<Mesh> Sculpt::mesh_of(MeshBuilder& st) {
  // Without indices a surface would draw its vertices in order: a lone
  // ring (a one-point tube) must draw nothing, not two stray triangles.
  if (st.indices().empty()) return std::make_shared<Mesh>();
  if (st.generate_normals(MeshBuilder::NormalMode::SmoothEqual) != Error::Ok) return nullptr;
  return st.commit();
}

// The channel is declared before any vertex exists, with the four floats that membrane() writes:
// normal and mask.
ERSurface::ERSurface() { st.set_custom_components(0, 4); }

void ERSurface::membrane(const Vec3& p, const Vec2& uv, const Color& tint, const Vec3& normal, float mask,
                         const Vec2& rim) {
  st.set_custom(0, Vec4(normal, mask), 4);
  st.set_uv2(rim);
  // The qualified call matters: a plain vertex() would reach the override below, which calls
  // membrane() again without end.
  Sculpt::vertex(p, uv, tint);
}

void ERSurface::vertex(const Vec3& p, const Vec2& uv, const Color& tint) {
  // Inherited shapes such as grid and tube arrive here, so their vertices fill the custom channel
  // and uv2 as well.
  membrane(p, uv, tint, Vec3(0.0f), 0.0f, Vec2(0.0f, 1.0f));
}

void ERSurface::tri(int a, int b, int c, bool flip) {
  for (int i : {a, flip ? c : b, flip ? b : c}) st.add_index(static_cast<std::uint32_t>(i));
}

}  // namespace orv::shell
