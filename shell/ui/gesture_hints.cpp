/*
 * Names what each fingertip pinch would do, by floating a small pill beside the finger. Each frame
 * `_process` passes both hands to `step_hand`, which reads the pose through `labels_of`, lets
 * `show_hint` decide finger by finger, and then places and fades the pills. Timers in `hands_`
 * belong to the physical hand, right first, while pills and counters belong to the role, 0 for the
 * menu hand. Completed gestures arrive through `learn`, whose counts feed back into `show_hint`
 * and are written out by `save_when_due` or on leaving the tree.
 */
#include "shell/ui/gesture_hints.h"

#include <algorithm>

#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "shell/core/room_view.h"
#include "shell/input/pointer.h"
#include "shell/ui/bloom.h"
#include "shell/widgets/spatial.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

constexpr std::array<Hand, 2> kHands = {Hand::Right, Hand::Left};
const Color kText{0.94f, 0.97f, 1.0f, 1.0f};

// Role 0 and finger 3 give "0.3". The same text is the key in the settings file, so a new format
// would leave saved counts unread.
std::string counter_key(int role, int finger) { return std::to_string(role) + "." + std::to_string(finger); }

}  // namespace

HintLabels hint_labels(const HintPose& p) {
  HintLabels out;
  // This branch returns even when it sets nothing: with gestures locked, the action hand fails
  // both inner tests and gets four empty labels. A raised palm with a menu open skips it and fails
  // the pointing test below too.
  if (p.palm_toward && !p.menus_overlap) {
    if (p.menu_hand && p.locked) {
      out[3] = "HOLD UNLOCK";
    } else if (!p.locked) {
      out[1] = p.matrix ? "MATRIX" : "ORVANE";
      if (p.menu_hand) {
        // TALK goes away only when the room is not locked and talk without a room is refused;
        // either one alone keeps it.
        if (!(p.recovery && p.talk_blocked)) out[2] = p.talking ? "STOP" : "TALK";
        out[3] = "HOLD LOCK";
      }
    }
    return out;
  }
  if (!p.menu_hand && !p.palm_toward && !p.locked && p.in_view && p.targeted) {
    out[0] = "SELECT";
    if (!p.recovery) out[2] = "UNDO";
    out[3] = "BACK";
  }
  return out;
}

bool show_hint(std::string_view mode, int uses, std::int64_t elapsed_ms, bool unlock, std::int64_t hesitation_ms) {
  // The arming delay comes first, so even the unlock hint waits for it. In "Learning", a finger
  // with 8 uses is hidden at hesitation 0 and shown at 1200; a mode other than the two named shows
  // just the unlock hint.
  if (elapsed_ms < GestureHints::ARM_MS) return false;
  if (unlock || mode == "Always") return true;
  return mode == "Learning" && (uses < LearningCounters::MAX || hesitation_ms >= GestureHints::HESITATE_MS);
}

// ---- Counters ----------------------------------------------------------------------------------

Error LearningCounters::load(const std::string& path) {
  // Cleared before the file is opened, so each early return leaves zeros and not the counts of an
  // earlier load.
  uses = {};
  Settings s;
  if (const Error e = s.load(path); e != Error::Ok) return e == Error::FileNotFound ? Error::Ok : e;
  // Values are clamped while still 64 bits wide. A stored 4294967297 becomes 8, where casting
  // first would wrap it to 1.
  for (int role = 0; role < 2; ++role)
    for (int finger = 0; finger < 4; ++finger)
      uses[role][finger] = int(std::clamp<std::int64_t>(s.get_int("learning", counter_key(role, finger), 0), 0, MAX));
  return Error::Ok;
}

Error LearningCounters::save(const std::string& path) const {
  Settings s;
  // Never write over a file that is there but does not read: its other
  // sections would be lost.
  if (const Error e = s.load(path); e != Error::Ok && e != Error::FileNotFound) return e;
  // A key that cannot be set returns here, before `save_atomic`, so the file is not written with
  // only part of the counts.
  for (int role = 0; role < 2; ++role)
    for (int finger = 0; finger < 4; ++finger)
      if (const Error e = s.set("learning", counter_key(role, finger), uses[role][finger]); e != Error::Ok) return e;
  return s.save_atomic(path);
}

// ---- The node ------------------------------------------------------------------------------------

GestureHints::GestureHints() : Node3D("GestureHints") { set_top_level(true); }
GestureHints::~GestureHints() = default;

Pointer* GestureHints::pointer() const { return tree() ? tree()->singleton<Pointer>() : nullptr; }
std::string GestureHints::settings_path() const { return tree() ? tree()->paths().user(INPUT_SETTINGS) : ""; }

// The result points into `pills_`, so it is borrowed. Role must be 0 or 1 and finger 0 to 3, as
// neither is checked.
const GestureHints::Pill* GestureHints::pill(int role, int finger) const {
  const auto& p = pills_[std::size_t(role)][std::size_t(finger)];
  return p ? &*p : nullptr;
}

void GestureHints::_ready() {
  (void)counters_.load(settings_path());
  // The signals are connected only here, so the Pointer singleton has to exist by the time this
  // node is ready.
  if (Pointer* p = pointer()) {
    p->gestures().interrupted.connect(this, [this] { interrupt(); });
    p->gesture_completed.connect(this, [this](Hand hand, int finger) { learn(hand, finger); });
  }
  set_process(true);
}

void GestureHints::_exit_tree() {
  // Writes counts that are still waiting out the save interval. It needs the tree, because
  // `settings_path` gets the user folder from it.
  if (changed_ && counters_.save(settings_path()) == Error::Ok) changed_ = false;
}

// Hesitation is kept by hand and the count by role. With the left hand as menu hand, a completed
// left little finger resets `hands_[1]` but raises `uses[0][3]`.
void GestureHints::learn(Hand hand, int finger) {
  const Pointer* p = pointer();
  if (!p || finger < 0 || finger > 3) return;
  const int at = hand == Hand::Right ? 0 : 1;
  hands_[std::size_t(at)].hesitation.reset();
  const int role = hand == p->gestures().menu_hand() ? 0 : 1;
  // `hint_labels` gives the menu hand no index label, so there is no hint for this count to
  // retire.
  if (role == 0 && finger == HandGestures::INDEX) return;
  int& uses = counters_.uses[std::size_t(role)][std::size_t(finger)];
  // Stopping before `changed_` is set means gestures that are already learned cause no more file
  // writes.
  if (uses >= LearningCounters::MAX) return;
  ++uses;
  changed_ = true;
}

// Sets alpha to 0 instead of fading, because there may be no tracked fingertip left to follow. The
// arming times are reset as well, so hints wait their 200 ms again when a hand returns.
void GestureHints::interrupt() {
  seen_hand_ = false;
  for (HandHints& h : hands_) h = HandHints();
  for (auto& role : pills_)
    for (auto& p : role)
      if (p) {
        p->alpha = 0.0f;
        p->node->hide();
      }
}

void GestureHints::save_when_due(std::int64_t now) {
  // With `next_save_ms_` at 0, a change at 5000 is saved at once and moves the limit to 15000;
  // another at 7000 waits until then.
  if (!changed_ || now < next_save_ms_) return;
  // The first change after start is saved at once, later ones every 10 s.
  next_save_ms_ = now + SAVE_EVERY_MS;
  // On failure `changed_` stays true. The limit has already moved, so the next try comes ten
  // seconds later and not on the next frame.
  if (counters_.save(settings_path()) == Error::Ok) changed_ = false;
}

void GestureHints::_process(double delta) {
  SceneTree* t = tree();
  Pointer* p = pointer();
  if (!t || !p) return;
  const std::int64_t now = t->now_ms();
  // Runs before the tracking checks, so counts are also saved while no hand is in sight.
  save_when_due(now);
  const HandGestures& g = p->gestures();
  if (!g.sample(Hand::Right).valid && !g.sample(Hand::Left).valid) {
    // `interrupt` clears `seen_hand_`, so losing both hands resets everything once and not on each
    // frame without them.
    if (seen_hand_) interrupt();
    return;
  }
  seen_hand_ = true;
  Viewport* vp = Viewport::of(this);
  const Camera* camera = vp ? vp->camera() : nullptr;
  if (!camera) return;
  // The role is worked out anew each frame. When the menu hand changes sides, the pills and counts
  // stay with the role while the timers stay with the hand.
  for (const Hand hand : kHands) step_hand(hand, hand == g.menu_hand() ? 0 : 1, *camera, now, delta);
}

void GestureHints::hide_role(int role) {
  for (auto& p : pills_[std::size_t(role)])
    if (p && p->alpha > 0.0f) {
      p->alpha = 0.0f;
      p->node->hide();
    }
}

void GestureHints::step_hand(Hand hand, int role, const Camera& camera, std::int64_t now, double delta) {
  HandHints& h = hands_[hand == Hand::Right ? 0 : 1];
  const HandGestures& g = pointer()->gestures();
  const HandGestures::Sample& s = g.sample(hand);
  if (!s.valid) {
    // Only this hand's timers and its role's pills are dropped; `interrupt` would also wipe the
    // hand that is still tracked.
    h = HandHints();
    hide_role(role);
    return;
  }
  std::string target;
  const HintLabels labels = labels_of(hand, camera, target);
  const bool any = std::any_of(labels.begin(), labels.end(), [](const std::string& l) { return !l.empty(); });
  // One arming time serves the whole hand and runs while at least one label is set. Labels that
  // appear at 1000 may show from 1200, and a change from one set to another without an empty frame
  // between does not restart it.
  if (!any) h.armed = -1;
  else if (h.armed < 0) h.armed = now;
  const int hesitant = hesitant_finger(hand, labels, target, now);
  for (int finger = 0; finger < 4; ++finger) {
    const std::string& label = labels[std::size_t(finger)];
    // The hesitating finger is passed exactly the threshold that `show_hint` tests for, the others
    // 0, so the timing itself stays in `hesitant_finger`.
    const bool shown = !label.empty() && show_hint(g.hints, counters_.uses[std::size_t(role)][std::size_t(finger)],
                                                   h.armed < 0 ? 0 : now - h.armed, label == "HOLD UNLOCK",
                                                   finger == hesitant ? HESITATE_MS : 0);
    auto& slot = pills_[std::size_t(role)][std::size_t(finger)];
    if (shown && !slot) make_pill(role, finger);
    // Existing pills are updated when not shown too, since that is what carries their fade-out to
    // the end.
    if (slot) update_pill(*slot, label, hand, finger, shown, camera, delta);
  }
}

HintLabels GestureHints::labels_of(Hand hand, const Camera& camera, std::string& target) const {
  const Pointer* p = pointer();
  const HandGestures& g = p->gestures();
  const HandGestures::Sample& s = g.sample(hand);
  // The casts give null for a missing or different object, so each use below checks first.
  const auto* launcher = dynamic_cast<const Bloom*>(p->bloom());
  const auto* sheet = dynamic_cast<const BloomHome*>(p->home());
  const bool launcher_open = launcher && launcher->opened();
  const RoomView* room = RoomView::of(tree());
  const Voice* voice = tree()->singleton<Voice>();
  HintPose pose;
  pose.menu_hand = hand == g.menu_hand();
  pose.palm_toward = s.palm_toward;
  pose.menus_overlap = launcher_open || (sheet && sheet->sheet_open());
  pose.locked = g.locked;
  pose.matrix = g.creative_mode && hand == Hand::Right;
  pose.talking = p->talking();
  // Having no room at all counts as recovery, the same as a room that is not locked.
  pose.recovery = !(room && room->locked());
  pose.talk_blocked = voice && !voice->unmapped_talk_blocked().empty();
  const Transform3D eye = camera.global_transform();
  const Vec3 to_tip = s.tips[HandGestures::INDEX] - eye.origin;
  // Compares the cosine between the view direction and the direction to the fingertip, so a larger
  // value means nearer the centre; 0.788 is about 38 degrees. The length test keeps a zero vector
  // out of `normalized`.
  pose.in_view = length(to_tip) > 0.0f && glm::dot(normalized(to_tip), normalized(-eye.basis[2])) >= IN_VIEW;
  const PointerHit& own = p->live_hit(hand);
  // The hand's own hit wins; the pointer's general hit is used only when that one is empty.
  const PointerHit& hit = own ? own : p->pointer_hit();
  const std::string launcher_key =
      launcher_open ? (!launcher->hover_key().empty() ? launcher->hover_key() : launcher->gaze_key()) : "";
  pose.targeted = bool(hit) || !launcher_key.empty();
  // Identifies what is aimed at, so that `hesitant_finger` can notice a move to another thing. A
  // launcher key goes before the collider id.
  target = !launcher_key.empty() ? launcher_key : hit ? std::to_string(hit.collider.id()) : "";
  return hint_labels(pose);
}

int GestureHints::hesitant_finger(Hand hand, const HintLabels& labels, const std::string& target, std::int64_t now) {
  HandHints& h = hands_[hand == Hand::Right ? 0 : 1];
  const HandGestures::Sample& s = pointer()->gestures().sample(hand);
  const int candidate = s.tentative_finger;
  // Hesitation means a pinch that was begun but not made: a labelled tentative finger, with no
  // finger active and no poke claimed. Anything else discards the timer.
  if (candidate < 0 || candidate > 3 || s.active_finger >= 0 || s.poke_claimed ||
      labels[std::size_t(candidate)].empty()) {
    h.hesitation.reset();
    return -1;
  }
  // A change of finger, of target or of any of the four labels restarts the wait. If all stay the
  // same from 4000 on, the finger is returned from 5200.
  if (!h.hesitation || h.hesitation->finger != candidate || h.hesitation->labels != labels ||
      h.hesitation->target != target) {
    h.hesitation = Hesitation{candidate, labels, target, now};
    return -1;
  }
  return now - h.hesitation->since >= HESITATE_MS ? candidate : -1;
}

GestureHints::Pill& GestureHints::make_pill(int role, int finger) {
  auto& slot = pills_[std::size_t(role)][std::size_t(finger)];
  Pill p;
  p.node = make_child<Node3D>("Hint_" + counter_key(role, finger));
  // Each pill has its own material, because its fade and highlight are written into the colour.
  p.material = std::make_shared<StandardMaterial>();
  p.material->shading = ShadingMode::Unshaded;
  p.material->transparency = Transparency::Alpha;
  p.material->albedo_color = BACK;
  p.quad = p.node->make_child<MeshInstance>("Pill");
  p.quad->set_cast_shadow(ShadowCasting::Off);
  p.quad->set_material_override(p.material);
  p.label = Spatial::label(p.node, true, kText);
  if (p.label) {
    p.label->set_font_size(FONT_SIZE);
    p.label->set_pixel_size(PIXEL_SIZE);
    p.label->set_outline_size(0);
    p.label->set_render_priority(3);
    // Lifts the text off the quad on the side that `update_pill` turns to the eye, so the two do
    // not share a plane.
    p.label->set_position(Vec3(0.0f, 0.0f, 0.0008f));
  }
  // Stays hidden until `update_pill` has given it a place, a text and some alpha.
  p.node->hide();
  slot = std::move(p);
  return *slot;
}

void GestureHints::update_pill(Pill& pill, const std::string& text, Hand hand, int finger, bool shown,
                               const Camera& camera, double delta) {
  const HandGestures::Sample& s = pointer()->gestures().sample(hand);
  const Transform3D eye = camera.global_transform();
  // Place and text change only while shown, so a fading pill stays where it was and keeps its last
  // words.
  if (shown) {
    const Vec3 tip = s.tips[std::size_t(finger)];
    const Vec3 along = length(s.directions[std::size_t(finger)]) > 0.0f ? normalized(s.directions[std::size_t(finger)])
                                                                         : Vec3(0.0f);
    // Moves out along the finger, then slightly towards the eye. A finger without a direction
    // leaves out the first step.
    Vec3 at = tip + along * 0.016f;
    if (length(eye.origin - at) > 0.0f) at += normalized(eye.origin - at) * 0.006f;
    Transform3D pose(Basis(), at);
    if (length(at - eye.origin) > 1e-4f) pose.basis = Basis::looking_at(normalized(at - eye.origin), eye.basis[1]);
    pill.node->set_global_transform(pose);
    // The quad is sized to the measured text, so it is rebuilt only when the words change. `text`
    // starts empty and a shown label never is, so the first showing builds it.
    if (text != pill.text && pill.label) {
      pill.text = text;
      pill.label->set_text(text);
      const float width = Spatial::label_width(pill.label) + 0.0064f;
      pill.quad->set_mesh(primitives::quad(primitives::QuadShape{Vec2(width, HEIGHT)}));
    }
  }
  // A frame of 0.03 s adds 0.25, so a pill is solid after four such frames; fading out takes a
  // little longer.
  pill.alpha = shown ? std::min(1.0f, pill.alpha + float(delta / FADE_IN_SECONDS))
                     : std::max(0.0f, pill.alpha - float(delta / FADE_OUT_SECONDS));
  pill.node->set_visible(pill.alpha > 0.0f);
  if (pill.alpha <= 0.0f) return;
  const bool hot = s.active_finger == finger;
  const Color ink = hot ? HOT : BACK;
  pill.material->albedo_color = ink.with_alpha(ink.a * pill.alpha);
  // The little finger's text is fainter until its pinch is active, except while gestures are
  // locked, when its label is the unlock hint.
  const bool dim = finger == HandGestures::PINKY && !hot && !pointer()->gestures().locked;
  if (pill.label) pill.label->set_modulate(kText.with_alpha(pill.alpha * (dim ? 0.62f : 0.95f)));
}

}  // namespace orv::shell
