// The app toolkit as a script app uses it: things by name, the per-room
// store, events to the hub, timers and pinches, and nothing of another app.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <system_error>

#include "engine/core/file_io.h"
#include "engine/physics/collision_object.h"
#include "engine/render/material.h"
#include "engine/render/shader_library.h"
#include "engine/scene/mesh_instance.h"
#include "engine/core/log.h"
#include "engine/scene/node3d.h"
#include "shell/core/link.h"
#include "shell/core/zmp.h"
#include "shell/input/pointer.h"
#include "shell/room/mesh/room_mesh_source.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_source.h"
#include "shell/room/planes/room_planes.h"
#include "shell/room/room.h"
#include "shell/world/model_cache.h"
#include "shell/world/world_thing.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/shell/apps/app_fixture.h"
#include "tests/shell/room_mesh/tile_support.h"

using namespace orv;
using namespace orv::shell;

namespace {

class Toolkit : public orv::test::AppHost {
 protected:
  // The flag is handed on to AppHost. Tests use the default, and the fixture for the desktop room
  // derives from this one and passes true.
  explicit Toolkit(bool desktop_room = false) : AppHost(desktop_room) {}
  // Loads and commits a one-module app.
  void run_app(const std::string& id, const std::string& source) {
    // The assertions in this helper end the helper and not the test that called it. On return
    // without a failure the app is committed and its toolkit can be asked for by id.
    write_pack(id + "-1.pck", id, "1", {{"main.js", source}});
    const Record answer = load(descriptor(id, "1"));
    ASSERT_EQ(answer["ok"], true) << answer;
    apps->finish_batch(true);
    ASSERT_NE(apps->kit(id), nullptr);
  }
  // The folder is used as given, so a room id that needs encoding must be passed already encoded.
  // A missing file or one that does not parse gives a default Record, and the comparison in the
  // test then fails instead of the reading.
  Record store_of(const std::string& room_folder, const std::string& id) {
    const auto text = orv::fs::read_file(f.tree().paths().user("app-data/" + room_folder + "/" + id + "/store.json"));
    return text ? rec::parse(*text).value_or(Record()) : Record();
  }
};

// The script gathers the answers of its calls in one object and stores it last, so that the test
// can check them after the fact. Everything but the two callbacks runs inside app_start, before
// the app is active.
const char* kThings =
    "export function app_start(kit) {\n"
    "  const shape = { type: 'box', size: [0.1, 0.1, 0.1] };\n"
    "  const first = kit.spawn('cube', shape, { local: { p: [0, 0, 0] } });\n"
    "  const again = kit.spawn('cube', shape, { local: { p: [0.2, 0, 0] } });\n"
    "  kit.remove(first);\n"
    "  const after = kit.spawn('cube', shape, { local: { p: [0.3, 0, 0] } });\n"
    "  kit.store_set('count', 1);\n"
    "  const queued = kit.store_get('count', 0);\n"
    "  const zero = kit.every(0, () => {});\n"
    "  kit.on_pinch(after, (phase, hand) => kit.emit('pinch', { phase, hand }));\n"
    "  kit.every(0.5, () => kit.emit('tick'));\n"
    "  kit.emit('inert');\n"
    "  kit.store_set('seen', { first, again, after, queued, zero,\n"
    "    other_move: kit.move('app:other/thing', { local: { p: [0, 0, 0] } }),\n"
    "    root_move: kit.move('root', { local: { p: [0, 0, 0] } }) });\n"
    "  return true;\n"
    "}\n";

TEST_F(Toolkit, ThingsByNameTheStoreQueueTimersAndPinches) {
  run_app("kit", kThings);
  // No frame is run between the commit and this read: the values set in app_start must be written
  // by the activation itself and not by a later timer.
  const Record store = store_of(room->room_id(), "kit");
  ASSERT_TRUE(store.is_object()) << "the queued values landed in store.json at activation";
  EXPECT_EQ(store["count"], 1);
  const Record seen = store["seen"];
  EXPECT_EQ(seen["first"], "app:kit/cube");
  EXPECT_EQ(seen["again"], nullptr) << "a second spawn of a live name answers null";
  EXPECT_EQ(seen["after"], "app:kit/cube") << "after remove the name is free again";
  EXPECT_EQ(seen["queued"], 1) << "answered from the queue before activation";
  // A token of 0 means that no timer was registered, which is the answer for an interval of 0.
  EXPECT_EQ(seen["zero"], 0);
  EXPECT_EQ(seen["other_move"], false) << "another app's thing is no handle";
  EXPECT_EQ(seen["root_move"], false) << "nor is the app's own root";

  ARToolkit* kit = apps->kit("kit");
  Node3D* cube = kit->handle("app:kit/cube");
  ASSERT_NE(cube, nullptr);
  EXPECT_TRUE(cube->is_visible_in_tree());
  // The three spawns used x 0, 0.2 and 0.3. Finding 0.3 shows that the node behind the name is the
  // one made after the removal.
  EXPECT_NEAR(cube->position().x, 0.3f, 1e-5);
  EXPECT_TRUE(app_events(0).empty()) << "the event sent while inert was dropped";

  Pointer* pointer = f.tree().singleton<Pointer>();
  pointer->pinched.emit(PinchPhase::Down, Hand::Left, "app:kit/cube");
  // A pinch on another app's thing with the same last name. It must leave no trace, since the list
  // below holds a single pinch.
  pointer->pinched.emit(PinchPhase::Down, Hand::Left, "app:other/cube");
  for (int i = 0; i < 4; ++i) f.tree().step(250);  // one second: two ticks
  std::vector<Record> names;
  // Two ticks of half a second fall in the one second stepped, and with the pinch they make three
  // events. The pinch was emitted before the first step, so it comes first.
  for (const auto& e : app_events(3)) {
    EXPECT_EQ(e["app"], "kit");
    names.push_back(e["name"]);
  }
  EXPECT_EQ(names, (std::vector<Record>{"pinch", "tick", "tick"}));
  // The script receives the phase and the hand as lower-case words, not as the numbers of the
  // enums.
  EXPECT_EQ(f.events_of("app")[0]["data"], (Record{{"phase", "down"}, {"hand", "left"}}));
}

TEST_F(Toolkit, AnEventOf4095BytesIsSentAnd4096Refused) {
  // Measures the event with empty data. Each 'x' then adds exactly one byte, as it needs no escape
  // in JSON, so the fill brings the whole event to 4095 and one more letter to 4096.
  const std::size_t frame = Record{{"ev", "app"}, {"app", "big"}, {"name", "e"}, {"data", ""}}.dump().size();
  const std::size_t fill = 4095 - frame;
  // The events are sent from a frame callback because one sent in app_start is dropped whatever
  // its size. The flag keeps later frames from sending again.
  run_app("big",
          "export function app_start(kit) {\n"
          "  let done = false;\n"
          "  kit.on_frame(() => {\n"
          "    if (done) return;\n"
          "    done = true;\n"
          "    kit.store_set('sent', [kit.emit('e', 'x'.repeat(" + std::to_string(fill) + ")),\n"
          "                           kit.emit('e', 'x'.repeat(" + std::to_string(fill + 1) + "))]);\n"
          "  });\n"
          "  return true;\n"
          "}\n");
  f.tree().step(16);
  app_events(1);
  EXPECT_EQ(store_of(room->room_id(), "big")["sent"], Record::array({true, false}));
  const auto events = f.events_of("app");
  ASSERT_EQ(events.size(), 1u);
  // Measured on the event as it came back, which confirms that the size computed above is the size
  // of the whole message and not of its data.
  EXPECT_EQ(events[0].dump().size(), 4095u);
}

TEST_F(Toolkit, ARoomIdOfADotStoresUnderAnEncodedFolder) {
  // The id is set before the app is loaded, so the store is opened under the new room. Taken
  // literally, a dot as a folder name would mean the parent folder itself.
  room->set_room_id(".");
  run_app("dot", "export function app_start(kit) { kit.store_set('k', 'v'); return true; }\n");
  EXPECT_EQ(store_of("%2E", "dot"), (Record{{"k", "v"}}));
  // Both parts of the path are encoded: the dots of ".." become %2E, the space %20 and the slash
  // %2F, so neither id can lead out of its folder or add a level.
  EXPECT_EQ(ARToolkit::store_folder("..", "a b/c"), "app-data/%2E%2E/a%20b%2Fc");
}

TEST_F(Toolkit, AStoreFileHoldingAListReadsAsEmpty) {
  const std::string dir = f.tree().paths().user("app-data/" + room->room_id() + "/list");
  ASSERT_EQ(orv::fs::make_dirs(dir), Error::Ok);
  // The text is valid JSON, so parsing alone does not reject it. What makes the store read as
  // empty is that the top level is a list and not an object.
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(dir, "store.json"), "[1,2]"), Error::Ok);
  // The reading waits for a timer, so it happens once the app is active. The write that follows
  // replaces the list by an object with a single key.
  run_app("list",
          "export function app_start(kit) {\n"
          "  kit.every(0.1, () => kit.store_set('got', kit.store_get('x', 'fallback')));\n"
          "  return true;\n"
          "}\n");
  f.tree().step(150);
  EXPECT_EQ(store_of(room->room_id(), "list"), (Record{{"got", "fallback"}}));
}

TEST_F(Toolkit, AnUnloadedAppsThingsGoAndItsCallbacksStop) {
  run_app("gone",
          "export function app_start(kit) {\n"
          "  kit.spawn('cube', { type: 'box', size: [0.1, 0.1, 0.1] }, { local: { p: [0, 0, 0] } });\n"
          "  kit.every(0.1, () => kit.emit('tick'));\n"
          "  return true;\n"
          "}\n");
  f.tree().step(150);
  // The count before the unload is the mark: the same number is expected again after more time has
  // passed.
  const std::size_t ticks = app_events(1).size();
  EXPECT_GE(ticks, 1u);
  ASSERT_EQ(apps->unload_app("gone"), (Record{{"ok", true}}));
  apps->finish_batch(true);
  f.tree().step(0);
  bool left = false;
  // The room's nodes are searched by their id and not through the app's toolkit, because the
  // question is whether the cube has really left the scene.
  room->content()->walk_descendants([&](Node* n) {
    if (n->get_meta("thing_id") == "app:gone/cube") left = true;
    return true;
  });
  EXPECT_FALSE(left);
  // These frames cover 750 ms, in which a timer of 100 ms that was still running would have sent
  // several more ticks.
  for (int i = 0; i < 5; ++i) f.tree().step(150);
  EXPECT_EQ(app_events(0).size(), ticks);
}

TEST_F(Toolkit, ARaycastAnswersOnlyTheAppsOwnThingsAndGazeFollowsThePointer) {
  const char* spawner =
      "export function app_start(kit) {\n"
      "  kit.spawn('cube', { type: 'box', size: [0.2, 0.2, 0.2] }, { local: { p: [0, 0, 0] } });\n"
      "  return true;\n"
      "}\n";
  // Both apps run the same script and both call their thing 'cube'. The ids still differ because
  // the app's name is part of them.
  write_pack("near-1.pck", "near", "1", {{"main.js", spawner}});
  write_pack("far-1.pck", "far", "1", {{"main.js", spawner}});
  ASSERT_EQ(load(descriptor("near", "1"), pose_at(0, 1, -1))["ok"], true);
  ASSERT_EQ(load(descriptor("far", "1"), pose_at(0, 1, -2))["ok"], true);
  apps->finish_batch(true);
  f.tree().step(16);
  ARToolkit* near = apps->kit("near");
  ARToolkit* far = apps->kit("far");
  ASSERT_TRUE(near && far);
  ASSERT_TRUE(room->surface_frame_fresh());
  // The ray runs along -z through both cubes. The near one is centred at -1 with sides of 0.2, so
  // it is hit at -0.9.
  const Record own = near->raycast(Vec3(0, 1, 0), Vec3(0, 1, -3));
  EXPECT_EQ(own["id"], "app:near/cube") << own;
  EXPECT_NEAR(own["position"][2].get<double>(), -0.9, 1e-3) << "the near face of the cube";
  EXPECT_EQ(far->raycast(Vec3(0, 1, 0), Vec3(0, 1, -3)), Record::object()) << "another app's thing stops the ray";
  // Starting at -1.5, between the two cubes, the ray no longer meets the other app's thing. That
  // shows the empty answer before was caused by the cube in front.
  const Record behind = far->raycast(Vec3(0, 1, -1.5), Vec3(0, 1, -3));
  EXPECT_EQ(behind["id"], "app:far/cube") << behind;

  std::vector<Record> seen;
  // A registration answers with a token above 0, and one that is refused answers 0, as the next
  // check shows.
  ASSERT_GT(near->on_gaze(near->handle("app:near/cube"), [&](const std::vector<Record>& a) { seen.push_back(a.at(0)); }),
            0);
  EXPECT_EQ(near->on_gaze(far->handle("app:far/cube"), [](const std::vector<Record>&) {}), 0)
      << "no registration on another app's thing";
  Pointer* pointer = f.tree().singleton<Pointer>();
  pointer->target_changed.emit("app:near/cube");
  // The pointer going to another thing is what tells the first app that its own has lost the gaze,
  // so the callback gets true and then false.
  pointer->target_changed.emit("app:far/cube");
  EXPECT_EQ(seen, (std::vector<Record>{true, false}));
}

TEST_F(Toolkit, ASpawnedRigidBodyIsAnAppDropWithItsTransformAsRestPose) {
  run_app("drops",
          "export function app_start(kit) {\n"
          "  const shape = { type: 'box', size: [0.1, 0.1, 0.1] };\n"
          "  kit.spawn('falls', shape, { local: { p: [0.2, 0.3, 0], q: [0, 0.38268343, 0, 0.92387953] } }, 'dynamic');\n"
          "  kit.spawn('stays', shape, { local: { p: [-0.2, 0, 0] } });\n"
          "  return true;\n"
          "}\n");
  ARToolkit* kit = apps->kit("drops");
  auto* body = dynamic_cast<RigidBody*>(kit->handle("app:drops/falls"));
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->is_in_group(WorldThing::APP_DROPS)) << "the room pauses, recovers and reports it";
  // The quaternion in the script is a turn of 45 degrees about y, so the rest pose is compared
  // with a rotation in it and not just a position. No frame has run since the commit, so the body
  // has not fallen yet.
  EXPECT_EQ(body->get_meta("rest_pose"), ZMP::pose(body->transform()));
  EXPECT_NEAR(body->transform().origin.y, 0.3f, 1e-5f);
  Node3D* still = kit->handle("app:drops/stays");
  ASSERT_NE(still, nullptr);
  EXPECT_FALSE(still->is_in_group(WorldThing::APP_DROPS)) << "only rigid bodies drop";
}

TEST_F(Toolkit, EachUtteranceAboutTheAppsOwnThingReachesItsSayCallbacksOnce) {
  // Puts a thing of the hub in the room, so that a sentence can be spoken about something that
  // exists but does not belong to the app.
  ASSERT_EQ(f.run_ops(Record::array({Record{{"op", "put"},
                                            {"thing",
                                             {{"id", "crate"},
                                              {"kind", "node"},
                                              {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}},
                                              {"pose", {{"p", {1, 1, -1}}}}}}}}))[0]["ok"],
            true);
  run_app("say",
          "export function app_start(kit) {\n"
          "  kit.spawn('lamp', { type: 'box', size: [0.1, 0.1, 0.1] }, { local: { p: [0, 0, 0] } });\n"
          "  kit.on_say((text, target) => kit.emit('heard', { text, target }));\n"
          "  return true;\n"
          "}\n");
  // Emits the finished sentence on the link's own signal, so the test decides the utterance id and
  // can repeat it or leave it empty.
  const auto say = [&](const char* target, const char* utterance, const char* text) {
    f.link().final_say.emit(Record{{"ev", "say"}, {"target", target}, {"utterance", utterance}, {"text", text}});
  };
  say("app:say/lamp", "u1", "lamp on");
  // The same utterance id a second time: it is delivered once. The sentences below fail for other
  // reasons: a thing of the hub, an empty utterance id and a name that the app has no thing for.
  say("app:say/lamp", "u1", "lamp on");
  say("crate", "u2", "open the crate");
  say("app:say/lamp", "", "no utterance");
  say("app:say/gone", "u4", "a name the app never used");
  // Comes last on purpose. Hearing it proves that the dropped sentences before it did not stop the
  // callback.
  say("app:say/lamp", "u3", "lamp off");
  std::vector<Record> heard;
  for (const auto& e : app_events(2)) heard.push_back(e["data"]);
  EXPECT_EQ(heard, (std::vector<Record>{Record{{"text", "lamp on"}, {"target", "app:say/lamp"}},
                                        Record{{"text", "lamp off"}, {"target", "app:say/lamp"}}}));
}

TEST_F(Toolkit, SculptMaterialsAreSharedByColourAndRoughnessAndDrawWithTheSculptShader) {
  run_app("paint",
          "export function app_start(kit) {\n"
          "  kit.ball(kit.sculpture(), [0, 0, 0], [0.1, 0.1, 0.1], '#f00');\n"
          "  return true;\n"
          "}\n");
  ARToolkit* kit = apps->kit("paint");
  // The materials are compared by pointer in this test, so equality means one shared object and
  // not two that look alike.
  const auto red = kit->mat("#f00", 0.55);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->shader(), ShaderLibrary::of(f.tree()).load(ARToolkit::SCULPT_SHADER));
  ASSERT_NE(red->shader(), nullptr);
  EXPECT_EQ(kit->mat("#f00", 0.55), red) << "one material per pair";
  // Shows two things at once: the short and the long spelling give the same key, and the roughness
  // left out is 0.55.
  EXPECT_EQ(kit->mat("#ff0000"), red) << "the same colour written out, at the default roughness";
  EXPECT_NE(kit->mat("#f00", 0.2), red);
  // Clamping happens before the lookup. Otherwise 7 and 1 would make two materials that draw the
  // same.
  EXPECT_EQ(kit->mat("#f00", 7.0), kit->mat("#f00", 1.0)) << "roughness is clamped";
  EXPECT_EQ(std::get<Color>(red->get_parameter("tint")), Color(1, 0, 0, 1));
  EXPECT_FLOAT_EQ(std::get<float>(red->get_parameter("roughness")), 0.55f);
  EXPECT_EQ(std::get<Color>(kit->mat("junk")->get_parameter("tint")), Color(1, 1, 1, 1)) << "white when it does not parse";

  MeshInstance* ball = apps->app_root("paint")->find_descendant_of_type<MeshInstance>();
  ASSERT_NE(ball, nullptr);
  EXPECT_EQ(ball->material_override(), red) << "the app's ball wears the shared material";
  EXPECT_EQ(ball->cast_shadow(), ShadowCasting::Off);
}

TEST_F(Toolkit, AScriptMakesItsOwnSculptMaterialsAndDressesBallsAndBoxesInThem) {
  run_app("glaze",
          "export function app_start(kit) {\n"
          "  const root = kit.sculpture();\n"
          "  const satin = kit.mat('#3366ff', 0.2);\n"
          "  kit.ball(root, [0, 0, 0], [0.1, 0.1, 0.1], satin);\n"
          "  kit.box(root, [0.2, 0, 0], [0.1, 0.1, 0.1], satin);\n"
          "  kit.box(root, [0.4, 0, 0], [0.1, 0.1, 0.1], '#3366ff');\n"
          "  kit.ball(root, [0.6, 0, 0], [0.1, 0.1, 0.1], 'mat:99');\n"
          "  kit.store_set('mats', { satin, again: kit.mat('#36f', 0.2), plain: kit.mat('#3366ff'),\n"
          "    clamped: kit.mat('#3366ff', 9) === kit.mat('#3366ff', 1) });\n"
          "  return true;\n"
          "}\n");
  ARToolkit* kit = apps->kit("glaze");
  // Asked for here with the same colour and roughness as in the script, this is the very material
  // that the script's handle stands for.
  const auto satin = kit->mat("#3366ff", 0.2);
  EXPECT_FLOAT_EQ(std::get<float>(satin->get_parameter("roughness")), 0.2f);
  std::vector<MeshInstance*> parts;
  // Only direct children that are meshes count, in the order the script made them. The table below
  // is matched to them by index.
  for (Node* n : apps->app_root("glaze")->children())
    if (auto* m = dynamic_cast<MeshInstance*>(n)) parts.push_back(m);
  // Fatal on a wrong count, because the loop below uses the index of a part to read a table of
  // four rows.
  ASSERT_EQ(parts.size(), 4u);
  struct Case {
    const char* what;
    std::shared_ptr<Material> worn;
  };
  // In the last row 'mat:99' has the form of a handle but was not given out to the script. It is
  // then treated as colour text, does not parse, and gives white at the default roughness.
  const Case cases[] = {
      {"a ball in the script's material", satin},
      {"a box in the same material", satin},
      {"colour text still works, at the default roughness", kit->mat("#3366ff")},
      {"a handle the script never got is read as colour text: white", kit->mat("ffffff")},
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(parts[i]->material_override(), cases[i].worn);
    EXPECT_EQ(parts[i]->cast_shadow(), ShadowCasting::Off);
  }
  EXPECT_NE(kit->mat("#3366ff"), satin);
  // A script gets a material as a text handle. Equal handles mean the same material, which lets
  // the script's own comparisons be checked here through the store.
  const Record mats = store_of(room->room_id(), "glaze")["mats"];
  ASSERT_TRUE(mats.is_object()) << mats;
  EXPECT_TRUE(mats["satin"].is_string());
  EXPECT_EQ(mats["again"], mats["satin"]) << "an equal pair is the same material";
  EXPECT_NE(mats["plain"], mats["satin"]);
  EXPECT_EQ(mats["clamped"], true) << "roughness is clamped to 0..1";
}

// The room pose of a node.
Transform3D in_room(Room* room, const Node3D* node) { return room->world_to_room(node->global_transform()); }

// Compares the length of the whole difference and not each axis by itself. The bound is strict.
bool near(const Vec3& a, const Vec3& b, float eps = 1e-4f) { return glm::length(a - b) < eps; }

TEST_F(Toolkit, BesideTheAppsOwnThingStepsAlongItsAxesKeepingItsTurn) {
  // The anchor turned a quarter about y, so its own x axis is the room's -z.
  run_app("side",
          "export function app_start(kit) {\n"
          "  const shape = { type: 'box', size: [0.3, 0.3, 0.3] };\n"
          "  kit.spawn('anchor', shape, { local: { p: [0.1, 0.2, 0.3], q: [0, 0.70710678, 0, 0.70710678] } });\n"
          "  const of = 'app:side/anchor';\n"
          "  for (const [name, side, gap] of [['right', 'right'], ['left', 'left'], ['above', 'above', 0.2],\n"
          "                                   ['below', 'below', 0]])\n"
          "    kit.spawn(name, shape, gap === undefined ? { at: 'beside', of, side } : { at: 'beside', of, side, gap });\n"
          "  kit.store_set('unknown', kit.spawn('stray', shape, { at: 'beside', of: 'app:side/none', side: 'right' }));\n"
          "  return true;\n"
          "}\n");
  ARToolkit* kit = apps->kit("side");
  Node3D* anchor = kit->handle("app:side/anchor");
  ASSERT_NE(anchor, nullptr);
  // Both poses are taken into the room's frame before they are compared, so the result does not
  // depend on where the room stands in the world.
  const Transform3D a = in_room(room, anchor);
  ASSERT_TRUE(near(a.basis[0], Vec3(0, 0, -1))) << "the anchor is turned";
  struct Case {
    const char* name;
    Vec3 step;  // along the anchor's own axes
  };
  // The steps are written in the anchor's axes. Left and right were spawned without a gap and get
  // 0.08. Above uses its own 0.2, and below has a gap of 0, which is kept as 0 and not taken for a
  // missing one.
  const Case cases[] = {
      {"right", Vec3(0.08f, 0, 0)}, {"left", Vec3(-0.08f, 0, 0)}, {"above", Vec3(0, 0.2f, 0)}, {"below", Vec3(0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node3D* n = kit->handle(std::string("app:side/") + c.name);
    ASSERT_NE(n, nullptr);
    const Transform3D t = in_room(room, n);
    // The anchor's basis turns the step into the room: 0.08 to the right becomes 0.08 along the
    // room's -z. It is counted from origin to origin, so boxes of 0.3 m overlap the anchor.
    EXPECT_TRUE(near(t.origin, a.origin + a.basis * c.step))
        << "no allowance for either size: " << t.origin.x << " " << t.origin.y << " " << t.origin.z;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(near(t.basis[i], a.basis[i])) << "the anchor's turn, axis " << i;
  }
  EXPECT_EQ(store_of(room->room_id(), "side")["unknown"], nullptr) << "beside a thing the app does not have";
}

TEST_F(Toolkit, AnImpulseChangesOnlyAMovableBodysVelocityByMomentumOverMass) {
  // The masses are 0.5 and 4 kg. The light body gets 1 / 0.5 = 2 along x and 0.5 / 0.5 = 1 along
  // y, the heavy one -2 / 4 = -0.5 along z. The frame callback checks its own stored result, so
  // the impulses are given once.
  run_app("push",
          "export function app_start(kit) {\n"
          "  const shape = { type: 'box', size: [0.1, 0.1, 0.1] };\n"
          "  const here = { local: { p: [0, 0, 0] } };\n"
          "  const light = kit.spawn('light', shape, here, 'dynamic', {}, 0.5);\n"
          "  const heavy = kit.spawn('heavy', shape, { local: { p: [0.5, 0, 0] } }, 'dynamic', {}, 4);\n"
          "  const still = kit.spawn('still', shape, { local: { p: [-0.5, 0, 0] } });\n"
          "  kit.on_frame(() => {\n"
          "    if (kit.store_get('pushed', null) !== null) return;\n"
          "    kit.store_set('pushed', [kit.impulse(light, [1, 0, 0]), kit.impulse(heavy, [0, 0, -2]),\n"
          "                             kit.impulse(light, [0, 0.5, 0]), kit.impulse(still, [1, 0, 0]),\n"
          "                             kit.impulse('app:other/light', [1, 0, 0]), kit.impulse('root', [1, 0, 0])]);\n"
          "  });\n"
          "  return true;\n"
          "}\n");
  ARToolkit* kit = apps->kit("push");
  auto* light = dynamic_cast<RigidBody*>(kit->handle("app:push/light"));
  auto* heavy = dynamic_cast<RigidBody*>(kit->handle("app:push/heavy"));
  ASSERT_TRUE(light && heavy);
  // Gravity is taken away before the first frame is run, so the velocities read below come from
  // the impulses alone.
  for (RigidBody* b : {light, heavy}) (void)b->set_gravity_scale(0.0f);
  f.tree().step(0);
  // The three refusals are a thing without a movable body, a thing of another app and the app's
  // own root.
  EXPECT_EQ(store_of(room->room_id(), "push")["pushed"], Record::array({true, true, true, false, false, false}));
  // Scripts give impulses along the room's axes, while the body's velocity is in the world. The
  // rotation is enough to convert a velocity, so the room's position is left out.
  const Basis to_world = room->global_transform().basis;
  EXPECT_TRUE(near(light->linear_velocity(), to_world * Vec3(2.0f, 1.0f, 0.0f)))
      << "two impulses on 0.5 kg add up: " << light->linear_velocity().x << " " << light->linear_velocity().y;
  EXPECT_TRUE(near(heavy->linear_velocity(), to_world * Vec3(0.0f, 0.0f, -0.5f)));

  // A body that waits for its model is frozen: no impulse moves it.
  const std::string url = "/packs/never.glb";
  // The model's file is not expected to arrive, so the body stays in the state between its spawn
  // and its shape for as long as the test looks at it.
  auto* waiting = dynamic_cast<RigidBody*>(kit->spawn("waiting", Record{{"type", "model"}, {"url", url}},
                                                      Record{{"local", {{"p", {0, 0.5, 0}}}}}, "dynamic"));
  ASSERT_NE(waiting, nullptr);
  ASSERT_TRUE(waiting->is_frozen());
  EXPECT_FALSE(kit->impulse(waiting, Vec3(1, 0, 0)));
  EXPECT_EQ(waiting->linear_velocity(), Vec3(0.0f));
  kit->dispose();
  // This body took impulses before, so the refusal now comes from the disposed toolkit and not
  // from the body.
  EXPECT_FALSE(kit->impulse(light, Vec3(1, 0, 0))) << "nothing once disposed";
}

TEST_F(Toolkit, ACancelledRegistrationFallsSilentAndOthersRunOn) {
  // A pinch cancels a timer, a pinch registration and the frame callback;
  // its release reports how many frames the frame callback saw since.
  run_app("quiet",
          "export function app_start(kit) {\n"
          "  const fast = kit.every(0.1, () => kit.emit('fast'));\n"
          "  kit.every(0.25, () => kit.emit('slow'));\n"
          "  let frames = 0, at_cancel = 0;\n"
          "  const frame = kit.on_frame(() => { frames++; });\n"
          "  const lamp = kit.spawn('lamp', { type: 'box', size: [0.1, 0.1, 0.1] }, { local: { p: [0, 0, 0] } });\n"
          "  const pinch = kit.on_pinch(lamp, (phase) => kit.emit('pinch', phase));\n"
          "  kit.on_pinch(lamp, (phase) => {\n"
          "    if (phase === 'up') return kit.emit('frames_since', frames - at_cancel);\n"
          "    for (const token of [fast, pinch, frame, 999999, 'fast']) kit.cancel(token);\n"
          "    at_cancel = frames;\n"
          "    kit.emit('cancelled', frames > 0);\n"
          "  });\n"
          "  return true;\n"
          "}\n");
  Pointer* pointer = f.tree().singleton<Pointer>();
  f.tree().step(0);
  // At 0.1 s the fast timer has fired once and the slow one, due at 0.25 s, not yet.
  f.tree().step(100);  // one fast tick
  app_events(1);
  // The callbacks of one thing run in the order they were registered: the first sends 'pinch',
  // then the second cancels it. The list of tokens also holds a number that was not given out and
  // a text. That 'cancelled' still arrives shows that neither stops the script.
  pointer->pinched.emit(PinchPhase::Down, Hand::Right, "app:quiet/lamp");
  // Time goes from 0.1 to 0.6 s. The slow timer is due at 0.25 and 0.5, and the cancelled fast one
  // would have been due five times.
  for (int i = 0; i < 5; ++i) f.tree().step(100);  // 0.5 s: two slow ticks, no fast one
  // The release calls the registration that was left alone. The cancelled one would have sent a
  // second 'pinch' here.
  pointer->pinched.emit(PinchPhase::Up, Hand::Right, "app:quiet/lamp");
  std::vector<std::string> names;
  std::vector<Record> data;
  for (const Record& e : app_events(6)) {
    names.push_back(rec::get_string(e, "name"));
    data.push_back(e["data"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"fast", "pinch", "cancelled", "slow", "slow", "frames_since"}))
      << "the cancelled pinch and timer stay silent; the other timer runs on";
  ASSERT_EQ(data.size(), 6u);
  EXPECT_EQ(data[2], true) << "the frame callback ran before it was cancelled";
  // Five frames passed between the pinch and the release, so a frame callback still running would
  // have reported more than 0.
  EXPECT_EQ(data[5], 0) << "and never after";
}

TEST_F(Toolkit, AStoreThatCannotBeWrittenKeepsItsFileAndSaysWhy) {
  const std::string dir = f.tree().paths().user("app-data/" + room->room_id() + "/stuck");
  // A folder stands under the name store.json.part, where a file of that name cannot be written.
  // This makes the save fail while store.json itself stays readable.
  ASSERT_EQ(orv::fs::make_dirs(orv::fs::join(dir, "store.json.part")), Error::Ok);
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(dir, "store.json"), R"({"kept":1})"), Error::Ok);
  // A file where the room's folder of another store would be.
  ASSERT_EQ(orv::fs::write_file(f.tree().paths().user("app-data/" + room->room_id() + "/blocked"), "x"), Error::Ok);
  // Started before the apps are loaded, because the first of the expected warnings is logged
  // during the activation.
  orv::log::Capture lines(true);
  // The script writes twice: a value queued before activation, and another from the timer 0.1 s
  // later. Each of the two saves has to fail and be reported by itself.
  const char* app =
      "export function app_start(kit) {\n"
      "  kit.store_set('queued', 1);\n"
      "  kit.every(0.1, () => kit.store_set('later', kit.store_get('kept', 0) + 1));\n"
      "  return true;\n"
      "}\n";
  run_app("stuck", app);
  f.tree().step(150);
  // Neither the queued nor the later value is in the file. A failed save leaves the old contents
  // as they were and not half replaced.
  EXPECT_EQ(store_of(room->room_id(), "stuck"), (Record{{"kept", 1}})) << "the former file stays";
  std::size_t warned = 0;
  for (const std::string& line : lines.lines())
    warned += line.find("Could not save app data for stuck: Is a directory") != std::string::npos;
  EXPECT_EQ(warned, 2u) << "at activation and at the timer";

  run_app("blocked", app);
  f.tree().step(150);
  // The expected text is taken from the system's error for a path that runs through a file, so the
  // wording follows the platform.
  EXPECT_TRUE(lines.contains("Could not save app data for blocked: " + std::make_error_code(std::errc::not_a_directory).message()))
      << "the system says why the folder cannot be made";
  // A store that cannot be saved is a warning and no failure of the app: "ready" is the one state
  // reported for it.
  EXPECT_EQ(states("stuck"), (std::vector<std::string>{"ready"})) << "the app runs on";
}

// The grey desktop room: its surfaces are known before any plane or mesh.
class ToolkitRoom : public Toolkit {
 protected:
  ToolkitRoom() : Toolkit(true) {}
};

TEST_F(ToolkitRoom, SurfacesAnswerPlanesWhileTheMeshIsUsableOrPlanesAreTrackedAndFacesOtherwise) {
  // Takes away the room's own source of mesh, so the mesh and planes present later are those the
  // rows below put in.
  room->set_mesh_source(nullptr);
  run_app("look",
          "export function app_start(kit) {\n"
          "  kit.every(0.1, () => kit.store_set('seen', { all: kit.surfaces(), floors: kit.surfaces('floor') }));\n"
          "  return true;\n"
          "}\n");
  // What the app saw at its next look: the kinds, and the form by its fields.
  struct Seen {
    std::vector<std::string> all, floors;
    std::string form;
  };
  // Steps exactly one interval of the script's timer, so the store holds what the app saw after
  // the latest change.
  auto look = [&] {
    f.tree().step(100);
    const Record seen = store_of(room->room_id(), "look")["seen"];
    Seen out;
    // A set keeps each form once. If faces and planes were mixed in one answer, the joined text
    // would be "face+plane" and match no row.
    std::set<std::string> forms;
    for (const char* which : {"all", "floors"})
      for (const Record& r : seen[which]) {
        (std::string(which) == "all" ? out.all : out.floors).push_back(rec::get_string(r, "kind"));
        // The form is told by the fields: a plane has an id and a pose, a face has a normal, a
        // distance and a centre. An entry with neither set of fields is named as well, so that it
        // fails the row.
        forms.insert(rec::has(r, "room_from_plane") && rec::has(r, "id")          ? "plane"
                     : rec::has(r, "normal") && rec::has(r, "d") && rec::has(r, "center") ? "face"
                                                                                          : "other");
      }
    for (const std::string& form : forms) out.form += (out.form.empty() ? "" : "+") + form;
    return out;
  };
  // The plane has no rotation and is placed by height alone, so the rows differ in id, kind and y.
  auto level_plane = [](int id, const char* kind, float y) {
    PlaneRecord p;
    p.id = id;
    p.kind = kind;
    p.room_from_plane = Transform3D::from_origin(Vec3(0, y, -1));
    p.extents = Vec2(1.0f);
    return p;
  };
  using Kinds = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void()> change;
    Kinds all, floors;
    const char* form;
  };
  const CellKey tile_key{0, 0, -1};
  // The rows build on each other and must stay in this order. The planes of the second row are
  // still there when the mesh arrives in the third. The fourth takes them away and leaves the
  // mesh, and the faces do not come back then. The last restores a plane, so its empty answer
  // comes from the lost focus.
  const std::vector<Case> cases{
      {"neither: the room's faces", [] {}, Kinds{"floor", "wall", "wall", "wall", "wall", "desk"}, Kinds{"floor"},
       "face"},
      {"tracked planes",
       [&] { room->planes()->load_snapshot({level_plane(7, "floor", 0), level_plane(8, "table", 0.7f)}); },
       Kinds{"floor", "table"}, Kinds{"floor"}, "plane"},
      {"planes and a usable mesh",
       [&] {
         std::vector<Vec3> top;
         orv::test::rectangle(top, -0.4f, 0.4f, -1.4f, -0.6f, 0.75f);
         room->mesh()->colliders().queue({orv::test::tile_of(tile_key, top)});
         ASSERT_TRUE(f.tree().step_until([&] { return room->mesh()->tiles().count(tile_key) == 1; }, 16.0, 60));
         ASSERT_TRUE(room->mesh_available());
       },
       Kinds{"floor", "table"}, Kinds{"floor"}, "plane"},
      {"a usable mesh before its planes", [&] { room->planes()->load_snapshot({}); }, Kinds{}, Kinds{}, ""},
      {"the app out of focus: no fresh surface frame",
       [&] {
         room->planes()->load_snapshot({level_plane(7, "floor", 0)});
         room->set_app_focus(false, false);
         ASSERT_FALSE(room->surface_frame_fresh());
       },
       Kinds{}, Kinds{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    // A fatal assertion inside the change ends just that function, so the loop has to look for it
    // and leave before it judges a state that was not reached.
    if (HasFatalFailure()) return;
    const Seen seen = look();
    EXPECT_EQ(seen.all, c.all);
    EXPECT_EQ(seen.floors, c.floors);
    EXPECT_EQ(seen.form, c.form);
  }
  // Focus comes back and a frame is run before the toolkit is asked again. The surfaces must be
  // there first, or the empty answer after the disposal would prove nothing.
  room->set_app_focus(true, false);
  f.tree().step(0);
  ASSERT_TRUE(room->surface_frame_fresh());
  ARToolkit* kit = apps->kit("look");
  EXPECT_FALSE(kit->surfaces().empty());
  kit->dispose();
  EXPECT_EQ(kit->surfaces(), Record::array()) << "nothing once disposed";
}

// Rays into the desktop room: the room's own surfaces answer their kind,
// a hub thing in the way answers nothing (the ray stops there).
TEST_F(ToolkitRoom, ARaycastIntoTheRoomAnswersTheSurfaceKindAndStopsAtAHubThing) {
  // Without a mesh the rays meet the desktop room's own surfaces, whose kinds are known.
  room->set_mesh_source(nullptr);
  // The crate stands at x -1 and z -1, in the path of the downward ray of the same name. The ray
  // to the floor runs at z 0.5 and passes it by.
  ASSERT_EQ(f.run_ops(Record::array({Record{{"op", "put"},
                                            {"thing",
                                             {{"id", "crate"},
                                              {"kind", "node"},
                                              {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}},
                                              {"pose", {{"p", {-1, 1.2, -1}}}}}}}}))[0]["ok"],
            true);
  // All rays are given in the room's coordinates as a start and an end. The last one is 1 cm long
  // and ends in the air, which separates a ray that meets nothing from one that is stopped.
  run_app("rays",
          "export function app_start(kit) {\n"
          "  kit.every(0.1, () => kit.store_set('hits', {\n"
          "    floor: kit.raycast([-1, 0.5, 0.5], [-1, -1, 0.5]),\n"
          "    desk: kit.raycast([0.1, 1.5, -0.5], [0.1, 0, -0.5]),\n"
          "    wall: kit.raycast([0, 1.2, 0], [0, 1.2, -30]),\n"
          "    crate: kit.raycast([-1, 2, -1], [-1, -1, -1]),\n"
          "    nothing: kit.raycast([0, 1.2, 0], [0, 1.2, -0.01]),\n"
          "  }));\n"
          "  return true;\n"
          "}\n");
  f.tree().step(100);
  const Record hits = store_of(room->room_id(), "rays")["hits"];
  for (const char* kind : {"floor", "desk", "wall"}) {
    SCOPED_TRACE(kind);
    const Record& hit = hits[kind];
    EXPECT_EQ(hit["kind"], kind) << hit;
    // A surface of the room is named by its kind. An id would mean a thing of the app.
    EXPECT_FALSE(rec::has(hit, "id"));
    ASSERT_TRUE(hit["normal"].is_array() && hit["position"].is_array()) << hit;
    const Vec3 normal(hit["normal"][0].get<float>(), hit["normal"][1].get<float>(), hit["normal"][2].get<float>());
    EXPECT_NEAR(glm::length(normal), 1.0f, 1e-4f);
  }
  EXPECT_NEAR(hits["floor"]["position"][1].get<double>(), 0.0, 1e-3) << "the floor is at 0";
  EXPECT_NEAR(hits["floor"]["normal"][1].get<double>(), 1.0, 1e-4);
  EXPECT_NEAR(hits["desk"]["normal"][1].get<double>(), 1.0, 1e-4) << "the desk's top faces up";
  // Behind the crate the ray would go on to the floor. The empty answer shows that the floor is
  // not reported through it.
  EXPECT_EQ(hits["crate"], Record::object()) << "a hub thing stops the ray: " << hits["crate"];
  EXPECT_EQ(hits["nothing"], Record::object());
}

// Box models 0.2 x 0.4 x 0.3 m that the hub serves under /packs/; paths
// under /held/ never answer.
class AppModels : public Toolkit {
 protected:
  void SetUp() override {
    Toolkit::SetUp();
    // The base SetUp can fail fatally and still return here, so the check keeps the rest from
    // using a fixture that is only half built.
    if (HasFatalFailure()) return;
    // The handler gives back no reply for the requests it gets, which leaves such a download open.
    // The tests use this to act while a model is still on its way.
    f.hub().set_http_handler([](const orv::test::HubRequest&) -> std::optional<orv::test::HubReply> { return std::nullopt; });
    // The file must be on disk before the app is committed, since the script asks for it in
    // app_start.
    const std::string url = served("scripted");
    run_app("maker",
            "export function app_start(kit) {\n"
            "  kit.spawn('scripted', { type: 'model', url: '" + url + "' }, { local: { p: [0, 0, 0] } },\n"
            "            'none', {}, 1, { size_m: 0.25 });\n"
            "  return true;\n"
            "}\n");
    kit = apps->kit("maker");
  }
  // "/packs/<name>.glb", written now: a model not yet in the cache.
  std::string served(const std::string& name) {
    // The corners give sides of 0.2, 0.4 and 0.3 m. The longest is the height, 0.4, from which the
    // sizes expected later are scaled.
    const float lo[3] = {-0.1f, 0.0f, -0.15f}, hi[3] = {0.1f, 0.4f, 0.15f};
    EXPECT_EQ(orv::fs::write_file(orv::fs::join(packs, name + ".glb"), orv::test::GltfFixture::box(lo, hi).glb()),
              Error::Ok);
    return "/packs/" + name + ".glb";
  }
  std::string held() { return f.hub().http_base() + "/held/box.glb"; }
  Node3D* spawn_model(const std::string& name, const std::string& url, Record options = Record::object(),
                      Record shape_extra = Record::object(), const std::string& physics = "none") {
    Record shape{{"type", "model"}, {"url", url}};
    // The extra fields are laid over the type and the url, so a case can add to the shape or
    // replace what is set above.
    for (auto& [k, v] : shape_extra.items()) shape[k] = v;
    return kit->spawn(name, shape, Record{{"local", {{"p", {0, 0, 0}}}}}, physics, Record::object(), 1.0, options);
  }
  // Frames until the thing's model is in (or the thing is gone).
  bool arrived(Node3D* node, const std::string& id) {
    // The wait ends when the model is in or when the id no longer leads to this node. The id is
    // checked first, so a node that is gone is not touched. The second check then tells the two
    // endings apart.
    return f.spin_until([&] { return kit->handle(id) != node || node->has_meta("model_asset"); }) &&
           kit->handle(id) == node;
  }
  ARToolkit* kit = nullptr;
};

TEST_F(AppModels, AModelComesBackAtOnceAndCollidesOnlyOnceItHasArrivedAtItsSize) {
  struct Case {
    const char* name;
    Record options;
    Record shape_extra;
    float longest;  // side of the thing's box once the model is in
  };
  // The box is 0.4 m at its longest. A size of 0.5 scales it to that length, and normalize in the
  // shape brings it to 1. A normalize of false in the options wins over a size given beside it and
  // leaves 0.4.
  const Case cases[] = {
      {"own-size", Record::object(), Record::object(), 0.4f},
      {"sized", Record{{"size_m", 0.5}}, Record::object(), 0.5f},
      {"shape-normalized", Record::object(), Record{{"normalize", true}}, 1.0f},
      {"told-not-to", Record{{"normalize", false}, {"size_m", 0.5}}, Record::object(), 0.4f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes a model under its own name, so it cannot come from the cache and the time
    // before its arrival can be seen.
    auto* body = dynamic_cast<RigidBody*>(spawn_model(c.name, served(c.name), c.options, c.shape_extra, "dynamic"));
    ASSERT_NE(body, nullptr) << "the node comes back before its model";
    EXPECT_FALSE(body->has_meta("model_asset"));
    EXPECT_EQ(body->collision_layer(), 0u) << "nothing to collide with yet";
    // The body is frozen as well as without a layer: free to move, it would fall through the room
    // before it had a shape to land on.
    EXPECT_TRUE(body->is_frozen());
    const std::string id = std::string("app:maker/") + c.name;
    ASSERT_TRUE(arrived(body, id));
    EXPECT_EQ(body->collision_layer(), WorldThing::THINGS_LAYER);
    EXPECT_FALSE(body->is_frozen());
    EXPECT_NEAR(WorldThing::bounds(body).longest_axis_size(), c.longest, 1e-4f);
  }
  Node3D* scripted = kit->handle("app:maker/scripted");
  ASSERT_NE(scripted, nullptr) << "an app's script spawns models too";
  ASSERT_TRUE(arrived(scripted, "app:maker/scripted"));
  EXPECT_NEAR(WorldThing::bounds(scripted).longest_axis_size(), 0.25f, 1e-4f);
  // A bad size is refused at the spawn with a null node, before anything is loaded. A size of null
  // counts as given and wrong, even beside normalize, and is not read as left out.
  for (const Record& refused : {Record{{"size_m", 0}}, Record{{"size_m", -1}}, Record{{"size_m", "big"}},
                                Record{{"normalize", true}, {"size_m", nullptr}}})
    EXPECT_EQ(spawn_model("refused", served("refused"), refused), nullptr) << refused;
}

TEST_F(AppModels, AModelThatDoesNotArriveTakesItsThingAwayWithAWarning) {
  struct Case {
    const char* name;
    std::string url;
    bool change_room;  // the room changes while the model is on its way
    const char* why;
  };
  // The three rows fail at different points: the server has no such file, the address is of a kind
  // that is not accepted, and the room changes during an open download. The app sees the same in
  // each: a node first, and later no thing.
  const Case cases[] = {
      {"missing", "/packs/none.glb", false, "model download failed (HTTP 404)"},
      {"elsewhere", "/other/box.glb", false, "expected a /packs/ or HTTP(S) model URL"},
      {"held", held(), true, ModelCache::CANCELLED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row, so a warning from the row before cannot satisfy this one.
    orv::log::Capture lines(true);
    Node3D* node = spawn_model(c.name, c.url);
    // Even an address that will be refused gives a node at first. The failure is reported later,
    // through the thing's disappearance and the log.
    ASSERT_NE(node, nullptr);
    const std::string id = std::string("app:maker/") + c.name;
    if (c.change_room) {
      f.tree().step(0);
      // Turning the mapping off is the change of room in this row. The download is held open, so
      // it cannot finish first.
      ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
    }
    EXPECT_FALSE(arrived(node, id));
    EXPECT_EQ(kit->handle(id), nullptr);
    EXPECT_TRUE(lines.contains(std::string("Could not spawn app model: ") + c.why)) << "it says why";
    // Turns the mapping on again and waits for the lock, so the fixture is left with a usable
    // room.
    if (c.change_room) {
      ASSERT_EQ(room->set_mapping_enabled(true), Error::Ok);
      ASSERT_TRUE(f.spin_until([&] { return room->locked(); }));
    }
  }
}

TEST_F(AppModels, AModelWhoseThingTheAppRemovedMeanwhileSaysNothing) {
  orv::log::Capture lines(true);
  // The held address gives no answer, so the model cannot have arrived when the thing is removed
  // two lines below.
  Node3D* node = spawn_model("brief", held());
  ASSERT_NE(node, nullptr);
  f.tree().step(0);
  kit->remove(node);
  // A few frames for a late end of the download to be handled. A warning from it would be captured
  // in this time.
  for (int i = 0; i < 10; ++i) f.tree().step(16);
  EXPECT_FALSE(lines.contains("Could not spawn app model"));
  EXPECT_EQ(kit->handle("app:maker/brief"), nullptr);
  // Spawned under the same name with a model that can be loaded. A leftover of the removed thing
  // would make this answer null.
  EXPECT_NE(spawn_model("brief", served("brief")), nullptr) << "the name is free again";
}

}  // namespace
