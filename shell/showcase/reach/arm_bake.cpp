/*
 * Copies each surface's arrays and fills the spare vertex channels from them, leaving the source
 * mesh untouched. Bind names are first turned into two weight tables, which the vertex loop then
 * blends by each vertex's skin influences. The bake is all or nothing: the first surface that
 * fails a check ends it with a null mesh and the reason.
 */
#include "shell/showcase/reach/arm_bake.h"

#include <cmath>
#include <vector>

#include "engine/math/scalar.h"
#include "engine/render/mesh.h"
#include "engine/render/skin.h"

namespace orv::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

ArmBake fail(int surface, const char* why) { return {nullptr, "surface " + std::to_string(surface) + ": " + why}; }

}  // namespace

float finger_weight(std::string_view bone) {
  if (ends_with(bone, "Proximal") || ends_with(bone, "Intermediate")) return 1.0f;
  return ends_with(bone, "Distal") ? 0.5f : 0.0f;
}

float pad_weight(std::string_view bone) {
  if (ends_with(bone, "Tip")) return 1.0f;
  return ends_with(bone, "Distal") ? 0.7f : 0.0f;
}

ArmBake bake_arm_attributes(const Mesh& source, const Skin& skin) {
  std::vector<float> fingers;
  std::vector<float> pads;
  // Both tables are indexed by bind, because a vertex's bone numbers index the skin's binds. A
  // nameless bind would match no suffix and quietly weigh 0, so it is refused.
  for (const Skin::Bind& b : skin.binds()) {
    if (b.name.empty()) return {nullptr, "skin: a bind has no bone name"};
    fingers.push_back(finger_weight(b.name));
    pads.push_back(pad_weight(b.name));
  }
  auto mesh = std::make_shared<Mesh>();
  for (int s = 0; s < source.surface_count(); ++s) {
    const Surface& surface = *source.surface(s);
    if (surface.primitive != PrimitiveType::Triangles) return fail(s, "not a triangle list");
    SurfaceArrays a = surface.arrays;
    const std::size_t n = a.positions.size();
    if (a.normals.size() != n) return fail(s, "no normals");
    if (a.colors.size() != n) return fail(s, "no vertex colours");
    if (a.uvs.size() != n) return fail(s, "no texture UV");
    if (a.bones.size() != n * kBonesPerVertex || a.weights.size() != n * kBonesPerVertex)
      return fail(s, "no bone influences");
    CustomChannel normal{3, std::vector<float>(n * 3), ""};
    CustomChannel own_uv{2, std::vector<float>(n * 2), ""};
    a.uv2s.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
      float blue = 0.0f;
      float alpha = 0.0f;
      for (int k = 0; k < kBonesPerVertex; ++k) {
        const std::uint32_t b = a.bones[v * kBonesPerVertex + std::size_t(k)];
        const float w = a.weights[v * kBonesPerVertex + std::size_t(k)];
        // Unused slots are skipped before the range check, so a zero weight may carry any index.
        if (w == 0.0f) continue;
        if (b >= fingers.size()) return fail(s, "an influence names no bind");
        blue += w * fingers[b];
        alpha += w * pads[b];
      }
      // A vertex 0.6 on a Proximal and 0.4 on a Distal bind gets blue 0.6 + 0.4 * 0.5 = 0.8 and
      // alpha 0.4 * 0.7 = 0.28.
      a.colors[v].b = blue;
      a.colors[v].a = alpha;
      const Vec3 nrm = a.normals[v];
      const Vec3 unit = length_squared(nrm) <= 0.00000001f ? Vec3(0, 1, 0) : normalized(nrm);
      normal.data[v * 3] = unit.x;
      normal.data[v * 3 + 1] = unit.y;
      normal.data[v * 3 + 2] = unit.z;
      // The texture UV must be saved before the slot is overwritten below.
      own_uv.data[v * 2] = a.uvs[v].x;
      own_uv.data[v * 2 + 1] = a.uvs[v].y;
      const Vec3 p = a.positions[v];
      const float side = std::abs(p.x);
      a.uvs[v] = Vec2(side, p.z);
      // At 0.29 m from the mid-plane, halfway through the fade range, the second value is 0.5.
      a.uv2s[v] = Vec2(p.y - 1.38f, float(smoothstep(SHOULDER_FADE_START_X, SHOULDER_FADE_END_X, side)));
    }
    a.custom[0] = std::move(normal);
    a.custom[1] = std::move(own_uv);
    a.blend_shapes.clear();
    if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(a), surface.material, surface.name) != Error::Ok)
      return fail(s, "the baked arrays do not validate");
  }
  return {mesh, ""};
}

}  // namespace orv::shell
