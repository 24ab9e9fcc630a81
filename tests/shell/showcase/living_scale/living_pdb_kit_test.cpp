// The flight's protein mesh kit on meshes the tests write: loading by the
// manifest, refusing bad records, reductions and their cache, the material.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/lod_chain.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// KitFolder writes one mesh file and one manifest record for each of these 15 ids, and the loading
// test looks each of them up again. With the first three close ids they make the 18 records behind
// the mesh counts below, so an id added here changes that 18, and also the 17 expected when one
// record is refused.
const char* const kManifestIds[] = {
    "receptor_nicotinic_7smm", "receptor_integrin_8gcd", "receptor_glua2_5weo", "receptor_trpv1_5irz",
    "lipid_cluster_7smm",      "crowd_proteasome_6msb",  "crowd_tric_7wu7",     "crowd_prefoldin_7wu7",
    "crowd_timeless_7pfo",     "crowd_ribosome_6qzp",    "tubulin_dimer_9l7m",  "kinesin_head_9l7m",
    "nucleosome_1aoi",         "replisome_7pfo",         "replisome_mcm_7pfo"};
// Order matters: the first three get manifest records, while the last has a file on disk and no
// record, which lets a test tell a listed mesh from one that merely exists. Entry 0 also serves as
// the mesh of a different vertex count in the reduction tests.
const char* const kCloseIds[] = {"kinesin_macro_9l7m", "ribosome_macro_6qzp", "human_stator_8h9s", "human_rotor_8h9s"};
// Written as a 40 x 25 sheet, 40 * 25 * 2 = 2000 triangles over 41 * 26 = 1066 vertices, which is
// enough geometry for several levels of detail. The other ids in kManifestIds get 2 x 1 sheets of
// 4 triangles.
constexpr const char* kBig = "crowd_ribosome_6qzp";

// A rippled sheet of `cols` x `rows` quads (two triangles each) whose UV.x
// is a cavity term, deepest in the middle.
std::string sheet_glb(int cols, int rows) {
  test::GltfFixture g;
  std::vector<float> xyz, uv;
  std::vector<std::uint16_t> idx;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      const float x = static_cast<float>(c) / cols, y = static_cast<float>(r) / rows;
      xyz.insert(xyz.end(), {x, y, 0.05f * std::sin(x * 9.0f) * std::cos(y * 7.0f)});
      // Gives 0 at the left and right edges and 1 at x = 0.5; x = 0.25 gives 1 - 0.25 * 2 = 0.5.
      // The first vertex has x = 0, hence the 0 the loading test expects in uvs[0].x.
      uv.insert(uv.end(), {1.0f - std::abs(x - 0.5f) * 2.0f, 0.0f});
    }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // A row holds cols + 1 vertices, so the vertex one row on from a is a + cols + 1. With cols
      // = 2, the quad at r = 0, c = 1 has a = 1, b = 2, d = 4, e = 5. The casts wrap at 16 bits,
      // so (cols + 1) * (rows + 1) must not exceed 65536.
      const auto a = static_cast<std::uint16_t>(r * (cols + 1) + c), b = static_cast<std::uint16_t>(a + 1),
                 d = static_cast<std::uint16_t>(a + cols + 1), e = static_cast<std::uint16_t>(d + 1);
      idx.insert(idx.end(), {a, d, b, b, d, e});
    }
  const int positions = g.add_positions(xyz);
  const int uvs = g.add_accessor(g.add_view(uv.data(), uv.size() * sizeof(float)), 5126, uv.size() / 2, "VEC2");
  const int mesh = g.add_mesh(positions, g.add_indices16(idx));
  // add_mesh is given positions and indices, so the UV accessor is attached to the primitive by
  // hand. Without this attribute the file would carry no cavity term for the loading test to find.
  g.doc["meshes"][mesh]["primitives"][0]["attributes"]["TEXCOORD_0"] = uvs;
  // The mesh hangs one level down, under an empty group, as exported scenes have it.
  const int leaf = g.add_node(Record{{"mesh", mesh}, {"name", "Protein"}});
  g.set_scene({g.add_node(Record{{"name", "Group"}, {"children", Record::array({leaf})}})});
  return g.glb();
}

Record record(const std::string& file) {
  // The bounds give a size of 4 + 1 = 5, 2 + 2 = 4 and 3 + 3 = 6, and the fourth number in max has
  // to be ignored for that to hold. The sheets themselves are about one unit wide, so a size taken
  // from the mesh instead of the record would be noticed.
  return Record{{"file", file},
                {"bounds_nm", {{"min", {-1.0, -2.0, -3.0}}, {"max", {4.0, 2.0, 3.0, 9.0}}}},
                {"hinge", {{"pivot_nm", {0.5, 0.25, 0.0}}, {"axis", {0.0, 1.0, 0.0}}}},
                {"sockets", {{"tip", {{"head", {1.0, 2.0, 3.0}}}}}}};
}

void write(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are written out before a
  // Kit opens the file. Binary mode keeps newline translation away from the GLB data. The parent
  // folder must already exist, since a stream does not create one.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of the 19 meshes (one of 2,000 triangles) and a manifest of the
// 15 named ids and three of the four close meshes.
struct KitFolder {
  // Declared before dir because members are initialised in declaration order and dir is built from
  // t.user_dir().
  test::TempTree t;
  std::string dir;
  // Records are gathered in memory and reach the disk in write_manifest, so a test can alter or
  // break one first. The manifest has to be written before the Kit is constructed.
  Record assets = Record::object();
  // File names are appended straight to dir, so `under` must end in a slash.
  explicit KitFolder(const std::string& under = "living_assets/") : dir(t.user_dir() + "/" + under) {
    std::filesystem::create_directories(dir);
    for (const char* id : kManifestIds) {
      write(dir + id + ".glb", std::string(id) == kBig ? sheet_glb(40, 25) : sheet_glb(2, 1));
      assets[id] = record(std::string(id) + ".glb");
    }
    for (const char* id : kCloseIds) write(dir + id + ".glb", sheet_glb(3, 2));
    for (int i = 0; i < 3; ++i) assets[kCloseIds[i]] = record(std::string(kCloseIds[i]) + ".glb");
  }
  void write_manifest(const Record& a) const { write(dir + Kit::MANIFEST, Record{{"assets", a}}.dump()); }
};

TEST(LivingPdbKit, LoadsEveryListedMeshWithItsCavityTerm) {
  KitFolder f;
  f.write_manifest(f.assets);
  Kit kit(f.dir);
  EXPECT_EQ(kit.mesh_count(), 18) << "a manifest of 18 loadable records";
  EXPECT_LT(kit.mesh_count(), Kit::ASSET_COUNT);
  for (const char* id : kManifestIds) {
    SCOPED_TRACE(id);
    const auto m = kit.mesh(id);
    ASSERT_TRUE(m);
    const Surface* s = m->surface(0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->arrays.uvs.size(), s->arrays.positions.size());
    EXPECT_NEAR(s->arrays.uvs[0].x, 0.0f, 1e-6f);
    EXPECT_EQ(Kit::triangles(*m), std::string(id) == kBig ? 2000 : 4);
  }
  EXPECT_FALSE(kit.mesh(kCloseIds[3])) << "not in the manifest";
  for (const char* id : kCloseIds) {
    // close_mesh is static and takes the folder itself, so it also finds the fourth mesh, which
    // the manifest does not list. Each of these is a 3 x 2 sheet, 3 * 2 * 2 = 12 triangles.
    const auto m = Kit::close_mesh(id, f.dir);
    ASSERT_TRUE(m) << id;
    EXPECT_EQ(Kit::triangles(*m), 12);
  }
  EXPECT_FALSE(Kit::close_mesh("absent_0000", f.dir));
  EXPECT_TRUE(is_equal_approx(kit.size_nm(kManifestIds[0]), Vec3(5, 4, 6), 1e-6f));
  EXPECT_EQ(kit.socket(kManifestIds[0], "tip", "head"), Vec3(1, 2, 3));
  // The fixture's socket has a head and no tail. An absent part reads as the zero vector, so a
  // caller cannot tell it from a socket at the origin.
  EXPECT_EQ(kit.socket(kManifestIds[0], "tip", "tail"), Vec3(0));
  EXPECT_EQ(Kit::vec(Record::array({1.5, 2, 3, 4})), Vec3(1.5f, 2, 3));
}

TEST(LivingPdbKit, ReductionsAreMadeOnceAndShared) {
  KitFolder f;
  f.write_manifest(f.assets);
  Kit kit(f.dir);
  const auto full = kit.mesh(kBig);
  ASSERT_TRUE(full);
  // A target of zero or less, or one at or above the mesh's own 2000 triangles, asks for no
  // reduction and gets the source pointer itself. Such requests must not fill the cache, which the
  // empty variants map confirms.
  for (int target : {0, -5, 2000, 5000}) EXPECT_EQ(kit.mesh(kBig, target), full) << target;
  EXPECT_TRUE(kit.variants.empty());
  const auto half = kit.mesh(kBig, 1000);
  ASSERT_TRUE(half);
  EXPECT_NE(half, full);
  EXPECT_EQ(kit.mesh(kBig, 1000), half);
  // The cache key is the id, a slash and the requested target, not the triangle count that came
  // out. Two targets that land on the same level therefore still make two entries.
  ASSERT_TRUE(kit.variants.count(std::string(kBig) + "/1000"));
  EXPECT_EQ(kit.variants.at(std::string(kBig) + "/1000"), half);
  EXPECT_LE(Kit::triangles(*half), 1000);
  EXPECT_LT(Kit::triangles(*half), 2000);
  // The copy keeps every vertex and the source's bounds, and no material.
  ASSERT_EQ(half->surface_count(), 1);
  // More vertices than the source are allowed, fewer are not: a reduction shortens the index list
  // and leaves the vertex data whole.
  EXPECT_GE(half->surface(0)->arrays.vertex_count(), full->surface(0)->arrays.vertex_count());
  ASSERT_TRUE(half->custom_aabb().has_value());
  EXPECT_EQ(half->custom_aabb()->position, full->aabb().position);
  EXPECT_EQ(half->custom_aabb()->size, full->aabb().size);
  EXPECT_EQ(half->surface_material(0), nullptr);
  // Below the coarsest level: the coarsest, whatever the target.
  const auto one = kit.mesh(kBig, 1), two = kit.mesh(kBig, 2);
  ASSERT_TRUE(one && two);
  EXPECT_NE(one, two) << "each target is its own entry";
  EXPECT_EQ(one->surface(0)->arrays.indices, two->surface(0)->arrays.indices);
  // The coarsest level has more than 3 triangles, so neither 1 nor 2 can be met. That is what puts
  // both requests on the same level above.
  EXPECT_GT(Kit::triangles(*one), 3 * 1);
  EXPECT_LT(Kit::triangles(*one), Kit::triangles(*half));
  // A finer target never gets a coarser level.
  EXPECT_GE(Kit::triangles(*kit.mesh(kBig, 1500)), Kit::triangles(*half));
}

// The expected indices come from a chain generated here from the kit's own full mesh, not from
// fixed triangle counts, so the test checks which level is chosen without depending on how far
// each level is simplified.
TEST(LivingPdbKit, ATargetTakesTheFinestLevelThatFitsElseTheCoarsest) {
  KitFolder f;
  f.write_manifest(f.assets);
  Kit kit(f.dir);
  const auto full = kit.mesh(kBig);
  ASSERT_TRUE(full);
  // The same chain made apart from the kit, to name its levels.
  LodChain chain;
  LodOptions options;
  // These two angles have to agree with the ones the kit generates its levels with. With other
  // angles the two chains could differ, and the index comparison would fail even though the level
  // was chosen correctly.
  options.normal_merge_angle = 60.0f;
  options.normal_split_angle = 25.0f;
  ASSERT_EQ(generate_lods(full->surface(0)->arrays, options, chain), Error::Ok);
  // With three levels or more, level 1 is not the last one, so the case that expects the next
  // level down stays distinct from the cases that expect the coarsest.
  ASSERT_GE(chain.lods.size(), 3u);
  const auto triangles_of = [&](std::size_t level) { return int(chain.lods[level].indices.size() / 3); };
  struct Case {
    const char* what;
    int target;
    std::size_t level;
  };
  const std::size_t last = chain.lods.size() - 1;
  // Level 0 is the finest reduced level, already below the 2000 triangles of the source. If it had
  // 1000 triangles, a target of 1000 or of (1000 + 2000) / 2 = 1500 would take level 0, while 999
  // would fall to level 1. Nothing fits below the last level, so the last level is used there.
  const Case cases[] = {
      {"the finest level, just fitting", triangles_of(0), 0},
      {"the finest level, with room", (triangles_of(0) + 2000) / 2, 0},
      {"one short of the finest: the next", triangles_of(0) - 1, 1},
      {"the coarsest, just fitting", triangles_of(last), last},
      {"below the coarsest", triangles_of(last) - 1, last},
      {"one triangle", 1, last},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A target of 2000 or more would return the full mesh and never reach the choice of a level.
    ASSERT_LT(c.target, 2000);
    const auto reduced = kit.mesh(kBig, c.target);
    ASSERT_TRUE(reduced);
    ASSERT_NE(reduced, full);
    EXPECT_EQ(reduced->surface(0)->arrays.indices, chain.lods[c.level].indices);
    EXPECT_EQ(reduced->surface(0)->arrays.positions, chain.arrays.positions) << "every vertex stays";
  }
}

TEST(LivingPdbKit, SourcesUnderOneIdShareItsLevelsUnlessTheirVerticesDiffer) {
  KitFolder f;
  f.write_manifest(f.assets);
  Kit kit(f.dir);
  // This first request ties the plain id to the vertex count of the kit's own mesh. Sources passed
  // to reduce_mesh later under the same id are judged against that count, so it has to come before
  // them.
  const auto first = kit.mesh(kBig, 500);
  ASSERT_TRUE(first);
  // A copy of the map, so the comparison further down shows that no entry was added or replaced.
  const auto cache = kit.variants;
  // The same model loaded apart from the kit shares the id's levels.
  const auto again = Kit::close_mesh(kBig, f.dir);
  ASSERT_TRUE(again);
  ASSERT_NE(again, kit.mesh(kBig));
  ASSERT_EQ(again->surface(0)->arrays.vertex_count(), kit.mesh(kBig)->surface(0)->arrays.vertex_count());
  {
    log::Capture lines(true);
    // The same pointer comes back although `again` is a different object: the lookup goes by id,
    // vertex count and target, not by the identity of the source mesh.
    EXPECT_EQ(kit.reduce_mesh(kBig, again, 500), first);
    EXPECT_TRUE(lines.lines().empty());
    EXPECT_EQ(kit.variants, cache);
  }
  // A mesh of another vertex count under the id gets levels of its own,
  // with one warning line, and never the first one's geometry.
  const auto other = Kit::close_mesh(kCloseIds[0], f.dir);
  ASSERT_TRUE(other);
  const int vertices = other->surface(0)->arrays.vertex_count();
  ASSERT_NE(vertices, again->surface(0)->arrays.vertex_count());
  log::Capture lines(true);
  const auto own = kit.reduce_mesh(kBig, other, 5);
  // The target of 5 is below the 12 triangles of this mesh, so a reduced copy is made. Its
  // positions must be those of `other`; levels borrowed from the first source would index vertices
  // this mesh does not have.
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, other);
  EXPECT_NE(own, first);
  EXPECT_EQ(own->surface(0)->arrays.positions, other->surface(0)->arrays.positions);
  EXPECT_LE(Kit::triangles(*own), Kit::triangles(*other));
  EXPECT_EQ(kit.reduce_mesh(kBig, other, 5), own);
  // Both calls with `other` fall inside this capture, so a single line means the repeated request
  // was answered without warning again.
  EXPECT_EQ(lines.lines().size(), 1u);
  EXPECT_TRUE(lines.contains(kBig));
  // For a source of 12 vertices the key reads "crowd_ribosome_6qzp@12/5". The count keeps it apart
  // from the plain "crowd_ribosome_6qzp/5" that the first source would use.
  EXPECT_EQ(kit.variants.count(std::string(kBig) + "@" + std::to_string(vertices) + "/5"), 1u);
  // The first source still reduces as before.
  EXPECT_EQ(kit.mesh(kBig, 500), first);
}

// Levels made on another thread for a source of the caller's are kept under
// the key the reduction looks them up by, the "<id>@<vertices>" one for a
// source of another vertex count among them, so what it reduces to is what
// a reduction at once gives, and nothing is made again.
TEST(LivingPdbKit, LevelsMadeElsewhereAreTheOnesAReductionAtOnceFinds) {
  KitFolder f;
  f.write_manifest(f.assets);
  Kit kit(f.dir), at_once(f.dir);
  // Both kits first reduce their own mesh, so the plain id is already taken when `other` arrives
  // and `other` needs the key with its vertex count. Without this step the test would not exercise
  // that second key.
  ASSERT_TRUE(kit.mesh(kBig, 500));
  ASSERT_TRUE(at_once.mesh(kBig, 500));
  const auto other = Kit::close_mesh(kCloseIds[0], f.dir);
  ASSERT_TRUE(other);
  ASSERT_NE(other->surface(0)->arrays.vertex_count(), kit.mesh(kBig)->surface(0)->arrays.vertex_count());
  EXPECT_FALSE(kit.has_levels(kBig, other));
  log::Capture lines(true);
  // The chain is computed by a static function from the arrays alone, apart from the kit, and then
  // handed over. That split is what lets the costly part run elsewhere while the kit's maps are
  // changed in one place.
  kit.adopt_lods_of(kBig, other, Kit::lod_chain(other->surface(0)->arrays));
  EXPECT_TRUE(kit.has_levels(kBig, other)) << "kept under a key the reduction never looks at";
  EXPECT_TRUE(kit.has_levels(kBig, kit.mesh(kBig))) << "the first source keeps its own levels";
  const auto reduced = kit.reduce_mesh(kBig, other, 5);
  const auto made = at_once.reduce_mesh(kBig, other, 5);
  ASSERT_TRUE(reduced && made);
  // Whole arrays are compared, not just triangle counts, so adopted levels must match the ones
  // `at_once` generates for itself in attributes as well as in indices.
  EXPECT_EQ(reduced->surface(0)->arrays, made->surface(0)->arrays);
  EXPECT_EQ(lines.lines().size(), 2u) << "one warning line each";
}

TEST(LivingPdbKit, CountsTrianglesOfIndexedAndPlainSurfaces) {
  Mesh plain;
  SurfaceArrays a;
  // No indices here, so each run of three positions is one triangle: 300 / 3 = 100. The three
  // points of a run share one y and lie on a line, which does not matter because counting ignores
  // area.
  for (int i = 0; i < 300; ++i) a.positions.emplace_back(static_cast<float>(i % 3), static_cast<float>(i / 3), 0.0f);
  ASSERT_EQ(plain.try_add_surface(PrimitiveType::Triangles, a), Error::Ok);
  EXPECT_EQ(Kit::triangles(plain), 100);
  SurfaceArrays b;
  b.positions = {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  // Six indices over three vertices make two triangles, where counting vertices would give one.
  // The surface joins the same mesh, so the total becomes 100 + 2 = 102.
  b.indices = {0, 1, 2, 0, 2, 1};
  ASSERT_EQ(plain.try_add_surface(PrimitiveType::Triangles, b), Error::Ok);
  EXPECT_EQ(Kit::triangles(plain), 102);
}

TEST(LivingPdbKit, TheLinkerHingeWinsInTheMaterial) {
  KitFolder f;
  Record linked = record("receptor_trpv1_5irz.glb");
  // The record keeps its ordinary hinge at (0.5, 0.25, 0) next to the linker, so the test shows
  // precedence and not just a fallback. The second case has no linker and must get the ordinary
  // hinge.
  linked["domain_hinges"] = {{"linker", {{"pivot_nm", {7.0, 8.0, 9.0}}, {"axis", {0.0, 0.0, 1.0}}}}};
  f.assets["receptor_trpv1_5irz"] = linked;
  f.write_manifest(f.assets);
  Kit kit(f.dir, f.t.tree().paths());
  const auto& shader = kit.protein();
  ASSERT_TRUE(shader) << "the package's protein shader, though the assets lie elsewhere";
  EXPECT_EQ(shader->path(), std::string(Kit::PROTEIN) + ".shader");
  struct Case {
    const char* id;
    Vec3 pivot, axis;
  };
  for (const Case& c : {Case{"receptor_trpv1_5irz", Vec3(7, 8, 9), Vec3(0, 0, 1)},
                        Case{"receptor_glua2_5weo", Vec3(0.5f, 0.25f, 0), Vec3(0, 1, 0)}}) {
    SCOPED_TRACE(c.id);
    const auto m = kit.material(c.id, Color(0.2f, 0.4f, 0.6f), 0.7f, true, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->shader(), shader);
    EXPECT_EQ(value_as_vec3(m->get_parameter("hinge_nm")), c.pivot);
    EXPECT_EQ(value_as_vec3(m->get_parameter("hinge_axis")), c.axis);
    EXPECT_EQ(value_as_bool(m->get_parameter("receptor")), true);
    EXPECT_EQ(value_as_bool(m->get_parameter("crowd")), false);
    EXPECT_TRUE(m->has_parameter_value("tone"));
    EXPECT_TRUE(m->has_parameter_value("tint_weight"));
  }
  const Color white(1, 1, 1);
  EXPECT_NE(kit.material("receptor_glua2_5weo", white, 0, false, true),
            kit.material("receptor_glua2_5weo", white, 0, false, true))
      << "each call a new material";
}

// A package folder of its own: the flight's assets and protein shader under
// their package paths, and the program started somewhere else.
TEST(LivingPdbKit, TheDefaultKitReadsThePackagesAssetsAndShader) {
  KitFolder f(std::string("package/") + std::string(Kit::ASSETS));
  f.write_manifest(f.assets);
  const std::string package = f.t.user_dir() + "/package";
  std::string shader_text;
  // Read through the tree's own paths, before the copy below is pointed at the new package folder,
  // which has no shader until this text is written into it.
  ASSERT_EQ(fs::read_file(f.t.tree().paths().package(std::string(Kit::PROTEIN) + ".shader"), shader_text), Error::Ok);
  std::filesystem::create_directories(package + "/showcase/living_scale");
  ASSERT_EQ(fs::write_file(package + "/" + std::string(Kit::PROTEIN) + ".shader", shader_text), Error::Ok);
  Paths paths = f.t.tree().paths();
  paths.set_package_dir(package);
  EXPECT_EQ(Kit::package_assets(paths), package + "/" + std::string(Kit::ASSETS));
  Kit kit(paths);
  EXPECT_EQ(kit.folder(), f.dir);
  EXPECT_EQ(kit.mesh_count(), 18);
  ASSERT_TRUE(kit.protein());
  EXPECT_EQ(kit.protein()->include_root(), package);
  EXPECT_EQ(kit.material(kBig, Color(1, 1, 1), 0.5f, false, true)->shader(), kit.protein());
  // With no argument at all: the environment's package, never the working directory.
  const Paths environment = Paths::from_environment();
  ASSERT_FALSE(environment.package_dir().empty());
  EXPECT_EQ(Kit::package_assets(), environment.package(Kit::ASSETS));
  // Started before the kit without arguments is made and cleared before `bare`, so the warning
  // looked for at the end can only come from `bare`.
  log::Capture lines(true);
  const Kit plain;
  EXPECT_EQ(plain.folder(), environment.package(Kit::ASSETS));
  EXPECT_TRUE(plain.protein()) << "the build's package has the protein shader";
  // A package without the shader: one warning, and materials that still take no crash.
  paths.set_package_dir(f.t.user_dir() + "/elsewhere");
  lines.clear();
  // Meshes come from the folder argument and the shader from the paths, so losing the shader
  // leaves the 18 meshes loaded.
  Kit bare(f.dir, paths);
  EXPECT_EQ(bare.mesh_count(), 18);
  EXPECT_FALSE(bare.protein());
  EXPECT_TRUE(lines.contains(std::string(Kit::PROTEIN)));
  const auto m = bare.material(kBig, Color(1, 1, 1), 0.5f, false, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->shader(), nullptr);
}

TEST(LivingPdbKit, AnUnreadableManifestLeavesTheKitEmpty) {
  struct Case {
    const char* what;
    const char* text;  // null: no manifest at all
  };
  for (const Case& c : {Case{"missing", nullptr}, Case{"not JSON", "{assets"}, Case{"an array", "[1, 2]"},
                        Case{"assets not an object", "{\"assets\": [1]}"}}) {
    SCOPED_TRACE(c.what);
    KitFolder f;
    // The mesh files are on disk in every case, so an empty kit shows that meshes are found
    // through the manifest and not by scanning the folder. The last two texts are valid JSON of
    // the wrong shape and must give the same single line as one that does not parse.
    if (c.text) write(f.dir + Kit::MANIFEST, c.text);
    log::Capture lines(true);
    Kit kit(f.dir);
    EXPECT_TRUE(lines.contains("Could not read the Living Scale PDB manifest"));
    EXPECT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(kit.mesh_count(), 0);
    EXPECT_TRUE(kit.records().empty());
    EXPECT_FALSE(kit.mesh(kManifestIds[0]));
  }
}

TEST(LivingPdbKit, BadRecordsAreSkippedWithTheirId) {
  const char* const id = "receptor_integrin_8gcd";
  // Both helpers start from a fresh valid record and change one key, so a refusal can be put down
  // to that key alone.
  const auto without = [&](const char* key) {
    Record r = record(std::string(id) + ".glb");
    r.erase(key);
    return r;
  };
  const auto with = [&](const char* key, Record value) {
    Record r = record(std::string(id) + ".glb");
    r[key] = std::move(value);
    return r;
  };
  struct Case {
    const char* what;
    const char* where;  // the field the error line names
    Record rec;
  };
  // `where` includes the colon and, for nested fields, the dotted path, so the error has to name
  // the exact field. In "sub/../../x.glb" the first step back cancels "sub" and the second leaves
  // the folder, so a check of the leading characters alone would let it through.
  const Case cases[] = {
      {"no hinge", "hinge:", without("hinge")},
      {"no bounds", "bounds_nm:", without("bounds_nm")},
      {"hinge without axis", "hinge:", with("hinge", Record{{"pivot_nm", {0.0, 0.0, 0.0}}})},
      {"two-number pivot", "hinge:", with("hinge", Record{{"pivot_nm", {0.0, 1.0}}, {"axis", {0.0, 1.0, 0.0}}})},
      {"two-number bound", "bounds_nm:", with("bounds_nm", Record{{"min", {0.0, 0.0}}, {"max", {1.0, 1.0, 1.0}}})},
      {"a text in a vector", "bounds_nm:", with("bounds_nm", Record{{"min", {0.0, "x", 0.0}}, {"max", {1.0, 1.0, 1.0}}})},
      {"a two-number socket", "sockets.tip.head:", with("sockets", Record{{"tip", {{"head", {1.0, 2.0}}}}})},
      {"a socket that is no object", "sockets.tip:", with("sockets", Record{{"tip", {1.0, 2.0, 3.0}}})},
      {"short linker", "domain_hinges.linker:", with("domain_hinges", Record{{"linker", {{"pivot_nm", {1.0, 2.0}}, {"axis", {0.0, 0.0, 1.0}}}}})},
      {"leaves the folder", "file:", with("file", "../x.glb")},
      {"leaves further down", "file:", with("file", "sub/../../x.glb")},
      {"absolute", "file:", with("file", "")},  // filled in with the folder's own path below
      {"no file", "file:", without("file")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KitFolder f;
    // A mesh where "../x.glb" would reach, so only the check can keep it out.
    write(f.dir + "../x.glb", sheet_glb(2, 1));
    f.assets[id] = c.rec;
    // The full path is known once the temporary folder exists, so this case is completed here. The
    // mesh does lie inside the kit folder, so it is refused for being an absolute path and not for
    // pointing outside.
    if (std::string(c.what) == "absolute") {
      write(f.dir + "abs.glb", sheet_glb(2, 1));
      f.assets[id]["file"] = f.dir + "abs.glb";
    }
    f.write_manifest(f.assets);
    log::Capture lines(true);
    Kit kit(f.dir);
    // One line in total: the bad record is reported once and the other 17 load without a message.
    EXPECT_EQ(lines.lines().size(), 1u);
    EXPECT_TRUE(lines.contains(id));
    EXPECT_TRUE(lines.contains(c.where));
    EXPECT_FALSE(kit.mesh(id));
    EXPECT_FALSE(kit.records().count(id));
    EXPECT_EQ(kit.mesh_count(), 17);
    EXPECT_EQ(kit.size_nm(id), Vec3(0));
  }
  // A scene that does not load leaves its id without a mesh, but the record stays.
  KitFolder f;
  // Overwrites the valid mesh the KitFolder constructor wrote, so it has to come after `f` is
  // made.
  write(f.dir + id + ".glb", "not a scene");
  f.write_manifest(f.assets);
  Kit kit(f.dir);
  EXPECT_FALSE(kit.mesh(id));
  EXPECT_TRUE(kit.records().count(id));
  EXPECT_EQ(kit.mesh_count(), 17);
}

TEST(LivingPdbKit, TheFixtureKitIsCompleteWithRailsOnTheNucleosome) {
  test::TempTree t;
  const std::string dir = t.user_dir() + "/flight_kit";
  test::write_living_kit(dir);
  Kit kit(dir);
  ASSERT_EQ(kit.mesh_count(), Kit::ASSET_COUNT);
  for (const test::LivingKitAsset& a : test::kLivingKitAssets) {
    SCOPED_TRACE(a.id);
    const auto mesh = kit.mesh(a.id);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(Kit::triangles(*mesh), 80);
    EXPECT_TRUE(is_equal_approx(kit.size_nm(a.id), a.size_nm, 1e-5f));
    // The line above checks the size the record states; this one measures the mesh itself, with a
    // looser tolerance.
    EXPECT_TRUE(is_equal_approx(mesh->aabb().size, a.size_nm, 1e-4f));
    const SurfaceArrays& arrays = mesh->surface(0)->arrays;
    ASSERT_EQ(arrays.colors.size(), arrays.positions.size());
    ASSERT_EQ(arrays.uvs.size(), arrays.positions.size());
    int rails = 0;
    for (std::size_t v = 0; v < arrays.uvs.size(); ++v) {
      ASSERT_GE(arrays.uvs[v].x, 0.0f);
      ASSERT_LE(arrays.uvs[v].x, 1.0f);
      // Rail vertices are recognised by their UV.y alone; the tolerance absorbs float rounding
      // from the trip through the file.
      if (std::abs(arrays.uvs[v].y - test::kLivingRailV) > 0.0001f) continue;
      ++rails;
      // Rail vertices come back in their palette colour.
      const std::uint32_t hex = test::kLivingRailPalette[v % 4];
      EXPECT_TRUE(arrays.colors[v].is_equal_approx(
          Color::from_rgba8((hex >> 16) & 0xff, (hex >> 8) & 0xff, hex & 0xff), 1e-4f));
    }
    EXPECT_EQ(rails, std::string(a.id) == test::kLivingRailedId ? 16 : 0);
    // Front faces look outward.
    for (std::size_t i = 0; i < arrays.indices.size(); i += 3) {
      const Vec3 &p = arrays.positions[arrays.indices[i]], &q = arrays.positions[arrays.indices[i + 1]],
                 &r = arrays.positions[arrays.indices[i + 2]];
      // p + q + r is three times the triangle's centre, so a positive product means the normal
      // points away from the origin, around which the mesh must lie. The order (r - p) x (q - p)
      // makes clockwise the front: p = (1,0,0), q = (0,0,1), r = (0,1,0) gives the normal (1,1,1)
      // and a product of 3.
      ASSERT_GT(glm::dot(glm::cross(r - p, q - p), p + q + r), 0.0f) << i / 3;
    }
  }
  // The motor head bends at its linker.
  ASSERT_TRUE(kit.records().at("kinesin_head_9l7m").linker);
  EXPECT_FALSE(kit.records().at("nucleosome_1aoi").linker);
}

}  // namespace
}  // namespace orv::shell
