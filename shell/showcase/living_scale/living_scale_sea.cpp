// The nuclear sea: 900 complexes drawn as lobed proxies about the atom
// anchor, soft plumes on 24 loops and a veil box textured from a generated
// chromatin atlas, all under "DeepCoreRoot" in thousandths of its units.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/color_codes.h"
#include "engine/render/multimesh.h"
#include "engine/render/noise_texture.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"

namespace orv::shell {
namespace {

constexpr int kLobes = 60;

float distance2(const Vec3& a, const Vec3& b) {
  const Vec3 d = a - b;
  return glm::dot(d, d);
}

Image luminance(NoiseSettings settings) {
  NoiseImageOptions options;
  options.tileable = true;
  options.format = ImageFormat::L8;
  return noise_image(Noise(settings), 512, 512, options);
}

}  // namespace

// Reduces a mesh to 60 lobes: samples the vertices of surface 0, seeds centres far apart, settles
// them in four rounds of k-means and writes one quad per lobe. Null means no surface, no vertices
// or a refused result; _build_sea then skips the species.
std::shared_ptr<Mesh> LivingScaleWorld::_protein_envelope(const Mesh& source) {
  if (source.surface_count() == 0) return nullptr;
  const std::vector<Vec3>& vertices = source.surface(0)->arrays.positions;
  if (vertices.empty()) return nullptr;
  // Integer division bounds the sample loosely: 4000 vertices give step 2 and 2000 points, while
  // 3199, the largest cloud possible, still give step 1.
  const std::size_t step = std::max<std::size_t>(1, vertices.size() / 1600);
  std::vector<Vec3> cloud;
  for (std::size_t i = 0; i < vertices.size(); i += step) cloud.push_back(vertices[i]);

  // Farthest points first, so the lobes spread over the whole protein.
  std::vector<Vec3> centres{cloud[0]};
  // Squared distance from each point to its closest centre so far. A pass compares with the newest
  // centre only, since the earlier ones are already counted in.
  std::vector<float> nearest(cloud.size(), std::numeric_limits<float>::infinity());
  while (static_cast<int>(centres.size()) < kLobes) {
    std::size_t far = 0;
    for (std::size_t k = 0; k < cloud.size(); ++k) {
      nearest[k] = std::min(nearest[k], distance2(cloud[k], centres.back()));
      if (nearest[k] > nearest[far]) far = k;
    }
    // With fewer than 60 distinct points all distances reach zero, far stays 0 and cloud[0] is
    // added again, so the loop still ends. Such duplicates lose every tie in the first round and
    // start as empty lobes.
    centres.push_back(cloud[far]);
  }
  std::vector<float> radii(kLobes, 0.0f);
  for (int round = 0; round < 4; ++round) {
    std::vector<Vec3> sum(kLobes, Vec3(0.0f));
    std::vector<double> spread(kLobes, 0.0);
    std::vector<int> count(kLobes, 0);
    for (const Vec3& p : cloud) {
      int best = 0;
      float best_d = distance2(p, centres[0]);
      for (int c = 1; c < kLobes; ++c)
        if (const float d = distance2(p, centres[c]); d < best_d) {
          best_d = d;
          best = c;
        }
      sum[best] += p;
      spread[best] += best_d;
      ++count[best];
    }
    for (int c = 0; c < kLobes; ++c) {
      // A lobe that no point chose keeps its centre and gets radius 0, which avoids a division by
      // zero and keeps the lobe count fixed.
      if (count[c] == 0) {
        radii[c] = 0.0f;
        continue;
      }
      centres[c] = sum[c] / static_cast<float>(count[c]);
      // Based on the root mean square distance to the centre as it was before this round's move: a
      // mean square of 4 gives a radius of 2.98.
      radii[c] = static_cast<float>(1.49 * std::sqrt(spread[c] / count[c]));
    }
  }

  SurfaceArrays arrays;
  for (int c = 0; c < kLobes; ++c) {
    const float r = radii[c];
    const auto base = static_cast<std::uint32_t>(arrays.positions.size());
    // All four corners sit on the lobe's centre and carry their offset in the UVs, so the
    // triangles have no area until a shader spreads them.
    for (const Vec2& corner : {Vec2(-r, -r), Vec2(-r, r), Vec2(r, r), Vec2(r, -r)}) {
      arrays.positions.push_back(centres[c]);
      arrays.normals.emplace_back(0.0f, 0.0f, 1.0f);
      arrays.colors.emplace_back(1.0f, 1.0f, 1.0f, 1.0f);
      arrays.uvs.push_back(corner);
    }
    arrays.indices.insert(arrays.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  auto mesh = std::make_shared<Mesh>();
  if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(arrays)) != Error::Ok) return nullptr;
  // A box taken from the positions would enclose just the lobe centres, so the source's box is
  // used for culling.
  mesh->set_custom_aabb(source.aabb());
  return mesh;
}

namespace {

// The same three layers for every world: made once.
std::shared_ptr<Texture2DArray>& chromatin_slot() {
  // _chromatin_from and _chromatin_atlas both fill this slot without a lock, so they must not run
  // at the same time.
  static std::shared_ptr<Texture2DArray> atlas;
  return atlas;
}

}  // namespace

// Packs smooth noise into red, ridged noise into green and inverted cell distance into blue. Seeds
// step with the layer: red uses 9327, 12578 and 15829 for layers 0 to 2.
Image LivingScaleWorld::_chromatin_layer(int layer) {
  NoiseSettings smooth;
  smooth.type = NoiseType::Simplex;
  smooth.fractal = NoiseFractal::Fbm;
  smooth.octaves = 4;
  smooth.frequency = 0.012f;
  smooth.seed = 9327 + 3251 * layer;
  NoiseSettings ridged = smooth;
  ridged.fractal = NoiseFractal::Ridged;
  ridged.gain = 0.55f;
  ridged.frequency = 0.022f;
  ridged.seed = 4111 + 2713 * layer;
  NoiseSettings cells;
  cells.type = NoiseType::Cellular;
  cells.fractal = NoiseFractal::None;
  cells.cellular_return = CellularReturn::Distance;
  cells.frequency = 0.065f;
  cells.seed = 7723 + 1997 * layer;
  const Image red = luminance(smooth), green = luminance(ridged), blue = luminance(cells);
  Image packed(512, 512, ImageFormat::RGBA8, false);
  std::uint8_t* out = packed.base_data();
  for (int i = 0; i < 512 * 512; ++i) {
    out[4 * i + 0] = red.data()[i];
    out[4 * i + 1] = green.data()[i];
    out[4 * i + 2] = static_cast<std::uint8_t>(255 - blue.data()[i]);
    out[4 * i + 3] = 255;
  }
  (void)packed.generate_mipmaps();
  return packed;
}

bool LivingScaleWorld::_chromatin_made() { return chromatin_slot() != nullptr; }

// Takes layers made beforehand, sparing _chromatin_atlas the work. A filled slot or a count other
// than three changes nothing.
void LivingScaleWorld::_chromatin_from(std::vector<Image> layers) {
  std::shared_ptr<Texture2DArray>& atlas = chromatin_slot();
  if (atlas || layers.size() != 3) return;
  if (Texture2DArray::create(std::move(layers), atlas) != Error::Ok) atlas.reset();
}

// Generates the layers within the call if the slot is empty. Returns null after a failure, and the
// next call starts over.
std::shared_ptr<Texture2DArray> LivingScaleWorld::_chromatin_atlas() {
  std::shared_ptr<Texture2DArray>& atlas = chromatin_slot();
  if (atlas) return atlas;
  std::vector<Image> layers;
  for (int layer = 0; layer < 3; ++layer) layers.push_back(_chromatin_layer(layer));
  if (Texture2DArray::create(std::move(layers), atlas) != Error::Ok) atlas.reset();
  return atlas;
}

// Needs deep_core_root, _plume and _veil to exist already. Complexes and plumes draw from one
// random stream, so the order in which they are built is part of the layout.
void LivingScaleWorld::_build_sea(std::shared_ptr<Shader> shader, std::shared_ptr<Texture> motion) {
  _sea = deep_core_root->make_child<Node3D>("NuclearSea");
  // This scale is why origin multiplies the core point by 1000: a coordinate of 0.02 becomes 20
  // here and 0.02 again under the root.
  _sea->set_scale(Vec3(0.001f));
  _sea_complexes = _sea->make_child<Node3D>("BrownianComplexes");
  const std::shared_ptr<Shader> sea_shader = shader ? shader->with_define("TAPESTRY_REVEAL") : nullptr;
  // The fixed seed repeats the layout only while the draws keep their number and order. A species
  // skipped for want of a mesh shifts everything after it.
  Rng rng(76351);
  auto uniform = [&](double a, double b) { return static_cast<float>(rng.randf_range(a, b)); };
  auto normal = [&] { return static_cast<float>(rng.randfn()); };
  const Vec3 origin = Journey::core_point(Journey::ATOM_ANCHOR) * 1000.0f;
  const auto nm = static_cast<float>(10.0 * DnaReplisomeClimax::ANGSTROM);

  _sea_batches.clear();
  for (int i = 0; i < static_cast<int>(SEA_SPECIES.size()); ++i) {
    const SeaSpecies& species = SEA_SPECIES[i];
    const std::shared_ptr<Mesh> full = kit.mesh(species.id);
    const std::shared_ptr<Mesh> envelope = full ? _protein_envelope(*full) : nullptr;
    if (!envelope) {
      log::error("V15 nuclear sea has no mesh for %s", species.id);
      continue;
    }
    auto material = _brownian_material(species.id, color_from_rgb24(species.tone), sea_shader, motion);
    material->set_parameter("species_edge", color_from_rgb24(species.edge));
    material->set_parameter("thermal_diameter_nm", 0.58f);
    MultiMeshInstance* batch = _batch(*_sea_complexes, species.id, envelope, material, POPULATION);
    // The lobes' own box, not the culling box the envelope carries.
    Aabb lobes(envelope->surface(0)->arrays.positions.front(), Vec3(0.0f));
    for (const Vec3& p : envelope->surface(0)->arrays.positions) lobes = lobes.expand(p);
    // The length of this vector is the radius of a sphere that holds every lobe centre however the
    // instance is turned. A box from (-3, -1, -2) to (2, 4, 1) gives (3, 4, 2), length 5.39, so
    // guard is 7.39 times nm.
    const Vec3 far = glm::max(glm::abs(lobes.position), glm::abs(lobes.end()));
    const float guard = nm * (glm::length(far) + 2.0f);

    std::optional<Aabb> bounds;
    for (int j = 0; j < POPULATION; ++j) {
      // Drawn into named values because C++ does not fix the evaluation order of arguments in
      // parentheses. Three normal draws, normalised, spread directions evenly over the sphere.
      const float gx = normal(), gy = normal(), gz = normal();
      const Vec3 direction = glm::normalize(Vec3(gx, gy, gz));
      const bool entrance = j < ENTRY_COUNT;
      Vec3 position;
      if (entrance) {
        // Steps by the golden angle with the species interleaved: instance 2 of species 1 takes
        // step 13.
        const double alpha = (6 * j + i) * 2.39996323;
        const float ring = uniform(5.8, 17.0) + guard;
        const float z = uniform(3.0, 30.0);
        position = Vec3(ring * static_cast<float>(std::cos(alpha)), ring * static_cast<float>(std::sin(alpha)), z);
      } else {
        const bool near_bank = j < 33 && i >= 4;
        const float radius = near_bank ? uniform(4.8, 8.0) : uniform(10.0, 28.0);
        position = direction * radius;
        position.z = -std::abs(position.z) - guard - 1.8f;
        // One in four of the outer ones returns to the front at half its depth, pushed at least
        // 8.5 + guard sideways to stay off the axis.
        if (j % 4 == 0 && !near_bank) {
          position.z = std::abs(position.z) * 0.5f;
          position.x += (position.x < 0.0f ? -1.0f : 1.0f) * (8.5f + guard);
        }
      }
      // Moves each species' first four to a staggered ring near the axis; instance 3 of species 2
      // gets z 19.08 before the origin is added. The draws above are still made, so the random
      // stream is unaffected.
      if (j < 4) {
        const double angle = 2.399963 * i + 1.37 * j;
        const float ring = 4.25f + guard + 1.2f * static_cast<float>(j % 2);
        position = Vec3(static_cast<float>(std::cos(angle)) * ring, static_cast<float>(std::sin(angle)) * ring,
                        31.0f - 3.8f * j - 0.26f * i);
      }
      position += origin;
      const Basis turn = Basis::from_axis_angle(direction, uniform(0.0, kTau));
      batch->multimesh()->set_instance_transform(j, _put(position, turn, nm));
      _brownian_lane(*batch, j, i, entrance);
      const Aabb cube = Aabb::from_center(position, Vec3(guard));
      // The first cube starts the union; starting from a box at zero would stretch the bounds to
      // the coordinate origin.
      bounds = bounds ? bounds->merge(cube) : cube;
    }
    batch->multimesh()->set_custom_aabb(bounds);
    _sea_batches.push_back(batch);
  }

  // Plumes on 24 loops about the sea's origin.
  const std::string root = tree() ? tree()->paths().package_dir() : package_.package_dir();
  auto load = [&](const char* path, const char* what) {
    std::shared_ptr<Shader> s;
    if (Shader::load(root, path, s) != Error::Ok || !s) {
      log::warn("living scale: the %s shader is missing", what);
      // The substitute declares reveal and t, so the material still has those two uniforms.
      s = Shader::from_code("shader_type spatial;\nuniform float reveal;\nuniform float t;\n");
    }
    return s;
  };
  _plume->set_shader(load(BOKEH_SHADER, "plume"));
  std::vector<Transform3D> plumes;
  std::vector<Vec4> plume_data;
  for (int i = 0; i < 24; ++i) {
    Vec3 d = _fibonacci(i, 24);
    if (i == 6) d = glm::normalize(Vec3(0.49f, 0.49f, -0.8f));
    if (i == 18) d = glm::normalize(Vec3(-0.63f, -0.51f, -0.59f));
    const Basis f = Basis::from_axis_angle(d, 0.8f * static_cast<float>(i)) * Journey::oriented_y(d, Vec3(0, 1, 0));
    const Vec3 centre = d * static_cast<float>(17.0 + std::fmod(2.7 * i, 6.5));
    std::array<Vec3, 64> loop;
    for (int k = 0; k < 64; ++k) {
      const double a = kTau * k / 64.0;
      // A wobbling ellipse. Only whole multiples of a appear, so the loop closes on itself, while
      // i shifts the phases from loop to loop.
      loop[k] = centre + f[0] * static_cast<float>((5.7 + 0.75 * std::sin(3 * a + i)) * std::cos(a)) +
                f[2] * static_cast<float>((2.9 + 0.45 * std::cos(2 * a - i)) * std::sin(a)) +
                d * static_cast<float>(1.65 * std::sin(2 * a + i));
    }
    for (int j = 0; j < 5; ++j) {
      const Vec3 p = loop[(5 * j + i) % 64] + d * (0.9f + 0.3f * j);
      const float w = 1.35f * uniform(1.4, 3.0);
      const float phase = uniform(0.0, 1.0);
      // Skipped only after its draws, so later plumes keep their values; 116 of 120 remain.
      if ((i == 6 || i == 18) && j < 2) continue;
      plumes.emplace_back(Basis(1.45f * w * f[0], w * f[2], -d), p);
      plume_data.emplace_back(phase, static_cast<float>(j) / 4.0f, 0.34f, 0.0f);
    }
  }
  // The batch is given its count when made, hence the plumes are gathered in vectors first.
  _deep_reveal = _batch(*_sea, "TranscriptionPlumes", primitives::quad(), _plume, static_cast<int>(plumes.size()));
  for (int k = 0; k < static_cast<int>(plumes.size()); ++k) {
    _deep_reveal->multimesh()->set_instance_transform(k, plumes[k]);
    _deep_reveal->multimesh()->set_instance_custom_data(k, plume_data[k]);
  }

  // The veil: a box about the sea's origin, drawn behind the sea.
  _veil->set_shader(load(TAPESTRY_SHADER, "tapestry"));
  // The atlas is shared by all worlds and is null here if its creation failed.
  _veil->set_parameter("chromatin_atlas", std::static_pointer_cast<Texture>(_chromatin_atlas()));
  _veil->set_render_priority(-25);
  primitives::BoxShape side;
  side.size = Vec3(56.0f);
  _tapestry = _sea->make_child<MeshInstance>(primitives::box(side), "NuclearTapestry");
  _tapestry->set_material_override(_veil);
  _tapestry->set_cast_shadow(ShadowCasting::Off);
}

}  // namespace orv::shell
