// The apps wall under the desktop mouse: taps pull and send tiles home,
// the "Move wall" bar drags the wall (saved at the release of a move), the
// grip above a pulled tile drags the tile within its reach.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "shell/core/pointer_view.h"
#include "shell/showcase/wall_pose_file.h"
#include "shell/ui/home_sheet.h"
#include "tests/shell/showcase/wall_advert_room.h"
#include "tests/shell/showcase/wall_shell.h"

using namespace orv;
using namespace orv::shell;
using orv::test::WallShell;

namespace {

class WallMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(s.open(11)["ok"], true);
    ASSERT_TRUE(s.settled());
    wall = s.wall();
  }
  WallShell s;
  WallMosaic* wall = nullptr;
};

}  // namespace

TEST(WallTaps, AnXrPressTapsOnlyWhenShortAndEveryPressOnlyWhereItBegan) {
  const std::string tile = "shell:orvane-wall/tile/3", other = "shell:orvane-wall/tile/4";
  struct Case {
    const char* name;
    std::string released, under;
    bool desktop;
    std::int64_t held_ms;
    bool tap;
  };
  const Case cases[] = {
      {"an XR press of 200 ms", tile, tile, false, 200, true},
      {"an XR press of 349 ms", tile, tile, false, 349, true},
      {"an XR press of 350 ms", tile, tile, false, 350, false},
      {"an XR press of 400 ms", tile, tile, false, 400, false},
      {"a mouse press of 2 s", tile, tile, true, 2000, true},
      {"released over another card", other, other, true, 100, false},
      {"the hand slid off before the release", tile, "", false, 100, false},
      {"the hand now over another card", tile, other, true, 100, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WallMosaic::is_tap(tile, 1000, c.released, c.under, c.desktop, 1000 + c.held_ms), c.tap) << c.name;
}

TEST_F(WallMouse, AClickOfAnyLengthPullsATileAndAPressThatSlidesOffDoesNot) {
  // Pressed on tile 0, released on tile 1: no tap.
  s.mouse_to(s.screen_of(*wall->tile(0)));
  s.press();
  s.mouse_to(s.screen_of(*wall->tile(1)));
  s.release();
  s.frames(3);
  EXPECT_EQ(wall->pulled(), nullptr);
  // Pressed and released off every card: nothing either.
  s.mouse_to(s.screen_of(*wall->tile(0)) + Vec2(0.0f, -400.0f));
  s.press();
  s.release();
  EXPECT_EQ(wall->pulled(), nullptr);

  // A long mouse press still taps.
  s.mouse_to(s.screen_of(*wall->tile(4)));
  s.press();
  s.seconds(0.5);
  s.release();
  EXPECT_EQ(wall->pulled(), wall->tile(4));
  // No tap of the wall's cards reaches the hub as a pinch.
  for (const Record& e : s.f.events_of("pinch"))
    EXPECT_FALSE(rec::get_string(e, "target").starts_with(wall::TARGET_PREFIX)) << rec::dump(e);
}

TEST_F(WallMouse, AWallDragCancelledPutsTheWallBackAndAMovedWallIsSavedOnceAtTheRelease) {
  const std::string file = WallPoseFile(s.f.user_dir()).path();
  const Vec3 home = wall->position();
  WallCard* bar = wall->card("drag");
  ASSERT_NE(bar, nullptr);

  // Dragged, then cancelled: back where it stood, nothing saved.
  s.mouse_to(s.screen_of(*bar));
  s.press();
  ASSERT_TRUE(wall->dragging());
  EXPECT_FALSE(wall->card("close")->active()) << "Close waits while the wall moves";
  s.mouse_to(s.screen_of(*bar) + Vec2(120.0f, 0.0f));
  s.frames(20);
  EXPECT_GT(length(wall->position() - home), 0.05f);
  PointerView::of(&s.tree())->cancel_drag(bar->target_id());
  s.frames(2);
  EXPECT_FALSE(wall->dragging());
  EXPECT_TRUE(is_equal_approx(wall->position(), home, 1e-5f));
  EXPECT_TRUE(wall->card("close")->active());
  s.release();
  EXPECT_FALSE(fs::exists(file));

  // Dragged and released: saved once, at the release.
  s.mouse_to(s.screen_of(*bar));
  s.press();
  s.mouse_to(s.screen_of(*bar) + Vec2(-150.0f, 0.0f));
  s.frames(20);
  EXPECT_FALSE(fs::exists(file)) << "nothing is written while the drag runs";
  s.release();
  const auto saved = WallPoseFile(s.f.user_dir()).saved_pose_info(s.room->room_id());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(is_equal_approx(saved->pose.origin, wall->position(), 1e-5f));
  EXPECT_TRUE(saved->manual);
  EXPECT_LT(saved->pose.origin.x, home.x - 0.05f);
  // A press on the bar that never passes the slop saves nothing new.
  const std::string before = fs::read_file(file).value_or("");
  s.tree().manual_clock()->advance_ms(5000);
  s.mouse_to(s.screen_of(*bar));
  s.press();
  s.release();
  EXPECT_EQ(fs::read_file(file).value_or(""), before);
  EXPECT_EQ(wall->pulled(), nullptr) << "a tap on the bar does nothing";
}

TEST_F(WallMouse, APulledTileDragsNoFartherThanItsReachAndCloseWaitsMeanwhile) {
  wall->activate("tile/0");
  s.seconds(0.6);
  ASSERT_EQ(wall->stage(), WallMosaic::Stage::Inspecting);
  WallCard* tile = wall->tile(0);
  WallCard* grip = wall->card("move");
  ASSERT_NE(grip, nullptr);
  int dismissals = 0;
  wall->dismiss_requested.connect(wall, [&] { ++dismissals; });
  s.mouse_to(s.screen_of(*grip));
  s.press();
  ASSERT_TRUE(wall->dragging());
  wall->activate("close");
  EXPECT_EQ(dismissals, 0) << "Close is ignored during a drag";
  wall->return_to_wall();
  EXPECT_EQ(wall->pulled(), tile) << "no return while a drag runs";
  s.mouse_to(s.screen_of(*grip) + Vec2(600.0f, 0.0f));
  s.frames(60);
  const float reach = length(tile->node()->global_position() - wall->inspect_center());
  EXPECT_NEAR(reach, WallMosaic::INSPECT_TRAVEL, 0.01f);
  s.release();
  EXPECT_FALSE(wall->dragging());
  EXPECT_EQ(wall->pulled(), tile);
}

TEST_F(WallMouse, APressOnASessionWindowSendsThePulledTileHomeAndOneOnTheTileItselfDoesNot) {
  ASSERT_TRUE(s.scene->open_session_window("Notes", "about:blank"));
  Node3D* window = s.scene->session_window("shell:session/1");
  ASSERT_NE(window, nullptr);
  wall->activate("tile/0");
  s.seconds(0.6);
  ASSERT_EQ(wall->stage(), WallMosaic::Stage::Inspecting);
  // A press on the tile's own grip that never moves: the tile stays.
  s.click(*wall->card("move"));
  EXPECT_EQ(wall->pulled(), wall->tile(0));
  // Beside the pulled tile, on the window behind it: the wall hears no phase
  // of that press, only that a pinch began.
  const Vec3 beside = window->global_transform().xform(Vec3(0.3f, 0.0f, 0.0f));
  s.mouse_to(s.camera->unproject_position(beside));
  s.press();
  s.release();
  s.frames(2);
  EXPECT_EQ(wall->pulled(), nullptr) << "the tile went home";
}

TEST(WallHome, OpeningTheHomeSheetClosesTheAdvertWallAndLeavesTheDesktopOne) {
  for (const bool ad : {true, false}) {
    SCOPED_TRACE(ad ? "advert" : "desktop");
    WallShell s;
    s.tree().os().set_feature("pcvr_ad", ad);
    auto* home = s.tree().root()->make_child<HomeSheet>();
    home->start(nullptr, nullptr);
    s.pointer->set_home(home);
    ASSERT_EQ(s.open(11)["ok"], true);
    ASSERT_TRUE(s.settled());
    ASSERT_TRUE(home->bloom_action("create", Transform3D::from_origin(Vec3(0.0f, 1.6f, -0.7f))));
    s.frames(3);
    EXPECT_EQ(s.wall() == nullptr || s.wall()->closing(), ad);
    // The sheet going away again never reopens or closes anything.
    home->dismiss();
    s.frames(3);
    EXPECT_EQ(s.wall() == nullptr || s.wall()->closing(), ad);
  }
}

// In the advert the recorded room's TV keeps its own fit: a drag of the
// wall around it moves that fit's centre to the wall's TV opening, and the
// wall's pose file is never written.
TEST(WallAdvertDrag, ADragAroundTheKnownTvMovesTheTvsCentreAndLeavesThePoseFileAlone) {
  orv::test::WallAdvertRoom s;
  ASSERT_TRUE(s.room->locked());
  const std::optional<Transform3D> tv = s.room->ad_tv_pose();
  ASSERT_TRUE(tv);
  ASSERT_EQ(s.open()["ok"], true);
  WallMosaic* wall = s.wall();
  ASSERT_NE(wall, nullptr);
  for (int i = 0; i < 200 && wall->stage() != WallMosaic::Stage::Idle; ++i) s.frames(1);
  ASSERT_EQ(wall->stage(), WallMosaic::Stage::Idle);
  const Vec3 home = wall->position();

  // The right controller points at a tile from 0.4 m in front of it,
  // pinches, slides 0.3 m to the wearer's left and lets go.
  const Vec3 tile = wall->tile(5)->area()->global_position();
  const Vec3 out = normalized(wall->global_basis()[2]);
  auto hand = [&](const Vec3& shift, bool pressed, int n) {
    const Vec3 from = tile + out * 0.4f + shift;
    s.sim->set_controller_pose(TrackerHand::Right, "aim", Transform3D::looking_at_from(from, tile + shift));
    s.sim->set_controller_pose(TrackerHand::Right, "pinch_pose", Transform3D::from_origin(from));
    s.sim->set_controller_trigger(TrackerHand::Right, pressed ? 1.0f : 0.0f);
    s.sim->set_controller_active(TrackerHand::Right, true);
    s.frames(n);
  };
  const Vec3 left = normalized(wall->global_basis()[0]) * -0.3f;
  hand(Vec3(0.0f), false, 5);
  hand(Vec3(0.0f), true, 5);
  ASSERT_TRUE(wall->dragging());
  for (int i = 1; i <= 10; ++i) hand(left * (float(i) / 10.0f), true, 3);
  hand(left, true, 30);
  hand(left, false, 5);
  ASSERT_FALSE(wall->dragging());
  ASSERT_GT(length(wall->position() - home), 0.1f) << "the wall was dragged";

  const std::optional<Transform3D> moved = s.room->ad_tv_pose();
  ASSERT_TRUE(moved);
  // The screen slides in its own plane under the wall's TV opening, which
  // stays 1.8 cm proud of it.
  const Vec3 opening = wall->transform().xform(Vec3(0.0f, -0.154f, 0.0f));
  const Vec3 in_screen = tv->affine_inverse().xform(opening);
  EXPECT_NEAR(in_screen.z, 0.018f, 1e-3f);
  EXPECT_TRUE(is_equal_approx(moved->origin, tv->xform(Vec3(in_screen.x, in_screen.y, 0.0f)), 1e-4f))
      << moved->origin.x << " " << moved->origin.y << " " << moved->origin.z;
  EXPECT_TRUE(moved->basis.is_equal_approx(tv->basis, 1e-5f)) << "the screen does not turn";
  EXPECT_FALSE(is_equal_approx(moved->origin, tv->origin, 0.05f));
  EXPECT_FALSE(fs::exists(WallPoseFile(s.t.user_dir()).path()));
}
