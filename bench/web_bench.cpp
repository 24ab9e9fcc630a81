// Twenty web windows' pages (ORVANE_WEB_PAGES) open at once in one headless browser, each
// 1024 x 680 on an animated local page, for ORVANE_WEB_SECONDS (default 5):
// the browser's memory (all its processes), the frames each page delivers a
// second, and the main thread's time to take a frame into its image. One
// run; the figures are the counters, and whether they keep the budget.
//
// The budget, from runs on the 15-core development machine (software GL,
// other builds running): twenty pages 1,273 MB proportional memory (one page
// 442 MB: most of it is the browser's own), 4.6 frames a second each, 4.2 ms
// of the main thread per frame taken, 391 ms of it a second. Twenty windows
// must stay within 1,600 MB, take at most 6 ms per frame and at most half of
// the main thread's second.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/web/browser.h"
#include "engine/web/browser_page.h"
#include "tests/support/test_hub.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMemoryBudgetMb = 1600.0;
constexpr double kTakeBudgetMsPerFrame = 6.0;
constexpr double kTakeBudgetMsPerSecond = 500.0;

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

void BM_TwentyPages(benchmark::State& state) {
  const char* s = std::getenv("ORVANE_WEB_SECONDS");
  const double seconds = s && *s ? std::atof(s) : 5.0;
  const char* n = std::getenv("ORVANE_WEB_PAGES");
  const int kPages = n && *n ? std::max(1, std::atoi(n)) : 20;
  orv::test::TestHub site;
  if (!site.start()) return state.SkipWithError("no local server");
  site.set_http_handler([](const orv::test::HubRequest&) -> std::optional<orv::test::HubReply> {
    return orv::test::HubReply{
        200,
        {{"Content-Type", "text/html"}},
        "<html><body style='margin:0'><div id='d' style='width:200px;height:200px;background:#36c'></div>"
        "<script>let t=0;(function f(){t++;d.style.transform='translateX('+(t%600)+'px)';"
        "requestAnimationFrame(f)})()</script></body></html>"};
  });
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

}  // namespace
