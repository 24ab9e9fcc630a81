/*
 * Checks how PackageFiles lays zip packs over a package folder: which copy of a file is read,
 * which packs are refused, and which paths name nothing. Each case works in its own temporary
 * Folders, which holds the package folder and, beside it, the packs written for the test. A pack's
 * contents can therefore be reached through mount() alone, and the folder is deleted when the case
 * ends.
 */
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/pack/package_files.h"
#include "tests/support/zip_writer.h"

namespace orv {
namespace {

// dir must stay declared above package: members are initialised in that order, and package is
// built from dir. The destructor removes dir, and with it the package folder and the packs that
// zip() wrote.
struct Folders {
  std::string dir = fs::make_temp_dir("orvane-pack");
  std::string package = fs::join(dir, "package");
  Folders() { EXPECT_EQ(fs::make_dirs(package), Error::Ok); }
  ~Folders() { (void)fs::remove_all(dir); }
  std::string zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string path = fs::join(dir, name);
    EXPECT_TRUE(test::write_zip(path, entries));
    return path;
  }
};

TEST(PackageFiles, AMountedPackAddsItsFilesWithoutReplacingOnesAlreadyThere) {
  Folders f;
  ASSERT_EQ(fs::make_dirs(fs::join(f.package, "apps/spin/1.0.0")), Error::Ok);
  ASSERT_EQ(fs::write_file(fs::join(f.package, "apps/spin/1.0.0/main.js"), "package"), Error::Ok);
  PackageFiles files(f.package);
  // The entries "apps/" and "apps/spin/" are folders above the mount root. They are accepted as
  // the way down to it, while a file at that level would make the pack fail with OutsideRoot.
  const std::string first = f.zip("first.pck", {{"apps/", ""},
                                                {"apps/spin/", ""},
                                                {"apps/spin/1.0.0/main.js", "first"},
                                                {"apps/spin/1.0.0/lib/util.js", "util-first"}});
  const std::string second = f.zip("second.pck", {{"apps/spin/1.0.0/lib/util.js", "util-second"},
                                                  {"apps/spin/1.0.0/data/cfg.json", "{}"}});
  ASSERT_EQ(files.mount(first, "apps/spin/1.0.0/"), MountError::Ok);
  ASSERT_EQ(files.mount(second, "apps/spin/1.0.0/"), MountError::Ok);
  EXPECT_EQ(files.mount(first, "apps/spin/1.0.0/"), MountError::Ok) << "mounting again changes nothing";

  EXPECT_EQ(files.read("apps/spin/1.0.0/main.js"), "package") << "the package folder comes first";
  EXPECT_EQ(files.read("apps/spin/1.0.0/lib/util.js"), "util-first") << "an earlier pack wins";
  EXPECT_EQ(files.read("apps/spin/1.0.0/data/cfg.json"), "{}");
  EXPECT_FALSE(files.read("apps/spin/1.0.0/none.js"));
  // The listing merges the folder and both packs, sorted and relative to the folder asked for.
  // main.js and util.js each exist in two places but appear once.
  EXPECT_EQ(files.list("apps/spin/1.0.0"), (std::vector<std::string>{"data/cfg.json", "lib/util.js", "main.js"}));

  EXPECT_TRUE(files.unmount(first));
  // The first pack was mounted twice, yet a single unmount took it out, so mounts are not counted.
  EXPECT_FALSE(files.unmount(first));
  EXPECT_EQ(files.read("apps/spin/1.0.0/lib/util.js"), "util-second") << "once the first is out, the second shows";
}

TEST(PackageFiles, APackWithAnythingOutsideItsRootOrNoArchiveDoesNotMount) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    MountError want;
  };
  // The first row pairs a proper file with a bad one. It shows that a pack is refused as a whole:
  // main.js must not become readable because its own path was in order.
  const Case cases[] = {
      {"a file climbing out", {{"apps/spin/1.0.0/main.js", "x"}, {"apps/spin/1.0.0/../../../x", "y"}},
       MountError::OutsideRoot},
      {"a leading ../", {{"../x", "y"}}, MountError::OutsideRoot},
      {"an absolute path", {{"/etc/cron.d/x", "y"}}, MountError::OutsideRoot},
      {"another app's files", {{"apps/other/1.0.0/main.js", "y"}}, MountError::OutsideRoot},
      {"a file beside the root", {{"apps/spin/x.js", "y"}}, MountError::OutsideRoot},
      {"another version", {{"apps/spin/2.0.0/main.js", "y"}}, MountError::OutsideRoot},
      {"a file in the package's own folders", {{"config/local.cfg", "y"}}, MountError::OutsideRoot},
      {"a backslash", {{"apps\\spin\\1.0.0\\main.js", "y"}}, MountError::OutsideRoot},
  };
  for (const auto& c : cases) {
    Folders f;
    PackageFiles files(f.package);
    const std::string pack = f.zip("p.pck", c.entries);
    EXPECT_EQ(files.mount(pack, "apps/spin/1.0.0/"), c.want) << c.name;
    EXPECT_FALSE(files.mounted(pack)) << c.name;
    EXPECT_FALSE(files.exists("apps/spin/1.0.0/main.js")) << c.name;
  }
  Folders f;
  PackageFiles files(f.package);
  ASSERT_EQ(fs::write_file(fs::join(f.dir, "junk.pck"), "not a zip at all"), Error::Ok);
  EXPECT_EQ(files.mount(fs::join(f.dir, "junk.pck"), "apps/spin/1.0.0/"), MountError::CantOpen);
  EXPECT_EQ(files.mount(fs::join(f.dir, "missing.pck"), "apps/spin/1.0.0/"), MountError::CantOpen);
}

TEST(PackageFiles, APackThatWouldUnpackPastItsBoundDoesNotMount) {
  const std::string mb(1 << 20, 'x');  // deflates to a few kilobytes
  std::vector<std::pair<std::string, std::string>> many;
  // The loop uses <=, so it makes MAX_ENTRIES + 1 files. They are empty, so the number of files is
  // what refuses the pack and not its size.
  for (std::size_t i = 0; i <= PackageFiles::MAX_ENTRIES; ++i) many.emplace_back("apps/spin/1.0.0/" + std::to_string(i), "");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    MountError want;
  };
  const std::vector<Case> cases = {
      {"just within", {{"apps/spin/1.0.0/a.js", mb}, {"apps/spin/1.0.0/b.js", mb}}, MountError::Ok},
      {"two files past it together",
       {{"apps/spin/1.0.0/a.js", mb}, {"apps/spin/1.0.0/b.js", mb}, {"apps/spin/1.0.0/c.js", "x"}},
       MountError::TooLarge},
      {"one file past it", {{"apps/spin/1.0.0/a.js", mb + mb + "x"}}, MountError::TooLarge},
      {"too many files", many, MountError::TooLarge},
  };
  for (const auto& c : cases) {
    Folders f;
    PackageFiles files(f.package);
    const std::string pack = f.zip("p.pck", c.entries);
    // The bound is 2 MiB of unpacked data, summed over the files. Two files of 1 MiB meet it
    // exactly and mount; one more byte, in a third file or in a single large one, is too much.
    EXPECT_EQ(files.mount(pack, "apps/spin/1.0.0/", 2 * mb.size()), c.want) << c.name;
    EXPECT_EQ(files.mounted(pack), c.want == MountError::Ok) << c.name;
  }
}

TEST(PackageFiles, PathsThatAreNotPlainNameNothing) {
  Folders f;
  // The file really exists beside the package folder, so "../secret" would be read if the path
  // were followed.
  ASSERT_EQ(fs::write_file(fs::join(f.dir, "secret"), "s"), Error::Ok);
  PackageFiles files(f.package);
  for (const char* path : {"../secret", "/etc/passwd", "a//b", "./x", "a/./b", "", "a\\b"}) {
    EXPECT_FALSE(PackageFiles::plain_path(path)) << path;
    EXPECT_FALSE(files.read(path)) << path;
  }
  EXPECT_TRUE(PackageFiles::plain_path("apps/spin/1.0.0/main.js"));
}

}  // namespace
}  // namespace orv
