// The nucleus interior's geometry: the woven lamina, the basket under the
// pore, the chromatin territories with their factories, the nucleolus and
// the nebulae inside the pore, five meshes laid out from formulas alone.
#include "shell/showcase/living_scale/machines/nuclear_sanctum.h"

#include <algorithm>
#include <cmath>

#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/jobs/ahead.h"
#include "engine/render/mesh_builder.h"
#include "engine/math/basis.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar_float.h"
#include "engine/scene/visual_instance.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

using cell_math::smooth;

// The golden angle in radians: successive multiples spread phases round the circle without falling
// into a short cycle.
constexpr float kGolden = 2.39996323f;

// Pigments are mixed as sRGB by the callers; tube, condensate and nucleosome convert them here
// before they blend across vertices.
Color linear(const Color& srgb) { return srgb.srgb_to_linear(); }
Color lighten(const Color& c, float k) { return Color(c.r + (1 - c.r) * k, c.g + (1 - c.g) * k, c.b + (1 - c.b) * k, 1); }
Color darken(const Color& c, float k) { return Color(c.r * (1 - k), c.g * (1 - k), c.b * (1 - k), 1); }

Vec3 unit(const Vec3& v) { return cell_math::unit(v); }

}  // namespace

const Vec3 NuclearSanctum::CENTER(0.0f, 0.0f, 0.131f);
const Vec3 NuclearSanctum::RADII(0.2f, 0.16f, 0.21f);

// Attributes are set before add_vertex, which takes them up for the new vertex. count is therefore
// the index of the next vertex, and the shape builders read it first as their base.
void NuclearSanctum::Batch::vertex(const Vec3& p, const Vec3& n, const Color& colour, float u, const Vec2& signal) {
  st.set_normal(n);
  st.set_color(colour);
  st.set_uv(Vec2(u, 0.0f));
  st.set_uv2(signal);
  st.add_vertex(p);
  ++count;
}

void NuclearSanctum::Batch::tri(int a, int b, int c) {
  for (int i : {a, b, c}) st.add_index(static_cast<std::uint32_t>(i));
}

// Sweeps a ring of sides vertices along the path. A closed path must repeat its first point at the
// end, and turns must then be a whole number, or the ridges would not meet at the seam. A path of
// fewer than two points adds nothing.
void NuclearSanctum::Batch::tube(const std::vector<Vec3>& path, float radius, int sides, const Color& base,
                                 const Color& accent, bool closed, float turns, float tip_radius) {
  const int L = static_cast<int>(path.size()) - 1;
  if (L < 1) return;
  const int first = count;
  const Color from = linear(base), to = linear(accent);
  for (int i = 0; i <= L; ++i) {
    // Neighbours wrap modulo L, not L + 1, because the last point repeats the first. In a ring of
    // 65 points, both i = 0 and i = 64 use points 63 and 1, so the seam's two rings share one
    // tangent.
    const int prev = closed ? ((i - 1) % L + L) % L : std::max(0, i - 1);
    const int next = closed ? (i + 1) % L : std::min(L, i + 1);
    const Vec3 T = unit(path[static_cast<std::size_t>(next)] - path[static_cast<std::size_t>(prev)]);
    const Vec3& at = path[static_cast<std::size_t>(i)];
    // The ring's first axis is the direction away from the nucleus centre, made square to the
    // tangent. It depends on position alone, so a closed tube returns to its starting frame with
    // no leftover twist.
    Vec3 x = at - CENTER;
    x -= T * glm::dot(x, T);
    if (glm::dot(x, x) < 0.0001f) {
      // Where the path runs almost straight from the centre, that direction vanishes and a fixed
      // axis stands in. X replaces Y once the tangent is within 0.8 of Y, so the projection keeps
      // a length of at least 0.6.
      const Vec3 fallback = std::abs(T.y) >= 0.8f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
      x = fallback - T * glm::dot(fallback, T);
    }
    x = unit(x);
    const Vec3 y = glm::cross(T, x);
    const float u = static_cast<float>(i) / static_cast<float>(L);
    const float width = tip_radius > 0 ? lerpf(radius, tip_radius, u) : radius;
    for (int j = 0; j < sides; ++j) {
      const float a = kTauF * static_cast<float>(j) / static_cast<float>(sides);
      const Vec3 n = x * std::cos(a) + y * std::sin(a);
      // The cosine of 2 * a peaks twice round the ring, which gives two opposite ridges, like a
      // pair of wound strands. One unit of turns moves them half way round, so 12 turns make six
      // full revolutions. Without turns the colour stripes stay but the section is round.
      const float band = 0.5f + 0.5f * std::cos(2 * a - kTauF * turns * u);
      const float r = turns > 0 ? width * lerpf(0.76f, 1.0f, band) : width;
      vertex(at + r * n, n, lerp_opaque(from, to, band * band), u, Vec2(0.0f));
    }
  }
  for (int i = 0; i < L; ++i)
    for (int j = 0; j < sides; ++j) {
      const int v = first + i * sides + j, w = first + i * sides + (j + 1) % sides;
      tri(v, v + sides, w);
      tri(w, v + sides, w + sides);
    }
}

// Builds a closed blob from 11 rows of 20 vertices, 220 vertices and 360 triangles in all.
// building reserves room by per-condensate constants, so a change to this grid concerns them too.
void NuclearSanctum::Batch::condensate(const Vec3& center, const Vec3& axes, const Color& core, const Color& vein,
                                       float phase, float deformation) {
  const auto E = [&](const Vec3& d) {
    const float lobes = std::sin(3 * d.x + phase) * std::cos(3 * d.y - phase) * std::sin(3 * d.z + phase);
    const float cavities = std::cos(6 * d.x - 4 * d.z + phase) * std::sin(5 * d.y + 2 * d.x);
    // Scales the ellipsoid point along its own direction. With a deformation of 1 the factor runs
    // between 0.49 and 1.23, so the surface never passes through its centre; with 0 the shape is
    // the plain ellipsoid.
    return axes * d * (1 + deformation * (0.23f * lobes - 0.28f * smooth(0.18f, 0.92f, cavities)));
  };
  const Color from = linear(core), to = linear(vein);
  const int base = count;
  for (int r = 0; r <= 10; ++r)
    for (int j = 0; j < 20; ++j) {
      const float theta = kPiF * static_cast<float>(r) / 10, a = kTauF * static_cast<float>(j) / 20;
      Vec3 d(std::sin(theta) * std::cos(a), std::cos(theta), std::sin(theta) * std::sin(a));
      // Exact poles make the twenty vertices of an end row coincide in position and normal; the
      // rounded sine of pi would scatter them slightly.
      if (r == 0) d = Vec3(0, 1, 0);
      if (r == 10) d = Vec3(0, -1, 0);
      // Any axis not nearly parallel to d will do to start the tangent frame. Y would vanish in
      // the projection near the poles, so X takes over there.
      const Vec3 guide = std::abs(d.y) < 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
      const Vec3 x = unit(guide - d * glm::dot(guide, d)), y = glm::cross(d, x);
      // The normal comes from central differences of the displaced surface, since the ellipsoid's
      // own would ignore the lobes and cavities. With y = d x x, the cross product dx x dy points
      // outward.
      const Vec3 dx = E(unit(d + 0.008f * x)) - E(unit(d - 0.008f * x));
      const Vec3 dy = E(unit(d + 0.008f * y)) - E(unit(d - 0.008f * y));
      const Vec3 p = E(d);
      // The ratio is the factor applied by E, so bulges lean to the vein colour and hollows to the
      // core.
      const float crest = smooth(0.77f, 1.23f, glm::length(p) / glm::length(axes * d));
      vertex(center + p, unit(glm::cross(dx, dy)), lerp_opaque(from, to, crest), static_cast<float>(j) / 20, Vec2(1, phase));
    }
  for (int r = 0; r < 10; ++r)
    for (int j = 0; j < 20; ++j) {
      const int v = base + 20 * r + j, w = base + 20 * r + (j + 1) % 20;
      // In the pole rows one of the two triangles would have two corners at the same point, so it
      // is left out.
      if (r > 0) tri(v, v + 20, w);
      if (r < 9) tri(w, v + 20, w + 20);
    }
}

// A glow is the undeformed condensate in a single colour; the two stops are equal, so the crest
// has no effect.
void NuclearSanctum::Batch::glow(const Vec3& center, const Vec3& axes, const Color& tint, float phase) {
  condensate(center, axes, tint, tint, phase, 0.0f);
}

// Copies the wrapped mesh into the batch, centred on the point, turned by angles taken from the
// phase and scaled so that its longest side equals size. A missing mesh or surface adds nothing.
void NuclearSanctum::Batch::nucleosome(const std::shared_ptr<Mesh>& mesh, const Vec3& point, float size, float phase) {
  const Surface* surface = mesh ? mesh->surface(0) : nullptr;
  if (!surface) return;
  const SurfaceArrays& in = surface->arrays;
  const Aabb box = mesh->aabb();
  const float side = std::max({box.size.x, box.size.y, box.size.z});
  // Written as a negation so that a NaN extent is turned away along with a zero one, before the
  // division.
  if (!(side > 0)) return;
  const Basis R = Basis::from_euler(Vec3(0.62f * phase, -0.22f + phase, 0.38f * phase));
  const float s = size / side;
  const Vec3 middle = box.position + box.size * 0.5f;
  const Color tint = linear(pigment(0x9D7AA4));
  const int first = count;
  for (std::size_t v = 0; v < in.positions.size(); ++v) {
    const Vec3 o = R * (in.positions[v] - middle) * s;
    const Vec3 n = v < in.normals.size() ? R * in.normals[v] : Vec3(0, 1, 0);
    const Color c = v < in.colors.size() ? in.colors[v] : Color(1, 1, 1, 1);
    // o.y is measured after the turn, so u is 0.5 at the centre and may pass slightly beyond 0 or
    // 1 at a corner of a tilted box.
    vertex(point + o, n, lerp_opaque(c, tint, 0.4f), 0.5f + o.y / size, Vec2(0, phase));
  }
  const int elements = in.element_count();
  for (int e = 0; e + 2 < elements; e += 3)
    tri(first + static_cast<int>(in.element(e)), first + static_cast<int>(in.element(e + 1)),
        first + static_cast<int>(in.element(e + 2)));
}

std::shared_ptr<Mesh> NuclearSanctum::Batch::mesh() const { return st.commit(); }

// Places a point by its angle from +z, its azimuth round z and its depth, where 1 is the wall. The
// cant turns the direction about y before the radii stretch it, so a canted point stays on the
// same shell. Theta 0 at depth 1 gives z = 0.131 + 0.21 = 0.341, the height _basket uses for the
// pore.
Vec3 NuclearSanctum::_wall(float theta, float azimuth, float depth, float cant) {
  const Vec3 d(std::sin(theta) * std::cos(azimuth), std::sin(theta) * std::sin(azimuth), std::cos(theta));
  const Vec3 turned(d.x * std::cos(cant) + d.z * std::sin(cant), d.y, -d.x * std::sin(cant) + d.z * std::cos(cant));
  return CENTER + RADII * (depth * turned);
}

Vec3 NuclearSanctum::_lamin_point(float theta, float a, float depth) {
  // The tilt sets in beyond theta 0.4, so the lamina's opening round the pore, at 0.123, stays
  // level while the far end leans over.
  return _wall(theta, a, depth, 0.32f * smooth(0.4f, 2.8f, theta));
}

// Winds 14 strands each way round the shell and binds them with four rings. The strands end at
// theta 0.123 and pi - 0.076, the same angles as the two thick edge rings, so those values must
// change together.
void NuclearSanctum::_weave(Batch& lamina) {
  for (float hand : {-1.0f, 1.0f})
    for (int s = 0; s < 14; ++s) {
      std::vector<Vec3> path;
      for (int j = 0; j <= 56; ++j) {
        const float theta = lerpf(0.123f, kPiF - 0.076f, static_cast<float>(j) / 56);
        const float twist = 0.82f * theta + 0.11f * std::sin(2 * theta) + 0.46f * (1 - std::exp(-4.5f * theta));
        float a = kTauF * static_cast<float>(s) / 14 + hand * twist;
        a += 0.065f * std::sin(3 * a + 2 * theta) * std::sin(theta);
        // Strands of opposite hand cross where twist is a multiple of pi / 14, and there the
        // cosine is 1 or -1 in turn. At the first crossing one hand lies at depth 0.973 and the
        // other at 0.985, at the next they swap, which makes the weave go over and under.
        path.push_back(_lamin_point(theta, a, 0.979f + hand * 0.006f * std::cos(14 * twist)));
      }
      const bool right = hand > 0;
      lamina.tube(path, 0.00064f, 5, pigment(right ? INDIGO : JADE), pigment(right ? VIOLET : AQUA));
    }
  for (float theta : {0.123f, 0.225f, 2.76f, kPiF - 0.076f}) {
    const bool edge = theta < 0.2f || theta > 3.0f;
    std::vector<Vec3> ring;
    for (int j = 0; j < 64; ++j) {
      const float a = kTauF * static_cast<float>(j) / 64;
      // Only the two inner rings waver. The edge rings stay even so that the strand ends lie on
      // them.
      ring.push_back(_lamin_point(edge ? theta : theta + 0.021f * std::sin(3 * a + theta), a, 0.979f));
    }
    // Repeats the first point, as tube expects of a closed path.
    ring.push_back(ring.front());
    lamina.tube(ring, edge ? 0.00105f : 0.00051f, 6, pigment(INDIGO), pigment(AQUA), true);
  }
}

void NuclearSanctum::_basket(Batch& basket, const std::vector<Vec3>& sockets) {
  const float P = PORE_RADIUS;
  for (int k = 0; k < 8; ++k) {
    const float a = kTauF * static_cast<float>(k) / 8;
    // Without a full set of eight sockets the roots are worked out here, with the radius 1.007 and
    // height -0.76 that strut uses, scaled by the pore radius. The pore's +y is the nucleus's +z,
    // which is why the y term is negative.
    const Vec3 root = sockets.size() == 8 ? sockets[static_cast<std::size_t>(k)]
                                          : Vec3(1.007f * P * std::cos(a), -1.007f * P * std::sin(a), 0.341f - 0.76f * P);
    // The sign flip on y is undone when the points are written, so u = 0 lands back on the root
    // wherever the socket is.
    const float alpha = std::atan2(-root.y, root.x), rho = std::hypot(root.x, root.y);
    std::vector<Vec3> rib;
    for (int j = 0; j <= 16; ++j) {
      const float u = static_cast<float>(j) / 16, curl = std::sin(kPiF * u / 2);
      // A quarter sine turns and narrows the rib quickly at first and then levels off, while the
      // height falls evenly by 0.6 pore radii.
      const float angle = alpha + 0.19f * curl, radius = rho - 0.08f * P * curl;
      rib.emplace_back(radius * std::cos(angle), -radius * std::sin(angle), root.z - 0.6f * P * u);
    }
    basket.tube(rib, 0.0462f * P, 7, pigment(0x28535C), pigment(AQUA), false, 0.0f, 0.016f * P);
  }
}

// Gives the point at parameter t on territory i, a closed loop. The index splits into a tier and a
// quarter: 6 is tier 1, quarter 2. Four tiers are tabled, so i must lie in 0 to 15.
Vec3 NuclearSanctum::_territory(int i, float t) {
  constexpr std::array<float, 4> kTheta{0.395f, 1.04f, 1.69f, 2.49f};
  constexpr std::array<float, 4> kDepth{0.929f, 0.76f, 0.81f, 0.72f};
  const int tier = i / 4, c = i % 4;
  // The frequencies in t are whole numbers (1, 2 and 6 + c), so t = 2 * pi returns to the start. A
  // fractional one would leave a step in the loop.
  const float phi = kGolden * static_cast<float>(i), kappa = static_cast<float>(6 + c) * t + phi;
  const float theta = kTheta[static_cast<std::size_t>(tier)] + 0.23f * std::sin(t) + 0.045f * std::sin(2 * t + phi) +
                      0.006f * std::sin(kappa);
  const float azimuth = static_cast<float>(c) * kPiF / 2 + 0.72f * static_cast<float>(tier) + 0.18f * std::sin(phi) +
                        (0.61f + 0.11f * std::sin(phi)) * std::cos(t) + 0.07f * std::sin(2 * t + phi);
  const float depth = kDepth[static_cast<std::size_t>(tier)] + 0.039f * std::sin(t + phi) + 0.006f * std::cos(kappa);
  return _wall(theta, azimuth, depth);
}

std::vector<Vec3> NuclearSanctum::_territory_path(int i) {
  std::vector<Vec3> path;
  for (int j = 0; j < TERRITORY_SAMPLES; ++j)
    path.push_back(_territory(i, kTauF * static_cast<float>(j) / TERRITORY_SAMPLES));
  path.push_back(path.front());
  return path;
}

// Sets a condensate at p, four nucleosomes round it and a halo of 2.2 times its axes. The slot
// picks size, colours and phase, so equal slots give the same factory in another place.
void NuclearSanctum::_factory(Batch& cores, Batch& halos, const std::shared_ptr<Mesh>& wrapped, const Vec3& p,
                              int slot) {
  const float phi = kGolden * static_cast<float>(slot);
  const float size = 0.0018f + 0.00022f * static_cast<float>(slot % 3);
  const Vec3 axes = Vec3(1.18f, 0.84f, 0.96f) * size;
  const Color plum = lerp_opaque(pigment(0x4A245C), pigment(0x2D3D6E), 0.25f * static_cast<float>(slot % 3));
  const Color vein = lerp_opaque(pigment(0xC47448), pigment(0x69B8B8), 0.22f * static_cast<float>(slot % 2));
  cores.condensate(p, axes, plum, vein, phi);
  for (int m = 0; m < 4; ++m) {
    const float a = phi + kTauF * static_cast<float>(m) / 4;
    cores.nucleosome(wrapped, p + 1.05f * axes * Vec3(std::cos(a), 0.48f * std::sin(a + 0.7f), std::sin(a)),
                     0.46f * size, a);
  }
  halos.glow(p, 2.2f * axes, lerp_opaque(plum, vein, 0.25f), phi);
}

namespace {
// Shared by the three nucleolus steps, which can run in different frames and still have to line
// up.
const Vec3 kNucleolusCentre(-0.051f, 0.024f, 0.097f), kNucleolusAxes(0.0115f, 0.0088f, 0.0098f);
}  // namespace

// Takes the nucleolus steps in one go; building calls the same three itself with pauses between.
void NuclearSanctum::_nucleolus(Batch& cores, Batch& halos, const std::shared_ptr<Mesh>& wrapped) {
  _nucleolus_condensate(cores);
  _nucleolus_nucleosomes(cores, wrapped, 0, NUCLEOLUS_NUCLEOSOMES);
  _nucleolus_glow(halos);
}

void NuclearSanctum::_nucleolus_condensate(Batch& cores) {
  cores.condensate(kNucleolusCentre, kNucleolusAxes, pigment(0x3E1D4E), pigment(0xB86B46), 1.8f);
}

// Adds the half-open range from first to end. Each place depends on m alone, so splitting the
// range into several calls gives the same ring as a single one.
void NuclearSanctum::_nucleolus_nucleosomes(Batch& cores, const std::shared_ptr<Mesh>& wrapped, int first, int end) {
  const Vec3 centre = kNucleolusCentre, axes = kNucleolusAxes;
  for (int m = first; m < end; ++m) {
    const float a = kTauF * static_cast<float>(m) / 6 + 0.4f;
    cores.nucleosome(wrapped, centre + axes * Vec3(std::cos(a), 0.42f * std::sin(2 * a), std::sin(a)), 0.0028f, a);
  }
}

void NuclearSanctum::_nucleolus_glow(Batch& halos) {
  halos.glow(kNucleolusCentre, 1.85f * kNucleolusAxes, pigment(0x6A3980), 1.8f);
}

// Piles seven glows and five spiral fibres round one centre. side is 1 or -1 and sets both the
// winding sense and the phases, so the pair differs in more than a mirror image.
void NuclearSanctum::_nebula(Batch& fibres, Batch& halos, const Vec3& center, float side) {
  const Color A = pigment(0x8E59D2), C = pigment(0x9670B2);
  const Vec3 e(0.0039f, 0.0028f, 0.0031f);
  halos.glow(center, 1.5f * e, A, side);
  halos.glow(center + Vec3(0.0016f * side, 0.0007f, -0.0013f), e, pigment(MAGENTA), side + 2);
  for (int l = 0; l < 5; ++l) {
    const float fl = static_cast<float>(l), psi = kGolden * fl + side;
    const Color tint = lerp_opaque(A, C, 0.22f + 0.14f * fl);
    halos.glow(center + 0.78f * e * Vec3(std::cos(psi), std::sin(psi), 0.7f * std::sin(2 * psi)), (0.5f + 0.06f * fl) * e,
               tint, psi);
    std::vector<Vec3> spiral;
    for (int j = 0; j <= 48; ++j) {
      // The spiral covers 4.2 radians and its ends stay apart, so this tube is open.
      const float u = static_cast<float>(j) / 48, a = psi + side * lerpf(-1.45f, 2.75f, u);
      const float r = 1.22f + 0.35f * u + 0.16f * std::sin(a + psi);
      spiral.push_back(center + e * Vec3(r * std::cos(a), 0.86f * r * std::sin(a) + 0.18f * std::sin(2 * a),
                                         -0.6f + 0.55f * std::cos(a + psi)));
    }
    fibres.tube(spiral, 0.00011f + 0.00002f * fl, 6, darken(tint, 0.25f), A, false, 5.0f);
  }
}

// Hands the node to the tree and keeps a plain pointer in surfaces, which building also reads to
// tell that the geometry is already there.
MeshInstance* NuclearSanctum::_mount(const std::string& label, std::shared_ptr<Mesh> mesh,
                                     std::shared_ptr<Material> material) {
  auto node = std::make_unique<MeshInstance>(std::move(mesh), label);
  node->set_material_override(std::move(material));
  node->set_cast_shadow(ShadowCasting::Off);
  auto* added = add_child(std::move(node));
  surfaces.push_back(added);
  return added;
}

void NuclearSanctum::build(const std::vector<Vec3>& basket_sockets, const std::shared_ptr<Mesh>& wrapped) {
  building(basket_sockets, wrapped).finish();
}

// Lays all geometry into five batches, then turns them into meshes and mounts one node for each.
// The arguments are copies because the coroutine uses them across many resumptions. Once surfaces
// holds a node, a further call ends at once.
Resumable NuclearSanctum::building(std::vector<Vec3> basket_sockets, std::shared_ptr<Mesh> wrapped) {
  if (!surfaces.empty()) co_return;
  assign_shaders(tree() ? tree()->paths().package_dir() : Paths::from_environment().package_dir());
  co_yield 0;
  Batch lamina, basket, fibres, cores, halos;
  // Every nucleosome copies the wrapped mesh into the cores, which grow past
  // a doubling of their arrays (a copy of all made so far, several
  // milliseconds in whichever piece crosses it) unless room is made for
  // them all now, while the cores are empty.
  if (const Surface* nucleosome = wrapped ? wrapped->surface(0) : nullptr) {
    // The count mirrors the calls below: one condensate for each listed factory, two for the
    // factories near the pore and one for the nucleolus make the 3, and four nucleosomes go with
    // each factory. Adding a factory call means raising these figures.
    constexpr std::size_t condensates = FACTORIES.size() + 3, nucleosomes = 4 * (FACTORIES.size() + 2) + NUCLEOLUS_NUCLEOSOMES;
    cores.st.reserve(nucleosomes * nucleosome->arrays.positions.size() + condensates * CONDENSATE_VERTICES,
                     nucleosomes * static_cast<std::size_t>(nucleosome->arrays.element_count()) +
                         condensates * 3 * CONDENSATE_TRIANGLES);
  }
  _weave(lamina);
  _basket(basket, basket_sockets);
  co_yield 0;
  for (int i = 0; i < TERRITORIES; ++i) {
    // The territories over three frames.
    if (i == TERRITORIES / 3 || i == 2 * TERRITORIES / 3) co_yield 0;
    const int tier = i / 4, c = i % 4;
    const auto path = _territory_path(i);
    // Warm and cool fibres alternate round a tier, and the tier term shifts the pattern by one
    // from tier to tier, so 0 is warm and 4, above the same quarter, is cool.
    const bool warm = (i + tier) % 2 == 0;
    fibres.tube(path, FIBER_RADIUS, 8, pigment(warm ? GOLD : INDIGO), warm ? pigment(JADE) : lighten(pigment(BLUE), 0.18f),
                true, static_cast<float>(12 + c));
    const auto listed = std::find(FACTORIES.begin(), FACTORIES.end(), i);
    if (listed == FACTORIES.end()) continue;
    // The slot is the place in the FACTORIES list, not the territory number. It also spreads the
    // factories along their loops: slot 0 takes sample 17 and slot 1 sample 48, before the wrap.
    const int slot = static_cast<int>(listed - FACTORIES.begin());
    _factory(cores, halos, wrapped, path[static_cast<std::size_t>((17 + 31 * slot) % TERRITORY_SAMPLES)], slot);
  }
  co_yield 0;
  _nucleolus_condensate(cores);
  co_yield 0;
  // The nucleosomes over three frames (each copies the wrapped mesh's
  // thousands of vertices), then the glow.
  _nucleolus_nucleosomes(cores, wrapped, 0, NUCLEOLUS_NUCLEOSOMES / 3);
  co_yield 0;
  _nucleolus_nucleosomes(cores, wrapped, NUCLEOLUS_NUCLEOSOMES / 3, 2 * NUCLEOLUS_NUCLEOSOMES / 3);
  co_yield 0;
  _nucleolus_nucleosomes(cores, wrapped, 2 * NUCLEOLUS_NUCLEOSOMES / 3, NUCLEOLUS_NUCLEOSOMES);
  _nucleolus_glow(halos);
  co_yield 0;
  _nebula(fibres, halos, Vec3(-0.018f, -0.014f, 0.311f), -1.0f);
  _nebula(fibres, halos, Vec3(0.016f, 0.014f, 0.323f), 1.0f);
  co_yield 0;
  // These two stand free of any territory, just below the pore, and reuse the looks of slots 0 and
  // 1.
  _factory(cores, halos, wrapped, Vec3(-0.023f, 0.019f, 0.288f), 0);
  _factory(cores, halos, wrapped, Vec3(0.021f, -0.019f, 0.279f), 1);
  {
    // The batches are all laid: their arrays are made on workers (the cores
    // alone hold tens of thousands of vertices), the nodes here after.
    SceneTree* workers = is_inside_tree() ? tree() : nullptr;
    const auto finishing = [workers](Batch& batch) {
      // The builder moves into shared ownership, so the job keeps it alive by itself and no longer
      // touches the batch, which gets a fresh empty builder in exchange.
      auto builder = std::make_shared<MeshBuilder>(std::move(batch.st));
      batch.st = MeshBuilder();
      return Ahead<std::shared_ptr<Mesh>>(workers, "sanctum-batch", [builder] { return builder->commit(); });
    };
    Ahead<std::shared_ptr<Mesh>> lamina_mesh = finishing(lamina), basket_mesh = finishing(basket),
                                 fibres_mesh = finishing(fibres), cores_mesh = finishing(cores),
                                 halos_mesh = finishing(halos);
    co_yield 0;
    // A result that holds no mesh is mounted as a null one, so the five nodes and their order in
    // surfaces stay the same. The halos form a batch of their own because they take the glow
    // material.
    _mount("InnerLamina", lamina_mesh.take().value_or(nullptr), skin_material);
    _mount("NuclearBasket", basket_mesh.take().value_or(nullptr), skin_material);
    _mount("ChromatinTerritories", fibres_mesh.take().value_or(nullptr), skin_material);
    co_yield 0;
    _mount("TranscriptionCoresAndNucleolus", cores_mesh.take().value_or(nullptr), skin_material);
    _mount("NuclearGlow", halos_mesh.take().value_or(nullptr), glow_material);
  }
  animate(0.0);
}

}  // namespace orv::shell
