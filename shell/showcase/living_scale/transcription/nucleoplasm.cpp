// The active chromatin's layout: seeded fibres, plumes, crowd, haze and
// solutes, their batches and materials, and the per-frame parameters.
#include "shell/showcase/living_scale/transcription/nucleoplasm.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "engine/core/scene_tree.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/transcription/transcription_material.h"

namespace orv::shell {
namespace {

// Lays out the surroundings of the duplex from one seeded random stream and draws them as
// instanced batches and one fibre mesh. build runs chain and plume, which call linker; these write
// strands into fibres and poses into shared lists, and crowd adds loose bodies. After that the
// lists become batches, and sample later sends the per-frame parameters to the materials build
// collected. The draws share one generator, so adding, dropping or moving one changes what is laid
// out after it.
Color lin(std::uint32_t rgb) { return pigment(rgb).srgb_to_linear(); }

struct Bank {
  Vec3 centre;
  float radius;
  Color colour;
};
// These colours are linear already and go in as they are. The centres skip rim too, which changes
// nothing while their z stays under 128.
const Bank BANKS[7] = {
    {{-268, 82, -129}, 225, {0.042f, 0.18f, 0.27f}},  {{-350, 205, -209}, 348, {0.055f, 0.16f, 0.28f}},
    {{-21, -162, -149}, 194, {0.115f, 0.031f, 0.071f}}, {{271, 118, -154}, 292, {0.081f, 0.084f, 0.24f}},
    {{210, -181, -206}, 187, {0.017f, 0.11f, 0.135f}}, {{284, 119, -482}, 279, {0.036f, 0.098f, 0.16f}},
    {{-557, -350, -393}, 376, {0.063f, 0.028f, 0.13f}},
};

}  // namespace

// A soft ceiling on z: up to 128 nothing changes, above it the value closes in on 230. z = 230
// gives 128 + 102 * (1 - 1/e), about 192.5. The slope is 1 at 128, so a fibre crossing it shows no
// kink.
double ActiveChromatin::rim(double z) { return z > 128 ? 128 + 102 * (1 - std::exp((128 - z) / 102)) : z; }

// A length of 100 gives 23 segments; short links keep 13 and long ones stop at 80, reached near
// 348.
int ActiveChromatin::linker_segments(double length) { return std::clamp(static_cast<int>(0.23 * length), 13, 80); }

// Three normal deviates favour no direction, so the result is even over the sphere. The floor on
// the length turns an all-zero draw into a zero vector instead of a division by zero.
Vec3 ActiveChromatin::direction() {
  glm::dvec3 d(rng.randfn(), rng.randfn(), rng.randfn());
  return Vec3(d / std::max(glm::length(d), 1e-12));
}

// The origin is stored without rim; batch applies it later, whereas tube applies it at once.
// Callers therefore pass plain layout positions to both.
Transform3D ActiveChromatin::pose(const Vec3& p, double r) {
  const Vec3 axis = direction();
  const double angle = 2 * kPi * uniform();
  return Transform3D(Basis::from_axis_angle(axis, static_cast<float>(angle)).scaled(Vec3(static_cast<float>(r))), p);
}

void ActiveChromatin::tube(const std::vector<Vec3>& points, double r, std::uint32_t colour, double roughness) {
  std::vector<float> radii;
  std::vector<Vec3> path;
  for (const Vec3& p : points) {
    radii.push_back(static_cast<float>(r * uniform(1 - roughness, 1 + roughness)));
    path.push_back(rim(p));
  }
  fibres.tube(path, radii, pigment(colour), 5);
}

// Winds two strands on opposite sides of a bowed axis from a to b, with rungs between them. The
// two points must differ, and the line between them must not run along z, because the cross
// products would then be zero and could not be normalised.
void ActiveChromatin::linker(const Vec3& a, const Vec3& b, bool spools, int dye) {
  const Vec3 d = b - a;
  const float length = glm::length(d);
  const Vec3 n = glm::normalize(glm::cross(d, Vec3(0, 0, 1)));
  const Vec3 h = glm::normalize(glm::cross(d, n));
  const Vec3 bulge = direction() * length * static_cast<float>(uniform(0.1, 0.34));
  const double phi = 2 * kPi * uniform();
  const int segments = linker_segments(length);
  std::vector<Vec3> one, two;
  for (int i = 0; i <= segments; ++i) {
    const double u = static_cast<double>(i) / segments;
    // At 0.17 radians per unit of length a full turn takes about 37 units, whatever the segment
    // count. The sine on the bulge is zero at both ends, so the axis still meets a and b.
    const double theta = 0.17 * u * length + phi;
    const Vec3 p = a + d * static_cast<float>(u) + bulge * static_cast<float>(std::sin(kPi * u));
    const Vec3 e = (n * static_cast<float>(std::cos(theta)) + h * static_cast<float>(std::sin(theta))) * 7.6f;
    one.push_back(p + e);
    two.push_back(p - e);
    if (i % 2 == 0) tube({p - e, p + e}, 2.35, 0x317190);
  }
  tube(one, 3.65, dye == 0 ? 0x45c5c8 : 0xae73ac);
  tube(two, 3.22, dye == 0 ? 0x7f98e7 : 0x738ddd);
  // Only the start of a link gets a nucleosome, so consecutive links do not double them up; chain
  // adds the last one itself.
  if (!spools) return;
  const double r = uniform(7.9, 10.5);
  nucleosomes.push_back(pose(a, r));
  for (int k = 0; k < 4; ++k) {
    Vec3 v = direction();
    std::vector<Vec3> path{a + 23.0f * v};
    for (int step = 0; step < 12; ++step) {
      // Keeping most of the old direction makes the tail wander smoothly instead of jittering. Its
      // 12 steps of 5.4 add up to 64.8 along the path.
      v = glm::normalize(0.83f * v + 0.36f * direction());
      path.push_back(path.back() + 5.4f * v);
    }
    tube(path, 1.6, 0x629bce);
  }
}

// Makes links + 1 nucleosomes. Each joint is pushed 20 to 64 off the bowed line, the last one
// included, so the chain finishes near end and not on it.
void ActiveChromatin::chain(const Vec3& start, const Vec3& end, const Vec3& bow, int links, int dye) {
  Vec3 previous = start;
  for (int i = 1; i <= links; ++i) {
    const double u = static_cast<double>(i) / links;
    const Vec3 away = direction();
    const Vec3 q = start + (end - start) * static_cast<float>(u) + bow * static_cast<float>(std::sin(kPi * u)) +
                   away * static_cast<float>(uniform(20, 64));
    linker(previous, q, true, dye);
    previous = q;
  }
  nucleosomes.push_back(pose(previous, 9.5));
}

// Links here carry no nucleosomes; instead a cuff and a side strand sit at the start of each. The
// strands lengthen along the plume, from 14 steps at i = 0 to 44 at i = 6.
void ActiveChromatin::plume(const Vec3& a, const Vec3& b, const Vec3& up, int links) {
  Vec3 p = a;
  for (int i = 0; i < links; ++i) {
    const Vec3 q = a + (b - a) * (static_cast<float>(i + 1) / links) + 20.0f * direction();
    linker(p, q, false, 0);
    const double r = uniform(3.0, 4.7);
    cuffs.push_back(pose(p, r));
    Vec3 tangent = glm::normalize(up + 0.35f * direction());
    std::vector<Vec3> path{p};
    for (int step = 0; step < 14 + 5 * i; ++step) {
      tangent = glm::normalize(0.62f * tangent + 0.26f * up + 0.49f * direction());
      path.push_back(path.back() + 6.7f * tangent);
      if (step % 11 == 8) crowd_poses.push_back(pose(path.back(), 3.7));
    }
    cuffs.push_back(pose(path.back(), 2.25));
    tube(path, 3.4, 0xe07691, 0.4);
    p = q;
  }
}

void ActiveChromatin::crowd() {
  for (int i = 0; i < 2600; ++i) {
    const Vec3 d = direction();
    // An exponent of 1/3 would fill the ball evenly; 0.46 draws bodies inward. The first 680 are
    // pulled in further, to within about 463.
    Vec3 p = d * static_cast<float>(std::pow(uniform(), 0.46) * 1130);
    if (i < 680) p *= 0.41f;
    // Keeps a box around the duplex clear. Rejected bodies are not replaced, so the loop can add
    // fewer than 2600.
    if (p.z > -80 && std::abs(p.y) < 158 && p.x > -350 && p.x < 180) continue;
    const double r = uniform(1.1, 5.75);
    crowd_poses.push_back(pose(p, r));
  }
}

void ActiveChromatin::build(LivingScaleWorld& world) {
  // A node with children counts as built, which keeps the pose lists from being filled twice.
  if (child_count() > 0) return;
  rng.seed_with(SEED);
  const std::string package = tree() ? tree()->paths().package_dir() : std::string();
  const auto material = [&](const char* path, int priority) {
    auto m = transcription_material(package, path, priority);
    materials.push_back(m);
    return m;
  };

  for (int i = 0; i < 24; ++i) {
    // Steps of 0.618034 of a turn spread the directions without lining them up. Starts at z 560 to
    // 1410 all come out between 228 and 230 after rim, so these chains flatten towards the front.
    const double theta = 2 * kPi * 0.618034 * i;
    const Vec3 radial(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)), 0.0f);
    const Vec3 start = radial * static_cast<float>(uniform(345, 780)) + Vec3(0, 0, static_cast<float>(uniform(560, 1410)));
    const Vec3 end = radial * static_cast<float>(uniform(230, 600)) - Vec3(0, 0, static_cast<float>(uniform(90, 560)));
    const Vec3 bow = glm::cross(radial, Vec3(0, 0, 1)) * static_cast<float>(uniform(-480, 480));
    chain(start, end, bow, 10, i % 4);
  }
  for (int i = 0; i < 23; ++i) {
    const auto y = static_cast<float>(uniform(-810, 790));
    const auto z = static_cast<float>(uniform(-1100, -380));
    const auto y_end = static_cast<float>(y + rng.randfn(0, 270));
    const auto bow_y = static_cast<float>(rng.randfn(0, 235));
    const auto bow_z = static_cast<float>(rng.randfn(0, 115));
    chain(Vec3(-920, y, z), Vec3(920, y_end, z), Vec3(0, bow_y, bow_z), 13, i % 3);
  }
  chain({-594, 171, -102}, {337, 204, -273}, {23, -51, 68}, 7, 0);
  chain({-584, -213, -89}, {403, -142, -132}, {10, -31, 22}, 7, 1);
  chain({193, 263, -69}, {308, -414, -48}, {-129, 35, -54}, 6, 0);
  chain({-391, 240, -140}, {-428, -503, 35}, {101, -11, 10}, 6, 0);
  plume({-476, -118, -229}, {312, 40, -283}, {-0.42f, 0.75f, 0.2f}, 7);
  plume({448, -133, -295}, {-243, -60, -177}, {0.42f, -0.92f, 0.1f}, 6);
  plume({490, -361, 388}, {301, 342, 325}, {0.92f, 0.24f, 0.3f}, 7);
  plume({-690, -270, 577}, {-397, 357, 303}, {-0.8f, 0.44f, -0.1f}, 6);
  crowd();

  const auto fallback = [](std::shared_ptr<Mesh> mesh) {
    // The factors wear the world's lobed envelope of their mesh; without
    // the kit's mesh a small ball holds the place.
    if (mesh)
      if (std::shared_ptr<Mesh> envelope = LivingScaleWorld::_protein_envelope(*mesh)) return envelope;
    return mesh ? mesh : primitives::sphere({.radius = 1.0f, .height = 2.0f, .radial_segments = 12, .rings = 6});
  };
  const auto batch = [&](const char* label, std::shared_ptr<Mesh> mesh, const std::vector<Transform3D>& poses,
                         int group, const std::vector<std::uint32_t>& tones) {
    auto buffer = std::make_shared<MultiMesh>();
    buffer->set_use_colors(true);
    buffer->set_use_custom_data(true);
    buffer->set_mesh(fallback(std::move(mesh)));
    buffer->set_instance_count(static_cast<int>(poses.size()));
    const int stride = buffer->stride();
    std::vector<float> data(poses.size() * static_cast<std::size_t>(stride));
    for (std::size_t i = 0; i < poses.size(); ++i) {
      float* out = data.data() + i * static_cast<std::size_t>(stride);
      Transform3D put = poses[i];
      put.origin = rim(put.origin);
      MultiMesh::write_transform(out, put);
      // Takes one draw whatever the palette's size, so changing the tones recolours bodies without
      // shifting what is drawn later.
      const Color c = lin(tones[rng.next_u32() % tones.size()]);
      float* rest = out + stride - 8;
      for (float x : {c.r, c.g, c.b, c.a}) *rest++ = x;
      for (int k = 0; k < 4; ++k) *rest++ = static_cast<float>(uniform());
    }
    (void)buffer->set_buffer(std::move(data));
    auto node = std::make_unique<MultiMeshInstance>(std::move(buffer));
    node->set_name(label);
    node->set_cast_shadow(ShadowCasting::Off);
    node->set_extra_cull_margin(78.0f);
    // Each batch has its own material, because group is set on the material and a shared one would
    // keep just the last value.
    auto m = material(group == 0 ? CHROMATIN_SHADER : PROTEINS_SHADER, 0);
    m->set_parameter("group", group);
    node->set_material_override(m);
    return add_child(std::move(node));
  };
  batch("Nucleosomes", DnaReplisomeClimax::wrapped_nucleosome(world.kit, 12000), nucleosomes, 1,
        {0x339999, 0x4171bd, 0x7078d0, 0x2981ab, 0x3254a4, 0x317a9d});
  batch("MobileFactors", world.kit.mesh("crowd_timeless_7pfo"), crowd_poses, 2,
        {0x965a95, 0x567fab, 0x7289bf, 0x6489be, 0x44a6aa, 0xbe846d, 0x984c83});
  batch("NeighbouringSites", world.kit.mesh("crowd_tric_7wu7", 650), cuffs, 3, {0xd67d86, 0xaa3674, 0xbc69a8, 0xae749f});

  auto linkers = std::make_unique<MeshInstance>(fibres.mesh());
  linkers->set_name("LinkersAndTranscripts");
  linkers->set_cast_shadow(ShadowCasting::Off);
  auto fibre_material = material(CHROMATIN_SHADER, 0);
  fibre_material->set_parameter("group", 0);
  linkers->set_material_override(fibre_material);
  add_child(std::move(linkers));
  fibres = LivingScaleWorld::Geometry();

  // The three lists are read by the same index and must be equally long. Unlike batch, this does
  // not apply rim, so positions must arrive final.
  const auto quads = [&](const char* label, const std::vector<Transform3D>& puts, const std::vector<Color>& colours,
                         const std::vector<Vec4>& customs, std::shared_ptr<ShaderMaterial> m) {
    auto buffer = std::make_shared<MultiMesh>();
    buffer->set_use_colors(true);
    buffer->set_use_custom_data(true);
    buffer->set_mesh(primitives::quad({.size = Vec2(1.0f)}));
    buffer->set_instance_count(static_cast<int>(puts.size()));
    const int stride = buffer->stride();
    std::vector<float> data(puts.size() * static_cast<std::size_t>(stride));
    for (std::size_t i = 0; i < puts.size(); ++i) {
      float* out = data.data() + i * static_cast<std::size_t>(stride);
      MultiMesh::write_transform(out, puts[i]);
      float* rest = out + stride - 8;
      for (float x : {colours[i].r, colours[i].g, colours[i].b, colours[i].a, customs[i].x, customs[i].y, customs[i].z,
                      customs[i].w})
        *rest++ = x;
    }
    (void)buffer->set_buffer(std::move(data));
    auto node = std::make_unique<MultiMeshInstance>(std::move(buffer));
    node->set_name(label);
    node->set_cast_shadow(ShadowCasting::Off);
    node->set_material_override(std::move(m));
    return add_child(std::move(node));
  };

  {
    constexpr std::uint32_t DYES[7] = {0xffaf61, 0x93c6ff, 0xff9477, 0x8be3da, 0xffde99, 0xb5b2ff, 0xd16072};
    std::vector<Transform3D> puts;
    std::vector<Color> colours;
    std::vector<Vec4> customs;
    for (int i = 0; i < 7750; ++i) {
      const Vec3 d = direction();
      Vec3 p = d * static_cast<float>(std::pow(uniform(), 0.54) * 840);
      if (i < 4100) p *= 0.42f;
      if (i < 940) {
        const Vec3 near = direction();
        p = near * static_cast<float>(uniform(32, 143)) + Vec3(-131, -33, -18);
      }
      double r = uniform(0.84, 4.8);
      double weight = uniform(0.12, 0.93);
      if (i % 9 == 0) {
        r *= 1.46;
        weight *= 2.5;
      }
      // Grains in front of the duplex are dimmed to 19% and shrunk to 54%, so they cover less of
      // it.
      if (p.z > 0 && std::abs(p.y) < 74 && std::abs(p.x) < 262) {
        weight *= 0.19;
        r *= 0.54;
      }
      const Color dye = lin(DYES[rng.next_u32() % 7]);
      const auto w = static_cast<float>(weight);
      colours.emplace_back(dye.r * w, dye.g * w, dye.b * w, 1.0f);
      puts.emplace_back(Basis::from_scale(Vec3(static_cast<float>(r))), rim(p));
      // Separate statements fix the order of these draws, which C++ leaves open for function
      // arguments.
      const auto c0 = static_cast<float>(uniform());
      const auto c1 = static_cast<float>(uniform());
      const auto c2 = static_cast<float>(uniform());
      customs.emplace_back(c0, c1, c2, 0.0f);
    }
    // The banks replace seven sprites already drawn, which leaves the random stream untouched. The
    // last custom value is 1 for a bank and 0 for a grain.
    for (int b = 0; b < 7; ++b) {
      puts[static_cast<std::size_t>(b)] = Transform3D(Basis::from_scale(Vec3(BANKS[b].radius)), BANKS[b].centre);
      colours[static_cast<std::size_t>(b)] = BANKS[b].colour;
      customs[static_cast<std::size_t>(b)] = Vec4(0.61f, 0.52f, 0.31f, 1.0f);
    }
    // Kept in a member as well, because sample sets focus on this material alone.
    scatter_material = material(SCATTER_SHADER, 1);
    _scatter = quads("ForwardScatter", puts, colours, customs, scatter_material);
  }
  {
    constexpr std::uint32_t PIGMENTS[6] = {0x3798b2, 0x85b7cd, 0x6c76c4, 0xffae62, 0x398a9e, 0xe77788};
    std::vector<Transform3D> puts;
    std::vector<Color> colours;
    std::vector<Vec4> customs;
    for (int i = 0; i < 730; ++i) {
      const Vec3 d = direction();
      Vec3 p = d * static_cast<float>(std::pow(uniform(), 0.62) * 335);
      p.y *= 0.77f;
      p += Vec3(-98, 0, -62);
      if (i < 220) {
        const Vec3 e = direction();
        p = Vec3(-169, -38, 0) + e * static_cast<float>(uniform(45, 149));
      }
      // Mirrors molecules out of the space before the duplex: z = 10 becomes -48, and whatever is
      // moved ends below -23. The first 74 are placed after this test, so they stay in front.
      if (p.z > -15 && std::abs(p.y) < 110) p.z = -p.z - 38;
      if (i < 74) {
        const double a = 2.39996 * i;
        const double rx = uniform(65, 110), ry = uniform(47, 89), z = uniform(23, 89);
        p = Vec3(static_cast<float>(-155 + std::cos(a) * rx), static_cast<float>(-51 + std::sin(a) * ry), static_cast<float>(z));
      }
      const Vec3 axis = direction();
      const double angle = 2 * kPi * uniform();
      const double scale = uniform(0.55, 1.19);
      const Transform3D put(Basis::from_axis_angle(axis, static_cast<float>(angle)).scaled(Vec3(static_cast<float>(scale))), rim(p));
      const Color base = pigment(PIGMENTS[rng.next_u32() % 6]);
      for (int j = 0; j < 9; ++j) {
        // Integer division makes three groups of three sites, around x = 0, 1.97 and 3.94. All
        // nine share one transform and differ in colour and in the offset and radius sent as
        // custom data.
        const Vec3 offset = Vec3(1.97f * static_cast<float>(j / 3), 0, 0) + 1.22f * direction();
        const auto radius = static_cast<float>(uniform(0.9, 1.53));
        const Color c = base.lerp(Color(1, 1, 1, 1), static_cast<float>(uniform(0, 0.3))).srgb_to_linear();
        puts.push_back(put);
        colours.push_back(c);
        customs.emplace_back(offset, radius);
      }
    }
    quads("SolublePool", puts, colours, customs, material(SOLUTES_SHADER, 0));
  }
}

void ActiveChromatin::sample(double t, double light, double distance) {
  if (scatter_material) scatter_material->set_parameter("focus", static_cast<float>(distance));
  const Vec3 origin = global_position();
  // The length of one basis vector can stand for the whole scale because the interlude scales all
  // axes alike. It is read here, after present has placed the root and its own node for the frame.
  const auto metres = glm::length(global_transform().basis[0]);
  for (const auto& m : materials) {
    m->set_parameter("seconds", static_cast<float>(t));
    m->set_parameter("origin", origin);
    m->set_parameter("metres", metres);
    m->set_parameter("exposure", static_cast<float>(light));
  }
}

}  // namespace orv::shell
