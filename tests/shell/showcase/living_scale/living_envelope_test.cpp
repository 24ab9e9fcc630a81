// The cell's envelope: the lip outline and relief, the film's grid and its
// gathered lip with pins and seam twins, the gel mobility, the two-sided
// membrane and the scatter blob with their materials, and the small shape
// builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::LivingWorldScene;
using World = LivingScaleWorld;
constexpr int kColumns = 97;
constexpr double kTau = 2.0 * M_PI;

// The angle between two azimuths, whichever way round.
double angle_apart(double a, double b) {
  const double d = std::fmod(std::abs(a - b), kTau);
  return std::min(d, kTau - d);
}

std::shared_ptr<ShaderMaterial> surface_material(const MeshInstance& node, int surface) {
  return std::dynamic_pointer_cast<ShaderMaterial>(node.mesh()->surface_material(surface));
}

TEST(CellEnvelope, LipOutlineAndRelief) {
  EXPECT_NEAR(glm::length(World::_boundary(0.0f)), 0.106509f, 1e-6f);
  float least = 1.0f, most = 0.0f;
  for (int k = 0; k < 7200; ++k) {
    const float r = glm::length(World::_boundary(static_cast<float>(kTau * k / 7200)));
    least = std::min(least, r);
    most = std::max(most, r);
  }
  EXPECT_NEAR(least, 0.0647f, 1e-4f);
  EXPECT_NEAR(most, 0.1196f, 1e-4f);

  Scene s;
  s.run_steps(0, 1);
  const World& w = *s.world;
  // No relief at the mouth's pole cap, full relief away from it.
  for (const Vec3& u : {Vec3(0, 0, 1), glm::normalize(Vec3(0.05f, 0.0f, 1.0f)), glm::normalize(Vec3(0.0f, -0.077f, 1.0f)),
                        glm::normalize(Vec3(0.03f, 0.06f, 1.0f))}) {
    ASSERT_GE(u.z, 0.997f);
    EXPECT_EQ(w._height(u), 0.0f) << u.x << " " << u.y;
  }
  float relief = 0.0f;
  for (int k = 0; k < 200; ++k) {
    const Vec3 u = World::_fibonacci(k, 200);
    if (u.z > 0.9f) continue;
    relief = std::max(relief, std::abs(w._height(u)));
    // The surface point is the scaled ellipsoid point, its normal outward
    // and square to the surface.
    const Vec3 p = w._surface(u, 1.0f);
    EXPECT_NEAR(glm::length(p / World::AXES), 1.0f + w._height(u), 1e-5f);
    const Vec3 n = w._normal(u, 1.0f);
    EXPECT_GT(glm::dot(n, p), 0.0f);
    const Basis f = Journey::oriented_y(u, Vec3(0, 1, 0));
    const Vec3 along = w._surface(glm::normalize(u + 1e-3f * f[0]), 1.0f) -
                       w._surface(glm::normalize(u - 1e-3f * f[0]), 1.0f);
    EXPECT_LT(std::abs(glm::dot(n, glm::normalize(along))), 0.02f);
  }
  EXPECT_GT(relief, 0.03f);
  EXPECT_LT(relief, 0.17f);
}

TEST(CellEnvelope, TheReliefRampsOutSmoothlyBetweenNinetyAndNinetyNinePointSevenHundredths) {
  Scene s;
  s.run_steps(0, 1);
  const World& w = *s.world;
  // The largest relief on a ring of directions at height z.
  const auto ring = [&](float z) {
    float most = 0.0f;
    const float r = std::sqrt(1.0f - z * z);
    for (int k = 0; k < 720; ++k) {
      const float a = static_cast<float>(kTau * k / 720);
      most = std::max(most, std::abs(w._height(Vec3(r * std::cos(a), r * std::sin(a), z))));
    }
    return most;
  };
  const auto ramp = [](float z) {
    const float t = std::clamp((z - 0.9f) / 0.097f, 0.0f, 1.0f);
    return 1.0f - t * t * (3.0f - 2.0f * t);
  };
  // The octaves' amplitudes sum to 0.168: no ring rises above that share
  // of the ramp. Unramped, the rings here peak between 0.04 and 0.08, so
  // each ring's peak over its share stays in that band: a ramp that started
  // or ended elsewhere, or ran straight, leaves it.
  EXPECT_GT(ring(0.899f), 0.03f);
  for (const float z : {0.905f, 0.92f, 0.9485f, 0.97f, 0.99f, 0.996f}) {
    SCOPED_TRACE(z);
    const float most = ring(z);
    EXPECT_LE(most, 0.168f * ramp(z) + 1e-6f);
    EXPECT_GT(most / ramp(z), 0.03f);
    EXPECT_LT(most / ramp(z), 0.1f);
  }
}

TEST(CellEnvelope, FibonacciCurveAndTaper) {
  for (const int count : {1, 7, 64}) {
    EXPECT_FLOAT_EQ(World::_fibonacci(0, count).y, 1.0f - 1.0f / count);
    for (int i = 0; i + 1 < count; ++i) {
      const Vec3 a = World::_fibonacci(i, count), b = World::_fibonacci(i + 1, count);
      EXPECT_NEAR(glm::length(a), 1.0f, 1e-6f);
      const double turn = std::atan2(b.z, b.x) - std::atan2(a.z, a.x);
      EXPECT_NEAR(angle_apart(turn, 2.399963229728653), 0.0, 1e-4);
    }
  }
  const auto curve = World::_curve(Vec3(0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0), 4);
  ASSERT_EQ(curve.size(), 5u);
  EXPECT_EQ(curve.front(), Vec3(0));
  EXPECT_EQ(curve.back(), Vec3(0, 1, 0));
  EXPECT_NEAR(curve[2].x, 0.75f, 1e-6f);
  EXPECT_NEAR(curve[2].y, 0.5f, 1e-6f);
  EXPECT_EQ(World::_taper(3, 0.2f, 0.1f), (std::vector<float>{0.2f, 0.15f, 0.1f}));
  const Transform3D put = World::_put(Vec3(1, 2, 3), Basis::from_axis_angle(Vec3(0, 0, 1), 0.5f), 2.0f);
  EXPECT_EQ(put.origin, Vec3(1, 2, 3));
  EXPECT_NEAR(glm::length(put.basis[1]), 2.0f, 1e-6f);
}

TEST(CellEnvelope, TheFilmGridBeforeGathering) {
  Scene s;
  s.run_steps(0, 1);
  const World& w = *s.world;
  const auto& g = w._glass;
  ASSERT_EQ(g.size(), 6111);
  ASSERT_EQ(g.indices.size(), static_cast<std::size_t>(6 * 62 * 96));
  // Quad (r, c) at 6 (96 r + c): (a, a + 1, b) and (a + 1, b + 1, b).
  for (const auto& [r, c] : {std::pair{0, 0}, std::pair{17, 95}, std::pair{61, 40}}) {
    const std::uint32_t a = r * kColumns + c, b = a + kColumns;
    const std::size_t at = 6 * (r * 96 + c);
    EXPECT_EQ(std::vector<std::uint32_t>(g.indices.begin() + at, g.indices.begin() + at + 6),
              (std::vector<std::uint32_t>{a, a + 1, b, a + 1, b + 1, b}));
  }
  for (int row = 0; row < 62; ++row)
    for (int j = 0; j < kColumns; ++j) {
      const int i = row * kColumns + j;
      ASSERT_NEAR(angle_apart(w._meridian(g.points[i]), kTau * j / 96), 0.0, 2e-5) << row << " " << j;
      EXPECT_EQ(g.colors[i], Color(1, 1, 1, 1));
    }
  // Row 0 is the lip: its points lie on the outline in the pore frame.
  for (int j = 0; j < 96; j += 7) {
    const Vec3 q = World::AXES * w._pole.xform_inv(g.points[j] / World::AXES);
    const Vec2 e = World::_boundary(static_cast<float>(kTau * j / 96));
    EXPECT_NEAR(q.x / q.z, e.x, 2e-3f);
    EXPECT_NEAR(q.y / q.z, e.y, 2e-3f);
  }
  // Row 62 is the far pole, opposite the mouth.
  const Vec3 far = w._pole * Vec3(0, 0, -1);
  for (int j = 0; j < kColumns; j += 8)
    EXPECT_GT(glm::dot(glm::normalize(g.points[62 * kColumns + j] / World::AXES), far), 0.99999f) << j;
}

struct Gathered {
  Scene s;
  World& w = *s.world;
  std::vector<Vec3> ungathered, before;
  static constexpr int kPinned = 5 * kColumns;          // row 5, column 0
  static constexpr int kTwin = 5 * kColumns + 96;       // its seam twin
  static constexpr int kAlone = 7 * kColumns + 40;      // row 7, column 40
  static constexpr int kFree = 7 * kColumns + 41;
  Gathered() {
    s.run_steps(0, 1);
    ungathered = w._glass.points;
    s.run_steps(1, 8);  // up to the film's own step
    w._cortical_pins.insert({kPinned, kAlone});
    before = w._glass.points;
    s.run_steps(8, 9);
  }
};

TEST(CellEnvelope, GatheringLiftsTheLipAndKeepsPinsSeamsAndMeridians) {
  Gathered f;
  const auto& g = f.w._glass;
  EXPECT_EQ(g.points[Gathered::kPinned], f.before[Gathered::kPinned]);
  EXPECT_EQ(g.points[Gathered::kTwin], f.before[Gathered::kTwin]);
  EXPECT_EQ(g.points[Gathered::kAlone], f.before[Gathered::kAlone]);
  EXPECT_TRUE(f.w._cortical_pins.contains(Gathered::kTwin));
  EXPECT_NE(g.points[Gathered::kFree], f.before[Gathered::kFree]);
  // Rows 11 on stay where the grid put them.
  for (int i = 11 * kColumns; i < g.size(); i += 13) EXPECT_EQ(g.points[i], f.before[i]);
  const Vec3 axis = glm::normalize(f.w._lip_point(Vec3(0, 0, 1)));
  float low = 1.0f, high = 0.0f;
  for (int row = 0; row < 62; ++row)
    for (int j = 0; j < kColumns; ++j) {
      const int i = row * kColumns + j;
      // Lifting moves along the channel axis only: the meridian holds.
      ASSERT_NEAR(angle_apart(f.w._meridian(g.points[i]), kTau * j / 96), 0.0, 2e-5) << row << " " << j;
      const Vec3 moved = g.points[i] - f.before[i];
      EXPECT_LT(glm::length(moved - axis * glm::dot(moved, axis)), 1e-6f);
      if (row == 0) {
        const float rise = glm::length(g.points[i] - f.ungathered[i]);
        low = std::min(low, rise);
        high = std::max(high, rise);
      }
    }
  // Row 0 was lifted by the channel step: about 0.0256 plus a pleat of 0.007.
  EXPECT_GT(low, 0.0256f - 0.0071f);
  EXPECT_LT(high, 0.0256f + 0.0071f);
  EXPECT_GT(high - low, 0.005f);
  // Seam twins of rows 0 to 9 end with the very same normal.
  for (int row = 0; row < 10; ++row)
    EXPECT_EQ(g.normals[row * kColumns], g.normals[row * kColumns + 96]) << row;
  // Colours: the lip's raw terms on rows 0 to 10, white beyond.
  for (int j = 0; j < kColumns; ++j) {
    EXPECT_NEAR(g.colors[j].r, 0.0f, 1e-6f);
    EXPECT_NEAR(g.colors[j].b, 1.0f, 1e-6f);
    EXPECT_EQ(g.colors[j].a, 1.0f);
    EXPECT_EQ(g.colors[11 * kColumns + j], Color(1, 1, 1, 1));
  }
  EXPECT_GT(g.colors[10 * kColumns + 3].r, 0.0f);
}

TEST(CellEnvelope, GelMobilityFollowsTheDistanceFromTheLip) {
  Gathered f;
  const auto& g = f.w._glass;
  ASSERT_EQ(g.uv.size(), static_cast<std::size_t>(g.size()));
  for (int i = 0; i < 291; ++i) EXPECT_EQ(g.uv[i].x, 0.0f);
  EXPECT_EQ(f.w._gel_mobility(Gathered::kAlone), 0.0f);
  EXPECT_EQ(f.w._gel_mobility(Gathered::kPinned), 0.0f);
  EXPECT_GT(f.w._gel_mobility(Gathered::kFree), 0.0f);
  for (int j = 3; j < 96; j += 11) {
    float last = 0.0f;
    for (int row = 3; row < 40; ++row) {
      const float m = g.uv[row * kColumns + j].x;
      // A vertex a dock ray pinned holds still wherever it lies.
      if (f.w._cortical_pins.contains(row * kColumns + j)) {
        EXPECT_EQ(m, 0.0f);
        continue;
      }
      EXPECT_GE(m, last - 1e-6f);
      EXPECT_LE(m, 1.0f);
      EXPECT_EQ(g.uv[row * kColumns + j].y, 0.0f);
      last = m;
    }
    if (!f.w._cortical_pins.contains(40 * kColumns + j)) {
      EXPECT_EQ(g.uv[40 * kColumns + j].x, 1.0f);
    }
  }
}

TEST(CellEnvelope, TheMembraneHasTwoWindingsAndTheScatterItsBlob) {
  Gathered f;
  World& w = f.w;
  auto* membrane = dynamic_cast<MeshInstance*>(w.macro_root->find_child("DualWindingGlassMembrane"));
  ASSERT_NE(membrane, nullptr);
  EXPECT_EQ(membrane->material_override(), nullptr);
  EXPECT_EQ(membrane->cast_shadow(), ShadowCasting::Off);
  EXPECT_FLOAT_EQ(membrane->extra_cull_margin(), 0.04f);
  ASSERT_EQ(membrane->mesh()->surface_count(), 2);
  const SurfaceArrays& front = membrane->mesh()->surface(0)->arrays;
  const SurfaceArrays& back = membrane->mesh()->surface(1)->arrays;
  ASSERT_EQ(front.vertex_count(), 6111);
  ASSERT_EQ(back.vertex_count(), 6111);
  EXPECT_EQ(front.positions, back.positions);
  EXPECT_EQ(front.uvs, back.uvs);
  for (int i = 0; i < 6111; i += 7) EXPECT_EQ(back.normals[i], -front.normals[i]);
  ASSERT_EQ(front.indices.size(), back.indices.size());
  for (std::size_t t = 0; t < front.indices.size(); t += 3) {
    ASSERT_EQ(back.indices[t], front.indices[t]);
    ASSERT_EQ(back.indices[t + 1], front.indices[t + 2]);
    ASSERT_EQ(back.indices[t + 2], front.indices[t + 1]);
  }
  const auto outer = surface_material(*membrane, 0), inward = surface_material(*membrane, 1);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inward, nullptr);
  EXPECT_EQ(outer->shader(), inward->shader());
  EXPECT_TRUE(outer->shader()->ok()) << outer->shader()->error()->message;
  EXPECT_TRUE(outer->shader()->defines().contains("MEMBRANE_GLASS"));
  EXPECT_EQ(outer->render_priority(), 7);
  EXPECT_EQ(inward->render_priority(), -20);
  EXPECT_EQ(std::get<bool>(inward->get_parameter("inward_face")), true);
  EXPECT_FALSE(outer->has_parameter_value("inward_face"));
  for (const auto& m : {outer, inward}) {
    EXPECT_EQ(std::get<std::int32_t>(m->get_parameter("layer")), 0);
    EXPECT_FLOAT_EQ(std::get<float>(m->get_parameter("emission_gain")), 0.66f);
  }
  // The dye on the outer face only, around the nucleus and the centrosome.
  EXPECT_TRUE(outer->has_parameter_value("dye_volume"));
  EXPECT_FALSE(inward->has_parameter_value("dye_volume"));
  EXPECT_EQ(std::get<Vec3>(outer->get_parameter("dye_center")), Vec3(0, 0, 0.131f));
  EXPECT_EQ(std::get<Vec3>(outer->get_parameter("dye_axes")), World::DYE_AXES);
  EXPECT_EQ(std::get<Vec3>(outer->get_parameter("pole")), Vec3(-0.0208f, -0.006f, 0.3458f));

  auto* scatter = dynamic_cast<MeshInstance*>(w.macro_root->find_child("VestibuleScatter"));
  ASSERT_NE(scatter, nullptr);
  EXPECT_EQ(scatter->cast_shadow(), ShadowCasting::Off);
  const auto glow = std::dynamic_pointer_cast<ShaderMaterial>(scatter->material_override());
  ASSERT_NE(glow, nullptr);
  EXPECT_TRUE(glow->shader()->defines().contains("FLUORESCENCE"));
  EXPECT_NE(glow->shader(), outer->shader());
  EXPECT_EQ(glow->render_priority(), 8);
  EXPECT_EQ(std::get<std::int32_t>(glow->get_parameter("layer")), 10);
  EXPECT_TRUE(glow->has_parameter_value("dye_volume"));
  EXPECT_EQ(scatter->mesh()->vertex_count(), 13 * 25);
  // The blob sits at the pore point within its semi-axes, grown by its folds.
  const Aabb box = scatter->mesh()->aabb();
  EXPECT_LT(glm::length(box.position + box.size * 0.5f - w._entrance), 0.06f);
  EXPECT_GT(box.size.x, 0.21f);
  EXPECT_LT(box.size.x, 0.21f * 2 * 1.6f);
}

TEST(CellEnvelope, LoftsCloseAtThePolesAndTheSeam) {
  Scene s;
  s.run_steps(0, 1);
  const auto g = s.world->_loft(Vec3(0.1f, 0.2f, 0.3f), Vec3(0.2f, 0.1f, 0.15f), *Color::from_hex("#7F1728"),
                                *Color::from_hex("#FFD479"), 7.0f, 18, 32, *Color::from_hex("#DB3732"), 0.11f);
  constexpr int rows = 18, columns = 32;
  ASSERT_EQ(g.size(), (rows + 1) * (columns + 1));
  EXPECT_EQ(g.indices.size(), static_cast<std::size_t>(6 * rows * columns));
  for (int c = 1; c <= columns; ++c) {
    EXPECT_EQ(g.points[c], g.points[0]);
    EXPECT_EQ(g.points[rows * (columns + 1) + c], g.points[rows * (columns + 1)]);
  }
  for (int r = 0; r <= rows; ++r) {
    EXPECT_EQ(g.points[r * (columns + 1) + columns], g.points[r * (columns + 1)]) << r;
    EXPECT_EQ(g.normals[r * (columns + 1) + columns], g.normals[r * (columns + 1)]) << r;
  }
  // Normals point outward from the centre.
  for (int i = 0; i < g.size(); i += 5)
    EXPECT_GT(glm::dot(g.normals[i], g.points[i] - Vec3(0.1f, 0.2f, 0.3f)), 0.0f) << i;
}

TEST(CellEnvelope, BatchesOfMoleculesTakeTheWorldsDrawsInInstanceOrder) {
  Scene s;
  s.run_steps(0, 1);
  World& w = *s.world;
  auto material = std::make_shared<StandardMaterial>();
  auto* batch = w._batch(*w.macro_root, "Boxes", primitives::box(), material, 3);
  EXPECT_EQ(batch->name(), "Boxes");
  EXPECT_EQ(batch->parent(), w.macro_root);
  EXPECT_EQ(batch->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(batch->material_override(), material);
  EXPECT_TRUE(batch->multimesh()->use_custom_data());
  EXPECT_FALSE(batch->multimesh()->use_colors());
  EXPECT_EQ(batch->multimesh()->instance_count(), 3);
  // The first draws of the world's generator after its seeding.
  const std::vector<Transform3D> poses{World::_put(Vec3(0.1f, 0, 0), Basis(), 0.5f),
                                       World::_put(Vec3(0, 0.2f, 0), Basis(), 0.25f)};
  auto* molecules = w._molecules(*w._cortical_detail, "Lipids", World::LIPID, material, poses, 0, 0.4f);
  Rng fresh(20261207);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(molecules->multimesh()->instance_transform(i), poses[i]);
    const Vec4 custom = molecules->multimesh()->instance_custom_data(i);
    EXPECT_FLOAT_EQ(custom.x, static_cast<float>(fresh.randf_range(0.0, 1.0)));
    EXPECT_EQ(custom.y, 0.0f);
    EXPECT_EQ(custom.z, 0.0f);
    EXPECT_FLOAT_EQ(custom.w, 0.4f);
  }
}

}  // namespace
}  // namespace orv::shell
