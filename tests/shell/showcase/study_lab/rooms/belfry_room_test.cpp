// The belfry attic: its folders, camera path and build on fixture folders
// (scans copied from templates, far meshes, bottle glass, lanterns, the
// ambience), the clock's stepped motion and the weather's layouts.
#include "shell/showcase/study_lab/rooms/belfry_room.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/render/environment.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/rooms/room_parts.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"
#include "tests/support/tone_file.h"

namespace orv::shell {
namespace {

// Kept in double because the clock test multiplies it over many beats before comparing with the
// room's float angles.
constexpr double kPi = std::numbers::pi;

// Looks below the root and returns the first match in depth-first order. The root itself is not
// considered, unlike in count_deep and lights_deep.
Node* find_deep(Node& root, std::string_view name) {
  for (Node* child : root.children()) {
    if (child->name() == name) return child;
    if (Node* deeper = find_deep(*child, name)) return deeper;
  }
  return nullptr;
}

// Direct children only, in the order they were added. The prefix is needed because copies take
// numbered names, and the bottle test depends on the order for its first and second entry.
std::vector<Node*> children_starting(const Node& root, std::string_view prefix) {
  std::vector<Node*> out;
  for (Node* c : root.children()) {
    if (c->name().rfind(prefix, 0) == 0) out.push_back(c);
  }
  return out;
}

// Counts the root as well as everything below it. Tests use it where a second node would be an
// error that a plain search could not reveal.
int count_deep(Node& root, std::string_view name) {
  int n = root.name() == name ? 1 : 0;
  for (Node* c : root.children()) n += count_deep(*c, name);
  return n;
}

int lights_deep(Node& root) {
  // The cast also accepts classes derived from Light, so a light counts whatever its kind or name.
  int n = dynamic_cast<Light*>(&root) != nullptr ? 1 : 0;
  for (Node* c : root.children()) n += lights_deep(*c);
  return n;
}

// Belfry folders beside the shared props, with the shell, wheels and scans.
struct BelfryScene : test::StudyRoomScene<BelfryRoom> {
  // Both paths are formed from the base class's shared folder, which exists before these members
  // are initialised.
  std::string assets = fs::join(fs::parent_dir(shared), "belfry_v2");
  std::string v3 = fs::join(fs::parent_dir(shared), "belfry_v3");

  explicit BelfryScene(bool with_shell = true) {
    t.tree().os().set_env("ORVANE_BELFRY_ASSETS", std::nullopt);
    test::write_shared_props(shared);
    // Without the shell the scans, gears and pendulum are still written. A room that places
    // nothing then does so because of the shell alone, not for want of other files.
    if (with_shell) {
      test::PropModel::write(v3, "belfry.glb",
                             {{"Belfry_old_wood_floor"}, {"Belfry_VeruzBrick"}, {"BelfryWindowGlass"}, {"Belfry_Beam"}});
    }
    const std::string scans = fs::join(assets, "scans");
    // Every id gets a near mesh in the scans folder and a far mesh in v3, the stool included. A
    // stool without a far mesh is thus the room's choice and not a missing file.
    for (const char* id : {"Lantern_01", "book_encyclopedia_set_01", "books_row_short", "wooden_stool_01"}) {
      test::PropModel::write(scans, std::string(id) + ".glb", {{std::string(id) + "_Near"}}, "");
      test::PropModel::write(v3, std::string(id) + "_distance.glb", {{std::string(id) + "_Far"}}, "");
    }
    // Brass and glass are two surfaces of one mesh, so the lamp can be finished only surface by
    // surface. The bottles below keep glass and cork in separate parts.
    test::PropModel::write(scans, "vintage_oil_lamp.glb", {{.name = "LampBody", .material = "brass", .more_surfaces = {"lamp_glass"}}}, "");
    for (const char* id : {"chemistry_set_bottle_dark_d", "chemistry_set_bottle_clear_b"})
      test::PropModel::write(scans, std::string(id) + ".glb", {{.name = "Bottle", .material = "bottle_glass"}, {"Cork"}}, "");
    // Three wheels come from the belfry folder, while the escape wheel and anchor are read from
    // v3. The test that takes the wheels away has to delete from both.
    for (const char* id : {"gear_large", "gear_mid", "gear_small"})
      test::PropModel::write(assets, std::string(id) + ".glb", {{std::string(id) + "_Bronze"}, {"Arbor"}});
    test::PropModel::write(assets, "pendulum.glb", {{"Bob"}});
    test::PropModel::write(v3, "escape_wheel.glb", {{"EscapeWheel"}});
    test::PropModel::write(v3, "escape_anchor.glb", {{"Anchor"}});
  }
};

TEST(BelfryRoom, TheFlightRunsFromTheDoorTowardTheDeskAtFiveMetresFocus) {
  // Neither a scene nor a build is needed: poses and presets can be asked of a bare room.
  BelfryRoom room;
  const struct {
    float t;
    Vec3 pos;
    float fov;
  } cases[] = {{0.0f, {1.22f, 1.53f, 3.85f}, 65.0f}, {0.5f, {0.67f, 1.395f, 3.745f}, 63.0f}, {1.0f, {0.12f, 1.26f, 3.3f}, 61.0f}};
  // The path is not a straight line. At t = 0.5, x, y and the field of view are halfway between
  // the ends, but z is 3.745 where the midpoint of 3.85 and 3.3 would be 3.575.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const CameraPreset p = room.get_flythrough_pose(c.t);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.pos[k], c.pos[k], 1e-5f);
    EXPECT_NEAR(p.fov, c.fov, 1e-5f);
    // The focus distance stays at 5 along the flight and does not follow the camera's changing
    // distance to its target.
    EXPECT_FLOAT_EQ(p.dof_dist, 5.0f);
  }
  const CameraPreset start = room.get_flythrough_pose(0.0f), end = room.get_flythrough_pose(1.0f);
  EXPECT_NEAR(start.target.x, -1.01f, 1e-6f);
  EXPECT_NEAR(end.target.z, -0.59f, 1e-6f);
  const CameraPresets presets = room.get_camera_presets();
  EXPECT_EQ(presets.size(), 5u);
  const Vec3 optics = presets.at("cam_optics").pos;
  EXPECT_NEAR(optics.x, 0.419f, 1e-3f);
  EXPECT_NEAR(optics.y, 1.310f, 1e-3f);
  EXPECT_NEAR(optics.z, 2.258f, 1e-3f);
}

TEST(BelfryRoom, TheVersionThreeFolderStandsBesideTheBelfryFolderWhereverThatIs) {
  BelfryScene s;
  EXPECT_EQ(s.room->belfry_folder(), s.assets);
  // The variable is returned as it stands although nothing exists there. The folder's own name
  // plays no part in finding v3, hence the arbitrary last component.
  s.t.tree().os().set_env("ORVANE_BELFRY_ASSETS", "/data/attic/F");
  EXPECT_EQ(s.room->belfry_folder(), "/data/attic/F");
  EXPECT_EQ(BelfryRoom::v3_folder_of("/data/attic/F"), "/data/attic/belfry_v3");
  // The trailing slash must be dropped before the parent is taken; otherwise the parent would be
  // /data/attic/F itself and v3 would land inside it.
  EXPECT_EQ(BelfryRoom::v3_folder_of("/data/attic/F/"), "/data/attic/belfry_v3");
}

TEST(BelfryRoom, WithoutItsShellTheRoomSaysWhereItLookedAndPlacesNothingOfItsOwn) {
  BelfryScene s(false);
  log::Capture capture(true);
  s.room->build_room();
  EXPECT_TRUE(capture.contains("ERROR: The belfry shell is missing from " + s.v3));
  EXPECT_EQ(lights_deep(*s.room), 0);
  EXPECT_EQ(s.room->muse.get(), nullptr);
  EXPECT_TRUE(s.room->_train.empty());
  EXPECT_EQ(s.room->find_child("Lantern_01"), nullptr);
  // Only the base's gate and parked cell.
  EXPECT_EQ(s.room->children().size(), 2u);
  // A tick must also pass on a room that stopped early, with an empty train and no pendulum,
  // anchor or rain to move.
  s.room->tick(1.0);
}

TEST(BelfryRoom, ScansImportOnceAndCopyTheirFarMeshesButNoneOfTheirFlames) {
  BelfryScene s;
  s.room->build_room();
  // Twelve shelf rows and the two lanterns (copies take numbered names).
  EXPECT_EQ(children_starting(*s.room, "book_encyclopedia_set_").size(), 6u);
  EXPECT_EQ(children_starting(*s.room, "books_row_short").size(), 6u);
  // The prefix stops before the number because a copy does not keep the template's "01".
  const std::vector<Node*> lanterns = children_starting(*s.room, "Lantern_");
  ASSERT_EQ(lanterns.size(), 2u);
  for (Node* lantern : lanterns) {
    SCOPED_TRACE(lantern->name());
    // Exactly one flame and one light per lantern. A copy taken after the template was lit would
    // bring the template's flame along and then receive its own as a second.
    EXPECT_EQ(count_deep(*lantern, "CandleFlame"), 1);
    EXPECT_EQ(lights_deep(*lantern), 1);
  }
  for (Node* row : children_starting(*s.room, "books_row_short")) {
    // The near mesh is the row's first child and the far mesh is found by name, so code that adds
    // children to a scan must leave the near mesh in front.
    auto* near = dynamic_cast<MeshInstance*>(row->children().front());
    ASSERT_NE(near, nullptr);
    EXPECT_FLOAT_EQ(near->visibility_range_begin(), 0.0f);
    EXPECT_FLOAT_EQ(near->visibility_range_end(), 2.75f);
    auto* far = dynamic_cast<MeshInstance*>(find_deep(*row, "books_row_short_Far"));
    ASSERT_NE(far, nullptr);
    // The far mesh takes over at 2.75, where the near one ends. Its end of 0 stands for no limit,
    // since a real limit of 0 would leave the range empty. With a margin of 0 the begin is a hard
    // edge.
    EXPECT_FLOAT_EQ(far->visibility_range_begin(), 2.75f);
    EXPECT_FLOAT_EQ(far->visibility_range_end(), 0.0f);
    EXPECT_FLOAT_EQ(far->visibility_range_begin_margin(), 0.0f);
    // The far mesh borrows the material object of the near one, so the surface does not change
    // when the two swap.
    EXPECT_EQ(far->surface_override_material(0), near->active_material(0));
  }
  // The stool has no far mesh.
  auto* stool = s.room->find_child("wooden_stool_01");
  ASSERT_NE(stool, nullptr);
  // The fixture did write a distance model for the stool, so finding none here shows that the room
  // does not ask for it.
  EXPECT_EQ(find_deep(*stool, "wooden_stool_01_Far"), nullptr);
  // The twelve shelf rows and both lanterns come from one import per id;
  // an id whose file is missing is tried at each use (the magnifier twice).
  for (const char* id : {"book_encyclopedia_set_01", "books_row_short", "Lantern_01", "wooden_stool_01"})
    EXPECT_EQ(s.room->scan_imports(id), 1) << id;
  // A failed import is not remembered, so each use tries again. The ids above are loaded once and
  // copied from then on, whatever the number of places.
  EXPECT_EQ(s.room->scan_imports("magnifying_glass_01"), 2);
}

TEST(BelfryRoom, BottlesTakeTheirGlassFinishAndShadowCastersButTheOilLampOnlyItsGlass) {
  BelfryScene s;
  s.room->build_room();
  auto* lamp = s.room->find_child("vintage_oil_lamp");
  ASSERT_NE(lamp, nullptr);
  auto* body = dynamic_cast<MeshInstance*>(find_deep(*lamp, "LampBody"));
  ASSERT_NE(body, nullptr);
  // Index 1 is the lamp_glass surface. Surface 0, the brass, must keep a null override, so the
  // finish goes by the surface's material and not by the whole part.
  auto* clear = dynamic_cast<ShaderMaterial*>(body->surface_override_material(1).get());
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(value_as_float(clear->get_parameter("pigment")), 0.19f);
  EXPECT_EQ(body->surface_override_material(0), nullptr);
  // The lamp receives no extra shadow caster, in contrast to the bottles below, but it does get a
  // flame.
  EXPECT_EQ(count_deep(*lamp, "GlassShadow"), 0);
  EXPECT_EQ(count_deep(*lamp, "CandleFlame"), 1);

  const std::vector<Node*> dark = children_starting(*s.room, "chemistry_set_bottle_dark_");
  ASSERT_EQ(dark.size(), 2u);  // the desk's template and the bench's copy
  std::vector<MeshInstance*> bottles;
  for (Node* d : dark) bottles.push_back(dynamic_cast<MeshInstance*>(find_deep(*d, "Bottle")));
  // Both lookups are checked before the comparisons, which dereference them by index.
  ASSERT_NE(bottles[0], nullptr);
  ASSERT_NE(bottles[1], nullptr);
  // Held as a shared pointer so that the next checks can compare identity: the bench's copy must
  // carry the same material object as the desk's template, not an equal one.
  auto amber = bottles[0]->surface_override_material(0);
  EXPECT_EQ(value_as_float(std::static_pointer_cast<ShaderMaterial>(amber)->get_parameter("pigment")), 0.73f);
  EXPECT_EQ(bottles[1]->surface_override_material(0), amber);
  for (MeshInstance* b : bottles) {
    // The caster is a child of the bottle mesh and moves with it. It is drawn into shadow maps
    // alone and left out of global illumination; its opacity of 0.45 makes it a partial shade and
    // not a solid one.
    auto* caster = dynamic_cast<MeshInstance*>(b->find_child("GlassShadow"));
    ASSERT_NE(caster, nullptr);
    EXPECT_EQ(caster->cast_shadow(), ShadowCasting::ShadowsOnly);
    EXPECT_EQ(caster->gi_mode(), GiMode::Disabled);
    auto* shade = dynamic_cast<ShaderMaterial*>(caster->material_override().get());
    ASSERT_NE(shade, nullptr);
    EXPECT_EQ(value_as_float(shade->get_parameter("opacity")), 0.45f);
  }
  // Finishes are kept and reused, so the number of entries follows the kinds of glass, not the
  // number of bottles.
  EXPECT_EQ(s.room->_glass_finishes.size(), 2u);
}

TEST(BelfryRoom, TheShellIsDressedByFinishAndTheWindowsShareOneRainGlass) {
  BelfryScene s;
  s.room->build_room();
  auto* floor = dynamic_cast<MeshInstance*>(find_deep(*s.room, "Belfry_old_wood_floor"));
  ASSERT_NE(floor, nullptr);
  auto* boards = dynamic_cast<ShaderMaterial*>(floor->material_override().get());
  ASSERT_NE(boards, nullptr);
  // The floor takes the floorboards branch of the timber material and not the room_timber one;
  // both flags are checked because each is a separate parameter.
  EXPECT_EQ(value_as_bool(boards->get_parameter("floorboards")), true);
  EXPECT_EQ(value_as_bool(boards->get_parameter("room_timber")), false);
  EXPECT_EQ(value_as_color(boards->get_parameter("surface_color")), Color::from_hex("#b2a293"));
  auto* pane = dynamic_cast<MeshInstance*>(find_deep(*s.room, "BelfryWindowGlass"));
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->cast_shadow(), ShadowCasting::Off);
  auto* glass = dynamic_cast<ShaderMaterial*>(pane->material_override().get());
  ASSERT_NE(glass, nullptr);
  EXPECT_EQ(glass->render_priority(), -2);
  // The scale is the pane's size times 7.6 on each axis, 12.844 by 29.032. One factor for both
  // keeps the drops from being stretched on a tall, narrow pane.
  EXPECT_EQ(value_as_vec2(glass->get_parameter("uv_scale")), Vec2(1.69f * 7.6f, 3.82f * 7.6f));
  // A part without a finish of its own keeps the material it was imported with.
  EXPECT_EQ(dynamic_cast<MeshInstance*>(find_deep(*s.room, "Belfry_Beam"))->material_override(), nullptr);
  // A flat window: reflections get 48 steps.
  EXPECT_EQ(s.room->environment->ssr_max_steps, 48);
  EXPECT_EQ(s.room->environment->fog_mode, FogMode::Depth);
}

TEST(BelfryRoom, TheAmbienceLoopsOnARealDriverAndStaysSilentOnTheNullOne) {
  for (const bool loopback : {false, true}) {
    SCOPED_TRACE(loopback);
    // Each pass needs its own tree, as the audio server started for the loopback pass belongs to
    // the tree it is given.
    BelfryScene s;
    // The driver has to run before build_room, because the room decides during the build whether
    // to create the player.
    if (loopback) {
      AudioServerOptions options;
      options.output = AudioOutputKind::Loopback;
      (void)AudioServer::start(s.t.tree(), options);
    }
    // The sound is written in both passes. When the player is absent on the null driver, a missing
    // file cannot be the reason.
    ASSERT_TRUE(test::tone_file(fs::join(s.v3, "belfry_ambient.wav"), 0.5));
    s.room->build_room();
    auto* player = dynamic_cast<SoundPlayer*>(s.room->find_child("RainOnLeadAndEscapement"));
    EXPECT_EQ(player != nullptr, loopback);
    if (player != nullptr) {
      EXPECT_TRUE(player->is_playing());
      auto clip = std::dynamic_pointer_cast<AudioClip>(player->stream());
      ASSERT_NE(clip, nullptr);
      EXPECT_TRUE(clip->is_looping());
      EXPECT_EQ(clip->loop_begin(), 0);
    }
  }
}

TEST(BelfryRoom, TheWheelsMeshFromTheirRestingPhases) {
  const auto phases = BelfryRoom::wheel_phases();
  EXPECT_NEAR(phases[0], 0.0f, 1e-6f);
  // 3.5 times pi, more than a full turn. Phases are not reduced to one turn, so a comparison with
  // a node's rotation has to go through a remainder.
  EXPECT_NEAR(phases[1], 10.99557f, 1e-4f);
  EXPECT_NEAR(phases[2], -22.21106f, 1e-4f);
}

TEST(BelfryRoom, TheClockStepsSixDegreesABeatAndWritesNothingWhileTheArborRests) {
  BelfryScene s;
  s.room->build_room();
  ASSERT_EQ(s.room->_train.size(), 3u);
  ASSERT_TRUE(s.room->_escapement.valid());
  const auto phases = BelfryRoom::wheel_phases();
  // Reads back a node rotation, which stays within half a turn either way, while phases and shaft
  // angle keep growing.
  auto angle = [&](int i) { return s.room->_train[i].wheel->rotation().z; };
  s.room->tick(0.0);
  // For the second wheel 10.99557 less two full turns is -1.5708, which is what the node reports.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(angle(i), std::remainder(phases[i], 2.0 * kPi), 1e-4f) << i;
  EXPECT_FLOAT_EQ(s.room->_shaft_angle, 0.0f);

  const double six = 6.0 * kPi / 180.0;
  double t = 0.0;
  // tick takes the time passed since the last call, so the lambda turns an absolute clock time
  // into a step. It has to be the one way time advances here, or t and the room's clock would
  // part.
  auto step_to = [&](double to) {
    s.room->tick(to - t);
    t = to;
  };
  for (const int n : {1, 2, 5}) {
    SCOPED_TRACE(n);
    // Just before beat n ends. The step falls at the start of a beat, so n steps are complete: at
    // n = 5, shortly before 7.3 s, the shaft stands at -30 degrees.
    step_to(1.46 * n - 1e-6);
    const float s_angle = s.room->_shaft_angle;
    EXPECT_NEAR(s_angle, -six * n, 1e-4);
    EXPECT_NEAR(s.room->_escapement->rotation().z, std::remainder(-six * n, 2.0 * kPi), 1e-4);
    // Each wheel's turn per turn of the shaft; the minus sign marks the one that runs the other
    // way. With the shaft at -30 degrees the first stands about -11.5 and the second about +17.6
    // degrees from its phase.
    const double ratio[3] = {20.0 / 52.0, -20.0 / 34.0, 1.0};
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(std::remainder(angle(i) - phases[i] - ratio[i] * s_angle, 2.0 * kPi), 0.0, 1e-3) << i;
  }
  // Past about 0.082 s of a beat the arbor rests: no wheel is written again.
  step_to(1.46 * 6 + 0.083);
  // Six beats have passed and the seventh has made its step already, so the shaft stands at seven
  // times six degrees, -42.
  const float rest = s.room->_shaft_angle;
  EXPECT_NEAR(rest, -six * 7, 1e-4);
  // A value the clock would not produce, put in by hand. It survives the next tick only if the
  // room leaves resting wheels alone; writing the same angle again would also replace it.
  s.room->_train[0].wheel->set_rotation(Vec3(0.0f, 0.0f, 1.0f));
  step_to(1.46 * 6 + 1.2);
  EXPECT_NEAR(s.room->_train[0].wheel->rotation().z, 1.0f, 1e-6f);
  // At 0.04 s the arbor is in the middle of its step, strictly between -36 and -42 degrees, so it
  // moves through the angle and does not jump.
  EXPECT_LT(BelfryRoom::arbor_angle(1.46 * 6 + 0.04), float(-six * 6));
  EXPECT_GT(BelfryRoom::arbor_angle(1.46 * 6 + 0.04), float(-six * 7));
}

TEST(BelfryRoom, ThePendulumAndAnchorSwingTwoBeatsAPeriodEvenWithoutAWheel) {
  for (const bool wheels : {true, false}) {
    SCOPED_TRACE(wheels);
    BelfryScene s;
    // The files are taken away before the build, which is when the room loads them. Pendulum and
    // anchor files stay.
    if (!wheels) {
      for (const char* id : {"gear_large", "gear_mid", "gear_small"}) (void)fs::remove(fs::join(s.assets, std::string(id) + ".glb"));
      (void)fs::remove(fs::join(s.v3, "escape_wheel.glb"));
    }
    s.room->build_room();
    EXPECT_EQ(s.room->_train.empty(), !wheels);
    ASSERT_TRUE(s.room->_pendulum.valid());
    s.room->tick(0.73);
    // A beat lasts 1.46 s and a full swing two beats, 2.92 s. After 0.73 s, a quarter of that,
    // both parts are at their widest; another 0.73 s brings them back through zero.
    EXPECT_NEAR(s.room->_pendulum->rotation().z, 0.105f, 1e-5f);
    EXPECT_NEAR(s.room->_anchor->rotation().z, 0.068f, 1e-5f);
    s.room->tick(0.73);
    EXPECT_NEAR(s.room->_pendulum->rotation().z, 0.0f, 1e-5f);
    EXPECT_NEAR(s.room->_anchor->rotation().z, 0.0f, 1e-5f);
    if (!wheels) {
      // With no wheels to drive the shaft angle is not advanced: after 1.46 s it would otherwise
      // stand at -6 degrees or beyond.
      EXPECT_FLOAT_EQ(s.room->_shaft_angle, 0.0f);
    }
  }
}

TEST(BelfryRoom, DraughtsRepeatTheirLayoutsByCountAndAZeroLengthThreadAddsNothing) {
  auto layouts = [] {
    // Every call builds a new room from nothing, so equal results mean that the layout does not
    // depend on earlier builds or on shared random state.
    BelfryScene s;
    s.room->build_room();
    std::vector<std::vector<float>> out;
    for (Node* n : children_starting(*s.room, "DraughtDust"))
      out.push_back(dynamic_cast<MultiMeshInstance*>(n)->multimesh()->buffer());
    return out;
  };
  const auto first = layouts();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first, layouts());
  const std::size_t counts[3] = {860, 106, 98};
  // Sixteen floats per instance, so the first draught holds 860 * 16 = 13760. A change in the
  // per-instance data format changes these sizes even if the counts stay.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first[i].size(), counts[i] * (12 + 4)) << i;
  EXPECT_NE(first[1], first[2]);

  BelfryRoom room;
  MeshBuilder silk;
  // The ends are 0.0005 apart. A thread this short has no usable direction, so it is skipped
  // before anything reaches the builder.
  room._silk_span(silk, Vec3(1.0f, 2.0f, 3.0f), Vec3(1.0f, 2.0f, 3.0005f), 0.5f);
  EXPECT_EQ(silk.vertex_count(), 0);
  room._silk_span(silk, Vec3(0.0f), Vec3(0.0f, 0.1f, 0.0f), 0.5f);
  // The builder gathers across calls, so these six vertices, two triangles, belong to the second
  // thread alone.
  ASSERT_EQ(silk.vertex_count(), 6);
  // The thread runs along y at x = 0, so the first vertex's x is its sideways offset from the
  // line, 0.0015.
  EXPECT_NEAR(std::abs(silk.vertices()[0].position.x), 0.0015f, 1e-7f);
}

TEST(BelfryRoom, TheRainIsOneBatchOnItsOwnShaderTextDrivenByElapsed) {
  BelfryScene s;
  s.room->build_room();
  auto* rain = dynamic_cast<MultiMeshInstance*>(s.room->find_child("RainBeyondDormers"));
  ASSERT_NE(rain, nullptr);
  EXPECT_EQ(rain->multimesh()->instance_count(), 360);
  // The batch carries bounds set by hand, starting at x = -6.25. The drops tested below begin at
  // -6.1 or later, which leaves 0.15 to spare on that side.
  ASSERT_TRUE(rain->custom_aabb().has_value());
  EXPECT_EQ(rain->custom_aabb()->position, Vec3(-6.25f, -0.3f, -6.15f));
  ASSERT_NE(s.room->_rain, nullptr);
  // The shader text is part of the room, so the test also proves that it compiles and still
  // declares the uniform that tick writes.
  ASSERT_TRUE(s.room->_rain->shader()->ok());
  ASSERT_NE(s.room->_rain->shader()->find_uniform("elapsed"), nullptr);
  s.room->tick(2.5);
  EXPECT_EQ(value_as_float(s.room->_rain->get_parameter("elapsed")), 2.5f);
  for (int i = 0; i < 360; ++i) {
    const Vec3 at = rain->multimesh()->instance_transform(i).origin;
    // Drops keep to a band outside the dormers. ASSERT ends the test at the first stray one, so a
    // wrong layout does not report up to 360 times.
    ASSERT_GE(at.x, -6.1f);
    ASSERT_LE(at.x, -3.65f);
  }
}

TEST(BelfryRoom, OnAHeadsetTheViewportTakesTwoSamplesAndXrShadingUntilTheRoomLeaves) {
  BelfryScene s;
  Viewport* vp = Viewport::of(s.room);
  ASSERT_NE(vp, nullptr);
  // All three settings are made before the build, and the values differ from those the room will
  // choose. Otherwise a later restore could not be told from no change at all.
  vp->set_use_xr(true);
  ASSERT_EQ(vp->set_msaa(4), Error::Ok);
  vp->set_vrs_mode(Viewport::VrsMode::Texture);
  s.room->build_room();
  EXPECT_EQ(vp->msaa(), 2);
  EXPECT_EQ(vp->vrs_mode(), Viewport::VrsMode::XR);
  EXPECT_EQ(s.room->environment->ssr_max_steps, 32);
  // The removed room stays alive in this pointer until the test ends. The old settings are thus
  // put back when it leaves the tree, not when it is destroyed.
  std::unique_ptr<Node> gone = s.t.tree().root()->remove_child(s.room);
  EXPECT_EQ(vp->msaa(), 4);
  EXPECT_EQ(vp->vrs_mode(), Viewport::VrsMode::Texture);

  // In a flat window nothing is touched, and nothing put back.
  BelfryScene flat;
  Viewport* main = Viewport::of(flat.room);
  ASSERT_EQ(main->set_msaa(8), Error::Ok);
  flat.room->build_room();
  EXPECT_EQ(main->msaa(), 8);
  // No viewport is remembered when nothing was changed, and that leaves nothing to restore on the
  // way out.
  EXPECT_FALSE(flat.room->_xr_viewport.valid());
}

TEST(BelfryRoom, BrassBatchingMergesEveryBrassGroupIntoItsPropFrameSinglesIncluded) {
  BelfryScene s;
  // Placed off the origin, turned and scaled by 2 on purpose: a batch built in the wrong frame
  // would then miss the box compared below.
  Node3D* scope = s.room->spawn_tessick_microscope(*s.room, Vec3(1.0f, 0.5f, 0.0f), 0.7f, 2.0f);
  ASSERT_NE(scope, nullptr);
  auto* tube = dynamic_cast<MeshInstance*>(find_deep(*scope, "BrassTube"));
  ASSERT_NE(tube, nullptr);
  // Taken before the batching, which removes the tube's mesh. pose_in expresses the tube in the
  // prop's own frame, the frame the merged vertices are expected in.
  const Aabb tube_box = tube->mesh()->aabb().transformed(pose_in(*scope, *tube));
  s.room->_batch_brass(scope);
  EXPECT_EQ(tube->mesh(), nullptr);
  EXPECT_NE(dynamic_cast<MeshInstance*>(find_deep(*scope, "Stage"))->mesh(), nullptr);
  const std::vector<Node*> batches = children_starting(*scope, "BatchedBrass");
  ASSERT_EQ(batches.size(), 2u);
  bool holds_tube = false;
  for (Node* b : batches) {
    auto* m = dynamic_cast<MeshInstance*>(b);
    EXPECT_EQ(m->mesh()->triangle_count(), 24);
    const Aabb box = m->mesh()->aabb();
    // Either batch may be the one with the tube, so one match is enough. Vertices left in the
    // part's own frame or written in the room's would not enclose the box.
    holds_tube = holds_tube || (box.encloses(tube_box));
  }
  EXPECT_TRUE(holds_tube);
  // A paddle's single brass part is rebuilt the same way.
  Node3D* paddle = s.room->spawn_orlemund_paddle(*s.room, Vec3(0.0f));
  s.room->_batch_brass(paddle);
  // A single brass part is rebuilt too, while VeruzRoom's merge_brass leaves such a part as it is.
  EXPECT_EQ(children_starting(*paddle, "BatchedBrass").size(), 1u);
  s.room->_batch_brass(nullptr);
}

TEST(BelfryRoom, ALeafIsASeventeenByElevenSheetCurledAtItsCorners) {
  BelfryScene s;
  auto paper = std::make_shared<StandardMaterial>();
  MeshInstance* leaf = s.room->_leaf("Sheet", Vec3(0.5f, 0.8f, 0.0f), 0.3f, Vec2(0.4f, 0.2f), paper, 0.01f);
  ASSERT_NE(leaf, nullptr);
  const Surface* surface = leaf->mesh()->surface(0);
  ASSERT_NE(surface, nullptr);
  // A grid of 17 by 11 points. It has 16 by 10 cells of two triangles each, which gives the 960
  // indices below.
  ASSERT_EQ(surface->arrays.positions.size(), 187u);
  EXPECT_EQ(surface->arrays.indices.size(), 10u * 16u * 6u);
  EXPECT_EQ(leaf->material_override(), paper);
  // Corner (u, v) = (0, 0): 0.56 of the curl plus its edge ripple.
  const Vec3 first = surface->arrays.positions[0];
  // The sheet is centred on its node: a size of 0.4 by 0.2 puts the first corner at -0.2 and -0.1.
  // Position and turn belong to the node and do not appear in the vertices.
  EXPECT_NEAR(first.x, -0.2f, 1e-6f);
  EXPECT_NEAR(first.z, -0.1f, 1e-6f);
  // With a curl of 0.01 this comes to about 0.0065, against about 0.0111 at the far corner, so the
  // sheet does not lift evenly.
  EXPECT_NEAR(first.y, 0.01f * (0.56f + 0.12f * std::sin(0.8f)), 1e-6f);
  // The far corner (1, 1) lifts by the whole curl.
  const Vec3 last = surface->arrays.positions[186];
  EXPECT_NEAR(last.y, 0.01f * (1.0f + 0.12f * std::sin(13.8f)), 1e-6f);
  // The second UV set runs over the sheet from corner to corner, whatever its size in the room.
  EXPECT_EQ(surface->arrays.uv2s[186], Vec2(1.0f, 1.0f));
}

TEST(BelfryRoom, TheLightRigAimsItsSpotsAndTheSillsSplashOutOfStep) {
  BelfryScene s;
  s.room->build_room();
  auto* lancets = dynamic_cast<Light*>(s.room->find_child("MoonThroughNearLancets"));
  ASSERT_NE(lancets, nullptr);
  EXPECT_EQ(lancets->kind(), Light::Kind::Spot);
  EXPECT_FLOAT_EQ(lancets->spot_angle, 11.0f);
  EXPECT_FLOAT_EQ(lancets->attenuation, 0.95f);
  EXPECT_TRUE(lancets->shadow_enabled);
  // A light shines along its negative z axis, so the third basis column is negated to get the
  // direction it faces.
  const Vec3 facing = -lancets->global_basis()[2];
  // From the light's place to its target is (6.82, -4.73, -0.08), about (0.822, -0.570, -0.010)
  // once normalized. Moving either end of the spot means changing both the room and this line.
  const Vec3 want = normalized(Vec3(0.1f, 0.77f, 1.58f) - Vec3(-6.72f, 5.5f, 1.66f));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(facing[k], want[k], 1e-5f);
  for (const char* name : {"MoonAcrossClockTrain", "GableLamplight", "LightFromLanding", "OilLampBounceOnChair",
                           "RoofLightAtEaves", "LanternBounceOnClockBob", "RakingLightOnWheelRims",
                           "BrassRingLanternReflection", "MoonOnVeruz", "DraughtAtNearDormer", "MistAmongVeruzGables"})
    EXPECT_NE(s.room->find_child(name), nullptr) << name;
  EXPECT_EQ(children_starting(*s.room, "SilkInTheJoinery").size(), 3u);
  const std::vector<Node*> sills = children_starting(*s.room, "SillSplash");
  ASSERT_EQ(sills.size(), 2u);
  for (Node* n : sills) {
    auto* sill = dynamic_cast<MeshInstance*>(n);
    const float z = sill->position().z;
    // The phase is set per instance, so both sills can share a material and still splash at
    // different times. The side of the room, the sign of z, decides which gets 17.
    EXPECT_EQ(value_as_float(sill->instance_shader_parameter("splash_phase")), z > 0.0f ? 17.0f : 0.0f);
    // The local z axis points straight up, so the splash lies flat on the sill and faces upward.
    EXPECT_EQ(sill->global_basis()[2], Vec3(0.0f, 1.0f, 0.0f));
  }
  EXPECT_EQ(s.room->environment->ambient_source, AmbientSource::Color);
  EXPECT_FLOAT_EQ(s.room->environment->tonemap_exposure, 1.14f);
  ASSERT_NE(s.room->muse.get(), nullptr);
  auto* key = dynamic_cast<Light*>(s.room->muse->find_child("MuseDeskWarmKey"));
  ASSERT_NE(key, nullptr);
  EXPECT_FLOAT_EQ(key->energy, 0.045f);
  // This key light is faint and casts no shadows, so it lifts the figure without adding a second
  // set of shadows at the desk.
  EXPECT_FALSE(key->shadow_enabled);
}

}  // namespace
}  // namespace orv::shell
