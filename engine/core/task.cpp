#include "engine/core/task.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"

namespace orv {

namespace detail {

namespace {
// Where a hand-over inside the innermost running `run` is written. Loops
// nest when a resumed frame resumes another chain (a signal it emits, a
// value it completes); each keeps its own slot.
thread_local std::coroutine_handle<>* t_next = nullptr;
}  // namespace

void resume(const std::shared_ptr<TaskRoot>& root, std::coroutine_handle<> h) {
  if (!root || !root->runnable() || !h || h.done()) return;
  run(h);
}

void run(std::coroutine_handle<> h) {
  std::coroutine_handle<> next = h;
  struct Slot {
    std::coroutine_handle<>* outer;
    ~Slot() { t_next = outer; }
  } slot{std::exchange(t_next, &next)};
  while (next) std::exchange(next, {}).resume();
}

std::coroutine_handle<> transfer(std::coroutine_handle<> next) noexcept {
  if (!t_next) return next;
  *t_next = next;
  return std::noop_coroutine();
}

void destroy_frame(std::coroutine_handle<> frame, PromiseBase& promise) {
  std::vector<PromiseBase*> chain{&promise};
  while (chain.back()->awaited.promise) chain.push_back(chain.back()->awaited.promise);
  // The deepest first; each frame's Task of the one below has let go of it
  // by the time the frame goes, so no destructor recurses down the chain.
  for (std::size_t i = chain.size() - 1; i > 0; --i) {
    const PromiseBase::Awaited below = std::exchange(chain[i - 1]->awaited, {});
    below.forget(below.task);
    below.frame.destroy();
  }
  frame.destroy();
}

void report_unhandled(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::error("coroutine ended by an exception: %s", log::escape(ex.what()).c_str());
  } catch (...) {
    log::error("coroutine ended by an exception");
  }
}

void wait_next_frame(SceneTree& tree, Waiter w) { tree.add_frame_waiter(std::move(w)); }

void wait_next_physics_frame(SceneTree& tree, Waiter w) { tree.add_physics_waiter(std::move(w)); }

void wait_until_us(SceneTree& tree, std::int64_t deadline_us, Waiter w, std::shared_ptr<bool> token) {
  tree.add_timed_waiter(deadline_us, std::move(w), std::move(token));
}

std::int64_t tree_now_us(SceneTree& tree) { return tree.now_us(); }

}  // namespace detail

Task<> frames(int n) {
  for (int i = 0; i < n; ++i) co_await next_frame();
}

}  // namespace orv
