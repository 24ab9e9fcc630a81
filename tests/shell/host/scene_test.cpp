// Hub ops change the room: the scene of things against a real hub, with
// Bullet bodies and files in a temporary user folder.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "shell/world/world_thing.h"
#include "engine/scene/visual_instance.h"
#include "engine/render/material.h"
#include "engine/core/log.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"
#include "tests/support/web_panel_stand_in.h"

using namespace orv;
using namespace orv::shell;
using orv::test::LinkFixture;

namespace {

Record box_thing(const char* id, const char* physics = "none") {
  return Record{{"id", id},
                {"kind", "node"},
                {"physics", physics},
                {"shape", {{"type", "box"}, {"size", {0.2, 0.3, 0.4}}}},
                {"pose", {{"p", {0.5, 1.0, -1.5}}}}};
}

Record web_thing(const char* id, const char* url) {
  return Record{{"id", id},
                {"kind", "panel"},
                {"content", {{"type", "web"}, {"url", url}}},
                {"size", {0.8, 0.5}},
                {"pose", {{"p", {0, 1.4, -1}}}}};
}

Record put(Record thing) { return Record{{"op", "put"}, {"thing", std::move(thing)}}; }

class SceneOps : public orv::test::ConnectedShell {
 protected:
  // A camera for toasts: the first one entering the main viewport is current.
  Camera* add_camera() {
    Viewport* vp = Viewport::of(f.tree().root());
    return vp->scene_root()->make_child<Camera>("Head");
  }
};

}  // namespace

TEST_F(SceneOps, DesktopRoomLocksManuallyAndPutsReplaceRemoveAndRefuse) {
  EXPECT_EQ(room->state(), RoomState::Locked);
  EXPECT_EQ(room->method(), "manual");

  Record r = f.run_ops(Record::array({put(box_thing("crate")), put(box_thing("crate", "dynamic")),
                                      Record{{"op", "remove"}, {"id", "ghost"}},
                                      put(box_thing("shell:session/4")),
                                      Record{{"op", "focus"}, {"id", "shell:session/1"}},
                                      Record{{"op", "put"}, {"thing", {{"id", "bad"}}}}}));
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0]["ok"], true);
  EXPECT_EQ(r[0]["pose"]["p"], Record::array({0.5, 1.0, -1.5}));
  EXPECT_EQ(r[1]["ok"], true);
  EXPECT_EQ(r[2], (Record{{"ok", false}, {"msg", "unknown thing"}}));
  EXPECT_EQ(r[3]["msg"], "session-local window");
  EXPECT_EQ(r[4]["msg"], "session-local window");
  EXPECT_EQ(r[5]["msg"], "invalid op shape");

  // The second put replaced the first: one node, now a rigid body, under Content.
  Node3D* node = scene->node_for("crate");
  ASSERT_NE(node, nullptr);
  EXPECT_NE(dynamic_cast<RigidBody*>(node), nullptr);
  EXPECT_EQ(node->parent(), room->content());
  EXPECT_EQ(room->content()->child_count(), 1);
  EXPECT_EQ(node->get_meta("thing_id"), "crate");
  EXPECT_EQ(dynamic_cast<CollisionObject*>(node)->collision_layer(), 2u);
  EXPECT_EQ(scene->things().size(), 1u);
}

TEST_F(SceneOps, OpsOutsideALockedRoomAreRefused) {
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  ASSERT_EQ(room->state(), RoomState::SessionOnly);
  Record r = f.run_ops(Record::array({put(box_thing("a")), Record{{"op", "snapshot"}},
                                      Record{{"op", "room.lock"}}, Record{{"op", "app.load"}, {"app", {{"id", "chess"}, {"version", "2"}}}}}));
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]["msg"], "room not locked");
  EXPECT_EQ(r[1]["msg"], "room not locked");
  EXPECT_EQ(r[2]["msg"], "Enable room mapping in Bloom > Room");
  EXPECT_EQ(r[3]["msg"], "place [2]: room not locked");
  auto app_events = f.events_of("app_state");
  ASSERT_FALSE(app_events.empty());
  EXPECT_EQ(app_events.back()["state"], "failed");
}

TEST_F(SceneOps, PatchRebuildsOnAPhysicsChangeAndKeepsTheRecordsIdentity) {
  f.run_ops(Record::array({put(box_thing("crate"))}));
  Node3D* before = scene->node_for("crate");
  ASSERT_NE(before, nullptr);
  before->set_position(Vec3(2, 0.5, -3));  // the wearer moved it
  Record r = f.run_ops(Record::array({
      Record{{"op", "patch"}, {"id", "crate"}, {"set", {{"physics", "dynamic"}}}},
      Record{{"op", "patch"}, {"id", "crate"}, {"set", {{"minimized", true}}}},
      Record{{"op", "patch"}, {"id", "crate"}, {"set", {{"title", "Crate"}, {"id", "hijack"}, {"kind", "panel"}}}},
      Record{{"op", "patch"}, {"id", "crate"}, {"set", {{"text", "hi"}}}},
  }));
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (Record{{"ok", true}, {"node_edit", true}}));
  EXPECT_EQ(r[1]["msg"], "only windows can be minimized");
  EXPECT_EQ(r[2]["ok"], true);
  EXPECT_EQ(r[3]["msg"], "text requires a text node");
  Node3D* after = scene->node_for("crate");
  ASSERT_NE(after, nullptr);
  EXPECT_NE(dynamic_cast<RigidBody*>(after), nullptr);
  EXPECT_TRUE(is_equal_approx(after->position(), Vec3(2, 0.5, -3)));
  const Record* stored = scene->thing_record("crate");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ((*stored)["id"], "crate");
  EXPECT_EQ((*stored)["kind"], "node");
  EXPECT_EQ((*stored)["title"], "Crate");
  EXPECT_EQ((*stored)["physics"], "dynamic");
  EXPECT_EQ(scene->node_for("hijack"), nullptr);
}

TEST_F(SceneOps, FailingWebWindowStaysWhenNewAndGoesWithAToastWhenReplacing) {
  add_camera();
  f.tree().step(0);
  Record r = f.run_ops(Record::array({put(web_thing("w1", "http://plain.example/"))}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["msg"], "Web panels require an HTTPS URL with a host");
  // A new id: the failed window stays and shows its failure, off every layer.
  ARPanel* failed = room->content()->find_descendant_of_type<ARPanel>();
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->failed_temporarily());
  EXPECT_EQ(failed->hit_area()->collision_layer(), 0u);
  EXPECT_EQ(scene->node_for("w1"), nullptr);  // never stored
  Ref<ARPanel> failed_ref(failed);
  f.tree().step_frames(13, 1000);
  EXPECT_FALSE(failed_ref);  // gone after 12 s

  // An existing id: the new window is freed at once and a toast says why.
  r = f.run_ops(Record::array({put(web_thing("w2", "https://good.example/")), put(web_thing("w2", "ftp://x"))}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["ok"], true);
  EXPECT_EQ(r[1]["ok"], false);
  int panels = 0;
  room->content()->walk_descendants([&](Node* n) {
    panels += dynamic_cast<ARPanel*>(n) ? 1 : 0;
    return true;
  });
  EXPECT_EQ(panels, 1);  // only the old window
  ASSERT_NE(scene->current_toast(), nullptr);
  EXPECT_EQ(scene->current_toast()->text(), "Web panel failed: Web panels require an HTTPS URL with a host");
}

TEST_F(SceneOps, PendingWindowWhoseRoomChangesAnswersRoomOrSessionChanged) {
  // The headset's web view: a plug-in that binds only when told.
  auto* web = use_headset_web_view();
  ASSERT_NE(web, nullptr);

  const std::int64_t seq = f.send_ops(Record::array({put(web_thing("page", "https://news.example/"))}));
  ASSERT_TRUE(f.spin_until([&] { return web->created.size() == 1; }));
  EXPECT_EQ(web->created[0].url, "https://news.example/");
  f.tree().step(100);
  EXPECT_TRUE(f.ack_of(seq).is_null());  // still waiting for the bind
  room->lock("manual");                   // a new room generation
  web->ready_last();
  ASSERT_TRUE(f.spin_until([&] { return !f.ack_of(seq).is_null(); }));
  EXPECT_EQ(f.ack_of(seq)["results"][0]["msg"], "room or session changed");
  EXPECT_EQ(scene->node_for("page"), nullptr);

  // The same open with a steady room succeeds once the view is ready.
  const std::int64_t seq2 = f.send_ops(Record::array({put(web_thing("page", "https://news.example/"))}));
  ASSERT_TRUE(f.spin_until([&] { return web->created.size() == 2; }));
  web->ready_last();
  ASSERT_TRUE(f.spin_until([&] { return !f.ack_of(seq2).is_null(); }));
  EXPECT_EQ(f.ack_of(seq2)["results"][0]["ok"], true);
  EXPECT_NE(dynamic_cast<ARPanel*>(scene->node_for("page")), nullptr);
}

TEST_F(SceneOps, MappingSwitchKeepsAnUnreadableSettingsFileAndRelocks) {
  const std::string cfg = fs::join(f.user_dir(), "orvane-reality.cfg");
  // The file exists but cannot be read as settings.
  ASSERT_EQ(fs::write_file(cfg, "[room\nmapping_enabled = \"bad"), Error::Ok);
  EXPECT_EQ(room->set_mapping_enabled(false), Error::ParseError);
  EXPECT_EQ(room->state(), RoomState::Locked);
  EXPECT_TRUE(room->mapping_enabled());
  EXPECT_EQ(fs::read_file(cfg).value_or(""), "[room\nmapping_enabled = \"bad");

  ASSERT_EQ(fs::remove(cfg), Error::Ok);
  f.run_ops(Record::array({put(box_thing("crate"))}));
  EXPECT_EQ(room->set_mapping_enabled(false), Error::Ok);
  EXPECT_EQ(room->state(), RoomState::SessionOnly);
  EXPECT_FALSE(room->content()->is_visible());
  EXPECT_NE(fs::read_file(cfg).value_or("").find("mapping_enabled = false"), std::string::npos);
  // The hub hears "searching" without a method.
  ASSERT_TRUE(f.spin_until([&] {
    auto rooms = f.events_of("room");
    return !rooms.empty() && rooms.back()["state"] == "searching" && !rooms.back().contains("method");
  }));

  EXPECT_EQ(room->set_mapping_enabled(true), Error::Ok);
  EXPECT_EQ(room->state(), RoomState::Locked);
  EXPECT_TRUE(room->content()->is_visible());
  EXPECT_NE(scene->node_for("crate"), nullptr);
}

TEST_F(SceneOps, StateChangesBumpTheGenerationAndDropFocusOfRoomWindows) {
  f.run_ops(Record::array({put(web_thing("w", "https://a.example/"))}));
  scene->focus_panel("w");
  EXPECT_EQ(scene->focused_panel(), "w");
  const std::int64_t g = scene->room_generation();
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  EXPECT_GT(scene->room_generation(), g);
  EXPECT_TRUE(scene->focused_panel().is_null());
}

TEST_F(SceneOps, SnapshotStateReachesTheHubAfterTheAck) {
  f.run_ops(Record::array({put(box_thing("a")), put(box_thing("b"))}));
  f.hub().clear_records();
  Record r = f.run_ops(Record::array({Record{{"op", "snapshot"}}}));
  ASSERT_EQ(r[0]["ok"], true);
  ASSERT_TRUE(f.spin_until([&] { return f.events_of("state").size() == 1; }));
  Record state = f.events_of("state")[0];
  ASSERT_EQ(state["scene"].size(), 2u);
  EXPECT_EQ(state["scene"][0]["id"], "a");
  EXPECT_EQ(state["scene"][1]["pose"]["q"].size(), 4u);
  EXPECT_TRUE(state["apps"].is_array());
}

// The scene's things hold at most Link::MAX_SCENE_BYTES, so that whatever
// the shell holds can come back in a replay: a put or patch past it is
// refused and changes nothing; a replacement counts only its own growth, and
// what a removal frees can be used again.
TEST_F(SceneOps, TheThingsHoldNoMoreThanAReplayCanBringBack) {
  // Each put fits one inbound frame; four large ones and a small one fill
  // the scene to within a tenth of its bound.
  const std::size_t large = Link::MAX_SCENE_BYTES / 4 * 9 / 10, small = Link::MAX_SCENE_BYTES / 4 * 3 / 10;
  auto heavy = [&](const char* id, std::size_t bytes) {
    Record thing = box_thing(id);
    thing["title"] = std::string(bytes, 'w');
    return put(std::move(thing));
  };
  for (const char* id : {"a", "b", "c", "e"}) ASSERT_EQ(f.run_ops(Record::array({heavy(id, large)}))[0]["ok"], true) << id;
  ASSERT_EQ(f.run_ops(Record::array({heavy("s", small)}))[0]["ok"], true);
  EXPECT_GT(scene->scene_bytes(), 4 * large + small);
  EXPECT_LT(scene->scene_bytes(), Link::MAX_SCENE_BYTES);
  struct Case {
    const char* what;
    Record op;
    const char* msg;  // null when it passes
  };
  const Case cases[] = {
      {"a put past the bound", heavy("d", large), Scene::SCENE_FULL},
      {"a patch that grows a thing past it",
       Record{{"op", "patch"}, {"id", "s"}, {"set", {{"title", std::string(small + large / 4, 'p')}}}}, Scene::SCENE_FULL},
      {"a put that replaces a thing at about its size", heavy("c", large + 100), nullptr},
      {"a remove", Record{{"op", "remove"}, {"id", "b"}}, nullptr},
      {"a put into the room the remove made", heavy("d", large), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = scene->things().size();
    const Record r = f.run_ops(Record::array({c.op}));
    ASSERT_EQ(r.size(), 1u);
    if (c.msg) {
      EXPECT_EQ(r[0], (Record{{"ok", false}, {"msg", c.msg}}));
      EXPECT_EQ(scene->things().size(), before);
    } else {
      EXPECT_EQ(r[0]["ok"], true) << rec::dump(r[0]).substr(0, 200);
    }
    EXPECT_LE(scene->scene_bytes(), Link::MAX_SCENE_BYTES);
  }
  EXPECT_EQ(rec::get_string(*scene->thing_record("s"), "title").size(), small) << "the refused patch changed nothing";
  EXPECT_EQ(scene->node_for("b"), nullptr);
  EXPECT_NE(scene->node_for("d"), nullptr);
  // What the scene holds comes back in a replay with room to spare.
  EXPECT_LT(rec::dump(scene->things()).size() * 3, Link::SCENE_BUFFER_BYTES);
}

// Until the room's scene is replayed on the connection an app load is
// refused at once, before anything is fetched.
TEST_F(SceneOps, AnAppLoadBeforeTheReplayIsRefusedBeforeItsPackIsFetched) {
  ASSERT_FALSE(f.link().scene_ready());
  const Record r = f.run_ops(Record::array({Record{
      {"op", "app.load"}, {"app", {{"id", "chess"}, {"version", "2"}, {"lang", "js"}, {"entry", "main.js"}, {"pack", "/packs/chess.pck"}}}}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (Record{{"ok", false}, {"msg", "place [2]: the room's scene is not replayed yet"}}));
  for (const auto& request : f.hub().recorded_requests()) EXPECT_NE(request.path, "/packs/chess.pck") << "the pack was asked for";
}

// Values that read but are rarely meant are carried out as sent, each with
// one warning naming its field; a colour name is a colour.
TEST_F(SceneOps, ValuesTakenAsTheyAreWarnOnceNamingTheirField) {
  Camera* head = add_camera();
  head->set_transform(Transform3D::from_origin(Vec3(0, 1.6f, 0)));
  f.tree().step(16);
  log::Capture lines(true);
  Record named = box_thing("named");
  named["material"] = Record{{"color", "Red"}};
  Record unread = box_thing("unread");
  unread["material"] = Record{{"color", "reddish"}, {"emission", "#12"}};
  Record behind = put(box_thing("behind"));
  behind["place"] = Record{{"at", "front"}, {"distance", -2.0}};
  const Record r = f.run_ops(Record::array({put(named), put(unread), behind,
                                            Record{{"op", "toast"}, {"text", "quick"}, {"seconds", -1}}}));
  ASSERT_EQ(r.size(), 4u);
  for (const Record& one : r) EXPECT_EQ(one["ok"], true) << one;
  EXPECT_GT(r[2]["pose"]["p"][2].get<double>(), 1.5) << "behind the wearer, as asked";

  auto albedo = [&](const char* id) {
    auto* mesh = dynamic_cast<GeometryInstance*>(scene->node_for(id)->find_child("Mesh"));
    auto mat = std::dynamic_pointer_cast<StandardMaterial>(mesh->material_override());
    return mat ? mat->albedo_color.to_hex(false) : std::string("none");
  };
  EXPECT_EQ(albedo("named"), "ff0000");
  EXPECT_EQ(albedo("unread"), "3ac8ef") << "the default colour of a shape";
  EXPECT_EQ(lines.matching("WARNING: thing unread: material.color \"reddish\" is no colour").size(), 1u);
  EXPECT_EQ(lines.matching("WARNING: thing unread: material.emission \"#12\" is no colour").size(), 1u);
  EXPECT_TRUE(lines.matching("WARNING: thing named:").empty());
  EXPECT_EQ(lines.matching("WARNING: put op: place.distance -2 is below 0").size(), 1u);
  EXPECT_EQ(lines.matching("WARNING: toast op: seconds -1 is below 0").size(), 1u);

  // Painted again with the same record (as a picture or model arriving
  // does), the colour is not said again.
  WorldThing::paint(scene->node_for("unread"), scene->node_for("unread")->get_meta("material_settings"));
  EXPECT_EQ(lines.matching("WARNING: thing unread: material.color").size(), 1u);
}
