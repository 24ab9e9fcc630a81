// The walker machine's lanes: the build's guards, the four lanes' frames,
// the fairing, the segments the crowd keeps clear of, the drift gain and
// the docking tracks with their saddles.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/core/resumable.h"
#include "engine/render/material.h"
#include "engine/render/mesh_builder.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "tests/support/refused_writes.h"
#include "tests/support/tree_fixture.h"
#include "tests/support/mesh_checks.h"

namespace orv::shell {
namespace {

using Walkers = CytoskeletonWalkers;

const Vec3 kParallelOrigin(0.086f, -0.02f, 0.473f);
const Vec3 kCargo(0.019f, 0.048f, 0.75f);
const Vec3 kHub(-0.0208f, -0.006f, 0.3458f);

bool build_world(Walkers& w) { return w.build(Journey::rail_points(), kParallelOrigin, Vec3(0, 0, 1), kCargo); }

// The machine where the world keeps it: in a tree, whose package holds
// the shaders' include files.
class WalkerRailsTree : public testing::Test {
 protected:
  Walkers& walkers() { return *t.tree().root()->make_child<Walkers>(); }
  test::TempTree t;
};

TEST(WalkerRails, BadArgumentsBuildNothing) {
  struct Case {
    const char* what;
    std::vector<Vec3> rail;
    Vec3 dir;
  };
  const std::vector<Case> cases = {
      {"one rail point", {Vec3(0, 0, 0.8f)}, Vec3(0, 0, 1)},
      {"no rail points", {}, Vec3(0, 0, 1)},
      {"zero direction", Journey::rail_points(), Vec3(0.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempTree t;
    Walkers& w = *t.tree().root()->make_child<Walkers>();
    EXPECT_FALSE(w.build(c.rail, kParallelOrigin, c.dir, kCargo));
    EXPECT_FALSE(w.is_built());
    EXPECT_EQ(w.child_count(), 0);
    EXPECT_TRUE(w.paths.empty());
    w.animate_cargo(3.0);
    w.animate(2.0);
    EXPECT_EQ(w._phase, Vec3(0.0f));
    EXPECT_TRUE(w.motor_lane_segments().empty());
    EXPECT_TRUE(w.calcium_materials().empty());
    EXPECT_FALSE(w.docking_track(-1, 10, kCargo).has_value());
    EXPECT_FALSE(w.tether_track(0).has_value());
    EXPECT_TRUE(w._saddles.empty());
  }
}

TEST_F(WalkerRailsTree, LanesHaveTheirRowsAndSegments) {
  Walkers& w = walkers();
  ASSERT_TRUE(build_world(w));
  ASSERT_TRUE(w.is_built());
  const int rows[] = {224, 48, 380, 380};
  const std::size_t segment_points[] = {29, 7, 49, 49};
  const auto segments = w.motor_lane_segments();
  ASSERT_EQ(segments.size(), 4u);
  ASSERT_EQ(w.paths.size(), 4u);
  for (int lane = 0; lane < 4; ++lane) {
    SCOPED_TRACE(lane);
    const auto& frames = w._frames[static_cast<std::size_t>(lane)];
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(rows[lane]) + 1);
    EXPECT_EQ(segments[static_cast<std::size_t>(lane)].size(), segment_points[lane]);
    EXPECT_EQ(segments[static_cast<std::size_t>(lane)].back(), frames.back().origin);
    // Equal arc-length rows, z back toward the lane's start, bases kept orthonormal.
    const float pitch = w.paths[static_cast<std::size_t>(lane)].length() / static_cast<float>(rows[lane]);
    for (std::size_t i = 1; i < frames.size(); ++i) {
      EXPECT_NEAR(glm::length(frames[i].origin - frames[i - 1].origin), pitch, 0.05f * pitch);
      EXPECT_TRUE(frames[i].basis.is_orthonormal());
      EXPECT_GT(glm::dot(frames[i].basis[2], frames[i - 1].origin - frames[i].origin), 0.0f);
    }
  }
  // Lane 0 ends with frames 216 and 224, never its last frame twice.
  const auto& hero = segments[0];
  EXPECT_EQ(hero[hero.size() - 2], w.hero_frames()[216].origin);
  EXPECT_EQ(hero.back(), w.hero_frames()[224].origin);

  // The working lane stops short of the hub; it starts at the far end of the rail.
  EXPECT_NEAR(w.hero_frames().front().origin.z, 0.889f, 1e-3f);
  EXPECT_GE(w.hero_frames().back().origin.z, 0.369f - 1e-4f);
  EXPECT_LT(w.hero_frames().back().origin.z, 0.38f);
  // The parallel lane runs from z 0.510 to 0.436 below its bend: straight.
  for (const Transform3D& f : w.parallel_frames()) {
    EXPECT_NEAR(f.origin.x, 0.086f, 1e-6f);
    EXPECT_TRUE(is_equal_approx(f.basis[2], Vec3(0, 0, 1)));
  }
  EXPECT_NEAR(w.parallel_frames().front().origin.z, 0.510f, 1e-6f);
  EXPECT_NEAR(w.parallel_frames().back().origin.z, 0.436f, 1e-6f);
  // The side lanes run from their outer keys to key 0.
  EXPECT_TRUE(is_equal_approx(w._frames[2].front().origin, Vec3(-0.07f, -0.06f, 0.89f)));
  EXPECT_TRUE(is_equal_approx(w._frames[3].back().origin, Vec3(0.041f, -0.057f, 0.365f)));
  // The rail first, the vesicle membrane second.
  const auto calcium = w.calcium_materials();
  ASSERT_EQ(calcium.size(), 2u);
  EXPECT_EQ(calcium[0], w._rail_material);
  EXPECT_EQ(calcium[1], w._membrane_material);
  EXPECT_NE(calcium[1]->get_parameter("lipid_domains").index(), 0u);

  // A second build makes nothing new and leaves the saddles as they stand.
  ASSERT_TRUE(w.docking_track(-1, 40, kCargo).has_value());
  const auto saddles = w._saddles;
  const int children = w.child_count();
  const Vec3 first = w.hero_frames()[3].origin;
  EXPECT_TRUE(w.build({Vec3(0.0f)}, Vec3(0.0f), Vec3(0.0f), Vec3(0.0f)));
  EXPECT_EQ(w._saddles, saddles);
  EXPECT_EQ(w.child_count(), children);
  EXPECT_EQ(w.paths.size(), 4u);
  EXPECT_EQ(w.hero_frames()[3].origin, first);
}

TEST_F(WalkerRailsTree, LeftLaneRollsNearTheHub) {
  Walkers plain;
  Walkers& w = walkers();
  ASSERT_TRUE(build_world(w));
  // The unrolled frames of the same lane, for comparison.
  plain._rail_frames(Walkers::_side_lane(false), Walkers::SIDE_ROWS, plain._frames[2]);
  for (std::size_t i = 0; i < w._frames[2].size(); i += 19) {
    const Transform3D& rolled = w._frames[2][i];
    const Transform3D& flat = plain._frames[2][i];
    SCOPED_TRACE(rolled.origin.z);
    EXPECT_EQ(rolled.origin, flat.origin);
    EXPECT_TRUE(is_equal_approx(rolled.basis[2], flat.basis[2]));
    const float angle = std::atan2(glm::dot(rolled.basis[0], flat.basis[1]), glm::dot(rolled.basis[0], flat.basis[0]));
    const double want = -1.38 * (1.0 - Journey::smoothstep(0.61, 0.655, rolled.origin.z));
    EXPECT_NEAR(angle, want, 1e-3);
  }
}

TEST(WalkerRails, FairingKeepsEndsAndStraightLines) {
  // Too short to fair: unchanged.
  const std::vector<Vec3> tiny = {Vec3(0.0f), Vec3(0.001f, 0, 0)};
  EXPECT_EQ(Walkers::_fair(tiny, 0.02f), tiny);
  // A straight line stays on itself, evenly stepped, its ends kept.
  const std::vector<Vec3> line = {Vec3(0, 0, 0), Vec3(0.01f, 0, 0), Vec3(0.05f, 0, 0)};
  const auto faired = Walkers::_fair(line, 0.019f);
  ASSERT_EQ(faired.size(), 41u);  // ceil(0.05 / 0.00125) + 1
  EXPECT_EQ(faired.front(), line.front());
  EXPECT_EQ(faired.back(), line.back());
  for (std::size_t k = 0; k < faired.size(); ++k) {
    EXPECT_NEAR(faired[k].x, 0.00125f * static_cast<float>(k), 1e-6f);
    EXPECT_NEAR(faired[k].y, 0.0f, 1e-7f);
  }
  // A corner is rounded: the faired point there moves inside it.
  const std::vector<Vec3> corner = {Vec3(0, 0, 0), Vec3(0.03f, 0, 0), Vec3(0.03f, 0.03f, 0)};
  const auto round = Walkers::_fair(corner, 0.005f);
  EXPECT_EQ(round.front(), corner.front());
  EXPECT_EQ(round.back(), corner.back());
  const Vec3 mid = round[round.size() / 2];
  EXPECT_LT(mid.x, 0.03f - 1e-3f);
  EXPECT_GT(mid.y, 1e-3f);
}

TEST(WalkerRails, WorkingArcBowsAndStopsShortOfTheHub) {
  const auto rail = Journey::rail_points();
  const auto faired = Walkers::_fair(rail, 0.019f);
  const auto arc = Walkers::_working_arc(rail);
  ASSERT_LT(arc.size(), faired.size());
  EXPECT_GE(arc.back().z, 0.369f);
  EXPECT_LT(faired[arc.size()].z, 0.369f);
  for (std::size_t i = 0; i < arc.size(); i += 7) {
    const double z = faired[i].z;
    const double dx = 0.0066 * std::exp(-std::pow((z - 0.717) / 0.049, 2)) +
                      0.0016 * std::exp(-std::pow((z - 0.739) / 0.029, 2));
    const double dy = 0.0049 * std::exp(-std::pow((z - 0.604) / 0.048, 2));
    EXPECT_NEAR(arc[i].x - faired[i].x, dx, 1e-6);
    EXPECT_NEAR(arc[i].y - faired[i].y, dy, 1e-6);
    EXPECT_EQ(arc[i].z, faired[i].z);
  }
  // A rail that starts below the cut is kept whole.
  const std::vector<Vec3> low = {Vec3(0, 0, 0.36f), Vec3(0, 0, 0.30f)};
  EXPECT_EQ(Walkers::_working_arc(low).size(), Walkers::_fair(low, 0.019f).size());
}

TEST_F(WalkerRailsTree, DriftIsPinnedAtTheHubAndSaddles) {
  Walkers& w = walkers();
  ASSERT_TRUE(build_world(w));
  w.animate_cargo(4.25);
  const auto dock = w.docking_track(-1, 100, kCargo);
  ASSERT_TRUE(dock.has_value());
  const Vec3 saddle = w._saddles.at(0);
  const Vec3 away = glm::normalize(Vec3(0.3f, -0.2f, 1.0f));
  struct Case {
    const char* what;
    Vec3 p;
    float gain;
  };
  const std::vector<Case> cases = {
      {"at the hub", kHub, 0.0f},
      {"0.005 from the hub", kHub + 0.005f * away, 0.0f},
      {"at the saddle", saddle, 0.0f},
      {"0.0089 from the saddle", saddle + 0.0089f * away, 0.0f},
      {"0.047 from the hub", kHub + 0.047f * away, 1.0f},
      {"0.048 from the saddle", saddle + 0.048f * away, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(w._drift_gain(c.p), c.gain, 1e-6f);
    if (c.gain == 0.0f) {
      EXPECT_EQ(w._displaced(c.p), c.p);
    } else {
      Vec3 wave(0.0f);
      for (int i = 0; i < 3; ++i) wave += std::sin(glm::dot(Walkers::WAVE[i], c.p) + w._phase[i]) * Walkers::DRIFT[i];
      EXPECT_TRUE(is_equal_approx(w._displaced(c.p) - c.p, wave));
    }
  }
  // The drift rides the thermal clock; a ride moves the origin, not the basis.
  EXPECT_TRUE(is_equal_approx(w._phase, Walkers::_wave_phase(4.25)));
  EXPECT_EQ(std::get<Vec3>(w.calcium_materials()[0]->get_parameter("phase")), w._phase);
  const Transform3D rest = w._row(0, 150.5), ride = w._ride(0, 150.5);
  EXPECT_EQ(ride.basis, rest.basis);
  EXPECT_EQ(ride.origin, w._displaced(rest.origin));
  EXPECT_TRUE(is_equal_approx(rest.origin, (w.hero_frames()[150].origin + w.hero_frames()[151].origin) * 0.5f));
  EXPECT_EQ(w._row(0, 999.0).origin, w.hero_frames().back().origin);
  EXPECT_EQ(w._row(0, -3.0).origin, w.hero_frames().front().origin);
}

TEST_F(WalkerRailsTree, DocksRegisterAtMostFiveSaddles) {
  Walkers& w = walkers();
  ASSERT_TRUE(build_world(w));
  const auto material = w.calcium_materials().at(0);
  const auto once = w.docking_track(-1, 120, kCargo);
  const auto twice = w.docking_track(-1, 120, kCargo);
  ASSERT_TRUE(once.has_value());
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(*once, *twice);
  ASSERT_EQ(w._saddles.size(), 1u);
  EXPECT_EQ(w._saddles[0], once->origin);
  const auto padded = std::get<std::vector<Vec3>>(material->get_parameter("saddles"));
  ASSERT_EQ(padded.size(), 5u);
  EXPECT_EQ(padded[0], once->origin);
  EXPECT_EQ(padded[4], Vec3(0.0f));

  // The track sits on the row's segment: x and y reach the rail surface,
  // z runs along the lane, y leans toward the target.
  const Vec3 a = w.hero_frames()[120].origin, b = w.hero_frames()[121].origin;
  const float radius = Walkers::R + 0.35f * Walkers::BEAD;
  EXPECT_NEAR(glm::length(glm::cross(once->origin - a, b - a)), 0.0f, 1e-9f);
  EXPECT_TRUE(is_equal_approx(once->basis[2], glm::normalize(b - a)));
  EXPECT_NEAR(glm::length(once->basis[0]), radius, 1e-7f);
  EXPECT_NEAR(glm::length(once->basis[1]), radius, 1e-7f);
  EXPECT_NEAR(glm::dot(once->basis[0], once->basis[2]), 0.0f, 1e-7f);
  EXPECT_GE(glm::dot(once->basis[1], kCargo - once->origin), 0.0f);

  for (int row : {10, 30, 50, 70}) ASSERT_TRUE(w.docking_track(-1, row, kCargo).has_value());
  ASSERT_EQ(w._saddles.size(), 5u);
  const auto sixth = w.docking_track(-1, 200, kCargo);
  EXPECT_TRUE(sixth.has_value());
  EXPECT_EQ(w._saddles.size(), 5u);
  EXPECT_NE(std::get<std::vector<Vec3>>(material->get_parameter("saddles"))[4], Vec3(0.0f));

  // Rows outside the working lane have no track and register nothing.
  for (int row : {-1, 224, 1000}) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(w.docking_track(-1, row, kCargo).has_value());
  }
  EXPECT_EQ(w._saddles.size(), 5u);
}

// Every attribute of two builders' vertices, and their indices, alike.
void expect_same_builder(const MeshBuilder& a, const MeshBuilder& b) {
  ASSERT_EQ(a.vertex_count(), b.vertex_count());
  EXPECT_EQ(a.indices(), b.indices());
  for (int i = 0; i < a.vertex_count(); ++i) {
    const Vertex &u = a.vertices()[std::size_t(i)], &v = b.vertices()[std::size_t(i)];
    ASSERT_TRUE(u.position == v.position && u.normal == v.normal && u.tangent == v.tangent && u.uv == v.uv &&
                u.color == v.color && u.custom == v.custom)
        << "vertex " << i;
  }
}

// The hero lane's outer tube laid in pieces, a pause between each, makes
// the very vertices the one call makes, and each piece lays some of them.
TEST_F(WalkerRailsTree, TheHeroLanesOuterTubeInPiecesMatchesTheOneCall) {
  Walkers& w = walkers();
  ASSERT_TRUE(build_world(w));
  const Vec3 dock = Walkers::_lane_dock(0, nullptr);
  const Walkers::Tube tube = w._outer_tube(0, dock);
  MeshBuilder once;
  once.set_custom_components(0, 4);
  const int made = w._tubulin(once, tube.path, Walkers::R + Walkers::BEAD, 5, tube.pitch, 0.0f, -1.0f, tube.start);
  for (const int pieces : {2, Walkers::HERO_OUTER_PIECES, 7}) {
    SCOPED_TRACE(pieces);
    MeshBuilder piecewise;
    piecewise.set_custom_components(0, 4);
    int first = 5;
    Resumable run = w._outer_pieces(piecewise, first, nullptr, 0, pieces);
    std::vector<int> counts;
    while (run.resume()) counts.push_back(piecewise.vertex_count());
    ASSERT_EQ(counts.size(), std::size_t(pieces - 1));
    int before = 0;
    for (const int count : counts) {
      EXPECT_GT(count, before);
      before = count;
    }
    EXPECT_LT(before, once.vertex_count());
    EXPECT_EQ(first, made);
    expect_same_builder(piecewise, once);
  }
}

// Two rail meshes vertex for vertex.
void expect_same_rails(const SurfaceArrays& x, const SurfaceArrays& y) {
  EXPECT_GT(x.positions.size(), 10000u);
  EXPECT_EQ(x.tangents, y.tangents);
  test::expect_same_arrays(x, y);
}

// The whole machine built a stage a frame, its hero tube in pieces, makes
// the rails one call makes with that tube in one piece.
TEST(WalkerRails, BuiltAStageAFrameTheRailsAreTheOneCallsRails) {
  test::TempTree once, staged;
  Walkers& a = *once.tree().root()->make_child<Walkers>();
  a.hero_outer_pieces = 1;
  ASSERT_TRUE(build_world(a));
  Walkers& b = *staged.tree().root()->make_child<Walkers>();
  ASSERT_GT(b.hero_outer_pieces, 1);
  auto stages = b.build_stages(Journey::rail_points(), kParallelOrigin, Vec3(0, 0, 1), kCargo);
  ASSERT_TRUE(stages.has_value());
  for (const std::function<void()>& stage : *stages) {
    EXPECT_FALSE(b.is_built());
    stage();
    staged.tree().step(16);
  }
  ASSERT_TRUE(b.is_built());
  const auto* ra = dynamic_cast<MeshInstance*>(a.find_child("AnchoredCrimsonRailNetwork"));
  const auto* rb = dynamic_cast<MeshInstance*>(b.find_child("AnchoredCrimsonRailNetwork"));
  ASSERT_TRUE(ra && rb && ra->mesh() && rb->mesh());
  expect_same_rails(ra->mesh()->surface(0)->arrays, rb->mesh()->surface(0)->arrays);
}

// The rails' mesh is finished on the tree's workers; a machine outside a
// tree makes it on the spot. Both are the same mesh.
TEST(WalkerRails, TheRailsFinishedOnAWorkerAreTheRailsMadeAtOnce) {
  Walkers alone;
  {
    // Outside a tree the shaders' include files are out of reach; only the
    // geometry is compared.
    test::ExpectRefusedWrites shaderless;
    ASSERT_TRUE(build_world(alone));
  }
  test::TempTree t;
  Walkers& in_tree = *t.tree().root()->make_child<Walkers>();
  ASSERT_TRUE(build_world(in_tree));
  const auto* ra = dynamic_cast<MeshInstance*>(alone.find_child("AnchoredCrimsonRailNetwork"));
  const auto* rb = dynamic_cast<MeshInstance*>(in_tree.find_child("AnchoredCrimsonRailNetwork"));
  ASSERT_TRUE(ra && rb && ra->mesh() && rb->mesh());
  ASSERT_EQ(ra->mesh()->surface_count(), 1);
  ASSERT_EQ(rb->mesh()->surface_count(), 1);
  EXPECT_EQ(ra->mesh()->surface(0)->primitive, rb->mesh()->surface(0)->primitive);
  EXPECT_EQ(ra->mesh()->surface(0)->aabb.position, rb->mesh()->surface(0)->aabb.position);
  EXPECT_EQ(ra->mesh()->surface(0)->aabb.size, rb->mesh()->surface(0)->aabb.size);
  expect_same_rails(ra->mesh()->surface(0)->arrays, rb->mesh()->surface(0)->arrays);
}

}  // namespace
}  // namespace orv::shell
