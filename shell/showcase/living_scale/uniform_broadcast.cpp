/*
 * Indexes a tree's shader materials by the parameter names their shaders declare, then sets
 * published values through that index. Until collect has run, publish and publish_inner have
 * nothing to set. Inside collect the order matters: record gathers the materials during the walk,
 * the names are registered after it, and turn_specimen_shaders comes last because it reads the
 * finished specimen_origin list. Inner materials stay off the ordinary scale and haze lists, so
 * the two publishing calls never overwrite each other's values.
 */
#include "shell/showcase/living_scale/uniform_broadcast.h"

#include <algorithm>

#include "engine/render/shader.h"
#include "engine/scene/draw_preparer.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_journey.h"

namespace orv::shell {
namespace {

bool is_inner_root(const Node& node) { return node.name() == "DeepCoreRoot" || node.name() == "AtomOrigin"; }

bool inner_only(std::string_view name) {
  return name == "cell_scale" || name == "haze_clear" || name == "haze_density";
}

// The search resumes after the inserted text, so a replacement containing `from` is not matched
// again. `from` must not be empty, or the search would match at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool declares(const ShaderMaterial& m, std::string_view name) {
  return m.shader() && m.shader()->find_uniform(name) != nullptr;
}

// The materials the node draws with (null when it has no mesh).
std::vector<std::shared_ptr<Material>> drawn_materials(GeometryInstance& node) {
  std::shared_ptr<Mesh> mesh;
  if (auto* m = dynamic_cast<MeshInstance*>(&node)) mesh = m->mesh();
  if (auto* mm = dynamic_cast<MultiMeshInstance*>(&node); mm && mm->multimesh()) mesh = mm->multimesh()->mesh();
  if (!mesh) return {};
  std::vector<std::shared_ptr<Material>> drawn;
  if (node.material_override()) {
    // An override of any kind hides the surfaces' own materials.
    drawn.push_back(node.material_override());
  } else {
    auto* m = dynamic_cast<MeshInstance*>(&node);
    for (int s = 0; s < mesh->surface_count(); ++s)
      drawn.push_back(m ? m->active_material(s) : mesh->surface_material(s));
  }
  // Pushed even when null, so the list is empty only for a node without a mesh, which is what
  // record tests. Readers of the list must skip null entries.
  drawn.push_back(node.material_overlay());
  return drawn;
}

}  // namespace

void UniformBroadcast::collect(Node& root, const Node* skip) {
  geometry_.clear();
  materials_.clear();
  inner_materials_.clear();
  met_.clear();
  std::vector<std::pair<Node*, bool>> stack{{&root, false}};
  while (!stack.empty()) {
    const auto [node, parent_inner] = stack.back();
    stack.pop_back();
    if (node == skip) continue;
    // The flag is inherited by the whole subtree. The root's own name is not tested, so a walk
    // started at "AtomOrigin" itself treats its materials as outer ones.
    const bool inner = parent_inner || (node != &root && is_inner_root(*node));
    if (auto* geometry = dynamic_cast<GeometryInstance*>(node)) record(*geometry, inner);
    for (Node* child : node->children()) stack.emplace_back(child, inner);
  }
  std::map<const Shader*, std::vector<std::string>> names;  // read once per shader
  for (const auto& [material, inner] : met_) {
    const Shader* shader = material->shader().get();
    if (!shader) continue;
    auto it = names.find(shader);
    if (it == names.end()) it = names.emplace(shader, shader->parameter_names()).first;
    for (const std::string& name : it->second) {
      if (inner && inner_only(name)) {
        // Only cell_scale adds to the inner list, so a material that declares the haze names as
        // well is not added again for them.
        if (name == "cell_scale") inner_materials_.push_back(material);
        continue;
      }
      enlist(name, material);
    }
  }
  const std::vector<const Material*> turned = turn_specimen_shaders();
  if (turned.empty() || !root.is_inside_tree()) return;
  // Nodes the tree prepared ahead with the shaders before their turn would
  // otherwise make the turned ones in the frame that first draws them.
  DrawPreparer& prepare = DrawPreparer::of(*root.tree());
  for (GeometryInstance* node : geometry_) {
    const std::vector<std::shared_ptr<Material>> drawn = drawn_materials(*node);
    // Turning swaps the shader inside the same material object, so comparing material pointers
    // still finds the nodes affected.
    if (std::any_of(drawn.begin(), drawn.end(), [&turned](const std::shared_ptr<Material>& m) {
          return m && std::find(turned.begin(), turned.end(), m.get()) != turned.end();
        }))
      prepare.queue(node);
  }
}

void UniformBroadcast::record(GeometryInstance& node, bool inner) {
  const std::vector<std::shared_ptr<Material>> drawn = drawn_materials(node);
  if (drawn.empty()) return;
  geometry_.push_back(&node);
  for (const auto& material : drawn) {
    auto shader_material = std::dynamic_pointer_cast<ShaderMaterial>(material);
    if (!shader_material) continue;
    // A material shared by several nodes keeps one entry, and the last node met decides its flag:
    // met outside first and under "AtomOrigin" later, it counts as inner everywhere.
    const auto it = std::find_if(met_.begin(), met_.end(), [&](const auto& m) { return m.first == shader_material; });
    if (it == met_.end())
      met_.emplace_back(shader_material, inner);
    else
      it->second = inner;
  }
}

// The repeat check matters because turn_specimen_shaders may enlist a material that collect
// already registered under world_inv_basis.
void UniformBroadcast::enlist(std::string_view name, const std::shared_ptr<ShaderMaterial>& material) {
  auto& list = materials_[std::string(name)];
  if (std::find(list.begin(), list.end(), material) == list.end()) list.push_back(material);
}

std::string UniformBroadcast::with_world_basis(const std::string& code) {
  // The second test makes the patch idempotent: a source patched by an earlier collect carries the
  // name and comes back unchanged.
  if (code.find(SPECIMEN_RETURN) == std::string::npos || code.find("world_inv_basis") != std::string::npos) return code;
  std::string out;
  std::size_t start = 0;
  // With `<=`, a source ending in a newline gets one last pass over an empty line, which adds
  // nothing, so the line endings are kept as they were.
  while (start <= code.size()) {
    std::size_t end = code.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = code.size();
    const std::string_view line(code.data() + start, end - start);
    out.append(line);
    if (!last) out.push_back('\n');
    if (trimmed(line) == SPECIMEN_LINE) {
      // A declaration on an unterminated final line needs its newline first, or the new uniform
      // would be joined to it.
      if (last) out.push_back('\n');
      // The uniform starts as the identity matrix, so the turned return gives the same position as
      // the plain one until a basis is published.
      out.append(BASIS_LINE);
      out.push_back('\n');
    }
    if (last) break;
    start = end + 1;
  }
  replace_all(out, SPECIMEN_RETURN, TURNED_RETURN);
  return out;
}

std::vector<const Material*> UniformBroadcast::turn_specimen_shaders() {
  std::vector<const Material*> turned_materials;
  const auto specimen = materials_.find("specimen_origin");
  if (specimen == materials_.end()) return turned_materials;
  // Materials that share a shader share its patched copy.
  std::map<const Shader*, std::shared_ptr<Shader>> patched;
  for (const auto& material : specimen->second) {
    // Not null: the material is on this list only because its shader declared specimen_origin.
    const std::shared_ptr<Shader>& shader = material->shader();
    if (!shader->path().empty()) continue;  // a file's shader is never rewritten
    auto it = patched.find(shader.get());
    if (it == patched.end()) {
      std::string code = with_world_basis(shader->code());
      // An unchanged source maps to the original shader, so the comparison below leaves that
      // material alone.
      auto turned = code == shader->code() ? shader : Shader::from_code(std::move(code), shader->include_root());
      it = patched.emplace(shader.get(), std::move(turned)).first;
    }
    if (it->second != shader) {
      material->set_shader(it->second);
      turned_materials.push_back(material.get());
    }
  }
  // collect registered the names before the patch, so the uniform it added has to be enlisted
  // here. The text search also covers shaders that carried the name already.
  for (const auto& material : std::vector(specimen->second))
    if (material->shader()->code().find("world_inv_basis") != std::string::npos) enlist("world_inv_basis", material);
  return turned_materials;
}

void UniformBroadcast::publish(std::string_view name, const ShaderValue& value) {
  const auto* materials = list(name);
  if (!materials) return;
  for (const auto& material : *materials) material->set_parameter(name, value);
}

// Clear distance is divided by the unit and density multiplied by it, so their product, which has
// no unit, is the same in inner and outer units.
void UniformBroadcast::publish_inner(double mag, double haze_clear, double haze_density) {
  const double unit = Journey::INNER_UNIT;
  const std::pair<const char*, float> values[] = {{"cell_scale", static_cast<float>(mag * unit)},
                                                  {"haze_clear", static_cast<float>(haze_clear / unit)},
                                                  {"haze_density", static_cast<float>(haze_density * unit)}};
  for (const auto& material : inner_materials_)
    for (const auto& [name, value] : values)
      if (declares(*material, name)) material->set_parameter(name, value);
}

// The map's transparent comparison finds a string_view without building a string. The returned
// pointer holds only until the next collect clears the map.
const std::vector<std::shared_ptr<ShaderMaterial>>* UniformBroadcast::list(std::string_view name) const {
  const auto it = materials_.find(name);
  return it == materials_.end() ? nullptr : &it->second;
}

}  // namespace orv::shell
