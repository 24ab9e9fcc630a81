// What the wearer sees on the PC path: the program in a window of a virtual
// X server, its GL context bound to the OpenXR test runtime (real loader,
// core validation layer on), which writes the last image of each eye as it
// received it when the session ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <csignal>
#include <map>
#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/paths.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/browser_trust.h"
#include "tests/support/test_hub_tls.h"
#include "tests/support/openxr_test_runtime/core_validation.h"
#include "scripts/sample_assets/living_kit_fixture.h"
#include "tests/support/openxr_test_runtime/test_runtime.h"

namespace xrtest = orv::xrtest;
using orv::Image;
using orv::test::ChildProcess;
using orv::test::TestHub;

namespace {

std::string line_with(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return l;
  return "";
}

int count_with(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

struct FramesRun {
  std::string home = orv::fs::make_temp_dir("orvane-headset-frames");
  std::string images = orv::fs::join(home, "eyes");
  std::string validation = orv::fs::join(home, "core_validation.txt");
  ~FramesRun() { (void)orv::fs::remove_all(home); }

  // With `validated` the core validation layer watches the calls.
  std::map<std::string, std::string> env(const std::string& display, bool validated = true) const {
    std::map<std::string, std::string> e =
        validated ? xrtest::core_validation_env(validation) : std::map<std::string, std::string>();
    e.insert({{"XDG_DATA_HOME", home},
              {"DISPLAY", display},
              {"XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON},
              {xrtest::kReportVariable, "1"},
              {xrtest::kImagesVariable, images}});
    return e;
  }
};

// The centre of the drawn (not transparent) pixels within `radius` of the
// image's centre, top row first; x < 0 when there are none.
orv::Vec2 drawn_centre(const Image& img, int radius) {
  double sx = 0.0, sy = 0.0;
  int n = 0;
  for (int y = img.height() / 2 - radius; y <= img.height() / 2 + radius; ++y)
    for (int x = img.width() / 2 - radius; x <= img.width() / 2 + radius; ++x)
      if (img.get_pixel(x, y).a > 0.5f) {
        sx += x;
        sy += y;
        ++n;
      }
  return n ? orv::Vec2(float(sx / n), float(sy / n)) : orv::Vec2(-1.0f);
}

// The share of every fourth pixel that differs visibly from the top-left
// one: 0 for an image of nothing but its clear colour.
float drawn_share(const Image& img) {
  const orv::Color first = img.get_pixel(0, 0);
  int n = 0, differ = 0;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2, ++n) {
      const orv::Color c = img.get_pixel(x, y);
      differ += std::abs(c.r - first.r) + std::abs(c.g - first.g) + std::abs(c.b - first.b) > 0.06f;
    }
  return n ? float(differ) / float(n) : 0.0f;
}

// The last image each eye was given, after the program ended.
// `least` is the share its scene draws at the least: a blank image has none.
void expect_eye_images(const FramesRun& run, int width, int height, float least) {
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE(e);
    Image img;
    ASSERT_EQ(Image::load(orv::fs::join(run.images, "eye" + std::to_string(e) + ".png"), img), orv::Error::Ok);
    EXPECT_EQ(img.width(), width);
    EXPECT_EQ(img.height(), height);
    EXPECT_GT(drawn_share(img), least) << "the eye's image is blank";
  }
}

// How the program's GL context binds: its window's GLX context under X, or
// with --headless its offscreen EGL context, no X server at all.
struct Binding {
  const char* name;
  bool headless;
  const char* report;  // the runtime's session line
};
constexpr Binding kBindings[] = {{"window under X", false, "session headless=false binding=xlib"},
                                 {"headless through EGL", true, "session headless=false binding=egl"}};

// Whether the core validation layer can watch that binding's session.
bool validated(const Binding& b) { return !b.headless || xrtest::kCoreValidationTakesEglBinding; }

std::vector<std::string> pcvr_args(const Binding& b) {
  return b.headless ? std::vector<std::string>{"--headless", "--pcvr"} : std::vector<std::string>{"--pcvr"};
}

}  // namespace

TEST(HeadsetFramesProgram, OnThePcPathABoxAheadShowsInBothEyesOverPassthrough) {
  for (const Binding& b : kBindings) {
    SCOPED_TRACE(b.name);
    orv::test::Xvfb x(640, 480);
    std::string why;
    if (!b.headless) ASSERT_TRUE(x.start(why)) << why;
    TestHub hub;
    orv::test::welcome_and_replay(hub);
    ASSERT_TRUE(hub.start());
    FramesRun run;
    ASSERT_TRUE(orv::fs::make_dirs(run.images) == orv::Error::Ok);
    ASSERT_TRUE(orv::test::write_hub_url(run.home, hub.ws_url()));
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, pcvr_args(b), run.env(b.headless ? "" : x.display(), validated(b))));
    ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0", std::chrono::seconds(60)).has_value());
    hub.send_to_all(R"({"t":"ops","seq":1,"ops":[{"op":"put","place":{"at":"front","distance":1},)"
                    R"("thing":{"id":"box","kind":"node","shape":{"type":"box","size":[0.05,0.05,0.05]}}}]})");
    orv::Record ack;
    ASSERT_TRUE(orv::test::poll_until([&] { return !(ack = orv::test::hub_ack(hub, 1)).is_null(); },
                                      [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
    ASSERT_EQ(ack["results"][0]["ok"], true) << ack;
    // The next health line comes many frames with the box later; then the
    // session ends and the runtime writes what it was last given.
    ASSERT_TRUE(p.wait_for_line("PCVR_SMOKE phase=live", std::chrono::seconds(30)).has_value());
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit().value_or(-1), 0);
    const auto& lines = p.lines();
    const std::string report = std::string(xrtest::kReportPrefix) + " ";
    EXPECT_NE(line_with(lines, report + b.report), "");
    EXPECT_NE(line_with(lines, report + "frame=3 layers=1 blend=alpha_blend kinds=projection"), "")
        << line_with(lines, report + "frame=3");
    EXPECT_EQ(line_with(lines, "OpenXR session starts headless"), "");
    EXPECT_EQ(line_with(lines, "failed: XR_"), "") << "an OpenXR call failed";
    EXPECT_EQ(xrtest::core_validation_messages(run.validation), "") << "the core validation layer found invalid calls";

    Image eyes[2];
    for (int e = 0; e < 2; ++e) {
      SCOPED_TRACE(e);
      ASSERT_EQ(Image::load(orv::fs::join(run.images, "eye" + std::to_string(e) + ".png"), eyes[e]), orv::Error::Ok);
      ASSERT_GT(eyes[e].width(), 0);
      // Passthrough shows where nothing is drawn.
      for (const auto& [cx, cy] : {std::pair{2, 2}, std::pair{eyes[e].width() - 3, eyes[e].height() - 3}})
        EXPECT_LT(eyes[e].get_pixel(cx, cy).a, 1.0f / 255.0f);
    }
    ASSERT_EQ(eyes[0].width(), eyes[1].width());
    // The box is 1 m ahead between the eyes: 3.2 cm right of the left eye and
    // as far left of the right one, through a half-angle of 0.8 rad.
    const float half = float(eyes[0].width()) / 2.0f;
    const float shift = 0.032f / std::tan(0.8f) * half;
    for (int e = 0; e < 2; ++e) {
      SCOPED_TRACE(e);
      const orv::Vec2 c = drawn_centre(eyes[e], int(eyes[e].width() / 8));
      ASSERT_GE(c.x, 0.0f) << "nothing is drawn ahead in this eye";
      EXPECT_NEAR(c.x, half + (e == 0 ? shift : -shift), 2.0f);
    }
  }
}

TEST(HeadsetFramesProgram, OnThePcPathAWebWindowsRedPageShowsAtItsPlaceInBothEyes) {
  orv::test::Xvfb x(640, 480);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  FramesRun run;
  ASSERT_TRUE(orv::fs::make_dirs(run.images) == orv::Error::Ok);
  const orv::test::TestCertificate cert = orv::test::make_self_signed_certificate({"127.0.0.1"});
  ASSERT_TRUE(orv::test::trust_in_browser_store(run.home, cert.cert_pem)) << "certutil (libnss3-tools) is needed";
  TestHub site;
  ASSERT_TRUE(site.start_tls(cert.cert_pem, cert.key_pem));
  site.set_http_handler([](const orv::test::HubRequest& r) -> std::optional<orv::test::HubReply> {
    if (r.path != "/red") return orv::test::HubReply{404, {}, "missing"};
    return orv::test::HubReply{200, {{"Content-Type", "text/html"}}, "<html><body style='background:#ff0000'></body></html>"};
  });
  TestHub hub;
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(orv::test::write_hub_url(run.home, hub.ws_url()));
  std::map<std::string, std::string> env = run.env(x.display());
  env["HOME"] = run.home;  // where the browser finds the store that trusts the site
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--pcvr"}, env));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0", std::chrono::seconds(60)).has_value());
  const orv::Record put{{"t", "ops"},
                        {"seq", 1},
                        {"ops", orv::Record::array({orv::Record{
                                    {"op", "put"},
                                    {"place", {{"at", "front"}, {"distance", 1}}},
                                    {"thing",
                                     {{"id", "page"},
                                      {"kind", "panel"},
                                      {"content", {{"type", "web"}, {"url", site.http_base() + "/red"}}},
                                      {"size", {0.6, 0.4}}}}}})}};
  hub.send_to_all(put.dump());
  orv::Record ack;
  ASSERT_TRUE(orv::test::poll_until([&] { return !(ack = orv::test::hub_ack(hub, 1)).is_null(); },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(30)));
  ASSERT_EQ(ack["results"][0]["ok"], true) << ack;
  ASSERT_TRUE(p.wait_for_line("PCVR_SMOKE phase=live", std::chrono::seconds(30)).has_value());
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(40)).value_or(-1), 0);
  EXPECT_EQ(line_with(p.lines(), "failed: XR_"), "") << "an OpenXR call failed";
  EXPECT_EQ(xrtest::core_validation_messages(run.validation), "") << "the core validation layer found invalid calls";

  // The window stands 1 m ahead, between the eyes: its page's red is
  // centred 3.2 cm right of the left eye's middle and as far left of the
  // right one's, and a 0.6 m wide page at 1 m through a half-angle of 0.8
  // fills about a quarter of each image's width.
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE(e);
    Image img;
    ASSERT_EQ(Image::load(orv::fs::join(run.images, "eye" + std::to_string(e) + ".png"), img), orv::Error::Ok);
    double sx = 0.0;
    int red = 0, left = img.width(), right = -1;
    for (int y = 0; y < img.height(); y += 2)
      for (int xx = 0; xx < img.width(); xx += 2) {
        const orv::Color c = img.get_pixel(xx, y);
        if (c.r > 0.6f && c.g < 0.3f && c.b < 0.3f && c.a > 0.9f) {
          sx += xx;
          ++red;
          left = std::min(left, xx);
          right = std::max(right, xx);
        }
      }
    ASSERT_GT(red, 0) << "no red page in this eye's image";
    const float half = float(img.width()) / 2.0f;
    const float shift = 0.032f / std::tan(0.8f) * half;
    EXPECT_NEAR(float(sx / red), half + (e == 0 ? shift : -shift), 0.02f * float(img.width()));
    const float page = 0.6f / std::tan(0.8f) * half;  // its width in pixels
    EXPECT_GT(float(right - left), 0.8f * page);
    EXPECT_LT(float(right - left), 1.1f * page);
  }
  hub.stop();
  site.stop();
}

TEST(HeadsetFramesProgram, ARuntimeWithoutTheGlBindingGetsOneLineAndAHeadlessSession) {
  // The binding each context needs, left out of the runtime's offer.
  const char* const lacking[] = {"XR_KHR_opengl_enable", "XR_MNDX_egl_enable"};
  for (std::size_t i = 0; i < 2; ++i) {
    const Binding& b = kBindings[i];
    SCOPED_TRACE(b.name);
    orv::test::Xvfb x(320, 240);
    std::string why;
    if (!b.headless) ASSERT_TRUE(x.start(why)) << why;
    FramesRun run;
    std::map<std::string, std::string> env = run.env(b.headless ? "" : x.display());
    env[xrtest::kWithoutVariable] = lacking[i];
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, pcvr_args(b), env));
    const std::string report = std::string(xrtest::kReportPrefix) + " ";
    const auto frame =
        p.wait_for_line(report + "frame=" + std::to_string(xrtest::kReportedFrames), std::chrono::seconds(60));
    ASSERT_TRUE(frame) << "the program never submitted its first frames";
    EXPECT_NE(frame->find(" layers=0 "), std::string::npos) << *frame;
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit().value_or(-1), 0);
    const auto& lines = p.lines();
    EXPECT_EQ(count_with(lines, "WARNING: OpenXR session starts headless"), 1);
    EXPECT_NE(line_with(lines, std::string("WARNING: OpenXR session starts headless: the runtime offers no ") + lacking[i]),
              "");
    EXPECT_NE(line_with(lines, report + "session headless=true"), "");
    EXPECT_EQ(xrtest::core_validation_messages(run.validation), "") << "the core validation layer found invalid calls";
  }
}

TEST(HeadsetFramesProgram, TheStudyLauncherSubmitsItsCappedImagesOfTheRoom) {
  orv::test::Xvfb x(640, 360);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  FramesRun run;
  ASSERT_TRUE(orv::fs::make_dirs(run.images) == orv::Error::Ok);
  std::map<std::string, std::string> env = run.env(x.display());
  env.insert({{"HOME", run.home}, {"ORVANE_STUDY_FLAT", ""}, {"ORVANE_STUDY_ROOM_ID", "belfry"}});
  env[xrtest::kWidthVariable] = "2880";
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER, {}, env));
  ASSERT_TRUE(p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(60)).has_value());
  // Its frame-time line comes after many frames of the room.
  ASSERT_TRUE(p.wait_for_line("STUDY_VR_PERF", std::chrono::seconds(60)).has_value());
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)).value_or(-1), 0);
  EXPECT_EQ(line_with(p.lines(), "OpenXR session starts headless"), "");
  EXPECT_EQ(xrtest::core_validation_messages(run.validation), "") << "the core validation layer found invalid calls";
  // The 2880 x 1584 panel capped to 2160 wide, both sides scaled.
  expect_eye_images(run, 2160, 1188, 0.2f);
}

TEST(HeadsetFramesProgram, TheFlightPlayerSubmitsTheRuntimesImagesOfTheFlight) {
  orv::test::Xvfb x(640, 360);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  FramesRun run;
  ASSERT_TRUE(orv::fs::make_dirs(run.images) == orv::Error::Ok);
  const std::string package = run.home + "/package";
  std::filesystem::copy(orv::Paths::from_environment().package_dir(), package,
                        std::filesystem::copy_options::recursive);
  orv::test::write_living_kit(package + "/showcase/living_scale/assets");
  const std::string runtime_dir = run.home + "/run";
  ASSERT_TRUE(orv::fs::make_dirs(runtime_dir) == orv::Error::Ok);
  std::map<std::string, std::string> env = run.env(x.display());
  env.insert({{"HOME", run.home}, {"XDG_RUNTIME_DIR", runtime_dir}, {"ORVANE_PACKAGE_DIR", package}});
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_FLIGHT_PLAYER, {}, env));
  // The first timing line comes 120 drawn frames after calibration.
  ASSERT_TRUE(p.wait_for_line("V22_STEREO_GPU_MS frame=", std::chrono::seconds(180)).has_value());
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(120)).value_or(-1), 0);
  EXPECT_EQ(line_with(p.lines(), "OpenXR session starts headless"), "");
  EXPECT_EQ(xrtest::core_validation_messages(run.validation), "") << "the core validation layer found invalid calls";
  // The flight starts in the dark: its machines fill a twentieth of the view.
  expect_eye_images(run, 1440, 1584, 0.03f);
}

TEST(HeadsetFramesProgram, TheSharpnessSettingResizesTheImagesAfterTheSessionStarted) {
  orv::test::Xvfb x(320, 240);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  FramesRun run;
  ASSERT_TRUE(orv::fs::make_dirs(run.images) == orv::Error::Ok);
  const std::string settings = orv::fs::join(run.home, "orvane-reality");
  ASSERT_EQ(orv::fs::make_dirs(settings), orv::Error::Ok);
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(settings, "orvane-perf.cfg"), "[display]\nsharpness = 0\n"), orv::Error::Ok);
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--pcvr"}, run.env(x.display())));
  ASSERT_TRUE(p.wait_for_line("PCVR_SMOKE phase=live", std::chrono::seconds(60)).has_value());
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  EXPECT_EQ(line_with(p.lines(), "failed: XR_"), "") << "an OpenXR call failed";
  EXPECT_EQ(xrtest::core_validation_messages(run.validation), "") << "the core validation layer found invalid calls";
  // The runtime's 1440 x 1584 at the sharpest setting's 1.3.
  for (int e = 0; e < 2; ++e) {
    Image img;
    ASSERT_EQ(Image::load(orv::fs::join(run.images, "eye" + std::to_string(e) + ".png"), img), orv::Error::Ok);
    EXPECT_EQ(img.width(), 1872);
    EXPECT_EQ(img.height(), 2059);
  }
}
