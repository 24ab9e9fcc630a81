#pragma once

// The flight's protein meshes: read once from the asset folder as its
// manifest lists them, reduced to triangle targets on demand (each reduction
// made once and shared), with their sizes, hinges and protein material.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/paths.h"
#include "engine/core/record.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/render/lod_chain.h"
#include "engine/render/mesh.h"

namespace orv {
class Shader;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

// One manifest record, read and checked once when the kit is made (sizes
// and hinges in nanometres).
struct PdbRecord {
  struct Hinge {
    Vec3 pivot_nm;
    Vec3 axis;
  };
  std::string file;  // relative to the kit's folder
  Vec3 bounds_min, bounds_max;
  Hinge hinge;
  std::optional<Hinge> linker;  // overrides `hinge` for the material
  std::map<std::string, std::map<std::string, Vec3>> sockets;
};

// The record, or the first thing wrong with it ("hinge: ...").
[[nodiscard]] std::variant<PdbRecord, std::string> read_pdb_record(const Record& record);

class Kit {
 public:
  // The meshes a complete kit holds; the hosts refuse the flight with fewer.
  static constexpr int ASSET_COUNT = 19;
  static constexpr std::string_view ASSETS = "showcase/living_scale/assets/";
  static constexpr std::string_view PROTEIN = "showcase/living_scale/living_protein";
  static constexpr const char* MANIFEST = "pdb_manifest.json";

  // The flight's own kit: `ASSETS` and the `PROTEIN` shader of the package
  // folder that `package` names, wherever the program was started from.
  explicit Kit(const Paths& package = Paths::from_environment());
  // Reads `folder`'s manifest and loads every valid record's mesh; the
  // materials still draw with the package's `PROTEIN`.
  explicit Kit(std::string folder, const Paths& package = Paths::from_environment());

  // `ASSETS` in the package folder that `package` names.
  static std::string package_assets(const Paths& package = Paths::from_environment());

  // The asset's mesh, reduced to the triangle target when one is given; null
  // for an id without a mesh.
  std::shared_ptr<Mesh> mesh(const std::string& id, int triangle_target = 0);
  // A copy of `source` with at most about `triangle_target` triangles,
  // cached under the id. Sources under one id share its levels; one whose
  // vertex count differs from the first's gets levels of its own (with a
  // warning line), cached as "<id>@<vertices>/<target>".
  std::shared_ptr<Mesh> reduce_mesh(const std::string& id, const std::shared_ptr<Mesh>& source, int triangle_target);
  // The levels `reduce_mesh` makes of a first surface; none when they cannot
  // be made. Touches nothing else, so a worker may make them.
  static std::optional<LodChain> lod_chain(const SurfaceArrays& arrays);
  // Copies of the kit's own meshes' first surfaces whose levels are not
  // made yet, by id; and levels made of such a copy elsewhere, taken as if
  // `reduce_mesh` had made them for the kit's own mesh (nothing when the id
  // has levels by now).
  std::vector<std::pair<std::string, SurfaceArrays>> unreduced() const;
  void adopt_lods(const std::string& id, std::optional<LodChain> chain);
  // The same for a mesh of the caller's that `reduce_mesh` will be asked to
  // reduce under `id`.
  void adopt_lods_of(const std::string& id, const std::shared_ptr<Mesh>& source, std::optional<LodChain> chain);
  // Whether `reduce_mesh` of the source under the id finds its levels made
  // (none left to make on the caller's thread).
  bool has_levels(const std::string& id, const std::shared_ptr<Mesh>& source) const;
  // The first mesh of "<id>.glb" in the folder, bypassing the manifest.
  static std::shared_ptr<Mesh> close_mesh(const std::string& id, const std::string& folder = package_assets());
  static int triangles(const Mesh& mesh);
  Vec3 size_nm(const std::string& id) const;
  Vec3 socket(const std::string& id, const std::string& socket_name, const std::string& member) const;
  // The first three entries of an array as floats; zero for anything shorter.
  static Vec3 vec(const Record& values);
  std::shared_ptr<ShaderMaterial> material(const std::string& id, const Color& tone, float tint_weight, bool receptor,
                                           bool crowd) const;

  const std::map<std::string, PdbRecord>& records() const { return records_; }
  const std::map<std::string, std::shared_ptr<Mesh>>& meshes() const { return meshes_; }
  int mesh_count() const { return static_cast<int>(meshes_.size()); }
  const std::string& folder() const { return folder_; }
  // The shader of every material the kit makes; null (after a warning
  // line) when the package lacks it.
  const std::shared_ptr<Shader>& protein() const { return protein_; }

  // Reduced meshes by key: the kit's own are "<id>/<target>"; other builders
  // keep meshes of their own making here under keys of their own.
  std::map<std::string, std::shared_ptr<Mesh>> variants;

 private:
  struct LodSource {
    std::shared_ptr<Mesh> source;  // the mesh first reduced under the id
    SurfaceArrays arrays;          // its first surface's vertices, with the levels' split copies
    std::vector<SurfaceLod> lods;  // finest first
    Aabb bounds;
  };

  std::string folder_;
  std::shared_ptr<Shader> protein_;
  std::map<std::string, PdbRecord> records_;
  std::map<std::string, std::shared_ptr<Mesh>> meshes_;
  std::map<std::string, LodSource> lod_sources_;
  // The key a source's levels are kept under: the id, or "<id>@<vertices>"
  // for one whose vertex count differs from the first source's.
  std::string chain_key(const std::string& id, const Mesh& source) const;
};

}  // namespace orv::shell
