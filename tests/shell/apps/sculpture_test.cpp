// Apps that only build balls and boxes become sculptures: static or
// dynamic by their place and their wish, weighed by their box, swept
// against the room when thrown, and heard by the hub when they come to rest.
#include <gtest/gtest.h>

#include "engine/physics/collision_object.h"
#include "engine/physics/shape.h"
#include "engine/scene/camera.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/apps/sculpture.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/world/hand_grab.h"
#include "shell/world/world_thing.h"
#include "tests/shell/apps/app_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// An app whose sculpture is one cube of `side` metres centred on its root
// (or `height` metres above it).
std::string cube_app(double side, const std::string& wish = "", double height = 0.0) {
  // std::to_string writes six decimals, so 0.1 goes into the script as 0.100000, which JavaScript
  // reads as the same number. The text is used for the three sides, which makes the box a cube.
  const std::string s = std::to_string(side);
  // An empty wish is passed to kit.sculpture as 'none', so the table rows with "" still hand over
  // a wish that asks for neither static nor dynamic.
  return "export function app_start(kit) {\n"
         "  const root = kit.sculpture(" + (wish.empty() ? std::string("'none'") : "'" + wish + "'") + ");\n"
         "  kit.box(root, [0, " + std::to_string(height) + ", 0], [" + s + ", " + s + ", " + s + "], '#88aa22');\n"
         "  return true;\n"
         "}\n";
}

class Sculptures : public orv::test::AppHost {
 protected:
  // Returns the answer of the load without committing it. A test that needs the app's nodes calls
  // finish_batch(true) afterwards. The id names the pack file, so cubes of different sides or
  // wishes in one test need different ids.
  Record load_cube(const std::string& id, double side, const std::string& wish, const std::string& place,
                   bool replay = false, Record pose = pose_at(0, 1, -1)) {
    write_pack(id + "-1.pck", id, "1", {{"main.js", cube_app(side, wish)}});
    return load(descriptor(id, "1"), pose, replay, place);
  }
  // The size is the full edge length: a box 0.02 wide at x 0.8 has its near face at 0.79. The box
  // is a child of the room's content, so the position counts from there.
  StaticBody* add_room_box(const Vec3& size, const Vec3& at) {
    auto* wall = room->content()->make_child<StaticBody>("TestWall");
    wall->add_shape(Shape::box(size));
    wall->set_position(at);
    wall->set_collision_layer(HandGrab::ROOM_LAYER);
    wall->set_collision_mask(1 | 2);
    return wall;
  }
};

// The loop reads the answers alone and commits nothing, because the decision is already in the
// load's answer. One commit follows at the end, for the app that is no sculpture.
TEST_F(Sculptures, ThePlaceAndTheAppsWishDecideStaticOrDynamic) {
  struct Case {
    const char* id;
    const char* wish;
    const char* place;
    bool replay;
    const char* want;  // the "app_place", "" for none
  };
  // A stated wish beats the place: "asks" is static at a point and "throws" is dynamic in front.
  // Without a wish, front and wall keep their own names, a replay with no place is static, and a
  // place the hub load does not know ends as dynamic.
  const Case cases[] = {
      {"front", "", "front", false, "front"},
      {"point", "", "point", false, "dynamic"},
      {"wall", "", "wall", false, "wall"},
      {"asks", "static", "point", false, "static"},
      {"throws", "dynamic", "front", false, "dynamic"},
      {"replayed", "", "", true, "static"},
      {"unknown", "", "beside", false, "dynamic"},
  };
  for (const auto& c : cases) {
    const Record answer = load_cube(c.id, 0.1, c.wish, c.place, c.replay);
    ASSERT_EQ(answer["ok"], true) << c.id << answer;
    // The default covers an answer with no "app_place" at all, so a missing field shows as a
    // mismatch with the wanted text.
    EXPECT_EQ(answer.value("app_place", Record("")), c.want) << c.id;
  }
  // An app that made a thing of its own is no sculpture.
  write_pack("maker-1.pck", "maker", "1",
             {{"main.js",
               "export function app_start(kit) {\n"
               "  kit.box(kit.sculpture(), [0, 0, 0], [0.1, 0.1, 0.1], 'fff');\n"
               "  kit.spawn('b', { type: 'box', size: [0.1, 0.1, 0.1] }, { local: { p: [0, 0, 0] } }, 'dynamic');\n"
               "  return true;\n"
               "}\n"}});
  // Loaded at "point", where the cube without a wish came out dynamic. The missing "app_place"
  // therefore comes from the spawned thing and not from the place.
  const Record maker = load(descriptor("maker", "1"), pose_at(0, 1, -1), false, "point");
  ASSERT_EQ(maker["ok"], true) << maker;
  EXPECT_FALSE(maker.contains("app_place"));
  apps->finish_batch(true);
  EXPECT_FALSE(apps->app_root("maker")->has_meta("hand_grabbable")) << "and gets no grab";
}

TEST_F(Sculptures, ADynamicHubLoadOnASurfaceIsLiftedClearOfIt) {
  struct Case {
    const char* id;
    double height;  // of the cube's centre above the root
    const char* wish;
    bool replay;
    double y;  // of the answered pose, for a load at the floor's height
  };
  // The lift depends on how far the cube reaches below its root. Centred, it reaches down 0.05,
  // giving 0.05 + 0.002. With its centre at 0.1 the underside is already at 0.05, so just the
  // margin is left.
  const Case cases[] = {
      {"centred", 0.0, "", false, 0.052},  // half its side, plus 2 mm
      {"above", 0.1, "", false, 0.002},    // wholly above its root: only the 2 mm
      {"replayed", 0.0, "", true, 0.0},    // a replay lies where it was saved
      {"fixed", 0.0, "static", false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The pack is written here and not through load_cube, which has no parameter for the cube's
    // height above the root.
    write_pack(std::string(c.id) + "-1.pck", c.id, "1", {{"main.js", cube_app(0.1, c.wish, c.height)}});
    const Record answer = load(descriptor(c.id, "1"), pose_at(0.2, 0, -1), c.replay, "surface");
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_NEAR(answer["pose"]["p"][1].get<double>(), c.y, 1e-4);
    EXPECT_NEAR(answer["pose"]["p"][0].get<double>(), 0.2, 1e-6) << "it only rises";
    // The replayed row gets no commit, yet its root is looked up in the same way below, so a
    // replay has to stand in the room straight from the load.
    if (!c.replay) apps->finish_batch(true);
    Node3D* root = apps->app_root(c.id);
    ASSERT_NE(root, nullptr);
    EXPECT_NEAR(root->global_position().y, c.y, 1e-4) << "the app stands where the answer says";
  }
}

TEST_F(Sculptures, TheBodyWeighsItsBoxAndTheGrabBoxIsAtLeastEightCentimetres) {
  struct Case {
    Vec3 size;
    Record physics;
    float mass;
  };
  // The first row gives 0.18 kg for 0.001 cubic metres, or 180 kg per cubic metre. At that rate
  // the 0.02 cube would weigh 0.00144 and is raised to 0.08, and the 0.3 cube would weigh 4.86 and
  // is held at 1. A given mass may pass that upper bound, but a mass of 0 becomes 0.001.
  const Case cases[] = {
      {Vec3(0.1f), Record::object(), 0.18f},
      {Vec3(0.02f), Record::object(), 0.08f},
      {Vec3(0.3f), Record::object(), 1.0f},
      {Vec3(0.1f), Record{{"mass", 2.5}}, 2.5f},
      {Vec3(0.1f), Record{{"mass", 0}}, 0.001f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(sculpture::mass_for(Aabb(Vec3(0.0f), c.size), c.physics), c.mass, 1e-5f) << c.physics;

  ASSERT_EQ(load_cube("tiny", 0.02, "dynamic", "point")["ok"], true);
  apps->finish_batch(true);
  Node3D* root = apps->app_root("tiny");
  ASSERT_NE(root, nullptr);
  auto* body = dynamic_cast<RigidBody*>(root->parent());
  ASSERT_NE(body, nullptr) << "the root rides on its body";
  EXPECT_NEAR(body->mass(), 0.08f, 1e-5f);
  EXPECT_EQ(body->get_meta("thing_id"), "app:tiny/root");
  EXPECT_TRUE(body->is_in_group(WorldThing::APP_DROPS));
  // The pose of the load has moved to the body, so the root must sit on it without an offset. If
  // both kept the pose, the sculpture would stand at twice its distance.
  EXPECT_TRUE(root->transform().is_equal_approx(Transform3D(), 1e-6f));
  EXPECT_NEAR(body->position().z, -1.0f, 1e-5f) << "the body carries the pose";
  ASSERT_EQ(body->shape_nodes().size(), 1u);
  // This 0.08 is in metres, while the 0.08 for the mass above is in kilograms. The visible cube
  // has sides of 0.02, and the body's one shape is widened so that a hand can hit it.
  EXPECT_TRUE(glm::all(glm::epsilonEqual(body->shape_nodes()[0]->shape().size, Vec3(0.08f), 1e-6f)));
  EXPECT_NE(body->find_descendant_of_type<SculptureGrab>(), nullptr);
  EXPECT_NE(apps->kit("tiny"), nullptr);
  EXPECT_TRUE(apps->kit("tiny")->active()) << "the move under the body did not stop the toolkit";
}

TEST_F(Sculptures, AThrowAtAWallStopsThereAndBouncesInsteadOfPassingThrough) {
  ASSERT_EQ(load_cube("ball", 0.1, "dynamic", "point")["ok"], true);
  apps->finish_batch(true);
  auto* body = dynamic_cast<RigidBody*>(apps->app_root("ball")->parent());
  ASSERT_NE(body, nullptr);
  // A thin wall 0.8 m to the right: one frame at 8 m/s travels 0.13 m,
  // more than the cube and the wall together.
  add_room_box(Vec3(0.02f, 2.0f, 2.0f), Vec3(0.8f, 1.0f, -1.0f));
  // A frame of zero length runs with the wall in place before the cube gets its speed, so the
  // whole flight happens in the timed frames below.
  f.tree().step(0);
  body->set_linear_velocity(Vec3(8.0f, 0.0f, 0.0f));
  float furthest = body->global_position().x;
  bool bounced = false;
  // The centre starts at x 0 and may travel 0.74 m before the cube touches. At 0.133 m a frame
  // that is reached in the sixth frame, so twenty leave room to spare. The loop ends at the first
  // reversed velocity, before gravity or a second contact can blur the result.
  for (int i = 0; i < 20 && !bounced; ++i) {
    f.tree().step(1000.0 / 60.0);
    furthest = std::max(furthest, body->global_position().x);
    bounced = body->linear_velocity().x < 0.0f;
  }
  EXPECT_TRUE(bounced);
  // The wall's face is at 0.79 m; the cube's centre stays half its side before it.
  EXPECT_LT(furthest, 0.79f - 0.05f + 0.01f) << "it stopped at the wall";
  EXPECT_NEAR(body->linear_velocity().x, -8.0f * 0.35f, 0.6f) << "the normal part reversed and scaled by the bounce";
}

TEST_F(Sculptures, ASculptureThatComesToRestSendsOneMovedAndAStaticOneMovedByHandToo) {
  // The box is 0.1 thick and centred at -0.05, so its top lies at height 0. A cube with sides of
  // 0.1 then rests with its centre at 0.05, the height expected below.
  add_room_box(Vec3(4.0f, 0.1f, 4.0f), Vec3(0.0f, -0.05f, -1.0f));  // a floor
  ASSERT_EQ(load_cube("drop", 0.1, "dynamic", "point", false, pose_at(0, 0.5, -1))["ok"], true);
  apps->finish_batch(true);
  // Keeps just the events whose id begins with "app:", so a report about some other thing does not
  // disturb the counts. The list is built anew at each call because events keep arriving.
  auto moved = [&] {
    std::vector<Record> out;
    for (const auto& e : f.events_of("moved"))
      if (rec::get_string(e, "id").rfind("app:", 0) == 0) out.push_back(e);
    return out;
  };
  for (int i = 0; i < 600 && moved().empty(); ++i) f.tree().step(1000.0 / 60.0);
  // The event still has to reach the hub after the last frame, hence this wait of up to two
  // seconds. Its result is not looked at, since the count on the next line fails if nothing came.
  f.spin_until([&] { return !moved().empty(); }, std::chrono::milliseconds(2000));
  ASSERT_EQ(moved().size(), 1u) << "it fell, came to rest and said so";
  EXPECT_EQ(moved()[0]["id"], "app:drop/root");
  EXPECT_NEAR(moved()[0]["pose"]["p"][1].get<double>(), 0.05, 0.01) << "resting on the floor";
  // One more simulated second, in which a body that reported its rest again would raise the count
  // to two.
  for (int i = 0; i < 60; ++i) f.tree().step(1000.0 / 60.0);
  EXPECT_EQ(moved().size(), 1u) << "once";
  EXPECT_EQ(apps->placement("drop")["pose"], moved()[0]["pose"]);

  // A static sculpture put somewhere else by hand is heard as well.
  ASSERT_EQ(load_cube("still", 0.1, "", "front")["ok"], true);
  apps->finish_batch(true);
  Node3D* root = apps->app_root("still");
  ASSERT_NE(root, nullptr);
  // A static sculpture has no body above its root, so the id sits on the root itself. For the
  // dynamic one it was found on the parent body.
  EXPECT_EQ(root->get_meta("thing_id"), "app:still/root");
  EXPECT_NE(root->find_descendant_of_type<HandGrab>(), nullptr);
  root->set_position(Vec3(0.3f, 1.0f, -1.0f));
  // Stands in for the end of a grab: the node is already at its new place when the scene is told,
  // and the pose sent is compared with the stored placement.
  scene->node_moved("app:still/root", root);
  ASSERT_TRUE(f.spin_until([&] { return moved().size() == 2; }));
  EXPECT_EQ(moved()[1]["id"], "app:still/root");
  EXPECT_EQ(apps->placement("still")["pose"], moved()[1]["pose"]);
}

// The sculpture tests with the simulated runtime's two controllers as hands.
class HeldSculptures : public Sculptures {
 protected:
  static constexpr double kFrameMs = 1000.0 / 60.0;

  // The base fixture must be up first, as the simulated runtime joins its tree. The script asks
  // for focus at time 0, but the state arrives over frames, so up to 120 are run. A fatal failure
  // in here makes gtest skip the test body.
  void SetUp() override {
    Sculptures::SetUp();
    sim = XRServer::of(f.tree())->add_interface(std::make_unique<SimulatedXR>());
    ASSERT_EQ(sim->load_script(R"({"events": [{"at_ms": 0, "session": "focused"}]})"), Error::Ok);
    ASSERT_EQ(sim->initialize(), Error::Ok);
    sim->set_head_pose(Transform3D::from_origin(Vec3(0.0f, 1.6f, 0.0f)));
    auto* origin = f.tree().root()->make_child<XROrigin>("Origin");
    origin->make_child<Camera>("Camera")->set_position(Vec3(0.0f, 1.6f, 0.0f));
    ASSERT_TRUE(f.tree().step_until([&] { return sim->session_state() == SessionState::Focused; }, kFrameMs, 120));
    ASSERT_TRUE(room->locked());
  }
  void frames(int n = 1) { f.tree().step_frames(n, kFrameMs); }
  // A controller pinching (trigger 1) or open at `at`, aiming at `toward`.
  void hand(TrackerHand which, const Vec3& at, const Vec3& toward, bool pinch) {
    sim->set_controller_pose(which, "aim", Transform3D::looking_at_from(at, toward));
    // The pinch pose has a position and no rotation. A turn of the two hands therefore shows in
    // where they are and where they aim, not in a twist of the wrist.
    sim->set_controller_pose(which, "pinch_pose", Transform3D::from_origin(at));
    sim->set_controller_trigger(which, pinch ? 1.0f : 0.0f);
    sim->set_controller_active(which, true);
  }
  // A weightless dynamic sculpture of a 0.1 m cube at `at`, committed.
  RigidBody* floating_cube(const std::string& id, const Vec3& at) {
    EXPECT_EQ(load_cube(id, 0.1, "dynamic", "point", false, pose_at(at.x, at.y, at.z))["ok"], true);
    apps->finish_batch(true);
    Node3D* root = apps->app_root(id);
    auto* body = root ? dynamic_cast<RigidBody*>(root->parent()) : nullptr;
    // Without gravity the cube stays where it was put until the hands reach it, and its later spin
    // comes from them alone.
    if (body) (void)body->set_gravity_scale(0.0f);
    return body;
  }

  SimulatedXR* sim = nullptr;
};

TEST_F(HeldSculptures, TheHandsTurnIsKeptAsSpinWhenLetGoAndAFastOneIsLimited) {
  struct Case {
    const char* name;
    float step;  // radians the hands turn about the vertical per frame
    float spin;  // the angular speed expected about +y after the release
  };
  // Speeds are per second at 60 frames: 0.03 radians a frame make 1.8, which is kept whole, while
  // 0.35 would make 21 and is cut to the limit. The last row carries the cube without turning and
  // must add no spin.
  const Case cases[] = {
      {"a slow turn", 0.03f, 0.03f * 60.0f},
      {"a fast turn", 0.35f, SculptureGrab::MAX_SPIN},
      {"no turn", 0.0f, 0.0f},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 centre(0.0f, 1.3f, -1.0f);
    const std::string id = "turn" + std::to_string(n++);
    RigidBody* body = floating_cube(id, centre);
    ASSERT_NE(body, nullptr);
    auto* grab = body->find_descendant_of_type<SculptureGrab>();
    ASSERT_NE(grab, nullptr);
    const Vec3 mid(0.0f, 1.3f, -0.6f);
    const Vec3 arm(0.15f, 0.0f, 0.0f);
    // The hands are first shown open, 0.3 m apart and aiming 3 cm to either side of the centre.
    // The cube reaches 5 cm each way, so both aims point at it before a pinch begins.
    hand(TrackerHand::Right, mid + arm, centre + Vec3(0.03f, 0, 0), false);
    hand(TrackerHand::Left, mid - arm, centre - Vec3(0.03f, 0, 0), false);
    frames(3);
    // The right hand pinches one frame before the left, which makes the left the second hand, as
    // asserted below.
    hand(TrackerHand::Right, mid + arm, centre + Vec3(0.03f, 0, 0), true);
    frames(1);
    hand(TrackerHand::Left, mid - arm, centre - Vec3(0.03f, 0, 0), true);
    frames(1);
    ASSERT_EQ(grab->second_hand(), Hand::Left);
    // Turning (or only carrying) for half a second, long enough for the
    // kept spin to follow the hands.
    Vec3 right = mid + arm, left = mid - arm;
    for (int i = 1; i <= 30; ++i) {
      const float a = c.step * float(i);
      // A positive turn about +y carries +x towards -z, hence the minus on the sine. Aiming along
      // a fifth of this arm keeps the 3 cm offset of the first aim.
      const Vec3 turned(0.15f * std::cos(a), 0.0f, -0.15f * std::sin(a));
      // The hands rise 2 mm a frame, 6 cm in total, so the row without a turn moves the cube as
      // well and passes the check for a real drag.
      const Vec3 lift(0.0f, 0.002f * float(i), 0.0f);
      right = mid + lift + turned;
      left = mid + lift - turned;
      hand(TrackerHand::Right, right, centre + lift + turned * 0.2f, true);
      hand(TrackerHand::Left, left, centre + lift - turned * 0.2f, true);
      frames(1);
    }
    ASSERT_TRUE(grab->frozen_for_drag()) << "the hands really moved it";
    // Starts outside the tolerances below, so a release that was not noticed cannot pass for a
    // spin of zero.
    Vec3 spin(-1.0f);
    f.tree().singleton<Pointer>()->pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string&) {
      if (phase == PinchPhase::Up) spin = body->angular_velocity();
    });
    hand(TrackerHand::Right, right, centre, false);
    hand(TrackerHand::Left, left, centre, false);
    frames(1);
    EXPECT_FALSE(grab->dragging());
    EXPECT_FALSE(body->is_frozen());
    EXPECT_NEAR(spin.y, c.spin, 0.05f * c.spin + 0.02f) << spin.x << " " << spin.y << " " << spin.z;
    EXPECT_NEAR(spin.x, 0.0f, 0.05f);
    EXPECT_NEAR(spin.z, 0.0f, 0.05f);
    EXPECT_LE(glm::length(spin), SculptureGrab::MAX_SPIN + 1e-3f);
    EXPECT_TRUE(body->has_meta("settle_after_grab")) << "the room reports it when it comes to rest";
    EXPECT_TRUE(glm::all(glm::epsilonEqual(grab->spin(), Vec3(0.0f), 1e-6f))) << "the kept spin is reset";
    // Out of the way of the next case's hands.
    ASSERT_EQ(apps->unload_app(id)["ok"], true);
    apps->finish_batch(true);
    frames(1);
  }
}

}  // namespace
