// What the motors haul: six membrane vesicles with their coats of channel
// proteins, collars and cages, twelve protein payloads, and the coiled-coil
// stalks that tie each cargo to its motor's socket.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/noise.h"
#include "engine/math/quat.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/noise_texture.h"
#include "engine/render/shader.h"
#include "engine/render/shader_library.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/pdb_kit.h"

namespace orv::shell {
namespace {

Basis about(const Vec3& axis, float angle) { return Basis::from_axis_angle(axis, angle); }
Basis arc(const Vec3& from, const Vec3& to) { return Basis::from_quat(Quat::shortest_arc(from, to)); }

// 0xRRGGBBAA as an sRGB colour.
Color pigment_alpha(std::uint32_t rgba) {
  // The upper 24 bits are the colour and the low byte is alpha: 0xFFBB7200 splits into 0xFFBB72
  // and alpha 0.
  Color c = pigment(rgba >> 8);
  c.a = static_cast<float>(rgba & 0xffu) / 255.0f;
  return c;
}

// Reads the first surface alone, so the mesh must have one. The box is computed from the vertices
// again on each call.
Aabb bounds(const Mesh& mesh) { return mesh.surfaces().front().arrays.compute_aabb(); }

// The transform that scales `mesh` by `scale` along `basis` and lands its
// box centre on `at`.
Transform3D landing(const Mesh& mesh, const Basis& basis, const Vec3& at) {
  // The basis is applied about the mesh origin, so the moved centre is subtracted: basis * centre
  // + (at - basis * centre) is exactly `at`.
  return Transform3D(basis, at - basis * bounds(mesh).center());
}

}  // namespace

// Bakes a 48-cubed cellular noise volume, or returns null if baking fails. The second-nearest
// minus nearest distance is smallest along cell borders, which yields patches with distinct
// outlines.
std::shared_ptr<Texture3D> CytoskeletonWalkers::_lipid_texture() {
  NoiseSettings settings;
  settings.type = NoiseType::Cellular;
  settings.frequency = 0.16f;
  settings.fractal = NoiseFractal::None;
  settings.cellular_return = CellularReturn::Distance2Sub;
  std::shared_ptr<Texture3D> out;
  if (noise_texture_3d(Noise(settings), Vec3i(48), {}, out) != Error::Ok) return nullptr;
  return out;
}

// A unit sphere of 62 vertices and 120 triangles. Having radius 1 about the origin, each position
// doubles as its normal, and the pose passed to _coat_patch sets its real size.
std::shared_ptr<Mesh> CytoskeletonWalkers::_granule() {
  MeshBuilder st;
  const auto vertex = [&](const Vec3& n) {
    st.set_normal(n);
    st.add_vertex(n);
  };
  vertex(Vec3(0, 1, 0));
  for (int k = 1; k <= 5; ++k)
    for (int j = 0; j < 12; ++j) {
      const float b = kPiF * static_cast<float>(k) / 6.0f, a = kTauF * static_cast<float>(j) / 12.0f;
      vertex(Vec3(std::sin(b) * std::cos(a), std::cos(b), std::sin(b) * std::sin(a)));
    }
  vertex(Vec3(0, -1, 0));
  // One top vertex and five rings of 12 come before it, so the bottom pole is number 61 and the
  // last ring starts at 49.
  const int bottom = 61;
  const auto tri = [&](int a, int b, int c) {
    for (int i : {a, b, c}) st.add_index(static_cast<std::uint32_t>(i));
  };
  for (int j = 0; j < 12; ++j) {
    const int next = (j + 1) % 12;
    tri(0, 1 + j, 1 + next);
    tri(bottom, bottom - 12 + next, bottom - 12 + j);
    // Ring r starts at 1 + 12 * r. Four passes join the five rings, two triangles per cell, and
    // `next` wraps so that the last column closes onto the first.
    for (int r = 0; r < 4; ++r) {
      const int k = 1 + 12 * r;
      tri(k + j, k + 12 + j, k + next);
      tri(k + next, k + 12 + j, k + 12 + next);
    }
  }
  return st.commit();
}

// Copies a posed mesh into the shared builder and returns the next free vertex number. `first`
// must equal the number of vertices already in the builder, so each caller has to carry the
// returned value on to the next patch.
int CytoskeletonWalkers::_coat_patch(MeshBuilder& st, const Mesh& mesh, const Transform3D& pose, const Color& ink,
                                     int first, bool use_pdb_colors) {
  const SurfaceArrays& s = mesh.surfaces().front().arrays;
  // The inverse transpose keeps normals perpendicular to the surface under uneven scaling, which
  // the collar heads have. The basis must be invertible, so no axis may be scaled to zero.
  const Basis normal_basis = pose.basis.inverse().transposed();
  const Color linear = ink.srgb_to_linear();
  // Maps source vertices to builder numbers, with -1 for not yet copied. Shared vertices are added
  // once, and those no triangle uses are left out.
  std::vector<int> number(s.positions.size(), -1);
  int next = first;
  const auto emit = [&](std::uint32_t v) {
    if (number[v] < 0) {
      number[v] = next++;
      Color c = linear;
      if (use_pdb_colors && v < s.colors.size()) {
        // Keeps 22 percent of the mesh's own colour as variation under the tint and forces alpha
        // to 1. Without this branch the ink's alpha passes through, which the lumen granules rely
        // on.
        c = s.colors[v].lerp(linear, 0.78f);
        c.a = 1.0f;
      }
      st.set_color(c);
      st.set_uv(Vec2(0.0f));
      // A mesh without normals falls back to +Y. The result is normalised again because the
      // inverse transpose changes lengths.
      st.set_normal(cell_math::unit(normal_basis * (v < s.normals.size() ? s.normals[v] : Vec3(0, 1, 0))));
      st.add_vertex(pose * s.positions[v]);
    }
    st.add_index(static_cast<std::uint32_t>(number[v]));
  };
  if (s.indices.empty())
    for (std::uint32_t v = 0; v < s.positions.size(); ++v) emit(v);
  else
    for (std::uint32_t v : s.indices) emit(v);
  return next;
}

// Sets nine heads in an outer ring and five in a raised inner one around the +Y pole of the unit
// vesicle. _pose_cargo later turns that pole toward the socket, so the stalk ends inside this
// collar.
int CytoskeletonWalkers::_cargo_collar(MeshBuilder& st, Kit& kit, int first) {
  for (int i = 0; i < 14; ++i) {
    const bool outer = i < 9;
    const std::shared_ptr<Mesh> mesh = kit.mesh("kinesin_head_9l7m", outer ? 240 : 480);
    // The two rings ask for different triangle counts, so either request can fail. The heads
    // placed so far stay and the count remains correct for the next patch.
    if (!mesh) return first;
    const float fi = static_cast<float>(i);
    // Inner heads use i = 9 to 13. Five consecutive numbers over 5 still land on five different
    // angles, so no offset is needed.
    const float a = kTauF * fi / (outer ? 9.0f : 5.0f);
    const Vec3 radial(std::cos(a), 0.0f, std::sin(a));
    const float width = (outer ? 0.102f : 0.092f) + 0.012f * std::sin(1.73f * fi);
    Vec3 centre = outer ? radial * (0.085f + 0.014f * std::cos(3 * a)) : radial * 0.033f;
    centre.y = outer ? 1.008f + 0.012f * std::sin(4 * a) : 1.048f;
    const Basis turn = about(Vec3(0, 1, 0), -a) * about(Vec3(0, 0, 1), outer ? 0.72f : -0.48f);
    const Vec3 size = bounds(*mesh).size;
    const Vec3 want(1.18f * width, width, 0.89f * width);
    // Scales each axis on its own so the head's box takes the wanted size whatever its original
    // proportions. The floor guards against a flat mesh with a zero side.
    const Basis axes = turn.scaled_local(Vec3(want.x / std::max(size.x, 1e-9f), want.y / std::max(size.y, 1e-9f),
                                              want.z / std::max(size.z, 1e-9f)));
    const Color ink = outer ? pigment(0xEF9165).lerp(pigment(0xAC5784), 0.5f + 0.5f * std::cos(4 * a)) : pigment(0xFFE19D);
    first = _coat_patch(st, *mesh, landing(*mesh, axes, centre), ink, first, true);
  }
  return first;
}

// Builds part of a truncated icosahedron, the football pattern of hexagons and pentagons, from the
// 12 corners of an icosahedron and lays bent struts along its edges.
int CytoskeletonWalkers::_coat_cage(MeshBuilder& st, int first) {
  const float phi = 1.618034f;
  std::vector<Vec3> ico;
  for (float s1 : {-1.0f, 1.0f})
    for (float s2 : {-1.0f, 1.0f}) {
      ico.emplace_back(0.0f, s1, s2 * phi);
      ico.emplace_back(s1, s2 * phi, 0.0f);
      ico.emplace_back(s2 * phi, 0.0f, s1);
    }
  std::vector<Vec3> hubs;
  float length = 0.0f;
  for (const Vec3& a : ico)
    for (const Vec3& b : ico)
      if (std::abs(glm::dot(a - b, a - b) - 4.0f) < 1e-3f) {
        const Vec3 h = a + (b - a) / 3.0f;
        length = glm::length(h);
        hubs.push_back(h / length);
      }
  // The cut edges are 2/3 long before the hubs are pushed onto the unit sphere. Dividing by the
  // hub distance, the same for every hub by symmetry, gives about 0.404.
  const float edge = (2.0f / 3.0f) / length;
  std::vector<Vec3> side;
  // Keeps the hubs on one side, mostly below, so the cage covers part of the vesicle and stays
  // away from the collar at +Y.
  for (const Vec3& h : hubs)
    if (glm::dot(h, Vec3(0.36f, -0.83f, -0.42f)) > 0.08f) side.push_back(h);
  const std::vector<float> radius = {0.013f, 0.009f, 0.013f};
  const std::vector<Color> ink = {pigment(0xCD9C60), pigment(0x946C64), pigment(0xCD9C60)};
  for (std::size_t i = 0; i < side.size(); ++i)
    for (std::size_t j = i + 1; j < side.size(); ++j) {
      const Vec3 a = side[i], b = side[j];
      // Hubs one edge length apart are neighbours, and starting j at i + 1 gives each strut once.
      if (std::abs(glm::length(a - b) - edge) > 0.001f) continue;
      // A straight strut would cut through the unit sphere. The middle is lifted to 1.012 and
      // nudged sideways, so the strut arches over the membrane between ends seated at 0.994.
      const Vec3 mid = 1.012f * cell_math::unit(a + b) + 0.012f * cell_math::unit(glm::cross(a, b));
      first = _tube(st, {0.994f * a, mid, 0.994f * b}, radius, ink, 5, first);
    }
  return first;
}

std::shared_ptr<Mesh> CytoskeletonWalkers::_coat(Kit& kit, bool xr) {
  std::shared_ptr<Mesh> coat;
  // The coroutine holds `coat` and `kit` by reference, so it is run to its end here while both are
  // still alive.
  Resumable making = _coating(kit, xr, coat);
  making.finish();
  return coat;
}

// `out` is assigned in the last step and stays as it was until then. `kit` and `out` must outlive
// the coroutine. With reduce_later the full mesh is handed out even for xr, leaving the reduction
// to _reduce_coat_later.
Resumable CytoskeletonWalkers::_coating(Kit& kit, bool xr, std::shared_ptr<Mesh>& out, bool reduce_later) {
  struct Kind {
    const char* id;
    int triangles;
    std::uint32_t tone;
    float size;
  };
  const Kind kinds[] = {{"lipid_cluster_7smm", 240, 0x8561CB, 0.123f},
                        {"receptor_nicotinic_7smm", 360, 0x527ABA, 0.112f},
                        {"receptor_trpv1_5irz", 360, 0xBE91D6, 0.112f},
                        {"receptor_integrin_8gcd", 360, 0xA192DE, 0.112f},
                        {"receptor_glua2_5weo", 360, 0x6B69B6, 0.112f}};
  MeshBuilder st;
  int first = 0;
  const std::shared_ptr<Mesh> granule = _granule();
  for (int i = 0; i < 16; ++i) {
    const float fi = static_cast<float>(i);
    // Sixteen evenly spread sites on the unit sphere, from y = 0.9375 to -0.9375. The half step
    // keeps them off the exact poles.
    const float y = 1.0f - 2.0f * (fi + 0.5f) / 16.0f, a = 2.399963f * fi;
    const Vec3 n(std::cos(a) * std::sqrt(1 - y * y), y, std::sin(a) * std::sqrt(1 - y * y));
    // Even sites take the lipid cluster and odd ones cycle through the four receptors: 1, 3, 5, 7
    // pick kinds 1 to 4 and 9 starts over. That makes eight clusters and two of each receptor.
    const Kind& kind = kinds[i % 2 == 0 ? 0 : 1 + (i / 2) % 4];
    if (const std::shared_ptr<Mesh> mesh = kit.mesh(kind.id, kind.triangles)) {
      const float scale = kind.size / std::max(bounds(*mesh).longest_axis_size(), 1e-9f);
      // Applied right to left: scale, spin about the protein's own axis, then tilt +Y onto the
      // outward normal.
      const Basis basis = (arc(Vec3(0, 1, 0), n) * about(Vec3(0, 1, 0), a)).scaled_local(Vec3(scale));
      first = _coat_patch(st, *mesh, landing(*mesh, basis, n), pigment(kind.tone), first, true);
    }
    if (i % 2 == 0) {
      // Lumen granules: alpha 0 marks them for the shader.
      const float scale = 0.015f + 0.027f * fractf(0.382f * fi);
      // Granules sit 0.3 to 0.73 of the radius out and are at most 0.042 in size, so they stay
      // well inside the membrane.
      const Transform3D pose(Basis().scaled_local(Vec3(scale)), n * (0.3f + 0.43f * fractf(0.618f * fi)));
      first = _coat_patch(st, *granule, pose, pigment_alpha(i % 4 != 0 ? 0xFFBB7200u : 0x88CBE600u), first);
    }
    if (i % 4 == 3) co_yield 0;
  }
  first = _cargo_collar(st, kit, first);
  co_yield 0;
  (void)_coat_cage(st, first);
  co_yield 0;
  std::shared_ptr<Mesh> coat = st.commit();
  out = xr && !reduce_later ? kit.reduce_mesh("vesicle_coat", coat, COAT_XR_TRIANGLES) : coat;
}

// Starts reducing the coat ahead of need and tries at once to collect it. Until a result is taken,
// the batch goes on drawing the full coat.
void CytoskeletonWalkers::_reduce_coat_later(Kit& kit, const std::shared_ptr<Mesh>& coat) {
  _coat_reduction = std::make_unique<ReductionAhead>(tree(), kit, "vesicle_coat", coat, COAT_XR_TRIANGLES);
  _take_coat_levels();
}

void CytoskeletonWalkers::_take_coat_levels() {
  // Does nothing until both the reduction and the coat batch exist, and returns again while no
  // result is ready. It has to be called repeatedly; after the swap the job is gone and further
  // calls have no effect.
  if (!_coat_reduction || !_coats || !_coats->multimesh()) return;
  std::shared_ptr<Mesh> reduced = _coat_reduction->take();
  if (!reduced) return;
  _coat_reduction.reset();
  // The bounds the batch culls by are the whole coat's.
  if (const std::optional<Aabb> box = _coats->multimesh()->mesh()->custom_aabb()) reduced->set_custom_aabb(*box);
  _coats->multimesh()->set_mesh(std::move(reduced));
}

void CytoskeletonWalkers::_cargo_materials(std::shared_ptr<Texture3D> lipid_domains) {
  const std::string package = is_inside_tree() ? tree()->paths().package_dir() : std::string();
  const std::shared_ptr<Shader> membrane = ShaderLibrary(package).load("showcase/living_scale/cargo_membrane");
  if (!membrane) log::warn("CytoskeletonWalkers: the cargo membrane shader is missing; the vesicles draw plain");
  _membrane_material = std::make_shared<ShaderMaterial>(membrane);
  // A texture prepared beforehand is used if given. Otherwise the volume is baked here, in this
  // call.
  _lipid_domains = lipid_domains ? std::move(lipid_domains) : _lipid_texture();
  _membrane_material->set_parameter("lipid_domains", _lipid_domains);
  // The coat shares the membrane's shader source, switched by a define. If the shader failed to
  // load, both materials are made without one.
  _coat_material = std::make_shared<ShaderMaterial>(membrane ? membrane->with_define("CARGO_COAT") : nullptr);
}

void CytoskeletonWalkers::_cargo_shapes(std::shared_ptr<Mesh> coat) {
  // Reaches 1.61 vesicle radii each way from the centre, leaving room beyond the unit sphere for
  // collar, proteins and cage. Both meshes take it, so a vesicle and its coat are culled by the
  // same bounds.
  const Aabb cube(Vec3(-1.61f), Vec3(3.22f));
  std::shared_ptr<Mesh> skin = _immersive ? _sphere(40, 19) : _sphere(64, 31);
  skin->set_custom_aabb(cube);
  coat->set_custom_aabb(cube);
  _vesicles = _batch("SixTranslucentCargoVesicles", std::move(skin), _membrane_material);
  _coats = _batch("VesiclePDBChannelsClathrinAndCargo", std::move(coat), _coat_material);
  for (Batch* batch : {_vesicles, _coats}) {
    // Placeholder instances, one per vesicle. _pose_cargo later puts the same number in the same
    // order and finishes the batch again.
    for (int i = 0; i < 6; ++i) batch->put(Transform3D(), Color(1, 1, 1, 1));
    batch->finish();
  }
}

void CytoskeletonWalkers::_make_payloads(Kit& kit) {
  struct Kind {
    const char* label;
    const char* id;
    std::uint32_t tone;
  };
  const Kind kinds[2] = {{"PrefoldinPayloads", "crowd_prefoldin_7wu7", 0x8B67CB},
                         {"TubulinPayloads", "tubulin_dimer_9l7m", 0x66BAB7}};
  for (int k = 0; k < 2; ++k) {
    std::shared_ptr<Mesh> mesh = kit.mesh(kinds[k].id);
    // A reference to the member pointer, so assigning it sets _prefoldins or _tubulins itself. A
    // null left here is what _pose_cargo checks before drawing that kind.
    Batch*& batch = k == 0 ? _prefoldins : _tubulins;
    if (!mesh) {
      log::warn("CytoskeletonWalkers: kit mesh %s missing; %s is left out", kinds[k].id, kinds[k].label);
      batch = nullptr;
      continue;
    }
    const Aabb box = bounds(*mesh);
    PayloadKind& kind = _payload_kinds[static_cast<std::size_t>(k)];
    kind.centre = box.center();
    // Makes the longest side 0.008, twice the 0.004 that _haul uses as a payload's radius.
    kind.scale = 0.008f / std::max(box.longest_axis_size(), 1e-9f);
    // The lowest point, preferring the middle: where the stalk holds it.
    float best = 0.0f;
    bool found = false;
    for (const Vec3& p : mesh->surfaces().front().arrays.positions) {
      const Vec3 d = p - kind.centre;
      // Depth below the centre, less 0.55 of the distance from the vertical axis. A point 1.0 down
      // and 0.2 out scores 0.89 and beats one 1.05 down but 0.6 out, which scores 0.72.
      const float score = -d.y - 0.55f * glm::length(Vec2(d.x, d.z));
      // `found` lets the first vertex in whatever its score, since every score may be negative. On
      // a tie the earlier vertex stays.
      if (!found || score > best) {
        best = score;
        kind.contact = p;
        found = true;
      }
    }
    batch = _batch(kinds[k].label, mesh, kit.material(kinds[k].id, pigment(kinds[k].tone), 0.18f, false, false));
    for (int i = 0; i < 6; ++i) batch->put(Transform3D(), Color(1, 1, 1, 1));
    batch->finish();
  }
  _coil_material = _enamel(0.095f, false, false, true);
  _coils = _batch("FlexibleCargoCoiledCoils", _shaft(true, false, _immersive), _coil_material);
  _coils->set_extra_cull_margin(0.004f);
  for (int s = 0; s < MOTOR_COUNT; ++s)
    _coils->put(Transform3D(), s == 0 ? pigment(0xFFD797)
                                      : pigment(0xAD879B).lerp(pigment(0xC79B6B), static_cast<float>(s % 3) / 2.0f));
  _coils->finish();
}

// Stores where a cargo rests and where its socket is; _pose_cargo reads both, so each motor must
// be hauled first. Ids 0 to 5 are vesicles and the rest are payloads.
void CytoskeletonWalkers::_haul(int id, const Transform3D& socket) {
  const bool vesicle = id < 6;
  const float radius = vesicle ? CARGO_RADII[static_cast<std::size_t>(id)] : 0.004f;
  Vec3 offset = _titan_offset;
  if (id != 0) {
    const float c = vesicle ? 0.005f : 0.0024f, h = vesicle ? 0.0082f : 0.0042f;
    // The offset is in the socket's own frame: up by the radius plus a gap, and back along z. A
    // payload gets y = 0.004 + 0.0042 = 0.0082 and z = -0.00448.
    offset = Vec3(c * std::sin(2.39f * static_cast<float>(id)), radius + h, -0.62f * radius - 0.002f);
    // Vesicle 1 keeps its distance from the socket but is swung to a different side.
    if (id == 1) offset = glm::length(offset) * glm::normalize(Vec3(0.01f, 0.01f, -0.011f));
  }
  _cargo_rest[static_cast<std::size_t>(id)] = Transform3D(socket.basis, socket * offset);
  _cargo_sockets[static_cast<std::size_t>(id)] = socket.origin;
}

// Every pose is worked out from the rest transforms and t, with nothing carried over between
// calls, so any time can be posed directly.
void CytoskeletonWalkers::_pose_cargo(double t) {
  const float time = static_cast<float>(t);
  const Vec3 up(0, 1, 0);
  for (int id = 0; id < MOTOR_COUNT; ++id) {
    const Transform3D& rest = _cargo_rest[static_cast<std::size_t>(id)];
    const Vec3 socket = _cargo_sockets[static_cast<std::size_t>(id)];
    const float fid = static_cast<float>(id);
    Vec3 endpoint;
    if (id < 6) {
      // The collar's pole always faces the socket; the vesicle spins about it.
      const Vec3 normal = cell_math::unit(socket - rest.origin);
      // The transpose undoes a pure rotation, so the rest basis must be orthonormal. It brings the
      // socket direction into the rest frame, where the arc can turn +Y onto it.
      const Basis align = arc(up, cell_math::unit(rest.basis.transposed() * normal));
      // The spin is applied first, about +Y, so it leaves the pole where it is. Adding the id
      // gives each vesicle a different starting angle.
      const Basis turn = rest.basis * align * about(up, 0.16f * time + fid);
      const Transform3D pose(turn.orthonormalized().scaled_local(Vec3(CARGO_RADII[static_cast<std::size_t>(id)])),
                             rest.origin);
      _vesicles->put(pose, Color(1, 1, 1, 1));
      _coats->put(pose, Color(1, 1, 1, 1));
      // The pole of the unit sphere, which after the pose lies one radius from the centre on the
      // side facing the socket. The stalk ends there.
      endpoint = pose * up;
    } else {
      // Payload ids alternate between the kinds: 6 is a prefoldin, 7 a tubulin, 8 a prefoldin
      // again.
      const int slot = id - 6, k = slot % 2;
      const PayloadKind& kind = _payload_kinds[static_cast<std::size_t>(k)];
      const Basis turn = rest.basis * about(up, 0.12f * time + fid) *
                         about(Vec3(1, 0, 0), 0.17f * std::sin(0.52f * time + fid));
      const Basis basis = turn.scaled_local(Vec3(kind.scale));
      // Subtracting the turned and scaled centre makes the payload rotate about the middle of its
      // box instead of the mesh origin.
      const Transform3D pose(basis, rest.origin - basis * kind.centre);
      if (Batch* batch = k == 0 ? _prefoldins : _tubulins) batch->put(pose, Color(1, 1, 1, 1));
      // The contact point is kept in mesh coordinates, so the same pose carries it along and the
      // stalk follows as the payload turns and rocks.
      endpoint = pose * kind.contact;
    }
    const float r = id == 0 ? 0.00104f : (id < 6 ? 0.00072f : 0.00043f);
    _coils->put(_span_pose(socket, endpoint, r), Color(1, 1, 1, 1));
  }
  // Closes the round of puts for each batch. The null check covers a payload kind whose mesh was
  // missing.
  for (Batch* batch : {_vesicles, _coats, _prefoldins, _tubulins, _coils})
    if (batch) batch->finish();
}

}  // namespace orv::shell
