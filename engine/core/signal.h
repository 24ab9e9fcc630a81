#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/object.h"

namespace orv {

namespace detail {
struct SlotState {
  bool active = true;
  bool once = false;
  bool has_owner = false;
  std::shared_ptr<Life> owner;
  bool live() const { return active && (!has_owner || (owner && owner->alive)); }
};
}  // namespace detail

// Handle of one connection. Copyable; dropping it does not disconnect.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::weak_ptr<detail::SlotState> s) : slot_(std::move(s)) {}
  void disconnect() {
    if (auto s = slot_.lock()) s->active = false;
  }
  bool connected() const {
    auto s = slot_.lock();
    return s && s->live();
  }

 private:
  std::weak_ptr<detail::SlotState> slot_;
};

// Observer list. Emission is synchronous, in connection order. It works on a
// snapshot, so handlers may connect (new slots wait for the next emission),
// disconnect (a disconnected slot is skipped at once), emit again
// (re-entrant) or even free the object that owns the signal.
template <class... Args>
class Signal {
 public:
  using Fn = std::function<void(Args...)>;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() { *alive_ = false; }

  // The connection is dropped automatically once `owner` is freed.
  Connection connect(const Object* owner, Fn fn) { return add(owner, std::move(fn), false); }
  // Lives as long as the signal.
  Connection connect(Fn fn) { return add(nullptr, std::move(fn), false); }
  // Runs at most once, then disconnects itself (before the handler runs).
  Connection connect_once(const Object* owner, Fn fn) { return add(owner, std::move(fn), true); }
  Connection connect_once(Fn fn) { return add(nullptr, std::move(fn), true); }

  void disconnect(Connection& c) { c.disconnect(); }
  bool is_connected(const Connection& c) const { return c.connected(); }

  void disconnect_all() {
    for (auto& s : slots_) s->state->active = false;
    prune();
  }

  std::size_t connection_count() const {
    std::size_t n = 0;
    for (auto& s : slots_) n += s->state->live() ? 1 : 0;
    return n;
  }

  void emit(const Args&... args) {
    if (slots_.empty()) return;
    auto alive = alive_;
    auto snapshot = slots_;
    ++emitting_;
    for (auto& slot : snapshot) {
      if (!*alive) return;  // the signal's owner was freed by a handler
      if (!slot->state->live()) continue;
      if (slot->state->once) slot->state->active = false;
      // Keep the function alive even if the slot list is pruned meanwhile.
      auto keep = slot;
      keep->fn(args...);
    }
    if (!*alive) return;
    --emitting_;
    if (emitting_ == 0) prune();
  }

  void operator()(const Args&... args) { emit(args...); }

 private:
  struct Slot {
    Fn fn;
    std::shared_ptr<detail::SlotState> state;
  };

  Connection add(const Object* owner, Fn fn, bool once) {
    auto slot = std::make_shared<Slot>();
    slot->fn = std::move(fn);
    slot->state = std::make_shared<detail::SlotState>();
    slot->state->once = once;
    if (owner) {
      slot->state->has_owner = true;
      slot->state->owner = owner->life();
    }
    if (emitting_ == 0) prune();
    slots_.push_back(slot);
    return Connection(slot->state);
  }

  void prune() {
    std::erase_if(slots_, [](const std::shared_ptr<Slot>& s) { return !s->state->live(); });
  }

  std::vector<std::shared_ptr<Slot>> slots_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int emitting_ = 0;
};

}  // namespace orv
