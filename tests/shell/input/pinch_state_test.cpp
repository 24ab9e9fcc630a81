#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/input/pinch_state.h"

using orv::shell::PinchState;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Step {
  bool tracked;
  double strength;
  const char* edge;
};

}  // namespace

TEST(PinchState, EdgesNeedAReleaseFirstAndLosingTrackingNeverReleases) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"closed on the first tracked frame gives no down",
       {{true, 1.0, ""}, {true, 1.0, ""}, {true, 0.2, ""}, {true, 0.95, "down"}, {true, 0.1, "up"}}},
      {"the band between 0.2 and 0.9 gives no edge",
       {{true, 0.0, ""}, {true, 0.89, ""}, {true, 0.9, "down"}, {true, 0.21, ""}, {true, 0.5, ""}, {true, 0.2, "up"}}},
      {"a press needs a release before the next one",
       {{true, 0.0, ""}, {true, 1.0, "down"}, {true, 0.5, ""}, {true, 1.0, ""}, {true, 0.0, "up"}, {true, 1.0, "down"}}},
      {"strength going to NaN clears without up, and the pinch must reopen",
       {{true, 0.0, ""}, {true, 1.0, "down"}, {true, kNaN, ""}, {true, 1.0, ""}, {true, 0.0, ""}, {true, 1.0, "down"}}},
      {"losing tracking clears without up",
       {{true, 0.0, ""}, {true, 1.0, "down"}, {false, 1.0, ""}, {true, 0.0, ""}, {true, 1.0, "down"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PinchState p;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(p.update(s.tracked, s.strength), s.edge) << "step " << i;
    }
  }
}
