#pragma once

// The flight's uniform broadcast: once the world is built, every shader
// material of its tree is registered under each parameter name its shader
// declares (its includes' too); each frame the world sets a published name
// on every material registered under it. Materials under the inner roots
// ("DeepCoreRoot", "AtomOrigin") take the scale and haze in inner units
// instead, set on their own list.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/node.h"
#include "engine/render/material.h"
#include "engine/render/shader_value.h"
#include "engine/scene/visual_instance.h"

namespace orv::shell {

class UniformBroadcast {
 public:
  // The text a run-time specimen-space shader returns, and what it becomes
  // so the world's own turn is undone too.
  static constexpr std::string_view SPECIMEN_RETURN = "return (world - specimen_origin)";
  static constexpr std::string_view TURNED_RETURN = "return (world_inv_basis * (world - specimen_origin))";
  static constexpr std::string_view SPECIMEN_LINE = "uniform vec3 specimen_origin;";
  static constexpr std::string_view BASIS_LINE = "uniform mat3 world_inv_basis = mat3(1.0);";

  // Walks the tree below `root` depth first (a node's children last child
  // first), leaving out `skip` and everything below it, and records the
  // mesh nodes and batches with a mesh and the shader materials they draw
  // with. Forgets what an earlier call recorded. Nodes added later take no part.
  // Nodes whose shader it turns (see with_world_basis) are queued again on
  // the tree's DrawPreparer, for the turned shader.
  void collect(Node& root, const Node* skip = nullptr);

  // Sets `name` on every material registered under it; nothing for a name
  // without a list.
  void publish(std::string_view name, const ShaderValue& value);
  // The inner roots' scale and haze: cell_scale = mag * inner unit,
  // haze_clear = clear / inner unit, haze_density = density * inner unit,
  // each on the inner materials that declare it.
  void publish_inner(double mag, double haze_clear, double haze_density);

  // A run-time shader's source patched to carry `world_inv_basis`; the
  // source itself when it lacks the return text or has the name already.
  static std::string with_world_basis(const std::string& code);

  // Every mesh node and batch that was met.
  const std::vector<GeometryInstance*>& geometry() const { return geometry_; }
  // Parameter name -> the materials registered under it, each once.
  const std::map<std::string, std::vector<std::shared_ptr<ShaderMaterial>>, std::less<>>& materials() const {
    return materials_;
  }
  const std::vector<std::shared_ptr<ShaderMaterial>>& inner_materials() const { return inner_materials_; }
  const std::vector<std::shared_ptr<ShaderMaterial>>* list(std::string_view name) const;

 private:
  void record(GeometryInstance& node, bool inner);
  void enlist(std::string_view name, const std::shared_ptr<ShaderMaterial>& material);
  // The materials whose shader it turned.
  std::vector<const Material*> turn_specimen_shaders();

  std::vector<GeometryInstance*> geometry_;
  std::map<std::string, std::vector<std::shared_ptr<ShaderMaterial>>, std::less<>> materials_;
  std::vector<std::shared_ptr<ShaderMaterial>> inner_materials_;
  // In the order first met, with the inner flag of the node last met at.
  std::vector<std::pair<std::shared_ptr<ShaderMaterial>, bool>> met_;
};

}  // namespace orv::shell
