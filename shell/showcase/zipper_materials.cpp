/*
 * Builds the zipper's look from two shader sources held as strings: one metal shader that serves
 * three materials through boolean switches, and one unlit shader for the slit. make() fetches the
 * glyph sheet and hands it to four new materials, while the shaders behind them are created on
 * first use and then reused, so materials from different calls differ only in their parameters.
 * The metal shader reads no clock of its own: its motion comes from uniforms such as build_time
 * and code_build, and for_each_metal() reaches the three materials that have them. The uniform
 * defaults describe a material not yet driven: metal fully built, zipper closed, slit invisible.
 */
#include "shell/showcase/zipper_materials.h"

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "shell/showcase/creative_studio/geometry.h"

namespace orv::shell {

// The code-etched dark metal of every solid piece: it assembles upward out
// of code below a rising front, carries scrolling glyphs, turns warm above
// the fork once the zipper opens, and lights the pull tab.
const char* const ZipperMaterials::MATRIX_CODE = R"(shader_type spatial;
render_mode cull_back, shadows_disabled, fog_disabled;

uniform sampler2D glyph_sheet : hint_default_black, filter_linear, repeat_disable;
uniform float grab_glow = 0.0;
uniform bool backing_tape = false;
uniform bool pull_tab = false;
uniform float aperture = 0.0;
uniform float fork_y = 1.66;
uniform float code_build = 1.0;
uniform float build_time = 0.0;
uniform mat4 world_to_zipper = mat4(1.0);

varying vec3 piece;
varying vec3 zipper_pos;
varying float front_bevel;
varying float phase;

float hash12(vec2 p) {
  vec3 p3 = fract(vec3(p.xyx) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}

void vertex() {
  piece = VERTEX;
  zipper_pos = (world_to_zipper * (MODEL_MATRIX * vec4(VERTEX, 1.0))).xyz;
  front_bevel = smoothstep(0.20, 0.60, NORMAL.z) * (1.0 - smoothstep(0.85, 0.99, NORMAL.z));
  phase = 0.57 * float(INSTANCE_ID);
}

void fragment() {
  float y = zipper_pos.y;
  float band = 0.0;
  bool building = code_build < 0.999;
  if (building) {
    float h = hash12(floor(vec2(zipper_pos.x * 115.0 + 7.0, zipper_pos.z * 95.0 + 3.0)));
    float jitter = (h - 0.5) * 0.14 + 0.035 * sin(24.0 * y - 10.0 * build_time);
    float front = 0.18 + 1.48 * code_build + 0.16 * smoothstep(0.91, 1.0, code_build);
    if (code_build <= 0.001 || y + jitter > front) {
      discard;
    }
    float d = y + jitter - front;
    band = exp(-51.0 * d * d);
  }
  vec2 grid = vec2(piece.x * 162.0, piece.y * -148.0 + phase + (building ? 6.5 * build_time : 0.0));
  vec2 cell = floor(grid);
  float glyph = floor(hash12(cell) * 63.0);
  vec2 inside = clamp(fract(grid), vec2(0.025), vec2(0.975));
  vec2 at = (vec2(mod(glyph, 8.0), floor(glyph / 8.0)) + inside) / 8.0;
  vec4 texel = texture(glyph_sheet, at);
  float w = clamp(fwidth(texel.r), 0.015, 0.19);
  float sharp = smoothstep(0.49 - w, 0.49 + w, texel.r);
  float blur = smoothstep(0.25, 0.85, length(fwidth(grid)));
  float ink = mix(sharp, texel.g, blur);
  float trail = 0.46 + 0.54 * fract(0.2 * cell.y + hash12(vec2(cell.x, 19.0)));

  vec3 n = normalize(NORMAL);
  float fresnel = pow(1.0 - clamp(dot(n, VIEW), 0.0, 1.0), 2.0);
  vec3 reflected = (INV_VIEW_MATRIX * vec4(reflect(-VIEW, n), 0.0)).xyz;
  float key = dot(normalize(reflected), normalize(vec3(-0.57, 0.73, 0.38)));
  float fill = dot(normalize(reflected), normalize(vec3(0.82, 0.23, 0.53)));
  vec3 polish = vec3(0.24, 0.58, 0.35) * smoothstep(0.73, 0.96, key) + vec3(0.04, 0.22, 0.11) * smoothstep(0.81, 0.98, fill);

  float warm = smoothstep(0.0, 0.09, aperture) * smoothstep(fork_y - 0.01, fork_y + 0.075, y);
  vec3 filament = mix(vec3(0.42, 1.52, 0.99), vec3(1.84, 0.86, 0.27), warm);
  vec3 emerald = vec3(0.08, 0.90, 0.38);
  float reading = mix(0.96, 0.36, 1.0 - smoothstep(0.35, 1.6, length(VERTEX)));
  float settle = 1.0 - 0.64 * smoothstep(0.62, 1.0, aperture);
  vec3 forge = vec3(0.82, 2.65, 1.55) * band * (0.45 + 1.55 * ink + 0.65 * fresnel);

  ALBEDO = vec3(0.038, 0.078, 0.050);
  METALLIC = 0.86;
  ROUGHNESS = 0.25;
  if (backing_tape) {
    float piping = smoothstep(0.0037, 0.0044, piece.x);
    ROUGHNESS = 0.38;
    EMISSION = vec3(0.003, 0.009, 0.007) + 0.19 * polish + emerald * (0.04 * fresnel + 0.07 * piping) + forge
        + filament * (0.045 + 0.23 * piping) * (0.54 + 0.46 * trail + 0.54 * ink) * reading * settle;
  } else {
    float etch = (0.090 * ink + 0.022 * texel.b) * trail;
    float catch_light = front_bevel * (0.13 + 0.24 * smoothstep(0.45, 0.96, key));
    float thread = 1.0 - smoothstep(0.002, 0.007, abs(zipper_pos.x));
    float metal = mix(thread, 0.014 + 0.22 * catch_light, warm);
    EMISSION = 0.7 * polish + mix(emerald, filament, warm) * (etch + 0.12 * fresnel)
        + filament * (0.055 + 1.25 * metal) * reading * settle + forge;
    if (pull_tab) {
      EMISSION += vec3(1.05, 2.52, 1.78) * grab_glow * (0.44 + 0.66 * fresnel + 1.45 * catch_light + 1.20 * etch);
    }
  }
}
)";

// The slit behind the opened zipper before a study is attached: a square
// corridor of falling code seen through the opening's outline, and a thin
// sliver of arrival light while the guide's ribbon passes in.
const char* const ZipperMaterials::VOID_CODE = R"(shader_type spatial;
render_mode unshaded, cull_disabled, shadows_disabled, fog_disabled;

uniform sampler2D glyph_sheet : hint_default_black, filter_linear, repeat_disable;
uniform float height = 2.08;
uniform float half_width = 0.57;
uniform float spread = 0.56;
uniform float slider = 1.66;
uniform float top = 1.66;
uniform float arch_span = 0.24;
uniform float transit = 0.0;

float hash12(vec2 p) {
  return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453);
}

void fragment() {
  float y = (1.0 - UV.y) * height;
  float above = y - slider;
  float x = (2.0 * UV.x - 1.0) * half_width;
  float t = clamp(above / max(0.05, top - slider), 0.0, 1.0);
  float c = clamp((y - (top - arch_span)) / arch_span, 0.0, 1.0);
  float edge = spread * smoothstep(0.0, 0.55, t) * sqrt(max(0.0, 1.0 - c * c));
  bool inside = above > 0.0 && y < top && abs(x) < edge;
  float sliver = transit * 0.036 * exp(-pow(4.7 * (y - 1.23), 2.0));
  bool in_sliver = abs(x) < sliver;
  if (!inside && !in_sliver) {
    discard;
  }
  vec2 r = vec2(x / max(spread, 0.035) - 0.10, 2.10 * (t - 0.47));
  float radius = max(abs(r.x), abs(r.y));
  float depth = 1.0 / max(radius, 0.105);
  vec2 wall = r * depth;
  vec2 grid = abs(r.x) > abs(r.y) ? vec2(12.0 * depth, 18.0 * wall.y) : vec2(14.0 * wall.x, 12.0 * depth);
  float lane = hash12(vec2(floor(grid.x), 7.7));
  grid.y += 31.0 * lane + (1.2 + lane) * TIME;
  vec2 cell = floor(grid);
  float glyph = floor(hash12(cell) * 63.0);
  vec2 inside_cell = clamp(fract(grid), vec2(0.035), vec2(0.965));
  vec4 texel = textureLod(glyph_sheet, (vec2(mod(glyph, 8.0), floor(glyph / 8.0)) + inside_cell) / 8.0, 0.0);
  float ink = mix(smoothstep(0.43, 0.54, texel.r), texel.g, smoothstep(0.13, 0.63, length(fwidth(grid))));
  float packet = 12.0 + 9.0 * lane;
  float code = ink * (1.0 - smoothstep(0.04, 0.69, fract(grid.y / packet))) * lane;
  float throat = smoothstep(0.10, 0.80, radius);
  float corner = exp(-29.0 * abs(abs(wall.x) - abs(wall.y))) * throat;
  vec3 deep = vec3(0.0001, 0.0004, 0.0002) * throat + vec3(0.065, 0.52, 0.22) * code * throat
      + vec3(0.008, 0.048, 0.022) * corner;
  float rim = exp(-340.0 * (edge - abs(x))) * (0.45 + 0.55 * lane);
  vec3 arrival = vec3(0.18, 0.72, 0.36) * transit * exp(-92.0 * abs(x) - 12.0 * abs(y - 1.23)) * (0.20 + ink);
  ALBEDO = inside ? deep + vec3(0.12, 0.83, 0.46) * rim + arrival : arrival;
}
)";

std::shared_ptr<Shader> ZipperMaterials::metal_shader() {
  static const std::shared_ptr<Shader> shader = Shader::from_code(MATRIX_CODE);
  return shader;
}

// Created once, like metal_shader(). The opening exists only where y lies between slider and top,
// which both default to 1.66, and transit defaults to 0, which gives a sliver of no width. A new
// slit material therefore discards every fragment until slider is below top or transit is above 0.
// Its glyphs scroll by the shader's TIME, so they need no updates from outside.
std::shared_ptr<Shader> ZipperMaterials::slit_shader() {
  static const std::shared_ptr<Shader> shader = Shader::from_code(VOID_CODE);
  return shader;
}

// Fills one common parameter set, then extends a separate copy of it for each variant, so the
// tab's switch does not reach the tape or the slit.
ZipperMaterials ZipperMaterials::make(const SceneTree* tree) {
  ZipperMaterials m;
  std::shared_ptr<Texture2D> sheet = tree ? Geometry::package_texture(*tree, GLYPH_SHEET) : nullptr;
  Geometry::Parameters common;
  // The shaders give glyph_sheet a black default, so with the parameter left out red and green
  // read 0, ink comes out 0, and the metal keeps its polish and glow.
  if (sheet) common["glyph_sheet"] = std::shared_ptr<Texture>(sheet);
  m.metal = Geometry::material(metal_shader(), common);
  auto tab = common;
  // Only the branch behind this switch adds grab_glow to the emission; setting grab_glow on the
  // plain metal or the tape changes nothing.
  tab["pull_tab"] = true;
  m.tab = Geometry::material(metal_shader(), tab);
  auto tape = common;
  // The shader tests backing_tape before pull_tab, so a material with both set would draw as tape
  // and ignore grab_glow.
  tape["backing_tape"] = true;
  m.tape = Geometry::material(metal_shader(), tape);
  auto slit = common;
  // height and half_width turn UV into zipper units: UV.x from 0 to 1 becomes x from -0.57 to
  // 0.57, and UV.y from 1 to 0 becomes y from 0 to 2.08. They must match the mesh the slit is
  // drawn on, or the outline is stretched.
  slit["height"] = 2.08f;
  slit["half_width"] = 0.57f;
  // The widest half-opening; at 0.56 it stays just inside half_width, so the bright rim is not cut
  // off at the side.
  slit["spread"] = 0.56f;
  m.slit = Geometry::material(slit_shader(), slit);
  return m;
}

// Leaves out the slit, whose shader has no code_build, aperture or grab_glow.
void ZipperMaterials::for_each_metal(const std::function<void(ShaderMaterial&)>& fn) const {
  // The braced list copies the pointers, so each material stays alive through the loop even if fn
  // replaces the members. Null members are skipped.
  for (const auto& m : {metal, tab, tape})
    if (m) fn(*m);
}

}  // namespace orv::shell
