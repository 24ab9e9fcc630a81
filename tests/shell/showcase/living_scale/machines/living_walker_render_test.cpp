// The hero mitochondrion and the working lane with its featured kinesin
// drawn through EGL, kept as pictures.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "tests/shell/showcase/showcase_render.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

// The station's place is both the build position and the point the first test's camera looks at,
// so moving it moves the machine and the view together.
const Vec3 kStation(-0.054f, -0.01f, 0.644f);
const Vec3 kFace(0.49f, 0.08f, 0.868f);

// SetUp writes the kit files before a test body runs, since station() opens a Kit from that same
// directory.
class WalkerRender : public test::ShowcaseRender {
 protected:
  void SetUp() override { test::write_living_kit(t.user("kit")); }
  void light() {
    auto* sun = t.tree().root()->make_child<Light>(Light::Kind::Directional, "Sun");
    sun->look_at_from_position(Vec3(1, 1, 2), Vec3(0), Vec3(0, 1, 0));
  }
  // Must run before the walkers are built: their build takes this station's companion anchors and
  // the kit held here. The fixture owns the kit, and the machines receive a bare pointer to it.
  MitoAtp* station(Node* macro) {
    kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
    auto* s = macro->make_child<MitoAtp>();
    s->build(kStation, 2.44f, kFace, kit.get());
    return s;
  }
  std::unique_ptr<Kit> kit;
};

TEST_F(WalkerRender, TheHeroMitochondrionThroughItsWindow) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), Color(0, 0, 0), 50));
  darken();
  // The eye stands 0.16 from the station, so the near plane has to lie well inside that distance
  // or it would cut the model away.
  ASSERT_EQ(camera->set_near_far(0.002f, 10.0f), Error::Ok);
  camera->look_at_from_position(kStation + 0.16f * glm::normalize(kFace), kStation, Vec3(0, 1, 0));
  camera->make_current();
  light();
  auto* macro = t.tree().root()->make_child<Node3D>("MacroRoot");
  MitoAtp* s = station(macro);
  s->animate(1.5);
  const Image img = draw();
  ASSERT_NO_FATAL_FAILURE(test::keep_picture(img, "mito_hero.png"));
  // The count is taken before anything is hidden, as the baseline for the second draw. The floor
  // is 19200 / 8 = 2400 lit pixels.
  const int all = test::lit_pixels(img);
  EXPECT_GT(all, 160 * 120 / 8);
  // The interior shows through the window: hiding it darkens the picture.
  dynamic_cast<Node3D*>(s->find_child("HeroMatrixAndCristae"))->set_visible(false);
  EXPECT_LT(test::lit_pixels(draw()), all);
}

TEST_F(WalkerRender, TheWorkingLaneAndItsFeaturedKinesin) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), Color(0, 0, 0), 50));
  darken();
  auto* macro = t.tree().root()->make_child<Node3D>("MacroRoot");
  MitoAtp* s = station(macro);
  auto* w = macro->make_child<CytoskeletonWalkers>();
  ASSERT_TRUE(w->build(Journey::rail_points(), Vec3(0.086f, -0.02f, 0.473f), Vec3(0, 0, 1),
                       Vec3(0.019f, 0.048f, 0.75f), {}, nullptr, {}, s->companion_anchors(), {}, kit.get()));
  const double t_bio = 262.0 / 24.0;
  w->animate(t_bio, 14.0);
  // The socket is asked for at the same t_bio that animate() was given, so the camera aims at the
  // pose being drawn.
  const Transform3D socket = w->_kinesin_socket(0, w->starts[0], w->_clock(0, t_bio));
  ASSERT_EQ(camera->set_near_far(0.0005f, 10.0f), Error::Ok);
  // The offsets run along the socket's own axes, so the view follows the kinesin wherever it
  // stands on the lane. Eye and target differ by (0.016, 0.005, 0.004) in that basis, about 0.017
  // apart, hence the near plane of 0.0005.
  camera->look_at_from_position(socket.origin + 0.016f * socket.basis[0] - 0.002f * socket.basis[1] +
                                    0.004f * socket.basis[2],
                                socket.origin - 0.007f * socket.basis[1], socket.basis[1]);
  camera->make_current();
  light();
  const Image img = draw();
  ASSERT_NO_FATAL_FAILURE(test::keep_picture(img, "walker_working_lane.png"));
  const int all = test::lit_pixels(img);
  EXPECT_GT(all, 160 * 120 / 10);
  // The kinesin's heads and stalks cover part of the picture.
  for (const char* name : {"FullDetailMotorHeads", "HeroBraidedStalks", "CompanionMotorHeads"})
    dynamic_cast<Node3D*>(w->find_child(name))->set_visible(false);
  EXPECT_LT(test::lit_pixels(draw()), all);
}

}  // namespace
}  // namespace orv::shell
