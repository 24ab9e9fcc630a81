/*
 * Builds the molecule's base-pair frames by walking outward from fixed points, one rise at a time.
 * The linker is laid first, from the hero pair; its frame at EXIT then fixes the octamer's pose,
 * the wrapped rows follow from that pose, and the entry arm is walked backward from the first of
 * them. The daughter arm starts at the linker's frame at SPLIT. A change to the bend near the hero
 * pair therefore moves whatever is hung further out.
 */
#include "shell/showcase/living_scale/machines/dna_wrap.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

namespace orv::shell {
namespace {

Wrap::Rotation rz(double t) {
  const double c = std::cos(t), s = std::sin(t);
  return Wrap::Rotation(c, s, 0, -s, c, 0, 0, 0, 1);
}

Wrap::Rotation ry(double t) {
  const double c = std::cos(t), s = std::sin(t);
  return Wrap::Rotation(c, 0, -s, 0, 1, 0, s, 0, c);
}

Wrap::Rotation about(const Wrap::Point& axis, double t) {
  return glm::mat3_cast(glm::angleAxis(t, glm::normalize(axis)));
}

}  // namespace

Wrap::Frame Wrap::Frame::inverse() const {
  // The transpose is the inverse only while the rotation is orthonormal, so frames must carry no
  // scale.
  const Rotation back = glm::transpose(rotation);
  return {back, -(back * origin)};
}

Transform3D Wrap::Frame::transform() const {
  const auto v = [](const Point& p) {
    return Vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  };
  return Transform3D(Basis(v(rotation[0]), v(rotation[1]), v(rotation[2])), v(origin));
}

Wrap::Frame Wrap::wrapped(int index) {
  const Pair& row = PAIRS[static_cast<std::size_t>(index)];
  // glm's constructor takes w first while the row stores it last, hence row[6] in front.
  const glm::dquat q = glm::normalize(glm::dquat(row[6], row[3], row[4], row[5]));
  return {glm::mat3_cast(q), Point(row[0], row[1], row[2])};
}

Wrap::Rotation Wrap::_bend(double bp) {
  // At bp -55 the angle is 0.06 + 0.9 = 0.96, by -91 it has fallen to -0.16, and at -156 it is
  // back at 0.96.
  const double a = 0.06 + 0.9 * smoothstep(7, 55, -bp) + 0.13 * smoothstep(32, 126, bp) - 1.12 * smoothstep(56, 91, -bp) + 1.12 * smoothstep(124, 156, -bp);
  const double d = -0.64 * smoothstep(64, 87, -bp) * (1 - smoothstep(95, 106, -bp));
  return rz(TILT + d) * ry(a);
}

double Wrap::_phase(int bp) {
  if (bp > SPLIT && bp < SEAL) {
    const double o = bp - SPLIT;
    return kPi / 2 + 0.17 * std::sin(0.65 * o) * (1 - smoothstep(10, 18, o)) + 0.15 * smoothstep(18, 32, o);
  }
  return (bp + 1) * TURN + ROLL;
}

Wrap::Rotation Wrap::_pair_axes(const Rotation& along, int bp) {
  // Negating two columns keeps the basis right-handed, since (-y) x (-z) = x.
  const Rotation a(-along[1], -along[2], along[0]);
  return a * rz(_phase(bp));
}

Wrap::Rotation Wrap::_orientation(int bp) { return _pair_axes(_bend(bp), bp); }

std::vector<Wrap::Frame> Wrap::linker() {
  std::vector<Frame> out(static_cast<std::size_t>(LAST_BP - EXIT + 1));
  const auto at = [&](int b) -> Frame& { return out[static_cast<std::size_t>(b - EXIT)]; };
  const Rotation hero = _orientation(-1);
  // Solves hero * OP1 + start = 0, which puts the hero oxygen at the origin.
  const Point start = -(hero * OP1);
  Point p = start;
  for (int b = -1; b >= EXIT; --b) {
    at(b) = {_orientation(b), p};
    // Both walks sample the bend halfway between neighbours, so the step from b - 1 to b is the
    // same in either direction.
    p -= RISE_A * _bend(b - 0.5)[0];
  }
  p = start;
  for (int b = 0; b <= LAST_BP; ++b) {
    p += RISE_A * _bend(b - 0.5)[0];
    at(b) = {_orientation(b), p};
  }
  return out;
}

std::vector<Wrap::Frame> Wrap::daughter() {
  const Frame split = linker()[static_cast<std::size_t>(SPLIT - EXIT)];
  Point p = split.origin, previous = split.rotation[2];
  std::vector<Frame> out;
  out.reserve(360);
  for (int i = 1; i <= 360; ++i) {
    const double r = 1.07 * smoothstep(0, 12, i) - 1.06 * smoothstep(42, 80, i) + 0.31 * smoothstep(111, 188, i);
    const double u = -0.16 + 0.48 * smoothstep(0, 34, i) + 0.12 * smoothstep(87, 193, i);
    const Rotation along = rz(TILT + r) * ry(u);
    // The normalized sum bisects the old and new directions, so the step stays 3.38 long however
    // sharp the turn.
    p += RISE_A * glm::normalize(previous + along[0]);
    out.push_back({_pair_axes(along, SPLIT + i), p});
    previous = along[0];
  }
  return out;
}

Wrap::Frame Wrap::octamer_pose() { return linker().front() * wrapped(145).inverse(); }

std::vector<Wrap::Frame> Wrap::frames() {
  const std::vector<Frame> free = linker();
  const Frame pose = free.front() * wrapped(145).inverse();
  std::vector<Frame> out(static_cast<std::size_t>(LAST_BP - FIRST_BP + 1));
  const auto at = [&](int b) -> Frame& { return out[static_cast<std::size_t>(b - FIRST_BP)]; };
  // Row 145 is pair EXIT itself: it only fixes the pose, and the linker supplies that frame below.
  for (int b = ENTRY; b < EXIT; ++b) at(b) = pose * wrapped(b - ENTRY);
  // The entry arm turns away from the octamer over its first 32 pairs, then
  // runs straight, built backward from the first wrapped pair.
  const Frame entry = at(ENTRY);
  const Point axis(0.47, 0.88, 0.0);
  Rotation previous = entry.rotation;
  Point p = entry.origin;
  for (int b = ENTRY - 1; b >= FIRST_BP; --b) {
    const int k = ENTRY - b;
    // Walking backward undoes the twist, hence the negative turn.
    const Rotation q = about(axis, 2.84 * smoothstep(0, 32, k)) * entry.rotation * rz(-TURN * k);
    p -= RISE_A * glm::normalize(previous[2] + q[2]);
    at(b) = {q, p};
    previous = q;
  }
  for (int b = EXIT; b <= LAST_BP; ++b) at(b) = free[static_cast<std::size_t>(b - EXIT)];
  return out;
}

}  // namespace orv::shell
