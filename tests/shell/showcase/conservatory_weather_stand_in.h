#pragma once

// A small conservatory for the weather and garden suites: the room view the
// module asks for, models made in code (a leafy broadleaf, an oak, a fir,
// rocks, a fern and a shrub, each one mesh part) and a texture cache that
// counts what was asked and answers from pictures written into its folder.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader_library.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/study_lab/modules/conservatory_weather_v4.h"

namespace orv::test {

// A model of one part: a sphere of that height and radius standing on y = 0,
// drawn with `material`.
inline shell::ModelParts sphere_model(const std::string& part, float radius, float height,
                                      std::shared_ptr<Material> material, int segments = 24) {
  primitives::SphereShape shape;
  shape.radius = radius;
  shape.height = height;
  shape.radial_segments = segments;
  shape.rings = segments / 2;
  std::shared_ptr<Mesh> mesh = primitives::sphere(shape, material);
  shell::ModelParts model;
  model.parts.push_back({part, mesh, Transform3D::from_origin(Vec3(0.0f, height * 0.5f, 0.0f)), {material}});
  model.bounds = mesh->aabb().transformed(model.parts[0].pose);
  return model;
}

inline std::shared_ptr<StandardMaterial> leaf_material() {
  auto m = std::make_shared<StandardMaterial>();
  m->transparency = Transparency::AlphaScissor;
  m->albedo_color = Color(0.5f, 0.6f, 0.4f, 1.0f);
  return m;
}

inline std::shared_ptr<StandardMaterial> bark_material() {
  auto m = std::make_shared<StandardMaterial>();
  m->albedo_color = Color(0.3f, 0.25f, 0.2f, 1.0f);
  return m;
}

class WeatherStandIn : public Node3D, public shell::WeatherRoom {
 public:
  explicit WeatherStandIn(std::string asset = "/nowhere/conservatory") : Node3D("Conservatory"), dir(std::move(asset)) {}

  Node3D& room_node() override { return *this; }
  shell::ModelTable& models() override { return table; }
  std::string asset_dir() const override { return dir; }
  std::shared_ptr<Texture2D> texture(const std::string& path) override {
    asked.push_back(path);
    return nullptr;
  }
  std::shared_ptr<StandardMaterial> pbr(const std::string& folder, const Color& tint, float tiling) override {
    auto m = std::make_shared<StandardMaterial>();
    m->albedo_color = tint;
    m->uv1_scale = Vec3(tiling);
    m->set_resource_name(folder);
    return m;
  }
  std::shared_ptr<ShaderMaterial> module_material(const char* shader_path) override {
    std::shared_ptr<Shader> shader;
    if (tree() != nullptr) shader = ShaderLibrary::of(*tree()).load(shader_path);
    return std::make_shared<ShaderMaterial>(std::move(shader));
  }
  void animate(std::shared_ptr<ShaderMaterial> material) override { animated.push_back(std::move(material)); }

  // Every garden model of the conservatory, made in code.
  void stock_garden_models() {
    table["tree.glb"] = sphere_model("Broadleaf", 0.9f, 2.4f, leaf_material());
    table["veteran_oak.glb"] = sphere_model("Oak", 1.1f, 2.8f, leaf_material());
    table["fir_sapling_medium.glb"] = sphere_model("Fir", 0.6f, 2.2f, leaf_material());
    table["rock_moss_03.glb"] = sphere_model("StoneA", 0.5f, 0.4f, bark_material());
    table["rock_moss_01.glb"] = sphere_model("StoneB", 0.5f, 0.5f, bark_material());
    table["fern_02_a.glb"] = sphere_model("Fern", 0.3f, 0.3f, leaf_material());
    table["estate_shrub.glb"] = sphere_model("Shrub", 0.5f, 0.8f, leaf_material());
  }

  std::string dir;
  shell::ModelTable table;
  std::vector<std::string> asked;
  std::vector<std::shared_ptr<ShaderMaterial>> animated;
};

}  // namespace orv::test
