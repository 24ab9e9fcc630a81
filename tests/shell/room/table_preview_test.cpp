// The table on the desktop room: set on the desk, the preview edge around a
// candidate's surface, the faint table edge once a table exists, the rim
// along a tracked plane's outline, the edge under a carried thing, and the
// edge drawn for real through EGL.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/core/link.h"
#include "shell/host/scene.h"
#include "shell/host/shell_start.h"
#include "shell/room/mesh/collider_archive.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/room/mesh/room_mesh_source.h"
#include "shell/room/room.h"
#include "shell/xr/desktop_rig.h"
#include "tests/shell/room_mesh/tile_support.h"
#include "tests/support/link_fixture.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The tests here work on the locked desktop room with its mesh source removed, so the desk's proxy
// face answers the aims. The tree is stepped once, in SetUp; after that the tests call the
// surfaces directly, and no later frame updates the preview behind their back.
class TablePreview : public ::testing::Test {
 protected:
  void SetUp() override {
    install_singletons(t.tree());
    room = t.tree().singleton<Room>();
    DesktopRig::build_room(*room);
    t.tree().step(16);
    ASSERT_EQ(room->state(), shell::RoomState::Locked);
    // No scanned mesh: the table comes from the desk proxy.
    room->set_mesh_source(nullptr);
    s = room->surfaces_node();
  }
  // The candidate under a ray straight down onto the desk (top 0.775 m up).
  std::optional<TableCandidate> desk_candidate(Vec3 over = Vec3(0.1f, 1.5f, -0.5f)) {
    // Only the start of the ray is converted to the world; straight down is passed as it is, which
    // relies on the room and the world sharing their up axis.
    return room->table_candidate(AimRay::of(room->room_to_world(over), Vec3(0, -1, 0)));
  }
  static ShaderValue param(const MeshInstance* edge, const char* name) {
    // The edge must carry a ShaderMaterial as its override: for another material the cast gives
    // null and the call on it is undefined. The value comes back as a variant, so each caller has
    // to name the right type in std::get.
    return dynamic_cast<ShaderMaterial*>(edge->material_override().get())->get_parameter(name);
  }
  static Vec3 mesh_size(const MeshInstance* edge) { return edge->mesh()->aabb().size; }

  test::TempTree t;
  Room* room = nullptr;
  Surfaces* s = nullptr;
};

}  // namespace

TEST_F(TablePreview, ThePointOnTheDeskSetsTheTableAndTheTouchSetupNeedsTrackedHands) {
  EXPECT_EQ(room->set_table_at_gaze(Vec2(1.0f), 0.0),
            (Record{{"ok", false}, {"msg", "Touch calibration needs XR hand tracking; use --size/--height on desktop"}}));
  // A point off the desk's height is no table.
  EXPECT_EQ(room->set_table_at_hit(Vec3(0.1f, 0.9f, -0.5f)), (Record{{"ok", false}, {"msg", Room::TABLE_MISS}}));
  // A refused point must leave nothing behind, neither a partial table nor the refused one.
  EXPECT_FALSE(room->has_table());
  // On the desk's top (0.775 m up) the largest table that fits is kept.
  const Record r = room->set_table_at_hit(Vec3(0.1f, 0.775f, -0.5f));
  ASSERT_TRUE(rec::get_bool(r, "ok")) << rec::dump(r);
  ASSERT_TRUE(room->has_table());
  Settings file;
  // Reading the file back shows that the table was saved under the room's id and not just held in
  // memory.
  ASSERT_EQ(file.load(fs::join(t.user_dir(), "room/" + room->room_id() + ".table.cfg")), Error::Ok);
  // The halves are floats widened to double, so the expected values are widened the same way; a
  // plain 0.4 is a different double and would not compare equal.
  EXPECT_EQ(file.get("table", "half_extents"), Record::array({double(0.4f), double(0.25f)}));
}

TEST_F(TablePreview, TheQuadEdgeFollowsTheSurfaceItsHalfExtentAndItsOpacity) {
  const auto c = desk_candidate();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->extent, Vec2(0.75f, 0.425f)) << "the desk proxy's face answers";
  EXPECT_TRUE(c->boundary.empty());
  s->show_table_preview(c);
  MeshInstance* preview = s->preview_edge();
  ASSERT_TRUE(preview->is_visible());
  EXPECT_FALSE(s->table_edge()->is_visible());
  // The quad is larger than the desk by 3 cm on each side: 2 * 0.75 + 0.06 = 1.56, and 2 * 0.425 +
  // 0.06 = 0.91. The shader's half extent stays that of the desk itself.
  EXPECT_NEAR(mesh_size(preview).x, 1.56f, 1e-5f);
  EXPECT_NEAR(mesh_size(preview).z, 0.91f, 1e-5f);
  EXPECT_EQ(std::get<Vec2>(param(preview, "half_extent")), Vec2(0.75f, 0.425f));
  EXPECT_FLOAT_EQ(std::get<float>(param(preview, "opacity")), 0.55f);
  // The edge is centred on the desk, not on the aimed point at x = 0.1, and its height is 0.775 +
  // 0.004 = 0.779.
  EXPECT_TRUE(is_equal_approx(preview->transform().origin, Vec3(0.0f, 0.779f, -0.55f), 1e-5f))
      << "on the surface, lifted 4 mm";
  EXPECT_EQ(preview->cast_shadow(), ShadowCasting::Off);

  // With a table saved the whole desk shows faintly instead.
  ASSERT_TRUE(rec::get_bool(room->set_table_at_hit(c->hit), "ok"));
  EXPECT_FALSE(preview->is_visible()) << "setting the table hides the preview";
  // Setting the table hid the preview, so the candidate is shown again. The same call now picks
  // the fainter table edge, because the room has a table.
  s->show_table_preview(desk_candidate());
  MeshInstance* table_edge = s->table_edge();
  EXPECT_TRUE(table_edge->is_visible());
  EXPECT_FALSE(preview->is_visible());
  EXPECT_FLOAT_EQ(std::get<float>(param(table_edge, "opacity")), 0.25f);
  EXPECT_EQ(std::get<Vec2>(param(table_edge, "half_extent")), Vec2(0.75f, 0.425f));

  // Nothing under the aim hides both; so does the mesh's colliders going live.
  s->show_table_preview(std::nullopt);
  EXPECT_FALSE(table_edge->is_visible());
  // The edge is brought back first, so that the next check sees the mesh colliders hide it and not
  // the empty candidate before.
  s->show_table_preview(desk_candidate());
  s->set_mesh_collision_live(true);
  EXPECT_FALSE(table_edge->is_visible());
  EXPECT_FALSE(preview->is_visible());
}

TEST_F(TablePreview, AnOutlinedPlaneGetsARimAndAPlainRectangleTurnsItBackIntoAQuad) {
  // Dereferencing without a check relies on the desk answering this fixed aim. The copy keeps the
  // desk's pose and gets an outline of its own.
  TableCandidate outlined = *desk_candidate();
  outlined.boundary = {Vec2(-0.5f, -0.3f), Vec2(0.5f, -0.3f), Vec2(0.4f, 0.3f), Vec2(-0.5f, 0.3f)};
  s->show_table_preview(outlined);
  MeshInstance* preview = s->preview_edge();
  ASSERT_TRUE(preview->is_visible());
  EXPECT_EQ(std::get<bool>(param(preview, "boundary_rim")), true);
  EXPECT_FLOAT_EQ(std::get<float>(param(preview, "opacity")), 0.55f);
  ASSERT_EQ(preview->mesh()->surface_count(), 1);
  EXPECT_EQ(preview->mesh()->surface(0)->primitive, PrimitiveType::TriangleStrip);
  // Four outline corners give five inner and outer pairs, the first one repeated to close the rim.
  EXPECT_EQ(preview->mesh()->surface(0)->arrays.positions.size(), 10u);

  s->show_table_preview(desk_candidate());
  // The same MeshInstance serves both shapes, so going back to a rectangle has to reset the
  // shader's flag as well as the mesh. A flag left on would have the quad drawn as a rim.
  EXPECT_EQ(std::get<bool>(param(preview, "boundary_rim")), false);
  EXPECT_EQ(preview->mesh()->surface(0)->primitive, PrimitiveType::Triangles);
  EXPECT_TRUE(preview->is_visible());
}

TEST(TablePreviewRender, TheEdgeIsDrawnAroundTheDeskThroughEgl) {
  test::TempTree t;
  // The backend goes in before the singletons and the room, so everything they create is made with
  // the real renderer in place.
  gl::GlRenderBackend* gl = gl::install_headless(t.tree(), Vec2i(128, 128));
  ASSERT_NE(gl, nullptr) << "EGL (Mesa) must be available";
  install_singletons(t.tree());
  Room* room = t.tree().singleton<Room>();
  DesktopRig::build_room(*room);
  t.tree().step(16);
  ASSERT_TRUE(room->locked());
  room->set_mesh_source(nullptr);
  auto* camera = t.tree().root()->make_child<Camera>("Camera");
  // The camera looks almost straight down, so -z is given as the up direction; the usual y axis
  // would be nearly parallel to the view and leave the camera's roll undefined.
  camera->look_at_from_position(Vec3(0.0f, 2.4f, -0.5f), Vec3(0.0f, 0.775f, -0.55f), Vec3(0, 0, -1));
  camera->make_current();
  Viewport* viewport = RenderServer::of(t.tree()).main_viewport();
  // This picture without the edge is the baseline. The checks compare the same pixels before and
  // after, so they do not depend on how the desk itself is lit.
  const Image before = render_viewport(t.tree(), *viewport);
  ASSERT_FALSE(before.is_empty());

  const auto c = room->table_candidate(AimRay::of(Vec3(0.1f, 1.5f, -0.5f), Vec3(0, -1, 0)));
  ASSERT_TRUE(c);
  room->surfaces_node()->show_table_preview(c);
  // Drawn without a physics step: with nothing carried the room's own
  // preview step would hide the edge again.
  const Image after = render_viewport(t.tree(), *viewport, 0.0);
  EXPECT_EQ(gl->stats(viewport->id()).gl_errors, 0);
  // On the desk's right side the edge glows; in the middle of the desk it
  // leaves the desk as it was.
  auto at = [&](const Image& img, Vec3 p) {
    // The world point is projected to a pixel through the camera, which must not move between the
    // two pictures or the pixels would no longer match.
    const Vec2 px = camera->unproject_position(p);
    return img.get_pixel(int(px.x), int(px.y));
  };
  // x = 0.75 is the desk's right border, where the edge is drawn, and 0.78 m is just above the
  // edge's height of 0.779.
  const Vec3 side(0.75f, 0.78f, -0.55f), middle(0.0f, 0.78f, -0.55f);
  const Color was = at(before, side), now = at(after, side);
  EXPECT_GT(now.b - was.b, 0.1f) << "the edge tints the side blue";
  EXPECT_NEAR(at(after, middle).b, at(before, middle).b, 0.02f);
}

namespace {

// The desktop room with the simulated runtime's controllers as hands and a
// test hub whose empty scene replay finished.
class CarriedPreview : public ::testing::Test {
 protected:
  // The order matters. The simulated runtime is running and the link settings and the hub's
  // welcome are prepared before f.install starts the shell. The mesh source is removed after the
  // first step, and only then does the fixture wait for the lock, the focus and the connection.
  void SetUp() override {
    SceneTree& tree = f.tree();
    sim = XRServer::of(tree)->add_interface(std::make_unique<SimulatedXR>());
    ASSERT_EQ(sim->load_script(R"({"events": [{"at_ms": 0, "session": "focused"}]})"), Error::Ok);
    ASSERT_EQ(sim->initialize(), Error::Ok);
    sim->set_head_pose(Transform3D::from_origin(Vec3(0.0f, 1.6f, 0.0f)));
    f.write_link_settings(f.hub().ws_url());
    f.welcome_on_hello();
    f.install(true);
    tree.step(0);
    tree.singleton<Room>()->set_mesh_source(nullptr);
    auto* origin = tree.root()->make_child<XROrigin>("Origin");
    origin->make_child<Camera>("Camera")->set_position(Vec3(0.0f, 1.6f, 0.0f));
    room = tree.singleton<Room>();
    scene = tree.singleton<Scene>();
    ASSERT_TRUE(tree.step_until([&] { return room->locked() && sim->session_state() == SessionState::Focused; },
                                1000.0 / 60.0, 120));
    ASSERT_TRUE(f.wait_connected());
    // An empty scene still counts as a finished replay. The test waits for scene_ready so that a
    // thing put later is not mixed up with the hub's first scene.
    f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
    ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  }
  // The aim pose points the ray at the target while the pinch pose sits at the hand itself. The
  // trigger at 1 stands for a closed pinch and at 0 for an open one. Nothing reacts until frames
  // are stepped afterwards.
  void hand(const Vec3& at, const Vec3& toward, bool pinch) {
    sim->set_controller_pose(TrackerHand::Right, "aim", Transform3D::looking_at_from(at, toward));
    sim->set_controller_pose(TrackerHand::Right, "pinch_pose", Transform3D::from_origin(at));
    sim->set_controller_trigger(TrackerHand::Right, pinch ? 1.0f : 0.0f);
    sim->set_controller_active(TrackerHand::Right, true);
  }
  void frames(int n) { f.tree().step_frames(n, 1000.0 / 60.0); }
  // A 10 cm box put by the hub at a room point.
  void put_cup(const Vec3& at) {
    Record thing{{"id", "cup"},
                 {"kind", "node"},
                 {"shape", {{"type", "box"}, {"size", {0.1, 0.1, 0.1}}}},
                 {"pose", {{"p", {at.x, at.y, at.z}}}}};
    const Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}));
    // A failed ASSERT leaves only this helper, not the test that called it, so callers check
    // HasFatalFailure right after put_cup.
    ASSERT_TRUE(rec::get_bool(r[0], "ok")) << rec::dump(r);
  }

  test::LinkFixture f{false};
  SimulatedXR* sim = nullptr;
  Room* room = nullptr;
  Scene* scene = nullptr;
};

}  // namespace

TEST_F(CarriedPreview, AThingCarriedOverTheDeskShowsTheDesksEdgeUntilItIsLetGo) {
  const Vec3 at(0.1f, 1.1f, -0.5f);  // 32 cm above the desk top
  put_cup(at);
  if (HasFatalFailure()) return;
  MeshInstance* preview = room->surfaces_node()->preview_edge();
  const Vec3 from(0.2f, 1.4f, -0.2f);
  // The hand first aims with the pinch open for a few frames. The pinch that follows is then a
  // fresh press on the cup, and the check in between shows that aiming alone draws no edge.
  hand(from, at, false);
  frames(3);
  EXPECT_FALSE(preview->is_visible()) << "nothing is carried";
  hand(from, at, true);
  frames(3);
  // This has to hold before the edge is checked: if the grab had missed the cup, a hidden edge
  // would say nothing about the preview.
  ASSERT_EQ(scene->dragged_things().size(), 1u);
  EXPECT_TRUE(preview->is_visible());
  // The half extent is the desk's, so the edge belongs to the surface below the cup and not to the
  // 10 cm cup.
  EXPECT_EQ(std::get<Vec2>(dynamic_cast<ShaderMaterial*>(preview->material_override().get())->get_parameter("half_extent")),
            Vec2(0.75f, 0.425f));
  // The hand keeps its place and only the pinch opens, so the edge goes away because of the
  // letting go and not because of a move.
  hand(from, at, false);
  frames(2);
  EXPECT_TRUE(scene->dragged_things().empty());
  EXPECT_FALSE(preview->is_visible());
}

TEST_F(CarriedPreview, OverAScannedTableTheMeshOutlineShowsInsteadOfTheEdge) {
  // A scanned tabletop 75 cm up, beside the desk, as the room mesh holds it.
  MeshCollision* mesh = room->mesh();
  std::vector<Vec3> top;
  // The top spans x from 0.55 to 0.95 and z from 0.05 to 0.45. The desk ends at z = -0.125, so the
  // cup, held over the middle of this top, has no desk below it.
  test::rectangle(top, 0.55f, 0.95f, 0.05f, 0.45f, 0.75f);
  const CellKey key{1, 1, 0};
  mesh->colliders().queue({test::tile_of(key, top)});
  // Queued tiles are taken in as frames pass, so the test steps until the tile is listed; before
  // that the room has no mesh to offer.
  ASSERT_TRUE(f.tree().step_until([&] { return mesh->tiles().count(key) == 1; }, 1000.0 / 60.0, 30));
  ASSERT_TRUE(room->mesh_available());
  const Vec3 at(0.75f, 1.05f, 0.25f);  // 30 cm above the scanned top
  put_cup(at);
  if (HasFatalFailure()) return;
  MeshInstance* outline = mesh->feedback()->outline();
  // The outline is worked out in background jobs. Waiting for them after each step makes their
  // results ready for the next frame, so a fixed number of frames is enough whatever the speed of
  // the machine.
  auto frames_with_jobs = [&](int n) {
    for (int i = 0; i < n; ++i) {
      f.tree().step(1000.0 / 60.0);
      JobPool::of(f.tree()).wait_all();
    }
  };
  const Vec3 from(0.85f, 1.4f, 0.55f);
  hand(from, at, false);
  frames_with_jobs(3);
  EXPECT_FALSE(outline->is_visible()) << "nothing is carried";
  hand(from, at, true);
  frames_with_jobs(6);
  ASSERT_EQ(scene->dragged_things().size(), 1u);
  EXPECT_TRUE(outline->is_visible()) << "the outline of the scanned top under the cup";
  // With a mesh available its own outline takes over; drawing the proxy edge too would mark two
  // surfaces under a single thing.
  EXPECT_FALSE(room->surfaces_node()->preview_edge()->is_visible()) << "no proxy edge beside the mesh's own";
  hand(from, at, false);
  frames_with_jobs(3);
  EXPECT_TRUE(scene->dragged_things().empty());
  EXPECT_FALSE(outline->is_visible());
}
