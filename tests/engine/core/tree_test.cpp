// The frame: passes, their order, fixed-rate physics, deferred calls.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/core/staged_build.h"

using namespace orv;

namespace {

// Drives scene trees through frames and checks what ran, in which order and how often, along with
// names, groups, singletons, metadata and quit requests. Recorder nodes append tagged lines such
// as "ph:A" to a log they point to but do not own, and a test compares the whole log with an
// expected list. Entering the tree writes to that log too, so tests about the passes clear it once
// their nodes are in place. Tests that advance frames build the tree on a ManualClock and give
// step() the frame's length in milliseconds, so the expected counts follow from arithmetic and not
// from the machine's speed.
struct Recorder : Node {
  std::vector<std::string>* log;
  Recorder(std::string name, std::vector<std::string>* l, bool process, bool physics) : Node(std::move(name)), log(l) {
    set_process(process);
    set_physics_process(physics);
  }
  void _process(double) override { log->push_back("p:" + name()); }
  void _physics_process(double) override { log->push_back("ph:" + name()); }
  void _enter_tree() override { log->push_back("enter:" + name()); }
  void _ready() override { log->push_back("ready:" + name()); }
  void _exit_tree() override { log->push_back("exit:" + name()); }
};

}  // namespace

TEST(SceneTree, PhysicsRateDoesNotDependOnFrameLengths) {
  SceneTree tree(std::make_unique<ManualClock>());
  std::vector<double> deltas;
  tree.physics_stepped.connect([&](double dt) { deltas.push_back(dt); });
  // 1000 ms in frames of uneven length (none long enough to hit the cap).
  const double frames[] = {5, 40, 16, 100, 3, 33, 120, 7, 46, 130, 110, 90, 125, 75, 100};
  // The lengths add up to 1000 ms, so 60 ticks are due in all. The longest frame, 130 ms, is worth
  // 7.8 ticks and stays below the 8 that one frame may run; a longer one could lose ticks and
  // break the count.
  for (double ms : frames) tree.step(ms);
  EXPECT_EQ(deltas.size(), 60u);
  // Each tick reports the fixed step, whether its frame lasted 3 ms or 130 ms.
  for (double d : deltas) EXPECT_DOUBLE_EQ(d, 1.0 / 60.0);

  tree.set_physics_ticks_per_second(90);
  deltas.clear();
  // At 90 ticks a second a 10 ms frame is worth 0.9 of a tick, so some frames run none. The count
  // reaches 90 because the remainder is carried from frame to frame.
  for (int i = 0; i < 100; ++i) tree.step(10);
  EXPECT_EQ(deltas.size(), 90u);
}

TEST(SceneTree, TheTimeScaleSlowsThePassesButNotTheClockOrItsTimers) {
  SceneTree tree(std::make_unique<ManualClock>());
  struct Timed : Node {
    double process = 0.0, physics = 0.0;
    Timed() : Node("Timed") {
      set_process(true);
      set_physics_process(true);
    }
    void _process(double d) override { process += d; }
    void _physics_process(double d) override { physics += d; }
  };
  auto* n = tree.root()->make_child<Timed>();
  int ticks = 0;
  tree.physics_frame.connect([&] { ++ticks; });
  bool fired = false;
  tree.create_timer(400, nullptr, [&](Timer*) { fired = true; });
  tree.set_time_scale(0.5);
  // Thirty frames make 0.5 s of real time and 0.25 s of scaled time. The scaled time gives 0.25 *
  // 60 = 15 physics ticks, while the 400 ms timer fires because it counts the 500 real ones; on
  // scaled time it would still be waiting.
  for (int i = 0; i < 30; ++i) tree.step(1000.0 / 60.0);  // half a second of real time
  EXPECT_NEAR(n->process, 0.25, 1e-9);
  EXPECT_EQ(ticks, 15) << "physics runs at half the rate";
  // Scaling changes how many ticks run and leaves the tick's length alone: 15 ticks of a full 1/60
  // s each.
  EXPECT_NEAR(n->physics, 15.0 / 60.0, 1e-9);
  EXPECT_NEAR(tree.last_delta(), 0.5 / 60.0, 1e-12);
  EXPECT_NEAR(tree.last_real_delta(), 1.0 / 60.0, 1e-12);
  EXPECT_TRUE(fired) << "timers keep real time";
  // A negative or NaN scale is ignored and the previous value stays, so the 0.5 set above must
  // survive both.
  for (double bad : {-1.0, std::nan("")}) {
    tree.set_time_scale(bad);
    EXPECT_EQ(tree.time_scale(), 0.5);
  }
  // Zero is a valid scale, unlike the two values before it: the frame still steps but adds nothing
  // to the process time.
  tree.set_time_scale(0.0);
  tree.step(100);
  EXPECT_NEAR(n->process, 0.25, 1e-9) << "a paused world";
}

TEST(SceneTree, AVeryLongFrameIsCappedInsteadOfSpiralling) {
  SceneTree tree(std::make_unique<ManualClock>());
  int ticks = 0;
  tree.physics_frame.connect([&] { ++ticks; });
  // 5000 ms would be worth 300 ticks at the default rate; the cap lets 8 of them run.
  tree.step(5000);
  EXPECT_EQ(ticks, 8);
  // One more tick here shows that the time beyond the cap was dropped. Had it been kept as a
  // backlog, this frame would run up to the cap again. The length is rounded up from 1000/60 so
  // that a whole tick is due.
  tree.step(16.6667);
  EXPECT_EQ(ticks, 9);
}

TEST(SceneTree, FrameOrderPhysicsThenProcessThenDeferredThenFrees) {
  std::vector<std::string> log;  // outlives the tree: nodes log while it is torn down
  SceneTree tree(std::make_unique<ManualClock>());
  // A takes part in both passes and B in the process pass alone, which is why the expected log has
  // "ph:A" but no "ph:B".
  auto* a = tree.root()->add_child(std::make_unique<Recorder>("A", &log, true, true));
  tree.root()->add_child(std::make_unique<Recorder>("B", &log, true, false));
  log.clear();
  // Everything is requested from inside the frame, so the log shows where in that same frame each
  // request is served.
  tree.process_frame.connect_once([&] {
    tree.call_deferred([&] { log.push_back("deferred1"); });
    // This call belongs to the node that is queued for freeing below. It still runs, because
    // queued frees come after the deferred calls and its owner is alive until then.
    tree.call_deferred(a, [&] {
      log.push_back("deferred2");
      // A call deferred while the deferred calls are being run joins the same frame, ahead of the
      // frees.
      tree.call_deferred([&] { log.push_back("deferred-from-deferred"); });
    });
    a->queue_free();
  });
  tree.frame_ended.connect_once([&] { log.push_back("frame_ended"); });
  // 16.7 ms is just over one 60 Hz tick, so exactly one physics pass runs.
  tree.step(16.7);
  EXPECT_EQ(log, (std::vector<std::string>{"ph:A", "p:A", "p:B", "deferred1", "deferred2", "deferred-from-deferred",
                                           "exit:A", "frame_ended"}));
}

TEST(SceneTree, DeferredCallOfAFreedOwnerIsSkipped) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* n = tree.root()->make_child<Node>("N");
  bool ran = false;
  tree.call_deferred(n, [&] { ran = true; });
  // free_now() destroys the node at once, before the frame that would have run its call. The tree
  // must notice that the owner is gone, as the pending call still names it.
  n->free_now();
  tree.step(16);
  EXPECT_FALSE(ran);
}

TEST(SceneTree, PrioritiesOrderCallbacksAndTiesKeepTreeOrder) {
  std::vector<std::string> log;  // outlives the tree: nodes log while it is torn down
  SceneTree tree(std::make_unique<ManualClock>());
  auto* late = tree.root()->add_child(std::make_unique<Recorder>("Late", &log, false, true));
  auto* parent = tree.root()->add_child(std::make_unique<Recorder>("Parent", &log, false, true));
  parent->add_child(std::make_unique<Recorder>("Child", &log, false, true));
  // Late was added first and would lead in tree order; the higher priority number moves it behind
  // the others. Parent and Child keep equal priorities, so the parent still comes before its
  // child.
  late->set_physics_process_priority(1);
  log.clear();
  tree.step(16.7);
  EXPECT_EQ(log, (std::vector<std::string>{"ph:Parent", "ph:Child", "ph:Late"}));
}

TEST(SceneTree, EnterTopDownReadyBottomUpOnce) {
  std::vector<std::string> log;  // outlives the tree: nodes log while it is torn down
  SceneTree tree(std::make_unique<ManualClock>());
  // The branch is assembled outside the tree, where adding children logs nothing; the callbacks
  // all come when its top node is added to the root.
  auto branch = std::make_unique<Recorder>("P", &log, false, false);
  branch->add_child(std::make_unique<Recorder>("C1", &log, false, false));
  branch->add_child(std::make_unique<Recorder>("C2", &log, false, false));
  Node* p = tree.root()->add_child(std::move(branch));
  EXPECT_EQ(log, (std::vector<std::string>{"enter:P", "enter:C1", "enter:C2", "ready:C1", "ready:C2", "ready:P"}));
  log.clear();
  // remove_child() hands ownership back, so the branch survives and can be added again. Leaving
  // runs in the reverse of the entering order, and the second entry brings no "ready" lines, since
  // a node becomes ready once in its life.
  auto detached = tree.root()->remove_child(p);
  tree.root()->add_child(std::move(detached));
  EXPECT_EQ(log, (std::vector<std::string>{"exit:C2", "exit:C1", "exit:P", "enter:P", "enter:C1", "enter:C2"}));
}

// Names stay unique and findable through every way a child comes and goes:
// added, renamed, removed, freed, and its parent freed.
TEST(SceneTree, ChildNamesFollowRenamesRemovalsAndFrees) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* room = tree.root()->make_child<Node>("Room");
  std::vector<Node*> boxes;
  // The first child keeps the plain name and later ones are numbered from 2, so boxes[i] is "Box"
  // followed by i + 1 for i > 0. The checks below rely on that offset: boxes[5] is "Box6".
  for (int i = 0; i < 300; ++i) boxes.push_back(room->add_child(std::make_unique<Node>("Box"), true));
  EXPECT_EQ(boxes[299]->name(), "Box300");
  for (Node* b : boxes) ASSERT_EQ(room->find_child(b->name()), b);

  boxes[5]->set_name("Lid");  // "Box6" is free again, "Lid" is taken
  EXPECT_EQ(room->find_child("Lid"), boxes[5]);
  EXPECT_EQ(room->find_child("Box6"), nullptr);
  Node* again = room->add_child(std::make_unique<Node>("Box6"), true);
  EXPECT_EQ(again->name(), "Box6");
  // Renaming resolves clashes as adding does: boxes[5] already holds "Lid", so this one becomes
  // "Lid2".
  boxes[7]->set_name("Lid");
  EXPECT_EQ(boxes[7]->name(), "Lid2");

  // The removed node lives on in `taken`, still named "Box10", yet its former parent must no
  // longer find it and must be free to give the name out again.
  std::unique_ptr<Node> taken = room->remove_child(boxes[9]);
  EXPECT_EQ(room->find_child("Box10"), nullptr);
  taken->set_name("Loose");  // no parent: nothing to update
  EXPECT_EQ(room->add_child(std::make_unique<Node>("Box10"), true)->name(), "Box10");

  boxes[20]->free_now();
  EXPECT_EQ(room->find_child("Box21"), nullptr);
  boxes[21]->queue_free();
  // The queued free takes effect during the step, after which "Box22" must be gone while its
  // neighbour "Box23" is still found.
  tree.step(16);
  EXPECT_EQ(room->find_child("Box22"), nullptr);
  EXPECT_EQ(room->find_child("Box23"), boxes[22]);
  room->free_now();
  EXPECT_EQ(tree.root()->find_child("Room"), nullptr);
}

TEST(SceneTree, NamesPathsGroupsAndSingletons) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* room = tree.root()->make_child<Node>("Room");
  Node* box1 = room->add_child(std::make_unique<Node>("Box"), true);
  Node* box2 = room->add_child(std::make_unique<Node>("Box"), true);
  // Without the second argument a clashing name is still made unique, but its form is not promised
  // here, so the checks just require that it differs from both siblings.
  Node* box3 = room->add_child(std::make_unique<Node>("Box"));
  EXPECT_EQ(box1->name(), "Box");
  EXPECT_EQ(box2->name(), "Box2");
  EXPECT_NE(box3->name(), "Box");
  EXPECT_NE(box3->name(), "Box2");
  Node* lid = box2->make_child<Node>("Lid");
  EXPECT_EQ(room->get_node("Box2/Lid"), lid);
  // Each ".." climbs one parent: from Lid to Box2, then to Room, whose child Box is the target.
  EXPECT_EQ(lid->get_node("../../Box"), box1);
  EXPECT_EQ(lid->get_node("/root/Room/Box2"), box2);
  EXPECT_EQ(room->get_node("Nope/Lid"), nullptr);
  EXPECT_EQ(lid->path(), "/root/Room/Box2/Lid");
  box1->make_child<Node>("Lid");
  // First in tree order: Box's Lid comes before Box2's.
  EXPECT_EQ(room->find_descendant("Lid")->parent(), box1);

  // The groups are joined in the opposite order to the tree's, so the result below proves that
  // members are listed in tree order and not in joining order.
  box2->add_to_group("things");
  box1->add_to_group("things");
  auto members = tree.nodes_in_group("things");
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0], box1);
  EXPECT_EQ(members[1], box2);
  // Freeing a member takes it out of its groups without a call to remove_from_group().
  box1->free_now();
  EXPECT_EQ(tree.nodes_in_group("things").size(), 1u);

  struct Service : Node {
    Service() : Node("Service") {}
  };
  auto* s = tree.add_singleton(std::make_unique<Service>());
  EXPECT_EQ(tree.singleton<Service>(), s);
  s->free_now();
  EXPECT_EQ(tree.singleton<Service>(), nullptr);

  // A node may also be found by a narrow view of itself, for as long as it lives.
  struct Counter {
    virtual ~Counter() = default;
    virtual int count() const = 0;
  };
  struct Tally : Node, Counter {
    Tally() : Node("Tally") {}
    int count() const override { return 3; }
  };
  auto* tally = tree.root()->add_child(std::make_unique<Tally>());
  // The node is passed as the owner and, separately, as the Counter it can be seen as. The lookup
  // goes by the registered type, so asking for Tally finds nothing, and freeing the owner
  // withdraws the view.
  tree.register_singleton<Counter>(tally, *tally);
  ASSERT_EQ(tree.singleton<Counter>(), static_cast<Counter*>(tally));
  EXPECT_EQ(tree.singleton<Counter>()->count(), 3);
  EXPECT_EQ(tree.singleton<Tally>(), nullptr) << "only the view was registered";
  tally->free_now();
  EXPECT_EQ(tree.singleton<Counter>(), nullptr);

  // A view is withdrawn only by the owner that registered it last.
  auto* first = tree.root()->add_child(std::make_unique<Tally>());
  auto* second = tree.root()->add_child(std::make_unique<Tally>());
  tree.register_singleton<Counter>(first, *first);
  tree.register_singleton<Counter>(second, *second);
  // The second registration replaced the first, so this withdrawal by the former owner must change
  // nothing; otherwise a node on its way out could remove its successor's view.
  tree.unregister_singleton<Counter>(*first);
  EXPECT_EQ(tree.singleton<Counter>(), static_cast<Counter*>(second)) << "a newer owner's view stays";
  tree.unregister_singleton<Counter>(*second);
  EXPECT_EQ(tree.singleton<Counter>(), nullptr);
  EXPECT_NE(second->tree(), nullptr) << "withdrawing the view leaves its owner alone";
}

// Each joining and leaving is told once: by hand, and as a node with groups
// enters or leaves the tree; a node outside the tree tells nothing.
TEST(SceneTree, GroupJoinsAndLeavesAreToldOnceEach) {
  SceneTree tree;
  std::vector<std::string> told;
  Node* owner = tree.root()->make_child<Node>("Owner");
  tree.group_joined.connect(owner, [&](Node* n, std::string_view g) { told.push_back("+" + n->name() + ":" + std::string(g)); });
  tree.group_left.connect(owner, [&](Node* n, std::string_view g) { told.push_back("-" + n->name() + ":" + std::string(g)); });
  Node* a = tree.root()->make_child<Node>("A");
  a->add_to_group("drops");
  // Joining a group twice, or leaving one twice, changes nothing the second time, so neither
  // repeat may emit a signal.
  a->add_to_group("drops");
  a->remove_from_group("drops");
  a->remove_from_group("drops");
  auto loose = std::make_unique<Node>("B");
  loose->add_to_group("drops");
  EXPECT_EQ(told, (std::vector<std::string>{"+A:drops", "-A:drops"}));
  // Entering the tree announces the group that B joined while it was loose.
  Node* b = a->add_child(std::move(loose));
  b->add_to_group("lit");
  // Leaving the tree announces one departure for each group B is in, and destroying the detached
  // node afterwards must not announce them again.
  a->remove_child(b).reset();
  EXPECT_EQ(told, (std::vector<std::string>{"+A:drops", "-A:drops", "+B:drops", "+B:lit", "-B:drops", "-B:lit"}));
}

TEST(SceneTree, MetadataIsARecordPerNode) {
  Node n("N");
  n.set_meta("thing_id", "lamp");
  n.set_meta("grab_scale", 0.25);
  EXPECT_TRUE(n.has_meta("thing_id"));
  EXPECT_EQ(n.get_meta("thing_id"), "lamp");
  // A missing key yields the fallback given by the caller.
  EXPECT_EQ(n.get_meta("missing", 7), 7);
  n.remove_meta("thing_id");
  EXPECT_FALSE(n.has_meta("thing_id"));
}

TEST(SceneTree, CloseAndBackRequestsQuitUnlessTheirAutomaticQuitIsOff) {
  struct Case {
    const char* name;
    // Pointers to members let one loop body test both kinds of request: the call that raises it,
    // the switch for its automatic quit and the signal it emits.
    void (SceneTree::*notify)();
    void (SceneTree::*automatic)(bool);
    Signal<> SceneTree::*signal;
  };
  const Case cases[] = {
      {"window close", &SceneTree::notify_close_request, &SceneTree::set_auto_accept_quit, &SceneTree::close_requested},
      {"back request", &SceneTree::notify_go_back, &SceneTree::set_quit_on_go_back, &SceneTree::go_back_requested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneTree by_default(std::make_unique<ManualClock>());
    (by_default.*c.notify)();
    EXPECT_TRUE(by_default.quit_requested());

    // With the automatic quit off the signal is still emitted, leaving the decision to whoever
    // listens.
    SceneTree asked(std::make_unique<ManualClock>());
    (asked.*c.automatic)(false);
    int heard = 0;
    (asked.*c.signal).connect([&] { ++heard; });
    (asked.*c.notify)();
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(asked.quit_requested());
  }
}

TEST(SceneTree, TheMainLoopHandsAWindowCloseToTheTreeOncePerPress) {
  SceneTree tree(std::make_unique<ManualClock>());
  tree.set_auto_accept_quit(false);
  int requests = 0, frames = 0;
  tree.close_requested.connect([&] { ++requests; });
  MainLoopOptions loop;
  loop.target_fps = 1e9;  // nothing to pace: the tree's clock is manual
  // The window asks to close from frame 3 to 6 and again from frame 9; the
  // owner quits at frame 12.
  loop.after_frame = [&] {
    ++frames;
    if (frames == 12) tree.quit(7);
    // False means that the window is asking to close. The loop must pass on the change from true
    // to false and not each false frame: frames 3 to 6 make one request, and frames 9 to 12 the
    // second.
    return !((frames >= 3 && frames <= 6) || frames >= 9);
  };
  // The exit code is the one given to quit(), and the frame that called it is the last.
  EXPECT_EQ(run_main_loop(tree, loop), 7);
  EXPECT_EQ(frames, 12);
  EXPECT_EQ(requests, 2);

  // With the automatic quit on, the first request ends the loop.
  SceneTree plain(std::make_unique<ManualClock>());
  int plain_frames = 0;
  loop.after_frame = [&] { return ++plain_frames < 4; };
  // The callback first returns false on frame 4. The tree accepts the request at once, so no fifth
  // frame runs and the exit code is 0.
  EXPECT_EQ(run_main_loop(plain, loop), 0);
  EXPECT_EQ(plain_frames, 4);
}

// A build's stages run a frame each: what they defer runs once, after the
// last stage, in the order deferred, as if one call had run them all; calls
// others defer meanwhile run at the end of their own frames, and a call
// whose owner went meanwhile is skipped.
TEST(SceneTree, AStagedBuildHoldsWhatItsStagesDeferUntilItsLastStage) {
  SceneTree tree(std::make_unique<ManualClock>());
  std::vector<std::string> log;
  Node* owner = tree.root()->add_child(std::make_unique<Node>("Owner"));
  StagedBuild build(tree, {[&] { tree.call_deferred([&] { log.push_back("a"); }); },
                           [&] {
                             tree.call_deferred(owner, [&] { log.push_back("gone"); });
                             tree.call_deferred([&] { log.push_back("b"); });
                           },
                           [&] { tree.call_deferred([&] { log.push_back("c"); }); }});
  build.run_next();
  // Deferred outside a stage, so it is not held, although the build is only a third done.
  tree.call_deferred([&] { log.push_back("other"); });
  tree.step(16);
  EXPECT_EQ(log, (std::vector<std::string>{"other"}));
  build.run_next();
  // The owner goes after its call was deferred but before the build releases it. The owner is
  // therefore checked when the call is due to run, and "gone" never reaches the log.
  owner->free_now();
  tree.step(16);
  EXPECT_EQ(log, (std::vector<std::string>{"other"}));
  EXPECT_FALSE(build.done());
  // The last stage releases the held calls but does not run them; they wait for the end of the
  // next step.
  build.run_next();
  EXPECT_TRUE(build.done());
  tree.step(16);
  EXPECT_EQ(log, (std::vector<std::string>{"other", "a", "b", "c"}));

  // The rest at once: the same calls, at the end of that frame.
  log.clear();
  StagedBuild rest(tree, {[&] { tree.call_deferred([&] { log.push_back("1"); }); },
                          [&] { tree.call_deferred([&] { log.push_back("2"); }); }});
  rest.run_next();
  // Running the remaining stages at once must not run their calls either, so the log stays empty
  // until the step.
  rest.run_rest();
  EXPECT_TRUE(log.empty());
  tree.step(16);
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2"}));
}
