/*
 * Drives a timed zoom from a living cell down to the molecular cathedral, with several models at
 * different native scales lined up on one focus. begin records the viewer's frame and the starting
 * offsets; tick advances the clock, state_at turns time into magnification and offset, and _update
 * applies that state to the tiers, the cell, the cathedral and the air. _ready has to build the
 * tiers first, or begin returns at once. On the last tick the spindle and the view pass to the
 * cathedral and the borrowed pointers are dropped; stop brings the spindle back.
 */
#include "shell/showcase/creative_studio/nuclear_voyage.h"

#include <cmath>

#include "engine/math/quat.h"
#include "engine/math/scalar_float.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/scene/light.h"
#include "engine/scene/visual_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"

namespace orv::shell {

using namespace molecular;

namespace {

// A sky parameter may hold a colour or a plain vector, which gets alpha 1; other kinds fall back.
Color colour_of(const ShaderValue& v, const Color& fallback) {
  if (const auto* c = std::get_if<Color>(&v)) return *c;
  if (const auto* c = std::get_if<Vec3>(&v)) return Color(c->x, c->y, c->z, 1.0f);
  return fallback;
}

// Null when a link is absent or the sky uses another kind of material; callers test for it.
std::shared_ptr<ShaderMaterial> sky_of(const MolecularCathedral& cathedral) {
  if (!cathedral.atmosphere || !cathedral.atmosphere->sky) return nullptr;
  return std::dynamic_pointer_cast<ShaderMaterial>(cathedral.atmosphere->sky->material);
}

}  // namespace

NuclearVoyage::NuclearVoyage() : Node3D("NuclearVoyage") {}
NuclearVoyage::~NuclearVoyage() = default;

void NuclearVoyage::_ready() {
  // The forest root doubles as the mark that everything is built, so a second call adds no
  // duplicates.
  if (_forest.root) return;
  _kit = std::make_unique<Meshes>();
  _lipid = Tier{add_child(std::make_unique<Node3D>("LipidBilayer")), LIPID_SCALE};
  _forest = Tier{add_child(std::make_unique<Node3D>("SpindleForest")), SPINDLE_SCALE};
  _spindle = Spindle::install(*_forest.root, portal);
  for (Node* child : _spindle->children())
    if (auto* visual = dynamic_cast<VisualInstance*>(child)) visual->set_layers(STUDIO_LAYER | MOLECULAR_LAYER);
  _rail_details = _forest.root->add_child(std::make_unique<Node3D>("RailDetails"));
  _build_rail_details();
  for (int k = 0; k < 4; ++k) _tower_prototypes[k] = Meshes::connolly_tower_surface(k);
  _build_bilayer();
  _build_study_occlusion();
  _build_cargo();
  _build_crowd();
  _build_crescents();
  set_visible(false);
}

// ---- Schedule -----------------------------------------------------------------

float NuclearVoyage::cruise_rate() {
  // Each ramp covers half the distance of full speed, so dividing by the duration less half of
  // both ramps makes the log zoom end at ln(TOTAL_SCALE).
  return std::log(TOTAL_SCALE) / (VOYAGE_VR_SECONDS - (ENTRY_RAMP + EXIT_RAMP) / 2.0f);
}

float NuclearVoyage::_ease(float u) {
  u = std::clamp(u, 0.0f, 1.0f);
  // A quintic whose slope and curvature are zero at both ends, so motions start and stop without a
  // jerk. 0.25 gives about 0.104 and 0.5 gives 0.5.
  return u * u * u * (10.0f - 15.0f * u + 6.0f * u * u);
}

// The integral of the smoothstep 3u^2 - 2u^3 from 0 to u; a full ramp yields 0.5.
float NuclearVoyage::_ramp_integral(float u) { return u * u * u * (1.0f - u / 2.0f); }

float NuclearVoyage::_integrated_cruise(float t, float entry, float exit, float duration) {
  const float s = std::clamp(t, 0.0f, duration);
  const float up = std::min(s / entry, 1.0f);
  const float down = std::max(0.0f, (s - (duration - exit)) / exit);
  // Distance travelled at a speed that rises from 0 to 1, holds, then falls back to 0. With ramps
  // of 2 in a duration of 10, t = 1 gives 0.1875, t = 5 gives 4 and t = 10 gives 8. Both ramps
  // must be longer than zero.
  return s - up * entry + entry * _ramp_integral(up) - exit * _ramp_integral(down);
}

float NuclearVoyage::_arrival_height(float y0) {
  // Pulls the height into a band of 0.08 either side of zero, but moves it by at most 0.14: 0.15
  // becomes 0.08, while 0.30 stops at 0.16.
  return y0 - std::clamp(y0 - std::clamp(y0, -0.08f, 0.08f), -0.14f, 0.14f);
}

float NuclearVoyage::_recenter(const Vec3& p) {
  // The view looks along -z, so this is sideways distance over depth; the floor avoids dividing by
  // zero or by a negative depth.
  const float off_axis = std::sqrt(p.x * p.x + p.y * p.y) / std::max(-p.z, 0.045f);
  // Nearness counts too: 0 at a depth of 0.38, 0.5 at 0.24 and 1 at 0.10 or less.
  const float close = std::clamp((0.38f + p.z) / 0.28f, 0.0f, 1.0f);
  return std::max(S(0.08f, 0.7f, off_axis), close);
}

Transform3D NuclearVoyage::_level_view(const Transform3D& view) {
  const Vec3& x = view.basis[0];
  const Vec3& z = view.basis[2];
  Vec3 back(z.x, 0.0f, z.z);
  // Looking straight up or down leaves `back` no horizontal part, so the heading is recovered from
  // the view's right axis.
  if (glm::dot(back, back) < 0.00001f) back = glm::cross(Vec3(x.x, 0.0f, x.z), Vec3(0, 1, 0));
  back = glm::normalize(back);
  return Transform3D(Basis(glm::cross(Vec3(0, 1, 0), back), Vec3(0, 1, 0), back), view.origin);
}

NuclearVoyage::ScaleState NuclearVoyage::state_at(float t) const {
  ScaleState state;
  if (t < VOYAGE_VR_SECONDS) {
    state.log_zoom = cruise_rate() * _integrated_cruise(t, ENTRY_RAMP, EXIT_RAMP);
    state.magnification = std::exp(state.log_zoom);
  } else {
    // Sets the end values directly, so rounding in the exponential cannot leave the final scale
    // slightly off.
    state.log_zoom = std::log(TOTAL_SCALE);
    state.magnification = TOTAL_SCALE;
  }
  const float l = state.log_zoom;
  const float w = _recenter_weight;
  const Vec3& p = _initial_offset;
  const float start = std::max(0.2f, -p.z);
  const float end = lerpf(4.0f, 5.2f, w);
  const float out = lerpf(1.4f, 1.0f, w);
  // The cap leaves at least 0.1 of full speed between the ramps.
  const float in = std::min(lerpf(1.5f, 0.5f, w), end - out - 0.1f);
  // Dividing by the whole distance turns the eased travel into a weight from 0 to 1, reached when
  // the log zoom equals `end`.
  const float weight = _integrated_cruise(l, in, out, end) / (end - (in + out) / 2.0f);
  const float linear_depth = lerpf(start, ARRIVAL_DEPTH, weight);
  const float geometric_depth = start * std::pow(ARRIVAL_DEPTH / start, weight);
  // A large recentre weight favours the geometric path, which shrinks the depth by ratios instead
  // of equal steps. Past `end` the depth is exactly ARRIVAL_DEPTH.
  const float depth = l >= end ? ARRIVAL_DEPTH : lerpf(linear_depth, geometric_depth, w);
  // Centring ends at a log zoom between 3.4 (about 30 times) and 7.8 (about 2440 times), later for
  // a focus that starts near or far off axis.
  const float recentre = _ease(l / lerpf(3.4f, 7.8f, w));
  // The offset is the negated focus position in the viewer's frame; tier_transform negates it
  // again.
  state.offset = -Vec3(p.x * (1.0f - recentre), lerpf(p.y, _arrival_y, recentre), -depth);
  return state;
}

Basis NuclearVoyage::spindle_basis_at(const ScaleState& state) const {
  // The cell's tilt is held up to about 19 times magnification, then unwound to upright by about
  // 735 times.
  if (!_tilted || state.log_zoom <= 2.95f) return _cell_to_entry;
  const float unwind = _ease((state.log_zoom - 2.95f) / (6.6f - 2.95f));
  Quat q = _cell_to_entry.orthonormalized().get_rotation_quat();
  // q and -q are the same rotation; the one with non-negative w makes the slerp to identity take
  // the short way.
  if (q.w < 0.0f) q = Quat(-q.x, -q.y, -q.z, -q.w);
  return Basis::from_quat(q.slerp(Quat(), unwind));
}

Transform3D NuclearVoyage::tier_transform(const ScaleState& state, float native, const Vec3& focus_local) const {
  const float s = state.magnification / native;
  // A tier has scale 1 when the magnification equals its native scale. Subtracting the scaled
  // focus lands that local point at the state's position whatever the scale.
  Transform3D t = _viewer_anchor * Transform3D(Basis::from_scale(Vec3(s)), -state.offset - focus_local * s);
  // state_at starts no nearer than 0.2, so this makes up the difference for a closer focus: at z =
  // -0.05 the start is 0.2 deep and the correction moves it back by 0.15. It fades as the zoom
  // proceeds.
  t.origin += _entry_depth_correction * (1.0f - _ease(state.log_zoom / lerpf(7.6f, 3.0f, _recenter_weight)));
  return t;
}

Color NuclearVoyage::_linear_blend(const Color& a, const Color& b, float t) {
  // Returning the ends untouched keeps them exact and skips the colour space round trip.
  if (t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  return a.srgb_to_linear().lerp(b.srgb_to_linear(), t).linear_to_srgb();
}

int NuclearVoyage::active_draw_calls() const { return Spindle::visible_surfaces(*this); }

// ---- Dive -----------------------------------------------------------------------

void NuclearVoyage::begin(const Transform3D& view, LivingCell& cell, MolecularCathedral& cathedral,
                          std::shared_ptr<Environment> study_air) {
  if (!_forest.root) return;
  _viewer_anchor = _level_view(view);
  // The cell's focus in the levelled viewer frame, so the anchor must be set first; the values
  // below build on it.
  _initial_offset = _viewer_anchor.affine_inverse() * (cell.global_transform() * LivingCell::focus_local());
  _recenter_weight = _recenter(_initial_offset);
  _entry_depth_correction = _viewer_anchor.basis[2] * std::max(0.0f, 0.2f + _initial_offset.z);
  _cell_to_entry = _viewer_anchor.basis.inverse() * cell.global_transform().basis.orthonormalized();
  _tilted = !_cell_to_entry.is_equal_approx(Basis(), 1e-5f);
  _split_offsets = {cell.halves[0] ? cell.halves[0]->position() : Vec3(0.0f),
                    cell.halves[1] ? cell.halves[1]->position() : Vec3(0.0f)};
  _arrival_y = _arrival_height(_initial_offset.y);
  _cathedral_focus = MolecularCathedral::CELL_CENTER + Vec3(0.0f, _arrival_y, 0.0f);
  _cathedral = &cathedral;
  _cell = &cell;
  // The blends start from this duplicate, so writes to the live air do not shift their starting
  // point.
  _study_air = study_air ? study_air->duplicate() : std::make_shared<Environment>();
  // The sky's colours have to be read before _update, which writes the same two parameters.
  if (auto sky = sky_of(cathedral)) {
    _study_low = colour_of(sky->get_parameter("abyss"), srgb(MolecularCathedral::OCEAN_LOW));
    _study_high = colour_of(sky->get_parameter("high_water"), srgb(MolecularCathedral::OCEAN_HIGH));
  }
  _voyage_time = 0.0f;
  _specimen_start = cell._animation_time();
  // The membrane and the posed details depend on the cell's angle to the viewer, so they are
  // redone when that angle has changed since the last build.
  if (!_built_entry_basis.is_equal_approx(_cell_to_entry, 1e-5f)) {
    _build_bilayer();
    _pose_hero_beads(_tilted ? 1.0f : 0.0f);
    _pose_crosslinks(_tilted ? 1.0f : 0.0f);
    _built_entry_basis = _cell_to_entry;
  }
  _build_chromatin();
  cathedral.rail_paused = true;
  cathedral.begin(false);
  set_visible(true);
  // Places everything for time zero at once, without waiting for the first tick.
  _update(state_at(0.0f));
}

void NuclearVoyage::_update(const ScaleState& state) {
  const float m = state.magnification;
  const auto R = [m](float a, float b) { return Spindle::resolve(a, b, m); };
  // Carries on from the cell's own animation time, so its motion does not jump when the dive
  // begins.
  const float specimen = _specimen_start + _voyage_time;
  const float opening = R(1.25f, 6.5f);
  _update_air(m);
  _lipid.root->set_global_transform(tier_transform(state, LIPID_SCALE));
  _forest.root->set_global_transform(tier_transform(state, SPINDLE_SCALE));
  _update_lipid(m, opening, specimen);
  const Basis spin = spindle_basis_at(state);
  // After a handoff the spindle may hang under the cathedral, where this local transform would
  // misplace it.
  if (_spindle->parent() == _forest.root) _spindle->set_transform(Transform3D(spin, Vec3(0.0f)));
  _rail_details->set_transform(Transform3D(spin, Vec3(0.0f)));
  _cell->close_split(_split_offsets, 1.0f - R(1.2f, 6.0f));
  // One spindle shows at a time: the cell's own while its halves are still apart, this node's once
  // they are closed. close_split comes first because both calls read `splitting`.
  _cell->set_spindle_owner(_cell->splitting);
  _spindle->set_visible(!_cell->splitting);
  const float corridor = _tilted ? opening : 0.0f;
  Vec3 key(-0.48f, 0.7f, 0.52f);
  if (_cathedral->_key) key = mix(key, _viewer_anchor.basis * _cathedral->_key->transform().basis[2], R(1.5f, 16.0f));
  const float retirement = R(320.0f, 960.0f);
  Spindle::pose(*_spindle, m, _cell_to_entry, corridor, key, retirement);
  if (_cell->splitting)
    for (Node3D* desk : _cell->_spindles())
      if (desk) Spindle::pose(*desk, m, _cell_to_entry, corridor, key, 0.0f);
  _update_rails(m, corridor, retirement, key);
  _update_scenery(m, retirement, specimen);
  MolecularCathedral& c = *_cathedral;
  // Passing `m` as the native scale makes the transform's scale 1; the cathedral's size goes
  // through set_zoom_scale instead, reaching 1 at TOTAL_SCALE.
  c.set_global_transform(tier_transform(state, m, _cathedral_focus));
  c.set_kinesin_fade(R(580.0f, 960.0f));
  c.set_zoom_scale(m / TOTAL_SCALE, 0.0f, _cathedral_focus);
  c.set_enclosure_opacity(R(2.0f, 11.5f));
  c.set_molecular_light(R(1.25f, 8.0f));
  c.set_tier_fade(R(240.0f, 760.0f));
  c.set_ocean_fade(R(460.0f, 1120.0f));
  c.set_ocean_approach_clearance(4.8f * (1.0f - R(290.0f, 800.0f)));
  if (c._interior_root) c._interior_root->set_visible(m >= 240.0f);
  // The eased term makes the cathedral's clock end four seconds behind the voyage's.
  c.set_time(_voyage_time - 4.0f * _ease(_voyage_time / VOYAGE_VR_SECONDS), specimen);
  if (c.optics) {
    c.optics->dof_blur_near_enabled = false;
    c.optics->dof_blur_far_enabled = false;
    c.optics->dof_blur_amount = 0.0f;
  }
  _last = state;
}

void NuclearVoyage::_update_air(float m) {
  Environment* air = _cathedral->atmosphere.get();
  if (!air) return;
  // Two stages in turn, from the study's air to cobalt and from cobalt to ocean. Their
  // magnification ranges do not overlap, hence the nested blends below.
  const float study = Spindle::resolve(1.5f, 11.5f, m);
  const float ocean = Spindle::resolve(75.0f, 520.0f, m);
  using C = MolecularCathedral;
  const auto B = _linear_blend;
  if (auto sky = sky_of(*_cathedral)) {
    Geometry::set_uniform(*sky, "abyss", B(B(_study_low, srgb(COBALT_LOW), study), srgb(C::OCEAN_LOW), ocean));
    Geometry::set_uniform(*sky, "high_water", B(B(_study_high, srgb(COBALT_HIGH), study), srgb(C::OCEAN_HIGH), ocean));
  }
  const Environment& from = *_study_air;
  air->background_energy = lerpf(from.background_energy, 1.0f, study);
  air->fog_enabled = study > 0.0001f;
  air->fog_density = lerpf(lerpf(from.fog_density, 0.012f, study), C::OCEAN_FOG_DENSITY, ocean);
  air->fog_light_color = B(B(from.fog_light_color, srgb(COBALT_FOG), study), srgb(C::OCEAN_FOG_COLOR), ocean);
  air->fog_sky_affect = lerpf(lerpf(from.fog_sky_affect, 1.0f, study), C::OCEAN_FOG_SKY_AFFECT, ocean);
  air->ambient_color = B(B(from.ambient_color, srgb(COBALT_AMBIENT), study), srgb(C::OCEAN_AMBIENT_COLOR), ocean);
  air->ambient_energy = lerpf(lerpf(from.ambient_energy, 0.58f, study), C::OCEAN_AMBIENT_ENERGY, ocean);
}

NuclearVoyage::ScaleState NuclearVoyage::tick(float delta) {
  if (!running()) return _last;
  // A negative step counts as zero, and the clock stops exactly at the end, so the handoff test
  // below is met.
  _voyage_time = std::min(VOYAGE_VR_SECONDS, _voyage_time + std::max(0.0f, delta));
  const ScaleState state = state_at(_voyage_time);
  _update(state);
  // Runs after the final _update, so the cathedral is handed over in its end pose.
  if (_voyage_time >= VOYAGE_VR_SECONDS) {
    MolecularCathedral& c = *_cathedral;
    c.resume_rail_from_handoff(_viewer_anchor);
    // Keeping the global transform leaves the spindle where it is seen; moved out of this node, it
    // is not hidden along with it below.
    if (c._interior_root) _spindle->reparent(c._interior_root, KeepTransform::Global);
    if (c.optics) {
      c.optics->dof_blur_near_enabled = false;
      c.optics->dof_blur_far_enabled = false;
    }
    set_visible(false);
    _cell = nullptr;
    _cathedral = nullptr;
  }
  return state;
}

void NuclearVoyage::stop() {
  // Takes the spindle back after a completed voyage, when both ends are in the tree. Local is
  // enough, since the next _update sets its transform again.
  if (_spindle && _forest.root && _spindle->is_inside_tree() && _forest.root->is_inside_tree() &&
      _spindle->parent() != _forest.root)
    _spindle->reparent(_forest.root, KeepTransform::Local);
  set_visible(false);
  _voyage_time = 0.0f;
  // Neither object is owned here, so the pointers are just cleared.
  _cell = nullptr;
  _cathedral = nullptr;
}

}  // namespace orv::shell
