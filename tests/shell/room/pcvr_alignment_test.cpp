// Reading the PC's saved room alignment.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/math/scalar.h"
#include "shell/room/pcvr_alignment.h"

using namespace orv;
using namespace orv::shell;

TEST(PcvrAlignment, TheSavedTurnIsWrappedAndBadValuesKeepTheirDefaults) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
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
      {"not a settings file", "[alignment\n", 0.0, Vec3(0.0f)},
  };
  const std::string dir = fs::make_temp_dir("orvane-pcvr-align");
  for (const Case& c : cases) {
    const std::string path = fs::join(dir, PcvrAlignment::FILE);
    (void)fs::remove(path);  // the last case may have left none
    if (c.file) {
      ASSERT_EQ(fs::write_file(path, c.file), Error::Ok);
    }
    PcvrAlignment a;
    a.load_saved(path);
    EXPECT_NEAR(rad_to_deg(a.yaw()), c.yaw_deg, 1e-9) << c.name;
    EXPECT_TRUE(is_equal_approx(a.offset(), c.offset)) << c.name;
    EXPECT_TRUE(is_equal_approx(a.pose().origin, c.offset)) << c.name;
    EXPECT_NEAR(angle_difference(std::atan2(a.pose().basis[2].x, a.pose().basis[2].z), a.yaw()), 0.0, 1e-5) << c.name;
  }
  (void)fs::remove_all(dir);
}
