// The world's machines as it wires them: names, parents, order and build
// arguments from its call log, the walkers' failure line, the obstacles,
// the sampled flight, the stations' sightlines and the dock rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/core/log.h"
#include "engine/math/segment.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/cytosol.h"
#include "shell/showcase/living_scale/machines/darkfield_optical_stage.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/fenestrated_er.h"
#include "shell/showcase/living_scale/machines/living_cytoplasm_fx.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/nuclear_sanctum.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "shell/showcase/living_scale/machines/reticulum.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::LivingWorldScene;

// A reverse search that starts at position 0 can match only at index 0, so this is a prefix test
// that never scans the rest of the string.
bool starts(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Keeps the entries in logged order and drops every other call, so a machine that is added once
// and built once takes two neighbouring places: machine i has its add at 2i and its build at 2i +
// 1.
std::vector<std::string> made_and_built(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& e : log)
    if (e.find(".added(") != std::string::npos || e.find(".build(") != std::string::npos) out.push_back(e);
  return out;
}

TEST(LivingScaleWiring, MachinesAreNamedHungAndBuiltOnceInTheirOrderWithTheirArguments) {
  Scene s;
  // The log is switched on before build(), because the entries read below are the calls made
  // during it.
  s.world->_machine_log.enabled = true;
  s.world->build();
  const std::vector<std::string> log = made_and_built(s.world->_machine_log.entries);
  // One row ties three views of a machine together: the text in the log, the dynamic type of the
  // node in the tree, and the world's own handle to it. The lambdas capture nothing, which lets
  // them be stored as plain function pointers.
  struct Expected {
    const char* name;
    const char* parent;
    bool (*real)(Node*);
    LivingScaleMachine* (*handle)(LivingScaleWorld&);
  };
// A type and a member name can't be passed as function arguments, so a macro writes the two
// lambdas of a row.
#define MACHINE(name, parent, type, member)                                  \
  Expected {                                                                 \
    name, parent, [](Node* n) { return dynamic_cast<type*>(n) != nullptr; }, \
        [](LivingScaleWorld& w) { return w.member; }                         \
  }
  // The row order is itself under test. It also fixes the literal indices further down: row k has
  // its build entry at 2k + 1, so the canyon (row 1) is log[3] and the finale (row 10) is log[21].
  // Inserting or moving a row shifts those indices too.
  const Expected order[] = {MACHINE("MitoATPStation", "MacroRoot", MitoAtp, _mito),
                            MACHINE("OrganelleCanyon", "MacroRoot", OrganelleCanyon, _canyon),
                            MACHINE("CytoskeletonWalkers", "MacroRoot", CytoskeletonWalkers, _walkers),
                            MACHINE("NanomachineGallery", "MacroRoot", NanomachineGallery, _gallery),
                            MACHINE("DNAReplisomeClimax", "AtomOrigin", DnaReplisomeClimax, _replisome_machine),
                            MACHINE("LivingCytoplasmFX", "MacroRoot", LivingCytoplasmFX, _cytoplasm_fx),
                            MACHINE("NuclearSanctum", "MacroRoot", NuclearSanctum, _sanctum_machine),
                            MACHINE("RoughER", "MacroRoot", RoughER, _terraces),
                            MACHINE("FenestratedER", "MacroRoot", FenestratedER, _fenestra),
                            MACHINE("Cytosol", "MacroRoot", Cytosol, _cytosol),
                            MACHINE("QuantumOrvaneFinale", "AtomOrigin", QuantumOrvaneFinale, _finale),
                            MACHINE("DarkfieldOpticalStage", "MacroRoot", DarkfieldOpticalStage, _stage)};
#undef MACHINE
  // Twelve rows need exactly 24 entries, so a machine built twice or left out fails here. It has
  // to be an assertion, since the loop below indexes the log without a bounds check.
  ASSERT_EQ(log.size(), 2 * std::size(order));
  for (std::size_t i = 0; i < std::size(order); ++i) {
    SCOPED_TRACE(order[i].name);
    // In the tree under its parent first, then built, exactly once.
    EXPECT_EQ(log[2 * i], std::string(order[i].name) + ".added(" + order[i].parent + ")");
    EXPECT_TRUE(starts(log[2 * i + 1], std::string(order[i].name) + ".build(")) << log[2 * i + 1];
    // The parent is compared as a std::string because comparing two const char* would compare
    // addresses. The cast gives both arms of the conditional the same pointer type.
    Node* node = (std::string(order[i].parent) == "MacroRoot" ? static_cast<Node*>(s.world->macro_root)
                                                              : s.world->atom_origin)
                     ->find_child(order[i].name);
    ASSERT_NE(node, nullptr);
    // The real machine, which the world drives through its handle.
    EXPECT_TRUE(order[i].real(node)) << "not the real machine";
    ASSERT_NE(order[i].handle(*s.world), nullptr);
    // Same object, not just same type: a handle to a second instance outside the tree would fail
    // here.
    EXPECT_EQ(order[i].handle(*s.world)->node(), node);
    EXPECT_TRUE(order[i].handle(*s.world)->built());
  }
  // The whole entry is compared here. The checks that use find() or starts() pin only part of the
  // text, so arguments outside the quoted part may change without failing them.
  EXPECT_EQ(log[1], "MitoATPStation.build((-0.054, -0.01, 0.644), 2.44, (0.49, 0.08, 0.868), kit)");
  EXPECT_NE(log[3].find("(0.02, 0.022, 0.532) (0.034, 0.022, 0.532), #123554, 18 mouths, wall_sampler"),
            std::string::npos)
      << log[3];
  EXPECT_NE(log[5].find("(0.086, -0.02, 0.473), (0, 0, 1), (0.019, 0.048, 0.75), 9 keep-outs, wall_sampler, 36 ER "
                        "anchors, 6 mito anchors, 2 Golgi anchors, kit"),
            std::string::npos)
      << log[5];
  EXPECT_NE(log[7].find("(-0.037, 0, 0.437), (-0.042, 0.021, 0.437) x (0.9, 0.48, 0.9), (0, 0, 0.341), kit, 96 rim"),
            std::string::npos)
      << log[7];
  EXPECT_EQ(log[9], "DNAReplisomeClimax.build(kit)");
  EXPECT_TRUE(starts(log[11], "LivingCytoplasmFX.build(_surface, ")) << log[11];
  // The cytoplasm takes the canyon's calcium materials, then the walkers',
  // and streams its currents past the world's obstacles.
  auto* fx = dynamic_cast<LivingCytoplasmFX*>(s.world->_cytoplasm_fx->node());
  ASSERT_NE(fx, nullptr);
  // The expected list is gathered in the order the effects must receive it. Comparing shared
  // pointers compares addresses, so equal-looking copies of the materials would not pass.
  std::vector<std::shared_ptr<ShaderMaterial>> calcium = s.world->_canyon->calcium_materials();
  for (const auto& m : s.world->_walkers->calcium_materials()) calcium.push_back(m);
  // Without this, two empty lists would compare equal and prove nothing.
  ASSERT_FALSE(calcium.empty());
  EXPECT_EQ(fx->calcium_targets, calcium);
  EXPECT_EQ(fx->lanes.size(), static_cast<std::size_t>(LivingCytoplasmFX::LANES));
  // Its cortex lines the world's own cell surface.
  ASSERT_FALSE(fx->surfaces.empty());
  auto* cortex = dynamic_cast<MeshInstance*>(fx->surfaces.front());
  ASSERT_TRUE(cortex && cortex->mesh() && cortex->mesh()->surface(0));
  // Runs the same cortex builder on the world's surface function and compares vertex positions
  // exactly, so a cortex lined on another surface shows up as different positions.
  const auto lined = LivingCytoplasmFX::_make_cortex([&](const Vec3& u, float r) { return s.world->_surface(u, r); });
  ASSERT_TRUE(lined && lined->surface(0));
  EXPECT_EQ(cortex->mesh()->surface(0)->arrays.positions, lined->surface(0)->arrays.positions);
  // The count comes from the list gathered above, so this check follows a change in the number of
  // calcium materials. The sphere after it is the same as the first obstacle in
  // ObstaclesHubAndHandles.
  EXPECT_NE(log[11].find(std::to_string(calcium.size()) + " calcium materials, (0, 0, 0.131) 0.219 "), std::string::npos)
      << log[11];
  EXPECT_TRUE(starts(log[13], "NuclearSanctum.build(8 basket sockets, ")) << log[13];
  EXPECT_EQ(log[15], "RoughER.build()");
  EXPECT_EQ(log[17], "FenestratedER.build(kit)");
  EXPECT_TRUE(starts(log[19], "Cytosol.build(kit, journey, ")) << log[19];
  EXPECT_EQ(log[21], "QuantumOrvaneFinale.build()");
  // The real walkers stand built on the world's rails.
  auto* real = dynamic_cast<CytoskeletonWalkers*>(s.world->_walkers->node());
  ASSERT_NE(real, nullptr);
  EXPECT_TRUE(real->is_built());
  EXPECT_EQ(s.world->_walkers->motor_lane_segments().size(), 4u);
  // Its tethers clasp the station's own bodies, not the fallback ones.
  const std::vector<CompanionAnchor> bodies = s.world->_mito->companion_anchors();
  ASSERT_GE(bodies.size(), 2u);
  // The sizes must agree before the loop indexes both lists with b.
  ASSERT_EQ(real->_hulls.size(), bodies.size());
  for (std::size_t b = 0; b < bodies.size(); ++b)
    EXPECT_TRUE(real->_hulls[b].is_equal_approx(
        MitoAtp::hull_frame(bodies[b].pose, CytoskeletonWalkers::TETHER_CLEARANCE)))
        << b;
}

TEST(LivingScaleWiring, TheFinaleFeedsItsOwnMaterialsAndStaysOutOfTheBroadcast) {
  Scene s;
  s.world->build();
  auto* finale = dynamic_cast<QuantumOrvaneFinale*>(s.world->_quantum.get());
  ASSERT_NE(finale, nullptr);
  ASSERT_FALSE(finale->surfaces.empty());
  const UniformBroadcast& b = s.world->_broadcast;
  // An empty broadcast would let every "not found" check below pass without meaning anything.
  ASSERT_FALSE(b.geometry().empty());
  for (GeometryInstance* g : finale->surfaces) {
    SCOPED_TRACE(g->name());
    EXPECT_EQ(std::find(b.geometry().begin(), b.geometry().end(), g), b.geometry().end());
    const auto material = std::dynamic_pointer_cast<ShaderMaterial>(g->material_override());
    // A surface without a shader material has nothing to look up in the material lists; its
    // absence from the geometry list has already been checked.
    if (!material) continue;
    for (const auto& [name, list] : b.materials())
      EXPECT_EQ(std::find(list.begin(), list.end(), material), list.end()) << name;
    EXPECT_EQ(std::find(b.inner_materials().begin(), b.inner_materials().end(), material), b.inner_materials().end());
  }
  // The cytoplasm's effects, a machine of the macro root, are drawn with the rest.
  auto* fx = dynamic_cast<LivingCytoplasmFX*>(s.world->_cytoplasm_fx->node());
  // The counterpart of the loop above: the same search must find these surfaces, which shows that
  // the finale's absence is not just a search that never matches.
  ASSERT_NE(fx, nullptr);
  for (GeometryInstance* g : fx->surfaces)
    EXPECT_NE(std::find(b.geometry().begin(), b.geometry().end(), g), b.geometry().end()) << g->name();
}

TEST(LivingScaleWiring, WalkersThatCannotAssembleReportOnceAndTheBuildGoesOn) {
  Scene s;
  // A zero direction makes the walkers' assembly fail. It has to be set before build(), which runs
  // the assembly.
  s.world->_parallel_dir = Vec3(0.0f);
  log::Capture capture(true);
  s.world->build();
  EXPECT_EQ(capture.matching("ERROR: V13 cytoskeleton assembly failed").size(), 1u);
  EXPECT_FALSE(s.world->_walkers->built());
  EXPECT_EQ(s.world->steps_run.size(), 11u);
  // The stage is the last machine in the expected build order, so finding it shows that the build
  // went on past the failed walkers.
  EXPECT_NE(s.world->macro_root->find_child("DarkfieldOpticalStage"), nullptr);
}

TEST(LivingScaleWiring, ObstaclesHubAndHandles) {
  Scene s;
  s.world->build();
  const std::vector<Vec4> o = s.world->_obstacles();
  ASSERT_EQ(o.size(), 11u);
  // Each entry is a centre in xyz and a radius in w. The second centre is also the position logged
  // for MitoATPStation.build.
  const Vec4 head[] = {{0, 0, 0.131f, 0.219f},
                       {-0.054f, -0.01f, 0.644f, 0.056f},
                       {-0.0395f, 0.0105f, 0.437f, 0.024f},
                       {-0.174f, 0.08f, 0.572f, 0.057f},
                       {-0.298f, 0.045f, 0.574f, 0.064f}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(o[i], head[i]) << i;
  // The fourth body is (0.061, -0.271, 0.398) at 1.07 x 0.14.
  EXPECT_EQ(Vec3(o[10]), Vec3(0.061f, -0.271f, 0.398f));
  // The product 0.1498 is compared with a few units of rounding allowed, while the literal centres
  // above must match exactly.
  EXPECT_FLOAT_EQ(o[10].w, 1.07f * 0.14f);

  // The hub sits on the journey's convergence point under MacroRoot.
  auto* hub = dynamic_cast<MeshInstance*>(s.world->macro_root->find_child("CentrosomeSpindleHub"));
  ASSERT_NE(hub, nullptr);
  const Aabb box = hub->mesh()->aabb();
  const Vec3 h(static_cast<float>(Journey::H.x), static_cast<float>(Journey::H.y), static_cast<float>(Journey::H.z));
  // The box comes from the mesh alone and the node's transform is not read, so the hub's vertices
  // themselves must lie around H.
  EXPECT_LT(glm::length(box.center() - h), 0.002f);
  EXPECT_LT(box.longest_axis_size(), 0.02f);
  EXPECT_GT(box.longest_axis_size(), 0.006f);

  // The finale handle empties once the finale is freed.
  ASSERT_TRUE(s.world->_quantum);
  // The frame applied after this runs with the handle empty, so apply_frame has to cope with a
  // finale that is gone.
  s.world->_quantum->free_now();
  EXPECT_FALSE(s.world->_quantum);
  (void)s.world->apply_frame(300.0);
  EXPECT_TRUE(s.world->macro_root->is_visible());
}

TEST(LivingScaleWiring, FlightSamplesAndStationSightlines) {
  Scene s;
  s.run_steps(0, 1);
  const LivingScaleWorld& w = *s.world;
  // Samples lie 0.25 s apart, as the index arithmetic below assumes, so 3841 of them span 3840 x
  // 0.25 = 960 s with both ends included.
  ASSERT_EQ(w._flight.size(), 3841u);
  EXPECT_NEAR(w._flight_radii.front(), 0.5357f, 5e-4f);
  // The last radius is about 1.7e-7, far below a usual absolute tolerance, so the ratio is checked
  // instead.
  EXPECT_NEAR(w._flight_radii.back() / (0.15f / 890625.0f), 1.0f, 1e-4f);
  const std::vector<Aabb> lines = w._station_sightlines();
  ASSERT_EQ(lines.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const auto& st = LivingScaleWorld::STATIONS[i];
    // The tiny margin keeps rounding in the merged box from failing the containment checks.
    const Aabb grown = lines[i].grow(1e-6f);
    EXPECT_TRUE(grown.encloses(Aabb(st.minimum, st.size)));
    // The cast truncates, so a dwell starting at 10.6 s would begin at sample 42, which lies at
    // 10.5 s. Both end samples are included.
    const int first = static_cast<int>(st.dwell_first / 0.25), last = static_cast<int>(st.dwell_last / 0.25);
    for (int j = first; j <= last; ++j)
      EXPECT_TRUE(grown.encloses(Aabb::from_center(w._flight[j], Vec3(w._flight_radii[j])))) << j;
    // Nothing beyond: the first and last cubes touch the volume's faces
    // unless the box itself reaches farther.
    Aabb tight(st.minimum, st.size);
    // Rebuilds the smallest box that holds the station and its dwell samples. The containment
    // checks above would accept an oversized volume; this comparison does not.
    for (int j = first; j <= last; ++j) tight = tight.merge(Aabb::from_center(w._flight[j], Vec3(w._flight_radii[j])));
    EXPECT_TRUE(lines[i].is_equal_approx(tight, 1e-6f));
  }
}

// Every film vertex of a film triangle that the ray meets.
std::set<int> film_hits(const LivingScaleWorld& w, const Vec3& origin, const Vec3& ray) {
  // Gathers the corners of every triangle met, not just the nearest, and a set because
  // neighbouring triangles share vertices.
  std::set<int> out;
  const auto& g = w._glass;
  // Writing t + 2 < size() skips an incomplete last triple and avoids the unsigned wrap that
  // size() - 2 would give on an empty list.
  for (std::size_t t = 0; t + 2 < g.indices.size(); t += 3)
    if (ray_triangle(origin, ray, g.points[g.indices[t]], g.points[g.indices[t + 1]], g.points[g.indices[t + 2]]))
      out.insert({static_cast<int>(g.indices[t]), static_cast<int>(g.indices[t + 1]),
                  static_cast<int>(g.indices[t + 2])});
  return out;
}

TEST(LivingScaleWiring, DockRaysMeetTheFilmCacheByLevelAndPinOnlyWhatTheyHit) {
  Scene s;
  s.run_steps(0, 3);
  LivingScaleWorld& w = *s.world;
  const Vec3 centre = OrganelleCanyon::CENTER, radii = OrganelleCanyon::RADII;
  const Vec3 direction = glm::normalize(Vec3(0.3f, -0.2f, 0.9f));
  // The direction is stretched by the nucleus radii before normalising, so the ray is generally
  // not parallel to it. Checks against the plain direction would fail wherever the radii differ.
  const Vec3 ray = glm::normalize(radii * direction);
  ASSERT_TRUE(w._cortical_pins.empty());

  // Counted as a difference, so casts made during the build steps don't matter.
  const int casts = w._wall_casts;
  const Vec3 p = w.wall_sampler(direction, 1.0f);
  EXPECT_EQ(w._wall_casts, casts + 1);
  // On the ray from the nucleus centre, on the film's ellipsoid shell.
  EXPECT_NEAR(glm::length(glm::cross(glm::normalize(p - centre), ray)), 0.0f, 1e-4f);
  // Dividing by the semi-axes maps the ellipsoid to the unit sphere. The wide tolerance leaves
  // room for a film that departs from the exact ellipsoid.
  EXPECT_NEAR(glm::length(p / LivingScaleWorld::AXES), 1.0f, 0.15f);
  const std::set<int> hit = film_hits(w, centre, ray);
  ASSERT_FALSE(w._cortical_pins.empty());
  for (int v : w._cortical_pins) EXPECT_TRUE(hit.count(v)) << v;

  // The repeat answers from the cache; another level casts its own ray.
  EXPECT_EQ(w.wall_sampler(direction, 1.0f), p);
  EXPECT_EQ(w._wall_casts, casts + 1);
  const Vec3 inner = w.wall_sampler(direction, 0.9f);
  EXPECT_EQ(w._wall_casts, casts + 2);
  EXPECT_NE(inner, p);
  // The cross product of two unit vectors has the sine of their angle as its length, so near zero
  // means the level moved the point along the same ray.
  EXPECT_NEAR(glm::length(glm::cross(glm::normalize(inner - centre), ray)), 0.0f, 1e-4f);
  EXPECT_LT(glm::length(inner), glm::length(p));
}

TEST(LivingScaleWiring, AnEscapedDockRayAnswersTheEllipsoidAndIsNotKept) {
  Scene s;
  s.run_steps(0, 3);
  LivingScaleWorld& w = *s.world;
  // Triangles exist only through their indices, so clearing these in all three meshes leaves the
  // ray nothing to hit, though the points remain.
  w._glass.indices.clear();
  w._collar.indices.clear();
  w._barrel.indices.clear();
  const Vec3 direction = glm::normalize(Vec3(-0.4f, 0.1f, 0.6f));
  const float level = 0.92f;
  log::Capture capture(true);
  const Vec3 p = w.wall_sampler(direction, level);
  EXPECT_EQ(capture.matching("ERROR: A cortical dock ray escaped the glass and collar").size(), 1u);
  ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  // The fallback lies on the ellipsoid shrunk by the level, where the ray from the nucleus centre
  // crosses it, so both this and the ray check below are tight.
  EXPECT_NEAR(glm::length(p / (LivingScaleWorld::AXES * level)), 1.0f, 1e-5f);
  const Vec3 ray = glm::normalize(OrganelleCanyon::RADII * direction);
  EXPECT_NEAR(glm::length(glm::cross(glm::normalize(p - OrganelleCanyon::CENTER), ray)), 0.0f, 1e-5f);
  const int casts = w._wall_casts;
  (void)w.wall_sampler(direction, level);
  // A repeat with the same arguments casts again, unlike a hit, which is answered from the cache.
  EXPECT_EQ(w._wall_casts, casts + 1);
  EXPECT_TRUE(w._cortical_pins.empty());
}

TEST(LivingScaleWiring, HullCoordinatesPutTheGrownHullOnTheUnitSphere) {
  // A body of x column length 0.003 at (0.1, 0, 0.5), turned about z.
  const Basis turn = Basis::from_axis_angle(Vec3(0, 0, 1), 0.6f);
  // Scaling the columns puts the body's size into the basis, so lengths along b[axis] below are in
  // body units: one unit is 0.003 in the world.
  Basis b = turn;
  for (int c = 0; c < 3; ++c) b[c] = turn[c] * 0.003f;
  const Transform3D pose(b, Vec3(0.1f, 0.0f, 0.5f));
  const float clearance = 0.004f;
  // The clearance is divided by the shortest half-axis in world size, 8 x 0.003 = 0.024, giving
  // 1/6; the whole factor is about 1.2708. The longer axes therefore grow by more than the
  // clearance, never less.
  const float factor = 1.0f + 1.375f / 13.2f + clearance / (8.0f * 0.003f);
  // The hull is centred 0.44 body units along the body's y, not at the pose's origin, so the
  // surface points must be measured from here.
  const Vec3 hull_origin = pose.xform(Vec3(0.0f, 0.44f, 0.0f));
  for (int axis = 0; axis < 3; ++axis) {
    // Along x this is 1.2708 x 18.2, about 23.13 body units or 0.0694 in the world, and it must
    // map to length 1.
    const float half = factor * Vec3(18.2f, 13.2f, 8.0f)[axis];
    const Vec3 on = hull_origin + b[axis] * half;
    EXPECT_NEAR(glm::length(MitoAtp::hull_coordinates(pose, on, clearance)), 1.0f, 1e-4f) << axis;
    // At 0.99 of the way out the squared length is about 0.98, so the dot product stays at or
    // below 1 for a point within the hull.
    const Vec3 inside = hull_origin + b[axis] * (0.99f * half);
    EXPECT_LE(glm::dot(MitoAtp::hull_coordinates(pose, inside, clearance), MitoAtp::hull_coordinates(pose, inside, clearance)), 1.0f);
  }
  EXPECT_NEAR(glm::length(MitoAtp::hull_coordinates(pose, hull_origin, clearance)), 0.0f, 1e-5f);
}

}  // namespace
}  // namespace orv::shell
