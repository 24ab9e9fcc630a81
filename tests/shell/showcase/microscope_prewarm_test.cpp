// Building the flight's world ahead of the dive, at once or one step per
// frame in the advert flavour, and drawing the warm-up frames offscreen or
// in the wearer's own view, which is put back however the draw ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/frame_cpu_log.h"
#include "engine/core/log.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/environment.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/render_backend.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/bloom/return_to_study.h"
#include "shell/showcase/living_scale/flight_score.h"
#include "shell/showcase/optics/ocular_train.h"
#include "tests/support/held_workers.h"
#include "tests/support/node_digest.h"
#include "tests/shell/showcase/microscope_fixture.h"

namespace orv::shell {
namespace {

using Phase = MicroscopeTransition::Phase;
using Scene = test::DiveScene;

struct Drawn {
  bool done = false;
  bool result = false;
};

Task<> await_into(Task<bool> task, Drawn* out) {
  out->result = co_await std::move(task);
  out->done = true;
}

// Starts the warm-up draw; `out` is filled when it ends.
void start_warm_up(Scene& s, Drawn* out) {
  (void)s.t.tree().spawn(nullptr, await_into(s.dive->prewarm_flight_render(), out));
}

// The wearer's own view, seen through the scene's camera with `mask`, and
// no opening draw bound, so a warm-up draws into it.
Viewport* wearers_view(Scene& s, std::uint32_t mask) {
  Viewport* vp = RenderServer::of(s.t.tree()).main_viewport();
  vp->set_use_xr(true);
  s.camera->make_current();
  s.camera->set_cull_mask(mask);
  s.dive->bind_viewer(nullptr);
  return vp;
}

TEST(MicroscopePrewarm, AnIncompleteKitRefusesEveryPrewarmAndTheDive) {
  Scene s(test::DiveScene::Options{true, 18});
  log::Capture lines(true);
  EXPECT_FALSE(s.dive->prewarm_living_scale());
  s.place_eye(0.516f, 0.0f);
  EXPECT_FALSE(s.dive->trigger_dive());
  EXPECT_EQ(s.dive->phase(), Phase::Idle);
  Drawn ad, render;
  (void)s.t.tree().spawn(nullptr, await_into(s.dive->prewarm_ad_flight(nullptr), &ad));
  start_warm_up(s, &render);
  s.t.tree().step_frames(3, 16);
  EXPECT_TRUE(ad.done && render.done);
  EXPECT_FALSE(ad.result || render.result);
  const auto& all = lines.lines();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) {
                            return l.find("MicroscopeTransition: expected 19 PDB meshes, found 18") != std::string::npos;
                          }),
            4);
  ASSERT_NE(s.dive->living_scale(), nullptr);
  EXPECT_FALSE(s.dive->living_scale()->is_visible());
  EXPECT_FALSE(s.dive->prewarmed());
  EXPECT_EQ(s.worlds_made, 1);
}

TEST(MicroscopePrewarm, OneCallBuildsWorldScoreAndSwellOnceOnTheFlightLayer) {
  Scene s;
  ASSERT_TRUE(s.dive->prewarm_living_scale());
  LivingScaleWorld* world = s.dive->living_scale();
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->name(), "LivingScaleWorld");
  EXPECT_EQ(world->parent(), s.dive);
  EXPECT_FALSE(world->manage_world_environment);
  EXPECT_EQ(world->thermal_fps, 90.0);
  EXPECT_FALSE(world->is_visible());
  EXPECT_EQ(world->steps_run.size(), 11u);
  EXPECT_NE(s.dive->score(), nullptr);
  EXPECT_NE(s.dive->swell_player()->stream(), nullptr);
  EXPECT_EQ(s.dive->coda(), nullptr);  // only in the advert flavour
  EXPECT_TRUE(s.dive->prewarm_living_scale());
  EXPECT_EQ(world->steps_run.size(), 11u);
  EXPECT_EQ(s.worlds_made, 1);
}

TEST(MicroscopePrewarm, TheAdvertBuildRunsOneStepPerFrameAndNothingElseBuildsMeanwhile) {
  Scene s(test::DiveScene::Options{true});
  std::vector<std::string> progress;
  log::Capture lines(true);
  Drawn built;
  (void)s.t.tree().spawn(
      nullptr, await_into(s.dive->prewarm_ad_flight([&](const std::string& text) { progress.push_back(text); }), &built));
  s.t.tree().step(16);
  ASSERT_TRUE(s.dive->building());
  // A dive or a one-call prewarm mid-build builds nothing twice.
  s.place_eye(0.516f, 0.0f);
  EXPECT_FALSE(s.dive->trigger_dive());
  EXPECT_FALSE(s.dive->prewarm_living_scale());
  Drawn second;
  (void)s.t.tree().spawn(nullptr, await_into(s.dive->prewarm_ad_flight(nullptr), &second));
  EXPECT_TRUE(second.done);
  EXPECT_FALSE(second.result);
  for (int k = 0; k < 14 && !built.done; ++k) s.t.tree().step(16);
  ASSERT_TRUE(built.done);
  EXPECT_TRUE(built.result);
  ASSERT_EQ(progress.size(), 11u);
  EXPECT_EQ(progress.front(), "Preparing the cell lesson\u2026 1 / 11");
  EXPECT_EQ(progress.back(), "Preparing the cell lesson\u2026 11 / 11");
  const auto steps = lines.matching("ORVANE_AD_CELL step=");
  ASSERT_EQ(steps.size(), 11u);
  EXPECT_EQ(steps.front().rfind("ORVANE_AD_CELL step=_begin_world ms=", 0), 0u);
  EXPECT_EQ(steps.back().rfind("ORVANE_AD_CELL step=_finish_world ms=", 0), 0u);
  EXPECT_EQ(s.dive->living_scale()->steps_run.size(), 11u);
  EXPECT_TRUE(s.dive->prewarmed());
  ASSERT_NE(s.dive->coda(), nullptr);
  EXPECT_EQ(s.dive->coda()->parent(), s.dive->living_scale());
  // Once built, a second call answers at once without progress.
  progress.clear();
  Drawn again;
  (void)s.t.tree().spawn(nullptr, await_into(s.dive->prewarm_ad_flight([&](const std::string& t) {
    progress.push_back(t);
  }), &again));
  EXPECT_TRUE(again.done && again.result);
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(s.dive->prewarm_living_scale());
  EXPECT_EQ(s.dive->living_scale()->steps_run.size(), 11u);
}

std::size_t containing(const log::Capture& lines, const std::string& needle) {
  const auto& all = lines.lines();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

// Steps frames until the started build ends; at most one build step a
// frame. The crowd waits on workers that run on the real clock, so the
// frames are counted, not timed.
int step_until_built(Scene& s, std::vector<std::size_t>* per_frame = nullptr) {
  int frames = 0;
  while (s.dive->stepping() && frames < 5'000'000) {
    s.t.tree().step(16);
    ++frames;
    if (per_frame && s.dive->living_scale()) per_frame->push_back(s.dive->living_scale()->steps_run.size());
  }
  return frames;
}

// The levels of detail made on workers reduce every mesh as the one call did.
void expect_same_levels(const LivingScaleWorld& world, const LivingScaleWorld& made) {
  ASSERT_FALSE(made.kit.variants.empty());
  ASSERT_EQ(world.kit.variants.size(), made.kit.variants.size());
  for (const auto& [key, mesh] : made.kit.variants) {
    const auto other = world.kit.variants.find(key);
    ASSERT_NE(other, world.kit.variants.end()) << key;
    ASSERT_TRUE(mesh && other->second && mesh->surface(0) && other->second->surface(0)) << key;
    EXPECT_EQ(other->second->surface(0)->arrays.indices, mesh->surface(0)->arrays.indices) << key;
    EXPECT_EQ(other->second->surface(0)->arrays.positions, mesh->surface(0)->arrays.positions) << key;
  }
}

// The world's nodes in tree order with what each draws (see node_digest):
// a machine built in stages over frames makes the same nodes, in the same
// order, with the same geometry as one built at once.
std::vector<std::string> tree_of(const LivingScaleWorld& world) { return test::node_digest(world); }

void expect_same_tree(const LivingScaleWorld& world, const LivingScaleWorld& made) {
  const std::vector<std::string> a = tree_of(world), b = tree_of(made);
  EXPECT_GT(b.size(), 100u);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "node " << i;
}

// The sample package's finer meshes, which the flight reduces, so their
// levels of detail are made (on workers, when the build is stepped).
void finer_kit(Scene& s) { test::write_living_kit(s.kit, test::kLivingSampleShape); }

TEST(MicroscopePrewarm, AStartedBuildRunsAStepAFrameAndMakesTheWorldTheOneCallMakes) {
  Scene once;
  finer_kit(once);
  ASSERT_TRUE(once.dive->prewarm_living_scale());
  const LivingScaleWorld& made = *once.dive->living_scale();

  Scene s;
  finer_kit(s);
  log::Capture lines(true);
  s.dive->start_world_build();
  EXPECT_TRUE(s.dive->stepping());
  // The mount's own frame creates nothing; the world comes the frame after.
  EXPECT_EQ(s.dive->living_scale(), nullptr);
  std::vector<std::size_t> per_frame;
  (void)step_until_built(s, &per_frame);
  ASSERT_FALSE(s.dive->stepping());
  ASSERT_TRUE(s.dive->prewarmed());
  for (std::size_t k = 1; k < per_frame.size(); ++k) EXPECT_LE(per_frame[k], per_frame[k - 1] + 1) << k;
  LivingScaleWorld* world = s.dive->living_scale();
  EXPECT_EQ(world->steps_run, made.steps_run);
  EXPECT_EQ(world->_crowd_points, made._crowd_points);
  ASSERT_TRUE(world->_motion && made._motion);
  EXPECT_TRUE(world->_motion->image() == made._motion->image()) << "the workers' motion differs from the one call's";
  expect_same_levels(*world, made);
  expect_same_tree(*world, made);
  EXPECT_FALSE(world->is_visible());
  EXPECT_NE(s.dive->score(), nullptr);
  EXPECT_NE(s.dive->swell_player()->stream(), nullptr);
  EXPECT_EQ(containing(lines, "already ran"), 0u);
  // The prewarm then finds it built.
  EXPECT_TRUE(s.dive->prewarm_living_scale());
  EXPECT_EQ(world->steps_run.size(), 11u);
  EXPECT_EQ(s.worlds_made, 1);
  // Built: starting again builds nothing.
  s.dive->start_world_build();
  EXPECT_FALSE(s.dive->stepping());
}

// With the frame log on, every frame of a started build names what it ran:
// at most one part of one step (besides handing workers' results over),
// each step's parts numbered on from 0 without a gap, and the machines
// built a piece a part (the mitochondrion, the gallery, the sanctum) grow
// their nodes over several frames.
TEST(MicroscopePrewarm, EachFrameOfAStartedBuildRunsAtMostOneNamedPart) {
  Scene s;
  finer_kit(s);
  log::Capture lines(true);
  s.t.tree().add_service(std::make_unique<FrameCpuLog>(s.t.tree(), 0.0));
  s.dive->start_world_build();
  // The child counts each machine's node has been seen with.
  std::map<std::string, std::set<int>> grown;
  int frames = 0;
  while (s.dive->stepping() && frames < 5'000'000) {
    s.t.tree().step(16);
    ++frames;
    const LivingScaleWorld* w = s.dive->living_scale();
    if (!w) continue;
    for (const auto& [name, machine] : {std::pair{"mito", w->_mito}, std::pair{"gallery", w->_gallery},
                                        std::pair{"sanctum", w->_sanctum_machine}})
      if (machine && machine->node()) grown[name].insert(machine->node()->child_count());
  }
  ASSERT_TRUE(s.dive->prewarmed());
  std::map<std::string, std::vector<int>> parts;
  std::vector<std::string> world_notes;
  for (const std::string& l : lines.matching("ORVANE_FRAME_WORK frame=")) {
    std::stringstream did(l.substr(l.find("did=") + 4));
    int ran = 0, world = 0;
    for (std::string note; std::getline(did, note, ',');) {
      if (note == "world/waits") continue;  // a frame busy before its part (see below)
      if (note.rfind("world/", 0) == 0) {
        // Making the world and handing its workers their jobs: a frame each.
        EXPECT_EQ(++world, 1) << l;
        world_notes.push_back(note);
        continue;
      }
      const std::size_t slash = note.rfind('/');
      ASSERT_NE(slash, std::string::npos) << l;
      const std::string part = note.substr(slash + 1);
      if (part == "ahead") continue;
      ++ran;
      parts[note.substr(0, slash)].push_back(std::stoi(part));
    }
    EXPECT_LE(ran, 1) << l;
  }
  EXPECT_EQ(world_notes, (std::vector<std::string>{"world/prepare", "world/ahead"}));
  ASSERT_EQ(parts.size(), 11u);
  for (const auto& [step, numbers] : parts) {
    for (std::size_t k = 0; k < numbers.size(); ++k) EXPECT_EQ(numbers[k], int(k)) << step;
    EXPECT_GE(numbers.size(), 1u) << step;
  }
  for (const char* step : {"_begin_world", "_channel", "_tissue", "_cell"}) EXPECT_GE(parts[step].size(), 3u) << step;
  for (const char* machine : {"mito", "gallery", "sanctum"}) EXPECT_GE(grown[machine].size(), 3u) << machine;
}

// A frame whose main thread is already busy when the build's turn comes
// (the frame's drawing ahead of what the last part made, say) runs no part:
// the part waits for the next frame, and the build ends with the world the
// one call makes.
TEST(MicroscopePrewarm, AFrameAlreadyBusyLeavesItsPartToTheNext) {
  Scene once;
  finer_kit(once);
  ASSERT_TRUE(once.dive->prewarm_living_scale());

  Scene s;
  finer_kit(s);
  log::Capture lines(true);
  SceneTree& tree = s.t.tree();
  tree.add_service(std::make_unique<FrameCpuLog>(tree, 0.0));
  // Every third frame spends twice the gate before anything else runs
  // (never more frames in a row than the build lets wait).
  int frame = 0;
  Connection busy = tree.process_frame.connect([&] {
    if (++frame % 3 != 0) return;
    FrameCpuLog::note(tree, "test/busy");
    const double from = FrameCpuLog::thread_cpu_ms();
    while (FrameCpuLog::thread_cpu_ms() - from < 2 * MicroscopeTransition::PART_GATE_MS) {
    }
  });
  s.dive->start_world_build();
  (void)step_until_built(s);
  busy.disconnect();
  ASSERT_TRUE(s.dive->prewarmed());

  int busy_frames = 0, waited = 0;
  bool ahead = false;
  for (const std::string& l : lines.matching("ORVANE_FRAME_WORK frame=")) {
    std::stringstream did(l.substr(l.find("did=") + 4));
    bool is_busy = false, waits = false, ran = false;
    for (std::string note; std::getline(did, note, ',');) {
      if (note == "test/busy") is_busy = true;
      else if (note == "world/waits") waits = true;
      else if (note == "world/ahead") ahead = true;
      else if (note.rfind("world/", 0) != 0 && note.find('/') != std::string::npos &&
               note.substr(note.rfind('/') + 1) != "ahead")
        ran = true;
    }
    waited += waits;
    // From the frame the workers are handed their jobs, a busy frame waits.
    if (!is_busy || !ahead) continue;
    ++busy_frames;
    EXPECT_FALSE(ran) << l;
  }
  EXPECT_GT(busy_frames, 20);
  EXPECT_GE(waited, busy_frames - 2);
  const LivingScaleWorld& world = *s.dive->living_scale();
  EXPECT_EQ(world.steps_run, once.dive->living_scale()->steps_run);
  expect_same_tree(world, *once.dive->living_scale());
}

// The kit's levels of detail come from workers; a step that needs them
// while they are still being made waits a frame at a time instead of making
// them again on the main thread, for a bounded number of frames.
TEST(MicroscopePrewarm, AStepWaitsForTheKitsLevelsTheWorkersAreStillMaking) {
  Scene once;
  finer_kit(once);
  ASSERT_TRUE(once.dive->prewarm_living_scale());

  Scene s;
  finer_kit(s);
  log::Capture lines(true);
  // Every worker busy until let go, so the levels' jobs wait in the queue.
  test::HeldWorkers held(JobPool::of(s.t.tree()));
  s.dive->start_world_build();
  for (int k = 0; k < 40; ++k) s.t.tree().step(16);
  ASSERT_NE(s.dive->living_scale(), nullptr);
  EXPECT_EQ(s.dive->living_scale()->steps_run, std::vector<std::string>{"_begin_world"});
  EXPECT_TRUE(s.dive->living_scale()->kit.variants.empty()) << "a level was made before the workers made it";
  // Workers that do not run for long (a machine busy with other work) hold
  // the build only so many frames; then the steps make what they need.
  for (int k = 40; k < MicroscopeTransition::KIT_LEVELS_WAIT_FRAMES + 20; ++k) s.t.tree().step(16);
  EXPECT_GT(s.dive->living_scale()->steps_run.size(), 1u);
  held.let_go();
  (void)step_until_built(s);
  ASSERT_TRUE(s.dive->prewarmed());
  expect_same_levels(*s.dive->living_scale(), *once.dive->living_scale());
  expect_same_tree(*s.dive->living_scale(), *once.dive->living_scale());
}

TEST(MicroscopePrewarm, ADiveAskedMidBuildFinishesTheBuildFromItsNextStep) {
  Scene once;
  finer_kit(once);
  ASSERT_TRUE(once.dive->prewarm_living_scale());
  // Between steps, and inside the long steps (4: the first of two machines
  // built; 5 and 7 a few frames in: a machine built in stages is half made).
  struct Case {
    std::size_t ran;
    int frames_after;
  };
  for (const Case c : {Case{3, 0}, Case{4, 0}, Case{5, 3}, Case{7, 0}, Case{7, 4}, Case{7, 9}, Case{9, 0}, Case{10, 0}}) {
    const std::size_t ran = c.ran;
    SCOPED_TRACE(testing::Message() << ran << " steps, " << c.frames_after << " frames in");
    Scene s;
    finer_kit(s);
    log::Capture lines(true);
    s.dive->start_world_build();
    for (int k = 0; k < 5'000'000 && !(s.dive->living_scale() && s.dive->living_scale()->steps_run.size() >= ran); ++k)
      s.t.tree().step(16);
    for (int k = 0; k < c.frames_after; ++k) s.t.tree().step(16);
    ASSERT_EQ(s.dive->living_scale()->steps_run.size(), ran);
    ASSERT_TRUE(s.dive->stepping());
    s.place_eye(0.516f, 0.0f);
    EXPECT_TRUE(s.dive->trigger_dive()) << ran;
    EXPECT_TRUE(s.dive->prewarmed());
    EXPECT_EQ(s.dive->living_scale()->steps_run, once.dive->living_scale()->steps_run) << ran;
    EXPECT_EQ(s.dive->living_scale()->_crowd_points, once.dive->living_scale()->_crowd_points) << ran;
    EXPECT_TRUE(s.dive->living_scale()->_motion->image() == once.dive->living_scale()->_motion->image()) << ran;
    expect_same_levels(*s.dive->living_scale(), *once.dive->living_scale());
    expect_same_tree(*s.dive->living_scale(), *once.dive->living_scale());
    // The stepped build sees the world built and stops, running nothing.
    s.t.tree().step(16);
    EXPECT_FALSE(s.dive->stepping());
    EXPECT_EQ(s.dive->living_scale()->steps_run.size(), 11u);
    EXPECT_EQ(containing(lines, "already ran"), 0u) << ran;
    EXPECT_EQ(s.worlds_made, 1);
  }
}

TEST(MicroscopePrewarm, AStartedBuildOnAnIncompleteKitStopsQuietlyAndThePrewarmStillWarns) {
  Scene s(test::DiveScene::Options{false, 18});
  log::Capture lines(true);
  s.dive->start_world_build();
  (void)step_until_built(s);
  EXPECT_FALSE(s.dive->prewarmed());
  EXPECT_EQ(containing(lines, "MicroscopeTransition: expected 19 PDB meshes"), 0u);
  EXPECT_FALSE(s.dive->prewarm_living_scale());
  EXPECT_EQ(containing(lines, "MicroscopeTransition: expected 19 PDB meshes, found 18"), 1u);
}

TEST(MicroscopePrewarm, TheAdvertFlavourStartsNoBuildAhead) {
  Scene s(test::DiveScene::Options{true});
  s.dive->start_world_build();
  EXPECT_FALSE(s.dive->stepping());
  s.t.tree().step_frames(3, 16);
  EXPECT_EQ(s.dive->living_scale(), nullptr);
}

TEST(MicroscopePrewarm, WithoutADisplayNothingIsDrawnAndTheAnswerIsTrue) {
  Scene s;
  Drawn render;
  start_warm_up(s, &render);
  s.t.tree().step(16);
  EXPECT_TRUE(render.done && render.result);
  EXPECT_TRUE(s.dive->drawn_frames().empty());
  EXPECT_FALSE(s.dive->opening_drawn());
}

TEST(MicroscopePrewarm, TheWarmUpFramesWithAndWithoutTheCoda) {
  const std::vector<double> plain{180, 340, 487, 520, 603, 730, 752, 826, 930, 1000, 0};
  for (const bool advert : {false, true}) {
    Scene s(test::DiveScene::Options{advert, 19, true, true});
    s.dive->bind_viewer(nullptr);  // no opening draw first
    Drawn render;
    start_warm_up(s, &render);
    for (int k = 0; k < 20 && !render.done; ++k) s.t.tree().step(16);
    ASSERT_TRUE(render.done) << advert;
    EXPECT_TRUE(render.result);
    std::vector<double> expected = plain;
    if (advert) expected.insert(expected.end() - 3, 831.0);  // fourth from last
    EXPECT_EQ(s.dive->drawn_frames(), expected) << advert;
    // Given back: under the transition, hidden, the holder gone.
    LivingScaleWorld* world = s.dive->living_scale();
    EXPECT_EQ(world->parent(), s.dive);
    EXPECT_FALSE(world->is_visible());
    EXPECT_EQ(s.dive->find_child("FlightWarmupView"), nullptr);
    // Drawn once: a second warm-up draws nothing.
    Drawn again;
    start_warm_up(s, &again);
    s.t.tree().step(16);
    EXPECT_TRUE(again.done && again.result);
    EXPECT_EQ(s.dive->drawn_frames().size(), expected.size());
  }
}

TEST(MicroscopePrewarm, BindingAViewerToAPrewarmedTransitionDrawsTheOpeningOnceWhenShown) {
  Scene s(test::DiveScene::Options{false, 19, true, true});
  s.dive->bind_viewer(nullptr);
  ASSERT_TRUE(s.dive->prewarm_living_scale());
  s.dive->hide();
  s.dive->bind_viewer(s.camera);
  s.t.tree().step_frames(3, 16);
  EXPECT_TRUE(s.dive->drawn_frames().empty());
  EXPECT_FALSE(s.dive->opening_drawn());
  s.dive->show();
  EXPECT_TRUE(s.dive->prewarm_living_scale());
  s.t.tree().step_frames(3, 16);
  EXPECT_EQ(s.dive->drawn_frames(), std::vector<double>{0.0});
  s.dive->bind_viewer(s.camera);
  s.t.tree().step_frames(3, 16);
  EXPECT_EQ(s.dive->drawn_frames().size(), 1u);
}

TEST(MicroscopePrewarm, AStereoWarmUpPutsTheWearersViewBack) {
  Scene s(test::DiveScene::Options{true, 19, true, true});
  Viewport* vp = RenderServer::of(s.t.tree()).main_viewport();
  vp->set_use_xr(true);
  vp->set_transparent_background(true);
  (void)vp->set_msaa(4);
  s.camera->make_current();
  auto env = std::make_shared<Environment>();
  s.camera->set_environment(env);
  s.camera->set_cull_mask(0x3);
  (void)s.camera->set_near_far(0.1f, 50.0f);
  s.dive->bind_viewer(nullptr);  // no opening draw
  Drawn render;
  start_warm_up(s, &render);
  s.t.tree().step(16);
  ASSERT_FALSE(render.done);
  EXPECT_EQ(s.camera->cull_mask(), MicroscopeTransition::LIVING_SCALE_LAYER);
  EXPECT_EQ(vp->msaa(), 2);
  EXPECT_FALSE(vp->transparent_background());
  for (int k = 0; k < 20 && s.dive->drawn_frames().size() < 11; ++k) s.t.tree().step(16);
  // Frame 0, the last, shows the train's own meshes a quarter metre ahead.
  Node* holder = s.dive->find_child("FlightWarmupHolder");
  ASSERT_NE(holder, nullptr);
  int shared = 0;
  for (Node* c : holder->children()) {
    auto* part = dynamic_cast<MeshInstance*>(c);
    if (!part) continue;
    EXPECT_EQ(part->layers(), MicroscopeTransition::LIVING_SCALE_LAYER);
    if (part->mesh() == s.dive->train()->sleeve()->mesh() || part->mesh() == s.dive->train()->lenses()->mesh())
      ++shared;
  }
  EXPECT_EQ(shared, 2);
  for (int k = 0; k < 20 && !render.done; ++k) s.t.tree().step(16);
  ASSERT_TRUE(render.done);
  EXPECT_TRUE(render.result);
  EXPECT_EQ(s.dive->drawn_frames().size(), 12u);
  EXPECT_EQ(s.dive->find_child("FlightWarmupHolder"), nullptr);
  EXPECT_EQ(s.camera->cull_mask(), 0x3u);
  EXPECT_EQ(s.camera->environment(), env);
  EXPECT_FLOAT_EQ(s.camera->near(), 0.1f);
  EXPECT_FLOAT_EQ(s.camera->far(), 50.0f);
  EXPECT_EQ(vp->msaa(), 4);
  EXPECT_TRUE(vp->transparent_background());
  EXPECT_FALSE(s.dive->coda()->is_visible());  // last frame 0 clears the coda
}

TEST(MicroscopePrewarm, ADiveDuringTheDrawEndsItAndFreeingTheTransitionCrashesNothing) {
  {
    Scene s(test::DiveScene::Options{false, 19, true, true});
    s.dive->bind_viewer(nullptr);
    Drawn render;
    start_warm_up(s, &render);
    s.t.tree().step(16);
    s.dive->bind_viewer(s.camera);
    s.place_eye(0.516f, 0.0f);
    ASSERT_TRUE(s.dive->trigger_dive());
    for (int k = 0; k < 4 && !render.done; ++k) s.t.tree().step(16);
    ASSERT_TRUE(render.done);
    EXPECT_FALSE(render.result);
    EXPECT_LT(s.dive->drawn_frames().size(), 11u);
    EXPECT_EQ(s.dive->living_scale()->parent(), s.dive);
  }
  {
    Scene s(test::DiveScene::Options{false, 19, true, true});
    (void)wearers_view(s, 0x5);
    Drawn render;
    start_warm_up(s, &render);
    s.t.tree().step(16);
    ASSERT_FALSE(render.done);
    s.dive->free_now();
    for (int k = 0; k < 4; ++k) s.t.tree().step(16);
    EXPECT_TRUE(render.done);
    EXPECT_FALSE(render.result);
    EXPECT_EQ(s.camera->cull_mask(), 0x5u);
  }
  {
    // Taken out of the tree mid-draw: the view is given back at once, the
    // world comes home and the holder goes.
    Scene s(test::DiveScene::Options{false, 19, true, true});
    Viewport* vp = wearers_view(s, 0x5);
    (void)vp->set_msaa(4);
    Drawn render;
    start_warm_up(s, &render);
    s.t.tree().step(16);
    ASSERT_FALSE(render.done);
    std::unique_ptr<Node> out = s.t.tree().root()->remove_child(s.dive);
    EXPECT_EQ(s.camera->cull_mask(), 0x5u);
    EXPECT_EQ(vp->msaa(), 4);
    s.t.tree().step(16);
    EXPECT_TRUE(render.done);
    EXPECT_FALSE(render.result);
    EXPECT_EQ(s.dive->living_scale()->parent(), s.dive);
    EXPECT_EQ(s.dive->find_child("FlightWarmupHolder"), nullptr);
  }
}

}  // namespace
}  // namespace orv::shell
