// The fluted tubes that carry the protofilament look along every other
// microtubule piece, and the footings where they meet the cell wall.
#include <algorithm>
#include <cmath>

#include "engine/math/quat.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"

namespace orv::shell {
namespace {

// Two columns for each of the 13 protofilaments: even ones form valleys, odd ones crests.
constexpr int kAround = 26;

Vec3 hub() {
  return Vec3(static_cast<float>(Journey::H.x), static_cast<float>(Journey::H.y), static_cast<float>(Journey::H.z));
}

// Joins ring - 1 to ring. A ring holds kAround + 1 = 27 vertices, because the seam column is
// stored twice to let u run from 0 to 1. With first = 0 and ring = 1, the first quad uses 0, 27, 1
// and 1, 27, 28.
void join_rings(MeshBuilder& st, int first, int ring) {
  for (int j = 1; j <= kAround; ++j) {
    const int lo = first + (ring - 1) * (kAround + 1) + j - 1;
    for (int i : {lo, lo + kAround + 1, lo + 1, lo + 1, lo + kAround + 1, lo + kAround + 2})
      st.add_index(static_cast<std::uint32_t>(i));
  }
}

}  // namespace

// Runs the coroutine in one go: with pieces = 1 it never yields, and out holds the next free
// vertex index when it finishes.
int CytoskeletonWalkers::_tubulin(MeshBuilder& st, const std::vector<Vec3>& path, float radius, int first,
                                  float pitch, float start_v, float polarity, const Transform3D& join,
                                  const std::vector<float>& tether_gain) const {
  int out = first;
  _tubulin_pieces(st, path, radius, first, pitch, start_v, polarity, join, tether_gain, out, 1).finish();
  return out;
}

// Path, join and gains are taken by value so they live in the coroutine across pauses; st and out
// are references and must outlive it. out is brought up to date after each ring. A path of fewer
// than two points adds nothing and leaves out at first.
Resumable CytoskeletonWalkers::_tubulin_pieces(MeshBuilder& st, std::vector<Vec3> path, float radius, int first,
                                               float pitch, float start_v, float polarity, Transform3D join,
                                               std::vector<float> tether_gain, int& out, int pieces) const {
  out = first;
  if (path.size() < 2) co_return;
  const bool joined = join != Transform3D();
  // The match is exact, so join has to be an unaltered copy of an end frame.
  const bool hero = joined && !_frames[0].empty() && (join == _frames[0].front() || join == _frames[0].back());
  const bool reversed = joined && polarity > 0.0f;
  const bool tether = !tether_gain.empty();
  const bool tapered = !hero && !tether;
  const Vec3 h0 = hub();

  Basis frame = _axes(glm::normalize(path[1] - path[0]));
  if (joined) {
    // Line the protofilaments up with the lattice end it continues.
    const Vec3 axis = -polarity * glm::normalize(join.basis[2]);
    const Vec3 y = glm::normalize(join.basis[1]);
    frame = Basis(y, glm::cross(axis, y), axis);
  }
  float v = start_v, arc = 0.0f, previous_width = joined || tether ? 1.0f : 0.35f;
  const float sculpt = 0.15f, cleft_weight = joined ? 0.94f : 0.65f;
  const float kind = tether ? 0.14f : (hero ? 0.55f : 0.25f);
  const std::size_t last = path.size() - 1;
  // The rings between path points i - 1 and i.
  const auto steps_to = [&](std::size_t i) {
    const Vec3 prev = path[i == 0 ? 0 : i - 1];
    const float length = glm::length(path[i] - prev);
    const float d = std::min(glm::length(prev - h0), glm::length(path[i] - h0));
    const float narrow = tapered ? glm::mix(0.35f, 1.0f, smoothstep_as_float(0.004f, 0.015f, d)) : 1.0f;
    // Tethers and pieces away from the hub get one ring per path point. Point 0 has no length and
    // so also gets one.
    if (!(d < 0.034f && !tether)) return 1;
    // More rings near the hub, where the relief shows.
    const float per = _immersive ? 1.0f : 4.0f;
    // A piece 2.5 pitches long at full width gets 10 rings, or 3 when immersive.
    return std::max(1, static_cast<int>(std::ceil(per * length / (pitch * narrow))));
  };
  // In pieces, a pause after each share of the rings.
  int total = 0;
  if (pieces > 1)
    for (std::size_t i = 0; i <= last; ++i) total += steps_to(i);
  int piece = 1;
  int rings = 0;
  for (std::size_t i = 0; i <= last; ++i) {
    const Vec3 prev = path[i == 0 ? 0 : i - 1], next = path[std::min(i + 1, last)];
    Basis end = frame;
    if (i > 0) {
      // The shortest turn onto the new direction adds no twist, so the protofilaments run straight
      // through bends. Orthonormalizing stops rounding errors from building up along the path.
      const Basis turn = Basis::from_quat(Quat::shortest_arc(frame[2], glm::normalize(next - prev)));
      end = Basis(turn * frame[0], turn * frame[1], turn * frame[2]).orthonormalized();
    }
    const Vec3 chord = path[i] - prev;
    const float length = glm::length(chord);
    const int steps = steps_to(i);
    for (int s = 1; s <= steps; ++s) {
      const float u = static_cast<float>(s) / static_cast<float>(steps);
      const Vec3 p = s == steps ? path[i] : prev + u * chord;
      const Basis basis = frame.slerp(end, u);
      const float distance = arc + u * length;
      const float h = glm::length(p - h0);
      const float width = tapered ? glm::mix(0.35f, 1.0f, smoothstep_as_float(0.004f, 0.015f, h)) : 1.0f;
      // Unless reversed, a plain tube loses its freedom toward its last point and is held there.
      // _ring further scales the strength by the distance from the hub.
      const float strength = tether ? tether_gain[std::min(i, tether_gain.size() - 1)]
                                    : (reversed ? 1.0f : smoothstep_as_float(0.003f, 0.059f, glm::length(p - path[last])));
      _ring(st, p, strength);
      // v counts dimers, using the mean width of the two rings because dimers shrink with the
      // tube. A quarter pitch at full width moves v by 0.25, up or down with the polarity.
      v += polarity * (length / static_cast<float>(steps)) / (pitch * 0.5f * (width + previous_width));
      previous_width = width;
      // Weight of the carved relief: full within 0.023 of the hub and gone by 0.034. On a joined
      // tube it also grows from zero over the first half pitch.
      float w = 1.0f - smoothstep_as_float(0.023f, 0.034f, h);
      if (joined) w *= smoothstep_as_float(0.0f, 0.5f * pitch, distance);
      st.set_color(Color(sculpt, 0.65f * w, cleft_weight, kind));
      for (int j = 0; j <= kAround; ++j) {
        const float col = static_cast<float>(j) / kAround;
        const float tu = reversed ? 1.0f - col : col;
        float angle = kTauF * (tu - 0.5f / 13.0f);
        // Flipping both tu and the angle makes u run backwards while the vertices still go round
        // in the same direction, so join_rings keeps its winding. The half-protofilament shift
        // puts the crest at tu = 1/26 exactly on basis[0].
        if (reversed) angle = -angle;
        const Vec3 radial = basis[0] * std::cos(angle) + basis[1] * std::sin(angle);
        const Vec3 across = glm::cross(basis[2], radial);
        float r = 0.0f, slope = 0.0f;
        if (j % 2 == 0) {
          r = 0.865f - 0.064f * w;  // a valley between protofilaments
        } else {
          // Two clefts per dimer, slipping by three whole cycles around the tube, so the pattern
          // closes at the seam.
          const float phase = kTauF * (2.0f * v - 3.0f * (tu - 0.5f / 13.0f));
          const float cleft = 0.5f - 0.5f * std::cos(phase);
          r = 1.0f + w * (0.032f - 0.122f * cleft * cleft);
          // The derivative of the crest's radius along the axis, which tilts the normal. Width is
          // absent because it scales both the radius and the dimer length and cancels out.
          slope = -0.122f * w * cleft * std::sin(phase) * radius * 2.0f * kTauF * polarity / pitch;
        }
        st.set_normal(glm::normalize(radial - slope * basis[2]));
        st.set_tangent(Vec4(reversed ? -across : across, reversed ? -polarity : polarity));
        st.set_uv(Vec2(tu, v));
        st.add_vertex(p + radius * width * r * radial);
      }
      if (rings > 0) join_rings(st, first, rings);
      ++rings;
      out = first + (kAround + 1) * rings;
      // With 10 rings in 4 pieces, the pauses come after rings 3, 5 and 8.
      if (piece < pieces && rings * pieces >= piece * total) {
        ++piece;
        co_yield 0;
      }
    }
    frame = end;
    arc += length;
  }
}

// Dividing by the radii turns the ellipsoid into a unit sphere, where the direction is taken. p
// must not be the centre itself.
Vec3 CytoskeletonWalkers::_dock(const Vec3& p, const WallSampler& wall_sampler, float level) {
  const Vec3 direction = glm::normalize((p - OrganelleCanyon::CENTER) / OrganelleCanyon::RADII);
  return OrganelleCanyon::wall_point(direction, level, wall_sampler);
}

// Builds four rings from the seat to the wall and closes them with a fan around one wall vertex, 4
// * 27 + 1 = 109 vertices, then returns the next free index.
int CytoskeletonWalkers::_footing(MeshBuilder& st, const Vec3& seat, const WallSampler& wall_sampler, int first) {
  const Vec3 wall = _dock(seat, wall_sampler, 1.0f);
  _ring(st, seat, 0.0f);  // the footing never moves
  const Vec3 chord = wall - seat;
  const Basis frame = _axes(glm::normalize(chord));
  const float dimers = glm::length(chord) / _round_dimer_pitch(0.0032f);
  st.set_color(Color(0.15f, 0.0f, 0.75f, 0.25f));
  for (int i = 0; i <= 3; ++i) {
    const float v = static_cast<float>(i) / 3.0f;
    // The radius goes from 0.0031 at the seat through a slight waist to 0.0053 at the wall. slope
    // is its derivative in v, so the two must be changed together.
    const float radius = 0.0031f - 0.0019f * v + 0.0041f * v * v;  // flares toward the wall
    const float slope = -0.0019f + 0.0082f * v;
    for (int j = 0; j <= kAround; ++j) {
      const float u = static_cast<float>(j) / kAround;
      const float angle = kTauF * (u - 0.5f / 13.0f);
      const Vec3 radial = frame[0] * std::cos(angle) + frame[1] * std::sin(angle);
      const float flute = 0.91f - 0.09f * std::cos(kTauF * 13.0f * u);
      // across and along are the surface's derivatives around and along the footing, and their
      // cross product gives a normal that follows both flutes and flare.
      const Vec3 across = glm::cross(frame[2], radial) * radius * flute +
                          radial * radius * 0.09f * 13.0f * std::sin(kTauF * 13.0f * u);
      const Vec3 along = chord + radial * slope * flute;
      st.set_normal(glm::normalize(glm::cross(along, -across)));
      st.set_tangent(Vec4(glm::normalize(across), 1.0f));
      st.set_uv(Vec2(u, v * dimers));
      st.add_vertex(seat + chord * v + radial * radius * flute);
    }
    if (i > 0) join_rings(st, first, i);
  }
  const int cap = first + 4 * (kAround + 1), rim = cap - (kAround + 1);
  st.set_normal(frame[2]);
  st.set_tangent(Vec4(frame[0], 1.0f));
  st.set_uv(Vec2(0.5f / 13.0f, dimers));
  st.add_vertex(wall);
  for (int j = 0; j < kAround; ++j)
    for (int i : {cap, rim + j + 1, rim + j}) st.add_index(static_cast<std::uint32_t>(i));
  return cap + 1;
}

}  // namespace orv::shell
