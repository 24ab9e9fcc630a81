// How large a hub's window may be, as the real program draws it: headless on
// EGL against the test hub, seen through the look op.
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <thread>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

using orv::Record;
using orv::test::ChildProcess;
using orv::test::hub_ack;

namespace {

// The program headless against a hub that replays an empty scene.
struct SizeRun {
  orv::test::TestHub hub;
  ChildProcess program;
  std::string home = orv::fs::make_temp_dir("orvane-window-size");
  std::int64_t seq = 0;

  bool start() {
    if (!hub.start()) return false;
    orv::test::welcome_and_replay(hub);
    if (!orv::test::write_hub_url(home, hub.ws_url())) return false;
    if (!program.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}})) return false;
    return program.wait_for_line("ORVANE_REPLAY end things=0").has_value();
  }
  ~SizeRun() {
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit().value_or(-1), 0);
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
  // The results of the ops once acked, null when no ack came.
  Record run(Record ops) {
    const std::int64_t n = ++seq;
    hub.send_to_all(Record{{"t", "ops"}, {"seq", n}, {"ops", std::move(ops)}}.dump());
    const bool acked = orv::test::poll_until([&] { return !hub_ack(hub, n).is_null(); },
                                             [] { std::this_thread::yield(); }, std::chrono::seconds(30));
    return acked ? hub_ack(hub, n)["results"] : Record();
  }
  orv::Image look(const std::string& from, int size) {
    const Record r = run(Record::array({Record{{"op", "look"}, {"from", from}, {"size", size}}}));
    orv::Image img;
    if (r.is_null() || r[0]["ok"] != true) {
      ADD_FAILURE() << "look failed: " << r.dump();
      return img;
    }
    const std::optional<std::string> png = orv::base64::decode(r[0]["png"].get<std::string>());
    EXPECT_TRUE(png.has_value());
    if (png) {
      EXPECT_EQ(orv::Image::decode(*png, img), orv::Error::Ok);
    }
    return img;
  }
};

Record put_window(const std::string& id, double w, double h, double x) {
  return Record{{"op", "put"},
                {"thing",
                 {{"id", id},
                  {"kind", "panel"},
                  {"content", {{"type", "web"}, {"url", "https://docs.example/"}}},
                  {"size", {w, h}},
                  {"pose", {{"p", {x, 1.5, -1.0}}}}}}};
}

// Pixels of the preview card's light text lines.
int text_pixels(const orv::Image& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const orv::Color c = img.get_pixel(x, y);
      if (c.r > 0.6f && c.g > 0.6f && c.b > 0.6f) ++n;
    }
  return n;
}

}  // namespace

// A window within the renderer's reach draws its page, shrunk when it is
// wider than the renderer's side; one far past it is refused and the
// program carries on.
TEST(ProgramWindowSize, AWindowPastTheRenderersSideIsRefusedAndOneWithinItDrawsItsPage) {
  struct Case {
    const char* what;
    double width;
    // The window's left part stands in front of the eye, where the card's
    // text begins.
    double x;
    bool drawn;
  };
  const Case cases[] = {
      {"a metre wide", 1.0, 0.3, true},
      {"twelve metres wide, past the side at 1600 pixels a metre", 12.0, 5.7, true},
      {"twenty-one kilometres wide", 21000.0, 0.0, false},
  };
  SizeRun run;
  ASSERT_TRUE(run.start()) << "the room never became ready";
  const Record eye = run.run(Record::array({Record{
      {"op", "put"},
      {"thing", {{"id", "eye"}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.02, 0.02, 0.02}}}},
                 {"pose", {{"p", {0.0, 1.5, 0.2}}}}}}}}));
  ASSERT_EQ(eye[0]["ok"], true) << eye.dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Record r = run.run(Record::array({put_window("page", c.width, 1.0, c.x)}));
    ASSERT_EQ(r.size(), 1u) << "no answer: " << r.dump();
    if (!c.drawn) {
      EXPECT_EQ(r[0]["ok"], false);
      EXPECT_TRUE(r[0]["msg"].get<std::string>().starts_with(
          "window too large: 21000 x 1 m; this renderer draws windows up to "))
          << r.dump();
      continue;
    }
    ASSERT_EQ(r[0]["ok"], true) << r.dump();
    const orv::Image img = run.look("eye", 128);
    ASSERT_FALSE(img.is_empty());
    EXPECT_GT(text_pixels(img), 20) << "the page's lines are not drawn";
  }
  // The program still answers after the refusal.
  const Record after = run.run(Record::array({Record{{"op", "remove"}, {"id", "page"}}}));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["ok"], true);
  for (const std::string& line : run.program.lines())
    EXPECT_EQ(line.find("is incomplete"), std::string::npos) << line;
}
