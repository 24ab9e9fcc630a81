// The showcase kit's helpers: ellipsoids along segments, the portal gate's
// clipping of registered materials, and the light ribbon's geometry.
#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/light_ribbon.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Checks the numbers these helpers produce without drawing anything. The segment cases compare a
// node's position and basis columns with values worked out from the end points. The gate test
// needs a small tree, because the matrix handed to a material depends on where the gate's parent
// stands, and it reads its results back from the material's parameters. The ribbon test passes one
// path to the strand builder and checks the vertex pairs against the tip and tail functions.
TEST(StudioGeometry, ASegmentStretchesTheUnitSphereAlongItsLength) {
  struct Case {
    Vec3 a, b;
    float radius, overlap;
  };
  // The Y column is half the length plus the overlap: the second case is 0.5 long, so 0.25 + 0.01
  // = 0.26. The third has equal end points, where normalizing would divide by zero; its Y column
  // must be zero while X and Z keep the radius.
  for (const Case& c : {Case{Vec3(0, 0, 0), Vec3(0, 0, -1), 0.1f, 0.0f}, Case{Vec3(1, 2, 3), Vec3(1, 2.5f, 3), 0.02f, 0.01f},
                        Case{Vec3(0.3f, 0, 0), Vec3(0.3f, 0, 0), 0.05f, 0.0f}, Case{Vec3(0), Vec3(1, 1, 0), 0.2f, 0.3f}}) {
    Node3D n;
    Geometry::align_segment(n, c.a, c.b, c.radius, c.overlap);
    const Basis& b = n.basis();
    const Vec3 axis = length(c.b - c.a) > 0 ? normalized(c.b - c.a) : Vec3(0, 1, 0);
    EXPECT_TRUE(is_equal_approx(n.position(), (c.a + c.b) * 0.5f, 1e-6f));
    EXPECT_TRUE(is_equal_approx(b[1], axis * (length(c.b - c.a) / 2 + c.overlap), 1e-6f));
    EXPECT_NEAR(length(b[0]), c.radius, 1e-6f);
    EXPECT_NEAR(length(b[2]), c.radius, 1e-6f);
    EXPECT_NEAR(dot(b[0], b[1]), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(b[2], b[1]), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(b[0], b[2]), 0.0f, 1e-6f);
  }
  const auto sphere = Geometry::sphere(16);
  const SurfaceArrays& a = sphere->surface(0)->arrays;
  EXPECT_EQ(a.vertex_count(), (8 + 2) * (16 + 1));
  // A height of 2 means a radius of 1, which is why half the segment's length is the right Y
  // scale.
  EXPECT_NEAR(sphere->aabb().size.y, 2.0f, 1e-5f);
}

TEST(PortalGate, RegisteredMaterialsFollowTheGateAndItsOpening) {
  test::TempTree t;
  auto* room = t.tree().root()->make_child<Node3D>("Room");
  auto* gate = room->add_child(std::make_unique<PortalGate>());
  gate->set_position(Vec3(0, 0, -2));
  auto shader = Geometry::package_shader(t.tree(), "showcase/creative_studio/alabaster_stone");
  ASSERT_TRUE(shader);
  auto m = Geometry::material(shader);
  gate->register_material(m);
  gate->register_material(m);
  EXPECT_EQ(gate->registered_count(), 1);
  EXPECT_EQ(value_as_bool(m->get_parameter("portal_clip")), true);
  // Reads the parameter afresh on each call, so the checks after a move see the matrix sent last
  // and not a saved copy.
  const auto world_to_portal = [&] { return *value_as_mat4(m->get_parameter("world_to_portal")); };
  EXPECT_NEAR((world_to_portal() * glm::vec4(0, 0, -2, 1)).z, 0.0f, 1e-6f);
  // Moving the room moves the gate: the materials learn it.
  room->set_position(Vec3(1, 0, 0));
  EXPECT_NEAR((world_to_portal() * glm::vec4(1, 0, -2, 1)).x, 0.0f, 1e-6f);
  // A second move shows that the gate goes on following its parent after the first update.
  room->set_position(Vec3(2, 0, 0));
  EXPECT_NEAR((world_to_portal() * glm::vec4(2, 0, -2, 1)).x, 0.0f, 1e-6f);
  gate->set_portal_open(0.6f);
  EXPECT_FLOAT_EQ(*value_as_float(m->get_parameter("portal_open")), 0.6f);
  // A material nobody holds any more is forgotten.
  m.reset();
  // No call unregisters the material. The count can only fall if the gate does not keep it alive
  // with a strong reference.
  EXPECT_EQ(gate->registered_count(), 0);
  gate->register_material(nullptr);
  EXPECT_EQ(gate->registered_count(), 0);
}

TEST(LightRibbon, TheBandRunsFromTailToTipAndTapersAtBothEnds) {
  const Transform3D guide;
  const Transform3D portal(Basis(), Vec3(1, 0, -2));
  struct Case {
    float travel;
    bool streaming;
    float tip, tail;
  };
  // Without streaming the tips are 1.46 times the travel, held at 1: 0.5 gives 0.73, and 0.8 would
  // give 1.168. Streaming changes the tip alone; the tail takes only the travel.
  for (const Case& c : {Case{0.1f, false, 0.146f, 0.0f}, Case{0.5f, false, 0.73f, 0.0536f}, Case{0.8f, false, 1.0f, 0.7407f},
                        Case{0.12f, true, 0.5f, 0.0f}, Case{1.0f, true, 1.0f, 1.0f}}) {
    EXPECT_NEAR(light_ribbon::tip(c.travel, c.streaming), c.tip, 1e-3f) << c.travel;
    EXPECT_NEAR(light_ribbon::tail(c.travel), c.tail, 1e-3f) << c.travel;
  }
  const Vec3 end = portal * Vec3(0, 1, 0);
  const light_ribbon::Path p = light_ribbon::path(guide, portal, end, 0.0f);
  // At the start the root sits low in front of the guide.
  EXPECT_TRUE(is_equal_approx(p.start, Vec3(0.0f, -0.32f, 0.6f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(p.c1, p.start + Vec3(0, 0.42f, 0.55f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(p.c2, end + Vec3(0, 0.12f, 0.7f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(p.at(0), p.start) && is_equal_approx(p.at(1), p.end));

  const auto strands = light_ribbon::strands(p, guide, Vec3(0, 1.6f, 2), 0.5f, false);
  for (int k = 0; k < 3; ++k) {
    const SurfaceArrays& a = strands[std::size_t(k)];
    // The 86 vertices are 43 pairs across the strand, so 0 and 1 are the tail, 84 and 85 the tip,
    // and 42 and 43 the middle. This must stop the test on failure, as the lines below index up to
    // 85.
    ASSERT_EQ(a.vertex_count(), 86);
    EXPECT_NEAR(a.uvs[0].x, light_ribbon::tail(0.5f), 1e-6f);
    EXPECT_NEAR(a.uvs[84].x, light_ribbon::tip(0.5f, false), 1e-6f);
    // The ends have no width; the middle is widest (11 mm for the band, 3.2 mm for the threads).
    EXPECT_NEAR(distance(a.positions[0], a.positions[1]), 0.0f, 1e-6f);
    EXPECT_NEAR(distance(a.positions[84], a.positions[85]), 0.0f, 1e-6f);
    EXPECT_NEAR(distance(a.positions[42], a.positions[43]), k == 0 ? 0.022f : 0.0064f, 1e-5f);
    EXPECT_EQ(a.uvs[42].y, 0.0f);
    EXPECT_EQ(a.uvs[43].y, 1.0f);
  }
}

}  // namespace
}  // namespace orv::shell
