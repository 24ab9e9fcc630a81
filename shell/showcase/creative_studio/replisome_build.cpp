/*
 * Builds the geometry, instance batches, materials and lights of a DNA replication fork, and
 * leaves the motion to pose. build runs once: it makes small prototype meshes, bakes the ladder
 * and the wires into single surfaces, and creates batches whose instances are later rewritten by
 * index. Two numberings are shared with the posing code: a material's position in _materials and a
 * protein's index in _domains. The curves _parent and _daughters and the frames in _wrap_frames
 * are only read here, so they must be ready beforehand. _loop, _dn_cloud and _pocket_lights are
 * filled here for pose to use.
 */
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/replisome.h"

namespace orv::shell {

using namespace molecular;

namespace {

const Vec2 RAIL_SECTION(0.018f, 0.013f);
const Vec3 BEAD_SIZE(0.019f, 0.019f, 0.024f);
const Vec3 CENTER(0.55f, 2.45f, 1.5f);
const Vec3 PARKED(0.0f, DNA::Replisome::PARKED_Y, 0.0f);
// Entries 0 and 1 colour the two parent strands and the daughter strand that carries each of them
// on; entries 2 and 3 colour the second strand of daughters 0 and 1.
const char* const RAILS[4] = {"#F3A52E", "#F38979", "#FFD68A", "#F99BAA"};
const char* const HISTONE_TINTS[4] = {"#BC4687", "#D85B9F", "#AD74CC", "#754E9D"};
// Entry i goes with _wrap_frames[i], which supplies the axes its eight histone domains are laid
// out on, so the two must stay in the same order.
const std::array<Vec3, 5> WRAP_CENTERS{Vec3(-2.53f, 0.45f, -0.36f), Vec3(-2.56f, 1.38f, -0.65f),
                                       Vec3(-1.77f, 1.69f, -0.63f), Vec3(-1.02f, 1.36f, -0.52f),
                                       Vec3(-1.55f, 0.69f, -0.12f)};

SurfaceArrays arrays_of(const DNA::Surface& s) {
  SurfaceArrays a;
  a.positions = s.vertices;
  a.normals = s.normals;
  a.uvs = s.uv;
  a.indices = s.indices;
  return a;
}

// The sphere of radius 1 the bead and nucleotide are made of.
SurfaceArrays unit_ball() {
  // With a radius of 1, the scale passed to append_mesh is directly the ball's half-extent on each
  // axis.
  primitives::SphereShape shape;
  shape.radius = 1.0f;
  shape.height = 2.0f;
  shape.radial_segments = 8;
  shape.rings = 4;
  SurfaceArrays a = primitives::sphere(shape)->surface(0)->arrays;
  a.uvs.clear();
  return a;
}

}  // namespace

// An eight-sided bar along x made from four rings. The two end rings are inset by 0.00238, so a
// section with half-extents 0.012 by 0.018 narrows to 0.00962 by 0.01562 and the ends look
// bevelled. The last facet argument is 0 for the -x cap and the first two bands, and 1 for the
// last band and the +x cap.
DNA::Surface DNA::Replisome::_half_bar() {
  constexpr float xs[4] = {-0.075f, -0.0715f, 0.0715f, 0.075f};
  constexpr float c = 0.00238f;
  std::array<std::array<Vec3, 8>, 4> rings;
  for (int r = 0; r < 4; ++r) {
    const float inset = (r == 0 || r == 3) ? 0.00238f : 0.0f;
    const float y0 = 0.012f - inset, z0 = 0.018f - inset;
    // The corners run in order round the section, so k and k + 1 always share an edge and the
    // bands below can be built from neighbouring indices.
    const Vec2 yz[8] = {{y0 - c, z0}, {-y0 + c, z0}, {-y0, z0 - c}, {-y0, -z0 + c},
                        {-y0 + c, -z0}, {y0 - c, -z0}, {y0, -z0 + c}, {y0, z0 - c}};
    for (int k = 0; k < 8; ++k) rings[r][k] = Vec3(xs[r], yz[k].x, yz[k].y);
  }
  Surface out;
  out.facet(std::vector<Vec3>(rings[0].begin(), rings[0].end()), Vec3(-1, 0, 0), Color(1, 1, 1, 1), 0.0f);
  out.facet(std::vector<Vec3>(rings[3].begin(), rings[3].end()), Vec3(1, 0, 0), Color(1, 1, 1, 1), 1.0f);
  for (int band = 0; band < 3; ++band)
    for (int k = 0; k < 8; ++k) {
      const int n = (k + 1) % 8;
      // The sum of two neighbouring corners points at the middle of their edge. Its x part,
      // -0.143, is cleared so that the hint points straight out from the bar's axis.
      Vec3 outward = rings[1][k] + rings[1][n];
      outward.x = 0.0f;
      out.facet({rings[band][k], rings[band][n], rings[band + 1][n], rings[band + 1][k]}, outward, Color(1, 1, 1, 1),
                band == 2 ? 1.0f : 0.0f);
    }
  return out;
}

DNA::Surface DNA::Replisome::_bead_mesh() {
  Surface out;
  out.append_mesh(unit_ball(), Transform3D(Basis::from_scale(BEAD_SIZE), Vec3(0.0f)), Color(1, 1, 1, 1));
  return out;
}

DNA::Surface DNA::Replisome::_nucleotide_mesh() {
  const SurfaceArrays ball = unit_ball();
  Surface out;
  out.append_mesh(ball, Transform3D(Basis::from_scale(Vec3(0.01f, 0.007f, 0.006f)), Vec3(-0.013f, 0.002f, 0)),
                  Color(1, 1, 1, 1));
  out.append_mesh(ball, Transform3D(Basis::from_scale(Vec3(0.006f)), Vec3(-0.002f, -0.002f, 0)),
                  Color(0.8f, 0.82f, 0.86f, 1));
  // The three small balls sit at x = 0.004, 0.011 and 0.018, and the sine puts them at y = 0,
  // 0.0029 and -0.0013, a slight zigzag.
  for (int i = 0; i < 3; ++i)
    out.append_mesh(ball,
                    Transform3D(Basis::from_scale(Vec3(0.0045f)),
                                Vec3(0.004f + 0.007f * i, 0.003f * std::sin(1.8f * i), 0)),
                    Color(0.5f, 0.64f, 0.74f, 1));
  return out;
}

// Six thin spikes, one each way along the three axes. Each has four triangles rising from a square
// of half-diagonal 0.006 at the origin to a tip at 0.088. The squares are left open because they
// lie inside the star.
DNA::Surface DNA::Replisome::_star_mesh() {
  Surface out;
  for (int axis = 0; axis < 3; ++axis)
    for (const float sign : {1.0f, -1.0f}) {
      Vec3 dir(0.0f);
      dir[axis] = sign;
      const Basis b = Meshes::along(dir);
      const Vec3 tip = dir * 0.088f;
      const Vec3 corners[4] = {b[0] * 0.006f, b[2] * 0.006f, -b[0] * 0.006f, -b[2] * 0.006f};
      for (int j = 0; j < 4; ++j) {
        const Vec3& a = corners[j];
        const Vec3& c = corners[(j + 1) % 4];
        out.facet({a, c, tip}, a + c, Color(1, 1, 1, 1), 1.0f);
      }
    }
  return out;
}

// Writes one instance, moving it to PARKED when its size is practically zero. A uniform size is
// hidden below about 0.0018, since 3 x 0.0018^2 is just under 0.00001. The scale is still raised
// to _floor on every axis, so a hidden instance keeps a scale of at least _floor. The golden-ratio
// fraction of the index gives neighbouring instances well-spread values that stay the same from
// call to call.
void DNA::Replisome::_put(const Batch& batch, int index, const Vec3& p, const Vec3& size, const Color& srgb_tint,
                          const Basis& frame, float event) const {
  const bool hidden = glm::dot(size, size) < 0.00001f;
  const Vec3 floored = glm::max(size, Vec3(_floor));
  (void)Meshes::put(batch, index, hidden ? PARKED : p, floored, frac(0.618034f * static_cast<float>(index)),
                    srgb_tint.srgb_to_linear(), frame, event);
}

void DNA::Replisome::_domain(int index, const Vec3& p, const Vec3& size, const Color& srgb_tint,
                             const Basis& frame) const {
  // The domain mesh is made with an extent of 0.1, so dividing by 0.1 lets callers give real
  // sizes: 0.13 becomes a scale of 1.3. Change this together with the mesh made in build.
  _put(_domains, index, p, size / 0.1f, srgb_tint, frame);
}

MeshInstance* DNA::Replisome::_add_mesh(const Surface& surface, const std::string& label,
                                        std::shared_ptr<ShaderMaterial> material) {
  MeshInstance* node = Geometry::mesh(*this, surface.bake(), std::move(material));
  node->set_name(label);
  node->set_cast_shadow(ShadowCasting::Off);
  // Enlarges the culling bounds, because the baked vertices do not include the loop_offset that
  // pose sends to material 1.
  node->set_extra_cull_margin(0.25f);
  return node;
}

// Sweeps both strands of one duplex; a negative daughter means the parent. There are four steps
// per base pair and one closing point, so 10 sites give 41 points.
void DNA::Replisome::_bake_rails(Surface& out, int daughter) const {
  const int sites = daughter < 0 ? PARENT_SITES : DAUGHTER_SITES[daughter];
  for (int strand = 0; strand < 2; ++strand) {
    std::vector<Vec3> points;
    std::vector<Vec2> widths;
    for (int i = 0; i <= 4 * sites; ++i) {
      const float q = static_cast<float>(i) / 4.0f;
      // The parent's sites are spaced by _parent_distance, while a daughter's are even, so q =
      // sites lands exactly on the end of the curve.
      const float s = daughter < 0 ? _parent_distance(q) : _daughters[daughter].length * q / sites;
      points.push_back(_rail_at(daughter, s, strand));
      widths.push_back(daughter < 0 ? RAIL_SECTION * _parent_scale(s) : RAIL_SECTION);
    }
    const char* tint = daughter < 0 ? RAILS[strand] : (strand == 0 ? RAILS[daughter] : RAILS[2 + daughter]);
    FrameMath::_sweep(out, points, widths, linear(tint));
  }
}

// Bakes the parts of the ladder that never move into one surface: the parent's rails, its first
// FIXED_SITES base pairs with their beads, and the daughters' rails. The parent's remaining pairs
// and all daughter pairs are instances placed by _pose_ladder.
void DNA::Replisome::_bake_duplex(const Surface& bar, const Surface& bead) {
  // Converted once here, since the same two prototypes are appended for every site.
  const SurfaceArrays bar_arrays = arrays_of(bar);
  const SurfaceArrays bead_arrays = arrays_of(bead);
  Surface out;
  _bake_rails(out, -1);
  for (int n = 0; n < FIXED_SITES; ++n) {
    const float q = static_cast<float>(n);
    const float s = _parent_distance(q);
    const float scale = _parent_scale(s);
    const Transform3D frame = _parent.sample(s);
    const std::array<Vec3, 2> p{_rail_point(frame, q, _parent_phase, scale, 0),
                                _rail_point(frame, q, _parent_phase, scale, 1)};
    const BaseId id = _base_id(n);
    const bool wrapped = s < _exposed_start;
    for (int k = 0; k < 2; ++k)
      out.append_mesh(bar_arrays, _half_pose(p[0], p[1], frame.basis[2], id, k, scale, 1.0f, _floor),
                      _base_color(id, k, wrapped));
    for (int strand = 0; strand < 2; ++strand) {
      const Basis a = Meshes::along(_rail_tangent(-1, s, strand));
      // Moves the tangent from the middle column to z, where BEAD_SIZE is longest, so the bead
      // stretches along its rail. The shift is cyclic, which keeps the frame's handedness.
      const Basis columns(a[2] * scale, a[0] * scale, a[1] * scale);
      out.append_mesh(bead_arrays, Transform3D(columns, p[strand]), linear(RAILS[strand]));
    }
  }
  _bake_rails(out, 0);
  _bake_rails(out, 1);
  _add_mesh(out, "DNA_FixedDuplex", _materials[0]);
}

// Joins the end of parent strand k to the start of strand 0 of daughter k, then places the histone
// domains and their tails. It writes through _domain, so the _domains batch must exist first.
void DNA::Replisome::_build_wires_and_histones() {
  Surface out;
  const std::vector<Vec3> vias[2] = {
      {Vec3(0.15f, 0.68f, 0.14f), Vec3(0.53f, 1.2f, 0.01f), Vec3(1.04f, 0.95f, -0.06f), Vec3(0.83f, 0.66f, -0.025f),
       Vec3(0.51f, 0.5f, 0.12f)},
      {Vec3(0.17f, -0.29f, 0.14f), Vec3(0.39f, -0.51f, 0.2f)}};
  for (int k = 0; k < 2; ++k) {
    std::vector<Vec3> p{_rail_at(-1, _parent.length, k)};
    p.insert(p.end(), vias[k].begin(), vias[k].end());
    p.push_back(_rail_at(k, 0.0f, 0));
    std::vector<Vec3> t(p.size());
    t.front() = _rail_tangent(-1, _parent.length, k);
    t.back() = _rail_tangent(k, 0.0f, 0);
    // Inner tangents follow the chord between the two neighbours. Both curve pieces that meet at a
    // point use the same tangent, so the wire has no kink there; the end tangents come from the
    // rails it joins.
    for (std::size_t i = 1; i + 1 < p.size(); ++i) t[i] = glm::normalize(p[i + 1] - p[i - 1]);
    std::vector<Vec3> points;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
      // Handles scale with the chord, so short pieces do not overshoot: a chord of 0.5 gives
      // handles of 0.14.
      const float h = 0.28f * glm::length(p[i] - p[i + 1]);
      FrameMath::_cubic(points, p[i], p[i] + h * t[i], p[i + 1] - h * t[i + 1], p[i + 1]);
    }
    FrameMath::_sweep(out, points, std::vector<Vec2>(points.size(), RAIL_SECTION), linear(RAILS[k]), k == 0);
    // Only the first, longer wire is kept as a curve; _pose_domains threads proteins along it.
    if (k == 0) _loop = ArcTable(points);
  }
  for (int i = 0; i < 5; ++i) {
    const Basis& w = _wrap_frames[i];
    // Two layers of four, the upper one turned by 45 degrees to sit over the gaps of the lower.
    // For i = 1 and j = 5 the angle is 90 + 45 = 135 degrees and the domain index is 13. Indices 0
    // to 39 are used up here, and _pose_domains starts at 40.
    for (int j = 0; j < 8; ++j) {
      const bool upper = j >= 4;
      const float angle = TAU * static_cast<float>(j % 4) / 4.0f + (upper ? PI / 4.0f : 0.0f);
      const Vec3 r = w[0] * std::cos(angle) + w[1] * std::sin(angle);
      const float side = upper ? 1.0f : -1.0f;
      const Vec3 at = WRAP_CENTERS[i] + 0.145f * r + side * 0.078f * w[2];
      const Color tint = srgb(HISTONE_TINTS[(i + j) % 4]);
      _domain(8 * i + j, at, Vec3(0.13f, 0.111f, 0.124f), tint, w);
      // Keeps the domains whose parity matches the wrap's, which gives four tails per wrap, 20 in
      // total.
      if (j % 2 != i % 2) continue;
      const Vec3 a = glm::normalize(r + side * 0.63f * w[2]);
      const Vec3 curl = glm::cross(a, w[2]);
      // Lengths spread between 0.18 and 0.29. The two inner control points below lean to opposite
      // sides by 0.044, which bends the tail into an S.
      const float length = 0.18f + 0.11f * frac(0.618034f * static_cast<float>(8 * i + j));
      const Vec3 root = at + 0.078f * a;
      std::vector<Vec3> tail;
      FrameMath::_cubic(tail, root, root + 0.46f * length * a + 0.044f * curl,
                        root + 0.7f * length * a - 0.044f * curl, root + length * a);
      std::vector<Vec2> widths(tail.size());
      for (std::size_t n = 0; n < tail.size(); ++n) {
        const float u = tail.size() > 1 ? static_cast<float>(n) / static_cast<float>(tail.size() - 1) : 0.0f;
        widths[n] = Vec2(mix(0.01f, 0.003f, u));
      }
      FrameMath::_sweep(out, tail, widths, tint.srgb_to_linear());
    }
  }
  _add_mesh(out, "DNA_TemplatesAndHistoneTails", _materials[1]);
}

// The order matters: _pose_glints drives light 0 at the fork and light 1 + k at daughter k. The
// energies given here last only until the first pose, which overwrites them.
void DNA::Replisome::_add_lights() {
  struct Lamp {
    const char* name;
    Vec3 at;
    const char* tint;
    float range, energy;
  };
  const Lamp lamps[3] = {
      {"HelicaseCatalyticLight", Vec3(0.02f, 0.12f, 0.33f), "#FFC16A", 0.82f, 0.8f},
      {"UpperPocketLight", _daughters[0].frames.front().origin + Vec3(0, 0.07f, 0.27f), "#FFC68E", 0.6f, 0.6f},
      {"LowerPocketLight", _daughters[1].frames.front().origin + Vec3(0, 0.04f, 0.29f), "#FF9BA1", 0.64f, 0.66f}};
  for (int i = 0; i < 3; ++i) {
    auto* light = add_child(std::make_unique<Light>(Light::Kind::Omni, lamps[i].name));
    light->set_position(lamps[i].at);
    light->set_cull_mask(MOLECULAR_LAYER);
    light->volumetric_fog_energy = 0.08f;
    light->color = srgb(lamps[i].tint);
    light->range = lamps[i].range;
    light->energy = lamps[i].energy;
    // The scene node owns the light; this is a plain pointer, valid while the light stays a child.
    _pocket_lights[i] = light;
  }
}

void DNA::Replisome::build(Meshes& meshes) {
  (void)meshes;
  // A second call would add every mesh, batch and light again and shift the material indices.
  if (_built) return;
  _built = true;
  set_name("NuclearReplication");
  set_position(CENTER);
  std::shared_ptr<Shader> ladder, globule;
  // The shaders are fetched through the scene tree, so the node has to be in a tree before build;
  // otherwise the materials are made with null shaders.
  if (const SceneTree* t = tree()) {
    ladder = Geometry::package_shader(*t, LadderShader);
    globule = Geometry::package_shader(*t, GlobuleShader);
  }
  const Surface bar = _half_bar();
  const Surface bead = _bead_mesh();
  // Push order fixes the indices used below and in pose: 0 baked duplex and phosphates, 1 wires
  // and tails, 2 moving bases, 3 proteins, 4 nucleotides, 5 glints. A new material belongs at the
  // end.
  _materials.push_back(Geometry::material(ladder));
  _materials.push_back(Geometry::material(ladder));
  _materials.push_back(Geometry::material(ladder, {{"moving_batch", true}}));
  _bake_duplex(bar, bead);
  _bases = Meshes::instances(*this, "DNA_TravelingBaseHalves", bar.bake(), _materials[2], MOVING_HALVES);
  _phosphates = Meshes::instances(*this, "DNA_TravelingPhosphates", bead.bake(), _materials[0], DAUGHTER_HALVES);
  _materials.push_back(Geometry::material(globule, {{"scattering", srgb("#9ECEDB")},
                                                    {"surface_emission", 0.14f},
                                                    {"depth_strength", 0.2f},
                                                    {"abyss_color", srgb("#051A22")}}));
  _domains = Meshes::instances(*this, "Replisome_ProteinDomains",
                               Meshes::connolly_surface(84341, 3, Vec3(0.1f)), _materials[3], DOMAINS);
  _materials.push_back(Geometry::material(ladder, {{"moving_batch", true}, {"self_luminance", 0.55f}}));
  _dntps = Meshes::instances(*this, "Replisome_dNTPs", _nucleotide_mesh().bake(), _materials[4], DNTPS);
  _materials.push_back(
      Geometry::material(ladder, {{"moving_batch", true}, {"event_emission", Vec3(2.8f, 2.3f, 1.3f) * 1.6f}}));
  _glints = Meshes::instances(*this, "Replisome_SynthesisGlints", _star_mesh().bake(), _materials[5], GLINTS);
  _build_wires_and_histones();
  // Resting places of the free nucleotides relative to a pocket: 54 spiral directions at radii
  // from 0.55 to 1.05, shifted by 0.22 in z. Point 1, for example, has radius 0.55 + 0.5 x 0.618 =
  // 0.859.
  for (int i = 0; i < 54; ++i)
    _dn_cloud.push_back(Meshes::spiral_point(i, 54) * (0.55f + 0.5f * frac(0.618034f * static_cast<float>(i))) +
                        Vec3(0, 0, 0.22f));
  _add_lights();
}

// Reaches only materials that already exist, so it does nothing before build.
void DNA::Replisome::set_tier_fade(float factor) {
  for (const auto& m : _materials) Geometry::set_uniform(*m, "tier_fade", factor);
}

}  // namespace orv::shell
