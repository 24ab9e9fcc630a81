/*
 * Checks a reader that turns record values into numbers and remembers what went wrong. Each read
 * returns an optional, empty on failure, while the reader keeps one error text that starts with
 * the caller's name for the value. Several reads can thus run in a row and be judged once at the
 * end.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/core/field_reader.h"

namespace orv {
namespace {

TEST(FieldReader, NumbersAreIntegersOrFiniteRealsAndOnlyTheFirstFailureIsKept) {
  struct Case {
    Record value;
    bool ok;
  };
  const Case cases[] = {
      {Record(3), true},
      {Record(-0.25), true},
      {Record(true), false},
      {Record("1"), false},
      {Record(), false},
      {Record(std::numeric_limits<double>::infinity()), false},
  };
  for (const Case& c : cases) {
    FieldReader r;
    EXPECT_EQ(r.number(c.value, "at").has_value(), c.ok) << c.value.dump();
    EXPECT_EQ(r.failed(), !c.ok);
    EXPECT_EQ(r.error, c.ok ? "" : "at: expected a finite number");
  }
  FieldReader r;
  (void)r.number(Record("x"), "first");
  (void)r.number(Record("y"), "second");
  EXPECT_EQ(r.error, "first: expected a finite number") << "a later failure does not replace the first";
}

TEST(FieldReader, AListOfNumbersNamesTheElementThatIsNoNumber) {
  FieldReader good;
  const auto xyz = good.numbers<3>(Record::array({1, 2.5, -3}), "p");
  ASSERT_TRUE(xyz.has_value());
  EXPECT_EQ((*xyz)[1], 2.5);
  EXPECT_FALSE(good.failed());

  // The length is checked as a whole, so the error names the list and no element.
  FieldReader short_list;
  EXPECT_FALSE(short_list.numbers<3>(Record::array({1, 2}), "p").has_value());
  EXPECT_EQ(short_list.error, "p: expected a list of 3 numbers");

  // Elements are named from zero: the text "two" sits at index 1.
  FieldReader bad_element;
  EXPECT_FALSE(bad_element.numbers<2>(Record::array({1, "two"}), "size").has_value());
  EXPECT_EQ(bad_element.error, "size[1]: expected a finite number");
}

}  // namespace
}  // namespace orv
