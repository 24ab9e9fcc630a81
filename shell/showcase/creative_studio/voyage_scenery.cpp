// The spindle forest's scenery: the cobalt cargo vesicle and its braided
// tether to the kinesin, the crowded cytoplasm around the zoom's corridor,
// the dissolving envelope's crescents and the parental DNA ribbon that lies
// on the cathedral's fork as the cathedral fades in.
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "shell/showcase/creative_studio/replisome.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"

namespace orv::shell {

using namespace molecular;

namespace {

constexpr const char* GlobuleShader = "showcase/creative_studio/molecular_globule";
constexpr const char* LadderShader = "showcase/creative_studio/dna_ladder";

MeshInstance* scenery_mesh(Node& parent, const std::string& label, std::shared_ptr<Mesh> shape,
                           std::shared_ptr<ShaderMaterial> material) {
  MeshInstance* node = Geometry::mesh(parent, std::move(shape), std::move(material));
  node->set_name(label);
  node->set_layers(NuclearVoyage::MOLECULAR_LAYER);
  node->set_cast_shadow(ShadowCasting::Off);
  return node;
}

}  // namespace

// Each axis sways at its own rate, and the offset is zero at t = 0. Its length stays within about
// 0.22, the root of 0.18² + 0.08² + 0.1², so the vesicle keeps close to CARGO_CENTER.
Vec3 NuclearVoyage::_cargo_drift(float t) {
  return Vec3(0.18f * std::sin(0.31f * t), 0.08f * std::sin(0.43f * t), 0.1f * std::sin(0.26f * t));
}

void NuclearVoyage::_build_cargo() {
  const SceneTree* t = tree();
  const auto shader = [&](const char* path) { return t ? Geometry::package_shader(*t, path) : nullptr; };
  const auto lipid = shader(LipidShader);
  _cargo = _forest.root->add_child(std::make_unique<Node3D>("CobaltCargoPlanet"));
  _cargo->set_position(CARGO_CENTER);
  _cargo_skin = Geometry::material(
      lipid, {{"head", false}, {"wave_motion", false}, {"cargo_core", true}, {"cargo_pigment", srgb("#1A2668")}});
  _cargo_heads = Geometry::material(lipid, {{"iridescent_head", true}});
  _cargo_domes = Geometry::material(lipid, {{"head", false},
                                            {"wave_motion", false},
                                            {"connolly", true},
                                            {"scattering", srgb("#BE96D2")}});
  _cargo_core = scenery_mesh(*_cargo, "CobaltVioletVesicle", Geometry::sphere(48), _cargo_skin);
  _cargo_core->set_scale(Vec3(CARGO_RADIUS - 0.035f));

  _cargo_beads = _batch(*_cargo, "VesicleSurfaceBeads", Geometry::sphere(7), _cargo_heads, 3200);
  for (int i = 0; i < 3200; ++i) {
    const Vec3 n = Meshes::spiral_point(i, 3200);
    // Fractional parts of two fixed projections give each bead scattered but repeatable values
    // without a random generator. With a = 0.5 and b = 0.25, `current` is 0.5 + 0.5 * sin(6.5) =
    // 0.608.
    const float a = frac(glm::dot(n, Vec3(2.7f, -1.3f, 2.3f)));
    const float b = frac(glm::dot(n, Vec3(-1.9f, 2.3f, 1.2f)));
    const float current = 0.5f + 0.5f * std::sin(11.0f * a + 4.0f * b);
    const Color tint = srgb("#284EB2")
                           .lerp(srgb("#48A6DC"), S(0.18f, 0.82f, current))
                           .lerp(srgb("#6D5ED4"), 0.61f * S(0.25f, 0.95f, b));
    Meshes::put(_cargo_beads, i, CARGO_RADIUS * n, Vec3(0.098f, 0.083f, 0.098f), a, tint.srgb_to_linear(),
                Meshes::along(n), b);
  }
  _bounds(_cargo_beads, 0.025f);

  const Vec3 horizon = glm::normalize(Vec3(0.0f, 0.0f, 6.25f) - CARGO_CENTER);
  const Basis H = Meshes::along(horizon);
  _cargo_dome_batch = _batch(*_cargo, "VesicleTransmembraneDomes", Meshes::connolly_surface(3254, 2), _cargo_domes, 28);
  for (int i = 0; i < 28; ++i) {
    const float angle = _golden_turn(i);
    // The horizon term rises from about -0.45 at i = 0 to 0.70 at i = 27. The domes thus fill a
    // band from about 24 degrees behind the vesicle's equator to 35 degrees toward (0, 0, 6.25),
    // leaving both poles bare.
    const Vec3 n = glm::normalize(H[0] * std::cos(angle) + H[2] * std::sin(angle) +
                                  horizon * lerpf(-0.47f, 0.72f, (i + 0.5f) / 28.0f));
    const Color tint = srgb("#5248A4").lerp(srgb("#3B8FBE"), frac(0.618034f * i));
    Meshes::put(_cargo_dome_batch, i, (CARGO_RADIUS + 0.04f) * n, Vec3(0.18f, 0.16f, 0.22f), angle,
                tint.srgb_to_linear(), Meshes::along(n));
  }
  _bounds(_cargo_dome_batch, 0.05f);

  _braid_surface = Geometry::material(lipid, {{"head", false}, {"wave_motion", false}});
  primitives::CylinderShape strand;
  strand.top_radius = strand.bottom_radius = 1.0f;
  strand.height = 2.0f;
  strand.radial_segments = 7;
  strand.rings = 0;
  _tether = _batch(*_forest.root, "ThreeStrandCargoTether", primitives::cylinder(strand), _braid_surface,
                   3 * TETHER_SEGMENTS);
  // Comes last because the update looks up the bead, dome and tether batches built above. It also
  // lays the tether's first segments.
  _update_cargo(0.0f, 1.0f, 1.0f, 1.0f);
}

void NuclearVoyage::_update_cargo(float seconds, float size, float presence, float walker_weight) {
  _cargo->set_visible(size > 0.0f);
  const float scale = std::max(MIN_INSTANCE_SCALE, size);
  const float world = glm::length(_forest.root->global_transform().basis[0]);
  const float g = world * scale;
  // A batch is hidden once the thinnest axis of its instances, 0.083 for beads and 0.16 for domes,
  // gets too small in world space. The beads therefore go before the domes as the vesicle shrinks.
  _batch_nodes[_cargo_beads.get()]->set_visible(g * 0.083f * 0.94f >= MIN_INSTANCE_SCALE);
  _batch_nodes[_cargo_dome_batch.get()]->set_visible(g * 0.16f >= MIN_INSTANCE_SCALE);
  const Vec3 centre = CARGO_CENTER + _cargo_drift(seconds);
  _cargo->set_transform(Transform3D(Basis::from_scale(Vec3(scale)), centre));
  for (ShaderMaterial* m : {_cargo_heads.get(), _cargo_skin.get(), _cargo_domes.get()}) {
    Geometry::set_uniform(*m, "motion_phase", seconds);
    Geometry::set_uniform(*m, "surface_presence", presence);
  }
  // The weaker weight rules, so the tether goes as soon as either end does. At zero the old
  // segments stay as they were; the next visible update lays them all afresh.
  const float tether = std::min(walker_weight, presence);
  _batch_nodes[_tether.get()]->set_visible(tether > 0.0f);
  Geometry::set_uniform(*_braid_surface, "surface_presence", tether);
  if (tether <= 0.0f) return;

  const Vec3 from = _cargo_attachment;
  // The far end sits on the vesicle's surface where it faces the attachment, and follows both
  // drift and scale. `from` must differ from `centre`, or the normalised direction is undefined.
  const Vec3 to = centre + glm::normalize(from - centre) * CARGO_RADIUS * scale;
  const Vec3 a = mix(from, to, 0.33f) + Vec3(0.1f, 0.38f, 0.43f);
  const Vec3 b = mix(from, to, 0.66f) + Vec3(-0.11f, -0.33f, 0.36f);
  const float floor = 0.00201f / world;
  for (int k = 0; k < 3; ++k) {
    const float phase = TAU * k / 3.0f;
    const Color tint = srgb("#ECAF80").lerp(srgb("#D34C99"), 0.38f * k);
    Vec3 previous = from;
    for (int i = 0; i < TETHER_SEGMENTS; ++i) {
      // `u` marks the segment's far end; its near end is the previous point. Each strand winds
      // four turns about the curve, a third of a turn from the others, and the sine opens the
      // braid to 0.035 at u = 0.5.
      const float u = (i + 1.0f) / TETHER_SEGMENTS;
      const Basis frame = Meshes::along(bezier_derivative(from, a, b, to, u));
      const float turn = phase + 4.0f * TAU * u;
      // The last point is the curve's own end, where the sway is zero.
      const Vec3 p = i + 1 == TETHER_SEGMENTS ? to
                                              : bezier(from, a, b, to, u) + (frame[0] * std::cos(turn) +
                                                                             frame[2] * std::sin(turn)) *
                                                                                0.035f * std::sin(PI * u);
      _segment(_tether, TETHER_SEGMENTS * k + i, previous, p, 0.021f * size, tint, floor);
      previous = p;
    }
  }
  _bounds(_tether, 0.1f);
}

// The clearance about the z axis grows with the globule: at z = -3 a size of 0.4 must lie beyond
// 2.65 + 0.5 + 0.025 = 3.175, and at z = -10 beyond 2.775. The cargo's ball is measured from its
// resting centre, and the last test keeps a box on the -x side empty.
bool NuclearVoyage::_crowd_accepts(const Vec3& p, float size) {
  const float corridor = p.z > -6.0f ? 2.65f : 2.25f;
  if (std::sqrt(p.x * p.x + p.y * p.y) <= corridor + 1.25f * size + 0.025f) return false;
  if (glm::length(p - CARGO_CENTER) < 2.92f) return false;
  return !(p.x > -4.1f && p.x < -0.8f && std::abs(p.y) < 2.5f && p.z > -6.0f);
}

// May be called again: the old batches are taken down first. The map entry goes before
// `batch.reset()`, because the batch's address is its key, and the node is destroyed when the
// pointer returned by `remove_child` is dropped.
void NuclearVoyage::_build_crowd(int tries) {
  for (Batch& batch : _crowd) {
    if (!batch) continue;
    GeometryInstance* node = _batch_nodes[batch.get()];
    _batch_nodes.erase(batch.get());
    node->parent()->remove_child(node);
    batch.reset();
  }
  const SceneTree* t = tree();
  _crowd_surface = Geometry::material(t ? Geometry::package_shader(*t, GlobuleShader) : nullptr,
                                      {{"protein", Color(1, 1, 1, 1)},
                                       {"scattering", srgb("#567A92")},
                                       {"surface_emission", 0.11f},
                                       {"abyss_color", srgb("#193C65")},
                                       {"depth_near", 4.0f},
                                       {"depth_sigma", 0.029f},
                                       {"microtexture", 0.34f},
                                       {"grow_on_fade", true},
                                       {"shrink_with_tier", true},
                                       {"batch_drift", true},
                                       {"drift", 0.025f}});
  const char* palette[4] = {"#0D3B46", "#174D60", "#26396E", "#473264"};
  // The fixed seed makes the same `tries` yield the same crowd. A draw added, dropped or moved
  // below changes the globules after it.
  Rng rng(46081);
  const auto uniform = [&rng](float a, float b) { return static_cast<float>(rng.randf_range(a, b)); };
  const auto unit = [&rng] { return static_cast<float>(rng.randf()); };
  _crowd_fallbacks = 0;
  for (int g = 0; g < CROWD_GROUPS; ++g) {
    auto shape = Meshes::connolly_surface(6293 + 337 * g, 2);
    const Vec3 box = shape->aabb().size;
    _crowd[g] = _batch(*_forest.root, "CrowdCytoplasm" + std::to_string(g), shape, _crowd_surface, CROWD_PER_GROUP);
    for (int i = 0; i < CROWD_PER_GROUP; ++i) {
      // All three sizes are drawn though only one is used, so the number of draws here does not
      // depend on i. Small, middle and large globules then take turns.
      const float sizes[3] = {uniform(0.12f, 0.2f), uniform(0.22f, 0.39f), uniform(0.42f, 0.68f)};
      const float size = sizes[i % 3];
      Vec3 p(0.0f);
      bool accepted = false;
      for (int attempt = 0; attempt < tries && !accepted; ++attempt) {
        const float distance = uniform(4.0f, 32.0f);
        // Each group keeps to its own quarter turn about the y axis: group 1 gets 90 to 180
        // degrees. An even `y` with its matching ring spreads directions evenly over that wedge,
        // while the even `distance` makes the crowd denser near the origin.
        const float a = (g + unit()) * TAU / 4.0f;
        const float y = uniform(-1.0f, 1.0f);
        const float ring = std::sqrt(std::max(0.0f, 1.0f - y * y));
        p = distance * Vec3(ring * std::cos(a), y, ring * std::sin(a));
        accepted = _crowd_accepts(p, size);
      }
      // When no draw passes, the globule stays at the last rejected point, or at the origin if
      // `tries` is zero. `_crowd_fallbacks` counts every such case, but only the first is logged.
      if (!accepted && _crowd_fallbacks++ == 0)
        log::warn("voyage: a crowd globule kept a rejected place after %d draws", tries);
      const Color tint = (i + 3 * g) % 12 == 0 ? srgb("#966530") : srgb(palette[(i + g) % 4]);
      const Vec3 euler(unit() * TAU, unit() * TAU, unit() * TAU);
      // Dividing by the mesh's own box lets `size` set the finished extents whatever shape was
      // generated: 0.5 gives 1.0 by 0.875 by 0.95 before rotation.
      const Vec3 axes = Vec3(2.0f, 1.75f, 1.9f) * size / box;
      Meshes::put(_crowd[g], i, p, axes, unit(), tint, Basis::from_euler(euler), static_cast<float>(g));
    }
    _bounds(_crowd[g], 0.03f);
  }
}

void NuclearVoyage::_build_crescents() {
  const SceneTree* t = tree();
  _crescent_film = Geometry::material(t ? Geometry::package_shader(*t, MembraneShader) : nullptr,
                                      {{"tissue", srgb("#423788")},
                                       {"inner_glow", srgb("#9C83EE")},
                                       {"opacity", 0.22f},
                                       {"iridescence", 0.52f},
                                       {"energy", 0.83f}});
  DNA::Surface out;
  for (int k = 0; k < 3; ++k) {
    const float start = TAU * k / 3.0f + 0.22f;
    // The outward direction at the arc's middle, 0.84 being half of 1.68, is packed from -1..1
    // into the 0..1 range of a colour. The first arc gives about (0.74, 0.94).
    const Color drift((std::cos(start + 0.84f) + 1.0f) / 2.0f, (std::sin(start + 0.84f) + 1.0f) / 2.0f, 1.0f, 1.0f);
    const std::uint32_t base = out.next_index();
    for (int i = 0; i <= 48; ++i) {
      const float u = i / 48.0f;
      const float angle = start + 1.68f * u;
      const Vec3 radial(std::cos(angle), std::sin(angle), 0.0f);
      for (int j = 0; j <= 14; ++j) {
        const float v = j / 14.0f;
        // The first sine is zero at both tips, where the film narrows to a radius near 2.2; midway
        // it spreads from 3.05 to 4.35, before the small ripple.
        const float r = 2.2f + std::sin(PI * u) * (0.85f + 1.3f * v) + 0.13f * std::sin(12.0f * u + v);
        const Vec3 p = radial * r +
                       Vec3(-0.55f, 0.18f, -5.6f - 0.8f * std::cos(PI * v) + 0.37f * std::sin(3.0f * angle));
        out.vertex(p, glm::normalize(Vec3(0, 0, 1) + 0.74f * radial), Vec2(u, v), drift);
      }
    }
    for (std::uint32_t i = 0; i < 48; ++i)
      for (std::uint32_t j = 0; j < 14; ++j) {
        // Rows hold 15 vertices, so a + 1 steps along v and a + 15 along u. With i = 2 and j = 3
        // the corners are base + 33, 34, 49 and 48.
        const std::uint32_t a = base + 15 * i + j;
        out.quad(a, a + 1, a + 16, a + 15);
      }
  }
  _envelope = _forest.root->add_child(std::make_unique<Node3D>("DissolvingProphaseEnvelope"));
  _crescents = scenery_mesh(*_envelope, "ThreeVioletCrescents", out.bake(), _crescent_film);
  _crescents->set_extra_cull_margin(2.0f);
}

// Can be run again; the old ribbon goes first. With no cathedral or replisome it leaves `_ribbon`
// empty and `_chromatin` null, which `_update_scenery` allows for.
void NuclearVoyage::_build_chromatin() {
  if (_chromatin) {
    std::unique_ptr<Node> gone = _chromatin->parent()->remove_child(_chromatin);
    _chromatin = nullptr;
  }
  _ribbon = {};
  if (!_cathedral || !_cathedral->_replisome) return;
  const DNA::Replisome& fork = *_cathedral->_replisome;
  const std::vector<Vec3> landmarks = _cathedral->parental_dna_landmarks();
  constexpr float k = SPINDLE_SCALE / TOTAL_SCALE;
  // Carries fork space into cathedral space, then maps each point p to k * (p - focus), so the
  // focus lands on the forest's origin. The landmarks are already in cathedral space and take just
  // the second step.
  const Transform3D M = Transform3D(Basis::from_scale(Vec3(k)), -k * _cathedral_focus) * fork.transform();
  for (int i = 0; i < RIBBON_POINTS; ++i) {
    const float distance = fork._parent_distance(0.25f * i);
    for (int s = 0; s < 2; ++s)
      _ribbon[s].push_back(i == 0 && landmarks.size() >= 2 ? (landmarks[s] - _cathedral_focus) * k
                                                           : M * fork._rail_at(-1, distance, s));
  }
  DNA::Surface out;
  LivingCell::_sweep(out, _ribbon[0], 0.0017f, 0.0014f, 6, linear("#FFBA4B"));
  LivingCell::_sweep(out, _ribbon[1], 0.0017f, 0.0014f, 6, linear("#EE58B7"));
  // A rung joins the strands at every fourth sample, a step of 4 * 0.25 = 1 in the argument of
  // `_parent_distance`. The last rung reads index 280, so RIBBON_POINTS must be at least 281.
  for (int j = 0; j <= 70; ++j)
    LivingCell::_sweep(out, {_ribbon[0][4 * j], _ribbon[1][4 * j]}, 0.00125f, 0.00125f, 5, linear("#FFDD84"));
  if (!_chromatin_surface) {
    const SceneTree* t = tree();
    _chromatin_surface = Geometry::material(t ? Geometry::package_shader(*t, LadderShader) : nullptr);
  }
  _chromatin = scenery_mesh(*_forest.root, "RegisteredParentalChromatin", out.bake(), _chromatin_surface);
}

// Needs the cargo, crowd and crescents built beforehand, as their materials and nodes are used
// unchecked; the chromatin alone is optional. `retirement` thins the tether and the crowd but not
// the vesicle.
void NuclearVoyage::_update_scenery(float m, float retirement, float specimen) {
  const auto R = [m](float a, float b) { return Spindle::resolve(a, b, m); };
  const float motors = R(28.0f, 100.0f) * (1.0f - retirement);
  const float growth = R(28.0f, 100.0f);
  _update_cargo(specimen, growth * (1.0f - R(240.0f, 580.0f)), growth * (1.0f - R(260.0f, 580.0f)), motors);
  const float crowd = R(22.0f, 95.0f) * (1.0f - retirement);
  Geometry::set_uniform(*_crowd_surface, "tier_fade", crowd);
  if (crowd > 0.0f) {
    Geometry::set_uniform(*_crowd_surface, "motion_phase", specimen);
    Geometry::set_uniform(*_crowd_surface, "batch_to_world", _forest.root->global_transform());
  }
  for (const Batch& batch : _crowd) _batch_nodes[batch.get()]->set_visible(crowd > 0.0f);
  const float crescents = R(75.0f, 180.0f) * (1.0f - R(180.0f, 340.0f));
  Geometry::set_uniform(*_crescent_film, "surface_visibility", crescents);
  Geometry::set_uniform(*_crescent_film, "phase_time", specimen);
  Geometry::set_uniform(*_crescent_film, "crescent_drift", R(110.0f, 340.0f));
  _envelope->set_visible(crescents > 0.0f);
  if (_chromatin_surface)
    Geometry::set_uniform(*_chromatin_surface, "tier_fade", R(110.0f, 280.0f) * (1.0f - R(280.0f, 520.0f)));
  // The limits match the outer ends of the fade above, so the ribbon is not drawn outside its
  // range.
  if (_chromatin) _chromatin->set_visible(m > 110.0f && m < 520.0f);
}

}  // namespace orv::shell
