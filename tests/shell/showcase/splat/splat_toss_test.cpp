/*
 * Drives the photo toss one step at a time with scripted hand and head poses, and checks stages,
 * signals, shader parameters and node visibility. The fixture writes a small bake to disk, reads
 * it back and installs it on a node in a temporary tree. From there a pinch near the phone moves
 * the stage from Idle to Peel and Held, a release throws into Bloom, and Bloom ends in Open until
 * a long pinch returns it to Idle. Time advances just by the seconds handed to step, so the
 * expected fractions follow from the step lengths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/splat/garden_edges.h"
#include "shell/showcase/splat/toss.h"
#include "scripts/sample_assets/splat_bake.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

using Stage = Toss::Stage;

constexpr float kPi = 3.14159265f;
// With the default head at (0, 1.6, 0) facing -z, this puts the phone 0.4 ahead and 0.4 below the
// eyes.
const Vec3 kPhone(0.0f, 1.2f, -0.4f);

// Angles are in radians and roll stays zero. At zero yaw the head faces -z; a yaw of -pi/2 turns
// it to +x, and a pitch of -pi/2 points it straight down.
Transform3D head_at(const Vec3& at, float yaw = 0.0f, float pitch = 0.0f) {
  return Transform3D(Basis::from_euler(Vec3(pitch, yaw, 0.0f)), at);
}

class TossTest : public ::testing::Test {
 protected:
  // Returns a node with its bake installed and its signals recorded. The result of each check is
  // an EXPECT because gtest's ASSERT macros need a void function. Bakes with and without a photo
  // go to separate directories, so one test can hold both.
  Toss* install(bool photo = true) {
    test::SplatBakeRecipe recipe = test::small_bake();
    recipe.photo = photo;
    const std::string dir = fs::join(t_.user_dir(), photo ? "bake" : "bare");
    test::write_splat_bake(dir, recipe);
    BakeResult<Bake> read = Toss::read_bake(dir, [] { return false; });
    EXPECT_TRUE(read.ok());
    auto* toss = t_.tree().root()->make_child<Toss>();
    // The phone pose and floor go in before the bake because tests read phone_xf and ground_y
    // straight after installation, with no step in between.
    toss->phone = Transform3D(Basis(), kPhone);
    toss->floor_y = 0.0f;
    EXPECT_TRUE(toss->install_bake(read.value));
    // Connected after install_bake, so whatever installation itself might emit is not recorded.
    toss->photo_left.connect([this] { signals_.push_back("left"); });
    toss->photo_returned.connect([this] { signals_.push_back("returned"); });
    return toss;
  }
  ShaderValue param(Toss& toss, const char* name) { return toss.material()->get_parameter(name); }
  // std::get throws when the parameter holds another type, so reading a value here also checks the
  // type it was stored as.
  Vec3 vec3_param(Toss& toss, const char* name) { return std::get<Vec3>(param(toss, name)); }

  // Pinches at the phone and peels for `seconds`.
  void peel_for(Toss& toss, float seconds) {
    // The zero-length step starts the peel without advancing it, so the peel afterwards is exactly
    // seconds / PEEL_S: 0.45 s gives 0.5. A failed ASSERT leaves this helper only, and the calling
    // test carries on.
    toss.step(kPhone, true, Vec3(0.0f), head_, 0.0f);
    ASSERT_EQ(toss.stage(), Stage::Peel);
    if (seconds > 0.0f) toss.step(kPhone, true, Vec3(0.0f), head_, seconds);
  }
  void run_bloom(Toss& toss, bool pinching = false) {
    // Forty steps of 0.05 s cover 2 s, more than the 1.5 s a bloom lasts. The cap ends the loop
    // even if the stage gets stuck, and the caller's own stage check then fails.
    for (int i = 0; i < 40 && toss.stage() == Stage::Bloom; ++i) toss.step(kPhone, pinching, Vec3(0.0f), head_, 0.05f);
  }

  test::TempTree t_;
  Transform3D head_ = head_at(Vec3(0.0f, 1.6f, 0.0f));
  // Collects across all the nodes a test installs, so tests clear it just before the part they
  // measure.
  std::vector<std::string> signals_;
};

TEST_F(TossTest, InstallationHandsEveryPieceToTheSplatShader) {
  Toss* toss = install();
  const auto& m = toss->material();
  ASSERT_NE(m->shader(), nullptr);
  ASSERT_TRUE(m->shader()->ok());
  // A uniform missing from the shader would leave its parameter without effect, so the names are
  // looked up in the shader itself, not in the material.
  for (const char* name : {"draw_order", "t_pos", "t_cov_a", "t_cov_b", "t_home", "t_col", "tex_w", "photo_px",
                           "photo_size", "ground_y", "scene_xf", "phone_xf", "hand_pos", "grip", "hand_slow", "clock",
                           "peel", "bloom", "settled", "peel_edge", "throw_dir", "flight_end", "order_cell"}) {
    EXPECT_NE(m->shader()->find_uniform(name), nullptr) << name;
  }
  const auto orders = std::dynamic_pointer_cast<Texture2DArray>(value_as_texture(param(*toss, "draw_order")));
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->layer_count(), 4);
  const auto col = std::dynamic_pointer_cast<Texture2D>(value_as_texture(param(*toss, "t_col")));
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(col->image().format(), ImageFormat::RGBA8);
  EXPECT_EQ(std::get<std::int32_t>(param(*toss, "tex_w")), 4);
  // The scene origin sits 1.4 above the floor, so in that frame the ground is at -1.4 whatever the
  // floor's world height.
  EXPECT_FLOAT_EQ(std::get<float>(param(*toss, "ground_y")), -1.4f);
  // Height is width over the photo's aspect: 0.062 / 1.5 is about 0.0413.
  EXPECT_FLOAT_EQ(toss->photo_size().y, 0.062f / 1.5f);
  EXPECT_EQ(std::get<Vec2>(param(*toss, "photo_size")), toss->photo_size());
  EXPECT_EQ(std::get<Transform3D>(param(*toss, "phone_xf")).origin, kPhone);
  const MultiMesh& mm = *toss->grains()->multimesh();
  EXPECT_EQ(mm.instance_count(), 8);
  EXPECT_EQ(mm.instance_transform(7), Transform3D());
  EXPECT_FALSE(toss->grains()->is_visible());
  EXPECT_EQ(toss->grains()->cast_shadow(), ShadowCasting::Off);
  ASSERT_TRUE(mm.custom_aabb().has_value());
  // The instance transforms are identity and say nothing of where the shader puts the grains, so
  // the bounds must be set by hand and be large enough to keep culling from dropping them.
  EXPECT_EQ(mm.custom_aabb()->size, Vec3(2000.0f));
  ASSERT_NE(toss->edges(), nullptr);
  EXPECT_EQ(toss->edges()->parent(), toss->grains());
  // The origin (0, 0, 0) is nearest the lower of the tied centres.
  EXPECT_EQ(toss->order_cell(), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(TossTest, MoreLayersThanTheArrayTakesRefuseTheBake) {
  test::write_splat_bake(fs::join(t_.user_dir(), "b"), test::small_bake());
  BakeResult<Bake> read = Toss::read_bake(fs::join(t_.user_dir(), "b"), [] { return false; });
  ASSERT_TRUE(read.ok());
  auto* toss = t_.tree().root()->make_child<Toss>();
  // The second argument is the layer limit. This bake needs four, so 3 is refused and 4, the exact
  // fit, is accepted. The refusal must leave no grains or material behind, and the same node can
  // then take the bake.
  EXPECT_FALSE(toss->install_bake(read.value, 3));
  EXPECT_EQ(toss->grains(), nullptr);
  EXPECT_EQ(toss->material(), nullptr);
  EXPECT_TRUE(toss->install_bake(read.value, 4));
}

TEST_F(TossTest, AFreshPinchPeelsOnlyWithinReachOfThePhone) {
  struct Case {
    float distance;
    Stage stage;
  };
  // The two distances bracket the reach, which lies between 0.44 and 0.46 from the phone.
  for (const Case c : {Case{0.46f, Stage::Idle}, Case{0.44f, Stage::Peel}}) {
    SCOPED_TRACE(c.distance);
    Toss* toss = install();
    signals_.clear();
    toss->step(kPhone + Vec3(c.distance, 0.0f, 0.0f), true, Vec3(0.0f), head_, 0.016f);
    EXPECT_EQ(toss->stage(), c.stage);
    EXPECT_EQ(toss->grains()->is_visible(), c.stage != Stage::Idle);
    EXPECT_EQ(signals_, c.stage == Stage::Peel ? std::vector<std::string>{"left"} : std::vector<std::string>{});
    toss->free_now();
  }
}

TEST_F(TossTest, TheEdgePeeledIsTheOneTheHandLiesFarthestBeyond) {
  struct Case {
    Vec3 offset;
    const char* edge;
    Vec2 axis;
  };
  // The phone's basis is identity, so these world offsets are also offsets along its own axes. The
  // axis handed to the shader has y pointing down, which makes top (0, -1) and bottom (0, 1).
  const Case cases[] = {{{0.05f, 0.0f, 0.0f}, "right", {1, 0}},
                        {{-0.05f, 0.01f, 0.0f}, "left", {-1, 0}},
                        {{0.01f, 0.06f, 0.0f}, "top", {0, -1}},
                        {{0.0f, -0.06f, 0.0f}, "bottom", {0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    Toss* toss = install();
    toss->step(kPhone + c.offset, true, Vec3(0.0f), head_, 0.0f);
    EXPECT_EQ(toss->peel_edge(), c.edge);
    EXPECT_EQ(std::get<Vec2>(param(*toss, "peel_edge")), c.axis);
    toss->free_now();
  }
}

TEST_F(TossTest, AReleaseBeforeTheWhipPeelFallsBackTwiceAsFast) {
  Toss* toss = install();
  peel_for(*toss, 0.45f);
  EXPECT_NEAR(toss->peel(), 0.5f, 1e-5f);
  signals_.clear();
  // A hand speed of 2.0 does not throw here, as a peel of 0.5 is still too small. Falling back at
  // twice the rate takes 0.2 / 0.45 = 0.444 off it, leaving 0.056, so the photo is still out and
  // nothing is signalled.
  toss->step(kPhone, false, Vec3(2.0f, 0.0f, 0.0f), head_, 0.2f);
  EXPECT_EQ(toss->stage(), Stage::Peel);
  EXPECT_TRUE(signals_.empty());
  toss->step(kPhone, false, Vec3(0.0f), head_, 0.03f);  // 0.23 s after the release
  EXPECT_EQ(toss->stage(), Stage::Idle);
  EXPECT_EQ(signals_, std::vector<std::string>{"returned"});
  EXPECT_FALSE(toss->grains()->is_visible());
}

TEST_F(TossTest, AWhipThrowsStraightFromThePeel) {
  struct Case {
    float peel_s;
    float speed;
    bool tracked;
    Stage stage;
  };
  // The first row meets all three conditions: enough peel, enough speed and a tracked hand. Each
  // later row fails one of them, which puts the speed limit between 0.6 and 0.7 and the peel limit
  // between 0.5 and 0.556.
  const Case cases[] = {{0.5f, 0.7f, true, Stage::Bloom},   // peel 0.556
                        {0.5f, 0.6f, true, Stage::Peel},    // too slow
                        {0.45f, 2.0f, true, Stage::Peel},   // peel 0.5
                        {0.5f, 2.0f, false, Stage::Peel}};  // not to be trusted
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.peel_s << " s at " << c.speed << " m/s");
    Toss* toss = install();
    peel_for(*toss, c.peel_s);
    toss->step(kPhone, false, Vec3(0.0f, 0.0f, -c.speed), head_, 0.016f, c.tracked);
    EXPECT_EQ(toss->stage(), c.stage);
    toss->free_now();
  }
}

TEST_F(TossTest, AThrowFollowsTheHandOnlyWhenFastAndForward) {
  // The head faces +x, so ahead on the horizontal is (1, 0, 0).
  const Vec3 ahead(1.0f, 0.0f, 0.0f);
  struct Case {
    const char* name;
    Vec3 velocity;
    Vec3 throw_dir;
  };
  // A slow or backward hand is ignored and the throw goes straight ahead. In the last row the
  // speed is 2.0 and the unit direction (0.6, 0, 0.8); adding ahead gives (1.6, 0, 0.8),
  // normalized to about (0.894, 0, 0.447), so the hand bends the throw rather than setting it
  // alone.
  const Case cases[] = {
      {"slow", Vec3(0.0f, 0.0f, 0.3f), ahead},
      {"backward", Vec3(-2.0f, 0.0f, 0.0f), ahead},
      {"fast and to the side", Vec3(1.2f, 0.0f, 1.6f), normalized(Vec3(0.6f, 0.0f, 0.8f) + ahead)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    head_ = head_at(Vec3(0.3f, 1.6f, 0.2f), -kPi / 2.0f);
    Toss* toss = install();
    // Changed after installation, so the frame checked below is right only if the throw reads the
    // floor at that moment.
    toss->floor_y = 0.1f;
    peel_for(*toss, Toss::PEEL_S);
    ASSERT_EQ(toss->stage(), Stage::Held);
    toss->step(kPhone, false, c.velocity, head_, 0.016f);
    ASSERT_EQ(toss->stage(), Stage::Bloom);
    const Vec3 dir = vec3_param(*toss, "throw_dir");
    EXPECT_NEAR(length(dir - c.throw_dir), 0.0f, 1e-4f) << dir.x << "," << dir.y << "," << dir.z;
    const Transform3D frame = toss->scene_xf();
    EXPECT_NEAR(length(-frame.basis[2] - ahead), 0.0f, 1e-4f);
    EXPECT_NEAR(length(frame.basis[1] - Vec3(0, 1, 0)), 0.0f, 1e-4f);
    // The frame takes x and z from the head but its height from the floor: 0.1 + 1.4 = 1.5, not
    // the head's 1.6.
    EXPECT_NEAR(length(frame.origin - Vec3(0.3f, 0.1f + 1.4f, 0.2f)), 0.0f, 1e-5f);
    // The flight end is measured from the head's real height instead: 1.95 ahead and 0.12 down
    // gives (2.25, 1.48, 0.2).
    EXPECT_NEAR(length(vec3_param(*toss, "flight_end") - (head_.origin + ahead * 1.95f - Vec3(0, 0.12f, 0))), 0.0f,
                1e-5f);
    EXPECT_EQ(toss->edges()->global_transform().origin, frame.origin);
    toss->free_now();
  }
}

TEST_F(TossTest, LookingStraightDownThrowsTowardTheWorldsForward) {
  // Looking straight down leaves no horizontal part of the gaze to normalize. The 0.7 yaw shows
  // that the fallback is the world's -z and not the head's yaw.
  head_ = head_at(Vec3(0.0f, 1.6f, 0.0f), 0.7f, -kPi / 2.0f);
  Toss* toss = install();
  peel_for(*toss, Toss::PEEL_S);
  toss->step(kPhone, false, Vec3(0.0f), head_, 0.016f);
  ASSERT_EQ(toss->stage(), Stage::Bloom);
  EXPECT_NEAR(length(-toss->scene_xf().basis[2] - Vec3(0, 0, -1)), 0.0f, 1e-5f);
  EXPECT_NEAR(length(vec3_param(*toss, "throw_dir") - Vec3(0, 0, -1)), 0.0f, 1e-5f);
}

TEST_F(TossTest, AViewCellChangesOnlyOnceAnotherCentreIsClearlyNearer) {
  const std::vector<double> grid = {0.0, 1.0};
  struct Case {
    float value;
    int previous;
    int cell;
  };
  // A previous cell of -1 means none, so plain distance decides and the tie at 0.5 goes to the
  // lower cell. Otherwise the old cell holds through a margin: from 0, a value of 0.539 is nearer
  // to 1 by 0.078 and stays, while 0.545 is nearer by 0.09 and switches. The margin is the same
  // coming from 1, which keeps a head near the midpoint from flickering between draw orders.
  const Case cases[] = {{0.5f, -1, 0},  {0.51f, -1, 1}, {0.5f, 0, 0},   {0.539f, 0, 0},
                        {0.545f, 0, 1}, {0.461f, 1, 1},  {0.455f, 1, 0}, {-3.0f, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Toss::nearest_cell(grid, c.value, c.previous), c.cell) << c.value << " from " << c.previous;
  }
  // With a single centre there is nothing to switch to, however far away the value is.
  EXPECT_EQ(Toss::nearest_cell({0.25}, 9.0f, -1), 0);
  EXPECT_EQ(Toss::nearest_cell({0.25}, -9.0f, 0), 0);
}

TEST_F(TossTest, TheHeadsCellPicksTheDrawOrderLayerWhileTheGardenIsOut) {
  Toss* toss = install();
  peel_for(*toss, Toss::PEEL_S);
  toss->step(kPhone, false, Vec3(0.0f), head_, 0.016f);
  // The scene frame's origin is the head over the floor, -z ahead: the head
  // sits at x 0 (a tie, the lower centre) and z 0.
  EXPECT_EQ(std::get<std::int32_t>(param(*toss, "order_cell")), 0);
  // Moving 0.6 m right and 0.6 m back in the scene frame: x cell 1, z cell 1.
  head_.origin += Vec3(0.6f, 0.0f, 0.6f);
  toss->step(kPhone, false, Vec3(0.0f), head_, 0.016f);
  EXPECT_EQ(toss->order_cell(), (std::array<int, 3>{1, 0, 1}));
  // The three cell indices flatten to 3, the last of the four draw order layers.
  EXPECT_EQ(std::get<std::int32_t>(param(*toss, "order_cell")), (0 * 2 + 1) * 2 + 1);
}

TEST_F(TossTest, TheGardenOpensAndOnlyAFreshLongPinchResetsIt) {
  Toss* toss = install();
  peel_for(*toss, Toss::PEEL_S);
  toss->step(kPhone, false, Vec3(0.0f), head_, 0.016f);
  // Pinch again during the bloom and keep holding past its end.
  toss->step(kPhone, true, Vec3(0.0f), head_, 0.016f);
  // Still pinching, so the pinch that began in the bloom runs unbroken into Open.
  run_bloom(*toss, true);
  ASSERT_EQ(toss->stage(), Stage::Open);
  EXPECT_TRUE(std::get<bool>(param(*toss, "settled")));
  // Three seconds is far longer than the hold that resets the garden below, so only the age of the
  // pinch can explain why it stays open.
  for (int i = 0; i < 30; ++i) toss->step(kPhone, true, Vec3(0.0f), head_, 0.1f);
  EXPECT_EQ(toss->stage(), Stage::Open) << "a pinch from before the garden opened reset it";
  // This release is what lets the next pinch count as fresh.
  toss->step(kPhone, false, Vec3(0.0f), head_, 0.1f);
  signals_.clear();
  toss->step(kPhone, true, Vec3(0.0f), head_, 0.1f);
  // With the step before, this makes nine steps of 0.1 s, still just short of the reset; the 0.11
  // s step that follows crosses it.
  for (int i = 0; i < 8; ++i) toss->step(kPhone, true, Vec3(0.0f), head_, 0.1f);
  EXPECT_EQ(toss->stage(), Stage::Open);
  toss->step(kPhone, true, Vec3(0.0f), head_, 0.11f);
  EXPECT_EQ(toss->stage(), Stage::Idle);
  EXPECT_EQ(signals_, std::vector<std::string>{"returned"});
  EXPECT_FALSE(toss->grains()->is_visible());
  EXPECT_FALSE(toss->edges()->is_visible());
  EXPECT_EQ(toss->bloom(), 0.0f);
}

TEST_F(TossTest, TheEdgesLandLateInTheBloomAndABakeWithoutAPhotoHasNone) {
  Toss* toss = install();
  peel_for(*toss, Toss::PEEL_S);
  toss->step(kPhone, false, Vec3(0.0f), head_, 0.016f);
  toss->step(kPhone, false, Vec3(0.0f), head_, 1.0f);  // bloom 0.667: edges 0.425
  EXPECT_FALSE(toss->edges()->is_visible());
  toss->step(kPhone, false, Vec3(0.0f), head_, 0.1f);  // bloom 0.733: edges 0.54
  EXPECT_TRUE(toss->edges()->is_visible());
  EXPECT_TRUE(toss->grains()->is_visible_in_tree());

  // Without a photo there are no edges to land, yet the bloom must still run through to Open.
  Toss* bare = install(false);
  EXPECT_EQ(bare->edges(), nullptr);
  peel_for(*bare, Toss::PEEL_S);
  bare->step(kPhone, false, Vec3(0.0f), head_, 0.016f);
  run_bloom(*bare);
  EXPECT_EQ(bare->stage(), Stage::Open);
}

TEST_F(TossTest, AnUntrustedStepDropsTheHeldPhotoBackToThePeel) {
  Toss* toss = install();
  peel_for(*toss, Toss::PEEL_S);
  ASSERT_EQ(toss->stage(), Stage::Held);
  // The pinch is still held, but the step is marked untracked, so the peel runs back at the
  // release rate: 1 - 0.09 / 0.45 = 0.8.
  toss->step(kPhone, true, Vec3(0.0f), head_, 0.09f, false);
  EXPECT_EQ(toss->stage(), Stage::Peel);
  EXPECT_NEAR(toss->peel(), 0.8f, 1e-5f);
}

TEST_F(TossTest, TheScriptedTossPeelsTheRightEdgeAndThrows) {
  head_ = head_at(Vec3(0.4f, 1.7f, -0.2f), 0.9f, 0.2f);
  Toss* toss = install();
  signals_.clear();
  toss->demo_toss(head_);
  EXPECT_EQ(toss->stage(), Stage::Bloom);
  EXPECT_EQ(toss->peel_edge(), "right");
  // The scripted toss returns the photo first, even from Idle, and then peels it, hence this
  // order.
  EXPECT_EQ(signals_, (std::vector<std::string>{"returned", "left"}));
  // The phone is moved to a spot fixed relative to the head: 0.11 to the left, 0.13 below and 0.43
  // ahead, turned along with its yaw and pitch.
  EXPECT_NEAR(length(toss->phone.origin - head_.xform(Vec3(-0.11f, -0.13f, -0.43f))), 0.0f, 1e-5f);
  run_bloom(*toss);
  EXPECT_EQ(toss->stage(), Stage::Open);
}

}  // namespace
}  // namespace orv::shell
