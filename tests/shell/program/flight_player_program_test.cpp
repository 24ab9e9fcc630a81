// The developer flight player as the developer runs it: its own program on
// a fixture package (the package with the kit fixture), on the headset
// through the real OpenXR loader and the test runtime, or with no runtime.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/paths.h"
#include "tests/support/child_process.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace {

using orv::test::ChildProcess;
namespace stdfs = std::filesystem;

// Counts lines, not occurrences: a line that holds the needle twice still adds one. The match is a
// plain substring, so a needle such as "V22_VR_SCRIPT" also counts the lines with
// "V22_VR_SCRIPT_OK" or "V22_VR_SCRIPT_FAIL".
int count_with(const std::vector<std::string>& lines, const std::string& needle) {
  int n = 0;
  for (const auto& l : lines) n += l.find(needle) != std::string::npos;
  return n;
}

// A private home with its own copy of the package, so a test can take meshes away without touching
// the package it was copied from. Declare it before the ChildProcess: locals are destroyed in
// reverse order, so the directory outlives the process object.
struct FlightRun {
  std::string home, package, runtime_dir;
  std::map<std::string, std::string> env;

  // `meshes` is how many of the 19 kit meshes stay, from 0 to 19. The default keeps the whole kit.
  explicit FlightRun(int meshes = 19) : home(orv::fs::make_temp_dir("orvane-flight")) {
    package = home + "/package";
    // Without the recursive option the subdirectories would be left behind. This overload throws
    // when the copy fails, so no test goes on with half a package.
    stdfs::copy(orv::Paths::from_environment().package_dir(), package, stdfs::copy_options::recursive);
    const std::string assets = package + "/showcase/living_scale/assets";
    orv::test::write_living_kit(assets);
    // The whole kit is written first, then the tail of the table is removed: with meshes = 18 only
    // index 18 goes, with 19 the loop does not run.
    for (int i = meshes; i < 19; ++i) stdfs::remove(assets + "/" + orv::test::kLivingKitAssets[i].id + ".glb");
    // The XDG rules want the runtime directory open to its owner alone, hence mode 0700 below.
    runtime_dir = home + "/run";
    (void)::mkdir(runtime_dir.c_str(), 0700);
    // The default names a runtime file that is not there. A test that needs a runtime overwrites
    // XR_RUNTIME_JSON in this map before it starts the program.
    env = {{"HOME", home},
           {"XDG_DATA_HOME", home},
           {"XDG_RUNTIME_DIR", runtime_dir},
           {"DISPLAY", ""},
           {"ORVANE_PACKAGE_DIR", package},
           {"XR_RUNTIME_JSON", "/nonexistent.json"}};
  }
  ~FlightRun() { (void)orv::fs::remove_all(home); }
};

TEST(FlightPlayerProgram, WithoutAnOpenXrRuntimeItSaysHowToNameOneAndExitsWithStatusOne) {
  FlightRun run;
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_FLIGHT_PLAYER, {}, run.env));
  // A missing exit status becomes -1, which can pass for neither 0 nor 1.
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)).value_or(-1), 1);
  EXPECT_EQ(count_with(p.lines(), "V22_OPENXR_UNAVAILABLE."), 1);
  EXPECT_EQ(count_with(p.lines(), "XR_RUNTIME_JSON"), 1);
  EXPECT_EQ(count_with(p.lines(), "V22_VR_READY"), 0);
}

TEST(FlightPlayerProgram, OnTheTestRuntimeItCalibratesAndTheQuitCommandEndsItWithStatusZero) {
  FlightRun run;
  run.env["XR_RUNTIME_JSON"] = ORVANE_OPENXR_TEST_RUNTIME_JSON;
  run.env["V22_VR_SCALE"] = "0.9";
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_FLIGHT_PLAYER, {}, run.env));
  const auto ready = p.wait_for_line("V22_VR_READY eye_size=", std::chrono::seconds(120));
  ASSERT_TRUE(ready) << "the player never calibrated";
  // The 0.9 set above comes back with two decimals; the timing line below must repeat the same
  // scale.
  EXPECT_NE(ready->find(" scale_3d=0.90"), std::string::npos) << *ready;
  EXPECT_NE(ready->find("x"), std::string::npos) << "the eye size is written WxH: " << *ready;
  // The countdown has started the flight by the first timing line, 120
  // drawn frames after calibration.
  const auto timing = p.wait_for_line("V22_STEREO_GPU_MS frame=", std::chrono::seconds(120));
  ASSERT_TRUE(timing) << "no timing line after 120 drawn frames";
  // Anchored at the start but open at the end, so more text may follow the sample count. The
  // pattern takes either paused state and a negative frame_rate, but holds speed, slow and the
  // scale to fixed values.
  EXPECT_TRUE(std::regex_search(*timing, std::regex("^V22_STEREO_GPU_MS frame=[0-9.]+ speed=1.000 slow=1.00 "
                                                    "paused=(true|false) frame_rate=-?[0-9.]+ render_fps=[0-9.]+ "
                                                    "eye_size=[0-9]+x[0-9]+ refresh_hz=[0-9.]+ scale_3d=0.90 "
                                                    "samples=[0-9]+")))
      << *timing;
  const std::string command = run.runtime_dir + "/v11_vr_cmd";
  // The temporary stream closes at the end of this statement, so the command is fully on disk
  // before the wait begins.
  std::ofstream(command) << "quit\n";
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)).value_or(-1), 0);
  EXPECT_FALSE(stdfs::exists(command)) << "the command was claimed";
  // Nor may a copy stay behind under the name with the process id added, such as v11_vr_cmd.4321
  // for process 4321.
  EXPECT_FALSE(stdfs::exists(command + "." + std::to_string(p.pid())));
}

TEST(FlightPlayerProgram, AnEighteenMeshKitEndsTheSelfCheckWithTheKitLineAndStatusOne) {
  FlightRun run(18);
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_FLIGHT_PLAYER, {"--check-script"}, run.env));
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)).value_or(-1), 1);
  EXPECT_EQ(count_with(p.lines(), "V22 could not load all 19 PDB meshes."), 1);
  // The shared prefix rules out both the OK and the FAIL line.
  EXPECT_EQ(count_with(p.lines(), "V22_VR_SCRIPT"), 0) << "no check runs";
  EXPECT_EQ(count_with(p.lines(), "V22_OPENXR_UNAVAILABLE"), 0) << "the self-check starts no XR";
}

// The flight's end-to-end check: the world built with every machine of its
// own, each self-check group passing in turn, the finale's closing hold and
// its teardown last.
void expect_the_self_check_passes(const std::map<std::string, std::string>& env) {
  // A failed ASSERT leaves only this helper, so the caller still runs on to its own clean-up.
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_FLIGHT_PLAYER, {"--check-script"}, env));
  const int status = p.wait_exit(std::chrono::seconds(120)).value_or(-1);
  // The whole output is joined so that a failed expectation can show it.
  std::string all;
  for (const auto& l : p.lines()) all += l + "\n";
  EXPECT_EQ(status, 0) << all;
  EXPECT_EQ(count_with(p.lines(), "V22_VR_SCRIPT_OK"), 1) << all;
  EXPECT_EQ(count_with(p.lines(), "V22_VR_SCRIPT_FAIL"), 0) << all;
  EXPECT_EQ(count_with(p.lines(), "V22 gesture check failed"), 0) << all;
  EXPECT_EQ(count_with(p.lines(), "V22 finale teardown retained"), 0) << all;
  // The world it checked stood on its own machines, every one built.
  for (const char* machine : {"MitoATPStation", "OrganelleCanyon", "CytoskeletonWalkers", "NanomachineGallery",
                              "DNAReplisomeClimax", "LivingCytoplasmFX", "NuclearSanctum", "RoughER", "FenestratedER",
                              "Cytosol", "QuantumOrvaneFinale", "DarkfieldOpticalStage"}) {
    // The space before "built" matters: a line ending in "unbuilt" does not match. Exactly one
    // also catches a machine built twice.
    EXPECT_EQ(count_with(p.lines(), std::string("V22 machine ") + machine + " built"), 1) << machine << "\n" << all;
  }
  // Twelve names are listed above, so with one line each this total leaves no room for a machine
  // outside the list.
  EXPECT_EQ(count_with(p.lines(), "V22 machine "), 12) << all;
  EXPECT_EQ(count_with(p.lines(), " unbuilt"), 0) << all;
  EXPECT_EQ(count_with(p.lines(), "V22_VR_READY"), 0) << "the self-check never calibrates";
}

TEST(FlightPlayerProgram, TheSelfCheckOnTheFixturePackagePassesEveryGroupAndExitsWithStatusZero) {
  FlightRun run;
  // As CI runs it, with the simulated runtime named; the check itself starts no XR.
  run.env["XR_RUNTIME_JSON"] = ORVANE_OPENXR_TEST_RUNTIME_JSON;
  expect_the_self_check_passes(run.env);
}

// As a developer runs it on a fresh clone: the built package the program
// knows, with no kit written by the test and an empty home.
TEST(FlightPlayerProgram, TheSelfCheckOnTheBuiltPackageAlonePassesAndNamesEveryMachine) {
  // FlightRun would write the kit into a package copy, so this test makes its home and runtime
  // directory by hand and removes them itself.
  const std::string home = orv::fs::make_temp_dir("orvane-flight");
  const std::string runtime_dir = home + "/run";
  (void)::mkdir(runtime_dir.c_str(), 0700);
  expect_the_self_check_passes({{"HOME", home},
                                {"XDG_DATA_HOME", home},
                                {"XDG_RUNTIME_DIR", runtime_dir},
                                {"DISPLAY", ""},
                                {"ORVANE_PACKAGE_DIR", ""},
                                {"XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON}});
  (void)orv::fs::remove_all(home);
}

TEST(FlightPlayerProgram, TheHelpNamesTheSelfCheckTheRuntimeVariableAndThePackageAndStartsNothing) {
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_FLIGHT_PLAYER, {"--help"}, {{"DISPLAY", ""}, {"XR_RUNTIME_JSON", "/nonexistent.json"}}));
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 0);
  // At least one line each, not exactly one, as the help may name the same thing more than once.
  for (const char* needle : {"Usage: orvane-flight-player", "--check-script", "V22_VR_SCRIPT_OK", "XR_RUNTIME_JSON",
                             "orvane_test_runtime.json", "ORVANE_PACKAGE_DIR", "orvane_sample_package"})
    EXPECT_GE(count_with(p.lines(), needle), 1) << needle;
  EXPECT_EQ(count_with(p.lines(), "V22_OPENXR_UNAVAILABLE"), 0) << "help starts no XR";
}

}  // namespace
