// The intro emblem: once per run, placed square to the gaze, its cradle,
// orb and stars, and a 3.2 s timeline in real time with a skip to lockup.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "engine/math/polygon.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/ui/riser.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::Riser;

namespace {

Transform3D head_at(const Vec3& position, const Basis& basis = Basis()) { return Transform3D(basis, position); }

// The value -99 stands for a missing material, a missing parameter or one that is not a float. It
// lies far outside the values the tests expect, so each of these fails the comparison instead of
// crashing.
float param(const MeshInstance* node, std::string_view name) {
  auto m = std::dynamic_pointer_cast<ShaderMaterial>(node->material_override());
  return m ? value_as_float(m->get_parameter(name)).value_or(-99.0f) : -99.0f;
}
float param(const MultiMeshInstance* node, std::string_view name) {
  auto m = std::dynamic_pointer_cast<ShaderMaterial>(node->material_override());
  return m ? value_as_float(m->get_parameter(name)).value_or(-99.0f) : -99.0f;
}

struct Emblem {
  test::TempTree t;
  Riser* riser = t.tree().root()->make_child<Riser>();
  // This reference turns empty when the tree frees the emblem, which the plain pointer above
  // cannot show. Once it is empty, riser dangles and must not be used.
  Ref<Riser> ref{riser};
  bool start(const Transform3D& head = head_at(Vec3(0, 1.6f, 0))) { return riser->start(head); }
  // Frames of `ms` until the emblem is gone; the count, or -1 after `cap`.
  int frames_until_freed(double ms, int cap = 2000) {
    // Counting starts at 1, so the result includes the frame in which the emblem is freed.
    for (int i = 1; i <= cap; ++i) {
      t.tree().step(ms);
      if (!ref) return i;
    }
    return -1;
  }
};

}  // namespace

TEST(Riser, ItPlaysOncePerRunAndOnlyInTheScene) {
  Emblem e;
  EXPECT_FALSE(Riser::played(e.t.tree()));
  EXPECT_EQ(e.riser->children().size(), 0u) << "nothing is built before the start";
  ASSERT_TRUE(e.start());
  EXPECT_TRUE(Riser::played(e.t.tree()));
  auto* second = e.t.tree().root()->make_child<Riser>();
  EXPECT_FALSE(second->start(head_at(Vec3(0, 1.6f, 0))));
  EXPECT_EQ(second->children().size(), 0u) << "a second start builds nothing";
  // A time of -1 marks an emblem that has not started, as distinct from 0, the first moment of the
  // timeline.
  EXPECT_EQ(second->time(), -1.0);

  test::TempTree other;
  Riser loose;
  // This emblem was never added to a tree, so its start is refused and no run is marked as played.
  EXPECT_FALSE(loose.start(head_at(Vec3(0.0f))));
  EXPECT_FALSE(Riser::played(other.tree())) << "each run has its own flag";
}

TEST(Riser, ItStandsSquareToTheGazeWithoutRoll) {
  struct Case {
    const char* what;
    Transform3D head;
    Vec3 at;
    Vec3 up;  // the emblem's y axis
  };
  // The expected up axis is (0, cos 0.4, sin 0.4), about (0, 0.92, 0.39): the pitch tips the
  // emblem back to face the head, while the 0.3 of roll does not appear in it.
  const float pitch = 0.4f;
  const Basis pitched = Basis::from_euler(Vec3(pitch, 0.0f, 0.3f));  // looking up, rolled
  // Here the gaze is parallel to the world's up, which then gives no direction for the emblem's
  // top, so the head's own up has to serve.
  const Basis straight_up = Basis::from_euler(Vec3(kPiF / 2, 0.7f, 0.0f));
  const Case cases[] = {
      {"straight ahead", head_at(Vec3(0, 1.6f, 0)), Vec3(0, 1.6f, -1.25f), Vec3(0, 1, 0)},
      {"looking up with a rolled head", head_at(Vec3(1, 1.5f, 2), pitched),
       Vec3(1, 1.5f, 2) - pitched[2] * 1.25f, Vec3(0, std::cos(pitch), std::sin(pitch))},
      {"straight up: the head's own up", head_at(Vec3(0, 1.5f, 0), straight_up), Vec3(0, 1.5f, 0) - straight_up[2] * 1.25f,
       normalized(straight_up[1])},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Emblem e;
    ASSERT_TRUE(e.start(c.head));
    const Transform3D placed = e.riser->global_transform();
    // Each expected position is the head moved 1.25 m against its z axis, that is, along the gaze.
    EXPECT_TRUE(is_equal_approx(placed.origin, c.at, 1e-4f));
    EXPECT_TRUE(is_equal_approx(placed.basis[2], normalized(c.head.basis[2]), 1e-4f)) << "facing back at the head";
    // Both vectors have unit length, so a dot product of 1 means that they point the same way.
    EXPECT_NEAR(glm::dot(placed.basis[1], c.up), 1.0f, 1e-4f);
    EXPECT_TRUE(is_equal_approx(placed.basis.xform(e.riser->emblem_up()), Vec3(0, 1, 0), 1e-4f))
        << "emblem_up is the world's up in the emblem's frame";
  }
}

TEST(Riser, ASkipBeforeLockupJumpsThereAndTheIntroEndsAtThreePointTwo) {
  Emblem e;
  ASSERT_TRUE(e.start());
  for (int i = 0; i < 50; ++i) e.t.tree().step(10);
  EXPECT_NEAR(e.riser->time(), 0.5, 1e-9);
  e.riser->skip_to_lockup();
  // The skip is a request that takes effect in the next frame. That frame sets the clock to lockup
  // and adds none of its own 10 ms.
  e.t.tree().step(10);
  // Lockup lies at 1.65 s, so 1.55 s are left of the 3.2 s, which is where the count of 155 frames
  // comes from.
  EXPECT_DOUBLE_EQ(e.riser->time(), Riser::DONE) << "the skip frame does not advance";
  // 1.55 s later it is gone: 155 frames of 10 ms, and not one frame sooner.
  EXPECT_EQ(e.frames_until_freed(10), 155);
}

TEST(Riser, ASkipAfterLockupChangesNothing) {
  Emblem e;
  ASSERT_TRUE(e.start());
  for (int i = 0; i < 200; ++i) e.t.tree().step(10);
  e.riser->skip_to_lockup();
  e.t.tree().step(10);
  // The clock has passed 1.65 s, so the skip must not pull it back: it simply moves on to 2.01 s,
  // and the remaining 1.19 s take 119 frames.
  EXPECT_NEAR(e.riser->time(), 2.01, 1e-9);
  EXPECT_EQ(e.frames_until_freed(10), 119);
}

TEST(Riser, ItLastsThreePointTwoSecondsOfRealTimeAtAnyTimeScale) {
  for (double scale : {1.0, 0.5, 2.0}) {
    SCOPED_TRACE(scale);
    Emblem e;
    e.t.tree().set_time_scale(scale);
    ASSERT_TRUE(e.start());
    // If the timeline followed the scaled delta, a scale of 0.5 would need 400 frames and a scale
    // of 2 only 100.
    EXPECT_EQ(e.frames_until_freed(16), 200) << "3200 ms in 16 ms frames";
  }
}

TEST(Riser, TheTimelineDrivesVisibilityScaleBobAndShaderValues) {
  Emblem e;
  ASSERT_TRUE(e.start());
  struct Moment {
    double t;
    bool cradle, orb;
    float gather, forge, condense, sunset;
  };
  // smoothstep values at the chosen moments.
  auto ss = [](double a, double b, double x) {
    // The clamp holds the value at 0 before the range and at 1 after it. For gather at 0.5 s, u =
    // 0.5 / 0.85 = 0.588, and u * u * (3 - 2u) gives about 0.631.
    const double u = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return float(u * u * (3 - 2 * u));
  };
  // The moments must ascend, since the tree can only be stepped forward. Sunset is the one plain
  // ramp among them: at 2.8 s it is 0.45 / 0.85, about 0.53, without smoothing.
  const Moment moments[] = {
      {0.0, false, false, 0.0f, 0.0f, 0.0f, 0.0f},
      {0.5, false, false, ss(0, 0.85, 0.5), 0.0f, 0.0f, 0.0f},
      {0.9, true, false, 1.0f, ss(0.85, 1.65, 0.9), 0.0f, 0.0f},
      {1.2, true, true, 1.0f, ss(0.85, 1.65, 1.2), ss(0.93, 1.65, 1.2), 0.0f},
      {2.0, true, true, 1.0f, 1.0f, 1.0f, 0.0f},
      {2.8, true, true, 1.0f, 1.0f, 1.0f, float((2.8 - 2.35) / 0.85)},
  };
  double at = 0.0;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.t);
    // The small allowance absorbs the rounding of the repeated 0.01 sums; without it a sum just
    // below the mark would cost one frame too many. The first moment steps no frame, so the start
    // itself must set the values for time 0.
    while (at + 1e-9 < m.t) {
      e.t.tree().step(10);
      at += 0.01;
    }
    ASSERT_NEAR(e.riser->time(), m.t, 1e-6);
    EXPECT_EQ(e.riser->cradle()->is_visible(), m.cradle);
    EXPECT_EQ(e.riser->orb()->is_visible(), m.orb);
    EXPECT_NEAR(param(e.riser->stars(), "gather"), m.gather, 1e-5f);
    EXPECT_NEAR(param(e.riser->cradle(), "forge"), m.forge, 1e-5f);
    EXPECT_NEAR(param(e.riser->orb(), "condense"), m.condense, 1e-5f);
    EXPECT_NEAR(param(e.riser->stars(), "condense"), m.condense, 1e-5f);
    EXPECT_NEAR(param(e.riser->cradle(), "sunset"), m.sunset, 1e-5f);
    EXPECT_NEAR(param(e.riser->stars(), "elapsed"), float(m.t), 1e-5f);
    EXPECT_NEAR(param(e.riser->orb(), "elapsed"), float(m.t), 1e-5f);
    // The orb grows as it condenses, from 0.68 to full size. At 1.2 s condense is about 0.316,
    // which gives a scale of about 0.78.
    EXPECT_NEAR(e.riser->orb()->scale().x, 0.68f + 0.32f * m.condense, 1e-5f);
    // The bob is a 2 mm sine with a period of 1.8 s that begins at lockup and is eased in over
    // 0.24 s, so the group rests at its origin before that. At 2.0 s it stands about 1.9 mm up
    // along the world's vertical.
    const double breath = 0.002 * std::sin(2 * M_PI * (m.t - 1.65) / 1.8) * ss(1.65, 1.89, m.t);
    EXPECT_TRUE(is_equal_approx(e.riser->group()->position(), e.riser->emblem_up() * float(breath), 1e-7f));
  }
}

TEST(Riser, ItsPartsAreNamedQuietAndSortedBeforeTheGlassInterface) {
  Emblem e;
  ASSERT_TRUE(e.start());
  Node* group = e.riser->find_child("CobaltCradleEmblem");
  ASSERT_EQ(group, e.riser->group());
  EXPECT_EQ(group->find_child("BeveledCradle"), e.riser->cradle());
  EXPECT_EQ(group->find_child("GlassOrb"), e.riser->orb());
  EXPECT_EQ(group->find_child("Starlight"), e.riser->stars());
  struct Part {
    const char* name;
    GeometryInstance* node;
    int priority;
  };
  // The priorities rise from cradle to orb to stars and all stay below zero, so the parts keep
  // this order among themselves.
  const Part parts[] = {{"cradle", e.riser->cradle(), -6}, {"orb", e.riser->orb(), -5}, {"stars", e.riser->stars(), -4}};
  for (const Part& p : parts) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.node->cast_shadow(), ShadowCasting::Off);
    auto m = std::dynamic_pointer_cast<ShaderMaterial>(p.node->material_override());
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->shader(), nullptr) << "loaded from the package";
    EXPECT_EQ(m->render_priority(), p.priority);
  }
  EXPECT_NEAR(param(e.riser->orb(), "radius"), Riser::ORB_RADIUS, 1e-7f);
  EXPECT_TRUE(is_equal_approx(e.riser->orb()->position(), Vec3(0, 0, Riser::ORB_Z)));
  auto stars = std::dynamic_pointer_cast<ShaderMaterial>(e.riser->stars()->material_override());
  EXPECT_EQ(value_as_vec3(stars->get_parameter("emblem_up")), e.riser->emblem_up());
  const Aabb orb_box = e.riser->orb()->mesh()->aabb();
  EXPECT_NEAR(orb_box.size.y, 2 * Riser::ORB_RADIUS, 1e-5f);
}

TEST(Riser, TheOutlineHasOneHundredAndTenPointsAroundAnOpenBand) {
  const std::vector<Vec2> outline = Riser::cradle_outline();
  ASSERT_EQ(outline.size(), 110u);
  // The function returns twice the signed area, so its sign gives the winding; the cradle test
  // below halves it where it needs the true area.
  EXPECT_GT(polygon_signed_area2(outline), 0.0f) << "counter-clockwise";
  // The band's outer edge measures 0.24 m across; the stroke reaches beyond it
  // at the lower left only, and the band is open at the top.
  float widest = 0.0f;
  int beyond = 0;
  for (const Vec2& p : outline) {
    const float r = glm::length(p);
    widest = std::max(widest, r);
    // The tenth of a millimetre above 0.12 m keeps points on the outer edge from counting as the
    // stroke through rounding.
    if (r > 0.1201f) {
      ++beyond;
      EXPECT_LT(p.x, 0.0f);
      EXPECT_LT(p.y, 0.0f);
    }
  }
  EXPECT_NEAR(std::count_if(outline.begin(), outline.end(), [](Vec2 p) { return std::abs(glm::length(p) - 0.12f) < 1e-5f; }),
              10 + 23 + 2, 2);
  EXPECT_GT(beyond, 10) << "the stroke";
  // The two probes lie at the same distance from the centre, one above and one below, so only the
  // gap can explain their different answers.
  EXPECT_FALSE(point_in_polygon(Vec2(0.0f, 0.1f), outline)) << "the gap at the top";
  EXPECT_TRUE(point_in_polygon(Vec2(0.0f, -0.1f), outline)) << "the band at the bottom";
  EXPECT_FALSE(point_in_polygon(Vec2(0.0f), outline)) << "the middle is open";
  // A simple polygon: its triangles cover exactly its area.
  const std::vector<int> tris = triangulate_polygon(outline);
  // Absolute areas are summed, so overlapping or spilling triangles would push the total above the
  // outline's area. Both sides are doubled areas and can be compared directly.
  float covered = 0.0f;
  for (std::size_t i = 0; i + 2 < tris.size(); i += 3)
    covered += std::abs(polygon_signed_area2({outline[tris[i]], outline[tris[i + 1]], outline[tris[i + 2]]}));
  EXPECT_NEAR(covered, polygon_signed_area2(outline), 1e-6f);
}

TEST(Riser, TheCradleIsAClosedBevelledSlabOfFourHundredAndFortyVertices) {
  const auto outline = Riser::cradle_outline();
  auto mesh = Riser::cradle_mesh(outline);
  ASSERT_NE(mesh, nullptr);
  // The 440 vertices are four rings of the 110 outline points, which is why the checks below step
  // through the arrays by 110.
  EXPECT_EQ(mesh->vertex_count(), 440);
  const SurfaceArrays& a = mesh->surface(0)->arrays;
  // Every edge is shared by exactly two triangles, run both ways.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  double volume = 0.0;
  for (int e = 0; e + 2 < a.element_count(); e += 3) {
    const std::uint32_t v[3] = {a.element(e), a.element(e + 1), a.element(e + 2)};
    // Edges are keyed by vertex index and direction. In a closed, evenly wound mesh each directed
    // edge occurs once and its reverse occurs too; corners duplicated at the same place would
    // count as open edges.
    for (int k = 0; k < 3; ++k) ++edges[{v[k], v[(k + 1) % 3]}];
    // Each triangle adds the signed volume of the tetrahedron it forms with the origin. Over a
    // closed surface the parts outside cancel, and the sum is the enclosed volume.
    volume += glm::dot(a.positions[v[0]], glm::cross(a.positions[v[1]], a.positions[v[2]])) / 6.0;
  }
  int open = 0;
  for (const auto& [edge, count] : edges)
    if (count != 1 || edges.count({edge.second, edge.first}) != 1) ++open;
  EXPECT_EQ(open, 0) << "closed and consistently wound";
  // Clockwise fronts seen from outside give a negative signed volume of
  // about the outline's area times the 0.024 m thickness, less the bevels.
  const double area = polygon_signed_area2(outline) / 2.0;
  EXPECT_LT(volume, -area * 0.024 * 0.8);
  EXPECT_GT(volume, -area * 0.024);
  const Aabb box = mesh->aabb();
  EXPECT_NEAR(box.position.z, -0.012f, 1e-6f);
  EXPECT_NEAR(box.size.z, 0.024f, 1e-6f);
  // The flat faces are inset by the bevel.
  EXPECT_NEAR(a.positions[0].z, -0.012f, 1e-7f);
  EXPECT_NEAR(glm::length(Vec2(a.positions[0]) - outline[0]), Riser::BEVEL, 5e-4f);
  // The first ring belongs to the face towards negative z and the last to the face towards
  // positive z, while the ring at 110 points sideways. Changing the ring order would break these
  // indices.
  EXPECT_EQ(a.normals[0], Vec3(0, 0, -1));
  EXPECT_EQ(a.normals[3 * 110], Vec3(0, 0, 1));
  EXPECT_NEAR(a.normals[110].z, 0.0f, 1e-7f);
}

TEST(Riser, TheStarsSitOnTheUnitSphereWithSeedsAndAFixedBox) {
  auto field = Riser::star_field();
  ASSERT_EQ(field->instance_count(), Riser::STAR_COUNT);
  ASSERT_TRUE(field->use_custom_data());
  EXPECT_NEAR(field->mesh()->aabb().size.x, Riser::STAR_SIZE, 1e-7f);
  float lowest = 1.0f, highest = -1.0f;
  for (int i = 0; i < Riser::STAR_COUNT; ++i) {
    const Vec4 c = field->instance_custom_data(i);
    // The custom data holds the direction packed into 0 to 1, so it is spread back to -1 to 1
    // before its length is checked.
    const Vec3 p = Vec3(c) * 2.0f - Vec3(1.0f);
    EXPECT_NEAR(glm::length(p), 1.0f, 1e-5f) << i;
    // The seed is the fractional part of i * 0.618034: 0 for the first star, 0.618034 for the
    // second and 0.236068 for the third.
    EXPECT_NEAR(c.w, float(i * 0.618034 - std::floor(i * 0.618034)), 1e-6f) << i;
    // The instances have no placement of their own, so bounds worked out from their transforms
    // would miss the spread of the stars. That is why the field needs the fixed box checked at the
    // end.
    EXPECT_EQ(field->instance_transform(i), Transform3D()) << i;
    lowest = std::min(lowest, p.y);
    highest = std::max(highest, p.y);
  }
  EXPECT_NEAR(highest, 1.0f - 1.0f / 168.0f, 1e-5f);
  EXPECT_NEAR(lowest, -1.0f + 1.0f / 168.0f, 1e-5f);
  ASSERT_TRUE(field->custom_aabb().has_value());
  // The box runs from -0.85 to 0.25 in y, so it reaches further down than up, and from -0.85 to
  // 0.85 in z.
  EXPECT_TRUE(field->aabb().is_equal_approx(Aabb(Vec3(-0.25f, -0.85f, -0.85f), Vec3(0.5f, 1.1f, 1.7f))));
}
