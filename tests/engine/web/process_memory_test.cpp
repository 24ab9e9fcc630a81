// The memory bounds of a browser's processes: what a group holds, read from
// the system, and which pages are ended to keep it within its bounds.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/web/process_memory.h"
#include "tests/engine/web/helper_process.h"

namespace {

using orv::MemoryCaps;
using orv::MemoryExcess;
using orv::ProcessMemory;

constexpr std::uint64_t MB = 1024 * 1024;

TEST(ProcessMemory, TheGroupsProcessesAreReadWithTheirMemoryAndKind) {
  orv::test::HelperProcess page({"hold", "96", "--type=renderer"});
  ASSERT_TRUE(page.wait_for("held"));
  orv::test::HelperProcess other({"hold", "1"});
  ASSERT_TRUE(other.wait_for("held"));

  const std::vector<ProcessMemory> group = orv::group_memory(page.pid());
  ASSERT_EQ(group.size(), 1u) << "only the group's own process";
  EXPECT_EQ(group[0].pid, page.pid());
  EXPECT_TRUE(group[0].renderer);
  EXPECT_GE(group[0].rss_bytes, 96 * MB);
  const std::vector<ProcessMemory> plain = orv::group_memory(other.pid());
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(plain[0].renderer);
  EXPECT_LT(plain[0].rss_bytes, 96 * MB);
  // The browser's processes rewrite their command line into one text.
  orv::test::HelperProcess retitled({"hold", "1", "--retitle", "--type=renderer"});
  ASSERT_TRUE(retitled.wait_for("held"));
  const std::vector<ProcessMemory> titled = orv::group_memory(retitled.pid());
  ASSERT_EQ(titled.size(), 1u);
  EXPECT_TRUE(titled[0].renderer);

  // Only a process of the group is ended.
  EXPECT_FALSE(orv::kill_in_group(other.pid(), page.pid()));
  EXPECT_EQ(::kill(other.pid(), 0), 0) << "still running";
  EXPECT_TRUE(orv::kill_in_group(page.pid(), page.pid()));
  page.kill();
  EXPECT_TRUE(orv::group_memory(page.pid()).empty()) << "a group that is gone holds nothing";
}

TEST(ProcessMemory, PagesOverTheirBoundGoThenTheLargestUntilTheGroupFits) {
  // pid, MiB, renderer.
  const std::vector<ProcessMemory> group = {
      {1, 300 * MB, false},  // the browser itself
      {2, 900 * MB, true},   {3, 400 * MB, true}, {4, 250 * MB, true}, {5, 400 * MB, true},
      {6, 700 * MB, false},  // a helper over the page bound: never ended
  };
  struct Case {
    const char* name;
    MemoryCaps caps;
    std::vector<std::pair<int, MemoryExcess>> ended;
  };
  const std::vector<Case> cases = {
      {"no bounds", {0, 0}, {}},
      {"all within", {1000 * MB, 4000 * MB}, {}},
      {"one page over its bound", {800 * MB, 0}, {{2, MemoryExcess::Page}}},
      {"a page at its bound stays", {900 * MB, 0}, {}},
      {"the sum over: the largest first", {0, 2500 * MB}, {{2, MemoryExcess::Total}}},
      // After page 2 the sum is 2050: 3 and 5 are alike, the lower pid goes first.
      {"until it fits", {800 * MB, 1500 * MB}, {{2, MemoryExcess::Page}, {3, MemoryExcess::Total}, {5, MemoryExcess::Total}}},
      {"helpers alone cannot be ended", {0, 900 * MB}, {{2, MemoryExcess::Total}, {3, MemoryExcess::Total},
                                                         {5, MemoryExcess::Total}, {4, MemoryExcess::Total}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, MemoryExcess>> ended;
    for (const orv::MemoryVerdict& v : orv::over_caps(group, c.caps)) ended.push_back({v.process.pid, v.why});
    EXPECT_EQ(ended, c.ended);
  }
}

TEST(ProcessMemory, AnEndedPageThatStillShowsIsNotEndedAgainNorCountedUntilItIsGone) {
  // The group measured again and again, as the browser's host does: what
  // is still ending is left out, the rest judged, and what is judged ended.
  const MemoryCaps caps{800 * MB, 1000 * MB};
  struct Step {
    const char* name;
    int pgid;
    std::vector<ProcessMemory> group;  // pid, bytes, renderer
    std::vector<int> living;
    std::vector<int> ended;
  };
  const std::vector<Step> steps = {
      {"the largest page goes for the sum", 10,
       {{1, 300 * MB, false}, {2, 500 * MB, true}, {3, 400 * MB, true}}, {1, 2, 3}, {2}},
      {"it still shows while it dies: the rest fit", 10,
       {{1, 300 * MB, false}, {2, 500 * MB, true}, {3, 400 * MB, true}}, {1, 3}, {}},
      {"a page over its own bound goes once", 10,
       {{1, 300 * MB, false}, {2, 500 * MB, true}, {3, 900 * MB, true}}, {1, 3}, {3}},
      {"and is left out while it dies", 10,
       {{1, 300 * MB, false}, {2, 500 * MB, true}, {3, 900 * MB, true}}, {1}, {}},
      {"gone from the group", 10, {{1, 300 * MB, false}}, {1}, {}},
      {"its pid given to a new page is judged anew", 10,
       {{1, 300 * MB, false}, {2, 900 * MB, true}}, {1, 2}, {2}},
      {"a new browser's group forgets the old one's", 20,
       {{2, 100 * MB, true}, {4, 300 * MB, false}}, {2, 4}, {}},
  };
  orv::EndingProcesses ending;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::vector<ProcessMemory> living = ending.living(s.pgid, s.group);
    std::vector<int> pids, ended;
    for (const ProcessMemory& p : living) pids.push_back(p.pid);
    EXPECT_EQ(pids, s.living);
    for (const orv::MemoryVerdict& v : orv::over_caps(living, caps)) {
      ended.push_back(v.process.pid);
      ending.ended(v.process.pid);
    }
    EXPECT_EQ(ended, s.ended);
  }
}

}  // namespace
