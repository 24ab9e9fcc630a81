// The cue bank: filled from the package's Ogg files in the advert flavour
// only, each cue a one-shot flat player that goes when its sound has ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/core/foley.h"
#include "tests/support/tone_file.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::Foley;

namespace {

std::vector<SoundPlayer*> players(Node* bank) {
  std::vector<SoundPlayer*> out;
  for (Node* c : bank->children())
    if (auto* p = dynamic_cast<SoundPlayer*>(c)) out.push_back(p);
  return out;
}

}  // namespace

TEST(Foley, TheAdvertFlavourCuesTheBanksOggFilesByNameAndEveryOtherFlavourIsSilent) {
  test::TempTree t;
  const std::string package = fs::make_temp_dir("orvane-foley");
  const std::string folder = fs::join(package, Foley::BANK);
  ASSERT_EQ(fs::make_dirs(folder), Error::Ok);
  ASSERT_TRUE(test::tone_file(fs::join(folder, "choose.ogg"), 0.1));
  ASSERT_TRUE(test::tone_file(fs::join(folder, "snap.ogg"), 0.1));
  ASSERT_EQ(fs::write_file(fs::join(folder, "notes.txt"), "not a sound"), Error::Ok);
  ASSERT_EQ(fs::write_file(fs::join(folder, "broken.ogg"), "OggS but nothing after"), Error::Ok);
  t.tree().paths().set_package_dir(package);

  for (const bool advert : {false, true}) {
    SCOPED_TRACE(advert ? "advert flavour" : "standard flavour");
    t.tree().os().set_feature("pcvr_ad", advert);
    log::Capture lines(true);
    auto* bank = t.tree().root()->make_child<Foley>();
    std::vector<std::string> keys;
    for (const auto& [key, clip] : bank->sounds()) keys.push_back(key);
    const std::vector<std::string> expected = advert ? std::vector<std::string>{"choose", "snap"} : std::vector<std::string>();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(lines.contains("broken.ogg"), advert) << "a file that does not decode is named and skipped";

    bank->cue("nothing-by-this-name");
    bank->hover(-6.5f);
    EXPECT_TRUE(players(bank).empty());
    bank->cue("choose", -3.0f);
    const std::vector<SoundPlayer*> cued = players(bank);
    ASSERT_EQ(cued.size(), advert ? 1u : 0u);
    if (advert) {
      EXPECT_TRUE(cued[0]->is_playing());
      EXPECT_FLOAT_EQ(cued[0]->volume_db(), -3.0f);
      EXPECT_EQ(cued[0]->stream(), bank->sounds().find("choose")->second);
      // The player is gone once its tenth of a second has been mixed.
      for (int i = 0; i < 20; ++i) t.tree().step(16);
      EXPECT_TRUE(players(bank).empty());
    }
    bank->queue_free();
    t.tree().step(0);
  }
  (void)fs::remove_all(package);
}
