#include "shell/showcase/creative_studio/geometry.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

std::shared_ptr<Shader> Geometry::package_shader(const SceneTree& tree, std::string_view path) {
  std::shared_ptr<Shader> shader;
  const std::string root = tree.paths().package_dir();
  if (Shader::load(root, path, shader) != Error::Ok || !shader) {
    log::warn("showcase: the shader %s is missing", std::string(path).c_str());
    return nullptr;
  }
  if (!shader->ok()) {
    log::warn("showcase: the shader %s does not parse: %s", std::string(path).c_str(), shader->error()->message.c_str());
    return nullptr;
  }
  return shader;
}

std::shared_ptr<Texture2D> Geometry::package_texture(const SceneTree& tree, std::string_view path) {
  Image image;
  if (Image::load(tree.paths().package(path), image) != Error::Ok) {
    log::warn("showcase: the picture %s is missing", std::string(path).c_str());
    return nullptr;
  }
  auto texture = Texture2D::from_image(std::move(image));
  if (texture) texture->set_path(std::string(path));
  return texture;
}

std::shared_ptr<ShaderMaterial> Geometry::material(std::shared_ptr<Shader> shader, const Parameters& parameters) {
  auto m = std::make_shared<ShaderMaterial>(std::move(shader));
  for (const auto& [name, value] : parameters) (void)m->set_parameter(name, value);
  return m;
}

bool Geometry::set_uniform(ShaderMaterial& material, std::string_view name, ShaderValue value) {
  const Shader* shader = material.shader().get();
  if (!shader || !shader->find_uniform(name)) return false;
  return material.set_parameter(name, std::move(value)) == Error::Ok;
}

MeshInstance* Geometry::mesh(Node& parent, std::shared_ptr<Mesh> shape, std::shared_ptr<Material> material,
                             const Vec3& position) {
  auto* node = parent.make_child<MeshInstance>(std::move(shape));
  node->set_material_override(std::move(material));
  node->set_position(position);
  return node;
}

std::shared_ptr<Mesh> Geometry::sphere(int detail) {
  primitives::SphereShape shape;
  shape.radius = 1.0f;
  shape.height = 2.0f;
  shape.radial_segments = detail;
  shape.rings = detail / 2;
  return primitives::sphere(shape);
}

void Geometry::align_segment(Node3D& node, const Vec3& a, const Vec3& b, float radius, float overlap) {
  const Vec3 span = b - a;
  const float len = length(span);
  const Vec3 axis = len > 0.0f ? span / len : Vec3(0, 1, 0);
  const Vec3 side = std::abs(axis.z) < 0.9f ? normalized(cross(axis, Vec3(0, 0, -1))) : normalized(cross(axis, Vec3(1, 0, 0)));
  const Vec3 third = cross(side, axis);
  const Basis basis(side * radius, axis * (len * 0.5f + overlap), third * radius);
  node.set_transform(Transform3D(basis, (a + b) * 0.5f));
}

}  // namespace orv::shell
