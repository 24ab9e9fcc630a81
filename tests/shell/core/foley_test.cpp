// The cue bank: filled from the package's Ogg files in the advert flavour
// only, each cue a one-shot flat player that goes when its sound has ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_server.h"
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

// Checks the cue bank through the player nodes it adds as its children: which sounds they play,
// how loud, how late and whether they have a place in the room. Packages of short tones are
// written to a temporary folder, and the package path and flavour are set before a bank is made,
// because its sounds are read right after it joins the tree. ToneBank does this for the later
// tests and turns the bank's children into plain values to compare. Players stay among the
// children until they end or are freed, so the tests clear them between cues.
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
  // Starts with the mark of an Ogg page but holds no sound, so it gets past a look at the name and
  // fails in decoding. The text file beside it is passed over by its ending.
  ASSERT_EQ(fs::write_file(fs::join(folder, "broken.ogg"), "OggS but nothing after"), Error::Ok);
  t.tree().paths().set_package_dir(package);

  // Both flavours read the same folder, so the feature flag alone makes the difference.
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
    // The package holds just choose and snap, so a hover finds no sound and adds no player, like
    // the unknown key before it.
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
      // Twenty steps of 16 ms are 320 ms, well past the end of the tone.
      EXPECT_TRUE(players(bank).empty());
    }
    // The node is freed with the step that follows, so the next flavour starts without the old
    // bank.
    bank->queue_free();
    t.tree().step(0);
  }
  (void)fs::remove_all(package);
}

namespace {

// A bank in the advert flavour whose package holds a tone for each key.
struct ToneBank {
  // Must stay above audio, whose initializer starts the server on this tree: members are built in
  // the order they are declared.
  test::TempTree t;
  std::string package = fs::make_temp_dir("orvane-foley");
  AudioServer& audio;
  Foley* bank = nullptr;

  // The bank is made last, since the files, the package path and the flavour must be in place by
  // then.
  explicit ToneBank(const std::vector<std::string>& keys)
      : audio(AudioServer::start(t.tree(), {.output = AudioOutputKind::Loopback, .mix_rate = 48000})) {
    const std::string folder = fs::join(package, Foley::BANK);
    EXPECT_EQ(fs::make_dirs(folder), Error::Ok);
    for (const std::string& key : keys) EXPECT_TRUE(test::tone_file(fs::join(folder, key + ".ogg"), 0.05));
    t.tree().paths().set_package_dir(package);
    t.tree().os().set_feature("pcvr_ad", true);
    bank = t.tree().root()->make_child<Foley>();
  }
  ~ToneBank() { (void)fs::remove_all(package); }

  struct Played {
    std::string key;
    float db;
    double delay;
    bool positional;
    // Compares the decibels exactly, which suits whole levels; the bounce test compares field by
    // field to allow for rounding.
    bool operator==(const Played&) const = default;
  };
  // Finds the clip by identity and not by content, as the tones may all sound alike. A stream that
  // is not the bank's own gives "?", which then shows up in the failed comparison.
  std::string key_of(const std::shared_ptr<AudioStream>& stream) const {
    for (const auto& [key, clip] : bank->sounds())
      if (clip == stream) return key;
    return "?";
  }
  std::vector<Played> played() const {
    std::vector<Played> out;
    for (Node* c : bank->children()) {
      if (auto* p = dynamic_cast<SoundPlayer*>(c)) out.push_back({key_of(p->stream()), p->volume_db(), p->start_delay(), false});
      // Positional players are given a delay of 0 here without being asked for one.
      if (auto* p = dynamic_cast<SoundPlayer3D*>(c)) out.push_back({key_of(p->stream()), p->volume_db(), 0.0, true});
    }
    return out;
  }
  // The first frame of the loopback mix louder than a whisper, or -1.
  int onset(int frames) {
    const std::vector<Vec2> out = audio.render(frames);
    for (std::size_t i = 0; i < out.size(); ++i)
      if (std::abs(out[i].x) > 0.01f || std::abs(out[i].y) > 0.01f) return int(i);
    return -1;
  }
};

}  // namespace

TEST(Foley, TheWallPlaysItsChordBelowItAndPullPlaysChooseFirst) {
  ToneBank b({"wall", "d3", "a3", "d4", "choose", "pull"});
  using P = ToneBank::Played;
  // Cued at 0 dB, the wall itself goes out at -7 dB and the notes lie lower still, the later two
  // with a start delay in seconds.
  b.bank->cue("wall", 0.0f);
  EXPECT_EQ(b.played(), (std::vector<P>{{"wall", -7.0f, 0.0, false},
                                        {"d3", -12.0f, 0.0, false},
                                        {"a3", -13.0f, 0.095, false},
                                        {"d4", -14.0f, 0.21, false}}));
  for (Node* c : b.bank->children()) c->free_now();
  b.bank->cue("pull", -1.0f);
  EXPECT_EQ(b.played(), (std::vector<P>{{"choose", -3.0f, 0.0, false}, {"pull", -1.0f, 0.0, false}}));
}

TEST(Foley, TheWallsLastNoteIsHeardTwoHundredAndTenMillisecondsAfterIt) {
  // Only the last note in the bank: the mix starts where it does.
  ToneBank b({"d4"});
  b.bank->cue("wall", 0.0f);
  const int onset = b.onset(12000);
  // 0.21 times 48000 is 10080 frames; the upper bound leaves four more for the tone to pass the
  // threshold in onset.
  EXPECT_GE(onset, 10080) << "0.21 s at 48 kHz";
  EXPECT_LE(onset, 10084);
}

TEST(Foley, BouncesPlayTheTapAndAboveAWeakHitTheChordNote) {
  ToneBank b({"tap", "d4", "a3", "d2"});
  using P = ToneBank::Played;
  struct Case {
    float speed;
    int index;
    std::vector<P> want;
  };
  // At 0.8 m/s the gain is 0.025 + 0.156 = 0.181, about -14.8 dB, and no chord note sounds. From 5
  // m/s on the tap is at 0 dB, and 9 m/s is no louder. The bounce index picks the note, and 40
  // gives the same one as 6.
  const Case cases[] = {
      {0.8f, 0, {{"tap", linear_to_db(0.025f + 0.975f * 0.16f), 0.0, true}}},
      {5.0f, 0, {{"tap", 0.0f, 0.0, true}, {"d4", 0.0f, 0.0, true}}},
      {9.0f, 1, {{"tap", 0.0f, 0.0, true}, {"a3", 0.0f, 0.0, true}}},
      {5.0f, 6, {{"tap", 0.0f, 0.0, true}, {"d2", 0.0f, 0.0, true}}},
      {5.0f, 40, {{"tap", 0.0f, 0.0, true}, {"d2", 0.0f, 0.0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " m/s, bounce " << c.index);
    b.bank->bounce(Vec3(0.5f, 0.8f, -1.0f), c.speed, c.index);
    const std::vector<P> got = b.played();
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].key, c.want[i].key);
      EXPECT_NEAR(got[i].db, c.want[i].db, 1e-4f);
      EXPECT_TRUE(got[i].positional);
    }
    for (Node* n : b.bank->children()) {
      if (auto* p = dynamic_cast<SoundPlayer3D*>(n)) {
        EXPECT_FLOAT_EQ(p->unit_size(), 1.5f);
        EXPECT_FLOAT_EQ(p->max_db(), p->volume_db());
        EXPECT_EQ(p->global_position(), Vec3(0.5f, 0.8f, -1.0f));
      }
      // Leaves the bank empty, so the next case counts just its own players.
      n->free_now();
    }
  }
}

TEST(Foley, SwipesPlayRightOrTakeTurnsBetweenLeftAndFlick) {
  ToneBank b({"right", "left", "flick"});
  std::vector<std::string> heard;
  // A negative direction plays right; zero goes with the positive ones. The turn is kept across a
  // right swipe: left, then right, then flick, left, flick.
  for (float d : {1.0f, -1.0f, 0.0f, 1.0f, 2.0f}) {
    b.bank->swipe(d);
    for (const auto& p : b.played()) heard.push_back(p.key);
    for (Node* n : b.bank->children()) n->free_now();
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"left", "right", "flick", "left", "flick"}));
}
