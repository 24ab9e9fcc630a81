// The room mesh file: its layout, its checks, and the staged save that the
// checkpoint gate publishes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "engine/core/file_io.h"
#include "shell/room/mesh/mesh_sidecar.h"
#include "shell/room/mesh/room_mesh_store.h"

using namespace orv;
using namespace orv::shell;

namespace {

constexpr const char* kRoom = "orvane-room-1";
constexpr const char* kBinding = "0123456789abcdef0123456789abcdef";

// A valid one-rectangle tile: `y` is measured from the bottom of the cell, and x and z stay 0.1 m
// inside its 0.5 m width. The bounds fit the vertices exactly, with no height. The damage tests
// start from this valid form and break one rule at a time.
TilePtr tile(CellKey key, float y, std::int64_t revision) {
  auto t = std::make_shared<MeshTile>();
  t->key = key;
  t->revision = revision;
  const Vec3 base = Vec3(float(key.x), float(key.y), float(key.z)) * 0.5f;
  t->vertices = {base + Vec3(0.1f, y, 0.1f), base + Vec3(0.1f, y, 0.4f), base + Vec3(0.4f, y, 0.4f),
                 base + Vec3(0.4f, y, 0.1f)};
  t->indices = {0, 1, 2, 0, 2, 3};
  t->bounds = Aabb(base + Vec3(0.1f, y, 0.1f), Vec3(0.3f, 0.0f, 0.3f));
  return t;
}

PlaneRecord plane(int id, const char* kind) {
  PlaneRecord p;
  p.id = id;
  p.kind = kind;
  p.room_from_plane = Transform3D(Basis(), Vec3(0.25f, 1.5f, -2.0f));
  p.boundary = {Vec2(-1, -1), Vec2(1, -1), Vec2(1, 1)};
  p.extents = Vec2(2.0f, 2.0f);
  return p;
}

// Works on a real folder, new for each test. `save` goes through the store's two stages, while
// `write` puts raw bytes in place to imitate files the store would not produce itself.
class RoomMeshFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::make_temp_dir("orvane-mesh");
    ASSERT_FALSE(dir.empty());
    store = RoomMeshStore(dir);
  }
  void TearDown() override { (void)fs::remove_all(dir); }

  bool save(const std::vector<TilePtr>& tiles, bool finished = false, std::optional<Plane> floor = std::nullopt,
            const std::optional<std::vector<PlaneRecord>>& planes = std::nullopt, const std::string& binding = kBinding) {
    // Publishing is skipped when staging fails, so a refused save cannot publish something staged
    // earlier.
    return store.stage_save(kRoom, binding, tiles, finished, floor, planes) && store.publish_save(kRoom);
  }
  std::string bytes() const { return fs::read_file(store.path(kRoom)).value_or(""); }
  void write(const std::string& b) const {
    // A raw write cannot count on an earlier save having made the room folder.
    ASSERT_EQ(fs::make_dirs(store.room_dir()), Error::Ok);
    ASSERT_EQ(fs::write_file(store.path(kRoom), b), Error::Ok);
  }
  // Where the first vertex of the first tile starts.
  std::size_t first_vertex(bool with_floor) const {
    // Twelve bytes precede the id, four more stand before the binding, then come the count word,
    // an optional 16-byte floor and the first tile's 52-byte head. With the 13-byte room id, the
    // 32-byte binding and a floor, the vertex starts at 12 + 13 + 4 + 32 + 4 + 16 + 52 = 133.
    return 12 + std::strlen(kRoom) + 4 + std::strlen(kBinding) + 4 + (with_floor ? 16 : 0) + 52;
  }

  std::string dir;
  RoomMeshStore store{""};
};

}  // namespace

TEST_F(RoomMeshFile, SavedTilesFloorAndPlanesComeBack) {
  // A negative cell coordinate and unequal revisions show that signs and the tiles' order survive
  // the round trip.
  const std::vector<TilePtr> tiles{tile(CellKey{0, 0, 0}, 0.2f, 3), tile(CellKey{-2, 1, 5}, 0.78f, 41)};
  const Plane floor(Vec3(0, 1, 0), -0.02f);
  const std::vector<PlaneRecord> planes{plane(3, "wall"), plane(7, "floor")};
  ASSERT_TRUE(store.stage_save(kRoom, kBinding, tiles, true, floor, planes));
  EXPECT_TRUE(fs::exists(store.path(kRoom) + ".tmp"));
  EXPECT_FALSE(store.exists(kRoom)) << "staging publishes nothing";
  ASSERT_TRUE(store.publish_save(kRoom));
  EXPECT_FALSE(fs::exists(store.path(kRoom) + ".tmp"));
  EXPECT_EQ(bytes().substr(0, 4), "RMSH");

  MeshLoadResult loaded = store.load_result(kRoom, kBinding);
  EXPECT_EQ(loaded.reason, "");
  EXPECT_FALSE(loaded.unreadable);
  EXPECT_TRUE(loaded.finished);
  ASSERT_TRUE(loaded.floor_plane);
  // Exact comparison is intended: the floats are stored as their bits and come back without
  // rounding.
  EXPECT_EQ(loaded.floor_plane->normal, floor.normal);
  EXPECT_EQ(loaded.floor_plane->d, floor.d);
  ASSERT_EQ(loaded.tiles.size(), tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_EQ(loaded.tiles[i]->key, tiles[i]->key);
    EXPECT_EQ(loaded.tiles[i]->revision, tiles[i]->revision);
    EXPECT_EQ(loaded.tiles[i]->vertices, tiles[i]->vertices);
    EXPECT_EQ(loaded.tiles[i]->indices, tiles[i]->indices);
    EXPECT_EQ(loaded.tiles[i]->bounds.position, tiles[i]->bounds.position);
    // The tiles passed in did not set this flag; loading does.
    EXPECT_TRUE(loaded.tiles[i]->saved);
  }
  MeshRegistration reg = store.registration(kRoom, kBinding);
  ASSERT_TRUE(reg.planes);
  ASSERT_EQ(reg.planes->size(), 2u);
  PlaneRecord expected = planes[1];
  // Reading back marks a plane as coming from the file. That is the one field expected to differ
  // from what was saved.
  expected.seen = "saved";
  EXPECT_EQ((*reg.planes)[1], expected);
  EXPECT_EQ(reg.floor_plane->d, floor.d);
  // Takes no binding, so a caller can learn which one a file was written under before it can load
  // the tiles.
  auto frame = store.archive_frame(kRoom);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->binding, kBinding);
}

TEST_F(RoomMeshFile, DamagedOrForeignFilesAreUnreadable) {
  ASSERT_TRUE(save({tile(CellKey{0, 0, 0}, 0.2f, 1), tile(CellKey{1, 0, 0}, 0.2f, 2)}, false, Plane(Vec3(0, 1, 0), 0.0f)));
  const std::string good = bytes();
  // Both helpers alter a copy of the good file, so a case differs from a valid file only in the
  // bytes it names.
  const auto nan_at = [&](std::size_t at) {
    std::string b = good;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(b.data() + at, &nan, 4);
    return b;
  };
  const auto u32_at = [&](std::size_t at, std::uint32_t v) {
    std::string b = good;
    // Writes the lowest byte first, as the file stores its integers.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  const std::size_t vertex = first_vertex(true);
  // Steps back over the tile head, the floor and the word itself: 133 - 52 - 16 - 4 = 61, which is
  // also where the binding ends.
  const std::size_t count_word = vertex - 52 - 16 - 4;
  // Bits 29 and 30 together keep the floor and announce a planes trailer, next to the count of 2
  // tiles. The trailer's length comes after its content, so the appended bytes are one character
  // and then the number 1. The explicit size of 4 keeps the zero bytes in the string.
  const std::string short_trailer =
      u32_at(count_word, 1u << 29 | 1u << 30 | 2) + std::string("x") + std::string("\x01\0\0\0", 4);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // Offsets count from the first vertex: the bounds start 32 bytes before it and the vertex count
  // 8 bytes before it. The indices follow four vertices of 12 bytes, where 4 is the first number
  // too high. The other room's id has the same 13 characters, so nothing shifts and only the id
  // differs. Twenty bytes end inside the id.
  const Case cases[] = {
      {"one byte more than the two tiles", good + "x", "invalid tile payload"},
      {"one byte less", good.substr(0, good.size() - 1), "invalid tile payload"},
      {"a NaN vertex", nan_at(vertex), "invalid tile payload"},
      {"a NaN bound", nan_at(vertex - 32), "invalid tile payload"},
      {"a NaN floor", nan_at(count_word + 4), "invalid tile payload"},
      {"a floor without a normal", [&] {
         // The NaN is overwritten at once: zeroing 12 bytes clears the whole normal, so this case
         // is about a finite normal of length zero.
         std::string b = nan_at(count_word + 4);
         std::memset(b.data() + count_word + 4, 0, 12);
         return b;
       }(), "invalid tile payload"},
      {"an index past the vertices", u32_at(vertex + 4 * 12, 4), "invalid tile payload"},
      {"a negative index", u32_at(vertex + 4 * 12, 0xFFFFFFFFu), "invalid tile payload"},
      {"more vertices than indices", u32_at(vertex - 8, 7), "invalid tile payload"},
      {"9000 tiles", u32_at(count_word, (good[count_word + 3] & 0xC0u) << 24 | 9000), "invalid tile payload"},
      {"a planes trailer of length 1", short_trailer, "invalid tile payload"},
      {"another room", "RMSH" + good.substr(4, 4) + good.substr(8, 4) + "orvane-room-2" + good.substr(12 + 13), "header or binding mismatch"},
      {"too short for the header", good.substr(0, 20), "header or binding mismatch"},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    MeshLoadResult r = store.load_result(kRoom, kBinding);
    EXPECT_EQ(r.reason, c.reason) << c.name;
    EXPECT_TRUE(r.unreadable) << c.name;
    EXPECT_TRUE(r.tiles.empty()) << c.name;
  }

  write(short_trailer);
  auto planes = store.registration(kRoom, kBinding).planes;
  // The optional tells two situations apart: no value means the file announced no planes, an empty
  // list means it announced some that could not be used.
  ASSERT_TRUE(planes) << "a trailer was announced";
  EXPECT_TRUE(planes->empty()) << "but it is not valid";

  // A file of the same room written under another binding.
  write(good);
  // As long as the real binding, so the comparison of the text itself has to tell them apart.
  const std::string other = "fedcba9876543210fedcba9876543210";
  EXPECT_EQ(store.load_result(kRoom, other).reason, "header or binding mismatch");
  MeshRegistration reg = store.registration(kRoom, other);
  EXPECT_FALSE(reg.planes);
  EXPECT_FALSE(reg.floor_plane);
  EXPECT_EQ(store.archive_frame(kRoom)->binding, kBinding);
  EXPECT_EQ(fs::read_file(store.path(kRoom)).value_or(""), good) << "reading never alters the file";
}

TEST_F(RoomMeshFile, MissingFilesAreNoFailureButAnythingInTheWayIs) {
  MeshLoadResult none = store.load_result(kRoom, kBinding);
  EXPECT_FALSE(none.unreadable) << "no room folder at all";
  EXPECT_EQ(none.reason, std::strerror(ENOENT));
  ASSERT_EQ(fs::make_dirs(store.room_dir()), Error::Ok);
  EXPECT_FALSE(store.load_result(kRoom, kBinding).unreadable) << "an empty room folder";
  // A folder in the file's place exists but cannot be read as a file. It must count as unreadable
  // and not as missing, or a save might treat the place as free.
  ASSERT_EQ(fs::make_dirs(store.path(kRoom)), Error::Ok);
  MeshLoadResult folder = store.load_result(kRoom, kBinding);
  EXPECT_TRUE(folder.unreadable) << "a folder of the file's name";
  EXPECT_EQ(folder.reason, std::strerror(EISDIR));
  EXPECT_TRUE(store.exists(kRoom));
  EXPECT_FALSE(store.stage_save(kRoom, kBinding, {})) << "an empty save consults the file, which cannot be opened";
  EXPECT_FALSE(store.forget(kRoom)) << "a folder is not deleted";
  ASSERT_EQ(fs::remove_all(store.path(kRoom)), Error::Ok);
  // With nothing left at the path, forgetting succeeds, since the wanted state is already reached.
  EXPECT_TRUE(store.forget(kRoom));

  // Only the header and a count word with just the finished bit.
  write(*RoomMeshStore::encode(kRoom, kBinding, {}, true, std::nullopt, std::nullopt));
  MeshLoadResult finished = store.load_result(kRoom, kBinding);
  EXPECT_EQ(finished.reason, "");
  EXPECT_TRUE(finished.finished);
  EXPECT_TRUE(finished.tiles.empty());
  // The same zero tiles without the finished bit. The load gives a reason, because an unfinished
  // file without tiles holds nothing to use, but the file is intact and so not unreadable.
  write(*RoomMeshStore::encode(kRoom, kBinding, {}, false, std::nullopt, std::nullopt));
  EXPECT_EQ(store.load_result(kRoom, kBinding).reason, "empty sidecar");
  EXPECT_FALSE(store.load_result(kRoom, kBinding).unreadable);
}

TEST_F(RoomMeshFile, SavesCarryTheStoredFloorAndNeverEmptyAnArchive) {
  const Plane floor(Vec3(0, 1, 0), 0.03f);
  ASSERT_TRUE(save({tile(CellKey{0, 0, 0}, 0.2f, 1)}, false, floor));
  // Passes no floor, so the one found below can only have come from the file being replaced.
  ASSERT_TRUE(save({tile(CellKey{1, 0, 0}, 0.2f, 2)}));
  EXPECT_EQ(store.load_result(kRoom, kBinding).floor_plane->d, 0.03f) << "the same binding keeps its floor";
  const std::string other = "simulator-v1";
  ASSERT_TRUE(save({tile(CellKey{1, 0, 0}, 0.2f, 2)}, false, std::nullopt, std::nullopt, other));
  EXPECT_FALSE(store.load_result(kRoom, other).floor_plane) << "another binding's floor is not carried";

  // The refusal depends on the tiles in the file, not on whose they are: the file was written
  // under `other`, and both bindings are turned away.
  EXPECT_FALSE(store.stage_save(kRoom, other, {})) << "no tiles over a file with tiles";
  EXPECT_FALSE(store.stage_save(kRoom, kBinding, {})) << "whatever its binding";
  EXPECT_FALSE(fs::exists(store.path(kRoom) + ".tmp"));
  write(*RoomMeshStore::encode(kRoom, other, {}, false, floor, std::nullopt));
  // There are no tiles to lose here, so a finished scan that found nothing may be recorded. The
  // floor of the replaced file has the same binding and is carried over.
  ASSERT_TRUE(save({}, true, std::nullopt, std::nullopt, other)) << "over a file with 0 tiles";
  MeshLoadResult r = store.load_result(kRoom, other);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.floor_plane->d, 0.03f);

  // A tile that breaks the rules, or a value that could not be read back,
  // writes nothing.
  auto bad = std::make_shared<MeshTile>(*tile(CellKey{0, 0, 0}, 0.2f, 1));
  bad->indices.back() = 9;
  const std::string before = bytes();
  EXPECT_FALSE(store.stage_save(kRoom, other, {bad}, false, floor));
  // Index 3 is valid again, so the next refusal is due to the infinite coordinate alone.
  bad->indices.back() = 3;
  bad->vertices[0].x = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(store.stage_save(kRoom, other, {bad}, false, floor));
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(fs::exists(store.path(kRoom) + ".tmp"));
}

TEST_F(RoomMeshFile, NamesBindingsAndLargePlanes) {
  // The id's space is percent-encoded in the name and kept in the header.
  ASSERT_TRUE(store.stage_save("my room/2", kBinding, {tile(CellKey{0, 0, 0}, 0.2f, 1)}));
  ASSERT_TRUE(store.publish_save("my room/2"));
  // Encoding the slash as %2F keeps the id one file name instead of a path into a subfolder.
  EXPECT_EQ(fs::file_name(store.path("my room/2")), "my%20room%2F2.mesh");
  const std::string b = fs::read_file(store.path("my room/2")).value_or("");
  EXPECT_NE(b.find("my room/2"), std::string::npos);

  // A binding is a name: one that could steer a renamed file elsewhere is
  // refused wherever a binding enters.
  ASSERT_TRUE(save({tile(CellKey{0, 0, 0}, 0.2f, 1)}));
  // Separators, an empty name, a dot and a line break: the binding becomes part of the `.forget`
  // file's name, so none of these forms may reach a path.
  for (const char* bad : {"../../escape", "a/b", "", "x.forget", "bad\nline"}) {
    EXPECT_FALSE(store.stage_save(kRoom, bad, {tile(CellKey{0, 0, 0}, 0.2f, 1)})) << bad;
    EXPECT_EQ(store.forget_path(kRoom, bad), "") << bad;
    EXPECT_EQ(store.load_result(kRoom, bad).reason, "header or binding mismatch") << bad;
  }
  EXPECT_EQ(store.forget_path(kRoom, kBinding), store.path(kRoom) + "." + kBinding + ".forget");
  // `encode` is called directly to get this binding into a file, as `stage_save` refuses such
  // names.
  write(*RoomMeshStore::encode(kRoom, "..", {}, false, std::nullopt, std::nullopt));
  EXPECT_FALSE(store.archive_frame(kRoom)) << "a stored binding of another form is not handed out";

  // Planes whose text would pass 1 MiB keep their first 128 rows without outlines.
  std::vector<PlaneRecord> many;
  for (int i = 1; i <= 300; ++i) {
    PlaneRecord p = plane(i, "wall");
    // 300 planes with 400 points make 120,000 points. Even ten characters for a point would pass
    // the 1,048,576 bytes allowed, and these values need more.
    p.boundary.assign(400, Vec2(0.123456789f, -9.87654321f));
    many.push_back(p);
  }
  // Checks the premise first: if the text fitted, the rest would pass through the ordinary path
  // and show nothing about the limit.
  ASSERT_GT(PlaneStore::encode(many).size(), RoomMeshStore::MAX_PLANES_BYTES);
  ASSERT_TRUE(save({tile(CellKey{0, 0, 0}, 0.2f, 1)}, false, std::nullopt, many));
  auto planes = store.registration(kRoom, kBinding).planes;
  ASSERT_TRUE(planes);
  ASSERT_EQ(planes->size(), 128u);
  EXPECT_TRUE(planes->front().boundary.empty());
  // The ids start at 1, so ending at 128 shows that the first rows were kept, in order.
  EXPECT_EQ(planes->back().id, 128);
  EXPECT_EQ(store.load_result(kRoom, kBinding).reason, "");
}

TEST_F(RoomMeshFile, SuspendingTheGateBetweenStageAndPublishKeepsTheOldFile) {
  ASSERT_TRUE(save({tile(CellKey{0, 0, 0}, 0.2f, 1)}));
  const std::string old = bytes();
  CheckpointGate gate;
  // The two promises fix the order across threads: the worker stages, the main thread suspends the
  // gate, and then the worker tries to publish. Without them the publish could come first.
  std::promise<void> staged, suspended;
  std::future<void> may_publish = suspended.get_future();
  // The file job's worker stages, then publishes once the main thread has
  // switched room mapping off.
  std::future<bool> published = std::async(std::launch::async, [&] {
    const bool ok = store.stage_save(kRoom, kBinding, {tile(CellKey{3, 0, 0}, 0.5f, 2)});
    staged.set_value();
    may_publish.wait();
    return ok && gate.publish(store, kRoom);
  });
  staged.get_future().wait();
  bool settings_written = false;
  EXPECT_EQ(gate.suspend([&] {
    // `suspend` runs this write itself and returns its result. The gate closes only if the write
    // succeeds, so the gate and the stored setting agree.
    settings_written = true;
    return Error::Ok;
  }), Error::Ok);
  suspended.set_value();
  // `get` also waits for the worker to end, so the file checks below cannot run ahead of it.
  EXPECT_FALSE(published.get()) << "a suspended gate publishes nothing";
  EXPECT_TRUE(settings_written);
  EXPECT_TRUE(gate.suspended());
  EXPECT_EQ(bytes(), old);
  // The refused publish has to remove the staged file too, or it would stay behind in the room
  // folder.
  EXPECT_FALSE(fs::entry_exists(store.path(kRoom) + ".tmp"));

  // A failed settings write leaves the gate open, and a publish goes through.
  CheckpointGate open;
  EXPECT_EQ(open.suspend([] { return Error::FileCantWrite; }), Error::FileCantWrite);
  EXPECT_FALSE(open.suspended());
  ASSERT_TRUE(store.stage_save(kRoom, kBinding, {tile(CellKey{3, 0, 0}, 0.5f, 2)}));
  // Runs on another thread, as a file job would, which also shows that the failed suspend holds
  // nothing that blocks a publish.
  std::future<bool> through = std::async(std::launch::async, [&] { return open.publish(store, kRoom); });
  EXPECT_TRUE(through.get());
  EXPECT_NE(bytes(), old);
}

TEST_F(RoomMeshFile, ASaveThatNoGateMayPublishLeavesNoStagingFileBehind) {
  ASSERT_TRUE(save({tile(CellKey{0, 0, 0}, 0.2f, 1)}));
  const std::string old = bytes();
  SidecarJob job;
  job.saving = true;
  job.room_id = kRoom;
  job.binding = kBinding;
  // The tile differs from the stored one in cell and height, so a wrongly published save would
  // change the bytes compared below.
  job.snapshot = {tile(CellKey{3, 0, 0}, 0.5f, 2)};
  // The job is run on its own and given no gate, so the save can be staged but nothing permits its
  // publication. The job then reports itself unsaved and clears its staging file.
  job.run(store);
  EXPECT_FALSE(job.saved);
  EXPECT_EQ(bytes(), old);
  EXPECT_FALSE(fs::entry_exists(store.path(kRoom) + RoomMeshStore::STAGING_SUFFIX));
}
