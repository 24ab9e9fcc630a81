// The cytoplasmic crowd: 1080 proteins of six species packed around the
// camera's path but clear of it, of the stations' sight lines, the rails,
// the organelles and the nucleus, all trembling with one precomputed
// Brownian motion that the graphics processor reads from a texture.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/deep_cell_ecology.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"

namespace orv::shell {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Quaternion in double precision, so the lane maths is rounded to float only when a texel is
// written. The default value is the identity.
struct Q {
  double x = 0, y = 0, z = 0, w = 1;
};
// Hamilton product: a * b turns by b first and then by a, so the order of factors matters in
// _brownian_lanes.
Q operator*(const Q& a, const Q& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Turn about one axis, 0, 1 or 2 for x, y or z. Sine and cosine take half the angle, as
// quaternions need.
Q about(int axis, double angle) {
  Q q;
  const double s = std::sin(angle / 2.0);
  q.w = std::cos(angle / 2.0);
  (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = s;
  return q;
}

// Squared distance to the nearest point of the segment. Clamping t keeps that point between the
// ends, and a segment of zero length counts as the point a instead of dividing by zero.
float segment_distance2(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
  const Vec3 d = p - (a + t * ab);
  return glm::dot(d, d);
}

// Squared distance to a box: each axis adds only the part by which p lies outside, so a point
// inside gives 0.
float box_distance2(const Vec3& p, const Vec3& lo, const Vec3& hi) {
  const Vec3 d = glm::max(glm::max(lo - p, Vec3(0.0f)), p - hi);
  return glm::dot(d, d);
}

bool in_grown(const Aabb& box, const Vec3& p, float by) {
  const Vec3 lo = box.position - Vec3(by), hi = box.end() + Vec3(by);
  return p.x >= lo.x && p.y >= lo.y && p.z >= lo.z && p.x <= hi.x && p.y <= hi.y && p.z <= hi.z;
}

// The placed crowd in cubic cells, so the spacing to it reads the cells
// nearest first and stops once no farther cell can hold a smaller gap.
class CrowdCells {
 public:
  // Cells wider than twice the largest reach.
  explicit CrowdCells(float cell) : cell_(cell) {}
  // The index is the protein's place in _crowd_points, which the gap callback looks up. where_
  // maps a packed cell to its slot in filled_, so later members of a cell join the same list.
  void add(const Vec3& p, float radius, int index) {
    const glm::ivec3 c = key(p);
    auto [at, fresh] = where_.try_emplace(pack(c), static_cast<int>(filled_.size()));
    if (fresh) filled_.push_back({c, {}});
    filled_[at->second].second.push_back(index);
    max_radius_ = std::max(max_radius_, radius);
    ++count_;
  }
  // The smallest |p - p(k)|^2 - (r + r(k))^2; -1 as soon as one is negative.
  template <class Gap>
  float spacing(const Vec3& p, float r, const Gap& gap) const {
    // With nothing placed yet the gap is infinite, so the first protein passes and beats the -1
    // that slab placing starts from.
    if (count_ == 0) return kInfinity;
    const glm::ivec3 c = key(p);
    const float reach = r + max_radius_;
    float best = kInfinity;
    // Tells whether a ring could still improve on best. With 0.02 cells, ring 3 lies at least 0.04
    // away, so its gaps are no smaller than 0.0016 - reach^2; if best is already below that, the
    // cell is skipped.
    auto below = [&](int ring) {
      // Every point of a cell `ring` cells away lies at least ring - 1 cells off.
      const float nearest = static_cast<float>(std::max(0, ring - 1)) * cell_;
      return nearest * nearest - reach * reach <= best;
    };
    auto scan = [&](const std::vector<int>& members) {
      for (int k : members) {
        const float g = gap(k);
        if (g < 0.0f) return false;
        best = std::min(best, g);
      }
      return true;
    };
    // The cell and its neighbours hold every protein that could reject
    // the point (a cell is wider than any reach) and mostly the nearest.
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const auto it = where_.find(pack(c + glm::ivec3(dx, dy, dz)));
          if (it != where_.end() && !scan(filled_[it->second].second)) return -1.0f;
        }
    const int s = 2;
    // Visits the remaining filled cells in the order they were first filled, not by distance. best
    // shrinks on the way, so more of them are skipped. The overlap test stays active here, so a
    // cell narrower than the reach would cost time but not miss a rejection.
    for (const auto& [cell, members] : filled_) {
      const glm::ivec3 d = glm::abs(cell - c);
      const int ring = std::max({d.x, d.y, d.z});
      if (ring < s || !below(ring)) continue;
      if (!scan(members)) return -1.0f;
    }
    return best;
  }

 private:
  // floor keeps cells equal in size across zero: with 0.02 cells, -0.01 falls in cell -1 and 0.01
  // in cell 0, where truncation would put both in cell 0.
  glm::ivec3 key(const Vec3& p) const { return glm::ivec3(glm::floor(p / cell_)); }
  // Thirteen bits per axis after an offset of 4096, so each cell coordinate must lie in -4096 to
  // 4095, neighbours included. With 0.02 cells that is about 81.9 units either way; beyond it two
  // cells could share a key.
  static std::int64_t pack(const glm::ivec3& c) {
    return (static_cast<std::int64_t>(c.x + 4096) << 26) | (static_cast<std::int64_t>(c.y + 4096) << 13) |
           static_cast<std::int64_t>(c.z + 4096);
  }
  float cell_;
  std::unordered_map<std::int64_t, int> where_;
  std::vector<std::pair<glm::ivec3, std::vector<int>>> filled_;
  // Largest radius added so far. It bounds the reach of any pair, which lets spacing skip cells
  // without reading their members.
  float max_radius_ = 0.0f;
  int count_ = 0;
};

}  // namespace

// ---- Motion ----------------------------------------------------------------

Quat LivingScaleWorld::_kick(double angle, double tilt) {
  // Unit quaternion that turns by twice tilt about an axis in the xy plane, with angle choosing
  // the axis.
  return Quat(static_cast<float>(std::sin(tilt) * std::cos(angle)),
              static_cast<float>(std::sin(tilt) * std::sin(angle)), 0.0f, static_cast<float>(std::cos(tilt)));
}

// Bakes every lane in one call. The cast relies on RGBAF holding four floats per texel, the layout
// _brownian_lanes writes.
std::shared_ptr<Texture2D> LivingScaleWorld::_brownian_motion() const {
  Image image = _brownian_image();
  _brownian_lanes(reinterpret_cast<float*>(image.base_data()), thermal_fps, 0, MOTION_LANES);
  return Texture2D::from_image(std::move(image));
}

// One column per tick and two rows per lane: row 2 * lane holds displacement and row 2 * lane + 1
// orientation.
Image LivingScaleWorld::_brownian_image() { return Image(MOTION_TICKS, 2 * MOTION_LANES, ImageFormat::RGBAF, false); }

// Fills lanes first up to but not including last. Each lane seeds its own generator and writes
// only its own two rows, so the range can be split in any way and give the same texels.
void LivingScaleWorld::_brownian_lanes(float* texels, double thermal_fps, int first, int last) {
  // Motion faster than half the display rate would alias, so it fades out between 0.46 and 0.5 of
  // thermal_fps. At 60 that is 27.6 to 30 Hz. Dividing a bin by 20 gives hertz, because the
  // texture loops in 20 seconds.
  const double nyquist_low = 0.46 * thermal_fps, nyquist_high = 0.5 * thermal_fps;
  auto kick = [](double angle, double tilt) {
    return Q{std::sin(tilt) * std::cos(angle), std::sin(tilt) * std::sin(angle), 0.0, std::cos(tilt)};
  };
  std::vector<Vec3> p(MOTION_TICKS);
  for (int lane = first; lane < last; ++lane) {
    Rng rng(27019 + 503 * lane);
    const double span = rng.randf_range(3.6, 6.4);
    std::array<std::array<double, 3>, 10> phase{};
    std::array<double, 10> weight{};
    for (int j = 0; j < 10; ++j) {
      for (double& ph : phase[j]) ph = rng.randf_range(0.0, kTau);
      weight[j] = MOTION_WEIGHTS[j] * (1.0 - smoothstep(nyquist_low, nyquist_high, MOTION_BINS[j] / 20.0));
    }
    // Whole numbers of cycles, so the orientation at the end of the loop meets its start. Drawing
    // them after the phases is part of the sequence: moving a draw changes the whole lane.
    const auto roll = static_cast<double>(rng.randi_range(2, 5));
    const auto pitch = static_cast<double>(rng.randi_range(3, 7));
    const auto spin = static_cast<double>(rng.randi_range(51, 77));
    const auto flutter = static_cast<double>(rng.randi_range(172, 217));
    // The four rates add up in the product, and a rotation is quadratic in its quaternion, hence
    // 0.1 instead of 1/20. The largest draws, 5 + 7 + 77 + 217 = 306, give 30.6 Hz, so at 60
    // frames a second the flutter vanishes; the smallest, 228, give 22.8 Hz and keep it whole.
    const double fast = 0.043 * (1.0 - smoothstep(nyquist_low, nyquist_high, 0.1 * (roll + pitch + spin + flutter)));

    double peak = 0.0;
    float* orientation = texels + static_cast<std::size_t>(2 * lane + 1) * MOTION_TICKS * 4;
    for (int k = 0; k < MOTION_TICKS; ++k) {
      // Stops one step short of a full turn, since kTau itself would repeat tick 0 and make the
      // loop pause there.
      const double tau = kTau * k / MOTION_TICKS;
      double d[3] = {0, 0, 0};
      for (int j = 0; j < 10; ++j)
        for (int a = 0; a < 3; ++a) d[a] += weight[j] * std::sin(MOTION_BINS[j] * tau + phase[j][a]);
      p[k] = Vec3(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]));
      peak = std::max(peak, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
      // The factor 2 cancels the halving in about, so the quaternion itself, and not just the
      // rotation, returns to its start with the same sign. An odd count without it would end on -q
      // and spoil blending across the seam. The phases are reused from the displacement instead of
      // being drawn anew.
      const Q q = about(0, 2.0 * (roll * tau + phase[0][0])) * about(1, 2.0 * (pitch * tau + phase[1][1])) *
                  kick(spin * tau + phase[2][2], 0.12) * kick(flutter * tau + phase[3][0], fast);
      const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
      float* o = orientation + 4 * k;
      o[0] = static_cast<float>(q.x / n);
      o[1] = static_cast<float>(q.y / n);
      o[2] = static_cast<float>(q.z / n);
      o[3] = static_cast<float>(q.w / n);
    }
    // Scales the path so its farthest point lies span / 2 from rest: span 5 and peak 2 give a gain
    // of 1.25 and a reach of 2.5. If every component has faded out, peak is 0 and the lane stays
    // still.
    const float gain = peak > 0.0 ? static_cast<float>(span / (2.0 * peak)) : 0.0f;
    float* displacement = texels + static_cast<std::size_t>(2 * lane) * MOTION_TICKS * 4;
    for (int k = 0; k < MOTION_TICKS; ++k) {
      displacement[4 * k + 0] = p[k].x * gain;
      displacement[4 * k + 1] = p[k].y * gain;
      displacement[4 * k + 2] = p[k].z * gain;
      displacement[4 * k + 3] = 0.0f;
    }
  }
}

std::shared_ptr<ShaderMaterial> LivingScaleWorld::_brownian_material(const std::string& id, const Color& tone,
                                                                     std::shared_ptr<Shader> shader,
                                                                     std::shared_ptr<Texture> motion) {
  // An empty material stands in when the kit has none. A null shader leaves the material's own
  // shader in place.
  auto material = kit.material(id, tone, 0.18f, false, true);
  if (!material) material = std::make_shared<ShaderMaterial>();
  if (shader) material->set_shader(std::move(shader));
  material->set_parameter("brownian_motion", std::move(motion));
  material->set_parameter("motion_sample_hz", 360.0f);
  material->set_parameter("motion_contains_thermal_bands", true);
  // The same rate that limited the bands in _brownian_motion, so texture and material have to be
  // made with one value of thermal_fps.
  material->set_parameter("thermal_fps", static_cast<float>(thermal_fps));
  Vec3 size = kit.size_nm(id);
  material->set_parameter("thermal_diameter_nm", std::max({size.x, size.y, size.z}));
  return material;
}

void LivingScaleWorld::_brownian_lane(MultiMeshInstance& batch, int instance, int species, bool entrance) {
  // The multipliers put neighbouring instances in distant lanes, so proteins side by side do not
  // tremble together.
  const int lane = (37 * instance + 19 * species) % MOTION_LANES;
  // Packs the lane as a fraction taken at its middle: lane 0 gives about 0.008 and lane 62 about
  // 0.992. Lane 63 would give 1.008 and is held at 1.
  const float r = std::min(1.0f, (static_cast<float>(lane) + 0.5f) / 63.0f);
  batch.multimesh()->set_instance_custom_data(instance, Vec4(r, 0.0f, entrance ? 1.0f : 0.0f, 0.0f));
}

// ---- Keep-outs ---------------------------------------------------------------

float LivingScaleWorld::_mesh_radius(const Mesh& mesh) {
  // Radius about the mesh origin, not the box centre, since instances turn about the origin. A box
  // from (-1, 0, 0) to (2, 1, 1) gives the length of (2, 1, 1), about 2.45.
  const Aabb box = mesh.aabb();
  const Vec3 lo = glm::abs(box.position), hi = glm::abs(box.end());
  return glm::length(glm::max(lo, hi));
}

// Tests the box around each leg of the path, not the leg itself, so a slanting leg keeps more room
// clear than its radius asks. The larger radius of the two ends guards the whole leg. The test on
// z comes first because it discards most work cheaply.
bool LivingScaleWorld::_flight_clear(const Vec3& point, float radius) const {
  for (std::size_t i = 0; i + 1 < _flight.size(); ++i) {
    const Vec3& a = _flight[i];
    const Vec3& b = _flight[i + 1];
    const float guard = radius + std::max(_flight_radii[i], _flight_radii[i + 1]);
    if (point.z < std::min(a.z, b.z) - guard || point.z > std::max(a.z, b.z) + guard) continue;
    if (box_distance2(point, glm::min(a, b), glm::max(a, b)) <= guard * guard) return false;
  }
  return true;
}

// Clearance from sight lines, path and rail for a sphere of the given radius. The rail is tested
// only for points that reach z 0.338, and it keeps 0.0032 of extra room.
bool LivingScaleWorld::_crowd_clear(const Vec3& point, float radius, const std::vector<Aabb>& protected_boxes,
                                    const std::vector<Vec3>& rail) const {
  for (const Aabb& box : protected_boxes)
    if (in_grown(box, point, radius)) return false;
  if (!_flight_clear(point, radius)) return false;
  if (point.z + radius >= 0.338f) {
    const float reach = 0.0032f + radius;
    for (std::size_t i = 0; i + 1 < rail.size(); ++i)
      if (segment_distance2(point, rail[i], rail[i + 1]) <= reach * reach) return false;
  }
  return true;
}

// Keep-out radius per species: the drawn radius plus 6.5 diameters of trembling, brought to drawn
// size by the same factor CROWD_RADII / rho that _crowd_batch scales with. Without a mesh there is
// no rho to divide by, and the plain radius remains.
std::array<float, 6> LivingScaleWorld::_crowd_guards() {
  std::array<float, 6> guards{};
  for (int i = 0; i < 6; ++i) {
    const Vec3 size = kit.size_nm(CROWD_IDS[i]);
    const float diameter = std::max({size.x, size.y, size.z});
    const std::shared_ptr<Mesh> full = kit.mesh(CROWD_IDS[i]);
    const float rho = full ? _mesh_radius(*full) : 0.0f;
    guards[i] = CROWD_RADII[i] + (rho > 0.0f ? 6.5f * diameter * CROWD_RADII[i] / rho : 0.0f);
  }
  return guards;
}

// ---- The step ------------------------------------------------------------------

void LivingScaleWorld::_crowd() {
  // The order is fixed: the batches read the placed points and go on with the placement's random
  // generator, and both batches and sea use _motion.
  _crowd_placed();
  _make_crowd_batches();
  _crowd_sea();
}

void LivingScaleWorld::_crowd_placed() {
  // A host may have made the motion ahead, off the main thread.
  _motion = _motion_ahead ? std::move(_motion_ahead) : _brownian_motion();
  _motion_ahead = nullptr;
  _place_crowd();
}

// Staged form of _crowd_placed: the motion is fetched and the first piece placed now, and
// _crowd_placing queues what is left.
void LivingScaleWorld::_crowd_placed_staged() {
  _motion = _motion_ahead ? std::move(_motion_ahead) : _brownian_motion();
  _motion_ahead = nullptr;
  _crowd_placement = _placing_crowd();
  _crowd_placing();
}

// Assigning _more_parts replaces the list, so the next piece is the only part waiting. Once resume
// reports the end, the finished coroutine is dropped with its working data.
void LivingScaleWorld::_crowd_placing() {
  // The rest of the placement from the next frame, a piece a frame.
  if (_crowd_placement.resume()) _more_parts = {[this] { _crowd_placing(); }};
  else _crowd_placement.reset();
}

// Runs the same coroutine to its end in one call, so staged and direct building place the proteins
// alike.
void LivingScaleWorld::_place_crowd() {
  Resumable placing = _placing_crowd();
  placing.finish();
}

void LivingScaleWorld::_crowd_sea() { _build_sea(kit.protein(), _motion); }

// Places the crowd in three phases and yields after each corner frame, each slab and each of the
// first three pairs of octants. The phases use 4 * 4 * 12 + 11 * 64 + 8 * 23 = 1080 slots, so
// CROWD_COUNTS must add up to at least that or order is read past its end.
Resumable LivingScaleWorld::_placing_crowd() {
  const std::array<float, 6> guard = _crowd_guards();

  const std::vector<Aabb> sightlines = _station_sightlines();
  const std::vector<Vec3> rail = Journey::rail_points();
  std::vector<Transform3D> bodies;
  // Mitochondria and walkers are avoided only if they exist by now, so they have to be built
  // before the crowd is placed.
  if (_mito)
    for (const CompanionAnchor& a : _mito->companion_anchors()) bodies.push_back(a.pose);
  std::vector<std::vector<Vec3>> lanes;
  if (_walkers) lanes = _walkers->motor_lane_segments();
  const Vec3 centre = OrganelleCanyon::CENTER, radii = OrganelleCanyon::RADII;

  _crowd_points.clear();
  _crowd_failures = {};
  CrowdCells cells(0.02f);
  std::array<std::vector<Aabb>, 6> organelles;
  for (int i = 0; i < 6; ++i) organelles[i] = Ecology::keep_out_boxes(guard[i]);
  // Returns -1 where species i may not stand, otherwise its smallest squared gap to the crowd.
  // Fixed obstacles are tested with the guard, which includes the trembling, but other proteins
  // with plain radii, so neighbours may sit close.
  auto spacing = [&](const Vec3& p, int i) -> float {
    const float g = guard[i];
    // Swells the nucleus by one factor on all axes, which adds exactly g along y and a
    // proportional amount along x and z.
    if (glm::length((p - centre) / (radii * (1.0f + g / radii.y))) <= 1.0f) return -1.0f;
    for (const Aabb& box : organelles[i])
      if (box.has_point(p)) return -1.0f;
    for (const Transform3D& pose : bodies) {
      const Vec3 h = MitoAtp::hull_coordinates(pose, p, g);
      if (glm::dot(h, h) <= 1.0f) return -1.0f;
    }
    const float gap = 0.04f + g;
    for (const auto& lane : lanes)
      for (std::size_t k = 0; k + 1 < lane.size(); ++k) {
        const Vec3 &a = lane[k], &b = lane[k + 1];
        if (p.z < std::min(a.z, b.z) - gap || p.z > std::max(a.z, b.z) + gap) continue;
        if (segment_distance2(p, a, b) < gap * gap) return -1.0f;
      }
    // In units of AXES the cell is a unit sphere with its surface raised by _height in each
    // direction. The very centre is refused because it has no direction to look up.
    const Vec3 c = p / AXES;
    const float len = glm::length(c);
    if (len <= 0.0f || len + g / AXES.y >= 1.0f + _height(c / len)) return -1.0f;
    if (!_crowd_clear(p, g, sightlines, rail)) return -1.0f;
    auto crowd_gap = [&](int k) {
      const Vec3 d = p - _crowd_points[k].point;
      const float reach = CROWD_RADII[i] + CROWD_RADII[_crowd_points[k].species];
      return glm::dot(d, d) - reach * reach;
    };
    // Both ways find the same smallest gap; the grid merely looks at fewer proteins.
    if (_crowd_grid) return cells.spacing(p, CROWD_RADII[i], crowd_gap);
    float best = kInfinity;
    for (int k = 0; k < static_cast<int>(_crowd_points.size()); ++k) {
      const float g2 = crowd_gap(k);
      if (g2 < 0.0f) return -1.0f;
      best = std::min(best, g2);
    }
    return best;
  };
  // place captures this by reference, so changing it before the next phase labels the points that
  // follow.
  int phase = 1;
  auto place = [&](const Vec3& p, int i) {
    // The index is taken before push_back, while the size still equals the position the new point
    // will get.
    cells.add(p, CROWD_RADII[i], static_cast<int>(_crowd_points.size()));
    _crowd_points.push_back({p, i, phase});
  };

  std::vector<int> order;
  for (int i = 0; i < 6; ++i) order.insert(order.end(), CROWD_COUNTS[i], i);
  // The fixed seed makes the layout repeatable, but each attempt draws numbers, so changing any
  // test or limit shifts everything placed after it. The generator is a member because
  // _crowd_batch continues from it.
  _crowd_rng = Rng(80923);
  Rng& rng = _crowd_rng;
  // Shuffles the species over the slots while keeping the number of each. A slot that fails still
  // uses up its entry, so later slots keep their species.
  for (int i = static_cast<int>(order.size()) - 1; i >= 1; --i)
    std::swap(order[i], order[static_cast<std::size_t>(rng.randi_range(0, i))]);
  std::size_t slot = 0;
  auto uniform = [&](double a, double b) { return static_cast<float>(rng.randf_range(a, b)); };

  // Phase 1: the corners of the picture at four moments.
  const float half_height = std::tan(35.0f * static_cast<float>(kTau) / 360.0f);
  const float half_width = half_height * 16.0f / 9.0f;
  for (int frame : {255, 309, 354, 383}) {
    const Journey::Sample pose = journey.sample(frame);
    const Vec3 origin(static_cast<float>(pose.x), static_cast<float>(pose.y), static_cast<float>(pose.z));
    const Vec3 forward = pose.forward();
    const Vec3 right = glm::normalize(glm::cross(forward, Vec3(0, 1, 0)));
    // The view looks down its own negative z, which is why candidates below use -1 as their third
    // coordinate.
    const Basis view(right, glm::cross(right, forward), -forward);
    for (const auto& [sx, sy] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{-1, 1}, std::pair{1, 1}})
      for (int n = 0; n < 12; ++n, ++slot) {
        const int species = order[slot];
        bool placed = false;
        // The search loosens by quarters: tries 0 to 255 stay in the wanted corner, 256 to 511 use
        // a neighbouring one, 512 to 767 the opposite one with greater depth allowed, and from 768
        // the band also widens, across from 0.71-0.91 to 0.45-1.17 of the half width.
        for (int a = 0; a < 1024 && !placed; ++a) {
          const float depth = a < 512 ? uniform(0.048, 0.161) : uniform(0.048, 0.24);
          int x = sx, y = sy;
          if (a >= 256 && a < 512) {
            if (a % 3 == 0) y = -sy;
            else x = -sx;
          } else if (a >= 512) {
            x = -sx;
            y = -sy;
          }
          const double e = a >= 768 ? 0.26 : 0.0;
          const float rx = x * half_width * uniform(0.71 - e, 0.91 + e);
          const float ry = y * half_height * uniform(0.68 - e, 0.88 + e);
          const Vec3 candidate = origin + depth * (view * Vec3(rx, ry, -1.0f));
          if (candidate.z >= 0.354f && candidate.z <= 0.893f && spacing(candidate, species) >= 0.0f) {
            place(candidate, species);
            placed = true;
          }
        }
        if (!placed) {
          ++_crowd_failures[0];
          log::error("V15 crowd could not fill corner (%d, %d) at frame %d", sx, sy, frame);
        }
      }
    co_yield 0;
  }

  // Phase 2: eleven slabs around the path.
  phase = 2;
  for (int s = 0; s < 11; ++s) {
    const float low = 0.354f + 0.539f * s / 11.0f, high = 0.354f + 0.539f * (s + 1) / 11.0f;
    for (int i = 0; i < 64; ++i, ++slot) {
      const int species = order[slot];
      Vec3 best;
      float best_gap = -1.0f;
      int accepted = 0;
      // Keeps the roomiest of up to three valid candidates, which spreads the proteins more evenly
      // than taking the first.
      for (int a = 0; a < 1024 && accepted < 3; ++a) {
        // The first 48 tries stay in the protein's own eighth of the circle. Later ones add 1 to 7
        // and so land in the others: i = 0 with a = 48 gives sector 7.
        const int sector = (i + (a < 48 ? 0 : 1 + a % 7)) % 8;
        const float angle = static_cast<float>(kTau) * (static_cast<float>(sector) + uniform(0.0, 1.0)) / 8.0f;
        // Groups of eight alternate between an inner and an outer ring. The root of an evenly
        // drawn square spreads points evenly over the area instead of crowding them inward.
        const float spread = (i / 8) % 2 == 0 ? std::sqrt(uniform(0.055 * 0.055, 0.18 * 0.18))
                                              : std::sqrt(uniform(0.18 * 0.18, 0.34 * 0.34));
        float depth = uniform(low, high);
        // Pins one protein to each end of the range, z 0.354 and 0.893. The depth is drawn first
        // all the same, so the random sequence does not shift.
        if (s == 0 && i == 0) depth = low;
        if (s == 10 && i == 63) depth = high;
        const Vec3 candidate(spread * std::cos(angle), 0.79f * spread * std::sin(angle), depth);
        const float gap = spacing(candidate, species);
        if (gap < 0.0f) continue;
        ++accepted;
        if (gap > best_gap) {
          best_gap = gap;
          best = candidate;
        }
      }
      if (accepted > 0) {
        place(best, species);
      } else {
        ++_crowd_failures[1];
        log::error("V15 crowd could not fill slab %d", s);
      }
    }
    co_yield 0;
  }

  // Phase 3: the outer cytoplasm by octants.
  phase = 3;
  for (int o = 0; o < 8; ++o) {
    const Vec3 signs((o & 1) ? -1.0f : 1.0f, (o & 2) ? -1.0f : 1.0f, (o & 4) ? -1.0f : 1.0f);
    for (int n = 0; n < 23; ++n, ++slot) {
      const int species = order[slot];
      bool placed = false;
      for (int a = 0; a < 512 && !placed; ++a) {
        // Three separate variables fix the order of the draws, which constructor arguments would
        // leave to the compiler. Normalised Gaussian values favour no direction; abs and signs
        // then fold the result into the octant.
        const float gx = static_cast<float>(rng.randfn()), gy = static_cast<float>(rng.randfn()),
                    gz = static_cast<float>(rng.randfn());
        const Vec3 direction = glm::abs(glm::normalize(Vec3(gx, gy, gz)));
        const Vec3 candidate = direction * signs * AXES * uniform(0.38, 0.81);
        // Leaves out the flattened tube that the slabs already cover. The skipped candidate still
        // counts as a try.
        if (candidate.z >= 0.354f && glm::length(Vec2(candidate.x, candidate.y / 0.79f)) < 0.34f) continue;
        if (spacing(candidate, species) >= 0.0f) {
          place(candidate, species);
          placed = true;
        }
      }
      if (!placed) {
        ++_crowd_failures[2];
        log::error("V15 crowd could not fill octant %d", o);
      }
    }
    if (o % 2 == 1 && o + 1 < 8) co_yield 0;
  }
}

void LivingScaleWorld::_make_crowd_batches() {
  _crowd_batches = {};
  for (int i = 0; i < 6; ++i) _crowd_batch(i);
}

// These parts must run in the order they are queued, because the species share one generator and
// another order would change the orientations.
void LivingScaleWorld::_make_crowd_batches_staged() {
  // A species a part: each batch reduces its protein and poses hundreds.
  _crowd_batches = {};
  _crowd_batch(0);
  for (int i = 1; i < 6; ++i) _more_parts.push_back([this, i] { _crowd_batch(i); });
}

void LivingScaleWorld::_crowd_batch(int i) {
  const std::array<float, 6> guard = _crowd_guards();
  // The orientations draw on after the placements, from the same generator,
  // a species after the other.
  Rng& rng = _crowd_rng;
  auto uniform = [&](double a, double b) { return static_cast<float>(rng.randf_range(a, b)); };
  const Viewport* viewport = Viewport::of(this);
  const bool headset = viewport && viewport->use_xr();
  {
    std::vector<Vec3> members;
    for (const Placed& p : _crowd_points)
      if (p.species == i) members.push_back(p.point);
    // A species without members leaves its batch null and draws no random numbers.
    if (members.empty()) {
      log::error("V15 crowd species %s has no member", CROWD_IDS[i]);
      return;
    }
    auto material = _brownian_material(CROWD_IDS[i], color_from_rgb24(CROWD_TONES[i]), kit.protein(), _motion);
    const std::shared_ptr<Mesh> full = kit.mesh(CROWD_IDS[i]);
    const float rho = full ? _mesh_radius(*full) : 0.0f;
    // The scale comes from the full mesh even when a reduced one is drawn, so changing the level
    // of detail does not change a protein's size.
    const float size = rho > 0.0f ? CROWD_RADII[i] / rho : CROWD_RADII[i];
    const int n = static_cast<int>(members.size());
    MultiMeshInstance* batch = _batch(*macro_root, "CytoplasmicProteins" + std::to_string(i),
                                      kit.mesh(CROWD_IDS[i], headset ? HEADSET_CROWD_LOD : CROWD_LODS[i]), material, n);
    // Starts at the first member instead of an empty box at the origin, which would stretch the
    // bounds to the origin.
    Aabb bounds(members.front(), Vec3(0.0f));
    for (int j = 0; j < n; ++j) {
      const Basis turn = Basis::from_axis_angle(_fibonacci(j, n), uniform(0.0, kTau));
      batch->multimesh()->set_instance_transform(j, _put(members[j], turn, size));
      _brownian_lane(*batch, j, i);
      bounds = bounds.expand(members[j]);
    }
    // The motion is added on the graphics processor, so the bounds grow by the guard; otherwise a
    // batch could be culled while a displaced protein is still in view.
    batch->multimesh()->set_custom_aabb(bounds.grow(guard[i]));
    _crowd_batches[i] = batch;
  }
}

}  // namespace orv::shell
