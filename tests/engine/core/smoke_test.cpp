/*
 * Takes one coroutine through a signal, a timer, a subtask and a physics frame, and checks the
 * order in which its parts ran.
 */
#include <gtest/gtest.h>
#include "engine/core/scene_tree.h"
using namespace orv;
TEST(Smoke, Coroutines) {
  SceneTree t(std::make_unique<ManualClock>());
  Node* n = t.root()->make_child<Node>("A");
  Signal<int> sig;
  std::vector<std::string> order;
  // Creating the subtask logs nothing; its entry appears only after "timer", once it is awaited.
  Task<int> sub = [](std::vector<std::string>* o) -> Task<int> { co_await next_frame(); o->push_back("sub"); co_return 5; }(&order);
  t.spawn(n, task_from([&]() -> Task<> {
    order.push_back("start");
    int v = co_await sig;
    order.push_back("sig" + std::to_string(v));
    co_await wait_ms(100);
    order.push_back("timer");
    int s = co_await std::move(sub);
    order.push_back("value" + std::to_string(s));
    co_await next_physics_frame();
    order.push_back("physics");
  }));
  // Relies on spawn having already run the coroutine up to its wait on the signal.
  sig.emit(3);
  t.step_frames(10, 16);
  EXPECT_EQ(order, (std::vector<std::string>{"start", "sig3", "timer", "sub", "value5", "physics"}));
}
