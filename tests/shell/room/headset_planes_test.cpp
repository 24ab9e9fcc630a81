// The headset room and its tracked planes: a provisional QR seed confirmed
// and corrected by the saved planes, the planes saved with the room mesh
// file and found under the same ids at the next start, and the floor they
// measure.
#include <algorithm>
#include <cstdio>
#include <map>

#include "engine/core/file_io.h"
#include "engine/math/scalar.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_store.h"
#include "shell/room/planes/room_planes.h"
#include "tests/shell/room/headset_room.h"

using namespace orv;
using namespace orv::shell;
using orv::test::HeadsetRoom;

namespace {

constexpr const char* kRoom = "orvane-room-1";

// A plane of the simulated room at a pose of tracking space.
std::string sim_plane(const std::string& id, const char* label, const Transform3D& pose, Vec2 extents) {
  const Quat q = pose.basis.get_rotation_quat();
  char out[512];
  std::snprintf(out, sizeof out,
                R"({"id": "%s", "label": "%s", "extents": [%g, %g],
                    "pose": {"position": [%.9g, %.9g, %.9g], "rotation": [%.9g, %.9g, %.9g, %.9g]}})",
                id.c_str(), label, double(extents.x), double(extents.y), double(pose.origin.x), double(pose.origin.y),
                double(pose.origin.z), double(q.x), double(q.y), double(q.z), double(q.w));
  return out;
}

// A plane's frame with `normal` as its y axis.
Transform3D facing(Vec3 origin, Vec3 normal) {
  const Vec3 n = normalized(normal);
  const Vec3 ref = std::abs(n.y) > 0.9f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
  const Vec3 x = normalized(glm::cross(ref, n));
  return Transform3D(Basis(x, n, glm::cross(x, n)), origin);
}

// The room around the code of `test::kRoomCode` (at (0.3, 1.5, -2), facing
// +z): the wall behind it, a side wall and the floor.
struct Piece {
  const char* label;
  Transform3D pose;
  Vec2 extents;
};
const Piece kTvWall{"wall", facing(Vec3(0.3f, 1.3f, -2.25f), Vec3(0, 0, 1)), Vec2(4.0f, 2.6f)};
const Piece kSideWall{"wall", facing(Vec3(-1.7f, 1.3f, -0.5f), Vec3(1, 0, 0)), Vec2(4.0f, 2.6f)};
const Piece kFloor{"floor", facing(Vec3(0.3f, 0.0f, -1.0f), Vec3(0, 1, 0)), Vec2(5.0f, 5.0f)};
const Piece kTable{"table", facing(Vec3(0.3f, 0.75f, -1.0f), Vec3(0, 1, 0)), Vec2(1.0f, 0.6f)};

std::string planes_json(const std::vector<std::pair<std::string, Piece>>& pieces) {
  std::string out;
  for (const auto& [id, p] : pieces) out += (out.empty() ? "" : ",") + sim_plane(id, p.label, p.pose, p.extents);
  return out;
}

// The code's frame now: 1.5 m below it, turned as it is.
const Transform3D kSeed = RoomFrame::upright(Vec3(0.3f, 0.0f, -2.0f), 0.0f);

// The room saved earlier: its code 1.5 m above its origin, and the room's
// three planes where they stood in it, `saved_from_seed` off the frame the
// code gives now, under ids from `first_id` on.
void save_room(HeadsetRoom& fixture, const std::string& user_dir, const Transform3D& saved_from_seed, int first_id) {
  std::vector<PlaneRecord> saved;
  for (const Piece& p : {kTvWall, kSideWall, kFloor}) {
    PlaneRecord r;
    r.id = first_id + int(saved.size());
    r.kind = p.label;
    r.room_from_plane = saved_from_seed * kSeed.affine_inverse() * p.pose;
    r.extents = p.extents;
    saved.push_back(r);
  }
  fixture.put_room_file("orvane-room-1.cfg", "[room]\nroom_from_qr = [1,0,0,0,1,0,0,0,1,0,1.5,0]\nmesh_binding = \"b1\"\n");
  const RoomMeshStore store(user_dir);
  ASSERT_TRUE(store.stage_save(kRoom, "b1", {}, false, Plane(Vec3(0, 1, 0), 0.0f), saved));
  ASSERT_TRUE(store.publish_save(kRoom));
}

std::string room_script(const std::string& planes) {
  return HeadsetRoom::script(std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": [)" + planes + "]}");
}

}  // namespace

TEST_F(HeadsetRoom, AProvisionalSeedIsConfirmedByTwoAgreeingFitsOfTheSavedPlanesAndCorrectedByThem) {
  // The code sits 1.5 m above the room origin; the saved room lies 12 cm
  // and 4 degrees off the frame the code gives now.
  const Transform3D correction(Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(4.0))), Vec3(0.12f, 0, -0.05f));
  save_room(*this, t->user_dir(), correction.affine_inverse(), 4);

  start(room_script(planes_json({{"tv", kTvWall}, {"side", kSideWall}, {"floor", kFloor}})));
  ASSERT_TRUE(run_until([&] { return room->provisional(); }, 6.0));
  EXPECT_EQ(room->room_prompt(), QrRelock::FINDING);
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 10.0)) << room->room_prompt();
  EXPECT_EQ(room->method(), "qr");
  EXPECT_FALSE(room->provisional());
  EXPECT_TRUE(room->transform().is_equal_approx(kSeed * correction, 2e-3f))
      << "the room sits where its saved planes say, not where the code says";
  const auto fits = lines.matching("ORVANE_RELOCK ");
  ASSERT_GE(fits.size(), 2u);
  EXPECT_NE(fits[0].find("inliers=3 result=reject reason=awaiting stable fit"), std::string::npos) << fits[0];
  EXPECT_NE(fits.back().find("inliers=3 result=accept reason=accepted"), std::string::npos) << fits.back();
  // Locked, the planes come back from the mesh file under their saved ids
  // and are seen live again.
  ASSERT_TRUE(run_until([&] {
    const auto records = room->planes()->surfaces();
    return records.size() == 3 && std::all_of(records.begin(), records.end(), [](const PlaneRecord& r) {
             return r.seen == "live";
           });
  }, 5.0));
  std::vector<int> ids;
  for (const PlaneRecord& r : room->planes()->surfaces()) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<int>{4, 5, 6}));
}

TEST_F(HeadsetRoom, ASeedWhoseSavedPlanesNoLongerFitIsNotConfirmed) {
  // The saved room's walls stand 1 m from where the live ones are.
  save_room(*this, t->user_dir(), Transform3D::from_origin(Vec3(1.0f, 0, 0)), 1);
  start(room_script(planes_json({{"tv", kTvWall}, {"side", kSideWall}, {"floor", kFloor}})));
  ASSERT_TRUE(run_until([&] { return room->provisional(); }, 6.0));
  run(6.0);
  EXPECT_TRUE(room->provisional());
  EXPECT_FALSE(room->locked());
  const auto fits = lines.matching("ORVANE_RELOCK ");
  ASSERT_FALSE(fits.empty());
  EXPECT_NE(fits.back().find("result=reject reason=no conditioned overlapping fit inside QR prior"), std::string::npos)
      << fits.back();
}

TEST_F(HeadsetRoom, ItsPlanesAreSavedWithTheRoomAndFoundUnderTheSameIdsAtTheNextStart) {
  start(room_script(planes_json({{"tv", kTvWall}, {"side", kSideWall}, {"floor", kFloor}})));
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  // The mesh file is saved with the planes.
  const std::string binding = room->record().mesh_binding();
  ASSERT_EQ(binding.size(), 32u) << "the first QR lock made the room's binding";
  const RoomMeshStore store(t->user_dir());
  std::vector<PlaneRecord> first;
  ASSERT_TRUE(run_until([&] {
    const MeshRegistration r = store.registration(kRoom, binding);
    if (r.planes) first = *r.planes;
    return first.size() == 3;
  }, 6.0));
  std::map<std::string, int> id_of;  // by what each plane is
  for (const PlaneRecord& r : first) id_of[r.kind + (r.room_from_plane.basis[1].x > 0.5f ? "-side" : "")] = r.id;
  ASSERT_EQ(id_of.size(), 3u);

  // The next start: the same user folder, a new runtime that lists its
  // planes under other names, in another order, with a table first.
  std::map<std::string, std::string> files;
  std::vector<std::string> names;
  ASSERT_EQ(fs::list_dir(fs::join(t->user_dir(), "room"), names), Error::Ok);
  for (const std::string& n : names) files[n] = fs::read_file(room_file(n)).value_or("");
  reset();
  for (const auto& [n, text] : files) put_room_file(n, text);
  start(room_script(planes_json({{"t2", kTable}, {"f2", kFloor}, {"s2", kSideWall}, {"w2", kTvWall}})));
  // The saved planes confirm the code's frame.
  ASSERT_TRUE(run_until([&] { return room->provisional(); }, 8.0));
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 10.0)) << room->room_prompt();
  std::vector<PlaneRecord> second;
  const RoomMeshStore next_store(t->user_dir());
  ASSERT_TRUE(run_until([&] {
    const MeshRegistration r = next_store.registration(kRoom, binding);
    if (r.planes) second = *r.planes;
    return second.size() == 4;
  }, 8.0));
  std::map<std::string, int> again;
  for (const PlaneRecord& r : second) again[r.kind + (r.room_from_plane.basis[1].x > 0.5f ? "-side" : "")] = r.id;
  EXPECT_EQ(again["wall"], id_of["wall"]);
  EXPECT_EQ(again["wall-side"], id_of["wall-side"]);
  EXPECT_EQ(again["floor"], id_of["floor"]);
  EXPECT_EQ(again["table"], 4) << "a new plane takes the next id";
}

TEST_F(HeadsetRoom, WithoutAFloorFromTheHeadsetTheLargestLevelTrackedFloorIsTheFloor) {
  const Piece ramp{"floor", facing(Vec3(0.3f, 0.2f, -1.0f), Vec3(0, std::cos(0.44f), std::sin(0.44f))), Vec2(6, 6)};
  const Piece small{"floor", facing(Vec3(0.3f, 0.05f, -1.0f), Vec3(0, 1, 0)), Vec2(1, 1)};
  struct Case {
    const char* play_area;
    const char* line;  // the floor line printed, "" for none
    float height;      // of the room's floor
  };
  // Sitting, the room origin is the code 1.5 m up and the headset knows no
  // floor: the big level plane gives it (the ramp leans 25 degrees). Room
  // scale, the headset's own floor stays.
  const Case cases[] = {{"LOCAL", "ORVANE_FLOOR room_height=-1.500 source=tracked_plane", -1.5f},
                        {"LOCAL_FLOOR", "", 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.play_area);
    reset();
    std::string s = room_script(planes_json({{"ramp", ramp}, {"small", small}, {"big", kFloor}, {"tv", kTvWall}}));
    s.replace(s.find("LOCAL_FLOOR"), 11, c.play_area);
    start(s);
    ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
    run(1.0);
    if (*c.line) {
      EXPECT_EQ(lines.matching(c.line).size(), 1u);
    } else {
      EXPECT_TRUE(lines.matching("ORVANE_FLOOR").empty());
    }
    ASSERT_TRUE(room->mesh()->floor_plane());
    EXPECT_NEAR(room->mesh()->floor_plane()->d, c.height, 1e-3f);
    EXPECT_NEAR(room->mesh()->floor_plane()->normal.y, 1.0f, 1e-5f);
    bool floor_face = false;
    for (const SurfaceFace& f : room->surfaces()) floor_face = floor_face || f.kind == "floor";
    EXPECT_TRUE(floor_face);
  }
}

TEST_F(HeadsetRoom, TheStandingCompanionHasTheHeadsetsFloorReplacedByATrackedOne) {
  struct Case {
    bool companion;
    const char* source;  // of the room's floor after a second
  };
  const Case cases[] = {{false, "from headset"}, {true, "measured"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.companion ? "companion on" : "companion off");
    reset();
    companion_on = c.companion;
    start(room_script(planes_json({{"big", kFloor}, {"tv", kTvWall}})));
    ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
    run(1.0);
    EXPECT_EQ(room->surfaces_node()->floor_source(), c.source);
    EXPECT_EQ(lines.matching("ORVANE_FLOOR replacing_reference delta_m=").size(), c.companion ? 1u : 0u);
    EXPECT_EQ(lines.matching("ORVANE_FLOOR room_height=").size(), c.companion ? 1u : 0u);
  }
}

TEST_F(HeadsetRoom, ASavedRoomsFloorIsInstalledOnceAheadOfTheTrackedOne) {
  // The room saved earlier with its floor at the room origin; its planes
  // confirm the code's frame.
  save_room(*this, t->user_dir(), Transform3D(), 1);
  // Seated: the headset knows no floor. The tracked floor comes second.
  std::string s = room_script(planes_json({{"tv", kTvWall}, {"side", kSideWall}, {"floor", kFloor}}));
  s.replace(s.find("LOCAL_FLOOR"), 11, "LOCAL");
  start(s);
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 10.0)) << room->room_prompt();
  ASSERT_TRUE(run_until([&] { return bool(room->mesh()->floor_plane()); }, 3.0));
  run(1.0);
  EXPECT_EQ(lines.matching("ORVANE_FLOOR room_height=").size(), 1u);
  EXPECT_EQ(lines.matching("ORVANE_FLOOR room_height=0.000 source=saved_room").size(), 1u);
  EXPECT_NEAR(room->mesh()->floor_plane()->d, 0.0f, 1e-5f);
  EXPECT_EQ(room->surfaces_node()->floor_source(), "measured");
  EXPECT_FALSE(room->surfaces_node()->floor_is_live()) << "the file's floor is no tracked one";
}

TEST_F(HeadsetRoom, ATrackedFloorStandsAgainstAMeshPatchAndTheNextLockStartsFromIt) {
  // Seated, the room origin 1.5 m up: the level tracked floor gives the floor.
  std::string s = room_script(planes_json({{"big", kFloor}, {"tv", kTvWall}, {"side", kSideWall}}));
  s.replace(s.find("LOCAL_FLOOR"), 11, "LOCAL");
  start(s);
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  ASSERT_TRUE(run_until([&] { return bool(room->mesh()->floor_plane()); }, 2.0));
  ASSERT_EQ(lines.matching("ORVANE_FLOOR room_height=-1.500 source=tracked_plane").size(), 1u);
  int changes = 0;
  room->floor_changed.connect([&] { ++changes; });

  // A patch of the mesh that looks like floor, 30 cm higher, changes nothing.
  room->install_floor(Plane(Vec3(0, 1, 0), -1.2f), "mesh_patch");
  EXPECT_NEAR(room->mesh()->floor_plane()->d, -1.5f, 1e-3f);
  EXPECT_EQ(room->surfaces_node()->floor_source(), "measured");
  EXPECT_TRUE(room->surfaces_node()->floor_is_live());
  EXPECT_EQ(lines.matching("ORVANE_FLOOR room_height=").size(), 1u);
  EXPECT_EQ(changes, 0);

  // Locked again by the code, the headset still knows no floor: the room's
  // floor is the one measured before, there at once.
  room->lock("qr");
  ASSERT_FALSE(room->locked());
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 10.0)) << room->room_prompt();
  const std::vector<SurfaceFace> surfaces = room->surfaces();  // by value: the pointer below points into it
  const SurfaceFace* floor = nullptr;
  for (const SurfaceFace& f : surfaces)
    if (f.kind == "floor") floor = &f;
  ASSERT_NE(floor, nullptr);
  EXPECT_NEAR(floor->plane.d, -1.5f, 1e-3f);
  ASSERT_TRUE(room->mesh()->floor_plane());
  EXPECT_NEAR(room->mesh()->floor_plane()->d, -1.5f, 1e-3f);
  run(1.0);
  EXPECT_EQ(lines.matching("ORVANE_FLOOR room_height=").size(), 1u) << "not measured afresh";
}
