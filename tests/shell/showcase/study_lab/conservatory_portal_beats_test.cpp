// The portal's timed pieces: the prewarm render (drawn through EGL), the
// eyepiece fitted to the standing wearer, the advert lesson's beats and the
// spoken phrases.
#include <optional>

#include <gtest/gtest.h>

#include "engine/core/task.h"
#include "engine/scene/mesh_instance.h"
#include "tests/shell/showcase/study_lab/conservatory_portal_fixture.h"
#include "tests/shell/showcase/showcase_render.h"
#include "tests/support/focused_headset.h"

namespace orv::shell {
namespace {

using test::PortalFixture;

// Copies the awaited answer into *out, which must outlive the task. Until the prewarm ends *out
// stays empty, and that is how the tests tell a running prewarm from one that answered false.
Task<> await_prewarm(ConservatoryPortal* portal, std::optional<bool>* out) {
  *out = co_await portal->prewarm_study_render();
}

// ---- Prewarm --------------------------------------------------------------------------------

class PortalPrewarm : public test::ShowcaseRender {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(64, 64), Color(0.0f, 0.0f, 0.0f), 60.0f));
    test::register_study_stand_ins(t.tree(), parts);
    camera->set_cull_mask(0xFFFFFu);
    camera->make_current();
  }
  // The fields are set before the portal joins the tree. It starts hidden and shut because a
  // visible portal is refused a prewarm, and live defaults to true for the same reason.
  ConservatoryPortal* add_portal(bool live = true) {
    auto p = std::make_unique<ConservatoryPortal>();
    p->show_zipper_frame = false;
    p->live_portal = live;
    p->initial_opening = 0.0f;
    p->hide();
    return t.tree().root()->add_child(std::move(p));
  }
  // Stops at the first frame that brings an answer. An empty result means none came within the
  // given frames, which callers check before reading the value.
  std::optional<bool> run(ConservatoryPortal* portal, int frames = 6) {
    std::optional<bool> result;
    t.tree().spawn(nullptr, await_prewarm(portal, &result));
    for (int i = 0; i < frames && !result; ++i) t.tree().step(16);
    return result;
  }
  test::StudyStandIns parts;
};

TEST_F(PortalPrewarm, AFlatPrewarmDrawsThePreviewAndTheRoomOnceAndPutsEverythingBack) {
  ConservatoryPortal* portal = add_portal();
  // Environment and child count are recorded before the prewarm starts, to be compared once it has
  // put things back.
  const auto env_before = camera->environment();
  const int children = portal->child_count();
  // The draw counts are available to the test only as a printed line, so standard output is
  // captured from before the task starts until it has answered.
  testing::internal::CaptureStdout();
  std::optional<bool> result;
  t.tree().spawn(nullptr, await_prewarm(portal, &result));
  // The offscreen target while it runs: 256 pixels square, 2x multisampled.
  auto* target = dynamic_cast<Viewport*>(portal->find_child("PrewarmView"));
  // No frame has been stepped yet: spawning already runs the prewarm as far as its first wait, so
  // the offscreen view must exist here.
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->size(), Vec2i(256, 256));
  EXPECT_EQ(target->msaa(), 2);
  // The preview's frame, then the room's: the answer comes with the second.
  int frames = 0;
  for (; frames < 6 && !result; ++frames) t.tree().step(16);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
  EXPECT_EQ(frames, 2);
  int preview = -1, room = -1;
  const std::size_t at = out.find("CONSERVATORY_PREWARM stereo=false preview_draws=");
  ASSERT_NE(at, std::string::npos) << out;
  // Scanning starts where the line was found, so other output before it does no harm. A return of
  // 2 means that both counts were parsed, and the -1 starting values can't pass as draws.
  ASSERT_EQ(std::sscanf(out.c_str() + at, "CONSERVATORY_PREWARM stereo=false preview_draws=%d room_draws=%d", &preview,
                        &room),
            2);
  EXPECT_GT(preview, 0);
  EXPECT_GT(room, 0);
  // All back: hidden, the door at its opening and shown, the clip on, the
  // camera as it was, the offscreen view gone.
  EXPECT_FALSE(portal->is_visible());
  EXPECT_FALSE(portal->conservatory()->is_visible());
  EXPECT_TRUE(portal->gate()->is_visible());
  EXPECT_FLOAT_EQ(portal->gate()->portal_open(), 0.0f);
  EXPECT_TRUE(portal->clip_on());
  EXPECT_FALSE(portal->prewarm_running());
  EXPECT_EQ(camera->cull_mask(), 0xFFFFFu);
  EXPECT_EQ(camera->environment(), env_before);
  // Children are counted one frame later, which gives a view queued for deletion time to go.
  t.tree().step(16);
  EXPECT_EQ(portal->child_count(), children);
}

// Three separate reasons to refuse: already visible, not live, and already bound to a viewer. Each
// portal differs from a valid one in just that respect, so each refusal has one cause.
TEST_F(PortalPrewarm, AVisibleUnliveOrBoundPortalIsNotPrewarmedAndNothingChanges) {
  ConservatoryPortal* shown = add_portal();
  shown->show();
  ConservatoryPortal* unlive = add_portal(false);
  ConservatoryPortal* bound = add_portal();
  bound->bind_viewer(camera);
  for (ConservatoryPortal* p : {shown, unlive, bound}) {
    const bool visible = p->is_visible();
    const int children = p->child_count();
    // A refusal has to arrive within a single frame, with visibility, children and the camera's
    // mask as they were.
    const std::optional<bool> result = run(p, 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_EQ(p->is_visible(), visible);
    EXPECT_EQ(p->child_count(), children);
    EXPECT_EQ(camera->cull_mask(), 0xFFFFFu);
  }
}

TEST_F(PortalPrewarm, BindingAViewerMidRenderAbortsIt) {
  ConservatoryPortal* portal = add_portal();
  std::optional<bool> result;
  t.tree().spawn(nullptr, await_prewarm(portal, &result));
  // Makes sure the viewer is bound while the render is under way; otherwise this would only repeat
  // the refusal of a bound portal.
  ASSERT_TRUE(portal->prewarm_running());
  portal->bind_viewer(camera);
  for (int i = 0; i < 4 && !result; ++i) t.tree().step(16);
  ASSERT_TRUE(result.has_value());
  // An aborted prewarm still answers, with false, so whoever awaits it is not left waiting.
  EXPECT_FALSE(*result);
  EXPECT_FALSE(portal->prewarm_running());
  EXPECT_FALSE(portal->is_visible());
}

// On the headset the render draws in the headset's own view: the portal is
// carried to stand in front of the wearer's eye for each pass and put back.
class PortalPrewarmStereo : public PortalPrewarm {
 protected:
  // The base set-up comes first because it opens the viewport that is switched to XR here. The
  // headset's camera is made current afterwards and so takes over from the flat one.
  void SetUp() override {
    PortalPrewarm::SetUp();
    SimulatedXRConfig config;
    config.blend_mode = EnvironmentBlendMode::AlphaBlend;
    sim = test::start_focused_headset(t.tree(), config);
    viewport->set_use_xr(true);
    viewport->set_transparent_background(true);
    origin = t.tree().root()->add_child(std::make_unique<XROrigin>());
    head = origin->add_child(std::make_unique<XRCamera>());
    // Differs from the flat camera's 0xFFFFF, so a mask restored from the wrong camera would show
    // up.
    head->set_cull_mask(0xFu);
    head->make_current();
    // The head stands off centre and looks aside, so the eye checks in portal space can hold only
    // if the portal is really carried to it. The step that follows lets the pose reach the camera.
    sim->set_head_pose(Transform3D::looking_at_from(Vec3(0.3f, 1.6f, 0.2f), Vec3(1.0f, 1.5f, -2.0f)));
    t.tree().step(16);
  }
  SimulatedXR* sim = nullptr;
  XROrigin* origin = nullptr;
  XRCamera* head = nullptr;
};

TEST_F(PortalPrewarmStereo, TheHeadsetViewDrawsBothPassesThroughAShieldAndEverythingGoesBack) {
  ConservatoryPortal* portal = add_portal();
  // A half turn and an offset from the origin, so a portal put back with a default position or
  // rotation would be noticed.
  const Transform3D placed(Basis::from_axis_angle(Vec3(0, 1, 0), 3.14159265f), Vec3(1.5f, 0.0f, -3.0f));
  portal->set_global_transform(placed);
  const auto* batch = parts.conservatory->garden_batch;
  const int children = portal->child_count();
  testing::internal::CaptureStdout();
  std::optional<bool> result;
  t.tree().spawn(nullptr, await_prewarm(portal, &result));
  // While it runs: a shield drawn first, the garden never culled, the
  // headset seeing only the study, and the wearer's eye at the preview's
  // eye point in front of the door.
  EXPECT_NE(portal->find_child("WarmupShield"), nullptr);
  EXPECT_EQ(portal->child_count(), children + 1);
  EXPECT_FLOAT_EQ(batch->extra_cull_margin(), 40.0f);
  EXPECT_EQ(head->cull_mask(), ConservatoryPortal::STUDIO_LAYER);
  // The eye is measured in the portal's space: 1.55 m up and 0.45 m before the door. The simulated
  // head pose is not changed, so it is the portal that moved.
  EXPECT_TRUE(is_equal_approx(portal->to_local(head->global_position()), Vec3(0.0f, 1.55f, -0.45f), 1e-3f));
  EXPECT_TRUE(viewport->transparent_background()) << "the preview keeps the passthrough background";
  EXPECT_TRUE(portal->viewport_record_held());
  int frames = 0;
  // The inner checks run after the first frame only, between the two passes. The second frame
  // brings the answer, so they are skipped and the count ends at 2.
  for (; frames < 6 && !result; ++frames) {
    t.tree().step(16);
    if (!result) {
      // The room's pass: the eye just past the door, no background left.
      EXPECT_TRUE(is_equal_approx(portal->to_local(head->global_position()), Vec3(0.0f, 1.55f, 0.35f), 1e-3f));
      EXPECT_FALSE(viewport->transparent_background());
    }
  }
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
  EXPECT_EQ(frames, 2);
  int preview = -1, room = -1;
  const std::size_t at = out.find("CONSERVATORY_PREWARM stereo=true preview_draws=");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "CONSERVATORY_PREWARM stereo=true preview_draws=%d room_draws=%d", &preview,
                        &room),
            2);
  EXPECT_GT(preview, 0);
  EXPECT_GT(room, 0);
  // Back where it was, the shield gone, the garden culled again, the
  // headset's mask and viewport its own.
  EXPECT_TRUE(is_equal_approx(portal->global_transform().origin, placed.origin, 1e-5f));
  EXPECT_TRUE(is_equal_approx(portal->global_transform().basis[0], placed.basis[0], 1e-5f));
  EXPECT_FALSE(portal->is_visible());
  EXPECT_FALSE(portal->conservatory()->is_visible());
  EXPECT_EQ(batch->extra_cull_margin(), 0.0f);
  // The headset's own mask is back, not the study layer that was used during the passes.
  EXPECT_EQ(head->cull_mask(), 0xFu);
  EXPECT_FALSE(portal->viewport_record_held());
  EXPECT_TRUE(viewport->transparent_background());
  EXPECT_FLOAT_EQ(viewport->scaling_3d_scale, 1.0f);
  EXPECT_EQ(sim->environment_blend_mode(), EnvironmentBlendMode::AlphaBlend) << "a render changes no blend mode";
  t.tree().step(16);
  EXPECT_EQ(portal->child_count(), children);
}

class PortalPrewarmHeadless : public PortalFixture {};

// No frame is stepped between the spawn and the checks, so the answer must come without waiting.
// It is true although nothing was drawn: a headless run counts as done, not as refused.
TEST_F(PortalPrewarmHeadless, WithNothingDrawnThePrewarmAnswersAtOnceAndSaysSo) {
  make_portal();
  portal->hide();
  std::optional<bool> result;
  testing::internal::CaptureStdout();
  t.tree().spawn(nullptr, await_prewarm(portal, &result));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
  EXPECT_NE(out.find("CONSERVATORY_PREWARM skipped=headless"), std::string::npos);
  EXPECT_FALSE(portal->prewarm_running());
}

// ---- Eyepiece fit ------------------------------------------------------------------------------

class PortalFit : public PortalFixture {
 protected:
  // The headset is started first because binding needs its head and origin.
  void SetUp() override {
    PortalFixture::SetUp();
    start_headset();
    make_portal();
    portal->bind_viewer(head, origin);
  }
  // The eye's height in room space held for `frames` frames of 16 ms.
  void stand(float y, int frames, float x = -0.5f) {
    for (int i = 0; i < frames; ++i) {
      const Vec3 eye = portal->conservatory()->to_global(Vec3(x, y, 0.0f));
      sim->set_head_pose(Transform3D::looking_at_from(eye, eye + Vec3(0, 0, 1)));
      step();
    }
  }
};

// 2.4 m and 0.9 m are held for 30 frames, about 0.48 s, far beyond the hold time, so it is their
// height that rules them out.
TEST_F(PortalFit, OnlyAHeightHeldStillWithinReachIsTakenAndTheFirstOpeningFitsIt) {
  stand(2.4f, 30);
  EXPECT_FLOAT_EQ(portal->standing_height(), 0.0f);
  stand(0.9f, 30);
  EXPECT_FLOAT_EQ(portal->standing_height(), 0.0f);
  // A wearer swaying within 2.5 cm for 0.14 s counts as standing.
  stand(1.70f, 4);
  // Seven frames make 112 ms, still short of 140 ms; three more make 160 ms. The height taken is
  // 1.70, where the hold began, not the latest 1.72.
  stand(1.71f, 3);
  EXPECT_FLOAT_EQ(portal->standing_height(), 0.0f);
  stand(1.72f, 3);
  EXPECT_NEAR(portal->standing_height(), 1.70f, 1e-4f);
  // A crouch never lowers it.
  stand(1.2f, 20);
  EXPECT_NEAR(portal->standing_height(), 1.70f, 1e-4f);
  ASSERT_TRUE(parts.dive->fitted.empty());
  // The first opening uses the stored height once: one fit, at 1.70 m above the room's origin,
  // after which no fit is pending.
  portal->set_portal_open(1.0f);
  ASSERT_EQ(parts.dive->fitted.size(), 1u);
  EXPECT_TRUE(is_equal_approx(parts.dive->fitted[0], portal->conservatory()->to_global(Vec3(0.0f, 1.70f, 0.0f)), 1e-4f));
  EXPECT_FALSE(portal->fit_pending());
  // Shutting the door forgets the height.
  portal->set_portal_open(0.0f);
  EXPECT_FLOAT_EQ(portal->standing_height(), 0.0f);
}

// The 0.14 s hold (nine frames of 16 ms) counts from the last sway beyond
// 2.5 cm: one just inside it keeps the count, one of 3 cm starts it again.
TEST_F(PortalFit, ASwayBeyondTwoAndAHalfCentimetresRestartsTheHold) {
  stand(1.70f, 5);
  // Five and four frames make 144 ms, just over the hold. The sway is 2.4 cm, so the count goes on
  // and 1.70 is kept.
  stand(1.724f, 4);
  EXPECT_NEAR(portal->standing_height(), 1.70f, 1e-4f) << "2.4 cm is still standing";
  // Opening and shutting the door clears the stored height, so the second half starts from
  // nothing.
  portal->set_portal_open(1.0f);
  portal->set_portal_open(0.0f);
  ASSERT_FLOAT_EQ(portal->standing_height(), 0.0f);
  stand(1.60f, 5);
  // Eight frames at the new height are 128 ms and not enough, although thirteen have passed since
  // 1.60 began. The ninth completes the hold, and the height taken is 1.63.
  stand(1.63f, 8);
  EXPECT_FLOAT_EQ(portal->standing_height(), 0.0f) << "3 cm restarted the hold";
  stand(1.63f, 1);
  EXPECT_NEAR(portal->standing_height(), 1.63f, 1e-4f);
}

// ---- Lesson ------------------------------------------------------------------------------------

class PortalLesson : public PortalFixture {
 protected:
  // Direct entry and the student are set before add_portal() puts the portal in the tree. The
  // three signals are connected last and feed the counters that the tests read.
  void SetUp() override {
    PortalFixture::SetUp();
    make_portal(true, false);
    portal->set_student_enabled(true);
    portal->direct_entry = true;
    add_portal();
    flat_camera(Vec3(2.0f, 1.6f, -1.0f), Vec3(2.0f, 1.6f, 1.0f));
    portal->bind_viewer(camera);
    portal->enter_studio();
    portal->nucleus_in_focus.connect(portal, [this] { ++focused; });
    portal->student_question.connect(portal, [this] { question_at.push_back(elapsed); });
    portal->folio_in_view.connect(portal, [this] { ++read; });
  }
  void run(float seconds, bool looking, float clarity_root = 0.9f) {
    parts.dive->phase_value = looking ? MicroscopeDiveLink::Phase::Approaching : MicroscopeDiveLink::Phase::Idle;
    parts.dive->focus_value = clarity_root;
    parts.dive->alignment_value = clarity_root;
    // Adding a half rounds to the nearest frame. Plain truncation could lose a frame when a
    // quotient such as 0.17 / 0.01 falls just below 17.
    const int frames = int(seconds / 0.01f + 0.5f);
    for (int i = 0; i < frames; ++i) {
      t.tree().step(10);
      elapsed += 0.01f;
    }
  }
  int focused = 0, read = 0;
  std::vector<float> question_at;
  float elapsed = 0.0f;
};

TEST_F(PortalLesson, FocusThenAPauseThenTheQuestionHalfASecondAfterLookingBack) {
  // Seventeen frames of 10 ms are not enough; the eighteenth, at 0.18 s, signals focus.
  run(0.17f, true);
  EXPECT_EQ(focused, 0);
  run(0.01f, true);
  EXPECT_EQ(focused, 1);
  run(0.82f, true);  // 1 s in, the wearer looks away
  run(3.0f, false);
  // 3.82 s have passed since focus was signalled, but the clock reads 2.73, so it does not simply
  // run on while the wearer looks away. The question stays unasked meanwhile.
  EXPECT_NEAR(portal->focus_clock(), 2.73f, 1e-3f);
  EXPECT_TRUE(question_at.empty());
  const float back = elapsed;
  run(0.6f, true, 0.5f);  // clarity 0.25: enough to count as looking
  ASSERT_EQ(question_at.size(), 1u);
  // The tolerance is just over one 10 ms frame, since the question can fall only on a frame.
  EXPECT_NEAR(question_at[0] - back, 0.5f, 0.011f);
  EXPECT_EQ(focused, 1);
}

TEST_F(PortalLesson, TheFolioReadFromAboveIsSignalledOnce) {
  const Vec3 page = parts.conservatory->folio->to_global(Vec3(0.055f, 0.034f, 0.0f));
  // The eye is 45 cm above the page and 30 cm to the side, a steep view down. Reading needs
  // between 0.3 and 0.5 s of it, and looking on for another second gives no second signal.
  look(page + Vec3(0.0f, 0.45f, -0.3f), page);
  run(0.3f, false);
  EXPECT_EQ(read, 0);
  run(0.2f, false);
  EXPECT_EQ(read, 1);
  run(1.0f, false);
  EXPECT_EQ(read, 1);
  // Level with the eye it is not read.
  portal->exit_studio();
  portal->enter_studio();
  // Only 5 cm above the page and 60 cm away, so the line of sight is almost flat and a full second
  // is not counted as reading.
  look(page + Vec3(0.0f, 0.05f, -0.6f), page);
  run(1.0f, false);
  EXPECT_EQ(read, 1);
}

TEST_F(PortalLesson, WithoutTheStudentNoBeatIsSignalledAndTheTeacherPerforms) {
  portal->set_student_enabled(false);
  EXPECT_EQ(parts.conservatory->muse()->process_mode(), ProcessMode::Inherit);
  // Four seconds of clear looking, far beyond the 0.18 s that signals focus when the student is
  // enabled.
  run(4.0f, true);
  EXPECT_EQ(focused, 0);
  EXPECT_TRUE(question_at.empty());
  portal->set_student_enabled(true);
  EXPECT_EQ(parts.conservatory->muse()->process_mode(), ProcessMode::Disabled);
}

// ---- Voice ------------------------------------------------------------------------------------

class PortalVoice : public PortalFixture {
 protected:
  void SetUp() override {
    PortalFixture::SetUp();
    make_portal(true, false);
    portal->direct_entry = true;
    add_portal();
    flat_camera(Vec3(0.0f, 1.6f, -1.0f), Vec3(0.0f, 1.6f, 1.0f));
    portal->bind_viewer(camera);
  }
  // The studio is entered first, then the microscopic world, whose view must be showing after the
  // steps. A failed assertion here ends only this helper, not the test that called it.
  void into_the_flight() {
    portal->enter_studio();
    ASSERT_TRUE(portal->enter_microscopic_world());
    step(120);
    ASSERT_TRUE(portal->microscopic_visible());
  }
};

TEST_F(PortalVoice, PhrasesActOnlyInsideAndAsWholeWords) {
  // Outside the studio a phrase that works later is refused, and no dive is started.
  EXPECT_FALSE(portal->handle_voice("Please take me inside"));
  EXPECT_EQ(parts.dive->dives, 0);
  portal->enter_studio();
  int cues = 0;
  portal->teaching_cue.connect(portal, [&] { ++cues; });
  // Capitals, surrounding spaces and extra words don't stop a phrase from being found.
  EXPECT_TRUE(portal->handle_voice("  Could you SPLIT IT OPEN now "));
  EXPECT_EQ(cues, 1);
  EXPECT_FLOAT_EQ(parts.dive->invitation, 1.0f);
  // "diver" merely contains a shorter word, so a plain substring search would be caught out here.
  EXPECT_FALSE(portal->handle_voice("the diver is in"));
  EXPECT_TRUE(portal->handle_voice("ok take me inside"));
  EXPECT_EQ(parts.dive->dives, 1);
}

TEST_F(PortalVoice, InTheFlightAgainRestartsGoBackLeavesAndRestartWinsOverLeave) {
  into_the_flight();
  struct Case {
    const char* phrase;
    bool answered;
    // A running total, not a count per phrase, so the rows depend on their order. The phrase that
    // leaves has to come last, as the others need the flight still going.
    int restarts;
    bool still_inside;
  } cases[] = {
      {"look at those leaves", false, 0, true},
      {"play it again", true, 1, true},
      {"restart and then leave", true, 2, true},
      {"something else", false, 2, true},
      {"go back please", true, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(portal->handle_voice(c.phrase), c.answered) << c.phrase;
    EXPECT_EQ(parts.dive->restarts, c.restarts) << c.phrase;
    EXPECT_EQ(portal->gate()->inside(), c.still_inside) << c.phrase;
  }
}

}  // namespace
}  // namespace orv::shell
