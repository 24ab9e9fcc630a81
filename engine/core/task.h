#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"

namespace orv {

class SceneTree;

namespace detail {

// One spawned coroutine chain: the top frame and whatever it awaits. The
// tree owns it; awaiters keep only a shared pointer to this record and ask
// it before resuming, so a chain whose owner died is never resumed.
struct TaskRoot {
  SceneTree* tree = nullptr;
  bool has_owner = false;
  std::shared_ptr<Life> owner;
  std::coroutine_handle<> frame;  // the top frame, destroyed by the tree
  bool done = false;
  bool cancelled = false;

  bool owner_alive() const { return !has_owner || (owner && owner->alive); }
  bool runnable() const { return !done && !cancelled && owner_alive(); }
};

// Resumes `h` if its chain may still run. Every awaiter resumes through here.
void resume(const std::shared_ptr<TaskRoot>& root, std::coroutine_handle<> h);
// Resumes `h`, then each frame that control is handed to (a task starting
// the task it awaits, a finished task its awaiter), one after another from
// this loop, until the chain waits or ends. Every resumption from outside a
// chain goes through here, so a chain of any length or depth runs in
// constant stack, whether or not the compiler turns the hand-over into a
// tail call (it does not at -O0 or under the address sanitizer).
void run(std::coroutine_handle<> h);
// Hands control from the suspending frame to `next`: inside `run` the loop
// resumes it and the suspending frame gets the no-op handle to return; with
// no loop running `next` itself comes back, for the compiler's transfer.
std::coroutine_handle<> transfer(std::coroutine_handle<> next) noexcept;
// Reports an exception that escaped the top frame of a chain.
void report_unhandled(std::exception_ptr e);

struct PromiseBase;
// Destroys a task's frame and, first, every frame below it in its chain,
// bottom up: the order nested destruction would take (what a frame awaits
// goes before the frame's own locals), without its depth.
void destroy_frame(std::coroutine_handle<> frame, PromiseBase& promise);

struct PromiseBase {
  std::shared_ptr<TaskRoot> root;
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;
  // While this frame awaits a task: that task's frame and promise, and the
  // Task object in this frame that holds it, with how to make it let go.
  // While this frame is awaited: the awaiting frame's promise. Teardown
  // walks these links instead of recursing (destroy_frame).
  struct Awaited {
    std::coroutine_handle<> frame;
    PromiseBase* promise = nullptr;
    void* task = nullptr;
    void (*forget)(void* task) = nullptr;
  } awaited;
  PromiseBase* awaiter = nullptr;

  std::suspend_always initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.awaiter) p.awaiter->awaited = {};
      if (p.continuation) return transfer(p.continuation);
      if (p.root) p.root->done = true;
      if (p.exception) report_unhandled(p.exception);
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};


template <class P>
const std::shared_ptr<TaskRoot>& root_of(std::coroutine_handle<P> h) {
  static_assert(std::is_base_of_v<PromiseBase, P>, "orv awaiters work inside orv::Task coroutines only");
  return h.promise().root;
}

// `parent` starts awaiting the task `task` whose frame is `child`: the
// child joins the parent's chain and control passes to it.
template <class P, class Child, class TaskT>
std::coroutine_handle<> start_awaited(std::coroutine_handle<P> parent, std::coroutine_handle<Child> child, TaskT* task) {
  PromiseBase& up = parent.promise();
  PromiseBase& down = child.promise();
  down.root = root_of(parent);
  down.continuation = parent;
  down.awaiter = &up;
  up.awaited = {child, &down, task, [](void* t) { (void)static_cast<TaskT*>(t)->release(); }};
  return transfer(child);
}

}  // namespace detail

// A lazy coroutine returning T. Runs when awaited by another Task (and then
// returns its value) or when spawned on a tree with an owner.
template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase {
    std::optional<T> value;
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    template <class U>
    void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
  };

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) detail::destroy_frame(h_, h_.promise());
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) detail::destroy_frame(h_, h_.promise());
  }

  bool await_ready() const noexcept { return !h_ || h_.done(); }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    return detail::start_awaited(parent, h_, this);
  }
  T await_resume() {
    if (h_.promise().exception) std::rethrow_exception(h_.promise().exception);
    return std::move(*h_.promise().value);
  }

  std::coroutine_handle<promise_type> release() { return std::exchange(h_, {}); }

 private:
  std::coroutine_handle<promise_type> h_;
};

template <>
class [[nodiscard]] Task<void> {
 public:
  struct promise_type : detail::PromiseBase {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    void return_void() {}
  };

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) detail::destroy_frame(h_, h_.promise());
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) detail::destroy_frame(h_, h_.promise());
  }

  bool await_ready() const noexcept { return !h_ || h_.done(); }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    return detail::start_awaited(parent, h_, this);
  }
  void await_resume() {
    if (h_.promise().exception) std::rethrow_exception(h_.promise().exception);
  }

  std::coroutine_handle<promise_type> release() { return std::exchange(h_, {}); }

 private:
  std::coroutine_handle<promise_type> h_;
};

// Handle of a spawned chain.
class SpawnedTask {
 public:
  SpawnedTask() = default;
  explicit SpawnedTask(std::shared_ptr<detail::TaskRoot> r) : root_(std::move(r)) {}
  // Finished (returned, or stopped by an exception).
  bool done() const { return root_ && root_->done; }
  // Will never run again: finished, cancelled, or its owner was freed.
  bool ended() const { return !root_ || !root_->runnable(); }
  // Stops the chain: it is not resumed again and its frames are destroyed
  // at the end of the frame.
  void cancel() {
    if (root_) root_->cancelled = true;
  }

 private:
  std::shared_ptr<detail::TaskRoot> root_;
};

// Lambdas with captures must not be coroutines themselves (the closure dies
// before the coroutine resumes). Wrap them: `task_from([&]() -> Task<> {...})`
// keeps the closure inside the coroutine frame.
template <class F>
auto task_from(F f) -> decltype(f()) {
  co_return co_await f();
}

// ---- Awaiters ------------------------------------------------------------

namespace detail {
struct Waiter {
  std::shared_ptr<TaskRoot> root;
  std::coroutine_handle<> handle;
};
void wait_next_frame(SceneTree& tree, Waiter w);
void wait_next_physics_frame(SceneTree& tree, Waiter w);
// Returns a token; clearing *token before the time comes makes the wait a no-op.
void wait_until_us(SceneTree& tree, std::int64_t deadline_us, Waiter w, std::shared_ptr<bool> token = nullptr);
std::int64_t tree_now_us(SceneTree& tree);
}  // namespace detail

// Resumes at the next process pass.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& r = detail::root_of(h);
    detail::wait_next_frame(*r->tree, {r, h});
  }
  void await_resume() const noexcept {}
};
inline NextFrame next_frame() { return {}; }

// Resumes at the start of the next physics pass.
struct NextPhysicsFrame {
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& r = detail::root_of(h);
    detail::wait_next_physics_frame(*r->tree, {r, h});
  }
  void await_resume() const noexcept {}
};
inline NextPhysicsFrame next_physics_frame() { return {}; }

// Resumes once the monotonic clock reaches the absolute deadline (ms).
struct WaitUntil {
  std::int64_t deadline_us;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& r = detail::root_of(h);
    detail::wait_until_us(*r->tree, deadline_us, {r, h});
  }
  void await_resume() const noexcept {}
};
inline WaitUntil wait_until(std::int64_t deadline_ms) { return {deadline_ms * 1000}; }

// Resumes `ms` milliseconds from now.
struct WaitMs {
  double ms;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& r = detail::root_of(h);
    auto deadline = detail::tree_now_us(*r->tree) + duration_us(ms);
    detail::wait_until_us(*r->tree, deadline, {r, h});
  }
  void await_resume() const noexcept {}
};
inline WaitMs wait_ms(double ms) { return {ms}; }

// Resumes after `n` process passes (n = 0 does not suspend).
Task<> frames(int n);

namespace detail {
template <class... Args>
struct SignalResult {
  using type = std::tuple<std::decay_t<Args>...>;
  static type make(const Args&... a) { return type(a...); }
};
template <>
struct SignalResult<> {
  using type = std::monostate;
  static type make() { return {}; }
};
template <class A>
struct SignalResult<A> {
  using type = std::decay_t<A>;
  static type make(const A& a) { return a; }
};
}  // namespace detail

// `co_await signal` (through `wait_for(signal)`): resumes synchronously inside
// the emission, with its arguments (none: void; one: that value; more: a tuple).
template <class... Args>
struct SignalAwaiter {
  Signal<Args...>& signal;
  using Result = typename detail::SignalResult<Args...>::type;
  std::shared_ptr<std::optional<Result>> slot = std::make_shared<std::optional<Result>>();
  Connection connection;

  SignalAwaiter(Signal<Args...>& s) : signal(s) {}
  SignalAwaiter(SignalAwaiter&& o) noexcept : signal(o.signal), slot(std::move(o.slot)), connection(o.connection) {
    o.connection = Connection();
  }
  ~SignalAwaiter() { connection.disconnect(); }

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto root = detail::root_of(h);
    auto s = slot;
    connection = signal.connect_once([root, h, s](const Args&... args) {
      s->emplace(detail::SignalResult<Args...>::make(args...));
      detail::resume(root, h);
    });
  }
  auto await_resume() {
    if constexpr (sizeof...(Args) == 0) return;
    else return std::move(**slot);
  }
};

template <class... Args>
SignalAwaiter<Args...> wait_for(Signal<Args...>& s) { return SignalAwaiter<Args...>(s); }

template <class... Args>
SignalAwaiter<Args...> operator co_await(Signal<Args...>& s) { return SignalAwaiter<Args...>(s); }

// Waits for the signal or the deadline (absolute ms), whichever comes first.
// Returns the signal's arguments (true for a signal without arguments), or
// nothing when the deadline came first.
template <class... Args>
struct SignalUntilAwaiter {
  using Result = std::conditional_t<sizeof...(Args) == 0, bool, typename detail::SignalResult<Args...>::type>;
  Signal<Args...>& signal;
  std::int64_t deadline_us;
  std::shared_ptr<std::optional<Result>> slot = std::make_shared<std::optional<Result>>();
  std::shared_ptr<bool> pending = std::make_shared<bool>(true);
  Connection connection;

  SignalUntilAwaiter(Signal<Args...>& s, std::int64_t d) : signal(s), deadline_us(d) {}
  SignalUntilAwaiter(SignalUntilAwaiter&& o) noexcept
      : signal(o.signal), deadline_us(o.deadline_us), slot(std::move(o.slot)), pending(std::move(o.pending)),
        connection(o.connection) {
    o.connection = Connection();
  }
  ~SignalUntilAwaiter() {
    connection.disconnect();
    if (pending) *pending = false;
  }

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto root = detail::root_of(h);
    auto s = slot;
    auto p = pending;
    connection = signal.connect_once([root, h, s, p](const Args&... args) {
      if (!*p) return;
      *p = false;
      if constexpr (sizeof...(Args) == 0) s->emplace(true);
      else s->emplace(detail::SignalResult<Args...>::make(args...));
      detail::resume(root, h);
    });
    // The timed wait shares `pending`: whichever side comes first clears it.
    detail::wait_until_us(*root->tree, deadline_us, {root, h}, p);
  }
  std::optional<Result> await_resume() {
    connection.disconnect();
    *pending = false;
    return std::move(*slot);
  }
};

template <class... Args>
SignalUntilAwaiter<Args...> wait_for_until(Signal<Args...>& s, std::int64_t deadline_ms) {
  return SignalUntilAwaiter<Args...>(s, deadline_ms * 1000);
}

// A value that arrives later, once: jobs, HTTP requests and other services
// complete one of these on the main thread, and coroutines await it.
template <class T>
class Pending {
 public:
  Pending() : state_(std::make_shared<State>()) {}

  bool ready() const { return state_->value.has_value(); }
  const T& value() const { return *state_->value; }
  // Completes the value (only the first call counts) and resumes every
  // coroutine awaiting it, in the order they began to wait.
  void set(T v) {
    if (state_->value) return;
    state_->value.emplace(std::move(v));
    auto waiters = std::move(state_->waiters);
    for (auto& w : waiters) detail::resume(w.root, w.handle);
  }

  bool await_ready() const noexcept { return ready(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    state_->waiters.push_back({detail::root_of(h), h});
  }
  T await_resume() { return *state_->value; }

 private:
  struct State {
    std::optional<T> value;
    std::vector<detail::Waiter> waiters;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orv
