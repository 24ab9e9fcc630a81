// The walker machine built as the world builds it, on the real station and
// canyon: tethers clear of the hulls, the motors' gait on their lanes, the
// batches one frame fills, and the cargo on its sockets.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/jobs/job_pool.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/texture.h"
#include "engine/scene/viewport.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

using Walkers = CytoskeletonWalkers;

const Vec3 kParallelOrigin(0.086f, -0.02f, 0.473f);
const Vec3 kCargo(0.019f, 0.048f, 0.75f);
// The thermal time at which the featured kinesin starts.
const double kTitanTime = (255.0 + Journey::BIO_OFFSET) / Journey::FPS;

class WalkerWorld : public testing::Test {
 protected:
  void SetUp() override {
    test::write_living_kit(t.user("kit"));
  }
  // The world's order: station, canyon, then the walkers on both.
  Walkers& world(const std::vector<CompanionAnchor>* anchors = nullptr, bool canyon_edges = true) {
    kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
    macro = t.tree().root()->make_child<Node3D>("MacroRoot");
    station = macro->make_child<MitoAtp>();
    station->build(Vec3(-0.054f, -0.01f, 0.644f), 2.44f, Vec3(0.49f, 0.08f, 0.868f), kit.get());
    canyon = macro->make_child<OrganelleCanyon>();
    canyon->build({}, Color(0.07f, 0.21f, 0.33f));
    auto* w = macro->make_child<Walkers>();
    const std::vector<CompanionAnchor> mito = anchors ? *anchors : station->companion_anchors();
    EXPECT_TRUE(w->build(Journey::rail_points(), kParallelOrigin, Vec3(0, 0, 1), kCargo, {}, nullptr,
                         canyon_edges ? canyon->er_sheet_edge_points() : std::vector<Vec3>{}, mito, {}, kit.get()));
    return *w;
  }
  static MultiMesh& batch(Walkers& w, const char* name) {
    auto* node = dynamic_cast<MultiMeshInstance*>(w.find_child(name));
    EXPECT_NE(node, nullptr) << name;
    return *node->multimesh();
  }
  test::ShowcaseTree t;
  std::unique_ptr<Kit> kit;
  Node3D* macro = nullptr;
  MitoAtp* station = nullptr;
  OrganelleCanyon* canyon = nullptr;
};

TEST_F(WalkerWorld, ChildrenStandInTheirOrderWithEachFramesCounts) {
  Walkers& w = world();
  const std::pair<const char*, int> batches[] = {
      {"MotorDomainsAndATP", 193}, {"Linkers", 18},         {"BraidedStalks", 65},
      {"HeroBraidedStalks", 7},    {"GrowingMicrotubule", 143}, {"FullDetailMotorHeads", 4},
      {"CompanionMotorHeads", 36}, {"SixTranslucentCargoVesicles", 6}, {"VesiclePDBChannelsClathrinAndCargo", 6},
      {"PrefoldinPayloads", 6},    {"TubulinPayloads", 6},  {"FlexibleCargoCoiledCoils", 18},
  };
  ASSERT_EQ(w.child_count(), 14);
  EXPECT_EQ(w.child(0)->name(), "AnchoredCrimsonRailNetwork");
  EXPECT_EQ(w.child(1)->name(), "BranchedMAPBridges");
  int motors = 0;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(batches[i].first);
    ASSERT_EQ(w.child(i + 2)->name(), batches[i].first);
    EXPECT_EQ(batch(w, batches[i].first).instance_count(), batches[i].second);
    if (i < 7 && i != 4) motors += batches[i].second;
  }
  EXPECT_EQ(motors, 323);

  // Later frames rewrite in place: no buffer moves, nothing collected.
  std::vector<const float*> storage;
  for (int i = 2; i < w.child_count(); ++i)
    storage.push_back(dynamic_cast<MultiMeshInstance*>(w.child(i))->multimesh()->buffer().data());
  MultiMesh& domains = batch(w, "MotorDomainsAndATP");
  const Color marked(0.5f, 0.25f, 0.125f, 0.0625f);
  for (int i = 0; i < domains.instance_count(); ++i) domains.set_instance_color(i, marked);
  w.animate(14.2, 20.0);
  w.animate(14.45, 20.5);
  for (int i = 2; i < w.child_count(); ++i) {
    auto* node = dynamic_cast<Batch*>(w.child(i));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->multimesh()->buffer().data(), storage[static_cast<std::size_t>(i - 2)]) << node->name();
    EXPECT_TRUE(node->poses.empty() && node->inks.empty()) << node->name();
  }
  // Each frame writes the colours of the 33 ATP beads of the eleven
  // companion kinesins, and no other.
  const Color gold = pigment(0xFFC448).srgb_to_linear();
  int recoloured = 0;
  for (int i = 0; i < domains.instance_count(); ++i)
    if (const Color c = domains.instance_color(i); c != marked) {
      ++recoloured;
      EXPECT_TRUE(orv::is_equal_approx(Vec3(c.r, c.g, c.b), Vec3(gold.r, gold.g, gold.b), 1e-6f));
    }
  EXPECT_EQ(recoloured, 33);
}

TEST_F(WalkerWorld, TwelveTethersClearTheHullsAndHoldTheirClasps) {
  Walkers& w = world();
  ASSERT_EQ(w._tether_paths.size(), 12u);
  ASSERT_EQ(w._hulls.size(), 6u);
  const auto anchors = station->companion_anchors();
  for (std::size_t p = 0; p < w._tether_paths.size(); ++p) {
    SCOPED_TRACE(p);
    const std::vector<Vec3>& path = w._tether_paths[p];
    ASSERT_GE(path.size(), 25u);
    // Both ends are ER edge points.
    const auto& er = canyon->er_sheet_edge_points();
    EXPECT_NE(std::find(er.begin(), er.end(), path.front()), er.end());
    EXPECT_NE(std::find(er.begin(), er.end(), path.back()), er.end());
    for (std::size_t i = 1; i < path.size(); ++i) {
      EXPECT_GE(glm::dot(path[i] - path[i - 1], path[i] - path[i - 1]), 1e-12f) << i;
      for (const Transform3D& hull : w._hulls) EXPECT_GT(Walkers::_hull_chord(hull, path[i - 1], path[i]), 1.0f) << i;
    }
    // Ends, the clasp and points near a hull stay still; free spans sway a little.
    const std::vector<float> gain = w._tether_freedom(path, w._hulls[p / 2]);
    const int k = Walkers::_clasp_segment(path, w._hulls[p / 2]);
    EXPECT_EQ(gain.front(), 0.0f);
    EXPECT_EQ(gain.back(), 0.0f);
    EXPECT_EQ(gain[static_cast<std::size_t>(k)], 0.0f);
    EXPECT_EQ(gain[static_cast<std::size_t>(k - 1)], 0.0f);
    EXPECT_LE(*std::max_element(gain.begin(), gain.end()), 0.22f);
  }
  for (int b = 0; b < 6; ++b) {
    SCOPED_TRACE(b);
    const auto track = w.tether_track(b);
    ASSERT_TRUE(track.has_value());
    const std::vector<Vec3>& path = w._tether_paths[static_cast<std::size_t>(2 * b + 1)];
    const int k = Walkers::_clasp_segment(path, w._hulls[static_cast<std::size_t>(b)]);
    EXPECT_TRUE(orv::is_equal_approx(track->origin, 0.5f * (path[k - 1] + path[k]), 1e-7f));
    EXPECT_NEAR(glm::length(track->basis[0]), Walkers::TETHER_RADIUS, 1e-7f);
    // Its x column reaches toward the body.
    EXPECT_GT(glm::dot(track->basis[0], w._hulls[static_cast<std::size_t>(b)].origin - track->origin), 0.0f);
  }
  EXPECT_FALSE(w.tether_track(6).has_value());
  EXPECT_FALSE(w.tether_track(-1).has_value());
}

TEST_F(WalkerWorld, FewerThanTwoBodiesAndNoEdgesTakeTheFallbacks) {
  std::vector<CompanionAnchor> one(1);
  one[0].pose = Transform3D(Basis().scaled_local(Vec3(0.003f)), Vec3(0, 0, 0.6f));
  Walkers& w = world(&one, false);
  ASSERT_EQ(w._hulls.size(), 6u);
  EXPECT_EQ(w._tether_paths.size(), 12u);
  const auto fallback = Walkers::_fallback_mito();
  ASSERT_EQ(fallback.size(), 6u);
  EXPECT_EQ(fallback[0].center, Vec3(-0.029f, -0.009f, 0.647f));
  EXPECT_NEAR(glm::length(fallback[0].pose.basis[0]), 0.001f * 1.22f * 1.22f, 1e-8f);
  EXPECT_EQ(fallback[3].center, MitoAtp::SHELVES[2].place);
  EXPECT_TRUE(orv::is_equal_approx(w._hulls[0].origin, fallback[0].pose * MitoAtp::HULL_CENTER, 1e-7f));
  const auto defaults = OrganelleCanyon::default_er_sheet_edge_points();
  for (const auto& path : w._tether_paths)
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), path.front()), defaults.end());
}

TEST(WalkerTethers, PushAndDetourKeepPointsOutOfOverlappingHulls) {
  Walkers w;
  const Transform3D a(Basis().scaled_local(Vec3(0.01f)), Vec3(0.0f));
  const Transform3D b(Basis().scaled_local(Vec3(0.01f)), Vec3(0.008f, 0, 0));
  w._hulls = {a, b};
  const Vec3 inside_both(0.004f, 0.0f, 0.0f);
  const Vec3 out = w._mito_push_outside(inside_both);
  for (const Transform3D& h : w._hulls) {
    const Vec3 q = h.affine_inverse() * out;
    EXPECT_GE(glm::dot(q, q), 1.0f);
  }
  // A chord straight through a hull gets bends until every piece clears.
  std::vector<Vec3> path = {Vec3(-0.03f, 0.0f, 0.0f)};
  const Vec3 end(0.04f, 0.0f, 0.0f);
  w._append_tether_detour(path, end, 0);
  path.push_back(end);
  ASSERT_GT(path.size(), 2u);
  const Vec3 first_bend = a.affine_inverse() * path[1];
  EXPECT_GT(glm::length(first_bend), 1.0f);
  for (std::size_t i = 1; i < path.size(); ++i)
    for (const Transform3D& h : w._hulls) EXPECT_GT(Walkers::_hull_chord(h, path[i - 1], path[i]), 1.0f) << i;
  // At the depth limit nothing more is added.
  std::vector<Vec3> stuck = {Vec3(-0.03f, 0.0f, 0.0f)};
  w._append_tether_detour(stuck, end, 8);
  EXPECT_EQ(stuck.size(), 1u);
}

TEST_F(WalkerWorld, TitanCargoHangsOnItsPointWhenTheFeaturedKinesinStarts) {
  Walkers& w = world();
  w.animate(255.0 / 24.0, kTitanTime);
  EXPECT_TRUE(orv::is_equal_approx(w._cargo_rest[0].origin, kCargo, 1e-6f));
  const auto centre = std::get<Vec3>(w._rail_material->get_parameter("cargo_center"));
  EXPECT_TRUE(orv::is_equal_approx(centre, kCargo, 1e-6f));
  w.animate(256.0 / 24.0, kTitanTime + 1 / 24.0);
  EXPECT_FALSE(orv::is_equal_approx(w._cargo_rest[0].origin, kCargo, 1e-6f));
}

TEST_F(WalkerWorld, VesiclesFaceTheirSocketsAndStalksEndThere) {
  Walkers& w = world();
  w.animate(15.0, 18.3);
  MultiMesh& skins = batch(w, "SixTranslucentCargoVesicles");
  MultiMesh& coats = batch(w, "VesiclePDBChannelsClathrinAndCargo");
  MultiMesh& stalks = batch(w, "FlexibleCargoCoiledCoils");
  for (int id = 0; id < 6; ++id) {
    SCOPED_TRACE(id);
    const Transform3D pose = skins.instance_transform(id);
    EXPECT_EQ(coats.instance_transform(id), pose);
    EXPECT_NEAR(glm::length(pose.basis[0]), Walkers::CARGO_RADII[static_cast<std::size_t>(id)], 1e-6f);
    const Vec3 to_socket = glm::normalize(w._cargo_sockets[static_cast<std::size_t>(id)] - pose.origin);
    EXPECT_GT(glm::dot(glm::normalize(pose.basis[1]), to_socket), 0.99999f);
    const Transform3D stalk = stalks.instance_transform(id);
    EXPECT_TRUE(orv::is_equal_approx(stalk * Vec3(0, 0, 0.5f), pose * Vec3(0, 1, 0), 1e-6f));
    EXPECT_TRUE(orv::is_equal_approx(stalk * Vec3(0, 0, -0.5f), w._cargo_sockets[static_cast<std::size_t>(id)], 1e-6f));
  }
  // Even ids from 6 are prefoldins, odd ones tubulin dimers, in id order.
  MultiMesh& prefoldins = batch(w, "PrefoldinPayloads");
  MultiMesh& tubulins = batch(w, "TubulinPayloads");
  for (int id = 6; id < 18; ++id) {
    SCOPED_TRACE(id);
    const Walkers::PayloadKind& kind = w._payload_kinds[static_cast<std::size_t>((id - 6) % 2)];
    const Transform3D pose = ((id - 6) % 2 == 0 ? prefoldins : tubulins).instance_transform((id - 6) / 2);
    EXPECT_TRUE(orv::is_equal_approx(pose * kind.centre, w._cargo_rest[static_cast<std::size_t>(id)].origin, 1e-6f));
    EXPECT_TRUE(orv::is_equal_approx(stalks.instance_transform(id) * Vec3(0, 0, 0.5f), pose * kind.contact, 1e-6f));
  }
}

TEST_F(WalkerWorld, MotorsStepFromTheirOddStartRows) {
  Walkers& w = world();
  for (int i = 0; i < Walkers::MOTOR_COUNT; ++i) EXPECT_EQ(((w.starts[static_cast<std::size_t>(i)] % 2) + 2) % 2, 1) << i;
  // Both walkers of the parallel lane start before its first frame.
  EXPECT_EQ(w.starts[7], -1);
  EXPECT_EQ(w.starts[8], -1);

  // A kinesin at its start frame: body one row back, foot 1 on the start
  // row, foot 0 two rows back about to swing.
  for (int motor : {0, 1, 2}) {
    SCOPED_TRACE(motor);
    const Walkers::Walker& row = Walkers::WALKERS[static_cast<std::size_t>(motor)];
    const double base = w.starts[static_cast<std::size_t>(motor)];
    EXPECT_NEAR(w._clock(motor, row.start_frame / 24.0), 0.0, 1e-12);
    const float crown = Walkers::R + Walkers::BEAD - (row.lane == 0 ? 0.00021f : 0.00014f);
    const float rise = row.lane == 0 ? 0.00455f : 0.0034f, swing = row.lane == 0 ? 0.00225f : 0.0015f;
    const auto rest_at = [&](double at) {
      const Transform3D f = w._ride(row.lane, at);
      return f.origin + f.basis[1] * crown;
    };
    EXPECT_TRUE(orv::is_equal_approx(w._foot(row.lane, base, 0.0, 1, 1).origin, rest_at(base), 1e-7f));
    EXPECT_TRUE(orv::is_equal_approx(w._foot(row.lane, base, 0.0, 0, 1).origin, rest_at(base - 2), 1e-7f));
    EXPECT_TRUE(w._kinesin_socket(row.lane, base, 0.0).basis.is_equal_approx(w._ride(row.lane, base - 1).basis));
    // Mid-swing at frac 0.505: the moving foot tops its arch over its resting row.
    const Transform3D top = w._foot(row.lane, base, 0.505, 0, 1);
    const Transform3D f = w._ride(row.lane, base);
    EXPECT_TRUE(orv::is_equal_approx(top.origin, f.origin + f.basis[1] * (crown + rise) + f.basis[0] * swing, 2e-7f));
    // Behind the start: clock -0.3 swings foot 1, foot 0 rests two rows back.
    EXPECT_TRUE(orv::is_equal_approx(w._foot(row.lane, base, -0.3, 0, 1).origin, rest_at(base - 2), 1e-7f));
  }

  // The featured dynein reaches the parallel lane's first frame at frame 372 and stands there.
  w.animate(372.0 / 24.0, 30.0);
  const Transform3D first = w._ride(1, 0.0);
  const Vec3 bridge = first.origin + 0.0081f * first.basis[1];
  EXPECT_TRUE(orv::is_equal_approx(w._cargo_sockets[3], bridge, 1e-7f));
  w.animate(400.0 / 24.0, 30.0);
  EXPECT_TRUE(orv::is_equal_approx(w._cargo_sockets[3], bridge, 1e-7f));
  w.animate(360.0 / 24.0, 30.0);
  EXPECT_FALSE(orv::is_equal_approx(w._cargo_sockets[3], bridge, 1e-5f));
  // The featured kinesin's feet shade the working lane.
  w.animate(300.0 / 24.0, 30.0);
  const double clock0 = w._clock(0, 300.0 / 24.0);
  for (int foot = 0; foot < 2; ++foot)
    EXPECT_TRUE(orv::is_equal_approx(std::get<Vec3>(w._rail_material->get_parameter(foot == 0 ? "sole_a" : "sole_b")),
                                     w._foot(0, w.starts[0], clock0, foot, 1).origin, 1e-7f));
}

TEST_F(WalkerWorld, AMissingHeadFileLeavesOutOnlyItsBatch) {
  std::filesystem::remove(t.user("kit") + "/kinesin_macro_9l7m.glb");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Walkers& w = world();
  const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.find_child("FullDetailMotorHeads"), nullptr);
  EXPECT_NE(said.find("kinesin_macro_9l7m"), std::string::npos) << said;
  EXPECT_EQ(w.child_count(), 13);
  EXPECT_EQ(batch(w, "CompanionMotorHeads").instance_count(), 36);
  EXPECT_EQ(batch(w, "MotorDomainsAndATP").instance_count(), 193);
  w.animate(13.0, 14.0);
}

// A dynein walks toward its lane's start on the two protofilaments beside
// the one under its body: 6 + 1 and 6 - 1 on the side lanes, 0 + 1 and
// 0 - 1 (that is 12) on the others. A resting foot stands `crown` out from
// the rail point of its own protofilament's bead, turned 2 pi pf / 13 about
// the lane.
TEST_F(WalkerWorld, DyneinsStepOnTheProtofilamentsBesideTheirOwn) {
  Walkers& w = world();
  int dyneins = 0;
  for (int motor = 0; motor < Walkers::MOTOR_COUNT; ++motor) {
    const Walkers::Walker& row = Walkers::WALKERS[static_cast<std::size_t>(motor)];
    if (!row.dynein) continue;
    ++dyneins;
    const double base = w.starts[static_cast<std::size_t>(motor)];
    const int body = row.lane >= 2 ? 6 : 0;
    const float crown = Walkers::R + Walkers::BEAD - (row.lane == 0 ? 0.00021f : 0.00014f);
    for (int k = 0; k < 4; ++k)
      for (int foot = 0; foot < 2; ++foot) {
        SCOPED_TRACE(testing::Message() << "motor " << motor << " clock " << k << " foot " << foot);
        const int pf = body + (foot == 0 ? 1 : -1);
        // At a whole clock the foot that is to move has not lifted yet.
        const int site = foot == k % 2 ? k - 1 : k;
        const Transform3D at = w._ride(row.lane, base - 2.0 * site + 3.0 * pf / 13.0);
        const Vec3 off = w._foot(row.lane, base, double(k), foot, -1).origin - at.origin;
        EXPECT_NEAR(glm::length(off), crown, 1e-7f);
        EXPECT_NEAR(glm::dot(off, at.basis[2]), 0.0f, 1e-7f);
        // (0, 1) turned by theta about z is (-sin theta, cos theta).
        const float turn = std::atan2(-glm::dot(off, at.basis[0]), glm::dot(off, at.basis[1]));
        const float want = std::remainder(6.2831853f * float(pf) / 13.0f, 6.2831853f);
        EXPECT_NEAR(std::remainder(turn - want, 6.2831853f), 0.0f, 2e-3f) << "pf " << pf;
      }
  }
  EXPECT_EQ(dyneins, 6);
}

// The vesicle coat's collar: nine adaptor domains in an outer ring about the
// pole that faces the motor, five in an inner ring above them, each landed
// by its box centre; and the coat built whole carries lumen granules (alpha
// 0) and that collar on its pole.
TEST_F(WalkerWorld, TheCoatCarriesItsGranulesCollarAndCage) {
  world();
  const std::shared_ptr<Mesh> outer_mesh = kit->mesh("kinesin_head_9l7m", 240);
  const std::shared_ptr<Mesh> inner_mesh = kit->mesh("kinesin_head_9l7m", 480);
  ASSERT_TRUE(outer_mesh && inner_mesh);
  MeshBuilder probe;
  const int outer_n = Walkers::_coat_patch(probe, *outer_mesh, Transform3D(), Color(1, 1, 1), 0, true);
  const int inner_n = Walkers::_coat_patch(probe, *inner_mesh, Transform3D(), Color(1, 1, 1), 0, true);
  ASSERT_GT(outer_n, 0);
  MeshBuilder st;
  ASSERT_EQ(Walkers::_cargo_collar(st, *kit, 0), 9 * outer_n + 5 * inner_n);
  const std::shared_ptr<Mesh> collar = st.commit();
  const auto& p = collar->surfaces().front().arrays.positions;
  for (int i = 0; i < 14; ++i) {
    SCOPED_TRACE(i);
    const bool outer = i < 9;
    const int from = outer ? i * outer_n : 9 * outer_n + (i - 9) * inner_n, count = outer ? outer_n : inner_n;
    Aabb box(p[std::size_t(from)], Vec3(0.0f));
    for (int v = from; v < from + count; ++v) box = box.expand(p[std::size_t(v)]);
    const float a = 6.2831853f * float(i) / (outer ? 9.0f : 5.0f);
    const Vec3 radial(std::cos(a), 0.0f, std::sin(a));
    Vec3 centre = radial * (outer ? 0.085f + 0.014f * std::cos(3.0f * a) : 0.033f);
    centre.y = outer ? 1.008f + 0.012f * std::sin(4.0f * a) : 1.048f;
    EXPECT_TRUE(orv::is_equal_approx(box.center(), centre, 2e-4f)) << box.center().x << " " << box.center().z;
  }

  const std::shared_ptr<Mesh> coat = Walkers::_coat(*kit, false);
  const SurfaceArrays& arrays = coat->surfaces().front().arrays;
  int lumen = 0, crown = 0;
  for (std::size_t v = 0; v < arrays.positions.size(); ++v) {
    const Vec3& q = arrays.positions[v];
    if (arrays.colors[v].a == 0.0f) {
      ++lumen;
      EXPECT_LT(glm::length(q), 0.8f) << "granules stay inside the skin";
    }
    if (q.y > 0.99f && glm::length(Vec2(q.x, q.z)) < 0.2f) ++crown;
  }
  EXPECT_EQ(lumen, 8 * 62) << "a granule inside every even site";
  EXPECT_GE(crown, 9 * outer_n) << "the collar crowns the pole";
}

TEST(WalkerCargo, GranuleAndCageShapes) {
  const std::shared_ptr<Mesh> granule = Walkers::_granule();
  EXPECT_EQ(granule->surfaces().front().arrays.vertex_count(), 62);
  EXPECT_EQ(Kit::triangles(*granule), 120);
  MeshBuilder st;
  const int count = Walkers::_coat_cage(st, 0);
  ASSERT_GT(count, 0);
  EXPECT_EQ(count % 15, 0) << "three rings of five per strut";
  // No strut is longer than the truncated icosahedron's edge.
  const std::shared_ptr<Mesh> cage = st.commit();
  const auto& p = cage->surfaces().front().arrays.positions;
  for (int s = 0; s < count / 15; ++s) {
    const Vec3 a = p[static_cast<std::size_t>(15 * s)], b = p[static_cast<std::size_t>(15 * s + 10)];
    EXPECT_LT(glm::length(a - b), 0.42f) << s;
  }
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

TEST_F(WalkerWorld, HeadsetTakesTheLighterMeshesAndTheLipidsTheirVolume) {
  // The sample package's finer meshes, so the headset's coat has more to
  // shed than its target.
  test::write_living_kit(t.user("kit"), test::kLivingSampleShape);
  kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
  auto* view = t.tree().root()->make_child<Viewport>("Headset");
  view->set_use_xr(true);
  auto* w = view->make_child<Walkers>();
  ASSERT_TRUE(w->build(Journey::rail_points(), kParallelOrigin, Vec3(0, 0, 1), kCargo, {}, nullptr, {}, {}, {},
                       kit.get()));
  ASSERT_TRUE(w->_immersive);
  EXPECT_EQ(batch(*w, "GrowingMicrotubule").mesh(), kit->mesh("tubulin_dimer_9l7m", 60));
  EXPECT_EQ(batch(*w, "FullDetailMotorHeads").mesh(), kit->mesh("kinesin_macro_9l7m", 8200));
  const auto& skin = batch(*w, "SixTranslucentCargoVesicles").mesh();
  EXPECT_EQ(skin->surfaces().front().arrays.vertex_count(),
            Walkers::_sphere(40, 19)->surfaces().front().arrays.vertex_count());
  ASSERT_TRUE(skin->custom_aabb().has_value());
  EXPECT_TRUE(skin->custom_aabb()->is_equal_approx(Aabb(Vec3(-1.61f), Vec3(3.22f))));
  // The coat is reduced for the headset on a worker: the whole coat shows
  // until the first animation after its levels are done, then what the
  // kit's reduction gives (this coat's patches shed nothing, so the whole
  // coat again), culling by the same bounds.
  const std::shared_ptr<Mesh> whole = batch(*w, "VesiclePDBChannelsClathrinAndCargo").mesh();
  ASSERT_TRUE(whole && whole->custom_aabb().has_value());
  EXPECT_FALSE(w->coat_reduced());
  w->animate(0.0);
  EXPECT_FALSE(w->coat_reduced()) << "handed over before the worker's result was delivered";
  JobPool::of(t.tree()).wait_all();
  t.tree().step(16);
  w->animate(0.0);
  ASSERT_TRUE(w->coat_reduced());
  const std::shared_ptr<Mesh> drawn = batch(*w, "VesiclePDBChannelsClathrinAndCargo").mesh();
  EXPECT_EQ(drawn, kit->reduce_mesh("vesicle_coat", whole, Walkers::COAT_XR_TRIANGLES));
  ASSERT_TRUE(drawn && drawn->custom_aabb().has_value());
  EXPECT_TRUE(drawn->custom_aabb()->is_equal_approx(*whole->custom_aabb()));
  // The membrane's lipid domains: a 48-texel cube of cellular noise.
  ASSERT_NE(w->_lipid_domains, nullptr);
  EXPECT_EQ(w->_lipid_domains->width(), 48);
  EXPECT_EQ(w->_lipid_domains->height(), 48);
  EXPECT_EQ(w->_lipid_domains->depth(), 48);
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(w->_membrane_material->get_parameter("lipid_domains")),
            w->_lipid_domains);
  EXPECT_EQ(w->_coat_material->get_parameter("lipid_domains").index(), 0u);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// Everything is laid out from formulas and tables: two builds agree to the bit.
TEST_F(WalkerWorld, TwoBuildsGiveTheSameMeshesAndInstances) {
  Walkers& a = world();
  auto* b = macro->make_child<Walkers>("Again");
  ASSERT_TRUE(b->build(Journey::rail_points(), kParallelOrigin, Vec3(0, 0, 1), kCargo, {}, nullptr,
                       canyon->er_sheet_edge_points(), station->companion_anchors(), {}, kit.get()));
  auto* station_b = macro->make_child<MitoAtp>("StationAgain");
  station_b->build(Vec3(-0.054f, -0.01f, 0.644f), 2.44f, Vec3(0.49f, 0.08f, 0.868f), kit.get());
  a.animate(13.1, 17.0);
  b->animate(13.1, 17.0);
  station->animate(4.2);
  station_b->animate(4.2);
  for (const auto& [x, y] : {std::pair<Node*, Node*>{&a, b}, std::pair<Node*, Node*>{station, station_b}}) {
    ASSERT_EQ(x->child_count(), y->child_count());
    for (int i = 0; i < x->child_count(); ++i) {
      SCOPED_TRACE(x->child(i)->name());
      if (auto* m = dynamic_cast<MeshInstance*>(x->child(i))) {
        const auto* n = dynamic_cast<MeshInstance*>(y->child(i));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(m->mesh()->surfaces().front().arrays, n->mesh()->surfaces().front().arrays);
      } else {
        const auto* p = dynamic_cast<MultiMeshInstance*>(x->child(i));
        const auto* q = dynamic_cast<MultiMeshInstance*>(y->child(i));
        ASSERT_TRUE(p && q);
        EXPECT_EQ(p->multimesh()->buffer(), q->multimesh()->buffer());
        EXPECT_EQ(p->multimesh()->mesh()->surfaces().front().arrays, q->multimesh()->mesh()->surfaces().front().arrays);
      }
    }
  }
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// The station's synthase levels on the headset: made on the tree's workers
// while the hulls are made, taken by the first batch of synthases, and the
// meshes drawn are the ones a reduction at once gives.
TEST_F(WalkerWorld, HeadsetStationReducesItsSynthasesOnWorkersToTheSameMeshes) {
  // The sample package's finer meshes, so every target sheds triangles.
  test::write_living_kit(t.user("kit"), test::kLivingSampleShape);
  kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
  auto* view = t.tree().root()->make_child<Viewport>("Headset");
  view->set_use_xr(true);
  auto* mito = view->make_child<MitoAtp>();
  const std::shared_ptr<Mesh> stator = Kit::close_mesh(MitoAtp::STATOR_ID, kit->folder());
  const std::shared_ptr<Mesh> rotor = Kit::close_mesh(MitoAtp::ROTOR_ID, kit->folder());
  ASSERT_TRUE(stator && rotor);
  Resumable building = mito->building(Vec3(-0.054f, -0.01f, 0.644f), 2.44f, Vec3(0.49f, 0.08f, 0.868f), kit.get());
  ASSERT_TRUE(building.resume());
  EXPECT_FALSE(kit->has_levels(MitoAtp::STATOR_ID, stator)) << "the stator's levels were made on the main thread";
  EXPECT_FALSE(kit->has_levels(MitoAtp::ROTOR_ID, rotor)) << "the rotor's levels were made on the main thread";
  building.finish();
  ASSERT_TRUE(mito->is_built());
  EXPECT_TRUE(kit->has_levels(MitoAtp::STATOR_ID, stator));
  EXPECT_TRUE(kit->has_levels(MitoAtp::ROTOR_ID, rotor));

  Kit at_once(t.user("kit"), t.tree().paths());
  const struct {
    const char* node;
    const char* id;
    int target;
  } drawn[] = {
      {"HeroPeripheralStators", MitoAtp::STATOR_ID, 3200}, {"ShelfPeripheralStators", MitoAtp::STATOR_ID, 400},
      {"CristaDimers", MitoAtp::STATOR_ID, 400},           {"HeroRotors", MitoAtp::ROTOR_ID, 1250},
      {"ShelfRotors", MitoAtp::ROTOR_ID, 160},             {"CristaAxes", MitoAtp::ROTOR_ID, 160},
  };
  for (const auto& d : drawn) {
    SCOPED_TRACE(d.node);
    auto* node = dynamic_cast<MultiMeshInstance*>(mito->find_child(d.node));
    ASSERT_NE(node, nullptr);
    const std::shared_ptr<Mesh>& mesh = node->multimesh()->mesh();
    const std::shared_ptr<Mesh> whole = Kit::close_mesh(d.id, kit->folder());
    const std::shared_ptr<Mesh> made = at_once.reduce_mesh(d.id, whole, d.target);
    ASSERT_TRUE(mesh && made);
    EXPECT_LT(Kit::triangles(*mesh), Kit::triangles(*whole)) << "nothing was shed";
    EXPECT_EQ(Kit::triangles(*mesh), Kit::triangles(*made));
    EXPECT_EQ(mesh->surfaces().front().arrays, made->surfaces().front().arrays);
    ASSERT_TRUE(mesh->custom_aabb() && made->custom_aabb());
    EXPECT_TRUE(mesh->custom_aabb()->is_equal_approx(*made->custom_aabb()));
  }
}

}  // namespace
}  // namespace orv::shell
