// The gallery's anchors with and without their sibling machines: seat
// forks always, rail saddles only on built walkers, and fingers that grip
// a machine's outer wall whatever the target.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/math/basis.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "tests/shell/showcase/living_scale/machines/living_cell_fixture.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

using Gallery = NanomachineGallery;

constexpr float kPi = 3.14159265358979323846f;

// Vertices of the anchors' shapes: an open sweep of n points and s sides
// has n s + 2; a fork is its 11-point stem and two 8-point fingers.
constexpr int kFork = (11 * 10 + 2) + 2 * (8 * 8 + 2);
constexpr int kHexamer = 6 * (6 * 8 + 2);
constexpr int kSaddle = 17 * 9 + 2;

class GalleryAnchors : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_living_kit(t.user("kit"));
    kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
  }
  // The world's order: the station first, then the walkers tethering it.
  MitoAtp* station() {
    auto* s = t.tree().root()->make_child<MitoAtp>();
    s->build(Vec3(-0.054f, -0.01f, 0.644f), 2.44f, Vec3(0.49f, 0.08f, 0.868f), kit.get());
    return s;
  }
  CytoskeletonWalkers* walkers(bool built, const MitoAtp* tethered = nullptr) {
    auto* w = t.tree().root()->make_child<CytoskeletonWalkers>();
    if (built) {
      EXPECT_TRUE(w->build(Journey::rail_points(), Vec3(0.086f, -0.02f, 0.473f), Vec3(0, 0, 1),
                           Vec3(0.019f, 0.048f, 0.75f), {}, nullptr, {},
                           tethered ? tethered->companion_anchors() : std::vector<CompanionAnchor>{}, {}, kit.get()));
    }
    return w;
  }
  Gallery* make(std::string* said = nullptr) {
    auto* g = t.tree().root()->make_child<Gallery>();
    testing::internal::CaptureStdout();
    g->build(Transform3D(Basis(), Vec3(-0.037f, 0, 0.437f)),
             Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), 68 * kPi / 180), Vec3(-0.042f, 0.021f, 0.437f)),
             Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), kPi / 2), Vec3(0, 0, 0.341f)), *kit, test::stand_in_pore_rim());
    const std::string out = testing::internal::GetCapturedStdout();
    if (said) *said = out;
    return g;
  }
  // Absent walkers, or walkers that are there but unbuilt, anchor no rail.
  void expect_seat_forks_only() {
    std::string said;
    Gallery* g = make(&said);
    EXPECT_EQ(g->anchor_counts, (std::array<int, 4>{8, 0, 0, 0}));
    EXPECT_EQ(vertices(*g), 8 * kFork + 4 * kHexamer);
    EXPECT_NE(said.find("ORVANE_CELL fallback=sibling name=CytoskeletonWalkers"), std::string::npos) << said;
    // Every anchor vertex carries the anchor role.
    for (const Vec2& uv : g->anchors->mesh()->surface(0)->arrays.uvs)
      ASSERT_EQ(uv, Vec2(static_cast<float>(Gallery::ANCHOR), 0));
  }
  static int vertices(const Gallery& g) { return g.anchors->mesh()->surface(0)->arrays.vertex_count(); }
  test::ShowcaseTree t;
  std::unique_ptr<Kit> kit;
};

TEST_F(GalleryAnchors, WithoutWalkersOnlyTheSeatForks) {
  station();
  expect_seat_forks_only();
}

TEST_F(GalleryAnchors, UnbuiltWalkersCountAsAbsent) {
  walkers(false, station());
  expect_seat_forks_only();
}

TEST_F(GalleryAnchors, BothSiblingsAnchorRailsAndEveryMitochondrion) {
  walkers(true, station());
  std::string said;
  Gallery* g = make(&said);
  EXPECT_EQ(said.find("ORVANE_CELL"), std::string::npos) << said;
  EXPECT_EQ(g->anchor_counts, (std::array<int, 4>{8, 4, 6, 6}));
  EXPECT_EQ(vertices(*g), 8 * kFork + 4 * kHexamer + 4 * (kSaddle + kFork) + 6 * kFork + 6 * (kSaddle + kFork));
}

TEST_F(GalleryAnchors, WithoutTheStationNoMitochondrionAnchor) {
  walkers(true);
  std::string said;
  Gallery* g = make(&said);
  EXPECT_NE(said.find("ORVANE_CELL fallback=sibling name=MitoATPStation"), std::string::npos) << said;
  EXPECT_EQ(said.find("name=CytoskeletonWalkers"), std::string::npos) << said;
  EXPECT_EQ(g->anchor_counts, (std::array<int, 4>{8, 4, 0, 0}));
  EXPECT_EQ(vertices(*g), 8 * kFork + 4 * kHexamer + 4 * (kSaddle + kFork));
}

TEST_F(GalleryAnchors, ASaddlesGripFacesTheTrackTarget) {
  Gallery::Sculpt g;
  // A rail along z of radius 0.002 whose first column points to +x.
  const Transform3D track(Basis(Vec3(0.002f, 0, 0), Vec3(0, 0.002f, 0), Vec3(0, 0, 1)), Vec3(0.1f, 0.2f, 0.3f));
  const Vec3 grip = Gallery::saddle(g, track, Color(1, 1, 1, 1));
  EXPECT_LT(glm::length(grip - Vec3(0.1f + 0.96f * 0.002f, 0.2f, 0.3f)), 1e-7f);
  EXPECT_EQ(g.count, kSaddle);
}

TEST_F(GalleryAnchors, FingersGripTheOuterWallEvenForAFarTarget) {
  Gallery* g = make();
  for (int kind = 0; kind < 2; ++kind)
    for (const Vec3& target : {Vec3(5, -3, 8), Vec3(-0.05f, 0.03f, 0.4f)}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " target " << target.x);
      const Gallery::Specimen& s = *g->specimens[static_cast<std::size_t>(kind)];
      const Transform3D& pose = s.transforms[2];
      const auto pair = g->barrel_pair(kind, 2, target);
      const Aabb box = s.mesh->aabb();
      const Vec3 half = box.size * 0.5f, middle = box.position + half;
      const Vec3 towards = pose.affine_inverse().xform(target) - s.center;
      for (const Vec3& p : pair) {
        // On the stand-in's faceted shell: inside its ellipsoid, near its skin.
        const Vec3 local = pose.affine_inverse().xform(p);
        const float r = glm::length((local - middle) / half);
        EXPECT_LE(r, 1.0f + 1e-4f);
        EXPECT_GE(r, 0.8f);
        // On the side that faces the target, across the axis.
        const Vec3 out = local - s.center;
        const Vec3 across = towards - s.axis * glm::dot(towards, s.axis);
        EXPECT_GT(glm::dot(out - s.axis * glm::dot(out, s.axis), across), 0.0f);
      }
      EXPECT_GT(glm::length(pair[0] - pair[1]), 0.0f);
    }
}

}  // namespace
}  // namespace orv::shell
