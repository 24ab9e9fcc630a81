// Instance batches of the garden: wet level-of-detail copies of plants and
// rocks split into compass sectors, and the estate's lanterns and walls.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/modules/conservatory_weather_v4.h"

namespace orv::shell {

namespace {

// Levels are generated once for each source mesh and shared by later calls. The key is the mesh's
// address, so a source must stay alive and unchanged while the cache is in use.
const ConservatoryWeatherV4::LodEntry& lods_for(const Mesh& source, ConservatoryWeatherV4::LodCache& cache) {
  auto found = cache.find(&source);
  if (found != cache.end()) {
    return found->second;
  }
  LodOptions options;
  options.normal_merge_angle = 60.0f;
  options.normal_split_angle = 25.0f;
  ConservatoryWeatherV4::LodEntry entry;
  for (const Surface& s : source.surfaces()) {
    LodChain chain;
    if (s.primitive != PrimitiveType::Triangles || generate_lods(s.arrays, options, chain) != Error::Ok) {
      // Nothing generated: the surface keeps its full detail at every level.
      chain = LodChain{s.arrays, {}};
    }
    // One chain is stored for every surface, even a failed one, because _wet_lod_mesh looks them
    // up by surface number.
    entry.surfaces.push_back(std::move(chain));
  }
  return cache.emplace(&source, std::move(entry)).first->second;
}

// Rebuilds one vertex array in the new order, with `stride` values for each vertex. The order {4,
// 1} at stride 2 keeps the values 8, 9, 2 and 3. An empty array stays empty, so an absent
// attribute stays absent.
template <typename T>
void keep_used(std::vector<T>& values, const std::vector<std::uint32_t>& order, std::size_t stride, int old_count) {
  if (values.empty() || old_count <= 0) {
    return;
  }
  std::vector<T> kept;
  kept.reserve(order.size() * stride);
  for (std::uint32_t old_index : order) {
    for (std::size_t c = 0; c < stride; ++c) {
      kept.push_back(values[old_index * stride + c]);
    }
  }
  values = std::move(kept);
}

MultiMeshInstance* add_batch(Node& parent, const std::string& label, std::shared_ptr<Mesh> mesh,
                             const std::vector<Transform3D>& at) {
  auto multimesh = std::make_shared<MultiMesh>();
  multimesh->set_mesh(std::move(mesh));
  // The count is set first so that each transform below has an instance to go to.
  multimesh->set_instance_count(static_cast<int>(at.size()));
  for (std::size_t i = 0; i < at.size(); ++i) {
    multimesh->set_instance_transform(static_cast<int>(i), at[i]);
  }
  auto node = std::make_unique<MultiMeshInstance>(std::move(multimesh), label);
  node->set_cast_shadow(ShadowCasting::Off);
  node->set_gi_mode(GiMode::Disabled);
  return parent.add_child(std::move(node));
}

}  // namespace

// Four quarter turns, each centred on an axis: +x is 0, +z is 1, -x is 2 and -z is 3. Height plays
// no part.
int ConservatoryWeatherV4::sector_of(const Vec3& origin) {
  const float turn = (std::atan2(origin.z, origin.x) + kPiF / 4.0f) / (kPiF / 2.0f);
  const int k = static_cast<int>(std::floor(turn)) % 4;
  // The remainder keeps its sign: straight toward -z the turn is -0.5, the floor -1, and adding 4
  // gives sector 3.
  return k < 0 ? k + 4 : k;
}

void ConservatoryWeatherV4::_woodland_ring(Node& garden, const ModelParts& model, const std::vector<Transform3D>& poses,
                                           int band, int lod, LodCache& lod_sources) {
  if (poses.empty() || model.empty()) {
    return;
  }
  std::vector<Transform3D> sectors[4];
  for (const Transform3D& pose : poses) {
    // Sorted by the plant's own origin, not by that of a part, so all parts of one plant share a
    // sector.
    sectors[sector_of(pose.origin)].push_back(pose);
  }
  char label[256];
  for (const ModelPart& part : model.parts) {
    if (!part.mesh) {
      continue;
    }
    // Built once for each part and shared by its sector batches, which differ only in their
    // transforms.
    std::shared_ptr<Mesh> wet = _wet_lod_mesh(part, lod, lod_sources);
    for (int k = 0; k < 4; ++k) {
      if (sectors[k].empty()) {
        continue;
      }
      // Bands are named from 1 and sectors from 0: a part "Fern" in band 0 and sector 2 becomes
      // "FernRing1Sector2".
      std::snprintf(label, sizeof(label), "%sRing%dSector%d", part.name.c_str(), band + 1, k);
      _instance_exterior(garden, label, wet, sectors[k], part.pose);
    }
  }
}

// Makes a new mesh that starts at the asked level and keeps only the coarser ones for distance.
// The cached chain is copied, so other levels can still be built from it.
std::shared_ptr<Mesh> ConservatoryWeatherV4::_wet_lod_mesh(const ModelPart& part, int lod, LodCache& lod_sources) {
  auto mesh = std::make_shared<Mesh>();
  const LodEntry& generated = lods_for(*part.mesh, lod_sources);
  const auto& surfaces = part.mesh->surfaces();
  for (std::size_t s = 0; s < surfaces.size(); ++s) {
    const LodChain& chain = generated.surfaces[s];
    SurfaceArrays arrays = chain.arrays;
    const int n = static_cast<int>(chain.lods.size());
    // With three generated levels, lod 2 gives base 1 and leaves one level for distance. Lod 0 or
    // an empty chain gives -1, which keeps full detail, and a lod past the end takes the coarsest.
    const int base = std::min(lod - 1, n - 1);
    if (base >= 0) {
      arrays.indices = chain.lods[base].indices;
    }
    std::vector<SurfaceLod> distance(chain.lods.begin() + std::max(base + 1, 0), chain.lods.end());
    // Fewer indices than vertices proves that the base level leaves some vertices unused. The
    // distance levels go along because they share the same vertex arrays.
    if (base >= 0 && static_cast<int>(arrays.indices.size()) < arrays.vertex_count()) {
      _compact_lod_vertices(arrays, distance);
    }
    arrays.blend_shapes.clear();
    std::shared_ptr<Material> source = s < part.materials.size() && part.materials[s] ? part.materials[s]
                                                                                        : surfaces[s].material;
    // Read before adding, since a refused surface makes the new mesh's numbers fall behind s.
    const int index = mesh->surface_count();
    if (mesh->try_add_surface(surfaces[s].primitive, std::move(arrays), wet_material(source), surfaces[s].name) ==
        Error::Ok) {
      (void)mesh->surface_set_lods(index, std::move(distance));
    }
  }
  return mesh;
}

// Works on a duplicate, so the source stays dry for its other users. A material of another kind is
// copied unchanged, and null stays null.
std::shared_ptr<Material> ConservatoryWeatherV4::wet_material(const std::shared_ptr<Material>& source) {
  auto* standard = dynamic_cast<const StandardMaterial*>(source.get());
  if (!standard) {
    return source ? source->duplicate() : nullptr;
  }
  auto wet = std::static_pointer_cast<StandardMaterial>(standard->duplicate());
  wet->disable_receive_shadows = true;
  wet->roughness = 0.37f;
  if (wet->transparency == Transparency::AlphaScissor) {
    wet->backlight_enabled = true;
    wet->backlight = Color::from_rgba8(0x26, 0x32, 0x37);
    // Only the colour is darkened; alpha stays as it was, so the cut-out edge does not move.
    wet->albedo_color = Color(wet->albedo_color.r * 0.67f, wet->albedo_color.g * 0.73f, wet->albedo_color.b * 0.71f,
                              wet->albedo_color.a);
    wet->roughness = wet->roughness_texture ? 1.0f : 0.68f;
    wet->metallic = 0.0f;
    wet->specular = 0.19f;
  }
  return wet;
}

// Drops the vertices that no level uses and renumbers the rest in order of first use. Every index
// list that shares these arrays must be passed in, or it would point at the wrong vertices
// afterwards.
void ConservatoryWeatherV4::_compact_lod_vertices(SurfaceArrays& arrays, std::vector<SurfaceLod>& distance_lods) {
  const int old_count = arrays.vertex_count();
  // -1 marks a vertex not yet met; the signed 64-bit type still holds every 32-bit index.
  std::vector<std::int64_t> renumber(static_cast<std::size_t>(old_count), -1);
  std::vector<std::uint32_t> order;
  // The list {7, 3, 7} becomes {0, 1, 0} and adds 7 and 3 to the order. Later lists reuse those
  // numbers.
  auto walk = [&](std::vector<std::uint32_t>& list) {
    for (std::uint32_t& index : list) {
      std::int64_t& number = renumber[index];
      if (number < 0) {
        number = static_cast<std::int64_t>(order.size());
        order.push_back(index);
      }
      index = static_cast<std::uint32_t>(number);
    }
  };
  // The distance levels are walked first, which puts their vertices at the front of the arrays.
  for (SurfaceLod& level : distance_lods) {
    walk(level.indices);
  }
  walk(arrays.indices);

  keep_used(arrays.positions, order, 1, old_count);
  keep_used(arrays.normals, order, 1, old_count);
  keep_used(arrays.tangents, order, 1, old_count);
  keep_used(arrays.colors, order, 1, old_count);
  keep_used(arrays.uvs, order, 1, old_count);
  keep_used(arrays.uv2s, order, 1, old_count);
  for (CustomChannel& channel : arrays.custom) {
    // The values per vertex come from the old count: 4000 values for 1000 vertices give a stride
    // of 4. This needs at least one vertex, which _wet_lod_mesh ensures by calling only when
    // vertices outnumber indices.
    keep_used(channel.data, order, channel.data.size() / static_cast<std::size_t>(old_count), old_count);
  }
  if (!arrays.bones.empty()) {
    keep_used(arrays.bones, order, arrays.bones.size() / static_cast<std::size_t>(old_count), old_count);
  }
  if (!arrays.weights.empty()) {
    keep_used(arrays.weights, order, arrays.weights.size() / static_cast<std::size_t>(old_count), old_count);
  }
  for (BlendShapeArrays& shape : arrays.blend_shapes) {
    keep_used(shape.positions, order, 1, old_count);
    keep_used(shape.normals, order, 1, old_count);
  }
}

MultiMeshInstance* ConservatoryWeatherV4::_instance_exterior(Node& parent, const std::string& label,
                                                             std::shared_ptr<Mesh> mesh,
                                                             const std::vector<Transform3D>& transforms,
                                                             const Transform3D& mesh_pose) {
  std::vector<Transform3D> at;
  at.reserve(transforms.size());
  for (const Transform3D& t : transforms) {
    // The part's pose within the model applies first, then the place of the whole model; swapped,
    // a part's offset would not turn with its model.
    at.push_back(t * mesh_pose);
  }
  return add_batch(parent, label, std::move(mesh), at);
}

// Returns the same pointer when nothing changes and an altered duplicate otherwise, so a shared
// source is never modified.
std::shared_ptr<Material> ConservatoryWeatherV4::estate_material(const std::shared_ptr<Material>& source) {
  auto* standard = dynamic_cast<const StandardMaterial*>(source.get());
  if (!standard) {
    return source;
  }
  if (standard->resource_name() == "Estate | damp sandstone") {
    auto damp = std::static_pointer_cast<StandardMaterial>(standard->duplicate());
    // The darkening is done in linear light and converted back. The new colour is built opaque, so
    // the alpha is restored on its own.
    const Color linear = standard->albedo_color.srgb_to_linear();
    damp->albedo_color = Color(linear.r * 0.62f, linear.g * 0.7f, linear.b * 0.65f, 1.0f).linear_to_srgb();
    damp->albedo_color.a = standard->albedo_color.a;
    damp->roughness = 0.46f;
    return damp;
  }
  if (standard->transparency == Transparency::Alpha || standard->transparency == Transparency::AlphaDepthPrePass) {
    auto glass = std::static_pointer_cast<StandardMaterial>(standard->duplicate());
    // Hashed alpha drops pixels instead of blending them, so instances in one batch need no
    // sorting by distance.
    glass->transparency = Transparency::AlphaHash;
    glass->albedo_color.a = 0.74f;
    glass->emission_energy = standard->emission_energy * 3.2f;
    return glass;
  }
  return source;
}

void ConservatoryWeatherV4::_instance_estate_model(Node& garden, const ModelParts& model, const std::string& label,
                                                   const std::vector<Transform3D>& poses) {
  if (poses.empty()) {
    return;
  }
  for (const ModelPart& part : model.parts) {
    if (!part.mesh) {
      continue;
    }
    // Materials are set on the mesh itself, so a copy is needed to leave the model's own mesh as
    // it was.
    std::shared_ptr<Mesh> copy = part.mesh->duplicate();
    for (int s = 0; s < copy->surface_count(); ++s) {
      std::shared_ptr<Material> own = static_cast<std::size_t>(s) < part.materials.size() && part.materials[s]
                                          ? part.materials[s]
                                          : copy->surface_material(s);
      std::shared_ptr<Material> changed = estate_material(own);
      if (changed != own) {
        copy->surface_set_material(s, std::move(changed));
      }
    }
    // Each part becomes a single batch over all poses, without the sectors used for the plants.
    _instance_exterior(garden, label + "_" + part.name, std::move(copy), poses, part.pose);
  }
}

}  // namespace orv::shell
