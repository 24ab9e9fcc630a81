// The nuclear pore's folded collar: a band welded to the envelope's rim and
// eight spokes of coats, filaments, bridges, basket struts and channel
// hooks, all in pore units with +y toward the cytoplasm.
#include <cmath>

#include "shell/showcase/living_scale/machines/cell_math.h"
#include "engine/math/color_codes.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

using G = NanomachineGallery;
using cell_math::smooth;

const Color kIndigo = pigment(0x475893), kPetrol = pigment(0x236F83), kOpal = pigment(0x39AEA6),
            kHoney = pigment(0xDC985C), kRose = pigment(0xB96070);
constexpr std::uint32_t kBand = 0x28416E;

// The collar's profile below the weld row, (radius, height).
constexpr std::array<std::array<float, 2>, 5> kSection{
    {{1.22f, 0.02f}, {1.12f, -0.08f}, {1.1f, -0.27f}, {1.14f, -0.45f}, {1.31f, -0.54f}}};

// Mixes and lightening act on the sRGB values.
Color lighten(const Color& c, float l) { return Color(c.r + (1 - c.r) * l, c.g + (1 - c.g) * l, c.b + (1 - c.b) * l, 1); }

Vec3 polar(float a, float r, float y) { return G::polar(a, r, y); }

// Stretches a strip of six rings from the envelope's rim down through the profile rows, with one
// vertex per rim point in each ring. The rim comes in the caller's space and runs once round
// without repeating its first point, since the strip itself joins last to first. Fewer than three
// points give no band, and the rest of the collar is still built.
void band(G::Sculpt& g, const Transform3D& pore, const std::vector<Vec3>& rim) {
  const int R = static_cast<int>(rim.size());
  if (R < 3) return;
  g.motion = Vec2(G::COLLAR, 0);
  const Transform3D into = pore.affine_inverse();
  const int base = g.count;
  for (int r = 0; r <= 5; ++r)
    for (const Vec3& p : rim) {
      const Vec3 mouth = into.xform(p);
      const float a = std::atan2(mouth.z, mouth.x);
      // Row 0 keeps the rim point itself, with no scallop and no profile height, because any
      // offset here would part the band from the envelope.
      Vec3 at = mouth;
      if (r > 0) {
        const auto& [rho, eta] = kSection[static_cast<std::size_t>(r - 1)];
        // The cosine swells the radius by 0.024 at the spoke azimuths, where 8 * a is a whole
        // number of turns. The rim's own height is blended out over the rows up to 3, so an uneven
        // rim settles into the regular profile.
        at = polar(a, rho + 0.024f * std::cos(8 * a),
                   eta + mouth.y * (1 - smooth(0, 3, static_cast<float>(r))));
      }
      // Normals follow the fold and not the triangles: row 0 points straight up, row 2 mostly
      // toward the axis (0.95 inward, 0.31 up) and row 5 straight down.
      const float bend = kPiF * static_cast<float>(r) / 5;
      g.vertex(at, polar(a, -std::sin(bend), std::cos(bend)), pigment(kBand), 0.0f, 0.0f);
    }
  for (int r = 0; r < 5; ++r)
    for (int i = 0; i < R; ++i) {
      // The modulo closes the strip. With four rim points and base 0, the last quad of row 0 has k
      // = 3 and next = 0, which gives the triangles 0, 3, 7 and 4, 0, 7.
      const int k = base + r * R + i, next = base + r * R + (i + 1) % R;
      g.tri(next, k, k + R);
      g.tri(next + R, next, k + R);
    }
}

void coat(G::Sculpt& g, float az, int level, float side) {
  const float L = static_cast<float>(level);
  const float a = az + side * (0.11f + 0.21f * L), r = 1.08f + 0.3f * L;
  const float y = side > 0 ? 0.39f - 0.18f * L : -0.76f + 0.18f * L;
  // An eighth of a turn from the root lies the neighbouring spoke's root, so the first two domains
  // link root, tip and neighbour, and the eight spokes close into a ring.
  const Vec3 root = polar(a, r, y), next = polar(a + side * kPiF / 4, r, y);
  const Vec3 tip = polar(a + 0.57f * side, r + 0.05f, y + 0.055f * side);
  const Color tint = level == 0 ? lerp_opaque(kOpal, kPetrol, 0.5f + 0.36f * std::sin(a)) : kIndigo;
  const Color cap = lerp_opaque(kHoney, kRose, 0.28f + 0.22f * std::sin(3 * a + 0.71f));
  const bool low = level == 0;
  G::_domain(g, tip, polar(a + 0.29f * side, r + 0.14f, y - 0.16f * side), root, 0.128f, tint, 18);
  G::_domain(g, next, polar(a + 0.68f * side, r + 0.22f, y + 0.055f * side), tip, 0.115f, lerp_opaque(tint, kHoney, 0.2f),
             12);
  G::_domain(g, next, polar(a + 0.57f * side, r - 0.05f, y + 0.18f * side),
             polar(a + 0.51f * side, r - 0.22f, y - 0.055f * side), 0.096f, low ? cap : kPetrol, 12);
  G::_domain(g, root, polar(a - 0.12f * side, r + 0.16f, y - 0.05f * side), polar(a + 0.02f, r + 0.24f, y - 0.29f * side),
             0.105f, low ? kRose : kPetrol, 12);
  G::_domain(g, tip, polar(a + 0.55f * side, r + 0.018f, y + 0.2f * side),
             polar(a + 0.38f * side, r + 0.014f, y + 0.115f * side), 0.079f,
             low ? lerp_opaque(cap, kOpal, 0.39f + 0.38f * std::cos(a)) : pigment(0x8E82B5), 10);
}

void filaments(G::Sculpt& g, float a) {
  // The foot is the root of the upper level 0 coat (azimuth + 0.11, radius 1.08, height 0.39), so
  // the two must move together.
  const Vec3 foot = polar(a + 0.11f, 1.08f, 0.39f);
  const Vec3 shoulder = polar(a + 0.19f, 1.28f, 0.72f + 0.08f * std::sin(3 * a));
  G::_domain(g, foot, polar(a + 0.28f, 1.08f, 0.62f), shoulder, 0.103f, kPetrol, 12);
  for (int j = 0; j < 3; ++j) {
    // One spoke further moves 5 * a by 225 degrees, so the eight spokes take eight different
    // phases and their filaments don't repeat a pose.
    const float fj = static_cast<float>(j), phi = 5 * a + 1.9f * fj;
    const Vec3 tip = polar(a + 0.35f + 0.36f * std::cos(phi), 1.6f + 0.62f * std::sin(phi), 1.24f + 0.43f * std::cos(phi));
    const Vec3 P = polar(a + 0.1f, 1.31f + 0.12f * fj, 0.97f);
    const Vec3 Q = polar(a + 0.31f + 0.09f * std::sin(phi), 1.78f, 1.37f + 0.3f * std::cos(phi));
    std::vector<Vec3> path = G::curve(shoulder, P, Q, tip, 22);
    for (int k = 0; k <= 22; ++k) {
      const float u = static_cast<float>(k) / 22;
      // The waver grows with u: nothing at the shoulder, which keeps the filament attached, and
      // the full 0.09 at the tip. The head further down is placed on path[18] to path[22], so it
      // has to come after this loop.
      path[static_cast<std::size_t>(k)] += u * polar(phi + 7 * u, 0.09f, 0.09f * std::sin(phi + 9 * u));
    }
    const Color tint = lerp_opaque(kOpal, pigment(0x8AA0DE), 0.49f * fj);
    g.motion = Vec2(G::FIBRIL, 0);
    g.sweep(path, polar(a + kPiF / 2, 1, 0), 0.024f, 0.02f, tint, 7, 0.64f);
    // Besides the head, this reset serves bridge, strut and hooks, which run after the filaments
    // and set no motion themselves.
    g.motion = Vec2(G::SCAFFOLD, 0);
    G::_domain(g, path[18], path[20] + Vec3(0, 0.035f, 0), path[22], 0.045f + 0.012f * std::sin(phi),
               j == 0 ? kHoney : tint, 7);
  }
}

void bridge(G::Sculpt& g, float a) {
  // Both points are borrowed from coat: the seat is the root of the upper level 1 coat and the top
  // is the tip of the upper level 0 coat (0.11 + 0.57 = 0.68 in azimuth, 1.13 out, 0.445 up).
  // Changing the coat's numbers alone would pull the bridge off it.
  const Vec3 seat = polar(a + 0.32f, 1.38f, 0.21f), top = polar(a + 0.68f, 1.13f, 0.445f);
  const float reach = 1.83f + 0.13f * std::sin(5 * a);
  G::_domain(g, seat, polar(a + 0.5f, 1.68f, 0.28f), polar(a + 0.36f, reach, -0.12f), 0.15f,
             lerp_opaque(kPetrol, kIndigo, 0.5f + 0.43f * std::cos(a)), 14);
  G::_domain(g, seat, polar(a + 0.6f, 1.42f, 0.58f), top, 0.07f, kOpal, 18);
  G::_domain(g, top, polar(a + 0.58f, 0.78f, 0.5f), polar(a + 0.73f, 0.86f, 0.17f), 0.058f, lerp_opaque(kRose, kHoney, 0.6f),
             16);
  G::_domain(g, polar(a + 0.11f, 1.08f, 0.39f), polar(a + 0.27f, 1.26f, 0.59f), polar(a + 0.52f, 1.17f, 0.39f), 0.053f,
             lighten(kIndigo, 0.27f), 14);
}

void strut(G::Sculpt& g, float a, const Transform3D& pore, std::vector<Vec3>* sockets) {
  const Vec3 socket = polar(a, 1.007f, -0.76f);
  // Sockets are handed out in the caller's space, appended in spoke order without clearing the
  // vector. The nuclear basket takes them only as a set of eight.
  if (sockets) sockets->push_back(pore.xform(socket));
  G::_domain(g, socket, polar(a - 0.26f, 0.94f, -0.4f), polar(a + 0.11f, 1.08f, 0.39f), 0.132f, kIndigo, 21);
}

void hooks(G::Sculpt& g, float a) {
  for (int tier = 0; tier < 3; ++tier) {
    const float y = G::CHANNEL_TIERS[static_cast<std::size_t>(tier)], ft = static_cast<float>(tier);
    for (int p = 0; p < 2; ++p) {
      // Two hooks a spoke make sixteen a tier, 22.5 degrees apart, with the middle tier shifted by
      // half a step. _hydrogel roots its fibres by the same rule at radius 0.88: spoke 1, p = 1 in
      // tier 1 gives 3.5 * pi / 8, as does its fibre 3.
      const float az = a + (static_cast<float>(p) + 0.5f * static_cast<float>(tier % 2)) * kPiF / 8;
      const Vec3 hook = polar(az, 0.88f, y);
      G::_domain(g, polar(az - 0.28f, 1.05f, y - 0.11f), polar(az - 0.19f, 0.78f, y + 0.14f), hook, 0.119f,
                 lerp_opaque(kPetrol, kOpal, ft / 3), 18);
      G::_domain(g, polar(az + 0.17f, 1.0f, y + 0.12f), polar(az + 0.18f, 0.86f, y - 0.11f), hook, 0.09f,
                 lerp_opaque(kHoney, kRose, 0.46f * ft), 16);
      G::_domain(g, polar(az - 0.14f, 0.84f, y + 0.04f), polar(az - 0.01f, 0.735f, y - 0.11f),
                 polar(az + 0.12f, 0.88f, y), 0.056f, lerp_opaque(kIndigo, kOpal, 0.37f * ft), 11);
    }
  }
}

}  // namespace

// Runs the pieces to the end in one call, for callers that can't spread the work over frames.
std::shared_ptr<Mesh> NanomachineGallery::_collar(const Transform3D& pore, const std::vector<Vec3>& rim,
                                                  std::vector<Vec3>* sockets) {
  std::shared_ptr<Mesh> made;
  _collar_pieces(pore, rim, sockets, made).finish();
  return made;
}

// The transform and the rim are taken by value so that the coroutine holds its own copies between
// resumptions. sockets and out are only referred to, so they must outlive it, and out is written
// in the last piece.
Resumable NanomachineGallery::_collar_pieces(Transform3D pore, std::vector<Vec3> rim, std::vector<Vec3>* sockets,
                                             std::shared_ptr<Mesh>& out) {
  Sculpt g;
  // Room for the whole collar while the builder is empty: growing past a
  // doubling copies all it holds, several milliseconds in one piece.
  g.st.reserve(COLLAR_VERTICES, COLLAR_INDICES);
  band(g, pore, rim);
  co_yield 0;
  for (int s = 0; s < 8; ++s) {
    // Spokes go two to a piece, with a pause before spokes 2, 4 and 6.
    if (s > 0 && s % 2 == 0) co_yield 0;
    const float a = 2 * kPiF * static_cast<float>(s) / 8;
    g.motion = Vec2(SCAFFOLD, 0);
    coat(g, a, 0, 1);
    coat(g, a, 0, -1);
    coat(g, a, 1, 1);
    coat(g, a, 1, -1);
    filaments(g, a);
    bridge(g, a);
    strut(g, a, pore, sockets);
    hooks(g, a);
  }
  co_yield 0;
  out = g.mesh();
}

}  // namespace orv::shell
