// When the shell starts its browser again after it died: a pause that
// doubles with each death within the window, and no start once too many
// deaths fall within it.
#include <gtest/gtest.h>

#include <optional>

#include "shell/panels/restart_backoff.h"

using orv::shell::RestartBackoff;

TEST(RestartBackoff, EachDeathInTheWindowDoublesThePauseUntilTheCapThenTheOldOnesAreForgotten) {
  struct Death {
    std::int64_t at_ms;
    std::optional<std::int64_t> pause_ms;
    int recent;
  };
  const Death deaths[] = {
      {0, 1000, 1},
      {1000, 2000, 2},
      {3000, 4000, 3},
      // The fourth within a minute: no more starts.
      {7000, std::nullopt, 4},
      {59999, std::nullopt, 5},
      // A minute after the first two they no longer count; four are left.
      {61000, std::nullopt, 4},
      // The ones at 3000 and 7000 go too: a third death again.
      {68000, 4000, 3},
      {130000, 1000, 1},
  };
  RestartBackoff backoff;
  for (const Death& d : deaths) {
    EXPECT_EQ(backoff.died(d.at_ms), d.pause_ms) << "at " << d.at_ms;
    EXPECT_EQ(backoff.recent(d.at_ms), d.recent) << "at " << d.at_ms;
  }
}
