// The stage registry: stages found by their op name, and an opening that
// closes the clashing stages in the shell's order, or is refused while Fun
// Mode holds its ground.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "shell/core/showcase_stage.h"
#include "shell/core/voice_commands.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// Closed stage names in call order. One Log is shared by the stages of a Rig, so a test can
// compare the closing sequence across stages and not just which ones ended up closed.
struct Log {
  std::vector<std::string> closed;
};

class Stage : public ShowcaseStage {
 public:
  Stage(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  std::string op_name() const override { return name_; }
  std::string unavailable_text() const override { return name_ + " is unavailable."; }
  Record run(const Record&) override { return Record{{"ok", true}}; }
  void close() override {
    log_.closed.push_back(name_);
    open_ = false;
  }
  bool is_open() const override { return open_; }
  // A closed stage is never engaged, even though engaged_ starts out true.
  bool engaged() const override { return open_ && engaged_; }
  VoiceCommands* voice_commands() const override { return commands_; }

  bool open_ = false;
  bool engaged_ = true;
  VoiceCommands* commands_ = nullptr;

 private:
  std::string name_;
  // Used only by close(), so the log has to be alive whenever a stage is closed.
  Log& log_;
};

struct Rig {
  test::TempTree t;
  Log log;
  StageRegistry* registry = nullptr;
  std::map<std::string, Stage*> stage;

  Rig() {
    auto made = std::make_unique<StageRegistry>();
    // Taken before the move into the tree, which leaves the unique_ptr empty.
    registry = made.get();
    t.tree().register_singleton(registry);
    t.tree().root()->add_child(std::move(made));
    using namespace stage_name;
    // The order of adding differs from the expected closing orders: opening SPLAT closes MATRIX
    // first, although MATRIX is added third.
    for (const char* name : {WALL, SITES, MATRIX, QUOTE, SPLAT})
      stage[name] = &registry->add(std::make_unique<Stage>(name, log));
  }
};

}  // namespace

TEST(StageRegistry, EachOpeningClosesItsClashesInTheShellsOrder) {
  using namespace stage_name;
  struct Case {
    const char* opener;
    std::vector<std::string> closed;
  };
  const std::vector<Case> cases = {
      {MATRIX, {WALL, SITES, QUOTE, SPLAT}},
      {SPLAT, {MATRIX, WALL, SITES, QUOTE}},
      // The quote card stays beside the sites.
      {SITES, {WALL, SPLAT, MATRIX}},
      // The wall replaces an open wall.
      {WALL, {SITES, QUOTE, SPLAT, MATRIX, WALL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opener);
    // A new rig for each case, so that log entries and open flags do not carry over.
    Rig rig;
    ASSERT_EQ(StageRegistry::of(&rig.t.tree()), rig.registry);
    for (auto& [name, s] : rig.stage) {
      s->open_ = true;
      s->engaged_ = false;  // a receding Fun Mode gives way
    }
    // An empty string means the opening is accepted; a refusal returns the text to show.
    EXPECT_EQ(rig.registry->open(*rig.stage[c.opener]), "");
    EXPECT_EQ(rig.log.closed, c.closed);
    for (auto& [name, s] : rig.stage) {
      const bool closed = std::find(c.closed.begin(), c.closed.end(), name) != c.closed.end();
      // The opener was open beforehand and stays so unless it is in its own list, as WALL is.
      // Opening SITES leaves QUOTE open as well.
      EXPECT_EQ(s->is_open(), !closed) << name;
    }
  }
}

TEST(StageRegistry, FunModeSwitchedOnRefusesTheBackyardAndNothingCloses) {
  using namespace stage_name;
  Rig rig;
  // engaged_ keeps its default of true here; the test above clears it, and there the same SPLAT
  // opening is accepted.
  for (auto& [name, s] : rig.stage) s->open_ = true;
  EXPECT_EQ(rig.registry->open(*rig.stage[SPLAT]), "Exit Fun Mode to open the backyard.");
  // The refusal comes before any close, which also leaves the log empty for the next check.
  EXPECT_TRUE(rig.log.closed.empty());
  // Every other opening closes Fun Mode whether or not it is switched on.
  EXPECT_EQ(rig.registry->open(*rig.stage[SITES]), "");
  EXPECT_EQ(rig.log.closed, (std::vector<std::string>{WALL, SPLAT, MATRIX}));
}

TEST(StageRegistry, FindsByNameReplacesASecondOfTheSameNameAndClosesAllInTheOrderAsked) {
  using namespace stage_name;
  Rig rig;
  EXPECT_EQ(rig.registry->find(SPLAT), rig.stage[SPLAT]);
  EXPECT_EQ(rig.registry->find("showcase.none"), nullptr);
  // A separate log tells the two SPLAT stages apart, since they record the same name.
  Log other;
  Stage& second = rig.registry->add(std::make_unique<Stage>(SPLAT, other));
  EXPECT_EQ(rig.registry->find(SPLAT), &second);
  EXPECT_EQ(rig.registry->stages().size(), 5u);

  // Closed stages are asked too: a close also drops what is pending.
  rig.registry->close_all({QUOTE, SITES});
  // The named stages come first in the order given, then the remaining ones. SPLAT is missing here
  // because the replaced stage is no longer asked.
  EXPECT_EQ(rig.log.closed, (std::vector<std::string>{QUOTE, SITES, WALL, MATRIX}));
  EXPECT_EQ(other.closed, (std::vector<std::string>{SPLAT}));
}

TEST(StageRegistry, OffersTheVoiceCommandsOfOpenStagesOnly) {
  using namespace stage_name;
  Rig rig;
  struct Commands : VoiceCommands {
    bool voice_commands_enabled() const override { return true; }
    bool try_voice_command(const std::string&, bool) override { return false; }
  } commands;
  rig.stage[MATRIX]->commands_ = &commands;
  // MATRIX has commands but is still closed, so nothing is offered until open_ is set.
  EXPECT_TRUE(rig.registry->voice_commands().empty());
  rig.stage[MATRIX]->open_ = true;
  EXPECT_EQ(rig.registry->voice_commands(), (std::vector<VoiceCommands*>{&commands}));
}
