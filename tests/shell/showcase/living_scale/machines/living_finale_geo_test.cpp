// The atomic act's mesh builders: the finale's `Geo` (degenerate faces
// dropped, winding by the normals) and its surface registration, the clean
// atom spheres, and the mitochondrion's loft patches.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

namespace orv::shell {
namespace {

using Geo = QuantumOrvaneFinale::Geo;
// Both `_surface` calls below get this same source, so when their shader objects differ, the code
// can't be the reason.
constexpr const char* kFlat =
    "shader_type spatial;\nuniform float glow = 1.0;\nvoid fragment() { ALBEDO = vec3(glow); }\n";

TEST(FinaleGeo, DropsDegenerateTrianglesAndWindsByTheNormals) {
  Geo g;
  // `point` returns the index of the vertex it appends and never merges. The fourth call repeats
  // the position of vertex 1 and still gets index 3.
  EXPECT_EQ(g.point(Vec3(0, 0, 0), Vec3(0, 0, 1)), 0);
  EXPECT_EQ(g.point(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec2(0.5f, 1)), 1);
  EXPECT_EQ(g.point(Vec3(0, 1, 0), Vec3(0, 0, 1), Vec2(0), Vec2(2, 3)), 2);
  EXPECT_EQ(g.point(Vec3(1, 0, 0), Vec3(0, 0, 1)), 3);  // the same place as 1
  // The three indices differ but vertices 1 and 3 coincide, so `tri` has to judge a triangle by
  // its positions; comparing indices would let this one through.
  g.tri(0, 1, 3);
  EXPECT_TRUE(g.ix.empty());
  // Both orders of the same corners go in, and both come out as the same three indices: the vertex
  // normals decide the winding, not the order of the arguments.
  g.tri(0, 1, 2);
  g.tri(0, 2, 1);
  ASSERT_EQ(g.ix.size(), 6u);
  EXPECT_EQ(std::vector<std::uint32_t>(g.ix.begin(), g.ix.begin() + 3),
            std::vector<std::uint32_t>(g.ix.begin() + 3, g.ix.end()));
  // The stored order is clockwise seen from +z, where the normals point.
  const Vec3 front = glm::cross(g.v[g.ix[2]] - g.v[g.ix[0]], g.v[g.ix[1]] - g.v[g.ix[0]]);
  // With 0, 2, 1 stored, the product is (1,0,0) x (0,1,0) = (0,0,1).
  EXPECT_GT(front.z, 0.0f);
  // A quad over a collapsed edge keeps its one real triangle.
  g.ix.clear();
  // Corners 1 and 3 coincide, so whichever diagonal splits the quad, one half has no area and the
  // other is the triangle 0, 1, 2.
  g.quad(0, 1, 3, 2);
  EXPECT_EQ(g.ix.size(), 3u);
  // Normals pointing the other way turn the same corners around.
  Geo back;
  // The normals have length 2: only their direction may matter to the winding.
  for (const Vec3& p : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}) back.point(p, Vec3(0, 0, -2));
  back.tri(0, 1, 2);
  ASSERT_EQ(back.ix.size(), 3u);
  // Vertex 0 stands in for the first stored corner. If `tri` moved it to another place, one edge
  // would be zero and the check would fail.
  EXPECT_LT(glm::cross(back.v[back.ix[2]] - back.v[0], back.v[back.ix[1]] - back.v[0]).z, 0.0f);

  const auto mesh = g.mesh();
  ASSERT_TRUE(mesh);
  const SurfaceArrays& a = mesh->surface(0)->arrays;
  EXPECT_EQ(a.uvs[1], Vec2(0.5f, 1));
  EXPECT_EQ(a.uv2s[2], Vec2(2, 3));
  EXPECT_TRUE(a.colors.empty());
  EXPECT_TRUE(a.tangents.empty());
  // `g.v` has only four points. The indices go straight into `ix`, and `mesh()` must answer an
  // index out of range with null.
  g.ix.push_back(99);
  g.ix.push_back(0);
  g.ix.push_back(1);
  EXPECT_EQ(g.mesh(), nullptr);
}

TEST(FinaleSurfaces, RegistrationAdoptsNamesAndCountsOnce) {
  QuantumOrvaneFinale finale;
  // 56 rings between the poles make 57 bands, and 112 segments * 57 bands * 2 gives the 12768
  // triangles expected below.
  const auto orb = primitives::sphere({.radius = 0.25f, .height = 0.5f, .radial_segments = 112, .rings = 56});
  MeshInstance* node = finale._surface("CobaltOrb", orb, kFlat, 3);
  ASSERT_EQ(finale.surfaces.size(), 1u);
  EXPECT_EQ(finale.surfaces[0], node);
  EXPECT_EQ(node->parent(), &finale);
  EXPECT_EQ(node->name(), "CobaltOrb");
  EXPECT_EQ(node->cast_shadow(), ShadowCasting::Off);
  const auto material = QuantumOrvaneFinale::_material(*node);
  ASSERT_TRUE(material);
  EXPECT_EQ(material->render_priority(), 3);
  ASSERT_TRUE(material->shader());
  EXPECT_TRUE(material->shader()->ok());
  // Every surface compiles its own shader.
  MeshInstance* other = finale._surface("Halo", orb, kFlat);
  EXPECT_NE(QuantumOrvaneFinale::_material(*other)->shader(), material->shader());
  EXPECT_EQ(QuantumOrvaneFinale::_material(*other)->render_priority(), 0);

  // The pole bands' collapsed halves count; the count is kept per mesh.
  EXPECT_EQ(finale._triangle_count(orb), 12768);
  // With its surface gone, a fresh count of this mesh would no longer give 12768, so the second
  // answer can only be the remembered one.
  ASSERT_EQ(orb->remove_surface(0), Error::Ok);
  EXPECT_EQ(finale._triangle_count(orb), 12768);
  auto loose = std::make_shared<Mesh>();
  SurfaceArrays plain;
  // Six positions and no indices: the count falls back to vertices / 3 = 2, even though all the
  // points coincide.
  plain.positions.assign(6, Vec3(0));
  ASSERT_EQ(loose->try_add_surface(PrimitiveType::Triangles, plain), Error::Ok);
  EXPECT_EQ(finale._triangle_count(loose), 2);
}

TEST(AtomSpheres, PoleTrianglesAreDropped) {
  struct Case {
    int radial, bands, triangles;
  };
  // Each band has 2 * radial triangles, and the two pole bands lose half of theirs: 8 * 4 * 2 - 2
  // * 8 = 48, and 16 * 8 * 2 - 2 * 16 = 224.
  for (const Case& c : {Case{8, 4, 48}, Case{16, 8, 224}, Case{40, 20, 1520}}) {
    SCOPED_TRACE(c.radial);
    const auto mesh = QuantumOrvaneFinale::_sphere_mesh(c.radial, c.bands);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->triangle_count(), c.triangles);
  }
  // The second argument counts the rings between the poles, whereas `_sphere_mesh` above takes
  // bands. Eight segments need nine columns.
  const SurfaceArrays a = DnaReplisomeClimax::Surface::sphere_arrays(8, 3);
  // Four bands: five latitude lines of nine vertices.
  EXPECT_EQ(a.vertex_count(), 5 * 9);
  for (std::size_t t = 0; t < a.indices.size(); t += 3) {
    const Vec3 &p = a.positions[a.indices[t]], &q = a.positions[a.indices[t + 1]], &r = a.positions[a.indices[t + 2]];
    ASSERT_GT(glm::length(glm::cross(q - p, r - p)), 1e-3f) << t / 3;
    // The sphere is centred on the origin, so p + q + r points outwards from the triangle.
    ASSERT_GT(glm::dot(glm::cross(r - p, q - p), p + q + r), 0.0f) << t / 3;  // still clockwise from outside
  }
  for (const Vec3& p : a.positions) ASSERT_NEAR(glm::length(p), 1.0f, 1e-5f);
  EXPECT_EQ(a.tangents.size(), a.positions.size());
}

TEST(MitoLoft, PatchesKeepTheirParametersAndTangents) {
  const Vec3 centre(0), radii(0.54f);
  const auto bead = [&](float u, float a) { return MitoAtp::solid(u, a, centre, radii, 2.0f); };
  struct Case {
    int rows, sides, poles, vertices, triangles;
  };
  // A patch has (rows + 1) * sides vertices, with no repeated seam column. `poles` is a bit mask,
  // and each set bit drops one triangle per side at one end: 4x5 with 3 gives 40 - 10 = 30, 28x96
  // with 2 gives 5376 - 96 = 5280. The flag decides, not the shape: the same bead with 0 keeps all
  // 30 triangles of 3x5.
  for (const Case& c : {Case{4, 5, 3, 25, 30}, Case{2, 4, 3, 12, 8}, Case{28, 96, 2, 2784, 5280},
                        Case{12, 64, 2, 832, 1472}, Case{3, 5, 0, 20, 30}}) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.sides << " poles " << c.poles);
    MitoAtp::LoftMesh loft;
    loft.patch(bead, pigment(0x46faff), c.rows, c.sides, c.poles);
    const auto mesh = loft.mesh();
    EXPECT_EQ(mesh->vertex_count(), c.vertices);
    EXPECT_EQ(mesh->triangle_count(), c.triangles);
  }
  const auto product = MitoAtp::product_mesh();
  EXPECT_EQ(product->vertex_count(), 135);
  EXPECT_EQ(product->triangle_count(), 162);

  MitoAtp::LoftMesh loft;
  // Both patches go into one surface, 25 vertices each, so the second starts at vertex 25. The
  // trailing 4.0 ends up in the fourth component of custom[0]; the second patch passes none and
  // reads -1.
  loft.patch(bead, pigment(0x46faff), 4, 5, 3, false, nullptr, 4.0f);
  loft.patch(bead, pigment(0x46faff), 4, 5, 3, true, [](float u, float) { return Color(u, 0, 0, 1); });
  const SurfaceArrays a = loft.mesh()->surface(0)->arrays;
  ASSERT_EQ(a.custom[0].components, 4);
  ASSERT_EQ(a.custom[1].components, 3);
  for (int v = 0; v < 50; ++v) {
    // Vertices run along the sides first, then the rows: v = 32 is vertex 7 of the second patch,
    // row 1, side 2.
    const int i = (v % 25) / 5, j = v % 5;
    const bool inward = v >= 25;
    // The UV holds the row fraction and the angle in radians. The comparison is exact, so the
    // builder must also multiply by j before it divides by the sides.
    ASSERT_EQ(a.uvs[v], Vec2(static_cast<float>(i) / 4, 6.2831853f * static_cast<float>(j) / 5)) << v;
    ASSERT_EQ(a.custom[0].data[static_cast<std::size_t>(v) * 4 + 3], inward ? -1.0f : 4.0f) << v;
    // Outward on a sphere: the normal runs along the position (poles included).
    const float along = glm::dot(a.normals[v], glm::normalize(a.positions[v]));
    ASSERT_NEAR(inward ? -along : along, 1.0f, 2e-3f) << v;
    const Vec3 du(a.custom[0].data[v * 4], a.custom[0].data[v * 4 + 1], a.custom[0].data[v * 4 + 2]);
    // The tangent along the rows must not vanish, not even at the poles, where a whole row shares
    // one point.
    ASSERT_TRUE(std::isfinite(du.x) && glm::length(du) > 0.0f) << v;
  }
  // Vertex 10 of the second patch is in row 2 of 4, so the callback returned red 0.5; the mesh
  // stores it converted to linear.
  EXPECT_NEAR(a.colors[25 + 10].r, srgb_to_linear(0.5f), 1e-5f);
  // The triangles face where the normals point.
  for (std::size_t t = 0; t < a.indices.size(); t += 3) {
    const Vec3 &p = a.positions[a.indices[t]], &q = a.positions[a.indices[t + 1]], &r = a.positions[a.indices[t + 2]];
    const Vec3 n = a.normals[a.indices[t]] + a.normals[a.indices[t + 1]] + a.normals[a.indices[t + 2]];
    ASSERT_GT(glm::dot(glm::cross(r - p, q - p), n), 0.0f) << t / 3;
  }
}

}  // namespace
}  // namespace orv::shell
