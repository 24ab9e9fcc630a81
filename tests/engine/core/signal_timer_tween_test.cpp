/*
 * Emits signals directly and drives timers and tweens by stepping a SceneTree on a ManualClock, so
 * the time that passes is what the test hands to step. Handlers write to locals captured by
 * reference, and the expectations read them after the steps. Timers and tweens are held through
 * Ref, which tests false once the object has fired or finished.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"

using namespace orv;

TEST(Signal, EmissionSurvivesChangesMadeByHandlers) {
  Signal<int> sig;
  std::vector<std::string> log;
  // Declared ahead of the first handler, which captures it by reference; it gets its connection
  // below, before anything is emitted.
  Connection second;
  sig.connect([&](int v) {
    log.push_back("first " + std::to_string(v));
    second.disconnect();                                         // skipped at once
    sig.connect([&](int w) { log.push_back("late " + std::to_string(w)); });  // next emission
    // The condition stops the recursion after one level: the nested run sees v == 2 and does not
    // emit again.
    if (v == 1) sig.emit(2);                                     // re-entrant
  });
  second = sig.connect([&](int v) { log.push_back("second " + std::to_string(v)); });
  // The nested emission uses this handler up, so the outer one finds it gone: the log holds "once
  // 2" and no "once 1".
  sig.connect_once([&](int v) { log.push_back("once " + std::to_string(v)); });
  sig.emit(1);
  // The nested emission starts after "late" was connected, so it sees it;
  // the outer one, started before, does not.
  EXPECT_EQ(log, (std::vector<std::string>{"first 1", "first 2", "once 2", "late 2"}));
  log.clear();
  sig.emit(3);
  // Two "late" handlers were added by the two runs of "first" above; the
  // once-handler is gone; "second" stays disconnected.
  EXPECT_EQ(log[0], "first 3");
  // This emission runs "first" a third time and connects one more "late", which has to wait for
  // the next emission; hence two and not three.
  EXPECT_EQ(std::count(log.begin(), log.end(), "late 3"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "once 3"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "second 3"), 0);
}

TEST(Timer, FiresOnceAtItsDeadlineAndNamesItself) {
  SceneTree tree(std::make_unique<ManualClock>());
  std::vector<ObjectId> fired;
  auto handler = [&](Timer* t) { fired.push_back(t->id()); };
  // Created slowest first, so the firing order must come from the deadlines and not from the order
  // of creation.
  Ref<Timer> slow = tree.create_timer(100, nullptr, handler);
  Ref<Timer> fast = tree.create_timer(30, nullptr, handler);
  Ref<Timer> stopped = tree.create_timer(20, nullptr, handler);
  stopped->stop();
  tree.step(16);
  EXPECT_TRUE(fired.empty());
  EXPECT_NEAR(fast->time_left_ms(), 14, 0.01);
  tree.step_frames(10, 16);
  ASSERT_EQ(fired.size(), 2u);
  // The id is asked of the Ref itself and not through ->, because the timer no longer exists here.
  EXPECT_EQ(fired[0], fast.id());
  EXPECT_EQ(fired[1], slow.id());
  EXPECT_FALSE(fast);  // a fired timer is gone
}

// Durations from outside (a toast's seconds) may be anything a double holds:
// huge ones wait a century at most, NaN and negative ones not at all, and
// none overflows into a time in the past.
TEST(Timer, DurationsFromOutsideAreClampedBeforeTheyBecomeIntegers) {
  struct Case {
    const char* what;
    double ms;
    bool fires_at_once;
  };
  const Case cases[] = {
      {"1e16 ms", 1e16, false},
      {"1e20 ms", 1e20, false},
      {"1e308 ms", 1e308, false},
      {"infinity", INFINITY, false},
      {"NaN", NAN, true},
      {"negative", -5.0, true},
  };
  constexpr double kDay = 24.0 * 3600 * 1000;
  for (const auto& c : cases) {
    SceneTree tree(std::make_unique<ManualClock>());
    bool timer_fired = false;
    bool wait_over = false;
    tree.create_timer(c.ms, nullptr, [&](Timer*) { timer_fired = true; });
    // The duration and the flag are passed as parameters, not captured. The lambda is a temporary
    // that dies with this statement, while the coroutine frame lives on and keeps its own copies
    // of the parameters; captures would dangle after the first wait.
    tree.spawn(nullptr, [](double ms, bool* over) -> Task<> {
      co_await wait_ms(ms);
      *over = true;
    }(c.ms, &wait_over));
    tree.step(kDay);
    EXPECT_EQ(timer_fired, c.fires_at_once) << c.what;
    EXPECT_EQ(wait_over, c.fires_at_once) << c.what;
    if (c.fires_at_once) continue;
    // Brings the total to one day short of the longest duration, where nothing may have fired yet.
    // The two days after it end one day past the limit.
    tree.step(kLongestDurationMs - 2 * kDay);
    EXPECT_FALSE(timer_fired) << c.what;
    tree.step(2 * kDay);
    EXPECT_TRUE(timer_fired) << c.what << ": a century at most";
    EXPECT_TRUE(wait_over) << c.what;
  }
}

TEST(Timer, OwnedTimerNeverFiresAfterItsOwnerDied) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* owner = tree.root()->make_child<Node>("Toast");
  bool fired = false;
  tree.create_timer(50, owner, [&](Timer*) { fired = true; });
  // Freed before the first step, with the full 50 ms still to run; the 160 ms below would
  // otherwise reach the deadline.
  owner->free_now();
  tree.step_frames(10, 16);
  EXPECT_FALSE(fired);
}

TEST(Tween, SequenceParallelDelayAndCompletion) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* owner = tree.root()->make_child<Node>("N");
  double a = 0, b = 0;
  std::vector<std::string> log;
  Ref<Tween> tw = tree.create_tween(owner);
  tw->tween_value<double>(0.0, 10.0, 0.1, [&](const double& v) { a = v; });
  // Runs in the same step as the tween before it. It starts after 0.1 s and takes 0.2 s, so the
  // step lasts 0.3 s and the callback waits for this longer half.
  tw->parallel().tween_value<double>(0.0, 1.0, 0.2, [&](const double& v) { b = v; }).set_delay(0.1);
  tw->tween_callback([&] { log.push_back("after both"); });
  tw->finished.connect([&] { log.push_back("finished"); });

  tree.step(50);
  EXPECT_NEAR(a, 5.0, 1e-9);
  EXPECT_EQ(b, 0.0);  // still in its delay
  tree.step(100);
  EXPECT_NEAR(a, 10.0, 1e-9);
  // At 150 ms this value is 50 ms into its 200 ms, a quarter of the way.
  EXPECT_NEAR(b, 0.25, 1e-9);
  EXPECT_TRUE(log.empty());
  // Goes to 350 ms, past the end of the step at 300, so the last value, the callback and the
  // finished signal all come within this one frame, in that order.
  tree.step(200);
  EXPECT_NEAR(b, 1.0, 1e-9);
  EXPECT_EQ(log, (std::vector<std::string>{"after both", "finished"}));
  EXPECT_FALSE(tw);
}

TEST(Tween, KillStopsWithoutTheEndStepAndOwnerDeathStopsIt) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* owner = tree.root()->make_child<Node>("N");
  double v = 0;
  bool end_step = false, finished = false;
  Ref<Tween> tw = tree.create_tween(owner);
  tw->tween_method([&](double t) { v = t; }, 1.0);
  tw->tween_callback([&] { end_step = true; });
  tw->finished.connect([&] { finished = true; });
  tree.step(500);
  // Killed half-way, the value stays at 0.5 and neither the callback nor finished runs, so work
  // that must happen in the end cannot hang on either of them.
  tw->kill();
  tree.step(1000);
  EXPECT_NEAR(v, 0.5, 1e-9);
  EXPECT_FALSE(end_step);
  EXPECT_FALSE(finished);

  double w = 0;
  Ref<Tween> other = tree.create_tween(owner);
  other->tween_method([&](double t) { w = t; }, 1.0);
  tree.step(100);
  // The tween has run 100 ms of its second, so 0.1 is the last value it may write.
  owner->free_now();
  tree.step(2000);
  EXPECT_NEAR(w, 0.1, 1e-9);
}

TEST(Tween, LoopsRepeatTheStepsAndEndlessOnesRunUntilKilled) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* owner = tree.root()->make_child<Node>("N");
  // A pulse down and back, endlessly: a frame that ends the round carries
  // its rest into the next one.
  double scale = 1.0;
  Ref<Tween> pulse = tree.create_tween(owner);
  // Zero stands for no limit, not for no rounds.
  pulse->set_loops(0);
  pulse->tween_value<double>(1.0, 0.5, 1.0, [&](const double& v) { scale = v; });
  pulse->tween_value<double>(0.5, 1.0, 1.0, [&](const double& v) { scale = v; });
  tree.step(500);
  EXPECT_NEAR(scale, 0.75, 1e-9);
  // 2500 ms in total with rounds of 2000 ms: one round is done and the second is 500 ms in, at
  // 0.75 again.
  tree.step(2000);  // past the end of the round by half a second
  EXPECT_NEAR(scale, 0.75, 1e-9);
  EXPECT_EQ(pulse->loops_done(), 1);
  // Ten more seconds make 12.5 s, which is six full rounds and half a second.
  for (int i = 0; i < 40; ++i) tree.step(250);
  EXPECT_EQ(pulse->loops_done(), 6);
  EXPECT_TRUE(pulse->is_running());
  pulse->kill();

  // Three rounds, then it finishes; a round of no time runs once a frame.
  int calls = 0, instant = 0;
  bool finished = false;
  Ref<Tween> three = tree.create_tween(owner);
  three->set_loops(3);
  // Only the end of a round gives t >= 1.0, so this counts rounds, however many frames each takes.
  three->tween_method([&](double t) { calls += t >= 1.0 ? 1 : 0; }, 0.1);
  three->finished.connect([&] { finished = true; });
  Ref<Tween> zero = tree.create_tween(owner);
  zero->set_loops(0);
  zero->tween_callback([&] { ++instant; });
  // One frame is long enough for all three rounds of 0.1 s. The endless tween takes no time at
  // all, so without a limit of one round a frame this step would never return.
  tree.step(1000);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(finished);
  EXPECT_EQ(instant, 1);
  tree.step(16);
  EXPECT_EQ(instant, 2);
}

TEST(Tween, EasingCurvesHitTheirEndsAndCustomCurvesApply) {
  for (Trans t : {Trans::Linear, Trans::Sine, Trans::Quad, Trans::Cubic, Trans::Quart, Trans::Quint, Trans::Expo,
                  Trans::Circ, Trans::Back, Trans::Elastic, Trans::Bounce, Trans::Spring}) {
    for (Ease e : {Ease::In, Ease::Out, Ease::InOut, Ease::OutIn}) {
      // The comparison allows only a few units in the last place, which leaves no room at 0 for
      // the remainder of a plain exponential curve, 2^-10.
      EXPECT_DOUBLE_EQ(ease_value(t, e, 0.0), 0.0);
      EXPECT_DOUBLE_EQ(ease_value(t, e, 1.0), 1.0);
      EXPECT_TRUE(std::isfinite(ease_value(t, e, 0.37)));
    }
  }
  // In gives 0.5 * 0.5 = 0.25, and Out is its mirror image, 1 - 0.25 = 0.75.
  EXPECT_NEAR(ease_value(Trans::Quad, Ease::In, 0.5), 0.25, 1e-12);
  EXPECT_NEAR(ease_value(Trans::Quad, Ease::Out, 0.5), 0.75, 1e-12);
  EXPECT_NEAR(ease_value(Trans::Sine, Ease::InOut, 0.5), 0.5, 1e-12);
  EXPECT_GT(ease_value(Trans::Back, Ease::Out, 0.6), 1.0);  // overshoots

  SceneTree tree(std::make_unique<ManualClock>());
  double v = 0;
  Ref<Tween> tw = tree.create_tween(nullptr);
  // The curve replaces the easing: half-way gives 0.5 cubed, 0.125.
  tw->tween_method([&](double t) { v = t; }, 1.0).set_custom([](double t) { return t * t * t; });
  tree.step(500);
  EXPECT_NEAR(v, 0.125, 1e-9);
}
