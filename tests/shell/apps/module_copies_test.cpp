// The module copies of script-runtime apps: at their relative paths,
// bounded before anything is written, and whole whenever the writer is
// killed, old or new but never empty or torn.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "engine/core/file_io.h"
#include "engine/pack/package_files.h"
#include "shell/apps/module_copies.h"
#include "tests/support/zip_writer.h"

using namespace orv;
using namespace orv::shell;

namespace {

class ModuleCopyFiles : public ::testing::Test {
 protected:
  ~ModuleCopyFiles() override { (void)fs::remove_all(root); }
  // A pack of `files` under apps/m/<version>/, mounted into `files_of`.
  std::string pack(const std::string& version, const std::map<std::string, std::string>& files) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [path, text] : files) entries.emplace_back("apps/m/" + version + "/" + path, text);
    const std::string file = fs::join(root, "m-" + version + ".pck");
    EXPECT_TRUE(orv::test::write_zip(file, entries));
    return file;
  }
  static ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  const std::string root = fs::make_temp_dir("orvane-modules");
  const std::string cache = fs::join(root, "cache");
};

TEST_F(ModuleCopyFiles, ModulesAreCopiedAtTheirPathsOnlyWhenTheyFitAndOnlyWhenTheyChanged) {
  PackageFiles files("");
  ASSERT_EQ(files.mount(pack("1", {{"app.js", "export {}"},
                                   {"lib/util.mjs", "export const u = 1;"},
                                   {"data/cfg.json", "{}"},
                                   {"notes.txt", "not a module"}}),
                        "apps/m/1/"),
            MountError::Ok);
  const ModuleCopies first = copy_modules(files, "apps/m/1/", cache, 1000);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.written, 3);
  EXPECT_EQ(first.bytes, 9u + 19u + 2u);
  EXPECT_EQ(fs::read_file(fs::join(cache, "lib/util.mjs")), "export const u = 1;");
  EXPECT_FALSE(fs::exists(fs::join(cache, "notes.txt")));

  const ino_t app = inode(fs::join(cache, "app.js"));
  const ModuleCopies again = copy_modules(files, "apps/m/1/", cache, 1000);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.written, 0) << "copies that hold their bytes are left alone";
  EXPECT_EQ(inode(fs::join(cache, "app.js")), app);

  const std::string other = fs::join(root, "other");
  const ModuleCopies over = copy_modules(files, "apps/m/1/", other, 29);
  EXPECT_EQ(over.error, "its modules hold 30 bytes, more than the 29 an app may copy");
  EXPECT_FALSE(fs::exists(other)) << "nothing is written when they do not fit";
}

// A child copies two versions of the same modules by turns, without end,
// and is killed at random points; every copy left must be one version or
// the other, whole.
TEST_F(ModuleCopyFiles, ACopierKilledAtAnyPointLeavesEveryCopyWholeOldOrNew) {
  constexpr int kModules = 6;  // of 96 and 160 KiB
  std::map<std::string, std::string> a, b;
  for (int i = 0; i < kModules; ++i) {
    const std::string name = "lib/m" + std::to_string(i) + ".js";
    a[name] = "// a\n" + std::string(96 * 1024 + i, 'a');
    b[name] = "// b\n" + std::string(160 * 1024 + i, 'b');
  }
  const std::string pack_a = pack("a", a), pack_b = pack("b", b);
  std::mt19937 rng(53);
  int mixed = 0, torn = 0, empty = 0;
  for (int kill = 0; kill < 200; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      PackageFiles files("");
      if (files.mount(pack_a, "apps/m/a/") != MountError::Ok || files.mount(pack_b, "apps/m/b/") != MountError::Ok)
        ::_exit(2);
      for (int round = 0;; ++round) {
        if (!copy_modules(files, round % 2 ? "apps/m/b/" : "apps/m/a/", cache, ~std::uint64_t(0)).ok()) ::_exit(3);
        if (::write(ready[1], "r", 1) != 1) ::_exit(4);
      }
    }
    ::close(ready[1]);
    // A few whole rounds first, then a kill somewhere in the next one.
    const int rounds = int(rng() % 3);
    char c = 0;
    bool lived = true;
    for (int r = 0; r < rounds && lived; ++r) {
      pollfd p{ready[0], POLLIN, 0};
      lived = ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &c, 1) == 1;
    }
    const unsigned spin = rng() % 4000000;
    volatile unsigned sink = 0;
    for (unsigned i = 0; i < spin; ++i) sink = sink + 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ASSERT_TRUE(lived) << "the copier stopped by itself";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    int as = 0, bs = 0;
    for (const auto& [name, text] : a) {
      const std::optional<std::string> copy = fs::read_file(fs::join(cache, name));
      if (!copy) continue;
      as += *copy == text;
      bs += *copy == b[name];
      empty += copy->empty();
      torn += !copy->empty() && *copy != text && *copy != b[name];
    }
    mixed += as > 0 && bs > 0;
  }
  EXPECT_EQ(empty, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(mixed, 0) << "some kills came in the middle of a round of copies";
}

}  // namespace
