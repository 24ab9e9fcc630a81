// The orbital finale: its zoom functions, the density sheets, the cradle's
// outline, field and mesh, the title lines, the quanta's tables and sites,
// and the node's timeline, budget and teardown.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <glm/geometric.hpp>

#include "engine/math/polygon.h"
#include "engine/render/font.h"
#include "engine/render/font_mesh.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using Finale = QuantumOrvaneFinale;
using Geo = Finale::Geo;

int triangles(const Geo& g) { return static_cast<int>(g.ix.size() / 3); }

// The squared cross product is compared with 1e-20, so a triangle counts as degenerate when its
// area is below 5e-11. The order of the two edges doesn't matter here, as only the length is used.
bool has_degenerate(const Geo& g) {
  for (std::size_t t = 0; t + 2 < g.ix.size(); t += 3) {
    const Vec3 a = g.v[g.ix[t]], b = g.v[g.ix[t + 1]], c = g.v[g.ix[t + 2]];
    const Vec3 face = glm::cross(c - a, b - a);
    if (glm::dot(face, face) < 1e-20f) return true;
  }
  return false;
}

TEST(FinaleZoom, NucleusAndCloudFollowTheirRamps) {
  EXPECT_NEAR(Finale::nucleus_radius(890), 0.0268, 5e-4);
  EXPECT_NEAR(Finale::nucleus_radius(916), 0.0758, 5e-4);
  for (double f : {944.0, 960.0, 1032.0}) EXPECT_DOUBLE_EQ(Finale::nucleus_radius(f), 0.135) << f;
  // The radius must still be growing in the last frame before it settles at 944.
  EXPECT_GT(Finale::nucleus_radius(943), Finale::nucleus_radius(942));
  for (double f : {0.0, 700.0, 762.0}) EXPECT_DOUBLE_EQ(Finale::orbital_cloud_scale(f), 0.36) << f;
  // Frame 839 is halfway between 762 and 916, and 0.6 is the geometric mean of 0.36 and 1.0. The
  // zoom thus grows by a ratio; a linear ramp would give 0.68 here.
  EXPECT_NEAR(Finale::orbital_cloud_scale(839), 0.6, 1e-9);
  for (double f : {916.0, 1000.0}) EXPECT_DOUBLE_EQ(Finale::orbital_cloud_scale(f), 1.0) << f;
  EXPECT_DOUBLE_EQ(Finale::cloud_distance(774), 1.0);
  EXPECT_LT(Finale::cloud_distance(850), 1.0);
}

TEST(FinaleSheets, ZonesLevelsAndLobes) {
  // The level is a fraction of |radial| at the third argument, and the second picks the side to
  // search: 0 finds the crossing further in, 6 the one further out. For 0.09 these are 0.704 and
  // 5.780, either side of 3.124.
  EXPECT_NEAR(Finale::_radius_at(0.09 * std::abs(Finale::_radial(3.1238612)), 0, 3.1238612), 0.704, 1e-3);
  EXPECT_NEAR(Finale::_radius_at(0.09 * std::abs(Finale::_radial(3.1238612)), 6, 3.1238612), 5.780, 1e-3);
  // A level close to the peak value is crossed close to the peak: 2.609 for 0.94, against 0.704
  // for 0.09.
  EXPECT_NEAR(Finale::_radius_at(0.94 * std::abs(Finale::_radial(3.1238612)), 0, 3.1238612), 2.609, 1e-3);
  EXPECT_NEAR(Finale::_radius_at(0.09 * std::abs(Finale::_radial(16.489634)), 48, 16.489634), 28.874, 1e-3);

  Geo pole;
  const double level = 0.29 * std::abs(Finale::_radial(3.1238612));
  Finale::_isosurface(pole, Finale::_radius_at(level, 0, 3.1238612), Finale::_radius_at(level, 6, 3.1238612), 1, true,
                      0.29, level);
  // 663 is 17 * 39 vertices. The grid of 16 * 38 quads would have 1216 triangles, and the two ends
  // that close on the axis lose 38 each, which leaves 1140.
  EXPECT_EQ(pole.v.size(), 663u);
  EXPECT_EQ(triangles(pole), 1140);
  EXPECT_FALSE(has_degenerate(pole));
  // Both ends close on the axis.
  EXPECT_NEAR(pole.v.front().y, 0.0f, 1e-6f);
  EXPECT_NEAR(pole.v.back().z, 0.0f, 1e-6f);
  // Normals point towards falling |psi|.
  const auto psi = [](const Vec3& p) {
    // The axis of the orbital is x, so p.x / r is the cosine that the polar factor takes.
    const double r = glm::length(glm::dvec3(p));
    return Finale::_radial(r) * Finale::_polar(p.x / r);
  };
  for (std::size_t i : {100u, 300u, 500u}) {
    const Vec3 n = glm::normalize(pole.n[i]);
    // Both sides use the absolute value, so the normal leads out of a lobe whether psi is positive
    // or negative there.
    EXPECT_LT(std::abs(psi(pole.v[i] + n * 0.01f)), std::abs(psi(pole.v[i]))) << i;
    // uv2.x carries a sign, and a positive product means that it agrees with psi at the vertex.
    EXPECT_GT(pole.uv2[i].x * psi(pole.v[i]), 0.0) << i;
  }

  // Belt lobes carry the sign psi has on them too.
  Geo belt;
  Finale::_isosurface(belt, Finale::_radius_at(level, 0, 3.1238612), Finale::_radius_at(level, 6, 3.1238612), -1, false,
                      0.29, level);
  // A belt lobe doesn't close on the axis, so nothing is dropped: 22 * 52 * 2 = 2288 triangles.
  EXPECT_EQ(belt.v.size(), 23u * 53u);
  EXPECT_EQ(triangles(belt), 2288);
  for (std::size_t i : {60u, 400u, 900u}) EXPECT_GT(belt.uv2[i].x * psi(belt.v[i]), 0.0) << i;

  std::vector<std::shared_ptr<Mesh>> shells;
  const Geo all = Finale::_density_sheets(&shells);
  EXPECT_EQ(all.v.size(), 56460u);
  EXPECT_EQ(triangles(all), 102840);
  EXPECT_FALSE(has_degenerate(all));
  ASSERT_EQ(shells.size(), 3u);
  // The first shell has a third of all the triangles, 34280, which makes 102840 indices. The last
  // one still carries the full vertex array, so its indices can stay those of the combined sheets.
  EXPECT_EQ(shells[0]->surfaces()[0].arrays.indices.size(), 3u * 102840 / 3);
  EXPECT_EQ(shells[2]->surfaces()[0].arrays.vertex_count(), 56460);
}

TEST(FinaleCradle, ArcsOutlineFieldAndMesh) {
  // A radius below half the chord makes a half circle; an arc to its own
  // start adds nothing.
  std::vector<Vec2> half{Vec2(0, 0)};
  // The chord is 10 long, so radius 1 can't span it. The radius grows to 5, as in SVG paths, and
  // the centre lands at (5, 0).
  Finale::arc(half, Vec2(10, 0), 1, false, true);
  EXPECT_EQ(half.back(), Vec2(10, 0));
  for (const Vec2& p : half) EXPECT_NEAR(glm::length(p - Vec2(5, 0)), 5.0f, 1e-3f);
  std::vector<Vec2> none{Vec2(3, 3)};
  Finale::arc(none, Vec2(3, 3), 5, true, true);
  EXPECT_EQ(none.size(), 1u);

  const std::vector<Vec2> path = Finale::outline();
  const int P = static_cast<int>(path.size());
  EXPECT_FALSE(is_polygon_clockwise(path));
  // Starting from the opposite infinities lets the first point set both bounds.
  Vec2 lo(INFINITY), hi(-INFINITY);
  for (const Vec2& p : path) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
    EXPECT_GT(glm::length(p), 0.25f + 0.02f);  // clear of the orb
  }
  EXPECT_NEAR(hi.y, 0.18f, 0.01f);
  EXPECT_NEAR(lo.y, -0.67f, 0.01f);
  // The outline keeps 0.03 clear of the left, right and bottom of the mask rectangle.
  EXPECT_GT(lo.x, Finale::MASK_MIN.x + 0.03f);
  EXPECT_LT(hi.x, Finale::MASK_MIN.x + Finale::MASK_SIZE.x - 0.03f);
  EXPECT_GT(lo.y, Finale::MASK_MIN.y + 0.03f);

  const Finale::Contour contour(path);
  // Edge 3 runs from point 3 to point 4, and `normal[3]` belongs to it. Its midpoint has a signed
  // distance of 0 in x; z and w hold the direction packed from -1..1 into 0..1, so a normal
  // component of 0 reads 0.5.
  const Vec2 on = (path[3] + path[4]) * 0.5f;
  const Vec4 at_edge = contour.field(on);
  EXPECT_NEAR(at_edge.x, 0.0f, 1e-5f);
  EXPECT_NEAR(at_edge.z, 0.5f + 0.5f * contour.normal[3].x, 1e-5f);
  const Vec4 at_vertex = contour.field(path[4]);
  // Point 4 is shared by edges 3 and 4, so neither normal alone is right there: the field must
  // give the normalised sum of the two.
  const Vec2 bisector = glm::normalize(contour.normal[3] + contour.normal[4]);
  EXPECT_NEAR(at_vertex.w, 0.5f + 0.5f * bisector.y, 1e-5f);
  EXPECT_LT(contour.field(Vec2(0.0f, -0.5f)).x, 0.0f);  // inside the band
  EXPECT_GT(contour.field(Vec2(0.0f, 0.0f)).x, 0.0f);   // the orb's centre is not
  const Image landing = Finale::_landing_image(contour);
  // All four corner texels must lie outside the band, where the distance is positive.
  for (auto [x, y] : {std::pair{0, 0}, {255, 0}, {0, 191}, {255, 191}}) EXPECT_GT(landing.get_pixel(x, y).r, 0.0f);

  const Geo cradle = Finale::cradle_mesh(path);
  // The mesh is 13 rings of P vertices, ring by ring, so vertex i of ring k is at k * P + i.
  EXPECT_EQ(cradle.v.size(), 13u * static_cast<std::size_t>(P));
  // 12 bands between the rings give 24 * P triangles and the two caps P - 2 each: 24P + 2P - 4.
  EXPECT_EQ(triangles(cradle), 26 * P - 4);
  EXPECT_EQ(triangulate_polygon(path).size(), 3u * static_cast<std::size_t>(P - 2));
  for (int i = 0; i < P; ++i) {
    EXPECT_EQ(cradle.n[static_cast<std::size_t>(i)], Vec3(0, 0, 1));
    EXPECT_LT(glm::length(cradle.n[static_cast<std::size_t>(12 * P + i)] - Vec3(0, 0, -1)), 1e-6f);
    // Ring 6 is the middle of the 13 and runs exactly along the outline; the other rings make up
    // the rounded front and back.
    const Vec3 ring6 = cradle.v[static_cast<std::size_t>(6 * P + i)];
    EXPECT_NEAR(glm::length(Vec2(ring6) - path[static_cast<std::size_t>(i)]), 0.0f, 1e-6f);
  }
}

TEST(FinaleTables, PolarAndRadialInverses) {
  const Image polars = Finale::_polar_table();
  // 2049 samples leave 2048 equal steps and put both ends, 0 and 1, exactly on a texel.
  ASSERT_EQ(polars.width(), 2049);
  EXPECT_EQ(polars.get_pixel(0, 0), Color(0, 0, 0, 0));
  EXPECT_EQ(polars.get_pixel(2048, 0), Color(1, 1, 1, 0));
  for (int i = 1; i <= 2048; ++i) {
    const Color a = polars.get_pixel(i - 1, 0), b = polars.get_pixel(i, 0);
    // Red, green and blue are three separate curves, and none may ever step down.
    ASSERT_TRUE(b.r >= a.r && b.g >= a.g && b.b >= a.b) << i;
  }
  const Finale::RadialTable radial = Finale::_radial_table();
  // 195 rows are three blocks of 65, one for each k.
  ASSERT_EQ(radial.cdf.height(), 195);
  for (int row = 0; row < 195; ++row)
    for (int i = 1; i < 256; ++i) {
      const float a = radial.cdf.get_pixel(i - 1, row).r, b = radial.cdf.get_pixel(i, row).r;
      ASSERT_TRUE(b >= a && b < 0.88f) << row << " " << i;
    }
  // The last row of each block repeats its first, so a lookup that blends rows can run through the
  // whole cycle without wrapping or reaching into the next block.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(radial.cdf.get_pixel(i, 65 * k + 64).r, radial.cdf.get_pixel(i, 65 * k).r);
  // Rows 0 and 32 are half a cycle apart in the first block; the same column reads 0.392 in one
  // and 0.445 in the other, so the curve really depends on the row.
  EXPECT_NEAR(radial.cdf.get_pixel(128, 0).r, 0.392f, 2e-3f);
  EXPECT_NEAR(radial.cdf.get_pixel(128, 32).r, 0.445f, 2e-3f);
  const float ratios[] = {0.086f, 0.056f, 0.048f};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(radial.z1[k] / radial.z0[k], ratios[k], 1.5e-3f) << k;
  // Only x, y and z are used, one for each k.
  EXPECT_EQ(radial.z0.w, 0.0f);
}

TEST(FinalePalette, PhaseWheelStartsCyan) {
  const Image wheel = Finale::_phase_palette_image();
  ASSERT_EQ(wheel.width(), 64);
  // The colour is given in sRGB bytes but the image holds linear values, so it is converted before
  // the comparison.
  const Color cyan = Color(0x2C / 255.0f, 0xEE / 255.0f, 1.0f).srgb_to_linear();
  EXPECT_TRUE(wheel.get_pixel(63, 32).is_equal_approx(cyan, 0.03f));
}

class FinaleNode : public ::testing::Test {
 protected:
  test::ShowcaseTree t;
  // The tree's root owns the node, and the pointer is only borrowed. The address has to be set
  // before `build()`, which lays out the title from it.
  Finale* built(const std::string& address = "orvane.example") {
    auto* f = t.tree().root()->make_child<Finale>();
    f->address_line = address;
    f->build();
    return f;
  }
};

TEST_F(FinaleNode, BuildsElevenSurfacesInOrderOnce) {
  Finale* f = built();
  std::vector<std::string> names;
  for (GeometryInstance* s : f->surfaces) names.push_back(s->name());
  EXPECT_EQ(names, (std::vector<std::string>{"CobaltOrb", "CobaltCradle", "OrbitalVolume", "Oxygen6f", "SisterDuplex",
                                             "AllAtomHelixCore", "AllAtomHelixFlank", "HeroAtomValenceShell",
                                             "HeroAtomInterior", "OrvaneTitle", "ProbabilityQuanta"}));
  // The priorities follow the order of the names above, so -4 is the orb's and 2 the quanta's. A
  // surface put in between shifts both lists.
  const int priorities[] = {-4, -3, -2, -1, -8, -7, -8, -6, -5, 0, 2};
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(Finale::_material(*f->surfaces[i])->render_priority(), priorities[i]);
  EXPECT_FLOAT_EQ(f->scale().x, static_cast<float>(Finale::MOUNT_SCALE));
  EXPECT_EQ(f->_triangle_count(f->_orb->mesh()), 12768);
  // A second build must leave the surfaces as they are rather than append another eleven.
  f->build();
  EXPECT_EQ(f->surfaces.size(), 11u);
  // Every declared texture holds one.
  for (const char* name : {"sites", "polars", "radial_cdf", "landing", "phase_palette"}) {
    const ShaderValue v = Finale::_material(*f->_quanta)->get_parameter(name);
    // Two things can go wrong, a parameter that holds no texture and one that holds a null
    // pointer, so both are checked.
    const auto* tex = std::get_if<std::shared_ptr<Texture>>(&v);
    EXPECT_TRUE(tex && *tex) << name;
  }
}

TEST_F(FinaleNode, AnimateBeforeBuildChangesNothing) {
  auto* f = t.tree().root()->make_child<Finale>();
  f->animate(900, 900 / 24.0);
  EXPECT_TRUE(f->surfaces.empty());
  EXPECT_EQ(f->child_count(), 0);
}

TEST_F(FinaleNode, TimelineShowsQuantaThenHoldsTheEmblem) {
  Finale* f = built();
  f->animate(897, 897 / 24.0);
  EXPECT_TRUE(f->_quanta->is_visible());
  // At 897 all 49152 quanta are out; at 845 below it is two thirds of them, 32768.
  EXPECT_EQ(f->_quanta->multimesh()->visible_instance_count(), 49152);
  EXPECT_TRUE(f->_orb->is_visible());
  EXPECT_TRUE(f->_volume->is_visible());
  EXPECT_FALSE(f->_density->is_visible());
  f->animate(845, 845 / 24.0);
  EXPECT_EQ(f->_quanta->multimesh()->visible_instance_count(), 32768);
  EXPECT_TRUE(f->_density->is_visible());
  EXPECT_EQ(f->_density->mesh(), f->_shells[1]);
  for (double frame : {958.0, 1032.0}) {
    // The third argument is the thermal clock.
    f->animate(frame, frame / 24.0, 50.0);
    EXPECT_FALSE(f->_quanta->is_visible()) << frame;
  }
  const int settled = f->settled_triangles();
  // The budget is a pair of triangles and surfaces. Once settled, three surfaces are left: the
  // orb, the cradle and the title.
  EXPECT_EQ(f->submission_budget(), std::make_pair(settled, 3));
  const int P = static_cast<int>(f->_outline.size());
  EXPECT_EQ(settled, 12768 + 26 * P - 4 + f->_triangle_count(f->_title->mesh()));
  // The orb's mesh has radius 0.25 and is scaled to the settled nucleus radius: 0.135 / 0.25 =
  // 0.54.
  EXPECT_FLOAT_EQ(f->_orb->scale().x, static_cast<float>(0.135 / 0.25));
  // Seeking back shows frame 897 again.
  f->animate(897, 897 / 24.0);
  // The orb, the volume and every quantum's quad; the helix is gone.
  EXPECT_EQ(f->submission_budget(), std::make_pair(12768 + 32 * 17 * 2 + 49152 * 2, 3));
}

// The hold clock is the thermal clock, or the authored seconds without
// one; the warm-up render gets no interior or volume overlay until the
// next frame is applied.
TEST_F(FinaleNode, HoldClockAndWarmupOverlays) {
  Finale* f = built();
  // `std::get<float>` throws if a parameter is missing or of another type, so a renamed uniform
  // fails the test here.
  const auto param = [](GeometryInstance* node, const char* name) {
    return std::get<float>(Finale::_material(*node)->get_parameter(name));
  };
  f->animate(1000, 1000 / 24.0, 75.0);
  EXPECT_FLOAT_EQ(param(f->_orb, "hold_clock"), 75.0f);
  EXPECT_FLOAT_EQ(param(f->_cradle, "hold_clock"), 75.0f);
  // A negative clock means that there is none, so the authored seconds step in: 1000 / 24 = 41.67.
  f->animate(1000, 1000 / 24.0, -1.0);
  EXPECT_FLOAT_EQ(param(f->_orb, "hold_clock"), static_cast<float>(1000 / 24.0));
  EXPECT_FLOAT_EQ(param(f->_title, "hold_clock"), static_cast<float>(1000 / 24.0));
  f->animate(770, 770 / 24.0);
  // The overlays must be on at frame 770 first, or the zeros checked further down would prove
  // nothing.
  ASSERT_GT(param(f->_volume, "strength"), 0.0f);
  ASSERT_GT(param(f->_hero_interior, "interior_alpha"), 0.0f);
  f->suppress_warmup_overlays();
  EXPECT_EQ(param(f->_volume, "strength"), 0.0f);
  EXPECT_EQ(param(f->_volume, "core_glow"), 0.0f);
  EXPECT_EQ(param(f->_hero_interior, "interior_alpha"), 0.0f);
  // This is the same frame as before the suppression. `animate` therefore has to write the
  // parameters again even when the frame number hasn't changed.
  f->animate(770, 770 / 24.0);
  EXPECT_GT(param(f->_volume, "strength"), 0.0f);
}

TEST_F(FinaleNode, TitleLinesAreFittedAndCentred) {
  Finale* f = built();
  // This is a bit mask, not a count: 3 means both lines are there, and without an address only bit
  // 1 is left.
  ASSERT_EQ(f->_title_lines, 3);
  const auto& arrays = f->_title->mesh()->surfaces()[0].arrays;
  Vec2 lo[2] = {Vec2(INFINITY), Vec2(INFINITY)}, hi[2] = {Vec2(-INFINITY), Vec2(-INFINITY)};
  for (std::size_t i = 0; i < arrays.indices.size(); ++i) {
    // The triangles of both lines share one index list, and `_title_split` is the number of those
    // in the first line.
    const int line = static_cast<int>(i / 3) < f->_title_split ? 0 : 1;
    const Vec3 p = arrays.positions[arrays.indices[i]];
    EXPECT_EQ(arrays.uvs[arrays.indices[i]].x, static_cast<float>(line));
    lo[line] = glm::min(lo[line], Vec2(p));
    hi[line] = glm::max(hi[line], Vec2(p));
  }
  const float widths[] = {2.65f, 1.72f};
  for (int l = 0; l < 2; ++l) {
    EXPECT_NEAR(hi[l].x - lo[l].x, widths[l], 1e-4f) << l;
    // A line is centred when its left and right ends cancel out.
    EXPECT_NEAR(hi[l].x + lo[l].x, 0.0f, 1e-4f) << l;
  }
  // x is the bottom of the first line and w the top of the second, so x above w means that the
  // lines don't overlap.
  EXPECT_GT(f->_glyph_y.x, f->_glyph_y.w);
  EXPECT_NEAR(f->_glyph_y.x, lo[0].y, 1e-4f);
  EXPECT_NEAR(f->_glyph_y.w, hi[1].y, 1e-4f);
}

// Each line has two caps of its front-face triangles and five wall quads
// on each of its outline edges.
TEST_F(FinaleNode, TitleTrianglesAreTwoCapsAndTenPerEdge) {
  Finale* f = built();
  std::shared_ptr<Font> font;
  ASSERT_EQ(Font::load(t.tree().paths().package_dir() + "/" + Finale::FALLBACK_FONT_PATH, font), Error::Ok);
  // The options and the font must equal those the finale builds the first line with; another curve
  // step alone would change the number of edges.
  TextMeshOptions o;
  o.font_size = 112;
  o.pixel_size = 0.01f;
  o.curve_step = 1.75f;
  o.depth = 0.04f;
  o.glyph_spacing = 13;
  SurfaceArrays a;
  ASSERT_EQ(text_mesh_arrays(*font, "Orvane Vistel", o, a), Error::Ok);
  std::map<std::pair<float, float>, int> ids;
  std::map<std::pair<int, int>, int> directed;
  int caps = 0;
  for (int i = 0; i + 2 < a.element_count(); i += 3) {
    // Only triangles facing +z are kept, which leaves out the walls and the back.
    if (a.normals[a.element(i)].z < 0.99f) continue;
    ++caps;
    int k[3];
    for (int c = 0; c < 3; ++c) {
      const Vec3& p = a.positions[a.element(i + c)];
      // Corners at the same x and y get the same number, as `emplace` returns the existing entry.
      // Without that, neighbouring triangles with their own vertices would share no edge.
      k[c] = ids.emplace(std::make_pair(p.x, p.y), static_cast<int>(ids.size())).first->second;
    }
    for (int c = 0; c < 3; ++c) {
      const int u = k[c], v = k[(c + 1) % 3];
      // The smaller number goes first, so an edge gets the same key from either of its triangles.
      ++directed[{std::min(u, v), std::max(u, v)}];
    }
  }
  int edges = 0;
  // An inner edge is counted twice, once for each neighbour; an edge counted once is on the
  // outline.
  for (const auto& [e, n] : directed) edges += n == 1;
  EXPECT_EQ(f->_title_split, 2 * caps + 10 * edges);
}

TEST(FinaleTitle, ExtrusionHasSixRowsAndBoundaryWalls) {
  // A square with a square hole, as four trapezoids.
  const std::vector<Vec2> points{Vec2(0, 0), Vec2(3, 0), Vec2(3, 3), Vec2(0, 3),
                                 Vec2(1, 1), Vec2(2, 1), Vec2(2, 2), Vec2(1, 2)};
  const std::vector<std::array<int, 3>> caps{{0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},
                                             {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  Geo g;
  // 0.1 is half the depth, since the faces lie at z = 0.1 and -0.1, and 0.01 is the bevel.
  Finale::_extrude(g, points, caps, 0.1, 0.01, 0);
  EXPECT_EQ(g.v.size(), 6u * points.size());
  // The eight cap triangles appear front and back. Four outer and four inner edges have five wall
  // quads each, so the total is 16 + 80 = 96.
  EXPECT_EQ(triangles(g), 2 * 8 + 10 * 8);
  // The six rows of a point are stored together, front to back: row r of point p is at 6 * p + r.
  EXPECT_FLOAT_EQ(g.v[0].z, 0.1f);
  EXPECT_FLOAT_EQ(g.v[5].z, -0.1f);
  EXPECT_NEAR(g.v[2].x, 0.0f, 1e-6f);  // the wall passes through the outline
  EXPECT_NEAR(g.v[0].x, 0.01f, 1e-6f); // the face is inset by the bevel
  // The hole's walls face into the hole: point 4's wall normal points to
  // the centre (1.5, 1.5).
  const Vec3 wall = g.n[4 * 6 + 2];
  // Index 4 * 6 + 2 is row 2 of point 4. From (1, 1) the centre of the hole lies in direction
  // (0.5, 0.5).
  EXPECT_GT(glm::dot(Vec2(wall), Vec2(1.5f, 1.5f) - points[4]), 0.0f);
}

TEST_F(FinaleNode, AnEmptyAddressLeavesItsLineOutAndItsQuantaOnTheCradle) {
  Finale* f = built("");
  EXPECT_EQ(f->_title_lines, 1);
  EXPECT_EQ(f->surfaces.size(), 11u);
  // With no second line its range shrinks to nothing, so z and w are equal.
  EXPECT_EQ(f->_glyph_y.z, f->_glyph_y.w);
  const ShaderValue v = Finale::_material(*f->_quanta)->get_parameter("sites");
  const auto tex = std::dynamic_pointer_cast<Texture2D>(std::get<std::shared_ptr<Texture>>(v));
  ASSERT_TRUE(tex);
  const Image& sites = tex->image();
  // The last 2048 ids are those that would go to the second line; every 97th of them is sampled.
  for (int id = 43008 + 4096; id < 49152; id += 97) {
    // The table is 256 wide and the targets start at row 384, one texel for each quantum: id 47104
    // is at column 0, row 384 + 184 = 568.
    const Color target = sites.get_pixel(id & 255, 384 + (id >> 8));
    // Targets are stored at the settled scale of 0.54. The outline reaches down to about -0.67, so
    // -0.75 leaves a margin below the cradle.
    EXPECT_GT(target.g, -0.75f * 0.54f) << id;  // on the cradle, not at the line's height
  }
}

TEST(FinaleSites, RolesTargetsAndTiers) {
  const Geo cradle = Finale::cradle_mesh(Finale::outline());
  Geo title;
  // Two flat slabs stand in for the lines: one above y = -1, one below.
  const std::vector<Vec2> square{Vec2(-1, -0.9f), Vec2(1, -0.9f), Vec2(1, -1.0f), Vec2(-1, -1.0f)};
  // The last argument is the line number. The triangles counted right after this call mark where
  // the second line starts.
  Finale::_extrude(title, square, {{0, 1, 2}, {0, 2, 3}}, 0.01, 0.001, 0);
  const int split = triangles(title);
  std::vector<Vec2> low = square;
  for (Vec2& p : low) p.y -= 0.4f;
  Finale::_extrude(title, low, {{0, 1, 2}, {0, 2, 3}}, 0.01, 0.001, 1);
  // The fixed seed makes the layout repeatable.
  Rng rng(Finale::LANDING_SEED);
  const Image sites = Finale::_particles(cradle, title, split, rng);
  const int P = static_cast<int>(cradle.v.size() / 13);
  std::set<float> tiers;
  int line1 = 0, line2 = 0;
  for (int id = 0; id < 49152; ++id) {
    const Color target = sites.get_pixel(id & 255, 384 + (id >> 8));
    const Vec3 p(target.r, target.g, target.b);
    // Each quantum has one tier value, in the block of rows that follows the targets.
    tiers.insert(sites.get_pixel(id & 255, 576 + (id >> 8)).r);
    // The ids are split by role: the first 6144 land on the orb, the next 36864 on the cradle and
    // the last 6144 on the title.
    if (id < 6144) {
      ASSERT_NEAR(glm::length(p), 0.135f, 1e-5f) << id;
    } else if (id < 43008) {
      ASSERT_GE(p.z, -1e-6f) << id;  // front face or front rim only
    } else if (target.a > 0.5f) {
      ++line2;
      // The second slab spans y from -1.4 to -1.3 before scaling, so the limit of -1.2 lies in the
      // gap between the two.
      ASSERT_LT(p.y, -1.2f * 0.54f) << id;
    } else {
      ++line1;
      ASSERT_GT(p.y, -1.05f * 0.54f) << id;
    }
  }
  (void)P;
  EXPECT_EQ(line1, 4096);
  EXPECT_EQ(line2, 2048);
  // A set drops duplicates, so its full size shows that no two quanta share a tier.
  EXPECT_EQ(tiers.size(), 49152u);
  // The orb's targets run from the +z pole to the -z pole. The first and last sit half a step
  // inside, at 1 - 1/6144 of the radius, so neither falls on the pole itself.
  EXPECT_NEAR(sites.get_pixel(0, 384).b, 0.135f * (1 - 1.0f / 6144), 1e-5f);
  EXPECT_NEAR(sites.get_pixel(6143 & 255, 384 + (6143 >> 8)).b, -0.135f * (1 - 1.0f / 6144), 1e-5f);
}

TEST(FinaleSites, SheetSeedsKnowBothLobes) {
  const Geo sheets = Finale::_density_sheets(nullptr);
  const std::vector<Vec4> seeds = Finale::_seed_sheets(sheets);
  ASSERT_EQ(seeds.size(), 49152u);
  const std::set<float> levels{0.09f, 0.29f, 0.52f, 0.75f, 0.94f};
  for (const Vec4& s : seeds) {
    // sqrt(0.6), about 0.775, is the cosine that separates the two kinds of lobe. Every seed has
    // one cosine for each: y on the pole side, z on the belt side.
    ASSERT_GE(s.y, std::sqrt(0.6f) - 1e-5f);
    ASSERT_LE(s.y, 1.0f + 1e-6f);
    ASSERT_GE(s.z, -1e-6f);
    ASSERT_LE(s.z, std::sqrt(0.6f) + 1e-5f);
    // w is the sheet's level with a sign. The lookup is by exact float value, so the level must
    // reach the seed without any arithmetic that would round it.
    ASSERT_TRUE(levels.count(std::abs(s.w))) << s.w;
  }
}

// Two builds lay out the same meshes, sites and seeds.
TEST_F(FinaleNode, TwoBuildsAreTheSame) {
  Finale* a = built();
  // Both finales live in the same tree, so state left behind by the first build would show up as a
  // difference in the second.
  Finale* b = built();
  for (std::size_t i = 0; i < a->surfaces.size(); ++i) {
    std::shared_ptr<Mesh> ma, mb;
    // The static casts on b rely on both finales listing their surfaces in the same order, so that
    // a cast that succeeds for a also holds for b.
    if (auto* m = dynamic_cast<MeshInstance*>(a->surfaces[i])) ma = m->mesh(), mb = static_cast<MeshInstance*>(b->surfaces[i])->mesh();
    if (auto* m = dynamic_cast<MultiMeshInstance*>(a->surfaces[i])) {
      EXPECT_EQ(m->multimesh()->buffer(), static_cast<MultiMeshInstance*>(b->surfaces[i])->multimesh()->buffer()) << i;
      ma = m->multimesh()->mesh(), mb = static_cast<MultiMeshInstance*>(b->surfaces[i])->multimesh()->mesh();
    }
    // Both must have a mesh or both must lack one; only then may the loop skip a surface without
    // geometry.
    ASSERT_EQ(ma == nullptr, mb == nullptr) << i;
    if (!ma) continue;
    EXPECT_EQ(ma->surfaces()[0].arrays.positions, mb->surfaces()[0].arrays.positions) << i;
    EXPECT_EQ(ma->surfaces()[0].arrays.indices, mb->surfaces()[0].arrays.indices) << i;
  }
  const auto sites = [](Finale* f) {
    const ShaderValue v = Finale::_material(*f->_quanta)->get_parameter("sites");
    return std::dynamic_pointer_cast<Texture2D>(std::get<std::shared_ptr<Texture>>(v))->image().data();
  };
  EXPECT_EQ(sites(a), sites(b));
}

TEST_F(FinaleNode, FreeingTheFinaleReleasesItsResources) {
  Finale* f = built();
  // Weak pointers watch the resources without keeping them alive; a shared pointer here would make
  // the test fail by itself.
  std::vector<std::weak_ptr<Mesh>> meshes;
  std::vector<std::weak_ptr<Material>> materials;
  std::vector<std::weak_ptr<Texture>> textures;
  for (GeometryInstance* s : f->surfaces) {
    materials.push_back(s->material_override());
    for (const auto& [name, value] : Finale::_material(*s)->parameters())
      if (const auto* tex = std::get_if<std::shared_ptr<Texture>>(&value)) textures.push_back(*tex);
  }
  for (MeshInstance* m : {f->_orb, f->_cradle, f->_volume, f->_title}) meshes.push_back(m->mesh());
  // The density node shows one shell at a time, so the shells are taken from the finale's own
  // list.
  for (const auto& shell : f->_shells) meshes.push_back(shell);
  meshes.push_back(f->_quanta->multimesh()->mesh());
  // `remove_child` hands the node's ownership back, and `reset` destroys it at once. From here on
  // `f` and its surfaces must not be touched.
  t.tree().root()->remove_child(f).reset();
  // Anything still alive now would have an owner outside the finale, such as a cache.
  for (const auto& m : meshes) EXPECT_TRUE(m.expired());
  for (const auto& m : materials) EXPECT_TRUE(m.expired());
  for (const auto& x : textures) EXPECT_TRUE(x.expired());
}

}  // namespace
}  // namespace orv::shell
