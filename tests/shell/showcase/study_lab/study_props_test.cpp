// The study's loaders, material makers, prop spawners and light builders,
// on props written by the test with the part words the spawners read.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/voxel_gi.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::StudyRoomScene<>;

// A room in the tree with the shared props written, ready for its builders.
struct PropScene : Scene {
  // The base is complete before this body runs, so `shared` is known and the models are on disk
  // before a test calls its first spawner. Tests on missing files use the plain `Scene` instead.
  PropScene() { test::write_shared_props(shared); }
};

// The first node of that name at any depth under `root`.
Node* find_deep(Node& root, std::string_view name) {
  // Goes depth first: a child is compared, then its whole subtree, before the next sibling. The
  // root's own name is not compared, and where a name occurs twice the first in this order is
  // returned.
  for (Node* child : root.children()) {
    if (child->name() == name) return child;
    if (Node* deeper = find_deep(*child, name)) return deeper;
  }
  return nullptr;
}

// Null both when no node has the name and when the node found is not a mesh.
MeshInstance* part(Node& prop, std::string_view name) { return dynamic_cast<MeshInstance*>(find_deep(prop, name)); }

ShaderMaterial* shader_of(const GeometryInstance& node) {
  // Looks at the override alone. Null therefore means that the spawner put no shader on the part,
  // whatever material the model's own surface carries.
  return dynamic_cast<ShaderMaterial*>(node.material_override().get());
}

// A parameter that is missing or not a number reads as -1e9. Reading it as 0 would let the checks
// for a value of 0, such as a flat `normal_depth`, pass without the parameter being set.
float number(const ShaderMaterial& m, std::string_view name) { return value_as_float(m.get_parameter(name)).value_or(-1e9f); }

TEST(StudyProps, ACandleOfNoEnergyHasItsFlameButNoLightAndNoRecord) {
  const struct {
    float energy;
    bool light;
  } cases[] = {{0.0f, false}, {0.001f, false}, {0.0011f, true}, {1.35f, true}};
  // 0.001 and 0.0011 sit on either side of the cut-off: an energy of exactly 0.001 still counts as
  // none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.energy);
    // A new room for each case, because candle records pile up in the room and the count below
    // expects this candle's alone.
    PropScene s;
    Node3D* stick = s.room->spawn_candlestick(*s.room, Vec3(0.0f), 2.0f, c.energy, 4.2f, true, 0.0f);
    ASSERT_NE(stick, nullptr);
    auto* flame = dynamic_cast<MeshInstance*>(stick->find_child("CandleFlame"));
    ASSERT_NE(flame, nullptr);
    // 0.358 in the prop's own space, although the prop is scaled by 2: the node's scale already
    // carries its children. The light's `size` does not follow that scale, so the spawner
    // multiplies it: 0.012 * 2 = 0.024.
    EXPECT_NEAR(flame->position().y, 0.342f + 0.016f, 1e-6f);
    EXPECT_EQ(flame->cast_shadow(), ShadowCasting::Off);
    ASSERT_NE(shader_of(*flame), nullptr);
    EXPECT_FLOAT_EQ(number(*shader_of(*flame), "phase"), 0.0f);
    auto* light = dynamic_cast<Light*>(stick->find_child("CandleLight"));
    EXPECT_EQ(light != nullptr, c.light);
    EXPECT_EQ(s.room->_candle_lights.size(), c.light ? 1u : 0u);
    if (light != nullptr) {
      EXPECT_NEAR(light->position().y, 0.342f + 0.048f, 1e-6f);
      EXPECT_EQ(light->color, Color::from_rgba8(0xff, 0x98, 0x3c));
      EXPECT_FLOAT_EQ(light->size, 0.024f);  // 0.012 times the prop's scale
      EXPECT_TRUE(light->shadow_enabled);
      EXPECT_EQ(s.room->_candle_lights[0].light.get(), light);
      EXPECT_FLOAT_EQ(s.room->_candle_lights[0].base_energy, c.energy);
    }
  }
}

TEST(StudyProps, TheCandlestickDressesItsPartsAndTurnsByItsPhase) {
  PropScene s;
  Node3D* stick = s.room->spawn_candlestick(*s.room, Vec3(0.3f, 0.78f, 0.1f), 1.0f, 1.3f, 4.0f, false, 1.2f);
  ASSERT_NE(stick, nullptr);
  EXPECT_EQ(stick->name(), "BrassCandlestick");
  // The one phase argument serves twice, as the stick's turn about y and as the phase in its light
  // record, so two sticks with different phases also face different ways.
  EXPECT_NEAR(stick->rotation().y, 1.2f, 1e-5f);
  EXPECT_FLOAT_EQ(s.room->_candle_lights.at(0).phase, 1.2f);
  ShaderMaterial* brass = shader_of(*part(*stick, "Candlestick"));
  ASSERT_NE(brass, nullptr);
  EXPECT_FLOAT_EQ(number(*brass, "patina_amount"), 0.28f);
  ShaderMaterial* wax = shader_of(*part(*stick, "Beeswax"));
  ASSERT_NE(wax, nullptr);
  EXPECT_FLOAT_EQ(number(*wax, "wick_y"), 0.324f);
  EXPECT_EQ(part(*stick, "Beeswax")->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(part(*stick, "Wick")->cast_shadow(), ShadowCasting::Off);
  // The wick is left without a shader, which is why two animated materials are counted below and
  // not three.
  EXPECT_EQ(shader_of(*part(*stick, "Wick")), nullptr);
  // Wax and flame are animated.
  EXPECT_EQ(s.room->_animated_materials.size(), 2u);
}

TEST(StudyProps, TheMicroscopeDarkensBrassArmsAndPostsAndLeavesOtherPartsTheirOwn) {
  PropScene s;
  Node3D* scope = s.room->spawn_tessick_microscope(*s.room, Vec3(0.18f, 0.78f, 0.42f), -0.5f, 1.05f);
  ASSERT_NE(scope, nullptr);
  const struct {
    const char* part;
    float patina;  // below 0: keeps its own material
  } cases[] = {{"BrassPost", 0.52f}, {"FocusArm", 0.52f}, {"BrassTube", 0.28f}, {"MirrorClip", 0.28f},
               {"Stage", -1.0f},     {"BaseFoot", -1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    MeshInstance* p = part(*scope, c.part);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->gi_mode(), GiMode::Dynamic);
    // With no override, `active_material` falls back to the material that came with the model, and
    // its name shows that it is the part's own.
    if (c.patina < 0.0f) {
      EXPECT_EQ(p->material_override(), nullptr);
      auto* own = dynamic_cast<StandardMaterial*>(p->active_material(0).get());
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(own->resource_name(), c.part);
    } else {
      ASSERT_NE(shader_of(*p), nullptr);
      EXPECT_FLOAT_EQ(number(*shader_of(*p), "patina_amount"), c.patina);
    }
  }
  // Posts and arms differ from the other brass in colour as well as in patina: 0.52 against 0.28.
  EXPECT_EQ(value_as_color(shader_of(*part(*scope, "BrassPost"))->get_parameter("brass_bright")),
            Color::from_rgba8(0xa6, 0x7e, 0x36));
  auto* glow = dynamic_cast<Light*>(scope->find_child("MicroscopeSlideGlow"));
  ASSERT_NE(glow, nullptr);
  EXPECT_FLOAT_EQ(glow->range, 0.32f);
  EXPECT_FALSE(glow->shadow_enabled);
  // The slide's glow is a plain light. Without a candle record it takes no part in the candles'
  // flicker.
  EXPECT_TRUE(s.room->_candle_lights.empty());
}

TEST(StudyProps, TheArmillarySpinsOnlyWhenAskedAndARoomPlacesOneAtMost) {
  const struct {
    float spin;
    bool record;
  } cases[] = {{0.0f, false}, {0.0001f, false}, {-0.05f, true}, {0.08f, true}};
  // The size of the spin decides and not its sign: -0.05 is recorded and turns backwards, while
  // 0.0001 is too small to count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spin);
    PropScene s;
    Node3D* sphere = s.room->spawn_orvane_armillary(*s.room, Vec3(0.0f, 2.35f, 0.35f), 0.85f, c.spin);
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(s.room->armillary_count, 1);
    ASSERT_EQ(s.room->_rotating_nodes.size(), c.record ? 1u : 0u);
    // One tick of a full second makes the angle turned equal to the speed, so 0.08 gives 0.08
    // radians.
    s.room->tick(1.0);
    const float turned = sphere->rotation().y;
    EXPECT_NEAR(turned, c.record ? c.spin : 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(number(*shader_of(*part(*sphere, "ZodiacBand")), "patina_amount"), 0.16f);
    EXPECT_FLOAT_EQ(number(*shader_of(*part(*sphere, "Meridian")), "patina_amount"), 0.32f);
  }
  PropScene s;
  ASSERT_NE(s.room->spawn_orvane_armillary(*s.room, Vec3(0.0f)), nullptr);
  log::Capture capture(true);
  // The second call must be refused before anything is added: it returns null, and the count and
  // the number of children both stay at one.
  EXPECT_EQ(s.room->spawn_orvane_armillary(*s.room, Vec3(1.0f)), nullptr);
  EXPECT_TRUE(capture.contains("HARD RULE: At most ONE Orvane armillary sphere per room!"));
  EXPECT_EQ(s.room->armillary_count, 1);
  int spheres = 0;
  // Compares the beginning of the name, so a second sphere whose name had something appended would
  // be counted too.
  for (Node* child : s.room->children()) spheres += child->name().find("OrvaneArmillary") == 0 ? 1 : 0;
  EXPECT_EQ(spheres, 1);
}

TEST(StudyProps, AnArmillaryThatFailsToImportLeavesTheCountAtZeroAndRoomForOne) {
  Scene s;
  log::Capture capture(true);
  EXPECT_EQ(s.room->spawn_orvane_armillary(*s.room, Vec3(0.0f)), nullptr);
  EXPECT_EQ(s.room->armillary_count, 0);
  // The model appears after the first failure, and the next call finds it. A failed import is not
  // remembered, unlike a texture path, and it must not use up the room's one armillary.
  test::write_shared_props(s.shared);
  EXPECT_NE(s.room->spawn_orvane_armillary(*s.room, Vec3(0.0f)), nullptr);
  EXPECT_EQ(s.room->armillary_count, 1);
}

TEST(StudyProps, DustBatchesOfOneCountShareTheirLayoutAndOtherCountsDiffer) {
  Scene s;
  const Vec3 extents(1.2f, 0.8f, 0.6f);
  MultiMeshInstance* a = s.room->add_dust_motes(*s.room, Vec3(0.0f, 1.0f, 0.0f), extents, 220);
  MultiMeshInstance* b = s.room->add_dust_motes(*s.room, Vec3(2.0f, 1.0f, 0.0f), extents, 220);
  MultiMeshInstance* c = s.room->add_dust_motes(*s.room, Vec3(0.0f, 1.0f, 0.0f), extents, 221);
  // The two batches stand 2 m apart and still have equal buffers, because the motes are stored
  // relative to their node.
  EXPECT_EQ(a->multimesh()->buffer(), b->multimesh()->buffer());
  ASSERT_EQ(c->multimesh()->instance_count(), 221);
  const std::vector<float>& first = a->multimesh()->buffer();
  // Compares the first 220 motes of the larger batch with the whole of the smaller one. They must
  // differ: the count changes the layout itself and does not merely add one mote at the end.
  const std::vector<float> head(c->multimesh()->buffer().begin(), c->multimesh()->buffer().begin() + first.size());
  EXPECT_NE(first, head);
  // Every mote inside its box at a scale of 0.45 to 1.35.
  const auto& mm = *a->multimesh();
  for (int i = 0; i < mm.instance_count(); ++i) {
    const Transform3D t = mm.instance_transform(i);
    const float scale = t.basis[0].x;
    EXPECT_GE(scale, 0.45f);
    EXPECT_LE(scale, 1.35f);
    EXPECT_FLOAT_EQ(t.basis[1].y, scale);
    // The extents are half sizes: motes reach from -1.2 to 1.2 along x, so the box is 2.4 by 1.6
    // by 1.2.
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(t.origin[k]), extents[k] + 1e-6f);
  }
  EXPECT_EQ(a->name(), "DustMotes");
  EXPECT_EQ(a->cast_shadow(), ShadowCasting::Off);
  // 60 triangles a mote, so a batch of 220 draws 13,200.
  EXPECT_EQ(mm.mesh()->triangle_count(), 2 * 6 * 5);
  ASSERT_EQ(s.room->_dust_nodes.size(), 3u);
  EXPECT_EQ(s.room->_dust_nodes[1].base, Vec3(2.0f, 1.0f, 0.0f));
}

TEST(StudyProps, AGlobeGetsItsBeamOnlyWhenTheAimIsStrictlyBetweenATenthAndOnePointTwoMetres) {
  // The centre of the glass when the globe is spawned at the origin: 0.156 above its foot. The aim
  // distance is measured from here and not from the foot.
  const Vec3 centre(0.0f, 0.156f, 0.0f);
  const struct {
    float distance;
    bool beam;
  } cases[] = {{0.05f, false}, {0.0999f, false}, {0.3f, true}, {1.19f, true}, {1.2f, false}, {2.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    PropScene s;
    // Along an axis, so the distance is exact at the edges.
    const Vec3 aim = centre + Vec3(0.0f, 0.0f, c.distance);
    Node3D* globe = s.room->spawn_condenser_globe(*s.room, Vec3(0.0f), aim);
    ASSERT_NE(globe, nullptr);
    // The beam is looked for under the room and must be absent under the globe, so it keeps its
    // place between glass and aim point apart from the globe's own transform.
    auto* beam = dynamic_cast<MeshInstance*>(s.room->find_child("CondenserCausticBeam"));
    EXPECT_EQ(beam != nullptr, c.beam);
    EXPECT_EQ(globe->find_child("CondenserCausticBeam"), nullptr);
    ShaderMaterial* crystal = shader_of(*part(*globe, "GlobeSphere"));
    ASSERT_NE(crystal, nullptr);
    EXPECT_FLOAT_EQ(number(*crystal, "caustic_energy"), 2.1f);
    EXPECT_EQ(part(*globe, "GlobeSphere")->cast_shadow(), ShadowCasting::Off);
    EXPECT_FLOAT_EQ(number(*shader_of(*part(*globe, "StandFoot")), "patina_amount"), 0.32f);
    // The crystal is animated in each case, and the beam adds a second material when it exists.
    EXPECT_EQ(s.room->_animated_materials.size(), c.beam ? 2u : 1u);
    if (beam == nullptr) continue;
    // Its height axis runs from the globe's surface to the aim point.
    const Vec3 d = normalized(aim - centre);
    // The beam starts 0.056 from the centre. For an aim at 0.3 it runs from 0.056 to 0.3, so its
    // middle lies 0.178 along the way and it is 0.244 long.
    const Vec3 start = centre + d * 0.056f;
    const Transform3D& frame = beam->global_transform();
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(frame.basis[1][k], d[k], 1e-5f);
      EXPECT_NEAR(frame.origin[k], 0.5f * (start[k] + aim[k]), 1e-5f);
    }
    const Aabb box = beam->mesh()->aabb();
    // The length has a lower bound of 0.04. The cases here stay above it, as even an aim at 0.1
    // would leave 0.044.
    EXPECT_NEAR(box.size.y, std::max(0.04f, c.distance - 0.056f), 1e-5f);
    EXPECT_FLOAT_EQ(number(*shader_of(*beam), "beam_energy"), 0.52f);
  }
}

TEST(StudyProps, APaddleFolioAndLampDressTheirPartsByName) {
  PropScene s;
  Node3D* paddle = s.room->spawn_orlemund_paddle(*s.room, Vec3(0.0f), 0.35f);
  ASSERT_NE(paddle, nullptr);
  EXPECT_EQ(part(*paddle, "OakHandle")->material_override(), nullptr);
  // The name decides what a part gets: the metal plate gets the brass shader, while the oak handle
  // above keeps the model's material.
  EXPECT_FLOAT_EQ(number(*shader_of(*part(*paddle, "LensPlate")), "patina_amount"), 0.24f);

  Node3D* folio = s.room->spawn_open_folio(*s.room, Vec3(0.0f), -0.18f, 0.9f, 1);
  ASSERT_NE(folio, nullptr);
  auto* pages = dynamic_cast<StandardMaterial*>(part(*folio, "Pages")->material_override().get());
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->albedo_color, Color::from_rgba8(0xea, 0xdc, 0xc2));
  EXPECT_FLOAT_EQ(pages->roughness, 0.88f);
  EXPECT_NE(pages->albedo_texture, nullptr);
  EXPECT_EQ(part(*folio, "Binding")->material_override(), nullptr);
  EXPECT_NEAR(folio->scale().x, 0.9f, 1e-5f);

  Node3D* lamp = s.room->spawn_oil_lamp(*s.room, Vec3(0.0f), 2.0f);
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(part(*lamp, "Chimney")->cast_shadow(), ShadowCasting::Off);
  auto* light = dynamic_cast<Light*>(lamp->find_child("CandleLight"));
  ASSERT_NE(light, nullptr);
  EXPECT_NEAR(light->position().y, 0.195f + 0.048f, 1e-6f);
  // The lamp's flame counts as 1.15 times a candle's, and the prop's scale comes on top: 0.012 *
  // 1.15 * 2 = 0.0276.
  EXPECT_FLOAT_EQ(light->size, 0.012f * 1.15f * 2.0f);
  EXPECT_FALSE(light->shadow_enabled);
  // No phase is passed, so 1.3 is the lamp's own. `back()` is the record just added.
  EXPECT_FLOAT_EQ(s.room->_candle_lights.back().phase, 1.3f);
}

TEST(StudyProps, MissingAndUnreadableModelsWarnAndSpawnNothing) {
  Scene s;
  (void)fs::write_file(fs::join(s.shared, "brass_candlestick_taper.glb"), "glTF-not-really");
  log::Capture capture(true);
  // The two calls fail in different ways: the microscope has no file, and the candlestick has one
  // that is not a model. Each way has its own warning, and both return null.
  EXPECT_EQ(s.room->spawn_tessick_microscope(*s.room, Vec3(0.0f)), nullptr);
  EXPECT_EQ(s.room->spawn_candlestick(*s.room, Vec3(0.0f)), nullptr);
  const std::string missing = "WARNING: StudyRoomBase: missing GLB " + fs::join(s.shared, "tessick_microscope.glb");
  EXPECT_TRUE(capture.contains(missing));
  const auto corrupt = capture.matching("WARNING: StudyRoomBase: GLTF load error ");
  ASSERT_EQ(corrupt.size(), 1u);
  // The loader's error code stands between the two halves of the message, so the path is looked
  // for inside the line and the code itself is not fixed.
  EXPECT_NE(corrupt[0].find(" for " + fs::join(s.shared, "brass_candlestick_taper.glb")), std::string::npos);
  // The failed candlestick must leave nothing behind: a record or an animated material without its
  // node would still be visited when the room ticks.
  EXPECT_TRUE(s.room->_candle_lights.empty());
  EXPECT_TRUE(s.room->_animated_materials.empty());
  EXPECT_EQ(s.room->find_child("BrassCandlestick"), nullptr);
}

TEST(StudyProps, LoadGlbPlacesTurnsScalesAndNamesTheModelRoot) {
  Scene s;
  const std::string path = test::PropModel::write(s.shared, "jar.glb", {{"JarBody"}}, "Jar");
  Node3D* jar = s.room->load_glb(path, *s.room, Vec3(1.0f, 2.0f, 3.0f), Vec3(0.0f, 0.4f, 0.0f), 1.5f, "ApothecaryJar");
  ASSERT_NE(jar, nullptr);
  EXPECT_EQ(jar->name(), "ApothecaryJar");
  EXPECT_EQ(jar->parent(), s.room);
  EXPECT_EQ(jar->position(), Vec3(1.0f, 2.0f, 3.0f));
  EXPECT_NEAR(jar->rotation().y, 0.4f, 1e-5f);
  EXPECT_NEAR(jar->scale().z, 1.5f, 1e-5f);
  // The placed node is a holder with the name asked for. The model's own root "Jar" stays below it
  // under its own name, so position, turn and scale leave the model's transforms alone.
  Node* body = jar->find_child("Jar");
  ASSERT_NE(body, nullptr);
  EXPECT_NE(body->find_child("JarBody"), nullptr);
  EXPECT_EQ(part(*jar, "JarBody")->parent(), body);
}

TEST(StudyProps, ATexturePathIsDecodedOnceAndAMissStaysAMissAfterTheFileAppears) {
  Scene s;
  const std::string dir = fs::join(s.library, "textures/old_wood_floor");
  test::write_picture(fs::join(dir, "diffuse.jpg"));
  const std::string late = fs::join(dir, "nor_gl.jpg");
  auto first = s.room->load_texture_cached(fs::join(dir, "diffuse.jpg"));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->image().has_mipmaps());
  // The same object comes back, not an equal one, and the count below stays at 1.
  EXPECT_EQ(s.room->load_texture_cached(fs::join(dir, "diffuse.jpg")), first);
  EXPECT_EQ(s.room->texture_decodes(), 1);
  // The miss is stored under its path, so writing the picture afterwards changes nothing for this
  // room. A path that is not there is not counted as a decode.
  EXPECT_EQ(s.room->load_texture_cached(late), nullptr);
  test::write_picture(late);
  EXPECT_EQ(s.room->load_texture_cached(late), nullptr);
  (void)fs::write_file(fs::join(dir, "arm.jpg"), "not a picture");
  EXPECT_EQ(s.room->load_texture_cached(fs::join(dir, "arm.jpg")), nullptr);
  EXPECT_EQ(s.room->load_texture_cached(fs::join(dir, "arm.jpg")), nullptr);
  // One decode for the good picture and one for the unreadable file. The second request for that
  // file is answered from the stored failure.
  EXPECT_EQ(s.room->texture_decodes(), 2);
}

TEST(StudyProps, TheLightmappedMaterialTakesWhatLoadsAndFlattensWithoutANormalMap) {
  Scene s;
  const std::string full = fs::join(s.library, "textures/dark_wooden_planks");
  for (const char* f : {"diffuse.jpg", "nor_gl.jpg", "arm.jpg"}) test::write_picture(fs::join(full, f));
  const std::string bare = fs::join(s.library, "textures/bare");
  test::write_picture(fs::join(bare, "diffuse.jpg"));
  const std::string lightmap = fs::join(s.library, "lightmaps/desk.exr");
  test::write_picture(lightmap);
  const Color tint = Color::from_rgba8(0xe8, 0xd5, 0xbe);

  auto m = s.room->make_lightmapped_material(tint, full, lightmap, Vec2(2.0f, 1.0f), 0.55f, 0.16f, 0.0f, 0.35f);
  EXPECT_EQ(value_as_color(m->get_parameter("albedo_tint")), tint);
  EXPECT_EQ(value_as_vec2(m->get_parameter("uv_scale")), Vec2(2.0f, 1.0f));
  EXPECT_FLOAT_EQ(number(*m, "roughness_scale"), 0.55f);
  EXPECT_FLOAT_EQ(number(*m, "roughness_min"), 0.16f);
  EXPECT_FLOAT_EQ(number(*m, "clearcoat_amount"), 0.35f);
  // This value and the `normal_depth` of 0.85 below are not among the arguments of the call, so
  // they are the maker's own.
  EXPECT_FLOAT_EQ(number(*m, "patina_strength"), 0.18f);
  EXPECT_FLOAT_EQ(number(*m, "lightmap_strength"), 1.0f);
  EXPECT_FLOAT_EQ(number(*m, "normal_depth"), 0.85f);
  for (const char* t : {"albedo_tex", "normal_tex", "arm_tex", "lightmap_tex"})
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Texture>>(m->get_parameter(t))) << t;
  EXPECT_EQ(value_as_bool(m->get_parameter("use_lightmap")), true);

  auto plain = s.room->make_lightmapped_material(tint, bare, fs::join(s.library, "lightmaps/none.exr"));
  // Without a normal map the depth has to be 0, and `normal_tex` is left unset instead of being
  // set to an empty texture.
  EXPECT_FLOAT_EQ(number(*plain, "normal_depth"), 0.0f);
  EXPECT_FALSE(plain->has_parameter_value("normal_tex"));
  EXPECT_FALSE(plain->has_parameter_value("lightmap_tex"));
  // Accepts an unset parameter as well as false; what it rules out is a material that would sample
  // a lightmap it does not have.
  EXPECT_NE(value_as_bool(plain->get_parameter("use_lightmap")), std::optional<bool>(true));
  auto untextured = s.room->make_lightmapped_material(tint);
  EXPECT_FLOAT_EQ(number(*untextured, "normal_depth"), 0.0f);
  EXPECT_FALSE(untextured->has_parameter_value("albedo_tex"));
}

TEST(StudyProps, TheWindowLightFacesItsTargetAndTheProbeAndVolumeTakeTheirSettings) {
  Scene s;
  Light* moon = s.room->add_area_window_light(*s.room, Vec3(-2.4f, 2.0f, -0.4f), Vec3(0.0f, 0.9f, 0.35f), Vec2(1.4f, 2.2f),
                                              Color::from_rgba8(0x84, 0xb2, 0xff), 3.8f, 9.0f, true, 2.2f);
  EXPECT_EQ(moon->name(), "AreaWindowMoonlight");
  EXPECT_EQ(moon->kind(), Light::Kind::Area);
  EXPECT_EQ(moon->area_size, Vec2(1.4f, 2.2f));
  EXPECT_FALSE(moon->area_normalize_energy);
  EXPECT_EQ(moon->cull_mask(), StudyRoomBase::STUDIO_LAYER);
  // A light shines along its negative z axis, so the third basis vector is negated to get its
  // direction.
  const Vec3 facing = -moon->global_basis()[2];
  const Vec3 want = normalized(Vec3(0.0f, 0.9f, 0.35f) - Vec3(-2.4f, 2.0f, -0.4f));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(facing[k], want[k], 1e-5f);

  ReflectionProbe* probe = s.room->add_reflection_probe(*s.room, Vec3(0.0f, 1.5f, 0.4f), Vec3(6.5f, 4.0f, 6.5f), 0.85f);
  EXPECT_TRUE(probe->box_projection);
  EXPECT_TRUE(probe->interior);
  EXPECT_EQ(probe->update_mode, ProbeUpdateMode::Once);
  EXPECT_EQ(probe->cull_mask(), StudyRoomBase::STUDIO_LAYER);

  VoxelGI* gi = s.room->add_voxel_gi(*s.room, Vec3(0.0f, 1.5f, 0.0f), Vec3(6.0f, 3.5f, 6.0f));
  EXPECT_EQ(gi->name(), "RoomVoxelGI");
  EXPECT_EQ(gi->subdiv, VoxelGISubdiv::S128);
  EXPECT_FALSE(gi->has_baked_data());
  // Without a last argument the volume takes 128 subdivisions; the plain number 64 is turned into
  // its enum value.
  EXPECT_EQ(s.room->add_voxel_gi(*s.room, Vec3(0.0f), Vec3(1.0f), 64)->subdiv, VoxelGISubdiv::S64);
}

TEST(StudyProps, TheShaftIsNarrowAtTheWindowAndWideAtTheFloor) {
  Scene s;
  const Vec3 window(-2.2f, 2.2f, -0.4f), floor(0.3f, 0.4f, 0.5f);
  MeshInstance* shaft = s.room->add_moonbeam_shaft(*s.room, window, floor, 0.55f, 1.15f, 0.18f);
  EXPECT_EQ(shaft->name(), "MoonbeamShaft");
  ShaderMaterial* m = shader_of(*shaft);
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(number(*m, "shaft_energy"), 0.18f);
  EXPECT_EQ(value_as_color(m->get_parameter("shaft_color")), Color::from_rgba8(0x8c, 0xb8, 0xff));
  // The widest ring of vertices lies at the floor end.
  const Transform3D& frame = shaft->global_transform();
  // The positions are in the mesh's own space, where the shaft runs along y. The radius is taken
  // there, from x and z, while the distance to either end needs the point moved into the world.
  const auto& positions = shaft->mesh()->surface(0)->arrays.positions;
  float near_window = 0.0f, near_floor = 0.0f;
  for (const Vec3& p : positions) {
    const Vec3 at = frame * p;
    const float radius = std::sqrt(p.x * p.x + p.z * p.z);
    // Window and floor are about 3.21 m apart, so two spheres of 1.6 m do not meet and no vertex
    // is counted for both ends. Turning the shaft upside down would swap 0.55 and 1.15 and fail
    // below.
    if (length(at - window) < 1.6f) near_window = std::max(near_window, radius);
    if (length(at - floor) < 1.6f) near_floor = std::max(near_floor, radius);
  }
  EXPECT_NEAR(near_window, 0.55f, 1e-4f);
  EXPECT_NEAR(near_floor, 1.15f, 1e-4f);
}

}  // namespace
}  // namespace orv::shell
