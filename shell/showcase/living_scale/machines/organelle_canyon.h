#pragma once

// The cell machines' procedural mesh builder and its frame helpers. One
// `Sculpt` fills one indexed triangle surface; the vertex and index order of
// every shape is fixed, because shaders and callers index into it (the
// canyon's codon triplets, the exit site's coat, per-face random draws).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/shader.h"

namespace orv::shell {

struct FrameMath {
  struct Icosphere {
    std::vector<Vec3> directions;  // unit length
    std::vector<int> triangles;    // three per face, counter-clockwise seen from outside
  };
  using EdgeMap = std::map<std::pair<int, int>, int>;

  // Midpoint subdivision of the twelve-vertex icosahedron, `subdiv` times:
  // 10 * 4^L + 2 directions and 20 * 4^L faces.
  static Icosphere _icosphere(int subdiv);
  // The index of the edge a-b's midpoint direction, appended on first use.
  static int _midpoint(int a, int b, std::vector<Vec3>& directions, EdgeMap& edges);
  // Columns x, y, z with y along `axis` (up for a zero axis).
  static Basis along(const Vec3& axis);
};

// The canyon's four shader texts, assembled at run time: each begins with
// its type and render settings, then the optics prelude (whose
// "uniform vec3 specimen_origin;" and "return (world - specimen_origin)"
// the world's broadcast looks for), then its body. Variants insert their
// define right after the type line.
struct CanyonShaders {
  static const char* const PRELUDE;
  static const char* const JEWEL;
  static const char* const MEMBRANE;
  static const char* const CHAIN;

  enum class Text { Jewel, Membrane, Chain };
  // The five materials' shaders: the jewel, the membrane as the welded ER
  // laminate, the Golgi film (no define) and the Sec61 collar, the chain.
  enum class Variant { Jewel, Laminate, GolgiFilm, Collar, Chain };

  static std::string code(Text text);
  // Compiled against the package's include files.
  static std::shared_ptr<Shader> shader(Variant variant, const std::string& package_dir);
  static int priority(Variant variant);
};

class Sculpt {
 public:
  Sculpt() = default;
  virtual ~Sculpt() = default;
  Sculpt(const Sculpt&) = delete;
  Sculpt& operator=(const Sculpt&) = delete;

  // Open to callers that append raw indices of their own.
  MeshBuilder st;
  // Vertices added so far: the index the next vertex gets.
  int count = 0;

  // Every shape adds its vertices through this; `pigment` is sRGB.
  virtual void vertex(const Vec3& p, const Vec2& uv, const Color& pigment);
  // Triangles (a, b, c) and (c, b, d).
  void quad(int a, int b, int c, int d);
  // A (cols + 1) x (rows + 1) lattice of sample(u, v), uv (u, v), rows outer.
  void grid(int cols, int rows, const std::function<Vec3(float, float)>& sample, const Color& pigment);
  // An ellipsoid of semi-axes `size` about `p` on an icosphere of `level`
  // subdivisions; `cut` swells it where x and y share a sign, `lobed` adds
  // ridges tinted toward gold.
  void oval(const Vec3& p, const Vec3& size, int level, const Color& pigment, float cut = 0.0f, bool lobed = false);
  // An open tube of `sides` around a path, its rings carried along the
  // path without twist; the uv runs from `uv_start` to `uv_end`.
  void tube(const std::vector<Vec3>& path, float radius, int sides, const Color& pigment, bool flip = false,
            const Vec2& uv_start = Vec2(0.5f, 0.45f), const Vec2& uv_end = Vec2(0.5f, 0.45f));
  // Normals (one smoothing group over equal positions) and the finished
  // one-surface mesh (no surface when no triangle was added); null when the
  // indices do not make whole triangles.
  std::shared_ptr<Mesh> mesh();
};

// A membrane sheet: every vertex also carries the membrane normal with a
// mask (custom channel 0) and a rim pair (uv2).
class ERSurface : public Sculpt {
 public:
  ERSurface();

  void membrane(const Vec3& p, const Vec2& uv, const Color& pigment, const Vec3& normal, float mask, const Vec2& rim);
  // A plain vertex: normal (0, 0, 0), mask 0, rim (0, 1).
  void vertex(const Vec3& p, const Vec2& uv, const Color& pigment) override;
  // (a, b, c), or (a, c, b) when flipped.
  void tri(int a, int b, int c, bool flip);
};

}  // namespace orv::shell
