/*
 * Poses a fixed set of glass meshes from the joint points of each hand. Live tracker data and the
 * synthetic fixture both end in `_apply_pose`, which places the meshes, sets the wrist fade and
 * decides the pinch. The meshes are built on first entering a tree, because their shader comes
 * from it; before that there are no hands and posing does nothing. Infinite coordinates mark a
 * joint without a position from one end to the other.
 */
#include "shell/showcase/creative_studio/cobalt_hands.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/creative_studio/geometry.h"

namespace orv::shell {
namespace {

const Vec3 kNowhere(std::numeric_limits<float>::infinity());

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The last joint of each finger, which gets a slimmer default radius.
bool is_tip(int joint) { return joint == 5 || joint == 10 || joint == 15 || joint == 20 || joint == 25; }

// An ellipsoid of the unit sphere with these semi-axes along three
// perpendicular unit directions, centred at `at`.
Transform3D ellipsoid(const Vec3& at, const Vec3& x, float rx, const Vec3& y, float ry, const Vec3& z, float rz) {
  return Transform3D(Basis(x * rx, y * ry, z * rz), at);
}

// The palm's side direction: index knuckle toward little knuckle, flattened
// against the hand's length, with fallbacks for a hand drawn edge on.
Vec3 across_of(const std::array<Vec3, CobaltHands::COUNT>& p, const Vec3& toward) {
  Vec3 across(0.0f);
  if (finite(p[7]) && finite(p[22])) {
    across = p[7] - p[22];
    // Drops the part along the hand, leaving a direction square to `toward`.
    across -= toward * dot(across, toward);
  }
  // The limit is on the squared length, about 3 mm. Crossing with up fails only when the hand
  // points nearly straight up or down, and then the x axis works.
  if (dot(across, across) < 0.00001f) across = cross(Vec3(0, 1, 0), toward);
  if (dot(across, across) < 0.00001f) across = cross(Vec3(1, 0, 0), toward);
  return normalized(across);
}

}  // namespace

CobaltHands::CobaltHands() : Node3D("CobaltHands") { set_visible(false); }

void CobaltHands::_enter_tree() {
  // The hands outlive leaving the tree, so entering again must not build a second pair.
  if (hands_.empty()) build();
}

void CobaltHands::build() {
  sphere_ = Geometry::sphere(16);
  for (int side = 0; side < 2; ++side) hands_.push_back(build_hand(side));
}

CobaltHands::Hand CobaltHands::build_hand(int side) {
  Hand hand;
  hand.rig = make_child<Node3D>(side == 0 ? "LeftCobaltGlass" : "RightCobaltGlass");
  // Detached from the parent's transform, so the meshes can be placed directly in world points.
  hand.rig->set_top_level(true);
  hand.rig->hide();
  hand.surface = Geometry::material(Geometry::package_shader(*tree(), SHADER), {{"wrist_fade_m", WRIST_FADE_M}});
  auto glass = [&] {
    MeshInstance* m = Geometry::mesh(*hand.rig, sphere_, hand.surface);
    m->set_cast_shadow(ShadowCasting::Off);
    return m;
  };
  hand.palm = glass();
  hand.wrist = glass();
  hand.thenar = glass();
  // Entries 0 and 1 stay null, as palm and wrist have meshes of their own; loops over the bones
  // start at 2.
  for (int joint = 2; joint < COUNT; ++joint) hand.bones[std::size_t(joint)] = glass();
  return hand;
}

void CobaltHands::set_presence(float value) {
  presence_ = std::clamp(value, 0.0f, 1.0f);
  set_visible(presence_ > 0.001f);
  for (Hand& hand : hands_)
    if (hand.surface) Geometry::set_uniform(*hand.surface, "presence", presence_);
}

void CobaltHands::sample_openxr(Node3D* origin, double) {
  if (fixture_enabled_) return;
  if (!origin || !tree()) {
    for (int side = 0; side < int(hands_.size()); ++side) _hide_hand(side);
    return;
  }
  XRServer* server = XRServer::of(*tree());
  // Read right to left: tracking space goes through the reference frame first, then the origin.
  const Transform3D frame = origin->global_transform() * server->reference_frame();
  for (int side = 0; side < int(hands_.size()); ++side)
    update_from_tracker(side, server->tracker_as<XRHandTracker>(TRACKERS[std::size_t(side)]), frame,
                        server->world_scale());
}

void CobaltHands::update_from_tracker(int side, const XRHandTracker* tracker, const Transform3D& frame,
                                      float world_scale) {
  if (!tracker || !tracker->has_tracking_data()) {
    _hide_hand(side);
    return;
  }
  std::array<Vec3, COUNT> points;
  // A radius of 0 means none was reported, and `_apply_pose` then uses its default.
  std::vector<float> radii(COUNT, 0.0f);
  for (int j = 0; j < COUNT; ++j) {
    const XRJoint& joint = tracker->joint(static_cast<HandJoint>(j));
    const Vec3 at = joint.transform.origin;
    if (!joint.has(POS_TRACKED) || !finite(at)) {
      points[std::size_t(j)] = kNowhere;
      continue;
    }
    // Scaled before the frame is applied, so distances grow about the tracking origin: at scale 2,
    // a joint 0.1 m out lies at 0.2.
    points[std::size_t(j)] = frame * (at * world_scale);
    radii[std::size_t(j)] = joint.radius * world_scale;
  }
  _apply_pose(side, points, radii, world_scale);
}

std::optional<Vec3> CobaltHands::pinch_point(int side) const {
  if (hands_.size() != 2 || side < 0 || side > 1) return std::nullopt;
  return hands_[std::size_t(side)].pinch;
}

// Leaves `points` as last drawn; only the pinch is forgotten.
void CobaltHands::_hide_hand(int side) {
  if (side < 0 || side >= int(hands_.size())) return;
  Hand& hand = hands_[std::size_t(side)];
  hand.pinch.reset();
  if (hand.rig) hand.rig->hide();
}

void CobaltHands::_apply_pose(int side, const std::array<Vec3, COUNT>& p, const std::vector<float>& radii,
                              float k) {
  if (side < 0 || side >= int(hands_.size())) return;
  Hand& hand = hands_[std::size_t(side)];
  Vec3 toward(0.0f);
  // The whole pose hangs on this direction, so a missing palm or wrist hides the hand. Comparing
  // the points first avoids normalising a zero vector.
  if (finite(p[PALM]) && finite(p[WRIST]) && p[PALM] != p[WRIST]) toward = normalized(p[PALM] - p[WRIST]);
  if (toward == Vec3(0.0f)) {
    _hide_hand(side);
    return;
  }
  hand.points.assign(p.begin(), p.end());
  hand.rig->show();
  Geometry::set_uniform(*hand.surface, "wrist_origin", p[WRIST]);
  Geometry::set_uniform(*hand.surface, "wrist_axis", -toward);
  Geometry::set_uniform(*hand.surface, "wrist_fade_m", WRIST_FADE_M * k);

  const Vec3 across = across_of(p, toward);
  const Vec3 normal = cross(across, toward);
  // Centred 90% of the way from wrist to palm joint; at scale 1 the pad is 7.6 cm wide, 10.4 cm
  // long and 2.5 cm thick.
  hand.palm->set_transform(
      ellipsoid(p[WRIST] + (p[PALM] - p[WRIST]) * 0.9f, across, 0.038f * k, toward, 0.052f * k, normal, 0.0125f * k));
  hand.wrist->set_transform(
      ellipsoid(p[WRIST] - toward * (0.007f * k), across, 0.026f * k, toward, 0.04f * k, normal, 0.0115f * k));

  hand.thenar->set_visible(finite(p[3]));
  if (finite(p[3]))
    Geometry::align_segment(*hand.thenar, p[WRIST] + (p[PALM] - p[WRIST]) * 0.38f, p[3], 0.014f * k, 0.01f * k);

  for (int joint = 2; joint < COUNT; ++joint) {
    MeshInstance* bone = hand.bones[std::size_t(joint)];
    const Vec3& a = p[std::size_t(JOINT_PARENT[std::size_t(joint)])];
    const Vec3& b = p[std::size_t(joint)];
    // A lost joint hides the bone ending there and those starting there: without joint 8, bones 8
    // and 9 vanish.
    const bool shown = finite(a) && finite(b);
    bone->set_visible(shown);
    if (!shown) continue;
    float radius = (is_tip(joint) ? 0.0077f : 0.0095f) * k;
    // Tracked radii are slimmed and kept within 5 to 15 mm at scale 1: 8 mm becomes 7.4 mm, 20 mm
    // is cut to 15 mm.
    if (std::size_t(joint) < radii.size() && radii[std::size_t(joint)] > 0.0f)
      radius = std::clamp(0.92f * radii[std::size_t(joint)], 0.005f * k, 0.015f * k);
    Geometry::align_segment(*bone, a, b, radius, 0.9f * radius);
  }

  // A pinch starts closer than 2 cm and lasts until 3 cm, so a wavering
  // grip does not flicker.
  const float limit = (hand.pinch ? 0.03f : 0.02f) * k;
  const Vec3& thumb = p[THUMB_TIP];
  const Vec3& index = p[INDEX_TIP];
  // With tips 2.5 cm apart, a running pinch goes on but a new one does not start. A lost tip ends
  // it at once.
  if (finite(thumb) && finite(index) && distance(thumb, index) < limit)
    hand.pinch = (thumb + index) * 0.5f;
  else
    hand.pinch.reset();
}

// `w` and `g` must differ, and `u` must not run along the line between them, or the directions
// below have no length to normalise.
void CobaltHands::set_fixture_pose(int side, const Vec3& w, const Vec3& g, const Vec3& u, bool closed) {
  fixture_enabled_ = true;
  const Vec3 t = normalized(g - w);
  Vec3 a = normalized(cross(t, u));
  // Mirrors the sideways axis, so one set of offsets serves both hands.
  if (side == 1) a = -a;
  const Vec3 n = normalized(u - t * dot(u, t));
  std::array<Vec3, COUNT> p;
  p[0] = w + t * 0.045f;
  p[1] = w;
  p[2] = w + t * 0.026f + a * 0.024f;
  p[3] = w + t * 0.049f + a * 0.045f + n * 0.009f;
  p[4] = p[3] + (g - p[3]) * 0.49f + n * 0.018f;
  // Open, the thumb tip rises 32 mm while the index tip moves 34 mm forward, leaving them about 47
  // mm apart, beyond the pinch limit.
  p[5] = g + n * (closed ? 0.006f : 0.032f);
  for (int f = 0; f < 4; ++f) {
    // Sideways places from index to little finger: 28.6, 8.6, -11.4 and -31.4 mm.
    const float s = (1.43f - float(f)) * 0.02f;
    // Steps away from the middle finger (1, 0, 1, 2), which shorten the reach of the knuckle and
    // flatten the arch.
    const float bend = float(std::abs(f - 1));
    const Vec3 arch = n * -(0.026f - 0.003f * bend);
    Vec3 tip = f == 0 ? g : g + a * (s - 0.026f) - t * (0.009f * float(f));
    if (!closed) tip += t * 0.034f;
    const Vec3 knuckle = w + t * (0.082f - 0.005f * bend) + a * s;
    // Five joints per finger, from 6, 11, 16 and 21; the last finger ends at 25.
    const std::size_t base = std::size_t(6 + 5 * f);
    p[base] = w + t * 0.028f + a * (0.57f * s);
    p[base + 1] = knuckle;
    p[base + 2] = knuckle + (tip - knuckle) * 0.46f + arch;
    p[base + 3] = knuckle + (tip - knuckle) * 0.8f + arch * 0.6f;
    p[base + 4] = tip;
  }
  // No radii are given, so the bones take the default thickness.
  _apply_pose(side, p, {}, 1.0f);
}

}  // namespace orv::shell
