// The launcher's choices: flicks, presses, pokes, the opening gates, the
// idle close, the active tiles and the back intent, with the shell's real
// singletons (pointer, scene, companion) on a manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "shell/core/foley.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/ui/bloom.h"
#include "shell/showcase/sites_showcase.h"
#include "shell/showcase/rehearsal_stage.h"
#include "engine/scene/text_label.h"
#include "shell/core/voice_commands.h"
#include "tests/support/link_fixture.h"
#include "tests/support/showcase_stages.h"
#include "tests/support/tone_file.h"
#include "tests/shell/foley_playing.h"

using namespace orv;
using orv::shell::AimRay;
using orv::shell::Bloom;
using orv::shell::Hand;
using orv::shell::HandGestures;
using orv::shell::HandRays;
using orv::shell::PointerHit;

namespace {

// The home sheet as the launcher sees it: it records each choice and
// answers as told.
struct RecordingHome : Node, shell::BloomHome {
  RecordingHome() : Node("Home") {}
  // The choice is recorded before the answer is given, so a refused one is still found in chosen.
  // Each entry of anchors belongs to the entry of chosen at the same index.
  bool bloom_action(std::string_view key, const Transform3D& anchor, std::optional<Hand>) override {
    chosen.emplace_back(key);
    anchors.push_back(anchor);
    return accept;
  }
  void dismiss() override { ++dismissed; }
  bool typing() const override { return typing_now; }
  bool sheet_open() const override { return false; }
  std::vector<std::string> chosen;
  std::vector<Transform3D> anchors;
  // What bloom_action answers; false plays a sheet that refuses the choice.
  bool accept = true;
  // Set to true, this keeps the launcher from opening.
  bool typing_now = false;
  // Counts the calls, so a test can tell one dismissal from two.
  int dismissed = 0;
};

// A launcher wired to a recording home, a camera at eye height and the tree's real pointer. The
// fixture f is declared first because everything else lives in its tree. Tests write into the
// pointer's hand samples, call hands() to have the launcher read them, and step the tree to move
// the clock.
struct Launcher {
  test::LinkFixture f;
  Camera* camera = nullptr;
  Bloom* bloom = nullptr;
  RecordingHome* home = nullptr;
  shell::Pointer* pointer = nullptr;
  // Both the camera's position and the start of the rays made by at(), so what is aimed at matches
  // what the wearer would see.
  Vec3 eye{0.0f, 1.6f, 0.0f};

  // With `welcome` the hub welcomes the shell: set before the first step,
  // since the link may connect and say hello within it.
  explicit Launcher(bool advert = false, bool welcome = false) {
    if (welcome) f.welcome_on_hello();
    // Set before the launcher is made, so that it finds the right flavour from its first moment.
    f.tree().os().set_feature("pcvr_ad", advert);
    camera = f.tree().root()->make_child<Camera>("Camera");
    camera->set_global_transform(Transform3D(Basis(), eye));
    Viewport::of(f.tree().root())->set_current_camera(camera);
    bloom = f.tree().root()->make_child<Bloom>();
    home = f.tree().root()->make_child<RecordingHome>();
    bloom->set_home(home);
    pointer = f.tree().singleton<shell::Pointer>();
    // The tests feed the launcher's hands themselves; the pointer runs on
    // the desktop, where a missing mouse interrupts no gesture.
    pointer->set_mode(shell::PointerMode::Desktop);
    f.tree().step(16);
  }
  std::int64_t now() { return f.tree().now_ms(); }
  // Opens without a hand or a sample, so there is no opening pinch that could turn into a flick.
  bool open() { return bloom->toggle(camera, now()); }
  // A ray from the eye through the middle of a tile's face.
  AimRay at(std::string_view key) {
    // The key must name a tile, since its face is used unchecked. A hidden tile still has a place,
    // so it can be aimed at too.
    const Vec3 centre = bloom->face(key)->global_transform().origin;
    return AimRay::of(eye, normalized(centre - eye));
  }
  HandGestures::Sample& sample(Hand hand) { return pointer->gestures().sample(hand); }
  // Gaze and hand rays are left empty, so only the fingertips and pinches in the samples can have
  // an effect.
  void hands() { bloom->sample_hands(AimRay(), HandRays{}, now()); }
};

}  // namespace

TEST(BloomChoice, AFlickPicksItsSectorOfTheUpperHalfCircle) {
  struct Case {
    const char* what;
    float x, y;
    std::optional<int> tile;
  };
  // Offsets are in metres, x to the right and y up, and tiles count from 0 on the left to 4 on the
  // right. The first case is 0.036 long, under the minimum of 0.042. The offset (-0.04, 0.07)
  // points about 120 degrees round from the right and gives tile 1; its mirror image at about 60
  // degrees gives tile 3.
  const Case cases[] = {
      {"a short flick selects nothing", 0.02f, 0.03f, std::nullopt},
      {"exactly the minimum is still short", 0.042f, 0.0f, std::nullopt},
      {"ending more than a centimetre down selects nothing", 0.0f, -0.06f, std::nullopt},
      {"to the left, drifting slightly down: create", -0.08f, -0.009f, 0},
      {"to the right: settings", 0.08f, 0.0f, 4},
      {"straight up: the middle tile", 0.0f, 0.08f, 2},
      {"up and to the left: browser", -0.04f, 0.07f, 1},
      {"up and to the right: fun", 0.04f, 0.07f, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shell::flick_tile(c.x, c.y), c.tile);
  }
}

TEST(BloomChoice, APressChoosesOnlyWhenReleasedOnTheSameTile) {
  Launcher l;
  ASSERT_TRUE(l.open());
  PointerHit hit;
  ASSERT_TRUE(l.bloom->press(Hand::Right, l.at("create"), l.now(), hit));
  // The hit names the tile by its key, while the collider is the launcher itself, not the tile's
  // face.
  EXPECT_EQ(hit.orb, "create");
  EXPECT_EQ(hit.collider.get(), l.bloom);
  // A release ends the press even when it chooses nothing. That is why the next release fails
  // although it is on the tile first pressed.
  EXPECT_FALSE(l.bloom->release(Hand::Right, l.at("settings"))) << "released on another tile";
  EXPECT_FALSE(l.bloom->release(Hand::Right, l.at("create"))) << "the press was forgotten";
  EXPECT_TRUE(l.home->chosen.empty());
  EXPECT_TRUE(l.bloom->opened());

  ASSERT_TRUE(l.bloom->press(Hand::Left, l.at("browser"), l.now(), hit));
  l.bloom->cancel_press(Hand::Left);
  EXPECT_FALSE(l.bloom->release(Hand::Left, l.at("browser"))) << "a cancelled press chooses nothing";

  // Read while the launcher is still open, so the comparison below does not depend on what closing
  // does to the pose.
  const Transform3D anchor = l.bloom->global_transform();
  ASSERT_TRUE(l.bloom->press(Hand::Left, l.at("browser"), l.now(), hit));
  EXPECT_TRUE(l.bloom->release(Hand::Left, l.at("browser")));
  EXPECT_EQ(l.home->chosen, std::vector<std::string>{"browser"});
  EXPECT_EQ(l.home->anchors.back(), anchor) << "the sheet places itself from the launcher's pose";
  EXPECT_FALSE(l.bloom->opened()) << "browser closes the launcher";

  // A new hit, because the old one still holds the browser tile and could not show that the
  // refused press left it empty.
  PointerHit none;
  EXPECT_FALSE(l.bloom->press(Hand::Left, l.at("browser"), l.now(), none)) << "closed: no tile takes a press";
  EXPECT_FALSE(none);
}

TEST(BloomChoice, CompanionAndFunStayOpenOtherTilesCloseEvenWhenRefused) {
  Launcher l;
  // Unlocking starts a reveal during which the fun tile takes no hits, so the clock must run on
  // before fun can be chosen below.
  l.bloom->unlock_creative();
  ASSERT_TRUE(l.open());
  l.f.tree().step(1200);  // the reveal has run
  // With a refusing sheet the two kinds of tile differ: companion passes the refusal on and stays
  // open, while settings closes the launcher and reports success.
  l.home->accept = false;
  EXPECT_FALSE(l.bloom->choose("companion")) << "the sheet refused";
  EXPECT_TRUE(l.bloom->opened());
  EXPECT_TRUE(l.bloom->choose("settings")) << "closing is the choice, whatever the sheet answers";
  EXPECT_FALSE(l.bloom->opened());
  ASSERT_TRUE(l.open());
  l.home->accept = true;
  EXPECT_TRUE(l.bloom->choose("fun"));
  EXPECT_TRUE(l.bloom->opened());
  EXPECT_TRUE(l.bloom->choose("close"));
  EXPECT_FALSE(l.bloom->opened());
  // The refused companion is in the list because the sheet was asked. The close tile is handled by
  // the launcher alone.
  EXPECT_EQ(l.home->chosen, (std::vector<std::string>{"companion", "settings", "fun"})) << "close tells no one";
  // Opened again so that the unknown key, not a closed launcher, is the reason for the refusal.
  ASSERT_TRUE(l.open());
  EXPECT_FALSE(l.bloom->choose("nothing")) << "a key that names no tile";
}

TEST(BloomChoice, TheFunTileTakesNoHitWhileItsRevealIsPendingOrJustStarted) {
  Launcher l;
  l.bloom->unlock_creative();
  // The reveal waits for an opening so that the wearer gets to see it. Until then the tile is
  // unavailable.
  EXPECT_TRUE(l.bloom->reveal_pending()) << "unlocked while closed";
  EXPECT_FALSE(l.bloom->available("fun"));
  ASSERT_TRUE(l.open());
  EXPECT_FALSE(l.bloom->reveal_pending()) << "the opening starts it";
  PointerHit hit;
  EXPECT_FALSE(l.bloom->press(Hand::Right, l.at("fun"), l.now(), hit));
  EXPECT_FALSE(l.bloom->choose("fun"));
  // Steps are in milliseconds. The tile is still refused at 100 and taken at 200, so the moment it
  // starts to take hits lies between them.
  l.f.tree().step(100);
  EXPECT_FALSE(l.bloom->available("fun")) << "0.1 s into the reveal";
  l.f.tree().step(100);
  EXPECT_TRUE(l.bloom->available("fun")) << "0.2 s into the reveal";
  EXPECT_TRUE(l.bloom->press(Hand::Right, l.at("fun"), l.now(), hit));
}

TEST(BloomChoice, APokeMustComeFromOutsideEveryTile) {
  Launcher l;
  ASSERT_TRUE(l.open());
  // A reference into the pointer's own state: what is written here is what the launcher reads at
  // the next hands().
  HandGestures::Sample& s = l.sample(Hand::Right);
  s.valid = true;
  // -1 means that no finger is pinching.
  s.active_finger = -1;
  const Transform3D face = l.bloom->face("settings")->global_transform();
  // The third basis axis points out of the tile's face, and normalizing it removes the tile's
  // scale. 5 mm in front of the face counts as inside the tile, 6 cm as outside.
  const Vec3 inside = face.origin + normalized(face.basis[2]) * 0.005f;
  const Vec3 outside = face.origin + normalized(face.basis[2]) * 0.06f;

  s.tips[HandGestures::INDEX] = inside;
  l.hands();
  EXPECT_TRUE(l.home->chosen.empty()) << "already inside when first seen";
  // Pinching and letting go with the tip still inside must not pass for an entry. The tip has to
  // be seen outside again first.
  s.active_finger = HandGestures::INDEX;
  l.hands();
  s.active_finger = -1;
  l.hands();
  EXPECT_TRUE(l.home->chosen.empty()) << "inside again just after a pinch";

  // A poke takes two samples, one outside and then one inside. With a single sample there is no
  // entry to detect.
  s.tips[HandGestures::INDEX] = outside;
  l.hands();
  s.tips[HandGestures::INDEX] = inside;
  l.hands();
  EXPECT_EQ(l.home->chosen, std::vector<std::string>{"settings"});
  EXPECT_TRUE(s.poke_claimed) << "the pointer then ignores that index pinch";
  EXPECT_FALSE(l.bloom->opened());
}

TEST(BloomChoice, TheOpeningPinchFlicksTowardATileAndLettingGoChoosesIt) {
  Launcher l;
  HandGestures::Sample& s = l.sample(Hand::Left);
  s.valid = true;
  s.active_finger = HandGestures::MIDDLE;
  // The pinch is held below the eye and a little in front of it. The launcher measures the flick
  // from where this point is when it opens.
  s.pinch_point = l.eye + Vec3(0.0f, -0.3f, -0.35f);
  ASSERT_TRUE(l.bloom->toggle(l.camera, l.now(), &s, Hand::Left));
  const Vec3 start = s.pinch_point;

  // 2 cm is below the 4.2 cm minimum, so no tile is marked yet.
  s.pinch_point = start + Vec3(0.02f, 0.0f, 0.0f);
  l.hands();
  EXPECT_EQ(l.bloom->flick_key(), "") << "too short yet";
  // 8 cm to the left is long enough, and the 5 mm drop is within the centimetre allowed, so this
  // is the leftmost tile.
  s.pinch_point = start + Vec3(-0.08f, -0.005f, 0.0f);
  l.hands();
  EXPECT_EQ(l.bloom->flick_key(), "create");
  // Letting go of the pinch that opened the launcher is what makes the choice; until then the
  // flick only marks a tile.
  s.active_finger = -1;
  l.hands();
  EXPECT_EQ(l.home->chosen, std::vector<std::string>{"create"});
  EXPECT_FALSE(l.bloom->opened());

  // A flick that ends downward selects nothing; the launcher stays open.
  s.active_finger = HandGestures::MIDDLE;
  // Put back before opening, since the new flick is measured from here. Left where the last one
  // ended, the next offset would also hold 8 cm of sideways movement.
  s.pinch_point = start;
  ASSERT_TRUE(l.bloom->toggle(l.camera, l.now(), &s, Hand::Left));
  // Long enough for a flick, but 8 cm down is far past the centimetre allowed.
  s.pinch_point = start + Vec3(0.0f, -0.08f, 0.0f);
  l.hands();
  s.active_finger = -1;
  l.hands();
  EXPECT_EQ(l.home->chosen.size(), 1u);
  EXPECT_TRUE(l.bloom->opened());
}

TEST(BloomChoice, ItOpensOnlyPastItsGates) {
  Launcher l;
  EXPECT_FALSE(l.bloom->toggle(nullptr, l.now(), nullptr, Hand::Left)) << "no camera";
  // Each gate is shut alone and opened again before the next, so every refusal has one cause.
  l.pointer->gestures().locked = true;
  EXPECT_FALSE(l.bloom->toggle(l.camera, l.now(), nullptr, Hand::Left)) << "gestures locked";
  l.pointer->gestures().locked = false;
  l.home->typing_now = true;
  EXPECT_FALSE(l.bloom->toggle(l.camera, l.now(), nullptr, Hand::Left)) << "the wearer is typing";
  EXPECT_FALSE(l.bloom->opened());
  EXPECT_EQ(l.home->dismissed, 0) << "a gated opening changes nothing";
  l.home->typing_now = false;
  // The same call as the refused ones, now with all gates open, which shows that the gates were
  // what stopped it.
  EXPECT_TRUE(l.bloom->toggle(l.camera, l.now(), nullptr, Hand::Left));
  EXPECT_EQ(l.home->dismissed, 1) << "opening dismisses the home sheet";
}

TEST(BloomChoice, TwentySecondsWithoutActivityCloseIt) {
  Launcher l;
  ASSERT_TRUE(l.open());
  // 1140 frames of a sixtieth of a second make 19 s, one short of the limit.
  l.f.tree().step_frames(60 * 19, 1000.0 / 60.0);
  EXPECT_TRUE(l.bloom->opened());
  // A gaze on a tile counts as activity.
  l.bloom->sample_hands(l.at("browser"), HandRays{}, l.now());
  EXPECT_EQ(l.bloom->gaze_key(), "browser");
  EXPECT_TRUE(l.bloom->gaze_hovered());
  // The gaze is sampled once and not repeated, so the idle time runs from that sample. By the end
  // of these frames the launcher has been open for 38 s, which it only survives because the gaze
  // started the count again.
  l.f.tree().step_frames(60 * 19, 1000.0 / 60.0);
  EXPECT_TRUE(l.bloom->opened()) << "19 s after the gaze";
  l.f.tree().step_frames(60 * 2, 1000.0 / 60.0);
  EXPECT_FALSE(l.bloom->opened()) << "21 s after the gaze";
}

TEST(BloomChoice, BackClosesOnlyTheLauncherAndWithNothingToCloseCompletesNothing) {
  Launcher l;
  std::vector<std::pair<Hand, int>> completed;
  // Connected before the first intent, so that a completion sent while the launcher is closed
  // would be caught as well.
  l.pointer->gesture_completed.connect(l.bloom, [&](Hand h, int finger) { completed.emplace_back(h, finger); });
  // With nothing open to close, back must not report a finished gesture.
  l.bloom->intent("back", Hand::Right);
  EXPECT_TRUE(completed.empty());
  ASSERT_TRUE(l.open());
  l.bloom->intent("back", Hand::Right);
  EXPECT_FALSE(l.bloom->opened());
  EXPECT_EQ(l.home->dismissed, 1) << "only the opening dismissed the sheet";
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].second, HandGestures::PINKY);
  // The bloom intent toggles with the hand's sample and completes the middle finger.
  l.sample(Hand::Left).valid = true;
  // The launcher is closed at this point, so the toggle opens it. The completion is added after
  // the pinky's, as the second entry.
  l.bloom->intent("bloom", Hand::Left);
  EXPECT_TRUE(l.bloom->opened());
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[1], std::make_pair(Hand::Left, HandGestures::MIDDLE));
}

TEST(BloomChoice, TheFunTileShowsItsPipWhileCreativeModeIsOn) {
  Launcher l;
  ASSERT_TRUE(l.open());
  auto* pip = l.bloom->tiles().tile("companion")->pip;
  ASSERT_NE(pip, nullptr);
  EXPECT_FALSE(pip->is_visible()) << "the companion is off";
  // Switched on after the opening, so the pip must follow the scene's state and not only what it
  // was when the launcher opened. The step after it lets the tiles update.
  l.f.tree().singleton<shell::Scene>()->set_creative_mode(true);
  l.f.tree().step(16);
  EXPECT_TRUE(l.bloom->tiles().tile("fun")->pip->is_visible()) << "creative mode turned on while open";
}

TEST(BloomChoice, EachNewlyHoveredTileAsksTheCueBankForItsSilentHover) {
  Launcher l;
  shell::Foley* bank = l.f.tree().singleton<shell::Scene>()->foley();
  ASSERT_NE(bank, nullptr);
  ASSERT_TRUE(l.open());
  l.f.tree().step(16);
  // The bank keeps a running total, so the count is taken after the opening and compared as a
  // difference.
  const int before = bank->hovers();
  // The eyes on a tile (none: on nothing), drawn for a few frames.
  auto gaze = [&](const char* key) {
    // A null key gives an empty ray, which rests on no tile.
    l.bloom->sample_hands(key ? l.at(key) : AimRay(), HandRays{}, l.now());
    l.f.tree().step_frames(3, 16);
  };
  struct Step {
    const char* gaze;
    int hovers;  // asked of the bank since the opening
    const char* why;
  };
  // The rows run in order on one launcher, and each depends on the tile hovered in the row before.
  // The counts add up: settings asks once on arrival and again after the gaze has been on nothing,
  // which gives 3.
  const Step steps[] = {
      {"browser", 1, "a tile becomes hovered"},
      {"browser", 1, "staying on it asks nothing more"},
      {"settings", 2, "another tile"},
      {nullptr, 2, "nothing hovered"},
      {"settings", 3, "back after nothing"},
  };
  for (const Step& s : steps) {
    gaze(s.gaze);
    EXPECT_EQ(bank->hovers() - before, s.hovers) << s.why;
  }
  EXPECT_TRUE(bank->children().empty()) << "hovering plays nothing";
  l.bloom->close();
  // 30 frames of 16 ms give the closing about half a second to finish before the gaze returns.
  l.f.tree().step_frames(30, 16);
  gaze("create");
  EXPECT_EQ(bank->hovers() - before, 3) << "a closed launcher hovers nothing";
}

TEST(BloomChoice, TheHubsUnlockReachesOnlyALauncherThatIsInTheTree) {
  // The advert flavour is needed because the hub's toast unlocks nothing in the standard one. The
  // welcome lets the link connect, so ops can be run.
  Launcher l(true, true);
  ASSERT_TRUE(l.f.wait_connected());
  const Record unlock =
      Record::array({Record{{"op", "toast"}, {"text", "Creative Mode is ready"}, {"unlock_creative", true}}});
  // Out of the tree the launcher is no longer the tree's; the op still answers.
  std::unique_ptr<Node> away = l.f.tree().root()->remove_child(l.bloom);
  // remove_child hands over ownership, so the launcher is still alive here and can be asked
  // whether the unlock reached it.
  auto* outside = static_cast<Bloom*>(away.get());
  EXPECT_EQ(l.f.run_ops(unlock)[0]["ok"], true);
  EXPECT_FALSE(outside->creative_unlocked());
  away.reset();
  // The launcher has just been freed, so the fixture's pointer to it is cleared.
  l.bloom = nullptr;
  EXPECT_EQ(l.f.run_ops(unlock)[0]["ok"], true) << "a freed launcher is never reached";
  // A launcher made later is.
  auto* later = l.f.tree().root()->make_child<Bloom>();
  l.f.tree().step(16);
  EXPECT_EQ(l.f.run_ops(unlock)[0]["ok"], true);
  EXPECT_TRUE(later->creative_unlocked());
}

TEST(BloomChoice, InTheAdvertFlavourTheHubsToastUnlocksTheCreativeTileForTheNextOpening) {
  for (const bool advert : {false, true}) {
    SCOPED_TRACE(advert ? "advert flavour" : "standard flavour");
    Launcher l(advert, true);
    ASSERT_TRUE(l.f.wait_connected());
    const Record r = l.f.run_ops(Record::array(
        {Record{{"op", "toast"}, {"text", "Creative Mode is ready"}, {"unlock_creative", true}}}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["ok"], true);
    // Both flavours get the same op and the same answer. Only the launcher's state tells them
    // apart.
    EXPECT_EQ(l.bloom->creative_unlocked(), advert);
    EXPECT_EQ(l.bloom->reveal_pending(), advert) << "closed: the reveal waits for the next opening";
    ASSERT_TRUE(l.open());
    EXPECT_FALSE(l.bloom->reveal_pending());
    // In the standard flavour nothing was unlocked, so no reveal runs and the tile takes hits at
    // once. In the advert flavour the opening has just started the reveal, which holds hits back.
    EXPECT_EQ(l.bloom->available("fun"), !advert) << "the reveal has just begun";
  }
}

namespace {

// Fun Mode as the launcher sees it: there, and switched on or not.
struct FunModeNode : Node, shell::VoiceCommands {
  FunModeNode() : Node("FunMode") {}
  bool voice_commands_enabled() const override { return enabled; }
  // Claims no command; the snap looks only at whether the mode is there and switched on.
  bool try_voice_command(const std::string&, bool) override { return false; }
  bool enabled = false;
};

}  // namespace

TEST(BloomChoice, TheSnapSwitchesFunModeOffOnlyWhileItRuns) {
  Launcher l;
  shell::Scene* scene = l.f.tree().singleton<shell::Scene>();
  std::vector<Record> ops;
  // The runner keeps each op and answers ok in place of a real run, so the test sees just what the
  // snap asks for.
  test::matrix_stage(*scene).set_runner([&](const Record& op) {
    ops.push_back(op);
    return Record{{"ok", true}};
  });
  // The node is in the tree for all the cases. Whether Fun Mode exists is decided by what set_mode
  // is given below.
  auto* fun = l.f.tree().root()->make_child<FunModeNode>();
  struct Case {
    const char* what;
    bool exists;
    bool enabled;
    const char* action;
  };
  // The middle case is the telling one: a mode that is still there but switched off must be
  // started again, so being there is not enough for an "off".
  const Case cases[] = {{"without Fun Mode", false, false, "on"},
                        {"with Fun Mode switched off, still receding", true, false, "on"},
                        {"with Fun Mode running", true, true, "off"}};
  l.sample(Hand::Right).valid = true;
  // The snap takes its origin from the snapping hand's pinch point, which is expected back in the
  // op.
  l.sample(Hand::Right).pinch_point = Vec3(0.1f, 1.3f, -0.3f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::matrix_stage(*scene).set_mode(c.exists ? fun : nullptr, c.exists ? fun : nullptr);
    fun->enabled = c.enabled;
    // Cleared for each case, so that the count of one below covers this snap alone.
    ops.clear();
    l.bloom->intent("matrix_snap", Hand::Right);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["op"], "showcase.matrix");
    EXPECT_EQ(ops[0]["action"], c.action);
    EXPECT_EQ(ops[0]["origin"], Record::array({0.1f, 1.3f, -0.3f}));
  }
}

TEST(BloomChoice, TheAdvertRowShowsAndTakesHitsOnlyWhileTheSceneShowsItsCues) {
  Launcher l(true);
  shell::RehearsalHost* scene = shell::RehearsalHost::of(&l.f.tree());
  // The second false checks that the row goes away again after it has been shown.
  for (const bool cues : {false, true, false}) {
    SCOPED_TRACE(cues ? "cues shown" : "cues hidden");
    // Set before the opening, so that the launcher opens with the row already right for this pass.
    scene->set_ad_cue_buttons(cues);
    ASSERT_TRUE(l.open());
    EXPECT_EQ(l.bloom->face("ad_backyard")->is_visible(), cues);
    EXPECT_EQ(l.bloom->face("ad_lesson")->is_visible(), cues);
    PointerHit hit;
    // The ray goes to the place the tile has even when hidden, so a refusal comes from its being
    // hidden and not from a missed aim.
    EXPECT_EQ(l.bloom->press(Hand::Right, l.at("ad_backyard"), l.now(), hit), cues);
    // Forgets the press, so that none is held when the poke below comes or the next pass begins.
    l.bloom->cancel_press(Hand::Right);

    // A fingertip coming from outside into the tile pokes it only while it shows.
    HandGestures::Sample& s = l.sample(Hand::Left);
    s.valid = true;
    s.active_finger = -1;
    const Transform3D face = l.bloom->face("ad_lesson")->global_transform();
    // The tip is first seen outside, as a poke requires. Without this sample the hidden and the
    // shown tile would both refuse.
    s.tips[HandGestures::INDEX] = face.origin + normalized(face.basis[2]) * 0.06f;
    l.hands();
    s.tips[HandGestures::INDEX] = face.origin + normalized(face.basis[2]) * 0.005f;
    l.hands();
    EXPECT_EQ(s.poke_claimed, cues);
    // The sample belongs to the pointer and outlives the pass. A claim left standing would make
    // the next pass see a poke that never happened.
    s.poke_claimed = false;
    s.valid = false;
    // The poke may already have closed the launcher, so it is closed only if it is still open.
    if (l.bloom->opened()) l.bloom->close();
    l.f.tree().step(16);
  }
}

TEST(BloomChoice, InTheAdvertFlavourChoicesClosesAndTheCreativeRevealPlayTheirCues) {
  Launcher l(true);
  const std::string package = fs::make_temp_dir("orvane-cues");
  const std::string folder = fs::join(package, shell::Foley::BANK);
  ASSERT_EQ(fs::make_dirs(folder), Error::Ok);
  for (const char* key : {"choose", "close", "bloom"})
    ASSERT_TRUE(test::tone_file(fs::join(folder, std::string(key) + ".ogg"), 0.05));
  // The bank loads its sounds from the package folder, so the path must be set and the tones
  // written before load() is called.
  l.f.tree().paths().set_package_dir(package);
  shell::Foley* bank = l.f.tree().singleton<shell::Scene>()->foley();
  ASSERT_NE(bank, nullptr);
  bank->load();
  // One sound for each of the three files written above.
  ASSERT_EQ(bank->sounds().size(), 3u);
  auto playing = [&] { return test::playing_cues(*bank); };
  // Chooses as a hand does, by press and release on the same tile. If the press is refused, the
  // release is not tried.
  auto choose = [&](const char* key) {
    PointerHit hit;
    return l.bloom->press(Hand::Right, l.at(key), l.now(), hit) && l.bloom->release(Hand::Right, l.at(key));
  };

  ASSERT_TRUE(l.open());
  EXPECT_TRUE(playing().empty()) << "opening makes no sound of its own";
  ASSERT_TRUE(choose("settings"));
  EXPECT_EQ(playing(), std::vector<std::string>{"choose"});
  // 10 frames of 16 ms are 160 ms, well past the 50 ms tone, so a cue still listed here would be
  // one that was not cleared away.
  l.f.tree().step_frames(10, 16);
  EXPECT_TRUE(playing().empty()) << "the cue has ended and its player gone";
  ASSERT_TRUE(l.open());
  ASSERT_TRUE(choose("close"));
  EXPECT_EQ(playing(), std::vector<std::string>{"close"});
  // Lets the close cue end, so that the last check finds only the reveal's cue.
  l.f.tree().step_frames(10, 16);
  // Unlocked while open, the creative reveal starts at once with its cue.
  ASSERT_TRUE(l.open());
  // With the launcher already open there is no opening to wait for, so the reveal and its cue
  // start within this call.
  l.bloom->unlock_creative();
  EXPECT_EQ(playing(), std::vector<std::string>{"bloom"});
  (void)fs::remove_all(package);
}

namespace {

// A sites stage that opens on the garden, as a working pack would.
struct GardenSites : shell::SitesShowcase {
  // Reports that the stage is not on its way out, so it counts as standing once it has been
  // opened.
  bool is_closing() const override { return false; }
};

std::string caption(Bloom& bloom, std::string_view key) {
  const shell::BloomTiles::Tile* t = bloom.tiles().tile(key);
  return t && t->caption ? t->caption->text() : "<none>";
}

}  // namespace

TEST(BloomChoice, TheAdvertRowIsCaptionedFromTheScenesShortcutsAndRunsThem) {
  Launcher l(true, true);
  l.f.tree().os().set_headless(true);
  ASSERT_TRUE(l.f.wait_connected());
  shell::Scene* scene = l.f.tree().singleton<shell::Scene>();
  // Has the hub ask for the lesson to be prepared. The op answers at once, while the loading goes
  // on over later steps.
  ASSERT_EQ(l.f.run_ops(Record::array({Record{{"op", "toast"}, {"text", "x"}, {"ad_control", "prepare-lesson"}}}))[0]["ok"],
            true);
  shell::RehearsalStage* rehearsal = shell::RehearsalStage::of(&l.f.tree());
  // Steps until the preparation is done. The limit of 4000 steps, 64 s on the manual clock, keeps
  // one that never ends from hanging the test.
  for (int i = 0; i < 4000 && rehearsal->prewarm_pending(); ++i) l.f.tree().step(16);
  ASSERT_FALSE(rehearsal->ad_loading());
  std::vector<Record> ops;
  // Installed after the preparation, so that ops holds only what the tiles ask for.
  test::matrix_stage(*scene).set_runner([&](const Record& op) {
    ops.push_back(op);
    return Record{{"ok", true}};
  });
  rehearsal->set_ad_cue_buttons(true);
  ASSERT_TRUE(l.open());
  EXPECT_EQ(caption(*l.bloom, "ad_backyard"), "Backyard");
  EXPECT_EQ(caption(*l.bloom, "ad_lesson"), "Cell lesson");
  EXPECT_FALSE(l.bloom->face("ad_sites")->is_visible()) << "its action is the main row's sites";
  // An advert tile runs its shortcut through the scene's stage, so the op lands in the runner and
  // the home sheet hears nothing.
  EXPECT_TRUE(l.bloom->choose("ad_lesson"));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["action"], "build-cell");
  EXPECT_TRUE(l.home->chosen.empty()) << "an advert tile never reaches the home sheet";

  // With sites standing, the next opening offers the garden in their tile.
  test::sites_stage(*scene).set_maker([](const Record&) { return std::make_unique<GardenSites>(); });
  // Opens the sites through the scene as an op would. The stage is built by the maker set just
  // above, so no real pack is needed.
  ASSERT_EQ(scene->apply_sites_showcase(Record{{"op", "showcase.sites"}, {"action", "open"}})["ok"], true);
  // The row is worked out when the launcher opens, so it has to be closed and opened again to show
  // the change.
  if (l.bloom->opened()) l.bloom->close();
  ASSERT_TRUE(l.open());
  EXPECT_TRUE(l.bloom->face("ad_sites")->is_visible());
  EXPECT_EQ(caption(*l.bloom, "ad_sites"), "the sample yard");
}
