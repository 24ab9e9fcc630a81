// The room's tracked planes over the simulated runtime's plane trackables:
// stable ids through renames, moves and merges, live and saved records,
// and the plane file they are saved to.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/core/file_io.h"
#include "engine/math/scalar.h"
#include "engine/os/platform_services.h"
#include "shell/room/planes/android_source.h"
#include "shell/room/planes/plane_store.h"
#include "shell/room/planes/room_planes.h"
#include "shell/room/qr_window.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// A plane of the simulated room: `euler` in degrees, `more` any further keys.
std::string plane(const char* id, const char* label, Vec3 at, Vec3 euler = Vec3(0.0f), const std::string& more = "") {
  // The outline spans x from -1.5 to 1.5 and y from -1.2 to 1.2, so the pose is the centre of a 3
  // by 2.4 m plane. `more` lands directly after the closing brace of the pose, so it must begin
  // with a comma. The text is cut at 511 characters, and a cut plane would no longer be valid
  // JSON.
  char out[512];
  std::snprintf(out, sizeof out,
                R"({"id": "%s", "label": "%s", "extents": [3, 2.4], "outline": [[-1.5, -1.2], [1.5, -1.2], [1.5, 1.2], [-1.5, 1.2]],
                    "pose": {"position": [%g, %g, %g], "euler_deg": [%g, %g, %g]}%s})",
                id, label, double(at.x), double(at.y), double(at.z), double(euler.x), double(euler.y), double(euler.z),
                more.c_str());
  return out;
}

// A wall facing +z two metres ahead.
const Vec3 kWallAt(0.0f, 1.5f, -2.0f);
// A quarter turn about x carries the plane's local +y, its normal, to +z. A floor needs no turn.
const Vec3 kUpright(90.0f, 0.0f, 0.0f);

// The headset's plane source on a focused simulated runtime, the planes
// polled by hand at chosen times.
class PlanesOnRuntime : public ::testing::Test {
 public:
  // May be called again within one test, as the case loops do: replacing `x` destroys the previous
  // tree together with its RoomPlanes node. `changes` is not reset, so a test that counts changes
  // calls this once.
  void start(const std::string& planes_json) {
    x = std::make_unique<test::SimXR>();
    x->tree.os().set_feature("android", true);
    auto permissions = std::make_unique<GrantingPermissions>();
    // The request is made while this function still holds the object, since the next line moves it
    // into the tree's services.
    permissions->request(AndroidSource::PERMISSION);
    PlatformServices::of(x->tree).set_permissions(std::move(permissions));
    // Taken just before the script is loaded, so that now() runs on the script's clock: a plane
    // with "from_ms" 1000 appears at about now() == 1.0.
    t0 = RoomFrame::now(x->tree);
    x->start(R"({"events": [{"at_ms": 0, "session": "focused"}], "spatial": {"planes": [)" + planes_json + "]}}");
    ASSERT_TRUE(x->tree.step_until([&] { return x->sim->session_state() == SessionState::Focused; }, 10));
    // The tree owns the node; `planes` only borrows it and is valid until the next start().
    planes = x->tree.root()->add_child(std::make_unique<RoomPlanes>(std::make_unique<AndroidSource>(x->tree)));
    planes->changed.connect([this] { ++changes; });
  }
  // Seconds since the script was loaded.
  double now() const { return RoomFrame::now(x->tree) - t0; }
  // Steps the tree in frames of 10 ms up to `seconds`, then polls.
  void poll_at(double seconds) {
    step_to(seconds);
    // The identity transform makes room space equal to the space of the script, so tests can
    // compare a record's origin directly with the position they scripted.
    planes->poll(RoomFrame::now(x->tree), Transform3D());
  }
  // The times given in one test must ascend, because a time already reached steps nothing. The
  // 1e-9 slack keeps rounding in the summed frame times from adding one more frame.
  void step_to(double seconds) {
    while (now() + 1e-9 < seconds) x->tree.step(10);
  }
  std::unique_ptr<test::SimXR> x;
  RoomPlanes* planes = nullptr;
  int changes = 0;
  double t0 = 0.0;
};

}  // namespace

// The runtime reports two unrelated planes, the second starting as the first ends, so only kind
// and geometry can link them. The cases stand just inside and just outside each limit.
TEST_F(PlanesOnRuntime, APlaneFoundAgainUnderAnotherNameKeepsItsIdWithin10DegreesAnd5cm) {
  struct Case {
    const char* name;
    Vec3 at;
    Vec3 euler;
    bool same_id;
  };
  // The last two cases move within the wall's own surface, so the distance along the normal stays
  // 0 and only overlap decides. The first wall covers x from -1.5 to 1.5. Slid by 1 m it still
  // shares 2 m of its width; slid by 3.5 m it covers 2 to 5 and leaves a gap of 0.5 m.
  const Case cases[] = {
      {"the same place", kWallAt, kUpright, true},
      {"4 cm along its normal", kWallAt + Vec3(0, 0, 0.04f), kUpright, true},
      {"6 cm along its normal", kWallAt + Vec3(0, 0, 0.06f), kUpright, false},
      {"turned 9 degrees", kWallAt, kUpright + Vec3(0, 9, 0), true},
      {"turned 11 degrees", kWallAt, kUpright + Vec3(0, 11, 0), false},
      {"slid 1 m along the wall", kWallAt + Vec3(1, 0, 0), kUpright, true},
      {"slid past its own width", kWallAt + Vec3(3.5f, 0, 0), kUpright, false},
  };
  for (const Case& c : cases) {
    start(plane("first", "wall", kWallAt, kUpright, R"(, "to_ms": 1000)") + "," +
          plane("again", "wall", c.at, c.euler, R"(, "from_ms": 1000)"));
    poll_at(0.1);
    ASSERT_EQ(planes->surfaces().size(), 1u) << c.name;
    ASSERT_EQ(planes->surfaces()[0].id, 1) << c.name;
    poll_at(1.2);
    const auto records = planes->surfaces();
    if (c.same_id) {
      ASSERT_EQ(records.size(), 1u) << c.name;
      EXPECT_EQ(records[0].id, 1) << c.name;
      EXPECT_EQ(records[0].seen, "live") << c.name;
      // The tolerance is far below the 4 cm shift, so a record that kept its id but also its old
      // pose would fail here.
      EXPECT_TRUE(is_equal_approx(records[0].room_from_plane.origin, c.at, 1e-5f)) << c.name << ": the newer sighting";
    } else {
      ASSERT_EQ(records.size(), 2u) << c.name;
      EXPECT_EQ(records[0].id, 1) << c.name;
      EXPECT_EQ(records[0].seen, "saved") << c.name << ": the old record stays";
      EXPECT_TRUE(is_equal_approx(records[0].room_from_plane.origin, kWallAt, 1e-5f)) << c.name;
      EXPECT_EQ(records[1].id, 2) << c.name;
      EXPECT_EQ(records[1].seen, "live") << c.name;
    }
  }
}

TEST_F(PlanesOnRuntime, APlaneMergedIntoAnotherLeavesAndTheSurvivorKeepsItsIdOrTakesTheMergedOne) {
  // The side wall faces another way and stands elsewhere, so geometry cannot match it to the wall
  // ahead. Only the reported merge can carry an id across.
  const Vec3 side(-2.0f, 1.5f, 0.0f), side_turn(90.0f, 90.0f, 0.0f);
  struct Case {
    const char* name;
    std::string planes;
    int before;    // records before the merge
    int survivor;  // the id the survivor holds after it
  };
  // In the first case "a" already holds id 1 and keeps it when "b" leaves. In the second only "b"
  // exists at 0.1 s and holds id 1; "a" first appears as "b" merges into it, and takes over 1
  // instead of a new id 2.
  const Case cases[] = {
      {"the survivor had an id", plane("a", "wall", kWallAt, kUpright) + "," +
                                     plane("b", "wall", side, side_turn, R"(, "merge_into": "a", "merge_at_ms": 1000)"),
       2, 1},
      {"the survivor is new", plane("a", "wall", kWallAt, kUpright, R"(, "from_ms": 1000)") + "," +
                                  plane("b", "wall", side, side_turn, R"(, "merge_into": "a", "merge_at_ms": 1000)"),
       1, 1},
  };
  for (const Case& c : cases) {
    start(c.planes);
    poll_at(0.1);
    ASSERT_EQ(planes->surfaces().size(), std::size_t(c.before)) << c.name;
    poll_at(1.2);
    const auto records = planes->surfaces();
    ASSERT_EQ(records.size(), 1u) << c.name << ": the merged plane's record is gone";
    EXPECT_EQ(records[0].id, c.survivor) << c.name;
    // The id alone cannot tell the planes apart in the second case, where both have held 1, so the
    // position does.
    EXPECT_TRUE(is_equal_approx(records[0].room_from_plane.origin, kWallAt, 1e-5f)) << c.name << ": it is the survivor";
    // Later polls keep it.
    poll_at(1.4);
    ASSERT_EQ(planes->surfaces().size(), 1u) << c.name;
    EXPECT_EQ(planes->surfaces()[0].id, c.survivor) << c.name;
  }
}

TEST_F(PlanesOnRuntime, AnUnchangedPollIsSilentAndStoppingSavesTheLivePlanesOnce) {
  start(plane("a", "wall", kWallAt, kUpright) + "," + plane("f", "floor", Vec3(0.0f)));
  poll_at(0.1);
  // Two planes found in the same poll give one signal, not two.
  EXPECT_EQ(changes, 1);
  const auto first = planes->surfaces();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(planes->sample_serial(), 1u);
  for (double t : {0.3, 0.5, 0.7}) poll_at(t);
  EXPECT_EQ(changes, 1) << "the same planes, seen again";
  EXPECT_EQ(planes->surfaces(), first);
  // The serial counts polls, changed or not: 1 after the first and three more since.
  EXPECT_EQ(planes->sample_serial(), 4u);
  // Fresh are the planes whose pose changed after the time asked.
  EXPECT_EQ(planes->fresh_surfaces(RoomFrame::now(x->tree) - 0.5).size(), 2u);
  EXPECT_TRUE(planes->fresh_surfaces(RoomFrame::now(x->tree) + 1.0).empty());
  EXPECT_EQ(planes->surfaces("floor").size(), 1u);
  planes->stop();
  EXPECT_EQ(changes, 2);
  for (const PlaneRecord& r : planes->surfaces()) EXPECT_EQ(r.seen, "saved");
  // The time asked lies far before any sighting, so the list is empty because saved planes never
  // count as fresh, not because of their age.
  EXPECT_TRUE(planes->fresh_surfaces(-1e9).empty());
  planes->stop();
  EXPECT_EQ(changes, 2) << "nothing live: nothing changes";
}

TEST_F(PlanesOnRuntime, WithoutAFocusedSessionAPollSeesNothingAndSavesWhatWasLive) {
  start(plane("a", "wall", kWallAt, kUpright));
  poll_at(0.1);
  ASSERT_TRUE(planes->supported());
  ASSERT_EQ(planes->surfaces()[0].seen, "live");
  x->sim->request_session_state(SessionState::Visible);
  step_to(0.5);
  ASSERT_FALSE(planes->supported());
  poll_at(0.6);
  ASSERT_EQ(planes->surfaces().size(), 1u);
  EXPECT_EQ(planes->surfaces()[0].seen, "saved");
  // One change when the wall appeared, one when it went from live to saved.
  EXPECT_EQ(changes, 2);
}

TEST_F(PlanesOnRuntime, LoadedIdsThreeAndSevenGiveTheNextPlaneEight) {
  const std::string dir = fs::make_temp_dir("orvane-planes");
  const std::string path = fs::join(dir, "room/home.b.planes.json");
  PlaneRecord seven, three, odd;
  // The ids are written out of order, 7 before 3, to show that loading keeps the order of the
  // file.
  seven.id = 7;
  seven.kind = "floor";
  seven.extents = Vec2(4, 4);
  three.id = 3;
  three.kind = "ceiling";
  three.room_from_plane = Transform3D(Basis(), Vec3(0, 2.6f, 0));
  three.extents = Vec2(4, 4);
  odd = three;
  odd.id = 9;
  odd.kind = "bookshelf";
  ASSERT_TRUE(PlaneStore::save_records(path, {seven, three, odd}));
  start(plane("a", "wall", kWallAt, kUpright));
  planes->load_saved(path);
  const auto loaded = planes->surfaces();
  ASSERT_EQ(loaded.size(), 2u) << "a kind outside the five is dropped";
  EXPECT_EQ(loaded[0].id, 7);
  EXPECT_EQ(loaded[1].id, 3);
  EXPECT_EQ(loaded[0].seen, "saved");
  poll_at(0.1);
  ASSERT_EQ(planes->surfaces().size(), 3u);
  // The dropped bookshelf had id 9 and does not count towards the largest id; otherwise the wall
  // would get 10.
  EXPECT_EQ(planes->surfaces()[2].id, 8);
  // After the largest id a file can hold, a new plane takes the smallest
  // free id rather than wrapping.
  seven.id = 2147483647;
  three.id = 1;
  // The snapshot replaces the whole list, including the live wall with id 8. With 1 and 2147483647
  // taken, the wall found by the next poll gets 2.
  planes->load_snapshot({seven, three});
  poll_at(0.3);
  ASSERT_EQ(planes->surfaces().size(), 3u);
  EXPECT_EQ(planes->surfaces()[2].id, 2);
  (void)fs::remove_all(dir);
}

TEST_F(PlanesOnRuntime, AChangeIsSavedTwoSecondsLaterAndAFailedSaveWaitsForTheNextChange) {
  const std::string dir = fs::make_temp_dir("orvane-planes");
  const std::string path = fs::join(dir, "home.b.planes.json");
  start(plane("a", "wall", kWallAt, kUpright) + "," + plane("f", "floor", Vec3(0.0f), Vec3(0.0f), R"(, "from_ms": 3000)"));
  // There is no file yet, so nothing is loaded, but this sets the path that later saves go to.
  planes->load_saved(path);
  poll_at(0.1);
  ASSERT_TRUE(planes->save_pending());
  // The change came at 0.1 s, so the save is due at about 2.1 s. Stepping the tree performs it; no
  // further poll is needed.
  step_to(2.05);
  EXPECT_FALSE(fs::exists(path)) << "not before 2 s";
  step_to(2.2);
  EXPECT_FALSE(planes->save_pending());
  auto saved = PlaneStore::load_records(path);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].id, 1);
  // An unchanged poll schedules nothing.
  poll_at(2.4);
  EXPECT_FALSE(planes->save_pending());
  // A save that cannot write leaves the file and is not tried again.
  ASSERT_EQ(fs::make_dirs(path + ".new"), Error::Ok);
  poll_at(3.5);  // the floor appears at the next search
  ASSERT_EQ(planes->surfaces().size(), 2u);
  ASSERT_TRUE(planes->save_pending());
  step_to(5.5);
  EXPECT_FALSE(planes->save_pending());
  EXPECT_EQ(PlaneStore::load_records(path).size(), 1u) << "the previous file stays";
  // Forgetting deletes the file and its sibling and keeps only what is live.
  ASSERT_EQ(fs::remove_all(path + ".new"), Error::Ok);
  ASSERT_EQ(fs::write_file(path + ".new", "torn"), Error::Ok);
  // Stopping turns both planes into saved records, and the poll after it makes them live again.
  // Without that poll, forgetting would drop them both.
  planes->stop();
  poll_at(5.8);
  planes->forget_saved();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".new"));
  EXPECT_EQ(planes->surfaces().size(), 2u);
  // Losing focus leaves the next poll with no live planes, so this time forgetting empties the
  // list.
  x->sim->request_session_state(SessionState::Visible);
  step_to(6.0);
  poll_at(6.2);
  planes->forget_saved();
  EXPECT_TRUE(planes->surfaces().empty());
  (void)fs::remove_all(dir);
}
