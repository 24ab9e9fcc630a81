// Lifetime rules: what a freed node leaves behind, and what it must not.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"

using namespace orv;

namespace {

// With a ManualClock, time moves by what each step is given: ten steps of 16 are exactly 160 ms,
// however long the test takes.
std::unique_ptr<SceneTree> make_tree() { return std::make_unique<SceneTree>(std::make_unique<ManualClock>()); }

// Sets a flag when destroyed, so a test can see a coroutine frame go.
struct DestroyFlag {
  // Not owned: the bool must outlive the coroutine frame that holds this guard.
  bool* flag;
  explicit DestroyFlag(bool* f) : flag(f) {}
  ~DestroyFlag() { *flag = true; }
};

}  // namespace

TEST(Lifetime, FreedNodeLeavesNoLiveHandlesConnectionsOrCoroutines) {
  auto tree = make_tree();
  Node* owner = tree->root()->make_child<Node>("Owner");
  Ref<Node> handle(owner);
  // Copied now, because `owner` dangles after free_now().
  const ObjectId id = owner->id();

  Signal<int> sig;
  int heard = 0;
  Connection c = sig.connect(owner, [&](int v) { heard += v; });

  bool resumed = false;
  bool frame_destroyed = false;
  tree->spawn(owner, task_from([&]() -> Task<> {
    // Lives in the coroutine frame, so its destructor also runs when the coroutine is dropped
    // while still waiting.
    DestroyFlag guard(&frame_destroyed);
    co_await wait_ms(100);
    resumed = true;
  }));

  sig.emit(1);
  EXPECT_EQ(heard, 1);
  owner->free_now();

  EXPECT_EQ(handle.get(), nullptr);
  EXPECT_EQ(handle.id(), id);  // the id is kept, and never handed out again
  EXPECT_FALSE(c.connected());
  sig.emit(5);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(sig.connection_count(), 0u);

  // 20 steps of 16 make 320 ms, well past the 100 ms wait, so a coroutine that had survived its
  // owner would have resumed.
  tree->step_frames(20, 16);
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(frame_destroyed);
  EXPECT_EQ(tree->running_tasks(), 0);

  Node* later = tree->root()->make_child<Node>("Later");
  EXPECT_GT(later->id(), id);
}

TEST(Lifetime, QueuedNodeStaysUsableUntilTheEndOfTheFrame) {
  auto tree = make_tree();
  Node* doomed = tree->root()->make_child<Node>("Doomed");
  Ref<Node> handle(doomed);
  std::vector<std::string> seen;

  // A listener that runs later in the same frame still finds the node.
  Signal<> late;
  // Records "gone" if the handle is already empty, so a node freed too early shows up in the list
  // instead of crashing the test.
  late.connect([&] { seen.push_back(handle ? handle->name() + (handle->is_queued_for_deletion() ? ":queued" : "") : "gone"); });
  tree->process_frame.connect_once([&] {
    doomed->queue_free();
    late.emit();
  });
  // The second emit comes from a deferred call in the same step, and the node must still be there
  // for it.
  tree->call_deferred([&] { late.emit(); });
  tree->step(16);
  EXPECT_EQ(seen, (std::vector<std::string>{"Doomed:queued", "Doomed:queued"}));
  EXPECT_FALSE(handle);
  EXPECT_EQ(tree->root()->find_child("Doomed"), nullptr);
}

TEST(Lifetime, FreeingASubtreeRunsExitBottomUpAndKillsEveryHandle) {
  auto tree = make_tree();
  std::vector<std::string> order;
  Node* a = tree->root()->make_child<Node>("A");
  Node* b = a->make_child<Node>("B");
  Node* c = b->make_child<Node>("C");
  // `n` is captured by value since the loop variable ends with each pass; reading its name also
  // needs the node intact while it exits.
  for (Node* n : {a, b, c}) n->tree_exiting.connect([&order, n] { order.push_back(n->name()); });
  Ref<Node> rb(b), rc(c);
  a->free_now();
  EXPECT_EQ(order, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_FALSE(rb);
  EXPECT_FALSE(rc);
}

TEST(Lifetime, AHandlerMayFreeTheNodeWhoseSignalIsEmitting) {
  auto tree = make_tree();
  struct Emitter : Node {
    Signal<> fired;
    Emitter() : Node("Emitter") {}
  };
  auto* e = tree->root()->make_child<Emitter>();
  int after = 0;
  // Destroys the node, and with it the Signal that is in the middle of emit(); emit() must then
  // stop without touching its own members.
  e->fired.connect([e] { e->free_now(); });
  e->fired.connect([&] { ++after; });  // must not run on a destroyed signal
  e->fired.emit();
  EXPECT_EQ(after, 0);
  EXPECT_EQ(tree->root()->child_count(), 0);
}

TEST(Lifetime, TwoTreesInOneProcessShareNothing) {
  auto one = make_tree();
  auto two = make_tree();
  struct Counter : Node {
    int frames = 0;
    Counter() : Node("Counter") { set_process(true); }
    void _process(double) override { ++frames; }
  };
  auto* c1 = one->root()->make_child<Counter>();
  auto* c2 = two->root()->make_child<Counter>();
  c1->add_to_group("g");
  bool fired_two = false;
  two->create_timer(50, nullptr, [&](Timer*) { fired_two = true; });
  // 160 ms pass in the first tree, more than the 50 ms of the timer in the second, which must not
  // notice.
  one->step_frames(10, 16);
  EXPECT_EQ(c1->frames, 10);
  EXPECT_EQ(c2->frames, 0);
  EXPECT_FALSE(fired_two);
  EXPECT_EQ(two->nodes_in_group("g").size(), 0u);
  EXPECT_EQ(one->now_ms() - two->now_ms(), 160);
  // 4 steps of 16 make 64 ms on the second tree's own clock, enough for its 50 ms timer.
  two->step_frames(4, 16);
  EXPECT_TRUE(fired_two);
  EXPECT_EQ(c1->frames, 10);
}
