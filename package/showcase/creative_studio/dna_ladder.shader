shader_type spatial;
render_mode blend_mix, cull_back;

// The fork's DNA: baked backbones and base pairs take their vertex colour,
// the batches their instance colour. UV.x marks the bond face and the glint
// facets; UV2.x is the loop weight the template wire breathes by;
// INSTANCE_CUSTOM.y carries a capture pulse or an event's strength.
uniform bool moving_batch = false;
uniform float self_luminance = 0.0;
uniform vec3 event_emission = vec3(0.0);
uniform vec3 loop_offset = vec3(0.0);
uniform float tier_fade = 1.0;

varying vec4 tint;
varying float bond;
varying float pulse;

void vertex() {
  VERTEX += loop_offset * UV2.x;
  tint = COLOR;
  bond = UV.x;
  pulse = moving_batch ? INSTANCE_CUSTOM.y : 0.0;
}

void fragment() {
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.0);
  ALBEDO = tint.rgb * tier_fade;
  ROUGHNESS = 0.45;
  EMISSION = (tint.rgb * (self_luminance + 0.2 * rim + 0.6 * bond * pulse) + event_emission * pulse) * tier_fade;
}
