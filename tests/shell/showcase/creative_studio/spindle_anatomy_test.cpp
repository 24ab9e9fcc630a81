// The tabletop cell's spindle: the rays its candidate search accepts, the
// heroes it picks, its two rail meshes and hub batches, the shared zoom
// geometry, and the node trees it installs and poses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"
#include "shell/showcase/kit/portal_gate.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Checks the spindle from its mathematics up to its nodes. The first tests call the static easing,
// ellipsoid and search functions directly; the next read the rays, heroes and meshes of the single
// shared geometry; the last install node trees under a temporary scene and pose them. Poses are
// checked through shader uniforms, which uniform_of reads from a node's override material. A
// parameter that holds no float reads as NAN, which fails both equality and tolerance checks
// instead of passing by chance.
float uniform_of(const GeometryInstance& node, const char* name) {
  auto m = std::dynamic_pointer_cast<ShaderMaterial>(node.material_override());
  const ShaderValue v = m ? m->get_parameter(name) : ShaderValue{};
  return std::holds_alternative<float>(v) ? std::get<float>(v) : NAN;
}

// Finds a part by child index: 0 and 1 are the primary and peripheral rails, 2 and 3 the hub cores
// and mantles. The result is null for a child that is not a GeometryInstance, and callers use it
// unchecked, so the install order matters.
GeometryInstance* part(Node& spindle, int i) { return dynamic_cast<GeometryInstance*>(spindle.child(i)); }

TEST(SpindleAnatomy, ResolveEasesOnTheLogarithmOfMagnification) {
  struct Case {
    float from, to, m, expected;
  };
  // sqrt(12 * 90), about 32.9, is the geometric mean of the range, so it lies half way on a
  // logarithmic scale and eases to 0.5. Magnifications outside the range, such as 1 and 500, clamp
  // to 0 and 1.
  const Case cases[] = {
      {12, 90, 12, 0.0f},   {12, 90, 90, 1.0f},  {12, 90, std::sqrt(1080.0f), 0.5f},
      {12, 90, 1, 0.0f},    {12, 90, 500, 1.0f}, {14, 55, std::sqrt(14.0f * 55.0f), 0.5f},
  };
  for (const Case& c : cases) EXPECT_NEAR(Spindle::resolve(c.from, c.to, c.m), c.expected, 1e-5f) << c.m;
  // Q(u) = 6u^5 - 15u^4 + 10u^3, flat at both ends.
  EXPECT_NEAR(Spindle::quintic(0, 1, 0.25f), 6 * std::pow(0.25f, 5) - 15 * std::pow(0.25f, 4) + 10 * std::pow(0.25f, 3),
              1e-6f);
  // Near zero the cubic term rules: 10 * 0.01^3 is 1e-5, and the quartic term takes it just below
  // the limit.
  EXPECT_LT(Spindle::quintic(0, 1, 0.01f), 1e-5f);
}

TEST(SpindleAnatomy, EllipsoidExitAndTheApertureRim) {
  struct Case {
    Vec3 origin, direction, axes;
    float expected;
  };
  // The result is a multiple of the direction vector and not a distance: doubling the direction to
  // (2, 0, 0) halves the answer from 2 to 1. In the last case the origin is already 1 along an
  // axis of 2, which leaves 1.
  const Case cases[] = {
      {Vec3(0.0f), Vec3(1, 0, 0), Vec3(2, 3, 4), 2.0f},
      {Vec3(0.0f), Vec3(2, 0, 0), Vec3(2, 3, 4), 1.0f},
      {Vec3(0.0f), Vec3(0, 0, -1), Vec3(2, 3, 4), 4.0f},
      {Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(2, 3, 4), 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(Spindle::ellipsoid_exit(c.origin, c.direction, c.axes), c.expected, 1e-6f) << c.expected;

  float low = 1.0f, high = 0.0f;
  for (int i = 0; i <= 4000; ++i) {
    // The sweep from -10 to 10 radians covers a little over three turns, negative angles included,
    // so a jump where the angle wraps would show up against the same point one turn on.
    const float az = -10.0f + 20.0f * i / 4000.0f;
    const float e = Spindle::aperture_edge(az);
    low = std::min(low, e);
    high = std::max(high, e);
    EXPECT_NEAR(Spindle::aperture_edge(az + 2.0f * static_cast<float>(M_PI)), e, 2e-6f) << az;
  }
  EXPECT_GE(low, 0.327f);
  EXPECT_LE(high, 0.37f);
  // The rim must vary with the angle; a plain circle would pass the two bounds above but fail
  // here.
  EXPECT_GT(high - low, 0.02f);
}

TEST(SpindleAnatomy, TheSearchAcceptsFiftySixRaysPerHub) {
  const Spindle& s = Spindle::shared();
  EXPECT_EQ(&Spindle::shared(), &s);
  ASSERT_EQ(s.rays().size(), 112u);
  struct Case {
    int hub, last_candidate, rejected;
  };
  // Candidates count from 0, so accepted plus rejected equals last_candidate + 1: 56 + 40 = 96 for
  // hub 0 and 56 + 56 = 112 for hub 1.
  for (const Case& c : {Case{0, 95, 40}, Case{1, 111, 56}}) {
    EXPECT_EQ(s.searches()[c.hub].accepted, 56) << c.hub;
    EXPECT_EQ(s.searches()[c.hub].last_candidate, c.last_candidate) << c.hub;
    EXPECT_EQ(s.searches()[c.hub].rejected, c.rejected) << c.hub;
    EXPECT_FALSE(s.searches()[c.hub].capped) << c.hub;
  }
  for (const Spindle::Ray& ray : s.rays()) {
    // Ray ids run on across the hubs: 0 to 55 belong to hub 0 and 56 to 111 to hub 1. Even ids are
    // the thick rays and odd ids the thin ones.
    EXPECT_EQ(ray.hub_id, ray.id < 56 ? 0 : 1) << ray.id;
    ASSERT_EQ(ray.points.size(), 129u) << ray.id;
    EXPECT_EQ(ray.points.front(), Spindle::HUBS[ray.hub_id]) << ray.id;
    if (ray.id % 2 == 0) {
      EXPECT_GE(ray.radius, 0.16f) << ray.id;
      EXPECT_LE(ray.radius, 0.2f) << ray.id;
    } else {
      EXPECT_GE(ray.radius, 0.07f) << ray.id;
      EXPECT_LE(ray.radius, 0.095f) << ray.id;
    }
    EXPECT_EQ(ray.arc.frames.size(), 129u) << ray.id;
    // The ray ends 98.5 % of the way to the membrane.
    const Vec3 centre = -Spindle::SCALE * Spindle::FOCUS;
    // Dividing by the scaled semi-axes turns the membrane into a unit sphere, so a length below 1
    // means the tip is still inside.
    const Vec3 rel = (ray.points.back() - centre) / (Spindle::SCALE * Spindle::AXES);
    EXPECT_LT(glm::length(rel), 1.0f) << ray.id;
    EXPECT_GT(glm::length(rel), 0.95f) << ray.id;
  }
}

TEST(SpindleAnatomy, NoGuardedRayComesNearerTheAxisThanItsClearance) {
  int guarded = 0, steep = 0, rejected = 0;
  for (int hub = 0; hub < 2; ++hub)
    for (int candidate = 0; candidate < 112; ++candidate) {
      // Routes are built straight from the candidate number, so rejected candidates are seen as
      // well, as empty routes. The 112 numbers tried reach hub 1's last accepted candidate, 111.
      const std::vector<Vec3> points = Spindle::_route(hub, candidate);
      if (points.empty()) {
        ++rejected;
        continue;
      }
      const float z = Spindle::_direction(hub, candidate).z;
      float nearest = 1e9f;
      for (const Vec3& p : points) nearest = std::min(nearest, std::sqrt(p.x * p.x + p.y * p.y));
      // Directions with z at or below -0.8 are exempt from the clearance and are only counted.
      if (z > -0.8f) {
        ++guarded;
        EXPECT_GE(nearest, Spindle::clearance(z)) << hub << " " << candidate;
      } else {
        ++steep;
      }
    }
  // Without these counts the test could pass with one of the three branches never taken.
  EXPECT_GT(guarded, 0);
  EXPECT_GT(steep, 0);
  EXPECT_GT(rejected, 0);
}

TEST(SpindleAnatomy, TheSearchStopsAtItsCapAndKeepsWhatItFound) {
  int offered = 0;
  // The warning is expected on standard output. The capture ends before the first assertion, so a
  // failed ASSERT cannot leave it switched on.
  testing::internal::CaptureStdout();
  const Spindle::HubSearch none = Spindle::search(56, 4096, [&](int) {
    ++offered;
    return false;
  });
  const std::string said = testing::internal::GetCapturedStdout();
  // One warning for the whole search.
  const std::string warning = "WARNING: spindle: the hub's search stopped after 4096 candidates with 0 of 56 rays";
  // This has to stop the test on failure: the next line searches from the position found plus one,
  // and npos + 1 wraps round to 0.
  ASSERT_NE(said.find(warning), std::string::npos) << said;
  EXPECT_EQ(said.find("WARNING", said.find(warning) + 1), std::string::npos) << said;
  EXPECT_TRUE(none.capped);
  EXPECT_EQ(offered, 4096);
  EXPECT_EQ(none.accepted, 0);
  EXPECT_EQ(none.rejected, 4096);
  // Every seventh candidate taken: 20 found before the cap of 140.
  const Spindle::HubSearch some = Spindle::search(56, 140, [](int c) { return c % 7 == 0; });
  // Candidates 0, 7, 14 up to 133 make 20. The search goes on to 139 before it gives up, so
  // last_candidate names the last one accepted and not the last one tried. With only 3 wanted, it
  // ends at 14, well short of the cap.
  EXPECT_TRUE(some.capped);
  EXPECT_EQ(some.accepted, 20);
  EXPECT_EQ(some.last_candidate, 133);
  const Spindle::HubSearch enough = Spindle::search(3, 140, [](int c) { return c % 7 == 0; });
  EXPECT_FALSE(enough.capped);
  EXPECT_EQ(enough.last_candidate, 14);
}

TEST(SpindleAnatomy, TheHeroesAndTheirSpans) {
  const Spindle& s = Spindle::shared();
  // All five ids are even, so the heroes are thick rays: 10, 6 and 46 from hub 0, 62 and 96 from
  // hub 1.
  EXPECT_EQ(s.heroes(), (std::vector<int>{10, 62, 6, 46, 96}));
  const float spans[] = {0.48f, 1.28f, 4.0f, 0.48f, 2.08f};
  ASSERT_EQ(s.spans().size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(s.spans()[i], spans[i], 1e-5f) << i;
    const float pitches = s.spans()[i] / Spindle::PITCH;
    EXPECT_NEAR(pitches, std::round(pitches), 1e-4f) << i;
  }
}

TEST(SpindleAnatomy, TheRailsAndHubsHaveTheirLayout) {
  const Spindle& s = Spindle::shared();
  struct Case {
    int group, vertices, triangles;
  };
  // Group 0 is 56 rays of 49 rings with 27 vertices each, 74088 in all. Its 48 gaps of 26 sides,
  // two triangles a side, give 56 * 48 * 26 * 2 = 139776. Group 1 factors in the same way, as 56 *
  // 41 * 13 vertices and 56 * 40 * 12 * 2 triangles.
  for (const Case& c : {Case{0, 74088, 139776}, Case{1, 29848, 53760}}) {
    const auto& mesh = s.rail(c.group);
    ASSERT_EQ(mesh->surface_count(), 1) << c.group;
    const SurfaceArrays& a = mesh->surface(0)->arrays;
    EXPECT_EQ(a.vertex_count(), c.vertices) << c.group;
    EXPECT_EQ(mesh->triangle_count(), c.triangles) << c.group;
    EXPECT_EQ(a.custom[0].components, 3) << c.group;
    EXPECT_EQ(a.custom[0].data.size(), 3u * c.vertices) << c.group;
    EXPECT_EQ(a.tangents.size(), a.positions.size()) << c.group;
    EXPECT_EQ(a.uv2s.size(), a.positions.size()) << c.group;
    EXPECT_EQ(a.colors.size(), a.positions.size()) << c.group;
  }
  // The first vertex of ray 0: at the hub, a radius out, the bright root.
  const SurfaceArrays& primary = s.rail(0)->surface(0)->arrays;
  const Spindle::Ray& ray0 = s.rays()[0];
  EXPECT_NEAR(glm::length(primary.positions[0] - ray0.points[0]), ray0.radius, 1e-5f);
  // UV2 holds the ray's radius and the fraction travelled, 0 at the hub and 1 at the tip, while
  // the y of the first UV set holds the distance itself. Index 48 * 27 below is the first vertex
  // of ray 0's 49th and last ring.
  EXPECT_EQ(primary.uv2s[0], Vec2(ray0.radius, 0.0f));
  EXPECT_EQ(primary.custom[0].data[0], ray0.points[0].x);
  // The last ring of the first ray ends at the ray's length.
  EXPECT_NEAR(primary.uvs[48 * 27].y, ray0.arc.length, 1e-4f);
  EXPECT_NEAR(primary.uv2s[48 * 27].y, 1.0f, 1e-6f);

  EXPECT_EQ(s.cores()->multimesh->instance_count(), 2);
  EXPECT_EQ(s.mantles()->multimesh->instance_count(), 64);
  EXPECT_TRUE(Meshes::instance_pose(s.cores(), 1).origin == Spindle::HUBS[1]);
  EXPECT_NEAR(Meshes::instance_pose(s.cores(), 0).basis.get_scale_abs().x, 0.88f, 1e-5f);
}

TEST(SpindleAnatomy, InstallsShareMeshesButNotMaterialsAndRegisterWithTheGate) {
  test::TempTree t;
  Node* root = t.tree().root();
  auto* gate = root->add_child(std::make_unique<PortalGate>());
  Node3D* a = Spindle::install(*root, gate);
  // The gate is optional. This second install passes none, which is why the gate counts 4
  // materials below and not 8.
  Node3D* b = Spindle::install(*root);
  EXPECT_EQ(a->name(), "PermanentSpindle");
  const char* names[] = {"PrimaryMicrotubules", "PeripheralMicrotubules", "PericentriolarCores",
                         "PericentriolarMantles"};
  ASSERT_EQ(a->child_count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a->child(i)->name(), names[i]);
    EXPECT_EQ(part(*a, i)->cast_shadow(), ShadowCasting::Off);
    EXPECT_NE(part(*a, i)->material_override(), part(*b, i)->material_override()) << i;
  }
  EXPECT_EQ(part(*a, 0)->extra_cull_margin(), 7.0f);
  EXPECT_EQ(dynamic_cast<MeshInstance*>(a->child(0))->mesh(), dynamic_cast<MeshInstance*>(b->child(0))->mesh());
  EXPECT_EQ(dynamic_cast<MultiMeshInstance*>(a->child(3))->multimesh(),
            dynamic_cast<MultiMeshInstance*>(b->child(3))->multimesh());
  EXPECT_EQ(uniform_of(*part(*a, 0), "resolved"), 0.0f);
  auto grain = std::dynamic_pointer_cast<ShaderMaterial>(part(*a, 2)->material_override());
  EXPECT_EQ(grain->get_parameter("pole_grain"), ShaderValue(true));
  ASSERT_EQ(gate->registered_count(), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(gate->materials()[i], part(*a, i)->material_override()) << i;
  EXPECT_EQ(Spindle::visible_surfaces(*a), 4);

  Spindle::pose(*a, std::sqrt(1080.0f), Basis(), 0.3f);
  EXPECT_NEAR(uniform_of(*part(*a, 0), "resolved"), 0.5f, 1e-5f);
  // The peripheral rails resolve later, over 30 to 140, and reach at most 0.55. At about 32.9 they
  // have barely begun, at roughly 0.001, while the primary rails are half way.
  EXPECT_NEAR(uniform_of(*part(*a, 1), "resolved"), 0.55f * Spindle::resolve(30, 140, std::sqrt(1080.0f)), 1e-6f);
  EXPECT_EQ(uniform_of(*part(*a, 0), "corridor_open"), 0.3f);
  EXPECT_EQ(uniform_of(*part(*a, 1), "tip_fold"), 12.0f);
  // The desk light fades out over 14 to 55. At about 32.9 some 0.28 of it is left, which the
  // primary rails raise by 1.3 to about 0.36 and the hub cores take as it is.
  EXPECT_NEAR(uniform_of(*part(*a, 0), "desk_radiance"), (1 - Spindle::resolve(14, 55, std::sqrt(1080.0f))) * 1.3f,
              1e-6f);
  EXPECT_NEAR(uniform_of(*part(*a, 2), "desk_radiance"), 1 - Spindle::resolve(14, 55, std::sqrt(1080.0f)), 1e-6f);
  // Posing one install leaves the other's materials alone.
  EXPECT_EQ(uniform_of(*part(*b, 0), "resolved"), 0.0f);
}

TEST(SpindleAnatomy, RetirementHidesTheHubsOnlyOnceComplete) {
  test::TempTree t;
  Node3D* s = Spindle::install(*t.tree().root());
  struct Case {
    float retirement;
    bool hubs;
    int surfaces;
  };
  // One install is posed three times. Going back to 0 last shows that hiding the hubs is not
  // final: a later pose brings them back, and the count of visible surfaces returns from 2 to 4.
  for (const Case& c : {Case{0.999f, true, 4}, Case{1.0f, false, 2}, Case{0.0f, true, 4}}) {
    Spindle::pose(*s, 1.0f, Basis(), 0.0f, Vec3(-0.48f, 0.7f, 0.52f), c.retirement);
    EXPECT_TRUE(part(*s, 0)->is_visible()) << c.retirement;
    EXPECT_TRUE(part(*s, 1)->is_visible()) << c.retirement;
    EXPECT_EQ(part(*s, 2)->is_visible(), c.hubs) << c.retirement;
    EXPECT_EQ(part(*s, 3)->is_visible(), c.hubs) << c.retirement;
    EXPECT_EQ(Spindle::visible_surfaces(*s), c.surfaces) << c.retirement;
    EXPECT_EQ(uniform_of(*part(*s, 3), "retirement"), c.retirement);
  }
}

}  // namespace
}  // namespace orv::shell
