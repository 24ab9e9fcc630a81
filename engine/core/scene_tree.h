#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/node.h"
#include "engine/core/os.h"
#include "engine/core/paths.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/core/timer.h"
#include "engine/core/tween.h"

namespace orv {

// A service that lives beside the node tree for the tree's whole life: the
// physics world, the render server, the XR server, the input state. Services
// are destroyed after every node, so nodes may reach them while they are freed.
class TreeService : public Object {
 public:
  ~TreeService() override = default;
};

// The main loop. One `step` (or `iterate`) is one frame:
//   1. physics passes at a fixed rate (60 Hz default) that does not depend on
//      the frame's length: as many as the elapsed time holds, at most 8;
//      each runs the physics waiters and timers, `physics_frame`, the nodes'
//      physics callbacks by priority, then `physics_stepped` (the physics
//      world simulates there);
//   2. the process pass: `process_frame`, due timers and timed waits, the
//      next-frame waiters, tweens, then the nodes' process callbacks by priority;
//   3. deferred calls, in the order they were made;
//   4. queued frees;
//   5. `frame_ended` (the renderer draws there).
// Several trees may live in one process; they share nothing.
class SceneTree {
 public:
  explicit SceneTree(std::unique_ptr<Clock> clock = nullptr, Paths paths = Paths::from_environment(), Os os = Os::from_build());
  ~SceneTree();
  SceneTree(const SceneTree&) = delete;
  SceneTree& operator=(const SceneTree&) = delete;

  Node* root() const { return root_.get(); }
  Clock& clock() const { return *clock_; }
  // The manual clock when the tree was made with one, else null.
  ManualClock* manual_clock() const;
  std::int64_t now_ms() const { return clock_->monotonic_ms(); }
  std::int64_t now_us() const { return clock_->monotonic_us(); }

  Paths& paths() { return paths_; }
  const Paths& paths() const { return paths_; }
  Os& os() { return os_; }
  const Os& os() const { return os_; }

  // ---- The loop ------------------------------------------------------------
  // Manual clock: moves the clock on by `ms`, then runs one frame of that
  // length. With a real clock the argument is ignored and the measured time
  // since the last frame is used.
  void step(double ms);
  // Runs `count` frames of `ms` each.
  void step_frames(int count, double ms);
  // Steps frames of `ms` until `done()` holds or `max_frames` ran; true when it held.
  bool step_until(const std::function<bool()>& done, double ms = 16.0, int max_frames = 10000);
  // One frame with the time measured since the previous one.
  void iterate();

  int physics_ticks_per_second() const { return physics_hz_; }
  void set_physics_ticks_per_second(int hz);
  double physics_step_seconds() const { return 1.0 / physics_hz_; }
  // Frames begun so far: inside frame N this reads N.
  std::uint64_t process_frames() const { return process_frames_; }
  std::uint64_t physics_frames() const { return physics_frames_; }
  bool in_physics_pass() const { return in_physics_; }
  // The length of the last frame, in seconds, as the passes took it (after
  // the time scale).
  double last_delta() const { return last_delta_; }
  // The same before the time scale: the clock's own frame length.
  double last_real_delta() const { return last_real_delta_; }

  // The global time scale: the process and physics passes (their callbacks,
  // tweens and the physics tick count) take each frame's length this many
  // times over, so 0.5 runs the world at half speed. Timers, timed waits
  // and the clock stay on real time. 1 by default; values that are not
  // finite or below 0 are ignored.
  double time_scale() const { return time_scale_; }
  void set_time_scale(double scale);

  // The pause. While paused, the nodes' process and physics callbacks run
  // only for nodes whose process mode runs then (see ProcessMode), the
  // physics world does not simulate (`physics_stepped` is not emitted,
  // though the physics passes and their waiters go on), timers count by
  // their own mode, and a tween runs only while its owner node may process
  // (a tween without an owner node waits). The frame signals, coroutine
  // waits, deferred calls and frees go on as ever.
  bool is_paused() const { return paused_; }
  void set_paused(bool paused);

  // Runs at the end of this frame, after the process pass, in call order.
  // Skipped when `owner` (if given) was freed meanwhile.
  void call_deferred(const Object* owner, std::function<void()> fn);
  void call_deferred(std::function<void()> fn) { call_deferred(nullptr, std::move(fn)); }
  // Deferred calls taken out of a frame's queue, to be queued again later
  // (a build spread over frames keeps what its parts deferred until its last
  // part, as one call would have run them after the whole build).
  class HeldCalls {
   public:
    bool empty() const { return calls_.empty(); }
    std::size_t size() const { return calls_.size(); }

   private:
    friend class SceneTree;
    struct Call {
      bool has_owner;
      std::shared_ptr<detail::Life> owner;
      std::function<void()> fn;
    };
    std::vector<Call> calls_;
  };
  // Where this frame's queue of deferred calls ends now.
  std::size_t deferred_mark() const { return deferred_.size(); }
  // Moves the calls queued since `mark` to the end of `into`, in call order.
  void hold_deferred(std::size_t mark, HeldCalls& into);
  // Queues held calls at the end of this frame's queue, in their order, and
  // empties `held`.
  void release_deferred(HeldCalls& held);

  // ---- Groups and singletons -------------------------------------------
  // Members in tree order.
  std::vector<Node*> nodes_in_group(std::string_view group) const;
  Node* first_node_in_group(std::string_view group) const;

  // Adds the node under the root and registers it as the tree's T.
  template <class T>
  T* add_singleton(std::unique_ptr<T> node) {
    T* raw = root_->add_child(std::move(node));
    singletons_[std::type_index(typeid(T))] = raw->life();
    singleton_ptrs_[std::type_index(typeid(T))] = raw;
    return raw;
  }
  template <class T>
  void register_singleton(T* node) {
    register_singleton(node, *node);
  }
  // Registers `view`, a narrow interface that `owner` offers of itself, as
  // the tree's T: `singleton<T>()` answers it while `owner` lives.
  template <class T>
  void register_singleton(T* view, const Object& owner) {
    singletons_[std::type_index(typeid(T))] = owner.life();
    singleton_ptrs_[std::type_index(typeid(T))] = view;
  }
  // Withdraws the tree's T when `owner` registered it; a T that another
  // owner registered since stays.
  template <class T>
  void unregister_singleton(const Object& owner) {
    auto it = singletons_.find(std::type_index(typeid(T)));
    if (it == singletons_.end() || it->second != owner.life()) return;
    singletons_.erase(it);
    singleton_ptrs_.erase(std::type_index(typeid(T)));
  }
  // The registered T, or null (also once it was freed).
  template <class T>
  T* singleton() const {
    auto it = singletons_.find(std::type_index(typeid(T)));
    if (it == singletons_.end() || !it->second->alive) return nullptr;
    return static_cast<T*>(singleton_ptrs_.at(std::type_index(typeid(T))));
  }

  // ---- Services ----------------------------------------------------------
  template <class S>
  S* add_service(std::unique_ptr<S> service) {
    S* raw = service.get();
    services_.push_back(std::move(service));
    service_index_[std::type_index(typeid(S))] = raw;
    return raw;
  }
  template <class S>
  S* service() const {
    auto it = service_index_.find(std::type_index(typeid(S)));
    return it == service_index_.end() ? nullptr : static_cast<S*>(it->second);
  }

  // ---- Coroutines, timers, tweens --------------------------------------
  // Starts the coroutine at once; it runs until its first wait. It is
  // destroyed without resuming once `owner` is freed (no owner: it lives as
  // long as the tree).
  SpawnedTask spawn(const Object* owner, Task<> task);
  int running_tasks() const;

  // A one-shot timer `ms` from now. With an owner it never fires after the
  // owner was freed. It ignores the pause and the time scale.
  Ref<Timer> create_timer(double ms, const Object* owner = nullptr, bool in_physics = false);
  // The same with the handler connected.
  Ref<Timer> create_timer(double ms, const Object* owner, std::function<void(Timer*)> on_timeout);
  // A timer that counts as `options` say (pause, time scale, pass).
  Ref<Timer> create_timer(double ms, const Object* owner, const TimerOptions& options);
  Ref<Timer> create_timer(double ms, const Object* owner, const TimerOptions& options,
                          std::function<void(Timer*)> on_timeout);

  Ref<Tween> create_tween(const Object* owner);

  // ---- Quitting ----------------------------------------------------------
  void quit(int status = 0);
  bool quit_requested() const { return quit_requested_; }
  int exit_code() const { return exit_code_; }

  // The platform asks the program to end: the window's close button (the
  // main loop reports it) or the system's back request (the Android glue).
  // Each quits at once while its automatic quit is on (the default);
  // otherwise it only emits its signal, and whoever listens decides.
  void notify_close_request();
  void notify_go_back();
  bool auto_accept_quit() const { return auto_accept_quit_; }
  void set_auto_accept_quit(bool on) { auto_accept_quit_ = on; }
  bool quit_on_go_back() const { return quit_on_go_back_; }
  void set_quit_on_go_back(bool on) { quit_on_go_back_ = on; }
  Signal<> close_requested;
  Signal<> go_back_requested;

  Signal<> process_frame;
  Signal<> physics_frame;
  Signal<double> physics_stepped;
  Signal<> frame_ended;
  Signal<Node*> node_added;
  Signal<Node*> node_removed;
  // A node inside the tree joined or left a group: on add_to_group and
  // remove_from_group, and for each of its groups as it enters or leaves
  // the tree (joining before node_added, leaving after node_removed).
  Signal<Node*, std::string_view> group_joined;
  Signal<Node*, std::string_view> group_left;

  // ---- Called by nodes -----------------------------------------------------
  void queue_delete(Node* node);
  void mark_processing_dirty() { processing_dirty_ = true; }
  void group_add(Node* node, std::string_view group);
  void group_remove(Node* node, std::string_view group);

  // Awaiter plumbing (see task.h).
  void add_frame_waiter(detail::Waiter w) { frame_waiters_.push_back(std::move(w)); }
  void add_physics_waiter(detail::Waiter w) { physics_waiters_.push_back(std::move(w)); }
  void add_timed_waiter(std::int64_t deadline_us, detail::Waiter w, std::shared_ptr<bool> token);

 private:
  struct TimedWaiter {
    std::int64_t deadline_us;
    std::uint64_t order;
    detail::Waiter waiter;
    std::shared_ptr<bool> token;
  };
  struct Deferred {
    bool has_owner;
    std::shared_ptr<detail::Life> owner;
    std::function<void()> fn;
  };
  struct Processor {
    Node* node;
    std::shared_ptr<detail::Life> life;
    ProcessMode mode;  // resolved when the list was built
  };

  void run_frame(double delta);
  void physics_pass(double step);
  void process_pass(double delta);
  void run_timers(bool physics);
  void run_timed_waiters();
  void run_tweens(double delta, bool physics);
  bool tween_may_run(const Tween& tween) const;
  // Brings every timer's count up to now (before the rules it counts by change).
  void count_timers();
  void flush_deferred();
  void flush_frees();
  void sweep_tasks();
  void rebuild_processors();
  void destroy_all_tasks();

  std::unique_ptr<Clock> clock_;
  Paths paths_;
  Os os_;
  std::unique_ptr<Node> root_;

  int physics_hz_ = 60;
  double physics_accumulator_ = 0.0;
  std::uint64_t process_frames_ = 0;
  std::uint64_t physics_frames_ = 0;
  bool in_physics_ = false;
  double last_delta_ = 0.0;
  double last_real_delta_ = 0.0;
  double time_scale_ = 1.0;
  bool paused_ = false;
  std::int64_t last_frame_us_ = 0;

  std::vector<Deferred> deferred_;
  std::vector<Ref<Node>> queued_frees_;

  std::map<std::string, std::vector<Node*>, std::less<>> groups_;

  std::map<std::type_index, std::shared_ptr<detail::Life>> singletons_;
  std::map<std::type_index, void*> singleton_ptrs_;
  std::vector<std::unique_ptr<TreeService>> services_;
  std::map<std::type_index, TreeService*> service_index_;

  std::vector<std::shared_ptr<detail::TaskRoot>> tasks_;
  std::vector<detail::Waiter> frame_waiters_;
  std::vector<detail::Waiter> physics_waiters_;
  std::vector<TimedWaiter> timed_waiters_;
  std::uint64_t timed_order_ = 0;

  std::vector<std::unique_ptr<Timer>> timers_;
  std::vector<std::unique_ptr<Tween>> tweens_;

  bool processing_dirty_ = true;
  std::vector<Processor> process_list_;
  std::vector<Processor> physics_list_;

  bool quit_requested_ = false;
  int exit_code_ = 0;
  bool auto_accept_quit_ = true;
  bool quit_on_go_back_ = true;
};

}  // namespace orv
