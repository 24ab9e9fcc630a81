// The float forms of the scalar ramps and the colour constructors the scene
// builders share: their values at and past the edges, and that the float
// forms round as float arithmetic does, not as the double forms narrowed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "engine/math/color.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/math/vector.h"

using namespace orv;

namespace {

// One case for a ramp between two edges. The edges may be equal or reversed, and that is where the
// ramps tested below disagree.
struct Ramp {
  float from, to, x, want;
};

}  // namespace

TEST(ScalarFloat, TheCircleConstantsAreTheNearestFloats) {
  EXPECT_EQ(kPiF, static_cast<float>(kPi));
  EXPECT_EQ(kTauF, static_cast<float>(kTau));
  // Exact equality is fair here, since doubling a binary float only changes its exponent.
  EXPECT_EQ(kTauF, 2.0f * kPiF);
  EXPECT_EQ(kTauF, 6.28318530718f);
}

// The parameter is not clamped: from 2 to 6, t = 1.5 gives 8 and t = -0.5 gives 0.
TEST(ScalarFloat, LerpfMovesAlongAndPastTheEndsInFloat) {
  const struct {
    float a, b, t, want;
  } cases[] = {{2.0f, 6.0f, 0.0f, 2.0f},   {2.0f, 6.0f, 1.0f, 6.0f},    {2.0f, 6.0f, 0.25f, 3.0f},
               {2.0f, 6.0f, -0.5f, 0.0f},  {2.0f, 6.0f, 1.5f, 8.0f},    {6.0f, 2.0f, 0.25f, 5.0f},
               {-1.0f, -1.0f, 0.7f, -1.0f}, {0.58f, 0.94f, 0.5f, 0.76f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(lerpf(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
  // Also requires the function to be usable in constant expressions.
  static_assert(lerpf(1.0f, 3.0f, 0.5f) == 2.0f);
  // Rounded at each float step: the double form narrowed lands one step off.
  const float a = -7.09259701f, b = -0.863335609f, t = 0.453172296f;
  // Nine significant digits are enough to identify one float, so this comparison pins the exact
  // rounding, unlike the table above, which allows a few units in the last place.
  EXPECT_EQ(lerpf(a, b, t), -4.26966858f);
  EXPECT_NE(lerpf(a, b, t), static_cast<float>(lerp(a, b, t)));
}

// For negative input the floor lies below the value, so -0.25 gives -0.25 + 1 = 0.75 and not
// -0.25.
TEST(ScalarFloat, FractKeepsThePartAboveTheFloorForBothSigns) {
  const struct {
    double x, want;
  } cases[] = {{2.75, 0.75}, {-0.25, 0.75}, {3.0, 0.0}, {-3.0, 0.0}, {0.0, 0.0}, {-2.5, 0.5}, {1e-3, 1e-3}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(fract(c.x), c.want) << c.x;
    EXPECT_FLOAT_EQ(fractf(static_cast<float>(c.x)), static_cast<float>(c.want)) << c.x;
  }
  // x - floor(x) as it rounds: a value a hair below an integer gives 1, not
  // something just under it (the scenes' hashes and phases take it so).
  EXPECT_EQ(fractf(-1e-8f), 1.0f);
  EXPECT_EQ(fract(-1e-20), 1.0);
  EXPECT_EQ(fractf(0.999999f), 0.999999f);
}

TEST(ScalarFloat, SmoothstepfClampsAndEasesWithoutAStepForEqualEdges) {
  // With u as the clamped position between the edges, the values follow u * u * (3 - 2u): u = 0.25
  // gives 0.0625 * 2.5 = 0.15625. For edges 1 and 0, x = 0.25 becomes u = 0.75 and gives 0.84375.
  const Ramp cases[] = {{0.0f, 1.0f, -1.0f, 0.0f},  {0.0f, 1.0f, 0.0f, 0.0f},   {0.0f, 1.0f, 0.25f, 0.15625f},
                        {0.0f, 1.0f, 0.5f, 0.5f},    {0.0f, 1.0f, 1.0f, 1.0f},   {0.0f, 1.0f, 2.0f, 1.0f},
                        {2.0f, 4.0f, 3.0f, 0.5f},    {1.0f, 0.0f, 0.25f, 0.84375f},  // reversed edges ramp down
                        {0.5f, 0.5f, 0.4f, 0.0f},    {0.5f, 0.5f, 0.6f, 1.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(smoothstepf(c.from, c.to, c.x), c.want) << c.from << " " << c.to << " " << c.x;
  // On two equal edges the position is 0/0, and the NaN passes through the clamp. At the same
  // point smoothstep_edges gives 0 and smoothstep_as_float gives 1, so the three cannot be swapped
  // freely.
  EXPECT_TRUE(std::isnan(smoothstepf(0.5f, 0.5f, 0.5f)));
  // Float arithmetic: the double ramp narrowed differs in the last place.
  const float x = 0.0239818841f;
  EXPECT_EQ(smoothstepf(0.0f, 1.0f, x), 0.00169780676f);
  EXPECT_NE(smoothstepf(0.0f, 1.0f, x), smoothstep_as_float(0.0, 1.0, x));
}

// For edges 1 and 0, x = 0.5 satisfies both end tests, and the expected 0 shows that the test
// against `from` wins. The smoothstepf ramp would give 0.5 there.
TEST(ScalarFloat, SmoothstepEdgesTestsItsEndsFirst) {
  const Ramp cases[] = {{0.0f, 1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.25f, 0.15625f},
                        {0.0f, 1.0f, 0.5f, 0.5f},   {0.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 2.0f, 1.0f},
                        // Equal or reversed edges make a step at `from`, never NaN.
                        {0.5f, 0.5f, 0.5f, 0.0f},   {0.5f, 0.5f, 0.6f, 1.0f}, {1.0f, 0.0f, 0.5f, 0.0f},
                        {1.0f, 0.0f, 1.5f, 1.0f}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(smoothstep_edges(c.from, c.to, c.x), c.want) << c.from << " " << c.to << " " << c.x;
}

TEST(ScalarFloat, SmoothstepAsFloatIsTheDoubleRampNarrowed) {
  const struct {
    double from, to, x;
    float want;
  } cases[] = {{0.0, 1.0, -0.5, 0.0f}, {0.0, 1.0, 0.25, 0.15625f}, {0.26, 1.0, 1.0, 1.0f},
               {0.0, 0.42, 0.21, 0.5f}, {0.3, 0.3, 0.2, 0.0f},      {0.3, 0.3, 0.3, 1.0f}};  // equal edges: a step
  // Compared exactly, as narrowing the double result is the last step and leaves one right float.
  for (const auto& c : cases) EXPECT_EQ(smoothstep_as_float(c.from, c.to, c.x), c.want) << c.from << " " << c.x;
  EXPECT_EQ(smoothstep_as_float(0.0, 1.0, 0.0239818841), static_cast<float>(smoothstep(0.0, 1.0, 0.0239818841)));
}

TEST(ScalarFloat, QuinticStepfEasesFlatAtBothEndsAndSumsItsOwnWay) {
  // At u = 0.25 the polynomial gives 0.015625 * (10 - 3.75 + 0.375) = 0.103515625. The reversed
  // case reaches the same u from x = 0.75.
  const Ramp cases[] = {{0.0f, 1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.25f, 0.103515625f},
                        {0.0f, 1.0f, 0.5f, 0.5f},   {0.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 3.0f, 1.0f},
                        {2.0f, 4.0f, 3.0f, 0.5f},   {1.0f, 0.0f, 0.75f, 0.103515625f}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(quintic_stepf(c.from, c.to, c.x), c.want) << c.from << " " << c.to << " " << c.x;
  // u^3 (10 - 15u + 6u^2) rounds apart from quintic_fade's nesting here.
  const float u = 0.353905082f;
  EXPECT_EQ(quintic_stepf(0.0f, 1.0f, u), 0.241263762f);
  // The two forms are equal in algebra but not in float rounding, so replacing one with the other
  // changes results.
  EXPECT_NE(quintic_stepf(0.0f, 1.0f, u), quintic_fade(u));
}

TEST(ColorCodes, Rgb24IsTheHexTripleOpaque) {
  const std::uint32_t codes[] = {0x000000, 0xffffff, 0x80ff00, 0x162f2a, 0x0c182c, 0xa8c4e8};
  for (std::uint32_t code : codes) {
    const Color c = color_from_rgb24(code);
    EXPECT_EQ(c, Color::from_rgba8((code >> 16) & 0xff, (code >> 8) & 0xff, code & 0xff)) << std::hex << code;
    // Exactly enough for the hash, six digits and the terminator, which holds while the codes stay
    // within 24 bits.
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", code);
    EXPECT_EQ(c, *Color::from_hex(text)) << text;
    EXPECT_EQ(c.a, 1.0f);
  }
  EXPECT_EQ(color_from_rgb24(0x80123456), color_from_rgb24(0x123456));  // bits above 24 are not alpha
  constexpr Color red = color_from_rgb24(0xff0000);
  static_assert(red.r == 1.0f && red.g == 0.0f && red.b == 0.0f && red.a == 1.0f);
  // Channels are divided by 255, not 256, so that 0xff maps to exactly 1.
  EXPECT_EQ(color_from_rgb24(0x808080).r, 128.0f / 255.0f);
}

// The hash is optional, and eight digits parse as well as six. Without a second argument the
// fallback is opaque white.
TEST(ColorCodes, HexOrFallsBackOnlyForTextThatIsNotAColour) {
  const Color magenta(1.0f, 0.0f, 1.0f, 1.0f);
  EXPECT_EQ(color_from_hex_or("#405c4a"), color_from_rgb24(0x405c4a));
  EXPECT_EQ(color_from_hex_or("405c4a", magenta), color_from_rgb24(0x405c4a));
  EXPECT_EQ(color_from_hex_or("#a7beb180"), *Color::from_hex("#a7beb180"));
  // Covers empty text, a lone hash, a wrong digit count, letters that are not hex digits and a
  // colour name.
  for (const char* bad : {"", "#", "#12345", "#ggg000", "red"}) {
    EXPECT_EQ(color_from_hex_or(bad), Color(1.0f, 1.0f, 1.0f, 1.0f)) << bad;
    EXPECT_EQ(color_from_hex_or(bad, magenta), magenta) << bad;
  }
}

TEST(ColorCodes, LerpOpaqueMixesTheChannelsAndDropsAlpha) {
  const Color a(0.2f, 0.4f, 0.6f, 0.3f), b(1.0f, 0.0f, 0.2f, 0.5f);
  const struct {
    float t;
    // Neither t nor the channels are clamped: at t = 1.5 red is 0.2 + 0.8 * 1.5 = 1.4 and green is
    // 0.4 - 0.4 * 1.5 = -0.2.
    Color want;
  } cases[] = {{0.0f, Color(0.2f, 0.4f, 0.6f, 1.0f)}, {1.0f, Color(1.0f, 0.0f, 0.2f, 1.0f)},
               {0.5f, Color(0.6f, 0.2f, 0.4f, 1.0f)}, {1.5f, Color(1.4f, -0.2f, 0.0f, 1.0f)}};
  for (const auto& c : cases) {
    const Color got = lerp_opaque(a, b, c.t);
    EXPECT_TRUE(got.is_equal_approx(c.want)) << c.t;
    EXPECT_EQ(got.a, 1.0f);
    // Exact equality ties the red channel to the same rounding as the ordinary colour lerp; only
    // alpha is treated differently.
    EXPECT_EQ(got.r, a.lerp(b, c.t).r);
  }
}
