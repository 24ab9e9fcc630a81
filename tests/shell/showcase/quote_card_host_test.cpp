// The quote card in the shell: it forgets its remembered draft when the
// real hub link drops and when the room changes state.
#include "shell/showcase/quote_card.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/scene/text_label.h"
#include "shell/core/link.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using orv::shell::QuoteCard;
using State = QuoteCard::State;

namespace {

const Transform3D kHead = Transform3D::from_origin(Vec3(0.0f, 1.6f, 0.0f));

// A grasses draft, then an update that names woodland: which one shows.
std::string update_after_grasses_draft(QuoteCard& card, const std::function<void()>& between) {
  card.set_variant("grasses");
  card.present(State::Ready, kHead, false, true);
  EXPECT_TRUE(card._margin_basis());
  between();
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
  EXPECT_EQ(update_after_grasses_draft(*card, [] {}), "grasses") << "the update restores the draft";
  EXPECT_TRUE(card->dismiss());

  bool dropped = false;
  f.link().disconnected.connect([&] { dropped = true; });
  const std::string shown = update_after_grasses_draft(*card, [&] {
    f.hub().close_all(1001, "going away");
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
  ASSERT_TRUE(f.tree().step_until([&] { return room->locked(); }, 16.0, 240));
  auto* card = f.tree().root()->add_child(std::make_unique<QuoteCard>());
  const std::string shown = update_after_grasses_draft(*card, [&] {
    int changes = 0;
    room->state_changed.connect(card, [&](shell::RoomState) { ++changes; });
    room->lock("manual");
    ASSERT_TRUE(f.tree().step_until([&] { return changes > 0 && room->locked(); }, 16.0, 240));
    EXPECT_EQ(card->_draft_variant(), "");
  });
  EXPECT_EQ(shown, "woodland");
}
