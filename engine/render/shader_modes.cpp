/*
 * Turns the names on a shader's render_mode line into a RenderModes value. Two constant tables,
 * one for spatial and one for sky shaders, pair each name with a conflict group and a small
 * function that sets the matching field. The parser picks the table by shader kind, looks names up
 * in written order, checks each against the groups already used and then applies it. Nothing is
 * kept between calls.
 */
#include "engine/render/shader_modes.h"

#include <string_view>

namespace orv {

namespace {

// Modes that choose one value of a setting; two of the same group conflict.
enum class Group { None, Blend, Cull, DepthDraw, Diffuse, Specular, SkyResolution };

// One row of a table. The apply functions capture nothing, so they convert to plain function
// pointers and the tables can be constexpr.
struct ModeRule {
  std::string_view name;
  Group group;
  void (*apply)(RenderModes&);
};

// Rows in a group other than None exclude one another, while None rows combine freely with
// anything. A new mode that assigns a field another row also assigns needs a shared group, or the
// later name would silently win.
constexpr ModeRule kSpatial[] = {
    {"blend_mix", Group::Blend, [](RenderModes& m) { m.blend = BlendMode::Mix; }},
    {"blend_add", Group::Blend, [](RenderModes& m) { m.blend = BlendMode::Add; }},
    {"blend_sub", Group::Blend, [](RenderModes& m) { m.blend = BlendMode::Subtract; }},
    {"blend_mul", Group::Blend, [](RenderModes& m) { m.blend = BlendMode::Multiply; }},
    {"blend_premul_alpha", Group::Blend, [](RenderModes& m) { m.blend = BlendMode::PremultipliedAlpha; }},
    {"cull_back", Group::Cull, [](RenderModes& m) { m.cull = CullMode::Back; }},
    {"cull_front", Group::Cull, [](RenderModes& m) { m.cull = CullMode::Front; }},
    {"cull_disabled", Group::Cull, [](RenderModes& m) { m.cull = CullMode::Disabled; }},
    {"depth_draw_opaque", Group::DepthDraw, [](RenderModes& m) { m.depth_draw = DepthDraw::OpaqueOnly; }},
    {"depth_draw_always", Group::DepthDraw, [](RenderModes& m) { m.depth_draw = DepthDraw::Always; }},
    {"depth_draw_never", Group::DepthDraw, [](RenderModes& m) { m.depth_draw = DepthDraw::Never; }},
    {"depth_prepass_alpha", Group::None, [](RenderModes& m) { m.depth_prepass_alpha = true; }},
    {"depth_test_disabled", Group::None, [](RenderModes& m) { m.depth_test = false; }},
    {"unshaded", Group::None, [](RenderModes& m) { m.unshaded = true; }},
    {"diffuse_burley", Group::Diffuse, [](RenderModes& m) { m.diffuse = DiffuseModel::Burley; }},
    {"diffuse_lambert", Group::Diffuse, [](RenderModes& m) { m.diffuse = DiffuseModel::Lambert; }},
    {"diffuse_lambert_wrap", Group::Diffuse, [](RenderModes& m) { m.diffuse = DiffuseModel::LambertWrap; }},
    {"diffuse_toon", Group::Diffuse, [](RenderModes& m) { m.diffuse = DiffuseModel::Toon; }},
    {"specular_schlick_ggx", Group::Specular, [](RenderModes& m) { m.specular = SpecularModel::SchlickGGX; }},
    {"specular_toon", Group::Specular, [](RenderModes& m) { m.specular = SpecularModel::Toon; }},
    {"specular_disabled", Group::Specular, [](RenderModes& m) { m.specular = SpecularModel::Disabled; }},
    {"fog_disabled", Group::None, [](RenderModes& m) { m.fog = false; }},
    {"ambient_light_disabled", Group::None, [](RenderModes& m) { m.ambient_light = false; }},
    {"shadows_disabled", Group::None, [](RenderModes& m) { m.shadows = false; }},
    {"shadow_to_opacity", Group::None, [](RenderModes& m) { m.shadow_to_opacity = true; }},
    {"vertex_lighting", Group::None, [](RenderModes& m) { m.vertex_lighting = true; }},
    {"skip_vertex_transform", Group::None, [](RenderModes& m) { m.skip_vertex_transform = true; }},
    {"world_vertex_coords", Group::None, [](RenderModes& m) { m.world_vertex_coords = true; }},
    {"ensure_correct_normals", Group::None, [](RenderModes& m) { m.ensure_correct_normals = true; }},
    {"wireframe", Group::None, [](RenderModes& m) { m.wireframe = true; }},
    {"alpha_to_coverage", Group::None, [](RenderModes& m) { m.alpha_to_coverage = true; }},
    {"alpha_to_coverage_and_one", Group::None, [](RenderModes& m) { m.alpha_to_coverage_and_one = true; }},
    {"particle_trails", Group::None, [](RenderModes& m) { m.particle_trails = true; }},
    {"sss_mode_skin", Group::None, [](RenderModes& m) { m.sss_mode_skin = true; }},
    {"holdout", Group::None, [](RenderModes& m) { m.holdout = true; }},
};

// The two resolution passes set separate flags, so only their shared group keeps both from being
// true at once. Fog here clears sky_fog and leaves the spatial fog field alone.
constexpr ModeRule kSky[] = {
    {"use_half_res_pass", Group::SkyResolution, [](RenderModes& m) { m.sky_half_res_pass = true; }},
    {"use_quarter_res_pass", Group::SkyResolution, [](RenderModes& m) { m.sky_quarter_res_pass = true; }},
    {"disable_fog", Group::None, [](RenderModes& m) { m.sky_fog = false; }},
    {"use_debanding", Group::None, [](RenderModes& m) { m.sky_debanding = true; }},
};

const char* kind_name(ShaderMode mode) {
  switch (mode) {
    case ShaderMode::Spatial:
      return "spatial";
    case ShaderMode::Sky:
      return "sky";
    case ShaderMode::Fog:
      return "fog";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// Taking the array by reference lets N follow the table's length. The match is exact and
// case-sensitive, and the result points into a constant table, so it stays valid after the call.
template <std::size_t N>
const ModeRule* find_rule(const ModeRule (&rules)[N], std::string_view name) {
  for (const ModeRule& r : rules)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace

// On failure, out keeps the modes applied before the offending name, so callers should use it only
// when nullopt comes back. An empty list succeeds and leaves the defaults.
std::optional<std::string> parse_render_modes(ShaderMode mode, const std::vector<std::string>& written, RenderModes& out) {
  // Starting from defaults keeps modes of an earlier parse from leaking into this one.
  out = RenderModes();
  std::vector<std::pair<Group, std::string_view>> chosen;
  for (const std::string& name : written) {
    const ModeRule* rule = mode == ShaderMode::Spatial ? find_rule(kSpatial, name)
                           : mode == ShaderMode::Sky   ? find_rule(kSky, name)
                                                       : nullptr;
    // Fog shaders have no table, so their rule is null and any name at all ends here.
    if (!rule) return "unknown render mode '" + name + "' for a " + kind_name(mode) + " shader";
    // Repeating the same name is allowed, since only a different name in the same group conflicts.
    // For blend_add, cull_back, blend_mul, the third finds blend_add in its group and fails, with
    // out already holding Add and Back.
    for (const auto& [group, other] : chosen)
      if (rule->group != Group::None && group == rule->group && other != rule->name)
        return "render modes '" + std::string(other) + "' and '" + name + "' cannot be used together";
    // The stored view refers to the rule's constant name, not to the caller's string.
    chosen.emplace_back(rule->group, rule->name);
    rule->apply(out);
  }
  return std::nullopt;
}

}  // namespace orv
