#pragma once
// What a benchmark measures its CPU with, and the load it ran under: this
// thread's, Mesa's driver threads' and the whole process's CPU time, the
// machine's 1-minute load average, and a process that keeps every core busy.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/driver_threads.h"

namespace orv::bench {

inline double clock_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The calling thread's CPU time so far, in ms (the main thread's, called there).
inline double thread_cpu_ms() { return clock_ms(CLOCK_THREAD_CPUTIME_ID); }

// All of this process's threads' CPU time so far, in ms: the rasteriser's
// worker threads and the driver's thread with the main one.
inline double process_cpu_ms() { return clock_ms(CLOCK_PROCESS_CPUTIME_ID); }

// CPU ms so far of the threads the GL driver carries the calls out on,
// from each thread's schedstat.
inline double driver_thread_cpu_ms(const std::string& pid = "self") {
  double ms = 0.0;
  for (const auto& task : orv::test::driver_threads(pid)) {
    std::ifstream schedstat(task / "schedstat");
    double ns = 0.0;
    if (schedstat >> ns) ms += ns / 1e6;
  }
  return ms;
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
inline double load_average_1m() {
  std::ifstream in("/proc/loadavg");
  double one = -1.0;
  in >> one;
  return one;
}

// Another process spinning one thread on every core, ended with the value.
struct CoreLoad {
  pid_t pid = -1;
  CoreLoad() {
    pid = fork();
    if (pid != 0) return;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < cores; ++i)
      spinners.emplace_back([] {
        volatile unsigned long long n = 0;
        for (;;) n = n + 1;
      });
    for (auto& t : spinners) t.join();
    _exit(0);
  }
  CoreLoad(const CoreLoad&) = delete;
  CoreLoad& operator=(const CoreLoad&) = delete;
  ~CoreLoad() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

}  // namespace orv::bench
