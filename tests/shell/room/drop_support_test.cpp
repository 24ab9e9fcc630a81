// Rigid things the hub puts, with real Bullet physics: on the simulated
// headset they wait frozen until a floor is measured, and on the desktop a
// thing that falls through a gap in the room is put back, three times at
// most.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/jobs/job_pool.h"
#include "engine/os/platform_services.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/core/link.h"
#include "shell/core/room_holds.h"
#include "shell/host/scene.h"
#include "shell/core/zmp.h"
#include "shell/room/mesh/collider_archive.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_source.h"
#include "shell/room/room.h"
#include "shell/world/world_thing.h"
#include "shell/host/bootstrap.h"
#include "tests/shell/room/headset_room.h"
#include "tests/shell/room_mesh/tile_support.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

constexpr double kFrameMs = 1000.0 / 90.0;

Record box_put(const std::string& id, const Vec3& at, const char* owner = nullptr) {
  Record thing{{"id", id},
               {"kind", "node"},
               {"physics", "dynamic"},
               {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}},
               {"pose", {{"p", {at.x, at.y, at.z}}}}};
  if (owner) thing["owner"] = owner;
  return Record::array({Record{{"op", "put"}, {"thing", thing}}});
}

// An app's root in the room's content, `at` in room coordinates; processing
// once the app has started.
Node3D* app_root(Room* room, const Vec3& at, bool started = true) {
  auto* root = room->content()->make_child<Node3D>("App_kit");
  root->set_meta("app_id", "kit");
  root->set_process(started);
  root->set_position(at);
  return root;
}

// A 20 cm box the app dropped, `local` in its root's frame, with its rest
// pose there as the toolkit records it.
RigidBody* app_drop(Node3D* root, const Vec3& local) {
  auto* drop = root->make_child<RigidBody>("Drop");
  drop->add_shape(Shape::box(Vec3(0.2f)));
  drop->set_collision_layer(WorldThing::THINGS_LAYER);
  drop->set_collision_mask(WorldThing::ROOM_AND_THINGS);
  drop->set_position(local);
  drop->set_meta("rest_pose", ZMP::pose(drop->transform()));
  drop->add_to_group(RoomHolds::APP_DROPS);
  return drop;
}

// The shell connected to a test hub whose (empty) scene replay finished.
// On the headset: the simulated runtime, the room's code on the wall and
// the start-up scene; `spatial` is the runtime's spatial script.
class DropShell {
 public:
  explicit DropShell(const std::string& spatial = "") : f(false, false) {
    SceneTree& t = f.tree();
    f.write_link_settings(f.hub().ws_url());
    f.welcome_on_hello();
    if (!spatial.empty()) {
      t.os().set_feature("linux", false);
      t.os().set_feature("android", true);
      PlatformServices::of(t).set_permissions(std::make_unique<GrantingPermissions>());
      XRServer* server = XRServer::of(t);
      sim = server->add_interface(std::make_unique<SimulatedXR>());
      // Seated: the headset knows no floor of its own.
      std::string script = test::HeadsetRoom::script(spatial);
      script.replace(script.find("LOCAL_FLOOR"), 11, "LOCAL");
      EXPECT_EQ(sim->load_script(script), Error::Ok);
      server->set_primary_interface(sim);
    }
    f.install(spatial.empty());
    if (!spatial.empty()) t.root()->add_child(std::make_unique<Bootstrap>());
    room = t.singleton<Room>();
    // The room's start, then no scanned mesh: the proxies are all the support there is.
    t.step(0);
    if (spatial.empty()) room->set_mesh_source(nullptr);
    scene = t.singleton<Scene>();
    EXPECT_TRUE(f.wait_connected());
    EXPECT_TRUE(run_until([&] { return room->locked(); }, 8.0));
    f.hub().send_to_all(rec::dump(Record{{"t", "scene"}, {"room", room->room_id()}, {"things", Record::array()}}));
    EXPECT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  }
  void frame() {
    f.tree().step(kFrameMs);
    JobPool::of(f.tree()).wait_all();
  }
  bool run_until(const std::function<bool()>& done, double seconds) {
    for (int i = 0; i < int(seconds * 1000.0 / kFrameMs); ++i) {
      if (done()) return true;
      frame();
    }
    return done();
  }
  RigidBody* put(const std::string& id, const Vec3& at, const char* owner = nullptr) {
    const Record r = f.run_ops(box_put(id, at, owner));
    EXPECT_TRUE(rec::get_bool(r[0], "ok")) << rec::dump(r);
    return dynamic_cast<RigidBody*>(scene->node_for(id));
  }
  std::size_t moved_events(const std::string& id) {
    f.spin_until([] { return false; }, std::chrono::milliseconds(50));
    std::size_t n = 0;
    for (const Record& e : f.events_of("moved")) n += rec::get_string(e, "id") == id;
    return n;
  }

  log::Capture lines{true};
  test::LinkFixture f;
  SimulatedXR* sim = nullptr;
  Room* room = nullptr;
  Scene* scene = nullptr;
};

}  // namespace

TEST(DropSupport, OnTheHeadsetABoxWaitsFrozenUntilTheFloorIsMeasuredAndThenDrops) {
  // Seated (no floor from the headset); the floor plane shows up after 4 s.
  std::string spatial = std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": [
      {"id": "floor", "label": "floor", "extents": [5, 5], "from_ms": 4000,
       "pose": {"position": [0.3, 0, -1], "euler_deg": [0, 0, 0]}}]})";
  DropShell s(spatial);
  ASSERT_TRUE(s.room->locked());
  ASSERT_FALSE(s.room->mesh()->floor_plane());
  ASSERT_TRUE(s.room->wait_for_drop_support());
  const Vec3 over = s.room->world_to_room(Vec3(0.3f, 1.0f, -1.0f));
  RigidBody* box = s.put("box", over);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->is_frozen());
  EXPECT_TRUE(box->has_meta("room_paused"));
  for (int i = 0; i < 90; ++i) s.frame();
  EXPECT_TRUE(box->is_frozen()) << "no support is known yet";
  EXPECT_TRUE(is_equal_approx(box->transform().origin, over, 1e-5f));

  ASSERT_TRUE(s.run_until([&] { return bool(s.room->mesh()->floor_plane()); }, 6.0));
  ASSERT_TRUE(s.run_until([&] { return !box->is_frozen(); }, 1.0)) << "the measured floor supports it";
  EXPECT_FALSE(box->has_meta("room_paused"));
  // It falls onto the floor, comes to rest there, and the hub hears it.
  const float floor_y = s.room->world_to_room(Vec3(0.3f, 0.0f, -1.0f)).y;
  ASSERT_TRUE(s.run_until([&] { return box->is_sleeping(); }, 6.0));
  // The room reports the settle at its next physics step.
  EXPECT_TRUE(s.run_until([&] { return box->get_meta("rest_pose") == ZMP::pose(box->transform()); }, 0.5));
  EXPECT_NEAR(box->transform().origin.y, floor_y + 0.1f, 0.01f);
  EXPECT_EQ(s.moved_events("box"), 1u);
}

TEST(DropSupport, ABoxThatFallsThroughAGapIsPutBackThreeTimesAndThenStaysHeld) {
  DropShell s;
  ASSERT_FALSE(s.room->wait_for_drop_support()) << "the desktop room's floor is known";
  RigidBody* box = s.put("box", Vec3(1.2f, 0.1f, 1.2f));
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(s.run_until([&] { return box->is_sleeping(); }, 6.0));
  const Transform3D rest = box->transform();
  // The gap: the floor's collider goes away under the box.
  StaticBody* floor = nullptr;
  for (const SurfaceFace& f : s.room->surfaces_node()->faces())
    if (f.kind == "floor") floor = s.room->surfaces_node()->body_of(f);
  ASSERT_NE(floor, nullptr);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    floor->set_collision_layer(0);
    box->wake();
    ASSERT_TRUE(s.run_until([&] { return box->has_meta("restore_hold"); }, 4.0)) << "it fell and was put back";
    EXPECT_TRUE(box->is_frozen());
    EXPECT_TRUE(is_equal_approx(box->transform().origin, rest.origin, 1e-4f));
    EXPECT_EQ(box->get_meta("room_recovery_attempts"), Record(attempt));
    // The collider returns: a due probe measures it and lets the box go.
    floor->set_collision_layer(1);
    const bool released = s.run_until([&] { return !box->is_frozen(); }, 1.5);
    EXPECT_EQ(released, attempt < 3);
  }
  EXPECT_TRUE(box->has_meta("restore_hold")) << "after the third put-back it stays where it was put";
  EXPECT_EQ(s.lines.matching("ORVANE_THING_RECOVERY id=box attempt=").size(), 3u);
  EXPECT_EQ(s.lines.matching("ORVANE_THING_RECOVERY id=box attempt=3 held=true").size(), 1u);
}

TEST(DropSupport, WhileTheFloorIsUnknownAThingFallingFarBelowItsLastSafePlaceIsPutBackThere) {
  // Seated, no floor plane at all; the wearer's table is set by hand.
  DropShell s(std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": []})");
  ASSERT_FALSE(s.room->mesh()->floor_plane());
  const Vec3 top = s.room->world_to_room(Vec3(0.3f, 0.75f, -1.0f));
  ASSERT_TRUE(rec::get_bool(s.room->save_table(top, Vec2(0.4f, 0.25f)), "ok"));
  RigidBody* box = s.put("box", top + Vec3(0.0f, 0.3f, 0.0f));
  ASSERT_NE(box, nullptr);
  // The table proxy under it is support enough: it drops onto the table.
  ASSERT_TRUE(s.run_until([&] { return !box->is_frozen(); }, 1.0));
  ASSERT_TRUE(s.run_until([&] { return box->is_sleeping(); }, 6.0));
  s.frame();
  EXPECT_NEAR(box->transform().origin.y, top.y + 0.1f, 0.01f);
  ASSERT_TRUE(box->has_meta("drop_checkpoint"));
  const Transform3D safe = ZMP::transform(box->get_meta("drop_checkpoint"));
  EXPECT_GT(safe.origin.y, top.y) << "kept while it fell no faster than 5 cm/s, or first";

  // The table goes: nothing below but the unknown floor.
  s.room->surfaces_node()->clear_table();
  box->wake();
  ASSERT_TRUE(s.run_until([&] { return box->has_meta("restore_hold"); }, 4.0));
  EXPECT_TRUE(is_equal_approx(box->transform().origin, safe.origin, 1e-4f));
  EXPECT_TRUE(box->is_frozen());
  EXPECT_EQ(s.lines.matching("ORVANE_THING_RECOVERY id=box attempt=1 held=false").size(), 1u);
}

TEST(DropSupport, APrimitiveTheWearerMadeIsLiftedClearOfTheTableBeforeItIsLetGo) {
  DropShell s(std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": []})");
  const Vec3 top = s.room->world_to_room(Vec3(0.3f, 0.75f, -1.0f));
  ASSERT_TRUE(rec::get_bool(s.room->save_table(top, Vec2(0.4f, 0.25f)), "ok"));
  struct Case {
    const char* owner;
    bool lifted;
  };
  // Made 4 cm above the table top, half sunk into it.
  for (const Case& c : {Case{"wearer", true}, Case{"hub", false}}) {
    SCOPED_TRACE(c.owner);
    const std::string id = std::string("made-by-") + c.owner;
    RigidBody* box = s.put(id, top + Vec3(0.0f, 0.04f, 0.0f), c.owner);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->has_meta("create_drop"), c.lifted);
    ASSERT_TRUE(s.run_until([&] { return !box->is_frozen(); }, 1.0));
    EXPECT_FALSE(box->has_meta("create_drop"));
    // Lifted to 11.5 cm, it has fallen for at most a physics step since.
    if (c.lifted) EXPECT_GE(box->transform().origin.y - top.y, 0.11f);
    else EXPECT_LT(box->transform().origin.y - top.y, 0.1f);
  }
}

TEST(DropSupport, WhenTheFloorArrivesASleepingThingWithNothingUnderItWakesAndFalls) {
  // Seated; the floor plane shows up after 5 s.
  DropShell s(std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": [
      {"id": "floor", "label": "floor", "extents": [5, 5], "from_ms": 5000,
       "pose": {"position": [0.3, 0, -1], "euler_deg": [0, 0, 0]}}]})");
  const Vec3 top = s.room->world_to_room(Vec3(0.3f, 0.75f, -1.0f));
  ASSERT_TRUE(rec::get_bool(s.room->save_table(top, Vec2(0.4f, 0.25f)), "ok"));
  RigidBody* box = s.put("box", top + Vec3(0.0f, 0.1f, 0.0f));
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(s.run_until([&] { return !box->is_frozen() && box->is_sleeping(); }, 3.0));
  ASSERT_FALSE(s.room->mesh()->floor_plane());
  // The table goes while it sleeps: nothing wakes it yet.
  s.room->surfaces_node()->clear_table();
  for (int i = 0; i < 30; ++i) s.frame();
  ASSERT_TRUE(box->is_sleeping());
  ASSERT_TRUE(box->has_meta("drop_checkpoint"));
  // A measured floor is a change of support: the box wakes, falls and
  // keeps no checkpoint of the unknown floor.
  ASSERT_TRUE(s.run_until([&] { return bool(s.room->mesh()->floor_plane()); }, 6.0));
  s.frame();
  EXPECT_FALSE(box->has_meta("drop_checkpoint"));
  const float floor_y = s.room->world_to_room(Vec3(0.3f, 0.0f, -1.0f)).y;
  ASSERT_TRUE(s.run_until([&] { return box->transform().origin.y < floor_y + 0.15f && box->is_sleeping(); }, 6.0));
  EXPECT_TRUE(box->is_continuous_collision());
}

TEST(DropSupport, ABoxOverAColliderStillOnItsWayWaitsUntilThatColliderIsIn) {
  DropShell s;
  MeshCollision* mesh = s.room->mesh();
  // Two shelves 60 cm up over the open floor, read in but not yet colliders.
  const CellKey left{-3, 1, 2}, right{2, 1, 2};
  std::vector<Vec3> a, b;
  test::rectangle(a, -1.48f, -1.02f, 1.02f, 1.48f, 0.6f);
  test::rectangle(b, 1.02f, 1.48f, 1.02f, 1.48f, 0.6f);
  mesh->colliders().queue({test::tile_of(left, a), test::tile_of(right, b)});
  ASSERT_EQ(mesh->archive().size(), 2u);
  ASSERT_TRUE(mesh->tiles().empty());
  ASSERT_TRUE(s.room->wait_for_drop_support()) << "the room has a mesh to wait for";
  RigidBody* first = s.put("first", Vec3(-1.25f, 0.75f, 1.25f));
  RigidBody* second = s.put("second", Vec3(1.25f, 0.75f, 1.25f));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->has_meta("room_paused") && second->has_meta("room_paused"));
  // One collider goes in per physics frame, the one under a waiting thing
  // first; a thing is let go only once nothing under it is still pending.
  for (int i = 0; i < 30 && (first->has_meta("room_paused") || second->has_meta("room_paused")); ++i) {
    s.frame();
    for (RigidBody* box : {first, second}) {
      if (box->has_meta("room_paused")) continue;
      EXPECT_FALSE(mesh->pending_on(RoomHolds::drop_segment(*box))) << "let go over a pending collider, frame " << i;
    }
  }
  EXPECT_EQ(mesh->tiles().size(), 2u);
  // Both come to rest on their shelves, not on the floor below.
  ASSERT_TRUE(s.run_until([&] { return first->is_sleeping() && second->is_sleeping(); }, 6.0));
  EXPECT_NEAR(first->transform().origin.y, 0.7f, 0.01f);
  EXPECT_NEAR(second->transform().origin.y, 0.7f, 0.01f);
}

TEST(DropSupport, ASleepingThingWhoseColliderWasPagedOutIsHeldWhereItIs) {
  DropShell s(std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": []})");
  const Vec3 top = s.room->world_to_room(Vec3(0.3f, 0.75f, -1.0f));
  ASSERT_TRUE(rec::get_bool(s.room->save_table(top, Vec2(0.4f, 0.25f)), "ok"));
  struct Case {
    const char* id;
    bool paged;  // the support went to keep the collider budget, or for good
  };
  for (const Case& c : {Case{"paged", true}, Case{"gone", false}}) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(rec::get_bool(s.room->save_table(top, Vec2(0.4f, 0.25f)), "ok"));
    RigidBody* box = s.put(c.id, top + Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(s.run_until([&] { return !box->is_frozen() && box->is_sleeping(); }, 3.0));
    const Vec3 rested = box->transform().origin;
    // Its support leaves the physics space, and the mesh says why.
    s.room->surfaces_node()->clear_table();
    ColliderArchive& colliders = s.room->mesh()->colliders();
    colliders.support_changed = true;
    colliders.support_paged = c.paged;
    // Not every frame has a physics step: the room reads both flags at its next.
    ASSERT_TRUE(s.run_until([&] { return !colliders.support_changed && !colliders.support_paged; }, 0.1))
        << "the room read both flags";
    EXPECT_EQ(box->has_meta("restore_hold"), c.paged);
    EXPECT_EQ(box->is_frozen(), c.paged);
    for (int i = 0; i < 30; ++i) s.frame();
    if (c.paged) EXPECT_TRUE(is_equal_approx(box->transform().origin, rested, 1e-5f)) << "held where it rested";
    else EXPECT_LT(box->transform().origin.y, rested.y - 0.05f) << "it woke and fell";
    ASSERT_TRUE(s.f.run_ops(Record::array({Record{{"op", "remove"}, {"id", c.id}}})).is_array());
  }
}

TEST(DropSupport, LeavingTheLockHoldsAnAppsFallingDropAndAHubThingOnlyWhenAMeshWasBound) {
  struct Case {
    const char* name;
    bool headset;  // loses head tracking, with the saved mesh bound at the lock
  };
  for (const Case& c : {Case{"the desktop room without a mesh asked to look for its code", false},
                        Case{"the headset losing head tracking", true}}) {
    SCOPED_TRACE(c.name);
    // Seated, the floor measured from the start.
    DropShell s(c.headset ? std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": [
        {"id": "floor", "label": "floor", "extents": [5, 5],
         "pose": {"position": [0.3, 0, -1], "euler_deg": [0, 0, 0]}}]})"
                          : "");
    // The desktop room's first lock bound the mesh source it started with;
    // the hub then names another room, which it locks with none.
    if (!c.headset) s.f.link().connected.emit("s1", "studio");
    ASSERT_TRUE(s.run_until([&] { return bool(s.room->mesh()->floor_plane()); }, 2.0));
    ASSERT_FALSE(s.room->wait_for_drop_support());
    ASSERT_EQ(s.room->mesh_binding().empty(), !c.headset);
    RigidBody* box = s.put("box", s.room->world_to_room(Vec3(0.3f, 2.0f, -1.0f)));
    ASSERT_NE(box, nullptr);
    // An app's drop, one node down under the content node.
    RigidBody* drop = app_drop(app_root(s.room, Vec3(0.0f)), s.room->world_to_room(Vec3(0.8f, 2.0f, -1.0f)));
    s.frame();
    ASSERT_FALSE(box->is_frozen() || drop->is_frozen());
    ASSERT_FALSE(box->is_sleeping() || drop->is_sleeping()) << "both are falling";

    std::vector<RoomState> left;
    s.room->state_changed.connect([&](RoomState state) { left.push_back(state); });
    if (c.headset) s.sim->set_head_tracked(false);
    else s.room->lock("qr");
    s.frame();
    // The headset keeps its lock for a second; the desktop room left it and came straight back.
    if (c.headset) ASSERT_TRUE(s.room->locked() && s.room->untracked_since() >= 0.0);
    else ASSERT_EQ(left, (std::vector<RoomState>{RoomState::Searching, RoomState::Locked}));
    EXPECT_TRUE(drop->has_meta("restore_hold"));
    EXPECT_TRUE(drop->is_frozen());
    EXPECT_EQ(box->has_meta("restore_hold"), c.headset);
    EXPECT_EQ(box->is_frozen(), c.headset);
    const Vec3 held = drop->transform().origin;
    for (int i = 0; i < 30; ++i) s.frame();
    EXPECT_TRUE(is_equal_approx(drop->transform().origin, held, 1e-5f));
    EXPECT_EQ(box->is_frozen(), c.headset);
  }
}

TEST(DropSupport, AnAppsDropIsPutBackInItsAppsFrameAndLetGoByWhatBearsIt) {
  DropShell s;
  ASSERT_TRUE(s.room->mesh()->floor_plane());
  StaticBody* floor = nullptr;
  for (const SurfaceFace& f : s.room->surfaces_node()->faces())
    if (f.kind == "floor") floor = s.room->surfaces_node()->body_of(f);
  ASSERT_NE(floor, nullptr);
  // The app's root stands 50 cm up; its drop rests on the floor below it.
  Node3D* root = app_root(s.room, Vec3(1.2f, 0.5f, 1.2f));
  RigidBody* drop = app_drop(root, Vec3(0.0f, -0.35f, 0.0f));
  ASSERT_TRUE(s.run_until([&] { return drop->is_sleeping(); }, 6.0));
  EXPECT_NEAR(drop->global_position().y, 0.1f, 0.01f);

  // Asleep off its rest pose: where it lies is its rest pose now.
  drop->set_meta("rest_pose", ZMP::pose(Transform3D()));
  drop->set_meta("room_recovery_attempts", 1);
  drop->set_meta("room_recovery_after", 0);
  drop->set_meta("room_recovery_pose", ZMP::pose(Transform3D()));
  EXPECT_TRUE(s.run_until([&] { return drop->get_meta("rest_pose") == ZMP::pose(drop->transform()); }, 0.1));
  ASSERT_TRUE(drop->is_sleeping());
  for (const char* key : {"room_recovery_attempts", "room_recovery_after", "room_recovery_pose"})
    EXPECT_FALSE(drop->has_meta(key)) << key;
  const Transform3D rest = drop->transform();

  // The floor's collider goes: it falls through and is put back where it
  // rested, in its root's frame, and held.
  floor->set_collision_layer(0);
  drop->wake();
  ASSERT_TRUE(s.run_until([&] { return drop->has_meta("restore_hold"); }, 4.0));
  EXPECT_TRUE(drop->is_frozen());
  EXPECT_TRUE(drop->transform().is_equal_approx(rest, 1e-4f));
  EXPECT_NEAR(drop->global_position().y, 0.1f, 0.01f);
  EXPECT_EQ(s.lines.matching("ORVANE_THING_RECOVERY id= attempt=1 held=false").size(), 1u);
  floor->set_collision_layer(1);
  ASSERT_TRUE(s.run_until([&] { return !drop->is_frozen(); }, 1.0)) << "the floor bears it again";
  EXPECT_FALSE(drop->has_meta("restore_hold"));
}

TEST(DropSupport, AHeldAppDropIsLetGoOverAThingAsOverTheRoomButNotOverNothingOrWhileItsAppWaits) {
  DropShell s;
  RigidBody* box = s.put("box", Vec3(-1.0f, 0.1f, 1.2f));
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(s.run_until([&] { return box->is_sleeping(); }, 6.0));
  struct Case {
    const char* name;
    Vec3 at;  // room coordinates, 45 cm up: 25 cm over the box's top
    bool started;
    bool sculpture;  // the body carries the app's id, as a rigid sculpture does
    bool released;
  };
  for (const Case& c :
       {Case{"over the hub's box", Vec3(-1.0f, 0.45f, 1.2f), true, false, true},
        Case{"over bare floor, out of reach", Vec3(1.0f, 0.45f, 1.2f), true, false, false},
        Case{"over the box while its app has not started", Vec3(-1.0f, 0.45f, 1.2f), false, false, false},
        Case{"a rigid sculpture over the box", Vec3(-1.0f, 0.45f, 1.2f), true, true, true}}) {
    SCOPED_TRACE(c.name);
    Node3D* root = app_root(s.room, c.at - Vec3(0.0f, 0.3f, 0.0f), c.started);
    RigidBody* drop = app_drop(root, Vec3(0.0f, 0.3f, 0.0f));
    // Its processing stays off, as a sculpture's body's does.
    if (c.sculpture) drop->set_meta("app_id", "kit");
    RoomHolds::hold_restored(drop);
    for (int i = 0; i < 10; ++i) s.frame();
    EXPECT_EQ(drop->has_meta("restore_hold"), !c.released);
    EXPECT_EQ(drop->is_frozen(), !c.released);
    root->free_now();
    s.frame();
  }
}

TEST(DropSupport, WithoutAFloorAnAppsDropFallenTwoMetresBelowItsRestInWorldHeightIsPutBack) {
  // Seated, no floor plane at all.
  DropShell s(std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": []})");
  ASSERT_FALSE(s.room->mesh()->floor_plane());
  struct Case {
    float fall;
    bool put_back;
  };
  for (const Case& c : {Case{1.5f, false}, Case{2.5f, true}}) {
    SCOPED_TRACE(c.fall);
    // The app's root stands a metre up; the drop hangs in the air at it.
    Node3D* root = app_root(s.room, s.room->world_to_room(Vec3(0.3f, 1.0f, -1.0f)));
    RigidBody* drop = app_drop(root, Vec3(0.0f));
    ASSERT_EQ(drop->set_gravity_scale(0.0f), Error::Ok);
    s.frame();
    ASSERT_FALSE(drop->is_frozen());
    drop->set_position(Vec3(0.0f, -c.fall, 0.0f));
    drop->set_linear_velocity(Vec3(0.0f, -0.5f, 0.0f));
    for (int i = 0; i < 5; ++i) s.frame();
    EXPECT_EQ(drop->has_meta("restore_hold"), c.put_back);
    EXPECT_EQ(is_equal_approx(drop->position(), Vec3(0.0f), 1e-4f), c.put_back) << "back at its root";
    root->free_now();
    s.frame();
  }
}

// The desktop room seen from its front wall, its mesh scanned where the
// view looks: 100 boxes and balls put in rows along the back wall, 15 cm
// apart (a hand's breadth, so nothing touches), all come to rest and fall
// asleep within a few seconds of frames, and stay asleep where they are.
TEST(DropSupport, ThingsPutOnTheDesktopFloorAllFallAsleepAndStaySo) {
  log::Capture lines{true};
  test::LinkFixture f(false);
  f.write_link_settings(f.hub().ws_url());
  f.welcome_on_hello();
  f.install(true);
  SceneTree& t = f.tree();
  auto* camera = t.root()->make_child<Camera>("Eye");
  camera->look_at_from_position(Vec3(0.0f, 1.7f, 1.95f), Vec3(0.0f, 0.8f, -1.0f));
  camera->make_current();
  ASSERT_TRUE(f.wait_connected());
  Room* room = t.singleton<Room>();
  f.hub().send_to_all(rec::dump(Record{{"t", "scene"}, {"room", room->room_id()}, {"things", Record::array()}}));
  ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  Record ops = Record::array();
  constexpr int kThings = 100;
  for (int i = 0; i < kThings; ++i) {
    const Record shape = i % 2 ? Record{{"type", "sphere"}, {"size", {0.06, 0.06, 0.06}}}
                               : Record{{"type", "box"}, {"size", {0.1, 0.1, 0.1}}};
    const double x = -1.8 + 0.15 * (i % 25), z = -1.8 + 0.15 * (i / 25);
    ops.push_back(Record{{"op", "put"},
                         {"thing", {{"id", "rest-" + std::to_string(i)}, {"kind", "node"}, {"physics", "dynamic"}, {"shape", shape}}},
                         {"place", {{"at", "point"}, {"p", {x, 0.06, z}}}}});
  }
  const Record results = f.run_ops(std::move(ops));
  ASSERT_TRUE(results.is_array());
  auto* scene = t.singleton<Scene>();
  std::vector<RigidBody*> things;
  for (int i = 0; i < kThings; ++i) {
    auto* body = dynamic_cast<RigidBody*>(scene->node_for("rest-" + std::to_string(i)));
    ASSERT_NE(body, nullptr) << i;
    things.push_back(body);
  }
  const auto awake = [&] {
    return std::count_if(things.begin(), things.end(), [](RigidBody* b) { return b->is_frozen() || !b->is_sleeping(); });
  };
  // Once marked awake, a settling thing's metadata is left alone each step,
  // so the step reads it again only when something else changes it.
  const auto settling = [&] {
    return std::find_if(things.begin(), things.end(), [](RigidBody* b) {
      return !b->is_frozen() && !b->is_sleeping() && b->has_meta("was_awake");
    });
  };
  ASSERT_TRUE(t.step_until([&] { return settling() != things.end(); }, kFrameMs, 8 * 90)) << "a thing settling";
  RigidBody* one = *settling();
  const std::uint64_t serial = one->meta_serial();
  const std::uint64_t steps = t.physics_frames();
  while (t.physics_frames() < steps + 2) t.step(kFrameMs);
  if (!one->is_sleeping() && !one->is_frozen()) EXPECT_EQ(one->meta_serial(), serial);
  EXPECT_TRUE(t.step_until([&] { return awake() == 0; }, kFrameMs, 8 * 90)) << awake() << " still awake or held";
  std::vector<Transform3D> rest;
  for (RigidBody* b : things) rest.push_back(b->global_transform());
  for (int i = 0; i < 3 * 90; ++i) t.step(kFrameMs);
  EXPECT_EQ(awake(), 0);
  for (std::size_t i = 0; i < things.size(); ++i) EXPECT_EQ(things[i]->global_transform(), rest[i]) << i;
}
