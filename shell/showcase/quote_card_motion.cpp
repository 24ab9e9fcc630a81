// Where the quote card stands and how it moves: placement for a head,
// glides, the wearer's drag, taps, hover and the speaking bars.
#include <algorithm>
#include <cmath>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_server.h"
#include "engine/audio/sound_player.h"
#include "engine/core/scene_tree.h"
#include "engine/core/tween.h"
#include "engine/math/quat.h"
#include "engine/math/scalar.h"
#include "engine/physics/collision_object.h"
#include "engine/render/material.h"
#include "engine/render/shader_value.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/core/pointer_view.h"
#include "shell/showcase/quote_card.h"

namespace orv::shell {

namespace {

// World up, shared by the facing, the placement and its lift, so a tilted head does not roll the
// card.
const Vec3 kUp(0.0f, 1.0f, 0.0f);

// Upright where the facing allows: +z toward the eye, y near world up.
Basis facing(const Vec3& point, const Vec3& eye) {
  const Vec3 away = point - eye;
  // An eye sitting on the point gives no direction to normalise, so the identity basis is returned
  // instead of NaNs.
  if (length(away) < 1e-6f) return Basis();
  return Basis::looking_at(normalized(away), kUp);
}

}  // namespace

// ---- Placement and glides ------------------------------------------------------------------------

Transform3D QuoteCard::placement(const Transform3D& head) const {
  const Vec3 forward = normalized(-head.basis[2]);
  Vec3 right = glm::cross(forward, kUp);
  // Looking straight up or down makes the cross product vanish; the head's own x axis is then
  // horizontal and serves as right.
  if (length(right) < 1e-6f) right = head.basis[0];
  right = normalized(right);
  // The inner clamp keeps rounding past 1 from turning asin into NaN; the outer one keeps the card
  // within PITCH_MIN and PITCH_MAX however far the head tips.
  const float pitch = std::clamp(std::asin(std::clamp(forward.y, -1.0f, 1.0f)), PITCH_MIN, PITCH_MAX);
  // Up crossed with right gives the horizontal part of the gaze, to which the limited pitch is
  // then applied.
  const Vec3 level = normalized(glm::cross(kUp, right));
  const Vec3 direction = level * std::cos(pitch) + kUp * std::sin(pitch);
  Vec3 point = head.origin + direction * (summary_first_ ? AD_DISTANCE : DISTANCE) + kUp * LIFT;
  // The sideways shift comes before facing(), so a card standing beside something still turns back
  // toward the head.
  if (side_by_side()) point += right * SIDE_BY_SIDE_X;
  return Transform3D(facing(point, head.origin), point);
}

void QuoteCard::face_from(const Vec3& point, const Vec3& eye) { set_global_transform(Transform3D(facing(point, eye), point)); }

// The tween writes the global transform on its steps, so it must be killed before a drag or a new
// glide starts moving the card.
void QuoteCard::stop_glide() {
  if (glide_) glide_->kill();
  glide_.reset();
}

// Ends whatever else moves the card, then eases it from where it stands now, so a glide cut short
// continues without a jump. The head is kept in placed_head_ so that set_side_by_side can place
// the card again for the same pose.
void QuoteCard::glide_to(const Transform3D& head) {
  stop_glide();
  end_drag();
  placed_head_ = head.orthonormalized();
  place_ = placement(placed_head_);
  if (rise_tween_) rise_tween_->kill();
  rise_ = 0.0f;
  const Transform3D from = global_transform();
  const Transform3D to = place_;
  const Quat qa = from.basis.get_rotation_quat(), qb = to.basis.get_rotation_quat();
  glide_ = tree()->create_tween(this);
  glide_->tween_method(
             [this, from, to, qa, qb](double t) {
               // Rotation is slerped and position interpolated by the same fraction: at f = 0.5
               // the card is halfway along and halfway turned.
               const float f = float(t);
               set_global_transform(Transform3D(Basis::from_quat(qa.slerp(qb, f)),
                                                from.origin + (to.origin - from.origin) * f));
             },
             GLIDE_SECONDS)
      .set_trans(Trans::Cubic)
      .set_ease(Ease::Out);
}

void QuoteCard::set_side_by_side(bool enabled) {
  // Setting the same choice again must not restart a glide. A closed card only stores the choice.
  const bool changed = side_choice_ != enabled;
  side_choice_ = enabled;
  if (changed && state_ != State::Closed && tree()) glide_to(placed_head_);
}

Camera* QuoteCard::active_camera() const {
  Viewport* vp = Viewport::of(this);
  return vp ? vp->camera() : nullptr;
}

// ---- Pointer -----------------------------------------------------------------------------------

void QuoteCard::on_phase(PinchPhase phase, Hand hand, const std::string& target) {
  PointerView* p = PointerView::of(tree());
  if (!p) return;
  // While a drag is held, phases from the other hand are ignored, so a second pinch cannot take
  // over the card.
  if (drag_) {
    // Whatever else the dragging hand does ends the drag; the pointer has
    // already let its press go.
    if (drag_->hand == hand) drag_.reset();
    return;
  }
  if (phase != PinchPhase::Down || target != MOVE_TARGET || state_ == State::Closed) return;
  // A tracked pinch position is preferred as the grab point; without one the pointer's hit is
  // used, and with neither no drag starts.
  const std::optional<Vec3> physical = p->physical_pinch_position(hand);
  const PointerHit& hit = p->pinch_hit();
  if (!physical && !hit) return;
  const Vec3 grab = physical ? *physical : hit.position;
  // The claim comes before stop_glide, so a refused drag leaves a running glide alone.
  if (!p->claim_drag(physical.has_value())) return;
  stop_glide();
  const Vec3 origin = global_position();
  // A gain of 0 marks a ray drag; drag_step picks its method by that value.
  drag_ = Drag{hand, grab, origin, physical ? p->hand_gain(origin, grab) : 0.0};
}

// Lets go from the card's side, so the pointer has to be told as well. drag_ is emptied first, so
// a phase arriving during cancel_drag finds no drag to end.
void QuoteCard::end_drag() {
  if (!drag_) return;
  drag_.reset();
  if (PointerView* p = PointerView::of(tree())) p->cancel_drag(MOVE_TARGET);
}

// Moves the card one frame along the drag. The offset is measured from the grab and origin stored
// at the start, not from the last frame, so smoothing and clamping do not add up to drift.
void QuoteCard::drag_step(double delta) {
  if (!drag_) return;
  PointerView* p = PointerView::of(tree());
  Camera* cam = active_camera();
  if (!p || !cam) {
    end_drag();
    return;
  }
  const Vec3 eye = cam->global_position();
  const Vec3 axis = normalized(drag_->origin - eye);
  Vec3 offset;
  if (drag_->gain > 0.0) {
    const std::optional<Vec3> pinch = p->physical_pinch_position(drag_->hand);
    if (!pinch) {
      end_drag();
      return;
    }
    offset = PointerView::gained_offset(*pinch - drag_->grab, axis, drag_->gain);
  } else {
    const AimRay& ray = p->live_ray(drag_->hand);
    if (!ray) return;
    const float across = glm::dot(ray.direction, axis);
    if (std::abs(across) < 1e-6f) return;
    // Meets the ray with the plane through the grab point, square to the line from eye to card. If
    // the grab lies 2 units ahead along that axis and across is 0.8, t is 2.5. A ray nearly
    // parallel to the plane, or meeting it behind the hand, skips the frame but keeps the drag.
    const float t = glm::dot(drag_->grab - ray.origin, axis) / across;
    if (t < 0.0f) return;
    offset = ray.origin + ray.direction * t - drag_->grab;
  }
  const Vec3 aim = drag_->origin + offset - eye;
  const float reach = length(aim);
  if (reach < 1e-6f) return;
  const float near = summary_first_ ? AD_DRAG_NEAR : DRAG_NEAR;
  // Only the reach is clamped; the direction from the eye stays as the hand set it.
  const Vec3 target = eye + aim / reach * std::clamp(reach, near, DRAG_FAR);
  const Vec3 current = global_position();
  const Vec3 blended = current + (target - current) * float(PointerView::drag_alpha(delta));
  // The straight step between two allowed places can cut inside the near
  // limit when the aim swings; the step's end is held to the same reach.
  const Vec3 sight = blended - eye;
  const float distance = length(sight);
  // Drops the step when the card would come within 0.5 of the eye or nearly overhead or underfoot,
  // where an upright facing breaks down. The ratio 0.98 is an elevation of about 78 degrees.
  if (distance <= 0.5f || std::abs(sight.y / distance) >= 0.98f) return;
  face_from(eye + sight / distance * std::clamp(distance, near, DRAG_FAR), eye);
}

void QuoteCard::on_tap(const std::string& target, Hand) {
  if (!editable()) return;
  if (target == DETAIL_TARGET) {
    if (summary_first_) show_view(!summary_shown_);
  } else if (target == SEND_TARGET) {
    (void)send(true);
  } else if (target == PRICE_TARGET) {
    // The price basis can be switched only while the summary is not shown.
    if (summary_shown_) return;
    margin_basis_ = !margin_basis_;
    refresh_prices();
  }
}

// ---- Every frame -------------------------------------------------------------------------------

void QuoteCard::_process(double delta) {
  // A closed card keeps updating until its opacity has faded out.
  if (state_ == State::Closed && opacity_ <= 0.001f) return;
  drag_step(delta);
  update_bars(delta);
  ease_hover(delta);
}

void QuoteCard::ease_hover(double delta) {
  const PointerView* p = PointerView::of(tree());
  const Node* over = p ? p->pointer_hit().collider.get() : nullptr;
  // Exponential easing gives the same speed at any frame rate: at 1/60 s a control covers about
  // 23% of its remaining way.
  const float amount = 1.0f - std::exp(-16.0f * float(delta));
  for (Hit h : {Hit::Send, Hit::Close, Hit::Details, Hit::Price}) {
    ShaderMaterial* m = controls_[std::size_t(h)].material.get();
    if (!m || !m->shader()) continue;
    // The shader parameter itself holds the eased value between frames; a missing one counts as 0.
    const float now = value_as_float(m->get_parameter("hover")).value_or(0.0f);
    // The check on over matters: with nothing under the pointer, an empty hits_ entry would
    // otherwise compare equal and light up.
    const float goal = over && over == hits_[std::size_t(h)] ? 1.0f : 0.0f;
    m->set_parameter("hover", now + (goal - now) * amount);
  }
}

void QuoteCard::set_voice_visualizer_active(bool active, double clock) {
  preview_ = active;
  // A negative clock leaves the bars' phase as it is.
  if (clock >= 0.0) bar_clock_ = clock;
  update_bars(1.0 / 60.0);
}

void QuoteCard::update_bars(double delta) {
  // A long frame counts as at most 0.05 s, so a stall does not make the bars leap.
  const float dt = float(std::min(delta, 0.05));
  const bool speaking = preview_ || (voice_ && voice_->is_playing());
  if (speaking) bar_clock_ += dt;
  const float c = float(bar_clock_);
  float target = 0.0f;
  if (speaking) {
    float live = 0.0f;
    if (tree()) {
      // Peaks at or below -70 dB count as silence. Above that the gain is 2.4, so -12 dB gives
      // about 0.6.
      const float peak = AudioServer::of(*tree()).master().peak_db().x;
      if (peak > -70.0f) live = std::clamp(2.4f * db_to_linear(peak), 0.0f, 1.0f);
    }
    const float cadence = 0.72f + 0.18f * std::sin(7.8f * c) + 0.1f * std::sin(13.4f * c + 0.7f);
    // The cadence keeps the target at 0.48 or more while speaking, so the bars move even when the
    // bus is silent, as in a preview.
    target = std::max(live, std::clamp(cadence, 0.48f, 1.0f));
  }
  // Energy rises faster than it falls, at rates of 16 and 9 per second.
  energy_ += (target - energy_) * (1.0f - std::exp(-dt * (speaking ? 16.0f : 9.0f)));
  for (std::size_t i = 0; i < bars_.size(); ++i) {
    Bar& b = bars_[i];
    float goal = BAR_REST;
    if (speaking) {
      const float wave = 0.5f + 0.5f * std::sin(c * VOICE_BAR_RATES[i] + VOICE_BAR_PHASES[i]);
      const float harmonic = 0.5f + 0.5f * std::sin(c * 0.57f * VOICE_BAR_RATES[i] + 1.7f * float(i));
      const float shaped = (0.24f + 0.76f * (0.7f * wave + 0.3f * harmonic)) * VOICE_BAR_WEIGHTS[i];
      // With shaped at 0.6 and energy at 0.5, the goal is 0.28 + 0.6 * 0.745, about 0.73.
      goal = std::clamp(0.28f + shaped * (0.42f + 0.65f * energy_), 0.26f, 1.15f);
    }
    b.level += (goal - b.level) * (1.0f - std::exp(-dt * (speaking ? 20.0f : 10.0f)));
    if (!b.node) continue;
    b.node->set_scale(Vec3(1.0f, b.level, 1.0f));
    const float hot = std::clamp((b.level - BAR_REST) / 0.82f, 0.0f, 1.0f);
    Color colour = ACCENT.lerp(BAR_HOT, hot);
    // Opacity follows the stronger of the bar's own heat and the overall energy: hot 0.5 with
    // energy 0.5 gives 0.81 of the card's opacity.
    colour.a = opacity_ * float(lerp(0.62, 1.0, std::max(hot, 0.78f * energy_)));
    b.material->albedo_color = colour;
    // After speech ends the bars stay visible until the energy has decayed, about 0.4 s from full.
    b.node->set_visible(speaking || energy_ > 0.03f);
  }
}

}  // namespace orv::shell
