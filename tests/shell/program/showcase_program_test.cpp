// The showcases the scene hosts, in the real program: headless on EGL
// against the test hub, which grants them; the hub's look op sees them.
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
#include "scripts/sample_assets/splat_bake.h"
#include "tests/support/test_hub.h"

using orv::test::ChildProcess;

namespace {

// Both tests share this grant list; each passes only the environment it needs on top.
struct ShowcaseRun : orv::test::HeadlessRun {
  bool start(std::map<std::string, std::string> env = {}) {
    // The qualifier is needed: this start hides the base's, and a plain call with two arguments
    // would not compile.
    return HeadlessRun::start(orv::Record::array({"showcase.splat", "showcase.matrix"}), std::move(env));
  }
};

// Yields between checks instead of sleeping, for up to 30 seconds.
bool poll(const std::function<bool()>& done) {
  return orv::test::poll_until(done, [] { std::this_thread::yield(); }, std::chrono::seconds(30));
}

}  // namespace

TEST(ProgramShowcases, AToastsQuoteDraftShowsTheCardToTheLookAndCloseRemovesIt) {
  ShowcaseRun run;
  ASSERT_TRUE(run.start()) << "the room never became ready";
  // Both comparisons below are made against this one picture, so it is taken before the first op.
  const orv::Image before = run.look();
  ASSERT_FALSE(before.is_empty());
  EXPECT_EQ(run.run(orv::Record{{"op", "toast"}, {"text", "Front bed"}, {"quote", "draft"}}),
            (orv::Record{{"ok", true}}));
  // Kept outside the lambda so that a failure prints the last count.
  int changed = 0;
  // Each check takes a new look, because the op's answer does not wait for the card to be drawn.
  EXPECT_TRUE(poll([&] { return (changed = orv::test::changed_pixels(before, run.look("look-quote.png"))) > 200; }))
      << changed << " pixels changed with the card";
  EXPECT_EQ(run.run(orv::Record{{"op", "toast"}, {"text", "Front bed"}, {"quote", "close"}}),
            (orv::Record{{"ok", true}}));
  // Exactly zero: a single pixel left over keeps the poll going until it times out.
  EXPECT_TRUE(poll([&] { return (changed = orv::test::changed_pixels(before, run.look())) == 0; }))
      << changed << " pixels still differ once the card faded";
}

TEST(ProgramShowcases, TheBackyardOpensOnAGeneratedBakeAndTellsThePhone) {
  ShowcaseRun run;
  // run.home can be used before start, so the bake and the phone folder are in place when the
  // program is launched with their paths.
  const std::string bake = orv::fs::join(run.home, "bake");
  orv::test::write_splat_bake(bake, orv::test::small_bake());
  const std::string phone = orv::fs::join(run.home, "phone");
  ASSERT_EQ(orv::fs::make_dirs(phone), orv::Error::Ok);
  ASSERT_TRUE(run.start({{"ORVANE_SPLAT_GARDEN_DIR", bake}, {"SPLAT_PHONE_DIR", phone}}))
      << "the room never became ready";
  EXPECT_EQ(run.run(orv::Record{{"op", "showcase.splat"}, {"action", "open"}}),
            (orv::Record{{"ok", true}, {"msg", "Yes \u2014 he just sent a backyard photo. It's on your phone."}}));
  const std::string state = orv::fs::join(phone, "state.json");
  EXPECT_TRUE(poll([&] { return orv::fs::exists(state); })) << "no phone state in " << phone;
  // Compared byte for byte, so key order and the closing newline count too.
  EXPECT_EQ(orv::fs::read_file(state).value_or(""), "{\"edge\":\"right\",\"state\":\"returned\"}\n");
  EXPECT_EQ(run.run(orv::Record{{"op", "showcase.splat"}, {"action", "close"}}),
            (orv::Record{{"ok", true}, {"msg", "Backyard closed."}}));
}
