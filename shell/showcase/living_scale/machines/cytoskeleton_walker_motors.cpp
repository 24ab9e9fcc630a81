// The eighteen motors: kinesins walking hand over hand toward the hub,
// dyneins walking away on the protofilaments beside theirs, each posed from
// its own clock every frame and handing its socket to its cargo.
#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

// Poses the motors for a given time and writes their parts into instance batches that they share.
// _clock turns time into a step count, _foot turns that count into a place on the lattice, and
// _kinesin and _dynein build hips, stalks and heads from the two feet before passing a socket to
// _haul. _start_rows must have filled starts first, and it needs the lane paths and frames. Poses
// depend on time and those start rows, not on the previous frame.
const Color kGold = pigment(0xFFC448), kPurple = pigment(0x8452A4), kPink = pigment(0xCA6693),
            kBone = pigment(0xDAC0AD), kViolet = pigment(0xA594CE);

Vec3 along(const Basis& b, float x, float y, float z) { return x * b[0] + y * b[1] + z * b[2]; }
// Turns the three basis vectors about an axis given in the same space as b, not in b's local
// coordinates.
Basis turned(const Basis& b, const Vec3& axis, float angle) {
  const Basis r = Basis::from_axis_angle(cell_math::unit(axis), angle);
  return Basis(r * b[0], r * b[1], r * b[2]);
}

// A batch may be missing when its mesh file is; its instances are then skipped.
void span(Batch* batch, const Vec3& a, const Vec3& b, float r, const Color& ink) {
  if (batch) CytoskeletonWalkers::_span(*batch, a, b, r, ink);
}
void ell(Batch* batch, const Vec3& p, const Basis& basis, const Vec3& r, const Color& ink) {
  if (batch) CytoskeletonWalkers::_ell(*batch, p, basis, r, ink);
}
void put(Batch* batch, const Transform3D& pose, const Color& ink) {
  if (batch) batch->put(pose, ink);
}

}  // namespace

// Position in this table matters: starts uses the same index, and _pose_motors features entries 0
// and 8. Cargo ids cover 0 to 17 once each.
const std::array<CytoskeletonWalkers::Walker, CytoskeletonWalkers::MOTOR_COUNT> CytoskeletonWalkers::WALKERS{{
    {0, false, 255, 0.774f, 0},  {2, false, 255, 0.827f, 1},  {3, false, 316, 0.717f, 2},
    {2, false, 372, 0.498f, 8},  {2, false, 423, 0.388f, 9},  {2, true, 316, 0.673f, 10},
    {3, true, 423, 0.552f, 11},  {1, false, 372, 0.544f, 12}, {1, true, 372, 0.52f, 3},
    {2, false, 255, 0.752f, 7},  {3, false, 316, 0.75f, 13},  {2, false, 372, 0.454f, 14},
    {3, true, 423, 0.408f, 4},   {3, false, 255, 0.852f, 6},  {3, false, 372, 0.529f, 15},
    {2, false, 423, 0.561f, 5},  {3, true, 316, 0.609f, 16},  {3, true, 423, 0.789f, 17},
}};

// Middle filament of a dynein's pair; the feet take the neighbours on either side. That is 1 and
// -1 on lanes 0 and 1, and 7 and 5 on the others, which leaves filament 0 to the kinesins.
int CytoskeletonWalkers::_dynein_filament(int lane) { return lane >= 2 ? 6 : 0; }

// Finds a point near the wanted z on each motor's lane, then projects it on the path and turns the
// distance into a row. Lane 1 uses the x and y of the path's midpoint, as do lanes 2 and 3 when no
// side-lane point is at or below that z.
void CytoskeletonWalkers::_start_rows() {
  const std::vector<Vec3> sides[2] = {_side_lane(false), _side_lane(true)};
  for (int i = 0; i < MOTOR_COUNT; ++i) {
    const Walker& w = WALKERS[static_cast<std::size_t>(i)];
    const Polyline3& path = paths[static_cast<std::size_t>(w.lane)];
    Vec3 point = path.sample(0.5f * path.length());
    point.z = w.z;
    if (w.lane >= 2) {
      const std::vector<Vec3>& pts = sides[w.lane - 2];
      // The first point at or below w.z ends the segment to interpolate, so the side lanes are
      // expected to run from high z to low.
      for (std::size_t j = 1; j < pts.size(); ++j)
        if (pts[j].z <= w.z) {
          const Vec3 a = pts[j - 1], b = pts[j];
          point = a + (b - a) * ((w.z - a.z) / (b.z - a.z));
          break;
        }
    } else if (w.lane == 0) {
      point = Vec3(0.026f, -0.013f, w.z);
    }
    const double rows = static_cast<double>(_frames[static_cast<std::size_t>(w.lane)].size() - 1);
    // Path length to row number, the unit in which _foot and _ride are addressed.
    const double at = path.closest_offset(point) * rows / path.length();
    // The nearest odd row: feet then stand on bead centres.
    starts[static_cast<std::size_t>(i)] = 2 * static_cast<int>(std::round((at - 1.0) / 2.0)) + 1;
  }
}

// Steps taken since the start frame at 24 frames per second, negative before it. One step carries
// the body two rows, hence 2 * pitch. A start frame of 255 puts zero at t = 10.625.
double CytoskeletonWalkers::_clock(int motor, double t) const {
  const Walker& w = WALKERS[static_cast<std::size_t>(motor)];
  const double speed = w.lane == 0 ? 0.00445 : (w.lane == 1 ? 0.00105 : 0.0024);
  const double rows = static_cast<double>(_frames[static_cast<std::size_t>(w.lane)].size() - 1);
  const double pitch = paths[static_cast<std::size_t>(w.lane)].length() / rows;
  return (t - w.start_frame / 24.0) * speed / (2.0 * pitch);
}

// Foot pose at a given clock. In step k the foot with the parity of k swings from site k - 1 to k
// + 1 while the other stands on k; sites are two rows apart. With base 41, direction 1 and clock
// 4.x, foot 0 goes from row 47 to 51 and foot 1 stands on 49.
Transform3D CytoskeletonWalkers::_foot(int lane, double base, double clock_s, int foot, int direction) const {
  const double k = std::floor(clock_s);
  // The swing takes the stretch from 18 to 83 percent of a step; outside it both feet rest.
  const double u = smoothstep(0.18, 0.83, fract(clock_s));
  // Parity by floor, which stays 0 or 1 for negative clocks too.
  const int k_mod = static_cast<int>(k - 2.0 * std::floor(k / 2.0));
  const bool moving = foot == k_mod;
  const float arch = moving ? static_cast<float>(4.0 * u * (1.0 - u)) : 0.0f;
  const double sites = moving ? k + (2.0 * u - 1.0) : k;
  const int pf = direction > 0 ? 0 : _dynein_filament(lane) + (foot == 0 ? 1 : -1);
  // The 3 * pf / 13 rows follow the helix of the lattice, so the foot meets a bead centre on its
  // own filament.
  const Transform3D f = _ride(lane, base + direction * 2.0 * sites + 3.0 * pf / 13.0);
  const Vec3 radial = Basis::from_axis_angle(f.basis[2], kTauF * static_cast<float>(pf) / 13.0f) * f.basis[1];
  const bool hero = lane == 0;
  // Slightly below the bead tops at R + BEAD, so the soles sink in.
  const float crown = R + BEAD - (hero ? 0.00021f : 0.00014f), rise = hero ? 0.00455f : 0.0034f;
  const float swing = hero ? 0.00225f : 0.0015f;
  Vec3 origin = f.origin + radial * (crown + rise * arch);
  // The feet swing out to opposite sides and so pass without crossing.
  origin += f.basis[0] * ((foot == 0 ? 1.0f : -1.0f) * swing * arch);
  return Transform3D(f.basis, origin);
}

// Cargo socket without drawing anything. It repeats the hip and tail sums of _kinesin, so change
// both together or cargo placed from here will part from the drawn stalk.
Transform3D CytoskeletonWalkers::_kinesin_socket(int lane, double base, double clock_s) const {
  const Transform3D f0 = _foot(lane, base, clock_s, 0, 1), f1 = _foot(lane, base, clock_s, 1, 1);
  // During step k the mean foot site moves from k - 0.5 to k + 0.5, so clock_s - 0.5 keeps the
  // body between the feet.
  const Basis b = _ride(lane, base + 2.0 * (clock_s - 0.5)).basis;
  const float sway = static_cast<float>(std::sin(kPi * clock_s));
  const Vec3 hip = 0.5f * (f0.origin + f1.origin) + 0.0065f * b[1] + 0.00091f * sway * b[0];
  const Vec3 tail = hip + 0.00585f * b[1] + 0.00117f * sway * b[0] - 0.0013f * b[2];
  return Transform3D(b, tail);
}

// Draws two heads, their jointed stalks and the tail, all hung from a hip above the midpoint of
// the feet. The featured motor uses its own batches and sizes and drives the rail material; the
// others get the ATP beads instead.
void CytoskeletonWalkers::_kinesin(int lane, double base, double clock_s, int cargo_id, bool featured) {
  Batch* stalks = featured ? _hero_stalks : _stalks;
  Batch* heads = featured ? _full_heads : _companion_heads;
  const double u = fract(clock_s), k = std::floor(clock_s);
  const int k_mod = static_cast<int>(k - 2.0 * std::floor(k / 2.0));
  const Basis b = _ride(lane, base + 2.0 * (clock_s - 0.5)).basis;
  const float sway = static_cast<float>(std::sin(kPi * clock_s));
  const Transform3D feet[2] = {_foot(lane, base, clock_s, 0, 1), _foot(lane, base, clock_s, 1, 1)};
  const Vec3 hip = 0.5f * (feet[0].origin + feet[1].origin) + 0.0065f * b[1] + 0.00091f * sway * b[0];
  for (int j = 0; j < 2; ++j) {
    const Transform3D& f = feet[j];
    // Zero at both ends of the swing, so a standing head is never tilted. The cosine below changes
    // sign halfway and pitches the head first one way, then the other.
    const float lift = j == k_mod ? static_cast<float>(std::sin(kPi * smoothstep(0.18, 0.83, u))) : 0.0f;
    const Basis axes =
        turned(Basis(f.basis[1], -f.basis[2], -f.basis[0]), f.basis[0],
               0.52f * static_cast<float>(std::cos(kPi * u)) * lift);
    Vec3 anchor = f.origin;
    Color dye = pigment(j == 0 ? 0xF9D494 : 0xEFAA77);
    if (featured) {
      anchor += -0.00059f * f.basis[0] + 0.00053f * f.basis[2];
      dye = pigment(j == 0 ? 0xFFE39F : 0xFF773D);
      // The rail gets the foot's own origin, not the anchor shifted above.
      _rail_material->set_parameter(j == 0 ? "sole_a" : "sole_b", f.origin);
    }
    const Transform3D head(axes.scaled_local(Vec3(featured ? 0.00072f : 0.00049f)), anchor);
    put(heads, head, dye);
    // Given in the head's local units, so the neck point follows the head's scale and tilt.
    const Vec3 neck = head * Vec3(2.76f, 0.36f, -1.31f);
    const Vec3 elbow = neck + 0.49f * (hip - neck) +
                       along(b, 0.00073f * static_cast<float>(1 - 2 * j), 0.00042f,
                             0.00093f * static_cast<float>(std::cos(kPi * (clock_s + j))) - 0.00035f);
    const float r = featured ? 0.00053f : 0.00043f;
    span(stalks, neck, elbow, r, dye);
    span(stalks, hip, elbow, r, dye);
    if (featured)
      ell(_companion_heads, elbow, axes, Vec3(0.0003f), dye);
    else
      ell(_domains, elbow, axes, Vec3(0.00056f, 0.00049f, 0.0006f), dye);
  }
  const Vec3 tail = hip + 0.00585f * b[1] + 0.00117f * sway * b[0] - 0.0013f * b[2];
  span(stalks, hip, tail, featured ? 0.00104f : 0.00083f, pigment(featured ? 0xFFC074 : 0xDBA067));
  if (featured) {
    ell(_companion_heads, hip, b, Vec3(0.00043f), pigment(0xFFC660));
    ell(_companion_heads, tail, b, Vec3(0.00046f), pigment(0xFFE6A9));
  } else {
    // ATP flies into the standing head and docks, glowing, at each step.
    const Transform3D& support = feet[1 - k_mod];
    const Vec3 pocket = support * Vec3(0.001365f, 0.002015f, 0.000975f);
    // 1 at both ends of a step and 0 halfway, so the packet is in the pocket at u = 0 and farthest
    // out at u = 0.5. The eighth power confines the flash to docking: at u = 0.25 it is already
    // down to 0.004.
    const float approach = 0.5f + 0.5f * static_cast<float>(std::cos(2.0 * kPi * u));
    const float flash = std::pow(approach, 8.0f);
    const Vec3 packet = pocket + support.basis * (Vec3(0.00325f, 0.00325f, 0.0026f) * (1.0f - approach));
    Color gold = kGold;
    gold.a = 1.0f - flash;
    for (int j = 0; j < 3; ++j) {
      const Vec3 at = packet + static_cast<float>(j - 1) * 0.000481f * support.basis[0];
      if (_domains) {
        MultiMesh& buffer = *_domains->multimesh();
        // Written at the cursor before ell places that instance, and only while the cursor is
        // inside the buffer.
        if (buffer.instance_count() > 0 && _domains->cursor < buffer.instance_count())
          buffer.set_instance_color(_domains->cursor, gold.srgb_to_linear());
      }
      ell(_domains, at, Basis(), Vec3(j == 1 ? 0.00041f : 0.000312f), gold);
    }
  }
  _haul(cargo_id, Transform3D(b, tail));
}

// The body moves toward lower rows. Its frame is turned about the lane to filament pf, so b[1]
// points outward there, and the two legs join a beaded bar that carries the cargo.
void CytoskeletonWalkers::_dynein(int lane, double base, double clock_s, int cargo_id, bool featured) {
  Batch* stalks = featured ? _hero_stalks : _stalks;
  Batch* heads = featured ? _full_heads : _companion_heads;
  const int pf = _dynein_filament(lane);
  const Transform3D body = _ride(lane, base - 2.0 * (clock_s - 0.5) + 3.0 * pf / 13.0);
  const Basis b = turned(body.basis, body.basis[2], kTauF * static_cast<float>(pf) / 13.0f);
  const Vec3 bridge = body.origin + 0.0081f * b[1];
  const Vec3 a = bridge - 0.0018f * b[2], e = bridge + 0.0018f * b[2];
  span(_linkers, a, e, 0.000375f, kBone);
  // The cosine is 1 or -1 for whole i, which sets the nine beads in a zigzag along the bar.
  for (int i = 0; i <= 8; ++i)
    ell(_domains, a + (e - a) * (static_cast<float>(i) / 8.0f) + 0.000249f * std::cos(static_cast<float>(i) * kPiF) * b[0],
        b, Vec3(0.00045f, 0.000495f, 0.00051f), i % 2 == 0 ? kBone : kViolet);
  for (int j = 0; j < 2; ++j) {
    const float s = j == 0 ? -1.0f : 1.0f;
    const Transform3D foot = _foot(lane, base, clock_s, j, -1);
    const Vec3 sole = foot.origin - 0.00016f * b[1];
    // Each leg leans to its own side and rocks along the lane, the two half a cycle apart.
    const Vec3 axis =
        cell_math::unit(b[1] + 0.33f * s * b[0] + 0.2f * static_cast<float>(std::cos(kPi * (clock_s + j))) * b[2]);
    const Vec3 tip = sole + 0.00324f * axis;
    ell(_domains, sole + 0.00038f * axis, b, Vec3(0.00048f, 0.00044f, 0.00062f), kViolet);
    const Vec3 across = Basis::from_axis_angle(b[1], 0.3f * s) * b[0];
    const Vec3 spoke = 0.00108f * b[1];
    const Vec3 hub = tip + spoke;
    ell(heads, hub, turned(b, b[2], 0.34f * s), Vec3(0.00038f), kViolet);
    span(stalks, sole, tip, 0.000234f, kViolet);
    for (int i = 0; i < 6; ++i) {
      const float phi = kTauF * static_cast<float>(i) / 6.0f;
      // The spoke already has the ring's radius in its length, so the sine needs no factor of its
      // own.
      ell(_domains, hub + 0.00108f * std::cos(phi) * across + std::sin(phi) * spoke, b,
          Vec3(0.000615f, 0.000615f, 0.000525f), i % 2 == 0 ? kPurple : kPink);
    }
    span(_linkers, hub + spoke, bridge + 0.00144f * s * b[2], 0.000345f, kViolet);
  }
  _haul(cargo_id, Transform3D(b, bridge));
}

void CytoskeletonWalkers::_pose_motors(double t) {
  for (int i = 0; i < MOTOR_COUNT; ++i) {
    const Walker& w = WALKERS[static_cast<std::size_t>(i)];
    const double clock_s = _clock(i, t);
    const double base = starts[static_cast<std::size_t>(i)];
    if (w.dynein)
      _dynein(w.lane, base, clock_s, w.cargo, i == 8);
    else
      _kinesin(w.lane, base, clock_s, w.cargo, i == 0);
  }
  // Batches are shared between motors, so they are finished once, after the last motor is written.
  for (Batch* batch : {_domains, _linkers, _stalks, _hero_stalks, _full_heads, _companion_heads})
    if (batch) batch->finish();
}

}  // namespace orv::shell
