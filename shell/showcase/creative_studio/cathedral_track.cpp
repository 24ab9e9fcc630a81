// The growing microtubule under the walking kinesin: a helical lattice of
// dimer sites that show in a ragged order as the tip clock passes them, and
// the free dimers that fly into them.
#include <algorithm>
#include <cmath>

#include "engine/render/material.h"
#include "engine/scene/light.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_math.h"

namespace orv::shell {

using namespace molecular;

namespace {

Color site_tint(bool full, int half) {
  if (full) return linear(half == 0 ? "#A63F69" : "#C95D79");
  return linear(half == 0 ? "#1ec8d4" : "#376fe5");
}

Color free_tint(bool full, int half) {
  if (full) return linear(half == 0 ? "#9E355E" : "#C25072");
  return site_tint(false, half);
}

}  // namespace

// Sums sines of whole multiples of phi, so the motion closes without a jump when phi wraps at TAU.
// Dividing by 1.51, the sum of both weights, keeps each component within the given amplitude.
Vec3 MolecularCathedral::_thermal(float phi, float sigma, float amplitude) {
  const Vec3 a(std::sin(19 * phi + sigma), std::sin(23 * phi - sigma), std::cos(17 * phi + 1.4f * sigma));
  const Vec3 b(std::cos(31 * phi - sigma), std::cos(29 * phi + sigma), std::sin(37 * phi - sigma));
  return (a + 0.51f * b) * amplitude / 1.51f;
}

// Only the four neighbouring protofilaments 12, 0, 1 and 2 curl outwards; number 1 starts at about
// 22.3 degrees. The curl reaches zero at LIVE_SECONDS, which is what allows _pose_track to leave
// older sites alone.
float MolecularCathedral::_tip_peel(int pf, float age) {
  if (pf > 2 && pf != 12) return 0.0f;
  const float degrees = 15.0f + 17.0f * frac(0.43f * static_cast<float>(pf));
  return degrees * PI / 180.0f * (1.0f - S(0.14f, LIVE_SECONDS, age));
}

// Lists the lattice sites with the tip clock at which each appears, then sizes the batch for sites
// and free dimers together. _free_count must be set by then.
void MolecularCathedral::_build_track() {
  const int first_row = _full_scene ? -6 : -40;
  for (int r = first_row; r <= 13; ++r)
    for (int pf = 0; pf < PROTOFILAMENTS; ++pf) {
      const float x = START_X + (static_cast<float>(r) + 1.5f * pf / PROTOFILAMENTS) * STRIDE;
      // The raggedness depends on the row only through its parity. Two rows apart therefore always
      // means the same difference in arrival, 1.28 / 0.52 = 2.46 s, which is the amount tip_clock
      // drops when the slide wraps.
      const float bias = 0.14f * std::sin(2.4f * pf) + 0.1f * std::cos(2.7f * imod_pos(r, 2) + pf);
      _track_rows.push_back(TrackRow{(x - TIP_X + bias) / TIP_SPEED, x, pf, r});
    }
  // _tip_cursor searches this list by bisection, and a site's place in it is also its instance
  // index. It must not be reordered or added to afterwards.
  std::stable_sort(_track_rows.begin(), _track_rows.end(),
                   [](const TrackRow& a, const TrackRow& b) { return a.arrival < b.arrival; });
  auto material = _protein("#ffffff", "#97ebf4", 0.0f, 0.75f);
  if (_full_scene) _recede_protein(*material, 6.5f, 0.048f, 0.72f);
  const int rows = static_cast<int>(_track_rows.size());
  _track = Meshes::instances(*_track_node, "ThirteenProtofilamentsAndBrownianDimers", _meshes->tubulin_hero,
                             material, 2 * (rows + _free_count));
  _gtp_light = _omni(*_track_node, "GTPLockLight", "#68f0e4", 1.67f);
  // Counts every site as possibly showing, so the first pose hides all those the tip has not
  // reached.
  _first_hidden = rows;
}

// Returns how many sites have arrived by the given clock, counting one that arrives exactly then.
// That count is also the index of the first site still to come.
int MolecularCathedral::_tip_cursor(float clock) const {
  return static_cast<int>(std::upper_bound(_track_rows.begin(), _track_rows.end(), clock,
                                           [](float c, const TrackRow& row) { return c < row.arrival; }) -
                          _track_rows.begin());
}

// Tilts the dimer's long axis from the track direction towards the radial one by the peel angle
// and builds the other axes around it. With no peel, y points straight out from the track.
Transform3D MolecularCathedral::_dimer_pose(const TrackRow& row, float peel) const {
  const Vec3 radial = _radial(row.pf);
  const Vec3 x = Vec3(1, 0, 0) * std::cos(peel) + radial * std::sin(peel);
  const Vec3 z = glm::cross(Vec3(1, 0, 0), radial);
  const Vec3 y = glm::cross(z, x);
  return Transform3D(Basis(x, y, z), Vec3(row.x, TRACK_Y, 0.0f) + radial * (TRACK_CENTER_RADIUS + 0.25f * peel));
}

void MolecularCathedral::_place_dimer_half(int i, int half, float peel, float flash) {
  const TrackRow& row = _track_rows[i];
  const Transform3D pose = _dimer_pose(row, peel);
  const Vec3 centre = pose * Vec3((half - 0.5f) * 0.318f, 0.0f, 0.0f);
  // Uses row parity rather than the row number, so a site looks the same after the slide wraps by
  // two rows.
  const float phase = frac(0.137f * row.pf + 0.719f * imod_pos(row.row, 2) + 0.19f * half);
  const Basis rotation = pose.basis * rot_x(0.25f * std::sin(TAU * phase));
  _put(_track, 2 * i + half, centre, Vec3(1.0f), phase, scaled(site_tint(_full_scene, half), 0.84f + 0.16f * phase),
       rotation, flash);
}

// Depends only on its arguments, which lets _pose_free_dimers ask where a dimer was at an earlier
// moment. The motion repeats every two seconds, and the dimers stay mostly ahead of the tip.
Vec3 MolecularCathedral::_free_center(int k, float seconds, float clock) const {
  const float fk = static_cast<float>(k);
  const float tip = TIP_X + clock * TIP_SPEED;
  const float sigma = 2.39996323f * fk;
  const float phi = PI * fmod_pos(seconds, 2.0f);
  float y = std::sin(sigma) * (0.62f + 1.8f * frac(0.31f * fk));
  float z = std::cos(sigma) * (0.56f + 1.52f * frac(0.61f * fk));
  float spread = 3.3f;
  if (_full_scene) {
    spread = 1.6f;
    y *= 0.7f;
    z *= 0.7f;
  }
  return Vec3(tip + 0.21f + frac(0.618f * fk) * spread, TRACK_Y + 0.33f + y, z) + _thermal(phi, sigma, 0.21f) +
         0.28f * Vec3(std::sin(3 * phi + sigma), std::cos(2 * phi - sigma), 0.0f);
}

// Updates only the sites that can have changed since the last call, using _last_settled and
// _first_hidden as memory. A hidden track resets both, so the first visible pose rewrites
// everything.
void MolecularCathedral::_pose_track(float seconds, float clock, int tile) {
  const int rows = static_cast<int>(_track_rows.size());
  if (!_track_node->is_visible()) {
    _last_settled = 0;
    _first_hidden = rows;
    return;
  }
  if (_kinesin_scale_floor > 0.04f) _last_settled = 0;
  // This cosine has the sign of the tip's own speed in CathedralClock::tip_clock. Captures,
  // flashes and the light are held back while the tip retreats.
  const bool growing = std::cos(TAU * seconds / 7.4f - 0.35f) > 0.0f;
  const int settled = _tip_cursor(clock - LIVE_SECONDS);
  const int visible = _tip_cursor(clock);
  // Hides only sites shown last time that the tip has since left: if the count falls from 200 to
  // 195, sites 195 to 199.
  for (int i = visible; i < _first_hidden; ++i)
    for (int h = 0; h < 2; ++h) _put(_track, 2 * i + h, HIDDEN_POSITION, Vec3(0.0f), 0.0f);
  std::map<int, int> captures;
  const int horizon = _tip_cursor(clock + CAPTURE_SECONDS);
  // Starting from the smaller cursor covers both directions. Going from 120 to 125, the five newly
  // settled sites get their final straight pose; going back, they get their curl again. The
  // horizon adds sites about to arrive, which matter only for captures.
  for (int i = std::min(settled, _last_settled); i < horizon; ++i) {
    const TrackRow& row = _track_rows[i];
    const float age = clock - row.arrival;
    // Adding two rows per tile gives a site the same free dimer across a wrap: row 5 at tile 0 and
    // row 3 at tile 1 share a key. When two sites map to one dimer, the later arrival wins.
    if (growing && age < 0.24f) captures[imod_pos((row.row + 2 * tile) * PROTOFILAMENTS + row.pf, _free_count)] = i;
    if (age < 0.0f) continue;
    const float f = growing ? 0.58f * std::pow(1.0f - S(0.0f, 0.44f, age), 2.0f) : 0.0f;
    for (int h = 0; h < 2; ++h) _place_dimer_half(i, h, _tip_peel(row.pf, age), f);
  }
  _first_hidden = visible;
  _last_settled = settled;
  if (visible > 0) {
    const TrackRow& latest = _track_rows[visible - 1];
    _gtp_light->energy = growing ? 1.85f * std::pow(1.0f - S(0.0f, 0.34f, clock - latest.arrival), 2.0f) : 0.0f;
    _gtp_light->set_position(Vec3(latest.x, TRACK_Y, 0.0f) + _radial(latest.pf) * 0.81f);
  } else {
    _gtp_light->energy = 0.0f;
  }
  _pose_free_dimers(seconds, clock, captures);
}

void MolecularCathedral::_pose_free_dimers(float seconds, float clock, const std::map<int, int>& captures) {
  const int rows = static_cast<int>(_track_rows.size());
  const float beat = PI * fmod_pos(seconds, 2.0f);
  for (int k = 0; k < _free_count; ++k) {
    const float fk = static_cast<float>(k);
    Vec3 centre = _free_center(k, seconds, clock);
    Basis rotation = euler_yxz(Vec3(3 * beat + fk, 2 * beat + 0.31f * fk, 5 * beat - fk));
    float scale = 0.7f + 0.28f * frac(0.37f * fk);
    if (auto it = captures.find(k); it != captures.end()) {
      const TrackRow& row = _track_rows[it->second];
      const float age = clock - row.arrival;
      if (age < 0.0f) {
        // Runs from 0 at the start of the flight to 1 on arrival.
        const float s = 1.0f + age / CAPTURE_SECONDS;
        const Transform3D dock = _dimer_pose(row, _tip_peel(row.pf, 0.0f));
        const Vec3 radial = _radial(row.pf);
        // Recomputes where the flight began instead of storing it. An age of -0.1 means
        // CAPTURE_SECONDS - 0.1 have already passed.
        const Vec3 start = _free_center(k, seconds - CAPTURE_SECONDS - age, row.arrival - CAPTURE_SECONDS);
        const Vec3 bend = dock.origin + 0.56f * radial + Vec3(0.47f, 0, 0);
        // A damped swing that overshoots to about 1.12 near s = 0.3. The divisor makes it exactly
        // 1 at s = 1, so the dimer ends on its site.
        const float snap = (1.0f - std::exp(-6 * s) * std::cos(8 * s)) / (1.0f - std::exp(-6.0f) * std::cos(8.0f));
        centre = bezier(start, mix(start, bend, 0.52f) + 0.28f * radial, bend, dock.origin, snap);
        rotation = rotation.slerp(dock.basis, S(0.14f, 0.93f, s));
        scale = mix(scale, 1.0f, s);
      } else {
        // The lattice now draws its own dimer at the site, so the free one vanishes and grows back
        // at its drifting position by age 0.24, when the capture entry ends.
        scale = age < 0.06f ? 0.0f : scale * S(0.06f, 0.24f, age);
      }
    }
    for (int h = 0; h < 2; ++h) {
      const Vec3 at = centre + rotation[0] * (h == 0 ? -0.159f : 0.159f) * scale;
      // Free dimers occupy the instances after all the lattice sites.
      _put(_track, 2 * (rows + k) + h, at, Vec3(scale), fk / _free_count, free_tint(_full_scene, h), rotation);
    }
  }
}

}  // namespace orv::shell
