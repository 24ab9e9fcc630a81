// The transcription duplex: its sites from the finale's atom tables, its
// contact templates, the spine with sway, twist and the travelling bubble,
// the transcript's exit path, and the two mists of the penumbra.
#include "shell/showcase/living_scale/transcription/duplex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/geometric.hpp>

#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "shell/showcase/living_scale/transcription/transcription_material.h"

namespace orv::shell {
namespace {

using Q = QuantumOrvaneFinale;

Color lin(std::uint32_t rgb) { return pigment(rgb).srgb_to_linear(); }
Vec3 dv(const glm::dvec3& v) { return Vec3(v); }
bool starts(const char* s, const char* p) { return std::strncmp(s, p, std::strlen(p)) == 0; }

Basis about_z(const Basis& b, double angle) {
  // Multiplying on the right turns about the basis's own third axis, which for a spine frame is
  // the tangent, and not about the world's z.
  return b * Basis::from_axis_angle(Vec3(0, 0, 1), static_cast<float>(angle));
}

Vec3 tail(double u, double tau) {
  // Each term with `tau` is scaled by `bend`, so the path stands still for u at or below 0, where
  // it starts from (-14, -7, -10), and moves fully from u = 13 on.
  const double bend = smoothstep(0, 13, u);
  return dv({-14 - 1.47 * u - 19 * std::sin(0.126 * u) + bend * (11 * std::sin(0.12 * u - 1.5 * tau) + 4 * std::sin(1.33 * tau + 0.31 * u)),
             -7 - 2.95 * u - 13 * std::sin(0.147 * u) + bend * 8 * std::sin(1.27 * tau + 0.13 * u),
             -10 + 27 * std::sin(0.137 * u) - 0.76 * u + bend * 9 * std::cos(0.24 * u - 0.85 * tau)});
}

}  // namespace

// Rows are sides, columns the atom groups that `sites` picks: 0 phosphorus, 1 the OP oxygens, 2
// other oxygens, 3 everything else, 4 hydrogen. Column 3 also colours the links between rows.
const std::array<std::array<std::uint32_t, 5>, 3> TranscriptionDuplex::PIGMENTS{{
    {0xe68827, 0xffcf6d, 0xe36d1f, 0xf1a141, 0xffdca2},
    {0x00a6ba, 0x77e7f7, 0x1586aa, 0x23cbd2, 0xc6fcff},
    {0xe62659, 0xff8881, 0xda2052, 0xff4c5f, 0xffbda1},
}};
// Indexed by `base_code` for sides 0 and 1; side 2 uses one fixed colour instead.
const std::array<std::uint32_t, 4> TranscriptionDuplex::LETTERS{0x83b7e4, 0xe19596, 0xb4dec7, 0xdfb87b};

Vec3 TranscriptionDuplex::axis(double x) {
  // All the bends are zero for x from -21 to 8, so the path is straight there, and each bend eases
  // in further out.
  const double y = OP1.x - 107 * smoothstep(61, 281, -x) - 64 * smoothstep(24, 189, x) + 183 * smoothstep(279, 514, -x) + 75 * smoothstep(263, 400, x);
  const double z = OP1.y + 61 * smoothstep(21, 232, -x) + 31 * smoothstep(8, 89, x) - 258 * smoothstep(221, 460, -x) - 231 * smoothstep(90, 327, x);
  return dv({x - OP1.z, y, z});
}

double TranscriptionDuplex::travel(double t) {
  const double c = 2.58 * (t - 7.85) + 0.19 * std::sin(4.1 * t) + 0.13 * std::cos(2.4 * t);
  // Subtracting the sine makes the motion linger at whole rows: the speed there is about 0.41 of
  // that of `c`, and about 1.59 halfway between. As 0.094 * 2 pi is below 1 and `c` itself only
  // rises, travel never runs backwards.
  return c - 0.094 * std::sin(2 * kPi * c);
}

int TranscriptionDuplex::base_code(int side, int j) {
  // The double remainder keeps negative rows in range: j = -20 gives -2, then 30. The exclusive-or
  // flips the lowest bit for side 1, pairing code 0 with 1 and 2 with 3, while side 2 reads the
  // same code as side 0.
  return Q::HERO_SEQ[static_cast<std::size_t>(((j + 18) % 32 + 32) % 32)] ^ (side % 2);
}

std::vector<TranscriptionDuplex::Site> TranscriptionDuplex::sites(Image* contacts) {
  std::vector<Site> out;
  std::set<int> filled;
  for (int side = 0; side < 3; ++side) {
    const int last = side == 2 ? RNA_LAST : END;
    for (int j = START; j <= last; ++j) {
      const int code = base_code(side, j);
      // Codes 0 to 3 serve the first two sides and 4 to 7 the transcript; eight templates of 64
      // rows fill the 512 rows of the contact image.
      const int templ = side == 2 ? code + 4 : code;
      const auto r = static_cast<float>(row(side, j));
      std::vector<Site> atoms;
      const auto add = [&](const Vec3& p, const Color& tint, float radius, int kind, float tag) {
        // `index` must stay below 64, or an atom's contacts would run into the next template. The
        // packed number holds the kind in its remainder by 8 and the contact row plus one above
        // it: template 5, atom 10, kind 1 gives 8 * 331 + 1 = 2649. The added one leaves 0 free
        // for sites without contacts, such as the links.
        const int index = static_cast<int>(atoms.size());
        atoms.push_back({p, tint, Vec4(r, radius, static_cast<float>(kind + 8 * (64 * templ + index + 1)), tag)});
      };
      for (const Q::AtomRow& a : Q::DNA_BACKBONE) {
        Vec3 p(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z));
        const char element = a.label[0];
        int group = element == 'P' ? 0 : starts(a.label, "OP") ? 1 : element == 'O' ? 2 : element == 'H' ? 4 : 3;
        float radius = Q::vdw_radius(element);
        int kind = element == 'H' ? 2 : 0;
        float tag = static_cast<float>(group);
        // RNA carries a hydroxyl on the 2' carbon where DNA has a second hydrogen, so on side 2
        // that hydrogen becomes an oxygen, with its own place, radius and colour group.
        if (side == 2 && std::strcmp(a.label, "H2'2") == 0) {
          p = Vec3(-4.38f, 5.27f, 1.71f);
          group = 1;
          radius = 1.24f;
          kind = 0;
          tag = 1;
        }
        // A single atom in the whole duplex gets kind 4; `build` finds it by that kind to give it
        // a mist of its own.
        if (side == 1 && j == 0 && std::strcmp(a.label, "OP1") == 0) {
          kind = 4;
          radius = static_cast<float>(Q::HERO_RADIUS_A);
        }
        add(p, lin(PIGMENTS[static_cast<std::size_t>(side)][static_cast<std::size_t>(group)]), radius, kind, tag);
      }
      const Color letter = pigment(side == 2 ? 0xff8877 : LETTERS[static_cast<std::size_t>(code)]);
      const Color nitrogen_tint = letter.lerp(pigment(0x6377c9), 0.36f);
      for (const Q::AtomRow& a : Q::DNA_BASES[static_cast<std::size_t>(code)]) {
        Vec3 p(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z));
        char element = a.label[0];
        // Uracil is thymine without the methyl group: the methyl hydrogens are dropped and its
        // carbon becomes the ring's hydrogen. `element` changes before tint, radius and kind are
        // chosen, so all three follow.
        const bool uracil = side == 2 && code == 3;
        if (uracil && starts(a.label, "H7")) continue;
        if (uracil && std::strcmp(a.label, "C7") == 0) {
          p = Vec3(2.09f, 4.79f, 0.0f);
          element = 'H';
        }
        bool proton = false;
        for (const char* h : Q::HBOND_PROTONS) proton = proton || std::strcmp(a.label, h) == 0;
        const Color tint = element == 'H' ? pigment(0xfff4db) : element == 'N' ? nitrogen_tint : letter;
        // The colours are blended in sRGB above and converted to linear only here.
        add(p, tint.srgb_to_linear(), Q::vdw_radius(element), element == 'H' ? 3 : 1, proton && element == 'H' ? 1.0f : 0.0f);
      }
      // Residues with the same template share their contacts, so only the first one met writes
      // them. Neighbours are sought within the residue alone, not in the rows beside it.
      if (contacts && filled.insert(templ).second) {
        for (std::size_t i = 0; i < atoms.size(); ++i) {
          std::vector<std::pair<float, std::size_t>> near;
          for (std::size_t k = 0; k < atoms.size(); ++k) {
            if (k == i) continue;
            const Vec3 d = atoms[k].position - atoms[i].position;
            near.emplace_back(glm::dot(d, d), k);
          }
          // The stable sort keeps atoms at equal distance in index order, so the table comes out
          // the same on each run.
          std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
          // Each texel holds the offset to a neighbour and, in alpha, its radius. Slots with no
          // neighbour keep the zeros of the fill in `build`.
          for (std::size_t c = 0; c < std::min<std::size_t>(8, near.size()); ++c) {
            const Site& n = atoms[near[c].second];
            const Vec3 d = n.position - atoms[i].position;
            (void)contacts->set_pixel(static_cast<int>(c), 64 * templ + static_cast<int>(i), Color(d.x, d.y, d.z, n.type.y));
          }
        }
      }
      out.insert(out.end(), atoms.begin(), atoms.end());
      // Six link sites fill the gap to the next row, their last value running from 0 to 5/6; the
      // last row has no next one and gets none.
      if (j < last) {
        const Color link = lin(PIGMENTS[static_cast<std::size_t>(side)][3]);
        for (int step = 0; step < 6; ++step)
          out.push_back({Vec3(-2.3f, 8.64f, 0.0f), link, Vec4(r, 1.42f, 5.0f, static_cast<float>(step) / 6.0f)});
      }
    }
  }
  return out;
}

Vec3 TranscriptionDuplex::sway(double x) const {
  const double p = 0.022 * x;
  const double a = std::sin(0.71 * p + 1.34 * _tau) + 0.46 * std::sin(1.43 * p - 1.73 * _tau);
  const double b = std::cos(0.84 * p - 1.65 * _tau) + 0.58 * std::sin(0.65 * p + 2.52 * _tau);
  // The first term vanishes within 10 units of the centre, so there only the small second one
  // moves the duplex, and it dies away as `_quiet` reaches 1. The sway has no x part, so rows do
  // not slide along the axis.
  const double k = 6.5 * smoothstep(10, 165, std::abs(x)) + 1.24 * (1 - _quiet);
  return dv({0, a * k, b * k});
}

double TranscriptionDuplex::twist(double s, double x, double t, double travelled) const {
  // The wave is zero for |s| up to 9, which keeps travel from turning the middle rows.
  const double wave = smoothstep(9, 31, std::abs(s)) * (0.55 * std::sin(0.024 * x + 2.25 * t) + 0.36 * travelled);
  return wave + 0.11 * std::sin(2.7 * t + 0.11 * s) * (1 - _quiet);
}

Basis TranscriptionDuplex::spine_basis(double s) const {
  const double x = RISE * s;
  // The tangent is a central difference over two units of the swayed path. It must not run
  // parallel to z, or the cross product below has no direction.
  const Vec3 tangent = glm::normalize((axis(x + 1) + sway(x + 1)) - (axis(x - 1) + sway(x - 1)));
  const Vec3 right = glm::normalize(glm::cross(tangent, Vec3(0, 0, 1)));
  // The clamp takes 1.72 radians out of the helix between s = -5 and 5 and holds a constant offset
  // of 0.86 beyond. The last term blends the live twist towards the one at `HOLD_TIME` by `_hold`.
  const double roll = TURN * s - 0.86 * std::clamp(s / 5, -1.0, 1.0) +
                      twist(s, x, _tau, _natural) + (twist(s, x, HOLD_TIME, _held) - twist(s, x, _tau, _natural)) * _hold;
  return about_z(Basis(right, glm::cross(tangent, right), tangent), roll);
}

Transform3D TranscriptionDuplex::spine(double s) const {
  const double x = RISE * s;
  return Transform3D(spine_basis(s), axis(x) + sway(x));
}

// One residue takes one row of four texels: the three basis columns and the origin in rgb, with s,
// opening, side and size in their alphas. Only the image in memory changes; `feed` uploads it.
void TranscriptionDuplex::write_row(int r, const Basis& b, const Vec3& origin, double s, double open, int side,
                                    double size) {
  const auto f = [](double v) { return static_cast<float>(v); };
  (void)frame_table.set_pixel(0, r, Color(b[0].x, b[0].y, b[0].z, f(s)));
  (void)frame_table.set_pixel(1, r, Color(b[1].x, b[1].y, b[1].z, f(open)));
  (void)frame_table.set_pixel(2, r, Color(b[2].x, b[2].y, b[2].z, f(side)));
  (void)frame_table.set_pixel(3, r, Color(origin.x, origin.y, origin.z, f(size)));
}

void TranscriptionDuplex::feed() {
  const Vec3 sugar(-2.5f, 8.0f, 0.0f);
  for (int j = START; j <= END; ++j) {
    // Rows slide towards lower s as `advance` grows, while the bubble stays fixed in s.
    const double s = j - advance;
    const Transform3D frame = spine(s);
    const Basis& b = frame.basis;
    // Zero up to s = -11.8, fully open from -5.7 to 2.0, and closed again from 7.2.
    const double open = smoothstep(-11.8, -5.7, s) * (1 - smoothstep(2.0, 7.2, s));
    // Negating two axes is a half turn about the first: the strand runs the opposite way without
    // being mirrored.
    write_row(row(1, j), Basis(b[0], -b[1], -b[2]), frame.origin, s, open, 1, 1);

    double angle = std::atan2(b[1].y, -b[1].z);
    // Picks which way round the strand turns to `lift`. With `lift` at 1.57, an angle of -3 would
    // need a turn of 4.57, but as 3.28 it needs -1.71. Between -4 and 5 the signed angle is kept.
    if ((s < -4 || s > 5) && angle < 0) angle += 2 * kPi;
    const double lift = kPi / 2 + 0.48 * std::sin(0.53 * s + 0.33);
    const Vec3 raise = dv({0, 11.8 + 2.55 * std::cos(0.45 * s + 0.84) + 0.84 * std::sin(3.2 * _tau + 0.34 * s), 4.0});
    write_row(row(0, j), about_z(b, (lift - angle) * open), frame.origin + raise * static_cast<float>(open), s, open, 0, 1);

    if (j > RNA_ROWS_LAST) continue;
    const double u = -4.3 - s;
    // The transcript stays on the duplex for s above -2.7 and is wholly on its exit path below
    // -7.6.
    const double peel = smoothstep(-1.6, 3.3, u);
    // Taken towards smaller u, and so larger s, to point the same way along the strand as the
    // spine's tangent.
    const Vec3 normal = glm::normalize(tail(u - 0.1, _tau) - tail(u + 0.1, _tau));
    const Vec3 lateral = glm::normalize(glm::cross(normal, Vec3(0, 0, 1)));
    const Basis curl = about_z(Basis(lateral, glm::cross(normal, lateral), normal), 0.53 * s + 0.16 * std::sin(2.3 * _tau + 0.5 * s));
    Basis basis = b.slerp(curl, static_cast<float>(peel));
    const Vec3 follow = frame.xform(sugar);
    // The sugar point is what moves from duplex to tail; taking off `basis * sugar` turns it back
    // into a frame origin. With `peel` at 0 this gives exactly `frame.origin`.
    Vec3 origin = follow + (tail(u, _tau) - follow) * static_cast<float>(peel) - basis * sugar;
    // Rows still ahead wait at an offset and come in as s falls from 5.98 to 3.12. `arrival` grows
    // them to full size between 6.75 and 5.12, and `fly * (1 - fly)` bows the path without moving
    // its ends.
    const double fly = smoothstep(3.12, 5.98, s);
    const double arrival = j <= RNA_LAST ? 1 - smoothstep(5.12, 6.75, s) : 0.0;
    origin += dv(glm::dvec3(9, -49, 7) * fly + glm::dvec3(12, 2, -17) * fly * (1 - fly));
    basis = Basis::from_axis_angle(Vec3(0, 1, 0), static_cast<float>(1.44 * fly)) * basis;
    write_row(row(2, j), basis, origin, s, open, 2, arrival);
  }
  // Null during the first call from `build`, which makes the texture from the filled table
  // afterwards.
  if (frames) (void)frames->set_image(frame_table);
}

void TranscriptionDuplex::build() {
  if (_atoms) return;
  set_name("TheReader");
  const std::string package = tree() ? tree()->paths().package_dir() : std::string();
  contact_templates = Image(8, 512, ImageFormat::RGBA32F);
  contact_templates.fill(Color(0, 0, 0, 0));
  std::vector<Site> list = sites(&contact_templates);
  frame_table = Image(4, ROWS, ImageFormat::RGBA32F);
  frame_table.fill(Color(0, 0, 0, 0));
  feed();
  frames = Texture2D::from_image(frame_table);
  const std::shared_ptr<Texture> table = frames;
  const std::shared_ptr<Texture> contact_texture = Texture2D::from_image(contact_templates);

  const auto batch = [&](Node3D& parent, const std::string& label, std::shared_ptr<Mesh> mesh,
                         const std::vector<const Site*>& chosen, std::shared_ptr<ShaderMaterial> m, float reach) {
    auto buffer = std::make_shared<MultiMesh>();
    buffer->set_use_colors(true);
    buffer->set_use_custom_data(true);
    buffer->set_mesh(std::move(mesh));
    buffer->set_instance_count(static_cast<int>(chosen.size()));
    const int stride = buffer->stride();
    std::vector<float> data(chosen.size() * static_cast<std::size_t>(stride));
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      const Site& s = *chosen[i];
      float* out = data.data() + i * static_cast<std::size_t>(stride);
      MultiMesh::write_transform(out, Transform3D(Basis(), s.position));
      // Colour and custom data are the last eight floats of an instance. Both must be switched on
      // before `stride` is read, or there is no room for them.
      float* rest = out + stride - 8;
      for (float f : {s.tint.r, s.tint.g, s.tint.b, s.tint.a, s.type.x, s.type.y, s.type.z, s.type.w}) *rest++ = f;
    }
    (void)buffer->set_buffer(std::move(data));
    // Instance transforms hold only positions inside a residue, while the row frames sit in the
    // texture, so bounds taken from the transforms would miss the real extent. The box spans
    // `reach` to each side of the origin.
    const Aabb box(Vec3(-reach), Vec3(2 * reach));
    buffer->set_custom_aabb(box);
    auto node = std::make_unique<MultiMeshInstance>(std::move(buffer));
    node->set_name(label);
    node->set_custom_aabb(box);
    node->set_cast_shadow(ShadowCasting::Off);
    node->set_material_override(std::move(m));
    return parent.add_child(std::move(node));
  };

  sites_material = transcription_material(package, SITES_SHADER, 0);
  sites_material->set_parameter("frames", table);
  sites_material->set_parameter("contacts", contact_texture);
  std::vector<const Site*> all;
  for (const Site& s : list) all.push_back(&s);
  // The pointers lead into `list`, which must not grow while they are in use; `batch` copies the
  // values out.
  _atoms = batch(*this, "NucleicAcids", primitives::quad({.size = Vec2(1.0f)}), all, sites_material, 800.0f);

  _penumbra = add_child(std::make_unique<Node3D>("Penumbra"));
  mist_material = transcription_material(package, DENSITY_SHADER, 3);
  mist_material->set_parameter("frames", table);
  const auto cloud = [](int count) {
    // The seed depends only on the count, so each cloud is the same on every run.
    Rng rng(223414 + static_cast<std::uint64_t>(count));
    QuantumOrvaneFinale::Geo g;
    for (int i = 0; i < count; ++i) {
      glm::dvec3 d(rng.randfn(), rng.randfn(), rng.randfn());
      // Three normal draws scaled to length 1 spread evenly over the sphere; the lower limit
      // avoids a division by zero.
      d /= std::max(glm::length(d), 1e-12);
      const Vec3 p(d);
      const int a = g.point(p, Vec3(0, 0, 1), Vec2(-1, -1));
      g.point(p, Vec3(0, 0, 1), Vec2(-1, 1));
      g.point(p, Vec3(0, 0, 1), Vec2(1, 1));
      g.point(p, Vec3(0, 0, 1), Vec2(1, -1));
      // Written directly: the four corners share one point, which the
      // builder's own triangles would drop as degenerate.
      for (int k : {0, 1, 2, 0, 2, 3}) g.ix.push_back(static_cast<std::uint32_t>(a + k));
    }
    return g.mesh();
  };
  std::vector<const Site*> central, hero;
  for (const Site& s : list) {
    // Undoes the packing done in `sites`: 2649 % 8 gives kind 1.
    const int kind = static_cast<int>(s.type.z) % 8;
    const int j = static_cast<int>(s.type.x) % LENGTH + START;
    // The marked oxygen is kept out of the shared mist and gets a far denser cloud, 6600 quads
    // against 184. Links get none.
    if (kind == 4) hero.push_back(&s);
    else if (kind != 5 && j >= -5 && j <= 5) central.push_back(&s);
  }
  _duplex_mist = batch(*_penumbra, "DuplexMist", cloud(184), central, mist_material, 80.0f);
  _oxygen_mist = batch(*_penumbra, "OxygenMist", cloud(6600), hero, mist_material, 80.0f);
  _penumbra->set_visible(false);
}

void TranscriptionDuplex::sample(double f, double t, double light, double resolve, double hush, double shot) {
  _tau = t;
  _quiet = quintic_step(695, 729, f);
  const double u = std::clamp((616 - f) / 16, 0.0, 1.0);
  // The cubic easing meets the straight part at f = 600 with the same value, 8, and the same
  // slope, then flattens to 0 at 616, so `advance` joins `_natural` there without a jump.
  const double carry = std::max(600 - f, 0.0) + 16 * u * u * u * (1 - 0.5 * u);
  _hold = 0.35 * (1 - quintic_step(600, 616, f));
  // Fades to zero by f = 718, which leaves row j at s = j and brings the marked atom's row to the
  // centre.
  _natural = travel(t) * (1 - quintic_step(691, 718, f));
  advance = f < 616 ? travel(t + 0.35 * carry / 24) : _natural;
  // Has to follow the assignments above, since the sway, the twist and the row positions read
  // them.
  feed();
  const Vec3 origin = global_position();
  const auto fl = [](double v) { return static_cast<float>(v); };
  if (sites_material) {
    sites_material->set_parameter("seconds", fl(t));
    sites_material->set_parameter("origin", origin);
    sites_material->set_parameter("exposure", fl(light));
    sites_material->set_parameter("resolve", fl(resolve));
    sites_material->set_parameter("hush", fl(hush));
    sites_material->set_parameter("isolate", fl(quintic_step(729, 749, f)));
    sites_material->set_parameter("open_atom", fl(smoothstep(749, 751, shot)));
  }
  if (!_penumbra) return;
  // The mist's own fades start at 702 and end at 752, so outside that span it is hidden and its
  // parameters are left alone.
  _penumbra->set_visible(f > 702 && f < 752);
  if (_penumbra->is_visible() && mist_material) {
    mist_material->set_parameter("seconds", fl(t));
    mist_material->set_parameter("origin", origin);
    mist_material->set_parameter("resolve", fl(quintic_step(702, 733, f)));
    mist_material->set_parameter("dissolve", fl(quintic_step(729, 747, f)));
    mist_material->set_parameter("oxygen", fl(quintic_step(739, 752, f)));
  }
}

}  // namespace orv::shell
