/*
 * Takes `SplatShowcase` through its life without a display: whether it is supported, which bake it
 * picks, the read on a worker thread, activation, the toss and the close. Tests open or prewarm a
 * stage, then step the tree until the worker's result has been taken in, since nothing is
 * installed before a frame does it. Results are read from the stage, from log lines and from a
 * small JSON file that tells the phone whether its photo has left. A second fixture adds a locked
 * room and covers the floor height, the pause during alignment and the sound cues.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/task.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_tracker.h"
#include "shell/core/foley.h"
#include "shell/host/scene.h"
#include "shell/host/shell_start.h"
#include "shell/room/room.h"
#include "shell/showcase/splat/hand_depth.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "shell/showcase/splat/toss.h"
#include "shell/xr/forearm_depth.h"
#include "shell/xr/desktop_rig.h"
#include "shell/xr/hand_occlusion.h"
#include "tests/support/seam_room.h"
#include "tests/shell/foley_playing.h"
#include "scripts/sample_assets/splat_bake.h"
#include "tests/support/tone_file.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

using Stage = Toss::Stage;

// Runs headless, where the stage is supported without a GL renderer. HOME and the phone file lie
// in the temporary user folder, so bakes and state on the real machine are neither read nor
// written.
class SplatStageTest : public ::testing::Test {
 protected:
  SplatStageTest() {
    os().set_feature("linux", true);
    os().set_feature("android", false);
    os().set_headless(true);
    // The default bake folders hang off HOME, and `root()` builds its expected paths from the same
    // value.
    os().set_env("HOME", home());
    os().set_env("ORVANE_SPLAT_GARDEN_DIR", std::nullopt);
    os().set_env("ORVANE_SPLAT_FLOOR_Y_OFFSET", std::nullopt);
    camera_ = t_.tree().root()->make_child<Camera>("Head");
    camera_->set_global_transform(Transform3D(Basis(), Vec3(0.0f, 1.6f, 0.0f)));
    (void)fs::make_dirs(phone_dir());
  }
  Os& os() { return t_.tree().os(); }
  std::string home() const { return fs::join(t_.user_dir(), "home"); }
  std::string root() const { return fs::join(home(), "orvane-reality/.work/results/toss-real/garden"); }
  std::string phone_dir() const { return fs::join(t_.user_dir(), "phone"); }
  std::string phone_file() const { return fs::join(phone_dir(), "state.json"); }
  // A file that was not written reads as "(none)", which no expected state equals.
  std::string phone_state() const { return fs::read_file(phone_file()).value_or("(none)"); }

  // Makes a stage when `stage_` is null. The tree owns it, so a test that frees the stage sets the
  // pointer to null before it asks for another.
  SplatShowcase* stage() {
    if (!stage_) stage_ = t_.tree().root()->make_child<SplatShowcase>();
    return stage_;
  }
  Record open_bake(const std::vector<std::string>& candidates) {
    return stage()->open(camera_, candidates, phone_file());
  }
  // Frames until the worker's read has been taken in; the worker is a real
  // thread, so the test yields to it between frames without sleeping.
  void settle_read() {
    // There is no bound here: it relies on the read ending, whether in success or failure. The
    // stage must also outlive the loop, so the test of a stage that closes itself has a loop of
    // its own.
    while (stage_->reading()) {
      std::this_thread::yield();
      t_.tree().step(16);
    }
  }
  // Runs the prewarm as the shell core's preload does, owned by nobody so a
  // freed stage cannot stop it from answering.
  void prewarm(const std::vector<std::string>& candidates, std::optional<bool>& out) {
    // The task holds its own pointer because tests change `stage_` while it waits. It writes `out`
    // when it finishes, so that variable must live until then; `settle` waits for it.
    SplatShowcase* s = stage();
    (void)t_.tree().spawn(nullptr, task_from([s, candidates, &out]() -> Task<> {
      out = co_await s->prewarm_bake(candidates);
    }));
  }
  void settle(const std::optional<bool>& answer) {
    // Gives up after a fixed number of frames, so a missing answer shows as a failed check and not
    // as a hang.
    for (int i = 0; i < 200000 && !answer; ++i) {
      std::this_thread::yield();
      t_.tree().step(16);
    }
  }
  std::string bake(const std::string& name, bool photo = true) {
    test::SplatBakeRecipe recipe = test::small_bake();
    recipe.photo = photo;
    const std::string dir = fs::join(t_.user_dir(), name);
    test::write_splat_bake(dir, recipe);
    return dir;
  }

  test::TempTree t_;
  Camera* camera_ = nullptr;
  // Not an owning pointer. After `free_now`, or a step that follows `close`, it dangles until it
  // is reset.
  SplatShowcase* stage_ = nullptr;
};

TEST_F(SplatStageTest, SupportNeedsDesktopLinuxAndNoDisplayOrARendererThatDraws) {
  struct Case {
    bool on_linux;
    bool android;
    bool headless;
    bool supported;
  };
  // This tree draws through the null backend, which has none of the float
  // textures, arrays and instancing the garden needs.
  const Case cases[] = {{true, false, true, true},
                        {true, false, false, false},
                        {true, true, true, false},
                        {false, false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "linux " << c.on_linux << " android " << c.android << " headless " << c.headless);
    os().set_feature("linux", c.on_linux);
    os().set_feature("android", c.android);
    os().set_headless(c.headless);
    EXPECT_EQ(SplatShowcase::supported(t_.tree()), c.supported);
    // An unsupported machine must also refuse the open, though the bake it is given is good.
    if (!c.supported) {
      stage_ = nullptr;
      EXPECT_EQ(stage()->open(camera_, {bake("b")}, phone_file())["msg"],
                "Backyard splat requires a capable desktop renderer.");
      stage_->free_now();
    }
  }
  // The stages made above are gone; null keeps a later `stage()` from returning one of them.
  stage_ = nullptr;
}

TEST_F(SplatStageTest, CandidateFoldersComeFromTheVariableThenTheResultsRoot) {
  struct Case {
    std::optional<std::string> custom;
    std::vector<std::string> list;
  };
  // A folder named 1000000 brings in its sibling 500000, and the results root's 500000 closes the
  // list. A folder with another name brings no sibling. In the last case sibling and fallback are
  // the same path, which is listed once. The third shows that the path is normalised before its
  // name is looked at.
  const Case cases[] = {
      {std::nullopt, {root() + "/1000000", root() + "/500000"}},
      {"/data/garden/1000000", {"/data/garden/1000000", "/data/garden/500000", root() + "/500000"}},
      {"/data//garden/./x/../1000000/", {"/data/garden/1000000", "/data/garden/500000", root() + "/500000"}},
      {"/data/garden/own", {"/data/garden/own", root() + "/500000"}},
      {root() + "/1000000", {root() + "/1000000", root() + "/500000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.custom.value_or("(unset)"));
    os().set_env("ORVANE_SPLAT_GARDEN_DIR", c.custom);
    EXPECT_EQ(SplatShowcase::garden_directories(os()), c.list);
  }
}

// These faults are caught by the open itself, so the caller gets a plain no, and neither a reader
// nor the suppression of the occlusion has been started.
TEST_F(SplatStageTest, OpenRefusesWithoutAUsableBakeAndStartsNoRead) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> candidates;
  };
  const Case cases[] = {
      {"no folder at all", [&] { return std::vector<std::string>{fs::join(t_.user_dir(), "none")}; }},
      {"a folder without scene.json",
       [&] {
         const std::string d = bake("no_scene");
         (void)fs::remove(fs::join(d, "scene.json"));
         return std::vector<std::string>{d};
       }},
      {"a description whose sizes do not match the files",
       [&] {
         // Three bytes in place of the colour table: the open compares file sizes with the
         // description before it accepts a folder.
         const std::string d = bake("short");
         (void)fs::write_file(fs::join(d, "col.bin"), "abc");
         return std::vector<std::string>{d};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage_ = nullptr;
    const Record r = open_bake(c.candidates());
    // Comparing whole records also rules out extra keys in the refusal.
    EXPECT_EQ(r, (Record{{"ok", false}, {"msg", "Backyard splat bake is unavailable."}}));
    EXPECT_FALSE(stage_->reading());
    EXPECT_FALSE(stage_->opened());
    EXPECT_FALSE(stage_->occlusion_suppressed());
    stage_->free_now();
  }
  stage_ = nullptr;
  EXPECT_EQ(stage()->open(nullptr, {bake("b")}, phone_file()),
            (Record{{"ok", false}, {"msg", "Wearer head pose unavailable."}}));
  // With both faults present the renderer message wins, so support is checked before the camera.
  os().set_feature("android", true);
  EXPECT_EQ(stage()->open(nullptr, {bake("b")}, phone_file()),
            (Record{{"ok", false}, {"msg", "Backyard splat requires a capable desktop renderer."}}));
}

TEST_F(SplatStageTest, AnOpenedBakeIsReadOffThreadAndTellsThePhoneWhereThePhotoIs) {
  // A later candidate must be reached when an earlier one is spoilt; `bake_dir` below shows that
  // the second was taken.
  const std::string broken = bake("broken");
  (void)fs::write_file(fs::join(broken, "order.bin"), "x");
  const std::string good = bake("good");
  bool loaded = false;
  stage()->loading_finished.connect([&](bool ok) { loaded = ok; });
  const Record r = open_bake({broken, good});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "Yes \u2014 he just sent a backyard photo. It's on your phone.");
  // Suppression begins with the open and does not wait for the bake.
  EXPECT_TRUE(stage_->occlusion_suppressed());
  settle_read();
  ASSERT_NE(stage_->toss(), nullptr);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(stage_->bake_dir(), good);
  // Activation writes the resting state at once, so the page starts out with the photo on the
  // phone and the right edge.
  EXPECT_EQ(phone_state(), "{\"edge\":\"right\",\"state\":\"returned\"}\n");
  EXPECT_FALSE(fs::exists(phone_file() + ".tmp"));
  ASSERT_NE(stage_->hand_depth(0), nullptr);
  t_.tree().step(16);
  EXPECT_FALSE(stage_->hand_depth(0)->is_visible());

  // A peel from the photo's left edge, let go without a whip.
  Toss& toss = *stage_->toss();
  // No tracker runs here, so the phone is placed by hand and the toss is stepped directly.
  toss.phone = Transform3D(Basis(), Vec3(0.0f, 1.2f, -0.4f));
  const Transform3D head(Basis(), Vec3(0.0f, 1.6f, 0.0f));
  // The hand is 5 cm left of the phone's centre, which makes this the left edge. The state becomes
  // "left", meaning that the photo has gone from the phone; the edge and the state merely share a
  // word.
  toss.step(Vec3(-0.05f, 1.2f, -0.4f), true, Vec3(0.0f), head, 0.2f);
  EXPECT_EQ(phone_state(), "{\"edge\":\"left\",\"state\":\"left\"}\n");
  // Released at zero velocity, the photo goes back: within 0.5 s the stage is Idle and the phone
  // is told so, with the same edge.
  toss.step(Vec3(-0.05f, 1.2f, -0.4f), false, Vec3(0.0f), head, 0.5f);
  EXPECT_EQ(toss.stage(), Stage::Idle);
  EXPECT_EQ(phone_state(), "{\"edge\":\"left\",\"state\":\"returned\"}\n");

  // Closed with the photo off the phone, the page hears it came back.
  toss.step(Vec3(0.05f, 1.2f, -0.4f), true, Vec3(0.0f), head, 0.2f);
  EXPECT_EQ(phone_state(), "{\"edge\":\"right\",\"state\":\"left\"}\n");
  // `close` lifts the suppression at once but only queues the node. It stays usable until the next
  // step, which is why it can be queried and closed again below.
  stage_->close();
  EXPECT_FALSE(stage_->occlusion_suppressed());
  EXPECT_TRUE(stage_->is_queued_for_deletion());
  stage_->close();  // harmless twice
  t_.tree().step(16);
  EXPECT_EQ(phone_state(), "{\"edge\":\"right\",\"state\":\"returned\"}\n");
  stage_ = nullptr;
}

// The head pose is needed throughout, so losing it ends the stage: one step reports the reason and
// by the end of the next the stage has been freed.
TEST_F(SplatStageTest, LosingTheCameraMakesTheStageUnavailableAndClosesIt) {
  ASSERT_EQ(open_bake({bake("b")})["ok"], true);
  settle_read();
  std::vector<std::string> messages;
  stage_->unavailable.connect([&](const std::string& m) { messages.push_back(m); });
  // This reference does not keep the stage alive; it turns null when the stage is freed, which the
  // raw pointer cannot show.
  Ref<SplatShowcase> alive(stage_);
  camera_->free_now();
  camera_ = nullptr;
  t_.tree().step(16);
  EXPECT_EQ(messages, std::vector<std::string>{"Wearer head pose unavailable."});
  t_.tree().step(16);
  EXPECT_EQ(alive.get(), nullptr);
  stage_ = nullptr;
}

// The phone file is a side channel. Failing to write it must cost a warning and nothing else.
TEST_F(SplatStageTest, APhoneFileThatCannotBeWrittenOrPublishedOnlyWarns) {
  struct Case {
    const char* name;
    std::string path;
    const char* warning;
  };
  const std::string taken = fs::join(t_.user_dir(), "taken");
  // The folder holds another one, so a rename cannot replace it as it might an empty folder.
  ASSERT_EQ(fs::make_dirs(fs::join(taken, "inside")), Error::Ok);  // a folder where the file belongs
  const Case cases[] = {
      {"a folder that does not exist", fs::join(t_.user_dir(), "missing/state.json"),
       "Could not write backyard phone state."},
      {"a folder in the file's place", taken, "Could not publish backyard phone state."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage_ = nullptr;
    // Set up before the open, since the warning comes while the stage activates.
    log::Capture lines(true);
    ASSERT_EQ(stage()->open(camera_, {bake("b")}, c.path)["ok"], true);
    settle_read();
    EXPECT_TRUE(lines.contains(c.warning));
    ASSERT_NE(stage_->toss(), nullptr) << "the stage goes on without its phone file";
    EXPECT_NE(stage_->hand_depth(0), nullptr);
    stage_->free_now();
  }
  EXPECT_TRUE(fs::is_dir(fs::join(taken, "inside"))) << "what stood at the path stays as it was";
  stage_ = nullptr;
}

TEST_F(SplatStageTest, AReadThatYieldsNothingWarnsAndMakesTheOpenedStageUnavailable) {
  // The open's cheap checks pass; the last table is cut short right after,
  // while the worker is still on the first ones (a 512 x 512 bake keeps it
  // busy for milliseconds). Should the worker win that race the bake just
  // loads, and the next try spoils it again.
  test::SplatBakeRecipe recipe = test::small_bake();
  // One splat in a table of 512 x 512 keeps the content trivial while the files grow to 262144
  // texels.
  recipe.scene["tex_w"] = 512;
  recipe.scene["tex_h"] = 512;
  recipe.scene["count"] = 1;
  recipe.scene["grid_x"] = Record::array({0.0});
  recipe.scene["grid_z"] = Record::array({0.0});
  recipe.tex_w = recipe.tex_h = 512;
  recipe.cells = 1;
  const std::string dir = fs::join(t_.user_dir(), "spoilt");
  bool failed = false;
  for (int attempt = 0; attempt < 5 && !failed; ++attempt) {
    SCOPED_TRACE(attempt);
    test::write_splat_bake(dir, recipe);
    stage_ = nullptr;
    log::Capture lines(true);
    std::vector<std::string> messages;
    std::optional<bool> loaded;
    stage()->unavailable.connect([&](const std::string& m) { messages.push_back(m); });
    stage_->loading_finished.connect([&](bool ok) { loaded = ok; });
    ASSERT_EQ(open_bake({dir})["ok"], true);
    // Cut after the open has compared the sizes, so that the fault can be met by the worker alone.
    ASSERT_EQ(fs::write_file(fs::join(dir, "col.bin"), "x"), Error::Ok);
    const Ref<SplatShowcase> alive(stage_);
    // The stage may be freed inside a step, so the weak reference is tested before each call
    // through it.
    while (alive.get() && alive->reading()) {
      std::this_thread::yield();
      t_.tree().step(16);
    }
    // Here the worker had read the whole table before it was cut. That attempt proves nothing and
    // is thrown away.
    if (alive.get() && alive->toss()) {
      alive->free_now();
      continue;
    }
    failed = true;
    EXPECT_EQ(loaded, false);
    EXPECT_EQ(messages, std::vector<std::string>{"Backyard splat bake is unavailable."});
    EXPECT_TRUE(lines.contains("no splat bake could be read")) << "the failure is never silent";
    t_.tree().step(16);
    EXPECT_EQ(alive.get(), nullptr) << "the stage closes itself";
    // The phone is told nothing, because the stage never activated.
    EXPECT_FALSE(fs::exists(phone_file()));
  }
  EXPECT_TRUE(failed) << "the worker read the whole bake before its last table was cut every time";
  stage_ = nullptr;
}

// A toss asked for too early is remembered and not lost. Once the read is in, the demo throw
// starts by itself, and the phone hears that its photo has left.
TEST_F(SplatStageTest, ATossAskedBeforeTheBakeIsInThrowsOnceItIs) {
  ASSERT_EQ(open_bake({bake("b")})["ok"], true);
  stage_->trigger_toss();
  EXPECT_TRUE(stage_->demo_pending());
  settle_read();
  ASSERT_NE(stage_->toss(), nullptr);
  EXPECT_FALSE(stage_->demo_pending());
  EXPECT_EQ(stage_->toss()->stage(), Stage::Bloom);
  EXPECT_EQ(phone_state(), "{\"edge\":\"right\",\"state\":\"left\"}\n");
}

TEST_F(SplatStageTest, FreeingTheStageMidReadJoinsTheReaderAndWritesNoPhoneFile) {
  ASSERT_EQ(open_bake({bake("b")})["ok"], true);
  ASSERT_TRUE(stage_->reading());
  // Freed without another step, so the result of the read is never taken in. The destructor has to
  // wait for the worker, which would otherwise run on without its stage.
  stage_->free_now();
  stage_ = nullptr;
  EXPECT_FALSE(fs::exists(phone_file()));
}

TEST_F(SplatStageTest, InTheAdvertTheGardenStandsSixSecondsThenCloses) {
  // Set before the open, so that activation already sees the advert mode.
  os().set_feature("pcvr_ad", true);
  ASSERT_EQ(open_bake({bake("b")})["ok"], true);
  settle_read();
  EXPECT_EQ(stage_->toss()->edges() != nullptr, true);
  EXPECT_EQ(stage_->armed_halo(), nullptr) << "the advert marks no photo";
  log::Capture lines(true);
  stage_->trigger_toss();
  Ref<SplatShowcase> alive(stage_);
  // The bloom takes 1.5 s; the garden then stands 6.0 s.
  for (int i = 0; i < 100 && stage_->toss()->stage() != Stage::Open; ++i) t_.tree().step(50);
  ASSERT_EQ(stage_->toss()->stage(), Stage::Open);
  t_.tree().step(50);
  EXPECT_EQ(lines.matching("ORVANE_AD_BACKYARD settled ms=").size(), 1u);
  // Together with the step above this makes 5.8 s since Open was seen, still short of six. The ten
  // steps allowed afterwards reach 6.3 s, so the close has to fall between the two.
  for (int i = 0; i < 115; ++i) t_.tree().step(50);  // 5.75 s more
  EXPECT_NE(alive.get(), nullptr);
  EXPECT_TRUE(lines.matching("ORVANE_AD_BACKYARD returned ms=").empty());
  for (int i = 0; i < 10 && alive.get(); ++i) t_.tree().step(50);
  EXPECT_EQ(alive.get(), nullptr) << "the stage did not close after the garden's time";
  // The settled line is logged once for the whole stay and not once a frame.
  EXPECT_EQ(lines.matching("ORVANE_AD_BACKYARD settled ms=").size(), 1u);
  EXPECT_EQ(lines.matching("ORVANE_AD_BACKYARD returned ms=").size(), 1u);
  EXPECT_EQ(phone_state(), "{\"edge\":\"right\",\"state\":\"returned\"}\n");
  stage_ = nullptr;
}

// The left palm alone arms the photo; the right hand is passed as null throughout.
TEST_F(SplatStageTest, TheHaloFadesInOverTheArmedPhotoAndOutWhenThePalmIsLost) {
  ASSERT_EQ(open_bake({bake("b")})["ok"], true);
  settle_read();
  MeshInstance* halo = stage_->armed_halo();
  ASSERT_NE(halo, nullptr);
  EXPECT_EQ(halo->name(), "PhoneArmedHalo");
  EXPECT_TRUE(halo->is_top_level());
  EXPECT_FALSE(halo->is_visible());
  auto* material = dynamic_cast<ShaderMaterial*>(halo->material_override().get());
  ASSERT_NE(material, nullptr);
  EXPECT_FLOAT_EQ(*value_as_float(material->get_parameter("active")), 0.85f);

  XRHandTracker left("/user/hand_tracker/left", TrackerHand::Left);
  left.set_has_tracking_data(true);
  XRJoint palm;
  palm.transform = Transform3D(Basis(), Vec3(0.0f, 1.2f, -0.35f));
  palm.flags = kJointAllFlags;
  left.set_joint(HandJoint::Palm, palm);
  const Transform3D head(Basis(), Vec3(0.0f, 1.6f, 0.0f));
  struct Step {
    bool palm;
    int frames;  // of 0.04 s
    bool shown;
    float alpha;
  };
  // Fading in takes 0.28 s: six frames of 0.04 s give 0.24 / 0.28, about 0.857, and the seventh
  // reaches 1. Fading out takes 0.16 s: three frames leave 0.25 and the fourth gives 0, where the
  // halo is hidden as well.
  const Step steps[] = {{true, 6, true, 6 * 0.04f / 0.28f}, {true, 1, true, 1.0f},
                        {false, 3, true, 1.0f - 3 * 0.04f / 0.16f}, {false, 1, false, 0.0f}};
  for (const Step& s : steps) {
    left.set_has_tracking_data(s.palm);
    left.set_joint(HandJoint::Palm, palm);
    for (int i = 0; i < s.frames; ++i) stage_->sample_hands(nullptr, &left, Transform3D(), head, 0.04f);
    EXPECT_EQ(halo->is_visible(), s.shown) << s.alpha;
    EXPECT_NEAR(stage_->armed_alpha(), s.alpha, 1e-4f);
  }
  // Armed, it sat just in front of the phone in the palm.
  left.set_has_tracking_data(true);
  left.set_joint(HandJoint::Palm, palm);
  stage_->sample_hands(nullptr, &left, Transform3D(), head, 0.04f);
  ASSERT_TRUE(halo->is_visible());
  const Transform3D phone = stage_->toss()->phone;
  // The halo floats 2.5 mm in front of the phone along its z axis.
  EXPECT_NEAR(length(halo->global_transform().origin - (phone.origin + phone.basis[2] * 0.0025f)), 0.0f, 1e-5f);
}

// Both cut-outs sit beside the camera under the tracking origin. They are suppressed as soon as
// the open returns, before the bake is in, and are released by `close` itself without waiting for
// the node to be freed.
TEST_F(SplatStageTest, SuppressionCoversTheHandAndForearmCutOutsWhileOpen) {
  auto* origin = t_.tree().root()->make_child<XROrigin>("XROrigin");
  auto* hands = origin->make_child<HandOcclusion>();
  hands->set_name("HandOcclusion");
  auto* arms = origin->make_child<ForearmDepth>();
  Camera* head = origin->make_child<Camera>("XRCamera");
  head->set_global_transform(Transform3D(Basis(), Vec3(0.0f, 1.6f, 0.0f)));
  ASSERT_EQ(stage()->open(head, {bake("b")}, phone_file())["ok"], true);
  EXPECT_TRUE(hands->suppressed());
  EXPECT_TRUE(arms->suppressed());
  settle_read();
  stage_->close();
  EXPECT_FALSE(hands->suppressed());
  EXPECT_FALSE(arms->suppressed());
}

// A refused open must leave the stage as it found it, so reading, opened and visible are noted
// first and compared afterwards.
TEST_F(SplatStageTest, OpenAnswersUnavailableWhileBusyOpenedOrBeingFreed) {
  const Record unavailable = {{"ok", false}, {"msg", "Backyard splat bake is unavailable."}};
  struct Case {
    const char* name;
    std::function<void()> before;
  };
  // Declared outside the cases because the unowned prewarm task writes it after the stage of its
  // case is gone.
  std::optional<bool> prewarmed;
  const Case cases[] = {
      {"a prewarm still reading", [&] { prewarm({bake("p")}, prewarmed); }},
      {"already opened", [&] { ASSERT_EQ(open_bake({bake("o")})["ok"], true); }},
      {"closed and being freed",
       [&] {
         ASSERT_EQ(open_bake({bake("c")})["ok"], true);
         settle_read();
         // The node is still there but queued for deletion, and must not be brought back by
         // another open.
         stage_->close();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage_ = nullptr;
    c.before();
    const bool was_reading = stage_->reading();
    const bool was_opened = stage_->opened();
    const bool was_visible = stage_->is_visible();
    EXPECT_EQ(open_bake({bake("other")}), unavailable);
    EXPECT_EQ(stage_->reading(), was_reading) << "a refused open started or stopped a read";
    EXPECT_EQ(stage_->opened(), was_opened);
    EXPECT_EQ(stage_->is_visible(), was_visible);
    // A stage that is already queued is left for the step below to free, so it is not freed twice.
    if (!stage_->is_queued_for_deletion()) stage_->free_now();
    t_.tree().step(16);
  }
  stage_ = nullptr;
  // The step after the stage was freed may not be enough for the task to finish, so it is waited
  // for here before its answer is read.
  settle(prewarmed);
  EXPECT_EQ(prewarmed, false) << "the prewarm went on after its stage was freed";
}

// Prewarming reads and installs the bake but stops short of activation: the stage stays hidden,
// has no hand capsules and writes no phone file until it is opened.
TEST_F(SplatStageTest, APrewarmedBakeWaitsHiddenAndOpensAtOnce) {
  const std::string dir = bake("warm");
  std::optional<bool> answer;
  prewarm({dir}, answer);
  EXPECT_TRUE(stage_->reading());
  EXPECT_FALSE(stage_->is_visible());
  settle(answer);
  ASSERT_EQ(answer, true);
  ASSERT_NE(stage_->toss(), nullptr);
  EXPECT_EQ(stage_->bake_dir(), dir);
  EXPECT_FALSE(stage_->is_visible());
  EXPECT_EQ(stage_->hand_depth(0), nullptr) << "activation waits for the open";
  EXPECT_FALSE(fs::exists(phone_file()));

  // With the bake in, a prewarm answers whether its folder is still wanted.
  std::optional<bool> again, elsewhere;
  // No read takes place now, so both answers are there without settling. The stage says yes if its
  // own folder is among the candidates, even behind another good one, and no otherwise; it does
  // not swap bakes.
  prewarm({bake("x"), dir}, again);
  prewarm({bake("x")}, elsewhere);
  EXPECT_EQ(again, true);
  EXPECT_EQ(elsewhere, false);
  EXPECT_EQ(stage_->bake_dir(), dir);

  bool loaded = false;
  stage_->loading_finished.connect([&](bool ok) { loaded = ok; });
  ASSERT_EQ(open_bake({dir})["ok"], true);
  // The signal must have fired inside `open`, as no frame has run since.
  EXPECT_TRUE(loaded) << "an open on a prewarmed stage activates at once";
  EXPECT_FALSE(stage_->reading());
  EXPECT_TRUE(stage_->is_visible());
  EXPECT_EQ(phone_state(), "{\"edge\":\"right\",\"state\":\"returned\"}\n");
  // An opened stage has no more use for a prewarm, even for the very folder it shows.
  std::optional<bool> opened;
  prewarm({dir}, opened);
  EXPECT_EQ(opened, false);
}

// A refusal comes before the coroutine first waits, so `answer` is already set when `prewarm`
// returns and no frames are run for it.
TEST_F(SplatStageTest, APrewarmThatCannotRunGivesFalseAtOnce) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> candidates;
  };
  // The prewarm started by one of the cases outlives its stage, so its answer is kept out here and
  // settled after the loop.
  std::optional<bool> first;
  const Case cases[] = {
      {"no folder holds a bake", [&] { return std::vector<std::string>{fs::join(t_.user_dir(), "none")}; }},
      {"an unsupported machine",
       [&] {
         os().set_feature("android", true);
         return std::vector<std::string>{bake("android")};
       }},
      {"an opened stage still reading its bake",
       [&] {
         EXPECT_EQ(open_bake({bake("opened")})["ok"], true);
         return std::vector<std::string>{bake("warm")};
       }},
      {"a prewarm still reading",
       [&] {
         prewarm({bake("first")}, first);
         return std::vector<std::string>{bake("warm")};
       }},
      {"a closed stage being freed",
       [&] {
         stage_->close();
         return std::vector<std::string>{bake("warm")};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage_ = nullptr;
    std::optional<bool> answer;
    (void)stage();
    // Called once the stage exists, because some cases open, prewarm or close that stage while
    // they build their list.
    const std::vector<std::string> candidates = c.candidates();
    // Taken after the case has done its work, so a read that it started itself is not blamed on
    // the refused prewarm.
    const bool was_reading = stage_->reading();
    prewarm(candidates, answer);
    EXPECT_EQ(answer, false);
    EXPECT_EQ(stage_->reading(), was_reading) << "a refused prewarm started or stopped a read";
    EXPECT_EQ(stage_->toss(), nullptr);
    // Put back for the next case, as the feature belongs to the tree and not to the stage.
    os().set_feature("android", false);
    if (!stage_->is_queued_for_deletion()) stage_->free_now();
    t_.tree().step(16);
  }
  settle(first);
  EXPECT_EQ(first, false) << "the first prewarm went on after its stage was freed";
  stage_ = nullptr;
  // Outside the tree there is nothing to wait with.
  SplatShowcase loose;
  // The stage here is a plain local that was never added to the tree, so it has no frames to wait
  // for and must refuse without starting a read.
  std::optional<bool> answer;
  const std::vector<std::string> candidates = {bake("loose")};
  (void)t_.tree().spawn(nullptr, task_from([&]() -> Task<> { answer = co_await loose.prewarm_bake(candidates); }));
  EXPECT_EQ(answer, false);
  EXPECT_FALSE(loose.reading());
}

TEST_F(SplatStageTest, WithoutARoomFloorTheGardenStandsAtThePlaySpacePlusTheOffset) {
  // No room, so no floor face: the tracking origin's height is all there is.
  auto* origin = t_.tree().root()->make_child<XROrigin>("XROrigin");
  origin->set_global_transform(Transform3D(Basis(), Vec3(0.0f, 0.3f, 0.0f)));
  Camera* head = origin->make_child<Camera>("XRCamera");
  head->set_global_transform(Transform3D(Basis(), Vec3(0.0f, 1.9f, 0.0f)));
  // Expected height: 0.3 m for the tracking origin plus 0.02 m of offset, 0.32 m in all. The head
  // at 1.9 m must not enter into it.
  os().set_env("ORVANE_SPLAT_FLOOR_Y_OFFSET", "0.02");
  ASSERT_EQ(stage()->open(head, {bake("b")}, phone_file())["ok"], true);
  settle_read();
  ASSERT_NE(stage_->toss(), nullptr);
  EXPECT_NEAR(stage_->toss()->floor_y, 0.3f + 0.02f, 1e-5f);
}

// Leaving the tree counts as an end just as freeing does. In both cases the worker is joined and
// the waiting task still gets its answer, false.
TEST_F(SplatStageTest, APrewarmingStageFreedOrTakenOutJoinsItsReaderAndAnswersFalse) {
  for (const bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "freed" : "taken out of the tree");
    stage_ = nullptr;
    std::optional<bool> answer;
    prewarm({bake("b")}, answer);
    ASSERT_TRUE(stage_->reading());
    // Takes over the stage when it is removed from the tree, which keeps it valid for the checks
    // after `settle` and frees it at the end of the round.
    std::unique_ptr<Node> kept;
    if (freed) stage_->free_now();
    else kept = t_.tree().root()->remove_child(stage_);
    // The stage may be questioned only on this path; in the other one it no longer exists.
    if (kept) {
      EXPECT_FALSE(stage_->reading()) << "leaving the tree joins the reader";
    }
    settle(answer);
    EXPECT_EQ(answer, false);
    if (kept) {
      EXPECT_EQ(stage_->toss(), nullptr);
    }
    EXPECT_FALSE(fs::exists(phone_file())) << "a stage that was never opened has no phone to tell";
  }
  stage_ = nullptr;
}

// Adds the shell's singletons and a locked desktop room. `SeamRoom` records the suppression calls
// the room receives and lets a test pretend that the room is being aligned.
class SplatRoomTest : public SplatStageTest {
 protected:
  void SetUp() override {
    install_singletons(t_.tree());
    room_ = t_.tree().singleton<Room>();
    DesktopRig::build_room(*room_);
    t_.tree().step(16);  // the room's deferred start locks it
    ASSERT_EQ(room_->state(), RoomState::Locked);
    view_ = test::SeamRoom::install(t_.tree(), *room_);
  }
  Room* room_ = nullptr;
  test::SeamRoom* view_ = nullptr;
};

TEST_F(SplatRoomTest, TheGardenStandsOnTheRoomsFloorPlusTheOffset) {
  struct Case {
    std::optional<std::string> offset;
    float lift;
  };
  // The offset counts only if the whole text is a finite number. "inf", "abc" and "0.05m", with
  // its trailing unit, all fall back to zero rather than to a part of their value.
  const Case cases[] = {{std::nullopt, 0.0f}, {"0.05", 0.05f}, {"-0.1", -0.1f}, {"inf", 0.0f}, {"abc", 0.0f},
                        {"0.05m", 0.0f}};
  camera_->set_global_transform(Transform3D(Basis(), Vec3(0.4f, 1.6f, -0.3f)));
  const Vec3 eye_in_room = room_->world_to_room(camera_->global_transform().origin);
  // The floor point under the eye: into room coordinates, height set to zero, and back to the
  // world. This holds wherever the room stands, whereas a fixed height would not.
  const float floor = room_->room_to_world(Vec3(eye_in_room.x, 0.0f, eye_in_room.z)).y;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset.value_or("(unset)"));
    stage_ = nullptr;
    os().set_env("ORVANE_SPLAT_FLOOR_Y_OFFSET", c.offset);
    ASSERT_EQ(open_bake({bake("b")})["ok"], true);
    settle_read();
    ASSERT_NE(stage_->toss(), nullptr);
    EXPECT_NEAR(stage_->floor_y_offset, c.lift, 1e-6f);
    EXPECT_NEAR(stage_->toss()->floor_y, floor + c.lift, 1e-5f);
    stage_->free_now();
  }
  stage_ = nullptr;
}

TEST_F(SplatRoomTest, SuppressionReachesTheRoomAndPeelingWaitsForTheAlignment) {
  ASSERT_EQ(open_bake({bake("b")})["ok"], true);
  EXPECT_EQ(view_->suppressions, (std::vector<std::pair<std::string, bool>>{{"splat", true}}));
  settle_read();

  // While the room is being aligned the wearer's pinches move the room: a
  // pinch at the phone peels nothing, and the tips must open again after.
  Toss& toss = *stage_->toss();
  XRHandTracker right("/user/hand_tracker/right", TrackerHand::Right);
  right.set_has_tracking_data(true);
  // Places both tips around (0, 1.2, -0.4), half the gap to either side.
  const auto tips = [&](float gap) {
    for (HandJoint j : {HandJoint::ThumbTip, HandJoint::IndexTip}) {
      XRJoint joint;
      joint.flags = kJointAllFlags;
      joint.transform.origin = Vec3(j == HandJoint::ThumbTip ? -gap / 2.0f : gap / 2.0f, 1.2f, -0.4f);
      right.set_joint(j, joint);
    }
  };
  XRHandTracker left("/user/hand_tracker/left", TrackerHand::Left);
  left.set_has_tracking_data(true);
  XRJoint palm;
  palm.flags = kJointAllFlags;
  // The default palm offset is 4 cm up and 4.5 cm ahead. Subtracting it here puts the phone
  // exactly where the tips meet.
  palm.transform = Transform3D(Basis(), Vec3(0.0f, 1.2f - 0.04f, -0.4f + 0.045f));
  left.set_joint(HandJoint::Palm, palm);
  const Transform3D head(Basis(), Vec3(0.0f, 1.6f, 0.0f));
  // The aligning pass comes first and leaves the tips closed. The second pass opens them to 5 cm
  // before pinching, which arms the hand again.
  for (const bool aligning : {true, false}) {
    SCOPED_TRACE(aligning ? "aligning" : "not aligning");
    view_->aligning = aligning;
    tips(0.05f);
    stage_->sample_hands(&right, &left, Transform3D(), head, 0.016f);
    tips(0.01f);
    stage_->sample_hands(&right, &left, Transform3D(), head, 0.016f);
    EXPECT_EQ(toss.stage(), aligning ? Stage::Idle : Stage::Peel);
  }

  // While the photo is in hand the garden's floor follows the floor under
  // the head at each frame (here the offset moves it); at rest it keeps it.
  const float peeling_floor = toss.floor_y;
  stage_->floor_y_offset = 0.25f;
  stage_->sample_hands(&right, &left, Transform3D(), head, 0.016f);
  ASSERT_EQ(toss.stage(), Stage::Peel);
  EXPECT_NEAR(toss.floor_y, peeling_floor + 0.25f, 1e-5f);
  // The reset puts the photo back to rest. The tips are still closed from before, which is no
  // fresh pinch, so the next sample does not start another peel and the floor keeps its height
  // despite the new offset.
  toss.reset();
  stage_->floor_y_offset = 0.5f;
  stage_->sample_hands(&right, &left, Transform3D(), head, 0.016f);
  EXPECT_NEAR(toss.floor_y, peeling_floor + 0.25f, 1e-5f);

  stage_->close();
  // Exactly one pair: the room is told once at the open and once at the close, under the same
  // name.
  EXPECT_EQ(view_->suppressions, (std::vector<std::pair<std::string, bool>>{{"splat", true}, {"splat", false}}));
}


// Uses a package with a cue bank of its own and steps the toss by hand, so each cue can be tied to
// the change of stage that sets it off.
TEST_F(SplatRoomTest, InTheAdvertTheCueBankSoundsThePeelAndThenTheThrow) {
  const std::string package = fs::join(t_.user_dir(), "package");
  const std::string bank_dir = fs::join(package, Foley::BANK);
  ASSERT_EQ(fs::make_dirs(bank_dir), Error::Ok);
  for (const char* cue : {"peel", "garden"}) ASSERT_TRUE(test::tone_file(fs::join(bank_dir, std::string(cue) + ".ogg"), 1.0));
  // The garden's own shaders come along, so the package differs only by the bank.
  const std::string shaders = fs::join(t_.tree().paths().package_dir(), "showcase/splat");
  const std::string copies = fs::join(package, "showcase/splat");
  ASSERT_EQ(fs::make_dirs(copies), Error::Ok);
  for (const char* name : {"toss.shader", "garden_edges.shader", "hand_depth.shader"}) {
    // Read through the package folder in force so far; the switch to the new one must come after
    // the copying.
    const std::optional<std::string> text = fs::read_file(fs::join(shaders, name));
    ASSERT_TRUE(text.has_value()) << name;
    ASSERT_EQ(fs::write_file(fs::join(copies, name), *text), Error::Ok);
  }
  t_.tree().paths().set_package_dir(package);
  os().set_feature("pcvr_ad", true);
  Foley* bank = t_.tree().singleton<Scene>()->foley();
  ASSERT_NE(bank, nullptr);
  // Loaded after the package folder has changed, so that the bank finds the tones written above.
  bank->load();

  ASSERT_EQ(open_bake({bake("b")})["ok"], true);
  settle_read();
  Toss& toss = *stage_->toss();
  EXPECT_TRUE(test::playing_cues(*bank).empty()) << "activation plays no sound of its own";
  const Transform3D head(Basis(), Vec3(0.0f, 1.6f, 0.0f));
  toss.phone = Transform3D(Basis(), Vec3(0.0f, 1.2f, -0.4f));
  const Vec3 hand = toss.phone.origin + Vec3(0.05f, 0.0f, 0.0f);
  toss.step(hand, true, Vec3(0.0f), head, 0.016f);
  ASSERT_EQ(toss.stage(), Stage::Peel);
  EXPECT_EQ(test::playing_cues(*bank), std::vector<std::string>{"peel"});
  // A full `PEEL_S` in one step completes the peel. The photo is then held, and no further cue has
  // to sound for it.
  toss.step(hand, true, Vec3(0.0f), head, Toss::PEEL_S);
  ASSERT_EQ(toss.stage(), Stage::Held);
  // Let go at 1 m/s ahead, the photo is thrown and the garden blooms; a release at zero velocity
  // would send it back to the phone.
  toss.step(hand, false, Vec3(0.0f, 0.0f, -1.0f), head, 0.016f);
  ASSERT_EQ(toss.stage(), Stage::Bloom);
  EXPECT_EQ(test::playing_cues(*bank), (std::vector<std::string>{"peel", "garden"}));
}

}  // namespace
}  // namespace orv::shell
