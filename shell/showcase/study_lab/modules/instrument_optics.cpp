// The inclined optics, the stage with its specimen, the mirror and the
// engraved focus wheels of the microscope's upper stand.
#include <cmath>
#include <string>

#include "shell/showcase/study_lab/modules/conservatory_instrument.h"

namespace orv::shell {
namespace {

using Row = Brasswork::Row;

// Profile of a raised ring for lathe(), its rows starting with height and radius. The bevels take
// a fifth of the height at either end: band(-0.088, -0.067, ...) is 0.021 high, so e is 0.0042 and
// the full radius holds from -0.0838 to -0.0712. Pass y0 below y1, since row order decides which
// way the surface faces.
std::vector<Row> band(float y0, float y1, float inner, float outer) {
  const float e = (y1 - y0) * 0.2f;
  return {{y0, inner, 0.3f}, {y0 + e, outer, 0.74f}, {y1 - e, outer, 0.74f}, {y1, inner, 0.3f}};
}

// The point `local` of a frame, and the frame moved there.
Vec3 in(const Transform3D& frame, const Vec3& local) { return frame * local; }
Transform3D shifted(const Transform3D& frame, const Vec3& local) { return frame.translated_local(local); }

// The specimen: a leaf cross-section between slide and coverslip, with its
// midrib and veins.
void leaf_section(Brasswork& stand, const Transform3D& S) {
  const Vec3 X = S.basis.cols[0];
  const Vec3 up = S.basis.cols[1];
  const Vec3 Z = S.basis.cols[2];
  // The leaf lies 0.66 mm under the frame's origin, which puts it 3.34 mm above the stage plate's
  // top at -0.004.
  const Vec3 c = in(S, Vec3(0.0f, -0.00066f, 0.0f));
  // An egg-shaped outline in the stage plane, 9.1 mm in half-length and fuller towards +X. At cos
  // t = 0.5 the half-width is 0.866 * 5.2 = 4.5 mm, at cos t = -0.5 only 0.866 * 3.6 = 3.1 mm.
  const auto rho = [&](float t) { return c + X * (0.0091f * std::cos(t)) + Z * (std::sin(t) * (0.0044f + 0.0016f * std::cos(t))); };
  // A fan of 14 triangles round c; the last t1 is a full turn, so the fan closes on its first
  // point.
  for (int k = 0; k < 14; ++k) {
    const float t0 = 2.0f * kPiF * float(k) / 14.0f;
    const float t1 = 2.0f * kPiF * float(k + 1) / 14.0f;
    stand.facet(c, rho(t0), rho(t1), up, ConservatoryInstrument::BOTANICAL, 0.26f + 0.16f * std::sin(3.0f * t0 + 1.0f));
  }
  stand.mark(c - 0.009f * X, c + 0.008f * X, up, 0.0006f, ConservatoryInstrument::BRONZE);
  // Raises the veins 0.03 mm above the plane of the facets and the midrib, so they are not
  // coplanar with either.
  const Vec3 lift = up * 0.00003f;
  for (int k = 0; k <= 5; ++k) {
    // Veins leave the midrib at x = -6 to 4 mm in 2 mm steps. A pair slants 2 mm forward while
    // running 4.4 mm out to both sides, so the first ends at x = -4 mm.
    const float x = -0.006f + 0.002f * float(k);
    for (const float s : {1.0f, -1.0f})
      stand.mark(c + x * X + lift, c + (x + 0.002f) * X + s * 0.0044f * Z + lift, up, 0.00032f,
                 ConservatoryInstrument::BRONZE);
  }
}

}  // namespace

void ConservatoryInstrument::_build_optics(Brasswork& stand) {
  // Tube parts share T, with y running along the tube from the black cap's rim at 0 down to the
  // lens dome at -0.4886. Neighbouring profiles overlap, as the cap and the brass barrel do
  // between -0.068 and -0.061, so a change to one end must keep that overlap or a gap opens.
  const Transform3D T = tube_frame();
  stand.lathe(T,
              {{-0.068f, 0.031f, 0.3f}, {-0.06f, 0.036f, 0.62f}, {-0.01f, 0.036f, 0.5f}, {-0.002f, 0.0345f, 0.86f},
               {0.0f, 0.0333f, 0.7f}, {0.0f, 0.026f, 0.6f}, {-0.005f, 0.026f, 0.3f}},
              BLACK, 120);
  stand.lathe(T,
              {{-0.384f, 0.0395f, 0.5f}, {-0.375f, 0.036f, 0.3f}, {-0.2f, 0.035f, 0.18f}, {-0.07f, 0.033f, 0.3f},
               {-0.061f, 0.031f, 0.52f}},
              BRASS, 96);
  stand.lathe(T, band(-0.088f, -0.067f, 0.033f, 0.0348f), BRONZE, 72);
  stand.lathe(T, band(-0.159f, -0.146f, 0.0389f, 0.0415f), BRONZE, 72);
  stand.lathe(T, band(-0.371f, -0.354f, 0.0365f, 0.041f), BRONZE, 72);
  stand.lathe(T, band(-0.355f, -0.345f, 0.038f, 0.0392f), BRASS, 72);
  stand.lathe(T,
              {{-0.486f, 0.01f, 0.62f}, {-0.47f, 0.016f, 0.3f}, {-0.43f, 0.024f, 0.2f}, {-0.395f, 0.031f, 0.3f},
               {-0.38f, 0.033f, 0.5f}},
              BRASS, 80);
  stand.lathe(T, {{-0.451f, 0.019f, 0.3f}, {-0.448f, 0.023f, 0.7f}, {-0.421f, 0.023f, 0.7f}, {-0.418f, 0.019f, 0.3f}},
              BRONZE, 72, 48, 0.0013f);
  // Listed from the axis outward, so the dome faces down the tube.
  stand.lathe(T, {{-0.4886f, 0.0f, 0.1f}, {-0.4878f, 0.0055f, 0.12f}, {-0.4862f, 0.009f, 0.16f}, {-0.4848f, 0.011f, 0.3f}},
              OPTICAL, 56);
  const Transform3D P = plate_frame();
  stand.lathe(P,
              {{-0.0095f, 0.031f, 0.3f}, {0.0f, 0.031f, 0.6f}, {0.0009f, 0.0295f, 0.84f}, {0.0013f, 0.026f, 0.5f},
               {0.0013f, 0.0f, 0.2f}},
              BRONZE, 64, 0, 0.0f, Vec2(0.66f, 3.1f));
  const Vec3 right = P.basis.cols[0];
  const Vec3 normal = P.basis.cols[1];
  const Vec3 face = P.origin + 0.00132f * normal;
  // The face point already stands 0.02 mm proud of the plate's top.
  _engrave(stand, "E. DORN", face + 0.005f * AXIS, right, AXIS, 0.0064f, INCISED);
  // Both lines are centred 5 mm either side of the face point along AXIS, not along a column of P.
  // The letters stay on the face only while AXIS is perpendicular to the plate's normal.
  _engrave(stand, "LONDON", face - 0.005f * AXIS, right, AXIS, 0.0044f, INCISED);
  for (const float s : {1.0f, -1.0f})
    _screw(stand, Transform3D(P.basis, face + s * 0.024f * right), 0.0021f, s * 0.88f, BRASS);
}

void ConservatoryInstrument::_build_stage(Brasswork& stand) {
  const Transform3D S = stage_frame();
  // The plate and its bronze band take the same pair; with different values the band would no
  // longer follow the plate's outline.
  const Vec2 squarish(0.71f, 5.0f);
  // The profile ends on the row it began with, which closes the section all round the 18 mm bore.
  stand.lathe(S,
              {{-0.03f, 0.032f, 0.3f}, {-0.03f, 0.071f, 0.4f}, {-0.012f, 0.101f, 0.82f}, {-0.006f, 0.101f, 0.7f},
               {-0.004f, 0.095f, 0.6f}, {-0.004f, 0.022f, 0.2f}, {-0.006f, 0.018f, 0.5f}, {-0.025f, 0.018f, 0.3f},
               {-0.03f, 0.032f, 0.3f}},
              BLUE_STEEL, 96, 0, 0.0f, squarish);
  stand.lathe(S, band(-0.019f, -0.015f, 0.1008f, 0.10135f), BRONZE, 96, 0, 0.0f, squarish);
  stand.lathe(S,
              {{-0.043f, 0.014f, 0.3f}, {-0.043f, 0.031f, 0.6f}, {-0.024f, 0.031f, 0.5f}, {-0.022f, 0.027f, 0.7f},
               {-0.022f, 0.014f, 0.3f}},
              BRASS, 72);
  stand.lathe(S, {{-0.015f, 0.021f, 0.4f}, {-0.006f, 0.021f, 0.6f}, {-0.0042f, 0.019f, 0.7f}, {-0.0042f, 0.0155f, 0.3f}},
              BRONZE, 72);
  // Another closed section, and with its 7.4 mm radius the narrowest opening under the specimen.
  stand.lathe(S,
              {{-0.033f, 0.0074f, 0.2f}, {-0.033f, 0.016f, 0.3f}, {-0.0232f, 0.016f, 0.4f}, {-0.0232f, 0.0074f, 0.2f},
               {-0.033f, 0.0074f, 0.2f}},
              BLACK, 72);
  stand.lathe(S, {{-0.045f, 0.023f, 0.3f}, {-0.044f, 0.0265f, 0.7f}, {-0.034f, 0.0265f, 0.7f}, {-0.033f, 0.023f, 0.3f}},
              BRONZE, 72, 36, 0.00074f);
  // The two sides are mirrored by multiplying x by s, not by a negative scale in the frame, so S
  // keeps its handedness.
  for (const float s : {1.0f, -1.0f}) {
    // Six path points go with six size pairs; add or remove them together. The second point lands
    // at x = s * (0.066 + 0.010) = s * 0.076 and z = -0.04, where the washer and the screw below
    // hold the clip.
    stand.sweep(shifted(S, Vec3(s * 0.066f, 0, 0)),
                {{0.014f * s, -0.001f, -0.05f}, {0.01f * s, 0.001f, -0.04f}, {0.004f * s, 0.004f, -0.024f},
                 {-0.006f * s, 0.003f, -0.01f}, {-0.012f * s, -0.0004f, 0.005f}, {-0.015f * s, 0.0005f, 0.014f}},
                {{0.001f, 0.001f}, {0.007f, 0.0019f}, {0.007f, 0.0017f}, {0.0065f, 0.0015f}, {0.0055f, 0.0015f},
                 {0.002f, 0.0008f}},
                Vec3(0, 1, 0), SPRING, 0.58f, true);
    stand.lathe(shifted(S, Vec3(s * 0.076f, 0, -0.04f)), {{-0.005f, 0.006f, 0.3f}, {-0.0012f, 0.006f, 0.6f}, {0.0005f, 0.0056f, 0.8f}},
                BRONZE, 32);
    _screw(stand, shifted(S, Vec3(s * 0.076f, 0.003f, -0.04f)), 0.0045f, s * 0.6f, BRASS);
    for (int i = 0; i <= 8; ++i) {
      // Nine ticks from z = -29 mm to 27 mm, with the long ones at i = 0, 4 and 8. They lie 0.05
      // mm above the plate's top.
      const float z = -0.029f + 0.007f * float(i);
      const float inward = i % 4 == 0 ? 0.0043f : 0.0025f;
      stand.mark(in(S, Vec3(s * 0.088f, -0.00395f, z)), in(S, Vec3(s * (0.088f - inward), -0.00395f, z)),
                 S.basis.cols[1], 0.00045f, BRONZE);
    }
  }
  leaf_section(stand, S);
}

void ConservatoryInstrument::_build_mirror(Brasswork& stand) {
  const Transform3D R = mirror_frame();
  stand.lathe(R,
              {{-0.012f, 0.0f, 0.2f}, {-0.012f, 0.03f, 0.3f}, {-0.008f, 0.048f, 0.5f}, {0.002f, 0.0525f, 0.72f},
               {0.0065f, 0.0515f, 0.86f}, {0.0038f, 0.0467f, 0.5f}},
              BRONZE, 80);
  // Listed from the rim to the axis, the reverse of the tube's lens dome, so the silver faces +y
  // of R. Its 47.4 mm edge reaches past the bronze lip's 46.7 mm, leaving no gap between them.
  stand.lathe(R, {{0.004f, 0.0474f, 0.3f}, {0.0025f, 0.03f, 0.12f}, {0.001f, 0.0f, 0.05f}}, SILVER, 80);
  std::vector<Vec3> fork;
  for (int i = 0; i <= 16; ++i) {
    const float a = kPiF * float(i) / 16.0f;
    // A half loop of 17 points from pivot to pivot: i = 0 gives x = 56 mm, i = 8 the bottom at y =
    // -54 mm, bowed 13 mm along z, and i = 16 gives x = -56 mm.
    fork.push_back(Vec3(0.056f * std::cos(a), -0.054f * std::sin(a), 0.013f * std::sin(a)));
  }
  stand.sweep(R, fork, std::vector<Vec2>(fork.size(), Vec2(0.005f, 0.0073f)), Vec3(0, 0, 1), BRONZE, 0.71f, true);
  for (const float s : {1.0f, -1.0f})
    _screw(stand, _axis_transform(in(R, Vec3(s * 0.056f, 0, 0)), Vec3(s, 0, 0)), 0.0079f, s * 0.54f, BRASS);
  // The arm is laid out in the stand's own coordinates; only its last point comes from R, 2 mm
  // below the fork's bottom. Moving the mirror therefore drags just the arm's end along.
  stand.sweep(Transform3D(),
              {{0, 0.31f, 0.047f}, {0, 0.278f, 0.009f}, {0, 0.257f, -0.059f}, {0, 0.249f, -0.122f}, {0, 0.274f, -0.175f},
               in(R, Vec3(0, -0.056f, 0.014f))},
              {{0.018f, 0.019f}, {0.016f, 0.016f}, {0.014f, 0.012f}, {0.011f, 0.01f}, {0.009f, 0.009f}, {0.007f, 0.007f}},
              Vec3(1, 0, 0), ENAMEL, 0.76f, true);
}

void ConservatoryInstrument::_build_wheel(Brasswork& wheel, int side) {
  const Transform3D W = wheel_frame(side);
  wheel.lathe(W,
              {{-0.018f, 0.0f, 0.1f}, {-0.018f, 0.048f, 0.4f}, {-0.016f, 0.0528f, 0.64f}, {0.026f, 0.0528f, 0.6f},
               {0.027f, 0.046f, 0.5f}, {0.0286f, 0.044f, 0.62f}, {0.0286f, 0.0353f, 0.3f}, {0.0286f, 0.017f, 0.4f},
               {0.031f, 0.016f, 0.7f}, {0.031f, 0.0f, 0.2f}},
              BRONZE, 120);
  wheel.lathe(W, {{-0.008f, 0.0528f, 0.4f}, {-0.006f, 0.055f, 0.8f}, {0.024f, 0.055f, 0.8f}, {0.026f, 0.0528f, 0.4f}},
              BRASS, 72, 88, 0.00185f);
  wheel.lathe(W,
              {{0.025f, 0.051f, 0.4f}, {0.0285f, 0.051f, 0.7f}, {0.0295f, 0.0495f, 0.82f}, {0.0295f, 0.0467f, 0.5f},
               {0.0295f, 0.045f, 0.5f}, {0.0285f, 0.0443f, 0.6f}, {0.025f, 0.0443f, 0.3f}},
              BRASS, 120);
  wheel.lathe(W, {{0.0258f, 0.0352f, 0.4f}, {0.0272f, 0.0352f, 0.7f}, {0.0272f, 0.034f, 0.4f}}, BRASS, 100);
  _screw(wheel, shifted(W, Vec3(0, 0.031f, 0)), 0.0112f, -float(side) * 0.5f, BLUE_STEEL);
  const Vec3 axle = W.basis.cols[1];
  const Vec3 across = W.basis.cols[0];
  // The stand's vertical, not an axis of W, so zero sits at the top whichever way W is turned. The
  // axle has to be horizontal for rho to stay in the wheel's plane.
  const Vec3 up(0, 1, 0);
  for (int i = 0; i < 50; ++i) {
    const float theta = 2.0f * kPiF * float(i) / 50.0f;
    const Vec3 rho = up * std::cos(theta) + across * std::sin(theta);
    const bool major = i % 5 == 0;
    // W.origin is not added here, so ticks and numerals match the lathed parts only while that
    // origin is zero. Ticks stand 0.07 mm above the brass ring's face at 0.0295, numerals 0.07 mm
    // above the bronze at 0.0286.
    wheel.mark(axle * 0.02957f + rho * 0.045f, axle * 0.02957f + rho * (major ? 0.0467f : 0.0459f), axle,
               major ? 0.00059f : 0.00035f, INCISED);
    if (!major) continue;
    // The tangent at theta, the derivative of rho, so the numerals stand with their heads outward.
    // Ten are cut, 36 degrees apart: i = 15 gives "3" at 108 degrees.
    const Vec3 right = across * std::cos(theta) - up * std::sin(theta);
    _engrave(wheel, std::to_string(i / 5), axle * 0.02867f + rho * 0.0406f, right, rho, 0.0053f, INCISED);
  }
}

}  // namespace orv::shell
