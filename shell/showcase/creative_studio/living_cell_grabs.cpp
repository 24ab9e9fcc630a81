// The tabletop cell in the hands: the whole grab that carries and turns it,
// the split and the split grab that draws its halves apart, and the pull
// that asks for the dive.
#include <cmath>

#include "engine/math/quat.h"
#include "engine/render/material.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_math.h"

namespace orv::shell {

using namespace molecular;

void LivingCell::update_grabs(const std::optional<Vec3>& left, const std::optional<Vec3>& right) {
  if (microscopic) return;
  const std::array<std::optional<Vec3>, 2> samples{left, right};
  if (splitting)
    _split_grab(samples);
  else
    _whole_grab(samples);
  // Stored after the grabs have run. split_open() and tick() read these samples, so call this
  // before tick() to have the halves follow the current hands.
  for (int h = 0; h < 2; ++h) _hands[h].sample = samples[h];
}

void LivingCell::_whole_grab(const std::array<std::optional<Vec3>, 2>& samples) {
  const Vec3 centre = global_position();
  bool changed = false;
  // A grab starts within WHOLE_REACH (0.263 m) of the centre and then lasts until the pinch ends,
  // however far the hand goes.
  for (int h = 0; h < 2; ++h) {
    const bool before = _hands[h].whole;
    if (!samples[h])
      _hands[h].whole = false;
    else if (!before && glm::length(*samples[h] - centre) <= WHOLE_REACH)
      _hands[h].whole = true;
    changed = changed || before != _hands[h].whole;
  }
  const bool both = _hands[LEFT].whole && _hands[RIGHT].whole;
  const int one = _hands[LEFT].whole ? LEFT : (_hands[RIGHT].whole ? RIGHT : -1);
  // Any change in who holds the cell takes a new reference from its present pose. Letting go with
  // one of two hands therefore hands over to the one-hand drag without a jump.
  if (changed) {
    _grab_start = global_transform();
    if (both) {
      const Vec3 span = *samples[RIGHT] - *samples[LEFT];
      _grab_axis = glm::dot(span, span) > 0.0f ? glm::normalize(span) : Vec3(0.0f);
      _grab_mid = 0.5f * (*samples[LEFT] + *samples[RIGHT]);
    } else if (one >= 0) {
      _grab_sample = *samples[one];
    }
  }
  if (both) {
    const Vec3 span = *samples[RIGHT] - *samples[LEFT];
    // Hands at the same point give no direction to turn by, either now or at the start of the
    // grab, so the cell keeps its pose.
    if (glm::dot(span, span) == 0.0f || glm::dot(_grab_axis, _grab_axis) == 0.0f) return;
    const Basis turn = Basis::from_quat(Quat::shortest_arc(_grab_axis, glm::normalize(span)));
    const Vec3 mid = 0.5f * (*samples[LEFT] + *samples[RIGHT]);
    // The turn is about the midpoint between the hands. If the origin lay 0.1 m along +x from it,
    // a quarter turn about +y puts it 0.1 m along -z from the present midpoint.
    set_global_transform(Transform3D(turn * _grab_start.basis, mid + turn * (_grab_start.origin - _grab_mid)));
  } else if (one >= 0) {
    set_global_transform(Transform3D(_grab_start.basis, _grab_start.origin + (*samples[one] - _grab_sample)));
  }
}

void LivingCell::_assign(int hand, const Vec3& point) {
  const Vec3 local = global_transform().affine_inverse() * point;
  const int half = glm::dot(local, split_normal) >= 0.0f ? 0 : 1;
  // A half has one holder: a second hand on the same side of the cut stays without a half.
  if (_hands[1 - hand].half == half) return;
  _hands[hand].half = half;
  // Remembering where on the half the pinch sits keeps the half from jumping to the hand.
  _hands[hand].offset = local - halves[half]->position();
}

void LivingCell::split_open() {
  if (splitting || microscopic || !halves[0]) return;
  const bool both = _hands[LEFT].whole && _hands[RIGHT].whole && _hands[LEFT].sample && _hands[RIGHT].sample;
  if (both) {
    const Vec3 span = *_hands[RIGHT].sample - *_hands[LEFT].sample;
    // The cut normal points from the left hand to the right, in cell space, so half 0 lies on the
    // right hand's side. Hands 1 cm apart or closer (0.0001 is a squared distance) leave the
    // previous normal.
    if (glm::dot(span, span) > 0.0001f) split_normal = glm::normalize(global_transform().basis.inverse() * span);
  }
  // Set before _sync_split(), which turns clipping on from this flag; the signal goes out once
  // both halves are consistent.
  splitting = true;
  halves[1]->set_visible(true);
  for (int h = 0; h < 2; ++h) {
    if (!_hands[h].whole) continue;
    _hands[h].whole = false;
    if (_hands[h].sample) _assign(h, *_hands[h].sample);
  }
  _sync_split();
  split_started.emit();
}

void LivingCell::_split_grab(const std::array<std::optional<Vec3>, 2>& samples) {
  for (int h = 0; h < 2; ++h) {
    if (!samples[h]) {
      _hands[h].half = -1;
      continue;
    }
    if (_hands[h].half >= 0) continue;
    // The loop tests reach alone; _assign() picks the half by the side of the cut the pinch is on.
    for (Node3D* half : halves)
      if (glm::length(*samples[h] - half->global_position()) <= HALF_REACH) {
        _assign(h, *samples[h]);
        break;
      }
  }
  if (split_progress < 1.0f || _hands[LEFT].half < 0 || _hands[RIGHT].half < 0) return;
  // Only the distance along the cut normal counts: hands 0.9 m apart at 60 degrees to it pull 0.45
  // m, short of the 0.76 needed.
  if (std::abs(glm::dot(*samples[RIGHT] - *samples[LEFT], _world_normal())) >= PULL_DISTANCE) enter_microscopic_world();
}

void LivingCell::enter_microscopic_world() {
  if (microscopic) return;
  // Set before the signal, so a listener calling back in returns at once; the request is not
  // repeated until reset() clears the flag.
  microscopic = true;
  microscopic_requested.emit();
}

void LivingCell::tick(float delta) {
  _time += delta;
  // The surfaces keep moving in every state, so this stands before the early return.
  for (const auto& m : _surfaces) Geometry::set_uniform(*m, "phase_time", _time);
  if (!splitting || microscopic || !halves[0]) return;
  split_progress = std::min(1.0f, split_progress + delta / SPLIT_SECONDS);
  const float spacing = 0.5f * GAP * S(0.0f, 1.0f, split_progress);
  const Transform3D to_cell = global_transform().affine_inverse();
  for (int i = 0; i < 2; ++i) {
    const Vec3 d = i == 0 ? split_normal : -split_normal;
    float distance = spacing;
    for (const HandState& hand : _hands)
      if (hand.half == i && hand.sample) {
        const Vec3 p = to_cell * *hand.sample - hand.offset;
        // Sideways motion is dropped by the projection. A hand 0.5 m out gives 0.35, and one
        // pulled back inside the opening still leaves the half at the current spacing.
        distance = std::clamp(glm::dot(p, d), spacing, MAX_DRAW);
        break;
      }
    const Vec3 target = d * distance;
    Vec3 at = halves[i]->position();
    // The exponential makes the approach independent of frame rate: a 1/60 s step covers about 27%
    // of the remaining way, and two steps of half that length cover the same.
    at += (target - at) * (1.0f - std::exp(-19.0f * delta));
    // Snapping within 0.01 mm ends the approach, so a resting half no longer triggers a new sync
    // below.
    if (glm::dot(target - at, target - at) < 1e-10f) at = target;
    halves[i]->set_position(at);
  }
  if (global_transform() != _synced_transform || halves[0]->position() != _synced_halves[0] ||
      halves[1]->position() != _synced_halves[1])
    _sync_split();
}

}  // namespace orv::shell
