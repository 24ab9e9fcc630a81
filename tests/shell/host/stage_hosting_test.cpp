// The hub's showcase ops through the stage registry of the real shell: each
// opening closes the stages today's hosting rules say, and an op the welcome
// did not grant answers its stage's own refusal.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "scripts/sample_assets/splat_bake.h"
#include "shell/core/fun_mode.h"
#include "shell/core/showcase_stage.h"
#include "shell/host/scene.h"
#include "shell/room/room.h"
#include "shell/showcase/quote_card.h"
#include "shell/showcase/quote_stage.h"
#include "shell/showcase/sites_showcase.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "tests/support/link_fixture.h"
#include "tests/support/showcase_stages.h"

namespace orv::shell {
namespace {

// Fun Mode standing by, switched on or receding, counting its cancels.
class StandingFun : public Node, public FunMode {
 public:
  // The same object is both the scene node and the FunMode, which is why standing_fun hands it to
  // set_mode twice.
  StandingFun() : Node("MatrixMode") {}
  bool voice_commands_enabled() const override { return on; }
  bool try_voice_command(const std::string&, bool) override { return false; }
  void set_enabled(bool enabled) override { on = enabled; }
  void set_origin(const Vec3&) override {}
  // Counts first, then announces the end; the handler that standing_fun connects takes the mode
  // off the matrix stage in answer. The node does not free itself here, so a test can still read
  // cancels afterwards.
  void cancel() override {
    ++cancels;
    finished.emit();
  }
  bool start_sphere_build() override { return false; }
  bool start_cell_build() override { return false; }
  std::string current_build_status() const override { return ""; }
  Record split_studio_cell() override { return Record(); }
  Record enter_microscopic_world() override { return Record(); }
  bool on = false;
  int cancels = 0;
};

// A sites stage with content, standing and not closing.
class StandingSites : public SitesShowcase {
 public:
  bool is_closing() const override { return false; }
};

const Record kAllCaps = Record::array({"showcase.wall", "showcase.sites", "showcase.matrix", "showcase.splat"});

// Each test calls connect() first: scene is null until then, and helpers such as standing_fun and
// quote_open reach through it.
class Stages : public ::testing::Test {
 protected:
  Stages() : f(true, true) {}
  // Sets the platform, the environment and the splat bake before arming the welcome, so they are
  // in place by the time the link is up. caps is what the welcome grants, not what the shell
  // offers in its hello.
  void connect(Record caps = kAllCaps) {
    Os& os = f.tree().os();
    os.set_feature("linux", true);
    os.set_feature("android", false);
    os.set_headless(true);
    os.set_env("HOME", fs::join(f.user_dir(), "home"));
    os.set_env("SPLAT_PHONE_DIR", std::nullopt);
    const std::string bake = fs::join(f.user_dir(), "bake");
    test::write_splat_bake(bake, test::small_bake());
    os.set_env("ORVANE_SPLAT_GARDEN_DIR", bake);
    f.welcome_on_hello("s1", std::move(caps));
    ASSERT_TRUE(f.wait_connected());
    scene = f.tree().singleton<Scene>();
    ASSERT_TRUE(scene);
    Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head")->set_position(Vec3(0, 1.6f, 0));
    // Sites opened from here on are StandingSites: the maker ignores the request it is given, so
    // the tests need no real site content.
    test::sites_stage(*scene).set_maker([](const Record&) { return std::make_unique<StandingSites>(); });
  }
  // Runs one op as a batch of its own and unwraps the single answer. A missing answer becomes an
  // empty Record, so a caller's check on ok fails instead of indexing an empty array.
  Record op(Record o) {
    const Record r = f.run_ops(Record::array({std::move(o)}));
    return r.is_array() && !r.empty() ? r[0] : Record();
  }
  Record wall() {
    Record tiles = Record::array();
    for (int i = 0; i < 6; ++i) tiles.push_back(Record{{"title", "App " + std::to_string(i)}});
    return op(Record{{"op", "showcase.wall"}, {"tiles", tiles}});
  }
  Record sites() { return op(Record{{"op", "showcase.sites"}, {"action", "open"}}); }
  Record fun_on() { return op(Record{{"op", "showcase.matrix"}, {"action", "on"}}); }
  Record backyard() { return op(Record{{"op", "showcase.splat"}, {"action", "open"}}); }
  // The quote card has no showcase op: a toast carrying a quote field opens it, so kAllCaps has no
  // entry for it.
  Record quote() { return op(Record{{"op", "toast"}, {"text", "Quote"}, {"quote", "draft"}}); }
  // Passing false stands for a receding Fun Mode. The flag is set before set_mode, so the stage
  // never meets the mode in the wrong state.
  StandingFun* standing_fun(bool on) {
    auto* fun = scene->session_windows()->make_child<StandingFun>();
    fun->on = on;
    test::matrix_stage(*scene).set_mode(fun, fun);
    fun->finished.connect(scene, [s = scene] { test::matrix_stage(*s).set_mode(nullptr, nullptr); });
    return fun;
  }
  bool quote_open() const {
    const QuoteCard* card = QuoteStage::of(scene->tree())->card();
    return card && card->state() != QuoteCard::State::Closed;
  }

  test::LinkFixture f;
  Scene* scene = nullptr;
};

TEST_F(Stages, EachOpeningClosesTheOpenStageAsTheHostingRulesSay) {
  connect();
  // How each stage is opened alone, and whether that same one is still
  // open (for Fun Mode: not cancelled).
  struct Open {
    // Returns void because a fatal assertion needs that. One that fails leaves only the lambda, so
    // still_open is asserted again after the call.
    std::function<void()> open;
    std::function<bool()> still_open;
  };
  // Remembered so that a replacement counts as closed: with a second wall standing, wall_mosaic()
  // is set but differs from first_wall.
  Node* first_wall = nullptr;
  StandingFun* fun = nullptr;
  std::map<std::string, Open> opens = {
      {"wall",
       {[&] {
          ASSERT_EQ(wall()["ok"], true);
          first_wall = scene->wall_mosaic();
        },
        [&] { return scene->wall_mosaic() && scene->wall_mosaic() == first_wall; }}},
      {"sites", {[&] { ASSERT_EQ(sites()["ok"], true); }, [&] { return test::sites_showcase(*scene) != nullptr; }}},
      {"fun", {[&] { fun = standing_fun(false); }, [&] { return fun->cancels == 0; }}},
      {"quote", {[&] { ASSERT_EQ(quote()["ok"], true); }, [&] { return quote_open(); }}},
      {"backyard", {[&] { ASSERT_EQ(backyard()["ok"], true); }, [&] { return test::splat_stage(*scene) != nullptr; }}},
  };
  struct Case {
    const char* opener;
    std::function<Record()> run;
    std::vector<std::string> stays;
  };
  const std::vector<Case> cases = {
      // Another wall replaces the open one.
      {"wall", [&] { return wall(); }, {}},
      // The quote card stays beside newly opened sites.
      {"sites", [&] { return sites(); }, {"quote"}},
      // "on" switches the receding Fun Mode back on.
      {"Fun Mode on", [&] { return fun_on(); }, {"fun"}},
      // A receding Fun Mode gives way to the backyard.
      {"backyard", [&] { return backyard(); }, {}},
  };
  // Four openers against five open stages, less the two pairs skipped below, give 18 runs in one
  // tree.
  for (const Case& c : cases) {
    for (const auto& [name, open] : opens) {
      // For these two, still_open only asks whether some instance stands, so it could not tell the
      // old one from a reopened one as the wall's does.
      if (std::string(c.opener) == "backyard" && name == "backyard") continue;
      if (std::string(c.opener) == "sites" && name == "sites") continue;
      SCOPED_TRACE(std::string(c.opener) + " with " + name + " open");
      open.open();
      ASSERT_TRUE(open.still_open());
      // "on" needs a Fun Mode to switch on: a receding one, opened last.
      if (std::string(c.opener) == "Fun Mode on" && name != "fun") (void)standing_fun(false);
      const Record r = c.run();
      EXPECT_EQ(r["ok"], true) << r;
      f.tree().step(16);
      const bool stays = std::find(c.stays.begin(), c.stays.end(), name) != c.stays.end();
      EXPECT_EQ(open.still_open(), stays);
      // Everything closed again before the next case.
      if (StageRegistry* registry = scene->stages()) registry->close_all();
      // Gives the closing time to run out, since the next pair starts in the same tree.
      f.tree().step(400);
    }
  }
}

TEST_F(Stages, FunModeSwitchedOnKeepsTheBackyardOutAndEverythingAsItWas) {
  connect();
  ASSERT_EQ(quote()["ok"], true);
  StandingFun* fun = standing_fun(true);
  // The whole answer is compared, so an extra field would fail too. Unlike the receding mode in
  // the test above, one that is switched on blocks the opening and is not cancelled.
  EXPECT_EQ(backyard(), (Record{{"ok", false}, {"msg", "Exit Fun Mode to open the backyard."}}));
  EXPECT_EQ(fun->cancels, 0);
  EXPECT_TRUE(quote_open());
  EXPECT_EQ(test::splat_stage(*scene), nullptr);
}

TEST_F(Stages, AnOpTheWelcomeDidNotGrantAnswersItsStagesTextAndTheHelloOffersEachStage) {
  connect(Record::array({"showcase.matrix"}));
  // The hello lists what the shell can host, whatever is granted later, so it names all the stages
  // although this welcome allows only showcase.matrix.
  const Record hello = f.frames_of("hello").back();
  std::vector<std::string> offered;
  for (const Record& c : hello["caps"])
    if (c.get<std::string>().starts_with("showcase.")) offered.push_back(c.get<std::string>());
  std::vector<std::string> expected = {"showcase.wall", "showcase.sites", "showcase.matrix"};
  if (SplatShowcase::supported(f.tree())) expected.push_back("showcase.splat");
  EXPECT_EQ(offered, expected);

  const std::pair<const char*, const char*> refused[] = {
      {"showcase.wall", "Orvane wall demo is unavailable."},
      {"showcase.sites", "Sites showcase is unavailable."},
      {"showcase.splat", "Backyard splat is unavailable."},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    // The wall op carries no tiles here, yet the answer expected is the one about the missing
    // grant.
    EXPECT_EQ(op(Record{{"op", name}, {"action", "open"}}), (Record{{"ok", false}, {"msg", text}}));
  }
  // The granted one reaches its stage.
  EXPECT_EQ(op(Record{{"op", "showcase.matrix"}, {"action", "dance"}}),
            (Record{{"ok", false}, {"msg", "Unknown Fun Mode command."}}));
  EXPECT_EQ(scene->wall_mosaic(), nullptr);
  EXPECT_EQ(test::sites_showcase(*scene), nullptr);
  EXPECT_EQ(test::splat_stage(*scene), nullptr);
}

}  // namespace
}  // namespace orv::shell
