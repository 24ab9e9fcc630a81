// The wall's own spot per room in "orvane-wall-pose.cfg".
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/math/basis.h"
#include "shell/showcase/wall_pose_file.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// Checks that wall poses survive a trip through the settings file, one per room. Each test puts a
// WallPoseFile on the user folder of a fresh TempTree, so nothing carries over from test to test.
// Poses go in through save and come back through saved_pose_info, while the text at file.path() is
// written or read directly where the file itself is in question. The poses made here differ just
// in x and in their turn about the vertical axis, which is enough to tell one save from another.
Transform3D pose_at(float x, float yaw) { return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), Vec3(x, 1.4f, -2.0f)); }

}  // namespace

TEST(WallPoseFile, RoomKeysArePercentEncodedAndRoundTrip) {
  struct Case {
    const char* id;
    const char* key;
  };
  const Case cases[] = {
      {"orvane-room-1", "orvane-room-1"},
      {"my room/one two", "my%20room%2Fone%20two"},
      {"a.b_c~d", "a.b_c~d"},
      {"caf\xc3\xa9", "caf%C3%A9"},
  };
  orv::test::TempTree t;
  const WallPoseFile file(t.user_dir());
  for (const Case& c : cases) {
    // Encoding works byte by byte: the slash becomes %2F, and the two UTF-8 bytes of the accented
    // letter become %C3%A9. Letters, digits, hyphen, dot, underscore and tilde stay as they are.
    EXPECT_EQ(WallPoseFile::room_key(c.id), c.key) << c.id;
    ASSERT_EQ(file.save(c.id, pose_at(0.5f, 0.3f), 1'800'000'123.5), Error::Ok) << c.id;
    const auto back = file.saved_pose_info(c.id);
    ASSERT_TRUE(back) << c.id;
    EXPECT_TRUE(back->pose.is_equal_approx(pose_at(0.5f, 0.3f), 1e-6f)) << c.id;
    EXPECT_TRUE(back->manual);
    // A time this large needs a double: floats near 1.8e9 lie 128 apart, so the half second would
    // be lost.
    EXPECT_DOUBLE_EQ(back->saved_at, 1'800'000'123.5);
  }
  Settings written;
  ASSERT_EQ(written.load(file.path()), Error::Ok);
  EXPECT_TRUE(written.has_key("rooms", "my%20room%2Fone%20two"));
  // The mark sits in a section of its own, under the encoded key with _manual added.
  EXPECT_TRUE(written.has_key("meta", "my%20room%2Fone%20two_manual"));
}

TEST(WallPoseFile, TwoRoomsKeepTheirOwnPosesAndSavingOneKeepsTheOther) {
  orv::test::TempTree t;
  const WallPoseFile file(t.user_dir());
  ASSERT_EQ(file.save("kitchen", pose_at(1.0f, 0.0f), 10.0), Error::Ok);
  ASSERT_EQ(file.save("study", pose_at(-1.0f, 1.0f), 20.0), Error::Ok);
  // The kitchen is written twice with the study in between, so its x must go from 1 to 2 while the
  // study keeps -1 and its time of 20.
  ASSERT_EQ(file.save("kitchen", pose_at(2.0f, 0.5f), 30.0), Error::Ok);
  const auto kitchen = file.saved_pose_info("kitchen");
  const auto study = file.saved_pose_info("study");
  ASSERT_TRUE(kitchen && study);
  EXPECT_NEAR(kitchen->pose.origin.x, 2.0f, 1e-6f);
  EXPECT_NEAR(study->pose.origin.x, -1.0f, 1e-6f);
  EXPECT_DOUBLE_EQ(study->saved_at, 20.0);
  EXPECT_FALSE(file.saved_pose_info("hall"));
}

TEST(WallPoseFile, EntriesThatAreNoFiniteTransformGiveNoPoseAndMissingMarksReadAsDefaults) {
  struct Case {
    const char* name;
    const char* text;
    bool pose;
  };
  const Case cases[] = {
      {"a not-a-number entry", "[rooms]\nr = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, nan, 1.0, 2.0]\n", false},
      {"an infinite entry", "[rooms]\nr = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, inf, 2.0]\n", false},
      {"eleven numbers", "[rooms]\nr = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0]\n", false},
      {"a text", "[rooms]\nr = \"here\"\n", false},
      {"a whole pose, no marks", "[rooms]\nr = [1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5, 1, 2]\n", true},
      {"not a settings file", "[rooms\nr = ", false},
  };
  for (const Case& c : cases) {
    orv::test::TempTree t;
    const WallPoseFile file(t.user_dir());
    ASSERT_EQ(fs::write_file(file.path(), c.text), Error::Ok);
    const auto info = file.saved_pose_info("r");
    EXPECT_EQ(info.has_value(), c.pose) << c.name;
    if (!info) continue;
    EXPECT_TRUE(info->manual) << c.name;
    EXPECT_EQ(info->saved_at, 0.0) << c.name;
    // The tenth number is origin.x, after nine for the basis; the entry's whole numbers are
    // accepted as well.
    EXPECT_NEAR(info->pose.origin.x, 0.5f, 1e-6f);
  }
}

TEST(WallPoseFile, ADamagedFileIsKeptAsBadWithAWarningAndAFreshFileTakesItsPlace) {
  orv::test::TempTree t;
  const WallPoseFile file(t.user_dir());
  const std::string damaged = "[rooms\nthis is not a settings file";
  ASSERT_EQ(fs::write_file(file.path(), damaged), Error::Ok);
  log::Capture capture;
  // Saving must succeed although the file in its place can't be parsed; the capture is set up
  // first so that it sees the warning.
  ASSERT_EQ(file.save("den", pose_at(0.2f, 0.0f), 5.0), Error::Ok);
  EXPECT_TRUE(capture.contains(WallPoseFile::READ_WARNING));
  EXPECT_EQ(fs::read_file(file.path() + ".bad").value_or(""), damaged);
  const auto info = file.saved_pose_info("den");
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->pose.origin.x, 0.2f, 1e-6f);
}

TEST(WallPoseFile, AFailedWriteWarnsAndLeavesThePreviousFile) {
  orv::test::TempTree t;
  const WallPoseFile file(t.user_dir());
  ASSERT_EQ(file.save("den", pose_at(0.2f, 0.0f), 5.0), Error::Ok);
  const std::string before = fs::read_file(file.path()).value_or("");
  // A folder in the way of the temporary file makes the write fail.
  ASSERT_EQ(fs::make_dirs(file.path() + ".tmp/blocker"), Error::Ok);
  log::Capture capture;
  EXPECT_NE(file.save("den", pose_at(0.9f, 0.0f), 6.0), Error::Ok);
  EXPECT_TRUE(capture.contains(WallPoseFile::SAVE_WARNING));
  // Byte for byte the same, so the den still has x = 0.2 and not 0.9.
  EXPECT_EQ(fs::read_file(file.path()).value_or(""), before);
}
