shader_type spatial;
render_mode blend_mix, cull_back, depth_draw_opaque;

// The cell's own scenery: the membrane film, the scatter in front of the
// mouth, the channel barrel and collar, and the tissue around the cell.
// `layer` says which of them is drawn; the variants add one define each.
// The film's vertex colours carry its gathered lip (red: the lip's reach,
// green: the pleat crest, blue: the distance from the lip) and UV.x its gel
// mobility; on the barrel and collar UV.x tells wall (1), collar (0), lipid
// head (-1) and receptor or tendril (-2) apart.
#include "showcase/living_scale/living_atmosphere.inc"

uniform int layer = 0;
uniform vec3 entrance = vec3(0.0, 0.0, 1.0);
uniform float emission_gain = 1.0;
uniform bool inward_face = false;
uniform bool barrel_motion = false;
uniform sampler3D dye_volume;
uniform vec3 dye_center = vec3(0.0, 0.0, 0.131);
uniform vec3 dye_axes = vec3(0.455, 0.321, 0.255);
uniform vec3 pole = vec3(0.0, 0.0, 0.35);
uniform float specimen_time = 0.0;
uniform vec3 gel_clock_cos = vec3(1.0);
uniform vec3 gel_clock_sin = vec3(0.0);
// Strands bend about their axis (custom channel 2) by their amplitude
// (channel 0's w), more toward the tip (UV.y), at their phase (UV.x).
uniform bool strand_motion = false;
uniform float strand_frequency = 0.4;

varying vec3 specimen;
varying vec4 lip;

void vertex() {
  if (strand_motion) {
    float sway = sin(specimen_time * strand_frequency * 6.2831853 + UV.x);
    VERTEX += CUSTOM2.xyz * (CUSTOM0.w * UV.y * UV.y * sway);
  }
  specimen = VERTEX;
  lip = COLOR;
}

void fragment() {
  vec3 view = normalize(-VERTEX);
  float facing = clamp(abs(dot(NORMAL, view)), 0.0, 1.0);
  float rim = pow(1.0 - facing, 2.5);
  vec3 tint = vec3(0.55, 0.78, 0.95);
#ifdef MEMBRANE_GLASS
  tint = mix(tint, vec3(0.95, 0.85, 0.7), lip.g * (1.0 - lip.b));
  if (inward_face) tint *= 0.6;
#endif
#ifdef FLUORESCENCE
  vec3 local = (specimen - dye_center) / dye_axes;
  vec3 dye = texture(dye_volume, clamp(local * 0.5 + 0.5, 0.0, 1.0)).rgb;
  tint = mix(tint, dye, 0.5);
#endif
#ifdef DARKFIELD_ALPHA
  ALPHA = rim;
#endif
#ifdef TISSUE_CHAMBER
  tint *= 0.5;
#endif
  float toward = clamp(dot(normalize(specimen - entrance + vec3(1e-5)), NORMAL) * 0.5 + 0.5, 0.0, 1.0);
  ALBEDO = tint * 0.2;
  EMISSION = tint * (0.25 + rim) * emission_gain * mix(0.8, 1.0, toward) * (barrel_motion ? 1.0 : 0.95);
  FOG = living_fog(length(VERTEX) / max(cell_scale, 1e-6));
}
