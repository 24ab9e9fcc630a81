// The program under a hub that floods it: a short flood at the full rate is
// enough to show the bound (the link closes with the policy code instead of
// queueing) and the recovery (an op sent afterwards is answered). The full
// ten seconds, with memory and answer times, are run by the flood benchmark.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/hub_flood.h"

TEST(ProgramUnderFlood, AHundredThousandFramesASecondCloseTheLinkAndAnOpIsAnsweredAfter) {
  const auto run = orv::test::flood_program(ORVANE_PROGRAM, 100000, std::chrono::milliseconds(1500));
  ASSERT_EQ(run.failure, "");
  // The hub sends only while a connection is open: each one takes at most
  // the bound before it is closed, and the backoff passes before the next.
  EXPECT_GT(run.frames_sent, 512u);
  EXPECT_GE(run.policy_closes, 1) << "the backlog was queued instead of bounded";
  EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& l) {
    return l.starts_with("WARNING: Hub link closed with 1008: inbound backlog exceeds");
  }));
  EXPECT_TRUE(run.answer_ms.has_value());
  EXPECT_EQ(run.exit_status, 0);
}
