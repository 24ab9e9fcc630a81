// The quote card's arithmetic: every concept's prices by markup and by
// margin, the plant and crew lines and the money format, recomputed here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/showcase/quote_card.h"

using orv::shell::QuoteCard;

// Both prices start from cost, which is materials plus labour. The markup price is cost * 1.4 and
// the margin price is cost / 0.6. For the plain hydrangea concept, 1,599 + 936 = 2,535, giving
// 3,549 and 4,225.
TEST(QuoteEstimate, EveryConceptPricesByMarkupAndByMargin) {
  struct Case {
    const char* variant;
    // Extra plants asked for, before the limit of nine. Each adds one hydrangea at $40 and no
    // labour, so nine raise materials from $1,599 to $1,959.
    int extra;
    const char* materials;
    const char* labour;
    const char* cost;
    const char* total;
    const char* profit;
    // Profit as a share of the price, not of the cost: 1,014 / 3,549 = 28.6%. A 40% markup gives
    // this same figure for every concept.
    const char* margin;
    const char* target_total;
    const char* target_profit;
    // The reverse view, profit over cost for the margin price: 1,690 / 2,535 = 66.7%.
    const char* markup;
  };
  const std::vector<Case> cases = {
      {"hydrangea", 0, "$1,599", "$936", "$2,535", "$3,549", "+$1,014", "28.6%", "$4,225", "+$1,690", "66.7%"},
      {"grasses", 0, "$2,295", "$1,170", "$3,465", "$4,851", "+$1,386", "28.6%", "$5,775", "+$2,310", "66.7%"},
      {"woodland", 0, "$2,655", "$1,560", "$4,215", "$5,901", "+$1,686", "28.6%", "$7,025", "+$2,810", "66.7%"},
      {"hydrangea", 9, "$1,959", "$936", "$2,895", "$4,053", "+$1,158", "28.6%", "$4,825", "+$1,930", "66.7%"},
      // 2,575 / 0.6 = 4,291.67: the margin price rounds up to the next dollar.
      {"hydrangea", 1, "$1,639", "$936", "$2,575", "$3,605", "+$1,030", "28.6%", "$4,292", "+$1,717", "66.7%"},
      // More than nine extra plants count as nine.
      {"hydrangea", 12, "$1,959", "$936", "$2,895", "$4,053", "+$1,158", "28.6%", "$4,825", "+$1,930", "66.7%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " +" + std::to_string(c.extra));
    const QuoteCard::Estimate e = QuoteCard::estimate(c.variant, c.extra);
    EXPECT_EQ(e.plants_price, c.materials);
    EXPECT_EQ(e.labor_price, c.labour);
    EXPECT_EQ(e.cost, c.cost);
    EXPECT_EQ(e.total, c.total);
    // Despite its name, margin_price holds the profit in dollars at the markup price, total minus
    // cost, with a leading plus sign.
    EXPECT_EQ(e.margin_price, c.profit);
    EXPECT_EQ(e.gross_margin, c.margin);
    EXPECT_EQ(e.target_total, c.target_total);
    EXPECT_EQ(e.target_profit, c.target_profit);
    EXPECT_EQ(e.target_markup, c.markup);
  }
}

TEST(QuoteEstimate, PlantLinesCrewsAndRowsFollowTheConcepts) {
  struct Case {
    const char* variant;
    const char* plants;
    const char* crew;
    const char* crew_summary;
    const char* labor_short;
    std::vector<QuoteCard::Row> rows;
    const char* snapshot;
  };
  // The rows must add up to the materials price in the test above: 1,080 + 459 + 60 = 1,599.
  // Boulders count towards that price but not towards the plants, so grasses show 140 + 5 = 145
  // plants. Labour is people times hours times $78: 2 * 7.5 = 15 h, or $1,170.
  const std::vector<Case> cases = {
      {"hydrangea",
       "48 plants",
       "2 people \u00d7 6 h",
       "2 people \u00d7 6 hours",
       "12 h \u00b7 $78/h",
       {{"27 hydrangeas", "$40", "$1,080"}, {"17 boxwoods", "$27", "$459"}, {"4 ferns", "$15", "$60"}},
       "showcase/quote_assets/hydrangeas_3d.jpg"},
      {"grasses",
       "145 plants \u00b7 4 boulders",
       "2 people \u00d7 7.5 h",
       "2 people \u00d7 7.5 hours",
       "15 h \u00b7 $78/h",
       {{"140 grasses", "$12", "$1,680"}, {"5 boxwoods", "$27", "$135"}, {"4 boulders", "$120", "$480"}},
       "showcase/quote_assets/grasses_3d.jpg"},
      {"woodland",
       "140 plants \u00b7 4 boulders",
       "2 people \u00d7 10 h",
       "2 people \u00d7 10 hours",
       "20 h \u00b7 $78/h",
       {{"129 ferns", "$15", "$1,935"},
        {"8 hostas", "$15", "$120"},
        {"3 hydrangeas", "$40", "$120"},
        {"4 boulders", "$120", "$480"}},
       "showcase/quote_assets/woodland_3d.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const QuoteCard::Estimate e = QuoteCard::estimate(c.variant);
    EXPECT_EQ(e.plants_short, c.plants);
    EXPECT_EQ(e.crew, c.crew);
    EXPECT_EQ(e.crew_summary, c.crew_summary);
    EXPECT_EQ(e.labor_short, c.labor_short);
    // Compares item, unit price and line price of each row, and the order of the rows.
    EXPECT_EQ(e.rows, c.rows);
    EXPECT_EQ(e.snapshot, c.snapshot);
  }
}

TEST(QuoteEstimate, ExtraPlantsGrowOnlyTheHydrangeaConcept) {
  // Asks for twelve to show that the limit of nine reaches the row text and the plant count too:
  // 27 + 9 = 36 hydrangeas and 48 + 9 = 57 plants.
  const QuoteCard::Estimate nine = QuoteCard::estimate("hydrangea", 12);
  // Stops here on an empty list, since the next line reads its first row.
  ASSERT_FALSE(nine.rows.empty());
  EXPECT_EQ(nine.rows[0].item, "36 hydrangeas");
  EXPECT_EQ(nine.plants_short, "57 plants");
  // Other concepts take no extra count at all, woodland's hydrangeas included.
  EXPECT_EQ(QuoteCard::estimate("grasses", 5).cost, QuoteCard::estimate("grasses").cost);
  EXPECT_EQ(QuoteCard::estimate("woodland", 5).rows, QuoteCard::estimate("woodland").rows);
}

TEST(QuoteEstimate, AnUnknownKeyAnswersTheExistingPlanting) {
  // The key "before" gets the same answer as a name that matches no concept and as an empty key.
  for (const char* key : {"before", "roses", ""}) {
    SCOPED_TRACE(key);
    const QuoteCard::Estimate e = QuoteCard::estimate(key);
    EXPECT_EQ(e.short_title, "Existing planting");
    EXPECT_TRUE(e.rows.empty());
    // An empty path means there is no picture to load for this planting.
    EXPECT_EQ(e.snapshot, "");
  }
}

TEST(QuoteEstimate, MoneyGroupsThousandsAndRoundsHalvesAwayFromZero) {
  // The values sit on both sides of the first separator, 999 and 1,080, and reach a second one at
  // 1,234,567. The input is already whole dollars; rounding is the job of whole_dollars.
  const std::vector<std::pair<std::int64_t, const char*>> money = {
      {0, "$0"}, {78, "$78"}, {999, "$999"}, {1080, "$1,080"}, {12345, "$12,345"}, {1234567, "$1,234,567"}};
  for (const auto& [dollars, text] : money) EXPECT_EQ(QuoteCard::money(dollars), text) << dollars;
  // 2.5 to 3 rules out rounding halves to even, which would give 2. -2.5 to -3 rules out adding a
  // half and taking the floor, which would give -2.
  const std::vector<std::pair<double, std::int64_t>> rounding = {
      {0.5, 1}, {1.5, 2}, {2.5, 3}, {-0.5, -1}, {-2.5, -3}, {1014.0, 1014}, {4291.67, 4292}, {1.49, 1}};
  for (const auto& [amount, whole] : rounding) EXPECT_EQ(QuoteCard::whole_dollars(amount), whole) << amount;
}
