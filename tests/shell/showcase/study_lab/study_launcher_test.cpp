// The study room launcher in the tree on the stand-in rooms: what it reads
// from the environment, the setup it defers, one room at a time on the
// number keys, the flat glide to the eyepiece and back out of the flight,
// and on the simulated headset the render-target cap, the origin at the
// preset, the sound output and the reports.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "engine/core/log.h"
#include "engine/input/input_state.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/scene/voxel_gi.h"
#include "engine/scene/world_environment.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/study_lab/base_room_link.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "shell/showcase/study_lab/launch_study_vr.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"
#include "tests/support/study_stand_ins.h"

namespace orv::shell {
namespace {

// Radians in one degree: multiply by it to get radians, divide by it to get degrees, as the
// expected ready line of the headset test does.
constexpr float kRad = 3.14159265358979323846f / 180.0f;

TEST(StudyLauncher, TheEnvironmentPicksTheModeAndTheFirstRoom) {
  struct Flat {
    std::optional<std::string> value;
    bool flat;
  };
  // Blanks and tabs around the value are dropped before it is compared with "1". Nothing else
  // turns flat mode on here: "true", "11", an empty value and an unset variable all leave the
  // headset mode.
  for (const Flat& c : {Flat{"1", true}, Flat{"1 ", true}, Flat{" 1\t", true}, Flat{"true", false}, Flat{"0", false},
                        Flat{"", false}, Flat{"11", false}, Flat{std::nullopt, false}}) {
    EXPECT_EQ(LaunchStudyVr::flat_from(c.value), c.flat) << (c.value ? "'" + *c.value + "'" : "unset");
  }
  struct Room {
    std::optional<std::string> value;
    const char* id;
  };
  // The id is trimmed and lowercased first, so " BELFRY " becomes "belfry". A blank inside stays,
  // which makes "bel fry" an unknown id, and unknown, empty and unset values fall back to the
  // conservatory.
  for (const Room& c : {Room{" BELFRY ", "belfry"}, Room{"veruz", "veruz"}, Room{"Observatory", "observatory"},
                        Room{"conservatory", "conservatory"}, Room{"cathedral", "conservatory"},
                        Room{"", "conservatory"}, Room{"bel fry", "conservatory"}, Room{std::nullopt, "conservatory"}}) {
    EXPECT_EQ(LaunchStudyVr::room_from(c.value), c.id) << (c.value ? "'" + *c.value + "'" : "unset");
  }
}

TEST(StudyLauncher, OnlyARenderTargetWiderThan2200PixelsIsCappedTo2160) {
  struct Case {
    int width;
    double multiplier, capped;
  };
  // The ratio 2160 / width is multiplied onto the multiplier already set: 2880 at 0.8 gives 0.8 *
  // 0.75 = 0.6. A width of 2180 is above 2160 and still left alone, because the cap begins past
  // 2200.
  for (const Case& c : {Case{2880, 1.0, 0.75}, Case{2880, 0.8, 0.6}, Case{2201, 1.0, 2160.0 / 2201.0},
                        Case{2200, 1.0, 1.0}, Case{2180, 1.0, 1.0}, Case{1832, 1.2, 1.2}}) {
    EXPECT_DOUBLE_EQ(LaunchStudyVr::capped_multiplier(c.width, c.multiplier), c.capped) << c.width;
  }
}

TEST(StudyLauncher, TheOriginTurnsToFaceTheTargetUnlessItLiesStraightBelow) {
  // Facing -z is no turn; a target to the right (+x) is a turn of -90 degrees.
  EXPECT_NEAR(*LaunchStudyVr::facing_yaw(Vec3(0, 1.6f, 0), Vec3(0, 1, -2)), 0.0f, 1e-6f);
  EXPECT_NEAR(*LaunchStudyVr::facing_yaw(Vec3(0, 1.6f, 0), Vec3(2, 1, 0)), -90.0f * kRad, 1e-5f);
  // A half turn may come out as +180 or -180 degrees, and both face the same way, hence the
  // absolute value.
  EXPECT_NEAR(std::fabs(*LaunchStudyVr::facing_yaw(Vec3(0, 1.6f, 0), Vec3(0, 1, 3))), 180.0f * kRad, 1e-5f);
  // Eye and target share x and z and differ in height alone, so there is no direction to turn to
  // and the result is empty instead of an arbitrary angle.
  EXPECT_FALSE(LaunchStudyVr::facing_yaw(Vec3(0.3f, 1.6f, 0.2f), Vec3(0.3f, 0.2f, 0.2f)));
  // Height does not count, just the distance across the floor. Here it is 0.006 * sqrt(2), about
  // 0.0085, which is too near to give a direction; the next line's 0.008 * sqrt(2), about 0.0113,
  // is far enough.
  EXPECT_FALSE(LaunchStudyVr::facing_yaw(Vec3(0, 1.6f, 0), Vec3(0.006f, 1, 0.006f)));
  EXPECT_TRUE(LaunchStudyVr::facing_yaw(Vec3(0, 1.6f, 0), Vec3(0.008f, 1, 0.008f)));
  // The lines' one format for vectors and sizes.
  EXPECT_EQ(LaunchStudyVr::vector_text(Vec3(0.154f, -0.006f, 2.0f)), "(0.15, -0.01, 2.00)");
  EXPECT_EQ(LaunchStudyVr::size_text(Vec2i(2160, 2160)), "2160x2160");
}

TEST(BaseRoomLink, ARoomOnTheStudyBaseAnswersAsItsHostsAsk) {
  test::StudyRoomScene<> scene;
  // The fixture's room stands in the tree; the link takes a room of its own.
  scene.room->free_now();
  auto made = std::make_unique<test::HookedRoom>();
  // The link takes ownership of the room on the move below, so this plain pointer is kept to look
  // at the room afterwards.
  test::HookedRoom* room = made.get();
  // Folders and the world hook are set before the link builds the room, since the build is what
  // uses them.
  room->folders = {scene.shared, scene.library};
  room->world = [](test::HookedRoom& r) { r.add_child(std::make_unique<Node3D>("Furniture")); };
  auto owned = std::make_unique<BaseRoomLink>(std::move(made));
  ASSERT_EQ(owned->room(), room);
  EXPECT_EQ(room->parent(), owned.get());
  // The link is handed a plain pointer and the test keeps the gate until it goes to the tree's
  // root. The room's `gate` therefore refers to a node it does not own.
  auto gate = std::make_unique<PortalGate>();
  owned->hand_gate(gate.get());
  EXPECT_EQ(room->gate.get(), gate.get());
  // A gate handed over replaces the one the room would make itself, so the hand-over has to come
  // before `build_room`.
  EXPECT_FALSE(room->build_internal_gate);
  owned->hand_gate(nullptr);
  EXPECT_EQ(room->gate.get(), gate.get()) << "no door is no hand-over";
  scene.t.tree().root()->add_child(std::move(gate));

  BaseRoomLink* link = scene.t.tree().root()->add_child(std::move(owned));
  link->build_room();
  ASSERT_NE(room->find_child("Furniture"), nullptr);
  ASSERT_NE(room->environment, nullptr);
  EXPECT_EQ(link->environment(), room->environment);
  EXPECT_EQ(link->camera_attributes(), room->camera_attributes);
  // The cast brings the muse to the type the link returns, so two pointers of one type are
  // compared.
  EXPECT_EQ(link->muse(), static_cast<Node3D*>(room->muse.get()));
  EXPECT_EQ(link->camera_presets().size(), room->get_camera_presets().size());
  EXPECT_EQ(link->camera_presets().at("cam_vr_eye").pos, room->get_camera_presets().at("cam_vr_eye").pos);
  // Two unequal steps show that time adds up by the delta passed in and not by the number of
  // calls. 0.25, 0.5 and their sum 0.75 are exact in binary, so the float and the double clock
  // must agree.
  link->tick(0.25f);
  link->tick(0.5f);
  EXPECT_FLOAT_EQ(link->room_time(), 0.75f);
  EXPECT_DOUBLE_EQ(room->_time, 0.75);
  // The shield comes back as an owned node that is not in the tree. It must carry the layer asked
  // for, or a camera limited to that layer would not draw it.
  auto shield = link->warmup_shield(ConservatoryPortal::STUDIO_LAYER);
  ASSERT_NE(shield, nullptr);
  EXPECT_EQ(dynamic_cast<VisualInstance*>(shield.get())->layers(), ConservatoryPortal::STUDIO_LAYER);
}

TEST(BaseRoomLink, TheTreeMakesTheBuildsOwnRoomsByTheirIds) {
  test::ShowcaseTree t;
  // Registration comes before the lookup, as `StudyRooms` answers from what the tree has been
  // given.
  register_base_rooms(t.tree());
  const StudyRooms& rooms = StudyRooms::of(t.tree());
  for (const char* id : {"observatory", "veruz", "belfry"}) {
    ASSERT_TRUE(rooms.has_room(id)) << id;
    // The made room belongs to this loop pass and is freed at its end. It never enters the tree
    // and is not built, so the check covers just the pairing of id and room.
    std::unique_ptr<Node3D> made = rooms.make_room(id);
    auto* link = dynamic_cast<BaseRoomLink*>(made.get());
    ASSERT_NE(link, nullptr) << id;
    ASSERT_NE(link->room(), nullptr) << id;
    EXPECT_EQ(link->room()->get_room_id(), id);
  }
  EXPECT_FALSE(rooms.has_room("conservatory")) << "its portal makes the conservatory";
}

// A device list of the test's own.
class ListedOutputs final : public AudioOutputs {
 public:
  // The names are copied, but `current` points at a string the test owns. A test can thus read
  // what the launcher chose and can also change the output behind its back. That string must live
  // as long as the launcher uses this list.
  explicit ListedOutputs(std::vector<std::string> names, std::string* current) : names_(std::move(names)), current_(current) {}
  std::vector<std::string> devices() const override { return names_; }
  std::string current() const override { return *current_; }
  // Takes whatever name it is given, listed or not, so the tests see exactly what the launcher
  // picked.
  bool choose(const std::string& name) override {
    *current_ = name;
    return true;
  }
  std::string driver() const override { return "PulseTest"; }

 private:
  std::vector<std::string> names_;
  std::string* current_;
};

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    test::register_study_stand_ins(t.tree(), parts);
    // A singleton the launcher quiets, as the shell's are made before it.
    pointer = t.tree().root()->add_child(std::make_unique<Node3D>("Pointer"));
    // Processing is turned on here so that finding it off later can be put down to the launcher.
    pointer->set_process(true);
  }

  // A null argument unsets its variable, so one test's value cannot be left from an earlier start.
  // With `flat` null the launcher goes to the headset mode. Nothing is stepped here, which lets a
  // test look at the launcher before its setup.
  LaunchStudyVr* start(const char* flat, const char* room = nullptr) {
    t.tree().os().set_env("ORVANE_STUDY_FLAT", flat ? std::optional<std::string>(flat) : std::nullopt);
    t.tree().os().set_env("ORVANE_STUDY_ROOM_ID", room ? std::optional<std::string>(room) : std::nullopt);
    auto l = std::make_unique<LaunchStudyVr>();
    // The sound list and the headset's interface name are set while the launcher is still outside
    // the tree, ahead of the setup that uses them.
    l->outputs = std::make_unique<ListedOutputs>(devices, &output);
    l->xr_interface = SimulatedXR::kName;
    launcher = t.tree().root()->add_child(std::move(l));
    return launcher;
  }
  // Advances the tree by fixed frames: `step(4, 500)` is four frames of 500 ms, two seconds in
  // all, with no real waiting.
  void step(int frames = 1, int ms = 16) {
    for (int i = 0; i < frames; ++i) t.tree().step(ms);
  }
  // Holds a key for one frame.
  void tap(Key key) {
    // The frame after the release matters too: the launcher sees the key up, so the next tap
    // counts as a new press. One tap therefore advances the tree by two frames, 32 ms in all.
    InputState::of(t.tree())->press_key(key);
    step();
    InputState::of(t.tree())->release_key(key);
    step();
  }

  test::ShowcaseTree t;
  test::StudyStandIns parts;
  Node3D* pointer = nullptr;
  LaunchStudyVr* launcher = nullptr;
  std::vector<std::string> devices = {"Built-in Audio", "WiVRn Monitor", "WiVRn Sink", "WiVRn Sink 2"};
  std::string output = "Built-in Audio";
  // Made with the fixture, so it holds the lines of the whole test, including those of the setup
  // frame.
  log::Capture lines{true};
};

TEST_F(Launcher, FlatTheSetupWaitsForTheLoopThenQuietsTheShellAndEntersTheConservatoryAtItsPreset) {
  // Two light volumes in the room: one already baked, one not.
  VoxelGI* baked = nullptr;
  VoxelGI* fresh = nullptr;
  parts.dress = [&](test::StandInConservatory& r) {
    baked = r.add_child(std::make_unique<VoxelGI>("BakedLight"));
    baked->request_bake();
    baked->report_baked(1);
    fresh = r.add_child(std::make_unique<VoxelGI>("FreshLight"));
  };
  start("1 ");
  EXPECT_FALSE(launcher->set_up()) << "the setup runs once the loop has started";
  EXPECT_EQ(t.tree().root()->find_child("LaunchStudyVr"), launcher);
  step();
  ASSERT_TRUE(launcher->set_up());
  EXPECT_TRUE(launcher->flat());
  EXPECT_FALSE(pointer->is_processing());
  EXPECT_FALSE(pointer->is_visible());

  ConservatoryPortal* portal = launcher->portal();
  ASSERT_NE(portal, nullptr);
  ASSERT_NE(parts.conservatory, nullptr);
  EXPECT_EQ(launcher->room_id(), "conservatory");
  EXPECT_EQ(launcher->room(), portal->conservatory());
  EXPECT_TRUE(portal->direct_entry);
  EXPECT_FALSE(portal->show_zipper_frame);
  EXPECT_FALSE(portal->is_processing()) << "the launcher ticks the portal itself";
  ASSERT_NE(portal->gate(), nullptr);
  EXPECT_TRUE(portal->gate()->inside());
  EXPECT_FALSE(portal->gate()->is_visible());
  EXPECT_FLOAT_EQ(portal->gate()->portal_open(), 1.0f);
  // The room stands at the world's origin.
  const Transform3D room_world = portal->conservatory()->global_transform();
  // Origin at zero and the x axis unturned: the launcher places the portal so that the room inside
  // it ends up at the origin, wherever the portal itself stands.
  EXPECT_LT(length(room_world.origin), 1e-4f);
  EXPECT_LT(length(room_world.basis[0] - Vec3(1, 0, 0)), 1e-4f);

  Camera* cam = launcher->camera();
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(portal->viewer(), cam);
  EXPECT_EQ(Viewport::of(t.tree().root())->camera(), cam);
  // Masking before comparing asks whether the layer's bits are set and leaves the camera free to
  // see other layers as well.
  EXPECT_EQ(cam->cull_mask() & ConservatoryPortal::STUDIO_LAYER, ConservatoryPortal::STUDIO_LAYER);
  EXPECT_FLOAT_EQ(cam->near(), 0.04f);
  EXPECT_FLOAT_EQ(cam->far(), 65.0f);
  // The rooms' ultra quality on the root viewport.
  const Viewport* root_vp = Viewport::of(t.tree().root());
  EXPECT_EQ(root_vp->positional_shadow_atlas_size, 8192);
  EXPECT_FLOAT_EQ(root_vp->mesh_lod_threshold, 0.0f);
  EXPECT_EQ(root_vp->anisotropic_filtering_level, 4);
  EXPECT_EQ(root_vp->positional_shadow_atlas_quadrant_subdiv, (std::array<int, 4>{2, 2, 3, 3}));
  // Only the volume without baked data is baked.
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->bake_requests(), 1u);
  EXPECT_EQ(baked->bake_requests(), 1u);
  auto* world = dynamic_cast<WorldEnvironment*>(t.tree().root()->find_child("StudyWorld"));
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->environment(), parts.conservatory->environment());

  const std::vector<std::string> ready = lines.matching("STUDY_VR_ROOM_READY");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], "STUDY_VR_ROOM_READY room=conservatory flat=true origin=(0.00, 0.00, 0.00) yaw_deg=0.0");
  EXPECT_TRUE(lines.matching("STUDY_VR_OPENXR_READY").empty());

  // The launcher ticks the portal, and the room through it.
  const int ticks = parts.conservatory->ticks;
  // The count was read after the setup frame, so three frames must add exactly three. The portal's
  // own processing is off; were it on as well, the room would be ticked twice a frame.
  step(3);
  EXPECT_EQ(parts.conservatory->ticks, ticks + 3);
}

TEST_F(Launcher, NumberKeysSwitchRoomsAndTheShownRoomsKeyDoesNotReloadIt) {
  // The untidy id goes through the environment on purpose, which shows that the trimming and
  // lowercasing reach the room that is really made.
  start("1", " BELFRY ");
  step();
  ASSERT_EQ(parts.rooms.size(), 1u);
  test::StandInStudyRoom* belfry = parts.rooms[0];
  EXPECT_EQ(belfry->id, "belfry");
  EXPECT_EQ(launcher->room(), belfry);
  EXPECT_EQ(belfry->builds, 1);
  EXPECT_EQ(launcher->portal(), nullptr);
  // The flat camera stands at the room's hero preset with its field of view.
  const CameraPreset hero = belfry->presets.at("cam_hero");
  EXPECT_LT(length(launcher->camera()->global_position() - hero.pos), 1e-4f);
  EXPECT_FLOAT_EQ(launcher->camera()->fov(), hero.fov);
  step(2);
  // Two ticks after two more frames: the setup frame built the room but did not tick it.
  EXPECT_EQ(belfry->ticks, 2);

  tap(Key::Num4);  // the belfry's own key
  EXPECT_EQ(parts.rooms.size(), 1u);
  EXPECT_EQ(launcher->room(), belfry);

  // This switch frees the belfry, so `belfry` must not be used from here on. The old room is
  // looked up by name instead.
  tap(Key::Num3);
  ASSERT_NE(launcher->portal(), nullptr);
  EXPECT_EQ(launcher->room_id(), "conservatory");
  EXPECT_EQ(t.tree().root()->find_child("belfry_room"), nullptr) << "the previous room is freed";
  test::StandInConservatory* first = parts.conservatory;
  ConservatoryPortal* portal = launcher->portal();
  // Holding 3 over several frames keeps the one conservatory.
  InputState::of(t.tree())->press_key(Key::Num3);
  // Four frames with the key down could reload the room on each of them if the launcher acted on
  // the held key without looking at the room shown.
  step(4);
  InputState::of(t.tree())->release_key(Key::Num3);
  step();
  EXPECT_EQ(parts.conservatory, first);
  EXPECT_EQ(launcher->portal(), portal);

  tap(Key::Num1);
  EXPECT_EQ(launcher->room_id(), "observatory");
  EXPECT_EQ(launcher->portal(), nullptr);
  EXPECT_EQ(t.tree().root()->find_child("ConservatoryPortal"), nullptr);
  const std::vector<std::string> ready = lines.matching("STUDY_VR_ROOM_READY room=");
  // One line for each room entered: belfry, conservatory, observatory. The belfry's own key and
  // the held 3 added none, which again shows that they loaded nothing.
  ASSERT_EQ(ready.size(), 3u);
  EXPECT_NE(ready[0].find("room=belfry flat=true"), std::string::npos);
  EXPECT_NE(ready[1].find("room=conservatory"), std::string::npos);
  EXPECT_NE(ready[2].find("room=observatory"), std::string::npos);

  // Checked before the key is pressed, so the quit request below can come from Escape alone.
  // Leaving by Escape is a normal end with status 0, unlike the failed starts further down.
  EXPECT_FALSE(t.tree().quit_requested());
  tap(Key::Escape);
  EXPECT_TRUE(t.tree().quit_requested());
  EXPECT_EQ(t.tree().exit_code(), 0);
}

TEST_F(Launcher, FlatTheCameraGlidesToTheEyepieceDivesAndKeyThreeBringsItBackFromTheFlight) {
  start("1");
  step();
  ConservatoryPortal* portal = launcher->portal();
  ASSERT_NE(portal, nullptr);
  test::ScriptedDive* dive = parts.dive;
  ASSERT_NE(dive, nullptr);
  Camera* cam = launcher->camera();
  // View and field of view are read before the glide starts, as they are what the camera has to
  // come back to at the end.
  const Transform3D start_view = cam->global_transform();
  const float start_fov = cam->fov();

  // F's rising edge starts the glide; 1.55 s brings the camera to the
  // eyepiece, 0.516 m up its axis, looking back down it.
  InputState::of(t.tree())->press_key(Key::F);
  step();
  EXPECT_TRUE(launcher->examining());
  // Three more frames with F still down: acting on the held key would flip the state each frame
  // and leave it off after an odd number of flips.
  step(3);
  EXPECT_TRUE(launcher->examining()) << "a held F toggles once";
  InputState::of(t.tree())->release_key(Key::F);
  // Four frames of 500 ms make 2 s, more than the 1.55 s of the glide. The clock has to stop at 1
  // and not run past it.
  step(4, 500);
  EXPECT_FLOAT_EQ(launcher->inspect_clock(), 1.0f);
  const Vec3 eyepiece = dive->get_eyepiece_world_position();
  EXPECT_LT(length(cam->global_position() - (eyepiece + Vec3(0, MicroscopeDiveLink::VIEWING_DISTANCE, 0))), 1e-3f);
  EXPECT_LT(length(cam->global_transform().basis[2] - Vec3(0, 1, 0)), 1e-3f) << "looking down the axis";
  EXPECT_NEAR(cam->fov(), 22.0f, 1e-3f);

  // Space starts the dive only with the eyepiece aligned and in focus.
  dive->alignment_value = 0.9f;
  dive->focus_value = 0.7f;
  // Alignment is 0.9 in both tries, so it is the focus that decides: 0.7 holds the dive back and
  // 0.85 lets it start.
  tap(Key::Space);
  EXPECT_EQ(dive->dives, 0);
  dive->focus_value = 0.85f;
  tap(Key::Space);
  EXPECT_EQ(dive->dives, 1);
  // While diving the view widens toward 58 degrees: one 16 ms frame from
  // `fov` gives fov + (58 - fov)(1 - e^-0.08).
  const float before = cam->fov();
  step();
  // The factor is 1 - e^-0.08, about 0.077, so a view of 22 degrees would widen by 36 * 0.077,
  // about 2.8 degrees, in one frame. `before` is read after the tap because the tap's own frames
  // may already have widened the view.
  EXPECT_NEAR(cam->fov(), before + (58.0f - before) * (1.0f - std::exp(-5.0f * 0.016f)), 0.05f);
  // 120 frames of 16 ms are 1.92 s, long enough for the scripted dive to arrive at the living
  // scale.
  step(120);
  ASSERT_TRUE(dive->is_in_living_scale());

  // Key 3 in the flight: back in the study, the door hidden, no glide.
  const int resets = dive->resets;
  tap(Key::Num3);
  // Compared with the count just before the key, because entering the room may have reset the dive
  // already.
  EXPECT_EQ(dive->resets, resets + 1);
  EXPECT_FALSE(dive->is_in_living_scale());
  EXPECT_TRUE(portal->gate()->inside());
  EXPECT_FALSE(portal->gate()->is_visible());
  EXPECT_FALSE(launcher->examining());
  EXPECT_EQ(launcher->portal(), portal) << "the same room, not reloaded";
  // With examining off the clock runs back and the camera returns to the start view.
  step(2, 1000);
  // Two seconds are enough for the clock to run from 1 back to 0, where it has to stop. Position
  // and field of view are then those saved before F was pressed.
  EXPECT_FLOAT_EQ(launcher->inspect_clock(), 0.0f);
  EXPECT_LT(length(cam->global_position() - start_view.origin), 1e-3f);
  EXPECT_NEAR(cam->fov(), start_fov, 1e-3f);
}

TEST_F(Launcher, WithoutTheHeadsetsInterfaceTheLauncherExitsWithStatusOneBeforeAnyRoom) {
  // "true" does not mean flat, so the launcher looks for the interface that `start` names. This
  // fixture registers none, and the setup ends there.
  start("true");
  step();
  EXPECT_TRUE(t.tree().quit_requested());
  EXPECT_EQ(t.tree().exit_code(), 1);
  EXPECT_EQ(parts.conservatory, nullptr);
  EXPECT_TRUE(lines.matching("STUDY_VR_ROOM_READY").empty());
}

TEST_F(Launcher, ARoomThatCannotBeMadeEndsTheLauncherWithStatusOne) {
  StudyRooms::of(t.tree()).set_room("veruz", nullptr);
  start("1", "veruz");
  step();
  EXPECT_TRUE(t.tree().quit_requested());
  EXPECT_EQ(t.tree().exit_code(), 1);
  EXPECT_TRUE(lines.matching("STUDY_VR_ROOM_READY").empty());
}

class HeadsetLauncher : public Launcher {
 protected:
  // The base setup comes first and the interface is added before any `start`. The width of 2880 is
  // past 2200, so the cap must act, and the blend mode begins as AlphaBlend so that finding Opaque
  // later proves a change.
  void SetUp() override {
    Launcher::SetUp();
    SimulatedXRConfig config;
    config.render_target_size = Vec2i(2880, 2880);
    config.blend_mode = EnvironmentBlendMode::AlphaBlend;
    sim = XRServer::of(t.tree())->add_interface(std::make_unique<SimulatedXR>(std::move(config)));
  }
  // Owned by the XR server; the tests use this pointer to ask for session states and to read what
  // the launcher set.
  SimulatedXR* sim = nullptr;
};

// A room whose practical camera blurs near and far.
class BlurredRoom : public test::StandInStudyRoom {
 public:
  BlurredRoom() : StandInStudyRoom("observatory") {}
  void build_room() override {
    // The base builds first, and the blur is then switched on in the attributes it leaves. The
    // launcher meets a room that really has something to turn off.
    StandInStudyRoom::build_room();
    attributes_->dof_blur_far_enabled = true;
    attributes_->dof_blur_near_enabled = true;
    attributes_->dof_blur_amount = 0.3f;
  }
};

TEST_F(HeadsetLauncher, TheHeadsetStartsCappedOpaqueWithTheOriginBelowThePresetEyeFacingItsTarget) {
  // Replaces the registered observatory before `start`. The plain pointer is noted in
  // `parts.rooms` before ownership passes to the caller, so the test can still reach the room's
  // presets and attributes.
  StudyRooms::of(t.tree()).set_room("observatory", [this]() -> std::unique_ptr<Node3D> {
    auto room = std::make_unique<BlurredRoom>();
    parts.rooms.push_back(room.get());
    return room;
  });
  start(nullptr, "observatory");
  step();
  ASSERT_TRUE(launcher->set_up());
  EXPECT_FALSE(launcher->flat());
  EXPECT_TRUE(sim->is_initialized());
  EXPECT_EQ(XRServer::of(t.tree())->primary_interface(), sim);
  EXPECT_DOUBLE_EQ(sim->render_target_scale(), 0.75);
  EXPECT_EQ(sim->environment_blend_mode(), EnvironmentBlendMode::Opaque);
  Viewport* vp = Viewport::of(t.tree().root());
  EXPECT_TRUE(vp->use_xr());
  EXPECT_FALSE(vp->transparent_background());

  // The origin stands on the floor below "cam_vr_eye", turned to its target.
  const CameraPreset eye = parts.rooms.at(0)->presets.at("cam_vr_eye");
  XROrigin* origin = launcher->origin();
  ASSERT_NE(origin, nullptr);
  EXPECT_LT(length(origin->position() - Vec3(eye.pos.x, 0.0f, eye.pos.z)), 1e-5f);
  // The same convention as `facing_yaw`: both differences are negated because no turn means facing
  // -z. A target straight along +x gives -90 degrees.
  const float yaw = std::atan2(-(eye.target.x - eye.pos.x), -(eye.target.z - eye.pos.z));
  EXPECT_NEAR(origin->rotation().y, yaw, 1e-5f);
  EXPECT_EQ(launcher->camera()->parent(), origin);
  // The headset camera sees the room through a copy of its attributes
  // without depth-of-field blur.
  const auto room_attributes = parts.rooms.at(0)->camera_attributes();
  const auto seen = launcher->camera()->attributes();
  ASSERT_NE(seen, nullptr);
  // A different object is required, not just different values: clearing the blur on the room's own
  // attributes would change them for other users too. The amount of 0.3 is carried over by the
  // copy.
  EXPECT_NE(seen, room_attributes);
  EXPECT_FALSE(seen->dof_blur_far_enabled);
  EXPECT_FALSE(seen->dof_blur_near_enabled);
  EXPECT_TRUE(room_attributes->dof_blur_far_enabled && room_attributes->dof_blur_near_enabled) << "the room keeps its own";
  EXPECT_FLOAT_EQ(seen->dof_blur_amount, room_attributes->dof_blur_amount);
  EXPECT_EQ(launcher->camera()->environment(), parts.rooms.at(0)->environment());
  EXPECT_EQ(Viewport::of(t.tree().root())->camera(), launcher->camera());

  char ready[160];
  std::snprintf(ready, sizeof ready, "STUDY_VR_ROOM_READY room=observatory flat=false origin=%s yaw_deg=%.1f",
                LaunchStudyVr::vector_text(Vec3(eye.pos.x, 0.0f, eye.pos.z)).c_str(), double(yaw / kRad));
  ASSERT_EQ(lines.matching("STUDY_VR_ROOM_READY").size(), 1u);
  EXPECT_EQ(lines.matching("STUDY_VR_ROOM_READY")[0], ready);
  ASSERT_EQ(lines.matching("STUDY_VR_OPENXR_READY").size(), 1u);
  EXPECT_EQ(lines.matching("STUDY_VR_OPENXR_READY")[0],
            "STUDY_VR_OPENXR_READY blend=0 display_hz=90.00 native_rt=2880x2880 rt=2160x2160 scale=0.7500");
  // The first sink of the streaming runtime, not its monitor.
  EXPECT_EQ(output, "WiVRn Sink");
  ASSERT_EQ(lines.matching("STUDY_VR_AUDIO").size(), 1u);
  EXPECT_EQ(lines.matching("STUDY_VR_AUDIO")[0], "STUDY_VR_AUDIO driver=PulseTest output=\"WiVRn Sink\"");
}

TEST_F(HeadsetLauncher, ATargetStraightBelowThePresetEyeLeavesTheOriginUnturned) {
  parts.rooms.clear();
  StudyRooms::of(t.tree()).set_room("veruz", [this]() -> std::unique_ptr<Node3D> {
    auto room = std::make_unique<test::StandInStudyRoom>("veruz");
    // Eye and target share x = 0.4 and z = 1.1, so `facing_yaw` returns nothing. The origin still
    // moves below the eye, and its turn stays at 0.
    room->presets["cam_vr_eye"] = CameraPreset{Vec3(0.4f, 1.6f, 1.1f), Vec3(0.4f, 0.3f, 1.1f), 60.0f, 0.0f};
    parts.rooms.push_back(room.get());
    return room;
  });
  // An empty value is not "1", so this starts the headset mode just as an unset variable does.
  start("", "veruz");
  step();
  ASSERT_NE(launcher->origin(), nullptr);
  EXPECT_LT(length(launcher->origin()->position() - Vec3(0.4f, 0.0f, 1.1f)), 1e-5f);
  EXPECT_FLOAT_EQ(launcher->origin()->rotation().y, 0.0f);
}

TEST_F(HeadsetLauncher, TheSoundOutputIsPickedAgainEveryTwoSecondsAndAReportComesEveryFive) {
  start(nullptr, "belfry");
  step();
  ASSERT_EQ(output, "WiVRn Sink");
  // Something else took the output: within 2 s the launcher takes it back.
  output = "Built-in Audio";
  // 60 frames of 25 ms are 1.5 s, short of the next pick, so the foreign output must still be
  // there. The 30 frames after them bring the total to 2.25 s, past the two-second mark.
  step(60, 25);  // 1.5 s
  EXPECT_EQ(output, "Built-in Audio");
  step(30, 25);
  EXPECT_EQ(output, "WiVRn Sink");
  // One line from the pick at the start and one from taking the output back.
  EXPECT_EQ(lines.matching("STUDY_VR_AUDIO").size(), 2u);

  // With the earlier 90 frames this makes 200 frames of 25 ms, or 5 s, on top of the 16 ms setup
  // frame. That is past the first report and well short of a second.
  step(110, 25);  // past 5 s of frames
  const std::vector<std::string> perf = lines.matching("STUDY_VR_PERF");
  ASSERT_EQ(perf.size(), 1u);
  // `rfind` at position 0 tests how the line begins. 25 ms a frame is 1000 / 25 = 40 frames a
  // second. The session state and the eye position are left open, as the test does not set them.
  EXPECT_EQ(perf[0].rfind("STUDY_VR_PERF room=belfry fps=40.0 frame_ms=25.00 hz=90.0 state=", 0), 0u) << perf[0];
  EXPECT_NE(perf[0].find(" rt=2160x2160 eye=("), std::string::npos) << perf[0];
  EXPECT_NE(perf[0].find(" audio=\"WiVRn Sink\""), std::string::npos) << perf[0];
}

TEST_F(HeadsetLauncher, NoSinkOfTheStreamingRuntimeLeavesTheOutputAlone) {
  // Set before `start`, which copies the list. The monitor bears the runtime's name without being
  // a sink, so a match on the name alone would pick it wrongly.
  devices = {"Built-in Audio", "WiVRn Monitor"};
  start(nullptr, "belfry");
  // 100 frames of 25 ms are 2.5 s, so the repeated pick after two seconds is covered as well as
  // the first.
  step(100, 25);
  EXPECT_EQ(output, "Built-in Audio");
  EXPECT_TRUE(lines.matching("STUDY_VR_AUDIO").empty());
}

TEST_F(HeadsetLauncher, TheSessionStoppingEndsTheLauncherWithStatusZero) {
  start(nullptr, "conservatory");
  step();
  ASSERT_NE(launcher->portal(), nullptr);
  sim->request_session_state(SessionState::Focused);
  // The request is made between frames; the launcher learns of the new state while the tree steps.
  step(2);
  ASSERT_EQ(lines.matching("STUDY_VR_FOCUSED").size(), 1u);
  EXPECT_EQ(lines.matching("STUDY_VR_FOCUSED")[0], "STUDY_VR_FOCUSED display_hz=90.00 vrs=0 rt=2160x2160");
  EXPECT_EQ(launcher->portal()->viewer(), launcher->camera());
  sim->request_session_state(SessionState::Stopping);
  step(2);
  EXPECT_EQ(lines.matching("STUDY_VR_SESSION_STOPPING"), std::vector<std::string>{"STUDY_VR_SESSION_STOPPING"});
  EXPECT_TRUE(t.tree().quit_requested());
  // The headset ending the session is an ordinary end, so the status is 0, where a missing
  // interface gives 1.
  EXPECT_EQ(t.tree().exit_code(), 0);
}

}  // namespace
}  // namespace orv::shell
