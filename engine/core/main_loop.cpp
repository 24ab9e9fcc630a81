#include "engine/core/main_loop.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "engine/core/io_wait.h"
#include "engine/core/time_slice.h"

namespace orv {

namespace {
std::atomic<bool> g_stop{false};
extern "C" void on_stop_signal(int) { g_stop.store(true); }
}  // namespace

void install_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool stop_signal_received() { return g_stop.load(); }

int run_main_loop(SceneTree& tree, const MainLoopOptions& options) {
  install_stop_signals();
  using clock = std::chrono::steady_clock;
  const bool capped = options.target_fps > 0.0;
  const auto frame = capped ? std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / options.target_fps))
                            : clock::duration::zero();
  auto next = clock::now();
  // The loop sleeps most of each frame and must answer what wakes it (a
  // hub's op, the next frame) at once, even when other work keeps every core
  // busy. Threads it starts keep the usual slice.
  (void)ask_short_time_slice(std::chrono::microseconds(100));
  // A window asks once per press of its close button; the request goes to
  // the tree, which quits unless its owner turned the automatic quit off.
  bool asking = false;
  while (!tree.quit_requested() && !stop_signal_received()) {
    tree.iterate();
    const bool open = !options.after_frame || options.after_frame();
    if (!open && !asking) tree.notify_close_request();
    asking = !open;
    if (tree.quit_requested()) break;
    if (!capped) {
      // Outside work that has already arrived is still handled each frame.
      if (IoWait* io = tree.service<IoWait>()) (void)io->wait_until(clock::now());
      continue;
    }
    next += frame;
    auto now = clock::now();
    // Until the next frame is due the loop waits on the sources of outside
    // work, so what arrives in between is handled at once.
    if (next > now) {
      if (IoWait* io = tree.service<IoWait>()) (void)io->wait_until(next);
      else std::this_thread::sleep_until(next);
    }
    else next = now;  // fell behind: do not try to catch up with a burst
  }
  if (stop_signal_received()) return 0;
  return tree.exit_code();
}

}  // namespace orv
