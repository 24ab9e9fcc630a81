// Where the quote card stands for a head, the side-by-side shift, and the
// wearer's hands through the real pointer: the drag with its limits, taps
// on its controls and the hover glow.
#include "shell/showcase/quote_card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/material.h"
#include "engine/render/shader_value.h"
#include "shell/input/pointer.h"
#include "tests/shell/input/pointer_rig.h"
#include "tests/shell/showcase/quote_card_fixture.h"

using namespace orv;
using orv::shell::Hand;
using orv::shell::QuoteCard;
using orv::test::PointerRig;
using State = QuoteCard::State;
using Hit = QuoteCard::Hit;

namespace {

const Vec3 kEye(0.0f, 1.6f, 0.0f);

// A head at the eye looking along `forward`, upright where it can be.
Transform3D head_looking(const Vec3& forward) {
  const Vec3 f = normalized(forward);
  const Vec3 up = std::abs(f.y) > 0.99f ? Vec3(0.0f, 0.0f, f.y > 0.0f ? 1.0f : -1.0f) : Vec3(0.0f, 1.0f, 0.0f);
  return Transform3D(Basis::looking_at(f, up), kEye);
}

std::string to_string(const Vec3& v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

float hover(const QuoteCard& card, Hit hit) {
  return value_as_float(card.control_material(hit)->get_parameter("hover")).value_or(-1.0f);
}

// The card in the shell with the real pointer; the right controller holds
// its trigger open at kHand until a test presses it.
struct PointedCard {
  explicit PointedCard(bool advert = false) : rig(PointerRig::Options{.ad_flavour = advert}) {
    card = rig.tree().root()->add_child(std::make_unique<QuoteCard>());
    card->present(State::Ready, Transform3D::from_origin(kEye));
    rig.frames(30);
  }
  // A world point on the card face, from the card's own frame.
  Vec3 on_card(float x, float y, float z = 0.0f) const { return card->to_global(Vec3(x, y, z)); }
  void aim(const Vec3& from, const Vec3& at, float trigger) {
    rig.controller(TrackerHand::Right, from, normalized(at - from), trigger);
  }
  // Press on a point of the card, held, and let go after `hold_ms`.
  void tap(const Vec3& at, int hold_ms = 100) {
    aim(kHand, at, 0.0f);
    rig.frames(3);
    aim(kHand, at, 1.0f);
    rig.frames(hold_ms / 16);
    aim(kHand, at, 0.0f);
    rig.frames(3);
  }
  // Presses on a point of the card and holds: the drag has begun.
  void grab(const Vec3& at) {
    aim(kHand, at, 0.0f);
    rig.frames(3);
    aim(kHand, at, 1.0f);
    rig.frames(2);
  }
  bool active(Hit hit) const { return card->hit_area(hit)->collision_layer() != 0u; }
  float eye_distance() const { return length(card->global_position() - rig.camera->global_position()); }

  static inline const Vec3 kHand{0.15f, 1.35f, -0.3f};
  PointerRig rig;
  QuoteCard* card = nullptr;
};

// The card's hit areas are on the very layer the pointer reads as session UI.
static_assert(QuoteCard::SESSION_UI_LAYER == shell::Pointer::SESSION_UI_LAYER);

}  // namespace

TEST(QuoteCardPlacement, StandsAheadOfTheHeadFacingIt) {
  struct Case {
    const char* what;
    bool advert;
    Vec3 forward;
    Vec3 direction;  // the expected direction from the eye, before the lift
  };
  const float down = -0.23f, up = 0.16f;
  const std::vector<Case> cases = {
      {"level", false, Vec3(0, 0, -1), Vec3(0, 0, -1)},
      {"level advert", true, Vec3(0, 0, -1), Vec3(0, 0, -1)},
      {"turned right", false, Vec3(1, 0, 0), Vec3(1, 0, 0)},
      {"slightly down", false, Vec3(0, -0.1f, -1), normalized(Vec3(0, -0.1f, -1))},
      {"far down: pitch held at -0.23", false, Vec3(0, -2, -1), Vec3(0, std::sin(down), -std::cos(down))},
      {"far up: pitch held at 0.16", false, Vec3(0, 2, -1), Vec3(0, std::sin(up), -std::cos(up))},
      {"straight up: the head's own x is right", false, Vec3(0, 1, 0), Vec3(0, std::sin(up), -std::cos(up))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::CardTree t(c.advert);
    const Transform3D head = head_looking(c.forward);
    const float reach = c.advert ? 1.35f : 1.1f;
    const Vec3 want = kEye + c.direction * reach + Vec3(0, 0.016f, 0);
    const Transform3D placed = t.card->placement(head);
    EXPECT_TRUE(is_equal_approx(placed.origin, want, 1e-4f)) << to_string(placed.origin);
    // +z toward the head, y as close to up as the facing allows.
    EXPECT_TRUE(is_equal_approx(normalized(placed.basis[2]), normalized(kEye - want), 1e-4f));
    EXPECT_NEAR(placed.basis[0].y, 0.0f, 1e-4f);
    EXPECT_GT(placed.basis[1].y, 0.0f);
    t.card->present(State::Ready, head);
    t.seconds(0.3);
    EXPECT_TRUE(is_equal_approx(t.card->global_position(), want, 1e-4f)) << to_string(t.card->global_position());
  }
}

TEST(QuoteCardPlacement, TheAdvertCardRisesIntoPlace) {
  test::CardTree t(true);
  t.card->present(State::Ready, test::head_pose());
  const Vec3 place = t.card->placement(test::head_pose()).origin;
  EXPECT_NEAR(t.card->global_position().y, place.y - 0.033f, 1e-4f);
  t.seconds(0.12);
  EXPECT_GT(t.card->global_position().y, place.y - 0.033f);
  EXPECT_LT(t.card->global_position().y, place.y);
  t.seconds(0.2);
  EXPECT_TRUE(is_equal_approx(t.card->global_position(), place, 1e-5f));
}

TEST(QuoteCardPlacement, SideBySideStandsRightOfTheGazeAndGlidesBack) {
  test::CardTree t;
  const Transform3D head = head_looking(Vec3(1, 0, 0));  // facing +x: the wearer's right is +z
  t.card->set_side_by_side(true);
  t.card->present(State::Ready, head);
  EXPECT_TRUE(is_equal_approx(t.card->global_position(), Vec3(1.1f, 1.616f, 0.26f), 1e-4f))
      << to_string(t.card->global_position());
  t.card->set_side_by_side(false);
  t.seconds(0.15);
  const Vec3 half = t.card->global_position();
  EXPECT_GT(half.z, 0.0f);
  EXPECT_LT(half.z, 0.26f);
  t.seconds(0.25);
  EXPECT_TRUE(is_equal_approx(t.card->global_position(), Vec3(1.1f, 1.616f, 0.0f), 1e-4f));
  // A new draft glides to the new head over 0.32 s.
  t.card->present(State::Ready, head_looking(Vec3(0, 0, -1)));
  t.seconds(0.35);
  EXPECT_TRUE(is_equal_approx(t.card->global_position(), Vec3(0.0f, 1.616f, -1.1f), 1e-4f));
  // An update stays where the card is.
  t.card->present(State::Updated, head_looking(Vec3(-1, 0, 0)));
  t.seconds(0.35);
  EXPECT_TRUE(is_equal_approx(t.card->global_position(), Vec3(0.0f, 1.616f, -1.1f), 1e-4f));
}

TEST(QuoteCardDrag, TheHandDragsTheCardWithinItsReach) {
  struct Case {
    const char* what;
    bool advert;
    Vec3 move;  // how far the pinching hand moves
    float nearest;
    float farthest;
    float settles;  // the distance the card ends at (0: not checked)
  };
  const std::vector<Case> cases = {
      {"pulled in", false, Vec3(0.0f, 0.0f, 0.2f), 0.77f, 1.65f, 0.77f},
      {"pulled in hard, past the head", false, Vec3(0.0f, 0.0f, 0.45f), 0.77f, 1.65f, 0.0f},
      {"pulled in, advert", true, Vec3(0.0f, 0.0f, 0.2f), 1.1f, 1.65f, 1.1f},
      {"pushed out", false, Vec3(0.0f, 0.0f, -0.3f), 0.77f, 1.65f, 1.65f},
      {"sideways", false, Vec3(0.12f, 0.0f, 0.0f), 0.77f, 1.65f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointedCard p(c.advert);
    const Vec3 grab_at = p.on_card(-0.3f, 0.05f);
    p.grab(grab_at);
    ASSERT_TRUE(p.card->dragging());
    const Vec3 start = p.card->global_position();
    for (int i = 1; i <= 90; ++i) {
      const Vec3 hand = PointedCard::kHand + c.move * std::min(1.0f, float(i) / 30.0f);
      p.aim(hand, hand + Vec3(0, 0, -1), 1.0f);
      p.rig.frames(1);
      const float d = p.eye_distance();
      EXPECT_GE(d, c.nearest - 1e-3f) << "frame " << i;
      EXPECT_LE(d, c.farthest + 1e-3f) << "frame " << i;
    }
    EXPECT_GT(length(p.card->global_position() - start), 0.05f) << "the card followed the hand";
    if (c.settles > 0.0f) {
      EXPECT_NEAR(p.eye_distance(), c.settles, 0.01f);
    }
    // It keeps facing the eye.
    const Vec3 to_eye = normalized(p.rig.camera->global_position() - p.card->global_position());
    EXPECT_GT(glm::dot(normalized(p.card->global_basis()[2]), to_eye), 0.999f);
    // Letting go ends the drag.
    p.aim(PointedCard::kHand, grab_at, 0.0f);
    p.rig.frames(2);
    EXPECT_FALSE(p.card->dragging());
  }
}

TEST(QuoteCardDrag, APlaceStraightAboveTheEyeIsRefused) {
  PointedCard p;
  const Vec3 grab_at = p.on_card(-0.3f, 0.05f);
  p.grab(grab_at);
  ASSERT_TRUE(p.card->dragging());
  for (int i = 1; i <= 120; ++i) {
    const Vec3 hand = PointedCard::kHand + Vec3(0.0f, 0.9f, 0.3f) * std::min(1.0f, float(i) / 40.0f);
    p.aim(hand, hand + Vec3(0, 0, -1), 1.0f);
    p.rig.frames(1);
    const Vec3 sight = p.card->global_position() - p.rig.camera->global_position();
    ASSERT_LT(std::abs(sight.y) / length(sight), 0.98f) << "frame " << i;
  }
  const Vec3 sight = p.card->global_position() - p.rig.camera->global_position();
  EXPECT_GT(std::abs(sight.y) / length(sight), 0.9f) << "the card climbed as far as it may";
}

TEST(QuoteCardDrag, ADismissEndsTheDragOnBothSides) {
  PointedCard p;
  const Vec3 grab_at = p.on_card(-0.3f, 0.05f);
  p.grab(grab_at);
  ASSERT_TRUE(p.card->dragging());
  ASSERT_EQ(p.rig.pointer->hand(Hand::Right).phase, shell::PressPhase::Drag);
  EXPECT_TRUE(p.card->dismiss());
  p.rig.frames(1);
  EXPECT_FALSE(p.card->dragging());
  EXPECT_NE(p.rig.pointer->hand(Hand::Right).phase, shell::PressPhase::Drag);
}

TEST(QuoteCardTaps, ThePriceButtonFlipsTheBasisInTheDetailsView) {
  PointedCard p;
  ASSERT_FALSE(p.card->summary_shown());
  EXPECT_EQ(p.card->label("QuotePrice")->text(), "$3,549");
  p.tap(p.on_card(0.2455f, -0.12f, 0.006f));
  EXPECT_TRUE(p.card->_margin_basis());
  EXPECT_EQ(p.card->label("QuotePrice")->text(), "$4,225");
  EXPECT_EQ(p.card->label("AltCaption")->text(), "Use 40% markup");
  p.tap(p.on_card(0.2455f, -0.12f, 0.006f));
  EXPECT_FALSE(p.card->_margin_basis());
  EXPECT_EQ(p.card->state(), State::Ready);
}

TEST(QuoteCardTaps, TheAdvertToggleSwitchesViewsAndThePriceTapIsIgnoredInTheSummary) {
  PointedCard p(true);
  ASSERT_TRUE(p.card->summary_shown());
  EXPECT_EQ(p.card->label("ToggleCaption")->text(), "See costs");
  // A price tap arriving while the summary shows does nothing.
  p.rig.pointer->keyboard_tapped.emit(QuoteCard::PRICE_TARGET, Hand::Right);
  EXPECT_FALSE(p.card->_margin_basis());
  EXPECT_EQ(p.card->label("SummaryPrice")->text(), "$3,549");
  const Vec3 toggle = p.card->footer()->to_global(Vec3(-0.025f, 0.0f, 0.007f));
  p.tap(toggle);
  EXPECT_FALSE(p.card->summary_shown());
  EXPECT_EQ(p.card->label("ToggleCaption")->text(), "Summary");
  EXPECT_TRUE(p.active(Hit::Price));
  p.tap(toggle);
  EXPECT_TRUE(p.card->summary_shown());
  EXPECT_FALSE(p.active(Hit::Price));
}

TEST(QuoteCardTaps, TheSendButtonSendsAndASentCardIgnoresTaps) {
  PointedCard p;
  int sent = 0;
  p.card->sent_triggered.connect(p.card, [&] { ++sent; });
  const Vec3 send = p.card->footer()->to_global(Vec3(0.258f, 0.0f, 0.008f));
  p.tap(send);
  EXPECT_EQ(p.card->state(), State::Sent);
  EXPECT_EQ(sent, 1);
  p.rig.pointer->keyboard_tapped.emit(QuoteCard::PRICE_TARGET, Hand::Right);
  p.rig.pointer->keyboard_tapped.emit(QuoteCard::SEND_TARGET, Hand::Right);
  EXPECT_FALSE(p.card->_margin_basis());
  EXPECT_EQ(sent, 1);
}

TEST(QuoteCardHover, TheControlUnderThePointerGlows) {
  PointedCard p;
  const Vec3 send = p.card->footer()->to_global(Vec3(0.258f, 0.0f, 0.008f));
  p.aim(PointedCard::kHand, send, 0.0f);
  p.rig.frames(30);
  ASSERT_EQ(p.rig.pointer->pointer_hit().collider.get(), p.card->hit_area(Hit::Send));
  EXPECT_GT(hover(*p.card, Hit::Send), 0.99f);
  for (Hit h : {Hit::Close, Hit::Price}) EXPECT_EQ(hover(*p.card, h), 0.0f) << int(h);
  // Eased at 1 - e^(-16 dt): one frame away from it keeps e^(-16/60) of it.
  const float before = hover(*p.card, Hit::Send);
  p.aim(PointedCard::kHand, p.on_card(-0.3f, 0.05f), 0.0f);
  p.rig.frames(1);
  const float after = hover(*p.card, Hit::Send);
  EXPECT_LT(after, before);
  p.rig.frames(60);
  EXPECT_LT(hover(*p.card, Hit::Send), 0.01f);
}
