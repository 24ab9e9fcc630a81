/*
 * Runs a showcase stage that reads a splat bake on a worker thread and then lets a photo be peeled
 * off a phone and tossed into a garden. Tests write small bakes into a temporary tree, open the
 * stage with a list of candidate folders, and step frames until the read is taken in. Only then
 * can the toss, the halo and the hand depth be examined. The toss is driven by direct steps or a
 * demo trigger, while sampled hands drive the halo. The phone's small state file is the outward
 * result that several tests read back.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/splat/hand_depth.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "shell/showcase/splat/toss.h"
#include "shell/xr/forearm_depth.h"
#include "shell/xr/hand_occlusion.h"
#include "tests/support/splat_bake.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

using Stage = Toss::Stage;

class SplatStageTest : public ::testing::Test {
 protected:
  // Pins the platform, home folder and both variables, so settings of the machine running the
  // tests can't change which folders are searched. The phone folder is made here so that it exists
  // before a stage writes its state file.
  SplatStageTest() {
    os().set_feature("linux", true);
    os().set_feature("android", false);
    os().set_headless(true);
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
  // An unreadable or absent file gives "(none)", so a failed comparison shows that nothing was
  // written.
  std::string phone_state() const { return fs::read_file(phone_file()).value_or("(none)"); }

  // The stage is built on first use and then reused. Setting stage_ to null makes the next call
  // add a new one to the tree, which is how one test gets a stage per case.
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
    // Uses stage_ directly, so a stage must have been opened first. If nothing is being read, it
    // returns without stepping a frame.
    while (stage_->reading()) {
      std::this_thread::yield();
      t_.tree().step(16);
    }
  }
  // Each name is its own folder under the user directory, so a test can hold a damaged bake and a
  // sound one side by side.
  std::string bake(const std::string& name, bool photo = true) {
    test::SplatBakeRecipe recipe = test::small_bake();
    recipe.photo = photo;
    const std::string dir = fs::join(t_.user_dir(), name);
    test::write_splat_bake(dir, recipe);
    return dir;
  }

  test::TempTree t_;
  // Both pointers are borrowed from the tree. A test whose stage is freed must not use stage_
  // again until it is cleared or replaced.
  Camera* camera_ = nullptr;
  SplatShowcase* stage_ = nullptr;
};

// A folder named 1000000 brings its 500000 sibling along, and the results root's 500000 comes
// last. A folder with another name, such as "/data/garden/own", gets no sibling. The last case
// shows that a sibling equal to the final fallback is listed once.
TEST_F(SplatStageTest, CandidateFoldersComeFromTheVariableThenTheResultsRoot) {
  struct Case {
    std::optional<std::string> custom;
    std::vector<std::string> list;
  };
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

TEST_F(SplatStageTest, OpenRefusesWithoutAUsableBakeAndStartsNoRead) {
  struct Case {
    const char* name;
    // A callable rather than a ready list, so each case writes and damages its bake only when its
    // turn comes.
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
         // Three bytes can't match the colour data size that the description gives, so the bake
         // must be refused at open, before any read starts.
         const std::string d = bake("short");
         (void)fs::write_file(fs::join(d, "col.bin"), "abc");
         return std::vector<std::string>{d};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the pointer makes open_bake() build a stage that carries nothing over from the
    // previous case.
    stage_ = nullptr;
    const Record r = open_bake(c.candidates());
    EXPECT_EQ(r, (Record{{"ok", false}, {"msg", "Backyard splat bake is unavailable."}}));
    EXPECT_FALSE(stage_->reading());
    EXPECT_FALSE(stage_->opened());
    EXPECT_FALSE(stage_->occlusion_suppressed());
    stage_->free_now();
  }
  stage_ = nullptr;
  EXPECT_EQ(stage()->open(nullptr, {bake("b")}, phone_file()),
            (Record{{"ok", false}, {"msg", "Wearer head pose unavailable."}}));
  // The head is still null here, yet the message changes: the platform is checked before the head
  // pose.
  os().set_feature("android", true);
  EXPECT_EQ(stage()->open(nullptr, {bake("b")}, phone_file()),
            (Record{{"ok", false}, {"msg", "Backyard splat requires a capable desktop renderer."}}));
}

TEST_F(SplatStageTest, AnOpenedBakeIsReadOffThreadAndTellsThePhoneWhereThePhotoIs) {
  // The damaged bake is listed first, so opening has to pass over it and bake_dir() must name the
  // second folder.
  const std::string broken = bake("broken");
  (void)fs::write_file(fs::join(broken, "order.bin"), "x");
  const std::string good = bake("good");
  bool loaded = false;
  // Connected before open() so the signal can't fire unheard.
  stage()->loading_finished.connect([&](bool ok) { loaded = ok; });
  const Record r = open_bake({broken, good});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "Yes \u2014 he just sent a backyard photo. It's on your phone.");
  // Suppression starts with a successful open, before the bake has been read.
  EXPECT_TRUE(stage_->occlusion_suppressed());
  settle_read();
  ASSERT_NE(stage_->toss(), nullptr);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(stage_->bake_dir(), good);
  EXPECT_EQ(phone_state(), "{\"edge\":\"right\",\"state\":\"returned\"}\n");
  EXPECT_FALSE(fs::exists(phone_file() + ".tmp"));
  ASSERT_NE(stage_->hand_depth(0), nullptr);
  t_.tree().step(16);
  EXPECT_FALSE(stage_->hand_depth(0)->is_visible());

  // A peel from the photo's left edge, let go without a whip.
  Toss& toss = *stage_->toss();
  // The phone is unrotated with its centre at x = 0, so a pinch at x = -0.05 with the same height
  // and depth is 5 cm towards its left edge. The zero velocity on release is what makes the photo
  // return instead of flying.
  toss.phone = Transform3D(Basis(), Vec3(0.0f, 1.2f, -0.4f));
  const Transform3D head(Basis(), Vec3(0.0f, 1.6f, 0.0f));
  toss.step(Vec3(-0.05f, 1.2f, -0.4f), true, Vec3(0.0f), head, 0.2f);
  EXPECT_EQ(phone_state(), "{\"edge\":\"left\",\"state\":\"left\"}\n");
  toss.step(Vec3(-0.05f, 1.2f, -0.4f), false, Vec3(0.0f), head, 0.5f);
  EXPECT_EQ(toss.stage(), Stage::Idle);
  EXPECT_EQ(phone_state(), "{\"edge\":\"left\",\"state\":\"returned\"}\n");

  stage_->close();
  EXPECT_FALSE(stage_->occlusion_suppressed());
  EXPECT_TRUE(stage_->is_queued_for_deletion());
  stage_->close();  // harmless twice
}

// The request is remembered as pending and served by the frame that takes the bake in, so the toss
// is already in Bloom when settle_read() returns.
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
  // Without this check the test could pass with the read already over and prove nothing about
  // freeing in the middle of it.
  ASSERT_TRUE(stage_->reading());
  stage_->free_now();
  stage_ = nullptr;
  EXPECT_FALSE(fs::exists(phone_file()));
}

TEST_F(SplatStageTest, InTheAdvertTheGardenStandsSixSecondsThenCloses) {
  os().set_feature("pcvr_ad", true);
  ASSERT_EQ(open_bake({bake("b")})["ok"], true);
  settle_read();
  EXPECT_EQ(stage_->toss()->edges() != nullptr, true);
  log::Capture lines(true);
  stage_->trigger_toss();
  // The stage frees itself when the garden's time is up, which would leave stage_ dangling. This
  // reference turns null at that moment, so the later loops ask it instead.
  Ref<SplatShowcase> alive(stage_);
  // The bloom takes 1.5 s; the garden then stands 6.0 s.
  for (int i = 0; i < 100 && stage_->toss()->stage() != Stage::Open; ++i) t_.tree().step(50);
  ASSERT_EQ(stage_->toss()->stage(), Stage::Open);
  t_.tree().step(50);
  EXPECT_EQ(lines.matching("ORVANE_AD_BACKYARD settled ms=").size(), 1u);
  // With the 50 ms step above, 5.8 s have passed since Open was seen, just short of 6.0 s. The
  // next loop allows ten more frames, so closing must happen by 6.3 s.
  for (int i = 0; i < 115; ++i) t_.tree().step(50);  // 5.75 s more
  EXPECT_NE(alive.get(), nullptr);
  EXPECT_TRUE(lines.matching("ORVANE_AD_BACKYARD returned ms=").empty());
  for (int i = 0; i < 10 && alive.get(); ++i) t_.tree().step(50);
  EXPECT_EQ(alive.get(), nullptr) << "the stage did not close after the garden's time";
  EXPECT_EQ(lines.matching("ORVANE_AD_BACKYARD settled ms=").size(), 1u);
  EXPECT_EQ(lines.matching("ORVANE_AD_BACKYARD returned ms=").size(), 1u);
  EXPECT_EQ(phone_state(), "{\"edge\":\"right\",\"state\":\"returned\"}\n");
  stage_ = nullptr;
}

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
  // The fade in takes 0.28 s: six frames give 0.24 / 0.28, about 0.86, and the seventh reaches 1.
  // The fade out takes 0.16 s: three frames leave 0.25, and the fourth reaches 0 and hides the
  // halo. The steps build on each other, so their order matters.
  const Step steps[] = {{true, 6, true, 6 * 0.04f / 0.28f}, {true, 1, true, 1.0f},
                        {false, 3, true, 1.0f - 3 * 0.04f / 0.16f}, {false, 1, false, 0.0f}};
  for (const Step& s : steps) {
    left.set_has_tracking_data(s.palm);
    left.set_joint(HandJoint::Palm, palm);
    // Time is passed in by hand and no tree frame runs, which keeps the fade exact. One tracked
    // hand is enough; the other is null.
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
  // The offset is 2.5 mm along the phone's own z axis, so it holds however the phone is turned in
  // the palm.
  EXPECT_NEAR(length(halo->global_transform().origin - (phone.origin + phone.basis[2] * 0.0025f)), 0.0f, 1e-5f);
}

TEST_F(SplatStageTest, SuppressionCoversTheHandAndForearmCutOutsWhileOpen) {
  auto* origin = t_.tree().root()->make_child<XROrigin>("XROrigin");
  auto* hands = origin->make_child<HandOcclusion>();
  hands->set_name("HandOcclusion");
  auto* arms = origin->make_child<ForearmDepth>();
  // This head shares an origin with both cut-outs, unlike the fixture's camera, which hangs from
  // the root. It is therefore the one passed to open().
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

}  // namespace
}  // namespace orv::shell
