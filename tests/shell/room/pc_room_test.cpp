// The room on the PC: locked at once by hand, placed by the saved alignment
// in the play space, and never lost.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "engine/jobs/job_pool.h"
#include "engine/scene/text_label.h"
#include "shell/host/scene.h"
#include "shell/core/rehearsal_host.h"
#include "shell/core/zmp.h"
#include "shell/panels/ar_panel.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_store.h"
#include "engine/math/scalar.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/host/shell_start.h"
#include "shell/room/room.h"
#include "shell/host/bootstrap.h"
#include "shell/widgets/status_pill.h"
#include "engine/core/log.h"
#include "tests/shell/room_mesh/tile_support.h"
#include "tests/support/tree_fixture.h"
#include "shell/room/mesh/room_mesh_feedback.h"

using namespace orv;
using namespace orv::shell;

// Runs the shell on a simulated XR runtime with the PC feature flags set, and checks how the room
// is placed, dragged, saved and used by the advert's TV window. The flags and the files under the
// user directory are written first; install_singletons and the Bootstrap node follow, then a few
// frames. After that the tests set controller poses and session states, step frames, and look at
// the Room, the scene's panels and the files on disk. PcRoomRig does this setup for the later
// tests, while the first builds its own tree with a saved alignment and no mesh file.
TEST(PcRoom, TheSavedAlignmentPlacesTheRoomInThePlaySpaceAndItNeverGoesLost) {
  test::TempTree t;
  t.tree().os().set_feature("android", false);
  t.tree().os().set_feature("linux", true);
  Settings align;
  ASSERT_EQ(align.set("alignment", "yaw_degrees", 90.0), Error::Ok);
  ASSERT_EQ(align.set("alignment", "offset", Record::array({1.0, 0.0, -0.5})), Error::Ok);
  ASSERT_EQ(align.save(fs::join(t.user_dir(), PcvrAlignment::FILE)), Error::Ok);
  XRServer* server = XRServer::of(t.tree());
  auto* sim = server->add_interface(std::make_unique<SimulatedXR>());
  ASSERT_EQ(sim->initialize(), Error::Ok);
  server->set_primary_interface(sim);
  sim->request_session_state(SessionState::Focused);
  sim->set_head_pose(Transform3D::from_origin(Vec3(0, 1.6f, 0)));
  t.tree().step(16);
  install_singletons(t.tree());
  t.tree().root()->add_child(std::make_unique<Bootstrap>());
  t.tree().step_frames(3, 16);
  Room* room = t.tree().singleton<Room>();
  ASSERT_EQ(room->mode(), Room::Mode::Pc);
  ASSERT_EQ(room->state(), RoomState::Locked);
  EXPECT_EQ(room->method(), "manual");
  // The saved 90 degrees is a turn about +Y in radians, and the saved offset is the origin as it
  // stands. With no mesh file there is no floor height to add, so y stays 0, unlike the 0.8 m lift
  // in the rig's tests.
  const Transform3D expected(Basis::from_axis_angle(Vec3(0, 1, 0), float(kPi / 2)), Vec3(1.0f, 0.0f, -0.5f));
  EXPECT_TRUE(room->transform().is_equal_approx(expected, 1e-5f));
  // A change of the reference frame moves the play space, and the room with it.
  const Transform3D shift = Transform3D::from_origin(Vec3(0.0f, 0.0f, 2.0f));
  // The shift multiplies from the left, so it acts in the space around the alignment: the origin
  // goes from (1, 0, -0.5) to (1, 0, 1.5) and the turn stays 90 degrees. The room has followed by
  // the time the call returns, as no frame runs before the check.
  ASSERT_EQ(server->set_reference_frame(shift), Error::Ok);
  EXPECT_TRUE(room->transform().is_equal_approx(shift * expected, 1e-5f));
  // Whatever the head does, the PC's room stays locked.
  sim->set_head_tracked(false);
  // 200 frames of 16 ms are 3.2 s without head tracking, long enough for a short grace period not
  // to hide a lost state.
  t.tree().step_frames(200, 16);
  EXPECT_EQ(room->state(), RoomState::Locked);
}

namespace {

// The room on a PC: a focused simulated runtime, the head 1.6 m up, the
// saved room's mesh file (its floor 0.8 m below the room origin) and, when
// asked, the advert flavour.
class PcRoomRig {
 public:
  // Checks here are EXPECT_, since gtest's ASSERT_ returns from the function and cannot be used in
  // a constructor. A failed step is therefore reported, but the setup runs on.
  explicit PcRoomRig(const std::string& binding = "b1", bool advert = false, const std::vector<TilePtr>& tiles = {}) {
    tree().os().set_feature("android", false);
    tree().os().set_feature("linux", true);
    if (advert) tree().os().set_feature("pcvr_ad", true);
    const RoomMeshStore store(t.user_dir());
    // Saving takes two steps, staging and then publishing, and both come before the singletons so
    // that the room finds the file at start. The plane has its normal up and distance -0.8, which
    // puts the floor at y = -0.8 in room space.
    EXPECT_TRUE(store.stage_save("orvane-room-1", binding, tiles, false, Plane(Vec3(0, 1, 0), -0.8f)));
    EXPECT_TRUE(store.publish_save("orvane-room-1"));
    server = XRServer::of(tree());
    sim = server->add_interface(std::make_unique<SimulatedXR>());
    EXPECT_EQ(sim->initialize(), Error::Ok);
    server->set_primary_interface(sim);
    sim->request_session_state(SessionState::Focused);
    sim->set_head_pose(Transform3D::from_origin(Vec3(0, 1.6f, 0)));
    tree().step(16);
    install_singletons(tree());
    tree().root()->add_child(std::make_unique<Bootstrap>());
    tree().step_frames(3, 16);
    room = tree().singleton<Room>();
  }
  SceneTree& tree() { return t.tree(); }
  // Waiting for the job pool after each step makes the results of background work ready before the
  // next one, so a frame count means the same on a slow machine as on a fast one.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      tree().step(1000.0 / 60.0);
      JobPool::of(tree()).wait_all();
    }
  }
  // A controller pinching at `at` (trigger pressed or open), aiming ahead,
  // then `n` frames.
  void hand(TrackerHand which, const Vec3& at, bool pressed, int n = 3) {
    // All of the controller's state is set before a frame runs, so a step never sees a new pose
    // with the old trigger. With n = 0 nothing is stepped at all: a test can set one hand, then
    // the other, and have both changes arrive in the same frame.
    sim->set_controller_pose(which, "aim", Transform3D::looking_at_from(at, at + Vec3(0, 0, -1)));
    sim->set_controller_pose(which, "pinch_pose", Transform3D::from_origin(at));
    sim->set_controller_trigger(which, pressed ? 1.0f : 0.0f);
    sim->set_controller_active(which, true);
    frames(n);
  }
  // Reads the file afresh into a separate object, so the tests see what reached the disk and not
  // what the room holds in memory. With no file it gives zero turn and zero offset.
  PcvrAlignment saved() {
    PcvrAlignment a(t.user_dir());
    a.load_saved();
    return a;
  }
  // Gives an empty string when no toast is up, so a test can compare the text without a null
  // check.
  std::string toast() {
    TextLabel* label = tree().singleton<Scene>()->current_toast();
    return label ? label->text() : "";
  }

  // Holds the tree and the user directory that the pointers below depend on. They own nothing: the
  // server took the simulated runtime over as a unique_ptr, and the room is looked up as a
  // singleton. They are valid only while the rig lives.
  test::TempTree t;
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  Room* room = nullptr;
};

// A turn about the vertical axis by `deg` degrees, with its origin at `at`. The turn does not move
// the origin.
Transform3D turned_at(double deg, const Vec3& at) {
  return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(deg))), at);
}

}  // namespace

TEST(PcRoom, WhileAligningOneHandsPinchCarriesTheRoomAndTwoHandsTurnItAndLettingGoSaves) {
  PcRoomRig rig;
  Room& room = *rig.room;
  ASSERT_TRUE(room.locked());
  EXPECT_EQ(room.mesh_binding(), "b1");
  // The saved room's floor, 0.8 m below its origin, lies on the play space's floor.
  EXPECT_TRUE(room.transform().is_equal_approx(Transform3D::from_origin(Vec3(0, 0.8f, 0)), 1e-5f));
  // Without aligning a pinch is no drag.
  const Vec3 at(0.2f, 1.2f, -0.4f);
  // The open hand comes first, so that the next call is a real press at this spot and not a
  // trigger found already held.
  rig.hand(TrackerHand::Right, at, false);
  rig.hand(TrackerHand::Right, at, true);
  rig.hand(TrackerHand::Right, at + Vec3(0.3f, 0, 0), true);
  EXPECT_TRUE(room.transform().is_equal_approx(Transform3D::from_origin(Vec3(0, 0.8f, 0)), 1e-5f));
  // Opened again before aligning is switched on, so the drag below begins with a press of its own
  // and carries nothing over from this one.
  rig.hand(TrackerHand::Right, at, false);

  ASSERT_EQ(room.set_pcvr_aligning(true), Error::Ok);
  EXPECT_TRUE(room.pcvr_aligning());
  EXPECT_TRUE(room.mesh()->overlay()) << "the room wire shows while aligning";
  // One hand: the room follows the pinch point without turning.
  rig.hand(TrackerHand::Right, at, true);
  rig.hand(TrackerHand::Right, at + Vec3(0.3f, 0, -0.1f), true);
  // The hand moved by (0.3, 0, -0.1) since the press, so the origin goes from (0, 0.8, 0) to (0.3,
  // 0.8, -0.1). Where the hand took hold does not matter.
  EXPECT_TRUE(room.transform().is_equal_approx(Transform3D::from_origin(Vec3(0.3f, 0.8f, -0.1f)), 1e-4f));
  EXPECT_FALSE(rig.saved().offset().x > 0.0f) << "not saved while the hand holds";
  rig.hand(TrackerHand::Right, at + Vec3(0.3f, 0, -0.1f), false);
  // The saved offset has y = 0 while the room stands at 0.8: the lift comes from the mesh's floor
  // and is added when the room is placed, not stored in the alignment.
  EXPECT_TRUE(is_equal_approx(rig.saved().offset(), Vec3(0.3f, 0.0f, -0.1f), 1e-4f)) << "letting go saves";

  // Two hands 40 cm apart turn the room 30 degrees about their midpoint.
  const Vec3 mid(0.0f, 1.2f, -0.5f), half(0.2f, 0.0f, 0.0f);
  rig.hand(TrackerHand::Left, mid - half, false);
  // Zero frames here: the left press waits for the right one on the next line, so the room sees
  // both hands close in one frame and no one-handed drag comes in between.
  rig.hand(TrackerHand::Left, mid - half, true, 0);
  rig.hand(TrackerHand::Right, mid + half, true);
  const Vec3 h = Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(30.0))) * half;
  rig.hand(TrackerHand::Left, mid - h, true, 0);
  // The turn is smoothed, so the hands hold still for 60 frames, one second, until what is left of
  // it falls below the tolerance.
  rig.hand(TrackerHand::Right, mid + h, true, 60);
  // The old offset is turned about the hands' midpoint. Seen from there it is (0.3, -1.2, 0.4);
  // turned 30 degrees that is about (0.46, -1.2, 0.196), which gives an offset near (0.46, 0,
  // -0.304). The floor's 0.8 m is added afterwards, which is fine since a turn about the vertical
  // leaves heights alone.
  const Vec3 offset = mid + Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(30.0))) * (Vec3(0.3f, 0, -0.1f) - mid);
  EXPECT_TRUE(room.transform().is_equal_approx(turned_at(30.0, offset + Vec3(0, 0.8f, 0)), 1e-3f));
  // Both hands open in the same frame, so no single hand is left holding the room after the turn.
  rig.hand(TrackerHand::Left, mid - h, false, 0);
  rig.hand(TrackerHand::Right, mid + h, false);
  EXPECT_NEAR(rad_to_deg(rig.saved().yaw()), 30.0, 0.05);
  // Switching off with nothing new to save succeeds and hides the wire again.
  EXPECT_EQ(room.set_pcvr_aligning(false), Error::Ok);
  EXPECT_FALSE(room.mesh()->overlay());
}

TEST(PcRoom, AligningNeedsALockedRoomAFailedSaveSaysSoAndAResetPutsTheRoomBackOnThePlaySpace) {
  PcRoomRig rig;
  Room& room = *rig.room;
  // With mapping off the room is not locked, and aligning has to be refused without leaving its
  // flag set.
  ASSERT_EQ(room.set_mapping_enabled(false), Error::Ok);
  EXPECT_EQ(room.set_pcvr_aligning(true), Error::Unavailable);
  EXPECT_FALSE(room.pcvr_aligning());
  ASSERT_EQ(room.set_mapping_enabled(true), Error::Ok);
  // The lock does not have to be back at once when mapping is switched on, so two frames pass
  // before it is checked.
  rig.frames(2);
  ASSERT_TRUE(room.locked());
  EXPECT_EQ(room.reset_pcvr_alignment(), Error::Unavailable) << "only while aligning";
  ASSERT_EQ(room.set_pcvr_aligning(true), Error::Ok);
  const std::string file = fs::join(rig.t.user_dir(), PcvrAlignment::FILE);
  // A directory under the temporary file's name makes the write fail while the rest of the user
  // directory stays writable.
  ASSERT_EQ(fs::make_dirs(file + ".tmp"), Error::Ok);
  const Vec3 at(0.2f, 1.2f, -0.4f);
  rig.hand(TrackerHand::Right, at, false);
  rig.hand(TrackerHand::Right, at, true);
  rig.hand(TrackerHand::Right, at + Vec3(0.5f, 0, 0), true);
  rig.hand(TrackerHand::Right, at + Vec3(0.5f, 0, 0), false);
  EXPECT_EQ(rig.toast(), Room::ALIGNMENT_NOT_SAVED);
  EXPECT_FALSE(fs::exists(file)) << "no file was there, and none is torn";
  // The failed save keeps the change marked as unsaved, and that is what lets a later save try
  // again.
  EXPECT_TRUE(room.pcvr_alignment().dirty());
  EXPECT_NE(room.set_pcvr_aligning(false), Error::Ok) << "switching off tries to save again";
  // The way free, the alignment is written; a reset writes zero.
  ASSERT_EQ(fs::remove_all(file + ".tmp"), Error::Ok);
  ASSERT_EQ(room.set_pcvr_aligning(true), Error::Ok);
  // The unsaved move of 0.5 m outlived both failed saves and the switching off and on: the room
  // still stands where the hand left it.
  EXPECT_TRUE(is_equal_approx(room.transform().origin, Vec3(0.5f, 0.8f, 0.0f), 1e-4f));
  ASSERT_EQ(room.reset_pcvr_alignment(), Error::Ok);
  EXPECT_NEAR(rig.saved().yaw(), 0.0, 1e-9);
  EXPECT_TRUE(is_equal_approx(rig.saved().offset(), Vec3(0.0f), 1e-9f));
  // A reset clears the turn and the offset but not the floor height, so the room returns to y =
  // 0.8 and not to the origin.
  EXPECT_TRUE(room.transform().is_equal_approx(Transform3D::from_origin(Vec3(0, 0.8f, 0)), 1e-5f));
}

TEST(PcRoom, TheAdvertsTvFitBelongsToTheRecordedRoomItsScanAndTheAdvertFlavour) {
  struct Case {
    const char* name;
    std::string binding;
    bool advert;
    // Whether a TV pose is expected. It takes both the recorded scan's binding and the advert
    // flag; the other two cases each drop one of them.
    bool fit;
  };
  const Case cases[] = {
      {"the recorded room in the advert", PcvrAlignment::ORVANE_ROOM_1_BINDING, true, true},
      {"another scan of it", "b1", true, false},
      {"outside the advert", PcvrAlignment::ORVANE_ROOM_1_BINDING, false, false},
  };
  for (const Case& c : cases) {
    // Each case gets a rig of its own with a fresh user directory, so a fit file written by one
    // case cannot be found by the next.
    PcRoomRig rig(c.binding, c.advert);
    Room& room = *rig.room;
    ASSERT_EQ(room.room_id(), "orvane-room-1") << c.name;
    ASSERT_TRUE(room.locked()) << c.name;
    EXPECT_EQ(room.ad_tv_pose().has_value(), c.fit) << c.name;
    const Transform3D window = turned_at(5.0, Vec3(0.4f, 1.2f, -2.8f));
    // Called in the refused cases too: there it must do nothing, and the missing fit file below
    // shows that it did not write.
    room.save_ad_tv_frame(window, Vec2(1.2f, 0.7f));
    const auto fit = room.ad_tv_fit();
    EXPECT_EQ(fit.size.has_value(), c.fit) << c.name;
    if (!c.fit) {
      EXPECT_FALSE(fs::exists(fs::join(rig.t.user_dir(), PcvrAlignment::TV_FIT_FILE))) << c.name;
      continue;
    }
    ASSERT_TRUE(fit.pose);
    EXPECT_TRUE(fit.pose->is_equal_approx(window, 1e-4f)) << c.name << ": the window opens where it was left";
    // The apps wall moves the centre only.
    room.save_ad_tv_center(Vec3(0.3f, 1.1f, -2.8f));
    // The missing size becomes 0 here, so losing it fails the comparison with 1.2 instead of
    // reading an empty optional.
    EXPECT_TRUE(is_equal_approx(room.ad_tv_fit().size ? Vec3(room.ad_tv_fit().size->x, 0, 0) : Vec3(0.0f),
                                Vec3(1.2f, 0, 0), 1e-6f));
  }
}

TEST(PcRoom, ThePcOnlyRestoresTheSavedMeshTheRoomTabCannotRescanItAndItsOccludersFollowTheSwitches) {
  std::vector<Vec3> top;
  test::rectangle(top, 0.05f, 0.45f, 0.05f, 0.45f, 0.8f);
  // The tile is keyed by the middle of the rectangle, a flat top of 0.4 by 0.4 m at a height of
  // 0.8 m. It is the one tile that the archive count below expects.
  const TilePtr tile = test::tile_of(RoomMeshTypes::tile_key(Vec3(0.25f, 0.8f, 0.25f)), top);
  PcRoomRig rig("b1", false, {tile});
  Room& room = *rig.room;
  ASSERT_TRUE(room.locked());
  // The stored tiles need some frames and finished jobs before they count as loaded.
  rig.frames(30);
  EXPECT_EQ(room.mesh_source(), nullptr) << "no source scans on the PC";
  EXPECT_TRUE(room.mesh()->archive_only());
  EXPECT_EQ(room.mesh()->archived_tiles(), 1);
  // What a study that seats itself at a known table reads of the room.
  const RoomView& view = room;
  EXPECT_EQ(view.mesh_binding(), "b1");
  EXPECT_EQ(view.archived_mesh_tiles(), 1);
  EXPECT_TRUE(room.mesh_finished()) << "a file with tiles is the finished room";
  EXPECT_EQ(room.mesh_status(), RoomMeshTypes::STATUS_FINISHED);
  EXPECT_FALSE(room.mesh()->saving_allowed());
  // Neither a refresh nor a further scan may have an effect here. The request flag stays down and
  // the mesh stays finished, so the restored tiles are not given up for a scan that cannot run.
  room.refresh_mesh();
  EXPECT_FALSE(room.mesh_refresh_requested());
  room.scan_more_mesh();
  EXPECT_TRUE(room.mesh_finished());

  // Its occluders show by the wearer's switch, unless a tag suppresses
  // them or the wearer aligns the room.
  const RoomMeshFeedback& fb = *room.mesh()->feedback();
  EXPECT_TRUE(fb.showing_occlusion());
  room.set_room_occlusion(false);
  EXPECT_FALSE(fb.showing_occlusion());
  room.set_room_occlusion(true);
  EXPECT_TRUE(fb.showing_occlusion());
  room.set_occlusion_suppressed("splat", true);
  EXPECT_FALSE(fb.showing_occlusion());
  // Switching on again while the tag is set must not clear the tag. The two are kept apart, and
  // the occluders show only when the switch is on and no tag holds them back.
  room.set_room_occlusion(true);
  rig.frames(2);
  EXPECT_FALSE(fb.showing_occlusion()) << "the tag wins over the switch";
  // Lifting the tag is enough: the switch was left on, so the occluders are back without another
  // call or a frame.
  room.set_occlusion_suppressed("splat", false);
  EXPECT_TRUE(fb.showing_occlusion());
  ASSERT_EQ(room.set_pcvr_aligning(true), Error::Ok);
  rig.frames(2);
  EXPECT_FALSE(fb.showing_occlusion());
  EXPECT_EQ(room.set_pcvr_aligning(false), Error::Ok);
  rig.frames(2);
  EXPECT_TRUE(fb.showing_occlusion());
}

// The advert's TV window: out of the recorded room's TV by the skin, the
// wearer's move saved as the TV's frame for the next window, 1 m ahead
// without a fit.
TEST(PcRoom, TheAdvertsTvWindowStandsOnTheTvAndAWearersMoveBecomesTheNextWindowsFrame) {
  PcRoomRig rig(PcvrAlignment::ORVANE_ROOM_1_BINDING, true);
  Room& room = *rig.room;
  Scene* scene = rig.tree().singleton<Scene>();
  ASSERT_TRUE(scene && room.locked());
  // This pose is in room space. It can be compared directly with the panel's own transform below
  // because the panel is a child of the room.
  const std::optional<Transform3D> tv = room.ad_tv_pose();
  ASSERT_TRUE(tv);
  ASSERT_FALSE(room.ad_tv_fit().size) << "nothing saved yet";

  ASSERT_TRUE(scene->open_session_window("News", ARPanel::BLANK_URL, true));
  // Session ids count up and are not reused: after this window closes the next one is session/2,
  // though no other is open.
  ARPanel* news = scene->session_panel("shell:session/1");
  ASSERT_NE(news, nullptr);
  EXPECT_EQ(news->parent(), &room);
  EXPECT_NEAR(news->size_m().x, 1.27f, 1e-5f);
  EXPECT_NEAR(news->size_m().y, 0.749375f, 1e-5f);
  const Vec3 out = normalized(tv->basis[2]);
  // The window stands 18 mm out of the TV along the TV's own z axis. The axis is normalized first
  // so that a scale in the basis could not change the distance.
  EXPECT_TRUE(is_equal_approx(news->transform().origin, tv->origin + out * 0.018f, 1e-5f));
  EXPECT_TRUE(is_equal_approx(normalized(news->transform().basis[2]), out, 1e-5f));

  // The wearer drags and resizes it: the screen behind the page is saved.
  const Transform3D left = turned_at(10.0, Vec3(0.5f, 1.3f, -2.7f));
  news->moved.emit(ZMP::pose(left), Record::array({1.1, 0.65}));
  const auto fit = room.ad_tv_fit();
  ASSERT_TRUE(fit.pose && fit.size);
  // Saving takes the 18 mm off again, along the moved window's axis. Opening adds it back, so the
  // next window lands exactly on `left`; without the subtraction it would creep 18 mm forward with
  // each round.
  EXPECT_TRUE(is_equal_approx(fit.pose->origin, left.origin - normalized(left.basis[2]) * 0.018f, 1e-4f));
  EXPECT_NEAR(fit.size->x, 1.1f, 1e-5f);
  EXPECT_NEAR(fit.size->y, 0.65f, 1e-5f);

  // The next window stands where the last one was left, at its size.
  news->closed.emit();
  ASSERT_EQ(scene->session_panel("shell:session/1"), nullptr);
  ASSERT_TRUE(scene->open_session_window("News", ARPanel::BLANK_URL, true));
  ARPanel* again = scene->session_panel("shell:session/2");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->transform().is_equal_approx(left, 1e-4f));
  EXPECT_NEAR(again->size_m().x, 1.1f, 1e-5f);
  EXPECT_NEAR(again->size_m().y, 0.65f, 1e-5f);
  // Any other session window still opens ahead of the head, and its moves save nothing.
  ASSERT_TRUE(scene->open_session_window("Notes", ARPanel::BLANK_URL));
  ARPanel* notes = scene->session_panel("shell:session/3");
  ASSERT_NE(notes, nullptr);
  EXPECT_NE(notes->parent(), &room);
  // A size of 0.5 by 0.3 is sent so that a wrong save would show: the TV fit has to keep its width
  // of 1.1.
  notes->moved.emit(ZMP::pose(turned_at(0.0, Vec3(0, 1, -1))), Record::array({0.5, 0.3}));
  EXPECT_NEAR(room.ad_tv_fit().size->x, 1.1f, 1e-5f);
}

TEST(PcRoom, WithoutATvFitTheAdvertsTvWindowOpensAMetreAheadOfTheHead) {
  PcRoomRig rig("b1", true);
  Scene* scene = rig.tree().singleton<Scene>();
  ASSERT_TRUE(scene && rig.room->locked());
  // The advert flag is set but the binding is another scan's, so there is no TV to stand on and
  // the TV flag in the call below falls back to the place ahead of the head.
  ASSERT_FALSE(rig.room->ad_tv_pose());
  ASSERT_TRUE(scene->open_session_window("News", ARPanel::BLANK_URL, true));
  ARPanel* news = scene->session_panel("shell:session/1");
  ASSERT_NE(news, nullptr);
  EXPECT_NE(news->parent(), rig.room);
  EXPECT_NEAR(news->size_m().x, 0.72f, 1e-5f);
  EXPECT_NEAR(news->size_m().y, 0.45f, 1e-5f);
  const Vec3 head = scene->view_camera() ? dynamic_cast<Node3D*>(scene->view_camera())->global_position() : Vec3(0.0f);
  // World positions are compared, since this window does not hang under the room and its local
  // origin would be relative to another parent.
  EXPECT_NEAR(length(news->global_position() - head), 1.0f, 1e-3f);
}

// The advert on the PC runtime: the room prompt says the preload's steps,
// a focus reprints the display line, and the runtime's exit ends the run.
TEST(PcRoom, TheAdvertsStartUpShowsThePreloadOnThePillReprintsTheDisplayOnFocusAndQuitsWithTheRuntime) {
  PcRoomRig rig(PcvrAlignment::ORVANE_ROOM_1_BINDING, true);
  auto* boot = dynamic_cast<Bootstrap*>(rig.tree().root()->find_child("Bootstrap"));
  ASSERT_NE(boot, nullptr);
  StatusPill* pill = boot->room_prompt();
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->text(), "Preparing Orvane\u2026");
  EXPECT_TRUE(pill->shown());
  RehearsalHost* scene = RehearsalHost::of(&rig.tree());
  for (const char* step : {"Warming the study\u2026", "Warming the garden\u2026"}) {
    scene->ad_progress.emit(Record(step));
    // No frame runs between the signal and the check: the pill takes the text over while the
    // signal is being sent.
    EXPECT_EQ(pill->text(), step);
    EXPECT_TRUE(pill->shown());
  }
  scene->ad_progress.emit(Record(""));
  EXPECT_FALSE(pill->shown()) << "the last, empty message fades it";

  // Capturing starts only after the start-up, so a display line printed then is not counted. The
  // one match has to come from the return from Visible to Focused.
  log::Capture lines(true);
  rig.sim->request_session_state(SessionState::Visible);
  rig.frames(5);
  rig.sim->request_session_state(SessionState::Focused);
  rig.frames(5);
  EXPECT_EQ(lines.matching("ORVANE_XR_DISPLAY display_hz=").size(), 1u);
  // Losing focus and getting it back is no reason to quit; only the Exiting state below is.
  EXPECT_FALSE(rig.tree().quit_requested());
  rig.sim->request_session_state(SessionState::Exiting);
  rig.frames(20);
  EXPECT_TRUE(rig.tree().quit_requested());
}

TEST(PcRoom, OutsideTheAdvertTheRuntimesExitLeavesTheShellRunning) {
  PcRoomRig rig("b1", false);
  auto* boot = dynamic_cast<Bootstrap*>(rig.tree().root()->find_child("Bootstrap"));
  ASSERT_NE(boot, nullptr);
  ASSERT_NE(boot->room_prompt(), nullptr);
  EXPECT_NE(boot->room_prompt()->text(), "Preparing Orvane\u2026");
  // The same exit and the same 20 frames as in the advert's test, so the advert flavour is what
  // decides whether the run ends.
  rig.sim->request_session_state(SessionState::Exiting);
  rig.frames(20);
  EXPECT_FALSE(rig.tree().quit_requested());
}
