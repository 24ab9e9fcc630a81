// The portal gate: its opening's shape, the eye's crossings, the clip
// uniforms of the study's materials, the zipper frame and the stencil quad.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/kit/portal_frame.h"
#include "shell/showcase/kit/portal_gate.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

// Drives the gate through plain numbers, with no picture drawn. The aperture tests fix the
// outline's formulae first, and the later frame test takes its expected positions from that same
// aperture. The other tests share a fixture that puts a gate under two moved parents and records
// its crossing signal; eye positions are written in gate space and turned into world space before
// the gate sees them. Material checks read back the uniforms the gate has sent.
TEST(PortalAperture, TheOpeningGrowsFromASlitIntoAnArchedDoorway) {
  struct Case {
    float opening;
    float sill, top;
    std::vector<std::pair<float, float>> widths;  // y, half width
  };
  // Sill and top both start at 1.66 and move apart as the opening grows. The last row spells out
  // the top's curve: with x = 0.14 / 0.55 = 0.2545, x * x * (3 - 2x) is 0.1614, and half of that
  // added to 1.66 gives 1.7407. The rise is complete at 0.55, so a fully open door tops out at
  // 2.16.
  const Case cases[] = {
      {1.0f, 0.0f, 2.16f, {{0.0f, 0.5376f}, {1.0f, 0.6099f}, {1.5f, 0.6396f}, {2.0f, 0.4618f}}},
      {0.5f, 0.78f, 2.1484f, {{0.78f, 0.0f}, {0.88f, 0.1836f}, {1.0f, 0.3019f}, {2.0f, 0.2250f}}},
      {0.07f, 1.5008f, 1.6822f, {{1.601f, 0.0202f}}},
      {0.0f, 1.66f, 1.66f, {{1.0f, 0.0f}, {1.66f, 0.0f}}},
      {0.14f, 1.3416f, 1.66f + 0.5f * (0.14f / 0.55f) * (0.14f / 0.55f) * (3 - 2 * 0.14f / 0.55f), {}},
  };
  for (const Case& c : cases) {
    const PortalAperture a{c.opening};
    EXPECT_NEAR(a.sill(), c.sill, 1e-4f) << c.opening;
    EXPECT_NEAR(a.top(), c.top, 1e-4f) << c.opening;
    for (const auto& [y, w] : c.widths) EXPECT_NEAR(a.half_width(y), w, 1e-4f) << c.opening << " at " << y;
  }
}

TEST(PortalAperture, ContainsIsTheOpeningsInsideAndEdgesMeetBelowTheSill) {
  struct Case {
    float opening;
    Vec2 point;
    bool inside;
  };
  // Several points bracket the half widths of the test above: at opening 0.5 and height 0.88 the
  // half width is 0.1836, so x = 0.18 is in and 0.19 is out. Counting the sill but not the top
  // matters when shut, as both are then 1.66 and the range between them is empty.
  const Case cases[] = {
      {1.0f, Vec2(0.0f, 0.0f), true},        // the sill belongs to the opening
      {1.0f, Vec2(0.0f, 2.16f), false},      // the top does not
      {1.0f, Vec2(0.5f, 0.0f), true},        // 0.5376 wide at the floor
      {1.0f, Vec2(-0.55f, 0.0f), false},
      {1.0f, Vec2(0.63f, 1.5f), true},
      {1.0f, Vec2(0.0f, -0.01f), false},
      {0.5f, Vec2(0.0f, 0.77f), false},      // just below the fork
      {0.5f, Vec2(0.18f, 0.88f), true},
      {0.5f, Vec2(0.19f, 0.88f), false},
      {0.07f, Vec2(0.02f, 1.601f), true},
      {0.07f, Vec2(0.021f, 1.601f), false},
      {0.07f, Vec2(0.0f, 1.69f), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PortalAperture{c.opening}.contains(c.point), c.inside)
        << c.opening << " at " << c.point.x << "," << c.point.y;
  // Shut, nothing is inside anywhere.
  const PortalAperture shut{0.0f};
  // The sweep runs past the fully open outline on every side. ASSERT ends it at the first bad
  // point instead of reporting thousands.
  for (float y = -0.5f; y < 2.5f; y += 0.01f)
    for (float x = -0.7f; x <= 0.7f; x += 0.01f) ASSERT_FALSE(shut.contains(Vec2(x, y))) << x << "," << y;
  // Edges: 3 mm on the study side; on the centre line below the sill.
  const PortalAperture half{0.5f};
  EXPECT_TRUE(is_equal_approx(half.edge(1.0f, 1), Vec3(0.3019f, 1.0f, 0.003f), 1e-4f));
  EXPECT_TRUE(is_equal_approx(half.edge(1.0f, -1), Vec3(-0.3019f, 1.0f, 0.003f), 1e-4f));
  EXPECT_TRUE(is_equal_approx(half.edge(0.5f, 1), Vec3(0.0f, 0.5f, 0.003f), 1e-6f));
}

// A gate in a tree without a renderer of its own (the null backend: the
// compatibility class, so no stencil quad), moved and turned so that gate
// space differs from the world.
class GateTree : public ::testing::Test {
 protected:
  // The opening and the frame flag are set before the gate joins the tree, because it reads them
  // when it starts. The tree owns the gate and the fixture keeps a plain pointer. The signal is
  // connected afterwards, so the list holds what the test's own calls emit.
  PortalGate* add_gate(float opening = 1.0f, bool frame = true) {
    auto g = std::make_unique<PortalGate>();
    g->opening = opening;
    g->show_frame = frame;
    gate = owner->add_child(std::move(g));
    gate->crossed.connect([this](bool in) { emitted.push_back(in); });
    return gate;
  }
  // Each call must give a separate material, since the tests count two registered materials and
  // compare them by pointer.
  std::shared_ptr<ShaderMaterial> study_material() {
    auto shader = Geometry::package_shader(t.tree(), "showcase/creative_studio/studio_surface");
    EXPECT_TRUE(shader);
    return Geometry::material(shader);
  }
  Vec3 world(const Vec3& gate_point) const { return gate->to_global(gate_point); }

  test::ShowcaseTree t;
  // Members are initialized in the order they are declared: the tree must come before this node,
  // and this node before the owner, whose initializer creates a child of it.
  Node3D* grandparent = t.tree().root()->make_child<Node3D>("Stage");
  Node3D* owner = [this] {
    auto* o = grandparent->make_child<Node3D>("Study");
    o->set_position(Vec3(1.0f, 0.2f, -3.0f));
    o->set_rotation(Vec3(0.0f, 0.7f, 0.0f));
    return o;
  }();
  // Null until the first add_gate. After free_now it points at a freed gate until add_gate sets it
  // again.
  PortalGate* gate = nullptr;
  std::vector<bool> emitted;
};

TEST_F(GateTree, TheEyeEntersAndLeavesOnlyThroughTheOpening) {
  struct Case {
    const char* what;
    float opening;
    bool start_inside;  // entered directly first (one emission)
    std::vector<Vec3> eyes;  // gate space; a reset comes before the first
    bool inside;
    std::vector<bool> emitted;
  };
  // A crossing is judged where the line between two eyes meets the gate's plane. From (0, 1.5, 1)
  // to (0.1, 1.4, -0.2) that is five sixths of the way, at x = 0.083, y = 1.417, inside the
  // opening. The walk round the frame meets the plane at x = -1.2, well past the half width of
  // 0.64, so it does not count. The depth rule is separate: it ignores x and ends the stay
  // somewhere between 0.44 and 0.46 m on the room side.
  const Case cases[] = {
      {"the first update after a reset never crosses", 1.0f, false, {Vec3(0, 1.5f, 1.0f), Vec3(0, 1.5f, 1.2f)}, false, {}},
      {"through the opening from the room side enters", 1.0f, false, {Vec3(0, 1.5f, -1), Vec3(0, 1.5f, 1)}, true, {true}},
      {"and back through it leaves", 1.0f, false, {Vec3(0, 1.5f, -1), Vec3(0, 1.5f, 1), Vec3(0.1f, 1.4f, -0.2f)}, false,
       {true, false}},
      {"walking round the frame never enters", 1.0f, false,
       {Vec3(-1.2f, 1.5f, -1), Vec3(-1.2f, 1.5f, 0.5f), Vec3(0, 1.5f, 0.6f), Vec3(0, 1.5f, 2)}, false, {}},
      {"stopping on the plane from the room side enters", 1.0f, false, {Vec3(0, 1.2f, -0.5f), Vec3(0, 1.2f, 0)}, true,
       {true}},
      {"a shut door lets nobody through", 0.0f, false, {Vec3(0, 1.66f, -1), Vec3(0, 1.66f, 1)}, false, {}},
      {"over the slit's top is beside the door", 0.07f, false, {Vec3(0, 1.7f, -1), Vec3(0, 1.7f, 1)}, false, {}},
      {"an inside eye 0.46 m on the room side leaves without a crossing", 1.0f, true, {Vec3(2.0f, 1.5f, -0.46f)}, false,
       {true, false}},
      {"0.44 m is not deep enough", 1.0f, true, {Vec3(2.0f, 1.5f, -0.44f)}, true, {true}},
      {"an inside eye walking round the door stays inside", 1.0f, true,
       {Vec3(0, 1.5f, 1), Vec3(-1.0f, 1.5f, 0.3f), Vec3(-1.0f, 1.5f, -0.3f)}, true, {true}},
      {"the depth rule acts on the first update after a reset", 1.0f, true, {Vec3(0, 1.5f, -0.9f)}, false, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The list outlives each gate, so it is emptied before the next case; the old gate is freed so
    // that only one stands in the tree.
    emitted.clear();
    if (gate) gate->free_now();
    add_gate(c.opening, false);
    if (c.start_inside) gate->enter_studio();
    // The reset drops the previous eye, so the first update has nothing to form a line with. A
    // crossing therefore needs at least two eyes, while the depth rule needs only one.
    gate->reset_view();
    for (const Vec3& e : c.eyes) gate->update_view(world(e));
    EXPECT_EQ(gate->inside(), c.inside);
    EXPECT_EQ(emitted, c.emitted);
  }
}

TEST_F(GateTree, DirectEntriesAndExitsEmitOncePerChange) {
  add_gate();
  gate->enter_studio();
  gate->enter_studio();
  EXPECT_TRUE(gate->inside());
  gate->exit_studio();
  gate->exit_studio();
  EXPECT_FALSE(gate->inside());
  EXPECT_EQ(emitted, (std::vector<bool>{true, false}));
  // The signal comes after the change.
  bool seen = false;
  // The handler compares its argument with the gate's state at that moment. It would leave false
  // behind if the signal came before the change, and so would a signal that never came.
  gate->crossed.connect([&](bool in) { seen = in == gate->inside(); });
  gate->enter_studio();
  EXPECT_TRUE(seen);
}

TEST_F(GateTree, TheOpeningIsClampedAndReachesEveryMaterial) {
  add_gate(0.3f);
  auto a = study_material();
  auto b = study_material();
  gate->register_material(a);
  gate->register_material(a);
  gate->register_material(b);
  EXPECT_EQ(gate->registered_count(), 2);
  ASSERT_EQ(gate->materials().size(), 2u);
  EXPECT_EQ(gate->materials()[0], a);
  // No opening has been set since registration, so the material must receive the current value as
  // it is registered.
  EXPECT_FLOAT_EQ(*value_as_float(a->get_parameter("portal_open")), 0.3f);
  struct Case {
    float amount, opening;
  };
  for (const Case& c : {Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.42f, 0.42f}}) {
    gate->set_portal_open(c.amount);
    EXPECT_FLOAT_EQ(gate->portal_open(), c.opening) << c.amount;
    for (const auto& m : {a, b}) EXPECT_FLOAT_EQ(*value_as_float(m->get_parameter("portal_open")), c.opening) << c.amount;
  }
  // The preset opening is clamped when the gate starts too.
  gate->free_now();
  add_gate(3.0f);
  EXPECT_FLOAT_EQ(gate->portal_open(), 1.0f);
}

TEST_F(GateTree, MovingAnAncestorReSendsWorldToPortalInTheSameFrame) {
  add_gate();
  auto a = study_material();
  auto b = study_material();
  gate->register_material(a);
  gate->register_material(b);
  EXPECT_EQ(value_as_bool(a->get_parameter("portal_clip")), true);
  // Takes a gate point to the world with the gate's present transform and back with the matrix
  // stored in the material. The point returns unchanged only if the two agree; a matrix left from
  // before the move would put it elsewhere.
  const auto door_centre_in_gate = [&](const std::shared_ptr<ShaderMaterial>& m) {
    return Vec3(*value_as_mat4(m->get_parameter("world_to_portal")) * glm::vec4(world(Vec3(0, 1, 0)), 1.0f));
  };
  for (const Vec3& move : {Vec3(0.5f, 0, 0), Vec3(-2, 1, 4)}) {
    grandparent->set_position(move);
    // The move's x doubles as a turn in radians, 0.5 and then -2, so the matrix has to follow
    // rotation as well as position.
    grandparent->set_rotation(Vec3(0, move.x, 0));
    // No frame stepped: the materials already know.
    for (const auto& m : {a, b}) EXPECT_TRUE(is_equal_approx(door_centre_in_gate(m), Vec3(0, 1, 0), 1e-4f));
  }
}

TEST_F(GateTree, TheFrameFollowsTheOpening) {
  add_gate(0.5f);
  PortalFrame* frame = gate->frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->name(), "ZipperFrame");
  EXPECT_EQ(frame->parent(), gate);
  // These references are held while the opening changes below, so the frame has to rewrite the
  // instances of the same multimesh and not replace it.
  const MultiMesh& teeth = *frame->teeth()->multimesh();
  const MultiMesh& rods = *frame->rods()->multimesh();
  ASSERT_EQ(teeth.instance_count(), 2 * PortalGate::TEETH);
  ASSERT_EQ(rods.instance_count(), 2 * PortalGate::TEETH);
  EXPECT_EQ(frame->teeth()->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(frame->pull()->cast_shadow(), ShadowCasting::Off);
  struct Case {
    float opening;
    float bottom;  // min(0.18, sill)
  };
  // At 0.5 the sill is 0.78, so the limit of 0.18 holds; at 0.95 the sill has dropped to 0.078 and
  // takes over.
  for (const Case& c : {Case{0.5f, 0.18f}, Case{0.95f, 0.078f}, Case{0.0f, 0.18f}}) {
    gate->set_portal_open(c.opening);
    const PortalAperture ap{c.opening};
    const float top = ap.top();
    // The frame starts at 0.18 m, or at the sill once it is lower.
    const float bottom = std::min(0.18f, ap.sill());
    ASSERT_NEAR(bottom, c.bottom, 1e-5f);
    for (int side : {-1, 1}) {
      // The left side fills the first half of the instances and the right side the second, so
      // right tooth i is at TEETH + i.
      const int base = side < 0 ? 0 : PortalGate::TEETH;
      for (int i : {0, 20, 47}) {
        // The height is cut into 48 equal steps: tooth 0 starts at the bottom and tooth 47 ends at
        // the top. Shut, each step is (1.66 - 0.18) / 48 = 0.0308 m, so even then the two points
        // differ and the direction can be normalized.
        const Vec3 a = ap.edge(bottom + (top - bottom) * float(i) / 48, side);
        const Vec3 b = ap.edge(bottom + (top - bottom) * float(i + 1) / 48, side);
        const Transform3D tooth = teeth.instance_transform(base + i);
        EXPECT_TRUE(is_equal_approx(tooth.origin, a, 1e-4f)) << c.opening << " side " << side << " tooth " << i;
        EXPECT_TRUE(is_equal_approx(tooth.basis[1], normalized(b - a), 1e-4f));
        // For a step straight up, up crossed with +Z gives +X. The order of the factors matters,
        // as swapping them would turn the tooth round.
        EXPECT_TRUE(is_equal_approx(tooth.basis[0], cross(normalized(b - a), Vec3(0, 0, 1)), 1e-4f));
        const Transform3D rod = rods.instance_transform(base + i);
        EXPECT_TRUE(is_equal_approx(rod.origin, (a + b) * 0.5f, 1e-4f));
        EXPECT_NEAR(length(rod.basis[1]), 0.51f * length(b - a), 1e-5f);
        EXPECT_NEAR(length(rod.basis[0]), 0.0048f, 1e-6f);
      }
    }
    const float sill = ap.sill();
    // At 0.5 the sill is 0.78 and has no width, so the pull is at x = 0, y = 0.72. At 0.95 the
    // sill less 0.06 would be 0.018, and the floor of 0.09 applies.
    EXPECT_TRUE(is_equal_approx(frame->pull()->position(),
                                Vec3(-ap.half_width(sill) * c.opening, std::max(0.09f, sill - 0.06f), 0.026f), 1e-5f))
        << c.opening;
    EXPECT_NEAR(frame->front_light()->energy, 0.08f + 0.26f * c.opening, 1e-6f);
  }
  // Half open, the fork is still pinched: the pull sits on the centre line;
  // at 0.95 it has slid toward the left jamb.
  gate->set_portal_open(0.5f);
  EXPECT_NEAR(frame->pull()->position().x, 0.0f, 1e-6f);
  gate->set_portal_open(0.95f);
  EXPECT_LT(frame->pull()->position().x, -0.4f);
}

TEST_F(GateTree, WithoutTheFrameOrAFullRendererThereIsNeitherFrameNorStencil) {
  add_gate(1.0f, false);
  EXPECT_EQ(gate->frame(), nullptr);
  EXPECT_EQ(gate->find_child("ZipperFrame"), nullptr);
  // The null backend is the compatibility class: no stencil quad, and
  // registered materials are not masked.
  EXPECT_EQ(gate->stencil_quad(), nullptr);
  auto m = study_material();
  gate->register_material(m);
  EXPECT_FALSE(m->stencil.used());
  gate->set_portal_open(0.5f);
  // The clip uniforms do not depend on the stencil, so the opening still reaches a material that
  // is not masked.
  EXPECT_FLOAT_EQ(*value_as_float(m->get_parameter("portal_open")), 0.5f);
}

}  // namespace
}  // namespace orv::shell
