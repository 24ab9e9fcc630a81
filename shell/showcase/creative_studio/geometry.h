#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/math/vector.h"
#include "engine/render/shader_value.h"

namespace orv {
class Material;
class Mesh;
class MeshInstance;
class Node;
class Node3D;
class SceneTree;
class Shader;
class ShaderMaterial;
class Texture2D;
}  // namespace orv

namespace orv::shell {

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
  // A sphere of radius 1 (height 2), `detail` radial segments and
  // detail / 2 rings.
  static std::shared_ptr<Mesh> sphere(int detail = 20);
  // Places `node` so that a unit sphere under it becomes an ellipsoid along
  // a to b: long semi-axis |b - a| / 2 + overlap, the two others `radius`,
  // centred on the midpoint. A zero segment stands along +y.
  static void align_segment(Node3D& node, const Vec3& a, const Vec3& b, float radius, float overlap = 0.0f);
};

}  // namespace orv::shell
