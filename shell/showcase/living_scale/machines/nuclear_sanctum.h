#pragma once

// The inside of the nucleus: its two materials, the lit skin of the lamina,
// basket, chromatin, condensates and nucleosome copies, and the additive
// glow of its halos. Both erode away with the world's `sanctum_opacity`.
#include <memory>
#include <string>

#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

class NuclearSanctum : public Node3D {
 public:
  // Vertex channels both shaders read: colour (linear), uv.x (along a
  // fibre, around a condensate, or up a nucleosome), uv2 = (kind, phase)
  // with kind above 0.5 on condensates and glows.
  static const char* const SKIN;
  static const char* const AUREOLE;

  explicit NuclearSanctum(std::string name = "NuclearSanctum") : Node3D(std::move(name)) {}

  // Compiled against the package's include files.
  static std::shared_ptr<Shader> skin_shader(const std::string& package_dir);
  static std::shared_ptr<Shader> aureole_shader(const std::string& package_dir);

  // The first step of building: the two materials, made with the node, get
  // their shaders.
  void assign_shaders(const std::string& package_dir);
  // The thermal clock, on both materials.
  void animate(double t);

  const std::shared_ptr<ShaderMaterial> skin_material = std::make_shared<ShaderMaterial>();
  const std::shared_ptr<ShaderMaterial> glow_material = std::make_shared<ShaderMaterial>();
};

}  // namespace orv::shell
