// The table as a hub sets it before any room mesh: the program on the
// simulated headset (no scene meshing offered), its controller aimed down at
// a desk 75 cm up, and the test hub asking for "room.set-table", which
// writes the table file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "engine/math/vector.h"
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
    // A hub's greeting, and its (empty) scene once the room is locked.
    hub.set_frame_handler([](const std::string& text) -> std::vector<std::string> {
      const auto frame = orv::rec::parse(text);
      if (!frame) return {};
      const std::string t = orv::rec::get_string(*frame, "t");
      if (t == "hello") return {R"({"t":"welcome","v":0,"session":"table","caps":[]})"};
      const orv::Record* e = orv::rec::find(*frame, "e");
      if (t == "event" && e && orv::rec::get_string(*e, "ev") == "room" && orv::rec::get_string(*e, "state") == "locked")
        return {R"({"t":"scene","room":"orvane-room-1","things":[]})"};
      return {};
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
  // Whether the program printed lines holding each of `needles`, in any
  // order, within 20 s.
  bool printed(const std::vector<std::string>& needles) {
    auto all_seen = [&] {
      for (const std::string& n : needles) {
        const auto& lines = program.lines();
        if (std::none_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(n) != std::string::npos; }))
          return false;
      }
      return true;
    };
    // A needle no line holds reads what the program printed meanwhile.
    return orv::test::poll_until(all_seen, [&] { (void)program.wait_for_line("\n", std::chrono::milliseconds(10)); },
                                 std::chrono::seconds(20));
  }
  // The result of one op sent in its own batch.
  orv::Record run(std::int64_t seq, const orv::Record& op) {
    hub.send_to_all(orv::rec::dump(orv::Record{{"t", "ops"}, {"seq", seq}, {"ops", orv::Record::array({op})}}));
    auto ack = frame("ack", [&](const orv::Record& r) { return orv::rec::get_int(r, "seq", -1) == seq; },
                     std::chrono::seconds(20));
    if (!ack) return orv::Record();
    // Reading the program's own line of this ack keeps its output flowing:
    // a program whose output nobody reads stops at its next line.
    EXPECT_TRUE(program.wait_for_line("ORVANE_OP ack seq=" + std::to_string(seq) + " ", std::chrono::seconds(20)));
    return (*ack)["results"][0];
  }

  orv::test::TestHub hub;
  ChildProcess program;
};

// Where the thing `id` came to rest, from the hub's "moved" event.
std::optional<orv::Vec3> rest_of(HubRun& run, const std::string& id) {
  auto moved = run.frame(
      "event",
      [&](const orv::Record& r) {
        const orv::Record* e = orv::rec::find(r, "e");
        return e && orv::rec::get_string(*e, "ev") == "moved" && orv::rec::get_string(*e, "id") == id;
      },
      std::chrono::seconds(20));
  if (!moved) return std::nullopt;
  const orv::Record& p = (*moved)["e"]["pose"]["p"];
  return orv::Vec3(float(p[0].get<double>()), float(p[1].get<double>()), float(p[2].get<double>()));
}

// A 10 cm box resting on the table the file describes.
void expect_on_table(const std::optional<orv::Vec3>& rest, const orv::Settings& table) {
  ASSERT_TRUE(rest.has_value()) << "the box never came to rest";
  const orv::Record center = table.get("table", "center");
  const orv::Record half = table.get("table", "half_extents");
  EXPECT_NEAR(rest->y, orv::rec::to_double(table.get("table", "height")) + 0.05, 0.01) << "resting on the top";
  EXPECT_NEAR(rest->x, center[0].get<double>(), half[0].get<double>());
  EXPECT_NEAR(rest->z, center[1].get<double>(), half[1].get<double>());
}

const orv::Record kCup{{"op", "put"},
                       {"thing",
                        {{"id", "cup"},
                         {"kind", "node"},
                         {"physics", "dynamic"},
                         {"shape", {{"type", "box"}, {"size", {0.1, 0.1, 0.1}}}}}},
                       {"place", {{"at", "surface"}, {"surface", "table"}}}};

// A put of the cup on the table by gaze, asked again while the aim has not
// met the table yet (the pointer casts once per physics frame).
orv::Record put_cup_on_table(HubRun& run, int& seq) {
  orv::Record put;
  orv::test::poll_until(
      [&] {
        put = run.run(seq++, kCup);
        return orv::rec::get_string(put, "msg") != "place unresolved";
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(20));
  return put;
}

}  // namespace

// With no room mesh on this headset, the hub sets the table where the aim
// meets the height it gives: first it hears why there is none and that the
// first setup needs a height; then the table file is written, a box put for
// the table drops onto it and comes to rest there, and the next start has
// the same table.
TEST(Program, TheHubSetsTheTableWhereTheAimMeetsItsHeightAndTheNextStartHasIt) {
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  const std::string table_file = orv::fs::join(home, "orvane-reality/room/orvane-room-1.table.cfg");
  const orv::Record no_height{{"op", "room.set-table"}, {"half_extents", {0.3, 0.2}}};
  orv::Settings saved;
  {
    HubRun run(home);
    ASSERT_TRUE(run.locked());
    // The lock first reads the room's mesh file; until that read is over
    // the room waits for a mesh, and the table is the mesh's to give. Moves
    // are heard once the hub's scene is in.
    ASSERT_TRUE(run.printed({"ROOM_MESH_CACHE reject=", "ORVANE_REPLAY end things=0"}));
    EXPECT_EQ(run.run(1, kCup),
              (orv::Record{{"ok", false}, {"msg", "No table here - look at the tabletop from a bit closer"}}));
    // The simulated gaze goes live a few frames after the lock; until then
    // the setup is refused for want of an aim, and is asked again.
    int seq = 2;
    orv::Record first;
    (void)orv::test::poll_until(
        [&] {
          first = run.run(seq++, no_height);
          return first != orv::Record{{"ok", false}, {"msg", "No live aim; look at the table center"}};
        },
        [] { std::this_thread::yield(); }, std::chrono::seconds(20));
    EXPECT_EQ(first,
              (orv::Record{{"ok", false}, {"msg", "For first calibration, supply --height in metres above the floor"}}));
    orv::Record with_height = no_height;
    with_height["height"] = 0.75;
    EXPECT_EQ(run.run(seq++, with_height), (orv::Record{{"ok", true}}));
    ASSERT_EQ(saved.load(table_file), orv::Error::Ok);
    EXPECT_FALSE(orv::fs::exists(table_file + ".new"));
    // The floor plane lies at the room's floor, so the top is 75 cm above it.
    EXPECT_NEAR(orv::rec::to_double(saved.get("table", "height")), 0.75, 1e-4);
    const orv::Record half = saved.get("table", "half_extents");
    EXPECT_NEAR(half[0].get<double>(), 0.3, 1e-6);
    EXPECT_NEAR(half[1].get<double>(), 0.2, 1e-6);
    // It is let go above the table and heard again once it rests on it.
    const orv::Record put = put_cup_on_table(run, seq);
    ASSERT_TRUE(orv::rec::get_bool(put, "ok")) << put;
    EXPECT_GT(put["pose"]["p"][1].get<double>(), 0.75 + 0.1);
    expect_on_table(rest_of(run, "cup"), saved);
  }
  {
    HubRun again(home);
    ASSERT_TRUE(again.locked());
    ASSERT_TRUE(again.printed({"ROOM_MESH_CACHE reject=", "ORVANE_REPLAY end things=0"}));
    int seq = 1;
    const orv::Record put = put_cup_on_table(again, seq);
    ASSERT_TRUE(orv::rec::get_bool(put, "ok")) << put;
    expect_on_table(rest_of(again, "cup"), saved);
  }
  (void)orv::fs::remove_all(home);
}
