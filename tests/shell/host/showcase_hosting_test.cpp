#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/core/fun_mode.h"
#include "shell/core/hub_op.h"
#include "shell/host/scene.h"
#include "shell/room/room.h"
#include "shell/showcase/quote_card.h"
#include "shell/ui/home_sheet.h"
#include "shell/showcase/quote_stage.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "shell/showcase/splat/toss.h"
#include "tests/support/link_fixture.h"
#include "tests/support/showcase_stages.h"
#include "scripts/sample_assets/splat_bake.h"

namespace orv::shell {
namespace {

// Fun Mode as the scene drives it, recording what it was asked.
class FunStandIn : public Node, public FunMode {
 public:
  FunStandIn() : Node("MatrixMode") {}
  bool voice_commands_enabled() const override { return on; }
  bool try_voice_command(const std::string&, bool) override { return false; }
  void set_enabled(bool enabled) override { on = enabled; }
  void set_origin(const Vec3& o) override { origin = o; }
  void cancel() override {
    ++cancels;
    finished.emit();
  }
  bool start_sphere_build() override { return true; }
  bool start_cell_build() override { return cell_builds; }
  std::string current_build_status() const override { return "Building."; }
  Record split_studio_cell() override { return Record{{"ok", true}, {"msg", "split"}}; }
  Record enter_microscopic_world() override {
    ++dives;
    return Record{{"ok", true}, {"msg", "enter"}};
  }
  // Counts the questions so that a test can tell when a waiting "enter-cell" has reached the
  // scene.
  bool dive_preparing() override {
    ++asked_preparing;
    return preparing;
  }
  bool on = true;
  bool preparing = false;
  int asked_preparing = 0;
  int dives = 0;
  bool cell_builds = true;
  int cancels = 0;
  // Empty until an origin is handed over, which tells "never set" apart from a point at zero.
  std::optional<Vec3> origin;
};

const Record kAllCaps = Record::array({"showcase.wall", "showcase.sites", "showcase.matrix", "showcase.splat"});

class Hosting : public ::testing::Test {
 protected:
  explicit Hosting(bool desktop_room = true) : f(true, desktop_room) {}
  // A separate step rather than SetUp, so that a test can choose its capabilities and change paths
  // before the shell connects.
  void connect(Record caps = kAllCaps) {
    Os& os = f.tree().os();
    os.set_feature("linux", true);
    os.set_feature("android", false);
    os.set_headless(true);
    // Home and phone folders are moved under the fixture's user directory, and a garden directory
    // set on the machine is cleared. Otherwise the outcome would depend on who runs the tests, and
    // "open" could find a bake where a refusal is expected.
    os.set_env("HOME", fs::join(f.user_dir(), "home"));
    os.set_env("SPLAT_PHONE_DIR", phone_dir());
    os.set_env("ORVANE_SPLAT_GARDEN_DIR", std::nullopt);
    (void)fs::make_dirs(phone_dir());
    f.welcome_on_hello("s1", std::move(caps));
    ASSERT_TRUE(f.wait_connected());
    scene = f.tree().singleton<Scene>();
    room = f.tree().singleton<Room>();
    ASSERT_TRUE(scene && room);
    head = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
    head->set_position(Vec3(0, 1.6f, 0));
  }
  std::string phone_dir() const { return fs::join(f.user_dir(), "phone"); }
  // A reply without results becomes an empty Record, so the caller's comparison fails instead of
  // an index going out of range.
  Record op(Record o) {
    const Record r = f.run_ops(Record::array({std::move(o)}));
    return r.is_array() && !r.empty() ? r[0] : Record();
  }
  Record splat(const char* action) { return op(Record{{"op", "showcase.splat"}, {"action", action}}); }
  // The quote action travels as a field of the toast op. "quiet" is added only when it is true, so
  // the other calls also cover its absence.
  Record quote(const char* action, const char* text = "Quote", bool quiet = false) {
    Record o{{"op", "toast"}, {"text", text}, {"quote", action}};
    if (quiet) o["quiet"] = true;
    return op(std::move(o));
  }
  // Call this after connect(), which clears the variable set here.
  void use_bake() {
    const std::string dir = fs::join(f.user_dir(), "bake");
    test::write_splat_bake(dir, test::small_bake());
    f.tree().os().set_env("ORVANE_SPLAT_GARDEN_DIR", dir);
  }
  FunStandIn* fun_mode(bool on = true) {
    auto* fun = scene->session_windows()->make_child<FunStandIn>();
    fun->on = on;
    test::matrix_stage(*scene).set_mode(fun, fun);
    fun->finished.connect(scene, [s = scene] { test::matrix_stage(*s).set_mode(nullptr, nullptr); });
    return fun;
  }
  // Runs frames until the waiting toss has happened, yielding each time so that the loading worker
  // gets to run. It also stops when the stage is gone or after 200000 rounds, so the caller must
  // check toss() itself.
  void settle_bake() {
    for (int i = 0; i < 200000 && test::splat_stage(*scene) && !test::splat_stage(*scene)->toss(); ++i) {
      std::this_thread::yield();
      f.tree().step(16);
    }
  }

  test::LinkFixture f;
  Scene* scene = nullptr;
  Room* room = nullptr;
  Camera* head = nullptr;
};

TEST_F(Hosting, WithoutItsCapabilityAShowcaseOpAnswersItsTextAndOpensNothing) {
  connect(Record::array());
  // Counted before the ops, so that a refused op which still left a window behind would show.
  const std::size_t before = scene->session_windows()->child_count();
  const std::pair<const char*, const char*> cases[] = {
      {"showcase.wall", "Orvane wall demo is unavailable."},
      {"showcase.sites", "Sites showcase is unavailable."},
      {"showcase.matrix", "Fun Mode is unavailable."},
      {"showcase.splat", "Backyard splat is unavailable."},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const Record r = op(Record{{"op", name}, {"action", "open"}});
    EXPECT_EQ(r, (Record{{"ok", false}, {"msg", text}}));
  }
  EXPECT_EQ(scene->session_windows()->child_count(), before);
}

// "enter-cell" while the flight is still built a step a frame is answered
// once the build ends, by the dive; one whose time runs out first dives at
// its deadline (the dive finishes the build at once).
TEST_F(Hosting, AnEnterCellWhileTheFlightBuildsIsAnsweredWhenTheBuildEndsOrAtItsDeadline) {
  connect();
  FunStandIn* fun = fun_mode();
  const Record enter{{"op", "showcase.matrix"}, {"action", "enter-cell"}};

  fun->preparing = true;
  // send_ops returns the batch's number without waiting for the ack, as run_ops would; this answer
  // is meant to stay out for a while.
  const std::int64_t waited = f.send_ops(Record::array({enter}));
  // The op must have reached the scene before the frames below are counted, or a missing ack would
  // prove nothing. The 30 steps then cover 480 ms with the flight still building.
  ASSERT_TRUE(f.spin_until([&] { return fun->asked_preparing > 0; }));
  for (int i = 0; i < 30; ++i) f.tree().step(16);
  EXPECT_TRUE(f.ack_of(waited).is_null()) << "answered while the flight was still being built";
  EXPECT_EQ(fun->dives, 0);
  fun->preparing = false;
  ASSERT_TRUE(f.spin_until([&] { return !f.ack_of(waited).is_null(); }));
  EXPECT_EQ(f.ack_of(waited)["results"], Record::array({Record{{"ok", true}, {"msg", "enter"}}}));
  EXPECT_EQ(fun->dives, 1);

  fun->preparing = true;
  const std::int64_t late = f.send_ops(Record::array({enter}));
  // preparing stays true here, so only the deadline can end the wait. Each round moves the tree's
  // clock on by 16 ms to get there.
  ASSERT_TRUE(f.spin_until([&] {
    f.tree().step(16);
    return !f.ack_of(late).is_null();
  }));
  EXPECT_EQ(f.ack_of(late)["results"], Record::array({Record{{"ok", true}, {"msg", "enter"}}}));
  EXPECT_EQ(fun->dives, 2);
}

TEST_F(Hosting, WithItsCapabilityAShowcaseOpRunsWhileTheRoomIsNotLocked) {
  connect();
  // With mapping off the room is not locked, which the next check makes sure of before the ops are
  // tried.
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  ASSERT_FALSE(room->locked());
  EXPECT_EQ(op(Record{{"op", "showcase.matrix"}, {"action", "off"}}), (Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  EXPECT_EQ(op(Record{{"op", "showcase.sites"}, {"action", "close"}}), (Record{{"ok", true}, {"msg", "Sites closed."}}));
  EXPECT_EQ(splat("close"), (Record{{"ok", true}, {"msg", "Backyard closed."}}));
  // The quote rides on the toast op, which keeps its own requirements.
  EXPECT_EQ(quote("close")["msg"], "room not locked");
}

TEST_F(Hosting, FunModeAnswersWithoutFunMode) {
  connect();
  const std::pair<Record, const char*> cases[] = {
      {{{"action", "off"}}, "Fun Mode off."},
      {{{"action", "build-cell"}}, "Open Creative Mode to begin the cell lesson."},
      {{{"action", "on"}}, "Lock and scan the room to use Fun Mode."},
      {{{"action", "spawn-sphere"}}, "Enter Fun Mode to make a sphere."},
      {{{"action", "split-cell"}}, "Enter Fun Mode and build a human cell to open the Creative Studio."},
      {{{"action", "enter-cell"}}, "Enter Fun Mode and build a human cell to open the Creative Studio."},
      {{{"action", "dance"}}, "Unknown Fun Mode command."},
      {{{"action", "prewarm"}}, "Prewarming Conservatory and Living Scale."},
  };
  // The fields are copied and given their op name here. Only two of the answers are successes, so
  // the expected "ok" is worked out from the text: an exact match for "Fun Mode off.", and a match
  // at position 0 for "Prewarming".
  for (const auto& [fields, text] : cases) {
    Record o = fields;
    o["op"] = "showcase.matrix";
    SCOPED_TRACE(o.dump());
    const Record r = op(o);
    EXPECT_EQ(r["msg"], text);
    EXPECT_EQ(r["ok"], std::string(text) == "Fun Mode off." || std::string(text).rfind("Prewarming", 0) == 0);
  }
  // None of the actions, the refused "on" included, may leave a Fun Mode behind.
  EXPECT_EQ(scene->matrix_mode(), nullptr);
}

TEST_F(Hosting, FunModeOnReEnablesTheRunningOneAndIgnoresTheHubsOrigin) {
  connect();
  FunStandIn* fun = fun_mode(false);  // receding
  // This goes through the hub's reader, which drops the origin, while the direct call to
  // apply_matrix_showcase further down passes it by. That is why the same field has an effect only
  // there.
  const Record r = op(Record{{"op", "showcase.matrix"}, {"action", "on"}, {"origin", {1.0, 2.0, 3.0}}});
  EXPECT_EQ(r, (Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  EXPECT_TRUE(fun->on);
  EXPECT_FALSE(fun->origin) << "the hub's origin is never a point: the wave starts at the head";
  EXPECT_EQ(scene->matrix_mode(), fun) << "no second Fun Mode";
  // The launcher's pinch point does move the wave.
  (void)scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "on"}, {"origin", {0.1, 1.3, -0.3}}});
  ASSERT_TRUE(fun->origin);
  EXPECT_FLOAT_EQ(fun->origin->z, -0.3f);
  // "off" recedes; "immediate" cancels at once.
  EXPECT_EQ(op(Record{{"op", "showcase.matrix"}, {"action", "off"}})["msg"], "Fun Mode off.");
  EXPECT_FALSE(fun->on);
  EXPECT_EQ(fun->cancels, 0);
  fun->on = true;
  (void)op(Record{{"op", "showcase.matrix"}, {"action", "off"}, {"immediate", true}});
  EXPECT_EQ(fun->cancels, 1);
  EXPECT_EQ(scene->matrix_mode(), nullptr);
}

TEST_F(Hosting, TheHubReaderDropsOnlyFunModesOrigin) {
  const OpRead fun = HubOp::read(Record{{"op", "showcase.matrix"}, {"action", "on"}, {"origin", {1, 2, 3}}});
  ASSERT_TRUE(fun.op);
  EXPECT_EQ(fun.op->as<ShowcaseOp>().record, (Record{{"op", "showcase.matrix"}, {"action", "on"}}));
  // The sites op keeps its origin, even one that is a bare number, so the removal is tied to the
  // op's name and not to the field.
  const OpRead sites = HubOp::read(Record{{"op", "showcase.sites"}, {"action", "open"}, {"origin", 1}});
  ASSERT_TRUE(sites.op);
  EXPECT_TRUE(sites.op->as<ShowcaseOp>().record.contains("origin"));
}

TEST_F(Hosting, BuildCellInTheAdvertSwitchesFunModeOnAndCancelsItWhenTheStudyCannotBePlaced) {
  connect();
  f.tree().os().set_feature("pcvr_ad", true);
  FunStandIn* fun = fun_mode(false);
  // The study fails after Fun Mode was switched on, so the op has to undo that: one cancel, whose
  // signal empties the stage.
  fun->cell_builds = false;
  EXPECT_EQ(op(Record{{"op", "showcase.matrix"}, {"action", "build-cell"}}),
            (Record{{"ok", false}, {"msg", "Could not place the study. Check the room and table alignment."}}));
  EXPECT_EQ(fun->cancels, 1);
  EXPECT_EQ(scene->matrix_mode(), nullptr);
  // A Fun Mode that places its study stays.
  FunStandIn* placed = fun_mode(true);
  EXPECT_EQ(op(Record{{"op", "showcase.matrix"}, {"action", "build-cell"}}),
            (Record{{"ok", true}, {"msg", "Building."}}));
  EXPECT_EQ(placed->cancels, 0);
}

TEST_F(Hosting, TheBackyardGivesWayToAnEnabledFunModeAndCancelsARecedingOne) {
  // The source package: the built one's sample garden would open.
  f.tree().paths().set_package_dir(std::string(ORVANE_SOURCE_DIR) + "/package");
  connect();
  FunStandIn* fun = fun_mode(true);
  // An enabled Fun Mode wins: the op is refused before anything is cancelled or opened.
  EXPECT_EQ(splat("open"), (Record{{"ok", false}, {"msg", "Exit Fun Mode to open the backyard."}}));
  EXPECT_EQ(fun->cancels, 0);
  EXPECT_EQ(test::splat_stage(*scene), nullptr);
  fun->on = false;
  // No bake on this machine: the stage's own refusal, after Fun Mode went.
  EXPECT_EQ(splat("open")["msg"], SplatShowcase::BAKE_UNAVAILABLE);
  // The receding Fun Mode is cancelled even though the backyard then fails to open, so making way
  // comes before the look for the bake.
  EXPECT_EQ(fun->cancels, 1);
  EXPECT_EQ(scene->matrix_mode(), nullptr);
  EXPECT_EQ(test::splat_stage(*scene), nullptr);
  EXPECT_EQ(splat("peel")["msg"], "Unknown backyard command.");
}

TEST_F(Hosting, ABackyardTossWhileTheBakeLoadsWaitsForIt) {
  connect();
  use_bake();
  // Both ops go in one batch, so the toss follows the open directly. Two round trips would give
  // the loading worker time to finish in between.
  const Record batch = f.run_ops(Record::array({Record{{"op", "showcase.splat"}, {"action", "open"}},
                                                Record{{"op", "showcase.splat"}, {"action", "toss"}}}));
  ASSERT_EQ(batch[0]["ok"], true) << batch;
  EXPECT_EQ(batch[0]["msg"], SplatShowcase::OPENED);
  EXPECT_EQ(batch[1], (Record{{"ok", true}, {"msg", "Getting the backyard photo ready."}}));
  ASSERT_NE(test::splat_stage(*scene), nullptr);
  // The answer above was given while the bake loaded; a worker may bring the
  // bake in before the batch's ack reaches the test, and the waiting toss
  // then has happened already.
  EXPECT_TRUE(test::splat_stage(*scene)->demo_pending() || test::splat_stage(*scene)->toss());
  settle_bake();
  ASSERT_NE(test::splat_stage(*scene)->toss(), nullptr);
  EXPECT_EQ(test::splat_stage(*scene)->toss()->stage(), Toss::Stage::Bloom) << "the toss happened once the bake was in";
  EXPECT_TRUE(fs::exists(fs::join(phone_dir(), "state.json")));
  // With the bake in, a toss is carried out at once and gets a different answer from the one that
  // had to wait.
  EXPECT_EQ(splat("toss")["msg"], "Backyard tossed.");
  EXPECT_EQ(splat("close")["msg"], "Backyard closed.");
  EXPECT_EQ(test::splat_stage(*scene), nullptr);
}

TEST_F(Hosting, ThePlaceholderSitesAnswerEveryAction) {
  connect();
  // Site 0 and site 0.5 get the same answer, so a number that is not whole is refused like an
  // unknown one.
  const std::pair<Record, const char*> cases[] = {
      {{{"action", "open"}, {"assets", Record::object()}}, "Sites pack is unavailable."},
      {{{"action", "site"}, {"site", 0}}, "Unknown site."},
      {{{"action", "site"}, {"site", 0.5}}, "Unknown site."},
      {{{"action", "variant"}, {"variant", "grasses"}}, "Unknown planting variant."},
      {{{"action", "step"}, {"direction", 1}}, "Open today's sites first."},
      {{{"action", "close"}}, "Sites closed."},
      {{{"action", "tour"}}, "Unknown sites command."},
  };
  for (const auto& [fields, text] : cases) {
    Record o = fields;
    o["op"] = "showcase.sites";
    SCOPED_TRACE(o.dump());
    EXPECT_EQ(op(o)["msg"], text);
  }
  // No answer above may have opened a showcase, not even the one to "open".
  EXPECT_EQ(test::sites_showcase(*scene), nullptr);
}

TEST_F(Hosting, TheQuoteFieldDraftsUpdatesSendsAndCloses) {
  connect();
  // Before the first draft there is no card. "close" then answers with a hint and a failure, the
  // same with quiet set is a plain success, and "send" asks for a draft.
  EXPECT_EQ(quote("close"), (Record{{"ok", false}, {"msg", "Look at the thing you want to change."}}));
  EXPECT_EQ(quote("close", "Quote", true), (Record{{"ok", true}}));
  EXPECT_EQ(quote("send"), (Record{{"ok", false}, {"msg", "Draft an email to the client first."}}));
  EXPECT_EQ(quote("print")["msg"], "Unknown quote action.");
  EXPECT_EQ(QuoteStage::of(&f.tree())->card(), nullptr) << "nothing was drafted";

  // The text names both plantings and a margin, so one draft shows which planting wins and that
  // the margin is noticed.
  EXPECT_EQ(quote("draft", "A woodland bed, or hydrangea? At a 40% Gross Margin"), (Record{{"ok", true}}));
  QuoteCard* card = QuoteStage::of(&f.tree())->card();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->parent(), scene->session_windows());
  EXPECT_EQ(card->state(), QuoteCard::State::Ready);
  EXPECT_EQ(card->_variant(), "woodland") << "woodland is tested before hydrangea";
  EXPECT_TRUE(card->_margin_basis());
  EXPECT_EQ(quote("update", "Update it"), (Record{{"ok", true}}));
  EXPECT_EQ(card->state(), QuoteCard::State::Updated);
  EXPECT_EQ(quote("send"), (Record{{"ok", true}}));
  EXPECT_EQ(card->state(), QuoteCard::State::Sent);

  // A second draft starts over on the same card: the variant goes back to the default and the
  // margin flag is cleared, with nothing kept from the woodland text.
  EXPECT_EQ(quote("draft", "Plain"), (Record{{"ok", true}}));
  EXPECT_EQ(card->_variant(), QuoteCard::DEFAULT_VARIANT);
  EXPECT_FALSE(card->_margin_basis());
  EXPECT_EQ(quote("close"), (Record{{"ok", true}}));
  EXPECT_EQ(card->state(), QuoteCard::State::Closed);
  EXPECT_EQ(QuoteStage::of(&f.tree())->card(), card) << "closing dismisses the card without freeing it";
}

// The card's close button is a home-menu target: its click closes the card
// whether or not the home sheet is open, and a click elsewhere does not.
TEST_F(Hosting, TheCardsCloseButtonClosesTheCardThroughTheHomeSheet) {
  connect();
  // The sheet is made but not opened in this test, so the clicks reach it while it is closed.
  auto* home = f.tree().root()->make_child<HomeSheet>();
  ASSERT_EQ(quote("draft"), (Record{{"ok", true}}));
  QuoteCard* card = QuoteStage::of(&f.tree())->card();
  ASSERT_NE(card, nullptr);
  home->click("shell:home/tab:Tools", Hand::Right);
  EXPECT_EQ(card->state(), QuoteCard::State::Ready);
  home->click("shell:home/quote_close", Hand::Right);
  EXPECT_EQ(card->state(), QuoteCard::State::Closed);
}

TEST_F(Hosting, OpeningAndWholeSceneClosesCloseTheShowcasesThatClash) {
  connect();
  use_bake();
  // Closing keeps the card, so a card that exists is not enough; its state has to be looked at
  // too.
  auto card_open = [&] { return QuoteStage::of(&f.tree())->card() && QuoteStage::of(&f.tree())->card()->state() != QuoteCard::State::Closed; };
  struct Case {
    const char* what;
    std::function<void()> act;
    bool quote_closed, backyard_closed, fun_cancelled;
  };
  // Switching Fun Mode on takes up the receding one again instead of replacing it, so it is the
  // one row without a cancel. The other rows close everything.
  const Case cases[] = {
      {"Fun Mode on", [&] { (void)op(Record{{"op", "showcase.matrix"}, {"action", "on"}}); }, true, true, false},
      {"room state change", [&] { room->lock("manual"); }, true, true, true},
      {"replay", [&] {
         (void)f.tree().spawn(nullptr, task_from([s = scene]() -> Task<> {
           (void)co_await s->load_scene(Record::array(), Record::array());
         }));
       }, true,
       true, true},
      // Last: the link stays down.
      {"hub link dropped", [&] {
         // The shell notices the drop some time later, hence the wait for the card to close. No op
         // can be sent after this.
         f.hub().close_all(1000, "bye");
         ASSERT_TRUE(f.spin_until([&] { return !card_open(); }));
       }, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(splat("open")["ok"], true);
    ASSERT_EQ(quote("draft")["ok"], true);
    ASSERT_TRUE(card_open());
    FunStandIn* fun = fun_mode(false);
    c.act();
    // One frame, so that work which was only queued, such as the replay's task, gets to run before
    // the checks.
    f.tree().step(16);
    EXPECT_EQ(!card_open(), c.quote_closed);
    EXPECT_EQ(test::splat_stage(*scene) == nullptr, c.backyard_closed);
    EXPECT_EQ(fun->cancels == 1, c.fun_cancelled);
    // Clears the ground for the next round: the first case leaves Fun Mode enabled, which would
    // refuse the next backyard, and drafting a quote needs a locked room again.
    if (scene->matrix_mode()) scene->close_matrix_mode();
    scene->close_splat();
    ASSERT_TRUE(f.spin_until([&] { return room->locked(); }));
  }
}

TEST_F(Hosting, OpeningTheBackyardClosesTheQuoteCard) {
  connect();
  use_bake();
  ASSERT_EQ(quote("draft")["ok"], true);
  ASSERT_EQ(splat("open")["ok"], true);
  // The card can be read without a null check because closing does not free it.
  EXPECT_EQ(QuoteStage::of(&f.tree())->card()->state(), QuoteCard::State::Closed);
}
}  // namespace
}  // namespace orv::shell
