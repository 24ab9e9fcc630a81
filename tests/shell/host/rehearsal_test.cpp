// The advert rehearsal as the scene directs it, through the test hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/image.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "shell/room/room.h"
#include "shell/showcase/ad_frame_match.h"
#include "shell/showcase/verith_hologram.h"
#include "tests/support/link_fixture.h"

namespace orv::shell {
namespace {

class Rehearsal : public ::testing::Test {
 protected:
  Rehearsal() : f(false) {}
  // The shell of the advert flavour (or not), welcomed with `caps`.
  void start(bool advert = true, Record caps = Record::array({"showcase.matrix", "showcase.sites"}),
             std::string hub_url = "") {
    f.tree().os().set_feature("pcvr_ad", advert);
    f.tree().os().set_feature("linux", true);
    f.tree().os().set_headless(true);
    f.tree().os().set_env("ORVANE_SPLAT_GARDEN_DIR", std::nullopt);
    f.tree().os().set_env("HOME", fs::join(f.user_dir(), "home"));
    f.write_link_settings(hub_url.empty() ? f.hub().ws_url() : hub_url);
    f.install(true);
    scene = f.tree().singleton<Scene>();
    room = f.tree().singleton<Room>();
    ASSERT_TRUE(scene && room);
    head = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
    head->set_position(Vec3(0, 1.6f, 0));
    if (!hub_url.empty()) return;
    f.welcome_on_hello("s1", std::move(caps));
    ASSERT_TRUE(f.wait_connected());
  }
  Record control(const char* action) {
    const Record r = f.run_ops(Record::array({Record{{"op", "toast"}, {"text", "x"}, {"ad_control", action}}}));
    return r.is_array() && !r.empty() ? r[0] : Record();
  }
  void settle_preload() {
    for (int i = 0; i < 2000 && scene->prewarm_pending(); ++i) f.tree().step(16);
  }

  test::LinkFixture f;
  Scene* scene = nullptr;
  Room* room = nullptr;
  Camera* head = nullptr;
};

TEST_F(Rehearsal, BeforeAnyPreloadTheStageIsLoadingAndCuesWait) {
  start();
  EXPECT_TRUE(scene->ad_loading());
  EXPECT_EQ(scene->ad_stage(), "load_startup");
  for (const char* cue : {"sites", "garden", "draft", "open", "build-cell", "off"})
    EXPECT_EQ(scene->use_ad_shortcut(cue), (Record{{"ok", false}, {"msg", "Still preparing the rehearsal."}})) << cue;
}

TEST_F(Rehearsal, APreloadAnnouncesEachStepAndCompletesIncompleteWithThePlaceholderSites) {
  start();
  std::vector<std::string> progress;
  scene->ad_progress.connect(scene, [&](Record m) { progress.push_back(m.get<std::string>()); });
  log::Capture lines(true);
  EXPECT_EQ(control("prepare-lesson"), (Record{{"ok", true}, {"msg", "Prewarming Conservatory and Living Scale."}}));
  f.tree().step(16);
  f.tree().step(16);
  // A second request while it runs neither restarts it nor holds the globe.
  EXPECT_EQ(control("prepare-lesson"), (Record{{"ok", true}, {"msg", "Prewarming Conservatory and Living Scale."}}));
  EXPECT_TRUE(scene->ad_loading());
  EXPECT_EQ(scene->ad_stage().rfind("load_", 0), 0u) << scene->ad_stage();
  settle_preload();
  EXPECT_FALSE(scene->ad_loading());
  std::vector<std::string> steps;
  for (const std::string& l : lines.matching("ORVANE_AD_LOAD step=")) steps.push_back(l.substr(20, l.find(' ', 20) - 20));
  EXPECT_EQ(steps, (std::vector<std::string>{"sites", "study", "cell", "lighting", "backyard", "complete"}));
  const std::string done = lines.matching("ORVANE_AD_LOAD step=complete")[0];
  // No bake on this machine: the garden stage made ahead could not read one.
  EXPECT_NE(done.find(" sites=false study=false flight=false garden=false"), std::string::npos) << done;
  EXPECT_EQ(scene->ad_backyard(), nullptr);
  EXPECT_TRUE(lines.contains("Orvane ad preload incomplete. See ORVANE_AD_LOAD for the affected scene."));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "Preparing sites and planting designs\u2026");
  EXPECT_EQ(progress.back(), "");
  EXPECT_FALSE(scene->ad_prepared());
  EXPECT_EQ(scene->ad_stage(), "room");
  // Incomplete: the next request runs the whole preload again.
  lines.clear();
  EXPECT_EQ(control("prepare-lesson")["msg"], "Prewarming Conservatory and Living Scale.");
  settle_preload();
  EXPECT_EQ(lines.matching("ORVANE_AD_LOAD step=sites").size(), 1u);
}

TEST_F(Rehearsal, ThePreloadMakesTheGuideAheadWithFunModesPartsOnce) {
  start();
  EXPECT_EQ(scene->ad_guide(), nullptr);
  EXPECT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  auto* guide = dynamic_cast<VerithHologram*>(scene->ad_guide());
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->parent(), scene->session_windows());
  EXPECT_FALSE(guide->is_visible());
  EXPECT_EQ(guide->process_mode(), ProcessMode::Disabled);
  Node* parts = guide->find_child("MatrixAssets");
  ASSERT_NE(parts, nullptr);
  // The next preload keeps the guide it made.
  EXPECT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  EXPECT_EQ(scene->ad_guide(), guide);
  EXPECT_EQ(guide->find_child("MatrixAssets"), parts);
}

TEST_F(Rehearsal, OutsideTheAdvertFlavourThePreloadMakesNoGuide) {
  start(false);
  EXPECT_EQ(scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "prewarm"}})["ok"], true);
  settle_preload();
  EXPECT_EQ(scene->ad_guide(), nullptr);
}

TEST_F(Rehearsal, ARoomChangeMidPreloadLeavesNothingBlocked) {
  start();
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  f.tree().step(16);
  ASSERT_TRUE(scene->ad_loading());
  log::Capture lines(true);
  room->lock("manual");
  for (int i = 0; i < 30; ++i) f.tree().step(16);
  EXPECT_FALSE(scene->ad_loading()) << "the cut-short preload leaves the rehearsal usable";
  EXPECT_FALSE(scene->prewarm_pending());
  EXPECT_FALSE(scene->ad_prepared());
  EXPECT_FALSE(lines.contains("step=complete"));
  EXPECT_EQ(scene->use_ad_shortcut("dance")["msg"], "Unknown rehearsal action.");
}

TEST_F(Rehearsal, TheLessonControlsGiveWayToARunningFunMode) {
  start();
  auto* fun = scene->session_windows()->make_child<Node>("MatrixMode");
  scene->set_matrix_mode(fun, nullptr);
  EXPECT_EQ(control("prepare-lesson"), (Record{{"ok", false}, {"msg", "The lesson is already open."}}));
  EXPECT_EQ(control("preview-rain"), (Record{{"ok", false}, {"msg", "The lesson is already open."}}));
  EXPECT_FALSE(scene->prewarm_pending());
}

TEST_F(Rehearsal, OtherControlsAndTheirRefusals) {
  start();
  EXPECT_EQ(control("show-cues"), (Record{{"ok", true}}));
  EXPECT_TRUE(scene->ad_cue_buttons());
  EXPECT_EQ(control("hide-cues"), (Record{{"ok", true}}));
  EXPECT_FALSE(scene->ad_cue_buttons());
  EXPECT_EQ(control("snap")["msg"], "Wait for the student's rain question before snapping.");
  EXPECT_EQ(control("wave")["msg"], "Unknown rehearsal control.");
  // Still loading: the stage is not the room.
  EXPECT_EQ(control("match")["msg"], "Return to the prepared room before matching a frame.");
}

TEST_F(Rehearsal, TheFrameMatchNeedsItsStillAndComesOffAgain) {
  start();
  ASSERT_EQ(control("prepare-lesson")["ok"], true);
  settle_preload();
  ASSERT_EQ(scene->ad_stage(), "room");
  EXPECT_EQ(control("match"), (Record{{"ok", false}, {"msg", "Missing local rehearsal frame."}}));
  EXPECT_FALSE(scene->ad_match_shown());
  Image still(16, 9, ImageFormat::RGBA8);
  still.fill(Color(0.5f, 0.5f, 0.5f, 1.0f));
  ASSERT_EQ(still.save_png(fs::join(f.user_dir(), AdFrameMatch::STILL)), Error::Ok);
  log::Capture lines(true);
  EXPECT_EQ(control("match"), (Record{{"ok", true}}));
  ASSERT_TRUE(scene->ad_match_shown());
  EXPECT_EQ(scene->ad_match()->parent(), head);
  EXPECT_EQ(lines.matching("ORVANE_AD_MATCH visible").size(), 1u);
  // Any showcase op from the hub takes it away.
  (void)f.run_ops(Record::array({Record{{"op", "showcase.matrix"}, {"action", "off"}}}));
  EXPECT_FALSE(scene->ad_match_shown());
  EXPECT_EQ(lines.matching("ORVANE_AD_MATCH hidden").size(), 1u);
  EXPECT_EQ(control("match")["ok"], true);
  EXPECT_EQ(control("clear-match"), (Record{{"ok", true}}));
  EXPECT_FALSE(scene->ad_match_shown());
}

TEST_F(Rehearsal, NewsNeedsAHubOnThisMachine) {
  start(true, Record::array(), "ws://192.0.2.7:9/");
  EXPECT_EQ(scene->ad_news_url(), "");
  EXPECT_EQ(scene->ad_control("open-news"), (Record{{"ok", false}, {"msg", "News requires the local rehearsal hub."}}));
  auto* fun = scene->session_windows()->make_child<Node>("MatrixMode");
  scene->set_matrix_mode(fun, nullptr);
  EXPECT_EQ(scene->ad_control("open-news")["msg"], "News requires the local rehearsal hub.") << "even with Fun Mode";
}

TEST_F(Rehearsal, OutsideTheAdvertFlavourTheControlIsAnOrdinaryToast) {
  start(false);
  EXPECT_FALSE(scene->ad_loading());
  EXPECT_EQ(scene->ad_stage(), "room");
  EXPECT_EQ(control("show-cues"), (Record{{"ok", true}}));
  EXPECT_FALSE(scene->ad_cue_buttons());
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
  EXPECT_EQ(scene->ad_stage(), "room");
  EXPECT_EQ(scene->ad_shortcuts(),
            (Record{{"ad_sites", "sites"}, {"ad_backyard", "open"}, {"ad_lesson", "build-cell"}}));
  EXPECT_EQ(scene->use_ad_shortcut("draft"), (Record{{"ok", true}}));
  EXPECT_EQ(scene->ad_stage(), "quote_hydrangea");
  // The placeholder sites never open.
  EXPECT_EQ(scene->use_ad_shortcut("sites"), (Record{{"ok", false}, {"msg", "Sites are unavailable."}}));
  EXPECT_EQ(scene->use_ad_shortcut("garden"), (Record{{"ok", false}, {"msg", "Open 3D Sites first."}}));
  EXPECT_TRUE(scene->close_quote());
  EXPECT_EQ(scene->ad_stage(), "room");
  auto* fun = scene->session_windows()->make_child<Node>("MatrixMode");
  scene->set_matrix_mode(fun, nullptr);
  EXPECT_EQ(scene->ad_stage(), "matrix");
}

TEST_F(Rehearsal, TheNewsWindowOpensOnceAndTheVideoRetitlesIt) {
  start();
  ASSERT_NE(scene->ad_news_url(), "");
  log::Capture lines(true);
  const Record news = scene->ad_control("open-news");
  ASSERT_EQ(news, (Record{{"ok", true}}));
  const std::string id = scene->ad_tv_id();
  ASSERT_NE(id, "");
  EXPECT_EQ(scene->session_panel(id)->title(), "News");
  EXPECT_EQ(scene->ad_control("open-video"), (Record{{"ok", true}}));
  EXPECT_EQ(scene->ad_tv_id(), id) << "the same window";
  EXPECT_EQ(scene->session_panel(id)->title(), "Video");
  EXPECT_EQ(scene->ad_control("open-video"), (Record{{"ok", true}}));
  EXPECT_EQ(scene->focus_id(), id);
  EXPECT_EQ(lines.matching("ORVANE_AD_TV source=").size(), 3u);
  EXPECT_EQ(scene->ad_control("close-video"), (Record{{"ok", true}}));
  EXPECT_EQ(scene->ad_tv_id(), "");
  EXPECT_EQ(scene->session_panel(id), nullptr);
}

}  // namespace
}  // namespace orv::shell
