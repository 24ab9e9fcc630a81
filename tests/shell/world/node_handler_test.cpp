// The node handler in the shell: a rigid thing held for room support when the
// room asks for it, marked to be lifted onto its support only when the
// wearer made it after the replay, and shown or hidden without losing the
// room's hold.
#include "shell/world/node_handler.h"

#include <gtest/gtest.h>

#include "engine/physics/collision_object.h"
#include "shell/host/scene.h"
#include "shell/world/hand_grab.h"
#include "shell/world/world_thing.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/link_fixture.h"
#include "tests/support/model_assets.h"
#include "tests/support/seam_room.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The model is a 0.2 cube like the primitive boxes, so the model case differs from them in kind
// and not in size.
const float kLo[3] = {0, 0, 0};
const float kHi[3] = {0.2f, 0.2f, 0.2f};

// A model is described by its url and the other shapes by a size. An empty owner leaves the key
// out, which is how the hub's own things look.
HubThing typed(const std::string& physics, const std::string& owner, const char* type = "box") {
  Record shape = std::string(type) == "model" ? Record{{"type", "model"}, {"url", "/packs/m.glb"}}
                                              : Record{{"type", type}, {"size", {0.2, 0.2, 0.2}}};
  Record thing{{"id", "t"}, {"kind", "node"}, {"physics", physics}, {"shape", shape}};
  if (!owner.empty()) thing["owner"] = owner;
  HubRead<HubThing> read = HubThing::read(thing);
  EXPECT_TRUE(read) << read.error;
  return read.value.value_or(HubThing());
}

class Handler : public orv::test::ConnectedShell {
 protected:
  void SetUp() override {
    ConnectedShell::SetUp();
    // A fatal failure in the base only leaves the base's SetUp. Without this check the next line
    // would use a room that may not exist.
    if (HasFatalFailure()) return;
    seams = orv::test::SeamRoom::install(f.tree(), *room);
  }
  // Sends an empty scene and waits until the link reports it ready. Nothing here takes that back,
  // so the cases that need an unfinished replay have to run first.
  void finish_replay() {
    f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
    // A failed assertion leaves only this helper; the test compares scene_ready again before it
    // goes on.
    ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  }
  orv::test::SeamRoom* seams = nullptr;
};

}  // namespace

// A thing is held only when the room waits, the handler waits and the body is rigid. To be lifted
// it must also belong to the wearer, come after the replay and have a primitive width.
TEST_F(Handler, ARigidThingWaitsForSupportAndOnlyTheWearersLateBoxesAreLifted) {
  auto asset = orv::test::cooked_asset(orv::test::GltfFixture::box(kLo, kHi).glb());
  struct Case {
    const char* name;
    bool room_waits;
    bool handler_waits;
    bool replay_done;
    std::string physics;
    std::string owner;
    const char* type;
    bool paused;
    bool lifted;
  };
  // The order matters: the one case from before the replay stands first, because the link stays
  // ready afterwards.
  const Case cases[] = {
      {"the wearer's box before the replay", true, true, false, "dynamic", "wearer", "box", true, false},
      {"the room does not hold things", false, true, true, "dynamic", "wearer", "box", false, false},
      {"the wearer's box after the replay", true, true, true, "dynamic", "wearer", "box", true, true},
      {"the hub's box", true, true, true, "dynamic", "", "box", true, false},
      {"a rigid model has no primitive width", true, true, true, "dynamic", "wearer", "model", true, false},
      {"a static box is no rigid body", true, true, true, "static", "wearer", "box", false, false},
      {"the app toolkit's handler leaves drops to the room", true, false, true, "dynamic", "wearer", "box", false, false},
  };
  bool replayed = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.replay_done && !replayed) {
      finish_replay();
      replayed = true;
    }
    ASSERT_EQ(f.link().scene_ready(), c.replay_done);
    // Set before create, which decides on the hold while it makes the node.
    seams->wait = c.room_waits;
    NodeHandler handler(scene, c.handler_waits);
    const Transform3D pose = Transform3D::from_origin(Vec3(0.3f, 1.2f, -0.8f));
    std::unique_ptr<Node3D> node = handler.create(typed(c.physics, c.owner, c.type), pose, asset);
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->transform().is_equal_approx(pose));
    EXPECT_EQ(node->has_meta("room_paused"), c.paused);
    EXPECT_EQ(node->has_meta("create_drop"), c.lifted);
    // A static body fails the cast and has no freeze to compare.
    if (auto* rigid = dynamic_cast<RigidBody*>(node.get())) {
      EXPECT_EQ(rigid->is_frozen(), c.paused);
    }
    EXPECT_NE(node->find_child("HandGrab"), nullptr) << "every node thing gets its grab controller";
  }
}

// Hiding and the room's hold both freeze the body. The first round shows that hiding alone is
// undone by showing; the second, that showing must not undo a hold.
TEST_F(Handler, ShowingAThingTheRoomHoldsKeepsItFrozen) {
  NodeHandler handler(scene);
  std::unique_ptr<Node3D> node = handler.create(typed("dynamic", ""), Transform3D());
  auto* body = dynamic_cast<RigidBody*>(node.get());
  ASSERT_NE(body, nullptr);
  // The two updates differ in nothing but the hidden field, so whatever changes below comes from
  // it.
  ThingFields hide;
  hide.hidden = true;
  ThingFields show;
  show.hidden = false;

  EXPECT_TRUE(handler.update(body, hide));
  EXPECT_FALSE(body->is_visible());
  EXPECT_EQ(body->collision_layer(), 0u);
  EXPECT_TRUE(body->is_frozen());
  EXPECT_TRUE(handler.update(body, show));
  EXPECT_TRUE(body->is_visible());
  EXPECT_EQ(body->collision_layer(), 2u);
  EXPECT_FALSE(body->is_frozen());

  // Taken while the thing is visible and free. The hide and show that follow bring back the sight
  // of it but leave the freeze.
  WorldThing::pause_for_room(body, true);
  EXPECT_TRUE(handler.update(body, hide));
  EXPECT_TRUE(handler.update(body, show));
  EXPECT_TRUE(body->is_visible());
  EXPECT_TRUE(body->is_frozen()) << "still the room's";
}
