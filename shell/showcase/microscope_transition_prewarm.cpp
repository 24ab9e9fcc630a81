// Building the flight's world ahead of the dive, at once or one step per
// frame, and drawing chosen frames of it so the renderer has met its
// materials before the wearer dives.
#include <algorithm>
#include <chrono>
#include <iterator>

#include "engine/core/frame_cpu_log.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/render_backend.h"
#include "engine/scene/camera.h"
#include "engine/scene/draw_preparer.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/bloom/return_to_study.h"
#include "shell/showcase/living_scale/flight_score.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "shell/showcase/microscope_transition.h"
#include "shell/showcase/living_scale/transcription/transcription_link.h"
#include "shell/showcase/optics/ocular_train.h"

namespace orv::shell {

// The node that holds a stereo warm-up: it remembers the wearer's view and
// puts it back however it leaves the tree (drawn out, the transition
// leaving or being freed).
struct MicroscopeTransition::Holder final : public Node {
  Holder() : Node("FlightWarmupHolder") {}
  // `restore` runs both on leaving the tree and on destruction; the `restored` flag lets only the
  // first call act, so a later one cannot overwrite settings changed since.
  ~Holder() override { restore(); }
  void _exit_tree() override { restore(); }
  void restore() {
    if (restored) return;
    restored = true;
    // Viewport and camera are checked separately, as either may be gone by the time the holder
    // leaves.
    if (Viewport* vp = viewport.get()) {
      vp->set_transparent_background(transparent);
      (void)vp->set_msaa(msaa);
    }
    if (Camera* cam = camera.get()) {
      cam->set_cull_mask(cull_mask);
      cam->set_environment(environment);
      (void)cam->set_near_far(near, far);
    }
  }
  Ref<Viewport> viewport;
  Ref<Camera> camera;
  bool transparent = false;
  int msaa = 0;
  std::uint32_t cull_mask = 0;
  std::shared_ptr<Environment> environment;
  float near = 0.05f, far = 4000.0f;
  bool restored = false;
};

namespace {

bool headless_display(SceneTree& tree) { return RenderServer::of(tree).backend().identity().headless_display; }

}  // namespace

// Creates the world once, hidden and as a child, and on later calls only counts its meshes again.
// The default maker reads the tree's paths, so callers check `tree()` first. A world that fails
// the count is kept, and the next call gives the same answer.
bool MicroscopeTransition::prepare_world(bool quiet) {
  LivingScaleWorld* world = world_.get();
  if (!world) {
    std::unique_ptr<LivingScaleWorld> made =
        world_maker ? world_maker() : std::make_unique<LivingScaleWorld>(tree()->paths());
    if (!made) return false;
    made->set_name("LivingScaleWorld");
    made->manage_world_environment = false;
    made->thermal_fps = 90.0;
    made->hide();
    world = add_child(std::move(made));
    world_ = world;
  }
  const int found = world->kit.mesh_count();
  if (found != ASSET_COUNT) {
    if (quiet) return false;
    log::warn("MicroscopeTransition: expected %d PDB meshes, found %d in %s (set ORVANE_PACKAGE_DIR to a package "
              "that holds them)",
              ASSET_COUNT, found,
              log::escape(tree() ? tree()->paths().package("showcase/living_scale/assets") : "").c_str());
    return false;
  }
  return true;
}

namespace {

// Runs one step unless it already ran: the world is built exactly once.
bool run_once(LivingScaleWorld& world, const LivingScaleWorld::BuildStep& step) {
  // This search relies on the world noting each step's name in `steps_run`. The length of that
  // list also tells the other builders which step comes next.
  for (const std::string& done : world.steps_run) {
    if (done == step.name) {
      log::error("MicroscopeTransition: world step %s already ran", step.name.c_str());
      return false;
    }
  }
  step.run();
  return true;
}

}  // namespace

// The score, interlude and coda are each made only when absent, so a repeated call adds no second
// copy. In the advert flavour the interlude hangs under the atom when there is one, otherwise
// under the world.
bool MicroscopeTransition::finish_world() {
  LivingScaleWorld* world = world_.get();
  if (!world) return false;
  if (!score_.get()) score_ = add_child(std::make_unique<FlightScore>());
  if (ad_ending_) {
    if (!transcription_.get() && transcription_maker) {
      if (std::unique_ptr<TranscriptionLink> made = transcription_maker()) {
        Node3D* parent = world->atom_origin ? world->atom_origin : world;
        TranscriptionLink* interlude = parent->add_child(std::move(made));
        interlude->build(*world);
        transcription_ = interlude;
      }
    }
    if (!return_.get()) {
      ReturnToStudy* coda = world->add_child(std::make_unique<ReturnToStudy>());
      coda->build();
      return_ = coda;
    }
  }
  // One line per machine, so a flight missing a machine shows in the log.
  for (LivingScaleMachine* m : world->machines())
    log::line("ORVANE_FLIGHT", "machine=%s %s", m->node()->name().c_str(), m->built() ? "built" : "unbuilt");
  // The layer is applied once the interlude and the coda hang under the world. Lights and
  // visibility then go off, so the finished world stays out of the room until a warm-up or the
  // dive shows it.
  world->apply_render_layer(LIVING_SCALE_LAYER);
  world->set_lights_enabled(false);
  world->hide();
  // The dive's first frame shows the world's sky and fog: made ahead.
  if (world->environment) DrawPreparer::of(*tree()).queue_environment(world->environment, world);
  if (SoundPlayer* swell = swell_player_.get(); swell && !swell_stream_) {
    // Synthesised once, ahead of the first dive.
    play_swell();
    swell->stop();
  }
  // This flag also ends a stepped build still under way: its loop checks it after each frame it
  // waits.
  prewarmed_ = true;
  if (viewer_.get()) queue_opening_draw();
  return true;
}

// Builds whatever is left in one go and blocks until done. While the advert build holds
// `building_` it answers false; once the world is built it answers true and at most queues the
// opening draw.
bool MicroscopeTransition::prewarm_living_scale() {
  if (building_ || !tree()) return false;
  if (prewarmed_ && world_.get()) {
    if (!opening_drawn_ && viewer_.get()) queue_opening_draw();
    return true;
  }
  if (!prepare_world()) return false;
  LivingScaleWorld* world = world_.get();
  // A build a step a frame under way is finished here, from its next step:
  // what its workers are making is waited for rather than made again.
  std::vector<std::function<void()>> rest = std::move(parts_left_);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
  parts_left_.clear();
  // A machine's stages run before the parts after it, as a frame at a time would.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // The part is moved out before it runs because the insert below may reallocate the vector. If
    // part A leaves a1 and a2 behind while B waits, the order becomes A, a1, a2, B.
    const std::function<void()> part = std::move(rest[i]);
    part();
    std::vector<std::function<void()>> more = world->take_more_parts();
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  }
  const std::vector<LivingScaleWorld::BuildStep> steps = world->build_steps();
  // Resumes at the first step not yet recorded: with 4 names in `steps_run` it starts at index 4.
  // This needs the steps to have run in list order.
  for (std::size_t i = world->steps_run.size(); i < steps.size(); ++i) {
    (void)take_ahead(steps[i].name, true);
    (void)run_once(*world, steps[i]);
  }
  return finish_world();
}

// Each job works on data it owns or on static functions of the world class, so the workers do not
// touch the world node itself. Nothing is started while a motion image is pending or in hand.
void MicroscopeTransition::start_ahead() {
  if (motion_image_ || motion_blank_ || !tree()) return;
  JobPool& pool = JobPool::of(*tree());
  if (LivingScaleWorld* world = world_.get())
    for (auto& [id, arrays] : world->kit.unreduced())
      lod_jobs_.emplace_back(id, pool.submit<std::optional<LodChain>>(
                                     "kit-levels", [arrays = std::move(arrays)](const CancelFlag&) {
                                       return Kit::lod_chain(arrays);
                                     }));
  dye_jobs_.push_back(pool.submit<std::vector<Image>>(
      "dye-volume", [](const CancelFlag&) { return LivingScaleWorld::_dye_levels(LivingScaleWorld::_dye_noise()); }));
  motion_blank_.emplace(pool.submit<std::shared_ptr<Image>>(
      "brownian-image", [](const CancelFlag&) { return std::make_shared<Image>(LivingScaleWorld::_brownian_image()); }));
  // The sea's atlas is the same for every world; once made it is kept.
  if (!LivingScaleWorld::_chromatin_made())
    for (int layer = 0; layer < 3; ++layer)
      atlas_jobs_.push_back(
          pool.submit<Image>("chromatin-atlas", [layer](const CancelFlag&) { return LivingScaleWorld::_chromatin_layer(layer); }));
}

// True means there is nothing left to share out, which includes the case where no image was ever
// asked for. False means the blank image is still being made.
bool MicroscopeTransition::share_motion_lanes(bool wait) {
  if (!motion_blank_) return true;
  JobPool& pool = JobPool::of(*tree());
  if (wait) pool.wait(*motion_blank_);
  if (!motion_blank_->done()) return false;
  motion_image_ = motion_blank_->result();
  motion_blank_.reset();
  float* texels = reinterpret_cast<float*>(motion_image_->base_data());
  // The lanes are computed at the world's own `thermal_fps`, with 90 as the fallback when there is
  // no world.
  const double fps = world_.get() ? world_->thermal_fps : 90.0;
  const int lanes = LivingScaleWorld::MOTION_LANES;
  const int shares = std::clamp(pool.thread_count(), 1, lanes);
  for (int k = 0; k < shares; ++k) {
    // Integer division splits the lanes without gap or overlap. Ten lanes in four shares would
    // give 0-2, 2-5, 5-7 and 7-10, each end being the next start.
    const int first = lanes * k / shares, last = lanes * (k + 1) / shares;
    // Each share writes its own lanes of the image it keeps alive.
    motion_jobs_.push_back(pool.submit<int>("brownian-motion", [image = motion_image_, texels, fps, first, last](
                                                                    const CancelFlag&) {
      LivingScaleWorld::_brownian_lanes(texels, fps, first, last);
      return last - first;
    }));
  }
  return true;
}

// False tells the stepped build to ask again next frame. With `wait` the jobs are waited for, so
// the step can run on return as long as a world exists. When nothing was started ahead the answer
// is true as well, and the step makes what it needs itself.
bool MicroscopeTransition::take_ahead(const std::string& step, bool wait) {
  LivingScaleWorld* world = world_.get();
  if (!world) return false;
  // Only "_crowd" blocks for the blank image; for other steps this just shares the lanes out if
  // the image happens to be ready.
  const bool lanes_shared = share_motion_lanes(wait && step == "_crowd");
  // Levels made by now go to the kit; the rest stay with their workers (with
  // `wait`, they are waited for: a build finished at once needs them all).
  for (auto it = lod_jobs_.begin(); it != lod_jobs_.end();) {
    if (wait) JobPool::of(*tree()).wait(it->second);
    if (!it->second.done()) {
      ++it;
      continue;
    }
    world->kit.adopt_lods(it->first, it->second.result());
    it = lod_jobs_.erase(it);
  }
  // Every step after the first reduces kit meshes: one whose levels were not
  // made yet would be reduced again on the main thread, a stall of a second
  // or more for the sample package's finer meshes, so the step waits for them.
  if (!lod_jobs_.empty() && step != "_begin_world" && kit_levels_waited_ < KIT_LEVELS_WAIT_FRAMES) {
    ++kit_levels_waited_;
    return false;
  }
  if (step == "_machines") {
    if (dye_jobs_.empty()) return true;
    if (wait) JobPool::of(*tree()).wait(dye_jobs_.front());
    if (!dye_jobs_.front().done()) return false;
    world->_dye_ahead = dye_jobs_.front().result();
    dye_jobs_.clear();
    return true;
  }
  // A "_crowd" step with no image and none pending had no motion made ahead, so it runs without
  // it. The next line covers an image that is still on its worker.
  if (step != "_crowd" || (!motion_image_ && lanes_shared)) return true;
  if (!lanes_shared) return false;
  if (wait) {
    for (const Job<int>& job : motion_jobs_) JobPool::of(*tree()).wait(job);
    for (const Job<Image>& job : atlas_jobs_) JobPool::of(*tree()).wait(job);
  } else {
    for (const Job<int>& job : motion_jobs_)
      if (!job.done()) return false;
    for (const Job<Image>& job : atlas_jobs_)
      if (!job.done()) return false;
  }
  motion_jobs_.clear();
  if (!atlas_jobs_.empty()) {
    std::vector<Image> layers;
    // Results are read in the order the jobs were submitted, so layer 0 comes first.
    for (const Job<Image>& job : atlas_jobs_) layers.push_back(job.result());
    atlas_jobs_.clear();
    LivingScaleWorld::_chromatin_from(std::move(layers));
  }
  std::shared_ptr<Image> image = std::move(motion_image_);
  motion_image_ = nullptr;
  // Moving the image out takes the pixels the lane jobs write through their raw pointer, so this
  // may happen only after all of them are done, as checked above.
  world->_motion_ahead = Texture2D::from_image(std::move(*image));
  return true;
}

void MicroscopeTransition::queue_more_parts(LivingScaleWorld& world) {
  std::vector<std::function<void()>> more = world.take_more_parts();
  parts_left_.insert(parts_left_.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void MicroscopeTransition::start_world_build() {
  if (ad_ending_ || building_ || stepping_ || prewarmed_ || !tree()) return;
  // Set before the task is spawned, so a second call in the same frame returns early.
  stepping_ = true;
  kit_levels_waited_ = 0;
  (void)tree()->spawn(this, step_world());
}

// The transition can be freed during any wait, so `self` is read again after each `co_await`
// before a member is touched. Each early exit that still has a transition clears `stepping_`,
// which `build_world_stepped` waits on.
Task<> MicroscopeTransition::step_world() {
  Ref<MicroscopeTransition> self(this);
  // Creating the world reads the kit: a frame of its own, after the one
  // that mounted the study.
  co_await next_frame();
  MicroscopeTransition* me = self.get();
  if (!me) co_return;
  if (me->tree()) FrameCpuLog::note(*me->tree(), "world/prepare");
  if (me->prewarmed_ || me->building_ || !me->tree() || !me->prepare_world(true)) {
    me->stepping_ = false;
    co_return;
  }
  // What the workers make ahead is handed to them the frame after.
  co_await next_frame();
  me = self.get();
  if (!me) co_return;
  if (me->prewarmed_ || me->building_ || !me->tree() || !me->world_.get()) {
    me->stepping_ = false;
    co_return;
  }
  // The first mark is taken by hand, since the signal has not fired yet. From then on it is
  // renewed at the end of each frame, so `part_waits` sees the main thread's CPU time spent since.
  me->frame_mark_ms_ = FrameCpuLog::thread_cpu_ms();
  me->parts_deferred_ = 0;
  me->frame_mark_.disconnect();
  me->frame_mark_ = me->tree()->frame_ended.connect(me, [me] { me->frame_mark_ms_ = FrameCpuLog::thread_cpu_ms(); });
  FrameCpuLog::note(*me->tree(), "world/ahead");
  me->start_ahead();
  // The step list is made once per world: it is only names and calls, and
  // making it each frame while a step waits for its workers adds up.
  std::vector<LivingScaleWorld::BuildStep> steps;
  // Remembers which world the list was made for, so a different world gets a fresh list.
  const LivingScaleWorld* steps_of = nullptr;
  for (;;) {
    co_await next_frame();
    me = self.get();
    if (!me) co_return;
    LivingScaleWorld* world = me->world_.get();
    // Built meanwhile (a dive or a prewarm finished it), or gone.
    if (me->prewarmed_ || !world || !me->tree()) break;
    // The motion's lanes start as soon as their image is made.
    (void)me->share_motion_lanes(false);
    if (me->part_waits()) continue;
    // A long step runs a part a frame.
    if (!me->parts_left_.empty()) {
      // The part is taken off the queue before it runs, so that what it leaves behind goes in
      // front of the parts still waiting.
      const std::function<void()> part = std::move(me->parts_left_.front());
      me->parts_left_.erase(me->parts_left_.begin());
      FrameCpuLog::note(*me->tree(), me->step_name_ + "/" + std::to_string(++me->step_part_));
      part();
      me->queue_more_parts(*world);
      continue;
    }
    if (world != steps_of) {
      steps = world->build_steps();
      steps_of = world;
    }
    const std::size_t next = world->steps_run.size();
    if (next >= steps.size()) {
      (void)me->finish_world();
      break;
    }
    // A step waits a frame at a time for what workers make for it.
    FrameCpuLog::note(*me->tree(), steps[next].name + "/ahead");
    if (!me->take_ahead(steps[next].name, false)) continue;
    std::vector<std::function<void()>> parts = world->step_parts(steps[next].name);
    // With no parts, or a step the world will not begin, the loop ends with `prewarmed_` still
    // false; a later prewarm picks up from `steps_run`.
    if (parts.empty() || !world->begin_step(steps[next].name)) break;
    me->step_name_ = steps[next].name;
    me->step_part_ = 0;
    FrameCpuLog::note(*me->tree(), me->step_name_ + "/0");
    // The first part runs in the frame that begins the step and the rest follow one a frame. A
    // step of three parts is logged as /0, /1 and /2 over at least three frames.
    parts.front()();
    me->parts_left_.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    me->queue_more_parts(*world);
  }
  me->parts_left_.clear();
  me->frame_mark_.disconnect();
  me->stepping_ = false;
}

bool MicroscopeTransition::part_waits() {
  // With 3 ms already spent, a part is put off for three frames in a row and runs on the fourth
  // whatever the load, so a busy main thread slows the build but cannot stall it. Running resets
  // the count.
  if (FrameCpuLog::thread_cpu_ms() - frame_mark_ms_ < PART_GATE_MS || parts_deferred_ >= PART_DEFERRALS) {
    parts_deferred_ = 0;
    return false;
  }
  ++parts_deferred_;
  if (tree()) FrameCpuLog::note(*tree(), "world/waits");
  return true;
}

Task<bool> MicroscopeTransition::build_world_stepped() {
  Ref<MicroscopeTransition> self(this);
  // Does nothing when a build is already under way or in the advert flavour; the wait below then
  // follows the running build or ends at once.
  start_world_build();
  while (self.get() && self->stepping_) co_await next_frame();
  MicroscopeTransition* me = self.get();
  // Whatever the stepped build left undone is finished here in one go.
  co_return me && me->prewarm_living_scale();
}

Task<bool> MicroscopeTransition::prewarm_ad_flight(std::function<void(const std::string&)> progress) {
  if (building_ || !tree()) co_return false;
  if (prewarmed_ && world_.get()) co_return true;
  if (!prepare_world()) co_return false;
  Ref<MicroscopeTransition> self(this);
  // Held across the waits so that `prewarm_living_scale` and the stepped build keep off the world
  // while this loop runs its steps.
  building_ = true;
  start_ahead();
  const int n = static_cast<int>(world_->build_steps().size());
  for (int i = 0; i < n; ++i) {
    if (progress) progress("Preparing the cell lesson\u2026 " + std::to_string(i + 1) + " / " + std::to_string(n));
    // Waiting after the progress call gives the new text a frame to appear before the step blocks
    // the main thread.
    co_await next_frame();
    MicroscopeTransition* me = self.get();
    LivingScaleWorld* world = me ? me->world_.get() : nullptr;
    if (!world) {
      if (me) me->building_ = false;
      co_return false;
    }
    // Fresh steps each time: a step list holds the world, not its state.
    const LivingScaleWorld::BuildStep step = world->build_steps()[std::size_t(i)];
    const auto start = std::chrono::steady_clock::now();
    (void)me->take_ahead(step.name, true);
    (void)run_once(*world, step);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log::line("ORVANE_AD_CELL", "step=%s ms=%d", step.name.c_str(), static_cast<int>(ms.count()));
  }
  MicroscopeTransition* me = self.get();
  if (!me) co_return false;
  me->building_ = false;
  co_return me->finish_world();
}

std::vector<double> MicroscopeTransition::warmup_frames() const {
  std::vector<double> frames{180, 340, 487, 520, 603, 730, 752, 826};
  if (return_.get()) frames.push_back(ReturnToStudy::FIRST_FRAME);
  // Frame 0 comes last, so the world is left driven to the opening. The copies of the ocular
  // train, added at frame 0 in a stereo warm-up, then appear in that one draw only.
  frames.insert(frames.end(), {930, 1000, 0});
  return frames;
}

Task<bool> MicroscopeTransition::prewarm_flight_render() {
  if (!prewarm_living_scale()) co_return false;
  if (headless_display(*tree()) || opening_drawn_) co_return true;
  // This comparison, like those in `draw_flight`, relies on the declared order of `Phase`:
  // anything past `Approaching` means the dive has begun.
  if (phase_ > Phase::Approaching) co_return false;
  Viewport* vp = Viewport::of(this);
  // The wearer's own view is used only with XR on, a current camera and a room that offers a
  // shield; otherwise the frames go to a small off-screen view.
  const bool stereo = vp && vp->use_xr() && vp->camera() && room_ && room_node_.get() && room_->offers_warmup_shield();
  co_return co_await draw_flight(warmup_frames(), stereo);
}

void MicroscopeTransition::queue_opening_draw() {
  // Several requests before the deferred call runs collapse into one. The flag is cleared when it
  // runs, and `opening_draw` then checks the conditions as they are at that moment.
  if (opening_queued_ || !tree()) return;
  opening_queued_ = true;
  tree()->call_deferred(this, [this] {
    opening_queued_ = false;
    opening_draw();
  });
}

void MicroscopeTransition::opening_draw() {
  if (opening_drawn_ || !is_inside_tree() || !is_visible_in_tree() || headless_display(*tree()) || !viewer_.get() ||
      phase_ > Phase::Approaching)
    return;
  (void)tree()->spawn(this, opening_task());
}

Task<> MicroscopeTransition::opening_task() {
  std::vector<double> opening(1, 0.0);
  (void)co_await draw_flight(std::move(opening), false);
}

void MicroscopeTransition::release_holder(Node* holder) {
  LivingScaleWorld* world = world_.get();
  // The world must leave the holder first, or it would be freed along with it.
  if (world && holder && world->parent() != this) world->reparent(this, KeepTransform::Local);
  if (holder) holder->free_now();
}

Task<bool> MicroscopeTransition::draw_flight(std::vector<double> frames, bool stereo) {
  // Set before the first wait, so the opening draw that finishing the world may have queued finds
  // it and does not start a second draw on the same world.
  opening_drawn_ = true;
  LivingScaleWorld* world = world_.get();
  if (!world || !tree()) co_return false;
  Ref<MicroscopeTransition> self(this);
  Ref<Node> holder;
  Ref<Camera> optics;
  if (stereo) {
    Viewport* vp = Viewport::of(this);
    Camera* cam = vp ? vp->camera() : nullptr;
    if (!cam) co_return false;
    auto made = std::make_unique<Holder>();
    made->viewport = vp;
    made->camera = cam;
    // The view's settings are copied into the holder before any of them is changed, since these
    // copies are what `restore` puts back.
    made->transparent = vp->transparent_background();
    made->msaa = vp->msaa();
    made->cull_mask = cam->cull_mask();
    made->environment = cam->environment();
    made->near = cam->near();
    made->far = cam->far();
    Holder* h = add_child(std::move(made));
    if (std::unique_ptr<Node3D> shield = room_->warmup_shield(LIVING_SCALE_LAYER)) h->add_child(std::move(shield));
    vp->set_transparent_background(false);
    (void)vp->set_msaa(2);
    holder = h;
    optics = cam;
  } else {
    auto target = std::make_unique<Viewport>("FlightWarmupView");
    target->set_size(Vec2i(WARMUP_SIZE, WARMUP_SIZE));
    target->set_own_world(true);
    (void)target->set_msaa(2);
    target->set_update_mode(Viewport::UpdateMode::Always);
    Viewport* offscreen = add_child(std::move(target));
    auto eye = std::make_unique<Camera>("FlightWarmupCamera");
    eye->set_fov(WARMUP_FOV);
    Camera* cam = offscreen->add_child(std::move(eye));
    cam->make_current();
    holder = offscreen;
    optics = cam;
  }
  // The camera sees only the flight's layer, so the room is left out of the warm-up frames.
  optics->set_cull_mask(LIVING_SCALE_LAYER);
  optics->set_environment(world->environment);
  (void)optics->set_near_far(FLIGHT_NEAR, FLIGHT_FAR);

  const Transform3D kept = world->transform();
  world->reparent(holder.get(), KeepTransform::Local);
  world->show();
  world->set_lights_enabled(true);
  RenderServer& renderer = RenderServer::of(*tree());
  for (double f : frames) {
    Sample view = world->journey.sample_public(f);
    if (ad_ending_) {
      if (TranscriptionLink* interlude = transcription_.get()) interlude->frame_pose(f, view);
    }
    // Both branches give the same relative view. In stereo the head tracks the camera, so the
    // world is moved in front of it with the inverse rotation; off screen the world stays put and
    // the camera turns.
    const Basis axis = Basis::looking_at(view.forward(), Vec3(0, 1, 0));
    if (stereo)
      world->set_global_transform(optics->global_transform() * Transform3D(axis.transposed(), Vec3(0.0f)));
    else
      optics->set_global_transform(world->global_transform() * Transform3D(axis, Vec3(0.0f)));
    if (apply_frame) apply_frame(*world, FlightFrameCall{f, Vec3(0.0f), 0.0, -1.0, view});
    if (ad_ending_) {
      if (TranscriptionLink* interlude = transcription_.get()) interlude->present(f, view);
    }
    if (stage_return(f, axis, Vec3(0.0f), nullptr)) {
      if (ReturnToStudy* coda = return_.get()) coda->warm_hand();
    }
    if (stereo) {
      if (auto* finale = dynamic_cast<QuantumOrvaneFinale*>(world->_quantum.get())) finale->suppress_warmup_overlays();
    }
    // The sleeve and lenses are drawn as copies 25 cm ahead of the eye, tipped a quarter turn
    // about X, which brings their materials before the renderer without moving the real train. As
    // children of the holder they go when it is freed.
    if (stereo && f == 0.0) {
      if (OcularTrain* train = train_.get()) {
        const Transform3D cam = optics->global_transform();
        Transform3D put = cam;
        put.origin += cam.basis * Vec3(0.0f, 0.0f, -0.25f);
        put.basis = put.basis * Basis::from_axis_angle(Vec3(1, 0, 0), 1.5707963f);
        for (MeshInstance* part : {train->sleeve(), train->lenses()}) {
          if (!part) continue;
          auto copy = std::make_unique<MeshInstance>(part->mesh(), std::string(part->name()) + "Warmup");
          copy->set_material_override(part->material_override());
          copy->set_layers(LIVING_SCALE_LAYER);
          MeshInstance* shown = holder->add_child(std::move(copy));
          shown->set_global_transform(put);
        }
      }
    }
    // Resumes once the renderer has finished the frame, so a frame is listed as drawn only after
    // its draw. Anything may have changed meanwhile, hence the checks that follow.
    co_await renderer.frame_post_draw;
    MicroscopeTransition* me = self.get();
    if (!me || !holder.get()) co_return false;
    // A transition taken out of the tree ends the draw at once; the holder
    // has already given the wearer's view back.
    if (!me->is_inside_tree()) break;
    me->drawn_frames_.push_back(f);
    // A dive that has started, or a lost camera, ends the warm-up after the current frame.
    if (me->phase_ > Phase::Approaching || !optics.get()) break;
  }
  MicroscopeTransition* me = self.get();
  if (!me) co_return false;
  LivingScaleWorld* still = me->world_.get();
  me->release_holder(holder.get());
  if (still) {
    still->set_transform(kept);
    // Up to `PlungingIn` the room is still showing, so the world goes dark and hidden again. In a
    // later phase the flight is using it, so it stays visible and is posed afresh instead.
    if (me->phase_ <= Phase::PlungingIn) {
      still->set_lights_enabled(false);
      still->hide();
    } else {
      me->update_pose();
    }
  }
  co_return me->is_inside_tree() && me->phase_ <= Phase::Approaching;
}

}  // namespace orv::shell
