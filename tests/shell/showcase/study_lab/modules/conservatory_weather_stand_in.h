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
#include <limits>

#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/render/primitives.h"
#include "engine/render/shader_library.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/node3d.h"
#include "engine/scene/reflection_probe.h"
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
  // Half as many rings as segments keeps the faces roughly even: 24 segments give 12 rings.
  shape.rings = segments / 2;
  std::shared_ptr<Mesh> mesh = primitives::sphere(shape, material);
  shell::ModelParts model;
  // The pose lifts the centred sphere by half its height, so a 2.4 m model is raised 1.2 m and its
  // foot rests on y = 0. The material is given both to the mesh and to the part's own list.
  model.parts.push_back({part, mesh, Transform3D::from_origin(Vec3(0.0f, height * 0.5f, 0.0f)), {material}});
  // The bounds must include the same lift, or they would reach half the height below the ground.
  model.bounds = mesh->aabb().transformed(model.parts[0].pose);
  return model;
}

// Alpha scissor, besides the colour, is what sets foliage apart from bark_material(). Each call
// makes a new material, so changing one model's leaves leaves the others alone.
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

// Holds the room's answers and the records of what was asked. The pointers and materials made by
// furnish() are null before it runs.
class WeatherStandIn : public Node3D, public shell::WeatherRoom {
 public:
  explicit WeatherStandIn(std::string asset = "/nowhere/conservatory") : Node3D("Conservatory"), dir(std::move(asset)) {}

  Node3D& room_node() override { return *this; }
  shell::ModelTable& models() override { return table; }
  std::string asset_dir() const override { return dir; }
  // Notes the path, repeats included, and answers with no texture, so a caller has to cope with
  // null.
  std::shared_ptr<Texture2D> texture(const std::string& path) override {
    asked.push_back(path);
    return nullptr;
  }
  std::shared_ptr<StandardMaterial> pbr(const std::string& folder, const Color& tint, float tiling) override {
    auto m = std::make_shared<StandardMaterial>();
    m->albedo_color = tint;
    m->uv1_scale = Vec3(tiling);
    // The folder is kept as the resource name, so a test can tell which surface a material was
    // asked for.
    m->set_resource_name(folder);
    return m;
  }
  std::shared_ptr<ShaderMaterial> module_material(const char* shader_path) override {
    std::shared_ptr<Shader> shader;
    // The shader library belongs to the tree. Outside one, the material is still made but has a
    // null shader, so the room should be in its tree before furnish() creates the curtains.
    if (tree() != nullptr) shader = ShaderLibrary::of(*tree()).load(shader_path);
    return std::make_shared<ShaderMaterial>(std::move(shader));
  }
  void animate(std::shared_ptr<ShaderMaterial> material) override { animated.push_back(std::move(material)); }
  Environment* environment() override { return env.get(); }
  std::shared_ptr<ShaderMaterial> rain_glass() override { return glass; }
  std::vector<MultiMeshInstance*> showers() override {
    std::vector<MultiMeshInstance*> out;
    // The references are weak in effect: a curtain that has been freed gives null and is skipped.
    for (const Ref<MultiMeshInstance>& c : curtains)
      if (c.get()) out.push_back(c.get());
    return out;
  }
  float last_flash() const override { return flash; }
  Vec3 wick_position(std::string_view emitter) override {
    auto found = wicks.find(std::string(emitter));
    // An emitter without an entry in `wicks` is reported at infinity, not at the origin, which
    // would be a real place in the room.
    return found == wicks.end() ? Vec3(std::numeric_limits<float>::infinity()) : found->second;
  }

  // The room's own share of the build that the module finds by name: a
  // shader sky, the rain glass pane, the slate floor and sills, the mist,
  // four rain curtains, the fanlight light and mist, spores (every third
  // warm), the eave drops and the main probe.
  static const char* sky_source() {
    // Only sheet_light changes the colour here. The other uniforms are declared so that they exist
    // under these names when parameters are set or read.
    return "shader_type sky;\n"
           "uniform vec3 moon_direction = vec3(0.0, 1.0, 0.0);\n"
           "uniform float moon_radius = 0.031;\n"
           "uniform float azimuth = 0.0;\n"
           "uniform sampler2D storm_clouds;\n"
           "uniform float cloud_cover = 0.0;\n"
           "uniform float storm_drift = 0.0;\n"
           "uniform float sheet_light = 0.0;\n"
           "uniform vec3 lunar_albedo = vec3(1.0);\n"
           "void sky() { COLOR = vec3(0.01) + sheet_light; }\n";
  }
  static const char* glass_source() {
    // The non-zero defaults give a starting value to compare with after a change. The fragment
    // itself uses none of them.
    return "shader_type spatial;\n"
           "uniform vec3 moon_direction = vec3(0.0, 1.0, 0.0);\n"
           "uniform float moon_radius = 0.0;\n"
           "uniform float refraction_strength = 1.25;\n"
           "uniform float condensation = 0.72;\n"
           "uniform float rain_intensity = 1.4;\n"
           "uniform float droplet_glints = 1.75;\n"
           "uniform vec3 practical_positions[3];\n"
           "uniform float practical_strengths[3];\n"
           "void fragment() { ALBEDO = vec3(0.1); }\n";
  }
  static const char* floor_source() {
    // Shared as source by the slate, the sills and the eave drops, but each of the three gets its
    // own material, so their wetness can differ.
    return "shader_type spatial;\n"
           "uniform float wetness = 0.0;\n"
           "uniform sampler2D height_map;\n"
           "uniform float normal_strength = 1.0;\n"
           "void fragment() { ALBEDO = vec3(0.2); }\n";
  }
  // Meant to run once per room: a second call would add every node again and leave eight curtains
  // in the list. The nodes carry the names the module searches for.
  void furnish() {
    env = std::make_shared<Environment>();
    env->sky = std::make_shared<Sky>();
    sky = std::make_shared<ShaderMaterial>(Shader::from_code(sky_source()));
    env->sky->material = sky;
    glass = std::make_shared<ShaderMaterial>(Shader::from_code(glass_source()));
    // The pane and the slate sit one level down, under this node, while the sills and the rest are
    // direct children of the room.
    auto* house = make_child<Node3D>("Glasshouse");
    pane = house->make_child<MeshInstance>(primitives::box(), "ConservatoryGlass");
    pane->set_position(Vec3(0.0f, 1.5f, 0.0f));
    slate_material = std::make_shared<ShaderMaterial>(Shader::from_code(floor_source()));
    slate = house->make_child<MeshInstance>(primitives::plane(), "WetSlate");
    slate->set_material_override(slate_material);
    // One material serves both sills, so a parameter set through either shows on both.
    sill_material = std::make_shared<ShaderMaterial>(Shader::from_code(floor_source()));
    for (const char* name : {"DrippingSill", "DrippingSillWest"})
      make_child<MeshInstance>(primitives::box(), name)->set_material_override(sill_material);
    auto curtain_material = module_material(shell::ConservatoryWeatherV4::kRainCurtainShader);
    const Vec3 rests[] = {{0, 0, 3.7f}, {0, 0, -3.7f}, {2.9f, 0, 0}, {-2.9f, 0, 0}};
    for (const Vec3& rest : rests) {
      auto mm = std::make_shared<MultiMesh>();
      mm->set_mesh(primitives::quad());
      auto* c = make_child<MultiMeshInstance>(mm, "SilverRainCurtain");
      c->set_material_override(curtain_material);
      // The rest position is stored only as metadata; the curtain node itself is left at the
      // origin. The four rests lie 3.7 m out along z and 2.9 m out along x.
      c->set_meta("rest", Record::array({rest.x, rest.y, rest.z}));
      curtains.emplace_back(c);
    }
    auto* fan = add_child(std::make_unique<Light>(Light::Kind::Spot, "MoonThroughWesternFanlight"));
    fan->set_transform(Transform3D::looking_at_from(shell::WeatherRoom::SHAFT_ENTRY, shell::WeatherRoom::SHAFT_FOOT));
    make_child<FogVolume>("MistInTheFanlight");
    auto spores_mm = std::make_shared<MultiMesh>();
    spores_mm->set_use_custom_data(true);
    spores_mm->set_instance_count(30);
    for (int i = 0; i < 30; ++i) {
      // Runs from 0 to 1 in ten steps: i = 0 lies at the shaft's entry, i = 9 at its foot, and i =
      // 10 starts again at the entry. The 30 spores therefore sit three to a point.
      const float along = static_cast<float>(i % 10) / 9.0f;
      const Vec3 p = shell::WeatherRoom::SHAFT_ENTRY +
                     (shell::WeatherRoom::SHAFT_FOOT - shell::WeatherRoom::SHAFT_ENTRY) * along;
      spores_mm->set_instance_transform(i, Transform3D::from_origin(p));
      // The third value marks warmth: 0.9 for i = 0, 3, 6 and so on, ten of the 30, and 0.2 for
      // the rest.
      spores_mm->set_instance_custom_data(i, Vec4(0.1f, 1.0f, i % 3 == 0 ? 0.9f : 0.2f, 0.0f));
    }
    spores = make_child<MultiMeshInstance>(spores_mm, "AirborneSpores");
    eave_material = std::make_shared<ShaderMaterial>(Shader::from_code(floor_source()));
    // The drops start with an empty multimesh, so this node offers a name and a material but no
    // instances.
    make_child<MultiMeshInstance>(std::make_shared<MultiMesh>(), "EaveDrops")->set_material_override(eave_material);
    auto* probe = make_child<ReflectionProbe>("GlasshouseReflections");
    probe->set_layers(1u << 17);
    // The probe lies on layer bit 17 alone, but its mask takes in bits 17 and 18.
    probe->set_cull_mask((1u << 17) | (1u << 18));
  }

  // Every garden model of the conservatory, made in code.
  void stock_garden_models() {
    // The keys are the file names the models are looked up by. Sizes are radius, then height: this
    // tree is 1.8 m wide and 2.4 m tall. The two rocks take the bark material and so have no alpha
    // scissor.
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
  std::shared_ptr<Environment> env;
  std::shared_ptr<ShaderMaterial> sky, glass, slate_material, sill_material, eave_material;
  // Held as references rather than raw pointers, because showers() must notice when a curtain has
  // been freed.
  std::vector<Ref<MultiMeshInstance>> curtains;
  std::map<std::string, Vec3> wicks;
  float flash = 0.0f;
  // Borrowed from the scene, which owns the nodes; valid only while those nodes live.
  MeshInstance* pane = nullptr;
  MeshInstance* slate = nullptr;
  MultiMeshInstance* spores = nullptr;
};

}  // namespace orv::test
