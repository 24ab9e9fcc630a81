// The 3D-sites stage of this build: an inert placeholder whose every answer
// keeps the callers' stage branches dormant.
#include "shell/showcase/sites_showcase.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/scene_tree.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::SitesShowcase;

TEST(SitesShowcase, ItsTablesAreEmptyAndItsAssetCheckNeverPasses) {
  EXPECT_STREQ(SitesShowcase::CAP, "showcase.sites");
  EXPECT_TRUE(SitesShowcase::FILES.empty());
  EXPECT_TRUE(SitesShowcase::TITLES.empty());
  EXPECT_TRUE(SitesShowcase::PLANTS.empty());
  EXPECT_STREQ(SitesShowcase::PACK, "");
  EXPECT_EQ(SitesShowcase::GARDEN, -1);
  const Record offers[] = {Record::object(), Record::array({"sites/a.glb"}),
                           Record{{"sites", Record::array({"a.glb"})}, {"plants", Record::object()}}};
  // The three offers are an empty object, a bare array and an object with both keys present. The
  // last one matters most: a check that merely looked for "sites" and "plants" would accept it,
  // and callers would then take their stage branches.
  for (const Record& assets : offers) EXPECT_FALSE(SitesShowcase::asset_paths_valid(assets)) << rec::dump(assets);
  for (const char* variant : {"", "grasses", "hydrangea"}) EXPECT_EQ(SitesShowcase::_plant_path(variant), "");
}

TEST(SitesShowcase, AStageAnswersItsFixedValues) {
  test::TempTree t;
  EXPECT_FALSE(SitesShowcase::is_prewarmed(t.tree()));
  const int children = t.tree().root()->child_count();
  EXPECT_EQ(SitesShowcase::prewarm_cache(t.tree().root(), true), nullptr);
  EXPECT_EQ(SitesShowcase::prewarm_cache(t.tree().root(), false), nullptr);
  EXPECT_EQ(t.tree().root()->child_count(), children) << "no warm-up node was hung under the owner";

  // From here the stage is driven as a host would drive it, with plausible arguments: a listed
  // site, a named variant, a swipe with a direction. The expectations that follow show that none
  // of these calls leaves a trace in _shown, _wanted or _variant.
  auto* stage = t.tree().root()->add_child(std::make_unique<SitesShowcase>());
  stage->setup(Record{{"sites", Record::array({"a.glb"})}}, Transform3D(), Vec3(0.0f));
  stage->select_site(0);
  stage->select_variant("grasses");
  stage->step(1);
  stage->set_quote_pending(true);
  stage->split_for_quote(true);
  stage->release_hand(shell::Hand::Right, true);
  stage->swipe(shell::Hand::Left, Vec3(0.0f), true, Vec3(1.0f, 0.0f, 0.0f), 100);
  EXPECT_EQ(stage->_shown, -1);
  EXPECT_EQ(stage->_wanted, -1);
  EXPECT_EQ(stage->_variant, "");
  // True without close_animated having been called, so a host that asks before using the stage
  // already sees it as closing.
  EXPECT_TRUE(stage->is_closing());
  EXPECT_FALSE(stage->is_garden_hero());
  EXPECT_EQ(stage->extra_hydrangeas(), 0);
  EXPECT_FALSE(stage->claim_hand(shell::Hand::Right, Vec3(0.0f, 1.0f, -0.5f), Vec3(0.0f, 0.0f, -1.0f)));
}

TEST(SitesShowcase, ClosingAnimatedReleasesAWaitingHostAtOnce) {
  test::TempTree t;
  auto* stage = t.tree().root()->add_child(std::make_unique<SitesShowcase>());
  int done = 0;
  stage->close_animated([&] { ++done; });
  EXPECT_EQ(done, 1) << "called before close_animated returns, not on a later frame";
  t.tree().step_frames(3, 16.0);
  // Three more frames must not run the callback again. A host that releases its stage in the
  // callback would otherwise do so twice.
  EXPECT_EQ(done, 1);
  stage->close_animated({});  // an empty callback is no fault
}
