// ASCII text helpers: folding and trimming never depend on a locale.
#include "engine/core/text.h"

#include <gtest/gtest.h>

using namespace orv;

TEST(Text, LowerAndTrimTouchOnlyAsciiLettersAndSpaces) {
  EXPECT_EQ(text::lower_ascii("mixamorig:LeftUpLeg"), "mixamorig:leftupleg");
  EXPECT_EQ(text::lower_ascii("\xC3\x84Z"), "\xC3\x84z");  // bytes of other scripts stay
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"  /models/a.glb\n", "/models/a.glb"}, Case{"\t\r\n ", ""}, Case{"", ""},
                        Case{"a b", "a b"}})
    EXPECT_EQ(text::trim(c.in), c.out) << '[' << c.in << ']';
  EXPECT_TRUE(text::starts_with("righthandindex1", "right"));
  EXPECT_FALSE(text::starts_with("ri", "right"));
}
