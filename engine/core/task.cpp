#include "engine/core/task.h"

#include <exception>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"

namespace orv {

namespace detail {

void resume(const std::shared_ptr<TaskRoot>& root, std::coroutine_handle<> h) {
  if (!root || !root->runnable() || !h || h.done()) return;
  h.resume();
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
