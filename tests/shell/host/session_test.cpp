// What the scene does for the wearer: session windows, focus, undo, toasts.
#include <gtest/gtest.h>

#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/core/zmp.h"
#include "shell/panels/ar_panel.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::LinkFixture;

namespace {

// The camera plays the wearer's head, 1.6 m up, and toasts hang from it. The tree owns it, so the
// pointers kept here are only borrowed.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    f.welcome_on_hello();
    ASSERT_TRUE(f.wait_connected());
    scene = f.tree().singleton<Scene>();
    head = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
    head->set_position(Vec3(0, 1.6f, 0));
  }
  LinkFixture f;
  Scene* scene = nullptr;
  Camera* head = nullptr;
};

}  // namespace

TEST_F(Session, WindowIdsNeverRepeatAndTheirFocusReachesTheHubAsNull) {
  // Numbers go by requests, not by open windows: Browser takes 1, Terminal 2, Gallery 3 although 1
  // is closed by then, the refused plain http address 4 and Next 5.
  ASSERT_TRUE(scene->open_session_window("Browser", ARPanel::BLANK_URL));
  EXPECT_EQ(scene->focus_id(), "shell:session/1");
  ASSERT_TRUE(scene->open_session_window("Terminal", "https://term.example/"));
  scene->close_session_window("shell:session/1");
  EXPECT_EQ(scene->session_panel("shell:session/1"), nullptr);
  ASSERT_TRUE(scene->open_session_window("Gallery", ARPanel::BLANK_URL));
  EXPECT_NE(scene->session_panel("shell:session/2"), nullptr);
  EXPECT_NE(scene->session_panel("shell:session/3"), nullptr);
  // A refused address uses up its number too.
  EXPECT_FALSE(scene->open_session_window("Bad", "http://plain.example/"));
  ASSERT_TRUE(scene->open_session_window("Next", ARPanel::BLANK_URL));
  EXPECT_NE(scene->session_panel("shell:session/5"), nullptr);

  // Events arrive later than the calls, and on an empty list the loop below would pass without
  // checking anything.
  ASSERT_TRUE(f.spin_until([&] { return !f.events_of("panel_focus").empty(); }));
  for (const Record& e : f.events_of("panel_focus")) EXPECT_TRUE(e["id"].is_null());
  // The two windows at the same spot were slid apart.
  EXPECT_FALSE(is_equal_approx(scene->session_panel("shell:session/2")->global_position(),
                               scene->session_panel("shell:session/3")->global_position(), 0.05f));
  // Ops naming a session window never touch it.
  Record r = f.run_ops(Record::array({Record{{"op", "focus"}, {"id", "shell:session/2"}}}));
  EXPECT_EQ(r[0]["msg"], "session-local window");
}

TEST_F(Session, UndoRestoresOnlyWhatAPatchDidNotSupersede) {
  Record put{{"op", "put"},
             {"thing",
              {{"id", "w"},
               {"kind", "panel"},
               {"content", {{"type", "web"}, {"url", "https://a.example/"}}},
               {"size", {0.8, 0.5}},
               {"pose", {{"p", {0, 1.5, -1}}}}}}};
  f.run_ops(Record::array({put}));
  auto* w = dynamic_cast<ARPanel*>(scene->node_for("w"));
  ASSERT_NE(w, nullptr);
  // The wearer drags the window and makes it larger.
  const Transform3D before = w->transform();
  // The drag is played on the node itself, without a hub op, so it does not count as a patch. What
  // gets remembered is the state before it: the put's pose and 0.8 by 0.5.
  w->set_position(Vec3(0.4f, 1.2f, -1.2f));
  w->patch(ThingFields::read(Record{{"size", {1.0, 0.6}}}).value.value());
  scene->remember_manipulation(w, before, {0.8f, 0.5f});
  // Then the hub moves it: the drag's pose can no longer be undone.
  f.run_ops(Record::array({Record{{"op", "patch"}, {"id", "w"}, {"set", Record::object()}, {"place", {{"at", "point"}, {"p", {1, 1, -1}}}}}}));
  // The empty "set" leaves the size alone, so only the drag's pose is superseded: undo brings the
  // width back from 1.0 to 0.8 and leaves the window at the hub's spot.
  const Vec3 hub_spot = w->position();
  Record r = f.run_ops(Record::array({Record{{"op", "snapshot"}, {"undo", true}}}));
  EXPECT_EQ(r[0], (Record{{"ok", true}}));
  EXPECT_TRUE(is_equal_approx(w->position(), hub_spot));
  EXPECT_NEAR(w->size_m().x, 0.8f, 1e-5f);
  // One undo uses up the whole entry, even when half of it could not be applied.
  r = f.run_ops(Record::array({Record{{"op", "snapshot"}, {"undo", true}}}));
  EXPECT_EQ(r[0], (Record{{"ok", false}, {"msg", "Nothing to undo"}}));
  ASSERT_NE(scene->current_toast(), nullptr);
  EXPECT_EQ(scene->current_toast()->text(), "Nothing to undo.");
}

// In milliseconds on the tree's clock, the first toast ends at 1000 and the second, made at 600,
// at 1600. The checks at 1100 fall between the two, the last one at 1700 after both.
TEST_F(Session, TheFirstToastsTimerNeverRemovesTheSecond) {
  scene->toast("first", 1.0);
  f.tree().step(600);
  scene->toast("second", 1.0);
  // Ref turns false once the label is freed, where a raw pointer would dangle.
  Ref<TextLabel> second(scene->current_toast());
  f.tree().step(500);  // the first toast's second is over
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text(), "second");
  EXPECT_EQ(second->parent(), head);
  f.tree().step(600);
  EXPECT_FALSE(second);
}
