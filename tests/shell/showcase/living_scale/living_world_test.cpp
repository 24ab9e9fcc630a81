// The flight's world as a whole: its eleven named steps, its roots, lights,
// environment and XR background, the broadcast registry made from its own
// tree, and the switches for render layer and lights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/world_environment.h"
#include "shell/showcase/living_scale/machines/darkfield_optical_stage.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::LivingWorldScene;
using Materials = std::vector<std::shared_ptr<ShaderMaterial>>;

// Builds whole flight worlds in trees of their own and checks what the build leaves behind: nodes,
// lights, environment, shader registry and the switches a host uses later. The fold overloads feed
// content_hash, which boils a tree's geometry down to one number so that two builds, or one world
// before and after a call, can be compared. The small helpers below make fixture materials and
// meshes and look them up in the registry. Order matters in most tests: options are set before the
// world exists, and fixtures for the registry go in before the last build step.
std::uint64_t fold(std::uint64_t h, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Each byte is mixed in before the multiplication, so the result depends on the order of the
  // bytes and not just on which ones occur.
  for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
template <class T>
std::uint64_t fold(std::uint64_t h, const std::vector<T>& v) {
  h = fold(h, &v.front(), 0);
  // The length goes in ahead of the contents, so moving an element from the end of one array to
  // the start of the next changes the hash even though the joined bytes stay the same.
  const std::size_t n = v.size();
  h = fold(h, &n, sizeof n);
  return v.empty() ? h : fold(h, v.data(), v.size() * sizeof(T));
}

// Every mesh array and instance buffer of the tree, with the node paths, in
// tree order.
std::uint64_t content_hash(const Node& root) {
  // Node transforms and materials take no part in this hash; two trees that differ only there come
  // out equal.
  std::uint64_t h = 1469598103934665603ull;
  root.walk_descendants([&](Node* node) {
    // The path goes in for every node, so one without a mesh still counts, and a renamed or moved
    // node changes the result.
    const std::string path = node->path();
    h = fold(h, path.data(), path.size());
    std::shared_ptr<Mesh> mesh;
    if (auto* m = dynamic_cast<MeshInstance*>(node)) mesh = m->mesh();
    // A multimesh adds its instance buffer first and then shares the mesh code below, so both the
    // copies' data and the copied shape are covered.
    if (auto* b = dynamic_cast<MultiMeshInstance*>(node); b && b->multimesh()) {
      h = fold(h, b->multimesh()->buffer());
      mesh = b->multimesh()->mesh();
    }
    if (mesh)
      for (const Surface& s : mesh->surfaces()) {
        const SurfaceArrays& a = s.arrays;
        h = fold(fold(fold(fold(fold(h, a.positions), a.normals), a.colors), a.uvs), a.indices);
        for (const CustomChannel& c : a.custom) h = fold(h, c.data);
      }
    return true;
  });
  return h;
}

// True only if the material is in the named list exactly once. A missing list, an absent material
// and a duplicate entry all give false.
bool listed(const LivingScaleWorld& w, std::string_view name, const std::shared_ptr<ShaderMaterial>& m) {
  const Materials* list = w._broadcast.list(name);
  return list && std::count(list->begin(), list->end(), m) == 1;
}

// The uniforms and body land between the shader_type line and fragment(), so a body may use the
// uniforms. A shader that doesn't parse records a failure but the material is still returned, and
// the calling test goes on.
std::shared_ptr<ShaderMaterial> shader_material(const std::string& uniforms, const std::string& body = "") {
  auto shader =
      Shader::from_code("shader_type spatial;\n" + uniforms + body + "void fragment() { ALBEDO = vec3(1.0); }\n");
  EXPECT_TRUE(shader->ok()) << shader->error()->message;
  return std::make_shared<ShaderMaterial>(shader);
}

// The material goes on the node's override and not on the box mesh, so it is the node that decides
// what is drawn.
MeshInstance* mesh_node(Node& parent, const std::string& name, std::shared_ptr<Material> m) {
  auto* node = parent.make_child<MeshInstance>(primitives::box(), name);
  node->set_material_override(std::move(m));
  return node;
}

std::vector<std::string> child_names(const Node& node) {
  std::vector<std::string> names;
  for (const Node* c : node.children()) names.push_back(c->name());
  return names;
}

TEST(LivingScaleWorld, ElevenNamedStepsBuildTheSameWorldAsOneBuild) {
  Scene stepped, whole;
  const std::vector<std::string> expected{"_begin_world",  "_channel",      "_tissue",       "_machines",
                                          "_build_walkers", "_build_nucleus", "_build_finale", "_prophase_dye",
                                          "_cell",         "_crowd",        "_finish_world"};
  std::vector<std::string> names;
  for (const auto& s : stepped.world->build_steps()) names.push_back(s.name);
  EXPECT_EQ(names, expected);
  // One step per call, with fresh lists between them as a host on
  // successive frames would take.
  for (std::size_t i = 0; i < expected.size(); ++i) stepped.world->build_steps()[i].run();
  whole.world->build();
  EXPECT_EQ(stepped.world->steps_run, expected);
  EXPECT_EQ(whole.world->steps_run, expected);
  // The two worlds live in separate trees, so equal hashes also mean that their node paths and
  // tree order agree.
  EXPECT_EQ(content_hash(*stepped.world), content_hash(*whole.world));
  EXPECT_EQ(stepped.world->_glass.points, whole.world->_glass.points);
  // The hash does see the film: one moved vertex changes it.
  const std::uint64_t before = content_hash(*whole.world);
  // This is the mesh the tree itself draws, so writing the changed arrays back alters the built
  // world. The arrays are hashed as raw bytes, which is why a shift of 0.0001 in one coordinate is
  // enough.
  auto mesh = whole.world->_membrane->mesh();
  SurfaceArrays a = mesh->surface(0)->arrays;
  a.positions[100].x += 1e-4f;
  ASSERT_EQ(mesh->surface_set_arrays(0, a), Error::Ok);
  EXPECT_NE(content_hash(*whole.world), before);
}

TEST(LivingScaleWorld, ASecondBuildOrStepChangesNothingAndSaysSoPerStep) {
  Scene s;
  s.world->build();
  const int children = s.world->child_count();
  std::size_t descendants = 0;
  // The comma operator counts the node and then returns true, as the walk's callback must return a
  // bool.
  s.world->walk_descendants([&](Node*) { return ++descendants, true; });
  const std::uint64_t hash = content_hash(*s.world);
  const std::vector<std::string> names = s.world->steps_run;

  testing::internal::CaptureStdout();
  s.world->build();
  const std::string again = testing::internal::GetCapturedStdout();
  for (const std::string& n : names)
    EXPECT_NE(again.find("ERROR: LivingScaleWorld: build step " + n + " already ran\n"), std::string::npos) << n;
  // One line break per step, eleven in all, shows that the second build printed its refusals and
  // nothing more.
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), std::ptrdiff_t(names.size())) << again;

  // One step alone, as a host on a later frame might run it.
  testing::internal::CaptureStdout();
  // Steps count from 0, so index 3 is the fourth, _machines.
  s.world->build_steps()[3].run();
  const std::string one = testing::internal::GetCapturedStdout();
  EXPECT_EQ(one, "ERROR: LivingScaleWorld: build step _machines already ran\n");

  // Child count, descendant count and hash cover different slips: the hash alone would say little
  // about why a repeated step changed the tree.
  EXPECT_EQ(s.world->child_count(), children);
  std::size_t after = 0;
  s.world->walk_descendants([&](Node*) { return ++after, true; });
  EXPECT_EQ(after, descendants);
  EXPECT_EQ(content_hash(*s.world), hash);
  EXPECT_EQ(s.world->steps_run, names);
}

TEST(LivingScaleWorld, RootsLightsAndMachinesStandWhereTheWorldHangsThem) {
  Scene s;
  s.world->build();
  LivingScaleWorld& w = *s.world;
  // The lists are compared whole and in order, so a new, missing or reordered child fails here and
  // the expected list has to change along with the build.
  EXPECT_EQ(child_names(w), (std::vector<std::string>{"MacroRoot", "DeepCoreRoot", "AtomOrigin", "WorldEnvironment",
                                                      "Key", "Fill", "Rim"}));
  // CorticalDetail must be the very first child of the macro root, and the pointer the world keeps
  // must be that same node.
  EXPECT_EQ(w.macro_root->child(0), w._cortical_detail);
  EXPECT_EQ(w._cortical_detail->name(), "CorticalDetail");
  EXPECT_EQ(child_names(*w.macro_root),
            (std::vector<std::string>{"CorticalDetail", "FlutedProteinBarrel", "ScallopedChannelCollar",
                                      "VestibuleReceptorTowers0", "VestibuleReceptorTowers1",
                                      "VestibuleReceptorTowers2", "VestibuleReceptorTowers3", "RimCilia",
                                      "ClosedSapphireTissueChamber", "ExtracellularFronds",
                                      "ExtracellularSistersAndVesicles", "CollagenBundlesAndCrosslinks",
                                      "MitoATPStation", "OrganelleCanyon", "RimProteins", "PerforatedNuclearEnvelope",
                                      "CytoskeletonWalkers", "NanomachineGallery", "CentrosomeSpindleHub", "LivingCytoplasmFX",
                                      "NuclearSanctum", "RoughER", "FenestratedER", "Cytosol",
                                      "PerinuclearFluorescence", "DualWindingGlassMembrane", "VestibuleScatter",
                                      "Filopodia", "PleatedLamellipodia", "GlycocalyxGardens", "FoldTendrils",
                                      "CytoplasmicProteins0", "CytoplasmicProteins1", "CytoplasmicProteins2",
                                      "CytoplasmicProteins3", "CytoplasmicProteins4", "CytoplasmicProteins5",
                                      "DarkfieldOpticalStage"}));
  EXPECT_EQ(child_names(*w.atom_origin), (std::vector<std::string>{"DNAReplisomeClimax", "QuantumOrvaneFinale"}));
  // _quantum is read through get() because it is a handle that turns null once its node is freed,
  // whereas the pointers below are compared directly.
  EXPECT_EQ(w._quantum.get(), w.atom_origin->find_child("QuantumOrvaneFinale"));
  EXPECT_EQ(w._replisome, w.atom_origin->find_child("DNAReplisomeClimax"));
  EXPECT_EQ(w._sanctum, w.macro_root->find_child("NuclearSanctum"));
  // Every machine stands built in the tree.
  for (auto* m : {w._mito, w._canyon, w._walkers, w._gallery, w._cytoplasm_fx, w._terraces, w._fenestra,
                  w._cytosol, w._replisome_machine, w._sanctum_machine, w._finale, w._stage}) {
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->node(), nullptr);
    EXPECT_TRUE(m->built()) << m->node()->name();
    EXPECT_TRUE(w.is_ancestor_of(m->node())) << m->node()->name();
  }
  EXPECT_NE(dynamic_cast<DarkfieldOpticalStage*>(w.macro_root->find_child("DarkfieldOpticalStage")), nullptr);
  struct Expected {
    const char* name;
    Vec3 degrees;
  };
  // Angles are in degrees about x, y and z, and are turned into radians before the basis is made:
  // -20 becomes about -0.349.
  const Expected lights[] = {{"Key", {-20, -31, -15}}, {"Fill", {34, 143, 0}}, {"Rim", {-51, 162, 0}}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(lights[i].name);
    Light* light = w._lights[i].get();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->name(), lights[i].name);
    EXPECT_EQ(light->kind(), Light::Kind::Directional);
    EXPECT_FALSE(light->shadow_enabled);
    const Basis want = Basis::from_euler(lights[i].degrees * (static_cast<float>(M_PI) / 180.0f));
    // Comparing bases and not angles avoids trouble with different Euler triples that describe the
    // same rotation.
    EXPECT_TRUE(light->basis().is_equal_approx(want, 1e-5f));
  }
  // 3841 flight samples, the clearance 15 cm of the viewer's space.
  ASSERT_EQ(w._flight.size(), 3841u);
  ASSERT_EQ(w._flight_radii.size(), 3841u);
  const auto first = w.journey.sample(0.0), last = w.journey.sample(960.0);
  // The radius is the clearance divided by the sample's mag: with a mag of 10, 0.15 becomes 0.015
  // in the world's units. The division is done in double and narrowed afterwards, and the expected
  // value follows the same order.
  EXPECT_FLOAT_EQ(w._flight_radii.front(), static_cast<float>(0.15 / first.mag));
  EXPECT_FLOAT_EQ(w._flight_radii.back(), static_cast<float>(0.15 / last.mag));
  EXPECT_FLOAT_EQ(w._flight.back().z, static_cast<float>(last.z));
}

TEST(LivingScaleWorld, EnvironmentSkyAndTheBackgroundByHostAndRenderer) {
  struct Case {
    const char* label;
    Scene::Options options;
    bool world_env, quad;
    int column;
  };
  // The options are managed, xr and mobile in that order, with kit left false. A WorldEnvironment
  // node depends on managed alone, the quad needs a hosted world together with XR, and the mobile
  // renderer alone moves the glow column from 5 to 6.
  const Case cases[] = {
      {"managed", {true, false, false}, true, false, 5},
      {"managed in XR", {true, true, false}, true, false, 5},
      {"hosted", {false, false, false}, false, false, 5},
      {"hosted in XR", {false, true, false}, false, true, 5},
      {"hosted on the mobile path", {false, false, true}, false, false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scene s(c.options);
    // The first step is enough: environment, background and glow column are all settled there, so
    // the other ten need not run for each case.
    s.run_steps(0, 1);
    LivingScaleWorld& w = *s.world;
    // The environment object exists in every case, even when a hosted world adds no node for it,
    // so the host can still read it.
    ASSERT_NE(w.environment, nullptr);
    EXPECT_EQ(w._world_env != nullptr, c.world_env);
    EXPECT_EQ(w.find_child("WorldEnvironment") != nullptr, c.world_env);
    if (w._world_env) {
      EXPECT_EQ(w._world_env->environment(), w.environment);
    }
    EXPECT_EQ(w.find_child("ImmersiveBackground") != nullptr, c.quad);
    EXPECT_EQ(w._xr_background != nullptr, c.quad);
    EXPECT_EQ(w._glow_threshold_column, c.column);
    // The starting threshold comes from the first row of GRADES, in the column chosen for the
    // renderer.
    EXPECT_FLOAT_EQ(w.environment->glow_hdr_threshold, LivingScaleWorld::GRADES[0].column(c.column));
  }
  // A default scene is managed and on the desktop path; the settings below are checked for that
  // case only.
  Scene s;
  s.run_steps(0, 1);
  const Environment& env = *s.world->environment;
  EXPECT_EQ(env.background, BackgroundMode::Color);
  EXPECT_EQ(env.ambient_source, AmbientSource::Color);
  EXPECT_EQ(env.reflection_source, ReflectionSource::Sky);
  EXPECT_EQ(env.tonemap, ToneMapper::Aces);
  EXPECT_FLOAT_EQ(env.tonemap_white, 1.8f);
  EXPECT_TRUE(env.glow_enabled);
  EXPECT_EQ(env.glow_blend, GlowBlendMode::Screen);
  EXPECT_FLOAT_EQ(env.glow_bloom, 0.08f);
  ASSERT_NE(env.sky, nullptr);
  EXPECT_EQ(env.sky->process_mode, Sky::ProcessMode::Quality);
  EXPECT_EQ(env.sky->radiance_size, 64);
  const auto sky = std::dynamic_pointer_cast<ShaderMaterial>(env.sky->material);
  ASSERT_NE(sky, nullptr);
  ASSERT_NE(sky->shader(), nullptr);
  EXPECT_TRUE(sky->shader()->ok());
  EXPECT_EQ(sky->shader()->mode(), ShaderMode::Sky);
  // Only part of the name is looked for, so the test does not depend on the folder the shader is
  // loaded from.
  EXPECT_NE(sky->shader()->path().find("darkfield_condenser_ibl"), std::string::npos);
}

TEST(LivingScaleWorld, TheBackgroundQuadCoversTheViewBehindEverything) {
  // Hosted and in XR, the one combination in the table above that makes the quad.
  Scene s({false, true, false});
  s.run_steps(0, 1);
  auto* quad = dynamic_cast<MeshInstance*>(s.world->find_child("ImmersiveBackground"));
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->parent(), s.world);
  EXPECT_EQ(quad->material_override(), s.world->_xr_background);
  // The vertex shader places the quad itself, so the node's box says nothing about where it
  // appears on screen. The wide margin keeps culling by that box from dropping it.
  EXPECT_FLOAT_EQ(quad->extra_cull_margin(), 32.0f);
  EXPECT_EQ(quad->cast_shadow(), ShadowCasting::Off);
  ASSERT_EQ(quad->mesh()->surface_count(), 1);
  const Aabb box = quad->mesh()->aabb();
  // Two units each way is the width of clip space, from -1 to 1, so the corners can reach the
  // edges of the view with no scaling.
  EXPECT_FLOAT_EQ(box.size.x, 2.0f);
  EXPECT_FLOAT_EQ(box.size.y, 2.0f);
  const auto& m = *s.world->_xr_background;
  // With the lowest priority, no other material can be ordered before the quad, and
  // depth_draw_never below keeps it from hiding what is drawn later.
  EXPECT_EQ(m.render_priority(), kRenderPriorityMin);
  const Shader& shader = *m.shader();
  ASSERT_TRUE(shader.ok()) << shader.error()->message;
  // An empty path shows that the shader was made from code held in the program and not loaded from
  // a file.
  EXPECT_TRUE(shader.path().empty());
  EXPECT_EQ(shader.parameter_names(), std::vector<std::string>{"field"});
  for (const char* mode : {"unshaded", "cull_disabled", "depth_draw_never", "fog_disabled"})
    EXPECT_TRUE(shader.has_render_mode(mode)) << mode;
  // Writing POSITION in the vertex stage is what fixes the quad to the view; without it the camera
  // would move the quad like any other mesh.
  EXPECT_TRUE(shader.reaches({"vertex"}, "POSITION"));
  // The quad starts with the environment's own background colour, so a headset view begins with
  // the colour the environment holds.
  EXPECT_EQ(std::get<Color>(m.get_parameter("field")), s.world->environment->background_color);
}

TEST(LivingScaleWorld, TheRegistryHoldsTheTreeAtTheEndOfTheBuild) {
  Scene s;
  // Runs steps 0 to 9 and holds back _finish_world, the step that collects the registry, so the
  // fixtures below are in the tree when it runs.
  s.run_steps(0, 10);
  LivingScaleWorld& w = *s.world;
  // A fixture beside the world's own scenery, before the last step.
  auto two = shader_material("uniform float cam_r;\nuniform vec3 head_specimen;\n");
  mesh_node(*w.macro_root, "Two", two);
  mesh_node(*w._cortical_detail, "TwoAgain", two);
  auto covered_surface = shader_material("uniform float sanctum_opacity;\n");
  // The node-wide override lies over the surface override, so covered_surface is never drawn and
  // must stay out of the lists.
  auto* covered = mesh_node(*w.macro_root, "Covered", std::make_shared<StandardMaterial>());
  ASSERT_EQ(covered->try_set_surface_override_material(0, covered_surface), Error::Ok);
  // Two haze uniforms alone do not bring a material in: it must be missing from both haze lists
  // and from the inner materials.
  auto haze_only = shader_material("uniform float haze_clear;\nuniform float haze_density;\n");
  mesh_node(*w.deep_core_root, "HazeOnly", haze_only);
  // Under the atom origin, a shader with cell_scale goes to the inner materials instead of the
  // cell_scale list.
  auto scaled = shader_material("uniform float cell_scale;\nuniform float haze_clear;\n");
  mesh_node(*w.atom_origin, "Scaled", scaled);
  // The return line has to match UniformBroadcast::SPECIMEN_RETURN exactly, since the patch works
  // by finding that text.
  const char* body = "vec3 specimen(vec3 world) {\n  return (world - specimen_origin);\n}\n";
  auto filed = shader_material("uniform vec3 specimen_origin;\n", body);
  // filed and made share the same source and differ only in this path. A shader with this machine
  // path keeps its code; the one without a path is patched to turn with the world.
  filed->shader()->set_path("showcase/living_scale/machines/filed.shader");
  const std::string filed_code = filed->shader()->code();
  auto made = shader_material("uniform vec3 specimen_origin;\n", body);
  mesh_node(*w.macro_root, "Filed", filed);
  mesh_node(*w.macro_root, "Made", made);
  auto finale = shader_material("uniform float cam_r;\nuniform float cell_scale;\n");
  // Placed under the finale although cam_r would otherwise qualify, to show that the whole branch
  // is passed over.
  auto* finale_mesh = mesh_node(*w._quantum, "Orb", finale);
  // Runs step 10 alone, which collects every fixture added above.
  s.run_steps(10, 11);

  EXPECT_TRUE(listed(w, "cam_r", two));
  EXPECT_TRUE(listed(w, "head_specimen", two));
  EXPECT_FALSE(listed(w, "sanctum_opacity", covered_surface));
  EXPECT_FALSE(listed(w, "haze_clear", haze_only));
  EXPECT_FALSE(listed(w, "haze_density", haze_only));
  EXPECT_EQ(std::count(w._broadcast.inner_materials().begin(), w._broadcast.inner_materials().end(), haze_only), 0);
  EXPECT_EQ(std::count(w._broadcast.inner_materials().begin(), w._broadcast.inner_materials().end(), scaled), 1);
  EXPECT_FALSE(listed(w, "cell_scale", scaled));
  EXPECT_EQ(filed->shader()->code(), filed_code);
  EXPECT_FALSE(listed(w, "world_inv_basis", filed));
  const std::string& turned = made->shader()->code();
  // The patch replaces the plain return with the turned one, which needs world_inv_basis, so the
  // material must also join that uniform's list to receive its value.
  EXPECT_EQ(turned.find(UniformBroadcast::SPECIMEN_RETURN), std::string::npos);
  EXPECT_NE(turned.find(UniformBroadcast::TURNED_RETURN), std::string::npos);
  EXPECT_TRUE(listed(w, "world_inv_basis", made));
  // Collecting again patches nothing twice.
  w._collect_renderables(w);
  const std::string& again = made->shader()->code();
  // A second copy would put find and rfind at different places, so equal positions rule out a
  // repeated patch.
  EXPECT_EQ(again.find(UniformBroadcast::BASIS_LINE), again.rfind(UniformBroadcast::BASIS_LINE));
  EXPECT_EQ(again.find(UniformBroadcast::TURNED_RETURN), again.rfind(UniformBroadcast::TURNED_RETURN));
  EXPECT_TRUE(listed(w, "world_inv_basis", made));
  // The finale is left out altogether.
  for (const auto& [name, list] : w._broadcast.materials())
    EXPECT_EQ(std::count(list.begin(), list.end(), finale), 0) << name;
  const auto& drawn = w._broadcast.geometry();
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), finale_mesh), 0);
  // The world's own scenery takes part by what its shaders declare.
  const auto glass = std::dynamic_pointer_cast<ShaderMaterial>(w._membrane->mesh()->surface_material(0));
  EXPECT_TRUE(listed(w, "haze_color", glass));
  EXPECT_TRUE(listed(w, "cell_scale", glass));
  EXPECT_TRUE(listed(w, "gel_clock_cos", glass));
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), w._membrane), 1);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), w._fold), 1);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), w._optical_stage->housing()), 1);
  // Nodes added after the build take no part.
  auto late = shader_material("uniform float cam_r;\n");
  auto* late_node = mesh_node(*w.macro_root, "Late", late);
  EXPECT_FALSE(listed(w, "cam_r", late));
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), late_node), 0);
  // Publishing reaches the list and nothing else.
  w._publish("cam_r", 0.75f);
  EXPECT_FLOAT_EQ(std::get<float>(two->get_parameter("cam_r")), 0.75f);
  EXPECT_FALSE(late->has_parameter_value("cam_r"));
  EXPECT_FALSE(finale->has_parameter_value("cam_r"));
  // A name without a list has nobody to reach, and the call just has to return.
  w._publish("no_such_name", 1.0f);
}

TEST(LivingScaleWorld, RenderLayerAndLightsReachOnlyWhatIsThere) {
  Scene s;
  s.world->build();
  LivingScaleWorld& w = *s.world;
  // A single high bit, 1 << 19 = 524288, which the test relies on being different from a new
  // mesh's default layers.
  constexpr std::uint32_t kLayer = 1u << 19;
  // Gone before the switch: a light and the finale.
  Light* rim = w._lights[2].get();
  // remove_child hands over ownership, and reset() destroys the node at once. The world's handles
  // must read null afterwards, or the calls below would reach freed nodes.
  w.remove_child(rim).reset();
  w.atom_origin->remove_child(w._quantum.get()).reset();
  EXPECT_EQ(w._quantum.get(), nullptr);
  EXPECT_EQ(w._lights[2].get(), nullptr);
  w.apply_render_layer(kLayer);
  int visuals = 0;
  w.walk_descendants([&](Node* node) {
    if (auto* v = dynamic_cast<VisualInstance*>(node)) {
      ++visuals;
      EXPECT_EQ(v->layers(), kLayer) << node->path();
    }
    if (auto* l = dynamic_cast<Light*>(node)) {
      // A light needs the layer in its cull mask as well: moving only the meshes would leave them
      // outside what the lights shine on.
      EXPECT_EQ(l->cull_mask(), kLayer) << node->path();
    }
    return true;
  });
  // The checks inside the walk pass trivially if it meets no visuals, so a minimum count is
  // required.
  EXPECT_GT(visuals, 8);
  // The layer is applied once to the nodes present at the time; a mesh added later keeps its own,
  // and switching the lights must not change that either.
  auto* later = w.macro_root->make_child<MeshInstance>(primitives::box(), "Later");
  const std::uint32_t untouched = later->layers();
  EXPECT_NE(untouched, kLayer);
  // Light 2 is already gone, so the switch has to step over its null handle and still reach the
  // other two.
  w.set_lights_enabled(false);
  EXPECT_FALSE(w._lights[0]->is_visible());
  EXPECT_FALSE(w._lights[1]->is_visible());
  w.set_lights_enabled(true);
  EXPECT_TRUE(w._lights[0]->is_visible());
  EXPECT_EQ(later->layers(), untouched);
  // A finale freed from outside leaves the collection working.
  w._collect_renderables(w);
  EXPECT_FALSE(w._broadcast.geometry().empty());
}

TEST(LivingScaleWorld, CellShellMaterialsAndVariants) {
  Scene s;
  s.run_steps(0, 1);
  LivingScaleWorld& w = *s.world;
  const auto& shell = w._cell_shell();
  ASSERT_TRUE(shell->ok()) << shell->error()->message;
  EXPECT_NE(shell->path().find("living_cell_shell"), std::string::npos);
  auto m = w._cell_material(12, 0.45f);
  // Cell materials share the one shell shader and differ by their parameters, so a change to that
  // shader reaches all of them.
  EXPECT_EQ(m->shader(), shell);
  EXPECT_EQ(std::get<std::int32_t>(m->get_parameter("layer")), 12);
  EXPECT_FLOAT_EQ(std::get<float>(m->get_parameter("emission_gain")), 0.45f);
  EXPECT_EQ(std::get<Vec3>(m->get_parameter("entrance")), w._entrance);
  const auto a = w._cell_shader("MEMBRANE_GLASS"), b = w._cell_shader("MEMBRANE_GLASS");
  EXPECT_NE(a, b);  // a new shader every call
  ASSERT_TRUE(a->ok()) << a->error()->message;
  EXPECT_EQ(a->code(), b->code());
  const std::string& code = a->code();
  // The define goes in as the second line, because shader_type must stay first.
  const std::size_t type_end = code.find('\n');
  EXPECT_EQ(code.substr(0, type_end), "shader_type spatial;");
  // 23 is the length of the inserted line: 8 for "#define ", 14 for the name and 1 for the line
  // break.
  EXPECT_EQ(code.compare(type_end + 1, 23, "#define MEMBRANE_GLASS\n"), 0) << code.substr(0, 80);
  // The sizes differ by exactly that line, so nothing else was added or dropped.
  EXPECT_EQ(code.size(), shell->code().size() + std::strlen("#define MEMBRANE_GLASS\n"));
  // The pore frame and the pore point.
  const Basis pole = Basis::from_axis_angle(Vec3(0, 1, 0), 0.131f) * Basis::from_axis_angle(Vec3(1, 0, 0), 0.056f);
  EXPECT_TRUE(w._pole.is_equal_approx(pole, 1e-6f));
  // The frame's z direction scaled by AXES and then by 0.99, which leaves the pore point one
  // percent short of the full length.
  const Vec3 entrance = 0.99f * LivingScaleWorld::AXES * pole[2];
  EXPECT_NEAR(glm::length(w._entrance - entrance), 0.0f, 1e-6f);
}

}  // namespace
}  // namespace orv::shell
