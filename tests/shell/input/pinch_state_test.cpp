/*
 * Feeds scripted frames of tracked flag and pinch strength to a PinchState and compares the edge
 * returned by update with the expected one. The state carries over from step to step, so the order
 * within a case matters, and an empty optional stands for no edge.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/input/pinch_state.h"

using orv::shell::PinchPhase;
using orv::shell::PinchState;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::optional<PinchPhase> kNone;
constexpr std::optional<PinchPhase> kDown = PinchPhase::Down;
constexpr std::optional<PinchPhase> kUp = PinchPhase::Up;

struct Step {
  bool tracked;
  double strength;
  std::optional<PinchPhase> edge;
};

}  // namespace

TEST(PinchState, EdgesNeedAReleaseFirstAndLosingTrackingNeverReleases) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Both limits are inclusive: 0.89 gives nothing and 0.9 gives down, 0.21 holds and 0.2 gives up.
  // A first frame at 1.0 stays silent until a strength such as 0.2 has opened the pinch.
  const std::vector<Case> cases = {
      {"closed on the first tracked frame gives no down",
       {{true, 1.0, kNone}, {true, 1.0, kNone}, {true, 0.2, kNone}, {true, 0.95, kDown}, {true, 0.1, kUp}}},
      {"the band between 0.2 and 0.9 gives no edge",
       {{true, 0.0, kNone}, {true, 0.89, kNone}, {true, 0.9, kDown}, {true, 0.21, kNone}, {true, 0.5, kNone},
        {true, 0.2, kUp}}},
      {"a press needs a release before the next one",
       {{true, 0.0, kNone}, {true, 1.0, kDown}, {true, 0.5, kNone}, {true, 1.0, kNone}, {true, 0.0, kUp},
        {true, 1.0, kDown}}},
      {"strength going to NaN clears without up, and the pinch must reopen",
       {{true, 0.0, kNone}, {true, 1.0, kDown}, {true, kNaN, kNone}, {true, 1.0, kNone}, {true, 0.0, kNone},
        {true, 1.0, kDown}}},
      {"losing tracking clears without up",
       {{true, 0.0, kNone}, {true, 1.0, kDown}, {false, 1.0, kNone}, {true, 0.0, kNone}, {true, 1.0, kDown}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state per case keeps an earlier press from arming the next case.
    PinchState p;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(p.update(s.tracked, s.strength), s.edge) << "step " << i;
    }
  }
}
