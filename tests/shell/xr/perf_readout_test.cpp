/*
 * Drives a PerfReadout node through stepped frames of known length and compares its texts, trace
 * files, log lines and XR state with exact expected values. Desktop and Headset each build a scene
 * in a temporary tree of their own, so no settings or traces pass from one test to another. A test
 * starts the readout, gives it a reason to measure (the readout switch, the Tools page or a trace)
 * and then steps frames. In the headset scene the session must also be focused before anything is
 * measured. The first measured frame opens a window without counting, so most frame counts are one
 * higher than the intervals they produce.
 */
#include "shell/xr/perf_readout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/input/input_state.h"
#include "engine/render/material.h"
#include "engine/scene/node3d.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Stands in for the figures until a whole window has ended, and comes back whenever the window is
// reset. Tests use it to tell "no result yet" from a measured text.
const std::string kMeasuring = "Measuring\u2026";

// A missing file reads as "<missing>", so a failed comparison shows that in its message instead of
// the test stopping on an empty optional.
std::string read_text(const std::string& path) { return fs::read_file(path).value_or("<missing>"); }

// The home sheet as the readout sees it: it only has to be started.
class HomeSpy : public Node3D, public PerfHome {
 public:
  HomeSpy() : Node3D("Home") {}
  // Counts calls as well as keeping the arguments, so a second start shows up as starts == 2 even
  // when it passes the same pointers.
  void start(XRInterface* xr, PerfReadout* perf) override {
    ++starts;
    started_xr = xr;
    started_perf = perf;
  }
  int starts = 0;
  XRInterface* started_xr = nullptr;
  PerfReadout* started_perf = nullptr;
};

// A layer whose three answers are fixed when it is built, so a test can put each combination of
// native support and content source into the tree and see which ones the readout counts.
class LayerNode : public Node3D, public XRCompositionLayer {
 public:
  LayerNode(bool supported, bool viewport, bool surface)
      : Node3D("Layer"), supported_(supported), viewport_(viewport), surface_(surface) {}
  bool natively_supported() const override { return supported_; }
  bool has_viewport() const override { return viewport_; }
  bool has_android_surface() const override { return surface_; }

 private:
  bool supported_, viewport_, surface_;
};

// A desktop main scene: "Main" holding the readout, the rig's overlay label
// and the home sheet somewhere else.
struct Desktop {
  // Owns the tree and its temporary user folder. The pointers below are borrowed from nodes the
  // tree owns, so perf dangles once a test calls free_now() on it.
  test::TempTree t;
  Node3D* main = nullptr;
  TextLabel* label = nullptr;
  PerfReadout* perf = nullptr;

  Desktop() {
    main = t.tree().root()->add_child(std::make_unique<Node3D>("Main"));
    label = main->add_child(std::make_unique<TextLabel>("Perf"));
    // The readout enters the tree here and reads its settings at once. A test that needs stored
    // settings has to write the file first and then add another readout.
    perf = main->add_child(std::make_unique<PerfReadout>());
  }
  SceneTree& tree() { return t.tree(); }
  std::string settings_path() const { return fs::join(t.user_dir(), PerfReadout::SETTINGS); }
  // Steps count frames of ms milliseconds each. From a fresh window, 26 frames of 20 ms are one
  // starting frame plus 25 x 20 = 500 ms, which is exactly one window.
  void frames(int count, double ms) { t.tree().step_frames(count, ms); }
};

// A headset main scene on the simulated runtime: the tracking origin with
// "WristReadout" and the right controller, and the readout beside it.
struct Headset {
  test::TempTree t;
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  XROrigin* origin = nullptr;
  Node3D* wrist_anchor = nullptr;
  XRTrackedNode* right = nullptr;
  PerfReadout* perf = nullptr;

  // The script configures the simulated runtime, for example its render target size; "{}" sets
  // nothing. The advert flag is put on the OS before the readout is created.
  explicit Headset(const std::string& script = "{}", bool advert = false) {
    t.tree().os().set_feature("pcvr_ad", advert);
    server = XRServer::of(t.tree());
    sim = server->add_interface(std::make_unique<SimulatedXR>());
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(sim->load_script(script), Error::Ok);
    EXPECT_EQ(sim->initialize(), Error::Ok);
    server->set_primary_interface(sim);
    Node* root = t.tree().root();
    origin = root->add_child(std::make_unique<XROrigin>("XROrigin"));
    // An origin away from zero separates tracking space from world space: a wrist label placed in
    // world coordinates would be off by (3, 0, -2) in the position checks.
    origin->set_position(Vec3(3.0f, 0.0f, -2.0f));
    wrist_anchor = origin->add_child(std::make_unique<Node3D>("WristReadout"));
    right = origin->add_child(std::make_unique<XRTrackedNode>("RightHand", xr_names::kRightController, "default"));
    perf = root->add_child(std::make_unique<PerfReadout>());
  }
  // Kept out of the constructor so that a test can first set counters, render times, a home sheet
  // or a render scale, or look at the readout before it has an XR interface.
  void start() { perf->start_xr(sim, wrist_anchor, right); }
  // The request is followed by a frame because the readout sees the new session state when the
  // tree steps, not at the call.
  void focus() {
    sim->request_session_state(SessionState::Focused);
    t.tree().step(16);
  }
  Viewport* viewport() { return Viewport::of(t.tree().root()); }
  void frames(int count, double ms) { t.tree().step_frames(count, ms); }
};

// Fills both value fields whatever the flags say. The flags alone tell the readout which field
// holds a usable value, so a row can offer a number that has to be ignored.
PerfCounter counter(const char* path, PerfCounterUnit unit, std::uint32_t flags, float f, std::int64_t i = 0) {
  PerfCounter c;
  c.path = path;
  c.unit = unit;
  c.flags = flags;
  c.float_value = f;
  c.int_value = i;
  return c;
}

constexpr const char* kCpu = "/perfmetrics_android/app/cpu_frametime";
constexpr const char* kGpu = "/perfmetrics_android/app/gpu_frametime";
constexpr const char* kFps = "/perfmetrics_android/compositor/frames_per_second";
constexpr const char* kDropped = "/perfmetrics_android/compositor/dropped_frame_count";
// A counter is accepted when kAny is set together with the flag of the field to read. kAny alone
// names no field and kFloat alone lacks the general mark; the "invalid flags" row covers both.
constexpr std::uint32_t kAny = kPerfAnyValueValid, kInt = kPerfIntValueValid, kFloat = kPerfFloatValueValid;

// ---- Settings ------------------------------------------------------------------

TEST(PerfReadoutSettings, StoredValuesAreReadStrictly) {
  struct Case {
    const char* name;
    // An empty optional means that no file is written at all, which is a different case from a
    // file that cannot be parsed.
    std::optional<std::string> file;
    bool show_fps;
    int sharpness;
  };
  // Each key is judged by itself and falls back to its own default, false or 1. In "integer flag"
  // the 1 is refused as a bool while sharpness = 0 beside it is still taken; 2.0 is refused
  // because it is a real and not an integer. A file that does not parse loses both keys, even a
  // line that would be valid alone.
  const std::vector<Case> cases = {
      {"valid", "[display]\nshow_fps = true\nsharpness = 2\n", true, 2},
      {"text and out of range", "[display]\nshow_fps = \"true\"\nsharpness = 7\n", false, 1},
      {"real level", "[display]\nshow_fps = false\nsharpness = 2.0\n", false, 1},
      {"negative level", "[display]\nsharpness = -1\n", false, 1},
      {"level as text", "[display]\nsharpness = \"0\"\n", false, 1},
      {"integer flag", "[display]\nshow_fps = 1\nsharpness = 0\n", false, 0},
      {"not TOML", "[display\nshow_fps = true\n", false, 1},
      {"missing", std::nullopt, false, 1},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so the "missing" case cannot find a file left by the case before
    // it.
    test::TempTree t;
    if (c.file) {
      // Written before the readout is added, because the node loads its settings on entering the
      // tree.
      ASSERT_EQ(fs::write_file(fs::join(t.user_dir(), PerfReadout::SETTINGS), *c.file), Error::Ok);
    }
    auto* perf = t.tree().root()->add_child(std::make_unique<PerfReadout>());
    EXPECT_EQ(perf->show_fps(), c.show_fps) << c.name;
    EXPECT_EQ(perf->sharpness(), c.sharpness) << c.name;
  }
}

TEST(PerfReadoutSettings, EveryChangeReplacesTheFileWithExactlyTheTwoKeys) {
  Desktop d;
  // A file with more than the readout owns: the save must not merge into it.
  ASSERT_EQ(fs::write_file(d.settings_path(), "[display]\nshow_fps = false\nsharpness = 3\nextra = 1\n[other]\nk = 2\n"),
            Error::Ok);
  // The file is read when the node enters the tree; this one entered before
  // the file existed, so use a fresh one.
  d.perf->free_now();
  auto* perf = d.main->add_child(std::make_unique<PerfReadout>());
  ASSERT_EQ(perf->sharpness(), 3);
  log::Capture quiet(true);

  // Loads the file again at each call, so the checks see what reached the disk and not the node's
  // own state. The load is checked with EXPECT because a fatal assertion cannot be used in a
  // function that returns a value.
  auto saved = [&] {
    Settings s;
    EXPECT_EQ(s.load(d.settings_path()), Error::Ok);
    return s;
  };
  ASSERT_EQ(perf->set_show_fps(true), Error::Ok);
  Settings s = saved();
  EXPECT_EQ(s.sections(), std::vector<std::string>{"display"});
  std::vector<std::string> keys = s.keys("display");
  // Sorted so that the check covers which keys exist and not the order they were written in.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"sharpness", "show_fps"}));
  EXPECT_EQ(s.get("display", "show_fps"), Record(true));
  // The level read from the old file survives a change to the other setting: each save writes both
  // current values.
  EXPECT_EQ(s.get("display", "sharpness"), Record(3));

  ASSERT_EQ(perf->set_sharpness(0), Error::Ok);
  EXPECT_EQ(saved().get("display", "sharpness"), Record(0));
  EXPECT_EQ(saved().get("display", "show_fps"), Record(true));

  // Levels outside 0..3 are refused and leave the file alone.
  const std::string before = read_text(d.settings_path());
  EXPECT_EQ(perf->set_sharpness(4), Error::InvalidParameter);
  EXPECT_EQ(perf->set_sharpness(-1), Error::InvalidParameter);
  // The level in memory has to stay at 0 as well; otherwise the next successful save would store
  // the refused value.
  EXPECT_EQ(perf->sharpness(), 0);
  EXPECT_EQ(read_text(d.settings_path()), before);

  // 3 wraps to 0.
  ASSERT_EQ(perf->set_sharpness(3), Error::Ok);
  ASSERT_EQ(perf->cycle_sharpness(), Error::Ok);
  EXPECT_EQ(perf->sharpness(), 0);
  ASSERT_EQ(perf->cycle_sharpness(), Error::Ok);
  EXPECT_EQ(perf->sharpness(), 1);

  // What was written is what the next run reads.
  auto* next = d.main->add_child(std::make_unique<PerfReadout>());
  EXPECT_TRUE(next->show_fps());
  EXPECT_EQ(next->sharpness(), 1);
}

TEST(PerfReadoutSettings, AFailedSaveChangesNothing) {
  Desktop d;
  // A folder where the file should be: loading and saving both fail.
  ASSERT_EQ(fs::make_dirs(d.settings_path()), Error::Ok);
  log::Capture quiet(true);
  // The folder makes the save fail, and the value in memory must then stay as it was, so that the
  // node never shows a setting the next run would not load.
  EXPECT_NE(d.perf->set_show_fps(true), Error::Ok);
  EXPECT_FALSE(d.perf->show_fps());
  EXPECT_FALSE(d.perf->readout_enabled());
  EXPECT_NE(d.perf->set_sharpness(2), Error::Ok);
  EXPECT_EQ(d.perf->sharpness(), 1);
  // The setting line is logged for a change that took effect, so a failed save must leave none.
  EXPECT_TRUE(quiet.matching("ORVANE_XR_SETTING").empty());
}

// ---- Windows and texts ---------------------------------------------------------

TEST(PerfReadoutWindows, DesktopWindowsLastHalfASecondAndStartOnTheFirstFrame) {
  Desktop d;
  log::Capture capture(true);
  d.perf->start_desktop(d.label);
  // The desktop has no XR session to wait for, so the readout counts as focused from the start.
  EXPECT_TRUE(d.perf->focused());
  EXPECT_FALSE(d.label->is_visible());

  // Off, no Tools page, no trace: nothing is measured.
  d.frames(60, 20);
  EXPECT_EQ(d.perf->text(), kMeasuring);
  // text() keeps the placeholder while readout_text() says that the readout is off. The 60 frames
  // add up to 1200 ms, more than two windows, so the placeholder is not just a window still
  // running.
  EXPECT_EQ(d.perf->readout_text(), "Performance readout off");

  d.perf->toggle_readout();
  EXPECT_TRUE(d.label->is_visible());
  EXPECT_EQ(d.label->text(), kMeasuring);
  d.frames(1, 20);  // only starts the window
  d.frames(24, 20);  // 480 ms
  EXPECT_EQ(d.perf->text(), kMeasuring);
  d.frames(1, 20);  // 500 ms: 25 frames
  // 25 frames in 500 ms give 50 FPS, and 500 / 25 gives 20.0 ms. The closing newline is part of
  // the text even when no CPU or GPU line follows.
  EXPECT_EQ(d.perf->text(), "50 FPS  |  20.0 ms\n");
  EXPECT_EQ(d.label->text(), d.perf->text());
  EXPECT_EQ(d.perf->readout_text(), d.perf->text());

  // The next window starts where the last one ended: 17 frames of 30 ms end
  // it (510 ms), 16 do not.
  d.frames(16, 30);
  EXPECT_EQ(d.perf->text(), "50 FPS  |  20.0 ms\n");
  // This frame brings the window to 510 ms: 17 / 0.51 is 33.3, shown as 33 FPS.
  d.frames(1, 30);
  EXPECT_EQ(d.perf->text(), "33 FPS  |  30.0 ms\n");

  // The wrist setting adds the layer count, which is 0 on the desktop.
  ASSERT_EQ(d.perf->set_show_fps(true), Error::Ok);
  // Changing the setting throws the finished result away, so the next figures need a starting
  // frame and then 50 x 10 = 500 ms.
  EXPECT_EQ(d.perf->text(), kMeasuring);
  d.frames(1, 10);
  d.frames(50, 10);
  EXPECT_EQ(d.perf->text(), "100 FPS  |  10.0 ms  |  0 extra XR layers\n");

  EXPECT_TRUE(capture.matching("ORVANE_PERF_LIVE").empty());
  EXPECT_TRUE(capture.matching("ORVANE_PERF_METRICS").empty());
}

TEST(PerfReadoutWindows, SwitchingTheReadoutResetsTheWindow) {
  Desktop d;
  d.perf->start_desktop(d.label);
  d.perf->toggle_readout();
  // One starting frame and 25 x 20 = 500 ms, the fewest 20 ms frames that give a first result.
  d.frames(26, 20);
  ASSERT_EQ(d.perf->text(), "50 FPS  |  20.0 ms\n");

  d.perf->toggle_readout();
  EXPECT_FALSE(d.label->is_visible());
  EXPECT_EQ(d.perf->text(), kMeasuring);
  EXPECT_EQ(d.label->text(), kMeasuring);
  EXPECT_EQ(d.perf->readout_text(), "Performance readout off");

  // Back on: a whole new window, first frame only starting it.
  d.perf->toggle_readout();
  // 25 frames are the starting one plus 24 x 20 = 480 ms, still short of a window. Had the old
  // window gone on, these frames would already have produced a text.
  d.frames(25, 20);
  EXPECT_EQ(d.perf->text(), kMeasuring);
  d.frames(1, 20);
  EXPECT_EQ(d.perf->text(), "50 FPS  |  20.0 ms\n");
}

TEST(PerfReadoutWindows, TheToolsPageMeasuresWhileTheReadoutIsOff) {
  Desktop d;
  d.perf->start_desktop(d.label);
  // The Tools page is a reason to measure of its own: its text fills while the readout's switch,
  // its text and the desktop label stay off.
  d.perf->set_tools_visible(true);
  d.frames(26, 20);
  EXPECT_EQ(d.perf->tools_readout_text(), "50 FPS  |  20.0 ms\n");
  EXPECT_EQ(d.perf->readout_text(), "Performance readout off");
  EXPECT_FALSE(d.label->is_visible());

  d.perf->set_tools_visible(false);
  EXPECT_EQ(d.perf->tools_readout_text(), kMeasuring);
  // 40 frames are 800 ms, longer than a window, so the placeholder shows that measuring stopped
  // with the page and is not merely waiting.
  d.frames(40, 20);
  EXPECT_EQ(d.perf->tools_readout_text(), kMeasuring);
}

TEST(PerfReadoutWindows, TheHomeSheetIsStartedAndMovedBesideTheReadout) {
  {
    Desktop d;
    Node3D* elsewhere = d.tree().root()->add_child(std::make_unique<Node3D>("Elsewhere"));
    elsewhere->set_position(Vec3(5, 5, 5));
    auto* home = elsewhere->add_child(std::make_unique<HomeSpy>());
    home->set_position(Vec3(0.1f, 1.2f, -0.4f));
    // The home sheet has to be handed over before the start, since starting the readout is what
    // moves and starts it.
    d.perf->set_home(home);
    d.perf->start_desktop(d.label);
    EXPECT_EQ(home->parent(), d.main);
    // The local position is kept across the move. Keeping the global one would have given (5.1,
    // 6.2, 4.6), because the old parent stands at (5, 5, 5).
    EXPECT_EQ(home->position(), Vec3(0.1f, 1.2f, -0.4f));
    EXPECT_EQ(home->starts, 1);
    // A null interface is how the home sheet learns that it runs on the desktop; the headset case
    // below passes the simulated one.
    EXPECT_EQ(home->started_xr, nullptr);
    EXPECT_EQ(home->started_perf, d.perf);
  }
  {
    Headset h;
    auto* home = h.t.tree().root()->add_child(std::make_unique<HomeSpy>());
    h.perf->set_home(home);
    h.start();
    EXPECT_EQ(home->starts, 1);
    EXPECT_EQ(home->started_xr, h.sim);
    EXPECT_EQ(home->started_perf, h.perf);
  }
}

// ---- Capture -------------------------------------------------------------------

TEST(PerfReadoutCapture, ThePerfOpSwitchesTheReadoutAndF3OnlyTheTrace) {
  Desktop d;
  log::Capture quiet(true);
  d.perf->start_desktop(d.label);
  // Stopping when nothing runs is not an error: the answer is ok with an empty message, as there
  // is no last trace to name.
  EXPECT_EQ(d.perf->set_capture(false), (Record{{"ok", true}, {"msg", ""}})) << "no trace yet";

  const Record started = d.perf->set_capture(true);
  // The name is built from the Unix time in seconds and the monotonic clock in microseconds. No
  // frame has run yet, so both are the fixture's starting values, 1800000000 and 1000000.
  EXPECT_EQ(started, (Record{{"ok", true}, {"msg", "perf-1800000000-1000000.csv"}}));
  EXPECT_TRUE(d.perf->capturing());
  EXPECT_TRUE(d.perf->enabled());
  EXPECT_TRUE(d.label->is_visible());
  EXPECT_EQ(d.perf->set_capture(true), started) << "a running trace is kept";
  d.frames(3, 16);
  const Record stopped = d.perf->set_capture(false);
  EXPECT_EQ(stopped, started);
  EXPECT_FALSE(d.perf->capturing());
  EXPECT_FALSE(d.perf->enabled());
  EXPECT_FALSE(d.label->is_visible());
  EXPECT_TRUE(fs::exists(fs::join(d.t.user_dir(), "perf-1800000000-1000000.csv")));
  EXPECT_EQ(d.perf->set_capture(false), stopped) << "stopping again answers the last trace";

  InputState* input = InputState::of(d.tree());
  input->press_key(Key::F3);
  // F3 starts a trace but leaves the switch alone, unlike set_capture(true) above, which also
  // turned the readout on and showed its label.
  EXPECT_TRUE(d.perf->capturing());
  EXPECT_FALSE(d.perf->enabled());
  EXPECT_FALSE(d.perf->readout_enabled());
  input->repeat_key(Key::F3);
  EXPECT_TRUE(d.perf->capturing()) << "a repeat is not a press";
  input->release_key(Key::F3);
  input->press_key(Key::F4);
  EXPECT_TRUE(d.perf->capturing());
  // Counts as a new press because the key was released above, so it ends the trace.
  input->press_key(Key::F3);
  EXPECT_FALSE(d.perf->capturing());

  // The toggle answers like the op.
  const Record toggled = d.perf->toggle_capture();
  EXPECT_EQ(toggled["ok"], true);
  EXPECT_TRUE(d.perf->capturing());
  EXPECT_FALSE(d.perf->enabled());
  // Stopping answers with the same record as starting, so a caller can read the file name from
  // either.
  EXPECT_EQ(d.perf->toggle_capture(), toggled);
  EXPECT_FALSE(d.perf->capturing());
}

TEST(PerfReadoutCapture, TheTraceHoldsOneLinePerFrameAfterTheFirst) {
  Desktop d;
  log::Capture capture(true);
  d.perf->start_desktop(d.label);
  d.frames(1, 1500);  // unix 1800000001.5, monotonic 2500000 us

  InputState::of(d.tree())->press_key(Key::F3);
  // The 1500 ms frame moved both clocks. The Unix part drops its fraction, 1800000001.5 becoming
  // 1800000001, while the monotonic part goes from 1000000 to 2500000.
  const std::string path = fs::join(d.t.user_dir(), "perf-1800000001-2500000.csv");
  ASSERT_EQ(d.perf->trace_path(), path);
  EXPECT_TRUE(capture.contains("ORVANE_PERF start path=" + path));
  d.tree().step(16);  // starts the window
  d.tree().step(12.5);
  d.tree().step(40.25);
  d.tree().step(1000);
  // Recording alone measures but shows nothing.
  EXPECT_EQ(d.perf->text(), kMeasuring);
  InputState::of(d.tree())->press_key(Key::F3);
  // The 16 ms frame opened the window and is left out, so numbering starts at 1 with the 12.5 ms
  // frame. Lengths have three decimals, and the long 1000 ms frame is kept as it is.
  EXPECT_EQ(read_text(path), "frame,frame_ms\n1,12.500\n2,40.250\n3,1000.000\n");
  EXPECT_TRUE(capture.contains("ORVANE_PERF stop frames=3 path=" + path));
  // A successful write empties the list. A failed one keeps it, as
  // AnUnwritableTraceFailsAndKeepsItsFrames shows.
  EXPECT_TRUE(d.perf->intervals().empty());

  // A trace with no frames holds only its header.
  const Record r = d.perf->toggle_capture();
  const std::string empty_path = d.perf->trace_path();
  // The frames stepped since the first trace moved the clocks by 1068.75 ms, so the second trace
  // gets a stamp and a file of its own.
  EXPECT_NE(empty_path, path);
  d.perf->toggle_capture();
  EXPECT_EQ(read_text(empty_path), "frame,frame_ms\n");
  // The answer carries the bare file name, while trace_path() gives the full path.
  EXPECT_EQ(r["msg"], fs::file_name(empty_path));
}

// A run killed while it records leaves a trace with its header, never an
// empty file; and traces do not pile up: a new one removes the oldest beyond
// the kept number, and files that are not traces stay.
TEST(PerfReadoutCapture, ATraceHoldsItsHeaderFromTheStartAndOnlyTheNewestAreKept) {
  Desktop d;
  log::Capture quiet(true);
  d.perf->start_desktop(d.label);
  const std::string dir = d.t.user_dir();
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  const std::size_t old_traces = PerfReadout::TRACES_KEPT + 4;
  // i runs from 0 to 19, giving stamps 1700000010 to 1700000029. The two-digit ending keeps the
  // names equally long, so sorting them by name also sorts them by age, and all are older than the
  // fixture's clock.
  for (std::size_t i = 0; i < old_traces; ++i)
    ASSERT_EQ(fs::write_atomic(fs::join(dir, "perf-17000000" + std::to_string(10 + i) + "-5.csv"), "frame,frame_ms\n"),
              Error::Ok);
  // Near misses for the trace pattern: a wrong ending, a right name with something after it, and a
  // different beginning. None may be counted or removed.
  for (const char* other : {"perf-notes.txt", "perf-1-2.csv.bak", "orvane-perf.cfg"})
    ASSERT_EQ(fs::write_atomic(fs::join(dir, other), "x"), Error::Ok);

  d.perf->set_capture(true);
  const std::string path = d.perf->trace_path();
  EXPECT_EQ(read_text(path), "frame,frame_ms\n") << "the header is written when the trace starts";
  std::vector<std::string> names, traces;
  ASSERT_EQ(fs::list_dir(dir, names), Error::Ok);
  for (const auto& name : names)
    if (name.starts_with("perf-") && name.ends_with(".csv")) traces.push_back(name);
  ASSERT_EQ(traces.size(), PerfReadout::TRACES_KEPT);
  // Taking front and back as oldest and newest relies on list_dir returning the names in ascending
  // order.
  EXPECT_EQ(traces.back(), fs::file_name(path));
  // The five oldest went (20 old ones and the new one, 16 kept).
  EXPECT_EQ(traces.front(), "perf-1700000015-5.csv");
  for (const char* other : {"perf-notes.txt", "perf-1-2.csv.bak", "orvane-perf.cfg"})
    EXPECT_TRUE(fs::exists(fs::join(dir, other))) << other;

  d.frames(3, 16);
  d.perf->set_capture(false);
  EXPECT_EQ(read_text(path), "frame,frame_ms\n1,16.000\n2,16.000\n");
  // A finished write leaves no temporary file next to the trace.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// A ".tmp" a killed write left carries its trace's stamp: it goes when its
// trace is pruned and takes no place among the kept ones.
TEST(PerfReadoutCapture, ATemporaryFileAKilledWriteLeftGoesWithItsTrace) {
  Desktop d;
  log::Capture quiet(true);
  d.perf->start_desktop(d.label);
  const std::string dir = d.t.user_dir();
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  const std::size_t old_traces = PerfReadout::TRACES_KEPT + 4;
  auto name = [](std::size_t i) { return "perf-17000000" + std::to_string(10 + i) + "-5.csv"; };
  for (std::size_t i = 0; i < old_traces; ++i) {
    ASSERT_EQ(fs::write_atomic(fs::join(dir, name(i)), "frame,frame_ms\n"), Error::Ok);
    // The cut-off content imitates a write that was interrupted before the temporary file could
    // take the trace's name.
    ASSERT_EQ(fs::write_file(fs::join(dir, name(i) + ".tmp"), "frame,fr"), Error::Ok);
  }
  // Its stamp is older than every trace here and no trace belongs to it, so nothing but the
  // pruning of temporaries themselves can remove it.
  ASSERT_EQ(fs::write_file(fs::join(dir, "perf-1600000000-1.csv.tmp"), ""), Error::Ok) << "one without its trace";

  d.perf->set_capture(true);
  std::vector<std::string> names, traces, temporaries;
  ASSERT_EQ(fs::list_dir(dir, names), Error::Ok);
  for (const auto& n : names) {
    if (n.starts_with("perf-") && n.ends_with(".csv")) traces.push_back(n);
    if (n.starts_with("perf-") && n.ends_with(".csv.tmp")) temporaries.push_back(n);
  }
  ASSERT_EQ(traces.size(), PerfReadout::TRACES_KEPT);
  EXPECT_EQ(traces.front(), name(5)) << "the five oldest went, their temporaries with them";
  // One fewer than the traces: name(5) to name(19) keep their 15 temporaries, the new trace has
  // none, and the one without a trace is gone.
  ASSERT_EQ(temporaries.size(), PerfReadout::TRACES_KEPT - 1);
  EXPECT_EQ(temporaries.front(), name(5) + ".tmp");
}

TEST(PerfReadoutCapture, AnUnwritableTraceFailsAndKeepsItsFrames) {
  Desktop d;
  log::Capture capture(true);
  d.perf->start_desktop(d.label);
  const Record started = d.perf->set_capture(true);
  const std::string path = d.perf->trace_path();
  d.frames(4, 16);
  ASSERT_EQ(d.perf->intervals().size(), 3u);
  // Something else took the file's place.
  ASSERT_EQ(fs::remove(path), Error::Ok);
  // A folder at the trace's path makes the write fail whatever the user's permissions are.
  ASSERT_EQ(fs::make_dirs(path), Error::Ok);

  const Record failed = d.perf->set_capture(false);
  // The answer names the file alone; the warning checked further down has the full path and the
  // system's reason.
  EXPECT_EQ(failed, (Record{{"ok", false}, {"msg", "Could not write performance trace: " + started["msg"].get<std::string>()}}));
  EXPECT_FALSE(d.perf->capturing());
  // The trace has ended, but its three intervals stay in memory, since they never reached the
  // disk. The next start is what clears them.
  EXPECT_EQ(d.perf->intervals().size(), 3u);
  EXPECT_TRUE(capture.matching("ORVANE_PERF stop").empty());

  // F3 says why in a warning; the next start drops the old frames.
  d.frames(1, 16);
  InputState::of(d.tree())->press_key(Key::F3);
  EXPECT_TRUE(d.perf->intervals().empty());
  // The frame stepped before this key press moved the clock, so the second trace has its own name
  // and does not meet the folder left at the first path.
  const std::string second = d.perf->trace_path();
  d.frames(3, 16);
  ASSERT_EQ(fs::remove(second), Error::Ok);
  ASSERT_EQ(fs::make_dirs(second), Error::Ok);
  InputState::of(d.tree())->press_key(Key::F3);
  EXPECT_TRUE(capture.contains("WARNING: Could not write performance trace: " + second + " (Is a directory)"))
      << "the warning names the system's reason";

  // Leaving the tree writes a trace that still runs.
  d.frames(1, 16);
  d.perf->toggle_capture();
  // Read before free_now(), because the node cannot be asked for its path afterwards.
  const std::string third = d.perf->trace_path();
  d.frames(3, 16);
  d.perf->free_now();
  EXPECT_EQ(read_text(third), "frame,frame_ms\n1,16.000\n2,16.000\n");
}

// ---- XR ------------------------------------------------------------------------

TEST(PerfReadoutXR, VendorCountersAreFilteredAndRenderTimesStandIn) {
  // NaN compares false with everything, so a check for negative values alone would let it through.
  // The table needs it as a case apart from -1 and infinity.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<PerfCounter> counters;
    Record expected;  // besides display_hz and budget_ms
  };
  // Where both fields are valid the float wins: the GPU row takes 7.25 and not 99. An integer rate
  // of 72 comes out as 72.0, while the dropped count is taken from the integer field alone. Zero
  // is a real value and is kept; negative ones are refused. A refused CPU or GPU counter is
  // replaced by the viewport's render time under a render_ key, but a refused rate or count is
  // simply left out.
  const std::vector<Case> cases = {
      {"all accepted",
       {counter(kCpu, PerfCounterUnit::Milliseconds, kAny | kFloat, 4.5f),
        counter(kGpu, PerfCounterUnit::Milliseconds, kAny | kInt | kFloat, 7.25f, 99),
        counter(kFps, PerfCounterUnit::Hertz, kAny | kInt, 0.0f, 72),
        counter(kDropped, PerfCounterUnit::Generic, kAny | kInt, 0.0f, 5)},
       {{"app_cpu_ms", 4.5}, {"app_gpu_ms", 7.25}, {"compositor_fps", 72.0}, {"compositor_dropped_frames", 5}}},
      {"generic rate, zero values",
       {counter(kFps, PerfCounterUnit::Generic, kAny | kFloat, 0.0f), counter(kDropped, PerfCounterUnit::Generic, kAny | kInt, 0.0f, 0)},
       {{"compositor_fps", 0.0}, {"compositor_dropped_frames", 0}, {"render_cpu_ms", 3.0}, {"render_gpu_ms", 6.5}}},
      {"wrong units",
       {counter(kCpu, PerfCounterUnit::Generic, kAny | kFloat, 4.5f), counter(kGpu, PerfCounterUnit::Hertz, kAny | kFloat, 7.0f),
        counter(kFps, PerfCounterUnit::Milliseconds, kAny | kFloat, 72.0f),
        counter(kDropped, PerfCounterUnit::Hertz, kAny | kInt, 0.0f, 5)},
       {{"render_cpu_ms", 3.0}, {"render_gpu_ms", 6.5}}},
      {"invalid flags",
       {counter(kCpu, PerfCounterUnit::Milliseconds, kFloat, 4.5f), counter(kGpu, PerfCounterUnit::Milliseconds, kAny, 7.0f),
        counter(kDropped, PerfCounterUnit::Generic, kAny | kFloat, 5.0f, 5)},
       {{"render_cpu_ms", 3.0}, {"render_gpu_ms", 6.5}}},
      {"negative and not finite",
       {counter(kCpu, PerfCounterUnit::Milliseconds, kAny | kFloat, -1.0f),
        counter(kGpu, PerfCounterUnit::Milliseconds, kAny | kFloat, nan),
        counter(kFps, PerfCounterUnit::Hertz, kAny | kFloat, std::numeric_limits<float>::infinity()),
        counter(kDropped, PerfCounterUnit::Generic, kAny | kInt, 0.0f, -3)},
       {{"render_cpu_ms", 3.0}, {"render_gpu_ms", 6.5}}},
      {"other counters only",
       {counter("/perfmetrics_android/app/motion_to_photon_latency", PerfCounterUnit::Milliseconds, kAny | kFloat, 9.0f)},
       {{"render_cpu_ms", 3.0}, {"render_gpu_ms", 6.5}}},
  };
  for (const Case& c : cases) {
    // A new scene for each case, because counters set on the simulated runtime would otherwise
    // still be there for the next row.
    Headset h;
    for (const PerfCounter& pc : c.counters) h.sim->set_counter(pc);
    // These values, like 4.5 and 7.25 in the table, are exact in binary, so turning a float
    // counter into a double keeps the records equal.
    h.viewport()->set_render_times(3.0, 6.5);
    h.start();
    h.focus();
    h.perf->toggle_readout();
    ASSERT_TRUE(h.sim->performance_metrics()->capturing()) << c.name;
    Record expected = c.expected;
    expected["display_hz"] = 90.0;
    // The simulated display runs at 90 Hz, so a frame may take 1000 / 90, about 11.1 ms.
    expected["budget_ms"] = 1000.0 / 90.0;
    const Record sampled = h.perf->sample_metrics();
    EXPECT_EQ(sampled, expected) << c.name << ": " << rec::dump(sampled);
    // Equality does not tell 5 from 5.0: the count stays an integer, the rest are reals.
    for (const auto& [key, value] : sampled.items())
      EXPECT_EQ(value.is_number_integer(), key == "compositor_dropped_frames") << c.name << ": " << key;
  }
}

TEST(PerfReadoutXR, MeasuringRunsOnlyWhileFocusedAndLookedAt) {
  Headset h;
  h.sim->set_counter(counter(kCpu, PerfCounterUnit::Milliseconds, kAny | kFloat, 4.5f));
  PerformanceMetrics* pm = h.sim->performance_metrics();
  h.start();
  EXPECT_EQ(h.perf->metrics_provider(), pm);
  EXPECT_FALSE(h.perf->focused());
  h.perf->toggle_readout();
  // 800 ms would fill a window; without focus it must not even open one.
  h.frames(40, 20);
  EXPECT_EQ(h.perf->text(), kMeasuring) << "not focused";
  EXPECT_FALSE(h.perf->measuring());
  EXPECT_FALSE(pm->capturing());

  h.focus();
  EXPECT_TRUE(h.perf->focused());
  EXPECT_TRUE(h.perf->measuring());
  // Measuring switches on two outside sources together, the viewport's render times and the
  // runtime's counters, and the checks below expect both to go off again.
  EXPECT_TRUE(h.viewport()->measure_render_time());
  EXPECT_TRUE(pm->capturing());
  h.frames(26, 20);
  EXPECT_NE(h.perf->text(), kMeasuring);

  // Losing focus resets the window and stops measuring.
  h.sim->request_session_state(SessionState::Visible);
  h.frames(1, 16);
  EXPECT_FALSE(h.perf->focused());
  EXPECT_EQ(h.perf->text(), kMeasuring);
  EXPECT_FALSE(h.viewport()->measure_render_time());
  EXPECT_FALSE(pm->capturing());

  // Focused again with the readout still on; once nobody looks it stops.
  // The Tools page or a trace turn it on again.
  h.focus();
  EXPECT_TRUE(h.perf->measuring());
  h.perf->toggle_readout();
  EXPECT_FALSE(h.perf->measuring());
  EXPECT_FALSE(pm->capturing());
  h.perf->set_tools_visible(true);
  // Showing the page takes effect at once, with no frame in between.
  EXPECT_TRUE(h.viewport()->measure_render_time());
  h.perf->set_tools_visible(false);
  EXPECT_FALSE(h.viewport()->measure_render_time());
  log::Capture quiet(true);
  h.perf->toggle_capture();
  EXPECT_TRUE(pm->capturing());
  // Freed while the trace still runs. The viewport and the runtime outlive the node, so it has to
  // switch both off itself on the way out.
  h.perf->free_now();
  EXPECT_FALSE(h.viewport()->measure_render_time()) << "leaving the tree stops measuring";
  EXPECT_FALSE(pm->capturing());
}

TEST(PerfReadoutXR, TextsLiveLinesAndTraceMetrics) {
  Headset h;
  h.sim->set_counter(counter(kCpu, PerfCounterUnit::Milliseconds, kAny | kFloat, 4.3f));
  // Only the CPU has a vendor counter here, so the GPU figure comes from this 6.5 and the 2.0 must
  // appear nowhere. The live line tells the two apart as cpu_src=vendor and gpu_src=rs.
  h.viewport()->set_render_times(2.0, 6.5);
  // Extra layers: the ones the compositor really carries count.
  Node* root = h.t.tree().root();
  root->add_child(std::make_unique<LayerNode>(true, true, false));
  root->add_child(std::make_unique<LayerNode>(true, false, true));
  root->add_child(std::make_unique<LayerNode>(false, true, true));  // drawn by the app itself
  root->add_child(std::make_unique<LayerNode>(true, false, false));  // nothing behind it
  // Would count like the first layer if it were not hidden. Of the five, the first two remain,
  // which gives the 2 extra XR layers below.
  root->add_child(std::make_unique<LayerNode>(true, true, false))->hide();
  h.start();
  h.focus();
  log::Capture capture(true);
  h.perf->toggle_readout();
  h.frames(26, 20);
  EXPECT_EQ(h.perf->text(), "50 FPS  |  20.0 ms / 11.1 budget\n\nCPU 4.3 / GPU 6.5 ms");
  EXPECT_EQ(h.perf->wrist_label()->text(), "50 fps \u00b7 20.0 ms | GPU 6.5 ms");

  // Every fourth window prints the live line.
  h.frames(25 * 2, 20);
  // The first result and these two windows make three, one short of a live line.
  EXPECT_TRUE(capture.matching("ORVANE_PERF_LIVE").empty());
  h.frames(25, 20);
  ASSERT_EQ(capture.matching("ORVANE_PERF_LIVE").size(), 1u);
  EXPECT_EQ(capture.matching("ORVANE_PERF_LIVE")[0],
            "ORVANE_PERF_LIVE fps=50.00 frame_ms=20.000 cpu_ms=4.300 gpu_ms=6.500 cpu_src=vendor gpu_src=rs "
            "sharpness=Balanced target=1832x1920");
  // Windows five to eight, of which the eighth prints the second line.
  h.frames(25 * 4, 20);
  EXPECT_EQ(capture.matching("ORVANE_PERF_LIVE").size(), 2u);

  ASSERT_EQ(h.perf->set_show_fps(true), Error::Ok);
  // The setting reset the window, so one extra frame is needed again to start it.
  h.frames(26, 20);
  EXPECT_EQ(h.perf->text(), "50 FPS  |  20.0 ms / 11.1 budget  |  2 extra XR layers\n\nCPU 4.3 / GPU 6.5 ms");
  EXPECT_EQ(h.perf->layer_count(), 2);

  // While tracing, each window logs its metrics beside the trace path.
  EXPECT_TRUE(capture.matching("ORVANE_PERF_METRICS").empty());
  h.perf->toggle_capture();
  // One starting frame and 25 intervals of 20 ms: exactly one window, so one metrics line, and 25
  // frames in the stop line at the end.
  h.frames(26, 20);
  const auto lines = capture.matching("ORVANE_PERF_METRICS");
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "ORVANE_PERF_METRICS path=" + h.perf->trace_path() + " ";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  const auto logged = rec::parse(lines[0].substr(prefix.size()));
  ASSERT_TRUE(logged.has_value());
  // The logged record went through text, so the fresh sample is dumped and parsed too. Comparing
  // it directly could fail on how numbers are written.
  EXPECT_EQ(*logged, rec::parse(rec::dump(h.perf->sample_metrics())).value());
  EXPECT_DOUBLE_EQ(rec::get_number(*logged, "budget_ms"), 1000.0 / 90.0);
  h.perf->toggle_capture();
  EXPECT_TRUE(capture.contains("ORVANE_PERF stop frames=25 path=" + h.perf->trace_path()));
}

TEST(PerfReadoutXR, TheWristLabelFollowsTheWristOrTheController) {
  Headset h;
  h.start();
  TextLabel* label = h.perf->wrist_label();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->name(), "WristPerf");
  // A child of the origin, so that tracked positions can be used as its local position.
  EXPECT_EQ(label->parent(), h.origin);
  EXPECT_FALSE(label->is_visible());
  EXPECT_EQ(label->billboard(), BillboardMode::Enabled);
  EXPECT_TRUE(label->no_depth_test());
  EXPECT_EQ(label->texture_filter(), TextureFilter::Linear);
  EXPECT_EQ(label->font_size(), 48);
  EXPECT_EQ(label->outline_size(), 2);
  EXPECT_FLOAT_EQ(label->pixel_size(), 0.00025f);

  h.focus();
  h.sim->set_controller_active(TrackerHand::Right, true);
  h.sim->set_controller_pose(TrackerHand::Right, "default", Transform3D::from_origin(Vec3(0.3f, 1.1f, -0.2f)));
  h.frames(2, 16);
  EXPECT_FALSE(label->is_visible()) << "only with the wrist frame rate switched on";

  ASSERT_EQ(h.perf->set_show_fps(true), Error::Ok);
  h.frames(1, 16);
  EXPECT_TRUE(label->is_visible());
  // The label hangs 0.055 below the controller: 1.1 - 0.055 = 1.045. The origin's own offset does
  // not appear, as the position is local to it.
  EXPECT_TRUE(is_equal_approx(label->position(), Vec3(0.3f, 1.1f - 0.055f, -0.2f), 1e-5f)) << label->position().y;

  // A tracked wrist wins over the controller; it is scaled like the rest of
  // tracking space.
  ASSERT_EQ(h.server->set_world_scale(2.0f), Error::Ok);
  h.sim->push_hand_frame(TrackerHand::Right,
                         SimulatedXR::open_hand(TrackerHand::Right, Transform3D::from_origin(Vec3(0.2f, 1.0f, -0.3f))));
  h.frames(1, 16);
  // World scale 2 turns the wrist at (0.2, 1.0, -0.3) into (0.4, 2.0, -0.6). The drop of 0.055 is
  // taken off after scaling, giving 1.945; scaling it as well would give 1.89.
  EXPECT_TRUE(is_equal_approx(label->position(), Vec3(0.4f, 2.0f - 0.055f, -0.6f), 1e-5f)) << label->position().y;

  // Neither hand nor controller: hidden.
  h.sim->set_hand_lost(TrackerHand::Right);
  // The controller has to go as well, since the label would otherwise fall back to it once the
  // hand is lost.
  h.sim->set_controller_active(TrackerHand::Right, false);
  h.frames(1, 16);
  EXPECT_FALSE(label->is_visible());

  // Losing focus hides it even with a controller.
  h.sim->set_controller_active(TrackerHand::Right, true);
  h.frames(1, 16);
  EXPECT_TRUE(label->is_visible());
  h.sim->request_session_state(SessionState::Visible);
  h.frames(1, 16);
  EXPECT_FALSE(label->is_visible());
}

TEST(PerfReadoutXR, SharpnessSetsTheRenderTargetScale) {
  Headset h;
  // No XR interface is known before start, so there is no target to report.
  EXPECT_EQ(h.perf->target_size_text(), "0x0");
  h.start();
  // The size at scale 1, from which the sizes below follow.
  EXPECT_EQ(h.perf->target_size_text(), "1832x1920");
  log::Capture capture(true);
  ASSERT_EQ(h.perf->set_sharpness(2), Error::Ok);
  EXPECT_DOUBLE_EQ(h.sim->render_target_scale(), 1.1);
  // 1832 x 1.1 is 2015.2 and 1920 x 1.1 is 2112; the result is rounded to whole pixels.
  EXPECT_EQ(h.perf->target_size_text(), "2015x2112");
  EXPECT_TRUE(capture.contains("ORVANE_XR_SETTING sharpness=Fast scale=1.10 vrs=0 target=2015x2112"));
  h.viewport()->set_vrs_mode(Viewport::VrsMode::XR);
  ASSERT_EQ(h.perf->set_sharpness(3), Error::Ok);
  // Wraps from 3 to level 0, High, with scale 1.3: 1832 x 1.3 = 2381.6 is rounded up to 2382, and
  // 1920 x 1.3 is 2496.
  ASSERT_EQ(h.perf->cycle_sharpness(), Error::Ok);
  EXPECT_DOUBLE_EQ(h.perf->projection_scale(), 1.3);
  EXPECT_DOUBLE_EQ(h.sim->render_target_scale(), 1.3);
  EXPECT_TRUE(capture.contains("ORVANE_XR_SETTING sharpness=High scale=1.30 vrs=2 target=2382x2496"));

  // Without XR the level's own scale is reported.
  Desktop d;
  capture.clear();
  ASSERT_EQ(d.perf->set_sharpness(0), Error::Ok);
  EXPECT_TRUE(capture.contains("ORVANE_XR_SETTING sharpness=High scale=1.30 vrs=0 target=0x0"));
}

TEST(PerfReadoutXR, TheAdvertFlavourCapsTheEyeWidth) {
  struct Case {
    // width is the eye width at the current scale, not at scale 1, so width / current gives the
    // unscaled width on which the cap is worked out.
    double width, current, requested, cap, expected;
  };
  // First row: 2880 / 1.2 = 2400 unscaled, and 2400 x 1.1 = 2640 is over 2160, so the scale
  // becomes 2160 / 2400 = 0.9. Second row: 2000 x 1.2 = 2400 stays under 2688 and passes
  // unchanged. A zero width or current scale gives no unscaled width, so the request is returned
  // as it is.
  for (const Case& c : std::vector<Case>{
           {2880, 1.2, 1.1, 2160, 0.9},  // capped
           {2000, 1.0, 1.2, 2688, 1.2},  // below the cap: as requested
           {0, 1.2, 1.1, 2160, 1.1},     // nothing known yet
           {2880, 0, 1.1, 2160, 1.1},
       })
    EXPECT_DOUBLE_EQ(PerfReadout::ad_scale(c.width, c.current, c.requested, c.cap), c.expected) << c.width;
  // 5040 x 1.3 = 6552 is over the cap, so the scale is 2520 / 5040 = 0.5.
  EXPECT_DOUBLE_EQ(PerfReadout::ad_scale(5040, 1.0, 1.3), 0.5);  // default cap 2520

  Headset h(R"({"render_target_size": [2400, 2400]})", /*advert=*/true);
  // Set before start, so the capping begins from a target that is already scaled: 2400 x 1.2 =
  // 2880.
  ASSERT_EQ(h.sim->set_render_target_scale(1.2), Error::Ok);
  ASSERT_EQ(h.sim->render_target_size().x, 2880);
  h.start();
  log::Capture quiet(true);
  ASSERT_EQ(h.perf->set_sharpness(2), Error::Ok);
  // Level 2 asks for 1.1, or 2640 pixels; 0.9 brings the eye to 2400 x 0.9 = 2160.
  EXPECT_NEAR(h.sim->render_target_scale(), 0.9, 1e-9);
  // Applying again from the capped scale does not creep further down.
  h.perf->apply_projection_scale(h.sim);
  // The target is now 2160 wide at scale 0.9, which still means 2400 unscaled, so the same 0.9
  // comes out. Treating 2160 as the unscaled width would give another scale on each call.
  EXPECT_NEAR(h.sim->render_target_scale(), 0.9, 1e-9);

  // Outside the flavour the level's scale applies as it is.
  Headset plain(R"({"render_target_size": [2400, 2400]})");
  ASSERT_EQ(plain.sim->set_render_target_scale(1.2), Error::Ok);
  // Called directly, without start, so the interface is passed in. The advert feature is off here,
  // and 2400 x 1.2 = 2880 is left uncapped.
  plain.perf->apply_projection_scale(plain.sim);
  EXPECT_DOUBLE_EQ(plain.sim->render_target_scale(), 1.2);
}

}  // namespace
}  // namespace orv::shell
