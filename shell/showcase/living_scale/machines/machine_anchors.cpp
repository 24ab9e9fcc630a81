// The protein anchors that tie the gallery's shelf machines to their seats
// and rails: forked stems gripping each machine's outer wall, and clamps
// that hug a rail where an anchor starts on one.
#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar_float.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

Vec3 lerp(const Vec3& a, const Vec3& b, float t) { return a + (b - a) * t; }

// The distance along the ray to the triangle, either face; negative for a miss.
float ray_hit(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, const Vec3& c) {
  // Solves o + t * d = a + u * e1 + v * e2, so the hit lies inside the triangle when u and v are
  // at least 0 and sum to at most 1. The result counts in lengths of d, a true distance only for a
  // unit direction such as barrel_pair passes.
  const Vec3 e1 = b - a, e2 = c - a, p = glm::cross(d, e2);
  const float det = glm::dot(e1, p);
  // Near zero the ray runs parallel to the triangle, or the triangle has no area, and the division
  // below would blow up.
  if (std::abs(det) < 1e-20f) return -1.0f;
  const float inv = 1.0f / det;
  const Vec3 s = o - a;
  const float u = glm::dot(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return -1.0f;
  const Vec3 q = glm::cross(s, e1);
  const float v = glm::dot(d, q) * inv;
  if (v < 0.0f || u + v > 1.0f) return -1.0f;
  const float t = glm::dot(e2, q) * inv;
  return t >= 0.0f ? t : -1.0f;
}

}  // namespace

// Row i - 1 holds the two address arguments docking_track takes for copy i of kind 1: copy 3 uses
// {14, 8}. A COPIES above 5 would need more rows.
const std::array<std::array<int, 2>, 4> NanomachineGallery::TRIC_TRACK{{{10, 7}, {3, 9}, {14, 8}, {21, 3}}};

// Sweeps a stem from the foot to a knot 68% of the way to the tips' midpoint, then a finger from
// the knot to each tip. The tips must differ and the foot must not lie on their midpoint, or the
// normalised directions become NaN.
void NanomachineGallery::fork(Sculpt& g, const Vec3& foot, const std::array<Vec3, 2>& tips, float width,
                              const Color& stem, const Color& fingers, bool hexamer) {
  const Vec3 mid = (tips[0] + tips[1]) * 0.5f, knot = lerp(foot, mid, 0.68f);
  const Vec3 arm = glm::normalize(tips[1] - tips[0]), axis = glm::normalize(mid - foot);
  // The bow grows with the span but is capped at 1.6 widths, which takes over once the span
  // exceeds 20 widths.
  const Vec3 bow = glm::cross(axis, arm) * std::min(0.08f * glm::length(mid - foot), 1.6f * width);
  const auto trunk = curve(foot, lerp(foot, knot, 0.3f) + bow, lerp(foot, knot, 0.7f) + bow, knot, 10);
  const float radius = ANCHOR_RADIUS_SCALE * width;
  g.sweep(trunk, arm, 1.65f * radius, 0.94f * radius, stem, 10, 0.55f, 0.24f);
  for (const Vec3& tip : tips) {
    const Vec3 delta = tip - mid;
    const auto finger = curve(knot, lerp(knot, tip, 0.34f) + 0.46f * delta, lerp(knot, tip, 0.8f) + 0.18f * delta, tip, 7);
    g.sweep(finger, arm, 0.74f * radius, 0.57f * radius, fingers, 8, 0.65f, 0.32f);
  }
  if (!hexamer) return;
  // The chord between the neighbours of trunk[2] serves as the tangent there; arm is flattened
  // into the plane across it to orient the collar.
  const Vec3 n = glm::normalize(trunk[3] - trunk[1]);
  const Vec3 x = glm::normalize(arm - n * glm::dot(arm, n)), y = glm::cross(n, x);
  for (int s = 0; s < 6; ++s) {
    std::vector<Vec3> arc;
    for (int j = 0; j < 6; ++j) {
      // Each arc fills 94% of its 60 degree sector: arc 0 ends at 56.4 degrees and arc 1 starts at
      // 60, leaving a gap between pieces.
      const float theta = kTauF * (static_cast<float>(s) + 0.94f * static_cast<float>(j) / 5) / 6;
      arc.push_back(trunk[2] + radius * (1.55f * std::cos(theta) * x + std::sin(theta) * y));
    }
    g.sweep(arc, n, 0.58f * radius, 0.48f * radius,
            lerp_opaque(pigment(ANCHOR_TEAL), pigment(ANCHOR_VIOLET), static_cast<float>(s) / 5), 8, 0.94f, 0.25f);
  }
}

// Returns the clamp's middle point, on the basis[0] side, where the callers root their fork. The
// lengths of basis[0] and basis[1] act as the rail's radii.
Vec3 NanomachineGallery::saddle(Sculpt& g, const Transform3D& track, const Color& colour) {
  std::vector<Vec3> arc;
  for (int j = 0; j <= 16; ++j) {
    // Runs from -2.08 to 2.08 radians, about 238 degrees in all, so the clamp stays open opposite
    // basis[0]; j = 8 gives angle 0, the point returned.
    const float theta = 2.08f * (static_cast<float>(j) / 8 - 1);
    arc.push_back(track.origin + 0.96f * (track.basis[0] * std::cos(theta) + track.basis[1] * std::sin(theta)));
  }
  g.sweep(arc, track.basis[2], 0.00105f * ANCHOR_RADIUS_SCALE, 0.00072f * ANCHOR_RADIUS_SCALE, colour, 9, 1.0f, 0.18f);
  return arc[8];
}

// Works in the mesh's own space and carries the contacts back through the copy's pose. The
// specimen must exist, which anchor_machines checks, and its axis must be a unit vector for the
// projection to remove the axial part.
std::array<Vec3, 2> NanomachineGallery::barrel_pair(int kind, int index, const Vec3& target) const {
  const Specimen& s = *specimens[static_cast<std::size_t>(kind)];
  const Transform3D& pose = s.transforms[static_cast<std::size_t>(index)];
  const Vec3 local = pose.affine_inverse().xform(target) - s.center;
  Vec3 radial = local - s.axis * glm::dot(local, s.axis);
  if (glm::dot(radial, radial) < 1e-20f) {
    // A target on the axis faces no side: any side across the axis will do.
    radial = glm::cross(s.axis, std::abs(s.axis.x) < 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0));
  }
  radial = glm::normalize(radial);
  const SurfaceArrays& arrays = s.mesh->surface(0)->arrays;
  const auto& p = arrays.positions;
  const int elements = arrays.element_count();
  std::array<Vec3, 2> out;
  for (int side = 0; side < 2; ++side) {
    const Vec3 direction = Basis::from_axis_angle(s.axis, side == 0 ? -0.4f : 0.4f) * radial;
    // The ray starts outside and looks inward, so the nearest hit is the outer wall as long as the
    // mesh stays within 2 * length of its centre.
    const Vec3 origin = s.center + direction * (2 * s.length);
    float best = std::numeric_limits<float>::infinity();
    for (int e = 0; e + 2 < elements; e += 3) {
      const float t = ray_hit(origin, -direction, p[arrays.element(e)], p[arrays.element(e + 1)],
                              p[arrays.element(e + 2)]);
      if (t >= 0.0f && t < best) best = t;
    }
    Vec3 contact;
    if (std::isfinite(best)) {
      contact = origin - direction * best;
    } else {
      // With no triangle hit, the vertex reaching furthest this way wins, less three times its
      // offset along the axis: 1.0 out but 0.2 off centre scores 0.4 and loses to 0.5 out at
      // mid-height.
      float reach = -std::numeric_limits<float>::infinity();
      for (const Vec3& v : p) {
        const float score = glm::dot(v - s.center, direction) - 3 * std::abs(glm::dot(v - s.center, s.axis));
        if (score > reach) {
          reach = score;
          contact = v;
        }
      }
    }
    out[static_cast<std::size_t>(side)] = pose.xform(contact);
  }
  return out;
}

void NanomachineGallery::_anchor_mitochondria(Sculpt& g, CytoskeletonWalkers& walkers, const MitoAtp& station) {
  const auto bodies = station.companion_anchors();
  const int count = std::min(static_cast<int>(bodies.size()), static_cast<int>(OrganelleCanyon::MITO_SEATS.size()));
  for (int b = 0; b < count; ++b) {
    const Transform3D& pose = bodies[static_cast<std::size_t>(b)].pose;
    // The first basis column's length is the body's scale, so thicker anchors go to larger bodies.
    const float width = 2.1f * glm::length(pose.basis[0]);
    const Vec3 foot = OrganelleCanyon::MITO_SEATS[static_cast<std::size_t>(b)];
    fork(g, foot, MitoAtp::flank_pair(pose, foot, b == 0), width, pigment(ANCHOR_TEAL), pigment(ANCHOR_COPPER));
    ++anchor_counts[2];
    const auto track = walkers.tether_track(b);
    if (!track) {
      log::line("ORVANE_CELL", "fallback=anchor left_out=tether_fork body=%d", b);
      // The seat fork made above stays; only the rail fork is dropped.
      continue;
    }
    const Vec3 grip = saddle(g, *track, pigment(ANCHOR_BRONZE));
    fork(g, grip, MitoAtp::flank_pair(pose, grip, b == 0), 0.83f * width, pigment(ANCHOR_BRONZE),
         pigment(ANCHOR_COPPER));
    ++anchor_counts[3];
  }
}

void NanomachineGallery::anchor_machines() {
  auto* walkers = get_node_as<CytoskeletonWalkers>("../CytoskeletonWalkers");
  // Unbuilt walkers have no rails to dock on: they count as absent.
  if (walkers && !walkers->is_built()) walkers = nullptr;
  if (!walkers) {
    log::line("ORVANE_CELL", "fallback=sibling name=CytoskeletonWalkers left_out=rail_anchors,mitochondrion_anchors");
  }
  auto* station = get_node_as<MitoAtp>("../MitoATPStation");
  if (!station) log::line("ORVANE_CELL", "fallback=sibling name=MitoATPStation left_out=mitochondrion_anchors");
  Sculpt g;
  g.motion = Vec2(ANCHOR, 0);
  anchor_counts = {};
  for (int kind = 0; kind < 2; ++kind) {
    const auto& s = specimens[static_cast<std::size_t>(kind)];
    if (!s) continue;
    // Copy 0 gets no anchor here; the seats are laid out five to a kind, so copy 2 of kind 1
    // stands on seat 7.
    for (int i = 1; i < COPIES; ++i) {
      const Vec3 foot = OrganelleCanyon::GALLERY_SEATS[static_cast<std::size_t>(5 * kind + i)];
      fork(g, foot, barrel_pair(kind, i, foot), MACHINE_ANCHOR_WIDTH, pigment(ANCHOR_TEAL),
           pigment(kind == 0 ? ANCHOR_VIOLET : ANCHOR_COPPER), kind == 0);
      ++anchor_counts[0];
      if (kind != 1 || !walkers) continue;
      const auto& address = TRIC_TRACK[static_cast<std::size_t>(i - 1)];
      const auto track = walkers->docking_track(address[0], address[1], s->transforms[static_cast<std::size_t>(i)].xform(s->center));
      if (!track) {
        log::line("ORVANE_CELL", "fallback=anchor left_out=rail_fork copy=%d track=(%d,%d)", i, address[0], address[1]);
        continue;
      }
      const Vec3 grip = saddle(g, *track, pigment(ANCHOR_COPPER));
      fork(g, grip, barrel_pair(kind, i, grip), 0.76f * MACHINE_ANCHOR_WIDTH, pigment(ANCHOR_VIOLET),
           pigment(ANCHOR_TEAL));
      ++anchor_counts[1];
    }
  }
  if (walkers && station) _anchor_mitochondria(g, *walkers, *station);
  auto node = std::make_unique<MeshInstance>(g.mesh(), "MachineAnchors");
  node->set_material_override(enamel);
  node->set_cast_shadow(ShadowCasting::Off);
  // The tree owns the node from here on; anchors and surfaces only point to it.
  anchors = add_child(std::move(node));
  surfaces.push_back(anchors);
}

}  // namespace orv::shell
