// The "showcase.wall" op through the test hub: its answers, where the wall
// goes in the locked grey room, its bloom and fold, and its cards.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "engine/math/basis.h"
#include "shell/core/foley.h"
#include "shell/showcase/wall_place.h"
#include "shell/showcase/wall_pose_file.h"
#include "engine/core/log.h"
#include "shell/panels/ar_panel.h"
#include "tests/shell/showcase/wall_advert_room.h"
#include "tests/shell/showcase/wall_shell.h"

using namespace orv;
using namespace orv::shell;
using orv::test::WallShell;

namespace {

// Drives the apps wall from end to end: a test builds a shell with its own hub, sends ops through
// it, steps frames and then looks at the wall the scene holds. Placement tests set up the head,
// saved poses and windows before the open op, since that op picks the spot. Motion tests step set
// lengths of time to land before or after the end of a bloom, pull or fold. A Ref to a wall reads
// as null once the wall is freed, which is how a finished fold is seen. The two helpers build the
// gaze and window records that go into the ops.
Record gaze_along(Vec3 from, Vec3 dir) {
  return Record{{"ray", {{"o", {from.x, from.y, from.z}}, {"d", {dir.x, dir.y, dir.z}}}}, {"hit", nullptr}};
}

// The position goes in twice, as the thing's own pose and as the point it is placed at, so both
// name the same spot.
Record web_window(const char* id, const char* url, Vec3 at, Vec2 size = {1.0f, 0.6f}) {
  Record thing{{"id", id},
               {"kind", "panel"},
               {"content", {{"type", "web"}, {"url", url}}},
               {"size", {size.x, size.y}},
               {"pose", {{"p", {at.x, at.y, at.z}}}}};
  return Record{{"op", "put"}, {"thing", thing}, {"place", {{"at", "point"}, {"p", {at.x, at.y, at.z}}}}};
}

}  // namespace

TEST(WallOp, AnswersCloseRefusalsAndOpenAndARefusedOpLeavesTheOpenWallAlone) {
  WallShell s;
  // Closing with no wall open still succeeds, so a caller need not know whether one is up.
  EXPECT_EQ(s.wall_op(Record{{"action", "close"}}), (Record{{"ok", true}, {"msg", "Orvane apps closed."}}));
  EXPECT_EQ(s.wall(), nullptr);
  const Record opened = s.open(11);
  EXPECT_EQ(opened, (Record{{"ok", true}, {"msg", "Orvane apps open."}}));
  WallMosaic* wall = s.wall();
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(wall->parent(), s.room) << "a locked room holds the wall";
  EXPECT_EQ(wall->room_id(), s.room->room_id());
  // Does not keep the wall alive: it turns null when the wall frees itself, which is checked
  // further down.
  Ref<WallMosaic> first(wall);

  // One bad tile among good ones is enough to refuse the whole op; here the middle title is a
  // number.
  Record untitled = WallShell::tiles(3);
  untitled[1] = Record{{"title", 5}};
  Record bare = WallShell::tiles(2);
  bare[0] = "Mail";
  struct Case {
    const char* name;
    Record op;
  };
  // The size limit is tested from both sides: 49 tiles are refused here and 48 are accepted by the
  // second open below.
  const Case refused[] = {
      {"empty tiles", Record{{"tiles", Record::array()}}},
      {"tiles not a list", Record{{"tiles", Record{{"title", "x"}}}}},
      {"no tiles", Record{{"action", "open"}}},
      {"a tile without a text title", Record{{"tiles", untitled}}},
      {"a tile that is no record", Record{{"tiles", bare}}},
      {"forty-nine tiles", Record{{"tiles", WallShell::tiles(49)}}},
      {"an unknown action", Record{{"action", "spin"}, {"tiles", WallShell::tiles(3)}}},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(s.wall_op(c.op), (Record{{"ok", false}, {"msg", "Orvane apps pack is unavailable."}})) << c.name;
    // Being the same wall is not enough, as a wall that has begun to fold still exists for a
    // while; hence the check on closing() too.
    EXPECT_EQ(s.wall(), first.get()) << c.name;
    EXPECT_FALSE(first->closing()) << c.name;
  }

  // A second open replaces the first, which folds away and frees itself.
  EXPECT_EQ(s.open(48)["msg"], "Orvane apps open.");
  ASSERT_TRUE(first);
  // For the length of the fold both walls exist: the scene already answers with the new one while
  // the old one is still there, closing.
  EXPECT_TRUE(first->closing());
  EXPECT_NE(s.wall(), first.get());
  Ref<WallMosaic> second(s.wall());
  // Long enough for a fold to end; the fold test further down finds a wall still there after 0.28
  // s.
  s.seconds(0.35);
  EXPECT_FALSE(first);
  EXPECT_EQ(s.wall_op(Record{{"action", "close"}})["msg"], "Orvane apps closed.");
  EXPECT_EQ(s.wall(), nullptr);
  s.seconds(0.35);
  EXPECT_FALSE(second);
}

TEST(WallOp, WithoutACameraOrTheHubsGrantTheOpIsRefused) {
  {
    // The grant is there but no camera, so the refusal comes from the missing head pose.
    WallShell s(Record::array({"showcase.wall"}), false);
    EXPECT_EQ(s.open(3), (Record{{"ok", false}, {"msg", "Wearer head pose unavailable."}}));
    EXPECT_EQ(s.wall(), nullptr);
  }
  {
    // The reverse: a camera but no grant, which gives a different message.
    WallShell s(Record::array());
    EXPECT_EQ(s.open(3), (Record{{"ok", false}, {"msg", "Orvane wall demo is unavailable."}}));
    EXPECT_EQ(s.wall(), nullptr);
  }
}

TEST(WallPlacement, TheGazeMountsTheWallOnTheRealWallElseItFloatsClearOfWalls) {
  struct Case {
    const char* name;
    Vec3 head;
    // A gaze decides whether a wall is taken, but a floating wall still goes along the head's
    // view: with the gaze 70 degrees to the right its x stays 0.
    std::optional<Vec3> gaze;  // direction; none for the head's own view
    // Floating means 1.85 m ahead and 0.14 m below the eyes, but no lower than 0.92 m: eyes at 1.6
    // give 1.46, while eyes at 1.0 would give 0.86 and get 0.92. Along a slanted gaze the wall
    // lands where the ray meets the surface: from z = 1.3 to -2 is 3.3 m, at 0.8 per metre 4.125 m
    // of ray, so x = -1.5 + 0.6 * 4.125 = 0.975.
    Vec3 origin;
  };
  // The back wall's inner face stands at z = -2; the right wall's at x = 2.
  const Case cases[] = {
      {"a wall 2 m ahead takes the wall, 3 cm proud", {0, 1.6f, 0}, std::nullopt, {0, 1.46f, -1.97f}},
      {"a gaze 70 degrees off floats", {0, 1.6f, 0}, Vec3(0.94f, 0, -0.342f), {0, 1.46f, -1.85f}},
      {"eyes at 1.0 m float at 0.92 m", {0, 1.0f, 0}, Vec3(0.94f, 0, -0.342f), {0, 0.92f, -1.85f}},
      // The floating spot lies behind the wall: the wall stands where the line
      // of sight meets it, 3 cm in front.
      {"a wall 0.9 m ahead: floating, pulled 3 cm in front", {0, 1.6f, -1.1f}, std::nullopt,
       {0, 1.6f - 0.14f * 0.9f / 1.85f, -1.97f}},
      // From a back corner, looking across the room at the far wall.
      {"the far wall 4.1 m along the gaze takes the wall", {-1.5f, 1.6f, 1.3f}, Vec3(0.6f, 0, -0.8f),
       {0.975f, 1.46f, -1.97f}},
      {"the only wall 4.6 m along the gaze is too far: floats", {-1.7f, 1.6f, 1.7f}, Vec3(0.6f, 0, -0.8f),
       {-1.7f, 1.46f, 1.7f - 1.85f}},
  };
  for (const Case& c : cases) {
    WallShell s;
    // Must come before the open op, which reads the head to choose the spot.
    s.camera->set_position(c.head);
    Record extra = Record::object();
    // Without a gaze the key is left out altogether, and the head's own view is used.
    if (c.gaze) extra["gaze"] = gaze_along(c.head, *c.gaze);
    ASSERT_EQ(s.open(3, -1, extra)["ok"], true) << c.name;
    const Transform3D pose = s.wall()->transform();
    EXPECT_TRUE(is_equal_approx(pose.origin, c.origin, 2e-3f)) << c.name << ": " << pose.origin.x << " "
                                                                << pose.origin.y << " " << pose.origin.z;
    // Holds for the slanted gazes as well: the wall lies flat against the back wall instead of
    // turning to face along the ray.
    EXPECT_TRUE(is_equal_approx(pose.basis[2], Vec3(0, 0, 1), 1e-3f)) << c.name << ": faces the wearer";
    EXPECT_TRUE(is_equal_approx(pose.basis[1], Vec3(0, 1, 0), 1e-4f)) << c.name << ": upright";
  }
}

TEST(WallPlacement, SavedPosesWinByTheirMarkAndOnlyWhileInSight) {
  const Transform3D in_sight(Basis(), Vec3(0.4f, 1.3f, -1.2f));
  const Transform3D hidden(Basis(), Vec3(0.0f, 1.3f, -3.0f));  // behind the back wall
  struct Case {
    const char* name;
    Transform3D saved;
    bool manual;
    bool tv;
    Vec3 origin;
  };
  // The TV window stands at (1, 1.2, -1.5) facing the wearer.
  const Vec3 tv_origin(1.0f, 1.2f + 0.154f, -1.5f);
  const Case cases[] = {
      {"a manual pose in sight beats the TV", in_sight, true, true, in_sight.origin},
      {"a pose the wearer did not set loses to the TV", in_sight, false, true, {}},
      {"a pose the wearer did not set beats the gaze mount", in_sight, false, false, in_sight.origin},
      {"a pose behind a wall is ignored", hidden, true, false, {0, 1.46f, -1.97f}},
  };
  for (const Case& c : cases) {
    WallShell s;
    // save marks the pose as set by the wearer, so the other kind has to be made by changing the
    // mark in the file afterwards.
    ASSERT_EQ(WallPoseFile(s.f.user_dir()).save(s.room->room_id(), c.saved, 1.0), Error::Ok);
    if (!c.manual) {
      Settings file;
      ASSERT_EQ(file.load(WallPoseFile(s.f.user_dir()).path()), Error::Ok);
      // The key must go through room_key, as save does, or the mark would not belong to this
      // room's pose.
      ASSERT_EQ(file.set("meta", WallPoseFile::room_key(s.room->room_id()) + "_manual", false), Error::Ok);
      ASSERT_EQ(file.save(WallPoseFile(s.f.user_dir()).path()), Error::Ok);
    }
    if (c.tv) {
      const Record r = s.f.run_ops(Record::array({web_window("tv", "https://www.youtube.com/watch?v=1",
                                                             Vec3(1.0f, 1.2f, -1.5f))}));
      ASSERT_EQ(r[0]["ok"], true) << r[0];
    }
    ASSERT_EQ(s.open(3)["ok"], true) << c.name;
    const Vec3 got = s.wall()->transform().origin;
    // The expected spot is worked out from where the window really stands, so this case's own
    // origin in the table is left blank.
    if (c.tv && !c.manual) {
      // Framing the window: its TV opening 1.8 cm in front of the window's centre.
      const Transform3D window = s.scene->node_for("tv")->transform();
      // Dropping y from the window's facing keeps the 1.8 cm step level even if the window is
      // tilted. The wall's origin lies 0.154 m above the centre of its TV opening, hence the lift.
      const Vec3 expect = window.origin + normalized(Vec3(window.basis[2].x, 0, window.basis[2].z)) * 0.018f +
                          Vec3(0, 0.154f, 0);
      EXPECT_TRUE(is_equal_approx(got, expect, 2e-3f)) << c.name << ": " << got.x << " " << got.y << " " << got.z;
      (void)tv_origin;
    } else {
      EXPECT_TRUE(is_equal_approx(got, c.origin, 2e-3f)) << c.name << ": " << got.x << " " << got.y << " " << got.z;
    }
  }
}

TEST(WallLineOfSight, OnlyUprightRoomSurfacesHideAndTargetsStayThreeCentimetresProud) {
  WallShell s;
  SceneTree& tree = s.tree();
  // The cases are in room coordinates but the line of sight functions work in world space, so
  // points are converted on the way in and the result is converted back.
  const Transform3D to_world = s.room->global_transform();
  const Vec3 head = to_world.xform(Vec3(0, 1.6f, 0));
  struct Case {
    const char* name;
    Vec3 target;
    Vec3 result;
  };
  const Case cases[] = {
      {"behind the back wall", {0, 1.6f, -3.0f}, {0, 1.6f, -1.97f}},
      {"1 cm in front of it", {0, 1.6f, -1.99f}, {0, 1.6f, -1.97f}},
      {"well in front stays", {0, 1.6f, -1.5f}, {0, 1.6f, -1.5f}},
  };
  for (const Case& c : cases) {
    // A target at z = -3 lies past the wall's face at -2 and one at -1.99 is closer than 3 cm, so
    // both end at -1.97. At -1.5 there is room to spare and the target comes back unchanged.
    const Vec3 got = to_world.affine_inverse().xform(WallMosaic::clear_wall_position(tree, head, to_world.xform(c.target)));
    EXPECT_TRUE(is_equal_approx(got, c.result, 2e-3f)) << c.name << ": " << got.z;
  }
  EXPECT_TRUE(WallMosaic::wall_hit(tree, head, to_world.xform(Vec3(0, 1.6f, -3.0f))).has_value());
  // The floor is no wall: a line down through it hides nothing.
  EXPECT_FALSE(WallMosaic::wall_hit(tree, head, to_world.xform(Vec3(0.2f, -1.0f, -0.3f))).has_value());
  // A line of no length hits nothing, even though it has no direction.
  EXPECT_FALSE(WallMosaic::wall_hit(tree, head, head).has_value());
}

TEST(WallCards, TilesSitInTheirSlotsWithTheHeroCaptionedMail) {
  WallShell s;
  ASSERT_EQ(s.open(11, 2)["ok"], true);
  ASSERT_TRUE(s.settled());
  WallMosaic* wall = s.wall();
  EXPECT_FALSE(wall->phone());
  ASSERT_EQ(wall->tile_count(), 11u);
  const WallCard* hero = wall->tile(2);
  // The hero trades places: tile 2 stands in slot 5 and tile 5 takes slot 2. Tile numbers
  // therefore do not give slots, and code that needs a place should use the tile's pose.
  EXPECT_TRUE(is_equal_approx(hero->pose().origin, wall::slot_pose(wall::slot_position(5)).origin, 1e-4f));
  // The caption replaces the title sent in the op, which was "App 2".
  EXPECT_EQ(hero->label()->text(), "Mail");
  EXPECT_TRUE(is_equal_approx(wall->tile(5)->pose().origin, wall::slot_pose(wall::slot_position(2)).origin, 1e-4f));
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_TRUE(wall->tile(i)->active()) << i;
    EXPECT_FLOAT_EQ(wall->tile(i)->opacity(), 1.0f) << i;
    // The id carries the tile's number in the op's list, not its slot, so it stays right for the
    // two tiles that trade places.
    EXPECT_EQ(wall->tile(i)->area()->get_meta("thing_id"), "shell:orvane-wall/tile/" + std::to_string(i));
  }
  ASSERT_NE(wall->card("drag"), nullptr);
  ASSERT_NE(wall->card("close"), nullptr);
  EXPECT_NEAR(wall->card("drag")->pose().origin.y, wall::BAR_Y, 1e-5f);
  // The wearer stands 1.97 m from the wall: the controls come 0.17 m toward them.
  EXPECT_NEAR(wall->card("close")->pose().origin.z, 0.17f, 2e-3f);
}

TEST(WallCards, HoverNeedsATargetHeldForItsDebounceAndLosingItBrieflyKeepsIt) {
  WallShell s;
  ASSERT_EQ(s.open(3)["ok"], true);
  ASSERT_TRUE(s.settled());
  WallCard& card = *s.wall()->tile(0);
  // Flicker: 0.05 s on, 0.05 s off, never 0.065 s in a row.
  for (int i = 0; i < 6; ++i) {
    (void)card.update_hover(true, 0.05);
    (void)card.update_hover(false, 0.05);
  }
  // The six short spells add up to 0.3 s on target, well over the debounce, so this fails if time
  // on target is summed across gaps.
  EXPECT_FALSE(card.focused());
  EXPECT_EQ(card.hover(), 0.0f);
  (void)card.update_hover(true, 0.07);
  EXPECT_TRUE(card.focused());
  // Time beyond the debounce counts at once: 0.07 - 0.065 leaves 0.005 s of a 0.125 s rise, so
  // hover is 0.04.
  EXPECT_NEAR(card.hover(), 0.005 / 0.125, 1e-5);
  (void)card.update_hover(true, 0.2);
  // Another 0.2 s is more than the rise needs, and the value stops at 1.
  EXPECT_EQ(card.hover(), 1.0f);
  EXPECT_NEAR(card.area()->position().z, wall::HOVER_LIFT, 1e-6f) << "lifted toward the wearer";
  // Lost for 0.09 s: still hovered.
  (void)card.update_hover(false, 0.09);
  EXPECT_TRUE(card.focused());
  EXPECT_EQ(card.hover(), 1.0f);
  (void)card.update_hover(true, 0.016);
  (void)card.update_hover(false, 0.1);
  // With 0.09 s kept and 0.1 s lost, the allowed gap ends between the two.
  EXPECT_FALSE(card.focused());
}

TEST(WallMotions, TwelveTilesBloomIn0754SecondsAndAFoldDuringAPullMakesNoPills) {
  WallShell s;
  ASSERT_EQ(s.open(12)["ok"], true);
  WallMosaic* wall = s.wall();
  EXPECT_EQ(wall->stage(), WallMosaic::Stage::Blooming);
  const WallCard* late = wall->tile(6);
  // A tile waits at its launch pose with pointing off until the bloom brings it to its slot.
  EXPECT_TRUE(late->pose().is_equal_approx(late->launch_pose, 1e-5f)) << "tiles start at their launch pose";
  EXPECT_FALSE(late->active());
  // About 42 frames, just short of the 0.754 s that twelve tiles take. The next 0.07 s rounds up
  // to five frames and goes past it, to about 0.78 s.
  s.seconds(0.70);
  EXPECT_EQ(wall->stage(), WallMosaic::Stage::Blooming);
  EXPECT_FALSE(wall->interactive());
  s.seconds(0.07);
  EXPECT_EQ(wall->stage(), WallMosaic::Stage::Idle);
  EXPECT_TRUE(late->pose().is_equal_approx(late->slot_pose, 1e-5f));

  Ref<WallMosaic> mine(wall);
  // activate takes the last part of a card's id and stands in for a press on it, so no mouse is
  // needed here.
  wall->activate("tile/3");
  EXPECT_EQ(wall->stage(), WallMosaic::Stage::Pulling);
  EXPECT_EQ(wall->pulled(), wall->tile(3));
  s.seconds(0.2);
  // Dismissing in the middle of a pull must cancel it. If the pull ran on to its end it would make
  // the back and move pills on a wall that is folding away.
  wall->dismiss();
  EXPECT_FALSE(wall->interactive());
  // Past the pull's own end, before the fold's: the pull never finished.
  s.seconds(0.28);
  ASSERT_TRUE(mine);
  EXPECT_EQ(wall->card("back"), nullptr) << "no pills";
  EXPECT_EQ(wall->card("move"), nullptr);
  EXPECT_FALSE(wall->tile(3)->active());
  // Together with the 0.28 s before, about 0.37 s since the dismissal, by which time the fold has
  // ended and freed the wall.
  s.seconds(0.07);
  EXPECT_FALSE(mine) << "the fold frees the wall";
}

TEST(WallMotions, APullShowsTheTileBeforeTheEyesWithItsPillsAndBackSendsItHome) {
  WallShell s;
  ASSERT_EQ(s.open(11, 2)["ok"], true);
  ASSERT_TRUE(s.settled());
  WallMosaic* wall = s.wall();
  WallCard* hero = wall->tile(2);
  wall->activate("tile/2");
  s.seconds(0.5);
  EXPECT_EQ(wall->stage(), WallMosaic::Stage::Inspecting);
  // 0.82 m ahead of the eyes, 1.45 times its size, raised over the others.
  EXPECT_TRUE(is_equal_approx(hero->node()->global_position(), s.camera->global_position() + Vec3(0, 0, -0.82f), 2e-3f));
  EXPECT_NEAR(hero->pose().basis.get_scale_abs().x, wall::INSPECT_SCALE, 1e-4f);
  EXPECT_EQ(hero->inspection(), 1.0f);
  EXPECT_EQ(hero->label()->text(), "Open 3D Sites") << "a sites tile without a picture";
  ASSERT_NE(wall->card("back"), nullptr);
  ASSERT_NE(wall->card("move"), nullptr);
  EXPECT_TRUE(wall->card("back")->active());
  EXPECT_FALSE(wall->tile(0)->active()) << "only the pulled tile takes pointing";
  // The other tiles stay visible but faded, so opacity alone does not tell whether a tile can be
  // pointed at.
  EXPECT_NEAR(wall->tile(0)->opacity(), wall::RECEDE_ALPHA, 1e-5f);
  // Close is ignored while a tile is pulled.
  int dismissals = 0;
  // Counts the requests: the same activate("close") must give none while a tile is inspected and
  // one after it has gone home.
  wall->dismiss_requested.connect(wall, [&] { ++dismissals; });
  wall->activate("close");
  EXPECT_EQ(dismissals, 0);

  wall->activate("back");
  // Cleared as soon as the return starts, while the tile is still on its way and the stage is not
  // yet Idle.
  EXPECT_EQ(wall->pulled(), nullptr);
  s.seconds(0.42);
  EXPECT_EQ(wall->stage(), WallMosaic::Stage::Idle);
  EXPECT_EQ(wall->card("back"), nullptr) << "the pills go with the return";
  // The full trip leaves no trace: the hero is back in its own slot with its first caption.
  EXPECT_TRUE(is_equal_approx(hero->pose().origin, hero->slot_pose.origin, 1e-4f));
  EXPECT_EQ(hero->label()->text(), "Mail");
  wall->activate("close");
  EXPECT_EQ(dismissals, 1);
}

TEST(WallMotions, TheHeroTileAsksForTheSitesWhichThisHubDidNotGrant) {
  WallShell s;
  ASSERT_EQ(s.open(11, 2)["ok"], true);
  ASSERT_TRUE(s.settled());
  WallMosaic* wall = s.wall();
  wall->activate("tile/2");
  s.seconds(0.5);
  ASSERT_EQ(wall->pulled(), wall->tile(2));
  // The same id does two things: on a tile in its slot it starts a pull, and on the pulled hero it
  // asks for the sites. The shell was granted just the wall, so that request ends in a toast.
  wall->activate("tile/2");
  ASSERT_NE(s.scene->current_toast(), nullptr);
  EXPECT_EQ(s.scene->current_toast()->text(), "Sites showcase is unavailable.");
  EXPECT_EQ(wall->pulled(), wall->tile(2)) << "the wall stays open with its tile pulled";
  EXPECT_EQ(s.wall(), wall);
}

TEST(WallPlacement, OutsideALockedRoomTheWallFloatsInTheWorldAndNeverSavesItsPose) {
  WallShell s;
  ASSERT_EQ(s.open(3)["ok"], true);
  Ref<WallMosaic> locked_wall(s.wall());
  ASSERT_EQ(s.room->set_mapping_enabled(false), Error::Ok);
  ASSERT_NE(s.room->state(), RoomState::Locked);
  // Takes effect at once, with no frame stepped in between; the old wall is still there, folding.
  EXPECT_EQ(s.wall(), nullptr) << "a change of the room's state closes the wall";
  EXPECT_TRUE(locked_wall && locked_wall->closing());

  ASSERT_EQ(s.open(3)["ok"], true);
  WallMosaic* wall = s.wall();
  // With no locked room to hold it, the wall hangs under the session windows and belongs to no
  // room.
  EXPECT_EQ(wall->parent(), s.scene->session_windows());
  EXPECT_EQ(wall->room_id(), "");
  // The floating spot for eyes at 1.6 m: 0.14 m below them and 1.85 m ahead.
  EXPECT_TRUE(is_equal_approx(wall->global_position(), Vec3(0, 1.46f, -1.85f), 1e-3f));
  ASSERT_TRUE(s.settled());
  WallCard* bar = wall->card("drag");
  const Vec3 home = wall->position();
  s.mouse_to(s.screen_of(*bar));
  s.press();
  // The bar's pixel is taken before the move, so the pointer travels 150 pixels to the left with
  // the button held; the wall then gets 20 frames to follow.
  s.mouse_to(s.screen_of(*bar) + Vec2(-150.0f, 0.0f));
  s.frames(20);
  s.release();
  // Needed for the next check to mean anything: without a real move, a missing pose file would
  // prove nothing.
  EXPECT_GT(length(wall->position() - home), 0.05f) << "the wall was dragged";
  EXPECT_FALSE(fs::exists(WallPoseFile(s.f.user_dir()).path()));
}

TEST(WallCards, PointingAtTheSitesTileLiftsItAndAsksTheCueBankForItsHoverCue) {
  WallShell s;
  ASSERT_EQ(s.open(11, 2)["ok"], true);
  ASSERT_TRUE(s.settled());
  WallMosaic* wall = s.wall();
  // The test compares differences, since the count may not start from zero.
  const int before = s.scene->foley()->hovers();
  s.mouse_to(s.screen_of(*wall->tile(0)));
  // With the two frames of the mouse move this is over 0.3 s, more than the 0.065 s debounce and
  // 0.125 s rise, so hover is full.
  s.frames(20);
  EXPECT_TRUE(wall->tile(0)->focused());
  EXPECT_EQ(wall->tile(0)->hover(), 1.0f);
  EXPECT_EQ(s.scene->foley()->hovers(), before) << "an ordinary tile makes no hover cue";
  s.mouse_to(s.screen_of(*wall->tile(2)));
  s.frames(20);
  EXPECT_EQ(wall->tile(2)->hover(), 1.0f);
  EXPECT_FALSE(wall->tile(0)->focused());
  // Exactly one more: resting on the tile for many frames must not repeat the cue.
  EXPECT_EQ(s.scene->foley()->hovers(), before + 1);
}

TEST(WallOp, TheWallClosesWhenTheHubLinkDrops) {
  WallShell s;
  ASSERT_EQ(s.open(3)["ok"], true);
  Ref<WallMosaic> wall(s.wall());
  s.f.hub().close_all(1001, "going away");
  // The shell learns of the drop over a real connection, so the test waits for the result instead
  // of stepping a set number of frames.
  EXPECT_TRUE(s.f.spin_until([&] { return s.wall() == nullptr; }));
  ASSERT_TRUE(wall);
  EXPECT_TRUE(wall->closing());
}

// In the advert the recorded room's TV holds the wall whatever else shows:
// around the scanned screen (its TV opening 1.8 cm proud of the glass), or,
// while the advert's video window is up, framing that window wherever the
// wearer has moved it. Each opening says which anchor it took.
TEST(WallPlacement, InTheAdvertTheWallSurroundsTheScannedTvOrFramesItsVideoWindow) {
  orv::test::WallAdvertRoom s;
  ASSERT_TRUE(s.room->locked());
  const std::optional<Transform3D> screen = s.room->ad_tv_pose();
  ASSERT_TRUE(screen);
  // A page of a streaming site in front of the wearer frames no wall here.
  ASSERT_TRUE(s.scene->open_session_window("Clips", "https://www.youtube.com/watch?v=1"));
  {
    log::Capture log(true);
    ASSERT_EQ(s.open()["ok"], true);
    // The two counts together mean one line was written and it named the scan, so no second anchor
    // was logged beside it.
    EXPECT_EQ(log.matching("ORVANE_AD_WALL anchor=").size(), 1u);
    EXPECT_EQ(log.matching("ORVANE_AD_WALL anchor=scan").size(), 1u);
  }
  ASSERT_NE(s.wall(), nullptr);
  EXPECT_EQ(s.wall()->parent(), s.room);
  // Multiplying on the right puts the offset in the screen's own axes: 0.154 m up along it and 1.8
  // cm out from the glass, whichever way the TV is turned.
  const Transform3D around = *screen * Transform3D(Basis(), Vec3(0.0f, 0.154f, 0.018f));
  EXPECT_TRUE(s.wall()->transform().is_equal_approx(around, 1e-4f))
      << s.wall()->transform().origin.x << " " << s.wall()->transform().origin.y << " "
      << s.wall()->transform().origin.z;

  // The advert's video window, moved 0.5 m to the left of the TV and turned
  // 20 degrees toward the wearer.
  ASSERT_TRUE(s.scene->open_session_window("Advert", "https://www.youtube.com/watch?v=2", true));
  // Session windows are numbered in the order they open, and this is the second.
  ARPanel* video = s.scene->session_panel("shell:session/2");
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(video->video_window());
  // 0.35 rad is about 20 degrees, turned about the vertical axis. The shift runs along the
  // screen's own sideways axis, and orthonormalizing keeps any scale in the basis out of the half
  // metre.
  const Transform3D moved(Basis::from_axis_angle(Vec3(0, 1, 0), 0.35f) * screen->basis.orthonormalized(),
                          screen->origin + screen->basis.orthonormalized()[0] * -0.5f);
  video->set_transform(moved);
  s.frames(1);
  {
    log::Capture log(true);
    // Opening again replaces the first wall, so s.wall() below is the new one.
    ASSERT_EQ(s.open()["ok"], true);
    EXPECT_EQ(log.matching("ORVANE_AD_WALL anchor=").size(), 1u);
    EXPECT_EQ(log.matching("ORVANE_AD_WALL anchor=video").size(), 1u);
  }
  const Transform3D to_room = s.room->global_transform().affine_inverse();
  // The wall's transform is relative to the room, so the window is brought into room space before
  // the two are compared.
  const Transform3D window = to_room * video->global_transform();
  Vec3 facing = window.basis[2];
  facing.y = 0.0f;
  facing = normalized(facing);
  const Transform3D framed = s.wall()->transform();
  // Unlike the scanned TV, a window lends just its level facing: the lift goes straight up in the
  // room and not along the window's own axis.
  EXPECT_TRUE(is_equal_approx(framed.origin, window.origin + facing * 0.018f + Vec3(0.0f, 0.154f, 0.0f), 1e-4f))
      << framed.origin.x << " " << framed.origin.y << " " << framed.origin.z;
  EXPECT_TRUE(is_equal_approx(framed.basis[2], facing, 1e-4f));
  EXPECT_TRUE(is_equal_approx(framed.basis[1], Vec3(0, 1, 0), 1e-4f)) << "upright";
}

// Two pages of streaming sites, one a thing's window and one the shell's
// own: the larger frames the wall, and of two of one area the thing's.
TEST(WallPlacement, OfTwoStreamingPagesTheLargerFramesTheWallAndOnEqualAreasTheThingsWindow) {
  // At 0.45 m high, the session window covers 0.324 square metres; the thing's window covers
  // 0.324, 0.315 or 0.333. The steps are small so that area and not some rough sense of size must
  // decide.
  struct Case {
    const char* name;
    float thing_width;  // the session window is 0.72 m wide, 0.45 m high
    bool thing_frames;
  };
  const Case cases[] = {
      {"equal areas", 0.72f, true},
      {"the thing's window a little smaller", 0.7f, false},
      {"the thing's window a little larger", 0.74f, true},
  };
  for (const Case& c : cases) {
    WallShell s;
    const Record r = s.f.run_ops(Record::array({web_window("tv", "https://www.youtube.com/watch?v=1",
                                                           Vec3(1.0f, 1.2f, -1.5f), Vec2(c.thing_width, 0.45f))}));
    ASSERT_EQ(r[0]["ok"], true) << r[0];
    ASSERT_TRUE(s.scene->open_session_window("Clips", "https://m.youtube.com/watch?v=2"));
    const ARPanel* session = s.scene->session_panel("shell:session/1");
    ASSERT_NE(session, nullptr);
    // The areas in the table rest on this size, so a changed default stops the test here instead
    // of failing on the wall's place.
    ASSERT_NEAR(session->size_m().x, 0.72f, 1e-6f) << c.name;
    ASSERT_NEAR(session->size_m().y, 0.45f, 1e-6f) << c.name;
    ASSERT_EQ(s.open(3)["ok"], true) << c.name;
    const Node3D* framed = c.thing_frames ? s.scene->node_for("tv") : session;
    const Transform3D to_room = s.room->global_transform().affine_inverse();
    const Transform3D window = to_room * framed->global_transform();
    const Vec3 facing = normalized(Vec3(window.basis[2].x, 0.0f, window.basis[2].z));
    // The two windows stand in different spots, so the wall's origin alone tells which of them it
    // framed.
    const Vec3 got = s.wall()->transform().origin;
    EXPECT_TRUE(is_equal_approx(got, window.origin + facing * 0.018f + Vec3(0.0f, 0.154f, 0.0f), 2e-3f))
        << c.name << ": " << got.x << " " << got.y << " " << got.z;
  }
}
