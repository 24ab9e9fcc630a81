// What app packs may take: downloads and unpacked files within their
// bounds, packs let go of when their app ends, and the folders of packs,
// module copies and app data kept within theirs, oldest first, at start and
// whenever they are written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/pack/package_files.h"
#include "shell/apps/app_disk.h"
#include "shell/core/user_settings.h"
#include "tests/shell/apps/app_fixture.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The least an app needs to start: it reports success and stores nothing, so the tests that use it
// measure packs alone.
const char* kQuiet = "export function app_start(kit) { return true; }\n";

// Tests on a running app host. A load followed by finish_batch(true) puts an app in place,
// finish_batch(false) drops what was loaded, and the helpers look at the mounts, the folders and
// the log that result.
class AppDisk : public orv::test::AppHost {
 protected:
  std::string apps_dir() { return f.tree().paths().user("apps"); }
  // Mounts are looked up by the path of the cached file, so two versions of one app are told
  // apart.
  bool mounted(const std::string& id, const std::string& version) {
    return PackageFiles::of(f.tree()).mounted(cache_file(id, version));
  }
  // Counts lines, not matches: a line that holds the text twice adds one.
  std::size_t lines_with(const log::Capture& lines, const std::string& needle) {
    std::size_t n = 0;
    for (const std::string& l : lines.lines()) n += l.find(needle) != std::string::npos;
    return n;
  }
};

// Bytes that do not deflate.
std::string noise(std::size_t n) {
  // The fixed seed gives the same bytes in every run, so pack sizes do not vary between runs.
  std::mt19937 rng(7);
  std::string out(n, '\0');
  for (char& c : out) c = char(rng());
  return out;
}

// Files as an earlier run left them, with their times.
void leave(const std::string& path, const std::string& bytes, std::int64_t age_s) {
  // A failed ASSERT in here returns from this helper only; the calling test is marked failed but
  // goes on.
  ASSERT_EQ(fs::make_dirs(fs::parent_dir(path)), Error::Ok);
  ASSERT_EQ(fs::write_file(path, bytes), Error::Ok);
  // The times are set after the write, which would otherwise stamp the file with the present. An
  // age of 600 means ten minutes ago.
  const timespec when{::time(nullptr) - age_s, 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(AppDisk, APackPastItsBoundsFailsWithItsStageAndLeavesNothingBehind) {
  // Bounds small enough for little packs to pass them; each case below is built to break one of
  // the three.
  apps->bounds().pack_bytes = 1 * AppBounds::MB;
  apps->bounds().unpacked_bytes = 2 * AppBounds::MB;
  apps->bounds().module_bytes = 100;
  struct Case {
    const char* id;
    std::map<std::string, std::string> files;
    const char* lang;
    std::string msg;
    std::string warning;  // "" for none
  };
  // 43 bytes of code and comment opening plus 200 of filler make 243, over the 100 allowed for
  // modules.
  const std::string big_module = "export function start() { return true; }\n//" + std::string(200, 'x');
  const std::string module_bytes = std::to_string(big_module.size());
  // "heavy" needs noise, since 1200 KiB of repeated text would shrink below the 1 MB pack limit.
  // "bomb" is the reverse: its two files pack small and each is under 2 MB unpacked, but together
  // they hold 3,072,000 bytes, so the sum is what fails at the mount. "copies" passes both and
  // fails only when its module is to be copied.
  const std::vector<Case> cases = {
      {"heavy", {{"main.js", kQuiet}, {"blob.bin", noise(1200 * 1024)}}, "js", "http [1]: pack exceeds the 1 MB limit",
       ""},
      {"bomb", {{"main.js", kQuiet}, {"a.js", std::string(1500 * 1024, 'a')}, {"b.js", std::string(1500 * 1024, 'b')}},
       "js", "mount [1]: pack unpacks to more than 2 MB", ""},
      {"copies", {{"app.js", big_module}}, "ts",
       "start [1]: TypeScript import or start(kit) failed (its modules hold " + module_bytes +
           " bytes, more than the 100 an app may copy)",
       "app copies: its modules hold " + module_bytes + " bytes, more than the 100 an app may copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new capture for each case, so the count below sees this case's lines alone.
    log::Capture lines(true);
    write_pack(std::string(c.id) + "-1.pck", c.id, "1", c.files);
    Record d = descriptor(c.id, "1", "", std::string(c.lang) == "ts" ? "app.js" : "main.js");
    d["lang"] = c.lang;
    Record answer = load(d);
    EXPECT_EQ(answer["msg"], c.msg);
    // The failure is the one state told, with the same text as the answer to the load.
    EXPECT_EQ(states(c.id), std::vector<std::string>{"failed: " + c.msg});
    EXPECT_FALSE(fs::exists(cache_file(c.id, "1"))) << "a pack that cannot run is not kept";
    EXPECT_FALSE(fs::exists(cache_file(c.id, "1") + ".part"));
    EXPECT_FALSE(fs::exists(fs::join(fs::parent_dir(cache_file(c.id, "1")), "app.js"))) << "no module was copied";
    if (!c.warning.empty()) {
      EXPECT_EQ(lines_with(lines, c.warning), 1u);
    }
  }
  // The lowered bounds still hold, so this pack is accepted under the same limits.
  write_pack("fine-1.pck", "fine", "1", {{"main.js", kQuiet}});
  EXPECT_EQ(load(descriptor("fine", "1"))["ok"], true) << "the shell goes on";
}

TEST_F(AppDisk, APackIsLetGoOfWhenItsAppEndsAndTheVersionsItReplacedLeaveTheDisk) {
  write_pack("a-1.pck", "a", "1", {{"main.js", kQuiet}});
  write_pack("a-2.pck", "a", "2", {{"main.js", kQuiet}});
  ASSERT_EQ(load(descriptor("a", "1"))["ok"], true);
  apps->finish_batch(true);
  ASSERT_TRUE(mounted("a", "1"));

  // The same version again shares the pack with the one it replaces.
  ASSERT_EQ(load(descriptor("a", "1"))["ok"], true);
  apps->finish_batch(true);
  // Ending the replaced app must not unmount the pack its successor runs from, though both name
  // the same file.
  EXPECT_TRUE(mounted("a", "1"));

  log::Capture lines(true);
  ASSERT_EQ(load(descriptor("a", "2"))["ok"], true);
  EXPECT_TRUE(mounted("a", "1")) << "the active one runs until the batch is acked";
  apps->finish_batch(true);
  EXPECT_FALSE(mounted("a", "1"));
  EXPECT_TRUE(mounted("a", "2"));
  EXPECT_FALSE(fs::exists(fs::join(apps_dir(), "a/1"))) << "the replaced version left the disk";
  // The text stops at the bracket because the pack's size is not fixed by this test.
  EXPECT_EQ(lines_with(lines, "ORVANE_APPS old versions of a: removed a/1 ("), 1u);

  ASSERT_EQ(apps->unload_app("a")["ok"], true);
  apps->finish_batch(true);
  // Unlike a replaced version, an unloaded app loses only its mount; the file stays on disk.
  EXPECT_FALSE(mounted("a", "2")) << "an unloaded app's pack is let go of";
  EXPECT_TRUE(fs::exists(cache_file("a", "2"))) << "and kept for its next load";

  // A load that never commits lets go of its pack too.
  ASSERT_EQ(load(descriptor("a", "2"))["ok"], true);
  EXPECT_TRUE(mounted("a", "2"));
  // False drops the batch, so the loaded app never becomes the active one.
  apps->finish_batch(false);
  EXPECT_FALSE(mounted("a", "2"));
}

TEST_F(AppDisk, PacksOverTheirDiskBoundLoseTheLeastRecentlyUsedVersionsFirst) {
  // Noise keeps each pack file at a little over 300 KiB. Two come to about 600 KiB and fit the
  // bound of 800; a third makes about 900, so exactly one has to go.
  const std::string pad = noise(300 * 1024);
  for (const char* id : {"old", "mid", "new"})
    write_pack(std::string(id) + "-1.pck", id, "1", {{"main.js", kQuiet}, {"pad.bin", pad}});
  apps->bounds().disk_bytes = 800 * 1024;
  // Loads, commits, unloads and commits again, which leaves the pack on disk with no app running
  // from it.
  auto run_and_end = [&](const char* id) {
    ASSERT_EQ(load(descriptor(id, "1"))["ok"], true);
    apps->finish_batch(true);
    ASSERT_EQ(apps->unload_app(id)["ok"], true);
    apps->finish_batch(true);
  };
  run_and_end("old");
  run_and_end("mid");
  run_and_end("old");  // from the cache: "mid" is now the least recently used
  // Measured before the load that removes the folder, because the expected log line names its
  // size.
  const std::uint64_t mid_bytes = app_disk::folder_bytes(fs::join(apps_dir(), "mid/1"));
  log::Capture lines(true);
  ASSERT_EQ(load(descriptor("new", "1"))["ok"], true);
  apps->finish_batch(true);
  EXPECT_TRUE(fs::exists(cache_file("old", "1")));
  EXPECT_FALSE(fs::exists(cache_file("mid", "1")));
  EXPECT_TRUE(fs::exists(cache_file("new", "1")));
  EXPECT_EQ(lines.matching("ORVANE_APPS"),
            std::vector<std::string>{"ORVANE_APPS app packs over 819200 bytes, oldest first: removed mid/1 (" +
                                     std::to_string(mid_bytes) + " bytes)"});
  EXPECT_LE(app_disk::folder_bytes(apps_dir()), 800u * 1024);
}

TEST_F(AppDisk, AnAppThatWritesMakesRoomFromItsDataInOtherRoomsOldestFirst) {
  const std::string data = f.tree().paths().user("app-data");
  // The two rooms hold 153600 and 102400 bytes, 256000 in all. The app's 100000 more would pass
  // 300000, and dropping the older room leaves about 202400, so one removal is enough and r-new
  // stays.
  leave(fs::join(data, "r-old/keeper/store.json"), std::string(150 * 1024, 'o'), 600);
  leave(fs::join(data, "r-new/keeper/store.json"), std::string(100 * 1024, 'n'), 60);
  // Set before the load, since the app stores its value from app_start.
  apps->kit_limits().data_bytes = 300000;
  write_pack("keeper-1.pck", "keeper", "1",
             {{"main.js", "export function app_start(kit) { kit.store_set('v', 'x'.repeat(100000)); return true; }\n"}});
  log::Capture lines(true);
  ASSERT_EQ(load(descriptor("keeper", "1"))["ok"], true);
  apps->finish_batch(true);
  EXPECT_FALSE(fs::exists(fs::join(data, "r-old/keeper")));
  EXPECT_TRUE(fs::exists(fs::join(data, "r-new/keeper/store.json")));
  // Stops the test here if there is no kit, as the next line dereferences it.
  ASSERT_NE(apps->kit("keeper"), nullptr);
  EXPECT_EQ(rec::as_string(apps->kit("keeper")->store_get("v")).size(), 100000u);
  EXPECT_EQ(lines.matching("ORVANE_APPS"),
            std::vector<std::string>{
                "ORVANE_APPS app data of keeper over 300000 bytes, oldest first: removed r-old/keeper (153600 bytes)"});
}

// A plain TEST, not the fixture: the settings and the leftover files must be in place before the
// host is added to the tree, as that is when it cleans up.
TEST(AppDiskAtStart, TheAppHostKeepsEachAppsNewestVersionAndEveryBoundOldestFirst) {
  orv::test::TempTree t;
  const std::string user = t.user_dir();
  Settings s;
  // These settings count in megabytes: 1 is read back below as AppBounds::MB bytes.
  ASSERT_EQ(s.set(AppBounds::SECTION, AppBounds::DISK_KEY, 1), Error::Ok);
  ASSERT_EQ(s.set(AppBounds::SECTION, AppBounds::DATA_KEY, 1), Error::Ok);
  ASSERT_EQ(s.set(AppBounds::SECTION, AppBounds::PACK_KEY, "big"), Error::Ok);
  ASSERT_EQ(fs::make_dirs(user), Error::Ok);
  ASSERT_EQ(s.save(fs::join(user, USER_SETTINGS)), Error::Ok);
  // 614400 bytes, so one such file fits within 1 MB and two do not.
  const std::string half(600 * 1024, 'p');
  // Old versions go first, here spin/1. The packs left hold 6 bytes for spin/2 and 614400 each for
  // old and new, over 1 MB, so old/1 goes as the oldest at 200 seconds, although it is its app's
  // only version.
  leave(fs::join(user, "apps/spin/1/app.pck"), "v1", 300);
  leave(fs::join(user, "apps/spin/2/app.pck"), "v2", 100);
  leave(fs::join(user, "apps/spin/2/lib/copy.js"), "copy", 100);
  leave(fs::join(user, "apps/old/1/app.pck"), half, 200);
  leave(fs::join(user, "apps/new/1/app.pck"), half, 50);
  // The data bound is for each app: notes holds 1228800 bytes over two rooms and loses the older,
  // while other, just as old, holds 2 bytes and stays.
  leave(fs::join(user, "app-data/room-a/notes/store.json"), half, 400);
  leave(fs::join(user, "app-data/room-b/notes/store.json"), half, 10);
  leave(fs::join(user, "app-data/room-a/other/store.json"), "{}", 400);

  // Must be listening before the host is added, or the lines from its start would be missed.
  log::Capture lines(true);
  auto* apps = t.tree().root()->add_child(std::make_unique<Apps>());
  EXPECT_EQ(apps->bounds().disk_bytes, AppBounds::MB);
  EXPECT_EQ(apps->bounds().pack_bytes, AppBounds().pack_bytes) << "a bound that is no number keeps its default";
  EXPECT_FALSE(fs::exists(fs::join(user, "apps/spin/1")));
  EXPECT_TRUE(fs::exists(fs::join(user, "apps/spin/2/lib/copy.js")));
  EXPECT_FALSE(fs::exists(fs::join(user, "apps/old"))) << "the oldest pack went to keep within 1 MB";
  EXPECT_TRUE(fs::exists(fs::join(user, "apps/new/1/app.pck")));
  EXPECT_FALSE(fs::exists(fs::join(user, "app-data/room-a/notes"))) << "the oldest room's data went first";
  EXPECT_TRUE(fs::exists(fs::join(user, "app-data/room-b/notes/store.json")));
  EXPECT_TRUE(fs::exists(fs::join(user, "app-data/room-a/other/store.json")));
  // The whole list is compared, so the order of the three passes counts: old versions, then packs,
  // then data. A bound of whole megabytes is told in MB, where the odd ones in the tests above are
  // told in bytes.
  EXPECT_EQ(lines.matching("ORVANE_APPS"),
            (std::vector<std::string>{
                "ORVANE_APPS old versions: removed spin/1 (2 bytes)",
                "ORVANE_APPS app packs over 1 MB, oldest first: removed old/1 (614400 bytes)",
                "ORVANE_APPS app data over 1 MB per app, oldest first: removed room-a/notes (614400 bytes)"}));
}

}  // namespace
