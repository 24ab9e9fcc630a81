// The headset's frames on the software rasteriser: the shell's grey room in
// a window under an X server of the bench's own, drawn as a stereo pair of
// 1440 x 1584 per eye through the XR camera, its GLX context bound to an
// OpenXR session of the project's test runtime (through the real loader).
//
//   Arg(0): the two eyes drawn side by side offscreen and nothing handed on
//           (the session runs, its frames go out empty).
//   Arg(1): the same, each eye then copied into its acquired swapchain image
//           and the projection layer submitted.
//
// median_ms is the median wall time of one frame, the GL work finished
// (glFinish) so that the rasteriser's threads are in it. Target: Arg(1) at
// most 10 % above Arg(0).
#include <dlfcn.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openxr/openxr.h>

#include "bench/drawn_room.h"
#include "engine/gl/gl_xr.h"
#include "engine/scene/render_server.h"
#include "bench/bench_cpu.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_server.h"
#include "tests/support/openxr_test_runtime/runtime_state.h"
#include "tests/support/openxr_test_runtime/test_runtime.h"
#include "tests/support/xvfb.h"

namespace {

orv::xrtest::TestRuntimeState* open_runtime(void*& lib) {
  return orv::xrtest::open_runtime_state(ORVANE_OPENXR_TEST_RUNTIME_LIB, lib);
}

void BM_HeadsetFrame(benchmark::State& state) {
  const bool submit = state.range(0) != 0;
  orv::test::Xvfb x{320, 240};
  std::string why;
  if (!x.start(why)) return state.SkipWithError(("no X server: " + why).c_str());
  orv::test::ScopedEnv display("DISPLAY", x.display().c_str());
  orv::test::ScopedEnv runtime_json("XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON);
  void* lib = nullptr;
  orv::xrtest::TestRuntimeState* runtime = open_runtime(lib);
  if (!runtime) return state.SkipWithError("the test runtime did not load");
  {
    orv::test::LinkFixture f(false);
    orv::gl::GlRenderBackend* gl = orv::bench::drawn_room_in_window(f, orv::Vec2i(320, 240));
    if (!gl) return state.SkipWithError("no window opened");
    orv::SceneTree& tree = f.tree();
    orv::Viewport* main = orv::RenderServer::of(tree).main_viewport();
    main->set_use_xr(true);
    main->set_transparent_background(true);
    tree.root()->make_child<orv::XRCamera>("BenchCamera")->make_current();

    orv::OpenXRConfig config;
    config.play_area = orv::PlayAreaMode::Stage;
    orv::OpenXRInterface* xr = orv::gl::add_openxr_interface(tree, config);
    if (xr->set_render_target_scale(1.0) != orv::Error::Ok || xr->initialize() != orv::Error::Ok || xr->is_headless())
      return state.SkipWithError("no GL session");
    orv::XRServer::of(tree)->set_primary_interface(xr);
    if (!tree.step_until([&] { return xr->session_state() == orv::SessionState::Focused; }, 16, 40))
      return state.SkipWithError("the session did not focus");
    // The eyes stay drawn at the images' size either way; only the copy and
    // the layer go when nothing is submitted.
    orv::XRFrameRenderer* frames = xr->frame_renderer();
    if (!submit) xr->set_frame_renderer(nullptr);
    for (int i = 0; i < 3; ++i) tree.step(16);  // first draws and images made
    glFinish();

    std::vector<double> ms;
    const double main_before = orv::bench::thread_cpu_ms();
    const double driver_before = orv::bench::driver_thread_cpu_ms();
    const double process_before = orv::bench::process_cpu_ms();
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const std::uint64_t before = main->frames_drawn();
      tree.step(16);
      glFinish();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (main->frames_drawn() == before) return state.SkipWithError("the frame was not drawn");
    }
    const orv::xrtest::SubmittedFrame& last = runtime->frames.back();
    if (submit && (last.layer_count != 1 || last.views.size() != 2)) return state.SkipWithError("nothing submitted");
    if (!submit && last.layer_count != 0) return state.SkipWithError("a layer went out");
    // CPU per frame side by side: the main thread's, the driver's thread's
    // and the whole process's (the rasteriser's workers with them); the X
    // server's is its own process's.
    const double drawn = double(state.iterations());
    state.counters["main_cpu_ms_per_frame"] = (orv::bench::thread_cpu_ms() - main_before) / drawn;
    state.counters["driver_thread_cpu_ms_per_frame"] = (orv::bench::driver_thread_cpu_ms() - driver_before) / drawn;
    state.counters["process_cpu_ms_per_frame"] = (orv::bench::process_cpu_ms() - process_before) / drawn;
    state.counters["load_1m"] = orv::bench::load_average_1m();
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
    state.counters["eye_width"] = xr->swapchain_size().x;
    state.counters["eye_height"] = xr->swapchain_size().y;
    state.counters["layers"] = last.layer_count;
    xr->set_frame_renderer(frames);
    xr->uninitialize();
  }
  dlclose(lib);
}
BENCHMARK(BM_HeadsetFrame)->Arg(0)->Arg(1)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
