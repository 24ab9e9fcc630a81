// A room whose mapping is off when the shell starts: it stays session only,
// says so in one line at start, and the hub's room ops are refused.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "shell/core/room_state.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::LinkFixture;

// Both ways of switching mapping off go through the same checks up to the start line. Only the
// settings file case goes on to talk to the hub.
TEST(SessionOnlyRoom, MappingOffAtStartIsSaidOnceAndTheRoomRefusesTheHubsPuts) {
  struct Case {
    const char* name;
    bool preview;  // the gallery preview build, which maps nothing
  };
  for (const Case c : {Case{"the settings file says false", false}, Case{"the gallery preview build", true}}) {
    SCOPED_TRACE(c.name);
    LinkFixture f(false);
    f.write_link_settings(f.hub().ws_url());
    const std::string settings = fs::join(f.user_dir(), Room::SETTINGS);
    if (!c.preview) {
      // Loading before saving keeps whatever else the file holds; a fresh Settings saved over it
      // would carry just this one key.
      Settings s;
      ASSERT_EQ(s.load(settings), Error::Ok);
      ASSERT_EQ(s.set("room", "mapping_enabled", false), Error::Ok);
      ASSERT_EQ(s.save(settings), Error::Ok);
    }
    f.tree().os().set_feature("vistel_preview", c.preview);
    f.welcome_on_hello();
    // The capture has to exist before f.install, because the line under test is written while the
    // shell starts.
    log::Capture lines(true);
    f.install(true);
    Room* room = f.tree().singleton<Room>();
    ASSERT_NE(room, nullptr);
    f.tree().step_frames(3, 1000.0 / 60.0);
    EXPECT_EQ(room->state(), RoomState::SessionOnly);
    EXPECT_FALSE(room->content()->is_visible());
    // The reason names the switch that turned mapping off. For the file case it includes the
    // escaped path, so the expected text has to be built from this run's own user folder.
    const std::string why =
        c.preview ? "the gallery preview build" : "[room] mapping_enabled = false in " + log::escape(settings);
    EXPECT_EQ(lines.matching("ORVANE_ROOM mapping off"),
              (std::vector<std::string>{
                  "ORVANE_ROOM mapping off (" + why +
                  "): the room stays session only, so the hub hears \"searching\" and room ops answer \"room not "
                  "locked\" until mapping is enabled in Bloom > Room"}));
    if (c.preview) continue;  // the preview's link never connects

    // The hub hears "searching" without a method, and its put is refused.
    ASSERT_TRUE(f.wait_connected());
    // The event arrives over the link some time after connecting, so the test spins until one is
    // there before back() is called; back() on an empty list would be undefined.
    ASSERT_TRUE(f.spin_until([&] { return !f.events_of("room").empty(); }));
    const Record heard = f.events_of("room").back();
    EXPECT_EQ(heard["state"], "searching");
    EXPECT_FALSE(heard.contains("method"));
    const Record put{{"op", "put"},
                     {"thing", {{"id", "crate"}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.3, 0.3, 0.3}}}}}},
                     {"place", {{"at", "front"}}}};
    // Both ops go in one batch and the results come back in the same order: index 0 answers the
    // put, index 1 the lock.
    const Record results = f.run_ops(Record::array({put, Record{{"op", "room.lock"}}}));
    ASSERT_EQ(results.size(), 2u) << results;
    EXPECT_EQ(results[0], (Record{{"ok", false}, {"msg", "room not locked"}}));
    EXPECT_EQ(results[1]["msg"], "Enable room mapping in Bloom > Room");
    EXPECT_EQ(room->state(), RoomState::SessionOnly) << "a lock asked for does not map the room";
    // The capture has been running since before the start, so a second line caused by the refused
    // put or lock would raise this count to 2.
    EXPECT_EQ(lines.matching("ORVANE_ROOM mapping off").size(), 1u) << "said once, at start";
  }
}
