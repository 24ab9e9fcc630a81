// BM_TwentyPages: twenty web windows' pages (ORVANE_WEB_PAGES) open at once in one headless browser, each
// 1024 x 680 on an animated local page, for ORVANE_WEB_SECONDS (default 5):
// the browser's memory (all its processes), the frames each page delivers a
// second, and the main thread's time to take a frame into its image. One
// run; the figures are the counters, and whether they keep the budget.
//
// The budget, from runs on the 15-core development machine (software GL,
// other builds running): twenty pages 1,273 MB proportional memory (one page
// 442 MB: most of it is the browser's own), 4.6 frames a second each, 4.2 ms
// of the main thread per frame taken, 391 ms of it a second. Since frames
// are decoded on the browser's workers, the main thread takes a frame in
// 0.4 to 1.3 ms, 20 to 39 ms of it a second; over runs of 8 to 12 s a page
// delivers 2.4 to 4.6 frames a second (the browser's own pace; the figure
// counts the pages' loading too). Twenty windows must stay within 1,600 MB, take
// at most 6 ms per frame and at most half of the main thread's second.
//
// BM_TwentyWindows: the same pages in twenty web windows of the shell (the
// hub's puts into the shell connected to the test hub, pages served over
// HTTPS by a local authority the browser trusts), drawn in the main view on
// the EGL backend as the program draws, the tree stepped on real time at the
// program's 60 frames a second for ORVANE_WEB_SECONDS: the shell's and the
// browser's proportional memory, the main thread's CPU per drawn frame (the
// browser's pipe, taking page frames into the windows' textures, their
// upload and the drawing; the rasteriser's own threads are not in it), and
// the page frames each window takes a second.
//
// Its budget, from runs on the same machine (llvmpipe at 1280 x 720, load
// average 5 to 19 from other builds): 1,957 to 1,975 MB proportional memory
// in all (the shell 409 to 412 MB, the browser 1,546 to 1,566 MB); 11.1 to
// 12.6 ms of the main thread per drawn frame at 14.8 to 16 drawn frames a
// second, and 4.9 to 6.4 page frames a window a second (the browser sends a
// page's next frame once the shell took the last, so the drawn frame rate
// caps it); the twenty opened in 21 to 27 s. Before page frames were
// decoded on workers, went up as four channels and were handed to their
// textures without a copy, and before textures sampled only at their base
// level stopped having their mipmaps made at each upload, the same runs
// took 62 to 107 ms of the main thread per drawn frame at 2.6 to 7 frames a
// second. Twenty windows must stay within 2,400 MB, take at most 25 ms of
// the main thread per drawn frame, and every window must take at least two
// page frames a second on average.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/drawn_room.h"
#include "engine/core/file_io.h"
#include "engine/core/io_wait.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/web/browser.h"
#include "engine/web/browser_page.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/cef_web_producer.h"
#include "tests/support/link_fixture.h"
#include "tests/support/test_hub.h"
#include "tests/support/trusted_site.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMemoryBudgetMb = 1600.0;
constexpr double kTakeBudgetMsPerFrame = 6.0;
constexpr double kTakeBudgetMsPerSecond = 500.0;
constexpr double kWindowsMemoryBudgetMb = 2400.0;
constexpr double kWindowsFrameBudgetMs = 25.0;
constexpr double kWindowsPageFramesAtLeast = 2.0;

// Memory of every process in the group, MB.
double group_rss_mb(int group) {
  double kb = 0.0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0.0;
  while (dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the command's closing parenthesis: state ppid pgrp.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp != group) continue;
    // Proportional: the pages the browser's processes share (its libraries,
    // the memory they hand frames through) count once over the group, not
    // once in each process.
    std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
    for (std::string field; std::getline(rollup, field);)
      if (field.rfind("Pss:", 0) == 0) {
        kb += std::atof(field.c_str() + 4);
        break;
      }
  }
  ::closedir(proc);
  return kb / 1024.0;
}

// Every page: a blue square moving on every animation frame.
std::optional<orv::test::HubReply> animated_page(const orv::test::HubRequest&) {
  return orv::test::HubReply{
      200,
      {{"Content-Type", "text/html"}},
      "<html><body style='margin:0'><div id='d' style='width:200px;height:200px;background:#36c'></div>"
      "<script>let t=0;(function f(){t++;d.style.transform='translateX('+(t%600)+'px)';"
      "requestAnimationFrame(f)})()</script></body></html>"};
}

double run_seconds() {
  const char* s = std::getenv("ORVANE_WEB_SECONDS");
  return s && *s ? std::atof(s) : 5.0;
}

int page_count() {
  const char* n = std::getenv("ORVANE_WEB_PAGES");
  return n && *n ? std::max(1, std::atoi(n)) : 20;
}

void BM_TwentyPages(benchmark::State& state) {
  const double seconds = run_seconds();
  const int kPages = page_count();
  orv::test::TestHub site;
  if (!site.start()) return state.SkipWithError("no local server");
  site.set_http_handler(animated_page);
  const std::string profile = orv::fs::make_temp_dir("orvane-web-bench");
  orv::BrowserSettings settings;
  settings.profile_dir = orv::fs::join(profile, "cef-data");
  settings.switches = {"password-store=basic", "disable-gpu", "disable-gpu-compositing"};
  std::string error;
  std::shared_ptr<orv::Browser> browser = orv::Browser::launch(settings, error);
  if (!browser) return state.SkipWithError(error.c_str());

  std::vector<std::unique_ptr<orv::BrowserPage>> pages;
  double take_ms = 0.0, rss_mb = 0.0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) {
      orv::BrowserPage::Options o;
      o.size = {1024, 680};
      pages.push_back(std::make_unique<orv::BrowserPage>(browser, o));
      pages.back()->navigate(site.http_base() + "/page" + std::to_string(i));
    }
    const auto until = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (Clock::now() < until && browser->alive()) {
      pollfd p{browser->read_fd(), POLLIN, 0};
      (void)::poll(&p, 1, 5);
      const auto t0 = Clock::now();
      browser->pump();
      for (auto& page : pages) page->pump();
      take_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    rss_mb = group_rss_mb(browser->pid());
    for (auto& page : pages) frames += page->frames();
  }
  state.counters["pages"] = kPages;
  state.counters["browser_pss_MB"] = rss_mb;
  state.counters["frames_per_page_per_s"] = double(frames) / kPages / seconds;
  state.counters["main_thread_ms_per_frame"] = frames ? take_ms / double(frames) : -1.0;
  state.counters["main_thread_ms_per_s"] = take_ms / seconds;
  const bool in_budget = rss_mb <= kMemoryBudgetMb && frames > 0 &&
                         take_ms / double(frames) <= kTakeBudgetMsPerFrame && take_ms / seconds <= kTakeBudgetMsPerSecond;
  state.counters["within_budget"] = in_budget ? 1 : 0;
  pages.clear();
  browser.reset();
  site.stop();
  (void)orv::fs::remove_all(profile);
}
BENCHMARK(BM_TwentyPages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// This process's proportional memory, MB.
double own_pss_mb() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  for (std::string field; std::getline(rollup, field);)
    if (field.rfind("Pss:", 0) == 0) return std::atof(field.c_str() + 4) / 1024.0;
  return 0.0;
}

// The calling thread's CPU time so far, in ms.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The window's page in the offscreen browser, or null.
orv::BrowserPage* page_of(orv::shell::ARPanel* w) {
  auto* cef = w ? dynamic_cast<orv::shell::CefWebProducer*>(w->producer()) : nullptr;
  return cef ? cef->page() : nullptr;
}

// Painted: no card over the content, and the page's own frames in the texture.
bool shows_its_page(orv::shell::ARPanel* w) {
  orv::BrowserPage* page = page_of(w);
  if (!page || w->status_card() || !w->page_state().empty() || page->document_frames() == 0) return false;
  const auto texture = w->producer()->display_texture();
  return texture && orv::Vec2i(texture->width(), texture->height()) == w->web_viewport_size();
}

// A window of 1024 x 680 page pixels (0.64 x 0.425 m of content inside the
// chrome) in a grid of five a row facing the camera.
orv::Record web_window(int i, const std::string& url) {
  const double x = -1.52 + 0.76 * (i % 5), y = 2.35 - 0.55 * (i / 5);
  return orv::Record{{"id", "web" + std::to_string(i)},
                     {"kind", "panel"},
                     {"content", {{"type", "web"}, {"url", url}}},
                     {"size", {0.72, 0.505}},
                     {"pose", {{"p", {x, y, -1.2}}}}};
}

void BM_TwentyWindows(benchmark::State& state) {
  const double seconds = run_seconds();
  const int kWindows = page_count();
  orv::test::TrustedSite site;
  if (!site.start(animated_page)) return state.SkipWithError(site.error().c_str());
  struct Stop {
    orv::test::TrustedSite& site;
    ~Stop() { site.stop(); }
  } stop_site{site};
  orv::test::LinkFixture f(false);
  f.tree().os().set_user_args({"--cef-web"});
  // The grid filling most of the view.
  if (!orv::bench::drawn_room(f, orv::Vec2i(1280, 720), orv::Vec3(0.0f, 1.5f, 0.5f), orv::Vec3(0.0f, 1.5f, -1.2f)))
    return state.SkipWithError("EGL did not start");
  f.welcome_on_hello();
  if (!f.wait_connected()) return state.SkipWithError("the shell did not connect");
  f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
  if (!f.spin_until([&] { return f.link().scene_ready(); })) return state.SkipWithError("the scene never became ready");
  auto* scene = f.tree().singleton<orv::shell::Scene>();
  orv::Viewport* main = orv::RenderServer::of(f.tree()).main_viewport();

  double shell_mb = 0.0, browser_mb = 0.0, cpu_ms = 0.0, wall_s = 0.0, open_s = 0.0;
  std::uint64_t drawn = 0, page_frames = 0;
  for (auto _ : state) {
    orv::Record puts = orv::Record::array();
    for (int i = 0; i < kWindows; ++i)
      puts.push_back(orv::Record{{"op", "put"}, {"thing", web_window(i, site.url("/page" + std::to_string(i)))}});
    const auto put_at = Clock::now();
    const std::int64_t seq = f.send_ops(std::move(puts));
    if (!f.spin_until([&] { return !f.ack_of(seq).is_null(); }, std::chrono::seconds(120)))
      return state.SkipWithError("the puts were never answered");
    std::vector<orv::shell::ARPanel*> windows;
    for (int i = 0; i < kWindows; ++i)
      windows.push_back(dynamic_cast<orv::shell::ARPanel*>(scene->node_for("web" + std::to_string(i))));
    const bool all_shown = f.spin_until(
        [&] { return std::all_of(windows.begin(), windows.end(), [](auto* w) { return shows_its_page(w); }); },
        std::chrono::seconds(120));
    if (!all_shown) return state.SkipWithError("not every window showed its page");
    open_s = std::chrono::duration<double>(Clock::now() - put_at).count();

    // As the program's loop: a frame, then a wait on the browser's pipe and
    // the link until the next one is due.
    std::uint64_t frames_before = 0;
    for (auto* w : windows) frames_before += page_of(w)->frames();
    const std::uint64_t drawn_before = main->frames_drawn();
    const auto frame = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60.0));
    const auto start = Clock::now();
    const auto until = start + std::chrono::milliseconds(long(seconds * 1000));
    const double cpu_before = thread_cpu_ms();
    auto last = start, next = start;
    while (Clock::now() < until) {
      const auto now = Clock::now();
      f.tree().step(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      next += frame;
      if (next > Clock::now()) (void)orv::IoWait::of(f.tree()).wait_until(next);
      else next = Clock::now();
    }
    cpu_ms = thread_cpu_ms() - cpu_before;
    wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    drawn = main->frames_drawn() - drawn_before;
    for (auto* w : windows) page_frames += page_of(w)->frames();
    page_frames -= frames_before;
    shell_mb = own_pss_mb();
    browser_mb = group_rss_mb(page_of(windows[0])->browser()->pid());
  }
  const double per_frame = drawn ? cpu_ms / double(drawn) : -1.0;
  const double page_rate = double(page_frames) / kWindows / wall_s;
  state.counters["windows"] = kWindows;
  state.counters["shell_pss_MB"] = shell_mb;
  state.counters["browser_pss_MB"] = browser_mb;
  state.counters["total_pss_MB"] = shell_mb + browser_mb;
  state.counters["open_s"] = open_s;
  state.counters["frames_drawn_per_s"] = double(drawn) / wall_s;
  state.counters["main_thread_ms_per_frame"] = per_frame;
  state.counters["page_frames_per_window_per_s"] = page_rate;
  const bool in_budget = drawn > 0 && shell_mb + browser_mb <= kWindowsMemoryBudgetMb &&
                         per_frame <= kWindowsFrameBudgetMs && page_rate >= kWindowsPageFramesAtLeast;
  state.counters["within_budget"] = in_budget ? 1 : 0;
}
BENCHMARK(BM_TwentyWindows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
