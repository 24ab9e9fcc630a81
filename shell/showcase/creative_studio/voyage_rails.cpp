// The spindle forest's riders: tubulin beads along the five hero rays, a
// kinesin and a dynein walking on each, and sky-blue crosslinks between
// ordinary rays, all kept clear of the zoom's corridor.
#include <cmath>

#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"

namespace orv::shell {

using namespace molecular;

namespace {

// Relies on a ray's id being its index in rays().
const Spindle::Ray& ray_of(int id) { return Spindle::shared().rays()[id]; }

// The arc distance of a ray's station (its arc table may have dropped a
// repeated point, so stations are looked up by source).
float station_distance(const Spindle::Ray& ray, int station) {
  // The source list has to be ascending. A dropped station resolves to the next one kept, and a
  // station past the end to the last: with sources 0, 1, 3, station 2 takes the distance of 3.
  const auto& source = ray.arc.source;
  const auto it = std::lower_bound(source.begin(), source.end(), station);
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(it - source.begin()), source.size() - 1);
  return ray.arc.distances[i];
}

}  // namespace

// The offset that moves a cell-space point out of the zoom's corridor, scaled by opening. The work
// happens in the entry frame, where the corridor runs along z. Points near the axis are pushed
// outwards, and near the end of a ray those inside the aperture's edge are drawn to its lip
// instead.
Vec3 NuclearVoyage::_corridor_delta(const Vec3& c, float fraction, float opening) const {
  if (opening == 0.0f) return Vec3(0.0f);
  const Vec3 p = _cell_to_entry * c;
  const float rho = std::sqrt(p.x * p.x + p.y * p.y);
  // A point on the axis has no outward direction, so +x stands in and avoids a division by zero.
  const Vec3 radial = rho > 0.00001f ? Vec3(p.x, p.y, 0.0f) / rho : Vec3(1, 0, 0);
  // The corridor's radius grows from 0 at z = -3.6 to 2.6 at z = 0 and beyond. There a point 1.0
  // from the axis is pushed out by 1.6, while one already outside does not move.
  const float margin = 2.6f * S(-3.6f, 0.0f, p.z);
  Vec3 displacement = radial * std::max(margin - rho, 0.0f);
  const float polar = std::atan2(std::max(rho, 0.00001f), p.z);
  const float edge = Spindle::aperture_edge(std::atan2(radial.y, radial.x));
  // Only the last 26 percent of the ray bends towards the lip, coming in gradually so the rail has
  // no kink.
  const float tau = S(0.74f, 1.0f, fraction);
  if (polar < edge && tau > 0.0f) {
    const Vec3 d = radial * std::sin(edge) + Vec3(0, 0, 1) * std::cos(edge);
    const float hit = Spindle::ellipsoid_exit(Spindle::FOCUS, _cell_to_entry.transposed() * d, Spindle::AXES);
    const Vec3 lip = Spindle::SCALE * hit * d - Vec3(0, 0, 12.0f);
    // The pull also grows over the first 0.04 radians inside the edge, so points on either side of
    // it do not separate abruptly.
    displacement = mix(displacement, lip - p, tau * S(0.0f, 0.04f, edge - polar));
  }
  return _cell_to_entry.transposed() * displacement * opening;
}

// Moves the frame's origin only; the axes stay those of the undisturbed ray.
Transform3D NuclearVoyage::_rail_frame(int ray, float distance, float opening) const {
  const Spindle::Ray& r = ray_of(ray);
  Transform3D frame = r.arc.sample(distance);
  frame.origin += _corridor_delta(frame.origin, distance / r.arc.length, opening);
  return frame;
}

Transform3D NuclearVoyage::_segment(const Batch& data, int index, const Vec3& a, const Vec3& b, float radius,
                                    const Color& tint, float floor) {
  // The y size is a half length. For a mesh of unit half height, 0.51 instead of 0.5 makes
  // neighbouring segments overlap slightly, and the floor keeps every axis from shrinking to
  // nothing.
  const Vec3 size = glm::max(Vec3(radius, 0.51f * glm::length(b - a), radius), Vec3(floor));
  return Meshes::put(data, index, 0.5f * (a + b), size, 0.0f, tint, Meshes::along(b - a));
}

// Lays 13 lanes of 40 two-bead dimers around each hero ray, one batch per subunit. That is 520
// instances per ray in each batch, so five rays fill its 2600.
void NuclearVoyage::_pose_hero_beads(float opening) {
  const Spindle& spindle = Spindle::shared();
  const float floor = 0.002f * Spindle::SCALE / 55.0f;
  for (int h = 0; h < static_cast<int>(spindle.heroes().size()); ++h) {
    const int ray = spindle.heroes()[h];
    const float start = spindle.spans()[h];
    const Color ray_tint = ray_of(ray).tint.linear_to_srgb();
    for (int lane = 0; lane < 13; ++lane) {
      const float u = lane / 13.0f;
      const float a = TAU * u;
      for (int j = 0; j < 40; ++j)
        for (int s = 0; s < 2; ++s) {
          // Dimers are 0.16 long and the second subunit sits half of that further on. The 3 * u
          // term shifts each lane by 3/13 of a dimer against the last, so the rows wind around the
          // rail and gain three dimers per turn.
          const Transform3D frame = _rail_frame(ray, start + 0.16f * (j + 3 * u + 0.5f * s), opening);
          const Vec3 normal = frame.basis[0] * std::cos(a) + frame.basis[1] * std::sin(a);
          const Basis basis(glm::cross(frame.basis[2], normal), frame.basis[2], normal);
          const float span = (j + 0.5f * s) / 39.5f;
          // Rises from 0 to 1 over the first 18 percent of the run and falls again over the last.
          // Beads shrink and sink into the rail at both ends, so the lattice has no hard edge.
          const float feather = S(0.0f, 0.18f, span) * (1.0f - S(0.82f, 1.0f, span));
          const Color tint = srgb(s == 0 ? "#A82658" : "#CF4E7C").lerp(ray_tint, 0.28f).srgb_to_linear();
          const float radius = ray_of(ray).radius + lerpf(-0.026f, -0.004f, feather);
          const Vec3 size = glm::max(Vec3(0.043f, 0.044f, 0.041f) * feather, Vec3(floor));
          // Lane-major index: ray 1, lane 2, dimer 5 gives (13 + 2) * 40 + 5 = 605.
          Meshes::put(_beads[s], (13 * h + lane) * 40 + j, frame.origin + normal * radius, size, a / TAU, tint, basis);
        }
    }
  }
  for (const Batch& batch : _beads) _bounds(batch, 0.05f);
}

// Writes one instance and widens its batch's running bounds. Index 0 starts the box afresh, so
// each pass has to write index 0 of a batch before its other instances.
void NuclearVoyage::_put_walker(int batch, int index, const Vec3& p, const Vec3& size, float phase, const Color& tint,
                                const Basis& basis) {
  const Transform3D written = Meshes::put(_walker_batches[batch], index, p, size, phase, tint, basis);
  const Aabb box = _walker_mesh_bounds[batch].transformed(written);
  _walker_bounds[batch] = index == 0 ? box : _walker_bounds[batch].merge(box);
}

// Draws a limb as a row of beads centred at 1/8, 3/8, 5/8 and 7/8 of its length. The divisor and
// the index stride are both 4, so WALKER_LINK_BEADS has to agree with them.
void NuclearVoyage::_walker_link(int link, const Vec3& a, const Vec3& b, float radius, const Color& tint) {
  const Vec3 delta = b - a;
  const Basis frame = Meshes::along(delta);
  // Beads stretch with the limb: at length 0.4 the spacing is 0.1 and the reach 0.06. On a short
  // limb the reach does not fall below the radius.
  const float reach = std::max(radius, 0.6f * glm::length(delta) / 4.0f);
  for (int k = 0; k < WALKER_LINK_BEADS; ++k) {
    const float u = (k + 0.5f) / 4.0f;
    const Vec3 size = Vec3(radius, reach, radius) * (0.9f + 0.17f * std::sin(PI * u));
    _put_walker(2, 4 * link + k, a + delta * u, size, u, tint,
                frame * Basis::from_axis_angle(Vec3(0, 1, 0), k * static_cast<float>(Spindle::GOLDEN_ANGLE)));
  }
}

// Derives every pose from seconds and opening alone and keeps no stride state, so the walkers can
// be posed at any time without playing the frames before it.
void NuclearVoyage::_pose_walkers(float seconds, float opening) {
  const Spindle& spindle = Spindle::shared();
  const Color lime = linear("#A8EE30"), orchid = linear("#E43B96"), scarlet = linear("#F54838"),
              gold = linear("#F4BC42");
  for (int h = 0; h < static_cast<int>(spindle.heroes().size()); ++h) {
    const int ray = spindle.heroes()[h];
    const float start = spindle.spans()[h];
    const float radius = ray_of(ray).radius;
    for (int species = 0; species < 2; ++species) {
      const int w = 2 * h + species;
      const bool dynein = species == 1;
      const float direction = dynein ? -1.0f : 1.0f;
      const Transform3D f = ray_of(ray).arc.sample(start + 2.7f);
      // Removing the part along the rail leaves the sideways direction towards the point (0, 0,
      // 6.25), which selects the lane facing it. The undisplaced arc is sampled, so the choice
      // does not jump as the corridor opens.
      Vec3 toward = Vec3(0, 0, 6.25f) - f.origin;
      toward -= f.basis[2] * glm::dot(toward, f.basis[2]);
      const int k = static_cast<int>(
          std::round(std::atan2(glm::dot(toward, f.basis[1]), glm::dot(toward, f.basis[0])) * 13.0f / TAU));
      // The two species take neighbouring lanes, k - 1 and k, so they do not share a track. The
      // wrap handles negative values: k = -3 gives lanes 9 and 10.
      const int lane = imod_pos(k + species - 1, 13);
      const float angle = TAU * lane / 13.0f;
      // The last term repeats the lane stagger of _pose_hero_beads, which keeps the steps in
      // register with the dimers of that lane.
      const float origin = start + (dynein ? 5.6f : 0.32f) + 0.16f * 3.0f * lane / 13.0f;
      // The divisors are seconds per step, and the hero's offset keeps walkers on different rays
      // out of time with each other.
      const float step = seconds / (dynein ? 0.91f : 0.68f) + 0.32f * h;
      const int site = static_cast<int>(std::floor(step));
      const float phase = frac(step);
      std::array<Vec3, 2> soles, normals;
      for (int foot = 0; foot < 2; ++foot) {
        const bool active = foot == imod_pos(site, 2);
        // The swinging foot passes over the standing one: at site 4, foot 0 goes from 4 to 6 while
        // foot 1 stands at 5. At site 5 foot 1 swings from 5 and foot 0 stands at 6, so neither
        // jumps when the roles change.
        const float binding = active ? site + 2.0f * _ease(phase) : site + 1.0f;
        const float at = origin + direction * 0.16f * binding;
        _foot_distances[2 * w + foot] = at;
        const Transform3D pose = _rail_frame(ray, at, opening);
        normals[foot] = pose.basis[0] * std::cos(angle) + pose.basis[1] * std::sin(angle);
        // The squared sine is 0 at both ends of the swing, so the foot leaves and lands smoothly,
        // with its peak of 0.28 halfway.
        const float lift = active ? 0.28f * std::pow(std::sin(PI * phase), 2.0f) : 0.0f;
        soles[foot] = pose.origin + normals[foot] * (radius + 0.106f + lift);
        // Batch 0 holds four instances per walker: the two feet, then the body and the smaller
        // part above it.
        _put_walker(0, 4 * w + foot, soles[foot], Vec3(0.144f, 0.11f, 0.118f), phase, lime,
                    Meshes::along(normals[foot]));
      }
      const Vec3 up = glm::normalize(normals[0] + normals[1]);
      const Vec3 centre = 0.5f * (soles[0] + soles[1]) + 0.68f * up;
      const Transform3D frame = _rail_frame(ray, origin + direction * 0.16f * (site + 1), opening);
      const Vec3 side = glm::normalize(glm::cross(up, frame.basis[2]));
      const Color tint = dynein ? scarlet : orchid;
      _put_walker(0, 4 * w + 2, centre, Vec3(0.22f, 0.26f, 0.2f), phase, tint, Meshes::along(up));
      _put_walker(0, 4 * w + 3, centre + 0.34f * up, Vec3(0.13f, 0.176f, 0.124f), phase, tint.lerp(gold, 0.35f),
                  Meshes::along(up));
      for (int foot = 0; foot < 2; ++foot) {
        const float sign = foot == 0 ? -1.0f : 1.0f;
        const Vec3 hip = centre + 0.15f * sign * side;
        const Vec3 leg = soles[foot] - hip;
        Vec3 bend = sign * side;
        // Removing the part along the leg makes the knee bow out at a right angle to the line from
        // hip to foot.
        bend = glm::normalize(bend - leg * (glm::dot(bend, leg) / glm::dot(leg, leg)));
        const float length = dynein ? 0.74f : 0.56f;
        // Thigh and shin have equal length, so the knee lies above the leg's midpoint by
        // Pythagoras: with 0.74 and a leg of 1.2 it is sqrt(0.5476 - 0.36), about 0.43. The
        // maximum turns an overstretched leg into a straight one.
        const Vec3 knee = 0.5f * (hip + soles[foot]) +
                          bend * std::sqrt(std::max(0.0f, length * length - glm::dot(leg, leg) / 4.0f));
        if (dynein)
          for (int b = 0; b < DYNEIN_RING_BEADS; ++b) {
            const float turn = TAU * b / 6.0f;
            const Vec3 ring = mix(hip, knee, 0.45f);
            // The stride of 6 per leg has to match DYNEIN_RING_BEADS, which sizes the batch.
            _put_walker(1, (2 * h + foot) * 6 + b, ring + (up * std::cos(turn) + frame.basis[2] * std::sin(turn)) * 0.127f,
                        Vec3(0.076f, 0.085f, 0.081f), turn, tint);
          }
        // Five links per walker: two for each leg, then the stalk at offset 4.
        _walker_link(5 * w + 2 * foot, hip, knee, 0.058f, tint);
        _walker_link(5 * w + 2 * foot + 1, knee, soles[foot], dynein ? 0.043f : 0.052f, lime);
      }
      _walker_link(5 * w + 4, centre, centre + 0.4f * up, 0.079f, gold);
      // Walker 4 is the first species on hero 2. The point passes through the node's basis without
      // its origin.
      if (w == 4) _cargo_attachment = _rail_details->transform().basis * (centre + 0.42f * up);
    }
  }
  // The boxes were merged while posing, which spares a second walk over all instances on each
  // animated frame.
  for (int b = 0; b < 3; ++b) _walker_batches[b]->multimesh->set_custom_aabb(_walker_bounds[b].grow(0.25f));
}

// Greedy search: even-numbered ordinary rays offer stations 18, 25 and so on to 81, and each takes
// the nearest point of a later ordinary ray. Asking for a higher id keeps a pair of rays from
// being considered from both sides. It stops at 16 links, which fill the 64 instances at four
// each.
void NuclearVoyage::_find_crosslinks() {
  const Spindle& spindle = Spindle::shared();
  const auto hero = [&](int id) {
    return std::find(spindle.heroes().begin(), spindle.heroes().end(), id) != spindle.heroes().end();
  };
  std::vector<Vec3> used;
  for (const Spindle::Ray& a : spindle.rays()) {
    if (a.id % 2 != 0 || hero(a.id)) continue;
    for (int station = 18; station <= 81 && _crosslinks.size() < 16; station += 7) {
      const Vec3 p = a.points[station];
      if (p.z > 4.0f || p.z < -22.0f) continue;
      bool near_used = false;
      // Keeps the starting points of links at least 1.0 apart, so they do not bunch together.
      for (const Vec3& q : used)
        if (glm::length(p - q) < 1.0f) near_used = true;
      if (near_used) continue;
      int best_ray = -1, best_station = 0;
      float best = 0.0f;
      for (const Spindle::Ray& b : spindle.rays()) {
        if (b.id <= a.id || hero(b.id)) continue;
        for (int s = 12; s <= 92; s += 2) {
          const float gap = glm::length(b.points[s] - p);
          // Accepts gaps from 0.4 up to but not including 1.6; on a tie the first one found stays.
          if (gap < 0.4f || gap >= 1.6f || (best_ray >= 0 && gap >= best)) continue;
          best_ray = b.id;
          best_station = s;
          best = gap;
        }
      }
      if (best_ray < 0) continue;
      // Arc distances are stored because _rail_frame takes those and not station numbers.
      _crosslinks.push_back(
          RailLink{a.id, best_ray, station_distance(a, station), station_distance(ray_of(best_ray), best_station)});
      used.push_back(p);
    }
    if (_crosslinks.size() >= 16) break;
  }
}

void NuclearVoyage::_pose_crosslinks(float opening) {
  const Color blue = srgb("#6AD8FF");
  for (int i = 0; i < static_cast<int>(_crosslinks.size()); ++i) {
    const RailLink& link = _crosslinks[i];
    Vec3 a = _rail_frame(link.ray_a, link.distance_a, opening).origin;
    Vec3 b = _rail_frame(link.ray_b, link.distance_b, opening).origin;
    const Vec3 t = glm::normalize(b - a);
    // Moves both ends from the rays' centre lines to their surfaces.
    a += t * ray_of(link.ray_a).radius;
    b -= t * ray_of(link.ray_b).radius;
    // The raised midpoint gives the link a slight bend, so it is drawn as two segments.
    const Vec3 c = 0.5f * (a + b) + Vec3(0, 0.09f, 0);
    Meshes::put(_crosslink_batch, 4 * i, a, Vec3(0.09f, 0.048f, 0.062f), 0.0f, blue);
    Meshes::put(_crosslink_batch, 4 * i + 1, b, Vec3(0.09f, 0.048f, 0.062f), 0.0f, blue);
    _segment(_crosslink_batch, 4 * i + 2, a, c, 0.026f, blue);
    _segment(_crosslink_batch, 4 * i + 3, c, b, 0.026f, blue);
  }
  _bounds(_crosslink_batch, 0.05f);
}

void NuclearVoyage::_build_rail_details() {
  const SceneTree* t = tree();
  const auto shader = [&](const char* path) { return t ? Geometry::package_shader(*t, path) : nullptr; };
  const auto bead = Geometry::sphere(7);
  // The beads have a material of their own because they fade over a different range from the
  // walkers and crosslinks, which share the next one.
  _hero_surface = Geometry::material(shader(Spindle::RailShader), {{"hero_dimer", true}});
  for (int s = 0; s < 2; ++s)
    _beads[s] = _batch(*_rail_details, "TubulinSubunits" + std::to_string(s), bead, _hero_surface, 2600);
  _pose_hero_beads(0.0f);
  _walker_surface = Geometry::material(shader(LipidShader), {{"head", false}, {"wave_motion", false}, {"connolly", true}});
  const auto heads = Meshes::connolly_surface(6851, 3);
  const auto domains = Meshes::connolly_surface(6852, 2);
  _walker_batches[0] = _batch(*_rail_details, "KinesinAndDyneinHeads", heads, _walker_surface, 40);
  _walker_batches[1] = _batch(*_rail_details, "DyneinRingDomains", domains, _walker_surface, 10 * DYNEIN_RING_BEADS);
  _walker_batches[2] = _batch(*_rail_details, "ArticulatedMotorLinks", domains, _walker_surface, 50 * WALKER_LINK_BEADS);
  // _put_walker reads these boxes, so they have to be filled before the first _pose_walkers call
  // at the end.
  for (int b = 0; b < 3; ++b) _walker_mesh_bounds[b] = _walker_batches[b]->multimesh->mesh()->aabb();
  _crosslink_batch = _batch(*_rail_details, "SkyBlueCrosslinks", _kit->peptide_bead, _walker_surface, 64);
  _find_crosslinks();
  _pose_crosslinks(0.0f);
  _pose_walkers(0.0f, 0.0f);
}

// Fades the riders by m, with retirement at 1 hiding them all. Walkers and crosslinks begin at 28,
// ahead of the beads at 55.
void NuclearVoyage::_update_rails(float m, float corridor, float retirement, const Vec3& key) {
  const float beads = Spindle::resolve(55.0f, 115.0f, m) * (1.0f - retirement);
  Geometry::set_uniform(*_hero_surface, "tier_fade", beads);
  Geometry::set_uniform(*_hero_surface, "key_world", key);
  for (const Batch& b : _beads) _batch_nodes[b.get()]->set_visible(beads > 0.0f);
  const float motors = Spindle::resolve(28.0f, 100.0f, m) * (1.0f - retirement);
  Geometry::set_uniform(*_walker_surface, "tier_fade", motors);
  for (const Batch& b : _walker_batches) _batch_nodes[b.get()]->set_visible(motors > 0.0f);
  _batch_nodes[_crosslink_batch.get()]->set_visible(motors > 0.0f);
  // Skipped while hidden, which loses nothing because the pose follows from _voyage_time. Beads
  // and crosslinks are not moved here; they stay as last posed.
  if (motors > 0.0f) _pose_walkers(_voyage_time, corridor);
}

}  // namespace orv::shell
