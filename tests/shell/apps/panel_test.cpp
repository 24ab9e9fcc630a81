// An app's windows: a scene file of its pack opened as a 2D window in the
// room, the wearer's presses and edits reaching the app by control name,
// the app changing its controls, focus and close, and every scene path
// kept under the pack root.
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/render/image.h"
#include "engine/scene/button.h"
#include "engine/scene/camera.h"
#include "engine/scene/label.h"
#include "engine/scene/text_field.h"
#include "engine/scene/view2d.h"
#include "shell/core/hub_place.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/view_producer.h"
#include "shell/panels/window_drag.h"
#include "shell/world/world_thing.h"
#include "tests/shell/apps/app_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

const char* kForm = R"({
  "size": [400, 300],
  "root": {"type": "column", "anchors": [0, 0, 1, 1], "separation": 8, "children": [
    {"type": "label", "name": "title", "text": "untitled", "font_size": 24},
    {"type": "image", "name": "logo", "src": "logo.png", "min_size": [40, 40]},
    {"type": "field", "name": "who", "min_size": [0, 40]},
    {"type": "button", "name": "ok", "text": "OK", "min_size": [0, 60]}
  ]}
})";

std::string logo_png() {
  Image img(4, 4, ImageFormat::RGBA8);
  img.fill(Color(0, 1, 0, 1));
  return img.encode_png();
}

// Opens the form at start and tells the hub everything its window reports,
// with the field's text as the app reads it back.
const char* kFormApp =
    "export function app_start(kit) {\n"
    "  const w = kit.panel('form', { type: 'native', scene: 'ui/form.json', props: { title: 'Hello' } },\n"
    "                      [0.6, 0.4], { local: { p: [0, 0.3, 0] } });\n"
    "  kit.on_panel(w, (kind, control, value) => {\n"
    "    kit.emit('panel', { kind, control, value, field: kit.panel_get(w, 'who') });\n"
    "    if (kind === 'pressed') kit.panel_set(w, 'title', 'Pressed');\n"
    "  });\n"
    "  kit.store_set('opened', w);\n"
    "  return true;\n"
    "}\n";

class ToolkitPanels : public orv::test::AppHost {
 protected:
  void write_form_pack(const std::string& id, const std::string& main) {
    write_pack(id + "-1.pck", id, "1", {{"main.js", main}, {"ui/form.json", kForm}, {"ui/logo.png", logo_png()}});
  }
  // The app's window of that name under the room, committed or not.
  ARPanel* window(const std::string& app, const std::string& name) {
    ARPanel* found = nullptr;
    room->content()->walk_descendants([&](Node* n) {
      auto* w = dynamic_cast<ARPanel*>(n);
      if (w && w->id() == "app:" + app + "/" + name) found = w;
      return !found;
    });
    return found;
  }
  static ViewProducer* view_of(ARPanel* w) { return dynamic_cast<ViewProducer*>(w->producer()); }
  static Control* control(ARPanel* w, const std::string& name) {
    Control* found = nullptr;
    view_of(w)->viewport()->walk_descendants([&](Node* n) {
      if (n->name() == name && dynamic_cast<Control*>(n)) found = static_cast<Control*>(n);
      return !found;
    });
    return found;
  }
  // A tap on the control through the window's content, as the pointer gives it.
  static void tap(ARPanel* w, Control* c) {
    const Vec2i at(c->global_rect().center());
    w->producer()->pointer(at, "down");
    w->producer()->pointer(at, "up");
  }
  std::vector<Record> panel_events(std::size_t n) {
    std::vector<Record> out;
    for (const Record& e : app_events(n))
      if (e["name"] == "panel") out.push_back(e["data"]);
    return out;
  }
};

TEST_F(ToolkitPanels, AnAppOpensItsPacksSceneAndHearsItsButtonAndField) {
  write_form_pack("form", kFormApp);
  ASSERT_EQ(load(descriptor("form", "1"))["ok"], true);
  ARPanel* w = window("form", "form");
  ASSERT_NE(w, nullptr) << "the window is the app's thing by its name";
  EXPECT_FALSE(w->page_visible()) << "hidden until the app is committed";
  apps->finish_batch(true);
  f.tree().step(16);
  EXPECT_EQ(apps->kit("form")->handle("app:form/form"), w);
  EXPECT_TRUE(w->is_visible());
  EXPECT_TRUE(w->page_visible());
  EXPECT_EQ(w->id(), "app:form/form");
  EXPECT_EQ(w->title(), "form");
  EXPECT_EQ(w->content().scene, "apps/form/1/ui/form.json") << "the scene path under the pack root";
  EXPECT_EQ(w->px(), Vec2i(400, 300)) << "the scene file's size is the view's";
  EXPECT_EQ(w->size_m(), Vec2(0.6f, 0.4f));
  EXPECT_NEAR(w->position().y, 0.3f, 1e-5);
  auto* title = dynamic_cast<Label*>(control(w, "title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Hello") << "the content's props set controls by name";
  ASSERT_NE(control(w, "logo"), nullptr);

  // The field, typed into through the window's view, then the button.
  auto* who = dynamic_cast<TextField*>(control(w, "who"));
  ASSERT_NE(who, nullptr);
  tap(w, who);
  for (char32_t c : std::u32string(U"Jo")) {
    (void)view_of(w)->viewport()->push_input(InputEvent::char_event(c, true));
    (void)view_of(w)->viewport()->push_input(InputEvent::char_event(c, false));
  }
  tap(w, control(w, "ok"));
  f.tree().step(16);
  const std::vector<Record> heard = panel_events(3);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0], (Record{{"kind", "changed"}, {"control", "who"}, {"value", "J"}, {"field", "J"}}));
  EXPECT_EQ(heard[1], (Record{{"kind", "changed"}, {"control", "who"}, {"value", "Jo"}, {"field", "Jo"}}));
  EXPECT_EQ(heard[2], (Record{{"kind", "pressed"}, {"control", "ok"}, {"value", nullptr}, {"field", "Jo"}}));
  EXPECT_EQ(title->text(), "Pressed") << "the app changed its label by name";

  // A ray that meets the window answers its id to the app.
  ARToolkit* kit = apps->kit("form");
  ASSERT_TRUE(room->surface_frame_fresh());
  EXPECT_EQ(kit->raycast(Vec3(0, 1.3f, 0), Vec3(0, 1.3f, -3))["id"], "app:form/form");

  // The wearer's close hides it and tells the app; the app can show it again.
  w->closed.emit();
  EXPECT_FALSE(w->is_visible());
  EXPECT_EQ(panel_events(4).back(), (Record{{"kind", "closed"}, {"control", ""}, {"value", nullptr}, {"field", "Jo"}}));
  EXPECT_EQ(kit->handle("app:form/form"), w) << "a closed window stays the app's";
  EXPECT_TRUE(kit->panel_open(w));
  EXPECT_TRUE(w->page_visible());

  // Unloading the app takes its window with it.
  ASSERT_EQ(apps->unload_app("form"), (Record{{"ok", true}}));
  apps->finish_batch(true);
  f.tree().step(0);
  bool left = false;
  room->content()->walk_descendants([&](Node* n) {
    left = left || dynamic_cast<ARPanel*>(n) != nullptr;
    return true;
  });
  EXPECT_FALSE(left);
}

TEST_F(ToolkitPanels, TheWearersDragOfAnAppWindowIsUndoneAsAWindowsMove) {
  write_form_pack("form", kFormApp);
  ASSERT_EQ(load(descriptor("form", "1"))["ok"], true);
  apps->finish_batch(true);
  f.tree().step(16);
  ARPanel* w = window("form", "form");
  ASSERT_NE(w, nullptr);
  const Transform3D start = w->transform();
  std::vector<Transform3D> parts;
  for (Node* c : w->children())
    if (auto* c3 = dynamic_cast<Node3D*>(c)) parts.push_back(c3->transform());
  // The wearer carries the window aside.
  w->begin_grab("move", Hand::Right);
  ASSERT_TRUE(w->drag().active());
  w->set_position(start.origin + Vec3(0.2f, 0.0f, 0.0f));
  w->drag().finish(false);
  ASSERT_TRUE(scene->has_manipulation());

  EXPECT_EQ(scene->undo_manipulation()["ok"], true);
  EXPECT_TRUE(w->transform().is_equal_approx(start, 1e-4f));
  EXPECT_EQ(w->size_m(), Vec2(0.6f, 0.4f));
  // Its size was remembered as a window's, so nothing scaled it as a thing.
  EXPECT_EQ(WorldThing::grab_scale(w), 1.0f);
  std::vector<Transform3D> after;
  for (Node* c : w->children())
    if (auto* c3 = dynamic_cast<Node3D*>(c)) after.push_back(c3->transform());
  ASSERT_EQ(after.size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(after[i].is_equal_approx(parts[i], 1e-5f)) << i;
}

TEST_F(ToolkitPanels, FocusPassesBetweenTheAppsWindowsAndCloseOrRemoveDropsIt) {
  write_form_pack("two",
                  "export function app_start(kit) {\n"
                  "  const c = { type: 'native', scene: 'ui/form.json' };\n"
                  "  kit.panel('a', c, [0.5, 0.3], { local: { p: [-0.4, 0, 0] } });\n"
                  "  kit.panel('b', c, [0.5, 0.3], { local: { p: [0.4, 0, 0] } });\n"
                  "  return true;\n"
                  "}\n");
  ASSERT_EQ(load(descriptor("two", "1"))["ok"], true);
  apps->finish_batch(true);
  f.tree().step(16);
  ARToolkit* kit = apps->kit("two");
  ARPanel* a = window("two", "a");
  ARPanel* b = window("two", "b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(kit->focused_window(), nullptr);
  a->focus_requested.emit();
  EXPECT_TRUE(a->focused());
  EXPECT_EQ(kit->focused_window(), a);
  b->focus_requested.emit();
  EXPECT_FALSE(a->focused()) << "the previous window is unfocused first";
  EXPECT_TRUE(b->focused());
  b->closed.emit();
  EXPECT_FALSE(b->focused());
  EXPECT_EQ(kit->focused_window(), nullptr);
  a->focus_requested.emit();
  kit->remove(a);
  EXPECT_FALSE(a->focused());
  EXPECT_EQ(kit->focused_window(), nullptr);
  EXPECT_EQ(kit->handle("app:two/a"), nullptr);
}

// Every refusal answers null while the app runs on; a scene path that
// leaves the pack never reaches another pack's file, even one that exists.
TEST_F(ToolkitPanels, RefusedWindowsAnswerNullAndNoScenePathLeavesThePack) {
  write_form_pack("victim", "export function app_start(kit) { return true; }\n");
  ASSERT_EQ(load(descriptor("victim", "1"))["ok"], true) << "its form is mounted at apps/victim/1/ui/form.json";
  const std::string bad_scene = R"({"root": {"type": "column", "children": [{"type": "label", "font_size": 0}]}})";
  const std::string peeking_image = R"({"root": {"type": "image", "src": "../../../victim/1/ui/logo.png"}})";
  write_pack("probe-1.pck", "probe", "1",
             {{"main.js",
               "const form = (scene) => ({ type: 'native', scene });\n"
               "const here = { local: { p: [0, 0, 0] } };\n"
               "export function app_start(kit) {\n"
               "  const tries = {\n"
               "    web: kit.panel('web', { type: 'web', url: 'https://example.org/' }, [0.5, 0.3], here),\n"
               "    no_scene: kit.panel('no_scene', { type: 'native' }, [0.5, 0.3], here),\n"
               "    flat: kit.panel('flat', form('ui/form.json'), [0.5, 0], here),\n"
               "    one_side: kit.panel('one_side', form('ui/form.json'), [0.5], here),\n"
               "    endless: kit.panel('endless', form('ui/form.json'), [Infinity, 0.3], here),\n"
               "    nowhere: kit.panel('nowhere', form('ui/form.json'), [0.5, 0.3], { at: 'placement' }),\n"
               "    climb: kit.panel('climb', form('../../victim/1/ui/form.json'), [0.5, 0.3], here),\n"
               "    inner_climb: kit.panel('inner_climb', form('ui/../../../victim/1/ui/form.json'), [0.5, 0.3], here),\n"
               "    absolute: kit.panel('absolute', form('/apps/victim/1/ui/form.json'), [0.5, 0.3], here),\n"
               "    other_pack: kit.panel('other_pack', form('apps/victim/1/ui/form.json'), [0.5, 0.3], here),\n"
               "    backslash: kit.panel('backslash', form('ui\\\\form.json'), [0.5, 0.3], here),\n"
               "    missing: kit.panel('missing', form('ui/gone.json'), [0.5, 0.3], here),\n"
               "    bad: kit.panel('bad', form('ui/bad.json'), [0.5, 0.3], here),\n"
               "    peek: kit.panel('peek', form('ui/peek.json'), [0.5, 0.3], here),\n"
               "    full_path: kit.panel('full_path', form('apps/probe/1/ui/form.json'), [0.5, 0.3], here),\n"
               "  };\n"
               "  tries.again = kit.panel('full_path', form('ui/form.json'), [0.5, 0.3], here);\n"
               "  for (let i = 0; i < 8; i++) tries['many' + i] = kit.panel('many' + i, form('ui/form.json'), [0.2, 0.2], here);\n"
               "  kit.store_set('tries', tries);\n"
               "  return true;\n"
               "}\n"},
              {"ui/form.json", kForm},
              {"ui/logo.png", logo_png()},
              {"ui/bad.json", bad_scene},
              {"ui/peek.json", peeking_image}});
  orv::log::Capture lines(true);
  ASSERT_EQ(load(descriptor("probe", "1"))["ok"], true) << "refused windows never fail the app";
  apps->finish_batch(true);
  f.tree().step(16);
  EXPECT_EQ(states("probe"), (std::vector<std::string>{"ready"}));

  const auto text = fs::read_file(f.tree().paths().user("app-data/" + room->room_id() + "/probe/store.json"));
  ASSERT_TRUE(text);
  const Record tries = rec::parse(*text).value_or(Record())["tries"];
  ASSERT_TRUE(tries.is_object()) << *text;
  for (const char* refused : {"web", "no_scene", "flat", "one_side", "endless", "nowhere", "climb", "inner_climb",
                              "absolute", "other_pack", "backslash", "missing", "bad", "peek", "again"})
    EXPECT_EQ(tries[refused], nullptr) << refused;
  EXPECT_EQ(tries["full_path"], "app:probe/full_path") << "a path that begins with the pack root is taken as it is";
  // One window is open, so seven more reach the limit of eight.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(tries["many" + std::to_string(i)], i < 7 ? Record("app:probe/many" + std::to_string(i)) : Record(nullptr))
        << i;

  EXPECT_TRUE(lines.contains("app probe: panel bad: apps/probe/1/ui/bad.json: root.children[0].font_size: expected a whole "
                             "number from 1 to 256"))
      << "a bad scene file is named with its first bad field";
  EXPECT_TRUE(lines.contains("app probe: panel peek: apps/probe/1/ui/peek.json: root.src: \\\"../../../victim/1/ui/logo.png\\\" "
                             "is not a path inside the scene's folder"));
  EXPECT_TRUE(lines.contains("app probe: panel climb: scene \"../../victim/1/ui/form.json\" is not a path inside the app's pack"));
  EXPECT_TRUE(lines.contains("app probe: panel other_pack: no scene file apps/probe/1/apps/victim/1/ui/form.json"));
  EXPECT_TRUE(lines.contains("app probe: panel many7: the app has 8 windows open"));

  ARToolkit* kit = apps->kit("probe");
  EXPECT_EQ(kit->scene_path("ui/form.json"), "apps/probe/1/ui/form.json");
  EXPECT_EQ(kit->scene_path("apps/probe/1/ui/form.json"), "apps/probe/1/ui/form.json");
  EXPECT_EQ(kit->scene_path("apps/probe/1/../../victim/1/ui/form.json"), "");
  EXPECT_EQ(kit->scene_path("./ui/form.json"), "");
  EXPECT_EQ(kit->scene_path("ui//form.json"), "");
}

// The wearer looks down and ahead; "front" stands a window upright 0.9 m
// away and clear of the room's windows, and puts a thing 1.2 m along the
// gaze, turned with the head.
TEST_F(ToolkitPanels, AMovedWindowIsPlacedForItsSizeAndAThingForNone) {
  auto* head = f.tree().root()->make_child<Camera>("Head");
  head->set_transform(Transform3D::looking_at_from(Vec3(0, 1.6f, 0), Vec3(0, 1.0f, -1)));
  head->make_current();
  ASSERT_TRUE(scene->head_pose());
  write_form_pack("mover",
                  "export function app_start(kit) {\n"
                  "  const here = { local: { p: [0.5, 0, 0] } };\n"
                  "  const w = kit.panel('form', { type: 'native', scene: 'ui/form.json' }, [0.6, 0.4], here);\n"
                  "  const cube = kit.spawn('cube', { type: 'box', size: [0.1, 0.1, 0.1] }, here);\n"
                  "  kit.store_set('moved', [kit.move(w, { at: 'front' }), kit.move(cube, { at: 'front' }),\n"
                  "                          kit.move(w, { at: 'placement' })]);\n"
                  "  return true;\n"
                  "}\n");
  ASSERT_EQ(load(descriptor("mover", "1"))["ok"], true);
  apps->finish_batch(true);
  f.tree().step(16);
  const auto text = fs::read_file(f.tree().paths().user("app-data/" + room->room_id() + "/mover/store.json"));
  ASSERT_TRUE(text);
  EXPECT_EQ(rec::parse(*text).value_or(Record())["moved"], Record::array({true, true, false}))
      << "a place with no pose refuses the move";
  ARToolkit* kit = apps->kit("mover");
  const Transform3D eye = *scene->head_pose();
  Place front;
  front.at = PlaceAt::Front;
  struct Case {
    const char* name;
    Node3D* node;
    Vec2 size;
    float distance;
    bool upright;
  };
  const Case cases[] = {{"window", kit->handle("app:mover/form"), Vec2(0.6f, 0.4f), 0.9f, true},
                        {"thing", kit->handle("app:mover/cube"), Vec2(0.0f), 1.2f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.node, nullptr);
    const Transform3D at = room->world_to_room(c.node->global_transform());
    const std::optional<Transform3D> want = scene->resolve_place(front, c.size);
    ASSERT_TRUE(want);
    EXPECT_LT(glm::length(at.origin - want->origin), 1e-4f);
    for (int i = 0; i < 3; ++i) EXPECT_LT(glm::length(at.basis[i] - want->basis[i]), 1e-4f) << "axis " << i;
    EXPECT_NEAR(glm::length(at.origin - eye.origin), c.distance, 1e-4f);
    EXPECT_EQ(std::abs(at.basis[1].y - 1.0f) < 1e-4f, c.upright) << "upright or turned with the head";
  }
}

TEST_F(ToolkitPanels, TheWindowOperationsRefuseWhatIsNotAWindowOfTheApp) {
  write_form_pack("ops",
                  "export function app_start(kit) {\n"
                  "  const cube = kit.spawn('cube', { type: 'box', size: [0.1, 0.1, 0.1] }, { local: { p: [0, 0, 0] } });\n"
                  "  const w = kit.panel('form', { type: 'native', scene: 'ui/form.json' }, [0.5, 0.3],\n"
                  "                      { local: { p: [0, 0.5, 0] } });\n"
                  "  kit.store_set('got', {\n"
                  "    cube_calls: kit.on_panel(cube, () => {}), other_calls: kit.on_panel('app:victim/form', () => {}),\n"
                  "    cube_set: kit.panel_set(cube, 'title', 'x'), cube_get: kit.panel_get(cube, 'title'),\n"
                  "    cube_open: kit.panel_open(cube),\n"
                  "    no_control: kit.panel_set(w, 'nobody', 'x'), picture_text: kit.panel_set(w, 'logo', 'x'),\n"
                  "    label_disabled: kit.panel_set(w, 'title', { disabled: true }),\n"
                  "    unknown_field: kit.panel_set(w, 'title', { text: 'x', colour: 'red' }),\n"
                  "    number: kit.panel_set(w, 'title', 5),\n"
                  "    hide_logo: kit.panel_set(w, 'logo', { visible: false }),\n"
                  "    disable_ok: kit.panel_set(w, 'ok', { disabled: true, text: 'Wait' }),\n"
                  "    ok_text: kit.panel_get(w, 'ok'), logo_text: kit.panel_get(w, 'logo'),\n"
                  "  });\n"
                  "  return true;\n"
                  "}\n");
  ASSERT_EQ(load(descriptor("ops", "1"))["ok"], true);
  apps->finish_batch(true);
  const auto text = fs::read_file(f.tree().paths().user("app-data/" + room->room_id() + "/ops/store.json"));
  ASSERT_TRUE(text);
  const Record got = rec::parse(*text).value_or(Record())["got"];
  EXPECT_EQ(got, (Record{{"cube_calls", 0},     {"other_calls", 0},     {"cube_set", false},     {"cube_get", nullptr},
                         {"cube_open", false},  {"no_control", false},  {"picture_text", false}, {"label_disabled", false},
                         {"unknown_field", false}, {"number", false},   {"hide_logo", true},     {"disable_ok", true},
                         {"ok_text", "Wait"},   {"logo_text", nullptr}}));
  ARPanel* w = window("ops", "form");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(control(w, "logo")->is_visible());
  EXPECT_TRUE(dynamic_cast<Button*>(control(w, "ok"))->is_disabled());
  EXPECT_EQ(dynamic_cast<Label*>(control(w, "title"))->text(), "untitled") << "refused changes changed nothing";

  // Once the toolkit is gone it opens and shows nothing.
  ARToolkit* kit = apps->kit("ops");
  kit->dispose();
  EXPECT_EQ(kit->panel("late", Record{{"type", "native"}, {"scene", "ui/form.json"}}, Vec2(0.5f, 0.3f),
                       Record{{"local", Record{{"p", {0, 0, 0}}}}}),
            nullptr);
  EXPECT_FALSE(kit->panel_open(w));
}

}  // namespace
