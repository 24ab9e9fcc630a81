// The program as its users start and stop it.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <set>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/openxr_test_runtime/core_validation.h"
#include "tests/support/openxr_test_runtime/test_runtime.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

using orv::test::ChildProcess;

namespace {

// A hub that welcomes every hello, and the program's user settings pointing
// at it, in the user folder under `home`.
void welcome_and_point_at(orv::test::TestHub& hub, const std::string& home) {
  hub.set_frame_handler([](const std::string& text) -> std::vector<std::string> {
    if (text.find("\"hello\"") == std::string::npos) return {};
    return {R"({"t":"welcome","v":0,"session":"e2e","caps":[]})"};
  });
  orv::Settings s;
  EXPECT_EQ(s.set("link", "hub_url", hub.ws_url()), orv::Error::Ok);
  EXPECT_EQ(orv::fs::make_dirs(orv::fs::join(home, "orvane-reality")), orv::Error::Ok);
  ASSERT_EQ(s.save(orv::fs::join(home, "orvane-reality/orvane-reality.cfg")), orv::Error::Ok);
}

// Waits (up to `cap`) for the hub to hear a room event of that state and
// method for the default room.
bool hub_hears_room(const orv::test::TestHub& hub, const char* state, const char* method, std::chrono::seconds cap) {
  return orv::test::poll_until(
      [&] {
        for (const auto& f : hub.received_frames()) {
          auto r = orv::rec::parse(f);
          if (r && orv::rec::get_string(*r, "t") == "event" && (*r)["e"].value("ev", "") == "room" &&
              (*r)["e"].value("state", "") == state && (*r)["e"].value("method", "") == method &&
              (*r)["e"].value("room", "") == "orvane-room-1")
            return true;
        }
        return false;
      },
      [] { std::this_thread::yield(); }, cap);
}

// Starts the program on the simulated headset in a room whose QR code hangs
// on the wall, the wearer standing still; `fields` adds script fields (each
// followed by a comma).
bool start_in_qr_room(ChildProcess& p, const std::string& home, const std::string& fields) {
  const std::string script = orv::fs::join(home, "room.json");
  const std::string text = R"({"events": [{"at_ms": 0, "session": "focused"}],
      "play_area": "LOCAL_FLOOR", "head": {"keys": [{"at_ms": 0, "position": [0, 1.6, 0]}]},)" +
                           fields + R"("spatial": {"qr_codes": [{"id": "tv", "text": "orvane-room-1", "hz": 30,
        "keys": [{"at_ms": 0, "position": [0.3, 1.5, -2]}]}]}})";
  if (orv::fs::write_file(script, text) != orv::Error::Ok) return false;
  return p.start(ORVANE_PROGRAM, {"--headless", "--simulated-headset=" + script},
                 {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}});
}

}  // namespace

TEST(Program, HeadlessRunEndsCleanlyOnSigintAndSigterm) {
  for (int sig : {SIGINT, SIGTERM}) {
    std::string home = orv::fs::make_temp_dir("orvane-program");
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
    auto started = p.wait_for_line("ORVANE_START");
    ASSERT_TRUE(started) << "the program never reported its start";
    EXPECT_NE(started->find("headless=true"), std::string::npos);
    EXPECT_NE(started->find(home), std::string::npos);
    ASSERT_TRUE(p.send_signal(sig));
    auto status = p.wait_exit();
    ASSERT_TRUE(status) << "the program did not stop after signal " << sig;
    EXPECT_EQ(*status, 0) << "signal " << sig;
    (void)orv::fs::remove_all(home);
  }
}

TEST(Program, WithoutASoundDeviceItPlaysToTheNullOutputAndSaysSoOnce) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  // No sound backend at all, as on a machine without a sound card.
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}, {"ALSOFT_DRIVERS", "none"}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY"));
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  const auto audio = std::count_if(p.lines().begin(), p.lines().end(),
                                   [](const std::string& l) { return l.find("audio:") != std::string::npos; });
  EXPECT_EQ(audio, 1);
  EXPECT_NE(std::find(p.lines().begin(), p.lines().end(),
                      "WARNING: audio: the default output device did not open; mixing to the null output"),
            p.lines().end());
  (void)orv::fs::remove_all(home);
}

TEST(Program, PcvrWithoutAnXrSessionExitsWithStatusOne) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless", "--pcvr"}, {{"XDG_DATA_HOME", home}, {"XR_RUNTIME_JSON", "/nonexistent.json"}}));
  auto status = p.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  bool said = false;
  for (const auto& l : p.lines())
    said = said || l.find("PCVR launch requires an initialized OpenXR session. Connect the headset to WiVRn and retry.") !=
                       std::string::npos;
  EXPECT_TRUE(said);
  (void)orv::fs::remove_all(home);
}

// The line of `lines` that holds `needle`, or "".
std::string line_with(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) return l;
  return "";
}

TEST(Program, PcvrRunsItsFirstFramesOnTheOpenXRRuntimeUnderCoreValidation) {
  namespace xrtest = orv::xrtest;
  const std::string report = std::string(xrtest::kReportPrefix) + " ";
  struct Case {
    const char* name;
    const char* without;  // what the runtime leaves out of its offer
    const char* extensions;
    const char* xr_line;  // the interface's choice of blend mode, hands and eyes
    const char* blend;
  };
  const Case cases[] = {
      {"everything offered", "", "XR_MND_headless,XR_EXT_hand_tracking,XR_EXT_eye_gaze_interaction",
       "hands=true eyes=true", "alpha_blend"},
      {"no hand tracking", "XR_EXT_hand_tracking", "XR_MND_headless,XR_EXT_eye_gaze_interaction",
       "hands=false eyes=true", "alpha_blend"},
      {"no eye gaze", "XR_EXT_eye_gaze_interaction", "XR_MND_headless,XR_EXT_hand_tracking", "hands=true eyes=false",
       "alpha_blend"},
      {"no alpha blend", "XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND",
       "XR_MND_headless,XR_EXT_hand_tracking,XR_EXT_eye_gaze_interaction", "hands=true eyes=true", "opaque"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = orv::fs::make_temp_dir("orvane-program");
    const std::string validation = orv::fs::join(home, "core_validation.txt");
    std::map<std::string, std::string> env = xrtest::core_validation_env(validation);
    env.insert({{"XDG_DATA_HOME", home},
                {"DISPLAY", ""},
                {"XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON},
                {xrtest::kReportVariable, "1"},
                {xrtest::kWithoutVariable, c.without}});
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless", "--pcvr"}, env));
    const std::string last_frame = report + "frame=" + std::to_string(xrtest::kReportedFrames);
    const auto frame = p.wait_for_line(last_frame);
    ASSERT_TRUE(frame) << "the program never submitted its first frames";
    EXPECT_NE(frame->find(std::string("blend=") + c.blend), std::string::npos) << *frame;
    ASSERT_TRUE(p.send_signal(SIGTERM));
    const auto status = p.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);

    const auto& lines = p.lines();
    EXPECT_EQ(line_with(lines, report + "instance extensions="), report + "instance extensions=" + c.extensions);
    EXPECT_NE(line_with(lines, "ORVANE_XR openxr").find(c.xr_line), std::string::npos)
        << line_with(lines, "ORVANE_XR openxr");
    EXPECT_NE(line_with(lines, "ORVANE_XR_READY"), "");
    EXPECT_EQ(line_with(lines, "PCVR launch requires"), "");
    EXPECT_EQ(line_with(lines, "failed: XR_"), "") << "an OpenXR call failed";
    // Leaving hands everything back to the runtime.
    EXPECT_NE(line_with(lines, report + "session destroyed"), "");
    EXPECT_NE(line_with(lines, report + "instance destroyed"), "");
    EXPECT_EQ(xrtest::core_validation_messages(validation), "") << "the core validation layer found invalid calls";
    (void)orv::fs::remove_all(home);
  }
}

TEST(Program, HeadlessDesktopConnectsToTheHubAndReportsItsLockedRoom) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  welcome_and_point_at(hub, home);
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY"));
  // The room event answers the welcome: locked, by hand, for the default room.
  EXPECT_TRUE(hub_hears_room(hub, "locked", "manual", std::chrono::seconds(20)));
  auto frames = hub.received_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames[0].find("\"device\":\"desktop\""), std::string::npos);
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

TEST(Program, OnTheSimulatedHeadsetTheRoomLocksByItsQrCodeAndTellsTheHub) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  welcome_and_point_at(hub, home);
  ChildProcess p;
  ASSERT_TRUE(start_in_qr_room(p, home, ""));
  EXPECT_TRUE(hub_hears_room(hub, "locked", "qr", std::chrono::seconds(30))) << "no room event said locked by QR";
  auto frames = hub.received_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames[0].find("\"device\":\"headset\""), std::string::npos) << frames[0];
  EXPECT_NE(frames[0].find("\"qr\",\"anchor\""), std::string::npos) << frames[0];
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  // The frame was saved for the next start.
  orv::Settings record;
  EXPECT_EQ(record.load(orv::fs::join(home, "orvane-reality/room/orvane-room-1.cfg")), orv::Error::Ok);
  EXPECT_TRUE(record.has_key("room", "room_from_qr"));
  hub.stop();
  (void)orv::fs::remove_all(home);
}

// In passthrough the wearer's tracked hands are cut out by the rig the
// program loads from its package, with its cut-out shader, without a word
// of complaint.
TEST(Program, OnTheSimulatedHeadsetTheHandCutOutsLoadFromThePackage) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  welcome_and_point_at(hub, home);
  ChildProcess p;
  ASSERT_TRUE(start_in_qr_room(p, home, R"("hands": {
      "left": {"hz": 60, "keys": [{"at_ms": 0, "wrist": {"position": [-0.2, 1.2, -0.4]}}]},
      "right": {"hz": 60, "keys": [{"at_ms": 0, "wrist": {"position": [0.2, 1.2, -0.4]}}]}},)"));
  // Frames with tracked hands have run once the room has locked.
  EXPECT_TRUE(hub_hears_room(hub, "locked", "qr", std::chrono::seconds(30)));
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  ASSERT_TRUE(p.wait_for_line("ORVANE_XR_READY", std::chrono::seconds(1)).has_value());
  for (const std::string& line : p.lines()) {
    EXPECT_EQ(line.find("hand occlusion"), std::string::npos) << line;
    EXPECT_EQ(line.find("ArmIK"), std::string::npos) << line;
    EXPECT_EQ(line.find("OpenXRHandPose"), std::string::npos) << line;
  }
  hub.stop();
  (void)orv::fs::remove_all(home);
}

TEST(Program, TheDesktopWindowShowsTheGreyRoomUnderAnXServer) {
  orv::test::Xvfb x(1280, 720);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {}, {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}}));
  auto started = p.wait_for_line("ORVANE_START");
  ASSERT_TRUE(started);
  EXPECT_NE(started->find("headless=false"), std::string::npos) << *started;
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY"));

  // The program draws on its own clock: wait (capped) until the window shows
  // the room's shaded boxes rather than one flat clear colour.
  orv::Image shot;
  auto shades = [](const orv::Image& img) {
    std::set<int> levels;
    for (int y = 0; y < img.height(); y += 4)
      for (int x = 0; x < img.width(); x += 4) levels.insert(int(img.get_pixel(x, y).r * 255.0f + 0.5f));
    return levels.size();
  };
  const bool drawn = orv::test::poll_until(
      [&] {
        shot = x.screenshot();
        return !shot.is_empty() && shades(shot) >= 4;
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(20));
  EXPECT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
  if (!shot.is_empty()) {
    EXPECT_EQ(shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "desktop-room.png")), orv::Error::Ok);
  }
  EXPECT_TRUE(drawn) << "the window never showed the room";
  // A grey room: every pixel is a neutral shade.
  int coloured = 0;
  for (int y = 0; y < shot.height(); y += 4)
    for (int x2 = 0; x2 < shot.width(); x2 += 4) {
      const orv::Color c = shot.get_pixel(x2, y);
      if (std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 0.08f) ++coloured;
    }
  EXPECT_LT(coloured, (shot.width() / 4) * (shot.height() / 4) / 20) << "more than a few coloured pixels";
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  (void)orv::fs::remove_all(home);
}
