#include "shell/showcase/living_scale/machines/mito_atp_station.h"

#include <algorithm>
#include <cmath>

#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

constexpr float kTau = 6.28318530717958647692f;

}  // namespace

MitoAtp::LoftMesh::LoftMesh() {
  st_.set_custom_components(0, 4);
  st_.set_custom_components(1, 3);
}

void MitoAtp::LoftMesh::patch(const Point& point, const Color& colour, int rows, int sides, int poles, bool inward,
                              const Pigment& pigment, float fold_index) {
  const int base = st_.vertex_count();
  for (int i = 0; i <= rows; ++i) {
    const float u = static_cast<float>(i) / static_cast<float>(rows);
    // Tangents are taken just inside the ends, where a pole row still has a width.
    const float w = std::clamp(u, 0.001f, 0.999f);
    for (int j = 0; j < sides; ++j) {
      const float a = kTau * static_cast<float>(j) / static_cast<float>(sides);
      const Vec3 du = 1000.0f * (point(w + 0.0005f, a) - point(w - 0.0005f, a));
      const Vec3 da = 500.0f * (point(w, a + 0.001f) - point(w, a - 0.001f));
      const Vec3 n = normalized(glm::cross(du, da));
      st_.set_normal(inward ? -n : n);
      st_.set_color((pigment ? pigment(u, a) : colour).srgb_to_linear());
      st_.set_uv(Vec2(u, a));
      st_.set_custom(0, Vec4(du, fold_index), 4);
      st_.set_custom(1, Vec4(da, 0.0f), 3);
      st_.add_vertex(point(u, a));
    }
  }
  const auto add = [&](int a, int b, int c) {
    for (int k : {a, b, c}) st_.add_index(static_cast<std::uint32_t>(k));
  };
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < sides; ++j) {
      const int A = base + i * sides + j, B = base + i * sides + (j + 1) % sides, C = A + sides, D = B + sides;
      if (!(i == 0 && (poles & 1))) {
        if (inward)
          add(A, C, B);
        else
          add(A, B, C);
      }
      if (!(i == rows - 1 && (poles & 2))) {
        if (inward)
          add(B, C, D);
        else
          add(B, D, C);
      }
    }
}

std::shared_ptr<Mesh> MitoAtp::LoftMesh::mesh() const { return st_.commit(); }

Vec3 MitoAtp::solid(float u, float a, const Vec3& centre, const Vec3& radii, float power) {
  const float y = -std::cos(kTau / 2 * u);
  const float r = std::sqrt(std::max(0.0f, 1.0f - std::pow(std::abs(y), power)));
  return centre + radii * Vec3(r * std::cos(a), y, r * std::sin(a));
}

std::shared_ptr<Mesh> MitoAtp::product_mesh() {
  struct Part {
    Vec3 centre, radii;
    std::uint32_t colour;
    int sides;
  };
  const Vec3 bead(0.325f);
  const Part parts[] = {{Vec3(0, 0, 0), bead, 0xFFBE50, 5},
                        {Vec3(0.5f, 0.13f, 0), bead, 0xFFBE50, 5},
                        {Vec3(1.0f, 0, 0), bead, 0xFFBE50, 5},
                        {Vec3(-0.53f, 0, 0), Vec3(0.43f, 0.34f, 0.36f), 0xE57948, 6},
                        {Vec3(-1, 0.39f, 0), Vec3(0.46f, 0.69f, 0.25f), 0xFFE7A9, 6}};
  LoftMesh loft;
  for (const Part& p : parts)
    loft.patch([&p](float u, float a) { return solid(u, a, p.centre, p.radii, 2.0f); }, pigment(p.colour), 4, p.sides,
               3);
  return loft.mesh();
}

}  // namespace orv::shell
