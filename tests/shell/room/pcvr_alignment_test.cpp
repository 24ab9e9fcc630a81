// Reading the PC's saved room alignment.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "engine/math/scalar.h"
#include "shell/room/pcvr_alignment.h"

using namespace orv;
using namespace orv::shell;

// Tests the saved alignment on its own, without a scene: a turn about the vertical axis and an
// offset, read from and written to a settings file in a temporary directory. load_saved() fills
// the object; drag() then changes it in memory and marks it dirty until save() succeeds, while
// nudge() changes and writes in one call. The first drag step after a start, a release or a change
// of hands only takes the hold. The TV fit lives in a second file and counts only for the recorded
// room, under the alignment it was saved with.
TEST(PcvrAlignment, TheSavedTurnIsWrappedAndBadValuesKeepTheirDefaults) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    // The expected turn lies from -180 up to, but not including, 180 degrees: 190 becomes 190 -
    // 360 = -170, and 180 itself becomes -180. A bad yaw leaves a good offset standing, and the
    // other way round.
    double yaw_deg;
    Vec3 offset;
  };
  const Case cases[] = {
      {"no file", nullptr, 0.0, Vec3(0.0f)},
      {"a plain alignment", "[alignment]\nyaw_degrees = 30\noffset = [0.5, 0.0, -1.25]\n", 30.0, Vec3(0.5f, 0, -1.25f)},
      {"190 degrees reads as -170", "[alignment]\nyaw_degrees = 190.0\n", -170.0, Vec3(0.0f)},
      {"180 degrees reads as -180", "[alignment]\nyaw_degrees = 180\n", -180.0, Vec3(0.0f)},
      {"an offset of two numbers", "[alignment]\nyaw_degrees = 10\noffset = [1.0, 2.0]\n", 10.0, Vec3(0.0f)},
      {"a yaw that is text", "[alignment]\nyaw_degrees = \"ten\"\noffset = [1, 2, 3]\n", 0.0, Vec3(1, 2, 3)},
      {"an offset beyond the float range", "[alignment]\nyaw_degrees = 10\noffset = [1e39, 0, 0]\n", 10.0, Vec3(0.0f)},
      {"not a settings file", "[alignment\n", 0.0, Vec3(0.0f)},
  };
  const std::string dir = fs::make_temp_dir("orvane-pcvr-align");
  for (const Case& c : cases) {
    const std::string path = fs::join(dir, PcvrAlignment::FILE);
    (void)fs::remove(path);  // the last case may have left none
    // Without a file the object has to load its defaults, which is why the earlier case's file is
    // removed above.
    if (c.file) {
      ASSERT_EQ(fs::write_file(path, c.file), Error::Ok);
    }
    PcvrAlignment a(dir);
    a.load_saved();
    EXPECT_NEAR(rad_to_deg(a.yaw()), c.yaw_deg, 1e-9) << c.name;
    EXPECT_TRUE(is_equal_approx(a.offset(), c.offset)) << c.name;
    EXPECT_TRUE(is_equal_approx(a.pose().origin, c.offset)) << c.name;
    // Reads the turn back from the pose: the z column of a turn by a is (sin a, 0, cos a), so
    // atan2(x, z) gives a. The difference is taken as an angle because at -180 the result may come
    // out as +180, the same direction but 360 apart as a number.
    EXPECT_NEAR(angle_difference(std::atan2(a.pose().basis[2].x, a.pose().basis[2].z), a.yaw()), 0.0, 1e-5) << c.name;
  }
  (void)fs::remove_all(dir);
}

namespace {

// Turns a vector about the vertical axis through the origin; callers subtract and add the midpoint
// themselves.
Vec3 turned(const Vec3& v, double deg) { return Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(deg))) * v; }

// An alignment turned 30 degrees and shifted, as a file would give it.
PcvrAlignment aligned(const std::string& dir) {
  // The file is written through Settings and not by the class under test, and again on each call,
  // so every block starts from 30 degrees and (1, 0, -0.5) whatever was dragged before. The checks
  // are EXPECT_ because the function returns a value.
  Settings s;
  EXPECT_EQ(s.set("alignment", "yaw_degrees", 30.0), Error::Ok);
  EXPECT_EQ(s.set("alignment", "offset", Record::array({1.0, 0.0, -0.5})), Error::Ok);
  EXPECT_EQ(s.save(fs::join(dir, PcvrAlignment::FILE)), Error::Ok);
  PcvrAlignment a(dir);
  a.load_saved();
  return a;
}

}  // namespace

TEST(PcvrAlignment, OneHandCarriesTheRoomAndTwoHandsAlsoTurnItAboutTheirMidpoint) {
  const std::string dir = fs::make_temp_dir("orvane-pcvr-drag");
  const double dt = 1.0 / 60.0;
  const Vec3 start_offset(1.0f, 0.0f, -0.5f);
  {
    SCOPED_TRACE("one hand");
    PcvrAlignment a = aligned(dir);
    const Vec3 hand(0.2f, 1.2f, -0.4f);
    EXPECT_FALSE(a.drag(std::nullopt, hand, dt)) << "the first step only starts the drag";
    EXPECT_FALSE(a.dirty());
    // The result is true only when the room moved. Without turning, the offset takes the hand's
    // whole step at once, height included: (1, 0, -0.5) becomes (1.3, 0.1, -0.7).
    EXPECT_TRUE(a.drag(std::nullopt, hand + Vec3(0.3f, 0.1f, -0.2f), dt));
    EXPECT_TRUE(is_equal_approx(a.offset(), start_offset + Vec3(0.3f, 0.1f, -0.2f), 1e-5f));
    EXPECT_NEAR(rad_to_deg(a.yaw()), 30.0, 1e-4);
    EXPECT_TRUE(a.dirty());
    EXPECT_FALSE(a.drag(std::nullopt, hand + Vec3(0.3f, 0.1f, -0.2f), dt)) << "a hand that holds still moves nothing";
    // Another hand takes over: a new drag, no jump.
    EXPECT_FALSE(a.drag(hand + Vec3(1, 0, 0), std::nullopt, dt));
    EXPECT_TRUE(is_equal_approx(a.offset(), start_offset + Vec3(0.3f, 0.1f, -0.2f), 1e-5f));
  }
  {
    SCOPED_TRACE("two hands turning 40 degrees");
    PcvrAlignment a = aligned(dir);
    const Vec3 mid(0.0f, 1.2f, -0.4f), half(0.2f, 0.0f, 0.0f);
    EXPECT_FALSE(a.drag(mid - half, mid + half, dt));
    const Vec3 h = turned(half, 40.0);
    EXPECT_TRUE(a.drag(mid - h, mid + h, dt));
    // The turn follows smoothed: 1 - exp(-24 / 60) of the way in one step.
    const double first = 40.0 * (1.0 - std::exp(-24.0 * dt));
    // With dt = 1/60 the exponent is -0.4, so the first step covers about 33 percent of the 40
    // degrees, or 13.2, and the yaw reads about 43.2. Tying the share to dt keeps the speed the
    // same at other frame rates.
    EXPECT_NEAR(rad_to_deg(a.yaw()), 30.0 + first, 1e-3);
    for (int i = 0; i < 60; ++i) (void)a.drag(mid - h, mid + h, dt);
    EXPECT_NEAR(rad_to_deg(a.yaw()), 70.0, 1e-2);
    // Turned about the midpoint of the hands.
    EXPECT_TRUE(is_equal_approx(a.offset(), mid + turned(start_offset - mid, 40.0), 1e-3f));
  }
  {
    SCOPED_TRACE("two hands 5 cm apart");
    PcvrAlignment a = aligned(dir);
    const Vec3 mid(0.0f, 1.2f, -0.4f), half(0.025f, 0.0f, 0.0f);
    EXPECT_FALSE(a.drag(mid - half, mid + half, dt));
    const Vec3 h = turned(half, 60.0), shift(0.1f, 0.0f, 0.0f);
    // The hands turn 60 degrees and shift 0.1 m together. At 5 cm apart a small tremble would be a
    // large angle, so only the shift of their midpoint counts.
    EXPECT_TRUE(a.drag(mid - h + shift, mid + h + shift, dt));
    EXPECT_NEAR(rad_to_deg(a.yaw()), 30.0, 1e-4) << "too close to turn";
    EXPECT_TRUE(is_equal_approx(a.offset(), start_offset + shift, 1e-5f)) << "but the midpoint carries the room";
    // Spread past 6 cm: a new drag from where the room is now.
    const Vec3 wide = turned(Vec3(0.05f, 0, 0), 60.0);
    // Now 10 cm apart, the hands may turn the room, but this step only takes the new hold. The 60
    // degrees they turned while too close are not made up for.
    EXPECT_FALSE(a.drag(mid - wide + shift, mid + wide + shift, dt));
    EXPECT_TRUE(is_equal_approx(a.offset(), start_offset + shift, 1e-5f));
    EXPECT_NEAR(rad_to_deg(a.yaw()), 30.0, 1e-4);
    // After a release the next step starts again too.
    a.release();
    EXPECT_FALSE(a.drag(mid, mid + Vec3(0.2f, 0, 0), dt));
  }
  // No hand at all is a valid call that moves nothing, even on an object that has loaded no file.
  EXPECT_FALSE(PcvrAlignment(dir).drag(std::nullopt, std::nullopt, dt));
  (void)fs::remove_all(dir);
}

TEST(PcvrAlignment, TheAlignmentFileSurvivesARestartAndAFailedWriteKeepsTheOldFile) {
  const std::string dir = fs::make_temp_dir("orvane-pcvr-file");
  const std::string path = fs::join(dir, PcvrAlignment::FILE);
  PcvrAlignment a(dir);
  a.load_saved();
  EXPECT_EQ(a.save(), Error::Ok) << "nothing changed: nothing to write";
  EXPECT_FALSE(fs::exists(path));
  (void)a.drag(Vec3(0.0f), std::nullopt, 0.016);
  ASSERT_TRUE(a.drag(Vec3(0.4f, 0.0f, -0.2f), std::nullopt, 0.016));
  ASSERT_EQ(a.save(), Error::Ok);
  EXPECT_FALSE(a.dirty());
  // A nudge writes the file itself, so the restarted object below sees it without a save() in
  // between. The turn of 200 degrees is stored as 200 - 360 = -160.
  ASSERT_EQ(a.nudge(Vec3(0.0f, 0.1f, 0.0f), deg_to_rad(200.0)), Error::Ok);
  EXPECT_NEAR(rad_to_deg(a.yaw()), -160.0, 1e-4) << "wrapped";
  PcvrAlignment restarted(dir);
  restarted.load_saved();
  EXPECT_NEAR(restarted.yaw(), a.yaw(), 1e-6);
  EXPECT_TRUE(is_equal_approx(restarted.offset(), Vec3(0.4f, 0.1f, -0.2f), 1e-5f));
  // The new file goes to ".tmp" first: when that cannot be written the
  // old file stays, a nudge changes nothing and a drag stays unsaved.
  ASSERT_EQ(fs::make_dirs(path + ".tmp"), Error::Ok);
  // A failed nudge takes its change back, unlike a drag, whose change stays in memory as unsaved.
  EXPECT_NE(a.nudge(Vec3(1.0f, 0.0f, 0.0f), 0.0), Error::Ok);
  EXPECT_TRUE(is_equal_approx(a.offset(), Vec3(0.4f, 0.1f, -0.2f), 1e-5f));
  // Ends the earlier hold, so the next call starts a new one at zero and the 0.5 m that follows is
  // counted from there.
  a.release();
  (void)a.drag(Vec3(0.0f), std::nullopt, 0.016);
  ASSERT_TRUE(a.drag(Vec3(0.5f, 0.0f, 0.0f), std::nullopt, 0.016));
  EXPECT_NE(a.save(), Error::Ok);
  EXPECT_TRUE(a.dirty());
  restarted.load_saved();
  EXPECT_TRUE(is_equal_approx(restarted.offset(), Vec3(0.4f, 0.1f, -0.2f), 1e-5f));
  // Once the way is free the next save writes it.
  ASSERT_EQ(fs::remove_all(path + ".tmp"), Error::Ok);
  // No new drag is needed: the object stayed dirty, so this save writes the pending 0.4 + 0.5 =
  // 0.9 m.
  EXPECT_EQ(a.save(), Error::Ok);
  restarted.load_saved();
  EXPECT_TRUE(is_equal_approx(restarted.offset(), Vec3(0.9f, 0.1f, -0.2f), 1e-5f));
  (void)fs::remove_all(dir);
}

TEST(PcvrAlignment, TheTvFitRoundTripsForTheRecordedRoomUnderItsAlignmentOnly) {
  const std::string dir = fs::make_temp_dir("orvane-pcvr-tv");
  const std::string room = PcvrAlignment::ORVANE_ROOM_1_ID, binding = PcvrAlignment::ORVANE_ROOM_1_BINDING;
  PcvrAlignment a(dir);
  a.load_saved();
  const auto screen = PcvrAlignment::tv_pose(room, binding);
  ASSERT_TRUE(screen);
  // Both the room's id and the binding of its scan have to match; either one wrong gives no pose.
  EXPECT_FALSE(PcvrAlignment::tv_pose("home", binding));
  EXPECT_FALSE(PcvrAlignment::tv_pose(room, "0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(a.tv_fit("home", binding).pose);
  // Nothing saved yet: the screen itself.
  auto fit = a.tv_fit(room, binding);
  ASSERT_TRUE(fit.pose);
  EXPECT_TRUE(fit.pose->is_equal_approx(*screen, 1e-5f));
  EXPECT_FALSE(fit.size);
  // A window fitted a little off the screen, turned, 2 cm in front of it.
  const Vec3 center = *screen * Vec3(0.1f, -0.05f, 0.02f);
  // The window is tilted by 0.1 rad and placed 0.3 m in front of the screen, while the centre is
  // only 0.02 m in front. The two depths differ on purpose of the check below: the fit takes the
  // tilt from the window and the place from the centre.
  const Transform3D window(screen->basis * Basis::from_axis_angle(Vec3(1, 0, 0), 0.1f), *screen * Vec3(0.1f, -0.05f, 0.3f));
  ASSERT_EQ(a.save_tv(room, binding, center, "", window, Vec2(1.6f, 0.9f)), Error::Ok);
  fit = a.tv_fit(room, binding);
  ASSERT_TRUE(fit.pose && fit.size);
  EXPECT_TRUE(fit.pose->basis.is_equal_approx(window.basis, 1e-5f));
  EXPECT_TRUE(is_equal_approx(fit.pose->origin, center, 1e-5f)) << "at the saved centre's depth";
  EXPECT_TRUE(is_equal_approx(Vec3(fit.size->x, fit.size->y, 0), Vec3(1.6f, 0.9f, 0), 1e-6f));
  // A new centre alone keeps the window's frame and size.
  ASSERT_EQ(a.save_tv(room, binding, *screen * Vec3(-0.2f, 0.1f, 0.5f)), Error::Ok);
  fit = a.tv_fit(room, binding);
  ASSERT_TRUE(fit.pose && fit.size);
  // The new centre was given 0.5 m in front of the screen, but only its x and y are taken over.
  // The depth stays at the 0.02 m of the saved frame.
  EXPECT_TRUE(is_equal_approx(fit.pose->origin, *screen * Vec3(-0.2f, 0.1f, 0.02f), 1e-5f));
  EXPECT_TRUE(fit.pose->basis.is_equal_approx(window.basis, 1e-5f));
  // Re-aligned, the fit is set aside: the screen alone, and a new centre
  // starts a fit of its own.
  ASSERT_EQ(a.nudge(Vec3(0.1f, 0, 0), 0.0), Error::Ok);
  fit = a.tv_fit(room, binding);
  EXPECT_TRUE(fit.pose->is_equal_approx(*screen, 1e-5f));
  EXPECT_FALSE(fit.size);
  ASSERT_EQ(a.save_tv(room, binding, center), Error::Ok);
  fit = a.tv_fit(room, binding);
  // With no window frame in the new fit there is no depth to keep, so the centre's 0.02 m is
  // dropped and the window lies in the plane of the screen.
  EXPECT_TRUE(is_equal_approx(fit.pose->origin, *screen * Vec3(0.1f, -0.05f, 0.0f), 1e-5f));
  EXPECT_FALSE(fit.size);
  // A centre that is not a number is turned down as a bad parameter, just like a room that has no
  // TV pose.
  EXPECT_EQ(a.save_tv(room, binding, Vec3(NAN)), Error::InvalidParameter);
  EXPECT_EQ(a.save_tv("home", binding, center), Error::InvalidParameter);
  (void)fs::remove_all(dir);
}

TEST(PcvrAlignment, ATvFitWhoseFrameTurnsPastTheFloatRangeKeepsTheScreenAlone) {
  const std::string dir = fs::make_temp_dir("orvane-pcvr-tv");
  const std::string room = PcvrAlignment::ORVANE_ROOM_1_ID, binding = PcvrAlignment::ORVANE_ROOM_1_BINDING;
  PcvrAlignment a(dir);
  a.load_saved();
  // Every number fits a float, but turned by the TV's 12 degrees the first
  // column's x and z add up past the largest float.
  const std::string fit_file = std::string("[fit]\nbinding = \"") + binding +
                               "\"\nalignment = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0]\n"
                               "delta = [0.1, -0.05]\n"
                               "frame = [3.0e38, 0.0, 3.0e38, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.02]\n"
                               "size = [1.2, 0.7]\n";
  // The file's alignment is the identity, which matches an object that loaded no alignment, and
  // its binding is the recorded one. The fit is therefore looked at, and only its frame can be at
  // fault. Turned by 12 degrees, one component becomes 3.0e38 * (0.978 + 0.208), about 3.56e38,
  // above the float limit of about 3.40e38.
  ASSERT_EQ(fs::write_file(a.tv_fit_path(), fit_file), Error::Ok);
  const auto screen = PcvrAlignment::tv_pose(room, binding);
  const auto fit = a.tv_fit(room, binding);
  ASSERT_TRUE(fit.pose);
  EXPECT_TRUE(fit.pose->is_finite());
  EXPECT_FALSE(fit.size) << "the window's frame counts as none";
  // The turn falls back to the screen's own, and the size goes with the rejected frame, since the
  // two describe one window.
  EXPECT_TRUE(fit.pose->basis.is_equal_approx(screen->basis, 1e-5f));
  EXPECT_TRUE(is_equal_approx(fit.pose->origin, *screen * Vec3(0.1f, -0.05f, 0.0f), 1e-5f)) << "the saved centre stays";
  (void)fs::remove_all(dir);
}
