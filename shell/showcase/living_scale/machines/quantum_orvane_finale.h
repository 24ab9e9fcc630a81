#pragma once

// The orbital finale's mesh builder and the one step that turns each of its
// surfaces into a named child with a shader of its own, kept in `surfaces`.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/machines/dna_wrap.h"

namespace orv::shell {

// One atom of the all-atom DNA, in Ångström in the molecule frame.
struct DnaAtom {
  Vec3 position_a{0.0f};
  Color color;  // linear; alpha carries the end fade or the burial
  float radius_a = 0.0f;
  float hbond = 0.0f;
  float thermal_weight = 1.0f;
  bool hero = false;
  bool blue_strand = false;
  bool phosphate_oxygen = false;
  int contact_row = 0;
  Basis feed_axes;
  float feed_radius = 0.0f;  // 0 not feeding, ±1 a gap row, else Å from the pair's axis
  int feed_step = 0;
};

class QuantumOrvaneFinale : public Node3D {
 public:
  // Parallel vertex lists and a triangle list, open to callers that append
  // indices themselves or sample the triangles afterwards.
  class Geo {
   public:
    std::vector<Vec3> v;
    std::vector<Vec3> n;  // any length
    std::vector<Vec2> uv;
    std::vector<Vec2> uv2;
    std::vector<std::uint32_t> ix;

    // The new vertex's index.
    int point(const Vec3& p, const Vec3& normal, const Vec2& tag = Vec2(0.0f), const Vec2& landing = Vec2(0.0f));
    // Drops a triangle of (almost) no area; winds it so its front faces the
    // side its vertex normals point to, whatever order the corners come in.
    void tri(int a, int b, int c);
    void quad(int a, int b, int c, int d);
    // One surface of positions, normals, uv and uv2; null when the lists
    // disagree in length or an index points past them.
    std::shared_ptr<Mesh> mesh() const;
  };

  // One table row of an atom: its label and position in the pair frame of
  // the first strand (Å).
  struct AtomRow {
    const char* label;
    double x, y, z;
  };

  static constexpr double MOUNT_SCALE = 1.0 / 28450.0;
  static constexpr double ANGSTROM = (0.054 / 3.38) * (0.001 / MOUNT_SCALE);
  static constexpr int FIRST_BP = Wrap::FIRST_BP;
  static constexpr int LAST_BP = Wrap::LAST_BP;
  static constexpr int CONTACT_DISTANCE = 50;
  static constexpr float ATOMIC_REACH = 520.0f;
  static constexpr double HERO_RADIUS_A = 1.3;
  static constexpr double HELIX_START = 494;
  static constexpr double HELIX_LOD_FRAME = 703;
  static constexpr double HELIX_END = 764;
  static constexpr double SHELL_END = 751;
  static constexpr double INTERIOR_START = 742;
  static constexpr double INTERIOR_END = 774;
  static constexpr double BALLET_RAMP_START = 762;
  static constexpr double ZOOM_HANDOFF_FRAME = 746.9634183648805;
  static constexpr double ZOOM_HANDOFF_RATE = 0.093856496796718;
  static constexpr double ZOOM_HANDOFF_SDIST = 0.00010910103590584;
  static constexpr double ZOOM_CRUISE_RATE = 0.072;
  static constexpr double ZOOM_CRUISE_FRAME = 774;
  static constexpr double ATOM_ARRIVAL_SDIST = 2.02 / 28500;
  // Contact table: 8 texels a row, row 0 unused.
  static constexpr int CONTACT_ROWS = (2 * CONTACT_DISTANCE + 1) * 64 + 1;

  static const std::array<std::array<std::uint32_t, 5>, 2> STRAND_COLORS;
  static const std::array<std::uint32_t, 4> BASE_COLORS;
  static constexpr std::uint32_t BASE_NITROGEN = 0x4C82BA;
  static constexpr std::uint32_t BASE_OXYGEN = 0xCE665B;
  static constexpr std::uint32_t BASE_HYDROGEN = 0xE6ECEF;
  static const std::array<const char*, 5> HBOND_PROTONS;
  static const std::array<int, 32> HERO_SEQ;
  static const std::array<AtomRow, 18> DNA_BACKBONE;
  static const std::array<std::vector<AtomRow>, 4> DNA_BASES;
  static const std::string HERO_ATOM_INTERIOR;
  static const std::string& HERO_ATOM_SHELL;

  explicit QuantumOrvaneFinale(std::string name = "QuantumOrvaneFinale") : Node3D(std::move(name)) {}

  // The box every atom batch culls by: ±520 units (about ±1144 Å).
  static Aabb atomic_bounds();
  // van der Waals radius (Å) by element letter; 0 for another letter.
  static float vdw_radius(char element);

  // The atomic zoom: 1 up to the handoff, then the camera's approach
  // continued by scaling, easing to the cruise log-rate by frame 774.
  static double atomic_zoom_scale(double frame);
  // The camera's distance to the atom as its keys give it.
  static double _camera_distance(double frame);
  // The integral of the quintic ramp over frames from lo.
  static double _ramp_integral(double lo, double hi, double frame);

  static DnaAtom _dna_atom(const AtomRow& row, int base, int strand, int bp, const Wrap::Frame& frame, bool backbone);
  static std::vector<DnaAtom> _pair_atoms(int bp, const Wrap::Frame& frame, bool daughter);
  static std::vector<std::vector<DnaAtom>> _dna_atoms();
  // The atom's burial among the atoms of pairs i - 1 .. i + 1; its nearest
  // eight neighbours go to its row of `contacts` (when given and the atom
  // has a row).
  static float _burial(const DnaAtom& atom, const std::vector<std::vector<DnaAtom>>& pairs, int pair_index,
                       Image* contacts);

  void _build_atomic_helix();
  void _animate_atomic_helix(double frame, double thermal_clock);
  void set_atmosphere(const Color& haze, double clear_distance, double density, double cell_scale,
                      const Vec3& hero_origin, double thermal_fps);
  MultiMeshInstance* _build_daughter();
  MultiMeshInstance* _atom_batch(const std::string& label, const std::vector<DnaAtom>& atoms,
                                 const std::shared_ptr<Mesh>& mesh, int priority);

  // Gives `node` a shader of its own compiled from `code` at `priority`,
  // names it, turns its shadows off, adopts it and lists it in `surfaces`.
  GeometryInstance* _register(std::unique_ptr<GeometryInstance> node, const std::string& label,
                              const std::string& code, int priority);
  MeshInstance* _surface(const std::string& label, std::shared_ptr<Mesh> mesh, const std::string& code,
                         int priority = 0);
  static std::shared_ptr<ShaderMaterial> _material(const GeometryInstance& node);
  // Triangles of every surface (vertices / 3 where a surface has no
  // indices), counted once per mesh.
  int _triangle_count(const std::shared_ptr<Mesh>& mesh);

  // A unit sphere of `radial` segments and `latitude_bands` pole-to-pole
  // bands, without the collapsed triangles at its poles.
  static std::shared_ptr<Mesh> _sphere_mesh(int radial, int latitude_bands);

  std::vector<GeometryInstance*> surfaces;

  MultiMeshInstance* _helix_core = nullptr;
  MultiMeshInstance* _helix_flank = nullptr;
  MultiMeshInstance* _daughter = nullptr;
  MultiMeshInstance* _hero_shell = nullptr;
  MeshInstance* _hero_interior = nullptr;
  std::vector<DnaAtom> _focal_atoms;
  std::vector<Color> _quiet_colors;
  double _quiet = 0.0;
  std::shared_ptr<Mesh> _core_lo, _core_hi, _flank_lo, _flank_hi;
  std::shared_ptr<Texture2D> _contacts;

 private:
  std::map<const Mesh*, int> _mesh_triangles;
  // Keeps the counted meshes alive so an address is never reused for another.
  std::vector<std::shared_ptr<Mesh>> counted_;
};

}  // namespace orv::shell
