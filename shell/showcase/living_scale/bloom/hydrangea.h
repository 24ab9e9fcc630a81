#pragma once

// The coda's bloom: a small hydrangea head of 108 four-sepal florets with
// their hearts and stamens, one serrated leaf and dew drops, built from
// formulas and one fixed seed. Metres, in the bloom's own frame, about
// 10 cm across. The second texture coordinate is (kind, hue).
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/math/basis.h"
#include "engine/math/rng.h"
#include "engine/math/vector.h"

namespace orv {
class Mesh;
}

namespace orv::shell {

class Hydrangea {
 public:
  enum Kind : int { PETAL = 0, LEAF = 1, HEART = 2, DEW = 3 };
  static constexpr int FLOWERS = 108;
  static constexpr int ROWS = 14;
  static constexpr int COLS = 12;
  static constexpr int TEETH = 18;
  static constexpr std::uint64_t SEED = 35191;

  // Builds into this builder's lists (seeding first) and answers the mesh;
  // every fresh builder gives the same mesh.
  std::shared_ptr<Mesh> mesh();

  std::vector<Vec3> points, normals;
  std::vector<Vec2> uv, uv2;
  std::vector<std::uint32_t> indices;
  // Dew drops placed on sepals by the last `mesh`.
  int sepal_dew = 0;

 private:
  double U(double a, double b) { return rng_.randf_range(a, b); }
  double U01() { return rng_.randf_range(0.0, 1.0); }
  int I(int a, int b) { return static_cast<int>(rng_.randi_range(a, b)); }
  void floret(int i);
  void sepal(const Vec3& centre, const Basis& pose, float length, float hue);
  void leaf();
  void bead(const Vec3& centre, float radius, int kind);
  void dew(int start, int columns, int row, int column, float radius);
  // Normals and triangles of a grid of (rows + 1) x (columns + 1) vertices from `start`.
  void grid(int start, int rows, int columns, bool inverted, bool with_normals = true);

  Rng rng_;
};

}  // namespace orv::shell
