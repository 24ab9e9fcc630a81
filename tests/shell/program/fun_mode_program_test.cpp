// Fun Mode in the real program: headless on EGL against the test hub, which
// grants the mode; the desktop scans its grey room and saves the mesh, the
// hub turns the mode on and off, and its look op sees the rain come and go.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "engine/render/image.h"
#include "scripts/sample_assets/humanoid_gltf.h"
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
  // More variables of the program.
  std::map<std::string, std::string> more_env;

  bool start() {
    if (!hub.start()) return false;
    orv::test::welcome_and_replay(hub, "mouse", orv::Record::array({"showcase.matrix"}));
    if (!orv::test::write_hub_url(home, hub.ws_url())) return false;
    std::map<std::string, std::string> env{{"XDG_DATA_HOME", home}, {"DISPLAY", ""}};
    if (!studio.empty()) env["ORVANE_MATRIX_STUDIO"] = studio;
    for (const auto& [name, value] : more_env) env[name] = value;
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
  // Until the room mesh is scanned and saved there is nothing to paint:
  // "on" is asked again until it answers otherwise, in `on`.
  bool switch_on_once_scanned(orv::Record& on) {
    return orv::test::poll_until(
        [&] {
          on = matrix("on");
          return on != orv::Record{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}};
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, std::chrono::seconds(60));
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

// The rain's pixels where the door stands in a wearer's picture of 128
// pixels: the zipper 2.85 m ahead, from its foot to above the eye.
int door_rain(const orv::Image& img) {
  int n = 0;
  for (int y = img.height() * 50 / 128; y < img.height() * 100 / 128; ++y)
    for (int x = img.width() * 48 / 128; x < img.width() * 80 / 128; ++x) {
      const orv::Color c = img.get_pixel(x, y);
      if (c.g > c.r + 0.15f && c.g > c.b + 0.1f) ++n;
    }
  return n;
}

// Pixels of a lit pigment's hue: saturated and not dark, within 11 degrees
// of any of `pigments` (sRGB). Shading changes a surface's brightness, not
// its hue, so the count finds surfaces drawn with these constants.
int machine_pigment_pixels(const orv::Image& img, std::initializer_list<std::uint32_t> pigments) {
  auto hsv = [](float r, float g, float b, float& h, float& s, float& v) {
    const float hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
    v = hi;
    s = hi > 0.0f ? d / hi : 0.0f;
    if (d <= 0.0f) h = 0.0f;
    else if (hi == r) h = std::fmod((g - b) / d + 6.0f, 6.0f) / 6.0f;
    else if (hi == g) h = ((b - r) / d + 2.0f) / 6.0f;
    else h = ((r - g) / d + 4.0f) / 6.0f;
  };
  std::vector<float> hues;
  for (const std::uint32_t p : pigments) {
    float h, s, v;
    hsv(float((p >> 16) & 0xff) / 255.0f, float((p >> 8) & 0xff) / 255.0f, float(p & 0xff) / 255.0f, h, s, v);
    hues.push_back(h);
  }
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const orv::Color c = img.get_pixel(x, y);
      float h, s, v;
      hsv(c.r, c.g, c.b, h, s, v);
      if (s <= 0.35f || v <= 0.12f) continue;
      for (const float want : hues) {
        const float apart = std::abs(h - want);
        if (std::min(apart, 1.0f - apart) < 0.03f) {
          ++n;
          break;
        }
      }
    }
  return n;
}

// How many lines the program printed so far that contain `needle`.
int count_lines(const ChildProcess& program, const std::string& needle) {
  return static_cast<int>(std::count_if(program.lines().begin(), program.lines().end(),
                                        [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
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
  ASSERT_TRUE(run.switch_on_once_scanned(on)) << "the scan never finished";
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

// Fun Mode builds its guide as it starts. On the built package the guide
// is the code-rain figure, read from the samples, and nothing says a body
// stands in; with the avatar variable naming a file that is not there,
// the procedural body stands in and says so in one line.
TEST(ProgramFunMode, TheGuideIsTheSampleFigureAndAMissingAvatarSaysTheProceduralBodyStandsIn) {
  const std::string stand_in = "guide: no avatar or rigged model could be read, so the procedural body stands in";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int stand_in_lines;
  };
  const Case cases[] = {
      {"the built package's figure", {}, 0},
      {"no avatar where the variable points", {{"ORVANE_MATRIX_AVATAR", "/nonexistent/avatar.glb"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FunModeRun run;
    run.more_env = c.env;
    ASSERT_TRUE(run.start()) << "the room never became ready";
    orv::Record on;
    ASSERT_TRUE(run.switch_on_once_scanned(on)) << "the scan never finished";
    EXPECT_EQ(on, (orv::Record{{"ok", true}, {"msg", "Fun Mode on."}}));
    // A picture drawn after the mode's first frames: the guide was made.
    EXPECT_FALSE(run.look().is_empty());
    (void)run.program.wait_for_line(stand_in, std::chrono::seconds(2));
    EXPECT_EQ(count_lines(run.program, stand_in), c.stand_in_lines);
    EXPECT_EQ(count_lines(run.program, "ORVANE_MATRIX_AVATAR"), c.stand_in_lines) << "the line names the variable";
  }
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
  ASSERT_TRUE(run.switch_on_once_scanned(on)) << "the scan never finished";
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

// How far two pictures of one size are apart, block by block (16 x 16
// pixels, so that glyphs moved within their block do not count; at 8 x 8 a
// glyph is most of a block and two pictures of one build under load lie
// as far apart as the bound): the mean over the blocks of their largest
// channel difference, and the largest of those.
struct PictureDistance {
  double mean = 1.0;
  double most = 1.0;
};
static PictureDistance distance(const orv::Image& a, const orv::Image& b) {
  PictureDistance d;
  constexpr int kBlock = 16;
  if (a.is_empty() || a.width() != b.width() || a.height() != b.height() || a.width() % kBlock || a.height() % kBlock)
    return d;
  double sum = 0.0, most = 0.0;
  int blocks = 0;
  for (int by = 0; by < a.height(); by += kBlock)
    for (int bx = 0; bx < a.width(); bx += kBlock) {
      double da[3] = {0, 0, 0};
      for (int y = by; y < by + kBlock; ++y)
        for (int x = bx; x < bx + kBlock; ++x) {
          const orv::Color p = a.get_pixel(x, y), q = b.get_pixel(x, y);
          da[0] += p.r - q.r;
          da[1] += p.g - q.g;
          da[2] += p.b - q.b;
        }
      const double apart = std::max({std::abs(da[0]), std::abs(da[1]), std::abs(da[2])}) / (kBlock * kBlock);
      sum += apart;
      most = std::max(most, apart);
      ++blocks;
    }
  d.mean = sum / blocks;
  d.most = most;
  return d;
}

// Fun Mode with the cell built, as the wearer sees it on the software
// rasteriser, against its picture from before the frame was made cheaper
// (golden/program_fun_mode_cell_built.png): the rain falls on, so glyphs
// move between any two pictures, but the room, its light, the dome, the
// rain's density and the cell hold. Measured at a load of 30: two pictures
// of one run lie 0.011-0.018 apart on the blocks' mean, 0.036-0.099 at the
// block most apart, and 0.009-0.016 from the reference; with every other
// rain curtain left out, 0.048-0.052 from it.
TEST(ProgramFunMode, WithTheCellBuiltTheWearerSeesThePictureOfBefore) {
  FunModeRun run;
  ASSERT_TRUE(run.start()) << "the room never became ready";
  orv::Record on;
  ASSERT_TRUE(run.switch_on_once_scanned(on)) << "the scan never finished";
  ASSERT_EQ(on, (orv::Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  ASSERT_EQ(run.matrix("build-cell"), (orv::Record{{"ok", true}, {"msg", "Building..."}}));
  const orv::Record unbuilt{{"ok", false}, {"msg", "Build a human cell in Fun Mode to open the Creative Studio."}};
  ASSERT_TRUE(orv::test::poll_until([&] { return run.matrix("split-cell") != unbuilt; },
                                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); },
                                    std::chrono::seconds(90)))
      << "the cell was never built";
  orv::Image before;
  ASSERT_EQ(orv::Image::load(orv::fs::join(ORVANE_GL_GOLDEN_DIR, "program_fun_mode_cell_built.png"), before),
            orv::Error::Ok);
  // The wave spreads and the blackout sets in on the program's own clock,
  // about 3 s on a quiet machine; a loaded one takes longer, so the look is
  // asked again until it settles, and the closest one is judged.
  orv::Image now;
  PictureDistance d{1.0, 1.0};
  orv::test::poll_until(
      [&] {
        orv::Image look = run.look("look-fun-mode-cell-built.png");
        const PictureDistance at = distance(look, before);
        if (!look.is_empty() && at.mean < d.mean) {
          d = at;
          now = std::move(look);
        }
        return d.mean < 0.03 && d.most < 0.15;
      },
      [] { std::this_thread::sleep_for(std::chrono::seconds(1)); }, std::chrono::seconds(60));
  ASSERT_FALSE(now.is_empty());
  EXPECT_LT(d.mean, 0.03) << "the block most apart " << d.most;
  EXPECT_LT(d.most, 0.15) << "mean " << d.mean;
  EXPECT_GT(green_pixels(now), 40);
}

namespace {

// Where the right hand's pinch point sits relative to its wrist, the wrist
// level and turned nowhere, for an index pinch: between the simulated
// hand's thumb tip and the index tip drawn to it.
constexpr float kPinchFromWrist[3] = {-0.060f, -0.011f, -0.099f};

std::string wrist_at(float x, float y, float z) {
  return R"("wrist": {"position": [)" + std::to_string(x - kPinchFromWrist[0]) + ", " +
         std::to_string(y - kPinchFromWrist[1]) + ", " + std::to_string(z - kPinchFromWrist[2]) + "]}";
}

// The wearer stands at the origin, 1.6 m up, looking down -z, so Fun Mode
// raises its zipper 2.85 m ahead on the floor, facing the wearer, its pull
// tab 1.61 m up; once the room has found the wall 2 m ahead, the zipper
// stands clear of it, 1.65 m ahead. When its cue file appears the right hand
// reaches for the tab at one of the two, in turn, every 9 s: it pinches,
// holds, draws it down to 0.75 m over three seconds, lets go and drops back
// beside the wearer. A software renderer on a busy machine may draw one
// frame a second, so every step of the pull lasts more than a second.
std::string hand_pulling_the_zipper(const std::string& cue) {
  const std::string pinch = R"(, "finger_gaps": {"index": 0.008})";
  const std::string rest = wrist_at(0.14f, 1.25f, -0.45f);
  std::string keys = R"({"at_ms": 0, )" + rest + R"(, "hold": true})";
  auto key = [&](int at, const std::string& body, bool hold) {
    keys += R"(, {"at_ms": )" + std::to_string(at) + ", " + body + (hold ? R"(, "hold": true})" : "}");
  };
  for (int s = 1000, pull = 0; pull < 40; s += 9000, ++pull) {
    const float z = pull % 2 == 0 ? -2.82f : -1.62f;
    const std::string top = wrist_at(0.0f, 1.61f, z);
    const std::string bottom = wrist_at(0.0f, 0.75f, z);
    key(s, top, true);
    key(s + 1500, top + pinch, true);
    key(s + 3000, top + pinch, false);
    key(s + 6000, bottom + pinch, true);
    key(s + 7000, bottom, true);
    key(s + 7500, rest, true);
  }
  return R"("hands": {"right": {"hz": 60, "after_file": ")" + cue + R"(", "keys": [)" + keys + "]}},";
}

// Fun Mode on the simulated headset: the room locks by its QR code, the
// runtime's scene mesh (a wide floor) is scanned and saved, the hub drives
// the mode, and the scripted right hand pulls the zipper.
struct HeadsetFunModeRun {
  orv::test::TestHub hub;
  ChildProcess program;
  std::string home = orv::fs::make_temp_dir("orvane-program");
  std::int64_t seq = 0;
  // The head's track (JSON); empty: the wearer stands 1.6 m up at the
  // origin and, after `walk()`, walks 3.4 m ahead in 6 s.
  std::string head;
  // Further vertices and indices of the runtime's scene mesh (its pose 1 m
  // ahead), each led by a comma.
  std::string floor_extra_vertices, floor_extra_indices;
  // Further variables of the program's environment.
  std::map<std::string, std::string> env_extra;
  // Whether the right hand is tracked (resting beside the wearer until
  // `reach()`); without it no glyph arm shows.
  bool hands = true;
  // Keys of the "matrix" section of the user settings.
  std::map<std::string, orv::Record> matrix_settings;

  // The hand pulls once `reach()` is called; after `walk()` the wearer walks
  // 3.4 m ahead in 6 s, through the door and into the study.
  // `shipped`, when given, is a script file run as it is in place of the
  // test's own.
  bool start(const std::string& studio, const std::string& shipped = "") {
    if (!hub.start()) return false;
    orv::test::welcome_and_replay(hub, "mouse", orv::Record::array({"showcase.matrix"}));
    if (!orv::test::write_hub_url(home, hub.ws_url())) return false;
    if (!matrix_settings.empty()) {
      orv::Settings file;
      const std::string path = orv::fs::join(home, "orvane-reality/orvane-reality.cfg");
      if (file.load(path) != orv::Error::Ok) return false;
      for (const auto& [key, value] : matrix_settings)
        if (file.set("matrix", key, value) != orv::Error::Ok) return false;
      if (file.save(path) != orv::Error::Ok) return false;
    }
    const std::string script = shipped.empty() ? orv::fs::join(home, "room.json") : shipped;
    const std::string text =
        R"({"events": [{"at_ms": 0, "session": "focused"}], "play_area": "LOCAL_FLOOR",
        "devices": {"eyes": true, "hands": true, "controllers": false, "body": false, "face": false},
        "permissions": {"android.permission.SCENE_UNDERSTANDING_FINE": true},
        "head": )" + (head.empty() ? walking_head() : head) + "," +
        (hands ? hand_pulling_the_zipper(cue("reach")) : std::string()) +
        R"("spatial": {"qr_codes": [{"id": "tv", "text": "orvane-room-1", "hz": 30,
          "keys": [{"at_ms": 0, "position": [0.3, 1.5, -2]}]}], "planes": [],
          "scene_mesh": {"submeshes": [{"id": 1, "pose": {"position": [0, 0, -1]}, "extent": [6, 0.1, 6],
            "vertices": [[-3, 0, -3], [-3, 0, 3], [3, 0, 3], [3, 0, -3])" + floor_extra_vertices +
        R"(], "indices": [0, 1, 2, 0, 2, 3)" + floor_extra_indices + "]}]}}}";
    if (shipped.empty() && orv::fs::write_file(script, text) != orv::Error::Ok) return false;
    // A copy of the program's own built package, samples and all: the
    // dive's flight is built from its protein kit.
    std::error_code copied;
    std::filesystem::copy(ORVANE_PACKAGE_DIR, package(), std::filesystem::copy_options::recursive, copied);
    if (copied) return false;
    std::map<std::string, std::string> env{
        {"XDG_DATA_HOME", home}, {"DISPLAY", ""}, {"ORVANE_PACKAGE_DIR", package()}};
    if (!studio.empty()) env["ORVANE_MATRIX_STUDIO"] = studio;
    env.insert(env_extra.begin(), env_extra.end());
    return program.start(ORVANE_PROGRAM, {"--headless", "--simulated-headset=" + script}, env);
  }
  std::string walking_head() const {
    return R"({"after_file": ")" + cue("walk") + R"(", "keys": [{"at_ms": 0, "position": [0, 1.6, 0]},
          {"at_ms": 6000, "position": [0, 1.6, -3.4]}]})";
  }
  std::string cue(const char* name) const { return orv::fs::join(home, std::string("cue-") + name); }
  void reach() const { EXPECT_EQ(orv::fs::write_file(cue("reach"), ""), orv::Error::Ok); }
  void walk() const { EXPECT_EQ(orv::fs::write_file(cue("walk"), ""), orv::Error::Ok); }
  std::string package() const { return orv::fs::join(home, "package"); }
  ~HeadsetFunModeRun() {
    program.send_signal(SIGTERM);
    const int status = program.wait_exit().value_or(-1);
    EXPECT_EQ(status, 0);
    if (status != 0) ADD_FAILURE() << tail();
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
  // Waits reading the program's output, so a full pipe never holds it.
  bool until(const std::function<bool()>& done, std::chrono::seconds cap) {
    return orv::test::poll_until(done, [&] { (void)program.wait_for_line("\n", std::chrono::milliseconds(5)); }, cap);
  }
  orv::Record run(orv::Record op) {
    const std::int64_t n = ++seq;
    hub.send_to_all(orv::Record{{"t", "ops"}, {"seq", n}, {"ops", orv::Record::array({std::move(op)})}}.dump());
    orv::Record ack;
    (void)until([&] { return !(ack = orv::test::hub_ack(hub, n)).is_null(); }, std::chrono::seconds(20));
    return ack.is_null() ? ack : ack["results"][0];
  }
  orv::Record matrix(const char* action) { return run(orv::Record{{"op", "showcase.matrix"}, {"action", action}}); }
  orv::Image look(const char* keep) {
    const orv::Record r = run(orv::Record{{"op", "look"}, {"from", "wearer"}, {"size", 128}});
    orv::Image img;
    if (r["ok"] != true) {
      ADD_FAILURE() << "look failed: " << r.dump();
      return img;
    }
    if (const auto png = orv::base64::decode(r["png"].get<std::string>())) {
      EXPECT_EQ(orv::Image::decode(*png, img), orv::Error::Ok);
    }
    if (!img.is_empty()) {
      EXPECT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
      EXPECT_EQ(img.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, keep)), orv::Error::Ok);
    }
    return img;
  }
  // Reads the program's output for `span` of the wall clock: the headset's
  // runtime keeps its own time, so the program's simulated time runs with it.
  void wait(std::chrono::seconds span) {
    const auto from = std::chrono::steady_clock::now();
    (void)until([&] { return std::chrono::steady_clock::now() - from >= span; }, span + std::chrono::seconds(1));
  }
  // Whether a line read so far contains `needle`.
  bool printed(const std::string& needle) const {
    return std::any_of(program.lines().begin(), program.lines().end(),
                       [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  }
  bool pinched() const { return printed("ORVANE_PINCH hand=right down"); }
  // The program's last lines read so far.
  std::string tail() const {
    const auto& l = program.lines();
    std::string text;
    for (std::size_t i = l.size() > 40 ? l.size() - 40 : 0; i < l.size(); ++i) text += l[i] + "\n";
    return text;
  }
};

}  // namespace

// Fun Mode on, the cell built, the guide streamed into the zipper: the
// door stays shut until the hand pinches the pull tab and draws it down;
// then, looking through it, the cell splits. The picture of the shut door.
static orv::Image open_the_door(HeadsetFunModeRun& run) {
  orv::Image shut;
  EXPECT_TRUE(run.until([&] { return run.printed(R"("state":"locked")"); }, std::chrono::seconds(40)))
      << "the room never locked";
  orv::Record on;
  EXPECT_TRUE(run.until(
      [&] {
        on = run.matrix("on");
        return on != orv::Record{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}};
      },
      std::chrono::seconds(40)))
      << "the scan never finished";
  EXPECT_EQ(on, (orv::Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  EXPECT_EQ(run.matrix("build-cell"), (orv::Record{{"ok", true}, {"msg", "Building..."}}));
  const orv::Record unbuilt{{"ok", false}, {"msg", "Build a human cell in Fun Mode to open the Creative Studio."}};
  const orv::Record closed{{"ok", false}, {"msg", "Look through the open zipper or step into the Creative Studio."}};
  orv::Record split;
  if (!run.until([&] { return (split = run.matrix("split-cell")) != unbuilt; }, std::chrono::seconds(60))) {
    ADD_FAILURE() << "the studio was never attached";
    return shut;
  }
  EXPECT_EQ(split, closed);
  EXPECT_EQ(run.matrix("enter-cell"), closed);
  shut = run.look("look-headset-door-shut.png");
  EXPECT_FALSE(shut.is_empty());

  // The hand's pull opens the door: looking through it the cell splits.
  EXPECT_FALSE(run.pinched()) << "the hand pinched before it was asked to";
  run.reach();
  // The hand pulls every nine seconds; a loaded machine drawing a frame a
  // second while the study builds may miss several pulls.
  EXPECT_TRUE(run.until([&] { return (split = run.matrix("split-cell")) != closed; }, std::chrono::seconds(180)))
      << "the hand never opened the zipper (its cue " << (orv::fs::exists(run.cue("reach")) ? "is" : "is not")
      << " there)\n"
      << orv::test::lines_starting(run.program, {"ORVANE_PINCH", "WARNING"}) << "the program's last lines:\n"
      << run.tail();
  EXPECT_TRUE(run.pinched());
  EXPECT_EQ(split, (orv::Record{{"ok", true}}));
  return shut;
}

TEST(ProgramFunMode, OnTheHeadsetTheHandPullsTheZipperOpenOntoTheConservatory) {
  HeadsetFunModeRun run;
  // The wearer stays outside.
  ASSERT_TRUE(run.start(""));
  const orv::Image shut = open_the_door(run);
  ASSERT_FALSE(shut.is_empty());
  // The study shows through the open door in place of the rain.
  const int rain_before = door_rain(shut);
  EXPECT_GT(rain_before, 8);
  int rain = 0;
  orv::Image open;
  ASSERT_TRUE(run.until(
      [&] {
        open = run.look("look-headset-conservatory-door-open.png");
        return (rain = door_rain(open)) * 4 <= rain_before;
      },
      std::chrono::seconds(20)))
      << rain << " of " << rain_before << " pixels of rain left in the door";

  // Entering the cell dives through the microscope, into a flight built
  // from the built package's own protein kit: once the dive's 1.75 s are
  // over (later on a loaded machine), the wearer sees the living-scale flight.
  EXPECT_EQ(run.matrix("enter-cell"), (orv::Record{{"ok", true}}))
      << orv::test::lines_starting(run.program, {"WARNING", "ERROR"});
  // Every machine of the flight was built, each said so once. A dive that
  // found the build unfinished at its deadline finishes it in the frame it
  // answers in, so the lines may come after the answer.
  (void)run.until([&] { return count_lines(run.program, "ORVANE_FLIGHT machine=") >= 12; }, std::chrono::seconds(20));
  for (const char* machine : {"MitoATPStation", "OrganelleCanyon", "CytoskeletonWalkers", "NanomachineGallery",
                              "DNAReplisomeClimax", "LivingCytoplasmFX", "NuclearSanctum", "RoughER", "FenestratedER",
                              "Cytosol", "QuantumOrvaneFinale", "DarkfieldOpticalStage"}) {
    EXPECT_EQ(count_lines(run.program, std::string("ORVANE_FLIGHT machine=") + machine + " built"), 1) << machine;
  }
  EXPECT_EQ(count_lines(run.program, "ORVANE_FLIGHT machine="), 12)
      << orv::test::lines_starting(run.program, {"ORVANE_FLIGHT"});
  // Through the eyepiece the flight's machines show in their own pigments
  // (the reticulum's sheets, the pore collar's opal, the tubulin cargo,
  // the replication fork's teal domains). The flight plays on the clock, so
  // a machine too loaded to look often may first look at its end, where
  // the finale's emblem glows in its blue wheel; that too is the world. A
  // world left hidden after the dive gives only the dark ocular, with none
  // of them, however long.
  orv::Image dived;
  int pigmented = 0;
  int finale = 0;
  const bool shown = run.until(
      [&] {
        dived = run.look("look-headset-conservatory-dive.png");
        pigmented = dived.is_empty() ? 0 : machine_pigment_pixels(dived, {0x20817C, 0x39AEA6, 0x66BAB7, 0x38BDB5});
        finale = dived.is_empty() ? 0 : machine_pigment_pixels(dived, {0x0E5BFF});
        return pigmented > dived.width() * dived.height() / 20 || finale > dived.width() * dived.height() / 100;
      },
      // A loaded machine draws the dive's frames slowly; a hidden world
      // never shows, however long.
      std::chrono::seconds(60));
  ASSERT_FALSE(dived.is_empty());
  EXPECT_TRUE(shown) << "only " << pigmented << " pixels of the machines' pigments and " << finale
                     << " of the finale's blue in the dive";

  // On the built package's samples alone the figure (no procedural body
  // stood in), the glyph arms and the
  // flight found every model they read and every shader parameter they
  // drive.
  std::string missing;
  for (const std::string& l : run.program.lines()) {
    const bool unset = l.find("parameter") != std::string::npos && l.find("not set") != std::string::npos;
    const bool stand_in = l.find("the procedural body stands in") != std::string::npos;
    if (l.find("left out") != std::string::npos || unset || stand_in) missing += l + "\n";
  }
  EXPECT_EQ(missing, "");
}

// The creative studio's door opened the same way; the wearer walks in, and
// the dive into the molecular world starts and is seen.
TEST(ProgramFunMode, OnTheHeadsetTheHandPullsTheZipperOpenAndTheWearerDivesIntoTheCell) {
  HeadsetFunModeRun run;
  ASSERT_TRUE(run.start("legacy"));
  const orv::Image shut = open_the_door(run);
  ASSERT_FALSE(shut.is_empty());
  orv::Image open;
  const int rain_before = door_rain(shut);
  ASSERT_TRUE(run.until(
      [&] {
        open = run.look("look-headset-door-open.png");
        return door_rain(open) * 4 <= rain_before;
      },
      std::chrono::seconds(20)))
      << "the studio never showed through the open door";

  // From the doorway the dive is refused, and what the answer says holds:
  // 15 s on the wearer still stands outside, the studio in the door and the
  // rain around it.
  EXPECT_EQ(run.matrix("enter-cell"),
            (orv::Record{{"ok", false}, {"msg", "Step through the zipper into the Creative Studio to enter the cell."}}));
  run.wait(std::chrono::seconds(15));
  const orv::Image outside = run.look("look-headset-refused-dive.png");
  ASSERT_FALSE(outside.is_empty());
  EXPECT_GT(green_pixels(outside), 40) << "the rain around the door is gone";
  EXPECT_LE(door_rain(outside) * 4, rain_before) << "the door shut again";
  run.walk();
  const auto walking = std::chrono::steady_clock::now();

  // Inside, the studio is all around: no rain left in the picture.
  orv::Image study;
  int rain = 0;
  ASSERT_TRUE(run.until(
      [&] {
        study = run.look("look-headset-study.png");
        return (rain = green_pixels(study)) < 10;
      },
      std::chrono::seconds(90)))
      << rain << " pixels of rain: the wearer never walked into the studio";
  EXPECT_GT(difference(study, shut), 0.2 * study.width() * study.height());
  // The rain may be out of sight while the wearer still crosses the door:
  // the walk's six seconds are over before the dive is asked for.
  const auto walked = std::chrono::steady_clock::now() - walking;
  if (walked < std::chrono::seconds(7))
    run.wait(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::seconds(8) - walked));
  study = run.look("look-headset-study.png");

  EXPECT_EQ(run.matrix("enter-cell"), (orv::Record{{"ok", true}}));
  // The dive arrives in the molecular world within its ten seconds, and 15 s
  // on the wearer is still there: not the study, and not the rain (the
  // molecules' few green glints aside).
  run.wait(std::chrono::seconds(15));
  const orv::Image molecular = run.look("look-headset-molecular.png");
  ASSERT_FALSE(molecular.is_empty());
  const double apart = difference(molecular, study);
  EXPECT_GT(apart, 0.2 * molecular.width() * molecular.height()) << "the molecular world looks like the study";
  EXPECT_LT(green_pixels(molecular) * 8, green_pixels(outside)) << "the dive fell back into the rain";
}

namespace {

// The 10th percentile of the green of the pixels within `r` of the middle
// of a picture: rain between its glyphs is black, so only a light that
// lies under the glyphs lifts it.
float low_green_at_middle(const orv::Image& img, int r) {
  std::vector<float> g;
  const int cx = img.width() / 2, cy = img.height() / 2;
  for (int y = cy - r; y <= cy + r; ++y)
    for (int x = cx - r; x <= cx + r; ++x) g.push_back(img.get_pixel(x, y).g);
  std::sort(g.begin(), g.end());
  return g.empty() ? 0.0f : g[g.size() / 10];
}

// Pixels lit near white: green over 0.9.
int near_white_pixels(const orv::Image& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += img.get_pixel(x, y).g > 0.9f;
  return n;
}

std::string json_vec(float x, float y, float z) {
  return "[" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + "]";
}

// The QR code at (0.3, 1.5, -2) sets the room 0.3 m right and 2 m ahead of
// the play space, unturned. A couch facing ahead (-z) puts the guide's
// foot point 0.72 m further ahead and 0.84 m to its right (+x): the couch
// at (-0.24, -1.08) in the world for a guide at (0.6, -1.8).
constexpr float kGuideX = 0.6f, kGuideZ = -1.8f;

// The couch where the settings put it, with its seat in the scan: a square
// 0.6 m wide, 0.45 m up.
void seat_the_couch(HeadsetFunModeRun& run) {
  const float cx = kGuideX - 0.84f, cz = kGuideZ + 0.72f;
  run.matrix_settings = {{"couch_seat", orv::Record::array({cx - 0.3f, 0.345f, cz + 2.0f})},
                         {"couch_forward", orv::Record::array({0.0f, 0.0f, -1.0f})}};
  for (const auto& [x, z] : {std::pair{-0.3f, -0.3f}, {-0.3f, 0.3f}, {0.3f, 0.3f}, {0.3f, -0.3f}})
    run.floor_extra_vertices += ", " + json_vec(cx + x, 0.45f, cz + z + 1.0f);
  run.floor_extra_indices = ", 4, 5, 6, 4, 6, 7";
}

// Fun Mode switched on once the room locked and its scan took in the couch.
bool switch_on_by_the_couch(HeadsetFunModeRun& run) {
  if (!run.until([&] { return run.printed(R"("state":"locked")"); }, std::chrono::seconds(40))) {
    ADD_FAILURE() << "the room never locked";
    return false;
  }
  // The scan takes in the runtime's mesh a few tiles at a time: the couch
  // is fitted once, as the mode starts.
  run.wait(std::chrono::seconds(15));
  orv::Record on;
  if (!run.until(
          [&] {
            on = run.matrix("on");
            return on != orv::Record{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}};
          },
          std::chrono::seconds(40))) {
    ADD_FAILURE() << "the scan never finished";
    return false;
  }
  EXPECT_EQ(on, (orv::Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  return on == orv::Record{{"ok", true}, {"msg", "Fun Mode on."}};
}

// The head's track: until `cue` it looks down at the floor between the
// couch and the guide, so that the scan takes in both; once cued, it looks
// at each point for 8 s.
std::string head_looking_at(const std::string& cue, const std::vector<std::array<float, 3>>& points) {
  std::string keys =
      R"({"at_ms": 0, "position": [0, 1.6, 0], "look_at": )" + json_vec(kGuideX - 0.4f, 0.0f, kGuideZ + 0.4f) + "}, ";
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string at = json_vec(points[i][0], points[i][1], points[i][2]);
    keys += std::string(i ? ", " : "") + R"({"at_ms": )" + std::to_string(i * 8000 + 300) +
            R"(, "position": [0, 1.6, 0], "look_at": )" + at + R"(}, {"at_ms": )" + std::to_string(i * 8000 + 7700) +
            R"(, "position": [0, 1.6, 0], "look_at": )" + at + "}";
  }
  return R"({"after_file": ")" + cue + R"(", "keys": [)" + keys + "]}";
}

}  // namespace

// Fun Mode on the headset with the code-rain guide written from the test
// avatars: the recorded room's couch, where the settings put it, has a seat
// in the scan, so the guide stands on the floor beside it, 1.9 m ahead of
// the wearer, facing them. The wearer looks in turn at the floor just in
// front of each of its feet and 0.5 m beside it: the rain glows at the feet
// and not beside them, and no shader parameter was refused all along.
TEST(ProgramFunMode, OnTheHeadsetTheRainGlowsAtTheCodeRainGuidesFeet) {
  HeadsetFunModeRun run;
  const std::string avatar =
      orv::test::write_model(run.home, "avatar/figure.glb", orv::test::humanoid_gltf(orv::test::code_rain_avatar()));
  const std::string seated = orv::test::write_model(
      run.home, "avatar/seated.glb", orv::test::humanoid_gltf(orv::test::code_rain_seated_library(0.44)));
  run.env_extra = {{"ORVANE_MATRIX_AVATAR", avatar}, {"ORVANE_MATRIX_SEATED_MOTION", seated}};
  // No hand: the glyph arm would stand between the eyes and the floor.
  run.hands = false;
  const float gx = kGuideX, gz = kGuideZ;
  seat_the_couch(run);
  // The guide faces the wearer at the origin; its feet stand 0.079 m to
  // either side of its middle. Each look point lies on the floor 0.17 m in
  // front of a foot, clear of the figure, or 0.5 m beyond it to that side.
  const float toward_x = -gx / std::hypot(gx, gz), toward_z = -gz / std::hypot(gx, gz);
  const float side_x = toward_z, side_z = -toward_x;
  struct Spot {
    const char* name;
    float x, z;
  };
  std::vector<Spot> spots;
  for (const float s : {1.0f, -1.0f}) {
    const float fx = gx + s * 0.079f * side_x + 0.17f * toward_x, fz = gz + s * 0.079f * side_z + 0.17f * toward_z;
    spots.push_back({s > 0 ? "at one foot" : "at the other foot", fx, fz});
    spots.push_back({s > 0 ? "beside the one foot" : "beside the other foot", fx + s * 0.5f * side_x,
                     fz + s * 0.5f * side_z});
  }
  std::vector<std::array<float, 3>> points;
  for (const Spot& spot : spots) points.push_back({spot.x, 0.0f, spot.z});
  run.head = head_looking_at(run.cue("look"), points);
  ASSERT_TRUE(run.start(""));
  ASSERT_TRUE(switch_on_by_the_couch(run));
  // The wave fills the room and the guide gathers.
  run.wait(std::chrono::seconds(8));
  EXPECT_EQ(orv::fs::write_file(run.cue("look"), ""), orv::Error::Ok);
  const auto cued = std::chrono::steady_clock::now();
  std::vector<float> low;
  for (std::size_t i = 0; i < spots.size(); ++i) {
    const auto middle = cued + std::chrono::milliseconds(i * 8000 + 4000);
    (void)run.until([&] { return std::chrono::steady_clock::now() >= middle; }, std::chrono::seconds(40));
    const orv::Image img =
        run.look((std::string("look-headset-guide-feet-") + std::to_string(i) + ".png").c_str());
    ASSERT_FALSE(img.is_empty()) << spots[i].name;
    low.push_back(low_green_at_middle(img, img.width() / 32));
  }
  for (std::size_t i = 0; i < spots.size(); i += 2) {
    EXPECT_GT(low[i], 0.08f) << spots[i].name;
    EXPECT_GT(low[i], low[i + 1] + 0.06f) << spots[i].name << " against " << spots[i + 1].name;
  }
  std::string refused;
  for (const std::string& l : run.program.lines())
    if (l.find("ShaderMaterial: parameter") != std::string::npos && l.find("not set") != std::string::npos)
      refused += l + "\n";
  EXPECT_EQ(refused, "");
}

// Fun Mode on the headset, the guide beside the recorded room's couch,
// 1.9 m ahead. On the built package's samples alone the guide is the
// code-rain figure, standing there as tall as the sample avatar (its
// outfit up to 1.23 m, its face above): the rain lights under its glyphs
// at its chest and hip height, and not at those heights 0.8 m to its side;
// nothing says a body stands in. With the avatar variable naming a file
// that is not there, the procedural body stands in and says so once: no
// figure stands at the guide's place, and the stand-in, a seated shape
// left on the couch 0.9 m to the guide's left, glows there in view,
// hundreds of pixels near white (green over 0.9), where the figure and
// the rain give few.
TEST(ProgramFunMode, OnTheHeadsetTheGuideIsTheSampleFigureAndAMissingAvatarBringsTheProceduralBody) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool figure;
  };
  const Case cases[] = {
      {"the built package's figure", {}, true},
      {"no avatar where the variable points", {{"ORVANE_MATRIX_AVATAR", "/nonexistent/avatar.glb"}}, false},
  };
  const std::string stand_in = "the procedural body stands in";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadsetFunModeRun run;
    run.env_extra = c.env;
    // No hand: the glyph arm would stand between the eyes and the guide.
    run.hands = false;
    seat_the_couch(run);
    // The guide's middle, its figure's chest and a point as high beside it.
    const float side_x = 0.8f * -kGuideZ / std::hypot(kGuideX, kGuideZ);
    const float side_z = 0.8f * kGuideX / std::hypot(kGuideX, kGuideZ);
    const std::vector<std::array<float, 3>> points = {{kGuideX, 1.1f, kGuideZ},
                                                      {kGuideX + side_x, 1.1f, kGuideZ + side_z},
                                                      {kGuideX, 0.5f, kGuideZ},
                                                      {kGuideX + side_x, 0.5f, kGuideZ + side_z}};
    run.head = head_looking_at(run.cue("look"), points);
    ASSERT_TRUE(run.start(""));
    ASSERT_TRUE(switch_on_by_the_couch(run));
    // The wave fills the room and the guide gathers.
    run.wait(std::chrono::seconds(8));
    EXPECT_EQ(orv::fs::write_file(run.cue("look"), ""), orv::Error::Ok);
    const auto cued = std::chrono::steady_clock::now();
    std::vector<float> low;
    std::vector<int> glowing;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto middle = cued + std::chrono::milliseconds(i * 8000 + 4000);
      (void)run.until([&] { return std::chrono::steady_clock::now() >= middle; }, std::chrono::seconds(40));
      const orv::Image img = run.look((std::string("look-headset-guide-") + (c.figure ? "figure-" : "procedural-") +
                                       std::to_string(i) + ".png")
                                          .c_str());
      ASSERT_FALSE(img.is_empty()) << i;
      low.push_back(low_green_at_middle(img, img.width() / 32));
      glowing.push_back(near_white_pixels(img));
    }
    const float chest = low[0] - low[1], hip = low[2] - low[3];
    if (c.figure) {
      EXPECT_GT(chest, 0.08f) << "the figure's chest: " << low[0] << " beside it " << low[1];
      EXPECT_GT(hip, 0.08f) << "the figure's outfit at hip height: " << low[2] << " beside it " << low[3];
      EXPECT_LT(glowing[0] + glowing[2], 250) << "a body glows near white by the guide's place";
    } else {
      EXPECT_LT(chest, 0.03f) << "a figure at the guide's chest: " << low[0] << " beside it " << low[1];
      EXPECT_LT(hip, 0.03f) << "a figure at the guide's hip: " << low[2] << " beside it " << low[3];
      EXPECT_GT(glowing[0] + glowing[2], 400) << "the procedural body never showed";
    }
    EXPECT_EQ(count_lines(run.program, stand_in), c.figure ? 0 : 1) << run.tail();
  }
}

// The guide's headset script, as shipped in docs/, is all a newcomer needs
// beside a hub to see the dive: its room locks by the QR code and scans its
// floor, and its right hand reaches for the zipper's tab again and again
// until a pull opens the door; entering the cell then builds the flight.
TEST(ProgramFunMode, TheDocsHeadsetScriptPullsTheZipperOpenAndTheDiveBuildsTheFlight) {
  HeadsetFunModeRun run;
  ASSERT_TRUE(run.start("", ORVANE_HEADSET_DIVE_EXAMPLE));
  EXPECT_TRUE(run.until([&] { return run.printed(R"("state":"locked")"); }, std::chrono::seconds(40)))
      << "the room never locked";
  orv::Record on;
  EXPECT_TRUE(run.until(
      [&] {
        on = run.matrix("on");
        return on != orv::Record{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}};
      },
      std::chrono::seconds(40)))
      << "the scan never finished";
  EXPECT_EQ(on, (orv::Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  EXPECT_EQ(run.matrix("build-cell"), (orv::Record{{"ok", true}, {"msg", "Building..."}}));
  const orv::Record unbuilt{{"ok", false}, {"msg", "Build a human cell in Fun Mode to open the Creative Studio."}};
  orv::Record split;
  ASSERT_TRUE(run.until([&] { return (split = run.matrix("split-cell")) != unbuilt; }, std::chrono::seconds(60)))
      << "the study was never attached";
  // The hand's pulls come every nine seconds, at either place the zipper
  // may stand; a slow machine may miss a few.
  EXPECT_TRUE(run.until([&] { return (split = run.matrix("split-cell")) == orv::Record{{"ok", true}}; },
                        std::chrono::seconds(180)))
      << "the script's hand never opened the zipper: " << split.dump() << "\n"
      << orv::test::lines_starting(run.program, {"ORVANE_PINCH", "WARNING"}) << "the program's last lines:\n"
      << run.tail();
  EXPECT_TRUE(run.pinched());
  EXPECT_EQ(run.matrix("enter-cell"), (orv::Record{{"ok", true}}));
  EXPECT_TRUE(run.until([&] { return count_lines(run.program, "ORVANE_FLIGHT machine=") == 12; },
                        std::chrono::seconds(60)))
      << orv::test::lines_starting(run.program, {"ORVANE_FLIGHT"});
}
