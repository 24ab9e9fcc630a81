// The home sheet's rules that need no nodes: which key is blocked and why,
// the launcher's keys and tab names, the forget confirmation, the table
// probe's hold, the page cursor and the saved layout's name.
#include <gtest/gtest.h>

#include "shell/ui/home_page.h"

using namespace orv;
using namespace orv::shell::home;
using orv::shell::Hand;

TEST(HomeRules, EachBlockingKeyShowsItsReasonInOrder) {
  const std::string tracked = "Needs a tracked room. Open Settings \u2192 Room to enable or resume mapping.";
  const std::string saved = "Needs the hub and saved scene. Try again when connected.";
  struct Case {
    const char* key;
    Conditions c;
    std::string reason;
  };
  // One usable state and two that each drop a single condition: unlocked lacks the lock, loading
  // lacks the saved scene. A row built on either one therefore ties its text to that cause.
  const Conditions ready{.locked = true, .scene_ready = true, .session = true};
  const Conditions unlocked{.locked = false, .scene_ready = true, .session = true};
  const Conditions loading{.locked = true, .scene_ready = false, .session = true};
  // An empty reason means the key may run. Rows with two failing conditions pin the order of the
  // checks: load_layouts with neither lock nor scene gives the tracked-room text, and voice_app
  // with neither session nor lock gives the hub text. For the Grovik key, a locked room or a
  // configured terminal is enough. The mapping, tab and layout keys pass even with default
  // Conditions.
  const Case cases[] = {
      {"Grovik", unlocked, "No session terminal address. Open it in Browser or configure Grovik."},
      {"Grovik", {.locked = false, .terminal_configured = true}, ""},
      {"Grovik", ready, ""},
      {"voice_app", {.locked = false, .session = false}, "Creating an app by voice needs a hub connection."},
      {"voice_app", unlocked, "Lock the room before creating an app."},
      {"voice_app", {.locked = true, .scene_ready = false, .session = true}, ""},
      {"companion", {.locked = false, .scene_ready = false},
       "Companion needs a tracked room. Open Settings \u2192 Room to resume mapping."},
      {"companion", loading, "Companion needs the hub connection and saved scene."},
      {"companion", {.locked = false, .companion_on = true}, ""},
      {"pin_apps", unlocked, tracked},
      {"save_layout", loading, saved},
      {"load_layouts", {.locked = false, .scene_ready = false}, tracked},
      {"clear", loading, saved},
      {"primitive:box", unlocked, tracked},
      {"primitive:text", loading, saved},
      {"primitive:box", ready, ""},
      {"mapping", {}, ""},
      {"tab:Room", {}, ""},
      {"layout:0", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(action_blocked(c.key, c.c), c.reason);
  }
}

TEST(HomeRules, LauncherKeysNameTabsAndDiagnosticsIsTools) {
  EXPECT_EQ(bloom_tab("create"), Tab::Create);
  for (const char* k : {"controls", "home", "room"}) EXPECT_EQ(bloom_tab(k), Tab::Room) << k;
  EXPECT_EQ(bloom_tab("settings"), Tab::Display);
  for (const char* k : {"diagnostics", "tools"}) EXPECT_EQ(bloom_tab(k), Tab::Tools) << k;
  // Keys match exactly, so "Create" finds nothing although "create" does.
  for (const char* k : {"", "Create", "browser", "fun", "nothing"}) EXPECT_FALSE(bloom_tab(k)) << k;
  // Only this old name is tried in mixed case; the tab names themselves are case-sensitive, as the
  // failing "input" below shows.
  EXPECT_EQ(tab_named("DiAgNoStIcS"), Tab::Tools);
  EXPECT_EQ(tab_named("Input"), Tab::Input);
  EXPECT_FALSE(tab_named("input"));
  EXPECT_EQ(tab_title(Tab::Display), "Display & Voice");
}

TEST(HomeForget, TheSameHandConfirmsWithinFourSecondsAndTheOtherHandDoesNothing) {
  ForgetConfirm f;
  EXPECT_EQ(f.tap(Hand::Left, 1000, "room-a"), ForgetConfirm::Tap::Armed);
  std::vector<int> counts;
  // The remainder is rounded up to whole seconds: at 2000 there are 3000 ms left, giving 3, and at
  // 4999 the last millisecond still reads 1. After the deadline it stays at 0 and does not go
  // negative.
  for (std::int64_t t = 1000; t < 5000; t += 1000) counts.push_back(f.seconds_left(t));
  EXPECT_EQ(counts, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(f.seconds_left(4999), 1);
  EXPECT_EQ(f.seconds_left(6000), 0);
  // Ignored must also leave the first hand's arming intact, or the left tap at 4999 would arm
  // again and not confirm.
  EXPECT_EQ(f.tap(Hand::Right, 2000, "room-a"), ForgetConfirm::Tap::Ignored);
  EXPECT_TRUE(f.armed(2000, "room-a"));
  EXPECT_EQ(f.tap(Hand::Left, 4999, "room-a"), ForgetConfirm::Tap::Confirmed);
  EXPECT_FALSE(f.active());

  // Once the four seconds are over, or in another room, a tap arms anew.
  EXPECT_EQ(f.tap(Hand::Left, 10000, "room-a"), ForgetConfirm::Tap::Armed);
  // Exactly 4000 ms after the tap at 10000, so the end of the window is exclusive. This tap opens
  // a new window up to 18000, which means the refusal at 15000 below comes from the other room and
  // not from the time.
  EXPECT_EQ(f.tap(Hand::Left, 14000, "room-a"), ForgetConfirm::Tap::Armed);
  EXPECT_FALSE(f.armed(15000, "room-b"));
  EXPECT_EQ(f.tap(Hand::Left, 15000, "room-b"), ForgetConfirm::Tap::Armed);
}

TEST(HomeTableProbe, AWanderingCandidateRestartsTheHoldAndAStillOneIsSaved) {
  TableProbe p;
  p.start(0);
  EXPECT_EQ(p.due(700), TableProbe::Step::Wait) << "the first look comes after 750 ms";
  // An ASSERT, because seen() is the answer to a Look and the later times build on this one. The
  // first candidate sets the remembered centre, x = 0, and starts the hold at 750.
  ASSERT_EQ(p.due(750), TableProbe::Step::Look);
  EXPECT_FALSE(p.seen(750, TableCandidateSeen{Vec3(0, 0.7f, -1), Vec2(0.3f, 0.2f)}).saved);
  EXPECT_EQ(p.due(850), TableProbe::Step::Wait) << "looks come 150 ms apart";
  ASSERT_EQ(p.due(900), TableProbe::Step::Look);
  // Within tolerance, but the remembered centre stays at x = 0. Had it followed to 0.07, the next
  // candidate at 0.08 would be only 0.01 m off and the hold would go on.
  EXPECT_FALSE(p.seen(900, TableCandidateSeen{Vec3(0.07f, 0.7f, -1), Vec2(0.3f, 0.2f)}).saved);
  // 0.08 m away from the remembered centre: the hold starts again at 1050.
  ASSERT_EQ(p.due(1050), TableProbe::Step::Look);
  EXPECT_FALSE(p.seen(1050, TableCandidateSeen{Vec3(0.08f, 0.7f, -1), Vec2(0.3f, 0.2f)}).saved);
  ASSERT_EQ(p.due(1250), TableProbe::Step::Look);
  EXPECT_FALSE(p.seen(1250, TableCandidateSeen{Vec3(0.1f, 0.7f, -1), Vec2(0.3f, 0.2f)}).saved)
      << "450 ms after 750 would have saved, but the candidate wandered";
  ASSERT_EQ(p.due(1500), TableProbe::Step::Look);
  // The hold that began at 1050 is now 450 ms old, and 0.09 lies 0.01 m from its centre at 0.08,
  // so this look saves.
  const TableProbe::Result r = p.seen(1500, TableCandidateSeen{Vec3(0.09f, 0.7f, -1), Vec2(0.25f, 0.2f)});
  EXPECT_TRUE(r.saved);
  // The size comes from the last look, 0.25, not from the 0.3 that began the hold.
  EXPECT_EQ(r.table.half, Vec2(0.25f, 0.2f));
  EXPECT_FALSE(p.running());
  EXPECT_EQ(p.due(1600), TableProbe::Step::Idle);
}

TEST(HomeTableProbe, WithoutAStableCandidateItMissesOnceAfterEightSeconds) {
  TableProbe p;
  p.start(0);
  int looks = 0, misses = 0;
  // Runs a second past the limit, so a repeated miss would be counted too.
  for (std::int64_t t = 0; t <= 9000; t += 50) {
    const TableProbe::Step s = p.due(t);
    if (s == TableProbe::Step::Look) {
      ++looks;
      // A candidate that vanishes every other look never holds.
      const auto seen = looks % 2 ? std::optional(TableCandidateSeen{Vec3(0, 0.7f, -1), Vec2(0.3f)}) : std::nullopt;
      EXPECT_FALSE(p.seen(t, seen).saved);
    }
    if (s == TableProbe::Step::Missed) ++misses;
  }
  EXPECT_EQ(misses, 1);
  // Looks at 750, 900 and so on up to 7950 make 49; the bound leaves some slack.
  EXPECT_GT(looks, 40);
  EXPECT_FALSE(p.stop()) << "the miss ended it";
}

TEST(HomePage, SegmentsAndRowsFollowTheColumn) {
  SheetPage page;
  page.segments("Menu Hand", "menu_hand", {"left", "right", "both"}, {"Left", "Right", "Both"}, "right");
  ASSERT_EQ(page.captions.size(), 1u);
  EXPECT_EQ(page.captions[0].text, "MENU HAND");
  ASSERT_EQ(page.wells.size(), 1u);
  EXPECT_EQ(page.wells[0].rect, (Rect{X, CONTENT_TOP + CAPTION_STEP, WIDTH, ROW}));
  ASSERT_EQ(page.buttons.size(), 3u);
  // A segment's key is the group and the option's value joined by a colon, and the segment whose
  // value equals the last argument is selected.
  EXPECT_EQ(page.buttons[1].key, "menu_hand:right");
  EXPECT_TRUE(page.buttons[1].selected);
  EXPECT_FALSE(page.buttons[0].selected);
  // Segments sit 3 units inside the well at each end and touch each other: the third starts at X +
  // 3 + 2w and ends at X + WIDTH - 3.
  const float w = (WIDTH - 6.0f) / 3.0f;
  EXPECT_FLOAT_EQ(page.buttons[2].rect.x, X + 3.0f + 2.0f * w);
  EXPECT_FLOAT_EQ(page.buttons[2].rect.w, w);
  page.pair(SheetPage::control("a", "A"), SheetPage::control("b", "B"));
  // Index 4 is the right half of the pair, after three segments and the left half. Its y shows
  // that the segments moved the column on by one ROW and one GUTTER.
  EXPECT_EQ(page.buttons[4].rect, (Rect{X + HALF + GUTTER, CONTENT_TOP + CAPTION_STEP + ROW + GUTTER, HALF, ROW}));
  page.caption("");
  EXPECT_EQ(page.captions.size(), 1u) << "an empty caption is not listed";
  // Canvas units are millimetres with y pointing down, and (257, 174) is the sheet's origin. For
  // (166, 34), x is 166 - 257 = -91 and y is 174 - 34 = 140, hence -0.091 and 0.14 m. The depth is
  // already in metres and passes through.
  EXPECT_EQ(canvas_point(257, 174, 0.01f), Vec3(0, 0, 0.01f));
  EXPECT_TRUE(is_equal_approx(canvas_point(166, 34, 0), Vec3(-0.091f, 0.14f, 0)));
}

TEST(HomePage, ASavedLayoutIsNamedByTheUtcTimeToTheMillisecond) {
  EXPECT_EQ(layout_name(1767225600123), "Layout 2026-01-01 00:00:00.123");
  // A leap day in a century year, with 5 ms that must be padded to three digits.
  EXPECT_EQ(layout_name(951782400005), "Layout 2000-02-29 00:00:00.005");
}
