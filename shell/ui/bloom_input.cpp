// What the launcher makes of the pointer's rays, presses and hand samples:
// hovers, the press and release of a tile, the opening pinch's flick and
// the fingertip's poke.
#include <limits>

#include "engine/core/scene_tree.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "shell/ui/bloom.h"

namespace orv::shell {

// Finds the nearest available tile on the ray. Rays running edge-on or from behind miss.
std::optional<Bloom::RayHit> Bloom::ray_test(const AimRay& aim) const {
  if (!opened_ || aim.empty() || !tiles_) return std::nullopt;
  // Only rays that come at the launcher's front.
  if (glm::dot(aim.direction, normalized(global_transform().basis[2])) >= 0.0f) return std::nullopt;
  std::optional<RayHit> best;
  float best_d2 = std::numeric_limits<float>::infinity();
  for (const BloomTiles::Tile& t : tiles_->tiles()) {
    if (!available(t.key)) continue;
    const auto point = Spatial::hit_body(t.body, aim, Pointer::RAY_RANGE);
    if (!point) continue;
    const Vec3 to = *point - aim.origin;
    const float d2 = glm::dot(to, to);
    // Squared distances order the hits as well as true ones: 0.5 and 0.6 away compare as 0.25 and
    // 0.36. On a tie the tile built earlier stays.
    if (d2 >= best_d2) continue;
    best_d2 = d2;
    best = RayHit{t.key, *point, normalized(t.face->global_transform().basis[2])};
  }
  // The obstruction test below looks at the nearest hit alone; if that is covered, the ray gives
  // nothing rather than a tile further back.
  if (!best) return std::nullopt;
  // A placed thing or a session window in the way takes the ray.
  if (Pointer* p = pointer(); p && p->menu_occluded(aim.origin, best->point)) return std::nullopt;
  return best;
}

// Guards flicks and pokes, which have no aiming ray to test. Without a camera nothing counts as
// visible; a point seen from behind or edge-on is refused too.
bool Bloom::visible_from_camera(const Vec3& point) const {
  const Camera* cam = camera();
  if (!cam) return false;
  const Vec3 eye = cam->global_transform().origin;
  if (glm::dot(global_transform().basis[2], eye - point) <= 0.0f) return false;
  Pointer* p = pointer();
  return !(p && p->menu_occluded(eye, point));
}

PointerHit Bloom::hit_record(const RayHit& hit) {
  PointerHit h;
  // The launcher itself is the collider for all tiles; orb tells which one was hit.
  h.collider = Ref<Node>(this);
  h.orb = hit.key;
  h.position = hit.point;
  h.normal = hit.normal;
  h.present = true;
  return h;
}

PointerHit Bloom::hand_hit(Hand hand) const {
  // hand_hits_ is refreshed while the launcher is open, so entries left from the last open frame
  // must not be served after it closes.
  if (!opened_) return PointerHit();
  auto it = hand_hits_.find(hand);
  if (it == hand_hits_.end()) return PointerHit();
  return const_cast<Bloom*>(this)->hit_record(it->second);
}

// ---- Hover, flick and poke, every physics frame while open ---------------------------------

void Bloom::sample_hands(const AimRay& eyes, const HandRays& rays, std::int64_t now) {
  if (!opened_) return;
  // Hovers come first. A flick that chose a tile or closed the launcher ends the frame here, so a
  // poke cannot add a second choice.
  sample_hovers(eyes, rays, now);
  if (!sample_flick(now)) return;
  sample_pokes();
}

void Bloom::sample_hovers(const AimRay& eyes, const HandRays& rays, std::int64_t now) {
  const auto gaze = ray_test(eyes);
  gaze_key_ = gaze ? gaze->key : "";
  hand_hits_.clear();
  for (const Hand hand : HANDS)
    if (auto hit = ray_test(hand == Hand::Right ? rays.right : rays.left)) hand_hits_[hand] = *hit;
  const Pointer* p = pointer();
  // The acting hand's hit wins over the other hand's; without a pointer the right hand goes first.
  const Hand action = p ? p->gestures().action_hand() : Hand::Right;
  const RayHit* hand_hit = nullptr;
  for (const Hand h : {action, other_hand(action)})
    if (!hand_hit && hand_hits_.count(h)) hand_hit = &hand_hits_[h];
  hover_ = hand_hit ? hand_hit->key : "";
  // The gaze point is preferred even when hover_ came from a hand, so the two may lie on different
  // tiles.
  if (gaze) hover_point_ = gaze->point;
  else if (hand_hit) hover_point_ = hand_hit->point;
  else hover_point_.reset();
  if (!hover_.empty() || !gaze_key_.empty()) last_activity_ms_ = now;
}

// Returns whether the frame may go on. Losing the opening hand closes the launcher without a
// choice.
bool Bloom::sample_flick(std::int64_t now) {
  if (!held_) return true;
  if (!held_->valid) {
    close();
    return false;
  }
  const Transform3D frame = global_transform();
  auto flicked = [&]() -> std::string {
    const Vec3 d = held_->pinch_point - opening_pinch_;
    // The hand's movement since the opening is measured along the launcher's own right and up
    // axes, normalised so that its scale does not change the distance.
    const auto tile = flick_tile(glm::dot(d, normalized(frame.basis[0])), glm::dot(d, normalized(frame.basis[1])));
    if (!tile) return "";
    std::string key(MAIN[std::size_t(*tile)]);
    // In the advert flavour "sites" takes the place of "companion" in the row.
    if (key == "companion" && flavour_ == BloomFlavour::Advert) key = "sites";
    const Node3D* f = face(key);
    return available(key) && f && visible_from_camera(f->global_transform().origin) ? key : "";
  };
  if (held_->active_finger == HandGestures::MIDDLE) {
    // Worked out anew on each pinched frame, so moving back to where no tile is pointed at
    // withdraws the choice.
    flick_key_ = flicked();
    return true;
  }
  // The opening pinch let go: where it pointed is the choice.
  held_ = nullptr;
  // The hand and key are copied out and the members cleared before choose() runs, so the ended
  // pinch cannot be handled again.
  const std::optional<Hand> hand = held_hand_;
  held_hand_.reset();
  const std::string choice = flick_key_;
  flick_key_.clear();
  last_activity_ms_ = now;
  const Node3D* chosen = choice.empty() ? nullptr : face(choice);
  // Availability and visibility are tested once more, as both may have changed since the key was
  // stored on an earlier frame.
  if (chosen && available(choice) && visible_from_camera(chosen->global_transform().origin) && choose(choice, hand))
    return false;
  // A failed choose() may already have closed the launcher, so the current state is returned
  // instead of a plain true.
  return opened_;
}

std::optional<std::pair<std::string, Vec3>> Bloom::poked_tile(const Vec3& tip) const {
  for (const BloomTiles::Tile& t : tiles_->tiles()) {
    if (!available(t.key) || !t.face) continue;
    const Transform3D face = t.face->global_transform();
    const Vec3 local = face.affine_inverse().xform(tip);
    // The depth counts on both sides of the face, so a tip that has gone slightly through still
    // touches.
    if (std::abs(local.z) > POKE_DEPTH || !Spatial::contains(Vec2(local.x, local.y), t.size, t.radius)) continue;
    return std::make_pair(t.key, face.xform(Vec3(local.x, local.y, 0.0f)));
  }
  return std::nullopt;
}

void Bloom::sample_pokes() {
  Pointer* p = pointer();
  if (!p) return;
  for (const Hand hand : HANDS) {
    HandGestures::Sample& s = p->gestures().sample(hand);
    if (!s.valid || s.active_finger >= 0 || s.poke_claimed) {
      // Dropping the record means the finger must be seen outside again before it can poke.
      pokes_.erase(hand);
      continue;
    }
    const auto poked = poked_tile(s.tips[HandGestures::INDEX]);
    const auto before = pokes_.find(hand);
    // Only a fingertip seen outside every tile can poke one: a hand newly
    // seen, or back from a pinch, has no record and is not outside.
    const bool was_outside = before != pokes_.end() && before->second && before->second->empty();
    // Stored even if the poke is then refused as hidden. For example, a tip first seen on "fun"
    // records "fun" and chooses nothing; leaving records an empty string; coming back then chooses
    // "fun".
    pokes_[hand] = poked ? poked->first : std::string();
    if (was_outside && poked && visible_from_camera(poked->second)) {
      s.poke_claimed = true;
      (void)choose(poked->first, hand);
      // choose() may have closed the launcher, so the other hand waits for another frame.
      return;
    }
  }
}

// ---- Presses --------------------------------------------------------------------------------

bool Bloom::press(Hand hand, const AimRay& aim, std::int64_t now, PointerHit& hit) {
  const auto on = ray_test(aim);
  if (!on) return false;
  // Pressing only notes the tile; the choice is made in release(). A miss leaves hit untouched.
  pressed_[hand] = on->key;
  last_activity_ms_ = now;
  hit = hit_record(*on);
  return true;
}

// Chooses when the ray is still on the pressed tile, so sliding off before letting go cancels. The
// record is erased either way.
bool Bloom::release(Hand hand, const AimRay& aim) {
  const auto it = pressed_.find(hand);
  if (it == pressed_.end()) return false;
  const std::string key = it->second;
  pressed_.erase(it);
  const auto on = ray_test(aim);
  return on && on->key == key && choose(key, hand);
}

void Bloom::cancel_press(Hand hand) { pressed_.erase(hand); }

}  // namespace orv::shell
