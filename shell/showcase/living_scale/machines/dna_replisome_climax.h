#pragma once

// The replisome climax node: a faint glow on the hero oxygen, the histone
// octamer as atom spheres and the replication fork as its child, faded and
// shown by the flight's frames. Its source also carries the atom sphere
// shader family and the clean unit sphere every atom mesh is made from.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <functional>
#include <vector>

#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/scene/node3d.h"
#include "engine/math/vector.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/dna_fork.h"
#include "shell/showcase/living_scale/machines/dna_wrap.h"

namespace orv::shell {

class Kit;

// The octamer's atoms as the histone file holds them: per chain A..H the
// centres (Å, octamer frame) and radii, and one burial byte per atom over
// the chains in order.
struct HistoneAtoms {
  std::array<std::vector<Vec4>, 8> chains;
  std::vector<std::uint8_t> nearby;
  int atom_count() const;
};

class DnaReplisomeClimax : public Node3D {
 public:
  struct Surface {
    // A UV sphere of radius 1 with `radial` segments and `rings` rings
    // between the poles (rings + 1 bands), as the sphere primitive makes
    // it, without its zero-area pole triangles.
    static SurfaceArrays sphere_arrays(int radial, int rings);
  };

  static constexpr Vec3 ANCHOR{0.00065f, 0.00012f, 0.3f};
  static constexpr const char* SPOOL_ID = "nucleosome_1aoi";
  static constexpr double RISE = 0.054;
  static constexpr double ANGSTROM = RISE / Wrap::RISE_A;
  static const std::array<std::uint32_t, 8> CHAINS;
  // Under the package folder.
  static constexpr const char* HISTONES = "showcase/living_scale/assets/dna_histones.bin";

  explicit DnaReplisomeClimax(std::string name = "DNAReplisomeClimax") : Node3D(std::move(name)) {}

  // The kit is accepted and not read. Builds once; a second call adds nothing.
  void build(Kit* kit = nullptr);
  // The same in stages, in order, for a host that spreads it over frames:
  // the histones and the density glow, then the fork's stages. Empty once a
  // build has begun.
  std::vector<std::function<void()>> build_stages(Kit* kit = nullptr);
  void animate(double t);
  void set_act_v_fade(double alpha);
  void set_detail_fade(double alpha);
  void set_hero_frame(double frame);

  // The nucleosome model at `triangle_target` without the DNA rails baked
  // into it, made once per target and kept in the kit's variants.
  static std::shared_ptr<Mesh> wrapped_nucleosome(Kit& kit, int triangle_target);
  // A vertex of the baked rails: v within 0.0001 of 0.08 and, in linear
  // light, a colour within 0.008 of one rail colour.
  static bool _rail_vertex(const Color& vertex, const Vec2& uv);
  // A new shader and material per call, compiled against the package
  // folder of the tree the node is in (else of the environment).
  std::shared_ptr<ShaderMaterial> shader_material(const std::string& source) const;

  // The histone file: the octamer's atoms, or nullopt after one error line
  // when the chains cannot be read. Burial bytes that disagree with the
  // atom count are dropped after one error line (every atom then exposed).
  static std::optional<HistoneAtoms> read_histones(const std::string& path);
  // Exposure of an atom by its burial byte: 1 up to 15, 0.38 from 54.
  static float exposure(std::uint8_t nearby);

  MultiMeshInstance* spool() const { return spool_; }
  MeshInstance* hero() const { return hero_; }
  Fork* fork() const { return fork_; }
  double act_fade() const { return act_fade_; }
  // The octamer's material (kept when the octamer could not be read).
  const std::shared_ptr<ShaderMaterial>& spool_material() const { return spool_material_; }

  // The additive halo of the hero oxygen.
  static const std::string DENSITY;

  // The atom sphere family. The prelude: the shared includes, `fog_mix`
  // and the facing, cavity and fog helpers. The body: its render-state
  // line, the prelude, then the thermal jitter, roll, feed pump, glint and
  // the sphere itself. Each variant is the spatial type line, its defines
  // and the body: impostor quads of unshaded protein atoms, lit impostor
  // quads, lit sphere meshes.
  static const std::string ATOM_FINISH;
  static const std::string ATOM_BODY;
  static const std::string PROTEIN_SPHERES;
  static const std::string ATOM_SPHERES;
  static const std::string ALL_ATOM_DNA;
  // The vertex stage's motion of one atom, evaluated on the processor with
  // the shader's constants, for whatever must stay with a drawn atom.
  struct AtomMotion {
    struct Params {
      float thermal_clock = 0.0f;
      float fog_mix = 0.0f;
      float angstrom_world_m = 1.0f;
      Vec3 hero_origin{0.0f};
      float thermal_fps = 24.0f;
      float thermal_gain = 1.0f;
      float cell_scale = 1.0f;
      bool lit = true;       // not the protein variant
      bool impostor = true;  // quads rather than sphere meshes
    };
    // `model`: the instance's world transform (node times instance);
    // `index`: the instance index.
    struct Atom {
      Transform3D model;
      Vec4 custom;
      int index = 0;
    };
    static Vec3 bio_hash33(Vec3 p);
    static float thermal_band(const Params& p, const Vec3& key, float low, float high);
    static float axis_noise(const Params& p, float seed, float axis);
    // The product roll about the linker's axis at a point (Å from the hero,
    // molecule frame).
    static Basis product_roll(const Params& p, const Vec3& point);
    static float hero_distance(const Params& p, const Atom& a);
    // The atom's row in the contact table; 0 for none or a feeding atom.
    static int contact_row(const Vec4& custom);
    // The jitter j in Å along the instance's own axes (roll and feed
    // included where the variant has them).
    static Vec3 jitter(const Params& p, const Atom& a);
    // Where the atom's centre is drawn, in world space.
    static Vec3 centre(const Params& p, const Atom& a);
    // The glint's weight for an atom `d_hero` Å from the hero.
    static float glint(float cell_scale, float d_hero);
  };

  // A variant compiled against the package's include files.
  static std::shared_ptr<Shader> atom_shader(const std::string& code, const std::string& package_dir);

 private:
  // The histone octamer's atoms and the oxygen's density glow: the first stage.
  void _build_spool_and_glow();
  std::string package_dir() const;

  bool built_ = false;
  MultiMeshInstance* spool_ = nullptr;
  MeshInstance* hero_ = nullptr;
  Fork* fork_ = nullptr;
  std::shared_ptr<ShaderMaterial> spool_material_;
  std::shared_ptr<ShaderMaterial> hero_material_;
  double act_fade_ = 1.0;
};

using Replisome = DnaReplisomeClimax;

}  // namespace orv::shell
