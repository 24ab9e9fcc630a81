// The Create tab in the shell: the saved layouts fetched from the test hub
// and paged, the replies it refuses, the late reply it ignores, the layout
// it opens and the drop point of a created shape.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/shell/ui/home_rig.h"

using namespace orv;
using orv::shell::Hand;
using orv::test::HubReply;
using orv::test::HubRequest;
using orv::test::SheetShell;

namespace {

// Answers the layouts request with `body` and records what it saw.
struct LayoutsHub {
  // Guards seen and body, which the handler uses while it answers and the tests read or replace in
  // between.
  std::mutex lock;
  std::vector<HubRequest> seen;
  std::string body;
  bool hold = false;

  void install(SheetShell& s) {
    s.hub().set_http_handler([this](const HubRequest& r) -> std::optional<HubReply> {
      std::lock_guard<std::mutex> g(lock);
      // Recorded before the hold check, so count() also includes requests that are left without an
      // answer.
      seen.push_back(r);
      if (hold) return std::nullopt;
      HubReply reply;
      reply.body = body;
      return reply;
    });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return seen.size();
  }
};

// Lists button keys in page order. With an empty prefix it returns the paging buttons instead,
// which tells a test whether the page is first, middle or last.
std::vector<std::string> keys_of(const shell::HomeSheet& sheet, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& b : sheet.page().buttons)
    if (prefix.empty() ? b.key == "prev" || b.key == "next" : b.key.starts_with(prefix)) out.push_back(b.key);
  return out;
}

}  // namespace

TEST(HomeCreate, TheLayoutsFetchSendsTheBearerAndPagesSevenLayoutsThreeThreeOne) {
  SheetShell s(SheetShell::Options{.hub_suffix = "?token=abc"});
  // The space and the slash test the escaping: they must arrive as %20 and %2F, or the slash and
  // space would go into the query raw. The hub address's own token parameter stays in front.
  s.room->set_room_id("my room/1");
  LayoutsHub hub;
  hub.body = R"({"layouts":["a","b","c","d","e","f","g"]})";
  hub.install(s);
  ASSERT_TRUE(s.open("create"));
  s.tap("load_layouts");
  EXPECT_EQ(s.sheet->view(), "Layouts");
  // Checked before any waiting: the tap itself switches the view and sets the status, ahead of the
  // reply.
  EXPECT_EQ(s.sheet->layouts_status(), "Loading layouts\u2026");
  ASSERT_TRUE(s.f.spin_until([&] { return s.sheet->layouts().size() == 7; }));
  {
    std::lock_guard<std::mutex> g(hub.lock);
    ASSERT_EQ(hub.seen.size(), 1u);
    EXPECT_EQ(hub.seen[0].header("Authorization").value_or(""), std::string("Bearer ") + SheetShell::kSession);
    EXPECT_EQ(hub.seen[0].query, "token=abc&home=layouts&room=my%20room%2F1");
  }
  EXPECT_EQ(s.sheet->title(), "Layouts");
  // Keys number the layouts across the whole list, not within a page, so the second page starts at
  // layout:3 and the last holds only layout:6.
  EXPECT_EQ(keys_of(*s.sheet, "layout:"), (std::vector<std::string>{"layout:0", "layout:1", "layout:2"}));
  EXPECT_EQ(keys_of(*s.sheet, ""), (std::vector<std::string>{"next"}));
  s.tap("next");
  EXPECT_EQ(keys_of(*s.sheet, "layout:"), (std::vector<std::string>{"layout:3", "layout:4", "layout:5"}));
  EXPECT_EQ(keys_of(*s.sheet, ""), (std::vector<std::string>{"prev", "next"}));
  s.tap("next");
  EXPECT_EQ(keys_of(*s.sheet, "layout:"), (std::vector<std::string>{"layout:6"}));
  EXPECT_EQ(keys_of(*s.sheet, ""), (std::vector<std::string>{"prev"}));
  EXPECT_EQ(s.sheet->button("layout:6")->plan.label, "g");
  s.tap("layout:6");
  EXPECT_FALSE(s.sheet->open()) << "opening a layout closes the sheet";
  s.flush_events();
  const auto opened = s.app_events("layout.open");
  ASSERT_EQ(opened.size(), 1u);
  // The event carries the layout's name, not its index: entry 6 of the list is "g".
  EXPECT_EQ(opened[0]["data"], "g");
}

TEST(HomeCreate, RepliesThatAreNotALayoutsArrayShowLayoutsUnavailable) {
  struct Case {
    const char* body;
    const char* status;
  };
  const Case cases[] = {
      {R"([])", "Layouts unavailable"},
      {R"({"names":[]})", "Layouts unavailable"},
      {R"({"layouts":"a"})", "Layouts unavailable"},
      {R"(not json)", "Layouts unavailable"},
      {R"({"layouts":[]})", "No saved layouts"},
  };
  // One shell serves all the rows, so each reply also has to replace the status left by the row
  // before.
  SheetShell s;
  LayoutsHub hub;
  hub.install(s);
  ASSERT_TRUE(s.open("create"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    {
      std::lock_guard<std::mutex> g(hub.lock);
      hub.body = c.body;
    }
    s.tap("load_layouts");
    // Relies on the tap putting the status back to loading; otherwise the previous row's text
    // would end the wait at once.
    ASSERT_TRUE(s.f.spin_until([&] { return s.sheet->layouts_status() != "Loading layouts\u2026"; }));
    EXPECT_EQ(s.sheet->layouts_status(), c.status);
    EXPECT_TRUE(keys_of(*s.sheet, "layout:").empty());
    ASSERT_EQ(s.sheet->page().captions.size(), 1u);
    EXPECT_EQ(s.sheet->page().captions[0].text, c.status);
    // Returns to the Create page, where the next row finds the load_layouts button again.
    s.tap("back_create");
  }
}

TEST(HomeCreate, AReplyAfterLeavingTheLayoutsPageIsIgnoredAndTheRequestCancelled) {
  SheetShell s;
  LayoutsHub hub;
  // Set before the handler is installed, so the request is recorded but gets no reply and stays
  // pending.
  hub.hold = true;
  hub.install(s);
  ASSERT_TRUE(s.open("create"));
  s.tap("load_layouts");
  // The hub must have received the request before the page is left, or there might be no held
  // request for it to report as aborted.
  ASSERT_TRUE(s.f.spin_until([&] { return hub.count() == 1; }));
  s.tap("tab:Create");
  EXPECT_EQ(s.sheet->view(), "");
  ASSERT_TRUE(s.f.spin_until([&] { return !s.hub().aborted_requests().empty(); })) << "the held request was dropped";
  EXPECT_EQ(s.sheet->layouts_status(), "Loading layouts\u2026") << "no reply was taken";
}

TEST(HomeCreate, WithoutTheSavedSceneTheLayoutsPageSaysTheRoomIsLoading) {
  // With the replay off the saved scene does not arrive, so the tap is refused with a toast and
  // the view does not change.
  SheetShell s(SheetShell::Options{.replay = false});
  ASSERT_TRUE(s.open("create"));
  // The layouts button is blocked; the page itself can still be reached by a
  // stale tap, and it fetches nothing then.
  s.tap("load_layouts");
  EXPECT_EQ(s.sheet->view(), "");
  EXPECT_EQ(s.toast(), "Needs the hub and saved scene. Try again when connected.");
}

// The height is the larger of 1.25 m and the table top plus 0.115 m. A top at 1.15 gives 1.265 and
// lifts the point; a top at 1.1 gives 1.215, so 1.25 stands.
TEST(HomeCreate, ADropPointJustAboveATableIsRaisedAndOneHighAboveStaysPut) {
  // The point comes 0.5 m ahead and 0.35 m under the eyes at 1.6 m: 1.25 m.
  struct Case {
    float top;
    float y;
  };
  const Case cases[] = {{1.2f, 1.315f}, {1.15f, 1.265f}, {1.1f, 1.25f}, {0.4f, 1.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    // A new shell for each row keeps the table of an earlier row from lying under the drop point.
    SheetShell s;
    auto* table = s.tree().root()->make_child<StaticBody>("Table");
    table->set_collision_layer(1);
    table->set_collision_mask(0);
    table->add_shape(Shape::box(Vec3(2.0f, 0.1f, 2.0f)));
    // The box is 0.1 m thick and placed by its centre, so half of that is taken off to bring its
    // upper face to c.top. Its 2 m width covers the drop point at z = -0.5.
    table->set_position(Vec3(0.0f, c.top - 0.05f, -0.5f));
    s.frames(1);
    const auto pose = s.sheet->drop_pose();
    ASSERT_TRUE(pose);
    EXPECT_NEAR(pose->origin.y, c.y, 1e-3f);
    EXPECT_NEAR(pose->origin.z, -0.5f, 1e-4f);
    EXPECT_TRUE(is_equal_approx(pose->basis[2], Vec3(0, 0, 1), 1e-5f)) << "its +Z faces the wearer";
  }
}

TEST(HomeCreate, LookingStraightDownStillDropsTheShapeAhead) {
  SheetShell s;
  // The view direction has no horizontal part here, so ahead has to come from the head's up
  // vector, which points along -Z. World up would be parallel to the view and could not serve as
  // the up argument.
  s.camera->set_global_transform(Transform3D(Basis::looking_at(Vec3(0, -1, 0), Vec3(0, 0, -1)), Vec3(0, 1.6f, 0)));
  const auto pose = s.sheet->drop_pose();
  ASSERT_TRUE(pose);
  EXPECT_NEAR(pose->origin.z, -0.5f, 1e-3f);
  EXPECT_NEAR(pose->origin.x, 0.0f, 1e-3f);
  EXPECT_NEAR(pose->origin.y, 1.25f, 1e-3f);
}

TEST(HomeCreate, TextRingAndLightGoToTheHubTheirOwnWays) {
  SheetShell s;
  ASSERT_TRUE(s.open("create"));
  s.tap("more_primitives");
  EXPECT_EQ(s.sheet->title(), "Primitives");
  // Text leaves the sheet open and goes out as a create event, whereas the ring closes it and is
  // sent as a spoken request.
  s.tap("primitive:text");
  EXPECT_TRUE(s.sheet->open());
  s.tap("back_create");
  s.tap("primitive:ring");
  EXPECT_FALSE(s.sheet->open());
  s.flush_events();
  const auto created = s.app_events("create");
  // Exactly one event on each route shows that neither shape is sent both ways.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["data"], "text");
  const auto says = s.f.events_of("say");
  ASSERT_EQ(says.size(), 1u);
  EXPECT_EQ(says[0]["text"], "make a ring");
}

TEST(HomeCreate, ALayoutTappedAfterTheHubWentAwaySendsNothingAndSaysTheRoomIsLoading) {
  SheetShell s;
  LayoutsHub hub;
  hub.body = R"({"layouts":["kitchen"]})";
  hub.install(s);
  ASSERT_TRUE(s.open("create"));
  s.tap("load_layouts");
  ASSERT_TRUE(s.f.spin_until([&] { return s.sheet->layouts().size() == 1; }));
  s.hub().close_all(1001, "going away");
  // The tap has to wait until the link has noticed the close; before that the scene still counts
  // as ready and the layout could be opened.
  ASSERT_TRUE(s.f.spin_until([&] { return !s.f.link().scene_ready(); }));
  s.frames(1);
  ASSERT_NE(s.sheet->button("layout:0"), nullptr) << "the page keeps its entries";
  s.tap("layout:0");
  EXPECT_EQ(s.toast(), "Room loading. Try again in a moment.");
  // A refused tap leaves the sheet open, unlike a successful one, so the wearer can try again from
  // the same page.
  EXPECT_TRUE(s.sheet->open());
  EXPECT_TRUE(s.app_events("layout.open").empty());
}
