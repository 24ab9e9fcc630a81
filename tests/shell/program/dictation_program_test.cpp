// Dictation in the desktop program: the keyboard's Mic key of a window's
// preview card listens through a microphone file, the hub transcribes, a
// spoken "insert" puts the text into the card's field, and the screen shows
// the field as it shows the same words typed.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "engine/scene/viewport.h"
#include "shell/keyboard/keyboard.h"
#include "shell/panels/window_frame.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "tests/support/spoken_wav.h"
#include "tests/support/test_hub.h"
#include "tests/support/tree_fixture.h"
#include "tests/support/xvfb.h"

using orv::test::ChildProcess;
using orv::test::hub_ack;

namespace {

bool poll(const std::function<bool()>& done) {
  return orv::test::poll_until(done, [] { std::this_thread::yield(); }, std::chrono::seconds(30));
}

constexpr double kWidthM = 0.8, kHeightM = 0.5;
// A window put "front" stands 0.9 m ahead of the wearer, its middle at eye
// height, facing them; the desktop view is 75 degrees high.
constexpr double kDistanceM = 0.9;

// Where a point of the window's plane (metres from its middle, `forward`
// toward the wearer) shows on a screen of `height` pixels.
struct Screen {
  int width = 0, height = 0;
  int x(double m, double forward = 0.0) const { return int(std::lround(width / 2.0 + focal() * m / (kDistanceM - forward))); }
  int y(double m, double forward = 0.0) const { return int(std::lround(height / 2.0 - focal() * m / (kDistanceM - forward))); }
  double focal() const { return height / 2.0 / std::tan(37.5 * M_PI / 180.0); }
};

// The middle of the keyboard's Mic key in the window's plane, as the window
// lays out its keyboard: the same board, laid out for the same window.
orv::Vec3 mic_key_in_window() {
  orv::test::TempTree t;
  auto* keys = orv::Viewport::of(t.tree().root())->scene_root()->add_child(std::make_unique<orv::shell::Keyboard>());
  keys->layout(orv::Vec2(float(kWidthM), float(kHeightM + 2.0 * orv::shell::Frame::KEYBOARD_OFFSET)));
  const orv::Rect2 r = keys->key_rect("Mic");
  EXPECT_GT(r.size.x, 0.0f) << "the board has a Mic key";
  const orv::Vec2 c = r.position + r.size * 0.5f;
  const orv::Vec2 s = keys->size();
  const orv::Vec3 local((c.x / float(orv::shell::Keyboard::PIXELS.x) - 0.5f) * s.x,
                        (0.5f - c.y / float(orv::shell::Keyboard::PIXELS.y)) * s.y, 0.0f);
  return keys->transform() * local;
}

// The screen's pixels in a band, row after row.
std::vector<std::uint8_t> band(const orv::Image& shot, int x0, int x1, int y0, int y1) {
  std::vector<std::uint8_t> out;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const orv::Color c = shot.get_pixel(x, y);
      for (float v : {c.r, c.g, c.b}) out.push_back(std::uint8_t(std::lround(v * 255.0f)));
    }
  return out;
}

// How many channel values of two bands differ.
std::size_t differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

TEST(ProgramDictation, TheMicKeyOfAPreviewCardPutsTheSpeechIntoItsFieldOnASpokenInsert) {
  const std::string wav = orv::test::spoken_wav_file("hello world");
  ASSERT_FALSE(wav.empty()) << "espeak-ng made no speech";
  orv::test::Xvfb x(1280, 720);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub);
  std::mutex mutex;
  std::deque<std::string> transcripts{"hello world", "insert"};
  hub.set_speech_handler([&](const orv::test::HubRequest&) -> std::optional<orv::test::HubReply> {
    std::lock_guard lock(mutex);
    std::string text;
    if (!transcripts.empty()) {
      text = transcripts.front();
      transcripts.pop_front();
    }
    return orv::test::HubReply{200, {{"Content-Type", "application/json"}}, orv::Record{{"text", text}}.dump(), false};
  });
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {},
                      {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}, {"ALSOFT_DRIVERS", "null"}, {"ORVANE_MIC_FILE", wav}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0")) << "the room never became ready";
  Screen screen;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(screen.width, screen.height)) != 0; }));

  std::int64_t seq = 0;
  const auto run = [&](orv::Record op) {
    const std::int64_t n = ++seq;
    hub.send_to_all(orv::Record{{"t", "ops"}, {"seq", n}, {"ops", orv::Record::array({std::move(op)})}}.dump());
    if (!poll([&] { return !hub_ack(hub, n).is_null(); })) return orv::Record();
    return hub_ack(hub, n)["results"][0];
  };
  const orv::Record put = run(orv::Record{{"op", "put"},
                                          {"thing",
                                           {{"id", "card"},
                                            {"kind", "panel"},
                                            {"content", {{"type", "web"}, {"url", "https://notes.example/"}}},
                                            {"size", {kWidthM, kHeightM}}}},
                                          {"place", {{"at", "front"}}}});
  ASSERT_EQ(put["ok"], true) << put.dump();
  ASSERT_EQ(run(orv::Record{{"op", "focus"}, {"id", "card"}})["ok"], true);
  const orv::Record still{{"op", "patch"}, {"id", "card"}, {"set", {{"title", "Notes"}}}};
  // A click that the program surely saw at that place: the button stays
  // down over two hub round trips, as the pointer reads it once a frame.
  const auto click = [&](int cx, int cy) {
    EXPECT_TRUE(x.send_motion(window, cx, cy));
    EXPECT_EQ(run(still)["ok"], true);
    EXPECT_TRUE(x.send_button(window, true, 1, cx, cy));
    for (int trip = 0; trip < 2; ++trip) EXPECT_EQ(run(still)["ok"], true);
    EXPECT_TRUE(x.send_button(window, false, 1, cx, cy));
    EXPECT_EQ(run(still)["ok"], true);
  };
  // The hub's typing of nothing answers once a field of the card has the focus.
  const auto field_focused = [&] {
    return run(orv::Record{{"op", "type"}, {"id", "card"}, {"text", ""}})["ok"] == true;
  };

  // The card's first field lies in the lower half of the card, left of the
  // middle: clicks down from the middle find it (the second field is below).
  const int field_x = screen.x(-0.15);
  int field_y = -1;
  for (int y = screen.y(0.02); y <= screen.y(-0.2) && field_y < 0; y += 4) {
    click(field_x, y);
    if (field_focused()) field_y = y;
  }
  ASSERT_GE(field_y, 0) << "no click found the card's field";
  // The field's band: its text begins at its left edge.
  const int bx0 = screen.x(-0.3), bx1 = screen.x(0.05), by0 = field_y - 3, by1 = field_y + 3;
  // The focused field as drawn (its border and caret), which reaches the
  // screen a frame or two after the focus, as every shot below waits for.
  EXPECT_EQ(run(still)["ok"], true);
  EXPECT_EQ(run(still)["ok"], true);
  const orv::Image empty_shot = x.screenshot();
  ASSERT_FALSE(empty_shot.is_empty());

  // The Mic key, below the card.
  const orv::Vec3 mic = mic_key_in_window();
  const int mic_x = screen.x(mic.x, mic.z), mic_y = screen.y(mic.y, mic.z);
  bool listening = false;
  for (int attempt = 0; attempt < 5 && !listening; ++attempt) {
    click(mic_x, mic_y);
    // The file plays each time the microphone opens.
    listening = p.wait_for_line("ORVANE_MIC file_end plays=1", std::chrono::seconds(6)).has_value();
  }
  ASSERT_TRUE(listening) << "the Mic key never opened the microphone";
  const auto inserted = p.wait_for_line("ORVANE_DICTATION insert", std::chrono::seconds(40));
  ASSERT_TRUE(inserted) << "the dictation never inserted";
  EXPECT_NE(inserted->find("taken=true"), std::string::npos) << *inserted;
  EXPECT_TRUE(hub_event(hub, "say").is_null()) << "dictation sends no say event";
  std::size_t speech = 0;
  for (const auto& r : hub.recorded_requests())
    if (r.path == "/speech") {
      ++speech;
      EXPECT_EQ(r.header("X-Orvane-Speech-Mode").value_or(""), "free-form");
    }
  EXPECT_EQ(speech, 2u) << "the words, then the review's command";
  ASSERT_TRUE(field_focused()) << "the field keeps the focus";
  EXPECT_EQ(run(still)["ok"], true);
  const orv::Image dictated_shot = x.screenshot();
  const auto dictated = band(dictated_shot, bx0, bx1, by0, by1);
  const auto empty = band(empty_shot, bx0, bx1, by0, by1);
  EXPECT_GT(differences(dictated, empty), 0u) << "the field shows text";

  // The same words typed by the hub into the emptied field look the same.
  for (int i = 0; i < 11; ++i) {
    EXPECT_TRUE(x.send_key(window, true, "BackSpace"));
    EXPECT_TRUE(x.send_key(window, false, "BackSpace"));
  }
  EXPECT_EQ(run(still)["ok"], true);
  EXPECT_EQ(run(still)["ok"], true);
  EXPECT_EQ(differences(band(x.screenshot(), bx0, bx1, by0, by1), empty), 0u) << "eleven Backspaces empty the field";
  ASSERT_EQ(run(orv::Record{{"op", "type"}, {"id", "card"}, {"text", "hello world"}})["ok"], true);
  EXPECT_EQ(run(still)["ok"], true);
  EXPECT_EQ(run(still)["ok"], true);
  const orv::Image typed_shot = x.screenshot();
  EXPECT_EQ(differences(band(typed_shot, bx0, bx1, by0, by1), dictated), 0u)
      << "the dictated field reads \"hello world\"";

  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

}  // namespace
