/*
 * Supplies the drawing tools for the walkers: instanced batches, and builders for shafts, tubes
 * and pads. A batch records poses and colours during its first fill, finish() turns them into a
 * fixed set of instances, and later fills rewrite the poses in the same order. The tube and pad
 * builders append to a shared MeshBuilder, taking the next free vertex index and returning the one
 * after their own vertices, so calls must be chained through that value. Movement data travels
 * with the vertices as an anchor point and a strength that falls to zero near the hub.
 */
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/math/quat.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/render/primitives.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/pdb_kit.h"

namespace orv::shell {
namespace {

// The colour must already be linear; callers convert from sRGB first.
void add_vertex(MeshBuilder& st, const Vec3& p, const Vec3& n, const Color& linear, const Vec2& uv) {
  st.set_normal(n);
  st.set_color(linear);
  st.set_uv(uv);
  st.add_vertex(p);
}

void add_triangle(MeshBuilder& st, int a, int b, int c) {
  for (int i : {a, b, c}) st.add_index(static_cast<std::uint32_t>(i));
}

// The strip between the ring that starts at `lower` and the next one.
void join_rings(MeshBuilder& st, int lower, int sides) {
  for (int j = 0; j < sides; ++j) {
    // The modulo closes the ring without a doubled seam vertex: with 6 sides, column 5 joins back
    // to column 0.
    const int l = lower + j, h = lower + (j + 1) % sides;
    add_triangle(st, l, l + sides, h);
    add_triangle(st, h, l + sides, h + sides);
  }
}

}  // namespace

// The parent owns the new batch; the returned pointer is borrowed and lasts as long as the child
// does.
Batch* Batch::setup(Node& parent, const std::string& label, std::shared_ptr<Mesh> shape,
                    std::shared_ptr<Material> mat) {
  auto buffer = std::make_shared<MultiMesh>();
  buffer->set_use_colors(true);
  buffer->set_mesh(std::move(shape));
  auto batch = std::make_unique<Batch>(label);
  batch->set_multimesh(std::move(buffer));
  batch->set_material_override(std::move(mat));
  batch->set_cast_shadow(ShadowCasting::Off);
  return parent.add_child(std::move(batch));
}

// While the buffer has no instances, poses and inks are stored for finish(). After that the ink is
// ignored and the call's position in the fill picks the instance, so each fill must put its items
// in the same order as the first.
void Batch::put(const Transform3D& pose, const Color& ink) {
  MultiMesh& buffer = *multimesh();
  const int count = buffer.instance_count();
  if (count == 0) {
    poses.push_back(pose);
    inks.push_back(ink.srgb_to_linear());
  } else if (cursor < count) {
    // Past the end, nothing is written. A fill of 5 into 3 instances drops the last two and warns
    // once.
    buffer.set_instance_transform(cursor, pose);
  } else if (!overflow_warned_) {
    overflow_warned_ = true;
    log::warn("Batch %s: a fill put more than its %d instances; the rest are dropped", name().c_str(), count);
  }
  ++cursor;
}

// Must close each fill, since it rewinds the cursor for the next. The first fill that recorded
// something fixes the instance count; an empty one leaves the batch still recording. A later,
// shorter fill leaves the remaining instances at their previous poses.
void Batch::finish() {
  MultiMesh& buffer = *multimesh();
  if (buffer.instance_count() == 0 && !poses.empty()) {
    buffer.set_instance_count(static_cast<int>(poses.size()));
    for (int i = 0; i < static_cast<int>(poses.size()); ++i) {
      buffer.set_instance_transform(i, poses[i]);
      buffer.set_instance_color(i, inks[i]);
    }
    poses = {};
    inks = {};
  }
  cursor = 0;
}

CytoskeletonWalkers::~CytoskeletonWalkers() = default;

Batch* CytoskeletonWalkers::_batch(const std::string& label, std::shared_ptr<Mesh> shape,
                                   std::shared_ptr<Material> material) {
  return Batch::setup(*this, label, std::move(shape), std::move(material));
}

MeshInstance* CytoskeletonWalkers::_mesh(const std::string& label, const MeshBuilder& tool,
                                         std::shared_ptr<Material> material) {
  auto node = std::make_unique<MeshInstance>(tool.commit(), label);
  node->set_material_override(std::move(material));
  node->set_cast_shadow(ShadowCasting::Off);
  return add_child(std::move(node));
}

// Right-handed frame around z, which must be a unit vector. The guide changes when z is nearly
// vertical, because its cross product with a parallel guide would have no length to normalize.
Basis CytoskeletonWalkers::_axes(const Vec3& z) {
  const Vec3 guide = std::abs(z.y) < 0.96f ? Vec3(0, 1, 0) : Vec3(0, 0, 1);
  const Vec3 x = glm::normalize(glm::cross(guide, z));
  return Basis(x, glm::cross(z, x), z);
}

// Fits a mesh of unit length along z, such as _shaft's, between a and b: centred on their
// midpoint, scaled by r across and by the distance along. The two points must differ to give a
// direction.
Transform3D CytoskeletonWalkers::_span_pose(const Vec3& a, const Vec3& b, float r) {
  const Vec3 d = b - a;
  const Basis turn = Basis::from_quat(Quat::shortest_arc(Vec3(0, 0, 1), d));
  return Transform3D(turn.scaled_local(Vec3(r, r, glm::length(d))), (a + b) * 0.5f);
}

void CytoskeletonWalkers::_span(Batch& batch, const Vec3& a, const Vec3& b, float r, const Color& ink) {
  batch.put(_span_pose(a, b, r), ink);
}

void CytoskeletonWalkers::_ell(Batch& batch, const Vec3& p, const Basis& b, const Vec3& r, const Color& ink) {
  batch.put(Transform3D(b.scaled_local(r), p), ink);
}

// Cubic Bezier from a to d with b and c as control points, returning steps + 1 points with both
// ends included. At t = 0.5 the weights are 1/8, 3/8, 3/8 and 1/8. steps must be at least 1, or t
// becomes 0 / 0.
std::vector<Vec3> CytoskeletonWalkers::_curve(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int steps) {
  std::vector<Vec3> out;
  for (int j = 0; j <= steps; ++j) {
    const float t = static_cast<float>(j) / static_cast<float>(steps), s = 1 - t;
    out.push_back(a * (s * s * s) + b * (3 * s * s * t) + c * (3 * s * t * t) + d * (t * t * t));
  }
  return out;
}

// The circumference divided by PF is the width of one protofilament, and the pitch is a fixed
// multiple of that, so it grows in step with the radius.
float CytoskeletonWalkers::_round_dimer_pitch(float radius) {
  return 2 * ROUND_DIMER_ASPECT * kTauF * radius / static_cast<float>(PF);
}

std::shared_ptr<Mesh> CytoskeletonWalkers::_sphere(int sides, int rings) {
  return primitives::sphere({.radius = 1.0f, .height = 2.0f, .radial_segments = sides, .rings = rings});
}

// Builds one straight rod, or two strands wound half a turn apart when braided. lean takes
// precedence over the finer braid. A full braid has 2 * 97 * 12 = 2328 vertices, the xr one 2 * 37
// * 7 = 518.
std::shared_ptr<Mesh> CytoskeletonWalkers::_shaft(bool braided, bool lean, bool xr) {
  int segments = lean ? 10 : 1, sides = 6;
  if (braided && !lean) {
    segments = xr ? 36 : 96;
    sides = xr ? 7 : 12;
  }
  const float turns = lean ? 1.1f : 1.54f;
  const float offset = braided ? 0.478f : 0.0f;
  const Color white(1, 1, 1, 1), tan = pigment(0xF9BA80);
  MeshBuilder st;
  int first = 0;
  for (int k = 0; k < (braided ? 2 : 1); ++k) {
    for (int i = 0; i <= segments; ++i) {
      const float u = static_cast<float>(i) / static_cast<float>(segments);
      const float a = kTauF * turns * u + kPiF * static_cast<float>(k);
      const Vec3 centre = Vec3(0, 0, u - 0.5f) + offset * Vec3(std::cos(a), std::sin(a), 0);
      for (int j = 0; j < sides; ++j) {
        const float b = kTauF * static_cast<float>(j) / static_cast<float>(sides);
        const Vec3 n(std::cos(b), std::sin(b), 0);
        const float grain =
            0.066f * std::sin(6 * a + b) + 0.07f * std::cos(3 * a - b) + 0.088f * std::cos(10 * a + 0.6f * std::sin(b));
        // Positive on the side of a strand that faces the other one, which darkens the groove
        // between them.
        const float cleft = braided ? std::max(0.0f, -std::cos(b - a)) : 0.0f;
        const Color shade = (k == 1 ? tan : white).darkened(0.045f + 0.28f * cleft - 0.32f * grain);
        // The z part accounts for the strand's sideways travel as it winds; with no offset it is
        // zero and the normal is purely radial.
        const Vec3 normal = glm::normalize(Vec3(n.x, n.y, -kTauF * turns * offset * std::sin(b - a)));
        add_vertex(st, centre + n * (braided ? 0.557f + 0.68f * grain : 1.0f), normal, shade.srgb_to_linear(),
                   Vec2(0.0f));
      }
      if (i > 0) join_rings(st, first + (i - 1) * sides, sides);
    }
    const int last = first + segments * sides;
    // Each end is closed by a fan of sides - 2 triangles, wound in opposite orders so that both
    // face outward.
    for (int j = 1; j <= sides - 2; ++j) {
      add_triangle(st, first, first + j, first + j + 1);
      add_triangle(st, last, last + j + 1, last + j);
    }
    first += (segments + 1) * sides;
  }
  return st.commit();
}

// Zero within 0.0055 of the hub and one beyond 0.047, so whatever sits close to the hub is held
// still.
float CytoskeletonWalkers::_freedom(const Vec3& p) {
  const Vec3 hub(static_cast<float>(Journey::H.x), static_cast<float>(Journey::H.y), static_cast<float>(Journey::H.z));
  return static_cast<float>(smoothstep(0.0055, 0.047, glm::length(p - hub)));
}

// Callers set this before adding a ring's vertices, so the whole ring shares one anchor and one
// strength.
void CytoskeletonWalkers::_ring(MeshBuilder& st, const Vec3& p, float strength) {
  st.set_custom(0, Vec4(p, strength * _freedom(p)), 4);
}

// radius and ink need an entry for each path point. Fewer than two points add nothing and return
// first. The ends stay open.
int CytoskeletonWalkers::_tube(MeshBuilder& st, const std::vector<Vec3>& path, const std::vector<float>& radius,
                               const std::vector<Color>& ink, int sides, int first, float flex, const Vec3& seat_a,
                               const Vec3& seat_b) {
  const int n = static_cast<int>(path.size());
  if (n < 2) return first;
  Basis frame = _axes(glm::normalize(path[1] - path[0]));
  const float span = static_cast<float>(n - 1);
  for (int i = 0; i < n; ++i) {
    const int up = std::min(i + 1, n - 1), down = std::max(i - 1, 0);
    // Taking the direction from both neighbours tilts a ring halfway into a bend; at the path's
    // ends the point itself stands in for the missing neighbour.
    const Vec3 chord = path[up] - path[down];
    const Basis turn = Basis::from_quat(Quat::shortest_arc(frame[2], chord));
    frame = Basis(turn * frame[0], turn * frame[1], turn * frame[2]);
    // Radius change per unit of length, which leans the normals on tapering parts.
    const float slope = (radius[up] - radius[down]) / glm::length(chord);
    if (flex != 0.0f) _ring(st, seat_a + (seat_b - seat_a) * (static_cast<float>(i) / span));
    // With flex, u is a bend weight that is zero at both ends: five points give 0, 0.707, 1,
    // 0.707, 0. The anchors run along the straight line between the seats, not along the path.
    const Vec2 uv(flex != 0.0f ? std::sin(kPiF * static_cast<float>(i) / span) : 0.0f, flex);
    for (int j = 0; j < sides; ++j) {
      const float c = kTauF * static_cast<float>(j) / static_cast<float>(sides);
      const Vec3 m = frame[0] * std::cos(c) + frame[1] * std::sin(c);
      add_vertex(st, path[i] + radius[i] * m, glm::normalize(m - slope * frame[2]), ink[i].srgb_to_linear(), uv);
    }
    if (i > 0) join_rings(st, first + (i - 1) * sides, sides);
  }
  return first + n * sides;
}

// A coarse ball of 8 vertices and 12 triangles: the poles at first and first + 1, the upper ring
// from first + 2, the lower from first + 5. The ring directions are slightly longer than one,
// about 1.04, so their normals are normalized separately.
int CytoskeletonWalkers::_pad(MeshBuilder& st, const Vec3& point, float radius, const Color& colour, int first) {
  std::vector<Vec3> dirs = {Vec3(0, 1, 0), Vec3(0, -1, 0)};
  for (float y : {0.28f, -0.28f})
    for (int i = 0; i < 3; ++i) {
      const float a = kTauF * static_cast<float>(i) / 3;
      dirs.emplace_back(std::cos(a), y, std::sin(a));
    }
  for (const Vec3& d : dirs) add_vertex(st, point + d * radius, glm::normalize(d), colour.srgb_to_linear(), Vec2(0.0f));
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    add_triangle(st, first, first + 2 + i, first + 2 + j);
    add_triangle(st, first + 1, first + 5 + j, first + 5 + i);
    add_triangle(st, first + 2 + i, first + 5 + i, first + 2 + j);
    add_triangle(st, first + 2 + j, first + 5 + i, first + 5 + j);
  }
  return first + 8;
}

}  // namespace orv::shell
