// The ball's pinch calls, its drops and throws, and its physics step: the
// guards that keep it inside the room mesh and above the floor, impacts and
// the roll trail.
#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_world.h"
#include "shell/core/foley.h"
#include "shell/showcase/matrix_tesseract.h"

namespace orv::shell {

namespace {

constexpr Vec3 kUp(0.0f, 1.0f, 0.0f);
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds the shape used by the overlap, contact and sweep queries below: the ball at its full
// radius, masked to the room layer, so bodies on other layers neither push nor stop it.
ShapeQuery probe_at(const Vec3& center) {
  ShapeQuery q;
  q.shape = Shape::sphere(GravityCore::RADIUS);
  q.transform = Transform3D::from_origin(center);
  q.mask = GravityCore::ROOM_LAYER;
  return q;
}

// A bit test, so a collider that sits on several layers still counts; a contact without a collider
// does not.
bool on_room_layer(const ContactPoint& c) {
  return c.collider && (c.collider->collision_layer() & GravityCore::ROOM_LAYER) != 0;
}

// Takes out the part of v along n, which must be unit length. For v (1, -2, 0) and n (0, 1, 0) the
// dot is -2 and (1, 0, 0) is left.
Vec3 slide_along(const Vec3& v, const Vec3& n) { return v - n * glm::dot(v, n); }

// Where the ball touches the room along a contact's normal. The solver's
// manifold points can lag a swept step; the sphere itself says where it
// meets the surface.
Vec3 touch_point(const Vec3& center, const ContactPoint& c) {
  return center - normalized(c.normal) * GravityCore::RADIUS;
}

Vec3 limit_length(const Vec3& v, float most) {
  const float l = length(v);
  return l > most ? v * (most / l) : v;
}

}  // namespace

// ---- Frames and clocks ------------------------------------------------------

double GravityCore::sample_time(const BallHandSample* sample) const {
  // Both come from the same monotonic clock.
  if (grip_optical_ && sample && sample->optical) return double(sample->joint_ms) * 0.001;
  // Microseconds to seconds, as the joint stamp above goes from milliseconds to seconds. Outside a
  // scene tree the clock stands at 0.
  return tree() ? double(tree()->now_us()) * 1e-6 : 0.0;
}

// Undoes the frame's whole transform, so a hand that rides along with a moving room keeps the same
// coordinates and adds no speed to a throw.
Vec3 GravityCore::to_room(const Vec3& world) const {
  Node3D* frame = room_frame_.get();
  return frame ? frame->global_transform().affine_inverse() * world : world;
}

// Orthonormal, so it turns a room-space velocity into world axes without stretching it.
Basis GravityCore::room_rotation() const {
  Node3D* frame = room_frame_.get();
  return frame ? frame->global_basis().orthonormalized() : Basis();
}

// A floor at 0 gives 0.111. With the floor guard off the result is minus infinity, which raise()
// tests for.
float GravityCore::lowest_center() const { return floor_y + RADIUS + HOLD_CLEARANCE; }

Vec3 GravityCore::raise(const Vec3& p) const {
  const float lowest = lowest_center();
  return (std::isfinite(lowest) && p.y < lowest) ? Vec3(p.x, lowest, p.z) : p;
}

// ---- Pinches ------------------------------------------------------------------

bool GravityCore::claim_hand(Hand hand, const Vec3& point) {
  // The refusals come before anything is changed, so a failed claim leaves the ball as it was. A
  // ball waiting out its drop delay has no hand and can be claimed again.
  if (hand_ || retiring_ || !is_finite(point) || length(point - global_position()) > grab_reach()) return false;
  const BallHandSample* sample = hand_sample(hand);
  if (sample && sample->optical && !sample->valid) return false;
  // A pinch ends a running manifest at once, at full progress, so the ball is not carried half
  // grown.
  if (manifesting) {
    set_manifest_progress(1.0f);
    manifesting = false;
    manifest_external = false;
  }
  palm_hovering = false;
  hand_ = hand;
  // Calls off a drop left pending by cancel_hand, so a quick new pinch catches the ball before it
  // falls.
  drop_delay_ = 0.0;
  // The ball keeps its place relative to the fingers, so it does not jump when taken; drag_hand
  // shortens this offset over time.
  grip_offset_ = global_position() - point;
  // Must be set before sample_time() is called below, which picks its clock by this flag.
  grip_optical_ = sample && sample->optical;
  clear_samples();
  last_pinch_ = point;
  last_sample_time_ = sample_time(sample);
  sample_times_.push_back(last_sample_time_);
  sample_points_.push_back(to_room(point));
  previous_velocity_ = Vec3(0.0f);
  impact_cooldown_ = 0.0;
  trail_cooldown_ = 0.0;
  // Infinity stands for "no trail point yet"; update_roll_trail then skips its spacing test.
  last_trail_point_ = Vec3(kInf);
  hold_still();
  return true;
}

void GravityCore::drag_hand(Hand hand, const Vec3& point) {
  if (hand_ != hand) return;
  const BallHandSample* sample = hand_sample(hand);
  // The kind of source is fixed at the claim. An optical grip needs a valid optical sample, any
  // other grip ends once the hand turns optical, so times and positions from two sources never mix
  // in one throw.
  const bool same_source = grip_optical_ ? (sample && sample->optical && sample->valid) : (!sample || !sample->optical);
  if (!is_finite(point) || !same_source) {
    cancel_hand(hand);
    return;
  }
  const double t = sample_time(sample);
  const double dt = t - last_sample_time_;
  const float gap = length(point - last_pinch_);
  // Neither new joints nor movement: there is nothing to apply or record.
  if (dt == 0.0 && gap == 0.0f) return;
  // Time must move forward by at most 0.035 s and the pinch by no more than 9 m/s allows: 0.18 m
  // for a gap of 0.02 s.
  const bool continuous = dt > 0.0 && dt <= THROW_MAX_GAP_S && gap <= MAX_TRACKED_SPEED * float(dt);
  if (continuous) {
    // A ball taken at a distance is drawn onto the fingers.
    const float l = length(grip_offset_);
    // Shrinks the offset at 1.2 m/s but not below the radius: 0.2 m becomes 0.176 after 0.02 s. An
    // offset already shorter than 0.11 keeps its length.
    const float settled = std::max(std::min(l, RADIUS), l - GRIP_SETTLE_RATE * float(dt));
    grip_offset_ = normalized(grip_offset_) * settled;
  }
  const Vec3 target = point + grip_offset_;
  const Vec3 safe = safe_center(target);
  set_global_position(safe);
  last_pinch_ = point;
  last_sample_time_ = t;
  // The pinch moved under an unchanged time stamp: the ball follows, but a sample with no time
  // step would spoil the speed measurement.
  if (dt == 0.0) return;
  // A jump, or a ball pressed against the room, starts the throw afresh.
  if (!continuous || length(safe - target) > 0.002f) clear_samples();
  // Pushed after a clear as well, so the present point becomes the first sample of the new throw.
  sample_times_.push_back(t);
  sample_points_.push_back(to_room(point));
  // Drops samples more than 0.05 s older than the newest, which itself stays.
  while (sample_times_.size() > 1 && sample_times_.back() - sample_times_.front() > THROW_WINDOW_S) {
    sample_times_.pop_front();
    sample_points_.pop_front();
  }
}

void GravityCore::release_hand(Hand hand) {
  if (hand_ != hand) return;
  const BallHandSample* sample = hand_sample(hand);
  const bool same_source = grip_optical_ ? (sample && sample->optical && sample->valid) : (!sample || !sample->optical);
  // A lost source goes the way of a cancel: a short wait, then a drop without speed.
  if (!same_source) {
    cancel_hand(hand);
    return;
  }
  const Vec3 launch = measured_launch(sample_time(sample));
  hand_.reset();
  drop(launch);
}

// The ball stays frozen with its mask cleared, as hold_still left it, until _physics_process has
// counted the delay down or another pinch claims it.
void GravityCore::cancel_hand(Hand hand) {
  if (hand_ != hand) return;
  hand_.reset();
  // Tracking often comes back within a few frames: wait before dropping.
  drop_delay_ = TRACKING_DROP_DELAY_S;
}

// Mean velocity between the oldest and newest sample of the window; each failed test below yields
// zero, a plain drop.
Vec3 GravityCore::measured_launch(double release_time) const {
  const std::size_t n = sample_times_.size();
  if (n < 2) return Vec3(0.0f);
  const double last = sample_times_.back();
  const double now = tree() ? double(tree()->now_us()) * 1e-6 : last;
  // Two ages are checked: the hand's own stamp against the last sample, and the clock against it,
  // since a stalled tracker leaves its stamp unchanged.
  if (release_time - last > THROW_MAX_GAP_S || now - last > THROW_WINDOW_S) return Vec3(0.0f);
  const double span = last - sample_times_.front();
  // Over less than 8 ms, small jitter in position would divide into a large speed.
  if (span < 0.008) return Vec3(0.0f);
  const Vec3 average = (sample_points_.back() - sample_points_.front()) / float(span);
  if (length(average) < THROW_MIN_SPEED) return Vec3(0.0f);
  // The hand must still have been moving when it let go.
  const double last_gap = last - sample_times_[n - 2];
  // At 0.2 m/s a last gap of 0.011 s asks for at least 2.2 mm of movement.
  if (length(sample_points_[n - 1] - sample_points_[n - 2]) < THROW_MIN_SPEED * float(last_gap)) return Vec3(0.0f);
  // 0.15 m in 0.05 s is 3 m/s and leaves at 3.15; 6 m/s would become 6.3 and is cut to 5.2.
  return limit_length(room_rotation() * average * THROW_ASSIST, THROW_SPEED_CAP);
}

void GravityCore::clear_samples() {
  sample_times_.clear();
  sample_points_.clear();
}

// While held, drag_hand alone places the ball; drop() undoes both settings.
void GravityCore::hold_still() {
  set_freeze(true);
  set_collision_mask(0);
}

void GravityCore::drop(const Vec3& launch_in) {
  Vec3 launch = launch_in;
  bounce_index_ = 0;
  drop_delay_ = 0.0;
  const Vec3 here = global_position();
  // Start and goal are the same point here, so this only pushes the ball out of the room mesh or
  // up from the floor.
  const Vec3 safe = safe_center(here);
  // A ball that had to be pushed clear is not thrown from inside the wall.
  if (length(safe - here) > 0.002f) launch = Vec3(0.0f);
  set_global_position(safe);
  set_collision_mask(ROOM_LAYER);
  set_freeze(false);
  wake();
  set_linear_velocity(launch);
  // Forward roll about the horizontal axis across the flight: 1 m/s along x gives -2.2 rad/s about
  // z. A vertical launch gets no spin.
  set_angular_velocity(glm::cross(kUp, launch) * 2.2f);
  // The history restarts here. With the centre from before the carry, containment_guard would take
  // the whole carry for one step's motion and look for a wall in between.
  previous_center_ = safe;
  previous_basis_ = global_basis();
  previous_velocity_ = launch;
  trail_cooldown_ = 0.0;
  last_trail_point_ = Vec3(kInf);
}

void GravityCore::_physics_process(double delta) {
  // Runs only between cancel_hand and the drop it announced.
  if (drop_delay_ <= 0.0 || hand_) return;
  drop_delay_ -= delta;
  if (drop_delay_ <= 0.0) drop(Vec3(0.0f));
}

// ---- Safe and swept centres ---------------------------------------------------

bool GravityCore::overlaps(const Vec3& center) {
  SceneTree* t = tree();
  return t && !PhysicsWorld::of(*t).overlap_shape(probe_at(center)).empty();
}

// Works in two stages: first frees the ball's present centre from the mesh, then sweeps from there
// to the goal, so the ball cannot be dragged through a wall to a clear spot behind it.
Vec3 GravityCore::safe_center(const Vec3& target) {
  SceneTree* t = tree();
  if (!t) return raise(target);
  PhysicsWorld& world = PhysicsWorld::of(*t);
  Vec3 center = raise(global_position());
  const Vec3 goal = raise(target);
  // Up to four rounds, as leaving one surface can press the ball into another. Each takes the
  // longest push among the contacts plus 1 mm, so that the next query finds it clear.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ShapeQuery q = probe_at(center);
    q.max_results = 8;
    Vec3 push(0.0f);
    for (const ContactPoint& c : world.shape_contacts(q)) {
      const Vec3 out = c.position - c.local_position;
      if (length(out) > length(push)) push = out;
    }
    if (length(push) < 0.0001f) break;
    center = raise(center + push + normalized(push) * 0.001f);
  }
  // Still stuck after the pushes: a sweep that starts inside the mesh tells nothing, so the goal
  // is given up for now.
  if (overlaps(center)) return center;
  return sweep_center(center, goal, true);
}

Vec3 GravityCore::sweep_center(const Vec3& from, const Vec3& target, bool slide) {
  SceneTree* t = tree();
  const Vec3 travel = target - from;
  const float distance = length(travel);
  if (distance <= 0.0001f || !t) return from;
  PhysicsWorld& world = PhysicsWorld::of(*t);
  const MotionCast cast = world.cast_motion(probe_at(from), travel);
  // Stops 1 mm short of the contact, written as a fraction of the way: over 0.1 m a safe share of
  // 0.5 becomes 0.49. The lower bound of 0 prevents a step backwards.
  const Vec3 candidate = cast.safe >= 1.0f ? target : from + travel * std::max(cast.safe - 0.001f / distance, 0.0f);
  if (overlaps(candidate)) return from;
  if (!slide || !cast.collided) return candidate;
  // Probes 2 mm past the first blocked position, where the shapes do overlap, and takes the normal
  // of the deepest contact; without one the cast's normal stands.
  ShapeQuery q = probe_at(from + travel * std::min(cast.unsafe + 0.002f / distance, 1.0f));
  Vec3 normal = cast.contact.normal;
  float deepest = -kInf;
  for (const ContactPoint& c : world.shape_contacts(q)) {
    if (c.depth > deepest) {
      deepest = c.depth;
      normal = c.normal;
    }
  }
  normal = normalized(normal);
  const Vec3 rest = slide_along(target - candidate, normal);
  // The remaining way along the surface is swept too, with sliding off, which ends the recursion
  // after one turn.
  return sweep_center(candidate, raise(candidate + rest), false);
}

// ---- Physics step -------------------------------------------------------------

void GravityCore::on_body_step(BodyState& state) {
  BallStep step;
  step.seconds = state.step();
  step.gravity = state.total_gravity();
  step.center = state.center_of_mass();
  step.velocity = state.linear_velocity();
  step.angular_velocity = state.angular_velocity();
  step.contacts.assign(state.contacts().begin(), state.contacts().end());
  step_physics(step);
  // A rescue replaces centre and linear velocity; the rotation stays as simulated.
  if (step.rescued) {
    state.set_transform(Transform3D(state.transform().basis, step.center));
    state.set_linear_velocity(step.velocity);
  }
  // Stored after step_physics, since seek_impacts still needs the basis from before this step.
  previous_basis_ = state.transform().basis;
}

void GravityCore::step_physics(BallStep& step) {
  impact_cooldown_ -= step.seconds;
  trail_cooldown_ -= step.seconds;
  // For a held or retiring ball the cooldowns and the history still advance.
  if (!hand_ && !retiring_) {
    step.rescued = containment_guard(step);
    // A rescue reports its own impact, so the contacts are not searched as well.
    if (!step.rescued && impact_cooldown_ <= 0.0) seek_impacts(step);
    if (trail_cooldown_ <= 0.0) update_roll_trail(step);
  }
  // Comes last: the guards and the impact search compare against the step before.
  previous_center_ = step.center;
  previous_velocity_ = step.velocity;
}

bool GravityCore::containment_guard(BallStep& step) {
  SceneTree* t = tree();
  const Vec3 motion = step.center - previous_center_;
  // Wall guard: a fast ball that tunnelled through a thin tile this step.
  if (t && step.contacts.empty() && length(motion) > 0.004f) {
    RayQuery ray;
    ray.from = previous_center_;
    // Reaches 1 cm past the centre, to find a surface the centre has only just come to.
    ray.to = step.center + normalized(motion) * 0.01f;
    ray.mask = ROOM_LAYER;
    // A tile may be crossed from either side; the normal is then turned against the motion.
    ray.hit_back_faces = true;
    if (auto hit = PhysicsWorld::of(*t).cast_ray(ray)) {
      Vec3 n = normalized(hit->normal);
      if (glm::dot(n, motion) > 0.0f) n = -n;
      // The solver may already have slowed the ball, so the faster of the two velocities counts as
      // the approach.
      const Vec3 approach = length(previous_velocity_) > length(step.velocity) ? previous_velocity_ : step.velocity;
      const float closing = std::max(-glm::dot(approach, n), -glm::dot(step.velocity, n));
      if (closing > 0.15f) {
        step.center = hit->position + n * (RADIUS + 0.004f);
        // At a closing speed of 2 m/s the ball leaves the wall at 1.6, and its speed along the
        // wall falls by about 5 percent.
        step.velocity = slide_along(approach, n) * (1.0f - BASKETBALL_FRICTION * 0.18f) + n * closing * BASKETBALL_BOUNCE;
        if (impact_cooldown_ <= 0.0 && closing >= MIN_IMPACT_SPEED) emit_impact(hit->position, closing);
        return true;
      }
    }
  }
  // Floor guard: the virtual floor under a thin or missing scan.
  if (std::isfinite(floor_y)) {
    const float rest = floor_y + RADIUS;
    // The 15 mm of slack leave ordinary resting contact to the solver.
    if (step.center.y < rest - 0.015f) {
      step.center.y = rest;
      const float down = std::max(-step.velocity.y, -previous_velocity_.y);
      if (down > 0.25f) {
        // Falling at 3 m/s it rises again at 2.4.
        step.velocity = Vec3(step.velocity.x * 0.94f, down * BASKETBALL_BOUNCE, step.velocity.z * 0.94f);
        if (impact_cooldown_ <= 0.0 && down >= MIN_IMPACT_SPEED)
          emit_impact(Vec3(step.center.x, floor_y, step.center.z), down);
        return true;
      }
      if (step.velocity.y < 0.0f) step.velocity = Vec3(step.velocity.x * 0.94f, 0.0f, step.velocity.z * 0.94f);
    }
  }
  return false;
}

void GravityCore::seek_impacts(BallStep& step) {
  // The step callback sees the body after the solver: the speed it came
  // in with is the previous velocity plus this step's gravity, and the
  // velocity now may already be turned away. The larger closing counts.
  const Vec3 approach = previous_velocity_ + step.gravity * float(step.seconds);
  const ContactPoint* best = nullptr;
  // Starts at the threshold, so weaker contacts are never chosen.
  float best_speed = MIN_IMPACT_SPEED;
  for (const ContactPoint& c : step.contacts) {
    if (!on_room_layer(c)) continue;
    const Vec3 n = normalized(c.normal);
    const Vec3 spin = glm::cross(step.angular_velocity, -n * RADIUS);
    const float closing = std::max(-glm::dot(step.velocity + spin - c.collider_velocity, n),
                                   -glm::dot(approach + spin - c.collider_velocity, n));
    // A later contact wins a tie.
    if (closing >= best_speed) {
      best = &c;
      best_speed = closing;
    }
  }
  if (best) {
    emit_impact(touch_point(step.center, *best), best_speed);
    return;
  }
  const Vec3 displacement = step.center - previous_center_;
  SceneTree* t = tree();
  if (!t || length(approach) < MIN_IMPACT_SPEED || is_zero_approx(displacement)) return;
  // No contact was hard enough: repeats this step's movement from the previous pose to find a
  // touch the contact list does not show.
  const MoveTest move = PhysicsWorld::of(*t).test_move(*this, Transform3D(previous_basis_, previous_center_),
                                                       displacement, MOTION_TEST_MARGIN);
  if (!move.collided) return;
  const float closing = -glm::dot(approach - move.contact.collider_velocity, normalized(move.contact.normal));
  if (closing >= MIN_IMPACT_SPEED) emit_impact(move.contact.position, closing);
}

void GravityCore::update_roll_trail(BallStep& step) {
  Vec3 point(0.0f), normal(0.0f);
  bool found = false;
  for (const ContactPoint& c : step.contacts) {
    if (!on_room_layer(c)) continue;
    point = touch_point(step.center, c);
    normal = normalized(c.normal);
    found = true;
    break;
  }
  // Without a room contact the virtual floor counts within 3 cm: for a floor at 0, a centre from
  // 0.08 to 0.14.
  if (!found && std::isfinite(floor_y) && std::abs(step.center.y - (floor_y + RADIUS)) <= 0.03f) {
    point = Vec3(step.center.x, floor_y, step.center.z);
    normal = kUp;
    found = true;
  }
  if (!found) return;
  const float sliding = length(slide_along(step.velocity, normal));
  if (sliding < ROLL_TRAIL_MIN_SPEED) return;
  // The cooldown starts only with a reported point, so a ball still too near the last one is
  // tested again next step.
  if (is_finite(last_trail_point_) && length(point - last_trail_point_) < ROLL_TRAIL_STEP_M) return;
  last_trail_point_ = point;
  trail_cooldown_ = ROLL_TRAIL_INTERVAL;
  rolled.emit(point, sliding);
}

void GravityCore::emit_impact(const Vec3& point, float speed) {
  impact_cooldown_ = IMPACT_INTERVAL;
  last_impact_speed = speed;
  const float strength = impact_strength(speed);
  impact_pulse_ = strength;
  // The trail goes on from the impact; the next point must lie at least 0.13 m away.
  last_trail_point_ = point;
  // A hidden ball makes no sound and counts no bounce, yet the signal below still goes out. The
  // first bounce after a drop is passed as 0.
  if (is_visible_in_tree()) {
    if (Foley* bank = cue_bank_.get()) bank->bounce(point, speed, bounce_index_);
    ++bounce_index_;
  }
  impacted.emit(point, strength);
}

}  // namespace orv::shell
