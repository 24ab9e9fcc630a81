// The rules every study behind a portal door shares: its table depth range
// and when the wearer outside is looking into it.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "shell/showcase/kit/study_portal.h"

namespace orv::shell {
namespace {

// Tests rules that are plain functions of their arguments, so no tree, gate or renderer is set up.
// Each test walks a table of inputs that lie on, inside and outside a limit. The viewing rule
// takes the eye and the gaze in the gate's own space, with the room on the negative Z side.
TEST(StudyPortalRules, TableDepthIsClampedAndANonFiniteRequestIsIgnored) {
  struct Case {
    float requested;
    std::optional<float> taken;
  };
  const Case cases[] = {
      {0.5f, 0.95f},
      {3.0f, 2.38f},
      {1.95f, 1.95f},
      {0.95f, 0.95f},
      {-1.0f, 0.95f},
      {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<float>::infinity(), std::nullopt},
      {-std::numeric_limits<float>::infinity(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    const std::optional<float> taken = StudyPortalRules::table_depth(c.requested);
    // Infinity must be refused, not clamped to 2.38, so presence is compared first; stopping here
    // also keeps the next line from reading an empty optional.
    ASSERT_EQ(taken.has_value(), c.taken.has_value());
    if (taken) { EXPECT_FLOAT_EQ(*taken, *c.taken); }
  }
}

TEST(StudyPortalRules, TheWearerLooksInOnlyFromInFrontThroughTheOpening) {
  struct Case {
    const char* what;
    float opening;
    Vec3 eye, gaze;
    bool viewing;
  };
  // The gaze is followed from the eye to the plane z = 0. The oblique case takes two steps: x is
  // 0.5 - 2 * 0.25 = 0, at height 1. The gaze away would meet the plane at a good point one step
  // backwards, so the direction has to be checked too.
  const Case cases[] = {
      {"straight through the open door", 1.0f, {0, 1.6f, -1}, {0, 0, 1}, true},
      {"obliquely through its middle", 1.0f, {0.5f, 1.0f, -2}, {-0.25f, 0, 1}, true},
      {"a shut door", 0.0f, {0, 1.6f, -1}, {0, 0, 1}, false},
      {"eye behind the plane", 1.0f, {0, 1.6f, 0.2f}, {0, 0, 1}, false},
      {"eye on the plane", 1.0f, {0, 1.6f, 0}, {0, 0, 1}, false},
      {"gaze away from the door", 1.0f, {0, 1.6f, -1}, {0, 0, -1}, false},
      {"gaze along the wall", 1.0f, {0, 1.6f, -1}, {1, 0, 0}, false},
      {"gaze meets the plane beside the door", 1.0f, {0, 1.6f, -1}, {1, 0, 1}, false},
      {"gaze meets the plane above the arch", 1.0f, {0, 1.6f, -1}, {0, 1, 1}, false},
      {"half open, below the sill", 0.5f, {0, 0.5f, -1}, {0, 0, 1}, false},
      {"half open, through the slit", 0.5f, {0, 1.5f, -1}, {0, 0, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StudyPortalRules::viewing(PortalAperture{c.opening}, c.eye, c.gaze), c.viewing);
  }
}

TEST(StudyXrScale, AWideTargetIsScaledDownButNeverAboveTheViewportsScale) {
  struct Case {
    Vec2i target;
    float incoming, scale;
  };
  // Only a width above 2160 limits the scale: 2160 / 2880 = 0.75, and the lower of that and the
  // incoming scale wins. The last row shows that the limit is skipped for narrow targets, since
  // 2160 / 1440 would cut 2.0 to 1.5.
  const Case cases[] = {
      {{2880, 3120}, 1.0f, 0.75f},
      {{2000, 2100}, 0.9f, 0.9f},
      {{2880, 3120}, 0.6f, 0.6f},
      {{2160, 2160}, 1.0f, 1.0f},
      {{4320, 4320}, 0.8f, 0.5f},
      // A supersampled narrow target keeps its scale above 1.
      {{1440, 1584}, 2.0f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.x);
    EXPECT_FLOAT_EQ(xr_scale(c.target, c.incoming), c.scale);
  }
}

}  // namespace
}  // namespace orv::shell
