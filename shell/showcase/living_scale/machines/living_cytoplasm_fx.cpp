// The actin cortex's ribbons and the streams' lanes: streamlines of the
// uniform stream past every obstacle, integrated once, resampled by arc
// length into a texture the stream shader walks its tracers along.
#include "shell/showcase/living_scale/machines/living_cytoplasm_fx.h"

#include <algorithm>
#include <cmath>

#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/math/aabb.h"
#include "engine/math/basis.h"
#include "engine/math/quat.h"
#include "engine/math/scalar_float.h"
#include "engine/render/image.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/scene/visual_instance.h"
#include "shell/showcase/living_scale/machines/cell_math.h"

namespace orv::shell {
namespace {

using cell_math::smooth;

// The point of segment a-b nearest c.
float segment_distance(const Vec3& a, const Vec3& b, const Vec3& c) {
  // What comes back is the distance from c to that point. With a = (0, 0, 0), b = (2, 0, 0) and c
  // = (5, 4, 0), t is 2.5, clamped to 1, and the result is 5. A segment of no length gives the
  // distance to a.
  const Vec3 ab = b - a;
  const float l2 = glm::dot(ab, ab);
  const float t = l2 > 0 ? std::clamp(glm::dot(c - a, ab) / l2, 0.0f, 1.0f) : 0.0f;
  return glm::length(a + ab * t - c);
}

std::string package_of(const Node& node) {
  return node.tree() ? node.tree()->paths().package_dir() : Paths::from_environment().package_dir();
}

}  // namespace

// Draws two crossing strands on a ribbon: UV.x spans its width, and the strands sit at plus and
// minus 0.52 * twist, with two waves per unit of UV.y. The fwidth terms soften the edges and fade
// the beading once it is too fine for the pixels. clock_gain holds time in x and strength in y, as
// `animate` sets them.
const char* const LivingCytoplasmFX::CORTEX = R"(shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never;
#include "showcase/living_scale/living_atmosphere"

uniform vec2 clock_gain = vec2(0.0);

varying vec3 rest;

void vertex() {
  rest = VERTEX;
}

void fragment() {
  float aperture = rest.z > 0.0 ? smoothstep(0.125, 0.166, length(rest.xy)) : 1.0;
  float tug = smoothstep(0.45, 1.0, cos(23.0 * length(rest - vec3(0.38, -0.47, 0.18)) - 1.5 * clock_gain.x));
  float phi = 4.0 * PI * UV.y + 0.48 * tug;
  float twist = sin(phi);
  float across = 2.0 * UV.x - 1.0;
  vec2 d = vec2(abs(across - 0.52 * twist), abs(across + 0.52 * twist));
  float aa = clamp(fwidth(across) + 0.52 * fwidth(twist), 0.03, 0.48);
  vec2 thread = vec2(1.0) - smoothstep(vec2(0.19 - aa), vec2(0.19 + aa), d);
  float crest = 0.5 + 0.5 * cos(phi);
  float pitch = 18.0 * UV.y;
  float sharp = 1.0 - smoothstep(0.14, 0.58, fwidth(pitch));
  vec2 cleft = vec2(0.5) + 0.5 * cos(vec2(TAU * pitch, TAU * pitch + PI));
  vec2 subunits = vec2(0.62) + sharp * (0.75 * cleft - vec2(0.37));
  vec3 teal = mix(vec3(0.065, 0.38, 0.44), vec3(0.31, 0.74, 0.79), tug);
  ALBEDO = teal * thread.x * subunits.x * (0.60 + 0.40 * crest) +
           vec3(0.20, 0.19, 0.52) * thread.y * subunits.y * (0.89 - 0.32 * crest);
  ALPHA = clock_gain.y * aperture * (0.21 + 0.17 * tug) * living_transmission(length(VERTEX));
}
)";

// Places a tracer on its lane in the vertex stage. The instance number picks lane and species: 20
// is lane 2, species 2. The 9, 32 and 65 written here must agree with OCCUPANTS, LANES and TEXELS,
// and the custom data with the order start, rate, radius, tail used in `_make_currents`. Tracers
// fade at both ends of the lane, which hides the jump when fract wraps.
const char* const LivingCytoplasmFX::STREAM = R"(shader_type spatial;
render_mode unshaded, blend_add, cull_back, depth_draw_never;
#include "showcase/living_scale/living_atmosphere"

uniform vec2 clock_gain = vec2(0.0);
uniform sampler2D current_paths : filter_linear, repeat_disable;

varying float clearance;
varying float along;
varying flat float species;

vec3 site(float u, float lane) {
  return textureLod(current_paths, vec2((64.0 * clamp(u, 0.0, 1.0) + 0.5) / 65.0, lane), 0.0).xyz;
}

void vertex() {
  float lane = (floor(float(INSTANCE_ID) / 9.0) + 0.5) / 32.0;
  species = mod(float(INSTANCE_ID), 9.0);
  float progress = fract(INSTANCE_CUSTOM.x + clock_gain.x * INSTANCE_CUSTOM.y);
  along = UV.y;
  float u = progress - (1.0 - along) * INSTANCE_CUSTOM.w;
  vec3 centre = site(u, lane);
  vec3 axis = site(u + 0.016, lane) - site(u - 0.016, lane);
  vec3 tangent = dot(axis, axis) > 1e-12 ? normalize(axis) : vec3(1.0, 0.0, 0.0);
  vec3 guide = abs(tangent.y) > 0.92 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
  vec3 side = normalize(cross(guide, tangent));
  vec3 normal = cross(tangent, side);
  float radius = INSTANCE_CUSTOM.z;
  VERTEX = centre + radius * (VERTEX.x * side + VERTEX.y * normal);
  NORMAL = normalize(NORMAL.x * side + NORMAL.y * normal);
  vec3 world_centre = (MODEL_MATRIX * vec4(centre, 1.0)).xyz;
  float edge = length(INV_VIEW_MATRIX[3].xyz - world_centre) - 0.045 - radius * length(MODEL_MATRIX[0].xyz);
  clearance = smoothstep(0.95, 2.0, edge) * smoothstep(0.0, 0.06, u) * (1.0 - smoothstep(0.9, 1.0, progress));
}

void fragment() {
  if (clearance < 0.004) {
    discard;
  }
  float rim = pow(1.0 - clamp(abs(dot(normalize(NORMAL), normalize(-VERTEX))), 0.0, 1.0), 2.0);
  vec3 ink = species < 1.5 ? vec3(1.25, 0.44, 0.13) : (species < 4.5 ? vec3(0.21, 0.94, 0.91) : vec3(0.58, 0.36, 1.07));
  ALBEDO = ink * (0.68 + 0.54 * rim);
  ALPHA = clearance * clock_gain.y * smoothstep(0.0, 0.75, along) * (0.14 + 0.18 * rim) *
          living_transmission(length(VERTEX));
}
)";

// Winds LOOPS ribbons about each family's axis, two vertices a step. A loop repeats its first pair
// at the end, because UV.y has run on by then and the starting vertices cannot serve twice.
std::shared_ptr<Mesh> LivingCytoplasmFX::_make_cortex(const SurfaceSampler& sample_surface) {
  const std::array<Vec3, FAMILIES> axes{Vec3(0.19f, 0.97f, 0.16f), Vec3(0.92f, -0.23f, 0.32f),
                                        Vec3(-0.31f, 0.21f, 0.93f)};
  MeshBuilder st;
  int count = 0;
  for (int f = 0; f < FAMILIES; ++f) {
    const Basis frame = Basis::from_quat(Quat::shortest_arc(Vec3(0, 1, 0), glm::normalize(axes[static_cast<std::size_t>(f)])));
    for (int b = 0; b < LOOPS; ++b) {
      // The half step keeps the loops' mean latitudes off the poles, where a ring would shrink to
      // a point.
      const float lambda = kPiF * ((static_cast<float>(b) + 0.5f) / LOOPS - 0.5f);
      const float psi = kTauF * fractf(0.38197f * static_cast<float>(b) + 0.27f * static_cast<float>(f));
      for (int k = 0; k <= STEPS; ++k) {
        const float u = static_cast<float>(k) / STEPS, a = kTauF * u;
        // cos(lambda) damps the sway towards the poles, and the whole multiples of a make the loop
        // close.
        const float lat =
            lambda + std::cos(lambda) * (0.133f * std::sin(2 * a + psi) + 0.061f * std::sin(5 * a - psi));
        const float r = 0.92f + 0.01f * std::sin(3 * a + psi) + 0.004f * static_cast<float>(f);
        const int first = count;
        for (int e = 0; e < 2; ++e) {
          const float l = lat + static_cast<float>(2 * e - 1) * (0.008f + 0.002f * std::sin(a + psi));
          const Vec3 n = frame * Vec3(std::cos(l) * std::cos(a), std::sin(l), std::cos(l) * std::sin(a));
          // 12 + 2b is whole, so the shader's waves meet at the seam: loop 3 gains 18 units, which
          // is 36 waves.
          st.set_uv(Vec2(static_cast<float>(e), u * static_cast<float>(12 + 2 * b) + psi / kTauF));
          st.add_vertex(sample_surface ? sample_surface(n, r) : n * r);
          ++count;
        }
        // The last step has no successor; the earlier ones index two vertices that the next step
        // adds.
        if (k == STEPS) continue;
        for (int i : {first, first + 1, first + 2, first + 2, first + 1, first + 3})
          st.add_index(static_cast<std::uint32_t>(i));
      }
    }
  }
  return st.commit();
}

// Adds a dipole for each sphere to the uniform stream. On the surface of a lone sphere w is 0.5,
// and the part of v along n is U·n (1 + 0.5 - 1.5) = 0, so the stream slides round it. Several
// spheres disturb one another's balance, so `_stream` still tests for hits.
Vec3 LivingCytoplasmFX::_flow(const Vec3& point, const Vec3& U, const std::vector<Obstacle>& obstacles) {
  Vec3 v = U;
  for (const Obstacle& o : obstacles) {
    const Vec3 away = point - Vec3(o);
    // Held at the radius or more, so w cannot pass 0.5 for a point inside. The next check skips a
    // zero-radius obstacle at its own centre, where the division would fail.
    const float d = std::max(glm::length(away), o.w);
    if (!(d > 0)) continue;
    const Vec3 n = away / d;
    const float w = 0.5f * std::pow(o.w / d, 3.0f);
    v += w * (U - 3 * glm::dot(U, n) * n);
  }
  return v;
}

std::vector<Vec3> LivingCytoplasmFX::_stream(const Vec3& origin, const Vec3& U, float length_goal,
                                             const std::vector<Obstacle>& obstacles) {
  const float h = length_goal / STREAM_STEPS;
  std::vector<Vec3> line{origin};
  Vec3 p = origin;
  for (int step = 0; step < STREAM_STEPS; ++step) {
    // Midpoint step: the velocity at p finds m, and the velocity at m moves p. That follows a bend
    // better than one plain step of the same h.
    const Vec3 m = p + 0.5f * h * _flow(p, U, obstacles);
    const Vec3 next = p + h * _flow(m, U, obstacles);
    // Tests the whole segment, so a step cannot leap through a small sphere. A hit ends the line
    // before that step, and a short result tells the caller it was blocked.
    for (const Obstacle& o : obstacles)
      if (segment_distance(p, next, Vec3(o)) < o.w) return line;
    line.push_back(next);
    p = next;
  }
  return line;
}

std::vector<Vec3> LivingCytoplasmFX::resample(const std::vector<Vec3>& path, float* length) {
  // An empty path gives zeros and a single point is repeated, both with length 0.
  std::vector<Vec3> texels(TEXELS, path.empty() ? Vec3(0.0f) : path.front());
  std::vector<float> s(path.size(), 0.0f);
  for (std::size_t i = 1; i < path.size(); ++i) s[i] = s[i - 1] + glm::length(path[i] - path[i - 1]);
  const float total = path.empty() ? 0.0f : s.back();
  if (length) *length = total;
  if (path.size() < 2) return texels;
  std::size_t k = 0;
  for (int i = 0; i < TEXELS; ++i) {
    const float target = total * static_cast<float>(i) / (TEXELS - 1);
    while (k + 2 < path.size() && s[k + 1] < target) ++k;
    // k moves forward with the rising targets and stops at the last segment. With points at 0, 1
    // and 3 along the path, a target of 1.5 gives k = 1, span 2 and t = 0.25. Repeated points have
    // a span of 0.
    const float span = s[k + 1] - s[k];
    const float t = span > 0 ? std::clamp((target - s[k]) / span, 0.0f, 1.0f) : 0.0f;
    texels[static_cast<std::size_t>(i)] = path[k] + (path[k + 1] - path[k]) * t;
  }
  return texels;
}

// An open tube of 5 rings by 5 sides. The shader reads the place along the lane from UV.y and the
// cross-section from x and y, so the mesh's own z and a z in the normals would go unused.
std::shared_ptr<Mesh> LivingCytoplasmFX::_tracer() {
  MeshBuilder st;
  for (int k = 0; k < 5; ++k) {
    const float v = static_cast<float>(k) / 4, rho = 0.15f + 0.85f * std::pow(std::sin(kPiF * v), 0.72f);
    for (int c = 0; c < 5; ++c) {
      const float a = kTauF * static_cast<float>(c) / 5;
      st.set_normal(Vec3(std::cos(a), std::sin(a), 0));
      st.set_uv(Vec2(static_cast<float>(c) / 5, v));
      st.add_vertex(Vec3(rho * std::cos(a), rho * std::sin(a), v));
    }
  }
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 5; ++c) {
      const int a = 5 * k + c, b = 5 * k + (c + 1) % 5;
      for (int i : {a, a + 5, b, b, a + 5, b + 5}) st.add_index(static_cast<std::uint32_t>(i));
    }
  return st.commit();
}

// Lays eight lanes to an obstacle. The shader's 32 lanes therefore need four obstacles, which
// `build_stages` checks before calling.
void LivingCytoplasmFX::_make_currents(const std::vector<Obstacle>& obstacles) {
  Image image(TEXELS, LANES, ImageFormat::RGBA32F);
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(_tracer());
  mm->set_use_custom_data(true);
  mm->set_instance_count(LANES * OCCUPANTS);
  Vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
  for (int lane = 0; lane < LANES; ++lane) {
    const int g = lane / 8;
    const Obstacle& o = obstacles[static_cast<std::size_t>(g)];
    const float fg = static_cast<float>(g), sigma = fractf(0.17f + 0.618034f * static_cast<float>(lane));
    const Vec3 D = glm::normalize(Vec3(1, 0.13f * std::sin(2.7f * fg), 0.16f * std::cos(1.9f * fg)));
    const Basis frame = Basis::from_quat(Quat::shortest_arc(Vec3(1, 0, 0), D));
    const float alpha = kTauF * sigma;
    std::vector<Vec3> path;
    // Tries up to six starts, each 0.16 radii farther from the obstacle's axis, until a path has
    // more than 150 points. Lane 3 begins at 0.96 radii and may reach 1.76. If none gets through,
    // the last try is kept.
    for (int m = 0; m < 6; ++m) {
      const float delta = o.w * (0.45f + 0.17f * static_cast<float>(lane % 4) + 0.16f * static_cast<float>(m));
      const Vec3 origin = Vec3(o) - D * (o.w + 0.11f) + frame * Vec3(0, delta * std::cos(alpha), delta * std::sin(alpha));
      path = _stream(origin, D, 2 * (o.w + 0.13f), obstacles);
      if (path.size() > 150) break;
    }
    float length = 0.0f;
    auto texels = resample(path, &length);
    for (int i = 0; i < TEXELS; ++i) {
      const Vec3& p = texels[static_cast<std::size_t>(i)];
      (void)image.set_pixel(i, lane, Color(p.x, p.y, p.z, 1.0f));
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
    // Rate and tail are fractions of the lane, so dividing by its length evens out speed and size
    // in space: at sigma 0 a lane of length 0.5 advances 0.046 per clock unit. The floor of 0.08
    // bounds both on short lanes.
    const float reach = std::max(length, 0.08f);
    for (int j = 0; j < OCCUPANTS; ++j) {
      const int index = OCCUPANTS * lane + j;
      const float start = fractf(sigma + (static_cast<float>(j) + 0.17f * std::sin(2.39f * static_cast<float>(index))) / 9);
      // Radius 0 collapses the tracers of a lane too short to follow. The first two of a lane are
      // thicker, the same two that the shader gives its first ink.
      const float radius = length <= 0.04f ? 0.0f : 0.36f * (j < 2 ? 0.0018f : 0.0011f);
      const float rate = (0.023f + 0.018f * sigma) / reach, tail = (j < 2 ? 0.01f : 0.0065f) / reach;
      mm->set_instance_custom_data(index, Vec4(start, rate, radius, tail));
    }
    lanes.push_back(std::move(texels));
    lane_lengths.push_back(length);
  }
  current_paths = Texture2D::from_image(std::move(image));
  auto material = std::make_shared<ShaderMaterial>(Shader::from_code(STREAM, package_of(*this)));
  material->set_parameter("current_paths", std::static_pointer_cast<Texture>(current_paths));
  materials.push_back(material);
  auto node = std::make_unique<MultiMeshInstance>(std::move(mm), "DipoleDeflectedCytoplasmicStreams");
  node->set_material_override(material);
  node->set_cast_shadow(ShadowCasting::Off);
  // The shader moves the vertices, so the tracer mesh's own bounds say nothing about where the
  // streams are; the box comes from the lanes' points.
  node->set_custom_aabb(Aabb(lo, hi - lo).grow(0.003f));
  surfaces.push_back(add_child(std::move(node)));
}

void LivingCytoplasmFX::build(const SurfaceSampler& sample_surface,
                              const std::vector<std::shared_ptr<ShaderMaterial>>& calcium_materials,
                              const std::vector<Obstacle>& obstacles) {
  for (const std::function<void()>& stage : build_stages(sample_surface, calcium_materials, obstacles)) stage();
}

std::vector<std::function<void()>> LivingCytoplasmFX::build_stages(
    const SurfaceSampler& sample_surface, const std::vector<std::shared_ptr<ShaderMaterial>>& calcium_materials,
    const std::vector<Obstacle>& obstacles) {
  // The flag covers the time between handing out the list and the first stage filling `surfaces`.
  if (!surfaces.empty() || build_begun) return {};
  build_begun = true;
  // The stages copy their inputs, as they may run after the caller's references are gone. The
  // cortex comes first because the closing `animate` returns at once while `surfaces` is empty.
  return {[this, sample_surface, calcium_materials] {
            calcium_targets = calcium_materials;
            auto cortex = std::make_shared<ShaderMaterial>(Shader::from_code(CORTEX, package_of(*this)));
            cortex->set_render_priority(CORTEX_PRIORITY);
            materials.push_back(cortex);
            auto node = std::make_unique<MeshInstance>(_make_cortex(sample_surface), "BraidedActinCortex");
            node->set_material_override(cortex);
            node->set_cast_shadow(ShadowCasting::Off);
            surfaces.push_back(add_child(std::move(node)));
          },
          [this, obstacles] {
            if (obstacles.size() >= 4) _make_currents(obstacles);
            animate(0.0);
          }};
}

double LivingCytoplasmFX::eye_depth(double eye_z) const {
  // NaN means no depth was given, and the parent's placement decides: z = -1.2 at scale 2 gives
  // 0.6. Without a Node3D parent the answer is 0.58, between the two ramps of `gain_of`.
  if (!std::isnan(eye_z)) return eye_z;
  const auto* holder = dynamic_cast<const Node3D*>(parent());
  if (!holder) return 0.58;
  // A parent squashed flat would divide by zero: its depth is then far off
  // either end of the fade, or 0 at its origin.
  const double scale = std::max(std::abs(static_cast<double>(holder->scale().z)), 1e-9);
  return -static_cast<double>(holder->position().z) / scale;
}

// A window over depth, rising from 0.328 to 0.373 and falling from 0.897 to 1.021. The result is
// tested again because a finite double can still be too large for a float.
float LivingCytoplasmFX::gain_of(double e) {
  if (!std::isfinite(e)) return 0.0f;
  const auto z = static_cast<float>(e);
  const float g = smooth(0.328f, 0.373f, z) * (1 - smooth(0.897f, 1.021f, z));
  return std::isfinite(g) ? g : 0.0f;
}

void LivingCytoplasmFX::animate(double t, double eye_z) {
  if (surfaces.empty()) return;
  // Settled before the rest, since visibility and the uniforms both follow from it.
  gain = gain_of(eye_depth(eye_z));
  set_visible(gain > 0.0f);
  const Vec2 clock_gain(static_cast<float>(t), gain);
  for (const auto& m : materials) m->set_parameter("clock_gain", clock_gain);
  // The caller's materials get the same clock and fade under a parameter name of their own. Null
  // entries are passed over.
  for (const auto& m : calcium_targets)
    if (m) m->set_parameter("calcium_clock_gain", clock_gain);
}

}  // namespace orv::shell
