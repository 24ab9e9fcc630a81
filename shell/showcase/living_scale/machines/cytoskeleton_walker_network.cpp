// The network around the motor lanes: continuations to the wall and into
// the hub, the aster fanning from the hub, and the MAP bridges that tie
// lanes 0 and 1 together and ride both rails' drift.
#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

// Builds the tubes that carry the motor lanes on to the wall and the hub, the arms fanning out
// from the hub, and the branched bridges between lanes 0 and 1; it also poses the dimers joining a
// growing tip. The mesh builders pass along a running first vertex index, taking it in and
// returning the next free one, so calls on one builder must be chained. Lane paths and frames must
// be ready beforehand. The hub point is the shared origin of inner tubes, arms and tip.
Vec3 hub() {
  return Vec3(static_cast<float>(Journey::H.x), static_cast<float>(Journey::H.y), static_cast<float>(Journey::H.z));
}

// Shape of one lane's two extensions: aim picks the wall dock and turn bends the outer tube, while
// root (relative to the hub) and reach shape the inner one.
struct Continuation {
  Vec3 aim, turn, root;
  float reach;
};
// Indexed by lane. Lane 0's turn is not read from here: hero_continuation holds the same vector
// itself.
const Continuation kContinuations[] = {
    {{0.19f, -0.27f, 0.93f}, {0.101f, -0.16f, 0.898f}, {-0.016f, -0.02f, -0.003f}, 0.017f},
    {{0.32f, 0.18f, 0.89f}, {0.16f, 0.075f, 0.675f}, {-0.007f, 0.064f, 0.045f}, 0.042f},
    {{-0.211f, -0.109f, 0.98f}, {-0.143f, -0.096f, 0.903f}, {-0.034f, 0.004f, -0.007f}, 0.019f},
    {{0.272f, 0.131f, 0.929f}, {0.206f, 0.114f, 0.891f}, {0.008f, -0.056f, 0.035f}, 0.017f},
};

// Here c1 and c2 are absolute positions, unlike root above, and aim picks the wall dock.
struct Arm {
  Vec3 c1, c2, aim;
};
const Arm kArms[] = {
    {{-0.103f, 0.085f, 0.38f}, {-0.119f, 0.094f, 0.53f}, {-0.38f, 0.21f, 0.9f}},
    {{-0.125f, 0.002f, 0.44f}, {-0.264f, -0.179f, 0.439f}, {-0.94f, -0.27f, 0.45f}},
    {{-0.01f, 0.094f, 0.35f}, {0.058f, 0.032f, 0.433f}, {0.91f, 0.15f, 0.58f}},
    {{-0.051f, 0.01f, 0.445f}, {0.058f, 0.114f, 0.557f}, {0.13f, 0.44f, 0.92f}},
    {{-0.087f, -0.043f, 0.374f}, {-0.167f, -0.043f, 0.467f}, {-0.46f, -0.2f, 0.91f}},
    {{0.01f, -0.055f, 0.36f}, {0.087f, -0.079f, 0.342f}, {0.91f, -0.31f, 0.22f}},
    {{-0.082f, -0.051f, 0.479f}, {-0.035f, -0.116f, 0.614f}, {-0.16f, -0.32f, 0.94f}},
};

// Removes the part of v along axis, which must have unit length.
Vec3 without(const Vec3& v, const Vec3& axis) { return v - axis * glm::dot(v, axis); }

}  // namespace

// The second point lies on the lane's own axis, so the tube leaves in line with the lane.
std::vector<Vec3> CytoskeletonWalkers::hero_continuation(const Transform3D& hero, const Vec3& hero_dock) {
  return _curve(hero.origin, hero.origin + 0.061f * hero.basis[2], Vec3(0.101f, -0.16f, 0.898f), hero_dock, 96);
}

int CytoskeletonWalkers::_featured_continuations(MeshBuilder& st, int first, const WallSampler& wall_sampler) {
  for (int lane = 0; lane < LANES; ++lane) first = _featured_continuation(st, first, wall_sampler, lane);
  return first;
}

CytoskeletonWalkers::Tube CytoskeletonWalkers::_outer_tube(int lane, const Vec3& dock) const {
  const Continuation& c = kContinuations[lane];
  const std::vector<Transform3D>& frames = _frames[static_cast<std::size_t>(lane)];
  const Transform3D& start = frames.front();
  Tube tube;
  tube.path = lane == 0 ? hero_continuation(start, dock)
                        : _curve(start.origin, start.origin + 0.059f * start.basis[2], c.turn, dock, 80);
  // Length of two rows, matching the lattice, whose texture v advances by one every two rows.
  tube.pitch = 2.0f * paths[static_cast<std::size_t>(lane)].length() / static_cast<float>(frames.size() - 1);
  tube.start = start;
  return tube;
}

Vec3 CytoskeletonWalkers::_lane_dock(int lane, const WallSampler& wall_sampler) {
  return _dock(kContinuations[lane].aim, wall_sampler);
}

// Same tube and arguments as the outer branch of _featured_continuation, but handed out in pieces;
// keep the two alike.
Resumable CytoskeletonWalkers::_outer_pieces(MeshBuilder& st, int& first, const WallSampler& wall_sampler, int lane,
                                             int pieces) const {
  const Tube tube = _outer_tube(lane, _lane_dock(lane, wall_sampler));
  return _tubulin_pieces(st, tube.path, R + BEAD, first, tube.pitch, 0.0f, -1.0f, tube.start, {}, first, pieces);
}

// Outer builds just the wall tube, Inner the hub tube and the footing, any other value both. The
// footing stands at the wall dock yet belongs to the Inner share, so an Outer and an Inner call
// together make the whole without doubling it.
int CytoskeletonWalkers::_featured_continuation(MeshBuilder& st, int first, const WallSampler& wall_sampler,
                                                int lane, Reach reach) {
  const Vec3 h = hub();
  {
    const Continuation& c = kContinuations[lane];
    const std::vector<Transform3D>& frames = _frames[static_cast<std::size_t>(lane)];
    const Transform3D& end = frames.back();
    const float rows = static_cast<float>(frames.size() - 1);
    const float pitch = 2.0f * paths[static_cast<std::size_t>(lane)].length() / rows;
    const Vec3 dock = _lane_dock(lane, wall_sampler);
    // Texture v runs on from the lattice (row / 2) into both tubes.
    if (reach != Reach::Inner) {
      const Tube outer = _outer_tube(lane, dock);
      first = _tubulin(st, outer.path, R + BEAD, first, outer.pitch, 0.0f, -1.0f, outer.start);
    }
    if (reach == Reach::Outer) return first;
    // Frames point basis[2] back toward the wall, so the outer tube leaves the first frame along
    // plus and this one leaves the last along minus.
    const std::vector<Vec3> inner = _curve(end.origin, end.origin - c.reach * end.basis[2], h + c.root, h, 48);
    // With 90 rows the inner tube starts at v = 45 and counts up, while the outer one starts at 0
    // and counts down.
    first = _tubulin(st, inner, R + BEAD, first, pitch, rows / 2.0f, 1.0f, end);
    first = _footing(st, dock, wall_sampler, first);
  }
  return first;
}

int CytoskeletonWalkers::_background(MeshBuilder& st, int first, const WallSampler& wall_sampler) {
  // Cleared first, so building again does not pile up old arm paths.
  _arm_paths.clear();
  for (const Arm& arm : kArms) {
    const Vec3 dock = _dock(arm.aim, wall_sampler);
    // The reference holds until the next emplace_back, so it must not be kept beyond this pass.
    const std::vector<Vec3>& path = _arm_paths.emplace_back(_curve(hub(), arm.c1, arm.c2, dock, 64));
    first = _tubulin(st, path, FAN_RADIUS, first, _round_dimer_pitch(FAN_RADIUS));
    first = _footing(st, dock, wall_sampler, first);
  }
  return first;
}

// Finds where lanes 0 and 1 pass nearest to two fixed points at height z. The row stays fractional
// here, since a bridge need not sit on a bead centre.
std::array<CytoskeletonWalkers::BridgeEnd, 2> CytoskeletonWalkers::_featured_bridge_ends(float z) const {
  const Vec3 targets[] = {Vec3(0.014f, -0.023f, z), Vec3(0.086f, -0.02f, z)};
  std::array<BridgeEnd, 2> ends;
  for (int lane = 0; lane < 2; ++lane) {
    const Polyline3& path = paths[static_cast<std::size_t>(lane)];
    const double rows = static_cast<double>(_frames[static_cast<std::size_t>(lane)].size() - 1);
    const double row = path.closest_offset(targets[lane]) * rows / path.length();
    const Transform3D f = _row(lane, row);
    ends[static_cast<std::size_t>(lane)] = {f.origin, f.basis[2], R + BEAD};
  }
  return ends;
}

// Joins two rails with five struts and six pads. The rail centres must not lie along either
// tangent, or the facing direction has no length to normalise.
int CytoskeletonWalkers::_bridge(MeshBuilder& st, const BridgeEnd& a, const BridgeEnd& b, int first) {
  const Vec3 ta = a.tangent, tb = b.tangent;
  // The two facing points on the rail surfaces.
  const Vec3 p = a.point + a.radius * glm::normalize(without(b.point - a.point, ta));
  const Vec3 q = b.point + b.radius * glm::normalize(without(a.point - b.point, tb));
  // Half the distance between a pair of feet: 8 percent of the gap, at most 0.0025. A gap of 0.02
  // gives 0.0016.
  const float spacing = std::min(0.0025f, 0.08f * glm::length(q - p));
  // Partners of the pads below, index for index, but measured between the rail axes instead of the
  // surfaces. They go to _tube and _ring beside the drawn positions, so keep both lists in the
  // same order.
  const Vec3 seats[] = {a.point - spacing * ta, a.point + spacing * ta, b.point - spacing * tb,
                        b.point + spacing * tb, a.point + 0.28f * (b.point - a.point),
                        a.point + 0.72f * (b.point - a.point)};
  const Vec3 pads[] = {p - spacing * ta, p + spacing * ta, q - spacing * tb,
                       q + spacing * tb, p + 0.28f * (q - p), p + 0.72f * (q - p)};
  // Two feet on lane 0 join at pad 4, a middle span, two feet on lane 1 from pad 5.
  const int struts[][2] = {{0, 4}, {1, 4}, {4, 5}, {5, 2}, {5, 3}};
  const float flex = 1.0f + 87.0f * p.x + 31.0f * q.z;
  const Color deep = pigment(0x348390), pale = pigment(0x60959B);
  for (const auto& strut : struts) {
    const Vec3 start = pads[strut[0]];
    Vec3 end = pads[strut[1]];
    // Keeps the normalize below from getting a zero vector.
    if (end == start) end.y += 0.000001f;
    const Vec3 side = _axes(glm::normalize(end - start))[0] * std::min(0.002f, spacing / 2.0f);
    const std::vector<Vec3> path =
        _curve(start, start + 0.33f * (end - start) + side, start + 0.66f * (end - start) + side, end, 12);
    std::vector<float> radius;
    std::vector<Color> ink;
    for (std::size_t i = 0; i < path.size(); ++i) {
      // Repeats every four path points: radius 0.00056, 0.000445, 0.00033, 0.000445, with the
      // colour paling where the strut swells.
      const float lobe = 0.5f + 0.5f * std::cos(kTauF * static_cast<float>(i) / 4.0f);
      radius.push_back(glm::mix(0.00033f, 0.00056f, lobe));
      ink.push_back(deep.lerp(pale, lobe));
    }
    first = _tube(st, path, radius, ink, 6, first, flex, seats[strut[0]], seats[strut[1]]);
  }
  for (int i = 0; i < 6; ++i) {
    _ring(st, seats[i]);
    // The first four pads are feet on the rails, the last two the smaller joints where struts
    // branch.
    first = _pad(st, pads[i], i < 4 ? 0.00112f : 0.00079f, deep.lightened(0.2f), first);
  }
  return first;
}

// Puts both bridges in one mesh. The custom channel is declared before any vertex is added, and
// the cull margin leaves room for drift beyond the built bounds.
void CytoskeletonWalkers::_map_bridges() {
  MeshBuilder st;
  st.set_custom_components(0, 4);
  int first = 0;
  for (float z : {0.451f, 0.46f}) {
    const auto ends = _featured_bridge_ends(z);
    first = _bridge(st, ends[0], ends[1], first);
  }
  _bridge_material = _enamel(0.08f, true);
  _mesh("BranchedMAPBridges", st, _bridge_material)->set_extra_cull_margin(0.004f);
}

}  // namespace orv::shell

namespace orv::shell {

double CytoskeletonWalkers::_tip_front(double t) { return 8.85 + 2.18 * std::sin(0.94 * (t - 19.94)); }

// Places 11 rows of 13 dimers around a curved axis. Each dimer's age, the distance by which the
// front has passed it, decides whether it floats loose, sits curled outward or lies straight in
// the wall.
void CytoskeletonWalkers::_assemble(Batch& tip, double t) const {
  const float front = static_cast<float>(_tip_front(t)), time = static_cast<float>(t);
  const Vec3 axis = glm::normalize(Vec3(0.43f, -0.39f, 1.0f));
  const Vec3 side = glm::normalize(without(Vec3(-0.61f, -0.82f, 0.0f), axis));
  const auto smooth = [](float a, float b, float x) { return static_cast<float>(smoothstep(a, b, x)); };
  MultiMesh& buffer = *tip.multimesh();
  for (int row = 0; row <= 10; ++row) {
    // A parabola leaving the hub, riding the drift.
    const float s = 0.0028f + 0.00222f * static_cast<float>(row);
    const Vec3 centre = _displaced(hub() + s * axis + 8.6f * s * s * side);
    // Derivative of the parabola above, 17.2 being twice 8.6; change them together.
    const Vec3 tangent = glm::normalize(axis + 17.2f * s * side);
    const Vec3 across = glm::normalize(without(side, tangent));
    const float width = glm::mix(0.58f, 1.0f, smooth(0.003f, 0.013f, s));
    for (int col = 0; col <= 12; ++col) {
      const float angle = kTauF * static_cast<float>(col) / 13.0f;
      // Fixed per dimer, so its wobble runs on smoothly from frame to frame.
      const float seed = 2.39996f * static_cast<float>(col + 13 * row);
      const Vec3 radial = Basis::from_axis_angle(tangent, angle) * across;
      // Fraction of a rise of 1.5 rows per turn, shifted to run from -0.5 up to 0.5: column 0
      // gives -0.5, column 12 about -0.12.
      const float stagger = 1.5f * static_cast<float>(col) / 13.0f - std::floor(1.5f * static_cast<float>(col) / 13.0f) - 0.5f;
      const float age = front - static_cast<float>(row) - stagger + 1.18f * std::cos(angle + 0.45f) + 0.58f * std::sin(seed);
      const float loose = 1.0f - smooth(-1.5f, 0.18f, age);
      // Curl ends later than loose: at age 0.18 a dimer has joined but still bends outward, and by
      // 0.9 it is straight.
      const float curl = 1.0f - smooth(-0.65f, 0.9f, age);
      const float span = 0.00198f * width + 0.00106f * curl + loose * (0.0035f + 0.00166f * std::sin(seed + time));
      const float lead = 0.00222f * stagger + (0.0022f + 0.0028f * std::sin(time + 1.4f * seed)) * loose;
      const Vec3 n = glm::cross(radial, tangent);
      const Vec3 position = centre + span * radial + lead * tangent + n * 0.0019f * loose * std::cos(seed - time);
      // With curl and loose both 0 the turn vanishes and the dimer lines up with the tube.
      const Basis tumble = Basis::from_axis_angle(glm::normalize(n), -0.48f * curl - 0.72f * loose * std::sin(seed));
      const Basis basis = (tumble * Basis(radial, tangent, n)).scaled_local(Vec3(0.000304f));
      // Peaks at 0.75 when age is 0, and is gone below -1.8 and above 2.4.
      const float heat = 0.75f * smooth(-1.8f, 0.0f, age) * (1.0f - smooth(0.0f, 2.4f, age));
      const Color glow(1.0f, 1.0f, 1.0f, heat + 0.22f * loose);
      // Freshly joined dimers glow: the colour changes every frame.
      if (buffer.instance_count() > 0 && tip.cursor < buffer.instance_count())
        buffer.set_instance_color(tip.cursor, glow);
      tip.put(Transform3D(basis, position), glow);
    }
  }
  tip.finish();
}

}  // namespace orv::shell
