// The table as a hub sets it before any room mesh: the program on the
// simulated headset (no scene meshing offered), its controller aimed down at
// a desk 75 cm up, and the test hub asking for "room.set-table", which
// writes the table file.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

using orv::test::ChildProcess;

namespace {

// The room's code 2 m ahead on its wall, a side wall (the walls let the
// saved planes confirm the code at the next start), a floor, a desk plane
// 75 cm up, and
// the right controller aimed down at the desk's middle from 1.2 m.
const char* kScript = R"({"events": [{"at_ms": 0, "session": "focused"}], "play_area": "LOCAL_FLOOR",
    "head": {"keys": [{"at_ms": 0, "position": [0, 1.6, 0]}]},
    "controllers": {"right": {"keys": [{"at_ms": 0, "trigger": 0.0, "poses": {
        "aim": {"position": [0.3, 1.2, -0.6], "look_at": [0.3, 0.75, -1.0]},
        "pinch_pose": {"position": [0.3, 1.2, -0.6]}}}]}},
    "spatial": {"offered": {"scene_meshing": false, "mesh_provider": false}, "qr_codes": [{"id": "tv", "text": "orvane-room-1", "hz": 30,
        "keys": [{"at_ms": 0, "position": [0.3, 1.5, -2]}]}],
      "planes": [
        {"id": "tv", "label": "wall", "extents": [4, 2.6], "pose": {"position": [0.3, 1.3, -2.25], "euler_deg": [90, 0, 0]}},
        {"id": "side", "label": "wall", "extents": [2.6, 4], "pose": {"position": [-1.7, 1.3, -0.5], "euler_deg": [0, 0, -90]}},
        {"id": "floor", "label": "floor", "extents": [5, 5], "pose": {"position": [0.3, 0, -1], "euler_deg": [0, 0, 0]}},
        {"id": "desk", "label": "table", "extents": [1, 0.6], "pose": {"position": [0.3, 0.75, -1], "euler_deg": [0, 0, 0]}}]}})";

class HubRun {
 public:
  explicit HubRun(const std::string& home) {
    hub.set_frame_handler([](const std::string& text) -> std::vector<std::string> {
      if (text.find("\"hello\"") == std::string::npos) return {};
      return {R"({"t":"welcome","v":0,"session":"table","caps":[]})"};
    });
    EXPECT_TRUE(hub.start());
    orv::Settings s;
    EXPECT_EQ(s.set("link", "hub_url", hub.ws_url()), orv::Error::Ok);
    EXPECT_EQ(orv::fs::make_dirs(orv::fs::join(home, "orvane-reality")), orv::Error::Ok);
    EXPECT_EQ(s.save(orv::fs::join(home, "orvane-reality/orvane-reality.cfg")), orv::Error::Ok);
    const std::string script = orv::fs::join(home, "room.json");
    EXPECT_EQ(orv::fs::write_file(script, kScript), orv::Error::Ok);
    EXPECT_TRUE(program.start(ORVANE_PROGRAM, {"--headless", "--simulated-headset=" + script},
                              {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  }
  ~HubRun() {
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit().value_or(-1), 0);
    hub.stop();
  }
  // The hub's frame of type `t` that `match` accepts, waited for up to `cap`.
  std::optional<orv::Record> frame(const char* t, const std::function<bool(const orv::Record&)>& match,
                                   std::chrono::seconds cap) {
    std::optional<orv::Record> found;
    orv::test::poll_until(
        [&] {
          for (const auto& f : hub.received_frames()) {
            auto r = orv::rec::parse(f);
            if (r && orv::rec::get_string(*r, "t") == t && match(*r)) {
              found = *r;
              return true;
            }
          }
          return false;
        },
        [] { std::this_thread::yield(); }, cap);
    return found;
  }
  bool locked() {
    auto is_locked = [](const orv::Record& r) {
      const orv::Record* e = orv::rec::find(r, "e");
      return e && orv::rec::get_string(*e, "ev") == "room" && orv::rec::get_string(*e, "state") == "locked";
    };
    // At the next start the saved planes must first agree with the code.
    return frame("event", is_locked, std::chrono::seconds(60)).has_value();
  }
  // The result of one op sent in its own batch.
  orv::Record run(int seq, const orv::Record& op) {
    hub.send_to_all(orv::rec::dump(orv::Record{{"t", "ops"}, {"seq", seq}, {"ops", orv::Record::array({op})}}));
    auto ack = frame("ack", [&](const orv::Record& r) { return orv::rec::get_int(r, "seq", -1) == seq; },
                     std::chrono::seconds(20));
    return ack ? (*ack)["results"][0] : orv::Record();
  }

  orv::test::TestHub hub;
  ChildProcess program;
};

}  // namespace

// The desktop scans its stand-in room, so its table is the scanned desk:
// a thing for the table lands on it, and the hub's own table setup is
// refused with what to do instead (setting a table by aim and height where
// no mesh is usable is shown by the table setup suite).
TEST(Program, OnTheScannedDesktopTheTableIsTheDeskAndTheHubsTableSetupSaysWhy) {
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  const std::string table_file = orv::fs::join(home, "orvane-reality/room/orvane-room-1.table.cfg");
  {
    HubRun run(home);
    ASSERT_TRUE(run.locked());
    const orv::Record cup{{"op", "put"},
                          {"thing", {{"id", "cup"}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.1, 0.1, 0.1}}}}}},
                          {"place", {{"at", "surface"}, {"surface", "table"}}}};
    // Until the desk's colliders are in, the table answers why not.
    int seq = 1;
    orv::Record put;
    ASSERT_TRUE(orv::test::poll_until(
        [&] {
          put = run.run(seq++, cup);
          return orv::rec::get_bool(put, "ok");
        },
        [] { std::this_thread::yield(); }, std::chrono::seconds(60)))
        << put;
    const orv::Record with_height{{"op", "room.set-table"}, {"half_extents", {0.3, 0.2}}, {"height", 0.75}};
    EXPECT_EQ(run.run(seq++, with_height),
              (orv::Record{{"ok", false}, {"msg", "Look at the scanned tabletop, or open Room and choose Refresh mesh."}}));
  }
  EXPECT_FALSE(orv::fs::exists(table_file));
  (void)orv::fs::remove_all(home);
}
