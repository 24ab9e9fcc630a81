// Fun Mode's parts made ahead under the guide: parked hidden and idle, taken
// over by the next mode, and drawn once behind a shield when a renderer
// draws.
#include <gtest/gtest.h>

#include "engine/core/process_mode.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/matrix_lounge.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/matrix_tesseract.h"
#include "shell/showcase/matrix_zipper.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/showcase/verith_hologram.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

TEST(MatrixPrewarm, WithoutDrawingThePartsAreParkedOnceAndTakenOverByTheNextMode) {
  test::ShowcaseTree t;
  auto* guide = t.tree().root()->make_child<VerithHologram>();
  guide->hide();
  // With false nothing is drawn, so the parts are built and parked under the guide without a
  // MatrixPrewarmDraw holder ever entering the tree.
  MatrixMode::prewarm_render(*guide, false);
  auto* set = dynamic_cast<MatrixPrepared*>(guide->find_child("MatrixAssets"));
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(set->is_visible());
  EXPECT_EQ(set->process_mode(), ProcessMode::Disabled);
  ASSERT_TRUE(set->hands && set->pull && set->lounge && set->ball);
  // The four members have different pointer types, so each is cast to Node* to give the braced
  // list one element type.
  for (Node* member : {static_cast<Node*>(set->hands), static_cast<Node*>(set->pull),
                       static_cast<Node*>(set->lounge), static_cast<Node*>(set->ball)})
    EXPECT_EQ(member->parent(), set);
  // Frozen and with a zero mask, the parked ball neither falls nor meets the room while it waits.
  EXPECT_TRUE(set->ball->is_frozen());
  EXPECT_EQ(set->ball->collision_mask(), 0u);
  EXPECT_EQ(t.tree().root()->find_descendant("MatrixPrewarmDraw"), nullptr) << "nothing drawn";
  // A second call builds nothing.
  MatrixMode::prewarm_render(*guide, false);
  EXPECT_EQ(guide->find_child("MatrixAssets"), set);
  // The count catches parts built twice inside the same set, which the pointer check above would
  // miss.
  EXPECT_EQ(set->child_count(), 4);

  // The next mode takes the arms and the zipper at once.
  MatrixHands* hands = set->hands;
  // Both pointers are copied before the mode is built, because its constructor clears these fields
  // in the set as it takes the parts over.
  MatrixZipper* pull = set->pull;
  auto mode = std::make_unique<MatrixMode>(guide);
  EXPECT_EQ(mode->verith, guide);
  EXPECT_EQ(mode->matrix_hands, hands);
  EXPECT_EQ(mode->zipper, pull);
  EXPECT_EQ(set->hands, nullptr);
  EXPECT_EQ(set->pull, nullptr);
  EXPECT_NE(set->lounge, nullptr) << "the lounge waits until a fitted lounge is needed";
  EXPECT_EQ(guide->parent(), nullptr) << "the mode holds the guide until it starts";
}

class MatrixPrewarmDrawn : public test::ShowcaseRender {};

TEST_F(MatrixPrewarmDrawn, TheSamplesAndTheGuideStandAheadForOneDrawnFrame) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(64, 64), Color(0.1f, 0.2f, 0.3f, 1.0f), 60.0f));
  camera->set_position(Vec3(0.0f, 1.6f, 0.0f));
  camera->make_current();
  auto* windows = t.tree().root()->make_child<Node3D>("SessionWindows");
  auto* guide = windows->make_child<VerithHologram>();
  guide->set_position(Vec3(3.0f, 0.0f, 1.0f));
  guide->hide();
  const Image before = draw();
  MatrixMode::prewarm_render(*guide, true);
  Node* holder = windows->find_child("MatrixPrewarmDraw");
  ASSERT_NE(holder, nullptr);
  // The count is 1 shield + 6 samples + 1 node for the streams = 8, so a sample added to the
  // prewarm changes this number.
  EXPECT_EQ(holder->child_count(), 8) << "the shield, six shader samples and the lounge's streams";
  ASSERT_NE(holder->find_child("WarmupShield"), nullptr);
  EXPECT_TRUE(guide->is_visible());
  // The unturned camera at (0, 1.6, 0) looks along -z, so the guide stands 2 m ahead of it and
  // 0.65 m below eye height, at y 0.95.
  EXPECT_NEAR(guide->global_position().z, -2.0f, 1e-4f);
  EXPECT_NEAR(guide->global_position().y, 1.6f - 0.65f, 1e-4f);
  // Behind the shield nothing of it shows: the whole view is the shield's
  // holdout, one colour.
  const Image drawn = draw();
  // Each of the 64 x 64 pixels is compared with the corner pixel, so the check needs no knowledge
  // of the holdout's actual colour.
  int other = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      if (drawn.get_pixel(x, y) != drawn.get_pixel(0, 0)) ++other;
  EXPECT_EQ(other, 0);
  (void)before;
  // A single step ends the warm-up: the holder goes, and the guide is hidden again and returns
  // from the camera to its own place.
  t.tree().step(16.0);
  EXPECT_EQ(windows->find_child("MatrixPrewarmDraw"), nullptr);
  EXPECT_FALSE(guide->is_visible());
  EXPECT_EQ(guide->position(), Vec3(3.0f, 0.0f, 1.0f));
}

}  // namespace
}  // namespace orv::shell
