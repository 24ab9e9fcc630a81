#pragma once

// The mitochondria station's loft builder: grids over (u, angle) whose
// vertices keep their parameters and both surface tangents, so the cristae
// shader can bend the folds and rebuild exact normals on the GPU.
#include <functional>
#include <memory>
#include <string>

#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

class MitoAtp : public Node3D {
 public:
  class LoftMesh {
   public:
    using Point = std::function<Vec3(float u, float a)>;
    using Pigment = std::function<Color(float u, float a)>;  // sRGB

    LoftMesh();
    LoftMesh(const LoftMesh&) = delete;
    LoftMesh& operator=(const LoftMesh&) = delete;

    // (rows + 1) x `sides` vertices over u in 0..1 (rows outer) and a in
    // 0..2pi. `poles` bit 1 drops the first row's triangles (a ring that
    // collapses to a pole), bit 2 the last row's; `inward` turns normals
    // and windings into the surface. uv = (u, a), custom 0 = (dP/du,
    // fold_index), custom 1 = dP/da.
    void patch(const Point& point, const Color& colour, int rows, int sides, int poles = 0, bool inward = false,
               const Pigment& pigment = nullptr, float fold_index = -1.0f);
    std::shared_ptr<Mesh> mesh() const;
    int vertex_count() const { return st_.vertex_count(); }

   private:
    MeshBuilder st_;
  };

  explicit MitoAtp(std::string name = "MitoATPStation") : Node3D(std::move(name)) {}

  // From the lower pole (u = 0) to the upper (u = 1); power 2 is an ellipsoid.
  static Vec3 solid(float u, float a, const Vec3& centre, const Vec3& radii, float power);
  // The released ATP: three phosphate beads along +x, two ellipsoids along -x.
  static std::shared_ptr<Mesh> product_mesh();
};

using Mitochondrion = MitoAtp;

}  // namespace orv::shell
