// What writers of earlier runs left half-done: every kind of temporary file
// goes at start, while the files they were writing, and a forgotten room
// file that its room's record still names, stay; a folder another run
// holds is left alone.
#include "shell/host/orphan_files.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/core/dir_lock.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "shell/room/room_record.h"

using namespace orv;
using namespace orv::shell;

namespace {

// A user folder for one test, made on construction and removed with its contents on destruction,
// so the tests share no files. Names passed to it are relative to the folder and use '/', the same
// form in which the sweep reports what it removed.
struct UserFolder {
  const std::string dir = fs::make_temp_dir("orvane-orphans");
  ~UserFolder() { (void)fs::remove_all(dir); }
  // Makes the parent folders first, so a deep name works in an empty folder. A failed ASSERT here
  // returns from put alone, and the calling test runs on without the file. The default content is
  // one byte, which the "(1 bytes)" log line below counts on.
  void put(const std::string& rel, const std::string& bytes = "x") const {
    ASSERT_EQ(fs::make_dirs(fs::parent_dir(fs::join(dir, rel))), Error::Ok);
    ASSERT_EQ(fs::write_file(fs::join(dir, rel), bytes), Error::Ok);
  }
  bool has(const std::string& rel) const { return fs::entry_exists(fs::join(dir, rel)); }
};

TEST(OrphanFiles, EveryWritersTemporaryFilesGoAndWhatTheyWroteStays) {
  struct Case {
    const char* writer;
    std::string orphan;
    std::vector<std::string> kept;  // its targets, and names alike that are no temporary files
  };
  // Each row has one orphan, so the 15 rows must give 15 removed files.
  const std::vector<Case> cases = {
      {"settings", "orvane-reality.cfg.tmp", {"orvane-reality.cfg", "notes.tmp"}},
      {"settings", "pcvr-room-align.cfg.tmp", {"pcvr-room-align.cfg"}},
      {"write probe", ".write-probe", {}},
      {"frame-time trace", "perf-1700000000-5.csv.tmp", {"perf-1700000000-5.csv", "perf-notes.txt"}},
      {"room record", "room/orvane-room-1.cfg.new", {"room/orvane-room-1.cfg"}},
      {"room record", "room/orvane-room-1.b1.planes.json.new", {"room/orvane-room-1.b1.planes.json"}},
      {"room file", "room/orvane-room-1.mesh.tmp", {"room/orvane-room-1.mesh"}},
      {"room file", "room/orvane-room-1.table.cfg.tmp", {"room/orvane-room-1.table.cfg"}},
      {"forgotten room file", "room/orvane-room-1.mesh.stale.forget",
       {"room/orvane-room-1.mesh.b1.forget", "room/orvane-room-1.old.planes.json.forget"}},
      {"forgotten room file", "room/gone-room.mesh.b1.forget", {}},
      {"model download", "models/0a1b.glb.4242.part", {"models/0a1b.glb"}},
      {"app pack download", "apps/spin/1.0.0/app.pck.part", {"apps/spin/1.0.0/app.pck"}},
      {"app module copy", "apps/spin/1.0.0/lib/deep/util.js.tmp", {"apps/spin/1.0.0/lib/deep/util.js"}},
      {"app store", "app-data/orvane-room-1/spin/store.json.part", {"app-data/orvane-room-1/spin/store.json"}},
      {"saved cookies", "cef-data/saved-cookies.json.tmp",
       {"cef-data/saved-cookies.json", "cef-data/Default/Cookies.tmp"}},
  };
  UserFolder user;
  // The room's record: its mesh is bound to "b1", and the files of binding
  // "old" are staged for deletion; the room settles both when it starts.
  Settings record;
  // The middle part of a ".forget" name is matched with these two values: "b1" and "old" are named
  // here, so those files stay, while "stale" is named by neither and goes. The file of gone-room
  // goes although it says "b1", as that room has no record.
  ASSERT_EQ(record.set(RoomRecord::SECTION, "mesh_binding", "b1"), Error::Ok);
  ASSERT_EQ(record.set(RoomRecord::SECTION, "forget_from", "old"), Error::Ok);
  ASSERT_EQ(fs::make_dirs(fs::join(user.dir, "room")), Error::Ok);
  ASSERT_EQ(record.save(fs::join(user.dir, "room/orvane-room-1.cfg")), Error::Ok);
  for (const Case& c : cases) {
    // Five bytes for an orphan and one for a kept file: the expected total is 5 * 15 = 75, so a
    // kept file that was counted would show in the sum.
    user.put(c.orphan, "12345");
    // The room's record is already on disk and is also a kept name; writing "x" over it would lose
    // the bindings the sweep has to read.
    for (const std::string& k : c.kept)
      if (!user.has(k)) user.put(k);
  }

  const OrphansSwept swept = sweep_orphans(user.dir);
  std::set<std::string> writers_seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orphan);
    EXPECT_FALSE(user.has(c.orphan)) << c.writer;
    for (const std::string& k : c.kept) EXPECT_TRUE(user.has(k)) << k;
    const auto at = std::find(swept.files.begin(), swept.files.end(), c.orphan);
    // Stops before the index below is used: files and writers run in parallel, and a missing
    // orphan would index past the end.
    ASSERT_NE(at, swept.files.end());
    EXPECT_EQ(swept.writers[std::size_t(at - swept.files.begin())], c.writer);
    writers_seen.insert(c.writer);
  }
  EXPECT_EQ(swept.files.size(), cases.size()) << "nothing else went";
  EXPECT_EQ(swept.bytes, 5u * cases.size());
  // The reverse check: a kind of orphan with no row in the table fails here.
  for (const OrphanKind& kind : orphan_kinds()) EXPECT_TRUE(writers_seen.count(kind.writer)) << kind.writer;
}

TEST(OrphanFiles, AFolderThatAnotherRunHoldsKeepsItsFiles) {
  UserFolder user;
  user.put("orvane-reality.cfg.tmp");
  log::Capture lines(true);
  {
    // The lock lives until the end of this block, which is what lets the later call take the
    // folder.
    std::optional<DirLock> other = DirLock::take(user.dir);
    ASSERT_TRUE(other) << "the other run holds the folder";
    EXPECT_FALSE(DirLock::take(user.dir)) << "and nobody else may";
    EXPECT_FALSE(clear_orphans_at_start(user.dir));
    EXPECT_TRUE(user.has("orvane-reality.cfg.tmp"));
    EXPECT_EQ(lines.matching("ORVANE_TIDY"),
              std::vector<std::string>{"ORVANE_TIDY user folder " + user.dir +
                                       " is in use by another run; its temporary files stay"});
  }
  // Drops the "in use" line, so the last check sees just what the second call logs.
  lines.clear();
  std::optional<DirLock> ours = clear_orphans_at_start(user.dir);
  EXPECT_TRUE(ours) << "once the other run ended, the folder is this run's";
  EXPECT_FALSE(user.has("orvane-reality.cfg.tmp"));
  EXPECT_EQ(lines.matching("ORVANE_TIDY"),
            std::vector<std::string>{"ORVANE_TIDY removed 1 temporary files of earlier runs (1 bytes): "
                                     "orvane-reality.cfg.tmp (settings)"});
}

}  // namespace
