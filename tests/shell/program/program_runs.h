#pragma once

// How the program suites start the program: on the desktop against a test
// hub that replays an empty room (in a window of a virtual X server for the
// mouse suites), or on the simulated headset in a room with a QR code.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/math/vector.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

namespace orv::test {

// The mean column of the pure red pixels of a screenshot, or -1 without any.
inline float red_column(const Image& shot) {
  double sum = 0.0;
  int n = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) {
      const Color c = shot.get_pixel(x, y);
      if (c.r > 0.3f && c.g < 0.1f && c.b < 0.1f) {
        sum += x;
        ++n;
      }
    }
  return n ? float(sum / n) : -1.0f;
}

// How many of every fourth pixel differ visibly between two screenshots of
// the same size.
inline int changed_pixels(const Image& a, const Image& b) {
  int n = 0;
  for (int y = 0; y < a.height() && y < b.height(); y += 2)
    for (int x = 0; x < a.width() && x < b.width(); x += 2) {
      const Color c = a.get_pixel(x, y), d = b.get_pixel(x, y);
      n += std::abs(c.r - d.r) + std::abs(c.g - d.g) + std::abs(c.b - d.b) >= 0.12f;
    }
  return n;
}

// The same count between the corners `lo` and `hi` (window pixels) only.
inline int changed_pixels_in(const Image& a, const Image& b, const Vec2& lo, const Vec2& hi) {
  int n = 0;
  for (int y = std::max(0, int(lo.y)); y <= int(hi.y) && y < a.height() && y < b.height(); y += 2)
    for (int x = std::max(0, int(lo.x)); x <= int(hi.x) && x < a.width() && x < b.width(); x += 2) {
      const Color c = a.get_pixel(x, y), d = b.get_pixel(x, y);
      n += std::abs(c.r - d.r) + std::abs(c.g - d.g) + std::abs(c.b - d.b) >= 0.12f;
    }
  return n;
}

// How many of every fourth pixel are cobalt, as the intro emblem's stars,
// cradle and orb are (the grey room has none).
inline int cobalt_pixels(const Image& shot) {
  int n = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) {
      const Color c = shot.get_pixel(x, y);
      n += c.b > 0.5f && c.b > c.r + 0.25f;
    }
  return n;
}

// The screen once the intro emblem has come (if it had not yet) and gone,
// with nothing else moving: three screenshots in a row alike. Empty when the
// screen never settled.
inline Image after_intro(Xvfb& x) {
  (void)poll_until([&] { return cobalt_pixels(x.screenshot()) > 0; }, [] { std::this_thread::yield(); },
                   std::chrono::seconds(10));
  Image last = x.screenshot(), shot;
  int alike = 0;
  const bool settled = poll_until(
      [&] {
        shot = x.screenshot();
        alike = changed_pixels(shot, last) == 0 && cobalt_pixels(shot) == 0 ? alike + 1 : 0;
        last = shot;
        return alike >= 2;
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(30));
  return settled ? shot : Image();
}

// The program started against a hub that welcomes it and replays an empty
// room, its settings in `home`; true once the room is ready for ops.
inline bool start_in_empty_room(ChildProcess& p, TestHub& hub, const std::string& home,
                                const std::vector<std::string>& args, const std::string& display) {
  welcome_and_replay(hub);
  if (!write_hub_url(home, hub.ws_url())) return false;
  if (!p.start(ORVANE_PROGRAM, args, {{"XDG_DATA_HOME", home}, {"DISPLAY", display}})) return false;
  return p.wait_for_line("ORVANE_REPLAY end things=0").has_value();
}

// Starts the program on the simulated headset in a room whose QR code hangs
// on the wall, the wearer standing still; `fields` adds script fields (each
// followed by a comma), `planes` the room's planes and `spatial` more fields
// of its "spatial" section (each preceded by a comma).
inline bool start_in_qr_room(ChildProcess& p, const std::string& home, const std::string& fields,
                             const std::string& planes = "", const std::string& spatial = "") {
  const std::string script = fs::join(home, "room.json");
  const std::string text = R"({"events": [{"at_ms": 0, "session": "focused"}],
      "play_area": "LOCAL_FLOOR", "head": {"keys": [{"at_ms": 0, "position": [0, 1.6, 0]}]},)" +
                           fields + R"("spatial": {"qr_codes": [{"id": "tv", "text": "orvane-room-1", "hz": 30,
        "keys": [{"at_ms": 0, "position": [0.3, 1.5, -2]}]}], "planes": [)" +
                           planes + "]" + spatial + "}}";
  if (fs::write_file(script, text) != Error::Ok) return false;
  return p.start(ORVANE_PROGRAM, {"--headless", "--simulated-headset=" + script},
                 {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}});
}

// The program's lines that start with one of `prefixes`, one a line, to
// say what it did when a wait failed.
inline std::string lines_starting(const ChildProcess& p, const std::vector<std::string>& prefixes) {
  std::string out;
  for (const auto& l : p.lines())
    for (const auto& prefix : prefixes)
      if (l.rfind(prefix, 0) == 0) {
        out += l + "\n";
        break;
      }
  return out;
}

// Where the desktop camera (1.6 m up, level, a vertical field of 75 degrees)
// shows a point given relative to the eye, in a window of `width` x `height`.
inline Vec2 window_pixel_of(const Vec3& from_eye, int width, int height) {
  const float focal = float(height) * 0.5f / std::tan(37.5f * kPiF / 180.0f);
  return Vec2(float(width) * 0.5f + focal * from_eye.x / -from_eye.z,
              float(height) * 0.5f - focal * from_eye.y / -from_eye.z);
}

// The program in its window on an X server of 1280 x 720, against a test hub
// that replays an empty room; the hub stops and the settings go with it.
struct DesktopOnHub {
  Xvfb x{1280, 720};
  TestHub hub;
  const std::string home = fs::make_temp_dir("orvane-program");
  ChildProcess p;

  // "" once the room is ready for ops, else what failed.
  std::string start() {
    std::string why;
    if (!x.start(why)) return why;
    if (!hub.start()) return "the test hub did not start";
    if (!start_in_empty_room(p, hub, home, {}, x.display())) return "the room never became ready";
    return "";
  }
  ~DesktopOnHub() {
    hub.stop();
    (void)fs::remove_all(home);
  }
};

// The hub's ack of `seq`, waited for (capped); null when none came.
inline Record wait_for_ack(const TestHub& hub, std::int64_t seq) {
  (void)poll_until([&] { return !hub_ack(hub, seq).is_null(); }, [] { std::this_thread::yield(); },
                   std::chrono::seconds(20));
  return hub_ack(hub, seq);
}

// Sends `op` alone in the ops frame `seq` and waits (capped) for its
// answer; null when none came.
inline Record run_op(TestHub& hub, std::int64_t seq, Record op) {
  hub.send_to_all(Record{{"t", "ops"}, {"seq", seq}, {"ops", Record::array({std::move(op)})}}.dump());
  const Record ack = wait_for_ack(hub, seq);
  return ack.is_null() ? Record() : ack["results"][0];
}

// The program headless (EGL, no window) against a test hub that grants
// `caps` and replays an empty room, in a temporary user folder that is also
// its home; ops are answered one frame at a time, and the look op gives
// the wearer's picture.
struct HeadlessRun {
  TestHub hub;
  ChildProcess program;
  std::string home = fs::make_temp_dir("orvane-program");
  std::int64_t seq = 0;

  HeadlessRun() = default;
  HeadlessRun(const HeadlessRun&) = delete;
  HeadlessRun& operator=(const HeadlessRun&) = delete;
  ~HeadlessRun() {
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit().value_or(-1), 0);
    hub.stop();
    (void)fs::remove_all(home);
  }
  bool start(Record caps, std::map<std::string, std::string> env = {}) {
    if (!hub.start()) return false;
    welcome_and_replay(hub, "mouse", std::move(caps));
    if (!write_hub_url(home, hub.ws_url())) return false;
    env.insert({{"XDG_DATA_HOME", home}, {"DISPLAY", ""}, {"HOME", home}});
    if (!program.start(ORVANE_PROGRAM, {"--headless"}, env)) return false;
    return program.wait_for_line("ORVANE_REPLAY end things=0").has_value();
  }
  Record run(Record op) { return run_op(hub, ++seq, std::move(op)); }
  // The wearer's picture at 128 px, kept as a test artefact under `keep`
  // when given; empty when the look failed.
  Image look(const char* keep = nullptr) {
    const Record r = run(Record{{"op", "look"}, {"from", "wearer"}, {"size", 128}});
    Image img;
    if (r["ok"] != true) {
      ADD_FAILURE() << "look failed: " << r.dump();
      return img;
    }
    const auto png = base64::decode(r["png"].get<std::string>());
    if (png) {
      EXPECT_EQ(Image::decode(*png, img), Error::Ok);
    }
    if (keep && !img.is_empty()) {
      EXPECT_EQ(fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), Error::Ok);
      EXPECT_EQ(img.save_png(fs::join(ORVANE_TEST_ARTIFACT_DIR, keep)), Error::Ok);
    }
    return img;
  }
};

}  // namespace orv::test
