// The advert rehearsal as the scene directs it, through the test hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/process_mode.h"
#include "engine/core/settings.h"
#include "engine/render/image.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "shell/core/user_settings.h"
#include "shell/room/room.h"
#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "shell/showcase/ad_frame_match.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/quote_card.h"
#include "shell/showcase/quote_stage.h"
#include "shell/showcase/rehearsal_stage.h"
#include "shell/showcase/sites_showcase.h"
#include "shell/showcase/matrix_zipper.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "shell/showcase/verith_hologram.h"
#include "tests/support/link_fixture.h"
#include "tests/support/showcase_stages.h"
#include "scripts/sample_assets/splat_bake.h"
#include "tests/support/study_stand_ins.h"

namespace orv::shell {
namespace {

// Runs the shell against the test hub and directs the rehearsal. A test sets loopback if it needs
// sound, calls start, then furnish if the preload should find a garden and study rooms, then sends
// "prepare-lesson" through control and lets settle_preload run the frames. The constructor leaves
// the shell uninstalled, so that start can first set the features, environment and link settings
// the shell is to come up with.
class Rehearsal : public ::testing::Test {
 protected:
  Rehearsal() : f(false) {}
  // The shell of the advert flavour (or not), welcomed with `caps`.
  void start(bool advert = true, Record caps = Record::array({"showcase.matrix", "showcase.sites"}),
             std::string hub_url = "") {
    f.tree().os().set_feature("pcvr_ad", advert);
    f.tree().os().set_feature("linux", true);
    f.tree().os().set_headless(true);
    // Removes a garden folder that the machine running the tests may have set; without one the
    // garden part of a preload has nothing to read, until furnish sets the variable.
    f.tree().os().set_env("ORVANE_SPLAT_GARDEN_DIR", std::nullopt);
    // Keeps files in the tester's own home folder out of the result.
    f.tree().os().set_env("HOME", fs::join(f.user_dir(), "home"));
    f.write_link_settings(hub_url.empty() ? f.hub().ws_url() : hub_url);
    // Has to come before install, so that the audio server is there when the shell is.
    if (loopback) audio = &AudioServer::start(f.tree(), {.output = AudioOutputKind::Loopback, .mix_rate = 48000});
    f.install(true);
    scene = f.tree().singleton<Scene>();
    rehearsal = RehearsalStage::of(&f.tree());
    room = f.tree().singleton<Room>();
    ASSERT_TRUE(scene && room);
    head = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
    head->set_position(Vec3(0, 1.6f, 0));
    // A hub address given by a test has no test hub behind it. Waiting for a welcome would fail,
    // so such a test calls the stage directly and not through control.
    if (!hub_url.empty()) return;
    f.welcome_on_hello("s1", std::move(caps));
    ASSERT_TRUE(f.wait_connected());
  }
  // Sends a rehearsal control the way the hub does, as a rider on a toast. Returns the first
  // answer, or an empty record if there was none.
  Record control(const char* action) {
    const Record r = f.run_ops(Record::array({Record{{"op", "toast"}, {"text", "x"}, {"ad_control", action}}}));
    return r.is_array() && !r.empty() ? r[0] : Record();
  }
  void settle_preload() {
    // Gives up after 2000 frames, which is 32 s of shell time, without failing. Callers therefore
    // check the outcome themselves.
    for (int i = 0; i < 2000 && rehearsal->prewarm_pending(); ++i) f.tree().step(16);
  }

  // Study rooms whose conservatory has the roof rain, and a garden bake:
  // with these and no sites capability every part of a preload can warm.
  void furnish() {
    rooms.dress = [](test::StandInConservatory& c) {
      auto* sound = c.make_child<Node3D>("ConservatorySoundscape");
      auto* rain = sound->make_child<SoundPlayer3D>("GlassRainVault");
      // Three seconds of a constant 0.5, in mono. A constant makes the level heard depend on the
      // player's volume alone, which the preview test measures.
      rain->set_stream(AudioClip::from_samples(std::vector<float>(48000 * 3, 0.5f), 48000, 1));
    };
    // Must happen before the preload builds the portal, since without registered study rooms that
    // portal is a bare door with no flight.
    test::register_study_stand_ins(f.tree(), rooms);
    const std::string dir = fs::join(f.user_dir(), "bake");
    test::write_splat_bake(dir, test::small_bake());
    f.tree().os().set_env("ORVANE_SPLAT_GARDEN_DIR", dir);
  }

  test::LinkFixture f;
  test::StudyStandIns rooms;
  // Set before start: the shell's sound is mixed into `audio`.
  bool loopback = false;
  AudioServer* audio = nullptr;
  Scene* scene = nullptr;
  RehearsalStage* rehearsal = nullptr;
  Room* room = nullptr;
  Camera* head = nullptr;
};

TEST_F(Rehearsal, BeforeAnyPreloadTheStageIsLoadingAndCuesWait) {
  start();
  EXPECT_TRUE(rehearsal->ad_loading());
  // The stage name tells this state apart from a running preload, although ad_loading is true in
  // both.
  EXPECT_EQ(rehearsal->ad_stage(), "load_startup");
  // The list mixes cues for different showcases, to show that the refusal for loading comes before
  // any check of the cue's own conditions.
  for (const char* cue : {"sites", "garden", "draft", "open", "build-cell", "off"})
    EXPECT_EQ(rehearsal->use_ad_shortcut(cue), (Record{{"ok", false}, {"msg", "Still preparing the rehearsal."}})) << cue;
}

TEST_F(Rehearsal, APreloadAnnouncesEachStepAndCompletesIncompleteWithThePlaceholderSites) {
  // The source package, with no kit or garden: the built one's samples
  // would let the flight and the backyard load.
  f.tree().paths().set_package_dir(std::string(ORVANE_SOURCE_DIR) + "/package");
  start();
  std::vector<std::string> progress;
  rehearsal->ad_progress.connect(scene, [&](Record m) { progress.push_back(m.get<std::string>()); });
  log::Capture lines(true);
  // The answer comes back at once; the work itself is spread over the frames stepped afterwards.
  EXPECT_EQ(control("prepare-lesson"), (Record{{"ok", true}, {"msg", "Prewarming Conservatory and Living Scale."}}));
  f.tree().step(16);
  f.tree().step(16);
  // A second request while it runs neither restarts it nor holds the globe.
  EXPECT_EQ(control("prepare-lesson"), (Record{{"ok", true}, {"msg", "Prewarming Conservatory and Living Scale."}}));
  EXPECT_TRUE(rehearsal->ad_loading());
  // A search that may match at position 0 alone, so this tests for the prefix "load_".
  EXPECT_EQ(rehearsal->ad_stage().rfind("load_", 0), 0u) << rehearsal->ad_stage();
  settle_preload();
  EXPECT_FALSE(rehearsal->ad_loading());
  std::vector<std::string> steps;
  // The searched text is 20 characters long, so the step's name starts at index 20 and runs to the
  // next space. "ORVANE_AD_LOAD step=complete sites=false" gives "complete".
  for (const std::string& l : lines.matching("ORVANE_AD_LOAD step=")) steps.push_back(l.substr(20, l.find(' ', 20) - 20));
  EXPECT_EQ(steps, (std::vector<std::string>{"sites", "study", "cell", "lighting", "backyard", "complete"}));
  const std::string done = lines.matching("ORVANE_AD_LOAD step=complete")[0];
  // No bake on this machine: the garden stage made ahead could not read one.
  // Without registered study rooms the portal is a bare door, which still
  // builds; it has no flight to prepare.
  EXPECT_NE(done.find(" sites=false study=true flight=false garden=false"), std::string::npos) << done;
  EXPECT_EQ(rehearsal->ad_backyard(), nullptr);
  ConservatoryPortal* portal = rehearsal->prewarmed_conservatory();
  ASSERT_NE(portal, nullptr);
  EXPECT_EQ(portal->parent(), scene->session_windows());
  // The portal waits among the session windows hidden and without processing, so a room that holds
  // a prepared portal looks and runs as before.
  EXPECT_FALSE(portal->is_visible());
  EXPECT_FALSE(portal->is_processing());
  EXPECT_TRUE(portal->live_portal);
  EXPECT_FALSE(portal->show_zipper_frame);
  VerithHologram* guide = rehearsal->ad_guide();
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->parent(), scene->session_windows());
  EXPECT_FALSE(guide->is_visible());
  EXPECT_NE(guide->find_child(MatrixPrepared::NODE_NAME), nullptr) << "Fun Mode's pieces parked under the guide";
  EXPECT_TRUE(lines.contains("Orvane ad preload incomplete. See ORVANE_AD_LOAD for the affected scene."));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "Preparing sites and planting designs\u2026");
  // The last progress message is empty, which tells listeners that nothing is being prepared any
  // more.
  EXPECT_EQ(progress.back(), "");
  // Loading and prepared are separate answers: loading ends once the preload has run through, but
  // prepared also needs its parts to have succeeded. The stage is therefore "room" although sites,
  // flight and garden are missing.
  EXPECT_FALSE(rehearsal->ad_prepared());
  EXPECT_EQ(rehearsal->ad_stage(), "room");
  // Incomplete: the next request runs the whole preload again.
  lines.clear();
  EXPECT_EQ(control("prepare-lesson")["msg"], "Prewarming Conservatory and Living Scale.");
  settle_preload();
  // The log was cleared before the second request, so this one line can come from the second run
  // alone.
  EXPECT_EQ(lines.matching("ORVANE_AD_LOAD step=sites").size(), 1u);
  EXPECT_EQ(rehearsal->prewarmed_conservatory(), portal) << "the held portal is reused";
  EXPECT_EQ(rehearsal->ad_guide(), guide);
}

TEST_F(Rehearsal, ThePreloadMakesTheGuideAheadWithFunModesPartsOnce) {
  start();
  EXPECT_EQ(rehearsal->ad_guide(), nullptr);
  EXPECT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  auto* guide = dynamic_cast<VerithHologram*>(rehearsal->ad_guide());
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->parent(), scene->session_windows());
  EXPECT_FALSE(guide->is_visible());
  // Disabled while it waits; when Fun Mode takes the guide over, the mode goes back to Inherit, as
  // a later test checks.
  EXPECT_EQ(guide->process_mode(), ProcessMode::Disabled);
  Node* parts = guide->find_child("MatrixAssets");
  ASSERT_NE(parts, nullptr);
  // The next preload keeps the guide it made.
  EXPECT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  EXPECT_EQ(rehearsal->ad_guide(), guide);
  // The same pointer as before: the second preload did not build the parts again.
  EXPECT_EQ(guide->find_child("MatrixAssets"), parts);
}

TEST_F(Rehearsal, OutsideTheAdvertFlavourThePreloadMakesNoGuide) {
  start(false);
  // The preload is asked for through the matrix showcase here, because outside the advert flavour
  // the toast's control is not acted on.
  EXPECT_EQ(scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "prewarm"}})["ok"], true);
  settle_preload();
  EXPECT_EQ(rehearsal->ad_guide(), nullptr);
}

TEST_F(Rehearsal, ARoomChangeMidPreloadLeavesNothingBlocked) {
  start();
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  f.tree().step(16);
  ASSERT_TRUE(rehearsal->ad_loading());
  log::Capture lines(true);
  // Locking the room is the room change. It comes one frame into the preload, with most steps
  // still to run.
  room->lock("manual");
  for (int i = 0; i < 30; ++i) f.tree().step(16);
  EXPECT_FALSE(rehearsal->ad_loading()) << "the cut-short preload leaves the rehearsal usable";
  EXPECT_FALSE(rehearsal->prewarm_pending());
  EXPECT_FALSE(rehearsal->ad_prepared());
  EXPECT_FALSE(lines.contains("step=complete"));
  // An unknown cue is used as a probe: while loading it would be answered with "Still preparing
  // the rehearsal.", so this message shows that the refusal for loading is gone.
  EXPECT_EQ(rehearsal->use_ad_shortcut("dance")["msg"], "Unknown rehearsal action.");
}

// The cell step builds the flight one step a frame, each step's line on
// the progress signal before it runs; the lighting step then draws the
// flight's key frames once, and what that drawing answers is the flight part.
class FlightPreload : public Rehearsal {
 protected:
  // Runs one whole preload, with key frames that draw or fail to draw, and then asks for a second
  // one. The scripted dive counts its build steps and drawings, which shows what was repeated.
  void preload(bool draws) {
    // Without the sites capability the placeholder sites do not spoil the result, so the flight
    // alone decides whether the preload is complete.
    start(true, Record::array({"showcase.matrix"}));
    furnish();
    // One progress message with the frame it came in and the number of flight steps built by then,
    // or -1 while there is no dive yet.
    struct Said {
      std::string message;
      int frame;
      int built;
    };
    std::vector<Said> said;
    int frame = 0;
    // Connected before the request, so the first message is caught too.
    rehearsal->ad_progress.connect(scene, [&](Record m) {
      said.push_back({m.get<std::string>(), frame, rooms.dive ? rooms.dive->steps_built : -1});
    });
    log::Capture lines(true);
    ASSERT_EQ(control("prepare-lesson")["ok"], true);
    for (; frame < 2000 && rehearsal->prewarm_pending(); ++frame) {
      // The dive comes into being somewhere during the preload, so the flag is set again before
      // each frame and is in place when the lighting step draws.
      if (rooms.dive) rooms.dive->draws_ok = draws;
      f.tree().step(16);
    }
    ASSERT_NE(rooms.dive, nullptr);
    EXPECT_EQ(rooms.dive->steps_built, 3);
    EXPECT_EQ(rooms.dive->key_frame_draws, 1);
    const auto cell = std::find_if(said.begin(), said.end(),
                                   [](const Said& s) { return s.message == "Preparing the cell lesson\u2026"; });
    // From the cell step's first line five messages are needed: that line, three numbered ones and
    // the lighting line. If the first line was not said, the distance is 0 and the test stops
    // before indexing.
    ASSERT_GE(said.end() - cell, 5);
    for (int i = 1; i <= 3; ++i) {
      const Said& step = cell[i];
      EXPECT_EQ(step.message, "Preparing the cell lesson\u2026 " + std::to_string(i) + " / 3");
      // At the message "2 / 3" one step has been built, so a listener reads what is about to run
      // and not what is done.
      EXPECT_EQ(step.built, i - 1) << "announced before its step runs";
      EXPECT_EQ(step.frame, cell[1].frame + i - 1) << "one step a frame";
    }
    EXPECT_EQ(cell[4].message, "Preparing lighting and the microscope\u2026");
    const std::vector<std::string> done = lines.matching("ORVANE_AD_LOAD step=complete");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find(draws ? " flight=true " : " flight=false "), std::string::npos) << done[0];
    // The other parts are warm in both cases, so this follows the key frames alone.
    EXPECT_EQ(rehearsal->ad_prepared(), draws);
    // Warm, a second request builds and draws nothing again; an incomplete
    // preload runs whole again, on the world already built.
    EXPECT_EQ(control("prepare-lesson")["msg"], draws ? "Conservatory and Living Scale already warm."
                                                      : "Prewarming Conservatory and Living Scale.");
    settle_preload();
    EXPECT_EQ(rooms.dive->steps_built, 3);
    // A warm preload leaves the count at 1. After a failed drawing the second run draws once more
    // and gets to 2, while the three build steps are not repeated in either case.
    EXPECT_EQ(rooms.dive->key_frame_draws, draws ? 1 : 2);
  }
};

TEST_F(FlightPreload, TheCellStepBuildsTheFlightStepByStepAndTheLightingStepDrawsItsKeyFrames) { preload(true); }

TEST_F(FlightPreload, KeyFramesThatFailToDrawLeaveTheFlightPartCold) { preload(false); }

// Freeing the portal while its flight builds (a room change) ends the build
// quietly: nothing resumes on the freed dive, nothing stays blocked.
TEST_F(Rehearsal, ARoomChangeWhileTheFlightBuildsEndsItQuietly) {
  start(true, Record::array({"showcase.matrix"}));
  furnish();
  std::vector<std::string> said;
  rehearsal->ad_progress.connect(scene, [&](Record m) { said.push_back(m.get<std::string>()); });
  // True from the moment the first flight step is announced until the next message, which puts the
  // room change into the middle of the build.
  const auto building = [&] { return !said.empty() && said.back() == "Preparing the cell lesson\u2026 1 / 3"; };
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  for (int i = 0; i < 200 && !building(); ++i) f.tree().step(16);
  ASSERT_TRUE(building());
  log::Capture lines(true);
  room->lock("manual");
  for (int i = 0; i < 30; ++i) f.tree().step(16);
  // The portal goes with the room, and the flight that was being built inside it goes too.
  EXPECT_EQ(rehearsal->prewarmed_conservatory(), nullptr);
  EXPECT_FALSE(rehearsal->ad_loading());
  EXPECT_FALSE(lines.contains("step=lighting"));
  EXPECT_EQ(said.back(), "Preparing the cell lesson\u2026 1 / 3") << "nothing more was announced";
}

TEST_F(Rehearsal, TheLessonControlsGiveWayToARunningFunMode) {
  start();
  // A plain node is enough to stand for a running Fun Mode here; the null second argument says
  // that it holds no studio.
  auto* fun = scene->session_windows()->make_child<Node>("MatrixMode");
  test::matrix_stage(*scene).set_mode(fun, nullptr);
  EXPECT_EQ(control("prepare-lesson"), (Record{{"ok", false}, {"msg", "The lesson is already open."}}));
  EXPECT_EQ(control("preview-rain"), (Record{{"ok", false}, {"msg", "The lesson is already open."}}));
  // The refusals came before anything was started, so no preload is left pending.
  EXPECT_FALSE(rehearsal->prewarm_pending());
}

TEST_F(Rehearsal, OtherControlsAndTheirRefusals) {
  start();
  EXPECT_EQ(control("show-cues"), (Record{{"ok", true}}));
  EXPECT_TRUE(rehearsal->ad_cue_buttons());
  EXPECT_EQ(control("hide-cues"), (Record{{"ok", true}}));
  EXPECT_FALSE(rehearsal->ad_cue_buttons());
  // A known control with an unmet condition and an unknown one get different answers; this one
  // needs a student who is waiting with the rain question.
  EXPECT_EQ(control("snap")["msg"], "Wait for the student's rain question before snapping.");
  EXPECT_EQ(control("wave")["msg"], "Unknown rehearsal control.");
  // Still loading: the stage is not the room.
  EXPECT_EQ(control("match")["msg"], "Return to the prepared room before matching a frame.");
}

// Walks through the frame match: refused without its picture, shown, taken off by a showcase
// operation, shown again and taken off by its own control.
TEST_F(Rehearsal, TheFrameMatchNeedsItsStillAndComesOffAgain) {
  start();
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  ASSERT_EQ(rehearsal->ad_stage(), "room");
  EXPECT_EQ(control("match"), (Record{{"ok", false}, {"msg", "Missing local rehearsal frame."}}));
  EXPECT_FALSE(rehearsal->ad_match_shown());
  // Any readable picture will do, so this is a small grey one, saved in the user folder under the
  // name the match looks for.
  Image still(16, 9, ImageFormat::RGBA8);
  still.fill(Color(0.5f, 0.5f, 0.5f, 1.0f));
  ASSERT_EQ(still.save_png(fs::join(f.user_dir(), AdFrameMatch::STILL)), Error::Ok);
  log::Capture lines(true);
  EXPECT_EQ(control("match"), (Record{{"ok", true}}));
  ASSERT_TRUE(rehearsal->ad_match_shown());
  // Hung under the head, so the still moves with the view and keeps covering it.
  EXPECT_EQ(rehearsal->ad_match()->parent(), head);
  EXPECT_EQ(lines.matching("ORVANE_AD_MATCH visible").size(), 1u);
  // Any showcase op from the hub takes it away.
  (void)f.run_ops(Record::array({Record{{"op", "showcase.matrix"}, {"action", "off"}}}));
  EXPECT_FALSE(rehearsal->ad_match_shown());
  EXPECT_EQ(lines.matching("ORVANE_AD_MATCH hidden").size(), 1u);
  EXPECT_EQ(control("match")["ok"], true);
  EXPECT_EQ(control("clear-match"), (Record{{"ok", true}}));
  EXPECT_FALSE(rehearsal->ad_match_shown());
}

TEST_F(Rehearsal, NewsNeedsAHubOnThisMachine) {
  start(true, Record::array(), "ws://192.0.2.7:9/");
  EXPECT_EQ(rehearsal->ad_news_url(), "");
  // Applied directly, since there is no connection that could carry a toast. The address of the
  // hub is what counts: with a hub on another machine the news address is empty.
  EXPECT_EQ(rehearsal->apply({AdControlOp::Action::OpenNews}), (Record{{"ok", false}, {"msg", "News requires the local rehearsal hub."}}));
  auto* fun = scene->session_windows()->make_child<Node>("MatrixMode");
  test::matrix_stage(*scene).set_mode(fun, nullptr);
  // The refusal for the hub comes before one for an open lesson, so the message does not change
  // when a mode is running.
  EXPECT_EQ(rehearsal->apply({AdControlOp::Action::OpenNews})["msg"], "News requires the local rehearsal hub.") << "even with Fun Mode";
}

// A toast may carry both riders: the rehearsal's control answers in the
// advert flavour and the quote's command everywhere else.
TEST_F(Rehearsal, TheControlComesBeforeTheQuoteOnlyInTheAdvertFlavour) {
  // The toast carries a valid control and an invalid quote action on purpose: the answer then
  // shows which of the two was read.
  struct Case {
    bool advert;
    Record answer;
    bool cues;
  };
  const Case cases[] = {
      {true, Record{{"ok", true}}, true},
      {false, Record{{"ok", false}, {"msg", "Unknown quote action."}}, false},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advert ? "advert" : "other flavour");
    // Changed after the shell was installed, so the flavour has to be looked up when the toast
    // arrives.
    f.tree().os().set_feature("pcvr_ad", c.advert);
    const Record r = f.run_ops(Record::array(
        {Record{{"op", "toast"}, {"text", "x"}, {"ad_control", "show-cues"}, {"quote", "print"}}}));
    ASSERT_TRUE(r.is_array() && !r.empty());
    EXPECT_EQ(r[0], c.answer);
    EXPECT_EQ(rehearsal->ad_cue_buttons(), c.cues);
    // Puts the buttons back to hidden, or the advert's case would leave them on for the next one.
    rehearsal->set_ad_cue_buttons(false);
  }
}

TEST_F(Rehearsal, OutsideTheAdvertFlavourTheControlIsAnOrdinaryToast) {
  start(false);
  EXPECT_FALSE(rehearsal->ad_loading());
  EXPECT_EQ(rehearsal->ad_stage(), "room");
  // This is the answer of the toast itself. The rider is ignored, as the next two checks show: no
  // cue buttons, and the toast on show.
  EXPECT_EQ(control("show-cues"), (Record{{"ok", true}}));
  EXPECT_FALSE(rehearsal->ad_cue_buttons());
  ASSERT_NE(scene->current_toast(), nullptr) << "the toast showed";
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

TEST_F(Rehearsal, TheStageAndTheNextCuesFollowTheShowcases) {
  start();
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  EXPECT_EQ(rehearsal->ad_stage(), "room");
  // For each of the three cue buttons this gives the action that pressing it would start next.
  EXPECT_EQ(rehearsal->ad_shortcuts(),
            (Record{{"ad_sites", "sites"}, {"ad_backyard", "open"}, {"ad_lesson", "build-cell"}}));
  EXPECT_EQ(rehearsal->use_ad_shortcut("draft"), (Record{{"ok", true}}));
  EXPECT_EQ(rehearsal->ad_stage(), "quote_hydrangea");
  // The placeholder sites never open.
  EXPECT_EQ(rehearsal->use_ad_shortcut("sites"), (Record{{"ok", false}, {"msg", "Sites are unavailable."}}));
  // The garden is a view within the sites, so it is refused with a reason of its own.
  EXPECT_EQ(rehearsal->use_ad_shortcut("garden"), (Record{{"ok", false}, {"msg", "Open 3D Sites first."}}));
  EXPECT_TRUE(QuoteStage::of(&f.tree())->close_quote());
  EXPECT_EQ(rehearsal->ad_stage(), "room");
  auto* fun = scene->session_windows()->make_child<Node>("MatrixMode");
  // The stage name follows the mode registered here; with no studio to look at it stays at
  // "matrix".
  test::matrix_stage(*scene).set_mode(fun, nullptr);
  EXPECT_EQ(rehearsal->ad_stage(), "matrix");
}

TEST_F(Rehearsal, TheNewsWindowOpensOnceAndTheVideoRetitlesIt) {
  start();
  ASSERT_NE(rehearsal->ad_news_url(), "");
  log::Capture lines(true);
  const Record news = rehearsal->apply({AdControlOp::Action::OpenNews});
  ASSERT_EQ(news, (Record{{"ok", true}}));
  // An empty id stands for no window, both before the first opening and after the close.
  const std::string id = rehearsal->ad_tv_id();
  ASSERT_NE(id, "");
  EXPECT_EQ(scene->session_panel(id)->title(), "News");
  EXPECT_EQ(rehearsal->apply({AdControlOp::Action::OpenVideo}), (Record{{"ok", true}}));
  EXPECT_EQ(rehearsal->ad_tv_id(), id) << "the same window";
  EXPECT_EQ(scene->session_panel(id)->title(), "Video");
  EXPECT_EQ(rehearsal->apply({AdControlOp::Action::OpenVideo}), (Record{{"ok", true}}));
  EXPECT_EQ(scene->focus_id(), id);
  // The news and both video requests each log a line, even the third, which just finds its window
  // already showing the video.
  EXPECT_EQ(lines.matching("ORVANE_AD_TV source=").size(), 3u);
  EXPECT_EQ(rehearsal->apply({AdControlOp::Action::CloseVideo}), (Record{{"ok", true}}));
  EXPECT_EQ(rehearsal->ad_tv_id(), "");
  EXPECT_EQ(scene->session_panel(id), nullptr);
}

// A Fun Mode whose study is a conservatory portal, as the stage reads it.
class FunWithStudy : public Node3D, public FunMode, public StudioHolder {
 public:
  // Has the node name of the real mode. The flags and the study are plain fields that the test
  // sets, so every stage can be reached without playing a lesson.
  FunWithStudy() : Node3D("MatrixMode") {}
  bool voice_commands_enabled() const override { return on; }
  bool try_voice_command(const std::string&, bool) override { return false; }
  void set_enabled(bool enabled) override { on = enabled; }
  void set_origin(const Vec3&) override {}
  void cancel() override { finished.emit(); }
  bool start_sphere_build() override { return true; }
  bool start_cell_build() override { return true; }
  std::string current_build_status() const override { return "Building."; }
  Record split_studio_cell() override { return Record{{"ok", true}}; }
  Record enter_microscopic_world() override { return Record{{"ok", true}}; }
  bool has_student() const override { return student; }
  bool student_waiting() const override { return waiting; }
  bool handing_over() const override { return handoff; }
  bool study_attached() const override { return attached; }
  Node* studio() const override { return study; }
  bool on = true, student = false, waiting = false, handoff = false, attached = false;
  Node* study = nullptr;
};

TEST_F(Rehearsal, FunModesStageFollowsTheStudentTheHandOverAndTheConservatory) {
  start();
  furnish();
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  auto* fun = scene->session_windows()->make_child<FunWithStudy>();
  // Passed twice because the stage reads it in two roles, as the running mode and as the holder of
  // the study.
  test::matrix_stage(*scene).set_mode(fun, fun);
  EXPECT_EQ(rehearsal->ad_stage(), "matrix") << "no study yet";
  // A student being handed over is not enough; the rain stage starts when the student is also
  // waiting.
  fun->student = fun->handoff = true;
  EXPECT_EQ(rehearsal->ad_stage(), "matrix");
  fun->waiting = true;
  EXPECT_EQ(rehearsal->ad_stage(), "rain");
  fun->student = fun->waiting = fun->handoff = false;
  fun->study = fun->make_child<Node3D>("OlderStudio");
  EXPECT_EQ(rehearsal->ad_stage(), "matrix") << "a study that is not the conservatory";
  ConservatoryPortal* portal = rehearsal->take_prewarmed_conservatory();
  ASSERT_NE(portal, nullptr);
  // Taking the portal does not move it, so it still hangs under the session windows. The tree
  // gives up ownership here, and until the next line wraps the pointer again nothing owns the
  // node.
  portal->parent()->remove_child(portal).release();
  fun->add_child(std::unique_ptr<ConservatoryPortal>(portal));
  fun->study = portal;
  EXPECT_EQ(rehearsal->ad_stage(), "zipper");
  EXPECT_EQ(rehearsal->ad_shortcuts()["ad_lesson"], "build-cell");
  // The stage stays "zipper", but the lesson cue moves from building the cell to entering it once
  // the study is attached.
  fun->attached = true;
  EXPECT_EQ(rehearsal->ad_shortcuts()["ad_lesson"], "enter-cell");
  portal->gate()->set_inside(true);
  EXPECT_EQ(rehearsal->ad_stage(), "study");
  ASSERT_NE(portal->microscope_transition(), nullptr);
  // A started dive changes the stage at once, before the microscopic world can be seen.
  ASSERT_TRUE(portal->microscope_transition()->trigger_dive());
  EXPECT_EQ(rehearsal->ad_stage(), "microscope");
  // Ticks the portal by hand for at most 40 * 0.1 = 4 s, until the dive has brought the
  // microscopic world into view.
  for (int i = 0; i < 40 && !portal->microscopic_visible(); ++i) portal->tick(0.1f);
  ASSERT_TRUE(portal->microscopic_visible());
  EXPECT_EQ(rehearsal->ad_stage(), "flight");
  EXPECT_EQ(rehearsal->ad_shortcuts()["ad_lesson"], "off");
}

TEST_F(Rehearsal, TheHandOverWaitsForAPreloadAndThenGivesThePortalOnce) {
  start();
  furnish();
  EXPECT_EQ(rehearsal->take_prewarmed_conservatory(), nullptr) << "nothing held before a preload";
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  // Eight frames are enough for the portal to exist but not for the preload to end; the two
  // ASSERTs below make sure of that moment.
  for (int i = 0; i < 8; ++i) f.tree().step(16);
  ASSERT_TRUE(rehearsal->prewarm_pending());
  ASSERT_NE(rehearsal->prewarmed_conservatory(), nullptr);
  // In the advert flavour a take that comes too early returns null and leaves the preload running,
  // so the same portal can be taken afterwards. Outside the advert it drops the preload instead.
  EXPECT_EQ(rehearsal->take_prewarmed_conservatory(), nullptr) << "not while the advert preload runs";
  EXPECT_TRUE(rehearsal->prewarm_pending());
  settle_preload();
  ConservatoryPortal* portal = rehearsal->take_prewarmed_conservatory();
  EXPECT_NE(portal, nullptr);
  EXPECT_EQ(rehearsal->prewarmed_conservatory(), nullptr);
  EXPECT_EQ(rehearsal->take_prewarmed_conservatory(), nullptr) << "handed over once";
}

TEST_F(Rehearsal, FunModeAdoptsTheGuidePreparedAhead) {
  start();
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  VerithHologram* guide = rehearsal->ad_guide();
  ASSERT_NE(guide, nullptr);
  const Record on = scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "on"}});
  ASSERT_EQ(on, (Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  auto* mode = dynamic_cast<MatrixMode*>(scene->matrix_mode());
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->verith, guide);
  EXPECT_EQ(rehearsal->ad_guide(), nullptr) << "passed on, not kept";
  // Adopted, the guide runs with its new surroundings again; while parked it was disabled.
  EXPECT_EQ(guide->process_mode(), ProcessMode::Inherit);
}

// The advert's arms are the lesson hands, also those parked ahead; other
// flavours wear the reach arms.
TEST_F(Rehearsal, FunModeWearsTheAdvertLessonHandsParkedAhead) {
  start();
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  auto* parked = dynamic_cast<MatrixPrepared*>(rehearsal->ad_guide()->find_child(MatrixPrepared::NODE_NAME));
  ASSERT_NE(parked, nullptr);
  ASSERT_NE(parked->hands, nullptr);
  // Kept from before Fun Mode starts, to prove by the pointer that the mode wears these very hands
  // and did not make a second pair.
  MatrixHands* hands = parked->hands;
  EXPECT_EQ(hands->variant(), MatrixHands::Variant::AdvertLesson);
  ASSERT_EQ(scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "on"}})["ok"], true);
  auto* mode = dynamic_cast<MatrixMode*>(scene->matrix_mode());
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->matrix_hands, hands);
  EXPECT_TRUE(mode->matrix_hands->lesson_skin());
}

TEST_F(Rehearsal, OutsideTheAdvertFunModeWearsTheReachArms) {
  start(false);
  Record on;
  // Outside the advert flavour there may be no prepared pieces yet, so the request is repeated, a
  // frame at a time, until it is accepted. The record starts empty, so the first pass is made in
  // any case.
  for (int i = 0; i < 3000 && on["ok"] != true; ++i) {
    on = scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "on"}});
    f.tree().step(16);
  }
  ASSERT_EQ(on["ok"], true) << on.dump();
  auto* mode = dynamic_cast<MatrixMode*>(scene->matrix_mode());
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->matrix_hands->variant(), MatrixHands::Variant::Reach);
}

TEST_F(Rehearsal, OutsideTheAdvertTheHandOverDropsAPreloadNotYetRun) {
  start(false);
  furnish();
  ASSERT_EQ(rehearsal->prewarm_conservatory()["msg"], "Prewarming Conservatory and Living Scale.");
  // Asked for before a single frame has run, so nothing is built yet. The preload is dropped, and
  // the mode that asked is not kept waiting.
  EXPECT_EQ(rehearsal->take_prewarmed_conservatory(), nullptr);
  EXPECT_FALSE(rehearsal->prewarm_pending());
  for (int i = 0; i < 4; ++i) f.tree().step(16);
  EXPECT_EQ(rehearsal->prewarmed_conservatory(), nullptr) << "the dropped preload built nothing";
  // Run through, it builds the portal and its flight at once, and a second
  // request finds them warm.
  ASSERT_EQ(rehearsal->prewarm_conservatory()["msg"], "Prewarming Conservatory and Living Scale.");
  settle_preload();
  ASSERT_NE(rehearsal->prewarmed_conservatory(), nullptr);
  ASSERT_NE(rooms.dive, nullptr);
  // Here the flight is warmed by one prewarm call, not by the announced steps that the advert's
  // preload uses.
  EXPECT_EQ(rooms.dive->prewarms, 1);
  EXPECT_EQ(rehearsal->prewarm_conservatory()["msg"], "Conservatory and Living Scale already warm.");
}

TEST_F(Rehearsal, ThePreviewRampsTheRoofRainThroughTheLoopback) {
  // Has to be set before start, which is where the audio output is chosen.
  loopback = true;
  start(true, Record::array({"showcase.matrix"}));
  furnish();
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  ASSERT_TRUE(rehearsal->ad_prepared());
  ASSERT_EQ(rehearsal->apply({AdControlOp::Action::CloseVideo}), (Record{{"ok", true}}));
  log::Capture lines(true);
  EXPECT_EQ(control("preview-rain"), (Record{{"ok", true}, {"msg", "Conservatory and Living Scale already warm."}}));
  // The preview is a player of its own under the scene, so it can be heard while the prepared
  // portal stays hidden.
  SoundPlayer* rain = rehearsal->rain_sample();
  ASSERT_NE(rain, nullptr);
  EXPECT_EQ(rain->name(), "RoofPreview");
  EXPECT_EQ(rain->parent(), scene);
  EXPECT_TRUE(lines.contains("ORVANE_AD_ROOF preview ms="));
  // The level heard: the clip's 0.5 at the player's volume.
  auto heard_db = [&] {
    // 480 samples at 48 kHz are 10 ms of sound, and the last one is measured. Against the clip's
    // 0.5 a volume of -3 dB gives a sample of about 0.354, and 20 * log10(0.354 / 0.5) is -3
    // again.
    const std::vector<Vec2> out = audio->render(480);
    // No sound reads as 0 dB, which is outside the tolerance of the levels expected below and so
    // fails.
    if (out.empty()) return 0.0f;
    return 20.0f * std::log10(std::abs(out.back().x) / 0.5f);
  };
  EXPECT_NEAR(heard_db(), -48.0f, 0.5f);
  struct Beat {
    double at;  // seconds from the start
    float db;
  };
  // The volume rises in a straight line from -48 to -3 dB in 0.24 s, holds until 1.34 s and falls
  // back to -48 dB by 2.04 s. Halfway up, at 0.12 s, it is -48 + 22.5 = -25.5 dB. At 2.0 s the
  // fall has done 0.66 / 0.70 of its 45 dB, about 42.4, which leaves -45.4 dB.
  const Beat beats[] = {{0.12, -25.5f}, {0.24, -3.0f}, {1.0, -3.0f}, {1.34, -3.0f}, {1.69, -25.5f}, {2.0, -45.4f}};
  double now = 0.0;
  for (const Beat& b : beats) {
    // Steps by the time between two beats, in milliseconds, so that the ramp is read at the exact
    // moments of the table.
    f.tree().step((b.at - now) * 1000.0);
    now = b.at;
    ASSERT_EQ(rehearsal->rain_sample(), rain) << b.at;
    EXPECT_NEAR(rain->volume_db(), b.db, 0.3f) << b.at;
    EXPECT_NEAR(heard_db(), b.db, 0.5f) << b.at;
  }
  // Brings the time to 2.05 s, just past the end of the fall at 2.04 s.
  f.tree().step(50);
  EXPECT_EQ(rehearsal->rain_sample(), nullptr) << "ended after 2.04 s";
  // A clear ends a preview that still plays.
  EXPECT_EQ(control("preview-rain")["msg"], "Conservatory and Living Scale already warm.");
  ASSERT_NE(rehearsal->rain_sample(), nullptr);
  // Clearing the held portal stops the rain as well.
  rehearsal->clear_prewarmed_conservatory();
  EXPECT_EQ(rehearsal->rain_sample(), nullptr);
}

TEST_F(Rehearsal, TheVideoAddressIsAUserSettingTheEnvironmentOverrides) {
  start();
  EXPECT_EQ(rehearsal->ad_video_url(), RehearsalStage::AD_VIDEO_URL);
  // Loads what the settings file already holds, so that saving it below adds the video address and
  // keeps the link settings that start wrote.
  Settings s;
  (void)s.load(f.tree().paths().user(USER_SETTINGS));
  ASSERT_EQ(s.set("advert", RehearsalStage::AD_VIDEO_SETTING, "http://video.example/"), Error::Ok);
  ASSERT_EQ(s.save(f.tree().paths().user(USER_SETTINGS)), Error::Ok);
  // The stored address is plain http and is passed over in favour of the built-in one; it does not
  // leave the video without an address.
  EXPECT_EQ(rehearsal->ad_video_url(), RehearsalStage::AD_VIDEO_URL) << "only a secure address";
  ASSERT_EQ(s.set("advert", RehearsalStage::AD_VIDEO_SETTING, "https://video.example/home"), Error::Ok);
  ASSERT_EQ(s.save(f.tree().paths().user(USER_SETTINGS)), Error::Ok);
  // No restart is needed between saving and asking, so the setting is read again when the address
  // is wanted.
  EXPECT_EQ(rehearsal->ad_video_url(), "https://video.example/home");
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  ASSERT_EQ(rehearsal->apply({AdControlOp::Action::CloseVideo}), (Record{{"ok", true}}));
  ASSERT_EQ(control("open-video"), (Record{{"ok", true}}));
  EXPECT_EQ(rehearsal->ad_tv_url(), "https://video.example/home");
  // Both a valid setting and the environment variable exist now, and the variable wins.
  f.tree().os().set_env("ORVANE_AD_VIDEO_URL", "https://other.example/");
  EXPECT_EQ(rehearsal->ad_video_url(), "https://other.example/");
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// The portal's pose as Fun Mode mounts it: at the zipper's foot, turned
// half a turn about the vertical.
void expect_at_the_zipper(const MatrixMode& mode, const Node3D& portal) {
  // Takes out any scale the zipper has while opening, which leaves a pure rotation to compare
  // with.
  const Transform3D z = mode.zipper->global_transform().orthonormalized();
  // The turn stands on the right of the product, so it is made about the zipper's own vertical:
  // the portal's local +z then points along the zipper's -z.
  const Transform3D want(z.basis * Basis::from_axis_angle(Vec3(0, 1, 0), kPiF), z.origin);
  EXPECT_TRUE(portal.global_transform().is_equal_approx(want));
}

TEST_F(Rehearsal, FunModeMountsThePrewarmedPortalWhereTheShellKeepsItAndTheAdvertTakesItBack) {
  start();
  furnish();
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  ConservatoryPortal* portal = rehearsal->prewarmed_conservatory();
  ASSERT_NE(portal, nullptr);
  // The second round shows that the portal given back at the end of the first can be mounted
  // again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "on"}})["ok"], true);
    // Gives Fun Mode about half a second of frames before the cell is asked for.
    for (int i = 0; i < 30; ++i) f.tree().step(16);
    EXPECT_EQ(scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "build-cell"}})["ok"], true);
    auto* mode = dynamic_cast<MatrixMode*>(scene->matrix_mode());
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->studio(), portal) << "the study is the portal built ahead";
    EXPECT_EQ(rehearsal->prewarmed_conservatory(), nullptr) << "handed over";
    // The mode uses the portal without becoming its parent, so freeing the mode does not free the
    // portal.
    EXPECT_EQ(portal->parent(), scene->session_windows()) << "it stays where the shell keeps it";
    EXPECT_TRUE(portal->is_visible());
    EXPECT_TRUE(portal->is_processing());
    EXPECT_EQ(portal->process_priority(), 2);
    // The cast makes both sides the same base type, as the portal knows the hands through that
    // base.
    EXPECT_EQ(portal->tracked_hands, static_cast<CobaltHands*>(mode->matrix_hands));
    expect_at_the_zipper(*mode, *portal);
    // The study's crossing is the mode's.
    portal->gate()->enter_studio();
    // Walking through the portal's gate has to reach the mode, which hides the room while the
    // wearer is inside the study.
    EXPECT_TRUE(mode->room_hidden());
    portal->gate()->exit_studio();
    EXPECT_FALSE(mode->room_hidden());
    // The microscope's dive is the study's, for the lesson's student.
    if (round == 0) {
      int dives = 0;
      mode->study()->dive_started.connect([&] { ++dives; });
      ASSERT_NE(portal->microscope_transition(), nullptr);
      ASSERT_TRUE(portal->microscope_transition()->trigger_dive());
      EXPECT_EQ(dives, 1);
      // The lesson follows the flight's frame once the dive reaches the cell.
      auto* dive = dynamic_cast<test::ScriptedDive*>(portal->microscope_transition());
      ASSERT_NE(dive, nullptr);
      // An arbitrary frame number, easy to recognise when it comes back through the study.
      dive->frame_value = 321.0;
      // The dive already has a frame, but the lesson must not follow it before the dive has
      // arrived in the living scale.
      EXPECT_EQ(mode->study()->flight_frame(), std::nullopt) << "still in the glasshouse";
      ASSERT_TRUE(f.tree().step_until([&] { return dive->is_in_living_scale(); }, 16, 200));
      EXPECT_EQ(mode->study()->flight_frame(), std::optional<double>(321.0));
    }
    // The mode's end gives it back, shut, hidden and idle, for the next one.
    EXPECT_EQ(scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "off"}, {"immediate", true}})["ok"],
              true);
    f.tree().step(16);
    EXPECT_EQ(scene->matrix_mode(), nullptr);
    // In the advert flavour the portal returns to the place it was taken from, ready for the next
    // take. The checks after this one make sure it is as idle as a freshly prepared one.
    ASSERT_EQ(rehearsal->prewarmed_conservatory(), portal);
    EXPECT_EQ(portal->parent(), scene->session_windows());
    EXPECT_FALSE(portal->is_queued_for_deletion());
    EXPECT_FALSE(portal->is_visible());
    EXPECT_FALSE(portal->is_processing());
    EXPECT_EQ(portal->gate()->opening, 0.0f);
    // The mode is gone by now. Crossing the gate both ways checks that no connection from the gate
    // still leads to it.
    portal->gate()->enter_studio();
    portal->gate()->exit_studio();
  }
}

TEST_F(Rehearsal, OutsideTheAdvertFunModeUsesThePrewarmedPortalAndFreesItWithItself) {
  start(false);
  furnish();
  ASSERT_EQ(rehearsal->prewarm_conservatory()["ok"], true);
  settle_preload();
  // This reference does not keep the portal alive; it turns null when the node is freed, which the
  // end of the test looks for.
  Ref<ConservatoryPortal> portal(rehearsal->prewarmed_conservatory());
  ASSERT_NE(portal.get(), nullptr);
  Record on;
  for (int i = 0; i < 3000 && on["ok"] != true; ++i) {
    on = scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "on"}});
    f.tree().step(16);
  }
  ASSERT_EQ(on["ok"], true) << on.dump();
  for (int i = 0; i < 30; ++i) f.tree().step(16);
  EXPECT_EQ(scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "build-cell"}})["ok"], true);
  auto* mode = dynamic_cast<MatrixMode*>(scene->matrix_mode());
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->studio(), portal.get());
  EXPECT_EQ(scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "off"}, {"immediate", true}})["ok"],
            true);
  // Two frames are stepped before the checks, so that the mode can end and take the portal with
  // it.
  f.tree().step(16);
  f.tree().step(16);
  EXPECT_EQ(rehearsal->prewarmed_conservatory(), nullptr);
  EXPECT_EQ(portal.get(), nullptr) << "freed with the mode";
}

// A legacy Fun Mode mounts its own studio and leaves the held portal alone.
TEST_F(Rehearsal, TheLegacyStudioLeavesThePrewarmedPortalHeld) {
  start();
  furnish();
  // Set before Fun Mode starts and builds its study, which is when the choice of studio matters.
  f.tree().os().set_env("ORVANE_MATRIX_STUDIO", "legacy");
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  ConservatoryPortal* portal = rehearsal->prewarmed_conservatory();
  ASSERT_NE(portal, nullptr);
  ASSERT_EQ(scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "on"}})["ok"], true);
  for (int i = 0; i < 30; ++i) f.tree().step(16);
  EXPECT_EQ(scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "build-cell"}})["ok"], true);
  auto* mode = dynamic_cast<MatrixMode*>(scene->matrix_mode());
  ASSERT_NE(mode, nullptr);
  EXPECT_NE(mode->studio(), nullptr);
  EXPECT_NE(mode->studio(), portal);
  // Still held after the legacy studio was built, so a later mode that wants the portal can take
  // it.
  EXPECT_EQ(rehearsal->prewarmed_conservatory(), portal);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// A working sites stage standing in for the build's placeholder: open, on
// its garden site (the placeholder's garden index) with the hero view up.
class GardenStage : public SitesShowcase {
 public:
  bool is_closing() const override { return closing; }
  bool is_garden_hero() const override { return true; }
  // Just records the request, so that the test can see the quote telling the garden that a draft
  // is on its way.
  void set_quote_pending(bool pending) override { quote_pending = pending; }
  bool closing = false;
  bool quote_pending = false;
};

// Adds a sites stage that really opens to the prepared rehearsal, for the way from the garden
// through the quote to the backyard.
class AdvertSites : public Rehearsal {
 protected:
  void SetUp() override {
    start();
    furnish();
    ASSERT_EQ(control("prepare-lesson")["ok"], true);
    settle_preload();
    ASSERT_FALSE(rehearsal->ad_loading());
    // Installed after the preload, which has thus already dealt with the placeholder. The maker
    // builds a new stage for each opening, so a test may open and close the sites repeatedly.
    test::sites_stage(*scene).set_maker([](const Record&) { return std::make_unique<GardenStage>(); });
  }
  // Sends a quote command as the hub does, riding on a toast whose text is the title of the quote.
  Record quote(const char* action, const char* text = "A hydrangea bed") {
    const Record r = f.run_ops(Record::array({Record{{"op", "toast"}, {"text", text}, {"quote", action}}}));
    return r.is_array() && !r.empty() ? r[0] : Record();
  }
  Record open_sites() {
    const Record r = f.run_ops(Record::array({Record{{"op", "showcase.sites"}, {"action", "open"}}}));
    return r.is_array() && !r.empty() ? r[0] : Record();
  }
  void seconds(double s) {
    // Rounds up to whole frames of 16 ms: 1.7 s becomes 107 frames, or 1.712 s, so at least the
    // time asked for has passed.
    for (int i = 0; i < int(std::ceil(s * 1000.0 / 16.0)); ++i) f.tree().step(16);
  }
};

TEST_F(AdvertSites, SendWaitsForTheSampleDraftBesideTheGarden) {
  ASSERT_EQ(open_sites(), (Record{{"ok", true}, {"msg", "Sites open."}}));
  auto* stage = dynamic_cast<GardenStage*>(test::sites_showcase(*scene));
  ASSERT_NE(stage, nullptr);
  log::Capture lines(true);
  EXPECT_EQ(quote("draft"), (Record{{"ok", true}}));
  EXPECT_TRUE(stage->quote_pending);
  EXPECT_TRUE(lines.contains("ORVANE_AD_DRAFT start ms="));
  // Either there is no card yet or there is one that is closed; both mean that nothing shows.
  EXPECT_TRUE(QuoteStage::of(&f.tree())->card() == nullptr || QuoteStage::of(&f.tree())->card()->state() == QuoteCard::State::Closed)
      << "the card waits for the draft delay";
  seconds(1.7);
  // After about 1.71 s the draft is still on its way, and a send must not overtake it.
  EXPECT_EQ(quote("send"), (Record{{"ok", false}, {"msg", "Wait for the sample draft to open."}}));
  EXPECT_EQ(quote("draft"), (Record{{"ok", true}})) << "a second draft keeps the first one's delay";
  // The total is now about 1.92 s since the first draft. Had the second draft started the delay
  // anew, the card could not be ready yet.
  seconds(0.2);
  EXPECT_TRUE(lines.contains("ORVANE_AD_DRAFT ready ms="));
  ASSERT_NE(QuoteStage::of(&f.tree())->card(), nullptr);
  EXPECT_EQ(QuoteStage::of(&f.tree())->card()->state(), QuoteCard::State::Ready);
  EXPECT_EQ(quote("send"), (Record{{"ok", true}}));
}

// After the send the garden goes and, 3.1 s later, the backyard opens,
// unless the room changed meanwhile.
TEST_F(AdvertSites, ARoomChangeInTheAfterSendPauseCancelsTheBackyard) {
  // The round without a room change comes first and shows that the backyard does open, so its
  // absence in the other round means something.
  for (const bool room_change : {false, true}) {
    SCOPED_TRACE(room_change ? "room change" : "no room change");
    ASSERT_EQ(open_sites()["ok"], true);
    ASSERT_EQ(quote("draft")["ok"], true);
    // Longer than the draft delay, so the card is ready to be sent.
    seconds(1.9);
    ASSERT_EQ(quote("send"), (Record{{"ok", true}}));
    log::Capture lines(true);
    // The sent hold and the advert's send wash.
    for (int i = 0; i < 400 && test::sites_showcase(*scene); ++i) f.tree().step(16);
    EXPECT_EQ(test::sites_showcase(*scene), nullptr) << "the garden closes at once after the send";
    if (room_change) room->lock("manual");
    // Pauses at about 2.9 s, just short of the 3.1 s; the 0.4 s that follow carry the time past
    // it.
    seconds(2.9);
    EXPECT_EQ(test::splat_stage(*scene), nullptr) << "still pausing";
    seconds(0.4);
    EXPECT_EQ(lines.contains("ORVANE_AD_BACKYARD after_send ms="), !room_change);
    EXPECT_EQ(test::splat_stage(*scene) != nullptr, !room_change);
    // Closes the backyard that the first round opened, so the second starts from the same state.
    // The close is also accepted when there is nothing to close.
    EXPECT_EQ(scene->apply_splat_showcase(Record{{"op", "showcase.splat"}, {"action", "close"}})["ok"], true);
    seconds(0.1);
  }
}

// Every close of the sites or the backyard ends the pause as well, even
// while neither is open: the other stages hear of it.
TEST_F(AdvertSites, ClosingTheSitesOrTheBackyardInTheAfterSendPauseCancelsTheBackyard) {
  for (const char* closed : {"showcase.sites", "showcase.splat"}) {
    SCOPED_TRACE(closed);
    ASSERT_EQ(open_sites()["ok"], true);
    ASSERT_EQ(quote("draft")["ok"], true);
    seconds(1.9);
    ASSERT_EQ(quote("send"), (Record{{"ok", true}}));
    for (int i = 0; i < 400 && test::sites_showcase(*scene); ++i) f.tree().step(16);
    ASSERT_EQ(test::sites_showcase(*scene), nullptr);
    // Makes sure the pause is really running, or the checks after the close would pass without
    // proving anything.
    ASSERT_TRUE(QuoteStage::of(&f.tree())->backyard_pending());
    log::Capture lines(true);
    const Record op{{"op", closed}, {"action", "close"}};
    // Each operation goes to the handler of its own showcase, although the garden has already gone
    // and the backyard has not yet come.
    const Record r = std::string(closed) == "showcase.sites" ? scene->apply_sites_showcase(op)
                                                             : scene->apply_splat_showcase(op);
    EXPECT_EQ(r["ok"], true);
    // The pause ends with the close itself, before another frame runs. The 3.5 s stepped next
    // outlast the 3.1 s and show that nothing opens late.
    EXPECT_FALSE(QuoteStage::of(&f.tree())->backyard_pending());
    seconds(3.5);
    EXPECT_FALSE(lines.contains("ORVANE_AD_BACKYARD after_send ms="));
    EXPECT_EQ(test::splat_stage(*scene), nullptr);
  }
}

}  // namespace
}  // namespace orv::shell
