// Fun Mode as the hub drives it: the op "showcase.matrix" on the desktop
// shell in its locked grey room (walls 2 m around the wearer), after the
// room mesh was scanned; the mode's timeline on the manual clock, its
// pieces' visibility, the cut-outs it holds and the room it gives back.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_nodes.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/room/room.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/matrix_zipper.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/showcase/verith_hologram.h"
#include "shell/xr/forearm_depth.h"
#include "shell/xr/hand_occlusion.h"
#include "tests/support/link_fixture.h"

namespace orv::shell {
namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

class FunMode : public ::testing::Test {
 protected:
  explicit FunMode(Record caps = Record::array({"showcase.matrix"})) : f(true, true) {
    f.welcome_on_hello("s1", std::move(caps));
  }
  void SetUp() override {
    ASSERT_TRUE(f.wait_connected());
    scene = f.tree().singleton<Scene>();
    room = f.tree().singleton<Room>();
    origin = f.tree().root()->make_child<XROrigin>("Origin");
    camera = origin->make_child<Camera>("Camera");
    camera->set_position(Vec3(0.0f, 1.6f, 0.0f));
    camera->make_current();
    ASSERT_EQ(room->state(), RoomState::Locked);
  }
  // One frame, then every worker job finishes so that the next collects it.
  void frame(double ms = kFrameMs) {
    f.tree().step(ms);
    JobPool::of(f.tree()).wait_all();
  }
  void seconds(double s) {
    for (int i = 0; i < int(std::ceil(s * 1000.0 / kFrameMs)); ++i) frame();
  }
  void scan_room() {
    MeshCollision* mesh = room->mesh();
    for (int i = 0; i < 3000 && !(room->saved_mesh_feedback() && mesh->colliders().pending().empty() &&
                                  mesh->scheduler()->auto_held());
         ++i)
      frame();
    ASSERT_NE(room->saved_mesh_feedback(), nullptr);
  }
  Record op(Record o) {
    o["op"] = "showcase.matrix";
    const Record r = f.run_ops(Record::array({std::move(o)}));
    return r.is_array() && !r.empty() ? r[0] : Record();
  }
  Record on() { return op(Record{{"action", "on"}}); }
  MatrixMode* mode() const { return dynamic_cast<MatrixMode*>(scene->matrix_mode()); }
  // Starts a mode and counts its `finished`.
  MatrixMode* start() {
    EXPECT_EQ(on(), (Record{{"ok", true}, {"msg", "Fun Mode on."}}));
    MatrixMode* m = mode();
    if (m) m->finished.connect([this] { ++finished; });
    return m;
  }

  test::LinkFixture f;
  Scene* scene = nullptr;
  Room* room = nullptr;
  XROrigin* origin = nullptr;
  Camera* camera = nullptr;
  int finished = 0;
};

class FunModeWithoutCapability : public FunMode {
 protected:
  FunModeWithoutCapability() : FunMode(Record::array()) {}
};

TEST_F(FunModeWithoutCapability, TheOpIsRefusedAndNothingIsMade) {
  scan_room();
  EXPECT_EQ(on(), (Record{{"ok", false}, {"msg", "Fun Mode is unavailable."}}));
  EXPECT_EQ(mode(), nullptr);
  EXPECT_EQ(room->saved_mesh_feedback()->matrix_material(), nullptr);
}

TEST_F(FunMode, TheActionsAnswerWithTheirTexts) {
  // Before the scan there is no saved mesh to paint.
  ASSERT_EQ(room->saved_mesh_feedback(), nullptr);
  EXPECT_EQ(on(), (Record{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}}));
  EXPECT_EQ(mode(), nullptr);
  EXPECT_EQ(op(Record{{"action", "off"}}), (Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  EXPECT_EQ(op(Record{{"action", "dance"}}), (Record{{"ok", false}, {"msg", "Unknown Fun Mode command."}}));
  EXPECT_EQ(op(Record::object()), (Record{{"ok", false}, {"msg", "Unknown Fun Mode command."}}));
}

TEST_F(FunMode, OnPaintsTheRoomUnderTheSessionWindows) {
  scan_room();
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name(), "MatrixMode");
  EXPECT_EQ(m->parent(), scene->session_windows());
  EXPECT_EQ(m->process_priority(), 1);
  EXPECT_TRUE(m->enabled());
  EXPECT_NE(fb->matrix_material(), nullptr);
  EXPECT_EQ(m->room_material(), fb->matrix_material());
  // The wave starts where the wearer stands, heading along the gaze.
  EXPECT_EQ(m->origin(), Vec3(0.0f, 1.6f, 0.0f));
  EXPECT_NEAR(m->heading().y, -1.0f, 1e-5f);
  // Its pieces: the arms, the zipper and the guide are the mode's children.
  EXPECT_EQ(m->matrix_hands->parent(), m);
  EXPECT_EQ(m->zipper->parent(), m);
  EXPECT_EQ(m->verith->parent(), m);
  ASSERT_NE(m->void_dome(), nullptr);
  ASSERT_NE(m->rain_curtains(), nullptr);
  ASSERT_EQ(m->backdrops().size(), 7u);
  EXPECT_EQ(m->backdrops()[0], m->void_dome()->active_material(0));
  // The pointer hands its pinches to the mode's zipper.
  Pointer* pointer = f.tree().singleton<Pointer>();
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(dynamic_cast<const ZipperHolder*>(scene->matrix_mode())->pointer_zipper(),
            static_cast<PointerZipper*>(m->zipper));
  // A second "on" switches the same mode, with a new origin when given.
  EXPECT_EQ(op(Record{{"action", "on"}, {"origin", Record::array({1.0, 0.5, -1.0})}}),
            (Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  EXPECT_EQ(mode(), m);
  EXPECT_EQ(m->origin(), Vec3(1.0f, 0.5f, -1.0f));
  // An origin that is not a finite 3-vector is ignored.
  EXPECT_EQ(op(Record{{"action", "on"}, {"origin", Record::array({1.0, "x", -1.0})}}),
            (Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  EXPECT_EQ(m->origin(), Vec3(1.0f, 0.5f, -1.0f));
}

TEST_F(FunMode, TheZipperStandsBeforeTheWallAheadOnTheFloor) {
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  // The wall 2 m ahead: 0.35 m short of it, on the floor, facing back.
  // Its scale is the reveal, still none at the start.
  const Transform3D z = m->zipper->global_transform().orthonormalized();
  EXPECT_NEAR(z.origin.x, 0.0f, 1e-3f);
  EXPECT_NEAR(z.origin.z, -(2.0f - MatrixMode::ZIPPER_WALL_CLEARANCE), 0.05f);
  EXPECT_NEAR(z.origin.y, 0.0f, 0.02f);
  EXPECT_NEAR(z.basis[2].z, 1.0f, 1e-4f);
  EXPECT_NEAR(z.basis[1].y, 1.0f, 1e-4f);
}

TEST_F(FunMode, ThePhaseFollowsTheTimelineAndShowsThePieces) {
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->void_dome()->is_visible());
  EXPECT_FALSE(m->rain_curtains()->is_visible());
  // Timeline 0.07.
  frame(0.07 * MatrixMode::WAVE_SECONDS * 1000.0);
  EXPECT_NEAR(m->timeline(), 0.07f, 1e-4f);
  EXPECT_NEAR(m->blackout_strength, 0.5f, 1e-3f);
  EXPECT_NEAR(m->wave_radius, 0.93f, 0.005f);
  EXPECT_TRUE(m->void_dome()->is_visible());
  EXPECT_TRUE(m->rain_curtains()->is_visible());
  auto dome = m->backdrops()[0];
  EXPECT_NEAR(*value_as_float(dome->get_parameter("blackout")), 0.5f, 1e-3f);
  EXPECT_NEAR(*value_as_float(m->backdrops()[3]->get_parameter("wave_radius")), m->wave_radius, 1e-6f);
  // The arms come with the blackout; the zipper has not risen yet.
  EXPECT_NEAR(m->matrix_hands->presence(), 0.5f, 1e-3f);
  EXPECT_LE(m->zipper->scale().y, 0.001f);
  // The dome follows the eye.
  camera->set_position(Vec3(0.3f, 1.5f, 0.2f));
  frame();
  EXPECT_EQ(m->void_dome()->global_position(), Vec3(0.3f, 1.5f, 0.2f));
  // Timeline 1, after 1.85 s in all.
  seconds(MatrixMode::WAVE_SECONDS);
  EXPECT_EQ(m->timeline(), 1.0f);
  EXPECT_FLOAT_EQ(m->wave_radius, 10.0f);
  EXPECT_FLOAT_EQ(m->blackout_radius, 9.92f);
  EXPECT_FLOAT_EQ(m->blackout_strength, 1.0f);
  EXPECT_NEAR(m->zipper->scale().y, 1.0f, 1e-5f);
  // The room's rain is told the same state.
  const auto rain = room->saved_mesh_feedback()->matrix_material();
  EXPECT_FLOAT_EQ(*value_as_float(rain->get_parameter("wave_radius")), 10.0f);
  EXPECT_FLOAT_EQ(*value_as_float(rain->get_parameter("blackout_strength")), 1.0f);
  EXPECT_FLOAT_EQ(*value_as_float(rain->get_parameter("floor_y")), m->floor_height());
  EXPECT_NEAR(*value_as_float(rain->get_parameter("ceiling_cut_y")), m->floor_height() + 2.08f, 1e-5f);
  EXPECT_FLOAT_EQ(*value_as_float(rain->get_parameter("rain_exposure")), 0.95f);
}

TEST_F(FunMode, SetOriginRestartsTheWaveOnAFreshRoomMaterial) {
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(2.0);
  ASSERT_EQ(m->wave_radius, 10.0f);
  const auto before = m->room_material();
  m->set_origin(Vec3(0.5f, 0.0f, -1.0f));
  EXPECT_EQ(m->timeline(), 0.0f);
  EXPECT_EQ(m->wave_radius, 0.0f);
  EXPECT_NE(m->room_material(), before);
  ASSERT_NE(m->room_material(), nullptr);
  EXPECT_EQ(*value_as_vec3(m->room_material()->get_parameter("wave_origin")), Vec3(0.5f, 0.0f, -1.0f));
  EXPECT_FALSE(m->void_dome()->is_visible());
  frame();
  EXPECT_GT(m->wave_radius, 0.0f);
}

TEST_F(FunMode, OffRecedesThenEndsOnceAndOnMeanwhileTurnsItAround) {
  scan_room();
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(2.0);
  EXPECT_EQ(op(Record{{"action", "off"}}), (Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  EXPECT_FALSE(m->enabled());
  EXPECT_FALSE(scene->matrix_mode_enabled());
  seconds(1.0);
  EXPECT_LT(m->timeline(), 0.5f);
  EXPECT_GT(m->timeline(), 0.4f);
  // Back on halfway: the same mode grows again from where it stood.
  EXPECT_EQ(on(), (Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  EXPECT_EQ(mode(), m);
  const float at = m->timeline();
  frame();
  EXPECT_GT(m->timeline(), at);
  seconds(2.0);
  EXPECT_EQ(m->timeline(), 1.0f);
  // Off again: 1.85 s later the mode has ended by itself, once.
  EXPECT_EQ(op(Record{{"action", "off"}}), (Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  seconds(MatrixMode::WAVE_SECONDS - 0.1);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(mode(), m);
  seconds(0.2);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(mode(), nullptr);
  EXPECT_EQ(fb->matrix_material(), nullptr);
  EXPECT_EQ(scene->session_windows()->find_child("MatrixMode"), nullptr);
  seconds(0.5);
  EXPECT_EQ(finished, 1);
}

TEST_F(FunMode, CancelTwiceEndsOnceAndLeavesTheNextModesRainAlone) {
  scan_room();
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  frame();
  m->cancel();
  m->cancel();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(fb->matrix_material(), nullptr);
  // Listeners still find the node until the end of the frame.
  EXPECT_FALSE(m->is_visible());
  // A new mode made in the same frame paints the room again; the old one
  // leaving the scene does not end that rain a second time.
  const Record both = f.run_ops(Record::array(
      {Record{{"op", "showcase.matrix"}, {"action", "on"}}}));
  ASSERT_TRUE(both.is_array());
  MatrixMode* next = mode();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, m);
  frame();
  frame();
  EXPECT_EQ(finished, 1);
  EXPECT_NE(fb->matrix_material(), nullptr);
  EXPECT_EQ(next->room_material(), fb->matrix_material());
}

TEST_F(FunMode, ImmediateOffAndTheRoomsResetEndTheModeAtOnce) {
  scan_room();
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(0.5);
  EXPECT_EQ(op(Record{{"action", "off"}, {"immediate", true}}), (Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  EXPECT_EQ(finished, 1);
  frame();
  EXPECT_EQ(mode(), nullptr);
  EXPECT_EQ(fb->matrix_material(), nullptr);

  finished = 0;
  m = start();
  ASSERT_NE(m, nullptr);
  frame();
  fb->reset_matrix();
  EXPECT_EQ(finished, 1);
  frame();
  EXPECT_EQ(mode(), nullptr);
  EXPECT_EQ(fb->matrix_material(), nullptr);
}

TEST_F(FunMode, TheCutOutsAreHeldOffWhileTheModeLivesAndFollowTheCamera) {
  auto* hands = origin->make_child<HandOcclusion>();
  hands->set_name("HandOcclusion");
  auto* arms = origin->make_child<ForearmDepth>();
  arms->set_name("ForearmDepth");
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  frame();
  EXPECT_EQ(m->xr_origin(), origin);
  EXPECT_TRUE(m->cutouts_suppressed());
  EXPECT_TRUE(hands->suppressed());
  EXPECT_TRUE(arms->suppressed());
  // Another rig's camera takes over: the old rig gets its cut-outs back.
  auto* other = f.tree().root()->make_child<XROrigin>("Other");
  auto* other_hands = other->make_child<HandOcclusion>();
  other_hands->set_name("HandOcclusion");
  auto* other_camera = other->make_child<Camera>("Camera");
  other_camera->make_current();
  frame();
  EXPECT_EQ(m->xr_origin(), other);
  EXPECT_FALSE(hands->suppressed());
  EXPECT_FALSE(arms->suppressed());
  EXPECT_TRUE(other_hands->suppressed());
  m->cancel();
  EXPECT_FALSE(other_hands->suppressed());
  EXPECT_FALSE(m->cutouts_suppressed());
}

}  // namespace
}  // namespace orv::shell
