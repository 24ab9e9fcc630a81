// The quote card's arithmetic: the concepts' quantities, whole-dollar
// prices by markup and by margin, and the texts the card shows of them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "shell/showcase/quote_card.h"

namespace orv::shell {

namespace {

// Text beyond 127 bytes is cut off by snprintf. Arguments must match the printf pattern, so
// strings go in as c_str().
std::string format(const char* pattern, auto... args) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

// An item missing from RATES is priced at 0 rather than reported.
int unit_price(std::string_view item) {
  for (const QuoteCard::Rate& r : QuoteCard::RATES)
    if (r.item == item) return r.price;
  return 0;
}

// "6", "7.5", "10": one decimal unless it is a whole number.
std::string shift_length(int hours) {
  // Rounding comes before the trim, so a value such as 6.97 prints as "7.0" and is shortened to
  // "7".
  std::string text = format("%.1f", hours / double(QuoteCard::CREW_SIZE));
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string percent(double value) { return format("%.1f%%", value); }

QuoteCard::Estimate work_out(const QuoteCard::Concept& c, int extra_hydrangeas) {
  QuoteCard::Estimate e;
  e.short_title = std::string(c.title);
  std::int64_t materials = 0;
  int plants = 0;
  int boulders = 0;
  // Each quantity is taken by value, so the added hydrangeas never reach the shared concept table.
  for (QuoteCard::Quantity q : c.quantities) {
    if (q.item == "hydrangeas" && c.key == QuoteCard::DEFAULT_VARIANT) q.count += extra_hydrangeas;
    const int each = unit_price(q.item);
    // Widened before multiplying, so the product is computed in 64 bits.
    const std::int64_t line = std::int64_t(q.count) * each;
    materials += line;
    if (q.item == "boulders")
      boulders += q.count;
    else
      plants += q.count;
    e.rows.push_back({format("%d %s", q.count, std::string(q.item).c_str()), QuoteCard::money(each),
                      QuoteCard::money(line)});
  }
  const std::int64_t labour = std::int64_t(c.hours) * QuoteCard::HOURLY;
  const std::int64_t cost = materials + labour;
  // Markup adds a share of the cost, while margin makes the profit a share of the price, so TARGET
  // must stay below 1. If TARGET were 0.4, a cost of 1,000 would become 1,400 by markup and 1,667
  // by margin.
  const std::int64_t price = cost + QuoteCard::whole_dollars(double(cost) * QuoteCard::TARGET);
  const std::int64_t target = QuoteCard::whole_dollars(double(cost) / (1.0 - QuoteCard::TARGET));

  e.plants_short = format("%d plants", plants);
  if (boulders > 0) e.plants_short += format(" \u00b7 %d boulders", boulders);
  e.plants_price = QuoteCard::money(materials);
  const std::string shift = shift_length(c.hours);
  e.crew = format("%d people \u00d7 %s h", QuoteCard::CREW_SIZE, shift.c_str());
  e.crew_summary = format("%d people \u00d7 %s hours", QuoteCard::CREW_SIZE, shift.c_str());
  e.labor_short = format("%d h \u00b7 %s/h", c.hours, QuoteCard::money(QuoteCard::HOURLY).c_str());
  e.labor_price = QuoteCard::money(labour);
  e.cost = QuoteCard::money(cost);
  e.total = QuoteCard::money(price);
  e.margin_price = "+" + QuoteCard::money(price - cost);
  // The floor of 1 avoids dividing by zero for a concept without quantities or hours, which then
  // shows 0.0%.
  e.gross_margin = percent(100.0 * double(price - cost) / double(std::max<std::int64_t>(price, 1)));
  e.target_total = QuoteCard::money(target);
  e.target_profit = "+" + QuoteCard::money(target - cost);
  e.target_markup = percent(100.0 * double(target - cost) / double(std::max<std::int64_t>(cost, 1)));
  if (!c.snapshot.empty()) e.snapshot = std::string(QuoteCard::SNAPSHOT_FOLDER) + std::string(c.snapshot) + "_3d.jpg";
  return e;
}

// The four concepts' estimates, worked out on first use and shared.
const std::vector<QuoteCard::Estimate>& stored_estimates() {
  // These carry no extra hydrangeas; estimate() works out a fresh result when there are some.
  static const std::vector<QuoteCard::Estimate> stored = [] {
    std::vector<QuoteCard::Estimate> out;
    for (const QuoteCard::Concept& c : QuoteCard::CONCEPTS()) out.push_back(work_out(c, 0));
    return out;
  }();
  return stored;
}

}  // namespace

// Order matters: estimate() takes the first entry for DEFAULT_VARIANT with extras and the last for
// an unknown key, and its index into stored_estimates() follows this list.
const std::vector<QuoteCard::Concept>& QuoteCard::CONCEPTS() {
  static const std::vector<Concept> concepts = {
      {"hydrangea", "Hydrangeas", "hydrangeas", 12, {{"hydrangeas", HYDRANGEA_COUNT}, {"boxwoods", 17}, {"ferns", 4}}},
      {"grasses", "Modern Grasses", "grasses", 15, {{"grasses", 140}, {"boxwoods", 5}, {"boulders", 4}}},
      {"woodland",
       "Woodland",
       "woodland",
       20,
       {{"ferns", 129}, {"hostas", 8}, {"hydrangeas", 3}, {"boulders", 4}}},
      {BEFORE, "Existing planting", "", 0, {}},
  };
  return concepts;
}

// The pointer refers into the static table, so it stays valid after the call; an unknown key gives
// nullptr.
const QuoteCard::Concept* QuoteCard::concept_of(std::string_view key) {
  for (const Concept& c : CONCEPTS())
    if (c.key == key) return &c;
  return nullptr;
}

QuoteCard::Estimate QuoteCard::estimate(std::string_view variant, int extra) {
  const auto& concepts = CONCEPTS();
  // Extras are capped at MAX_EXTRA; zero or negative ones fall through to the stored estimate.
  if (variant == DEFAULT_VARIANT && extra > 0) return work_out(concepts.front(), std::min(extra, MAX_EXTRA));
  for (std::size_t i = 0; i < concepts.size(); ++i)
    if (concepts[i].key == variant) return stored_estimates()[i];
  return stored_estimates().back();
}

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
std::int64_t QuoteCard::whole_dollars(double amount) { return std::int64_t(std::llround(amount)); }

std::string QuoteCard::money(std::int64_t dollars) {
  const bool negative = dollars < 0;
  std::string digits = std::to_string(negative ? -dollars : dollars);
  // Working from the right keeps the remaining positions valid: "1234567" becomes "1234,567", then
  // "1,234,567". Three digits or fewer get no comma.
  for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
  return (negative ? "-$" : "$") + digits;
}

}  // namespace orv::shell
