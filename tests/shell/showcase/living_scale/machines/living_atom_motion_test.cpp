// The atom shaders' vertex motion as the processor reckons it: the guard
// around the hero, the gain, the roll's fog switch, the glint's band and
// the feeding atoms' flag and pump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"

namespace orv::shell {
namespace {

using Motion = DnaReplisomeClimax::AtomMotion;

// An atom of radius 1.5 Å at `x` Å along +x from the hero, one Å a metre.
Motion::Atom atom_at(float x, const Vec4& custom = Vec4(0, 1.5f, 0, 1), int index = 7) {
  return {Transform3D(Basis::from_scale(Vec3(1.5f)), Vec3(x, 0, 0)), custom, index};
}

TEST(AtomMotion, NoJitterAtTheHeroAndFullFromTwoPointTwoAngstrom) {
  Motion::Params p;
  p.lit = false;
  for (float clock : {0.3f, 1.7f, 12.25f}) {
    SCOPED_TRACE(clock);
    p.thermal_clock = clock;
    EXPECT_EQ(Motion::jitter(p, atom_at(0.0f)), Vec3(0.0f));
    EXPECT_EQ(Motion::jitter(p, atom_at(1.3f)), Vec3(0.0f));
    const Vec3 full = Motion::jitter(p, atom_at(50.0f));
    EXPECT_GT(glm::length(full), 1e-3f);
    EXPECT_LT(glm::length(full), 0.2f);
    EXPECT_EQ(Motion::jitter(p, atom_at(2.2f)), full);
    EXPECT_LT(glm::length(Motion::jitter(p, atom_at(1.75f))), glm::length(full));
    // The instance scale carries the radius: the centre moves by j Å.
    const Motion::Atom far = atom_at(50.0f);
    EXPECT_NEAR(glm::length(Motion::centre(p, far) - far.model.origin), glm::length(full), 1e-5f);
  }
}

TEST(AtomMotion, GainAndFogStopTheMotion) {
  Motion::Params p;
  p.thermal_clock = 31.0f;
  p.thermal_gain = 0.0f;
  p.fog_mix = 0.0f;
  const Motion::Atom rowed = atom_at(20.0f, Vec4(12, 1.5f, 0, 1));
  EXPECT_EQ(Motion::jitter(p, atom_at(20.0f)), Vec3(0.0f));
  EXPECT_EQ(Motion::centre(p, rowed), rowed.model.origin);
  // The roll turns the atom about the linker's axis at its own distance.
  p.fog_mix = 1.0f;
  const Vec3 rolled = Motion::jitter(p, rowed);
  EXPECT_GT(glm::length(rolled), 0.1f);
  EXPECT_NEAR(glm::length(Vec3(20, 0, 0) + rolled), 20.0f, 1e-4f);
  // The protein variant has no roll.
  p.lit = false;
  EXPECT_EQ(Motion::jitter(p, rowed), Vec3(0.0f));
}

// The roll's size: an atom square to the linker's axis a, within the 14 Å
// that turn rigidly, swings 0.80 rad about a (right-handed) when the wave
// peaks, the other way at its trough; farther along a its weight fades out
// from 40 to 138 Å and its wave lags by 0.019 s S(14, 55, s).
TEST(AtomMotion, TheRollSwingsPointEightRadiansAboutTheLinkersAxisAtItsPeak) {
  const Vec3 a(0.866258f, -0.495986f, -0.059964f);
  const Vec3 side = glm::normalize(glm::cross(a, Vec3(0, 0, 1)));
  const float peak = 28.0f + 3.14159265f / (2 * 3.05f);
  const auto S = [](float lo, float hi, float x) {
    const float t = std::clamp((x - lo) / (hi - lo), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
  };
  struct Case {
    float along, clock, angle;  // angle: NaN to reckon from the formula
  };
  for (const Case& c : {Case{0, peak, 0.80f}, Case{0, 28.0f - 3.14159265f / (2 * 3.05f), -0.80f},
                        Case{9, peak, 0.80f}, Case{30, peak, NAN}, Case{60, peak, NAN}, Case{150, peak, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << c.along << " Å along at " << c.clock << " s");
    Motion::Params p;
    p.thermal_clock = c.clock;
    p.thermal_gain = 0.0f;
    p.fog_mix = 1.0f;
    const Vec3 point = c.along * a + 10.0f * side;
    const Motion::Atom atom{Transform3D(Basis::from_scale(Vec3(1.5f)), point), Vec4(12, 1.5f, 0, 1), 7};
    const Vec3 rolled = point + Motion::jitter(p, atom);
    // Along a nothing moves; across it the atom turns by the roll's angle.
    EXPECT_NEAR(glm::dot(rolled, a), glm::dot(point, a), 1e-4f);
    const Vec3 from = point - glm::dot(point, a) * a, to = rolled - glm::dot(rolled, a) * a;
    const float turned = std::atan2(glm::dot(glm::cross(from, to), a), glm::dot(from, to));
    float expected = c.angle;
    if (std::isnan(expected)) {
      const float s = c.along;
      expected = 0.80f * (1 - S(40, 138, s)) * std::sin(3.05f * (c.clock - 28) - 0.019f * s * S(14, 55, s));
      EXPECT_GT(expected, 0.1f) << "a case that shows the lag and the fade";
      EXPECT_LT(expected, 0.79f);
    }
    EXPECT_NEAR(turned, expected, 2e-4f);
  }
}

TEST(AtomMotion, TheGlintRunsInFrom256AngstromInItsMagnificationBand) {
  struct Case {
    float cell_scale, d_hero, glow;
  };
  for (const Case& c : {Case{3029, 256, 0}, Case{3560, 256, 1}, Case{3560, 256 + 39, 0}, Case{3560, 256 - 39, 0},
                        Case{21701, 0, 0}, Case{25000, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.cell_scale << " at " << c.d_hero);
    EXPECT_NEAR(Motion::glint(c.cell_scale, c.d_hero), c.glow, 1e-6f);
  }
  EXPECT_GT(Motion::glint(3560, 256 + 20), 0.0f);
  // The band moves toward the hero as the magnification grows.
  EXPECT_GT(Motion::glint(10000, 256 - 142 * std::log(10000.0f / 3560)), 0.99f);
  EXPECT_EQ(Motion::glint(10000, 256), 0.0f);
}

TEST(AtomMotion, FeedingAtomsReadNoRowJitterWithWeightOneAndPump) {
  EXPECT_EQ(Motion::contact_row(Vec4(-15, 1.5f, 0, -3)), 0);
  EXPECT_EQ(Motion::contact_row(Vec4(-11.7f, 1.5f, 0, 4)), 0);
  EXPECT_EQ(Motion::contact_row(Vec4(0, 1.5f, 0, 1)), 0);
  EXPECT_EQ(Motion::contact_row(Vec4(37.0f, 1.5f, 0, 1)), 37);
  Motion::Params p;
  p.thermal_clock = 4.4f;
  p.lit = false;
  const Vec3 weight_one = Motion::jitter(p, atom_at(30.0f, Vec4(0, 1.5f, 0, 1)));
  for (float site : {-3.0f, 0.0f, 12.0f})
    EXPECT_EQ(Motion::jitter(p, atom_at(30.0f, Vec4(-15, 1.5f, 0, site))), weight_one) << site;
  // An incoming atom of the linker arm past 3850: no swing, capture done,
  // only the pump along z remains.
  p.lit = true;
  p.thermal_gain = 0.0f;
  p.cell_scale = 3850.0f;
  const float n = 11.0f, arm = 1.0f;
  const Vec3 j = Motion::jitter(p, atom_at(30.0f, Vec4(arm - 16, 1.5f, 0, -n)));
  const float stroke = 2 * 3.14159265358979f * 0.92f * p.thermal_clock;
  const float t = std::clamp((33 - n - 16) / 16.0f, 0.0f, 1.0f);
  EXPECT_NEAR(j.x, 0.0f, 1e-5f);
  EXPECT_NEAR(j.y, 0.0f, 1e-5f);
  EXPECT_NEAR(j.z, 5 * arm * std::sin(stroke) * t * t * (3 - 2 * t), 1e-4f);
  // Before the capture the same atom stands off in front of the polymerase.
  p.cell_scale = 1000.0f;
  EXPECT_GT(glm::length(Motion::jitter(p, atom_at(30.0f, Vec4(arm - 16, 1.5f, 0, -n)))), 40.0f);
}

}  // namespace
}  // namespace orv::shell
