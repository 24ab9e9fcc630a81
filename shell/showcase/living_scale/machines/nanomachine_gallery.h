#pragma once

// The nanomachine gallery's own mesh builder and shape functions: swept
// tubes, crystals, pearls and protein domains whose every vertex records
// the motion role its shaders animate it by.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/resumable.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/detail/reduction_ahead.h"

namespace orv::shell {

class CytoskeletonWalkers;
class Kit;
class MitoAtp;

class NanomachineGallery : public Node3D {
 public:
  // What the gallery's shaders do with a vertex; stored as uv.x.
  enum Motion { STILL, FEED, SHARD, INTAKE, PRODUCT, HYDROGEL, ANCHOR, COLLAR, SCAFFOLD, FIBRIL };

  // Radius factors of a hydrogel sweep's last four rings, from the tip back.
  static constexpr std::array<float, 4> TIP_RADII{0.23f, 1.32f, 1.64f, 1.25f};

  // Shapes set their own normals, never smoothed afterwards. Channels: uv =
  // `motion` (role, index), uv2 = (row along a sweep, pin), colour linear.
  class Sculpt {
   public:
    Sculpt() = default;
    Sculpt(const Sculpt&) = delete;
    Sculpt& operator=(const Sculpt&) = delete;

    MeshBuilder st;
    int count = 0;
    Vec2 motion{0.0f};  // (role, index), set before adding shapes

    void vertex(const Vec3& p, const Vec3& n, const Color& tint, float row, float pin);
    void tri(int a, int b, int c);
    // A tube of elliptic section (width along the guide, depth across it)
    // along the path, capped unless the path closes on itself; its surface
    // follows the current role. An infinite pin stores each ring's path y.
    void sweep(const std::vector<Vec3>& path, const Vec3& guide, float width, float depth, const Color& tint,
               int sides = 10, float tip = 1.0f, float swell = 0.0f,
               float pin = std::numeric_limits<float>::infinity());
    // A hexagonal bipyramid of flat facets; sector 1's facets are gold.
    void crystal(const Vec3& p, const Vec3& size, const Color& tint, const Color& gold, float pin = 0.0f);
    // The committed surface as built, vertices not merged.
    std::shared_ptr<Mesh> mesh() const;
  };

  // The pore's modelling unit in macro units (an eightieth of an inner unit).
  static constexpr float PORE_UNIT = 0.0125f * 0.032f;
  // Heights of the channel's three tiers of hooks and fibres (pore units).
  static constexpr std::array<float, 3> CHANNEL_TIERS{0.14f, -0.22f, -0.56f};
  static constexpr std::uint32_t GOLD = 0xffd15e, AMBER = 0xff8835, JADE = 0x32dfb0;
  static const std::array<Vec3, 4> PROTEASOME_SHELVES;
  static const std::array<Vec3, 4> TRIC_SHELVES;
  static constexpr int COPIES = 5;
  // The scale of a shelf copy against the hero's.
  static constexpr float SHELF_DETAIL = 0.62f;
  // Triangles of the headset's lighter collar and gel.
  static constexpr int XR_PORE_TRIANGLES = 8500;

  // A fitted machine kind (0 proteasome, 1 TRiC), kept for its anchors.
  struct Specimen {
    std::shared_ptr<Mesh> mesh;
    std::array<Transform3D, COPIES> transforms;  // machine transforms, the hero first
    std::array<Transform3D, COPIES> effects;     // poses of the cycle copies
    Vec3 axis{0, 1, 0};                          // barrel axis, mesh units, unit length
    Vec3 center{0.0f};                           // halfway along the barrel, mesh units
    float length = 0.0f;                         // barrel length H, mesh units
    float span = 0.0f;                           // the hero's fitted size, macro units
  };

  explicit NanomachineGallery(std::string name = "NanomachineGallery") : Node3D(std::move(name)) {}

  // Fits both machine kinds at their poses (only a pose's rotation and
  // origin count), anchors them, and mounts the pore's collar, gel and
  // traffic at the pore pose from the envelope's `rim` (macro points).
  // Once: a second call returns at once. A kind whose mesh the kit lacks is
  // left out with its anchors.
  void build(const Transform3D& proteasome_pose, const Transform3D& tric_pose, const Transform3D& pore_pose, Kit& kit,
             const std::vector<Vec3>& rim);
  // The same build a piece a resume (the kit outlives it): the two
  // machines, the pore's collar, its hydrogel, then its traffic.
  Resumable building(Transform3D proteasome_pose, Transform3D tric_pose, Transform3D pore_pose, Kit& kit,
                     std::vector<Vec3> rim);
  // t: the thermal clock; pore_open: the world's pore ramp; bio: the
  // biology frame. Nothing accumulates between calls.
  void animate(double t, double pore_open = 0.0, double bio = 0.0);

  // The gallery's own biology windows.
  static float pore_activity(double bio);
  static float collar_opening(double pore_open, double bio);
  static bool traffic_drawn(double bio);

  // Fits a kind's mesh at a pose; nullopt for a missing mesh.
  static std::optional<Specimen> fit(int kind, const std::shared_ptr<Mesh>& mesh, const Transform3D& pose);
  // The cycle effects of a kind, in effect units with the barrel along +y.
  static std::shared_ptr<Mesh> cycle_mesh(int kind);

  // The collar band, spokes, filaments, bridges, struts and hooks in pore
  // units; `sockets` gets pore applied to each spoke's basket socket.
  static std::shared_ptr<Mesh> _collar(const Transform3D& pore, const std::vector<Vec3>& rim,
                                       std::vector<Vec3>* sockets = nullptr);
  // The collar's size as the world's rim makes it (a reserve: another rim
  // only grows it).
  static constexpr std::size_t COLLAR_VERTICES = 54'848, COLLAR_INDICES = 323'712;
  // The same in pieces (the band, two spokes a piece, the mesh), the
  // mesh into `out` (which, with `sockets`, outlives it).
  static Resumable _collar_pieces(Transform3D pore, std::vector<Vec3> rim, std::vector<Vec3>* sockets,
                                  std::shared_ptr<Mesh>& out);
  static std::shared_ptr<Mesh> _hydrogel();
  static std::shared_ptr<Mesh> _traffic();

  // ---- Anchors --------------------------------------------------------
  static constexpr float ANCHOR_RADIUS_SCALE = 0.46f;
  static constexpr std::uint32_t ANCHOR_TEAL = 0x236D78, ANCHOR_COPPER = 0x8B5538, ANCHOR_VIOLET = 0x4B417E,
                                 ANCHOR_BRONZE = 0x9E7A44;
  static constexpr float MACHINE_ANCHOR_WIDTH = 0.004f * 0.62f * 0.36f;
  static const std::array<std::array<int, 2>, 4> TRIC_TRACK;
  // A bowed stem from `foot` that forks into two fingers gripping `tips`,
  // ringed by six subunits near its foot with `hexamer`.
  static void fork(Sculpt& g, const Vec3& foot, const std::array<Vec3, 2>& tips, float width, const Color& stem,
                   const Color& fingers, bool hexamer = false);
  // A clamp hugging the rail of `track`; the grip point it offers a fork.
  static Vec3 saddle(Sculpt& g, const Transform3D& track, const Color& colour);
  // The two points where fingers grip copy `index` of `kind`, facing `target`.
  std::array<Vec3, 2> barrel_pair(int kind, int index, const Vec3& target) const;
  void anchor_machines();
  // A seat fork and a tether saddle with its fork for every mitochondrion.
  void _anchor_mitochondria(Sculpt& g, CytoskeletonWalkers& walkers, const MitoAtp& station);

  std::vector<Vec3> basket_sockets;
  std::vector<GeometryInstance*> surfaces;
  std::array<std::optional<Specimen>, 2> specimens;
  std::array<MultiMeshInstance*, 2> machines{};
  std::array<MultiMeshInstance*, 2> cycles{};
  MeshInstance* collar = nullptr;
  MeshInstance* gel = nullptr;
  MeshInstance* traffic = nullptr;
  MeshInstance* anchors = nullptr;
  // What the anchoring made: machine seat forks, rail forks, mitochondrion
  // seat forks and tether forks.
  std::array<int, 4> anchor_counts{};

  const std::shared_ptr<ShaderMaterial> enamel = std::make_shared<ShaderMaterial>();
  const std::shared_ptr<ShaderMaterial> collar_material = std::make_shared<ShaderMaterial>();
  const std::shared_ptr<ShaderMaterial> traffic_material = std::make_shared<ShaderMaterial>();
  std::array<std::shared_ptr<ShaderMaterial>, 2> protein{};

  // Headset only: the collar's and gel's full and reduced meshes.
  struct PoreDetail {
    MeshInstance* node = nullptr;
    std::shared_ptr<Mesh> full, reduced;
    // While a worker makes the reduced mesh's levels.
    std::unique_ptr<ReductionAhead> reducing;
  };
  std::vector<PoreDetail> xr_pore;
  // Whether every headset pore part has its reduced mesh: made on a worker
  // when the gallery is in a tree (the full one shows until the first
  // `animate` after it is done), at once otherwise.
  bool pore_reduced() const {
    return std::none_of(xr_pore.begin(), xr_pore.end(), [](const PoreDetail& part) { return part.reducing != nullptr; });
  }
  // How often a headset pore mesh was handed over (each change once).
  int pore_swaps = 0;

  // The cargo timetable every gallery shader carries ("seconds",
  // "pore_activity" and its functions), and the three shaders' bodies.
  static const char* const PORE_FLOW;
  static const char* const SHADER_BODY;
  static const char* const PORE_BODY;
  static const char* const TRANSPORT_BODY;
  // SHADER: the enamel of the cycles and anchors; PORE: the collar and gel;
  // TRANSPORT: the cargo traffic.
  enum class GalleryShader { Enamel, Pore, Transport };
  static std::string shader_code(GalleryShader which);
  static std::shared_ptr<Shader> gallery_shader(GalleryShader which, const std::string& package_dir);

  // Cylindrical coordinates about y: (r cos a, y, r sin a).
  static Vec3 polar(float a, float r, float y);
  static std::vector<Vec3> curve(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int segments);
  // An ellipsoid of `spans` bands and `sides` around: 2 + (spans - 1) sides
  // vertices.
  static void _cargo_pearl(Sculpt& g, const Vec3& center, const Vec3& radii, const Color& tint, float pin = 0.0f,
                           int sides = 6, int spans = 3);
  // A swollen tube from tail to head bowed toward `bend`.
  static void _domain(Sculpt& g, const Vec3& tail, const Vec3& bend, const Vec3& head, float radius, const Color& tint,
                      int steps = 12);
 private:
  // Hands the parts whose levels are in their reduced meshes.
  void take_pore_levels();
};

}  // namespace orv::shell
