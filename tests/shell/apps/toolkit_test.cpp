// The app toolkit as a script app uses it: things by name, the per-room
// store, events to the hub, timers and pinches, and nothing of another app.
#include <gtest/gtest.h>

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
#include "shell/room/room.h"
#include "shell/world/model_cache.h"
#include "shell/world/world_thing.h"
#include "tests/support/gltf_fixture.h"
#include "tests/shell/apps/app_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

class Toolkit : public orv::test::AppHost {
 protected:
  // Loads and commits a one-module app.
  void run_app(const std::string& id, const std::string& source) {
    write_pack(id + "-1.pck", id, "1", {{"main.js", source}});
    const Record answer = load(descriptor(id, "1"));
    ASSERT_EQ(answer["ok"], true) << answer;
    apps->finish_batch(true);
    ASSERT_NE(apps->kit(id), nullptr);
  }
  Record store_of(const std::string& room_folder, const std::string& id) {
    const auto text = orv::fs::read_file(f.tree().paths().user("app-data/" + room_folder + "/" + id + "/store.json"));
    return text ? rec::parse(*text).value_or(Record()) : Record();
  }
};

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
  const Record store = store_of(room->room_id(), "kit");
  ASSERT_TRUE(store.is_object()) << "the queued values landed in store.json at activation";
  EXPECT_EQ(store["count"], 1);
  const Record seen = store["seen"];
  EXPECT_EQ(seen["first"], "app:kit/cube");
  EXPECT_EQ(seen["again"], nullptr) << "a second spawn of a live name answers null";
  EXPECT_EQ(seen["after"], "app:kit/cube") << "after remove the name is free again";
  EXPECT_EQ(seen["queued"], 1) << "answered from the queue before activation";
  EXPECT_EQ(seen["zero"], 0);
  EXPECT_EQ(seen["other_move"], false) << "another app's thing is no handle";
  EXPECT_EQ(seen["root_move"], false) << "nor is the app's own root";

  ARToolkit* kit = apps->kit("kit");
  Node3D* cube = kit->handle("app:kit/cube");
  ASSERT_NE(cube, nullptr);
  EXPECT_TRUE(cube->is_visible_in_tree());
  EXPECT_NEAR(cube->position().x, 0.3f, 1e-5);
  EXPECT_TRUE(app_events(0).empty()) << "the event sent while inert was dropped";

  Pointer* pointer = f.tree().singleton<Pointer>();
  pointer->pinched.emit(PinchPhase::Down, Hand::Left, "app:kit/cube");
  pointer->pinched.emit(PinchPhase::Down, Hand::Left, "app:other/cube");
  for (int i = 0; i < 4; ++i) f.tree().step(250);  // one second: two ticks
  std::vector<Record> names;
  for (const auto& e : app_events(3)) {
    EXPECT_EQ(e["app"], "kit");
    names.push_back(e["name"]);
  }
  EXPECT_EQ(names, (std::vector<Record>{"pinch", "tick", "tick"}));
  EXPECT_EQ(f.events_of("app")[0]["data"], (Record{{"phase", "down"}, {"hand", "left"}}));
}

TEST_F(Toolkit, AnEventOf4095BytesIsSentAnd4096Refused) {
  const std::size_t frame = Record{{"ev", "app"}, {"app", "big"}, {"name", "e"}, {"data", ""}}.dump().size();
  const std::size_t fill = 4095 - frame;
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
  EXPECT_EQ(events[0].dump().size(), 4095u);
}

TEST_F(Toolkit, ARoomIdOfADotStoresUnderAnEncodedFolder) {
  room->set_room_id(".");
  run_app("dot", "export function app_start(kit) { kit.store_set('k', 'v'); return true; }\n");
  EXPECT_EQ(store_of("%2E", "dot"), (Record{{"k", "v"}}));
  EXPECT_EQ(ARToolkit::store_folder("..", "a b/c"), "app-data/%2E%2E/a%20b%2Fc");
}

TEST_F(Toolkit, AStoreFileHoldingAListReadsAsEmpty) {
  const std::string dir = f.tree().paths().user("app-data/" + room->room_id() + "/list");
  ASSERT_EQ(orv::fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(dir, "store.json"), "[1,2]"), Error::Ok);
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
  const std::size_t ticks = app_events(1).size();
  EXPECT_GE(ticks, 1u);
  ASSERT_EQ(apps->unload_app("gone"), (Record{{"ok", true}}));
  apps->finish_batch(true);
  f.tree().step(0);
  bool left = false;
  room->content()->walk_descendants([&](Node* n) {
    if (n->get_meta("thing_id") == "app:gone/cube") left = true;
    return true;
  });
  EXPECT_FALSE(left);
  for (int i = 0; i < 5; ++i) f.tree().step(150);
  EXPECT_EQ(app_events(0).size(), ticks);
}

TEST_F(Toolkit, ARaycastAnswersOnlyTheAppsOwnThingsAndGazeFollowsThePointer) {
  const char* spawner =
      "export function app_start(kit) {\n"
      "  kit.spawn('cube', { type: 'box', size: [0.2, 0.2, 0.2] }, { local: { p: [0, 0, 0] } });\n"
      "  return true;\n"
      "}\n";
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
  const Record own = near->raycast(Vec3(0, 1, 0), Vec3(0, 1, -3));
  EXPECT_EQ(own["id"], "app:near/cube") << own;
  EXPECT_NEAR(own["position"][2].get<double>(), -0.9, 1e-3) << "the near face of the cube";
  EXPECT_EQ(far->raycast(Vec3(0, 1, 0), Vec3(0, 1, -3)), Record::object()) << "another app's thing stops the ray";
  const Record behind = far->raycast(Vec3(0, 1, -1.5), Vec3(0, 1, -3));
  EXPECT_EQ(behind["id"], "app:far/cube") << behind;

  std::vector<Record> seen;
  ASSERT_GT(near->on_gaze(near->handle("app:near/cube"), [&](const std::vector<Record>& a) { seen.push_back(a.at(0)); }),
            0);
  EXPECT_EQ(near->on_gaze(far->handle("app:far/cube"), [](const std::vector<Record>&) {}), 0)
      << "no registration on another app's thing";
  Pointer* pointer = f.tree().singleton<Pointer>();
  pointer->target_changed.emit("app:near/cube");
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
  EXPECT_EQ(body->get_meta("rest_pose"), ZMP::pose(body->transform()));
  EXPECT_NEAR(body->transform().origin.y, 0.3f, 1e-5f);
  Node3D* still = kit->handle("app:drops/stays");
  ASSERT_NE(still, nullptr);
  EXPECT_FALSE(still->is_in_group(WorldThing::APP_DROPS)) << "only rigid bodies drop";
}

TEST_F(Toolkit, EachUtteranceAboutTheAppsOwnThingReachesItsSayCallbacksOnce) {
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
  const auto say = [&](const char* target, const char* utterance, const char* text) {
    f.link().final_say.emit(Record{{"ev", "say"}, {"target", target}, {"utterance", utterance}, {"text", text}});
  };
  say("app:say/lamp", "u1", "lamp on");
  say("app:say/lamp", "u1", "lamp on");
  say("crate", "u2", "open the crate");
  say("app:say/lamp", "", "no utterance");
  say("app:say/gone", "u4", "a name the app never used");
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
  const auto red = kit->mat("#f00", 0.55);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->shader(), ShaderLibrary::of(f.tree()).load(ARToolkit::SCULPT_SHADER));
  ASSERT_NE(red->shader(), nullptr);
  EXPECT_EQ(kit->mat("#f00", 0.55), red) << "one material per pair";
  EXPECT_EQ(kit->mat("#ff0000"), red) << "the same colour written out, at the default roughness";
  EXPECT_NE(kit->mat("#f00", 0.2), red);
  EXPECT_EQ(kit->mat("#f00", 7.0), kit->mat("#f00", 1.0)) << "roughness is clamped";
  EXPECT_EQ(std::get<Color>(red->get_parameter("tint")), Color(1, 0, 0, 1));
  EXPECT_FLOAT_EQ(std::get<float>(red->get_parameter("roughness")), 0.55f);
  EXPECT_EQ(std::get<Color>(kit->mat("junk")->get_parameter("tint")), Color(1, 1, 1, 1)) << "white when it does not parse";

  MeshInstance* ball = apps->app_root("paint")->find_descendant_of_type<MeshInstance>();
  ASSERT_NE(ball, nullptr);
  EXPECT_EQ(ball->material_override(), red) << "the app's ball wears the shared material";
  EXPECT_EQ(ball->cast_shadow(), ShadowCasting::Off);
}

// Box models 0.2 x 0.4 x 0.3 m that the hub serves under /packs/; paths
// under /held/ never answer.
class AppModels : public Toolkit {
 protected:
  void SetUp() override {
    Toolkit::SetUp();
    if (HasFatalFailure()) return;
    f.hub().set_http_handler([](const orv::test::HubRequest&) -> std::optional<orv::test::HubReply> { return std::nullopt; });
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
    const float lo[3] = {-0.1f, 0.0f, -0.15f}, hi[3] = {0.1f, 0.4f, 0.15f};
    EXPECT_EQ(orv::fs::write_file(orv::fs::join(packs, name + ".glb"), orv::test::GltfFixture::box(lo, hi).glb()),
              Error::Ok);
    return "/packs/" + name + ".glb";
  }
  std::string held() { return f.hub().http_base() + "/held/box.glb"; }
  Node3D* spawn_model(const std::string& name, const std::string& url, Record options = Record::object(),
                      Record shape_extra = Record::object(), const std::string& physics = "none") {
    Record shape{{"type", "model"}, {"url", url}};
    for (auto& [k, v] : shape_extra.items()) shape[k] = v;
    return kit->spawn(name, shape, Record{{"local", {{"p", {0, 0, 0}}}}}, physics, Record::object(), 1.0, options);
  }
  // Frames until the thing's model is in (or the thing is gone).
  bool arrived(Node3D* node, const std::string& id) {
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
  const Case cases[] = {
      {"own-size", Record::object(), Record::object(), 0.4f},
      {"sized", Record{{"size_m", 0.5}}, Record::object(), 0.5f},
      {"shape-normalized", Record::object(), Record{{"normalize", true}}, 1.0f},
      {"told-not-to", Record{{"normalize", false}, {"size_m", 0.5}}, Record::object(), 0.4f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* body = dynamic_cast<RigidBody*>(spawn_model(c.name, served(c.name), c.options, c.shape_extra, "dynamic"));
    ASSERT_NE(body, nullptr) << "the node comes back before its model";
    EXPECT_FALSE(body->has_meta("model_asset"));
    EXPECT_EQ(body->collision_layer(), 0u) << "nothing to collide with yet";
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
  const Case cases[] = {
      {"missing", "/packs/none.glb", false, "model download failed (HTTP 404)"},
      {"elsewhere", "/other/box.glb", false, "expected a /packs/ or HTTP(S) model URL"},
      {"held", held(), true, ModelCache::CANCELLED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orv::log::Capture lines(true);
    Node3D* node = spawn_model(c.name, c.url);
    ASSERT_NE(node, nullptr);
    const std::string id = std::string("app:maker/") + c.name;
    if (c.change_room) {
      f.tree().step(0);
      ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
    }
    EXPECT_FALSE(arrived(node, id));
    EXPECT_EQ(kit->handle(id), nullptr);
    EXPECT_TRUE(lines.contains(std::string("Could not spawn app model: ") + c.why)) << "it says why";
    if (c.change_room) {
      ASSERT_EQ(room->set_mapping_enabled(true), Error::Ok);
      ASSERT_TRUE(f.spin_until([&] { return room->locked(); }));
    }
  }
}

TEST_F(AppModels, AModelWhoseThingTheAppRemovedMeanwhileSaysNothing) {
  orv::log::Capture lines(true);
  Node3D* node = spawn_model("brief", held());
  ASSERT_NE(node, nullptr);
  f.tree().step(0);
  kit->remove(node);
  for (int i = 0; i < 10; ++i) f.tree().step(16);
  EXPECT_FALSE(lines.contains("Could not spawn app model"));
  EXPECT_EQ(kit->handle("app:maker/brief"), nullptr);
  EXPECT_NE(spawn_model("brief", served("brief")), nullptr) << "the name is free again";
}

}  // namespace
