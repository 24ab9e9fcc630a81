// The build's own study rooms through the developer's launcher, flat in a
// window of a virtual X server, each on fixture asset folders of its own:
// the conservatory, the belfry attic, the veruz glassworks and the
// observatory rotunda.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "scripts/sample_assets/study_props.h"
#include "tests/support/xvfb.h"

namespace {

using orv::test::ChildProcess;
using orv::test::PropModel;

// The shared props and each room's architecture under `root`, and the
// variables that point the rooms at them.
std::map<std::string, std::string> fixture_folders(const std::string& root) {
  namespace fs = orv::fs;
  const std::string shared = fs::join(root, "shared");
  orv::test::write_shared_props(shared);
  PropModel::write(fs::join(root, "belfry_v3"), "belfry.glb",
                   {{.name = "Belfry_old_wood_floor", .lo = {-3.0f, -0.05f, -4.0f}, .hi = {3.0f, 0.0f, 4.5f}},
                    {.name = "Belfry_VeruzBrick", .lo = {-3.0f, 0.0f, -3.3f}, .hi = {3.0f, 5.0f, -3.1f}},
                    {.name = "BelfryWindowGlass", .lo = {-3.3f, 1.0f, 0.5f}, .hi = {-3.25f, 2.5f, 1.5f}}});
  const std::string veruz = fs::join(root, "veruz");
  PropModel::write(veruz, "veruz.glb",
                   {{.name = "Paving", .material = "Pavement", .lo = {-3.0f, -0.05f, -3.0f}, .hi = {3.0f, 0.0f, 3.0f}},
                    {.name = "Wall", .material = "Limewash", .lo = {-3.0f, 0.0f, -3.0f}, .hi = {3.0f, 4.0f, -2.8f}}});
  const std::string rotunda = fs::join(root, "observatory");
  PropModel::write(rotunda, "rotunda.glb",
                   {{.name = "Floor", .material = "Iron", .lo = {-3.0f, -0.05f, -3.0f}, .hi = {3.0f, 0.0f, 3.0f}},
                    {.name = "Drum", .material = "Plaster", .lo = {-3.0f, 0.0f, -3.0f}, .hi = {3.0f, 4.0f, -2.8f}}});
  orv::test::write_picture(fs::join(rotunda, "amber_transmission.jpg"));
  const std::string glasshouse = fs::join(root, "conservatory_v2");
  PropModel::write(glasshouse, "glasshouse.glb",
                   {{.name = "WetSlate", .lo = {-3.0f, -0.05f, -4.0f}, .hi = {3.0f, 0.0f, 4.0f}},
                    {.name = "MossStone", .lo = {-3.0f, 0.0f, -4.0f}, .hi = {3.0f, 0.7f, -3.8f}},
                    {.name = "ConservatoryGlass", .lo = {-3.0f, 0.7f, -4.0f}, .hi = {3.0f, 4.0f, -3.95f}}});
  return {{"ORVANE_STUDY_SHARED_ASSETS", shared},
          {"ORVANE_CONSERVATORY_ASSETS", glasshouse},
          {"ORVANE_BELFRY_ASSETS", fs::join(root, "belfry_v2")},
          {"VERUZ_ASSET_DIR", veruz},
          {"ORVANE_OBSERVATORY_ASSETS", rotunda}};
}

// A mono 16-bit WAV of a low tone, a tenth of a second at 48 kHz.
std::string tone_wav() {
  std::string pcm;
  for (int i = 0; i < 4800; ++i) {
    const auto v = static_cast<std::int16_t>(6000.0 * std::sin(2.0 * 3.14159265358979 * 90.0 * i / 48000.0));
    pcm.push_back(static_cast<char>(v & 0xff));
    pcm.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + u32(36 + static_cast<std::uint32_t>(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
         u32(48000) + u32(96000) + u16(2) + u16(16) + "data" + u32(static_cast<std::uint32_t>(pcm.size())) + pcm;
}

// The share of the shot's pixels whose mean channel is below `level`.
float share_below(const orv::Image& img, float level) {
  int dim = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const orv::Color c = img.get_pixel(x, y);
      dim += (c.r + c.g + c.b) / 3.0f < level;
    }
  }
  return float(dim) / float(img.width() * img.height());
}

TEST(StudyRoomsProgram, HeadlessTheConservatoryAnswersItsFirstFlashWithTheFirstThunder) {
  // The room's clock is the real one here: the first flash comes 8.2 s in
  // and its clap 1.35 s later, so the wait is for the program's own line.
  namespace fs = orv::fs;
  const std::string home = orv::fs::make_temp_dir("orvane-study-thunder");
  const std::string root = fs::join(home, "study");
  std::map<std::string, std::string> env = fixture_folders(root);
  const std::string audio = fs::join(root, "conservatory_v6/audio");
  ASSERT_EQ(fs::make_dirs(audio), orv::Error::Ok);
  for (const char* file : {"rain_north.wav", "rain_east.wav", "rain_west.wav", "rain_south.wav", "rain_vault.wav",
                           "puddle_drip_0.wav", "puddle_drip_1.wav", "oil_lamp.wav", "thunder_0.wav", "thunder_1.wav",
                           "thunder_2.wav"})
    ASSERT_EQ(fs::write_file(fs::join(audio, file), tone_wav()), orv::Error::Ok);
  env.insert({{"XDG_DATA_HOME", home},
              {"HOME", home},
              {"DISPLAY", ""},
              {"ORVANE_STUDY_FLAT", "1"},
              {"ORVANE_STUDY_ROOM_ID", "conservatory"},
              {"XR_RUNTIME_JSON", "/nonexistent.json"}});
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER_AS_BUILT, {}, env));
  ASSERT_TRUE(p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(60))) << "the launcher never showed the room";
  const auto clap = p.wait_for_line("CONSERVATORY_AUDIO_THUNDER", std::chrono::seconds(60));
  ASSERT_TRUE(clap) << "no thunder after the first flash";
  EXPECT_NE(clap->find("CONSERVATORY_AUDIO_THUNDER strike=0 "), std::string::npos) << *clap;
  int claps = 0;
  for (const std::string& line : p.lines()) {
    if (line.find("CONSERVATORY_AUDIO_THUNDER") != std::string::npos && ++claps > 1) ADD_FAILURE() << line;
  }
  EXPECT_EQ(claps, 1) << "one clap for one flash: " << *clap;
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 0);
  (void)orv::fs::remove_all(home);
}

TEST(StudyRoomsProgram, EveryRoomStandsFlatInAWindowOnItsFixtureFolders) {
  for (const char* id : {"conservatory", "belfry", "veruz", "observatory"}) {
    SCOPED_TRACE(id);
    std::string why;
    // A screen that holds the launcher's whole window: the shot is of the
    // root window, so a smaller screen keeps only the window's top-left
    // corner (for the conservatory, a pale stretch of misted glass).
    constexpr int kScreenWidth = 1280, kScreenHeight = 720;
    orv::test::Xvfb x(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(x.start(why)) << why;
    const std::string home = orv::fs::make_temp_dir("orvane-study-rooms");
    std::map<std::string, std::string> env = fixture_folders(orv::fs::join(home, "study"));
    env.insert({{"XDG_DATA_HOME", home},
                {"HOME", home},
                {"DISPLAY", x.display()},
                {"ORVANE_STUDY_FLAT", "1"},
                {"ORVANE_STUDY_ROOM_ID", id},
                {"XR_RUNTIME_JSON", "/nonexistent.json"}});
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER_AS_BUILT, {}, env));
    const auto ready = p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(60));
    ASSERT_TRUE(ready) << "the launcher never showed the room";
    EXPECT_EQ(*ready, std::string("STUDY_VR_ROOM_READY room=") + id + " flat=true origin=(0.00, 0.00, 0.00) yaw_deg=0.0");
    for (const std::string& line : p.lines()) {
      EXPECT_EQ(line.find("shell is missing"), std::string::npos) << line;
      EXPECT_EQ(line.find("could not be loaded"), std::string::npos) << line;
    }
    // The room's architecture fills the window once it has drawn.
    int width = 0, height = 0;
    ASSERT_TRUE(orv::test::poll_until([&] { return x.shown_window(width, height) != 0; },
                                      [] { std::this_thread::yield(); }, std::chrono::seconds(30)));
    ASSERT_LE(width, kScreenWidth);
    ASSERT_LE(height, kScreenHeight);
    orv::Image shot;
    const orv::Image black = [&] {
      orv::Image b = x.screenshot();
      b.fill(orv::Color(0.0f, 0.0f, 0.0f));
      return b;
    }();
    EXPECT_TRUE(orv::test::poll_until(
        [&] {
          shot = x.screenshot();
          return orv::test::changed_pixels(shot, black) > 2000;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, std::chrono::seconds(30)))
        << "the window stayed black";
    if (std::string(id) == "conservatory") {
      // A night room seen from the hero preset: the dark slate and bench
      // fill most of the window (on the fixtures about three quarters of
      // it lies below 0.35 and over nine tenths below mid-grey); only the
      // misted panes and the lit brass rise above.
      EXPECT_GT(share_below(shot, 0.35f), 0.6f);
      EXPECT_GT(share_below(shot, 0.5f), 0.85f);
      EXPECT_LT(share_below(shot, 0.5f), 0.99f) << "nothing of the room is lit";
    }
    ASSERT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
    EXPECT_EQ(shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, std::string("study_room_") + id + ".png")),
              orv::Error::Ok);
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 0);
    (void)orv::fs::remove_all(home);
  }
}

}  // namespace
