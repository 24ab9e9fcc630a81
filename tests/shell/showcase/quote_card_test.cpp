// The quote card's states on the tree's clock: what it shows of a concept,
// the remembered draft, the price basis, the send hold and its signals, the
// hit areas each state offers, the fade and the update expansion.
#include "shell/showcase/quote_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/math/scalar.h"
#include "engine/physics/shape.h"
#include "engine/render/material.h"
#include "engine/render/shader_value.h"
#include "engine/scene/mesh_instance.h"
#include "tests/shell/showcase/quote_card_fixture.h"

using namespace orv;
using orv::shell::QuoteCard;
using State = QuoteCard::State;
using Hit = QuoteCard::Hit;

namespace {

// Counts a signal's emissions for the life of the test.
struct Counter {
  // The connected lambda keeps this counter's address, so a counter must stay where it was built,
  // neither copied nor moved, for as long as the signal may fire.
  Counter(Signal<>& s, const Object* owner) { s.connect(owner, [this] { ++n; }); }
  int n = 0;
};

// A null material or a value that is not a float reads as -1, which lies outside the 0 to 1 range
// of the opacities and mixes compared here, so a missing parameter fails the check instead of
// passing as zero.
float param(const ShaderMaterial* m, const char* name) {
  return m ? value_as_float(m->get_parameter(name)).value_or(-1.0f) : -1.0f;
}

}  // namespace

TEST(QuoteCard, ShowsTheConceptItWasGiven) {
  struct Case {
    const char* variant;
    int extra;
    const char* title;
    int stored_extra;
    const char* row0;
    const char* row1;
    const char* price;
    const char* send_caption;
  };
  // Extra plants count for hydrangeas alone and stop at 9: asking for 12 stores 9, so 27 plants
  // become 36 and the price rises by $504, or $56 a plant. Grasses drop their 5 extras to 0. A
  // name the card does not know, such as roses, falls back to the existing planting, which has no
  // price.
  const std::vector<Case> cases = {
      {"hydrangea", 0, "Hydrangeas", 0, "27 hydrangeas", "17 boxwoods", "$3,549", "Send to the client"},
      {"hydrangea", 12, "Hydrangeas  +9", 9, "36 hydrangeas", "17 boxwoods", "$4,053", "Send to the client"},
      {"grasses", 5, "Modern Grasses", 0, "140 grasses", "5 boxwoods", "$4,851", "Send to the client"},
      {"woodland", 0, "Woodland", 0, "129 ferns", "8 hostas", "$5,901", "Send to the client"},
      {"roses", 3, "Existing planting", 0, "No new planting", "Say \u201cquote hydrangeas\u201d", "\u2014",
       "No estimate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " +" + std::to_string(c.extra));
    test::CardTree t;
    t.card->set_variant(c.variant, c.extra);
    t.card->present(State::Ready, test::head_pose());
    EXPECT_EQ(t.text("Title"), c.title);
    EXPECT_EQ(t.card->_extra_plants(), c.stored_extra);
    EXPECT_EQ(t.text("Row0Item"), c.row0);
    EXPECT_EQ(t.text("Row1Item"), c.row1);
    EXPECT_EQ(t.text("QuotePrice"), c.price);
    EXPECT_EQ(t.text("SendCaption"), c.send_caption);
    EXPECT_EQ(t.text("Badge"), "Draft");
  }
}

TEST(QuoteCard, TheExistingPlantingHasNoEstimateAndRefusesToSend) {
  test::CardTree t;
  Counter sent(t.card->sent_triggered, t.card);
  // An unknown name is stored as "before" at once, ahead of any present, so later code has one
  // value to test for the existing planting.
  t.card->set_variant("unknown");
  EXPECT_EQ(t.card->_variant(), "before");
  t.card->present(State::Ready, test::head_pose());
  for (const char* field : {"MaterialsTotal", "LaborPrice", "DirectCost", "QuotePrice", "GrossProfit", "Markup",
                            "GrossMargin"})
    EXPECT_EQ(t.text(field), "\u2014") << field;
  EXPECT_EQ(t.text("LaborCaption"), "Labour");
  EXPECT_EQ(t.text("LaborHours"), "");
  EXPECT_EQ(t.text("AltCaption"), "");
  EXPECT_EQ(t.text("Row2Item"), "");
  // The refusal must leave no trace: the card stays an editable draft and the signal stays silent,
  // so a listener never hears of a send without an estimate.
  EXPECT_FALSE(t.card->send());
  EXPECT_EQ(t.card->state(), State::Ready);
  EXPECT_EQ(sent.n, 0);
  EXPECT_EQ(t.card->thumbnail(), nullptr);
}

TEST(QuoteCard, PricesFollowTheBasisTheDraftAskedFor) {
  struct Case {
    bool margin;
    const char* price;
    const char* profit;
    const char* markup;
    const char* gross_margin;
    const char* alt_caption;
    const char* alt_price;
  };
  // Both rows share a direct cost of $2,535, the price less the profit. Markup is taken on cost:
  // 2,535 x 1.4 = 3,549. Margin is taken on price: 2,535 / 0.6 = 4,225, whose profit of 1,690 is
  // 66.7% of cost. The alternative caption and price always show the other row's result.
  for (const Case& c : {Case{false, "$3,549", "+$1,014", "40%", "28.6%", "Use 40% margin", "$4,225"},
                        Case{true, "$4,225", "+$1,690", "66.7%", "40%", "Use 40% markup", "$3,549"}}) {
    SCOPED_TRACE(c.margin ? "margin" : "markup");
    test::CardTree t;
    t.card->present(State::Ready, test::head_pose(), false, c.margin);
    EXPECT_EQ(t.card->_margin_basis(), c.margin);
    EXPECT_EQ(t.text("QuotePrice"), c.price);
    EXPECT_EQ(t.text("GrossProfit"), c.profit);
    EXPECT_EQ(t.text("Markup"), c.markup);
    EXPECT_EQ(t.text("GrossMargin"), c.gross_margin);
    EXPECT_EQ(t.text("AltCaption"), c.alt_caption);
    EXPECT_EQ(t.text("AltPrice"), c.alt_price);
    EXPECT_EQ(t.text("SummaryProfit"), std::string(c.profit) + " gross profit");
    // An update with the draft remembered keeps the basis the card has.
    t.card->present(State::Updated, test::head_pose(), false, !c.margin);
    // The update asked for the opposite basis, so a card that obeyed the argument would show the
    // other price here.
    EXPECT_EQ(t.card->_margin_basis(), c.margin);
    EXPECT_EQ(t.text("QuotePrice"), c.price);
  }
}

TEST(QuoteCard, AnUpdateRestoresTheRememberedDraft) {
  test::CardTree t;
  t.card->set_variant("grasses");
  t.card->present(State::Ready, test::head_pose());
  // A different concept is set before the update so that the restore is visible. Setting a variant
  // does not replace the remembered draft; presenting a draft does.
  t.card->set_variant("woodland");
  t.card->present(State::Updated, test::head_pose());
  EXPECT_EQ(t.card->_variant(), "grasses");
  EXPECT_EQ(t.text("Title"), "Modern Grasses");
  EXPECT_EQ(t.text("Badge"), "Updated");
  // The draft survives a dismiss.
  EXPECT_TRUE(t.card->dismiss());
  // The first update put grasses back as the current variant, so woodland has to be set again, or
  // the next check would pass without any restore.
  t.card->set_variant("woodland");
  t.card->present(State::Updated, test::head_pose());
  EXPECT_EQ(t.card->_variant(), "grasses");
}

TEST(QuoteCard, AnUpdateWithoutADraftRemembersItsOwnConcept) {
  test::CardTree t;
  t.card->set_variant("hydrangea", 4);
  // No draft came first, so there is nothing to restore. The update keeps its own concept, extras
  // and basis, and from then on they act as the remembered draft.
  t.card->present(State::Updated, test::head_pose(), false, true);
  EXPECT_EQ(t.card->_draft_variant(), "hydrangea");
  EXPECT_EQ(t.card->_draft_extra(), 4);
  EXPECT_TRUE(t.card->_margin_basis());
  t.card->set_variant("woodland");
  t.card->present(State::Updated, test::head_pose());
  EXPECT_EQ(t.card->_variant(), "hydrangea");
  EXPECT_EQ(t.text("Title"), "Hydrangeas  +4");
}

TEST(QuoteCard, SendingHoldsThenCompletesOnTheTreeClock) {
  struct Case {
    bool advert;
    double hold;
  };
  // The advert hold is longer by 0.62 s, the length of its wash: 2.2 + 0.62 = 2.82. The normal
  // card has no wash to wait for.
  for (const Case& c : {Case{false, 2.2}, Case{true, 2.82}}) {
    SCOPED_TRACE(c.advert ? "advert" : "normal");
    test::CardTree t(c.advert);
    Counter triggered(t.card->sent_triggered, t.card);
    Counter completed(t.card->send_completed, t.card);
    t.card->present(State::Ready, test::head_pose());
    t.frames(2);
    ASSERT_TRUE(t.card->send());
    EXPECT_EQ(t.card->state(), State::Sent);
    EXPECT_EQ(triggered.n, 1);
    // seconds() rounds to whole frames, so the completion is bracketed loosely: nothing about 0.1
    // s before the hold ends, and one emission about 0.05 s after it.
    t.seconds(c.hold - 0.1);
    EXPECT_EQ(completed.n, 0);
    t.seconds(0.15);
    EXPECT_EQ(completed.n, 1);
    EXPECT_EQ(triggered.n, 1);
    // Three more seconds are longer than either hold, so a timer that started again would give a
    // second completion here.
    t.seconds(3.0);
    EXPECT_EQ(completed.n, 1) << "one hold, one completion";
    EXPECT_EQ(t.text("Badge"), "Sent \u2713");
    EXPECT_FLOAT_EQ(t.card->sent_mix(), 1.0f);
  }
}

TEST(QuoteCard, TheAdvertSendWashesFirstThenConfirms) {
  test::CardTree t(true);
  t.card->present(State::Ready, test::head_pose());
  ASSERT_TRUE(t.card->send());
  EXPECT_EQ(t.text("SendCaption"), "Sending\u2026");
  EXPECT_EQ(t.text("Badge"), "Orvane Mail");
  // The advert card starts its wash from zero, unlike the normal card, whose mix is full as soon
  // as it is sent.
  EXPECT_FLOAT_EQ(t.card->sent_mix(), 0.0f);
  // 0.3 s is about halfway through the 0.62 s wash, hence the wide band around one half. The
  // further 0.4 s brings the total to 0.7 s, past its end, when the caption and badge may confirm.
  t.seconds(0.3);
  EXPECT_GT(t.card->sent_mix(), 0.2f);
  EXPECT_LT(t.card->sent_mix(), 0.8f);
  t.seconds(0.4);
  EXPECT_FLOAT_EQ(t.card->sent_mix(), 1.0f);
  EXPECT_EQ(t.text("SendCaption"), "Sent to the client \u2713");
  EXPECT_EQ(t.text("Badge"), "Sent \u2713");
}

TEST(QuoteCard, ADismissOrPresentInsideTheHoldSuppressesTheCompletion) {
  const std::vector<std::pair<const char*, std::function<void(QuoteCard&)>>> interrupts = {
      {"dismiss", [](QuoteCard& c) { EXPECT_TRUE(c.dismiss()); }},
      {"draft", [](QuoteCard& c) { c.present(State::Ready, test::head_pose()); }},
      {"update", [](QuoteCard& c) { c.present(State::Updated, test::head_pose()); }},
  };
  // 0.3 s falls inside the advert card's wash, 1 s after it.
  for (bool advert : {false, true})
    for (double after : {0.3, 1.0})
      for (const auto& [what, interrupt] : interrupts) {
        SCOPED_TRACE(std::string(what) + (advert ? " advert" : "") + " after " + std::to_string(after));
        test::CardTree t(advert);
        Counter triggered(t.card->sent_triggered, t.card);
        Counter completed(t.card->send_completed, t.card);
        t.card->present(State::Ready, test::head_pose());
        ASSERT_TRUE(t.card->send());
        t.seconds(after);
        // The caption is read before the interruption because it tells which phase the send was
        // in; presenting again may rewrite it.
        const std::string caption = t.text("SendCaption");
        interrupt(*t.card);
        // A dismissed card is still visible while it fades, so its caption must not change under
        // the wearer's eyes.
        if (std::string(what) == "dismiss") {
          EXPECT_EQ(t.text("SendCaption"), caption);
        }
        // Four seconds exceed the longest hold of 2.82 s even when counted from the interruption,
        // so a timer left running would have fired by now.
        t.seconds(4.0);
        EXPECT_EQ(completed.n, 0);
        EXPECT_EQ(triggered.n, 1);
        // This holds for the advert card at 0.3 s alone. The normal card confirms at once, and at
        // 1 s the advert wash is over.
        if (caption == "Sending\u2026") {
          EXPECT_NE(t.text("SendCaption"), "Sent to the client \u2713") << "a send cut short is not confirmed later";
        }
      }
}

TEST(QuoteCard, WithoutAutoCloseASentCardStaysSent) {
  test::CardTree t;
  Counter completed(t.card->send_completed, t.card);
  t.card->auto_close_after_send = false;
  t.card->present(State::Ready, test::head_pose());
  ASSERT_TRUE(t.card->send());
  // Six seconds is far beyond the 2.2 s hold, so the silence comes from the flag and not from a
  // test that ended too early.
  t.seconds(6.0);
  EXPECT_EQ(t.card->state(), State::Sent);
  EXPECT_EQ(completed.n, 0);
  // Presenting SENT again is no second send.
  Counter triggered(t.card->sent_triggered, t.card);
  t.card->present(State::Sent, test::head_pose());
  EXPECT_EQ(triggered.n, 0);
}

TEST(QuoteCard, SendIsRefusedOutsideAnEditableCard) {
  struct Case {
    const char* what;
    std::function<void(QuoteCard&)> setup;
    State state;
  };
  const std::vector<Case> cases = {
      {"closed", [](QuoteCard&) {}, State::Closed},
      {"sent",
       [](QuoteCard& c) {
         c.present(State::Ready, test::head_pose());
         EXPECT_TRUE(c.send());
       },
       State::Sent},
      {"before",
       [](QuoteCard& c) {
         c.set_variant("before");
         c.present(State::Updated, test::head_pose());
       },
       State::Updated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::CardTree t;
    c.setup(*t.card);
    // The counter is connected after the setup, so the successful send inside the "sent" case is
    // not counted against the refused one.
    Counter triggered(t.card->sent_triggered, t.card);
    // The caption is compared as well because a refused send must not show the wearer any sign of
    // sending.
    const std::string caption = t.text("SendCaption");
    EXPECT_FALSE(t.card->send());
    EXPECT_EQ(t.card->state(), c.state);
    EXPECT_EQ(triggered.n, 0);
    EXPECT_EQ(t.text("SendCaption"), caption);
  }
  test::CardTree closed;
  // A closed card has nothing to dismiss and reports false, so a caller can tell whether a card
  // was really put away.
  EXPECT_FALSE(closed.card->dismiss());
}

TEST(QuoteCard, EachStateOffersItsHitAreasOnTheSessionLayerOnly) {
  struct Case {
    const char* what;
    bool advert;
    std::function<void(QuoteCard&)> setup;
    std::vector<Hit> active;
  };
  // Move and Close stay for as long as the card is open. Send and Price need an estimate and an
  // unsent card, so the existing planting and a sent card lose both. The advert draft opens in its
  // summary, where the price button is not shown, so Details is offered in place of Price.
  const std::vector<Case> cases = {
      {"closed", false, [](QuoteCard&) {}, {}},
      {"draft", false, [](QuoteCard& c) { c.present(State::Ready, test::head_pose()); },
       {Hit::Move, Hit::Close, Hit::Send, Hit::Price}},
      {"advert draft (summary)", true, [](QuoteCard& c) { c.present(State::Ready, test::head_pose()); },
       {Hit::Move, Hit::Close, Hit::Send, Hit::Details}},
      {"sent", false,
       [](QuoteCard& c) {
         c.present(State::Ready, test::head_pose());
         EXPECT_TRUE(c.send());
       },
       {Hit::Move, Hit::Close}},
      {"advert sent", true,
       [](QuoteCard& c) {
         c.present(State::Ready, test::head_pose());
         EXPECT_TRUE(c.send());
       },
       {Hit::Move, Hit::Close}},
      {"before", false,
       [](QuoteCard& c) {
         c.set_variant("before");
         c.present(State::Ready, test::head_pose());
       },
       {Hit::Move, Hit::Close}},
      {"advert before", true,
       [](QuoteCard& c) {
         c.set_variant("before");
         c.present(State::Ready, test::head_pose());
       },
       {Hit::Move, Hit::Close}},
      {"dismissed", false,
       [](QuoteCard& c) {
         c.present(State::Updated, test::head_pose());
         EXPECT_TRUE(c.dismiss());
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::CardTree t(c.advert);
    c.setup(*t.card);
    // Going through every hit area, and not just the expected ones, also catches a control that
    // stays reachable after its state has ended.
    for (Hit h : QuoteCard::HITS) {
      const bool want = std::find(c.active.begin(), c.active.end(), h) != c.active.end();
      const Area* area = t.card->hit_area(h);
      // A layer of 0 takes an area out of the pointer's reach without removing it, so the same
      // areas serve all the states.
      EXPECT_EQ(area->collision_layer(), want ? QuoteCard::SESSION_UI_LAYER : 0u) << int(h);
      // A zero mask means the area looks for no other bodies; it is there to be found by the
      // pointer's ray.
      EXPECT_EQ(area->collision_mask(), 0u);
      EXPECT_EQ(area->get_meta("local_keyboard"), Record(true));
    }
  }
}

TEST(QuoteCard, HitAreasCarryTheirTargetsAndBoxes) {
  struct Case {
    Hit hit;
    const char* target;
    Vec3 size;
  };
  for (bool advert : {false, true}) {
    test::CardTree t(advert);
    // The table is built inside the loop because the send box depends on the flavour. No present
    // is needed: targets and boxes are in place once the card has joined the tree.
    const std::vector<Case> cases = {
        {Hit::Move, "shell:quote/move", Vec3(0.88f, 0.548f, 0.002f)},
        {Hit::Close, "shell:home/quote_close", Vec3(0.061f, 0.061f, 0.009f)},
        {Hit::Send, "shell:quote/send", advert ? Vec3(0.338f, 0.11f, 0.012f) : Vec3(0.294f, 0.078f, 0.012f)},
        {Hit::Details, "shell:quote/details", Vec3(0.216f, 0.078f, 0.01f)},
        {Hit::Price, "shell:quote/price", Vec3(0.292f, 0.053f, 0.009f)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.target) + (advert ? " advert" : ""));
      const Area* area = t.card->hit_area(c.hit);
      EXPECT_EQ(area->get_meta("thing_id"), Record(c.target));
      // The count is asserted first because the next line takes shape 0 without asking whether it
      // exists.
      ASSERT_EQ(area->shape_count(), 1);
      EXPECT_TRUE(is_equal_approx(area->shape_node(0)->shape().size, c.size, 1e-6f));
    }
  }
}

TEST(QuoteCard, FadesInOnOpeningAndOutOnDismiss) {
  test::CardTree t;
  EXPECT_FALSE(t.card->is_visible());
  EXPECT_FLOAT_EQ(t.card->opacity(), 0.0f);
  t.card->present(State::Ready, test::head_pose());
  EXPECT_TRUE(t.card->is_visible());
  t.seconds(0.1);
  EXPECT_GT(t.card->opacity(), 0.3f);
  EXPECT_LT(t.card->opacity(), 1.0f);
  t.seconds(0.2);
  EXPECT_FLOAT_EQ(t.card->opacity(), 1.0f);
  // One opacity drives both the plate's shader parameter and the labels' alpha, so text and paper
  // fade together.
  EXPECT_FLOAT_EQ(param(t.card->body_material(), "opacity"), 1.0f);
  EXPECT_FLOAT_EQ(t.card->label("Title")->modulate().a, 1.0f);
  EXPECT_TRUE(t.card->dismiss());
  t.seconds(0.1);
  // The card must stay visible until the fade has reached zero. Hiding it at the dismiss would cut
  // the fade off.
  EXPECT_TRUE(t.card->is_visible());
  t.seconds(0.15);
  EXPECT_FLOAT_EQ(t.card->opacity(), 0.0f);
  EXPECT_FALSE(t.card->is_visible());
}

TEST(QuoteCard, TheUpdateExpansionGrowsDownwardAndRevealsTheNote) {
  test::CardTree t;
  t.card->present(State::Updated, test::head_pose());
  const float top = QuoteCard::HEIGHT * 0.5f;
  bool saw_hidden_note = false, saw_note = false;
  for (int i = 0; i < 30; ++i) {
    t.frames(1);
    // The remaining checks derive from this one value. At u = 0.5 the card is 0.0235 m taller, the
    // centre of its move box sits 0.01175 m lower, and the footer drops from -0.222 to -0.2455.
    const float u = t.card->expansion();
    const float h = QuoteCard::HEIGHT + 0.047f * u;
    EXPECT_NEAR(t.card->card_height(), h, 1e-6f);
    const Area* move = t.card->hit_area(Hit::Move);
    EXPECT_NEAR(move->shape_node(0)->shape().size.y, h, 1e-6f);
    EXPECT_NEAR(move->position().y + h * 0.5f, top, 1e-6f) << "the top edge stays put";
    EXPECT_NEAR(value_as_vec2(t.card->body_material()->get_parameter("panel_size")).value_or(Vec2(0.0f)).y, h, 1e-6f);
    EXPECT_NEAR(t.card->footer()->position().y, -0.222f - 0.047f * u, 1e-6f);
    const float note = t.card->label("NoteLeft")->modulate().a;
    // The note appears in the last third of the growth, once there is room for it: at u = 0.83 the
    // smoothstep gives one half. It is multiplied by the opacity because the card is still fading
    // in during the same frames.
    EXPECT_NEAR(note, t.card->opacity() * float(smoothstep(0.66, 1.0, u)), 1e-5f);
    if (u <= 0.66f) {
      EXPECT_EQ(note, 0.0f) << u;
    }
    // These flags prove that the loop met both phases. If the expansion jumped straight to 1, the
    // hidden-note check above would never have run.
    saw_hidden_note |= u > 0.0f && u <= 0.66f;
    saw_note |= note > 0.0f;
  }
  EXPECT_TRUE(saw_hidden_note);
  EXPECT_TRUE(saw_note);
  EXPECT_FLOAT_EQ(t.card->expansion(), 1.0f);
  // A draft folds it away again.
  t.card->present(State::Ready, test::head_pose());
  // A draft does not drop the extra height at once, so the fold is given time to finish before the
  // exact comparison with zero.
  t.seconds(0.4);
  EXPECT_FLOAT_EQ(t.card->expansion(), 0.0f);
  EXPECT_EQ(t.card->label("NoteRight")->modulate().a, 0.0f);
}

TEST(QuoteCard, TheSentStateRecoloursTheCard) {
  test::CardTree t;
  t.card->present(State::Ready, test::head_pose());
  // The labels carry the card's opacity in their alpha, so the fade must be over before a badge
  // colour can equal the constant exactly.
  t.seconds(0.3);
  EXPECT_FLOAT_EQ(param(t.card->body_material(), "sent_mix"), 0.0f);
  EXPECT_EQ(t.card->label("Badge")->modulate(), QuoteCard::SECONDARY);
  ASSERT_TRUE(t.card->send());
  // No frame is stepped after the send: on the normal card the colours, caption and badge change
  // within the call itself.
  EXPECT_FLOAT_EQ(param(t.card->body_material(), "sent_mix"), 1.0f);
  EXPECT_EQ(t.text("SendCaption"), "Sent \u2713");
  EXPECT_EQ(t.card->label("Badge")->modulate(), QuoteCard::ACCENT);
  const auto base = t.card->control_material(Hit::Send)->get_parameter("base_color");
  // The type is asserted first because std::get throws when the variant holds something else.
  ASSERT_TRUE(std::holds_alternative<Color>(base));
  EXPECT_EQ(std::get<Color>(base), QuoteCard::SENT);
}

TEST(QuoteCard, EveryPlateWritesTheCardShadersUniformsByName) {
  test::CardTree t;
  t.card->present(State::Ready, test::head_pose());
  // All five plates share one shader, so each has to set the full list, including values it does
  // not vary, such as a zero edge light on the send plate.
  const std::vector<std::string> names = {"panel_size", "radius",  "paper",   "base_color",
                                          "edge_light", "hover",   "opacity", "sent_mix"};
  const ShaderMaterial* body = t.card->body_material();
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->shader(), nullptr) << "the package holds the card shader";
  for (const ShaderMaterial* m : {body, t.card->control_material(Hit::Send), t.card->control_material(Hit::Close),
                                  t.card->control_material(Hit::Details), t.card->control_material(Hit::Price)}) {
    ASSERT_NE(m, nullptr);
    for (const std::string& n : names) EXPECT_TRUE(m->has_parameter_value(n)) << n;
  }
  // The paper flag separates the card's body from its controls, which are drawn by the same
  // shader.
  EXPECT_EQ(value_as_bool(body->get_parameter("paper")), true);
  EXPECT_EQ(value_as_bool(t.card->control_material(Hit::Send)->get_parameter("paper")), false);
  EXPECT_FLOAT_EQ(param(t.card->control_material(Hit::Send), "edge_light"), 0.0f);
  EXPECT_FLOAT_EQ(param(body, "radius"), QuoteCard::RADIUS);
  // The drawn plates are smaller than their hit boxes, which forgives a slightly missed aim: the
  // send plate by 0.006 m each way against its 0.294 by 0.078 box, the close plate by 0.011 m
  // against 0.061.
  EXPECT_EQ(value_as_vec2(t.card->control_material(Hit::Send)->get_parameter("panel_size")), Vec2(0.288f, 0.072f));
  EXPECT_EQ(value_as_vec2(t.card->control_material(Hit::Close)->get_parameter("panel_size")), Vec2(0.05f, 0.05f));
}
