// The tabletop cell's build, its clip synchronisation and the calls the
// zoom and the voyage drive it with.
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/quat.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/cell_anatomy.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"

namespace orv::shell {

using namespace molecular;

namespace {

// A unit disc in the xz plane facing +y: one centre vertex and 80 on the rim. _sync_split() turns
// it and scales it to the shell.
std::shared_ptr<Mesh> cut_disc() {
  SurfaceArrays a;
  a.positions.emplace_back(0.0f);
  a.normals.emplace_back(0, 1, 0);
  a.uvs.emplace_back(0.5f, 0.5f);
  for (int k = 0; k < 80; ++k) {
    const float angle = TAU * k / 80.0f;
    a.positions.emplace_back(std::cos(angle), 0.0f, std::sin(angle));
    a.normals.emplace_back(0, 1, 0);
    a.uvs.emplace_back(0.5f + 0.5f * std::cos(angle), 0.5f + 0.5f * std::sin(angle));
  }
  // Taking the next rim vertex before the current one makes the triangles counter-clockwise seen
  // from +y, in agreement with the normals. At k = 79 the wrap gives 0, 1, 80.
  for (std::uint32_t k = 0; k < 80; ++k) a.indices.insert(a.indices.end(), {0u, 1 + (k + 1) % 80, 1 + k});
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(a));
  return mesh;
}

MeshInstance* skin(Node3D& half, const char* name, std::shared_ptr<Mesh> mesh, std::shared_ptr<ShaderMaterial> m) {
  auto* node = half.add_child(std::make_unique<MeshInstance>(std::move(mesh), name));
  node->set_material_override(std::move(m));
  return node;
}

// Null for a null node, for one that is not geometry and for an override of another material type,
// so a failed name lookup can be passed straight in.
std::shared_ptr<ShaderMaterial> override_of(Node* node) {
  auto* g = dynamic_cast<GeometryInstance*>(node);
  return g ? std::dynamic_pointer_cast<ShaderMaterial>(g->material_override()) : nullptr;
}

// Gathers descendants at any depth, passing through nodes that are not geometry; the starting node
// itself is not included.
void collect(Node& node, std::vector<GeometryInstance*>& out) {
  for (Node* child : node.children()) {
    if (auto* g = dynamic_cast<GeometryInstance*>(child)) out.push_back(g);
    collect(*child, out);
  }
}

Basis diag(const Vec3& s) { return Basis::from_scale(s); }

}  // namespace

LivingCell::LivingCell() : Node3D("LivingCell") {}

void LivingCell::_ready() {
  // A filled halves[0] marks the cell as built, so a repeated call adds no second set of nodes.
  if (!halves[0]) _build();
}

// The first hemisphere is completed, spindle included, before it is duplicated: a node added to it
// after the copy would be missing from the other half. The pointers kept for later are then looked
// up by name in each half, so these names must stay in step with the ones given to the nodes.
void LivingCell::_build() {
  CellAnatomy anatomy(tree(), portal);
  const auto field = std::shared_ptr<Texture>(anatomy.membrane_field());
  _plasma[0] = anatomy.membrane("#0A3678", "#6AF8EB", 0.18f, 0.078f, 0.7f, 5,
                                {{"plasma_skin", true},
                                 {"aperture_fold", Spindle::APERTURE_FOLD},
                                 {"plasma_accent", 1.0f},
                                 {"membrane_field", field},
                                 {"undulation", 0.006f}});
  _plasma[1] = anatomy.membrane("#071E52", "#3EB8D4", 0.15f, 0.024f, 0.42f, 4,
                                {{"plasma_skin", true},
                                 {"aperture_fold", Spindle::APERTURE_FOLD},
                                 {"plasma_accent", 0.24f},
                                 {"membrane_field", field},
                                 {"undulation", 0.003f}});
  _cut_film = anatomy.membrane("#164268", "#88c7d4", 0.16f, 0.052f, 0.3f, 6, {{"cut_face", true}});
  auto seam_material = anatomy.make(CellAnatomy::TissueShader, "#456e83", "#c4dfd7", 0.18f);

  Node3D* half = add_child(std::make_unique<Node3D>("PositiveHemisphere"));
  // Both membranes share this unit sphere and differ by scale: 0.218 outside and 0.214 inside
  // leave 4 mm between them along x and z.
  const auto shell = Geometry::sphere(60);
  skin(*half, "OuterPlasmaMembrane", shell, _plasma[0])->set_scale(SHELL_SHAPE * RADIUS);
  skin(*half, "InnerPlasmaMembrane", shell, _plasma[1])->set_scale(SHELL_SHAPE * 0.214f);
  skin(*half, "CutSurface", cut_disc(), _cut_film)->set_visible(false);
  primitives::TorusShape ring{0.217f, 0.2187f, 72, 8};
  skin(*half, "CutMembraneEdge", primitives::torus(ring), seam_material)->set_visible(false);
  anatomy.build(*half);
  // This runs before the spindle is installed, so the spindle keeps its own shadow and lighting
  // settings.
  for (Node* child : half->children())
    if (auto* mesh = dynamic_cast<MeshInstance*>(child)) {
      mesh->set_cast_shadow(ShadowCasting::Off);
      mesh->set_gi_mode(GiMode::Disabled);
    }
  Node3D* spindle = Spindle::install(*half, portal);
  spindle->set_position(HERO_FOCUS);
  spindle->set_scale(Vec3(1.0f / Spindle::SCALE));
  Spindle::pose(*spindle, 1.0f, Basis(), 0.0f);

  // The materials are shared by both halves, so a uniform set once reaches both. Whatever must
  // differ between the halves has to go through instance parameters, as the clip plane does.
  auto copy = half->duplicate(DuplicateDepth::Shallow);
  copy->set_name("NegativeHemisphere");
  halves = {half, static_cast<Node3D*>(add_child(std::move(copy)))};
  _surfaces = anatomy.surfaces();
  _nucleus = anatomy.nucleus_material();
  _filopodia = override_of(half->find_child("BranchingFilopodia"));
  _halo = {override_of(half->find_child("ExtracellularLivingCurtains")),
           override_of(half->find_child("ExtracellularTerminalTendrils"))};
  for (int h = 0; h < 2; ++h) {
    _desk_spindles[h] = static_cast<Node3D*>(halves[h]->find_child("PermanentSpindle"));
    _cut_faces[h] = static_cast<GeometryInstance*>(halves[h]->find_child("CutSurface"));
    _seams[h] = static_cast<GeometryInstance*>(halves[h]->find_child("CutMembraneEdge"));
    std::vector<GeometryInstance*> all;
    collect(*halves[h], all);
    // The cut face and the seam lie on the cut itself, so they are kept out of the list that
    // receives clip parameters.
    for (GeometryInstance* g : all)
      if (g != _cut_faces[h] && g != _seams[h]) _parts[h].push_back(g);
    for (Node* child : halves[h]->children())
      if (auto* batch = dynamic_cast<MultiMeshInstance*>(child)) _details[h].push_back(batch);
  }
  // Until a split, the first half is drawn unclipped and stands for the whole cell.
  halves[1]->set_visible(false);
  set_immersion(1.0f);
  _sync_split();
}

Vec3 LivingCell::_world_normal() const {
  // The inverse transpose keeps the normal perpendicular to the cut when the cell is scaled
  // unevenly. With a scale of (2, 1, 1), the direction (1, 1, 0) becomes (0.5, 1, 0) before
  // normalising.
  return glm::normalize(global_transform().basis.inverse().transposed() * split_normal);
}

// Writes the cut to the nodes in world space, so it has to run again after the cell or a half
// moves or the split state changes. The transform and positions recorded here are what tick()
// compares against to decide that.
void LivingCell::_sync_split() {
  if (!halves[0]) return;
  ++_syncs;
  _synced_transform = global_transform();
  const Vec3 n_w = _world_normal();
  // The disc is turned first and squashed by SHELL_SHAPE afterwards, so its normal is corrected
  // beforehand. A point q at right angles to SHELL_SHAPE * n lands at SHELL_SHAPE * q, which is at
  // right angles to n, that is, on the cut plane.
  const Vec3 s_n = glm::normalize(SHELL_SHAPE * split_normal);
  for (int h = 0; h < 2; ++h) {
    const float s = h == 0 ? 1.0f : -1.0f;
    _synced_halves[h] = halves[h]->position();
    _cut_faces[h]->set_visible(split_progress > 0.0f);
    _seams[h]->set_visible(split_progress > 0.015f);
    // The sign makes each half's film face the opposite half.
    const Basis face = Basis::from_quat(Quat::shortest_arc(Vec3(0, 1, 0), -s * s_n));
    _cut_faces[h]->set_transform(Transform3D(diag(SHELL_SHAPE) * face * Basis::from_scale(Vec3(RADIUS)), Vec3(0.0f)));
    const Basis edge = Basis::from_quat(Quat::shortest_arc(Vec3(0, 1, 0), s_n));
    // Shifted 1 mm towards its own half, so the two seams do not coincide while the halves are
    // together.
    _seams[h]->set_transform(Transform3D(diag(SHELL_SHAPE) * edge, split_normal * s * 0.001f));
    // Each half brings its own origin, so its clip plane travels with it as the halves part.
    const Vec3 origin = halves[h]->global_position();
    for (GeometryInstance* part : _parts[h]) {
      part->set_instance_shader_parameter("plane_origin", origin);
      part->set_instance_shader_parameter("plane_normal", n_w);
      part->set_instance_shader_parameter("clip_side", s);
      part->set_instance_shader_parameter("clip_mix", splitting ? 1.0f : 0.0f);
    }
  }
}

// Needs a built cell, since the plasma materials are used unchecked; the halo and filopodia come
// from name lookups and may be null. The values depend on the arguments alone, so passing 1 with
// the default transforms restores the resting look.
void LivingCell::set_immersion(float m, const Transform3D& entry_from_world, const Transform3D& cell_to_entry) {
  const float opening = Spindle::resolve(1.25f, 6.5f, m);
  for (const auto& p : _plasma) {
    Geometry::set_uniform(*p, "portal_opening", opening);
    Geometry::set_uniform(*p, "lipid_overlap", Spindle::resolve(2.0f, 8.0f, m));
    Geometry::set_uniform(*p, "entry_from_world", entry_from_world);
  }
  for (const auto& h : _halo)
    if (h) {
      Geometry::set_uniform(*h, "halo_sweep", 0.16f * opening);
      Geometry::set_uniform(*h, "cell_to_entry", cell_to_entry);
    }
  if (_filopodia) {
    Geometry::set_uniform(*_filopodia, "portal_opening", opening);
    Geometry::set_uniform(*_filopodia, "entry_from_world", entry_from_world);
  }
  if (_nucleus) Geometry::set_uniform(*_nucleus, "nucleus_visibility", 1.0f - Spindle::resolve(7.0f, 18.0f, m));
}

void LivingCell::set_zoom_visibility(float factor) {
  for (const auto& m : _surfaces) Geometry::set_uniform(*m, "cell_visibility", factor);
  // The batches are weighted per node and also hidden at zero, so a fully faded cell does not draw
  // them.
  for (const auto& half : _details)
    for (GeometryInstance* batch : half) {
      batch->set_instance_shader_parameter("detail_weight", factor);
      batch->set_visible(factor > 0.0f);
    }
}

// The offsets are the half positions at weight 1: an offset of 0.14 m at weight 0.5 leaves the
// half 0.07 m out. Only a weight of exactly 0 ends the split and hides the second half.
void LivingCell::close_split(const std::array<Vec3, 2>& offsets, float weight) {
  if (!splitting) return;
  Geometry::set_uniform(*_cut_film, "surface_visibility", weight);
  for (int h = 0; h < 2; ++h) halves[h]->set_position(offsets[h] * weight);
  if (weight == 0.0f) {
    splitting = false;
    split_progress = 0.0f;
    halves[1]->set_visible(false);
  }
}

void LivingCell::set_spindle_owner(bool desk) {
  for (Node3D* spindle : _desk_spindles)
    if (spindle) spindle->set_visible(desk);
}

// Can be called before the build: the plain state is cleared first and the node work is skipped.
// Afterwards _sync_split() comes last because it reads the split state, the normal and the half
// positions set here. The animation clock keeps its value.
void LivingCell::reset(const Vec3& rest) {
  set_transform(Transform3D(Basis(), rest));
  microscopic = false;
  splitting = false;
  split_progress = 0.0f;
  split_normal = Vec3(1, 0, 0);
  // A pinch still held through the reset counts as a new grab on the next update if it is within
  // reach.
  _hands = {};
  if (!halves[0]) return;
  for (Node3D* half : halves) half->set_position(Vec3(0.0f));
  halves[1]->set_visible(false);
  set_immersion(1.0f);
  set_spindle_owner(true);
  // close_split() lowers this with its weight, so the next split would otherwise start with a
  // faded film.
  Geometry::set_uniform(*_cut_film, "surface_visibility", 1.0f);
  Spindle::pose(*_desk_spindles[0], 1.0f, Basis(), 0.0f);
  set_zoom_visibility(1.0f);
  _sync_split();
}

// For t from 0 to 1, x runs from -0.16 to 0.187 while y and z wave around their offsets. At t =
// 0.62 the point is about (0.055, 0.021, 0.025).
Vec3 LivingCell::filament_point(float t) {
  return Vec3(-0.16f + 0.347f * t, 0.036f + 0.031f * std::sin(TAU * 0.94f * t), 0.058f + 0.048f * std::sin(TAU * t));
}

Vec3 LivingCell::filament_target() const {
  Vec3 p = filament_point(0.62f);
  // As the split advances, the target moves from the filament towards HERO_FOCUS.
  if (splitting) p = mix(p, HERO_FOCUS, S(0.0f, 0.45f, split_progress));
  return global_transform() * p;
}

}  // namespace orv::shell
