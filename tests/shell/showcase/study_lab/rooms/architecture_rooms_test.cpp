// The veruz glassworks and the observatory rotunda: their asset folders,
// how they rework their architecture's authored materials, the two ways
// they merge a prop's parts, and what stands when the architecture is gone.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/log.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/study_lab/rooms/launcher_rooms.h"
#include "shell/showcase/study_lab/rooms/observatory_room.h"
#include "shell/showcase/study_lab/rooms/room_parts.h"
#include "shell/showcase/study_lab/rooms/veruz_room.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"

namespace orv::shell {
namespace {

// Depth-first search that tries a child before that child's own subtree and returns the first
// match. The root's own name is not tested, and null means no descendant carries the name.
Node* find_deep(Node& root, std::string_view name) {
  for (Node* child : root.children()) {
    if (child->name() == name) return child;
    if (Node* deeper = find_deep(*child, name)) return deeper;
  }
  return nullptr;
}
// Null has two causes here: no node of that name, or a first match that is not a MeshInstance. The
// search does not go on to a later node of the same name.
MeshInstance* part(Node& root, std::string_view name) { return dynamic_cast<MeshInstance*>(find_deep(root, name)); }

std::string project_relative(const char* room) {
  namespace sfs = std::filesystem;
  // Starts from the parent of the process's working directory, so a run in /a/build gives
  // /a/.work/ad-assets/study_lab/veruz for "veruz". lexically_normal works on the text alone, so
  // the folder need not exist.
  return (sfs::current_path().parent_path() / ".work/ad-assets/study_lab" / room).lexically_normal().string();
}

// Children whose names begin with `name` (siblings of one name are numbered).
int children_named(const Node& root, std::string_view name) {
  int n = 0;
  // rfind with position 0 can match only at the start of the string, which makes it a prefix test.
  // "DustMotes" therefore counts a sibling called "DustMotes2" as well, but nothing below the
  // direct children.
  for (const Node* c : root.children()) n += c->name().rfind(name, 0) == 0 ? 1 : 0;
  return n;
}

TEST(ArchitectureRooms, TheLauncherBuildsTheGlassworksAndTheRotundaByTheirIds) {
  // The ids come from the launcher itself, so a newly listed room is checked here without a change
  // to the test. The ASSERT ends the test before a null room could be dereferenced.
  for (const std::string_view id : launcher_room_ids()) {
    std::unique_ptr<StudyRoomBase> room = make_launcher_room(id);
    ASSERT_NE(room, nullptr) << id;
    EXPECT_EQ(room->get_room_id(), id);
    EXPECT_GE(room->get_camera_presets().size(), 4u);
  }
  EXPECT_EQ(make_launcher_room("veruz")->get_room_title(), "Durevel's Veruz Glassworks (1674)");
  EXPECT_EQ(make_launcher_room("observatory")->get_room_title(), "Baroque Observatory Rotunda");
  // An id the launcher does not build gives null, not some default room, so callers have to test
  // the result.
  EXPECT_EQ(make_launcher_room("smoke"), nullptr);
  EXPECT_EQ(make_launcher_room("nowhere"), nullptr);
  // Its own presets drive the flight: t = 0.58 is the room's hero view.
  const auto veruz = make_launcher_room("veruz");
  EXPECT_NEAR(veruz->get_flythrough_pose(0.58f).fov, 39.5f, 1e-4f);
}

TEST(ArchitectureRooms, WithoutTheGlassworksModelAnywhereTheProjectFolderIsNamedAndTheBuildStops) {
  test::StudyRoomScene<VeruzRoom> s;
  // With the variable unset the folder has to come from the lookup on disk. The shared props are
  // written next, but no veruz.glb beside them, which leaves the project folder as the answer.
  s.t.tree().os().set_env("VERUZ_ASSET_DIR", std::nullopt);
  test::write_shared_props(s.shared);
  const std::string expected = project_relative("veruz");
  EXPECT_EQ(s.room->asset_folder(), expected);
  // The capture has to exist before build_room, because the error is logged during the build. The
  // expected text also needs a project folder that holds no loadable chamber.
  log::Capture capture(true);
  s.room->build_room();
  EXPECT_TRUE(capture.contains("ERROR: Veruz chamber could not be loaded from " + expected));
  // A build that stops early leaves no muse and no candles, but the portal gate stands already.
  // The ambient source is still Sky, where a completed glassworks has Color.
  EXPECT_EQ(s.room->muse.get(), nullptr);
  EXPECT_TRUE(s.room->_candle_lights.empty());
  EXPECT_NE(s.room->find_child("PortalGate"), nullptr);
  EXPECT_EQ(s.room->environment->ambient_source, AmbientSource::Sky);

  // Beside the shared folder once it holds the model; the variable wins.
  const std::string beside = fs::join(fs::parent_dir(s.shared), "veruz");
  // The same room object now gives another answer, so asset_folder looks at the disk on each call
  // and does not keep its first result.
  test::PropModel::write(beside, "veruz.glb", {{"Wall"}});
  EXPECT_EQ(s.room->asset_folder(), beside);
  // Nothing is written at this path, and it is returned all the same: the variable is taken as
  // given, without a check for the model.
  s.t.tree().os().set_env("VERUZ_ASSET_DIR", "/given/veruz");
  EXPECT_EQ(s.room->asset_folder(), "/given/veruz");
}

TEST(ArchitectureRooms, TheRotundaFolderBesideTheSharedPropsNeedsBothItsFiles) {
  // The two files are tried singly and then together. Either one alone must still lead to the
  // project folder.
  const struct {
    bool model;
    bool amber;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << c.amber);
    // Each case needs a scene of its own: a rotunda.glb left over from the first case would
    // complete the pair in the second and turn its expected answer round.
    test::StudyRoomScene<ObservatoryRoom> s;
    s.t.tree().os().set_env("ORVANE_OBSERVATORY_ASSETS", std::nullopt);
    const std::string beside = fs::join(fs::parent_dir(s.shared), "observatory");
    if (c.model) test::PropModel::write(beside, "rotunda.glb", {{"Wall"}});
    if (c.amber) test::write_picture(fs::join(beside, "amber_transmission.jpg"));
    EXPECT_EQ(s.room->asset_folder(), c.model && c.amber ? beside : project_relative("observatory"));
  }
}

struct VeruzScene : test::StudyRoomScene<VeruzRoom> {
  // The base class is constructed before this member, so t is ready when the path is formed. The
  // constructor body runs after both and can use the folder.
  std::string folder = fs::join(t.user_dir(), "veruz_assets");
  VeruzScene() {
    t.tree().os().set_env("VERUZ_ASSET_DIR", folder);
    test::write_shared_props(shared);
    // The parts cover the different treatments. Wall carries two surfaces, Limewash at index 0 and
    // Calfskin at index 1, so that one mesh needs both an override and a change in place. The two
    // shelves name the same material.
    test::PropModel::write(folder, "veruz.glb",
                           {{.name = "Wall", .material = "Limewash", .more_surfaces = {"Calfskin"}},
                            {.name = "Paving", .material = "Pavement"},
                            {.name = "Shelf", .material = "WaxedWalnut"},
                            {.name = "Shelf2", .material = "WaxedWalnut"},
                            {.name = "Pane", .material = "CrownGlass"},
                            {.name = "Beam", .material = "Timber"}});
    // Written before the build so that a lightmap picture is there to be found; the test below
    // expects use_lightmap to be true.
    test::write_picture(fs::join(folder, "indirect.exr"));
  }
};

TEST(ArchitectureRooms, TheGlassworksOverridesOnlyItsLightmappedSurfacesAndAltersTheOthersInPlace) {
  VeruzScene s;
  s.room->build_room();
  MeshInstance* wall = part(*s.room, "Wall");
  ASSERT_NE(wall, nullptr);
  ASSERT_EQ(wall->surface_count(), 2);
  // Shadow casting is a setting of the whole instance, so the Calfskin surface of this wall casts
  // nothing either.
  EXPECT_EQ(wall->cast_shadow(), ShadowCasting::Off);
  auto* limewash = dynamic_cast<ShaderMaterial*>(wall->surface_override_material(0).get());
  ASSERT_NE(limewash, nullptr);
  EXPECT_EQ(value_as_color(limewash->get_parameter("albedo_tint")), Color::from_rgba8(0xef, 0xe3, 0xce));
  EXPECT_EQ(value_as_float(limewash->get_parameter("lightmap_contrast")), 1.28f);
  EXPECT_EQ(value_as_float(limewash->get_parameter("normal_depth")), 0.74f);
  EXPECT_EQ(value_as_bool(limewash->get_parameter("use_lightmap")), true);
  // The override sits on surface 0 alone. A material_override on the instance would have covered
  // the Calfskin too, which is why both this slot and the instance's own override must be null.
  EXPECT_EQ(wall->surface_override_material(1), nullptr);
  EXPECT_EQ(wall->material_override(), nullptr);
  // Read from the mesh and not from the instance, because the change is made to the imported
  // material itself. Whatever else uses that material object shows the same change.
  auto* calfskin = dynamic_cast<StandardMaterial*>(wall->mesh()->surface_material(1).get());
  ASSERT_NE(calfskin, nullptr);
  EXPECT_TRUE(calfskin->vertex_color_use_as_albedo);
  EXPECT_FLOAT_EQ(calfskin->roughness, 0.62f);

  EXPECT_EQ(part(*s.room, "Paving")->cast_shadow(), ShadowCasting::Off);
  EXPECT_NE(part(*s.room, "Paving")->surface_override_material(0), nullptr);
  // Both shelves are checked because tinting just the first part with this material would leave
  // the second as authored. Unlike the lightmapped parts they go on casting shadows.
  for (const char* shelf : {"Shelf", "Shelf2"}) {
    auto* walnut = dynamic_cast<StandardMaterial*>(part(*s.room, shelf)->mesh()->surface_material(0).get());
    ASSERT_NE(walnut, nullptr);
    EXPECT_EQ(walnut->albedo_color, Color::from_rgba8(0xf1, 0xe1, 0xcd));
    EXPECT_EQ(part(*s.room, shelf)->cast_shadow(), ShadowCasting::On);
  }
  // Panes are taken out of both shadow casting and global illumination, so the glass does not
  // darken the light that comes through it.
  EXPECT_EQ(part(*s.room, "Pane")->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(part(*s.room, "Pane")->gi_mode(), GiMode::Disabled);
  // Timber shows the default case: the part keeps its shadow and receives no override.
  EXPECT_EQ(part(*s.room, "Beam")->cast_shadow(), ShadowCasting::On);
  EXPECT_EQ(part(*s.room, "Beam")->surface_override_material(0), nullptr);

  // The rest of the room stands on the chamber.
  EXPECT_EQ(s.room->environment->ambient_source, AmbientSource::Color);
  EXPECT_EQ(s.room->environment->ssr_max_steps, 56);
  ASSERT_NE(s.room->muse.get(), nullptr);
  EXPECT_EQ(s.room->muse->back_light()->color, Color::from_rgba8(0x8a, 0xb8, 0xff));
  // The ASSERT fixes the count first, since the loop below would pass without checking anything if
  // the list were empty.
  ASSERT_EQ(s.room->_candle_lights.size(), 2u);
  for (const auto& c : s.room->_candle_lights) {
    EXPECT_EQ(c.light->color, Color::from_rgba8(0xff, 0x9a, 0x3e));
    EXPECT_FLOAT_EQ(c.light->attenuation, 1.46f);
  }
  auto* scope = dynamic_cast<Node3D*>(s.room->find_child("TessickMicroscope"));
  ASSERT_NE(scope, nullptr);
  EXPECT_FLOAT_EQ(dynamic_cast<Light*>(scope->find_child("MicroscopeSlideGlow"))->energy, 0.035f);
  EXPECT_EQ(children_named(*s.room, "DustMotes"), 1);
}

TEST(ArchitectureRooms, TheGlassworksMergesBrassOfTwoOrMorePartsAndGivesTheBeadLensBack) {
  // build_room is not called. The props are spawned straight onto the room, so the merge is tested
  // without the chamber or the rest of the furniture.
  test::StudyRoomScene<VeruzRoom> s;
  test::write_shared_props(s.shared);
  test::PropModel::write(s.shared, "orlemund_paddle.glb",
                         {{"OakHandle"}, {"LensPlate"}, {.name = "LensBead", .material = "CrystalBeadLens"}});
  Node3D* scope = s.room->spawn_tessick_microscope(*s.room, Vec3(0.0f), 0.0f, 1.0f);
  ASSERT_NE(scope, nullptr);
  // Counted now because the merge frees these nodes and part() would return null afterwards. Tube
  // and clip are two of the four brass parts; with boxes of 12 triangles they make 24.
  const int triangles = part(*scope, "BrassTube")->mesh()->triangle_count() + part(*scope, "MirrorClip")->mesh()->triangle_count();
  VeruzRoom::merge_brass(scope);
  // Two groups of two (bright and dark brass), each merged and its parts freed.
  EXPECT_EQ(children_named(*scope, "MergedBrass"), 2);
  // The lookup by name fails because the nodes themselves are gone. The observatory's merge_rigid
  // differs: it keeps its nodes and takes away their meshes. Pointers to brass parts must not be
  // held across this call.
  for (const char* gone : {"BrassTube", "MirrorClip", "BrassPost", "FocusArm"}) EXPECT_EQ(part(*scope, gone), nullptr) << gone;
  EXPECT_NE(part(*scope, "Stage"), nullptr);
  int merged_triangles = 0;
  for (Node* c : scope->children()) {
    // Matched by prefix, since two siblings of one name do not keep the same name. The shader
    // check shows that a merged mesh is still brass and carries its material as an instance
    // override.
    if (auto* m = dynamic_cast<MeshInstance*>(c); m != nullptr && m->name().rfind("MergedBrass", 0) == 0) {
      EXPECT_TRUE(StudyRoomBase::uses_shader(m->material_override().get(), StudyRoomBase::AntiqueBrassShader));
      merged_triangles += m->mesh()->triangle_count();
    }
  }
  // Four parts of equal size give twice the count of two, 48 against 24. A part that was dropped
  // or merged twice would change the sum.
  EXPECT_EQ(merged_triangles, 2 * triangles);

  Node3D* paddle = s.room->spawn_orlemund_paddle(*s.room, Vec3(0.0f));
  ASSERT_NE(paddle, nullptr);
  // The spawn has put an override on the bead. Without this check, the null expected after the
  // merge could also mean that there had never been one.
  ASSERT_NE(part(*paddle, "LensBead")->material_override(), nullptr);
  VeruzRoom::merge_brass(paddle);
  // Its one remaining brass part is single: nothing is merged.
  EXPECT_EQ(children_named(*paddle, "MergedBrass"), 0);
  EXPECT_NE(part(*paddle, "LensPlate"), nullptr);
  MeshInstance* bead = part(*paddle, "LensBead");
  ASSERT_NE(bead, nullptr);
  // With the override cleared, active_material falls back to what the mesh was authored with,
  // hence the resource name in the next check.
  EXPECT_EQ(bead->material_override(), nullptr);
  EXPECT_EQ(bead->active_material(0)->resource_name(), "CrystalBeadLens");
  EXPECT_EQ(bead->cast_shadow(), ShadowCasting::Off);
  // A spawn can return null when its model is absent, and the result may be passed straight on.
  // The call has to return without touching it.
  VeruzRoom::merge_brass(nullptr);
}

struct RotundaScene : test::StudyRoomScene<ObservatoryRoom> {
  std::string folder = fs::join(t.user_dir(), "rotunda_assets");
  RotundaScene() {
    t.tree().os().set_env("ORVANE_OBSERVATORY_ASSETS", folder);
    test::write_shared_props(shared);
    // Iron and Walnut each appear twice, once alone and once on a part with a second surface. That
    // allows the tests to compare shadow casting for Iron and material sharing for Walnut.
    test::PropModel::write(folder, "rotunda.glb",
                           {{.name = "Column", .material = "Iron", .more_surfaces = {"Gilding"}},
                            {.name = "Rail", .material = "Iron"},
                            {.name = "Bench", .material = "Walnut"},
                            {.name = "Desk", .material = "Walnut", .more_surfaces = {"Floor"}},
                            {.name = "Window", .material = "CrownGlass"},
                            {.name = "Lamp", .material = "HoneyGlass"},
                            {.name = "Moon", .material = "Luna"}});
    test::write_picture(fs::join(folder, "amber_transmission.jpg"));
    // Of the pavement maps just the normal map is written, and no irradiance.exr either. The ARM
    // check and the missing note further down rely on those gaps.
    test::write_picture(fs::join(folder, "pavement_normal.jpg"));
  }
};

TEST(ArchitectureRooms, TheRotundaCastsShadowsOnlyFromItsSevenLabelsAndSharesAMaterialPerLabel) {
  RotundaScene s;
  s.room->build_room();
  // Column and Rail both begin with Iron, yet Rail casts and Column does not. The difference
  // between them is Column's second surface, Gilding, so the first label alone does not decide.
  EXPECT_EQ(part(*s.room, "Column")->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(part(*s.room, "Rail")->cast_shadow(), ShadowCasting::On);
  EXPECT_EQ(part(*s.room, "Bench")->cast_shadow(), ShadowCasting::On);
  EXPECT_EQ(part(*s.room, "Window")->cast_shadow(), ShadowCasting::Off);
  const auto walnut = part(*s.room, "Bench")->surface_override_material(0);
  ASSERT_NE(walnut, nullptr);
  // Compares pointers, not values: Bench and Desk must hold the very same object. A change to one
  // label's material therefore shows on every part that uses it.
  EXPECT_EQ(part(*s.room, "Desk")->surface_override_material(0), walnut);
  auto* wood = dynamic_cast<ShaderMaterial*>(walnut.get());
  ASSERT_NE(wood, nullptr);
  EXPECT_EQ(value_as_color(wood->get_parameter("albedo_tint")), Color::from_rgba8(0xf2, 0xe4, 0xc4));
  EXPECT_EQ(value_as_float(wood->get_parameter("lightmap_strength")), 1.75f);
  EXPECT_EQ(value_as_float(wood->get_parameter("clearcoat_rough")), 0.32f);
  // The floor's normal map is there, its ARM map is not.
  auto* floor = dynamic_cast<ShaderMaterial*>(part(*s.room, "Desk")->surface_override_material(1).get());
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(value_as_float(floor->get_parameter("normal_depth")), 0.45f);
  // A map that was found is set as a parameter, and one that was not is left without a value, so
  // the shader keeps its own default for it.
  EXPECT_TRUE(floor->has_parameter_value("normal_tex"));
  EXPECT_FALSE(floor->has_parameter_value("arm_tex"));

  auto* glass = dynamic_cast<ShaderMaterial*>(part(*s.room, "Window")->surface_override_material(0).get());
  ASSERT_NE(glass, nullptr);
  EXPECT_TRUE(StudyRoomBase::uses_shader(glass, StudyRoomBase::RainGlassShader));
  EXPECT_EQ(value_as_float(glass->get_parameter("opacity")), 0.13f);
  // The window's rain glass must also be in the list of animated materials. The cast gives
  // std::find the pointer type of that list, and it is valid because the ShaderMaterial check
  // above has passed.
  EXPECT_NE(std::find(s.room->_animated_materials.begin(), s.room->_animated_materials.end(),
                      std::static_pointer_cast<ShaderMaterial>(part(*s.room, "Window")->surface_override_material(0))),
            s.room->_animated_materials.end());
  // Honey glass is changed in place, like the glassworks' Calfskin: no override on the instance,
  // emission switched on in the mesh's own material.
  EXPECT_EQ(part(*s.room, "Lamp")->surface_override_material(0), nullptr);
  auto* honey = dynamic_cast<StandardMaterial*>(part(*s.room, "Lamp")->mesh()->surface_material(0).get());
  ASSERT_NE(honey, nullptr);
  EXPECT_TRUE(honey->emission_enabled);
  EXPECT_EQ(honey->emission_operator, EmissionOperator::Multiply);
  EXPECT_NE(honey->emission_texture, nullptr);
  EXPECT_EQ(part(*s.room, "Moon")->surface_override_material(0), nullptr);

  // Lights of the bays and the dome, an armillary that spins.
  EXPECT_EQ(children_named(*s.room, "DomeConstellationFill"), 1);
  for (const char* gallery : {"GalleryBounce_2", "GalleryBounce_4", "GalleryBounce_6"})
    EXPECT_NE(s.room->find_child(gallery), nullptr) << gallery;
  // These counts hold for a complete build with the shared props present. The armillary is the
  // single rotating node, and the public counter agrees with the list.
  EXPECT_EQ(s.room->_candle_lights.size(), 4u);
  EXPECT_EQ(s.room->_rotating_nodes.size(), 1u);
  EXPECT_EQ(s.room->armillary_count, 1);
  EXPECT_EQ(s.room->environment->ssr_max_steps, 40);
}

TEST(ArchitectureRooms, TheRotundaStopsWithoutItsArchitectureAndItsBaysStandAroundTheWall) {
  test::StudyRoomScene<ObservatoryRoom> s;
  // The variable names a folder without a rotunda.glb. The error must name that same folder, so a
  // given folder is not exchanged for another when it turns out to be empty.
  s.t.tree().os().set_env("ORVANE_OBSERVATORY_ASSETS", fs::join(s.t.user_dir(), "empty"));
  log::Capture capture(true);
  s.room->build_room();
  EXPECT_TRUE(capture.contains("ERROR: Observatory architecture missing in " + fs::join(s.t.user_dir(), "empty")));
  EXPECT_EQ(s.room->muse.get(), nullptr);

  // Bay 0 is centred 22.5 degrees off the -z axis. A radius of about 4.449 gives (-1.703, -4.110)
  // in x and z, and the sideways shift of 0.2 moves that to (-1.887, -4.034).
  const Vec3 window = ObservatoryRoom::bay(0, -0.2f, ObservatoryRoom::WALL + 0.43f, 4.36f);
  EXPECT_NEAR(window.x, -1.887f, 1e-3f);
  EXPECT_NEAR(window.z, -4.034f, 1e-3f);
  const Vec3 slide = ObservatoryRoom::slide_point();
  EXPECT_NEAR(slide.x, -0.1404f, 1e-4f);
  EXPECT_NEAR(slide.y, 0.9190f, 1e-4f);
  EXPECT_NEAR(slide.z, 0.3421f, 1e-4f);
  // Bays are 45 degrees apart at the same radius.
  for (int b = 0; b < 8; ++b) EXPECT_NEAR(length(ObservatoryRoom::bay(b, 0.0f, 2.0f, 0.0f)), 2.0f, 1e-5f);
}

// A room whose architecture is there names whatever else it could not
// read: pictures beside it, maps of the texture library, by folder and in
// the order it tried them; a file there that would not load is "unreadable".
TEST(ArchitectureRooms, TheRoomsNoteNamesEveryFileItCouldNotReadFolderByFolder) {
  RotundaScene s;
  (void)fs::remove(fs::join(s.folder, "amber_transmission.jpg"));
  // The file exists but does not decode, which must be reported as "unreadable" and not as
  // "missing". The Ok check makes sure the damaged file really took the place of the good one.
  ASSERT_EQ(fs::write_file(fs::join(s.folder, "pavement_normal.jpg"), "not a picture"), Error::Ok);
  // Checked for Ok because a failed removal would leave the armillary readable and its entry out
  // of the note.
  ASSERT_EQ(fs::remove(fs::join(s.shared, "orvane_armillary.glb")), Error::Ok);
  s.room->build_room();
  ASSERT_NE(s.room->find_child("Rotunda"), nullptr);
  // Names are joined by commas within a group, and groups by semicolons. Missing and unreadable
  // files of one folder form separate groups. The first two names were never written by the
  // fixture; the third was removed above.
  EXPECT_EQ(s.room->missing_note(), "irradiance.exr, pavement_arm.jpg, amber_transmission.jpg missing in " + s.folder +
                                        "; pavement_normal.jpg unreadable in " + s.folder +
                                        "; orvane_armillary.glb missing in " + s.shared);
}

TEST(ArchitectureRooms, TheRigidMergeJoinsOpaqueSingleSurfacePartsByMaterialAndKeepsTheEmptiedNodes) {
  test::StudyRoomScene<ObservatoryRoom> s;
  // Two parts that can join, one with a material of its own, and one whose first surface matches
  // but which has a second surface.
  test::PropModel::write(s.shared, "open_folio.glb",
                         {{.name = "CoverA", .material = "Leather"},
                          {.name = "CoverB", .material = "Leather"},
                          {.name = "Spine", .material = "Cloth"},
                          {.name = "Clasp", .material = "Leather", .more_surfaces = {"Cloth"}}});
  Node3D* folio = s.room->spawn_open_folio(*s.room, Vec3(0.0f));
  ASSERT_NE(folio, nullptr);
  // Each part has its own imported material object: give two the same.
  auto shared = part(*folio, "CoverA")->active_material(0);
  // The merge groups by material object, not by name: CoverA and CoverB are both called Leather
  // but would stay apart without this shared pointer.
  part(*folio, "CoverB")->set_material_override(shared);
  ObservatoryRoom::merge_rigid(folio);
  ASSERT_EQ(children_named(*folio, "MergedParts"), 1);
  auto* merged = dynamic_cast<MeshInstance*>(folio->find_child("MergedParts"));
  // The merged mesh carries the shared object on its own surface, not a copy, so later changes to
  // that material still reach it. Two boxes of 12 triangles make the 24 below.
  EXPECT_EQ(merged->mesh()->surface_material(0), shared);
  EXPECT_EQ(merged->mesh()->triangle_count(), 24);
  ASSERT_NE(part(*folio, "CoverA"), nullptr);
  // The node remains and just its mesh is gone, so lookups by name go on working. Code that reads
  // a part's mesh after the merge must expect null.
  EXPECT_EQ(part(*folio, "CoverA")->mesh(), nullptr);
  // Spine has no partner with its material, and Clasp has two surfaces; for these reasons both
  // keep their meshes.
  EXPECT_NE(part(*folio, "Spine")->mesh(), nullptr);
  EXPECT_NE(part(*folio, "Clasp")->mesh(), nullptr);
}

}  // namespace
}  // namespace orv::shell
