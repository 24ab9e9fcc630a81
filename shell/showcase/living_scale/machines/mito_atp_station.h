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

namespace orv {
class ShaderMaterial;
}  // namespace orv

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

  // The station's one finish text, lit, with two splice points: "// TINT"
  // after the rim, base colour and cavity, "// FINISH" after every surface
  // output and before the fog.
  static const char* const FINISH;
  static const char* const COPPER_TINT;
  static const char* const COPPER_FINISH;
  static const char* const LIP_FINISH;
  static const char* const LIGHT_FINISH;  // alpha from the instance's first custom float

  enum class Finish { CopperGlass, CristaeLiner, Lip, Light };

  static std::string finish_code(const char* finish = nullptr, const char* tint = nullptr);
  // A new shader of the spliced text in a new material with "gain" set.
  static std::shared_ptr<ShaderMaterial> material(float gain, const char* finish, const char* tint,
                                                  const std::string& package_dir);
  static std::shared_ptr<ShaderMaterial> finish_material(Finish kind, const std::string& package_dir);

  // The cristae's fold wave as the finish shader moves them, for the motors
  // that sit on the crest: the lift along model z and its derivatives, at
  // (u, a) of fold k, thermal time t and the body's phase.
  struct FoldWave {
    double h = 0.0, dh_du = 0.0, dh_da = 0.0;
  };
  static FoldWave fold_height(double u, double a, double k, double t, double phase);

  // From the lower pole (u = 0) to the upper (u = 1); power 2 is an ellipsoid.
  static Vec3 solid(float u, float a, const Vec3& centre, const Vec3& radii, float power);
  // The released ATP: three phosphate beads along +x, two ellipsoids along -x.
  static std::shared_ptr<Mesh> product_mesh();
};

using Mitochondrion = MitoAtp;

}  // namespace orv::shell
