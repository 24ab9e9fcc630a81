/*
 * Builds and drives the atomic act: a histone atom cloud read from a binary file, a glowing sphere
 * at the node's origin and a replication fork as a child. The closures from build_stages() must
 * run in order, and build() simply runs them all at once. Afterwards animate() feeds the clock and
 * the node's placement to the spool's shader, while the fade set by set_act_v_fade() is stored and
 * applied to the spool by the next set_hero_frame(). Apart from that, wrapped_nucleosome() derives
 * a mesh with its rail triangles removed and caches it in the kit.
 */
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <glm/geometric.hpp>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/pdb_kit.h"

namespace orv::shell {
namespace {

// A name's position here is the chain's index in HistoneAtoms::chains and in CHAINS, so reordering
// the names would recolour the chains and misalign the burial bytes.
constexpr const char* kChainNames[8] = {"A", "B", "C", "D", "E", "F", "G", "H"};

// The histone file: "ORVHIST1", then entries of a one-byte name length, the
// name, a little-endian 32-bit count and the payload: count (x, y, z, r)
// float quadruples for a chain, count bytes for "nearby".
struct Reader {
  const std::string& bytes;
  std::size_t at = 0;
  bool take(void* out, std::size_t n) {
    // at never passes the end, so this subtraction cannot wrap, while at + n could overflow. With
    // 20 bytes and at = 12, asking for 9 fails and leaves at and the output untouched.
    if (n > bytes.size() - at) return false;
    std::memcpy(out, bytes.data() + at, n);
    at += n;
    return true;
  }
};

}  // namespace

const std::array<std::uint32_t, 8> DnaReplisomeClimax::CHAINS{0xA56CC9, 0x6452A7, 0xA66AAA, 0x7547AE,
                                                              0x966CBB, 0x634FA3, 0xA760B0, 0x6C51A5};

// Added to what is behind it without writing depth, so atoms stay visible through the glow. At
// full fade the alpha is 0.14 facing the eye and 0.21 at the rim, with a minimum near 0.117 in
// between.
const std::string DnaReplisomeClimax::DENSITY = R"(shader_type spatial;
render_mode unshaded, blend_add, cull_back, depth_draw_never;

uniform float act_v_fade = 1.0;

void fragment() {
  float c = clamp(dot(normalize(NORMAL), normalize(VIEW)), 0.0, 1.0);
  float rim = (1.0 - c) * (1.0 - c);
  ALBEDO = mix(vec3(0.08, 0.65, 0.87), vec3(0.52, 0.84, 1.0), rim);
  ALPHA = act_v_fade * (0.14 * c + 0.21 * rim);
}
)";

int HistoneAtoms::atom_count() const {
  int n = 0;
  for (const auto& chain : chains) n += static_cast<int>(chain.size());
  return n;
}

// Up to 15 neighbours leave an atom at 1.0, 34 give about 0.70, and 54 or more give 0.38. The
// result becomes COLOR.a, which the shader also uses for opacity up to 0.42, so the darkest atoms
// are still about 97 percent opaque.
float DnaReplisomeClimax::exposure(std::uint8_t nearby) {
  return static_cast<float>(1.0 + (0.38 - 1.0) * smoothstep(15, 54, nearby));
}

// A fault in the chains rejects the whole file, because the spool would have holes, whereas bad
// burial data only costs the shading. Chains may come in any order, and one with a count of 0
// still counts as present.
std::optional<HistoneAtoms> DnaReplisomeClimax::read_histones(const std::string& path) {
  const std::optional<std::string> bytes = fs::read_file(path);
  const auto fail = [&](const char* why) -> std::optional<HistoneAtoms> {
    log::error("histone atoms: %s: %s", log::escape(path).c_str(), why);
    return std::nullopt;
  };
  if (!bytes) return fail("unreadable");
  Reader in{*bytes};
  char magic[8];
  if (!in.take(magic, 8) || std::memcmp(magic, "ORVHIST1", 8) != 0) return fail("not a histone file");
  HistoneAtoms out;
  std::array<bool, 8> seen{};
  std::optional<std::vector<std::uint8_t>> nearby;
  while (in.at < bytes->size()) {
    std::uint8_t length = 0;
    // The length is a single byte, at most 255, so a name always fits.
    char name[256];
    std::uint32_t count = 0;
    if (!in.take(&length, 1) || !in.take(name, length) || !in.take(&count, 4)) return fail("truncated entry");
    const std::string key(name, length);
    if (key == "nearby") {
      // Clamped to the bytes left, so a corrupt count cannot demand a huge allocation.
      std::vector<std::uint8_t> values(std::min<std::size_t>(count, bytes->size() - in.at));
      if (!in.take(values.data(), values.size())) return fail("truncated entry");
      // A short burial entry is still the file's last word on burial; it is
      // checked against the atom count below.
      const bool whole = values.size() == count;
      nearby = std::move(values);
      if (!whole) break;
      continue;
    }
    const auto chain = std::find(std::begin(kChainNames), std::end(kChainNames), key);
    if (chain == std::end(kChainNames)) return fail("unknown entry");
    const auto index = static_cast<std::size_t>(chain - std::begin(kChainNames));
    if (seen[index]) return fail("repeated chain");
    // Dividing the remainder avoids overflow in count * 16 and bounds the resize below: 40 bytes
    // left hold 2 atoms, so a count of 3 is refused.
    if (count > (bytes->size() - in.at) / 16) return fail("truncated chain");
    std::vector<Vec4>& atoms = out.chains[index];
    atoms.resize(count);
    if (!in.take(atoms.data(), count * sizeof(Vec4))) return fail("truncated chain");
    // The radius becomes the instance's scale, so zero or a negative value would give a collapsed
    // or mirrored sphere.
    for (const Vec4& a : atoms)
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.z) || !std::isfinite(a.w) || a.w <= 0)
        return fail("an atom is not finite");
    seen[index] = true;
  }
  if (!std::all_of(seen.begin(), seen.end(), [](bool b) { return b; })) return fail("a chain is missing");
  if (!nearby || static_cast<int>(nearby->size()) != out.atom_count()) {
    log::error("histone atoms: %s: %d burial bytes for %d atoms; every atom drawn exposed",
               log::escape(path).c_str(), nearby ? static_cast<int>(nearby->size()) : 0, out.atom_count());
  } else {
    out.nearby = std::move(*nearby);
  }
  return out;
}

std::string DnaReplisomeClimax::package_dir() const {
  return tree() ? tree()->paths().package_dir() : Paths::from_environment().package_dir();
}

// Each call makes a new material, so parameters set on the spool do not reach the fork, although
// both use PROTEIN_SPHERES.
std::shared_ptr<ShaderMaterial> DnaReplisomeClimax::shader_material(const std::string& source) const {
  return std::make_shared<ShaderMaterial>(Shader::from_code(source, package_dir()));
}

void DnaReplisomeClimax::build(Kit* kit) {
  for (const std::function<void()>& stage : build_stages(kit)) stage();
}

// Marked as built when the stages are handed out, not when they run, so a second call returns an
// empty list even if the first was dropped. The closures hold this node's pointer, and the node
// must outlive them.
std::vector<std::function<void()>> DnaReplisomeClimax::build_stages(Kit*) {
  if (built_) return {};
  built_ = true;
  std::vector<std::function<void()>> stages{[this] { _build_spool_and_glow(); }};
  // The fork a stage of its own a piece, its stages known once it hangs.
  auto fork_stages = std::make_shared<std::vector<std::function<void()>>>();
  for (int k = 0; k < Fork::BUILD_STAGES; ++k)
    stages.push_back([this, fork_stages, k] {
      // The fork joins the tree before its stages are made because its build reads its global
      // transform. Later stages index the list filled here, so running one of them first would
      // read past its end.
      if (k == 0) {
        fork_ = add_child(std::make_unique<Fork>("ReplicationFork"), true);
        *fork_stages = fork_->build_stages(shader_material(PROTEIN_SPHERES), ANGSTROM);
      }
      (*fork_stages)[static_cast<std::size_t>(k)]();
      if (k + 1 == Fork::BUILD_STAGES) fork_stages->clear();
    });
  return stages;
}

void DnaReplisomeClimax::_build_spool_and_glow() {
  // Set before the fork is built, since the fork's global transform includes it. animate()
  // measures the same scale again to get the size of an Ångström in the world.
  set_scale(Vec3(0.001f));
  const auto unit = static_cast<float>(ANGSTROM);

  spool_material_ = shader_material(PROTEIN_SPHERES);
  spool_material_->set_render_priority(-8);
  spool_material_->set_parameter("fog_mix", 1.0f);
  if (const std::optional<HistoneAtoms> atoms = read_histones(package_dir() + "/" + HISTONES)) {
    const Transform3D pose = Wrap::octamer_pose().transform();
    auto buffer = std::make_shared<MultiMesh>();
    // Colours and custom data are switched on before the stride is read, because it has to include
    // their eight floats.
    buffer->set_use_colors(true);
    buffer->set_use_custom_data(true);
    buffer->set_mesh(primitives::quad({.size = Vec2(1.0f)}));
    buffer->set_instance_count(atoms->atom_count());
    const int stride = buffer->stride();
    std::vector<float> data(static_cast<std::size_t>(atoms->atom_count() * stride));
    // Runs on across chains A to H, so the burial bytes must follow that order whatever the order
    // of the chains in the file.
    std::size_t i = 0;
    for (std::size_t j = 0; j < 8; ++j) {
      const Color tint = pigment(CHAINS[j]).srgb_to_linear();
      for (const Vec4& a : atoms->chains[j]) {
        float* out = data.data() + i * static_cast<std::size_t>(stride);
        MultiMesh::write_transform(out, Transform3D(Basis::from_scale(Vec3(a.w * unit)), (pose * Vec3(a)) * unit));
        const float alpha = atoms->nearby.empty() ? 1.0f : exposure(atoms->nearby[i]);
        float* rest = out + stride - 8;
        // Colour and burial, then the custom data: no contact row, the radius, no glint and a
        // jitter weight of 0.85, which limits the motion to 0.105 * 0.85 = 0.089 Å per axis.
        for (float f : {tint.r, tint.g, tint.b, alpha, 0.0f, a.w, 0.0f, 0.85f}) *rest++ = f;
        ++i;
      }
    }
    (void)buffer->set_buffer(std::move(data));
    auto node = std::make_unique<MultiMeshInstance>(std::move(buffer), "HistoneOctamer1AOI");
    node->set_material_override(spool_material_);
    node->set_cast_shadow(ShadowCasting::Off);
    // The shader turns and enlarges the quads towards the eye, so the drawn spheres reach beyond
    // bounds taken from the flat quads.
    node->set_extra_cull_margin(0.04f);
    spool_ = add_child(std::move(node), true);
  }

  auto sphere = std::make_shared<Mesh>();
  const float r = 1.3f * unit;
  sphere->add_surface(PrimitiveType::Triangles, primitives::sphere_arrays({.radius = r,
                                                                                 .height = 2 * r,
                                                                                 .radial_segments = 12,
                                                                                 .rings = 5}));
  hero_material_ = shader_material(DENSITY);
  // The fade may have been set before the material existed, so the stored value is applied now.
  hero_material_->set_parameter("act_v_fade", static_cast<float>(act_fade_));
  auto glow = std::make_unique<MeshInstance>(std::move(sphere), "OxygenDensity");
  glow->set_material_override(hero_material_);
  glow->set_cast_shadow(ShadowCasting::Off);
  hero_ = add_child(std::move(glow), true);
}

void DnaReplisomeClimax::animate(double t) {
  if (fork_ && fork_->is_visible()) fork_->animate(t);
  if (!spool_material_) return;
  const Transform3D& global = global_transform();
  spool_material_->set_parameter("thermal_clock", static_cast<float>(t));
  spool_material_->set_parameter("angstrom_world_m",
                                       glm::length(global.basis[0]) * static_cast<float>(ANGSTROM));
  spool_material_->set_parameter("hero_origin", global.origin);
}

void DnaReplisomeClimax::set_act_v_fade(double alpha) {
  act_fade_ = alpha;
  if (hero_material_) hero_material_->set_parameter("act_v_fade", static_cast<float>(alpha));
}

void DnaReplisomeClimax::set_detail_fade(double alpha) {
  if (spool_material_) spool_material_->set_parameter("thermal_gain", static_cast<float>(alpha));
}

// Uses the fade stored by set_act_v_fade(), which should therefore be called first in a frame. The
// glow disappears at 494, the frame where the spool's own fade begins.
void DnaReplisomeClimax::set_hero_frame(double frame) {
  if (fork_) fork_->present(frame);
  if (hero_) hero_->set_visible(frame < 494 && act_fade_ > 0);
  if (spool_material_)
    spool_material_->set_parameter("helix_alpha",
                                         static_cast<float>(LivingJourney::quintic(494, 508, frame) * act_fade_));
}

std::shared_ptr<Mesh> DnaReplisomeClimax::wrapped_nucleosome(Kit& kit, int triangle_target) {
  char key[96];
  std::snprintf(key, sizeof key, "%s/wrapped_rails/%d", SPOOL_ID, triangle_target);
  if (const auto it = kit.variants.find(key); it != kit.variants.end()) return it->second;
  std::shared_ptr<Mesh> source = kit.mesh(SPOOL_ID, triangle_target);
  if (!source || source->surface_count() == 0) return source;
  const SurfaceArrays& arrays = source->surface(0)->arrays;
  // A vertex without a UV or a colour does not count as rail, so a mesh lacking them keeps its
  // triangles.
  const auto rail = [&](std::uint32_t v) {
    return v < arrays.uvs.size() && v < arrays.colors.size() && _rail_vertex(arrays.colors[v], arrays.uvs[v]);
  };
  std::vector<std::uint32_t> kept;
  const std::vector<std::uint32_t>& ix = arrays.indices;
  // A triangle goes only if all three corners are rail, which keeps those joining a rail to the
  // rest. The vertices are not compacted, so the remaining indices stay valid.
  for (std::size_t t = 0; t + 2 < ix.size(); t += 3)
    if (!rail(ix[t]) || !rail(ix[t + 1]) || !rail(ix[t + 2])) kept.insert(kept.end(), {ix[t], ix[t + 1], ix[t + 2]});
  // If nothing or everything would be removed, the source itself is returned. A trailing partial
  // triangle is left out of the comparison: 10 indices with 9 kept count as unchanged.
  if (kept.empty() || kept.size() == ix.size() - ix.size() % 3) return source;
  SurfaceArrays out = arrays;
  out.indices = std::move(kept);
  auto mesh = std::make_shared<Mesh>();
  if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(out)) != Error::Ok) return source;
  mesh->set_custom_aabb(source->aabb());
  kit.variants[key] = mesh;
  return mesh;
}

// A rail vertex needs both the UV mark, v within 0.0001 of 0.08, and a colour within 0.008 of one
// of four pigments in linear RGB; 0.000064 is that distance squared.
bool DnaReplisomeClimax::_rail_vertex(const Color& vertex, const Vec2& uv) {
  if (std::abs(uv.y - 0.08f) > 0.0001f) return false;
  // Mesh colours are kept in sRGB, as the importer hands them out.
  const Color linear = vertex.srgb_to_linear();
  for (std::uint32_t hex : {0xF58C65u, 0x47C9D0u, 0x62D5A3u, 0xBB75DDu}) {
    const Color p = pigment(hex).srgb_to_linear();
    const Vec3 d(linear.r - p.r, linear.g - p.g, linear.b - p.b);
    if (glm::dot(d, d) <= 0.000064f) return true;
  }
  return false;
}

SurfaceArrays DnaReplisomeClimax::Surface::sphere_arrays(int radial, int rings) {
  SurfaceArrays arrays =
      primitives::sphere_arrays({.radius = 1.0f, .height = 2.0f, .radial_segments = radial, .rings = rings});
  std::vector<std::uint32_t> kept;
  kept.reserve(arrays.indices.size());
  for (std::size_t t = 0; t + 2 < arrays.indices.size(); t += 3) {
    const Vec3& a = arrays.positions[arrays.indices[t]];
    const Vec3& b = arrays.positions[arrays.indices[t + 1]];
    const Vec3& c = arrays.positions[arrays.indices[t + 2]];
    const Vec3 face = glm::cross(b - a, c - a);
    // Triangles that touch a pole can have two corners at one point and no area. The squared cross
    // product finds them without relying on how the rings are indexed.
    if (glm::dot(face, face) <= 1e-16f) continue;
    kept.insert(kept.end(), {arrays.indices[t], arrays.indices[t + 1], arrays.indices[t + 2]});
  }
  arrays.indices = std::move(kept);
  return arrays;
}

}  // namespace orv::shell
