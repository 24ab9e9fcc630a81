// The shell and engine work of one frame, without drawing, in a room of
// many things: the shell connected to a test hub on 127.0.0.1, the things
// put by the hub in batches of 50 (45% boxes, 35% spheres, 20% texts, one
// in ten of them a rigid body resting on the floor), then frames stepped
// on the manual clock. Also the process's resident memory with them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/core/link.h"
#include "bench/mixed_things.h"
#include "tests/support/link_fixture.h"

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
  f.tree().step_frames(300, 1000.0 / 60.0);  // five seconds for drops to settle and bodies to sleep
  return "";
}

void BM_ShellFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  orv::test::LinkFixture f(true, true);
  if (const std::string failure = fill_room(f, n); !failure.empty()) return state.SkipWithError(failure.c_str());
  for (auto _ : state) f.tree().step(1000.0 / 60.0);
  state.counters["things"] = n;
  state.counters["rss_MB"] = rss_mb();
}
BENCHMARK(BM_ShellFrame)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// A drawn frame of the same room seen whole from its front wall, on the
// EGL backend at 1280 x 720: the CPU time is the main thread's (the
// rasteriser's own threads are not in it).
void BM_RenderFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  orv::test::LinkFixture f(false);
  orv::gl::GlRenderBackend* gl = orv::gl::install_headless(f.tree(), orv::Vec2i(1280, 720));
  if (!gl) return state.SkipWithError("EGL did not start");
  f.write_link_settings(f.hub().ws_url());
  f.install(true);
  auto* camera = f.tree().root()->make_child<orv::Camera>("BenchCamera");
  camera->look_at_from_position(orv::Vec3(0.0f, 1.7f, 1.95f), orv::Vec3(0.0f, 0.8f, -1.0f));
  camera->make_current();
  if (const std::string failure = fill_room(f, n); !failure.empty()) return state.SkipWithError(failure.c_str());
  orv::Viewport* main = orv::RenderServer::of(f.tree()).main_viewport();
  for (auto _ : state)
    if (orv::render_viewport(f.tree(), *main).is_empty()) return state.SkipWithError("the frame was not drawn");
  state.counters["things"] = n;
  state.counters["draw_calls"] = double(gl->stats(main->id()).draw_calls);
  state.counters["rss_MB"] = rss_mb();
}
BENCHMARK(BM_RenderFrame)->Arg(1000)->Unit(benchmark::kMillisecond);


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
