#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

#include "engine/core/scene_tree.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"

namespace orv::shell {

int QuantumOrvaneFinale::Geo::point(const Vec3& p, const Vec3& normal, const Vec2& tag, const Vec2& landing) {
  v.push_back(p);
  n.push_back(normal);
  uv.push_back(tag);
  uv2.push_back(landing);
  return static_cast<int>(v.size()) - 1;
}

void QuantumOrvaneFinale::Geo::tri(int a, int b, int c) {
  const Vec3 face = glm::cross(v[c] - v[a], v[b] - v[a]);
  if (glm::dot(face, face) < 1e-20f) return;
  const bool reversed = glm::dot(face, n[a] + n[b] + n[c]) < 0.0f;
  for (int i : {a, reversed ? c : b, reversed ? b : c}) ix.push_back(static_cast<std::uint32_t>(i));
}

void QuantumOrvaneFinale::Geo::quad(int a, int b, int c, int d) {
  tri(a, b, c);
  tri(a, c, d);
}

std::shared_ptr<Mesh> QuantumOrvaneFinale::Geo::mesh() const {
  SurfaceArrays arrays;
  arrays.positions = v;
  arrays.normals = n;
  arrays.uvs = uv;
  arrays.uv2s = uv2;
  arrays.indices = ix;
  auto out = std::make_shared<Mesh>();
  if (out->add_surface(PrimitiveType::Triangles, std::move(arrays)) != Error::Ok) return nullptr;
  return out;
}

GeometryInstance* QuantumOrvaneFinale::_register(std::unique_ptr<GeometryInstance> node, const std::string& label,
                                                 const std::string& code, int priority) {
  const std::string root = tree() ? tree()->paths().package_dir() : std::string();
  auto material = std::make_shared<ShaderMaterial>(Shader::from_code(code, root));
  material->set_render_priority(priority);
  node->set_name(label);
  node->set_material_override(std::move(material));
  node->set_cast_shadow(ShadowCasting::Off);
  GeometryInstance* added = add_child(std::move(node));
  surfaces.push_back(added);
  return added;
}

MeshInstance* QuantumOrvaneFinale::_surface(const std::string& label, std::shared_ptr<Mesh> mesh,
                                            const std::string& code, int priority) {
  return static_cast<MeshInstance*>(
      _register(std::make_unique<MeshInstance>(std::move(mesh)), label, code, priority));
}

std::shared_ptr<ShaderMaterial> QuantumOrvaneFinale::_material(const GeometryInstance& node) {
  return std::dynamic_pointer_cast<ShaderMaterial>(node.material_override());
}

int QuantumOrvaneFinale::_triangle_count(const std::shared_ptr<Mesh>& mesh) {
  if (!mesh) return 0;
  if (const auto it = _mesh_triangles.find(mesh.get()); it != _mesh_triangles.end()) return it->second;
  int total = 0;
  for (const Surface& s : mesh->surfaces())
    total += (s.arrays.indices.empty() ? s.arrays.vertex_count() : static_cast<int>(s.arrays.indices.size())) / 3;
  _mesh_triangles.emplace(mesh.get(), total);
  counted_.push_back(mesh);
  return total;
}

std::shared_ptr<Mesh> QuantumOrvaneFinale::_sphere_mesh(int radial, int latitude_bands) {
  auto out = std::make_shared<Mesh>();
  if (out->add_surface(PrimitiveType::Triangles,
                       DnaReplisomeClimax::Surface::sphere_arrays(radial, latitude_bands - 1)) != Error::Ok)
    return nullptr;
  return out;
}

}  // namespace orv::shell
