// The cell's transport network behind the hero: sixteen microtubule
// highways, 24 cargo walkers stepping in time with the hero and, in the full
// scene, a distant spindle pole.
#include <cmath>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_math.h"

namespace orv::shell {

using namespace molecular;

namespace {

constexpr float SPINDLE_YAW[16] = {-162, -138, -111, -84, -62, -40, -18, 7, 29, 52, 75, 99, 122, 146, 168, 179};
// Degrees, like the yaws. _build_highways raises negative values to zero, so the last lane ends at
// the 24 degree base elevation.
constexpr float SPINDLE_ELEVATION[16] = {18, 33, 8, 48, 26, 38, 54, 47, 31, 13, 37, 5, 29, 49, 15, -12};
const char* const TRAFFIC_COLORS[4] = {"#8A2D54", "#2D6478", "#5A3D88", "#A66838"};
// Pairs of start and end points, lane n using entries 2n and 2n + 1, for the scene that is not
// full.
const Vec3 LEGACY_ENDS[32] = {
    {-16.0f, -0.8f, -2.8f},  {15.0f, 0.92f, -7.6f},  {-13.5f, 3.48f, -6.1f}, {16.0f, 1.55f, -12.6f},
    {-11.0f, 5.9f, -11.0f},  {15.4f, 4.76f, -7.2f},  {-15.0f, 0.0f, -11.6f}, {14.0f, -1.28f, -3.4f},
    {-11.5f, 7.08f, -14.0f}, {17.0f, 3.51f, -11.2f}, {-10.5f, 3.83f, -16.0f}, {12.0f, -0.68f, -3.6f},
    {-11.6f, 0.01f, -22.0f}, {19.0f, 4.18f, -13.5f}, {-16.0f, -1.62f, -15.0f}, {16.5f, 6.03f, -17.0f},
    {-12.0f, 7.55f, -24.0f}, {12.0f, 6.21f, -17.0f}, {-19.0f, 2.54f, -26.0f}, {20.0f, 5.16f, -21.0f},
    {-14.0f, 8.1f, 0.8f},    {9.4f, 9.8f, 15.6f},    {-12.0f, 5.8f, 10.9f},  {16.2f, 4.1f, 17.2f},
    {14.5f, 3.7f, -5.2f},    {17.7f, 6.0f, 19.6f},   {-14.0f, -3.2f, -3.3f}, {-10.0f, 0.7f, 22.0f},
    {-17.2f, -3.5f, 10.5f},  {11.6f, -4.8f, 18.4f},  {-9.1f, 12.5f, 13.1f},  {14.3f, 7.7f, -4.5f}};

float radians(float degrees) { return degrees * PI / 180.0f; }

// Takes radians; zero yaw and elevation look along negative z.
Vec3 direction(float yaw, float el) {
  return Vec3(std::sin(yaw) * std::cos(el), std::sin(el), -std::cos(yaw) * std::cos(el));
}

// The spherical interpolation of two unit directions.
Vec3 slerp(const Vec3& a, const Vec3& b, float t) {
  // Rounding can push the dot product of unit vectors just past 1, where acos gives NaN.
  const float c = std::clamp(glm::dot(a, b), -1.0f, 1.0f);
  const float angle = std::acos(c);
  // For nearly equal directions the sine below approaches zero, so a plain blend avoids the
  // division.
  if (angle < 1e-5f) return glm::normalize(mix(a, b, t));
  const float s = std::sin(angle);
  return (a * std::sin((1 - t) * angle) + b * std::sin(t * angle)) / s;
}

Color darkened(const Color& c) { return Color(c.r * 0.82f, c.g * 0.82f, c.b * 0.82f, c.a); }

}  // namespace

// In the full scene a lane sweeps around VIEW_ORIGIN, blending direction and distance separately.
// Its distance stays between those of its two ends, whereas a straight line would cut closer to
// the origin. Otherwise the lane is a straight line with two sine bends that differ by lane.
// Callers also pass u slightly outside 0..1, which simply extends the curve.
Vec3 MolecularCathedral::_highway_point(int lane, float u) const {
  const Vec3& a = _highways[2 * lane];
  const Vec3& b = _highways[2 * lane + 1];
  if (_full_scene) {
    const Vec3 da = a - VIEW_ORIGIN, db = b - VIEW_ORIGIN;
    const Vec3 dir = slerp(glm::normalize(da), glm::normalize(db), u);
    return VIEW_ORIGIN + dir * mix(glm::length(da), glm::length(db), u);
  }
  const float fl = static_cast<float>(lane);
  return mix(a, b, u) + Vec3(0.0f, (1.18f + 0.06f * fl) * std::sin(TAU * 0.78f * u + 0.96f * fl),
                             (2.06f + 0.11f * fl) * std::sin(TAU * 0.89f * u - 0.96f * fl));
}

// Finds the lane's direction from two points 0.002 apart in u and builds a frame with x along the
// lane, y roughly up and z to the side. The cross product with the up axis needs a lane that never
// runs vertically.
Transform3D MolecularCathedral::_highway_pose(int lane, float u) const {
  const Vec3 axis = glm::normalize(_highway_point(lane, u + 0.001f) - _highway_point(lane, u - 0.001f));
  const Vec3 side = glm::normalize(glm::cross(axis, Vec3(0, 1, 0)));
  return Transform3D(Basis(axis, glm::cross(side, axis), side), _highway_point(lane, u));
}

// Between 0.26 and 0.44, fixed by the lane number; lane 0 gets about 0.40. _pose_traffic uses the
// same value to stand its walkers on the surface.
float MolecularCathedral::_highway_radius(int lane) { return 0.26f + 0.18f * frac(0.37f * lane + 0.79f); }

// Fills _highways first and then places every dimer through _highway_pose, which reads it. The
// spindle and the traffic read the same points, so this has to run before them.
void MolecularCathedral::_build_highways() {
  for (int lane = 0; lane < 16; ++lane) {
    if (!_full_scene) {
      _highways.push_back(LEGACY_ENDS[2 * lane]);
      _highways.push_back(LEGACY_ENDS[2 * lane + 1]);
      continue;
    }
    const float yaw = radians(SPINDLE_YAW[lane]);
    const float el = radians(24.0f + 0.38f * std::max(0.0f, SPINDLE_ELEVATION[lane]));
    const float start_yaw = yaw + radians(48.0f + 24.0f * std::sin(1.7f * lane));
    const float start_el = radians(27.0f + 8.0f * std::cos(1.15f * lane));
    // Starts lie 25 to 31 units from the view origin and ends 22 to 34, the remainders spreading
    // the lanes in depth.
    _highways.push_back(VIEW_ORIGIN + direction(start_yaw, start_el) * static_cast<float>(25 + (3 * lane) % 7));
    _highways.push_back(VIEW_ORIGIN + direction(yaw, el) * static_cast<float>(22 + (7 * lane) % 13));
  }
  auto material = _protein("#ffffff", _full_scene ? "#bb859f" : "#80d9ef", 0.0f, 0.0f);
  _recede_protein(*material, 6.0f, 0.055f, 0.85f);
  _highway_batch = Meshes::instances(*_background, "SixteenMicrotubuleHighways",
                                     _full_scene ? _meshes->cluster_far : _meshes->tubulin_bg, material,
                                     2 * LANE_DIMERS * PROTOFILAMENTS * 16);
  for (int lane = 0; lane < 16; ++lane) {
    const float radius = _highway_radius(lane);
    for (int i = 0; i < LANE_DIMERS; ++i)
      for (int pf = 0; pf < PROTOFILAMENTS; ++pf) {
        // The helical offset carries the last dimers of a lane past 1, and the clamp holds them at
        // its end.
        const float u = std::clamp((i + 1.5f * pf / PROTOFILAMENTS) / LANE_DIMERS, 0.0f, 1.0f);
        const Transform3D at = _highway_pose(lane, u);
        // Measures the real distance covered by one dimer step at this point, since equal steps in
        // u are not equal lengths on a curved lane. Dimer length and spacing both follow it, and a
        // pitch of 0.64 gives a factor of 1.
        const float pitch =
            glm::length(_highway_point(lane, u + 0.5f / LANE_DIMERS) - _highway_point(lane, u - 0.5f / LANE_DIMERS));
        const Vec3 radial = _radial(pf);
        const Basis frame(Vec3(1, 0, 0), radial, glm::cross(Vec3(1, 0, 0), radial));
        const int index = (LANE_DIMERS * lane + i) * PROTOFILAMENTS + pf;
        float shade = 0.69f + 0.29f * frac(0.34f * lane + 0.11f * pf);
        // Darkens the lower parts of the network, from a factor of 0.5 below a height of about
        // 2.15 to 1.1 above 9.45.
        if (_full_scene) shade *= mix(0.5f, 1.1f, S(-0.3f, 7.0f, at.origin.y - 2.45f));
        for (int h = 0; h < 2; ++h) {
          const Vec3 offset = radial * radius + Vec3(1, 0, 0) * (h - 0.5f) * pitch / 2.0f;
          Vec3 size(pitch / 0.64f, 1.78f * radius, 1.78f * radius);
          if (_full_scene) size *= Vec3(0.185f, 0.165f, 0.175f);
          const char* tint = _full_scene ? (h == 0 ? "#A63F69" : "#C95D79") : (h == 0 ? "#2f97ae" : "#4056bc");
          _put(_highway_batch, 2 * index + h, at * offset, size, frac(0.31f * pf), scaled(linear(tint), shade),
               at.basis * frame);
        }
      }
  }
}

// Reserves one block of TRAFFIC_PARTS instances per walker. Both kinds of walker write slots 0 to
// 20 of their block, so TRAFFIC_PARTS must be at least 21.
void MolecularCathedral::_build_traffic() {
  auto material = _protein("#ffffff", "#67566E", 0.0f, 0.36f);
  _recede_protein(*material, 6.0f, 0.055f, 0.85f);
  _traffic = Meshes::instances(*_background, "TwentyFourCargoWalkers",
                               _full_scene ? _meshes->cluster_far : _meshes->protein_raft, material,
                               TRAFFIC_COUNT * TRAFFIC_PARTS);
}

// Joins 128 six-sided spikes and a molecular core into one unindexed mesh, so the whole pole uses
// one material. Vertices are relative to DISTANT_POLE, where the mesh is placed at the end.
void MolecularCathedral::_build_spindle() {
  SurfaceArrays arrays;
  const auto vertex = [&](const Vec3& p, const Vec3& n, const Color& c, float v) {
    arrays.positions.push_back(p);
    arrays.normals.push_back(n);
    arrays.colors.push_back(c);
    arrays.uvs.emplace_back(1.0f, v);
  };
  for (int k = 0; k < 128; ++k) {
    // The first 16 spikes point at the near part of each highway, so the lanes seem to grow out of
    // the pole; this needs _highways to be filled. The rest are spread evenly over the sphere.
    const Vec3 dir = k < 16 ? glm::normalize(_highway_point(k, 0.06f) - DISTANT_POLE) : Meshes::spiral_point(k, 128);
    const float seed = frac(0.618034f * k);
    const float length = mix(1.0f, 5.2f, seed);
    const float radius = mix(0.037f, 0.135f, seed);
    const Color colour = srgb("#9D3059").lerp(srgb("#DC6482"), seed).srgb_to_linear();
    const Basis frame = Meshes::along(dir);
    const Vec3 root = dir * 0.14f;
    for (int j = 0; j < 6; ++j) {
      const float a0 = TAU * j / 6.0f, a1 = TAU * (j + 1) / 6.0f;
      const Vec3 q0 = frame[0] * std::cos(a0) + frame[2] * std::sin(a0);
      const Vec3 q1 = frame[0] * std::cos(a1) + frame[2] * std::sin(a1);
      const Vec3 n = glm::normalize(q0 + q1);
      vertex(root + q0 * radius, n, colour, seed);
      vertex(root + q1 * radius, n, colour, seed);
      // All six sides meet at this tip, 1.0 to 5.2 units out. The seed sets length and width
      // together, so longer spikes are also thicker.
      vertex(dir * length, n, colour, seed);
    }
  }
  const auto core = Meshes::connolly_surface(13201, 2, Vec3(0.73f, 0.56f, 0.61f));
  if (const Surface* s = core->surface(0)) {
    const SurfaceArrays& c = s->arrays;
    const Color tone = linear("#A03465");
    for (int e = 0; e < c.element_count(); ++e) {
      // Follows the core's index list and copies a vertex for every use, to match the spikes,
      // which have no indices.
      const std::uint32_t i = c.element(e);
      // The core keeps the hue key of each of its atoms, as every kit
      // prototype does in the second component of its texture coordinate.
      const float v = i < c.uvs.size() ? c.uvs[i].y : 0.0f;
      vertex(c.positions[i], i < c.normals.size() ? c.normals[i] : Vec3(0, 1, 0), tone, v);
    }
  }
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(arrays));
  auto material = _protein("#ffffff", "#78445B", 0.0f, 0.65f);
  _recede_protein(*material, 6.0f, 0.055f, 0.85f);
  MeshInstance* pole = Geometry::mesh(*_background, mesh, material, DISTANT_POLE);
  pole->set_name("CentrosomeSpindlePole");
  pole->set_cast_shadow(ShadowCasting::Off);
}

// Gives the walker's place on its lane as a fraction that wraps at the ends. Every third walker
// goes backwards. Walker 0 has seed 0.32 and moves 0.0305 of a lane per second, so after 10 s it
// is at 0.015, close to wrapping round to the far end.
float MolecularCathedral::_traffic_u(int walker, float seconds) {
  const float seed = frac(0.618034f * walker + 0.32f);
  const float d = walker % 3 == 0 ? -1.0f : 1.0f;
  return fmod_pos(seed + seconds * (0.026f + 0.014f * seed) * d, 1.0f);
}

float MolecularCathedral::_traffic_fade(float u) {
  const float fade = S(0.0f, 0.05f, u) * (1.0f - S(0.95f, 1.0f, u));
  // At the very end of a lane the walker is parked rather than held at
  // the floor size, so the wrap to the other end never shows.
  return fade < 1e-4f ? 0.0f : fade;
}

// Places each walker from its index and the time alone, with no memory between calls. The seed and
// direction formulas repeat those in _traffic_u; if they differed, a walker would face against its
// motion.
void MolecularCathedral::_pose_traffic(float seconds, float phase) {
  for (int i = 0; i < TRAFFIC_COUNT; ++i) {
    const float seed = frac(0.618034f * i + 0.32f);
    // Walkers from 16 upwards share a lane with an earlier one.
    const int lane = i % 16;
    const float d = i % 3 == 0 ? -1.0f : 1.0f;
    const float u = _traffic_u(i, seconds);
    const Transform3D path = _highway_pose(lane, u);
    const float fade = _traffic_fade(u);
    const float lift = _highway_radius(lane) + 0.19f;
    // phase / PI is the hero's own step count, so the walkers keep its rhythm, each shifted by its
    // seed.
    const float step = fmod_pos(phase / PI + 3.0f * seed, 2.0f);
    const float progress = frac(step);
    const float sway = std::sin(PI * step + i);
    const Color tint = linear(TRAFFIC_COLORS[i % 4]);
    const Vec3 cargo(-0.07f * d + 0.06f * sway, lift + 0.79f + 0.024f * std::cos(TAU * step), 0.04f * sway);
    const Vec3 fork(0.035f * d, lift + 0.29f, 0.03f * sway);
    const int base = TRAFFIC_PARTS * i;
    // In the full scene the backward walkers take the other body shape, written into the same
    // block of slots.
    if (_full_scene && d < 0.0f) {
      _pose_dynein(base, path, lift, step, fade, seed, tint, cargo);
      continue;
    }
    // Slots 0 and 1 are the feet, 2 to 11 the linkers, 12 to 19 the stalk and 20 the cargo. As
    // with the hero, one foot slides back while the other swings from one stride behind it to one
    // ahead, here with a stride of 0.34.
    for (int s = 0; s < 2; ++s) {
      float lengthwise = (0.5f - progress) * 0.34f;
      float height = lift;
      if (s == static_cast<int>(std::floor(step))) {
        lengthwise += mix(-0.34f, 0.34f, S(0.22f, 0.85f, progress));
        height += 0.23f * std::sin(PI * S(0.2f, 0.87f, progress));
      }
      // Multiplying by d mirrors the step for walkers going the other way.
      const Vec3 foot(lengthwise * d, height, (s - 0.5f) * 0.23f);
      _put(_traffic, base + s, path * foot, Vec3(0.88f, 0.58f, 0.69f) * fade, seed, tint, path.basis);
      const Vec3 elbow = mix(foot, fork, 0.35f) + Vec3(-0.11f * d, 0.045f, 0.1f * (2 * s - 1));
      const Vec3 wrist = fork + Vec3(0.06f * d, -0.09f, 0.06f * (2 * s - 1));
      for (int j = 0; j < 5; ++j) {
        // The last bead, at t = 1, sits on the fork, so the two linkers meet there.
        const float t = (j + 1) / 5.0f;
        const Basis turn = path.basis * Meshes::along(bezier_derivative(foot, elbow, wrist, fork, t));
        _put(_traffic, base + 2 + 5 * s + j, path * bezier(foot, elbow, wrist, fork, t), Vec3(0.29f, 0.39f, 0.29f) * fade,
             seed, darkened(tint), turn);
      }
    }
    for (int j = 0; j < 8; ++j) {
      const float t = (j + 1) / 8.0f;
      const Vec3 neck = cargo - Vec3(0.0f, 0.28f, 0.0f);
      const Vec3 at = mix(fork, neck, t) +
                      Vec3(std::sin(PI * t) * (0.07f + 0.035f * sway), 0.0f, 0.027f * std::sin(TAU * 2.5f * t));
      _put(_traffic, base + 12 + j, path * at, Vec3(0.27f, 0.38f, 0.28f) * fade, t, tint);
    }
    const Basis spin = path.basis * euler_yxz(Vec3(0.21f * sway, TAU * seed, -0.3f + 0.18f * sway));
    _put(_traffic, base + 20, path * cargo, Vec3(1.0f, 0.78f, 0.92f) * (mix(0.32f, 0.46f, seed) * fade * 0.45f / 0.22f),
         seed, tint, spin);
  }
}

// Draws two ring-shaped heads with stems and tethers, slots 0 to 13 for the rings and 14 to 19 for
// the rest. It is called only for backward walkers, so its lengthwise offsets are not multiplied
// by a direction.
void MolecularCathedral::_pose_dynein(int base, const Transform3D& path, float lift, float step, float fade, float seed,
                                      const Color& tint, const Vec3& cargo) {
  const Color head_tint = tint.lerp(linear("#86C5A8"), 0.54f);
  for (int s = 0; s < 2; ++s) {
    const float side = 2.0f * s - 1.0f;
    // Adding s shifts the second head by half a cycle, so one swings forward while the other
    // swings back.
    const float swing = std::sin(PI * (step + s));
    const Vec3 head((s - 0.5f) * 0.38f + 0.12f * swing, lift + 0.34f, 0.22f * side);
    for (int j = 0; j < 7; ++j) {
      const float angle = TAU * j / 7.0f;
      _put(_traffic, base + 7 * s + j, path * (head + 0.15f * Vec3(std::cos(angle), std::sin(angle), 0.0f)),
           Vec3(0.34f, 0.47f, 0.53f) * fade, seed, head_tint, path.basis * rot_z(angle));
    }
    const Vec3 foot = head + Vec3(-0.14f, -0.37f - 0.08f * swing, 0.03f * side);
    _put(_traffic, base + 14 + 3 * s, path * mix(head, foot, 0.55f), Vec3(0.14f, 1.1f, 0.14f) * fade, seed, head_tint,
         path.basis * Meshes::along(foot - head));
    const Vec3 tether = cargo + Vec3(-0.08f, -0.3f, 0.1f * side);
    // Two long beads, at 28 and 70 percent of the way, stand in for the whole tether from head to
    // cargo.
    for (int p = 0; p < 2; ++p)
      _put(_traffic, base + 15 + 3 * s + p, path * mix(head, tether, 0.28f + 0.42f * p), Vec3(0.25f, 0.62f, 0.24f) * fade,
           seed, tint, path.basis * Meshes::along(tether - head));
  }
  _put(_traffic, base + 20, path * cargo, Vec3(1.55f, 1.17f, 1.38f) * (fade * 0.45f), seed, tint, path.basis);
}

}  // namespace orv::shell
