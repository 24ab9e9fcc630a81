/*
 * Generates the geometry and materials of a stylised cell under one parent node. Each build step
 * traces points or a grid into a surface, bakes it and hangs the mesh on that node, while the
 * particle step fills instanced batches instead. Materials all pass through `make`, which tells
 * the portal and records them. The steps share one random generator, so adding, dropping or moving
 * a single draw changes everything built after it.
 */
#include "shell/showcase/creative_studio/cell_anatomy.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/color_codes.h"
#include "engine/math/noise.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/dna_meshes.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/kit/portal_gate.h"

namespace orv::shell {
namespace {

// For colours written into vertices and particle instances; the hex colours handed to `make` are
// passed on without this conversion.
Color linear(const char* hex) { return color_from_hex_or(hex).srgb_to_linear(); }

// Each call advances the generator. Callers keep to one draw per expression, because C++ leaves
// the evaluation order of arguments open and the results would then depend on the compiler.
float draw(Rng& rng, float a, float b) { return static_cast<float>(rng.randf_range(a, b)); }

// Turns counter-clockwise about z and keeps z: (1, 0, 5) by a quarter turn becomes (0, 1, 5).
Vec3 turn_z(const Vec3& v, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return Vec3(c * v.x - s * v.y, s * v.x + c * v.y, v.z);
}

// The values of one noise over the field, spread to the full byte range.
std::vector<std::uint8_t> normalised(const Noise& noise, int size) {
  std::vector<float> values(static_cast<std::size_t>(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      values[static_cast<std::size_t>(y) * size + x] =
          noise.sample_tiled(Vec2(x + 0.5f, y + 0.5f), Vec2(static_cast<float>(size)));
  // Two iterators into `values`, so the vector must not change while they are in use.
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  // The floor avoids a division by zero for a constant field, which then comes out as all zeros.
  // With values from -0.5 to 0.5, a 0 gives 127.5 and is rounded to 128.
  const float span = std::max(1e-6f, *high - *low);
  std::vector<std::uint8_t> bytes(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(std::lround(255.0f * (values[i] - *low) / span));
  return bytes;
}

// `half` owns the new node; the returned pointer only serves to set it up further.
MeshInstance* add_mesh(Node3D& half, const char* name, std::shared_ptr<Mesh> mesh,
                       std::shared_ptr<ShaderMaterial> material) {
  auto* node = half.add_child(std::make_unique<MeshInstance>(std::move(mesh), name));
  node->set_material_override(std::move(material));
  return node;
}

}  // namespace

// The row index decides where a group is placed, through the switch in `_build_particles`, so
// reordering rows moves particles elsewhere. The count also sets the spacing, since it is passed
// to `spiral_point`.
const std::array<CellAnatomy::Group, 7>& CellAnatomy::groups() {
  static const std::array<Group, 7> table{{{"CortexPlaques", 240, 1.0f},
                                           {"ExtracellularKnots", 80, 1.7f},
                                           {"LipidSpecks", 320, 0.58f},
                                           {"ChromatinClusters", 88, 1.7f},
                                           {"NuclearCondensates", 72, 0.75f},
                                           {"CytosolicComplexes", 144, 1.0f},
                                           {"CytosolicGranules", 96, 1.0f}}};
  return table;
}

// Both pointers are kept without ownership and read whenever a material is made, so they must stay
// valid until the last one.
CellAnatomy::CellAnatomy(const SceneTree* tree, PortalGate* portal, std::uint64_t seed)
    : tree_(tree), portal_(portal), rng_(seed) {}

// The steps append and clear nothing: a second call would add a second set, drawn from wherever
// the generator then stands.
void CellAnatomy::build(Node3D& half) {
  _build_nucleus(half);
  _build_filopodia(half);
  _build_cradle(half);
  _build_particles(half);
}

const std::shared_ptr<Texture2D>& CellAnatomy::membrane_field() {
  if (field_) return field_;
  NoiseSettings walls;
  walls.type = NoiseType::Cellular;
  walls.seed = 72013;
  walls.cellular_return = CellularReturn::Distance2Sub;
  walls.cellular_jitter = 0.91f;
  walls.frequency = 0.038f;
  walls.fractal = NoiseFractal::None;
  walls.warp_frequency = 0.024f;
  walls.warp_amplitude = 17.0f;
  walls.warp_octaves = 3;
  NoiseSettings grain;
  grain.type = NoiseType::Gradient;
  grain.seed = 64719;
  grain.frequency = 0.028f;
  grain.fractal = NoiseFractal::Fbm;
  grain.octaves = 4;
  // Each channel is stretched on its own, so both use the full 0 to 255 whatever range their noise
  // has.
  const std::vector<std::uint8_t> red = normalised(Noise(walls), FIELD_SIZE);
  const std::vector<std::uint8_t> green = normalised(Noise(grain), FIELD_SIZE);
  // Two interleaved bytes per pixel, red then green, as RG8 expects: 256 x 256 x 2 = 131072 bytes.
  std::vector<std::uint8_t> pixels(red.size() * 2);
  for (std::size_t i = 0; i < red.size(); ++i) {
    pixels[2 * i] = red[i];
    pixels[2 * i + 1] = green[i];
  }
  Image image;
  (void)Image::from_data(FIELD_SIZE, FIELD_SIZE, ImageFormat::RG8, false, std::move(pixels), image);
  (void)image.generate_mipmaps();
  field_ = Texture2D::from_image(std::move(image));
  return field_;
}

std::shared_ptr<ShaderMaterial> CellAnatomy::make(const char* shader, const char* tint, const char* glow, float energy,
                                                  Geometry::Parameters more) {
  // Written after the caller's parameters, so these three win over entries of the same name in
  // `more`.
  more["tissue"] = color_from_hex_or(tint);
  more["inner_glow"] = color_from_hex_or(glow);
  more["energy"] = energy;
  auto material = Geometry::material(tree_ ? Geometry::package_shader(*tree_, shader) : nullptr, more);
  if (portal_) portal_->register_material(material);
  surfaces_.push_back(material);
  return material;
}

// Priorities in use run from the curtains at 1, through chromatin and tendrils at 2 and the
// nuclear envelope at 3, to the filopodia at 4; a new membrane has to fit into that order.
std::shared_ptr<ShaderMaterial> CellAnatomy::membrane(const char* tint, const char* glow, float energy, float opacity,
                                                      float iridescence, int priority, Geometry::Parameters more) {
  more["opacity"] = opacity;
  more["iridescence"] = iridescence;
  auto material = make(MembraneShader, tint, glow, energy, std::move(more));
  material->set_render_priority(priority);
  return material;
}

void CellAnatomy::_build_nucleus(Node3D& half) {
  nucleus_ = membrane("#261868", "#6E56D0", 0.4f, 0.08f, 0.64f, 3,
                      {{"nuclear_film", true}, {"membrane_field", std::shared_ptr<Texture>(membrane_field())}, {"undulation", 0.026f}});
  MeshInstance* envelope = add_mesh(half, "NuclearEnvelope", Geometry::sphere(44), nucleus_);
  envelope->set_position(LivingCell::NUCLEAR_CENTER);
  envelope->set_scale(LivingCell::NUCLEAR_SHAPE);

  DNA::Surface strands;
  for (int strand = 0; strand < 12; ++strand) {
    // One value serves as Euler angle, start angle and wave phase. It is drawn before `ex` and
    // `ey` though it comes last in the Euler vector, and that order must stay.
    const float p = draw(rng_, 0.0f, 2.0f * kPiF);
    const float ex = draw(rng_, -kPiF, kPiF);
    const float ey = draw(rng_, -kPiF, kPiF);
    const Basis turn = Basis::from_euler(Vec3(ex, ey, p));
    std::vector<Vec3> points;
    // 37 steps of 0.16 make 5.92 radians, a little under a full turn, so each strand is an open
    // loop.
    for (int j = 0; j < 38; ++j) {
      const float a = p + 0.16f * j;
      // Swings between 0.024 and 0.046, four waves to a turn.
      const float r = 0.035f + 0.011f * std::sin(4.0f * a + p);
      points.push_back(LivingCell::NUCLEAR_CENTER + turn * Vec3(r * std::cos(a), 0.016f * std::sin(3.0f * a + p), r * std::sin(a)));
    }
    LivingCell::_sweep(strands, points, 0.00087f, 0.00063f, 5, Color(1, 1, 1, 1));
  }
  add_mesh(half, "CurlingChromatin", strands.bake(), membrane("#3C2C85", "#6E56D0", 0.3f, 0.42f, 0.12f, 2));
}

// Uses no random draws: all variation comes from the index, so changes here leave the later steps'
// draws alone.
void CellAnatomy::_build_filopodia(Node3D& half) {
  DNA::Surface hairs;
  const Color white(1, 1, 1, 1);
  for (int i = 0; i < 216; ++i) {
    const Vec3 d = Meshes::spiral_point(i, 216);
    const Vec3 root = LivingCell::RADIUS * LivingCell::SHELL_SHAPE * d;
    // Dividing by the shape gives the normal of the stretched sphere; `d` itself would lean
    // wherever the axes differ.
    const Vec3 n = glm::normalize(d / LivingCell::SHELL_SHAPE);
    const Basis f = Meshes::along(n);
    // Golden ratio steps spread the values evenly over 0..1 without repeating: 0.618, 0.236, 0.854
    // and so on.
    const float j = fractf(0.618034f * (i + 1));
    // Squaring favours short hairs within 0.015 to 0.048; j = 0.618 gives about 0.028.
    const float length = 0.015f + 0.033f * j * j;
    const float radius = 0.00065f + 0.00055f * j;
    std::vector<Vec3> points;
    for (int k = 0; k <= 10; ++k) {
      const float u = 0.1f * k;
      // The sideways terms grow with u squared, so a hair leaves the surface along its normal and
      // bends only further out.
      points.push_back(root + length * (u * n + 0.33f * u * u * f[0] + 0.1f * u * u * std::sin(4.0f * u + 2.0f * kPiF * j) * f[2]));
    }
    LivingCell::_sweep(hairs, points, radius, 0.0002f, 6, white);
    // Every third hair, 72 in all, carries a side branch.
    if (i % 3 != 0) continue;
    // A point on the hair's own segment, at u = 0.64, so the branch starts attached.
    const Vec3 at = points[6] + (points[7] - points[6]) * 0.4f;
    const Vec3 dir = Basis::from_axis_angle(f[2], static_cast<float>(deg_to_rad(28.0))) * glm::normalize(points[7] - points[6]);
    LivingCell::_sweep(hairs, {at, at + dir * length * 0.18f, at + (dir + 0.13f * f[2]) * length * 0.38f},
                       0.52f * radius, 0.0002f, 6, white);
  }
  add_mesh(half, "BranchingFilopodia", hairs.bake(),
           membrane("#15889B", "#60E9DC", 0.66f, 0.48f, 0.42f, 4, {{"filopodia_skin", true}}));
}

void CellAnatomy::_build_cradle(Node3D& half) {
  constexpr int kAlong = 96, kAround = 40, kTendrils = 30;
  constexpr float kSpan = 1.24f, kTendrilScale = 0.72f, kStep = 0.0001f;
  const Color sapphire = linear("#3478CC");
  const Color cyan = linear("#72F2FF");
  const Vec3 z(0, 0, 1);
  DNA::Surface curtains, tendrils;
  for (int flank = 0; flank < 2; ++flank) {
    const float azimuth = 0.07f + flank * kPiF;
    // Both flanks share one surface, so the quads below need the index of this flank's first
    // vertex, read before any is added.
    const auto base = curtains.next_index();
    for (int row = 0; row <= kAlong; ++row)
      for (int col = 0; col <= kAround; ++col) {
        const float t = static_cast<float>(row) / kAlong;
        // The last column has vertices of its own at s = 2 pi, so the texture coordinate reaches 1
        // there instead of jumping back to 0.
        const float s = 2.0f * kPiF * col / kAround;
        const Vec3 p = LivingCell::_curtain_point(azimuth, kSpan, t, s);
        // Two small forward steps give the tangents, and their cross product the normal; swapping
        // them would turn it to the other side.
        const Vec3 along_t = LivingCell::_curtain_point(azimuth, kSpan, t + kStep, s) - p;
        const Vec3 along_s = LivingCell::_curtain_point(azimuth, kSpan, t, s + kStep) - p;
        curtains.vertex(p, glm::normalize(glm::cross(along_t, along_s)), Vec2(t, s / (2.0f * kPiF)));
      }
    for (int row = 0; row < kAlong; ++row)
      for (int col = 0; col < kAround; ++col) {
        // A row holds 41 vertices: row 2, column 3 is base + 85, with the quad 85, 86, 127, 126.
        const auto a = base + static_cast<std::uint32_t>(row * (kAround + 1) + col);
        curtains.quad(a, a + 1, a + kAround + 2, a + kAround + 1);
      }
    for (int i = 0; i < kTendrils; ++i) {
      // One root per slot of 1/30, kept off the slot's edges, so roots never bunch up: the first
      // lies between 0.005 and 0.029.
      const float t = (i + draw(rng_, 0.14f, 0.86f)) / kTendrils;
      const float turn = draw(rng_, -1.0f, 1.0f);
      const Vec3 root = LivingCell::_curtain_point(azimuth, kSpan, t, draw(rng_, 1.45f, 2.7f));
      const float tip_length = draw(rng_, 0.218f, 0.278f);
      const float tip_depth = draw(rng_, -0.023f, 0.075f);
      const float tip_radius = draw(rng_, 0.00018f, 0.00025f) * kTendrilScale;
      const float thickness = draw(rng_, 0.0014f, 0.0031f) * kTendrilScale;
      // t = 0.5 is the middle of the flank; the ends lie 1.24 radians to either side. `r` points
      // outward at this angle and `g` along the circle.
      const float a = azimuth + kSpan * (2.0f * t - 1.0f);
      const Vec3 r(std::cos(a), std::sin(a), 0.0f);
      const Vec3 g(-std::sin(a), std::cos(a), 0.0f);
      Vec3 tip = turn_z(r, 0.23f * turn) * tip_length;
      // `turn_z` left z at 0; the tip's depth is set relative to its root.
      tip.z = root.z + tip_depth;
      const std::vector<Vec3> path = LivingCell::_bezier(root, root + 0.07f * turn * g + 0.022f * z,
                                                         tip - 0.052f * turn * g + 0.04f * r, tip, 22);
      LivingCell::_sweep(tendrils, path, thickness, tip_radius, 7, sapphire, cyan);
      for (int k = 0; k < 3; ++k) {
        // Forks leave from path points 8, 12 and 16, so the path must keep at least 17 points.
        const Vec3 start = path[8 + 4 * k];
        const float sign = (i + k) % 2 == 0 ? -1.0f : 1.0f;
        const float swing = draw(rng_, 0.09f, 0.22f);
        // Turning about z keeps the fork's end as far from the axis as its start; only the depth
        // changes.
        const Vec3 end = turn_z(start, sign * swing) + z * draw(rng_, -0.027f, 0.027f);
        const std::vector<Vec3> fork = LivingCell::_bezier(start, start + 0.021f * sign * g,
                                                           end + 0.026f * r - 0.021f * sign * g, end, 13);
        // Forks further out start nearer to cyan: 8/22 is smoothed to about 0.30, 16/22 to about
        // 0.82.
        const Color tint = sapphire.lerp(cyan, static_cast<float>(smoothstep(0.0, 1.0, (8.0 + 4.0 * k) / 22.0)));
        LivingCell::_sweep(tendrils, fork, 0.48f * thickness, 0.91f * tip_radius, 6, tint, cyan);
      }
    }
  }
  const Geometry::Parameters halo{{"undulation", 0.002f}, {"halo_tissue", true}};
  auto curtain_material = membrane("#08143C", "#55D8F0", 0.4f, 0.56f, 0.32f, 1, halo);
  // Set apart from `halo`, which both materials share, so that each gets only its own switch.
  Geometry::set_uniform(*curtain_material, "cradle_curtain", true);
  auto tendril_material = membrane("#BCD9EF", "#99EAFE", 0.92f, 0.49f, 0.53f, 2, halo);
  Geometry::set_uniform(*tendril_material, "vertex_tint", true);
  add_mesh(half, "ExtracellularLivingCurtains", curtains.bake(), curtain_material)->set_extra_cull_margin(0.17f);
  add_mesh(half, "ExtracellularTerminalTendrils", tendrils.bake(), tendril_material)->set_extra_cull_margin(0.17f);
}

void CellAnatomy::_build_particles(Node3D& half) {
  const Color palette[4] = {linear("#103552"), linear("#2A1C64"), linear("#0C4F64"), linear("#4A3286")};
  const auto shape = Geometry::sphere(8);
  for (int group = 0; group < static_cast<int>(groups().size()); ++group) {
    const Group& kind = groups()[group];
    auto material = make(TissueShader, "#FFFFFF", "#577BA9", 0.06f,
                         {{"vertex_tint", true}, {"drift", 0.035f}, {"tissue_specular", 0.14f}});
    const Batch batch = Meshes::instances(half, kind.label, shape, material, kind.count);
    // Takes the batch's node as the last child, so nothing may be added to `half` between these
    // two lines.
    static_cast<GeometryInstance*>(half.child(half.child_count() - 1))->set_extra_cull_margin(0.016f);
    for (int i = 0; i < kind.count; ++i) {
      const Vec3 d = Meshes::spiral_point(i, kind.count);
      Color tint = palette[(i + group) % 4];
      // Drawn for every particle though only the default case uses it; moving it there would shift
      // all later draws.
      const float inner = draw(rng_, 0.09f, 0.19f);
      const float s = 0.42f * draw(rng_, 0.00215f, 0.0042f);
      Vec3 at;
      switch (group) {
        case 0:
        case 2:
          at = LivingCell::SHELL_SHAPE * d * (LivingCell::RADIUS - draw(rng_, 0.003f, 0.009f));
          break;
        // Odd and even particles alternate between the flanks. The 0.07 and 1.24 repeat the
        // azimuth and span in `_build_cradle` and must change with them.
        case 1: {
          const float t = draw(rng_, 0.05f, 0.95f);
          at = LivingCell::_curtain_point(0.07f + (i % 2) * kPiF, 1.24f, t, draw(rng_, 0.4f, 2.7f));
          break;
        }
        case 3:
        case 4:
          // At most 0.94 of the envelope's size, so the centres stay inside it.
          at = LivingCell::NUCLEAR_CENTER + LivingCell::NUCLEAR_SHAPE * d * draw(rng_, 0.3f, 0.94f);
          // Replaces the palette colour; the mix is made on the hex colours and converted to
          // linear afterwards.
          tint = color_from_hex_or("#2A1C64").lerp(color_from_hex_or("#4A3286"), draw(rng_, 0.0f, 1.0f)).srgb_to_linear();
          break;
        default:
          at = LivingCell::SHELL_SHAPE * d * inner;
          break;
      }
      const float seed = draw(rng_, 0.0f, 1.0f);
      Meshes::put(batch, i, at, Vec3(1.0f, 1.45f, 0.94f) * s * kind.size_factor, seed, tint, Meshes::along(d));
    }
    particles_.push_back(batch);
  }
}

}  // namespace orv::shell
