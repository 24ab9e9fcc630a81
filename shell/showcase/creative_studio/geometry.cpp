/*
 * Builds the scene pieces that showcase figures are made of and flattens glTF models into posed
 * mesh parts. The helpers keep no state: loaders give null or empty parts on failure, and the
 * builders hang new nodes under the parent they are given. A box goes through the same node
 * builder as other meshes, while a model is imported, instanced, walked depth first with poses
 * multiplied on the way down, and then measured. The temporary node tree is dropped at the end,
 * and the parts keep shared ownership of their meshes and materials.
 */
#include "shell/showcase/creative_studio/geometry.h"

#include <cmath>

#include "engine/assets/gltf_importer.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/os.h"
#include "engine/core/scene_tree.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/sample_home.h"

namespace orv::shell {

std::shared_ptr<Shader> Geometry::package_shader(const SceneTree& tree, std::string_view path) {
  std::shared_ptr<Shader> shader;
  const std::string root = tree.paths().package_dir();
  if (Shader::load(root, path, shader) != Error::Ok || !shader) {
    log::warn("showcase: the shader %s is missing", std::string(path).c_str());
    return nullptr;
  }
  // A shader can load and still carry a parse error, so this second test keeps a broken one from
  // reaching a material.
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
  // A shader that did not load was reported where it was read; its
  // material takes no values.
  if (m->shader())
    for (const auto& [name, value] : parameters) m->set_parameter(name, value);
  return m;
}

bool Geometry::set_uniform(ShaderMaterial& material, std::string_view name, ShaderValue value) {
  const Shader* shader = material.shader().get();
  // Looking the uniform up first lets a missing one end as a quiet false; a value the material
  // refuses also ends as false.
  if (!shader || !shader->find_uniform(name)) return false;
  return material.try_set_parameter(name, std::move(value)) == Error::Ok;
}

MeshInstance* Geometry::mesh(Node& parent, std::shared_ptr<Mesh> shape, std::shared_ptr<Material> material,
                             const Vec3& position) {
  auto* node = parent.make_child<MeshInstance>(std::move(shape));
  node->set_material_override(std::move(material));
  node->set_position(position);
  return node;
}

MeshInstance* Geometry::box(Node& parent, const Vec3& size, const Vec3& position, std::shared_ptr<Material> material) {
  primitives::BoxShape shape;
  shape.size = size;
  return mesh(parent, primitives::box(shape), std::move(material), position);
}

std::shared_ptr<Mesh> Geometry::sphere(int detail) {
  primitives::SphereShape shape;
  shape.radius = 1.0f;
  shape.height = 2.0f;
  shape.radial_segments = detail;
  // Integer division: 20 segments give 10 rings, and so do 21.
  shape.rings = detail / 2;
  return primitives::sphere(shape);
}

void Geometry::align_segment(Node3D& node, const Vec3& a, const Vec3& b, float radius, float overlap) {
  const Vec3 span = b - a;
  const float len = length(span);
  // Equal end points would divide by zero, so +y stands in for the missing direction.
  const Vec3 axis = len > 0.0f ? span / len : Vec3(0, 1, 0);
  // The helper vector must not run nearly parallel to the axis, or the cross product shrinks
  // towards zero and its direction becomes unstable. Past |z| = 0.9, about 26 degrees from the z
  // axis, x replaces -z.
  const Vec3 side = std::abs(axis.z) < 0.9f ? normalized(cross(axis, Vec3(0, 0, -1))) : normalized(cross(axis, Vec3(1, 0, 0)));
  const Vec3 third = cross(side, axis);
  // The columns are the sphere's semi-axes. From (0, 0, 0) to (0, 0.2, 0) with overlap 0.01 the
  // long one is 0.11, so the ellipsoid spans y from -0.01 to 0.21.
  const Basis basis(side * radius, axis * (len * 0.5f + overlap), third * radius);
  node.set_transform(Transform3D(basis, (a + b) * 0.5f));
}

const ModelPart* ModelParts::find(std::string_view name) const {
  for (const ModelPart& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

std::string Geometry::asset_path(const Os& os, std::string_view override, std::string_view file,
                                 const std::string& samples) {
  if (!override.empty()) {
    const std::optional<std::string> value = os.env(override);
    if (value && !value->empty()) return *value;
  }
  const std::string below = fs::join("orvane-reality/.work/ad-assets", file);
  return or_sample(fs::join(os.env_or("HOME", ""), below), samples, below);
}

namespace {

// A URI the model may name beside "data:": a relative path whose segments
// never climb out of the model's folder.
bool stays_in_folder(const std::string& uri) {
  // Refusing any colon rules out schemes as well as drive letters.
  if (uri.empty() || uri.front() == '/' || uri.front() == '\\' || uri.find(':') != std::string::npos) return false;
  std::size_t start = 0;
  // The bound includes size() so that a trailing separator yields one last empty segment, which
  // then leaves through the npos break.
  while (start <= uri.size()) {
    const std::size_t end = uri.find_first_of("/\\", start);
    const std::string_view segment(uri.data() + start, (end == std::string::npos ? uri.size() : end) - start);
    // Whole segments are compared: "a/../b.bin" is refused although it would end inside the
    // folder, while "a..b.bin" passes.
    if (segment == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

void collect_parts(const Node3D& node, const Transform3D& above, ModelParts& out) {
  const Transform3D pose = above * node.transform();
  if (const auto* m = dynamic_cast<const MeshInstance*>(&node); m && m->mesh()) {
    ModelPart part{m->name(), m->mesh(), pose, {}};
    for (int s = 0; s < m->surface_count(); ++s) part.materials.push_back(m->active_material(s));
    out.parts.push_back(std::move(part));
  }
  // A child that is not a Node3D ends the descent there, with whatever hangs below it; a Node3D
  // without a mesh still passes its pose on.
  for (const Node* child : node.children())
    if (const auto* c = dynamic_cast<const Node3D*>(child)) collect_parts(*c, pose, out);
}

}  // namespace

ModelParts Geometry::load_model(const std::string& path) {
  std::optional<std::string> bytes = fs::read_file(path);
  if (!bytes) return {};
  const std::string dir = fs::parent_dir(path);
  // Kept outside the callback so that one refused URI rejects the model even when the importer
  // carries on without that resource.
  bool refused = false;
  GltfImportOptions options;
  options.load_uri = [&dir, &refused](const std::string& uri) -> std::optional<std::string> {
    if (!stays_in_folder(uri)) {
      refused = true;
      return std::nullopt;
    }
    return fs::read_file(fs::join(dir, uri));
  };
  ModelAsset asset;
  if (import_gltf(*bytes, asset, nullptr, options) != Error::Ok || refused) return {};
  std::unique_ptr<Node3D> root = asset.instance("Model");
  ModelParts out;
  // The generated root holds the file's scene roots; it stands for the
  // identity above them.
  for (const Node* child : root->children())
    if (const auto* c = dynamic_cast<const Node3D*>(child)) collect_parts(*c, Transform3D(), out);
  root.reset();
  if (out.parts.empty()) return {};
  // Seeding with the first part's box keeps a default box out of the result; merging that part
  // again below changes nothing. The empty check above makes front() valid.
  out.bounds = out.parts.front().mesh->aabb().transformed(out.parts.front().pose);
  for (const ModelPart& p : out.parts) out.bounds = out.bounds.merge(p.mesh->aabb().transformed(p.pose));
  return out;
}

}  // namespace orv::shell
