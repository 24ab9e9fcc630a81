// The mesh sources: the headset source over the simulated runtime's scene
// meshing, and the desktop source with its fixture room.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/room/mesh/fixture_room.h"
#include "shell/room/mesh/room_mesh_source_android.h"
#include "shell/host/shell_start.h"
#include "shell/room/mesh/room_mesh_source_desktop.h"
#include "shell/room/room.h"
#include "shell/xr/desktop_rig.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// A tree on a manual clock with the simulated runtime initialised and a
// headset source in it.
struct Headset {
  // Declaration order matters here: the server, the simulated runtime and the source are each
  // initialised from members above them. Time on the manual clock passes when the test steps the
  // tree.
  SceneTree tree{std::make_unique<ManualClock>()};
  XRServer* server = XRServer::of(tree);
  SimulatedXR* sim = server->add_interface(std::make_unique<SimulatedXR>());
  RoomMeshSourceAndroid* source = tree.root()->make_child<RoomMeshSourceAndroid>();
  // The second argument is half the size, so the box runs from -8 to 8 m in x and z and from -2.4
  // to 5.6 m in y. Submesh 7 at x = 7.9 relies on this to reach into it.
  const Aabb box = Aabb::from_center(Vec3(0, 1.6f, 0), Vec3(8, 4, 8));
  const GazeRay gaze{Vec3(0, 1.6f, 0), Vec3(0, 0, -1)};

  // Takes the submeshes as comma-separated JSON objects. A failed ASSERT here returns from this
  // helper alone, so a caller that must not continue has to check for a fatal failure itself.
  void start(const std::string& submeshes) {
    std::string script = R"({"spatial": {"scene_mesh": {"submeshes": [)";
    script += submeshes;
    script += "]}}}";
    ASSERT_EQ(sim->load_script(script), Error::Ok);
    ASSERT_EQ(sim->initialize(), Error::Ok);
    tree.step(16);
    source->start();
    ASSERT_EQ(source->status(), "scanning");
  }
  // One snapshot classified; adopted unless `adopt` is false (a dropped job).
  SnapshotPtr snap(bool adopt = true, const Transform3D& world_from_room = Transform3D()) {
    // The three stages of a snapshot: the source takes it, `run` classifies it, and `finish` hands
    // the outcome back to the source's entries. Leaving out `finish` imitates a job whose result
    // was dropped, while the runtime has still delivered its report.
    SnapshotPtr s = source->snapshot(world_from_room, box, gaze);
    if (!s) return s;
    s->run();
    if (adopt) source->finish(*s);
    return s;
  }
};

// `extra` goes in after the indices, so passing another "indices" member repeats the key, and the
// tests count on the later one taking effect. The text must fit 511 characters, as snprintf cuts
// off the rest.
std::string submesh(int id, Vec3 at, const char* extra = "") {
  char text[512];
  std::snprintf(text, sizeof text,
                R"({"id": %d, "pose": {"position": [%g, %g, %g]}, "extent": [0.5, 0.5, 0.5],)"
                R"( "vertices": [[0, 0, 0], [0.2, 0, 0], [0, 0.2, 0]], "indices": [0, 1, 2]%s})",
                id, at.x, at.y, at.z, extra);
  return text;
}

// The result points into `list`, so it is valid only while that vector lives unchanged. It is null
// when no record has the key.
const MeshChunk* find(const std::vector<MeshChunk>& list, const std::string& key) {
  auto it = std::find_if(list.begin(), list.end(), [&](const MeshChunk& c) { return c.key == key; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

TEST(RoomMeshSourceAndroid, FirstSnapshotReadsNearestTheGazeAndRejectsBadSubmeshes) {
  Headset h;
  // Squared distances from the gaze ray to the submesh origins give the expected order. The ray
  // runs forward at a height of 1.6 m, so submesh 1 has 0.6² = 0.36, submesh 4 has 1.36, 9 and 10
  // have 4.36, 6 has 9.36 and 7 has 62.77.
  h.start(submesh(1, Vec3(0, 1, -2)) + "," + submesh(9, Vec3(2, 1, -2)) + "," + submesh(10, Vec3(2, 1, -2)) + "," +
          submesh(4, Vec3(-1, 1, -2), R"(, "indices": [0, 1, 2, 0, 2, 1, 0])") + "," +
          submesh(6, Vec3(-3, 1, -2), R"(, "indices": [0, 1, 3])") + "," +
          // Its box reaches into the query box, its triangles lie beyond it.
          R"({"id": 7, "pose": {"position": [7.9, 1, 0]}, "extent": [0.5, 0.5, 0.5],)"
          R"( "vertices": [[1, 0, 0], [1.2, 0, 0], [1, 0.2, 0]], "indices": [0, 1, 2]})");
  log::Capture lines(true);
  SnapshotPtr s = h.snap();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(lines.contains("ROOM_MESH native_bad_counts=1")) << "the runtime's complaint about 7 indices";

  struct Expected {
    const char* key;
    ChunkState state;
    std::optional<RejectReason> reason;
  };
  // Candidates are read nearest the gaze ray first; 9 and 10 lie at the same
  // place and are read in the text order of their keys.
  const Expected expected[] = {
      {"1", ChunkState::Updated, std::nullopt},
      {"4", ChunkState::Invalidated, RejectReason::Read},   // 7 indices
      {"10", ChunkState::Updated, std::nullopt},
      {"9", ChunkState::Updated, std::nullopt},
      {"6", ChunkState::Invalidated, RejectReason::Read},   // an index past the vertices
      {"7", ChunkState::Invalidated, RejectReason::Bounds},
  };
  // The size is asserted before the loop, because the loop indexes `expected` by the position in
  // `updates`.
  ASSERT_EQ(s->updates.size(), std::size(expected));
  for (std::size_t i = 0; i < s->updates.size(); ++i) {
    const MeshChunk& c = s->updates[i];
    EXPECT_EQ(c.key, expected[i].key) << i;
    EXPECT_EQ(c.state, expected[i].state) << c.key;
    EXPECT_EQ(c.reason, expected[i].reason) << c.key;
  }
  // Rejected submeshes count as queued and read too: a submesh has to be read before its data can
  // be found bad.
  EXPECT_EQ(s->queued, 6);
  EXPECT_EQ(s->read, 6);
  EXPECT_EQ(s->counts[0], 6) << "all created";
  EXPECT_TRUE(s->updates[1].uncertain) << "the submesh's box is the doubtful region";
  // Stored triangles swap each runtime triangle's second and third corner.
  const Points& t = *s->updates[0].triangles;
  // The pose is already applied: the runtime's third corner (0, 0.2, 0) at pose (0, 1, -2) becomes
  // (0, 1.2, -2) and is stored second. The swap turns the triangle's normal around.
  EXPECT_EQ(t, (Points{Vec3(0, 1, -2), Vec3(0, 1.2f, -2), Vec3(0.2f, 1, -2)}));
  EXPECT_EQ(h.source->status(), "live");
  // Submeshes 1, 9 and 10 gain entries; the three rejected ones leave none behind that a later
  // snapshot could reuse.
  EXPECT_EQ(h.source->entries().size(), 3u);
  EXPECT_TRUE(s->native.empty()) << "released once classified";
}

TEST(RoomMeshSourceAndroid, LaterSnapshotsReuseEntriesAndTellWhatTheyCannotTrust) {
  // Each case starts a source over submesh 1, runs its steps, and checks
  // what the last snapshot says of submesh 1.
  const auto remesh = [](Headset& h, Vec3 lift) {
    // Replaces submesh 1 under the same id and pose, shifting its vertices by `lift`. A zero lift
    // reproduces exactly the arrays that `submesh` wrote, so the runtime reports a change that the
    // data does not show.
    SimSubmesh s;
    s.pose = Transform3D::from_origin(Vec3(0, 1, -2));
    s.extent = Vec3(0.5f);
    s.vertices = {lift, Vec3(0.2f, 0, 0) + lift, Vec3(0, 0.2f, 0) + lift};
    s.indices = {0, 1, 2};
    h.sim->set_submesh(1, s);
  };
  // `uncertain` says whether the record names a doubtful region, and `first_z` is ignored for
  // states that carry no triangles.
  struct Case {
    const char* name;
    std::function<SnapshotPtr(Headset&)> steps;
    ChunkState state;
    std::optional<RejectReason> reason;
    bool uncertain;
    float first_z;  // of the first stored corner, for records with triangles
  };
  // The source can only reuse what it adopted. After a dropped first snapshot the runtime still
  // says "unchanged", and with no entry to take triangles from, the record is rejected. A deletion
  // likewise names a doubtful region only if an entry tells where the submesh was.
  const Case cases[] = {
      {"unchanged again: the entry itself",
       [](Headset& h) { h.snap(); return h.snap(); }, ChunkState::Unchanged, std::nullopt, false, -2.0f},
      {"unchanged without a prior (its first snapshot was dropped)",
       [](Headset& h) { h.snap(false); return h.snap(); }, ChunkState::Invalidated, RejectReason::Read, true, 0.0f},
      {"a recentred reference frame moves unchanged submeshes",
       [](Headset& h) {
         // The entry has to exist before the frame moves. The runtime then calls the submesh
         // unchanged, but its first corner goes from z = -2 to -2 + 0.5 = -1.5, so the stored
         // triangles no longer fit and the record is an update.
         h.snap();
         EXPECT_EQ(h.server->set_reference_frame(Transform3D::from_origin(Vec3(0, 0, 0.5f))), Error::Ok);
         return h.snap();
       }, ChunkState::Updated, std::nullopt, false, -1.5f},
      {"re-meshed with new arrays",
       [&](Headset& h) { h.snap(); remesh(h, Vec3(0, 0.01f, 0)); return h.snap(); }, ChunkState::Updated, std::nullopt, false, -2.0f},
      {"re-meshed with the very same arrays",
       [&](Headset& h) { h.snap(); remesh(h, Vec3(0)); return h.snap(); }, ChunkState::Invalidated, RejectReason::Read, true, 0.0f},
      {"deleted with an entry",
       [](Headset& h) { h.snap(); h.sim->remove_submesh(1); return h.snap(); }, ChunkState::Absent, std::nullopt, true, 0.0f},
      {"deleted without an entry",
       [](Headset& h) { h.snap(false); h.sim->remove_submesh(1); return h.snap(); }, ChunkState::Absent, std::nullopt, false, 0.0f},
      {"unreadable data",
       [](Headset& h) {
         SimSubmesh s;
         s.pose = Transform3D::from_origin(Vec3(0, 1, -2));
         s.extent = Vec3(0.5f);
         // No arrays are set, since the submesh is reported as changed while its data cannot be
         // fetched. The earlier entry does not stand in for it: the record is rejected with a
         // doubtful region.
         s.readable = false;
         h.sim->set_submesh(1, s);
         return h.snap();
       }, ChunkState::Invalidated, RejectReason::Read, true, 0.0f},
  };
  for (const auto& c : cases) {
    // A fresh tree and source for each case, so neither entries nor the runtime's idea of what it
    // has delivered carry over.
    Headset h;
    h.start(submesh(1, Vec3(0, 1, -2)));
    // Needed because an ASSERT inside `start` leaves only `start`, and the steps would then run on
    // a source that is not scanning.
    if (::testing::Test::HasFatalFailure()) return;
    SnapshotPtr s = c.steps(h);
    ASSERT_NE(s, nullptr) << c.name;
    const MeshChunk* one = find(s->updates, "1");
    ASSERT_NE(one, nullptr) << c.name;
    EXPECT_EQ(one->state, c.state) << c.name;
    EXPECT_EQ(one->reason, c.reason) << c.name;
    EXPECT_EQ(one->uncertain.has_value(), c.uncertain) << c.name;
    EXPECT_EQ(one->has_triangles(), c.state == ChunkState::Updated || c.state == ChunkState::Unchanged) << c.name;
    if (one->has_triangles()) {
      EXPECT_FLOAT_EQ(one->triangles->front().z, c.first_z) << c.name;
    }
  }

  // An unchanged submesh hands over the very triangles of its entry, reads
  // nothing, and a stale re-mesh leaves the entry as it was.
  Headset h;
  h.start(submesh(1, Vec3(0, 1, -2)));
  // The snapshot is a temporary that ends with this statement. The triangles are kept through
  // their own shared pointer, which the comparisons below test for identity, not for equal values.
  const PointsPtr first = find(h.snap()->updates, "1")->triangles;
  SnapshotPtr again = h.snap();
  EXPECT_EQ(find(again->updates, "1")->triangles, first);
  EXPECT_EQ(again->read, 0);
  // With a zero lift this is the stale case from the table. The record is rejected, and the entry
  // must still hold the pointer taken at the start.
  remesh(h, Vec3(0));
  h.snap();
  EXPECT_EQ(h.source->entries().at("1")->triangles, first);
}

TEST(RoomMeshSourceAndroid, EmptyAnswersCancellationAndPermission) {
  Headset h;
  h.start(submesh(1, Vec3(0, 1, -2)));
  h.snap();
  ASSERT_EQ(h.source->entries().size(), 1u);
  // A box elsewhere: the runtime answers nothing, the entries stay.
  SnapshotPtr empty = h.source->snapshot(Transform3D::from_origin(Vec3(40, 0, 0)), h.box, h.gaze);
  // The box is given in the room's frame, so moving the room 40 m along x carries it to 32 to 48
  // m, far from the submesh. An empty answer shows in the status but is no proof that known
  // submeshes are gone.
  empty->run();
  h.source->finish(*empty);
  EXPECT_TRUE(empty->updates.empty());
  EXPECT_EQ(h.source->entries().size(), 1u);
  EXPECT_EQ(h.source->status(), "scanning");

  // New data gives the next snapshot something to classify, so the empty result below comes from
  // the cancellation and not from a lack of work.
  h.sim->set_submesh(1, SimSubmesh{Transform3D::from_origin(Vec3(0, 1, -2)), Vec3(0.5f), {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)}, {0, 1, 2}});
  SnapshotPtr cancelled = h.source->snapshot(Transform3D(), h.box, h.gaze);
  // The callback asks to cancel from the first time it is consulted, which leaves both the records
  // and the entries prepared for adoption empty.
  cancelled->run([] { return true; });
  EXPECT_TRUE(cancelled->updates.empty());
  EXPECT_TRUE(cancelled->next.empty());

  // A zero gaze direction orders by the distance to the gaze origin.
  EXPECT_TRUE(RoomMeshSourceAndroid::priority_before(
      RoomMeshSourceAndroid::ray_priority(Vec3(0, 0, 1), Vec3(0), Vec3(0), Vec3(9)),
      RoomMeshSourceAndroid::ray_priority(Vec3(0, 0, -2), Vec3(0), Vec3(0), Vec3(9))));
  // Behind the ray's origin a point measures to the origin.
  EXPECT_DOUBLE_EQ(RoomMeshSourceAndroid::ray_priority(Vec3(0, 0, 3), Vec3(0), Vec3(0, 0, -1), Vec3(0)).first, 9.0);

  // On Android the scene mesh needs the start-up scene's permission.
  h.tree.os().set_feature("android", true);
  EXPECT_EQ(h.source->availability(), "permission needed");
  // Asking for a snapshot is what notices the missing permission: it returns null, sets the status
  // and lets go of the provider. `availability` above merely reports.
  EXPECT_EQ(h.source->snapshot(Transform3D(), h.box, h.gaze), nullptr);
  EXPECT_EQ(h.source->status(), "permission needed");
  EXPECT_FALSE(h.source->has_provider()) << "the withdrawn permission stopped the source";
  h.source->start();
  EXPECT_EQ(h.source->status(), "permission needed");
}

TEST(RoomMeshSourceAndroid, WithoutSceneMeshingOrAProviderItIsUnavailable) {
  struct Case {
    const char* offered;
    const char* availability;
  };
  // The two cases fail at different points. Without scene meshing the source knows beforehand that
  // it is unavailable. Without a provider it looks ready to scan, and `start` is what finds that
  // out.
  for (const Case& c : {Case{R"({"scene_meshing": false})", "unavailable"}, Case{R"({"mesh_provider": false})", "scanning"}}) {
    SceneTree tree{std::make_unique<ManualClock>()};
    SimulatedXR* sim = XRServer::of(tree)->add_interface(std::make_unique<SimulatedXR>());
    std::string script = R"({"spatial": {"offered": )";
    script += c.offered;
    script += "}}";
    ASSERT_EQ(sim->load_script(script), Error::Ok);
    ASSERT_EQ(sim->initialize(), Error::Ok);
    auto* source = tree.root()->make_child<RoomMeshSourceAndroid>();
    EXPECT_EQ(source->availability(), c.availability) << c.offered;
    source->start();
    EXPECT_EQ(source->status(), "unavailable") << c.offered;
    EXPECT_EQ(source->snapshot(Transform3D(), Aabb(Vec3(-8), Vec3(16)), GazeRay{}), nullptr);
  }
}

TEST(RoomMeshSourceDesktop, ServesTheFixtureRoomOrTheSimulatorsFaces) {
  RoomMeshSourceDesktop fixture;
  fixture.start();
  EXPECT_EQ(fixture.status(), "scanning");
  std::vector<std::string> names;
  for (const auto& [key, pts] : fixture.chunk_geometry()) names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{"floor", "wall", "table", "shelf"}));
  // The names checked above fix the order, so index 2 is the table.
  const Points& table = *fixture.chunk_geometry()[2].second;
  // Triangles are stored as plain corner lists without indices: 5 rectangles of 2 triangles with 3
  // corners make 30 points, which the loop below takes three at a time.
  EXPECT_EQ(table.size(), 30u) << "five rectangles";
  for (std::size_t i = 0; i < table.size(); i += 3)
    EXPECT_GT(glm::cross(table[i + 1] - table[i], table[i + 2] - table[i]).y, 0.0f) << "faces point up";

  std::vector<SurfaceFace> faces;
  // Builds the plane from the normal and centre, so the face's centre lies on its own plane. The
  // faces' order in the list matters later, when chunks are matched to them by index.
  const auto face = [&](const char* kind, Vec3 n, Vec3 c, Vec2 e) {
    SurfaceFace f;
    f.kind = kind;
    f.plane = Plane(n, c);
    f.center = c;
    f.extent = e;
    faces.push_back(f);
  };
  face("floor", Vec3(0, 1, 0), Vec3(0), Vec2(2.1f, 2.1f));
  face("wall", Vec3(0, 0, 1), Vec3(0, 1.3f, -2), Vec2(2.1f, 1.3f));
  face("wall", Vec3(1, 0, 0), Vec3(-2, 1.3f, 0), Vec2(2.0f, 1.3f));
  face("desk", Vec3(0, 1, 0), Vec3(0, 0.775f, -0.55f), Vec2(0.75f, 0.425f));
  face("table", Vec3(0, 1, 0), Vec3(1, 0.7f, 1), Vec2(0.4f, 0.25f));  // set by the wearer: left out
  RoomMeshSourceDesktop sim;
  // The room is shifted 1 m along z, which lets the test tell room coordinates from world
  // coordinates.
  sim.use_simulator(faces, Transform3D::from_origin(Vec3(0, 0, 1)));
  sim.start();
  names.clear();
  for (const auto& [key, pts] : sim.chunk_geometry()) names.push_back(key);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "floor");
  EXPECT_NE(names[1], names[2]) << "walls with different normals are different chunks";
  // `rfind` from position 0 is a prefix test. The rest of a wall's key is left open, since it just
  // has to differ between the walls.
  EXPECT_EQ(names[1].rfind("wall", 0), 0u);
  EXPECT_EQ(names[3], "table") << "the desk face";
  for (const auto& [key, pts] : sim.chunk_geometry()) {
    const Points& p = *pts;
    const Vec3 n = normalized(glm::cross(p[1] - p[0], p[2] - p[0]));
    // Finds the face a chunk came from. The desk, faces[3], goes by the key "table", and the first
    // wall key stands for the first wall face.
    const SurfaceFace& f = key == "floor" ? faces[0] : key == "table" ? faces[3] : (key == names[1] ? faces[1] : faces[2]);
    EXPECT_TRUE(is_equal_approx(n, f.plane.normal)) << key;
    // Corners 0 and 2 lie across the rectangle's diagonal, so their midpoint is its centre. It
    // equals the face's centre without the shift, which shows that `chunk_geometry` stays in the
    // room's frame.
    EXPECT_TRUE(is_equal_approx((p[0] + p[2]) * 0.5f, f.center)) << key;
  }
  // The room's frame carries the chunks into the world.
  auto records = sim.poll(Vec3(0, 1, 1), Vec3(3, 2, 3));
  // The desk's z of -0.55 plus the room's shift of 1 gives 0.45.
  EXPECT_FLOAT_EQ(find(records, "table")->bounds.center().z, 0.45f);
}

TEST(RoomMeshSourceDesktop, PollsReportWhatChangedAndWhatLeftTheBox) {
  RoomMeshSourceDesktop s;
  EXPECT_TRUE(s.poll(Vec3(0), Vec3(5)).empty()) << "not running";
  s.start();
  const Vec3 centre(0, 1.2f, -1), half(3, 1.5f, 3);
  // A change is queued just before its poll. The steps share one source, so a row's expected
  // states depend on what the rows before it reported, and the order cannot be changed freely.
  struct Step {
    const char* name;
    std::optional<MeshChange> change;
    Vec3 centre;
    std::vector<std::pair<std::string, ChunkState>> records;
    const char* status;
  };
  using C = ChunkState;
  // Omitting the table or answering empty affects one poll, while deleting the shelf lasts, so the
  // final row has no shelf. An empty answer also leaves the memory of earlier reports alone:
  // afterwards the floor is unchanged, and the table is updated only because it had been reported
  // absent. A chunk is reported absent once and comes back as updated.
  const Step steps[] = {
      {"first poll", std::nullopt, centre, {{"floor", C::Updated}, {"wall", C::Updated}, {"table", C::Updated}, {"shelf", C::Updated}}, "live"},
      {"same box", MeshChange::Unchanged, centre, {{"floor", C::Unchanged}, {"wall", C::Unchanged}, {"table", C::Unchanged}, {"shelf", C::Unchanged}}, "live"},
      {"shelf moved", MeshChange::PoseOnly, centre, {{"floor", C::Unchanged}, {"wall", C::Unchanged}, {"table", C::Unchanged}, {"shelf", C::Updated}}, "live"},
      {"table left out", MeshChange::OmitTable, centre, {{"floor", C::Unchanged}, {"wall", C::Unchanged}, {"shelf", C::Unchanged}, {"table", C::Absent}}, "live"},
      {"empty", MeshChange::Empty, centre, {}, "scanning"},
      {"after empty", std::nullopt, centre, {{"floor", C::Unchanged}, {"wall", C::Unchanged}, {"table", C::Updated}, {"shelf", C::Unchanged}}, "live"},
      {"table moved", MeshChange::MovedTable, centre, {{"floor", C::Unchanged}, {"wall", C::Unchanged}, {"table", C::Updated}, {"shelf", C::Unchanged}}, "live"},
      {"shelf deleted", MeshChange::Deleted, centre, {{"floor", C::Unchanged}, {"wall", C::Unchanged}, {"table", C::Unchanged}, {"shelf", C::Absent}}, "live"},
      // Only the floor's plane reaches this box (it starts at y = 0).
      {"box above the floor", std::nullopt, Vec3(0, 0.3f, 0.5f), {{"floor", C::Unchanged}, {"table", C::Absent}, {"wall", C::Absent}}, "live"},
      {"nothing in the box", std::nullopt, Vec3(0, -1.5f, 0.5f), {{"floor", C::Absent}}, "scanning"},
      {"then nothing more", std::nullopt, Vec3(0, -1.5f, 0.5f), {}, "scanning"},
      {"back in the box", std::nullopt, centre, {{"floor", C::Updated}, {"wall", C::Updated}, {"table", C::Updated}}, "live"},
  };
  // Around a centre at y = 0.3 this box covers 0 to 0.6 m, touching the floor's plane at its lower
  // face. Around y = -1.5 it covers -1.8 to -1.2 m, below everything.
  const Vec3 half_above(3, 0.3f, 0.5f);
  Points shelf_before;
  for (const Step& step : steps) {
    if (step.change) s.queue_update(*step.change);
    const bool above = step.centre != centre;
    auto records = s.poll(step.centre, above ? half_above : half);
    std::vector<std::pair<std::string, ChunkState>> got;
    for (const MeshChunk& c : records) got.emplace_back(c.key, c.state);
    EXPECT_EQ(got, step.records) << step.name;
    EXPECT_EQ(s.status(), step.status) << step.name;
    // Copies the points by value one step before the shelf moves, as the baseline for the next
    // row.
    if (std::string(step.name) == "same box") shelf_before = *find(records, "shelf")->triangles;
    if (std::string(step.name) == "shelf moved") {
      EXPECT_TRUE(is_equal_approx(find(records, "shelf")->triangles->front(),
                                  shelf_before.front() + RoomMeshSourceDesktop::SHELF_MOVE));
    }
    if (std::string(step.name) == "table moved") {
      EXPECT_FLOAT_EQ(find(records, "table")->bounds.position.y, FixtureRoom::TABLE_Y + 0.04f);
    }
  }
  // Stopping forgets what was already reported, so the first poll after a restart gives its chunks
  // as updated although their geometry may be the same.
  s.stop();
  EXPECT_EQ(s.status(), "unavailable");
  s.start();
  for (const MeshChunk& c : s.poll(centre, half)) EXPECT_EQ(c.state, ChunkState::Updated) << "after a restart: " << c.key;
  // The names come from text, so an unknown one yields no change at all instead of a default.
  EXPECT_EQ(mesh_change_from_name("moved-table"), MeshChange::MovedTable);
  EXPECT_EQ(mesh_change_from_name("teleport"), std::nullopt);
}

TEST(RoomMeshSourceDesktop, TheDesktopRoomsFacesBecomeItsChunks) {
  test::TempTree t;
  install_singletons(t.tree());
  Room* room = t.tree().singleton<Room>();
  DesktopRig::build_room(*room);
  // The room is filled before this frame and has to be locked after it, since its surfaces and
  // transform are read next.
  t.tree().step(16);
  ASSERT_TRUE(room->locked());
  auto* source = t.tree().root()->make_child<RoomMeshSourceDesktop>();
  source->use_simulator(room->surfaces(), room->global_transform());
  EXPECT_EQ(source->simulator_faces().size(), 6u) << "the floor, four walls and the desk";
  source->start();
  // The box spans -3 to 3 m in x and z and -0.3 to 2.7 m in y, enough to reach all six faces.
  const auto records = source->poll(Vec3(0, 1.2f, 0), Vec3(3, 1.5f, 3));
  ASSERT_EQ(records.size(), 6u);
  const MeshChunk* table = find(records, "table");
  ASSERT_NE(table, nullptr) << "the desk top";
  // The desk top is a flat rectangle, so the lower bound of its box is also its height.
  EXPECT_NEAR(table->bounds.position.y, 0.775f, 1e-5f);
  EXPECT_NEAR(table->bounds.size.x, 1.5f, 1e-5f);
  int walls = 0;
  for (const MeshChunk& c : records) {
    // Adds 1 for a key that starts with "wall", as the comparison's bool converts to 0 or 1.
    walls += c.key.rfind("wall", 0) == 0;
    const Points& p = *c.triangles;
    const Vec3 n = normalized(glm::cross(p[1] - p[0], p[2] - p[0]));
    // The vector runs from the chunk's corner to a point in the middle of the room at 1.3 m. A
    // positive product puts that point on the side the winding faces, which holds for floor, walls
    // and desk alike.
    EXPECT_GT(glm::dot(n, Vec3(0, 1.3f, 0) - p[0]), 0.0f) << c.key << " faces into the room";
  }
  EXPECT_EQ(walls, 4);
}
