// The wearer's table on the simulated headset before a room mesh exists:
// set by the hub's aim and height, kept in the table file across starts,
// found on tracked planes, and touched out with the fingertips.
#include <cstdio>

#include "engine/core/file_io.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/text_label.h"
#include "shell/core/link.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/voice/voice.h"
#include "shell/core/zmp.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/ui/home_sheet.h"
#include "tests/shell/room/headset_room.h"

using namespace orv;
using namespace orv::shell;
using orv::test::HeadsetRoom;

namespace {

// The room's code 2 m ahead; its origin is on the floor below the code,
// so world (x, y, z) is room (x - 0.3, y, z + 2). The floor plane, and a
// table plane 75 cm up whose middle is at room (0, 0.75, 1).
const char* kFloorPlane = R"({"id": "floor", "label": "floor", "extents": [5, 5],
    "pose": {"position": [0.3, 0, -1], "euler_deg": [0, 0, 0]}})";
// In room coordinates the desk runs from x -0.5 to 0.5 and from z 0.7 to 1.3. The extents are
// whole sizes, not halves, which the aim past the desk's far side in the candidate test relies on.
const char* kTablePlane = R"({"id": "desk", "label": "table", "extents": [1.0, 0.6],
    "pose": {"position": [0.3, 0.75, -1], "euler_deg": [0, 0, 0]}})";

// Builds the headset script with the room's code and the given planes. The play area is swapped in
// by text search, where 11 is the length of "LOCAL_FLOOR", so the base script must contain that
// word; with the default argument the swap changes nothing.
std::string room_script(const std::string& planes, const std::string& play_area = "LOCAL_FLOOR") {
  std::string s = HeadsetRoom::script(std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": [)" +
                                      planes + "]}");
  s.replace(s.find("LOCAL_FLOOR"), 11, play_area);
  return s;
}

class TableSetup : public HeadsetRoom {
 protected:
  // Starts the headset and waits up to 6 s for the room lock. Put any table file in place before
  // this call, because it is read at the lock. A failed ASSERT here leaves only this helper, and
  // the calling test goes on.
  void lock(const std::string& planes = std::string(kFloorPlane) + "," + kTablePlane) {
    start(room_script(planes));
    ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
    run(0.5);
  }
  // The right controller aiming from `from` at `to` (world), trigger as given.
  void aim(const Vec3& from, const Vec3& to, bool pinch = false) {
    // The aim pose carries the direction, while the pinch pose carries only the position with no
    // rotation. Both start at `from`, so one helper serves the aimed requests and the fingertip
    // touches. Two frames run after each change, so callers can ask the room straight away.
    sim->set_controller_pose(TrackerHand::Right, "aim", Transform3D::looking_at_from(from, to));
    sim->set_controller_pose(TrackerHand::Right, "pinch_pose", Transform3D::from_origin(from));
    sim->set_controller_trigger(TrackerHand::Right, pinch ? 1.0f : 0.0f);
    sim->set_controller_active(TrackerHand::Right, true);
    frame();
    frame();
  }
  // A pinch at a world point: open, pinched for a few frames, open again.
  void pinch_at(const Vec3& at) {
    // The open frames before and after make every call a separate pinch, so several calls in a row
    // count as several touches. The steep downward aim is incidental: the touched point is the
    // hand's position.
    aim(at, at + Vec3(0, -1, -0.2f));
    aim(at, at + Vec3(0, -1, -0.2f), true);
    aim(at, at + Vec3(0, -1, -0.2f));
  }
  // Finds the table the room has set, or null. A tracked plane labelled "table" is not enough to
  // make one: the refusal test expects null while the desk plane is live. The pointer leads into
  // the surfaces node's own list, so ask again after a change instead of keeping it.
  const SurfaceFace* table() const {
    for (const SurfaceFace& f : room->surfaces_node()->faces())
      if (f.kind == "table") return &f;
    return nullptr;
  }
  // Gives the text whether or not the label is visible, so a notice can still be read after it has
  // gone from view. Before any caption exists the result is empty.
  std::string caption() const { return room->table_caption() ? room->table_caption()->text() : ""; }
  Vec3 world(const Vec3& room_point) const { return room->room_to_world(room_point); }
};

}  // namespace

TEST_F(TableSetup, TheHubsAimAndHeightSetTheTableWhichTheFileKeepsForTheNextStart) {
  lock();
  // Looking down from 1.2 m at a point 75 cm above the floor.
  aim(Vec3(0.3f, 1.2f, -0.6f), Vec3(0.3f, 0.75f, -1.0f));
  // The aim picks the spot and the height fixes the level: the ray is cut at 0.75 m, which gives
  // room (0, 0.75, 1).
  const Record r = room->set_table_at_gaze(Vec2(0.35f, 0.2f), 0.75);
  ASSERT_TRUE(rec::get_bool(r, "ok")) << rec::dump(r);
  ASSERT_NE(table(), nullptr);
  EXPECT_TRUE(is_equal_approx(table()->center, room->world_to_room(Vec3(0.3f, 0.75f, -1.0f)), 1e-3f));
  // Compared without the 1 mm tolerance used for the centre, since the height comes from the
  // request and not from where the ray ends.
  EXPECT_FLOAT_EQ(table()->center.y, 0.75f) << "the height is exact";
  EXPECT_EQ(table()->extent, Vec2(0.35f, 0.2f));

  // Written through the atomic writer: only the three keys, no sibling left.
  const std::string path = room_file("orvane-room-1.table.cfg");
  Settings file;
  ASSERT_EQ(file.load(path), Error::Ok);
  // The room holds floats and the file holds doubles, so the expected values are widened from
  // floats. A plain 0.35 would differ from double(0.35f) in the late digits.
  EXPECT_EQ(file.get("table", "height"), Record(double(0.75f)));
  EXPECT_EQ(file.get("table", "half_extents"), Record::array({double(0.35f), double(0.2f)}));
  // The writer fills a sibling named ".new" first. The test of refusals below blocks exactly that
  // name to make a save fail.
  EXPECT_FALSE(fs::exists(path + ".new"));

  // Without a height the saved table's height is kept.
  aim(Vec3(0.3f, 1.2f, -0.6f), Vec3(0.4f, 0.75f, -1.1f));
  // Leaving the height out works only once a table is saved; the next test shows the same request
  // refused without one.
  ASSERT_TRUE(rec::get_bool(room->set_table_at_gaze(Vec2(0.5f, 0.5f)), "ok"));
  EXPECT_FLOAT_EQ(table()->center.y, 0.75f);
  // World (0.4, 0.75, -1.1) is room (0.1, 0.75, 0.9), far enough from the first centre to show
  // that the second request replaced it.
  const Vec3 second = room->world_to_room(Vec3(0.4f, 0.75f, -1.1f));
  EXPECT_TRUE(is_equal_approx(table()->center, second, 1e-3f));

  // The next start reads the table back at the lock.
  const std::string text = fs::read_file(path).value_or("");
  // The file's text is read before the reset and put back after it, so the new start has nothing
  // but the file to learn the table from.
  reset();
  put_room_file("orvane-room-1.table.cfg", text);
  lock();
  ASSERT_NE(table(), nullptr);
  EXPECT_TRUE(is_equal_approx(table()->center, second, 1e-3f));
  EXPECT_EQ(table()->extent, Vec2(0.5f, 0.5f));
}

TEST_F(TableSetup, TheHubsRequestIsRefusedWithTheReasonForTheWearer) {
  lock();
  // A box on the things layer between the aim and the tabletop.
  auto* box = room->content()->make_child<StaticBody>("Box");
  // Must match a layer that the room's aim check looks at, or the box would not count as being in
  // the way.
  box->set_collision_layer(2);
  box->add_shape(Shape::box(Vec3(0.1f)));
  const Vec3 from(0.3f, 1.2f, -0.6f), to(0.3f, 0.75f, -1.0f);
  struct Case {
    const char* name;
    Vec3 from, to;
    Vec2 half;
    // No value means the hub sent no height, which is not the same as a height of 0.0: the two
    // give different refusals.
    std::optional<double> height;
    bool box;
    const char* msg;
  };
  // Some size and height pairs are commands rather than tables: half sizes of (1, 1) with height 0
  // start the touch setup, and with height -1 cancel it. A zero height beside (0.3, 0.3) is
  // therefore an ordinary bad height. The 1.5 m case fails because the aim starts at 1.2 m and
  // goes down, so it never meets that level.
  const Case cases[] = {
      {"no saved table and no height", from, to, Vec2(0.3f), std::nullopt, false,
       "For first calibration, supply --height in metres above the floor"},
      {"a height of zero beside other sizes", from, to, Vec2(0.3f), 0.0, false,
       "Expected a positive finite tabletop height above the floor"},
      {"looking up", from, Vec3(0.3f, 1.5f, -1.0f), Vec2(0.3f), 0.75, false, "Look down at the table center"},
      {"a height above the eyes", from, to, Vec2(0.3f), 1.5, false, "Gaze does not reach the tabletop height"},
      {"a box in the way", from, to, Vec2(0.3f), 0.75, true, "The table aim is obstructed"},
      {"no valid size", from, to, Vec2(0.0f, 0.3f), 0.75, false, "Expected finite table dimensions greater than zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // World (0.3, 0.975, -0.8) is the midpoint between `from` and `to`, so the box sits on the
    // ray. In the other cases it is parked far off. The position is given in room coordinates
    // because the box hangs under the room's content. The aim() that follows runs two frames after
    // the move.
    box->set_position(c.box ? room->world_to_room(Vec3(0.3f, 0.975f, -0.8f)) : Vec3(50, 50, 50));
    aim(c.from, c.to);
    const Record r = room->set_table_at_gaze(c.half, c.height);
    // Whole records are compared, so an extra key in a refusal would fail too.
    EXPECT_EQ(r, (Record{{"ok", false}, {"msg", c.msg}}));
    EXPECT_EQ(table(), nullptr);
  }
  EXPECT_FALSE(fs::exists(room_file("orvane-room-1.table.cfg")));
  // Cancelling when no setup runs answers ok and changes nothing.
  EXPECT_EQ(room->set_table_at_gaze(Vec2(1.0f), -1.0), (Record{{"ok", true}}));
  // A deadline of 0 means no touch setup is running; the later tests read it the same way.
  EXPECT_EQ(room->table_deadline(), 0);
  // Without an aim at all.
  sim->set_controller_active(TrackerHand::Right, false);
  frame();
  EXPECT_EQ(rec::get_string(room->set_table_at_gaze(Vec2(0.3f), 0.75), "msg"), "No live aim; look at the table center");
}

TEST_F(TableSetup, TableFilesLoadWithAWholeHeightAndBadOnesClearTheTableWithAWarning) {
  struct Case {
    const char* name;
    const char* text;
    bool table;
    bool warned;
  };
  // The file's centre holds room x and z, and the height supplies y, so [0.1, 1.0] with height 1
  // becomes (0.1, 1.0, 1.0). The 1e39 values are valid doubles but lie above the largest float,
  // about 3.4e38, so they must be caught before they are narrowed. The whole-number height reads
  // as an integer and still has to be accepted.
  const Case cases[] = {
      {"a whole-number height", "[table]\ncenter = [0.1, 1.0]\nhalf_extents = [0.3, 0.2]\nheight = 1\n", true, false},
      {"a half size of zero", "[table]\ncenter = [0.1, 1.0]\nhalf_extents = [0.0, 0.2]\nheight = 0.75\n", false, true},
      {"a centre that is no vector", "[table]\ncenter = 3\nhalf_extents = [0.3, 0.2]\nheight = 0.75\n", false, true},
      {"a centre beyond the float range", "[table]\ncenter = [-1e39, 1.0]\nhalf_extents = [0.3, 0.2]\nheight = 0.75\n",
       false, true},
      {"a half size beyond the float range", "[table]\ncenter = [0.1, 1.0]\nhalf_extents = [1e39, 0.2]\nheight = 0.75\n",
       false, true},
      {"a height beyond the float range", "[table]\ncenter = [0.1, 1.0]\nhalf_extents = [0.3, 0.2]\nheight = 1e39\n",
       false, true},
      {"text that does not read", "[table\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    put_room_file("orvane-room-1.table.cfg", c.text);
    lock();
    EXPECT_EQ(table() != nullptr, c.table);
    if (c.table) { EXPECT_TRUE(is_equal_approx(table()->center, Vec3(0.1f, 1.0f, 1.0f))); }
    // A bad file gives exactly one warning, not one per bad value or per frame, and a good file
    // gives none.
    EXPECT_EQ(lines.matching("WARNING: Invalid table config for room orvane-room-1").size(), c.warned ? 1u : 0u);
  }
}

TEST_F(TableSetup, ACandidateComesFromTheNearestLiveTablePlaneUnderTheAim) {
  // A second table plane, lower, farther along the same aim; and an unknown
  // plane only 20 cm above the floor, which is never a table.
  const std::string low = R"({"id": "low", "label": "table", "extents": [2, 2],
      "pose": {"position": [0.3, 0.4, -1.5], "euler_deg": [0, 0, 0]}})";
  // Standing at 20 cm, this plane is hit by an aim that passes beside both the desk and the low
  // table, so the missing candidate is due to the step itself.
  const std::string step = R"({"id": "step", "label": "unknown", "extents": [2, 2],
      "pose": {"position": [-1.5, 0.2, -1], "euler_deg": [0, 0, 0]}})";
  const std::string shelf = R"({"id": "shelf", "label": "unknown", "extents": [0.6, 0.6],
      "pose": {"position": [1.8, 0.5, -1], "euler_deg": [0, 0, 0]}})";
  lock(std::string(kFloorPlane) + "," + kTablePlane + "," + low + "," + step + "," + shelf);
  const Vec3 eye(0.3f, 1.4f, -0.4f);
  auto aim_at = [&](Vec3 to) { return AimRay::of(eye, normalized(to - eye)); };
  // Carried on below the desk, this ray reaches 0.4 m at about z -1.32, inside the low table as
  // well. Both planes are hit, so the choice between them is really tested.
  const auto on_desk = room->table_candidate(aim_at(Vec3(0.3f, 0.75f, -1.0f)));
  ASSERT_TRUE(on_desk);
  EXPECT_TRUE(is_equal_approx(on_desk->center, room->world_to_room(Vec3(0.3f, 0.75f, -1.0f)), 1e-3f))
      << "the nearer plane wins";
  // A candidate takes the fixed default half sizes and not those of the plane it was found on; the
  // desk itself measures 1.0 by 0.6 m.
  EXPECT_EQ(on_desk->half, Vec2(Surfaces::TABLE_HALF_X, Surfaces::TABLE_HALF_Y));
  // Past the desk's far side, the low table is met.
  const auto beyond = room->table_candidate(aim_at(Vec3(0.3f, 0.4f, -2.0f)));
  ASSERT_TRUE(beyond);
  EXPECT_NEAR(beyond->center.y, 0.4f, 1e-4f);
  EXPECT_FALSE(room->table_candidate(aim_at(Vec3(-1.5f, 0.2f, -1.0f)))) << "a low unknown plane";
  const auto on_shelf = room->table_candidate(aim_at(Vec3(1.8f, 0.5f, -1.0f)));
  ASSERT_TRUE(on_shelf) << "an unknown plane half a metre up may be a table";
  EXPECT_NEAR(on_shelf->center.y, 0.5f, 1e-4f);
  EXPECT_FALSE(room->table_candidate(AimRay::of(eye, Vec3(0, 0.2f, -1)))) << "an aim upward";
}

// Walks through the touch setup: centre, corner, adjacent corner. A touch that does not fit
// repeats the current prompt and neither ends the setup nor moves it on.
TEST_F(TableSetup, TouchedCornersMakeTheTableTheLargerOffsetInEachDirection) {
  lock();
  const Record started = room->set_table_at_gaze(Vec2(1.0f), 0.0);
  EXPECT_EQ(started, (Record{{"ok", true}, {"msg", "Touch calibration started; use your right hand at the center, then a corner"}}));
  EXPECT_EQ(caption(), "Put your right fingertips on the middle of the table and pinch");
  // Touched at 0.76 m, 1 cm above the tracked desk plane, so the saved height shows whether it
  // came from the fingers or from the plane.
  const Vec3 centre = room->world_to_room(Vec3(0.3f, 0.76f, -1.0f));
  struct Step {
    const char* name;
    Vec3 offset;
    const char* caption;
  };
  // Offsets are from the centre in room axes. The first two tries at a corner fail, one too high
  // and one too near the centre, while 1 cm up is tolerated. The opposite corner flips both signs
  // and is turned down; the adjacent one flips only z. The half sizes are then max(0.3, 0.25) =
  // 0.3 and max(0.2, 0.22) = 0.22.
  const Step steps[] = {
      {"the centre", Vec3(0.0f), "Now pinch at one corner with your right hand"},
      {"a point 10 cm up", Vec3(0.3f, 0.1f, 0.2f), "Pinch at a tabletop corner with your right hand"},
      {"a point 3 cm away", Vec3(0.03f, 0.0f, 0.0f), "Pinch at a tabletop corner with your right hand"},
      {"a corner", Vec3(0.3f, 0.01f, 0.2f), "Pinch at an adjacent corner with your right hand"},
      {"the opposite corner", Vec3(-0.3f, 0.0f, -0.2f), "Pinch at an adjacent corner with your right hand"},
      {"an adjacent corner", Vec3(0.25f, 0.0f, -0.22f), "Table saved"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Checked before every pinch, so no table may appear until the last touch has been taken.
    EXPECT_EQ(table(), nullptr);
    pinch_at(world(centre + s.offset));
    EXPECT_EQ(caption(), s.caption);
  }
  ASSERT_NE(table(), nullptr);
  EXPECT_TRUE(is_equal_approx(table()->center, centre, 1e-4f)) << "at the centre touch, at its height";
  EXPECT_NEAR(table()->extent.x, 0.3f, 1e-4f);
  EXPECT_NEAR(table()->extent.y, 0.22f, 1e-4f);
  EXPECT_TRUE(fs::exists(room_file("orvane-room-1.table.cfg")));
  // The notice stays 2.5 s above the hand, then the caption goes.
  EXPECT_TRUE(room->table_caption()->is_visible());
  // The setup is already over although its notice is still showing: the deadline and the caption's
  // time are separate.
  EXPECT_EQ(room->table_deadline(), 0);
  run(2.6);
  EXPECT_FALSE(room->table_caption()->is_visible());
}

TEST_F(TableSetup, ASpokenRequestCancelsTheTouchSetupAQuestionDoesNotAndItTimesOut) {
  lock();
  ASSERT_TRUE(rec::get_bool(room->set_table_at_gaze(Vec2(1.0f), 0.0), "ok"));
  Link* link = t->tree().singleton<Link>();
  // Leading spaces and a capital letter are there on purpose, since spoken text reaches the room
  // in this form and must still read as a question.
  link->final_say.emit(Record{{"ev", "say"}, {"text", "  What is this?"}});
  EXPECT_NE(room->table_deadline(), 0) << "a question goes on";
  // "Can you" asks for something to be done, so it counts as a request even though it sounds like
  // a question.
  link->final_say.emit(Record{{"ev", "say"}, {"text", "Can you help"}});
  EXPECT_EQ(room->table_deadline(), 0);
  EXPECT_EQ(caption(), "Table setup cancelled");

  // The back step cancels it too, and takes the step.
  Scene* scene = t->tree().singleton<Scene>();
  ASSERT_TRUE(rec::get_bool(room->set_table_at_gaze(Vec2(1.0f), 0.0), "ok"));
  EXPECT_TRUE(scene->back_shell_tool());
  EXPECT_EQ(room->table_deadline(), 0);
  EXPECT_EQ(caption(), "Table setup cancelled");
  EXPECT_FALSE(scene->back_shell_tool()) << "with nothing running the step is not taken";

  // Left alone, a setup ends after 30 s.
  ASSERT_TRUE(rec::get_bool(room->set_table_at_gaze(Vec2(1.0f), 0.0), "ok"));
  // 29 s lies just inside the 30 s limit, and the 1.5 s that follow carry it past.
  run(29.0);
  EXPECT_NE(room->table_deadline(), 0);
  run(1.5);
  EXPECT_EQ(room->table_deadline(), 0);
  EXPECT_EQ(caption(), "Table setup timed out");
  EXPECT_EQ(table(), nullptr);
}

TEST_F(TableSetup, ATalkRemembersTheCandidateItSawAndOnlyItsExactCentreSetsTheTable) {
  // The head looks down at the desk's middle.
  std::string s = room_script(std::string(kFloorPlane) + "," + kTablePlane);
  // The search text has to match the base script's head pose letter for letter; the key's time in
  // front of it is left as it was.
  const std::string level_head = R"("position": [0, 1.6, 0]})";
  s.replace(s.find(level_head), level_head.size(), R"("position": [0.3, 1.4, -0.5], "look_at": [0.3, 0.75, -1.0]})");
  start(s);
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  run(0.5);
  if (auto* voice = t->tree().singleton<Voice>()) voice->free_now();
  auto* pointer = t->tree().singleton<Pointer>();
  // The controller points level at 1.3 m and so never meets the desk. The centre found below can
  // only come from the head's look.
  aim(Vec3(0.2f, 1.3f, -0.3f), Vec3(0.2f, 1.3f, -1.3f));
  ASSERT_TRUE(pointer->toggle_gesture_talk(Hand::Left));
  // Read while the talk is on; the first toggle starts it and the second ends it.
  const Record ray = pointer->talk_capture()["ray"];
  ASSERT_TRUE(pointer->toggle_gesture_talk(Hand::Left));
  ASSERT_TRUE(ray["table"].is_array()) << rec::dump(ray);
  const Vec3 centre = ZMP::vec(ray["table"]);
  EXPECT_TRUE(is_equal_approx(centre, room->world_to_room(Vec3(0.3f, 0.75f, -1.0f)), 2e-3f));
  ASSERT_EQ(room->captured_table_hits().size(), 1u);

  // A point beside it is no remembered centre, and the headset has no desk.
  EXPECT_EQ(rec::get_string(room->set_table_at_hit(centre + Vec3(0.001f, 0, 0)), "msg"), Room::TABLE_MISS);
  EXPECT_FALSE(room->has_table());
  EXPECT_EQ(room->set_table_at_hit(centre), (Record{{"ok", true}}));
  ASSERT_NE(table(), nullptr);
  // Exact equality holds because a float survives the trip through the record's doubles unchanged.
  // A hit brings no size, so the default half sizes apply.
  EXPECT_EQ(table()->center, centre);
  EXPECT_EQ(table()->extent, Vec2(Surfaces::TABLE_HALF_X, Surfaces::TABLE_HALF_Y));
  // Losing the lock forgets the captures.
  room->lock("qr");
  EXPECT_TRUE(room->captured_table_hits().empty());
}

TEST_F(TableSetup, ThirtyTwoCapturesAreRememberedAndANewOneDropsTheOldest) {
  // Once the room is locked and its planes are in, the head sweeps its look
  // along the desk, a centimetre every 250 ms; the keys outlast the talks,
  // as the runtime's clock starts a little after the room's.
  std::string keys;
  // The keys run from 8 s to 19 s and the look from x 0.14 to 0.58, which stays on the desk. The
  // talks run from 10 s to 18 s, which leaves keys to spare at both ends.
  for (int i = 0; i < 45; ++i) {
    char key[160];
    std::snprintf(key, sizeof key, R"(%s{"at_ms": %d, "position": [0.3, 1.4, -0.5], "look_at": [%.3f, 0.75, -1.0]})",
                  i ? "," : "", 8000 + 250 * i, 0.14 + 0.01 * i);
    keys += key;
  }
  std::string s = room_script(std::string(kFloorPlane) + "," + kTablePlane);
  // Here the whole key is replaced, its time included, because a list of timed keys takes its
  // place.
  const std::string level_head = R"({"at_ms": 0, "position": [0, 1.6, 0]})";
  s.replace(s.find(level_head), level_head.size(), keys);
  start(s);
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  if (auto* voice = t->tree().singleton<Voice>()) voice->free_now();
  auto* pointer = t->tree().singleton<Pointer>();
  aim(Vec3(0.2f, 1.3f, -0.3f), Vec3(0.2f, 1.3f, -1.3f));
  std::vector<Vec3> centres;
  for (int i = 0; i < 33; ++i) {
    // Waiting for the next quarter second gives each talk a look about 1 cm further on. The
    // centres must differ: if the first two were equal, the dropped one would still be found
    // through its twin.
    ASSERT_TRUE(run_until([&] { return now() >= 10.0 + 0.25 * i; }, 20.0));
    ASSERT_TRUE(pointer->toggle_gesture_talk(Hand::Left));
    const Record table = pointer->talk_capture()["ray"]["table"];
    ASSERT_TRUE(pointer->toggle_gesture_talk(Hand::Left));
    ASSERT_TRUE(table.is_array()) << i;
    centres.push_back(ZMP::vec(table));
  }
  // 33 talks were made and the limit is 32, so exactly one capture has been dropped.
  EXPECT_EQ(room->captured_table_hits().size(), Room::CAPTURED_TABLES);
  EXPECT_EQ(rec::get_string(room->set_table_at_hit(centres[0]), "msg"), Room::TABLE_MISS) << "the oldest went";
  // The second centre is now the oldest one kept, which shows that no more than one was lost.
  EXPECT_EQ(room->set_table_at_hit(centres[1]), (Record{{"ok", true}}));
  EXPECT_EQ(table()->center, centres[1]);
}

namespace {

// The headset's permissions with the scene permission refused.
class SceneRefused : public PermissionService {
 public:
  bool granted(const std::string& p) const override { return held_.count(p) > 0; }
  // Answers at once, inside the call, and remembers what it allowed, so granted() agrees with the
  // signal when a listener asks during the emit.
  void request(const std::string& p) override {
    const bool allowed = p != Bootstrap::SCENE_PERMISSION;
    if (allowed) held_.insert(p);
    permission_result.emit(p, allowed);
  }

 private:
  std::set<std::string> held_;
};

}  // namespace

TEST_F(TableSetup, EachRefusalAndRetryNamesWhatStandsInTheWay) {
  enum class Ask { SaveOverAFolder, AHeight, Retry };
  struct Case {
    const char* name;
    const char* play_area;
    const char* offered;  // the runtime's spatial features switched off
    std::string planes;
    bool scene_refused;
    Ask ask;
    const char* msg;
  };
  const std::string both = std::string(kFloorPlane) + "," + kTablePlane;
  // The seated case leaves out the floor plane as well as the floor play area, since either could
  // supply a floor. The last case has everything available and a desk in view, but the aim alone
  // sets no table, so the retry ends in the plain miss.
  const Case cases[] = {
      {"a folder where the table file is written", "LOCAL_FLOOR", "{}", both, false, Ask::SaveOverAFolder,
       "Could not save the table config"},
      {"a seated room with no floor", "LOCAL", "{}", kTablePlane, false, Ask::AHeight,
       "Room floor unavailable; cannot resolve tabletop height"},
      {"scene access refused", "LOCAL_FLOOR", "{}", both, true, Ask::Retry,
       "Scene access unavailable.\nEnable it in Settings, then reopen Orvane Vistel."},
      {"a runtime that tracks no planes", "LOCAL_FLOOR", R"({"trackables": false})", both, false, Ask::Retry,
       "Tabletop tracking unavailable. Say \"set the table\" to set it by hand."},
      {"everything offered", "LOCAL_FLOOR", "{}", both, false, Ask::Retry, Room::TABLE_MISS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    std::string script = HeadsetRoom::script(std::string(R"({"offered": )") + c.offered + R"(, "qr_codes": [)" +
                                             test::kRoomCode + R"(], "planes": [)" + c.planes + "]}");
    script.replace(script.find("LOCAL_FLOOR"), 11, c.play_area);
    start(script, c.scene_refused ? std::make_unique<SceneRefused>() : nullptr);
    // A fatal failure inside start() returns only from start(), so the loop has to stop here
    // itself.
    if (HasFatalFailure()) return;
    run(c.scene_refused ? 2.0 : 0.0);
    // With scene access refused the test does not wait for a lock, and runs for a fixed 2 s
    // instead.
    if (!c.scene_refused) { ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0)); }
    run(0.5);
    aim(Vec3(0.3f, 1.2f, -0.6f), Vec3(0.3f, 0.75f, -1.0f));
    switch (c.ask) {
      case Ask::SaveOverAFolder: {
        ASSERT_TRUE(rec::get_bool(room->set_table_at_gaze(Vec2(0.35f, 0.2f), 0.75), "ok"));
        const std::string file = room_file("orvane-room-1.table.cfg");
        const std::string before = fs::read_file(file).value_or("");
        const Vec3 centre = table()->center;
        // A folder now holds the name the writer needs for its temporary sibling, so the next save
        // cannot go through.
        ASSERT_EQ(fs::make_dirs(file + ".new"), Error::Ok);
        // Both the size and the height differ from the saved table's, so a change that got through
        // in spite of the failed save would show in the checks below.
        EXPECT_EQ(room->set_table_at_gaze(Vec2(0.5f, 0.3f), 0.7), (Record{{"ok", false}, {"msg", c.msg}}));
        EXPECT_EQ(fs::read_file(file).value_or(""), before) << "the last table's file stays";
        ASSERT_NE(table(), nullptr);
        EXPECT_EQ(table()->center, centre);
        EXPECT_EQ(table()->extent, Vec2(0.35f, 0.2f));
        break;
      }
      case Ask::AHeight:
        ASSERT_EQ(room->surfaces_node()->floor_source(), "");
        EXPECT_EQ(room->set_table_at_gaze(Vec2(0.3f), 0.75), (Record{{"ok", false}, {"msg", c.msg}}));
        EXPECT_EQ(table(), nullptr);
        break;
      case Ask::Retry:
        EXPECT_EQ(room->table_retry(), c.msg);
        if (c.scene_refused) {
          EXPECT_EQ(room->table_retry(), boot->scene_permission_prompt()) << "the start-up scene's own prompt";
        }
        break;
    }
  }
}

TEST(TableSetupWords, ATextReadsAsAQuestionByItsOpeningWords) {
  struct Case {
    const char* text;
    bool question;
  };
  // Whole words are compared: "island" and "whatever" do not count as "is" and "what". An opening
  // "please" is passed over, so the word after it decides. "Can you" and "would you" lead to a
  // request, but "could you tell me how" is still a question, as is "can i".
  const Case cases[] = {
      {"what is this", true},        {"please, where is it", true},   {"could you tell me how", true},
      {"is it on", true},            {"can i go", true},              {"would you please stop", false},
      {"can you help", false},       {"stop", false},                 {"whatever", false},
      {"please stop", false},        {"should we", true},      {"tell me why", true},
      {"island", false},             {"do it", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Room::reads_as_question(c.text), c.question) << c.text;
}

TEST_F(TableSetup, TheHomeSheetsCancelEndsTheTouchSetupToo) {
  lock();
  auto* sheet = boot->perf()->find_descendant_of_type<HomeSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(sheet->started());
  ASSERT_TRUE(rec::get_bool(room->set_table_at_gaze(Vec2(1.0f), 0.0), "ok"));
  // Makes sure a setup is running first; without this the deadline of 0 at the end would prove
  // nothing.
  ASSERT_NE(room->table_deadline(), 0);
  ASSERT_TRUE(sheet->bloom_action("room", Transform3D::from_origin(Vec3(0.0f, 1.5f, -0.7f))));
  frame();
  // The options page has to be opened before its cancel entry is clicked, with a frame after each
  // step for the sheet to follow.
  sheet->click("shell:home/table_options", Hand::Right);
  frame();
  ASSERT_EQ(sheet->title(), "Table Setup");
  sheet->click("shell:home/cancel_table", Hand::Right);
  frame();
  // Cancelling closes the sheet and ends the setup in one step, with the same notice as a spoken
  // cancel.
  EXPECT_FALSE(sheet->open());
  EXPECT_EQ(room->table_deadline(), 0);
  EXPECT_EQ(caption(), "Table setup cancelled");
  EXPECT_EQ(table(), nullptr);
}
