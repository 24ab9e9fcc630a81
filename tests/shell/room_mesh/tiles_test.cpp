// Tile building on the 0.5 m grid and the comparison of tile surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/math/rng.h"
#include "shell/room/mesh/room_mesh_tiles.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The second vector is a size, not a far corner: the box spans -4 to 4 in x and z and -2 to 2 in
// y. Test input has to stay inside it unless a case is about being cut off.
const Aabb kRoom(Vec3(-4, -2, -4), Vec3(8, 4, 8));
const Cancelled kNever = [] { return false; };

PointsPtr points(Points p) { return std::make_shared<const Points>(std::move(p)); }

// Chunks are keyed by id, so a repeated id would keep just its last list. The entry's box stays at
// its default here.
ChunkMap chunk_map(const std::vector<std::pair<std::string, Points>>& chunks) {
  ChunkMap out;
  for (const auto& [id, p] : chunks) out[id] = ChunkEntry{id, points(p), Aabb()};
  return out;
}

// The zero vector stands where the floor test passes up. With it no floor is stripped, so level
// faces at y = 0 stay in the tiles, which the reuse and stripping tests below depend on.
BuildResultPtr build(const ChunkMap& chunks, const BuildResult* previous = nullptr) {
  return RoomMeshTiles::build_incremental(chunks, Transform3D(), kRoom, std::nullopt, Vec3(0.0f), 0.0f,
                                          std::nullopt, previous, kNever);
}

// Keys come out in the map's own order, and the cases compare whole vectors, so expected keys must
// be listed in that order too.
std::vector<CellKey> keys_of(const BuildResult& r) {
  std::vector<CellKey> out;
  for (const auto& [key, tile] : r.tiles) out.push_back(key);
  return out;
}

// Two triangles of an upward rectangle at height h.
void rect(Points& out, float x0, float x1, float z0, float z1, float h) {
  // With x0 < x1 and z0 < z1 the cross product (b - a) x (c - a) points along +y. Swapping the
  // bounds of one axis would turn both triangles downward.
  const Vec3 a(x0, h, z0), b(x0, h, z1), c(x1, h, z1), d(x1, h, z0);
  out.insert(out.end(), {a, b, c, a, c, d});
}

// The area is signed and seen from above: a downward face subtracts and a vertical one adds
// nothing. A sum that matches therefore means no gaps or doubled pieces only while the faces all
// point up.
double up_area(const MeshTile& t) {
  double area = 0.0;
  for (std::size_t i = 0; i + 2 < t.indices.size(); i += 3) {
    const Vec3 &a = t.vertices[t.indices[i]], &b = t.vertices[t.indices[i + 1]], &c = t.vertices[t.indices[i + 2]];
    area += glm::cross(b - a, c - a).y / 2.0;
  }
  return area;
}

// Each face gets three vertices of its own, with no welding, so a face listed twice reaches
// surface() as two triangles. The inclusion cases that count copies rely on this.
Surface surface_of(const std::vector<Face>& faces) {
  MeshTile t;
  for (const Face& f : faces) {
    for (const Vec3& p : f) {
      t.indices.push_back(static_cast<std::int32_t>(t.vertices.size()));
      t.vertices.push_back(p);
    }
  }
  return RoomMeshTiles::surface(t);
}

Face shifted(const Face& f, const Vec3& by) { return Face{f[0] + by, f[1] + by, f[2] + by}; }

}  // namespace

TEST(RoomMeshTypes, StatusTextsKeysAndMisses) {
  // Two words may share one text, and an empty word gives an empty text. A word without a text of
  // its own is shown with underscores as spaces and each word capitalised, as odd_new_word shows.
  const std::pair<const char*, const char*> texts[] = {
      {"live", "Room ready"},           {"held", "Room ready"},
      {"", ""},                         {"scanning", "Learning room - look around"},
      {"restoring", "Restoring room\u2026"}, {"not_saved", "Room not saved"},
      {"permission needed", "Scene access needed"}, {"odd_new_word", "Odd New Word"},
  };
  for (const auto& [word, text] : texts) EXPECT_EQ(RoomMeshTypes::status_text(word), text) << word;

  // A key is the coordinate divided by 0.5 and rounded down, so -0.01 gives -1 and not 0. Values
  // too large for an int stop at its limits and NaN gives INT32_MIN; a plain cast of such floats
  // would be undefined behaviour.
  const std::pair<Vec3, CellKey> keys[] = {
      {Vec3(0.49f, -0.01f, 1.0f), CellKey{0, -1, 2}},
      {Vec3(-0.5f, 0.0f, 0.5f), CellKey{-1, 0, 1}},  // a point on a face belongs to the cell above it
      {Vec3(1e30f, -1e30f, std::nanf("")), CellKey{INT32_MAX, INT32_MIN, INT32_MIN}},
  };
  for (const auto& [p, key] : keys) EXPECT_EQ(RoomMeshTypes::tile_key(p), key) << p.x << " " << p.y << " " << p.z;

  const MeshHit miss = RoomMeshTypes::miss(RoomMeshTypes::TABLE_MISS);
  EXPECT_FALSE(miss.ok);
  EXPECT_EQ(miss.kind, "");
  EXPECT_EQ(miss.reason, "No table here - look at the tabletop from a bit closer");
  EXPECT_EQ(miss.tile, Vec3i(0));
}

TEST(RoomMeshTiles, TrianglesAreCutIntoTheCellsTheyReachOnly) {
  struct Case {
    const char* name;
    Points triangle;
    std::vector<CellKey> keys;
  };
  // Touching is not reaching. The second triangle ends exactly on x = 1.0, where cell 2 begins. In
  // the third, the long edge follows x + z = 1.0 and meets cell (1, 0, 1) only at the point (0.5,
  // 0.5). A triangle lying in a face between two cells goes to the upper one alone, so it is not
  // stored twice.
  const Case cases[] = {
      {"horizontal at y = 0.5 lies in y key 1",
       {Vec3(0.1f, 0.5f, 0.1f), Vec3(0.1f, 0.5f, 0.4f), Vec3(0.4f, 0.5f, 0.1f)},
       {CellKey{0, 1, 0}}},
      {"x from 0.2 to 1.0 reaches keys 0 and 1, not 2",
       {Vec3(0.2f, 0.1f, 0.1f), Vec3(1.0f, 0.1f, 0.1f), Vec3(0.2f, 0.4f, 0.1f)},
       {CellKey{0, 0, 0}, CellKey{1, 0, 0}}},
      {"around a corner: three cells, not the fourth it only touches",
       {Vec3(0.3f, 0.2f, 0.3f), Vec3(0.3f, 0.2f, 0.7f), Vec3(0.7f, 0.2f, 0.3f)},
       {CellKey{0, 0, 0}, CellKey{0, 0, 1}, CellKey{1, 0, 0}}},
      {"beyond the query box",
       {Vec3(9.1f, 0.1f, 0.1f), Vec3(9.1f, 0.1f, 0.4f), Vec3(9.4f, 0.1f, 0.1f)},
       {}},
  };
  for (const auto& c : cases) {
    auto r = build(chunk_map({{"a", c.triangle}}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(keys_of(*r), c.keys) << c.name;
  }
  // The pieces of the cut triangle cover it exactly.
  auto r = build(chunk_map({{"a", {Vec3(0.3f, 0.2f, 0.3f), Vec3(0.3f, 0.2f, 0.8f), Vec3(0.8f, 0.2f, 0.3f)}}}));
  // The long edge now follows x + z = 1.1 and passes beyond (0.5, 0.5), so the fourth cell
  // receives a small piece as well.
  EXPECT_EQ(r->tiles.size(), 4u);
  // The legs are 0.5 m, so the whole is 0.5 * 0.5 / 2 = 0.125. A lost piece would lower the sum
  // and an overlap would raise it.
  double area = 0.0;
  for (const auto& [key, tile] : r->tiles) area += up_area(*tile);
  EXPECT_NEAR(area, 0.125, 1e-6);
}

TEST(RoomMeshTiles, CornersNearTheGridSnapOntoIt) {
  struct Case {
    float x;
    float stored;
  };
  // The first corner is 5 um from the grid plane and moves onto it; the second is 20 um away and
  // must keep its exact value. The comparison below is exact for that reason.
  for (const Case c : {Case{0.499995f, 0.5f}, Case{0.49998f, 0.49998f}}) {
    auto r = build(chunk_map({{"a", {Vec3(c.x, 0.1f, 0.1f), Vec3(0.3f, 0.1f, 0.1f), Vec3(0.3f, 0.1f, 0.4f)}}}));
    ASSERT_EQ(r->tiles.size(), 1u) << c.x;
    const auto& v = r->tiles.begin()->second->vertices;
    EXPECT_TRUE(std::any_of(v.begin(), v.end(), [&](const Vec3& p) { return p.x == c.stored; })) << c.x;
    EXPECT_EQ(r->tiles.begin()->first, (CellKey{0, 0, 0})) << "touching the face of cell 1 does not reach into it";
  }
}

TEST(RoomMeshTiles, TilesDependOnlyOnTheSetOfTriangles) {
  Rng rng(7331);
  std::vector<Points> lists(3);
  for (int i = 0; i < 90; ++i) {
    // Corners stay within 1.6 m in x and z and between -0.8 and 1.8 m in y, inside kRoom, so the
    // query box cuts nothing off.
    const Vec3 a(float(rng.randf_range(-1.2, 1.2)), float(rng.randf_range(-0.4, 1.4)), float(rng.randf_range(-1.2, 1.2)));
    const auto near = [&] {
      return a + Vec3(float(rng.randf_range(-0.4, 0.4)), float(rng.randf_range(-0.4, 0.4)),
                      float(rng.randf_range(-0.4, 0.4)));
    };
    lists[i % 3].insert(lists[i % 3].end(), {a, near(), near()});
  }
  // Vertices and indices are compared exactly and in order, so the build has to put its output
  // into an order that does not depend on the input's. Agreement within a tolerance would not
  // pass.
  const auto tiles_of = [](const std::vector<std::pair<std::string, Points>>& chunks) {
    auto r = build(chunk_map(chunks));
    std::vector<std::pair<std::vector<Vec3>, std::vector<std::int32_t>>> out;
    for (const auto& [key, tile] : r->tiles) out.emplace_back(tile->vertices, tile->indices);
    return out;
  };
  const auto reference = tiles_of({{"a", lists[0]}, {"b", lists[1]}, {"c", lists[2]}});
  // Guards against a hollow pass: two empty or nearly empty results would also be equal.
  ASSERT_GT(reference.size(), 8u);

  // The same triangles under other chunk names (so joined in another order),
  // in another order within each chunk, and with rotated corner lists.
  std::vector<Points> shuffled = lists;
  for (Points& p : shuffled) {
    std::vector<std::array<Vec3, 3>> tris;
    for (std::size_t i = 0; i < p.size(); i += 3) tris.push_back({p[i], p[i + 1], p[i + 2]});
    // A Fisher-Yates shuffle: position i - 1 is swapped with a random one from 0 to i - 1, so no
    // triangle is lost or repeated.
    for (std::size_t i = tris.size(); i > 1; --i) std::swap(tris[i - 1], tris[rng.bounded(static_cast<std::uint32_t>(i))]);
    p.clear();
    for (std::size_t i = 0; i < tris.size(); ++i) {
      // The start corner moves by 0, 1 or 2 places in turn. Rotation keeps the winding, whereas
      // swapping two corners would make a different, reversed face.
      const int r = static_cast<int>(i % 3);
      p.insert(p.end(), {tris[i][r], tris[i][(r + 1) % 3], tris[i][(r + 2) % 3]});
    }
  }
  EXPECT_EQ(tiles_of({{"z", shuffled[0]}, {"m", shuffled[1]}, {"a", shuffled[2]}}), reference);
}

TEST(RoomMeshTiles, WeldDropsRepeatsAndCollapsedCornersButKeepsTheOtherWinding) {
  const Points t{Vec3(0.1f, 0.1f, 0.1f), Vec3(0.1f, 0.1f, 0.3f), Vec3(0.3f, 0.1f, 0.1f)};
  // Swapping the last two corners reverses the normal. Both faces must survive, since a surface
  // seen from the other side is not a repeat.
  const Points flipped{t[0], t[2], t[1]};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Points>> chunks;
    std::size_t faces;
  };
  // In the last case the first six points make two whole triangles, and the two left over cannot
  // form a third, so they are dropped.
  const Case cases[] = {
      {"the same triangle from two chunks", {{"a", t}, {"b", t}}, 1},
      {"the opposite winding", {{"a", t}, {"b", flipped}}, 2},
      // 3 um apart: one lattice site, so the triangle loses a corner.
      {"two corners on one lattice site", {{"a", {Vec3(0.2f, 0.1f, 0.2f), Vec3(0.200003f, 0.1f, 0.2f), Vec3(0.2f, 0.1f, 0.4f)}}}, 0},
      {"eight points", {{"a", {t[0], t[1], t[2], Vec3(0.4f, 0.2f, 0.1f), Vec3(0.4f, 0.2f, 0.3f), Vec3(0.45f, 0.2f, 0.1f), t[0], t[1]}}}, 2},
  };
  for (const auto& c : cases) {
    auto r = build(chunk_map(c.chunks));
    std::size_t faces = 0;
    for (const auto& [key, tile] : r->tiles) faces += tile->triangle_count();
    EXPECT_EQ(faces, c.faces) << c.name;
  }
  // A corner 2 um from another becomes it, with the first corner's coordinates.
  auto r = build(chunk_map({{"a", t}, {"b", {Vec3(0.100002f, 0.1f, 0.1f), Vec3(0.3f, 0.1f, 0.1f), Vec3(0.3f, 0.1f, 0.3f)}}}));
  const MeshTile& tile = *r->tiles.begin()->second;
  // Six corners become four: 0.100002 joins 0.1, and (0.3, 0.1, 0.1) is common to both triangles.
  // The next two checks show that the stored position is one of the input corners, not an average.
  EXPECT_EQ(tile.vertices.size(), 4u);
  EXPECT_EQ(std::count(tile.vertices.begin(), tile.vertices.end(), Vec3(0.1f, 0.1f, 0.1f)), 1);
  EXPECT_EQ(std::count(tile.vertices.begin(), tile.vertices.end(), Vec3(0.100002f, 0.1f, 0.1f)), 0);
}

TEST(RoomMeshTiles, ShortEdgesCollapseOnlyInsideFlatFans) {
  // A 6 x 4 grid of 1 cm squares: the inner vertices sit in closed flat fans.
  const auto grid = [](float bump) {
    Points p;
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 4; ++k) {
        const float x0 = 0.1f + 0.01f * i, z0 = 0.1f + 0.01f * k;
        const auto at = [&](float x, float z) {
          // The limits lie half a millimetre inside the outline, so rounding cannot make a border
          // vertex count as inner. The border stays level whatever the bump.
          const bool inner = x > 0.1005f && x < 0.1595f && z > 0.1005f && z < 0.1395f;
          // Every other column is raised: x = 0.11 gives 110 / 10 = 11, odd, so it goes up, and
          // 0.12 gives 12 and stays. Adding 0.5 before the cast keeps a value such as 0.10999 from
          // falling into the column before.
          return Vec3(x, 0.1f + (inner ? bump * float((int(x * 1000 + 0.5f) / 10) % 2) : 0.0f), z);
        };
        const Vec3 a = at(x0, z0), b = at(x0, z0 + 0.01f), c = at(x0 + 0.01f, z0 + 0.01f), d = at(x0 + 0.01f, z0);
        p.insert(p.end(), {a, b, c, a, c, d});
      }
    return p;
  };
  auto flat = build(chunk_map({{"a", grid(0.0f)}}));
  const MeshTile& f = *flat->tiles.begin()->second;
  // The grid has 7 x 5 = 35 vertices, 15 of them inner. The 20 on the border have no closed fan
  // around them.
  EXPECT_LT(f.vertices.size(), 35u) << "some inner vertices collapsed";
  EXPECT_NEAR(up_area(f), 0.06 * 0.04, 1e-7) << "and the surface still covers the grid";
  for (std::size_t i = 0; i + 2 < f.indices.size(); i += 3) {
    const Vec3 &a = f.vertices[f.indices[i]], &b = f.vertices[f.indices[i + 1]], &c = f.vertices[f.indices[i + 2]];
    // The area sum cannot show this alone: a face folded over counts negative and cancels the
    // extra area it covers, so each face is checked by itself.
    EXPECT_GT(glm::cross(b - a, c - a).y, 0.0f) << "no face folds over";
  }
  // Ridges of 3 mm over 1 cm tilt faces by far more than 2.56 degrees.
  auto ridged = build(chunk_map({{"a", grid(0.003f)}}));
  // A rise of 3 mm over 1 cm is a slope of about 17 degrees, so all 35 vertices must remain.
  EXPECT_EQ(ridged->tiles.begin()->second->vertices.size(), 35u);
}

TEST(RoomMeshTiles, LowestLargeUpwardPatchIsTheFloorCandidate) {
  struct Patch {
    float area;
    float height;
  };
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    float cap;
    std::optional<float> floor;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Neither 1.4 nor 0.2 is enough alone, but heights 5 cm apart count together as 1.6. The height
  // is then weighted by area: 0.2 * 0.05 / 1.6 = 0.00625. At 10 cm apart they are not joined, and
  // no candidate is left.
  const Case cases[] = {
      {"1.4 at a level and 0.2 at the next", {{1.4f, 0.0f}, {0.2f, 0.05f}}, inf, 0.2f * 0.05f / 1.6f},
      {"1.4 at a level and 0.2 two levels up", {{1.4f, 0.0f}, {0.2f, 0.1f}}, inf, std::nullopt},
      {"a lower qualifying patch beats a larger higher one", {{3.0f, 0.5f}, {1.6f, -0.2f}}, inf, -0.2f},
      {"faces above the cap do not count", {{2.0f, 1.0f}}, 0.9f, std::nullopt},
      {"faces at the cap count", {{2.0f, 0.5f}}, 0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, Points>> chunks;
    float x = -3.9f;
    for (const Patch& p : c.patches) {
      Points pts;
      // The depth is 1 m, so the width in x equals the area.
      rect(pts, x, x + p.area, 0.1f, 1.1f, p.height);
      // The 10 cm gap keeps patches from touching, so those that count together do so by height
      // and not by shared edges.
      x += p.area + 0.1f;
      chunks.emplace_back("p" + std::to_string(chunks.size()), pts);
    }
    auto r = RoomMeshTiles::build_incremental(chunk_map(chunks), Transform3D(), kRoom, std::nullopt, Vec3(0, 1, 0),
                                              c.cap, std::nullopt, nullptr, kNever);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->floor_candidate.has_value(), c.floor.has_value()) << c.name;
    if (!c.floor) continue;
    EXPECT_NEAR(r->floor_candidate->d, *c.floor, 1e-5f) << c.name;
    EXPECT_EQ(r->floor_candidate->normal, Vec3(0, 1, 0));
    EXPECT_TRUE(r->floor_seen) << c.name;
    // The tiles were built without the floor's faces.
    for (const auto& [key, tile] : r->tiles)
      for (const Vec3& v : tile->vertices) EXPECT_GT(std::abs(v.y - *c.floor), 0.05f) << c.name;
  }
}

TEST(RoomMeshTiles, UnchangedInputReusesClipsAndTiles) {
  Points floor, wall;
  rect(floor, -0.9f, 0.9f, -0.9f, 0.9f, 0.0f);
  wall = {Vec3(-0.9f, 0.0f, -1.5f), Vec3(0.9f, 0.0f, -1.5f), Vec3(0.9f, 1.2f, -1.5f)};
  const ChunkMap chunks = chunk_map({{"floor", floor}, {"wall", wall}});
  auto first = build(chunks);
  auto again = build(chunks, first.get());
  // Nothing is rebuilt, yet changed still holds the same entries as after the first build. The two
  // lists answer different questions and must not be swapped.
  EXPECT_TRUE(again->rebuilt.empty());
  ASSERT_EQ(again->changed.size(), first->changed.size());
  for (std::size_t i = 0; i < again->changed.size(); ++i) EXPECT_EQ(again->changed[i], first->changed[i]);
  EXPECT_EQ(again->clips.at("floor"), first->clips.at("floor"));

  // A moved wall rebuilds its cells only; the floor's stay the same records.
  ChunkMap moved = chunks;
  // The wall moves from z key -3 to -4, and both its old and new cells need rebuilding. The floor
  // starts at z = -0.9, key -2, so it shares no cell with either position.
  moved["wall"] = ChunkEntry{"wall", points({Vec3(-0.9f, 0.0f, -1.8f), Vec3(0.9f, 0.0f, -1.8f), Vec3(0.9f, 1.2f, -1.8f)}), Aabb()};
  auto after = build(moved, again.get());
  EXPECT_EQ(after->clips.at("floor"), first->clips.at("floor"));
  for (const CellKey& k : after->rebuilt) EXPECT_LE(k.z, -3) << "only cells the wall reaches are rebuilt";
  // Tiles are shared pointers, so this asks for the very same record; an equal copy would fail.
  EXPECT_EQ(after->tiles.at(CellKey{0, 0, 0}), first->tiles.at(CellKey{0, 0, 0}));

  // The callback says stop the first time it is asked. A cancelled build returns null and never a
  // partial result, so callers must check for null.
  int asked = 0;
  auto cancelled = RoomMeshTiles::build_incremental(chunks, Transform3D(), kRoom, std::nullopt, Vec3(0.0f), 0.0f,
                                                    std::nullopt, nullptr, [&] { return ++asked > 0; });
  EXPECT_EQ(cancelled, nullptr);
}

TEST(RoomMeshTiles, FloorStrippingSupportDistanceAndQueryKeys) {
  Points pts;
  rect(pts, 0.05f, 0.45f, 0.05f, 0.45f, 0.02f);
  // Two corners of this face lie on the floor plane, but its normal is level. Stripping must go by
  // direction as well as height, or walls would lose their lowest faces.
  pts.insert(pts.end(), {Vec3(0.05f, 0.0f, 0.05f), Vec3(0.45f, 0.0f, 0.05f), Vec3(0.45f, 0.3f, 0.05f)});  // a wall face
  auto r = build(chunk_map({{"a", pts}}));
  const TilePtr tile = r->tiles.at(CellKey{0, 0, 0});
  auto saved = std::make_shared<MeshTile>(*tile);
  saved->revision = 9;
  saved->saved = true;
  const TilePtr stamped = saved;

  // Stripping yields a new record that carries revision and saved over. When there is nothing to
  // remove, as in the two calls further down, the same pointer comes back, so callers can detect a
  // change by comparing pointers.
  const TilePtr stripped = RoomMeshTiles::without_floor(stamped, Plane(Vec3(0, 1, 0), 0.0f));
  ASSERT_NE(stripped, stamped);
  EXPECT_EQ(stripped->triangle_count(), 1u) << "only the wall face is left";
  EXPECT_EQ(stripped->revision, 9);
  EXPECT_TRUE(stripped->saved);
  EXPECT_EQ(RoomMeshTiles::without_floor(stamped, Plane(Vec3(0, 1, 0), -2.0f)), stamped) << "clear of the band";
  EXPECT_EQ(RoomMeshTiles::without_floor(stripped, Plane(Vec3(0, 1, 0), 0.0f)), stripped) << "no floor faces";

  const Vec3 up(0, 1, 0);
  EXPECT_NEAR(RoomMeshTiles::support_distance(*tile, up, Vec3(0.2f, 0.07f, 0.2f), 0.1f), 0.05f, 1e-5f);
  // The tile's box reaches up to the wall's top at 0.3, so the answer is 3.3 - 0.3 = 3.0 and not
  // the 3.28 to the level face.
  EXPECT_NEAR(RoomMeshTiles::support_distance(*tile, up, Vec3(0.2f, 3.3f, 0.2f), 0.5f), 3.0f, 1e-4f)
      << "beyond reach: the distance to the box";
  // Only the wall is left, and a wall supports nothing, so the result is infinity although the
  // face is well within reach.
  EXPECT_EQ(RoomMeshTiles::support_distance(*stripped, up, Vec3(0.2f, 0.2f, 0.2f), 1.0f),
            std::numeric_limits<float>::infinity());
  // The face ends at x = 0.45, so the point lies 0.6 - 0.45 = 0.15 beside it at the same height.
  EXPECT_NEAR(RoomMeshTiles::support_distance(*tile, up, Vec3(0.6f, 0.02f, 0.2f), 0.2f), 0.15f, 1e-5f)
      << "off the face: the distance to its nearest edge";

  const Aabb query(Vec3(-1.0f, 0.0f, -1.0f), Vec3(2.0f, 1.0f, 2.0f));
  // The box ends at 1.0, exactly where key 2 begins. The key is included because a point on that
  // far face has key 2.
  EXPECT_TRUE(RoomMeshTiles::in_query(CellKey{2, 2, 2}, query)) << "the far corner's key is in";
  EXPECT_TRUE(RoomMeshTiles::in_query(CellKey{-2, 0, -2}, query));
  EXPECT_FALSE(RoomMeshTiles::in_query(CellKey{3, 0, 0}, query));
  // The box ends at 1 in x and z, so the point is 1 m and 2 m beyond it: 1 + 4 = 5, without a
  // square root. A point on or inside the box gives 0.
  EXPECT_FLOAT_EQ(RoomMeshTiles::distance_sq(query, Vec3(2.0f, 0.5f, 3.0f)), 5.0f);
  EXPECT_EQ(RoomMeshTiles::distance_sq(query, Vec3(1.0f, 0.5f, 0.0f)), 0.0f);
  EXPECT_EQ(RoomMeshTiles::cell_bounds(CellKey{-1, 2, 0}).position, Vec3(-0.5f, 1.0f, 0.0f));
}

TEST(TileSurfaceComparison, FacesMatchWithinOneCentimetre) {
  const Face p{Vec3(0, 0, 0), Vec3(0, 0, 0.1f), Vec3(0.1f, 0, 0)};
  const Face reversed{p[0], p[2], p[1]};
  struct Case {
    const char* name;
    std::vector<Face> a, b;
    bool same;
  };
  const Case cases[] = {
      {"9 mm apart", {p}, {Face{p[0], p[1], p[2] + Vec3(0, 0.009f, 0)}}, true},
      {"11 mm apart", {p}, {Face{p[0], p[1], p[2] + Vec3(0, 0.011f, 0)}}, false},
      {"opposite winding", {p}, {reversed}, false},
      {"different totals", {p}, {p, shifted(p, Vec3(1, 0, 0))}, false},
      {"both empty", {}, {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(RoomMeshTiles::same_surface(surface_of(c.a), surface_of(c.b)), c.same) << c.name;

  // Moving the first corner 4 mm along x makes the second the smallest: the
  // stored face starts elsewhere and still matches.
  const Face moved{p[0] + Vec3(0.004f, 0, 0), p[1], p[2]};
  const Surface sp = surface_of({p});
  const Surface sm = surface_of({moved});
  // Makes sure the case tests what it is meant to. Compared corner by corner from the stored
  // start, the faces would be about 10 cm apart, so a match has to try the other rotations.
  EXPECT_NE(sm.begin()->first[0], moved[0]) << "stored from another corner";
  EXPECT_TRUE(RoomMeshTiles::same_surface(sp, sm));
}

TEST(TileSurfaceComparison, InclusionPairsEveryCopyOnce) {
  const Face p{Vec3(0, 0, 0), Vec3(0, 0, 0.1f), Vec3(0.1f, 0, 0)};
  const Face q = shifted(p, Vec3(0.008f, 0, 0));
  const Face x = shifted(p, Vec3(0.004f, 0, 0));  // close to p and q
  // From q this face is 8 mm off in both x and z, about 11.3 mm in all and over the limit. If p
  // takes x first, q has no partner left until p is moved to y.
  const Face y = shifted(p, Vec3(0, 0, 0.008f));  // close to p only, scanned after x
  const Face far = shifted(p, Vec3(1, 0, 0));
  struct Case {
    const char* name;
    std::vector<Face> observed, previous;
    bool included;
  };
  const Case cases[] = {
      {"a subset is included", {p, far}, {p}, true},
      {"a superset is not", {p}, {p, far}, false},
      {"a face twice needs two copies", {p}, {p, p}, false},
      {"two copies of one face", {p, p}, {p, p}, true},
      {"or two close faces", {p, x}, {p, p}, true},
      {"re-pairing: p ends on y, q on x", {x, y}, {p, q}, true},
      {"empty previous", {p}, {}, true},
      {"nothing observed", {}, {p}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoomMeshTiles::includes_surface(surface_of(c.observed), surface_of(c.previous)), c.included) << c.name;
  EXPECT_FALSE(RoomMeshTiles::same_surface(surface_of({p, far}), surface_of({p}))) << "unequal totals are never the same";

  const Surface s = surface_of({p, far});
  const Cancelled stop = [] { return true; };
  // A stopped comparison returns false even for a surface and itself. False therefore does not
  // prove a difference unless the caller knows it was not cancelled.
  EXPECT_FALSE(RoomMeshTiles::same_surface(s, s, stop));
  EXPECT_FALSE(RoomMeshTiles::includes_surface(s, s, stop));
  EXPECT_FALSE(RoomMeshTiles::includes_surface(surface_of({x, y}), surface_of({p, q}), stop));
}
