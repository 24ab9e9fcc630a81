#pragma once

// A long computation written as one coroutine that pauses (`co_yield 0`)
// where a build may hand the frame back: run it to the end in one call, or
// a piece at a time. Its locals live in the coroutine's frame between the
// pieces, so the pieces compute exactly what the one call does.
#include <coroutine>
#include <exception>
#include <utility>

namespace orv {

class Resumable {
 public:
  struct promise_type {
    Resumable get_return_object() { return Resumable(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    std::suspend_always yield_value(int) noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() { std::terminate(); }
  };

  Resumable() = default;
  Resumable(Resumable&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Resumable& operator=(Resumable&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Resumable(const Resumable&) = delete;
  Resumable& operator=(const Resumable&) = delete;
  ~Resumable() { reset(); }

  // Runs to the next pause; true while there is more to run.
  bool resume() {
    if (done()) return false;
    handle_.resume();
    return !handle_.done();
  }
  void finish() {
    while (resume()) {
    }
  }
  bool done() const { return !handle_ || handle_.done(); }
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

 private:
  explicit Resumable(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

}  // namespace orv
