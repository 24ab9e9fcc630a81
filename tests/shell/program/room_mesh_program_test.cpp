// The room mesh as a user of the real program meets it: the headless
// desktop scans its grey room, things placed on the table land on the
// scanned desk (and nowhere else), and the next start restores the mesh
// it saved; the simulated headset scans the runtime's scene mesh once the
// wearer has granted detailed scene access.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "shell/room/mesh/room_mesh_store.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

using orv::test::ChildProcess;

namespace {

constexpr double kDeskTop = 0.775;
constexpr const char* kTableMiss = "No table here - look at the tabletop from a bit closer";

// Puts a small box on the table near `near` (room coordinates) and waits
// for the ack; its first result, or null without an ack.
// The answer to putting a cup on the table near `near`, null when none came.
// The program's output is read meanwhile, so a full pipe never holds it.
orv::Record put_on_table(orv::test::TestHub& hub, ChildProcess& p, std::int64_t seq, const std::string& near) {
  hub.send_to_all(R"({"t":"ops","seq":)" + std::to_string(seq) + R"(,"ops":[{"op":"put","thing":{"id":"cup)" +
                  std::to_string(seq) + R"(","kind":"node","shape":{"type":"box","size":[0.1,0.1,0.1]}},)" +
                  R"("place":{"at":"surface","surface":"table","near":)" + near + "}}]}");
  orv::Record ack;
  orv::test::poll_until([&] { return !(ack = orv::test::hub_ack(hub, seq)).is_null(); },
                        [&] { (void)p.wait_for_line("\n", std::chrono::milliseconds(1)); }, std::chrono::seconds(20));
  return ack.is_null() ? ack : ack["results"][0];
}

bool start_desktop(ChildProcess& p, const std::string& home) {
  return p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}});
}

// The installed collider count of the newest poll line of the mesh, or -1.
int active_colliders(const ChildProcess& p) {
  for (auto it = p.lines().rbegin(); it != p.lines().rend(); ++it) {
    const std::size_t at = it->find(" active=");
    if (it->rfind("ROOM_MESH box=", 0) == 0 && at != std::string::npos) return std::atoi(it->c_str() + at + 8);
  }
  return -1;
}

// The number after " name=" in a line, or -1.
int field(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + name.size() + 2);
}

int lines_with(const ChildProcess& p, const std::string& needle) {
  return int(std::count_if(p.lines().begin(), p.lines().end(),
                           [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

}  // namespace

TEST(Program, TheHeadlessDesktopPlacesOnItsScannedDeskAndRestoresTheMeshAtTheNextStart) {
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub);
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  const std::string desk = "[0.2, 0.8, -0.5]";
  {
    ChildProcess p;
    ASSERT_TRUE(start_desktop(p, home));
    ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0")) << "the room never became ready";
    // Until the desk's colliders are in, the table answers why not; then
    // the cup stands on the scanned desk top.
    std::int64_t seq = 1;
    orv::Record put;
    const bool landed = orv::test::poll_until(
        [&] {
          put = put_on_table(hub, p, seq++, desk);
          return put.is_object() && put.value("ok", false);
        },
        // Reading what it printed lets the program go on printing.
        [&] { (void)p.wait_for_line("\n", std::chrono::milliseconds(1)); }, std::chrono::seconds(60));
    ASSERT_TRUE(landed) << put;
    EXPECT_NEAR(put["pose"]["p"][1].get<double>(), kDeskTop, 0.01) << put;
    // The mesh knows there is no table over the open floor, where the old
    // proxy faces would have taken the nearest table face instead.
    const orv::Record open_floor = put_on_table(hub, p, seq++, "[1.5, 0.8, 1.5]");
    EXPECT_EQ(open_floor.value("ok", true), false) << open_floor;
    EXPECT_EQ(open_floor.value("msg", ""), kTableMiss) << open_floor;
    // The scanned desk is the table: the hub's own table setup says so.
    const std::int64_t set_table = seq++;
    hub.send_to_all(R"({"t":"ops","seq":)" + std::to_string(set_table) +
                    R"(,"ops":[{"op":"room.set-table","half_extents":[0.3,0.2],"height":0.75}]})");
    orv::Record refused;
    ASSERT_TRUE(orv::test::poll_until([&] { return !(refused = orv::test::hub_ack(hub, set_table)).is_null(); },
                                      [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
    EXPECT_EQ(refused["results"][0], (orv::Record{{"ok", false},
                                                  {"msg", "Look at the scanned tabletop, or open Room and choose Refresh mesh."}}));
    p.send_signal(SIGTERM);
    EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  }
  // The exit saved the mesh in the frame it was captured in.
  const orv::shell::RoomMeshStore store(orv::fs::join(home, "orvane-reality"));
  const auto frame = store.archive_frame("orvane-room-1");
  ASSERT_TRUE(frame) << "no room mesh file was saved";
  EXPECT_EQ(frame->binding, "simulator-v1");

  ChildProcess again;
  ASSERT_TRUE(start_desktop(again, home));
  const auto restored = again.wait_for_line("ROOM_MESH_CACHE", std::chrono::seconds(30));
  ASSERT_TRUE(restored) << "no restore was attempted";
  EXPECT_NE(restored->find("ROOM_MESH_CACHE tiles="), std::string::npos) << *restored;
  EXPECT_NE(restored->find(" first_collider_ms="), std::string::npos) << *restored;
  // The hub's scene may have come before the restore ended.
  if (lines_with(again, "ORVANE_REPLAY end things=0") == 0) {
    ASSERT_TRUE(again.wait_for_line("ORVANE_REPLAY end things=0"));
  }
  // The restored colliders page in over the next physics frames: an op
  // answered between two of them may still meet the desk's old absence.
  std::int64_t seq = 100;
  orv::Record put;
  EXPECT_TRUE(orv::test::poll_until(
      [&] {
        put = put_on_table(hub, again, seq++, desk);
        return put.is_object() && put.value("ok", false);
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(20)))
      << put;
  EXPECT_EQ(lines_with(again, "ROOM_MESH_CACHE"), 1) << "one line per restore";
  again.send_signal(SIGTERM);
  EXPECT_EQ(again.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

// A ball the hub lets go just past the scanned desk's edge glances off it,
// rolls away over the floor and stops there: once it rests the hub hears
// where.
TEST(Program, ADynamicBallLetGoAtTheDesksEdgeRollsOffAndTheHubHearsWhereItCameToRest) {
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub);
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  ChildProcess p;
  ASSERT_TRUE(start_desktop(p, home));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0")) << "the room never became ready";
  // The desk is scanned once a cup can stand on it.
  std::int64_t seq = 1;
  ASSERT_TRUE(orv::test::poll_until([&] { const orv::Record r = put_on_table(hub, p, seq++, "[0.2, 0.8, -0.5]");
    return r.is_object() && r.value("ok", false);
  },
                                    [&] { (void)p.wait_for_line("\n", std::chrono::milliseconds(1)); },
                                    std::chrono::seconds(60)));
  // The desk top ends at x = 0.75; the ball's middle is 2 cm past it.
  hub.send_to_all(R"({"t":"ops","seq":)" + std::to_string(seq) +
                  R"(,"ops":[{"op":"put","thing":{"id":"ball","kind":"node","physics":"dynamic",)"
                  R"("shape":{"type":"sphere","size":[0.1,0.1,0.1]}},"place":{"at":"room","pose":{"p":[0.77,0.9,-0.55]}}}]})");
  orv::Record ack;
  ASSERT_TRUE(orv::test::poll_until([&] { return !(ack = orv::test::hub_ack(hub, seq)).is_null(); },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
  ASSERT_EQ(ack["results"][0].value("ok", false), true) << ack;
  orv::Record moved;
  const auto ball_moved = [&] {
    for (const auto& f : hub.received_frames()) {
      const auto r = orv::rec::parse(f);
      const orv::Record* e = r ? orv::rec::find(*r, "e") : nullptr;
      if (e && orv::rec::get_string(*e, "ev") == "moved" && orv::rec::get_string(*e, "id") == "ball") moved = *e;
    }
    return !moved.is_null();
  };
  // Reading what it printed lets the program go on printing.
  const bool rested = orv::test::poll_until(ball_moved, [&] { (void)p.wait_for_line("\n", std::chrono::milliseconds(1)); },
                                            std::chrono::seconds(30));
  ASSERT_TRUE(rested) << "the ball never came to rest";
  const orv::Record& at = moved["pose"]["p"];
  EXPECT_NEAR(at[1].get<double>(), 0.05, 0.01) << "on the floor: " << at;
  EXPECT_GT(at[0].get<double>(), 0.8) << "beside the desk: " << at;
  EXPECT_LT(at[0].get<double>(), 2.0) << "inside the room: " << at;
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

TEST(Program, TheDesktopWindowKeepsItsGreyRoomWholeOnceTheRoomIsScanned) {
  orv::test::Xvfb x(1280, 720);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {}, {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY"));
  // The room is scanned and most of its colliders are in.
  ASSERT_TRUE(orv::test::poll_until([&] { return p.wait_for_line("ROOM_MESH box=", std::chrono::milliseconds(200)) &&
                                                 active_colliders(p) >= 100; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(30)))
      << "active=" << active_colliders(p);
  int width = 0, height = 0;
  ASSERT_TRUE(orv::test::poll_until([&] { return x.shown_window(width, height) != 0; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
  const orv::Image shot = x.screenshot();
  ASSERT_FALSE(shot.is_empty());
  EXPECT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
  EXPECT_EQ(shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "scanned-room.png")), orv::Error::Ok);
  // The left wall, the back wall and the desk's front are grey, not cut
  // open to the black behind them.
  for (const auto& [px, py] : {std::pair{width / 12, height / 2}, {width / 2, height / 3}, {width / 2, height * 9 / 10}}) {
    const orv::Color c = shot.get_pixel(px, py);
    EXPECT_GT(c.r + c.g + c.b, 0.3f) << "at " << px << ", " << py;
  }
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  (void)orv::fs::remove_all(home);
}

TEST(Program, OnTheSimulatedHeadsetTheRuntimesSceneMeshBecomesCollidersAndIsSavedInTheUserFolder) {
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  // The wearer granted detailed scene access in the headset's settings (the
  // shell never asks for it); the runtime's scene mesh holds a 3 x 3 m floor
  // and a table top 0.75 m up, in tracking space.
  ChildProcess p;
  ASSERT_TRUE(orv::test::start_in_qr_room(
      p, home, R"("permissions": {"android.permission.SCENE_UNDERSTANDING_FINE": true},)", "",
      R"(, "scene_mesh": {"submeshes": [
        {"id": 1, "pose": {"position": [0, 0, -0.5]}, "extent": [3, 0.1, 3],
         "vertices": [[-1.5, 0, -1.5], [-1.5, 0, 1.5], [1.5, 0, 1.5], [1.5, 0, -1.5]], "indices": [0, 1, 2, 0, 2, 3]},
        {"id": 2, "pose": {"position": [0, 0.75, -1]}, "extent": [1.2, 0.1, 0.8],
         "vertices": [[-0.6, 0, -0.4], [-0.6, 0, 0.4], [0.6, 0, 0.4], [0.6, 0, -0.4]], "indices": [0, 1, 2, 0, 2, 3]}]})"));
  ASSERT_TRUE(p.wait_for_line(R"("state":"locked")", std::chrono::seconds(30))) << "the room never locked";
  // Both submeshes are read, built into tiles, and colliders installed.
  const auto first = p.wait_for_line("ROOM_MESH box=room", std::chrono::seconds(30));
  ASSERT_TRUE(first) << orv::test::lines_starting(p, {"ROOM_MESH", "WARNING"});
  EXPECT_EQ(field(*first, "read"), 2) << *first;
  EXPECT_GT(field(*first, "archive"), 0) << *first;
  ASSERT_TRUE(orv::test::poll_until([&] { return p.wait_for_line("ROOM_MESH box=", std::chrono::milliseconds(200)) &&
                                                 active_colliders(p) > 0; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(30)))
      << orv::test::lines_starting(p, {"ROOM_MESH", "WARNING"});
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  // The exit saved the mesh in the room's file of the user folder.
  const std::string file = orv::fs::join(home, "orvane-reality/room/orvane-room-1.mesh");
  const auto bytes = orv::fs::read_file(file);
  ASSERT_TRUE(bytes) << file << " was not saved";
  EXPECT_FALSE(bytes->empty());
  const orv::shell::RoomMeshStore store(orv::fs::join(home, "orvane-reality"));
  EXPECT_TRUE(store.archive_frame("orvane-room-1")) << "the saved file reads back";
  (void)orv::fs::remove_all(home);
}
