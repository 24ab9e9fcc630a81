// What the scene reaches through views rather than by name or by cast: the
// windows the hub put, the performance readout and the edit card, each only
// while it is there.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "shell/core/object_editor_card.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "shell/room/room.h"
#include "shell/xr/perf_readout.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

Record put(Record thing) { return Record{{"op", "put"}, {"thing", std::move(thing)}}; }

Record web_thing(const char* id) {
  return Record{{"id", id},
                {"kind", "panel"},
                {"content", {{"type", "web"}, {"url", "https://example.org/"}}},
                {"size", {0.8, 0.5}},
                {"pose", {{"p", {0, 1.4, -1}}}}};
}

Record box_thing(const char* id) {
  return Record{{"id", id},
                {"kind", "node"},
                {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}},
                {"pose", {{"p", {0.5, 1.0, -1.5}}}}};
}

Record focus(const char* id) { return Record{{"op", "focus"}, {"id", id}}; }
Record browse(const char* id) { return Record{{"op", "browse"}, {"id", id}, {"action", "reload"}}; }
Record perf(bool enabled) { return Record{{"op", "perf"}, {"enabled", enabled}}; }

// An edit card that offers itself to the scene as the real one does, and
// records what the scene asks of it.
class CardStandIn : public Node, public ObjectEditorCard {
 public:
  CardStandIn() : Node("ObjectEditor") {}
  bool open_for(const std::string& id) override {
    opened.push_back(id);
    return true;
  }
  bool back() override {
    ++backs;
    return true;
  }
  std::vector<std::string> opened;
  int backs = 0;

 protected:
  void _enter_tree() override {
    if (SceneView* scene = SceneView::of(tree())) scene->register_object_editor(*this, *this);
  }
  void _exit_tree() override {
    if (SceneView* scene = SceneView::of(tree())) scene->unregister_object_editor(*this);
  }
};

using SceneViews = orv::test::ConnectedShell;

}  // namespace

TEST_F(SceneViews, AWindowThePanelHandlerMadeIsReachedByIdOnlyWhileItsNodeLives) {
  Record r = f.run_ops(Record::array({put(web_thing("w")), put(box_thing("crate"))}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  ASSERT_EQ(r[1]["ok"], true) << r[1];
  auto* panel = dynamic_cast<ARPanel*>(scene->node_for("w"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(scene->window_for("w"), static_cast<SceneWindow*>(panel)) << "the handler's answer is kept";
  EXPECT_EQ(scene->window_for("crate"), nullptr) << "a node thing is no window";
  EXPECT_EQ(scene->window_for("ghost"), nullptr);

  r = f.run_ops(Record::array({focus("crate"), browse("crate"), focus("w")}));
  EXPECT_EQ(r[0], (Record{{"ok", false}, {"msg", "no visible panel"}}));
  EXPECT_EQ(r[1], (Record{{"ok", false}, {"msg", "no visible web panel or unsupported address"}}));
  EXPECT_EQ(r[2], (Record{{"ok", true}}));
  EXPECT_EQ(scene->focus_id(), "w");
  EXPECT_EQ(scene->get_focused_panel(), static_cast<SceneWindow*>(panel));

  // The window frees itself while still stored: nothing reaches the freed window.
  panel->free_now();
  EXPECT_EQ(scene->window_for("w"), nullptr);
  EXPECT_EQ(scene->get_focused_panel(), nullptr);
  r = f.run_ops(Record::array({focus("w"), browse("w"),
                               Record{{"op", "type"}, {"id", "w"}, {"text", "hi"}, {"submit", false}}}));
  EXPECT_EQ(r[0]["msg"], "no visible panel");
  EXPECT_EQ(r[1]["msg"], "no visible web panel or unsupported address");
  EXPECT_EQ(r[2]["msg"], "no focused field in a visible web panel");

  // A put of the same id reaches the new window.
  r = f.run_ops(Record::array({put(web_thing("w"))}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  auto* again = dynamic_cast<ARPanel*>(scene->node_for("w"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(scene->window_for("w"), static_cast<SceneWindow*>(again));
}

TEST_F(SceneViews, ThePerfOpReachesTheReadoutInTheTreeWhileItIsThere) {
  const Record unavailable{{"ok", false}, {"msg", "performance readout unavailable"}};
  EXPECT_EQ(f.run_ops(Record::array({perf(true)}))[0], unavailable) << "no readout yet";

  // A readout made after the scene, as the start-up scene makes it.
  auto* readout = f.tree().root()->make_child<PerfReadout>();
  Record r = f.run_ops(Record::array({perf(true)}));
  EXPECT_EQ(r[0]["ok"], true) << r[0];
  EXPECT_TRUE(readout->capturing());

  // Out of the tree it is no longer reached, and a freed one never is.
  std::unique_ptr<Node> away = f.tree().root()->remove_child(readout);
  EXPECT_EQ(f.run_ops(Record::array({perf(false)}))[0], unavailable);
  away.reset();
  EXPECT_EQ(f.run_ops(Record::array({perf(true)}))[0], unavailable);

  // The newest readout answers; when it goes, the one before it is not
  // reached through it.
  auto* first = f.tree().root()->make_child<PerfReadout>();
  auto* second = f.tree().root()->make_child<PerfReadout>();
  r = f.run_ops(Record::array({perf(true)}));
  EXPECT_EQ(r[0]["ok"], true) << r[0];
  EXPECT_TRUE(second->capturing());
  EXPECT_FALSE(first->capturing());
  second->free_now();
  EXPECT_EQ(f.run_ops(Record::array({perf(false)}))[0], unavailable);
}

TEST_F(SceneViews, TheEditCardIsReachedWhileItIsInTheTreeAndNeverOnceFreed) {
  EXPECT_FALSE(scene->open_object_editor("crate")) << "no card and no maker";

  auto* card = scene->make_child<CardStandIn>();
  EXPECT_TRUE(scene->open_object_editor("crate"));
  EXPECT_EQ(card->opened, std::vector<std::string>{"crate"});
  EXPECT_TRUE(scene->back_shell_tool());
  EXPECT_EQ(card->backs, 1);

  // Taken out of the tree, the card is left alone.
  std::unique_ptr<Node> away = scene->remove_child(card);
  EXPECT_FALSE(scene->open_object_editor("lamp"));
  EXPECT_FALSE(scene->back_shell_tool());
  EXPECT_EQ(card->opened.size(), 1u);
  EXPECT_EQ(card->backs, 1);
  away.reset();

  // A maker makes the card on the first request and again once it was freed.
  int made = 0;
  scene->set_object_editor_maker([&made]() -> std::unique_ptr<Node> {
    ++made;
    return std::make_unique<CardStandIn>();
  });
  EXPECT_TRUE(scene->open_object_editor("lamp"));
  EXPECT_TRUE(scene->open_object_editor("vase"));
  EXPECT_EQ(made, 1);
  auto* first = dynamic_cast<CardStandIn*>(scene->find_child("ObjectEditor"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->opened, (std::vector<std::string>{"lamp", "vase"}));
  first->free_now();
  EXPECT_TRUE(scene->open_object_editor("cup"));
  EXPECT_EQ(made, 2);
  auto* second = dynamic_cast<CardStandIn*>(scene->find_child("ObjectEditor"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->opened, std::vector<std::string>{"cup"});
}
