// Fun Mode in the real program: headless on EGL against the test hub, which
// grants the mode; the desktop scans its grey room and saves the mesh, the
// hub turns the mode on and off, and its look op sees the rain come and go.
#include <gtest/gtest.h>

#include <csignal>

#include <map>

#include <string>
#include <thread>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

using orv::test::ChildProcess;

namespace {

struct FunModeRun {
  orv::test::TestHub hub;
  ChildProcess program;
  std::string home = orv::fs::make_temp_dir("orvane-program");
  std::int64_t seq = 0;
  // The program's ORVANE_MATRIX_STUDIO ("" leaves it unset).
  std::string studio;

  bool start() {
    if (!hub.start()) return false;
    orv::test::welcome_and_replay(hub, "mouse", orv::Record::array({"showcase.matrix"}));
    if (!orv::test::write_hub_url(home, hub.ws_url())) return false;
    std::map<std::string, std::string> env{{"XDG_DATA_HOME", home}, {"DISPLAY", ""}};
    if (!studio.empty()) env["ORVANE_MATRIX_STUDIO"] = studio;
    if (!program.start(ORVANE_PROGRAM, {"--headless"}, env)) return false;
    return program.wait_for_line("ORVANE_REPLAY end things=0").has_value();
  }
  ~FunModeRun() {
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit().value_or(-1), 0);
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
  orv::Record run(orv::Record op) { return orv::test::run_op(hub, ++seq, std::move(op)); }
  orv::Record matrix(const char* action, bool immediate = false) {
    orv::Record op{{"op", "showcase.matrix"}, {"action", action}};
    if (immediate) op["immediate"] = true;
    return run(std::move(op));
  }
  orv::Image look(const char* keep = nullptr) {
    const orv::Record r = run(orv::Record{{"op", "look"}, {"from", "wearer"}, {"size", 128}});
    orv::Image img;
    if (r["ok"] != true) {
      ADD_FAILURE() << "look failed: " << r.dump();
      return img;
    }
    const auto png = orv::base64::decode(r["png"].get<std::string>());
    if (png) {
      EXPECT_EQ(orv::Image::decode(*png, img), orv::Error::Ok);
    }
    if (keep && !img.is_empty()) {
      EXPECT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
      EXPECT_EQ(img.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, keep)), orv::Error::Ok);
    }
    return img;
  }
};

// Pixels of the rain's green, which nothing in the grey room has.
int green_pixels(const orv::Image& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const orv::Color c = img.get_pixel(x, y);
      if (c.g > c.r + 0.15f && c.g > c.b + 0.1f) ++n;
    }
  return n;
}

// How far two pictures of one size differ, summed over every pixel.
double difference(const orv::Image& a, const orv::Image& b) {
  if (a.width() != b.width() || a.height() != b.height()) return 1e9;
  double d = 0.0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const orv::Color p = a.get_pixel(x, y), q = b.get_pixel(x, y);
      d += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
    }
  return d;
}

}  // namespace

TEST(ProgramFunMode, OnRainsOverTheScannedRoomAndAnImmediateOffGivesThePictureBack) {
  FunModeRun run;
  ASSERT_TRUE(run.start()) << "the room never became ready";
  // Until the room mesh is scanned and saved there is nothing to paint.
  orv::Record on;
  ASSERT_TRUE(orv::test::poll_until(
      [&] {
        on = run.matrix("on");
        return on != orv::Record{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}};
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, std::chrono::seconds(60)))
      << "the scan never finished";
  EXPECT_EQ(on, (orv::Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  // The picture before: switch the mode off at once, look, and on again.
  EXPECT_EQ(run.matrix("off", true), (orv::Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  const orv::Image before = run.look("look-fun-mode-before.png");
  ASSERT_FALSE(before.is_empty());
  EXPECT_EQ(green_pixels(before), 0);

  EXPECT_EQ(run.matrix("on"), (orv::Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  int green = 0;
  EXPECT_TRUE(orv::test::poll_until([&] { return (green = green_pixels(run.look("look-fun-mode.png"))) > 40; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(30)))
      << green << " pixels of rain";

  EXPECT_EQ(run.matrix("off", true), (orv::Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  orv::Image after;
  EXPECT_TRUE(orv::test::poll_until(
      [&] {
        after = run.look("look-fun-mode-after.png");
        return green_pixels(after) == 0 && difference(after, before) < 0.02 * after.width() * after.height();
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(30)))
      << "the room's own picture is back";
}

// The cell build mounts the study behind the zipper (the creative studio in
// the legacy variant, else the conservatory), and once the guide has
// streamed in the study is attached and only waits for the wearer to look
// through the door (the desktop has no hand to pull the zipper open).
static void mount_study_by_the_cell_build(const std::string& studio) {
  FunModeRun run;
  run.studio = studio;
  ASSERT_TRUE(run.start()) << "the room never became ready";
  orv::Record on;
  ASSERT_TRUE(orv::test::poll_until(
      [&] {
        on = run.matrix("on");
        return on != orv::Record{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}};
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, std::chrono::seconds(60)))
      << "the scan never finished";
  EXPECT_EQ(on, (orv::Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  const orv::Record unbuilt{{"ok", false}, {"msg", "Build a human cell in Fun Mode to open the Creative Studio."}};
  EXPECT_EQ(run.matrix("split-cell"), unbuilt);
  EXPECT_EQ(run.matrix("build-cell"), (orv::Record{{"ok", true}, {"msg", "Building..."}}));
  const orv::Record closed{{"ok", false}, {"msg", "Look through the open zipper or step into the Creative Studio."}};
  orv::Record split;
  EXPECT_TRUE(orv::test::poll_until([&] { return (split = run.matrix("split-cell")) != unbuilt; },
                                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); },
                                    std::chrono::seconds(60)))
      << "the studio was never attached";
  EXPECT_EQ(split, closed);
  EXPECT_EQ(run.matrix("enter-cell"), closed);
  // A second build of an attached studio only says it is ready.
  EXPECT_EQ(run.matrix("build-cell"), (orv::Record{{"ok", true}, {"msg", "Ready."}}));
  EXPECT_EQ(run.matrix("off", true), (orv::Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  EXPECT_EQ(run.matrix("split-cell"),
            (orv::Record{{"ok", false}, {"msg", "Enter Fun Mode and build a human cell to open the Creative Studio."}}));
}

TEST(ProgramFunMode, TheCellBuildMountsTheStudyBehindTheZipper) {
  for (const char* studio : {"legacy", ""}) {
    SCOPED_TRACE(std::string("ORVANE_MATRIX_STUDIO=") + studio);
    mount_study_by_the_cell_build(studio);
  }
}
