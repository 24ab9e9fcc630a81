// The walker machine's instanced buffer and primitive meshes: a batch's
// first fill fixes its instances, later fills only move them; shafts,
// tubes and pads have their counts, poses and outward faces.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/mesh.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

using Walkers = CytoskeletonWalkers;

Transform3D at(float x) { return Transform3D::from_origin(Vec3(x, 0, 0)); }

TEST(WalkerBatch, FirstFillFixesCountAndColours) {
  Walkers machine;
  // The batch becomes a child of the machine, so the raw pointer stays usable for as long as the
  // machine keeps it.
  Batch* batch = machine._batch("Heads", Walkers::_sphere(8, 4), nullptr);
  ASSERT_EQ(batch->parent(), &machine);
  EXPECT_EQ(batch->name(), "Heads");
  EXPECT_EQ(batch->cast_shadow(), ShadowCasting::Off);
  const MultiMesh& buffer = *batch->multimesh();
  EXPECT_TRUE(buffer.use_colors());
  EXPECT_FALSE(buffer.use_custom_data());

  // An empty first fill leaves the batch collecting.
  batch->finish();
  // Finishing with nothing collected must not fix the count at zero, or the two puts below would
  // count as overflow.
  EXPECT_EQ(buffer.instance_count(), 0);
  const Color red = pigment(0xff0000), dim = pigment(0x404040);
  batch->put(at(1), red);
  batch->put(at(2), dim);
  // During the first fill the cursor counts the puts while their poses and colours wait in lists;
  // the buffer has no instances until finish.
  EXPECT_EQ(batch->cursor, 2);
  EXPECT_EQ(buffer.instance_count(), 0);
  batch->finish();
  ASSERT_EQ(buffer.instance_count(), 2);
  EXPECT_EQ(batch->cursor, 0);
  EXPECT_TRUE(batch->poses.empty());
  EXPECT_TRUE(batch->inks.empty());
  EXPECT_EQ(buffer.instance_transform(1).origin, Vec3(2, 0, 0));
  // The buffer holds linear colours. The grey is what proves the conversion: 0x40 is 0.251 in sRGB
  // and about 0.051 linear, while pure red's zeros and ones are the same in both.
  EXPECT_TRUE(buffer.instance_color(1).is_equal_approx(dim.srgb_to_linear()));

  // Later fills move the instances, keep their colours and allocate nothing.
  const float* storage = buffer.buffer().data();
  const std::size_t size = buffer.buffer().size();
  // The green is passed only to be ignored: instance 0 must still read red afterwards.
  batch->put(at(5), pigment(0x00ff00));
  batch->put(at(6), pigment(0x00ff00));
  batch->finish();
  EXPECT_EQ(buffer.instance_transform(0).origin, Vec3(5, 0, 0));
  EXPECT_EQ(buffer.instance_transform(1).origin, Vec3(6, 0, 0));
  EXPECT_TRUE(buffer.instance_color(0).is_equal_approx(red.srgb_to_linear()));
  EXPECT_EQ(buffer.buffer().data(), storage);

  // A fill longer than the first writes nothing past it, warned once per batch.
  testing::internal::CaptureStdout();
  // Each fill puts x = 10 to 14 into two instances, so 10 and 11 land and three are dropped. The
  // second fill must add no text, since the output is compared whole with a single warning.
  for (int fill = 0; fill < 2; ++fill) {
    for (int i = 0; i < 5; ++i) batch->put(at(10.0f + i), red);
    batch->finish();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string warning = "WARNING: Batch Heads: a fill put more than its 2 instances; the rest are dropped\n";
  EXPECT_EQ(out, warning);
  EXPECT_EQ(buffer.instance_count(), 2);
  EXPECT_EQ(buffer.buffer().size(), size);
  EXPECT_EQ(buffer.instance_transform(1).origin, Vec3(11, 0, 0));
  // The cursor returns to zero even after an overlong fill, so the next fill starts again at
  // instance 0.
  EXPECT_EQ(batch->cursor, 0);
}

TEST(WalkerPoses, AxesAndSpansLayTheUnitShapes) {
  // The first two axes are near vertical (the second has y of about -0.994 once normalised) and
  // the last two are not, so both guides are used.
  for (const Vec3& z : {Vec3(0, 1, 0), Vec3(0.1f, -0.99f, 0.05f), Vec3(0.6f, 0.8f, 0), Vec3(0, 0, -1)}) {
    const Vec3 axis = glm::normalize(z);
    const Basis b = Walkers::_axes(axis);
    SCOPED_TRACE(testing::Message() << axis.x << "," << axis.y << "," << axis.z);
    EXPECT_TRUE(b.is_orthonormal());
    // Orthonormal alone would admit a mirrored basis, which would turn the faces of a mesh inside
    // out.
    EXPECT_GT(b.determinant(), 0.0f);
    EXPECT_TRUE(is_equal_approx(b[2], axis));
    // x is square to the guide: +z for a near-vertical axis, else +y.
    EXPECT_NEAR(b[0][std::abs(axis.y) >= 0.96f ? 2 : 1], 0.0f, 1e-6f);
  }
  struct Span {
    Vec3 a, b;
    float r;
  };
  for (const Span& s : {Span{Vec3(0.1f, 0.2f, 0.3f), Vec3(0.4f, -0.1f, 0.35f), 0.002f},
                        Span{Vec3(0, 0, 1), Vec3(0, 0, -1), 0.5f}, Span{Vec3(1, 1, 1), Vec3(1, 3, 1), 0.1f}}) {
    // A unit shape runs from z = -0.5 to 0.5 with radius 1; the pose carries those ends to a and b
    // and scales the cross-section to r.
    const Transform3D pose = Walkers::_span_pose(s.a, s.b, s.r);
    EXPECT_TRUE(is_equal_approx(pose * Vec3(0, 0, -0.5f), s.a, 1e-5f));
    EXPECT_TRUE(is_equal_approx(pose * Vec3(0, 0, 0.5f), s.b, 1e-5f));
    EXPECT_NEAR(glm::length(pose.basis[0]), s.r, 1e-6f);
    EXPECT_NEAR(glm::dot(pose.basis[0], s.b - s.a), 0.0f, 1e-5f);
  }
  Walkers machine;
  Batch* batch = machine._batch("Beads", Walkers::_sphere(6, 3), nullptr);
  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), 0.7f);
  // The radii apply along the local axes before the turn. A turn about y leaves the y radius
  // upright, hence 2 + 0.2 = 2.2 below, while the z radius follows the turned z column.
  Walkers::_ell(*batch, Vec3(1, 2, 3), turn, Vec3(0.1f, 0.2f, 0.3f), pigment(0xffffff));
  Walkers::_span(*batch, Vec3(0), Vec3(0, 0, 2), 0.1f, pigment(0xffffff));
  batch->finish();
  const Transform3D ell = batch->multimesh()->instance_transform(0);
  EXPECT_TRUE(is_equal_approx(ell * Vec3(0, 1, 0), Vec3(1, 2.2f, 3), 1e-5f));
  EXPECT_TRUE(is_equal_approx(ell * Vec3(0, 0, 1), Vec3(1, 2, 3) + turn[2] * 0.3f, 1e-5f));
  EXPECT_TRUE(is_equal_approx(batch->multimesh()->instance_transform(1).origin, Vec3(0, 0, 1)));
  // Two beads of a 13-bead ring, spaced 2 percent wide: the circumference 0.07854 over 13 is
  // 0.00604, times 1.02 and doubled about 0.01232.
  EXPECT_NEAR(Walkers::_round_dimer_pitch(0.0125f), 2 * 1.02f * 6.2831853f * 0.0125f / 13, 1e-8f);
  const auto curve = Walkers::_curve(Vec3(0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0), 4);
  ASSERT_EQ(curve.size(), 5u);
  EXPECT_EQ(curve.front(), Vec3(0));
  EXPECT_EQ(curve.back(), Vec3(0, 1, 0));
  // Four steps give five points of a cubic Bezier, and the middle one weighs its controls 1, 3, 3,
  // 1 over 8: x = 6/8, y = 4/8.
  EXPECT_TRUE(is_equal_approx(curve[2], Vec3(0.75f, 0.5f, 0)));
}

TEST(WalkerPrimitives, ShaftResolutionsAndBraid) {
  struct Case {
    bool braided, lean, xr;
    int segments, sides, strands;
  };
  for (const Case& c :
       {Case{true, false, false, 96, 12, 2}, Case{true, false, true, 36, 7, 2}, Case{true, true, false, 10, 6, 2},
        Case{false, false, false, 1, 6, 1}, Case{false, true, false, 10, 6, 1}}) {
    SCOPED_TRACE(testing::Message() << c.braided << c.lean << c.xr);
    const auto shaft = Walkers::_shaft(c.braided, c.lean, c.xr);
    ASSERT_TRUE(shaft);
    // The end caps reuse the ring vertices and add none. The plain rod has 2 rings of 6, so 12
    // vertices, and 12 side triangles plus 4 for each cap, 20 in all.
    EXPECT_EQ(shaft->vertex_count(), c.strands * (c.segments + 1) * c.sides);
    EXPECT_EQ(shaft->triangle_count(), c.strands * (2 * c.segments * c.sides + 2 * (c.sides - 2)));
    const Aabb box = shaft->aabb();
    // The length must be exactly one about the origin, because _span_pose places the ends from z =
    // -0.5 and 0.5.
    EXPECT_NEAR(box.position.z, -0.5f, 1e-6f);
    EXPECT_NEAR(box.position.z + box.size.z, 0.5f, 1e-6f);
  }
  // The plain rod is the unit cylinder; its side faces point out.
  const SurfaceArrays rod = Walkers::_shaft(false)->surface(0)->arrays;
  for (int v = 0; v < rod.vertex_count(); ++v) {
    ASSERT_NEAR(std::hypot(rod.positions[v].x, rod.positions[v].y), 1.0f, 1e-6f);
    ASSERT_TRUE(is_equal_approx(rod.normals[v], Vec3(rod.positions[v].x, rod.positions[v].y, 0)));
  }
  // The 12 side triangles come first in the index list; the caps after them face along z and would
  // fail this radial test.
  for (std::size_t t = 0; t < 2 * 6 * 3; t += 3) {
    const Vec3 &a = rod.positions[rod.indices[t]], &b = rod.positions[rod.indices[t + 1]],
               &c = rod.positions[rod.indices[t + 2]];
    const Vec3 centre = (a + b + c) / 3.0f;
    // The cross product is taken as c before b, so an outward result means the corners run
    // clockwise seen from outside.
    ASSERT_GT(glm::dot(glm::cross(c - a, b - a), Vec3(centre.x, centre.y, 0)), 0.0f) << t / 3;
  }
  // The braid's second strand is the tan one; both strands are built alike every time.
  const auto braid = Walkers::_shaft(true);
  const SurfaceArrays& b = braid->surface(0)->arrays;
  // A strand of the full braid has 97 rings of 12 vertices, so the second strand starts at vertex
  // 1164.
  const Color strand0 = b.colors[0], strand1 = b.colors[97 * 12];
  EXPECT_GT(strand1.r - strand1.b, strand0.r - strand0.b + 0.2f);
  EXPECT_EQ(b, Walkers::_shaft(true)->surface(0)->arrays);
}

TEST(WalkerPrimitives, TubesCarryTheirRingsAndTheDriftChannel) {
  MeshBuilder st;
  // Four floats per vertex in custom channel 0: the drift point in the first three and its
  // strength in the fourth.
  st.set_custom_components(0, 4);
  const std::vector<Vec3> path{Vec3(0), Vec3(0, 0, 0.01f), Vec3(0.002f, 0, 0.02f), Vec3(0.006f, 0, 0.03f)};
  const std::vector<float> radius{0.001f, 0.002f, 0.002f, 0.001f};
  const std::vector<Color> ink(4, pigment(0xc08040));
  const Vec3 far = Vec3(0.3f, 0.2f, 0.6f);
  const int end = Walkers::_tube(st, path, radius, ink, 6, 0, 0.5f, far, far + Vec3(0.01f, 0, 0));
  EXPECT_EQ(end, 24);
  // Both builders take the first free vertex index and return the next. The tube's 4 rings of 6
  // end at 24, and the pad adds 8 vertices from there; a wrong start would tie its faces to the
  // tube's vertices.
  const int pads = Walkers::_pad(st, Vec3(1, 1, 1), 0.5f, pigment(0xffffff), end);
  EXPECT_EQ(pads, 32);
  SurfaceArrays a;
  ASSERT_EQ(st.commit_to_arrays(a), Error::Ok);
  // The tube is open at both ends: 3 spans of 6 quads make 36 triangles, and the pad adds 12.
  EXPECT_EQ(a.indices.size(), static_cast<std::size_t>((2 * 3 * 6 + 12) * 3));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 6; ++j) {
      const int v = i * 6 + j;
      ASSERT_NEAR(glm::length(a.positions[v] - path[i]), radius[i], 1e-7f) << v;
      // The u coordinate is zero at the ends and swells between them, about 0.866 on rings 1 and
      // 2; v is the constant passed in.
      ASSERT_EQ(a.uvs[v], Vec2(std::sin(3.1415927f * static_cast<float>(i) / 3), 0.5f)) << v;
      // One drift point per ring, far from the hub: full strength.
      const float* c = &a.custom[0].data[static_cast<std::size_t>(v) * 4];
      ASSERT_TRUE(is_equal_approx(Vec3(c[0], c[1], c[2]), far + Vec3(0.01f * static_cast<float>(i) / 3, 0, 0)));
      ASSERT_FLOAT_EQ(c[3], 1.0f);
    }
  // The first ring's normal leans back against the widening radius.
  EXPECT_LT(glm::dot(a.normals[0], Vec3(0, 0, 1)), -0.05f);
  for (int v = 24; v < 32; ++v)
    ASSERT_TRUE(is_equal_approx(a.normals[v], glm::normalize(a.positions[v] - Vec3(1)), 1e-5f));
  // Pad faces point out of the bipyramid.
  for (std::size_t t = 36 * 3; t < a.indices.size(); t += 3) {
    const Vec3 &p0 = a.positions[a.indices[t]], &p1 = a.positions[a.indices[t + 1]],
               &p2 = a.positions[a.indices[t + 2]];
    ASSERT_GT(glm::dot(glm::cross(p2 - p0, p1 - p0), (p0 + p1 + p2) / 3.0f - Vec3(1)), 0.0f) << t / 3;
  }
  // Rings at the spindle hub are pinned.
  const Vec3 hub(static_cast<float>(Journey::H.x), static_cast<float>(Journey::H.y), static_cast<float>(Journey::H.z));
  EXPECT_EQ(Walkers::_freedom(hub), 0.0f);
  // Full freedom is already reached 0.05 from the hub.
  EXPECT_EQ(Walkers::_freedom(hub + Vec3(0.05f, 0, 0)), 1.0f);
}

}  // namespace
}  // namespace orv::shell
