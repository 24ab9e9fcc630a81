// The real program, headless, against a test hub on 127.0.0.1 that grants
// Fun Mode, the apps wall and the sites: how long each showcase build or
// opening takes, and the longest stretch of main-thread CPU while it runs.
// "first_on" is the first Fun Mode of the program's life, once the room is
// scanned (first drawings of its kind included); "on" creates Fun Mode over
// the scanned grey room again; "build-cell" mounts the
// conservatory behind the zipper and runs until the study is attached (and,
// as "build_cell_answer", until the op's answer: the conservatory's build);
// "prewarm" prepares a conservatory and the flight's world ahead until the
// program says it is warm; "wall" opens the apps wall of eleven tiles whose
// pictures the hub serves, and the three seconds of its bloom; "sites" asks
// for today's sites (this build carries no sites pack: the refusal is all it
// builds). Then on the simulated headset (the project's OpenXR test runtime,
// the program's own package and its protein kit): "on", "build-cell", the
// scripted hand pulling the zipper open ("headset_door"), and "enter-cell",
// the dive through the microscope and its first three seconds.
//
// The program prints each frame's main-thread CPU over 2 ms
// (ORVANE_FRAME_CPU_LOG), what runs between frames counted with the frame
// after; the longest of those printed while a build runs is its longest
// frame. Counters in milliseconds, the one-minute load average beside them.
// ORVANE_PROGRAM in the environment measures another build of the program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/fun_mode_program.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "engine/render/image.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

#ifndef ORVANE_OPENXR_TEST_RUNTIME_JSON
#define ORVANE_OPENXR_TEST_RUNTIME_JSON ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The frames' main-thread CPU printed in lines [from, to) of the program's output.
struct Frames {
  double longest = 0.0;
  int over_11 = 0;
};
Frames frames_in(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  Frames f;
  for (std::size_t i = from; i < to && i < lines.size(); ++i) {
    const auto at = lines[i].find("ORVANE_FRAME_CPU frame=");
    if (at == std::string::npos) continue;
    const auto ms = lines[i].find("ms=", at);
    if (ms == std::string::npos) continue;
    const double v = std::atof(lines[i].c_str() + ms + 3);
    f.longest = std::max(f.longest, v);
    if (v > 11.0) ++f.over_11;
  }
  return f;
}

// The program headless against its hub, each frame's CPU over 2 ms printed.
struct Running : orv::bench::FunModeProgram {
  std::string packs = orv::fs::join(home, "packs");
  Running() : FunModeProgram("orvane-showcase") {
    caps = R"(["showcase.matrix", "showcase.wall", "showcase.sites"])";
    (void)orv::fs::make_dirs(orv::fs::join(packs, "orvane-wall"));
    orv::Image tile(60, 84, orv::ImageFormat::RGB8);
    tile.fill(orv::Color(0.95f, 0.1f, 0.85f, 1.0f));
    (void)orv::fs::write_file(orv::fs::join(packs, "orvane-wall/tile.png"), tile.encode_png());
    hub.set_static_root(packs);
    start({"--headless"}, {{"DISPLAY", ""}, {"ORVANE_FRAME_CPU_LOG", "2"}});
  }
};

// The wrist's pose that puts the right hand's index pinch at (x, y, z).
std::string wrist_at(float x, float y, float z) {
  return R"("wrist": {"position": [)" + std::to_string(x + 0.060f) + ", " + std::to_string(y + 0.011f) + ", " +
         std::to_string(z + 0.099f) + "]}";
}

// The program on the simulated headset: the wearer stands 1.6 m up at the
// origin looking down -z, the room locks by its QR code and scans the
// runtime's wide floor. Once the cue file appears the right hand reaches for
// the zipper's pull tab (at either of its two places, in turn, every 9 s),
// pinches it and draws it down.
struct OnTheHeadset : orv::bench::FunModeProgram {
  std::string cue = orv::fs::join(home, "cue-reach");
  OnTheHeadset() : FunModeProgram("orvane-showcase-headset") {
    const std::string pinch = R"(, "finger_gaps": {"index": 0.008})";
    const std::string rest = wrist_at(0.14f, 1.25f, -0.45f);
    std::string keys = R"({"at_ms": 0, )" + rest + R"(, "hold": true})";
    auto key = [&](int at, const std::string& body, bool hold) {
      keys += R"(, {"at_ms": )" + std::to_string(at) + ", " + body + (hold ? R"(, "hold": true})" : "}");
    };
    for (int at = 1000, pull = 0; pull < 40; at += 9000, ++pull) {
      const float z = pull % 2 == 0 ? -2.82f : -1.62f;
      const std::string top = wrist_at(0.0f, 1.61f, z), bottom = wrist_at(0.0f, 0.75f, z);
      key(at, top, true);
      key(at + 1500, top + pinch, true);
      key(at + 3000, top + pinch, false);
      key(at + 6000, bottom + pinch, true);
      key(at + 7000, bottom, true);
      key(at + 7500, rest, true);
    }
    const std::string script = orv::fs::join(home, "room.json");
    const std::string text =
        R"({"events": [{"at_ms": 0, "session": "focused"}], "play_area": "LOCAL_FLOOR",
        "devices": {"eyes": true, "hands": true, "controllers": false, "body": false, "face": false},
        "permissions": {"android.permission.SCENE_UNDERSTANDING_FINE": true},
        "head": {"keys": [{"at_ms": 0, "position": [0, 1.6, 0]}]},
        "hands": {"right": {"hz": 60, "after_file": ")" + cue + R"(", "keys": [)" + keys + R"(]}},
        "spatial": {"qr_codes": [{"id": "tv", "text": "orvane-room-1", "hz": 30,
          "keys": [{"at_ms": 0, "position": [0.3, 1.5, -2]}]}], "planes": [],
          "scene_mesh": {"submeshes": [{"id": 1, "pose": {"position": [0, 0, -1]}, "extent": [6, 0.1, 6],
            "vertices": [[-3, 0, -3], [-3, 0, 3], [3, 0, 3], [3, 0, -3]], "indices": [0, 1, 2, 0, 2, 3]}]}}})";
    if (orv::fs::write_file(script, text) != orv::Error::Ok) {
      failure = "the headset's script was not written";
      return;
    }
    start({"--headless", "--simulated-headset=" + script},
          {{"DISPLAY", ""}, {"ORVANE_FRAME_CPU_LOG", "2"}, {"XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON}});
  }
  void reach() const { (void)orv::fs::write_file(cue, ""); }
};

// With ORVANE_BENCH_LINES set, the program's output goes to that path and
// `suffix`, to see which build a long frame belonged to.
void keep_lines(const orv::bench::FunModeProgram& run, const char* suffix) {
  const char* to = std::getenv("ORVANE_BENCH_LINES");
  if (!to || !*to) return;
  std::string text;
  for (const std::string& l : run.p.lines()) text += l + "\n";
  (void)orv::fs::write_file(std::string(to) + suffix, text);
}

// Records build `name`, from line `first` and time `from` until `to`: its
// total wall time, and the frames printed until `settle` after it ended.
void record(benchmark::State& state, orv::bench::FunModeProgram& run, const std::string& name, std::size_t first,
            Clock::time_point from, Clock::time_point to, std::chrono::milliseconds settle) {
  run.drain(settle);  // the frames in flight print
  // Lines still in the pipe when the work began belong to the frames
  // before it: the build's frames start once the program has its first op.
  const std::vector<std::string>& lines = run.p.lines();
  for (std::size_t i = first; i < lines.size(); ++i)
    if (lines[i].find("ORVANE_OP received") != std::string::npos) {
      first = i;
      break;
    }
  const Frames f = frames_in(lines, first, lines.size());
  state.counters[name + "_total_ms"] = std::chrono::duration<double, std::milli>(to - from).count();
  state.counters[name + "_longest_main_cpu_ms"] = f.longest;
  state.counters[name + "_frames_over_11ms"] = f.over_11;
}

// Times `work` on `run` as build `name`: its total wall time, and the
// frames printed from its start until `settle` after it ended.
bool measure(benchmark::State& state, orv::bench::FunModeProgram& run, const std::string& name,
             const std::function<bool()>& work, std::chrono::milliseconds settle = std::chrono::milliseconds(300)) {
  const std::size_t first = run.p.lines().size();
  const auto from = Clock::now();
  const bool ok = work();
  record(state, run, name, first, from, Clock::now(), settle);
  return ok;
}

const orv::Record kUnscanned{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}};
const orv::Record kUnbuilt{{"ok", false}, {"msg", "Build a human cell in Fun Mode to open the Creative Studio."}};
const orv::Record kClosed{{"ok", false}, {"msg", "Look through the open zipper or step into the Creative Studio."}};
const orv::Record kFunOn{{"ok", true}, {"msg", "Fun Mode on."}};
const orv::Record kBuilding{{"ok", true}, {"msg", "Building..."}};

// Until the room is scanned there is nothing to paint: the first "on" that
// paints (the first Fun Mode of the program's life) is measured from its ask
// as `<prefix>first_on`. Then off at once, so the "on" measured after
// creates Fun Mode again.
bool scanned(benchmark::State& state, orv::bench::FunModeProgram& run, const std::string& prefix) {
  orv::Record on;
  std::size_t first = 0;
  Clock::time_point from;
  const bool painted = run.until(
      [&] {
        first = run.p.lines().size();
        from = Clock::now();
        return (on = run.matrix("on")) != kUnscanned;
      },
      std::chrono::seconds(90));
  if (!painted) return false;
  record(state, run, prefix + "first_on", first, from, Clock::now(), std::chrono::milliseconds(300));
  (void)run.run(orv::Record{{"op", "showcase.matrix"}, {"action", "off"}, {"immediate", true}});
  run.drain(std::chrono::seconds(2));
  return true;
}

bool on_and_cell(benchmark::State& state, orv::bench::FunModeProgram& run, const std::string& prefix) {
  if (!measure(state, run, prefix + "on", [&] { return run.matrix("on") == kFunOn; })) return false;
  run.drain(std::chrono::seconds(1));
  // The op until its answer (the conservatory built, a stage a frame, and
  // mounted) and the frame in flight then; within the whole cell build the
  // flight's world steps follow the mount.
  return measure(state, run, prefix + "build_cell", [&] {
    const bool answered = measure(
        state, run, prefix + "build_cell_answer", [&] { return run.matrix("build-cell") == kBuilding; },
        std::chrono::milliseconds(50));
    return answered && run.until([&] { return run.matrix("split-cell") != kUnbuilt; }, std::chrono::seconds(90));
  });
}

void BM_ShowcaseBuilds(benchmark::State& state) {
  for (auto _ : state) {
    {
      Running run;
      if (!run.failure.empty()) return state.SkipWithError(run.failure.c_str());
      if (!scanned(state, run, "")) return state.SkipWithError("the room was never scanned");
      if (!on_and_cell(state, run, "")) return state.SkipWithError("the study was never attached");
      // The flight's world builds in the frames after the study mounts.
      measure(state, run, "after_mount_5s", [&] {
        run.drain(std::chrono::seconds(5));
        return true;
      });
      (void)run.run(orv::Record{{"op", "showcase.matrix"}, {"action", "off"}, {"immediate", true}});
      run.drain(std::chrono::seconds(1));
      const bool warm = measure(state, run, "prewarm", [&] {
        return run.until(
            [&] {
              return run.matrix("prewarm")["msg"] == orv::Record("Conservatory and Living Scale already warm.");
            },
            std::chrono::seconds(90));
      });
      if (!warm) return state.SkipWithError("the prewarm never finished");
      run.drain(std::chrono::seconds(1));
      orv::Record tiles = orv::Record::array();
      for (int i = 0; i < 11; ++i)
        tiles.push_back(orv::Record{{"title", "App " + std::to_string(i)}, {"image", "/packs/orvane-wall/tile.png"}});
      const bool wall = measure(
          state, run, "wall",
          [&] {
            return run.run(orv::Record{{"op", "showcase.wall"}, {"action", "open"}, {"tiles", tiles}}) ==
                   orv::Record{{"ok", true}, {"msg", "Orvane apps open."}};
          },
          std::chrono::seconds(3));
      if (!wall) return state.SkipWithError("the wall did not open");
      (void)run.run(orv::Record{{"op", "showcase.wall"}, {"action", "close"}});
      run.drain(std::chrono::seconds(1));
      const bool sites = measure(
          state, run, "sites",
          [&] { return run.run(orv::Record{{"op", "showcase.sites"}, {"action", "open"}})["ok"].is_boolean(); },
          std::chrono::seconds(1));
      if (!sites) return state.SkipWithError("the sites were not answered");
      int flights = 0;
      for (const std::string& l : run.p.lines())
        if (l.find("ORVANE_FLIGHT machine=") != std::string::npos) ++flights;
      state.counters["flight_machine_lines"] = flights;
      keep_lines(run, ".headless");
    }
    if (std::string(ORVANE_OPENXR_TEST_RUNTIME_JSON).empty()) continue;  // built without the test runtime
    OnTheHeadset run;
    if (!run.failure.empty()) return state.SkipWithError(("headset: " + run.failure).c_str());
    if (!scanned(state, run, "headset_")) return state.SkipWithError("the headset's room was never scanned");
    if (!on_and_cell(state, run, "headset_")) return state.SkipWithError("the headset's study was never attached");
    // The hand pulls the zipper open (a loaded machine may miss pulls): the
    // door, from the reach until it is open and the frames drawn then.
    run.reach();
    const bool opened = measure(state, run, "headset_door", [&] {
      return run.until([&] { return run.matrix("split-cell") != kClosed; }, std::chrono::seconds(180));
    });
    if (!opened) return state.SkipWithError("the hand never opened the zipper");
    const bool dived = measure(
        state, run, "headset_enter_cell", [&] { return run.matrix("enter-cell") == orv::Record{{"ok", true}}; },
        std::chrono::seconds(3));
    keep_lines(run, ".headset");
    if (!dived) return state.SkipWithError("the dive was refused");
  }
  state.counters["load_avg_1m"] = orv::bench::load_average_1m();
}
BENCHMARK(BM_ShowcaseBuilds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
