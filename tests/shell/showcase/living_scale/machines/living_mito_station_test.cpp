// The mitochondria station: its bodies and anchors, the shape model the
// walkers and the gallery lean on, the loft meshes' grains, and the
// synthase motion with its seats, protons and products.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/core/resumable.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

constexpr float kPi = 3.14159265358979323846f;
const Vec3 kCenter(-0.054f, -0.01f, 0.644f);
const Vec3 kFace(0.49f, 0.08f, 0.868f);

int triangles(const Mesh& mesh) { return Kit::triangles(mesh); }
// Counts the first surface only.
int vertices(const Mesh& mesh) { return mesh.surfaces().front().arrays.vertex_count(); }

// Every test gets a freshly written kit folder, so one that deletes files from it does not affect
// the others.
class MitoStation : public testing::Test {
 protected:
  void SetUp() override { test::write_living_kit(t.user("kit")); }
  // The kit is opened on the first call and not in SetUp, which lets a test remove files from the
  // folder beforehand. Later calls share the same kit.
  MitoAtp& station(Node* parent = nullptr) {
    if (!kit) kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
    auto* s = (parent ? parent : t.tree().root())->make_child<MitoAtp>();
    s->build(kCenter, 2.44f, kFace, kit.get());
    return *s;
  }
  MultiMesh& node(MitoAtp& s, const char* name) {
    auto* found = dynamic_cast<MultiMeshInstance*>(s.find_child(name));
    EXPECT_NE(found, nullptr) << name;
    return *found->multimesh();
  }
  test::ShowcaseTree t;
  std::unique_ptr<Kit> kit;
};

TEST_F(MitoStation, BuildsFifteenNodesInOrderOnceWithTheirCounts) {
  MitoAtp& s = station();
  ASSERT_TRUE(s.is_built());
  // The order is the child order. There are six bodies, one hero and five shelves, with four
  // motors each, hence 4 and 20 stators. Five protons to a motor give 20 for the hero and 100 for
  // the shelves.
  const std::pair<const char*, int> nodes[] = {
      {"HeroCopperWindows", 1},      {"HeroMatrixAndCristae", 1},    {"HeroCutawayLips", 1},
      {"HeroPeripheralStators", 4},  {"HeroRotors", 4},              {"ShelfCopperWindows", 5},
      {"ShelfMatrixAndCristae", 5},  {"ShelfCutawayLips", 5},        {"ShelfPeripheralStators", 20},
      {"ShelfRotors", 20},           {"CristaDimers", 60},           {"CristaAxes", 60},
      {"ProtonVortices", 20},        {"ShelfProtonVortices", 100},   {"ReleasedATP", 72},
  };
  // Fatal, because the loop below indexes all fifteen children.
  ASSERT_EQ(s.child_count(), 15);
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(nodes[i].first);
    auto* child = dynamic_cast<MultiMeshInstance*>(s.child(i));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->name(), nodes[i].first);
    EXPECT_EQ(child->multimesh()->instance_count(), nodes[i].second);
    EXPECT_EQ(child->cast_shadow(), ShadowCasting::Off);
    // Only the moving instances carry the fixed culling box.
    EXPECT_EQ(child->custom_aabb().has_value(), i >= 3 && i != 5 && i != 6 && i != 7);
  }
  EXPECT_EQ(s.transform().origin, kCenter);
  // The node scales by a thousandth, so everything under it is laid out in thousandths of a macro
  // unit.
  EXPECT_FLOAT_EQ(s.transform().basis[0].x, 0.001f);
  // Bodies: the hero at the node origin, shelves at their places; matrix
  // copies carry body index / 8.
  EXPECT_EQ(node(s, "HeroCopperWindows").instance_transform(0), s.bodies[0]);
  // Shelf copy c is body c + 1, since body 0 is the hero. Copy 0 therefore carries 1 / 8 = 0.125
  // and copy 4 carries 0.625.
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(node(s, "ShelfCutawayLips").instance_transform(c), s.bodies[static_cast<std::size_t>(c) + 1]);
    EXPECT_FLOAT_EQ(node(s, "ShelfMatrixAndCristae").instance_custom_data(c).x, static_cast<float>(c + 1) / 8.0f);
  }
  // The synthase materials: the stator turns by its instances' rotor angle.
  EXPECT_TRUE(std::get<bool>(s.stator_material->get_parameter("synthase")));
  EXPECT_TRUE(std::get<Color>(s.rotor_material->get_parameter("tone")).is_equal_approx(Color::from_rgba8(0xE4, 0x77, 0x37)));
  EXPECT_FLOAT_EQ(std::get<float>(s.rotor_material->get_parameter("tint_weight")), 0.14f);
  // A second build must do nothing, even with other arguments: no children are added and the first
  // centre stays.
  s.build(Vec3(1, 1, 1), 1.0f, Vec3(0, 0, 1), kit.get());
  EXPECT_EQ(s.child_count(), 15);
  EXPECT_EQ(s.transform().origin, kCenter);
}

// Built a piece a frame in a tree, the matrices come from workers: each is
// the loft the station would make itself, vertex for vertex.
TEST_F(MitoStation, APieceAFrameBuildLoftsTheSameMatricesOnWorkers) {
  kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
  auto* s = t.tree().root()->make_child<MitoAtp>();
  // Driven by hand instead of through station(), which would run the whole build in one call.
  Resumable run = s->building(kCenter, 2.44f, kFace, kit.get());
  int pieces = 0;
  // resume() returns true while pieces are left, and the tree is stepped in between as it would be
  // between frames.
  while (run.resume()) {
    t.tree().step(16);
    ++pieces;
  }
  ASSERT_TRUE(s->is_built());
  // Guards against a build that does everything in one go and so would not exercise the split.
  EXPECT_GT(pieces, 3);
  // The expected meshes are lofted directly with the grains of the hero and of the shelves.
  for (const auto& [name, own] : {std::pair{"HeroMatrixAndCristae", MitoAtp::interior_mesh(28, 96, 56, 28)},
                                  std::pair{"ShelfMatrixAndCristae", MitoAtp::interior_mesh(12, 64, 12, 12)}}) {
    SCOPED_TRACE(name);
    const std::shared_ptr<Mesh>& made = node(*s, name).mesh();
    ASSERT_TRUE(made && own);
    ASSERT_EQ(made->surfaces().size(), own->surfaces().size());
    const SurfaceArrays& a = made->surfaces().front().arrays;
    const SurfaceArrays& b = own->surfaces().front().arrays;
    // The arrays are compared exactly, with no tolerance, so working on another thread may not
    // change a single float or reorder a vertex.
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.colors, b.colors);
    EXPECT_EQ(a.uvs, b.uvs);
    EXPECT_EQ(a.custom[0].data, b.custom[0].data);
    EXPECT_EQ(a.indices, b.indices);
  }
}

TEST_F(MitoStation, AnchorsNameEveryBodyInMacroCoordinates) {
  MitoAtp& s = station();
  const auto anchors = s.companion_anchors();
  // Fatal because the loop below reads six entries.
  ASSERT_EQ(anchors.size(), 6u);
  EXPECT_TRUE(orv::is_equal_approx(anchors[0].center, kCenter, 1e-6f));
  // The length of a basis column is the pose's scale. 2.9768 equals the 2.44 given to build times
  // 1.22, and 0.001 is the node's own scale.
  EXPECT_NEAR(glm::length(anchors[0].pose.basis[0]), 0.001f * 2.9768f, 1e-7f);
  for (std::size_t b = 0; b < 6; ++b) {
    SCOPED_TRACE(b);
    if (b > 0) {
      // SHELVES leaves out the hero, so body b is entry b - 1.
      EXPECT_TRUE(orv::is_equal_approx(anchors[b].center, MitoAtp::SHELVES[b - 1].place, 1e-6f));
      EXPECT_NEAR(glm::length(anchors[b].pose.basis[1]), 0.001f * MitoAtp::SHELVES[b - 1].scale, 1e-7f);
    }
    // "contact" is 14.135 body units below the origin along the body's -y.
    const Vec3 local = anchors[b].pose.affine_inverse() * anchors[b].contact;
    // The contact is taken back into body units, where one tolerance suits all sizes: 1e-3 there
    // is only about 3e-6 macro units on the hero.
    EXPECT_NEAR(local.x, 0.0f, 1e-3f);
    EXPECT_NEAR(local.y, -14.135f, 1e-3f);
    EXPECT_NEAR(local.z, 0.0f, 1e-3f);
  }
  // The hero's window (+z) faces `face_toward`.
  EXPECT_GT(glm::dot(glm::normalize(anchors[0].pose.basis[2]), glm::normalize(kFace)), 0.9999f);
  // Shelf windows face macro +z.
  EXPECT_GT(glm::normalize(anchors[3].pose.basis[2]).z, 0.9999f);
}

TEST_F(MitoStation, FacingStraightUpSwitchesTheGuide) {
  if (!kit) kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
  auto* s = t.tree().root()->make_child<MitoAtp>();
  // The wanted direction is the y axis itself. A guide parallel to it would make the cross product
  // zero and the basis not finite, so another guide has to take over.
  s->build(kCenter, 2.44f, Vec3(0, 1, 0), kit.get());
  const Basis b = s->bodies[0].basis;
  EXPECT_TRUE(b.is_finite());
  EXPECT_GT(glm::normalize(b[2]).y, 0.9999f);
  // Finite columns are not enough: the two side axes must still be perpendicular after the switch.
  EXPECT_NEAR(glm::dot(glm::normalize(b[0]), glm::normalize(b[1])), 0.0f, 1e-5f);
}

TEST(MitoShape, HullCoordinatesFlankPairAndMembrane) {
  // A tilted and strongly scaled pose, so the checks fail if hull_coordinates does not undo both
  // the rotation and the scale.
  const Transform3D pose(Basis::from_axis_angle(glm::normalize(Vec3(0.3f, 1, 0.2f)), 0.7f).scaled_local(Vec3(0.0031f)),
                         Vec3(0.1f, -0.02f, 0.5f));
  EXPECT_LT(glm::length(MitoAtp::hull_coordinates(pose, pose * MitoAtp::HULL_CENTER, 0.0025f)), 1e-5f);
  // Hull coordinates have length 1 on the hull. Measured from y 0.44, the centre height used
  // further down, 15.015 is 14.575 away, and so is the -14.135 at the bottom of the membrane.
  const Vec3 top = MitoAtp::hull_coordinates(pose, pose * Vec3(0, 15.015f, 0), 0.0f);
  EXPECT_TRUE(orv::is_equal_approx(top, Vec3(0, 1, 0), 1e-5f));
  // The clearance grows the hull by that much on the z semi-axis.
  const Vec3 deep = MitoAtp::hull_coordinates(pose, pose * Vec3(0, 0.44f, 8.0f * (1 + 1.375f / 13.2f)) +
                                                          0.001f * glm::normalize(pose.basis[2]),
                                              0.001f);
  // The z semi-axis is about 8.833 body units, or 0.02738 macro units at this scale. The point
  // lies 0.001 beyond it and the clearance adds the same 0.001, so both reach 0.02838 and the
  // ratio is 1.
  EXPECT_NEAR(deep.z, 1.0f, 1e-4f);

  EXPECT_TRUE(orv::is_equal_approx(MitoAtp::membrane(kPi / 2, 3 * kPi / 2), Vec3(0, -14.135f, 0), 1e-4f));
  EXPECT_NEAR(MitoAtp::bend(0.0f), -1.7f, 1e-6f);
  EXPECT_NEAR(0.55f * MitoAtp::bend(70.0f), 1.815f, 1e-5f);
  // The membrane's normal points out of the body.
  for (float a : {0.3f, 2.0f, 4.4f}) {
    // The vector from the body's centre to the surface serves as the outward direction, so a
    // flipped normal gives a negative product.
    const Vec3 p = MitoAtp::membrane(2.18f, a);
    EXPECT_GT(glm::dot(MitoAtp::membrane_normal(2.18f, a), p - Vec3(0, 0.44f, 0)), 0.0f) << a;
  }

  // hero selects the grain, n is the number of steps around the ring, spread is how many steps the
  // flanks lie to either side, and j is the step asked about.
  struct Case {
    bool hero;
    int n, spread, j;
  };
  // On the hero, step 10 must give steps 6 and 14. The two shelf cases reach across the seam: step
  // 2 goes back to -1, and step 63 goes on to 66, which is step 2 again.
  for (const Case& c : {Case{true, 96, 4, 10}, Case{false, 64, 3, 2}, Case{false, 64, 3, 63}}) {
    SCOPED_TRACE(c.j);
    // The index needs no wrapping, because the angle is periodic: steps 66 and 2 of 64 are the
    // same point.
    const auto ring = [&](int j) { return pose * MitoAtp::membrane(2.18f, 2 * kPi * static_cast<float>(j) / c.n); };
    const auto pair = MitoAtp::flank_pair(pose, ring(c.j), c.hero);
    EXPECT_TRUE(orv::is_equal_approx(pair[0], ring(c.j - c.spread), 1e-6f));
    EXPECT_TRUE(orv::is_equal_approx(pair[1], ring(c.j + c.spread), 1e-6f));
  }
}

TEST(MitoLoft, GrainsGiveTheirCountsAndSurfacesMeetWhereTheyShould) {
  // One mesh and the counts its grain must give.
  struct Case {
    const char* what;
    std::shared_ptr<Mesh> mesh;
    int vertices, triangles;
  };
  // The counts follow from the grain. A hull of 28 by 96 has 29 rings, 29 * 96 = 2784 vertices,
  // and 96 * (2 * 28 - 1) = 5280 triangles, as the steps next to the pole need one triangle and
  // not two. The hero interior adds nine cristae of 57 * 28 = 1596 vertices to that: 2784 + 14364
  // = 17148.
  const Case cases[] = {
      {"hero hull", MitoAtp::hull_mesh(28, 96), 2784, 5280},
      {"shelf hull", MitoAtp::hull_mesh(12, 64), 832, 1472},
      {"hero interior", MitoAtp::interior_mesh(28, 96, 56, 28), 17148, 33504},
      {"shelf interior", MitoAtp::interior_mesh(12, 64, 12, 12), 2236, 4064},
      {"hero lip", MitoAtp::lip_mesh(20, 96), 2016, 3840},
      {"shelf lip", MitoAtp::lip_mesh(20, 64), 1344, 2560},
      {"shelf lip in the headset", MitoAtp::lip_mesh(8, 64), 576, 1024},
      {"hero proton", MitoAtp::proton_mesh(4, 5), 25, 30},
      {"shelf proton", MitoAtp::proton_mesh(2, 4), 12, 8},
      {"product", MitoAtp::product_mesh(), 135, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vertices(*c.mesh), c.vertices);
    EXPECT_EQ(triangles(*c.mesh), c.triangles);
  }
  // The hull's last ring is the rear pole.
  const std::shared_ptr<Mesh> hull_mesh = MitoAtp::hull_mesh(28, 96);
  const SurfaceArrays& hull = hull_mesh->surfaces().front().arrays;
  // Ring 28 starts at vertex 28 * 96 = 2688. All 96 of its vertices must coincide, or the rear
  // would have a hole.
  for (int j = 0; j < 96; ++j)
    EXPECT_TRUE(orv::is_equal_approx(hull.positions[static_cast<std::size_t>(28 * 96 + j)], Vec3(0, -0.935f, -8), 1e-5f));
  // Both ends of every crista weld into the liner.
  for (int k = 0; k < 9; ++k)
    for (float a : {0.0f, 1.3f, 3.1f, 5.0f}) {
      SCOPED_TRACE(k);
      // An end is welded when liner_root gives back the very point it was handed, with -1 for the
      // end at u 0 and 1 for the one at u 1.
      const Vec3 lo = MitoAtp::fold(0.0f, a, k), hi = MitoAtp::fold(1.0f, a, k);
      EXPECT_TRUE(orv::is_equal_approx(lo, MitoAtp::liner_root(lo, -1.0f), 1e-4f));
      EXPECT_TRUE(orv::is_equal_approx(hi, MitoAtp::liner_root(hi, 1.0f), 1e-4f));
    }
}

TEST_F(MitoStation, MotionSeatsTurnsAndFadesFromTheClockAlone) {
  MitoAtp& s = station();
  MultiMesh& stators = node(s, "HeroPeripheralStators");
  MultiMesh& shelf_stators = node(s, "ShelfPeripheralStators");
  MultiMesh& protons = node(s, "ProtonVortices");
  // At t = 0 motor i is at 2pi (0.17 i mod 1).
  EXPECT_NEAR(stators.instance_custom_data(0).x, 0.0f, 1e-6f);
  // Motors are numbered through all bodies, four to each, so shelf instance 2 is motor 4 + 2 = 6.
  // 0.17 * 6 = 1.02, which leaves 0.02 of a turn.
  EXPECT_NEAR(shelf_stators.instance_custom_data(2).x, 2 * kPi * 0.02f, 1e-4f);  // motor 6
  // The five protons of motor 0 are spread evenly over one cycle, 0.2 apart, and each carries the
  // envelope at its own place as its opacity.
  for (int j = 0; j < 5; ++j) {
    const float q = 0.2f * static_cast<float>(j);
    EXPECT_NEAR(protons.instance_custom_data(j).x, MitoAtp::envelope(q), 1e-5f) << j;
  }
  EXPECT_EQ(protons.instance_custom_data(0).x, 0.0f);
  // The rotor turns about the seat's y axis, seated on the moving crest.
  const Transform3D mount = s.bodies[0] * MitoAtp::_mount(0.25f, 1, 0.0, 0.0);
  // No animate call has been made yet, so build itself must leave the instances in their pose for
  // t = 0.
  EXPECT_TRUE(stators.instance_transform(0).is_equal_approx(mount, 1e-5f));
  // Shelf instance 3 is motor 4 + 3 = 7. The last argument, an eighth of a turn, matches the 1 / 8
  // that body 1's matrix carries, so the seat rides the same wave as the crista under it.
  const Transform3D later = s.bodies[1] * MitoAtp::_mount(0.75f, 7, 1.3, 2 * kPi / 8);
  s.animate(1.3);
  EXPECT_TRUE(shelf_stators.instance_transform(3).is_equal_approx(later, 1e-4f));  // motor 7, body 1
  EXPECT_FALSE(stators.instance_transform(0).is_equal_approx(mount, 1e-5f));

  // Twice the same t writes the same floats.
  std::vector<std::vector<float>> first;
  for (int i = 0; i < s.child_count(); ++i)
    first.push_back(dynamic_cast<MultiMeshInstance*>(s.child(i))->multimesh()->buffer());
  // Going to another time and back would reveal any state carried from call to call. The buffers
  // are compared exactly with the ones saved at 1.3.
  s.animate(2.0);
  s.animate(1.3);
  for (int i = 0; i < s.child_count(); ++i)
    EXPECT_EQ(dynamic_cast<MultiMeshInstance*>(s.child(i))->multimesh()->buffer(), first[static_cast<std::size_t>(i)])
        << s.child(i)->name();
}

TEST_F(MitoStation, MovingInstancesStayInsideTheFixedCullingBox) {
  MitoAtp& s = station();
  for (double t : {0.0, 0.37, 2.9, 11.4}) {
    s.animate(t);
    // The first three children hold the hero's still meshes, so the loop starts after them; the
    // shelves' still meshes are skipped for having no box.
    for (int i = 3; i < s.child_count(); ++i) {
      const auto* child = dynamic_cast<MultiMeshInstance*>(s.child(i));
      if (!child->custom_aabb()) continue;
      const MultiMesh& mm = *child->multimesh();
      // Tests the origin of each instance, in the node's own coordinates. An instance that left
      // the box could vanish while still in view, because culling goes by the box.
      for (int k = 0; k < mm.instance_count(); ++k)
        EXPECT_TRUE(child->custom_aabb()->has_point(mm.instance_transform(k).origin)) << child->name() << " " << k;
    }
  }
}

TEST(MitoMotion, EnvelopeAndCrestWave) {
  // The opacity rises from 0 to 1 by 0.14, holds until 0.66 and is back at 0 by 0.96. At 0.07,
  // halfway up the rise, it is 0.5.
  const std::pair<float, float> env[] = {{0.0f, 0.0f}, {0.14f, 1.0f}, {0.4f, 1.0f}, {0.66f, 1.0f},
                                         {0.96f, 0.0f}, {0.99f, 0.0f}, {0.07f, 0.5f}};
  for (const auto& [q, want] : env) EXPECT_NEAR(MitoAtp::envelope(q), want, 1e-6f) << q;
  // The crest wave leaves both ends of a crista still and moves the seats.
  for (float u : {0.0f, 1.0f})
    EXPECT_TRUE(orv::is_equal_approx(MitoAtp::displaced_fold(u, 0.0f, 3, 1.7, 0.4), MitoAtp::fold(u, 0.0f, 3), 1e-5f));
  // The stillness at the ends would also hold without any wave, so a quarter of the way along the
  // crest has to move.
  EXPECT_GT(std::abs(MitoAtp::displaced_fold(0.25f, 0.0f, 1, 0.3, 0.0).z - MitoAtp::fold(0.25f, 0.0f, 1).z), 1e-3f);
  const Transform3D m = MitoAtp::_mount(0.25f, 1, 0.0, 0.0);
  // The seat carries the motor's size in its scale, so the y column has that length and not 1.
  EXPECT_NEAR(glm::length(m.basis[1]), MitoAtp::MOTOR_SIZE, 1e-5f);
  EXPECT_GT(m.basis[1].z, 0.0f) << "the rotor axis points toward the window";
}

TEST_F(MitoStation, MissingSynthaseLeavesOutOnlyItsNodes) {
  // Both files go before station() opens the kit.
  std::filesystem::remove(t.user("kit") + "/human_rotor_8h9s.glb");
  std::filesystem::remove(t.user("kit") + "/human_stator_8h9s.glb");
  // Both streams are captured, so the check does not depend on which one the message goes to.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  MitoAtp& s = station();
  const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  // One line break means one message for both models, not one for each.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("human_stator_8h9s and human_rotor_8h9s"), std::string::npos) << said;
  EXPECT_TRUE(s.is_built());
  // Six of the fifteen nodes need the synthase: hero and shelf stators, hero and shelf rotors, and
  // the dimers with their axes.
  EXPECT_EQ(s.child_count(), 9);
  for (const char* gone : {"HeroPeripheralStators", "HeroRotors", "ShelfPeripheralStators", "ShelfRotors",
                           "CristaDimers", "CristaAxes"})
    EXPECT_EQ(s.find_child(gone), nullptr) << gone;
  EXPECT_NE(s.find_child("ReleasedATP"), nullptr);
  s.animate(0.5);
  // The protons move on motor seats, which must be computed even when no motor is drawn. An
  // identity transform would mean the instance was never placed.
  EXPECT_NE(node(s, "ProtonVortices").instance_transform(3), Transform3D());
  // A station built with parts left out still counts as built, so a repeated call does not try
  // them again.
  s.build(kCenter, 2.44f, kFace, kit.get());
  EXPECT_EQ(s.child_count(), 9);
}

TEST_F(MitoStation, AMissingRotorKeepsTheStators) {
  std::filesystem::remove(t.user("kit") + "/human_rotor_8h9s.glb");
  MitoAtp& s = station();
  // Only the three nodes made from the rotor are gone: 15 - 3 = 12.
  EXPECT_EQ(s.child_count(), 12);
  for (const char* gone : {"HeroRotors", "ShelfRotors", "CristaAxes"}) EXPECT_EQ(s.find_child(gone), nullptr) << gone;
  EXPECT_EQ(node(s, "ShelfPeripheralStators").instance_count(), 20);
  EXPECT_EQ(node(s, "CristaDimers").instance_count(), 60);
  // The stators still get their rotor's angle, although no rotor is drawn.
  EXPECT_NEAR(node(s, "ShelfPeripheralStators").instance_custom_data(2).x, 2 * kPi * 0.02f, 1e-4f);
}

TEST_F(MitoStation, HeadsetThinsTheShelfLips) {
  auto* view = t.tree().root()->make_child<Viewport>("Headset");
  // Set before the station is built under this viewport, because the grain of the lips is settled
  // during the build.
  view->set_use_xr(true);
  MitoAtp& s = station(view);
  const auto* lips = dynamic_cast<MultiMeshInstance*>(s.find_child("ShelfCutawayLips"));
  ASSERT_NE(lips, nullptr);
  // Eight steps instead of twenty across the lip: 9 * 64 = 576 vertices in place of 21 * 64 =
  // 1344.
  EXPECT_EQ(vertices(*lips->multimesh()->mesh()), 576);
  const auto* hero_lips = dynamic_cast<MultiMeshInstance*>(s.find_child("HeroCutawayLips"));
  // The hero keeps its full grain in the headset, 21 * 96 = 2016.
  EXPECT_EQ(vertices(*hero_lips->multimesh()->mesh()), 2016);
}

}  // namespace
}  // namespace orv::shell
