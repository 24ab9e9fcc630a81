// The room's proxy faces and surface queries on the desktop room, with Bullet.
#include <gtest/gtest.h>

#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "shell/host/shell_start.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/room.h"
#include "shell/xr/desktop_rig.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// Each test starts with the grey desktop room already built and locked, in a tree of its own. The
// order in SetUp matters: the Room singleton exists only after install_singletons, and the boxes
// are built before the step that locks the room.
class DesktopRoomSurfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    install_singletons(t.tree());
    room = t.tree().singleton<Room>();
    DesktopRig::build_room(*room);
    t.tree().step(16);  // the room's deferred start locks it
    ASSERT_EQ(room->state(), shell::RoomState::Locked);
  }
  // Four walls share one kind, so the normal is needed to tell them apart. The pointer goes into
  // the list returned by faces() and should not be kept across a change to the faces; null means
  // no face matched.
  const SurfaceFace* face(const std::string& kind, Vec3 normal) {
    for (const auto& f : room->surfaces_node()->faces())
      if (f.kind == kind && is_equal_approx(f.plane.normal, normal)) return &f;
    return nullptr;
  }
  test::TempTree t;
  Room* room = nullptr;
};

}  // namespace

TEST_F(DesktopRoomSurfaces, FacesFollowTheGreyRoomsBoxes) {
  struct Case {
    const char* kind;
    Vec3 normal;
    Vec3 center;
    Vec2 extent;
  };
  // Extents are half sizes. A wall centred 1.3 m up with a half height of 1.3 runs from the floor
  // to 2.6 m. The desk runs from -0.75 to 0.75 in x and, at -0.55 with 0.425 to each side, from
  // -0.975 to -0.125 in z.
  const Case cases[] = {
      {"floor", Vec3(0, 1, 0), Vec3(0, 0, 0), Vec2(2.1f, 2.1f)},
      {"wall", Vec3(0, 0, 1), Vec3(0, 1.3f, -2.0f), Vec2(2.1f, 1.3f)},
      {"wall", Vec3(0, 0, -1), Vec3(0, 1.3f, 2.0f), Vec2(2.1f, 1.3f)},
      {"wall", Vec3(1, 0, 0), Vec3(-2.0f, 1.3f, 0), Vec2(2.0f, 1.3f)},
      {"wall", Vec3(-1, 0, 0), Vec3(2.0f, 1.3f, 0), Vec2(2.0f, 1.3f)},
      {"desk", Vec3(0, 1, 0), Vec3(0, 0.775f, -0.55f), Vec2(0.75f, 0.425f)},
  };
  // The loop below only finds the faces it asks for, so a surplus face would go unnoticed without
  // this count.
  EXPECT_EQ(room->surfaces().size(), std::size(cases));
  for (const auto& c : cases) {
    const SurfaceFace* f = face(c.kind, c.normal);
    ASSERT_NE(f, nullptr) << c.kind;
    EXPECT_TRUE(is_equal_approx(f->center, c.center, 1e-5f)) << c.kind << " " << c.normal.x << c.normal.z;
    EXPECT_NEAR(f->extent.x, c.extent.x, 1e-5f) << c.kind;
    EXPECT_NEAR(f->extent.y, c.extent.y, 1e-5f) << c.kind;
    // Centre and plane are stored separately; this ties them together by requiring the expected
    // centre to lie on the face's own plane.
    EXPECT_NEAR(f->plane.distance_to(c.center), 0.0f, 1e-5f);
  }
  EXPECT_EQ(room->surfaces_node()->floor_source(), "from simulator");
  // The proxy bodies are on the room layer, fronts in their faces: a ray
  // straight down meets the floor's top at y = 0.
  RayQuery q;
  // At x = 1.0, z = 1.0 the ray passes beside the desk, which ends at x = 0.75, so the floor is
  // the first thing below.
  q.from = Vec3(1.0f, 1.0f, 1.0f);
  q.to = Vec3(1.0f, -1.0f, 1.0f);
  q.mask = 1;
  auto hit = PhysicsWorld::of(t.tree()).cast_ray(q);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->position.y, 0.0f, 1e-4f);
  EXPECT_EQ(hit->collider->get_meta("surface_kind"), "floor");
}

TEST_F(DesktopRoomSurfaces, ClearFloorBelowTellsFloorFromThings) {
  // The point is inside the floor's 2.1 m half extent and away from the desk. With 2 m of reach
  // from a height of 1 m, the probe gets well past y = 0.
  Record on_floor = room->clear_floor_below(Vec3(1.2f, 1.0f, 1.2f), 2.0f);
  EXPECT_EQ(on_floor["ok"], true);
  EXPECT_EQ(on_floor["source"], "from simulator");
  EXPECT_NEAR(on_floor["point"][1].get<double>(), 0.0, 1e-4);

  // A placed thing (layer 2) under the probe is not clear floor.
  auto crate = std::make_unique<StaticBody>("Crate");
  crate->set_collision_layer(2);
  crate->add_shape(Shape::box(Vec3(0.4f)));
  // The crate shares the probe's x and z and sits lower than its start at 1.0 m, so it lies
  // between the probe and the same floor point that was clear a moment ago.
  crate->set_position(Vec3(1.2f, 0.2f, 1.2f));
  room->content()->add_child(std::move(crate));
  EXPECT_EQ(room->clear_floor_below(Vec3(1.2f, 1.0f, 1.2f), 2.0f)["ok"], false);
  // The desk is level, but it is no floor.
  EXPECT_EQ(room->clear_floor_below(Vec3(0.0f, 1.2f, -0.55f), 2.0f)["ok"], false);
}

TEST_F(DesktopRoomSurfaces, LiveMeshCollidersTakeEveryProxyButTheFloorOffTheLayer) {
  // While the mesh colliders are live the proxies give way to them, so that one real surface is
  // not hit twice. The bodies stay in place and only their layer is cleared, which is why body_of
  // still has to return one for each face.
  room->surfaces_node()->set_mesh_collision_live(true);
  int on_layer = 0;
  for (const auto& f : room->surfaces_node()->faces()) {
    StaticBody* b = room->surfaces_node()->body_of(f);
    ASSERT_NE(b, nullptr);
    if (f.kind == "floor") EXPECT_EQ(b->collision_layer(), 1u);
    else EXPECT_EQ(b->collision_layer(), 0u) << f.kind;
    on_layer += b->collision_layer() ? 1 : 0;
  }
  // The loop accepts any number of floors, even none. This count proves that exactly one proxy is
  // still on the layer.
  EXPECT_EQ(on_layer, 1);
  // Switching back has to restore the layer on all the proxies, not just on the floor that kept
  // it.
  room->surfaces_node()->set_mesh_collision_live(false);
  for (const auto& f : room->surfaces_node()->faces()) EXPECT_EQ(room->surfaces_node()->body_of(f)->collision_layer(), 1u);
}

TEST_F(DesktopRoomSurfaces, QueriesAnswerNothingWhileNotLocked) {
  // The fixture has locked the room by now, so this switches mapping off in a running room, with
  // its faces already built.
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  EXPECT_TRUE(room->surfaces().empty());
  EXPECT_FALSE(room->surfaces_node()->faces().empty());  // the faces still exist
  // The line runs straight down through the floor at x = 0, z = 0, in front of the desk, so it
  // would have a floor to hit. The answer is refused because of the room's state, and the reason
  // is text fit for showing to the user.
  MeshHit h = room->surface_hit(Vec3(0, 1, 0), Vec3(0, -1, 0), "floor");
  EXPECT_FALSE(h.ok);
  EXPECT_EQ(h.reason, "Waiting for room tracking\u2026");
  EXPECT_EQ(room->clear_floor_below(Vec3(1, 1, 1), 2)["ok"], false);
  EXPECT_FALSE(room->surfaces_node()->is_visible());
}

TEST_F(DesktopRoomSurfaces, TheDimOverlayComesOffAtTheNextLockAndKeepsEarlierOverlays) {
  auto* plain = room->content()->make_child<MeshInstance>("Plain");
  auto* glowing = room->content()->make_child<MeshInstance>("Glowing");
  auto glow = std::make_shared<StandardMaterial>();
  // One mesh has an overlay of its own before dimming and the other has none. Together they tell
  // restoring the earlier overlay apart from merely clearing it.
  glowing->set_material_overlay(glow);
  room->dim_content();
  EXPECT_EQ(plain->material_overlay(), room->dim_overlay());
  EXPECT_EQ(glowing->material_overlay(), room->dim_overlay());
  EXPECT_FLOAT_EQ(room->dim_overlay()->albedo_color.a, 0.55f);
  // Locking again is what ends the dimming: the plain mesh goes back to null and the glowing one
  // gets the very same material object, compared by pointer.
  room->lock("manual");
  EXPECT_EQ(plain->material_overlay(), nullptr);
  EXPECT_EQ(glowing->material_overlay(), glow);
  EXPECT_FALSE(room->dimmed());
}

TEST(HeadsetSurfaces, TheProbedWallReplacesTheApproximateWallThroughTheCode) {
  test::TempTree t;
  auto* surfaces = t.tree().root()->make_child<Surfaces>();
  const Transform3D room_from_qr = Transform3D::from_origin(Vec3(0, 1.5f, 0));
  surfaces->headset(room_from_qr, Vec3(0, 0, 0));
  ASSERT_EQ(surfaces->faces().size(), 2u);
  EXPECT_TRUE(surfaces->qr_wall_rid().valid());
  EXPECT_EQ(surfaces->floor_source(), "from headset");
  WallResult wall;
  wall.normal = Vec3(0, 0, 1);
  // The probed wall lies 25 cm behind the code's origin in z, so a face still left at the code
  // would fail the plane check below.
  wall.center = Vec3(0.1f, 1.4f, -0.25f);
  wall.extent = Vec2(1.6f, 1.1f);
  surfaces->tracked_wall(wall);
  EXPECT_FALSE(surfaces->qr_wall_rid().valid());
  const SurfaceFace* face = nullptr;
  for (const auto& f : surfaces->faces())
    if (f.kind == "wall") face = &f;
  ASSERT_NE(face, nullptr);
  EXPECT_FALSE(face->approximate);
  EXPECT_TRUE(face->bounded());
  // A plane has no ends, so a point at x = 5 is still on it although it is far outside the face.
  // The rays below test the limits of the face itself.
  EXPECT_NEAR(face->plane.distance_to(Vec3(5, 0, -0.25f)), 0.0f, 1e-5f);
  // A ray meets its front only inside the face.
  RayQuery q;
  // The face is centred at x = 0.1 and reaches 1.6 m to each side, so it ends at x = 1.7. The ray
  // at x = 1.6 hits, and the one moved to x = 1.8 misses.
  q.from = Vec3(1.6f, 1.4f, 1.0f);
  q.to = Vec3(1.6f, 1.4f, -1.0f);
  q.mask = 1;
  auto hit = PhysicsWorld::of(t.tree()).cast_ray(q);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->position.z, -0.25f, 1e-4f);
  q.from.x = q.to.x = 1.8f;
  EXPECT_FALSE(PhysicsWorld::of(t.tree()).cast_ray(q));
  // A later headset lock with the stored result builds the same face.
  surfaces->headset(room_from_qr, std::nullopt, wall);
  ASSERT_EQ(surfaces->faces().size(), 1u);
  EXPECT_EQ(surfaces->faces()[0].kind, "wall");
  EXPECT_FALSE(surfaces->qr_wall_rid().valid());
}

TEST(DesktopForget, AFloorMeasuredForTheSavedRoomGoesWithItAndTheGreyRoomsOwnFloorStays) {
  struct Case {
    const char* name;
    bool grey_room;  // its floor box is the room's live floor
  };
  for (const Case& c : {Case{"a desktop without the grey room, its floor from the mesh", false},
                        Case{"the grey room", true}}) {
    SCOPED_TRACE(c.name);
    test::TempTree t;
    install_singletons(t.tree());
    Room* room = t.tree().singleton<Room>();
    if (c.grey_room) DesktopRig::build_room(*room);
    t.tree().step(16);
    ASSERT_EQ(room->state(), shell::RoomState::Locked);
    // This floor is measured rather than live, which is the difference the test is about:
    // forgetting the mesh takes away a measured floor but not a live one.
    if (!c.grey_room) room->install_floor(Plane(Vec3(0, 1, 0), 0.02f), "mesh_patch");
    const Surfaces& surfaces = *room->surfaces_node();
    ASSERT_EQ(surfaces.floor_is_live(), c.grey_room);
    // Both cases begin with a valid floor proxy and a floor plane in the mesh, so what differs
    // after forget_mesh is due to that call.
    ASSERT_TRUE(surfaces.floor_proxy_rid().valid());
    ASSERT_TRUE(room->mesh()->floor_plane());
    const std::string source = surfaces.floor_source();
    // The counter is connected after the floor is installed, so it counts only what forget_mesh
    // signals: one change when the floor goes, none when it stays.
    int changes = 0;
    room->floor_changed.connect([&] { ++changes; });

    ASSERT_TRUE(room->forget_mesh());
    bool floor_face = false;
    for (const SurfaceFace& f : surfaces.faces()) floor_face |= f.kind == "floor";
    EXPECT_EQ(floor_face, c.grey_room);
    EXPECT_EQ(surfaces.floor_source(), c.grey_room ? source : "");
    EXPECT_EQ(bool(room->mesh()->floor_plane()), c.grey_room);
    // The room mesh and the surfaces each hold the floor proxy's id and must agree, also when
    // there is none; a stale id on one side would point at a removed body.
    EXPECT_EQ(room->mesh()->floor_proxy(), surfaces.floor_proxy_rid());
    EXPECT_EQ(room->mesh()->floor_proxy().valid(), c.grey_room);
    EXPECT_EQ(changes, c.grey_room ? 0 : 1);
    EXPECT_EQ(rec::get_bool(room->clear_floor_below(Vec3(0.5f, 1.0f, 0.5f), 3.0f), "ok"), c.grey_room)
        << "the floor proxy goes with the face";
  }
}
