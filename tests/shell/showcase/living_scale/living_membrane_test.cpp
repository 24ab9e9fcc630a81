// The membrane's molecules: the receptor banks' angles, heads on the
// barrel, seats on the collar and the film, and the batches the channel and
// cell steps leave standing with the gel welded under them.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::LivingWorldScene;
using World = LivingScaleWorld;
// Kept in double so that an angle such as kTau * i / 96 is rounded once, at the cast to float. The
// head replay further down casts kTau first and works in float from there.
constexpr double kTau = 2.0 * M_PI;

TEST(MembraneDressing, BankAnglesRepeatEveryFortySlots) {
  // Slot 0 has no wobble, since sin(0) is 0, and is the first of nine in its bank: 0.3 * (2 * 0.5
  // / 9 - 1) = -0.266667. The expected 0.073333 therefore puts BANKS[0] at 0.34.
  EXPECT_NEAR(World::_bank_angle(0, 0.3f), 0.073333f, 1e-6f);
  // Which bank each slot falls in, from the bank weights 9, 5, 6, 8, 5, 7.
  const int first_of_bank[] = {0, 9, 14, 20, 28, 33, 40};
  for (int bank = 0; bank < 6; ++bank)
    for (int slot = first_of_bank[bank]; slot < first_of_bank[bank + 1]; ++slot) {
      const float wobble = 0.065f * std::sin(2.7f * slot);
      const float offset = World::_bank_angle(slot, 0.3f) - wobble - World::BANKS[bank];
      const int weight = World::BANK_WEIGHTS[bank];
      // Slots stand at the midpoints of equal parts of the span from -0.3 to 0.3 about their
      // bank's angle, so none lands on the span's edge. In the bank of five, slots 9 to 13 stand
      // at -0.24, -0.12, 0, 0.12 and 0.24.
      EXPECT_NEAR(offset, 0.3f * (2.0f * (slot - first_of_bank[bank] + 0.5f) / weight - 1.0f), 1e-5f) << slot;
      // The wobble runs on the raw slot number and does not come round after forty slots, so each
      // side sheds its own wobble before the two are compared.
      const float later = World::_bank_angle(slot + 40, 0.3f) - 0.065f * std::sin(2.7f * (slot + 40));
      EXPECT_NEAR(later, World::_bank_angle(slot, 0.3f) - wobble, 1e-5f) << slot;
    }
}

TEST(MembraneDressing, HeadsAreDomesOfTwoSizes) {
  Scene s;
  World& w = *s.world;
  struct Case {
    float r;
    int vertices, triangles;
  };
  // The finer dome starts strictly above 0.00095: a radius of exactly that still gets 28 vertices.
  // The barrel test's replay relies on the same limit to predict its vertex count.
  for (const Case& c : {Case{0.0005f, 28, 40}, Case{0.00095f, 28, 40}, Case{0.0012f, 66, 108}}) {
    // _head appends to _barrel, so the geometry is emptied for each radius. Otherwise the counts
    // would add up from case to case, and the earlier domes would fail the radius check.
    w._barrel = World::Geometry();
    w._head(Vec3(0.1f, 0.2f, 0.3f), Basis(), c.r, Color(0.2f, 0.4f, 0.6f, 1.0f), 0.5f);
    EXPECT_EQ(w._barrel.size(), c.vertices) << c.r;
    EXPECT_EQ(static_cast<int>(w._barrel.indices.size()), 3 * c.triangles) << c.r;
    ASSERT_EQ(w._barrel.uv.size(), w._barrel.points.size());
    for (std::size_t v = 0; v < w._barrel.points.size(); ++v) {
      EXPECT_NEAR(glm::length(w._barrel.points[v] - Vec3(0.1f, 0.2f, 0.3f)), c.r, 1e-6f);
      // A u of -1 tags the vertex as part of a head, which is how the barrel test tells heads from
      // the rest of the mesh; v carries the last argument of _head.
      EXPECT_EQ(w._barrel.uv[v], Vec2(-1.0f, 0.5f));
    }
    // The tip stands on the frame's y axis, fully opaque.
    EXPECT_NEAR(w._barrel.points.back().y, 0.2f + c.r, 1e-6f);
    EXPECT_EQ(w._barrel.colors.back().a, 1.0f);
  }
}

// A world built with the fixture kit. The scene has to be declared before w, because members are
// initialised in that order and w is bound to the world the scene holds.
struct Dressed {
  Scene s;
  World& w = *s.world;
  // The kit is written to disk, loaded, and only then are the steps run, since they build their
  // geometry from it: the barrel test counts the kit's 56 points per receptor. Tests that read
  // just the collar or barrel stop at step 2; the batches need the default 9.
  explicit Dressed(int end = 9) {
    const std::string dir = s.t.user_dir() + "/flight_kit";
    test::write_living_kit(dir);
    w.kit = Kit(dir, s.t.tree().paths());
    s.run_steps(0, end);
  }
  // The cast gives null for a child of another type as well as for a null child, so the result has
  // to be checked before use.
  MultiMeshInstance* batch(Node* parent, const std::string& name) {
    return dynamic_cast<MultiMeshInstance*>(parent->find_child(name));
  }
};

// The collar is stored as columns of 8 profile points, 96 columns to the turn, so column 17, row 2
// is point 138. A seat at a column's own angle with nothing across must give back that stored
// point.
TEST(MembraneDressing, CollarSeatsLieOnTheCollarsTriangles) {
  Dressed d(2);
  World& w = d.w;
  const auto& c = w._collar.points;
  for (int i : {0, 17, 95})
    for (int row : {1, 2, 5}) {
      const float a = static_cast<float>(kTau * i / 96);
      EXPECT_LT(glm::length(w._collar_seat(a, row, 0.0f) - c[8 * i + row]), 1e-6f) << i << " " << row;
      // A whole turn more lands on the same point.
      EXPECT_LT(glm::length(w._collar_seat(a + static_cast<float>(kTau), row, 0.0f) - c[8 * i + row]), 1e-5f);
      // Across 1 reaches the next profile row; the far triangle's corner E.
      EXPECT_LT(glm::length(w._collar_seat(a, row, 1.0f) - c[8 * i + row + 1]), 1e-6f);
    }
  // Three quarters of the way from column 3 to column 4 and three quarters from row 2 to row 3
  // lies past the cell's diagonal, so the far triangle decides the seat. Its corners weigh 0.5 for
  // (4,3), 0.25 for (3,3) and 0.25 for (4,2). A bilinear blend would also give (3,2) a weight of
  // 0.0625 and miss the point wherever the cell is not flat.
  const Vec3 e = w._collar_seat(static_cast<float>(kTau * 3.75 / 96), 2, 0.75f);
  const Vec3 expected = c[8 * 4 + 3] + 0.25f * (c[8 * 3 + 3] - c[8 * 4 + 3]) + 0.25f * (c[8 * 4 + 2] - c[8 * 4 + 3]);
  EXPECT_LT(glm::length(e - expected), 1e-5f);
}

TEST(MembraneDressing, GelSeatsOnTheFilm) {
  Dressed d;
  World& w = d.w;
  // Through the open mouth the ray crosses no film triangle of its column.
  const Vec3 axis = w._pole[2] * 0.5f;
  // With no triangle hit, the seat falls back to the point it was given. The weld still holds two
  // entries, both zero, so code that indexes the pair works here too.
  const World::GelSeat open = w._gel_seat(axis);
  EXPECT_EQ(open.point, axis);
  ASSERT_EQ(open.weld.size(), 2u);
  EXPECT_EQ(open.weld[0], Vec3(0.0f));
  EXPECT_EQ(open.weld[1], Vec3(0.0f));
  // At a film vertex the seat is that vertex with its own coefficients.
  for (int i : {20 * 97 + 10, 40 * 97 + 50, 2 * 97 + 30, 1 * 97 + 70}) {
    // Film vertices are indexed as row * 97 + column, so 20 * 97 + 10 is row 20, column 10.
    const Vec3 p = w._glass.points[i];
    // Scaling by 1.3 keeps the point on the same ray from the origin. The seat must depend on the
    // direction alone and come back to the film.
    const World::GelSeat seat = w._gel_seat(p * 1.3f);
    EXPECT_LT(glm::length(seat.point - p), 2e-5f) << i;
    const auto own = w._gel_coefficients(i);
    EXPECT_LT(glm::length(seat.weld[0] - own[0]), 1e-5f) << i;
    EXPECT_LT(glm::length(seat.weld[1] - own[1]), 1e-5f) << i;
    // Rows 0 to 2 lie below index 291. The two samples taken there, 224 and 167, must have no
    // first coefficient, so whatever is seated on them gets none either.
    if (i < 3 * 97) {
      EXPECT_EQ(own[0], Vec3(0.0f)) << i;
    }
  }
  // Between vertices the weld mixes the corners' coefficients.
  const Vec3 mid = 0.5f * (w._glass.points[30 * 97 + 40] + w._glass.points[31 * 97 + 41]);
  // The midpoint joins opposite corners of one grid cell. It need not lie on the film if the cell
  // is split along its other diagonal, so the seat is held only to within 0.01 of it.
  const World::GelSeat between = w._gel_seat(mid);
  EXPECT_GT(glm::length(between.weld[0]), 0.0f);
  EXPECT_LT(glm::length(between.point - mid), 0.01f);
}

TEST(MembraneDressing, ChannelAndCellStepsLeaveTheirBatches) {
  Dressed d;
  World& w = d.w;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    auto* towers = d.batch(w.macro_root, "VestibuleReceptorTowers" + std::to_string(k));
    auto* forest = d.batch(w._cortical_detail, "ReceptorForest" + std::to_string(k));
    auto* throat = d.batch(w._cortical_detail, "ThroatReceptor" + std::to_string(k));
    ASSERT_TRUE(towers && forest && throat);
    EXPECT_EQ(towers->multimesh()->instance_count(), 2);
    EXPECT_EQ(forest->multimesh()->instance_count(), 32);
    EXPECT_EQ(throat->multimesh()->instance_count(), 10);
    EXPECT_EQ(w._throat_frames[k].size(), 10u);
    // The same mesh object, not an equal copy: the world's own handle and the batch have to share
    // it.
    EXPECT_EQ(w._throat_meshes[k], throat->multimesh()->mesh());
    for (int gate = 0; gate < 2; ++gate) {
      // A freshly built tower stands in its rest frame, so the batch, the rest and the current
      // frame must all agree exactly at this point.
      EXPECT_EQ(towers->multimesh()->instance_transform(gate), w._tower_rests[k][gate]);
      EXPECT_EQ(w._tower_frames[k][gate], w._tower_rests[k][gate]);
    }
    // Throat slot j of kind k stands at bank angle 4j + k about the channel.
    for (int j = 0; j < 10; ++j) {
      EXPECT_EQ(throat->multimesh()->instance_transform(j), w._throat_frames[k][j]);
      // The four kinds are dealt out in turn, so together they fill slots 0 to 39 once each: kind
      // 0 takes 0, 4, 8 and so on, and kind 3 ends at 4 * 9 + 3 = 39.
      const int slot = 4 * j + k;
      const float a = World::_bank_angle(slot, 0.3f);
      const float m = w._meridian(w._throat_frames[k][j].origin);
      // The remainder folds the difference into half a turn either way. Without it, a meridian of
      // 6.27 against a slot angle of -0.01 would read as 6.28 apart instead of about 0.003.
      EXPECT_LT(std::abs(std::remainder(m - a, static_cast<float>(kTau))), 0.07f) << j;
    }
    for (auto* b : {towers, forest, throat}) EXPECT_EQ(b->cast_shadow(), ShadowCasting::Off);
  }
  auto* shell = d.batch(w._cortical_detail, "MembraneLipidClusters");
  auto* collar = d.batch(w._cortical_detail, "CollarLipidClusters");
  ASSERT_TRUE(shell && collar);
  EXPECT_EQ(shell->multimesh()->instance_count(), 768);
  EXPECT_EQ(collar->multimesh()->instance_count(), 96 + 64);
  const Vec3 pore = w._pole[2];
  for (int i = 0; i < 768; ++i) {
    // Dividing by AXES turns the ellipsoid into a unit sphere before the angle to the pore is
    // taken. A dot product below cos(11.2 degrees) means the lipid stands farther than 11.2
    // degrees from the pore's axis.
    const Vec3 o = shell->multimesh()->instance_transform(i).origin;
    // Moved seeds stand at 11.54 degrees; the lift off the film shifts that a little.
    EXPECT_LT(glm::dot(glm::normalize(o / World::AXES), pore), std::cos(11.2f * static_cast<float>(M_PI) / 180.0f))
        << i;
    const float colony = shell->multimesh()->instance_custom_data(i).z;
    EXPECT_GE(colony, 0.0f);
    EXPECT_LE(colony, 1.0f);
  }
  auto* cilia = dynamic_cast<MeshInstance*>(w.macro_root->find_child("RimCilia"));
  ASSERT_TRUE(cilia);
  EXPECT_EQ(cilia->mesh()->vertex_count(), 72 * 8 * 6);
}

TEST(MembraneDressing, WeldedBatchesCarryTheirGelAndRideTheFilm) {
  Dressed d;
  World& w = d.w;
  // An ASSERT inside this lambda returns from the lambda alone, so one bad batch does not keep the
  // following ones from being checked.
  auto check = [&](MultiMeshInstance* batch, float gap) {
    ASSERT_TRUE(batch);
    auto* material = dynamic_cast<ShaderMaterial*>(batch->material_override().get());
    ASSERT_TRUE(material);
    EXPECT_EQ(std::get<bool>(material->get_parameter("gel_attached")), true);
    const auto texture =
        std::dynamic_pointer_cast<Texture2D>(std::get<std::shared_ptr<Texture>>(material->get_parameter("welded_gel")));
    ASSERT_TRUE(texture);
    const Image& image = texture->image();
    const int count = batch->multimesh()->instance_count();
    // The weld texture has one row per instance and two texels per row: column 0 holds weld[0] and
    // column 1 weld[1], with xyz in rgb and 1 in alpha. A height other than the instance count
    // would leave instances without a row or rows without an instance.
    ASSERT_EQ(image.width(), 2);
    ASSERT_EQ(image.height(), count);
    EXPECT_EQ(image.format(), ImageFormat::RGBA32F);
    EXPECT_FLOAT_EQ(batch->extra_cull_margin(), 0.04f);
    for (int i = 0; i < count; i += 7) {
      const Vec3 o = batch->multimesh()->instance_transform(i).origin;
      // The seat is found again from the instance's final origin, so this ties together three
      // things built earlier: the transform, its lift off the film, and the coefficients stored in
      // the texture.
      const World::GelSeat seat = w._gel_seat(o);
      EXPECT_NEAR(glm::length(o - seat.point), gap, 2e-4f) << i;
      const Color c = image.get_pixel(0, i), s = image.get_pixel(1, i);
      EXPECT_EQ(c.a, 1.0f);
      EXPECT_EQ(s.a, 1.0f);
      EXPECT_NEAR(c.r, seat.weld[0].x, 1e-4f) << i;
      EXPECT_NEAR(s.b, seat.weld[1].z, 1e-4f) << i;
    }
  };
  // Lipids are lifted 0.007 off the film, while the forest's receptors stand right on it.
  check(d.batch(w._cortical_detail, "MembraneLipidClusters"), 0.007f);
  for (int k = 0; k < 4; ++k) check(d.batch(w._cortical_detail, "ReceptorForest" + std::to_string(k)), 0.0f);
  auto* collar = d.batch(w._cortical_detail, "CollarLipidClusters");
  auto* material = dynamic_cast<ShaderMaterial*>(collar->material_override().get());
  ASSERT_TRUE(material);
  // These lipids sit on the collar rather than the film, so their material must not even have the
  // flag set.
  EXPECT_FALSE(material->has_parameter_value("gel_attached"));
}

TEST(MembraneDressing, TheBarrelCarriesHeadsReceptorsAndTendrilsAfterItsBareCopy) {
  Dressed d(2);
  World& w = d.w;
  const int grid = 65 * 97;
  // _fold_skin holds the 65 * 97 = 6305 grid points and nothing else, so it has to be taken before
  // heads, receptors and tendrils are appended to _barrel. The mesh on _fold has them all.
  EXPECT_EQ(w._fold_skin->vertex_count(), grid);
  EXPECT_EQ(w._fold->mesh()->vertex_count(), w._barrel.size());
  ASSERT_EQ(w._barrel.uv.size(), w._barrel.points.size());
  int heads = 0, embedded = 0;
  for (int v = grid; v < w._barrel.size(); ++v) {
    // The tags are whole numbers that a float holds exactly, so they can be compared with ==.
    // Counting starts past the grid, whose uv are ordinary coordinates.
    if (w._barrel.uv[v].x == -1.0f) ++heads;
    if (w._barrel.uv[v].x == -2.0f) ++embedded;
  }
  // 28 receptors of the kit's 56-point stand-in, and 32 tendrils of 19 rings of 8.
  EXPECT_EQ(embedded, 28 * 56 + 32 * 19 * 8);
  // The heads' own generator, replayed: which cells keep a head and how
  // large each is.
  Rng local(64870);
  int expected = 0;
  for (int row = 2; row <= 62; ++row)
    for (int j = 0; j < 96; ++j) {
      const float a = static_cast<float>(kTau) * j / 96, s = row / 64.0f;
      const float patch = std::sin(7 * a + 6 * s) + 0.56f * std::cos(15 * a - 11 * s);
      const float belt = std::cos(8 * static_cast<float>(M_PI) * s + 1.35f * std::sin(3 * a + 4 * s));
      // The threshold is 0.15 where both waves are zero, so about 15 cells in 100 keep a head
      // there. It rises to at most about 0.65 and can fall below zero, where no draw passes. A
      // skipped cell uses up one draw and a kept one five, so a single draw too many or too few
      // would shift all later cells.
      if (static_cast<float>(local.randf_range(0, 1)) > 0.15f + 0.18f * patch + 0.22f * belt) {
        continue;
      }
      (void)local.randf_range(0, 1);
      (void)local.randf_range(0, 1);
      const float x = static_cast<float>(local.randf_range(0, 1));
      (void)local.randf_range(0, 1);
      // The radius is 0.00039 + 0.00116 * x * x, which passes 0.00095 at x of about 0.695. A draw
      // of 0.5 gives 0.00068 and 28 vertices; 0.8 gives about 0.00113 and 66.
      expected += 0.00039f + 0.00116f * x * x > 0.00095f ? 66 : 28;
    }
  // Keeps the comparison below from passing with no heads on either side.
  EXPECT_GT(expected, 0);
  EXPECT_EQ(heads, expected);
}

TEST(MembraneDressing, TheBatchNodesAsBuilt) {
  Dressed d;
  World& w = d.w;
  // One expected batch per row. A surface_shader of true means the world's shared surface shader,
  // and false the kit's protein shader; the loop checks both directions.
  struct Row {
    std::string name;
    Node* parent;
    bool surface_shader;
    std::vector<const char*> flags;  // booleans set true
    float local_emission;            // 0: not set
    float margin;
  };
  std::vector<Row> rows{
      {"MembraneLipidClusters", w._cortical_detail, false, {"lipid", "gel_attached"}, 0.18f, 0.04f},
      {"CollarLipidClusters", w._cortical_detail, true, {"lipid", "velvet_receptor"}, 0.17f, 0.0f},
  };
  for (int k = 0; k < 4; ++k) {
    rows.push_back({"VestibuleReceptorTowers" + std::to_string(k), w.macro_root, true,
                    {"portal_pillar", "velvet_receptor"}, 0.0f, 0.04f});
    rows.push_back({"ReceptorForest" + std::to_string(k), w._cortical_detail, true,
                    {"velvet_receptor", "gel_attached", "receptor"}, 0.0f, 0.04f});
    rows.push_back({"ThroatReceptor" + std::to_string(k), w._cortical_detail, true,
                    {"ocean", "velvet_receptor", "receptor"}, 0.0f, 0.0f});
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto* b = dynamic_cast<MultiMeshInstance*>(r.parent->find_child(r.name));
    ASSERT_TRUE(b);
    EXPECT_FLOAT_EQ(b->extra_cull_margin(), r.margin);
    auto* m = dynamic_cast<ShaderMaterial*>(b->material_override().get());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->shader() == w._surface_shader, r.surface_shader);
    if (!r.surface_shader) {
      EXPECT_EQ(m->shader(), w.kit.protein());
    }
    for (const char* flag : r.flags) {
      // std::get throws when the parameter holds another type, so a flag that was never set to a
      // bool fails the test instead of reading as false.
      EXPECT_EQ(std::get<bool>(m->get_parameter(flag)), true) << flag;
    }
    // A row with 0 skips the check; it does not prove that the parameter is unset.
    if (r.local_emission > 0.0f) {
      EXPECT_FLOAT_EQ(std::get<float>(m->get_parameter("local_emission")), r.local_emission);
    }
  }
  // Lipids carry their colony in blue; forest and throat a draw in red and 1 in alpha.
  auto* collar = dynamic_cast<MultiMeshInstance*>(w._cortical_detail->find_child("CollarLipidClusters"));
  const Vec4 lipid = collar->multimesh()->instance_custom_data(5);
  EXPECT_EQ(lipid.x, 0.0f);
  EXPECT_EQ(lipid.w, 0.0f);
  auto* throat = dynamic_cast<MultiMeshInstance*>(w._cortical_detail->find_child("ThroatReceptor2"));
  EXPECT_EQ(throat->multimesh()->instance_custom_data(3).w, 1.0f);
  EXPECT_LE(Kit::triangles(*collar->multimesh()->mesh()), 540);
}

}  // namespace
}  // namespace orv::shell
