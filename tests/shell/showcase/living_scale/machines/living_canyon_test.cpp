// The organelle canyon: its shared macro frame, the ER sheets' layout and
// skin, the Golgi stack and carriers, the polysome ridges and the
// factories' translation cycle, and the node table the world drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "tests/shell/showcase/living_scale/machines/living_cell_fixture.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using Canyon = OrganelleCanyon;

void expect_near(const Vec3& got, const Vec3& want, float eps = 2e-5f) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

std::vector<Transform3D> station_mounts() {
  return {Transform3D(Basis(), Vec3(0.02f, 0.022f, 0.532f)), Transform3D(Basis(), Vec3(0.034f, 0.022f, 0.532f))};
}

const Color kDeep(0.07f, 0.21f, 0.33f);

// Counts the ORVANE_CELL lines that a call prints.
template <typename F>
std::vector<std::string> cell_lines(F&& f) {
  testing::internal::CaptureStdout();
  f();
  return test::cell_lines(testing::internal::GetCapturedStdout());
}

TEST(CanyonFrame, StaticsOfTheMacroFrame) {
  expect_near(Canyon::polar(0, 0), Vec3(0, 0, 1));
  EXPECT_NEAR(Canyon::polar(1.3f, 1.5707963f).z, 0.0f, 1e-6f);
  expect_near(Canyon::wall_point(Vec3(0, 0, 1), 1.0f, nullptr), Vec3(0, 0, 1));
  expect_near(Canyon::wall_point(Vec3(0, 0, 1), 0.9f, nullptr), Vec3(0, 0, 0.9f));
  // A sampler answering a distance or a point is taken at its word.
  const Vec3 d = glm::normalize(Vec3(0.3f, -0.2f, 0.5f));
  expect_near(Canyon::wall_point(d, 0.9f, [](const Vec3&, float) { return WallAnswer(2.5); }),
              Canyon::CENTER + Canyon::RADII * d * 2.5f);
  expect_near(Canyon::wall_point(d, 0.9f, [](const Vec3&, float) { return WallAnswer(Vec3(1, 2, 3)); }), Vec3(1, 2, 3));
  // A miss (nothing, or not a finite number) falls back on the analytic wall with one line.
  for (const WallAnswer bad : {WallAnswer(std::monostate()), WallAnswer(std::nan("")), WallAnswer(INFINITY)}) {
    Vec3 got;
    const auto lines = cell_lines([&] { got = Canyon::wall_point(d, 0.9f, [&](const Vec3&, float) { return bad; }); });
    expect_near(got, Canyon::wall_point(d, 0.9f, nullptr));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ORVANE_CELL fallback=wall ", 0), 0u) << lines[0];
  }
  expect_near(Canyon::mouth_direction(0, 0), Vec3(0.47581f, 0.01946f, 0.87933f));
  const auto lip = Canyon::mouth_lip(Canyon::mouth_direction(1, 3));
  ASSERT_EQ(lip.size(), 18u);
  // Points 0 and 17 share w = -1 on opposite sides, 8 and 9 share w = +1.
  EXPECT_NEAR(glm::length(lip[0] - lip[17]), glm::length(lip[8] - lip[9]), 1e-6f);
  const auto edges = Canyon::default_er_sheet_edge_points();
  ASSERT_EQ(edges.size(), 36u);
  expect_near(edges[0], Vec3(0.12934f, -0.01143f, 0.50994f));
  expect_near(edges[1], Vec3(0.22424f, -0.0335f, 0.72598f));
  expect_near(Canyon::golgi(0, 0, 0, 0), Vec3(-5.08624f, 2.54478f, -0.42546f));
  const auto anchors = Canyon::default_golgi_anchors();
  expect_near(anchors[0], Vec3(-0.18955f, 0.07827f, 0.55023f));
  expect_near(anchors[1], Vec3(-0.16868f, 0.08941f, 0.55739f));
  EXPECT_EQ(Canyon::square_edge(Vec2(1, 0)), Vec2(1, 0));
  EXPECT_TRUE(glm::all(glm::epsilonEqual(Canyon::square_edge(Vec2(1, 1) / std::sqrt(2.0f)), Vec2(1, 1), 1e-6f)));
  EXPECT_NEAR(glm::length(Canyon::pore(2, 3, 0.3f, 0) - Canyon::pore(2, 3, 0.3f, 4)), 0.118f, 1e-5f);
}

TEST(CanyonSheets, LayoutFromTheMouthRecords) {
  const ERSheet s = Canyon::_er_sheet(0, 0, {}, nullptr);
  ASSERT_EQ(s.contacts.size(), 24u);
  const std::vector<Vec2i> begins{{2, 7}, {14, 54}, {12, 46}, {15, 38}, {8, 30}, {1, 22}};
  EXPECT_EQ(std::vector<Vec2i>(s.contacts.begin(), s.contacts.begin() + 6), begins);
  const ERSheet s1 = Canyon::_er_sheet(1, 0, {}, nullptr);
  const std::vector<Vec2i> begins1{{2, 7}, {11, 54}, {9, 46}, {11, 38}, {6, 30}, {1, 22}};
  EXPECT_EQ(std::vector<Vec2i>(s1.contacts.begin(), s1.contacts.begin() + 6), begins1);
  EXPECT_EQ(s.windows[1].position, Vec2i(8, 35));
  EXPECT_EQ(s1.windows[1].position, Vec2i(6, 35));
  EXPECT_EQ(s1.windows[0].position, Vec2i(3, 19));
  for (int band = 0; band < 3; ++band)
    for (int j = 0; j < 6; ++j) {
      const ERSheet sheet = Canyon::_er_sheet(band, j, {}, nullptr);
      for (const Vec2i& c : sheet.contacts) {
        for (const GridRect& w : sheet.windows) EXPECT_FALSE(w.grown().has(c)) << band << " " << j;
        EXPECT_EQ(sheet.mask(Vec2(c)), 0.0f);
      }
      for (int x = 0; x <= sheet.columns; ++x) {
        EXPECT_EQ(sheet.mask(Vec2(x, 0)), 0.0f);
        EXPECT_EQ(sheet.mask(Vec2(x, 64)), 0.0f);
      }
      EXPECT_EQ(sheet.mask(Vec2(0, 21)), 0.0f);
      EXPECT_EQ(sheet.mask(Vec2(sheet.columns, 47)), 0.0f);
    }
  // The mouth row lies on the lip.
  for (const ERSheet* sheet : {&s, &s1}) {
    expect_near(Canyon::_er_point(*sheet, Vec2(0, 0), 0), sheet->lip[0]);
    expect_near(Canyon::_er_point(*sheet, Vec2(0, 0), 1), sheet->lip[17]);
    expect_near(Canyon::_er_point(*sheet, Vec2(sheet->columns, 0), 0), sheet->lip[8]);
    expect_near(Canyon::_er_point(*sheet, Vec2(sheet->columns, 0), 1), sheet->lip[9]);
  }
  // Only corners: they set the direction; a direction wins over corners.
  MouthRecord corners;
  const Vec3 want = glm::normalize(Vec3(0.3f, 0.4f, 0.8f));
  for (const Vec3& off : {Vec3(0.01f, 0, 0), Vec3(-0.01f, 0, 0), Vec3(0, 0.01f, 0), Vec3(0, -0.01f, 0)})
    corners.corners.push_back(Canyon::CENTER + Canyon::RADII * (want + off));
  expect_near(Canyon::_er_sheet(2, 1, corners, nullptr).direction, want, 1e-5f);
  MouthRecord both = corners;
  both.direction = glm::normalize(Vec3(-0.2f, 0.1f, 0.9f));
  expect_near(Canyon::_er_sheet(2, 1, both, nullptr).direction, *both.direction, 1e-6f);
  EXPECT_EQ(Canyon::_er_sheet(2, 1, both, nullptr).lip, Canyon::mouth_lip(*both.direction));
}

class CanyonNode : public ::testing::Test {
 protected:
  Canyon* make(const std::vector<Transform3D>& mounts = station_mounts(), const std::vector<MouthRecord>& mouths = {},
               const WallSampler& sampler = nullptr) {
    auto* c = t.tree().root()->make_child<Canyon>();
    c->build(mounts, kDeep, mouths, sampler);
    return c;
  }
  static const MultiMesh& batch_of(GeometryInstance* node) {
    return *dynamic_cast<MultiMeshInstance*>(node)->multimesh();
  }
  static const SurfaceArrays& arrays_of(GeometryInstance* node) {
    return dynamic_cast<MeshInstance*>(node)->mesh()->surface(0)->arrays;
  }
  test::ShowcaseTree t;
};

TEST_F(CanyonNode, NodeTableInBuildOrder) {
  Canyon* c = nullptr;
  const auto lines = cell_lines([&] { c = make({station_mounts()[0]}); });
  // Eighteen sheets without mouth records and one missing mount, each said once.
  EXPECT_EQ(lines.size(), 19u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ORVANE_CELL fallback=mouth band=1 sheet=4"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ORVANE_CELL fallback=mount factory=1"), lines.end());
  const std::vector<std::string> names{"BoundRibosomes",
                                       "WeldedPerinuclearSheets0",
                                       "WeldedPerinuclearSheets1",
                                       "WeldedPerinuclearSheets2",
                                       "FiveFenestratedCisternae",
                                       "ClathrinCarriers",
                                       "Hero60SAndTranslocons",
                                       "Hero40SCrowns",
                                       "Dorsal60SAndTranslocons",
                                       "Dorsal40SCrowns",
                                       "CodonTriplets",
                                       "AnticodonArms",
                                       "AcceptorArms",
                                       "NascentChains",
                                       "Sec61MembraneMounds",
                                       "DorsalERPolysomeRidges",
                                       "ThreeSharedMRNATapes"};
  const std::vector<int> copies{432, 0, 0, 0, 0, 10, 2, 2, 10, 10, 288, 48, 48, 12, 0, 0, 0};
  const std::vector<int> priorities{0, -3, -3, -3, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2, -3, 0};
  ASSERT_EQ(c->surfaces().size(), names.size());
  ASSERT_EQ(c->child_count(), static_cast<int>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    GeometryInstance* node = c->surfaces()[i];
    EXPECT_EQ(node->name(), names[i]);
    EXPECT_EQ(c->child(static_cast<int>(i)), node);
    EXPECT_EQ(node->cast_shadow(), ShadowCasting::Off);
    const auto material = std::dynamic_pointer_cast<ShaderMaterial>(node->material_override());
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->render_priority(), priorities[i]);
    if (copies[i] > 0) {
      EXPECT_EQ(batch_of(node).instance_count(), copies[i]);
    }
  }
  EXPECT_EQ(c->transform(), Transform3D(Basis::from_scale(Vec3(0.028f)), Vec3(0, 0, 0.58f)));
  // One laminate for the sheets and the ridges, calcium on; the film at 0.76.
  const auto laminate = c->surfaces()[1]->material_override();
  EXPECT_EQ(c->surfaces()[15]->material_override(), laminate);
  ASSERT_EQ(c->calcium_materials().size(), 1u);
  EXPECT_EQ(c->calcium_materials()[0], laminate);
  EXPECT_EQ(c->calcium_materials()[0]->get_parameter("calcium_enabled"), ShaderValue(true));
  const auto film = std::dynamic_pointer_cast<ShaderMaterial>(c->surfaces()[4]->material_override());
  EXPECT_EQ(film->get_parameter("opacity"), ShaderValue(0.76f));
  EXPECT_TRUE(batch_of(c->surfaces()[13]).use_custom_data());
  const auto chain_box = batch_of(c->surfaces()[13]).mesh()->custom_aabb();
  ASSERT_TRUE(chain_box.has_value());
  EXPECT_EQ(chain_box->position, Vec3(-0.09f, -0.1f, -0.3f));
  EXPECT_EQ(chain_box->size, Vec3(1.05f, 0.91f, 0.66f));
  EXPECT_EQ(batch_of(c->surfaces()[13]).instance_custom_data(5), Vec4(std::fmod(0.19f * 5, 1.0f), 0, 0, 0));
  for (const auto& m : c->cyto_materials()) {
    EXPECT_EQ(m->get_parameter("haze_color"), ShaderValue(kDeep));
    EXPECT_EQ(m->get_parameter("cell_scale"), ShaderValue(1.0f));
  }

  // The ER switch reaches exactly the five membranes.
  c->set_er_visible(false);
  const std::set<std::string> switched{"WeldedPerinuclearSheets0", "WeldedPerinuclearSheets1",
                                       "WeldedPerinuclearSheets2", "Sec61MembraneMounds", "DorsalERPolysomeRidges"};
  for (GeometryInstance* node : c->surfaces())
    EXPECT_EQ(node->is_visible(), !switched.count(node->name())) << node->name();
  c->set_er_visible(true);
  for (GeometryInstance* node : c->surfaces()) EXPECT_TRUE(node->is_visible());
}

TEST_F(CanyonNode, ASecondBuildAndAnEarlyAnimateChangeNothing) {
  auto* early = t.tree().root()->make_child<Canyon>("Early");
  early->animate(3.0f);
  EXPECT_EQ(early->child_count(), 0);
  EXPECT_TRUE(early->mounts().empty());
  Canyon* c = make();
  const auto before = batch_of(c->surfaces()[7]).buffer();
  c->build({}, Color(1, 0, 0), {}, [](const Vec3&, float) { return WallAnswer(1.5); });
  EXPECT_EQ(c->child_count(), 17);
  EXPECT_EQ(batch_of(c->surfaces()[7]).buffer(), before);
  EXPECT_EQ(c->er_sheet_edge_points().size(), 36u);
}

TEST_F(CanyonNode, SheetSkinCountsAndEdgePoints) {
  Canyon* c = make();
  // A band of six sheets: 6 x 3245 vertices in band 0, 6 x 2601 in bands 1 and 2.
  EXPECT_EQ(arrays_of(c->surfaces()[1]).vertex_count(), 6 * 3245);
  EXPECT_EQ(arrays_of(c->surfaces()[2]).vertex_count(), 6 * 2601);
  EXPECT_EQ(arrays_of(c->surfaces()[3]).vertex_count(), 6 * 2601);
  // Edge points from the built sheets; with fallback mouths they equal the data-free ones.
  const auto& edges = c->er_sheet_edge_points();
  const auto defaults = Canyon::default_er_sheet_edge_points();
  ASSERT_EQ(edges.size(), 36u);
  for (std::size_t i = 0; i < 36; ++i) expect_near(edges[i], defaults[i], 1e-5f);
  for (int band = 0; band < 3; ++band)
    for (int j = 0; j < 6; ++j) {
      const ERSheet& sheet = c->sheets()[6 * band + j];
      const int edge = j % 2 == 0 ? 0 : sheet.columns;
      expect_near(edges[2 * (6 * band + j)], Canyon::_er_point(sheet, Vec2(edge, 21), 0), 1e-6f);
      expect_near(edges[2 * (6 * band + j) + 1], Canyon::_er_point(sheet, Vec2(edge, 47), 0), 1e-6f);
    }
  // No face triangle lies inside a window: its cells' corner pairs are never joined there.
  const ERSheet& s = c->sheets()[0];
  const SurfaceArrays& a = arrays_of(c->surfaces()[1]);
  const int inner_a = s.index(0, 37, 9), inner_b = s.index(0, 37, 10);
  for (std::size_t k = 0; k + 2 < a.indices.size(); k += 3) {
    const std::set<int> tri{static_cast<int>(a.indices[k]), static_cast<int>(a.indices[k + 1]),
                            static_cast<int>(a.indices[k + 2])};
    EXPECT_FALSE(tri.count(inner_a) && tri.count(inner_b));
  }
  // Mask 0 on the mouth and the contacts reaches the vertices too.
  ASSERT_EQ(a.custom[0].components, 4);
  EXPECT_EQ(a.custom[0].data[4 * s.index(0, 64, 3) + 3], 0.0f);
  EXPECT_EQ(a.custom[0].data[4 * s.index(1, s.contacts[4].y, s.contacts[4].x) + 3], 0.0f);
  EXPECT_GT(a.custom[0].data[4 * s.index(0, 30, 12) + 3], 0.5f);
  // A ribosome stands over each contact, its y axis along the sheet normal.
  const MultiMesh& ribosomes = batch_of(c->surfaces()[0]);
  const Transform3D r = ribosomes.instance_transform(24 * 7 + 3);
  const ERSheet& s7 = c->sheets()[7];
  const Vec3 contact = (Canyon::_er_point(s7, Vec2(s7.contacts[3]), 0) - Canyon::VAULT_CENTER) / Canyon::VAULT_UNIT;
  EXPECT_LT(glm::length(r.origin - contact), 0.2f);
  EXPECT_GT(glm::length(r.basis[1]), 0.0f);
}

TEST_F(CanyonNode, WithMouthRecordsAndASamplerTheSheetsFollowThem) {
  std::vector<MouthRecord> mouths(4);
  const Vec3 dir = glm::normalize(Vec3(0.5f, 0.1f, 0.86f));
  mouths[0].direction = dir;
  mouths[0].lip = Canyon::mouth_lip(dir);
  mouths[0].lip[3] += Vec3(0.0f, 0.0f, 0.001f);
  // A short lip is replaced by the mouth's own, never read past its end.
  mouths[1].direction = dir;
  mouths[1].lip.assign(5, Vec3(0.1f));
  Canyon* c = nullptr;
  const auto lines =
      cell_lines([&] { c = make(station_mounts(), mouths, [](const Vec3&, float) { return WallAnswer(2.0); }); });
  // Records 1 to 3 are empty and 4 to 17 missing: fallbacks, all still built.
  EXPECT_EQ(lines.size(), 17u);
  EXPECT_EQ(c->sheets().size(), 18u);
  expect_near(c->sheets()[0].direction, dir, 1e-6f);
  EXPECT_EQ(c->sheets()[0].lip, mouths[0].lip);
  EXPECT_EQ(c->sheets()[1].lip, Canyon::mouth_lip(dir));
  EXPECT_FLOAT_EQ(c->sheets()[0].walls[0][3], 2.0f);
}

TEST_F(CanyonNode, GolgiStackAndCarrierCycle) {
  Canyon* c = make();
  const SurfaceArrays& stack = arrays_of(c->surfaces()[4]);
  EXPECT_EQ(stack.vertex_count(), 40 * 125);
  EXPECT_EQ(stack.indices.size(), 40u * 216 * 3);
  const MultiMesh& carriers = batch_of(c->surfaces()[5]);
  EXPECT_EQ(carriers.mesh()->surface(0)->arrays.vertex_count(), 762);
  ASSERT_EQ(c->buds().size(), 10u);
  const Vec3 seat = c->buds()[0];
  const Vec3 outward = glm::normalize(Vec3(seat.x - Canyon::STACK_CENTER.x, 0, seat.z - Canyon::STACK_CENTER.z));
  expect_near(carriers.instance_transform(0).origin, seat - 0.06f * outward, 1e-5f);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(Canyon::carrier_pose(i, 11.0f).is_equal_approx(Canyon::carrier_pose(i, 0.0f), 2e-4f)) << i;
    EXPECT_FALSE(Canyon::carrier_pose(i, 5.0f).is_equal_approx(Canyon::carrier_pose(i, 0.0f), 1e-2f)) << i;
  }
  EXPECT_NEAR(Canyon::carrier_pose(3, 0).basis.get_scale_abs().x, 0.145f + 0.012f * 3, 1e-5f);
}

TEST_F(CanyonNode, RidgesMoundsAndMounts) {
  Canyon* c = make();
  const SurfaceArrays& ridges = arrays_of(c->surfaces()[15]);
  const SurfaceArrays& mounds = arrays_of(c->surfaces()[14]);
  EXPECT_EQ(ridges.vertex_count(), 3 * 3616);
  EXPECT_EQ(ridges.indices.size(), 3u * 3328 * 6);
  EXPECT_EQ(mounds.vertex_count(), 12 * 160);
  EXPECT_EQ(mounds.indices.size(), 12u * 128 * 6);
  // Each ridge's last row closes on one of the 36 edge points of the sheets.
  for (int band = 0; band < 3; ++band) {
    const Vec3 spine = ridges.positions[3616 * band + 32 * 112];  // column 0 sits on the spine
    float best = 1e9f;
    for (const Vec3& edge : c->er_sheet_edge_points())
      best = std::min(best, glm::length((edge - Canyon::VAULT_CENTER) / Canyon::VAULT_UNIT - spine));
    EXPECT_LT(best, 1e-4f) << band;
  }
  // Liquid mask 0 on the end rows and the dock rows, 0.72 well away.
  for (int row : {0, 112, 32, 48, 64, 80}) EXPECT_EQ(ridges.custom[0].data[4 * (32 * row + 5) + 3], 0.0f) << row;
  EXPECT_NEAR(ridges.custom[0].data[4 * (32 * 40 + 5) + 3], 0.72f, 1e-6f);
  // Each mound's foot ring is the aperture's border on the ridge.
  for (int m = 0; m < 12; ++m) {
    const int band = m / 4, row = 16 * (2 + m % 4);
    EXPECT_TRUE(is_equal_approx(mounds.positions[160 * m], ridges.positions[3616 * band + 32 * (row - 4) + 28], 1e-6f));
    EXPECT_TRUE(
        is_equal_approx(mounds.positions[160 * m + 8], ridges.positions[3616 * band + 32 * (row + 4) + 28], 1e-6f));
    EXPECT_TRUE(
        is_equal_approx(mounds.positions[160 * m + 16], ridges.positions[3616 * band + 32 * (row + 4) + 4], 1e-6f));
  }
  // Hero factories on the station mounts, lifted; without mounts on the ridge line.
  const float unit = Canyon::FACTORY_UNIT / Canyon::VAULT_UNIT;
  for (int i = 0; i < 2; ++i) {
    const Vec3 want =
        (station_mounts()[i].origin + Canyon::HERO_RIDGE_LIFT - Canyon::VAULT_CENTER) / Canyon::VAULT_UNIT;
    expect_near(c->mounts()[i].origin, want, 1e-5f);
    EXPECT_TRUE(c->mounts()[i].basis.is_equal_approx(Basis::from_scale(Vec3(unit)), 1e-6f));
    const Vec3 on_ridge = (Canyon::_ridge(0, Canyon::DOCKS[i]) - Canyon::VAULT_CENTER) / Canyon::VAULT_UNIT;
    EXPECT_GT(glm::length(c->mounts()[i].origin - on_ridge), 0.03f);
    expect_near(Canyon::mount_pose(0, i, {}).origin, on_ridge, 1e-5f);
  }
  // A station mount's basis is taken orthonormalised, its scale dropped.
  const Basis turned = Basis::from_axis_angle(glm::normalize(Vec3(1, 2, 3)), 0.7f);
  const Transform3D pose =
      Canyon::mount_pose(0, 1, {Transform3D(), Transform3D(turned.scaled_local(Vec3(3.0f)), Vec3(0.1f))});
  EXPECT_TRUE(pose.basis.is_equal_approx(turned.scaled_local(Vec3(unit)), 1e-5f));
  expect_near(pose.origin, (Vec3(0.1f) + Canyon::HERO_RIDGE_LIFT - Canyon::VAULT_CENTER) / Canyon::VAULT_UNIT, 1e-4f);
  // Dorsal mounts stay on their ridges whatever the station gives.
  expect_near(Canyon::mount_pose(2, 1, station_mounts()).origin,
              (Canyon::_ridge(2, Canyon::DOCKS[1]) - Canyon::VAULT_CENTER) / Canyon::VAULT_UNIT, 1e-5f);
}

TEST(CanyonFactory, OnlyTheTrnaLeavingSiteThreeHopsOutwardMidStep) {
  // Tick 0.75 is the step's middle (advance 0.5, a full hop): each tRNA is
  // halfway to the next site, lifted; the one leaving site 3 also jumps
  // out of the factory.
  const Canyon::Cycle c = Canyon::factory_cycle(Transform3D(), 0, 0.75f / 0.8f);
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    Vec3 expected = 0.5f * (Canyon::SITES[j] + Canyon::SITES[(j + 1) % 4]) + Vec3(0.0f, 0.08f, 0.075f);
    if (j == 3) expected += Vec3(0.44f, 0.29f, 0.18f);
    expect_near(c.anticodon[j].origin, expected, 1e-4f);
  }
  // At rest between steps no tRNA is lifted.
  const Canyon::Cycle rest = Canyon::factory_cycle(Transform3D(), 0, 0.2f / 0.8f);
  for (int j = 0; j < 4; ++j) expect_near(rest.anticodon[j].origin, Canyon::SITES[j], 1e-5f);
}

TEST_F(CanyonNode, TranslationCycle) {
  Canyon* c = make();
  const Transform3D& pose = c->mounts()[0];
  // t = 0: mount 0's crown unrotated at (0, 0.39, 0.34), tRNA j at site j.
  EXPECT_TRUE(c->crown_of(0).is_equal_approx(pose * Transform3D::from_origin(Vec3(0, 0.39f, 0.34f)), 1e-5f));
  for (int j = 0; j < 4; ++j) expect_near(c->elbows()->instance_transform(j).origin, pose * Canyon::SITES[j], 1e-5f);
  const auto poses_at = [&](float t) {
    c->animate(t);
    std::vector<Transform3D> crowns, codons, trnas;
    for (int i = 0; i < 12; ++i) crowns.push_back(c->crown_of(i));
    for (int i = 0; i < 288; ++i) codons.push_back(c->codons()->instance_transform(i));
    for (int i = 0; i < 48; ++i) trnas.push_back(c->elbows()->instance_transform(i));
    return std::make_tuple(crowns, codons, trnas);
  };
  const float t = 0.37f;
  const auto [crowns_a, codons_a, trnas_a] = poses_at(t);
  const auto [crowns_b, codons_b, trnas_b] = poses_at(t + 1.25f);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(crowns_a[i].is_equal_approx(crowns_b[i], 1e-4f)) << i;
  for (int i = 0; i < 288; ++i) EXPECT_TRUE(codons_a[i].is_equal_approx(codons_b[i], 1e-4f)) << i;
  // Each factory's tRNAs swap sites but the set of poses is the same.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 4; ++j) {
      bool found = false;
      for (int k = 0; k < 4; ++k) found = found || trnas_a[4 * i + j].is_equal_approx(trnas_b[4 * i + k], 1e-4f);
      EXPECT_TRUE(found) << i << " " << j;
    }
  EXPECT_FALSE(trnas_a[0].is_equal_approx(trnas_b[0], 1e-3f));
  // Before f = 0.58 the crowns stand still; after it they ratchet.
  const auto crown_at = [&](float f) {
    c->animate(f / 0.8f);
    return c->crown_of(0);
  };
  EXPECT_TRUE(crown_at(0.1f).is_equal_approx(crown_at(0.57f), 1e-6f));
  EXPECT_FALSE(crown_at(0.1f).is_equal_approx(crown_at(0.75f), 1e-3f));
  // The tape's codons creep before the step: codon j moves less than a spacing.
  c->animate(0.0f);
  const float spacing = c->tapes()[0].length() / 96.0f;
  const Vec3 start = c->codons()->instance_transform(10).origin;
  c->animate(0.5f / 0.8f);
  EXPECT_NEAR(glm::length(c->codons()->instance_transform(10).origin - start), 0.16f * 0.5f * spacing, 0.2f * spacing);
  c->animate(0.999f / 0.8f);
  expect_near(c->codons()->instance_transform(10).origin, c->tapes()[0].point(11 * spacing), 2e-3f);
  EXPECT_EQ(c->chain_material()->get_parameter("clock_phase"), ShaderValue(std::fmod(0.999f, 1.0f)));
}

TEST_F(CanyonNode, EachSheetIsClosedButForItsMouthAndItsFoot) {
  Canyon* c = make();
  for (int band = 0; band < 3; ++band) {
    SCOPED_TRACE(band);
    const SurfaceArrays& a = arrays_of(c->surfaces()[1 + band]);
    std::map<std::pair<int, int>, int> uses;
    for (std::size_t k = 0; k < a.indices.size(); k += 3)
      for (int e = 0; e < 3; ++e) {
        const int p = static_cast<int>(a.indices[k + e]), q = static_cast<int>(a.indices[k + (e + 1) % 3]);
        ++uses[{std::min(p, q), std::max(p, q)}];
      }
    int open = 0, crowded = 0;
    for (const auto& [edge, n] : uses) {
      if (n == 1) ++open;
      if (n > 2) ++crowded;
    }
    // Per sheet: the lip's eight upper and eight lower spans, the two mouth
    // corners between the faces, and both ends of the eight-sided foot.
    EXPECT_EQ(open, 6 * (8 + 8 + 2 + 16));
    EXPECT_EQ(crowded, 0);
  }
}

}  // namespace
}  // namespace orv::shell
