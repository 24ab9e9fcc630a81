#pragma once

// The inside of the nucleus: its two materials, the lit skin of the lamina,
// basket, chromatin, condensates and nucleosome copies, and the additive
// glow of its halos. Both erode away with the world's `sanctum_opacity`.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/resumable.h"
#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

class NuclearSanctum : public Node3D {
 public:
  // Vertex channels both shaders read: colour (linear), uv.x (along a
  // fibre, around a condensate, or up a nucleosome), uv2 = (kind, phase)
  // with kind above 0.5 on condensates and glows.
  static const char* const SKIN;
  static const char* const AUREOLE;

  static const Vec3 CENTER;  // nucleus centre, macro units
  static const Vec3 RADII;   // nucleus half-axes
  static constexpr float FIBER_RADIUS = 0.5f * 30 * 0.046f * 0.001f;
  static constexpr int TERRITORIES = 16;
  // Territories that carry a factory; the position is the factory's slot.
  static constexpr std::array<int, 6> FACTORIES{0, 3, 6, 9, 12, 15};
  static constexpr std::size_t CONDENSATE_VERTICES = 220, CONDENSATE_TRIANGLES = 360;
  static constexpr float PORE_RADIUS = 0.0125f * 0.032f;
  static constexpr std::uint32_t INDIGO = 0x6551AF, VIOLET = 0xAE8DE0, JADE = 0x259E91, AQUA = 0x71D6C4,
                                 GOLD = 0xDDA961, BLUE = 0x4478AC, MAGENTA = 0x834BA5;
  static constexpr int TERRITORY_SAMPLES = 112;

  // One indexed triangle list in the vertex format both shaders read.
  // Colours handed in are sRGB; every primitive stores linear light.
  class Batch {
   public:
    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    MeshBuilder st;
    int count = 0;

    // `colour` linear; signal = (kind, phase).
    void vertex(const Vec3& p, const Vec3& n, const Color& colour, float u, const Vec2& signal);
    void tri(int a, int b, int c);
    // `sides` vertices per path point; a closed path repeats its first
    // point last. turns > 0 winds a grooved, accent-tinted double band.
    void tube(const std::vector<Vec3>& path, float radius, int sides, const Color& base, const Color& accent,
              bool closed = false, float turns = 0.0f, float tip_radius = 0.0f);
    // CONDENSATE_VERTICES vertices, CONDENSATE_TRIANGLES triangles: a lobed,
    // cavitated ellipsoid.
    void condensate(const Vec3& center, const Vec3& axes, const Color& core, const Color& vein, float phase,
                    float deformation = 1.0f);
    void glow(const Vec3& center, const Vec3& axes, const Color& tint, float phase);
    // Surface 0 of `mesh` scaled so its box's largest side is `size`; nothing without a mesh.
    void nucleosome(const std::shared_ptr<Mesh>& mesh, const Vec3& point, float size, float phase);
    std::shared_ptr<Mesh> mesh() const;
  };

  explicit NuclearSanctum(std::string name = "NuclearSanctum") : Node3D(std::move(name)) {}

  // Once: grows the basket from exactly eight sockets (else from the
  // built-in ring), and studs the factories and nucleolus with copies of
  // `wrapped` when there is one.
  void build(const std::vector<Vec3>& basket_sockets = {}, const std::shared_ptr<Mesh>& wrapped = nullptr);
  // The same build a piece a resume: the shaders, the lamina and basket,
  // the territories, the factories and nucleolus, then the meshes mounted.
  Resumable building(std::vector<Vec3> basket_sockets, std::shared_ptr<Mesh> wrapped);

  static Vec3 _wall(float theta, float azimuth, float depth, float cant = 0.0f);
  static Vec3 _lamin_point(float theta, float a, float depth);
  static void _weave(Batch& lamina);
  static void _basket(Batch& basket, const std::vector<Vec3>& sockets);
  // Territory i's fibre point at loop parameter t.
  static Vec3 _territory(int i, float t);
  static std::vector<Vec3> _territory_path(int i);
  static void _factory(Batch& cores, Batch& halos, const std::shared_ptr<Mesh>& wrapped, const Vec3& p, int slot);
  static void _nucleolus(Batch& cores, Batch& halos, const std::shared_ptr<Mesh>& wrapped);
  // Its pieces: the condensate, its nucleosomes [first, end), its glow.
  static constexpr int NUCLEOLUS_NUCLEOSOMES = 6;
  static void _nucleolus_condensate(Batch& cores);
  static void _nucleolus_nucleosomes(Batch& cores, const std::shared_ptr<Mesh>& wrapped, int first, int end);
  static void _nucleolus_glow(Batch& halos);
  static void _nebula(Batch& fibres, Batch& halos, const Vec3& center, float side);
  MeshInstance* _mount(const std::string& label, std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> material);

  // The five layers in the order they were mounted; empty until built.
  std::vector<MeshInstance*> surfaces;

  // Compiled against the package's include files.
  static std::shared_ptr<Shader> skin_shader(const std::string& package_dir);
  static std::shared_ptr<Shader> aureole_shader(const std::string& package_dir);

  // The first step of building: the two materials, made with the node, get
  // their shaders.
  void assign_shaders(const std::string& package_dir);
  // The thermal clock, on both materials.
  void animate(double t);

  const std::shared_ptr<ShaderMaterial> skin_material = std::make_shared<ShaderMaterial>();
  const std::shared_ptr<ShaderMaterial> glow_material = std::make_shared<ShaderMaterial>();
};

}  // namespace orv::shell
