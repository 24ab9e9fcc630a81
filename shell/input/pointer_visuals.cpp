/*
 * Draws each hand's pointing feedback: a short ribbon from the hand with a ring on the aimed
 * surface, or a rim overlay around a thing the gaze can grab. Each call of `_draw_hand_pointer`
 * picks one look and hands it to the hand's visual; `update` clears the rim and `rim_only` hides
 * ribbon and ring, so the two looks do not mix. Both visuals share one `RimOverlays`, which lets a
 * mesh rimmed by both hands carry a single overlay. Press contacts are stored in the anchor's own
 * frame and turned back into world space on drawing, so the ring follows a moving or resized
 * window.
 */
#include "shell/input/pointer_visuals.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/shader_library.h"
#include "engine/scene/mesh_instance.h"
#include "shell/input/pointer.h"

namespace orv::shell {

namespace {

bool live_in_tree(const Node* node) { return node && node->is_inside_tree() && !node->is_queued_for_deletion(); }

// Gives null without a tree, silently, and null after a warning when the load fails.
std::shared_ptr<Shader> load_shader(SceneTree* tree, const char* path) {
  if (!tree) return nullptr;
  std::shared_ptr<Shader> shader = ShaderLibrary::of(*tree).load(path);
  if (!shader) log::warn("pointer shader %s could not be loaded", path);
  return shader;
}

void quiet(GeometryInstance* g) {
  g->set_cast_shadow(ShadowCasting::Off);
  g->set_gi_mode(GiMode::Disabled);
}

// A basis whose +Z is the normal.
Basis facing_normal(const Vec3& normal) {
  const Vec3 z = normalized(normal);
  // World up would be nearly parallel to a floor or ceiling normal and the cross product below
  // would collapse to zero, so the X axis stands in for it.
  const Vec3 up = std::abs(z.y) >= 0.99f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  const Vec3 x = normalized(glm::cross(up, z));
  return Basis(x, glm::cross(z, x), z);
}

}  // namespace

PointerVisual::PointerVisual(std::string name, std::shared_ptr<RimOverlays> rims)
    : Node3D(std::move(name)), rims_(std::move(rims)) {}

PointerVisual::~PointerVisual() = default;

void PointerVisual::_enter_tree() {
  Node3D::_enter_tree();
  // The children outlive a removal from the tree, so a second entry must not build them again.
  if (ribbon_) return;
  // The ribbon's own colours carry the stub's taper.
  auto ink = std::make_shared<StandardMaterial>();
  ink->shading = ShadingMode::Unshaded;
  ink->transparency = Transparency::Alpha;
  ink->cull = CullMode::Disabled;
  ink->disable_fog = true;
  ink->vertex_color_use_as_albedo = true;
  ink->vertex_color_is_srgb = true;
  ribbon_mesh_ = std::make_shared<Mesh>();
  ribbon_ = make_child<MeshInstance>(ribbon_mesh_, "Ribbon");
  ribbon_->set_material_override(ink);
  quiet(ribbon_);

  const std::shared_ptr<Shader> ring = load_shader(tree(), RING);
  auto quad = primitives::quad(primitives::QuadShape{Vec2(1.0f, 1.0f)});
  // Two materials on one shader: the ring of a finished press fades out with its own parameters
  // while the hover ring fades in.
  ring_material_ = std::make_shared<ShaderMaterial>(ring);
  old_ring_material_ = std::make_shared<ShaderMaterial>(ring);
  ring_ = make_child<MeshInstance>(quad, "Ring");
  ring_->set_material_override(ring_material_);
  old_ring_ = make_child<MeshInstance>(quad, "OldRing");
  old_ring_->set_material_override(old_ring_material_);
  for (MeshInstance* m : {ring_, old_ring_}) {
    quiet(m);
    m->hide();
  }
  // The overlays are shared, so the first visual to load the shader spares the other one the work.
  if (rims_ && !rims_->shader) rims_->shader = load_shader(tree(), RIM);
}

void PointerVisual::_exit_tree() {
  // Takes this hand's share off every rimmed mesh; otherwise the overlay would stay on meshes that
  // nothing updates any more.
  _clear_rims();
  Node3D::_exit_tree();
}

float PointerVisual::reticle_diameter(float distance) {
  // The chord of a fixed viewing angle, so the ring looks equally large at any distance until the
  // clamp takes over; at distance 0 it is RETICLE_MIN.
  const double d = 2.0 * double(distance) * std::tan(deg_to_rad(RETICLE_DEGREES / 2.0));
  return std::clamp(float(d), RETICLE_MIN, RETICLE_MAX);
}

void PointerVisual::_hide_parts() {
  if (ribbon_mesh_) ribbon_mesh_->clear_surfaces();
  if (ring_) ring_->hide();
  if (old_ring_) old_ring_->hide();
}

void PointerVisual::reset() {
  // Dropping the easing and the held contact as well keeps an old release from fading on when the
  // pointer shows again.
  _hide_parts();
  _clear_rims();
  state_ = State::HIDDEN;
  engage_ = 0.0;
  release_ = 0.0;
  held_ = Held();
}

// `engage_` climbs from 0 to 1 over 0.08 s of pressing and `release_` falls from 1 to 0 over 0.1 s
// after it. With a delta of 0.02 that is 0.25 a tick, full on the fourth, and then 0.2 a tick back
// down. The easing compares the new state with `state_`, so `state_` may only be overwritten
// afterwards.
void PointerVisual::update(State state, const Vec3& origin, const Vec3& forward, const std::optional<Vec3>& hit,
                           const Vec3& hit_normal, const Contact& contact, const Vec3& eye, double delta) {
  if (state == State::HIDDEN) {
    reset();
    return;
  }
  if (state == State::PRESS) {
    // A press that starts during the last release goes on from the remaining `engage_`, which is
    // zeroed only once the release has run out.
    engage_ = std::min(1.0, engage_ + delta / 0.08);
    held_ = Held{contact.position, contact.normal, contact.present};
    release_ = 0.0;
  } else if (state_ == State::PRESS) {
    release_ = 1.0;
  } else {
    release_ = std::max(0.0, release_ - delta / 0.1);
  }
  state_ = state;
  _hide_parts();
  _clear_rims();

  if (state == State::PRESS) {
    _stub(origin, forward, contact.position, eye, 1.0);
    _reticle(ring_, *ring_material_, contact.position, contact.normal, eye, engage_, 1.0);
    return;
  }
  double ease = 0.0;
  double hover_fade = 1.0;
  if (release_ > 0.0 && held_.present) {
    // The limit is 0.002 squared: a hit 0.001 away (0.000001) relaxes in place, one 0.003 away
    // (0.000009) gets a cross-fade between two rings.
    if (hit && length_squared(*hit - held_.position) < 0.000004f) {
      // Released where the ray still is: the ring relaxes in place.
      ease = engage_ * release_;
    } else {
      _reticle(old_ring_, *old_ring_material_, held_.position, held_.normal, eye, engage_, release_);
      // The two fades add up to 1: at a `release_` of 0.75 the old ring has 0.75 and the new one
      // 0.25. On the first tick after the press the new ring has 0 and is not drawn.
      hover_fade = 1.0 - release_;
    }
  }
  if (release_ <= 0.0) {
    engage_ = 0.0;
    held_ = Held();
  }
  _stub(origin, forward, hit, eye, 1.0);
  if (hit) _reticle(ring_, *ring_material_, *hit, hit_normal, eye, ease, hover_fade);
}

void PointerVisual::_stub(const Vec3& origin, const Vec3& forward, const std::optional<Vec3>& point, const Vec3& eye,
                          double fade) {
  float reach = STUB_LENGTH;
  // Measured along the ray, so `forward` must have unit length. A nearer hit shortens the stub,
  // and one behind the origin gives 0 and draws nothing.
  if (point) reach = std::clamp(glm::dot(*point - origin, forward), 0.0f, STUB_LENGTH);
  if (reach <= 0.0f || fade <= 0.0 || !ribbon_mesh_) return;
  const Vec3 far = origin + forward * reach;
  auto side = [&](const Vec3& centre, float width) {
    // Perpendicular to both the ray and the line of sight, which turns the ribbon's flat side to
    // the eye at each end.
    Vec3 s = glm::cross(forward, eye - centre);
    // With the eye on the ray's own line that cross product vanishes and could not be normalised,
    // so a fixed axis not parallel to the ray replaces it.
    if (length_squared(s) < 1e-8f) s = glm::cross(forward, std::abs(normalized(forward).y) >= 0.99f ? Vec3(1, 0, 0) : Vec3(0, 1, 0));
    return normalized(s) * (width / 2.0f);
  };
  const Vec3 near_side = side(origin, STUB_NEAR_WIDTH);
  const Vec3 far_side = side(far, STUB_FAR_WIDTH);
  SurfaceArrays a;
  a.positions = {origin - near_side, origin + near_side, far - far_side, far + far_side};
  Color near_ink = INK;
  near_ink.a = float(0.3 * fade);
  Color far_ink = INK;
  far_ink.a = 0.0f;
  a.colors = {near_ink, near_ink, far_ink, far_ink};
  ribbon_mesh_->add_surface(PrimitiveType::TriangleStrip, std::move(a));  // four corners of one strip
}

void PointerVisual::_reticle(MeshInstance* ring, ShaderMaterial& material, const Vec3& point, const Vec3& normal,
                             const Vec3& eye, double engage, double fade) {
  // A zero normal gives the ring no plane to lie in; surfaces that report no normal arrive here
  // that way and get none.
  if (!ring || fade <= 0.0 || length_squared(normal) <= 0.0f) return;
  const float diameter = reticle_diameter(length(point - eye));
  // Pressing shrinks the ring to 82 percent: a diameter of 0.04 gives a scale of 0.05 at rest and
  // 0.041 when fully engaged.
  const float scale = diameter * float(1.0 - 0.18 * engage) / 0.8f;
  const Vec3 n = normalized(normal);
  // The small lift along the normal keeps the ring from lying at the same depth as the surface and
  // flickering against it.
  ring->set_transform(Transform3D(facing_normal(n).scaled(Vec3(scale)), point + n * 0.001f));
  // The reticle's shader declares both.
  material.set_parameter("opacity", float(0.8 + 0.2 * engage));
  material.set_parameter("fade", float(fade));
  ring->show();
}

// A null `thing` takes the present rim away, since `_rim` clears whatever is not live in the tree.
void PointerVisual::rim_only(Node* thing, bool pressed) {
  _hide_parts();
  _rim(thing, pressed ? 0.5 : 0.25);
}

void PointerVisual::_watch(Node* node) {
  rim_nodes_.push_back(node);
  // The handlers only raise a flag; the meshes are gathered again at the next `_rim`, not while
  // the tree is changing.
  rim_watches_.push_back(node->child_entered.connect(this, [this](Node*) { rim_dirty_ = true; }));
  rim_watches_.push_back(node->child_exiting.connect(this, [this](Node*) { rim_dirty_ = true; }));
  if (auto* mesh = dynamic_cast<MeshInstance*>(node)) rim_meshes_.push_back(mesh);
}

void PointerVisual::_rim(Node* thing, double opacity) {
  const auto* visible = dynamic_cast<const Node3D*>(thing);
  if (!live_in_tree(thing) || (visible && !visible->is_visible_in_tree())) {
    _clear_rims();
    return;
  }
  // Gathering anew goes through `_clear_rims`, which also sets `rim_opacity_` to 0, so the check
  // below sees a change and rims the new meshes.
  if (thing->id() != rim_target_ || rim_dirty_) {
    _clear_rims();
    rim_target_ = thing->id();
    _watch(thing);
    thing->walk_descendants([this](Node* n) {
      if (!n->is_queued_for_deletion()) _watch(n);
      return true;
    });
  }
  if (std::abs(opacity - rim_opacity_) > RIM_EPSILON) {
    for (const Ref<MeshInstance>& m : rim_meshes_) {
      if (MeshInstance* mesh = m.get()) _set_rim(mesh, opacity);
    }
    rim_opacity_ = opacity;
  }
}

void PointerVisual::_clear_rims() {
  // The shares come off before the lists are emptied, because `rim_meshes_` is the visual's only
  // record of what it rimmed.
  for (const Ref<MeshInstance>& m : rim_meshes_) {
    if (MeshInstance* mesh = m.get()) _set_rim(mesh, 0.0);
    else if (rims_) rims_->meshes.erase(m.id());  // freed while rimmed
  }
  for (Connection& c : rim_watches_) c.disconnect();
  rim_watches_.clear();
  rim_nodes_.clear();
  rim_meshes_.clear();
  rim_target_ = 0;
  rim_dirty_ = false;
  rim_opacity_ = 0.0;
}

// Sets this hand's share of a mesh's rim, 0 withdrawing it; the strongest share is shown. With
// shares of 0.5 and 0.25 the rim has 0.5; when the first hand leaves it drops to 0.25, and when
// the second leaves the mesh gets its former overlay back.
void PointerVisual::_set_rim(MeshInstance* mesh, double opacity) {
  if (!rims_) return;
  const std::string me = std::to_string(id());
  Record record = mesh->get_meta(OVERLAY);
  auto entry = rims_->meshes.find(mesh->id());
  // Metadata and table entry count only together; if either is missing the rim starts afresh, and
  // withdrawing from it does nothing.
  if (!record.is_object() || entry == rims_->meshes.end()) {
    if (opacity == 0.0) return;
    RimOverlays::Entry e;
    // Must be read before the rim material is set below, or the rim itself would be saved as the
    // overlay to restore.
    e.previous = mesh->material_overlay();
    e.material = std::make_shared<ShaderMaterial>(rims_->shader);
    entry = rims_->meshes.insert_or_assign(mesh->id(), e).first;
    record = Record{{"hands", Record::object()}, {"opacity", 0.0}};
    mesh->set_material_overlay(e.material);
  }
  Record& hands = record["hands"];
  if (opacity == 0.0) hands.erase(me);
  else hands[me] = opacity;
  if (hands.empty()) {
    mesh->set_material_overlay(entry->second.previous);
    rims_->meshes.erase(entry);
    mesh->remove_meta(OVERLAY);
    return;
  }
  double strongest = 0.0;
  for (const auto& [hand, value] : hands.items()) strongest = std::max(strongest, value.get<double>());
  if (std::abs(strongest - rec::get_number(record, "opacity")) > RIM_EPSILON) {
    entry->second.material->set_parameter("opacity", float(strongest));  // the rim shader declares it
    record["opacity"] = strongest;
  }
  // Written even when the strongest value stays, since a hand's own share may have changed.
  mesh->set_meta(OVERLAY, record);
}

}  // namespace orv::shell

// ---- The pointer's side: deciding what each hand's visual shows ----------------------------

namespace orv::shell {

void Pointer::_build_visuals() {
  // Both visuals are made together, so the right one answers for the pair.
  if (right_.visual) return;
  rims_ = std::make_shared<RimOverlays>();
  right_.visual = add_child(std::make_unique<PointerVisual>("PointerVisualRight", rims_));
  left_.visual = add_child(std::make_unique<PointerVisual>("PointerVisualLeft", rims_));
}

// A window answers for itself; another anchor may carry a uniform `grab_scale` number, and without
// one, or without an anchor, the factor is 1.
Vec3 Pointer::_pointer_contact_scale(const Node3D* anchor) {
  if (const auto* window = dynamic_cast<const PointerWindow*>(anchor)) return window->contact_scale();
  const Record scale = anchor ? anchor->get_meta("grab_scale") : Record();
  return Vec3(scale.is_number() ? float(scale.get<double>()) : 1.0f);
}

Pointer::Actionable Pointer::_actionable_hit(const PointerHit& hit, const AimRay& aim) const {
  auto* collider = dynamic_cast<Node3D*>(hit.collider.get());
  if (!live_in_tree(collider) || !collider->is_visible_in_tree()) return Actionable();
  if (_home_closed(hit)) return Actionable();
  // A hit must lead somewhere to earn a ring: a keyboard, a named target or an orb.
  if (!is_keyboard(hit) && hit_target(hit).empty() && hit.orb.empty()) return Actionable();
  Node3D* anchor = collider;
  SurfacePoint surface{hit.position, hit.normal, true};
  if (rec::as_bool(collider->get_meta("window_frame"))) {
    auto* window = dynamic_cast<Node3D*>(collider->parent());
    if (const auto* w = dynamic_cast<const PointerWindow*>(window)) {
      // Anchoring to the window instead of its frame collider makes a stored contact follow the
      // window and its `contact_scale`.
      anchor = window;
      surface = w->pointer_surface(hit, aim);
    }
  }
  if (!surface) return Actionable();
  return Actionable{surface.position, surface.normal.value_or(Vec3(0.0f)), anchor, true};
}

void Pointer::_capture_pointer_contact(HandState& state, const PointerHit& hit, const AimRay& aim) {
  const Actionable a = _actionable_hit(hit, aim);
  // A hit that cannot take a reticle leaves the contact already stored untouched.
  if (!a.present) return;
  const Node3D* anchor = a.anchor.get();
  const Transform3D world = anchor->global_transform();
  const Vec3 scale = _pointer_contact_scale(anchor);
  HandState::Contact c;
  c.anchor = a.anchor;
  // Dividing by the scale lets the contact keep its place on resizing: a local 0.4 captured at
  // scale 2 is stored as 0.2 and drawn at 0.6 when the scale is 3.
  c.offset = world.affine_inverse() * a.position / scale;
  // Normals go to world space by the inverse transpose of the basis, so the way back is the plain
  // transpose; this keeps them perpendicular under uneven scaling.
  const Vec3 n = world.basis.transposed() * a.normal;
  c.normal = length_squared(n) > 0.0f ? normalized(n) : n;
  c.present = true;
  state.contact = c;
}

void Pointer::_draw_hand_pointer(Hand hand, HandState& state) {
  PointerVisual* visual = state.visual;
  if (!visual) return;
  // The step comes from the physics rate, not from the caller, so the easing assumes one call per
  // physics tick.
  const double delta = tree() ? 1.0 / double(tree()->physics_ticks_per_second()) : 1.0 / 60.0;
  if (desktop_ || !state.aim) {
    visual->reset();
    return;
  }
  if (state.mode == PointerMode::Gaze) {
    Node* candidate = nullptr;
    auto* launcher = dynamic_cast<PointerLauncher*>(bloom_.get());
    // During a press the rim stays on the thing it began on, wherever the eyes go; when idle it
    // follows the grab candidate, unless the gaze rests on a launcher tile.
    if (state.phase != PressPhase::Idle) candidate = state.onset_hit.get();
    else if (!(launcher && launcher->gaze_hovered())) candidate = eye_grab_.hit.collider.get();
    visual->rim_only(_eye_grabbable(candidate) ? candidate : nullptr, state.phase != PressPhase::Idle);
    return;
  }
  const HandGestures::Sample& sample = gestures_->sample(hand);
  if (!gestures_->rays || state.mode != PointerMode::Hands || state.phase == PressPhase::Drag ||
      (sample.optical && !sample.valid)) {
    visual->reset();
    return;
  }
  PointerVisual::Contact contact;
  PointerVisual::State shown = PointerVisual::State::AIM;
  // The stored contact, not the press phase, selects the pressed look; once its anchor is gone or
  // hidden, drawing falls back to the live hit.
  const Node3D* anchor = state.contact.present ? state.contact.anchor.get() : nullptr;
  if (live_in_tree(anchor) && anchor->is_visible_in_tree()) {
    const Transform3D world = anchor->global_transform();
    contact.position = world * (state.contact.offset * _pointer_contact_scale(anchor));
    const Vec3 n = world.basis.inverse().transposed() * state.contact.normal;
    contact.normal = length_squared(n) > 0.0f ? normalized(n) : n;
    contact.present = true;
    shown = PointerVisual::State::PRESS;
  } else {
    PointerHit hit = state.hit;
    if (auto* launcher = dynamic_cast<PointerLauncher*>(bloom_.get())) {
      PointerHit tile = launcher->hand_hit(hand);
      // An open launcher's tile takes the place of the hand's own hit.
      if (tile) hit = tile;
    }
    const Actionable a = _actionable_hit(hit, state.aim);
    if (a.present) {
      contact = PointerVisual::Contact{a.position, a.normal, true};
      shown = PointerVisual::State::HOVER;
    }
  }
  visual->update(shown, state.aim.origin, state.aim.direction,
                 contact.present ? std::optional<Vec3>(contact.position) : std::nullopt, contact.normal, contact,
                 head_position_, delta);
}

}  // namespace orv::shell
