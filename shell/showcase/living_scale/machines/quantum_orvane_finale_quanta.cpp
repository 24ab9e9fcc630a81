// The quanta's build side: each instance's seed on the density sheets, its
// landing target on the orb, cradle or title, and the inverse-distribution
// tables the shader draws birth positions from; then the one instanced node.
#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "engine/core/log.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/texture.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

namespace orv::shell {
namespace {

using Finale = QuantumOrvaneFinale;
using Faces = std::vector<std::array<std::uint32_t, 3>>;

// Strength of the companion wave that _radial_table adds to state n. For n = 2 it is 2 * (2/3)^3 /
// (3 * 2) = 0.0987654. The shader's state_companion holds the results for n = 2, 3 and 4 as
// literals, so a change here must be repeated there or births stop following the drawn density.
double kappa(int n) {
  return 2 * std::pow(static_cast<double>(n) / (n + 1), n + 1) / ((n + 1) * std::sqrt(2.0 * n));
}

// Both bounds count triangles, not indices. The end is clamped to the list, so the default means
// "to the end", a reversed range gives no faces, and one or two leftover indices are dropped by
// the division.
Faces faces_of(const std::vector<std::uint32_t>& ix, std::size_t first = 0, std::size_t last = SIZE_MAX) {
  Faces out;
  for (std::size_t t = first; t < std::min(last, ix.size() / 3); ++t) out.push_back({ix[3 * t], ix[3 * t + 1], ix[3 * t + 2]});
  return out;
}

// Bisection for a cdf that does not fall on 0..1. After 25 halvings the bracket is 2^-25 wide, so
// its midpoint is within about 1.5e-8 of the crossing.
template <class F>
double invert(F&& cdf, double u) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 25; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (cdf(mid) < u) lo = mid;
    else hi = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

// Keeps running sums of face weights for face() to search. The points are held by pointer, so that
// vector must outlive the sampler; the face list is owned.
QuantumOrvaneFinale::TriangleSampler::TriangleSampler(const std::vector<Vec3>& pts, Faces list, double falloff,
                                                      const std::vector<Vec2>* levels)
    : points(&pts), faces(std::move(list)) {
  double running = 0;
  for (const auto& f : faces) {
    const glm::dvec3 a(pts[f[0]]), b(pts[f[1]]), c(pts[f[2]]);
    double weight = 0.5 * glm::length(glm::cross(b - a, c - a));
    if (levels) {
      // The level and the distance from the origin are read at the face's first corner alone. The
      // 0.08 keeps faces at level zero in the draw, and a larger falloff pulls the choice towards
      // the centre.
      const double level = std::abs((*levels)[f[0]].x);
      weight *= (0.08 + level * level * level) * std::pow(1 + glm::dot(a, a) * falloff, -2.0);
    }
    running += weight;
    cumulative.push_back(running);
  }
}

// Returns the first face whose running sum reaches rank * total(), or -1 when there are none. With
// sums 1 and 4 and a total of 4, rank 0.25 gives face 0 and rank 0.5 gives face 1. The clamp
// catches rounding past the last sum.
int QuantumOrvaneFinale::TriangleSampler::face(double rank) const {
  if (cumulative.empty()) return -1;
  const auto it = std::lower_bound(cumulative.begin(), cumulative.end(), rank * total());
  return static_cast<int>(std::min<std::ptrdiff_t>(it - cumulative.begin(), static_cast<std::ptrdiff_t>(cumulative.size()) - 1));
}

Vec3 QuantumOrvaneFinale::TriangleSampler::point(int index, Rng& rng) const {
  // Both numbers are drawn before the empty check, so a missing face advances the generator as far
  // as a real one.
  const double u1 = rng.randf(), u2 = rng.randf();
  if (index < 0) return Vec3(0.0f);
  const auto& f = faces[static_cast<std::size_t>(index)];
  const glm::dvec3 a((*points)[f[0]]), b((*points)[f[1]]), c((*points)[f[2]]);
  // The square root makes the spread even over the area; a plain u2 would crowd points near corner
  // a.
  return Vec3(a + std::sqrt(u2) * ((b + u1 * (c - b)) - a));
}

// Inverse tables for |cos| of the polar angle, one channel per state. The shader samples texel
// centres with (0.5 + 2048 * rank) / 2049 and picks the sign itself.
Image QuantumOrvaneFinale::_polar_table() {
  Image out(2049, 1, ImageFormat::RGBA32F);
  // The derivative is 1.25 * (1 - 3m^2)^2, the squared angular shape of the state scaled to
  // integrate to 1. The next one is likewise 1.75 * m^2 * (3 - 5m^2)^2. Squares cannot go
  // negative, which gives invert() the rising curve it needs.
  const auto state1 = [](double m) { return m * (1.25 + m * m * (-2.5 + 2.25 * m * m)); };
  const auto state2 = [](double m) { return m * m * m * (5.25 + m * m * (-10.5 + 6.25 * m * m)); };
  for (int i = 0; i <= 2048; ++i) {
    const double u = i / 2048.0;
    Color texel(static_cast<float>(std::cbrt(u)), static_cast<float>(invert(state1, u)),
                static_cast<float>(invert(state2, u)), 0.0f);
    // Bisection returns a midpoint and never quite reaches 0 or 1, so both ends are pinned.
    if (i == 0) texel = Color(0, 0, 0, 0);
    if (i == 2048) texel = Color(1, 1, 1, 0);
    (void)out.set_pixel(i, 0, texel);
  }
  return out;
}

// Tabulates radius against rank for each state and beat phase, plus the masses the shader uses to
// choose between two blended states. The field's squared size is F^2 + G^2 + 2FG cos(angle), so
// two running sums per state serve all its phases.
QuantumOrvaneFinale::RadialTable QuantumOrvaneFinale::_radial_table() {
  RadialTable out{Image(RADIAL_RANKS, RADIAL_PHASES * STATE_COUNT, ImageFormat::R32F)};
  // Mean square of each state's angular factor over the unit sphere. The leading constants repeat
  // those in the shader's angular().
  constexpr double MASS[] = {1.35914 * 1.35914 / 3, 0.10263 * 0.10263 * 0.8, 0.005812 * 0.005812 * 4 / 7};
  for (int k = 0; k < STATE_COUNT; ++k) {
    const int n = PRINCIPAL[static_cast<std::size_t>(k)], l = n - 1;
    const double S = ANGULAR_SCALE[static_cast<std::size_t>(k)];
    const double C = COMPANION[static_cast<std::size_t>(k)] * kappa(n);
    std::vector<double> base(385, 0.0), beat(385, 0.0);
    for (int i = 0; i < 384; ++i) {
      const double x = (i + 0.5) / 384, s = S * x;
      const double F = std::pow(s, l) * std::exp(-s / n);
      const double G = C * std::pow(s, l) * (n * (n + 1) - s) * std::exp(-s / (n + 1));
      // x * x accounts for the growing area of a shell, and the fade from 0.8 to 1.0 is the taper
      // the volume shader applies to the same density.
      const double taper = x * x * (1 - LivingJourney::smoothstep(0.8, 1.0, x));
      base[static_cast<std::size_t>(i) + 1] = base[static_cast<std::size_t>(i)] + taper * (F * F + G * G);
      beat[static_cast<std::size_t>(i) + 1] = beat[static_cast<std::size_t>(i)] + taper * 2 * F * G;
    }
    out.z0[k] = static_cast<float>(base[384] * MASS[k] / 384);
    out.z1[k] = static_cast<float>(beat[384] * MASS[k] / 384);
    std::vector<double> cdf(385);
    for (int phase = 0; phase < RADIAL_PHASES; ++phase) {
      // Phase 64 repeats phase 0, so linear filtering between rows crosses the end of a beat
      // without a jump.
      const double angle = 2 * kPi * (phase % 64) / 64.0;
      // F^2 + G^2 is at least 2|FG|, so the sum does not fall at any angle and stays valid for the
      // binary search below.
      for (std::size_t i = 0; i < cdf.size(); ++i) cdf[i] = base[i] + std::cos(angle) * beat[i];
      for (int i = 0; i < RADIAL_RANKS; ++i) {
        const double target = (i + 0.5) / RADIAL_RANKS * cdf[384];
        // The lower clamp of 1 keeps hi - 1 inside the array.
        const auto hi = static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(std::lower_bound(cdf.begin(), cdf.end(), target) - cdf.begin(), 1, 384));
        const double step = cdf[hi] - cdf[hi - 1];
        // Interpolates inside the bin: a target halfway between sums 9 and 10 gives 9.5, stored as
        // HULL_RADIUS * 9.5 / 384. A flat step falls back to the bin's start instead of dividing
        // by zero.
        const double bin = static_cast<double>(hi) - 1 + (step > 0 ? (target - cdf[hi - 1]) / step : 0.0);
        // A one-channel image stores the luminance: grey keeps the value.
        const auto texel = static_cast<float>(HULL_RADIUS * bin / 384);
        (void)out.cdf.set_pixel(i, 65 * k + phase, Color(texel, texel, texel, 1));
      }
    }
  }
  return out;
}

// Draws three cohorts from the sheets, each with a tighter falloff. A seed holds the radius, a
// polar cosine for the pole lobe, one for the belt lobe, and the signed level. Both cosines are
// kept because the shader learns which lobe it needs from the orbital birth site.
std::vector<Vec4> QuantumOrvaneFinale::_seed_sheets(const Geo& sheets) {
  std::vector<Vec4> out;
  out.reserve(QUANTUM_COUNT);
  // A private generator with a fixed seed, so these draws neither depend on nor disturb the member
  // generator.
  Rng rng(SHEET_SEED);
  const double root02 = std::sqrt(0.2), root06 = std::sqrt(0.6);
  for (double falloff : {0.18, 0.72, 3.0}) {
    const TriangleSampler sampler(sheets.v, faces_of(sheets.ix), falloff, &sheets.uv2);
    for (int i = 0; i < COHORT_SIZE; ++i) {
      const int f = sampler.face(rng.randf());
      const Vec3 p = sampler.point(f, rng);
      const double first_level = f < 0 ? 0.0 : sheets.uv2[sampler.faces[static_cast<std::size_t>(f)][0]].x;
      double signed_level = first_level * (p.x < 0 ? -1.0 : 1.0);
      const double r = glm::length(glm::dvec3(p));
      const double c = r > 0 ? std::abs(p.x) / r : 1.0;
      // Here |c(5c^2 - 3)| / 2 is zero at 0 and root06. It peaks at root02 in the belt, where its
      // value is also root02, and at 1 on the pole, so scaling by root02 carries a value from one
      // lobe's range to the other's.
      const double A = std::abs(0.5 * c * (5 * c * c - 3));
      double pole = c, belt = c;
      if (c < root06) {
        pole = _polar_at(A / root02, root06, 1.0);
        // The level is stored with the pole's sign, and the shader negates it again for quanta it
        // places on the belt.
        signed_level = -signed_level;
      } else {
        // The belt rises from a zero on either side of its peak, so a coin toss picks which flank
        // receives the seed.
        const double node = rng.randf() < 0.5 ? 0.0 : root06;
        belt = _polar_at(A * root02, node, root02);
      }
      out.emplace_back(static_cast<float>(r), static_cast<float>(pole), static_cast<float>(belt),
                       static_cast<float>(signed_level));
    }
  }
  return out;
}

// Packs per-quantum data into four stacked blocks: swirl in 0, landing target in 2, and tier, rank
// and size in 3; block 1 stays zero. The draws advance the caller's generator, so changing their
// number or order changes every later quantum.
Image QuantumOrvaneFinale::_particles(const Geo& cradle, const Geo& title, int title_split, Rng& rng) {
  Image sites(SITE_WIDTH, 4 * SITE_ROWS, ImageFormat::RGBA32F);
  sites.fill(Color(0, 0, 0, 0));
  // A triangle is classed by its highest vertex index: below P it is face, below 7P it is rim, and
  // anything above takes no quanta.
  const auto P = static_cast<std::uint32_t>(cradle.v.size() / 13);
  Faces face_list, rim_list;
  for (const auto& f : faces_of(cradle.ix)) {
    const std::uint32_t top = std::max({f[0], f[1], f[2]});
    if (top < P) face_list.push_back(f);
    else if (top < 7 * P) rim_list.push_back(f);
  }
  const TriangleSampler face(cradle.v, face_list), rim(cradle.v, rim_list);
  const TriangleSampler line1(title.v, faces_of(title.ix, 0, static_cast<std::size_t>(title_split)));
  const TriangleSampler line2(title.v, faces_of(title.ix, static_cast<std::size_t>(title_split)));
  const auto logo = static_cast<float>(LOGO_SCALE);
  int id = 0;
  for (int role = 0; role < 4; ++role) {
    const int count = ROLE_COUNTS[static_cast<std::size_t>(role)];
    for (int i = 0; i < count; ++i, ++id) {
      // One jittered rank per equal slice of 0..1 covers the surface more evenly than independent
      // draws.
      const double rank = (i + rng.randf()) / count;
      Vec3 target(0.0f);
      float line = 0.0f;
      if (role == 0) {
        // Golden-angle spiral: equal steps in z give equal areas on the sphere, and the half step
        // keeps points off the poles.
        const double z = 1 - 2 * (i + 0.5) / count, ring = std::sqrt(std::max(0.0, 1 - z * z));
        const double phi = i * kPi * (3 - std::sqrt(5.0));
        target = Vec3(glm::dvec3(ring * std::cos(phi), ring * std::sin(phi), z) * LOGO_RADIUS);
      } else if (role == 1) {
        target = rim.sample(rank, rng) * logo;
      } else if (role == 2) {
        target = face.sample(rank, rng) * logo;
      } else {
        const bool second = i >= 4096;
        // Stretches each line's share of the ranks back to 0..1, which fits a role count of 6144:
        // 4096 / 6144 = 2/3, and 2/3 * 3 - 2 = 0.
        const double at = second ? rank * 3 - 2 : rank * 1.5;
        const TriangleSampler& on = second ? line2 : line1;
        // A line the font left out lands its quanta on the cradle's face.
        target = (on.faces.empty() ? face : on).sample(at, rng) * logo;
        line = second ? 1.0f : 0.0f;
      }
      const auto swirl_y = static_cast<float>(rng.randf());
      const auto swirl_z = static_cast<float>(rng.randf());
      const auto size = static_cast<float>(rng.randf());
      // The shader's site() unpacks the id in the same way, 256 to a row.
      const int x = id & 255, y = id >> 8;
      // The multiplier scatters tiers over neighbouring ids, so bright ones are not bunched in one
      // role: id 0 gets 0.5 / count and id 1 gets 24049.5 / count.
      const float tier = static_cast<float>(((static_cast<std::int64_t>(id) * 24049) % QUANTUM_COUNT) + 0.5) /
                         static_cast<float>(QUANTUM_COUNT);
      (void)sites.set_pixel(x, y, Color(i % 2 == 0 ? 1.0f : -1.0f, swirl_y, swirl_z, 0.0f));
      (void)sites.set_pixel(x, 2 * SITE_ROWS + y, Color(target.x, target.y, target.z, line));
      (void)sites.set_pixel(x, 3 * SITE_ROWS + y, Color(tier, static_cast<float>(rank), 0.0f, size));
    }
  }
  return sites;
}

// Needs at least QUANTUM_COUNT seeds, as they are indexed unchecked. Transforms stay identity
// because the vertex shader computes each position.
void QuantumOrvaneFinale::_build_quanta(const std::vector<Vec4>& seeds) {
  auto buffer = std::make_shared<MultiMesh>();
  buffer->set_use_custom_data(true);
  buffer->set_mesh(primitives::quad({.size = Vec2(1.0f)}));
  buffer->set_instance_count(QUANTUM_COUNT);
  const int stride = buffer->stride();
  std::vector<float> data(static_cast<std::size_t>(QUANTUM_COUNT) * static_cast<std::size_t>(stride));
  for (int i = 0; i < QUANTUM_COUNT; ++i) {
    float* out = data.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(stride);
    MultiMesh::write_transform(out, Transform3D());
    const Vec4& s = seeds[static_cast<std::size_t>(i)];
    // The seed fills the last four floats of each instance's stride, which the shader reads as
    // INSTANCE_CUSTOM.
    float* custom = out + stride - 4;
    for (float f : {s.x, s.y, s.z, s.w}) *custom++ = f;
  }
  (void)buffer->set_buffer(std::move(data));
  // The quads all sit at the origin until the shader moves them, so the bounds are set by hand to
  // cover where they travel.
  const auto e = static_cast<float>(8 / orbital_cloud_scale(CLOUD_ENTRY));
  const Aabb box(Vec3(-e), Vec3(2 * e));
  buffer->set_custom_aabb(box);
  auto node = std::make_unique<MultiMeshInstance>(std::move(buffer));
  node->set_custom_aabb(box);
  // Ownership passes to _register; _quanta is a plain pointer that the table setters below
  // dereference, so this must run before them.
  _quanta = static_cast<MultiMeshInstance*>(_register(std::move(node), "ProbabilityQuanta", QUANTA, 2));
}

void QuantumOrvaneFinale::_quanta_tables(const Geo& cradle, const Geo& title, const std::shared_ptr<Texture>& landing,
                                         const std::shared_ptr<Texture>& palette) {
  _quanta_sites(cradle, title);
  _quanta_tables(landing, palette);
}

// Reads _title_split and draws from _rng, so the title must be built first and the place of this
// call among other users of _rng affects the result.
void QuantumOrvaneFinale::_quanta_sites(const Geo& cradle, const Geo& title) {
  ShaderMaterial& m = *_material(*_quanta);
  m.set_parameter("wave_starts", Vec3(808, 839, 855));
  m.set_parameter("sites", std::shared_ptr<Texture>(Texture2D::from_image(_particles(cradle, title, _title_split, _rng))));
}

// Uploads what does not depend on the meshes. The mask rectangle must be the one the landing
// texture was drawn for, since the shader maps targets into it.
void QuantumOrvaneFinale::_quanta_tables(const std::shared_ptr<Texture>& landing,
                                         const std::shared_ptr<Texture>& palette) {
  const RadialTable radial = _radial_table();
  ShaderMaterial& m = *_material(*_quanta);
  m.set_parameter("polars", std::shared_ptr<Texture>(Texture2D::from_image(_polar_table())));
  m.set_parameter("radial_cdf", std::shared_ptr<Texture>(Texture2D::from_image(radial.cdf)));
  m.set_parameter("radial_z0", radial.z0);
  m.set_parameter("radial_z1", radial.z1);
  m.set_parameter("landing", landing);
  m.set_parameter("mask_min", MASK_MIN);
  m.set_parameter("mask_size", MASK_SIZE);
  m.set_parameter("phase_palette", palette);
}

}  // namespace orv::shell
