// The walker lanes' beaded lattice: the camera-close rows get full relief,
// the lane ends are the fluted 26-gon the tubes continue, and the rings and
// their drift channel follow the detail the rows were given.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/mesh_builder.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

using Walkers = CytoskeletonWalkers;

class WalkerLattice : public testing::Test {
 protected:
  void SetUp() override {
    w = t.tree().root()->make_child<Walkers>();
    ASSERT_TRUE(w->build(Journey::rail_points(), Vec3(0.086f, -0.02f, 0.473f), Vec3(0, 0, 1),
                         Vec3(0.019f, 0.048f, 0.75f)));
  }
  test::TempTree t;
  Walkers* w = nullptr;
};

TEST_F(WalkerLattice, EightyCameraCloseRowsGetFullRelief) {
  const auto relief = w->_close_monomers();
  ASSERT_EQ(relief.size(), 4u);
  const std::size_t rows[] = {224, 48, 380, 380};
  int full = 0;
  for (std::size_t lane = 0; lane < 4; ++lane) {
    ASSERT_EQ(relief[lane].size(), rows[lane]);
    const float base = lane < 2 ? 0.78f : 0.64f;
    for (float weight : relief[lane]) {
      if (weight == 1.0f) {
        ++full;
      } else {
        EXPECT_EQ(weight, base);
      }
    }
  }
  EXPECT_EQ(full, 80);
  // The flight rides the working lane: its rows are among the closest.
  EXPECT_GT(std::count(relief[0].begin(), relief[0].end(), 1.0f), 0);
  // Weights between rows ease from one to the next.
  const std::vector<float> step = {0.5f, 1.0f};
  EXPECT_FLOAT_EQ(Walkers::_lattice_weight(step, 0.2f), 0.5f);
  EXPECT_FLOAT_EQ(Walkers::_lattice_weight(step, 1.0f), 0.75f);
  EXPECT_FLOAT_EQ(Walkers::_lattice_weight(step, 7.0f), 1.0f);
}

// The lattice is a three-start helix: along its own centre line each
// protofilament's beads are shifted 3/13 of a row against its neighbour's,
// so going once around the tube they climb three whole rows. The cleft
// between two beads (the lowest point of the line, where one bead ends and
// the next begins) marks the shift sharply; the bead tops are too flat to.
TEST(WalkerLatticeHelix, EachProtofilamentsBeadsStandThreeThirteenthsOfARowAfterItsNeighbours) {
  const Transform3D f;
  constexpr int kSteps = 1300;
  for (int pf = 0; pf < 13; ++pf) {
    SCOPED_TRACE(pf);
    const float u = (float(pf) + 0.5f) / 13.0f;
    float cleft = -1.0f, lowest = 1.0f, highest = 0.0f;
    for (int i = 0; i < kSteps; ++i) {
      const float axial = 5.0f + float(i) / kSteps;
      const float r = glm::length(Walkers::_lattice_offset(f, u, axial, 1.0f));
      highest = std::max(highest, r);
      if (r < lowest) lowest = r, cleft = axial;
    }
    EXPECT_NEAR(highest, Walkers::R + Walkers::BEAD, 1e-6f);
    EXPECT_LT(lowest, highest - 0.1f * Walkers::BEAD);
    const float want = std::fmod(3.0f * float(pf) / 13.0f + 0.5f, 1.0f);
    EXPECT_NEAR(std::remainder(cleft - want, 1.0f), 0.0f, 2.0f / kSteps) << cleft;
  }
}

TEST_F(WalkerLattice, LaneEndsAreTheFlutedPolygon) {
  const float crest = Walkers::R + Walkers::BEAD;
  for (int lane = 0; lane < 4; ++lane) {
    const auto& frames = w->_frames[static_cast<std::size_t>(lane)];
    const int n = static_cast<int>(frames.size()) - 1;
    for (int axial : {0, n}) {
      SCOPED_TRACE(testing::Message() << "lane " << lane << " axial " << axial);
      const Transform3D& f = frames[static_cast<std::size_t>(axial)];
      for (int k = 0; k < 26; ++k) {
        // Corner k of the 26-gon: valleys (even) at the protofilament edges.
        const float u = static_cast<float>(k) / 26.0f;
        const Vec3 off = Walkers::_lattice_offset(f, u, static_cast<float>(axial), 1.0f, n);
        EXPECT_NEAR(glm::length(off), crest * (k % 2 == 0 ? 0.865f : 1.0f), 1e-7f);
        EXPECT_NEAR(glm::dot(off, f.basis[2]), 0.0f, 1e-8f);
      }
    }
  }
  // Inside a lane the beads stand between the core and the crest; full
  // relief cuts deeper clefts than the base weight.
  const Transform3D& mid = w->hero_frames()[100];
  float deepest_full = 1.0f, deepest_base = 1.0f;
  for (int j = 0; j < 200; ++j) {
    const float u = static_cast<float>(j) / 200.0f;
    const float full = glm::length(Walkers::_lattice_offset(mid, u, 100.3f, 1.0f, 224));
    const float base = glm::length(Walkers::_lattice_offset(mid, u, 100.3f, 0.78f, 224));
    EXPECT_GE(full, Walkers::R + 0.12f * Walkers::BEAD - 1e-7f);
    EXPECT_LE(full, crest + 1e-7f);
    deepest_full = std::min(deepest_full, full);
    deepest_base = std::min(deepest_base, base);
  }
  EXPECT_LT(deepest_full, deepest_base);
}

TEST_F(WalkerLattice, RingsFollowTheRowsDetail) {
  const auto* network = dynamic_cast<const MeshInstance*>(w->child(0));
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(network->name(), "AnchoredCrimsonRailNetwork");
  EXPECT_FLOAT_EQ(network->extra_cull_margin(), 0.004f);
  EXPECT_EQ(network->material_override(), w->calcium_materials()[0]);

  MeshBuilder st;
  const int count = w->_lattice(st);
  EXPECT_EQ(count, st.vertex_count());
  const auto relief = w->_close_monomers();
  const int segments[] = {104, 52, 26, 26};
  int first = 0;
  std::size_t triangles = 0;
  for (int lane = 0; lane < 4; ++lane) {
    SCOPED_TRACE(lane);
    int rings = 1;
    for (std::size_t k = 0; k < relief[static_cast<std::size_t>(lane)].size(); ++k) {
      const bool closeup = lane == 0 && k >= 35 && k <= 64;
      rings += closeup ? 10 : (relief[static_cast<std::size_t>(lane)][k] > 0.9f ? 4 : 2);
    }
    const int ring = segments[lane] + 1;
    triangles += 2u * static_cast<std::size_t>(segments[lane]) * static_cast<std::size_t>(rings - 1);
    // The first ring sits on frame 0 with its seam repeated; the last on the lane's end.
    const auto& frames = w->_frames[static_cast<std::size_t>(lane)];
    const auto& v = st.vertices();
    EXPECT_TRUE(is_equal_approx(v[static_cast<std::size_t>(first)].position,
                                v[static_cast<std::size_t>(first + ring - 1)].position));
    const Vec4 drift(frames[0].origin, Walkers::_freedom(frames[0].origin));
    EXPECT_TRUE(is_equal_approx(*v[static_cast<std::size_t>(first)].custom[0], drift));
    const std::size_t last = static_cast<std::size_t>(first + (rings - 1) * ring);
    EXPECT_NEAR(glm::length(v[last].position - frames.back().origin), (Walkers::R + Walkers::BEAD) * 0.865f, 1e-6f);
    // Raw data colours: a lane end has sculpt 0.15 and no relief; the class marks the working lane.
    const Color end = *v[static_cast<std::size_t>(first)].color;
    EXPECT_TRUE(end.is_equal_approx(Color(0.15f, 0.0f, 1.0f, lane == 0 ? 0.55f : 0.32f)));
    const Color inside = *v[static_cast<std::size_t>(first + 20 * ring)].color;
    EXPECT_FLOAT_EQ(inside.r, lane < 2 ? 1.0f : 0.35f);
    // Normals face out of the tube.
    const std::size_t probe = static_cast<std::size_t>(first + 30 * ring + 3);
    const Vec3 out = v[probe].position - Vec3(v[probe].custom[0]->x, v[probe].custom[0]->y, v[probe].custom[0]->z);
    EXPECT_GT(glm::dot(*v[probe].normal, out), 0.0f);
    first += rings * ring;
  }
  EXPECT_EQ(first, count);
  EXPECT_EQ(st.indices().size(), 3u * triangles);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

const Vec3 kHubPoint(-0.0208f, -0.006f, 0.3458f);

std::vector<Vec3> line_from(const Vec3& a, const Vec3& step, int n) {
  std::vector<Vec3> out;
  for (int i = 0; i < n; ++i) out.push_back(a + step * static_cast<float>(i));
  return out;
}

// The centre of ring k's drift channel and its strength.
Vec4 channel(const MeshBuilder& st, int first, int ring) {
  return *st.vertices()[static_cast<std::size_t>(first + ring * 27)].custom[0];
}

TEST_F(WalkerLattice, TethersAreNeverSubdividedNorTapered) {
  // Through the hub, where other tubes gain rings and narrow.
  const auto path = line_from(kHubPoint + Vec3(-0.02f, 0, 0), Vec3(0.004f, 0, 0), 11);
  std::vector<float> gains(path.size(), 1.0f);
  gains.front() = gains.back() = 0.0f;
  MeshBuilder tether, plain;
  const float pitch = Walkers::_round_dimer_pitch(Walkers::TETHER_RADIUS);
  EXPECT_EQ(w->_tubulin(tether, path, Walkers::TETHER_RADIUS, 0, pitch, 0, 1, Transform3D(), gains), 11 * 27);
  EXPECT_EQ(tether.indices().size(), 10u * 26u * 6u);
  EXPECT_EQ(channel(tether, 0, 0).w, 0.0f);
  EXPECT_EQ(channel(tether, 0, 10).w, 0.0f);
  EXPECT_GT(channel(tether, 0, 1).w, 0.0f);
  const Color ink = *tether.vertices()[0].color;
  EXPECT_FLOAT_EQ(ink.a, 0.14f);
  EXPECT_FLOAT_EQ(ink.r, 0.15f);
  // Full width at the hub: a valley there is 0.865 - 0.064 w of the radius, w = 1.
  const auto& at_hub = tether.vertices()[5 * 27];
  EXPECT_NEAR(glm::length(at_hub.position - path[5]), Walkers::TETHER_RADIUS * (0.865f - 0.064f), 1e-7f);

  const int plain_count = w->_tubulin(plain, path, Walkers::TETHER_RADIUS, 0, pitch);
  EXPECT_GT(plain_count, 11 * 27);
  // The same tube untethered narrows to 0.35 of its width at the hub.
  float nearest = 1.0f;
  for (const auto& v : plain.vertices()) nearest = std::min(nearest, glm::length(v.position - kHubPoint));
  EXPECT_LT(nearest, 0.4f * Walkers::TETHER_RADIUS);
}

TEST_F(WalkerLattice, JoinedTubeStartsInTheLatticeEndProfile) {
  const Transform3D& start = w->hero_frames().front();
  const int n = static_cast<int>(w->hero_frames().size()) - 1;
  // Outward from the lane's first frame, along its z axis.
  const auto path = line_from(start.origin, glm::normalize(start.basis[2]) * 0.003f, 4);
  MeshBuilder st;
  (void)w->_tubulin(st, path, Walkers::R + Walkers::BEAD, 0, Walkers::_round_dimer_pitch(Walkers::R), 0, -1, start);
  for (int j = 0; j <= 26; ++j) {
    SCOPED_TRACE(j);
    const Vec3 lattice = start.origin + Walkers::_lattice_offset(start, static_cast<float>(j) / 26.0f, 0.0f, 1.0f, n);
    EXPECT_TRUE(is_equal_approx(st.vertices()[static_cast<std::size_t>(j)].position, lattice, 1e-7f));
  }
  EXPECT_FLOAT_EQ(st.vertices()[0].color->a, 0.55f);
  EXPECT_FLOAT_EQ(st.vertices()[0].color->b, 0.94f);
}

TEST_F(WalkerLattice, FootingRunsFromTheTubeEndToTheWall) {
  const Vec3 seat(0.05f, 0.02f, 0.62f);
  MeshBuilder st;
  const int count = Walkers::_footing(st, seat, nullptr, 0);
  ASSERT_EQ(count, 4 * 27 + 1);
  const Vec3 wall = Walkers::_dock(seat, nullptr, 1.0f);
  EXPECT_EQ(st.vertices().back().position, wall);
  EXPECT_EQ(wall, OrganelleCanyon::wall_point(
                      glm::normalize((seat - OrganelleCanyon::CENTER) / OrganelleCanyon::RADII), 1.0f, nullptr));
  EXPECT_GT(glm::length(Walkers::_dock(seat, nullptr) - seat), 0.0f);
  for (int j = 0; j < 27; ++j) {
    const Vertex& v = st.vertices()[static_cast<std::size_t>(j)];
    EXPECT_NEAR(glm::dot(v.position - seat, glm::normalize(wall - seat)), 0.0f, 1e-7f);
    EXPECT_LE(glm::length(v.position - seat), 0.0031f + 1e-7f);
    EXPECT_EQ(v.custom[0]->w, 0.0f);
  }
  EXPECT_EQ(st.indices().size(), 3u * (3u * 26u * 2u + 26u));
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

TEST_F(WalkerLattice, ContinuationsRunFromTheLaneEndsToWallAndHub) {
  const Transform3D& start = w->hero_frames().front();
  const Transform3D& end = w->hero_frames().back();
  const Vec3 dock = Walkers::_dock(Vec3(0.19f, -0.27f, 0.93f), nullptr);
  const auto outer = Walkers::hero_continuation(start, dock);
  ASSERT_EQ(outer.size(), 97u);
  EXPECT_EQ(outer.front(), start.origin);
  EXPECT_EQ(outer.back(), dock);
  // Outward: the curve leaves along the frame's z axis, away from the lane.
  EXPECT_GT(glm::dot(outer[1] - outer[0], start.basis[2]), 0.0f);
  EXPECT_LT(glm::dot(w->hero_frames()[1].origin - start.origin, start.basis[2]), 0.0f);

  MeshBuilder st;
  const int count = w->_featured_continuations(st, 0, nullptr);
  EXPECT_EQ(count, st.vertex_count());
  const auto& v = st.vertices();
  // Lane 0's outer tube: far from the hub, one ring per curve point, on the lane's first frame.
  EXPECT_TRUE(is_equal_approx(Vec3(*v[0].custom[0]), start.origin));
  EXPECT_EQ(v[0].uv->y, 0.0f);
  // Its inner tube: texture v runs on from the lattice's 112, into H.
  const std::size_t inner = 97u * 27u;
  EXPECT_TRUE(is_equal_approx(Vec3(*v[inner].custom[0]), end.origin));
  EXPECT_FLOAT_EQ(v[inner].uv->y, 112.0f);
  // The footing on the dock follows the inner tube, whose last ring sits at H.
  std::size_t footing = inner;
  while (footing < v.size() && Vec3(*v[footing].custom[0]) != dock) footing += 27;
  ASSERT_LT(footing, v.size());
  const Vec3 h(-0.0208f, -0.006f, 0.3458f);
  EXPECT_TRUE(is_equal_approx(Vec3(*v[footing - 27].custom[0]), h, 1e-6f));
  EXPECT_EQ(v[footing].custom[0]->w, 0.0f);
}

TEST_F(WalkerLattice, SevenAsterArmsFanFromTheHubAndTakeDocks) {
  ASSERT_EQ(w->_arm_paths.size(), 7u);
  const Vec3 h(-0.0208f, -0.006f, 0.3458f);
  for (const auto& arm : w->_arm_paths) {
    ASSERT_EQ(arm.size(), 65u);
    EXPECT_TRUE(is_equal_approx(arm.front(), h));
  }
  // A dock near arm 3's middle lands on that arm, at 0.95 of its radius.
  const Vec3 target = w->_arm_paths[2][30] + Vec3(0, 0.01f, 0);
  const auto track = w->docking_track(0, 0, target);
  ASSERT_TRUE(track.has_value());
  float best = 1.0f;
  for (std::size_t i = 0; i < w->_arm_paths[2].size(); ++i)
    best = std::min(best, glm::length(track->origin - w->_arm_paths[2][i]));
  EXPECT_LT(best, 0.01f);
  EXPECT_NEAR(glm::length(track->basis[0]), 0.95f * Walkers::FAN_RADIUS, 1e-7f);
  EXPECT_GT(glm::dot(track->basis[0], target - track->origin), 0.0f);
  EXPECT_EQ(w->_saddles.back(), track->origin);
}

TEST_F(WalkerLattice, TwoBridgesOfFiveStrutsAndSixPads) {
  const auto* bridges = dynamic_cast<const MeshInstance*>(w->child(1));
  ASSERT_NE(bridges, nullptr);
  EXPECT_EQ(bridges->name(), "BranchedMAPBridges");
  EXPECT_FLOAT_EQ(bridges->extra_cull_margin(), 0.004f);
  ASSERT_NE(bridges->material_override(), nullptr);
  EXPECT_NE(bridges->material_override(), w->calcium_materials()[0]);
  for (float z : {0.451f, 0.46f}) {
    SCOPED_TRACE(z);
    const auto ends = w->_featured_bridge_ends(z);
    EXPECT_NEAR(ends[0].point.z, z, 2e-3f);
    EXPECT_NEAR(ends[1].point.z, z, 2e-3f);
    MeshBuilder st;
    // Five struts of 13 rings of 6, then six pads of 8.
    EXPECT_EQ(Walkers::_bridge(st, ends[0], ends[1], 0), 5 * 13 * 6 + 6 * 8);
    // The first pad sits on lane 0's surface, riding its seat on the axis.
    const std::size_t pad = 5 * 13 * 6;
    const Vec3 seat(*st.vertices()[pad].custom[0]);
    // The lanes stand far enough apart for the full 0.0025 spacing.
    EXPECT_NEAR(glm::length(seat - ends[0].point), 0.0025f, 1e-6f);
    EXPECT_EQ(st.vertices()[pad].custom[0]->w, Walkers::_freedom(seat));
  }
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

TEST(WalkerLatticeXr, HeadsetViewTakesTheCoarserLattice) {
  test::TempTree t;
  auto* view = t.tree().root()->make_child<Viewport>("Headset");
  view->set_use_xr(true);
  auto* w = view->make_child<Walkers>();
  ASSERT_TRUE(w->build(Journey::rail_points(), Vec3(0.086f, -0.02f, 0.473f), Vec3(0, 0, 1),
                       Vec3(0.019f, 0.048f, 0.75f)));
  EXPECT_TRUE(w->_immersive);
  MeshBuilder st;
  const int count = w->_lattice(st);
  const auto relief = w->_close_monomers();
  int want = 0;
  for (std::size_t lane = 0; lane < 4; ++lane) {
    int rings = 1;
    for (float weight : relief[lane]) rings += weight > 0.9f ? 4 : (lane >= 2 ? 1 : 2);
    want += rings * 27;  // 26 segments on every lane, the seam repeated
  }
  EXPECT_EQ(count, want);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

TEST_F(WalkerLattice, GrowingTipAssemblesAroundItsFront) {
  EXPECT_DOUBLE_EQ(Walkers::_tip_front(19.94), 8.85);
  EXPECT_NEAR(Walkers::_tip_front(19.94 + 3.1415926535 / 1.88), 11.03, 1e-6);
  Batch* tip = Batch::setup(*w, "Tip", Walkers::_sphere(7, 3), nullptr);
  w->_assemble(*tip, 19.94);
  const MultiMesh& buffer = *tip->multimesh();
  ASSERT_EQ(buffer.instance_count(), 143);
  // Row 0 stands long joined: settled, cool (alpha 0). The outer row drifts loose and glows.
  for (int col = 0; col < 13; ++col) EXPECT_NEAR(buffer.instance_color(col).a, 0.0f, 1e-6f);
  float outer = 0.0f;
  for (int col = 0; col < 13; ++col) outer = std::max(outer, buffer.instance_color(130 + col).a);
  EXPECT_GT(outer, 0.2f);
  // Dimers sit about the hub at the dimer scale.
  const Vec3 h(-0.0208f, -0.006f, 0.3458f);
  for (int i = 0; i < 143; ++i) {
    const Transform3D pose = buffer.instance_transform(i);
    EXPECT_LT(glm::length(pose.origin - h), 0.05f);
    EXPECT_NEAR(glm::length(pose.basis[0]), 0.000304f, 1e-8f);
  }
  // Later frames move the dimers and rewrite their glow in place.
  const float* storage = buffer.buffer().data();
  const Transform3D before = buffer.instance_transform(140);
  std::vector<float> glow;
  for (int i = 0; i < 143; ++i) glow.push_back(buffer.instance_color(i).a);
  w->_assemble(*tip, 19.94 + 3.3);
  EXPECT_EQ(buffer.buffer().data(), storage);
  EXPECT_NE(buffer.instance_transform(140).origin, before.origin);
  int changed = 0;
  for (int i = 0; i < 143; ++i) changed += buffer.instance_color(i).a != glow[static_cast<std::size_t>(i)];
  EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace orv::shell
