// The nuclear envelope: its grid, openings and welded lips, the mantle of
// craters and speckles about the pore, the mobility the shader may move
// vertices by, and the slope tile and dye volume it shares with the cell.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::LivingWorldScene;
using World = LivingScaleWorld;
// The envelope's vertices come in blocks: 4753 grid points in 49 rows of 97, then 18 lips of 18
// points up to index 5076, then the craters from kWelds = 5077 on. The tests find vertices by
// these offsets, so a change in the build order breaks them all.
constexpr int kGrid = 49 * 97;
constexpr int kWelds = kGrid + 18 * 18;

// A smooth step from 0 at a to 1 at b, flat at both ends: ss(0.008, 0.028, 0.018) is 0.5. The
// limits must differ, since their difference is the divisor.
float ss(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

struct Nucleus {
  Scene s;
  World& w = *s.world;
  Nucleus() { s.run_steps(0, 4); }
  // Regroups the flat index list by threes. Testing i + 2 against the size leaves out an
  // incomplete last group and copes with an empty list, where size() - 2 would wrap round.
  std::vector<std::array<std::uint32_t, 3>> triangles() const {
    std::vector<std::array<std::uint32_t, 3>> t;
    const auto& idx = w._envelope.indices;
    for (std::size_t i = 0; i + 2 < idx.size(); i += 3) t.push_back({idx[i], idx[i + 1], idx[i + 2]});
    return t;
  }
};

TEST(NuclearEnvelope, GridOpeningsAndWelds) {
  Nucleus n;
  World& w = n.w;
  const auto& e = w._envelope;
  ASSERT_GT(e.size(), kWelds);
  ASSERT_EQ(w._pore_rim.size(), 96u);
  // The pore's rim is row 0 without its closing column 96, which would put the first point in
  // twice.
  for (int j = 0; j < 96; ++j) EXPECT_EQ(w._pore_rim[j], e.points[j]);
  // Column 96 repeats column 0 (up to rounding of the angle), rows crowd toward the pore.
  EXPECT_LT(glm::length(e.points[96] - e.points[0]), 1e-6f);
  // Row 48 is the pole opposite the pore, where z is the centre's less the full radius.
  EXPECT_NEAR(e.points[48 * 97].z, World::NUCLEUS_CENTER.z - World::NUCLEUS_RADII.z, 1e-5f);
  ASSERT_EQ(w._mouths.size(), 18u);
  for (int v = kGrid; v < kWelds; ++v) EXPECT_EQ(e.colors[v], Color(0xD4 / 255.0f, 0xB4 / 255.0f, 1.0f).srgb_to_linear());

  const auto tris = n.triangles();
  std::set<int> rows_used;
  for (const auto& t : tris)
    for (auto v : t)
      if (v < kGrid) rows_used.insert(static_cast<int>(v) / 97);
  // No triangle uses grid rows 1 to 3, the band next to the pore that the mantle takes over. Their
  // vertices stay in the buffer all the same, so 97 * row + column holds for the whole grid.
  for (int row : {1, 2, 3}) EXPECT_FALSE(rows_used.contains(row)) << row;
  // A triangle with all its corners on row 0 would lie across the pore and close it.
  for (const auto& t : tris) EXPECT_FALSE(t[0] < 96 && t[1] < 96 && t[2] < 96) << "pore disc";

  const auto* canyon = dynamic_cast<const OrganelleCanyon*>(w.macro_root->find_child("OrganelleCanyon"));
  const int rows[] = {11, 24, 36}, offsets[] = {0, 5, 10};
  for (int m = 0; m < 18; ++m) {
    SCOPED_TRACE(m);
    // Six mouths to a row, 16 columns apart, with each row shifted 5 columns from the last. Mouth
    // 8 falls in row 24 at column 16 * 2 + 5 = 37, so its cell starts at vertex 97 * 24 + 37 =
    // 2365.
    const int row = rows[m / 6], col = (16 * (m % 6) + offsets[m / 6]) % 96;
    const std::uint32_t a = 97 * row + col;
    const std::set<std::uint32_t> quad{a, a + 1, a + 97, a + 98};
    EXPECT_EQ(w._mouths[m].corners[0], e.points[a]);
    EXPECT_EQ(w._mouths[m].corners[2], e.points[a + 98]);
    // The lip is the canyon's own, so the ER sheet leaving this mouth and the
    // envelope's weld meet on the same eighteen points.
    EXPECT_EQ(w._mouths[m].lip, OrganelleCanyon::mouth_lip(w._mouths[m].direction));
    for (int k = 0; k < 18; ++k) EXPECT_EQ(e.points[kGrid + 18 * m + k], w._mouths[m].lip[k]) << k;
    ASSERT_NE(canyon, nullptr);
    ASSERT_EQ(canyon->sheets().size(), 18u);
    EXPECT_EQ(canyon->sheets()[m].lip, w._mouths[m].lip);
    int welded = 0, grid_in_quad = 0;
    const std::uint32_t first = kGrid + 18 * m;
    for (const auto& t : tris) {
      bool lip = false, only_corners = true;
      for (auto v : t) {
        // Each mouth owns its own run of 18 lip vertices, so this range picks out the triangles of
        // one weld. The check below then makes sure that they reach nothing but this lip and the
        // four corners of its cell.
        lip = lip || (v >= first && v < first + 18);
        only_corners = only_corners && quad.contains(v);
      }
      welded += lip;
      grid_in_quad += only_corners;
      if (lip) {
        for (auto v : t) {
          EXPECT_TRUE(quad.contains(v) || (v >= first && v < first + 18));
        }
      }
    }
    // Filling the band between a ring of 4 and a ring of 18 takes one triangle per edge of either
    // ring: 4 + 18 = 22.
    EXPECT_EQ(welded, 22);
    // The cell's own two triangles must be gone, or they would cover the mouth.
    EXPECT_EQ(grid_in_quad, 0);
  }
}

TEST(NuclearEnvelope, AnyRingOfEighteenWeldsWithTwentyTwoTriangles) {
  for (const float tilt : {0.0f, 0.7f, 2.1f}) {
    World::Geometry g;
    const Vec3 d = glm::normalize(Vec3(0.3f, -0.2f, 0.5f));
    const Basis f = Journey::oriented_y(d, Vec3(0, 0, 1));
    const Vec3 m = World::NUCLEUS_CENTER + World::NUCLEUS_RADII * d;
    // The corners lie 0.01 from the centre, so the square's sides come no nearer than about
    // 0.0071. The lip's radius of 0.004 keeps it wholly inside, and the two rings cannot cross.
    for (int k = 0; k < 4; ++k) {
      const float a = tilt + 1.5707963f * k;
      g.vertex(m + 0.01f * (std::cos(a) * f[0] + std::sin(a) * f[2]), d, Color(1, 1, 1, 1));
    }
    std::vector<Vec3> lip;
    for (int k = 0; k < 18; ++k) {
      // The lip turns by only 0.3 of the corners' tilt, so the rings start at different angles:
      // 0.63 against 2.1 in the last case. The weld must not count on their first points lining
      // up.
      const float a = 0.3f * tilt + 6.2831853f * k / 18.0f;
      lip.push_back(m + 0.004f * (std::cos(a) * f[0] + std::sin(a) * f[2]));
    }
    World::_weld_mouth(g, {0, 1, 2, 3}, lip, d);
    // The weld adds the 18 lip points to the 4 corners already there, which makes 22 vertices;
    // that the triangles also number 22 follows from the same sum.
    EXPECT_EQ(g.size(), 22);
    EXPECT_EQ(g.indices.size(), 3u * 22u) << tilt;
  }
}

TEST(NuclearEnvelope, MobilityIsFixedAtThePoreLipsAndMantleAndEasesNearOpenings) {
  Nucleus n;
  const auto& e = n.w._envelope;
  ASSERT_EQ(e.uv.size(), e.points.size());
  for (int v = 0; v < 97; ++v) EXPECT_EQ(e.uv[v].x, 0.0f);
  for (int v = kGrid; v < e.size(); ++v) EXPECT_EQ(e.uv[v].x, 0.0f) << v;
  int eased = 0;
  for (int v = 97; v < kGrid; ++v)
    for (const auto& m : n.w._mouths) {
      const float d = glm::length(e.points[v] - (World::NUCLEUS_CENTER + World::NUCLEUS_RADII * m.direction));
      if (d < 0.028f) {
        // An upper bound, not an equality, because another opening may hold the vertex down
        // further. At 0.018 from a mouth's centre the mobility may be at most 0.5, and within
        // 0.008 it must be zero.
        EXPECT_LE(e.uv[v].x, ss(0.008f, 0.028f, d) + 1e-6f) << v;
        ++eased;
      }
    }
  // More than four vertices per mouth on average must have come under the bound, so the loop
  // cannot pass by finding none.
  EXPECT_GT(eased, 18 * 4);
  EXPECT_EQ(e.uv[30 * 97 + 50].x, 1.0f);
}

TEST(NuclearEnvelope, TheMantleIsTheSameOnEveryBuildAndKeepsItsClearances) {
  Nucleus one, two;
  // Exact equality, since the placing has to be repeatable to the bit: two worlds built one after
  // the other must agree in sites, indices and points.
  EXPECT_EQ(one.w._crater_sites, two.w._crater_sites);
  EXPECT_EQ(one.w._envelope.indices, two.w._envelope.indices);
  EXPECT_EQ(one.w._envelope.points, two.w._envelope.points);
  const auto& sites = one.w._crater_sites;
  ASSERT_GT(sites.size(), 10u);
  // A site holds its centre in x and y and its radius in z. The first is the pore itself, which is
  // why the crater count below is one less than the number of sites. A crater of radius 0.5 must
  // keep its centre at least 0.92 + 0.5 + 1.01 = 2.43 from the pore's.
  EXPECT_EQ(sites[0], Vec3(0.0f, 0.0f, 0.92f));
  for (std::size_t a = 0; a < sites.size(); ++a)
    for (std::size_t b = a + 1; b < sites.size(); ++b)
      EXPECT_GE(glm::length(Vec2(sites[a]) - Vec2(sites[b])), sites[a].z + sites[b].z + 1.01f - 1e-4f) << a << " " << b;
  ASSERT_FALSE(one.w._speckles.empty());
  for (const Vec2& p : one.w._speckles)
    for (const Vec3& s : sites) EXPECT_GE(glm::length(p - Vec2(s)), s.z + 0.095f - 1e-5f);
  // Each crater's ring and floor come in order, 4 rows of 32 and a floor;
  // no kept triangle has its three points on one crater's rim.
  const int craters = static_cast<int>(sites.size()) - 1;
  // Gives the crater whose rim a vertex lies on, or -1. Each crater takes 129 vertices, the first
  // 32 of them its rim: offset 130 past kWelds is rim point 1 of crater 1, while offset 40 is
  // inside crater 0 and gives -1.
  const auto rim_of = [&](std::uint32_t v) {
    if (v < static_cast<std::uint32_t>(kWelds)) return -1;
    const int k = static_cast<int>(v) - kWelds;
    if (k >= craters * 129) return -1;
    return k % 129 < 32 ? k / 129 : -1;
  };
  for (const auto& t : one.triangles()) {
    const int g = rim_of(t[0]);
    // The test for g >= 0 is needed because three vertices off any rim also agree, all at -1.
    EXPECT_FALSE(g >= 0 && rim_of(t[1]) == g && rim_of(t[2]) == g);
  }
  const auto& e = one.w._envelope;
  // Offset 128 follows the first crater's four rows of 32, so it is that crater's floor point.
  EXPECT_EQ(e.uv[kWelds + 128].y, 5.0f);
  EXPECT_EQ(e.colors[kWelds + 128], Color(0, 0, 0, 1));
  auto* proteins = dynamic_cast<MeshInstance*>(one.w.macro_root->find_child("RimProteins"));
  ASSERT_TRUE(proteins && proteins->mesh());
  EXPECT_EQ(proteins->mesh()->surface_count(), 1);
  EXPECT_EQ(proteins->cast_shadow(), ShadowCasting::Off);
}

TEST(NuclearEnvelope, TheNodesAndTheirMaterial) {
  Nucleus n;
  World& w = n.w;
  ASSERT_TRUE(w._prophase);
  EXPECT_EQ(w._prophase->name(), "PerforatedNuclearEnvelope");
  EXPECT_EQ(w._prophase->parent(), w.macro_root);
  EXPECT_FLOAT_EQ(w._prophase->extra_cull_margin(), 0.005f);
  EXPECT_EQ(w._prophase->cast_shadow(), ShadowCasting::Off);
  auto material = std::dynamic_pointer_cast<ShaderMaterial>(w._prophase->material_override());
  ASSERT_TRUE(material);
  EXPECT_NEAR(std::get<float>(material->get_parameter("pore_r")), 0.000528f, 1e-9f);
  // Compares pointers: the material must hold the world's own texture, not one with equal
  // contents.
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(material->get_parameter("slope_tile")), w._slopes);
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(material->get_parameter("dye_volume")), w._dye);
  // A second material shares the same textures.
  auto again = w._nucleus_material();
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(again->get_parameter("dye_volume")), w._dye);
}

TEST(NuclearEnvelope, SlopeTileAndDyeVolume) {
  Nucleus n;
  World& w = n.w;
  ASSERT_TRUE(w._slopes && w._dye);
  const Image& tile = w._slopes->image();
  ASSERT_EQ(tile.width(), 128);
  EXPECT_EQ(tile.format(), ImageFormat::R32F);
  EXPECT_FLOAT_EQ(tile.get_pixel(0, 0).r, 1.0f);
  // Two different coordinates, so a tile filled with x and y swapped would not go unnoticed.
  EXPECT_NEAR(tile.get_pixel(40, 77).r, World::_slope_value(40, 77), 1e-6f);
  ASSERT_EQ(w._dye->width(), 64);
  // Seven levels take the volume from 64 down to a single voxel: 64, 32, 16, 8, 4, 2, 1.
  ASSERT_EQ(w._dye->level_count(), 7);
  const std::vector<float> v = World::_dye_noise();
  // Reads the noise as a tiling volume, with arguments in the order z, x, y and x running fastest
  // in memory: at(1, 2, 3) is element (64 + 3) * 64 + 2 = 4290. The double remainder folds any
  // integer, negative ones too, into 0 to 63.
  const auto at = [&](int z, int x, int y) { return v[(((z % 64) + 64) % 64 * 64 + ((y % 64) + 64) % 64) * 64 + ((x % 64) + 64) % 64]; };
  const auto base = w._dye->level(0);
  for (const auto& [x, y, z] : {std::array{0, 0, 0}, std::array{63, 5, 17}, std::array{31, 62, 63}}) {
    // The lookups reach past the volume and have to wrap. For x 63, y 5, z 17 the second one asks
    // for z 99, x 28, y 143 and reads 35, 28, 15.
    const float a = at(z, x, y), b = at(z + x + 19, y + 23, 2 * x + z), c = at(2 * z + 37, x + 2 * y, 2 * y + z + 7);
    const Color t = base[z]->get_pixel(x, y);
    // Half a step of an 8-bit channel, the most that rounding to the nearest value can be off.
    EXPECT_NEAR(t.r, a, 0.5f / 255 + 1e-6f);
    EXPECT_NEAR(t.g, b, 0.5f / 255 + 1e-6f);
    EXPECT_NEAR(t.b, 0.61f * a + 0.39f * c, 0.5f / 255 + 1e-6f);
    EXPECT_NEAR(t.a, c, 0.5f / 255 + 1e-6f);
  }
  for (int level = 1; level < 7; ++level) {
    const auto up = w._dye->level(level - 1), down = w._dye->level(level);
    const int size = 64 >> level;
    ASSERT_EQ(static_cast<int>(down.size()), size);
    for (int z = 0; z < size; ++z)
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          Vec4 sum(0.0f);
          for (int d = 0; d < 8; ++d) {
            // The bits of d pick one of the eight parent voxels: bit 0 steps x, bit 1 steps y and
            // bit 2 steps z, so d = 6 reads the next slice and next row at the same x.
            const Color c = up[2 * z + (d >> 2)]->get_pixel(2 * x + (d & 1), 2 * y + ((d >> 1) & 1));
            sum += Vec4(c.r, c.g, c.b, c.a);
          }
          const Color got = down[z]->get_pixel(x, y);
          // A whole 8-bit step is allowed here, which leaves room for the mean to be rounded or
          // cut off. ASSERT ends the test at the first mismatch; level 1 alone has 32768 voxels
          // that could each report one.
          ASSERT_NEAR(got.r, sum.x / 8, 1.0f / 255 + 1e-6f) << level;
          ASSERT_NEAR(got.a, sum.w / 8, 1.0f / 255 + 1e-6f) << level;
        }
  }
}

}  // namespace
}  // namespace orv::shell
