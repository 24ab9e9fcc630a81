/*
 * Finds what an aim ray points at and turns it into a steady target. The free functions and
 * GazeCandidates work on single casts: they search a cone around the ray for near misses and key
 * each thing by its collider's id. GazeTiming then votes over the recent keys. Pointer ties these
 * together in _aim: it casts, picks a candidate, feeds the vote, and from the result updates
 * window dwell, frame hover, the target signal and the gaze event. A later press reads what _aim
 * left in gaze_hits_, gaze_pick_, eye_grab_ and fixations_, so _aim has to run first in a frame.
 */
#include "shell/input/targets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "shell/core/link.h"
#include "shell/core/room_view.h"
#include "shell/core/scene_view.h"
#include "shell/core/studio_view.h"
#include "shell/core/zmp.h"
#include "shell/input/pointer.h"

namespace orv::shell {

namespace {

// A mask bit, not a layer index: it is the cone query's mask and is tested with & in thing_of.
constexpr std::uint32_t kThingsLayer = 2;

// Null gives false, so callers can pass the result of a failed dynamic_cast straight in.
bool live_in_tree(const Node* node) { return node && node->is_inside_tree() && !node->is_queued_for_deletion(); }

// A frame whose -z looks along `direction`.
Basis frame_along(const Vec3& direction) {
  const Vec3 z = -normalized(direction);
  // Within about 8 degrees of vertical the cross product with Y would shrink toward zero and could
  // not be normalized well, so X serves as the up vector there.
  const Vec3 up = std::abs(z.y) >= 0.99f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  const Vec3 x = normalized(glm::cross(up, z));
  return Basis(x, glm::cross(z, x), z);
}

// `from` turned toward `to` by a fraction of the angle between them.
Vec3 turn_toward(const Vec3& from, const Vec3& to, double fraction) {
  // Parallel and opposite directions have no turning axis. Normalizing a near-zero cross product
  // would give garbage, so `from` comes back unchanged.
  const Vec3 axis = glm::cross(from, to);
  if (length_squared(axis) < 1e-12f) return from;
  const float angle = angle_between(from, to) * float(fraction);
  return normalized(Quat::from_axis_angle(normalized(axis), angle).xform(from));
}

// The cast sees the thing: it hit that very thing, no deeper along the aim
// than the surface the eyes rest on.
bool sees(const PointerHit& hit, ObjectId id, const AimRay& aim, double depth) {
  if (!hit || GazeCandidates::thing(hit) != id) return false;
  // Depth is measured along the aim, not along the turned ray. With the surface at 2.0, a hit at
  // 2.0005 passes and one at 2.002 counts as lying behind it.
  return double(glm::dot(hit.position - aim.origin, aim.direction)) <= depth + 0.001;
}

double depth_of(const AimRay& aim, const PointerHit& direct) {
  // With nothing hit there is no surface to hide behind, so infinity lets any depth pass in
  // sees().
  if (!direct) return std::numeric_limits<double>::infinity();
  return double(length(direct.position - aim.origin));
}

}  // namespace

// ---- The vote ------------------------------------------------------------------------

ObjectId GazeTiming::pick(ObjectId direct, const GazeCandidateMap& candidates, double limit) {
  if (direct != 0) return direct;
  ObjectId best = 0;
  double best_edge = std::numeric_limits<double>::infinity();
  // The map is ordered by key, so on equal edges the smaller key stays.
  for (const auto& [key, c] : candidates) {
    // Candidates rebuilt by retain() carry no edge and drop out here; they can be chosen through
    // snapshot() but not through a pick.
    if (!c.edge || !std::isfinite(*c.edge) || *c.edge > limit) continue;
    if (*c.edge < best_edge) {
      best_edge = *c.edge;
      best = key;
    }
  }
  return best;
}

ObjectId GazeTiming::update(std::int64_t now, ObjectId candidate) {
  // A second call with the same timestamp replaces the sample, so one instant has one vote.
  if (!samples_.empty() && samples_.back().first == now) samples_.pop_back();
  samples_.emplace_back(now, candidate);
  while (!samples_.empty() && now - samples_.front().first > CONSENSUS_MS) samples_.erase(samples_.begin());

  // Gaps are bridged: if the candidate goes missing at 1000, the focus holds through 1200 and
  // falls at 1201. The zero samples still enter the window and count against a challenger.
  if (candidate == 0) {
    if (missing_since_ < 0) missing_since_ = now;
    if (now - missing_since_ > CONSENSUS_MS) _set_focus(0, now);
    return focus_;
  }
  // -1 marks "not missing"; any candidate, even one that loses the vote, ends the gap.
  missing_since_ = -1;
  // With no focus to protect, the first candidate takes it at once, without a vote.
  if (focus_ == 0) {
    _set_focus(candidate, now);
  } else if (candidate != focus_) {
    // A change needs a strict majority of all samples in the window, zeros included: 6 of 11
    // switches the focus, 5 of 10 does not.
    const auto votes = std::count_if(samples_.begin(), samples_.end(), [&](const auto& s) { return s.second == candidate; });
    if (votes * 2 > std::ptrdiff_t(samples_.size())) _set_focus(candidate, now);
  }
  return focus_;
}

void GazeTiming::_set_focus(ObjectId id, std::int64_t now) {
  if (id == focus_) return;
  // A focus held for less than STABLE_MS does not become the previous one, so a brief stop on the
  // way keeps the older entry. With A from 0, B from 500 and C from 560, B lasted 60 ms and
  // previous_ stays A, ended at 500.
  if (focus_ != 0 && now - since_ >= STABLE_MS) {
    previous_ = focus_;
    previous_ended_ = now;
  }
  focus_ = id;
  since_ = now;
}

// Clears the focus directly instead of through _set_focus, which could store the invalid id as
// previous_. Its samples go too, so it cannot win a later vote with old ones.
void GazeTiming::invalidate(ObjectId id, std::int64_t now) {
  std::erase_if(samples_, [&](const auto& s) { return s.second == id; });
  if (previous_ == id) previous_ = 0;
  if (focus_ == id) {
    focus_ = 0;
    since_ = now;
  }
}

ObjectId GazeTiming::snapshot(std::int64_t now, const GazeCandidateMap& visible, ObjectId current) const {
  // A press just after a switch still means the earlier thing. With A ended at 500 and C focused
  // since 560, a press at 600 is 40 ms into C and 100 ms after A, so A is answered while it is
  // visible; from 680 on it is C.
  if (previous_ != 0 && visible.count(previous_) && now - since_ < RECENT_MS && now - previous_ended_ < PREVIOUS_MS)
    return previous_;
  if (focus_ != 0 && visible.count(focus_)) return focus_;
  return current;
}

// ---- The cone ------------------------------------------------------------------------

GazeCandidates::GazeCandidates(float reach, double degrees) : reach_(reach), degrees_(degrees) {
  // The octagon encloses the cone's circular base.
  const double radius = std::tan(deg_to_rad(degrees)) * reach / std::cos(deg_to_rad(22.5));
  // The apex sits at the origin, so placing the query at the aim's origin puts the tip there. For
  // reach 10 and 1.6 degrees the base circle has radius 0.279 and the corners lie at 0.302.
  corners_.push_back(Vec3(0.0f));
  for (int i = 0; i < 8; ++i) {
    const double a = deg_to_rad(45.0 * i);
    corners_.push_back(Vec3(float(radius * std::cos(a)), float(radius * std::sin(a)), -reach));
  }
  // The hull, mask and area flag are set once; around() rewrites nothing but the transform for
  // each search.
  query_.shape = Shape::convex_hull(corners_);
  query_.mask = kThingsLayer;
  query_.collide_with_areas = true;
}

ObjectId GazeCandidates::thing_of(const Node* collider) {
  const auto* body = dynamic_cast<const CollisionObject*>(collider);
  if (!live_in_tree(body) || (body->collision_layer() & kThingsLayer) == 0) return 0;
  // Keyboards are left out even when they carry a thing_id, so the gaze does not snap to them.
  if (!body->has_meta("thing_id") || body->has_meta("local_keyboard")) return 0;
  return body->id();
}

ObjectId GazeCandidates::thing(const PointerHit& hit) { return hit ? thing_of(hit.collider.get()) : 0; }

GazeCandidateMap GazeCandidates::around(PhysicsWorld& space, const AimRay& aim, const PointerHit& direct,
                                        const Cast& cast, const Accept& accept) {
  GazeCandidateMap out;
  if (!aim) return out;
  // A thing hit directly is the sole answer with edge 0; neither the cone nor `accept` is
  // consulted.
  if (const ObjectId key = thing(direct)) {
    out[key] = GazeCandidate{aim, direct, 0.0, true};
    return out;
  }
  const double depth = depth_of(aim, direct);
  query_.transform = Transform3D(frame_along(aim.direction), aim.origin);

  // Per thing, each distinct direction toward one of its shapes.
  std::map<ObjectId, std::vector<std::pair<Vec3, double>>> directions;
  for (const ShapeOverlap& o : space.overlap_shape(query_)) {
    const ObjectId key = thing_of(o.collider);
    if (key == 0 || (accept && !accept(o.collider))) continue;
    // The direction goes to the shape's origin, not its nearest point. The search below then pulls
    // it back toward the aim.
    const Vec3 toward = o.shape_transform.origin - aim.origin;
    if (glm::dot(toward, aim.direction) <= 0.0f) continue;
    const Vec3 unit = normalized(toward);
    const double angle = rad_to_deg(angle_between(aim.direction, unit));
    // A shape centred exactly on the aim has no direction to turn in, and a zero angle would be a
    // divisor below.
    if (angle <= 0.0) continue;
    auto& list = directions[key];
    // Shapes sharing one exact direction would repeat the same casts, so one entry is enough.
    if (std::none_of(list.begin(), list.end(), [&](const auto& d) { return d.first == unit; }))
      list.emplace_back(unit, angle);
  }

  for (const auto& [key, list] : directions) {
    GazeCandidate best;
    for (const auto& [unit, angle] : list) {
      // The first probe goes to the shape's origin or the cone's rim, whichever is nearer. A shape
      // at 5 degrees in a 1.6 degree cone is probed at fraction 0.32 of the full turn.
      double hi = std::min(angle, degrees_);
      double lo = 0.0;
      Vec3 snapped = turn_toward(aim.direction, unit, hi / angle);
      PointerHit seen = cast(aim.origin, snapped);
      // The search needs an upper end that sees the thing; if this cast misses, is blocked or
      // lands too deep, the direction is given up.
      if (!sees(seen, key, aim, depth)) continue;
      // `hi` sees the thing at every step while `lo` is 0 or a turn that failed. Seven halvings
      // narrow 1.6 degrees to 0.0125, at a cost of up to eight casts per direction.
      for (int i = 0; i < 7; ++i) {
        const double mid = (lo + hi) / 2.0;
        const Vec3 probe = turn_toward(aim.direction, unit, mid / angle);
        PointerHit h = cast(aim.origin, probe);
        if (sees(h, key, aim, depth)) {
          // The angle, ray and hit move together, so the finished candidate describes one and the
          // same probe.
          hi = mid;
          snapped = probe;
          seen = h;
        } else {
          lo = mid;
        }
      }
      // Of a thing's several shapes the one needing the smallest turn wins; on a tie the earlier
      // direction stays.
      if (!best || hi < *best.edge) best = GazeCandidate{AimRay::of(aim.origin, snapped), seen, hi, true};
    }
    if (best) out[key] = best;
  }
  return out;
}

GazeCandidate GazeCandidates::retain(ObjectId id, const Vec3& point, const AimRay& aim, const PointerHit& direct,
                                     const Cast& cast) {
  if (!aim || id == 0) return GazeCandidate();
  const Vec3 toward = point - aim.origin;
  // A point behind or beside the aim is dropped, as is one at the origin, which has no direction.
  if (glm::dot(toward, aim.direction) <= 0.0f || length_squared(toward) <= 0.0f) return GazeCandidate();
  const Vec3 direction = normalized(toward);
  PointerHit hit = cast(aim.origin, direction);
  if (!sees(hit, id, aim, depth_of(aim, direct))) return GazeCandidate();
  // No edge is given because no smallest turn was searched for.
  return GazeCandidate{AimRay::of(aim.origin, direction), hit, std::nullopt, true};
}

// ---- The pointer's casts ------------------------------------------------------------------

namespace {

PointerHit hit_of(const RayHit& r) {
  PointerHit out;
  out.collider = r.collider;
  out.position = r.position;
  out.normal = r.normal;
  out.rid = r.body;
  out.shape = r.shape;
  out.present = true;
  return out;
}

PointerHit run(PhysicsWorld& space, const RayQuery& query) {
  const std::optional<RayHit> hit = space.cast_ray(query);
  // A ray hit without a collider is treated as a miss, so a hit returned from here had a collider.
  if (!hit || !hit->collider) return PointerHit();
  return hit_of(*hit);
}

bool is_frame(const PointerHit& hit) {
  const Node* c = hit.collider.get();
  return live_in_tree(c) && rec::as_bool(c->get_meta("window_frame"));
}

// The holder a `window_strip` names: the collider itself (a grip band that
// always takes hits), or an object of its window.
bool strip_takes_hits(const Node* collider) {
  const Record meta = collider->get_meta("window_strip");
  // Without an integer holder id there is nobody to ask, and the strip takes hits.
  if (!meta.is_number_integer() && !meta.is_number_unsigned()) return true;
  const ObjectId holder = meta.get<ObjectId>();
  if (holder == collider->id()) return true;
  const StripHolder* found = nullptr;
  // Returns true while the holder is still to be found. The window itself is tested first, then
  // its descendants.
  auto check = [&](const Node* n) {
    if (n && n->id() == holder) found = dynamic_cast<const StripHolder*>(n);
    return found == nullptr;
  };
  if (Node* window = collider->parent()) {
    if (check(window)) window->walk_descendants([&](Node* n) { return check(n); });
  }
  // A holder that is not found, or is no StripHolder, makes the strip let the ray through.
  return found && found->strip_takes_hits();
}

}  // namespace

// Looks through strips, remembering the nearest that takes hits. It adds to query.exclude and does
// not clear it, so the caller decides whether earlier exclusions still apply.
PointerHit Pointer::cast_with_strip(PhysicsWorld& space, RayQuery& query) {
  PointerHit hit = run(space, query);
  PointerHit strip;
  while (hit && hit.collider.get() && hit.collider->has_meta("window_strip")) {
    if (!strip && strip_takes_hits(hit.collider.get())) strip = hit;
    // Each strip is excluded before the next cast; otherwise the same one would be hit forever.
    query.exclude.add(hit.rid);
    hit = run(space, query);
  }
  // Example: behind a strip of window A, A's own frame or a plain thing leaves the strip as the
  // result, while the frame of window B wins over it.
  if (!strip) return hit;
  // A strip takes the ray only when no other window lies behind it.
  if (!hit || !is_frame(hit) || hit.collider->parent() == strip.collider->parent()) return strip;
  return hit;
}

PointerHit Pointer::cast(const Vec3& from, const Vec3& direction, bool world_only) {
  if (!tree()) return PointerHit();
  if (world_only && _inside_studio()) return PointerHit();
  PhysicsWorld& space = PhysicsWorld::of(*tree());

  if (!world_only) {
    // The home button is tested by its own hit(), outside the physics cast, so whatever stands in
    // front of it has to be looked for separately.
    if (auto* home = dynamic_cast<PointerHome*>(home_.get())) {
      PointerHit button = home->hit(AimRay::of(from, direction));
      if (button) {
        PointerHit occluder = _home_occluder(space, from, button.position);
        return occluder ? occluder : button;
      }
    }
  }

  ray_query_.from = from;
  ray_query_.to = from + direction * RAY_RANGE;
  ray_query_.mask = world_only ? ROOM_AND_THINGS : interaction_mask();
  ray_query_.collide_with_bodies = true;
  ray_query_.collide_with_areas = true;
  // The query object is reused between casts, so exclusions of the previous one must go.
  ray_query_.exclude.clear();
  PointerHit hit = cast_with_strip(space, ray_query_);

  // Between two keys the ray goes on, and reaches the window's bottom edge
  // when that is what lies behind the keyboard.
  if (is_keyboard(hit)) {
    const Node* keyboard = hit.collider->parent();
    const auto* keys = dynamic_cast<const PointerKeyboard*>(keyboard);
    // A ray on a key keeps the keyboard hit. On a gap the keyboard's collider joins the strips
    // already excluded, and a second cast looks further.
    if (keys && !keys->has_key(AimRay::of(from, direction))) {
      ray_query_.exclude.add(hit.rid);
      PointerHit behind = cast_with_strip(space, ray_query_);
      const Node* window = keyboard->parent();
      const auto* w = dynamic_cast<const PointerWindow*>(window);
      // The frame behind counts when it belongs to the keyboard's own window and the ray lies on
      // its bottom grab area. In all other cases the keyboard hit stands.
      if (behind && is_frame(behind) && behind.collider->parent() == window && w &&
          w->is_bottom_grab_ray(from, direction))
        return behind;
    }
  }
  return hit;
}

PointerHit Pointer::_home_occluder(PhysicsWorld& space, const Vec3& from, const Vec3& point) {
  home_query_.from = from;
  // The ray ends at the button itself, so nothing beyond it can count as covering it.
  home_query_.to = point;
  home_query_.mask = interaction_mask() & (THINGS_LAYER | SESSION_UI_LAYER);
  home_query_.collide_with_bodies = true;
  home_query_.collide_with_areas = true;
  home_query_.exclude.clear();
  for (;;) {
    PointerHit hit = run(space, home_query_);
    if (!hit) return PointerHit();
    // Excluded before the checks, so each `continue` moves on to the next collider and the loop
    // ends once the ray meets nothing new.
    home_query_.exclude.add(hit.rid);
    const auto* body = dynamic_cast<const CollisionObject*>(hit.collider.get());
    if (!body || body->is_queued_for_deletion() || !body->is_visible_in_tree()) continue;
    if (rec::as_bool(body->get_meta("window_frame"))) {
      const auto* w = dynamic_cast<const PointerWindow*>(body->parent());
      // A frame's collider being hit is not enough; its window decides whether it covers this ray,
      // and if not the search goes on behind it.
      if (w && w->covers_menu_ray(body, from, point)) return hit;
      continue;
    }
    return hit;
  }
}

bool Pointer::menu_occluded(const Vec3& from, const Vec3& point) {
  if (!tree()) return false;
  return bool(_home_occluder(PhysicsWorld::of(*tree()), from, point));
}

// ---- Targets and predicates ---------------------------------------------------------------

std::uint32_t Pointer::interaction_mask() const {
  // Session UI can be hit in any state, the room and its things when the room is locked and the
  // user is outside the studio. target_for_collider applies the same mask, so a collider that is
  // masked out also stops being a target.
  std::uint32_t mask = SESSION_UI_LAYER;
  if (room_locked() && !_inside_studio()) mask |= ROOM_AND_THINGS;
  return mask;
}

std::string Pointer::target_for_collider(const Node* collider) const {
  const auto* body = dynamic_cast<const CollisionObject*>(collider);
  if (!live_in_tree(body) || (body->collision_layer() & interaction_mask()) == 0) return "";
  const Record id = body->get_meta("thing_id");
  // A thing_id that is no string yields no target, although thing_of, which checks only that the
  // entry exists, would still give the collider a key.
  return id.is_string() ? id.get<std::string>() : "";
}

std::string Pointer::hit_target(const PointerHit& hit) const { return target_for_collider(hit.collider.get()); }

bool Pointer::is_keyboard(const PointerHit& hit) const {
  const Node* collider = hit.collider.get();
  return live_in_tree(collider) && collider->has_meta("local_keyboard");
}

bool Pointer::is_home(const PointerHit& hit) const {
  return is_keyboard(hit) && hit.collider->has_meta("home_button");
}

bool Pointer::_is_session_hit(const PointerHit& hit) const {
  const auto* body = dynamic_cast<const CollisionObject*>(hit.collider.get());
  return live_in_tree(body) && (body->collision_layer() & SESSION_UI_LAYER) != 0;
}

bool Pointer::_home_closed(const PointerHit& hit) const {
  if (!is_home(hit)) return false;
  // Walks up from the button to the nearest PointerHome; without one the answer is false, not
  // closed.
  for (const Node* n = hit.collider.get(); n; n = n->parent()) {
    if (const auto* sheet = dynamic_cast<const PointerHome*>(n)) return !sheet->is_open();
  }
  return false;
}

bool Pointer::_inside_studio() const {
  const SceneView* s = scene();
  const auto* studio = dynamic_cast<const StudioView*>(s ? s->matrix_mode() : nullptr);
  return studio && studio->inside_studio();
}

// An empty id becomes a null record, so the event states "no target" rather than an empty name.
Record Pointer::_target_or_null(const std::string& id) { return id.empty() ? Record() : Record(id); }

Vec3 Pointer::_room_point(const Vec3& point) const {
  const RoomView* r = room();
  return r ? r->world_to_room(point) : point;
}

// ---- Picks ------------------------------------------------------------------------------

GazeCandidates::Cast Pointer::_caster() {
  // Captures `this`, so the function must not outlive the pointer. Each call goes through cast()
  // and overwrites ray_query_.
  return [this](const Vec3& from, const Vec3& direction) { return cast(from, direction); };
}

bool Pointer::_eye_grabbable(const Node* body) const {
  const auto* c = dynamic_cast<const CollisionObject*>(body);
  if (!live_in_tree(c) || !c->is_visible_in_tree() || c->has_meta("room_paused")) return false;
  return rec::as_bool(c->get_meta("hand_grabbable"));
}

bool Pointer::_small_grabbable(const Node* body) const {
  if (!_eye_grabbable(body)) return false;
  const Record width = body->get_meta("primitive_width");
  const Record scale = body->get_meta("grab_scale");
  // A missing width counts as infinite and so fails the limit, while a missing scale counts as 1.
  // Width 0.5 at scale 0.4 gives 0.2 and passes; at 0.6 it gives 0.3 and fails.
  const double w = width.is_number() ? width.get<double>() : std::numeric_limits<double>::infinity();
  const double s = scale.is_number() ? scale.get<double>() : 1.0;
  return w * s <= 0.25;
}

GazeCandidate Pointer::_eye_grab_pick(const AimRay& aim, const PointerHit& direct) {
  if (!aim || !tree()) return GazeCandidate();
  if (direct && _eye_grabbable(direct.collider.get())) return GazeCandidate{aim, direct, 0.0, true};
  // Looking straight at some other target blocks the snap, so a grabbable neighbour cannot steal
  // it.
  if (!hit_target(direct).empty()) return GazeCandidate();
  const GazeCandidateMap hits = eye_grab_candidates_.around(
      PhysicsWorld::of(*tree()), aim, direct, _caster(),
      [this](const CollisionObject* c) { return _eye_grabbable(c); });
  // The direct hit is settled above, hence 0. If nothing is near enough the key is 0, which is not
  // in the map, and the result is empty.
  const ObjectId key = GazeTiming::pick(0, hits, EYE_GRAB_DEGREES);
  auto it = hits.find(key);
  return it == hits.end() ? GazeCandidate() : it->second;
}

GazeCandidate Pointer::_small_thing_pick(const AimRay& aim, const PointerHit& direct) {
  if (!aim || !tree()) return GazeCandidate();
  const GazeCandidateMap hits = gaze_candidates_.around(
      PhysicsWorld::of(*tree()), aim, direct, _caster(),
      [this](const CollisionObject* c) { return _small_grabbable(c); });
  const ObjectId key = GazeTiming::pick(0, hits, GazeTiming::SNAP_DEGREES);
  auto it = hits.find(key);
  return it == hits.end() ? GazeCandidate() : it->second;
}

GazeCandidateMap Pointer::_near_gaze(const AimRay& aim, const PointerHit& hit) {
  if (!aim || !tree()) return GazeCandidateMap();
  return gaze_candidates_.around(PhysicsWorld::of(*tree()), aim, hit, _caster());
}

// Takes the candidates by value because remembered fixations are added to them; gaze_hits_ keeps
// what the frame really found.
GazeCandidate Pointer::_gaze_snapshot(std::int64_t now, GazeCandidateMap hits, ObjectId current, const AimRay& aim,
                                      const PointerHit& direct) {
  if (const ObjectId key = GazeCandidates::thing(direct)) {
    auto it = hits.find(key);
    return it == hits.end() ? GazeCandidate() : it->second;
  }
  for (const auto& [key, point] : fixations_) {
    // A candidate found this frame is better than one rebuilt from an old point, and it saves a
    // cast.
    if (hits.count(key)) continue;
    GazeCandidate kept = GazeCandidates::retain(key, point, aim, direct, _caster());
    if (kept) hits[key] = kept;
  }
  const ObjectId chosen = gaze_.snapshot(now, hits, current);
  auto it = hits.find(chosen);
  return it == hits.end() ? GazeCandidate() : it->second;
}

GazeCandidate Pointer::_eye_pinch_pick(const HandState& state, std::int64_t now) {
  if (!state.aim || _is_session_hit(state.hit)) return GazeCandidate();
  if (eye_grab_) return eye_grab_;
  const GazeCandidate snap = _gaze_snapshot(now, gaze_hits_, gaze_pick_, state.aim, state.hit);
  // A grabbable thing is not taken from the vote's memory: the press falls back to this frame's
  // own pick, which may be empty.
  if (snap && _eye_grabbable(snap.hit.collider.get())) {
    auto it = gaze_hits_.find(gaze_pick_);
    return it == gaze_hits_.end() ? GazeCandidate() : it->second;
  }
  return snap;
}

// Forgets votes, focus and remembered points together; left apart, the vote could name a thing
// whose collider is no longer known.
void Pointer::_clear_fixations() {
  gaze_window_.clear();
  known_things_.clear();
  gaze_ = GazeTiming();
  fixations_.clear();
}

// ---- The aim step ------------------------------------------------------------------------

void Pointer::_aim(const AimRay& live_ray, std::int64_t now, const PointerHit* cached_hit, bool tracked_hands) {
  // Per-frame results start empty, so the early paths below cannot leave last frame's candidates
  // for a press to read. The vote and its memory carry over.
  hit_ = PointerHit();
  eye_grab_ = GazeCandidate();
  gaze_hits_.clear();
  gaze_pick_ = 0;
  std::string next;

  if (!live_ray) {
    ray_ = AimRay();
    _clear_fixations();
  } else {
    ray_ = live_ray;
    // A cached hit is ignored in Gaze mode, where the ray is cast again.
    hit_ = (cached_hit && mode_ != PointerMode::Gaze) ? *cached_hit : cast(live_ray.origin, live_ray.direction);
    next = hit_target(hit_);
    if (mode_ == PointerMode::Gaze && room_locked() && !_inside_studio() && !_is_session_hit(hit_)) {
      const bool keyboard = is_keyboard(hit_);
      if (!keyboard) {
        const bool eyes_aim = right_.mode == PointerMode::Gaze || left_.mode == PointerMode::Gaze;
        // With tracked hands, the eyes look for a grab if at least one hand is aiming by gaze.
        if (!tracked_hands || eyes_aim) eye_grab_ = _eye_grab_pick(ray_, hit_);
        if (!eye_grab_) {
          gaze_hits_ = _near_gaze(ray_, hit_);
          gaze_pick_ = GazeTiming::pick(GazeCandidates::thing(hit_), gaze_hits_);
        } else {
          gaze_pick_ = GazeCandidates::thing(eye_grab_.hit);
          // The map was cleared above, so the eye grab is the sole candidate the vote can see.
          gaze_hits_[gaze_pick_] = eye_grab_;
        }
      }
      // Keeps the colliders by key, so a focus that has slipped out of the candidates can still be
      // resolved by _collider_of.
      for (const auto& [key, c] : gaze_hits_) known_things_[key] = c.hit.collider;
      // Things that were freed or masked out leave the vote.
      for (const ObjectId key : {gaze_.focus(), gaze_.previous()}) {
        if (key != 0 && target_for_collider(_collider_of(key)).empty()) gaze_.invalidate(key, now);
      }
      // Runs after the invalidation, so the answer is not a focus that has just lost its target.
      // Over a keyboard the pick is 0 and the gap rule applies.
      const ObjectId focused = gaze_.update(now, gaze_pick_);
      // The point moves while the focused thing is among the candidates; otherwise the last seen
      // point stays for retain().
      if (auto it = gaze_hits_.find(focused); it != gaze_hits_.end()) fixations_[focused] = it->second.hit.position;
      // Focus and previous are the two ids snapshot() can answer from memory, so the rest is
      // dropped and the maps stay small.
      std::erase_if(fixations_, [&](const auto& f) { return f.first != focused && f.first != gaze_.previous(); });
      std::erase_if(known_things_, [&](const auto& k) { return k.first != focused && k.first != gaze_.previous(); });
      // Over a keyboard `next` keeps the direct hit's target instead of the lingering focus.
      if (!keyboard) next = focused ? target_for_collider(_collider_of(focused)) : "";
    } else if (_inside_studio() && gaze_.focus() != 0) {
      _clear_fixations();
    }
  }

  // Window dwell.
  const Node* gaze_collider = nullptr;
  if (auto it = gaze_hits_.find(gaze_pick_); gaze_pick_ != 0 && it != gaze_hits_.end())
    gaze_collider = it->second.hit.collider.get();
  else if (_is_session_hit(hit_))
    gaze_collider = hit_.collider.get();
  std::string window;
  if (live_in_tree(gaze_collider) && rec::as_bool(gaze_collider->get_meta("window_frame")))
    window = target_for_collider(gaze_collider);
  // Any change restarts the clock, including one to no window: looking away and back begins the
  // dwell anew.
  if (window != gaze_window_) {
    gaze_window_ = window;
    gaze_window_since_ = now;
  }

  _update_frame_hover(tracked_hands);

  if (_is_session_hit(hit_)) next.clear();
  if (next != target_) {
    target_ = next;
    target_changed.emit(target_);
  }
  // Leaves before the sent state is updated, so a target change made over a keyboard or session UI
  // is still pending when the ray moves off it.
  if (is_keyboard(hit_) || _is_session_hit(hit_)) return;

  const bool has_hit = bool(hit_);
  // An event goes out when the target or the presence of a hit changes, not when the hit point
  // merely moves.
  if (room_locked() && (target_ != sent_target_ || has_hit != sent_hit_)) {
    if (Link* link = tree() ? tree()->singleton<Link>() : nullptr) {
      Record e{{"ev", "gaze"}, {"target", _target_or_null(target_)}};
      if (has_hit) e["point"] = ZMP::xyz(_room_point(hit_.position));
      link->send_event(e);
    }
  }
  sent_target_ = target_;
  sent_hit_ = has_hit;
}

Node* Pointer::_collider_of(ObjectId key) const {
  // Both the presence and the id must match, as a lookup falls through from this frame's hit to
  // its candidates and then to the remembered things.
  auto find = [key](const PointerHit& h) -> Node* { return (h && h.collider.id() == key) ? h.collider.get() : nullptr; };
  if (Node* n = find(hit_)) return n;
  for (const auto& [k, c] : gaze_hits_) {
    if (k == key) return c.hit.collider.get();
  }
  if (auto it = known_things_.find(key); it != known_things_.end()) return it->second.get();
  return nullptr;
}

// ---- Frame hover --------------------------------------------------------------------------

void Pointer::_update_frame_hover(bool tracked_hands) {
  // The gaze.
  if (mode_ == PointerMode::Gaze) {
    auto it = gaze_hits_.find(gaze_pick_);
    // The snapped aim is used when the ray itself rests on no target; a direct target gets the
    // plain ray.
    if (gaze_pick_ != 0 && it != gaze_hits_.end() && hit_target(hit_).empty())
      _route_frame_hover(gaze_hover_frame_, it->second.hit.collider.get(), it->second.aim, true, std::nullopt);
    else
      _route_frame_hover(gaze_hover_frame_, hit_.collider.get(), ray_, false, std::nullopt);
  } else {
    // Outside Gaze mode a null collider is routed, which ends a hover the gaze had left on a
    // window.
    _route_frame_hover(gaze_hover_frame_, nullptr, AimRay(), false, std::nullopt);
  }
  // The hands, right first.
  for (const Hand name : HANDS) {
    HandState& state = hand(name);
    const Node* collider = nullptr;
    AimRay aim;
    if (tracked_hands && state.mode == PointerMode::Hands) {
      collider = state.hit.collider.get();
      // Without tracked hands the right hand stands in for the pointer's own ray. A hand matching
      // neither case passes null and loses its hover.
      aim = state.aim;
    } else if (!tracked_hands && name == Hand::Right && mode_ != PointerMode::Gaze) {
      collider = hit_.collider.get();
      aim = ray_;
    }
    _route_frame_hover(state.hover_frame, collider, aim, false, name);
  }
}

void Pointer::_route_frame_hover(Ref<Node>& remembered, const Node* collider, const AimRay& aim, bool snapped,
                                 std::optional<Hand> source) {
  Node* window = nullptr;
  if (live_in_tree(collider) && rec::as_bool(collider->get_meta("window_frame")))
    window = collider->parent();
  // The second test covers a remembered window that no longer resolves: both pointers are null,
  // yet the stored id is set and must be reset.
  if (window != remembered.get() || (!window && remembered.id() != kNoObject)) {
    // The old window is told with an empty aim before the new one is remembered, so one source
    // does not hover two frames.
    if (auto* old = dynamic_cast<PointerWindow*>(remembered.get())) old->set_frame_hover(AimRay(), false, source);
    remembered = window;
  }
  // Runs on each call, not just on a change, so the window follows the moving aim.
  if (auto* w = dynamic_cast<PointerWindow*>(window)) w->set_frame_hover(aim, snapped, source);
}

bool Pointer::window_miss_can_grab(const std::string& id) {
  const HandState& state = hand();
  if (!state.dispatch_gaze_pick) return true;
  // Dwell is counted up to the start of the press, not to now: gaze on the window since 1000 and a
  // press at 1300 give 300 ms. A gaze resting elsewhere gives -1.
  const std::int64_t dwell = gaze_window_ == id ? state.started_ms - gaze_window_since_ : -1;
  if (dwell >= WINDOW_SNAP_DWELL_MS) return true;
  log::line("ORVANE_GRAB", "hand=%s snap_rejected window=%s dwell_ms=%d", hand_name(resolve_hand(std::nullopt)),
            log::escape(id).c_str(), int(dwell));
  return false;
}

}  // namespace orv::shell
