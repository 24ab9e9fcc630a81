#include "engine/core/io_wait.h"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace orv {

namespace {
// How often one source may be handled in one wait before it waits for the
// next: enough for a burst of frames, few enough that a source that stays
// readable (its reader paused by a backlog bound) cannot spin the loop.
constexpr int kMaxHandledPerWait = 64;
}  // namespace

IoWait& IoWait::of(SceneTree& tree) {
  if (auto* s = tree.service<IoWait>()) return *s;
  return *tree.add_service<IoWait>(std::unique_ptr<IoWait>(new IoWait()));
}

void IoWait::watch(const Object* owner, std::function<IoInterest()> interest, std::function<void()> ready) {
  watches_.push_back(Watch{owner ? owner->life() : nullptr, std::move(interest), std::move(ready)});
}

int IoWait::wait_until(std::chrono::steady_clock::time_point deadline) {
  using clock = std::chrono::steady_clock;
  std::erase_if(watches_, [](const Watch& w) { return w.owner && !w.owner->alive; });
  for (Watch& w : watches_) w.handled = 0;
  int handled = 0;
  std::vector<pollfd> fds;
  std::vector<std::size_t> which;
  // One pass at least: a deadline already past still handles what is ready.
  bool first_pass = true;
  for (;;) {
    const auto now = clock::now();
    if (now >= deadline && !first_pass) return handled;
    first_pass = false;
    fds.clear();
    which.clear();
    for (std::size_t i = 0; i < watches_.size(); ++i) {
      Watch& w = watches_[i];
      if ((w.owner && !w.owner->alive) || w.handled >= kMaxHandledPerWait) continue;
      const IoInterest want = w.interest();
      if (want.fd < 0) continue;
      fds.push_back({want.fd, short(POLLIN | (want.write ? POLLOUT : 0)), 0});
      which.push_back(i);
    }
    if (fds.empty()) {
      std::this_thread::sleep_until(deadline);
      return handled;
    }
    // Round up, so a wait never ends a little early and spins to the deadline.
    const long long left = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    if (poll(fds.data(), nfds_t(fds.size()), int(std::min<long long>(left, 1000))) <= 0) continue;
    // A handler may add watches: call by index, on the watches polled.
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      Watch& w = watches_[which[k]];
      if (w.owner && !w.owner->alive) continue;
      ++w.handled;
      ++handled;
      auto ready_fn = w.ready;  // the handler may add watches and move this one
      ready_fn();
    }
  }
}

}  // namespace orv
