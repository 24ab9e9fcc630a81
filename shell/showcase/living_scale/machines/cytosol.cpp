/*
 * Lays out and builds the static surroundings of the journey: twisted fibre bundles, a crowd of
 * five protein species and a mist of fine motes. A Layout samples the camera path into a table,
 * then draws fibres and scatter points from one random generator, rejecting fibres and proteins
 * that come too near that path. The work is split into stages that share one held state and must
 * run once each, in list order, since later stages read what earlier ones left and the generator
 * runs on through them. The kit and the journey are held by reference and must outlive the stages
 * that use them.
 */
#include "shell/showcase/living_scale/machines/cytosol.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/jobs/ahead.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/pdb_kit.h"

namespace orv::shell {
namespace {

constexpr const char* kSuspension = "showcase/living_scale/suspension";
constexpr const char* kDust = "showcase/living_scale/soluble";
// The distance between a fibre's points along its bundle.
constexpr float fibre_pitch(bool immersive) { return immersive ? 1.83f : 1.06f; }

using cell_math::smooth;
using cell_math::unit;

}  // namespace

// One group of motes is strung both ways along RAY from SHAFT, with a normal spread of 30 times
// RAY.
const Vec3 Cytosol::SHAFT(-7, 16, 467);
const Vec3 Cytosol::RAY(0.49f, -0.86f, 0.33f);
const std::array<Color, 3> Cytosol::FIBERS{pigment(0x659DA7), pigment(0x8C8DCC), pigment(0x62C5BA)};
// A row gives centre, direction, span, fibre count, arch, stain and lead-in. The stain indexes
// FIBERS, so it must stay within 0 to 2, and no direction may lie along z, because _screen crosses
// it with that axis to get its normal.
const std::array<Cytosol::Bundle, 14> Cytosol::THREADS{{
    {{95, -27, 903}, {1, 0.7f, -0.21f}, 203, 5, 8, 1, 0},
    {{86, -19, 868}, {1, 0.61f, -0.22f}, 235, 3, 13, 2, 0},
    {{35, 26, 841}, {-0.81f, 1, 0.26f}, 213, 6, -9, 0, 0},
    {{-14, 9, 792}, {0.2f, 1, 0.47f}, 249, 3, -13, 1, 0},
    {{16, -36, 790}, {-0.63f, 0.34f, 1}, 224, 4, 8, 2, 0},
    {{-38, 18, 748}, {-0.42f, 1, -0.18f}, 221, 5, -7, 0, 0},
    {{58, -14, 724}, {0.5f, 1, -0.23f}, 252, 4, -11, 1, 0},
    {{-23, 31, 694}, {1, -0.63f, 0.03f}, 205, 5, 8, 2, 0},
    {{-41, -37, 704}, {1, 0.21f, 0.26f}, 244, 5, 8, 1, 0},
    {{-19, -30, 598}, {1, 0.45f, -0.15f}, 223, 3, 5, 0, 0},
    {{20, 29, 612}, {-1, 0.24f, 0.11f}, 222, 6, 6, 1, 0},
    {{53, 1, 591}, {0.21f, -0.42f, 1}, 254, 4, 9, 2, 138},
    {{-51, 26, 448}, {-1, 0.58f, 0.46f}, 247, 4, -15, 0, 0},
    {{58, -40, 412}, {1, 0.52f, -0.36f}, 298, 3, 6, 2, 0},
}};
// The index is the kind used throughout: SPECIES, TINTS, SIZE and the layout's solids must keep
// the same order. Kind 0 is the ribosome, whose mesh comes from the caller rather than from the
// kit.
const std::array<const char*, 5> Cytosol::SPECIES{"crowd_ribosome_6qzp", "crowd_proteasome_6msb", "crowd_tric_7wu7",
                                                  "crowd_prefoldin_7wu7", "crowd_timeless_7pfo"};
const std::array<Color, 5> Cytosol::TINTS{pigment(0x8FDCC1), pigment(0xE49D68), pigment(0x9F79AC),
                                          pigment(0x6DC5D5), pigment(0xC4798C)};

Cytosol::Layout::Layout(bool immersive_view, std::uint64_t seed) : immersive(immersive_view), rng(seed) {}

// The three draws are separate statements because C++ leaves the evaluation order of constructor
// arguments open; drawn inside the call, the components could swap between compilers and change
// the layout for a given seed.
Vec3 Cytosol::Layout::normal3() {
  const float x = static_cast<float>(rng.randfn());
  const float y = static_cast<float>(rng.randfn());
  const float z = static_cast<float>(rng.randfn());
  return Vec3(x, y, z);
}

// Tabulates the camera position once per unit of depth, so that eyes[i] belongs to depth
// DEPTH_FIRST + i. _distance depends on that indexing.
void Cytosol::Layout::path(const LivingJourney& journey) {
  eyes.clear();
  // f is carried over from one depth to the next, so the table takes a single sweep of about 1020
  // steps at most. This relies on z growing as f falls; once f reaches 175 the remaining depths
  // repeat that last sample.
  double f = 430.0;
  for (int d = DEPTH_FIRST; d <= DEPTH_LAST; ++d) {
    while (f > 175.0 && 1000.0 * journey.sample(f).z < d) f -= 0.25;
    const LivingJourney::Sample s = journey.sample(f);
    eyes.emplace_back(static_cast<float>(1000.0 * s.x), static_cast<float>(1000.0 * s.y),
                      static_cast<float>(1000.0 * s.z));
  }
}

// Approximate distance from p to the camera path. With no path it returns 1e9, so nothing counts
// as near.
float Cytosol::Layout::_distance(const Vec3& p) const {
  const int n = static_cast<int>(eyes.size());
  if (n == 0) return 1e9f;
  // A depth outside the table is clamped to its first or last eye instead of reading out of
  // bounds.
  const int i0 = std::clamp(static_cast<int>(std::round(p.z)) - DEPTH_FIRST, 0, n - 1);
  float best = 1e9f;
  // Looks at every fourth eye within 24 entries of p's own depth, so for i0 = 100 it tests 76, 80
  // and so on to 124. The result can be slightly larger than the true distance, never smaller than
  // that to the nearest eye.
  for (int i = std::max(0, i0 - 24); i < std::min(i0 + 25, n); i += 4) best = std::min(best, glm::length(p - eyes[i]));
  return best;
}

void Cytosol::Layout::_screen(int row, Sculpt& bundles) {
  const Bundle& b = THREADS[row];
  const Vec3 axis = unit(b.direction);
  const Vec3 normal = unit(glm::cross(axis, Vec3(0, 0, 1)));
  const Vec3 binormal = glm::cross(axis, normal);
  const float pitch = fibre_pitch(immersive);
  // For the first row, a span of 203 at pitch 1.06 gives 191 steps, and at the immersive pitch of
  // 1.83 it gives 110. The span must be at least one pitch, since count is a divisor below.
  const int count = static_cast<int>(b.span / pitch);
  const int lead = static_cast<int>(std::round(b.lead_in / pitch));
  for (int j = 0; j < b.fibres; ++j) {
    // All of a fibre's random draws happen before the test that may drop it. A dropped fibre
    // therefore uses up the same draws as a kept one, and both views go on to scatter the same
    // crowd and mist.
    const Vec3 start = b.centre + 5.7f * normal3();
    const Vec3 slope = axis + 0.058f * normal3();
    const Color dye = FIBERS[static_cast<std::size_t>(b.stain)].darkened(uniform(0.0f, 0.48f));
    const float phase = uniform(0.0f, kTauF);
    const float sag = b.arch + 3.0f * static_cast<float>(rng.randfn());
    std::vector<Vec3> centre;
    float gap = 1e9f;
    for (int k = -lead; k <= count; ++k) {
      // u runs from -0.5 to 0.5 over the span and goes below -0.5 on the lead-in.
      const float u = static_cast<float>(k) / static_cast<float>(count) - 0.5f;
      // The parabola gives way to its own tangent on the lead-in: at u = -0.5 both forms equal 1
      // with slope -4, so there is no kink, and a long lead-in leaves in a straight line instead
      // of curving ever harder.
      const float bow = u > -0.5f ? 4 * u * u : -4 * u - 1;
      const Vec3 p = start + slope * (b.span * u) + normal * (bow * sag + 1.7f * std::sin(kTauF * u + phase)) +
                     binormal * (5.3f * std::cos(7.4f * u + phase) + 2.1f * std::sin(12.4f * u));
      centre.push_back(p);
      if (k % 4 == 0) gap = std::min(gap, _distance(p));
    }
    // Dropped fibres are recorded too, with drawn false and zero points, so the list has an entry
    // for every fibre considered.
    Fibre record{row, j, -lead, count, gap, false, 0};
    if (!keeps_fibre(gap, j, immersive)) {
      fibres.push_back(record);
      continue;
    }
    // Immersive fibres farther than 38 from the path lose every odd point, but the last point is
    // kept so that the strand still reaches its end: 138 points become 70.
    const bool thin = immersive && gap > 38.0f;
    const int n = static_cast<int>(centre.size());
    for (int s = 0; s < 2; ++s) {
      std::vector<Vec3> strand;
      for (int i = 0; i < n; ++i) {
        if (thin && i % 2 == 1 && i != n - 1) continue;
        const int k = i - lead;
        // The two strands sit half a turn apart. The angle grows with pitch times k, so one turn
        // takes about 15 units of bundle in either view, and counting k from the start of the span
        // keeps the twist independent of the lead-in.
        const float a = phase + static_cast<float>(s) * kPiF + 0.412f * pitch * static_cast<float>(k);
        strand.push_back(centre[i] + 0.424f * (normal * std::cos(a) + binormal * std::sin(a)));
      }
      record.points = static_cast<int>(strand.size());
      // The first coordinate measures length from the start of the span, so a lead-in begins
      // negative: the row with a lead-in of 138 runs from about -138 to 254 at the finer pitch.
      bundles.tube(strand, 0.49f, immersive ? 4 : 5, dye.lightened(0.13f * static_cast<float>(s)), false,
                   Vec2(-static_cast<float>(lead) * b.span / static_cast<float>(count), phase), Vec2(b.span, phase));
    }
    record.drawn = true;
    fibres.push_back(record);
  }
}

// Tries to place one protein or one mote at p and tells whether it was stored. Motes need only the
// depth range, while proteins must also clear the path and several fixed hollows.
bool Cytosol::Layout::_scatter(const Vec3& p, bool crowd) {
  if (!crowd) ++mist_candidates;
  if (p.z < 355.0f || p.z > 939.0f) return false;
  if (!crowd) {
    // The power favours faint, small motes: a draw of 0.5 gives a strength of about 0.088 and a
    // half size of about 0.128, against a maximum of 0.47.
    const float strength = std::pow(uniform(0.0f, 1.0f), 3.5f);
    const float a = uniform(0.0f, 1.0f), b = uniform(0.0f, 1.0f), c = uniform(0.0f, 1.0f);
    mist.push_back({p, 0.095f + 0.375f * strength, Vec4(a, b, c, strength)});
    return true;
  }
  const auto within = [&](const Vec3& q, float r) { return glm::length(p - q) < r; };
  // Beyond the path and three spheres, this keeps out an elliptical column about z, reaching
  // roughly 53 in x and 39 in y, at depths below 474.
  if (_distance(p) < 15.0f || within(Vec3(15, -8, 520), 36) || within(Vec3(27, -8, 778), 17) ||
      within(Vec3(21, 48, 751), 36) || (std::hypot(0.74f * p.x, p.y) < 39.0f && p.z < 474.0f))
    return false;
  int kind = static_cast<int>(rng.randi_range(0, 6));
  // Draws above 4 fold back to kind 0, which makes ribosomes more frequent than the other species.
  if (kind > 4) kind = 0;
  Solid s;
  s.position = p;
  s.size = SIZE[static_cast<std::size_t>(kind)] * uniform(0.8f, 1.08f);
  s.axis = unit(normal3());
  s.angle = uniform(-kPiF, kPiF);
  // The tint is turned linear here because it later travels to the shader as plain custom data.
  s.tint = TINTS[static_cast<std::size_t>(kind)].lerp(pigment(0x646394), uniform(0.0f, 0.46f)).srgb_to_linear();
  s.random = uniform(0.0f, 1.0f);
  solids[static_cast<std::size_t>(kind)].push_back(s);
  return true;
}

void Cytosol::Layout::_bank(const Vec3& c, const Vec3& deviation, int count, bool crowd) {
  for (int i = 0; i < count; ++i) {
    Vec3 p = c + deviation * normal3();
    // Bends the cloud into waves along z. The phase depends on the bank's own x, so neighbouring
    // banks do not ripple in step.
    p.y += 7.5f * std::sin(0.105f * p.z + 0.031f * c.x);
    (void)_scatter(p, crowd);
  }
}

// Makes 23,892 mote attempts in all: 9,741 and 3,556 in the two sets of banks, then 9,700 and 895
// singly. Those outside the depth range are counted but not stored. Reordering the loops changes
// everything drawn after them.
void Cytosol::Layout::scatter_all() {
  for (int i = 0; i <= 50; ++i) {
    const float z = uniform(367, 902), r = uniform(43, 127);
    // The golden angle spreads successive banks around the axis without lining them up in spokes.
    const float angle = 2.399963f * static_cast<float>(i);
    const Vec3 c(74 * smooth(790, 922, z) + r * std::cos(angle), 0.81f * r * std::sin(angle), z);
    const int n = static_cast<int>(rng.randi_range(12, 42));
    _bank(c, Vec3(16, 11, 22), n, true);
    _bank(c, Vec3(24, 17, 29), 191, false);
  }
  for (const Vec3& c : {Vec3(-17, 1, 774), Vec3(8, -34, 771), Vec3(-8, 23, 713), Vec3(15, 27, 641),
                        Vec3(-18, 11, 606), Vec3(-31, -7, 566), Vec3(92, -24, 882)}) {
    _bank(c, Vec3(16, 12, 15), 46, true);
    _bank(c, Vec3(22, 22, 26), 508, false);
  }
  for (int i = 0; i < 9700; ++i) {
    const float z = uniform(357, 925);
    const float x = 94 * smooth(759, 939, z) + 38 * static_cast<float>(rng.randfn());
    const float y = 35 * static_cast<float>(rng.randfn());
    (void)_scatter(Vec3(x, y, z), false);
  }
  for (int i = 0; i < 895; ++i) {
    const Vec3 c = SHAFT + 30.0f * static_cast<float>(rng.randfn()) * RAY;
    (void)_scatter(c + Vec3(12, 8, 14) * normal3(), false);
  }
}

// In the immersive view odd fibres are dropped as well, so a bundle of five keeps at most fibres
// 0, 2 and 4.
bool Cytosol::keeps_fibre(float gap, int index, bool immersive) {
  return gap >= 12.3f && !(immersive && index % 2 == 1);
}

// Splits the ribosomes between the detailed and the coarse batch. Both stages use this same test,
// so each ribosome lands in exactly one of them.
bool Cytosol::passing(const Layout& layout, const Vec3& p) {
  return layout._distance(p) < 29.0f || glm::length(p - Vec3(26, -8, 774)) < 37.0f;
}

// Rounding up keeps at least one instance of a list that is not empty: 1 stays 1, and 101 becomes
// 63.
int Cytosol::drawn(int n, bool immersive) {
  return immersive ? static_cast<int>(std::ceil(0.62 * static_cast<double>(n))) : n;
}

// A shader that fails to load is only logged; a material is still returned. Each call makes a new
// material, so a parameter set on one does not affect another.
std::shared_ptr<ShaderMaterial> Cytosol::material(const std::string& path) const {
  const std::string package = tree() ? tree()->paths().package_dir() : Paths::from_environment().package_dir();
  std::shared_ptr<Shader> shader;
  if (Shader::load(package, path, shader) != Error::Ok || !shader || !shader->ok())
    log::warn("Cytosol: the shader %s is missing or does not parse", path.c_str());
  return std::make_shared<ShaderMaterial>(shader);
}

MultiMeshInstance* Cytosol::_batch(const std::string& label, std::shared_ptr<Mesh> mesh, const std::string& shader,
                                   const std::vector<std::pair<Transform3D, Vec4>>& instances) {
  auto buffer = std::make_shared<MultiMesh>();
  buffer->set_use_custom_data(true);
  buffer->set_mesh(std::move(mesh));
  // The stride is read after custom data is switched on, so that it counts those four floats.
  const int stride = buffer->stride();
  const int n = static_cast<int>(instances.size());
  std::vector<float> data(instances.size() * static_cast<std::size_t>(stride));
  buffer->set_instance_count(n);
  for (std::size_t i = 0; i < instances.size(); ++i) {
    float* out = data.data() + i * static_cast<std::size_t>(stride);
    MultiMesh::write_transform(out, instances[i].first);
    const Vec4& c = instances[i].second;
    // Custom data follows directly after the transform, as this buffer does not turn instance
    // colours on.
    float* custom = out + MultiMesh::kTransformFloats;
    for (float v : {c.x, c.y, c.z, c.w}) *custom++ = v;
  }
  (void)buffer->set_buffer(std::move(data));
  // The buffer holds every instance but shows only the leading ones, so the order of the list
  // decides which the immersive view leaves out.
  buffer->set_visible_instance_count(drawn(n, immersive_));
  auto node = std::make_unique<MultiMeshInstance>(std::move(buffer), label);
  node->set_material_override(material(shader));
  node->set_cast_shadow(ShadowCasting::Off);
  return add_child(std::move(node));
}

void Cytosol::build(Kit& kit, const LivingJourney& journey, std::shared_ptr<Mesh> ribosome) {
  for (const std::function<void()>& stage : build_stages(kit, journey, std::move(ribosome))) stage();
}

std::vector<std::function<void()>> Cytosol::build_stages(Kit& kit, const LivingJourney& journey,
                                                         std::shared_ptr<Mesh> ribosome) {
  if (built_) return {};
  // Set when the stages are handed out, not when they finish: a second call gets an empty list
  // even if the first list has not been run.
  built_ = true;
  // What one stage hands the next: the layout (its generator runs through
  // every stage in order) and the bundles sculpted so far.
  struct Held {
    std::optional<Layout> layout;
    Sculpt bundles;
    // The bundles' normals and arrays, finished on a worker from the
    // sculpted builder while the frame between runs.
    Ahead<std::shared_ptr<Mesh>> bundles_mesh;
  };
  auto held = std::make_shared<Held>();
  const int rows = static_cast<int>(THREADS.size());
  std::vector<std::function<void()>> stages;
  stages.push_back([this, held, &journey, rows] {
    // Layout positions are the journey's multiplied by 1000, and this scale brings them back to
    // its units.
    set_scale(Vec3(0.001f));
    // The view is read when this stage runs, so the node must already be in the tree for the
    // immersive layout to be chosen.
    const Viewport* viewport = is_inside_tree() ? Viewport::of(this) : nullptr;
    immersive_ = viewport && viewport->use_xr();
    held->layout.emplace(immersive_);
    held->layout->path(journey);
    // Room for every fibre's two tubes before the first is sculpted: a
    // builder this size that grows past a doubling copies all it holds, a
    // stall of several milliseconds in the stage that crosses it.
    std::size_t vertices = 0, indices = 0;
    // Repeats _screen's point count and includes fibres it may drop, so the sum is an upper bound.
    // The first row at the finer pitch reserves 10 tubes of 192 points and 5 sides, or 9,600
    // vertices. Keep both calculations in step.
    for (const Bundle& b : THREADS) {
      const float pitch = fibre_pitch(immersive_);
      const auto points = static_cast<std::size_t>(static_cast<int>(b.span / pitch) +
                                                   static_cast<int>(std::round(b.lead_in / pitch)) + 1);
      const std::size_t sides = immersive_ ? 4 : 5, tubes = 2 * static_cast<std::size_t>(b.fibres);
      vertices += tubes * points * sides;
      indices += tubes * (points - 1) * sides * 6;
    }
    held->bundles.st.reserve(vertices, indices);
    for (int row = 0; row < rows / 2; ++row) held->layout->_screen(row, held->bundles);
  });
  stages.push_back([this, held, rows] {
    for (int row = rows / 2; row < rows; ++row) held->layout->_screen(row, held->bundles);
    // The builder moves into a pointer that the worker's function owns, so the worker touches
    // nothing in the held state while later stages run.
    auto builder = std::make_shared<MeshBuilder>(std::move(held->bundles.st));
    held->bundles.st = MeshBuilder();
    held->bundles_mesh =
        Ahead<std::shared_ptr<Mesh>>(tree(), "cytosol-bundles", [builder] { return Sculpt::mesh_of(*builder); });
  });
  stages.push_back([this, held] {
    auto node = std::make_unique<MeshInstance>(held->bundles_mesh.take().value_or(nullptr), "ActinBundles");
    auto made = material(kSuspension);
    // The proteins use the same shader without this parameter being set.
    made->set_parameter("filament", true);
    node->set_material_override(std::move(made));
    node->set_cast_shadow(ShadowCasting::Off);
    add_child(std::move(node));
  });
  stages.push_back([held] { held->layout->scatter_all(); });

  const auto crowd = [&kit](const std::vector<Solid>& list, const char* id) {
    float diameter = 0.0f;
    const Vec3 size = kit.size_nm(id);
    // Sizes are given across the longest extent, so each mesh is scaled by the wanted size over
    // that extent.
    diameter = std::max({size.x, size.y, size.z});
    if (diameter <= 0.0f) {
      log::warn("Cytosol: %s has no extent; its proteins are sized as if it were %g across", id, 1e-6);
      diameter = 1e-6f;
    }
    std::vector<std::pair<Transform3D, Vec4>> out;
    out.reserve(list.size());
    for (const Solid& s : list)
      out.emplace_back(Transform3D(Basis::from_axis_angle(s.axis, s.angle) * Basis::from_scale(Vec3(s.size / diameter)),
                                   s.position),
                       Vec4(s.tint.r, s.tint.g, s.tint.b, s.random));
    return out;
  };
  // The ribosomes passing the camera, then the free ones, a stage each: each
  // batch reduces the ribosome to a level of its own.
  stages.push_back([this, held, &kit, crowd, ribosome] {
    const Layout& layout = *held->layout;
    if (!ribosome) {
      log::warn("Cytosol: no ribosome mesh was handed over; the crowd goes without its ribosomes");
      return;
    }
    std::vector<Solid> near;
    for (const Solid& s : layout.solids[0])
      if (passing(layout, s.position)) near.push_back(s);
    _batch("Passing80S", kit.reduce_mesh(RIBOSOME, ribosome, immersive_ ? 800 : 6830), kSuspension,
           crowd(near, SPECIES[0]));
  });
  stages.push_back([this, held, &kit, crowd, ribosome] {
    const Layout& layout = *held->layout;
    // The stage before has already logged the missing mesh; the other species are still built.
    if (!ribosome) return;
    std::vector<Solid> far;
    for (const Solid& s : layout.solids[0])
      if (!passing(layout, s.position)) far.push_back(s);
    _batch(std::string("Free_") + SPECIES[0], kit.reduce_mesh(RIBOSOME, ribosome, immersive_ ? 245 : 720), kSuspension,
           crowd(far, SPECIES[0]));
  });
  // The other species a stage each (each takes its own level of its
  // protein), then the mist.
  for (std::size_t kind = 1; kind < SPECIES.size(); ++kind)
    stages.push_back([this, held, &kit, crowd, kind] {
      _batch(std::string("Free_") + SPECIES[kind], kit.mesh(SPECIES[kind], immersive_ ? 96 : 370), kSuspension,
             crowd(held->layout->solids[kind], SPECIES[kind]));
    });
  stages.push_back([this, held] {
    const Layout& layout = *held->layout;
    std::vector<std::pair<Transform3D, Vec4>> motes;
    motes.reserve(layout.mist.size());
    for (const Mote& m : layout.mist)
      motes.emplace_back(Transform3D(Basis::from_scale(Vec3(m.half_size)), m.position), m.custom);
    // The quad is 2 across, so scaling by half_size makes a mote twice that value wide.
    _batch("SolubleFraction", primitives::quad(primitives::QuadShape{Vec2(2.0f, 2.0f)}), kDust, motes);
    // Frees the layout, which is why this stage has to come last: the protein stages all read from
    // it.
    held->layout.reset();
  });
  return stages;
}

}  // namespace orv::shell
