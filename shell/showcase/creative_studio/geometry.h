#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/shader_value.h"

namespace orv {
class Material;
class Mesh;
class MeshInstance;
class Node;
class Node3D;
class Os;
class SceneTree;
class Shader;
class ShaderMaterial;
class Texture2D;
}  // namespace orv

namespace orv::shell {

// One mesh node of an imported model: its name, its mesh, its transform
// relative to the model's root (the root's own included) and, per surface
// of the mesh, the material the node drew it with (null: none).
struct ModelPart {
  std::string name;
  std::shared_ptr<Mesh> mesh;
  Transform3D pose;
  std::vector<std::shared_ptr<Material>> materials;
};

// A model split into its mesh parts, depth first (a node before its
// children, children in file order), and the box around every part's mesh
// box carried through its pose, in the root's space. Empty when there is no
// model. The meshes and materials live on through the parts; the imported
// node tree does not.
struct ModelParts {
  std::vector<ModelPart> parts;
  Aabb bounds;

  bool empty() const { return parts.empty(); }
  // The first part of that name, or null.
  const ModelPart* find(std::string_view name) const;
};

// The small builders the showcase figures share: package shaders and
// pictures, shader materials, meshes under a parent and ellipsoids stretched
// along a segment.
class Geometry {
 public:
  using Parameters = std::map<std::string, ShaderValue, std::less<>>;

  // A shader of the application package ("showcase/creative_studio/cobalt_hands"),
  // or null with a warning line when it is missing or does not parse.
  static std::shared_ptr<Shader> package_shader(const SceneTree& tree, std::string_view path);
  // A picture of the package as a texture, or null with a warning line.
  static std::shared_ptr<Texture2D> package_texture(const SceneTree& tree, std::string_view path);

  // A new material of that shader with every entry set as a uniform (an
  // entry the shader does not declare is refused with the material's warning).
  static std::shared_ptr<ShaderMaterial> material(std::shared_ptr<Shader> shader, const Parameters& parameters = {});
  // Sets a uniform the material's shader declares; false (and silent, as
  // it runs every frame) when there is no shader or it lacks the uniform.
  static bool set_uniform(ShaderMaterial& material, std::string_view name, ShaderValue value);
  // A new mesh node under `parent` with `shape`, the material as its override
  // and that local position.
  static MeshInstance* mesh(Node& parent, std::shared_ptr<Mesh> shape, std::shared_ptr<Material> material,
                            const Vec3& position = Vec3(0.0f));
  // A box of that full size (metres) as a mesh node under `parent`, centred
  // at `position`, drawn with `material` (null: the mesh's own).
  static MeshInstance* box(Node& parent, const Vec3& size, const Vec3& position, std::shared_ptr<Material> material);
  // A sphere of radius 1 (height 2), `detail` radial segments and
  // detail / 2 rings.
  static std::shared_ptr<Mesh> sphere(int detail = 20);
  // Places `node` so that a unit sphere under it becomes an ellipsoid along
  // a to b: long semi-axis |b - a| / 2 + overlap, the two others `radius`,
  // centred on the midpoint. A zero segment stands along +y.
  static void align_segment(Node3D& node, const Vec3& a, const Vec3& b, float radius, float overlap = 0.0f);

  // Where a showcase asset lies: the value of the environment variable
  // named `override` when that name is not empty and the variable holds a
  // non-empty value (unchanged), else HOME/orvane-reality/.work/ad-assets/`file`
  // when that exists, else the same path under `samples` (a stand-in home,
  // the built package's) when that exists; else the home one, missing.
  static std::string asset_path(const Os& os, std::string_view override, std::string_view file,
                                const std::string& samples = "");
  // The mesh parts of the glTF 2.0 file (text or binary) at `path`. External
  // buffers and pictures are read only from the file's own folder (relative
  // URIs that stay inside it) or from "data:" URIs; a model naming any other
  // is refused whole. Every failure (missing file, bad glTF, a refused URI,
  // no node or no mesh) gives the empty parts.
  static ModelParts load_model(const std::string& path);
};

}  // namespace orv::shell
