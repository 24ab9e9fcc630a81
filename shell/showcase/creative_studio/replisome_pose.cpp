/*
 * Places every moving part of the replication fork for a given time. Positions, colours and pulses
 * are worked out afresh from t, so time can jump or run backwards without leaving anything behind.
 * One reaction clock, REACTION_RATE * t, drives the ladder, the nucleotides and the glints, with
 * daughter 1 half a step ahead of daughter 0. That shared clock and the shared base numbering keep
 * a pocket, its arriving nucleotide and its base pair together. Instances are addressed by fixed
 * index ranges, which must not overlap.
 */
#include <cmath>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/light.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/replisome.h"

namespace orv::shell {

using namespace molecular;

namespace {

// Must match the table used when the rails are baked, or the travelling beads would differ in
// colour from the rails they ride on.
const char* const RAILS[4] = {"#F3A52E", "#F38979", "#FFD68A", "#F99BAA"};
const char* const DNTP_COLORS[4] = {"#FF5CC4", "#FFD25A", "#4EF2A8", "#64EBFF"};
const char* const ROTOR_TINTS[3] = {"#3858C4", "#6654BA", "#289EA1"};
const char* const GLINT = "#FFF7DB";
const Vec3 PARKED(0.0f, DNA::Replisome::PARKED_Y, 0.0f);

Vec3 helix_axis() { return glm::normalize(Vec3(0.79f, -0.23f, 0.57f)); }

Color lightened(const Color& c, float amount) {
  return Color(c.r + (1 - c.r) * amount, c.g + (1 - c.g) * amount, c.b + (1 - c.b) * amount, c.a);
}

// Puts the tangent on z, the bead's long axis, as the baked beads do.
Basis rail_bead(const Vec3& tangent) {
  const Basis a = Meshes::along(tangent);
  return Basis(a[2], a[0], a[1]);
}

}  // namespace

// The seam of the pair at the very start of a daughter. Its base number equals the one
// _pose_ladder gives slot 0, so the clock passed in must be that daughter's own: for pocket 1 at
// clock 3.7 it is 17 - 3 = 14.
Vec3 DNA::Replisome::_pocket(int pocket, float clock) const {
  const Transform3D& first = _daughters[pocket].frames.front();
  const Vec3 p0 = _rail_point(first, 0.0f, 0.0f, 1.0f, 0);
  const Vec3 p1 = _rail_point(first, 0.0f, 0.0f, 1.0f, 1);
  return _bond_seam(p0, p1, _base_id(17 * pocket - static_cast<int>(std::floor(clock))));
}

void DNA::Replisome::pose(float t, float scale_floor) {
  if (!_built) return;
  // Stored first, because the instance writes below read it.
  _floor = scale_floor;
  // One breath lasts 3.2 units of t, with the slow opening over the first 78 percent and the
  // faster return over the rest. Subtracting 0.5 centres the sway on the baked position of the
  // loop.
  const float u = frac(t / 3.2f);
  const float breathe = S(0.0f, 0.78f, u) * (1.0f - S(0.78f, 1.0f, u));
  const Vec3 offset = Vec3(0.055f, 0.2f, -0.045f) * (breathe - 0.5f);
  Geometry::set_uniform(*_materials[1], "loop_offset", offset);
  _pose_ladder(t);
  _pose_domains(t, offset);
  _pose_nucleotides(t);
  _pose_glints(t);
}

// Writes the two halves of one base pair to slot and slot + 1. A nearly closed envelope parks them
// out of view, but colour and custom data are still written, so the slot is complete when it
// reappears.
void DNA::Replisome::_moving_pair(int slot, const std::array<Vec3, 2>& points, const Vec3& tangent, const BaseId& id,
                                  float envelope, float pulse) {
  for (int k = 0; k < 2; ++k) {
    Transform3D pose = _half_pose(points[0], points[1], tangent, id, k, 1.0f, envelope, _floor);
    if (envelope < 0.00201f) pose.origin = PARKED;
    Meshes::set_instance_pose(_bases, slot + k, pose);
    _bases->multimesh->set_instance_color(slot + k, _base_color(id, k, false));
    _bases->multimesh->set_instance_custom_data(slot + k, Vec4(0.0f, pulse, 0.0f, 0.0f));
  }
}

// Pairs seem to travel endlessly although each slot moves by only one step and then jumps back.
// When the clock passes a whole number, the base number shifts by one slot, so the jump is not
// seen. At c = 2.9 slot 3 stands at q = 3.9 with number 1; at c = 3.1 slot 4 stands at q = 4.1,
// again with number 4 - 3 = 1.
void DNA::Replisome::_pose_ladder(float t) {
  const float feed = REACTION_RATE * t;
  for (int k = 0; k < 2; ++k) {
    const float c = feed + 0.5f * k;
    const float f = frac(c);
    const ArcTable& d = _daughters[k];
    const float step = _daughter_step(k);
    const int first = k == 0 ? 0 : 2 * DAUGHTER_SITES[0];
    const int whole = static_cast<int>(std::floor(c));
    for (int i = 0; i < DAUGHTER_SITES[k]; ++i) {
      const float q = static_cast<float>(i) + f;
      const float s = q * step;
      const Transform3D frame = d.sample(s);
      const std::array<Vec3, 2> points{_rail_point(frame, q, 0.0f, 1.0f, 0), _rail_point(frame, q, 0.0f, 1.0f, 1)};
      // Shrinks a pair over the last step before the daughter's end, where its slot is about to
      // jump back.
      const float e = S(0.0f, step, d.length - s);
      // The flash runs down the daughter at 0.85 units per unit of time and fades on the way: at s
      // = 0.8 it arrives about 0.94 later with 37 percent of its strength.
      const float p = _capture_pulse(t - s / 0.85f, 0.5f * k) * std::exp(-s / 0.8f);
      _moving_pair(first + 2 * i, points, frame.basis[2], _base_id(i - whole + 17 * k), e, p);
      for (int strand = 0; strand < 2; ++strand)
        _put(_phosphates, first + 2 * i + strand, points[strand], Vec3(e),
             srgb(strand == 0 ? RAILS[k] : RAILS[2 + k]), rail_bead(_rail_tangent(k, s, strand)));
    }
  }
  // The parent's pairs beyond the baked ones use the slots after DAUGHTER_HALVES. They start at
  // site FIXED_SITES, where the baked ladder stops, and close over the last 0.07 before the fork.
  const float start = _parent_distance(static_cast<float>(FIXED_SITES));
  const int whole = static_cast<int>(std::floor(feed));
  for (int i = 0; i < PARENT_SITES - FIXED_SITES; ++i) {
    const float q = static_cast<float>(FIXED_SITES + i) + frac(feed);
    const float s = _parent_distance(q);
    const Transform3D frame = _parent.sample(s);
    const std::array<Vec3, 2> points{_rail_point(frame, q, _parent_phase, 1.0f, 0),
                                     _rail_point(frame, q, _parent_phase, 1.0f, 1)};
    const float closure = S(0.0f, 0.07f, _parent.length - s);
    const float pulse = 0.4f * _capture_pulse(t - (s - start) / 0.85f, 0.0f);
    _moving_pair(DAUGHTER_HALVES + 2 * i, points, frame.basis[2], _base_id(FIXED_SITES + i - whole), closure, pulse);
  }
}

// Domain indices are laid out in blocks after the histones: 40 to 57 the rotor, 58 to 81 two sets
// of twelve, 82 to 93 two rings of six, 94 to 98 an arc, 99 to 101 a row, and 102 to 125 the
// loop's proteins. A change in one block's size moves all that follow.
void DNA::Replisome::_pose_domains(float t, const Vec3& offset) {
  const Vec3 a = helix_axis();
  const Basis b = Meshes::along(a);
  constexpr float radius[3] = {0.255f, 0.286f, 0.258f};
  for (int i = 0; i < 6; ++i) {
    const float angle = TAU * (static_cast<float>(i) / 6.0f + 0.58f * t);
    const Vec3 r = b[0] * std::cos(angle) + b[2] * std::sin(angle);
    const Basis frame(r, a, glm::cross(r, a));
    for (int j = 0; j < 3; ++j) {
      // Only the third tier moves along the axis. Its phase is TAU * (i / 6 - 0.42 * t), so the
      // wave runs round against the rotation.
      const float jaw = j == 2 ? 0.018f * std::sin(angle - TAU * t) : 0.0f;
      _domain(40 + 3 * i + j, r * radius[j] + a * (0.1f * (j - 1) + jaw), Vec3(0.082f, 0.082f, 0.125f),
              srgb(ROTOR_TINTS[j]), frame);
    }
  }
  for (int k = 0; k < 2; ++k) {
    const float capture = _capture_pulse(t, 0.5f * k);
    const Transform3D& f = _daughters[k].frames.front();
    const Color palm = srgb(k == 0 ? "#AF68D2" : "#EC8275");
    const Color lime = srgb("#B7D950");
    // The order follows the groups below: 0 to 3 palm, 4 to 6 lightened palm, 7 to 9 lime, 10 and
    // 11 the outer lime pair. Entries 4 to 9 move inward by 0.018 * capture.
    constexpr float angles[12] = {120, 155, 190, 225, 65, 90, 115, 235, 260, 285, 145, 205};
    for (int i = 0; i < 12; ++i) {
      const float ang = angles[i] * PI / 180.0f;
      float rad = 0.31f, axial = 0.045f;
      Vec3 size(0.075f, 0.089f, 0.075f);
      Color tint = lime;
      if (i < 4) {
        rad = 0.2f;
        axial = -0.06f;
        size = Vec3(0.095f, 0.104f, 0.09f);
        tint = palm;
      } else if (i < 7) {
        rad = 0.21f - 0.018f * capture;
        axial = 0.035f;
        tint = lightened(palm, 0.14f);
      } else if (i < 10) {
        rad = 0.21f - 0.018f * capture;
      }
      const Vec3 local = rad * Vec3(std::cos(ang), std::sin(ang), 0.0f) + Vec3(0, 0, axial);
      _domain(58 + 12 * k + i, f * local, size, tint, f.basis * rot_z(ang));
    }
    const Transform3D c = _daughters[k].sample(0.24f + 0.025f * std::sin(TAU * (4.0f * t + 0.5f * k)));
    for (int j = 0; j < 6; ++j) {
      // Draws the outer two of each three towards the middle one: the first three sit at 0.11,
      // 1.047 and 1.984 radians, and the next starts at 3.252. The wider gap makes the ring read
      // as two halves.
      constexpr float shift[3] = {0.11f, 0.0f, -0.11f};
      const float ang = TAU * j / 6.0f + shift[j % 3];
      _domain(82 + 6 * k + j, c * (0.184f * Vec3(std::cos(ang), std::sin(ang), 0)), Vec3(0.032f, 0.087f, 0.05f),
              srgb(j % 3 == 1 ? "#426CDF" : "#7497F0"), c.basis * rot_z(ang));
    }
  }
  for (int i = 0; i < 5; ++i)
    _domain(94 + i,
            bezier(Vec3(0.59f, -0.32f, -0.09f), Vec3(0.35f, -0.13f, -0.19f), Vec3(0.4f, 0.13f, -0.2f),
                   Vec3(0.62f, 0.32f, -0.08f), static_cast<float>(i) / 4.0f),
            Vec3(0.11f, 0.12f, 0.09f), srgb("#62518F"), Basis());
  const Vec3 row0(0.13f, 0.2f, -0.07f), row1(0.53f, 0.34f, -0.08f);
  for (int i = 0; i < 3; ++i)
    _domain(99 + i, row0 + (static_cast<float>(i) / 2.0f) * (row1 - row0), Vec3(0.095f, 0.105f, 0.1f),
            srgb("#8FB958"), Basis());
  for (int i = 0; i < 6; ++i) {
    // Six groups of four along the loop, from 18 to 78 percent of its length.
    const float u = 0.18f + 0.12f * i;
    const Transform3D f = _loop.sample(u * _loop.length);
    const float sn = std::sin(PI * u);
    // The sway is zero at the loop's ends and greatest in the middle: about 0.29 of offset at u =
    // 0.18 and 0.98 at u = 0.54. It has to agree with how the wire's shader applies loop_offset,
    // or the proteins would leave the strand.
    const Vec3 shift = offset * sn * sn;
    for (int j = 0; j < 4; ++j) {
      const float ang = TAU * (static_cast<float>(j) / 4.0f + 0.12f * i);
      _domain(102 + 4 * i + j, f * Vec3(0.041f * std::cos(ang), 0.041f * std::sin(ang), 0) + shift, Vec3(0.037f),
              srgb(j % 2 == 0 ? "#3FBDB6" : "#76DBCD"), f.basis);
    }
  }
}

void DNA::Replisome::_pose_nucleotides(float t) {
  for (int k = 0; k < 2; ++k) {
    const float c = REACTION_RATE * t + 0.5f * k;
    const Vec3 target = _pocket(k, c);
    for (int i = 0; i < 54; ++i) {
      const float seed = frac(0.618034f * i);
      // A nucleotide's life lasts 54 steps and the 54 are spaced one step apart, so one reaches
      // the pocket each time c passes a whole number; at c = 10 it is i = 44.
      const float age = frac((c + i) / 54.0f);
      const Vec3 centre = target + _dn_cloud[(i + 17 * k) % 54];
      const float phase = 8.0f * t + 2.39996323f * i;
      // Dividing by the square root of 3 keeps the drift within a length of 0.055.
      const Vec3 drift =
          Vec3(std::sin(1.3f * phase), std::cos(0.91f * phase), std::sin(1.11f * phase)) * (0.055f / std::sqrt(3.0f));
      const float capture = S(0.95f, 1.0f, age);
      // The drift dies away as capture rises, so the path starts at the wandering position and
      // ends exactly on the target. Capture takes the last 5 percent of the life, about 2.7 steps.
      const Vec3 point = bezier(centre + drift * (1.0f - capture), centre + Vec3(0, 0.22f, 0),
                                target + Vec3(0.12f, 0.05f, 0.16f), target, capture);
      const float envelope = S(0.0f, 0.025f, age) * (1.0f - S(0.997f, 1.0f, age));
      _put(_dntps, 54 * k + i, point, Vec3((1.36f + 0.57f * seed) * envelope), srgb(DNTP_COLORS[(i + k) % 4]),
           euler_yxz(phase * Vec3(0.31f, 0.39f, 0.23f)), 0.6f * capture);
    }
  }
}

// Glint 0 belongs to the fork. Daughter k uses 1 + 3k at its pocket and the next two along its
// length, so indices 0 to 6 are taken.
void DNA::Replisome::_pose_glints(float t) {
  const float pulse = _capture_pulse(t, 0.0f);
  _put(_glints, 0, Vec3(0.02f, 0.035f, 0.16f), Vec3(pulse), srgb(GLINT), Basis(), pulse);
  _pocket_lights[0]->energy = 0.91f + 0.49f * pulse;
  for (int k = 0; k < 2; ++k) {
    const float c = REACTION_RATE * t + 0.5f * k;
    const float pp = _capture_pulse(t, 0.5f * k);
    _pocket_lights[1 + k]->energy = (k == 0 ? 0.7f : 0.77f) + 0.42f * pp;
    _put(_glints, 1 + 3 * k, _pocket(k, c), Vec3(pp), srgb(GLINT), Basis(), pp);
    const float step = _daughter_step(k);
    const float drift = frac(c);
    const int whole = static_cast<int>(std::floor(c));
    for (int j = 0; j < 2; ++j) {
      // Picks the slot nearest to 0.52 or 1.25 along the daughter. The glint rides with that
      // slot's pair for one step, and its strength is zero at both ends of the step, which hides
      // the jump back.
      const int index = static_cast<int>(std::round((0.52f + 0.73f * j) / step));
      const float q = static_cast<float>(index) + drift;
      const float s = q * step;
      const Transform3D frame = _daughters[k].sample(s);
      const Vec3 p0 = _rail_point(frame, q, 0.0f, 1.0f, 0);
      const Vec3 p1 = _rail_point(frame, q, 0.0f, 1.0f, 1);
      const float strength = _capture_pulse(t - s / 0.85f, 0.5f * k) * std::exp(-s / 1.3f) *
                             S(0.0f, 0.14f, drift) * (1.0f - S(0.86f, 1.0f, drift));
      // Uses the same numbering as _pose_ladder, so the glint sits on the seam of the pair shown
      // there.
      _put(_glints, 2 + 3 * k + j, _bond_seam(p0, p1, _base_id(index - whole + 17 * k)), Vec3(strength), srgb(GLINT),
           Basis(), strength);
    }
  }
}

}  // namespace orv::shell
