// The room on the PC: locked at once by hand, placed by the saved alignment
// in the play space, and never lost.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "engine/math/scalar.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/core/shell_start.h"
#include "shell/room/room.h"
#include "shell/xr/bootstrap.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

TEST(PcRoom, TheSavedAlignmentPlacesTheRoomInThePlaySpaceAndItNeverGoesLost) {
  test::TempTree t;
  t.tree().os().set_feature("android", false);
  t.tree().os().set_feature("linux", true);
  Settings align;
  ASSERT_EQ(align.set("alignment", "yaw_degrees", 90.0), Error::Ok);
  ASSERT_EQ(align.set("alignment", "offset", Record::array({1.0, 0.0, -0.5})), Error::Ok);
  ASSERT_EQ(align.save(fs::join(t.user_dir(), PcvrAlignment::FILE)), Error::Ok);
  XRServer* server = XRServer::of(t.tree());
  auto* sim = server->add_interface(std::make_unique<SimulatedXR>());
  ASSERT_EQ(sim->initialize(), Error::Ok);
  server->set_primary_interface(sim);
  sim->request_session_state(SessionState::Focused);
  sim->set_head_pose(Transform3D::from_origin(Vec3(0, 1.6f, 0)));
  t.tree().step(16);
  install_singletons(t.tree());
  t.tree().root()->add_child(std::make_unique<Bootstrap>());
  t.tree().step_frames(3, 16);
  Room* room = t.tree().singleton<Room>();
  ASSERT_EQ(room->mode(), Room::Mode::Pc);
  ASSERT_EQ(room->state(), RoomState::Locked);
  EXPECT_EQ(room->method(), "manual");
  const Transform3D expected(Basis::from_axis_angle(Vec3(0, 1, 0), float(kPi / 2)), Vec3(1.0f, 0.0f, -0.5f));
  EXPECT_TRUE(room->transform().is_equal_approx(expected, 1e-5f));
  // A change of the reference frame moves the play space, and the room with it.
  const Transform3D shift = Transform3D::from_origin(Vec3(0.0f, 0.0f, 2.0f));
  ASSERT_EQ(server->set_reference_frame(shift), Error::Ok);
  EXPECT_TRUE(room->transform().is_equal_approx(shift * expected, 1e-5f));
  // Whatever the head does, the PC's room stays locked.
  sim->set_head_tracked(false);
  t.tree().step_frames(200, 16);
  EXPECT_EQ(room->state(), RoomState::Locked);
}
