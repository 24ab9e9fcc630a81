// The backyard splat in the real program: on a headless desktop and in a
// window drawn by the GL renderer it offers "showcase.splat" in its hello,
// and its op is answered against the test hub, granted or not.
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

using orv::Record;
using orv::test::ChildProcess;

namespace {

// The caps the program's first hello offered; null before it came.
Record hello_caps(const orv::test::TestHub& hub) {
  for (const auto& f : hub.received_frames()) {
    auto r = orv::rec::parse(f);
    if (r && orv::rec::get_string(*r, "t") == "hello") return (*r)["caps"];
  }
  return nullptr;
}

bool holds(const Record& list, const std::string& word) {
  if (!list.is_array()) return false;
  for (const Record& e : list)
    if (e.is_string() && e.get<std::string>() == word) return true;
  return false;
}

struct SplatRun {
  orv::test::TestHub hub;
  ChildProcess program;
  std::string home = orv::fs::make_temp_dir("orvane-program");
  std::int64_t seq = 0;

  // The home holds no bake; only the package's sample garden can be read,
  // and none when `package` names one without samples.
  bool start(Record granted, const std::string& display, const std::string& package = "") {
    if (!hub.start()) return false;
    orv::test::welcome_and_replay(hub, "mouse", std::move(granted));
    if (!orv::test::write_hub_url(home, hub.ws_url())) return false;
    std::vector<std::string> args;
    if (display.empty()) args.push_back("--headless");
    if (!program.start(ORVANE_PROGRAM, args,
                       {{"XDG_DATA_HOME", home},
                        {"HOME", home},
                        {"DISPLAY", display},
                        {"ORVANE_SPLAT_GARDEN_DIR", ""},
                        {"ORVANE_PACKAGE_DIR", package}}))
      return false;
    return program.wait_for_line("ORVANE_REPLAY end things=0").has_value();
  }
  ~SplatRun() {
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit().value_or(-1), 0);
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
  Record run(Record op) { return orv::test::run_op(hub, ++seq, std::move(op)); }
};

}  // namespace

TEST(ProgramSplat, AHeadlessDesktopOffersTheBackyardAndAnswersItsOpByTheGrant) {
  struct Case {
    const char* name;
    Record granted;
    std::string package;
    bool ok;
    const char* answer;
  };
  const std::string source_package = std::string(ORVANE_SOURCE_DIR) + "/package";
  const Case cases[] = {
      {"the hub grants it: the built package's sample garden opens", Record::array({"showcase.splat"}), "", true,
       "Yes \u2014 he just sent a backyard photo. It's on your phone."},
      {"on a package without the samples", Record::array({"showcase.splat"}), source_package, false,
       "Backyard splat bake is unavailable."},
      {"the hub grants something else", Record::array({"showcase.wall"}), "", false, "Backyard splat is unavailable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplatRun run;
    ASSERT_TRUE(run.start(c.granted, "", c.package)) << "the room never became ready";
    EXPECT_TRUE(holds(hello_caps(run.hub), "showcase.splat")) << hello_caps(run.hub).dump();
    EXPECT_EQ(run.run(Record{{"op", "showcase.splat"}, {"action", "open"}}),
              (Record{{"ok", c.ok}, {"msg", c.answer}}));
  }
}

TEST(ProgramSplat, AWindowDrawnByTheGlRendererOffersTheBackyardToo) {
  orv::test::Xvfb x{640, 360};
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  SplatRun run;
  ASSERT_TRUE(run.start(Record::array(), x.display())) << "the room never became ready";
  EXPECT_TRUE(holds(hello_caps(run.hub), "showcase.splat")) << hello_caps(run.hub).dump();
}

namespace {

// Pixels of the sample garden's lawn green and flower pink in a picture:
// the bake's own colours, which the preview's slate background and an
// empty room do not have.
struct GardenPixels {
  int lawn = 0, flowers = 0;
};
GardenPixels garden_pixels(const orv::Image& img) {
  GardenPixels n;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const orv::Color c = img.get_pixel(x, y);
      if (c.g > c.r + 0.12f && c.g > c.b + 0.12f) ++n.lawn;
      if (c.r > c.g + 0.2f && c.b > c.g + 0.05f) ++n.flowers;
    }
  return n;
}

}  // namespace

// The built package's sample garden as the wearer sees it: hidden while
// the photo waits on the phone, then, once the scripted toss has thrown
// it, the lawn and its flower beds in the bake's own colours.
TEST(ProgramSplat, OpenedOnTheBuiltPackageTheTossedPhotoBloomsIntoTheSampleGardenInTheLook) {
  orv::test::HeadlessRun run;
  ASSERT_TRUE(run.start(Record::array({"showcase.splat"}), {{"ORVANE_SPLAT_GARDEN_DIR", ""}, {"ORVANE_PACKAGE_DIR", ""}}))
      << "the room never became ready";
  EXPECT_EQ(run.run(Record{{"op", "showcase.splat"}, {"action", "open"}}),
            (Record{{"ok", true}, {"msg", "Yes \u2014 he just sent a backyard photo. It's on your phone."}}));
  const orv::Image opened = run.look("look-splat-opened.png");
  ASSERT_FALSE(opened.is_empty());
  const GardenPixels waiting = garden_pixels(opened);
  EXPECT_EQ(waiting.lawn + waiting.flowers, 0) << "the garden shows before the photo was thrown";

  // The toss waits for the bake when it is still being read.
  const Record tossed = run.run(Record{{"op", "showcase.splat"}, {"action", "toss"}});
  EXPECT_TRUE(tossed == (Record{{"ok", true}, {"msg", "Backyard tossed."}}) ||
              tossed == (Record{{"ok", true}, {"msg", "Getting the backyard photo ready."}}))
      << tossed.dump();
  orv::Image garden;
  GardenPixels seen;
  const auto shown = [&] { return seen.lawn > garden.width() * garden.height() / 10 && seen.flowers > 20; };
  (void)orv::test::poll_until(
      [&] {
        garden = run.look("look-splat-garden.png");
        seen = garden_pixels(garden);
        return shown();
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }, std::chrono::seconds(30));
  ASSERT_FALSE(garden.is_empty());
  EXPECT_TRUE(shown()) << seen.lawn << " pixels of lawn and " << seen.flowers << " of flowers";
}
