// Settings, atomic writes, records and log lines: the formats other
// programs and later runs read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/log_observer.h"
#include "engine/core/paths.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"

using namespace orv;

namespace {

// Gives each test a fresh folder and removes it afterwards. Several suites use it under aliases,
// so their names differ while the set-up stays the same. A failed assertion in SetUp keeps the
// test body from running without a folder.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { dir = fs::make_temp_dir("orvane-core"); ASSERT_FALSE(dir.empty()); }
  void TearDown() override { (void)fs::remove_all(dir); }
  std::string path(const std::string& name) const { return fs::join(dir, name); }
  std::string dir;
};

}  // namespace

using SettingsFile = TempDir;

TEST_F(SettingsFile, EveryValueTypeRoundTripsExactly) {
  Settings s;
  const Record values[] = {
      true,
      false,
      std::int64_t{0},
      std::int64_t{-9223372036854775807LL - 1},
      std::int64_t{9223372036854775807LL},
      1.0,  // stays a real, not an integer
      0.1,
      -2.5e-300,
      1e300,
      std::numeric_limits<double>::denorm_min(),
      "",
      "plain",
      "quote \" backslash \\ newline \n tab \t bell \x07 unicode \xc3\xa9 \xe2\x80\xa8",
      Record::array(),
      Record::array({1.5, -2.0, 3.25}),                                              // a vector
      Record::array({1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.5, 1.25, -3.0}),  // a transform
      Record::array({1, "two", true, Record::array({3})}),
      Record{{"color", "#ff8800"}, {"opacity", 0.5}, {"nested", {{"n", 1}}}},
  };
  for (std::size_t i = 0; i < std::size(values); ++i) ASSERT_EQ(s.set("values", "k" + std::to_string(i), values[i]), Error::Ok);
  // An empty section name stands for the keys that come before any section header.
  ASSERT_EQ(s.set("", "loose", 3), Error::Ok);
  // Spaces, a dot and an equals sign all mean something to the file format, so these names survive
  // only if the writer quotes them.
  ASSERT_EQ(s.set("odd section.name", "odd key=", "x"), Error::Ok);
  ASSERT_EQ(s.save(path("all.cfg")), Error::Ok);

  // A separate object does the reading, so the values can only have come through the file.
  Settings back;
  ASSERT_EQ(back.load(path("all.cfg")), Error::Ok) << back.last_error();
  for (std::size_t i = 0; i < std::size(values); ++i) {
    Record got = back.get("values", "k" + std::to_string(i));
    EXPECT_EQ(got, values[i]) << "value " << i << " read back as " << rec::dump(got);
    // The type is compared as well as the value, so a 1.0 that comes back as the integer 1 fails
    // here whatever equality says of the two.
    EXPECT_EQ(got.type(), values[i].type()) << "value " << i;
  }
  EXPECT_EQ(back.get("", "loose"), 3);
  EXPECT_EQ(back.get("odd section.name", "odd key="), "x");
}

TEST_F(SettingsFile, TypedReadsAreStrict) {
  Settings s;
  ASSERT_EQ(s.parse("[display]\nshow_fps = \"true\"\nsharpness = 1.0\nrate = 90\n"), Error::Ok);
  EXPECT_FALSE(s.get_bool("display", "show_fps", false));  // a text is not a boolean
  EXPECT_EQ(s.get_int("display", "sharpness", 7), 7);     // 1.0 is not an integer
  // The strictness runs one way: an integer is accepted where a real is asked for, since 90 loses
  // nothing as 90.0.
  EXPECT_DOUBLE_EQ(s.get_double("display", "rate", 0), 90.0);
  EXPECT_EQ(s.get_string("display", "missing", "dflt"), "dflt");
  // A null has no form in the file even inside a list, so the whole value is refused and the key
  // is not created.
  EXPECT_EQ(s.set("display", "bad", Record::array({nullptr})), Error::InvalidParameter);
  EXPECT_FALSE(s.has_key("display", "bad"));
  ASSERT_EQ(s.set("display", "rate", nullptr), Error::Ok);  // null erases
  EXPECT_FALSE(s.has_key("display", "rate"));
}

TEST_F(SettingsFile, MissingUnreadableAndMalformedAreToldApart) {
  Settings s;
  // This value is set before the three failing loads, so the last check can show that none of them
  // cleared the settings.
  ASSERT_EQ(s.set("link", "room", "kept"), Error::Ok);
  EXPECT_EQ(s.load(path("absent.cfg")), Error::FileNotFound);
  // A folder in place of the file exists but cannot be read as one by any user, root included,
  // which a file without read permission would not guarantee.
  ASSERT_EQ(fs::make_dirs(path("a-folder.cfg")), Error::Ok);
  EXPECT_EQ(s.load(path("a-folder.cfg")), Error::FileCantOpen);
  ASSERT_EQ(fs::write_file(path("bad.cfg"), "[link\nhub_url = 3"), Error::Ok);
  EXPECT_EQ(s.load(path("bad.cfg")), Error::ParseError);
  // The parse error has to point at a place in the text, so that someone who edited the file by
  // hand can find it.
  EXPECT_NE(s.last_error().find("line"), std::string::npos);
  // A failed load keeps what the settings held.
  EXPECT_EQ(s.get_string("link", "room", ""), "kept");
}

// Files that break the parser's own assumptions, or that this model of
// sections cannot hold, are parse errors like any other, never an abort.
TEST_F(SettingsFile, MalformedFilesThatTripTheParserAreParseErrors) {
  for (const char* text : {"[,display]\nshow_fps = true\n", "[[,x]]\n", "[a.,b]\n",
                           "K\xef\xbb\xbbydd", "a = 1 \u00a1\n", "[caf\u00e9]\n",
                           "s = \"\"\"a\\\n  \u00e9\"\"\"\n", "s = \"\"\"a\\\u00e9\"\"\"\n", "f_0=7\"o\xef\xbb\xbe" "rv0.\n",
                           "x = -9.'''\xef\xbb\xb7'''0\n",
                           "l= 09=\"\xef\xbb\xbe\x0b",
                           // a second section named like the keys outside any section
                           "a = 1\n[\"\"]\nb = 2\n", "''.x = 1\n"}) {
    // Each text gets its own Settings, so no case can pass or fail on what an earlier one left
    // behind.
    Settings s;
    EXPECT_EQ(s.parse(text), Error::ParseError) << text;
  }
  // Dotted keys nest as deep as the line is long; past what an inline value
  // may nest, the file would save as text that no longer reads.
  {
    // Builds the single key b.k0.k1 and so on up to .k299, which nests 300 tables without one
    // bracket. A check that only counted brackets would let it through.
    std::string deep = "[a]\nb";
    for (int i = 0; i < 300; ++i) deep += ".k" + std::to_string(i);
    Settings s;
    EXPECT_EQ(s.parse(deep + " = 2\n"), Error::ParseError);
    EXPECT_NE(s.last_error().find("nested deeper than"), std::string::npos) << s.last_error();
    // Forty levels stay within the limit, and the saved text must then parse again and save to the
    // same text: whatever parse accepts, to_text has to be able to write readably.
    std::string shallow = "[a]\nb";
    for (int i = 0; i < 40; ++i) shallow += ".k" + std::to_string(i);
    ASSERT_EQ(s.parse(shallow + " = 2\n"), Error::Ok) << s.last_error();
    Settings back;
    EXPECT_EQ(back.parse(s.to_text()), Error::Ok) << back.last_error();
    EXPECT_EQ(back.to_text(), s.to_text());
  }
  // Outside ASCII inside strings and comments is fine.
  Settings s;
  // The value of d ends in four quotes: the first belongs to the text and the last three close it.
  // Inside it, two backslashes in the file stand for one, so the next letter is not taken as an
  // escape.
  ASSERT_EQ(s.parse("# caf\u00e9\n[a]\nb = \"caf\u00e9 \u00a1\"\nc = '\u00a1'\n"
                    "d = \"\"\"x\\\\\u00e9\n\u00a1\"\"\"\"\ne = 1\n"),
            Error::Ok)
      << s.last_error();
  EXPECT_EQ(s.get_string("a", "b", ""), "caf\u00e9 \u00a1");
  EXPECT_EQ(s.get_string("a", "d", ""), "x\\\u00e9\n\u00a1\"");
  EXPECT_EQ(s.get_int("a", "e", 0), 1);
  // Here the non-ASCII text sits inside a list over several lines, in a comment between its
  // elements, and in an inline table. The table t can then be read like any section.
  ASSERT_EQ(s.parse("arr = [\n  \"\u00e9\", # \u00fc\n  '\u00fc',\n]\nt = { a = \"\u00e9\", b = [ \"\u00f6\" ] }\n"), Error::Ok)
      << s.last_error();
  EXPECT_EQ(s.get("", "arr"), Record::array({"\u00e9", "\u00fc"}));
  EXPECT_EQ(s.get("t", "b"), Record::array({"\u00f6"}));
}

// A save cut short (here by a file size limit, as by a full disk or a kill
// in the middle) leaves the previous file whole, never an empty or torn one.
TEST_F(SettingsFile, ASaveCutShortLeavesThePreviousFileWhole) {
  const std::string file = path("orvane-reality.cfg");
  Settings before;
  ASSERT_EQ(before.set("link", "hub_url", "ws://10.0.0.7:8770/zmp"), Error::Ok);
  ASSERT_EQ(before.save(file), Error::Ok);
  // The assertion below matters: a failed read also gives an empty string, and comparing two of
  // those at the end would prove nothing.
  const std::string old_text = fs::read_file(file).value_or("");
  ASSERT_FALSE(old_text.empty());

  // The file size limit holds for a whole process and its hard part cannot be raised again without
  // privilege, so a child takes it on and the test run keeps writing freely. The child leaves
  // through _exit, which skips the exit handlers and the buffered output it inherited from the
  // parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
    // Eight bytes are fewer than the section header and first key need, so the write fails partway
    // and not at the very end.
    rlimit limit{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Settings after;
    (void)after.set("link", "hub_url", "ws://hub.example:8770/zmp");  // valid keys; only the save can fail here
    (void)after.set("link", "room", "a-room-with-a-long-enough-name");
    ::_exit(after.save(file) == Error::Ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this has to hold before the code is read. The
  // code is 0 when the save claimed success and 1 when it reported an error.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the cut-short save must report its failure";
  EXPECT_EQ(fs::read_file(file).value_or(""), old_text);
  // The half-written sibling has to go as well, or it would stay beside the settings after each
  // failed save.
  EXPECT_FALSE(fs::exists(file + ".tmp"));
}

// The wearer's own file, with comments and a layout of its own: a save that
// stores nothing new leaves it as it was, to the byte and the second, and
// one that changes a value writes it.
TEST_F(SettingsFile, ASaveOfWhatTheFileHoldsLeavesItsBytesAndTimeAlone) {
  // The text holds what a rewrite from parsed values could not restore: comments, uneven spacing
  // and a blank line. Equal bytes therefore mean that the file was not written.
  const std::string file = path("orvane-reality.cfg");
  const std::string mine = "# my hub\n[link]\nhub_url   =  \"ws://10.0.0.7:8770/zmp\"  # the desk\n\n[voice]\ncompanion = true\n";
  ASSERT_EQ(fs::write_file(file, mine), Error::Ok);
  // An hour back, so that a rewrite cannot keep the time by chance.
  const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), hour_ago, 0), 0);
  // Only whole seconds are compared. With the time set back by 3600 of them, any rewrite shows as
  // a clear jump.
  const auto modified = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mtim.tv_sec;
  };
  const auto before = modified();

  Settings s;
  ASSERT_EQ(s.load(file), Error::Ok);
  // Sets the value that is already there, so whether to write must be decided by comparing values
  // and not by noting that set was called.
  ASSERT_EQ(s.set("voice", "companion", true), Error::Ok);
  ASSERT_EQ(s.save(file), Error::Ok);
  EXPECT_EQ(fs::read_file(file).value_or(""), mine);
  EXPECT_EQ(modified(), before);
  EXPECT_FALSE(fs::exists(file + ".tmp"));

  ASSERT_EQ(s.set("voice", "companion", false), Error::Ok);
  ASSERT_EQ(s.save(file), Error::Ok);
  Settings back;
  ASSERT_EQ(back.load(file), Error::Ok);
  EXPECT_EQ(back.get("voice", "companion"), Record(false));
  EXPECT_EQ(back.get("link", "hub_url"), Record("ws://10.0.0.7:8770/zmp"));
  // The counterpart of the check above: a changed value does move the time, so the unchanged time
  // earlier was no accident of how it is read.
  EXPECT_GT(modified(), before);
}

using AtomicWrite = TempDir;

TEST_F(AtomicWrite, ReplacesWholeOrLeavesThePreviousFile) {
  const std::string target = path("room.json");
  // The last argument is the ending of the sibling that is written first and then renamed over the
  // target. It has to lie in the same folder, since a rename cannot cross file systems.
  ASSERT_EQ(fs::write_atomic(target, "first", ".tmp"), Error::Ok);
  ASSERT_EQ(fs::write_atomic(target, "second version", ".tmp"), Error::Ok);
  EXPECT_EQ(fs::read_file(target).value_or(""), "second version");
  EXPECT_FALSE(fs::exists(target + ".tmp"));

  // The sibling cannot be created (a folder stands in its way): the write
  // fails with an error and a warning, and the old file is untouched.
  ASSERT_EQ(fs::make_dirs(target + ".new"), Error::Ok);
  log::Capture lines(true);
  // Uses the .new ending because that is the name the folder occupies; with .tmp the write would
  // go through.
  EXPECT_NE(fs::write_atomic(target, "third", ".new"), Error::Ok);
  EXPECT_EQ(fs::read_file(target).value_or(""), "second version");
  EXPECT_TRUE(lines.contains("WARNING: could not write"));

  // The target's folder does not exist.
  EXPECT_NE(fs::write_atomic(path("no/such/dir/x.json"), "x", ".part"), Error::Ok);
  // The failed write must not leave its sibling behind or create the missing folders on the way.
  EXPECT_FALSE(fs::exists(path("no/such/dir/x.json.part")));
}

using Folder = TempDir;

TEST_F(Folder, MakingFoldersIsOkWhenTheyExistAndSaysWhyWhenAFileIsInTheWay) {
  std::string why;
  EXPECT_EQ(fs::make_dirs(path("a/b/c"), why), Error::Ok);
  EXPECT_TRUE(fs::is_dir(path("a/b/c")));
  EXPECT_EQ(fs::make_dirs(path("a/b"), why), Error::Ok) << "a folder that is there already";
  // The reason is empty after success, so a caller can test the text alone.
  EXPECT_EQ(why, "");
  ASSERT_EQ(fs::write_file(path("file"), "x"), Error::Ok);
  EXPECT_EQ(fs::make_dirs(path("file/sub"), why), Error::FileCantWrite);
  // The expected text is taken from the system's own message for the error and not spelled out, so
  // it follows the C library in use.
  EXPECT_EQ(why, std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(fs::make_dirs(path("file")), Error::FileCantWrite) << "a file of the name is no folder";
}

TEST_F(Folder, EntriesGiveKindsSizesAndTimesInNameOrderAndTouchMarksAUse) {
  ASSERT_EQ(fs::write_atomic(path("a.glb"), "12345"), Error::Ok);
  ASSERT_EQ(fs::make_dirs(path("sub")), Error::Ok);
  // Access and modification time are both set to 1000 seconds after 1970, which must come back as
  // 1000 x 1000000000 nanoseconds.
  timespec past[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("a.glb").c_str(), past, 0), 0);
  const auto entries = fs::dir_entries(dir);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.glb");
  EXPECT_FALSE(entries[0].is_dir);
  EXPECT_EQ(entries[0].size, 5u);
  EXPECT_EQ(entries[0].modified_ns, 1000LL * 1000000000);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].is_dir);

  ASSERT_EQ(fs::touch(path("a.glb")), Error::Ok);
  for (const auto& e : fs::dir_entries(dir)) {
    if (e.name == "a.glb") {
      // The bound is one thousand million seconds in nanoseconds, a moment in 2001: far above the
      // 1000 seconds set earlier and below any present clock.
      EXPECT_GT(e.modified_ns, 1'000'000'000LL * 1'000'000'000) << "touched: now, not 1970";
    }
  }
  // A missing file is reported as an error, unlike the shell command of the same name, which would
  // create it.
  EXPECT_EQ(fs::touch(path("absent")), Error::FileNotFound);
  // A folder that is not there gives an empty list and no error, so this call cannot tell missing
  // from empty; list_dir can.
  EXPECT_TRUE(fs::dir_entries(path("absent")).empty());
}

TEST_F(AtomicWrite, StagedWriteIsPublishedByARenameOrLeftBehind) {
  const std::string target = path("room.mesh");
  ASSERT_EQ(fs::write_atomic(target, "old"), Error::Ok);
  // Does by hand the two halves of an atomic write, so several files can be staged first and
  // published afterwards. Until the rename, readers of the target see the old content.
  ASSERT_EQ(fs::write_synced(target + ".tmp", "staged"), Error::Ok);
  EXPECT_EQ(fs::read_file(target).value_or(""), "old") << "staging leaves the published file alone";
  ASSERT_EQ(fs::rename_replacing(target + ".tmp", target), Error::Ok);
  EXPECT_EQ(fs::read_file(target).value_or(""), "staged");
  EXPECT_FALSE(fs::entry_exists(target + ".tmp"));
  // The first rename used up the staged file. Repeating it fails and must not touch what was
  // published.
  EXPECT_EQ(fs::rename_replacing(target + ".tmp", target), Error::FileCantWrite) << "nothing staged";
  EXPECT_EQ(fs::read_file(target).value_or(""), "staged");
  EXPECT_NE(fs::write_synced(path("no/dir/x.tmp"), "x"), Error::Ok);
}

TEST_F(AtomicWrite, HeadReadsStopAtTheLimitAndTellWhatFailed) {
  ASSERT_EQ(fs::write_file(path("five"), "12345"), Error::Ok);
  struct Case {
    const char* name;
    std::size_t limit;
    Error error;
    int os_error;
    const char* bytes;
    bool truncated;
  };
  // A limit equal to the size is not a cut: 5 of 5 bytes gives truncated false, 3 of 5 gives true.
  // The reader therefore has to learn whether anything follows the limit. On failure the system's
  // error number comes along, and the bytes stay empty.
  const Case cases[] = {
      {"five", 5, Error::Ok, 0, "12345", false},
      {"five", 9, Error::Ok, 0, "12345", false},
      {"five", 3, Error::Ok, 0, "123", true},
      {"missing", 9, Error::FileNotFound, ENOENT, "", false},
      {"", 9, Error::FileCantOpen, EISDIR, "", false},  // the folder itself
  };
  for (const auto& c : cases) {
    fs::FileHead h = fs::read_head(path(c.name), c.limit);
    EXPECT_EQ(h.error, c.error) << c.name << " " << c.limit;
    EXPECT_EQ(h.os_error, c.os_error) << c.name;
    EXPECT_EQ(h.bytes, c.bytes) << c.name << " " << c.limit;
    EXPECT_EQ(h.truncated, c.truncated) << c.name << " " << c.limit;
  }
}

TEST_F(AtomicWrite, EntriesAreSeenWithoutFollowingLinks) {
  // The link exists while its target does not, which separates the two questions: entry_exists
  // asks about the name in the folder, exists about what the name leads to.
  ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
  EXPECT_TRUE(fs::entry_exists(path("dangling")));
  EXPECT_FALSE(fs::exists(path("dangling")));
  EXPECT_FALSE(fs::entry_exists(path("nowhere")));
  EXPECT_TRUE(fs::dir_opens(dir));
  EXPECT_FALSE(fs::dir_opens(path("dangling")));
}

using FolderOps = TempDir;

TEST_F(FolderOps, RenameAndListingTellFilesFoldersAndMissingApart) {
  ASSERT_EQ(fs::write_file(path("b.cfg"), "b"), Error::Ok);
  ASSERT_EQ(fs::make_dirs(path("a.mesh")), Error::Ok);
  // The list starts with an old name to show that list_dir replaces its contents and does not
  // append. After a failure it is emptied too, so old names are never taken for a result.
  std::vector<std::string> names{"stale"};
  ASSERT_EQ(fs::list_dir(dir, names), Error::Ok);
  // Files and folders come in one list sorted by name, although b.cfg was made before a.mesh.
  EXPECT_EQ(names, (std::vector<std::string>{"a.mesh", "b.cfg"}));
  EXPECT_EQ(fs::list_dir(path("missing"), names), Error::FileNotFound);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(fs::list_dir(path("b.cfg"), names), Error::FileCantOpen);

  // Folders move by rename as files do (a forget stages both); a file
  // never replaces a folder that holds something.
  ASSERT_EQ(fs::rename_replacing(path("b.cfg"), path("c.cfg")), Error::Ok);
  EXPECT_FALSE(fs::exists(path("b.cfg")));
  EXPECT_EQ(fs::read_file(path("c.cfg")).value_or(""), "b");
  ASSERT_EQ(fs::rename_replacing(path("a.mesh"), path("a.mesh.x.forget")), Error::Ok);
  EXPECT_TRUE(fs::is_dir(path("a.mesh.x.forget")));
  // Puts something in the folder, so replacing it would lose data. The refused rename must also
  // leave its source where it was.
  ASSERT_EQ(fs::write_file(path("a.mesh.x.forget/inside"), "i"), Error::Ok);
  EXPECT_EQ(fs::rename_replacing(path("c.cfg"), path("a.mesh.x.forget")), Error::FileCantWrite);
  EXPECT_TRUE(fs::entry_exists(path("c.cfg")));
}

TEST(Record, NumbersWholeNumbersAndBooleans) {
  struct Case {
    const char* json;
    bool number, whole;
  };
  // Whole goes by the value and not by the spelling: 64.0 and 1e2 are whole, 100.5 is not. The
  // last number is 2^64 - 1, which is whole although a signed 64-bit integer cannot hold it.
  const Case cases[] = {
      {"64", true, true},       {"64.0", true, true},   {"100.5", true, false},  {"-3", true, true},
      {"1e2", true, true},      {"true", false, false}, {"\"5\"", false, false}, {"null", false, false},
      {"[1]", false, false},    {"18446744073709551615", true, true},
  };
  for (const auto& c : cases) {
    auto v = rec::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(rec::is_number(*v), c.number) << c.json;
    EXPECT_EQ(rec::is_whole(*v), c.whole) << c.json;
  }
  // JSON has no way to write infinity or NaN, so these two are built directly. Both have a real
  // type, yet neither counts as a number.
  EXPECT_FALSE(rec::is_number(Record(std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(rec::is_number(Record(std::nan(""))));
  std::int64_t out = 0;
  // The largest signed value, 2^63 - 1, passes and one more fails. The real 9.3e18 fails for the
  // same reason, as the limit is about 9.22e18; it must be refused before the conversion, which
  // would be undefined behaviour.
  EXPECT_TRUE(rec::whole_int64(*rec::parse("9223372036854775807"), out));
  EXPECT_EQ(out, 9223372036854775807LL);
  EXPECT_FALSE(rec::whole_int64(*rec::parse("9223372036854775808"), out));
  EXPECT_FALSE(rec::whole_int64(*rec::parse("9.3e18"), out));
  // A real without a fraction is converted, negative ones included.
  EXPECT_TRUE(rec::whole_int64(*rec::parse("-4.0"), out));
  EXPECT_EQ(out, -4);
}

TEST(Record, ParseRefusesWhatIsNotJsonAndHostileNesting) {
  EXPECT_FALSE(rec::parse("{\"a\":"));
  EXPECT_FALSE(rec::parse("not json"));
  EXPECT_FALSE(rec::parse("\"\xff\xfe\""));  // invalid UTF-8
  // A parser that calls itself for each bracket could run out of stack on 100000 levels, so the
  // depth has to be refused and not simply tried. The brackets are balanced, which leaves depth as
  // the only reason to refuse.
  std::string deep(100000, '[');
  EXPECT_FALSE(rec::parse(deep + std::string(100000, ']')));
  // Three brackets really open and six more stand in the string. Counting all nine would go over
  // the limit of 4 given here.
  EXPECT_TRUE(rec::parse("[[[\"[[[[[[\"]]]", 4));  // brackets inside strings do not count
  // Integers and reals stay apart through a round trip.
  auto v = rec::parse(R"({"a":64,"b":64.0})");
  ASSERT_TRUE(v);
  EXPECT_EQ(rec::dump(*v), R"({"a":64,"b":64.0})");
  // Dumping never throws on invalid UTF-8 held in a record.
  Record bad = std::string("\xff");
  EXPECT_NO_THROW(rec::dump(bad));
}

TEST(Log, OutsideTextCannotForgeALine) {
  log::Capture lines(true);
  // The text carries a line feed followed by what looks like a log line of its own, then a
  // carriage return and a terminal sequence that clears the screen.
  std::string hostile = "bye\nORVANE_OP ack seq=1 ok=true\r\x1b[2J\"\\";
  // The caller escapes the outside text before it is formatted in; the line feed becomes a
  // backslash and an n, so one call stays one line.
  log::line("ORVANE_TEST", "reason=%s", log::escape(hostile).c_str());
  ASSERT_EQ(lines.lines().size(), 1u);
  EXPECT_EQ(lines.lines()[0], "ORVANE_TEST reason=bye\\nORVANE_OP ack seq=1 ok=true\\r\\x1b[2J\\\"\\\\");
}

TEST(Log, EscapingCoversEverythingThatBreaksALine) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"next line (C1, U+0085)", "a\u0085ORVANE_OP x", "a\\u0085ORVANE_OP x"},
      {"another C1 control", "a\u009bb", "a\\u009bb"},
      {"line separator", "a\u2028b", "a\\u2028b"},
      {"paragraph separator", "a\u2029b", "a\\u2029b"},
      {"a lone C1 byte, not UTF-8", "a\x85" "b", "a\\x85b"},
      {"a sequence cut short", "a\xe2\x80", "a\\xe2\\x80"},
      {"an overlong newline", "a\xc0\x8a", "a\\xc0\\x8a"},
      {"an encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"letters and symbols stay", "caf\u00e9 \u2014 \u00a0\U0001F600", "caf\u00e9 \u2014 \u00a0\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::escape(c.in), c.out) << c.what;
}

TEST(Log, InvisibleCodePointsThatChangeHowALineReadsAreShown) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a right-to-left override", "file\u202Egpj.exe", "file\\u202egpj.exe"},
      {"embeddings and the pop", "\u202Aa\u202Bb\u202C\u202Dc", "\\u202aa\\u202bb\\u202c\\u202dc"},
      {"isolates", "\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
      {"direction marks", "a\u200Eb\u200Fc\u061Cd", "a\\u200eb\\u200fc\\u061cd"},
      {"zero-width space, non-joiner and joiner", "ad\u200Bmin\u200C\u200D", "ad\\u200bmin\\u200c\\u200d"},
      {"the word joiner and an invisible operator", "a\u2060b\u2062c", "a\\u2060b\\u2062c"},
      {"a byte-order mark inside text", "ok\uFEFF=true", "ok\\ufeff=true"},
      {"tag characters beyond U+FFFF", "hi\U000E0041\U000E007F", "hi\\u{e0041}\\u{e007f}"},
      {"C0 controls", std::string("a\0b\x07" "c\x1f", 6), "a\\x00b\\x07c\\x1f"},
      {"delete", "a\x7f", "a\\x7f"},
      {"a C1 control", "a\u0090b", "a\\u0090b"},
      {"a lone continuation byte", "a\x80" "b", "a\\x80b"},
      {"a lead byte at the end", "a\xf0", "a\\xf0"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"right-to-left letters stay", "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627",
       "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627"},
      {"joined emoji and accents stay as letters", "e\u0301 \U0001F44D\U0001F3FD", "e\u0301 \U0001F44D\U0001F3FD"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::escape(c.in), c.out) << c.what;
}

// A line names an address by its scheme, host, path and parameter names:
// the user part, every query value and the fragment are masked.
TEST(Log, AddressesInLinesLoseTheirUserPartQueryValuesAndFragment) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The user part ends at the last @ before the path, query or fragment, so p@ss is hidden whole
  // while /people/@me stays. Parameter names are kept, but a bare word such as flag has no name to
  // tell from a value and is masked. Empty values and an empty fragment stay as they are. The
  // first # ends the query, so a later question mark belongs to the fragment.
  const Case cases[] = {
      {"ws://user:secret@host/x", "ws://***@host/x"},
      {"wss://token@hub.example:8443/zmp?pair=1", "wss://***@hub.example:8443/zmp?pair=***"},
      {"ws://u:p@host/zmp?token=URLTOKEN123#FRAGSECRET", "ws://***@host/zmp?token=***#***"},
      {"ws://host/zmp?token=abc&room=kitchen&&flag", "ws://host/zmp?token=***&room=***&&***"},
      {"ws://host/zmp?token=&room=", "ws://host/zmp?token=&room="},
      {"ws://host?token=abc", "ws://host?token=***"},
      {"ws://host#only-a-fragment", "ws://host#***"},
      {"ws://host/a#", "ws://host/a#"},
      {"ws://host/a?b=c?d=e#f?g=h", "ws://host/a?b=***#***"},
      {"ws://u@host#f@g", "ws://***@host#***"},
      {"http://a:p@ss@proxy:3128", "http://***@proxy:3128"},
      {"user:pw@proxy:3128", "***@proxy:3128"},
      {"https://[::1]:9000/path", "https://[::1]:9000/path"},
      {"http://host/people/@me?to=a@b#c@d", "http://host/people/@me?to=***#***"},
      {"ws://127.0.0.1:7700/hub", "ws://127.0.0.1:7700/hub"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(log::redact_url(c.in), c.out) << c.in;
  // Redacted, then escaped: nothing of the user part and nothing raw.
  EXPECT_EQ(log::url("ws://u:k@ho\u202Est\n/x"), "ws://***@ho\\u202est\\n/x");
  // The line feed and the escape character sit in the parts that are masked, so nothing is left
  // for the escaping to do.
  EXPECT_EQ(log::url("ws://h/x?k=\n#\x1b"), "ws://h/x?k=***#***");
}

TEST(Log, ALineRateLetsOneLineOutPerIntervalAndCountsWhatItHeldBack) {
  log::LineRate rate(1000);
  struct Step {
    std::int64_t at_ms;
    std::optional<std::uint64_t> admitted;  // the count held back, or nullopt
  };
  // The interval runs from the last line let out, not from the last attempt: the tries at 5000 and
  // 5999 do not push back the one at 6000. Each line let out reports the count held since the one
  // before and starts it again, so 9000 reports only the try at 6500.
  const Step steps[] = {
      {5000, 0},              // the first line goes out
      {5000, std::nullopt},   // the same moment: held back
      {5999, std::nullopt},   // still within the interval
      {6000, 2},              // a second later: out, with the two held back
      {6500, std::nullopt},
      {9000, 1},              // long after: out at once
      {9001, std::nullopt},
  };
  for (const Step& s : steps) EXPECT_EQ(rate.admit(s.at_ms), s.admitted) << "at " << s.at_ms;
  EXPECT_EQ(rate.held(), 1u);
}

// The observer's lambda captures nothing, so it writes to these globals. The mutex is needed
// because one of the lines is logged from another thread.
std::vector<std::string> g_observed;
std::mutex g_observed_mutex;

TEST(Log, TheObserverSeesEveryLineAThreadOrAQuietCaptureTakes) {
  {
    std::lock_guard<std::mutex> lock(g_observed_mutex);
    // Emptied at the start, so the test also holds when it is repeated within one process.
    g_observed.clear();
  }
  log::set_observer([](std::string_view line) {
    std::lock_guard<std::mutex> lock(g_observed_mutex);
    g_observed.emplace_back(line);
  });
  {
    log::Capture outer(true);
    {
      log::Capture inner(true);
      log::warn("inner %d", 1);
      EXPECT_TRUE(inner.contains("inner 1"));
    }
    log::line("TAG", "outer");
    // The thread is joined at once, so its line is sure to come after the outer one and the
    // expected order is fixed.
    std::thread([] { log::error("from a worker"); }).join();
    EXPECT_FALSE(outer.contains("inner 1")) << "the innermost capture took it";
  }
  // The observer is taken off before the next print, which is why "after" is missing from the list
  // below. Left in place, it would go on collecting the lines of later tests.
  log::set_observer(nullptr);
  log::print("after");
  std::lock_guard<std::mutex> lock(g_observed_mutex);
  EXPECT_EQ(g_observed, (std::vector<std::string>{"WARNING: inner 1", "TAG outer", "ERROR: from a worker"}));
}

TEST(Paths, PreparingTheUserFolderCreatesItOrGivesTheSystemsReason) {
  const std::string base = fs::make_temp_dir("orvane-paths");
  ASSERT_EQ(fs::write_file(fs::join(base, "plain-file"), "x"), Error::Ok);
  struct Case {
    const char* name;
    std::string dir;
    const char* reason;  // "" when the folder can be used
  };
  // The third case fails because a parent in the path is a file, the fourth because the folder
  // itself is one; the system gives the same reason for both.
  const Case cases[] = {
      {"a new folder two levels down", fs::join(base, "a/orvane-reality"), ""},
      {"a folder that exists", base, ""},
      {"a folder under a plain file", fs::join(base, "plain-file/orvane-reality"), "Not a directory"},
      {"a plain file in the folder's place", fs::join(base, "plain-file"), "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paths p;
    p.set_user_dir(c.dir);
    // An empty text means that the folder can be used. In the first case this call also has to
    // create the missing levels.
    EXPECT_EQ(p.prepare_user_dir(), c.reason);
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(fs::is_dir(c.dir));
      // Being able to create a folder does not show that files can be written in it, hence a probe
      // file, which must not stay in the user's folder.
      EXPECT_FALSE(fs::entry_exists(fs::join(c.dir, ".write-probe"))) << "the probe is removed";
    }
  }
  (void)fs::remove_all(base);
}

TEST(Files, AFailedWriteGivesTheSystemsReason) {
  const std::string base = fs::make_temp_dir("orvane-files");
  // Starts with old text, so the check after the successful write shows that the reason is cleared
  // and not merely left alone.
  std::string why = "stale";
  EXPECT_EQ(fs::write_file(fs::join(base, "ok.txt"), "x", why), Error::Ok);
  EXPECT_EQ(why, "");
  // The path is the folder itself, which cannot be opened for writing.
  EXPECT_NE(fs::write_file(base, "x", why), Error::Ok);
  EXPECT_EQ(why, "Is a directory");
  EXPECT_NE(fs::write_file(fs::join(base, "missing/x.txt"), "x", why), Error::Ok);
  EXPECT_EQ(why, "No such file or directory");
  // The atomic write says why too, and prints nothing in this form.
  log::Capture lines(true);
  EXPECT_EQ(fs::write_atomic(fs::join(base, "ok.cfg"), "x", ".tmp", why), Error::Ok);
  EXPECT_EQ(why, "");
  EXPECT_NE(fs::write_atomic(fs::join(base, "missing/x.cfg"), "x", ".tmp", why), Error::Ok);
  EXPECT_EQ(why, "No such file or directory");
  // In this form the caller receives the reason and decides whether to log it; printing here too
  // would report one failure twice.
  EXPECT_TRUE(lines.lines().empty());
  (void)fs::remove_all(base);
}

TEST(Paths, UserFolderFollowsXdgAndCanBeSetPerTree) {
  Paths p = Paths::from_environment();
  // Only the end of the path is compared, because the part before it depends on the environment
  // the test runs in.
  EXPECT_TRUE(p.user_dir().ends_with("/orvane-reality"));
  p.set_user_dir("/tmp/x");
  EXPECT_EQ(p.user("room/a.json"), "/tmp/x/room/a.json");
  EXPECT_TRUE(fs::is_dir(p.package_dir()));
}

TEST(PlainRelative, OnlyPlainNamesBelowAFolderPass) {
  struct Case {
    std::string path;
    bool plain, as_folder_entry;
  };
  // A path passes when every part between slashes is a real name: not empty, not a single or
  // double dot, and free of backslashes and NUL. As a folder entry it may also end in one slash,
  // so a/b/ passes while a// still has an empty part. The NUL case gives its length, since a C
  // string would end at the NUL and look like the plain name a.
  const Case cases[] = {
      {"a", true, true},
      {"apps/spin/1.0.0/main.js", true, true},
      {"a/b/", false, true},  // a folder's own entry
      {"", false, false},
      {"/etc/passwd", false, false},
      {"../secret", false, false},
      {"a/../b", false, false},
      {"./x", false, false},
      {"a/./b", false, false},
      {"a//b", false, false},
      {"a\\b", false, false},
      {std::string("a\0b", 3), false, false},
      {"a//", false, false},
      {"/", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs::plain_relative(c.path), c.plain) << c.path;
    EXPECT_EQ(fs::plain_relative(c.path, true), c.as_folder_entry) << c.path << " as a folder entry";
  }
}
