// The flight's uniform broadcast on a small tree: who is registered under
// which name, the inner roots' own list, the specimen-space patch of
// run-time shaders, and publishing.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/clock.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/draw_preparer.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/uniform_broadcast.h"

namespace orv::shell {
namespace {

using Materials = std::vector<std::shared_ptr<ShaderMaterial>>;

// Each call builds its own shader and material, so text patched into one leaves the others alone.
// A compile error is recorded with the shader's message, but the material is still returned and
// the test runs on.
std::shared_ptr<ShaderMaterial> shader_material(const std::string& uniforms, const std::string& body = "") {
  auto shader =
      Shader::from_code("shader_type spatial;\n" + uniforms + body + "void fragment() { ALBEDO = vec3(1.0); }\n");
  EXPECT_TRUE(shader->ok()) << shader->error()->message;
  return std::make_shared<ShaderMaterial>(shader);
}

// A run-time shader is rewritten when it carries this return line and does not declare
// world_inv_basis itself; declaring specimen_origin alone is not enough.
const char* const kSpecimenBody = "vec3 specimen(vec3 world) {\n  return (world - specimen_origin);\n}\n";

// Passing null as the override leaves the mesh's surface material in force, which the "Plain" node
// relies on.
MeshInstance* mesh_node(Node& parent, const std::string& name, std::shared_ptr<Material> override_material) {
  auto* node = parent.make_child<MeshInstance>(primitives::box(), name);
  node->set_material_override(std::move(override_material));
  return node;
}

// The search resumes one character past each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// True only when the name has a list and that list holds this very material object exactly once. A
// false result therefore covers a missing list, an absent material and a duplicate entry alike.
bool listed(const UniformBroadcast& b, std::string_view name, const std::shared_ptr<ShaderMaterial>& m) {
  const Materials* list = b.list(name);
  return list && std::count(list->begin(), list->end(), m) == 1;
}

// The nodes and materials are built in declaration order before the constructor body hangs the
// meshes, so root must stay ahead of macro and atom, and atom ahead of finale. Most materials
// stand for one registration rule each, which is why several declare the same uniform names in
// different places.
struct World {
  Node3D root{"LivingScaleWorld"};
  Node3D* macro = root.make_child<Node3D>("MacroRoot");
  Node3D* atom = root.make_child<Node3D>("AtomOrigin");
  Node3D* finale = atom->make_child<Node3D>("QuantumOrvaneFinale");
  std::shared_ptr<ShaderMaterial> canyon = shader_material(
      "uniform vec3 specimen_origin;\nuniform float cell_scale = 1.0;\nuniform vec3 haze_color;\n", kSpecimenBody);
  std::shared_ptr<ShaderMaterial> surface = shader_material("uniform float life_time;\n");
  std::shared_ptr<ShaderMaterial> overlay = shader_material("uniform float cam_r;\n");
  std::shared_ptr<ShaderMaterial> hidden = shader_material("uniform float sanctum_opacity;\n");
  std::shared_ptr<ShaderMaterial> haze_only =
      shader_material("uniform float haze_clear;\nuniform float haze_density;\n");
  std::shared_ptr<ShaderMaterial> atoms =
      shader_material("uniform float cell_scale;\nuniform float haze_clear;\nuniform float life_time;\n");
  std::shared_ptr<ShaderMaterial> quanta = shader_material("uniform float life_time;\nuniform float cell_scale;\n");
  std::shared_ptr<ShaderMaterial> batch_surface = shader_material("uniform float haze_density;\n");

  World() {
    // Two nodes share one material, so the collection meets it twice but must list it once per
    // name.
    mesh_node(*macro, "Canyon", canyon);
    mesh_node(*macro, "CanyonTwin", canyon);
    // No override: the surface's own material, and the overlay on top.
    auto* plain = mesh_node(*macro, "Plain", nullptr);
    EXPECT_EQ(plain->try_set_surface_override_material(0, surface), Error::Ok);
    plain->set_material_overlay(overlay);
    // An override of another kind hides the surface material.
    auto* covered = mesh_node(*macro, "Covered", std::make_shared<StandardMaterial>());
    // No other material declares sanctum_opacity, so if this hidden one were registered, a list of
    // that name would exist and the test would catch it.
    EXPECT_EQ(covered->try_set_surface_override_material(0, hidden), Error::Ok);
    auto batch_mesh = primitives::box();
    EXPECT_EQ(batch_mesh->try_surface_set_material(0, batch_surface), Error::Ok);
    auto buffer = std::make_shared<MultiMesh>();
    buffer->set_mesh(batch_mesh);
    macro->make_child<MultiMeshInstance>(buffer, "Batch");
    macro->make_child<MultiMeshInstance>(std::make_shared<MultiMesh>(), "EmptyBatch");
    mesh_node(*atom, "HazeOnly", haze_only);
    mesh_node(*atom->make_child<Node3D>("Replisome"), "Atoms", atoms);
    mesh_node(*finale, "Quanta", quanta);
  }
};

TEST(UniformBroadcast, RegistersEveryDeclaredNameOnceAndSkipsTheFinale) {
  World w;
  UniformBroadcast b;
  b.collect(w.root, w.finale);
  // The seven are Canyon, CanyonTwin, Plain, Covered, Batch, HazeOnly and Atoms. Covered counts as
  // geometry even though its override brings no shader uniforms.
  EXPECT_EQ(b.geometry().size(), 7u);  // the empty batch and the finale's quanta are not drawn here
  EXPECT_TRUE(listed(b, "specimen_origin", w.canyon));
  EXPECT_TRUE(listed(b, "cell_scale", w.canyon));
  EXPECT_TRUE(listed(b, "haze_color", w.canyon));
  EXPECT_TRUE(listed(b, "life_time", w.surface));
  EXPECT_TRUE(listed(b, "cam_r", w.overlay));
  EXPECT_TRUE(listed(b, "haze_density", w.batch_surface));
  EXPECT_FALSE(b.list("sanctum_opacity"));
  // Inner: no scale or haze under the broadcast's names; cell_scale puts a
  // material on the inner list, every other name registers as usual.
  EXPECT_FALSE(listed(b, "haze_clear", w.haze_only));
  EXPECT_FALSE(listed(b, "haze_density", w.haze_only));
  EXPECT_FALSE(listed(b, "cell_scale", w.atoms));
  EXPECT_FALSE(listed(b, "haze_clear", w.atoms));
  EXPECT_TRUE(listed(b, "life_time", w.atoms));
  // HazeOnly also sits under the inner root but declares no cell_scale, so it stays off this list.
  EXPECT_EQ(b.inner_materials(), Materials{w.atoms});
  // The finale's materials are nowhere.
  for (const auto& [name, list] : b.materials()) EXPECT_EQ(std::count(list.begin(), list.end(), w.quanta), 0) << name;
  // Later nodes take no part until the next collection.
  auto late = shader_material("uniform float cam_r;\n");
  mesh_node(*w.macro, "Late", late);
  EXPECT_FALSE(listed(b, "cam_r", late));
  b.collect(w.root, w.finale);
  EXPECT_TRUE(listed(b, "cam_r", late));
  // The two entries are the overlay and the late material. A second collection that appended to
  // the old lists would give three.
  EXPECT_EQ(b.list("cam_r")->size(), 2u);
}

TEST(UniformBroadcast, RunTimeSpecimenShadersAreTurnedOnce) {
  World w;
  auto filed = shader_material("uniform vec3 specimen_origin;\n", kSpecimenBody);
  // Apart from uniforms that play no part in the patch, this shader's text matches the canyon's;
  // having a path is what keeps it from being rewritten.
  filed->shader()->set_path("showcase/living_scale/filed.shader");
  auto declared = shader_material("uniform vec3 specimen_origin;\nuniform mat3 world_inv_basis;\n", kSpecimenBody);
  auto other = shader_material("uniform vec3 specimen_origin;\n");
  mesh_node(*w.macro, "Filed", filed);
  mesh_node(*w.macro, "Declared", declared);
  mesh_node(*w.macro, "Other", other);
  // These are copies taken before the first collection, so the later comparisons are against the
  // untouched text.
  const std::string filed_code = filed->shader()->code(), declared_code = declared->shader()->code(),
                    other_code = other->shader()->code();
  UniformBroadcast b;
  // The second round collects over shaders already turned; the counts must stay at one, which
  // shows that the patch is not applied on top of itself.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    b.collect(w.root, w.finale);
    const std::string& code = w.canyon->shader()->code();
    EXPECT_EQ(count(code, UniformBroadcast::BASIS_LINE), 1u);
    EXPECT_EQ(count(code, UniformBroadcast::TURNED_RETURN), 1u);
    EXPECT_EQ(count(code, UniformBroadcast::SPECIMEN_RETURN), 0u);
    EXPECT_NE(code.find("uniform vec3 specimen_origin;\nuniform mat3 world_inv_basis = mat3(1.0);\n"),
              std::string::npos);
    ASSERT_TRUE(w.canyon->shader()->ok()) << w.canyon->shader()->error()->message;
    // The canyon's source did not declare this name, so it can only be listed if names are
    // registered from the patched shader.
    EXPECT_TRUE(listed(b, "world_inv_basis", w.canyon));
    EXPECT_TRUE(listed(b, "world_inv_basis", declared));
    EXPECT_EQ(filed->shader()->code(), filed_code);
    EXPECT_EQ(declared->shader()->code(), declared_code);
    EXPECT_EQ(other->shader()->code(), other_code);
    EXPECT_FALSE(listed(b, "world_inv_basis", filed));
    EXPECT_FALSE(listed(b, "world_inv_basis", other));
  }
  // Both nodes of the shared material draw the one patched shader.
  const auto* twin = dynamic_cast<MeshInstance*>(w.macro->find_child("CanyonTwin"));
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->material_override(), w.canyon);
}

TEST(UniformBroadcast, NodesWhoseShaderItTurnsAreQueuedToBePreparedAgain) {
  // The tree prepares new geometry ahead with the shader it holds then; a
  // node whose shader is turned afterwards is queued again, once a turn.
  SceneTree tree{std::make_unique<ManualClock>()};
  auto* root = tree.root()->make_child<Node3D>("LivingScaleWorld");
  auto* macro = root->make_child<Node3D>("MacroRoot");
  auto turned = shader_material("uniform vec3 specimen_origin;\n", kSpecimenBody);
  auto kept = shader_material("uniform vec3 specimen_origin;\n");
  mesh_node(*macro, "Turned", turned);
  mesh_node(*macro, "TurnedTwin", turned);
  mesh_node(*macro, "Kept", kept);
  DrawPreparer& prepare = DrawPreparer::of(tree);
  // Starting from zero means that the counts below come from the collections alone.
  ASSERT_EQ(prepare.pending(), 0u);
  UniformBroadcast b;
  b.collect(*root);
  // Nodes are queued, not shaders: Turned and TurnedTwin share one turned shader and both count,
  // while Kept has no specimen function and is left out.
  EXPECT_EQ(prepare.pending(), 2u);
  b.collect(*root);  // nothing left to turn
  EXPECT_EQ(prepare.pending(), 2u);
}

TEST(UniformBroadcast, PublishesToItsListsAndInnerUnitsToTheInnerRoots) {
  World w;
  UniformBroadcast b;
  b.collect(w.root, w.finale);
  // This value differs from the shader's default of 1.0 and from both values published later, so a
  // stray write to the canyon would show.
  const float cell = 0.25f;
  ASSERT_EQ(w.canyon->try_set_parameter("cell_scale", cell), Error::Ok);
  b.publish("life_time", 12.5f);
  b.publish("specimen_origin", Vec3(1, 2, 3));
  // A name without a list must be accepted quietly.
  b.publish("nothing_declares_this", 1.0f);
  EXPECT_EQ(std::get<float>(w.surface->get_parameter("life_time")), 12.5f);
  EXPECT_EQ(std::get<float>(w.atoms->get_parameter("life_time")), 12.5f);
  EXPECT_EQ(std::get<Vec3>(w.canyon->get_parameter("specimen_origin")), Vec3(1, 2, 3));
  EXPECT_FALSE(w.quanta->has_parameter_value("life_time"));
  b.publish_inner(3000.0, 0.064, 2.0);
  // The expected value is 3000 * 0.032 = 96. The comparison allows for rounding because 0.064 has
  // no exact binary form, unlike 12.5 above.
  EXPECT_FLOAT_EQ(std::get<float>(w.atoms->get_parameter("cell_scale")), 3000.0f * 0.032f);
  EXPECT_FLOAT_EQ(std::get<float>(w.atoms->get_parameter("haze_clear")), 2.0f);
  // Its shader declares haze_clear, but only materials on the inner list receive the inner values.
  EXPECT_FALSE(w.haze_only->has_parameter_value("haze_clear"));
  EXPECT_EQ(std::get<float>(w.canyon->get_parameter("cell_scale")), cell);
  b.publish("cell_scale", 7.0f);
  EXPECT_EQ(std::get<float>(w.canyon->get_parameter("cell_scale")), 7.0f);
  // The ordinary publish of 7 reached the canyon, yet the inner material keeps the 96 from
  // publish_inner because it is not in the cell_scale list.
  EXPECT_FLOAT_EQ(std::get<float>(w.atoms->get_parameter("cell_scale")), 96.0f);
}

}  // namespace
}  // namespace orv::shell
