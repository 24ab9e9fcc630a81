// An app's store on disk: a snapshot and a log of the writes since, so a
// large store is never rewritten whole on each write; what older runs left
// reads as it was, and a line cut short by a crash costs only itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/core/file_io.h"
#include "shell/apps/app_store.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The tests drive an AppStore on a real folder through open, set, object and bytes, then judge it
// both from memory and by opening the same folder a second time. Each test gets its own temporary
// root, with the store in an "app" folder below it, and leftovers of an earlier run are written by
// hand before the open. Whether a set rewrote the snapshot or went to the log is read from the
// snapshot's inode.
class AppStoreFiles : public ::testing::Test {
 protected:
  ~AppStoreFiles() override { (void)fs::remove_all(root); }
  std::string file(const char* name) const { return fs::join(dir, name); }
  // The snapshot's inode: a whole write renames a new file over it.
  ino_t snapshot_inode() const {
    struct stat st {};
    // Zero stands for a snapshot that is not there, so a test comparing inodes first checks that
    // it holds a real one.
    return ::stat(file(AppStore::SNAPSHOT).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static std::uint64_t unlimited() { return ~std::uint64_t(0); }
  // Must stay above dir, which is built from it: members are initialised in the order they are
  // declared.
  const std::string root = fs::make_temp_dir("orvane-store");
  const std::string dir = fs::join(root, "app");
};

TEST_F(AppStoreFiles, TheStoreOfAnEarlierRunReadsAsItWas) {
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(fs::write_file(file(AppStore::SNAPSHOT), R"({"pinches":3,"name":"x"})"), Error::Ok);
  AppStore store = AppStore::open(dir);
  EXPECT_EQ(store.object(), (Record{{"pinches", 3}, {"name", "x"}}));
  EXPECT_EQ(store.bytes(), rec::dump(store.object()).size());
}

TEST_F(AppStoreFiles, ItsSizeIsTheLengthOfItsTextWhateverIsWrittenAndReplaced) {
  AppStore store = AppStore::open(dir);
  EXPECT_EQ(store.bytes(), 2u) << "{}";
  // Replacing a value must take its old text off the size: a's 1 becomes [1,2.5,null,true], 17
  // bytes for 1, so the store grows by 16.
  const std::vector<std::pair<std::string, Record>> writes = {
      {"a", 1},
      {"b", "text with \"quotes\", a \\ and ünïcode"},
      {"a", Record::array({1, 2.5, nullptr, true})},
      {"nested", Record{{"x", Record{{"y", Record::array()}}}}},
      {"b", ""},
      {"", 0},
  };
  std::string why;
  for (const auto& [key, value] : writes) {
    ASSERT_EQ(store.set({{key, value}}, unlimited(), why), AppStore::Write::Ok) << why;
    EXPECT_EQ(store.bytes(), rec::dump(store.object()).size()) << key;
  }
  EXPECT_EQ(AppStore::open(dir).object(), store.object());
}

TEST_F(AppStoreFiles, ALargeStoreAppendsItsWritesUntilItsLogOutgrowsTheSnapshot) {
  AppStore store = AppStore::open(dir);
  std::string why;
  const std::string big(AppStore::WHOLE_BYTES * 2, 'x');
  ASSERT_EQ(store.set({{"big", big}}, unlimited(), why), AppStore::Write::Ok) << why;
  const ino_t whole = snapshot_inode();
  ASSERT_NE(whole, 0u);
  const std::string snapshot = fs::read_file(file(AppStore::SNAPSHOT)).value_or("");
  for (int n = 1; n <= 50; ++n) ASSERT_EQ(store.set({{"n", n}}, unlimited(), why), AppStore::Write::Ok) << why;
  EXPECT_EQ(snapshot_inode(), whole) << "fifty small writes never rewrote the large store";
  EXPECT_EQ(fs::read_file(file(AppStore::SNAPSHOT)), snapshot);
  EXPECT_EQ(AppStore::open(dir).object(), (Record{{"big", big}, {"n", 50}})) << "the log holds what came after";

  // Once the log holds more than the snapshot, the store is written whole.
  const std::string half(big.size() / 2, 'y');
  // The log now holds the fifty short lines and half of big, still less than the snapshot; the
  // second half takes it past.
  ASSERT_EQ(store.set({{"a", half}}, unlimited(), why), AppStore::Write::Ok);
  EXPECT_EQ(snapshot_inode(), whole);
  ASSERT_EQ(store.set({{"b", half}}, unlimited(), why), AppStore::Write::Ok);
  EXPECT_NE(snapshot_inode(), whole);
  EXPECT_FALSE(fs::exists(file(AppStore::LOG)));
  EXPECT_EQ(rec::parse(fs::read_file(file(AppStore::SNAPSHOT)).value_or("")), store.object());
}

TEST_F(AppStoreFiles, ALineCutShortByACrashCostsOnlyItself) {
  const std::string big(AppStore::WHOLE_BYTES * 2, 'x');
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(fs::write_file(file(AppStore::SNAPSHOT), rec::dump(Record{{"big", big}})), Error::Ok);
  // One whole line, one that does not parse, and a last one with no newline: reading goes on past
  // the second and drops the third.
  ASSERT_EQ(fs::write_file(file(AppStore::LOG), "[\"kept\",1]\nnot a line\n[\"torn\",\"ha"), Error::Ok);
  AppStore store = AppStore::open(dir);
  EXPECT_EQ(store.object(), (Record{{"big", big}, {"kept", 1}}));
  std::string why;
  ASSERT_EQ(store.set({{"after", 2}}, unlimited(), why), AppStore::Write::Ok) << why;
  // Glued to the torn line, the new one would read ["torn","ha["after",2] and be lost with it.
  EXPECT_EQ(AppStore::open(dir).object(), (Record{{"big", big}, {"kept", 1}, {"after", 2}}))
      << "the next write starts a line of its own";
}

TEST_F(AppStoreFiles, AWriteThatWouldOutgrowTheLimitChangesNothing) {
  AppStore store = AppStore::open(dir);
  std::string why;
  ASSERT_EQ(store.set({{"a", "12345"}}, 13, why), AppStore::Write::Ok) << R"({"a":"12345"} is 13 bytes)";
  // The limit is inclusive: 13 bytes passed above, and one character more makes 14.
  EXPECT_EQ(store.set({{"a", "123456"}}, 13, why), AppStore::Write::TooLarge);
  EXPECT_EQ(store.set({{"b", 1}}, 13, why), AppStore::Write::TooLarge);
  // Both together make 18 bytes. The shorter a would fit alone at 12, but it must not be stored
  // without b.
  EXPECT_EQ(store.set({{"a", "1234"}, {"b", 1}}, 13, why), AppStore::Write::TooLarge) << "all or nothing";
  EXPECT_EQ(store.set({{"a", 1}, {"a", "12345"}}, 13, why), AppStore::Write::Ok) << "the last value counts";
  EXPECT_EQ(AppStore::open(dir).object(), (Record{{"a", "12345"}}));
}

}  // namespace
