/*
 * Grows the bloom by appending every piece to the same vertex and index lists. A piece notes the
 * list size as its start, pushes a grid of vertices row by row, then lets grid() join them into
 * triangles and, except for beads, work out the normals. Dew sits on normals that grid() has
 * already filled in, so it comes after its surface. All variation is drawn from one generator, so
 * adding, removing or reordering a draw changes everything built after it.
 */
#include "shell/showcase/living_scale/bloom/hydrangea.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/render/mesh.h"

namespace orv::shell {
namespace {

Vec3 unit(const Vec3& v) {
  const float n = glm::length(v);
  return n > 0.0f ? v / n : Vec3(0, 1, 0);
}

}  // namespace

// The lists are appended to and not emptied here, so one builder serves one mesh. They are copied
// into the arrays and stay readable afterwards. The result is null when the mesh does not
// validate.
std::shared_ptr<Mesh> Hydrangea::mesh() {
  rng_.seed_with(SEED);
  sepal_dew = 0;
  for (int i = 0; i < FLOWERS; ++i) floret(i);
  leaf();
  SurfaceArrays arrays;
  arrays.positions = points;
  arrays.normals = normals;
  arrays.uvs = uv;
  arrays.uv2s = uv2;
  arrays.indices = indices;
  auto out = std::make_shared<Mesh>();
  if (out->try_add_surface(PrimitiveType::Triangles, std::move(arrays)) != Error::Ok) {
    log::warn("Hydrangea: the bloom mesh did not validate");
    return nullptr;
  }
  return out;
}

void Hydrangea::floret(int i) {
  // The half step keeps florets off the poles: y runs from 0.9907 for i = 0 to -0.9907 for i =
  // 107, so the outward direction is never parallel to the up vector given to looking_at.
  const float y = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / FLOWERS;
  const float angle = static_cast<float>(i * 2.39996323 + U(-0.045, 0.045));
  const float r = std::sqrt(std::max(0.0f, 1.0f - y * y));
  const Vec3 out(r * std::cos(angle), y, r * std::sin(angle));
  const Vec3 centre = Vec3(out.x * 0.052f, out.y * 0.043f, out.z * 0.046f) * static_cast<float>(U(0.932, 1.056));
  Basis basis = Basis::looking_at(-out, Vec3(0, 1, 0));
  // Multiplying from the left turns the floret about its outward axis; the next line multiplies
  // from the right and so tilts it about its own x axis.
  basis = Basis::from_axis_angle(unit(out), static_cast<float>(U(0.0, 2.0 * kPiF))) * basis;
  basis = basis * Basis::from_axis_angle(Vec3(1, 0, 0), static_cast<float>(U(-0.22, 0.22)));
  // Drawn once per floret, so its four sepals share one hue.
  const float hue = static_cast<float>(U01());
  const float length = static_cast<float>(U(0.0118, 0.0144));
  for (int side = 0; side < 4; ++side) {
    const float spin = side * kPiF / 2 + static_cast<float>(U(-0.09, 0.09));
    Basis pose = basis * Basis::from_axis_angle(Vec3(0, 0, 1), spin);
    // Tips each sepal by its own amount, so the four do not lie in one plane.
    pose = pose * Basis::from_axis_angle(Vec3(1, 0, 0), static_cast<float>(U(0.08, 0.43)));
    const float sepal_length = length * static_cast<float>(U(0.88, 1.1));
    sepal(centre, pose, sepal_length, hue);
  }
  const Vec3 x = unit(basis[0]), z = unit(basis[2]);
  bead(centre + 0.00072f * z, 0.00142f, HEART);
  for (int j = 0; j < 5; ++j) {
    const Vec3 spoke = Basis::from_axis_angle(z, j * 2 * kPiF / 5) * x;
    bead(centre + 0.00178f * z + 0.00064f * spoke, 0.00045f, HEART);
  }
}

void Hydrangea::sepal(const Vec3& centre, const Basis& pose, float length, float hue) {
  const float phase = static_cast<float>(U(0.0, 2.0 * kPiF));
  const float bend = static_cast<float>(U(-0.09, 0.08));
  const float wide = static_cast<float>(U(0.424, 0.535));
  const int start = static_cast<int>(points.size());
  for (int row = 0; row <= ROWS; ++row) {
    const float t = static_cast<float>(row) / ROWS;
    // The sine is zero at the base and about zero at the tip. The floor of 0.001 keeps the pow
    // base positive and leaves a sliver there: 0.001 to the power 0.57 is about 0.02 of the full
    // width.
    const float width =
        wide * std::pow(std::max(0.001f, std::sin(kPiF * (t - 0.123f * std::sin(kPiF * t)))), 0.57f);
    for (int column = 0; column <= COLS; ++column) {
      // Maps columns 0..12 to -1..1; the 6 is half of COLS and has to change with it.
      const float s = static_cast<float>(column) / 6.0f - 1.0f;
      const float x = s * width + 0.048f * t * std::sin(phase + 1.8f * t);
      const float wave = std::sin(11 * t + phase + 4 * s);
      const float z = (bend * s + (0.114f + 0.029f * wave) * s * s) * width * 1.95f + 0.105f * std::sin(kPiF * t) -
                      0.045f * t * t + 0.019f * t * std::sin(phase + 8 * s);
      points.push_back(centre + pose * (Vec3(x, t, z) * length));
      // A placeholder that keeps the lists equally long until grid() writes the real normal.
      normals.emplace_back(0.0f);
      uv.emplace_back(s, t);
      uv2.emplace_back(static_cast<float>(PETAL), hue);
    }
  }
  grid(start, ROWS, COLS, false);
  if (U01() < 0.72) {
    // These ranges keep the drop away from the sepal's rim.
    const int row = I(4, 12), column = I(2, 10);
    dew(start, COLS, row, column, static_cast<float>(U(0.00028, 0.00074)));
    ++sepal_dew;
  }
}

void Hydrangea::leaf() {
  constexpr int kRows = 72, kColumns = 28;
  const int start = static_cast<int>(points.size());
  for (int row = 0; row <= kRows; ++row) {
    const float t = static_cast<float>(row) / kRows;
    const float width = 0.021f * std::pow(std::max(0.0001f, std::sin(kPiF * (t + 0.085f * std::sin(kPiF * t)))), 0.86f);
    for (int column = 0; column <= kColumns; ++column) {
      const float s = static_cast<float>(column) / 14.0f - 1.0f;
      // The fourth power confines the teeth to the rim: halfway out it is only 0.0625.
      const float edge = std::pow(std::abs(s), 4.0f);
      float serration = std::fmod(TEETH * t + 0.18f * s, 1.0f);
      // fmod keeps the sign of its input. At t = 0 and s = -1 it gives -0.18, which becomes 0.82,
      // so the sawtooth stays within 0..1.
      if (serration < 0.0f) serration += 1.0f;
      const float side = width * s * (1 + 0.067f * edge * serration);
      const float x = 0.02f + 0.071f * t + 0.0019f * edge * serration;
      // The sideways offset goes partly into y (0.92) and partly into z (-0.4), which tilts the
      // blade about its length.
      const float y = -0.033f + 0.015f * t + 0.92f * side + 0.002f * std::sin(2 * kPiF * t);
      const float z = -0.008f + 0.016f * std::sin(kPiF * t) - 0.4f * side - 0.006f * std::abs(s) +
                      0.00058f * std::sin(14 * kPiF * (t - 0.135f * std::abs(s))) * (1 - edge);
      points.emplace_back(x, y, z);
      normals.emplace_back(0.0f);
      uv.emplace_back(s, t);
      uv2.emplace_back(static_cast<float>(LEAF), 0.0f);
    }
  }
  grid(start, kRows, kColumns, true);
  for (int k = 0; k < 18; ++k) {
    const int row = I(32, 65), column = I(4, 25);
    dew(start, kColumns, row, column, static_cast<float>(U(0.00024, 0.00088)));
  }
}

void Hydrangea::dew(int start, int columns, int row, int column, float radius) {
  // Same row-major layout as grid(): on a sepal with 13 vertices per row, row 4 and column 2 is
  // vertex 54 from its start.
  const int v = start + (columns + 1) * row + column;
  // The centre is raised by only a third of the radius, so the drop is partly sunk into the
  // surface.
  bead(points[v] + normals[v] * (0.33f * radius), radius, DEW);
}

void Hydrangea::bead(const Vec3& centre, float radius, int kind) {
  const int start = static_cast<int>(points.size());
  for (int ring = 0; ring <= 5; ++ring) {
    const float lat = kPiF * ring / 5;
    for (int k = 0; k <= 8; ++k) {
      const float lon = 2 * kPiF * k / 8;
      // On a sphere the unit direction is the exact normal, so grid() is told below not to compute
      // any. The first and last columns coincide to close the seam.
      const Vec3 n(std::sin(lat) * std::cos(lon), std::sin(lat) * std::sin(lon), std::cos(lat));
      points.push_back(centre + radius * n);
      normals.push_back(n);
      uv.emplace_back(0.0f, 0.0f);
      uv2.emplace_back(static_cast<float>(kind), 0.0f);
    }
  }
  grid(start, 5, 8, true, false);
}

void Hydrangea::grid(int start, int rows, int columns, bool inverted, bool with_normals) {
  const int stride = columns + 1;
  if (with_normals) {
    for (int r = 0; r <= rows; ++r)
      for (int c = 0; c <= columns; ++c) {
        auto at = [&](int rr, int cc) { return points[std::size_t(start + rr * stride + cc)]; };
        // Central differences between neighbours; at a rim the clamped index makes the difference
        // one-sided instead of reading outside the grid.
        const Vec3 across = at(r, std::min(c + 1, columns)) - at(r, std::max(c - 1, 0));
        const Vec3 along = at(std::min(r + 1, rows), c) - at(std::max(r - 1, 0), c);
        Vec3 n = glm::cross(across, along);
        const float len = glm::length(n);
        // Where neighbours coincide the cross product is zero, so straight up stands in and no
        // division by zero occurs.
        n = len > 0.0f ? n / len : Vec3(0, 1, 0);
        normals[std::size_t(start + r * stride + c)] = inverted ? -n : n;
      }
  }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const auto a = static_cast<std::uint32_t>(start + r * stride + c);
      const auto b = a + static_cast<std::uint32_t>(stride);
      // The winding flips together with the normal, so in both cases triangles run clockwise seen
      // from the side the normals point to.
      if (inverted)
        indices.insert(indices.end(), {a, a + 1, b, a + 1, b + 1, b});
      else
        indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
}

}  // namespace orv::shell
