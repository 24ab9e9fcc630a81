// The real program under a hub that floods it with 100,000 frames a second
// for 10 s (ORVANE_FLOOD_RATE and ORVANE_FLOOD_SECONDS change both): what
// its resident memory does while the flood runs, and how long after the
// flood's end an op is answered. One run; the figures are the counters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "tests/support/hub_flood.h"

namespace {

double env_number(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atof(v) : fallback;
}

void BM_HubFlood(benchmark::State& state) {
  const int rate = int(env_number("ORVANE_FLOOD_RATE", 100000));
  const auto duration = std::chrono::milliseconds(long(env_number("ORVANE_FLOOD_SECONDS", 10) * 1000));
  orv::test::FloodFigures run;
  for (auto _ : state) run = orv::test::flood_program(ORVANE_PROGRAM, rate, duration);
  if (!run.failure.empty()) state.SkipWithError(run.failure.c_str());
  state.counters["rate_per_s"] = rate;
  state.counters["flood_s"] = double(duration.count()) / 1000.0;
  state.counters["frames_sent"] = double(run.frames_sent);
  state.counters["connections"] = run.connections;
  state.counters["policy_closes"] = run.policy_closes;
  state.counters["rss_before_MB"] = double(run.rss_before_kb) / 1024.0;
  state.counters["rss_peak_MB"] = double(run.rss_peak_kb) / 1024.0;
  state.counters["rss_growth_MB"] = (double(run.rss_peak_kb) - double(run.rss_before_kb)) / 1024.0;
  state.counters["answer_ms"] = run.answer_ms.value_or(-1.0);
}
BENCHMARK(BM_HubFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
