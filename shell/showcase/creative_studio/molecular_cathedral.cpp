/*
 * Builds a molecular scene once, when its node is readied, and from then on changes it only when a
 * host calls in. The build first resolves its resources, which settles whether the scene exists at
 * all and which of two layouts it gets, then records the lights and materials that later calls
 * will scale and fade. Setters adjust zoom, fades and lights, while set_time turns a time into a
 * clock pose and rewrites the moving instances through _put. Zoom and pose are linked by two scale
 * floors: set_zoom_scale stores them, but instances take them up only when next written, so a zoom
 * change should be followed by set_time.
 */
#include "shell/showcase/creative_studio/molecular_cathedral.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/cathedral_clock.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/molecular_math.h"

namespace orv::shell {

using namespace molecular;

// ---- Resources ---------------------------------------------------------------

CathedralResources::CathedralResources() {
  // Registration is by path alone and loads nothing; a broken shader file shows up later, in
  // resolves.
  forks_.emplace(MolecularCathedral::DNA_PATH, [] { return std::make_unique<DNA::Replisome>(); });
  kits_.insert(MolecularCathedral::MESH_KIT_PATH);
  for (const char* path : {MolecularCathedral::Globule, MolecularCathedral::Vesicle, MolecularCathedral::Lipid,
                           MolecularCathedral::Particle, MolecularCathedral::Abyss, MolecularCathedral::Shaft,
                           MolecularCathedral::MEMBRANE_PATH, DNA::Replisome::LadderShader})
    shaders_.insert(path);
}

void CathedralResources::remove(std::string_view path) {
  if (auto it = forks_.find(path); it != forks_.end()) forks_.erase(it);
  if (auto it = kits_.find(path); it != kits_.end()) kits_.erase(it);
  if (auto it = shaders_.find(path); it != shaders_.end()) shaders_.erase(it);
}

// Kits count as present once registered, even with a null tree. A shader must also load and
// compile to a usable state, which needs the tree's package directory, so a registered but broken
// shader is reported as missing.
bool CathedralResources::resolves(const SceneTree* tree, std::string_view path) const {
  if (forks_.count(path) || kits_.count(path)) return true;
  if (!shaders_.count(path) || !tree) return false;
  std::shared_ptr<Shader> loaded;
  return Shader::load(tree->paths().package_dir(), path, loaded) == Error::Ok && loaded && loaded->ok();
}

std::shared_ptr<Shader> CathedralResources::shader(const SceneTree* tree, std::string_view path) const {
  if (!shaders_.count(path) || !tree) return nullptr;
  return Geometry::package_shader(*tree, path);
}

// Each call makes a fresh fork that the caller owns, or returns null once DNA_PATH has been
// removed.
std::unique_ptr<DNA::Replisome> CathedralResources::make_fork() const {
  auto it = forks_.find(MolecularCathedral::DNA_PATH);
  return it == forks_.end() ? nullptr : it->second();
}

// ---- Frame ---------------------------------------------------------------------

MolecularCathedral::MolecularCathedral() : Node3D("MolecularCathedral") {}
MolecularCathedral::~MolecularCathedral() = default;

// Both pointers are still null after a build that stopped on a missing resource, so another _ready
// would try again; after a successful build it does nothing.
void MolecularCathedral::_ready() {
  if (!_meshes && !_interior_root) _build();
}

long MolecularCathedral::writes(const Batch& batch) const {
  if (!batch) return 0;
  auto it = _writes.find(batch.get());
  return it == _writes.end() ? 0 : it->second;
}

std::shared_ptr<ShaderMaterial> MolecularCathedral::_protein(const char* tint, const char* rim, float jitter,
                                                              float detail, float drift) {
  auto m = Geometry::material(_resources.shader(_tree, Globule), {{"protein", srgb(tint)},
                                                                  {"scattering", srgb(rim)},
                                                                  {"jitter", jitter},
                                                                  {"microtexture", detail},
                                                                  {"drift", drift}});
  _thermal_surfaces.push_back(m);
  return m;
}

// Switches on the shader's growth on fade, sets the shared near-shrink distances and gives this
// material its own depth falloff. set_ocean_approach_clearance later moves the same two distances
// on the ocean material.
void MolecularCathedral::_recede_protein(ShaderMaterial& m, float near, float sigma, float strength) {
  Geometry::set_uniform(m, "grow_on_fade", true);
  Geometry::set_uniform(m, "near_shrink_start", NEAR_SHRINK_START);
  Geometry::set_uniform(m, "near_shrink_end", NEAR_SHRINK_END);
  Geometry::set_uniform(m, "depth_near", near);
  Geometry::set_uniform(m, "depth_sigma", sigma);
  Geometry::set_uniform(m, "depth_strength", strength);
}

// The parent owns the light and the returned pointer only borrows it. The cull mask limits the
// light to MOLECULAR_LAYER, which is why _build adds that layer to all geometry under the
// cathedral. Energy starts at zero, so the light stays dark until something else sets it.
Light* MolecularCathedral::_omni(Node& parent, const std::string& label, const char* tint, float radius) {
  auto* light = parent.add_child(std::make_unique<Light>(Light::Kind::Omni, label));
  light->color = srgb(tint);
  light->set_cull_mask(MOLECULAR_LAYER);
  light->range = radius;
  light->energy = 0.0f;
  light->volumetric_fog_energy = 0.14f;
  return light;
}

// Gives a right-handed frame whose Y column is the axis, which must have unit length. The lateral
// is a cross product with -Z, but that vanishes as the axis nears Z, so from |z| = 0.9 on X is
// used instead. For the axis (0, 1, 0) the lateral is (-1, 0, 0) and the third column (0, 0, -1).
Basis MolecularCathedral::_up_basis(const Vec3& axis) {
  const Vec3 lateral = std::abs(axis.z) < 0.9f ? glm::normalize(glm::cross(axis, Vec3(0, 0, -1)))
                                               : glm::normalize(glm::cross(axis, Vec3(1, 0, 0)));
  return Basis(lateral, axis, glm::cross(lateral, axis));
}

// Unit direction around a track that runs along X: protofilament 0 points to +Y and higher numbers
// turn towards +Z in steps of 360/13, about 27.7 degrees.
Vec3 MolecularCathedral::_radial(int pf) {
  const float a = TAU * static_cast<float>(pf) / PROTOFILAMENTS;
  return Vec3(0.0f, std::cos(a), std::sin(a));
}

// Single entry for writing an instance with the current scale floors. A size of exactly zero means
// "park it": the instance goes far below the scene at HIDDEN_SCALE, not zero, so that even at the
// smallest zoom it still measures 0.0515 * 0.039 = 0.00201, the minimum instance scale. The
// traffic shrink comes before that test and leaves a zero size at zero.
Transform3D MolecularCathedral::_put(const Batch& batch, int index, const Vec3& p, Vec3 size, float seed,
                                     const Color& tint, const Basis& frame, float flash) {
  ++_writes[batch.get()];
  if (_full_scene && batch == _traffic) size *= Vec3(0.16f, 0.22f, 0.16f);
  Vec3 at = p;
  Basis basis = frame;
  if (size == Vec3(0.0f)) {
    at = HIDDEN_POSITION;
    size = Vec3(HIDDEN_SCALE);
    basis = Basis();
  }
  // These three batches hang under the kinesin stage, whose own scale adds to the zoom, so they
  // need the floor worked out for that stage. The floor is applied per axis and after parking, so
  // it can enlarge parked instances too.
  const bool staged = batch == _track || batch == _linkers || batch == _atp;
  size = glm::max(size, Vec3(staged ? _kinesin_scale_floor : _local_scale_floor));
  return Meshes::put(batch, index, at, size, seed, tint, basis, flash);
}

void MolecularCathedral::_build() {
  _tree = tree();
  // All of these are required, and the check runs before any node is made, so a failure leaves
  // nothing half built and _available false.
  for (const char* path : {MESH_KIT_PATH, Globule, Vesicle, Lipid, Particle, Abyss, Shaft}) {
    if (_resources.resolves(_tree, path)) continue;
    log::warn("molecular cathedral: %s is missing; the scene stays hidden and unavailable", path);
    set_visible(false);
    return;
  }
  _available = true;
  _meshes = std::make_unique<Meshes>();
  _interior_root = add_child(std::make_unique<Node3D>("MolecularInterior"));
  // The full layout needs both optional resources. Losing either one gives the smaller layout,
  // with plain particles and neither spindle, ocean nor enclosure.
  _full_scene = _resources.resolves(_tree, DNA_PATH) && _resources.resolves(_tree, MEMBRANE_PATH);
  _kinesin_stage = _interior_root->add_child(std::make_unique<Node3D>("KinesinStage"));
  _kinesin_rig = _kinesin_stage->add_child(std::make_unique<Node3D>("MotorAndTrack"));
  if (_full_scene) {
    _free_count = CATHEDRAL_FREE_DIMERS;
    const float yaw = -142.0f * PI / 180.0f;
    _kinesin_stage->set_transform(Transform3D(rot_y(yaw) * Basis::from_scale(Vec3(KINESIN_SCALE)), KINESIN_POSITION));
    // The stage's yaw and scale are undone here so that the offset is measured in the interior's
    // axes and units. The rig therefore lands at KINESIN_POSITION + (0, -0.25, -4), which is
    // (18.6, 6.95, -21.4).
    _kinesin_rig->set_position(rot_y(-yaw) * Vec3(0.0f, -0.25f, -4.0f) / KINESIN_SCALE);
  }
  _track_node = _kinesin_rig->add_child(std::make_unique<Node3D>("GrowingMicrotubule"));
  _background = _interior_root->add_child(std::make_unique<Node3D>("CellularTraffic"));
  _build_track();
  _build_hero();
  _build_highways();
  _build_traffic();
  if (_full_scene) {
    _build_spindle();
    _build_ocean();
  } else {
    _build_particles();
  }
  _build_atmosphere();
  if (_full_scene) _build_cell_enclosure();
  // Runs after all the builders, so that their lights are found, and before any zoom, because the
  // ranges read here become the unscaled base values.
  _register(*_interior_root);
  std::vector<Node*> stack{this};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    for (Node* child : node->children()) stack.push_back(child);
    auto* geometry = dynamic_cast<GeometryInstance*>(node);
    if (!geometry) continue;
    geometry->set_layers(geometry->layers() | MOLECULAR_LAYER);
    auto material = std::dynamic_pointer_cast<ShaderMaterial>(geometry->material_override());
    if (!material || !material->shader()) continue;
    std::string path = material->shader()->path();
    // Shader paths may carry the seven-character ".shader" ending while the constants do not, so
    // it is cut off before comparing.
    if (path.size() > 7 && path.ends_with(".shader")) path.resize(path.size() - 7);
    const bool tiered = path == Globule || path == Vesicle || path == Lipid || path == Particle || path == Shaft;
    // Several meshes can share one material; the search keeps it in the list once.
    if (!tiered || std::find(_tier_surfaces.begin(), _tier_surfaces.end(), material) != _tier_surfaces.end())
      continue;
    _tier_surfaces.push_back(material);
    if (path == Globule || path == Vesicle || path == Lipid)
      Geometry::set_uniform(*material, "abyss_color", srgb(OCEAN_FOG_COLOR));
  }
  // Needs the recorded lights and _available, so it comes last; it gives the scene its first pose.
  set_time(0.0f);
}

// Walks the whole subtree and notes for each omni light whether the kinesin stage is among its
// ancestors, since such a light must also follow the stage's scale.
void MolecularCathedral::_register(Node& node) {
  for (Node* child : node.children()) {
    if (auto* light = dynamic_cast<Light*>(child); light && light->kind() == Light::Kind::Omni) {
      bool staged = false;
      for (Node* up = light->parent(); up; up = up->parent())
        if (up == _kinesin_stage) staged = true;
      _interior_lights.push_back(OmniRecord{light, light->range, light->energy, staged});
    }
    _register(*child);
  }
}

// ---- Zoom, fades and lights ------------------------------------------------------

void MolecularCathedral::set_zoom_scale(float s, float depth_push, const Vec3& focus) {
  if (!_available) return;
  s = std::clamp(s, MIN_ZOOM_SCALE, 1.0f);
  const float stage = _kinesin_stage->transform().basis.get_scale_abs().x;
  const CathedralClock::Floors floors = CathedralClock::floors(s, stage);
  _local_scale_floor = floors.local;
  _kinesin_scale_floor = floors.kinesin;
  const float k = _kinesin_scale_floor;
  // Once the floor passes a batch's designed size, its instances would be drawn too large, so the
  // whole node is hidden instead. The lipids, for example, go when the floor exceeds 0.062 * 0.94
  // = 0.0583.
  if (auto* n = _cargo->find_child("HeroVesicle_Lipids")) static_cast<Node3D*>(n)->set_visible(0.062f * 0.94f >= k);
  if (auto* n = _cargo->find_child("HeroVesicle_Proteins")) static_cast<Node3D*>(n)->set_visible(_raft_min_scale >= k);
  if (auto* n = hero->find_child("LinkersCoiledCoilAndKLC")) static_cast<Node3D*>(n)->set_visible(0.036f >= k);
  if (auto* n = hero->find_child("GoldenATPAndReleasedADPandPi"))
    static_cast<Node3D*>(n)->set_visible(CathedralClock::ATP_SIZE >= k);
  _track_node->set_visible(HIDDEN_SCALE >= k);
  // The translation keeps the focus in place apart from the depth push: a point p goes to s * p +
  // (1 - s) * focus. With s = 0.5 and the default focus the offset is (0.275, 1.225, 0).
  _interior_root->set_transform(Transform3D(Basis::from_scale(Vec3(s)), focus * (1.0f - s) + Vec3(0, 0, -depth_push)));
  // Ranges are computed from the recorded base, so repeated calls do not compound. A staged light
  // of range 4 at s = 0.5 and stage scale 1.8 gets 3.6.
  for (const OmniRecord& r : _interior_lights) r.light->range = r.range * s * (r.staged ? stage : 1.0f);
}

void MolecularCathedral::set_molecular_light(float factor) {
  if (!_available) return;
  _key->set_visible(factor > 0.0f);
  _fill->set_visible(factor > 0.0f);
  _key->energy = CHAMPAGNE_ENERGY * factor;
  _fill->energy = OCEAN_FILL_ENERGY * factor;
}

// An unchanged factor returns early to spare the uniform writes. The recorded omni lights are not
// touched here; they take the new fade at the next set_time.
void MolecularCathedral::set_tier_fade(float factor) {
  if (!_available || factor == _tier_fade) return;
  _tier_fade = std::clamp(factor, 0.0f, 1.0f);
  for (const auto& m : _tier_surfaces) Geometry::set_uniform(*m, "tier_fade", _tier_fade);
  for (Light* light : _shaft_lights) light->energy = 4.2f * _tier_fade;
  if (_replisome) _replisome->set_tier_fade(_tier_fade);
  if (_mote_material) _mote_material->albedo_color.a = 0.2f * _tier_fade;
}

// Applies to the full layout only, as the smaller one leaves the stage unscaled. The scale stops
// at 1.8 * 0.00201 rather than zero, because the next call recovers the rotation by
// orthonormalizing this basis, and a zero basis would have lost it.
void MolecularCathedral::set_kinesin_fade(float factor) {
  if (!_available || !_full_scene) return;
  _kinesin_stage->set_visible(factor > 0.0f);
  Transform3D t = _kinesin_stage->transform();
  t.basis = t.basis.orthonormalized() * Basis::from_scale(Vec3(KINESIN_SCALE * std::max(0.00201f, factor)));
  _kinesin_stage->set_transform(t);
}

// Writes the same uniform as set_tier_fade, so on a material that both reach, the later write
// holds.
void MolecularCathedral::set_ocean_fade(float factor) {
  if (_ocean_material) Geometry::set_uniform(*_ocean_material, "tier_fade", std::clamp(factor, 0.0f, 1.0f));
}

void MolecularCathedral::set_ocean_approach_clearance(float extra) {
  if (!_ocean_material) return;
  Geometry::set_uniform(*_ocean_material, "near_shrink_start", NEAR_SHRINK_START + extra);
  Geometry::set_uniform(*_ocean_material, "near_shrink_end", NEAR_SHRINK_END + extra);
}

// A radius of 46 or more leaves the dome at scale 1, and 23 halves it.
void MolecularCathedral::set_enclosure_reach(float radius) {
  if (_dome) _dome->set_scale(Vec3(std::min(1.0f, radius / 46.0f)));
}

void MolecularCathedral::set_enclosure_opacity(float factor) {
  if (!_plasma) return;
  const float o = std::clamp(factor, 0.0f, 1.0f);
  _dome->set_visible(o > 0.0f);
  Geometry::set_uniform(*_plasma, "base_opacity", 0.07f * o);
  Geometry::set_uniform(*_plasma, "rim_opacity", 0.34f * o);
  Geometry::set_uniform(*_plasma, "caustic_strength", 0.42f * o);
}

// ---- Clock -----------------------------------------------------------------------

float MolecularCathedral::_travel(float t) { return CathedralClock::travel(t); }
float MolecularCathedral::_tip_clock(float t, float track_x) { return CathedralClock::tip_clock(t, track_x); }

// A negative tissue_seconds, the default, keeps the last offset. Otherwise the offset is the lead
// over the clock's own seconds: tissue 10 at clock 4 stores 6.
void MolecularCathedral::set_time(float seconds, float tissue_seconds) {
  if (!_available) return;
  const CathedralClock::Pose clock = CathedralClock::at(seconds);
  if (tissue_seconds >= 0.0f) _tissue_time_offset = tissue_seconds - clock.seconds;
  _track_node->set_position(Vec3(clock.track_x, 0.0f, 0.0f));
  // The unfaded energies go back first, the pose functions may then change them, and the loop
  // below saves the result before fading it. Without this, a light that no pose rewrites would be
  // dimmed again on every call: 2.0 at fade 0.5 would go to 1.0, then 0.5.
  for (const OmniRecord& r : _interior_lights) r.light->energy = r.energy;
  _pose_walk(clock.seconds, STEP_SECONDS, clock.travel);
  _pose_track(clock.seconds, clock.tip_clock, clock.tile);
  _pose_cell(clock.seconds);
  for (OmniRecord& r : _interior_lights) {
    r.energy = r.light->energy;
    r.light->energy *= _tier_fade;
  }
}

// ---- Start, hand-off and stop ----------------------------------------------------

void MolecularCathedral::begin(bool standalone) {
  if (!_available) return;
  _tissue_time_offset = 0.0f;
  set_zoom_scale(1.0f, 0.0f);
  set_enclosure_opacity(1.0f);
  _interior_root->set_visible(true);
  optics->dof_blur_near_enabled = false;
  optics->dof_blur_far_enabled = false;
  if (standalone) {
    set_ocean_approach_clearance(0.0f);
    reset_atmosphere_defaults();
    set_molecular_light(1.0f);
    set_tier_fade(1.0f);
    set_ocean_fade(1.0f);
    set_kinesin_fade(1.0f);
    // The floors were taken against the stage as the last host left it; a
    // stage faded to nothing would keep the track and the kinesin's batches
    // hidden at full size.
    set_zoom_scale(1.0f, 0.0f);
  }
  set_time(0.0f);
  set_visible(true);
}

void MolecularCathedral::resume_rail_from_handoff(const Transform3D& view) {
  if (!_available) return;
  set_zoom_scale(1.0f, 0.0f);
  set_enclosure_opacity(1.0f);
  set_ocean_fade(1.0f);
  _interior_root->set_visible(true);
  // Places the cathedral so that its viewing pose coincides with the given view. An unrotated view
  // at (10, 0, 0) puts the origin at (9.45, -2.45, -6.25). Time, tier fade and the node's own
  // visibility are left alone.
  set_global_transform(view * viewing_pose().affine_inverse());
  rail_paused = false;
}

// Returns zoom, enclosure and ocean to full before hiding, but leaves the tier and kinesin fades
// as they are; a standalone begin resets those.
void MolecularCathedral::stop() {
  if (!_available) return;
  set_zoom_scale(1.0f, 0.0f);
  set_enclosure_opacity(1.0f);
  set_ocean_fade(1.0f);
  _interior_root->set_visible(true);
  optics->dof_blur_near_enabled = false;
  optics->dof_blur_far_enabled = false;
  optics->dof_blur_amount = 0.0f;
  rail_paused = false;
  set_visible(false);
}

std::vector<Vec3> MolecularCathedral::parental_dna_landmarks() const {
  if (!_replisome) return {};
  const auto marks = _replisome->parental_landmarks();
  return {marks.begin(), marks.end()};
}

// Counts the stage's scale but not the interior's zoom: 1.35 * 1.8 = 2.43 in the full layout at
// full kinesin fade, and plain 1.35 before the build.
float MolecularCathedral::cargo_world_radius() const {
  if (!_kinesin_stage) return VESICLE_RADIUS;
  return VESICLE_RADIUS * _kinesin_stage->transform().basis.get_scale_abs().x;
}

}  // namespace orv::shell
