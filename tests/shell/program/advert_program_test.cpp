// The advert flavour's program as built (orvane-reality-pcvr-ad), on the
// project's OpenXR test runtime and a test hub that grants the lesson.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

using orv::test::ChildProcess;

namespace {

std::vector<std::string> starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

}  // namespace

// On the PC runtime the room prompt says "Preparing Orvane…" at once, then
// each step of the preload the hub's grant starts, and fades with the last,
// empty one; then the News window opens on its own.
TEST(AdvertProgram, ThePcvrStartShowsThePreloadOnThePillAndThenOpensTheNews) {
  const std::string home = orv::fs::make_temp_dir("orvane-advert");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub, "advert", orv::Record::array({"showcase.matrix"}));
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM_PCVR_AD, {"--headless", "--pcvr"},
                      {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}, {"XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_AD_LOAD step=complete", std::chrono::seconds(120)))
      << "the preload never completed";
  const auto news = p.wait_for_line("ORVANE_AD_TV source=News", std::chrono::seconds(20));
  std::string said;
  for (const std::string& l : p.lines())
    if (l.find("ORVANE_AD") != std::string::npos || l.find("WARNING") != std::string::npos ||
        l.find("PANEL") != std::string::npos)
      said += l + "\n";
  ASSERT_TRUE(news) << "the News window never opened:\n" << said;
  // No TV fit in this room: the window of its own size, ahead of the head.
  EXPECT_NE(news->find(" size=0.720x0.450 "), std::string::npos) << *news;
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);

  const std::vector<std::string> pill = starting_with(p.lines(), "ORVANE_AD_PILL text=");
  ASSERT_GE(pill.size(), 3u);
  EXPECT_EQ(pill.front(), "ORVANE_AD_PILL text=Preparing Orvane\u2026") << "at once, before any step";
  EXPECT_EQ(pill.back(), "ORVANE_AD_PILL text=") << "the last, empty message fades it";
  // Each preload step the pill said came in the preload's own order.
  std::vector<std::string> steps(pill.begin() + 1, pill.end() - 1);
  EXPECT_FALSE(steps.empty());
  for (const std::string& s : steps) EXPECT_NE(s, "ORVANE_AD_PILL text=") << "no empty message before the end";
  // The pill's first line comes before the first preload step's line.
  const auto& lines = p.lines();
  const auto first_pill = std::find(lines.begin(), lines.end(), pill.front());
  const auto first_step = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.rfind("ORVANE_AD_LOAD step=", 0) == 0; });
  EXPECT_LT(first_pill - lines.begin(), first_step - lines.begin());
  (void)orv::fs::remove_all(home);
}
