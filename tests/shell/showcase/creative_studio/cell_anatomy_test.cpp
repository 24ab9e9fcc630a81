// The cell's anatomy: the membrane field, the nucleus and chromatin, the
// filopodia, the cradle's curtains and tendrils and the seven particle
// batches, their shapes recomputed and their layout repeated by seed.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/cell_anatomy.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/kit/portal_gate.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Checks the cell's anatomy at two levels. The first tests call LivingCell's static shape
// functions directly and compare points, rings and winding with values worked out by hand. The
// rest build a whole CellAnatomy under a hemisphere node in a temporary tree, then look its parts
// up by name or through its accessors to check vertex counts, materials, particle sizes and
// placement. The last builds three anatomies side by side to show what the seed decides. Vector
// comparisons go through one distance helper, as recomputed floats seldom match bit for bit.
bool near(const Vec3& a, const Vec3& b, float eps = 1e-5f) { return glm::length(a - b) <= eps; }

// Looks a part up by its child name and returns the arrays of its mesh's first surface. The result
// is a reference into that mesh, good only while the node keeps it.
const SurfaceArrays& arrays_of(const Node3D& half, const char* name) {
  auto* node = dynamic_cast<MeshInstance*>(half.find_child(name));
  EXPECT_NE(node, nullptr) << name;
  return node->mesh()->surface(0)->arrays;
}

TEST(CellAnatomy, TheCurtainPointFollowsItsFoldedTube) {
  // At the ends the envelope pinches to 2.5 %.
  const float az = 0.07f;
  // With these inputs the angle is 0.07 - 1.24 = -1.17 rad and the base radius about 0.3447. The
  // pinched section adds 0.076 x 0.025 x 1.11, about 0.0021, so the point lies about 0.3468 from
  // the z axis, at z about -0.0601.
  const Vec3 end = LivingCell::_curtain_point(az, 1.24f, 0.0f, 0.0f);
  const float angle = az - 1.24f;
  const float radius = 0.331f + 0.024f * std::sin(az) + 0.012f;
  const float folds = 1.0f + 0.11f;
  EXPECT_TRUE(near(end, Vec3(std::cos(angle), std::sin(angle), 0) * (radius + 0.076f * 0.025f * folds) +
                            Vec3(0, 0, -0.063f + 0.042f * std::sin(az))));
  // Halfway along it is at full envelope, about 0.33 m out.
  const Vec3 mid = LivingCell::_curtain_point(az, 1.24f, 0.5f, 0.0f);
  // Only the distance from the z axis is bounded, with z dropped, because the folds move the point
  // within the section and an exact value would have to repeat the whole formula.
  EXPECT_GT(glm::length(Vec3(mid.x, mid.y, 0)), 0.36f);
  EXPECT_LT(glm::length(Vec3(mid.x, mid.y, 0)), 0.46f);
  // The section's angle s is periodic.
  EXPECT_TRUE(near(LivingCell::_curtain_point(az, 1.24f, 0.3f, 0.4f),
                   LivingCell::_curtain_point(az, 1.24f, 0.3f, 0.4f + 2.0f * static_cast<float>(M_PI)), 1e-5f));
}

TEST(CellAnatomy, BezierGivesStepsPlusOnePointsAndTheSweepItsRings) {
  const auto points = LivingCell::_bezier(Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(1, 0, 0), 22);
  ASSERT_EQ(points.size(), 23u);
  EXPECT_EQ(points.front(), Vec3(0, 0, 0));
  EXPECT_TRUE(near(points.back(), Vec3(1, 0, 0)));
  // Point 11 of 22 steps is t = 0.5, where the cubic weights are 1/8, 3/8, 3/8 and 1/8: x = 3/8 +
  // 1/8 = 0.5 and y = 3/8 + 3/8 = 0.75.
  EXPECT_TRUE(near(points[11], Vec3(0.5f, 0.75f, 0.0f)));

  DNA::Surface s;
  LivingCell::_sweep(s, points, 0.01f, 0.002f, 7, Color(0, 0, 1, 1), Color(0, 1, 0, 1));
  // Vertices are stored ring by ring, seven to a path point, so ring r starts at 7r and the last
  // at 22 x 7 = 154. The exact counts leave no room for end caps or a doubled seam vertex: 23
  // rings give 161 vertices, and 22 gaps of 7 quads give 924 indices.
  ASSERT_EQ(s.vertices.size(), 23u * 7u);
  EXPECT_EQ(s.indices.size(), 22u * 7u * 6u);
  EXPECT_NEAR(glm::length(s.vertices[0] - points[0]), 0.01f, 1e-6f);
  EXPECT_NEAR(glm::length(s.vertices[22 * 7] - points[22]), 0.002f, 1e-6f);
  EXPECT_EQ(s.colors[0], Color(0, 0, 1, 1));
  EXPECT_EQ(s.colors[22 * 7], Color(0, 1, 0, 1));
  EXPECT_EQ(s.uv[3], Vec2(0.0f, 3.0f / 7.0f));
  // A transparent tip colour keeps the tint all along.
  DNA::Surface plain;
  LivingCell::_sweep(plain, points, 0.01f, 0.002f, 5, Color(1, 0, 0, 1));
  EXPECT_EQ(plain.colors.back(), Color(1, 0, 0, 1));
  // Every quad faces away from the path.
  for (std::size_t t = 0; t < s.indices.size(); t += 3) {
    const Vec3& a = s.vertices[s.indices[t]];
    const Vec3& b = s.vertices[s.indices[t + 1]];
    const Vec3& c = s.vertices[s.indices[t + 2]];
    // Dividing a vertex index by 7 gives its ring, and so the path point it surrounds. The cross
    // product takes c before b, so a positive result means the corners run clockwise seen from
    // outside; swapping two indices in the sweep would turn the sign.
    EXPECT_GT(glm::dot(glm::cross(c - a, b - a), a - points[s.indices[t] / 7]), 0.0f) << t;
  }
}

class CellAnatomyBuild : public ::testing::Test {
 protected:
  // The tree must stay declared first: members are initialised in order, and both nodes below are
  // added to its root. The tree owns them, and the fixture holds plain pointers.
  test::TempTree t;
  Node3D* half = t.tree().root()->add_child(std::make_unique<Node3D>("PositiveHemisphere"));
  PortalGate* gate = t.tree().root()->add_child(std::make_unique<PortalGate>());
};

TEST_F(CellAnatomyBuild, BuildsEveryPartInOrderWithItsMaterials) {
  // The gate is passed in only here, so that the registrations can be counted at the end; the
  // other tests build without one.
  CellAnatomy anatomy(&t.tree(), gate);
  anatomy.build(*half);
  const char* names[] = {"NuclearEnvelope",     "CurlingChromatin",     "BranchingFilopodia",
                         "ExtracellularLivingCurtains", "ExtracellularTerminalTendrils", "CortexPlaques",
                         "ExtracellularKnots",  "LipidSpecks",          "ChromatinClusters",
                         "NuclearCondensates",  "CytosolicComplexes",   "CytosolicGranules"};
  ASSERT_EQ(half->child_count(), 12);
  // Names are compared by position, so a change in build order fails even when all twelve parts
  // exist. The five single meshes come first, the seven particle batches after them.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(half->child(i)->name(), names[i]);

  // 12 strands of 38 points, 5 sides.
  EXPECT_EQ(arrays_of(*half, "CurlingChromatin").vertex_count(), 12 * 38 * 5);
  // 216 hairs of 11 points and 72 branches of 3, 6 sides each.
  EXPECT_EQ(arrays_of(*half, "BranchingFilopodia").vertex_count(), (216 * 11 + 72 * 3) * 6);
  // Two curtains of 97 x 41.
  EXPECT_EQ(arrays_of(*half, "ExtracellularLivingCurtains").vertex_count(), 2 * 97 * 41);
  // A grid of 97 x 41 points has 96 x 40 quads of six indices, 23040 for each curtain.
  EXPECT_EQ(arrays_of(*half, "ExtracellularLivingCurtains").indices.size(), 2u * 96 * 40 * 6);
  // 60 tendrils of 23 points and 7 sides, each with three forks of 14 points and 6 sides.
  EXPECT_EQ(arrays_of(*half, "ExtracellularTerminalTendrils").vertex_count(), 60 * (23 * 7 + 3 * 14 * 6));
  EXPECT_EQ(dynamic_cast<GeometryInstance*>(half->find_child("ExtracellularTerminalTendrils"))->extra_cull_margin(),
            0.17f);

  auto* envelope = dynamic_cast<MeshInstance*>(half->find_child("NuclearEnvelope"));
  EXPECT_TRUE(near(envelope->position(), LivingCell::NUCLEAR_CENTER));
  EXPECT_TRUE(near(envelope->scale(), LivingCell::NUCLEAR_SHAPE));
  EXPECT_EQ(envelope->material_override(), anatomy.nucleus_material());

  struct Mat {
    const char* node;
    int priority;
    float opacity;
    const char* flag;
  };
  // A null flag means there is no switch to check for that part; the chromatin is tested for
  // priority and opacity alone.
  for (const Mat& m : {Mat{"CurlingChromatin", 2, 0.42f, nullptr}, Mat{"BranchingFilopodia", 4, 0.48f, "filopodia_skin"},
                       Mat{"ExtracellularLivingCurtains", 1, 0.56f, "cradle_curtain"},
                       Mat{"ExtracellularTerminalTendrils", 2, 0.49f, "vertex_tint"}}) {
    auto material = std::dynamic_pointer_cast<ShaderMaterial>(
        dynamic_cast<GeometryInstance*>(half->find_child(m.node))->material_override());
    ASSERT_NE(material, nullptr) << m.node;
    EXPECT_EQ(material->render_priority(), m.priority) << m.node;
    EXPECT_EQ(material->get_parameter("opacity"), ShaderValue(m.opacity)) << m.node;
    if (m.flag) {
      EXPECT_EQ(material->get_parameter(m.flag), ShaderValue(true)) << m.node;
    }
  }
  // Every material was registered with the door: 5 membranes and 7 tissues.
  EXPECT_EQ(anatomy.surfaces().size(), 12u);
  EXPECT_EQ(gate->registered_count(), 12);
}

TEST_F(CellAnatomyBuild, TheMembraneFieldIsMadeOnceAndShared) {
  CellAnatomy anatomy(&t.tree());
  const auto& field = anatomy.membrane_field();
  ASSERT_NE(field, nullptr);
  // Comparing pointers rather than pixels is the point here: a second call that made an equal but
  // new texture would fail.
  EXPECT_EQ(anatomy.membrane_field().get(), field.get());
  const Image& image = field->image();
  EXPECT_EQ(image.width(), 256);
  EXPECT_EQ(image.height(), 256);
  EXPECT_EQ(image.format(), ImageFormat::RG8);
  EXPECT_TRUE(image.has_mipmaps());
  // Both channels span the full byte range.
  std::uint8_t low[2] = {255, 255}, high[2] = {0, 0};
  // RG8 interleaves the channels, so even bytes belong to the first and odd bytes to the second.
  // The loop stops after 131072 bytes, the size of the full 256 x 256 level, so smaller mipmap
  // levels are not measured.
  for (int i = 0; i < 256 * 256 * 2; ++i) {
    low[i % 2] = std::min(low[i % 2], image.data()[i]);
    high[i % 2] = std::max(high[i % 2], image.data()[i]);
  }
  EXPECT_EQ(low[0], 0);
  EXPECT_EQ(high[0], 255);
  EXPECT_EQ(low[1], 0);
  EXPECT_EQ(high[1], 255);
  // The field was requested before the build, so this also shows that build() reuses the existing
  // texture for the nucleus instead of making another.
  anatomy.build(*half);
  EXPECT_EQ(anatomy.nucleus_material()->get_parameter("membrane_field"), ShaderValue(std::shared_ptr<Texture>(field)));
}

TEST_F(CellAnatomyBuild, ParticlesComeInSevenBatchesWithTheFloorOnTheirAxes) {
  CellAnatomy anatomy(&t.tree());
  anatomy.build(*half);
  ASSERT_EQ(anatomy.particles().size(), 7u);
  int total = 0;
  struct Range {
    Vec3 low, high;
  };
  for (int g = 0; g < 7; ++g) {
    const Batch& batch = anatomy.particles()[g];
    const CellAnatomy::Group& kind = CellAnatomy::groups()[g];
    EXPECT_EQ(batch->multimesh->instance_count(), kind.count) << g;
    auto* node = dynamic_cast<MultiMeshInstance*>(half->find_child(kind.label));
    ASSERT_NE(node, nullptr) << g;
    EXPECT_EQ(node->multimesh(), batch->multimesh);
    EXPECT_EQ(node->extra_cull_margin(), 0.016f) << g;
    total += kind.count;
    // Running bounds over the batch, kept per axis; the start values work because the radii are
    // far below 1.
    Vec3 low(1.0f), high(0.0f);
    for (int i = 0; i < kind.count; ++i) {
      const Vec3 radii = Meshes::instance_pose(batch, i).basis.get_scale_abs();
      low = glm::min(low, radii);
      high = glm::max(high, radii);
      const Vec4 custom = batch->multimesh->instance_custom_data(i);
      EXPECT_GE(custom.x, 0.0f);
      EXPECT_LE(custom.x, 1.0f);
    }
    // In these groups the largest y and z already equal the 0.00201 floor, so no instance is
    // thicker than that. Only x may grow, and its smallest value still rests on the floor.
    if (g == 2 || g == 4) {
      EXPECT_NEAR(low.x, 0.00201f, 1e-8f) << g;
      EXPECT_NEAR(high.y, 0.00201f, 1e-8f) << g;
      EXPECT_NEAR(high.z, 0.00201f, 1e-8f) << g;
    }
    // Here y is the free axis, between the floor and 0.00256, while x and z never rise above the
    // floor.
    if (g == 0 || g == 5 || g == 6) {
      EXPECT_NEAR(high.x, 0.00201f, 1e-8f) << g;
      EXPECT_NEAR(high.z, 0.00201f, 1e-8f) << g;
      EXPECT_LE(high.y, 0.00256f) << g;
      EXPECT_GE(low.y, 0.00201f - 1e-8f) << g;
    }
    if (g == 1 || g == 3) {
      // The largest draw: 0.42 x 0.0042 x 1.7 on (1, 1.45, 0.94).
      const Vec3 most = Vec3(1.0f, 1.45f, 0.94f) * (0.42f * 0.0042f * 1.7f) + Vec3(1e-7f);
      // The lower limit on the largest y proves that the sizes really spread; a batch held
      // entirely at the floor would pass the upper limits alone.
      EXPECT_GT(high.y, 0.0035f) << g;
      EXPECT_LE(high.x, most.x) << g;
      EXPECT_LE(high.y, most.y) << g;
      EXPECT_LE(high.z, most.z) << g;
      EXPECT_GE(low.x, 0.00201f - 1e-8f) << g;
    }
  }
  EXPECT_EQ(total, 1040);
  // Plaques lie just under the membrane; condensates inside the nucleus.
  const Batch& plaques = anatomy.particles()[0];
  for (int i = 0; i < 240; ++i) {
    // Dividing by the shell's shape turns the ellipsoid back into a sphere, so one length measures
    // depth: 0.209 to 0.215, against a membrane at 0.218.
    const Vec3 p = Meshes::instance_pose(plaques, i).origin / LivingCell::SHELL_SHAPE;
    EXPECT_GE(glm::length(p), 0.218f - 0.009f - 1e-5f);
    EXPECT_LE(glm::length(p), 0.218f - 0.003f + 1e-5f);
  }
  const Batch& condensates = anatomy.particles()[4];
  for (int i = 0; i < 72; ++i) {
    // The centre is subtracted before dividing by the shape, undoing the envelope's scale and
    // position in reverse order. The envelope is then the unit sphere, and 0.94 keeps the
    // condensates' centres inside it.
    const Vec3 q = (Meshes::instance_pose(condensates, i).origin - LivingCell::NUCLEAR_CENTER) / LivingCell::NUCLEAR_SHAPE;
    EXPECT_LE(glm::length(q), 0.94f + 1e-4f);
    EXPECT_GE(glm::length(q), 0.3f - 1e-4f);
  }
}

TEST_F(CellAnatomyBuild, TheSameSeedGivesTheSameAnatomy) {
  // Each anatomy gets its own parent, since parts are found by name and builds under one node
  // would share the same names.
  Node3D* other = t.tree().root()->add_child(std::make_unique<Node3D>("Other"));
  Node3D* third = t.tree().root()->add_child(std::make_unique<Node3D>("Third"));
  CellAnatomy a(&t.tree());
  CellAnatomy b(&t.tree());
  // Only the seed differs from the first two, so a difference in the third anatomy comes from its
  // random draws.
  CellAnatomy c(&t.tree(), nullptr, CellAnatomy::SEED + 1);
  a.build(*half);
  b.build(*other);
  c.build(*third);
  for (const char* name : {"CurlingChromatin", "BranchingFilopodia", "ExtracellularLivingCurtains",
                           "ExtracellularTerminalTendrils"})
    EXPECT_EQ(arrays_of(*half, name), arrays_of(*other, name)) << name;
  // Chromatin must change with the seed while the filopodia must not, so adding a random draw to
  // the filopodia would fail the next check.
  EXPECT_NE(arrays_of(*half, "CurlingChromatin").positions, arrays_of(*third, "CurlingChromatin").positions);
  EXPECT_EQ(arrays_of(*half, "BranchingFilopodia"), arrays_of(*third, "BranchingFilopodia"));  // no draws
  for (int g = 0; g < 7; ++g) EXPECT_EQ(a.particles()[g]->multimesh->buffer(), b.particles()[g]->multimesh->buffer()) << g;
  EXPECT_NE(a.particles()[0]->multimesh->buffer(), c.particles()[0]->multimesh->buffer());
}

}  // namespace
}  // namespace orv::shell
