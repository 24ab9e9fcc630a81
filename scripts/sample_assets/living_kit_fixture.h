#pragma once

// The living-scale flight's protein kit as the sample package ships it and
// the tests write it: one GLB under every kit id the machines ask for, and
// the manifest with each asset's bounds and hinge, read through `Kit`. Every
// mesh carries vertex colours and a cavity term in uv.x; the nucleosome
// also carries DNA rails: vertices at uv.v 0.08 in the rail palette, with
// one band of triangles made of rail vertices only.
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "scripts/sample_assets/gltf_fixture.h"

namespace orv::test {

struct LivingKitAsset {
  const char* id;
  Vec3 size_nm;
};

inline constexpr std::array<LivingKitAsset, 19> kLivingKitAssets{{
    {"receptor_nicotinic_7smm", {8, 16, 8}}, {"receptor_integrin_8gcd", {10, 20, 10}},
    {"receptor_glua2_5weo", {14, 18, 10}},   {"receptor_trpv1_5irz", {10, 12, 10}},
    {"lipid_cluster_7smm", {6, 2, 6}},       {"crowd_proteasome_6msb", {11, 15, 11}},
    {"crowd_tric_7wu7", {16, 15, 16}},       {"crowd_prefoldin_7wu7", {10, 9, 6}},
    {"crowd_timeless_7pfo", {8, 10, 6}},     {"crowd_ribosome_6qzp", {25, 25, 25}},
    {"tubulin_dimer_9l7m", {8, 4, 4}},       {"kinesin_head_9l7m", {7, 4, 4}},
    {"nucleosome_1aoi", {11, 6, 11}},        {"replisome_7pfo", {20, 15, 15}},
    {"replisome_mcm_7pfo", {15, 12, 15}},    {"kinesin_macro_9l7m", {60, 8, 8}},
    {"ribosome_macro_6qzp", {25, 25, 25}},   {"human_stator_8h9s", {10, 14, 10}},
    {"human_rotor_8h9s", {10, 8, 10}},
}};

// The sRGB colours the nucleosome's DNA rails are painted in.
inline constexpr std::array<std::uint32_t, 4> kLivingRailPalette{0xF58C65, 0x47C9D0, 0x62D5A3, 0xBB75DD};
inline constexpr float kLivingRailV = 0.08f;
inline constexpr const char* kLivingRailedId = "nucleosome_1aoi";

// Latitude lines of the tests' small sphere, pole to pole, and meridians.
inline constexpr int kLivingKitLines = 7;
inline constexpr int kLivingKitMeridians = 8;

// How finely a kit mesh is cut, and whether its surface is lumpy. The
// tests' small sphere is the default; the sample package's meshes carry
// more triangles than the headset's reductions ask for (3,200), so those
// reductions have something to do.
struct LivingMeshShape {
  int lines = kLivingKitLines;
  int meridians = kLivingKitMeridians;
  bool lumpy = false;
};
inline constexpr LivingMeshShape kLivingSampleShape{33, 56, true};
// Triangles of a mesh of that shape: no triangles at the two pole lines.
inline constexpr int living_triangles(const LivingMeshShape& s) { return 2 * s.meridians * (s.lines - 2); }

// A closed UV sphere spanning `size_nm` about the origin, without
// degenerate pole triangles, wound as glTF has it (counter-clockwise seen
// from outside). With `rails` the two middle latitude lines are rail
// vertices (uv.v 0.08, palette colours), so the band between them is all
// rail. A lumpy surface sinks at most 6% inside the sphere, so the mesh
// still touches its bounds along every axis.
inline std::string living_protein_glb(const Vec3& size_nm, bool rails, const LivingMeshShape& shape = {}) {
  const int lines = shape.lines, meridians = shape.meridians;
  const int mid = (lines - 1) / 2;
  std::vector<float> xyz, normal, uv, rgba;
  std::vector<std::uint16_t> idx;
  const float pi = 3.14159265f;
  for (int r = 0; r < lines; ++r)
    for (int m = 0; m < meridians; ++m) {
      const float polar = pi * static_cast<float>(r) / static_cast<float>(lines - 1);
      const float around = 2 * pi * static_cast<float>(m) / static_cast<float>(meridians);
      const Vec3 n(std::sin(polar) * std::cos(around), std::cos(polar), std::sin(polar) * std::sin(around));
      // Lumps vanish along the axes (sin of polar and around terms), so the
      // extremes stay on the bounds.
      const float lump = shape.lumpy ? 0.06f * std::pow(std::sin(2 * polar) * std::sin(3 * around), 2.0f) : 0.0f;
      const Vec3 p = n * size_nm * (0.5f * (1.0f - lump));
      xyz.insert(xyz.end(), {p.x, p.y, p.z});
      normal.insert(normal.end(), {n.x, n.y, n.z});
      const bool rail = rails && (r == mid || r == mid + 1);
      // glTF vertex colours are linear.
      const std::uint32_t hex = kLivingRailPalette[static_cast<std::size_t>(m) % 4];
      const Color srgb = rail ? Color::from_rgba8((hex >> 16) & 0xff, (hex >> 8) & 0xff, hex & 0xff)
                              : Color(0.62f + 0.1f * n.y, 0.6f, 0.58f - 0.1f * n.x, 1.0f);
      const Color linear = srgb.srgb_to_linear();
      rgba.insert(rgba.end(), {linear.r, linear.g, linear.b, 1.0f});
      const float cavity = 0.5f + 0.5f * std::sin(3 * n.x + 2 * n.z);
      uv.insert(uv.end(), {cavity, rail ? kLivingRailV : 0.5f});
    }
  for (int r = 0; r + 1 < lines; ++r)
    for (int m = 0; m < meridians; ++m) {
      const auto a = static_cast<std::uint16_t>(r * meridians + m);
      const auto b = static_cast<std::uint16_t>(r * meridians + (m + 1) % meridians);
      const auto c = static_cast<std::uint16_t>(a + meridians), d = static_cast<std::uint16_t>(b + meridians);
      if (r > 0) idx.insert(idx.end(), {a, b, c});
      if (r + 2 < lines) idx.insert(idx.end(), {b, d, c});
    }
  GltfFixture g;
  const int positions = g.add_positions(xyz);
  const auto floats = [&](const std::vector<float>& v, std::size_t width, const char* type) {
    return g.add_accessor(g.add_view(v.data(), v.size() * sizeof(float)), 5126, v.size() / width, type);
  };
  const int mesh = g.add_mesh(positions, g.add_indices16(idx));
  Record& attributes = g.doc["meshes"][mesh]["primitives"][0]["attributes"];
  attributes["NORMAL"] = floats(normal, 3, "VEC3");
  attributes["TEXCOORD_0"] = floats(uv, 2, "VEC2");
  attributes["COLOR_0"] = floats(rgba, 4, "VEC4");
  g.set_scene({g.add_node(Record{{"mesh", mesh}, {"name", "Protein"}})});
  return g.glb();
}

// The manifest record: bounds about the origin, a hinge at the top, and a
// linker hinge for the motor head.
inline Record living_kit_record(const LivingKitAsset& a) {
  const Vec3 h = a.size_nm * 0.5f;
  Record record{{"file", std::string(a.id) + ".glb"},
                {"bounds_nm", {{"min", {-h.x, -h.y, -h.z}}, {"max", {h.x, h.y, h.z}}}},
                {"hinge", {{"pivot_nm", {0.0, h.y, 0.0}}, {"axis", {0.0, 0.0, 1.0}}}}};
  if (std::string(a.id) == "kinesin_head_9l7m")
    record["domain_hinges"] = {{"linker", {{"pivot_nm", {h.x, 0.0, 0.0}}, {"axis", {0.0, 1.0, 0.0}}}}};
  return record;
}

// Writes every asset and the manifest into `dir` (made when missing).
inline void write_living_kit(const std::string& dir, const LivingMeshShape& shape = {}) {
  std::filesystem::create_directories(dir);
  Record assets = Record::object();
  for (const LivingKitAsset& a : kLivingKitAssets) {
    std::ofstream(dir + "/" + a.id + ".glb", std::ios::binary)
        << living_protein_glb(a.size_nm, std::string(a.id) == kLivingRailedId, shape);
    assets[a.id] = living_kit_record(a);
  }
  std::ofstream(dir + "/pdb_manifest.json", std::ios::binary) << Record{{"assets", assets}}.dump();
}

}  // namespace orv::test
