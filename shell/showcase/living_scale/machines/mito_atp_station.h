#pragma once

// The mitochondria station: six cut-open mitochondria with their ATP
// synthases, the shape model other machines lay tethers and anchors on,
// and the loft builder whose vertices keep their parameters and both
// surface tangents, so the cristae shader can bend the folds and rebuild
// exact normals on the GPU.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/resumable.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/machines/companion_anchor.h"
#include "shell/showcase/living_scale/pdb_kit.h"

namespace orv {
class ShaderMaterial;
class MultiMeshInstance;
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
  ~MitoAtp() override;

  static constexpr float LINER_SCALE = 0.93f;
  static constexpr float CUT = 1.17f;
  static constexpr float MOTOR_SIZE = 0.342f;
  static constexpr const char* STATOR_ID = "human_stator_8h9s";
  static constexpr const char* ROTOR_ID = "human_rotor_8h9s";
  static const Vec3 HULL_AXES;
  static const Vec3 HULL_CENTER;
  static constexpr std::array<double, 4> SPEED{2.6, 2.85, 3.1, 3.35};
  static constexpr int BODIES = 6;
  static constexpr int MOTORS = 24;
  static constexpr int DIMERS = 60;

  struct Shelf {
    Vec3 place;  // macro units
    float scale;
    float roll_deg;
  };
  static const std::array<Shelf, 5> SHELVES;

  // Everything, once: the bodies, their meshes, synthases and particles,
  // then the pose at t = 0. A missing synthase file leaves out only the
  // nodes drawn with it (one warning line); a second call does nothing.
  void build(const Vec3& center, float scale_factor, const Vec3& face_toward, Kit* kit = nullptr);
  // The same build a piece a resume (the kit outlives it): the meshes and
  // materials, the hero's and then the shelves' windows, matrix and lips
  // with their motors, then the crista dimers and vortices.
  Resumable building(Vec3 center, float scale_factor, Vec3 face_toward, Kit* kit = nullptr);
  bool is_built() const { return built_; }
  // Seats every motor on its moving crest and turns, launches and fades
  // what it makes, for thermal seconds t; a pure function of t.
  void animate(double t);
  std::vector<CompanionAnchor> companion_anchors() const;

  // The body's hull ellipsoid grown by the y margin and `clearance` (outer
  // units): the unit sphere's image.
  static Transform3D hull_frame(const Transform3D& pose, float clearance);
  // Squared length at most 1: inside the grown hull.
  static Vec3 hull_coordinates(const Transform3D& pose, const Vec3& point, float clearance);
  // The two ring points (v = 2.18) either side of the one nearest `target`.
  static std::array<Vec3, 2> flank_pair(const Transform3D& pose, const Vec3& target, bool hero);

  // The shape model in body units: v the polar angle from +z, a the azimuth.
  static float bend(float x);
  static Vec3 membrane(float v, float a);
  static Vec3 membrane_normal(float v, float a);
  static Vec3 liner(float v, float a);
  static float cut_angle(float a);
  // Crista k: u from its lower to its upper weld, a around its section.
  static Vec3 fold(float u, float a, int k);
  static Vec3 liner_root(const Vec3& p, float side);
  static Color fold_color(float u, float a);
  static Vec3 cutaway_return(float u, float a);
  static Color cutaway_pigment(float u, float a);

  // The station's surfaces at a grain (rows x sides).
  static std::shared_ptr<Mesh> hull_mesh(int rows, int sides);
  static std::shared_ptr<Mesh> interior_mesh(int rows, int sides, int fold_rows, int fold_sides);
  static std::shared_ptr<Mesh> lip_mesh(int rows, int sides);
  static std::shared_ptr<Mesh> proton_mesh(int rows, int sides);

  // A proton's or product's opacity over its cycle q.
  static float envelope(float q);
  static Vec3 displaced_fold(float u, float a, int k, double t, double phase);
  // A motor seat on crista k's moving crest: y the rotor axis.
  static Transform3D _mount(float u, int k, double t, double phase);

  // Body transforms into node units, in body order (hero first).
  std::array<Transform3D, BODIES> bodies;
  Aabb culling_box;
  std::shared_ptr<ShaderMaterial> copper, liner_material, lip, light;
  std::shared_ptr<ShaderMaterial> stator_material, rotor_material;
  // Null when its synthase file is missing.
  MultiMeshInstance *hero_stators = nullptr, *hero_rotors = nullptr, *shelf_stators = nullptr,
                    *shelf_rotors = nullptr, *crista_dimers = nullptr, *crista_axes = nullptr;
  MultiMeshInstance *hero_protons = nullptr, *shelf_protons = nullptr, *released_atp = nullptr;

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

 private:
  MultiMeshInstance* instanced(const std::string& label, std::shared_ptr<Mesh> shape,
                               std::shared_ptr<ShaderMaterial> material, int count, bool custom, bool moving);
  bool built_ = false;
  std::unique_ptr<Kit> own_kit_;
};

using Mitochondrion = MitoAtp;

}  // namespace orv::shell
