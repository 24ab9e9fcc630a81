// The cathedral's pieces: the growing track and its free dimers, the
// highways and traffic, the protein ocean and motes, the shafts and the
// walking kinesin.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/light.h"
#include "shell/showcase/creative_studio/cathedral_clock.h"
#include "tests/shell/showcase/creative_studio/cathedral_fixture.h"

namespace orv::shell {
namespace {

using C = MolecularCathedral;

float largest_vertex(const std::shared_ptr<Mesh>& mesh) {
  float best = 0.0f;
  for (const Vec3& p : mesh->surface(0)->arrays.positions) best = std::max(best, glm::length(p));
  return best;
}

TEST(CathedralTrack, AtTimeZeroTheTipHasShownItsFirstSites) {
  test::CathedralScene s;
  C& c = *s;
  EXPECT_EQ(c.track_rows().size(), 260u);
  EXPECT_EQ(c.track()->multimesh->instance_count(), 592);
  EXPECT_NEAR(C::_tip_clock(0.0f, 0.0f), 1.9423f, 1e-4f);
  EXPECT_EQ(c.first_hidden(), 168);
  EXPECT_EQ(c.last_settled(), 125);
  for (std::size_t i = 1; i < c.track_rows().size(); ++i)
    ASSERT_LE(c.track_rows()[i - 1].arrival, c.track_rows()[i].arrival);
  // Shown sites stand on the lattice; the rest are parked.
  for (int i = 0; i < 260; ++i) {
    const Vec3 at = test::origin_of(c.track(), 2 * i);
    if (i < 168) {
      ASSERT_LT(std::abs(std::hypot(at.y - C::TRACK_Y, at.z) - C::TRACK_CENTER_RADIUS), 0.3f) << i;
    } else {
      ASSERT_EQ(at, C::HIDDEN_POSITION) << i;
    }
  }
  // Only protofilaments 0, 1, 2 and 12 peel, and none after 3.85 s.
  for (int pf = 0; pf < 13; ++pf) {
    const bool peels = pf <= 2 || pf == 12;
    EXPECT_EQ(C::_tip_peel(pf, 0.0f) > 0.0f, peels) << pf;
    EXPECT_EQ(C::_tip_peel(pf, 3.9f), 0.0f) << pf;
  }
  EXPECT_NEAR(C::_tip_peel(1, 0.0f), 22.31f * 3.14159265f / 180.0f, 1e-4f);
}

TEST(CathedralTrack, AHiddenTrackWritesNothingAndShownAgainRewritesEverySite) {
  test::CathedralScene s;
  C& c = *s;
  c.set_time(0.3f);
  c.set_kinesin_fade(0.0f);
  EXPECT_FALSE(c.kinesin_stage()->is_visible());
  EXPECT_NEAR(c.kinesin_stage()->transform().basis.get_scale_abs().x, 1.8f * 0.00201f, 1e-7f);
  c.set_zoom_scale(1.0f);
  EXPECT_NEAR(c.kinesin_scale_floor(), 1.0f / 1.8f, 1e-4f);
  ASSERT_FALSE(c.track_node()->is_visible());
  const long before = c.writes(c.track());
  c.set_time(0.5f);
  c.set_time(0.6f);
  EXPECT_EQ(c.writes(c.track()), before);
  c.set_kinesin_fade(1.0f);
  c.set_zoom_scale(1.0f);
  ASSERT_TRUE(c.track_node()->is_visible());
  c.set_time(0.7f);
  EXPECT_EQ(c.writes(c.track()) - before, 2 * (260 + 36));
  // The next frame rewrites only the live window and the free dimers.
  const long live = c.writes(c.track());
  c.set_time(0.72f);
  EXPECT_LT(c.writes(c.track()) - live, 2 * (260 + 36));
  EXPECT_GE(c.writes(c.track()) - live, 2 * 36);
}

// The motor time at which the tip clock reaches `clock`, while growing.
float time_of_clock(float clock) {
  float lo = 0.0f, hi = 2.2f;
  for (int i = 0; i < 60; ++i) {
    const float mid = 0.5f * (lo + hi);
    (CathedralClock::at(mid).tip_clock < clock ? lo : hi) = mid;
  }
  return 0.5f * (lo + hi);
}

TEST(CathedralTrack, AFreeDimerInFlightDocksWhereItsSiteShows) {
  test::CathedralScene s;
  C& c = *s;
  const int site = 190;
  const C::TrackRow row = c.track_rows()[site];
  const int key = (row.row * 13 + row.pf) % c.free_dimers();
  const int free_half = 2 * (260 + key);
  c.set_time(time_of_clock(row.arrival - 0.2f));
  EXPECT_EQ(test::origin_of(c.track(), 2 * site), C::HIDDEN_POSITION);
  const Vec3 midway = test::origin_of(c.track(), free_half);
  c.set_time(time_of_clock(row.arrival - 0.001f));
  EXPECT_EQ(test::origin_of(c.track(), 2 * site), C::HIDDEN_POSITION);
  const Vec3 landing = test::origin_of(c.track(), free_half);
  const Transform3D dock = c._dimer_pose(row, C::_tip_peel(row.pf, 0.0f));
  EXPECT_LT(glm::length(landing - dock * Vec3(-0.159f, 0, 0)), 0.02f);
  EXPECT_GT(glm::length(midway - landing), 0.05f);
  c.set_time(time_of_clock(row.arrival + 0.001f));
  EXPECT_LT(glm::length(test::origin_of(c.track(), 2 * site) - landing), 0.02f);
  // Just shown, its free dimer is parked before it regrows at its free place.
  EXPECT_EQ(test::origin_of(c.track(), free_half), C::HIDDEN_POSITION);
}

TEST(CathedralTraffic, HighwaysAndWalkersArePlacedAsTheirLanesSay) {
  test::CathedralScene s;
  C& c = *s;
  EXPECT_EQ(c.highways()->multimesh->instance_count(), 11648);
  EXPECT_EQ(c.traffic()->multimesh->instance_count(), 504);
  ASSERT_EQ(c.highway_ends().size(), 32u);
  const Vec3 end15 = c.highway_ends()[31] - C::VIEW_ORIGIN;
  EXPECT_NEAR(std::asin(end15.y / glm::length(end15)) * 180.0f / 3.14159265f, 24.0f, 1e-3f);
  EXPECT_NEAR(C::_highway_radius(0), 0.26f + 0.18f * 0.79f, 1e-6f);
  // The last dimer of protofilaments 9 to 12 is held at its lane's end: its
  // ring stands in the end's cross-section, where protofilament 8's falls
  // just short of it.
  for (int lane = 0; lane < 16; ++lane) {
    const Transform3D end = c._highway_pose(lane, 1.0f);
    for (int pf = 8; pf < 13; ++pf) {
      const int index = (28 * lane + 27) * 13 + pf;
      const Vec3 ring = 0.5f * (test::origin_of(c.highways(), 2 * index) + test::origin_of(c.highways(), 2 * index + 1));
      const float along = glm::dot(ring - end.origin, end.basis[0]);
      if (pf == 8) {
        EXPECT_LT(along, -0.01f) << lane;
      } else {
        EXPECT_NEAR(along, 0.0f, 1e-3f) << lane << " " << pf;
      }
    }
  }

  // Walker 1 at (and a hair past) the end of its lane is parked, all 21
  // parts, so its wrap to the lane's start never shows.
  const float seed = 0.618034f + 0.32f;
  const float at_end = (1.0f - seed) / (0.026f + 0.014f * seed);
  for (const float t : {at_end, at_end + 1e-4f}) {
    EXPECT_EQ(C::_traffic_fade(C::_traffic_u(1, t)), 0.0f) << t;
    c.set_time(t);
    for (int p = 0; p < 21; ++p) EXPECT_EQ(test::origin_of(c.traffic(), 21 + p), C::HIDDEN_POSITION) << p;
  }
  EXPECT_GT(C::_traffic_fade(C::_traffic_u(1, at_end + 1.0f)), 0.0f);

  // Walker 0 walks backward: a dynein, whose seven ring beads circle its head.
  c.set_time(1.0f);
  const auto ring_spread = [](const Batch& batch) {
    Vec3 centre(0.0f);
    for (int j = 0; j < 7; ++j) centre += test::origin_of(batch, j) / 7.0f;
    float lo = 1e9f, hi = 0.0f;
    for (int j = 0; j < 7; ++j) {
      const float d = glm::length(test::origin_of(batch, j) - centre);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    return std::pair{lo, hi};
  };
  const auto [lo, hi] = ring_spread(c.traffic());
  EXPECT_NEAR(lo, 0.15f, 1e-3f);
  EXPECT_NEAR(hi, 0.15f, 1e-3f);
  auto legacy = test::CathedralScene::legacy();
  legacy->set_time(1.0f);
  const auto [llo, lhi] = ring_spread(legacy->traffic());
  EXPECT_GT(lhi - llo, 0.01f);
}

TEST(CathedralTraffic, ThePoleCoreKeepsTheHueKeyOfEachAtom) {
  test::CathedralScene s;
  auto* pole = dynamic_cast<MeshInstance*>(
      s->get_node("MolecularInterior/CellularTraffic/CentrosomeSpindlePole"));
  ASSERT_NE(pole, nullptr);
  EXPECT_EQ(pole->position(), C::DISTANT_POLE);
  const SurfaceArrays& built = pole->mesh()->surface(0)->arrays;
  const auto core_mesh = Meshes::connolly_surface(13201, 2, Vec3(0.73f, 0.56f, 0.61f));
  const SurfaceArrays& core = core_mesh->surface(0)->arrays;
  // 128 open hexagonal cones come first, three vertices per side.
  const std::size_t spikes = 128 * 6 * 3;
  ASSERT_EQ(built.positions.size(), spikes + static_cast<std::size_t>(core.element_count()));
  std::set<float> hues;
  for (int e = 0; e < core.element_count(); ++e) {
    const std::uint32_t source = core.element(e);
    ASSERT_EQ(built.positions[spikes + e], core.positions[source]) << e;
    ASSERT_EQ(built.uvs[spikes + e], Vec2(1.0f, core.uvs[source].y)) << e;
    hues.insert(core.uvs[source].y);
  }
  EXPECT_GT(hues.size(), 10u);
  // A spike's three corners share its seed as their hue.
  EXPECT_EQ(built.uvs[0], Vec2(1.0f, 0.0f));
  EXPECT_NEAR(built.uvs[18].y, 0.618034f, 1e-6f);
}

TEST(CathedralCell, TheOceanIsTheSameEveryBuildAndKeepsOutOfTheSculpture) {
  test::CathedralScene a;
  test::CathedralScene b;
  for (int band = 0; band < 3; ++band) EXPECT_EQ(test::buffer_of(a->ocean_bands()[band]), test::buffer_of(b->ocean_bands()[band]));
  EXPECT_EQ(test::buffer_of(a->motes()), test::buffer_of(b->motes()));
  auto la = test::CathedralScene::legacy();
  auto lb = test::CathedralScene::legacy();
  EXPECT_EQ(test::buffer_of(la->particles(0)), test::buffer_of(lb->particles(0)));
  EXPECT_EQ(test::buffer_of(la->particles(1)), test::buffer_of(lb->particles(1)));

  C& c = *a;
  const int counts[3] = {384, 896, 1408};
  for (int band = 0; band < 3; ++band) {
    const Batch& batch = c.ocean_bands()[band];
    ASSERT_EQ(batch->multimesh->instance_count(), counts[band]);
    const float largest = largest_vertex(batch->multimesh->mesh());
    for (int i = 0; i < counts[band]; ++i) {
      const Transform3D pose = batch->multimesh->instance_transform(i);
      const Vec3 scale = pose.basis.get_scale_abs();
      const float radius = std::max({scale.x, scale.y, scale.z}) * largest;
      ASSERT_FALSE(c._blocks_sculpture(pose.origin, radius)) << band << " " << i;
      if (band < 2) {
        ASSERT_FALSE(C::_blocks_approach(pose.origin, radius)) << band << " " << i;
      }
    }
  }
  for (int i = 0; i < 384; ++i) {
    const Transform3D pose = c.motes()->multimesh->instance_transform(i);
    ASSERT_FALSE(c._blocks_sculpture(pose.origin, pose.basis.get_scale_abs().x / 2)) << i;
  }
  EXPECT_EQ(c.redraw_caps(), 0);
}

TEST(CathedralCell, RedrawsStopAfterTheirCapKeepingTheLastCandidate) {
  int calls = 0;
  const auto always = C::redraw_until_clear(
      Vec3(0.0f), [](const Vec3&) { return true; }, [&] { return Vec3(static_cast<float>(++calls), 0, 0); });
  EXPECT_TRUE(always.capped);
  EXPECT_EQ(always.draws, C::MAX_REDRAWS);
  EXPECT_EQ(always.point, Vec3(256.0f, 0, 0));
  const auto soon = C::redraw_until_clear(
      Vec3(0.0f), [](const Vec3& p) { return p.x < 3.0f; }, [&, n = 0]() mutable { return Vec3(++n, 0, 0); });
  EXPECT_FALSE(soon.capped);
  EXPECT_EQ(soon.draws, 3);

  // A scene point that never comes clear keeps its last candidate; every
  // capped search is counted but warned about only once.
  test::CathedralScene s;
  log::Capture lines(true);
  int drawn = 0;
  for (int search = 0; search < 2; ++search) {
    const Vec3 kept = s->_keep_clear(
        Vec3(-1.0f), [](const Vec3&) { return true; }, [&] { return Vec3(static_cast<float>(++drawn)); });
    EXPECT_EQ(kept, Vec3(static_cast<float>(drawn))) << search;
  }
  EXPECT_EQ(drawn, 2 * C::MAX_REDRAWS);
  EXPECT_EQ(s->redraw_caps(), 2);
  int warnings = 0;
  for (const std::string& line : lines.lines()) warnings += line.find("no clear place") != std::string::npos;
  EXPECT_EQ(warnings, 1);
}

TEST(CathedralCell, ShaftsAndTheirLightsFollowTheirRays) {
  test::CathedralScene s;
  C& c = *s;
  ASSERT_EQ(c.shaft_lights().size(), 6u);
  const Transform3D shaft = c.shafts()->multimesh->instance_transform(0);
  const Vec3 size = shaft.basis.get_scale_abs();
  EXPECT_NEAR(size.y, 16.3823f, 1e-3f);
  EXPECT_NEAR(size.x, 3.5719f, 1e-3f);
  EXPECT_NEAR(c.shaft_lights()[0]->range, 16.3823f, 1e-3f);
  // The narrow end (+y) sits at the source.
  EXPECT_LT(glm::length(shaft * Vec3(0, 0.5f, 0) - Vec3(-7.6f, 10.5f, -7.8f)), 1e-3f);
}

TEST(CathedralHero, AtMotorTimeZeroTheWalkerStandsOnItsStartingRow) {
  test::CathedralScene s;
  C& c = *s;
  c.set_time(0.0f);
  EXPECT_NEAR(c.hero->position().x, -1.17f, 1e-5f);
  EXPECT_EQ(c.moving_foot, 0);
  EXPECT_NEAR(c.foot(0)->position().x, -0.32f, 1e-5f);
  EXPECT_NEAR(c.foot(1)->position().x, 0.32f, 1e-5f);
  EXPECT_NEAR(c.foot(0)->position().y, C::FOOT_Y, 1e-5f);
  // The standing head keeps its place on the lattice while the track slides.
  c.set_time(0.3f * C::STEP_SECONDS);
  const float standing = c.hero->position().x + c.foot(1)->position().x;
  EXPECT_NEAR(standing, C::START_X + C::_travel(0.3f * C::STEP_SECONDS) - 0.3f * C::STRIDE, 1e-4f);
  // Between progress 0.42 and 0.52 the selected ATP is parked; outside 0.84
  // to 1 the released ADP and phosphate are too.
  c.set_time(0.47f * C::STEP_SECONDS);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(test::origin_of(c.atp(), 40 + j), C::HIDDEN_POSITION) << j;
  for (int j = 0; j < 4; ++j) EXPECT_EQ(test::origin_of(c.atp(), 112 + j), C::HIDDEN_POSITION) << j;
  c.set_time(0.9f * C::STEP_SECONDS);
  EXPECT_NE(test::origin_of(c.atp(), 112), C::HIDDEN_POSITION);
  // Every lipid carries its direction and phase, not a seed and a flash.
  const Vec4 custom = c.lipids()->multimesh->instance_custom_data(5);
  const Vec3 d = Meshes::spiral_point(5, 2800);
  EXPECT_LT(glm::length(Vec3(custom) - (d + Vec3(1.0f)) * 0.5f), 1e-6f);
  EXPECT_NEAR(custom.w, 0.618034f * 5 - std::floor(0.618034f * 5), 1e-5f);
}

}  // namespace
}  // namespace orv::shell
