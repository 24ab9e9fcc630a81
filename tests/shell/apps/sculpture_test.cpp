// Apps that only build balls and boxes become sculptures: static or
// dynamic by their place and their wish, weighed by their box, swept
// against the room when thrown, and heard by the hub when they come to rest.
#include <gtest/gtest.h>

#include "engine/physics/collision_object.h"
#include "engine/physics/shape.h"
#include "shell/apps/sculpture.h"
#include "shell/core/scene.h"
#include "shell/room/room.h"
#include "shell/world/hand_grab.h"
#include "shell/world/world_thing.h"
#include "tests/shell/apps/app_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// An app whose sculpture is one cube of `side` metres centred on its root.
std::string cube_app(double side, const std::string& wish = "") {
  const std::string s = std::to_string(side);
  return "export function app_start(kit) {\n"
         "  const root = kit.sculpture(" + (wish.empty() ? std::string("'none'") : "'" + wish + "'") + ");\n"
         "  kit.box(root, [0, 0, 0], [" + s + ", " + s + ", " + s + "], '#88aa22');\n"
         "  return true;\n"
         "}\n";
}

class Sculptures : public orv::test::AppHost {
 protected:
  Record load_cube(const std::string& id, double side, const std::string& wish, const std::string& place,
                   bool replay = false, Record pose = pose_at(0, 1, -1)) {
    write_pack(id + "-1.pck", id, "1", {{"main.js", cube_app(side, wish)}});
    return load(descriptor(id, "1"), pose, replay, place);
  }
  StaticBody* add_room_box(const Vec3& size, const Vec3& at) {
    auto* wall = room->content()->make_child<StaticBody>("TestWall");
    wall->add_shape(Shape::box(size));
    wall->set_position(at);
    wall->set_collision_layer(HandGrab::ROOM_LAYER);
    wall->set_collision_mask(1 | 2);
    return wall;
  }
};

TEST_F(Sculptures, ThePlaceAndTheAppsWishDecideStaticOrDynamic) {
  struct Case {
    const char* id;
    const char* wish;
    const char* place;
    bool replay;
    const char* want;  // the "app_place", "" for none
  };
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
  const Record maker = load(descriptor("maker", "1"), pose_at(0, 1, -1), false, "point");
  ASSERT_EQ(maker["ok"], true) << maker;
  EXPECT_FALSE(maker.contains("app_place"));
  apps->finish_batch(true);
  EXPECT_FALSE(apps->app_root("maker")->has_meta("hand_grabbable")) << "and gets no grab";
}

TEST_F(Sculptures, TheBodyWeighsItsBoxAndTheGrabBoxIsAtLeastEightCentimetres) {
  struct Case {
    Vec3 size;
    Record physics;
    float mass;
  };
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
  EXPECT_TRUE(root->transform().is_equal_approx(Transform3D(), 1e-6f));
  EXPECT_NEAR(body->position().z, -1.0f, 1e-5f) << "the body carries the pose";
  ASSERT_EQ(body->shape_nodes().size(), 1u);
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
  f.tree().step(0);
  body->set_linear_velocity(Vec3(8.0f, 0.0f, 0.0f));
  float furthest = body->global_position().x;
  bool bounced = false;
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
  add_room_box(Vec3(4.0f, 0.1f, 4.0f), Vec3(0.0f, -0.05f, -1.0f));  // a floor
  ASSERT_EQ(load_cube("drop", 0.1, "dynamic", "point", false, pose_at(0, 0.5, -1))["ok"], true);
  apps->finish_batch(true);
  auto moved = [&] {
    std::vector<Record> out;
    for (const auto& e : f.events_of("moved"))
      if (rec::get_string(e, "id").rfind("app:", 0) == 0) out.push_back(e);
    return out;
  };
  for (int i = 0; i < 600 && moved().empty(); ++i) f.tree().step(1000.0 / 60.0);
  f.spin_until([&] { return !moved().empty(); }, std::chrono::milliseconds(2000));
  ASSERT_EQ(moved().size(), 1u) << "it fell, came to rest and said so";
  EXPECT_EQ(moved()[0]["id"], "app:drop/root");
  EXPECT_NEAR(moved()[0]["pose"]["p"][1].get<double>(), 0.05, 0.01) << "resting on the floor";
  for (int i = 0; i < 60; ++i) f.tree().step(1000.0 / 60.0);
  EXPECT_EQ(moved().size(), 1u) << "once";
  EXPECT_EQ(apps->placement("drop")["pose"], moved()[0]["pose"]);

  // A static sculpture put somewhere else by hand is heard as well.
  ASSERT_EQ(load_cube("still", 0.1, "", "front")["ok"], true);
  apps->finish_batch(true);
  Node3D* root = apps->app_root("still");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->get_meta("thing_id"), "app:still/root");
  EXPECT_NE(root->find_descendant_of_type<HandGrab>(), nullptr);
  root->set_position(Vec3(0.3f, 1.0f, -1.0f));
  scene->node_moved("app:still/root", root);
  ASSERT_TRUE(f.spin_until([&] { return moved().size() == 2; }));
  EXPECT_EQ(moved()[1]["id"], "app:still/root");
  EXPECT_EQ(apps->placement("still")["pose"], moved()[1]["pose"]);
}

}  // namespace
