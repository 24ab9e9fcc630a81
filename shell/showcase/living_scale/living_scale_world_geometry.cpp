// The world's mesh builder.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "shell/showcase/living_scale/living_scale_world.h"

namespace orv::shell {

using Geometry = LivingScaleWorld::Geometry;

// Grows points, normals and colors together, so the three stay equal in length. The colour arrives
// as sRGB and is stored linear. The uv and gel channels are left to the caller.
void Geometry::vertex(const Vec3& p, const Vec3& n, const Color& colour) {
  points.push_back(p);
  normals.push_back(n);
  colors.push_back(colour.srgb_to_linear());
}

// Lays two triangles per cell over rows + 1 rings of segments + 1 vertices, the last column
// repeating the seam. With base 0 and 4 segments, cell i = 1, j = 2 has a = 7 and b = 12: inside
// gives 7, 8, 12 and 8, 13, 12, otherwise the winding is reversed.
void Geometry::grid(int base, int rows, int segments, bool inside) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < segments; ++j) {
      const auto a = static_cast<std::uint32_t>(base + i * (segments + 1) + j);
      const auto b = a + static_cast<std::uint32_t>(segments + 1);
      if (inside)
        indices.insert(indices.end(), {a, a + 1, b, a + 1, b + 1, b});
      else
        indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
}

// Call once per vertex, or the channels fall out of step with points. A missing weld vector counts
// as zero; amp rides in gel_cos.w and fork in bend_axis.w.
void Geometry::motion(const std::vector<Vec3>& weld, float amp, const Vec3& radial, float fork) {
  const Vec3 c = weld.size() > 0 ? weld[0] : Vec3(0.0f);
  const Vec3 s = weld.size() > 1 ? weld[1] : Vec3(0.0f);
  gel_cos.emplace_back(c, amp);
  gel_sin.emplace_back(s, 0.0f);
  bend_axis.emplace_back(radial, fork);
}

// Sweeps a ring of sides + 1 vertices along the path. The list of radii may be shorter than the
// path, its last value then repeating, but it needs at least one entry.
void Geometry::tube(const std::vector<Vec3>& path, const std::vector<float>& radii, const Color& color, int sides,
                    const Color& tip_color, bool ribbed, const std::vector<Vec3>& weld, float phase, float amp,
                    const Vec3& radial, float fork) {
  const int n = static_cast<int>(path.size());
  if (n < 2 || sides < 1) return;
  const int base = size();
  auto tangent = [&](int i) {
    const Vec3 d = path[std::min(i + 1, n - 1)] - path[std::max(i - 1, 0)];
    const float len = glm::length(d);
    return len > 1e-12f ? d / len : Vec3(0, 1, 0);
  };
  std::vector<float> arc(n, 0.0f);
  for (int i = 1; i < n; ++i) arc[i] = arc[i - 1] + glm::length(path[i] - path[i - 1]);
  const float total = std::max(arc.back(), 0.00001f);
  Basis frame = Journey::oriented_y(tangent(0), Vec3(0, 1, 0));
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      // Carry the frame by the shortest turn from its y axis to the new tangent.
      const Vec3 from = glm::normalize(frame[1]), to = tangent(i);
      const Vec3 axis = glm::cross(from, to);
      const float sine = glm::length(axis), cosine = glm::dot(from, to);
      // Parallel directions give a cross product too short to divide by, so the frame is carried
      // on unturned.
      if (sine > 1e-9f) {
        const Basis turn = Basis::from_axis_angle(axis / sine, std::atan2(sine, cosine));
        frame = turn * frame;
      }
    }
    Color c = color;
    if (tip_color.a > 0.0f) {
      const float t = static_cast<float>(i) / static_cast<float>(n - 1);
      c = Color(color.r + (tip_color.r - color.r) * t, color.g + (tip_color.g - color.g) * t,
                color.b + (tip_color.b - color.b) * t, color.a + (tip_color.a - color.a) * t);
    }
    for (int j = 0; j <= sides; ++j) {
      const float angle = 2.0f * kPiF * static_cast<float>(j) / static_cast<float>(sides);
      const Vec3 normal = glm::normalize(std::cos(angle) * frame[0] + std::sin(angle) * frame[2]);
      // The modulo gives the closing vertex the parity of the first. With 7 sides, j = 7 maps to 0
      // and stays a ridge; without it the seam would step inwards.
      const bool odd = ribbed && (j % sides) % 2 == 1;
      const float r = radii[std::min<std::size_t>(i, radii.size() - 1)] * (odd ? 0.82f : 1.0f);
      const Color shade = odd ? Color(c.r * 0.56f, c.g * 0.56f, c.b * 0.56f, c.a) : c;
      vertex(path[i] + normal * r, normal, shade);
      // Only a weld of two vectors fills uv and the gel channels here. Callers without one, such
      // as the barrel's tendrils, must add their own uv.
      if (weld.size() >= 2) {
        uv.emplace_back(phase, arc[i] / total);
        motion(weld, amp, radial, fork);
      }
    }
  }
  grid(base, n - 1, sides, true);
}

std::uint32_t Geometry::format_flags() const {
  std::uint32_t flags = 0;
  if (!gel_cos.empty()) flags |= CUSTOM0_RGBA_FLOAT;
  if (!gel_sin.empty()) flags |= CUSTOM1_RGBA_FLOAT;
  if (!bend_axis.empty()) flags |= CUSTOM2_RGBA_FLOAT;
  return flags;
}

SurfaceArrays Geometry::arrays() const {
  SurfaceArrays a;
  a.positions = points;
  a.normals = normals;
  a.colors = colors;
  a.indices = indices;
  a.uvs = uv;
  const std::vector<Vec4>* channels[3] = {&gel_cos, &gel_sin, &bend_axis};
  for (int c = 0; c < 3; ++c) {
    if (channels[c]->empty()) continue;
    a.custom[c].components = 4;
    a.custom[c].data.reserve(channels[c]->size() * 4);
    for (const Vec4& v : *channels[c]) a.custom[c].data.insert(a.custom[c].data.end(), {v.x, v.y, v.z, v.w});
  }
  return a;
}

std::shared_ptr<Mesh> Geometry::mesh() const {
  auto mesh = std::make_shared<Mesh>();
  SurfaceArrays a = arrays();
  // A channel the flags do not declare is not drawn.
  const std::uint32_t flags = format_flags();
  // Relies on the three channel flags being the lowest three bits, in channel order.
  for (int c = 0; c < 3; ++c)
    if (!(flags & (1u << c))) a.custom[c] = CustomChannel();
  if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)) != Error::Ok) {
    log::warn("living scale: a world mesh of %d points has disagreeing arrays", size());
    return nullptr;
  }
  return mesh;
}

}  // namespace orv::shell
