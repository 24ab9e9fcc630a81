// The shell and engine work of one frame, without drawing, in a room of
// many things: the shell connected to a test hub on 127.0.0.1, the things
// put by the hub in batches of 50 (45% boxes, 35% spheres, 20% texts, one
// in ten of them a rigid body resting on the floor), then frames stepped
// on the manual clock. Also the process's resident memory with them, the
// same room drawn, and its replay in one scene; and the memory of the
// largest window the renderer admits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/time_slice.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/core/link.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "bench/bench_cpu.h"
#include "bench/drawn_room.h"
#include "bench/mixed_things.h"
#include "tests/support/driver_threads.h"
#include "tests/support/link_fixture.h"
#include "tests/support/zip_writer.h"

namespace {

using orv::Record;
using orv::bench::mixed_put;
using orv::bench::rss_mb;

// Connects the fixture's shell and has the hub put `n` mixed things; an
// empty text, or why it could not.
std::string fill_room(orv::test::LinkFixture& f, int n) {
  f.welcome_on_hello();
  if (!f.wait_connected()) return "the shell did not connect";
  f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
  if (!f.spin_until([&] { return f.link().scene_ready(); })) return "the scene never became ready";
  for (int first = 0; first < n; first += 50) {
    Record ops = Record::array();
    for (int i = first; i < first + 50 && i < n; ++i) ops.push_back(mixed_put(i));
    const Record results = f.run_ops(std::move(ops));
    if (!results.is_array()) return "a batch of puts was never answered";
    for (const Record& r : results)
      if (!r.value("ok", false)) return "a put failed: " + orv::rec::dump(r);
  }
  // Frames for drops to settle and bodies to sleep: at least five seconds,
  // and in the drawn room until its scan has let them go and they rest.
  f.tree().step_frames(300, 1000.0 / 60.0);
  auto* scene = f.tree().singleton<orv::shell::Scene>();
  const auto resting = [&] {
    for (int i = 0; i < n; i += 10) {
      const auto* body = dynamic_cast<const orv::RigidBody*>(scene->node_for("thing-" + std::to_string(i)));
      if (body && (body->is_frozen() || !body->is_sleeping())) return false;
    }
    return true;
  };
  if (!f.tree().step_until(resting, 1000.0 / 60.0, 600)) return "the rigid things never fell asleep";
  return "";
}

void BM_ShellFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  orv::test::LinkFixture f(true, true);
  if (const std::string failure = fill_room(f, n); !failure.empty()) return state.SkipWithError(failure.c_str());
  for (auto _ : state) f.tree().step(1000.0 / 60.0);
  state.counters["things"] = n;
  state.counters["rss_MB"] = rss_mb();
  state.counters["load_1m"] = orv::bench::load_average_1m();
}
// From 200 to 5000 things the frame should grow at most linearly:
// log(t5000 / t200) / log(25) at most 1.
BENCHMARK(BM_ShellFrame)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

using orv::bench::driver_thread_cpu_ms;
using orv::bench::process_cpu_ms;
using orv::bench::thread_cpu_ms;

// The fixture's shell on the EGL backend at 1280 x 720 in the grey room,
// seen whole from its front wall; null when EGL does not start.
orv::gl::GlRenderBackend* drawn_room(orv::test::LinkFixture& f) {
  return orv::bench::drawn_room(f, orv::Vec2i(1280, 720), orv::Vec3(0.0f, 1.7f, 1.95f), orv::Vec3(0.0f, 0.8f, -1.0f));
}


// A drawn frame of the same room seen whole from its front wall, on the
// EGL backend at 1280 x 720, once its rigid things rest: the CPU time is
// the main thread's (the rasteriser's own threads are not in it, nor the
// thread the driver carries the calls out on, counted apart). With a second
// argument of 1 the boxes that are not rigid bodies (405 of them) move a
// millimetre each frame, so their instances are sent again every frame.
void BM_RenderFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool moving = state.range(1) != 0;
  orv::test::LinkFixture f(false);
  orv::gl::GlRenderBackend* gl = drawn_room(f);
  if (!gl) return state.SkipWithError("EGL did not start");
  if (const std::string failure = fill_room(f, n); !failure.empty()) return state.SkipWithError(failure.c_str());
  orv::Viewport* main = orv::RenderServer::of(f.tree()).main_viewport();
  // Apart: the frame that draws the view (the shell's frame, the draw list
  // and its submission), the view's drawing within it alone (its draw list
  // and submission, as the clock on the wall sees them: `render_ms`), and
  // reading its picture back, which the program never does.
  double frame_ms = 0.0, read_ms = 0.0, render_ms = 0.0;
  main->set_measure_render_time(true);
  std::vector<orv::Node3D*> boxes;
  auto* scene = f.tree().singleton<orv::shell::Scene>();
  for (int i = 0; moving && i < n; ++i)
    if (i % 20 < 9 && i % 10 != 0)
      if (auto* box = dynamic_cast<orv::Node3D*>(scene->node_for("thing-" + std::to_string(i)))) boxes.push_back(box);
  float step = 0.001f;
  const double driver_before = driver_thread_cpu_ms();
  const double process_before = process_cpu_ms();
  for (auto _ : state) {
    for (orv::Node3D* box : boxes) box->set_position(box->position() + orv::Vec3(step, 0.0f, 0.0f));
    step = -step;
    const double start = thread_cpu_ms();
    const std::uint64_t before = main->frames_drawn();
    if (!f.tree().step_until([&] { return main->frames_drawn() > before; }, 16.0, 4))
      return state.SkipWithError("the frame was not drawn");
    const double drawn = thread_cpu_ms();
    if (main->get_image().is_empty()) return state.SkipWithError("the frame could not be read back");
    frame_ms += drawn - start;
    render_ms += main->render_cpu_ms();
    read_ms += thread_cpu_ms() - drawn;
  }
  state.counters["frame_cpu_ms"] = benchmark::Counter(frame_ms, benchmark::Counter::kAvgIterations);
  state.counters["render_ms"] = benchmark::Counter(render_ms, benchmark::Counter::kAvgIterations);
  state.counters["read_back_cpu_ms"] = benchmark::Counter(read_ms, benchmark::Counter::kAvgIterations);
  // The driver's thread also carries out the read-backs' calls.
  state.counters["driver_thread_cpu_ms"] =
      benchmark::Counter(driver_thread_cpu_ms() - driver_before, benchmark::Counter::kAvgIterations);
  // Every thread of the process: the main one, the driver's and the
  // rasteriser's workers (the read-backs' share included).
  state.counters["process_cpu_ms"] =
      benchmark::Counter(process_cpu_ms() - process_before, benchmark::Counter::kAvgIterations);
  state.counters["load_1m"] = orv::bench::load_average_1m();
  state.counters["things"] = n;
  state.counters["draw_calls"] = double(gl->stats(main->id()).draw_calls);
  state.counters["triangles"] = double(gl->stats(main->id()).triangles);
  state.counters["culled"] = double(gl->stats(main->id()).culled);
  state.counters["material_blocks_written"] = double(gl->stats(main->id()).material_blocks_written);
  state.counters["shadow_layers_drawn"] = double(gl->stats(main->id()).shadow_layers_drawn);
  state.counters["shadow_triangles"] = double(gl->stats(main->id()).shadow_triangles);
  state.counters["rss_MB"] = rss_mb();
}
BENCHMARK(BM_RenderFrame)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);

// The main view drawn once more; its main-thread CPU ms, or a negative
// figure when it was not drawn.
double drawn_frame_ms(orv::test::LinkFixture& f, orv::Viewport& view) {
  const double start = thread_cpu_ms();
  if (orv::render_viewport(f.tree(), view).is_empty()) return -1.0;
  return thread_cpu_ms() - start;
}

// The hub's replay of a room of mixed things in one scene frame, from its
// send to the scene being ready: the CPU time is the shell's own thread's
// (the hub reads and writes on its own). Between runs an empty scene clears
// the room, untimed. The main view draws only when asked, as headless, so
// the replay holds no drawing; the first two frames drawn after it (the
// room seen as in BM_RenderFrame) are timed apart from a settled one to
// show what first draws of the new things cost, the very first run's
// first frame apart again (what the program's start-up prewarm, run here
// too, leaves to the first draws).
void BM_Replay(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  orv::test::LinkFixture f(false);
  orv::gl::GlRenderBackend* gl = drawn_room(f);
  if (!gl) return state.SkipWithError("EGL did not start");
  if (const std::string failure = fill_room(f, 0); !failure.empty()) return state.SkipWithError(failure.c_str());
  auto* scene = f.tree().singleton<orv::shell::Scene>();
  orv::Viewport* main = orv::RenderServer::of(f.tree()).main_viewport();
  main->set_update_mode(orv::Viewport::UpdateMode::Disabled);

  Record things = Record::array();
  for (int i = 0; i < n; ++i) things.push_back(orv::bench::mixed_thing(i));
  const std::string last = things.back()["id"];
  const std::string full = orv::rec::dump(Record{{"t", "scene"}, {"room", "orvane-room-1"}, {"things", std::move(things)}});
  const std::string empty = R"({"t":"scene","room":"orvane-room-1","things":[]})";
  // Ready, and the replay sent last has been applied (the flag still holds
  // from the one before until the shell reads the new frame).
  auto replayed = [&](bool filled) {
    return f.link().scene_ready() && !f.link().working() && (scene->node_for(last) != nullptr) == filled;
  };

  double cold = -1.0, first = 0.0, next = 0.0, settled = 0.0, blocks = 0.0;
  double settled_driver = 0.0, settled_process = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    f.hub().send_to_all(empty);
    if (!f.spin_until([&] { return replayed(false); })) return state.SkipWithError("the room was never cleared");
    if (drawn_frame_ms(f, *main) < 0.0) return state.SkipWithError("the empty room was not drawn");
    state.ResumeTiming();
    f.hub().send_to_all(full);
    if (!f.spin_until([&] { return replayed(true); })) return state.SkipWithError("the replay never finished");
    state.PauseTiming();
    const double a = drawn_frame_ms(f, *main);
    blocks += gl->stats(main->id()).material_blocks_written;
    const double b = drawn_frame_ms(f, *main);
    for (int i = 0; i < 8; ++i) (void)drawn_frame_ms(f, *main);
    const double driver_at = driver_thread_cpu_ms(), process_at = process_cpu_ms();
    const double c = drawn_frame_ms(f, *main);
    settled_driver += driver_thread_cpu_ms() - driver_at;
    settled_process += process_cpu_ms() - process_at;
    if (a < 0.0 || b < 0.0 || c < 0.0) return state.SkipWithError("a frame after the replay was not drawn");
    if (cold < 0.0) cold = a;
    first += a;
    next += b;
    settled += c;
    state.ResumeTiming();
  }
  state.counters["things"] = n;
  state.counters["cold_first_frame_ms"] = cold;
  state.counters["first_frame_ms"] = benchmark::Counter(first, benchmark::Counter::kAvgIterations);
  state.counters["next_frame_ms"] = benchmark::Counter(next, benchmark::Counter::kAvgIterations);
  state.counters["settled_frame_ms"] = benchmark::Counter(settled, benchmark::Counter::kAvgIterations);
  // The settled frame's CPU beside its main thread's: the driver's thread
  // and the whole process (its read-back included).
  state.counters["settled_driver_thread_cpu_ms"] = benchmark::Counter(settled_driver, benchmark::Counter::kAvgIterations);
  state.counters["settled_process_cpu_ms"] = benchmark::Counter(settled_process, benchmark::Counter::kAvgIterations);
  state.counters["load_1m"] = orv::bench::load_average_1m();
  // Material blocks the first frame wrote: one per look the new things share.
  state.counters["first_frame_blocks"] = benchmark::Counter(blocks, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Replay)->Arg(1000)->Unit(benchmark::kMillisecond);

// The longest frame of a piece of the hub's work as the frames see it,
// wall time and the main thread's CPU side by side, and how many frames it
// took; with the machine's 1-minute load average.
struct FramesSeen {
  double longest_ms = 0.0, longest_cpu_ms = 0.0, frames = 0.0;

  // Steps 90 Hz frames until `done`; the frames before `begun` holds are
  // not the work's (the shell has not read it yet). False when it never ended.
  template <class Begun, class Done>
  bool step(orv::test::LinkFixture& f, Begun begun_now, Done done) {
    bool begun = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu = thread_cpu_ms();
      f.tree().step(1000.0 / 90.0);
      const double cpu_ms = thread_cpu_ms() - cpu;
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      begun = begun || begun_now() || done();
      if (!begun) continue;
      // ORVANE_BENCH_EACH_FRAME in the environment lists every frame.
      if (std::getenv("ORVANE_BENCH_EACH_FRAME")) std::fprintf(stderr, "frame cpu %.2f wall %.2f\n", cpu_ms, ms);
      longest_ms = std::max(longest_ms, ms);
      longest_cpu_ms = std::max(longest_cpu_ms, cpu_ms);
      frames += 1.0;
    }
    return done();
  }
  void report(benchmark::State& state, int n) const {
    state.counters["things"] = n;
    state.counters["longest_frame_ms"] = longest_ms;
    state.counters["longest_frame_cpu_ms"] = longest_cpu_ms;
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["load_1m"] = orv::bench::load_average_1m();
  }
};

// Every core kept busy by another process while `loaded`: a loaded machine
// whatever else runs. This thread then asks for the short time slice the
// program's main loop asks for, so that it preempts the load when it wakes
// as the program does.
std::unique_ptr<orv::bench::CoreLoad> load_if(bool loaded) {
  if (!loaded) return nullptr;
  (void)orv::ask_short_time_slice(std::chrono::microseconds(100));
  return std::make_unique<orv::bench::CoreLoad>();
}

// The same replay as the frames see it: from the frame that reads it to
// the one that ends it. Between runs an empty scene clears the room.
void BM_ReplayFrames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  orv::test::LinkFixture f(true, true);
  if (const std::string failure = fill_room(f, 0); !failure.empty()) return state.SkipWithError(failure.c_str());
  auto* scene = f.tree().singleton<orv::shell::Scene>();
  Record things = Record::array();
  for (int i = 0; i < n; ++i) things.push_back(orv::bench::mixed_thing(i));
  const std::string last = things.back()["id"];
  const std::string full = orv::rec::dump(Record{{"t", "scene"}, {"room", "orvane-room-1"}, {"things", std::move(things)}});
  const std::string empty = R"({"t":"scene","room":"orvane-room-1","things":[]})";
  auto replayed = [&](bool filled) {
    return f.link().scene_ready() && !f.link().working() && (scene->node_for(last) != nullptr) == filled;
  };
  const auto load = load_if(state.range(1) != 0);
  FramesSeen seen;
  for (auto _ : state) {
    state.PauseTiming();
    f.hub().send_to_all(empty);
    if (!f.spin_until([&] { return replayed(false); })) return state.SkipWithError("the room was never cleared");
    f.tree().step_frames(30, 1000.0 / 90.0);  // what the clear left to later frames
    state.ResumeTiming();
    f.hub().send_to_all(full);
    if (!seen.step(f, [&] { return f.link().working(); }, [&] { return replayed(true); }))
      return state.SkipWithError("the replay never finished");
  }
  seen.report(state, n);
}
BENCHMARK(BM_ReplayFrames)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

// Clearing a room of `n` mixed things as the frames see it: by an empty
// scene (second argument 0) or by one batch of `n` removes (1), to its
// end (the replay's, or the batch's ack). The third argument 1 loads every core.
void BM_ClearFrames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool by_removes = state.range(1) != 0;
  orv::test::LinkFixture f(true, true);
  if (const std::string failure = fill_room(f, 0); !failure.empty()) return state.SkipWithError(failure.c_str());
  auto* scene = f.tree().singleton<orv::shell::Scene>();
  std::atomic<long long> acked{0};
  f.hub().set_frame_handler([&acked](const std::string& text) -> std::vector<std::string> {
    if (text.find("\"t\":\"ack\"") != std::string::npos) ++acked;
    return {};
  });
  Record things = Record::array();
  Record removes = Record::array();
  for (int i = 0; i < n; ++i) {
    things.push_back(orv::bench::mixed_thing(i));
    removes.push_back(Record{{"op", "remove"}, {"id", "thing-" + std::to_string(i)}});
  }
  const std::string last = things.back()["id"];
  const std::string full = orv::rec::dump(Record{{"t", "scene"}, {"room", "orvane-room-1"}, {"things", std::move(things)}});
  const std::string empty = R"({"t":"scene","room":"orvane-room-1","things":[]})";
  auto settled = [&](bool filled) {
    return f.link().scene_ready() && !f.link().working() && (scene->node_for(last) != nullptr) == filled;
  };
  const auto load = load_if(state.range(2) != 0);
  FramesSeen seen;
  long long seq = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    f.hub().send_to_all(full);
    if (!f.spin_until([&] { return settled(true); })) return state.SkipWithError("the room was never filled");
    // The new things' first frames (bodies entering the physics world,
    // labels drawn) are the replay's, not the clear's.
    f.tree().step_frames(30, 1000.0 / 90.0);
    state.ResumeTiming();
    const long long before = acked.load();
    if (by_removes) {
      f.hub().send_to_all(orv::rec::dump(Record{{"t", "ops"}, {"seq", ++seq}, {"ops", removes}}));
      if (!seen.step(f, [&] { return f.link().working(); }, [&] { return acked.load() > before && !f.link().working(); }))
        return state.SkipWithError("the removes were never answered");
    } else {
      f.hub().send_to_all(empty);
      if (!seen.step(f, [&] { return f.link().working(); }, [&] { return settled(false); }))
        return state.SkipWithError("the room was never cleared");
    }
    if (scene->node_for(last)) return state.SkipWithError("the room was not cleared");
  }
  seen.report(state, n);
}
BENCHMARK(BM_ClearFrames)
    ->Args({1000, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({1000, 0, 1})
    ->Args({1000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A batch of 50 puts from the hub to its ack, in-process: the hub's send,
// the shell reading, applying and answering it, and the hub reading the ack.
// The hub only counts acks here: the fixture's own look-up parses every
// frame it ever had, which would be most of the time measured.
void BM_PutBatch(benchmark::State& state) {
  orv::test::LinkFixture f(true, true);
  if (const std::string failure = fill_room(f, 0); !failure.empty()) return state.SkipWithError(failure.c_str());
  std::atomic<int> acks{0};
  f.hub().set_frame_handler([&acks](const std::string& text) -> std::vector<std::string> {
    if (text.find("\"t\":\"ack\"") != std::string::npos) ++acks;
    return {};
  });
  int next = 0;
  for (auto _ : state) {
    Record ops = Record::array();
    for (int i = 0; i < 50; ++i) ops.push_back(mixed_put(next++ % 600));
    const int before = acks.load();
    (void)f.send_ops(std::move(ops));
    if (!f.spin_until([&] { return acks.load() > before; })) return state.SkipWithError("a batch of puts was never answered");
  }
}
BENCHMARK(BM_PutBatch)->Unit(benchmark::kMillisecond);

}  // namespace

// The resident memory a window of the largest content the renderer admits
// (4096 x 4096 pixels, RenderBackend::kViewPixelBudget) adds to the drawn
// room, beside a 0.7 m one (992 x 992 pixels): the hub asks for a
// 7 x 7 m window (11072 pixels a side at 1600 a metre) and for an 11 x 7 m
// one, both drawn shrunk whole to the bound. Before the bound the 11 m
// window alone took the shell from 117 MB to 2.4 GB. Measured on the
// shared 15-core machine (Mesa's software renderer): the 0.7 m window adds
// 13 MB, the 7 x 7 m one (4096 x 4096) 139 MB, the 11 x 7 m one (5145 x
// 3260) 141 MB.
void BM_LargestWindowMemory(benchmark::State& state) {
  const double size_m = state.range(0) == 0 ? 0.7 : 7.0;
  const double width_m = state.range(0) == 2 ? 11.0 : size_m;
  orv::test::LinkFixture f(false);
  orv::gl::GlRenderBackend* gl = drawn_room(f);
  if (!gl) return state.SkipWithError("EGL did not start");
  if (const std::string failure = fill_room(f, 0); !failure.empty()) return state.SkipWithError(failure.c_str());
  orv::Viewport* main = orv::RenderServer::of(f.tree()).main_viewport();
  for (int i = 0; i < 3; ++i) (void)drawn_frame_ms(f, *main);
  const double before = rss_mb();
  double after = 0.0;
  orv::Vec2i px(0);
  for (auto _ : state) {
    const Record thing{{"id", "big"},
                       {"kind", "panel"},
                       {"size", {width_m, size_m}},
                       {"content", {{"type", "web"}, {"url", "https://docs.example/"}}}};
    const Record results = f.run_ops(Record::array(
        {Record{{"op", "put"}, {"thing", thing}, {"place", {{"at", "front"}}}}}));
    if (!results.is_array() || !results[0].value("ok", false))
      return state.SkipWithError(("the window was not put: " + orv::rec::dump(results)).c_str());
    for (int i = 0; i < 3; ++i)
      if (drawn_frame_ms(f, *main) < 0.0) return state.SkipWithError("the room was not drawn");
    after = rss_mb();
    auto* panel = dynamic_cast<orv::shell::ARPanel*>(f.tree().singleton<orv::shell::Scene>()->node_for("big"));
    if (panel) px = panel->web_viewport_size();
  }
  state.counters["window_px_w"] = px.x;
  state.counters["window_px_h"] = px.y;
  state.counters["rss_before_MB"] = before;
  state.counters["rss_with_window_MB"] = after;
  state.counters["window_MB"] = after - before;
}
BENCHMARK(BM_LargestWindowMemory)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// How long the hub waits for the answer to a put while four apps each
// spend their share of the apps' script budget in every frame (each
// on_frame callback busy for 12 ms of the 15 ms a share holds of 60): the
// wall time from sending the op to reading its ack, the median of the
// samples, and how many apps still run at the end. Before the shared
// budget four apps of 8 x 28 ms a frame held answers at 695 ms. Measured on
// the shared 15-core machine: a median of 36 ms, at most 72 ms; one of the
// four apps (a frame of it preempted past 15 ms) was stopped at its share,
// and the failed apps are printed.
void BM_HubAnswersWithAppsAtTheirBudget(benchmark::State& state) {
  orv::test::LinkFixture f(true, true);
  if (const std::string failure = fill_room(f, 0); !failure.empty()) return state.SkipWithError(failure.c_str());
  const std::string packs = orv::fs::make_temp_dir("orvane-bench-packs");
  f.hub().set_static_root(packs);
  const int apps = 4;
  Record loads = Record::array();
  for (int i = 0; i < apps; ++i) {
    const std::string id = "busy" + std::to_string(i);
    if (!orv::test::write_zip(orv::fs::join(packs, id + "-1.pck"),
                              {{"apps/" + id + "/1/main.js",
                                "export function app_start(kit) {\n"
                                "  kit.on_frame(() => { const until = Date.now() + 12; while (Date.now() < until) {} });\n"
                                "  return true;\n"
                                "}\n"}}))
      return state.SkipWithError("the packs could not be written");
    loads.push_back(Record{{"op", "app.load"},
                           {"place", {{"at", "point"}, {"p", {0.3 * i, 1.0, -1.0}}}},
                           {"app", {{"id", id}, {"version", "1"}, {"entry", "apps/" + id + "/1/main.js"},
                                    {"lang", "js"}, {"pack", "/packs/" + id + "-1.pck"}}}});
  }
  const Record loaded = f.run_ops(std::move(loads));
  if (!loaded.is_array()) return state.SkipWithError("the apps were never answered");
  for (const Record& r : loaded)
    if (!r.value("ok", false)) return state.SkipWithError(("an app did not load: " + orv::rec::dump(r)).c_str());
  f.tree().step_frames(10, 1000.0 / 60.0);
  std::vector<double> samples;
  int n = 0;
  for (auto _ : state) {
    const Record put = orv::bench::mixed_put(n++);
    const auto start = std::chrono::steady_clock::now();
    const Record answer = f.run_ops(Record::array({put}), 1000.0 / 60.0);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!answer.is_array()) return state.SkipWithError("a put was never answered");
  }
  int failed = 0;
  for (const Record& e : f.events_of("app_state")) {
    if (e.value("state", "") != "failed") continue;
    ++failed;
    std::fprintf(stderr, "app %s failed: %s\n", orv::rec::get_string(e, "app").c_str(),
                 orv::rec::get_string(e, "msg").c_str());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["answer_median_ms"] = samples.empty() ? 0.0 : samples[samples.size() / 2];
  state.counters["answer_max_ms"] = samples.empty() ? 0.0 : samples.back();
  state.counters["apps_running"] = apps - failed;
  (void)orv::fs::remove_all(packs);
}
BENCHMARK(BM_HubAnswersWithAppsAtTheirBudget)->Iterations(30)->Unit(benchmark::kMillisecond);
