// Where Fun Mode seats its guide and when the guide speaks the cell
// prompt: the lounge settings, the lounge frame and its console box, the
// gaze test and the prompt's timers.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/file_io.h"
#include "shell/core/user_settings.h"
#include "shell/showcase/matrix_couch.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

namespace mc = matrix_couch;

TEST(MatrixCouchSettings, MissingOrUnusableValuesFallBackToTheDefaults) {
  test::TempTree t;
  const std::string dir = t.user_dir();
  mc::CouchSettings s = mc::read_settings(dir);
  EXPECT_EQ(s.couch_seat, mc::DEFAULT_COUCH);
  EXPECT_EQ(s.couch_forward, mc::DEFAULT_COUCH_FORWARD);
  EXPECT_EQ(s.tv_console_seat, mc::DEFAULT_TV_CONSOLE_SEAT);

  struct Case {
    const char* value;  // of couch_seat
    Vec3 expected;
  };
  const Case cases[] = {
      {"[0.5, 0.4, -1.0]", Vec3(0.5f, 0.4f, -1.0f)},
      {"[1, 0, 2]", Vec3(1.0f, 0.0f, 2.0f)},
      {"\"couch\"", mc::DEFAULT_COUCH},
      {"[0.5, 0.4]", mc::DEFAULT_COUCH},
      {"[0.5, \"x\", 1.0]", mc::DEFAULT_COUCH},
      {"[nan, 0.4, 1.0]", mc::DEFAULT_COUCH},
      {"[inf, 0.4, 1.0]", mc::DEFAULT_COUCH},
      {"[1e300, 0.4, 1.0]", mc::DEFAULT_COUCH},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fs::write_file(fs::join(dir, USER_SETTINGS),
                               std::string("[matrix]\ncouch_seat = ") + c.value +
                                   "\ntv_console_seat = [2.0, 0.3, 0.1]\n") == Error::Ok);
    s = mc::read_settings(dir);
    EXPECT_EQ(s.couch_seat, c.expected) << c.value;
    // The other keys are read on their own.
    EXPECT_EQ(s.tv_console_seat, Vec3(2.0f, 0.3f, 0.1f)) << c.value;
    EXPECT_EQ(s.couch_forward, mc::DEFAULT_COUCH_FORWARD) << c.value;
  }
}

TEST(MatrixCouchLounge, TheFrameFacesAcrossTheRecordedTable) {
  const Transform3D f = mc::lounge_frame();
  EXPECT_NEAR(f.basis[0].x, 0.26370f, 1e-4f);
  EXPECT_NEAR(f.basis[0].z, 0.96461f, 1e-4f);
  EXPECT_NEAR(f.basis[2].x, -0.96461f, 1e-4f);
  EXPECT_NEAR(f.basis[2].z, 0.26370f, 1e-4f);
  EXPECT_EQ(f.basis[1], Vec3(0.0f, 1.0f, 0.0f));
  EXPECT_FLOAT_EQ(f.origin.x, -1.1f);
  EXPECT_FLOAT_EQ(f.origin.z, 0.75f);
}

TEST(MatrixCouchLounge, AConsoleSeatStaysInsideTheConsoleBoxAtItsTop) {
  // The lounge somewhere in the world, turned.
  const Transform3D lounge(Basis::from_axis_angle(Vec3(0, 1, 0), 0.7f), Vec3(2.0f, 0.1f, -3.0f));
  struct Case {
    Vec3 local;  // the seat given, in the lounge frame
    Vec3 expected;
  };
  const Case cases[] = {
      {Vec3(5.0f, 2.0f, 4.0f), Vec3(0.4f, 0.404f, -2.25f)},
      {Vec3(-5.0f, -1.0f, -9.0f), Vec3(-0.23f, 0.404f, -2.38f)},
      {Vec3(0.1f, 0.3f, -2.3f), Vec3(0.1f, 0.404f, -2.3f)},
  };
  for (const Case& c : cases) {
    const Vec3 out = lounge.xform_inv(mc::clamp_console_seat(lounge, lounge.xform(c.local)));
    EXPECT_NEAR(out.x, c.expected.x, 1e-4f);
    EXPECT_NEAR(out.y, c.expected.y, 1e-4f);
    EXPECT_NEAR(out.z, c.expected.z, 1e-4f);
  }
}

TEST(MatrixCouchPrompt, TheGuideIsFacedWithinAboutTwentyEightDegrees) {
  const Transform3D eye(Basis(), Vec3(0.0f, 1.6f, 0.0f));
  EXPECT_TRUE(mc::facing(eye, Vec3(0.0f, 1.6f, -2.0f)));
  const float inside = std::tan(0.45f) * 2.0f, outside = std::tan(0.52f) * 2.0f;
  EXPECT_TRUE(mc::facing(eye, Vec3(inside, 1.6f, -2.0f)));
  EXPECT_FALSE(mc::facing(eye, Vec3(outside, 1.6f, -2.0f)));
  EXPECT_FALSE(mc::facing(eye, Vec3(0.0f, 1.6f, 2.0f)));
  EXPECT_FALSE(mc::facing(eye, eye.origin));
}

// Steps the prompt `seconds` in 10 ms frames of `f`; the time (from the
// start of these steps) at which it asked to speak, or -1.
double run(mc::CellPrompt& p, mc::CellPrompt::Frame f, double seconds) {
  f.delta = 0.01;
  const int n = int(std::lround(seconds / f.delta));
  for (int i = 0; i < n; ++i)
    if (p.step(f)) return (i + 1) * f.delta;
  return -1.0;
}

mc::CellPrompt::Frame ready(bool facing = true) {
  mc::CellPrompt::Frame f;
  f.eligible = true;
  f.camera = true;
  f.facing = facing;
  return f;
}

TEST(MatrixCouchPrompt, WithoutAHitItNeedsPromptTimeAndUnbrokenLooking) {
  mc::CellPrompt p;
  // Looking all along: it comes when the prompt time reaches 4.2 s.
  EXPECT_NEAR(run(p, ready(), 6.0), 4.2, 0.011);

  // Looking 0.3 s, away, then back: the look has to start over.
  p = mc::CellPrompt();
  EXPECT_LT(run(p, ready(false), 4.5), 0.0);
  EXPECT_LT(run(p, ready(true), 0.3), 0.0);
  EXPECT_LT(run(p, ready(false), 0.01), 0.0);
  EXPECT_EQ(p.attention, 0.0);
  EXPECT_NEAR(run(p, ready(true), 1.0), 0.38, 0.011);

  // Nobody may be listening, playing or speaking meanwhile: the look drops
  // to 0, the prompt time only for play.
  for (int which = 0; which < 3; ++which) {
    p = mc::CellPrompt();
    mc::CellPrompt::Frame busy = ready();
    if (which == 0) busy.listening = true;
    if (which == 1) busy.guide_speaking = true;
    if (which == 2) busy.sphere_build = true;
    EXPECT_LT(run(p, ready(false), 4.5), 0.0);
    EXPECT_LT(run(p, busy, 1.0), 0.0) << which;
    EXPECT_EQ(p.attention, 0.0);
    EXPECT_NEAR(p.timer, 4.5, 1e-6) << which;
  }
  p = mc::CellPrompt();
  mc::CellPrompt::Frame held = ready();
  held.ball = held.ball_held = true;
  EXPECT_LT(run(p, ready(false), 4.5), 0.0);
  EXPECT_LT(run(p, held, 1.0), 0.0);
  EXPECT_EQ(p.timer, 0.0);
  // Without a camera the time runs but nobody looks.
  p = mc::CellPrompt();
  mc::CellPrompt::Frame blind = ready();
  blind.camera = false;
  EXPECT_LT(run(p, blind, 6.0), 0.0);
  EXPECT_NEAR(p.timer, 6.0, 1e-6);
}

TEST(MatrixCouchPrompt, AHitLetsItComeOnceTheBallHasSettled) {
  mc::CellPrompt p;
  mc::CellPrompt::Frame f = ready();
  f.ball = true;
  p.hit();
  // Not during the first 1.05 s after the hit, then as soon as 0.38 s of
  // looking are there (long before 4.2 s of prompt time).
  EXPECT_NEAR(run(p, f, 3.0), 1.05 + 0.38, 0.021);
  // A ball on a palm counts as play.
  p = mc::CellPrompt();
  p.hit();
  f.ball_on_palm = true;
  EXPECT_LT(run(p, f, 3.0), 0.0);
  // A new ball build clears the hit.
  p.ball_build();
  EXPECT_EQ(p.first_hit_age, -1.0);
}

TEST(MatrixCouchPrompt, ItIsSpokenOnceAndOpensTheReplyWindow) {
  mc::CellPrompt p;
  ASSERT_GT(run(p, ready(), 6.0), 0.0);
  p.spoke(2.5);
  EXPECT_TRUE(p.spoken);
  EXPECT_DOUBLE_EQ(p.reply_window, 12.5);
  EXPECT_LT(run(p, ready(), 2.0), 0.0) << "once only";
  EXPECT_NEAR(p.reply_window, 10.5, 1e-6);
  // The window closes by itself, never below 0, even while not eligible.
  mc::CellPrompt::Frame idle;
  EXPECT_LT(run(p, idle, 11.0), 0.0);
  EXPECT_EQ(p.reply_window, 0.0);
  EXPECT_FALSE(p.reply_open());
  // Switched on again: it waits once more.
  p.rearm();
  EXPECT_FALSE(p.spoken);
  EXPECT_GT(run(p, ready(), 6.0), 0.0);
}

}  // namespace
}  // namespace orv::shell
