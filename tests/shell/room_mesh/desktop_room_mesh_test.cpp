// The room's own mesh on the desktop: the shell scans the grey desktop room
// through the desktop source, installs one collider per physics frame,
// answers surface queries on the desk, and drives the Room tab's controls,
// the occlusion rule and the status pill.
//
// The desktop room in room coordinates: the floor at y = 0, walls at
// x = +-2 and z = +-2, and the table top at y = 0.775 centred on
// (0, 0.775, -0.55), 1.5 m by 0.85 m.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/jobs/job_pool.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/mesh/room_mesh_source_desktop.h"
#include "shell/room/room.h"
#include "shell/xr/perf_readout.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

constexpr float kDeskTop = 0.775f;

class DesktopRoomMesh : public test::ConnectedShell {
 protected:
  DesktopRoomMesh() : ConnectedShell(true) {}
  void SetUp() override {
    ConnectedShell::SetUp();
    if (HasFatalFailure()) return;
    camera = f.tree().root()->make_child<Camera>("Eye");
    camera->set_transform(Transform3D::looking_at_from(Vec3(0, 1.6f, 0.8f), Vec3(0, 0.9f, -0.6f)));
    camera->make_current();
    mesh = room->mesh();
    ASSERT_EQ(room->state(), RoomState::Locked);
  }
  // One frame, then every worker job finishes so that the next collects it.
  void frame(double ms = 1000.0 / 60.0) {
    f.tree().step(ms);
    JobPool::of(f.tree()).wait_all();
  }
  bool frames_until(const std::function<bool()>& done, int limit = 3000) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      frame();
    }
    return done();
  }
  // Scans until the archive stops changing and every collider is in.
  void scan_room() {
    ASSERT_TRUE(frames_until([&] {
      return !mesh->archive().empty() && mesh->colliders().pending().empty() && mesh->scheduler()->auto_held();
    })) << mesh->readout();
  }
  MeshHit down_on_desk(const std::string& kind, float x = 0.2f, float z = -0.5f) const {
    return mesh->surface_hit(Vec3(x, 1.3f, z), Vec3(0, -1, 0), kind, 1.0f);
  }

  Camera* camera = nullptr;
  MeshCollision* mesh = nullptr;
};

}  // namespace

TEST_F(DesktopRoomMesh, TheShellScansTheDeskOneColliderPerPhysicsFrame) {
  EXPECT_NE(dynamic_cast<RoomMeshSourceDesktop*>(room->mesh_source()), nullptr);
  EXPECT_EQ(room->mesh_binding(), "simulator-v1");
  // No physics frame has run yet: the source can scan, nothing is installed.
  frame(0.0);
  EXPECT_EQ(down_on_desk("table").reason, MeshCollision::NOT_LIVE_MISS);
  std::size_t most_per_frame = 0;
  std::size_t frames_with_install = 0;
  ASSERT_TRUE(frames_until([&] {
    const std::size_t before = mesh->tiles().size();
    const std::uint64_t ticks = f.tree().physics_frames();
    frame();
    const std::size_t added = mesh->tiles().size() - std::min(before, mesh->tiles().size());
    if (added > 0) ++frames_with_install;
    if (f.tree().physics_frames() == ticks + 1) most_per_frame = std::max(most_per_frame, added);
    return !mesh->archive().empty() && mesh->colliders().pending().empty() && mesh->scheduler()->auto_held();
  })) << mesh->readout();
  EXPECT_EQ(most_per_frame, 1u) << "one collider per physics frame";
  EXPECT_GT(frames_with_install, 3u) << "the room came in over several frames";
  EXPECT_TRUE(room->mesh_collision_live());
  EXPECT_TRUE(room->mesh_available());
  // The frame-time readout's line: "Mesh: <status> · <installed>/<archived> active tiles · <ms> ms cook".
  const std::string readout = room->mesh_readout();
  EXPECT_EQ(readout.rfind("Mesh: ", 0), 0u) << readout;
  EXPECT_NE(readout.find(std::to_string(mesh->tiles().size()) + "/" + std::to_string(mesh->archive().size()) +
                         " active tiles"),
            std::string::npos)
      << readout;
}

TEST_F(DesktopRoomMesh, QueriesOnTheScannedDeskNameWhatTheyHitOrWhyNot) {
  scan_room();
  const MeshHit table = down_on_desk("table");
  ASSERT_TRUE(table.ok) << table.reason;
  EXPECT_EQ(table.kind, "table");
  EXPECT_NEAR(table.point.y, kDeskTop, 0.01f);
  const CellKey cell = RoomMeshTypes::tile_key(table.point);
  EXPECT_EQ(table.tile, Vec3i(cell.x, cell.y, cell.z));
  ASSERT_NE(table.collider, nullptr);
  EXPECT_TRUE(table.collider->has_meta("mesh_tile"));

  EXPECT_EQ(down_on_desk("wall").reason, MeshCollision::AIM_MISS) << "the same face asked as a wall";
  const MeshHit any = mesh->support_at(Vec3(0.2f, kDeskTop + 0.05f, -0.5f), "any");
  EXPECT_TRUE(any.ok) << any.reason;
  EXPECT_FALSE(mesh->support_at(Vec3(0.2f, kDeskTop + 0.1f, -0.5f), "any").ok);

  // A placed thing standing on the desk is in the way.
  auto* thing = room->content()->make_child<StaticBody>("Thing");
  thing->set_collision_layer(2);
  thing->add_shape(Shape::box(Vec3(0.2f)));
  thing->set_position(Vec3(0.2f, kDeskTop + 0.15f, -0.5f));
  frame();
  EXPECT_EQ(down_on_desk("table").reason, MeshCollision::THING_MISS);
  EXPECT_TRUE(down_on_desk("table", -0.4f, -0.5f).ok) << "beside it the desk is clear";
}

TEST_F(DesktopRoomMesh, WithTheDeskScannedTheTableComesFromTheMeshAndNothingIsSaved) {
  scan_room();
  const std::string table_file =
      fs::join(f.tree().paths().user_dir(), "room/" + room->room_id() + ".table.cfg");
  // A point on the scanned desk top is a table as it is; one over the open
  // floor is not.
  EXPECT_EQ(room->set_table_at_hit(Vec3(0.2f, kDeskTop, -0.5f)), (Record{{"ok", true}, {"msg", ""}}));
  EXPECT_EQ(room->set_table_at_hit(Vec3(1.5f, 0.8f, 1.5f)),
            (Record{{"ok", false}, {"msg", RoomMeshTypes::TABLE_MISS}}));
  EXPECT_FALSE(room->has_table());
  EXPECT_FALSE(fs::exists(table_file));
  EXPECT_EQ(room->set_table_at_gaze(Vec2(0.3f, 0.2f), 0.75),
            (Record{{"ok", false}, {"msg", "Look at the scanned tabletop, or open Room and choose Refresh mesh."}}));
  EXPECT_FALSE(fs::exists(table_file));
}

TEST_F(DesktopRoomMesh, TheRoomTabFinishesScansMoreAndIgnoresTheWrongState) {
  scan_room();
  // Unfocused, the surface frame is not fresh: nothing finishes.
  room->set_app_focus(false, false);
  frame();
  EXPECT_FALSE(room->finish_mesh());
  room->set_app_focus(true, false);
  frame();
  ASSERT_TRUE(room->finish_mesh());
  EXPECT_TRUE(room->mesh_finished());
  room->refresh_mesh();
  EXPECT_FALSE(room->mesh_refresh_requested()) << "a finished capture takes no refresh";
  ASSERT_TRUE(frames_until([&] { return room->mesh_status() == RoomMeshTypes::STATUS_FINISHED; }, 60));
  EXPECT_TRUE(fs::exists(mesh->store().path(room->room_id()))) << "finishing saves at once";

  room->scan_more_mesh();
  EXPECT_FALSE(room->mesh_finished());
  room->refresh_mesh();
  EXPECT_TRUE(room->mesh_refresh_requested());
  frame();
  EXPECT_FALSE(room->mesh_refresh_requested()) << "carried out at the next fresh frame";
}

TEST_F(DesktopRoomMesh, TheDesktopShowsTheWireButNeverCutsItsGreyRoom) {
  scan_room();
  RoomMeshFeedback& fb = *mesh->feedback();
  EXPECT_TRUE(room->room_occlusion()) << "on by default";
  EXPECT_FALSE(fb.showing_occlusion()) << "the mesh lies on the grey room's faces";
  room->set_room_occlusion(true);
  frame();
  EXPECT_FALSE(fb.showing_occlusion());
  room->set_show_room(true);
  EXPECT_TRUE(room->show_room());
  EXPECT_TRUE(fb.showing_wire());
  EXPECT_EQ(room->saved_mesh_feedback(), &fb) << "Fun Mode can still paint the mesh";
  // Unfocused, the mesh is not fresh and lends nothing.
  room->set_app_focus(false, false);
  frame();
  EXPECT_EQ(room->saved_mesh_feedback(), nullptr);
  room->set_app_focus(true, false);
  frame();
  EXPECT_EQ(room->saved_mesh_feedback(), &fb);
}

TEST_F(DesktopRoomMesh, AfterTheRestoredMeshIsAnnouncedTheScanLeavesThePillEmpty) {
  RoomMeshFeedback& fb = *mesh->feedback();
  // While scanning the pill says so, and the room is ready once the desk is near.
  ASSERT_TRUE(frames_until([&] { return fb.status_heading() == RoomMeshTypes::status_text(RoomMeshTypes::STATUS_SCANNING); }, 200));
  scan_room();
  EXPECT_EQ(fb.status_heading(), RoomMeshTypes::status_text(RoomMeshTypes::STATUS_LIVE));

  // A lock of the same frame keeps the archive: restoring, saved, then nothing.
  room->lock("manual");
  EXPECT_EQ(room->mesh_status(), RoomMeshTypes::STATUS_RESTORING);
  ASSERT_TRUE(frames_until([&] { return room->mesh_status() == RoomMeshTypes::STATUS_SAVED; }, 600));
  frame();
  EXPECT_EQ(fb.status_heading(), RoomMeshTypes::status_text(RoomMeshTypes::STATUS_SAVED));
  ASSERT_TRUE(frames_until([&] { return room->mesh_status() != RoomMeshTypes::STATUS_SAVED; }, 600));
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_EQ(fb.status_heading(), "") << room->mesh_status();
}

TEST_F(DesktopRoomMesh, TheFrameTimeReadoutShowsTheMeshLineUnderTheFrameTimes) {
  scan_room();
  auto* label = f.tree().root()->make_child<TextLabel>("Perf");
  auto* perf = f.tree().root()->make_child<PerfReadout>();
  perf->start_desktop(label);
  perf->toggle_readout();
  for (int i = 0; i < 40; ++i) frame(20.0);
  const std::string text = perf->text();
  const std::size_t line = text.find('\n');
  ASSERT_NE(line, std::string::npos) << text;
  const std::string mesh_line = text.substr(line + 1, text.find('\n', line + 1) - line - 1);
  EXPECT_EQ(mesh_line.rfind("Mesh: Room ready \u00b7 ", 0), 0u) << text;
  EXPECT_NE(mesh_line.find(" active tiles \u00b7 "), std::string::npos) << text;
  EXPECT_EQ(mesh_line.substr(mesh_line.size() - 8), " ms cook") << text;
}
