/*
 * Runs the node tree one frame at a time. A frame first spends the scaled time on fixed physics
 * ticks, then runs one process pass, and ends with deferred calls, queued frees and the sweep of
 * ended tasks. Both passes serve timers, waiting coroutines, tweens and nodes, each kept in a list
 * owned by the tree. Handlers may add to these lists while they are being served, so each pass
 * works on a copy or on entries moved out first. Owners are tracked through shared life records,
 * so work tied to a freed object can be recognised.
 */
#include "engine/core/scene_tree.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"

namespace orv {

namespace {
// Bounds the catch-up after a slow frame. At 60 ticks per second, a 400 ms frame runs 8 ticks
// (about 133 ms) and the remaining 267 ms are dropped.
constexpr int kMaxPhysicsStepsPerFrame = 8;
// Ends the flush when deferred calls keep queueing new ones, which would otherwise hold the frame
// forever.
constexpr int kMaxDeferredRounds = 64;
}  // namespace

SceneTree::SceneTree(std::unique_ptr<Clock> clock, Paths paths, Os os)
    : clock_(clock ? std::move(clock) : std::make_unique<RealClock>()),
      paths_(std::move(paths)),
      os_(std::move(os)),
      root_(std::make_unique<Node>("root")) {
  // The time is taken here so that the first iterate measures from construction and not from the
  // clock's zero.
  last_frame_us_ = clock_->monotonic_us();
  root_->propagate_enter(this);
  root_->propagate_ready();
}

// The order of teardown matters: tasks, then nodes, then tweens and timers, then services.
// Services are popped from the back, so one added later goes before those it may have been built
// on.
SceneTree::~SceneTree() {
  // Coroutine frames first: they may hold handles into nodes and services.
  destroy_all_tasks();
  if (root_) {
    root_->propagate_exit();
    root_.reset();
  }
  tweens_.clear();
  timers_.clear();
  // Services last: nodes reach them while being freed.
  while (!services_.empty()) services_.pop_back();
}

ManualClock* SceneTree::manual_clock() const { return dynamic_cast<ManualClock*>(clock_.get()); }

void SceneTree::set_physics_ticks_per_second(int hz) { physics_hz_ = std::max(1, hz); }

// With a manual clock, time moves by exactly ms. With another clock the argument is ignored and
// the frame takes the time that really passed.
void SceneTree::step(double ms) {
  if (ManualClock* m = manual_clock()) {
    m->advance_ms(ms);
    // Keeps the mark level with the clock, so a later iterate does not count this step a second
    // time.
    last_frame_us_ = m->monotonic_us();
    run_frame(ms / 1000.0);
  } else {
    iterate();
  }
}

void SceneTree::step_frames(int count, double ms) {
  for (int i = 0; i < count && !quit_requested_; ++i) step(ms);
}

// The condition is tested before each frame and once more after the last, so max_frames 0 still
// tests it once. Unlike step_frames, this does not stop on a quit request.
bool SceneTree::step_until(const std::function<bool()>& done, double ms, int max_frames) {
  for (int i = 0; i < max_frames; ++i) {
    if (done()) return true;
    step(ms);
  }
  return done();
}

void SceneTree::iterate() {
  std::int64_t now = clock_->monotonic_us();
  double delta = double(now - last_frame_us_) / 1e6;
  last_frame_us_ = now;
  // A clock that went back gives a frame of zero length.
  run_frame(std::max(0.0, delta));
}

void SceneTree::set_time_scale(double scale) {
  if (!std::isfinite(scale) || scale < 0.0) return;
  // Timers are counted up to now while the old scale is still set, so the new one applies from
  // here on. set_paused does the same before it flips the flag.
  count_timers();
  time_scale_ = scale;
}

void SceneTree::set_paused(bool paused) {
  if (paused_ == paused) return;
  count_timers();
  paused_ = paused;
}

void SceneTree::count_timers() {
  const std::int64_t now = now_us();
  for (auto& t : timers_) t->count(now);
}

void SceneTree::run_frame(double real_delta) {
  last_real_delta_ = real_delta;
  const double delta = real_delta * time_scale_;
  last_delta_ = delta;
  ++process_frames_;
  const double step = physics_step_seconds();
  // Time too short for a tick is carried over. At 60 ticks per second and scale 1, a 40 ms frame
  // runs two ticks and leaves about 6.7 ms for the next frame.
  physics_accumulator_ += delta;
  int steps = 0;
  // A small epsilon keeps 1/60 s frames from slipping a tick to rounding.
  while (physics_accumulator_ + 1e-9 >= step && steps < kMaxPhysicsStepsPerFrame) {
    physics_pass(step);
    physics_accumulator_ -= step;
    ++steps;
  }
  // A frame that took too long drops the time it could not simulate.
  if (steps == kMaxPhysicsStepsPerFrame && physics_accumulator_ > step) physics_accumulator_ = 0.0;
  // The epsilon can let a tick start slightly early, which leaves a tiny negative rest.
  if (physics_accumulator_ < 0.0) physics_accumulator_ = 0.0;

  process_pass(delta);
  // Deferred calls run before the frees, so they can still reach nodes queued for deletion, and a
  // node they queue is freed in this same frame. The sweep follows so that tasks which end through
  // either step are destroyed before frame_ended.
  flush_deferred();
  flush_frees();
  sweep_tasks();
  frame_ended.emit();
}

void SceneTree::physics_pass(double step) {
  in_physics_ = true;
  ++physics_frames_;
  {
    // The list is moved out first. A coroutine that waits for the next tick again joins the fresh
    // list and is not resumed twice in this tick.
    auto waiters = std::move(physics_waiters_);
    physics_waiters_.clear();
    for (auto& w : waiters) detail::resume(w.root, w.handle);
  }
  run_timers(true);
  run_tweens(step, true);
  physics_frame.emit();
  if (processing_dirty_) rebuild_processors();
  auto list = physics_list_;
  for (auto& p : list) {
    // An earlier callback may have freed this node, taken it out of the tree or switched its
    // processing off. The life flag must be tested first, because p.node dangles once the node is
    // freed.
    if (!p.life->alive || !p.node->is_inside_tree() || !p.node->is_physics_processing()) continue;
    if (!runs_in(p.mode, paused_)) continue;
    p.node->run_physics_process(step);
  }
  // physics_frame fires on paused ticks too, physics_stepped does not.
  if (!paused_) physics_stepped.emit(step);
  in_physics_ = false;
}

void SceneTree::process_pass(double delta) {
  process_frame.emit();
  run_timers(false);
  run_timed_waiters();
  {
    auto waiters = std::move(frame_waiters_);
    frame_waiters_.clear();
    for (auto& w : waiters) detail::resume(w.root, w.handle);
  }
  run_tweens(delta, false);
  if (processing_dirty_) rebuild_processors();
  auto list = process_list_;
  for (auto& p : list) {
    if (!p.life->alive || !p.node->is_inside_tree() || !p.node->is_processing()) continue;
    if (!runs_in(p.mode, paused_)) continue;
    p.node->run_process(delta);
  }
}

// Works in two phases: collect the due timers, then fire them by deadline. The raw pointers stay
// valid when a handler creates timers, because the vector holds owning pointers and its growth
// does not move the Timer objects.
void SceneTree::run_timers(bool physics) {
  const std::int64_t now = now_us();
  // Timers made by a handler wait for the next pass.
  std::vector<Timer*> due;
  for (auto& t : timers_) {
    if (t->physics_ != physics || !t->active_) continue;
    if (t->has_owner_ && !(t->owner_ && t->owner_->alive)) {
      t->active_ = false;
      continue;
    }
    t->count(now);
    if (t->deadline_us_ <= now) due.push_back(t.get());
  }
  // Equal deadlines keep creation order. Timers due at 30 and 10 ms fire as 10, 30 even if the
  // first was created earlier.
  std::stable_sort(due.begin(), due.end(), [](Timer* a, Timer* b) { return a->deadline_us_ < b->deadline_us_; });
  for (Timer* t : due) {
    if (!t->active_) continue;  // stopped by an earlier handler
    // Checked again because a handler that ran just before may have freed this owner.
    if (t->has_owner_ && !(t->owner_ && t->owner_->alive)) {
      t->active_ = false;
      continue;
    }
    // Cleared before the signal, so a timer fires once and is already inactive when its handlers
    // look at it. The erase below then drops it.
    t->active_ = false;
    t->timeout.emit(t);
  }
  std::erase_if(timers_, [](const std::unique_ptr<Timer>& t) { return !t->active_; });
}

void SceneTree::run_timed_waiters() {
  const std::int64_t now = now_us();
  std::vector<TimedWaiter> due;
  // Moves waiters still ahead of their deadline to the front and the due ones behind split. The
  // due ones leave the member list before any is resumed, since a resumed coroutine may add a new
  // wait.
  auto split = std::stable_partition(timed_waiters_.begin(), timed_waiters_.end(),
                                     [&](const TimedWaiter& w) { return w.deadline_us > now; });
  due.assign(std::make_move_iterator(split), std::make_move_iterator(timed_waiters_.end()));
  timed_waiters_.erase(split, timed_waiters_.end());
  // std::sort is not stable, so the running order number settles equal deadlines: first added,
  // first resumed.
  std::sort(due.begin(), due.end(), [](const TimedWaiter& a, const TimedWaiter& b) {
    return a.deadline_us != b.deadline_us ? a.deadline_us < b.deadline_us : a.order < b.order;
  });
  for (auto& w : due) {
    // The token is a flag shared with other holders. False means the wait is already settled and
    // the wake is skipped; clearing it before the resume tells the others the same.
    if (w.token) {
      if (!*w.token) continue;
      *w.token = false;
    }
    detail::resume(w.waiter.root, w.waiter.handle);
  }
}

void SceneTree::run_tweens(double delta, bool physics) {
  std::vector<Tween*> list;
  for (auto& t : tweens_)
    if (t->physics_ == physics && tween_may_run(*t)) list.push_back(t.get());
  for (Tween* t : list) t->advance(delta);
  std::erase_if(tweens_, [](const std::unique_ptr<Tween>& t) { return !t->is_running(); });
}

// While the tree is paused, a tween needs a living owner that is a node and may process. One
// without an owner, or owned by another kind of object, stands still.
bool SceneTree::tween_may_run(const Tween& tween) const {
  if (!paused_) return true;
  const bool owner_alive = tween.owner_node_ && tween.owner_ && tween.owner_->alive;
  return owner_alive && tween.owner_node_->can_process();
}

void SceneTree::add_timed_waiter(std::int64_t deadline_us, detail::Waiter w, std::shared_ptr<bool> token) {
  timed_waiters_.push_back(TimedWaiter{deadline_us, timed_order_++, std::move(w), std::move(token)});
}

// has_owner is stored apart from the life record, so a call made without an owner runs regardless,
// while one whose owner has died by the flush is dropped.
void SceneTree::call_deferred(const Object* owner, std::function<void()> fn) {
  Deferred d;
  d.has_owner = owner != nullptr;
  if (owner) d.owner = owner->life();
  d.fn = std::move(fn);
  deferred_.push_back(std::move(d));
}

// Takes the calls queued from index mark onward out of the queue, in order. With five queued and
// mark 2, the last three move to into and the first two stay.
void SceneTree::hold_deferred(std::size_t mark, HeldCalls& into) {
  if (mark >= deferred_.size()) return;
  for (std::size_t i = mark; i < deferred_.size(); ++i)
    into.calls_.push_back({deferred_[i].has_owner, std::move(deferred_[i].owner), std::move(deferred_[i].fn)});
  deferred_.erase(deferred_.begin() + static_cast<std::ptrdiff_t>(mark), deferred_.end());
}

// Appends the held calls behind whatever was queued in the meantime. The list is emptied, so a
// second release adds nothing.
void SceneTree::release_deferred(HeldCalls& held) {
  for (HeldCalls::Call& c : held.calls_) deferred_.push_back({c.has_owner, std::move(c.owner), std::move(c.fn)});
  held.calls_.clear();
}

void SceneTree::flush_deferred() {
  // Calls made by deferred calls run in the same flush, after the others.
  for (int round = 0; round < kMaxDeferredRounds && !deferred_.empty(); ++round) {
    // New calls go to the emptied member queue while this batch runs, so the loop never walks a
    // vector that is growing.
    auto batch = std::move(deferred_);
    deferred_.clear();
    for (auto& d : batch) {
      if (d.has_owner && !(d.owner && d.owner->alive)) continue;
      d.fn();
    }
  }
  if (!deferred_.empty()) log::warn("deferred calls keep queueing more; %zu left for the next frame", deferred_.size());
}

void SceneTree::queue_delete(Node* node) { queued_frees_.emplace_back(node); }

void SceneTree::flush_frees() {
  // A node queued while these are being freed waits for the next flush.
  auto doomed = std::move(queued_frees_);
  queued_frees_.clear();
  for (auto& r : doomed)
    if (Node* n = r.get()) n->free_now();
}

// Takes over the coroutine frame and runs it at once, up to its first suspension, before
// returning. The tree's task list then holds the root until sweep_tasks or the destructor destroys
// the frame. An empty task gives an empty SpawnedTask.
SpawnedTask SceneTree::spawn(const Object* owner, Task<> task) {
  auto handle = task.release();
  if (!handle) return SpawnedTask();
  auto root = std::make_shared<detail::TaskRoot>();
  root->tree = this;
  if (owner) {
    root->has_owner = true;
    root->owner = owner->life();
  }
  root->frame = handle;
  // The promise must know its root before the first run, and the root is listed by then too.
  handle.promise().root = root;
  tasks_.push_back(root);
  if (root->runnable()) detail::run(handle);
  return SpawnedTask(root);
}

int SceneTree::running_tasks() const {
  int n = 0;
  for (auto& t : tasks_) n += t->runnable() ? 1 : 0;
  return n;
}

void SceneTree::sweep_tasks() {
  // Ended tasks are collected first and destroyed after the erase, because destructors in a frame
  // may spawn or cancel tasks, which must not touch tasks_ in the middle of erase_if.
  std::vector<std::shared_ptr<detail::TaskRoot>> ended;
  std::erase_if(tasks_, [&](const std::shared_ptr<detail::TaskRoot>& t) {
    if (t->runnable()) return false;
    ended.push_back(t);
    return true;
  });
  for (auto& t : ended) {
    // Mark first, so that nothing a destructor triggers can resume the chain.
    t->cancelled = true;
    // The handle is cleared before destroy, so code reached from a destructor finds no frame to
    // destroy again.
    if (t->frame) std::exchange(t->frame, {}).destroy();
  }
}

void SceneTree::destroy_all_tasks() {
  // Marks the whole set before the first frame goes, so destroying one task cannot resume another.
  // The waiter lists are cleared at the end because their handles point into destroyed frames.
  for (auto& t : tasks_) t->cancelled = true;
  auto all = std::move(tasks_);
  tasks_.clear();
  for (auto& t : all)
    if (t->frame) std::exchange(t->frame, {}).destroy();
  frame_waiters_.clear();
  physics_waiters_.clear();
  timed_waiters_.clear();
}

Ref<Timer> SceneTree::create_timer(double ms, const Object* owner, bool in_physics) {
  TimerOptions options;
  options.in_physics = in_physics;
  return create_timer(ms, owner, options);
}

Ref<Timer> SceneTree::create_timer(double ms, const Object* owner, std::function<void(Timer*)> on_timeout) {
  return create_timer(ms, owner, TimerOptions(), std::move(on_timeout));
}

Ref<Timer> SceneTree::create_timer(double ms, const Object* owner, const TimerOptions& options) {
  const std::int64_t now = now_us();
  auto t = std::unique_ptr<Timer>(new Timer(this, now + duration_us(ms), options));
  // Counting starts at the same instant the deadline was worked out from.
  t->counted_us_ = now;
  if (owner) {
    t->has_owner_ = true;
    t->owner_ = owner->life();
    // Null when the owner is not a Node; the life record still ties the timer to it.
    t->owner_node_ = dynamic_cast<const Node*>(owner);
  }
  // The reference is taken before the move, which leaves t empty.
  Ref<Timer> r(t.get());
  timers_.push_back(std::move(t));
  return r;
}

Ref<Timer> SceneTree::create_timer(double ms, const Object* owner, const TimerOptions& options,
                                   std::function<void(Timer*)> on_timeout) {
  Ref<Timer> r = create_timer(ms, owner, options);
  // Connecting after creation loses nothing, since timers fire in run_timers and not on creation.
  r->timeout.connect(std::move(on_timeout));
  return r;
}

Ref<Tween> SceneTree::create_tween(const Object* owner) {
  auto t = std::unique_ptr<Tween>(new Tween());
  if (owner) {
    t->has_owner_ = true;
    t->owner_ = owner->life();
    t->owner_node_ = dynamic_cast<const Node*>(owner);
  }
  Ref<Tween> r(t.get());
  tweens_.push_back(std::move(t));
  return r;
}

// Sets the flag and status and nothing more: the current frame runs to its end, and a later call
// replaces the status.
void SceneTree::quit(int status) {
  quit_requested_ = true;
  exit_code_ = status;
}

void SceneTree::notify_close_request() {
  // The quit is recorded before the signal, so handlers already see the request and can still set
  // another exit status.
  if (auto_accept_quit_) quit();
  close_requested.emit();
}

void SceneTree::notify_go_back() {
  if (quit_on_go_back_) quit();
  go_back_requested.emit();
}

// Returns a copy, so the caller may change the group while walking it. Sorting happens on each
// call.
std::vector<Node*> SceneTree::nodes_in_group(std::string_view group) const {
  std::vector<Node*> out;
  auto it = groups_.find(group);
  if (it == groups_.end()) return out;
  out = it->second;
  // Tree order: compare the chains of child indices from the root.
  auto chain = [](Node* n) {
    std::vector<int> c;
    for (Node* p = n; p->parent(); p = p->parent()) c.push_back(p->index());
    std::reverse(c.begin(), c.end());
    return c;
  };
  std::vector<std::pair<std::vector<int>, Node*>> keyed;
  for (Node* n : out) keyed.emplace_back(chain(n), n);
  // Index chains compare element by element and a prefix comes first, so a parent precedes its
  // children: {0}, {0, 2}, {1}. The root has an empty chain and leads.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) out[i] = keyed[i].second;
  return out;
}

Node* SceneTree::first_node_in_group(std::string_view group) const {
  auto nodes = nodes_in_group(group);
  return nodes.empty() ? nullptr : nodes.front();
}

void SceneTree::group_add(Node* node, std::string_view group) {
  auto& list = groups_[std::string(group)];
  // Joining twice changes nothing and sends no second signal.
  if (std::find(list.begin(), list.end(), node) != list.end()) return;
  list.push_back(node);
  group_joined.emit(node, group);
}

void SceneTree::group_remove(Node* node, std::string_view group) {
  auto it = groups_.find(group);
  if (it == groups_.end() || std::erase(it->second, node) == 0) return;
  // An emptied group leaves the map, so groups_ holds no empty lists after a removal.
  if (it->second.empty()) groups_.erase(it);
  group_left.emit(node, group);
}

// Rebuilds both lists from the tree, lower priority values first. The passes call it when
// processing_dirty_ is set, so a change made during a pass reaches the lists at a later one.
void SceneTree::rebuild_processors() {
  processing_dirty_ = false;
  process_list_.clear();
  physics_list_.clear();
  auto visit = [&](Node* n) {
    if (!n->is_processing() && !n->is_physics_processing()) return;
    // The mode is resolved once here and reused by the passes, which saves a walk up the parents
    // for each callback.
    const ProcessMode mode = n->effective_process_mode();
    if (n->is_processing()) process_list_.push_back({n, n->life(), mode});
    if (n->is_physics_processing()) physics_list_.push_back({n, n->life(), mode});
  };
  // The root is visited by hand because the walk covers its descendants alone.
  visit(root_.get());
  root_->walk_descendants([&](Node* n) {
    visit(n);
    return true;
  });
  // Stable: equal priorities stay in tree order.
  std::stable_sort(process_list_.begin(), process_list_.end(),
                   [](const Processor& a, const Processor& b) { return a.node->process_priority() < b.node->process_priority(); });
  std::stable_sort(physics_list_.begin(), physics_list_.end(), [](const Processor& a, const Processor& b) {
    return a.node->physics_process_priority() < b.node->physics_process_priority();
  });
}

}  // namespace orv
