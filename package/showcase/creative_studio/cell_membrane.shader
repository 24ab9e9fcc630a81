shader_type spatial;
render_mode blend_mix, depth_draw_opaque, cull_disabled;

#include "showcase/creative_studio/portal_clip"

// The cell's translucent skins: plasma membranes, the nuclear film, the
// chromatin, the filopodia and the cradle's halo. The field's red channel
// draws the lipid cell walls, its green a slow mottling; the rim glows with
// `inner_glow` and shifts hue by `iridescence`.
uniform vec4 tissue : source_color = vec4(0.04, 0.21, 0.47, 1.0);
uniform vec4 inner_glow : source_color = vec4(0.42, 0.97, 0.92, 1.0);
uniform float energy = 0.2;
uniform float opacity = 0.1;
uniform float iridescence = 0.5;
uniform sampler2D membrane_field : hint_default_black, filter_linear_mipmap;
uniform float undulation = 0.0;
uniform bool plasma_skin = false;
uniform bool nuclear_film = false;
uniform bool filopodia_skin = false;
uniform bool cradle_curtain = false;
uniform bool halo_tissue = false;
uniform bool vertex_tint = false;
uniform float aperture_fold = 1.2;
uniform float plasma_accent = 1.0;
uniform float portal_opening = 0.0;
uniform float lipid_overlap = 0.0;
uniform mat4 entry_from_world;
uniform float cell_visibility = 1.0;
uniform float phase_time = 0.0;
// The envelope's crescents part along their own drift direction, packed in
// the vertex colour's x and y.
uniform float crescent_drift = 0.0;
// The cut's film, the halo's sweep toward the entry and the nucleus's fade
// as the zoom passes through it.
uniform bool cut_face = false;
uniform bool bilayer_film = false;
uniform float surface_visibility = 1.0;
uniform float halo_sweep = 0.0;
uniform mat4 cell_to_entry;
uniform float nucleus_visibility = 1.0;
// The half's side of the cut: kept where clip_side * dot(p - plane_origin,
// plane_normal) >= 0 while clip_mix is 1.
instance uniform vec3 plane_origin = vec3(0.0);
instance uniform vec3 plane_normal = vec3(1.0, 0.0, 0.0);
instance uniform float clip_side = 1.0;
instance uniform float clip_mix = 0.0;

varying vec3 world_pos;
varying vec3 local_pos;
varying vec4 tint;

void vertex() {
  VERTEX += NORMAL * undulation * sin(TIME * 1.3 + VERTEX.x * 40.0 + VERTEX.y * 31.0);
  VERTEX.xy += (COLOR.xy * 2.0 - 1.0) * crescent_drift * 1.4;
  local_pos = VERTEX;
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  tint = COLOR;
}

void fragment() {
  if (portal_clipped(world_pos)) {
    discard;
  }
  if (clip_mix > 0.5 && clip_side * dot(local_pos - plane_origin, plane_normal) < 0.0) {
    discard;
  }
  vec2 field = texture(membrane_field, UV).rg;
  float rim = 1.0 - abs(dot(normalize(NORMAL), vec3(0.0, 0.0, 1.0)));
  vec3 base = vertex_tint ? tint.rgb * tissue.rgb : tissue.rgb;
  vec3 hue = mix(inner_glow.rgb, inner_glow.gbr, iridescence * rim);
  ALBEDO = base * (0.8 + 0.2 * field.g);
  EMISSION = hue * energy * (0.4 + 0.6 * rim + 0.5 * field.r) * cell_visibility;
  float shown = cell_visibility * ((cut_face || bilayer_film) ? surface_visibility : 1.0) * (nuclear_film ? nucleus_visibility : 1.0);
  ALPHA = clamp(opacity * (0.6 + 0.8 * rim) * shown, 0.0, 1.0);
  ROUGHNESS = 0.4;
}
