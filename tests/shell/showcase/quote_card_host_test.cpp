// The quote card in the shell: it forgets its remembered draft when the
// real hub link drops and when the room changes state.
#include "shell/showcase/quote_card.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/scene/text_label.h"
#include "shell/core/foley.h"
#include "shell/core/link.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"
#include "tests/support/tone_file.h"
#include "tests/shell/foley_playing.h"

using namespace orv;
using orv::shell::QuoteCard;
using State = QuoteCard::State;

namespace {

const Transform3D kHead = Transform3D::from_origin(Vec3(0.0f, 1.6f, 0.0f));

// A grasses draft, then an update that names woodland: which one shows.
std::string update_after_grasses_draft(QuoteCard& card, const std::function<void()>& between) {
  card.set_variant("grasses");
  // The fourth argument asks for the margin basis, so a later return to markup can be told apart
  // from a card that never left it.
  card.present(State::Ready, kHead, false, true);
  EXPECT_TRUE(card._margin_basis());
  between();
  // The variant that comes back separates the two outcomes: a remembered grasses draft replaces
  // this woodland during the update, while a forgotten one lets woodland through.
  card.set_variant("woodland");
  card.present(State::Updated, kHead);
  return card._variant();
}

}  // namespace

TEST(QuoteCardHost, ADroppedHubLinkForgetsTheDraft) {
  test::LinkFixture f;
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  auto* card = f.tree().root()->add_child(std::make_unique<QuoteCard>());
  // The baseline with nothing in between. Without it, the woodland result further down would also
  // pass on a card that never remembered a draft at all.
  EXPECT_EQ(update_after_grasses_draft(*card, [] {}), "grasses") << "the update restores the draft";
  EXPECT_TRUE(card->dismiss());

  bool dropped = false;
  f.link().disconnected.connect([&] { dropped = true; });
  const std::string shown = update_after_grasses_draft(*card, [&] {
    f.hub().close_all(1001, "going away");
    // An ASSERT that fails in here leaves the lambda alone, so the helper still goes on to its
    // update and the later checks may fail as well.
    ASSERT_TRUE(f.spin_until([&] { return dropped; }));
    EXPECT_EQ(card->_draft_variant(), "");
    EXPECT_FALSE(card->_margin_basis()) << "the basis returns to markup";
    EXPECT_EQ(card->state(), State::Ready) << "state and concept are left alone";
    EXPECT_EQ(card->_variant(), "grasses");
  });
  EXPECT_EQ(shown, "woodland");
  EXPECT_EQ(card->label("Title")->text(), "Woodland");
}

TEST(QuoteCardHost, ARoomStateChangeForgetsTheDraft) {
  test::LinkFixture f;
  shell::Room* room = f.tree().singleton<shell::Room>();
  // The room must have finished locking itself first, or the change counted below could be part of
  // its start-up.
  ASSERT_TRUE(f.tree().step_until([&] { return room->locked(); }, 16.0, 240));
  auto* card = f.tree().root()->add_child(std::make_unique<QuoteCard>());
  const std::string shown = update_after_grasses_draft(*card, [&] {
    int changes = 0;
    room->state_changed.connect(card, [&](shell::RoomState) { ++changes; });
    room->lock("manual");
    // The room is already locked when lock() is called, so locked() alone could be true before
    // anything has happened. The counter makes the wait include a real state change.
    ASSERT_TRUE(f.tree().step_until([&] { return changes > 0 && room->locked(); }, 16.0, 240));
    EXPECT_EQ(card->_draft_variant(), "");
  });
  EXPECT_EQ(shown, "woodland");
}

TEST(QuoteCardHost, TheAdvertCardCuesTheHostsBankInsteadOfSpeaking) {
  test::LinkFixture f;
  f.tree().os().set_feature("pcvr_ad", true);
  const std::string package = fs::make_temp_dir("orvane-quote-cues");
  const std::string folder = fs::join(package, shell::Foley::BANK);
  ASSERT_EQ(fs::make_dirs(folder), Error::Ok);
  for (const char* key : {"draft", "send"})
    ASSERT_TRUE(test::tone_file(fs::join(folder, std::string(key) + ".ogg"), 0.05));
  // The bank folder lies under the package folder, so the path has to be set before load() looks
  // for the two tones.
  f.tree().paths().set_package_dir(package);
  shell::Foley* bank = f.tree().singleton<shell::Scene>()->foley();
  ASSERT_NE(bank, nullptr);
  bank->load();
  ASSERT_EQ(bank->sounds().size(), 2u);
  auto playing = [&] { return test::playing_cues(*bank); };
  auto* card = f.tree().root()->add_child(std::make_unique<QuoteCard>());
  card->present(State::Ready, kHead, true);
  EXPECT_EQ(playing(), std::vector<std::string>{"draft"});
  EXPECT_FALSE(card->voice()->is_playing());
  // Ten frames of 16 ms are 160 ms, which outlasts the 0.05 s tone, so whatever plays afterwards
  // was cued afresh.
  f.tree().step_frames(10, 16);
  ASSERT_TRUE(playing().empty());
  card->present(State::Ready, kHead, true);
  EXPECT_TRUE(playing().empty()) << "no cue when the state stays";
  card->present(State::Updated, kHead, true);
  EXPECT_EQ(playing(), std::vector<std::string>{"draft"});
  f.tree().step_frames(10, 16);
  ASSERT_TRUE(card->send(true));
  EXPECT_TRUE(playing().empty()) << "the send is cued once it is confirmed";
  // The confirmation comes with the end of the 0.62 s wash.
  const std::int64_t sent_at = f.tree().now_ms();
  // The -1 keeps the loop running until the cue is heard, within 100 steps of 10 ms. If it never
  // comes, the difference below is negative and the lower bound fails.
  std::int64_t cued_at = -1;
  for (int i = 0; i < 100 && cued_at < 0; ++i) {
    f.tree().step(10);
    if (playing() == std::vector<std::string>{"send"}) cued_at = f.tree().now_ms();
  }
  // With 10 ms steps the cue can be seen up to a step late, so the window runs from the 620 ms
  // wash to two steps beyond it.
  EXPECT_GE(cued_at - sent_at, 620);
  EXPECT_LE(cued_at - sent_at, 640);
  EXPECT_FALSE(card->voice()->is_playing());
  (void)fs::remove_all(package);
}
