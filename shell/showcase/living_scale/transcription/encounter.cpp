// The transcription interlude: the camera's track along the duplex, the
// re-registration that hands the camera back to the flight, the re-mounted
// atomic root, and the polymerase read from its atom file.
#include "shell/showcase/living_scale/transcription/encounter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/environment.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "shell/showcase/living_scale/transcription/duplex.h"
#include "shell/showcase/living_scale/transcription/nucleoplasm.h"

namespace orv::shell {
namespace {

// Bends the flight's camera onto a keyed track beside the duplex and back again, and moves the
// atomic root to match. attach makes the node once, and build fills it with the strand, the
// neighbours and the polymerase batch. On a covered frame frame_pose rewrites the camera sample;
// present then uses the sample to place the root and hands the frame's weights to the children and
// the shader. Both methods rely on the same MOUNT, REGISTER and ease windows, or camera and scene
// would drift apart.
constexpr double DEG = kPi / 180.0;

}  // namespace

// Rows must rise strictly by frame, because _key divides by the gaps between them, and the
// distance must stay above zero, because _key takes its logarithm.
const std::array<TranscriptionInterlude::Key, 21> TranscriptionInterlude::TRACK{{
    {529, -59, -17, 0, 583, 0, 0},   {538, -93, -5, 4, 425, -3, 1},  {548, -151, 9, 8, 300, -7, 3},
    {556, -183, 7, 5, 177, -8, 4},   {566, -191, 3, 0, 110, -5, 5},  {578, -184, 0, 0, 84, 0, 7},
    {592, -181, 1, 0, 73, 7, 9},     {602, -175, 0, 0, 70, 14, 10},  {610, -156, -2, 0, 77, 23, 11},
    {620, -111, 0, 0, 98, 28, 9},    {631, -55, 5, 0, 120, 21, 5},   {640, -21, 8, 2, 126, 12, 1},
    {650, 0, 10, 3, 118, 1, -4},     {663, 7, 7, 4, 97, -14, -10},   {676, 8, 2, 5, 78, -23, -13},
    {689, 1, -3, 5, 65, -18, -6},    {702, -5, -2, 7, 54, -3, 3},    {713, -4, 0, 9, 38, 10, 8},
    {724, -1, 0, 10, 23, 10, 3},     {736, 0, 0, 11, 11, 2, 0},      {748, 0, 0, 11, 4, 0, 0},
}};

const std::array<std::uint32_t, 12> TranscriptionInterlude::GROUP_COLORS{
    0x7766bf, 0x227da5, 0x6952a4, 0xca6286, 0x518cac, 0x37bea5,
    0xe28e82, 0x556ed4, 0xba7596, 0x685eb6, 0x55a5ba, 0x429da4};

TranscriptionInterlude::TranscriptionInterlude() : TranscriptionLink("Transcription") {}
TranscriptionInterlude::~TranscriptionInterlude() = default;

// Blends keys i-1 to i+2 by three rounds of lerp, with the keys' own frames as knots. The curve
// passes through its keys: column 1 at frame 538 stays in segment 0 with t = t2 = 9, so A2, A3, B2
// and the result are all -93.
double TranscriptionInterlude::_key(double frame, int column) {
  const int last = static_cast<int>(TRACK.size()) - 1;
  const double f = std::clamp(frame, TRACK.front()[0], TRACK.back()[0]);
  int i = 0;
  // A frame on a key stays in the segment that ends there.
  while (i < last - 1 && TRACK[static_cast<std::size_t>(i + 1)][0] < f) ++i;
  // Past either end the index repeats the edge key, which makes two knots equal; the t0 == 0 and
  // t3 == t2 tests below keep that from dividing by zero.
  const auto at = [&](int k) -> const Key& { return TRACK[static_cast<std::size_t>(std::clamp(k, 0, last))]; };
  const auto value = [&](int k) {
    const double v = at(k)[static_cast<std::size_t>(column)];
    // In logarithm equal steps are equal ratios, which suits a distance running from 583 down to
    // 4, and the exp at the end keeps the result positive for frame_pose to divide by.
    return column == 4 ? std::log(v) : v;
  };
  const double base = at(i)[0];
  const double t0 = at(i - 1)[0] - base, t2 = at(i + 1)[0] - base, t3 = at(i + 2)[0] - base;
  const double p0 = value(i - 1), p1 = value(i), p2 = value(i + 1), p3 = value(i + 2);
  const double t = f - base;
  const double A1 = t0 == 0 ? p0 : lerp(p0, p1, (t - t0) / (0 - t0));
  const double A2 = lerp(p1, p2, t / t2);
  const double A3 = t3 == t2 ? p3 : lerp(p2, p3, (t - t2) / (t3 - t2));
  const double B1 = lerp(A1, A2, (t - t0) / (t2 - t0));
  const double B2 = lerp(A2, A3, t / t3);
  const double v = lerp(B1, B2, t / t2);
  return column == 4 ? std::exp(v) : v;
}

void TranscriptionInterlude::frame_pose(double f, LivingJourney::Sample& sample) {
  if (!covers(f)) return;
  // ride weighs the track against the flight's own pose: 0 up to frame 531, 1 from 545 to 720, and
  // 0 again from 738.
  const double enter = quintic_step(531, 545, f), land = quintic_step(720, 738, f), ride = enter - land;
  const double d = _key(f, 4);
  const Vec3 axis = TranscriptionDuplex::axis(_key(f, 1));
  const glm::dvec3 target(axis.x, axis.y + _key(f, 2), axis.z + _key(f, 3));
  const double yaw = lerp(sample.yaw, _key(f, 5) * DEG, ride);
  const double pitch = lerp(sample.pitch, _key(f, 6) * DEG, ride);
  const glm::dvec3 forward(std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch));
  const glm::dvec3 eye = target - d * forward;
  // Restates the flight's pose about MOUNT at four times the scale, to match the root that present
  // puts there. The switch comes while ride is still about 1, so the lerps below give the flight's
  // position almost no weight and the jump does not show. By 738 the restated pose is all that is
  // left.
  if (land > 0) {
    sample.x = MOUNT.x + (sample.x - ATOM.x) * REGISTER;
    sample.y = MOUNT.y + (sample.y - ATOM.y) * REGISTER;
    sample.z = MOUNT.z + (sample.z - ATOM.z) * REGISTER;
    sample.mag /= REGISTER;
  }
  sample.yaw = yaw;
  sample.pitch = pitch;
  sample.x = lerp(sample.x, MOUNT.x + eye.x * CELL_UNIT, ride);
  sample.y = lerp(sample.y, MOUNT.y + eye.y * CELL_UNIT, ride);
  sample.z = lerp(sample.z, MOUNT.z + eye.z * CELL_UNIT, ride);
  // The cap takes over below a distance of about 12.5: INNER_UNIT cancels out, and 5.2 / (26000 *
  // ANGSTROM) is 12.52. The keys at 11 and 4 are therefore held at the cap.
  const double m = std::min(5.2 / (UNIT * d), 26000 / LivingJourney::INNER_UNIT) / REGISTER;
  sample.mag = std::exp(lerp(std::log(sample.mag), std::log(m), ride));
}

Color TranscriptionInterlude::group_color(int id) {
  if (id < 0) return pigment(BELOW_COLOR).srgb_to_linear();
  if (id < static_cast<int>(GROUP_COLORS.size())) return pigment(GROUP_COLORS[static_cast<std::size_t>(id)]).srgb_to_linear();
  return pigment(ABOVE_COLOR).srgb_to_linear();
}

// A record is 32 bytes: position in floats 0 to 2, group in 3, values in 4 to 6, alpha in 7. A
// shorter tail is dropped, so 100 bytes give at most 3 atoms.
std::vector<TranscriptionInterlude::Atom> TranscriptionInterlude::parse_polymerase(const std::string& bytes) {
  std::vector<Atom> out;
  const std::size_t atoms = bytes.size() / 32;
  out.reserve(atoms);
  for (std::size_t i = 0; i < atoms; ++i) {
    float v[8];
    std::memcpy(v, bytes.data() + 32 * i, sizeof v);  // little-endian host
    // Has to come before the cast of v[3], since converting a NaN to int is undefined.
    if (!std::all_of(std::begin(v), std::end(v), [](float x) { return std::isfinite(x); })) continue;
    // Clamped before the conversion, so a huge id cannot overflow it.
    const int group = static_cast<int>(std::clamp(v[3], -1.0f, 16.0f));
    out.push_back({Vec3(v[0], v[1], v[2]), Vec3(v[4], v[5], v[6]), group, v[7]});
  }
  return out;
}

void TranscriptionInterlude::_load_polymerase(const std::string& package) {
  const std::string path = fs::join(package, POLYMERASE_FILE);
  std::string bytes;
  std::vector<Atom> atoms;
  if (fs::read_file(path, bytes) != Error::Ok) {
    log::warn("transcription: the polymerase file %s is missing or unreadable; 0 atoms", path.c_str());
  } else {
    if (bytes.size() % 32 != 0)
      log::warn("transcription: the polymerase file %s is %zu bytes, not whole atoms; %zu atoms read", path.c_str(),
                bytes.size(), bytes.size() / 32);
    atoms = parse_polymerase(bytes);
  }
  auto buffer = std::make_shared<MultiMesh>();
  buffer->set_use_colors(true);
  buffer->set_use_custom_data(true);
  buffer->set_mesh(primitives::quad({.size = Vec2(1.0f)}));
  buffer->set_instance_count(static_cast<int>(atoms.size()));
  const int stride = buffer->stride();
  std::vector<float> data(atoms.size() * static_cast<std::size_t>(stride));
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const Atom& a = atoms[i];
    float* out = data.data() + i * static_cast<std::size_t>(stride);
    MultiMesh::write_transform(out, Transform3D(Basis(), a.position));
    const Color c = group_color(a.group);
    // The last eight floats are the linear colour with the atom's alpha, then the custom data: the
    // three values and the group id.
    float* rest = out + stride - 8;
    for (float x : {c.r, c.g, c.b, a.alpha, a.values.x, a.values.y, a.values.z, static_cast<float>(a.group)}) *rest++ = x;
  }
  (void)buffer->set_buffer(std::move(data));
  const Aabb box(Vec3(-160.0f), Vec3(320.0f));
  buffer->set_custom_aabb(box);
  std::shared_ptr<Shader> shader;
  if (Shader::load(package, POLYMERASE_SHADER, shader) != Error::Ok || !shader || !shader->ok())
    log::warn("transcription: the shader %s is missing or does not parse", POLYMERASE_SHADER);
  clamp_skin = std::make_shared<ShaderMaterial>(shader);
  clamp_skin->set_render_priority(0);
  auto node = std::make_unique<MultiMeshInstance>(std::move(buffer));
  node->set_name("PolymeraseII_1Y1W");
  node->set_custom_aabb(box);
  node->set_cast_shadow(ShadowCasting::Off);
  node->set_material_override(clamp_skin);
  _polymerase = add_child(std::move(node));
}

TranscriptionInterlude* TranscriptionInterlude::attach(LivingScaleWorld& w) {
  if (!w.tree() || !w.tree()->os().has_feature(FLAVOUR) || !w.atom_origin) return nullptr;
  if (auto* made = dynamic_cast<TranscriptionInterlude*>(w.atom_origin->find_child("Transcription"))) return made;
  auto* made = w.atom_origin->make_child<TranscriptionInterlude>();
  made->build(w);
  return made;
}

// Runs once, since world doubles as the built flag that present also checks. Without a parent, the
// object must be on the heap and have no other owner, because the atomic root takes ownership of
// it here.
void TranscriptionInterlude::build(LivingScaleWorld& w) {
  if (world) return;
  world = &w;
  // A node without a parent is handed over to the atomic root; one the
  // host made elsewhere in the tree moves under it.
  if (w.atom_origin && !parent()) w.atom_origin->add_child(std::unique_ptr<Node>(this));
  else if (w.atom_origin && parent() != w.atom_origin) reparent(w.atom_origin);
  set_visible(false);
  set_name("Transcription");
  strand = add_child(std::make_unique<TranscriptionDuplex>());
  strand->build();
  neighbours = add_child(std::make_unique<ActiveChromatin>());
  neighbours->build(w);
  const std::string package = tree() ? tree()->paths().package_dir() : std::string();
  _load_polymerase(package);
}

void TranscriptionInterlude::present(double f, const LivingJourney::Sample& sample) {
  if (!world) return;
  const bool inside = covers(f);
  // The sanctum's surfaces change only when the range is entered or left: on entry all geometry
  // but the two named surfaces is hidden, on leaving all of it is shown.
  if (inside != _active) {
    _active = inside;
    if (world->_sanctum)
      for (int i = 0; i < world->_sanctum->child_count(); ++i) {
        auto* surface = dynamic_cast<GeometryInstance*>(world->_sanctum->child(i));
        if (!surface) continue;
        const bool kept = surface->name() == "NuclearBasket" || surface->name() == "InnerLamina";
        surface->set_visible(!inside || kept);
      }
  }
  if (!inside) {
    set_visible(false);
    return;
  }
  if (Node3D* root = world->atom_origin) {
    root->set_position(LivingJourney::relative(sample, MOUNT));
    // Multiplies the root's current basis, so the world has to set that afresh before each call; a
    // second call on the same basis would give a scale of 16 instead of 4.
    root->set_basis(root->transform().basis.scaled(Vec3(static_cast<float>(REGISTER))));
  }
  if (world->_replisome) world->_replisome->set_visible(false);
  if (world->_sea) world->_sea->set_visible(false);
  if (auto* finale = dynamic_cast<QuantumOrvaneFinale*>(world->_quantum.get()))
    for (Node3D* batch : {static_cast<Node3D*>(finale->_helix_core), static_cast<Node3D*>(finale->_helix_flank),
                          static_cast<Node3D*>(finale->_daughter), static_cast<Node3D*>(finale->_hero_shell)})
      if (batch) batch->set_visible(false);
  // The node disappears at 758, but the root stays re-mounted up to 767.5, because frame_pose
  // keeps the restated camera until then.
  set_visible(f < 758);

  const double shot = LivingJourney::shot_frame(f);
  const double zoom = QuantumOrvaneFinale::atomic_zoom_scale(shot);
  // Children are laid out in angstroms. With the root's factor of 4 this scale gives the REGISTER
  // * ANGSTROM part of the CELL_UNIT used in frame_pose, times zoom.
  set_basis(Basis::from_axis_angle(Vec3(0, 0, 1), static_cast<float>(-LivingJourney::duplex_turn(LivingJourney::bio_frame(shot))))
                .scaled(Vec3(static_cast<float>(ANGSTROM * zoom))));

  // Counts 24 frames to the second from frame 528: 552 gives 1 and 480 gives -2, so the children
  // receive negative times at first.
  const double t = (f - 528) / 24;
  const double hush = quintic_step(701, 744, f), close = quintic_step(689, 727, f);
  const double dim = 1 - quintic_step(749, 763, shot);
  // Same windows as ride in frame_pose, so the glow eases together with the camera; change both or
  // neither.
  const double ride = quintic_step(531, 545, f) - quintic_step(720, 738, f);
  if (strand) strand->sample(f, t, dim, close, hush, shot);
  if (neighbours) neighbours->sample(t, 1 - hush, _key(f, 4));
  if (clamp_skin) {
    clamp_skin->set_parameter("seconds", static_cast<float>(t));
    clamp_skin->set_parameter("origin", global_position());
    clamp_skin->set_parameter("exposure", static_cast<float>(1 - hush));
    clamp_skin->set_parameter("advance", static_cast<float>(strand ? strand->advance : 0.0));
    clamp_skin->set_parameter("cutaway", static_cast<float>(quintic_step(628, 680, f)));
  }
  if (world->environment) {
    Environment& env = *world->environment;
    // Both settings build on the values already there, so they have to be reset between frames, or
    // the glow would grow by up to 0.08 a frame.
    env.glow_hdr_threshold = static_cast<float>(lerp(env.glow_hdr_threshold, 1.14, ride));
    env.glow_intensity += static_cast<float>(0.08 * ride);
  }
}

}  // namespace orv::shell
