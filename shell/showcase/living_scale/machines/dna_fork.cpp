/*
 * Builds a group of moving parts as clouds of small instanced quads and poses them from a clock.
 * Sites scattered over ellipsoids gather in one shared list, which each batch turns into a child
 * node and empties, so the shells made between two batches form one part. The build stages must
 * run in order: the first seeds the generator, sets the material and computes the frames that the
 * two side stages read. Later, present() handles visibility and fading by frame and stores the
 * release amount that the next animate() applies.
 */
#include "shell/showcase/living_scale/machines/dna_fork.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/dna_wrap.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

Basis rx(double a) { return Basis::from_axis_angle(Vec3(1, 0, 0), static_cast<float>(a)); }
Basis rz(double a) { return Basis::from_axis_angle(Vec3(0, 0, 1), static_cast<float>(a)); }

Vec3 v3(const Wrap::Point& p) { return Vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)); }

// Darkens before the conversion to linear, which shell() does later; d = 0.16 keeps 84 percent of
// each channel.
Color darkened(std::uint32_t rgb, float d) {
  Color c = pigment(rgb);
  return Color(c.r * (1 - d), c.g * (1 - d), c.b * (1 - d), 1.0f);
}

// The ring's subunit colours.
std::uint32_t ring_tint(int k) { return k == 0 ? 0x69B8FF : (k % 2 == 1 ? 0x4874E8 : 0x6453CC); }

}  // namespace

// The direction must have unit length, as it is used unchanged for x, and must not lie along z,
// where the cross product vanishes.
Basis Fork::_axes(const Vec3& direction) {
  const Vec3 x = direction;
  const Vec3 y = glm::normalize(glm::cross(Vec3(0, 0, 1), direction));
  return Basis(x, y, glm::cross(x, y));
}

// The tint stays set after the call, so a following shell() reuses it unless domain_tint_ is
// changed.
void Fork::domain(const Basis& q, const Vec3& centre, const Vec3& radii, std::uint32_t tint) {
  domain_tint_ = pigment(tint);
  shell(q, centre, radii);
}

// Each call draws from the shared generator, so adding, removing or reordering shells changes the
// random details of those after it.
void Fork::shell(const Basis& q, const Vec3& centre, const Vec3& radii) {
  const Color tint = domain_tint_;
  // The count grows with the ellipsoid's surface: radii of 7, 7 and 7 give 0.93 * 147 = 136.7, so
  // 137 sites.
  const double n_sites = 0.93 * (radii.x * radii.y + radii.x * radii.z + radii.y * radii.z);
  const int count = static_cast<int>(std::lround(n_sites));
  const double psi = rng_.randf_range(0.0, kTau);
  for (int i = 0; i < count; ++i) {
    // Takes the middle of equal slices in z, which spreads the sites evenly over the unit sphere
    // and never lands on a pole; the golden angle below turns each site away from the last.
    const double z = 1.0 - (2.0 * i + 1.0) / count;
    const double rho = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double alpha = 2.399963 * i + psi;
    const Vec3 n(static_cast<float>(rho * std::cos(alpha)), static_cast<float>(rho * std::sin(alpha)),
                 static_cast<float>(z));
    const double fold = std::sin(5 * n.x + psi) * std::cos(6 * n.z) + 0.8 * std::sin(7 * n.y + 4 * n.x);
    // Pushes the site in or out by at most 4.28: 1.6 * 1.8 from the folds and 1.4 at random.
    const double g = 1.6 * fold + rng_.randf_range(-1.4, 1.4);
    // Drawn in separate declarators because C++ leaves the order of evaluation of function
    // arguments open; drawn inside the call, the same seed could give another layout.
    const double u1 = rng_.randf(), u2 = rng_.randf(), u3 = rng_.randf();
    const float gf = static_cast<float>(g);
    // q turns the centre along with the surface, which is how one domain is repeated around an
    // axis.
    const Vec3 p = q * (centre + n * (radii + Vec3(gf)) + Vec3(float(u1), float(u2), float(u3)) - Vec3(0.5f));
    const float white = static_cast<float>(rng_.randf_range(0.0, 0.15));
    Color c(tint.r + (1 - tint.r) * white, tint.g + (1 - tint.g) * white, tint.b + (1 - tint.b) * white, 1.0f);
    c = c.srgb_to_linear();
    // Sites pushed inwards come out darker, so the folds read as relief: gf = 2 gives 0.98, while
    // gf = -4 gives 0.20 and is held at 0.23.
    const float shade = std::clamp(0.72f + 0.13f * gf, 0.23f, 1.0f);
    c = Color(c.r * shade, c.g * shade, c.b * shade, std::clamp(0.69f + 0.12f * gf + 0.11f * n.z, 0.45f, 1.0f));
    const float radius = static_cast<float>(rng_.randf_range(1.29, 1.78));
    sites_.push_back({p, radius, c});
  }
}

MultiMeshInstance* Fork::batch(const std::string& label) {
  auto buffer = std::make_shared<MultiMesh>();
  buffer->set_use_colors(true);
  buffer->set_use_custom_data(true);
  buffer->set_mesh(primitives::quad({.size = Vec2(1.0f)}));
  // Read after colours and custom data are switched on, since both widen an instance's record.
  const int stride = buffer->stride();
  std::vector<float> data(sites_.size() * static_cast<std::size_t>(stride));
  buffer->set_instance_count(static_cast<int>(sites_.size()));
  for (std::size_t i = 0; i < sites_.size(); ++i) {
    const Site& s = sites_[i];
    float* out = data.data() + i * static_cast<std::size_t>(stride);
    MultiMesh::write_transform(out, Transform3D(Basis::from_scale(Vec3(s.radius)), s.position));
    // The last eight floats are the colour and the custom data; the latter holds the radius in its
    // second place.
    float* rest = out + stride - 8;
    for (float f : {s.color.r, s.color.g, s.color.b, s.color.a, 0.0f, s.radius, 0.0f, 1.0f}) *rest++ = f;
  }
  (void)buffer->set_buffer(std::move(data));
  // Leaves the list empty for the next part.
  sites_.clear();
  auto node = std::make_unique<MultiMeshInstance>(std::move(buffer), label);
  node->set_material_override(material_);
  node->set_cast_shadow(ShadowCasting::Off);
  return add_child(std::move(node), true);
}

void Fork::build(std::shared_ptr<ShaderMaterial> material, double angstrom, std::uint64_t seed) {
  for (const std::function<void()>& stage : build_stages(std::move(material), angstrom, seed)) stage();
}

std::vector<std::function<void()>> Fork::build_stages(std::shared_ptr<ShaderMaterial> material, double angstrom,
                                                      std::uint64_t seed) {
  struct Held {
    std::vector<Wrap::Frame> linker, daughter;
  };
  // Shared by the stages because the first fills the frames and the later two read them; they are
  // freed with the last stage. The stages also hold this node by plain pointer, so it must outlive
  // them.
  auto held = std::make_shared<Held>();
  return {[this, held, material = std::move(material), angstrom, seed] {
            rng_.seed_with(seed);
            material_ = material;
            material_->set_render_priority(-8);
            material_->set_parameter("fog_mix", 1.0f);
            held->linker = Wrap::linker();
            held->daughter = Wrap::daughter();
            _build_head(held->linker, angstrom);
          },
          [this, held] { _build_side(0, held->linker, held->daughter); },
          [this, held] {
            _build_side(1, held->linker, held->daughter);
            // The first pose waits for the last stage, because animate() moves the motors of both
            // sides.
            animate(0.0);
          }};
}

void Fork::_build_head(const std::vector<Wrap::Frame>& linker, double angstrom) {
  // The linker's frames are indexed from EXIT, hence the subtraction.
  const Wrap::Frame& split = linker[static_cast<std::size_t>(Wrap::SPLIT - Wrap::EXIT)];
  const Basis a = _axes(v3(split.rotation[2]));
  const auto scale = static_cast<float>(angstrom);
  // The scale sits on this node, so the parts below are laid out in angstroms.
  set_transform(Transform3D(a.scaled(Vec3(scale)), v3(split.origin) * scale));

  // Six copies turned by 60 degrees about x.
  for (int k = 0; k < 6; ++k) {
    const Basis q = rx(kTau * k / 6);
    const std::uint32_t b = ring_tint(k);
    domain(q, {-18, 27, 0}, {18, 15, 16}, b);
    // Changes the tint directly and calls shell(), since domain() would reset it from a packed
    // colour.
    domain_tint_ = darkened(b, 0.16f);
    shell(q, {-17, 38, 5}, {11, 8, 9});
    domain(q, {-10, 36, 9}, {7, 7, 7}, 0x5195E0);
    domain(q, {-2, 24, 6}, {11, 11, 12}, 0x428EED);
    domain(q, {-30, 23, -5}, {8, 11, 10}, 0x819DFF);
    domain(q, {-5, 15, -2}, {7, 5, 7}, 0xB6E0FF);
  }
  ring_ = batch("UnwindingHexamer");
  const Basis none;
  domain(none, {9, 0, -27}, {25, 27, 16}, 0x803FB5);
  domain(none, {25, -3, -10}, {19, 12, 13}, 0xD15CB6);
  domain(none, {23, 0, 2}, {10, 8, 6}, 0xFF9F97);
  for (float s : {-1.0f, 1.0f}) {
    domain(none, {19, 32 * s, -24}, {18, 23, 13}, 0x5650AB);
    domain(none, {39, 51 * s, -28}, {21, 16, 11}, 0xAA5AB9);
  }
  wedge_ = batch("SeparationWedge");
}

void Fork::_build_side(int i, const std::vector<Wrap::Frame>& linker, const std::vector<Wrap::Frame>& daughter) {
  const Wrap::Frame& split = linker[static_cast<std::size_t>(Wrap::SPLIT - Wrap::EXIT)];
  const Basis a = _axes(v3(split.rotation[2]));
  const Basis a_inv = a.inverse();
  const Basis none;
  {
    const int side = 2 * i - 1;
    // Side 0 takes its socket from the linker, side 1 from the daughter, whose first frame comes
    // one after SPLIT.
    const Wrap::Frame& socket = side < 0 ? linker[static_cast<std::size_t>(Wrap::SEAL - Wrap::EXIT)]
                                         : daughter[static_cast<std::size_t>(Wrap::SEAL - Wrap::SPLIT - 1)];
    // The socket's pose relative to the split, in the split's own axes and unscaled, as the node
    // already carries the scale.
    poses_[i] = Transform3D(a_inv * _axes(v3(socket.rotation[2])), a_inv * v3(socket.origin - split.origin));
    for (int k = 0; k < 5; ++k) {
      const Basis q = rx(kTau * k / 5);
      domain(q, {18, 19, 0}, {8, 8, 12}, 0x008477);
      domain(q, {14, 23, 4}, {6, 7, 6}, 0x56CF94);
    }
    // Each side fills four slots: the clamp at 4i, the rollers at 4i + 1 and 4i + 2, and the
    // fingers at 4i + 3. animate() relies on this order.
    motors_[4 * i] = batch("SlidingClamp");
    for (int j = 0; j < 2; ++j) {
      const int direction = 2 * j - 1;
      const std::uint32_t g = direction == side ? 0x1BA379 : 0x156D83;
      for (int k = 0; k < 5; ++k) {
        const Basis q = rz(kTau * k / 5);
        domain(q, {11, 0, -4}, {9, 9, 17}, g);
        domain(q, {12, 1, 10}, {6, 6, 9.0f + 2.0f * static_cast<float>(k % 2)}, k % 2 ? 0x38BDB5 : 0x85D77C);
      }
      domain(none, {0, 0, 6}, {7, 7, 10}, 0x156282);
      motors_[4 * i + 1 + j] = batch("PolymeraseRoller");
    }
    const auto sigma = static_cast<float>(side);
    domain(none, {-8, 0, -25}, {26, 30, 18}, 0x435BB6);
    domain(none, {-24, -15 * sigma, -8}, {17, 9, 12}, 0x8C5DC7);
    domain(none, {-20, -15 * sigma, -4}, {11, 7, 6}, 0xF88A7E);
    motors_[4 * i + 3] = batch("PolymeraseFingers");
  }
}

void Fork::present(double frame) {
  release_ = LivingJourney::quintic(636, 657, frame);
  // The visible range has the same ends, 500 and 694, as the fade below.
  set_visible(frame >= 500 && frame < 694);
  if (material_)
    material_->set_parameter(
        "helix_alpha",
        static_cast<float>(LivingJourney::quintic(500, 513, frame) * (1 - LivingJourney::quintic(667, 694, frame))));
}

void Fork::animate(double t) {
  if (!ring_) return;
  const Transform3D& global = global_transform();
  material_->set_parameter("thermal_clock", static_cast<float>(t));
  // The length of the global x axis is the size of one angstrom in the world, including any scale
  // from the parents.
  material_->set_parameter("angstrom_world_m", glm::length(global.basis[0]));
  material_->set_parameter("hero_origin", global.origin);

  const double theta = kTau * PUMP_HZ * t;
  // Runs at twice the pump's rate, so ring and wedge push forward twice per cycle.
  const double p = std::sin(2 * theta);
  const double spin = -1.85 * t + 0.1 * p;
  const auto f = [](double x) { return static_cast<float>(x); };
  ring_->set_transform(Transform3D(rx(spin), Vec3(f(4.5 * p), 0, 0)));
  wedge_->set_transform(
      Transform3D(rx(0.22 * std::cos(theta)), Vec3(f(4 * p), f(3 * std::sin(theta)), f(2.5 * std::cos(theta)))));
  for (int i = 0; i < 2; ++i) {
    const double sigma = 2 * i - 1;
    // The second side runs half a turn behind the first, so when one is fully forward (k = 1) the
    // other is fully back (k = -1).
    const double c = theta + kTau / 2 * i;
    const double k = std::sin(c);
    const double g = 0.5 + 0.5 * std::cos(c);
    // The clamp, rollers and fingers share this slide along the socket's x axis and add their own
    // motion to it.
    const Transform3D pose = poses_[i].translated_local(Vec3(f(5 * k), 0, 0));
    motors_[4 * i]->set_transform(pose * Transform3D(rx(-c / 2), Vec3(f(4 * k), 0, 0)));
    for (int j = 0; j < 2; ++j) {
      const double s = 2 * j - 1;
      // The rollers sit on opposite sides of y, 26 from the centre when g is 0 and 37 when it is
      // 1.
      Vec3 hub(f(-3 + 5 * k), f(s * (26 + 11 * g)), f(2 * g));
      // One roller alone is released: its extra offset goes from (4, 3, -2) at release 0 to (-3,
      // 11, -14) at release 1.
      if (i == 0 && j == 1) hub += Vec3(-7, 8, -12) * f(release_) + Vec3(4, 3, -2);
      motors_[4 * i + 1 + j]->set_transform(pose * Transform3D(rz(s * (0.45 * c - 0.19 * k)), hub));
    }
    motors_[4 * i + 3]->set_transform(
        pose * Transform3D(rx(sigma * (0.54 * g - 0.05)), Vec3(f(7 * k), f(-5 * sigma), f(-11 + 5 * g))));
  }
}

}  // namespace orv::shell
