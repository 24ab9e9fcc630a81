// The finale's all-atom DNA: 676 base pairs of the atomic act's helix and
// the sister duplex leaving the fork, atom by atom from the pair frames of
// the wrap, with burial and an eight-neighbour contact table for the
// central pairs, the hero oxygen's valence shell and interior, and the
// frames that fade, quiet and zoom them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/geometric.hpp>

#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

namespace orv::shell {
namespace {

using Finale = QuantumOrvaneFinale;

// Blends alpha along with the colour and does not clamp t.
Color mixed(const Color& a, const Color& b, float t) {
  return Color(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
}

Vec3 v3(const Wrap::Point& p) { return Vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)); }

bool starts_with(const char* label, const char* prefix) { return std::strncmp(label, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// Rows are strands; columns are the backbone groups chosen in _dna_atom: phosphorus, OP oxygens,
// other oxygens, carbon, hydrogen.
const std::array<std::array<std::uint32_t, 5>, 2> QuantumOrvaneFinale::STRAND_COLORS{{
    {0xEC963A, 0xFFB453, 0xE4843E, 0xF6BF70, 0xFFE7AE},
    {0x296AB0, 0x369ECB, 0x237CA5, 0x86CFDE, 0xBCE7ED},
}};
const std::array<std::uint32_t, 4> QuantumOrvaneFinale::BASE_COLORS{0x3F767B, 0xAE6B61, 0x4F8472, 0xAC8650};
// Compared by whole label and for base atoms only. A guanine-cytosine pair gets three marked
// protons (H1, H21, H41), an adenine-thymine pair two (H61, H3).
const std::array<const char*, 5> QuantumOrvaneFinale::HBOND_PROTONS{"H1", "H21", "H41", "H61", "H3"};
// Base codes of strand 0, repeated every 32 pairs outside the wrap. They index BASE_COLORS and
// DNA_BASES, so the three orders must change together.
const std::array<int, 32> QuantumOrvaneFinale::HERO_SEQ{0, 2, 3, 3, 0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 0, 0,
                                                        1, 0, 1, 2, 0, 3, 1, 0, 2, 1, 3, 0, 2, 3, 0, 3};

// Offsets in ångströms within the pair's frame, written for strand 0; _dna_atom turns them for
// strand 1. The first letter of a label is read as the element, so it decides radius and colour.
const std::array<QuantumOrvaneFinale::AtomRow, 18> QuantumOrvaneFinale::DNA_BACKBONE{{
    {"P", -0.49, 9.815, -1.69},      {"OP1", -0.391, 10.955, -0.752}, {"OP2", -0.325, 10.062, -3.14},
    {"O5'", -1.906, 9.106, -1.464},  {"C5'", -2.463, 8.945, -0.156},  {"C4'", -3.139, 7.585, -0.019},
    {"O4'", -2.255, 6.595, -0.621},  {"C3'", -3.317, 7.097, 1.405},   {"C2'", -3.112, 5.603, 1.349},
    {"O3'", -4.436, 7.529, 2.13},    {"C1'", -2.479, 5.346, 0.0},     {"H5'1", -3.2, 9.729, 0.018},
    {"H5'2", -1.666, 9.024, 0.584},  {"H4'", -4.121, 7.7, -0.479},    {"H3'", -2.573, 7.588, 2.032},
    {"H2'1", -2.45, 5.277, 2.151},   {"H2'2", -4.066, 5.082, 1.43},   {"H1'", -3.184, 4.731, -0.559},
}};

// Ordered guanine, cytosine, adenine, thymine, so that partners differ in the lowest bit.
// _pair_atoms depends on this when it derives the second strand with code ^ strand.
const std::array<std::vector<QuantumOrvaneFinale::AtomRow>, 4> QuantumOrvaneFinale::DNA_BASES{{
    {{"N9", -1.289, 4.551, 0}, {"C8", 0.023, 4.962, 0}, {"N7", 0.87, 3.969, 0}, {"C5", 0.071, 2.833, 0},
     {"C6", 0.424, 1.46, 0}, {"O6", 1.554, 0.955, 0}, {"N1", -0.7, 0.641, 0}, {"C2", -1.999, 1.087, 0},
     {"N2", -2.949, 0.139, 0}, {"N3", -2.342, 2.364, 0}, {"C4", -1.265, 3.177, 0}, {"H8", 0.34, 5.995, 0},
     {"H1", -0.57, -0.365, 0}, {"H21", -2.67, -0.835, 0}, {"H22", -3.925, 0.39, 0}},
    {{"N1", -1.285, 4.542, 0}, {"C2", -1.472, 3.158, 0}, {"O2", -2.628, 2.709, 0}, {"N3", -0.391, 2.344, 0},
     {"C4", 0.837, 2.868, 0}, {"N4", 1.875, 2.027, 0}, {"C5", 1.056, 4.275, 0}, {"C6", -0.023, 5.068, 0},
     {"H41", 1.705, 1.03, 0}, {"H42", 2.815, 2.39, 0}, {"H5", 2.055, 4.685, 0}, {"H6", 0.095, 6.14, 0}},
    {{"N9", -1.291, 4.498, 0}, {"C8", 0.024, 4.897, 0}, {"N7", 0.877, 3.902, 0}, {"C5", 0.071, 2.771, 0},
     {"C6", 0.369, 1.398, 0}, {"N6", 1.611, 0.909, 0}, {"N1", -0.668, 0.532, 0}, {"C2", -1.912, 1.023, 0},
     {"N3", -2.32, 2.29, 0}, {"C4", -1.267, 3.124, 0}, {"H8", 0.35, 5.925, 0}, {"H2", -2.685, 0.265, 0},
     {"H61", 1.72, -0.095, 0}, {"H62", 2.425, 1.505, 0}},
    {{"N1", -1.284, 4.5, 0}, {"C2", -1.462, 3.135, 0}, {"O2", -2.562, 2.608, 0}, {"N3", -0.298, 2.407, 0},
     {"C4", 0.994, 2.897, 0}, {"O4", 1.944, 2.119, 0}, {"C5", 1.106, 4.338, 0}, {"C7", 2.466, 4.961, 0},
     {"C6", -0.024, 5.057, 0}, {"H3", -0.4, 1.405, 0}, {"H6", 0.075, 6.135, 0}, {"H71", 2.98, 4.46, 0.82},
     {"H72", 2.98, 4.46, -0.82}, {"H73", 2.42, 6.04, 0}},
}};

const std::string& QuantumOrvaneFinale::HERO_ATOM_SHELL = DnaReplisomeClimax::ALL_ATOM_DNA;

// The inside of the hero atom: back faces only, a drifting mist with a
// bright limb, a veil and a pin light at the centre.
const std::string QuantumOrvaneFinale::HERO_ATOM_INTERIOR = R"(shader_type spatial;
render_mode unshaded, blend_mix, cull_front, depth_draw_never, depth_test_disabled, fog_disabled;

#include "showcase/living_scale/living_cryoem_surface"

uniform float thermal_clock = 0.0;
uniform float interior_alpha = 0.0;
uniform float pin = 0.0;
uniform float veil = 0.0;
uniform vec4 interior_color : source_color = vec4(0.007843, 0.031373, 0.101961, 1.0);

varying vec3 direction;
varying flat vec3 centre_view;

void vertex() {
  direction = VERTEX;
  centre_view = MODELVIEW_MATRIX[3].xyz;
}

void fragment() {
  vec3 n = normalize(NORMAL);
  float ndv = clamp(abs(dot(n, VIEW)), 0.0, 1.0);
  vec3 d = normalize(direction);
  float wisp = bio_fbm2(3.4 * d + thermal_clock * vec3(-0.11, 0.15, 0.09)).x;
  float detail = bio_fbm2(7.2 * d - thermal_clock * vec3(0.08, -0.10, 0.14)).x;
  float mist = 0.65 * wisp + 0.35 * detail;
  float limb = pow(1.0 - ndv, 1.65) * smoothstep(0.0, 0.25, ndv);
  float eye_guard = smoothstep(0.55, 1.65, length(VERTEX));
  vec3 rim = mix(vec3(0.06, 0.34, 0.96), vec3(0.42, 0.84, 1.0), mist);
  vec3 colour = 0.15 * interior_color.rgb + rim * (0.008 + 1.30 * limb * limb) * mist +
                vec3(0.033, 0.17, 0.28) * veil * mist;
  vec3 ray = normalize(VERTEX);
  float r = length(centre_view - ray * dot(centre_view, ray));
  colour += pin * vec3(0.45, 0.72, 1.0) * (2.2 * exp(-145.0 * r) + 0.10 * exp(-26.0 * r));
  float alpha = interior_alpha * eye_guard * smoothstep(0.0, 0.21, ndv);
  if (alpha <= 0.004) {
    discard;
  }
  ALBEDO = colour;
  ALPHA = alpha;
}
)";

// A cube centred on the origin, given as corner and size. It is set by hand on the buffers and the
// nodes alike.
Aabb QuantumOrvaneFinale::atomic_bounds() { return Aabb(Vec3(-ATOMIC_REACH), Vec3(2 * ATOMIC_REACH)); }

// Radii in ångströms. An unlisted element gets 0, which collapses its instance to a point in
// _atom_batch.
float QuantumOrvaneFinale::vdw_radius(char element) {
  switch (element) {
    case 'P': return 1.44f;
    case 'C': return 1.34f;
    case 'N': return 1.26f;
    case 'O': return 1.24f;
    case 'H': return 0.88f;
    default: return 0.0f;
  }
}

// Integral from lo to f of a quintic step that rises from 0 to 1 between lo and hi. Past hi the
// step is 1, so the area grows linearly. With lo = 0 and hi = 10, f = 5 gives 0.78125 and f = 12
// gives 5 + 2 = 7.
double QuantumOrvaneFinale::_ramp_integral(double lo, double hi, double f) {
  if (f <= lo) return 0.0;
  const double span = hi - lo;
  if (f >= hi) return 0.5 * span + (f - hi);
  const double u = (f - lo) / span;
  return span * u * u * u * u * (u * u - 3 * u + 2.5);
}

// Length of the camera's offset on a cubic Hermite move lasting 15 frames. Before the move t is
// clamped to 0, which gives about 0.000211; from ATOM_ARRIVAL on the distance is a constant.
double QuantumOrvaneFinale::_camera_distance(double f) {
  if (f >= LivingJourney::ATOM_ARRIVAL) return ATOM_ARRIVAL_SDIST;
  const double t = std::clamp((f - LivingJourney::BIO_OFFSET - 705) / 15, 0.0, 1.0);
  // h blends the end positions and m carries the starting velocity, with 15 turning a per-frame
  // rate into one over the whole move. The end velocity is zero, so no second tangent term is
  // needed. At t = 0.5, h is 0.5 and m is 1.875.
  const double h = t * t * (3 - 2 * t), m = 15 * t * (1 - t) * (1 - t);
  const auto lerp = [&](double a, double b) { return a + (b - a) * h; };
  const double x = lerp(-0.00002, 0) + 0.0000017777777777777775 * m;
  const double y = lerp(0.000001, 0) - 0.0000001 * m;
  const double z = lerp(0.00021, 2.02 / 28500) - 0.000011917643522702965 * m;
  return std::sqrt(x * x + y * y + z * z);
}

double QuantumOrvaneFinale::atomic_zoom_scale(double f) {
  if (f <= ZOOM_HANDOFF_FRAME) return 1.0;
  // The zoom rate eases from the handoff rate to the cruise rate, and its integral is the
  // logarithm of the zoom, so the rate has no jump.
  const double log_zoom = ZOOM_HANDOFF_RATE * (f - ZOOM_HANDOFF_FRAME) +
                          (ZOOM_CRUISE_RATE - ZOOM_HANDOFF_RATE) *
                              _ramp_integral(ZOOM_HANDOFF_FRAME, ZOOM_CRUISE_FRAME, f);
  // Multiplying by the camera distance cancels the camera's own approach: scale over distance
  // follows the exponential alone. The scale joins the earlier 1.0 smoothly only while
  // ZOOM_HANDOFF_SDIST equals _camera_distance at the handoff frame.
  return _camera_distance(f) / ZOOM_HANDOFF_SDIST * std::exp(log_zoom);
}

// Places one table row in the pair's frame and settles its radius, flags and colour. Alpha is left
// at 1 for the callers to replace with a fade or a burial value.
DnaAtom QuantumOrvaneFinale::_dna_atom(const AtomRow& row, int base, int strand, int bp, const Wrap::Frame& frame,
                                       bool backbone) {
  const char element = row.label[0];
  // Strand 1 is strand 0 turned half a circle about the frame's x axis. Negating both y and z
  // keeps the handedness; negating one would mirror the molecule.
  const Wrap::Point local = strand == 1 ? Wrap::Point(row.x, -row.y, -row.z) : Wrap::Point(row.x, row.y, row.z);
  DnaAtom a;
  a.position_a = v3(frame.xform(local));
  a.blue_strand = backbone && strand == 1;
  a.phosphate_oxygen = a.blue_strand && starts_with(row.label, "OP");
  // One phosphate oxygen of pair -1 is the hero. It takes its own radius here and is later drawn
  // in its own batch, outside core and flank.
  a.hero = bp == -1 && strand == 1 && std::strcmp(row.label, "OP1") == 0;
  a.radius_a = a.hero ? static_cast<float>(HERO_RADIUS_A) : vdw_radius(element);
  if (!backbone)
    for (const char* proton : HBOND_PROTONS)
      if (std::strcmp(row.label, proton) == 0) a.hbond = 1.0f;
  a.thermal_weight = element == 'H' ? 1.25f : 1.0f;
  Color c;
  if (backbone) {
    const int group = element == 'P' ? 0 : element == 'O' ? (starts_with(row.label, "OP") ? 1 : 2) : element == 'C' ? 3 : 4;
    c = pigment(STRAND_COLORS[static_cast<std::size_t>(strand)][static_cast<std::size_t>(group)]);
  } else {
    const Color own = pigment(BASE_COLORS[static_cast<std::size_t>(base)]);
    c = element == 'C'   ? own
        : element == 'N' ? mixed(pigment(BASE_NITROGEN), own, 0.25f)
        : element == 'O' ? pigment(BASE_OXYGEN)
                         : pigment(BASE_HYDROGEN);
    // The hero's own pair is bleached almost halfway to a pale tone.
    if (bp == -1) c = mixed(c, pigment(0xE3E6D7), 0.48f);
  }
  // The mixing above works on the unconverted pigments, so converting earlier would shift the
  // blended tints.
  a.color = c.srgb_to_linear();
  a.color.a = 1.0f;
  return a;
}

// Builds the atoms of one base pair, strand 0 first. Atoms on the moving stretches also get feed
// data: axes, a radius and a step count that _atom_batch packs for the shader.
std::vector<DnaAtom> QuantumOrvaneFinale::_pair_atoms(int bp, const Wrap::Frame& frame, bool daughter) {
  // The double remainder keeps the index in 0..31 for negative pairs, as C++ gives a negative
  // remainder: bp = -20 yields -1, then 31.
  int code = HERO_SEQ[static_cast<std::size_t>(((bp + 19) % 32 + 32) % 32)];
  // Inside the wrap the base code comes from the table there, so the repeating sequence does not
  // apply.
  if (bp >= Wrap::ENTRY && bp <= Wrap::EXIT) code = static_cast<int>(Wrap::PAIRS[static_cast<std::size_t>(bp - Wrap::ENTRY)][7]);
  const int fresh = daughter ? 1 : 0;
  // _dna_atom uses this number only to recognise pair -1. The shift turns a sister pair -1 into
  // LAST_BP, which would otherwise become a second hero.
  const int index = daughter ? bp + LAST_BP + 1 : bp;
  // Parent pairs that feed stop short of the contact zone, so no atom needs both feed data and a
  // contact row. _atom_batch relies on this to share one channel.
  const bool feeding = daughter || (bp > Wrap::EXIT && bp < -CONTACT_DISTANCE);
  const Vec3 origin = v3(frame.origin);
  const Vec3 axis = glm::normalize(v3(frame.rotation[2]));
  const Basis frame_basis(v3(frame.rotation[0]), v3(frame.rotation[1]), v3(frame.rotation[2]));
  std::vector<DnaAtom> out;
  for (int strand = 0; strand < 2; ++strand) {
    // Leaves the fresh strand out between the split and the last twelve pairs before the seal, so
    // those pairs hold a single strand.
    if (strand == fresh && bp > Wrap::SPLIT && bp < Wrap::SEAL - 12) continue;
    const int base = code ^ strand;
    const auto add = [&](const AtomRow& row, bool backbone) {
      DnaAtom a = _dna_atom(row, base, strand, index, frame, backbone);
      if (feeding) {
        // The fresh strand's remaining twelve pairs before the seal get steps from -12 to -1 and a
        // radius of 1 or -1 that marks which duplex they belong to. Their axes are the frame's
        // own.
        if (strand == fresh && bp > Wrap::SPLIT && bp < Wrap::SEAL) {
          a.feed_axes = frame_basis;
          a.feed_radius = daughter ? -1.0f : 1.0f;
          a.feed_step = bp - Wrap::SEAL;
        } else {
          Vec3 radial = a.position_a - origin;
          radial -= axis * glm::dot(radial, axis);
          a.feed_radius = glm::length(radial);
          const Vec3 outward = a.feed_radius > 0 ? radial / a.feed_radius : Vec3(1, 0, 0);
          a.feed_axes = Basis(outward, glm::cross(axis, outward), axis);
          // Counts from 1 at the split, so SPLIT + 3 gives 4. Zero means no step, and the result
          // is not negative here, which keeps it distinct from the fresh strand's steps.
          a.feed_step = bp >= Wrap::SPLIT && (!daughter || bp < Wrap::SEAL + 5) ? bp - Wrap::SPLIT + 1 : 0;
        }
      }
      out.push_back(a);
    };
    for (const AtomRow& row : DNA_BACKBONE) add(row, true);
    for (const AtomRow& row : DNA_BASES[static_cast<std::size_t>(base)]) add(row, false);
  }
  return out;
}

// Entry i of the result is pair FIRST_BP + i; the build converts between index and pair number by
// the same rule.
std::vector<std::vector<DnaAtom>> QuantumOrvaneFinale::_dna_atoms() {
  const std::vector<Wrap::Frame> frames = Wrap::frames();
  std::vector<std::vector<DnaAtom>> out;
  out.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) out.push_back(_pair_atoms(FIRST_BP + static_cast<int>(i), frames[i], false));
  return out;
}

// Returns a brightness from 0.44 to 1 that drops as neighbours crowd the atom, and writes up to
// eight nearest neighbours into its table row. It looks at the atom's own pair and the pairs on
// either side. A null contacts skips the table.
float QuantumOrvaneFinale::_burial(const DnaAtom& atom, const std::vector<std::vector<DnaAtom>>& pairs,
                                   int pair_index, Image* contacts) {
  struct Near {
    float d2;
    const DnaAtom* atom;
  };
  std::vector<Near> nearest;
  double weight = 0.0;
  const int last = static_cast<int>(pairs.size()) - 1;
  for (int p = std::max(0, pair_index - 1); p <= std::min(last, pair_index + 1); ++p)
    for (const DnaAtom& other : pairs[static_cast<std::size_t>(p)]) {
      if (&other == &atom) continue;
      const Vec3 d = other.position_a - atom.position_a;
      const float d2 = glm::dot(d, d);
      // The weight below has already reached zero at 4.6, so this cut leaves no jump.
      if (d2 > 4.6f * 4.6f) continue;
      weight += 1.0 - smoothstep(1.6, 4.6, std::sqrt(d2));
      // Keeps the list sorted by distance and at most eight long, dropping the farthest when a
      // nearer atom arrives.
      const auto at = std::lower_bound(nearest.begin(), nearest.end(), d2,
                                       [](const Near& n, float v) { return n.d2 < v; });
      if (at - nearest.begin() < 8) {
        nearest.insert(at, {d2, &other});
        if (nearest.size() > 8) nearest.pop_back();
      }
    }
  // Row 0 means that the atom has no row, so it is not written. Slots beyond the neighbours found
  // keep the cleared zeros.
  if (contacts && atom.contact_row > 0 && atom.contact_row < contacts->height())
    for (std::size_t k = 0; k < nearest.size(); ++k) {
      const Vec3 d = nearest[k].atom->position_a - atom.position_a;
      (void)contacts->set_pixel(static_cast<int>(k), atom.contact_row, Color(d.x, d.y, d.z, nearest[k].atom->radius_a));
    }
  // A weight of 10 gives 0.58; the floor is reached at about 13.3.
  return static_cast<float>(std::clamp(1.0 - 0.042 * weight, 0.44, 1.0));
}

// Packs the atoms into one instanced buffer and registers the node, which takes ownership away
// from here; the returned pointer does not own it. Instance i is atoms[i], an order the
// quiet-colour update depends on.
MultiMeshInstance* QuantumOrvaneFinale::_atom_batch(const std::string& label, const std::vector<DnaAtom>& atoms,
                                                    const std::shared_ptr<Mesh>& mesh, int priority) {
  auto buffer = std::make_shared<MultiMesh>();
  buffer->set_use_colors(true);
  buffer->set_use_custom_data(true);
  buffer->set_mesh(mesh);
  buffer->set_instance_count(static_cast<int>(atoms.size()));
  // Read after colours and custom data are switched on, because the writes below need room for
  // their eight floats at the end of each instance.
  const int stride = buffer->stride();
  std::vector<float> data(atoms.size() * static_cast<std::size_t>(stride));
  const auto unit = static_cast<float>(ANGSTROM);
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const DnaAtom& a = atoms[i];
    const float scale = a.radius_a * unit;
    Basis basis = Basis::from_scale(Vec3(scale));
    // Channels: contact row, radius, bond mark, thermal weight. Feeding atoms replace the first
    // and last.
    Vec4 custom(static_cast<float>(a.contact_row), a.radius_a, a.hbond, a.thermal_weight);
    // Feeding atoms carry their axes in the transform. Subtracting 16 makes the first channel
    // negative for radii below 16, while contact rows start at 0; a backbone OP1 at about 10.96
    // from the axis becomes -5.04.
    if (a.feed_radius != 0.0f) {
      basis = Basis(a.feed_axes[0] * scale, a.feed_axes[1] * scale, a.feed_axes[2] * scale);
      custom.x = a.feed_radius - 16.0f;
      custom.w = static_cast<float>(a.feed_step);
    }
    float* out = data.data() + i * static_cast<std::size_t>(stride);
    MultiMesh::write_transform(out, Transform3D(basis, a.position_a * unit));
    float* rest = out + stride - 8;
    for (float f : {a.color.r, a.color.g, a.color.b, a.color.a, custom.x, custom.y, custom.z, custom.w}) *rest++ = f;
  }
  (void)buffer->set_buffer(std::move(data));
  buffer->set_custom_aabb(atomic_bounds());
  auto node = std::make_unique<MultiMeshInstance>(std::move(buffer));
  node->set_custom_aabb(atomic_bounds());
  // The quad mesh takes one shader and the real spheres the other. The choice compares pointers,
  // so _flank_lo must be assigned before any batch is made.
  const std::string& code = mesh == _flank_lo ? DnaReplisomeClimax::ATOM_SPHERES : DnaReplisomeClimax::ALL_ATOM_DNA;
  return static_cast<MultiMeshInstance*>(_register(std::move(node), label, code, priority));
}

MultiMeshInstance* QuantumOrvaneFinale::_build_daughter() {
  const std::vector<Wrap::Frame> frames = Wrap::daughter();
  std::vector<DnaAtom> atoms;
  for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
    // Opacity holds at 0.73 up to i = 240, is 0.365 at i = 300 and reaches 0 at i = 360.
    const float alpha = static_cast<float>(0.73 * smoothstep(0, 120, 360 - i));
    for (DnaAtom a : _pair_atoms(Wrap::SPLIT + 1 + i, frames[static_cast<std::size_t>(i)], true)) {
      a.color.a = alpha;
      atoms.push_back(a);
    }
  }
  return _atom_batch("SisterDuplex", atoms, _flank_lo, -8);
}

// Runs the staged build to its end in one call.
void QuantumOrvaneFinale::_build_atomic_helix() {
  Resumable building = _building_atomic_helix();
  building.finish();
}

// Builds the helix in pieces, handing control back at each co_yield. The order matters: rows are
// numbered before burials are computed, and the contact image is complete before it becomes a
// texture.
Resumable QuantumOrvaneFinale::_building_atomic_helix() {
  // _helix_core is set after the last co_yield, so _animate_atomic_helix and set_atmosphere do
  // nothing during a partial build.
  if (_helix_core) co_return;
  _core_lo = _sphere_mesh(8, 4);
  _core_hi = _sphere_mesh(16, 8);
  _flank_lo = _flank_hi = primitives::quad({.size = Vec2(1.0f)});

  _daughter = _build_daughter();
  co_yield 0;
  std::vector<std::vector<DnaAtom>> pairs = _dna_atoms();
  Image contacts(8, CONTACT_ROWS, ImageFormat::RGBA16F);
  contacts.fill(Color(0, 0, 0, 0));
  int row = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const int bp = FIRST_BP + static_cast<int>(i);
    // Fades both ends of the helix: 0 at the end pair, 0.365 at 45 pairs in and 0.73 from 90 on.
    const float fade = static_cast<float>(0.73 * smoothstep(0, 90, std::min(bp - FIRST_BP, LAST_BP - bp)));
    for (DnaAtom& a : pairs[i]) {
      a.color.a = fade;
      // Rows start at 1, leaving row 0 for atoms without contacts.
      if (std::abs(bp) <= CONTACT_DISTANCE) a.contact_row = ++row;
    }
  }
  co_yield 0;
  std::vector<DnaAtom> core, flank;
  DnaAtom hero;
  // The burials are most of the helix's time: a third of them a piece.
  const int contact_atoms = row;
  int buried = 0, pieces = 1;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Checked between pairs, so a piece can overrun by one pair. With three pieces and 900 contact
    // atoms it pauses once 300 and again once 600 are done.
    if (pieces < BURIAL_PIECES && buried * BURIAL_PIECES >= contact_atoms * pieces) {
      ++pieces;
      co_yield 0;
    }
    const int bp = FIRST_BP + static_cast<int>(i);
    // In place: the burial tells an atom from its neighbours by address,
    // and reads only positions and radii.
    for (DnaAtom& a : pairs[i])
      if (a.contact_row > 0) {
        // For contact atoms alpha now carries burial instead of the end fade.
        a.color.a = _burial(a, pairs, static_cast<int>(i), &contacts);
        ++buried;
      }
    for (const DnaAtom& a : pairs[i]) {
      if (a.hero) hero = a;
      else if (bp >= -4 && bp <= 2) core.push_back(a);
      else flank.push_back(a);
    }
  }
  // The focal list repeats the core batch's order with the hero last, so index i is also the core
  // instance index. Sorting or filtering one without the other would recolour the wrong atoms.
  _focal_atoms = core;
  _focal_atoms.push_back(hero);
  const Color ice = pigment(0x77C8EB).srgb_to_linear();
  _quiet_colors.clear();
  for (const DnaAtom& a : _focal_atoms) {
    Color q = a.phosphate_oxygen ? Color(ice.r, ice.g, ice.b, a.color.a) : a.color;
    // On the blue strand the quiet colour stays full within 5 ångströms of the origin, is 0.6 at 9
    // and 0.2 from 13 on. Other atoms drop straight to 0.2.
    const float k = a.blue_strand ? static_cast<float>(1 - 0.8 * smoothstep(5, 13, glm::length(a.position_a))) : 0.2f;
    _quiet_colors.push_back(Color(q.r * k, q.g * k, q.b * k, a.color.a));
  }
  co_yield 0;
  // The image is moved away here, so every burial has to be written before this line.
  _contacts = Texture2D::from_image(std::move(contacts));
  const std::shared_ptr<Texture> table = _contacts;
  _helix_core = _atom_batch("AllAtomHelixCore", core, _core_lo, -7);
  _helix_flank = _atom_batch("AllAtomHelixFlank", flank, _flank_lo, -8);
  const std::shared_ptr<Mesh> hero_sphere = _sphere_mesh(40, 20);
  _hero_shell = _atom_batch("HeroAtomValenceShell", {hero}, hero_sphere, -6);
  _hero_interior = _surface("HeroAtomInterior", hero_sphere, HERO_ATOM_INTERIOR, -5);
  for (GeometryInstance* node : {static_cast<GeometryInstance*>(_helix_core), static_cast<GeometryInstance*>(_helix_flank),
                                 static_cast<GeometryInstance*>(_hero_shell)})
    _material(*node)->set_parameter("neighbours", table);
  for (GeometryInstance* node : {static_cast<GeometryInstance*>(_helix_core), static_cast<GeometryInstance*>(_helix_flank),
                                 static_cast<GeometryInstance*>(_hero_shell), static_cast<GeometryInstance*>(_hero_interior)}) {
    node->set_custom_aabb(atomic_bounds());
    node->set_extra_cull_margin(2.0f);
  }
}

// Derives the helix's look from the frame number: mesh detail, zoom, colours, visibility and
// shader parameters. Before the build is done it returns at once.
void QuantumOrvaneFinale::_animate_atomic_helix(double frame, double thermal_clock) {
  if (!_helix_core) return;
  const std::shared_ptr<Mesh>& core_mesh = frame >= HELIX_LOD_FRAME ? _core_hi : _core_lo;
  if (_helix_core->multimesh()->mesh() != core_mesh) _helix_core->multimesh()->set_mesh(core_mesh);
  const double zoom = atomic_zoom_scale(frame);
  const double shell_open = quintic_step(750, 768, frame);
  const double fog_mix = 1 - quintic_step(696, 738, frame);
  const double quiet = smoothstep(711, 747, frame);
  // Instance colours are rewritten only when the quiet value changes. Outside frames 711 to 747 it
  // rests at 0 or 1, so the loop is skipped.
  if (quiet != _quiet) {
    _quiet = quiet;
    const auto q = static_cast<float>(quiet);
    MultiMesh& core = *_helix_core->multimesh();
    for (std::size_t i = 0; i < _focal_atoms.size(); ++i) {
      const DnaAtom& a = _focal_atoms[i];
      const Color c = mixed(a.color, _quiet_colors[i], q);
      // The hero sits in a batch of one, so its colour goes to instance 0 there and not to index i
      // of the core.
      if (a.hero) {
        _hero_shell->multimesh()->set_instance_color(0, c);
        continue;
      }
      const int index = static_cast<int>(i);
      core.set_instance_color(index, c);
      if (a.hbond > 0) {
        Vec4 custom = core.instance_custom_data(index);
        // Fully quiet, a bond mark keeps a fifth of its strength; the other three channels are
        // read back and kept.
        custom.z = a.hbond * (1 - 0.8f * q);
        core.set_instance_custom_data(index, custom);
      }
    }
  }
  const double helix_dim = 1 - quintic_step(749, 763, frame);
  const double helix_alpha = quintic_step(494, 508, frame) * (1 - quintic_step(760.5, 764, frame));
  const bool shown = is_visible();
  // dim is the share of brightness lost at full quiet: the flank falls to 0.13 and the core to
  // 0.62, before helix_dim lowers them further.
  struct Batch {
    MultiMeshInstance* node;
    bool visible;
    double alpha, dim;
  };
  const Batch batches[] = {
      {_helix_core, shown && frame < HELIX_END, helix_alpha, 0.38},
      {_helix_flank, shown && frame < HELIX_END, helix_alpha, 0.87},
      {_daughter, frame >= 500 && frame < 694, helix_alpha * quintic_step(500, 511, frame) * (1 - quintic_step(667, 694, frame)), 0.38},
      {_hero_shell, shown && frame < SHELL_END, helix_alpha * (1 - smoothstep(749, 751, frame)), 0.38},
  };
  for (const Batch& b : batches) {
    b.node->set_visible(b.visible);
    if (!b.visible) continue;
    b.node->set_scale(Vec3(static_cast<float>(zoom)));
    ShaderMaterial& m = *_material(*b.node);
    m.set_parameter("thermal_clock", static_cast<float>(thermal_clock));
    m.set_parameter("helix_alpha", static_cast<float>(b.alpha));
    m.set_parameter("helix_dim", static_cast<float>(helix_dim * (1 - b.dim * quiet)));
    m.set_parameter("shell_open", static_cast<float>(shell_open));
    m.set_parameter("fog_mix", static_cast<float>(fog_mix));
  }
  // The interior is fully opaque by frame 751, just as the hero shell has faded out, so one
  // replaces the other without a gap.
  const bool inside = frame >= INTERIOR_START && frame < INTERIOR_END;
  _hero_interior->set_visible(inside);
  if (inside) {
    // The interior's sphere has no instance transform, so the hero's radius is applied here; the
    // shell carries it in its instance and needs the zoom alone.
    _hero_interior->set_scale(Vec3(static_cast<float>(HERO_RADIUS_A * ANGSTROM * zoom)));
    ShaderMaterial& m = *_material(*_hero_interior);
    m.set_parameter("thermal_clock", static_cast<float>(thermal_clock));
    m.set_parameter("pin", static_cast<float>(quintic_step(747, 755, frame) * (1 - quintic_step(762, 769, frame))));
    m.set_parameter("veil", static_cast<float>(1 - smoothstep(746, 760, frame)));
    m.set_parameter("interior_alpha",
                          static_cast<float>(smoothstep(742, 751, frame) * (1 - quintic_step(764, 774, frame))));
  }
}

// Passes haze settings to the visible atom batches. It does nothing while the core is hidden, even
// if another batch is showing.
void QuantumOrvaneFinale::set_atmosphere(const Color& haze, double clear_distance, double density, double cell_scale,
                                         const Vec3& hero_origin, double thermal_fps) {
  if (!_helix_core || !_helix_core->is_visible()) return;
  // World size of one ångström. The last factor is the zoom that _animate_atomic_helix put on the
  // core, so that method must run first for the value to match the current frame.
  const double angstrom_world =
      ANGSTROM * MOUNT_SCALE * cell_scale * static_cast<double>(_helix_core->transform().basis[0].x);
  for (MultiMeshInstance* node : {_helix_core, _helix_flank, _daughter, _hero_shell}) {
    if (!node->is_visible()) continue;
    ShaderMaterial& m = *_material(*node);
    m.set_parameter("haze_color", haze);
    m.set_parameter("haze_clear", static_cast<float>(clear_distance));
    m.set_parameter("haze_density", static_cast<float>(density));
    m.set_parameter("cell_scale", static_cast<float>(cell_scale));
    m.set_parameter("hero_origin", hero_origin);
    m.set_parameter("angstrom_world_m", static_cast<float>(angstrom_world));
    m.set_parameter("thermal_fps", static_cast<float>(thermal_fps));
  }
}

}  // namespace orv::shell
