// The tree's pause: which nodes, timers and tweens run while it holds.
#include <gtest/gtest.h>

#include <optional>

#include "engine/core/scene_tree.h"

using namespace orv;

namespace {

// Counts the passes it receives. The constructor switches both kinds of processing on, so a count
// that stays at zero comes from the pause or the process mode, not from a node that never asked to
// run.
struct Counter : Node {
  int process = 0, physics = 0;
  explicit Counter(std::string name) : Node(std::move(name)) {
    set_process(true);
    set_physics_process(true);
  }
  void _process(double) override { ++process; }
  void _physics_process(double) override { ++physics; }
};

// Labels a table row in failure output. The return after the switch covers values that match no
// enumerator.
const char* mode_name(ProcessMode m) {
  switch (m) {
    case ProcessMode::Inherit: return "inherit";
    case ProcessMode::Pausable: return "pausable";
    case ProcessMode::WhenPaused: return "when paused";
    case ProcessMode::Always: return "always";
    case ProcessMode::Disabled: return "disabled";
  }
  return "?";
}

}  // namespace

TEST(TreePause, APausedTreeRunsOnlyTheNodesThatAskedToRunWhilePaused) {
  struct Case {
    ProcessMode parent;  // Inherit: the node hangs under the root
    ProcessMode own;
    bool runs_unpaused;
    bool runs_paused;
  };
  // The last two rows show that a node's own mode wins over its parent's: Pausable under Always
  // stops with the tree, and Always under Disabled runs.
  const Case cases[] = {
      {ProcessMode::Inherit, ProcessMode::Inherit, true, false},
      {ProcessMode::Inherit, ProcessMode::Pausable, true, false},
      {ProcessMode::Inherit, ProcessMode::WhenPaused, false, true},
      {ProcessMode::Inherit, ProcessMode::Always, true, true},
      {ProcessMode::Inherit, ProcessMode::Disabled, false, false},
      {ProcessMode::Always, ProcessMode::Inherit, true, true},
      {ProcessMode::WhenPaused, ProcessMode::Inherit, false, true},
      {ProcessMode::Disabled, ProcessMode::Inherit, false, false},
      {ProcessMode::Always, ProcessMode::Pausable, true, false},
      {ProcessMode::Disabled, ProcessMode::Always, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mode_name(c.own)) + " under " + mode_name(c.parent));
    SceneTree tree(std::make_unique<ManualClock>());
    Node* parent = tree.root();
    if (c.parent != ProcessMode::Inherit) {
      parent = tree.root()->make_child<Node>("Parent");
      parent->set_process_mode(c.parent);
    }
    auto* n = parent->make_child<Counter>("N");
    n->set_process_mode(c.own);
    // Both rounds use the same tree, so the paused one also shows the pause taking hold of a node
    // that has already been running.
    for (const bool paused : {false, true}) {
      tree.set_paused(paused);
      EXPECT_EQ(tree.is_paused(), paused);
      EXPECT_EQ(n->can_process(), paused ? c.runs_paused : c.runs_unpaused);
      // Without this reset the second round would still hold the passes of the first.
      n->process = n->physics = 0;
      // Six frames of a sixtieth of a second are expected to bring six passes of each kind.
      tree.step_frames(6, 1000.0 / 60.0);
      const bool runs = paused ? c.runs_paused : c.runs_unpaused;
      EXPECT_EQ(n->process, runs ? 6 : 0) << (paused ? "paused" : "running");
      EXPECT_EQ(n->physics, runs ? 6 : 0) << (paused ? "paused" : "running");
    }
  }
}

TEST(TreePause, ModesFollowChangesAndMovesWithinTheTree) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* idle = tree.root()->make_child<Node>("Idle");
  idle->set_process_mode(ProcessMode::Disabled);
  Node* live = tree.root()->make_child<Node>("Live");
  live->set_process_mode(ProcessMode::Always);
  auto* n = idle->make_child<Counter>("N");
  tree.set_paused(true);
  tree.step(16);
  EXPECT_EQ(n->process, 0);
  // The tree stays paused to the end of the test, so only the Always taken from the new parent can
  // bring the count to 1.
  n->reparent(live);
  tree.step(16);
  EXPECT_EQ(n->process, 1) << "it inherits from its new parent";
  // N never sets a mode of its own, so a change on the parent has to reach it. Pausable does not
  // run in a paused tree, and the count stays at 1.
  live->set_process_mode(ProcessMode::Pausable);
  tree.step(16);
  EXPECT_EQ(n->process, 1) << "and follows the parent's change";
  EXPECT_EQ(n->effective_process_mode(), ProcessMode::Pausable);
}

TEST(TreePause, PhysicsStopsSimulatingWhileThePassesGoOn) {
  SceneTree tree(std::make_unique<ManualClock>());
  int stepped = 0, frames = 0;
  tree.physics_stepped.connect([&](double) { ++stepped; });
  tree.physics_frame.connect([&] { ++frames; });
  tree.set_paused(true);
  tree.step_frames(6, 1000.0 / 60.0);
  EXPECT_EQ(frames, 6) << "waiters and paused-mode nodes still get their physics passes";
  EXPECT_EQ(stepped, 0) << "the world does not move";
  tree.set_paused(false);
  tree.step_frames(6, 1000.0 / 60.0);
  // The count was 0 when the pause ended, so exactly six means that the paused frames are not made
  // up for afterwards.
  EXPECT_EQ(stepped, 6);
}

TEST(TreePause, TimersCountAsTheirOptionsSay) {
  enum class Owner { None, PausableNode, AlwaysNode };
  struct Case {
    const char* what;
    ProcessMode mode;
    bool ignore_time_scale;
    double time_scale;
    Owner owner;
    // Milliseconds from creation to firing; empty when the timer must not fire at all in the 1500
    // ms the test runs.
    std::optional<double> fires_at_ms;  // the tree is paused for the first 500 ms
  };
  // Each timer is set to 300 ms. One that holds while paused starts counting at 500 and fires at
  // 500 + 300 = 800. At a time scale of 0.5 it needs 600 ms of tree time, so it fires at 600 if it
  // ignores the pause and at 500 + 600 = 1100 if it does not. The first row has the same scale but
  // ignores it, hence 300.
  const Case cases[] = {
      {"ignores pause and time scale (the default)", ProcessMode::Always, true, 0.5, Owner::None, 300},
      {"pausable holds while paused", ProcessMode::Pausable, true, 1.0, Owner::None, 800},
      {"counts only while paused", ProcessMode::WhenPaused, true, 1.0, Owner::None, 300},
      {"disabled never fires", ProcessMode::Disabled, true, 1.0, Owner::None, std::nullopt},
      {"inherits from an always node", ProcessMode::Inherit, true, 1.0, Owner::AlwaysNode, 300},
      {"inherits from a plain node", ProcessMode::Inherit, true, 1.0, Owner::PausableNode, 800},
      {"inherits without an owner", ProcessMode::Inherit, true, 1.0, Owner::None, 800},
      {"follows the time scale", ProcessMode::Always, false, 0.5, Owner::None, 600},
      {"pausable and scaled", ProcessMode::Pausable, false, 0.5, Owner::None, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneTree tree(std::make_unique<ManualClock>());
    // With no owner there is no node to inherit a mode from; that row expects the timer to hold
    // during the pause, as a pausable one does.
    Node* owner = nullptr;
    if (c.owner != Owner::None) {
      owner = tree.root()->make_child<Node>("Owner");
      if (c.owner == Owner::AlwaysNode) owner->set_process_mode(ProcessMode::Always);
    }
    tree.set_time_scale(c.time_scale);
    TimerOptions options;
    options.process_mode = c.mode;
    options.ignore_time_scale = c.ignore_time_scale;
    std::optional<double> fired;
    const std::int64_t start = tree.now_ms();
    // The manual clock does not move between this call and the pause, so the pause covers the
    // timer from its first millisecond.
    tree.create_timer(300, owner, options, [&](Timer*) { fired = double(tree.now_ms() - start); });
    tree.set_paused(true);
    // Every expected time is a multiple of 10, so a timer comes due exactly on a frame and the
    // comparison below needs no tolerance.
    for (int i = 0; i < 50; ++i) tree.step(10);
    tree.set_paused(false);
    for (int i = 0; i < 100; ++i) tree.step(10);
    // Both sides are optionals, so a row that expects nothing fails if the timer fired at any
    // time.
    EXPECT_EQ(fired, c.fires_at_ms);
  }
}

TEST(TreePause, APausableTimerKeepsItsTimeLeftWhilePaused) {
  SceneTree tree(std::make_unique<ManualClock>());
  TimerOptions options;
  options.process_mode = ProcessMode::Pausable;
  bool fired = false;
  Ref<Timer> held = tree.create_timer(300, nullptr, options, [&](Timer*) { fired = true; });
  // Made with default options as a contrast: it goes on counting through the pause that stops the
  // other one.
  Ref<Timer> plain = tree.create_timer(400);
  tree.step(100);
  EXPECT_DOUBLE_EQ(held->time_left_ms(), 200.0);
  // Time that passes between frames, before the pause, still counts.
  tree.manual_clock()->advance_ms(50);
  // Pausing has to take in the 50 ms since the last frame before it freezes the count: 200 - 50 =
  // 150.
  tree.set_paused(true);
  EXPECT_DOUBLE_EQ(held->time_left_ms(), 150.0);
  tree.step(150);
  EXPECT_DOUBLE_EQ(held->time_left_ms(), 150.0) << "held through the paused frames";
  // The clock is 300 ms past the creation, yet the deadline lies another 150 ms ahead: for a held
  // timer it is the present time plus what is left, not the moment fixed at creation.
  EXPECT_EQ(held->deadline_us(), tree.now_us() + 150000);
  // 400 - 100 - 50 - 150 = 100.
  EXPECT_DOUBLE_EQ(plain->time_left_ms(), 100.0);
  tree.manual_clock()->advance_ms(20);
  EXPECT_DOUBLE_EQ(held->time_left_ms(), 150.0) << "and between them";
  tree.set_paused(false);
  // The 20 ms that passed during the pause must not be charged after it, so the full 150 ms are
  // still to run: nothing at 149, fired at 150.
  tree.step(149);
  EXPECT_FALSE(fired);
  tree.step(1);
  EXPECT_TRUE(fired);
}

TEST(TreePause, TweensPauseWithTheirOwnerNode) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* always = tree.root()->make_child<Node>("Always");
  always->set_process_mode(ProcessMode::Always);
  Node* plain = tree.root()->make_child<Node>("Plain");
  Object bare;
  double a = 0, p = 0, b = 0;
  tree.create_tween(always)->tween_method([&](double t) { a = t; }, 1.0);
  tree.create_tween(plain)->tween_method([&](double t) { p = t; }, 1.0);
  tree.create_tween(&bare)->tween_method([&](double t) { b = t; }, 1.0);
  tree.set_paused(true);
  // 25 frames of 10 ms are a quarter of the one-second tweens. The same again after the pause
  // takes the running one to 0.5 and the held ones to 0.25, so these go on from where they stood
  // and do not jump ahead.
  tree.step_frames(25, 10);
  EXPECT_NEAR(a, 0.25, 1e-9);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(b, 0.0) << "an owner that is no node waits out the pause";
  tree.set_paused(false);
  tree.step_frames(25, 10);
  EXPECT_NEAR(a, 0.5, 1e-9);
  EXPECT_NEAR(p, 0.25, 1e-9);
  EXPECT_NEAR(b, 0.25, 1e-9);
}
